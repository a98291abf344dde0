// Field values in record buffers: reading and writing one field by its
// definition (null flags, trimming and case of texts, an empty text stored
// as NULL, the two header pseudo fields). The table cursor reads and writes
// every field value through these routines. Stateless, any thread.
#pragma once

#include "engine/storage/tablefiles/FieldDefinitions.h"

#include <cstdint>

// CharCase values of a field definition.
inline constexpr std::uint8_t QUELDA_CHARCASE_LOWER = 1;
inline constexpr std::uint8_t QUELDA_CHARCASE_UPPER = 2;
// String sub-type of a fixed-length text, whose trailing blanks count.
inline constexpr std::uint8_t QUELDA_SUBTYPE_FIXEDSTRING = 31;

// What a cursor contributes to a field write.
struct TQUELDAFieldWriteRules {
    std::uint32_t LocaleID = 0;          // case mapping of CharCase
    bool SuppressFieldTrimming = false;  // keep trailing blanks of every text
};

// Copies the field's value out of `record` into `fieldBuffer` (4 bytes for a
// BLOB field: its first block number or negated buffer handle; DataSize
// bytes otherwise) and reports whether it is blank. A null fieldBuffer only
// reports the flag. The pseudo fields RecordID and RecordHash are never
// blank.
void ReadFieldValue(const TQUELDAFieldDefinition& field, const std::uint8_t* record, std::uint8_t* fieldBuffer,
                    bool& isBlank);

// Writes `fieldBuffer` (null: NULL) into the field's place in `record`.
// Nothing is written for a pseudo field, nor for a computed field unless
// writeToExpressions. Returns true when a stored field was written, after
// which the caller evaluates the record's computed fields again.
bool WriteFieldValue(const TQUELDAFieldDefinition& field, std::uint8_t* record, const std::uint8_t* fieldBuffer,
                     bool writeToExpressions, bool blobEmpty, const TQUELDAFieldWriteRules& rules);

namespace kvx {
// Whether a field lives in the record header (RecordID, RecordHash).
bool IsPseudoField(const TQUELDAFieldDefinition& field);
} // namespace kvx
