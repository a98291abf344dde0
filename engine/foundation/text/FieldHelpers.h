// Field helpers that the storage core and the SQL engine share: the bytes a
// field takes in a record and in an index key, value buffer sizes, the
// sortable key form of a field value and the check of a default value. The
// storage core's field definition supplies DataType, SubType, Length,
// Decimals, DataSize and DataDecimals.
#pragma once

#include <cstdint>
#include <string_view>

// Engine data type codes.
enum : std::uint8_t {
    QUELDA_TYPE_STRING = 1,
    QUELDA_TYPE_DATE = 2,
    QUELDA_TYPE_BLOB = 3,
    QUELDA_TYPE_BOOLEAN = 4,
    QUELDA_TYPE_SMALLINT = 5,
    QUELDA_TYPE_INTEGER = 6,
    QUELDA_TYPE_FLOAT = 7,
    QUELDA_TYPE_BCD = 8,
    QUELDA_TYPE_BYTES = 9,
    QUELDA_TYPE_TIME = 10,
    QUELDA_TYPE_TIMESTAMP = 11,
    QUELDA_TYPE_WORD = 12,
    QUELDA_TYPE_VARBYTES = 15,
    QUELDA_TYPE_LARGEINT = 18,
};
inline constexpr std::uint8_t QUELDA_SUBTYPE_WIDESTRING = 32;
inline constexpr std::uint8_t QUELDA_SUBTYPE_GUID = 50;

// Bytes a value of the type takes in a record buffer.
std::uint16_t QUELDAFieldDataSize(std::uint8_t dataType, std::uint8_t subType, std::uint16_t length);
// Size of a value buffer of the type in the expression engine: text and
// bytes 513 (wide text 256, GUID 39), 4/2/8 for the fixed numbers, 34 for
// BCD, 0 for an unknown type. A signed size, as the expression nodes keep.
std::int32_t DataTypeValueSize(std::uint8_t dataType, std::uint8_t subType);
// Writes `value` (a record-buffer value of `dataSize` bytes) into key + 1 in
// a form whose bytes sort like the values; strings are upper-cased under the
// locale when upperCase. The caller writes the null indicator at key[0].
void QUELDAFieldValueToKey(std::uint8_t dataType, std::uint8_t subType, std::uint16_t dataSize, const void* value,
                           std::uint8_t* key, std::uint32_t localeID, bool upperCase);
// Whether text is an acceptable default for a field of the type.
bool IsValidDefaultValue(std::string_view text, std::uint8_t dataType);

template <class TFieldDefinition>
void CalcFieldDataSize(TFieldDefinition& field)
{
    field.DataSize = QUELDAFieldDataSize(field.DataType, field.SubType, field.Length);
}

template <class TFieldDefinition>
void CalcFieldDataDecimals(TFieldDefinition& field)
{
    field.DataDecimals = field.Decimals;
}

// Bytes the field takes in an index key: 8 for BCD, else its data size.
template <class TFieldDefinition>
std::uint16_t GetFieldKeySize(const TFieldDefinition& field)
{
    return field.DataType == QUELDA_TYPE_BCD ? 8 : field.DataSize;
}

template <class TFieldDefinition>
void FieldValueToKey(const TFieldDefinition& field, const void* value, std::uint8_t* key, std::uint32_t localeID,
                     bool upperCase)
{
    QUELDAFieldValueToKey(field.DataType, field.SubType, field.DataSize, value, key, localeID, upperCase);
}
