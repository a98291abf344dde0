// The own transaction of a data change: the commit interval (never below
// 1), intermediate commits that survive an abort, a caller's transaction
// that the change leaves alone, and the table lock the own transaction
// holds against other processes.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/sql/execute/ModifyTransaction.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "tests/support/ChildProcess.h"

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

} // namespace
} // namespace kvx::test
