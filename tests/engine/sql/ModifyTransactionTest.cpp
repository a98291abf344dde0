// The own transaction of a data change: the commit interval (never below
// 1), intermediate commits that survive an abort, a caller's transaction
// that the change leaves alone, the table lock the own transaction holds
// against other processes, and the cover of the record locks in a caller's
// transaction that holds the table's write lock (with a killed holder and
// failed lock calls); the old bytes the journal takes from the cache (none
// copied for reads), changes after another session's index changes, and
// changes of many rows against a model with and without the transaction's
// index cache.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/sql/execute/ModifyTransaction.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SystemLocks.h"
#include "tests/support/WriteKillPoint.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace kvx::test {
namespace {

class ModifyTransaction : public SqlTest {
protected:
    ModifyTransaction() : link_(*db_), cursor_(link_)
    {
        ExecuteSql(*db_, "CREATE TABLE T (N INTEGER)");
        cursor_.SetTableName("T");
        cursor_.OpenCursor();
    }
    ~ModifyTransaction() override { cursor_.CloseCursor(); }

    void Append(TQUELDAModifyTransaction& transaction, std::int32_t count)
    {
        TQUELDARecordWriter writer(cursor_);
        std::vector<std::uint8_t> record(cursor_.RecordSize());
        for (std::int32_t i = 0; i < count; ++i) {
            writer.InitRecord(record.data());
            writer.PutField(1, record.data(), reinterpret_cast<const std::uint8_t*>(&i));
            writer.AppendRecord(record.data());
            transaction.RowChanged();
        }
    }

    TQUELDACursorDatabaseLink link_;
    TQUELDACursor cursor_;
};

TEST_F(ModifyTransaction, CommitIntervalIsNeverBelowOne)
{
    struct IntervalCase {
        bool Set;
        std::int32_t Interval;
        std::uint16_t RecordSize;
        std::int32_t BufferSize, BufferCount, Expected;
    };
    const IntervalCase cases[] = {
        {true, 1000, 100, 32768, 8192, 1000}, {true, 0, 100, 32768, 8192, 1},  {true, -5, 100, 32768, 8192, 1},
        {false, 0, 100, 32768, 8192, 655},    {false, 0, 10, 32768, 8192, 6553}, {false, 0, 8, 32768, 100, 100},
        {false, 0, 60000, 16384, 8192, 1},    {false, 0, 0, 32768, 8192, 8192},
    };
    for (const IntervalCase& c : cases)
        EXPECT_EQ(TQUELDAModifyTransaction::CommitInterval(c.Set, c.Interval, c.RecordSize, c.BufferSize,
                                                           c.BufferCount),
                  c.Expected)
            << c.Set << " " << c.Interval << " " << c.RecordSize;
}

TEST_F(ModifyTransaction, AbortKeepsTheRowsOfTheLastIntermediateCommit)
{
    {
        TQUELDAModifyTransaction transaction(*db_, cursor_, true, 4, false);
        transaction.Start();
        EXPECT_TRUE(transaction.OwnTransaction());
        EXPECT_TRUE(db_->InTransaction());
        Append(transaction, 10);
        EXPECT_EQ(transaction.RowsAffected(), 8);
        transaction.Abort();
        EXPECT_EQ(transaction.RowsAffected(), 8);
    }
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(StoredRows(*db_, "T").size(), 8u);
    {
        // An error on its way: the own transaction goes back to its last commit.
        TQUELDAModifyTransaction transaction(*db_, cursor_, true, 0, false);
        transaction.Start();
        EXPECT_EQ(transaction.Interval(), 1);
        Append(transaction, 3);
    }
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(StoredRows(*db_, "T").size(), 11u);
}

TEST_F(ModifyTransaction, AnOwnTransactionHoldsTheTableLockAgainstOtherProcessesUntilItEnds)
{
    {
        TQUELDAModifyTransaction fill(*db_, cursor_, false, 0, false);
        fill.Start();
        Append(fill, 10);
        fill.Finish();
    }
    // Whether another process can lock record n now (one attempt).
    const auto freeForOthers = [&](std::int32_t n) {
        ChildProcess probe([&] {
            try {
                auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
                session->SetLockRetryCount(0);
                auto* db = static_cast<TQUELDADatabaseManager*>(
                    session->OpenDatabase("Adressen", dir_.path(), false, false, false));
                db->OpenTable("T", "T", false, false, false, false, false, true)->LockRecord(n);
                return 'F';
            } catch (...) {
                return 'L';
            }
        });
        return probe.Report() == 'F';
    };
    TQUELDACursorTable& table = *cursor_.TableManager();
    for (const char* end : {"commit", "abort", "error"}) {
        SCOPED_TRACE(end);
        {
            TQUELDAModifyTransaction transaction(*db_, cursor_, false, 0, false);
            transaction.Start();
            EXPECT_TRUE(table.TableIsLocked());
            EXPECT_FALSE(freeForOthers(3));
            if (std::string(end) == "commit")
                transaction.Finish();
            else if (std::string(end) == "abort")
                transaction.Abort();
        }
        EXPECT_FALSE(table.TableIsLocked());
        EXPECT_TRUE(freeForOthers(3));
    }

    // A record held by another session: the statement locks record by record.
    TQUELDASessionManager other(GetEngineManager(), TQUELDADatabaseManager::Factory());
    auto* otherDb = static_cast<TQUELDADatabaseManager*>(other.OpenDatabase("Adressen", dir_.path(), false, false, false));
    TQUELDATableManager& held = *otherDb->OpenTable("T", "T", false, false, false, false, false, true);
    held.LockRecord(5);
    TQUELDAModifyTransaction transaction(*db_, cursor_, false, 0, false);
    transaction.Start();
    EXPECT_FALSE(table.TableIsLocked());
    EXPECT_TRUE(freeForOthers(3));
    transaction.Finish();
    held.UnlockRecord(5);
}

TEST_F(ModifyTransaction, CallersTransactionIsLeftToTheCaller)
{
    ExecuteSql(*db_, "START TRANSACTION");
    {
        TQUELDAModifyTransaction transaction(*db_, cursor_, false, 0, false);
        transaction.Start();
        EXPECT_FALSE(transaction.OwnTransaction());
        Append(transaction, 5);
        EXPECT_EQ(transaction.RowsAffected(), 5);
        transaction.Finish();
        EXPECT_EQ(transaction.RowsAffected(), 5);
    }
    EXPECT_TRUE(db_->InTransaction());
    ExecuteSql(*db_, "ROLLBACK");
    EXPECT_TRUE(StoredRows(*db_, "T").empty());

    TQUELDAModifyTransaction own(*db_, cursor_, false, 0, false);
    own.Start();
    Append(own, 5);
    own.Finish();
    EXPECT_EQ(own.RowsAffected(), 5);
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(StoredRows(*db_, "T").size(), 5u);
}


// A table of wide records (a small cache fills after a few) with `count`
// rows N = 1 .. count, S = 'alt'; the cache is made small, so that a
// transaction changing many rows spills and takes the table's write lock.
class CoveredRecordLocks {
public:
    CoveredRecordLocks() : saved_(GetEngineManager().Settings())
    {
        GetEngineManager().Settings().MaxDataBufferSize = 2048;
        GetEngineManager().Settings().MaxIndexBufferSize = 8192;
    }
    ~CoveredRecordLocks() { GetEngineManager().Settings() = saved_; }
    CoveredRecordLocks(const CoveredRecordLocks&) = delete;
    CoveredRecordLocks& operator=(const CoveredRecordLocks&) = delete;

