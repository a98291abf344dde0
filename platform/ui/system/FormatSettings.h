// Date texts for display and entry over the process-wide format settings
// (rtl::FormatSettings(), the one record the engine's conversions read too).
// This layer only adds what the window side needs on top: German day and
// month names whatever the system's locale is, and QString in and out.
#pragma once

#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

#include <QString>
#include <QStringList>

namespace ui {

// German day names (Sunday first) and month names (January first).
const QStringList& ShortDayNames();
const QStringList& LongDayNames();
const QStringList& ShortMonthNames();
const QStringList& LongMonthNames();

// Formats `dt` with a format text of these elements: d dd ddd dddd (day,
// two-digit day, short and long day name), m mm mmm mmmm (month; m and mm
// right after an hour mean minutes), yy yyyy, h hh, n nn (minutes), s ss,
// "/" the date separator, ":" the time separator, text in quotes literally;
// any other character stands for itself.
QString FormatDateTime(const QString& format, rtl::TDateTime dt,
                       const rtl::TFormatSettings& settings = rtl::FormatSettings());

// Reads a date in the order of the short date format, its parts separated by
// the date separator: day and month with the current year, or day, month and
// year (a year of one or two digits lies within the settings' two-digit year
// window before today, 50 years by default), optionally followed by a blank
// and a time h:n[:s]. False when the text is not such a date or the date
// does not exist.
bool TryStrToDateTime(const QString& text, rtl::TDateTime& out,
                      const rtl::TFormatSettings& settings = rtl::FormatSettings());

} // namespace ui
