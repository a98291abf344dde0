// Runtime stand-ins: the platform's texts of floats, currency values and
// integers under a decimal separator (by default the one of the process-wide
// format settings). Failed reads raise rtl::EConvertError with the texts
// "'%s' is not a valid floating point value" / "'%s' is not a valid integer
// value".
#pragma once

#include "platform/rtl/Currency.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// The shortest text that reads back as the same double ("1,5", "0,1",
// "1E20", "-2,5E-7" with a comma separator); "NAN", "INF", "-INF".
std::string FloatToStr(double Value);
std::string FloatToStr(double Value, char DecimalSeparator);

// Optional blanks around; sign, digits with at most one separator, optional
// exponent ("E" or "e", optional sign, digits). No thousand separators.
bool TryStrToFloat(std::string_view Text, double& Value);
bool TryStrToFloat(std::string_view Text, double& Value, char DecimalSeparator);
double StrToFloat(std::string_view Text);

// Currency text: the amount with up to four decimals, trailing zeros
// dropped ("12,3", "-0,0001", "7").
std::string CurrToStr(Currency Value);
std::string CurrToStr(Currency Value, char DecimalSeparator);
// The float grammar, read exactly; digits beyond the fourth decimal round
// half away from zero; false when the value is outside the currency range.
bool TryStrToCurr(std::string_view Text, Currency& Value);
bool TryStrToCurr(std::string_view Text, Currency& Value, char DecimalSeparator);
Currency StrToCurr(std::string_view Text);

// Decimal integers: optional sign, digits, nothing else; false when out of
// the type's range.
bool TryStrToInt(std::string_view Text, std::int32_t& Value);
bool TryStrToInt64(std::string_view Text, std::int64_t& Value);
std::int32_t StrToInt(std::string_view Text);

} // namespace rtl
