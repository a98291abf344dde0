// Table manager: the table's part in a transaction. While it runs, every
// changed record, page and block stays in the cache (the files are never
// written, the cache grows instead); a commit writes them, a rollback drops
// them and re-reads the headers, so the files are as they were before.
#include "engine/storage/managers/TableManager.h"

#include "engine/foundation/locks/LockManager.h"
#include "engine/storage/managers/DatabaseManager.h"

bool TQUELDATableManager::RestrictedTransaction() const
{
    return FDatabaseManager.RestrictedTransaction();
}

void TQUELDATableManager::StartTransaction()
{
    if (FReadOnly || FInTransaction)
        return;
    if (!IsRemote()) {
        if (FExclusive)
            FlushBuffers(false, false, false, false, false);
        if (FTableManagerLocks != nullptr) {
            // Unrestricted: the database's transaction lock covers the table.
            if (!RestrictedTransaction() || FTableManagerLocks->TransLock())
                PerformChangeDetection();
        }
        SetHoldDirtyBuffers(true);
    }
    FInTransaction = true;
}

void TQUELDATableManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks)
{
    if (FReadOnly || !FInTransaction)
        return;
    FInTransaction = false;
    if (!IsRemote()) {
        const bool restricted = RestrictedTransaction() && FTableManagerLocks != nullptr;
        if (restricted) {
            try {
                FTableManagerLocks->WriteLock(false);
            } catch (...) {
                FInTransaction = true;
                throw;
            }
        }
        SetHoldDirtyBuffers(false);
        try {
            FlushBuffers(ReleaseLocks, false, false, false, ForceFlush);
        } catch (...) {
            // What was not written stays cached and the transaction open.
            SetHoldDirtyBuffers(true);
            FInTransaction = true;
            if (restricted)
                FTableManagerLocks->WriteUnlock(false);
            throw;
        }
        if (restricted) {
            FTableManagerLocks->WriteUnlock(false);
            if (ReleaseLocks)
                FTableManagerLocks->TransUnlock();
        }
        if (!ReleaseLocks)
            SetHoldDirtyBuffers(true);
    }
    if (!ReleaseLocks) {
        FInTransaction = true;
        return;
    }
    UnlockAll(true);
}

void TQUELDATableManager::RollbackTransaction()
{
    if (FReadOnly || !FInTransaction)
        return;
    FInTransaction = false;
    if (!IsRemote()) {
        SetHoldDirtyBuffers(false);
        FreeBuffers(true, true, false);
    }
    UnlockAll(true);
    if (!IsRemote() && RestrictedTransaction() && FTableManagerLocks != nullptr)
        FTableManagerLocks->TransUnlock();
}
