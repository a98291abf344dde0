// Disk files of the file registry over the engine's OS file wrappers.
#include "engine/foundation/files/PhysicalFile.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/OSPath.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::int32_t OSFailure()
{
    return -static_cast<std::int32_t>(GetEngineManager().OSError());
}

// Creates a file that must not exist yet (temporary files: never someone
// else's file under a guessed name), readable and writable by its user
// alone: a temporary table holds rows of the session's results.
bool CreateExclusively(const std::string& name)
{
    const int fd = ::open(kvx::NativePath(name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        kvx::SetOSLastError(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool ReadOnlyRetryHelps(int error)
{
    return error == EROFS || error == EACCES || error == EPERM;
}

} // namespace

TQUELDAPhysicalFile::~TQUELDAPhysicalFile()
{
    CloseHandle();
}

void TQUELDAPhysicalFile::CloseHandle()
{
    if (FPhysicalHandle != kvx::InvalidOSFileHandle)
        OSCloseFile(FPhysicalHandle);
    FPhysicalHandle = kvx::InvalidOSFileHandle;
    FSynced = false;
}

std::int32_t TQUELDAPhysicalFile::Open()
{
    std::lock_guard g(FFileSection);
    if (FUseCount == 0) {
        FMarkedReadOnly = false;
        // Opened straight away; the open file tells whether it is marked
        // read-only (no file-status calls by name first). Only when the file
        // system cannot tell is the name asked, as before.
        kvx::OSFileHandle h = OSOpenFile(FFileName, FReadOnly, FExclusive, FTemporary, FHidden);
        bool openedReadOnly = FReadOnly;
        // Only a file that cannot be written (a read-only medium, no write
        // permission) is opened read-only instead; any other failure (an
        // I/O error, an exclusive opening elsewhere) is the caller's error.
        if (h < 0 && !FReadOnly && ReadOnlyRetryHelps(OSLastError())) {
            h = OSOpenFile(FFileName, true, FExclusive, FTemporary, FHidden);
            openedReadOnly = true;
        }
        // A missing file reports ENOENT, as the check by name did.
        if (h < 0)
            return OSFailure();
        int readOnly = OSFileWritePermission(h);
        if (readOnly < 0)
            readOnly = IsFileReadOnly(FFileName);
        if (readOnly == 1) {
            FReadOnly = true;
            FMarkedReadOnly = true;
            // A file marked read-only is held by a read-only opening.
            if (!openedReadOnly) {
                OSCloseFile(h);
                h = OSOpenFile(FFileName, true, FExclusive, FTemporary, FHidden);
                if (h < 0)
                    return OSFailure();
            }
        } else if (readOnly < 0) {
            OSCloseFile(h);
            return OSFailure();
        }
        if (openedReadOnly)
            FReadOnly = true;
        FPhysicalHandle = h;
        FPosition = 0;
        // Nothing is written through the new handle yet: this process has
        // nothing of its own to put on the disk. What other processes wrote
        // is theirs to sync, before their commit point; one that died in a
        // group left a hot journal, and its rollback writes (and so syncs)
        // every range the group changed.
        FSynced = true;
    }
    return TQUELDAFile::Open();
}

std::int32_t TQUELDAPhysicalFile::CreateNew()
{
    std::lock_guard g(FFileSection);
    const std::int32_t rc = CreateHandle(FTemporary);
    if (rc < 0)
        return rc;
    FReadOnly = false;
    FMarkedReadOnly = false;
    return TQUELDAFile::CreateNew();
}

std::int32_t TQUELDAPhysicalFile::CreateIfAbsent()
{
    std::lock_guard g(FFileSection);
    CloseHandle();
    const kvx::OSFileHandle h = OSCreateNewFile(FFileName);
    if (h < 0)
        return OSFailure();
    FPhysicalHandle = h;
    FPosition = 0;
    FReadOnly = false;
    FMarkedReadOnly = false;
    return TQUELDAFile::CreateNew();
}

std::int32_t TQUELDAPhysicalFile::CreateHandle(bool exclusively)
{
    CloseHandle();
    kvx::OSFileHandle h = kvx::InvalidOSFileHandle;
    if (exclusively) {
        if (!CreateExclusively(FFileName))
            return OSFailure();
        h = OSOpenFile(FFileName, false, true, FTemporary, FHidden);
        if (h < 0) {
            // The file just made is this opening's own: it goes again.
            const int error = OSLastError();
            const std::int32_t failure = OSFailure();
            OSDeleteFile(FFileName);
            kvx::SetOSLastError(error);
            return failure;
        }
    } else {
        h = FReadersOf ? OSCreateFileFor(FFileName, *FReadersOf) : OSCreateFile(FFileName, FTemporary, FHidden);
    }
    if (h < 0)
        return OSFailure();
    FPhysicalHandle = h;
    FPosition = 0;
    return 0;
}

bool TQUELDAPhysicalFile::Status(kvx::FileStatus& status)
{
    std::lock_guard g(FFileSection);
    return FPhysicalHandle != kvx::InvalidOSFileHandle && kvx::ActiveFileSystem().Status(FPhysicalHandle, status);
}

void TQUELDAPhysicalFile::Close(std::uint32_t fileHandle)
{
    std::lock_guard g(FFileSection);
    TQUELDAFile::Close(fileHandle);
    if (FHandlesList.empty())
        CloseHandle();
}

std::int32_t TQUELDAPhysicalFile::Rename(const std::string& newName)
{
    std::lock_guard g(FFileSection);
    if (!OSRenameFile(FFileName, newName))
        return OSFailure();
    return TQUELDAFile::Rename(newName);
}

std::int32_t TQUELDAPhysicalFile::Delete()
{
    std::lock_guard g(FFileSection);
    if (!OSDeleteFile(FFileName))
        return OSFailure();
    return 0;
}

std::int32_t TQUELDAPhysicalFile::Read(std::uint32_t, void* buffer, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0 || numBytes <= 0)
        return 0;
    // The position is the file's own (under its file section): the read
    // goes straight to the file system, without the OS layer's position
    // table and its global mutex (OSReadFile does the same through it).
    const std::int64_t n = kvx::ActiveFileSystem().ReadAt(FPhysicalHandle, buffer, numBytes, FPosition);
    if (n < 0)
        return -1;
    FPosition += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t TQUELDAPhysicalFile::Write(std::uint32_t, const void* buffer, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0 || numBytes < 0)
        return 0;
    // Also a failed write or cut may have changed the file.
    FSynced = false;
    if (numBytes == 0)
        return kvx::ActiveFileSystem().Truncate(FPhysicalHandle, FPosition) ? 0 : -1;
    const std::int64_t n = kvx::ActiveFileSystem().WriteAt(FPhysicalHandle, buffer, numBytes, FPosition);
    if (n < 0)
        return -1;
    FPosition += n;
    return static_cast<std::int32_t>(n);
}

bool TQUELDAPhysicalFile::Flush(std::uint32_t)
{
    std::lock_guard g(FFileSection);
    const bool synced = FPhysicalHandle >= 0 && OSFlushFile(FPhysicalHandle);
    FSynced = synced;
    return synced;
}

bool TQUELDAPhysicalFile::SyncedSinceWrite() const
{
    return FSynced;
}

std::int64_t TQUELDAPhysicalFile::Seek(std::uint32_t, std::int64_t position, std::uint16_t from)
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0)
        return 0;
    // As OSSeekFile, on the file's own position.
    const std::int64_t target = OSSeekTarget(FPhysicalHandle, FPosition, position, from);
    if (target >= 0)
        FPosition = target;
    return target;
}

