// Default values, limits and validity of records.
#include "engine/storage/records/RecordDefaults.h"

#include "engine/foundation/text/Convert.h"
#include "engine/foundation/text/Dates.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/text/Numbers.h"
#include "engine/foundation/os/OSProcess.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"

#include <cstring>

namespace {

// Turns the texts of field definitions into value bytes and uses them in two ways: to fill new
// records and to test records against limits. FieldTextToValue is the one converter: InitRecord
// calls it for defaults, CompareFieldLimit for minimum and maximum, and CheckRecordValidity
// reaches it through CompareFieldLimit. No state is kept between calls, so a text is converted
// anew at each use, and a word such as CURRENT_DATE follows the clock.
bool Is(const std::string& text, const char* word)
{
    return rtl::SameText(text, word);
}

std::int64_t TextToInt64(const std::string& text)
{
    // Tested first because std::stoll stops at the first character it cannot use: it would read
    // "12abc" as 12 without an error.
    if (!IsLargeIntText(text))
        kvx::RaiseConvertError("'%s' is not a valid integer value", text);
    return std::stoll(text);
}

// The filter of the field loops below: computed fields and pseudo fields get no default here and
// are not held against limits.
bool IsStored(const TQUELDAFieldDefinition& field)
{
    return !field.ExpressionField && !kvx::IsPseudoField(field);
}

template <typename T>
void Put(std::uint8_t* value, const TQUELDAFieldDefinition& field, T v)
{
    rtl::PutLE<T>(value, field.DataSize, 0, v);
}

template <typename T>
T Get(const std::uint8_t* value, const TQUELDAFieldDefinition& field)
{
    return rtl::GetLE<T>(value, field.DataSize, 0);
}

// Gives -1, 0 or 1. For doubles, a NaN on either side makes both tests fail and gives 0.
template <typename T>
int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The defaults FieldTextToValue reads anew at every call: the present
// moment or a new unique ID. A default added there belongs here too.
constexpr const char* RecordPresentDefaults[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID"};

} // namespace

bool FieldTextToValue(const TQUELDAFieldDefinition& field, const std::string& text, std::uint8_t* value)
{
    // The zeros end a text shorter than the field and are the whole result for types that reach
    // the default case.
    std::memset(value, 0, field.DataSize);
    switch (field.DataType) {
    case QUELDA_TYPE_STRING: {
        const std::string s = Is(text, "CURRENT_GUID") ? CreateUniqueID() : text;
        // One byte is kept for the terminating zero: with a DataSize of 20, a text of 25
        // characters is cut to 19. The test for 0 keeps the subtraction from wrapping.
        const std::size_t n = field.DataSize == 0 ? 0 : std::min<std::size_t>(s.size(), field.DataSize - 1u);
        std::memcpy(value, s.data(), n);
        return true;
    }
    case QUELDA_TYPE_DATE: {
        const rtl::TDateTime d = Is(text, "CURRENT_DATE") ? rtl::Date() : EngineStrToDate(text);
        Put<std::int32_t>(value, field, rtl::DateToDayNumber(d));
        return true;
    }
    case QUELDA_TYPE_BOOLEAN:
        Put<std::uint16_t>(value, field, EngineStrToBoolean(text) ? 1 : 0);
        return true;
    case QUELDA_TYPE_SMALLINT:
        Put<std::int16_t>(value, field, static_cast<std::int16_t>(AnsiStrToInt(text)));
        return true;
    case QUELDA_TYPE_INTEGER:
        Put<std::int32_t>(value, field, AnsiStrToInt(text));
        return true;
    case QUELDA_TYPE_WORD:
        Put<std::uint16_t>(value, field, static_cast<std::uint16_t>(AnsiStrToInt(text)));
        return true;
    case QUELDA_TYPE_FLOAT:
        Put<double>(value, field, EngineStrToFloat(text));
        return true;
    case QUELDA_TYPE_BCD: {
        rtl::TBcd bcd;
        // The text goes through a currency value, the same form in which CompareFieldLimit later
        // orders two BCD fields.
        CurrencyToBCD(field.DataDecimals, bcd, EngineStrToCurrency(text));
        bcd.ToBytes(value, field.DataSize);
        return true;
    }
    case QUELDA_TYPE_TIME: {
        const rtl::TDateTime t = Is(text, "CURRENT_TIME") ? rtl::Now() : EngineStrToTime(text);
        Put<std::int32_t>(value, field, rtl::TimeToMSecs(t));
        return true;
    }
    case QUELDA_TYPE_TIMESTAMP: {
        rtl::TDateTime t;
        // A timestamp takes all three present words, while a date knows only CURRENT_DATE and a
        // time only CURRENT_TIME. Any other word goes to the parser of its type.
        if (Is(text, "CURRENT_TIMESTAMP"))
            t = rtl::Now();
        else if (Is(text, "CURRENT_DATE"))
            t = rtl::Date();
        else if (Is(text, "CURRENT_TIME"))
            t = rtl::Time();
        else
            t = EngineStrToDateTime(text);
        Put<double>(value, field, static_cast<double>(kvx::DateTimeToStampMSecs(t)));
        return true;
    }
    case QUELDA_TYPE_LARGEINT:
        Put<std::int64_t>(value, field, TextToInt64(text));
        return true;
    default:
        return false;
    }
}

void InitRecord(std::uint8_t* record, std::uint16_t recordSize, std::span<const TQUELDAFieldDefinition> fields,
                const TQUELDAFieldWriteRules& rules)
{
    // A flag byte of 0 marks a blank field, so after this a field without a default reads as null.
    std::memset(record, 0, recordSize);
    std::vector<std::uint8_t> value;
    for (const TQUELDAFieldDefinition& field : fields) {
        if (!IsStored(field) || field.Default.empty() || field.DataType == QUELDA_TYPE_BLOB)
            continue;
        // The spare byte keeps the buffer from being empty when DataSize is 0.
        value.assign(field.DataSize + 1u, 0);
        FieldTextToValue(field, field.Default, value.data());
        if (field.DataType == QUELDA_TYPE_STRING) {
            // Texts take the ordinary write so that the locale and trimming rules act on a default
            // as on a typed value.
            WriteFieldValue(field, record, value.data(), false, false, rules);
        } else {
            // A default is a value even where its bytes are all zero.
            std::memcpy(record + field.Offset + 1, value.data(), field.DataSize);
            record[field.Offset] = 1;
        }
    }
}

bool InitRecordIsFixed(std::span<const TQUELDAFieldDefinition> fields)
{
    // The words are looked for in fields of all types, even where the type does not read them. A
    // string field with the default CURRENT_DATE stores that text unchanged, yet counts as not
    // fixed; the answer errs towards false, which costs a new InitRecord but never leaves an old
    // moment in a record.
    for (const TQUELDAFieldDefinition& field : fields) {
        if (!IsStored(field) || field.Default.empty() || field.DataType == QUELDA_TYPE_BLOB)
            continue;
        for (const char* present : RecordPresentDefaults)
            if (Is(field.Default, present))
                return false;
    }
    return true;
}

int CompareFieldLimit(const TQUELDAFieldDefinition& field, const std::string& limitText, const std::uint8_t* value,
                      std::uint32_t localeID)
{
    // The limit is converted at each comparison, so a maximum of CURRENT_DATE moves on with the
    // day.
    std::vector<std::uint8_t> limit(field.DataSize + 1u, 0);
    FieldTextToValue(field, limitText, limit.data());
    const std::uint8_t* l = limit.data();
    switch (field.DataType) {
    case QUELDA_TYPE_STRING:
        // The limit has its terminating zero from FieldTextToValue; the value must bring its own.
        return CompareLocaleText(localeID, reinterpret_cast<const char*>(value), reinterpret_cast<const char*>(l),
                                 false, 0);
    case QUELDA_TYPE_DATE:
    case QUELDA_TYPE_INTEGER:
    case QUELDA_TYPE_TIME:
        return Order(Get<std::int32_t>(value, field), Get<std::int32_t>(l, field));
    case QUELDA_TYPE_BOOLEAN:
        // Compared as truth values, so two different nonzero numbers count as equal.
        return Order(Get<std::uint16_t>(value, field) != 0, Get<std::uint16_t>(l, field) != 0);
    case QUELDA_TYPE_SMALLINT:
        return Order(Get<std::int16_t>(value, field), Get<std::int16_t>(l, field));
    case QUELDA_TYPE_WORD:
        return Order(Get<std::uint16_t>(value, field), Get<std::uint16_t>(l, field));
    case QUELDA_TYPE_LARGEINT:
        return Order(Get<std::int64_t>(value, field), Get<std::int64_t>(l, field));
    case QUELDA_TYPE_FLOAT:
    case QUELDA_TYPE_TIMESTAMP:
        return Order(Get<double>(value, field), Get<double>(l, field));
    case QUELDA_TYPE_BCD:
        // The packed bytes are turned into numbers first, since their byte order need not be the
        // order of the values.
        return Order(BCDToCurrency(rtl::TBcd::FromBytes(value, field.DataSize)).Value,
                     BCDToCurrency(rtl::TBcd::FromBytes(l, field.DataSize)).Value);
    default:
        return 0;
    }
}

void CheckRecordValidity(const std::uint8_t* record, std::span<const TQUELDAFieldDefinition> fields,
                         std::uint32_t localeID, const TQUELDARecordContext& context)
{
    std::vector<std::uint8_t> value;
    for (const TQUELDAFieldDefinition& field : fields) {
        if (!IsStored(field) || (!field.Required && field.Minimum.empty() && field.Maximum.empty()))
            continue;
        // Zero-filled for each field, so that nothing of the field before is left and a blank
        // string is compared as an empty text.
        value.assign(std::max<std::size_t>(field.DataSize, 4) + 1u, 0);
        bool blank = true;
        ReadFieldValue(field, record, value.data(), blank);
        const auto raise = [&](std::uint16_t code) {
            GetEngineManager().RaiseError(
                code,
                {.DatabaseName = context.DatabaseName, .TableName = context.TableName, .FieldName = field.FieldName});
        };
        if (field.Required && blank)
            raise(QUELDA_REQDERR);
        // A blank number or date skips its limits, but a blank string does not: with a minimum of
        // "A" an empty text lies below it and raises the minimum error, while a blank integer with
        // a minimum of 1 passes.
        if (blank && field.DataType != QUELDA_TYPE_STRING)
            continue;
        if (!field.Minimum.empty() && CompareFieldLimit(field, field.Minimum, value.data(), localeID) < 0)
            raise(QUELDA_MINVALERR);
        if (!field.Maximum.empty() && CompareFieldLimit(field, field.Maximum, value.data(), localeID) > 0)
            raise(QUELDA_MAXVALERR);
    }
}

// A BLOB field's default counts here although InitRecord passes it over, so true does not promise
// that InitRecord writes a value.
bool FieldsHaveDefaults(std::span<const TQUELDAFieldDefinition> fields)
{
    for (const TQUELDAFieldDefinition& field : fields)
        if (IsStored(field) && !field.Default.empty())
            return true;
    return false;
}

bool FieldsHaveValidityChecks(std::span<const TQUELDAFieldDefinition> fields)
{
    // The reverse of the test by which CheckRecordValidity skips a field: where this gives false,
    // that check has nothing to do and can be left out.
    for (const TQUELDAFieldDefinition& field : fields)
        if (IsStored(field) && (field.Required || !field.Minimum.empty() || !field.Maximum.empty()))
            return true;
    return false;
}
