// Date helpers: typed and short-hand dates, texts, ages, week, month and
// school-year bounds, and the calendar dialog.
#include "program/core/Kvdate.h"

#include "program/core/fKalender.h"
#include "program/data/Data.h"
#include "tests/app/ProgramFixture.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QTest>

using kvx::test::ProgramTest;
using rtl::EncodeDate;
using ui::ScriptedDialogHost;

namespace {

// Shows a missing or failed date as "0", since DateToText gives an empty text for zero and below,
// which would be hard to tell in a table.
QString Text(rtl::TDateTime date)
{
    return date <= 0 ? QString("0") : DateToText("", date);
}

struct KvdateTest : ProgramTest {
    void SetUp() override
    {
        ProgramTest::SetUp();
        InitializeData();
        // The date helpers are set up after the program fixture and its data, and taken down
        // before them.
        InitializeKvdate();
    }
    void TearDown() override
    {
        FinalizeKvdate();
        ProgramTest::TearDown();
    }
};

} // namespace

// "+" and "-" move the last date by a day, "0" and a blank repeat it. Two digits replace the day,
// four the day and month, six or eight the year as well: from 13.05.2024, "14" gives 14.05.2024,
// then "0306" gives 03.06.2024. The order of the steps therefore matters.
TEST_F(KvdateTest, QuickEntryRelativeToTheLastDate)
{
    // Each step starts from what the step before left as the last date.
    struct Step { const char* text; const char* result; } steps[] = {
        {"14.05.2024", "14.05.2024"}, {"+", "15.05.2024"}, {"-", "14.05.2024"}, {"-", "13.05.2024"},
        {"0", "13.05.2024"},          {" ", "13.05.2024"}, {"14", "14.05.2024"}, {"03", "03.05.2024"},
        {"0306", "03.06.2024"},       {"030625", "03.06.2025"}, {"03062025", "03.06.2025"},
        {"3,6,2025", "03.06.2025"},   {"123", "0"},        {"1x", "0"},          {"0000", "0"},
        {"3106", "0"},                {"", "0"},           {"abc.", "0"},        {"3.6.", "0"},
    };
    for (const auto& s : steps)
        EXPECT_EQ(Text(QuickDateEntry(s.text)), s.result) << s.text;
    // The failed entries at the end of the table, from "123" on, have not touched the last date,
    // which is still the one from "3,6,2025".
    EXPECT_EQ(LastEnteredDate.Day, 3);
    EXPECT_EQ(LastEnteredDate.Month, 6);
    EXPECT_EQ(LastEnteredDate.Year, 2025);
}

// Steps by a day do not roll over into the next or previous month: "+" on 31.05. and "-" on 01.03.
// give 0. The entry "0" or a blank then shows that the last date survived the failure.
TEST_F(KvdateTest, QuickEntryOffTheMonthGivesNoDateAndKeepsTheLast)
{
    ASSERT_EQ(Text(QuickDateEntry("31.05.2024")), "31.05.2024");
    EXPECT_EQ(QuickDateEntry("+"), 0);
    EXPECT_EQ(Text(QuickDateEntry("0")), "31.05.2024");
    ASSERT_EQ(Text(QuickDateEntry("01.03.2024")), "01.03.2024");
    EXPECT_EQ(QuickDateEntry("-"), 0);
    // Only day and month are typed, and 31.02. does not exist in the year of the last date.
    EXPECT_EQ(QuickDateEntry("3102"), 0);
    EXPECT_EQ(Text(QuickDateEntry(" ")), "01.03.2024");
}

