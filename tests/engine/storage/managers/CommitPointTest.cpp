// The commit point of a transaction over two tables: once its database
// journal is gone the commit is done. Every file call of the commit failed
// once, in a child process of its own: a commit that reports failure left
// both tables as before, one that returns left both with the change, and
// never does one table keep it while the other loses it.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/managers/TableManager.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
// commit runs with the file system given. 'c' committed, 'n' committed but
// told as maybe not on the disk (9219), 'f' the commit raised another
// engine error; 't' the transaction stayed open, 'o' another error of the
// commit, 'x' of the work around it.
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
            } catch (const EQUELDAEngineError& e) {
                result = e.ErrorCode() == QUELDA_NOTDURABLE ? 'n' : 'f';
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
                ASSERT_TRUE(result == 'c' || result == 'n' || result == 'f') << "child reported " << result;
                // Every sync that a commit makes is checked: a failed one
                // fails the commit before its commit point and is told as
                // 9219 after it, never passed over.
                if (op == CommitOp::Flush || op == CommitOp::SyncFolder)
                    EXPECT_NE(result, 'c') << "a failed sync reported as done";
                const std::int32_t expected = result == 'f' ? 2 : 3;
                EXPECT_EQ(CommitCounts(dir.path()), (std::vector<std::int32_t>{expected, expected}))
                    << (result == 'f' ? "reported as failed" : "committed");
                if (HasFailure())
                    return;
            }
        }
    }
}

// The database journals in the folder, and those of them that a table
// journal there names (its header: the magic, the name's length at 40 and
// the name at 42).
std::pair<std::vector<std::string>, std::vector<std::string>> CommitDatabaseJournals(const std::string& folder)
{
    std::vector<std::string> journals;
    std::vector<std::string> named;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".mjn"))
            journals.push_back(name);
        if (!name.ends_with(".jnl"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string header(512, '\0');
        if (!in.read(header.data(), 512) || header.compare(0, 8, "KVX-JRN1") != 0)
            continue;
        const std::size_t length = static_cast<unsigned char>(header[40]) | static_cast<unsigned char>(header[41]) << 8;
        const std::string path = header.substr(42, std::min<std::size_t>(length, 255));
        named.push_back(path.substr(path.find_last_of('/') + 1));
    }
    return {journals, named};
}

// A power cut at each write of a two-table commit (the writes after it lost
// or the one at it torn): the next opening of the database removes every
// database journal that no table journal needs (an empty one, one cut
// before the tables' journals named it, one whose removal was lost), the
// tables' next openings roll back and remove the rest, and both tables are
// as before or both as after.
TEST(CommitPoint, APowerCutInATwoTableCommitLeavesNoDatabaseJournalAfterTheNextOpenings)
{
    InitializeEngine();
    int writes = 0;
    {
        TempDir dry;
        MakeCommitTables(dry.path());
        FaultInjectingFileSystem counting(DefaultFileSystem());
        int start = 0;
        ASSERT_EQ(CommitBoth(
                      dry.path(), counting, false, [&] { start = counting.Calls(CommitOp::Write); },
                      [&] { writes = counting.Calls(CommitOp::Write) - start; }),
                  'c');
    }
    ASSERT_GT(writes, 3);
    using Mode = FaultInjectingFileSystem::CrashMode;
    for (const Mode mode : {Mode::Lost, Mode::Torn}) {
        for (int point = 0; point < writes; ++point) {
            SCOPED_TRACE(std::string(mode == Mode::Lost ? "lost" : "torn") + " at write " +
                         std::to_string(point + 1) + " of " + std::to_string(writes));
            TempDir dir;
            MakeCommitTables(dir.path());
            FaultInjectingFileSystem crashing(DefaultFileSystem());
            CommitBoth(dir.path(), crashing, false, [&] { crashing.CrashAfterWrites(point, mode); });
            {
                auto session = NewStorageSession();
                OpenFolder(*session, dir.path());
                const auto [journals, named] = CommitDatabaseJournals(dir.path());
                for (const std::string& journal : journals)
                    EXPECT_NE(std::find(named.begin(), named.end(), journal), named.end())
                        << journal << " stays, but no table journal names it";
            }
            const std::vector<std::int32_t> counts = CommitCounts(dir.path());
            ASSERT_EQ(counts.size(), 2u);
            EXPECT_EQ(counts[0], counts[1]);
            EXPECT_TRUE(counts[0] == 2 || counts[0] == 3) << counts[0];
            EXPECT_TRUE(CommitDatabaseJournals(dir.path()).first.empty()) << "after the tables were opened";
            if (HasFailure())
                return;
        }
    }
}

