// The transaction of a data change that walks many rows (INSERT ... SELECT,
// UPDATE, DELETE). Without a transaction of the caller the statement runs
// in its own, restricted to the target table, and commits every Interval
// changed rows on the way; inside the caller's transaction it commits on
// the way only when COMMIT INTERVAL was written. RowsAffected reports the
// rows that are safely written: in an own transaction those of the last
// commit, else every changed row.
//
// Used by the statement's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TQUELDADatabaseManager;
class TQUELDACursor;

class TQUELDAModifyTransaction {
public:
    // The interval of intermediate commits: COMMIT INTERVAL when written,
    // else as many records as twice the data buffer size holds, at most the
    // data buffer count. Never below 1 (COMMIT INTERVAL 0 and records
    // larger than the buffers count as 1).
    static std::int32_t CommitInterval(bool IntervalSet, std::int32_t Interval, std::uint16_t RecordSize,
                                       std::int32_t MaxDataBufferSize, std::int32_t MaxDataBufferCount);

    TQUELDAModifyTransaction(TQUELDADatabaseManager& Database, TQUELDACursor& Target, bool IntervalSet,
                             std::int32_t Interval, bool Flush);
    // Rolls an own transaction still open back (an error is on its way);
    // never raises.
    ~TQUELDAModifyTransaction();
    TQUELDAModifyTransaction(const TQUELDAModifyTransaction&) = delete;
    TQUELDAModifyTransaction& operator=(const TQUELDAModifyTransaction&) = delete;

    // Starts the own transaction when the database has none.
    void Start();
    // One more row changed; commits on the way when the interval is reached.
    void RowChanged();
    // The normal end: an own transaction is committed and ended.
    void Finish();
    // Stopped through the progress event: an own transaction is rolled back
    // to its last intermediate commit.
    void Abort();

    // Called before each intermediate commit (RowChanged), to put in what
    // the statement holds back for the rows since the last one.
    std::function<void()> BeforeCommit;

    bool OwnTransaction() const { return FOwn; }
    // The own transaction is open (to be rolled back if the statement fails).
    bool OwnTransactionOpen() const { return FOpen; }
    std::int32_t Interval() const { return FInterval; }
    std::int32_t Count() const { return FCount; }
    std::int32_t RowsAffected() const { return FRowsAffected; }

private:
    TQUELDADatabaseManager& FDatabase;
    TQUELDACursor& FTarget;
    bool FIntervalSet;
    std::int32_t FInterval;
    bool FFlush;
    bool FOwn = false;
    bool FOpen = false;
    // The own transaction holds the target's table lock (see Start).
    bool FTableLocked = false;
    void LockTargetTable();
    void UnlockTargetTable() noexcept;
    std::int32_t FCount = 0;
    std::int32_t FRowsAffected = 0;
};