    static constexpr int Rows = 1500;
    static void Fill(TQUELDADatabaseManager& database)
    {
        ExecuteSql(database, "CREATE TABLE W (N INTEGER, S VARCHAR(200), PRIMARY KEY (N))");
        ExecuteSql(database, "START TRANSACTION");
        for (int n = 1; n <= Rows; ++n)
            ExecuteSql(database, "INSERT INTO W VALUES (" + std::to_string(n) + ", 'alt')");
        ExecuteSql(database, "COMMIT");
    }
    // Whether another process can lock each record (one attempt each).
    static std::string OthersMayLockRecords(const std::string& dataFile, const std::vector<std::int32_t>& records)
    {
        const TQUELDALockBytes& b = GetEngineManager().Settings().LockBytes;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (std::int32_t n : records)
            ranges.emplace_back(b.RecordLockByte - n, 1);
        return OthersMayLock(dataFile, ranges);
    }
    static std::int64_t Count(const std::vector<std::string>& rows, const std::string& suffix)
    {
        return std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.size() >= suffix.size() && row.compare(row.size() - suffix.size(), suffix.size(), suffix) == 0;
        });
    }

private:
    TQUELDAEngineSettings saved_;
};

// The changed records 1 .. 1200 and the unchanged 1201 .. 1500, probed.
const std::vector<std::int32_t> CoveredProbes{1, 600, 1200, 1201, 1500};

