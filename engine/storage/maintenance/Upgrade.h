// The upgrade of a table written by older engine versions (table versions
// 0 to 5) to the current version 6: the data file (header, field
// definitions, records), the index file (header and definitions; the
// indexes are rebuilt) and the BLOB file (values written again in blocks
// of the new size) are converted into a scratch folder, repaired there
// (RepairTable with FixBlobSignatures) and then swapped in together, the
// old files kept under the upgrade extensions (".dup", ".iup", ".bup").
// Older layouts: docs/maintenance.md ("Older tables").
// Used by the session's thread only.
#pragma once

#include "platform/rtl/FormatSettings.h"

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/tablefiles/DataFileHeader.h"

class TQUELDACursorDatabaseLink;
class TQUELDADatabaseManager;

struct TQUELDAUpgradeOptions {
    std::uint16_t ProgressStep = 10;
    std::function<void(const std::string& line)> OnLog;
    std::function<void(const std::string& step, std::uint16_t percentDone)> OnSteppedProgress;
};

// Upgrades the closed table. A current table (or a newer one) is only
// logged. Raises 11950 while the database has a transaction in progress,
// 10031 when the table is open in this session, 12035 for
// an encrypted older table (its scrambling keys are unknown; nothing is
// touched), 8961 for older files whose counts, offsets or chain links do
// not hold (nothing is renamed), the conversion error of a minimum,
// maximum or default text that is no number, and the files' errors.
void UpgradeTable(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                  const TQUELDAUpgradeOptions& options);

// An older minimum, maximum or default text in the engine's form: dates
// (2), floats (7), BCD values (8), times (10) and timestamps (11) are read
// in `format` (the table locale's settings; the process's settings are not
// touched) and written as the engine writes them; "DATE", "TIME" and
// "NOW" become CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP. Other
// types, empty texts and unreadable dates and times stay as they are; a
// float or BCD text that is no number raises rtl::EConvertError.
std::string UpgradeDefaultValue(const std::string& text, std::uint8_t dataType, const rtl::TFormatSettings& format);

// The data header of a closed local table, of the current or an older
// version (an older one presented in the current layout: its own version
// byte, the engine's signature digest, both last IDs from the old last
// record ID, record count 0, index page size 4096, locale from its
// language and sort identifiers, digest zero). `password` is the session's
// password of an encrypted current table. Raises 11010 for a missing
// table, 12036 for version 7 or more or a foreign signature, 10498 when
// no known password opens an encrypted table, 12035 for an encrypted
// older one (its scrambled password cannot be read).
void GetDataHeader(TQUELDADatabaseManager& db, const std::string& tableName, TQUELDADataHeader& header,
                   std::string& password);
