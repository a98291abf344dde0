// Field definitions of a table: the in-memory definition, its 768-byte image
// (in the data file only the stored fields; over the wire every field), the
// two built-in pseudo fields and the name rules. Data sizes, key widths and
// the default-value rule are the engine's field helpers'.
#pragma once

#include "engine/foundation/text/FieldHelpers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TQUELDAExprToken;

// Sub-types that change a rule (the data types and the other sub-types are
// the engine's field helpers').
inline constexpr std::uint8_t QUELDA_SUBTYPE_MEMO = 22;
inline constexpr std::uint8_t QUELDA_SUBTYPE_AUTOINC = 29;

// Field numbers of the pseudo fields.
inline constexpr std::uint16_t QUELDARecordIDFieldNum = 65535;
inline constexpr std::uint16_t QUELDARecordHashFieldNum = 65534;

inline constexpr std::size_t QUELDAFieldDefinitionSize = 768;
inline constexpr std::size_t QUELDAMaxNameLength = 60;
inline constexpr std::size_t QUELDAMaxTextLength = 100;

struct TQUELDAFieldDefinition {
    std::uint16_t FieldNum = 0;
    std::string FieldName;       // at most 60 characters
    std::string Description;     // at most 100
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
    std::uint16_t Length = 0;
    std::uint8_t Decimals = 0;
    std::uint16_t DataSize = 0;
    std::uint8_t DataDecimals = 0;
    std::uint16_t Offset = 0;    // of the null-flag byte in the record
    bool Required = false;
    std::uint8_t CharCase = 0;   // 0 as typed, 1 lower, 2 upper
    std::string Minimum;
    std::string Maximum;
    std::string Default;
    std::uint8_t Compression = 0;
    // Not stored in the data file:
    bool ExpressionField = false;
    TQUELDAExprToken* ExpressionTokens = nullptr;  // the cursor's tree (it owns it); copies share the view
    bool Hidden = false;                           // stored
    std::string FieldOrigin;
    std::uint16_t OriginFieldNum = 0;
    std::uint16_t FieldPos = 0;
    std::string FieldDatabaseOrigin;

    bool operator==(const TQUELDAFieldDefinition&) const = default;
};

// The 768-byte image. storedOnly: only the fields the data file keeps; the
// others are written as zero and left untouched when read. The expression
// pointer slot is always written as 0 and read as none.
void PackFieldDefinition(const TQUELDAFieldDefinition& def, std::uint8_t* image, bool storedOnly);
void UnpackFieldDefinition(const std::uint8_t* image, TQUELDAFieldDefinition& def, bool storedOnly);

namespace kvx {
// Whether a name starts with A-Z, a-z, "_" or a character 128-254.
bool HasValidNameStart(std::string_view name);
// Blanks removed at both ends.
std::string TrimBlanks(std::string_view text);
} // namespace kvx

// The built-in definitions of the pseudo fields "RecordID" (record header
// offset 5, 4 bytes) and "RecordHash" (offset 9, 16 bytes); neither has a
// null flag.
TQUELDAFieldDefinition MakeRecordIDField();
TQUELDAFieldDefinition MakeRecordHashField();
