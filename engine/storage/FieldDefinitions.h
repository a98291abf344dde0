// Field definitions of a table: the in-memory definition, its 768-byte image
// (in the data file only the stored fields; over the wire every field), the
// engine data types with the room a value takes, the two built-in pseudo
// fields, and the default, minimum and maximum text rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TQUELDAExprToken;

// Engine data types.
inline constexpr std::uint8_t QUELDA_FLDSTRING = 1;
inline constexpr std::uint8_t QUELDA_FLDDATE = 2;
inline constexpr std::uint8_t QUELDA_FLDBLOB = 3;
inline constexpr std::uint8_t QUELDA_FLDBOOLEAN = 4;
inline constexpr std::uint8_t QUELDA_FLDSMALLINT = 5;
inline constexpr std::uint8_t QUELDA_FLDINTEGER = 6;
inline constexpr std::uint8_t QUELDA_FLDFLOAT = 7;
inline constexpr std::uint8_t QUELDA_FLDDECIMAL = 8;
inline constexpr std::uint8_t QUELDA_FLDBYTES = 9;
inline constexpr std::uint8_t QUELDA_FLDTIME = 10;
inline constexpr std::uint8_t QUELDA_FLDTIMESTAMP = 11;
inline constexpr std::uint8_t QUELDA_FLDWORD = 12;
inline constexpr std::uint8_t QUELDA_FLDVARBYTES = 15;
inline constexpr std::uint8_t QUELDA_FLDLARGEINT = 18;

// Sub-types that change a size or a rule.
inline constexpr std::uint8_t QUELDA_SUBWIDECHAR = 32;
inline constexpr std::uint8_t QUELDA_SUBMEMO = 22;
inline constexpr std::uint8_t QUELDA_SUBAUTOINC = 29;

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
    TQUELDAExprToken* ExpressionTokens = nullptr;  // owned by the cursor
    bool Hidden = false;                           // stored
    std::string FieldOrigin;
    std::uint16_t OriginFieldNum = 0;
    std::uint16_t FieldPos = 0;
    std::string FieldDatabaseOrigin;
};

// The 768-byte image. storedOnly: only the fields the data file keeps; the
// others are written as zero and left untouched when read. The expression
// pointer slot is always written as 0 and read as none.
void PackFieldDefinition(const TQUELDAFieldDefinition& def, std::uint8_t* image, bool storedOnly);
void UnpackFieldDefinition(const std::uint8_t* image, TQUELDAFieldDefinition& def, bool storedOnly);

namespace kvx {
// Bytes a value of the type takes in a record: strings Length + 1 (wide
// strings 2 x Length + 1), bytes Length, the fixed types their width, 0 for
// a type the engine does not know.
std::uint16_t FieldDataSize(std::uint8_t dataType, std::uint8_t subType, std::uint16_t length);
// Whether a default, minimum or maximum text suits the data type: an empty
// text always; dates, times and timestamps also CURRENT_DATE, CURRENT_TIME,
// CURRENT_TIMESTAMP; never a text for a BLOB.
bool IsValidDefaultValue(std::string_view text, std::uint8_t dataType);
// Whether a name starts with A-Z, a-z, "_" or a character 128-254.
bool HasValidNameStart(std::string_view name);
// Blanks removed at both ends.
std::string TrimBlanks(std::string_view text);
} // namespace kvx

// DataSize from DataType, SubType and Length; DataDecimals := Decimals.
void CalcFieldDataSize(TQUELDAFieldDefinition& def);
void CalcFieldDataDecimals(TQUELDAFieldDefinition& def);
// Width of the field's key value: 8 for a decimal, else DataSize.
std::uint16_t GetFieldKeySize(const TQUELDAFieldDefinition& def);

// The built-in definitions of the pseudo fields "RecordID" (record header
// offset 5, 4 bytes) and "RecordHash" (offset 9, 16 bytes); neither has a
// null flag.
TQUELDAFieldDefinition MakeRecordIDField();
TQUELDAFieldDefinition MakeRecordHashField();
