// Table manager: record, table and semaphore locks on the data file with the
// session's retries, and the table's read and write locks in the lock file.
#include "engine/storage/managers/TableManager.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <functional>

namespace {

bool BitSetInRange(const TQUELDASparseBitmap& bits, std::int32_t n)
{
    return n >= 1 && n <= bits.BitCount() && bits.BitSet(n);
}

// The set positions, lowest first.
std::vector<std::int32_t> SetBits(const TQUELDASparseBitmap& bits)
{
    std::vector<std::int32_t> result;
    std::int32_t n = 0;
    while (bits.NextBitSet(n))
        result.push_back(n);
    return result;
}

} // namespace

bool TQUELDATableManager::RetryLock(const std::function<bool()>& Attempt, const std::function<void()>& BetweenTries)
{
    const TQUELDASessionManager& session = SessionManager();
    for (int failures = 0;;) {
        if (Attempt())
            return true;
        if (BetweenTries)
            BetweenTries();
        // The pause ends early, as a failed lock, when the thread's lock
        // waits are ended (the server's stop).
        if (++failures > session.LockRetryCount() || !QUELDAPauseBeforeLockRetry(session.LockWaitTime()))
            return false;
    }
}

bool TQUELDATableManager::CheckForRecordLock(std::int32_t RecordNum) const
{
    return FRecordLocks.Contains(RecordNum);
}

bool TQUELDATableManager::CheckForTransactionRecordLock(std::int32_t RecordNum) const
{
    return FTransactionRecordLocks.Contains(RecordNum);
}

bool TQUELDATableManager::RecordIsLocked(std::int32_t RecordNum) const
{
    return RecordNum != 0 && (CheckForRecordLock(RecordNum) || CheckForTransactionRecordLock(RecordNum));
}

bool TQUELDATableManager::SemaphoreIsLocked(std::int32_t Semaphore) const
{
    return BitSetInRange(FSemaphoreLocks, Semaphore);
}

bool TQUELDATableManager::LockRecord(std::int32_t RecordToLock, bool NewSlot)
{
    if (TableIsLocked())
        return false;
    if (RecordToLock <= 0 || CheckForRecordLock(RecordToLock))
        FDatabaseManager.EngineManager().RaiseError(QUELDA_RECLOCKFAILED, ErrorContext());
    bool result = false;
    const bool transactionLock = CheckForTransactionRecordLock(RecordToLock);
    const bool newSlot = NewSlot && !IsRemote() && !transactionLock &&
                         RecordToLock >= FDataFile.GetHeader().NextEndingRecord && FTableManagerLocks != nullptr &&
                         (FTableManagerLocks->HasState(TQUELDALockState::lsWriteLocked) ||
                          (FInTransaction && FTableManagerLocks->HasState(TQUELDALockState::lsTransLocked)));
    if (newSlot) {
        FNewSlotLocks.Insert(RecordToLock);
    } else if (!transactionLock && !IsRemote()) {
        CoverRecordLocks();
        // Without strict change detection the record lock comes with a look
        // at the headers under the table's read lock, given back at once
        // (a lock held already by the caller stays as it is).
        const bool strict = StrictChangeDetection();
        const bool held = HoldsTableLock();
        const auto attempt = [&] {
            if (!strict && !held) {
                const bool changed = ReadLockTable();
                result = result || changed;
            }
            const bool locked = FDataFile.LockRecord(RecordToLock);
            if (!strict && !held)
                ReadUnlockTable();
            return locked;
        };
        // Passed by reference: the attempt's captures would not fit into the
        // function object, which then took memory for every record lock.
        if (!RetryLock(std::cref(attempt), {}))
            FDatabaseManager.EngineManager().RaiseError(QUELDA_RECLOCKFAILED, ErrorContext());
    }
    FRecordLocks.Insert(RecordToLock);
    if (transactionLock)
        FTransactionRecordLocks.Erase(RecordToLock);
    return result;
}

