// Sortable key encodings: exact bytes, and byte order equal to numeric order.
#include "engine/foundation/text/Keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Vectors compare lexicographically by unsigned byte, which is the order memcmp would give on the
// raw keys. The comparisons in these tests rest on that.
template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& a)
{
    return std::vector<std::uint8_t>(a.begin(), a.end());
}

std::vector<std::uint8_t> IntKey(std::int32_t v)
{
    std::array<std::uint8_t, 4> k{};
    IntegerToKey(v, k.data());
    return Bytes(k);
}

std::vector<std::uint8_t> FloatKey(double v)
{
    std::array<std::uint8_t, 8> k{};
    FloatToKey(v, k.data());
    return Bytes(k);
}

TEST(QUELDAKeys, ExactBytes)
{
    using V = std::vector<std::uint8_t>;
    // The bytes are stored high byte first with the sign bit flipped: -1 is FF FF FF FF and
    // becomes 7F FF FF FF, just below the 80 00 00 00 of zero.
    EXPECT_EQ(IntKey(-1), (V{0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(IntKey(0), (V{0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(IntKey(0x01020304), (V{0x81, 0x02, 0x03, 0x04}));
    // A positive double only has its sign bit flipped: 1.0 is 3F F0 followed by zeros and becomes
    // BF F0.
    EXPECT_EQ(FloatKey(1.0), (V{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
    // A negative double has all its bits inverted, BF F0 00 to 40 0F FF, so that a larger
    // magnitude gives a smaller key.
    EXPECT_EQ(FloatKey(-1.0), (V{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(FloatKey(0.0), (V{0x80, 0, 0, 0, 0, 0, 0, 0}));
    // Plain inversion would turn -0.0 into 7F FF and so on, below 0.0. The two compare equal as
    // numbers and so must share one key.
    EXPECT_EQ(FloatKey(-0.0), FloatKey(0.0));

    std::array<std::uint8_t, 2> s{};
    SmallIntToKey(-2, s.data());
    EXPECT_EQ(Bytes(s), (V{0x7F, 0xFE}));
    // A word has no sign, so only the byte order changes and the top bit stays as it is.
    WordToKey(0xABCD, s.data());
    EXPECT_EQ(Bytes(s), (V{0xAB, 0xCD}));
    std::array<std::uint8_t, 8> l{};
    LargeIntToKey(std::numeric_limits<std::int64_t>::min(), l.data());
    EXPECT_EQ(Bytes(l), (V{0, 0, 0, 0, 0, 0, 0, 0}));
    LargeIntToKey(1, l.data());
    EXPECT_EQ(Bytes(l), (V{0x80, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(QUELDAKeys, ByteOrderFollowsNumericOrder)
{
    // Neighbours are compared strictly, so the list must stay ascending and free of duplicates.
    // The pair 255 and 256 crosses a byte boundary: stored low byte first, FF 00 would sort after
    // 00 01.
    const std::int32_t ints[] = {std::numeric_limits<std::int32_t>::min(), -70000, -256, -1, 0, 1, 255, 256, 70000,
                                 std::numeric_limits<std::int32_t>::max()};
    for (std::size_t i = 1; i < std::size(ints); ++i)
        EXPECT_LT(IntKey(ints[i - 1]), IntKey(ints[i])) << ints[i];

    // -0.0 cannot be added next to 0.0, because their equal keys would fail the strict comparison.
    // The infinities need no special case, as their bit patterns already lie beyond those of the
    // finite values.
    const double floats[] = {-std::numeric_limits<double>::infinity(), -1e300, -2.0, -1.0, -0.5, -1e-300, 0.0,
                             1e-300, 0.5, 1.0, 2.0, 1e300, std::numeric_limits<double>::infinity()};
    for (std::size_t i = 1; i < std::size(floats); ++i)
        EXPECT_LT(FloatKey(floats[i - 1]), FloatKey(floats[i])) << floats[i];

    const std::int64_t larges[] = {std::numeric_limits<std::int64_t>::min(), -(1LL << 40), -1, 0, 1, 1LL << 40,
                                   std::numeric_limits<std::int64_t>::max()};
    for (std::size_t i = 1; i < std::size(larges); ++i) {
        std::array<std::uint8_t, 8> a{}, b{};
        LargeIntToKey(larges[i - 1], a.data());
        LargeIntToKey(larges[i], b.data());
        EXPECT_LT(Bytes(a), Bytes(b)) << larges[i];
    }

    const std::int16_t smalls[] = {-32768, -1, 0, 1, 32767};
    for (std::size_t i = 1; i < std::size(smalls); ++i) {
        std::array<std::uint8_t, 2> a{}, b{};
        SmallIntToKey(smalls[i - 1], a.data());
        SmallIntToKey(smalls[i], b.data());
        EXPECT_LT(Bytes(a), Bytes(b)) << smalls[i];
    }
}

TEST(QUELDAKeys, WritesExactlyTheValueSize)
{
    std::array<std::uint8_t, 10> buf;
    // The buffer is filled again before each width. Otherwise the eight bytes of the float key
    // would still cover buf[2] when the two-byte keys are checked.
    buf.fill(0xEE);
    IntegerToKey(5, buf.data());
    EXPECT_EQ(buf[4], 0xEE);
    buf.fill(0xEE);
    FloatToKey(5.0, buf.data());
    EXPECT_EQ(buf[8], 0xEE);
    buf.fill(0xEE);
    // Both two-byte encoders run on one fill, so an overrun by either of them shows in buf[2].
    WordToKey(5, buf.data());
    SmallIntToKey(5, buf.data());
    EXPECT_EQ(buf[2], 0xEE);
}

} // namespace
