// Date helpers.
#include "program/core/Kvdate.h"

#include "platform/rtl/Clock.h"
#include "platform/ui/system/FormatSettings.h"
#include "program/core/fKalender.h"

#include <QStringList>

#include <cmath>

#include <utility>

TLastEnteredDate LastEnteredDate;
QString DefaultDateFormat;

namespace {

// Dates the calendar can hold: 01.01.0001 to 31.12.9999.
constexpr double kFirstDate = -693593.0;
// The fraction admits a time of day on the last day, up to 0.999 of it (about 23:58:33).
constexpr double kLastDate = 2958465.999;

bool InCalendar(rtl::TDateTime date)
{
    return date >= kFirstDate && date <= kLastDate;
}

struct Ymd {
    int y = 0, m = 0, d = 0;
};

Ymd Decode(rtl::TDateTime date)
{
    Ymd r;
    rtl::DecodeDate(date, r.y, r.m, r.d);
    return r;
}

// A day that does not exist, such as 30 February, comes back as 0, the value for "no date", so
// callers can return the result unchecked.
rtl::TDateTime Encode(int y, int m, int d)
{
    rtl::TDateTime out = 0;
    return rtl::TryEncodeDate(y, m, d, out) ? out : 0;
}

// A run of decimal digits only (no sign, no blanks); -1 otherwise.
int Digits(const QString& text)
{
    // toInt alone would accept a sign or surrounding blanks, so each character is checked first.
    // The calls here pass at most four characters, so the number cannot overflow.
    if (text.isEmpty())
        return -1;
    for (QChar c : text)
        if (c < '0' || c > '9')
            return -1;
    return text.toInt();
}

} // namespace

// Must run before the first QuickDateEntry: until then LastEnteredDate is 0/0/0, which gives the
// short-hand forms no date to start from.
void InitializeKvdate()
{
    const Ymd today = Decode(rtl::Today());
    LastEnteredDate = {std::uint16_t(today.d), std::uint16_t(today.m), std::uint16_t(today.y)};
    DefaultDateFormat = "dd.mm.yyyy";
}

void FinalizeKvdate()
{
    DefaultDateFormat.clear();
}

bool IsValidDateTime(const QString& text)
{
    rtl::TDateTime out = 0;
    return ui::TryStrToDateTime(text, out);
}

QString DateToText(const QString& format, rtl::TDateTime date)
{
    if (date <= 0 || !InCalendar(date))
        return {};
    const QString used = !format.isEmpty() ? format
                         : !DefaultDateFormat.isEmpty() ? DefaultDateFormat
                                                        : QString("dd.mm.yyyy");
    return ui::FormatDateTime(used, date);
}

rtl::TDateTime TextToDate(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QString s = text;
    // Exactly ten characters with a dash after the first position are turned round: "2024-03-15"
    // becomes "15.03.2024" for the parser below.
    if (s.size() == 10 && s.indexOf('-') > 0) {
        const QStringList parts = s.split('-');
        if (parts.size() >= 3)
            s = parts[2] + "." + parts[1] + "." + parts[0];
    }
    // A bare number is settled before the general parser sees it: "1984" gives 01.01.1984, and a
    // number above 9999 gives 0.
    bool isNumber = false;
    const long long year = s.trimmed().toLongLong(&isNumber);
    if (isNumber && year > 0)
        return year <= 9999 ? Encode(int(year), 1, 1) : 0;
    if (s.trimmed().contains(' '))
        return 0;   // a date, not a date and time
    rtl::TDateTime out = 0;
    return ui::TryStrToDateTime(s, out) ? out : 0;
}

