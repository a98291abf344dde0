// Engine synchronisation: critical sections, auto-reset events, counting
// semaphores without an owner, the semaphore-based read/write lock and the
// user-mode read/write spin lock. Every wait takes a time-out in
// milliseconds; kvx::WaitInfinite waits without limit.
#pragma once

#include "engine/foundation/objects/Base.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kvx {

// Results of the engine's waits.
inline constexpr int WaitAbandoned = 0;
inline constexpr int WaitSignalled = 1;
inline constexpr int WaitTimedOut = 2;
inline constexpr int WaitFailed = 3;

// A time-out of all bits set waits without limit.
inline constexpr std::uint32_t WaitInfinite = 0xFFFFFFFFu;

} // namespace kvx

// A recursive mutex: the owning thread may enter again and leaves as often.
class TQUELDACriticalSection : public TQUELDABaseObject {
public:
    void Enter() { FHandle.lock(); }
    void Leave() { FHandle.unlock(); }

private:
    std::recursive_mutex FHandle;
};

namespace kvx {

// Holds a critical section for one scope.
class SectionLock {
public:
    explicit SectionLock(TQUELDACriticalSection& Section) : FSection(Section) { FSection.Enter(); }
    ~SectionLock() { FSection.Leave(); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    TQUELDACriticalSection& FSection;
};

} // namespace kvx

// An auto-reset event, created non-signalled: one Signal releases exactly one
// wait (now or later). Thread-safe.
class TQUELDAEvent : public TQUELDABaseObject {
public:
    void Signal();
    // kvx::WaitSignalled when signalled within Timeout ms (the signal is
    // consumed), kvx::WaitTimedOut otherwise.
    int WaitFor(std::uint32_t Timeout);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignalled = false;
};

// A counting semaphore. Any thread may release what another acquired.
// Thread-safe.
class TQUELDASemaphore : public TQUELDABaseObject {
public:
    TQUELDASemaphore(std::int32_t AInitialCount, std::int32_t AMaxCount);
    // Count + 1; a release that would exceed the maximum does nothing.
    void Release();
    // kvx::WaitSignalled when a count was taken within Timeout ms,
    // kvx::WaitTimedOut otherwise.
    int WaitFor(std::uint32_t Timeout);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    std::int32_t FCount;
    std::int32_t FMaxCount;
};

// Readers share, a writer is alone; no writer preference: while readers hold
// the lock, new readers enter at once and a writer waits. The lock has no
// owner: a thread may leave what another entered. Thread-safe.
class TQUELDAReadWriteLock : public TQUELDABaseObject {
public:
    TQUELDAReadWriteLock();
    // True when the lock is held for reading; false when it could not be had
    // within WaitTimeout ms (nothing is held then).
    bool EnterRead(std::uint32_t WaitTimeout);
    // Always true; the last reader lets writers in.
    bool LeaveRead();
    // True when the lock is held for writing, false on time-out.
    bool EnterWrite(std::uint32_t WaitTimeout);
    // Always true.
    bool LeaveWrite();

private:
    TQUELDASemaphore FReadSemaphore;   // guards FReaderCount
    TQUELDASemaphore FWriteSemaphore;  // held by one writer or by the readers as a group
    std::int32_t FReaderCount = 0;
};

// A read/write lock that stays in user mode: FValue is 0 when free, n > 0
// while n readers hold it, -1 while one writer holds it. Waits yield the
// time slice and have no limit; no writer preference. Thread-safe.
class TQUELDAReadWriteSpinLock : public TQUELDABaseObject {
public:
    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

private:
    std::atomic<std::int32_t> FValue{0};
};
