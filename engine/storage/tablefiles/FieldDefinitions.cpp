// Field definitions: images, data sizes and value rules.
#include "engine/storage/tablefiles/FieldDefinitions.h"

#include "engine/foundation/text/Strings.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/Blanks.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>

namespace {
// Turns field definitions into 768-byte images and back, and supplies the built-in pseudo fields
// and two small name helpers. Packing and unpacking share one offset table, so the layout is
// changed in a single place. The same flag has to be used on both sides: with storedOnly set, the
// origin, position and expression members are neither written nor read. The last slot ends at byte
// 692, and the bytes after it stay zero.
constexpr std::size_t kFieldDef = QUELDAFieldDefinitionSize;

// Offsets inside the image.
constexpr std::size_t oFieldNum = 0, oFieldName = 2, oDescription = 63, oDataType = 164, oSubType = 165,
                      oLength = 166, oDecimals = 168, oDataSize = 169, oDataDecimals = 171, oOffset = 172,
                      oRequired = 174, oCharCase = 175, oMinimum = 176, oMaximum = 277, oDefault = 378,
                      oCompression = 479, oExpressionField = 480, oExpressionTokens = 481, oHidden = 485,
                      oFieldOrigin = 486, oOriginFieldNum = 587, oFieldPos = 589, oFieldDatabaseOrigin = 591;
} // namespace

void PackFieldDefinition(const TQUELDAFieldDefinition& def, std::uint8_t* image, bool storedOnly)
{
    using kvx::PutShortString;
    // Clearing the whole image first gives the slots skipped by storedOnly, and the unused tail, a
    // defined value of zero instead of old buffer contents.
    std::fill_n(image, kFieldDef, 0);
    rtl::PutLE<std::uint16_t>(image, kFieldDef, oFieldNum, def.FieldNum);
    PutShortString(image, kFieldDef, oFieldName, QUELDAMaxNameLength, def.FieldName);
    PutShortString(image, kFieldDef, oDescription, QUELDAMaxTextLength, def.Description);
    image[oDataType] = def.DataType;
    image[oSubType] = def.SubType;
    rtl::PutLE<std::uint16_t>(image, kFieldDef, oLength, def.Length);
    image[oDecimals] = def.Decimals;
    rtl::PutLE<std::uint16_t>(image, kFieldDef, oDataSize, def.DataSize);
    image[oDataDecimals] = def.DataDecimals;
    rtl::PutLE<std::uint16_t>(image, kFieldDef, oOffset, def.Offset);
    image[oRequired] = def.Required ? 1 : 0;
    image[oCharCase] = def.CharCase;
    PutShortString(image, kFieldDef, oMinimum, QUELDAMaxTextLength, def.Minimum);
    PutShortString(image, kFieldDef, oMaximum, QUELDAMaxTextLength, def.Maximum);
    PutShortString(image, kFieldDef, oDefault, QUELDAMaxTextLength, def.Default);
    image[oCompression] = def.Compression;
    // Hidden lies at byte 485, among the slots that are not stored, but it is a stored field and
    // so has to be written before the early return.
    image[oHidden] = def.Hidden ? 1 : 0;
    if (storedOnly)
        return;
    image[oExpressionField] = def.ExpressionField ? 1 : 0;
    // A pointer means nothing outside the process that made it, so the four-byte slot keeps its
    // place in the layout but carries no value.
    rtl::PutLE<std::uint32_t>(image, kFieldDef, oExpressionTokens, 0);
    PutShortString(image, kFieldDef, oFieldOrigin, QUELDAMaxTextLength, def.FieldOrigin);
    rtl::PutLE<std::uint16_t>(image, kFieldDef, oOriginFieldNum, def.OriginFieldNum);
    rtl::PutLE<std::uint16_t>(image, kFieldDef, oFieldPos, def.FieldPos);
    PutShortString(image, kFieldDef, oFieldDatabaseOrigin, QUELDAMaxTextLength, def.FieldDatabaseOrigin);
}

