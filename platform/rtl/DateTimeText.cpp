// Runtime stand-ins: date-time formatting with format letters.
#include "platform/rtl/DateTimeText.h"

#include "platform/rtl/FormatSettings.h"

#include <cctype>

namespace rtl {

namespace {

// Fills with zeros on the left and never cuts: 7 at width 2 is "07", 123 at width 1 stays "123".
std::string Pad(int value, int width)
{
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

// Only the text is lowered, so `word` must be given in lower case. `at` must not lie beyond the
// end of `s`, or the unsigned subtraction wraps.
bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word)
{
    if (s.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i])
            return false;
    return true;
}

} // namespace

std::string FormatDateTime(std::string_view Format, TDateTime Value)
{
    const TFormatSettings& fs = FormatSettings();
    int year, month, day, hour, minute, second, msec;
    DecodeDate(Value, year, month, day);
    DecodeTime(Value, hour, minute, second, msec);

    // A 12-hour marker anywhere in the format switches the hour fields.
    bool twelveHour = false;
    // The whole format is searched before any output, because the hour field usually stands ahead
    // of the marker that changes it.
    for (std::size_t i = 0; i < Format.size(); ++i)
        if (StartsWithNoCase(Format, i, "am/pm") || StartsWithNoCase(Format, i, "a/p"))
            twelveHour = true;
    // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
    const int shownHour = twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;

    std::string out;
    // Set by an hour field and read by the next m field. Separators and other copied characters
    // leave it alone, so "hh:mm" still finds its minutes.
    bool afterHour = false;
    std::size_t i = 0;
    while (i < Format.size()) {
        char c = Format[i];
        char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Length of the run of one letter from the current position, in either case, so "dD"
        // counts as two. The cases below call it on a matching letter, so it is at least 1 and the
        // loop advances.
        auto run = [&](char letter) {
            std::size_t n = 0;
            while (i + n < Format.size() &&
                   std::tolower(static_cast<unsigned char>(Format[i + n])) == letter)
                ++n;
            return n;
        };
        if (c == '"' || c == '\'') {
            // An unclosed quote copies the rest of the format; `i` then ends past the size and the
            // loop stops.
            std::size_t close = Format.find(c, i + 1);
            if (close == std::string_view::npos)
                close = Format.size();
            out.append(Format.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        // The markers are tested ahead of the single letters; otherwise the "m" in "am/pm" would
        // be read as a month and the slash as the date separator. The case of the first letter
        // decides that of the output.
        if (StartsWithNoCase(Format, i, "am/pm")) {
            bool upper = c == 'A';
            out += hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            i += 5;
            continue;
        }
        if (StartsWithNoCase(Format, i, "a/p")) {
            bool upper = c == 'A';
            out += hour < 12 ? (upper ? "A" : "a") : (upper ? "P" : "p");
            i += 3;
            continue;
        }
        std::size_t n;
        switch (lc) {
        case 'y':
            n = run('y');
            // One or two letters give the last two digits (2024 is "24"); three or more give the
            // year padded to four.
            out += n <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
            i += n;
            continue;
        case 'd':
            n = run('d');
            out += Pad(day, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
            continue;
        case 'm':
            n = run('m');
            // The same letters mean minutes after an hour field and the month elsewhere: "hh:mm"
            // against "dd.mm".
            out += afterHour ? Pad(minute, n >= 2 ? 2 : 1) : Pad(month, n >= 2 ? 2 : 1);
            i += n;
            // An hour field lends its meaning to one m field only; in "hh:mm mm" the second is the
            // month.
            afterHour = false;
            continue;
        case 'h':
            n = run('h');
            out += Pad(shownHour, n >= 2 ? 2 : 1);
            i += n;
            afterHour = true;
            continue;
        case 'n':
            n = run('n');
            out += Pad(minute, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
            continue;
        case 's':
            n = run('s');
            out += Pad(second, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
            continue;
        case 'z':
            n = run('z');
            // Padding starts at three letters: 7 milliseconds are "007" for zzz and "7" for z or
            // zz.
            out += Pad(msec, n >= 3 ? 3 : 1);
            i += n;
            continue;
        case '/':
            // The unquoted character is a placeholder for the configured separator; a slash or
            // colon wanted literally has to be quoted.
            out += fs.DateSeparator;
            ++i;
            continue;
        case ':':
            out += fs.TimeSeparator;
            ++i;
            continue;
        default:
            out += c;
            ++i;
            continue;
        }
    }
    return out;
}

} // namespace rtl
