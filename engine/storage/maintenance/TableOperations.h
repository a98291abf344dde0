// Operations on a table as a whole that need no open cursor: reading the
// data header of a closed table, deleting and renaming a closed table, the
// BLOB space a table uses, and the progress rule of the maintenance loops.
#pragma once

#include "engine/storage/tablefiles/DataFileHeader.h"

#include <cstdint>
#include <functional>
#include <string>

class TQUELDADatabaseManager;
class TQUELDATableManager;

// The data header of the closed table `tableName` read from its file under
// the file's lock, and the session's password for an encrypted table.
// Raises 12036 for a version of 7 or more or a foreign signature, 10498 for
// an encrypted table whose password the session neither knows nor gets
// from its password event, 11010 for a missing file. Tables of an older
// version are the upgrade's: their header is returned as read, version
// below 6, and no password is checked. A remote session has the server
// read it (request 440).
void ReadClosedDataHeader(TQUELDADatabaseManager& db, const std::string& tableName, TQUELDADataHeader& header,
                          std::string& password);

// Deletes / renames the closed table after reading its header (so an
// encrypted table needs its password). Refused with 11950 while the
// database has a transaction in progress (CheckTransaction). Raises ReadClosedDataHeader's errors and the database
// manager's 11013 for a table in use. A remote session reads the header
// from the server (request 440), settles its own table entry and has the
// server delete or rename the table (520, 530), raising the server's
// errors (its 11288 for a missing right).
void DeleteClosedTable(TQUELDADatabaseManager& db, const std::string& tableName);
void RenameClosedTable(TQUELDADatabaseManager& db, const std::string& tableName, const std::string& newTableName);

// Bytes the table's BLOB values and free BLOB blocks take: for every record
// slot (deleted ones too) and BLOB field with a first block, the blocks its
// length needs (block payload = block size - 18) times the block size; then
// every block of the free chain. 0 without BLOB fields. Raises the files'
// read errors.
std::int64_t GetBlobSpaceUsed(TQUELDATableManager& tm);

// The progress rule of long operations: a percentage is reported once it
// has grown by at least the step since the last report, and 100 once at the
// end.
class TQUELDAProgressRule {
public:
    using TReport = std::function<void(std::uint16_t percentDone)>;
    TQUELDAProgressRule(std::uint16_t step, TReport report) : FStep(step), FReport(std::move(report)) {}
    // Item `done` of `total` (1-based) is finished.
    void Step(std::int64_t done, std::int64_t total);
    // Reports 100 unless it was the last report.
    void Finish();

private:
    std::uint16_t FStep;
    TReport FReport;
    std::uint16_t FLastSent = 0;
};
