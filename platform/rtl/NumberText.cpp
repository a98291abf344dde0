// Runtime stand-ins: float, currency and integer texts.
#include "platform/rtl/NumberText.h"

#include "platform/rtl/Blanks.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace rtl {

namespace {

// A number split into its parts: sign, mantissa digits (without the
// separator), the count of digits after the separator, and the exponent.
struct DecimalParts {
    bool Negative = false;
    // The value is Digits × 10^(Exponent - FractionDigits): "1,25E3" is held as "125", 2 and 3.
    // Leading zeros are kept.
    std::string Digits;
    int FractionDigits = 0;
    long Exponent = 0;
};

// Shared grammar of the float and currency reads. It appends to `Out`, so the caller passes a
// fresh one, and on false the parts may be half filled.
bool ParseDecimal(std::string_view Text, char Separator, DecimalParts& Out)
{
    std::string_view s = TrimBlanks(Text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        Out.Negative = s[i++] == '-';
    bool seenSeparator = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            Out.Digits += c;
            if (seenSeparator)
                ++Out.FractionDigits;
        } else if (c == Separator && !seenSeparator) {
            seenSeparator = true;
        } else {
            // Any other character, a second separator included, ends the mantissa; unless it
            // starts an exponent, the length check at the end rejects the text.
            break;
        }
    }
    // One digit on either side of the separator is enough: ",5" and "5," pass, a lone "," or "-"
    // does not.
    if (Out.Digits.empty())
        return false;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negExp = s[i++] == '-';
        if (i >= s.size())
            return false;
        long exp = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            if (exp < 100000)
                exp = exp * 10 + (s[i] - '0');
        Out.Exponent = negExp ? -exp : exp;
    }
    return i == s.size();
}

[[noreturn]] void RaiseFloatError(std::string_view Text)
{
    throw EConvertError("'" + std::string(Text) + "' is not a valid floating point value");
}

} // namespace

std::string FloatToStr(double Value)
{
    return FloatToStr(Value, FormatSettings().DecimalSeparator);
}

std::string FloatToStr(double Value, char DecimalSeparator)
{
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value < 0 ? "-INF" : "INF";
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // always with a point and independent of the locale.
    auto res = std::to_chars(buf, buf + sizeof buf, Value);
    std::string raw(buf, res.ptr);
    std::string out;
    std::size_t e = raw.find('e');
    std::string mantissa = raw.substr(0, e);
    for (char c : mantissa)
        out += c == '.' ? DecimalSeparator : c;
    if (e != std::string::npos) {
        std::string exp = raw.substr(e + 1);
        bool negative = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+'))
            exp.erase(0, 1);
        // to_chars writes at least two exponent digits and a plus sign; both are reduced here, so
        // "1e+20" becomes "1E20" and "2.5e-07" becomes "2,5E-7".
        while (exp.size() > 1 && exp[0] == '0')
            exp.erase(0, 1);
        out += negative ? "E-" : "E";
        out += exp;
    }
    return out;
}

bool TryStrToFloat(std::string_view Text, double& Value)
{
    return TryStrToFloat(Text, Value, FormatSettings().DecimalSeparator);
}

bool TryStrToFloat(std::string_view Text, double& Value, char DecimalSeparator)
{
    DecimalParts parts;
    if (!ParseDecimal(Text, DecimalSeparator, parts))
        return false;
    // Rebuilt without a separator, so from_chars can read it whatever the separator was: "1,5"
    // becomes "15e-1". The sign is applied afterwards.
    std::string normal = parts.Digits + "e" + std::to_string(parts.Exponent - parts.FractionDigits);
    double v = 0;
    auto res = std::from_chars(normal.data(), normal.data() + normal.size(), v);
    // A number too large for a double, such as "1E999", fails here, and `Value` keeps what it
    // held.
    if (res.ec != std::errc() || res.ptr != normal.data() + normal.size())
        return false;
    Value = parts.Negative ? -v : v;
    return true;
}

double StrToFloat(std::string_view Text)
{
    double v;
    if (!TryStrToFloat(Text, v))
        RaiseFloatError(Text);
    return v;
}

