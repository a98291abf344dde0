// Engine text forms of dates, times, numbers and Booleans: exact texts,
// exact error messages, and independence of the format settings.
#include "engine/foundation/text/Convert.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;

// Returns the message of a conversion error for exact comparison. If the call accepts the text,
// "(no error)" comes back and cannot equal an expected message. Exceptions of other types pass
// through and fail the test.
std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rtl::EConvertError& e) {
        return e.what();
    }
    return "(no error)";
}

// Writing pads the year to four digits and drops the time part, so adding 0.99 does not move the
// date to the next day. Reading accepts unpadded parts but no missing part, stray letter or
// trailing blank.
TEST(QUELDAConvert, DateText)
{
    EXPECT_EQ(DateToEngineStr(EncodeDate(812, 3, 5)), "0812-03-05");
    EXPECT_EQ(DateToEngineStr(EncodeDate(2024, 12, 31) + 0.99), "2024-12-31");
    EXPECT_EQ(DateToEngineStr(EncodeDate(1, 1, 1)), "0001-01-01");
    EXPECT_EQ(EngineStrToDate("2024-02-29"), EncodeDate(2024, 2, 29));
    EXPECT_EQ(EngineStrToDate("812-3-5"), EncodeDate(812, 3, 5));
    for (const char* bad : {"2023-02-29", "2024-13-01", "20240101", "2024-01", "2024-01-0x", "", "2024-01-01 "})
        EXPECT_EQ(ErrorOf([&] { EngineStrToDate(bad); }), "'" + std::string(bad) + "' is not a valid date");
}

TEST(QUELDAConvert, TimeText)
{
    // Milliseconds are written as a plain count without leading zeros, so 42 becomes ".42" and not
    // ".042". Seconds are left out only if the milliseconds are zero too: 07:05 with 5 ms must
    // give "07:05:00.5".
    struct Case { int h, m, s, ms; bool military; const char* text; };
    const Case cases[] = {
        {0, 5, 0, 0, false, "12:05 AM"},
        {13, 7, 9, 42, false, "01:07:09.42 PM"},
        {12, 30, 0, 250, false, "12:30:00.250 PM"}, // the milliseconds are kept
        {12, 0, 0, 0, false, "12:00 PM"},
        {23, 59, 59, 999, true, "23:59:59.999"},
        {7, 5, 0, 0, true, "07:05"},
        {7, 5, 3, 0, true, "07:05:03"},
        {7, 5, 0, 5, true, "07:05:00.5"},
    };
    for (const Case& c : cases) {
        rtl::TDateTime t = EncodeTime(c.h, c.m, c.s, c.ms);
        EXPECT_EQ(TimeToEngineStr(c.military, t), c.text);
        // Both sides are compared as whole milliseconds, because the fraction of a day is a
        // floating-point value and could differ in its last bits.
        EXPECT_EQ(rtl::TimeToMSecs(EngineStrToTime(c.text)), rtl::TimeToMSecs(t)) << c.text;
    }
}

