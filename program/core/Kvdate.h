// The program's date library: tolerant reading of typed dates, short-hand
// entry relative to the last date entered, date texts with German names,
// ages, week and month bounds, school-year and half-year bounds, and the
// calendar picker. Dates are platform date-times (days since 30.12.1899);
// 0 or below means no date. UI thread only.
#pragma once

#include "platform/rtl/DateTime.h"

#include <QString>

#include <cstdint>

class QWidget;

struct TLastEnteredDate {
    std::uint16_t Day = 0;
    std::uint16_t Month = 0;
    std::uint16_t Year = 0;
};

// The last date that QuickDateEntry produced (today after start-up).
extern TLastEnteredDate LastEnteredDate;
// The format DateToText uses when it is given none.
extern QString DefaultDateFormat;

void InitializeKvdate();
void FinalizeKvdate();

// True when the text reads as a date (optionally with a time) under the
// process-wide format settings.
bool IsValidDateTime(const QString& text);
// Empty for no date; else the date in `format`, DefaultDateFormat, or
// "dd.mm.yyyy", the first that is not empty.
QString DateToText(const QString& format, rtl::TDateTime date);
// "2024-03-15" (ten characters), "15.3.2024", or a bare year ("1984" is
// 01.01.1984); 0 for an empty or unreadable text.
rtl::TDateTime TextToDate(const QString& text);
// Short-hand entry: "+"/"-" the day after/before the last date, " " or "0"
// the last date, "dd", "ddmm", "ddmmyy", "ddmmyyyy", or a text with points
// (commas count as points). 0 when no date results; a date becomes the new
// last date.
rtl::TDateTime QuickDateEntry(const QString& text);
// "Januar" ... "Dezember"; empty outside 1..12.
QString MonthName(int month);
// Completed years between the two dates, by the calendar (a year is
// complete on the day and month of the birth date); empty when either date
// is missing; "###" for a date outside the calendar.
QString AgeInYears(rtl::TDateTime birth, rtl::TDateTime reference);
// The age reached in `year` (0 = this year); empty on failure.
QString AgeInYear(int year, rtl::TDateTime birth);
// The date `years` years later as "dd.mm.yyyy"; empty when the date is
// missing, `years` is not above 0, or that day does not exist.
QString AddYearsText(int years, rtl::TDateTime date);
// Monday and Sunday of the date's week, keeping the time of day.
rtl::TDateTime WeekStart(rtl::TDateTime date);
rtl::TDateTime WeekEnd(rtl::TDateTime date);
rtl::TDateTime MonthStart(rtl::TDateTime date);
rtl::TDateTime MonthEnd(rtl::TDateTime date);
// School years begin on 1 August: "2024/2025" for 10.09.2024 with "/".
QString SchoolYearText(const QString& separator, rtl::TDateTime date);
// 1 (August to January) or 2 (February to July); 0 for no date.
int HalfYearOf(rtl::TDateTime date);
rtl::TDateTime SchoolYearStart(rtl::TDateTime date);
rtl::TDateTime SchoolYearEnd(rtl::TDateTime date);
rtl::TDateTime SchoolHalfYearStart(rtl::TDateTime date);
rtl::TDateTime SchoolHalfYearEnd(rtl::TDateTime date);
// The date chosen in the calendar dialog, or -1 when it was cancelled.
rtl::TDateTime PickDate(QWidget* owner, rtl::TDateTime date);
