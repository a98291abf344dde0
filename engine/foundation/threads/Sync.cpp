// Engine synchronisation: events, semaphores and the two read/write locks.
#include "engine/foundation/threads/Sync.h"

#include "engine/foundation/os/OSProcess.h"

#include <chrono>

namespace {

// Waits on Condition until Ready() holds or Timeout ms have passed; true when
// Ready() holds.
template <class Predicate>
bool WaitUntilReady(std::condition_variable& Condition, std::unique_lock<std::mutex>& Lock,
                    std::uint32_t Timeout, Predicate Ready) {
    // Taken as a number, this value would be a time-out of about 49.7 days, so it needs its own
    // branch.
    if (Timeout == kvx::WaitInfinite) {
        Condition.wait(Lock, Ready);
        return true;
    }
    // The deadline is fixed once on a steady clock, so spurious wake-ups and clock changes do not
    // lengthen the wait. Ready() is tested before sleeping, so a time-out of 0 just polls.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
    return Condition.wait_until(Lock, deadline, Ready);
}

} // namespace

void TQUELDAEvent::Signal() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // Set under the mutex, so a waiter between its test and its sleep cannot miss it. Being a
        // flag and not a count, two signals with no wait between them release one wait.
        FSignalled = true;
    }
    FCondition.notify_one();
}

int TQUELDAEvent::WaitFor(std::uint32_t Timeout) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (!WaitUntilReady(FCondition, lock, Timeout, [this] { return FSignalled; }))
        return kvx::WaitTimedOut;
    // Reset under the same lock as the test, so only one of several waiters takes the signal.
    FSignalled = false;
    return kvx::WaitSignalled;
}

TQUELDASemaphore::TQUELDASemaphore(std::int32_t AInitialCount, std::int32_t AMaxCount)
    : FCount(AInitialCount), FMaxCount(AMaxCount) {}

void TQUELDASemaphore::Release() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FCount >= FMaxCount) return;
        ++FCount;
    }
    FCondition.notify_one();
}

int TQUELDASemaphore::WaitFor(std::uint32_t Timeout) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (!WaitUntilReady(FCondition, lock, Timeout, [this] { return FCount > 0; }))
        return kvx::WaitTimedOut;
    // The test and the decrement share one lock, so two waiters cannot take the same count.
    --FCount;
    return kvx::WaitSignalled;
}

TQUELDAReadWriteLock::TQUELDAReadWriteLock() : FReadSemaphore(1, 1), FWriteSemaphore(1, 1) {}

bool TQUELDAReadWriteLock::EnterRead(std::uint32_t WaitTimeout) {
    if (FReadSemaphore.WaitFor(WaitTimeout) != kvx::WaitSignalled) return false;
    bool result = true;
    // Only the first reader takes the write semaphore, on behalf of the group. It still holds the
    // read semaphore meanwhile, so later readers queue behind it until the outcome is known.
    if (++FReaderCount == 1 && FWriteSemaphore.WaitFor(WaitTimeout) != kvx::WaitSignalled) {
        // Undone so that the next reader counts as the first again and tries for the write
        // semaphore itself.
        --FReaderCount;
        result = false;
    }
    FReadSemaphore.Release();
    return result;
}

bool TQUELDAReadWriteLock::LeaveRead() {
    FReadSemaphore.WaitFor(kvx::WaitInfinite);
    // The count test makes a surplus leave harmless to the count. With two readers the first leave
    // gives 1 and releases nothing; the second gives 0 and frees the write semaphore.
    if (FReaderCount > 0 && --FReaderCount == 0) FWriteSemaphore.Release();
    FReadSemaphore.Release();
    return true;
}

bool TQUELDAReadWriteLock::EnterWrite(std::uint32_t WaitTimeout) {
    return FWriteSemaphore.WaitFor(WaitTimeout) == kvx::WaitSignalled;
}

bool TQUELDAReadWriteLock::LeaveWrite() {
    FWriteSemaphore.Release();
    return true;
}

void TQUELDAReadWriteSpinLock::BeginRead() {
    for (bool firstTry = true;; firstTry = false) {
        std::int32_t value = FValue.load(std::memory_order_relaxed);
        if (value >= 0) {
            // Adds this reader only if the value is unchanged since the load, for example 2 to 3.
            // A failed exchange goes round again and reloads.
            if (FValue.compare_exchange_weak(value, value + 1, std::memory_order_acquire)) return;
        } else if (!firstTry) {
            YieldThread();
        }
    }
}

void TQUELDAReadWriteSpinLock::EndRead() {
    std::int32_t value = FValue.load(std::memory_order_relaxed);
    // A failed exchange refreshes value, so the loop retries with the current count and stops if
    // no reader is left to remove.
    while (value > 0 && !FValue.compare_exchange_weak(value, value - 1, std::memory_order_release)) {
    }
}

void TQUELDAReadWriteSpinLock::BeginWrite() {
    for (bool firstTry = true;; firstTry = false) {
        // Set anew on each pass, because a failed exchange overwrites it with the value found.
        std::int32_t expected = 0;
        if (FValue.compare_exchange_weak(expected, -1, std::memory_order_acquire)) return;
        // The weak exchange may fail although the lock is free; expected is then still 0 and the
        // retry needs no yield.
        if (expected != 0 && !firstTry) YieldThread();
    }
}

void TQUELDAReadWriteSpinLock::EndWrite() {
    std::int32_t expected = -1;
    FValue.compare_exchange_strong(expected, 0, std::memory_order_release);
}
