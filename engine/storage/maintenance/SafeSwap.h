// The safe swap: puts complete new files of one or more tables in the place
// of the old ones so that a crash at any moment leaves every table of the
// swap whole, all of them old or all of them new.
//
// Before the first rename a swap note ("kvx-<16 hex digits>.swn" in the
// tables' folder) lists every rename planned, in order, and the files to
// delete afterwards; it is written, synced and its folder synced. From then
// on the swap counts as done: whoever finds the note of a process that died
// (the next open of the database or of any of its tables) finishes the
// renames that are left. While its owner works the note stays open
// exclusively, which tells others that it is alive. A rename that fails in
// the owner's process (a file open elsewhere: 11013) undoes the renames
// done so far and voids the note. The byte format is in docs/journal.md
// ("Swap notes"); docs/maintenance.md shows how to use it.
// Used by the calling session's thread; the callers keep the tables closed
// in their own process.
#pragma once

#include "engine/storage/maintenance/NoteTrust.h"

#include <string>
#include <vector>

class TQUELDADatabaseManager;

// One file of a table taking part in a swap (full engine file names).
struct TQUELDASwapFile {
    // The complete, synced new file; empty or missing: the new table has no
    // such file. It may lie in another folder (a scratch database).
    std::string NewName;
    // The name the new file takes; the old file of that name moves aside.
    std::string FinalName;
    // The old file's name after the swap (a backup name, an existing file
    // of that name is replaced); empty: the old file is deleted.
    std::string KeepName;
};

struct TQUELDASwapTable {
    std::string TableName; // named by errors
    // The data file first: it is moved aside first and put in place last,
    // so a table whose data file exists is never half swapped.
    std::vector<TQUELDASwapFile> Files;
};

namespace QUELDASafeSwap {

// The file list of a table `finalBase` (folder + name, no extension) taking
// the new files `newBase` + the same extensions (newBase empty: no new
// files, e.g. when the caller adds them itself), with the old files kept
// under keepExtensions (data, index, BLOB; empty strings: deleted). The
// table's journal is added as an old file to delete: a hot journal of the
// old files must never meet the new ones (another user's file under its
// name stays: JournalGoesWithTable).
TQUELDASwapTable TableFiles(const TQUELDADatabaseManager& db, const std::string& tableName,
                            const std::string& finalBase, const std::string& newBase,
                            const std::vector<std::string>& keepExtensions);

// Whether the file under the table journal's name `journal` goes with the
// table's old files: anything but another user's regular file that the
// data file `dataFile` does not let its owner (or whoever else may write
// it) write. Such a file is no journal of the table, is never rolled back
// (Journal.h) and stays where it is.
bool JournalGoesWithTable(const std::string& journal, const std::string& dataFile);

// Swaps every table of `tables` (all in `folder`, with its delimiter).
// Raises 11013 when a file is open elsewhere, and the system's error of a
// failed rename or note write (9218); every table is then as before. When
// the undo itself fails the note stays and the next open finishes the swap.
// Raises 9219 when every rename went through but the folder sync after
// them failed: the new files are in place, but may not survive a crash.
void Swap(const std::string& folder, const std::vector<TQUELDASwapTable>& tables, const std::string& databaseName);

// Finishes the swaps of every note in `folder` whose owner has died; notes
// of live swaps are left to their owners. Raises 11013 or 9218 when a note
// cannot be finished now (it stays for the next try). A note that is no
// plan the swap could have made for the files there, or that another user
// than the owner of those files could have written (NoteTrust.h), is left
// alone and named through `report`.
void RecoverFolder(const std::string& folder, const std::string& databaseName, const TQUELDANoteReport& report);

// Whether a note of a swap stays in `folder`: a live swap's, one that
// cannot be read, or a plan the next recovery would finish. Empty, torn
// and voided notes and notes left alone do not count.
bool NoteStays(const std::string& folder);

} // namespace QUELDASafeSwap
