// Field values in record buffers: the null flag at the field's offset, the
// value right behind it.
#include "engine/storage/records/FieldAccess.h"

#include "engine/foundation/locale/Locale.h"
#include "platform/rtl/ByteIO.h"

#include <cstring>

namespace kvx {

// A pseudo field has no null flag in front of it: its value starts at the field's offset itself,
// it reads as never blank, and WriteFieldValue refuses it.
bool IsPseudoField(const TQUELDAFieldDefinition& field)
{
    return field.FieldNum == QUELDARecordIDFieldNum || field.FieldNum == QUELDARecordHashFieldNum;
}

} // namespace kvx

namespace {

constexpr std::uint16_t BlobReferenceSize = 4;

// DataSize counts the closing zero, so a DataSize of 6 keeps at most 5 bytes of text and cuts the
// rest. With "ab " and trimming on, length goes from 3 to 2.
void WriteText(const TQUELDAFieldDefinition& field, std::uint8_t* record, const std::uint8_t* text,
               const TQUELDAFieldWriteRules& rules)
{
    std::uint8_t* value = record + field.Offset + 1;
    // Without this exit, DataSize - 1u would wrap round to a huge limit.
    if (field.DataSize == 0) {
        record[field.Offset] = 0;
        return;
    }
    const std::size_t limit = field.DataSize - 1u;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(text, 0, limit));
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - text) : limit;
    // The text and zeros behind it: each byte of the value written once.
    std::memmove(value, text, length);
    // Length is at most DataSize - 1, so at least one zero always closes the value.
    std::memset(value + length, 0, field.DataSize - length);
    const bool keepBlanks = field.SubType == QUELDA_SUBTYPE_FIXEDSTRING || rules.SuppressFieldTrimming;
    if (!keepBlanks) {
        while (length > 0 && value[length - 1] == ' ')
            value[--length] = 0;
    }
    // The case conversion gets no length and relies on the closing zero written above.
    char* chars = reinterpret_cast<char*>(value);
    if (field.CharCase == QUELDA_CHARCASE_LOWER)
        StrLowerLocale(rules.LocaleID, chars);
    else if (field.CharCase == QUELDA_CHARCASE_UPPER)
        StrUpperLocale(rules.LocaleID, chars);
    // Text that is empty, or empty after trimming, is stored as null; blanks that are kept count
    // as a value.
    record[field.Offset] = length > 0 ? 1 : 0;
}

} // namespace

void ReadFieldValue(const TQUELDAFieldDefinition& field, const std::uint8_t* record, std::uint8_t* fieldBuffer,
                    bool& isBlank)
{
    if (kvx::IsPseudoField(field)) {
        isBlank = false;
        if (fieldBuffer != nullptr)
            std::memcpy(fieldBuffer, record + field.Offset, field.DataSize);
        return;
    }
    isBlank = record[field.Offset] == 0;
    if (fieldBuffer == nullptr)
        return;
    // The bytes are copied even when the field is blank. For a blob the caller's buffer receives
    // only the 4-byte reference, not DataSize bytes.
    const std::uint16_t size = field.DataType == QUELDA_TYPE_BLOB ? BlobReferenceSize : field.DataSize;
    std::memcpy(fieldBuffer, record + field.Offset + 1, size);
}

// False does not prove that the record is unchanged: an expression field written with
// writeToExpressions also returns false.
bool WriteFieldValue(const TQUELDAFieldDefinition& field, std::uint8_t* record, const std::uint8_t* fieldBuffer,
                     bool writeToExpressions, bool blobEmpty, const TQUELDAFieldWriteRules& rules)
{
    if (kvx::IsPseudoField(field) || (field.ExpressionField && !writeToExpressions))
        return false;
    std::uint8_t* flag = record + field.Offset;
    std::uint8_t* value = flag + 1;
    if (fieldBuffer == nullptr) {
        // Setting a blob to null keeps its 4-byte reference and clears only what lies behind it.
        if (field.DataType == QUELDA_TYPE_BLOB) {
            if (field.DataSize > BlobReferenceSize)
                std::memset(value + BlobReferenceSize, 0, field.DataSize - BlobReferenceSize);
        } else {
            std::memset(value, 0, field.DataSize);
        }
        *flag = 0;
    } else if (field.DataType == QUELDA_TYPE_STRING) {
        WriteText(field, record, fieldBuffer, rules);
    } else if (field.DataType == QUELDA_TYPE_BLOB) {
        std::memcpy(value, fieldBuffer, BlobReferenceSize);
        // Only a negative reference decides the flag: -1 with blobEmpty false sets it to 1, while
        // 7 leaves it as it was.
        if (rtl::GetLE<std::int32_t>(fieldBuffer, BlobReferenceSize, 0) < 0)
            *flag = blobEmpty ? 0 : 1;
    } else {
        std::memcpy(value, fieldBuffer, field.DataSize);
        if (field.DataType == QUELDA_TYPE_BOOLEAN) {
            // Either of the first two bytes makes the value true, and it is stored in one form: 00
            // 01 becomes 01 00.
            const bool set = value[0] != 0 || (field.DataSize > 1 && value[1] != 0);
            std::memset(value, 0, field.DataSize);
            value[0] = set ? 1 : 0;
        }
        *flag = 1;
    }
    return !field.ExpressionField;
}
