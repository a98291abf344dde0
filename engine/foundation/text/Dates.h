// Engine base library: the date rules of SQL (differences, EXTRACT of
// DAYOFWEEK, DAYOFYEAR and WEEK) and of the server's scheduled events.
// Dates are platform date-times; only their date part counts unless a
// routine says otherwise. Stateless, any thread.
#pragma once

#include "platform/rtl/DateTime.h"

#include <cstdint>

// A minus B in whole units, from the day number and milliseconds of both,
// truncated toward zero (59 seconds are 0 minutes).
std::int64_t SecondsDiff(rtl::TDateTime A, rtl::TDateTime B);
std::int64_t MinutesDiff(rtl::TDateTime A, rtl::TDateTime B);
std::int64_t HoursDiff(rtl::TDateTime A, rtl::TDateTime B);
std::int64_t DaysDiff(rtl::TDateTime A, rtl::TDateTime B);
std::int64_t WeeksDiff(rtl::TDateTime A, rtl::TDateTime B);

// 1 = Monday ... 7 = Sunday.
int DayOfWeekMondayFirst(rtl::TDateTime Date);
// 1 for 1 January.
int DayNumberOfYear(rtl::TDateTime Date);
// The Monday of the week that holds 4 January of Year (years 1..9999).
rtl::TDateTime FirstWeekStart(int Year);
// Week of the year: weeks start on Monday, week 1 holds 4 January; dates
// before their year's first week belong to the last week of the previous
// year, dates from the next year's first week on to week 1.
int WeekNumberOfYear(rtl::TDateTime Date);

// Scheduled-event rule: Weekday is 1 = Sunday ... 7 = Saturday; Rule 32 to
// 35 ask for the first to fourth such weekday of Date's month, 36 for the
// last. True when Date is that day; other rules give false.
bool MatchesMonthlyWeekday(int Rule, int Weekday, rtl::TDateTime Date);

// Year of today's date.
int CurrentYear();

namespace kvx {
// Day number × 86,400,000 + milliseconds of the day (the engine's time
// stamp value) and back.
std::int64_t DateTimeToStampMSecs(rtl::TDateTime Value);
rtl::TDateTime StampMSecsToDateTime(std::int64_t MSecs);
} // namespace kvx
