// The process-wide format record: how dates, times and money are written
// and read. Day and month names are German whatever the system's locale is;
// the other values start as the system's regional settings give them.
#pragma once

#include "platform/rtl/DateTime.h"

#include <QString>
#include <QStringList>

namespace ui {

struct FormatSettings {
    QString CurrencyString;
    QString ShortDateFormat = "dd.mm.yyyy";
    QChar DateSeparator = '.';
    QChar TimeSeparator = ':';
    QChar DecimalSeparator = ',';
    QChar ThousandSeparator = '.';
    QStringList ShortDayNames;   // Sunday first
    QStringList LongDayNames;
    QStringList ShortMonthNames; // January first
    QStringList LongMonthNames;
};

// The record every routine uses unless it is given one; filled from the
// system's regional settings on first use.
FormatSettings& GlobalFormatSettings();

// Formats `dt` with a format text of these elements: d dd ddd dddd (day,
// two-digit day, short and long day name), m mm mmm mmmm (month; m and mm
// right after an hour mean minutes), yy yyyy, h hh, n nn (minutes), s ss,
// "/" the date separator, ":" the time separator, text in quotes literally;
// any other character stands for itself.
QString FormatDateTime(const QString& format, rtl::TDateTime dt,
                       const FormatSettings& settings = GlobalFormatSettings());

// Reads a date in the order of the short date format, its parts separated by
// the date separator: day and month with the current year, or day, month and
// year (a year of one or two digits lies within 50 years of today),
// optionally followed by a blank and a time h:n[:s]. False when the text is
// not such a date or the date does not exist.
bool TryStrToDateTime(const QString& text, rtl::TDateTime& out,
                      const FormatSettings& settings = GlobalFormatSettings());

} // namespace ui
