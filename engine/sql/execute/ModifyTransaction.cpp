// The own transaction and the intermediate commits of a data change.
#include "engine/sql/execute/ModifyTransaction.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <algorithm>

std::int32_t TQUELDAModifyTransaction::CommitInterval(bool IntervalSet, std::int32_t Interval,
                                                      std::uint16_t RecordSize, std::int32_t MaxDataBufferSize,
                                                      std::int32_t MaxDataBufferCount)
{
    std::int64_t interval = Interval;
    if (!IntervalSet) {
        const std::int64_t perBuffers = RecordSize == 0 ? MaxDataBufferCount
                                                        : (2 * static_cast<std::int64_t>(MaxDataBufferSize)) / RecordSize;
        interval = std::min<std::int64_t>(perBuffers, MaxDataBufferCount);
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(interval, 1));
}

TQUELDAModifyTransaction::TQUELDAModifyTransaction(TQUELDADatabaseManager& Database, TQUELDACursor& Target,
                                                   bool IntervalSet, std::int32_t Interval, bool Flush)
    : FDatabase(Database), FTarget(Target), FIntervalSet(IntervalSet), FFlush(Flush)
{
    const TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    FInterval = CommitInterval(IntervalSet, Interval, Target.PhysicalRecordSize(), settings.MaxDataBufferSize,
                               settings.MaxDataBufferCount);
}

TQUELDAModifyTransaction::~TQUELDAModifyTransaction()
{
    if (!FOpen)
        return;
    UnlockTargetTable();
    try {
        FDatabase.RollbackTransaction(false);
    } catch (...) {
        // The error that ends the statement is the one the caller sees.
    }
}

void TQUELDAModifyTransaction::Start()
{
    FCount = 0;
    FRowsAffected = 0;
    if (FDatabase.InTransaction())
        return;
    FDatabase.StartTransaction(false, {FTarget.TableName()});
    FOwn = true;
    FOpen = true;
    LockTargetTable();
}

// Every row the statement changes is locked until its transaction ends, and
// each lock of a record is one lock of the operating system, which searches
// the file's growing list of them for every new one: a statement that
// changes many rows grew with their square. The own transaction takes the
// table lock instead, once, when no one holds a record of the table (one
// attempt, no waiting); under it the record locks take no system lock of
// their own. Other processes are kept from every record the statement
// touches until the commit, as before, and from the others too, which
// costs them no write they could have made: under the transaction lock no
// other process writes the table. When the attempt fails the statement
// locks record by record as before.
void TQUELDAModifyTransaction::LockTargetTable()
{
    TQUELDACursorTable* table = FTarget.TableManager();
    if (table == nullptr || table->TableIsLocked())
        return;
    TQUELDASessionManager& session = FDatabase.SessionManager();
    const std::uint8_t retries = session.LockRetryCount();
    session.SetLockRetryCount(0);
    try {
        table->LockTable();
        FTableLocked = true;
    } catch (...) {
        // A record or the table is held elsewhere: record locks as before.
    }
    session.SetLockRetryCount(retries);
}

void TQUELDAModifyTransaction::UnlockTargetTable() noexcept
{
    if (!FTableLocked)
        return;
    FTableLocked = false;
    try {
        // Inside the transaction the lock stays until it ends.
        if (TQUELDACursorTable* table = FTarget.TableManager())
            table->UnlockTable();
    } catch (...) {
        // The transaction's end gives the lock back with its own locks.
    }
}

void TQUELDAModifyTransaction::RowChanged()
{
    ++FCount;
    if (!FOwn && !FIntervalSet) {
        FRowsAffected = FCount;
        return;
    }
    if (FCount % FInterval == 0) {
        if (BeforeCommit)
            BeforeCommit();
        FDatabase.CommitTransaction(FFlush, false, false);
        FTarget.SynchLastUpdateStamps();
        FRowsAffected = FCount;
    } else if (!FOwn) {
        FRowsAffected = FCount;
    }
}

void TQUELDAModifyTransaction::Finish()
{
    if (FOpen) {
        UnlockTargetTable();
        FOpen = false;
        FDatabase.CommitTransaction(FFlush, true, false);
    }
    FRowsAffected = FCount;
}

void TQUELDAModifyTransaction::Abort()
{
    if (!FOpen) {
        FRowsAffected = FCount;
        return;
    }
    UnlockTargetTable();
    FOpen = false;
    FDatabase.RollbackTransaction(false);
}
