// Readers and writers of the engine's text forms of values.
#include "engine/sql/expr/EngineText.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Win1252.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kvx {

namespace {

// Converts between text and the engine's values: day numbers, milliseconds of the day, time
// stamps, Booleans, integers, doubles and currency values scaled by 10,000. TryDate and TryTime
// report failure by their answer, so that EngineStrToTimeStamp can try one form after another; the
// public readers turn a failure into an exception through Invalid. The separator declared here is
// shared by the whole process and used by the currency conversions; being atomic, it can be set
// while other threads read it.
std::atomic<char> gDecimalSeparator{'.'};

[[noreturn]] void Invalid(const std::string& text, const char* what)
{
    throw rtl::EConvertError("'" + text + "' is not a valid " + what);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..maxDigits digits at pos; false when there are none.
bool ReadNumber(const std::string& s, std::size_t& pos, int maxDigits, int& out)
{
    std::size_t start = pos;
    out = 0;
    while (pos < s.size() && IsDigit(s[pos]) && static_cast<int>(pos - start) < maxDigits)
        out = out * 10 + (s[pos++] - '0');
    // A digit right after the run makes the read fail: with maxDigits 2, "123" stops before the 3
    // and is refused instead of being split between two fields.
    return pos > start && (pos >= s.size() || !IsDigit(s[pos]));
}

bool TryDate(const std::string& s, std::int32_t& day)
{
    std::size_t pos = 0;
    int y, m, d;
    if (!ReadNumber(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-') return false;
    if (!ReadNumber(s, pos, 2, m) || pos >= s.size() || s[pos++] != '-') return false;
    if (!ReadNumber(s, pos, 2, d) || pos != s.size()) return false;
    rtl::TDateTime dt;
    if (!rtl::TryEncodeDate(y, m, d, dt)) return false;
    day = rtl::DateToDayNumber(dt);
    return true;
}

bool TryTime(const std::string& s, std::int32_t& msecs)
{
    std::size_t pos = 0;
    int h, mi, sec = 0, ms = 0;
    if (!ReadNumber(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':') return false;
    if (!ReadNumber(s, pos, 2, mi)) return false;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!ReadNumber(s, pos, 2, sec)) return false;
        // The fraction is read as a whole number of milliseconds, so ".5" is 5 ms, which agrees
        // with MSecsToEngineStr writing it without leading zeros.
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            if (!ReadNumber(s, pos, 3, ms)) return false;
        }
    }
    std::string rest = s.substr(pos);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (!rest.empty()) {
        bool pm = rtl::SameText(rest, "PM");
        if (!pm && !rtl::SameText(rest, "AM")) return false;
        if (h < 1 || h > 12) return false;
        // 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15. The range test above must come first,
        // or 13 PM would pass as 13.
        h = h % 12 + (pm ? 12 : 0);
    }
    if (h > 23 || mi > 59 || sec > 59) return false;
    msecs = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    return true;
}

std::string Pad(int value, int width)
{
    std::string s = std::to_string(value);
    while (static_cast<int>(s.size()) < width) s.insert(0, "0");
    return s;
}

} // namespace

char ProcessDecimalSeparator() { return gDecimalSeparator.load(); }
void SetProcessDecimalSeparator(char separator) { gDecimalSeparator.store(separator); }

std::int32_t EngineStrToDayNumber(const std::string& text)
{
    std::int32_t day;
    if (!TryDate(text, day)) Invalid(text, "date");
    return day;
}

std::int32_t EngineStrToMSecs(const std::string& text)
{
    std::int32_t ms;
    if (!TryTime(text, ms)) Invalid(text, "time");
    return ms;
}

double EngineStrToTimeStamp(const std::string& text)
{
    std::int32_t day = 0, ms = 0;
    std::size_t blank = text.find(' ');
    bool ok;
    // Without a blank, the text is tried as a date and then as a time. With one, the cut is at the
    // first blank, so the time part of "2024-01-05 10:20 PM" keeps its own.
    if (blank == std::string::npos)
        ok = TryDate(text, day) || (day = 0, TryTime(text, ms));
    else
        ok = TryDate(text.substr(0, blank), day) && TryTime(text.substr(blank + 1), ms);
    if (!ok) Invalid(text, "date and time");
    if (day == 0)
        day = rtl::kDateDelta; // a time alone is a time on 30 December 1899
    return static_cast<double>(day) * 86400000.0 + ms;
}

bool EngineStrToBool(const std::string& text)
{
    if (rtl::SameText(text, "TRUE")) return true;
    if (rtl::SameText(text, "FALSE")) return false;
    Invalid(text, "boolean");
}

std::int32_t EngineStrToInt32(const std::string& text)
{
    std::int32_t v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no leading plus sign, so it is passed here; a lone "+" then leaves nothing
    // to read and is refused below.
    if (first != last && *first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, v);
    if (first == last || ec != std::errc() || p != last) Invalid(text, "integer value");
    return v;
}

std::int64_t EngineStrToInt64(const std::string& text)
{
    std::int64_t v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, v);
    if (first == last || ec != std::errc() || p != last) Invalid(text, "integer value");
    return v;
}

