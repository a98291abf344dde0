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

class TQUELDACursorDatabaseLink;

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
};

// True when nothing was found. Raises 10031 (the table is open in this
// session), 11013 (in use elsewhere, or read-only unless VerifyOnly) and
// the errors of opening the table and of the header phase; errors while
// one record is handled are logged and the pass goes on.
bool RepairTable(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                 const TQUELDARepairOptions& options);
