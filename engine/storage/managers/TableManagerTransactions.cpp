// Table manager: the table's part in a transaction. While it runs, every
// changed record, page and block stays in the cache (the files are never
// written, the cache grows instead); a commit writes them as one write group
// through the table's journal, a rollback drops them and re-reads the
// headers, so the files are as they were before.
#include "engine/storage/managers/TableManager.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/os/OS.h"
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
    FTransactionDamaged = false;
    FInTransaction = true;
}

bool TQUELDATableManager::SpillChanges()
{
    if (!FInTransaction || FSpilling || IsRemote() || !FJournal.Enabled())
        return false;
    FSpilling = true;
    try {
        // Readers of other processes must not see the early writes.
        FDatabaseManager.WriteLockForSpill(*this);
        for (TQUELDABufferedFile* f : OpenBufferedFiles())
            f->JournalQueuedBlocks();
        FJournal.SyncJournal();
        for (TQUELDABufferedFile* f : OpenBufferedFiles())
            f->SpillBuffers();
    } catch (...) {
        FSpilling = false;
        throw;
    }
    FSpilling = false;
    return true;
}

void TQUELDATableManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks)
{
    if (FReadOnly || !FInTransaction)
        return;
    if (FTransactionDamaged) {
        const std::int32_t cause = FTransactionDamageOSError;
        AbortCommit();
        RaiseTransactionDamaged(cause);
    }
    if (IsRemote()) {
        FinishCommit(ReleaseLocks);
        return;
    }
    const bool restricted = RestrictedTransaction() && FTableManagerLocks != nullptr;
    try {
        if (restricted)
            FTableManagerLocks->WriteLock(false);
    } catch (...) {
        AbortCommit();
        throw;
    }
    try {
        WriteCommit(ForceFlush, ReleaseLocks, {});
    } catch (...) {
        AbortCommit();
        throw;
    }
    FinishCommit(ReleaseLocks);
}

void TQUELDATableManager::RaiseTransactionDamaged(std::int32_t Cause)
{
    kvx::SetOSLastError(Cause);
    GetEngineManager().RaiseFileError(QUELDA_WRITEERR,
                                      {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
}

bool TQUELDATableManager::HasUnwrittenChanges()
{
    if (FReadOnly || !FInTransaction || IsRemote())
        return false;
    for (TQUELDABufferedFile* f : OpenBufferedFiles())
        if (f->QueuedWriteCount() > 0 || f->HeaderDirty())
            return true;
    return false;
}

void TQUELDATableManager::WriteCommit(bool ForceFlush, bool ReleaseLocks, const std::string& DatabaseJournal)
{
    if (FReadOnly || !FInTransaction || IsRemote())
        return;
    if (FTransactionDamaged)
        RaiseTransactionDamaged(FTransactionDamageOSError);
    FInTransaction = false;
    SetHoldDirtyBuffers(false);
    if (!DatabaseJournal.empty()) {
        FJournal.SetDatabaseJournal(DatabaseJournal);
        FJournal.SetDeferFinish(true);
    }
    try {
        FlushBuffers(ReleaseLocks, false, false, false, ForceFlush);
    } catch (...) {
        FInTransaction = true;
        throw;
    }
    FInTransaction = true;
}

void TQUELDATableManager::AfterCommitStep(const std::function<void()>& Step)
{
    FDatabaseManager.AfterCommitStep(Step, "table " + ProperTableName());
}

void TQUELDATableManager::FinishCommit(bool ReleaseLocks)
{
    if (FReadOnly || !FInTransaction)
        return;
    // The commit point has passed: nothing here undoes or fails the commit.
    if (!IsRemote()) {
        try {
            // A journal left now only describes a committed group, and its
            // database journal is gone.
            FJournal.Finish();
        } catch (...) {
            FJournal.Abandon();
        }
        const bool restricted = RestrictedTransaction() && FTableManagerLocks != nullptr;
        FSpillLocked = false;
        if (restricted) {
            AfterCommitStep([&] { FTableManagerLocks->WriteUnlock(false); });
            if (ReleaseLocks)
                AfterCommitStep([&] { FTableManagerLocks->TransUnlock(); });
        }
        SetHoldDirtyBuffers(!ReleaseLocks);
        if (!ReleaseLocks)
            return;
    }
    if (!ReleaseLocks)
        return;
    FInTransaction = false;
    UnlockAllAfterCommit();
}

void TQUELDATableManager::AbortCommit()
{
    if (FReadOnly || !FInTransaction)
        return;
    // The files go back to before the commit (FreeBuffers rolls back what
    // the group wrote), and the transaction ends with them.
    if (!IsRemote() && RestrictedTransaction() && FTableManagerLocks != nullptr) {
        try {
            FTableManagerLocks->WriteUnlock(false);
        } catch (...) {
        }
    }
    RollbackTransaction();
}

void TQUELDATableManager::RollbackTransaction()
{
    if (FReadOnly || !FInTransaction)
        return;
    FInTransaction = false;
    FTransactionDamaged = false;
    if (!IsRemote()) {
        SetHoldDirtyBuffers(false);
        // What the transaction spilled goes back from the journal, and
        // everything held in memory is read again from the files: the
        // headers and the index definitions with them. Definitions kept
        // as they were in the transaction beside re-read headers (their
        // index count) would be written with the table's next flush into a
        // table no one can open.
        FreeBuffers(true, true, true);
        FSpillLocked = false;
        if (RestrictedTransaction() && FTableManagerLocks != nullptr)
            FTableManagerLocks->WriteUnlock(false);
    }
    UnlockAll(true);
    if (!IsRemote() && RestrictedTransaction() && FTableManagerLocks != nullptr)
        FTableManagerLocks->TransUnlock();
}
