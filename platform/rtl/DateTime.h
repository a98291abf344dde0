// Runtime stand-ins: the platform date-time. A TDateTime is a double of days
// since 30 December 1899; its fraction is the time of day (for dates before
// that day the fraction still counts forward from midnight: -1.25 is
// 29.12.1899 06:00). The engine stores dates as day numbers, 1 January of
// year 1 being day 1.
#pragma once

#include <cstdint>

namespace rtl {

using TDateTime = double;

inline constexpr std::int32_t kDateDelta = 693594; // day number of 30.12.1899
inline constexpr std::int32_t kMSecsPerDay = 86400000;

bool IsLeapYear(int year);
// 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Years 1..9999. False (and `out` untouched) for an impossible date.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Throws EConvertError for an impossible date.
TDateTime EncodeDate(int year, int month, int day);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// Rounds to the nearest millisecond.
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime dt);

// The date part as an engine day number and back. A date-time beyond the
// 32-bit day numbers gives the nearest one; not-a-number gives day 0's.
std::int32_t DateToDayNumber(TDateTime dt);
TDateTime DayNumberToDate(std::int32_t dayNumber);
// Milliseconds since midnight of the time part (0 .. 86,399,999).
std::int32_t TimeToMSecs(TDateTime dt);

// Local time now, today (time 0), the time of day now.
TDateTime Now();
TDateTime Date();
TDateTime Time();

} // namespace rtl