TEST_F(ModifyTransaction, ACallersTransactionHoldingTheWriteLockKeepsOthersFromItsRecordsWithOneSystemLock)
{
    CoveredRecordLocks small;
    CoveredRecordLocks::Fill(*db_);
    const std::string data = dir_.file("W.dat");
    // Another session of this process (strict change detection: without it
    // a record lock needs the table's read lock, which the write lock holds
    // off; so does opening the table, done here before).
    TQUELDASessionManager other(GetEngineManager(), TQUELDADatabaseManager::Factory());
    other.SetLockRetryCount(0);
    other.SetStrictChangeDetection(true);
    auto* otherDb =
        static_cast<TQUELDADatabaseManager*>(other.OpenDatabase("Adressen", dir_.path(), false, false, false));
    TQUELDATableManager& otherTable = *otherDb->OpenTable("W", "W", false, false, false, false, false, true);
    for (const char* end : {"COMMIT", "ROLLBACK"}) {
        SCOPED_TRACE(end);
        ExecuteSql(*db_, "START TRANSACTION");
        EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET S = 'neu' WHERE N <= 1200"), 1200);
        TQUELDATableManager* table = db_->FindTableManager("W");
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(table->RecordLocksCovered()) << "the transaction spilled and holds the write lock";
        // The opening's share lock and the cover; before, one lock per
        // changed record (1,200), which the system walked for each new one.
        EXPECT_LE(SystemLocksOn(data), 3);
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, CoveredProbes), "00000");
        // Sessions of this process still conflict record by record.
        EXPECT_NE(Raised([&] { otherTable.LockRecord(600); }).Code, 0);
        EXPECT_EQ(Raised([&] { otherTable.LockRecord(1300); }).Code, 0);
        otherTable.UnlockRecord(1300);

        ExecuteSql(*db_, end);
        table = db_->FindTableManager("W"); // closed with the transaction when no one uses it
        EXPECT_TRUE(table == nullptr || !table->RecordLocksCovered());
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, CoveredProbes), "11111");
        const std::vector<std::string> rows = StoredRows(*db_, "W");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(CoveredRecordLocks::Rows));
        EXPECT_EQ(CoveredRecordLocks::Count(rows, "|neu"), std::string(end) == "COMMIT" ? 1200 : 0);
        ExecuteSql(*db_, "UPDATE W SET S = 'alt'");
    }
}

// The changes of the W table the tests below run, under a cursor of W that
// keeps the table and its cache open (KeepWOpen): records and index pages
// changed and committed (the cache keeps what it wrote), then the last of
// them changed again first in a second transaction, and all of them
// changed, spilled, dropped from the small cache, read again and changed
// once more (UPDATEs of the same rows, then a DELETE).
const char* const ChangedTwiceSql[] = {
    "START TRANSACTION",
    "UPDATE W SET S = 'eins' WHERE N <= 1200",
    "DELETE FROM W WHERE N > 1450",
    "COMMIT",
    "START TRANSACTION",
    "DELETE FROM W WHERE N > 1440",
    "UPDATE W SET S = 'zwei' WHERE N > 1190 AND N <= 1200",
    "UPDATE W SET S = 'zwei' WHERE N <= 1200",
    "UPDATE W SET S = 'drei' WHERE N <= 1200",
    "DELETE FROM W WHERE N > 1300",
    "COMMIT",
};

class KeepWOpen {
public:
    explicit KeepWOpen(TQUELDADatabaseManager& database) : link_(database), cursor_(link_)
    {
        cursor_.SetTableName("W");
        cursor_.OpenCursor();
    }
    ~KeepWOpen()
    {
        try {
            cursor_.CloseCursor();
        } catch (...) {
        }
    }
    KeepWOpen(const KeepWOpen&) = delete;
    KeepWOpen& operator=(const KeepWOpen&) = delete;

private:
    TQUELDACursorDatabaseLink link_;
    TQUELDACursor cursor_;
};

constexpr auto CopyAll = std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing;

// The rows ChangedTwiceSql leaves: 1 .. 1200 'drei', 1201 .. 1300 'alt'.
bool ChangedTwiceRows(const std::vector<std::string>& rows)
{
    return rows.size() == 1300u && CoveredRecordLocks::Count(rows, "|drei") == 1200 &&
           CoveredRecordLocks::Count(rows, "|alt") == 100;
}

// The rows after its first transaction: 1 .. 1200 'eins', 1201 .. 1450 'alt'.
bool FirstCommitRows(const std::vector<std::string>& rows)
{
    return rows.size() == 1450u && CoveredRecordLocks::Count(rows, "|eins") == 1200;
}

// The journal of a change takes the old bytes of the blocks the cache read
// or wrote from the cache: a commit reads back no changed block (only the
// files' headers), and the result is the same.
TEST_F(ModifyTransaction, ACommitReadsNoChangedBlockBack)
{
    CoveredRecordLocks small;
    CoveredRecordLocks::Fill(*db_);
    KeepWOpen w(*db_);
    for (std::size_t i = 0; i + 1 < std::size(ChangedTwiceSql); ++i)
        ExecuteSql(*db_, ChangedTwiceSql[i]);
    TQUELDATableManager* table = db_->FindTableManager("W");
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->RecordLocksCovered()) << "the transaction spilled";
    int reads = 0;
    {
        FaultInjectingFileSystem fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        ExecuteSql(*db_, "COMMIT");
        reads = fs.Calls(FaultInjectingFileSystem::Operation::Read);
    }
    // The two files' headers; before, one read per changed block (hundreds).
    EXPECT_LE(reads, 3);
    EXPECT_TRUE(ChangedTwiceRows(StoredRows(*db_, "W")));
}

