// Disk files of the file registry over POSIX descriptors, with
// open-file-description byte-range locks and the open-mode lock byte that
// emulates exclusive opening between processes.
#include "engine/foundation/QUELDAPhysicalFile.h"

#include "engine/foundation/QUELDAErrorCodes.h"
#include "engine/foundation/QUELDALockBytes.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Carries out the registry's file calls on one shared POSIX descriptor and one shared position.
// Open or CreateNew obtains the descriptor together with a lock on the open-mode byte; reading,
// writing, seeking and range locking then use it until Close finds no handle left or the object is
// destroyed. FFileSection serialises these operations and must allow re-entry, because FileSize
// calls Seek while holding it; FLockSection, which covers the lock list, is taken second. Opening,
// renaming and deleting report failure as a negated engine code, while reads and writes report the
// number of bytes moved.
bool OfdLock(int fd, short type, std::int64_t start, std::int64_t length)
{
    // The zero initialisation matters: open-file-description lock commands require l_pid to be 0.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    // F_OFD_SETLK does not wait, so a conflicting lock elsewhere gives false at once.
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Reads errno, so it has to run before any other system call, such as close, can overwrite it.
std::int32_t OSFailure()
{
    return -static_cast<std::int32_t>(QUELDAOSErrorToEngineError(errno));
}

} // namespace

std::uint16_t QUELDAOSErrorToEngineError(int osError)
{
    switch (osError) {
    case ENOENT:
    case ENOTDIR:
        return QUELDA_OSENOENT;
    case EMFILE:
    case ENFILE:
        return QUELDA_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EEXIST:
    case EAGAIN:
        return QUELDA_OSEACCES;
    case EBADF:
        return QUELDA_OSEBADF;
    case ENOMEM:
        return QUELDA_OSENOMEM;
    case ENODEV:
    case ENXIO:
        return QUELDA_OSENODEV;
    case EXDEV:
        return QUELDA_OSENOTSAM;
    default:
        return QUELDA_OSUNKNOWN;
    }
}

TQUELDAPhysicalFile::~TQUELDAPhysicalFile()
{
    CloseDescriptor();
}

void TQUELDAPhysicalFile::CloseDescriptor()
{
    if (FPhysicalHandle >= 0)
        ::close(FPhysicalHandle);
    FPhysicalHandle = -1;
    FPosition = 0;
    // Closing the descriptor drops its kernel locks, so the in-process records must go too or
    // later openings would meet conflicts with locks that no longer exist.
    std::lock_guard g(FLockSection);
    FLocksList.clear();
}

std::int32_t TQUELDAPhysicalFile::OpenDescriptor(int flags)
{
    int fd = ::open(FFileName.c_str(), flags | O_CLOEXEC);
    // Any failed open for writing is retried for reading; if the retry fails as well, errno comes
    // from that second attempt.
    if (fd < 0 && (flags & O_ACCMODE) != O_RDONLY) {
        fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            FReadOnly = true;
    }
    if (fd < 0)
        return OSFailure();
    // A write lock shuts out all other openings, while read locks coexist: two shared openings
    // both succeed, and an exclusive one then fails. A read-only descriptor cannot carry a write
    // lock, so an exclusive opening of a read-only file takes the shared lock.
    const short mode = FExclusive && !FReadOnly ? F_WRLCK : F_RDLCK;
    if (!OfdLock(fd, mode, QUELDAOpenModeLockByte, 1)) {
        ::close(fd);
        return -static_cast<std::int32_t>(QUELDA_OSEACCES);
    }
    FPhysicalHandle = fd;
    FPosition = 0;
    return 0;
}

std::int32_t TQUELDAPhysicalFile::Open()
{
    std::lock_guard g(FFileSection);
    if (FUseCount == 0) {
        FMarkedReadOnly = false;
        // Checked before access, which also fails for a missing file and would make it look merely
        // read-only.
        struct stat st {};
        if (::stat(FFileName.c_str(), &st) != 0)
            return OSFailure();
        if (::access(FFileName.c_str(), W_OK) != 0) {
            FReadOnly = true;
            FMarkedReadOnly = true;
        }
        std::int32_t rc = OpenDescriptor(FReadOnly ? O_RDONLY : O_RDWR);
        if (rc < 0)
            return rc;
    }
    return TQUELDAFile::Open();
}

std::int32_t TQUELDAPhysicalFile::CreateNew()
{
    std::lock_guard g(FFileSection);
    // The old descriptor's lock on the open-mode byte would conflict with the new descriptor's
    // even within this process, so it is released first.
    if (FPhysicalHandle >= 0)
        CloseDescriptor();
    // O_TRUNC is left out because it would cut the file before the lock below shows whether
    // another opening holds it.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (FTemporary ? O_EXCL : 0);
    int fd = ::open(FFileName.c_str(), flags, 0666);
    if (fd < 0)
        return OSFailure();
    // Another opening anywhere holds the open-mode byte: the file is in use
    // and must not be cut.
    if (!OfdLock(fd, F_WRLCK, QUELDAOpenModeLockByte, 1)) {
        ::close(fd);
        return -static_cast<std::int32_t>(QUELDA_OSEACCES);
    }
    if (::ftruncate(fd, 0) != 0) {
        // The code is taken before close can change errno.
        std::int32_t rc = OSFailure();
        ::close(fd);
        return rc;
    }
    FPhysicalHandle = fd;
    FPosition = 0;
    FReadOnly = false;
    FMarkedReadOnly = false;
    return TQUELDAFile::CreateNew();
}

