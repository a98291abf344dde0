// The own transaction and the intermediate commits of a data change.
#include "engine/sql/execute/ModifyTransaction.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"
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
}

void TQUELDAModifyTransaction::RowChanged()
{
    ++FCount;
    if (!FOwn && !FIntervalSet) {
        FRowsAffected = FCount;
        return;
    }
    if (FCount % FInterval == 0) {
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
    FOpen = false;
    FDatabase.RollbackTransaction(false);
}
