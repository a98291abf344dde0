// Numbers as the conversions and operators read them from a value buffer:
// an exact integer, a double or a currency value (number x 10,000), with
// the checked steps between them.
#pragma once

#include <cstdint>
#include <optional>

namespace kvx {

inline constexpr std::int64_t kCurrencyScale = 10000;

struct Number {
    enum Kind { Integer, Float, Currency } kind = Integer;
    std::int64_t i = 0; // Integer: the value; Currency: the value x 10,000
    double d = 0;       // Float
};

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
