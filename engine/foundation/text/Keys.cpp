// Engine base library: sortable key encodings.
#include "engine/foundation/text/Keys.h"

#include <cstring>

namespace {

void PutBigEndian(std::uint64_t Bits, int Size, std::uint8_t* Dest)
{
    // The first byte written takes the largest shift. With Size 2, 0x7FFF goes out as 7F, then FF.
    for (int i = 0; i < Size; ++i)
        Dest[i] = static_cast<std::uint8_t>(Bits >> (8 * (Size - 1 - i)));
}

} // namespace

void SmallIntToKey(std::int16_t Value, std::uint8_t* Dest)
{
    // Casting to unsigned 16 bits first stops a negative value from spreading its sign into higher
    // bits: -1 becomes FFFF, then 7FFF.
    PutBigEndian(static_cast<std::uint16_t>(Value) ^ 0x8000u, 2, Dest);
}

void IntegerToKey(std::int32_t Value, std::uint8_t* Dest)
{
    PutBigEndian(static_cast<std::uint32_t>(Value) ^ 0x80000000u, 4, Dest);
}

void LargeIntToKey(std::int64_t Value, std::uint8_t* Dest)
{
    PutBigEndian(static_cast<std::uint64_t>(Value) ^ 0x8000000000000000ull, 8, Dest);
}

void WordToKey(std::uint16_t Value, std::uint8_t* Dest)
{
    PutBigEndian(Value, 2, Dest);
}

void FloatToKey(double Value, std::uint8_t* Dest)
{
    if (Value == 0.0)
        Value = 0.0; // negative zero sorts as zero
    std::uint64_t bits;
    std::memcpy(&bits, &Value, sizeof bits);
    // Raw bits of negative doubles grow as the value falls, so inverting them reverses that order.
    // -1.0 starts with 40 0F and sorts below 1.0, which starts with BF F0.
    if (bits & 0x8000000000000000ull)
        bits = ~bits;
    else
        bits |= 0x8000000000000000ull;
    PutBigEndian(bits, 8, Dest);
}
