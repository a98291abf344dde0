// A file system around the engine's that counts the bytes read through it:
// tests check that an operation reads a few pages and not a whole table.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <atomic>
#include <cstdint>

namespace kvx::test {

class ReadCounter : public FileSystemWrapper {
public:
    explicit ReadCounter(FileSystem& inner) : FileSystemWrapper(inner) {}
    std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count, std::int64_t offset) override
    {
        const std::int64_t got = inner().ReadAt(h, buffer, count, offset);
        if (got > 0)
            bytes += got;
        return got;
    }
    std::atomic<std::int64_t> bytes{0};
};

// The bytes read from the files while `run` runs.
template <typename F>
std::int64_t BytesReadBy(F&& run)
{
    ReadCounter counting(DefaultFileSystem());
    ScopedFileSystem scope(counting);
    run();
    return counting.bytes;
}

} // namespace kvx::test
