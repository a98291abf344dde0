// Engine handle tables: a bitmap of handles in use, an array of objects and,
// for lockable tables, an array of per-handle locks, all indexed by handle.
#include "engine/foundation/objects/HandleObjects.h"

#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <string>

TQUELDAHandleObjects::TQUELDAHandleObjects(std::int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable), FMaximumSize(std::max(MaximumSize, 0)) {
    // The bitmap and the object array grow with the handles in use: a table
    // made for every cursor and statement costs no zeroed 64 Ki handles.
    FHandles.SetBitCount(std::min(FMaximumSize, InitialHandles));
}

void TQUELDAHandleObjects::CoverHandle(std::int32_t Handle) {
    if (Handle <= FHandles.BitCount() || Handle > FMaximumSize) return;
    FHandles.SetBitCount(std::min(FMaximumSize, std::max(Handle, FHandles.BitCount() * 2)));
}

TQUELDAHandleObjects::~TQUELDAHandleObjects() {
    FreeObjects();
    kvx::SectionLock lock(FLockSection);
    FObjectLocks.clear();
}

void TQUELDAHandleObjects::SetNumObjects(std::int32_t Value) {
    FNumObjects = std::max(FNumObjects, Value);
}

void TQUELDAHandleObjects::Store(std::int32_t Handle, TQUELDAHandleObject* Value) {
    FHandles.SetBit(Handle);
    SetNumObjects(Handle + 1);
    if (Handle + 1 > FObjectCapacity) {
        FObjectCapacity = std::max({Handle + 1, FObjectCapacity * 2, InitialHandles});
        FObjects.resize(static_cast<std::size_t>(FObjectCapacity), nullptr);
        if (FLockableObjects) {
            kvx::SectionLock lock(FLockSection);
            FObjectLocks.resize(static_cast<std::size_t>(FObjectCapacity));
        }
    }
    FObjects[Handle] = Value;
}

void TQUELDAHandleObjects::AddObject(TQUELDAHandleObject* Value, bool AcquireLock) {
    std::int32_t handle = 0;
    if (!FHandles.NextBitClear(handle)) {
        // Every handle covered so far is in use: the next one, while the
        // maximum allows.
        handle = FHandles.BitCount() + 1;
        if (handle > FMaximumSize)
            throw rtl::Exception("Handle objects container capacity (" + std::to_string(FMaximumSize) +
                                 ") exceeded");
        CoverHandle(handle);
    }
    Store(handle, Value);
    Value->SetHandle(handle);
    if (AcquireLock && FLockableObjects && !LockObject(Value, 1)) {
        // Not registered after all: the caller sees the failure and keeps no handle.
        FHandles.ClearBit(handle);
        FObjects[handle] = nullptr;
        Value->SetHandle(0);
        throw rtl::Exception("Cannot lock new handle object (" + std::to_string(handle) + ")");
    }
}

bool TQUELDAHandleObjects::RemoveObject(TQUELDAHandleObject* Value, bool ReleaseLock) {
    std::int32_t handle = Value->Handle();
    if (handle == 0) return false;
    bool registered = ObjectExists(handle);
    if (registered) {
        FHandles.ClearBit(handle);
        FObjects[handle] = nullptr;
        if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(Value);
    }
    Value->SetHandle(0);
    return registered;
}

void TQUELDAHandleObjects::SetObject(TQUELDAHandleObject* Value) {
    std::int32_t handle = Value->Handle();
    if (handle < 1 || handle > FMaximumSize) return;
    CoverHandle(handle);
    Store(handle, Value);
}

void TQUELDAHandleObjects::ClearObject(TQUELDAHandleObject* Value) {
    std::int32_t handle = Value->Handle();
    if (!ObjectExists(handle)) return;
    FHandles.ClearBit(handle);
    FObjects[handle] = nullptr;
}

bool TQUELDAHandleObjects::ObjectExists(std::int32_t Handle) const {
    return FHandles.BitSet(Handle);
}

TQUELDAHandleObject* TQUELDAHandleObjects::FindObject(std::int32_t Handle) const {
    return ObjectExists(Handle) ? FObjects[Handle] : nullptr;
}

bool TQUELDAHandleObjects::NextObject(std::int32_t& Handle, TQUELDAHandleObject*& HandleObject) const {
    // No handle lies at or above the high-water mark: the walk of a table
    // with few objects does not scan the rest of its maximum size.
    std::int32_t next = Handle;
    if (Handle >= FNumObjects - 1 || !FHandles.NextBitSet(next)) {
        HandleObject = nullptr;
        return false;
    }
    Handle = next;
    HandleObject = FObjects[next];
    return true;
}

TQUELDAReadWriteLock* TQUELDAHandleObjects::ObjectLock(std::int32_t Handle, bool Create) {
    kvx::SectionLock lock(FLockSection);
    if (Handle < 1 || Handle >= static_cast<std::int32_t>(FObjectLocks.size())) return nullptr;
    std::unique_ptr<TQUELDAReadWriteLock>& slot = FObjectLocks[Handle];
    if (!slot && Create) slot = std::make_unique<TQUELDAReadWriteLock>();
    return slot.get();
}

bool TQUELDAHandleObjects::LockObject(TQUELDAHandleObject* Value, std::uint32_t WaitTimeout) {
    if (!FLockableObjects) return false;
    TQUELDAReadWriteLock* lock = ObjectLock(Value->Handle(), true);
    return lock && lock->EnterWrite(WaitTimeout);
}

bool TQUELDAHandleObjects::UnlockObject(TQUELDAHandleObject* Value) {
    if (!FLockableObjects || Value->Handle() >= FNumObjects) return false;
    TQUELDAReadWriteLock* lock = ObjectLock(Value->Handle(), false);
    return lock && lock->LeaveWrite();
}

void TQUELDAHandleObjects::FreeObjects() {
    struct FreeingFlag {
        bool& Flag;
        explicit FreeingFlag(bool& Value) : Flag(Value) { Flag = true; }
        ~FreeingFlag() { Flag = false; }
    } freeing(FFreeing);
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (NextObject(handle, object)) {
        FHandles.ClearBit(handle);
        FObjects[handle] = nullptr;
        delete object;
    }
}
