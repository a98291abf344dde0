// ConvertFieldValue and ConvertScalarValue between the engine data types.
#include "engine/expr/values/ValueConvert.h"

#include "engine/foundation/text/Convert.h"
#include "engine/expr/values/ExprTypes.h"
#include "engine/expr/values/ValueForms.h"
#include "engine/expr/values/ValueNumbers.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

using kvx::Number;
using kvx::ReadValue;
using kvx::WriteValue;
using kvx::CurrencyOf;
using kvx::DoubleOf;
using kvx::IsIntegerType;
using kvx::ReadNumber;
using kvx::TruncatedInteger;

namespace {

// A double, so that a day number times this constant is computed in floating point; for
// present-day dates the product is far beyond 32 bits.
constexpr double kMSecsPerDay = 86400000.0;

// Each kind other than Float is tested through its integer field, so for a currency the smallest
// non-zero amount already counts as true.
bool IsTrue(const Number& n)
{
    return n.kind == Number::Float ? n.d != 0.0 : n.i != 0;
}

// Writes an integer to an integer target; false when it is out of the target's range.
bool WriteInteger(std::uint8_t type, void* buffer, std::int64_t v)
{
    switch (type) {
    case dtSmallInt:
        // The range is checked before anything is written, so on false the buffer still holds its
        // old content. 40000 is refused here but accepted for dtWord.
        if (v < -32768 || v > 32767) return false;
        WriteValue<std::int16_t>(buffer, static_cast<std::int16_t>(v));
        return true;
    case dtWord:
        if (v < 0 || v > 65535) return false;
        WriteValue<std::uint16_t>(buffer, static_cast<std::uint16_t>(v));
        return true;
    case dtInteger:
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return false;
        WriteValue<std::int32_t>(buffer, static_cast<std::int32_t>(v));
        return true;
    // Needs no check, as v is already a 64-bit value.
    case dtLargeInt:
        WriteValue<std::int64_t>(buffer, v);
        return true;
    default:
        return false;
    }
}

void WriteText(void* buffer, const std::string& text)
{
    // The terminating zero is copied too, so the buffer needs one byte more than the text: "-5"
    // takes three.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

std::string TimeText(std::int32_t msecs)
{
    // The formatter takes a time as a fraction of a day: 43,200,000 milliseconds become 0.5, which
    // is noon.
    return TimeToEngineStr(true, static_cast<double>(msecs) / kMSecsPerDay);
}

std::string DateText(std::int32_t day)
{
    return DateToEngineStr(rtl::DayNumberToDate(day));
}

// Splits time stamp milliseconds, rounded to whole milliseconds, into day
// number and milliseconds of the day.
void SplitTimeStamp(double msecs, std::int32_t& day, std::int32_t& ms)
{
    // Rounding comes before the split so that day and time agree at midnight: 86,399,999.7 becomes
    // 86,400,000 and gives day 1 with 0 ms, not day 0 with 86,399,999.
    const double whole = std::nearbyint(msecs);
    // floor, not truncation, keeps the milliseconds in 0..86,399,999 for negative stamps as well:
    // -1 gives day -1 and 86,399,999 ms.
    const double days = std::floor(whole / kMSecsPerDay);
    day = static_cast<std::int32_t>(days);
    ms = static_cast<std::int32_t>(whole - days * kMSecsPerDay);
}

// Fixed notation with `decimals` places and the process's decimal separator.
std::string DecimalText(std::int64_t currency, int decimals)
{
    const bool negative = currency < 0;
    // The magnitude is taken in unsigned arithmetic because the lowest 64-bit value has no
    // positive signed counterpart.
    std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(currency) : static_cast<std::uint64_t>(currency);
    // The currency integer carries four decimal places, so at most four digits can come from it;
    // places beyond that are filled with zeros below.
    const int kept = decimals < 4 ? decimals : 4;
    std::uint64_t drop = 1;
    for (int i = kept; i < 4; ++i) drop *= 10;
    // With 2 decimals, drop is 100: 12345 (1.2345) gives 123 and the text 1.23, while 12350 gives
    // 124 and 1.24. With four or more decimals drop is 1 and nothing is rounded.
    const std::uint64_t rounded = (mag + drop / 2) / drop; // halves away from zero
    std::uint64_t unit = 1;
    for (int i = 0; i < kept; ++i) unit *= 10;
    std::string text = std::to_string(rounded / unit);
    if (decimals > 0) {
        std::string fraction = kept > 0 ? std::to_string(rounded % unit) : std::string();
        // Restores the leading zeros that to_string loses: a rounded value of 105 with unit 100
        // leaves "5", which must read "05" to give 1.05 and not 1.5.
        fraction.insert(0, static_cast<std::size_t>(kept) - fraction.size(), '0');
        fraction.append(static_cast<std::size_t>(decimals - kept), '0');
        text += rtl::FormatSettings().DecimalSeparator + fraction;
    }
    // The sign is dropped when rounding leaves nothing: -40 (-0.0040) with 2 decimals gives 0.00,
    // not -0.00.
    return (negative && rounded != 0 ? "-" : "") + text;
}

// Zero bytes over the target's size.
void WriteZeroBytes(std::uint8_t targetType, std::uint16_t targetSize, void* buffer)
{
    const std::int32_t fixed = DataTypeValueSize(targetType, 0);
    std::size_t n = targetSize;
    // Text and byte targets are cleared over targetSize. Other types use their own fixed size
    // whatever targetSize says, and fall back to targetSize only when they have no positive fixed
    // size.
    if (targetType != dtString && targetType != dtBytes && targetType != dtVarBytes && fixed > 0)
        n = static_cast<std::size_t>(fixed);
    std::memset(buffer, 0, n);
}

// The zero value a failed conversion leaves.
void WriteZeroValue(std::uint8_t targetType, std::uint16_t targetSize, void* buffer)
{
    // The zero of a date is day number rtl::kDateDelta, not 0, since day numbers start at 1 for 1
    // January of year 1. A time stamp gets the same day at midnight.
    switch (targetType) {
    case dtDate: WriteValue<std::int32_t>(buffer, rtl::kDateDelta); break;
    case dtTime: WriteValue<std::int32_t>(buffer, 0); break;
    case dtTimeStamp: WriteValue<double>(buffer, rtl::kDateDelta * kMSecsPerDay); break;
    default: WriteZeroBytes(targetType, targetSize, buffer);
    }
}

// Reads text into the target type. A text that does not fit is reported in two ways: by false, or
// by an rtl::Exception from the parsing routines, which ConvertFieldValue catches. The text must
// be a copy, because buffer is the place it came from.
bool TextToValue(const std::string& text, void* buffer, std::uint8_t targetType, std::uint8_t targetDecimals)
{
    switch (targetType) {
    case dtDate:
        WriteValue<std::int32_t>(buffer, rtl::DateToDayNumber(EngineStrToDate(text)));
        return true;
    case dtTime:
        WriteValue<std::int32_t>(buffer, rtl::TimeToMSecs(EngineStrToTime(text)));
        return true;
    case dtTimeStamp: {
        const rtl::TDateTime dt = EngineStrToDateTime(text);
        WriteValue<double>(buffer, static_cast<double>(rtl::DateToDayNumber(dt)) * kMSecsPerDay +
                                       rtl::TimeToMSecs(dt));
        return true;
    }
    case dtBoolean:
        // True is stored as 1 here, whereas NumberToValue stores all bits set; code that compares
        // two booleans has to allow for both forms.
        WriteValue<std::uint16_t>(buffer, EngineStrToBoolean(text) ? 1 : 0);
        return true;
    case dtSmallInt:
    case dtWord:
    case dtInteger:
        // The parsed number still passes the range check of the target: "70000" reads as an
        // integer but fails for dtSmallInt.
        return WriteInteger(targetType, buffer, AnsiStrToInt(text));
    case dtLargeInt: {
        std::int64_t v;
        // v is set only when the parse succeeds; the short circuit keeps it from being used
        // otherwise.
        return rtl::TryStrToInt64(text, v) && WriteInteger(targetType, buffer, v);
    }
    case dtFloat:
        WriteValue<double>(buffer, EngineStrToFloat(text));
        return true;
    case dtDecimal: {
        rtl::Currency c;
        return rtl::TryStrToCurr(text, c) && kvx::WriteBcdCurrency(buffer, c.Value, targetDecimals);
    }
    case dtBytes:
    case dtVarBytes:
        return true; // the text's bytes are the raw value
    default:
        return false;
    }
}

// Gives no value both for a type without a text form and for a decimal record that cannot be read;
// Convert tells the two apart by the source type.
std::optional<std::string> ValueToText(std::uint8_t sourceType, const void* buffer, std::uint8_t sourceDecimals)
{
    switch (sourceType) {
    case dtDate: return DateText(ReadValue<std::int32_t>(buffer));
    case dtTime: return TimeText(ReadValue<std::int32_t>(buffer));
    case dtTimeStamp: {
        std::int32_t day, ms;
        SplitTimeStamp(ReadValue<double>(buffer), day, ms);
        return DateText(day) + " " + TimeText(ms);
    }
    case dtBoolean: return BooleanToEngineStr(ReadValue<std::uint16_t>(buffer) != 0);
    case dtSmallInt: return std::to_string(ReadValue<std::int16_t>(buffer));
    case dtWord: return std::to_string(ReadValue<std::uint16_t>(buffer));
    case dtInteger: return std::to_string(ReadValue<std::int32_t>(buffer));
    case dtLargeInt: return std::to_string(ReadValue<std::int64_t>(buffer));
    case dtFloat: return FloatToEngineStr(ReadValue<double>(buffer));
    case dtDecimal: {
        std::int64_t c;
        if (!kvx::ReadBcdCurrency(buffer, c)) return std::nullopt;
        return DecimalText(c, sourceDecimals);
    }
    default: return std::nullopt;
    }
}

bool NumberToValue(const Number& n, void* buffer, std::uint8_t targetType, std::uint8_t targetDecimals)
{
    switch (targetType) {
    case dtBoolean:
        // A number gives all bits set for true; readers take any non-zero as true.
        WriteValue<std::uint16_t>(buffer, IsTrue(n) ? 0xFFFF : 0);
        return true;
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt: {
        // Fractions are cut toward zero before the range check, so 2.9 gives 2 and 32767.9 still
        // fits dtSmallInt. A value beyond 64 bits gives no integer and the conversion fails.
        std::optional<std::int64_t> v = TruncatedInteger(n);
        return v && WriteInteger(targetType, buffer, *v);
    }
    case dtFloat:
        WriteValue<double>(buffer, DoubleOf(n));
        return true;
    case dtDecimal: {
        std::optional<std::int64_t> c = CurrencyOf(n);
        return c && kvx::WriteBcdCurrency(buffer, *c, targetDecimals);
    }
    default:
        return false;
    }
}

// Failed means the pair of types is supported but this value is not; Unsupported means the pair
// has no conversion. The difference decides which zero ConvertFieldValue leaves in the buffer.
enum class Outcome { Converted, Failed, Unsupported };

Outcome Result(bool converted)
{
    return converted ? Outcome::Converted : Outcome::Failed;
}


// Converts in place: source and target share buffer, so each branch reads the source completely
// before it writes. The order of the tests matters, as each one relies on the source types already
// dealt with above it. Equal types do not arrive here, because ConvertFieldValue handles them
// first.
Outcome Convert(std::uint8_t sourceType, std::uint16_t sourceSize, std::uint8_t sourceDecimals, void* buffer,
                std::uint8_t targetDecimals, std::uint16_t targetSize, std::uint8_t targetType)
{
    const bool bytesTarget = targetType == dtBytes || targetType == dtVarBytes;
    // These sources leave the buffer untouched and count as converted for whatever target, which
    // is why the test precedes the refusal of BLOB targets.
    if (sourceType == dtBlob || sourceType == dtNone)
        return Outcome::Converted;
    if (targetType == dtBlob)
        return Outcome::Unsupported;

    if (sourceType == dtString) {
        const char* chars = static_cast<const char*>(buffer);
        // The length is bounded by sourceSize, so a text that fills its field without a
        // terminating zero is read correctly. The copy is needed because the result overwrites the
        // characters.
        const std::string text(chars, strnlen(chars, sourceSize));
        const bool readable = targetType == dtDate || targetType == dtTime || targetType == dtTimeStamp ||
                              bytesTarget || kvx::IsNumberType(targetType);
        if (!readable) return Outcome::Unsupported;
        return Result(TextToValue(text, buffer, targetType, targetDecimals));
    }
    if (sourceType == dtBytes || sourceType == dtVarBytes) {
        // Bytes stay as they are for whatever target type; only a smaller target changes them.
        // From 10 bytes to 4, three are kept and the fourth becomes zero.
        if (targetSize < sourceSize && targetSize > 0)
            static_cast<unsigned char*>(buffer)[targetSize - 1] = 0;
        return Outcome::Converted;
    }
    if (bytesTarget)
        return Outcome::Converted; // the stored form's bytes are the raw value
    if (targetType == dtString) {
        std::optional<std::string> text = ValueToText(sourceType, buffer, sourceDecimals);
        // A decimal has a text form, so a missing text means its record could not be read; for
        // other sources it means that there is no such conversion.
        if (!text) return sourceType == dtDecimal ? Outcome::Failed : Outcome::Unsupported;
        WriteText(buffer, *text);
        return Outcome::Converted;
    }

    switch (sourceType) {
    case dtDate:
        if (targetType != dtTimeStamp) return Outcome::Unsupported;
        WriteValue<double>(buffer, ReadValue<std::int32_t>(buffer) * kMSecsPerDay);
        return Outcome::Converted;
    case dtTime:
        if (targetType != dtTimeStamp) return Outcome::Unsupported;
        // A time alone has no day, so the current date is added and the result depends on the day
        // of the call.
        WriteValue<double>(buffer, rtl::DateToDayNumber(rtl::Date()) * kMSecsPerDay +
                                       ReadValue<std::int32_t>(buffer));
        return Outcome::Converted;
    case dtTimeStamp: {
        if (targetType != dtDate && targetType != dtTime) return Outcome::Unsupported;
        std::int32_t day, ms;
        SplitTimeStamp(ReadValue<double>(buffer), day, ms);
        // Only the wanted half is stored, over the start of the eight-byte stamp that was read
        // before.
        WriteValue<std::int32_t>(buffer, targetType == dtDate ? day : ms);
        return Outcome::Converted;
    }
    default: {
        if (!kvx::IsNumberType(targetType)) return Outcome::Unsupported;
        std::optional<Number> n = ReadNumber(sourceType, buffer);
        // No number from a numeric type means an unreadable value; from another type it means the
        // pair is not supported.
        if (!n) return kvx::IsNumberType(sourceType) ? Outcome::Failed : Outcome::Unsupported;
        return Result(NumberToValue(*n, buffer, targetType, targetDecimals));
    }
    }
}

} // namespace

// Converts the value in buffer to the target type in the same buffer and returns whether that
// worked. Convert does the work; this method handles equal types, turns exceptions into failures
// and makes sure that after false the buffer holds a zero and not remains of the source.
bool ConvertFieldValue(std::uint8_t sourceType, std::uint16_t sourceSize, std::uint8_t sourceDecimals,
                       void* buffer, std::uint8_t targetDecimals, std::uint16_t targetSize,
                       std::uint8_t targetType)
{
    if (sourceType == targetType) {
        // Text and byte values are cut to a smaller target; others stay.
        const bool cut = sourceType == dtString || sourceType == dtBytes || sourceType == dtVarBytes;
        if (cut && targetSize < sourceSize && targetSize > 0)
            static_cast<char*>(buffer)[targetSize - 1] = '\0';
        // Equal types are not rescaled: a decimal keeps its places even when targetDecimals
        // differs.
        return true;
    }
    Outcome outcome;
    // Only rtl::Exception is turned into a failed conversion; other exceptions pass through to the
    // caller.
    try {
        outcome = Convert(sourceType, sourceSize, sourceDecimals, buffer, targetDecimals, targetSize, targetType);
    } catch (const rtl::Exception&) {
        outcome = Outcome::Failed; // a text that does not read, a value that does not fit
    }
    // The two zeros differ for dates: an unreadable text leaves day rtl::kDateDelta, while time to
    // date, an unsupported pair, leaves day 0.
    if (outcome == Outcome::Failed)
        WriteZeroValue(targetType, targetSize, buffer);
    else if (outcome == Outcome::Unsupported)
        WriteZeroBytes(targetType, targetSize, buffer);
    return outcome == Outcome::Converted;
}

namespace {

// Compares in 64 bits before narrowing, so nothing wraps: 70000 for a signed 16-bit target gives
// 32767. overflow is only set, not cleared, so one raised earlier by TruncClamped survives.
template <typename T>
T Clamp(std::int64_t v, std::int64_t lo, std::int64_t hi, bool& overflow)
{
    if (v < lo) { overflow = true; return static_cast<T>(lo); }
    if (v > hi) { overflow = true; return static_cast<T>(hi); }
    return static_cast<T>(v);
}

// A float or currency truncated toward zero, clamped to 64 bits.
std::int64_t TruncClamped(const Number& n, bool& overflow)
{
    if (std::optional<std::int64_t> v = TruncatedInteger(n)) return *v;
    overflow = true;
    // With no 64-bit integer available, the sign of the float picks the nearer end of the range.
    return n.d < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

} // namespace

// Converts between separate source and target buffers. Unlike ConvertFieldValue it saturates
// out-of-range numbers and reports them through overflow instead of failing. A pair it does not
// handle, and equal numeric types, leave target unwritten with overflow false, so the caller
// cannot take a false overflow as proof of a write.
void ConvertScalarValue(std::uint8_t sourceType, const void* source, std::uint8_t targetType,
                        bool& overflow, void* target, std::uint8_t targetDecimals)
{
    overflow = false;
    if (targetType == dtDate && sourceType == dtTimeStamp) {
        std::int32_t day, ms;
        SplitTimeStamp(ReadValue<double>(source), day, ms);
        WriteValue<std::int32_t>(target, day);
        return;
    }
    if (targetType == dtTimeStamp && sourceType == dtDate) {
        WriteValue<double>(target, ReadValue<std::int32_t>(source) * kMSecsPerDay);
        return;
    }
    const bool integerSource = IsIntegerType(sourceType);
    const bool numericSource = integerSource || sourceType == dtFloat || sourceType == dtDecimal;
    // Booleans go on from here, but only the integer targets below accept them.
    if (!numericSource && sourceType != dtBoolean) return;
    std::optional<Number> read = ReadNumber(sourceType, source);
    // A value that cannot be read counts as 0 and does not set overflow.
    const Number n = read.value_or(Number{Number::Integer, 0});

    switch (targetType) {
    case dtBoolean:
        if (integerSource) WriteValue<std::uint16_t>(target, n.i != 0 ? 1 : 0);
        return;
    case dtSmallInt:
        if (sourceType == dtSmallInt) return;
        // Clamped twice, first to 64 bits and then to the target: a float of 1e20 becomes the
        // largest 64-bit integer and then 32767, with overflow set.
        WriteValue<std::int16_t>(target, Clamp<std::int16_t>(TruncClamped(n, overflow), -32768, 32767, overflow));
        return;
    case dtWord:
        if (sourceType == dtWord) return;
        // Negative values end at 0 with overflow set, so -3 gives 0; -0.5 is truncated to 0 first
        // and sets nothing.
        WriteValue<std::uint16_t>(target, Clamp<std::uint16_t>(TruncClamped(n, overflow), 0, 65535, overflow));
        return;
    case dtInteger:
        if (sourceType == dtInteger) return;
        WriteValue<std::int32_t>(target, Clamp<std::int32_t>(TruncClamped(n, overflow), INT32_MIN, INT32_MAX, overflow));
        return;
    case dtLargeInt:
        if (sourceType == dtLargeInt) return;
        WriteValue<std::int64_t>(target, TruncClamped(n, overflow));
        return;
    case dtFloat:
        if (numericSource && sourceType != dtFloat) WriteValue<double>(target, DoubleOf(n));
        return;
    case dtDecimal: {
        if (!numericSource || sourceType == dtDecimal) return;
        std::optional<std::int64_t> c = CurrencyOf(n);
        if (!c) {
            overflow = true;
            // The low end is the negated maximum, one above the lowest 64-bit value, so both ends
            // have the same magnitude.
            c = DoubleOf(n) < 0 ? -std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::max();
        }
        kvx::WriteBcdCurrency(target, *c, targetDecimals);
        return;
    }
    default:
        return;
    }
}

std::uint16_t NormalizeBoolean(std::uint16_t value)
{
    // Brings the different stored forms of true, such as 1 and 0xFFFF, to 1, so that normalized
    // values can be compared directly.
    return value == 0 ? 0 : 1;
}

