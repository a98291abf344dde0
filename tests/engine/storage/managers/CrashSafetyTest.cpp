// Crash safety of write groups: writer processes killed at random moments,
// every crash point of a small workload with the writes after it lost or
// torn, every file call of it failed once with EIO, and failed syncs at a
// commit. After each, a fresh open of the table must find every group
// wholly or not at all, every committed one, and indexes that match the
// records. Seeded; KVX_LONG_RUN_STEPS sets a longer run, KVX_CRASH_SEED the seed.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

using CrashOp = FaultInjectingFileSystem::Operation;

// --- The small workload of the crash points and the failed calls ----------------------

// One write group of the workload and the rows once it is done.
struct TCrashStep {
    std::string Name;
    // Gets the slot of the shared table by reference, so the steps of one run work on the same
    // open table. "create" leaves the slot null, the appends fill it, and "add index" empties it
    // again.
    std::function<void(const std::string& folder, std::unique_ptr<TAdressen>& table)> Run;
    std::optional<TRows> After; // unset: the table does not exist before the first step
};

// Each call builds the same steps in the same order, so the number of a step in a run also names
// that step in a list built later for the check. `rows` is copied into each step as it is pushed;
// a change to `rows` therefore has to come before the push of the step it belongs to.
std::vector<TCrashStep> CrashWorkload()
{
    std::vector<TCrashStep> steps;
    TRows rows;
    steps.push_back({"create",
                     [](const std::string& folder, std::unique_ptr<TAdressen>&) {
                         auto session = NewStorageSession();
                         CreateAdressen(OpenFolder(*session, folder));
                     },
                     rows});
    // Opens the table on first use and keeps it open for the steps that follow, so the later
    // groups run on a table that has already been written to. The step lambdas copy this helper,
    // as they outlive the function.
    const auto shared = [](const std::string& folder, std::unique_ptr<TAdressen>& table) {
        if (!table)
            table = std::make_unique<TAdressen>(folder, false);
    };
    for (int id = 1; id <= 6; ++id) {
        // Names run against the IDs: ID 1 gets "Name6" and ID 6 gets "Name1", so the order by name
        // is the reverse of the order of appending.
        const TWrite w{TWrite::Append, id, "Name" + std::to_string(7 - id)};
        rows[w.ID] = w.Name;
        steps.push_back({"append " + std::to_string(id),
                         [=](const std::string& folder, std::unique_ptr<TAdressen>& table) {
                             shared(folder, table);
                             table->Apply(w);
                         },
                         rows});
    }
    // One group mixes appends, changes and a delete, so a half applied one shows in the rows. The
    // edits of `rows` below repeat these writes by hand and must be changed with them: six rows,
    // plus 7, 8 and 9, less 3, leaves eight, with row 2 renamed.
    const std::vector<TWrite> transaction{{TWrite::Append, 7, "Sieben"},
                                          {TWrite::Append, 8, "Acht"},
                                          {TWrite::Modify, 2, "Zwei"},
                                          {TWrite::Delete, 3, {}},
                                          {TWrite::Append, 9, "Neun"}};
    rows[7] = "Sieben";
    rows[8] = "Acht";
    rows[2] = "Zwei";
    rows.erase(3);
    rows[9] = "Neun";
    steps.push_back({"transaction",
                     [=](const std::string& folder, std::unique_ptr<TAdressen>& table) {
                         shared(folder, table);
                         table->StartTransaction();
                         for (const TWrite& w : transaction)
                             table->Apply(w);
                         table->Commit();
                     },
                     rows});
    rows[5] = "Fuenf";
    steps.push_back({"modify",
                     [=](const std::string& folder, std::unique_ptr<TAdressen>& table) {
                         shared(folder, table);
                         table->Apply({TWrite::Modify, 5, "Fuenf"});
                     },
                     rows});
    rows.erase(1);
    steps.push_back({"delete",
                     [=](const std::string& folder, std::unique_ptr<TAdressen>& table) {
                         shared(folder, table);
                         table->Apply({TWrite::Delete, 1, {}});
                     },
                     rows});
    steps.push_back({"add index",
                     [](const std::string& folder, std::unique_ptr<TAdressen>& table) {
                         // An exclusive open needs a table nobody else has open, so the shared one
                         // is closed first. The slot stays null, which is fine as this is the last
                         // step.
                         table.reset();
                         TAdressen exclusive(folder, true);
                         exclusive.AddIndex();
                     },
                     rows});
    return steps;
}

