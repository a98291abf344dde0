// The program's clock: a fixed moment while set, the system time after a
// reset; the engine's own time (rtl::Now) never follows it.
#include "platform/rtl/Clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rtl {
namespace {

TEST(Clock, FixedMomentAndReset)
{
    const TDateTime moment = EncodeDate(2025, 3, 4) + EncodeTime(23, 59, 30, 0);
    SetClock(moment);
    EXPECT_EQ(ClockNow(), moment);
    EXPECT_EQ(Today(), EncodeDate(2025, 3, 4));
    EXPECT_GT(std::fabs(Now() - moment), 1.0);   // the system time is untouched
    SetClock(-1.25);   // 29.12.1899 06:00
    EXPECT_EQ(Today(), EncodeDate(1899, 12, 29));   // the date part of a moment before day zero
    ResetClock();
    EXPECT_LT(std::fabs(ClockNow() - Now()), 1.0 / 24);
    EXPECT_EQ(Today(), std::trunc(Today()));
}

} // namespace
} // namespace rtl
