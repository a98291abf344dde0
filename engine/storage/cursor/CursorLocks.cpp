// Buffers and locks of a table cursor: flushing and discarding the table's
// buffers, file sizes, and the record, table, semaphore and table read and
// write locks with the change detection that follows a lock. An exclusive
// or marked-read-only cursor takes no locks (semaphores excepted).
#include "engine/storage/cursor/Cursor.h"

#include "engine/storage/cursor/CursorRemote.h"
#include "engine/foundation/manager/EngineManager.h"

void TQUELDACursor::FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes)
{
    FTableManager->FreeBuffers(adjustBuffers, readHeaders, readIndexes);
}

void TQUELDACursor::FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                                 bool forceBlobHeader)
{
    if (FRemote) {
        FRemote->FlushBuffers(*this, forceFlush, adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader);
        return;
    }
    if (forceFlush || !FExclusive)
        FTableManager->FlushBuffers(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, false);
    else
        FTableManager->UpdateHeaderStamps(forceDataHeader, forceIndexHeader, forceBlobHeader);
    // The cursor never takes its own writes for another user's.
    SynchLastUpdateStamps();
}

void TQUELDACursor::FlushOSBuffers()
{
    FTableManager->FlushOSBuffers();
}

std::int64_t TQUELDACursor::DataFileSize() const
{
    return FTableManager ? FTableManager->DataFileSize() : 0;
}

std::int64_t TQUELDACursor::IndexFileSize() const
{
    return FTableManager ? FTableManager->IndexFileSize() : 0;
}

std::int64_t TQUELDACursor::BlobFileSize() const
{
    return FTableManager ? FTableManager->BlobFileSize() : 0;
}

std::int64_t TQUELDACursor::TableSize()
{
    if (FRemote)
        return FRemote->TableSize(*this);
    if (!FIsOpen)
        return 0;
    return DataFileSize() + IndexFileSize() + BlobFileSize();
}

bool TQUELDACursor::RecordIsLocked() const
{
    return FTableManager && FTableManager->RecordIsLocked(PhysicalRecordNumber());
}

bool TQUELDACursor::TableIsLocked() const
{
    return FTableManager && FTableManager->TableIsLocked();
}

void TQUELDACursor::ReadLockTable()
{
    if (NoLocking())
        return;
    const bool changed = FTableManager->ReadLockTable();
    ++FReadLockDepth;
    if (changed || PerformChangeDetection())
        RefreshView();
}

void TQUELDACursor::ReadUnlockTable()
{
    if (NoLocking() || FReadLockDepth == 0)
        return;
    --FReadLockDepth;
    FTableManager->ReadUnlockTable();
}

void TQUELDACursor::WriteLockTable()
{
    CompletePendingRows();
    if (NoLocking())
        return;
    if (FTableManager->WriteLockTable() || PerformChangeDetection())
        RefreshView();
}

void TQUELDACursor::WriteUnlockTable()
{
    if (NoLocking())
        return;
    FTableManager->WriteUnlockTable();
}

void TQUELDACursor::LockTable()
{
    CompletePendingRows();
    if (FRemote) {
        FRemote->LockTable(*this);
        // The server took the lock; the client records it as a local
        // session would, so that unlocks, lock queries and the table's part
        // in a transaction see it.
        if (!NoLocking())
            FTableManager->LockTable();
        return;
    }
    if (NoLocking())
        return;
    if (FTableManager->LockTable() || PerformChangeDetection())
        RefreshView();
}

void TQUELDACursor::UnlockTable()
{
    if (FRemote) {
        FRemote->UnlockTable(*this);
        // Inside a transaction the record keeps the lock until its end, as
        // the server's does.
        if (!NoLocking())
            FTableManager->UnlockTable();
        return;
    }
    if (NoLocking())
        return;
    FTableManager->UnlockTable();
}

void TQUELDACursor::LockRecord(std::int32_t recordToLock)
{
    CompletePendingRows();
    if (NoLocking())
        return;
    if (recordToLock == 0)
        recordToLock = PhysicalRecordNumber();
    const bool changed = FTableManager->LockRecord(recordToLock);
    // A remote cursor's lock was taken by the server; it is only recorded.
    if (FRemote)
        return;
    // A trigger that refuses the lock gets it released again.
    try {
        FireRecordLockTrigger(0, recordToLock);
    } catch (...) {
        FTableManager->UnlockRecord(recordToLock);
        throw;
    }
    if (changed || PerformChangeDetection())
        RefreshView();
}

void TQUELDACursor::LockNewSlot(std::int32_t slot)
{
    if (NoLocking())
        return;
    if (FTableManager->LockNewSlot(slot) || PerformChangeDetection())
        RefreshView();
}

void TQUELDACursor::FireRecordLockTrigger(std::uint8_t triggerType, std::int32_t recordNumber)
{
    // No lock hook: nothing to ask for (each record lock and unlock of a
    // statement's rows passes here).
    if (FSuppressTriggers || FRemote || !GetEngineManager().OnRecordLockTrigger)
        return;
    TQUELDASessionManager* session = FDatabaseManager.TriggerSession();
    TQUELDASessionDatabase* database = FDatabaseManager.TriggerDatabase();
    if (session != nullptr && database != nullptr)
        GetEngineManager().RecordLockTrigger(triggerType, *session, *database, *this, recordNumber);
}

void TQUELDACursor::UnlockRecord(std::int32_t recordToUnlock, bool noRemoteCall)
{
    if (FRemote) {
        if (!noRemoteCall)
            FRemote->UnlockRecord(*this, recordToUnlock);
        // The lock the client recorded goes with the server's.
        if (!NoLocking() && FTableManager->RecordIsLocked(recordToUnlock))
            FTableManager->UnlockRecord(recordToUnlock);
        return;
    }
    if (NoLocking())
        return;
    FTableManager->UnlockRecord(recordToUnlock);
    FireRecordLockTrigger(1, recordToUnlock);
}

bool TQUELDACursor::LockSemaphore(std::int32_t semaphore)
{
    if (FRemote)
        return FRemote->LockSemaphore(*this, semaphore);
    return FTableManager->LockSemaphore(semaphore);
}

bool TQUELDACursor::UnlockSemaphore(std::int32_t semaphore)
{
    if (FRemote)
        return FRemote->UnlockSemaphore(*this, semaphore);
    return FTableManager->UnlockSemaphore(semaphore);
}
