// Date formatting with German names and the tolerant date-time reader over
// the process-wide format settings.
#include "platform/ui/system/FormatSettings.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/system/Clock.h"

#include <QDate>

#include <cmath>

namespace ui {
namespace {

// A separator of the settings (a Windows-1252 byte) as a QChar.
QChar Separator(char c)
{
    return QChar(static_cast<char16_t>(rtl::Win1252ToUnicode(static_cast<unsigned char>(c))));
}

int RunLength(const QString& format, int pos)
{
    const QChar c = format[pos].toLower();
    int n = 1;
    while (pos + n < format.size() && format[pos + n].toLower() == c)
        ++n;
    return n;
}

QString Padded(int value, int width)
{
    return QString::number(value).rightJustified(width, '0');
}

// Splits `text` at `separator` into runs of digits; false when a part is
// empty or not all digits.
bool DigitParts(const QString& text, QChar separator, QList<int>& values, QList<int>& widths)
{
    for (const QString& part : text.split(separator)) {
        if (part.isEmpty() || part.size() > 4)
            return false;
        for (QChar c : part)
            if (!c.isDigit() || c.unicode() > '9')
                return false;
        values << part.toInt();
        widths << int(part.size());
    }
    return true;
}

bool ReadTime(const QString& text, QChar separator, rtl::TDateTime& out)
{
    QList<int> v, w;
    if (!DigitParts(text, separator, v, w) || v.size() < 2 || v.size() > 3)
        return false;
    return rtl::TryEncodeTime(v[0], v[1], v.size() == 3 ? v[2] : 0, 0, out);
}

} // namespace

const QStringList& ShortDayNames()
{
    static const QStringList names{"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    return names;
}

const QStringList& LongDayNames()
{
    static const QStringList names{"Sonntag", "Montag", "Dienstag", "Mittwoch",
                                   "Donnerstag", "Freitag", "Samstag"};
    return names;
}

const QStringList& ShortMonthNames()
{
    static const QStringList names{"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                   "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    return names;
}

const QStringList& LongMonthNames()
{
    static const QStringList names{"Januar", "Februar", "März", "April", "Mai", "Juni",
                                   "Juli", "August", "September", "Oktober", "November", "Dezember"};
    return names;
}

QString FormatDateTime(const QString& format, rtl::TDateTime dt, const rtl::TFormatSettings& s)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDate(dt, year, month, day);
    rtl::DecodeTime(dt, hour, minute, second, msec);
    const int weekday = rtl::DayOfWeek(dt) - 1;

    QString out;
    bool afterHour = false;
    for (int i = 0; i < format.size();) {
        const QChar c = format[i];
        const QChar lower = c.toLower();
        if (c == '"' || c == '\'') {
            const int end = format.indexOf(c, i + 1);
            const int stop = end < 0 ? int(format.size()) : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        const int n = RunLength(format, i);
        if (lower == 'd') {
            const int used = std::min(n, 4);
            if (used == 1) out += QString::number(day);
            else if (used == 2) out += Padded(day, 2);
            else if (used == 3) out += ShortDayNames().value(weekday);
            else out += LongDayNames().value(weekday);
            i += used;
            afterHour = false;
        } else if (lower == 'm') {
            const int used = std::min(n, 4);
            if (afterHour && used <= 2) out += used == 1 ? QString::number(minute) : Padded(minute, 2);
            else if (used == 1) out += QString::number(month);
            else if (used == 2) out += Padded(month, 2);
            else if (used == 3) out += ShortMonthNames().value(month - 1);
            else out += LongMonthNames().value(month - 1);
            i += used;
            afterHour = false;
        } else if (lower == 'y') {
            out += n <= 2 ? Padded(year % 100, 2) : Padded(year, 4);
            i += n;
            afterHour = false;
        } else if (lower == 'h' || lower == 'n' || lower == 's') {
            const int used = std::min(n, 2);
            const int value = lower == 'h' ? hour : lower == 'n' ? minute : second;
            out += used == 1 ? QString::number(value) : Padded(value, 2);
            i += used;
            afterHour = lower == 'h';
        } else {
            out += c == '/'   ? QString(Separator(s.DateSeparator))
                   : c == ':' ? QString(Separator(s.TimeSeparator))
                              : QString(c);
            ++i;
        }
    }
    return out;
}

bool TryStrToDateTime(const QString& text, rtl::TDateTime& out, const rtl::TFormatSettings& s)
{
    const QString trimmed = text.trimmed();
    const int blank = trimmed.indexOf(' ');
    const QString datePart = blank < 0 ? trimmed : trimmed.left(blank);
    const QString timePart = blank < 0 ? QString() : trimmed.mid(blank + 1).trimmed();

    QList<int> v, w;
    if (!DigitParts(datePart, Separator(s.DateSeparator), v, w) || v.size() < 2 || v.size() > 3)
        return false;

    // Field order from the short date format: the first of d, m and y wins.
    QString order;
    for (QChar c : QString::fromLatin1(s.ShortDateFormat).toLower())
        if ((c == 'd' || c == 'm' || c == 'y') && !order.contains(c))
            order += c;
    if (order.size() != 3)
        order = "dmy";
    if (v.size() == 2)
        order.remove('y');

    const int thisYear = ui::CurrentDate().year();
    int day = 0, month = 0, year = thisYear;
    for (int i = 0; i < order.size(); ++i) {
        if (order[i] == 'd') day = v[i];
        else if (order[i] == 'm') month = v[i];
        else {
            year = v[i];
            if (w[i] <= 2) {
                const int window = s.TwoDigitYearCenturyWindow;
                const int pivot = thisYear - window;
                year += pivot / 100 * 100;
                if (window != 0 && year < pivot)
                    year += 100;
            }
        }
    }
    rtl::TDateTime date = 0, time = 0;
    if (!rtl::TryEncodeDate(year, month, day, date))
        return false;
    if (!timePart.isEmpty() && !ReadTime(timePart, Separator(s.TimeSeparator), time))
        return false;
    out = date + (date < 0 ? -time : time);
    return true;
}

} // namespace ui
