// Lock manager of a database folder and its lock file registry.
#include "engine/foundation/locks/LockManager.h"

#include "engine/foundation/locks/LockWaits.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/BookSharedFiles.h"
#include "engine/foundation/files/PlantedFiles.h"
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSPath.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The registry guard waits this long, whatever the engine's time-outs.
constexpr std::uint32_t LockFileGuardTimeout = 90;

// RAII for the lock file's file section.
class TFileSectionGuard {
public:
    explicit TFileSectionGuard(TQUELDAEngineFile& f) : FFile(f) { FFile.LockFile(); }
    ~TFileSectionGuard() { FFile.UnlockFile(); }
    TFileSectionGuard(const TFileSectionGuard&) = delete;
    TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

private:
    TQUELDAEngineFile& FFile;
};

bool IsReadOnlyStorageError(int osError)
{
    return osError == EROFS || osError == EACCES || osError == EPERM;
}

std::string FolderOf(const std::string& directory)
{
    std::string folder = directory;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder.empty() ? std::string(".") : folder;
}

} // namespace

std::uint32_t QUELDALockWaitPause(std::uint32_t failedAttempts)
{
    if (failedAttempts <= LockWaitYields)
        return 0;
    const std::uint32_t doublings = std::min<std::uint32_t>(failedAttempts - LockWaitYields - 1, 16);
    return std::min(LockWaitFirstSleepUS << doublings, LockWaitMaxSleepUS);
}

void QUELDAPauseBeforeLockAttempt(std::uint32_t failedAttempts)
{
    const std::uint32_t pause = QUELDALockWaitPause(failedAttempts);
    if (pause == 0)
        YieldThread();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
}

namespace {

thread_local const std::atomic<bool>* LockWaitEndFlag = nullptr;

} // namespace

void QUELDASetLockWaitEnd(const std::atomic<bool>* flag)
{
    LockWaitEndFlag = flag;
}

bool QUELDALockWaitEnded()
{
    return LockWaitEndFlag != nullptr && LockWaitEndFlag->load();
}

bool QUELDAPauseBeforeLockRetry(std::uint32_t milliseconds)
{
    // One sleep, which the end of the waits cuts short (QUELDAWakeLockWaits).
    TQUELDALockWait wait(nullptr, 0, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (QUELDALockWaitEnded())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        wait.Sleep(std::chrono::duration_cast<std::chrono::microseconds>(end - now) + std::chrono::microseconds(1));
    }
}

std::uint16_t QUELDADrawLockSlot()
{
    thread_local std::mt19937 rng(static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (CurrentThreadID() * 2654435761u) ^
        (CurrentProcessID() << 16)));
    auto slot = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 65534)(rng));
    return slot == 0 ? 1 : slot;
}

// --- Database lock manager --------------------------------------------------------

TQUELDADatabaseLockManager::TQUELDADatabaseLockManager(TQUELDALockDatabase& owner)
    : TQUELDADatabaseLockManager(owner, GetEngineManager().FileServices(), GetEngineManager().Settings())
{
}

TQUELDADatabaseLockManager::TQUELDADatabaseLockManager(TQUELDALockDatabase& owner, TQUELDAFileServices& services,
                                                       const TQUELDAEngineSettings& settings)
    : FDatabaseManager(owner), FSettings(settings), FLockFile(services)
{
}

TQUELDADatabaseLockManager::~TQUELDADatabaseLockManager()
{
    FTableLockManagers.clear();
    FLockFile.CloseFile();
}

std::int64_t TQUELDADatabaseLockManager::LockFileRegion() const
{
    return FSettings.LockBytes.FileLockByte - FSettings.LockBytes.FileLockRange;
}

bool TQUELDADatabaseLockManager::TryCreate(int& osError)
{
    try {
        // Only a lock file that is not there is created: one that another
        // opening created meanwhile holds the registry that opening wrote,
        // and others may have registered tables in it since, so it is
        // opened and read instead, never emptied.
        FLockFile.SetExclusive(true);
        FLockFile.CreateFileIfAbsent();
    } catch (const EQUELDAEngineError& e) {
        osError = e.OSErrorCode();
        return false;
    }
    // In the user's own scratch folder the lock file is the user's alone,
    // as the temporary tables beside it are (0600); in a book's folder it
    // is everyone's who may write the tables.
    if (!FDatabaseManager.InMemory() && QUELDAInUserTempFolder(FDatabaseManager.Directory()))
        (void)::chmod(kvx::NativePath(FLockFile.FileName()).c_str(), 0600);
    else if (!FDatabaseManager.InMemory())
        ShareCreatedLockFile();
    try {
        FUpdateCount = 0;
        BuildTableList();
        WriteTableList();
    } catch (const EQUELDAEngineError&) {
        FLockFile.CloseFile();
        FTableLockManagers.clear();
        return false;
    }
    FLockFile.CloseFile();
    return true;
}

