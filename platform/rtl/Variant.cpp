// Runtime stand-ins: the variant value and the value texts of the platform's
// fixed (German) format settings.
#include "platform/rtl/Variant.h"

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberText.h"
#include "platform/rtl/Win1252.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace rtl {

namespace {

// Converts a tagged value to the type asked for, and reads and writes the texts of dates, times
// and Booleans. The conversions switch on type_ to find the member that holds the value (int_,
// dbl_ or str_); 8-bit text becomes UTF-8 first and then takes the same reader as Unicode text.
// Text that does not parse ends in EConvertError, a type without a conversion in CastError's
// EVariantError. Trim, used by the readers, cuts blanks and control characters at both ends and
// returns a view, so the text behind it must outlive the result.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// `format` must contain "%s": without it find gives npos and replace throws std::out_of_range.
// Callers pass the text as it was before trimming, so the message shows what was given.
[[noreturn]] void ConvertError(const char* format, std::string_view s)
{
    std::string text(format);
    auto pos = text.find("%s");
    text.replace(pos, 2, std::string(s));
    throw EConvertError(text);
}

// Reads an unsigned decimal number of up to `maxDigits` digits at `pos`.
bool ReadNumber(std::string_view s, std::size_t& pos, int maxDigits, int& out)
{
    std::size_t start = pos;
    int v = 0;
    // The cap ends the read without failing: with maxDigits 2, "123" gives 12 and leaves `pos` on
    // the 3, where the caller wants a separator or the end. It also keeps `v` from overflowing, as
    // no caller asks for more than four digits.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && static_cast<int>(pos - start) < maxDigits)
        v = v * 10 + (s[pos++] - '0');
    out = v;
    return pos > start;
}

bool ParseDate(std::string_view s, TDateTime& out)
{
    std::size_t pos = 0;
    int d = 0, m = 0, y = 0;
    if (!ReadNumber(s, pos, 2, d) || pos >= s.size() || s[pos++] != '.')
        return false;
    if (!ReadNumber(s, pos, 2, m) || pos >= s.size() || s[pos++] != '.')
        return false;
    std::size_t yearStart = pos;
    if (!ReadNumber(s, pos, 4, y) || pos != s.size())
        return false;
    // The number of digits decides, not the value: "26" goes through the century window, while
    // "0026" and "026" stay the year 26.
    if (pos - yearStart <= 2) {
        int cy, cm, cd;
        DecodeDate(Date(), cy, cm, cd);
        int window = FormatSettings().TwoDigitYearCenturyWindow;
        if (window <= 0) {
            y += cy / 100 * 100;
        } else {
            // The window is the hundred years that start at the threshold. With a current year of
            // 2025 and a window of 50 it is 1975: "80" becomes 1980, while "30" becomes 1930, lies
            // below it and moves on to 2030.
            int threshold = cy - window;
            y += threshold / 100 * 100;
            if (y < threshold)
                y += 100;
        }
    }
    return TryEncodeDate(y, m, d, out);
}

// Hours and minutes are required; seconds may follow, and a fraction only after seconds, behind a
// comma or a point. The ranges of the parts are left to TryEncodeTime.
bool ParseTime(std::string_view s, TDateTime& out)
{
    std::size_t pos = 0;
    int h = 0, n = 0, sec = 0, ms = 0;
    if (!ReadNumber(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':')
        return false;
    if (!ReadNumber(s, pos, 2, n))
        return false;
    if (pos < s.size()) {
        if (s[pos++] != ':' || !ReadNumber(s, pos, 2, sec))
            return false;
        if (pos < s.size()) {
            if (s[pos] != ',' && s[pos] != '.')
                return false;
            ++pos;
            std::size_t msStart = pos;
            if (!ReadNumber(s, pos, 3, ms) || pos != s.size())
                return false;
            // The digits are a decimal fraction, so missing places are filled up: in "12:30:15,5"
            // one digit was read, the loop runs twice and 5 becomes 500 milliseconds.
            for (std::size_t i = pos - msStart; i < 3; ++i)
                ms *= 10;
        }
    }
    return TryEncodeTime(h, n, sec, ms, out);
}

std::int64_t ReadInt64(std::string_view text)
{
    std::int64_t v = 0;
    if (!TryStrToInt64(Trim(text), v))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

} // namespace

// The float widens to double without loss; only the type tag tells it from a Double, and
// operator== keeps the two apart by it.
Variant Variant::FromSingle(float v)
{
    Variant r;
    r.type_ = VarType::Single;
    r.dbl_ = v;
    return r;
}

Variant Variant::FromDouble(double v)
{
    return Variant(v);
}

Variant Variant::FromDate(TDateTime v)
{
    Variant r;
    r.type_ = VarType::Date;
    r.dbl_ = v;
    return r;
}

Variant Variant::FromAnsi(std::string bytes)
{
    Variant r;
    r.type_ = VarType::String;
    r.str_ = std::move(bytes);
    return r;
}

// Boolean and Date do not count as numeric here, although AsDouble converts both.
bool Variant::IsNumeric() const
{
    switch (type_) {
    case VarType::Smallint: case VarType::Integer: case VarType::Single: case VarType::Double:
    case VarType::Currency: case VarType::ShortInt: case VarType::Byte: case VarType::Word:
    case VarType::LongWord: case VarType::Int64:
        return true;
    default:
        return false;
    }
}

const char* Variant::TypeName(VarType t)
{
    switch (t) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::Smallint: return "Smallint";
    case VarType::Integer: return "Integer";
    case VarType::Single: return "Single";
    case VarType::Double: return "Double";
    case VarType::Currency: return "Currency";
    case VarType::Date: return "Date";
    case VarType::Boolean: return "Boolean";
    case VarType::ShortInt: return "ShortInt";
    case VarType::Byte: return "Byte";
    case VarType::Word: return "Word";
    case VarType::LongWord: return "LongWord";
    case VarType::Int64: return "Int64";
    case VarType::String: return "String";
    case VarType::UString: return "UnicodeString";
    case VarType::Array: return "Array";
    }
    return "Unknown";
}

void Variant::CastError(VarType to) const
{
    throw EVariantError(std::string("Variante des Typs (") + TypeName(type_) +
                        ") konnte nicht in Typ (" + TypeName(to) + ") konvertiert werden");
}

std::int64_t Variant::AsInt64() const
{
    switch (type_) {
    case VarType::Empty:
        return 0;
    case VarType::Smallint: case VarType::Integer: case VarType::ShortInt: case VarType::Byte:
    case VarType::Word: case VarType::LongWord: case VarType::Int64:
        return int_;
    case VarType::Boolean:
        // True is held as 1 but converts to -1, the usual number for a true variant; AsDouble does
        // the same.
        return int_ ? -1 : 0;
    case VarType::Currency:
        // Halves round away from zero: an amount of 2.5 gives 3 and -2.5 gives -3.
        return std::llround(static_cast<double>(int_) / Currency::kScale);
    case VarType::Single: case VarType::Double: case VarType::Date:
        // Written as a negated comparison so that NaN fails it too. The bound lies just below
        // 2^63, past which llround has no defined result.
        if (!(std::fabs(dbl_) < 9.2e18))
            CastError(VarType::Int64);
        return std::llround(dbl_);
    case VarType::String:
        return ReadInt64(Win1252ToUtf8(str_));
    case VarType::UString:
        return ReadInt64(str_);
    // Only NULL and arrays get here.
    default:
        CastError(VarType::Int64);
    }
}

std::int32_t Variant::AsInteger() const
{
    std::int64_t v = AsInt64();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        // A text whose number is too large for 32 bits is reported like a text that is no number;
        // the other types raise the cast error.
        if (type_ == VarType::String || type_ == VarType::UString)
            throw EConvertError("'" + AsUtf8() + "' is not a valid integer value");
        CastError(VarType::Integer);
    }
    return static_cast<std::int32_t>(v);
}