// A session that only reads copies no record for the journal (index pages
// it reads from the disk are copied: their file form is packed anew); a
// change keeps one copy per record it changes, and its commit reads none
// back.
TEST_F(ModifyTransaction, ReadingCopiesNoRecordAndAChangeCopiesEachChangedRecordOnce)
{
    CoveredRecordLocks::Fill(*db_);
    KeepWOpen w(*db_);
    TQUELDATableManager* table = db_->FindTableManager("W");
    ASSERT_NE(table, nullptr);
    const std::uint64_t before = table->DataFile().DiskBytesCopies();
    for (const char* sql : {"SELECT * FROM W", "SELECT COUNT(*) FROM W WHERE S = 'alt'",
                            "SELECT S FROM W WHERE N > 100 AND N <= 900"})
        EXPECT_EQ(RunSql(*db_, sql).Error.Code, 0) << sql;
    EXPECT_EQ(table->DataFile().DiskBytesCopies(), before) << "reads copied records";
    int reads = 0;
    {
        FaultInjectingFileSystem fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET S = 'neu' WHERE N <= 10"), 10);
        reads = fs.Calls(FaultInjectingFileSystem::Operation::Read);
    }
    EXPECT_EQ(table->DataFile().DiskBytesCopies() - before, 10u);
    EXPECT_EQ(CoveredRecordLocks::Count(StoredRows(*db_, "W"), "|neu"), 10);
    // What the statement read: its records and index pages, the headers and
    // the lock file, never a changed record again for the journal.
    EXPECT_LT(reads, 40);
}

// Data changes after another session added or dropped indexes of their
// table between statements: each statement keeps the indexes there are
// then (the key definitions a cursor keeps follow the table's), so the rows
// and every index's order match a model of the table after every round.
TEST_F(ModifyTransaction, ChangesFollowIndexesAnotherSessionAddsAndDropsBetweenStatements)
{
    ExecuteSql(*db_, "CREATE TABLE X (N INTEGER, S VARCHAR(20), K INTEGER, PRIMARY KEY (N))");
    struct TRow {
        std::string S;
        int K = 0;
    };
    std::map<int, TRow> model;
    ExecuteSql(*db_, "START TRANSACTION");
    for (int n = 1; n <= 80; ++n) {
        model[n] = {"s" + std::to_string(n % 11), n % 7};
        ExecuteSql(*db_, "INSERT INTO X VALUES (" + std::to_string(n) + ", '" + model[n].S + "', " +
                             std::to_string(n % 7) + ")");
    }
    ExecuteSql(*db_, "COMMIT");

    struct TChange {
        const char* sql;
        std::function<void(std::map<int, TRow>&)> apply;
    };
    const std::vector<TChange> changes{
        {"UPDATE X SET K = K + 1 WHERE N <= 40",
         [](auto& m) {
             for (auto& [n, r] : m)
                 if (n <= 40)
                     ++r.K;
         }},
        {"UPDATE X SET S = 'z' WHERE K = 3",
         [](auto& m) {
             for (auto& [n, r] : m)
                 if (r.K == 3)
                     r.S = "z";
         }},
        {"DELETE FROM X WHERE K = 9",
         [](auto& m) { std::erase_if(m, [](const auto& e) { return e.second.K == 9; }); }},
    };
    TQUELDASessionManager otherSession(GetEngineManager(), TQUELDADatabaseManager::Factory());
    auto& other =
        static_cast<TQUELDADatabaseManager&>(*otherSession.OpenDatabase("K", dir_.path(), false, false, false));
    // The other session's change before each round, and the indexes there are then.
    struct TRound {
        const char* definition;
        std::vector<const char*> orderings;
    };
    const TRound rounds[] = {
        {"", {}},
        {"CREATE INDEX ixS ON X (S)", {"S"}},
        {"CREATE INDEX ixKS ON X (K DESC, S)", {"S", "K DESC, S"}},
        {"DROP INDEX X.ixS", {"K DESC, S"}},
        {"CREATE INDEX ixSK ON X (S, K)", {"K DESC, S", "S, K"}},
        {"DROP INDEX X.ixKS", {"S, K"}},
        {"DROP INDEX X.ixSK", {}},
    };
    for (const TRound& round : rounds) {
        SCOPED_TRACE(round.definition);
        if (*round.definition != '\0') {
            ASSERT_EQ(RunSql(other, round.definition).Error.Code, 0);
        }
        for (const TChange& change : changes) {
            ASSERT_EQ(ExecuteSqlError(*db_, change.sql).Code, 0) << change.sql;
            change.apply(model);
        }
        std::vector<std::string> expected;
        for (const auto& [n, r] : model)
            expected.push_back(std::to_string(n) + "|" + r.S + "|" + std::to_string(r.K));
        EXPECT_EQ(StoredRows(other, "X"), expected);
        EXPECT_EQ(StoredRows(*db_, "X"), expected);
        // Each index walked in its order (a live result over it): every row
        // once, at its key's place.
        for (const char* order : round.orderings) {
            SCOPED_TRACE(order);
            const std::string by(order);
            std::vector<std::tuple<int, std::string, int>> keys;
            for (const auto& [n, r] : model) {
                if (by == "S")
                    keys.emplace_back(0, r.S, 0);
                else if (by == "K DESC, S")
                    keys.emplace_back(-r.K, r.S, 0);
                else
                    keys.emplace_back(0, r.S, r.K);
            }
            std::sort(keys.begin(), keys.end());
            std::vector<std::string> ordered;
            for (const auto& [k, s, k2] : keys)
                ordered.push_back(by == "S"      ? s
                                  : by == "S, K" ? s + "|" + std::to_string(k2)
                                                 : std::to_string(-k) + "|" + s);
            const std::string columns = by == "S" ? "S" : by == "S, K" ? "S, K" : "K, S";
            for (TQUELDADatabaseManager* database : {&other, db_}) {
                const SqlOutcome walked = RunSql(*database, "SELECT " + columns + " FROM X ORDER BY " + by);
                ASSERT_EQ(walked.Error.Code, 0) << walked.Error.Text;
                EXPECT_EQ(walked.Rows, ordered);
            }
        }
        std::vector<std::string> zs;
        for (const auto& [n, r] : model)
            if (r.S == "z")
                zs.push_back(std::to_string(n));
        EXPECT_EQ(RunSql(other, "SELECT N FROM X WHERE S = 'z' ORDER BY N").Rows, zs);
    }
}