// A transaction keeps every record it locked until it ends, and each
// record lock was one lock of the operating system, which walks the file's
// whole lock list for every new one: a transaction that changed many rows
// grew with their square. Once the transaction holds the table's write lock
// (a spill took it, or an unrestricted transaction's database write lock),
// the data file's whole record range is locked for other processes as one
// lock, and the record locks of this process go into its own lock list only
// (TQUELDAFile::CoverLocks), where sessions of this process still conflict
// record by record. Other processes are kept from every record the
// transaction touched until it ends, as before, and from the others too,
// which takes nothing from them: under the write lock they can neither read
// the table nor, without strict change detection, lock a record (that needs
// the read lock), and with it they could lock one but not write it before
// the transaction ends. The cover is taken in one attempt; when another
// process holds a record lock, the records are locked one by one as before.
// It stays until the transaction ends (also past intermediate commits that
// give the write lock back), because the records locked under it have no
// lock of their own.
void TQUELDATableManager::CoverRecordLocks()
{
    if (FRecordLocksCovered || FRecordCoverTried || !FInTransaction || IsRemote() || FTableManagerLocks == nullptr ||
        FExclusive || FMarkedReadOnly || !FTableManagerLocks->HasState(TQUELDALockState::lsWriteLocked))
        return;
    FRecordCoverTried = true;
    FRecordLocksCovered = FDataFile.CoverRecordLocks();
}

void TQUELDATableManager::UncoverRecordLocks()
{
    FRecordCoverTried = false;
    if (!FRecordLocksCovered)
        return;
    // The records still locked (by other sessions of this process, or
    // outside the transaction) keep their bytes.
    if (!FDataFile.UncoverRecordLocks())
        FDatabaseManager.EngineManager().RaiseError(QUELDA_UNLOCKFAILED, ErrorContext());
    FRecordLocksCovered = false;
}

void TQUELDATableManager::UnlockRecord(std::int32_t RecordToUnlock)
{
    if (TableIsLocked())
        return;
    if (!RecordIsLocked(RecordToUnlock))
        FDatabaseManager.EngineManager().RaiseError(QUELDA_UNLOCKFAILED, ErrorContext());
    if (FInTransaction) {
        FTransactionRecordLocks.Insert(RecordToUnlock);
    } else {
        const bool newSlot = FNewSlotLocks.Erase(RecordToUnlock);
        if (!IsRemote() && !newSlot && !FDataFile.UnlockRecord(RecordToUnlock))
            FDatabaseManager.EngineManager().RaiseError(QUELDA_UNLOCKFAILED, ErrorContext());
        FTransactionRecordLocks.Erase(RecordToUnlock);
    }
    FRecordLocks.Erase(RecordToUnlock);
}

void TQUELDATableManager::UnlockTransactionRecords()
{
    if (TableIsLocked() || FTransactionRecordLocks.Count() == 0)
        return;
    // Unlocked one by one, each record's unlock walked the system's lock
    // list of the file, which held every other record of the transaction:
    // a transaction of thousands of rows spent longer giving its locks back
    // than changing the rows.
    // The set is emptied at once rather than number by number, and the
    // other sets are probed only where they hold anything. Lowest first, so
    // that the records are given back in the order a one-by-one unlock took.
    std::vector<std::int32_t> held = FTransactionRecordLocks.Sorted();
    FTransactionRecordLocks.Clear();
    if (FNewSlotLocks.Count() > 0 || FRecordLocks.Count() > 0) {
        std::erase_if(held, [&](std::int32_t n) {
            FRecordLocks.Erase(n);
            return FNewSlotLocks.Erase(n);
        });
    }
    if (IsRemote() || held.empty())
        return;
    std::vector<std::int32_t> refused;
    if (!FDataFile.UnlockRecords(held, refused)) {
        for (const std::int32_t n : refused)
            FTransactionRecordLocks.Insert(n);
        FDatabaseManager.EngineManager().RaiseError(QUELDA_UNLOCKFAILED, ErrorContext());
    }
}

