// The binary value forms of the engine data types inside a value buffer:
// little-endian integers, IEEE doubles, 16-bit Booleans, day numbers,
// milliseconds of the day, millisecond time stamps, and 34-byte BCD records
// read and written through a currency value (number x 10,000).
#pragma once

#include "platform/rtl/ByteIO.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kvx {

inline constexpr std::int32_t kBcdSize = 34;
inline constexpr std::int32_t kMSecsPerDay = 86400000;
// The dates a DATE or TIMESTAMP can hold: 1 January of year 1 (day 1) to
// 31 December 9999; a TIME holds the milliseconds of one day.
inline constexpr std::int32_t kFirstDayNumber = 1;
inline constexpr std::int32_t kLastDayNumber = 3652059;

// The value of type T at the buffer's start, little-endian; the buffer holds
// at least sizeof(T) bytes. The byte helpers' range check (given sizeof(T)
// as the size, it never failed) is left out of these per-row steps.
template <typename T>
T ReadValue(const void* buffer)
{
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    const auto* p = static_cast<const unsigned char*>(buffer);
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    T out;
    std::memcpy(&out, &v, sizeof(T));
    return out;
}

template <typename T>
void WriteValue(void* buffer, T value)
{
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U v;
    std::memcpy(&v, &value, sizeof(T));
    auto* p = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The currency value of the BCD record at buffer; false when the record is
// malformed or its value does not fit a currency. Precision 0 reads as 0.
bool ReadBcdCurrency(const void* buffer, std::int64_t& currency);
// The same, malformed records reading as 0.
std::int64_t BcdToCurrencyValue(const void* buffer);
// Writes the currency value as a BCD record with precision 32 and the given
// decimals (fewer than four round half away from zero); false when it does
// not fit, with the record left zero.
bool WriteBcdCurrency(void* buffer, std::int64_t currency, int decimals);

} // namespace kvx
