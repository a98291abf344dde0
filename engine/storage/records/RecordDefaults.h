// Default values and limit texts of fields: a text of a field definition
// (its Default, Minimum or Maximum) turned into the field's value form, new
// blank records with their defaults, and the required/minimum/maximum checks
// that every stored record passes.
#pragma once

#include "engine/storage/records/FieldAccess.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Converts `text` into the value form of the field's data type in `value`
// (DataSize bytes, zero-filled first). CURRENT_DATE, CURRENT_TIME,
// CURRENT_TIMESTAMP and CURRENT_GUID (without regard to case) give the
// present values. Types that have no text form (bytes) stay zero-filled and
// give false. Raises rtl::EConvertError for a text that cannot be read.
bool FieldTextToValue(const TQUELDAFieldDefinition& field, const std::string& text, std::uint8_t* value);

// Zero-fills `record` (recordSize bytes) and stores the default of every
// stored field that has one (BLOB fields excepted) as a write of that value
// would. Raises rtl::EConvertError for an unreadable default.
void InitRecord(std::uint8_t* record, std::uint16_t recordSize, std::span<const TQUELDAFieldDefinition> fields,
                const TQUELDAFieldWriteRules& rules);
// True when InitRecord writes the same bytes at every call for these fields
// and rules: no stored field's default is a present value (CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP, CURRENT_GUID).
bool InitRecordIsFixed(std::span<const TQUELDAFieldDefinition> fields);

// -1 when the value lies below the limit text, 1 when above, 0 when equal or
// for types without an order (bytes, BLOBs). Texts compare under the locale,
// case-sensitive. Raises rtl::EConvertError for an unreadable limit.
int CompareFieldLimit(const TQUELDAFieldDefinition& field, const std::string& limitText, const std::uint8_t* value,
                      std::uint32_t localeID);

// The names a validity error carries.
struct TQUELDARecordContext {
    std::string DatabaseName;
    std::string TableName;
};

// Checks every stored field in field order: 9732 when a required field is
// blank, 9730 below its minimum, 9731 above its maximum (a blank string is
// tested against the limits too). The error names the field and table.
void CheckRecordValidity(const std::uint8_t* record, std::span<const TQUELDAFieldDefinition> fields,
                         std::uint32_t localeID, const TQUELDARecordContext& context);

// Whether any field carries a default, or a required flag or limit.
bool FieldsHaveDefaults(std::span<const TQUELDAFieldDefinition> fields);
bool FieldsHaveValidityChecks(std::span<const TQUELDAFieldDefinition> fields);
