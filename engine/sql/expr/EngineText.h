// The engine's text forms of values as the conversions of this layer read
// and write them: dates "yyyy-mm-dd", 24-hour times "hh:mm[:ss[.zzz]]",
// "True"/"False", integers and floats with "." as the decimal separator, and
// DECIMAL values in fixed notation with the process's decimal separator.
// Readers raise rtl::EConvertError with the engine's texts.
#pragma once

#include <cstdint>
#include <string>

namespace kvx {

// The process's decimal separator, used for DECIMAL text (default ".").
char ProcessDecimalSeparator();
void SetProcessDecimalSeparator(char separator);

// "yyyy-mm-dd" to a day number; "'%s' is not a valid date".
std::int32_t EngineStrToDayNumber(const std::string& text);
// "hh:mm[:ss[.zzz]]" with optional " AM"/" PM" to milliseconds of the day;
// "'%s' is not a valid time".
std::int32_t EngineStrToMSecs(const std::string& text);
// A date, a time, or both separated by a blank, to time stamp milliseconds;
// "'%s' is not a valid date and time".
double EngineStrToTimeStamp(const std::string& text);
// "TRUE"/"FALSE" in any case; "'%s' is not a valid boolean".
bool EngineStrToBool(const std::string& text);
// Decimal integers; "'%s' is not a valid integer value" for bad or
// out-of-range text.
std::int32_t EngineStrToInt32(const std::string& text);
std::int64_t EngineStrToInt64(const std::string& text);
// A float with "." as the decimal separator; "'%s' is not a valid floating point value".
double EngineStrToDouble(const std::string& text);
// A currency value (number x 10,000) from text with the process's decimal
// separator; more than four decimals are rounded half to even.
std::int64_t EngineStrToCurrencyValue(const std::string& text);

std::string DayNumberToEngineStr(std::int32_t dayNumber);
std::string MSecsToEngineStr(std::int32_t msecs);
std::string TimeStampToEngineStr(double msecs);
std::string BoolToEngineStr(bool value);
std::string DoubleToEngineStr(double value);
// Fixed notation with `decimals` places and the process's decimal separator.
std::string CurrencyValueToEngineStr(std::int64_t currency, int decimals);

} // namespace kvx