bool TQUELDADatabaseLockManager::TryOpenExisting()
{
    FLockFile.SetExclusive(false);
    try {
        FLockFile.OpenFile();
    } catch (const EQUELDAEngineError& e) {
        // A link put in place of the lock file is never opened through.
        if (e.ErrorCode() == QUELDA_FOREIGNFILE)
            throw;
        return false;
    }
    FLockFileReadOnly = FLockFile.ReadOnly();
    FReadOnly = FLockFileReadOnly;
    if (FReadOnly && !FDatabaseManager.InMemory()) {
        try {
            RefuseOthersLockFile(false);
        } catch (...) {
            FLockFile.CloseFile();
            throw;
        }
    }
    if (FTableLockManagers.empty()) {
        LockFileReadLock();
        bool damaged = false;
        try {
            ReadTableList();
        } catch (const EQUELDAEngineError& e) {
            LockFileReadUnlock();
            if (e.ErrorCode() != QUELDA_LOCKREADLOCK)
                throw;
            damaged = true;
        } catch (...) {
            LockFileReadUnlock();
            throw;
        }
        if (!damaged) {
            LockFileReadUnlock();
        } else if (FLockFileReadOnly) {
            // Not to be written again by one who may only read it: the
            // book is read without locks, as before there were any.
            FLockFree = true;
        } else {
            LockFileWriteLock();
            try {
                ReadOrRepairTableList();
            } catch (...) {
                LockFileWriteUnlock();
                throw;
            }
            LockFileWriteUnlock();
        }
    }
    return true;
}

void TQUELDADatabaseLockManager::ReadTableListReadLocked()
{
    LockFileReadLock();
    try {
        ReadTableList();
    } catch (...) {
        LockFileReadUnlock();
        throw;
    }
    LockFileReadUnlock();
}

void TQUELDADatabaseLockManager::ReadOrRepairTableList()
{
    try {
        ReadTableList();
    } catch (const EQUELDAEngineError& e) {
        if (e.ErrorCode() != QUELDA_LOCKREADLOCK || FLockFree || FLockFileReadOnly)
            throw;
        // A registry that fails its checks was torn by a crash of the system
        // (one write puts it out, so only a lost power supply tears it), and
        // nobody who used it lives on: it is written again with this
        // process's tables. A file that cannot be a torn registry is not
        // the engine's (another program's, or one put there under the
        // name): it is never written.
        if (!RegistryRepairable()) {
            kvx::FileStatus found;
            (void)kvx::RegularFileStatus(kvx::ActiveFileSystem(), FLockFile.FileName(), found);
            QUELDARaisePlantedFile(ProperDatabaseName(), FLockFile.FileName(), found);
        }
        WriteTableList();
    }
}

void TQUELDADatabaseLockManager::RefuseOthersLockFile(bool readOnlyMark)
{
    // Judged by the file opened (what is checked is what is used): another
    // user who moves his file in and out under the name gets no silent
    // read-only book out of the moment it is away. A mark not yet opened
    // is opened for the look; one that is gone by then marks nothing.
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    kvx::FileStatus lock;
    bool found = false;
    if (FLockFile.IsOpen()) {
        found = FLockFile.Status(lock);
    } else {
        const kvx::OSFileHandle h = files.Open(FLockFile.FileName(), true, false);
        if (h != kvx::InvalidOSFileHandle) {
            found = files.Status(h, lock);
            files.Close(h);
        } else if (OSLastError() == ELOOP) {
            GetEngineManager().RaiseError(QUELDA_FOREIGNFILE,
                                          {.DatabaseName = ProperDatabaseName(), .TableName = FLockFile.FileName()});
        }
    }
    if (!found || lock.Type != kvx::FileStatus::Kind::Regular ||
        lock.Owner == static_cast<std::uint32_t>(::geteuid()))
        return;
    if (readOnlyMark) {
        struct stat folder {};
        if (lock.Owner == 0 ||
            (::stat(kvx::NativePath(FolderOf(FDatabaseManager.Directory())).c_str(), &folder) == 0 &&
             lock.Owner == folder.st_uid))
            return;
    }
    if (!CouldWriteBook())
        return;
    GetEngineManager().RaiseError(QUELDA_OTHERUSERSFILE, {.UserName = kvx::UserNameOf(lock.Owner),
                                                          .DatabaseName = ProperDatabaseName(),
                                                          .TableName = FLockFile.FileName()});
}

