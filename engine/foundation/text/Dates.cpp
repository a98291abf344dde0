// Engine base library: date differences, week numbers and event rules.
#include "engine/foundation/text/Dates.h"

namespace {

// Day number of the Monday of the week holding 4 January of Year.
std::int32_t FirstWeekStartDay(int Year)
{
    rtl::TDateTime jan4;
    if (!rtl::TryEncodeDate(Year, 1, 4, jan4))
        return 0;
    // 4 January lies in week 1 by definition, so stepping back by its weekday offset reaches that
    // week's Monday. In 2020 it is a Saturday, weekday 6: five days come off and week 1 starts on
    // 30 December 2019.
    return rtl::DateToDayNumber(jan4) - (DayOfWeekMondayFirst(jan4) - 1);
}

} // namespace

namespace kvx {

std::int64_t DateTimeToStampMSecs(rtl::TDateTime Value)
{
    // The day number is widened first, because a present-day one times 86,400,000 does not fit in
    // 32 bits.
    return static_cast<std::int64_t>(rtl::DateToDayNumber(Value)) * rtl::kMSecsPerDay +
           rtl::TimeToMSecs(Value);
}

rtl::TDateTime StampMSecsToDateTime(std::int64_t MSecs)
{
    auto day = static_cast<std::int32_t>(MSecs / rtl::kMSecsPerDay);
    auto ms = static_cast<std::int32_t>(MSecs % rtl::kMSecsPerDay);
    rtl::TDateTime date = rtl::DayNumberToDate(day);
    double time = static_cast<double>(ms) / static_cast<double>(rtl::kMSecsPerDay);
    // Before 30.12.1899 the time still counts forward from midnight.
    return date < 0 ? date - time : date + time;
}

} // namespace kvx

std::int64_t SecondsDiff(rtl::TDateTime A, rtl::TDateTime B)
{
    return (kvx::DateTimeToStampMSecs(A) - kvx::DateTimeToStampMSecs(B)) / 1000;
}

std::int64_t MinutesDiff(rtl::TDateTime A, rtl::TDateTime B)
{
    return (kvx::DateTimeToStampMSecs(A) - kvx::DateTimeToStampMSecs(B)) / 60000;
}

std::int64_t HoursDiff(rtl::TDateTime A, rtl::TDateTime B)
{
    return (kvx::DateTimeToStampMSecs(A) - kvx::DateTimeToStampMSecs(B)) / 3600000;
}

std::int64_t DaysDiff(rtl::TDateTime A, rtl::TDateTime B)
{
    return (kvx::DateTimeToStampMSecs(A) - kvx::DateTimeToStampMSecs(B)) / rtl::kMSecsPerDay;
}

std::int64_t WeeksDiff(rtl::TDateTime A, rtl::TDateTime B)
{
    return (kvx::DateTimeToStampMSecs(A) - kvx::DateTimeToStampMSecs(B)) / (7 * rtl::kMSecsPerDay);
}

int DayOfWeekMondayFirst(rtl::TDateTime Date)
{
    // The platform counts from 1 = Sunday: Sunday gives (1 + 5) % 7 + 1 = 7, Monday (2 + 5) % 7 +
    // 1 = 1.
    return (rtl::DayOfWeek(Date) + 5) % 7 + 1;
}

int DayNumberOfYear(rtl::TDateTime Date)
{
    int y, m, d;
    rtl::DecodeDate(Date, y, m, d);
    return rtl::DateToDayNumber(Date) - rtl::DateToDayNumber(rtl::EncodeDate(y, 1, 1)) + 1;
}

rtl::TDateTime FirstWeekStart(int Year)
{
    return rtl::DayNumberToDate(FirstWeekStartDay(Year));
}

int WeekNumberOfYear(rtl::TDateTime Date)
{
    int y, m, d;
    rtl::DecodeDate(Date, y, m, d);
    const std::int32_t day = rtl::DateToDayNumber(Date);
    std::int32_t start = FirstWeekStartDay(y);
    // Year 10000 cannot be encoded, so FirstWeekStartDay would give 0 for it and each date of 9999
    // would pass this test; hence the check on y.
    if (y < 9999 && day >= FirstWeekStartDay(y + 1))
        start = FirstWeekStartDay(y + 1);
    else if (day < start && y > 1)
        start = FirstWeekStartDay(y - 1);
    else if (day < start)
        start -= 7 * 53; // before the first week of year 1: no earlier year exists
    // 1 January 2021 precedes its year's first week (4 January), so start is 30 December 2019: 368
    // days / 7 = 52, week 53.
    return (day - start) / 7 + 1;
}

bool MatchesMonthlyWeekday(int Rule, int Weekday, rtl::TDateTime Date)
{
    if (Rule < 32 || Rule > 36 || Weekday < 1 || Weekday > 7)
        return false;
    int y, m, d;
    rtl::DecodeDate(Date, y, m, d);
    int target;
    if (Rule == 36) {
        int last = rtl::DaysInMonth(y, m);
        int lastWeekday = rtl::DayOfWeek(rtl::EncodeDate(y, m, last));
        // Steps back from the month's end. If the 31st is a Wednesday (4) and Friday (6) is
        // wanted, (4 - 6 + 7) % 7 = 5 gives the 26th. Adding 7 keeps the dividend from going
        // negative.
        target = last - (lastWeekday - Weekday + 7) % 7;
    } else {
        int firstWeekday = rtl::DayOfWeek(rtl::EncodeDate(y, m, 1));
        // If the 1st is a Wednesday (4), the second Monday (rule 33, weekday 2) is 1 + 5 + 7 = 13.
        // The largest result is 1 + 6 + 21 = 28, a day every month has.
        target = 1 + (Weekday - firstWeekday + 7) % 7 + 7 * (Rule - 32);
    }
    return d == target;
}

int CurrentYear()
{
    int y, m, d;
    rtl::DecodeDate(rtl::Date(), y, m, d);
    return y;
}