void TQUELDAPhysicalFile::Close(std::uint32_t fileHandle)
{
    std::lock_guard g(FFileSection);
    TQUELDAFile::Close(fileHandle);
    // Tested after the base class has handled the closing, so the descriptor outlives one opening
    // as long as other handles remain.
    if (FHandlesList.empty())
        CloseDescriptor();
}

std::int32_t TQUELDAPhysicalFile::Rename(const std::string& newName)
{
    std::lock_guard g(FFileSection);
    // The kernel checks for newName and moves the file in one step; an existing target gives
    // EEXIST, which maps to -11013. An open descriptor stays valid, as it refers to the file and
    // not to its name.
    if (::renameat2(AT_FDCWD, FFileName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL)
            return OSFailure();
        // A file system without no-replace renames.
        struct stat st {};
        if (::stat(newName.c_str(), &st) == 0)
            return -static_cast<std::int32_t>(QUELDA_OSEACCES);
        if (::rename(FFileName.c_str(), newName.c_str()) != 0)
            return OSFailure();
    }
    return TQUELDAFile::Rename(newName);
}

std::int32_t TQUELDAPhysicalFile::Delete()
{
    std::lock_guard g(FFileSection);
    // The descriptor is left alone: an unlinked file keeps its contents for those who have it open
    // until they close it.
    if (::unlink(FFileName.c_str()) != 0)
        return OSFailure();
    return 0;
}

std::int32_t TQUELDAPhysicalFile::Read(std::uint32_t, void* buffer, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0 || numBytes <= 0 || FPosition < 0)
        return 0;
    auto* out = static_cast<char*>(buffer);
    std::int32_t done = 0;
    // pread may deliver less than asked, so the loop goes on until the request is met, the file
    // ends or an error occurs. With 60 bytes left, a request for 100 returns 60 and advances the
    // position by 60.
    while (done < numBytes) {
        ssize_t n = ::pread(FPhysicalHandle, out + done, static_cast<std::size_t>(numBytes - done), FPosition);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::int32_t>(n);
        FPosition += n;
    }
    return done;
}

std::int32_t TQUELDAPhysicalFile::Write(std::uint32_t, const void* buffer, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0 || numBytes < 0 || FPosition < 0)
        return 0;
    // A write of zero bytes sets the file's length to the current position: at position 512 the
    // file becomes 512 bytes long.
    if (numBytes == 0) {
        (void)::ftruncate(FPhysicalHandle, FPosition);
        return 0;
    }
    const auto* in = static_cast<const char*>(buffer);
    std::int32_t done = 0;
    // As in Read, partial transfers are continued and interrupted calls repeated; a result below
    // numBytes means that the write stopped early.
    while (done < numBytes) {
        ssize_t n = ::pwrite(FPhysicalHandle, in + done, static_cast<std::size_t>(numBytes - done), FPosition);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::int32_t>(n);
        FPosition += n;
    }
    return done;
}

bool TQUELDAPhysicalFile::Flush(std::uint32_t)
{
    std::lock_guard g(FFileSection);
    return FPhysicalHandle >= 0 && ::fdatasync(FPhysicalHandle) == 0;
}

std::int64_t TQUELDAPhysicalFile::Seek(std::uint32_t, std::int64_t position, std::uint16_t from)
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0)
        return 0;
    // Origins are 0 for the start, 1 for the current position and 2 for the end: in a 1000-byte
    // file, -24 from the end gives 976. Another origin, or a failed fstat, leaves the position as
    // it was. A negative result is kept, and Read and Write then return 0.
    switch (from) {
    case 0: FPosition = position; break;
    case 1: FPosition += position; break;
    case 2: {
        struct stat st {};
        if (::fstat(FPhysicalHandle, &st) == 0)
            FPosition = st.st_size + position;
        break;
    }
    default: break;
    }
    return FPosition;
}

std::int64_t TQUELDAPhysicalFile::FileSize()
{
    std::lock_guard g(FFileSection);
    // Leaves the shared position at the end of the file, so a caller must seek again before its
    // next read or write.
    return Seek(0, 0, 2);
}

bool TQUELDAPhysicalFile::Lock(std::int64_t offset, std::int64_t lockLength)
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0)
        return false;
    std::lock_guard l(FLockSection);
    // The list is consulted first because all openings here share one file description, between
    // which the kernel sees no conflict.
    if (!AddLockRecord(offset, lockLength))
        return false;
    if (!OfdLock(FPhysicalHandle, F_WRLCK, offset, lockLength)) {
        // Takes the record back so that the list holds no range the kernel refused. A read-only
        // descriptor ends here too, since a write lock needs write access.
        RemoveLockRecord(offset, nullptr);
        return false;
    }
    return true;
}

bool TQUELDAPhysicalFile::Unlock(std::int64_t offset, std::int64_t)
{
    std::lock_guard g(FFileSection);
    if (FPhysicalHandle < 0)
        return false;
    std::lock_guard l(FLockSection);
    // The length recorded by Lock is released, not the caller's, so the kernel range matches the
    // one that was locked.
    std::int64_t length = 0;
    if (!RemoveLockRecord(offset, &length))
        return false;
    return OfdLock(FPhysicalHandle, F_UNLCK, offset, length);
}