bool TQUELDADatabaseLockManager::CouldWriteBook()
{
    // By the bits, as the tables' openings go (a file without write bits is
    // read-only for root too), and by the system for the rest (read-only
    // storage; this user's rights).
    // A file whose status cannot be read for another reason than that it
    // is gone (an I/O error) fails the opening with its cause: it is not
    // taken for one this user may not write, which would open a writable
    // book as one only read.
    const auto writable = [this](const std::string& name) {
        const int readOnly = IsFileReadOnly(name);
        if (readOnly < 0 && OSLastError() != ENOENT)
            GetEngineManager().RaiseFileError(OSErrorToEngineError(),
                                              {.DatabaseName = ProperDatabaseName(), .TableName = name});
        return readOnly == 0 &&
               ::faccessat(AT_FDCWD, kvx::NativePath(name).c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    };
    std::vector<std::string> names;
    FDatabaseManager.ListTableNames(names);
    bool anyDataFile = false;
    for (const std::string& name : names) {
        const std::string data = FDatabaseManager.Directory() + name + FSettings.DataExtension;
        if (writable(data))
            return true;
        anyDataFile = anyDataFile || OSFileStatus(data) != 0;
    }
    return !anyDataFile && writable(FolderOf(FDatabaseManager.Directory()));
}

void TQUELDADatabaseLockManager::ShareCreatedLockFile()
{
    // Through a descriptor of the file this opening made (the same file as
    // its handle), never a name swapped in meanwhile.
    kvx::FileStatus made;
    if (!FLockFile.Status(made))
        return;
    const int fd = ::open(kvx::NativePath(FLockFile.FileName()).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat found {};
    if (::fstat(fd, &found) == 0 && static_cast<std::uint64_t>(found.st_dev) == made.Device &&
        static_cast<std::uint64_t>(found.st_ino) == made.Inode)
        kvx::ShareWithBookWriters(fd, kvx::NativePath(FDatabaseManager.Directory()), FSettings.DataExtension);
    ::close(fd);
}

bool TQUELDADatabaseLockManager::LockFileThere() const
{
    return !OSIsLinkOrSpecialFile(FLockFile.FileName()) && OSFileStatus(FLockFile.FileName()) != 0;
}

TQUELDADatabaseLockManager::TLockFileFound TQUELDADatabaseLockManager::CatchUpWithLockFile()
{
    if (!FAwaitingLockFile)
        return TLockFileFound::Attached;
    // A link or anything but a regular file under the name is never
    // opened, and no writer works with it: the book goes on being read as
    // it was.
    if (OSIsLinkOrSpecialFile(FLockFile.FileName()))
        return TLockFileFound::Absent;
    const int status = OSFileStatus(FLockFile.FileName());
    if (status == 0)
        return TLockFileFound::Absent;
    if (status < 0)
        return TLockFileFound::Busy;
    // Only while no write, transaction or database lock is held without
    // the file: those could not be given back to it. The read goes on
    // without the file, and its end tells that one appeared (as for a
    // read lock held so, TQUELDATableLockManager::ReadUnlock).
    if (FDatabaseStates != 0)
        return TLockFileFound::Absent;
    for (const auto& t : FTableLockManagers)
        if (t->HasState(TQUELDALockState::lsWriteLocked) || t->HasState(TQUELDALockState::lsTransLocked))
            return TLockFileFound::Absent;
    FLockFile.SetExclusive(false);
    try {
        FLockFile.OpenFile();
    } catch (const EQUELDAEngineError&) {
        // Its creator holds it alone until its registry is written.
        return TLockFileFound::Busy;
    }
    FLockFileReadOnly = FLockFile.ReadOnly();
    FLockFree = false;
    FAwaitingLockFile = false;
    // The tables known here were numbered here: they take their places in
    // the registry read now.
    for (auto& t : FTableLockManagers)
        FUnregistered.push_back(std::move(t));
    FTableLockManagers.clear();
    for (auto& t : FUnregistered)
        t->FTableID = 0;
    FUpdateCount = 0;
    try {
        ReadTableListReadLocked();
        if (!FLockFileReadOnly && !FUnregistered.empty()) {
            LockFileWriteLock();
            try {
                ReadTableList();
                while (!FUnregistered.empty() && FTableLockManagers.size() < MaxTables) {
                    FUnregistered.front()->FTableID = static_cast<std::int32_t>(FTableLockManagers.size() + 1);
                    FTableLockManagers.push_back(std::move(FUnregistered.front()));
                    FUnregistered.erase(FUnregistered.begin());
                }
                WriteTableList();
            } catch (...) {
                UnlockRange(FSettings.LockBytes.FileLockRange, LockFileRegion());
                throw;
            }
            LockFileWriteUnlock();
        }
    } catch (const EQUELDAEngineError&) {
        // A registry that cannot be read (nor, by this user, written
        // again): the book is read without locks from now on, as a book
        // whose lock file he could not use always was.
        FLockFree = true;
        for (auto& t : FUnregistered)
            FTableLockManagers.push_back(std::move(t));
        FUnregistered.clear();
        for (std::size_t i = 0; i < FTableLockManagers.size(); ++i)
            FTableLockManagers[i]->FTableID = static_cast<std::int32_t>(i + 1);
    }
    return TLockFileFound::Attached;
}

int TQUELDADatabaseLockManager::ReadLockUnregistered(TQUELDATableLockManager& table, bool wait)
{
    ReleaseLeftOverLocks();
    std::uint16_t slot = 0;
    if (wait) {
        if (!WaitReadLock(slot, FSettings.ReadLockTimeout, LockFileRegion()))
            GetEngineManager().RaiseError(QUELDA_READLOCK, table.ErrorContext());
    } else {
        slot = QUELDADrawLockSlot();
        if (!FLockFree && !FLockFile.LockRegion(LockFileRegion() + slot - 1, 1, true))
            return 0;
    }
    try {
        ReadTableList();
    } catch (...) {
        ReadUnlockSlot(slot, LockFileRegion());
        throw;
    }
    if (table.Registered()) {
        ReadUnlockSlot(slot, LockFileRegion());
        return -1;
    }
    table.FReadLockSlot = slot;
    table.FOnRegistryGuard = true;
    table.AddState(TQUELDALockState::lsReadLocked);
    return 1;
}

bool TQUELDADatabaseLockManager::RegistryRepairable()
{
    // The engine's lock file has one name (no hard link elsewhere) and is
    // at most 4 + S bytes, S its size field, which the engine never writes
    // beyond the largest registry; one torn by a crash holds its first 8
    // bytes as written or zeros, or is shorter or empty (a crash right after
    // its creation). A text file under the name has a size field beyond
    // that (four printable bytes).
    TFileSectionGuard section(FLockFile);
    if (OSFileLinkCount(FLockFile.FileName()) > 1)
        return false;
    const std::int64_t fileSize = FLockFile.GetSize();
    const std::int64_t maxSize = 4 + static_cast<std::int64_t>(MaxTables) * (MaxTableNameLength + 1);
    if (fileSize > 4 + maxSize)
        return false;
    if (fileSize < 8)
        return true;
    unsigned char head[8];
    FLockFile.Seek(0, 0);
    if (FLockFile.Read(head, 8, true) != 8)
        return false;
    return rtl::GetLE<std::int32_t>(head, sizeof head, 4) <= maxSize;
}

void TQUELDADatabaseLockManager::Open()
{
    const bool inMemory = FDatabaseManager.InMemory();
    FLockFile.SetFileName(FDatabaseManager.Directory() + FSettings.LockFileName);
    FLockFile.SetInMemory(inMemory);
    FLockFile.SetHidden(true);
    FReadOnly = false;
    FLockFree = false;
    FAwaitingLockFile = false;
    FLockFileReadOnly = false;
    // A link (or anything but a regular file) in place of the lock file was
    // not made by the engine: the database is not opened, so nothing reads
    // or writes through it, whoever opens the book.
    if (!inMemory && OSIsLinkOrSpecialFile(FLockFile.FileName()))
        GetEngineManager().RaiseError(QUELDA_FOREIGNFILE,
                                      {.DatabaseName = ProperDatabaseName(), .TableName = FLockFile.FileName()});

    // Another opening may be creating or holding the lock file for a moment:
    // try within the short budget, and then on up to the time-out, unless
    // the storage itself refuses to hold a lock file.
    const std::uint32_t budget = inMemory ? 130 : 3;
    const std::uint32_t limit = std::max<std::uint32_t>(budget, FSettings.ReadLockTimeout * 1000u);
    // A folder or lock file that nobody may write by its permission bits
    // is read without locks and without a file made or written there, also
    // by root, whom the bits do not stop.
    if (!inMemory && (IsFileReadOnly(FolderOf(FDatabaseManager.Directory())) == 1 ||
                      IsFileReadOnly(FLockFile.FileName()) == 1)) {
        // Unless the mark is another user's in a folder this user may
        // write, on a book he could write.
        if (IsFileReadOnly(FolderOf(FDatabaseManager.Directory())) != 1)
            RefuseOthersLockFile(true);
        FReadOnly = true;
        FLockFree = true;
        return;
    }
    const std::uint32_t start = TickCountMS();
    bool readOnlyStorage = false;
    std::uint32_t failed = 0;
    // Usually the file is there: it is opened straight away, and only a
    // failed open asks whether it exists.
    if (TryOpenExisting())
        return;
    // Asked once: whether this user could write a table of the book.
    int couldWrite = -1;
    for (;;) {
        if (!FLockFile.Exists()) {
            // A reader makes none of the book's shared files: his would be
            // a file of his own that the tables' owner may not write, and
            // would keep her out of her book (an administrator's backup job
            // may write every table and makes it for her, ShareCreatedLockFile).
            if (couldWrite < 0)
                couldWrite = inMemory || CouldWriteBook() ? 1 : 0;
            if (couldWrite == 0) {
                FReadOnly = true;
                FLockFree = true;
                FAwaitingLockFile = true;
                return;
            }
            int osError = 0;
            if (!TryCreate(osError) && !inMemory && IsReadOnlyStorageError(osError) &&
                !FLockFile.Exists())
                readOnlyStorage = true;
        }
        if (readOnlyStorage)
            break;
        if (FLockFile.Exists() && TryOpenExisting())
            return;
        const std::uint32_t elapsed = ElapsedTicks(start, TickCountMS());
        if (elapsed >= budget && !inMemory && IsFileReadOnly(FolderOf(FDatabaseManager.Directory())) == 1 &&
            !FLockFile.Exists()) {
            readOnlyStorage = true;
            break;
        }
        if (elapsed >= limit || QUELDALockWaitEnded())
            break;
        QUELDAPauseBeforeLockAttempt(++failed);
    }
    if (readOnlyStorage) {
        FReadOnly = true;
        FLockFree = true;
        return;
    }
    GetEngineManager().RaiseError(QUELDA_LOCKREADLOCK, {.DatabaseName = ProperDatabaseName()});
}

// --- Registry --------------------------------------------------------------

void TQUELDADatabaseLockManager::BuildTableList()
{
    if (FLockFree)
        return;
    TFileSectionGuard section(FLockFile);
    FTableLockManagers.clear();
    std::vector<std::string> names;
    FDatabaseManager.ListTableNames(names);
    for (const std::string& name : names) {
        if (FTableLockManagers.size() >= MaxTables)
            break;
        FTableLockManagers.push_back(std::make_unique<TQUELDATableLockManager>(
            *this, static_cast<std::int32_t>(FTableLockManagers.size() + 1),
            name.substr(0, MaxTableNameLength)));
    }
}

void TQUELDADatabaseLockManager::WriteTableList()
{
    if (FLockFree || FLockFileReadOnly)
        return;
    TFileSectionGuard section(FLockFile);
    FUpdateCount = FUpdateCount == INT32_MAX ? 1 : FUpdateCount + 1;
    std::int64_t size = 4;
    for (const auto& t : FTableLockManagers)
        size += static_cast<std::int64_t>(std::min(t->TableName().size(), MaxTableNameLength)) + 1;
    // Count, size and entries go out in one write: an interrupted update
    // never leaves a new count in front of the old registry.
    rtl::ByteWriter block;
    block.Write<std::int32_t>(FUpdateCount);
    block.Write<std::int32_t>(static_cast<std::int32_t>(size));
    for (const auto& t : FTableLockManagers) {
        const std::size_t length = std::min(t->TableName().size(), MaxTableNameLength);
        block.Write<std::uint8_t>(static_cast<std::uint8_t>(length));
        block.WriteBytes(t->TableName().data(), length);
    }
    FLockFile.Seek(0, 0);
    FLockFile.Write(block.Bytes().data(), static_cast<std::int32_t>(block.Bytes().size()));
    // Not synced: the registry only serves the processes alive now, which
    // all read it through the system's cache; after a crash of the system
    // nobody who used it lives on, and a torn one is written again (a
    // scratch folder's goes with the folder). A sync here could only fail
    // without anything to report.
}

void TQUELDADatabaseLockManager::ReadTableList()
{
    if (FLockFree)
        return;
    TFileSectionGuard section(FLockFile);
    unsigned char head[8];
    FLockFile.Seek(0, 0);
    if (FLockFile.Read(head, 4, true) != 4)
        GetEngineManager().RaiseError(QUELDA_LOCKREADLOCK, {.DatabaseName = ProperDatabaseName()});
    const auto updateCount = rtl::GetLE<std::int32_t>(head, sizeof head, 0);
    if (updateCount == FUpdateCount)
        return;
    if (FLockFile.Read(head + 4, 4, true) != 4)
        GetEngineManager().RaiseError(QUELDA_LOCKREADLOCK, {.DatabaseName = ProperDatabaseName()});
    const auto size = rtl::GetLE<std::int32_t>(head, sizeof head, 4);
    const std::int64_t fileSize = FLockFile.GetSize();
    const std::int64_t maxSize = 4 + static_cast<std::int64_t>(MaxTables) * (MaxTableNameLength + 1);
    if (size < 4 || size > maxSize || 4 + static_cast<std::int64_t>(size) > fileSize)
        GetEngineManager().RaiseError(QUELDA_LOCKREADLOCK, {.DatabaseName = ProperDatabaseName()});
    std::string entries(static_cast<std::size_t>(size - 4), '\0');
    FLockFile.Seek(8, 0);
    if (!entries.empty() && FLockFile.Read(entries.data(), size - 4, true) != size - 4)
        GetEngineManager().RaiseError(QUELDA_LOCKREADLOCK, {.DatabaseName = ProperDatabaseName()});

    // Check the whole registry before taking anything from it.
    std::vector<std::string> names;
    for (std::size_t offset = 0; offset < entries.size();) {
        const auto length = static_cast<unsigned char>(entries[offset]);
        if (offset + 1 + length > entries.size() || names.size() >= MaxTables)
            GetEngineManager().RaiseError(QUELDA_LOCKREADLOCK, {.DatabaseName = ProperDatabaseName()});
        names.push_back(entries.substr(offset + 1, length));
        offset += 1 + length;
    }
    FUpdateCount = updateCount;
    AdoptRegistry(names);
}

void TQUELDADatabaseLockManager::AdoptRegistry(const std::vector<std::string>& names)
{
    for (std::size_t i = FTableLockManagers.size(); i < names.size(); ++i) {
        const auto id = static_cast<std::int32_t>(i + 1);
        const auto known = std::find_if(FUnregistered.begin(), FUnregistered.end(), [&](const auto& t) {
            return rtl::SameText(t->TableName(), names[i]);
        });
        if (known == FUnregistered.end()) {
            FTableLockManagers.push_back(std::make_unique<TQUELDATableLockManager>(*this, id, names[i]));
            continue;
        }
        (*known)->FTableID = id;
        FTableLockManagers.push_back(std::move(*known));
        FUnregistered.erase(known);
    }
}

TQUELDATableLockManager* TQUELDADatabaseLockManager::AddTable(const std::string& tableName)
{
    if (tableName.size() > MaxTableNameLength)
        GetEngineManager().RaiseError(QUELDA_INTERNALLIMIT, {.DatabaseName = ProperDatabaseName()});
    // A name this manager knows keeps its place, and so its lock bytes: the
    // registry only grows at its end while the lock file is in use (every
    // process appends under the guard, a list that is written again is the
    // list read plus new names, and one torn by a crash of the system is
    // repaired only when nobody who used it lives on). The guard and the
    // registry's stamp are needed only to register a name or to learn
    // those registered elsewhere. The first of equal names is the one every
    // process finds, as the list known here is the start of the file's.
    if (const int known = FindTable(tableName); known >= 0)
        return FTableLockManagers[static_cast<std::size_t>(known)].get();
    for (const auto& t : FUnregistered)
        if (rtl::SameText(t->TableName(), tableName))
            return t.get();
    if (FLockFileReadOnly && !FLockFree) {
        // Looked up in the registry, which this user cannot add to: a table
        // nobody registered stays unregistered here until a writer does.
        ReadTableListReadLocked();
        if (const int known = FindTable(tableName); known >= 0)
            return FTableLockManagers[static_cast<std::size_t>(known)].get();
        FUnregistered.push_back(std::make_unique<TQUELDATableLockManager>(*this, 0, tableName));
        return FUnregistered.back().get();
    }
    LockFileWriteLock();
    try {
        ReadOrRepairTableList();
        int index = FindTable(tableName);
        TQUELDATableLockManager* result = nullptr;
        if (index >= 0) {
            result = FTableLockManagers[static_cast<std::size_t>(index)].get();
        } else {
            CheckTableLimit();
            FTableLockManagers.push_back(std::make_unique<TQUELDATableLockManager>(
                *this, static_cast<std::int32_t>(FTableLockManagers.size() + 1), tableName));
            result = FTableLockManagers.back().get();
            try {
                WriteTableList();
            } catch (...) {
                FTableLockManagers.pop_back();
                throw;
            }
        }
        LockFileWriteUnlock();
        return result;
    } catch (...) {
        if (FLockFile.IsOpen() || FLockFree)
            UnlockRange(FSettings.LockBytes.FileLockRange, LockFileRegion());
        throw;
    }
}

int TQUELDADatabaseLockManager::FindTable(const std::string& tableName) const
{
    for (std::size_t i = 0; i < FTableLockManagers.size(); ++i)
        if (rtl::SameText(FTableLockManagers[i]->TableName(), tableName))
            return static_cast<int>(i);
    return -1;
}

void TQUELDADatabaseLockManager::CheckTableLimit() const
{
    if (FTableLockManagers.size() >= MaxTables)
        GetEngineManager().RaiseError(QUELDA_DATABASEFULL, {.DatabaseName = ProperDatabaseName()});
}

// --- Waiting for locks ----------------------------------------------------

void TQUELDADatabaseLockManager::ReleaseLeftOverLocks()
{
    std::erase_if(FLeftOverLocks, [this](const std::pair<std::int64_t, std::int64_t>& range) {
        return FLockFile.LockRegion(range.first, range.second, false);
    });
}

bool TQUELDADatabaseLockManager::WaitReadLock(std::uint16_t& slot, std::uint32_t timeoutSeconds, std::int64_t base)
{
    slot = QUELDADrawLockSlot();
    if (FLockFree)
        return true;
    ReleaseLeftOverLocks();
    if (timeoutSeconds == 0)
        return false;
    // A read slot is refused while a writer holds the table's region.
    TQUELDALockWait wait(FLockFile.BaseFile(), base, FSettings.LockBytes.ReadLockRange);
    const std::uint32_t start = TickCountMS();
    for (std::uint32_t failed = 1;; ++failed) {
        if (FLockFile.LockRegion(base + slot - 1, 1, true))
            return true;
        if (ElapsedTicks(start, TickCountMS()) >= timeoutSeconds * 1000u || QUELDALockWaitEnded())
            return false;
        // Not asked whether the slot is held here: a reader of this process
        // on the same slot may hold it long, and the next attempt takes
        // another one (a writer's release here wakes the waiter anyway).
        wait.PauseAfter(failed);
        slot = QUELDADrawLockSlot();
    }
}

bool TQUELDADatabaseLockManager::ReadUnlockSlot(std::uint16_t slot, std::int64_t base)
{
    return UnlockRange(1, base + slot - 1);
}

bool TQUELDADatabaseLockManager::WaitLockRange(std::uint32_t timeoutSeconds, std::int64_t length, std::int64_t offset)
{
    if (FLockFree)
        return true;
    ReleaseLeftOverLocks();
    if (timeoutSeconds == 0)
        return false;
    TQUELDALockWait wait(FLockFile.BaseFile(), offset, length);
    const std::uint32_t start = TickCountMS();
    for (std::uint32_t failed = 1;; ++failed) {
        if (FLockFile.LockRegion(offset, length, true))
            return true;
        if (ElapsedTicks(start, TickCountMS()) >= timeoutSeconds * 1000u || QUELDALockWaitEnded())
            return false;
        wait.PauseAfter(failed, FLockFile.RegionLockedHere(offset, length));
    }
}

bool TQUELDADatabaseLockManager::UnlockRange(std::int64_t length, std::int64_t offset)
{
    if (FLockFree || FLockFile.LockRegion(offset, length, false))
        return true;
    FLeftOverLocks.emplace_back(offset, length);
    return false;
}

void TQUELDADatabaseLockManager::LockFileReadLock()
{
    if (!WaitReadLock(FLockSlot, LockFileGuardTimeout, LockFileRegion()))
        GetEngineManager().RaiseError(QUELDA_LOCKREADLOCK, {.DatabaseName = ProperDatabaseName()});
}

void TQUELDADatabaseLockManager::LockFileReadUnlock()
{
    if (!ReadUnlockSlot(FLockSlot, LockFileRegion()))
        GetEngineManager().RaiseError(QUELDA_LOCKREADUNLOCK, {.DatabaseName = ProperDatabaseName()});
}

void TQUELDADatabaseLockManager::LockFileWriteLock()
{
    if (!WaitLockRange(LockFileGuardTimeout, FSettings.LockBytes.FileLockRange, LockFileRegion()))
        GetEngineManager().RaiseError(QUELDA_LOCKWRITELOCK, {.DatabaseName = ProperDatabaseName()});
}

void TQUELDADatabaseLockManager::LockFileWriteUnlock()
{
    if (!UnlockRange(FSettings.LockBytes.FileLockRange, LockFileRegion()))
        GetEngineManager().RaiseError(QUELDA_LOCKWRITEUNLOCK, {.DatabaseName = ProperDatabaseName()});
}

// --- Database locks --------------------------------------------------------

void TQUELDADatabaseLockManager::LockDatabaseRegion(std::uint32_t timeoutSeconds, std::int64_t length,
                                                    std::int64_t offset, TQUELDALockState state)
{
    if (!WaitLockRange(timeoutSeconds, length, offset))
        GetEngineManager().RaiseError(QUELDA_TRANSLOCK, {.DatabaseName = ProperDatabaseName()});
    FDatabaseStates |= static_cast<std::uint8_t>(state);
    for (auto& t : FTableLockManagers)
        t->AddState(state);
}

void TQUELDADatabaseLockManager::UnlockDatabaseRegion(std::int64_t length, std::int64_t offset,
                                                      TQUELDALockState state)
{
    const bool unlocked = UnlockRange(length, offset);
    FDatabaseStates &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(state));
    for (auto it = FTableLockManagers.rbegin(); it != FTableLockManagers.rend(); ++it)
        (*it)->RemoveState(state);
    if (!unlocked)
        GetEngineManager().RaiseError(QUELDA_TRANSUNLOCK, {.DatabaseName = ProperDatabaseName()});
}

bool TQUELDADatabaseLockManager::TryLockDatabaseAlone()
{
    if (FLockFree)
        return false;
    ReleaseLeftOverLocks();
    const TQUELDALockBytes& b = FSettings.LockBytes;
    if (!FLockFile.LockRegion(b.TransLockByte - b.TransLockRange, b.TransLockRange, true))
        return false;
    if (!FLockFile.LockRegion(b.WriteLockByte - b.TransWriteLockRange, b.TransWriteLockRange, true)) {
        UnlockRange(b.TransLockRange, b.TransLockByte - b.TransLockRange);
        return false;
    }
    return true;
}

void TQUELDADatabaseLockManager::UnlockDatabaseAlone()
{
    const TQUELDALockBytes& b = FSettings.LockBytes;
    UnlockRange(b.TransWriteLockRange, b.WriteLockByte - b.TransWriteLockRange);
    UnlockRange(b.TransLockRange, b.TransLockByte - b.TransLockRange);
}

void TQUELDADatabaseLockManager::TransLockDatabase()
{
    const TQUELDALockBytes& b = FSettings.LockBytes;
    LockDatabaseRegion(FSettings.TransLockTimeout, b.TransLockRange, b.TransLockByte - b.TransLockRange,
                       TQUELDALockState::lsTransLocked);
}

void TQUELDADatabaseLockManager::TransUnlockDatabase()
{
    const TQUELDALockBytes& b = FSettings.LockBytes;
    UnlockDatabaseRegion(b.TransLockRange, b.TransLockByte - b.TransLockRange, TQUELDALockState::lsTransLocked);
}

void TQUELDADatabaseLockManager::TransWriteLockDatabase()
{
    const TQUELDALockBytes& b = FSettings.LockBytes;
    LockDatabaseRegion(FSettings.WriteLockTimeout, b.TransWriteLockRange, b.WriteLockByte - b.TransWriteLockRange,
                       TQUELDALockState::lsWriteLocked);
}

void TQUELDADatabaseLockManager::TransWriteUnlockDatabase()
{
    const TQUELDALockBytes& b = FSettings.LockBytes;
    UnlockDatabaseRegion(b.TransWriteLockRange, b.WriteLockByte - b.TransWriteLockRange,
                         TQUELDALockState::lsWriteLocked);
}
