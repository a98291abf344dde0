// The shared numeric and memory helpers: counters that wrap, rounding, bit
// sets, the byte counts of key compression, buffer resizing.

#include "engine/foundation/os/OS.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Tries each helper at the edges of its range. Those that return a value are compared with
// literals, often from a table. SetBitState, ResizeBuffer and FreeAndNilObject change the caller's
// variable instead, so their cases go in steps, each starting from what the last one left.
TEST(OSNumbers, IncWrapKeepsCountersPositive)
{
    struct Case { std::int32_t n, expected; };
    // The largest value goes on to 1, passing over 0 and the negative numbers. A negative input is
    // simply raised by one, -5 to -4.
    for (const Case& c : std::vector<Case>{
             {2147483647, 1}, {0, 1}, {-5, -4}, {1, 2}, {2147483646, 2147483647}})
        EXPECT_EQ(IncWrap(c.n), c.expected) << c.n;
}

TEST(OSNumbers, RoundUpToMultiple)
{
    struct Case { std::int64_t n, step, expected; };
    // Rounding goes towards the larger number, so -5 becomes -4 and not -8. 2^40 leaves 1 when
    // divided by 3, hence the 2 that is added.
    for (const Case& c : std::vector<Case>{{257, 256, 512},
                                           {256, 256, 256},
                                           {0, 32, 0},
                                           {1, 4096, 4096},
                                           {-5, 4, -4},
                                           {std::int64_t{1} << 40, 3, (std::int64_t{1} << 40) + 2}})
        EXPECT_EQ(RoundUpToMultiple(c.n, c.step), c.expected) << c.n << " step " << c.step;
}

TEST(OSNumbers, NegateBlobHandleOfExtremes)
{
    EXPECT_EQ(NegateBlobHandle(17), -17);
    EXPECT_EQ(NegateBlobHandle(-2147483647), 2147483647);
    // The smallest value has no positive counterpart in 32 bits and comes back unchanged.
    EXPECT_EQ(NegateBlobHandle(INT32_MIN), INT32_MIN); // no overflow trap
}

TEST(OSNumbers, BitSetsIgnoreBitsOutsideTheSet)
{
    std::uint32_t set = 0;
    SetBitState(set, 0, true);
    SetBitState(set, 31, true);
    // Valid bits are 0..31. A bare shift by 32 or -1 is undefined in C++; here both calls leave
    // the set alone.
    SetBitState(set, 32, true);
    SetBitState(set, -1, true);
    EXPECT_EQ(set, 0x80000001u);
    EXPECT_TRUE(IsBitSet(set, 31));
    EXPECT_FALSE(IsBitSet(set, 30));
    EXPECT_FALSE(IsBitSet(set, 32));
    SetBitState(set, 31, false);
    EXPECT_EQ(set, 1u);
}

TEST(OSNumbers, KeyCompressionCountsStopAt254)
{
    std::vector<unsigned char> a(300, 'x'), b(300, 'x');
    // All 300 bytes agree, but the count is capped at 254.
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
    b[10] = 'y';
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 10);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 5), 5);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 0), 0);

    std::vector<unsigned char> key(300, 0);
    key[0] = 'k';
    const unsigned char* last = key.data() + key.size() - 1;
    // The pointer names the last byte and the count runs backwards from there, never over more
    // bytes than the given length.
    EXPECT_EQ(TrailingZeroCount(last, 300), 254);
    EXPECT_EQ(TrailingZeroCount(key.data() + 3, 10), 3); // stops at the 'k'
    EXPECT_EQ(TrailingZeroCount(last, 7), 7);
}

TEST(OSNumbers, ResizeBufferGrowsZeroFilledAndShrinksOnlyWhenAsked)
{
    void* buffer = nullptr;
    std::int32_t size = 0;
    ResizeBuffer(16, buffer, size, false);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 16);
    // Marks the old bytes, so that the growth to 64 can be told to keep 0..15 and to clear 16..63.
    std::memset(buffer, 0xAB, 16);

    ResizeBuffer(64, buffer, size, false);
    EXPECT_EQ(size, 64);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    EXPECT_EQ(bytes[15], 0xAB);
    for (int i = 16; i < 64; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    // Without the flag a smaller size changes nothing; size still reports 64.
    ResizeBuffer(8, buffer, size, false);
    EXPECT_EQ(size, 64);
    ResizeBuffer(8, buffer, size, true);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(static_cast<const unsigned char*>(buffer)[7], 0xAB);

    // Size 0 frees the buffer even without the flag and resets both variables.
    ResizeBuffer(0, buffer, size, false);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
}

TEST(OSNumbers, FreeAndNilObjectClearsBeforeDeleting)
{
    // The destructor looks at the caller's pointer through a reference, so it sees whether that
    // was cleared before the delete.
    struct Probe {
        Probe*& slot;
        bool& sawNull;
        ~Probe() { sawNull = slot == nullptr; }
    };
    Probe* p = nullptr;
    bool sawNull = false;
    p = new Probe{p, sawNull};
    FreeAndNilObject(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(sawNull);
    FreeAndNilObject(p); // null: nothing happens
}

TEST(OSNumbers, ElapsedTicksAcrossTheWrap)
{
    // The counter has 296 ticks left to 2^32 and then runs 500 more, which makes 796; unsigned
    // subtraction gives this without a special case.
    EXPECT_EQ(ElapsedTicks(4294967000u, 500u), 796u);
    EXPECT_EQ(ElapsedTicks(100u, 350u), 250u);
}

} // namespace
