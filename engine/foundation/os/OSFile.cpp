// The engine's file seam: which file system the engine's file calls use.

#include "engine/foundation/os/OSFile.h"

#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/OSPosixFile.h"

#include <atomic>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/stat.h>

namespace kvx {

// The listing is in the order readdir gives, unsorted. The entries passed in are dropped first, so
// after a failed opendir the caller holds an empty list and not an old one.
bool FileSystem::ListFolder(const std::string& nativeFolder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    // The deleter closes the folder on every return below; unique_ptr does not call it for a null
    // pointer.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(nativeFolder.c_str()), ::closedir);
    if (!dir) {
        SetOSLastError(errno);
        return false;
    }
    // A failed read ends the listing as its end does; only errno tells
    // them apart, and a listing cut short is no listing.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back({std::string(name), entry->d_type});
        // Growing the vector or the string may leave errno set, so it is cleared before each
        // readdir; otherwise a complete listing could end as a failure.
        errno = 0;
    }
    if (errno != 0) {
        // errno is taken before the clean-up, since the closedir at the return may change it.
        SetOSLastError(errno);
        entries.clear();
        return false;
    }
    return true;
}

namespace {

// Returns false so that a bool default can return the call itself; the defaults that give out a
// handle ignore the result and return InvalidOSFileHandle.
bool FileSystemUnsupported()
{
    SetOSLastError(ENOSYS);
    return false;
}

} // namespace

OSFileHandle FileSystem::OpenFolder(const std::string&)
{
    FileSystemUnsupported();
    return InvalidOSFileHandle;
}

bool FileSystem::Status(OSFileHandle, FileStatus&) { return FileSystemUnsupported(); }

bool FileSystem::StatusAt(OSFileHandle, const std::string&, FileStatus&) { return FileSystemUnsupported(); }

bool FileSystem::ListOpenFolder(OSFileHandle, std::vector<std::string>&) { return FileSystemUnsupported(); }

OSFileHandle FileSystem::OpenAt(OSFileHandle, const std::string&, bool, bool)
{
    FileSystemUnsupported();
    return InvalidOSFileHandle;
}

bool FileSystem::DeleteAt(OSFileHandle, const std::string&) { return FileSystemUnsupported(); }

bool FileSystem::RenameAt(OSFileHandle, const std::string&, OSFileHandle, const std::string&)
{
    return FileSystemUnsupported();
}

OSFileHandle FileSystem::CreateNewAt(OSFileHandle, const std::string&, std::uint32_t)
{
    FileSystemUnsupported();
    return InvalidOSFileHandle;
}

bool FileSystem::ReplaceAt(OSFileHandle, OSFileHandle, const std::string&, const std::string&)
{
    return FileSystemUnsupported();
}

bool FileSystem::SyncOpenFolder(OSFileHandle) { return FileSystemUnsupported(); }

bool FileSystem::KeepWriteToOwner(OSFileHandle) { return FileSystemUnsupported(); }

bool FileSystem::RemoveAt(int folder, const std::string& name, bool subFolder)
{
    // Without AT_REMOVEDIR unlinkat refuses a folder, and with it anything that is not an empty
    // folder, so a wrong subFolder fails and removes nothing.
    if (::unlinkat(folder, name.c_str(), subFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
        return true;
    SetOSLastError(errno);
    return false;
}

bool FileSystem::RenameEntryAt(int folder, const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the check for the new name and the rename one step of the system; a
    // separate check before a plain rename could overwrite an entry made in between.
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    SetOSLastError(errno);
    return false;
}

// Asks for the name as given first and searches for another spelling only when that one is
// missing, so the usual case costs one stat.
int FileSystem::RegularFileState(const std::string& name)
{
    const auto failed = [] {
        SetOSLastError(errno);
        return -1;
    };
    // ENOTDIR counts as missing too: a part of the path before the last is no folder, so nothing
    // can have the name.
    const auto missing = [] { return errno == ENOENT || errno == ENOTDIR; };
    const std::string native = NativePath(name);
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? 1 : 0;
    if (!missing())
        return failed();
    std::string resolved;
    if (!ResolveNativePathChecked(name, resolved))
        return -1;
    // The search found no other spelling, so a second stat would only repeat the first.
    if (resolved == native)
        return 0;
    if (::stat(resolved.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? 1 : 0;
    // The entry found may be gone again by now, which is 0 and not an error.
    return missing() ? 0 : failed();
}

bool FileSystem::SetMode(OSFileHandle, std::uint32_t) { return FileSystemUnsupported(); }

OSFileHandle FileSystem::CreateWithMode(const std::string& name, bool onlyNew, std::uint32_t mode)
{
    const OSFileHandle h = onlyNew ? CreateNew(name) : Create(name);
    if (h == InvalidOSFileHandle)
        return h;
    FileStatus status;
    // 0777 & ~mode are the bits to keep off. For mode 0600 that is 0177: a file made with 0644 has
    // 0044 of them, so SetMode gets 0600. For mode 0666 it is 0111, 0644 has none of them, and
    // SetMode is not called. Bits are only taken away, never added.
    if (Status(h, status) &&
        ((status.Mode & 0777 & ~mode) == 0 || SetMode(h, status.Mode & ~(0777 & ~mode))))
        return h;
    // A file made here that cannot get its bits goes again.
    const int code = OSLastError();
    // The error is saved first, as Close and Delete may set their own and the caller needs the one
    // that stopped the creation.
    Close(h);
    Delete(name);
    SetOSLastError(code);
    return InvalidOSFileHandle;
}

// Goes on after a failure, and the last failure is the one reported. With bytes 5, 6 and 7, where
// 5 fails with EIO and 7 with ENOLCK, 6 is unlocked, refused gains 5 and the last error is ENOLCK;
// so the bytes still held are told by refused, not by the error. New entries are added behind what
// refused already holds.
bool FileSystem::UnlockBytes(OSFileHandle h, std::span<const std::int64_t> bytes, std::vector<std::int64_t>& refused)
{
    int failure = 0;
    for (const std::int64_t byte : bytes)
        if (!Unlock(h, byte, 1)) {
            failure = OSLastError();
            if (failure != ENOLCK)
                refused.push_back(byte);
        }
    if (failure == 0)
        return true;
    SetOSLastError(failure);
    return false;
}

namespace {
// Null stands for the default file system, which is then made only at its first use.
std::atomic<FileSystem*> gActive{nullptr};
std::atomic<bool> gDiskSyncs{true};
} // namespace

// Relaxed order is enough: the flag stands alone and no other data is published through it.
void SetDiskSyncs(bool on) { gDiskSyncs.store(on, std::memory_order_relaxed); }

bool DiskSyncs() { return gDiskSyncs.load(std::memory_order_relaxed); }

FileSystem& DefaultFileSystem()
{
    // Never destroyed: files may still be closed while the process ends.
    static PosixFileSystem* fs = new PosixFileSystem();
    return *fs;
}

FileSystem& ActiveFileSystem()
{
    // Acquire pairs with the exchange in ScopedFileSystem, so a thread that sees the pointer also
    // sees the object built before it was installed.
    FileSystem* fs = gActive.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : DefaultFileSystem();
}

// previous_ may be null, and storing it back selects the default again. Nested scopes must end in
// the reverse order of their start, or a pointer to an ended file system would become active.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(gActive.exchange(&fs)) {}

ScopedFileSystem::~ScopedFileSystem() { gActive.store(previous_); }

} // namespace kvx