double EngineStrToDouble(const std::string& text)
{
    double v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, v);
    // from_chars reads "inf" and "nan" without an error, hence the test for a finite value.
    if (first == last || ec != std::errc() || p != last || !std::isfinite(v))
        Invalid(text, "floating point value");
    return v;
}

std::int64_t EngineStrToCurrencyValue(const std::string& text)
{
    std::string s = text;
    const char sep = ProcessDecimalSeparator();
    for (char& c : s) {
        // With "," as the separator, "1,5" becomes "1.5", while "1.5" becomes "1,5", where
        // EngineStrToDouble stops at the comma and fails.
        if (c == sep) c = '.';
        else if (c == '.') c = ','; // "." is not a separator here: reject it
    }
    double v = 0;
    try {
        v = EngineStrToDouble(s);
    } catch (const rtl::EConvertError&) {
        // Raised again with the caller's text, since the first error quotes the changed copy.
        Invalid(text, "floating point value");
    }
    double scaled = std::nearbyint(v * 10000.0);
    // The bound is 2 to the power 63; the cast below is undefined for values past it. An infinite
    // product fails this test too.
    if (!(std::fabs(scaled) < 9.2233720368547758e18)) Invalid(text, "floating point value");
    return static_cast<std::int64_t>(scaled);
}

std::string DayNumberToEngineStr(std::int32_t dayNumber)
{
    int y, m, d;
    rtl::DecodeDate(rtl::DayNumberToDate(dayNumber), y, m, d);
    return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

std::string MSecsToEngineStr(std::int32_t msecs)
{
    int h = msecs / 3600000, mi = msecs / 60000 % 60, s = msecs / 1000 % 60, ms = msecs % 1000;
    std::string out = Pad(h, 2) + ":" + Pad(mi, 2);
    if (s != 0) {
        out += ":" + Pad(s, 2);
        if (ms != 0) out += "." + std::to_string(ms);
    }
    return out;
}

std::string TimeStampToEngineStr(double msecs)
{
    // Rounding comes before the split, so 86399999.7 becomes midnight of day 1 and not 86400000 ms
    // of day 0. For negative values floor keeps the rest positive: -1 is day -1 with 86399999 ms.
    double whole = std::nearbyint(msecs);
    double day = std::floor(whole / 86400000.0);
    auto ms = static_cast<std::int32_t>(whole - day * 86400000.0);
    return DayNumberToEngineStr(static_cast<std::int32_t>(day)) + " " + MSecsToEngineStr(ms);
}

std::string BoolToEngineStr(bool value) { return value ? "True" : "False"; }

std::string DoubleToEngineStr(double value)
{
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ec == std::errc() ? p : buf);
}

std::string CurrencyValueToEngineStr(std::int64_t currency, int decimals)
{
    const bool negative = currency < 0;
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, which has no
    // positive counterpart.
    std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(currency) : static_cast<std::uint64_t>(currency);
    // 12345 with 2 decimals: kept 2, div 100, rounded (12345 + 50) / 100 = 123, unit 100, text
    // "1.23". With 6 decimals kept is 4, and two zeros are appended to give "1.234500".
    int kept = decimals < 4 ? decimals : 4;
    std::uint64_t div = 1;
    for (int i = kept; i < 4; ++i) div *= 10;
    // Halves away from zero at the shown decimals.
    std::uint64_t rounded = (mag + div / 2) / div;
    std::uint64_t unit = 1;
    for (int i = 0; i < kept; ++i) unit *= 10;
    std::string out = std::to_string(rounded / unit);
    if (decimals > 0) {
        std::string frac = kept > 0 ? std::to_string(rounded % unit) : "";
        while (static_cast<int>(frac.size()) < kept) frac.insert(0, "0");
        frac.append(static_cast<std::size_t>(decimals - kept), '0');
        out += ProcessDecimalSeparator() + frac;
    }
    // -12 with 2 decimals rounds to 0 and is written "0.00", without a minus sign.
    return (negative && rounded != 0 ? "-" : "") + out;
}

} // namespace kvx