// UPDATE and DELETE of many rows over an index larger than 64 times the
// index cache, in their own transaction (intermediate commits) and in the
// caller's (committed and rolled back), with the transaction's index cache
// at its own limit and at its default: after every statement the rows and
// the order of the index on S match a model, and with the cache the
// statements read fewer index pages.
TEST_F(ModifyTransaction, ChangesAtScaleMatchAModelWithTheTransactionsIndexCacheOrWithout)
{
    CoveredRecordLocks small;
    const std::int64_t memories[] = {0, TQUELDAEngineSettings{}.TransactionIndexMemory};
    int reads[2] = {0, 0};
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE("memory " + std::to_string(memories[m]));
        GetEngineManager().Settings().TransactionIndexMemory = memories[m];
        const std::string table = "Y" + std::to_string(m);
        ExecuteSql(*db_, "CREATE TABLE " + table + " (N INTEGER, S VARCHAR(100), PRIMARY KEY (N))");
        ExecuteSql(*db_, "CREATE INDEX ixS ON " + table + " (S)");
        std::map<int, std::string> model;
        ExecuteSql(*db_, "START TRANSACTION");
        for (int n = 1; n <= 4000; ++n) {
            model[n] = "v" + std::to_string((n * 7919) % 100003);
            ExecuteSql(*db_, "INSERT INTO " + table + " VALUES (" + std::to_string(n) + ", '" + model[n] + "')");
        }
        ExecuteSql(*db_, "COMMIT");
        struct TChange {
            std::string sql;
            int from, to;       // the rows N in (from, to]
            const char* value;  // their new S; nullptr: deleted
        };
        const std::vector<TChange> changes{
            {"UPDATE # SET S = 'w' WHERE N > 3000 AND N <= 3600", 3000, 3600, "w"},
            {"DELETE FROM # WHERE N > 3600", 3600, 4000, nullptr},
            {"START TRANSACTION", 0, 0, nullptr},
            {"UPDATE # SET S = 'x' WHERE N <= 2500", 0, 2500, "x"},
            {"DELETE FROM # WHERE N > 1000 AND N <= 3000", 1000, 3000, nullptr},
            {"ROLLBACK", 0, 0, nullptr},
            {"START TRANSACTION", 0, 0, nullptr},
            {"DELETE FROM # WHERE N <= 1500", 0, 1500, nullptr},
            {"UPDATE # SET S = 'u' WHERE N > 1500 AND N <= 3000", 1500, 3000, "u"},
            {"COMMIT", 0, 0, nullptr},
        };
        std::map<int, std::string> saved;
        FaultInjectingFileSystem fs(DefaultFileSystem());
        for (const TChange& change : changes) {
            std::string sql = change.sql;
            if (const auto at = sql.find('#'); at != std::string::npos)
                sql.replace(at, 1, table);
            SCOPED_TRACE(sql);
            if (sql == "START TRANSACTION")
                saved = model;
            {
                ScopedFileSystem scope(fs);
                ASSERT_EQ(ExecuteSqlError(*db_, sql).Code, 0);
            }
            if (sql == "ROLLBACK")
                model = saved;
            for (int n = change.from + 1; n <= change.to; ++n)
                if (model.count(n) > 0) {
                    if (change.value == nullptr)
                        model.erase(n);
                    else
                        model[n] = change.value;
                }
            std::vector<std::string> rows;
            std::vector<std::string> ordered;
            for (const auto& [n, value] : model) {
                rows.push_back(std::to_string(n) + "|" + value);
                ordered.push_back(value);
            }
            std::sort(ordered.begin(), ordered.end());
            EXPECT_EQ(StoredRows(*db_, table), rows);
            EXPECT_EQ(RunSql(*db_, "SELECT S FROM " + table + " ORDER BY S").Rows, ordered);
        }
        reads[m] = fs.Calls(FaultInjectingFileSystem::Operation::Read);
    }
    EXPECT_LT(reads[1], reads[0]) << "the index pages read stay cached in the transaction";
}

