// Whole-table operations that run through cursors: emptying a table,
// optimising it (rewriting its records without free space in the order of
// an index into a scratch table that then takes the old table's place) and
// copying it.
// Used by the session's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TQUELDACursor;
class TQUELDACursorDatabaseLink;

// Each operation here begins with the transaction check: while the
// table's database has a transaction in progress it is refused with 11950
// and the transaction is left as it was (TQUELDADatabaseManager::
// CheckTransaction); a statement's result set, and a temporary table
// outside the transaction, are no transaction's.

// Empties the data, index and BLOB files of the open table; the cursor
// must have it exclusively (10253) and not read-only (11013). The cursor is
// left at the beginning of the empty table.
void EmptyTable(TQUELDACursor& cursor);

// Rewrites the closed table `tableName` in the order of the index named
// optimizeIndexName (empty: the primary index) and returns the number of
// records written. Progress is reported by the progress rule with `step`,
// 100 once after the new table is in place. Until the new table is
// complete the old files are untouched; they are then kept under the
// backup extensions unless suppressBackups. Raises the open's errors
// (11013 when the table is in use), 10022 for an unknown index name, and
// the errors of the files.
std::int32_t OptimizeTable(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                           const std::string& optimizeIndexName, bool suppressBackups, std::uint16_t step,
                           const std::function<void(std::uint16_t)>& onProgress);

// Copies the structure of the open table behind `source` (with its indexes
// when copyIndexes, else the automatic primary index only) into the table
// newTableName of `destination`, replacing a table of that name, and with
// copyData every record of the source's view with its record ID and hash
// (a stored table's hash as stored; a temporary table's, a result set's,
// made anew: its rows may carry none).
// The source's read lock is held throughout; the new table is left closed.
// An error during the copy leaves the records copied so far. A remote
// source is copied by its server (request 550) into the server's database
// named as the destination, which must be of the source's session (11308
// otherwise). The errors of a local copy name errorTableName where one is
// given (a copy made under a scratch name for a table of that name).
// Refused (11950) while the source's database or the destination has a
// transaction in progress.
void CopyTable(TQUELDACursor& source, TQUELDACursorDatabaseLink& destination, const std::string& newTableName,
               bool copyIndexes, bool copyData, std::uint16_t step, const std::function<void(std::uint16_t)>& onProgress,
               const std::string& errorTableName = {});