// How one run of the workload ended.
struct TCrashRunEnd {
    int StoppedIn = -1;   // the step that raised or crashed; -1: all done
    std::string Fault;    // a foreign exception, a failure reported as success
};

// Runs the workload in `folder` until a step raises or the file system has
// crashed; everything is closed again before it returns.
TCrashRunEnd RunCrashWorkload(const std::string& folder, FaultInjectingFileSystem& fs, std::optional<CrashOp> failing = {},
                    int nth = 0)
{
    TCrashRunEnd end;
    const std::vector<TCrashStep> steps = CrashWorkload();
    std::unique_ptr<TAdressen> table;
    for (std::size_t i = 0; i < steps.size() && end.StoppedIn < 0; ++i) {
        // Counted before each step, so that the failure can be tied to the one step in which the
        // count passes `nth`.
        const int callsBefore = failing ? fs.Calls(*failing) : 0;
        bool raised = false;
        try {
            steps[i].Run(folder, table);
        } catch (const EQUELDAEngineError&) {
            // An engine error is the expected way for a step to fail and is no fault in itself.
            // Other standard exceptions end the run too, but are kept as a fault for the caller to
            // report.
            raised = true;
        } catch (const std::exception& e) {
            end.Fault = "step " + steps[i].Name + ": foreign exception " + e.what();
            raised = true;
        }
        // With nth = 5, a step that takes the count from 3 to 6 contains the failed call. The next
        // one starts at 6 and does not, so a later success is not held against it.
        const bool failedHere = failing && callsBefore < nth && fs.Calls(*failing) >= nth;
        // A failed write, sync or rename must fail its group. (A cut may
        // fail harmlessly: emptying a journal whose magic is already cleared
        // on the disk; the state check judges cuts.)
        const bool mustRaise = failedHere && (*failing == CrashOp::Write || *failing == CrashOp::Flush ||
                                              *failing == CrashOp::SyncFolder || *failing == CrashOp::Rename);
        if (mustRaise && !raised && end.Fault.empty())
            end.Fault = "step " + steps[i].Name + " reported success after a failed call";
        // A crash stops the run even if the step returned normally, because none of the writes
        // after it can be relied on to have reached the disk.
        if (raised || fs.Crashed())
            end.StoppedIn = static_cast<int>(i);
    }
    // The callers keep their ScopedFileSystem until this function has returned, so the calls made
    // while closing go through `fs` as well and are subject to the same crash or failure.
    table.reset();
    return end;
}

// The table after a run that stopped in `stoppedIn` (-1: none) must hold the
// rows before or after that step.
void ExpectCrashBeforeOrAfter(const std::string& folder, int stoppedIn, const std::string& context)
{
    const std::vector<TCrashStep> steps = CrashWorkload();
    // Must run after the faulty file system is out of scope, since this open stands for the first
    // one after the crash. Both callers see to that, one by a closed block and one by a child
    // process.
    const TTableCheck check = CheckAdressen(folder, false);
    ASSERT_TRUE(check.Fault.empty()) << context << ": " << check.Fault;
    std::vector<std::optional<TRows>> allowed;
    // A run that finished allows a single state, the rows after the last step. A stopped one
    // allows two: for step 7, the transaction, these are the six rows after the last append or the
    // eight rows after the commit.
    if (stoppedIn < 0) {
        allowed.push_back(steps.back().After);
    } else {
        // Before step 0 there is no table, which an unset optional stands for. Steps[-1] must not
        // be touched here.
        allowed.push_back(stoppedIn == 0 ? std::optional<TRows>{} : steps[static_cast<std::size_t>(stoppedIn - 1)].After);
        allowed.push_back(steps[static_cast<std::size_t>(stoppedIn)].After);
    }
    const bool matches = std::any_of(allowed.begin(), allowed.end(), [&](const std::optional<TRows>& rows) {
        // An unset entry asks for the table to be absent. This differs from an empty set of rows,
        // which asks for a table that exists with nothing in it, as after "create".
        return rows ? check.Exists && check.Rows == rows : !check.Exists;
    });
    EXPECT_TRUE(matches) << context << ": stopped in step " << stoppedIn << ", found "
                         << (check.Exists ? Describe(*check.Rows) : std::string("no table"));
}

