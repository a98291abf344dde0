// Runtime stand-ins: the variant value that datasets, fields and parameters
// exchange (locate keys, lookup results, field and parameter values). It keeps
// "empty" (never assigned) apart from NULL (a value that is absent), knows the
// integer widths, currency, date-time, 8-bit and Unicode texts and arrays.
// 8-bit texts hold Windows-1252 bytes; Unicode texts are held as UTF-8.
#pragma once

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// A variant could not be converted to the type asked for.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

enum class VarType : std::uint8_t {
    Empty,
    Null,
    Smallint,  // 16-bit signed
    Integer,   // 32-bit signed
    Single,
    Double,
    Currency,
    Date,      // TDateTime
    Boolean,
    ShortInt,  // 8-bit signed
    Byte,
    Word,
    LongWord,
    Int64,
    String,    // 8-bit text (Windows-1252)
    UString,   // Unicode text (held as UTF-8)
    Array,
};

class Variant {
public:
    Variant() = default; // empty
    Variant(int v) : type_(VarType::Integer), int_(v) {}
    Variant(std::int64_t v) : type_(VarType::Int64), int_(v) {}
    Variant(double v) : type_(VarType::Double), dbl_(v) {}
    Variant(bool v) : type_(VarType::Boolean), int_(v ? 1 : 0) {}
    Variant(Currency v) : type_(VarType::Currency), int_(v.Value) {}
    // Texts given as C++ strings are Unicode (UTF-8).
    Variant(const char* utf8) : type_(VarType::UString), str_(utf8) {}
    Variant(std::string utf8) : type_(VarType::UString), str_(std::move(utf8)) {}
    Variant(std::vector<Variant> items) : type_(VarType::Array), items_(std::move(items)) {}

    static Variant Null() { Variant v; v.type_ = VarType::Null; return v; }
    static Variant FromSmallint(std::int16_t v) { return Int(VarType::Smallint, v); }
    static Variant FromInteger(std::int32_t v) { return Int(VarType::Integer, v); }
    static Variant FromShortInt(std::int8_t v) { return Int(VarType::ShortInt, v); }
    static Variant FromByte(std::uint8_t v) { return Int(VarType::Byte, v); }
    static Variant FromWord(std::uint16_t v) { return Int(VarType::Word, v); }
    static Variant FromLongWord(std::uint32_t v) { return Int(VarType::LongWord, v); }
    static Variant FromInt64(std::int64_t v) { return Int(VarType::Int64, v); }
    static Variant FromSingle(float v);
    static Variant FromDouble(double v);
    static Variant FromCurrency(Currency v) { return Variant(v); }
    static Variant FromDate(TDateTime v);
    static Variant FromBoolean(bool v) { return Variant(v); }
    // An 8-bit (Windows-1252) text.
    static Variant FromAnsi(std::string bytes);
    // A Unicode text given as UTF-8.
    static Variant FromUtf8(std::string utf8) { return Variant(std::move(utf8)); }
    // Makes the value the Unicode text `utf8` (as FromUtf8 makes one), in
    // the storage the value's text already has.
    void AssignUtf8(std::string_view utf8)
    {
        type_ = VarType::UString;
        int_ = 0;
        dbl_ = 0;
        str_.assign(utf8.data(), utf8.size());
        items_.clear();
    }
    static Variant FromArray(std::vector<Variant> items) { return Variant(std::move(items)); }

    VarType Type() const { return type_; }
    bool IsEmpty() const { return type_ == VarType::Empty; }
    bool IsNull() const { return type_ == VarType::Null; }
    // Empty or NULL: no value.
    bool IsClear() const { return IsEmpty() || IsNull(); }
    bool IsArray() const { return type_ == VarType::Array; }
    bool IsText() const { return type_ == VarType::String || type_ == VarType::UString; }
    bool IsNumeric() const;

    // Conversions. Empty converts to 0, false or ""; NULL and arrays raise
    // EVariantError; texts that do not read as the type raise EConvertError.
    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    // The value as Unicode text (UTF-8) and as 8-bit text (Windows-1252; a
    // character the code page lacks becomes '?').
    std::string AsUtf8() const;
    std::string AsAnsi() const;
    // The text of a Unicode text value as it is held (UTF-8), not copied;
    // null for any other value.
    const std::string* HeldUtf8() const { return type_ == VarType::UString ? &str_ : nullptr; }

    // Array access; Count() is 0 for a non-array.
    std::size_t Count() const { return items_.size(); }
    const Variant& operator[](std::size_t i) const;
    Variant& operator[](std::size_t i);
    const std::vector<Variant>& Items() const { return items_; }

    // Same type and equal value (arrays element by element). Two empties and
    // two NULLs are equal.
    friend bool operator==(const Variant& a, const Variant& b);

    // The type's name as the conversion errors show it.
    static const char* TypeName(VarType t);

private:
    static Variant Int(VarType t, std::int64_t v) { Variant r; r.type_ = t; r.int_ = v; return r; }
    [[noreturn]] void CastError(VarType to) const;

    VarType type_ = VarType::Empty;
    std::int64_t int_ = 0;     // integer kinds, Boolean, Currency (scaled)
    double dbl_ = 0;           // Single, Double, Date
    std::string str_;          // String (8-bit) or UString (UTF-8)
    std::vector<Variant> items_;
};

// Date, time and Boolean texts of the platform's format settings (German by
// default: "dd.mm.yyyy", "hh:nn:ss", "Wahr"/"Falsch"). Numbers use the
// texts of NumberText.h. Reading raises EConvertError for text that is not
// of the type; two-digit years fall into the settings' century window.
std::string DateToText(TDateTime v);
std::string TimeToText(TDateTime v);
// The date, followed by the time when the value has one (the time alone on
// day 0).
std::string DateTimeToText(TDateTime v);
std::string BooleanToText(bool v);
TDateTime TextToDate(std::string_view s);
TDateTime TextToTime(std::string_view s);
TDateTime TextToDateTime(std::string_view s);
bool TextToBoolean(std::string_view s);

} // namespace rtl