// Fills an existing definition in place. With storedOnly set, members such as FieldOrigin and
// FieldPos keep what the caller had in them, so pass a fresh definition if they should be empty.
void UnpackFieldDefinition(const std::uint8_t* image, TQUELDAFieldDefinition& def, bool storedOnly)
{
    using kvx::GetShortString;
    def.FieldNum = rtl::GetLE<std::uint16_t>(image, kFieldDef, oFieldNum);
    def.FieldName = GetShortString(image, kFieldDef, oFieldName, QUELDAMaxNameLength);
    def.Description = GetShortString(image, kFieldDef, oDescription, QUELDAMaxTextLength);
    def.DataType = image[oDataType];
    def.SubType = image[oSubType];
    def.Length = rtl::GetLE<std::uint16_t>(image, kFieldDef, oLength);
    def.Decimals = image[oDecimals];
    def.DataSize = rtl::GetLE<std::uint16_t>(image, kFieldDef, oDataSize);
    def.DataDecimals = image[oDataDecimals];
    def.Offset = rtl::GetLE<std::uint16_t>(image, kFieldDef, oOffset);
    def.Required = image[oRequired] != 0;
    def.CharCase = image[oCharCase];
    def.Minimum = GetShortString(image, kFieldDef, oMinimum, QUELDAMaxTextLength);
    def.Maximum = GetShortString(image, kFieldDef, oMaximum, QUELDAMaxTextLength);
    def.Default = GetShortString(image, kFieldDef, oDefault, QUELDAMaxTextLength);
    def.Compression = image[oCompression];
    def.Hidden = image[oHidden] != 0;
    // Reset before the early return, so a reused definition drops its old expression tree in both
    // modes. The tree itself is not freed, because the definition does not own it.
    def.ExpressionTokens = nullptr;
    if (storedOnly)
        return;
    def.ExpressionField = image[oExpressionField] != 0;
    def.FieldOrigin = GetShortString(image, kFieldDef, oFieldOrigin, QUELDAMaxTextLength);
    def.OriginFieldNum = rtl::GetLE<std::uint16_t>(image, kFieldDef, oOriginFieldNum);
    def.FieldPos = rtl::GetLE<std::uint16_t>(image, kFieldDef, oFieldPos);
    def.FieldDatabaseOrigin = GetShortString(image, kFieldDef, oFieldDatabaseOrigin, QUELDAMaxTextLength);
}

namespace kvx {

bool HasValidNameStart(std::string_view name)
{
    // The empty test has to come first, since front() on an empty view is undefined.
    return !name.empty() && IsIdentStartChar(name.front());
}

std::string TrimBlanks(std::string_view text)
{
    // The rtl:: qualifier is needed: an unqualified call would find this function itself and
    // recurse without end. The result is a separate string, so it may outlive the text passed in.
    return std::string(rtl::TrimBlanks(text));
}

} // namespace kvx

// The value fills bytes 5 to 8 of the record, directly in front of the record hash at 9.
TQUELDAFieldDefinition MakeRecordIDField()
{
    TQUELDAFieldDefinition d;
    d.FieldNum = QUELDARecordIDFieldNum;
    d.FieldName = "RecordID";
    d.DataType = QUELDA_TYPE_INTEGER;
    d.DataSize = 4;
    d.Offset = 5;
    return d;
}

// Length and DataSize are both 16, so the value fills bytes 9 to 24 of the record, right after the
// four-byte record ID.
TQUELDAFieldDefinition MakeRecordHashField()
{
    TQUELDAFieldDefinition d;
    d.FieldNum = QUELDARecordHashFieldNum;
    d.FieldName = "RecordHash";
    d.DataType = QUELDA_TYPE_BYTES;
    d.SubType = 100;
    d.Length = 16;
    d.DataSize = 16;
    d.Offset = 9;
    return d;
}
