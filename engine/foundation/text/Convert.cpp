// Engine base library: engine text forms of dates, times, numbers and
// Booleans.
#include "engine/foundation/text/Convert.h"

#include "engine/foundation/text/Strings.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NumberText.h"
#include "platform/rtl/Win1252.h"

#include <cmath>
#include <limits>

namespace kvx {

// Converts dates, times, numbers and Booleans to and from fixed engine text, with "-" in dates,
// ":" in times and "." as the decimal point. The Try parsers answer false on bad text and do the
// shared work. The EngineStrTo functions call them, or the rtl parsers, and raise EConvertError
// with the text put into the message, while the Is...Text functions return the bare answer. The
// writers produce forms that the parsers split at the same characters.
void RaiseConvertError(std::string_view Fmt, std::string_view Arg)
{
    std::string message(Fmt);
    std::size_t at = message.find("%s");
    if (at != std::string::npos)
        message.replace(at, 2, Arg);
    throw rtl::EConvertError(message);
}

rtl::TDateTime CombineDateTime(rtl::TDateTime Date, rtl::TDateTime Time)
{
    // Only the fraction of Time counts, without its sign. For a negative date the fraction points
    // away from zero, so date -2 with time 0.25 gives -2.25, not -1.75.
    double time = std::fabs(Time - std::trunc(Time));
    return Date < 0 ? Date - time : Date + time;
}

int TwelveHourToHour(int Hour, int Offset)
{
    // Twelve is the exception: 12 AM is hour 0 and 12 PM stays 12. Other hours just add the
    // offset, so 1 PM gives 13. The range is not checked here.
    if (Hour == 12)
        return Offset == 0 ? 0 : 12;
    return Hour + Offset;
}

} // namespace kvx