void TQUELDATableManager::UnlockAll(bool TransactionLocks)
{
    if (TransactionLocks) {
        UnlockTransactionRecords();
        if (FTransactionTableLock)
            UnlockTable();
        UncoverRecordLocks();
    } else {
        for (std::int32_t n : FRecordLocks.Sorted())
            UnlockRecord(n);
        if (FTableLock)
            UnlockTable();
    }
}

void TQUELDATableManager::UnlockAllAfterCommit()
{
    AfterCommitStep([&] { UnlockTransactionRecords(); });
    if (FTransactionTableLock)
        AfterCommitStep([&] { UnlockTable(); });
    AfterCommitStep([&] { UncoverRecordLocks(); });
}

bool TQUELDATableManager::LockTable()
{
    if (FTableLock || FRecordLocks.Count() > 0 || FTransactionRecordLocks.Count() > 0)
        FDatabaseManager.EngineManager().RaiseError(QUELDA_LOCKED, ErrorContext());
    bool result = false;
    if (!FTransactionTableLock && !IsRemote()) {
        if (!RetryLock([&] { return FDataFile.LockTable(); }, {}))
            FDatabaseManager.EngineManager().RaiseError(QUELDA_LOCKED, ErrorContext());
        const bool entryLocked = FTableManagerLocks == nullptr ||
                                 FTableManagerLocks->HasState(TQUELDALockState::lsReadLocked) ||
                                 FTableManagerLocks->HasState(TQUELDALockState::lsWriteLocked) ||
                                 FTableManagerLocks->HasState(TQUELDALockState::lsTransLocked);
        if (!entryLocked)
            result = PerformChangeDetection();
    }
    FTableLock = true;
    return result;
}

void TQUELDATableManager::UnlockTable()
{
    if (!FTableLock && !FTransactionTableLock)
        FDatabaseManager.EngineManager().RaiseError(QUELDA_UNLOCKFAILED, ErrorContext());
    if (FInTransaction) {
        FTransactionTableLock = true;
    } else {
        if (!IsRemote() && !FDataFile.UnlockTable())
            FDatabaseManager.EngineManager().RaiseError(QUELDA_UNLOCKFAILED, ErrorContext());
        FTransactionTableLock = false;
    }
    FTableLock = false;
}

bool TQUELDATableManager::LockSemaphore(std::int32_t SemaphoreToLock)
{
    if (SemaphoreToLock < 1 || SemaphoreToLock > FSemaphoreLocks.BitCount())
        return false;
    if (!IsRemote() && !RetryLock([&] { return FDataFile.LockSemaphore(SemaphoreToLock); }, {}))
        return false;
    FSemaphoreLocks.SetBit(SemaphoreToLock);
    return true;
}

bool TQUELDATableManager::UnlockSemaphore(std::int32_t SemaphoreToUnlock)
{
    if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > FSemaphoreLocks.BitCount())
        return false;
    if (!IsRemote() && !FDataFile.UnlockSemaphore(SemaphoreToUnlock))
        return false;
    FSemaphoreLocks.ClearBit(SemaphoreToUnlock);
    return true;
}

void TQUELDATableManager::UnlockAllSemaphores()
{
    for (std::int32_t n : SetBits(FSemaphoreLocks))
        UnlockSemaphore(n);
}

bool TQUELDATableManager::ReadLockTable()
{
    if (FTableManagerLocks == nullptr || FExclusive || FMarkedReadOnly || TableIsLocked())
        return false;
    if (!FTableManagerLocks->ReadLock())
        return false;
    // A writer that died in a write group left its journal: the table is
    // rolled back (under the write lock) before this reader reads it.
    if (JournalEligible() && !FInTransaction && FJournal.MayBeHot()) {
        FQuiet = false;
        FTableManagerLocks->ReadUnlock();
        RecoverUnderWriteLock();
        FTableManagerLocks->ReadLock();
        PerformChangeDetection();
        return true;
    }
    const bool changed = PerformChangeDetection();
    NoteQuietCounter();
    return changed;
}

