// EXTRACT of every part from dates, times and time stamps, including the
// weeks at the turn of the year.
#include "tests/engine/expr/ExprTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace kvx::test;

TEST(ExprDatePartsTest, PartsOfDatesTimesAndTimeStamps)
{
    TestTable table;
    table.Set("D", DateColumn(2024, 12, 31));
    // Times are milliseconds since midnight; this one is 13:45:30.250, or 49530250.
    table.Set("T", NumberColumn<std::int32_t>(dtTime, ((13 * 60 + 45) * 60 + 30) * 1000 + 250));
    // 2021-01-01 23:59:59.9996: rounded to whole milliseconds it is the next day.
    const double stamp = rtl::DateToDayNumber(rtl::EncodeDate(2021, 1, 1)) * 86400000.0 + 86399999.6;
    // Rounding must happen before the value is split into parts. It then reads 2021-01-02
    // 00:00:00.000, hence DAY 2 and MSECOND 0 below rather than DAY 1 and 999 or 1000.
    table.Set("S", NumberColumn<double>(dtTimeStamp, stamp));
    table.Set("Sonntag", DateColumn(2024, 6, 2));
    table.Set("Leer", NullColumn(dtDate));
    // Weeks follow ISO 8601: they start on Monday and belong to the year that holds their
    // Thursday. So Tuesday 2024-12-31 is already in week 1, while Friday 2021-01-01 is still in
    // week 53 and Sunday 2023-01-01 in week 52. DAYOFWEEK runs from 1 for Monday to 7 for Sunday.
    // A part that the type lacks, such as HOUR of a date, is 0.
    struct Case {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"EXTRACT(YEAR FROM D)", "2024"},
        {"EXTRACT(MONTH FROM D)", "12"},
        {"EXTRACT(DAY FROM D)", "31"},
        {"EXTRACT(WEEK FROM D)", "1"},
        {"EXTRACT(WEEK FROM '2024-12-31')", "1"},
        {"EXTRACT(WEEK FROM '2021-01-01')", "53"},
        {"EXTRACT(WEEK FROM '2020-12-31')", "53"},
        {"EXTRACT(WEEK FROM '2024-01-01')", "1"},
        {"EXTRACT(WEEK FROM '2023-01-01')", "52"},
        {"EXTRACT(DAYOFWEEK FROM Sonntag)", "7"},
        {"EXTRACT(DAYOFWEEK FROM D)", "2"},
        {"EXTRACT(DAYOFYEAR FROM D)", "366"},
        {"EXTRACT(HOUR FROM D)", "0"},
        {"EXTRACT(YEAR FROM T)", "0"},
        {"EXTRACT(HOUR FROM T)", "13"},
        {"EXTRACT(MINUTE FROM T)", "45"},
        {"EXTRACT(SECOND FROM T)", "30"},
        {"EXTRACT(MSECOND FROM T)", "250"},
        {"EXTRACT(YEAR FROM S)", "2021"},
        {"EXTRACT(WEEK FROM S)", "53"},
        {"EXTRACT(MSECOND FROM S)", "0"},
        {"EXTRACT(DAY FROM S)", "2"},
        {"EXTRACT(HOUR FROM '10:30')", "10"},
        {"EXTRACT(DAY FROM Leer)", "NULL"},
        {"EXTRACT(YEAR FROM '2024-02-30')",
         "error 11949: Expected NULL, Date, Time, or Timestamp expression but instead found '2024-02-30' in SQL statement"},
    };
    for (const Case& c : cases) EXPECT_EQ(Evaluate(c.Text, table), c.Expected) << c.Text;
}

// Stored values that are no valid date or time give NULL, unlike the malformed literal above,
// which is an error. The time stamp 1e30 is also far beyond what a 64-bit integer can hold, so it
// cannot simply be converted to whole milliseconds.
TEST(ExprDatePartsTest, ValuesOutsideTheCalendarGiveNull)
{
    TestTable table;
    table.Set("D", NumberColumn<std::int32_t>(dtDate, 0));
    table.Set("T", NumberColumn<std::int32_t>(dtTime, -1));
    table.Set("S", NumberColumn<double>(dtTimeStamp, 1e30));
    for (const char* text : {"EXTRACT(YEAR FROM D)", "EXTRACT(HOUR FROM T)", "EXTRACT(WEEK FROM S)"})
        EXPECT_EQ(Evaluate(text, table), "NULL") << text;
}

} // namespace