// The sample of 0 .. total - 1 a run takes: all when steps >= total.
std::vector<int> CrashSample(int total, int steps, std::uint32_t seed)
{
    // A negative total counts as 0 and gives an empty sample, so a caller's loop would then check
    // nothing. `steps` must not be negative, as it becomes the new size of the vector.
    std::vector<int> all(static_cast<std::size_t>(std::max(total, 0)));
    for (int i = 0; i < total; ++i)
        all[static_cast<std::size_t>(i)] = i;
    if (steps >= total)
        return all;
    // Shuffles all the numbers and keeps the first `steps`, so no number is drawn twice. With
    // total 5 and steps 2, two different numbers out of 0 to 4 remain. The same seed repeats the
    // same sample, and sorting makes the run go from early points to late ones.
    std::mt19937 random(seed);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(static_cast<std::size_t>(steps));
    std::sort(all.begin(), all.end());
    return all;
}

class CrashPoints : public ::testing::TestWithParam<FaultInjectingFileSystem::CrashMode> {
protected:
    CrashPoints() { InitializeEngine(); }
};

// A run without faults counts the writes of the workload, then each sampled point gets a fresh
// folder and a crash after that many writes. This works because the workload is fixed: a run up to
// its crash makes the same writes as the dry one.
TEST_P(CrashPoints, EveryGroupIsWholeOrAbsentWhenTheWritesAfterTheCrashAreLost)
{
    int totalWrites = 0;
    {
        TempDir dry;
        FaultInjectingFileSystem fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        const TCrashRunEnd end = RunCrashWorkload(dry.path(), fs);
        // The dry run has to reach the last step, or the total would cover only part of the
        // workload and the later crash points would never be tried.
        ASSERT_EQ(end.StoppedIn, -1) << end.Fault;
        totalWrites = fs.Calls(CrashOp::Write);
    }
    // Keeps the test from passing without testing much: with a total of 0 the sample would be
    // empty and the loop below would not run at all.
    ASSERT_GT(totalWrites, 20);
    const std::uint32_t seed = CrashSeed(20261212);
    for (int point : CrashSample(totalWrites, CrashSteps(40, 1000), seed)) {
        TempDir dir;
        TCrashRunEnd end;
        {
            FaultInjectingFileSystem fs(DefaultFileSystem());
            ScopedFileSystem scope(fs);
            fs.CrashAfterWrites(point, GetParam());
            end = RunCrashWorkload(dir.path(), fs);
        }
        const std::string context = "crash after " + std::to_string(point) + " of " + std::to_string(totalWrites) +
                                    " writes (seed " + std::to_string(seed) + ")";
        ASSERT_TRUE(end.Fault.empty()) << context << ": " << end.Fault;
        ExpectCrashBeforeOrAfter(dir.path(), end.StoppedIn, context);
        // An ASSERT inside the helper leaves only the helper, so its failure has to be asked for
        // here. The test then stops at the first bad crash point.
        if (HasFatalFailure() || HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(LostAndTorn, CrashPoints,
                         ::testing::Values(FaultInjectingFileSystem::CrashMode::Lost,
                                           FaultInjectingFileSystem::CrashMode::Torn),
                         [](const auto& caseInfo) {
                             return caseInfo.param == FaultInjectingFileSystem::CrashMode::Lost ? std::string("Lost")
                                                                                             : std::string("Torn");
                         });

// --- Every file call failed once ------------------------------------------------------------

struct TCrashFailingCall {
    const char* Name;
    CrashOp Operation;
};

// The dry run counts calls for these entries and the loop fails them one kind at a time. An
// operation not listed here is not tested.
const TCrashFailingCall CrashFailingCalls[] = {
    {"Open", CrashOp::Open},         {"Create", CrashOp::Create}, {"Read", CrashOp::Read},     {"Write", CrashOp::Write},
    {"Size", CrashOp::Size},         {"Truncate", CrashOp::Truncate}, {"Flush", CrashOp::Flush}, {"Lock", CrashOp::Lock},
    {"Unlock", CrashOp::Unlock},     {"Delete", CrashOp::Delete}, {"Rename", CrashOp::Rename}, {"SyncFolder", CrashOp::SyncFolder},
};

// Each sampled call is failed in a forked child, which runs the workload and reports through a
// pipe how it ended. The parent never installs the failure itself, so it can check the folder with
// the normal file system and outlives a child that aborts.
TEST(FailedFileCalls, EveryCallFailedWithEIOGivesAnEngineErrorAndTheStateBeforeOrAfterItsGroup)
{
    InitializeEngine();
    std::map<CrashOp, int> totals;
    {
        TempDir dry;
        FaultInjectingFileSystem fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        ASSERT_EQ(RunCrashWorkload(dry.path(), fs).StoppedIn, -1);
        for (const TCrashFailingCall& call : CrashFailingCalls)
            totals[call.Operation] = fs.Calls(call.Operation);
    }
    const std::uint32_t seed = CrashSeed(4711);
    // The budget is split over the twelve entries of CrashFailingCalls, so the divisor has to
    // follow that table. A budget of 48 gives 48 / 12 + 1 = 5 calls for each operation; the added
    // 1 keeps a budget below 12 from giving none.
    const int perOperation = CrashSteps(48, 100000) / 12 + 1;
    for (const TCrashFailingCall& call : CrashFailingCalls) {
        // Adding the operation to the seed gives each kind of call a sample of its own instead of
        // the same draw for all.
        for (int index : CrashSample(totals[call.Operation], perOperation, seed + static_cast<std::uint32_t>(call.Operation))) {
            // The sample counts from 0 and FailCall from 1, so index 0 fails the first call.
            const int nth = index + 1;
            TempDir dir;
            // The pipe is made before the fork so that both processes hold it. Each then closes
            // the end it does not use.
            int up[2];
            ASSERT_EQ(::pipe(up), 0);
            // In a child of its own, so that an abort is seen as one.
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(up[0]);
                FaultInjectingFileSystem fs(DefaultFileSystem());
                TCrashRunEnd end;
                {
                    ScopedFileSystem scope(fs);
                    fs.FailCall(call.Operation, nth, EIO);
                    end = RunCrashWorkload(dir.path(), fs, call.Operation, nth);
                }
                // The report is the step and the fault with a bar between: "3|" for an expected
                // error in step 3, "-1|" for a run that finished. The child leaves by _exit, so
                // neither the destructor of `dir` nor the rest of the test framework runs in it.
                const std::string report = std::to_string(end.StoppedIn) + "|" + end.Fault;
                (void)!::write(up[1], report.data(), report.size());
                ::_exit(0);
            }
            ::close(up[1]);
            std::string report;
            char buffer[256];
            // Reads until end of file, which comes only once no write end is open; that is why the
            // parent closed its own just before. Reading comes before waitpid, so a child with a
            // long report cannot be stuck on a full pipe while the parent waits for it.
            for (ssize_t n; (n = ::read(up[0], buffer, sizeof buffer)) > 0;)
                report.append(buffer, static_cast<std::size_t>(n));
            ::close(up[0]);
            int status = 0;
            ::waitpid(pid, &status, 0);
            const std::string context = std::string(call.Name) + " call " + std::to_string(nth) + " of " +
                                        std::to_string(totals[call.Operation]) + " failed";
            // An abort ends the child by a signal, so WIFEXITED is false. The report must not be
            // empty either, since the number is parsed from it.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && !report.empty())
                << context << ": the process ended abnormally (status " << status << ")";
            // The first bar ends the number, so a fault text may itself contain bars.
            const std::size_t bar = report.find('|');
            const int stoppedIn = std::stoi(report.substr(0, bar));
            ASSERT_TRUE(report.substr(bar + 1).empty()) << context << ": " << report.substr(bar + 1);
            ExpectCrashBeforeOrAfter(dir.path(), stoppedIn, context);
            if (HasFailure())
                return;
        }
    }
}

// --- A failed read inside a transaction ------------------------------------------------

// The folder's table files by name.
std::map<std::string, std::string> AdressenFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    // The stem decides, so all files of the table are taken whatever their extension, and files
    // with another stem stay out.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().stem() == "Adressen")
            files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

TEST(FailedFileCalls, AFailedPageReadInsideATransactionRaisesAndNothingBuiltFromItIsCommitted)
{
    InitializeEngine();
    TempDir dir;
    TRows before;
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        // Enough spread-out names for index pages of their own.
        for (std::int32_t id = 1; id <= 600; ++id) {
            // 10007 is prime and the IDs stay below it, so the 600 names are all different. ID 1
            // gives "N7919" and ID 2 gives 15838 - 10007, "N5831".
            const TWrite w{TWrite::Append, id, "N" + std::to_string((id * 7919) % 10007)};
            table.Apply(w);
            before[id] = w.Name;
        }
        table.Commit();
    }
    // Taken after the block above has closed the table. Every round below starts from these bytes,
    // so its reads are those counted in the run without a failure.
    const auto files = AdressenFiles(dir.path());
    // The first write makes the table written to in the transaction; the
    // later ones read pages the cache has not seen yet.
    const std::vector<TWrite> writes{{TWrite::Append, 1001, "AAA"}, {TWrite::Append, 1002, "N5"},
                                     {TWrite::Append, 1003, "ZZZ"}, {TWrite::Modify, 300, "MMM"},
                                     {TWrite::Delete, 17, ""}};
    TRows after = before;
    for (const TWrite& w : writes) {
        if (w.Kind == TWrite::Delete)
            after.erase(w.ID);
        else
            after[w.ID] = w.Name;
    }
    // Returns the number of reads made by the later writes and the commit, or -1 if one of them
    // raised and the transaction was rolled back. With `failRead` 0 nothing is failed and the
    // result is the count for the loop.
    const auto run = [&](FaultInjectingFileSystem& fs, int failRead) {
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        table.Apply(writes.front());
        // Leaves out the reads of opening the table and of the first write, which are not what is
        // tested here.
        const int start = fs.Calls(CrashOp::Read);
        if (failRead > 0)
            fs.FailCall(CrashOp::Read, failRead, EIO);
        try {
            for (std::size_t i = 1; i < writes.size(); ++i)
                table.Apply(writes[i]);
            table.Commit();
        } catch (const rtl::Exception&) {
            table.db.RollbackTransaction(false);
            return -1;
        }
        return fs.Calls(CrashOp::Read) - start;
    };
    int reads = 0;
    {
        FaultInjectingFileSystem fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        reads = run(fs, 0);
    }
    ASSERT_GT(reads, 0);
    for (int nth = 1; nth <= reads; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth) + " of " + std::to_string(reads) + " failed");
        // Puts the table back as it was, since a round that commits would otherwise change the
        // start of the next.
        for (const auto& [name, bytes] : files)
            writeFile(dir.file(name), bytes);
        int result = 0;
        {
            FaultInjectingFileSystem fs(DefaultFileSystem());
            ScopedFileSystem scope(fs);
            result = run(fs, nth);
        }
        const TTableCheck check = CheckAdressen(dir.path(), false);
        ASSERT_TRUE(check.Fault.empty()) << check.Fault;
        ASSERT_TRUE(check.Rows.has_value());
        // An error must leave the 600 old rows. If the run got through, all five writes must be
        // there: 600 and three appends less one delete, 602 rows.
        EXPECT_EQ(Describe(*check.Rows), Describe(result < 0 ? before : after));
    }
}

