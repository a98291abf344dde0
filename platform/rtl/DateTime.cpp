// Calendar arithmetic for the platform date-time (proleptic Gregorian).
#include "platform/rtl/DateTime.h"

#include "platform/rtl/Exceptions.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace rtl {

namespace {

// Days from 1 January of year 1 (day 1) using the civil-from-days method.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of its year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first; the era is then
    // the floor and yoe stays within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year. The 153/5 step yields the month starts: March 0, April (153
    // + 2) / 5 = 31, May (306 + 2) / 5 = 61.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 shifts 1970-03-01 based eras to 0000-03-01; +1 - 366 lands on 0001-01-01 = 1.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + 719163;
}

// Inverse of DaysFromCivil: splits the day number into 400-year eras of 146097 days, then into
// year, day of the year and month, counting from March.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z = z - 719163 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365; without this the last days of
    // a long run of years would land in the next one.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February move back into the following civil year, undoing the shift made when
    // encoding.
    y = static_cast<int>(yy + (m <= 2));
}

} // namespace

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    // Day numbers become days since 30.12.1899: 1 January 1970 is day 719163, and 719163 - 693594
    // = 25569.
    out = static_cast<TDateTime>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime dt;
    if (!TryEncodeDate(year, month, day, dt))
        throw EConvertError("Invalid argument to date encode");
    return dt;
}

std::int32_t DateToDayNumber(TDateTime dt)
{
    // A value beyond every day number saturates instead of overflowing the
    // conversion; not-a-number counts as day 0 (30.12.1899).
    if (std::isnan(dt))
        dt = 0;
    // Truncation goes toward zero, which suits the negative dates: -1.25 gives -1, day 693593, and
    // its quarter day is left to TimeToMSecs.
    const double day = std::trunc(dt) + kDateDelta;
    // Both limits are exact as doubles, so the comparisons catch each value the cast below could
    // not hold.
    if (day >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (day <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(day);
}

TDateTime DayNumberToDate(std::int32_t dayNumber)
{
    return static_cast<TDateTime>(dayNumber - kDateDelta);
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day)
{
    // Goes through the saturating day number, so not-a-number decodes as 30.12.1899 and huge
    // values as the last day number's date.
    CivilFromDays(DateToDayNumber(dt), year, month, day);
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    // The milliseconds are summed as an integer and become a double before the division, so 06:00
    // is 21600000 / 86400000 = 0.25.
    out = static_cast<TDateTime>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime dt;
    if (!TryEncodeTime(hour, min, sec, msec, dt))
        throw EConvertError("Invalid argument to time encode");
    return dt;
}

std::int32_t TimeToMSecs(TDateTime dt)
{
    // The sign belongs to the date alone: -1.25 has the fraction 0.25, which is 06:00.
    double frac = std::fabs(dt - std::trunc(dt));
    auto ms = static_cast<std::int64_t>(std::llround(frac * kMSecsPerDay));
    // Rounding can reach a full day just before midnight. It is held at 23:59:59.999, because the
    // date is decoded separately and would not move on with it.
    return static_cast<std::int32_t>(ms >= kMSecsPerDay ? kMSecsPerDay - 1 : ms);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec)
{
    std::int32_t ms = TimeToMSecs(dt);
    hour = ms / 3600000;
    min = ms / 60000 % 60;
    sec = ms / 1000 % 60;
    msec = ms % 1000;
}

int DayOfWeek(TDateTime dt)
{
    // Day number 1 (1 January of year 1) was a Monday.
    std::int32_t n = DateToDayNumber(dt);
    // The second modulo keeps the remainder non-negative for day numbers below zero. Day 1 gives 1
    // + 1 = 2, Monday; day 7 gives 0 + 1 = 1, Sunday.
    return static_cast<int>(((n % 7) + 7) % 7) + 1;
}

TDateTime Now()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    // A leap second (60) is shown as 59, since EncodeTime would throw for it.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, ms);
}

TDateTime Date()
{
    return std::trunc(Now());
}

TDateTime Time()
{
    // One reading serves both terms; two calls could fall on either side of midnight.
    TDateTime n = Now();
    return n - std::trunc(n);
}

} // namespace rtl
