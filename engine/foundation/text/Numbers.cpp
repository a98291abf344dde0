// Engine base library: rounding, currency and BCD conversions, millisecond
// components.
#include "engine/foundation/text/Numbers.h"

#include "platform/rtl/Exceptions.h"

#include <cmath>

namespace {

// Both callers cap N at 20, which keeps the product inside the exact range.
double Power10(int N)
{
    double p = 1.0;
    for (int i = 0; i < N; ++i)
        p *= 10.0; // exact up to 10^22
    return p;
}

// Gives the step, in ten-thousandths, between two values of N decimals: 100 for N = 2, 10000 for N
// = 0. From N = 4 up it is 1, so truncating or rounding to it changes nothing.
std::int64_t CurrencyUnit(std::uint8_t N)
{
    std::int64_t unit = 1;
    for (int i = N < 4 ? N : 4; i < 4; ++i)
        unit *= 10;
    return unit;
}

constexpr std::int64_t kMSecsPerYear = 31536000000LL;
constexpr std::int64_t kMSecsPerDay = 86400000LL;
constexpr std::int64_t kMSecsPerHour = 3600000LL;
constexpr std::int64_t kMSecsPerMinute = 60000LL;

} // namespace

double TruncToDecimals(std::uint8_t N, double X)
{
    // Negative zero also compares equal to 0.0 and comes back as plain zero.
    if (X == 0.0)
        return 0.0;
    int n = N > 20 ? 20 : N;
    if (n == 0)
        return std::trunc(X);
    double scale = Power10(n);
    return std::trunc(X * scale) / scale;
}

double RoundToDecimals(std::uint8_t N, double X)
{
    if (X == 0.0)
        return 0.0;
    double scale = Power10(N > 20 ? 20 : N);
    double scaled = X * scale;
    // Adding half a unit in the direction of the sign before truncating sends halves away from
    // zero: -2.25 with N = 1 scales to -22.5, becomes -23 and returns -2.3.
    return std::trunc(X > 0 ? scaled + 0.5 : scaled - 0.5) / scale;
}

rtl::Currency TruncCurrencyToDecimals(std::uint8_t N, rtl::Currency C)
{
    std::int64_t unit = CurrencyUnit(N);
    // Integer division drops the remainder toward zero: with N = 2 a stored -12399 (-1.2399)
    // becomes -123 * 100 = -12300.
    return rtl::Currency{C.Value / unit * unit};
}

rtl::Currency RoundCurrencyToDecimals(std::uint8_t N, rtl::Currency C)
{
    std::int64_t unit = CurrencyUnit(N);
    std::int64_t q = C.Value / unit;
    std::int64_t r = C.Value % unit;
    // The remainder carries the sign of the value, so its magnitude is doubled and compared with
    // the unit. A stored 12350 with N = 2 gives q = 123 and r = 50; 100 >= 100 raises q to 124,
    // and the result is 12400.
    if (r != 0 && (r < 0 ? -r : r) * 2 >= unit)
        q += C.Value < 0 ? -1 : 1;
    std::int64_t out;
    if (__builtin_mul_overflow(q, unit, &out))
        throw rtl::EConvertError("Currency value out of range");
    return rtl::Currency{out};
}

bool CurrencyToBCD(int Decimals, rtl::TBcd& BCD, rtl::Currency C)
{
    BCD = rtl::TBcd{};
    return rtl::CurrToBCD(C, BCD, 32, Decimals);
}

rtl::Currency BCDToCurrency(const rtl::TBcd& BCD)
{
    rtl::Currency c;
    if (!rtl::BCDToCurr(BCD, c))
        throw rtl::EConvertError("Invalid BCD value");
    return c;
}

rtl::Currency OldDecimalToCurrency(std::int64_t V)
{
    const bool negative = V < 0;
    // Negating in unsigned arithmetic keeps the smallest 64-bit value defined; its magnitude is
    // 2^63.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(V) : static_cast<std::uint64_t>(V);
    int decimals = static_cast<int>(magnitude % 10);
    std::uint64_t digits = magnitude / 10;
    // The value times 10,000.
    unsigned __int128 scaled = digits;
    // For 12342, decimals is 2 and digits is 1234; two more factors of ten give 123400, the stored
    // form of 12.34.
    if (decimals <= 4) {
        for (int i = decimals; i < 4; ++i)
            scaled *= 10;
    } else {
        // Beyond four decimals the surplus digits are divided off, rounding halves up in
        // magnitude. 123456 means 0.012345: digits 12345 and unit 100 leave 123, and the rest of
        // 45 does not round up.
        std::uint64_t unit = 1;
        for (int i = 4; i < decimals; ++i)
            unit *= 10;
        scaled = digits / unit + ((digits % unit) * 2 >= unit ? 1 : 0);
    }
    // A magnitude of exactly 2^63 fits only as a negative number. The 128-bit type is needed
    // because the scaled digits can exceed 64 bits before this test.
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    if (scaled > limit || (!negative && scaled == limit))
        throw rtl::EConvertError("'" + std::to_string(V) + "' is not a valid decimal value");
    auto m = static_cast<std::uint64_t>(scaled);
    return rtl::Currency{negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m)};
}

std::int64_t MSecsYears(std::int64_t Ms)
{
    return Ms / kMSecsPerYear;
}

std::int64_t MSecsDays(std::int64_t Ms)
{
    return (Ms % kMSecsPerYear) / kMSecsPerDay;
}

std::int64_t MSecsHours(std::int64_t Ms)
{
    return (Ms % kMSecsPerYear % kMSecsPerDay) / kMSecsPerHour;
}

std::int64_t MSecsMinutes(std::int64_t Ms)
{
    // Each remainder strips one larger unit, so the chain must run from years downward. 90061001
    // splits into 1 day, 1 hour, 1 minute, 1 second and 1 millisecond. For a negative count the
    // remainders stay negative, so -61001 gives -1 minute, -1 second and -1 millisecond.
    return (Ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour) / kMSecsPerMinute;
}

std::int64_t MSecsSeconds(std::int64_t Ms)
{
    return (Ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour % kMSecsPerMinute) / 1000;
}

std::int64_t MSecsMSecs(std::int64_t Ms)
{
    return Ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour % kMSecsPerMinute % 1000;
}
