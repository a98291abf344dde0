// The waiters for byte-range locks of the process and their wake-ups.
#include "engine/foundation/locks/LockWaits.h"

#include "engine/foundation/locks/LockManager.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// The registered waiters: a list through the waiters themselves (each lives
// on its thread's stack while it waits), under one mutex. The count lets an
// unlock pass without the mutex while nobody waits, as is usual.
std::mutex& LockWaitRegistry()
{
    static std::mutex registry;
    return registry;
}
TQUELDALockWait* LockWaitFirst = nullptr;
std::atomic<std::int32_t> LockWaitCount{0};

} // namespace

TQUELDALockWait::TQUELDALockWait(const void* File, std::int64_t Offset, std::int64_t Length)
    : FFile(File), FFirst(Offset), FLast(Length > 0 ? Offset + (Length - 1) : Offset)
{
    std::lock_guard lock(LockWaitRegistry());
    FNext = LockWaitFirst;
    if (FNext != nullptr)
        FNext->FPrevious = this;
    LockWaitFirst = this;
    ++LockWaitCount;
}

TQUELDALockWait::~TQUELDALockWait()
{
    std::lock_guard lock(LockWaitRegistry());
    if (FPrevious != nullptr)
        FPrevious->FNext = FNext;
    else
        LockWaitFirst = FNext;
    if (FNext != nullptr)
        FNext->FPrevious = FPrevious;
    --LockWaitCount;
}

void TQUELDALockWait::Sleep(std::chrono::microseconds Pause)
{
    std::unique_lock lock(LockWaitRegistry());
    if (Pause.count() <= 0 && !FWoken) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    FSignal.wait_for(lock, Pause, [this] { return FWoken; });
    FWoken = false;
}

void TQUELDALockWait::PauseAfter(std::uint32_t FailedAttempts, bool HeldHere)
{
    const std::uint32_t pause = QUELDALockWaitPause(FailedAttempts);
    Sleep(std::chrono::microseconds(HeldHere && pause > 0 ? LockWaitHeldHereSleepUS : pause));
}

void QUELDANoteLocksReleased(const void* File, std::int64_t First, std::int64_t Last)
{
    if (File == nullptr || LockWaitCount.load() == 0)
        return;
    std::lock_guard lock(LockWaitRegistry());
    for (TQUELDALockWait* waiter = LockWaitFirst; waiter != nullptr; waiter = waiter->FNext) {
        if (waiter->FFile != File || waiter->FLast < First || waiter->FFirst > Last)
            continue;
        waiter->FWoken = true;
        waiter->FSignal.notify_one();
    }
}

void QUELDAWakeLockWaits()
{
    std::lock_guard lock(LockWaitRegistry());
    for (TQUELDALockWait* waiter = LockWaitFirst; waiter != nullptr; waiter = waiter->FNext) {
        waiter->FWoken = true;
        waiter->FSignal.notify_one();
    }
}

std::int32_t QUELDALockWaiterCount()
{
    return LockWaitCount.load();
}
