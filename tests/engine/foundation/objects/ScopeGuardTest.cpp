// Scope guards: the cleanup runs exactly once on every way out of a scope;
// on the success path its failure is raised by Release, while an error is on
// its way the first error reaches the caller and the cleanup's failure is
// logged; a dismissed guard runs nothing.
#include "engine/foundation/objects/ScopeGuard.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Collects what is written to standard error while it lives.
class TCapturedErrors {
public:
    TCapturedErrors() : FOld(std::cerr.rdbuf(FText.rdbuf())) {}
    ~TCapturedErrors() { std::cerr.rdbuf(FOld); }
    TCapturedErrors(const TCapturedErrors&) = delete;
    TCapturedErrors& operator=(const TCapturedErrors&) = delete;
    std::string Text() const { return FText.str(); }

private:
    std::ostringstream FText;
    std::streambuf* FOld;
};

enum class Exit { Released, Error, LeftWithoutRelease };

struct GuardCase {
    const char* Name;
    Exit Way;
    bool CleanupFails;
    const char* Escapes;   // message of the exception that leaves the scope, "" for none
    const char* Logged;    // text the log must hold, "" for an empty log
};

// Leaves a guarded scope the given way; the cleanup counts its runs and
// throws "unlock failed" when it is to fail.
std::string RunScope(const GuardCase& c, int& runs)
{
    try {
        kvx::TScopeGuard guard([&] {
            ++runs;
            if (c.CleanupFails)
                throw std::runtime_error("unlock failed");
        });
        if (c.Way == Exit::Error)
            throw std::runtime_error("write failed");
        if (c.Way == Exit::Released)
            guard.Release();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(ScopeGuardTest, CleanupRunsOnceAndTheRightErrorLeaves)
{
    const GuardCase cases[] = {
        {"released, cleanup works", Exit::Released, false, "", ""},
        {"released, cleanup fails", Exit::Released, true, "unlock failed", ""},
        {"error, cleanup works", Exit::Error, false, "write failed", ""},
        {"error, cleanup fails", Exit::Error, true, "write failed",
         "KVX engine: cleanup failed while another error was raised: unlock failed\n"},
        {"left without release, cleanup works", Exit::LeftWithoutRelease, false, "", ""},
        {"left without release, cleanup fails", Exit::LeftWithoutRelease, true, "",
         "KVX engine: cleanup failed when its scope was left: unlock failed\n"},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCapturedErrors log;
        int runs = 0;
        EXPECT_EQ(RunScope(c, runs), c.Escapes);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(log.Text(), c.Logged);
    }
}

TEST(ScopeGuardTest, DismissedGuardRunsNothingAndReleaseRunsOnce)
{
    int runs = 0;
    {
        kvx::TScopeGuard guard([&] { ++runs; });
        guard.Dismiss();
        EXPECT_FALSE(guard.Armed());
    }
    EXPECT_EQ(runs, 0);
    {
        kvx::TScopeGuard guard([&] { ++runs; });
        guard.Release();
        guard.Release();
        EXPECT_FALSE(guard.Armed());
    }
    EXPECT_EQ(runs, 1);
}

// Two guards released in turn, as an unlock of a record and then of its
// table: when the inner release fails, the outer cleanup still runs during
// the unwinding, its own failure is logged, and the inner error leaves.
TEST(ScopeGuardTest, FailedReleaseUnwindsTheOuterGuards)
{
    TCapturedErrors log;
    std::string escaped;
    bool outerRan = false;
    try {
        kvx::TScopeGuard unlockTable([&] {
            outerRan = true;
            throw std::runtime_error("table unlock failed");
        });
        kvx::TScopeGuard unlockRecord([] { throw std::runtime_error("record unlock failed"); });
        unlockRecord.Release();
        unlockTable.Release();
    } catch (const std::exception& e) {
        escaped = e.what();
    }
    EXPECT_EQ(escaped, "record unlock failed");
    EXPECT_TRUE(outerRan);
    EXPECT_EQ(log.Text(), "KVX engine: cleanup failed while another error was raised: table unlock failed\n");
}

// A guard that lives inside a destructor run by another error's unwinding
// counts errors in flight from its own start: its scope is left normally,
// so its failure is not taken for one that hides another error.
TEST(ScopeGuardTest, ErrorInFlightIsCountedFromTheGuardsStart)
{
    TCapturedErrors log;
    struct TUnwinding {
        ~TUnwinding()
        {
            kvx::TScopeGuard guard([] { throw std::runtime_error("late cleanup failed"); });
        }
    };
    try {
        TUnwinding during;
        throw std::runtime_error("first");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(log.Text(), "KVX engine: cleanup failed when its scope was left: late cleanup failed\n");
}

} // namespace
