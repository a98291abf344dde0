// Runtime stand-ins: the program's settable clock.
#include "platform/rtl/Clock.h"

#include <cmath>
#include <optional>

namespace rtl {

namespace {

// Holds the one optional override behind the clock: ClockNow returns it while set, otherwise the
// system time, and Today cuts that to the whole day.
std::optional<TDateTime>& Fixed()
{
    static std::optional<TDateTime> fixed;
    return fixed;
}

} // namespace

TDateTime ClockNow()
{
    return Fixed() ? *Fixed() : Now();
}

TDateTime Today()
{
    return std::trunc(ClockNow());
}

void SetClock(TDateTime moment)
{
    Fixed() = moment;
}

void ResetClock()
{
    Fixed().reset();
}

} // namespace rtl
