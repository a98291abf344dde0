// Notes that make renaming a table, moving it into another database and
// deleting it all or nothing (docs/journal.md, "Renaming and deleting a
// table").
//
// A rename writes a note "<new data file>-ren" in the target folder before
// its first rename, and when the table leaves its folder a note "<old data
// file>-ren" in the old folder first; the synced note of the target folder
// is the commit point. A deletion writes "<data file>-del" listing the
// table's other files; the deletion of the data file is its commit point.
// The owner holds its notes open exclusively while it works; whoever opens
// the database or a table of the folder and can open a note exclusively
// (its owner died) finishes the operation forward or drops it, by the rule
// of its commit point. Used by the calling session's thread.
#pragma once

#include "engine/storage/maintenance/NoteTrust.h"

#include <functional>
#include <string>
#include <vector>

// One file of a table that changes its name (plain names: the source's in
// the source folder, the target's in the target folder).
struct TQUELDANoteRename {
    std::string From;
    std::string To;
};

namespace QUELDATableNotes {

// Renames the files of a table from `sourceFolder` into `targetFolder` (each
// with its delimiter; the same folder for a rename in place), the data file
// last in `renames`. `rename` renames one file (full names) and raises on
// failure; it also undoes a rename. A failure before the commit point
// raises 9218, one at a rename undoes the renames done and raises the
// rename's error: the table is then as before. False when every rename went
// through but a folder sync after the commit point failed (the last error
// set): the table has its new name, which may not survive a crash.
// `durable`: the names must survive a crash (notes and folders synced).
bool MoveFiles(const std::string& sourceFolder, const std::string& targetFolder,
               const std::vector<TQUELDANoteRename>& renames, bool durable,
               const std::function<void(const std::string&, const std::string&)>& rename,
               const std::string& databaseName, const std::string& tableName);

// Deletes a table: `deleteData` deletes its data file (`dataFile`, a plain
// name of `folder`) and raises on failure, then the `others` (plain names)
// go. A failure before the data file is gone raises and leaves the table;
// after it the table is gone whatever follows: a file that stays is
// removed by the next opening. False when a folder sync after the data
// file's deletion failed (the last error set).
bool DeleteFiles(const std::string& folder, const std::string& dataFile, const std::vector<std::string>& others,
                 bool durable, const std::function<void()>& deleteData, const std::string& databaseName,
                 const std::string& tableName);

// Finishes or drops the cut renames and deletions of every note in `folder`
// whose owner has died. A note that cannot be finished now stays. A note
// that names other files than those of its own table as the engine names
// them, a move whose other folder holds no note of the same move, and a
// note that another user than the owner of the files it acts on could
// have written (NoteTrust.h) are left alone and named through `report`.
void RecoverFolder(const std::string& folder, const TQUELDANoteReport& report);

} // namespace QUELDATableNotes
