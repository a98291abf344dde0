// Numbers as the conversions and operators read them from a value buffer:
// an exact integer, a double or a currency value (number x 10,000), with
// the checked steps between them; and the decimal a number literal spells,
// which its FLOAT value only approximates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvx {

inline constexpr std::int64_t kCurrencyScale = 10000;

// The number a literal's digits spell ("0.1", "2.675", "1.5E-3"), placed
// among the currency values (steps of 1/10,000): Floor is the greatest
// currency value not above it, Above tells that it lies above Floor
// (digits remain beyond the fourth decimal). Floor saturates at +-10^30,
// far outside the currency range, so a huge literal still lies above (or
// below) every currency value. Read is the FLOAT the text reads as: the
// written number stands for a node's value only while the node holds that
// FLOAT (TQUELDAExprToken::WrittenNumber).
struct TWrittenNumber {
    bool Known = false;
    double Read = 0;
    __int128 Floor = 0;
    bool Above = false;
};

struct Number {
    enum Kind { Integer, Float, Currency } kind = Integer;
    std::int64_t i = 0; // Integer: the value; Currency: the value x 10,000
    double d = 0;       // Float
    // Float: the decimal a literal wrote, where it still stands for d.
    const TWrittenNumber* written = nullptr;
};

// The written number of a literal's text: an optional sign, digits with an
// optional "." among or before them, an optional exponent ("E", a sign,
// digits); nullopt for any other text. `read` is the FLOAT the text reads as.
std::optional<TWrittenNumber> ParseWrittenNumber(std::string_view text, double read);
// The written number of the negated literal.
TWrittenNumber NegatedWrittenNumber(const TWrittenNumber& w);
// The currency value c against the written number: -1, 0 or 1, exactly.
int CompareCurrencyWithWritten(std::int64_t c, const TWrittenNumber& w);
// Two written numbers in the order of their decimals; numbers that agree
// in the currency steps and beyond them compare 0.
int CompareWrittenNumbers(const TWrittenNumber& a, const TWrittenNumber& b);

// SMALLINT, INTEGER, WORD, LARGEINT.
bool IsIntegerType(std::uint8_t type);
// BOOLEAN, the integers, FLOAT, DECIMAL.
bool IsNumberType(std::uint8_t type);

// The number held in buffer (BOOLEAN reads as 1 or 0); nullopt for a type
// that is not a number and for a malformed DECIMAL.
std::optional<Number> ReadNumber(std::uint8_t type, const void* buffer);
// Truncated toward zero; nullopt when it does not fit 64 bits (NaN included).
std::optional<std::int64_t> TruncatedInteger(const Number& n);
// As a currency value: integers exactly, floats rounded half to even;
// nullopt outside the currency range.
std::optional<std::int64_t> CurrencyOf(const Number& n);
double DoubleOf(const Number& n);

// n / d rounded to the nearest integer, halves to the even neighbour (d != 0).
__int128 DivideRoundHalfEven(__int128 n, __int128 d);

} // namespace kvx
