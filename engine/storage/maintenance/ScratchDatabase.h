// A scratch database: a private folder inside a database folder, opened as
// a database of the session, that holds temporary tables and file copies
// of a maintenance operation (index builds, optimise). The folder goes with
// everything in it when the scratch database is freed.
#pragma once

#include <string>

class EQUELDAEngineError;

class TQUELDADatabaseManager;
class TQUELDASessionManager;

// Removes the scratch folders in `databaseFolder` that a maintenance
// operation left when its process ended without removing them (a crash):
// only those whose owner is certainly gone, i.e. whose owner's mark nobody
// holds (a process of another computer or namespace holds it across the
// share while it works), and empty ones of this user's (cut before their
// mark was made or after it was removed). Each folder is checked and
// emptied through one descriptor, and its name removed only while it
// still names that folder. Never raises.
void QUELDARemoveStaleScratchFolders(const std::string& databaseFolder);
// True when `folder` (with or without its delimiter) is a scratch folder:
// thrown away with its operation or by the next opening after a crash, so
// nothing in it needs to survive a crash of the system.
bool QUELDAIsScratchFolder(const std::string& folder);

class TQUELDAScratchDatabase {
public:
    // For work on the table `tableName` of the folder `parent`. When no
    // private folder can be made there, raises the system's error (11013
    // when it refused every name) naming that table and folder.
    TQUELDAScratchDatabase(TQUELDASessionManager& session, const std::string& parent, const std::string& tableName);
    // The scratch database of the table `tableName` of `db`: a private
    // folder in db's folder, or db itself when it is the in-memory database
    // (its tables never leave memory).
    TQUELDAScratchDatabase(TQUELDADatabaseManager& db, const std::string& tableName);
    ~TQUELDAScratchDatabase();
    TQUELDAScratchDatabase(const TQUELDAScratchDatabase&) = delete;
    TQUELDAScratchDatabase& operator=(const TQUELDAScratchDatabase&) = delete;
    TQUELDADatabaseManager& Database() { return *FDatabase; }

private:
    // Removes the folder with everything in it and lets go of the owner's
    // mark (the descriptors below).
    void RemoveFolder();

    TQUELDASessionManager& FSession;
    std::string FFolder;        // engine name
    std::string FNativeFolder;  // the same folder on the disk
    std::string FName;          // its name in the database folder (native)
    TQUELDADatabaseManager* FDatabase = nullptr;
    bool FOwned = true;
    // The owner's mark inside the folder, held while the folder is in use.
    int FOwnerMark = -1;
    // The folder and the database folder, opened once when it was made.
    int FFolderHandle = -1;
    int FParentHandle = -1;
};

// An error of a whole-table operation that names a file of its scratch
// folder (the scratch table `scratchTable` there, as a table or one of its
// files, or the folder's lock file) is raised again naming the table
// `tableName` the operation is for, with its code and the system's error
// number: a scratch table's number ("28680") means nothing to the user.
// Returns where the error names something else.
void QUELDANameTableForScratchError(const EQUELDAEngineError& e, const std::string& tableName,
                                    const std::string& scratchTable);
