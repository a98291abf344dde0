// Date differences, week numbers and the scheduled-event weekday rules.
#include "engine/foundation/text/Dates.h"

#include <gtest/gtest.h>

namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;

TEST(QUELDADates, DifferencesTruncateTowardZero)
{
    const rtl::TDateTime a = EncodeDate(2024, 3, 1) + EncodeTime(0, 0, 59, 0);
    const rtl::TDateTime b = EncodeDate(2024, 3, 1);
    EXPECT_EQ(SecondsDiff(a, b), 59);
    EXPECT_EQ(MinutesDiff(a, b), 0);
    EXPECT_EQ(SecondsDiff(b, a), -59);
    EXPECT_EQ(MinutesDiff(b, a), 0);

    const rtl::TDateTime c = EncodeDate(2024, 3, 15) + EncodeTime(23, 0, 0, 0);
    EXPECT_EQ(DaysDiff(c, b), 14);
    EXPECT_EQ(HoursDiff(c, b), 14 * 24 + 23);
    EXPECT_EQ(WeeksDiff(c, b), 2);
    EXPECT_EQ(WeeksDiff(b, c), -2);
    // Across 30.12.1899, where the date-time value changes sign: -1.25 is
    // 29.12.1899 06:00, 1.25 is 31.12.1899 06:00.
    EXPECT_EQ(HoursDiff(1.25, -1.25), 48);
    EXPECT_EQ(MinutesDiff(-1.25, -2.0), 24 * 60 + 6 * 60);
}

TEST(QUELDADates, DayOfWeekAndDayOfYear)
{
    EXPECT_EQ(DayOfWeekMondayFirst(EncodeDate(2024, 1, 1)), 1);  // Monday
    EXPECT_EQ(DayOfWeekMondayFirst(EncodeDate(2024, 1, 7)), 7);  // Sunday
    EXPECT_EQ(DayOfWeekMondayFirst(EncodeDate(2024, 1, 6)), 6);  // Saturday
    EXPECT_EQ(DayNumberOfYear(EncodeDate(2024, 1, 1)), 1);
    EXPECT_EQ(DayNumberOfYear(EncodeDate(2024, 12, 31)), 366);
    EXPECT_EQ(DayNumberOfYear(EncodeDate(2023, 3, 1) + 0.75), 60);
}

TEST(QUELDADates, WeekNumbers)
{
    struct Case { int y, m, d, week; };
    const Case cases[] = {
        // 31 December by the weekday of the next 1 January
        {2018, 12, 31, 1},  // Tuesday
        {2024, 12, 31, 1},  // Wednesday
        {2025, 12, 31, 1},  // Thursday
        {2020, 12, 31, 53}, // Friday
        {2021, 12, 31, 52}, // Saturday
        {2022, 12, 31, 52}, // Sunday
        {2023, 12, 31, 52}, // Monday
        {2021, 1, 3, 53},   // belongs to the last week of 2020
        {2021, 1, 4, 1},
        {2022, 1, 1, 52},   // 1.1.2022 is a Saturday
        {2026, 1, 1, 1},    // a Thursday
        {2024, 6, 15, 24},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WeekNumberOfYear(EncodeDate(c.y, c.m, c.d)), c.week) << c.y << "-" << c.m << "-" << c.d;

    EXPECT_EQ(FirstWeekStart(2021), EncodeDate(2021, 1, 4));
    EXPECT_EQ(FirstWeekStart(2020), EncodeDate(2019, 12, 30));
    EXPECT_EQ(FirstWeekStart(2026), EncodeDate(2025, 12, 29));
    // The ends of the calendar do not fail.
    EXPECT_GE(WeekNumberOfYear(EncodeDate(9999, 12, 31)), 1);
    EXPECT_GE(WeekNumberOfYear(EncodeDate(1, 1, 1)), 1);
}

TEST(QUELDADates, MonthlyWeekdayRules)
{
    const int monday = 2, tuesday = 3;
    // January 2024: Monday the 1st and 8th; Tuesdays 2, 9, 16, 23, 30.
    struct Case { int rule, weekday, day; bool match; };
    const Case cases[] = {
        {32, monday, 8, false}, {33, monday, 8, true}, {32, monday, 1, true},
        {36, tuesday, 30, true}, {35, tuesday, 23, true}, {36, tuesday, 23, false},
        {33, tuesday, 8, false}, // the 8th is a Monday
        {31, monday, 1, false}, {37, monday, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMonthlyWeekday(c.rule, c.weekday, EncodeDate(2024, 1, c.day)), c.match)
            << c.rule << " " << c.day;
    // August 2024 has 31 days and ends on a Saturday: its last Tuesday is
    // the 27th.
    EXPECT_TRUE(MatchesMonthlyWeekday(36, tuesday, EncodeDate(2024, 8, 27)));
    EXPECT_FALSE(MatchesMonthlyWeekday(36, tuesday, EncodeDate(2024, 8, 20)));
    EXPECT_FALSE(MatchesMonthlyWeekday(36, tuesday, EncodeDate(2024, 8, 24)));
    // A fourth weekday exists in every month; February 2021 has exactly four
    // Mondays (1, 8, 15, 22).
    EXPECT_TRUE(MatchesMonthlyWeekday(35, monday, EncodeDate(2021, 2, 22)));
    EXPECT_TRUE(MatchesMonthlyWeekday(36, monday, EncodeDate(2021, 2, 22)));
}

TEST(QUELDADates, StampMillisecondsRoundTrip)
{
    EXPECT_EQ(kvx::DateTimeToStampMSecs(rtl::DayNumberToDate(1)), 86400000);
    const rtl::TDateTime values[] = {EncodeDate(2024, 2, 29) + EncodeTime(13, 7, 9, 42),
                                     -1.25, // 29.12.1899 06:00
                                     EncodeDate(1, 1, 1)};
    for (rtl::TDateTime v : values) {
        std::int64_t ms = kvx::DateTimeToStampMSecs(v);
        EXPECT_EQ(kvx::DateTimeToStampMSecs(kvx::StampMSecsToDateTime(ms)), ms) << v;
    }
    EXPECT_GE(CurrentYear(), 2024);
}

} // namespace