// Copies the database's folder as it is at the commit point of a commit
// over several tables: just before its database journal is removed (a
// cut there rolls both tables back), or just after (the commit stands:
// the table journals, not yet cleared, name a database journal that is
// gone).
class CommitPointCopy : public FaultInjectingFileSystem {
public:
    CommitPointCopy(const std::string& folder, const std::string& copy, bool after)
        : FaultInjectingFileSystem(DefaultFileSystem()), folder_(folder), copy_(copy), after_(after)
    {
    }
    bool Delete(const std::string& name) override
    {
        const bool commitPoint = name.ends_with(".mjn") && !copied_;
        if (commitPoint && !after_)
            Copy();
        const bool deleted = FaultInjectingFileSystem::Delete(name);
        if (commitPoint && after_)
            Copy();
        return deleted;
    }
    bool Copied() const { return copied_; }

private:
    void Copy()
    {
        std::filesystem::copy(folder_, copy_, std::filesystem::copy_options::recursive);
        copied_ = true;
    }
    std::string folder_, copy_;
    bool after_;
    bool copied_ = false;
};

// Whether a table journal is hot, and whether the database journal it
// names is there, is looked at before a roll-back; each look that the
// system fails (EIO) fails the opening or the read with the system's error
// and decides nothing: a committed transaction is never rolled back for a
// database journal that could not be looked at, nor a roll-back skipped
// for a journal that could not. Before, a failed look at the database
// journal counted as "there": a committed transaction lost its change in
// one table and kept it in the other.
TEST(CommitPoint, AFailedLookAtAJournalDecidesNoRollBack)
{
    InitializeEngine();
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "cut after the commit point" : "cut before the commit point");
        const std::int32_t expected = committed ? 3 : 2;
        // The journals name the database journal with its folder: each
        // try puts the cut back into the folder of the commit.
        TempDir commit, cut;
        MakeCommitTables(commit.path());
        {
            CommitPointCopy copying(commit.path(), cut.file("Buch"), committed);
            ASSERT_EQ(CommitBoth(commit.path(), copying, false, [] {}), 'c');
            ASSERT_TRUE(copying.Copied());
        }
        const auto putCutBack = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(commit.path()))
                std::filesystem::remove_all(entry.path());
            std::filesystem::copy(cut.file("Buch"), commit.path(), std::filesystem::copy_options::recursive);
        };
        putCutBack();
        {
            const auto [journals, named] = CommitDatabaseJournals(commit.path());
            ASSERT_EQ(named.size(), 2u);
            ASSERT_EQ(journals.empty(), committed);
        }
        int looks = 0;
        {
            FaultInjectingFileSystem counting(DefaultFileSystem());
            ScopedFileSystem scope(counting);
            EXPECT_EQ(CommitCounts(commit.path()), (std::vector<std::int32_t>{expected, expected}));
            looks = counting.Calls(CommitOp::StatusAt);
        }
        ASSERT_GT(looks, 0);
        for (int nth = 1; nth <= looks; ++nth) {
            SCOPED_TRACE("look " + std::to_string(nth) + " of " + std::to_string(looks) + " failed");
            putCutBack();
            {
                FaultInjectingFileSystem failing(DefaultFileSystem());
                ScopedFileSystem scope(failing);
                failing.FailCall(CommitOp::StatusAt, nth, EIO);
                try {
                    EXPECT_EQ(CommitCounts(commit.path()), (std::vector<std::int32_t>{expected, expected}));
                } catch (const EQUELDAEngineError& e) {
                    EXPECT_EQ(e.ErrorCode(), QUELDA_READERR) << e.what();
                }
            }
            EXPECT_EQ(CommitCounts(commit.path()), (std::vector<std::int32_t>{expected, expected}))
                << "the next opening";
            if (HasFailure())
                return;
        }
    }
}

} // namespace
} // namespace kvx::test
