// Session manager: the session's open databases. Users that name the same
// folder (and, when asked, the same name) share one database manager, which
// lives until its last user closes it.
#include "engine/foundation/session/Session.h"

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/text/Strings.h"

namespace {

bool SameTrimmedText(const std::string& a, const std::string& b)
{
    return CompareTextAnsi(kvx::TrimSpaces(a), kvx::TrimSpaces(b)) == 0;
}

// Whether a path is already in the form AddTrailingBackslash gives it:
// no blanks around it, "/" as its only delimiter and one at its end.
bool InFolderForm(std::string_view path)
{
    return !path.empty() && path.back() == '/' && path.find('\\') == std::string_view::npos &&
           kvx::TrimSpaces(path).size() == path.size();
}

} // namespace

std::vector<TQUELDASessionDatabase*> TQUELDASessionManager::DatabaseManagers() const
{
    std::vector<TQUELDASessionDatabase*> result;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FDatabaseManagers.NextObject(handle, object))
        result.push_back(static_cast<TQUELDASessionDatabase*>(object));
    return result;
}

TQUELDASessionDatabase* TQUELDASessionManager::FindDatabase(const std::string& Name, const std::string& Directory,
                                                            bool CompareDirectory, bool CompareNames) const
{
    // In handle order, as DatabaseManagers() lists them.
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FDatabaseManagers.NextObject(handle, object)) {
        auto* db = static_cast<TQUELDASessionDatabase*>(object);
        if (CompareDirectory && !SameTrimmedText(db->Directory(), Directory))
            continue;
        if (CompareNames && !SameTrimmedText(db->Name(), Name))
            continue;
        return db;
    }
    return nullptr;
}

TQUELDASessionDatabase* TQUELDASessionManager::AddDatabase(const std::string& Name, const std::string& Directory,
                                                           bool KeepSharedTablesOpen)
{
    std::unique_ptr<TQUELDASessionDatabase> db = FDatabaseFactory(*this, Name, Directory);
    FDatabaseManagers.AddObject(db.get(), false);
    TQUELDASessionDatabase* added = db.release();
    added->IncUseCount();
    added->SetKeepTablesOpen(KeepSharedTablesOpen);
    return added;
}

TQUELDASessionDatabase* TQUELDASessionManager::OpenDatabase(const std::string& DatabaseName,
                                                            const std::string& DatabasePath,
                                                            bool KeepSharedTablesOpen, bool NoRemoteCall,
                                                            bool CompareNames)
{
    if (!FIsRemote) {
        // A path in folder form (as every database of the session keeps
        // its folder) is used as it is, without a copy.
        std::string made;
        const std::string* folder = &made;
        if (!IsMemoryDatabaseName(DatabaseName)) {
            if (InFolderForm(DatabasePath))
                folder = &DatabasePath;
            else
                made = AddTrailingBackslash(kvx::TrimSpaces(DatabasePath).empty() ? GetCurrentDirectoryName()
                                                                                 : DatabasePath);
        } else if (!kvx::TrimSpaces(DatabasePath).empty()) {
            made = AddTrailingBackslash(DatabasePath);
        }
        const std::string& directory = *folder;
        if (TQUELDASessionDatabase* db = FindDatabase(DatabaseName, directory, true, CompareNames)) {
            db->IncUseCount();
            if (db == FPrivateDatabase) {
                // Another user of the private folder: the session lets go of
                // its own use, and a database nobody else used is this
                // opener's as if it were new.
                FPrivateDatabase = nullptr;
                db->DecUseCount();
                if (db->UseCount() == 1)
                    db->SetKeepTablesOpen(KeepSharedTablesOpen);
            }
            return db;
        }
        return AddDatabase(DatabaseName, directory, KeepSharedTablesOpen);
    }

    // A database the session already holds is shared without asking the
    // server again: the server counts one open per session database.
    if (TQUELDASessionDatabase* db = FindDatabase(DatabaseName, {}, false, true)) {
        db->IncUseCount();
        return db;
    }
    std::int32_t remoteID = 0;
    bool readOnly = false;
    if (!NoRemoteCall)
        RemoteClient().OpenDatabase(DatabaseName, KeepSharedTablesOpen, remoteID, readOnly);
    TQUELDASessionDatabase* db = AddDatabase(DatabaseName, {}, KeepSharedTablesOpen);
    if (!NoRemoteCall)
        db->SetRemoteInfo(remoteID, readOnly);
    return db;
}

TQUELDASessionDatabase* TQUELDASessionManager::OpenPrivateDatabase()
{
    if (FPrivateDatabase != nullptr) {
        FPrivateDatabase->IncUseCount();
        return FPrivateDatabase;
    }
    const std::string folder = PrivateDirectory();
    TQUELDASessionDatabase* db = OpenDatabase(folder, folder, false, false, false);
    // Held only while nobody else has the folder open: a database of the
    // user's in the same folder closes (and rolls back, and lets its tables
    // go) with its user's last close, as before.
    if (!FIsRemote && db->UseCount() == 1) {
        db->IncUseCount();
        FPrivateDatabase = db;
    }
    return db;
}

void TQUELDASessionManager::ReleasePrivateDatabase()
{
    TQUELDASessionDatabase* db = FPrivateDatabase;
    FPrivateDatabase = nullptr;
    if (db != nullptr)
        CloseDatabase(db, false);
}

void TQUELDASessionManager::CloseDatabase(TQUELDASessionDatabase* ExistingDatabaseManager, bool NoRemoteCall)
{
    TQUELDASessionDatabase* db = ExistingDatabaseManager;
    if (db == nullptr || db->Handle() == 0 || FDatabaseManagers.FindObject(db->Handle()) != db ||
        db->UseCount() == 0)
        return;
    db->DecUseCount();
    if (db->UseCount() > 0 || db->Resetting())
        return;
    FDatabaseManagers.RemoveObject(db, false);
    std::unique_ptr<TQUELDASessionDatabase> owned(db);
    if (FIsRemote && !NoRemoteCall && FRemote != nullptr) {
        try {
            FRemote->CloseDatabase(db->RemoteID());
        } catch (...) {
            // The server forgets the database with the connection anyway.
        }
    }
    owned->Reset(false);
}

void TQUELDASessionManager::ResetDatabases(bool ResetCursors)
{
    for (TQUELDASessionDatabase* db : DatabaseManagers())
        db->Reset(ResetCursors);
}

bool TQUELDASessionManager::HasOpenDatabases() const
{
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    return FDatabaseManagers.NextObject(handle, object);
}

void TQUELDASessionManager::SetDatabaseEventHandlers(const TQUELDADatabaseEventHandlers& Handlers)
{
    for (TQUELDASessionDatabase* db : DatabaseManagers())
        db->SetEventHandlers(Handlers);
}