double Variant::AsDouble() const
{
    switch (type_) {
    case VarType::Empty:
        return 0;
    case VarType::Smallint: case VarType::Integer: case VarType::ShortInt: case VarType::Byte:
    case VarType::Word: case VarType::LongWord: case VarType::Int64:
        return static_cast<double>(int_);
    case VarType::Boolean:
        return int_ ? -1 : 0;
    case VarType::Currency:
        return Currency{int_}.ToDouble();
    case VarType::Single: case VarType::Double: case VarType::Date:
        return dbl_;
    case VarType::String:
        return StrToFloat(Win1252ToUtf8(str_));
    case VarType::UString:
        return StrToFloat(str_);
    default:
        CastError(VarType::Double);
    }
}

Currency Variant::AsCurrency() const
{
    switch (type_) {
    // The scaled integer is passed on as it is, without the rounding a trip through double could
    // bring.
    case VarType::Currency:
        return Currency{int_};
    case VarType::Smallint: case VarType::Integer: case VarType::ShortInt: case VarType::Byte:
    case VarType::Word: case VarType::LongWord: case VarType::Int64:
        return Currency{int_ * Currency::kScale};
    case VarType::String:
        return StrToCurr(Win1252ToUtf8(str_));
    case VarType::UString:
        return StrToCurr(str_);
    // Empty, Boolean, the floating types and Date go through AsDouble, so true becomes the amount
    // -1. NULL and arrays fail inside AsDouble, and their error therefore names Double as the
    // target.
    default: {
        double d = AsDouble();
        if (!(std::fabs(d) < 9.2e14))
            CastError(VarType::Currency);
        return Currency::FromDouble(d);
    }
    }
}

