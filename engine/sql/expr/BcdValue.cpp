// The 34-byte BCD record of DECIMAL values: precision byte, sign-and-places
// byte (bit 7 the sign, the low six bits the decimals) and 32 packed digits,
// high nibble first, the last `places` digits being the decimals.
#include "engine/sql/expr/ValueForms.h"

#include <cstring>

namespace kvx {

namespace {
constexpr int kMaxDigits = 32;
constexpr std::uint64_t kCurrencyLimit = 9223372036854775807ull;
}

std::int64_t BcdToCurrencyValue(const unsigned char* bcd)
{
    const int precision = bcd[0];
    if (precision == 0 || precision > kMaxDigits)
        return 0;
    const bool negative = (bcd[1] & 0x80) != 0;
    const int places = bcd[1] & 0x3F;
    if (places > precision)
        return 0;
    // Integer digits and up to four decimals make the scaled value; further
    // decimals are cut off (toward zero).
    std::uint64_t scaled = 0;
    const int used = precision - places + (places < 4 ? places : 4);
    for (int i = 0; i < used; ++i) {
        int nibble = (bcd[2 + i / 2] >> ((i % 2 == 0) ? 4 : 0)) & 0x0F;
        if (nibble > 9)
            return 0;
        if (scaled > (kCurrencyLimit - nibble) / 10)
            return 0;
        scaled = scaled * 10 + nibble;
    }
    for (int i = places; i < 4; ++i) {
        if (scaled > kCurrencyLimit / 10)
            return 0;
        scaled *= 10;
    }
    return negative ? -static_cast<std::int64_t>(scaled) : static_cast<std::int64_t>(scaled);
}

void CurrencyValueToBcd(std::int64_t currency, std::uint8_t decimals, unsigned char* bcd)
{
    std::memset(bcd, 0, kBcdSize);
    const int places = decimals > kMaxDigits ? kMaxDigits : decimals;
    const bool negative = currency < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(currency)
                                       : static_cast<std::uint64_t>(currency);
    // Digits of the number with `places` decimals, least significant first.
    int digits[kMaxDigits] = {};
    std::uint64_t integral = magnitude / 10000;
    std::uint64_t fraction = magnitude % 10000; // four decimals
    int pos = kMaxDigits - 1;
    for (int d = places; d > 0; --d, --pos) {
        // Decimal d (1-based from the point) of the four kept ones; deeper ones are 0.
        if (d <= 4) {
            std::uint64_t div = 1;
            for (int k = d; k < 4; ++k) div *= 10;
            digits[pos] = static_cast<int>((fraction / div) % 10);
        }
    }
    for (; pos >= 0 && integral > 0; --pos) {
        digits[pos] = static_cast<int>(integral % 10);
        integral /= 10;
    }
    bool any = false;
    for (int i = 0; i < kMaxDigits; ++i) {
        any = any || digits[i] != 0;
        bcd[2 + i / 2] |= static_cast<unsigned char>(digits[i] << ((i % 2 == 0) ? 4 : 0));
    }
    bcd[0] = kMaxDigits;
    bcd[1] = static_cast<unsigned char>(places | (negative && any ? 0x80 : 0));
}

} // namespace kvx