// --- Failed syncs at a commit -------------------------------------------------------------------

TEST(FailedSyncs, AFailedSyncAtACommitRaises9218AndLeavesTheStateBeforeTheCommit)
{
    InitializeEngine();
    const TRows before{{1, "Eins"}, {2, "Zwei"}};
    TRows after = before;
    after[3] = "Drei";
    after[1] = "Uno";
    // Find out how many syncs a commit makes; each is failed in turn.
    const auto prepare = [&](const std::string& folder) {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, folder));
        TAdressen table(folder, false);
        for (const auto& [id, name] : before)
            table.Apply({TWrite::Append, id, name});
    };
    // Used for the retry only. The runs that count or fail syncs spell out the same writes, as
    // they have to do something between the last write and the commit.
    const auto commit = [&](TAdressen& table) {
        table.StartTransaction();
        table.Apply({TWrite::Append, 3, "Drei"});
        table.Apply({TWrite::Modify, 1, "Uno"});
        table.Commit();
    };
    int syncs = 0;
    {
        TempDir dry;
        prepare(dry.path());
        TAdressen table(dry.path(), false);
        FaultInjectingFileSystem fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        table.StartTransaction();
        table.Apply({TWrite::Append, 3, "Drei"});
        table.Apply({TWrite::Modify, 1, "Uno"});
        // Only the difference is used, so syncs made before the commit do not count.
        const int flushesBefore = fs.Calls(CrashOp::Flush);
        table.Commit();
        syncs = fs.Calls(CrashOp::Flush) - flushesBefore;
    }
    ASSERT_GE(syncs, 3) << "journal, files and the emptied journal";
    for (int nth = 1; nth <= syncs; ++nth) {
        TempDir dir;
        prepare(dir.path());
        {
            TAdressen table(dir.path(), false);
            FaultInjectingFileSystem fs(DefaultFileSystem());
            ScopedFileSystem scope(fs);
            table.StartTransaction();
            table.Apply({TWrite::Append, 3, "Drei"});
            table.Apply({TWrite::Modify, 1, "Uno"});
            // Set after the writes, so that the failure falls into the commit and not into the
            // work before it.
            fs.FailCall(CrashOp::Flush, nth, EIO);
            EXPECT_EQ(RaisedCode([&] { table.Commit(); }), QUELDA_WRITEERR) << "sync " << nth << " of " << syncs;
            EXPECT_FALSE(table.db.InTransaction()) << "a failed commit rolls the transaction back";
        }
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_TRUE(check.Fault.empty()) << check.Fault;
        EXPECT_EQ(check.Rows, before) << "sync " << nth << " failed";
        // The table works on: the same commit succeeds now.
        {
            TAdressen table(dir.path(), false);
            commit(table);
        }
        EXPECT_EQ(CheckAdressen(dir.path(), false).Rows, after);
    }
}