bool Variant::AsBoolean() const
{
    switch (type_) {
    case VarType::Empty:
        return false;
    case VarType::Boolean: case VarType::Smallint: case VarType::Integer: case VarType::ShortInt:
    case VarType::Byte: case VarType::Word: case VarType::LongWord: case VarType::Int64:
    // The scaled integer is tested, so an amount below one whole unit is still true.
    case VarType::Currency:
        return int_ != 0;
    case VarType::Single: case VarType::Double: case VarType::Date:
        return dbl_ != 0;
    case VarType::String:
        return TextToBoolean(Win1252ToUtf8(str_));
    case VarType::UString:
        return TextToBoolean(str_);
    default:
        CastError(VarType::Boolean);
    }
}

TDateTime Variant::AsDateTime() const
{
    switch (type_) {
    case VarType::String:
        return TextToDateTime(Win1252ToUtf8(str_));
    case VarType::UString:
        return TextToDateTime(str_);
    // Caught here so that the error names Date; AsDouble would name Double.
    case VarType::Null: case VarType::Array:
        CastError(VarType::Date);
    default:
        // A number is taken as the date-time value itself: whole days, with the time of day as the
        // fraction. Empty gives 0.
        return AsDouble();
    }
}

std::string Variant::AsUtf8() const
{
    switch (type_) {
    case VarType::Empty:
        return {};
    case VarType::Smallint: case VarType::Integer: case VarType::ShortInt: case VarType::Byte:
    case VarType::Word: case VarType::LongWord: case VarType::Int64:
        return std::to_string(int_);
    case VarType::Boolean:
        return BooleanToText(int_ != 0);
    case VarType::Currency:
        return CurrToStr(Currency{int_});
    case VarType::Single: case VarType::Double:
        return FloatToStr(dbl_);
    case VarType::Date:
        return DateTimeToText(dbl_);
    case VarType::String:
        return Win1252ToUtf8(str_);
    case VarType::UString:
        return str_;
    default:
        CastError(VarType::UString);
    }
}

std::string Variant::AsAnsi() const
{
    // Held 8-bit text is returned byte for byte. The other types go through AsUtf8, so a NULL's
    // error names UnicodeString as the target.
    if (type_ == VarType::String)
        return str_;
    return Utf8ToWin1252(AsUtf8());
}

