// The default file system of the engine on POSIX: descriptors behind handle
// numbers, positional transfers, byte-range locks and share modes.

#include "engine/foundation/os/OSPosixFile.h"

#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSPath.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx {

namespace {

bool Fail(int code)
{
    SetOSLastError(code);
    return false;
}

int FailState(int code)
{
    SetOSLastError(code);
    return -1;
}

std::int64_t FailCount(int code)
{
    SetOSLastError(code);
    return -1;
}

// Makes a new, renamed or deleted directory entry durable; false (errno
// set) when the folder cannot be opened or synced.
bool SyncFolderOf(const std::string& nativePath)
{
    if (!DiskSyncs())
        return true;
    const int dir = ::open(NativeFolderOf(nativePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = ::fsync(dir) == 0;
    const int code = errno;
    ::close(dir);
    errno = code;
    return synced;
}

// Opens a regular file without blocking on special files and never through
// a symbolic link as the last part of the path (ELOOP): a member of a group
// that shares a book's folder could otherwise plant a link there under the
// name of an engine file, and whoever opens the book next would read and
// write the link's target. A folder of the path may be a link. -1 with
// errno set. The file's status as the opening found it goes to `opened`
// when given.
// `folder`: the folder a relative path is taken in (AT_FDCWD: the working
// folder).
int OpenRegular(const std::string& path, int flags, mode_t mode = 0, struct stat* opened = nullptr,
                int folder = AT_FDCWD)
{
    const int fd = ::openat(folder, path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // A status that cannot be read keeps its cause: an I/O error is no
        // refusal of rights.
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        ::close(fd);
        errno = code;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (opened != nullptr)
        *opened = st;
    return fd;
}

// False (EBUSY) when the file at path is open anywhere; true when it is not
// or when that cannot be found out.
bool NotOpenElsewhere(const std::string& path, int folder = AT_FDCWD)
{
    const int fd = OpenRegular(path, O_RDONLY, 0, nullptr, folder);
    if (fd < 0)
        return true;
    const bool free = AcquireOpenShare(fd, true) || errno != EBUSY;
    ::close(fd);
    errno = EBUSY;
    return free;
}

// Syncs an open folder; false (errno set) when the sync failed.
bool SyncDescriptor(int folder)
{
    return !DiskSyncs() || ::fsync(folder) == 0;
}

FileStatus StatusOf(const struct stat& st)
{
    FileStatus status;
    status.Type = S_ISREG(st.st_mode)   ? FileStatus::Kind::Regular
                  : S_ISDIR(st.st_mode) ? FileStatus::Kind::Folder
                  : S_ISLNK(st.st_mode) ? FileStatus::Kind::Link
                                        : FileStatus::Kind::Other;
    status.Device = st.st_dev;
    status.Inode = st.st_ino;
    status.Links = st.st_nlink;
    status.Owner = st.st_uid;
    status.Group = st.st_gid;
    status.Mode = st.st_mode & 07777;
    status.Size = st.st_size;
    return status;
}

// The native names of the entries of an open folder, read through a
// handle of their own (the folder's stays where it is).
bool ListDescriptorFolder(int folder, std::vector<std::string>& names)
{
    names.clear();
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own), ::closedir);
    if (!dir) {
        const int code = errno;
        ::close(own);
        errno = code;
        return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return true;
}

// The native form of a plain engine name of a folder's entry; empty
// (EINVAL) for a name with a delimiter, "." or "..".
std::string PlainNativeName(const std::string& engineName)
{
    std::string native = NativePath(engineName);
    if (native.empty() || native.find('/') != std::string::npos || native == "." || native == "..") {
        errno = EINVAL;
        return {};
    }
    return native;
}

// The entry of the open folder that the plain engine name names: as given
// when it is there, else the entry equal to it ignoring case (the first in
// byte order), else the name as given. Empty (EINVAL) for a name that is
// not plain.
std::string ResolveInFolder(int folder, const std::string& engineName)
{
    const std::string native = PlainNativeName(engineName);
    if (native.empty())
        return native;
    struct stat st {};
    if (::fstatat(folder, native.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return native;
    std::vector<std::string> names;
    if (!ListDescriptorFolder(folder, names))
        return native;
    std::string best;
    for (const std::string& candidate : names)
        if (MayBeSameNameIgnoringCase(candidate, engineName) &&
            rtl::SameText(EngineNameOfNative(candidate), engineName) && (best.empty() || candidate < best))
            best = candidate;
    return best.empty() ? native : best;
}

// Unlinks the entry `path` (relative to the open folder `folder`, or
// AT_FDCWD): never a folder (EISDIR) nor a link (ELOOP), which the engine
// never makes (one under the name of its file was put there by someone
// else, and stays for whoever looks after the folder), nor a file marked
// read-only (EACCES) or open anywhere (EBUSY). False with errno set.
bool DeleteEntry(int folder, const std::string& path)
{
    struct stat st {};
    if (::fstatat(folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    int refusal = 0;
    if (S_ISDIR(st.st_mode))
        refusal = EISDIR;
    else if (S_ISLNK(st.st_mode))
        refusal = ELOOP;
    else if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        refusal = EACCES;
    else if (!NotOpenElsewhere(path, folder))
        refusal = EBUSY;
    if (refusal != 0) {
        errno = refusal;
        return false;
    }
    return ::unlinkat(folder, path.c_str(), 0) == 0;
}

} // namespace

PosixFileSystem::~PosixFileSystem()
{
    for (auto& [handle, file] : files_)
        ::close(file.fd);
}

OSFileHandle PosixFileSystem::Register(int fd, bool writable, const struct stat& opened)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const OSFileHandle h = ++lastHandle_;
    OpenFile file{fd, writable, {}};
    file.device = opened.st_dev;
    file.inode = opened.st_ino;
    files_.emplace(h, std::move(file));
    return h;
}

int PosixFileSystem::Descriptor(OSFileHandle h, bool* writable)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = files_.find(h);
    if (it == files_.end()) {
        SetOSLastError(EBADF);
        return -1;
    }
    if (writable != nullptr)
        *writable = it->second.writable;
    return it->second.fd;
}

OSFileHandle PosixFileSystem::Share(int fd, bool readOnly, bool exclusive, const struct stat& opened)
{
    if (fd < 0) {
        SetOSLastError(errno);
        return InvalidOSFileHandle;
    }
    if (!AcquireOpenShare(fd, exclusive)) {
        const int code = errno;
        ::close(fd);
        SetOSLastError(code);
        return InvalidOSFileHandle;
    }
    return Register(fd, !readOnly, opened);
}

OSFileHandle PosixFileSystem::Open(const std::string& name, bool readOnly, bool exclusive)
{
    // The name as given first; only a name that is not there is looked up
    // in its folder without regard to case (no file-status call before
    // every open).
    const int flags = readOnly ? O_RDONLY : O_RDWR;
    const std::string native = NativePath(name);
    struct stat opened {};
    int fd = OpenRegular(native, flags, 0, &opened);
    if (fd < 0 && errno == ENOENT) {
        // A folder that cannot be read tells nothing of the name in
        // another case: its error, never "no such file".
        std::string path;
        if (!ResolveNativePathChecked(name, path))
            return InvalidOSFileHandle;
        if (path != native)
            fd = OpenRegular(path, flags, 0, &opened);
        else
            errno = ENOENT;
    }
    return Share(fd, readOnly, exclusive, opened);
}

OSFileHandle PosixFileSystem::Create(const std::string& name) { return CreateRegular(name, false); }

OSFileHandle PosixFileSystem::CreateNew(const std::string& name) { return CreateRegular(name, true); }

OSFileHandle PosixFileSystem::CreateWithMode(const std::string& name, bool onlyNew, std::uint32_t mode)
{
    return CreateRegular(name, onlyNew, static_cast<mode_t>(mode & 0666));
}

OSFileHandle PosixFileSystem::CreateRegular(const std::string& name, bool onlyNew, mode_t limit)
{
    // The name of an existing file in another case is that file's: a
    // creation of a new file then finds it there.
    std::string path;
    if (!ResolveNativePathChecked(name, path))
        return InvalidOSFileHandle;
    // Every file is made anew (O_EXCL): an existing one that a creation
    // replaces is never emptied in place but unlinked once nobody else has
    // it open (its exclusive share taken), so a file planted under the name
    // (a hard link to someone's file) keeps its contents; a symbolic link
    // of the name is refused (ELOOP), never followed nor removed. The new
    // file keeps the permission bits of the one it replaces when that was
    // the user's own.
    int replaced = -1;
    struct stat old {};
    if (!onlyNew && ::lstat(path.c_str(), &old) == 0) {
        replaced = OpenRegular(path, O_RDWR, 0, &old);
        if (replaced < 0 || !AcquireOpenShare(replaced, true) || ::unlink(path.c_str()) != 0) {
            const int code = errno;
            if (replaced >= 0)
                ::close(replaced);
            SetOSLastError(code);
            return InvalidOSFileHandle;
        }
    }
    // A replaced file of the user's own gives its bits to the creation
    // itself, so the new file is never more open than the old one was, not
    // even until the bits are set exactly below (a file of mode 0600 holding
    // passwords must not be opened by others in between). Either way the
    // new file gets no bit beyond `limit`.
    const bool keepMode = replaced >= 0 && old.st_uid == ::geteuid();
    const mode_t keptMode = (old.st_mode & 07777) & ~(0777 & ~limit);
    struct stat opened {};
    const int fd =
        OpenRegular(path, O_RDWR | O_CREAT | O_EXCL, keepMode ? (keptMode & 0777) : (limit & 0666), &opened);
    const int openError = errno;
    if (replaced >= 0)
        ::close(replaced);
    if (fd < 0) {
        SetOSLastError(openError);
        return InvalidOSFileHandle;
    }
    if (keepMode && ::fchmod(fd, keptMode) == 0)
        opened.st_mode = (opened.st_mode & ~mode_t{07777}) | keptMode;
    // Whoever opened the new file before its exclusive share was taken
    // keeps it: it is neither emptied nor removed again.
    if (!AcquireOpenShare(fd, true)) {
        const int code = errno;
        ::close(fd);
        SetOSLastError(code);
        return InvalidOSFileHandle;
    }
    SyncFolderOf(path);
    return Register(fd, true, opened);
}

std::int64_t PosixFileSystem::ReadAt(OSFileHandle h, void* buffer, std::int64_t count,
                                     std::int64_t offset)
{
    const int fd = Descriptor(h);
    if (fd < 0)
        return -1;
    if (count < 0 || offset < 0)
        return FailCount(EINVAL);
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FailCount(errno);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t PosixFileSystem::WriteAt(OSFileHandle h, const void* buffer, std::int64_t count,
                                      std::int64_t offset)
{
    bool writable = false;
    const int fd = Descriptor(h, &writable);
    if (fd < 0)
        return -1;
    if (!writable)
        return FailCount(EACCES);
    if (count < 0 || offset < 0)
        return FailCount(EINVAL);
    const auto* in = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, in + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FailCount(n < 0 ? errno : EIO);
        done += n;
    }
    return done;
}

std::int64_t PosixFileSystem::Size(OSFileHandle h)
{
    const int fd = Descriptor(h);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return FailCount(errno);
    return st.st_size;
}

int PosixFileSystem::WritePermission(OSFileHandle h)
{
    const int fd = Descriptor(h);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return -1;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? 1 : 0;
}

bool PosixFileSystem::Truncate(OSFileHandle h, std::int64_t size)
{
    bool writable = false;
    const int fd = Descriptor(h, &writable);
    if (fd < 0)
        return false;
    if (!writable)
        return Fail(EACCES);
    if (size < 0)
        return Fail(EINVAL);
    return ::ftruncate(fd, size) == 0 || Fail(errno);
}

bool PosixFileSystem::Flush(OSFileHandle h)
{
    const int fd = Descriptor(h);
    if (fd < 0)
        return false;
    return !DiskSyncs() || ::fdatasync(fd) == 0 || Fail(errno);
}

PosixFileSystem::OpenFile* PosixFileSystem::LockedFile(OSFileHandle h)
{
    auto it = files_.find(h);
    if (it == files_.end()) {
        Fail(EBADF);
        return nullptr;
    }
    return &it->second;
}

bool PosixFileSystem::Lock(OSFileHandle h, std::int64_t offset, std::int64_t length)
{
    if (!IsLockableRange(offset, length))
        return Fail(EINVAL);
    std::lock_guard<std::mutex> guard(mutex_);
    OpenFile* found = LockedFile(h);
    if (found == nullptr)
        return false;
    OpenFile& file = *found;
    if (file.locks.Overlaps(offset, length))
        return Fail(EAGAIN);
    // Under the cover the system holds the bytes already.
    if (!file.Covers(offset, length) && !LockDescriptorRange(file.fd, file.writable, offset, length))
        return Fail(errno);
    file.locks.Add(offset, length);
    return true;
}

bool PosixFileSystem::Unlock(OSFileHandle h, std::int64_t offset, std::int64_t length)
{
    std::lock_guard<std::mutex> guard(mutex_);
    OpenFile* found = LockedFile(h);
    if (found == nullptr)
        return false;
    OpenFile& file = *found;
    if (!file.locks.Remove(offset, length))
        return Fail(ENOLCK);
    if (file.coverLength == 0)
        return UnlockDescriptorRange(file.fd, offset, length) || Fail(errno);
    // The bytes under the cover stay held until the cover goes; only the
    // parts of the range outside it are given back.
    const std::int64_t last = offset + (length - 1);
    const std::int64_t coverLast = file.coverOffset + (file.coverLength - 1);
    bool unlocked = true;
    if (offset < file.coverOffset)
        unlocked = UnlockDescriptorRange(file.fd, offset, std::min(last, file.coverOffset - 1) - offset + 1);
    if (last > coverLast) {
        const std::int64_t from = std::max(offset, coverLast + 1);
        unlocked = UnlockDescriptorRange(file.fd, from, last - from + 1) && unlocked;
    }
    return unlocked || Fail(errno);
}

bool PosixFileSystem::UnlockBytes(OSFileHandle h, std::span<const std::int64_t> bytes,
                                  std::vector<std::int64_t>& refused)
{
    std::lock_guard<std::mutex> guard(mutex_);
    OpenFile* found = LockedFile(h);
    if (found == nullptr)
        return false;
    OpenFile& file = *found;
    // The bytes leave the list first; then every byte between the lowest and
    // the highest that no listed range holds is given back in one unlock per
    // gap, where one unlock per byte walked the system's lock list of the
    // file once each (a transaction's thousands of record locks: a walk per
    // record over all the others). Bytes the descriptor does not hold are
    // unlocked at no cost; those under the cover stay held until it goes.
    int failure = 0;
    std::vector<std::int64_t> removed;
    removed.reserve(bytes.size());
    for (const std::int64_t byte : bytes) {
        if (file.locks.Remove(byte, 1))
            removed.push_back(byte);
        else
            failure = ENOLCK;
    }
    if (removed.empty())
        return failure == 0 || Fail(failure);
    const auto [lowest, highest] = std::minmax_element(removed.begin(), removed.end());
    std::int64_t from = *lowest;
    const std::int64_t last = *highest;
    std::vector<std::pair<std::int64_t, std::int64_t>> refusedGaps;
    if (file.coverLength > 0) {
        const std::int64_t coverLast = file.coverOffset + (file.coverLength - 1);
        if (from < file.coverOffset && !UnlockUnlisted(file, from, std::min(last, file.coverOffset - 1), &refusedGaps))
            failure = errno;
        from = std::max(from, coverLast + 1);
    }
    if (from <= last && !UnlockUnlisted(file, from, last, &refusedGaps))
        failure = errno;
    // A refused unlock left its gap's bytes held: they stay listed.
    for (const std::int64_t byte : removed)
        for (const auto& [gapStart, gapLast] : refusedGaps)
            if (byte >= gapStart && byte <= gapLast) {
                file.locks.Add(byte, 1);
                refused.push_back(byte);
                break;
            }
    return failure == 0 || Fail(failure);
}

bool PosixFileSystem::UnlockUnlisted(const OpenFile& file, std::int64_t offset, std::int64_t last,
                                     std::vector<std::pair<std::int64_t, std::int64_t>>* refusedGaps)
{
    std::int64_t next = offset;
    bool unlocked = true;
    int failure = 0;
    const auto unlock = [&](std::int64_t from, std::int64_t length) {
        if (!UnlockDescriptorRange(file.fd, from, length)) {
            unlocked = false;
            failure = errno;
            if (refusedGaps != nullptr)
                refusedGaps->emplace_back(from, from + (length - 1));
        }
    };
    for (const auto& [start, rangeLength] : file.locks.OverlappingRanges(offset, last - offset + 1)) {
        if (start > next)
            unlock(next, start - next);
        const std::int64_t rangeLast = start + (rangeLength - 1);
        if (rangeLast >= last) {
            next = last + 1;
            break;
        }
        next = std::max(next, rangeLast + 1);
    }
    if (next <= last)
        unlock(next, last - next + 1);
    if (!unlocked)
        errno = failure;
    return unlocked;
}

bool PosixFileSystem::CoverLocks(OSFileHandle h, std::int64_t offset, std::int64_t length)
{
    if (!IsLockableRange(offset, length))
        return Fail(EINVAL);
    std::lock_guard<std::mutex> guard(mutex_);
    OpenFile* found = LockedFile(h);
    if (found == nullptr)
        return false;
    OpenFile& file = *found;
    // A read-only descriptor gives up a refused read lock by unlocking the
    // range, which would drop its own ranges inside it: no cover there.
    if (!file.writable)
        return Fail(EACCES);
    if (file.coverLength > 0)
        return Fail(EBUSY);
    // The system merges the handle's own locks inside the range into it.
    if (!LockDescriptorRange(file.fd, true, offset, length))
        return Fail(errno);
    file.coverOffset = offset;
    file.coverLength = length;
    return true;
}

bool PosixFileSystem::UncoverLocks(OSFileHandle h)
{
    std::lock_guard<std::mutex> guard(mutex_);
    OpenFile* found = LockedFile(h);
    if (found == nullptr)
        return false;
    OpenFile& file = *found;
    if (file.coverLength == 0)
        return Fail(ENOLCK);
    // The gaps between the ranges still listed are given back; a listed
    // range keeps its bytes (taken under the cover, they have no lock of
    // their own), so nothing is unlocked and locked again.
    // A refused unlock keeps the cover, so that a later call gives back
    // what is left.
    if (!UnlockUnlisted(file, file.coverOffset, file.coverOffset + (file.coverLength - 1)))
        return Fail(errno);
    file.coverOffset = 0;
    file.coverLength = 0;
    return true;
}

bool PosixFileSystem::LockedHere(OSFileHandle h, std::int64_t offset, std::int64_t length)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = files_.find(h);
    return it != files_.end() && IsLockableRange(offset, length) && it->second.locks.Overlaps(offset, length);
}

bool PosixFileSystem::ReleaseOpenShare(OSFileHandle h)
{
    std::lock_guard<std::mutex> guard(mutex_);
    OpenFile* file = LockedFile(h);
    if (file == nullptr)
        return false;
    // Only an opening that holds no range gives up its share: it then holds
    // nothing at all.
    if (!file->locks.Empty() || file->coverLength > 0)
        return Fail(EBUSY);
    return GiveUpOpenShare(file->fd) || Fail(errno);
}

bool PosixFileSystem::RetakeOpenShare(OSFileHandle h, bool exclusive)
{
    const int fd = Descriptor(h);
    if (fd < 0)
        return false;
    return AcquireOpenShare(fd, exclusive) || Fail(errno);
}

int PosixFileSystem::SameFile(OSFileHandle h, const std::string& name)
{
    // The open file's device and inode as its opening found them: an open
    // descriptor keeps its file, so a file-status call of the descriptor
    // would tell nothing more (one call of the name's instead of two).
    dev_t device = 0;
    ino_t inode = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const OpenFile* file = LockedFile(h);
        if (file == nullptr)
            return -1;
        device = file->device;
        inode = file->inode;
    }
    // The name as Open takes it: as given first, then looked up in its
    // folder without regard to case.
    const std::string native = NativePath(name);
    struct stat named {};
    if (::stat(native.c_str(), &named) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return FailState(errno);
        std::string path;
        if (!ResolveNativePathChecked(name, path))
            return -1;
        if (path == native)
            return 0;
        if (::stat(path.c_str(), &named) != 0)
            return errno == ENOENT || errno == ENOTDIR ? 0 : FailState(errno);
    }
    if (device != named.st_dev || inode != named.st_ino)
        return 0;
    return (named.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? 1 : 2;
}

bool PosixFileSystem::Close(OSFileHandle h)
{
    int fd;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = files_.find(h);
        if (it == files_.end())
            return Fail(EBADF);
        fd = it->second.fd;
        files_.erase(it);
    }
    // Closing the only descriptor of the open file description ends its locks.
    return ::close(fd) == 0 || Fail(errno);
}

bool PosixFileSystem::Delete(const std::string& name)
{
    std::string path;
    if (!ResolveNativePathChecked(name, path))
        return false;
    if (!DeleteEntry(AT_FDCWD, path))
        return Fail(errno);
    SyncFolderOf(path);
    return true;
}

bool PosixFileSystem::Rename(const std::string& oldName, const std::string& newName)
{
    std::string from;
    if (!ResolveNativePathChecked(oldName, from))
        return false;
    const std::string to = NativePath(newName);
    struct stat source, target;
    if (::lstat(from.c_str(), &source) != 0)
        return Fail(errno);
    if (from == to)
        return true;
    // A different entry of the new name, also one that differs only in case,
    // blocks the rename; the file itself under another case does not.
    // A link under the new name was put there by someone else (ELOOP).
    std::string existing;
    if (!ResolveNativePathChecked(newName, existing))
        return false;
    if (::lstat(existing.c_str(), &target) == 0
        && (target.st_dev != source.st_dev || target.st_ino != source.st_ino))
        return Fail(S_ISLNK(target.st_mode) ? ELOOP : EEXIST);
    if (S_ISREG(source.st_mode) && !NotOpenElsewhere(from))
        return Fail(EBUSY);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return Fail(errno);
        // A file system without the no-replace rename: check, then rename.
        if (::lstat(to.c_str(), &target) == 0)
            return Fail(EEXIST);
        if (::rename(from.c_str(), to.c_str()) != 0)
            return Fail(errno);
    }
    SyncFolderOf(to);
    if (NativeFolderOf(from) != NativeFolderOf(to))
        SyncFolderOf(from);
    return true;
}

bool PosixFileSystem::SyncFolder(const std::string& name)
{
    return SyncFolderOf(NativePath(name)) || Fail(errno);
}

// --- Calls relative to an open folder ---------------------------------------------------

OSFileHandle PosixFileSystem::OpenFolder(const std::string& name)
{
    std::string native = NativePath(name);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (native.empty())
        native = ".";
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        SetOSLastError(code);
        return InvalidOSFileHandle;
    }
    return Register(fd, false, st);
}

