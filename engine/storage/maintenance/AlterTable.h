// Changing the structure and options of an existing table in the least
// costly way: in place (only names, descriptions and options that no
// record or key depends on), by rebuilding only the changed indexes in the
// table's own files as one journalled write group, or by rewriting the
// table into a scratch table with the new structure (records converted
// field by field, keys built anew) that then takes the old table's place
// through the crash-proof safe swap. Whatever cannot be carried over is offered to the data-lost event,
// which lets the alter go on without it or stops it with the old table
// untouched. Used by the session's thread only.
#pragma once

#include "engine/foundation/session/SessionLinks.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableOperations.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TQUELDACursorDatabaseLink;

// Causes of a data loss.
inline constexpr std::uint8_t dlUnknown = 0;
inline constexpr std::uint8_t dlKeyViolation = 1;
inline constexpr std::uint8_t dlValidityCheckFail = 2;
inline constexpr std::uint8_t dlFieldDeletion = 3;
inline constexpr std::uint8_t dlFieldConversion = 4;

// The ways an alter takes; OnServer: a remote session's server chose it;
// Stopped: the data-lost answer stopped it and the table is as it was.
enum class TQUELDAAlterWay { InPlace, IndexRebuild, Restructure, OnServer, Stopped };

// Field numbers become positions (1, 2, ...) and every index key field
// that names a field by its number is given that field's position (65535
// and 65534 stay the record ID and hash). Returns number -> position.
std::map<std::uint16_t, std::uint16_t> RenumberFieldsAfterAlter(std::vector<TQUELDAFieldDefinition>& fields,
                                                                 std::uint8_t numberOfIndexes,
                                                                 TQUELDAIndexSlotArray& indexes);

// Alters the closed table `tableName`. `fields` continue the table's
// fields by FieldNum (a number no field has is a new field; a field no
// definition names is dropped); index key fields use the same numbers.
// options.LastAutoIncID -1 keeps the table's value. Returns the way taken,
// or Stopped.
// A remote session sends the checked options and the caller's definitions
// to the server (request 480), whose progress and data-lost questions reach
// onProgress and onDataLost.
// Raises 11950 while the database has a transaction in progress
// (TQUELDADatabaseManager::CheckTransaction), the checks of create (10015, 15878, 9492, 9487, 9498 and the field
// and index errors), 11013 when the table is in use, and the files' errors
// (a failed read or write of either table ends the alter with its error; it
// is no data loss to ask about); a stopped or failed alter leaves the table
// as it was.
TQUELDAAlterWay AlterTable(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                           TQUELDATableOptions options, bool suppressBackups,
                           std::vector<TQUELDAFieldDefinition> fields, std::uint8_t numberOfIndexes,
                           TQUELDAIndexSlotArray indexes, std::uint16_t step = 0,
                           const TQUELDAProgressRule::TReport& onProgress = {},
                           const TQUELDADataLostEvent& onDataLost = {});