TEST(FailedSyncs, AFailedSyncOfAnAutoCommitWriteRaises9218AndTheRowIsNotThere)
{
    InitializeEngine();
    // The number of syncs is fixed here, not measured: the test expects a single write outside a
    // transaction to make at least four. With fewer, the later rounds would see no error and fail.
    for (int nth = 1; nth <= 4; ++nth) {
        TempDir dir;
        {
            auto session = NewStorageSession();
            CreateAdressen(OpenFolder(*session, dir.path()));
        }
        {
            TAdressen table(dir.path(), false);
            // Written before the fault file system is installed, so this row is committed and must
            // survive the failed write that follows.
            table.Apply({TWrite::Append, 1, "Eins"});
            FaultInjectingFileSystem fs(DefaultFileSystem());
            ScopedFileSystem scope(fs);
            fs.FailCall(CrashOp::Flush, nth, EIO);
            EXPECT_EQ(RaisedCode([&] { table.Apply({TWrite::Append, 2, "Zwei"}); }), QUELDA_WRITEERR)
                << "sync " << nth;
        }
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_EQ(check.Fault, "") << "sync " << nth;
        EXPECT_EQ(check.Rows, (TRows{{1, "Eins"}})) << "sync " << nth;
    }
}

// --- Writer processes killed at random moments ---------------------------------------------------

