// Date texts: German names whatever the locale, and the tolerant reader.
#include "platform/ui/system/FormatSettings.h"

#include <QDate>
#include <gtest/gtest.h>

using rtl::EncodeDate;
using rtl::EncodeTime;

// Checks the formatter and the tolerant reader of dates against known days. Expected values are
// sums of EncodeDate and EncodeTime, so date and time travel in one TDateTime. Both directions
// depend on the record behind rtl::FormatSettings(): the German order and the dot hold while it is
// unchanged, and the last test changes it and puts it back.
TEST(FormatSettingsTest, FormatsWithGermanNames)
{
    const rtl::TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(7, 4, 9, 0);
    struct Case { const char* format; const char* text; } cases[] = {
        {"dd.mm.yyyy", "05.03.2024"},
        {"d.m.yy", "5.3.24"},
        {"dddd, d. mmmm yyyy", "Dienstag, 5. März 2024"},
        {"ddd dd mmm", "Di 05 Mrz"},
        {"hh:nn:ss", "07:04:09"},
        {"h:mm", "7:04"},                // m right after an hour is minutes
        {"dd/mm/yyyy", "05.03.2024"},    // "/" is the date separator
        {"'Tag' d", "Tag 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::FormatDateTime(c.format, dt).toStdString(), c.text) << c.format;
    EXPECT_EQ(ui::FormatDateTime("dddd mmmm", EncodeDate(2025, 12, 28)), "Sonntag Dezember");
}

TEST(FormatSettingsTest, ReadsDatesInShortDateOrder)
{
    // "3.6" carries no year and is read as a day of the current one, so its expected date has to
    // come from the clock.
    const int year = QDate::currentDate().year();
    struct Case { const char* text; rtl::TDateTime date; } cases[] = {
        {"15.03.2024", EncodeDate(2024, 3, 15)},
        {"15.3.2024", EncodeDate(2024, 3, 15)},
        {" 1.1.1984 ", EncodeDate(1984, 1, 1)},
        {"3.6", EncodeDate(year, 6, 3)},
        {"3.6.25", EncodeDate(2025, 6, 3)},
        {"29.02.2024", EncodeDate(2024, 2, 29)},
        {"15.03.2024 10:30", EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0)},
    };
    for (const auto& c : cases) {
        // No case expects -1, so a reader that reports success without storing a date fails here.
        rtl::TDateTime out = -1;
        EXPECT_TRUE(ui::TryStrToDateTime(c.text, out)) << c.text;
        EXPECT_DOUBLE_EQ(out, c.date) << c.text;
    }
}

TEST(FormatSettingsTest, RejectsWhatIsNoDate)
{
    for (const char* text : {"", "abc", "123", "2024", "29.02.2023", "32.1.2024", "1.13.2024",
                             "0.1.2024", "1..2024", "1.2.3.4", "15.03.2024 25:00", "15-03-2024",
                             "+1.2.2024", "1.2.12345"}) {
        // The start value shows that a refused text leaves out untouched, even "15.03.2024 25:00",
        // whose date part alone would be valid.
        rtl::TDateTime out = 42;
        EXPECT_FALSE(ui::TryStrToDateTime(text, out)) << text;
        EXPECT_EQ(out, 42) << text;
    }
}

TEST(FormatSettingsTest, TwoDigitYearsLieWithinFiftyYearsOfToday)
{
    const int year = QDate::currentDate().year();
    for (int yy : {0, 25, 49, 50, 51, 99}) {
        rtl::TDateTime out = 0;
        // The year is padded to two digits, so 0 is read from "1.1.00".
        ASSERT_TRUE(ui::TryStrToDateTime(QString("1.1.%1").arg(yy, 2, 10, QChar('0')), out));
        int y, m, d;
        rtl::DecodeDate(out, y, m, d);
        EXPECT_EQ(y % 100, yy);
        // The window spans exactly 100 years, so each ending fits one year only: in 2030 it runs
        // from 1980 to 2079, and 99 means 1999.
        EXPECT_GE(y, year - 50);
        EXPECT_LT(y, year + 50);
    }
}

// The window side's date texts follow the process-wide record the engine
// reads, not a copy of it.
TEST(FormatSettingsTest, FollowsTheProcessWideRecord)
{
    const rtl::TFormatSettings saved = rtl::FormatSettings();
    rtl::FormatSettings().ShortDateFormat = "mm/dd/yyyy";
    rtl::FormatSettings().DateSeparator = '/';
    rtl::TDateTime out = 0;
    const bool read = ui::TryStrToDateTime("3/15/2024", out);
    const QString shown = ui::FormatDateTime("dd/mm/yyyy", EncodeDate(2024, 3, 5));
    // Restored before the checks, since the record is shared by every test in the process.
    rtl::FormatSettings() = saved;
    EXPECT_TRUE(read);
    EXPECT_DOUBLE_EQ(out, EncodeDate(2024, 3, 15));
    EXPECT_EQ(shown, "05/03/2024");
}
