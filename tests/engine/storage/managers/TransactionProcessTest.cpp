// Tests of transactions and record locks between real processes (fork) and
// between two sessions of one process: the database transaction lock keeps
// a second transaction out until the first commits, a killed writer leaves
// the files as they were and its locks free, and a held record is refused
// after the session's retries.
#include "engine/foundation/os/OSFile.h"
#include "tests/engine/storage/SessionFixture.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/Errors.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using namespace kvx::test;
using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// One session with the database open and table Kunden open (shared). In a
// child process it is made with new and never freed: the child ends with
// _exit, as a process that stops without closing anything.
struct Writer {
    explicit Writer(const std::string& folder)
        : session(NewStorageSession()), db(OpenFolder(*session, folder)),
          table(*db.OpenTable("Kunden", "Kunden", false, false, false, false, false, true))
    {
    }
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDATableManager& table;
};

class TransactionProcessTest : public ::testing::Test {
protected:
    kvx::DiskSyncsOn syncs_; // a killed writer's files as the disk has them
    TransactionProcessTest()
    {
        // Every file is closed again before a child is forked, so parent and
        // child open the files (and hold their locks) each on their own.
        auto session = NewStorageSession();
        // Taken once the session has initialised the engine: before, the
        // settings are not yet set, and giving them back would leave the
        // later tests of this process without them.
        savedSettings = GetEngineManager().Settings();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        CreateKundenTable(db);
        TQUELDATableManager& tm = *db.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
        AppendRecord(tm, 1);
        db.CloseTable(&tm, false, false, false, false);
    }

    // Cases shorten the lock timeout; later tests get it back.
    ~TransactionProcessTest() override { GetEngineManager().Settings() = savedSettings; }

    TempDir dir;
    TQUELDAEngineSettings savedSettings;
};

TEST_F(TransactionProcessTest, AnUnrestrictedTransactionKeepsOthersOutUntilItCommits)
{
    Writer* a = nullptr;
    ChildProcess child(
        [&] {
            try {
                a = new Writer(dir.path());
                a->db.StartTransaction(false);
                AppendRecord(a->table, 2);
                AppendRecord(a->table, 3);
                return 'T';
            } catch (...) {
                return 'E';
            }
        },
        [&] { a->db.CommitTransaction(false, true, false); });
    ASSERT_EQ(child.Report(), 'T');

    GetEngineManager().Settings().TransLockTimeout = 1;
    Writer b(dir.path());
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(RaisedCode([&] { b.db.StartTransaction(false); }), 10229);
    EXPECT_GE(MillisecondsSince(start), 900);
    EXPECT_FALSE(b.db.InTransaction());
    b.table.ReadLockTable();
    b.table.ReadUnlockTable();
    EXPECT_EQ(b.table.RecordCount(), 1) << "uncommitted records seen";

    ASSERT_TRUE(child.Finish());
    EXPECT_TRUE(b.table.ReadLockTable());
    b.table.ReadUnlockTable();
    EXPECT_EQ(b.table.RecordCount(), 3);
    EXPECT_EQ(ReadRecordID(b.table, 3), 3);
    EXPECT_EQ(RaisedCode([&] { b.db.StartTransaction(false); }), 0);
    b.db.RollbackTransaction(false);
}

TEST_F(TransactionProcessTest, AWriterKilledBeforeCommitLeavesTheFilesAndEveryLock)
{
    const std::vector<std::string> before = TableFileBytes(dir);
    ChildProcess child([&] {
        auto* a = new Writer(dir.path());
        a->db.StartTransaction(false);
        AppendRecord(a->table, 2);
        AppendRecord(a->table, 3);
        a->table.LockRecord(1);
        a->table.UnlockRecord(1);  // kept until the transaction ends
        return a->table.RecordIsLocked(1) ? 'T' : 'L';
    });
    ASSERT_EQ(child.Report(), 'T');
    ASSERT_TRUE(child.Kill());
    EXPECT_EQ(TableFileBytes(dir), before);
    GetEngineManager().Settings().TransLockTimeout = 1;
    Writer b(dir.path());
    b.session->SetLockRetryCount(0);
    EXPECT_EQ(RaisedCode([&] { b.table.LockTable(); }), 0);
    b.table.UnlockTable();
    EXPECT_EQ(RaisedCode([&] { b.db.StartTransaction(false); }), 0);
    EXPECT_EQ(RaisedCode([&] { b.table.LockRecord(1); }), 0);
    b.table.UnlockRecord(1);
    EXPECT_EQ(RaisedCode([&] { b.db.CommitTransaction(false, true, false); }), 0);
    EXPECT_EQ(b.table.RecordCount(), 1);
}