struct TCrashKillCase {
    const char* Name;
    bool Transactions;
    // Upper limit for the writes of a group. Without transactions each write commits by itself, so
    // the AutoCommit case has to use 1 for a group to be whole or absent.
    int MaxWrites;
};

void PrintTo(const TCrashKillCase& c, std::ostream* os)
{
    *os << c.Name;
}

class KilledWriters : public ::testing::TestWithParam<TCrashKillCase> {
protected:
    KilledWriters() { InitializeEngine(); }
};

// Reads the numbers a writer child reported until it has reported `until`
// (or has died); the last one, -1 for a child that failed.
std::int32_t ReadCrashReports(int fd, std::int32_t last, std::int32_t until)
{
    std::int32_t n = 0;
    // A read of 0 bytes means the writer is gone and ends the loop. Numbers are this small that
    // the pipe passes each one whole, so a kill leaves no half number behind.
    while (last < until && ::read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
        if (n < 0)
            return -1;
        last = n;
    }
    return last;
}

// Groups follow from the seed and their number, so the child need only report a number and the
// parent can work out the rows. A group is reported after it is committed. A kill between the two
// leaves one committed group unreported, which is why the one after the last report is accepted
// too.
TEST_P(KilledWriters, EveryRecordedGroupIsThereAndNoPartOfAnother)
{
    const TCrashKillCase& c = GetParam();
    TempDir dir;
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
    }
    const std::uint32_t seed = CrashSeed(1234567);
    std::mt19937 random(seed);
    std::int32_t committed = 0;
    const int rounds = CrashSteps(6, 60);
    for (int round = 0; round < rounds; ++round) {
        int up[2];
        ASSERT_EQ(::pipe(up), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(up[0]);
            // Dies by the kill; never returns into the test framework.
            try {
                // Never deleted: the writer is meant to die with the table open, without the work
                // a destructor would do.
                auto* table = new TAdressen(dir.path(), false);
                TRows rows = RowsAfter(seed, committed, c.MaxWrites);
                for (std::int32_t n = committed + 1;; ++n) {
                    const std::vector<TWrite> writes = GroupWrites(seed, n, c.MaxWrites, rows);
                    if (c.Transactions)
                        table->StartTransaction();
                    for (const TWrite& w : writes)
                        table->Apply(w);
                    if (c.Transactions)
                        table->Commit();
                    (void)!::write(up[1], &n, sizeof n);
                }
            } catch (...) {
                const std::int32_t failed = -1;
                (void)!::write(up[1], &failed, sizeof failed);
            }
            ::_exit(3);
        }
        ::close(up[1]);
        // Waits for one to three new groups, so each round makes progress before the kill. With
        // committed = 4 and a draw of 2 the parent reads until group 7 is reported.
        const auto until = committed + 1 + static_cast<std::int32_t>(random() % 3);
        std::int32_t reported = ReadCrashReports(up[0], committed, until);
        ASSERT_NE(reported, -1) << "the writer failed";
        ::usleep(static_cast<useconds_t>(random() % 4000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Collects what was reported between the first wait and the kill. Without it the table
        // could be several groups ahead of `reported` and the check below would fail wrongly. The
        // child is dead by now, so the read ends at end of file.
        reported = ReadCrashReports(up[0], reported, INT32_MAX);
        ::close(up[0]);
        ASSERT_NE(reported, -1) << "the writer failed";

        const TTableCheck check = CheckAdressen(dir.path(), round % 2 == 1);
        ASSERT_TRUE(check.Fault.empty()) << "round " << round << ": " << check.Fault;
        ASSERT_TRUE(check.Rows.has_value());
        const TRows recorded = RowsAfter(seed, reported, c.MaxWrites);
        const TRows next = RowsAfter(seed, reported + 1, c.MaxWrites);
        if (*check.Rows == recorded) {
            committed = reported;
        } else {
            ASSERT_EQ(*check.Rows, next) << "round " << round << ": neither group " << reported
                                         << " (the last recorded) nor the one after it";
            // The next writer must go on from the group the table really holds, or it would write
            // this one a second time.
            committed = reported + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, KilledWriters,
                         ::testing::Values(TCrashKillCase{"Transactions", true, 50}, TCrashKillCase{"AutoCommit", false, 1}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST(KilledCreation, ATableKilledWhileItIsCreatedIsAbsentOrWholeAndIsCreatedAgain)
{
    InitializeEngine();
    // One folder for all rounds, so each child starts on whatever the last kill left behind.
    TempDir dir;
    std::mt19937 random(CrashSeed(99));
    const int rounds = CrashSteps(6, 60);
    for (int round = 0; round < rounds; ++round) {
        int up[2];
        ASSERT_EQ(::pipe(up), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(up[0]);
            try {
                // Released from its owner so that no destructor closes the session, even when an
                // exception leaves the block.
                auto* session = NewStorageSession().release();
                TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
                for (std::int32_t n = 1;; ++n) {
                    // From the second pass on this creates the table over an existing one, so a
                    // kill can hit a replacement as well as a first creation.
                    CreateAdressen(db);
                    (void)!::write(up[1], &n, sizeof n);
                }
            } catch (...) {
                const std::int32_t failed = -1;
                (void)!::write(up[1], &failed, sizeof failed);
            }
            ::_exit(3);
        }
        ::close(up[1]);
        // Waits for one or two finished creations; the random pause after it then lets the kill
        // fall at varying places in a later one.
        ASSERT_NE(ReadCrashReports(up[0], 0, 1 + static_cast<std::int32_t>(random() % 2)), -1);
        ::usleep(static_cast<useconds_t>(random() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(up[0]);
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_TRUE(check.Fault.empty()) << "round " << round << ": " << check.Fault;
        // Absent is allowed after a kill. A table that exists must open without a fault and be
        // empty, since nothing is ever appended here.
        if (check.Exists) {
            EXPECT_EQ(check.Rows, TRows{}) << "round " << round;
        }
    }
    // The next creation clears what a killed one left.
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
    }
    const TTableCheck check = CheckAdressen(dir.path(), false);
    EXPECT_TRUE(check.Exists && check.Fault.empty()) << check.Fault;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find("-new"), std::string::npos) << entry.path();
}

} // namespace
} // namespace kvx::test
