// Verify and repair of a closed table: its three headers, the full-text
// parameters, every record's ID and hash, the BLOB chains of every value,
// the free-record chain, every index (checked key by key and page by page,
// rebuilt when anything is wrong) and the counters. Every finding is one
// log line; the phases go to the stepped-progress event.
// A repair works on copies of the three files in a scratch folder and swaps
// them in when done (SafeSwap.h), so a crash or kill part-way leaves the
// table's files as they were; a verify changes nothing.
// Used by the session's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TQUELDACursorDatabaseLink;

// A record the repair could not keep: its physical number, record ID, the
// values of its primary key as text ("" where unreadable) and its bytes.
struct TQUELDARepairLostRecord {
    std::int32_t Number = 0;
    std::int32_t ID = 0;
    std::string Key;
    std::vector<std::uint8_t> Bytes;
};

// A record the repair kept with fields it had to empty (bytes their type
// cannot hold, a BLOB value whose chain was broken): its physical number,
// record ID, the values of its primary key as text (as for a lost record,
// read after the emptying) and the names of the emptied fields.
struct TQUELDARepairEmptiedRecord {
    std::int32_t Number = 0;
    std::int32_t ID = 0;
    std::string Key;
    std::vector<std::string> Fields;
};

// What a repair did with every active record it found: Kept unchanged,
// Rebuilt (a new ID, emptied fields, a mended status or hash) or Lost (its
// keys collided with another record's); Kept + Rebuilt + Lost = Records.
// The bytes of the lost records are written, one record after the other,
// to LostFile beside the table ("<table>.lost-<yyyymmdd-hhmmss>.records").
struct TQUELDARepairReport {
    std::int32_t Records = 0;
    std::int32_t Kept = 0;
    std::int32_t Rebuilt = 0;
    std::int32_t Lost = 0;
    std::vector<TQUELDARepairLostRecord> LostRecords;
    std::string LostFile;
    // The kept records with emptied fields, by physical number (a subset
    // of the rebuilt ones).
    std::vector<TQUELDARepairEmptiedRecord> EmptiedRecords;
};

struct TQUELDARepairOptions {
    bool VerifyOnly = false;
    // A BLOB block whose signature differs from its record's takes the
    // record's instead of being a finding.
    bool FixBlobSignatures = false;
    // Skips the index checks and rebuilds every index.
    bool ForceIndexRebuild = false;
    // Turns every deleted record back into an active one (implies the rebuild).
    bool RecoverDeletedRecords = false;
    // The session's progress step (ProgressPercent).
    std::uint16_t ProgressStep = 10;
    std::function<void(const std::string& line)> OnLog;
    std::function<void(const std::string& step, std::uint16_t percentDone)> OnSteppedProgress;
    // Filled by a local repair or verify when set (a remote one leaves it).
    TQUELDARepairReport* Report = nullptr;
};

// The file name of the lost records of `tableFile` (the table's data file
// without extension) at the given local date and time.
std::string RepairLostFileName(const std::string& tableFile, double dateTime);

// True when nothing was found. Raises 11950 while the database has a
// transaction in progress (a verify too), 10031 (the table is open in this
// session), 11013 (in use elsewhere, or read-only unless VerifyOnly) and
// the errors of opening the table and of the header phase; errors while
// one record is handled are logged and the pass goes on.
bool RepairTable(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                 const TQUELDARepairOptions& options);
