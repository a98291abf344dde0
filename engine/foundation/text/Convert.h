// Engine base library: the engine text forms of dates, times, numbers and
// Booleans. They are fixed and independent of the user's format settings:
// they appear in SQL text, in the remote protocol and in stored settings.
//   date      yyyy-mm-dd
//   time      hh:mm[:ss[.z]] and " AM"/" PM" unless 24-hour (z: milliseconds
//             as a plain integer, 5 ms is ".5")
//   Boolean   True / False
//   numbers   "." as decimal separator
// Failed reads raise rtl::EConvertError with the texts quoted below, the
// offending text in place of %s. Stateless, any thread.
#pragma once

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

std::string DateToEngineStr(rtl::TDateTime Date);
// Seconds are written whenever seconds or milliseconds are not 0, so no
// millisecond is lost; hour 0 is 12 AM and hour 12 is 12 PM.
std::string TimeToEngineStr(bool MilitaryTime, rtl::TDateTime Time);
std::string DateTimeToEngineStr(bool MilitaryTime, rtl::TDateTime DateTime);

// "'%s' is not a valid date".
rtl::TDateTime EngineStrToDate(std::string_view Text);
// "'%s' is not a valid time". Reads hh:mm, hh:mm:ss and hh:mm:ss.z with an
// optional AM/PM anywhere in the text.
rtl::TDateTime EngineStrToTime(std::string_view Text);
// Date, space, time; or a time alone (the text has a ":"); or a date
// alone. "'%s' is not a valid date and time".
rtl::TDateTime EngineStrToDateTime(std::string_view Text);

std::string BooleanToEngineStr(bool Value);
// TRUE or FALSE in any case; "'%s' is not a valid boolean".
bool EngineStrToBoolean(std::string_view Text);

// Shortest text that reads back as the same value.
std::string FloatToEngineStr(double Value);
std::string CurrencyToEngineStr(rtl::Currency Value);
// "'%s' is not a valid floating point value".
double EngineStrToFloat(std::string_view Text);
rtl::Currency EngineStrToCurrency(std::string_view Text);

// True when the conversion would succeed; never raise.
bool IsWordText(std::string_view Text);      // 0..65535
bool IsSmallIntText(std::string_view Text);  // -32768..32767
bool IsIntegerText(std::string_view Text);   // 32-bit
bool IsLargeIntText(std::string_view Text);  // 64-bit
bool IsEngineBooleanText(std::string_view Text);
bool IsEngineFloatText(std::string_view Text);
bool IsEngineCurrencyText(std::string_view Text);
bool IsEngineDateText(std::string_view Text);
bool IsEngineTimeText(std::string_view Text);
bool IsEngineDateTimeText(std::string_view Text);

std::string IntToAnsiStr(std::int32_t Value);
std::string Int64ToAnsiStr(std::int64_t Value);
// The platform's float text under the current format settings.
std::string FloatToFormatStr(double Value);
// Decimal 32-bit integer; "'%s' is not a valid integer value".
std::int32_t AnsiStrToInt(std::string_view Text);

// The messages of a text that is no date, time or date and time.
inline constexpr const char* kNotADate = "'%s' is not a valid date";
inline constexpr const char* kNotATime = "'%s' is not a valid time";
inline constexpr const char* kNotADateTime = "'%s' is not a valid date and time";

namespace kvx {
// Raises rtl::EConvertError with Fmt's %s replaced by Arg.
[[noreturn]] void RaiseConvertError(std::string_view Fmt, std::string_view Arg);
// A date plus a time of day (the time counts forward from midnight also
// before 30.12.1899).
rtl::TDateTime CombineDateTime(rtl::TDateTime Date, rtl::TDateTime Time);
// Applies the 12-hour reading: offset 0 (AM) or 12 (PM).
int TwelveHourToHour(int Hour, int Offset);
} // namespace kvx
