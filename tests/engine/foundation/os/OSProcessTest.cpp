// Process and machine facts, unique identifiers, ticks and interlocked
// counters of the engine's operating-system wrappers.

#include "engine/foundation/os/OS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// "{8-4-4-4-12}" upper-case hexadecimal digits, version 4, standard variant.
bool IsGuidText(const std::string& id)
{
    // X stands for a hexadecimal digit and V for one of 8, 9, A, B; every other character, the 4
    // included, must match literally. Lower-case digits fail.
    const std::string shape = "{XXXXXXXX-XXXX-4XXX-VXXX-XXXXXXXXXXXX}";
    if (id.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = id[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        const bool ok = shape[i] == 'X' ? hex : shape[i] == 'V' ? (c == '8' || c == '9' || c == 'A' || c == 'B')
                                                                : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

TEST(OSProcess, UniqueIDsAreBracedUpperCaseGuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = CreateUniqueID();
        ASSERT_EQ(id.size(), 38u) << id;
        ASSERT_TRUE(IsGuidText(id)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so 200 entries mean that no identifier came twice.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(OSProcess, InterlockedCountersFromManyThreads)
{
    std::int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter, t] {
            for (int i = 0; i < 20000; ++i) {
                AtomicIncrement(counter);
                // Threads 0 and 2 cancel themselves out, threads 1 and 3 add 20000 each, so 40000
                // must remain. A single lost update would change the sum.
                if (t % 2 == 0)
                    AtomicDecrement(counter);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);

    std::int32_t target = 5;
    // The old value is returned whether or not the exchange took place; the caller compares it
    // with the comparand to learn which.
    EXPECT_EQ(AtomicCompareExchange(target, 9, 4), 5); // comparand differs: unchanged
    EXPECT_EQ(target, 5);
    EXPECT_EQ(AtomicCompareExchange(target, 9, 5), 5);
    EXPECT_EQ(target, 9);
}

TEST(OSProcess, ClocksAndIdentities)
{
    const std::uint32_t start = TickCountMS();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Taken through ElapsedTicks, so the case holds even if the tick counter wraps during the
    // sleep.
    const std::uint32_t elapsed = ElapsedTicks(start, TickCountMS());
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 60000u);

    const double unixDays = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
    // Both sides count in days, so the tolerance is five seconds for the time between the two
    // clock readings.
    EXPECT_NEAR(CurrentUTCDateTime(), unixDays, 5.0 / 86400.0);

    EXPECT_EQ(CurrentProcessID(), static_cast<std::uint32_t>(::getpid()));
    std::uint32_t otherThread = 0;
    // The join comes before the comparison, so otherThread is written by then and needs no lock.
    std::thread([&] { otherThread = CurrentThreadID(); }).join();
    EXPECT_NE(otherThread, CurrentThreadID());
}

TEST(OSProcess, MachineAndFolderNames)
{
    const std::string computer = GetComputerNameText();
    EXPECT_FALSE(computer.empty());
    // The name is at most 15 characters long and carries no domain part, since it has no dot.
    EXPECT_LE(computer.size(), 15u);
    EXPECT_EQ(computer.find('.'), std::string::npos);

    const std::string temp = GetTempDirectory();
    ASSERT_FALSE(temp.empty());
    // The trailing delimiter lets a file name be appended directly.
    EXPECT_EQ(temp.back(), '/');
    EXPECT_FALSE(GetCurrentDirectoryName().empty());
}

} // namespace