TEST_F(TransactionProcessTest, RestrictedTransactionsExcludeEachOtherOnlyOnTheirTables)
{
    {
        auto session = NewStorageSession();
        CreateKundenTable(OpenFolder(*session, dir.path()), "Orte", false);
    }
    GetEngineManager().Settings().TransLockTimeout = 1;
    Writer a(dir.path());
    Writer b(dir.path());
    a.db.StartTransaction(false, {"Kunden"});
    ASSERT_TRUE(a.db.RestrictedTransaction());

    struct Case {
        const char* what;
        std::vector<std::string> tables;
        int code;
    };
    const Case cases[] = {
        {"the same table", {"Kunden"}, 10229},
        {"the same table among others", {"Orte", "Kunden"}, 10229},
        {"the whole database", {}, 10229},
        {"another table", {"Orte"}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedCode([&] { b.db.StartTransaction(false, c.tables); }), c.code) << c.what;
        EXPECT_EQ(b.db.InTransaction(), c.code == 0) << c.what;
        b.db.RollbackTransaction(false);
    }

    // A's table, written and committed, is B's to take afterwards.
    AppendRecord(a.table, 2);
    a.db.CommitTransaction(false, true, false);
    EXPECT_EQ(RaisedCode([&] { b.db.StartTransaction(false, {"Kunden"}); }), 0);
    EXPECT_EQ(b.table.RecordCount(), 2);
    b.db.CommitTransaction(false, true, false);
}

// The records a transaction kept locked are given back together at its
// end; what another session of this process holds between them (on the
// same file) stays held for other processes.
TEST_F(TransactionProcessTest, AnEndedTransactionsRecordsGoFreeAndAnotherSessionsLockBetweenThemStays)
{
    {
        Writer setup(dir.path());
        for (std::int32_t id = 2; id <= 8; ++id)
            AppendRecord(setup.table, id);
    }
    // Which of the records 2 to 8 a process of its own can lock.
    const auto othersMayLock = [&] {
        ChildProcess child([&] {
            auto* other = new Writer(dir.path());
            other->session->SetLockRetryCount(0);
            unsigned bits = 0;
            for (std::int32_t n = 2; n <= 8; ++n)
                if (RaisedCode([&] { other->table.LockRecord(n); }) == 0) {
                    bits |= 1u << (n - 2);
                    other->table.UnlockRecord(n);
                }
            return static_cast<char>(bits);
        });
        const auto bits = static_cast<unsigned char>(child.Report());
        EXPECT_TRUE(child.Finish());
        std::string result;
        for (int i = 0; i < 7; ++i)
            result += (bits >> i) & 1u ? '1' : '0';
        return result;
    };
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        Writer a(dir.path());
        Writer b(dir.path());
        b.table.LockRecord(4);
        a.db.StartTransaction(false, {"Kunden"});
        for (const std::int32_t n : {2, 3, 5, 7, 8}) {
            a.table.LockRecord(n);
            a.table.UnlockRecord(n); // kept until the transaction ends
        }
        a.table.LockRecord(8); // locked again, and held past the end
        if (commit)
            AppendRecord(a.table, 9);
        EXPECT_EQ(othersMayLock(), "0000100") << "2 3 4 5 7 8 held, 6 free";
        if (commit)
            a.db.CommitTransaction(false, true, false);
        else
            a.db.RollbackTransaction(false);
        EXPECT_FALSE(a.table.RecordIsLocked(2));
        EXPECT_TRUE(a.table.RecordIsLocked(8));
        EXPECT_EQ(othersMayLock(), "1101110") << "the other session's 4 and the held 8 stay";
        a.table.UnlockRecord(8);
        b.table.UnlockRecord(4);
        EXPECT_EQ(othersMayLock(), "1111111");
        if (commit)
            EXPECT_EQ(a.table.RecordCount(), 9);
    }
}

TEST_F(TransactionProcessTest, AHeldRecordIsRefusedAfterTheSessionsRetries)
{
    struct Case {
        const char* what;
        bool otherProcess;
    };
    for (const Case c : {Case{"two processes", true}, Case{"two sessions of one process", false}}) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ChildProcess> child;
        std::unique_ptr<Writer> a;
        if (c.otherProcess) {
            child = std::make_unique<ChildProcess>([&] {
                try {
                    auto* holder = new Writer(dir.path());
                    holder->table.LockRecord(1);
                    return 'L';
                } catch (...) {
                    return 'E';
                }
            });
            ASSERT_EQ(child->Report(), 'L');
        } else {
            a = std::make_unique<Writer>(dir.path());
            a->table.LockRecord(1);
        }

        Writer b(dir.path());
        b.session->SetLockRetryCount(15);
        b.session->SetLockWaitTime(100);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(RaisedCode([&] { b.table.LockRecord(1); }), 10258);
        const long elapsed = MillisecondsSince(start);
        // The retries happened: 15 waits of 100 ms passed before the error.
        // No upper bound: a loaded machine may take any time longer.
        EXPECT_GE(elapsed, 1450);
        EXPECT_FALSE(b.table.RecordIsLocked(1));
        // Another record of the same table is free.
        EXPECT_EQ(RaisedCode([&] { b.table.LockRecord(2); }), 0);
        b.table.UnlockRecord(2);

        if (child) {
            ASSERT_TRUE(child->Finish());
        }
        a.reset();
        EXPECT_EQ(RaisedCode([&] { b.table.LockRecord(1); }), 0);
        b.table.UnlockRecord(1);
    }
}

} // namespace
