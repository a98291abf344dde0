// The program's clock (rtl::ClockNow) as Qt dates, and the conversions
// between the platform date-time and Qt's date types.
#pragma once

#include "platform/rtl/DateTime.h"

#include <QDate>
#include <QDateTime>

namespace ui {

// Today and now as the program's clock tells them.
QDate CurrentDate();
QDateTime CurrentDateTime();

// The date part of `date`; an invalid QDate for a date outside years 1..9999.
QDate ToQDate(rtl::TDateTime date);
QDateTime ToQDateTime(rtl::TDateTime moment);
// 0 (day zero) for an invalid date.
rtl::TDateTime FromQDate(const QDate& date);

} // namespace ui
