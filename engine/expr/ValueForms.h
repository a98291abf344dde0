// The binary value forms of the engine data types inside a value buffer:
// little-endian integers, IEEE doubles, 16-bit Booleans, day numbers,
// milliseconds of the day, millisecond time stamps, and 34-byte BCD records
// read and written through a currency value (number x 10,000).
#pragma once

#include "platform/rtl/ByteIO.h"

#include <cstdint>

namespace kvx {

inline constexpr std::int32_t kBcdSize = 34;
inline constexpr std::int32_t kMSecsPerDay = 86400000;

template <typename T>
T ReadValue(const void* buffer)
{
    return rtl::GetLE<T>(buffer, sizeof(T), 0);
}

template <typename T>
void WriteValue(void* buffer, T value)
{
    rtl::PutLE<T>(buffer, sizeof(T), 0, value);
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
