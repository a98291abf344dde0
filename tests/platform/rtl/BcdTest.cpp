// The 34-byte BCD value: its stored bytes, its currency conversions, and
// refusal of malformed records and values that do not fit.
#include "platform/rtl/Bcd.h"
#include "platform/rtl/ByteIO.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using rtl::Currency;
using rtl::TBcd;

// Gives the record as its 34 stored bytes, so that a test can check the position of each digit and
// not only the value read back.
std::vector<std::uint8_t> Stored(const TBcd& b)
{
    std::vector<std::uint8_t> out(TBcd::kSize);
    b.ToBytes(out.data(), out.size());
    return out;
}

TEST(Bcd, StoredLayout)
{
    TBcd b;
    // Currency counts ten-thousandths, so 123400 is 12.34. Of 32 digits, 2 are decimals, which
    // leaves 30 integer digits in the 15 bytes 2 to 16; 12 therefore ends in byte 16 and 34
    // follows in byte 17.
    ASSERT_TRUE(rtl::CurrToBCD(Currency{123400}, b, 32, 2)); // 12.34
    std::vector<std::uint8_t> expected(34, 0);
    expected[0] = 32;
    expected[1] = 2;
    expected[16] = 0x12;
    expected[17] = 0x34;
    EXPECT_EQ(Stored(b), expected);

    ASSERT_TRUE(rtl::CurrToBCD(Currency{-5000}, b, 32, 4)); // -0.5
    expected.assign(34, 0);
    expected[0] = 32;
    // The sign bit 0x80 shares this byte with the number of places, here 4. The 28 integer digits
    // fill bytes 2 to 15, so the first decimal, 5, is the high half of byte 16.
    expected[1] = 0x84;
    expected[16] = 0x50;
    EXPECT_EQ(Stored(b), expected);

    ASSERT_TRUE(rtl::CurrToBCD(Currency{70000}, b, 5, 0)); // 7, odd precision
    expected.assign(34, 0);
    expected[0] = 5;
    expected[4] = 0x70; // digits 0 0 0 0 7 in nibbles 0..4
    EXPECT_EQ(Stored(b), expected);
}

TEST(Bcd, BytesRoundTripAndShortBuffersAreRefused)
{
    TBcd b;
    // At three places -9876.5432 is stored as -9876.543. The round trip below compares whole
    // records, so this rounding does not matter to it.
    ASSERT_TRUE(rtl::CurrToBCD(Currency{-98765432}, b, 32, 3));
    std::vector<std::uint8_t> bytes = Stored(b);
    EXPECT_EQ(TBcd::FromBytes(bytes.data(), bytes.size()), b);
    // One byte less than the record is refused in both directions.
    EXPECT_THROW(TBcd::FromBytes(bytes.data(), 33), rtl::EOutOfBounds);
    EXPECT_THROW(b.ToBytes(bytes.data(), 33), rtl::EOutOfBounds);
}

