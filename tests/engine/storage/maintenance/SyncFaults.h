// Test helper of the failed-sync tests: a file system that fails the nth
// flush of a file, or the nth folder sync, with EIO. Not counted: flushes
// of lock files (a lock file's registry is no table data: a failed flush
// makes its opening read the file instead), and the swap notes and folder
// syncs of scratch folders (a scratch folder is thrown away; the files
// that leave it are synced and moved, and the database folder is synced
// after they arrive).
#pragma once

#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"

#include <cerrno>
#include <map>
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

    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        return Note(inner().Open(name, readOnly, exclusive), name);
    }
    OSFileHandle Create(const std::string& name) override { return Note(inner().Create(name), name); }
    OSFileHandle CreateNew(const std::string& name) override { return Note(inner().CreateNew(name), name); }
    bool Flush(OSFileHandle h) override
    {
        {
            std::lock_guard lock(FLock);
            const auto found = FNames.find(h);
            const bool skipped = found != FNames.end() &&
                                 (found->second.ends_with(".lck") ||
                                  (Scratch(found->second) && found->second.ends_with(".swn")));
            if (!skipped && ++FFlushes == FFailAt && FKind == Kind::FileFlush) {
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
            if (!Scratch(name) && ++FFolderSyncs == FFailAt && FKind == Kind::FolderSync) {
                SetOSLastError(EIO);
                return false;
            }
        }
        return inner().SyncFolder(name);
    }
    bool Close(OSFileHandle h) override
    {
        {
            std::lock_guard lock(FLock);
            FNames.erase(h);
        }
        return inner().Close(h);
    }

private:
    static bool Scratch(const std::string& name) { return name.find("/.kvx-scratch-") != std::string::npos; }
    OSFileHandle Note(OSFileHandle h, const std::string& name)
    {
        if (h != InvalidOSFileHandle) {
            std::lock_guard lock(FLock);
            FNames[h] = name;
        }
        return h;
    }

    mutable std::mutex FLock;
    std::map<OSFileHandle, std::string> FNames;
    Kind FKind = Kind::FileFlush;
    int FFailAt = 0;
    int FFlushes = 0;
    int FFolderSyncs = 0;
};

} // namespace kvx::test
