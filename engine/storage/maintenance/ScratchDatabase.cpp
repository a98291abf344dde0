// A scratch database in a private folder of a database folder.
#include "engine/storage/maintenance/ScratchDatabase.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/OSLocks.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/rtl/OwnedFolders.h"
#include "platform/rtl/Win1252.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// ".kvx-scratch-<process ID>-<random>": the process that made it.
const std::string ScratchPrefix = ".kvx-scratch-";
// A folder in the making, before its owner's mark is held.
const std::string ScratchMakingPrefix = ".kvx-making-";
// The owner's mark inside a scratch folder: created and held open by the
// operation (the engine's exclusive share of the file) as long as the
// folder is in use. The share is a byte-range lock, which holds across a
// network share, so another computer (or another process ID namespace)
// that finds the folder can tell a live one from one whose owner is gone.
const std::string ScratchOwnerMark = rtl::FolderOwnerMark;

// The process ID in a scratch folder's name; 0 when there is none.
int ScratchOwner(const std::string& name)
{
    if (name.compare(0, ScratchPrefix.size(), ScratchPrefix) != 0)
        return 0;
    long long value = 0;
    std::size_t i = ScratchPrefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && value < 1000000000LL; ++i)
        value = value * 10 + (name[i] - '0');
    return i < name.size() && name[i] == '-' ? static_cast<int>(value) : 0;
}

// Scratch folders are emptied and removed through the engine's file seam,
// relative to the folder's descriptor.
bool RemoveScratchEntry(int folder, const std::string& name, bool subFolder)
{
    return kvx::ActiveFileSystem().RemoveAt(folder, name, subFolder);
}

// The mark of the scratch folder open at `folder` when its owner is
// certainly gone: a regular file with one name, of the folder's owner,
// that nobody holds (its exclusive share can be taken). The descriptor
// that now holds it, or -1. A folder without a mark is never taken for
// dead by this (an older build's, or one cut in its making).
int TakeDeadScratchMark(int folder)
{
    struct stat self {};
    if (::fstat(folder, &self) != 0)
        return -1;
    const int mark = ::openat(folder, ScratchOwnerMark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mark < 0)
        return -1;
    struct stat st {};
    if (::fstat(mark, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != self.st_uid ||
        !kvx::AcquireOpenShare(mark, true)) {
        ::close(mark);
        return -1;
    }
    return mark;
}

// Whether the folder open at `folder` is an empty one of this user's: a
// scratch folder whose owner was cut between making it and its mark, or
// between removing the mark and the folder. Nobody needs it: an owner still
// at work holds its mark in it from before the folder takes its scratch
// name until the folder goes, and one still making it makes another when
// its folder is gone.
bool EmptyOwnScratchFolder(int folder)
{
    struct stat self {};
    return ::fstat(folder, &self) == 0 && self.st_uid == ::geteuid() && rtl::FolderEmpty(folder);
}

// Removes the mark (when given), then the folder `name` of `parent` that
// this process made and opened at `folder`, while the name still names it.
void DiscardScratchFolder(int parent, const std::string& name, int folder, int mark)
{
    if (mark >= 0) {
        RemoveScratchEntry(folder, ScratchOwnerMark, false);
        ::close(mark);
    }
    rtl::RemoveFolderEntry(parent, name, folder, RemoveScratchEntry);
    ::close(folder);
}

} // namespace