// The W table filled once in a folder of its own (with the small cache),
// copied for every round of the tests below; no database of it stays open.
class ChangedTwice : public ::testing::Test {
protected:
    ChangedTwice()
    {
        if (!GetEngineManager().Initialized())
            GetEngineManager().Initialize("quelda.lck");
        small_ = std::make_unique<CoveredRecordLocks>();
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        CoveredRecordLocks::Fill(open(session, base.path()));
        before = StoredRows(open(session, base.path()), "W");
    }
    static TQUELDADatabaseManager& open(TQUELDASessionManager& session, const std::string& folder)
    {
        return static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("K", folder, false, false, false));
    }

    std::unique_ptr<CoveredRecordLocks> small_;
    TempDir base;
    std::vector<std::string> before;
};

// The same changes killed at one write after another: a later opener finds
// the table's files byte for byte as before the transaction that was cut
// short (its journal held the bytes the file had, also of blocks the cache
// kept from the first commit's writes and of blocks dropped from the cache
// and read again between their changes), or everything committed.
TEST_F(ChangedTwice, AKilledTransactionLeavesTheFilesAsBeforeOrTheChangeWhole)
{
    int writes = 0;
    int firstCommitWrites = 0;
    const std::string beforeBytes = TableFileBytes(base, "W");
    {
        // A copy counts the writes of the changes.
        TempDir counted;
        std::filesystem::copy(base.path(), counted.path(), CopyAll);
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        TQUELDADatabaseManager& database = open(session, counted.path());
        KeepWOpen w(database);
        WriteKillPoint fs(DefaultFileSystem(), 0, {});
        ScopedFileSystem scope(fs);
        for (const char* sql : ChangedTwiceSql) {
            ExecuteSql(database, sql);
            if (firstCommitWrites == 0 && std::string(sql) == "COMMIT")
                firstCommitWrites = fs.Writes();
        }
        writes = fs.Writes();
        ASSERT_TRUE(ChangedTwiceRows(StoredRows(database, "W")));
    }
    // The spills and the commits write runs of blocks: a few dozen writes,
    // each of them a kill point.
    ASSERT_GT(writes - firstCommitWrites, 10);
    for (int nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("killed before write " + std::to_string(nth) + " of " + std::to_string(writes));
        TempDir dir;
        std::filesystem::copy(base.path(), dir.path(), CopyAll);
        const std::string folder = dir.path();
        // The child leaves the files' bytes of its first commit beside them.
        const std::string firstCommitFile = dir.file("first-commit.bytes");
        const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
            auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
            TQUELDADatabaseManager& database = open(*session, folder);
            KeepWOpen w(database);
            WriteKillPoint fs(DefaultFileSystem(), nth, reached);
            ScopedFileSystem scope(fs);
            bool first = true;
            for (const char* sql : ChangedTwiceSql) {
                ExecuteSql(database, sql);
                if (first && std::string(sql) == "COMMIT")
                    writeFile(firstCommitFile, TableFileBytes(dir, "W"));
                first = first && std::string(sql) != "COMMIT";
            }
        });
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        TQUELDADatabaseManager& database = open(session, folder);
        const std::vector<std::string> rows = StoredRows(database, "W");
        if (!killed)
            EXPECT_TRUE(ChangedTwiceRows(rows)) << "the child ended first: " << rows.size() << " rows";
        else if (rows == before)
            EXPECT_EQ(TableFileBytes(dir, "W"), beforeBytes) << "rolled back to the bytes from before";
        else if (FirstCommitRows(rows))
            EXPECT_EQ(TableFileBytes(dir, "W"), readFile(firstCommitFile)) << "rolled back to the first commit's bytes";
        else
            EXPECT_TRUE(ChangedTwiceRows(rows)) << rows.size() << " rows";
        // The table takes further changes.
        EXPECT_EQ(ExecuteSql(database, "UPDATE W SET S = 'neu' WHERE N = 1"), 1);
    }
}

