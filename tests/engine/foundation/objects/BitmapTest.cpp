// Plain bitmap: searches at word and BitCount edges, resizing, word-wise
// operations and the counting walks.
#include "engine/foundation/objects/Bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

// Exercises a bitmap whose positions run from 1 to BitCount. The tests build bitmaps with Fill or
// SetBits, then read them back through searches, counts or SetPositions. A search takes its
// position by reference, looks strictly beyond it, moves it to the hit and returns true; with no
// hit it returns false and leaves the position alone, so calls can be chained. Fill sizes the
// bitmap before setting bits, since SetBit ignores positions outside the count, and it adds to
// bits already there, so callers pass a fresh bitmap.
void Fill(TQUELDABitmap& Bitmap, std::int32_t BitCount, std::initializer_list<std::int32_t> Positions) {
    Bitmap.SetBitCount(BitCount);
    for (std::int32_t p : Positions) Bitmap.SetBit(p);
}

// Starts at 0 so that position 1 can be found, and feeds each hit back as the next start: for 1,
// 33, 70 p goes 0, 1, 33, 70 and the next call ends the loop. An empty bitmap gives an empty
// vector.
std::vector<std::int32_t> SetPositions(const TQUELDABitmap& Bitmap) {
    std::vector<std::int32_t> result;
    for (std::int32_t p = 0; Bitmap.NextBitSet(p);) result.push_back(p);
    return result;
}

} // namespace

