// Locale format settings: the engine's fixed settings of locale 0 and the
// system locale data of every other locale.
#include "engine/foundation/locale/LocaleSettings.h"

#include "engine/foundation/locale/LocaleTable.h"
#include "platform/rtl/Win1252.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace {

// Fills a settings record in layers, so that the caller gets a complete one even when locale data
// is missing. GetDefaultLocaleSettings first resets the record. For locale 0, or an identifier the
// locale table does not hold, it writes fixed values and returns. Otherwise it writes English
// defaults and then replaces them group by group with what ICU supplies: symbols, names, date
// patterns and finally time formats. ICU text passes through ToEngineText before it is stored or
// scanned, so the record holds Windows-1252 bytes.
const char* const EnglishShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const EnglishLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
const char* const EnglishShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const EnglishLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Both branches of GetDefaultLocaleSettings start from these names; for a table locale they are
// what remains wherever CopyNames has nothing to copy.
void EnglishNames(TQUELDALocaleSettings& s)
{
    for (int i = 0; i < 12; ++i) {
        s.ShortMonthNames[i] = EnglishShortMonths[i];
        s.LongMonthNames[i] = EnglishLongMonths[i];
    }
    for (int i = 0; i < 7; ++i) {
        s.ShortDayNames[i] = EnglishShortDays[i];
        s.LongDayNames[i] = EnglishLongDays[i];
    }
}

std::string ToEngineText(const icu::UnicodeString& u)
{
    std::string utf8;
    u.toUTF8String(utf8);
    return rtl::Utf8ToWin1252(utf8);
}

// Names first .. first + N - 1 of an ICU array, as far as it has them.
template <std::size_t N>
void CopyNames(const icu::UnicodeString* names, std::int32_t count, std::int32_t first,
               std::array<std::string, N>& out)
{
    // Entries beyond the ICU array keep what out already held, here the English names. For days,
    // first is 1 and ICU's count 8, so i runs 0 to 6 and reads entries 1 to 7.
    for (std::size_t i = 0; i < N && first + static_cast<std::int32_t>(i) < count; ++i)
        out[i] = ToEngineText(names[first + static_cast<std::int32_t>(i)]);
}

// One character of an ICU symbol, or `fallback` when it has none that fits.
char SymbolChar(const icu::UnicodeString& u, char fallback)
{
    // The length is checked after conversion because the settings field holds a single byte; an
    // empty or longer symbol gives the fallback.
    const std::string text = ToEngineText(u);
    return text.size() == 1 ? text[0] : fallback;
}

// An ICU date pattern in the system's picture form: day names "ddd"/"dddd",
// years "yy"/"yyyy", quoted text kept.
std::string PictureOfPattern(const std::string& pattern)
{
    // Walks the pattern run by run, a run being one letter repeated. "EEEE, d. MMMM y" becomes
    // "dddd, d. MMMM yyyy": four E give "dddd", the single y gives "yyyy", and the rest is copied
    // as it is.
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        // Quoted text is copied with its quotes, so letters inside it are not taken for pattern
        // letters. Without a closing quote the rest of the pattern is copied, and a doubled quote
        // is copied as a pair.
        if (c == '\'') {
            const std::size_t end = pattern.find('\'', i + 1);
            const std::size_t stop = end == std::string::npos ? pattern.size() : end + 1;
            out += pattern.substr(i, stop - i);
            i = stop;
            continue;
        }
        if (c == 'E' || c == 'c')
            out += run >= 4 ? "dddd" : "ddd";
        else if (c == 'y')
            out += run == 2 ? "yy" : "yyyy";
        else if (c == 'L')
            out += std::string(run, 'M');
        else
            out += pattern.substr(i, run);
        i += run;
    }
    return out;
}

// The factory may return null or a format that is not a SimpleDateFormat; the cast gives null in
// both cases, and the fallback is returned unconverted, since it is already a picture.
std::string DatePattern(const icu::Locale& locale, icu::DateFormat::EStyle style, const std::string& fallback)
{
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(style, locale));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (!simple)
        return fallback;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    std::string text = ToEngineText(pattern);
    return text.empty() ? fallback : PictureOfPattern(text);
}

} // namespace