// A failed write or read anywhere in the same changes: the error is
// raised, and the table holds its rows from before a transaction or after
// it, never a part of one (a rollback that failed too leaves its
// journal for the next opener).
TEST_F(ChangedTwice, AFailedFileCallLeavesTheTableBeforeOrAfterTheTransaction)
{
    using Op = FaultInjectingFileSystem::Operation;
    for (const Op op : {Op::Write, Op::Read}) {
        int calls = 0;
        // Round 0 counts the calls; the others fail one of them, spread
        // over the whole run.
        for (int round = 0; round <= 10; ++round) {
            const int nth = round == 0 ? 0 : std::max(1, calls * round / 10);
            SCOPED_TRACE(std::string(op == Op::Write ? "write " : "read ") + std::to_string(nth) + " of " +
                         std::to_string(calls));
            TempDir dir;
            std::filesystem::copy(base.path(), dir.path(), CopyAll);
            RaisedError error;
            {
                TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
                TQUELDADatabaseManager& database = open(session, dir.path());
                KeepWOpen w(database);
                FaultInjectingFileSystem fs(DefaultFileSystem());
                ScopedFileSystem scope(fs);
                if (nth > 0)
                    fs.FailCall(op, nth, EIO);
                for (const char* sql : ChangedTwiceSql) {
                    error = ExecuteSqlError(database, sql);
                    if (error.Code != 0)
                        break;
                }
                if (error.Code != 0 && database.InTransaction())
                    (void)Raised([&] { database.RollbackTransaction(false); });
                if (nth == 0) {
                    calls = fs.Calls(op);
                    ASSERT_EQ(error.Code, 0) << error.Text;
                    ASSERT_GT(calls, 10);
                }
            }
            TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
            const std::vector<std::string> rows = StoredRows(open(session, dir.path()), "W");
            if (error.Code == 0)
                EXPECT_TRUE(ChangedTwiceRows(rows));
            else
                EXPECT_TRUE(rows == before || FirstCommitRows(rows) || ChangedTwiceRows(rows))
                    << error.Text << ", " << rows.size() << " rows";
        }
    }
}

// A failed cover leaves the record locks one by one (the same result, the
// same exclusion); a failed release after the commit is logged, the commit
// stands, and the cover goes with the table's close that ends the
// transaction.
TEST_F(ModifyTransaction, FailedCoverCallsKeepOthersOutAndLoseNoCommit)
{
    CoveredRecordLocks small;
    CoveredRecordLocks::Fill(*db_);
    const std::string data = dir_.file("W.dat");
    // Fails the cover's lock call, or its unlock call, through the fault
    // injection (the other lock calls run).
    class CoverFaults : public FaultInjectingFileSystem {
    public:
        using FaultInjectingFileSystem::FaultInjectingFileSystem;
        bool FailCover = false, FailUncover = false;
        bool CoverLocks(OSFileHandle h, std::int64_t offset, std::int64_t length) override
        {
            if (FailCover)
                FailCall(Operation::Lock, 1);
            return FaultInjectingFileSystem::CoverLocks(h, offset, length);
        }
        bool UncoverLocks(OSFileHandle h) override
        {
            if (FailUncover)
                FailCall(Operation::Unlock, 1);
            FailUncover = false;
            return FaultInjectingFileSystem::UncoverLocks(h);
        }
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CoverFaults fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        fs.FailCover = round == 1;
        fs.FailUncover = round == 2;
        ExecuteSql(*db_, "START TRANSACTION");
        EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET S = 'neu' WHERE N <= 1200"), 1200);
        TQUELDATableManager* table = db_->FindTableManager("W");
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->RecordLocksCovered(), round != 1);
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, CoveredProbes), round == 1 ? "00011" : "00000");
        ExecuteSql(*db_, "COMMIT");
        EXPECT_EQ(CoveredRecordLocks::Count(StoredRows(*db_, "W"), "|neu"), 1200) << "committed";
        // In round 2 the release after the commit failed; the table's close
        // at the transaction's end gave the cover back.
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, CoveredProbes), "11111");
        ExecuteSql(*db_, "UPDATE W SET S = 'alt'");
    }
}

// A caller's transaction without the table's write lock keeps one lock of
// the system for each row it changed: another process finds every changed
// row locked from the statement that changed it to the transaction's end (a
// row changed again stays held), the rows between them free, and all of
// them free after a commit and after a rollback. The table stays open, so
// that no close gives the locks back in place of the transaction's end.
TEST_F(ModifyTransaction, ACallersTransactionHoldsEachChangedRowForOtherProcessesUntilItEnds)
{
    CoveredRecordLocks::Fill(*db_);
    const std::string data = dir_.file("W.dat");
    TQUELDATableManager& open = *db_->OpenTable("W", "W", false, false, false, false, false, true);
    // Changed first: runs of three rows (N 10 .. 12, 20 .. 22, ...) with
    // gaps; then every row up to 20.
    const std::vector<std::int32_t> probes{1, 2, 3, 10, 11, 13, 300, 301};
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "COMMIT" : "ROLLBACK");
        ExecuteSql(*db_, "START TRANSACTION");
        EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET S = 'neu' WHERE N <= 300 AND MOD(N, 10) < 3"), 90);
        EXPECT_FALSE(open.RecordLocksCovered());
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, probes), "00100101");
        EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET S = 'neu' WHERE N <= 20"), 20);
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, probes), "00000001");
        ExecuteSql(*db_, commit ? "COMMIT" : "ROLLBACK");
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, probes), "11111111");
        EXPECT_FALSE(open.RecordIsLocked(10));
        EXPECT_EQ(CoveredRecordLocks::Count(StoredRows(*db_, "W"), "|neu"), commit ? 104 : 0);
        ExecuteSql(*db_, "UPDATE W SET S = 'alt'");
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, probes), "11111111");
    }
    db_->CloseTable(&open, false, false, false, false);
}

