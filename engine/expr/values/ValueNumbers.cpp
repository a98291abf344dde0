// Reading numbers out of value buffers and moving them between the
// integer, double and currency forms without overflow; the decimal a
// number literal spells, against the currency values.
#include "engine/expr/values/ValueNumbers.h"

#include "engine/expr/values/ExprTypes.h"
#include "engine/expr/values/ValueForms.h"

#include <cmath>
#include <string>

namespace kvx {

namespace {
// Reads numbers from value buffers into a tagged Number and converts that to integer, currency or
// double, giving nullopt where a checked step does not fit instead of wrapping. A literal takes a
// separate path: its digits are placed among the currency steps as Floor and Above, so comparing
// it with a DECIMAL never goes through the rounded double. The functions work from their arguments
// alone and share no state. The bound 2^63 is exact as a double while 2^63 - 1 is not, hence the
// strict upper limit in the range tests.
constexpr double kTwo63 = 9223372036854775808.0;
// Where a written number's Floor saturates: 10^30.
constexpr int kWrittenFloorDigits = 30;

// 10^n.
__int128 WrittenFloorBound(int n)
{
    __int128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}
} // namespace

std::optional<TWrittenNumber> ParseWrittenNumber(std::string_view text, double read)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    // The mantissa's digits without leading zeros, and how many of the
    // digits read stood after the point.
    std::string digits;
    long long fraction = 0;
    bool anyDigit = false, point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            anyDigit = true;
            // Leading zeros are dropped here but still counted in fraction: "0.05" leaves digits
            // "5" with fraction 2.
            if (!digits.empty() || c != '0') digits += c;
            if (point) ++fraction;
        } else {
            break;
        }
    }
    if (!anyDigit) return std::nullopt;
    long long exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) negativeExponent = text[at++] == '-';
        const std::size_t first = at;
        // Further digits are read but no longer added once the exponent reaches 1,000,000, so it
        // stays below 10,000,000 and cannot overflow.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            if (exponent < 1000000) exponent = exponent * 10 + (text[at] - '0');
        if (at == first) return std::nullopt;
        if (negativeExponent) exponent = -exponent;
    }
    if (at != text.size()) return std::nullopt;

    TWrittenNumber w;
    w.Known = true;
    w.Read = read;
    // value x 10,000 = digits x 10^shift
    const long long shift = exponent - fraction + 4;
    // "0.12345" has fraction 5 and shift -1, so whole is 4: Floor becomes 1234 and the remaining 5
    // sets Above. "2.675" has shift 1 and whole 5, giving 26750 exactly.
    const long long whole = static_cast<long long>(digits.size()) + shift; // digits before the point
    // The number is zero or smaller than one currency step. The first kept digit is never 0, so
    // having any digit means it lies above 0.
    if (digits.empty() || whole <= 0) {
        w.Floor = 0;
        w.Above = !digits.empty();
    } else if (whole > kWrittenFloorDigits) {
        w.Floor = WrittenFloorBound(kWrittenFloorDigits);
        w.Above = true;
    } else {
        __int128 floor = 0;
        // Positions past the last digit count as zeros. At most 30 digits are taken, so the sum
        // stays below 10^30 and fits __int128.
        for (long long i = 0; i < whole; ++i)
            floor = floor * 10 + (i < static_cast<long long>(digits.size()) ? digits[static_cast<std::size_t>(i)] - '0' : 0);
        w.Floor = floor;
        for (std::size_t i = static_cast<std::size_t>(whole); i < digits.size() && !w.Above; ++i)
            w.Above = digits[i] != '0';
    }
    // Floor was built for the magnitude; the sign is applied last because negating can move it
    // down a step.
    return negative ? NegatedWrittenNumber(w) : w;
}

TWrittenNumber NegatedWrittenNumber(const TWrittenNumber& w)
{
    TWrittenNumber n = w;
    n.Read = -w.Read;
    // A number inside (F, F + 1) negates into (-F - 1, -F).
    n.Floor = w.Above ? -w.Floor - 1 : -w.Floor;
    // Above carries over unchanged: 1234.5 steps become -1234.5, whose Floor is -1235 and which
    // still lies above it.
    return n;
}