TEST_F(KvdateTest, TextToDate)
{
    // A lone number is read as a year and gives its 1 January, not as a day count. Zero, negative
    // numbers, years with five digits, days that do not exist and a date followed by a time give
    // no date.
    struct Case { const char* text; const char* date; } cases[] = {
        {"2024-03-15", "15.03.2024"}, {"15.3.2024", "15.03.2024"}, {"2024", "01.01.2024"},
        {"1984", "01.01.1984"},       {"abc", "0"},                {"", "0"},
        {"0", "0"},                   {"-5", "0"},                 {"2024-02-30", "0"},
        {"99999", "0"},               {"15.03.2024 10:00", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(TextToDate(c.text)), c.date) << c.text;
    // The year 12 is taken literally, not as 2012. The value is compared directly because a date
    // this early is negative in the TDateTime count and Text would show it as "0".
    EXPECT_EQ(TextToDate("12"), EncodeDate(12, 1, 1));
}

TEST_F(KvdateTest, DateTexts)
{
    const auto date = EncodeDate(2024, 3, 5);
    EXPECT_EQ(DateToText("", date), "05.03.2024");
    EXPECT_EQ(DateToText("dddd, d. mmmm yyyy", date), "Dienstag, 5. März 2024");
    EXPECT_EQ(DateToText("", 0), "");
    EXPECT_EQ(DateToText("", -3), "");
    // An empty format argument falls back on DefaultDateFormat; with that empty too, the German
    // form still comes out.
    DefaultDateFormat.clear();
    EXPECT_EQ(DateToText("", date), "05.03.2024");
    EXPECT_EQ(MonthName(3), "März");
    EXPECT_EQ(MonthName(12), "Dezember");
    // Months count from 1 to 12; numbers outside give an empty name instead of an error.
    EXPECT_EQ(MonthName(0), "");
    EXPECT_EQ(MonthName(13), "");
    EXPECT_TRUE(IsValidDateTime("29.2.2024"));
    EXPECT_FALSE(IsValidDateTime("29.2.2023"));
}

TEST_F(KvdateTest, AgesByTheCalendar)
{
    // Ages go up on the birthday, not after a number of days: born 1.3.1992, 33 on 28.2.2026 and
    // 34 the next day. Someone born on 29 February turns a year older on 1 March in a common year.
    // A time of day does not count, a missing date gives an empty text, and a day number far
    // beyond the calendar gives "###".
    struct Case { rtl::TDateTime birth, on; const char* age; } cases[] = {
        {EncodeDate(1992, 3, 1), EncodeDate(2026, 2, 28), "33"},
        {EncodeDate(1992, 3, 1), EncodeDate(2026, 3, 1), "34"},
        {EncodeDate(1990, 12, 10), EncodeDate(2026, 12, 9), "35"},
        {EncodeDate(1990, 12, 10), EncodeDate(2026, 12, 10), "36"},
        {EncodeDate(2000, 2, 29), EncodeDate(2001, 2, 28), "0"},
        {EncodeDate(2000, 2, 29), EncodeDate(2001, 3, 1), "1"},
        {EncodeDate(2000, 1, 1), EncodeDate(2000, 1, 1) + 0.75, "0"},
        {EncodeDate(2000, 1, 1), 0, ""},
        {0, EncodeDate(2000, 1, 1), ""},
        {EncodeDate(2000, 1, 1), 1e9, "###"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgeInYears(c.birth, c.on), c.age) << DateToText("", c.birth).toStdString() << " on "
                                                       << DateToText("", c.on).toStdString();
    // This is the age reached within the year, whatever the birthday: 2026 - 1990 = 36 for January
    // and December alike.
    EXPECT_EQ(AgeInYear(2026, EncodeDate(1990, 12, 10)), "36");
    EXPECT_EQ(AgeInYear(2026, EncodeDate(1990, 1, 1)), "36");
    EXPECT_EQ(AgeInYear(2026, 0), "");
    int y, m, d;
    rtl::DecodeDate(rtl::Date(), y, m, d);
    // Year 0 stands for the current year, so the birth year is derived from today's date to keep
    // the expected 10 fixed.
    EXPECT_EQ(AgeInYear(0, EncodeDate(y - 10, 6, 15)), "10");
    EXPECT_EQ(AddYearsText(10, EncodeDate(2014, 5, 3)), "03.05.2024");
    // 29.02.2025 does not exist, and the date is not moved to a neighbouring day. Zero years or a
    // missing date give an empty text too.
    EXPECT_EQ(AddYearsText(1, EncodeDate(2024, 2, 29)), "");
    EXPECT_EQ(AddYearsText(0, EncodeDate(2024, 5, 3)), "");
    EXPECT_EQ(AddYearsText(1, 0), "");
}

TEST_F(KvdateTest, WeekAndMonthBounds)
{
    // Weeks run from Monday to Sunday, and both bounds keep the time of day: Wednesday noon gives
    // Monday noon and Sunday noon.
    const rtl::TDateTime wednesday = EncodeDate(2024, 5, 15) + 0.5;
    EXPECT_EQ(WeekStart(wednesday), EncodeDate(2024, 5, 13) + 0.5);
    EXPECT_EQ(WeekEnd(wednesday), EncodeDate(2024, 5, 19) + 0.5);
    // A Sunday closes its week, so the start lies six days back and the end is the day itself.
    const rtl::TDateTime sunday = EncodeDate(2024, 5, 19);
    EXPECT_EQ(WeekStart(sunday), EncodeDate(2024, 5, 13));
    EXPECT_EQ(WeekEnd(sunday), sunday);
    // Unlike the week bounds, the month bounds drop the time: 31.12. plus 0.9 gives whole days.
    // 1900 is divisible by 100 but not by 400, so its February has 28 days.
    struct Case { rtl::TDateTime date, start, end; } months[] = {
        {EncodeDate(2024, 2, 10), EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 29)},
        {EncodeDate(2023, 2, 10), EncodeDate(2023, 2, 1), EncodeDate(2023, 2, 28)},
        {EncodeDate(1900, 2, 10), EncodeDate(1900, 2, 1), EncodeDate(1900, 2, 28)},
        {EncodeDate(2024, 4, 30), EncodeDate(2024, 4, 1), EncodeDate(2024, 4, 30)},
        {EncodeDate(2024, 12, 31) + 0.9, EncodeDate(2024, 12, 1), EncodeDate(2024, 12, 31)},
    };
    for (const auto& c : months) {
        EXPECT_EQ(MonthStart(c.date), c.start);
        EXPECT_EQ(MonthEnd(c.date), c.end);
    }
}

TEST_F(KvdateTest, SchoolYearsAndHalfYears)
{
    // The school year runs from 1 August to 31 July, and its second half begins on 1 February. The
    // dates sit on both sides of each change: 31.7.2025 still belongs to 2024/2025, 1.8.2025 opens
    // 2025/2026. The first half spans the turn of the year, so January takes its start from the
    // year before.
    struct Case {
        rtl::TDateTime date;
        const char* year;
        int half;
        rtl::TDateTime yearStart, yearEnd, halfStart, halfEnd;
    } cases[] = {
        {EncodeDate(2025, 7, 31), "2024/2025", 2, EncodeDate(2024, 8, 1), EncodeDate(2025, 7, 31),
         EncodeDate(2025, 2, 1), EncodeDate(2025, 7, 31)},
        {EncodeDate(2025, 8, 1), "2025/2026", 1, EncodeDate(2025, 8, 1), EncodeDate(2026, 7, 31),
         EncodeDate(2025, 8, 1), EncodeDate(2026, 1, 31)},
        {EncodeDate(2024, 9, 10), "2024/2025", 1, EncodeDate(2024, 8, 1), EncodeDate(2025, 7, 31),
         EncodeDate(2024, 8, 1), EncodeDate(2025, 1, 31)},
        {EncodeDate(2025, 1, 31), "2024/2025", 1, EncodeDate(2024, 8, 1), EncodeDate(2025, 7, 31),
         EncodeDate(2024, 8, 1), EncodeDate(2025, 1, 31)},
        {EncodeDate(2025, 2, 1), "2024/2025", 2, EncodeDate(2024, 8, 1), EncodeDate(2025, 7, 31),
         EncodeDate(2025, 2, 1), EncodeDate(2025, 7, 31)},
    };
    for (const auto& c : cases) {
        const std::string at = DateToText("", c.date).toStdString();
        EXPECT_EQ(SchoolYearText("/", c.date), c.year) << at;
        EXPECT_EQ(HalfYearOf(c.date), c.half) << at;
        EXPECT_EQ(SchoolYearStart(c.date), c.yearStart) << at;
        EXPECT_EQ(SchoolYearEnd(c.date), c.yearEnd) << at;
        EXPECT_EQ(SchoolHalfYearStart(c.date), c.halfStart) << at;
        EXPECT_EQ(SchoolHalfYearEnd(c.date), c.halfEnd) << at;
    }
    EXPECT_EQ(SchoolYearText(" - ", EncodeDate(2025, 8, 1)), "2025 - 2026");
    // Half a day is only a time on day zero, so it counts as no date.
    EXPECT_EQ(SchoolYearText("/", 0.5), "");
    EXPECT_EQ(HalfYearOf(0), 0);
}

namespace {

// Sends `key` to the calendar's focus widget, as the user would.
ScriptedDialogHost::Answer PressOnCalendar(int key)
{
    // The key is captured by value because the script runs after this function has returned.
    return [key](QDialog& dialog) {
        auto* calendar = dialog.findChild<QCalendarWidget*>("Kalender");
        // QCalendarWidget hands its keyboard focus to an inner view, so the key has to go there to
        // arrive as a typed one would.
        QWidget* target = calendar->focusProxy() ? calendar->focusProxy() : calendar;
        QTest::keyClick(target, Qt::Key(key));
        // Returns the result the dialog set itself, so the test sees the dialog's own reaction to
        // the key.
        return dialog.result();
    };
}

} // namespace

TEST_F(KvdateTest, CalendarClosesOnAnyKey)
{
    const auto shown = EncodeDate(2024, 5, 14);
    // The answer must be registered before PickDate, which returns only once the dialog has
    // closed.
    host.Expect("TfrmKalender", PressOnCalendar(Qt::Key_Right));
    EXPECT_EQ(PickDate(nullptr, shown), shown);   // the date shown before the arrow moved it
    host.Expect("TfrmKalender", PressOnCalendar(Qt::Key_Escape));
    // A cancelled dialog gives -1, which differs from 0, the value for no date.
    EXPECT_EQ(PickDate(nullptr, shown), -1);
    host.Expect("TfrmKalender", [](QDialog& dialog) {
        auto* calendar = dialog.findChild<QCalendarWidget*>("Kalender");
        // The selection is moved first, as a real double click would do, and the signal then
        // closes the dialog with the new date.
        calendar->setSelectedDate(QDate(2024, 6, 3));
        emit calendar->activated(QDate(2024, 6, 3));   // a double click
        return dialog.result();
    });
    EXPECT_EQ(PickDate(nullptr, shown), EncodeDate(2024, 6, 3));
}

TEST_F(KvdateTest, CalendarStartsTodayWithoutDate)
{
    // The checks run while the dialog is open, then Return closes it and counts as a choice.
    host.Expect("TfrmKalender", ScriptedDialogHost::Inspect(
        [](QDialog& dialog) {
            auto* calendar = dialog.findChild<QCalendarWidget*>("Kalender");
            EXPECT_EQ(calendar->selectedDate(), QDate::currentDate());
            EXPECT_EQ(calendar->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);
            EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Monday);
        },
        PressOnCalendar(Qt::Key_Return)));
    // The dialog is used directly here instead of through PickDate, to read the chosen date from
    // its field; passing 0 makes it start on today.
    TfrmKalender dialog;
    EXPECT_TRUE(dialog.Execute(0));
    EXPECT_EQ(dialog.Auswahldatum, rtl::Date());
}
