// Reading numbers out of value buffers and moving them between the
// integer, double and currency forms without overflow.
#include "engine/expr/values/ValueNumbers.h"

#include "engine/expr/values/ExprTypes.h"
#include "engine/expr/values/ValueForms.h"

#include <cmath>

namespace kvx {

namespace {
constexpr double kTwo63 = 9223372036854775808.0;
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
    case Number::Currency: return n.i / kCurrencyScale;
    case Number::Float: {
        const double t = std::trunc(n.d);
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
    const bool negative = (n < 0) != (d < 0);
    if (twiceR > absD || (twiceR == absD && (q % 2) != 0))
        q += negative ? -1 : 1;
    return q;
}

} // namespace kvx
