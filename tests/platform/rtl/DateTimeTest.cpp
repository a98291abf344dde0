#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

namespace {

TEST(DateTime, EncodesDatesAsDaysSince1899_12_30)
{
    struct Case { int y, m, d; double serial; std::int32_t dayNumber; int dow; };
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
        rtl::DecodeDate(dt + (dt < 0 ? -0.75 : 0.75), y, m, d); // time counts away from day 0
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
}

TEST(DateTime, RefusesImpossibleDatesAndTimes)
{
    rtl::TDateTime dt = 123;
    EXPECT_FALSE(rtl::TryEncodeDate(2023, 2, 29, dt));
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
        double dt = day + (day < 0 ? -1 : 1) * rtl::EncodeTime(23, 59, 59, 999);
        int h, m, s, ms;
        rtl::DecodeTime(dt, h, m, s, ms);
        EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 235959999) << day;
    }
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDate(-1.25, y, mo, d);
    rtl::DecodeTime(-1.25, h, mi, s, ms);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(h, 6);
}

TEST(Currency, RoundsHalfAwayFromZeroToFourDecimals)
{
    EXPECT_EQ(rtl::Currency::FromDouble(1.23455).Value, 12346);
    EXPECT_EQ(rtl::Currency::FromDouble(-0.00005).Value, -1);
    EXPECT_EQ((rtl::Currency::FromScaled(15000) - rtl::Currency::FromDouble(2)).ToDouble(), -0.5);
}

} // namespace
