// The lock attempts of the test process, counted from any thread: a file
// system over the default one that counts each Lock call (install it with
// kvx::ScopedFileSystem). For the tests of how often a waiter tries.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <atomic>

namespace kvx::test {

struct CountedLockAttempts : kvx::FileSystemWrapper {
    std::atomic<int> count{0};
    CountedLockAttempts() : kvx::FileSystemWrapper(kvx::DefaultFileSystem()) {}
    bool Lock(kvx::OSFileHandle h, std::int64_t offset, std::int64_t length) override
    {
        ++count;
        return inner().Lock(h, offset, length);
    }
};

} // namespace kvx::test
