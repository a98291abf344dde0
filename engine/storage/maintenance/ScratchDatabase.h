// A scratch database: a private folder inside a database folder, opened as
// a database of the session, that holds temporary tables and file copies
// of a maintenance operation (index builds, optimise). The folder goes with
// everything in it when the scratch database is freed.
#pragma once

#include <string>

class TQUELDADatabaseManager;
class TQUELDASessionManager;

class TQUELDAScratchDatabase {
public:
    // Raises 11013 when no private folder can be made in `parent`.
    TQUELDAScratchDatabase(TQUELDASessionManager& session, const std::string& parent);
    ~TQUELDAScratchDatabase();
    TQUELDAScratchDatabase(const TQUELDAScratchDatabase&) = delete;
    TQUELDAScratchDatabase& operator=(const TQUELDAScratchDatabase&) = delete;
    TQUELDADatabaseManager& Database() { return *FDatabase; }

private:
    TQUELDASessionManager& FSession;
    std::string FFolder;        // engine name
    std::string FNativeFolder;  // the same folder on the disk
    TQUELDADatabaseManager* FDatabase = nullptr;
};
