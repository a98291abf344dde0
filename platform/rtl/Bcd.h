// Runtime stand-ins: the 34-byte packed decimal (BCD) value that DECIMAL
// fields, expression values and the dataset framework share. The byte
// layout is fixed (docs/bcd.md): precision, sign-and-places, then 32 bytes
// of decimal digits, two per byte, most significant first.
#pragma once

#include "platform/rtl/Currency.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace rtl {

struct TBcd {
    static constexpr std::size_t kSize = 34;
    static constexpr int kMaxDigits = 64;
    static constexpr std::uint8_t kSignBit = 0x80;
    static constexpr std::uint8_t kPlacesMask = 0x3F;

    std::uint8_t Precision = 0;          // number of digits held; 0 = no value
    std::uint8_t SignSpecialPlaces = 0;  // bit 7 sign, bits 0-5 decimal places
    std::array<std::uint8_t, 32> Fraction{};

    bool IsNegative() const { return (SignSpecialPlaces & kSignBit) != 0; }
    int Places() const { return SignSpecialPlaces & kPlacesMask; }
    // Digit i (0 = most significant) of the digit nibbles.
    int Digit(int i) const;

    // Reads / writes the 34 stored bytes at the start of a buffer of Size
    // bytes; throws rtl::EOutOfBounds when Size is below 34.
    static TBcd FromBytes(const void* Buffer, std::size_t Size);
    void ToBytes(void* Buffer, std::size_t Size) const;

    friend bool operator==(const TBcd&, const TBcd&) = default;
};

// Writes Curr into Bcd with Precision digits (1..64), Decimals of them after
// the point (0..Precision). Fewer than four decimals round the currency's
// extra digits half away from zero. False (Bcd untouched) when the
// arguments are out of range or the value needs more than Precision digits.
bool CurrToBCD(Currency Curr, TBcd& Bcd, int Precision = 32, int Decimals = 4);

// Reads Bcd as a currency: more than four decimals round half away from
// zero. A precision of 0 reads as 0. False when the record is malformed
// (precision above 64, places above precision, a digit above 9) or the
// value does not fit a currency.
bool BCDToCurr(const TBcd& Bcd, Currency& Curr);

} // namespace rtl
