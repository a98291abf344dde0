// Runtime stand-ins: the program's clock. Every "now" and "today" of the
// program (dates printed on reports, ages, birthdays, stamps written into
// records) reads it, so tests can fix the day they run on. The engine keeps
// reading the system time (rtl::Now) for its own time-outs and stamps.
// Not thread-safe to set: tests set it before the work they drive.
#pragma once

#include "platform/rtl/DateTime.h"

namespace rtl {

// The program's local date-time now: the fixed moment while one is set,
// otherwise rtl::Now().
TDateTime ClockNow();
// The date part of ClockNow() (time 0).
TDateTime Today();

// Fixes the clock at `moment` until ResetClock().
void SetClock(TDateTime moment);
// Back to the system time.
void ResetClock();

} // namespace rtl
