// Waiting for a byte-range lock without burning the processor. A thread
// that waits for a range of a file registers a TQUELDALockWait and sleeps
// between its attempts until one of these wakes it:
//  - a lock of the same file over any byte of the range is given back in
//    this process (TQUELDAEngineFile notes every unlock with
//    QUELDANoteLocksReleased), so a waiter behind another session of the
//    process tries again at once;
//  - QUELDAWakeLockWaits, after the end flag of the waiting threads was set
//    (the server's stop), so that their waits end at once;
//  - its pause is over: a holder in another process gives its lock back
//    unseen here, so the pauses grow from a few microseconds to
//    LockWaitMaxSleepUS (QUELDALockWaitPause) and the waiter tries again;
//    while a lock of this process holds the bytes, whose release wakes the
//    waiter, it sleeps up to LockWaitHeldHereSleepUS between attempts.
// A release that comes between a failed attempt and the pause ends the
// pause at once: the waiter is registered before its first attempt.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

class TQUELDALockWait {
public:
    // A waiter for the bytes Offset to Offset + Length - 1 of File (the
    // process's shared file object; nullptr: a pause that only the end of
    // the waits cuts short).
    TQUELDALockWait(const void* File, std::int64_t Offset, std::int64_t Length);
    ~TQUELDALockWait();
    TQUELDALockWait(const TQUELDALockWait&) = delete;
    TQUELDALockWait& operator=(const TQUELDALockWait&) = delete;

    // Sleeps at most Pause, or less when woken (a release of the range, or
    // the end of the waits) since the last sleep; a zero pause yields.
    void Sleep(std::chrono::microseconds Pause);
    // The pause after FailedAttempts failed attempts (QUELDALockWaitPause),
    // or, when HeldHere (a lock of this process holds the bytes: its release
    // wakes the waiter), up to LockWaitHeldHereSleepUS.
    void PauseAfter(std::uint32_t FailedAttempts, bool HeldHere = false);

private:
    friend void QUELDANoteLocksReleased(const void* File, std::int64_t First, std::int64_t Last);
    friend void QUELDAWakeLockWaits();

    const void* FFile;
    std::int64_t FFirst;
    std::int64_t FLast;
    bool FWoken = false;  // under the registry's mutex
    std::condition_variable FSignal;
    TQUELDALockWait* FNext = nullptr;
    TQUELDALockWait* FPrevious = nullptr;
};

// The longest sleep of a waiter whose bytes a lock of this process holds:
// only a release that nobody notes (none is known) would keep it longer.
inline constexpr std::uint32_t LockWaitHeldHereSleepUS = 1000000;

// Locks of File over the bytes First to Last were given back in this
// process: the waiters for any of those bytes try again.
void QUELDANoteLocksReleased(const void* File, std::int64_t First, std::int64_t Last);
// Wakes every waiter of the process (after the end flag of the waits was
// set: each then sees it).
void QUELDAWakeLockWaits();
// Waiters registered now (for tests).
std::int32_t QUELDALockWaiterCount();