TEST(BitmapTest, SingleStepSearchesStopAtBitCount) {
    enum Search { NextSet, NextClear, PriorSet, PriorClear };
    struct Case {
        const char* name;
        std::int32_t bitCount;
        std::initializer_list<std::int32_t> set;
        std::int32_t setUpTo;  // positions 1..setUpTo set as well
        Search search;
        // Never part of the search itself, and it may lie past the count: from 1000 in 40
        // positions, the prior search still finds 40.
        std::int32_t start;
        bool found;
        // Equals start in each case that finds nothing, which pins that a failed search does not
        // move the position.
        std::int32_t value;
    };
    // In "next clear stops at BitCount", positions 33 to 40 are set and the search starts at 32.
    // Position 41 is not set either, but lies beyond the count, so the answer is false and 32.
    const Case cases[] = {
        {"next set from 0 finds 1", 40, {1}, 0, NextSet, 0, true, 1},
        {"next set skips empty words", 200, {1, 190}, 0, NextSet, 1, true, 190},
        {"next set none after last", 200, {1, 190}, 0, NextSet, 190, false, 190},
        {"next set from BitCount", 40, {40}, 0, NextSet, 40, false, 40},
        {"next set crosses word edge", 64, {33}, 0, NextSet, 32, true, 33},
        {"next clear stops at BitCount", 40, {33, 34, 35, 36, 37, 38, 39, 40}, 0, NextClear, 32, false, 32},
        {"next clear inside edge word", 40, {33, 34}, 0, NextClear, 32, true, 35},
        {"next clear skips full words", 100, {}, 70, NextClear, 0, true, 71},
        {"prior set from 1", 40, {1}, 0, PriorSet, 1, false, 1},
        {"prior set from BitCount + 1", 40, {40}, 0, PriorSet, 41, true, 40},
        {"prior set skips empty words", 300, {3, 290}, 0, PriorSet, 290, true, 3},
        {"prior set start beyond BitCount + 1", 40, {40}, 0, PriorSet, 1000, true, 40},
        {"prior clear from BitCount + 1", 40, {40}, 0, PriorClear, 41, true, 39},
        {"prior clear none", 3, {}, 3, PriorClear, 4, false, 4},
        {"prior clear from the first position", 100, {}, 0, PriorClear, 2, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQUELDABitmap bitmap;
        Fill(bitmap, c.bitCount, c.set);
        // Runs after Fill has set the count. With setUpTo 70 of 100, positions 1 to 70 are set and
        // the next clear one from 0 is 71.
        for (std::int32_t p = 1; p <= c.setUpTo; ++p) bitmap.SetBit(p);
        std::int32_t value = c.start;
        bool found = false;
        switch (c.search) {
        case NextSet: found = bitmap.NextBitSet(value); break;
        case NextClear: found = bitmap.NextBitClear(value); break;
        case PriorSet: found = bitmap.PriorBitSet(value); break;
        case PriorClear: found = bitmap.PriorBitClear(value); break;
        }
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST(BitmapTest, ClearSearchesSkipFullWords) {
    TQUELDABitmap bitmap;
    bitmap.SetBitCount(300);
    bitmap.SetBits();
    bitmap.ClearBit(5);
    bitmap.ClearBit(290);
    std::int32_t p = 5;
    // Asserted rather than expected, because the following searches start from the position this
    // one leaves behind.
    ASSERT_TRUE(bitmap.NextBitClear(p));
    EXPECT_EQ(p, 290);
    ASSERT_TRUE(bitmap.PriorBitClear(p));
    EXPECT_EQ(p, 5);
    // Positions 1 to 4 are all set, so nothing clear lies before 5.
    EXPECT_FALSE(bitmap.PriorBitClear(p));
    EXPECT_EQ(p, 5);
}

TEST(BitmapTest, ShrinkingAndGrowingClearsPositionsAboveTheSmallerCount) {
    TQUELDABitmap bitmap;
    bitmap.SetBitCount(40);
    bitmap.SetBits();
    bitmap.SetBitCount(10);
    // Positions 11 to 40 were set before the shrink; growing back must not bring them back.
    bitmap.SetBitCount(40);
    EXPECT_EQ(bitmap.TotalBitsSet(), 10);
    std::int32_t p = 10;
    EXPECT_FALSE(bitmap.NextBitSet(p));

    // The same across whole words and the 256-bit allocation step.
    bitmap.SetBitCount(1000);
    bitmap.SetBits();
    bitmap.SetBitCount(33);
    bitmap.SetBitCount(1000);
    EXPECT_EQ(bitmap.TotalBitsSet(), 33);
    // One past the count, so that position 1000 itself is searched too. A highest hit of 33
    // together with a total of 33 means exactly 1 to 33 are set.
    p = 1001;
    ASSERT_TRUE(bitmap.PriorBitSet(p));
    EXPECT_EQ(p, 33);
}

TEST(BitmapTest, WordOperationsKeepPositionsAboveBitCountClear) {
    TQUELDABitmap empty;
    empty.SetBitCount(40);
    empty.NotBits();
    EXPECT_EQ(empty.TotalBitsSet(), 40);
    EXPECT_EQ(SetPositions(empty).back(), 40);

    TQUELDABitmap full;
    full.SetBitCount(40);
    full.SetBits();
    EXPECT_EQ(full.TotalBitsSet(), 40);
    std::int32_t p = 0;
    EXPECT_FALSE(full.NextBitClear(p));

    TQUELDABitmap wide;  // a source with bits beyond this bitmap's count
    wide.SetBitCount(256);
    wide.SetBits();
    TQUELDABitmap narrow;
    Fill(narrow, 40, {2});
    // Only positions 1 to 40 of the 256 set ones may be taken over. Both then agree on 1 to 40, so
    // the XOR below leaves nothing.
    narrow.OrBits(wide);
    EXPECT_EQ(narrow.TotalBitsSet(), 40);
    narrow.XorBits(wide);
    EXPECT_EQ(narrow.TotalBitsSet(), 0);
}

TEST(BitmapTest, SetOperationsCombinePositions) {
    struct Case {
        const char* name;
        void (TQUELDABitmap::*operation)(const TQUELDABitmap&);
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {"and", &TQUELDABitmap::AndBits, {33, 70}},
        {"or", &TQUELDABitmap::OrBits, {1, 33, 64, 70, 99}},
        {"xor", &TQUELDABitmap::XorBits, {1, 64, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the operation changes its target in place.
        TQUELDABitmap target;
        Fill(target, 100, {1, 33, 70});
        TQUELDABitmap source;
        Fill(source, 100, {33, 64, 70, 99});
        (target.*c.operation)(source);
        EXPECT_EQ(SetPositions(target), c.expected);
    }
}

TEST(BitmapTest, ShorterSourceCountsAsClear) {
    TQUELDABitmap target;
    Fill(target, 600, {5, 500});
    TQUELDABitmap shorter;
    Fill(shorter, 10, {5});
    // Position 500 lies beyond the source's 10 positions and counts as clear there, so the AND
    // drops it, while 5 is set in both.
    target.AndBits(shorter);
    EXPECT_EQ(SetPositions(target), (std::vector<std::int32_t>{5}));
}

TEST(BitmapTest, AssignCopiesCountAndBits) {
    TQUELDABitmap source;
    Fill(source, 70, {1, 69});
    TQUELDABitmap target;
    Fill(target, 500, {300});
    target.Assign(source);
    EXPECT_EQ(target.BitCount(), 70);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(SetPositions(target), (std::vector<std::int32_t>{1, 69}));
}

TEST(BitmapTest, PositionsOutsideTheBitmapAreIgnored) {
    TQUELDABitmap bitmap;
    bitmap.SetBitCount(40);
    for (std::int32_t p : {0, -1, 41, 100000}) {
        bitmap.SetBit(p);
        EXPECT_FALSE(bitmap.BitSet(p)) << p;
    }
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
}

TEST(BitmapTest, CountingWalksStopAtMaxBits) {
    struct Case {
        const char* name;
        bool forwards;
        std::int32_t start;
        std::int32_t resultStart;
        // A limit on the running total, not on the steps of one call: from 3 with a count of 4 and
        // a limit of 6, the walk takes 40 and 64, then stops.
        std::int32_t maxBits;
        // True once the walk has moved at least one position, even if maxBits is not reached, as
        // with 6 of 10.
        bool passed;
        std::int32_t value;
        std::int32_t result;
    };
    // Positions 2, 3, 40, 64, 65, 200.
    const Case cases[] = {
        {"forwards three", true, 0, 0, 3, true, 40, 3},
        {"forwards inside a word", true, 2, 0, 1, true, 3, 1},
        {"forwards over all", true, 0, 0, 10, true, 200, 6},
        {"forwards running count", true, 3, 4, 6, true, 64, 6},
        {"forwards nothing left", true, 200, 0, 5, false, 200, 0},
        {"forwards count already full", true, 0, 3, 3, false, 0, 3},
        {"backwards two", false, 201, 0, 2, true, 65, 2},
        {"backwards over all", false, 201, 0, 10, true, 2, 6},
        {"backwards from 1", false, 1, 0, 10, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQUELDABitmap bitmap;
        Fill(bitmap, 200, {2, 3, 40, 64, 65, 200});
        std::int32_t value = c.start;
        std::int32_t result = c.resultStart;
        bool passed = c.forwards ? bitmap.NextBitsSet(value, result, c.maxBits)
                                 : bitmap.PriorBitsSet(value, result, c.maxBits);
        EXPECT_EQ(passed, c.passed);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(result, c.result);
    }
}