void QUELDARemoveStaleScratchFolders(const std::string& databaseFolder)
{
    // Every check and removal goes through descriptors: a name swapped
    // between the check and the removal (another folder renamed into the
    // dead one's place) changes nothing.
    const int parent = ::open(kvx::NativePath(databaseFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    std::vector<std::string> names;
    rtl::ListFolderAt(parent, names);
    for (const std::string& name : names) {
        const int owner = ScratchOwner(name);
        const bool making = name.compare(0, ScratchMakingPrefix.size(), ScratchMakingPrefix) == 0;
        if (owner <= 0 && !making)
            continue;
        // A link of the name is nobody's scratch folder.
        const int folder = rtl::OpenFolderNoFollow(parent, name);
        if (folder < 0)
            continue;
        // Another live process of the ID here keeps it without a look at
        // the mark (the ID may be another namespace's or computer's:
        // keeping is never wrong); this process's own go by their mark.
        bool emptied = EmptyOwnScratchFolder(folder);
        int mark = -1;
        if (!emptied && (owner <= 0 || owner == ::getpid() || !QUELDAProcessExists(owner))) {
            mark = TakeDeadScratchMark(folder);
            emptied = mark >= 0 && rtl::RemoveFolderContents(folder, {}, RemoveScratchEntry);
        }
        if (emptied)
            rtl::RemoveFolderEntry(parent, name, folder, RemoveScratchEntry);
        if (mark >= 0)
            ::close(mark);
        ::close(folder);
    }
    ::close(parent);
}

bool QUELDAIsScratchFolder(const std::string& folder)
{
    std::string name = folder;
    while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    const std::size_t slash = name.find_last_of("/\\");
    return ScratchOwner(slash == std::string::npos ? name : name.substr(slash + 1)) > 0;
}

TQUELDAScratchDatabase::TQUELDAScratchDatabase(TQUELDASessionManager& session, const std::string& parent,
                                               const std::string& tableName)
    : FSession(session)
{
    // `parent` is an engine text (Windows-1252); the folder is made under
    // its native (UTF-8) name and opened under its engine name. It is made
    // (mode 0700: nobody else puts anything into it) under a name that no
    // clean-up takes while it holds anything, gets its owner's mark (held
    // from its creation on), and only then takes its scratch name. Each
    // step goes through the folder's descriptor: a name swapped by someone
    // who may write the database folder makes the step fail and the next
    // attempt take a fresh name.
    const std::string engineParent = AddTrailingBackslash(parent);
    int failure = 0;
    FParentHandle = ::open(kvx::NativePath(engineParent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FParentHandle < 0)
        failure = errno;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && FFolder.empty() && FParentHandle >= 0; ++attempt) {
        const std::string unique = std::to_string(random()) + std::to_string(attempt);
        const std::string making = ScratchMakingPrefix + unique;
        const std::string name = ScratchPrefix + std::to_string(::getpid()) + "-" + unique;
        if (::mkdirat(FParentHandle, making.c_str(), 0700) != 0) {
            failure = errno;
            if (failure == EEXIST)
                continue;
            break;
        }
        // Another opening may take an empty folder in the making away: a
        // fresh one then.
        const int folder = rtl::OpenFolderNoFollow(FParentHandle, making);
        if (folder < 0) {
            failure = errno;
            continue;
        }
        // A folder that is not the new one (swapped in) is left to its
        // owner and a fresh name tried; a status or a listing the system
        // cannot give ends the making with its cause.
        errno = 0;
        if (!rtl::FolderPrivateToUser(folder) || !rtl::FolderEmpty(folder)) {
            failure = errno;
            if (failure == 0) {
                failure = EEXIST;
                ::close(folder);
                continue;
            }
            DiscardScratchFolder(FParentHandle, making, folder, -1);
            break;
        }
        const int mark =
            ::openat(folder, ScratchOwnerMark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (mark < 0 || !kvx::AcquireOpenShare(mark, true)) {
            failure = errno;
            if (mark >= 0)
                RemoveScratchEntry(folder, ScratchOwnerMark, false);
            DiscardScratchFolder(FParentHandle, making, folder, -1);
            if (mark >= 0)
                ::close(mark);
            if (failure == ENOENT || failure == EBUSY)
                continue;
            break;
        }
        struct stat made {};
        struct stat named {};
        if (!kvx::ActiveFileSystem().RenameEntryAt(FParentHandle, making, name)) {
            failure = OSLastError();
            DiscardScratchFolder(FParentHandle, making, folder, mark);
            if (failure == EEXIST || failure == ENOENT)
                continue;
            break;
        }
        // The name must still name the folder made: else it was swapped
        // (a fresh attempt); a status the system cannot give ends it.
        int statusError = 0;
        bool gone = false;
        if (::fstat(folder, &made) != 0)
            statusError = errno;
        else if (::fstatat(FParentHandle, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            gone = errno == ENOENT;
            statusError = gone ? 0 : errno;
        }
        if (statusError != 0) {
            failure = statusError;
            DiscardScratchFolder(FParentHandle, name, folder, mark);
            break;
        }
        if (gone || made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
            failure = EEXIST;
            DiscardScratchFolder(FParentHandle, name, folder, mark);
            continue;
        }
        FFolder = engineParent + name;
        FNativeFolder = kvx::NativePath(FFolder);
        FName = name;
        FFolderHandle = folder;
        FOwnerMark = mark;
    }
    if (FFolder.empty()) {
        if (FParentHandle >= 0)
            ::close(FParentHandle);
        FParentHandle = -1;
        // Told of the table the folder was for, with what the system said.
        kvx::SetOSLastError(failure);
        GetEngineManager().RaiseFileError(failure != 0 ? kvx::EngineErrorOfOSError(failure) : QUELDA_OSEACCES,
                                      {.DatabaseName = RemoveTrailingBackslashes(parent), .TableName = tableName});
    }
    try {
        FDatabase = static_cast<TQUELDADatabaseManager*>(FSession.OpenDatabase("", FFolder, false, true, false));
    } catch (...) {
        RemoveFolder();
        throw;
    }
}

void TQUELDAScratchDatabase::RemoveFolder()
{
    // Through the folder's descriptor: what it holds but the mark, then
    // the mark while it is still held (until then nobody takes the folder
    // for a dead one), then the folder's name while it still names it.
    if (FFolderHandle >= 0) {
        const bool emptied = rtl::RemoveFolderContents(FFolderHandle, ScratchOwnerMark, RemoveScratchEntry) &&
                             RemoveScratchEntry(FFolderHandle, ScratchOwnerMark, false);
        if (FOwnerMark >= 0)
            ::close(FOwnerMark);
        FOwnerMark = -1;
        if (emptied)
            rtl::RemoveFolderEntry(FParentHandle, FName, FFolderHandle, RemoveScratchEntry);
        ::close(FFolderHandle);
        FFolderHandle = -1;
    }
    if (FOwnerMark >= 0)
        ::close(FOwnerMark);
    FOwnerMark = -1;
    if (FParentHandle >= 0)
        ::close(FParentHandle);
    FParentHandle = -1;
}

TQUELDAScratchDatabase::TQUELDAScratchDatabase(TQUELDADatabaseManager& db, const std::string& tableName)
    : FSession(db.SessionManager())
{
    if (db.InMemory()) {
        FDatabase = &db;
        FOwned = false;
        return;
    }
    TQUELDAScratchDatabase made(db.SessionManager(), db.Directory(), tableName);
    FFolder = made.FFolder;
    FNativeFolder = made.FNativeFolder;
    FName = made.FName;
    FDatabase = made.FDatabase;
    FOwnerMark = std::exchange(made.FOwnerMark, -1);
    FFolderHandle = std::exchange(made.FFolderHandle, -1);
    FParentHandle = std::exchange(made.FParentHandle, -1);
    made.FOwned = false;
}

TQUELDAScratchDatabase::~TQUELDAScratchDatabase()
{
    if (!FOwned)
        return;
    try {
        FSession.CloseDatabase(FDatabase, true);
    } catch (...) {
        // The folder goes below all the same; nothing leaves a destructor.
    }
    RemoveFolder();
}

void QUELDANameTableForScratchError(const EQUELDAEngineError& e, const std::string& tableName,
                                    const std::string& scratchTable)
{
    const std::string& named = e.ErrorTableName();
    const std::size_t slash = named.find_last_of("/\\");
    bool scratch = false;
    if (slash != std::string::npos) {
        const std::size_t folder = slash == 0 ? std::string::npos : named.find_last_of("/\\", slash - 1);
        const std::string part = named.substr(folder == std::string::npos ? 0 : folder + 1);
        scratch = part.starts_with(".kvx-scratch-") || part.starts_with(".kvx-making-");
    }
    const std::string last = slash == std::string::npos ? named : named.substr(slash + 1);
    // The scratch folder itself.
    scratch = scratch || last.starts_with(".kvx-scratch-") || last.starts_with(".kvx-making-");
    if (!scratch && !scratchTable.empty())
        scratch = rtl::SameText(last, scratchTable) ||
                  (last.size() > scratchTable.size() && last[scratchTable.size()] == '.' &&
                   rtl::SameText(last.substr(0, scratchTable.size()), scratchTable));
    if (!scratch || tableName.empty() || rtl::SameText(named, tableName))
        return;
    kvx::EngineErrorDetails details = e.Context();
    details.TableName = tableName;
    if (e.OSErrorCode() != 0) {
        kvx::SetOSLastError(e.OSErrorCode());
        GetEngineManager().RaiseFileError(e.ErrorCode(), details);
    }
    GetEngineManager().RaiseError(e.ErrorCode(), details);
}