TEST(Bcd, CurrencyRoundTripsAcrossDecimals)
{
    // The last field is the value expected after rounding to the given decimals; with four or more
    // it equals the first.
    struct Case { std::int64_t value; int decimals; std::int64_t back; };
    const Case cases[] = {
        {123456, 4, 123456},
        {123456, 8, 123456},
        {123456, 2, 123500},   // 12.3456 -> 12.35
        {123449, 2, 123400},   // 12.3449 -> 12.34
        {-125000, 1, -125000}, // -12.5 fits one decimal exactly
        {-1250, 2, -1300},     // -0.125 -> -0.13 (half away from zero)
        {-49, 2, 0},           // -0.0049 -> 0, never a negative zero
        {0, 0, 0},
        {std::numeric_limits<std::int64_t>::max(), 4, std::numeric_limits<std::int64_t>::max()},
        {std::numeric_limits<std::int64_t>::min(), 4, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        TBcd b;
        ASSERT_TRUE(rtl::CurrToBCD(Currency{c.value}, b, 32, c.decimals)) << c.value;
        EXPECT_EQ(b.Places(), c.decimals);
        // Starts at a value that no case expects, so a conversion that reports success without
        // writing its result is noticed.
        Currency back{-1};
        ASSERT_TRUE(rtl::BCDToCurr(b, back)) << c.value;
        EXPECT_EQ(back.Value, c.back) << c.value << "/" << c.decimals;
        EXPECT_FALSE(b.IsNegative() && back.Value == 0);
    }
}

TEST(Bcd, ValuesThatDoNotFitAreRefused)
{
    TBcd b;
    ASSERT_TRUE(rtl::CurrToBCD(Currency{50000}, b, 32, 4));
    // Kept to show that a refused conversion leaves its target as it was.
    const TBcd before = b;
    EXPECT_FALSE(rtl::CurrToBCD(Currency{10000}, b, 32, 32));  // 1 needs 33 digits
    EXPECT_FALSE(rtl::CurrToBCD(Currency{1000000}, b, 3, 2));  // 100.00 needs 5 digits
    // The 32 digit bytes hold two digits each, so a precision of 65 is more than the record can
    // store. The next case asks for more places than it has digits.
    EXPECT_FALSE(rtl::CurrToBCD(Currency{1}, b, 65, 4));
    EXPECT_FALSE(rtl::CurrToBCD(Currency{1}, b, 4, 5));
    EXPECT_EQ(b, before);
    // A zero integer part needs no digit, so all 32 may be decimals; the 1 refused above did need
    // one.
    EXPECT_TRUE(rtl::CurrToBCD(Currency{1234}, b, 32, 32)); // 0.1234 fits
}

TEST(Bcd, ReadingRecords)
{
    Currency c{99};
    EXPECT_TRUE(rtl::BCDToCurr(TBcd{}, c)); // precision 0 reads as 0
    EXPECT_EQ(c.Value, 0);

    // 1.23456789 with 8 places rounds at the fourth decimal.
    TBcd b;
    // Nine digits with eight places leave one before the point. The ninth digit is the high half
    // of 0x90, and the low half lies beyond the precision.
    b.Precision = 9;
    b.SignSpecialPlaces = 8;
    b.Fraction = {0x12, 0x34, 0x56, 0x78, 0x90};
    ASSERT_TRUE(rtl::BCDToCurr(b, c));
    EXPECT_EQ(c.Value, 12346);

    TBcd badDigit = b;
    // The low half, A, is no decimal digit and lies within the nine digits that count.
    badDigit.Fraction[1] = 0x3A;
    EXPECT_FALSE(rtl::BCDToCurr(badDigit, c));
    TBcd badPlaces = b;
    // Ten places exceed the nine digits of the record.
    badPlaces.SignSpecialPlaces = 10;
    EXPECT_FALSE(rtl::BCDToCurr(badPlaces, c));
    TBcd badPrecision = b;
    badPrecision.Precision = 65;
    EXPECT_FALSE(rtl::BCDToCurr(badPrecision, c));

    TBcd huge; // 10^20, far beyond the currency range
    // With no places set, a leading 1 followed by 20 zeros is an integer of 21 digits.
    huge.Precision = 21;
    huge.Fraction[0] = 0x10;
    EXPECT_FALSE(rtl::BCDToCurr(huge, c));
    TBcd justAbove; // 922337203685477.5808 does not fit, its negative does
    ASSERT_TRUE(rtl::CurrToBCD(Currency{std::numeric_limits<std::int64_t>::min()}, justAbove, 32, 4));
    ASSERT_TRUE(rtl::BCDToCurr(justAbove, c));
    // Clears the sign alone and keeps the 4 places in the same byte. The scaled value becomes
    // 2^63, one more than the largest 64-bit integer.
    justAbove.SignSpecialPlaces &= ~TBcd::kSignBit;
    EXPECT_FALSE(rtl::BCDToCurr(justAbove, c));
}

} // namespace