void GetDefaultLocaleSettings(std::uint32_t localeID, TQUELDALocaleSettings& s)
{
    // Clears whatever the caller's record held. Fields not assigned below keep their initialisers,
    // such as the '-' date separator that matches locale 0's short date.
    s = TQUELDALocaleSettings{};
    const kvx::LocaleInfo* info = localeID != 0 ? kvx::FindLocaleInfo(localeID) : nullptr;
    if (!info) {
        s.ShortDateFormat = "yyyy-mm-dd";
        s.LongDateFormat = "dddd, mmmm dd, yyyy";
        s.TimeAMString = "AM";
        s.TimePMString = "PM";
        s.ShortTimeFormat = "hh:mm";
        s.LongTimeFormat = "hh:mm:ss";
        EnglishNames(s);
        return;
    }
    // Defaults for whatever the locale data leaves out.
    s.CurrencyString = "$";
    // These must be set before the ICU steps, because DatePattern takes the current formats as its
    // fallbacks and a failed lookup skips its whole block.
    s.DateSeparator = '/';
    s.ShortDateFormat = "M/d/yyyy";
    s.LongDateFormat = "dddd, MMMM dd, yyyy";
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    EnglishNames(s);

    const icu::Locale locale(info->CollationName);
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols numbers(locale, status);
    if (U_SUCCESS(status)) {
        s.ThousandSeparator = SymbolChar(numbers.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), ',');
        s.DecimalSeparator = SymbolChar(numbers.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), '.');
        const std::string currency = ToEngineText(numbers.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
        if (!currency.empty())
            s.CurrencyString = currency;
    }
    // ICU functions do nothing when handed a status that already holds a failure, so a failed
    // number lookup would otherwise lose the names too.
    status = U_ZERO_ERROR;
    icu::DateFormatSymbols dates(locale, status);
    if (U_SUCCESS(status)) {
        std::int32_t n = 0;
        const icu::UnicodeString* names = dates.getShortMonths(n);
        CopyNames(names, n, 0, s.ShortMonthNames);
        names = dates.getMonths(n);
        CopyNames(names, n, 0, s.LongMonthNames);
        // ICU's day arrays start with an unused entry; Sunday is index 1.
        names = dates.getShortWeekdays(n);
        CopyNames(names, n, 1, s.ShortDayNames);
        names = dates.getWeekdays(n);
        CopyNames(names, n, 1, s.LongDayNames);
        names = dates.getAmPmStrings(n);
        if (n >= 2) {
            s.TimeAMString = ToEngineText(names[0]);
            s.TimePMString = ToEngineText(names[1]);
        }
    }
    s.ShortDateFormat = DatePattern(locale, icu::DateFormat::kShort, s.ShortDateFormat);
    s.LongDateFormat = DatePattern(locale, icu::DateFormat::kFull, s.LongDateFormat);
    // The first character that is neither a date letter nor a quote becomes the separator:
    // "dd.MM.yyyy" gives '.'. If there is none, the '/' set above stays.
    for (char c : s.ShortDateFormat)
        if (c != 'd' && c != 'M' && c != 'y' && c != '\'') {
            s.DateSeparator = c;
            break;
        }

    // Times: the hour with or without leading zero, and a 12-hour suffix.
    std::string timePattern = "h:mm a";
    std::unique_ptr<icu::DateFormat> timeFormat(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(timeFormat.get())) {
        icu::UnicodeString pattern;
        simple->toPattern(pattern);
        timePattern = ToEngineText(pattern);
    }
    // Only the hour's style is taken from the ICU pattern; the formats are rebuilt below. "h:mm a"
    // gives "h:mm AMPM" and "h:mm:ss AMPM", while "HH:mm" gives "hh:mm" and "hh:mm:ss".
    const bool twentyFour = timePattern.find('H') != std::string::npos;
    const bool leadingZero =
        timePattern.find("HH") != std::string::npos || timePattern.find("hh") != std::string::npos;
    for (char c : timePattern)
        if (c != 'H' && c != 'h' && c != 'm' && c != 's' && c != 'a' && c != ' ' && c != '\'') {
            s.TimeSeparator = c;
            break;
        }
    // The hour is a lower-case h on both clocks, so the AMPM suffix alone marks a 12-hour format.
    const std::string hour = leadingZero ? "hh" : "h";
    const std::string suffix = twentyFour ? "" : " AMPM";
    s.ShortTimeFormat = hour + ":mm" + suffix;
    s.LongTimeFormat = hour + ":mm:ss" + suffix;
}