rtl::TDateTime QuickDateEntry(const QString& text)
{
    QString s = text;
    s.replace(',', '.');
    const int D = LastEnteredDate.Day, M = LastEnteredDate.Month, Y = LastEnteredDate.Year;
    rtl::TDateTime result = 0;
    if (s.contains('.')) {
        // "15,3,2024" arrives here as "15.3.2024". A text with a time may pass the validity check,
        // but TextToDate refuses one with a blank inside, so the result is 0.
        result = IsValidDateTime(s) ? TextToDate(s) : 0;
    } else if (s == " " || s == "0") {
        result = Encode(Y, M, D);
    } else if (s == "+") {
        result = Encode(Y, M, D + 1);
    } else if (s == "-") {
        result = Encode(Y, M, D - 1);
    } else {
        // The length alone selects the form. An unlisted length leaves all three at -1, as a
        // non-digit does for its part, and the check below then keeps the result at 0.
        int day = -1, month = -1, year = -1;
        switch (s.size()) {
        // Missing parts come from the last date: after 10.05.2024, "15" gives 15.05.2024 and
        // "1506" gives 15.06.2024.
        case 2: day = Digits(s); month = M; year = Y; break;
        case 4: day = Digits(s.left(2)); month = Digits(s.mid(2, 2)); year = Y; break;
        case 6:
            day = Digits(s.left(2)); month = Digits(s.mid(2, 2));
            // The failure value has to be caught before the century is added, because 2000 + -1
            // would pass as the year 1999. "150324" gives 15.03.2024.
            year = Digits(s.mid(4, 2)) < 0 ? -1 : 2000 + Digits(s.mid(4, 2));
            break;
        case 8: day = Digits(s.left(2)); month = Digits(s.mid(2, 2)); year = Digits(s.mid(4, 4)); break;
        default: break;
        }
        if (day > 0 && month > 0 && year > 0)
            result = Encode(year, month, day);
    }
    // A failed entry (0) leaves the last date as it was, so the next short-hand still counts from
    // the last good one.
    if (result > 10) {
        const Ymd r = Decode(result);
        LastEnteredDate = {std::uint16_t(r.d), std::uint16_t(r.m), std::uint16_t(r.y)};
    }
    return result;
}

QString MonthName(int month)
{
    static const char* const names[] = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli",
                                        "August", "September", "Oktober", "November", "Dezember"};
    return month >= 1 && month <= 12 ? QString::fromUtf8(names[month - 1]) : QString();
}

QString AgeInYears(rtl::TDateTime birth, rtl::TDateTime reference)
{
    if (birth <= 0 || reference <= 0)
        return {};
    if (!InCalendar(birth) || !InCalendar(reference))
        return "###";
    Ymd from = Decode(birth), to = Decode(reference);
    // Whole days are compared, so the time of day cannot swap the two. After the swap the span is
    // never negative, whichever date came first.
    if (std::floor(reference) < std::floor(birth))
        std::swap(from, to);
    int years = to.y - from.y;
    // The last year counts only once its day and month are reached: from 15.08.2000 to 14.08.2024
    // the difference of 24 becomes 23. Someone born on 29 February completes the year on 1 March
    // when the year has no such day.
    if (to.m < from.m || (to.m == from.m && to.d < from.d))
        --years;
    return QString::number(years);
}

QString AgeInYear(int year, rtl::TDateTime birth)
{
    if (birth <= 0 || !InCalendar(birth))
        return {};
    const int inYear = year == 0 ? Decode(rtl::Today()).y : year;
    // Only the years are subtracted, so a birth on 31.12.2000 gives 24 for all of 2024. A year
    // before the birth gives an empty text.
    const int age = inYear - Decode(birth).y;
    return age >= 0 ? QString::number(age) : QString();
}

QString AddYearsText(int years, rtl::TDateTime date)
{
    if (date <= 0 || years <= 0 || !InCalendar(date))
        return {};
    const Ymd d = Decode(date);
    rtl::TDateTime later = 0;
    // The day is not moved to a neighbour: 29.02.2024 plus 1 year gives an empty text, plus 4
    // years gives 29.02.2028.
    if (!rtl::TryEncodeDate(d.y + years, d.m, d.d, later))
        return {};
    return ui::FormatDateTime("dd.mm.yyyy", later);
}

