// A file system for tests of every storage layer: it wraps another one and
// makes chosen calls fail with an error number, or simulates a crash after a
// chosen write (that write torn or lost, every later change lost while it is
// still reported as done), so that tests can check what stays on the disk.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <array>
#include <cerrno>
#include <mutex>

namespace kvx {

// Thread-safe. Counting starts when a rule is set.
class FaultInjectingFileSystem : public FileSystemWrapper {
public:
    // Stat: the file-status calls of a name (FileStatus, and SameFile: a
    // parked opening's check of its name). List: the reading of a folder.
    // StatusAt: the status of a folder's entry.
    enum class Operation { Open, Create, Read, Write, Size, Truncate, Flush, Lock, Unlock, Delete, Rename, SyncFolder,
                           Stat, List, StatusAt };
    enum class CrashMode { Lost, Torn };

    // A run of injected faults tests what reaches the disk: the disk's own
    // syncs stay on while it lives (see SetDiskSyncs).
    explicit FaultInjectingFileSystem(FileSystem& inner) : FileSystemWrapper(inner) {}

    // The nth call of op from now (1 = the next one) fails with errorNumber and
    // changes nothing; the calls before and after it run normally.
    void FailCall(Operation op, int nth, int errorNumber = EIO);
    // The first `writesBefore` writes from now reach the file. Then the crash:
    // the next write is lost, or with Torn only its first tornBytes bytes
    // reach the file (half of it when tornBytes < 0); from then on writes,
    // truncations, deletions and renames are lost and flushes and folder
    // syncs do nothing, while every one of them reports success.
    void CrashAfterWrites(int writesBefore, CrashMode mode = CrashMode::Lost, std::int64_t tornBytes = -1);
    // The same crash after the first `renamesBefore` renames from now have
    // reached the disk: the next rename and every later change are lost.
    void CrashAfterRenames(int renamesBefore);
    // True once the simulated crash has happened.
    bool Crashed() const;
    // The calls of op made so far (failed ones included).
    int Calls(Operation op) const;

    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override;
    OSFileHandle Create(const std::string& name) override;
    // Counted and failed as a Create call.
    OSFileHandle CreateNew(const std::string& name) override;
    std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count, std::int64_t offset) override;
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count,
                         std::int64_t offset) override;
    std::int64_t Size(OSFileHandle h) override;
    bool Truncate(OSFileHandle h, std::int64_t size) override;
    bool Flush(OSFileHandle h) override;
    bool Lock(OSFileHandle h, std::int64_t offset, std::int64_t length) override;
    bool Unlock(OSFileHandle h, std::int64_t offset, std::int64_t length) override;
    // Counted and failed as Lock and Unlock calls.
    bool CoverLocks(OSFileHandle h, std::int64_t offset, std::int64_t length) override;
    bool UncoverLocks(OSFileHandle h) override;
    bool Delete(const std::string& name) override;
    bool Rename(const std::string& oldName, const std::string& newName) override;
    bool SyncFolder(const std::string& name) override;
    int SameFile(OSFileHandle h, const std::string& name) override;
    // Counted and failed as Open, Delete, Rename and SyncFolder calls; the
    // folder's opening and the status of an open file are not counted.
    OSFileHandle OpenAt(OSFileHandle folder, const std::string& name, bool readOnly, bool exclusive) override;
    bool DeleteAt(OSFileHandle folder, const std::string& name) override;
    bool RenameAt(OSFileHandle fromFolder, const std::string& from, OSFileHandle toFolder,
                  const std::string& to) override;
    bool SyncOpenFolder(OSFileHandle folder) override;
    bool ListFolder(const std::string& nativeFolder, std::vector<FolderEntry>& entries) override;
    int RegularFileState(const std::string& name) override;
    // Counted and failed as Create and Rename calls.
    OSFileHandle CreateNewAt(OSFileHandle folder, const std::string& name, std::uint32_t mode) override;
    bool ReplaceAt(OSFileHandle folder, OSFileHandle file, const std::string& from, const std::string& to) override;
    bool StatusAt(OSFileHandle folder, const std::string& name, FileStatus& status) override;

private:
    DiskSyncsOn syncs_;
    static constexpr std::size_t OperationCount = 15;
    struct Rule {
        int remaining = 0; // calls until the failing one; 0 = no rule
        int errorNumber = 0;
    };

    // Counts a call of op; false (last error set) when this call must fail.
    bool Pass(Operation op);
    // Pass for a rename, which also counts towards a crash after renames.
    bool PassRename();
    // True when changes are lost now (the crash has happened).
    bool Lost();

    mutable std::mutex mutex_;
    std::array<int, OperationCount> calls_{};
    std::array<Rule, OperationCount> rules_{};
    int writesUntilCrash_ = -1; // -1: no crash planned
    int renamesUntilCrash_ = -1; // -1: no crash planned
    CrashMode crashMode_ = CrashMode::Lost;
    std::int64_t tornBytes_ = -1;
    bool crashed_ = false;
};

} // namespace kvx
