// Table locks of the lock manager: read, write and transaction locks of one
// registered table at the byte positions derived from its table ID.
#include "engine/foundation/locks/LockManager.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSProcess.h"

TQUELDATableLockManager::TQUELDATableLockManager(TQUELDADatabaseLockManager& owner, std::int32_t tableID,
                                                 std::string tableName)
    : FLockManager(owner), FTableID(tableID), FTableName(std::move(tableName))
{
}

std::int64_t TQUELDATableLockManager::RegionBase() const
{
    const TQUELDALockBytes& b = FLockManager.FSettings.LockBytes;
    return b.ReadLockByte - static_cast<std::int64_t>(FTableID) * b.ReadLockRange;
}

std::int64_t TQUELDATableLockManager::WriteRegionBase() const
{
    const TQUELDALockBytes& b = FLockManager.FSettings.LockBytes;
    return b.WriteLockByte - static_cast<std::int64_t>(FTableID) * b.WriteLockRange;
}

std::int64_t TQUELDATableLockManager::TransByte() const
{
    return FLockManager.FSettings.LockBytes.TransLockByte - FTableID;
}

kvx::EngineErrorDetails TQUELDATableLockManager::ErrorContext() const
{
    return {.DatabaseName = FLockManager.ProperDatabaseName(), .TableName = FTableName};
}

bool TQUELDATableLockManager::ReadLock()
{
    return FLockStates == 0 && GateReadLock(true);
}

bool TQUELDATableLockManager::TryReadLock()
{
    return FLockStates == 0 && GateReadLock(false);
}

bool TQUELDATableLockManager::GateReadLock(bool wait)
{
    if (HasState(TQUELDALockState::lsReadLocked) || HasState(TQUELDALockState::lsWriteLocked))
        return false;
    if (FLockManager.FAwaitingLockFile) {
        // A book this user may only read, without a lock file so far: no
        // writer can be at work before one is made. One that appeared is
        // taken up; while its creator still holds it, a waiting reader
        // waits for it as for any lock.
        std::uint32_t failed = 0;
        const std::uint32_t start = TickCountMS();
        for (;;) {
            const auto found = FLockManager.CatchUpWithLockFile();
            if (found == TQUELDADatabaseLockManager::TLockFileFound::Attached)
                break;
            if (found == TQUELDADatabaseLockManager::TLockFileFound::Absent) {
                FReadLockSlot = QUELDADrawLockSlot();
                FUnguarded = true;
                AddState(TQUELDALockState::lsReadLocked);
                return true;
            }
            if (!wait)
                return false;
            if (ElapsedTicks(start, TickCountMS()) >= FLockManager.FSettings.ReadLockTimeout * 1000u ||
                QUELDALockWaitEnded())
                GetEngineManager().RaiseError(QUELDA_READLOCK, ErrorContext());
            QUELDAPauseBeforeLockAttempt(++failed);
        }
    }
    if (!Registered()) {
        const int locked = FLockManager.ReadLockUnregistered(*this, wait);
        if (locked >= 0)
            return locked == 1;
    }
    if (wait) {
        if (!FLockManager.WaitReadLock(FReadLockSlot, FLockManager.FSettings.ReadLockTimeout, RegionBase()))
            GetEngineManager().RaiseError(QUELDA_READLOCK, ErrorContext());
        AddState(TQUELDALockState::lsReadLocked);
        return true;
    }
    const std::uint16_t slot = QUELDADrawLockSlot();
    if (!FLockManager.FLockFree) {
        FLockManager.ReleaseLeftOverLocks();
        if (!FLockManager.FLockFile.LockRegion(RegionBase() + slot - 1, 1, true))
            return false;
    }
    FReadLockSlot = slot;
    AddState(TQUELDALockState::lsReadLocked);
    return true;
}

