// The files that whole-table and whole-database operations leave beside the
// tables when they are killed or a deletion fails, finished or removed by
// the next opening of the database (docs/maintenance.md, "Leftovers"):
//   <file>-swp  a new file staged for a swap that never wrote its note:
//               removed (the table is the old one);
//   <file>-rst  a file restored from a backup whose swap never wrote its
//               note: removed (the backup still holds it);
//   <file>-old  an old file moved aside by a swap whose deletion did not
//               happen: removed when the table's data file is in place,
//               else put back under its name (then it is the only copy)
//               when it is a regular file with one name of the user who
//               opens, never a link;
//   <name>-bak  a backup file being written: removed when a backup of the
//               name exists or the file does not read back whole, else
//               renamed to the name (a complete backup whose rename was cut);
//   <file>-new  a file of a table creation that died before it was in
//               place: removed (a creation holds its table's write lock
//               until its files have their names, so none is alive then);
//   <table>.idx, <table>.blb without the table's data file, exactly as a
//               creation writes them (header and definitions, no page or
//               block): the files a creation that died had renamed before
//               its data file, removed. An index or BLOB file that holds
//               anything more stays, and so does every one while a note
//               of a rename or deletion stays in the folder.
// These two are removed through the folder opened once (unlinkat), only
// while the name is a regular file of one name as examined, never through
// a link.
// Swap notes are finished first; nothing is touched while a note of a
// swap stays (QUELDASafeSwap::NoteStays) or while any other session holds
// a transaction, a table lock or a whole-database operation (their files
// may be in use). Every look and act goes through one opening of the
// folder; a table whose data file cannot be told there or not is left
// alone.
// Only names that are plainly the engine's are leftovers: a table file's
// name (a stem with a table file extension, TableFileExtension) followed by
// the suffix, and "kvx-" with 16 hex digits for notes and database
// journals. A "-bak" file is taken only when its head is an engine
// backup's. A user's "Brief.odt-bak" or "notiz-swp" is never touched.
#pragma once

#include <string>

class TQUELDADatabaseManager;
struct TQUELDAEngineSettings;
struct TQUELDAFileServices;

// What a file of a database folder is among the leftovers, by its name.
enum class TQUELDALeftoverKind {
    None,             // not the engine's: never touched
    Staged,           // <table file>-swp
    Restored,         // <table file>-rst
    Aside,            // <table file>-old
    Backup,           // <name>-bak: the engine's only when its head says so
    Created,          // <table file>-new
    SwapNote,         // kvx-<16 hex digits>.swn
    DatabaseJournal,  // kvx-<16 hex digits>.mjn
};

// The one place that decides whether a name (a plain file name of the
// folder) is an engine leftover, and which.
TQUELDALeftoverKind QUELDALeftoverKind(const TQUELDAEngineSettings& settings, const std::string& name);

// Finishes or removes the leftovers of the database's folder; failures are
// left for the next opening.
void QUELDAFinishLeftovers(TQUELDADatabaseManager& db);

// True when the backup file `fileName` reads back whole (Backup.cpp).
bool QUELDABackupFileWhole(TQUELDAFileServices& services, const std::string& fileName);
// True when the file `fileName` starts as an engine backup does (its
// signature); false when it does not or cannot be read (Backup.cpp).
bool QUELDABackupFileHead(TQUELDAFileServices& services, const std::string& fileName);
