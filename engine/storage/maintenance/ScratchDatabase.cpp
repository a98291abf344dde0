// A scratch database in a private folder of a database folder.
#include "engine/storage/maintenance/ScratchDatabase.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

// ".kvx-scratch-<process ID>-<random>": the process that made it.
const std::string ScratchPrefix = ".kvx-scratch-";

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

} // namespace

void QUELDARemoveStaleScratchFolders(const std::string& databaseFolder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(kvx::NativePath(databaseFolder), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const int owner = ScratchOwner(it->path().filename().string());
        std::error_code kind;
        if (owner <= 0 || !it->is_directory(kind) || QUELDAProcessExists(owner))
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
    // its native (UTF-8) name and opened under its engine name.
    const std::string engineParent = AddTrailingBackslash(parent);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && FFolder.empty(); ++attempt) {
        const std::string name =
            ScratchPrefix + std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(attempt);
        std::error_code ec;
        if (std::filesystem::create_directory(std::filesystem::path(kvx::NativePath(engineParent + name)), ec)) {
            FFolder = engineParent + name;
            FNativeFolder = kvx::NativePath(FFolder);
        }
    }
    if (FFolder.empty())
        GetEngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = parent});
    try {
        FDatabase = static_cast<TQUELDADatabaseManager*>(FSession.OpenDatabase("", FFolder, false, true, false));
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(FNativeFolder, ec);
        throw;
    }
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
    std::error_code ec;
    std::filesystem::remove_all(FNativeFolder, ec);
}