std::string CurrToStr(Currency Value)
{
    return CurrToStr(Value, FormatSettings().DecimalSeparator);
}

std::string CurrToStr(Currency Value, char DecimalSeparator)
{
    const bool negative = Value.Value < 0;
    // Negated as unsigned, because the lowest 64-bit value has no positive counterpart in the
    // signed type.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(Value.Value)
                                       : static_cast<std::uint64_t>(Value.Value);
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 10000);
    std::string fraction = std::to_string(magnitude % 10000);
    // The remainder needs its leading zeros back: 120345 is 12 and 345, and the fraction must read
    // "0345". Trailing zeros go next, and a whole amount loses its separator too.
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty()) {
        out += DecimalSeparator;
        out += fraction;
    }
    return out;
}

bool TryStrToCurr(std::string_view Text, Currency& Value)
{
    return TryStrToCurr(Text, Value, FormatSettings().DecimalSeparator);
}

// Works on the decimal digits with integers rather than through a double, so no amount picks up a
// binary rounding error.
bool TryStrToCurr(std::string_view Text, Currency& Value, char DecimalSeparator)
{
    DecimalParts parts;
    if (!ParseDecimal(Text, DecimalSeparator, parts))
        return false;
    std::string digits = parts.Digits;
    std::size_t first = digits.find_first_not_of('0');
    // Zero is settled before the range test, so "0E50" is 0 and not an overflow.
    if (first == std::string::npos) {
        Value = Currency{0};
        return true;
    }
    // Position of the decimal point after scaling by 10,000.
    long point = static_cast<long>(digits.size()) - parts.FractionDigits + parts.Exponent + 4;
    // Counts the scaled digits from the first non-zero one. The check also bounds the loop below
    // when the exponent is huge.
    if (point - static_cast<long>(first) > 20)
        return false; // far more than 19 integer digits
    // 2^63 is the magnitude of the lowest amount; a positive amount must stay one below it, which
    // is tested after rounding.
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    unsigned __int128 scaled = 0;
    for (long i = 0; i < point; ++i) {
        // Places past the last digit count as zeros: "5E2" has point 1 + 2 + 4 = 7 and gives
        // 5000000, that is 500.
        int d = i < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(i)] - '0' : 0;
        scaled = scaled * 10 + static_cast<unsigned>(d);
        if (scaled > limit)
            return false;
    }
    // The first dropped digit alone decides the rounding. "12,34567" has point 7 - 5 + 4 = 6, so
    // 123456 is kept and the 7 raises it to 123457. A negative point means the amount is too small
    // to round up to one unit.
    if (point >= 0 && point < static_cast<long>(digits.size()) &&
        digits[static_cast<std::size_t>(point)] >= '5')
        ++scaled;
    if (scaled > limit || (!parts.Negative && scaled == limit))
        return false;
    auto magnitude = static_cast<std::uint64_t>(scaled);
    Value = Currency{parts.Negative ? static_cast<std::int64_t>(0 - magnitude)
                                    : static_cast<std::int64_t>(magnitude)};
    return true;
}

Currency StrToCurr(std::string_view Text)
{
    Currency v;
    if (!TryStrToCurr(Text, v))
        RaiseFloatError(Text);
    return v;
}

bool TryStrToInt64(std::string_view Text, std::int64_t& Value)
{
    const char* begin = Text.data();
    const char* end = Text.data() + Text.size();
    // from_chars takes a minus but no plus, so the plus is skipped by hand; the check after it
    // stops "+-5" from passing.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-')
            return false;
    }
    std::int64_t v = 0;
    auto res = std::from_chars(begin, end, v);
    // The whole text must be used up. Blanks are not trimmed here, unlike in the float and
    // currency reads.
    if (res.ec != std::errc() || res.ptr != end || begin == end)
        return false;
    Value = v;
    return true;
}

bool TryStrToInt(std::string_view Text, std::int32_t& Value)
{
    std::int64_t v;
    // Read in 64 bits first, so that a value outside 32 bits is refused and not cut down.
    if (!TryStrToInt64(Text, v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    Value = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t StrToInt(std::string_view Text)
{
    std::int32_t v;
    if (!TryStrToInt(Text, v))
        throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
    return v;
}

} // namespace rtl
