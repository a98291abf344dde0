// The program's clock as Qt dates.
#include "platform/ui/system/Clock.h"

#include "platform/rtl/Clock.h"

#include <cmath>

namespace ui {

// Splits a platform date-time into calendar parts and builds the Qt value from them; the two clock
// functions feed the rtl clock through the same conversions.
QDate ToQDate(rtl::TDateTime date)
{
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(date, y, m, d);
    return QDate(y, m, d);
}

QDateTime ToQDateTime(rtl::TDateTime moment)
{
    int h = 0, mi = 0, s = 0, ms = 0;
    rtl::DecodeTime(moment, h, mi, s, ms);
    return QDateTime(ToQDate(moment), QTime(h, mi, s, ms));
}

rtl::TDateTime FromQDate(const QDate& date)
{
    rtl::TDateTime out = 0;
    // A valid date that the encoder refuses also gives 0.
    return date.isValid() && rtl::TryEncodeDate(date.year(), date.month(), date.day(), out) ? out : 0;
}

QDate CurrentDate()
{
    return ToQDate(rtl::Today());
}

QDateTime CurrentDateTime()
{
    return ToQDateTime(rtl::ClockNow());
}

} // namespace ui
