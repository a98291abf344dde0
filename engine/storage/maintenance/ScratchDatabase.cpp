// A scratch database in a private folder of a database folder.
#include "engine/storage/maintenance/ScratchDatabase.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <stdio.h>
#include <unistd.h>

namespace {

// ".kvx-scratch-<process ID>-<random>": the process that made it.
const std::string ScratchPrefix = ".kvx-scratch-";
// A folder in the making, before its owner's mark is held: never removed by
// another process (a crash in that moment leaves it, empty or with the mark).
const std::string ScratchMakingPrefix = ".kvx-making-";
// The owner's mark inside a scratch folder: created and held open by the
// operation (its exclusive share) as long as the folder is in use. The
// share is a byte-range lock, which holds across a network share, so
// another computer (or another process ID namespace) that finds the
// folder can tell a live one from one whose owner is gone.
const std::string ScratchOwnerMark = ".kvx-owner";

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

// Whether the owner of the scratch folder `native` is certainly gone: its
// mark is a regular file that nobody holds open. A folder without a mark
// (made by an older build, or cut in its making) is never taken for dead.
bool ScratchOwnerGone(const std::filesystem::path& native)
{
    const std::filesystem::path mark = native / ScratchOwnerMark;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(mark, ec)))
        return false;
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    const kvx::OSFileHandle h = files.Open(kvx::EngineNameOfNative(mark.string()), true, true);
    if (h == kvx::InvalidOSFileHandle)
        return false;
    files.Close(h);
    return true;
}

} // namespace

void QUELDARemoveStaleScratchFolders(const std::string& databaseFolder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(kvx::NativePath(databaseFolder), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int owner = ScratchOwner(name);
        const bool making = name.compare(0, ScratchMakingPrefix.size(), ScratchMakingPrefix) == 0;
        std::error_code kind;
        // A live process of the ID here keeps it without a look at the mark
        // (the ID may be another namespace's or computer's: keeping is
        // never wrong); a link of the name is nobody's scratch folder. One
        // cut in its making goes once its mark is there and free.
        if ((owner <= 0 && !making) || !it->is_directory(kind) || it->is_symlink(kind) ||
            (owner > 0 && QUELDAProcessExists(owner)) || !ScratchOwnerGone(it->path()))
            continue;
        std::error_code gone;
        std::filesystem::remove_all(it->path(), gone);
    }
}

bool QUELDAIsScratchFolder(const std::string& folder)
{
    std::string name = folder;
    while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    const std::size_t slash = name.find_last_of("/\\");
    return ScratchOwner(slash == std::string::npos ? name : name.substr(slash + 1)) > 0;
}

TQUELDAScratchDatabase::TQUELDAScratchDatabase(TQUELDASessionManager& session, const std::string& parent)
    : FSession(session)
{
    // `parent` is an engine text (Windows-1252); the folder is made under
    // its native (UTF-8) name and opened under its engine name. It is made
    // under a name that no clean-up takes, gets its owner's mark (held from
    // its creation on), and only then takes its scratch name.
    const std::string engineParent = AddTrailingBackslash(parent);
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    std::random_device random;
    int failure = 0;
    for (int attempt = 0; attempt < 100 && FFolder.empty(); ++attempt) {
        const std::string unique = std::to_string(random()) + std::to_string(attempt);
        const std::string making = engineParent + ScratchMakingPrefix + unique;
        const std::string name = engineParent + ScratchPrefix + std::to_string(::getpid()) + "-" + unique;
        const std::filesystem::path nativeMaking(kvx::NativePath(making));
        std::error_code ec;
        if (!std::filesystem::create_directory(nativeMaking, ec)) {
            failure = ec ? ec.value() : EEXIST;
            continue;
        }
        FOwnerMark = files.CreateNew(making + "/" + ScratchOwnerMark);
        if (FOwnerMark == kvx::InvalidOSFileHandle) {
            failure = OSLastError();
            std::filesystem::remove_all(nativeMaking, ec);
            break;
        }
        if (::renameat2(AT_FDCWD, nativeMaking.c_str(), AT_FDCWD, kvx::NativePath(name).c_str(), RENAME_NOREPLACE) !=
            0) {
            failure = errno;
            files.Close(FOwnerMark);
            FOwnerMark = kvx::InvalidOSFileHandle;
            std::filesystem::remove_all(nativeMaking, ec);
            if (failure == EEXIST)
                continue;
            break;
        }
        FFolder = name;
        FNativeFolder = kvx::NativePath(FFolder);
    }
    if (FFolder.empty()) {
        kvx::SetOSLastError(failure);
        GetEngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = parent});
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
    // The mark goes last but one: once it is let go, the folder is anyone's
    // to remove.
    if (FOwnerMark != kvx::InvalidOSFileHandle)
        kvx::ActiveFileSystem().Close(FOwnerMark);
    FOwnerMark = kvx::InvalidOSFileHandle;
    std::error_code ec;
    std::filesystem::remove_all(FNativeFolder, ec);
}

TQUELDAScratchDatabase::TQUELDAScratchDatabase(TQUELDADatabaseManager& db)
    : FSession(db.SessionManager())
{
    if (db.InMemory()) {
        FDatabase = &db;
        FOwned = false;
        return;
    }
    TQUELDAScratchDatabase made(db.SessionManager(), db.Directory());
    FFolder = made.FFolder;
    FNativeFolder = made.FNativeFolder;
    FDatabase = made.FDatabase;
    FOwnerMark = made.FOwnerMark;
    made.FOwnerMark = kvx::InvalidOSFileHandle;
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
