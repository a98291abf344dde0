// The binary value forms of the engine data types inside a value buffer:
// little-endian integers, IEEE doubles, 16-bit Booleans, day numbers,
// milliseconds of the day, millisecond time stamps and 34-byte BCD records
// read and written through a currency value (number x 10,000).
#pragma once

#include "platform/rtl/ByteIO.h"
#include "platform/rtl/DateTime.h"

#include <cstdint>

namespace kvx {

inline constexpr std::int32_t kBcdSize = 34;
inline constexpr double kMSecsPerDayF = 86400000.0;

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

// A 34-byte BCD record to its currency value; a record with precision 0,
// with digits that are not decimal or beyond the currency range, reads as 0.
std::int64_t BcdToCurrencyValue(const unsigned char* bcd);
// Zeroes the 34-byte record and writes the currency value with precision 32
// and the given decimals (at most 4 are significant; more are zero digits).
// The value is truncated toward zero at those decimals.
void CurrencyValueToBcd(std::int64_t currency, std::uint8_t decimals, unsigned char* bcd);

} // namespace kvx
