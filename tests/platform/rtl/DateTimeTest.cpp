/*
 * Checks the conversions between calendar dates, times of day, serial date-times and day numbers,
 * then the rounding of currency values. A date-time is a double whose whole part counts days from
 * 30.12.1899 and whose fraction is the time of day, by its size alone even when the value is
 * negative. Day numbers count the same days from 1.1.0001 as day 1, so the two differ by
 * kDateDelta.
 */
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(DateTime, EncodesDatesAsDaysSince1899_12_30)
{
    struct Case { int y, m, d; double serial; std::int32_t dayNumber; int dow; };
    // The weekday runs from 1 for Sunday to 7 for Saturday; 30.12.1899, day 0, was a Saturday.
    const Case cases[] = {
        {1899, 12, 30, 0, 693594, 7},
        {1900, 1, 1, 2, 693596, 2},
        {2000, 2, 29, 36585, 730179, 3},
        {2024, 12, 31, 45657, 739251, 3},
        {1, 1, 1, -693593, 1, 2},
        {9999, 12, 31, 2958465, 3652059, 6},
        {1800, 3, 1, -36463, 657131, 7},
    };
    for (const auto& c : cases) {
        double dt = rtl::EncodeDate(c.y, c.m, c.d);
        EXPECT_EQ(dt, c.serial) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(rtl::DateToDayNumber(dt), c.dayNumber);
        EXPECT_EQ(rtl::DayNumberToDate(c.dayNumber), dt);
        EXPECT_EQ(rtl::DayOfWeek(dt), c.dow);
        int y, m, d;
        // For 1.3.1800 the value becomes -36463.75, still the same day; adding 0.75 would give
        // -36462.25, which belongs to the next one.
        rtl::DecodeDate(dt + (dt < 0 ? -0.75 : 0.75), y, m, d); // time counts away from day 0
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
}

// A date-time from a caller or a stored value may lie far beyond the
// calendar; its day number saturates instead of wrapping round.
TEST(DateTime, DayNumbersSaturateBeyondTheirRange)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // The cases next to the limits show where saturation begins: the day before the largest is
    // still exact, and a fraction on the largest is cut off. NaN counts as day 0.
    struct Case { double dt; std::int32_t dayNumber; } const cases[] = {
        {1e300, kMax},
        {-1e300, kMin},
        {3e9, kMax},
        {-3e9, kMin},
        {double(kMax) - rtl::kDateDelta - 1, kMax - 1},
        {double(kMax) - rtl::kDateDelta + 0.5, kMax},
        {double(kMin) - rtl::kDateDelta + 1, kMin + 1},
        {std::numeric_limits<double>::infinity(), kMax},
        {std::nan(""), rtl::kDateDelta},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::DateToDayNumber(c.dt), c.dayNumber) << c.dt;
        // Even a saturated day number must decode to a month, day and weekday within their ranges;
        // the year is left unchecked.
        int y, m, d;
        rtl::DecodeDate(c.dt, y, m, d);
        EXPECT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31) << c.dt;
        const int dow = rtl::DayOfWeek(c.dt);
        EXPECT_TRUE(dow >= 1 && dow <= 7) << c.dt;
    }
}

TEST(DateTime, RefusesImpossibleDatesAndTimes)
{
    rtl::TDateTime dt = 123;
    EXPECT_FALSE(rtl::TryEncodeDate(2023, 2, 29, dt));
    // 1900 is divisible by 100 but not by 400 and so has no 29 February; 2000 has one.
    EXPECT_FALSE(rtl::TryEncodeDate(1900, 2, 29, dt));
    EXPECT_TRUE(rtl::TryEncodeDate(2000, 2, 29, dt));
    EXPECT_FALSE(rtl::TryEncodeDate(0, 1, 1, dt));
    EXPECT_FALSE(rtl::TryEncodeDate(2024, 13, 1, dt));
    EXPECT_FALSE(rtl::TryEncodeTime(24, 0, 0, 0, dt));
    EXPECT_FALSE(rtl::TryEncodeTime(0, 0, 0, 1000, dt));
    EXPECT_THROW(rtl::EncodeDate(2024, 4, 31), rtl::EConvertError);
}

TEST(DateTime, TimeOfDayRoundTripsToTheMillisecondAlsoBefore1900)
{
    for (double day : {45000.0, -1.0, 0.0}) {
        // The time takes the sign of the day: 23:59:59.999 on day -1 is just above -2, not just
        // below 0.
        double dt = day + (day < 0 ? -1 : 1) * rtl::EncodeTime(23, 59, 59, 999);
        int h, m, s, ms;
        rtl::DecodeTime(dt, h, m, s, ms);
        EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 235959999) << day;
    }
    int y, mo, d, h, mi, s, ms;
    // The whole part, -1, is 29.12.1899, and the fraction 0.25 is a quarter of a day, 06:00.
    rtl::DecodeDate(-1.25, y, mo, d);
    rtl::DecodeTime(-1.25, h, mi, s, ms);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(h, 6);
}

// FromDouble scales by 10000 and rounds, so -0.00005 is half a unit and becomes -1. FromScaled
// takes the units as they are: 15000 is 1.5, and less 2 that gives -0.5.
TEST(Currency, RoundsHalfAwayFromZeroToFourDecimals)
{
    EXPECT_EQ(rtl::Currency::FromDouble(1.23455).Value, 12346);
    EXPECT_EQ(rtl::Currency::FromDouble(-0.00005).Value, -1);
    EXPECT_EQ((rtl::Currency::FromScaled(15000) - rtl::Currency::FromDouble(2)).ToDouble(), -0.5);
}

} // namespace