int CompareCurrencyWithWritten(std::int64_t c, const TWrittenNumber& w)
{
    if (c < w.Floor) return -1;
    if (c > w.Floor) return 1;
    // With equal floors, digits beyond the fourth decimal put the literal above c: 0.1234 is less
    // than 0.12345.
    return w.Above ? -1 : 0;
}

int CompareWrittenNumbers(const TWrittenNumber& a, const TWrittenNumber& b)
{
    if (a.Floor != b.Floor) return a.Floor < b.Floor ? -1 : 1;
    return static_cast<int>(a.Above) - static_cast<int>(b.Above);
}

bool IsIntegerType(std::uint8_t type)
{
    return type == dtSmallInt || type == dtInteger || type == dtWord || type == dtLargeInt;
}

bool IsNumberType(std::uint8_t type)
{
    return type == dtBoolean || IsIntegerType(type) || type == dtFloat || type == dtDecimal;
}

std::optional<Number> ReadNumber(std::uint8_t type, const void* buffer)
{
    switch (type) {
    case dtBoolean: return Number{Number::Integer, ReadValue<std::uint16_t>(buffer) != 0 ? 1 : 0};
    case dtSmallInt: return Number{Number::Integer, ReadValue<std::int16_t>(buffer)};
    case dtWord: return Number{Number::Integer, ReadValue<std::uint16_t>(buffer)};
    case dtInteger: return Number{Number::Integer, ReadValue<std::int32_t>(buffer)};
    case dtLargeInt: return Number{Number::Integer, ReadValue<std::int64_t>(buffer)};
    case dtFloat: return Number{Number::Float, 0, ReadValue<double>(buffer)};
    case dtDecimal: {
        std::int64_t c;
        if (!ReadBcdCurrency(buffer, c)) return std::nullopt;
        return Number{Number::Currency, c};
    }
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> TruncatedInteger(const Number& n)
{
    switch (n.kind) {
    case Number::Integer: return n.i;
    // Integer division drops the decimals toward zero, as trunc does for doubles: -15000 (-1.5)
    // gives -1.
    case Number::Currency: return n.i / kCurrencyScale;
    case Number::Float: {
        const double t = std::trunc(n.d);
        // The test is written as a negated range so that NaN, which fails both comparisons, is
        // refused before the cast.
        if (!(t >= -kTwo63 && t < kTwo63)) return std::nullopt;
        return static_cast<std::int64_t>(t);
    }
    }
    return std::nullopt;
}

std::optional<std::int64_t> CurrencyOf(const Number& n)
{
    switch (n.kind) {
    case Number::Currency: return n.i;
    case Number::Integer: {
        std::int64_t c;
        if (__builtin_mul_overflow(n.i, kCurrencyScale, &c)) return std::nullopt;
        return c;
    }
    case Number::Float: {
        // Halves go to the even step under the default rounding mode: 0.03125 scales to 312.5 and
        // becomes 312.
        const double scaled = std::nearbyint(n.d * static_cast<double>(kCurrencyScale));
        if (!(scaled >= -kTwo63 && scaled < kTwo63)) return std::nullopt;
        return static_cast<std::int64_t>(scaled);
    }
    }
    return std::nullopt;
}

double DoubleOf(const Number& n)
{
    switch (n.kind) {
    case Number::Integer: return static_cast<double>(n.i);
    case Number::Currency: return static_cast<double>(n.i) / kCurrencyScale;
    case Number::Float: return n.d;
    }
    return 0;
}

__int128 DivideRoundHalfEven(__int128 n, __int128 d)
{
    __int128 q = n / d;
    __int128 r = n % d;
    if (r == 0) return q;
    const __int128 twiceR = r < 0 ? -2 * r : 2 * r;
    const __int128 absD = d < 0 ? -d : d;
    // The sign comes from the operands because q may be 0: -3 / 4 has q = 0 but must round to -1.
    const bool negative = (n < 0) != (d < 0);
    // An exact half moves only an odd quotient: 5 / 2 stays 2, while 7 / 2 goes from 3 to 4.
    if (twiceR > absD || (twiceR == absD && (q % 2) != 0))
        q += negative ? -1 : 1;
    return q;
}

} // namespace kvx