const Variant& Variant::operator[](std::size_t i) const
{
    // A value that is no array has no items, so any index throws.
    if (i >= items_.size())
        throw EVariantError("Variantenarray-Index außerhalb des gültigen Bereichs");
    return items_[i];
}

Variant& Variant::operator[](std::size_t i)
{
    if (i >= items_.size())
        throw EVariantError("Variantenarray-Index außerhalb des gültigen Bereichs");
    return items_[i];
}

bool operator==(const Variant& a, const Variant& b)
{
    // Nothing is converted for the comparison: an Integer 1 and an Int64 1 differ, and so do the
    // same words held as String and as UString.
    if (a.type_ != b.type_)
        return false;
    switch (a.type_) {
    case VarType::Empty: case VarType::Null:
        return true;
    case VarType::Single: case VarType::Double: case VarType::Date:
        return a.dbl_ == b.dbl_;
    case VarType::String: case VarType::UString:
        return a.str_ == b.str_;
    case VarType::Array:
        return a.items_ == b.items_;
    // The integer kinds, Boolean and Currency all keep their value in int_.
    default:
        return a.int_ == b.int_;
    }
}

// ---- value texts -----------------------------------------------------------

std::string DateToText(TDateTime v)
{
    return FormatDateTime(FormatSettings().ShortDateFormat, v);
}

std::string TimeToText(TDateTime v)
{
    return FormatDateTime(FormatSettings().LongTimeFormat, v);
}

std::string DateTimeToText(TDateTime v)
{
    double day = std::floor(v);
    bool hasTime = TimeToMSecs(v) != 0;
    // 0.5 is shown as "12:00:00" alone. A plain 0 has no time, so it goes on to the next test and
    // is shown as a date.
    if (day == 0 && hasTime)
        return TimeToText(v);
    if (!hasTime)
        return DateToText(v);
    return DateToText(v) + " " + TimeToText(v);
}

std::string BooleanToText(bool v)
{
    return v ? "Wahr" : "Falsch";
}

TDateTime TextToDate(std::string_view text)
{
    TDateTime out = 0;
    if (!ParseDate(Trim(text), out))
        ConvertError("'%s' is not a valid date", text);
    return out;
}

TDateTime TextToTime(std::string_view text)
{
    TDateTime out = 0;
    if (!ParseTime(Trim(text), out))
        ConvertError("'%s' is not a valid time", text);
    return out;
}

TDateTime TextToDateTime(std::string_view text)
{
    std::string_view s = Trim(text);
    TDateTime date = 0, time = 0;
    // The split is at the first blank; the rest is trimmed again, so several blanks between date
    // and time are accepted.
    auto blank = s.find(' ');
    if (blank == std::string_view::npos) {
        // The order of the two attempts does not matter for the result: a date needs points where
        // a time needs a colon, so no text reads as both.
        if (ParseDate(s, date))
            return date;
        if (ParseTime(s, time))
            return time;
    } else if (ParseDate(s.substr(0, blank), date) && ParseTime(Trim(s.substr(blank)), time)) {
        // Before day 0 the time still counts as a positive fraction of the day, so it is
        // subtracted: day -2 at 06:00 is -2.25, not -1.75.
        return date < 0 ? date - time : date + time;
    }
    ConvertError("'%s' is not a valid date and time", text);
}

bool TextToBoolean(std::string_view text)
{
    std::string_view s = Trim(text);
    // German and English words are both accepted, in any case, whatever BooleanToText writes.
    // After them any number will do: "0" is false, "-1" is true.
    if (SameText(s, "Wahr") || SameText(s, "True"))
        return true;
    if (SameText(s, "Falsch") || SameText(s, "False"))
        return false;
    double d = 0;
    if (!TryStrToFloat(s, d))
        ConvertError("'%s' is not a valid boolean value", text);
    return d != 0;
}

} // namespace rtl
