// Delimited text import and export of a table: one record per line ended by
// CR LF, values separated by the delimiter, an optional header line of field
// names; dates, times and time stamps in the caller's formats, floats and
// BCDs with the caller's decimal separator, other values in the engine's
// text form, string values in double quotes on export. The file is read in
// pieces of at most 65,536 bytes. An export is written under a temporary
// name beside the target and put in place only when complete.
// Used by the session's thread only.
#pragma once

#include "engine/storage/maintenance/TableOperations.h"

#include <cstdint>
#include <string>
#include <vector>

class TQUELDACursor;
struct TQUELDAFieldDefinition;

// The piece size of both directions.
inline constexpr std::size_t QUELDATextPieceSize = 65536;

// Appends a record for every line of the file to the cursor's open table
// and returns the number appended. `fields` are field definitions of the
// cursor (logical fields) in column order; an empty entry (nullptr) skips
// its column. With readHeaders the first line names the fields of its
// columns (9985 for a name the table lacks) and replaces those entries.
// Errors of the file and its format raise 11309 with the parser's message,
// line and column ("No fields specified", "Invalid number of fields", the
// expected-token error of a CR without LF, "Invalid expression ..." for a
// value that does not convert or a line longer than a piece, "Invalid NUL
// character" for a zero byte); record-writing errors pass on. Records
// appended before an error stay.
std::int32_t ImportTable(TQUELDACursor& cursor, const std::string& fileToImport, char delimiter,
                         std::vector<const TQUELDAFieldDefinition*>& fields, const std::string& dateFormat,
                         const std::string& timeFormat, char decSeparator, bool readHeaders, std::uint16_t step = 0,
                         const TQUELDAProgressRule::TReport& onProgress = {});

// Writes the records of the cursor's view (current index, range and
// filters) into the file, replacing it, and returns the number written;
// the cursor is left after its last record. 11310 "No fields specified for
// export data" without fields, "Error exporting data value" (with the
// field name) for a value without a text. A failed export leaves an
// existing file untouched and no temporary file behind.
std::int32_t ExportTable(TQUELDACursor& cursor, const std::string& exportToFile, char delimiter,
                         const std::vector<const TQUELDAFieldDefinition*>& fields, const std::string& dateFormat,
                         const std::string& timeFormat, char decSeparator, bool writeHeaders, std::uint16_t step = 0,
                         const TQUELDAProgressRule::TReport& onProgress = {});