void TQUELDATableManager::NoteQuietCounter()
{
    // Under the read lock, with no hot journal: no write group is in flight,
    // and the cached headers agree with the files as of the counter's value.
    FQuiet = !FInTransaction && FChangeCounterSynced && FChangeCounter.Valid() &&
             EngineSettings().SharedChangeCounter;
    FQuietCounter = FChangeCounterSeen;
}

bool TQUELDATableManager::MissNeedsNoLock(std::uint64_t& Token) const
{
    if (!FQuiet || FTableManagerLocks == nullptr || FExclusive || FMarkedReadOnly || FInTransaction ||
        TableIsLocked() || !EngineSettings().SharedChangeCounter)
        return false;
    Token = FChangeCounter.Load();
    return Token == FQuietCounter;
}

bool TQUELDATableManager::MissReadUndisturbed(std::uint64_t Token) const
{
    return FChangeCounter.LoadAfterRead() == Token;
}

void TQUELDATableManager::RecoverUnderWriteLock()
{
    const bool writeLocked =
        FTableManagerLocks != nullptr && !FTableManagerLocks->HasState(TQUELDALockState::lsWriteLocked);
    if (writeLocked)
        FTableManagerLocks->WriteLock(false);
    bool recovered = false;
    try {
        recovered = RecoverHotJournal();
    } catch (...) {
        if (writeLocked)
            FTableManagerLocks->WriteUnlock(false);
        throw;
    }
    if (writeLocked)
        FTableManagerLocks->WriteUnlock(false);
    if (recovered && FIsOpen && FDataFile.IsOpen())
        FreeBuffers(false, true, true);
}

bool TQUELDATableManager::HoldsTableLock() const
{
    return FTableManagerLocks != nullptr && (FTableManagerLocks->HasState(TQUELDALockState::lsReadLocked) ||
                                             FTableManagerLocks->HasState(TQUELDALockState::lsWriteLocked) ||
                                             FTableManagerLocks->HasState(TQUELDALockState::lsTransLocked));
}

void TQUELDATableManager::ReadUnlockTable()
{
    if (FTableManagerLocks == nullptr || FExclusive || FMarkedReadOnly || TableIsLocked())
        return;
    FTableManagerLocks->ReadUnlock();
}

bool TQUELDATableManager::WriteLockTable()
{
    if (FTableManagerLocks == nullptr || FExclusive || FMarkedReadOnly)
        return false;
    // Under the transaction lock no other process writes the table, and the
    // transaction's changes stay in its cache until its commit (which
    // write-locks for itself) or a spill (which keeps the write lock to the
    // end): a write lock per record would guard nothing on the disk.
    if (TransactionLockCoversWrites())
        return false;
    const bool newlyLocked = !FTableManagerLocks->HasState(TQUELDALockState::lsWriteLocked);
    const bool changed = FTableManagerLocks->WriteLock(!FInTransaction) && PerformChangeDetection();
    if (!newlyLocked || FInTransaction)
        return changed;
    // A writer that died (or failed to roll back) in a write group left its
    // journal: it is rolled back before this writer reads anything.
    bool recovered = false;
    try {
        recovered = RecoverHotJournal();
    } catch (...) {
        FTableManagerLocks->WriteUnlock(!FInTransaction);
        throw;
    }
    if (recovered) {
        FreeBuffers(false, true, true);
        return true;
    }
    return changed;
}

bool TQUELDATableManager::TransactionLockCoversWrites() const
{
    return FInTransaction && FTableManagerLocks != nullptr &&
           FTableManagerLocks->HasState(TQUELDALockState::lsTransLocked) &&
           !FTableManagerLocks->HasState(TQUELDALockState::lsWriteLocked);
}

void TQUELDATableManager::WriteUnlockTable()
{
    if (FTableManagerLocks == nullptr || FExclusive || FMarkedReadOnly)
        return;
    if (TransactionLockCoversWrites())
        return;
    // A transaction that spilled keeps the write lock until it ends.
    if (FInTransaction && (FSpillLocked || FDatabaseManager.SpillWriteLocked()))
        return;
    FTableManagerLocks->WriteUnlock(!FInTransaction);
}
