// The default file system of the engine: POSIX open/pread/pwrite/fdatasync,
// open-file-description byte-range locks behind a per-handle range list, and
// share modes emulated with locks on reserved bytes (OSLocks.h).
#pragma once

#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/OSLocks.h"

#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace kvx {

// Thread-safe. Handles are never reused while the object lives.
class PosixFileSystem : public FileSystem {
public:
    PosixFileSystem() = default;
    ~PosixFileSystem() override;

    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override;
    OSFileHandle Create(const std::string& name) override;
    OSFileHandle CreateNew(const std::string& name) override;
    std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count,
                        std::int64_t offset) override;
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count,
                         std::int64_t offset) override;
    std::int64_t Size(OSFileHandle h) override;
    int WritePermission(OSFileHandle h) override;
    bool Truncate(OSFileHandle h, std::int64_t size) override;
    bool Flush(OSFileHandle h) override;
    bool Lock(OSFileHandle h, std::int64_t offset, std::int64_t length) override;
    bool Unlock(OSFileHandle h, std::int64_t offset, std::int64_t length) override;
    bool UnlockBytes(OSFileHandle h, std::span<const std::int64_t> bytes, std::vector<std::int64_t>& refused) override;
    bool CoverLocks(OSFileHandle h, std::int64_t offset, std::int64_t length) override;
    bool UncoverLocks(OSFileHandle h) override;
    bool LockedHere(OSFileHandle h, std::int64_t offset, std::int64_t length) override;
    bool ReleaseOpenShare(OSFileHandle h) override;
    bool RetakeOpenShare(OSFileHandle h, bool exclusive) override;
    int SameFile(OSFileHandle h, const std::string& name) override;
    bool Close(OSFileHandle h) override;
    bool Delete(const std::string& name) override;
    bool Rename(const std::string& oldName, const std::string& newName) override;
    bool SyncFolder(const std::string& name) override;
    OSFileHandle OpenFolder(const std::string& name) override;
    bool Status(OSFileHandle h, FileStatus& status) override;
    bool StatusAt(OSFileHandle folder, const std::string& name, FileStatus& status) override;
    bool ListOpenFolder(OSFileHandle folder, std::vector<std::string>& names) override;
    OSFileHandle OpenAt(OSFileHandle folder, const std::string& name, bool readOnly, bool exclusive) override;
    bool DeleteAt(OSFileHandle folder, const std::string& name) override;
    bool RenameAt(OSFileHandle fromFolder, const std::string& from, OSFileHandle toFolder,
                  const std::string& to) override;
    OSFileHandle CreateNewAt(OSFileHandle folder, const std::string& name, std::uint32_t mode) override;
    bool ReplaceAt(OSFileHandle folder, OSFileHandle file, const std::string& from, const std::string& to) override;
    bool SyncOpenFolder(OSFileHandle folder) override;
    bool KeepWriteToOwner(OSFileHandle h) override;
    OSFileHandle CreateWithMode(const std::string& name, bool onlyNew, std::uint32_t mode) override;
    bool SetMode(OSFileHandle h, std::uint32_t mode) override;

private:
    struct OpenFile {
        int fd;
        bool writable;
        ByteRangeLockList locks;
        // The cover (CoverLocks): held for the system as one lock; none
        // while coverLength is 0.
        std::int64_t coverOffset = 0;
        std::int64_t coverLength = 0;
        // The file opened (its device and inode then, which an open
        // descriptor keeps).
        dev_t device = 0;
        ino_t inode = 0;
        bool Covers(std::int64_t offset, std::int64_t length) const
        {
            return coverLength > 0 && offset >= coverOffset && offset - coverOffset <= coverLength - length;
        }
    };

    OSFileHandle Register(int fd, bool writable, const struct stat& opened);
    // Takes the share of a file just opened (fd, -1 when its opening
    // failed with errno set) and registers it; the handle, or invalid with
    // the last error set (the descriptor closed).
    OSFileHandle Share(int fd, bool readOnly, bool exclusive, const struct stat& opened);
    // Create (onlyNew false: an existing file is replaced) and CreateNew,
    // with no permission bit beyond `limit` (a new file: limit & 0666, the
    // umask taken off; a replaced file of the user's own: its bits within
    // limit).
    OSFileHandle CreateRegular(const std::string& name, bool onlyNew, mode_t limit = 0777);
    // The open file of h for the lock calls (mutex_ held); nil (EBADF) for
    // an unknown handle.
    OpenFile* LockedFile(OSFileHandle h);
    // Unlocks the bytes from offset to last that no range of the file's list
    // holds (mutex_ held): the gaps between the listed ranges, each one
    // system call. False (errno set) when one was refused, its gap then in
    // `refusedGaps` (start, last) when given; the rest are unlocked all the
    // same.
    static bool UnlockUnlisted(const OpenFile& file, std::int64_t offset, std::int64_t last,
                               std::vector<std::pair<std::int64_t, std::int64_t>>* refusedGaps = nullptr);
    // The descriptor of h and whether it may write; -1 (EBADF) for an unknown handle.
    int Descriptor(OSFileHandle h, bool* writable = nullptr);

    std::mutex mutex_; // guards files_ and every lock list, across the lock calls
    std::unordered_map<OSFileHandle, OpenFile> files_;
    OSFileHandle lastHandle_ = 0;
};

} // namespace kvx
