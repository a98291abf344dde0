// The lock attempts of the test process, counted from any thread: a file
// system over the default one that counts each Lock call (install it with
// kvx::ScopedFileSystem). For the tests of how often a waiter tries.
#pragma once

#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/os/OSFile.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kvx::test {

struct CountedLockAttempts : kvx::FileSystemWrapper {
    std::atomic<int> count{0};
    CountedLockAttempts() : kvx::FileSystemWrapper(kvx::DefaultFileSystem()) {}
    bool Lock(kvx::OSFileHandle h, std::int64_t offset, std::int64_t length) override
    {
        ++count;
        return inner().Lock(h, offset, length);
    }
    // The most attempts Waiters waiters that sleep between their attempts
    // make while the caller sleeps Ms (however long that takes on a busy
    // machine): their growing pauses (about 14 attempts each), then one
    // attempt a cap. A waiter that tries without sleeping makes thousands.
    struct Window {
        int made;
        int bound;
        long long waited;  // microseconds
    };
    Window WhileSleeping(int Ms, int Waiters)
    {
        const int from = count;
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
        const int made = count - from;
        const auto waited =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        return {made, Waiters * (static_cast<int>(LockWaitYields) + 16 + static_cast<int>(waited / LockWaitMaxSleepUS)),
                waited};
    }
};

} // namespace kvx::test
