// Test helper of the kill -9 tests of whole-table operations: a file system
// wrapper that counts the file calls that change something on the disk
// (creations, writes, cuts, syncs, deletions, renames, folder syncs, also
// those relative to a folder held open, and a note's change of mode) and
// kills the process (SIGKILL) right before the nth of them; nth 0 only
// counts. The disk's syncs stay on while it lives: what the process
// wrote before its death reaches the disk as it would.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <csignal>
#include <cstdint>
#include <string>

namespace kvx::test {

class FileCallKillPoint : public kvx::FileSystemWrapper {
public:
    FileCallKillPoint(kvx::FileSystem& inner, int nth) : FileSystemWrapper(inner), nth_(nth) {}
    kvx::OSFileHandle Create(const std::string& name) override { return Reached(), inner().Create(name); }
    kvx::OSFileHandle CreateNew(const std::string& name) override { return Reached(), inner().CreateNew(name); }
    std::int64_t WriteAt(kvx::OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        return Reached(), inner().WriteAt(h, buffer, count, offset);
    }
    bool Truncate(kvx::OSFileHandle h, std::int64_t size) override { return Reached(), inner().Truncate(h, size); }
    bool Flush(kvx::OSFileHandle h) override { return Reached(), inner().Flush(h); }
    bool Delete(const std::string& name) override { return Reached(), inner().Delete(name); }
    bool Rename(const std::string& from, const std::string& to) override { return Reached(), inner().Rename(from, to); }
    bool SyncFolder(const std::string& name) override { return Reached(), inner().SyncFolder(name); }
    bool DeleteAt(kvx::OSFileHandle folder, const std::string& name) override
    {
        return Reached(), inner().DeleteAt(folder, name);
    }
    bool RenameAt(kvx::OSFileHandle fromFolder, const std::string& from, kvx::OSFileHandle toFolder,
                  const std::string& to) override
    {
        return Reached(), inner().RenameAt(fromFolder, from, toFolder, to);
    }
    bool SyncOpenFolder(kvx::OSFileHandle folder) override { return Reached(), inner().SyncOpenFolder(folder); }
    bool KeepWriteToOwner(kvx::OSFileHandle h) override { return Reached(), inner().KeepWriteToOwner(h); }
    bool RemoveAt(int folder, const std::string& name, bool subFolder) override
    {
        return Reached(), inner().RemoveAt(folder, name, subFolder);
    }
    bool RenameEntryAt(int folder, const std::string& from, const std::string& to) override
    {
        return Reached(), inner().RenameEntryAt(folder, from, to);
    }
    int Calls() const { return calls_; }

private:
    void Reached()
    {
        if (++calls_ == nth_)
            ::raise(SIGKILL);
    }
    kvx::DiskSyncsOn syncs_;
    int nth_;
    int calls_ = 0;
};

} // namespace kvx::test
