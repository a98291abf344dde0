// Engine handle tables: hand out the lowest free handle 1..maximum to a
// handle object and find it again in constant time. Lockable tables keep a
// per-handle lock (a mutex with a time-out that any thread may release).
// The table holds references; objects are owned by whoever added them,
// except in FreeObjects and the destructor.
#pragma once

#include "engine/foundation/objects/Base.h"
#include "engine/foundation/objects/Bitmap.h"
#include "engine/foundation/threads/Sync.h"

#include <cstdint>
#include <memory>
#include <vector>

using TQUELDAHandleObjectsArray = std::vector<TQUELDAHandleObject*>;
using TQUELDAHandleObjectLocksArray = std::vector<std::unique_ptr<TQUELDAReadWriteLock>>;

// Not locked as a whole: the owner serialises AddObject, RemoveObject,
// SetObject, ClearObject and iteration. LockObject and UnlockObject may run
// on any thread.
class TQUELDAHandleObjects : public TQUELDABaseObject {
public:
    // MaximumSize: the highest handle (at least 16). ObjectsAreLockable: keep
    // a lock per handle.
    TQUELDAHandleObjects(std::int32_t MaximumSize, bool ObjectsAreLockable);
    // FreeObjects, then the per-handle locks.
    ~TQUELDAHandleObjects() override;

    // Registers Value under the lowest free handle and writes it into
    // Value->Handle; with AcquireLock on a lockable table also locks it for
    // writing (1 ms). Raises rtl::Exception "Handle objects container
    // capacity (%s) exceeded" when every handle is in use, and "Cannot lock
    // new handle object (%s)" when the lock is not had; either way the table
    // is unchanged and Value->Handle is 0.
    void AddObject(TQUELDAHandleObject* Value, bool AcquireLock);
    // False when Value->Handle is 0 or not in use. Otherwise frees the
    // handle, releases its lock when ReleaseLock is asked on a lockable table
    // (not while FreeObjects runs) and returns true. Value->Handle is 0
    // afterwards unless it was 0 already.
    bool RemoveObject(TQUELDAHandleObject* Value, bool ReleaseLock);
    // Registers Value again under its own handle (when in range).
    void SetObject(TQUELDAHandleObject* Value);
    // Frees Value's handle but leaves Value->Handle alone.
    void ClearObject(TQUELDAHandleObject* Value);

    bool ObjectExists(std::int32_t Handle) const;
    // The object registered under Handle, nil when none.
    TQUELDAHandleObject* FindObject(std::int32_t Handle) const;
    // Ascending walk: start with Handle 0; moves Handle to the next used
    // handle and returns its object. At the end false, with HandleObject nil.
    bool NextObject(std::int32_t& Handle, TQUELDAHandleObject*& HandleObject) const;

    // Write-locks Value's handle within WaitTimeout ms. False when the table
    // keeps no locks, the handle is out of range or the time ran out.
    bool LockObject(TQUELDAHandleObject* Value, std::uint32_t WaitTimeout);
    // Releases Value's handle lock; false when the table keeps no locks or
    // the handle has none.
    bool UnlockObject(TQUELDAHandleObject* Value);

    // Frees every registered object (its handle is cleared first).
    void FreeObjects();

    // Highest handle ever stored + 1.
    std::int32_t NumObjects() const { return FNumObjects; }
    // Only grows the high-water mark.
    void SetNumObjects(std::int32_t Value);

private:
    // Handles covered by a new table's bitmap; it doubles as they are used.
    static constexpr std::int32_t InitialHandles = 16;
    void Store(std::int32_t Handle, TQUELDAHandleObject* Value);
    // Grows the bitmap to take in Handle (at most the maximum).
    void CoverHandle(std::int32_t Handle);
    // The handle's lock, created on first use; nil for a handle out of range.
    TQUELDAReadWriteLock* ObjectLock(std::int32_t Handle, bool Create);

    TQUELDABitmap FHandles;  // bit h set = handle h in use
    bool FLockableObjects;
    bool FFreeing = false;
    TQUELDAHandleObjectsArray FObjects;  // by handle; entry 0 unused
    TQUELDACriticalSection FLockSection;
    TQUELDAHandleObjectLocksArray FObjectLocks;  // by handle, lockable tables only
    std::int32_t FNumObjects = 0;
    std::int32_t FMaximumSize;
    std::int32_t FObjectCapacity = 0;
};