std::int64_t TQUELDAPhysicalFile::FileSize()
{
    std::lock_guard g(FFileSection);
    return Seek(0, 0, 2);
}

bool TQUELDAPhysicalFile::Lock(std::int64_t offset, std::int64_t lockLength)
{
    std::lock_guard g(FFileSection);
    return FPhysicalHandle >= 0 && OSLockFile(FPhysicalHandle, offset, lockLength);
}

bool TQUELDAPhysicalFile::Unlock(std::int64_t offset, std::int64_t lockLength)
{
    std::lock_guard g(FFileSection);
    return FPhysicalHandle >= 0 && OSUnlockFile(FPhysicalHandle, offset, lockLength);
}

bool TQUELDAPhysicalFile::UnlockBytes(std::span<const std::int64_t> bytes, std::vector<std::int64_t>& refused)
{
    std::lock_guard g(FFileSection);
    return FPhysicalHandle >= 0 && OSUnlockFileBytes(FPhysicalHandle, bytes, refused);
}

bool TQUELDAPhysicalFile::CoverLocks(std::int64_t offset, std::int64_t lockLength)
{
    std::lock_guard g(FFileSection);
    return FPhysicalHandle >= 0 && OSCoverLocks(FPhysicalHandle, offset, lockLength);
}

bool TQUELDAPhysicalFile::LockedHere(std::int64_t offset, std::int64_t lockLength)
{
    std::lock_guard g(FFileSection);
    return FPhysicalHandle >= 0 && OSLockedHere(FPhysicalHandle, offset, lockLength);
}

bool TQUELDAPhysicalFile::UncoverLocks()
{
    std::lock_guard g(FFileSection);
    return FPhysicalHandle >= 0 && OSUncoverLocks(FPhysicalHandle);
}

bool TQUELDAPhysicalFile::ParkOpening()
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0 || FUseCount != 1 || FTemporary || !FLocksList.empty())
        return false;
    return kvx::ActiveFileSystem().ReleaseOpenShare(FPhysicalHandle);
}

bool TQUELDAPhysicalFile::ResumeOpening()
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0)
        return false;
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    // The share first, as an opening takes it: from now on the file cannot
    // be deleted or opened exclusively elsewhere, and the name is checked.
    if (!files.RetakeOpenShare(FPhysicalHandle, FExclusive))
        return false;
    const int found = files.SameFile(FPhysicalHandle, FFileName);
    const bool same = found > 0 && (found == 2) == FMarkedReadOnly;
    if (!same)
        files.ReleaseOpenShare(FPhysicalHandle);
    return same;
}
