// SQL rounding on floats and currency values, BCD conversions of DECIMAL
// values, the old tables' decimal form and millisecond components.
#include "engine/foundation/text/Numbers.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(QUELDANumbers, TruncToDecimals)
{
    struct Case { int n; double x; double result; };
    // Digits are cut toward zero, so -2.9 becomes -2 and not -3. 1e300 has to come back unchanged,
    // although it is far outside the range of a 64-bit integer.
    const Case cases[] = {
        {2, 2.567, 2.56}, {2, -2.567, -2.56}, {0, 2.9, 2}, {0, -2.9, -2},
        {2, 0.29, 0.28},      // 0.29 is stored slightly below itself
        {0, 0.0, 0.0}, {1, 1e300, 1e300}, {30, 1.5, 1.5}, // N is capped at 20
    };
    // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, which scaling by a
    // power of ten and back can cause.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TruncToDecimals(static_cast<std::uint8_t>(c.n), c.x), c.result) << c.n << " " << c.x;
}

TEST(QUELDANumbers, RoundToDecimalsHalvesAwayFromZero)
{
    struct Case { int n; double x; double result; };
    // Halves go by magnitude, so 2.5 gives 3 and -2.5 gives -3. Rounding halves to the even digit
    // would give 2 and -2 instead.
    const Case cases[] = {
        {0, -2.5, -3}, {0, 2.5, 3}, {0, 2.4999, 2}, {1, 0.25, 0.3}, {1, -0.25, -0.3},
        {2, 1.005, 1.0},  // 1.005 is stored below itself: up to float precision
        {2, 3.14159, 3.14}, {3, -0.0005, -0.001}, {0, 0.0, 0.0}, {25, 1.25, 1.25},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RoundToDecimals(static_cast<std::uint8_t>(c.n), c.x), c.result) << c.n << " " << c.x;
}

TEST(QUELDANumbers, CurrencyTruncAndRound)
{
    struct Case { int n; std::int64_t c, trunc, round; };
    // Value counts ten-thousandths. With two decimals the step is 100, so -1250 lies halfway
    // between -1200 and -1300: truncation goes toward zero and rounding away from it. With one
    // decimal the step is 1000, and 123456 becomes 123000 both ways.
    const Case cases[] = {
        {1, 123456, 123000, 123000},    // 12.3456
        {2, -1250, -1200, -1300},       // -0.125
        {2, 1250, 1200, 1300},
        {0, 25000, 20000, 30000},       // 2.5
        {0, -25000, -20000, -30000},
        {4, 12345, 12345, 12345},
        {9, 12345, 12345, 12345},       // N is capped at 4
        {3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto n = static_cast<std::uint8_t>(c.n);
        EXPECT_EQ(TruncCurrencyToDecimals(n, rtl::Currency{c.c}).Value, c.trunc) << c.n << " " << c.c;
        EXPECT_EQ(RoundCurrencyToDecimals(n, rtl::Currency{c.c}).Value, c.round) << c.n << " " << c.c;
    }
    // The largest value ends in 5807. Truncating to whole units drops that and still fits, but
    // rounding would go up to the next multiple of 10000, which is beyond 64 bits, so it must
    // throw rather than wrap.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(TruncCurrencyToDecimals(0, rtl::Currency{max}).Value, max / 10000 * 10000);
    EXPECT_THROW(RoundCurrencyToDecimals(0, rtl::Currency{max}), rtl::EConvertError);
}

TEST(QUELDANumbers, CurrencyToBCDAndBack)
{
    rtl::TBcd bcd;
    // Stale FF bytes are put in first, so the zero expected behind the digits shows that the call
    // clears the rest of the fraction.
    bcd.Fraction.fill(0xFF);
    // 12.3456 is rounded to 12.35. With 32 digits and 2 places, 30 digits stand before the point
    // and fill bytes 0 to 14, two per byte. So 12 lands in byte 14 and 35 in byte 15.
    ASSERT_TRUE(CurrencyToBCD(2, bcd, rtl::Currency{123456}));
    EXPECT_EQ(bcd.Precision, 32);
    EXPECT_EQ(bcd.Places(), 2);
    EXPECT_EQ(bcd.Fraction[14], 0x12);
    EXPECT_EQ(bcd.Fraction[15], 0x35);
    EXPECT_EQ(bcd.Fraction[16], 0x00); // zero-filled beyond the digits
    EXPECT_EQ(BCDToCurrency(bcd).Value, 123500);

    // With all 32 digits used as decimals there is no room for the 1 before the point. The call
    // reports false and leaves an empty BCD instead of a partial one.
    EXPECT_FALSE(CurrencyToBCD(32, bcd, rtl::Currency{10000}));
    EXPECT_EQ(bcd, rtl::TBcd{});
    EXPECT_EQ(BCDToCurrency(rtl::TBcd{}).Value, 0);

    rtl::TBcd bad;
    bad.Precision = 4;
    // The half-byte C is not a decimal digit, so the conversion throws instead of counting it as
    // 12.
    bad.Fraction[0] = 0xC0;
    EXPECT_THROW(BCDToCurrency(bad), rtl::EConvertError);
}

TEST(QUELDANumbers, OldDecimalToCurrency)
{
    struct Case { std::int64_t v, scaled; };
    // The last decimal digit gives the number of decimals and the digits before it give the
    // number. 12342 is 1234 with 2 decimals, or 12.34, which is 123400 in ten-thousandths. 10 is 1
    // with no decimals.
    const Case cases[] = {
        {12342, 123400}, {52, 500}, {-12342, -123400}, {10, 10000}, {0, 0},
        {1234565, 12346},  // 1.23456 -> four decimals, half away from zero
        {1234567, 123},    // 0.0123456 -> 0.0123
        {1234569, 1},      // 0.000123456 -> 0.0001
        {9, 0},            // no digits, nine decimals
    };
    for (const Case& c : cases)
        EXPECT_EQ(OldDecimalToCurrency(c.v).Value, c.scaled) << c.v;
    // Subtracting 7 makes the last digit 0, so the value has no decimals and the remaining digits
    // must be multiplied by 10000. That overflows 64 bits and throws.
    EXPECT_THROW(OldDecimalToCurrency(std::numeric_limits<std::int64_t>::max() - 7), rtl::EConvertError);
}

TEST(QUELDANumbers, MillisecondComponents)
{
    struct Case { std::int64_t ms, years, days, hours, minutes, seconds, msecs; };
    // Each component is what remains after the larger ones, and a year is a fixed 365 days: 365 *
    // 86400000 is 31536000000. 90061001 is one of each unit from days down to milliseconds. For a
    // negative input each non-zero component is negative too.
    const Case cases[] = {
        {31535999999, 0, 364, 23, 59, 59, 999},
        {31536000000, 1, 0, 0, 0, 0, 0},
        {90061001, 0, 1, 1, 1, 1, 1},
        {-90061001, 0, -1, -1, -1, -1, -1},
        {0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MSecsYears(c.ms), c.years) << c.ms;
        EXPECT_EQ(MSecsDays(c.ms), c.days) << c.ms;
        EXPECT_EQ(MSecsHours(c.ms), c.hours) << c.ms;
        EXPECT_EQ(MSecsMinutes(c.ms), c.minutes) << c.ms;
        EXPECT_EQ(MSecsSeconds(c.ms), c.seconds) << c.ms;
        EXPECT_EQ(MSecsMSecs(c.ms), c.msecs) << c.ms;
    }
}

} // namespace
