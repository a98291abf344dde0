// Test helper of the failed-sync tests: a file system that fails the nth
// flush of a file, or the nth folder sync, with EIO. Every flush and folder
// sync counts, those of lock files and scratch folders too: a file that
// needs no sync (it is thrown away, or serves only the processes alive)
// must not be synced at all, so that no failed sync can pass unreported.
#pragma once

#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"

#include <cerrno>
#include <mutex>
#include <string>

namespace kvx::test {

class TSyncFaults : public FileSystemWrapper {
public:
    enum class Kind { FileFlush, FolderSync };

    explicit TSyncFaults(FileSystem& inner) : FileSystemWrapper(inner) {}

    // The nth call of the kind from now fails (0: none, only counted).
    void FailAt(Kind kind, int nth)
    {
        std::lock_guard lock(FLock);
        FKind = kind;
        FFailAt = nth;
    }
    int Calls(Kind kind) const
    {
        std::lock_guard lock(FLock);
        return kind == Kind::FileFlush ? FFlushes : FFolderSyncs;
    }

    bool Flush(OSFileHandle h) override
    {
        {
            std::lock_guard lock(FLock);
            if (++FFlushes == FFailAt && FKind == Kind::FileFlush) {
                SetOSLastError(EIO);
                return false;
            }
        }
        return inner().Flush(h);
    }
    bool SyncFolder(const std::string& name) override
    {
        {
            std::lock_guard lock(FLock);
            if (++FFolderSyncs == FFailAt && FKind == Kind::FolderSync) {
                SetOSLastError(EIO);
                return false;
            }
        }
        return inner().SyncFolder(name);
    }

private:
    mutable std::mutex FLock;
    Kind FKind = Kind::FileFlush;
    int FFailAt = 0;
    int FFlushes = 0;
    int FFolderSyncs = 0;
};

} // namespace kvx::test
