// Field helpers shared by the storage core and the SQL engine.
#include "engine/foundation/text/FieldHelpers.h"

#include "engine/foundation/text/Convert.h"
#include "engine/foundation/text/Keys.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/text/Numbers.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/Win1252.h"

#include <cmath>
#include <cstring>

// Bytes a field's value takes in storage, from its type and declared length. The length counts for
// strings and for types handled by the default branch; the others have a fixed size.
std::uint16_t QUELDAFieldDataSize(std::uint8_t dataType, std::uint8_t subType, std::uint16_t length)
{
    switch (dataType) {
    case QUELDA_TYPE_STRING:
        // Strings get one byte on top of their characters: length 20 gives 21 bytes, or 41 for a
        // wide string with two bytes per character.
        return static_cast<std::uint16_t>((subType == QUELDA_SUBTYPE_WIDESTRING ? 2 * length : length) + 1);
    case QUELDA_TYPE_DATE:
    case QUELDA_TYPE_INTEGER:
    case QUELDA_TYPE_TIME:
        return 4;
    case QUELDA_TYPE_BLOB:
    case QUELDA_TYPE_FLOAT:
    case QUELDA_TYPE_TIMESTAMP:
    case QUELDA_TYPE_LARGEINT:
        return 8;
    case QUELDA_TYPE_BOOLEAN:
    case QUELDA_TYPE_SMALLINT:
    case QUELDA_TYPE_WORD:
        return 2;
    case QUELDA_TYPE_BCD:
        return 34;
    default:
        return length;
    }
}

// Unlike QUELDAFieldDataSize this ignores the declared length and gives one fixed size per type,
// so the two can't be swapped: a BLOB is 8 bytes there and 513 here. Unlisted types give 0.
std::int32_t DataTypeValueSize(std::uint8_t dataType, std::uint8_t subType)
{
    switch (dataType) {
    case QUELDA_TYPE_STRING:
        return subType == QUELDA_SUBTYPE_WIDESTRING ? 256 : subType == QUELDA_SUBTYPE_GUID ? 39 : 513;
    case QUELDA_TYPE_BLOB:
    case QUELDA_TYPE_BYTES:
    case QUELDA_TYPE_VARBYTES:
        return 513;
    case QUELDA_TYPE_DATE:
    case QUELDA_TYPE_INTEGER:
    case QUELDA_TYPE_TIME:
        return 4;
    case QUELDA_TYPE_BOOLEAN:
    case QUELDA_TYPE_SMALLINT:
    case QUELDA_TYPE_WORD:
        return 2;
    case QUELDA_TYPE_FLOAT:
    case QUELDA_TYPE_TIMESTAMP:
    case QUELDA_TYPE_LARGEINT:
        return 8;
    case QUELDA_TYPE_BCD:
        return 34;
    default:
        return 0;
    }
}

namespace {

template <typename T>
T ValueAs(const void* value)
{
    // Copying the bytes avoids reading through a cast pointer, which would need value to be
    // aligned for T.
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

} // namespace

// Writes the value in key form from key[1] on; key[0] is not touched and remains the caller's to
// set. For strings and the default branch the key needs room for 1 + dataSize bytes.
void QUELDAFieldValueToKey(std::uint8_t dataType, std::uint8_t subType, std::uint16_t dataSize, const void* value,
                           std::uint8_t* key, std::uint32_t localeID, bool upperCase)
{
    std::uint8_t* slot = key + 1;
    switch (dataType) {
    case QUELDA_TYPE_STRING: {
        // Zero-filling first makes equal texts give equal keys, whatever bytes follow the
        // terminator in the source.
        std::memset(slot, 0, dataSize);
        if (subType == QUELDA_SUBTYPE_WIDESTRING) {
            std::memcpy(slot, value, dataSize);
            break;
        }
        const auto* text = static_cast<const char*>(value);
        // At most dataSize - 1 characters are copied, so the last byte stays 0 and ends the text
        // for StrUpperLocale, which is given no length. A dataSize of 0 copies nothing.
        std::memcpy(slot, text, strnlen(text, dataSize > 0 ? dataSize - 1u : 0u));
        if (upperCase)
            StrUpperLocale(localeID, reinterpret_cast<char*>(slot));
        break;
    }
    case QUELDA_TYPE_DATE:
    case QUELDA_TYPE_INTEGER:
    case QUELDA_TYPE_TIME:
        IntegerToKey(ValueAs<std::int32_t>(value), slot);
        break;
    case QUELDA_TYPE_BOOLEAN:
    case QUELDA_TYPE_WORD:
        WordToKey(ValueAs<std::uint16_t>(value), slot);
        break;
    case QUELDA_TYPE_SMALLINT:
        SmallIntToKey(ValueAs<std::int16_t>(value), slot);
        break;
    case QUELDA_TYPE_FLOAT:
    case QUELDA_TYPE_TIMESTAMP:
        FloatToKey(ValueAs<double>(value), slot);
        break;
    case QUELDA_TYPE_BCD: {
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        rtl::TBcd bcd;
        bcd.Precision = bytes[0];
        bcd.SignSpecialPlaces = bytes[1];
        std::memcpy(bcd.Fraction.data(), bytes + 2, bcd.Fraction.size());
        // The key is the Currency's scaled 64-bit integer, not the BCD bytes, so 1.5 and 1.50 both
        // become 15000 and compare equal.
        LargeIntToKey(BCDToCurrency(bcd).Value, slot);
        break;
    }
    case QUELDA_TYPE_LARGEINT:
        LargeIntToKey(ValueAs<std::int64_t>(value), slot);
        break;
    default:
        std::memcpy(slot, value, dataSize);
        break;
    }
}

bool IsValidDefaultValue(std::string_view text, std::uint8_t dataType)
{
    // An empty text stands for no default and passes for each type, BLOB included; the BLOB case
    // below refuses any other text.
    if (text.empty())
        return true;
    switch (dataType) {
    case QUELDA_TYPE_BLOB:
        return false;
    case QUELDA_TYPE_DATE:
        return rtl::SameText(text, "CURRENT_DATE") || IsEngineDateText(text);
    case QUELDA_TYPE_TIME:
        return rtl::SameText(text, "CURRENT_TIME") || IsEngineTimeText(text);
    case QUELDA_TYPE_TIMESTAMP:
        // A time stamp also takes a date or a time alone, as keyword or as literal. SameText
        // ignores case, so "current_date" is accepted too.
        return rtl::SameText(text, "CURRENT_TIMESTAMP") || rtl::SameText(text, "CURRENT_DATE") ||
               rtl::SameText(text, "CURRENT_TIME") || IsEngineDateText(text) || IsEngineDateTimeText(text) ||
               IsEngineTimeText(text);
    case QUELDA_TYPE_BOOLEAN:
        return IsEngineBooleanText(text);
    case QUELDA_TYPE_SMALLINT:
        return IsSmallIntText(text);
    case QUELDA_TYPE_INTEGER:
        return IsIntegerText(text);
    case QUELDA_TYPE_WORD:
        return IsWordText(text);
    case QUELDA_TYPE_LARGEINT:
        return IsLargeIntText(text);
    case QUELDA_TYPE_FLOAT:
        return IsEngineFloatText(text);
    case QUELDA_TYPE_BCD:
        return IsEngineCurrencyText(text);
    default:
        // Strings and other unlisted types take any text; its length is not checked here.
        return true;
    }
}