namespace {

// DayOfWeek counts from Sunday as 1, so Sunday becomes (1 + 5) % 7 + 1 = 7 and Monday (2 + 5) % 7
// + 1 = 1.
int IsoWeekday(rtl::TDateTime date)
{
    return (rtl::DayOfWeek(date) + 5) % 7 + 1;   // Monday 1 ... Sunday 7
}

// The month of a date shifted so that the school year starts at 0
// (August 0 ... July 11), and the year in which that school year began.
std::pair<int, int> SchoolMonth(rtl::TDateTime date)
{
    const Ymd d = Decode(date);
    // 10.09.2024 gives month 1 of the year begun in 2024; 10.03.2025 gives 3 + 4 = 7, still of the
    // year begun in 2024.
    return d.m >= 8 ? std::pair{d.m - 8, d.y} : std::pair{d.m + 4, d.y - 1};
}

} // namespace

rtl::TDateTime WeekStart(rtl::TDateTime date)
{
    // A Wednesday has weekday 3, so 3 - 1 = 2 days are taken off to reach Monday.
    return date - IsoWeekday(date) + 1;
}

rtl::TDateTime WeekEnd(rtl::TDateTime date)
{
    return date - IsoWeekday(date) + 7;
}

rtl::TDateTime MonthStart(rtl::TDateTime date)
{
    if (!InCalendar(date))
        return 0;
    const Ymd d = Decode(date);
    // Encoding the date anew drops the time of day, unlike the week bounds.
    return Encode(d.y, d.m, 1);
}

rtl::TDateTime MonthEnd(rtl::TDateTime date)
{
    if (!InCalendar(date))
        return 0;
    const Ymd d = Decode(date);
    return Encode(d.y, d.m, rtl::DaysInMonth(d.y, d.m));
}

QString SchoolYearText(const QString& separator, rtl::TDateTime date)
{
    if (date < 1 || !InCalendar(date))
        return {};
    const int first = SchoolMonth(date).second;
    return QString::number(first) + separator + QString::number(first + 1);
}

int HalfYearOf(rtl::TDateTime date)
{
    if (date < 1 || !InCalendar(date))
        return 0;
    // January is shifted to 5 and still belongs to the first half; February is 6 and opens the
    // second.
    return SchoolMonth(date).first < 6 ? 1 : 2;
}

rtl::TDateTime SchoolYearStart(rtl::TDateTime date)
{
    return InCalendar(date) ? Encode(SchoolMonth(date).second, 8, 1) : 0;
}

rtl::TDateTime SchoolYearEnd(rtl::TDateTime date)
{
    return InCalendar(date) ? Encode(SchoolMonth(date).second + 1, 7, 31) : 0;
}

rtl::TDateTime SchoolHalfYearStart(rtl::TDateTime date)
{
    if (!InCalendar(date))
        return 0;
    const auto [month, first] = SchoolMonth(date);
    // The second half lies wholly in the calendar year after the one in which the school year
    // began: 10.03.2025 has first = 2024 and gives 01.02.2025.
    return month < 6 ? Encode(first, 8, 1) : Encode(first + 1, 2, 1);
}

rtl::TDateTime SchoolHalfYearEnd(rtl::TDateTime date)
{
    if (!InCalendar(date))
        return 0;
    const auto [month, first] = SchoolMonth(date);
    return month < 6 ? Encode(first + 1, 1, 31) : Encode(first + 1, 7, 31);
}

rtl::TDateTime PickDate(QWidget* owner, rtl::TDateTime date)
{
    TfrmKalender dialog(owner);
    // Auswahldatum is filled in on cancel too, so the result of Execute has to decide.
    return dialog.Execute(date) ? dialog.Auswahldatum : -1;
}