bool PosixFileSystem::Status(OSFileHandle h, FileStatus& status)
{
    const int fd = Descriptor(h);
    struct stat st {};
    if (fd < 0)
        return false;
    if (::fstat(fd, &st) != 0)
        return Fail(errno);
    status = StatusOf(st);
    return true;
}

bool PosixFileSystem::StatusAt(OSFileHandle folder, const std::string& name, FileStatus& status)
{
    const int dir = Descriptor(folder);
    if (dir < 0)
        return false;
    const std::string native = ResolveInFolder(dir, name);
    if (native.empty())
        return Fail(EINVAL);
    struct stat st {};
    if (::fstatat(dir, native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return Fail(errno);
        status = FileStatus{};
        return true;
    }
    status = StatusOf(st);
    return true;
}

bool PosixFileSystem::ListOpenFolder(OSFileHandle folder, std::vector<std::string>& names)
{
    const int dir = Descriptor(folder);
    if (dir < 0)
        return false;
    if (!ListDescriptorFolder(dir, names))
        return Fail(errno);
    for (std::string& name : names)
        name = EngineNameOfNative(name);
    return true;
}

OSFileHandle PosixFileSystem::OpenAt(OSFileHandle folder, const std::string& name, bool readOnly, bool exclusive)
{
    const int dir = Descriptor(folder);
    if (dir < 0)
        return InvalidOSFileHandle;
    const std::string native = ResolveInFolder(dir, name);
    struct stat opened {};
    const int fd = native.empty() ? -1 : OpenRegular(native, readOnly ? O_RDONLY : O_RDWR, 0, &opened, dir);
    return Share(fd, readOnly, exclusive, opened);
}

bool PosixFileSystem::DeleteAt(OSFileHandle folder, const std::string& name)
{
    const int dir = Descriptor(folder);
    if (dir < 0)
        return false;
    const std::string native = ResolveInFolder(dir, name);
    if (native.empty())
        return Fail(EINVAL);
    if (!DeleteEntry(dir, native))
        return Fail(errno);
    SyncDescriptor(dir);
    return true;
}

bool PosixFileSystem::RenameAt(OSFileHandle fromFolder, const std::string& from, OSFileHandle toFolder,
                               const std::string& to)
{
    const int fromDir = Descriptor(fromFolder);
    const int toDir = fromDir < 0 ? -1 : Descriptor(toFolder);
    if (fromDir < 0 || toDir < 0)
        return false;
    const std::string source = ResolveInFolder(fromDir, from);
    const std::string target = PlainNativeName(to);
    if (source.empty() || target.empty())
        return Fail(EINVAL);
    struct stat checked {};
    if (::fstatat(fromDir, source.c_str(), &checked, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno);
    if (S_ISLNK(checked.st_mode))
        return Fail(ELOOP);
    if (!S_ISREG(checked.st_mode))
        return Fail(S_ISDIR(checked.st_mode) ? EISDIR : EACCES);
    // A different entry of the new name, also one that differs only in
    // case, blocks the rename; the file itself under another case does not.
    struct stat existing {};
    const std::string present = ResolveInFolder(toDir, to);
    if (::fstatat(toDir, present.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (existing.st_dev != checked.st_dev || existing.st_ino != checked.st_ino)
            return Fail(S_ISLNK(existing.st_mode) ? ELOOP : EEXIST);
        if (present == target)
            return true;
    }
    if (!NotOpenElsewhere(source, fromDir))
        return Fail(EBUSY);
    if (::renameat2(fromDir, source.c_str(), toDir, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return Fail(errno);
        // A file system without the no-replace rename: check, then rename.
        if (::fstatat(toDir, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return Fail(EEXIST);
        if (::renameat(fromDir, source.c_str(), toDir, target.c_str()) != 0)
            return Fail(errno);
    }
    // What arrived must be what was checked: an entry that someone put
    // under the source's name in between goes back.
    struct stat arrived {};
    if (::fstatat(toDir, target.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 || arrived.st_dev != checked.st_dev ||
        arrived.st_ino != checked.st_ino) {
        const int code = S_ISLNK(arrived.st_mode) ? ELOOP : EAGAIN;
        ::renameat2(toDir, target.c_str(), fromDir, source.c_str(), RENAME_NOREPLACE);
        return Fail(code);
    }
    SyncDescriptor(toDir);
    if (toDir != fromDir)
        SyncDescriptor(fromDir);
    return true;
}

OSFileHandle PosixFileSystem::CreateNewAt(OSFileHandle folder, const std::string& name, std::uint32_t mode)
{
    const int dir = Descriptor(folder);
    if (dir < 0)
        return InvalidOSFileHandle;
    const std::string native = PlainNativeName(name);
    if (native.empty()) {
        SetOSLastError(EINVAL);
        return InvalidOSFileHandle;
    }
    struct stat opened {};
    const int fd = OpenRegular(native, O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 0777), &opened, dir);
    return Share(fd, false, true, opened);
}

bool PosixFileSystem::ReplaceAt(OSFileHandle folder, OSFileHandle file, const std::string& from,
                                const std::string& to)
{
    const int dir = Descriptor(folder);
    const int fd = dir < 0 ? -1 : Descriptor(file);
    if (dir < 0 || fd < 0)
        return false;
    const std::string source = PlainNativeName(from);
    const std::string target = PlainNativeName(to);
    if (source.empty() || target.empty())
        return Fail(EINVAL);
    struct stat own {}, named {};
    if (::fstat(fd, &own) != 0)
        return Fail(errno);
    // Only the file held is renamed: another entry that someone put under
    // the name since it was made or opened stays where it is.
    if (::fstatat(dir, source.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno == ENOENT ? EAGAIN : errno);
    if (named.st_dev != own.st_dev || named.st_ino != own.st_ino)
        return Fail(EAGAIN);
    if (::renameat(dir, source.c_str(), dir, target.c_str()) != 0)
        return Fail(errno);
    if (::fstatat(dir, target.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != own.st_dev ||
        named.st_ino != own.st_ino)
        return Fail(EAGAIN);
    return true;
}

bool PosixFileSystem::SyncOpenFolder(OSFileHandle folder)
{
    const int dir = Descriptor(folder);
    if (dir < 0)
        return false;
    return SyncDescriptor(dir) || Fail(errno);
}

bool PosixFileSystem::SetMode(OSFileHandle h, std::uint32_t mode)
{
    const int fd = Descriptor(h);
    if (fd < 0)
        return false;
    return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 || Fail(errno);
}

bool PosixFileSystem::KeepWriteToOwner(OSFileHandle h)
{
    FileStatus status;
    if (!Status(h, status))
        return false;
    const auto mode = static_cast<mode_t>(status.Mode & ~static_cast<std::uint32_t>(S_IWGRP | S_IWOTH));
    return mode == status.Mode || ::fchmod(Descriptor(h), mode) == 0 || Fail(errno);
}

} // namespace kvx