namespace {

const char* const kNotABoolean = "'%s' is not a valid boolean";

std::string Pad2(int v)
{
    return v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

bool TryEngineStrToDate(std::string_view Text, rtl::TDateTime& Value)
{
    // Splits at the first two dashes, so the parts need no padding: "2024-3-5" gives 2024, 3 and
    // 5. A leading dash leaves the year empty rather than making it negative.
    std::size_t first = Text.find('-');
    if (first == std::string_view::npos)
        return false;
    std::size_t second = Text.find('-', first + 1);
    if (second == std::string_view::npos)
        return false;
    std::int32_t y, m, d;
    return rtl::TryStrToInt(Text.substr(0, first), y) &&
           rtl::TryStrToInt(Text.substr(first + 1, second - first - 1), m) &&
           rtl::TryStrToInt(Text.substr(second + 1), d) && rtl::TryEncodeDate(y, m, d, Value);
}

bool TryEngineStrToTime(std::string_view Text, rtl::TDateTime& Value)
{
    std::string text(Text);
    // The upper-case copy serves only to find the marker in any case; its position is then used to
    // cut the marker out of text.
    std::string upper = rtl::UpperCase(text);
    int offset = 0;
    bool twelveHour = false;
    if (std::size_t at = upper.find("AM"); at != std::string::npos) {
        text.erase(at, 2);
        twelveHour = true;
    } else if (std::size_t pm = upper.find("PM"); pm != std::string::npos) {
        text.erase(pm, 2);
        twelveHour = true;
        offset = 12;
    }
    // Trimmed after the marker is gone, since "1:05 PM" leaves "1:05 " with a blank at the end.
    // The result is a view into text, which must not change from here on.
    std::string_view rest = kvx::TrimSpaces(text);
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::int32_t hour, minute, second = 0, msec = 0;
    if (!rtl::TryStrToInt(rest.substr(0, colon), hour))
        return false;
    rest = rest.substr(colon + 1);
    std::size_t colon2 = rest.find(':');
    if (colon2 == std::string_view::npos) {
        if (!rtl::TryStrToInt(rest, minute))
            return false;
    } else {
        if (!rtl::TryStrToInt(rest.substr(0, colon2), minute))
            return false;
        std::string_view secs = rest.substr(colon2 + 1);
        // The digits after the point are a whole count of milliseconds, not a decimal fraction:
        // "1:02:03.5" means 5 ms. TimeToEngineStr writes them the same way, without leading zeros.
        std::size_t point = secs.find('.');
        if (point == std::string_view::npos) {
            if (!rtl::TryStrToInt(secs, second))
                return false;
        } else if (!rtl::TryStrToInt(secs.substr(0, point), second) ||
                   !rtl::TryStrToInt(secs.substr(point + 1), msec)) {
            return false;
        }
    }
    // Without a marker the hour is taken as a 24-hour value.
    if (twelveHour)
        hour = kvx::TwelveHourToHour(hour, offset);
    return rtl::TryEncodeTime(hour, minute, second, msec, Value);
}

bool TryEngineStrToDateTime(std::string_view Text, rtl::TDateTime& Value)
{
    // The first space parts date from time, so "2024-03-05 01:07 PM" keeps the blank before PM in
    // the time part. Text with a space must therefore begin with a date; a time alone passes only
    // without one, as "13:07".
    std::size_t space = Text.find(' ');
    if (space != std::string_view::npos) {
        rtl::TDateTime date, time;
        if (!TryEngineStrToDate(Text.substr(0, space), date) ||
            !TryEngineStrToTime(Text.substr(space + 1), time))
            return false;
        Value = kvx::CombineDateTime(date, time);
        return true;
    }
    if (Text.find(':') != std::string_view::npos)
        return TryEngineStrToTime(Text, Value);
    return TryEngineStrToDate(Text, Value);
}

// Accepts the two words in any case; Value is left alone when the text is neither.
bool TryEngineStrToBoolean(std::string_view Text, bool& Value)
{
    if (rtl::SameText(Text, "TRUE"))
        Value = true;
    else if (rtl::SameText(Text, "FALSE"))
        Value = false;
    else
        return false;
    return true;
}

} // namespace

std::string DateToEngineStr(rtl::TDateTime Date)
{
    int y, m, d;
    rtl::DecodeDate(Date, y, m, d);
    std::string year = std::to_string(y);
    // Pads the year to four digits, so 987 becomes "0987"; longer years stay whole.
    if (year.size() < 4)
        year.insert(0, 4 - year.size(), '0');
    return year + "-" + Pad2(m) + "-" + Pad2(d);
}

std::string TimeToEngineStr(bool MilitaryTime, rtl::TDateTime Time)
{
    int h, m, s, ms;
    rtl::DecodeTime(Time, h, m, s, ms);
    // On the 12-hour clock hours 0 and 12 both show as 12, and 13 shows as 1. The marker added
    // below depends on h, not on the shown hour.
    int shown = MilitaryTime ? h : (h % 12 == 0 ? 12 : h % 12);
    std::string out = Pad2(shown) + ":" + Pad2(m);
    // Seconds appear only when they or the milliseconds are not 0. Milliseconds bring the seconds
    // along even at 0, as in "09:05:00.7", because the parser looks for them after the second
    // colon.
    if (s != 0 || ms != 0) {
        out += ":" + Pad2(s);
        if (ms != 0)
            out += "." + std::to_string(ms);
    }
    if (!MilitaryTime)
        out += h < 12 ? " AM" : " PM";
    return out;
}

std::string DateTimeToEngineStr(bool MilitaryTime, rtl::TDateTime DateTime)
{
    // The single space is where TryEngineStrToDateTime splits the text again.
    return DateToEngineStr(DateTime) + " " + TimeToEngineStr(MilitaryTime, DateTime);
}

rtl::TDateTime EngineStrToDate(std::string_view Text)
{
    rtl::TDateTime v;
    if (!TryEngineStrToDate(Text, v))
        kvx::RaiseConvertError(kNotADate, Text);
    return v;
}

rtl::TDateTime EngineStrToTime(std::string_view Text)
{
    rtl::TDateTime v;
    if (!TryEngineStrToTime(Text, v))
        kvx::RaiseConvertError(kNotATime, Text);
    return v;
}

rtl::TDateTime EngineStrToDateTime(std::string_view Text)
{
    rtl::TDateTime v;
    if (!TryEngineStrToDateTime(Text, v))
        kvx::RaiseConvertError(kNotADateTime, Text);
    return v;
}

std::string BooleanToEngineStr(bool Value)
{
    return Value ? "True" : "False";
}

bool EngineStrToBoolean(std::string_view Text)
{
    bool v;
    if (!TryEngineStrToBoolean(Text, v))
        kvx::RaiseConvertError(kNotABoolean, Text);
    return v;
}

std::string FloatToEngineStr(double Value)
{
    // The point is passed explicitly, so the text reads back through EngineStrToFloat, which asks
    // for the same separator.
    return rtl::FloatToStr(Value, '.');
}

std::string CurrencyToEngineStr(rtl::Currency Value)
{
    return rtl::CurrToStr(Value, '.');
}

double EngineStrToFloat(std::string_view Text)
{
    double v;
    if (!rtl::TryStrToFloat(Text, v, '.'))
        kvx::RaiseConvertError("'%s' is not a valid floating point value", Text);
    return v;
}

rtl::Currency EngineStrToCurrency(std::string_view Text)
{
    rtl::Currency v;
    if (!rtl::TryStrToCurr(Text, v, '.'))
        kvx::RaiseConvertError("'%s' is not a valid floating point value", Text);
    return v;
}

bool IsWordText(std::string_view Text)
{
    std::int32_t v;
    // Parsed as a 32-bit integer first, then held to the unsigned 16-bit range: "65535" passes,
    // "65536" and "-1" do not.
    return rtl::TryStrToInt(Text, v) && v >= 0 && v <= 65535;
}

bool IsSmallIntText(std::string_view Text)
{
    std::int32_t v;
    return rtl::TryStrToInt(Text, v) && v >= -32768 && v <= 32767;
}

bool IsIntegerText(std::string_view Text)
{
    std::int32_t v;
    return rtl::TryStrToInt(Text, v);
}

bool IsLargeIntText(std::string_view Text)
{
    std::int64_t v;
    return rtl::TryStrToInt64(Text, v);
}

bool IsEngineBooleanText(std::string_view Text)
{
    bool v;
    // The parsed value is dropped; only whether the text parses matters, and nothing is raised.
    return TryEngineStrToBoolean(Text, v);
}

bool IsEngineFloatText(std::string_view Text)
{
    double v;
    return rtl::TryStrToFloat(Text, v, '.');
}

bool IsEngineCurrencyText(std::string_view Text)
{
    rtl::Currency v;
    return rtl::TryStrToCurr(Text, v, '.');
}

bool IsEngineDateText(std::string_view Text)
{
    rtl::TDateTime v;
    return TryEngineStrToDate(Text, v);
}

bool IsEngineTimeText(std::string_view Text)
{
    rtl::TDateTime v;
    return TryEngineStrToTime(Text, v);
}

bool IsEngineDateTimeText(std::string_view Text)
{
    rtl::TDateTime v;
    return TryEngineStrToDateTime(Text, v);
}

std::string IntToAnsiStr(std::int32_t Value)
{
    return std::to_string(Value);
}

std::string Int64ToAnsiStr(std::int64_t Value)
{
    return std::to_string(Value);
}

std::string FloatToFormatStr(double Value)
{
    // Unlike FloatToEngineStr, names no separator and leaves that choice to rtl::FloatToStr.
    return rtl::FloatToStr(Value);
}

std::int32_t AnsiStrToInt(std::string_view Text)
{
    return rtl::StrToInt(Text);
}
