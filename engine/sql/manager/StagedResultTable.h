// The named result of a SELECT ... INTO in a database folder, built whole
// beside the table it replaces: in a scratch folder of the table's
// database, under the table's own name, and put in the table's place (or
// made the new table) by the safe swap only once every row is in and on
// the disk. A failure, a stop or a crash before the swap's note leaves the
// table as it was (or no table), after it the table is the whole result.
// The statement's result cursor stays one object throughout (a server's
// client holds it by its handle): its database link points at the scratch
// folder while the rows go in, and at the table's database once they are
// in place. Used by the statement's thread.
#pragma once

#include "engine/storage/managers/DatabaseManager.h"

#include <functional>
#include <memory>
#include <string>

class EQUELDAEngineError;
class TQUELDACursorDatabaseLink;
class TQUELDAScratchDatabase;

// Raises the error again as one of the table `TableName` of the database
// `DatabaseName`, with its code, cause and other names: a failure of a
// scratch folder or of a table in it is told of the table it was for.
[[noreturn]] void RaiseAsErrorOfTable(const EQUELDAEngineError& Error, const std::string& DatabaseName,
                                      const std::string& TableName);

class TQUELDAStagedResultTable {
public:
    // For the table `TableName` of `Target` (a local database folder), made
    // from `Shape` (checked and completed) and, where `Encrypted`, with
    // `Password`, which the session must know while a table is made or
    // opened.
    TQUELDAStagedResultTable(TQUELDADatabaseManager& Target, std::string TableName,
                             TQUELDADatabaseManager::TResultTableShape Shape, bool Encrypted, std::string Password);
    ~TQUELDAStagedResultTable();
    TQUELDAStagedResultTable(const TQUELDAStagedResultTable&) = delete;
    TQUELDAStagedResultTable& operator=(const TQUELDAStagedResultTable&) = delete;

    // Makes a fresh scratch folder with the empty table in it, points
    // `Link` (no table open through it) there and runs `Open`, which opens
    // the result cursor on it; the scratch folder of an earlier stage goes.
    // Raises what the folder's or the table's making or opening raises,
    // told of the table.
    void Stage(TQUELDACursorDatabaseLink& Link, const std::function<void()>& Open);
    // Whether the table is being built (Link points into the scratch folder).
    bool Staged() const { return FScratch != nullptr; }
    // Puts the complete table, closed and synced, in the place of the table
    // of its name (a new table where there is none) and points `Link` at
    // the table's database, where `Reopen` then opens it while no other
    // opening can get in. Raises 11013 when the table is in use or in a
    // transaction, and the errors of the swap, with the table as it was
    // and Link still on the scratch folder; 9219 when the new table is in
    // place but its folder's sync failed or Reopen failed (the system's
    // error kept).
    void Place(TQUELDACursorDatabaseLink& Link, const std::function<void()>& Reopen);
    // Raises an error of the table being built as one of the table it is
    // made for; others as they are. REQUIRES: called by the handler of
    // `Error`.
    [[noreturn]] void Rethrow(const EQUELDAEngineError& Error) const;

private:
    TQUELDADatabaseManager& FTarget;
    std::string FTableName;
    TQUELDADatabaseManager::TResultTableShape FShape;
    bool FEncrypted;
    std::string FPassword;
    std::unique_ptr<TQUELDAScratchDatabase> FScratch;
};