void TQUELDATableLockManager::ReadUnlock()
{
    if (!HasState(TQUELDALockState::lsReadLocked))
        return;
    if (FUnguarded) {
        // Held without a lock file: a writer who made one meanwhile may have
        // changed the table during the read, which is then not to be used.
        FUnguarded = false;
        RemoveState(TQUELDALockState::lsReadLocked);
        if (FLockManager.LockFileThere())
            GetEngineManager().RaiseError(QUELDA_READLOCK, ErrorContext());
        return;
    }
    // A refused unlock is reported, and the lock given up all the same.
    const bool unlocked = FLockManager.ReadUnlockSlot(
        FReadLockSlot, FOnRegistryGuard ? FLockManager.LockFileRegion() : RegionBase());
    FOnRegistryGuard = false;
    RemoveState(TQUELDALockState::lsReadLocked);
    if (!unlocked)
        GetEngineManager().RaiseError(QUELDA_READUNLOCK, ErrorContext());
}

bool TQUELDATableLockManager::WriteLock(bool transLock)
{
    // A table registered while the database's transaction region was held
    // (first opened inside the transaction) takes the region's flag with
    // its first write lock, as the tables registered before took it with
    // the region: without it every write of it took and gave back the
    // write lock in the lock file. Not at its registration: its opening
    // still takes the read lock that waits for a swap of its files by a
    // whole-table operation elsewhere, which holds the write region only.
    if (DatabaseHoldsTransByte())
        AddState(TQUELDALockState::lsTransLocked);
    if (HasState(TQUELDALockState::lsWriteLocked))
        return false;
    const std::uint32_t timeout = FLockManager.FSettings.WriteLockTimeout;
    bool result = false;
    if (transLock && !HasState(TQUELDALockState::lsTransLocked)) {
        if (!FLockManager.WaitLockRange(timeout, 1, TransByte()))
            GetEngineManager().RaiseError(QUELDA_WRITELOCK, ErrorContext());
        AddState(TQUELDALockState::lsTransLocked);
        result = true;
    }
    if (!FLockManager.WaitLockRange(timeout, FLockManager.FSettings.LockBytes.WriteLockRange, WriteRegionBase())) {
        if (result) {
            FLockManager.UnlockRange(1, TransByte());
            RemoveState(TQUELDALockState::lsTransLocked);
        }
        GetEngineManager().RaiseError(QUELDA_WRITELOCK, ErrorContext());
    }
    AddState(TQUELDALockState::lsWriteLocked);
    return result;
}

void TQUELDATableLockManager::WriteUnlock(bool transUnlock)
{
    if (!HasState(TQUELDALockState::lsWriteLocked))
        return;
    bool unlocked = FLockManager.UnlockRange(FLockManager.FSettings.LockBytes.WriteLockRange, WriteRegionBase());
    RemoveState(TQUELDALockState::lsWriteLocked);
    // The transaction byte inside the database's region is the region's:
    // unlocking it would cut a hole in it until the transaction ends.
    if (transUnlock && HasState(TQUELDALockState::lsTransLocked) && !DatabaseHoldsTransByte()) {
        unlocked = FLockManager.UnlockRange(1, TransByte()) && unlocked;
        RemoveState(TQUELDALockState::lsTransLocked);
    }
    if (!unlocked)
        GetEngineManager().RaiseError(QUELDA_WRITEUNLOCK, ErrorContext());
}

bool TQUELDATableLockManager::TransLock()
{
    if (HasState(TQUELDALockState::lsTransLocked))
        return false;
    if (!FLockManager.WaitLockRange(FLockManager.FSettings.TransLockTimeout, 1, TransByte()))
        GetEngineManager().RaiseError(QUELDA_TRANSLOCK, {.DatabaseName = FLockManager.ProperDatabaseName()});
    AddState(TQUELDALockState::lsTransLocked);
    return true;
}

bool TQUELDATableLockManager::DatabaseHoldsTransByte() const
{
    return (FLockManager.FDatabaseStates & static_cast<std::uint8_t>(TQUELDALockState::lsTransLocked)) != 0;
}

void TQUELDATableLockManager::TransUnlock()
{
    if (!HasState(TQUELDALockState::lsTransLocked) || DatabaseHoldsTransByte())
        return;
    const bool unlocked = FLockManager.UnlockRange(1, TransByte());
    RemoveState(TQUELDALockState::lsTransLocked);
    if (!unlocked)
        GetEngineManager().RaiseError(QUELDA_TRANSUNLOCK, {.DatabaseName = FLockManager.ProperDatabaseName()});
}

