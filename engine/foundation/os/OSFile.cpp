// The engine's file seam: which file system the engine's file calls use.

#include "engine/foundation/os/OSFile.h"

#include "engine/foundation/os/OSPosixFile.h"

#include <atomic>

namespace kvx {

namespace {
std::atomic<FileSystem*> gActive{nullptr};
} // namespace

FileSystem& DefaultFileSystem()
{
    // Never destroyed: files may still be closed while the process ends.
    static PosixFileSystem* fs = new PosixFileSystem();
    return *fs;
}

FileSystem& ActiveFileSystem()
{
    FileSystem* fs = gActive.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : DefaultFileSystem();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(gActive.exchange(&fs)) {}

ScopedFileSystem::~ScopedFileSystem() { gActive.store(previous_); }

} // namespace kvx
