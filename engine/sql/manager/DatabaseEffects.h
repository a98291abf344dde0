// The rights of the server's configuration, and what each effect on a
// database needs of them. Every rights check of the server asks here, the
// SQL statements (through the session's check-rights event) as much as the
// requests of the remote cursors and components, so that a statement and a
// request with the same effect need the same rights.
#pragma once

#include <cstdint>
#include <vector>

class TQUELDASessionManager;
class TQUELDASessionDatabase;

// Database rights of the server's configuration (bit numbers of a user's
// rights on a database).
enum : std::uint8_t {
    drRead = 0, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain, drBackup, drRestore,
};

// What a statement or request does to a database.
enum class TDatabaseEffect : std::uint8_t {
    ReadRows,       // read a table's rows (open it, select from it)
    InsertRows,     // add rows (append, insert, import, a stream's new rows)
    ChangeRows,     // change stored rows
    DeleteRows,     // delete stored rows
    NewTable,       // make a table where none of its name is
    ReplaceTable,   // put a new table in the place of one of its name
    EmptyTable,     // delete every row of a table at once
    DropTable,      // delete a table
    AlterTable,     // change a table's structure
    RenameTable,    // give a table another name
    AddIndex,       // add an index to a table
    DropIndex,      // delete an index (or all of them)
    MaintainTable,  // verify, repair, upgrade or optimise a table
    WriteFile,      // write a table's rows into a file of the database's folder (export)
    Backup,         // back up tables into a file
    Restore,        // read a backup file or restore tables from it
};

// The rights the effect needs, every one of them, in ascending order: a
// replaced table needs the right to make a table and what a DROP and a
// DELETE of the old one need; an emptied one what a DELETE needs; an index
// added the create right, an index deleted the drop right; an export the
// read and the create right.
std::vector<std::uint8_t> RightsOfEffect(TDatabaseEffect Effect);

// A new table (NewTable) or, where one of its name exists, a replaced one.
inline TDatabaseEffect TableMakingEffect(bool TableExists)
{
    return TableExists ? TDatabaseEffect::ReplaceTable : TDatabaseEffect::NewTable;
}

// Asks the session's check-rights event (the server's rights check) for
// each right the effect needs; the first one missing raises (11288).
void CheckEffectRights(TQUELDASessionManager& Session, TQUELDASessionDatabase& Database, TDatabaseEffect Effect);
