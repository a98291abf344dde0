// Engine base library: format-driven date, time and number conversions of
// table import and export.
#include "engine/foundation/text/FieldConvert.h"

#include "engine/foundation/text/Convert.h"
#include "engine/foundation/text/Dates.h"
#include "engine/foundation/text/Numbers.h"
#include "engine/foundation/text/Strings.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberText.h"
#include "platform/rtl/Win1252.h"

#include <cctype>
#include <cstring>

namespace {


// Type codes as the header gives them for the DataType parameters; the routines below branch on
// these five and pass over other types.
constexpr std::uint8_t kDate = 2, kFloat = 7, kBcd = 8, kTime = 10, kTimeStamp = 11;

char Upper(char c)
{
    // The cast to unsigned char matters: toupper is undefined for negative values, which
    // characters above 127 have where char is signed.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The field letters of a format in their order (at most MaxSlots) and its
// separator ('\0' when it has none).
struct FormatOrder {
    // "dd.mm.yyyy" gives Slots "DMY" and Separator '.'; each slot stands for one part of the text,
    // read in the same order.
    std::string Slots;
    char Separator = '\0';
    bool TwelveHour = false;
};

// Reduces a format to what the readers need. Letters match in either case, and a run such as
// "yyyy" makes one slot. "hh:nn:ss AM/PM" gives Slots "HMS", Separator ':' and TwelveHour set.
FormatOrder ReadFormat(std::string_view Format, std::string_view Letters, std::size_t MaxSlots,
                       bool TimeFormat)
{
    FormatOrder order;
    for (std::size_t i = 0; i < Format.size(); ++i) {
        char c = Upper(Format[i]);
        // Spaces are skipped before the separator test, so a space can't become the separator.
        if (c == ' ')
            continue;
        // The marker has to be consumed before the letter test below; otherwise the M of "AM"
        // would open another minute slot.
        if (TimeFormat && (c == 'A' || c == 'P') && i + 1 < Format.size() && Upper(Format[i + 1]) == 'M') {
            order.TwelveHour = true;
            ++i;
            continue;
        }
        if (TimeFormat && c == 'N')
            c = 'M'; // the platform's minute letter
        if (Letters.find(c) != std::string_view::npos) {
            // The same letter continues the slot; letters beyond the last
            // slot are ignored.
            if ((order.Slots.empty() || order.Slots.back() != c) && order.Slots.size() < MaxSlots)
                order.Slots += c;
            continue;
        }
        // The first other character wins. In "hh:mm:ss.zzz" that is ':', and the '.' is left to
        // the time reader's own fallback.
        if (order.Separator == '\0')
            order.Separator = Format[i];
    }
    return order;
}

// The part of Text before the first Separator; Text keeps the rest.
std::string_view TakePart(std::string_view& Text, char Separator)
{
    // Without a separator, or when the text has none left, the part is the whole text and the rest
    // becomes empty.
    std::size_t at = Separator == '\0' ? std::string_view::npos : Text.find(Separator);
    std::string_view part = Text.substr(0, at);
    Text = at == std::string_view::npos ? std::string_view{} : Text.substr(at + 1);
    return part;
}

// Reads up to three parts in slot order, widens a short year and lets TryEncodeDate judge the
// result. A format without a day or month letter leaves that number 0, which is no valid date.
bool TryStrToDateFormat(std::string_view Text, std::string_view Format, rtl::TDateTime& Value)
{
    FormatOrder order = ReadFormat(Format, "DMY", 3, false);
    std::string_view rest = Text;
    std::int32_t day = 0, month = 0, year = 0;
    std::size_t yearLength = 0;
    for (std::size_t slot = 0; slot < 3; ++slot) {
        // The last slot takes everything that is left, so surplus text such as the ".5" in
        // "1.2.2020.5" stays in the number and makes it fail.
        std::string_view part = slot < 2 ? TakePart(rest, order.Separator) : rest;
        char letter = slot < order.Slots.size() ? order.Slots[slot] : '\0';
        std::int32_t* target = letter == 'D' ? &day : letter == 'M' ? &month : letter == 'Y' ? &year : nullptr;
        if (!target)
            continue;
        if (!rtl::TryStrToInt(kvx::TrimSpaces(part), *target))
            return false;
        // The length is kept because the value alone can't tell "20" from "0020"; the four-digit
        // form stays the year 20.
        if (letter == 'Y')
            yearLength = kvx::TrimSpaces(part).size();
    }
    // The window sets how far back two-digit years may reach. With the current year 2024 and a
    // window of 50 the pivot is 1974: "80" becomes 1980, while "30" first becomes 1930, lies
    // before the pivot and moves to 2030. Window 0 keeps the current century.
    if (yearLength <= 2 && year >= 0 && year < 100) {
        int window = rtl::FormatSettings().TwoDigitYearCenturyWindow;
        int pivot = CurrentYear() - window;
        int widened = pivot - pivot % 100 + year;
        if (window != 0 && widened < pivot)
            widened += 100;
        year = widened;
    }
    return rtl::TryEncodeDate(year, month, day, Value);
}

// Walks four slots, cutting one part of the text for each, and converts the hour at the end, since
// the AM/PM marker may follow in a later part than the hour.
bool TryStrToTimeFormat(std::string_view Text, std::string_view Format, rtl::TDateTime& Value)
{
    FormatOrder order = ReadFormat(Format, "HMSZ", 4, true);
    std::string_view rest = Text;
    std::int32_t hour = 0, minute = 0, second = 0, msec = 0;
    int offset = 0;
    for (std::size_t slot = 0; slot < 4; ++slot) {
        // The format's separator is tried first, then '.', which splits off the milliseconds:
        // "12:30:15.250" with ':' yields 12, 30, then 15 and 250. The milliseconds are read as a
        // plain integer, so ".5" means 5 ms.
        std::size_t at = order.Separator == '\0' ? std::string_view::npos : rest.find(order.Separator);
        if (at == std::string_view::npos)
            at = rest.find('.');
        std::string part(rest.substr(0, at));
        rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
        if (order.TwelveHour) {
            // The marker is searched in an upper-cased copy and erased from the part itself, so
            // both must keep the same positions. "30 PM" becomes "30 ", which the trim below turns
            // into 30. A text without a marker keeps offset 0 and is read as AM.
            std::string upper = rtl::UpperCase(part);
            if (std::size_t am = upper.find("AM"); am != std::string::npos) {
                part.erase(am, 2);
                offset = 0;
            } else if (std::size_t pm = upper.find("PM"); pm != std::string::npos) {
                part.erase(pm, 2);
                offset = 12;
            }
        }
        char letter = slot < order.Slots.size() ? order.Slots[slot] : '\0';
        std::int32_t* target = letter == 'H' ? &hour : letter == 'M' ? &minute
                             : letter == 'S' ? &second : letter == 'Z' ? &msec : nullptr;
        if (target && !rtl::TryStrToInt(kvx::TrimSpaces(part), *target))
            return false;
    }
    if (order.TwelveHour)
        hour = kvx::TwelveHourToHour(hour, offset);
    return rtl::TryEncodeTime(hour, minute, second, msec, Value);
}

bool TryStrToDateTimeFormat(std::string_view Text, std::string_view DateFormat,
                            std::string_view TimeFormat, rtl::TDateTime& Value)
{
    // The split is at the first space, so the date text itself can't contain one, while the time
    // may: "1.2.2020 10:30 PM" leaves "10:30 PM" for the time reader.
    std::size_t space = Text.find(' ');
    if (space == std::string_view::npos || DateFormat.empty() || TimeFormat.empty())
        return false;
    std::string_view datePart = Text.substr(0, space);
    std::string_view timePart = Text.substr(space + 1);
    rtl::TDateTime date, time;
    if (datePart.empty() || timePart.empty() || !TryStrToDateFormat(datePart, DateFormat, date) ||
        !TryStrToTimeFormat(timePart, TimeFormat, time))
        return false;
    // Value is set here, after both halves were read, so a failure leaves the caller's variable as
    // it was.
    Value = kvx::CombineDateTime(date, time);
    return true;
}

// The zero-terminated text at the start of the buffer, bounded by its size.
std::string ReadText(const void* Buffer, std::size_t BufferSize)
{
    const char* p = static_cast<const char*>(Buffer);
    std::size_t n = 0;
    // The size is tested before the byte is read, so a text that fills the buffer without a
    // terminator ends at the buffer's end.
    while (n < BufferSize && p[n] != '\0')
        ++n;
    return std::string(p, n);
}

// Leaves an empty text and reports failure.
bool FailText(void* Buffer, std::size_t BufferSize)
{
    if (BufferSize > 0)
        static_cast<char*>(Buffer)[0] = '\0';
    return false;
}

// Fails instead of cutting the text short. Text must not point into Buffer, as memcpy does not
// allow overlap; the callers pass a separate string.
bool WriteText(void* Buffer, std::size_t BufferSize, std::string_view Text)
{
    auto* p = static_cast<char*>(Buffer);
    if (Text.size() + 1 > BufferSize)
        return FailText(Buffer, BufferSize);
    std::memcpy(p, Text.data(), Text.size());
    p[Text.size()] = '\0';
    return true;
}

// Bytes the stored form takes, checked before a conversion reads or writes it; 0 for types that
// aren't converted.
std::size_t StoredSize(std::uint8_t DataType)
{
    switch (DataType) {
    case kDate: case kTime: return 4;
    case kTimeStamp: case kFloat: return 8;
    case kBcd: return rtl::TBcd::kSize;
    default: return 0;
    }
}

// The default branch writes a time stamp, so callers have to rule out other types first, as
// TextToDateTimeField does.
void StoreDateTime(void* Buffer, std::size_t BufferSize, std::uint8_t DataType, rtl::TDateTime Value)
{
    switch (DataType) {
    case kDate:
        rtl::PutLE<std::int32_t>(Buffer, BufferSize, 0, rtl::DateToDayNumber(Value));
        break;
    case kTime:
        rtl::PutLE<std::int32_t>(Buffer, BufferSize, 0, rtl::TimeToMSecs(Value));
        break;
    default:
        rtl::PutLE<double>(Buffer, BufferSize, 0,
                           static_cast<double>(kvx::DateTimeToStampMSecs(Value)));
        break;
    }
}

// The stored value as a date-time; false for a value outside the calendar
// (1.1.0001 to 31.12.9999) or the day, as a damaged record may hold.
bool LoadDateTime(const void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                  rtl::TDateTime& Value)
{
    constexpr std::int64_t kLastDay = 3652059; // 31.12.9999
    switch (DataType) {
    case kDate: {
        std::int32_t day = rtl::GetLE<std::int32_t>(Buffer, BufferSize, 0);
        // Day numbers start at 1 for 1.1.0001, so 0 and negative numbers are refused before they
        // reach the calendar code.
        if (day < 1 || day > kLastDay)
            return false;
        Value = rtl::DayNumberToDate(day);
        return true;
    }
    case kTime: {
        std::int32_t ms = rtl::GetLE<std::int32_t>(Buffer, BufferSize, 0);
        if (ms < 0 || ms >= rtl::kMSecsPerDay)
            return false;
        Value = static_cast<double>(ms) / rtl::kMSecsPerDay;
        return true;
    }
    default: {
        double ms = rtl::GetLE<double>(Buffer, BufferSize, 0);
        // Written as a negated range so that NaN, which fails each comparison, is refused too. The
        // test must come before the cast below, since converting a double outside the 64-bit range
        // is undefined. The bounds are midnight of day 1 and, exclusive, the midnight after the
        // last day.
        if (!(ms >= static_cast<double>(rtl::kMSecsPerDay) &&
              ms < static_cast<double>((kLastDay + 1) * rtl::kMSecsPerDay)))
            return false;
        Value = kvx::StampMSecsToDateTime(static_cast<std::int64_t>(ms));
        return true;
    }
    }
}

bool IsDateTimeType(std::uint8_t DataType)
{
    return DataType == kDate || DataType == kTime || DataType == kTimeStamp;
}

// Common frame of the two text-to-field routines; Read(text, value) does the parsing and reports
// success. A buffer too small for the stored form gives false and is left untouched.
template <typename Reader>
bool TextToDateTimeField(void* Buffer, std::size_t BufferSize, std::uint8_t DataType, Reader Read)
{
    if (!IsDateTimeType(DataType))
        return true;
    if (BufferSize < StoredSize(DataType))
        return false;
    // The text is copied out first because the stored value overwrites the same buffer.
    std::string text = ReadText(Buffer, BufferSize);
    rtl::TDateTime value = 0;
    bool ok = Read(text, value);
    // On failure date-time 0 is stored. For a date that is the day number of 30.12.1899, not the
    // number 0; for a time it is 0 ms.
    StoreDateTime(Buffer, BufferSize, DataType, ok ? value : 0.0);
    return ok;
}

} // namespace

rtl::TDateTime StrToDateFormat(std::string_view Text, std::string_view Format)
{
    rtl::TDateTime v;
    // RaiseConvertError doesn't return, so v is set whenever the return below is reached. The
    // other raising readers here rely on this too.
    if (!TryStrToDateFormat(Text, Format, v))
        kvx::RaiseConvertError(kNotADate, Text);
    return v;
}

rtl::TDateTime StrToTimeFormat(std::string_view Text, std::string_view Format)
{
    rtl::TDateTime v;
    if (!TryStrToTimeFormat(Text, Format, v))
        kvx::RaiseConvertError(kNotATime, Text);
    return v;
}

rtl::TDateTime StrToDateTimeFormat(std::string_view Text, std::string_view DateFormat,
                                   std::string_view TimeFormat)
{
    rtl::TDateTime v;
    if (!TryStrToDateTimeFormat(Text, DateFormat, TimeFormat, v))
        kvx::RaiseConvertError(kNotADateTime, Text);
    return v;
}

bool IsDateText(std::string_view Text)
{
    rtl::TDateTime v;
    return TryStrToDateFormat(Text, rtl::FormatSettings().ShortDateFormat, v);
}

bool IsTimeText(std::string_view Text)
{
    rtl::TDateTime v;
    return TryStrToTimeFormat(Text, rtl::FormatSettings().LongTimeFormat, v);
}

bool IsDateTimeText(std::string_view Text)
{
    const rtl::TFormatSettings& fs = rtl::FormatSettings();
    rtl::TDateTime v;
    // A date alone is accepted as well as a date with a time; a time alone is not, unlike in
    // EngineStrToDateTime.
    return TryStrToDateFormat(Text, fs.ShortDateFormat, v) ||
           TryStrToDateTimeFormat(Text, fs.ShortDateFormat, fs.LongTimeFormat, v);
}

double StrToFloatSep(std::string_view Text, char DecimalChar)
{
    double v;
    if (!rtl::TryStrToFloat(Text, v, DecimalChar))
        kvx::RaiseConvertError("'%s' is not a valid floating point value", Text);
    return v;
}

rtl::Currency StrToCurrSep(std::string_view Text, char DecimalChar)
{
    rtl::Currency v;
    if (!rtl::TryStrToCurr(Text, v, DecimalChar))
        kvx::RaiseConvertError("'%s' is not a valid floating point value", Text);
    return v;
}

std::string FloatToStrSep(double Value, char DecimalChar)
{
    return rtl::FloatToStr(Value, DecimalChar);
}

std::string CurrToStrSep(rtl::Currency Value, char DecimalChar)
{
    return rtl::CurrToStr(Value, DecimalChar);
}

bool EngineTextToDateTimeField(void* Buffer, std::size_t BufferSize, std::uint8_t DataType)
{
    return TextToDateTimeField(Buffer, BufferSize, DataType,
                               [&](const std::string& text, rtl::TDateTime& value) {
        // The engine readers raise on bad text, and here that becomes a plain false, so that
        // TextToDateTimeField still stores its zero value. Exceptions of other kinds pass through.
        try {
            value = DataType == kDate ? EngineStrToDate(text)
                  : DataType == kTime ? EngineStrToTime(text)
                                      : EngineStrToDateTime(text);
            return true;
        } catch (const rtl::EConvertError&) {
            return false;
        }
    });
}

bool FormatTextToDateTimeField(void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                               std::string_view DateFormat, std::string_view TimeFormat)
{
    return TextToDateTimeField(Buffer, BufferSize, DataType,
                               [&](const std::string& text, rtl::TDateTime& value) {
        if (DataType == kDate)
            return TryStrToDateFormat(text, DateFormat, value);
        if (DataType == kTime)
            return TryStrToTimeFormat(text, TimeFormat, value);
        return TryStrToDateTimeFormat(text, DateFormat, TimeFormat, value);
    });
}

bool DateTimeFieldToFormatText(void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                               std::string_view DateFormat, std::string_view TimeFormat)
{
    if (!IsDateTimeType(DataType))
        return true;
    if (BufferSize < StoredSize(DataType))
        return FailText(Buffer, BufferSize);
    rtl::TDateTime value;
    // The value is loaded in full before any text is written, as both share the buffer.
    if (!LoadDateTime(Buffer, BufferSize, DataType, value))
        return FailText(Buffer, BufferSize);
    std::string text;
    if (DataType == kDate)
        text = rtl::FormatDateTime(DateFormat, value);
    else if (DataType == kTime)
        text = rtl::FormatDateTime(TimeFormat, value);
    else
        text = rtl::FormatDateTime(std::string(DateFormat) + " " + std::string(TimeFormat), value);
    return WriteText(Buffer, BufferSize, text);
}

bool FormatTextToNumberField(void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                             int Decimals, char DecimalChar)
{
    if (DataType != kFloat && DataType != kBcd)
        return true;
    if (BufferSize < StoredSize(DataType))
        return false;
    std::string text = ReadText(Buffer, BufferSize);
    if (DataType == kFloat) {
        double v = 0;
        bool ok = rtl::TryStrToFloat(text, v, DecimalChar);
        rtl::PutLE<double>(Buffer, BufferSize, 0, ok ? v : 0.0);
        return ok;
    }
    rtl::Currency c;
    rtl::TBcd bcd;
    // BCD values pass through Currency, which holds four decimal places, so further digits of the
    // text don't reach the field. The && skips the BCD step when the text is no number, which
    // leaves bcd to the fallback below.
    bool ok = rtl::TryStrToCurr(text, c, DecimalChar) && CurrencyToBCD(Decimals, bcd, c);
    // After a failure zero is encoded with the same Decimals; if even that is refused, a
    // default-constructed BCD is stored, so ToBytes has a defined value to write.
    if (!ok && !CurrencyToBCD(Decimals, bcd, rtl::Currency{0}))
        bcd = rtl::TBcd{};
    bcd.ToBytes(Buffer, BufferSize);
    return ok;
}

bool NumberFieldToFormatText(void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                             char DecimalChar)
{
    if (DataType != kFloat && DataType != kBcd)
        return true;
    if (BufferSize < StoredSize(DataType))
        return FailText(Buffer, BufferSize);
    std::string text;
    if (DataType == kFloat) {
        text = FloatToStrSep(rtl::GetLE<double>(Buffer, BufferSize, 0), DecimalChar);
    } else {
        rtl::Currency c;
        // A BCD that can't be turned into a Currency, such as a damaged one, ends in an empty text
        // rather than in a wrong number.
        if (!rtl::BCDToCurr(rtl::TBcd::FromBytes(Buffer, BufferSize), c))
            return FailText(Buffer, BufferSize);
        text = CurrToStrSep(c, DecimalChar);
    }
    return WriteText(Buffer, BufferSize, text);
}