// A record unlock the system refuses at a transaction's end: the commit
// stands (the failure is logged after its commit point) and a rollback
// reports it; every other record is free for another process at once, and
// the refused one stays the session's own, given back at the end of its
// next transaction.
TEST_F(ModifyTransaction, ARefusedRecordUnlockAtATransactionsEndFreesTheOthersAndLosesNoCommit)
{
    CoveredRecordLocks::Fill(*db_);
    const std::string data = dir_.file("W.dat");
    class RecordUnlockFaults : public FaultInjectingFileSystem {
    public:
        using FaultInjectingFileSystem::FaultInjectingFileSystem;
        bool FailFirst = false;
        bool UnlockBytes(OSFileHandle h, std::span<const std::int64_t> bytes,
                         std::vector<std::int64_t>& refused) override
        {
            if (FailFirst)
                FailCall(Operation::Unlock, 1);
            FailFirst = false;
            return FaultInjectingFileSystem::UnlockBytes(h, bytes, refused);
        }
    };
    const std::vector<std::int32_t> probes{1, 3, 5, 6};
    // Held open, so that no close of the table gives its descriptor's
    // locks back meanwhile.
    TQUELDATableManager& open = *db_->OpenTable("W", "W", false, false, false, false, false, true);
    struct TCase {
        const char* End;
        int Error;
        const char* Suffix;
        std::int64_t Rows;
    };
    for (const TCase& c : {TCase{"COMMIT", 0, "|neu", 5}, TCase{"ROLLBACK", QUELDA_UNLOCKFAILED, "|alt", 1500}}) {
        SCOPED_TRACE(c.End);
        RecordUnlockFaults fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        ExecuteSql(*db_, "START TRANSACTION");
        EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET S = 'neu' WHERE N <= 5"), 5);
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, probes), "0001");
        fs.FailFirst = true;
        EXPECT_EQ(ExecuteSqlError(*db_, c.End).Code, c.Error);
        if (c.Error != 0)
            ExecuteSql(*db_, "ROLLBACK"); // the transaction's own end, its locks given back
        EXPECT_EQ(CoveredRecordLocks::Count(StoredRows(*db_, "W"), c.Suffix), c.Rows);
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, probes), "0111") << "record 1 was refused";
        ExecuteSql(*db_, "START TRANSACTION");
        EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET S = 'alt' WHERE N <= 5"), 5);
        ExecuteSql(*db_, "COMMIT");
        EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, probes), "1111");
    }
    db_->CloseTable(&open, false, false, false, false);
}

// A process killed inside a covered transaction that had spilled: its
// locks go with it and the table reads as before the transaction.
TEST(CoveredRecordLocksProcess, AKilledHolderLeavesNoLockAndTheTableAsBefore)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    CoveredRecordLocks small;
    TempDir dir;
    const auto open = [&](TQUELDASessionManager& session) -> TQUELDADatabaseManager& {
        return static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("K", dir.path(), false, false, false));
    };
    std::vector<std::string> before;
    {
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        CoveredRecordLocks::Fill(open(session));
        before = StoredRows(open(session), "W");
    }
    // Nothing of the database is open here when the child starts.
    ChildProcess child([&] {
        auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
        TQUELDADatabaseManager& database = open(*session);
        ExecuteSql(database, "START TRANSACTION");
        ExecuteSql(database, "UPDATE W SET S = 'neu' WHERE N <= 1200");
        return database.FindTableManager("W")->RecordLocksCovered() ? 'C' : 'R';
    });
    EXPECT_EQ(child.Report(), 'C');
    const std::string data = dir.file("W.dat");
    EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, CoveredProbes), "00000");
    ASSERT_TRUE(child.Kill());
    EXPECT_EQ(CoveredRecordLocks::OthersMayLockRecords(data, CoveredProbes), "11111");

    TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
    TQUELDADatabaseManager& database = open(session);
    EXPECT_EQ(StoredRows(database, "W"), before) << "the spilled changes were rolled back";
    EXPECT_EQ(ExecuteSql(database, "UPDATE W SET S = 'neu' WHERE N > 1400"), 100);
}

} // namespace
} // namespace kvx::test
