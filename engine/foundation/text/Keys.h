// Engine base library: sortable key encodings of numbers. Index keys compare
// bytewise, so numbers are written big-endian with the sign handled such
// that unsigned byte order equals numeric order. Each routine writes exactly
// the value's size (2, 4 or 8 bytes) at Dest.
#pragma once

#include <cstdint>

// Signed integers (also currency): big-endian, top bit of the first byte
// inverted. IntegerToKey(-1) = 7F FF FF FF, IntegerToKey(0) = 80 00 00 00.
void SmallIntToKey(std::int16_t Value, std::uint8_t* Dest);
void IntegerToKey(std::int32_t Value, std::uint8_t* Dest);
void LargeIntToKey(std::int64_t Value, std::uint8_t* Dest);

// 16-bit unsigned (also Booleans): big-endian, unchanged.
void WordToKey(std::uint16_t Value, std::uint8_t* Dest);

// 64-bit float: negative values with all bits inverted, zero and positive
// values with the sign bit set, big-endian. Negative zero encodes like zero.
void FloatToKey(double Value, std::uint8_t* Dest);
