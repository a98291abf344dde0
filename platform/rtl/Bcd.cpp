// Runtime stand-ins: packed decimal value and its currency conversions.
#include "platform/rtl/Bcd.h"

#include "platform/rtl/ByteIO.h"

#include <string>

namespace rtl {

// Converts between the packed decimal record, its stored bytes and a currency held as an integer
// count of ten-thousandths. CurrToBCD goes through a decimal text that it rounds or pads and then
// packs right-aligned; BCDToCurr validates the digits and accumulates them back into the scaled
// integer. Both work on an unsigned magnitude and apply the sign last, and both report failure by
// returning false with the output unchanged.
int TBcd::Digit(int i) const
{
    std::uint8_t b = Fraction[static_cast<std::size_t>(i / 2)];
    return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

TBcd TBcd::FromBytes(const void* Buffer, std::size_t Size)
{
    TBcd bcd;
    ByteReader r(Buffer, Size);
    CheckRange(Size, 0, kSize);
    bcd.Precision = r.Read<std::uint8_t>();
    bcd.SignSpecialPlaces = r.Read<std::uint8_t>();
    r.ReadBytes(bcd.Fraction.data(), bcd.Fraction.size());
    return bcd;
}

void TBcd::ToBytes(void* Buffer, std::size_t Size) const
{
    // Checking the full record up front means a short buffer is rejected before its first byte is
    // written.
    CheckRange(Size, 0, kSize);
    PutLE<std::uint8_t>(Buffer, Size, 0, Precision);
    PutLE<std::uint8_t>(Buffer, Size, 1, SignSpecialPlaces);
    PutBytes(Buffer, Size, 2, Fraction.data(), Fraction.size());
}

bool CurrToBCD(Currency Curr, TBcd& Bcd, int Precision, int Decimals)
{
    if (Precision < 1 || Precision > TBcd::kMaxDigits || Decimals < 0 || Decimals > Precision ||
        Decimals > TBcd::kPlacesMask)
        return false;
    const bool negative = Curr.Value < 0;
    // Magnitude without overflow for the most negative value.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(Curr.Value)
                                       : static_cast<std::uint64_t>(Curr.Value);
    std::string digits;
    if (Decimals >= 4) {
        digits = std::to_string(magnitude) + std::string(static_cast<std::size_t>(Decimals - 4), '0');
    } else {
        // The unit is the weight of the last kept digit. With 2 decimals it is 100, so 12345
        // (1.2345) gives 123, while 12350 has remainder 50 and rounds up to 124.
        std::uint64_t unit = 1;
        for (int i = Decimals; i < 4; ++i)
            unit *= 10;
        std::uint64_t q = magnitude / unit;
        if ((magnitude % unit) * 2 >= unit)
            ++q;
        digits = std::to_string(q);
    }
    // Padding a zero value yields texts such as "000"; reduced to "0", it takes one digit and
    // matches the sign test below.
    while (digits.size() > 1 && digits.front() == '0')
        digits.erase(0, 1);
    if (digits.size() > static_cast<std::size_t>(Precision))
        return false;

    TBcd out;
    out.Precision = static_cast<std::uint8_t>(Precision);
    out.SignSpecialPlaces = static_cast<std::uint8_t>(Decimals);
    // A negative amount that rounds to zero gets no sign bit: -0.0001 with 2 decimals is stored as
    // plain zero.
    if (negative && digits != "0")
        out.SignSpecialPlaces |= TBcd::kSignBit;
    // Unused leading digits stay zero: precision 5 with "123" starts at nibble 2 and fills the
    // bytes 00 12 30.
    std::size_t first = static_cast<std::size_t>(Precision) - digits.size();
    for (std::size_t i = 0; i < digits.size(); ++i) {
        std::size_t nibble = first + i;
        auto d = static_cast<std::uint8_t>(digits[i] - '0');
        out.Fraction[nibble / 2] |= (nibble % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
    }
    Bcd = out;
    return true;
}

bool BCDToCurr(const TBcd& Bcd, Currency& Curr)
{
    if (Bcd.Precision == 0) {
        Curr = Currency{0};
        return true;
    }
    const int precision = Bcd.Precision;
    const int places = Bcd.Places();
    if (precision > TBcd::kMaxDigits || places > precision)
        return false;
    for (int i = 0; i < precision; ++i)
        if (Bcd.Digit(i) > 9)
            return false;

    // The number times 10,000: integer digits and the first four decimals;
    // the fifth decimal decides the rounding.
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    unsigned __int128 scaled = 0;
    const int integerDigits = precision - places;
    // Missing decimals count as zeros: 123.45 with precision 5 and 2 places runs seven steps to
    // 1234500. Leaving once the limit is passed keeps long records from overflowing the 128-bit
    // sum.
    for (int i = 0; i < integerDigits + 4; ++i) {
        int d = i < precision ? Bcd.Digit(i) : 0;
        scaled = scaled * 10 + static_cast<unsigned>(d);
        if (scaled > limit)
            return false;
    }
    if (integerDigits + 4 < precision && Bcd.Digit(integerDigits + 4) >= 5)
        ++scaled;
    const bool negative = Bcd.IsNegative();
    // Checked again because rounding may have added one. A magnitude of exactly 2^63 fits only as
    // a negative value.
    if (scaled > limit || (!negative && scaled == limit))
        return false;
    auto magnitude = static_cast<std::uint64_t>(scaled);
    Curr = Currency{negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude)};
    return true;
}

} // namespace rtl
