// The platform's date-time formatting with format letters.
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

namespace {

// The meaning of mm depends on its place: after an hour field it is minutes, otherwise the month,
// while nn is minutes in either case. An am/pm or a/p mark turns the hour before it to the
// twelve-hour clock and keeps the letter case of the format. Quoted text is copied without being
// read as letters.
TEST(DateTimeText, FormatLetters)
{
    const rtl::TDateTime value = rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 42);
    struct Case { const char* format; const char* text; };
    const Case cases[] = {
        {"dd.mm.yyyy", "05.03.2024"},
        {"d.m.yy", "5.3.24"},
        {"yyyy-mm-dd hh:mm:ss", "2024-03-05 14:07:09"},
        {"hh:nn:ss.zzz", "14:07:09.042"},
        {"h:nn am/pm", "2:07 pm"},
        {"hh:mm AM/PM", "02:07 PM"},
        {"h a/p", "2 p"},
        {"dd/mm/yyyy", "05.03.2024"},   // "/" is the settings' date separator
        {"'Tag' d", "Tag 5"},
        {"\"m\"m", "m3"},
        {"mm.dd", "03.05"},              // m not after an hour field is the month
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtl::FormatDateTime(c.format, value), c.text) << c.format;
}

// Hours 0 and 12 both read as 12, told apart by AM and PM alone. A year below 1000 is filled up to
// four digits.
TEST(DateTimeText, MidnightAndNoonOnTheTwelveHourClock)
{
    EXPECT_EQ(rtl::FormatDateTime("hh:nn AM/PM", rtl::EncodeTime(0, 5, 0, 0)), "12:05 AM");
    EXPECT_EQ(rtl::FormatDateTime("hh:nn AM/PM", rtl::EncodeTime(12, 0, 0, 0)), "12:00 PM");
    EXPECT_EQ(rtl::FormatDateTime("yyyy", rtl::EncodeDate(812, 1, 1)), "0812");
}

} // namespace
