// A scratch database in a private folder of a database folder.
#include "engine/storage/maintenance/ScratchDatabase.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <filesystem>
#include <random>

TQUELDAScratchDatabase::TQUELDAScratchDatabase(TQUELDASessionManager& session, const std::string& parent)
    : FSession(session)
{
    // `parent` is an engine text (Windows-1252); the folder is made under
    // its native (UTF-8) name and opened under its engine name.
    const std::string engineParent = AddTrailingBackslash(parent);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && FFolder.empty(); ++attempt) {
        const std::string name = ".kvx-scratch-" + std::to_string(random()) + std::to_string(attempt);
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

TQUELDAScratchDatabase::~TQUELDAScratchDatabase()
{
    FSession.CloseDatabase(FDatabase, true);
    std::error_code ec;
    std::filesystem::remove_all(FNativeFolder, ec);
}
