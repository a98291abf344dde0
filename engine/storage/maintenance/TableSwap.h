// Putting a rewritten table in the place of the old one (optimise, alter,
// upgrade). The old files are never deleted before the new ones are in
// place under the final name: the new files move into the table's folder
// under temporary names, the old ones move to their backup (or temporary)
// names, the new ones take the final names, and only then are unwanted
// backups deleted. A failing step moves every file back where it was.
#pragma once

#include <string>

class TQUELDADatabaseManager;
class TQUELDATableLockManager;

// Keeps every other opening of a table away, across processes, from the
// moment a maintenance operation gives up its exclusive opening until its
// rewritten files are in place: the table's write lock in the database's
// lock file (every opening takes the table's read lock before it opens the
// files). Taken while the operation still holds the table exclusively, so
// no other process can be inside; nothing where the database has no lock
// file (in memory). Released by the destructor.
class TQUELDATableSwapHold {
public:
    // 10227 when the lock is not obtained within the write-lock time-out.
    TQUELDATableSwapHold(TQUELDADatabaseManager& db, const std::string& tableName);
    ~TQUELDATableSwapHold();
    TQUELDATableSwapHold(const TQUELDATableSwapHold&) = delete;
    TQUELDATableSwapHold& operator=(const TQUELDATableSwapHold&) = delete;

private:
    TQUELDATableLockManager* FLocks = nullptr;
};

// Replaces the closed table `tableName` of `db` by the closed table
// `rewrittenName` of `rewrittenDb` (the same or another folder). Unless
// suppressBackups the old files stay under the backup extensions (replacing
// older backups). Raises 11013 when either table is in use, and the
// operating system's error of a failed rename, after which both tables are
// as they were.
void SwapInRewrittenTable(TQUELDADatabaseManager& db, const std::string& tableName,
                          TQUELDADatabaseManager& rewrittenDb, const std::string& rewrittenName, bool suppressBackups);
