// The lock of the server's session table: readers share it, a writer is
// alone, and a writer that waits goes before the readers that come after
// it. Every request of every connection reads the table (to find its
// session) while a new connection's session and a freed one must write it:
// with readers first, a busy server kept new connections waiting for
// seconds until no request happened to be looking. The gate is held only
// while a lock is being taken, never while it is held: a thread must not
// take the read side again while it holds it (a writer waiting between
// would wait for it, and it for the writer). Thread-safe.
#pragma once

#include "engine/foundation/threads/Sync.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class TQUELDASessionTableLock {
public:
    void EnterRead()
    {
        // Behind a writer that waits: the gate opens once it holds the lock.
        // Without one, readers pass no gate at all (one that slips in
        // while a writer starts to wait only delays it by its own lookup).
        if (FWritersWaiting.load() > 0) {
            FGate.lock();
            FGate.unlock();
        }
        FLock.EnterRead(kvx::WaitInfinite);
    }
    void LeaveRead() { FLock.LeaveRead(); }
    void EnterWrite()
    {
        std::lock_guard gate(FGate);
        ++FWritersWaiting;
        FLock.EnterWrite(kvx::WaitInfinite);
        --FWritersWaiting;
    }
    void LeaveWrite() { FLock.LeaveWrite(); }
    // Writers that hold the gate and wait for the readers to leave.
    std::int32_t WritersWaiting() const { return FWritersWaiting; }

private:
    std::mutex FGate;
    TQUELDAReadWriteLock FLock;
    std::atomic<std::int32_t> FWritersWaiting{0};
};
