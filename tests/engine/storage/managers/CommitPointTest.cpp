// The commit point of a transaction over two tables: once its database
// journal is gone the commit is done. Every file call of the commit failed
// once, in a child process of its own: a commit that reports failure left
// both tables as before, one that returns left both with the change, and
// never does one table keep it while the other loses it.
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/managers/TableManager.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace kvx::test {
namespace {

using CommitOp = FaultInjectingFileSystem::Operation;

const char* const CommitTables[] = {"Erste", "Zweite"};

void MakeCommitTables(const std::string& folder)
{
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    for (const char* name : CommitTables) {
        CreateKundenTable(db, name, false);
        TQUELDATableManager* tm = db.OpenTable(name, name, false, false, false, false, false, true);
        AppendRecord(*tm, 1);
        AppendRecord(*tm, 2);
        db.CloseTable(tm, false, false, false, false);
    }
}

// Appends record 3 to both tables in one transaction and commits it; the
// commit runs with the file system given. 'c' committed, 'f' the commit
// raised an engine error; 't' the transaction stayed open, 'o' another
// error of the commit, 'x' of the work around it.
char CommitBoth(const std::string& folder, FaultInjectingFileSystem& fs, bool restricted,
                const std::function<void()>& beforeCommit, const std::function<void()>& afterCommit = [] {})
{
    try {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, folder);
        std::vector<TQUELDATableManager*> tables;
        for (const char* name : CommitTables)
            tables.push_back(db.OpenTable(name, name, false, false, false, false, false, true));
        if (restricted)
            db.StartTransaction(false, {CommitTables[0], CommitTables[1]});
        else
            db.StartTransaction(false);
        for (TQUELDATableManager* tm : tables)
            AppendRecord(*tm, 3);
        char result = 'c';
        {
            ScopedFileSystem scope(fs);
            kvx::TScopeGuard after([&] { afterCommit(); });
            beforeCommit();
            try {
                db.CommitTransaction(true, true, false);
            } catch (const EQUELDAEngineError&) {
                result = 'f';
            } catch (...) {
                return 'o';
            }
        }
        if (db.InTransaction())
            return 't';
        // A failed call of the closing (the fault's calls are counted over
        // the commit alone) is not the commit's.
        try {
            for (TQUELDATableManager* tm : tables)
                db.CloseTable(tm, false, false, false, false);
        } catch (const EQUELDAEngineError&) {
        }
        return result;
    } catch (...) {
        return 'x';
    }
}

// The record counts of both tables as a fresh session finds them.
std::vector<std::int32_t> CommitCounts(const std::string& folder)
{
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    std::vector<std::int32_t> counts;
    for (const char* name : CommitTables) {
        TQUELDATableManager* tm = db.OpenTable(name, name, false, false, false, false, false, true);
        counts.push_back(tm->RecordCount());
        db.CloseTable(tm, false, false, false, false);
    }
    return counts;
}

TEST(CommitPoint, EveryFailedCallOfATwoTableCommitGivesBothTablesBeforeOrBothAfter)
{
    InitializeEngine();
    const CommitOp operations[] = {CommitOp::Write,  CommitOp::Flush,  CommitOp::Truncate, CommitOp::Create,
                                   CommitOp::Delete, CommitOp::SyncFolder, CommitOp::Lock, CommitOp::Unlock};
    for (const bool restricted : {false, true}) {
        std::map<CommitOp, int> calls;
        {
            TempDir dry;
            MakeCommitTables(dry.path());
            FaultInjectingFileSystem counting(DefaultFileSystem());
            std::map<CommitOp, int> start;
            ASSERT_EQ(CommitBoth(
                          dry.path(), counting, restricted,
                          [&] {
                              for (const CommitOp op : operations)
                                  start[op] = counting.Calls(op);
                          },
                          [&] {
                              for (const CommitOp op : operations)
                                  calls[op] = counting.Calls(op) - start[op];
                          }),
                      'c');
            // A database journal was written and removed.
            ASSERT_GE(calls[CommitOp::Delete], 1);
            EXPECT_EQ(CommitCounts(dry.path()), (std::vector<std::int32_t>{3, 3}));
        }
        for (const CommitOp op : operations) {
            for (int nth = 1; nth <= calls[op]; ++nth) {
                SCOPED_TRACE(std::string(restricted ? "restricted, " : "") + "operation " +
                             std::to_string(static_cast<int>(op)) + ", call " + std::to_string(nth) + " of " +
                             std::to_string(calls[op]) + " failed");
                TempDir dir;
                MakeCommitTables(dir.path());
                ChildProcess child([&] {
                    FaultInjectingFileSystem failing(DefaultFileSystem());
                    return CommitBoth(dir.path(), failing, restricted, [&] { failing.FailCall(op, nth, EIO); });
                });
                const char result = child.Report();
                ASSERT_TRUE(child.Finish());
                ASSERT_TRUE(result == 'c' || result == 'f') << "child reported " << result;
                const std::int32_t expected = result == 'c' ? 3 : 2;
                EXPECT_EQ(CommitCounts(dir.path()), (std::vector<std::int32_t>{expected, expected}))
                    << (result == 'c' ? "committed" : "reported as failed");
                if (HasFailure())
                    return;
            }
        }
    }
}

} // namespace
} // namespace kvx::test
