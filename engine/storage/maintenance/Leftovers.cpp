// The leftovers of cut operations beside the tables, finished or removed.
#include "engine/storage/maintenance/Leftovers.h"

#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/Journal.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool LeftoverEndsWith(const std::string& name, const char* suffix)
{
    const std::string s = suffix;
    return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
}

std::string LeftoverStem(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

void QUELDAFinishLeftovers(TQUELDADatabaseManager& db)
{
    const std::string folder = db.Directory();
    std::vector<std::string> names;
    OSGetFileNames(names, folder + "*", true);
    std::vector<std::string> found;
    for (const std::string& name : names)
        if (LeftoverEndsWith(name, "-swp") || LeftoverEndsWith(name, "-rst") || LeftoverEndsWith(name, "-old") ||
            LeftoverEndsWith(name, "-bak") ||
            (name.rfind("kvx-", 0) == 0 && (LeftoverEndsWith(name, ".swn") || LeftoverEndsWith(name, ".mjn"))))
            found.push_back(name);
    if (found.empty())
        return;
    // A note that stays belongs to a live swap or could not be finished:
    // its files are its own.
    for (const std::string& name : found)
        if (LeftoverEndsWith(name, ".swn"))
            return;
    TQUELDADatabaseLockManager* locks = db.LockManager();
    if (locks == nullptr || !locks->TryLockDatabaseAlone())
        return;
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    const std::string dataExtension = db.EngineManager().Settings().DataExtension;
    // The tables without a data file, looked at before anything moves.
    std::vector<std::string> withoutData;
    for (const std::string& name : found)
        if (LeftoverEndsWith(name, "-old")) {
            const std::string table = LeftoverStem(name.substr(0, name.size() - 4));
            if (!OSFileExists(folder + table + dataExtension))
                withoutData.push_back(table);
        }
    // The database journals that a table journal still names: those
    // tables roll back at their next opening, which then removes it.
    std::vector<std::string> namedJournals;
    for (const std::string& name : names)
        if (LeftoverEndsWith(name, ".jnl")) {
            const std::string named = QUELDADatabaseJournal::NamedBy(folder + name);
            namedJournals.push_back(named.substr(named.find_last_of("/\\") + 1));
        }
    bool changed = false;
    try {
        for (const std::string& name : found) {
            const std::string full = folder + name;
            const std::string final = full.substr(0, full.size() - 4);
            if (LeftoverEndsWith(name, "-swp") || LeftoverEndsWith(name, "-rst")) {
                changed = files.Delete(full) || changed;
            } else if (LeftoverEndsWith(name, "-old")) {
                // The table's data file decides: in place, the swap is done
                // and the old file goes; missing, the old files are the
                // table and take their names back.
                const std::string table = LeftoverStem(name.substr(0, name.size() - 4));
                if (std::find(withoutData.begin(), withoutData.end(), table) == withoutData.end())
                    changed = files.Delete(full) || changed;
                else if (!OSFileExists(final))
                    changed = files.Rename(full, final) || changed;
            } else if (LeftoverEndsWith(name, ".mjn")) {
                // Empty or torn (cut before its sync: no table journal
                // names it yet), or of a committed or rolled back
                // transaction: nothing needs it.
                if (std::find(namedJournals.begin(), namedJournals.end(), name) == namedJournals.end())
                    changed = files.Delete(full) || changed;
            } else if (LeftoverEndsWith(name, "-bak")) {
                if (!OSFileExists(final) && QUELDABackupFileWhole(db.EngineManager().FileServices(), full))
                    changed = files.Rename(full, final) || changed;
                else
                    changed = files.Delete(full) || changed;
            }
        }
        if (changed)
            files.SyncFolder(folder + "x");
    } catch (...) {
        // Left for the next opening.
    }
    try {
        locks->UnlockDatabaseAlone();
    } catch (...) {
    }
}