// The digits after the dot are a number of milliseconds, not a decimal fraction: "10:00:00.5"
// means 5 ms, not 500. The hour 12 becomes 0 with AM and stays 12 with PM, and the marker may also
// stand before the time.
TEST(QUELDAConvert, TimeReading)
{
    struct Case { const char* text; int h, m, s, ms; };
    const Case cases[] = {
        {"12:00 AM", 0, 0, 0, 0}, {"7:5", 7, 5, 0, 0}, {"10:00:00.5", 10, 0, 0, 5},
        {"12:15 pm", 12, 15, 0, 0}, {"1:02:03 PM", 13, 2, 3, 0}, {" 08:09 ", 8, 9, 0, 0},
        {"AM 11:00", 11, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtl::TimeToMSecs(EngineStrToTime(c.text)),
                  rtl::TimeToMSecs(EncodeTime(c.h, c.m, c.s, c.ms))) << c.text;
    // "13:00 PM" fails because a marker limits the hour to the 12-hour clock, and ".1000" because
    // milliseconds end at 999.
    for (const char* bad : {"24:00", "10", "10:60", "13:00 PM", "10:00:00.1000", "a:b", "10:00:", ""})
        EXPECT_EQ(ErrorOf([&] { EngineStrToTime(bad); }), "'" + std::string(bad) + "' is not a valid time");
}

TEST(QUELDAConvert, DateTimeText)
{
    const rtl::TDateTime v = EncodeDate(2024, 2, 29) + EncodeTime(18, 30, 0, 0);
    EXPECT_EQ(DateTimeToEngineStr(true, v), "2024-02-29 18:30");
    EXPECT_EQ(DateTimeToEngineStr(false, v), "2024-02-29 06:30 PM");
    EXPECT_DOUBLE_EQ(EngineStrToDateTime("2024-02-29 06:30 PM"), v);
    // Either half may stand alone: a date gives midnight of that day, and a time gives the bare
    // day fraction. A date followed by a blank but no time is refused further down.
    EXPECT_DOUBLE_EQ(EngineStrToDateTime("2024-02-29"), EncodeDate(2024, 2, 29));
    EXPECT_DOUBLE_EQ(EngineStrToDateTime("06:30"), EncodeTime(6, 30, 0, 0));
    // Before 30.12.1899 the time still counts forward from midnight.
    EXPECT_EQ(DateTimeToEngineStr(true, EngineStrToDateTime("1899-12-29 06:00")), "1899-12-29 06:00");
    for (const char* bad : {"2024-02-30", "2024-02-28 25:00", "x", "2024-02-28 "})
        EXPECT_EQ(ErrorOf([&] { EngineStrToDateTime(bad); }),
                  "'" + std::string(bad) + "' is not a valid date and time");
}

TEST(QUELDAConvert, BooleanText)
{
    EXPECT_EQ(BooleanToEngineStr(true), "True");
    EXPECT_EQ(BooleanToEngineStr(false), "False");
    EXPECT_TRUE(EngineStrToBoolean("tRuE"));
    EXPECT_FALSE(EngineStrToBoolean("FALSE"));
    // Letter case is ignored, but nothing else is: digits, other words and a trailing blank are
    // all errors.
    for (const char* bad : {"yes", "1", "", "True "})
        EXPECT_EQ(ErrorOf([&] { EngineStrToBoolean(bad); }), "'" + std::string(bad) + "' is not a valid boolean");
}

TEST(QUELDAConvert, NumbersIgnoreTheFormatSettings)
{
    // A comma is set on purpose. The engine forms must go on using the dot, while FloatToFormatStr
    // gives "1,5" and so proves that the setting took effect.
    rtl::FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(FloatToEngineStr(1.5), "1.5");
    EXPECT_EQ(FloatToEngineStr(-0.1), "-0.1");
    EXPECT_EQ(FloatToEngineStr(1e-7), "1E-7");
    // Currency holds ten-thousandths in an integer, so the value 123450 is 12.345.
    EXPECT_EQ(CurrencyToEngineStr(rtl::Currency{123450}), "12.345");
    EXPECT_DOUBLE_EQ(EngineStrToFloat("1.5"), 1.5);
    EXPECT_EQ(EngineStrToCurrency("-12.345").Value, -123450);
    EXPECT_EQ(ErrorOf([] { EngineStrToFloat("1,5"); }), "'1,5' is not a valid floating point value");
    EXPECT_EQ(ErrorOf([] { EngineStrToCurrency("x"); }), "'x' is not a valid floating point value");
    EXPECT_EQ(FloatToFormatStr(1.5), "1,5");
    // Text and back must give the identical double, hence EXPECT_EQ without a tolerance. 0.1 + 0.2
    // needs 17 significant digits for that, and 5e-324 is the smallest positive double.
    const double roundTrip[] = {0.1 + 0.2, 1e300, -123456.789, 5e-324};
    for (double d : roundTrip)
        EXPECT_EQ(EngineStrToFloat(FloatToEngineStr(d)), d) << FloatToEngineStr(d);
}

TEST(QUELDAConvert, ValidityTests)
{
    // The texts sit at the edges of the ranges: 65535 is the last word, -32769 is one below the
    // smallest 16-bit integer, 2147483648 is one above the largest 32-bit integer, and
    // 9223372036854775808 is one above the largest 64-bit integer.
    struct Case { const char* text; bool word, smallint, integer, largeint; };
    const Case cases[] = {
        {"0", true, true, true, true},
        {"65535", true, false, true, true},
        {"65536", false, false, true, true},
        {"-1", false, true, true, true},
        {"-32769", false, false, true, true},
        {"2147483648", false, false, false, true},
        {"9223372036854775808", false, false, false, false},
        {"1.0", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWordText(c.text), c.word) << c.text;
        EXPECT_EQ(IsSmallIntText(c.text), c.smallint) << c.text;
        EXPECT_EQ(IsIntegerText(c.text), c.integer) << c.text;
        EXPECT_EQ(IsLargeIntText(c.text), c.largeint) << c.text;
    }
    EXPECT_TRUE(IsEngineBooleanText("false"));
    EXPECT_FALSE(IsEngineBooleanText("0"));
    EXPECT_TRUE(IsEngineFloatText("-1.5E3"));
    EXPECT_FALSE(IsEngineFloatText("1,5"));
    // The largest 64-bit integer, 9223372036854775807, read as ten-thousandths is
    // 922337203685477.5807. One unit more in the last place no longer fits.
    EXPECT_TRUE(IsEngineCurrencyText("922337203685477.5807"));
    EXPECT_FALSE(IsEngineCurrencyText("922337203685477.5808"));
    EXPECT_TRUE(IsEngineDateText("2024-02-29"));
    EXPECT_FALSE(IsEngineDateText("2023-02-29"));
    EXPECT_TRUE(IsEngineTimeText("11:59 PM"));
    EXPECT_FALSE(IsEngineTimeText("24:00"));
    EXPECT_TRUE(IsEngineDateTimeText("2024-01-01 00:00"));
    EXPECT_FALSE(IsEngineDateTimeText("2024-01-01 00:60"));
}

TEST(QUELDAConvert, IntegerTexts)
{
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so a
    // minus sign before it would act on a wider type.
    EXPECT_EQ(IntToAnsiStr(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(Int64ToAnsiStr(9223372036854775807LL), "9223372036854775807");
    EXPECT_EQ(AnsiStrToInt("-17"), -17);
    EXPECT_EQ(ErrorOf([] { AnsiStrToInt("2147483648"); }), "'2147483648' is not a valid integer value");
}

} // namespace
