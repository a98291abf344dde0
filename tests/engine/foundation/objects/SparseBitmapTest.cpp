// Sparse record bitmap: the searches and counting walks of a filtered cursor,
// set operations over 1..BitCount, node release in minimal mode, stored
// objects, and a seeded comparison against a plain ordered set.
#include "engine/foundation/objects/SparseBitmap.h"
#include "engine/foundation/objects/SparseBitmapNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace {

// Exercises a bitmap whose positions start at 1 and whose bits sit in leaves of 256 under a tree
// of nodes. Fill sets the bit count and then the positions, and SetPositions reads them back in
// ascending order through NextBitSet, so comparisons of whole contents also rest on that search.
// Tables of cases give a fresh bitmap to each case, and several run twice, once with nodes freed
// when they empty and once with nodes kept, expecting equal answers. Searches take one variable as
// both start and result, and the start itself is not a candidate. Later tests cover who frees
// stored objects, a random run against std::set, and trees of different depth.
void Fill(TQUELDASparseBitmap& Bitmap, std::int32_t BitCount, std::initializer_list<std::int32_t> Positions) {
    Bitmap.SetBitCount(BitCount);
    for (std::int32_t p : Positions) Bitmap.SetBit(p);
}

// Each search begins above the position just found, so the loop moves forward and ends at the
// first refusal. Starting from 0 lets position 1 be found. Positions set above BitCount do not
// appear in the result.
std::vector<std::int32_t> SetPositions(const TQUELDASparseBitmap& Bitmap) {
    std::vector<std::int32_t> result;
    for (std::int32_t p = 0; Bitmap.NextBitSet(p);) result.push_back(p);
    return result;
}

// Counts its destructions, so tests see which stored objects were freed.
class Tracked : public TQUELDABaseObject {
public:
    explicit Tracked(int& Freed) : FFreed(Freed) {}
    ~Tracked() override { ++FFreed; }

private:
    // A reference to the test's counter, so the counter has to be declared before any bitmap that
    // may free the object in its destructor.
    int& FFreed;
};

} // namespace

// The start position is passed by reference and overwritten only on success. A refused or
// fruitless search has to leave it as it was, which is why the cases that find nothing list their
// start as the expected value.
TEST(SparseBitmapTest, SingleStepSearchesRespectStartGuardsAndBitCount) {
    enum Search { NextSet, NextClear, PriorSet, PriorClear };
    struct Case {
        const char* name;
        std::initializer_list<std::int32_t> set;
        Search search;
        // Exclusive in both directions: a search from 300 with 300 set goes on to 70000 forwards,
        // and one from 70000 goes back to 300. To include BitCount itself, a backward search
        // starts at BitCount + 1.
        std::int32_t start;
        bool found;
        std::int32_t value;
    };
    // BitCount 100,000.
    const Case cases[] = {
        {"next set from 0", {70000}, NextSet, 0, true, 70000},
        {"prior set from BitCount + 1", {70000}, PriorSet, 100001, true, 70000},
        {"next set across leaves and levels", {5, 300, 70000}, NextSet, 300, true, 70000},
        {"prior set across leaves and levels", {5, 300, 70000}, PriorSet, 70000, true, 300},
        {"next set finds position 1", {1}, NextSet, 0, true, 1},
        {"next set at BitCount is refused", {100000}, NextSet, 100000, false, 100000},
        {"next set never above BitCount", {100001}, NextSet, 5, false, 5},
        {"prior set from 0 is refused", {1}, PriorSet, 0, false, 0},
        {"prior set from 1", {1}, PriorSet, 1, false, 1},
        {"prior set starts at BitCount + 1 at most", {100001, 9}, PriorSet, 2000000, true, 9},
        {"next clear in an empty child", {5}, NextClear, 4, true, 6},
        {"next clear after a full leaf", {}, NextClear, 0, true, 257},
        {"next clear stops at BitCount", {99999, 100000}, NextClear, 99998, false, 99998},
        {"prior clear over a full first leaf", {}, PriorClear, 257, false, 257},
        {"prior clear from BitCount + 1", {100000}, PriorClear, 100001, true, 99999},
        {"prior clear of position 1", {}, PriorClear, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQUELDASparseBitmap bitmap(true);
        Fill(bitmap, 100000, c.set);
        // An empty list stands for positions 1 to 256, the whole first leaf. From 0 the next clear
        // position is then 257, in a leaf that does not exist yet, while the prior clear search
        // from 257 passes over the full leaf and finds nothing.
        if (c.set.size() == 0)
            for (std::int32_t p = 1; p <= 256; ++p) bitmap.SetBit(p);  // one full leaf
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

// Checks the landing position and the number of positions passed separately, because a walk that
// runs out of set positions fails yet still reports how many it passed.
TEST(SparseBitmapTest, CountingWalksMoveByMaxBitsSetPositions) {
    struct Case {
        const char* name;
        bool forwards;
        std::int32_t start;
        std::int32_t maxBits;
        bool reached;
        std::int32_t value;  // checked only when reached
        // The set positions the walk passed, equal to maxBits when it got there. Asking for 10
        // from 0 meets 5, 300, 70000 and 80000 and reports 4, and a refused start reports 0.
        std::int32_t result;
    };
    // Positions 5, 300, 70,000 and 80,000; BitCount 100,000.
    const Case cases[] = {
        {"forwards three", true, 0, 3, true, 70000, 3},
        {"forwards beyond the last", true, 0, 10, false, 0, 4},
        {"forwards one from a set position", true, 300, 1, true, 70000, 1},
        {"forwards from BitCount is refused", true, 100000, 1, false, 0, 0},
        {"backwards two", false, 100001, 2, true, 70000, 2},
        {"backwards four", false, 100001, 4, true, 5, 4},
        {"backwards beyond the first", false, 70000, 5, false, 0, 2},
        {"backwards from 0 is refused", false, 0, 1, false, 0, 0},
    };
    for (bool minimal : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TQUELDASparseBitmap bitmap(minimal);
            Fill(bitmap, 100000, {5, 300, 70000, 80000});
            std::int32_t value = c.start;
            std::int32_t result = 0;
            // The start is not counted even when it is set: one step forwards from 300 lands on
            // 70000. Two steps backwards from 100001 pass 80000 and land on 70000.
            bool reached = c.forwards ? bitmap.NextBitsSet(value, result, c.maxBits)
                                      : bitmap.PriorBitsSet(value, result, c.maxBits);
            EXPECT_EQ(reached, c.reached);
            EXPECT_EQ(result, c.result);
            if (c.reached) {
                EXPECT_EQ(value, c.value);
            }
        }
    }
}

// Bit 0 of a word is the lowest position of its group of 32, and any position of the group selects
// the same word. Asking at 20 reads positions 1 to 32, so 1, 2 and 32 give bits 0, 1 and 31, or
// 0x80000003, and 33 belongs to the next word.
TEST(SparseBitmapTest, AWordHoldsThirtyTwoAlignedPositionsUpToBitCount) {
    struct Case {
        const char* name;
        std::int32_t bitCount;
        std::initializer_list<std::int32_t> set;
        std::int32_t at;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"the word of position 1", 100000, {1, 2, 32, 33}, 20, 0x80000003u},
        {"the last word of a leaf", 100000, {225, 256, 257}, 240, 0x80000001u},
        {"the first word of the next leaf", 100000, {256, 257, 288}, 257, 0x80000001u},
        {"a word no leaf holds", 100000, {5}, 70000, 0},
        {"a word across levels", 100000, {65537, 65568}, 65550, 0x80000001u},
        {"BitCount cuts the word", 100, {97, 100, 101, 128}, 98, 0x9u},
        {"position 0 reads clear", 100, {1}, 0, 0},
        {"a position above BitCount reads clear", 100, {97}, 101, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool minimal : {true, false}) {
            TQUELDASparseBitmap bitmap(minimal);
            // Some cases set positions above the bit count on purpose. With a count of 100, the
            // word of 97 to 128 shows 97 as bit 0 and 100 as bit 3, giving 0x9, while 101 and 128
            // are masked out although they were set.
            Fill(bitmap, c.bitCount, c.set);
            EXPECT_EQ(bitmap.WordAt(c.at), c.word);
        }
    }
}

TEST(SparseBitmapTest, ClearingTheLastPositionOfAMinimalBitmapFreesItsNodes) {
    for (bool minimal : {true, false}) {
        SCOPED_TRACE(minimal ? "minimal" : "keeping nodes");
        // A node is built directly as a root of level 0, because the test needs the node count and
        // the result of the node's own ClearBit.
        TQUELDASparseBitmapNode root(nullptr, 0, minimal, true);
        root.SetBit(70000);
        root.SetBit(70001);
        // Both positions fall into the same leaf, so the path below the root is one node for each
        // of the levels 1, 2 and 3, and the second position adds none.
        EXPECT_EQ(root.NodesBelow(), 3);
        // The result tells whether the node is left without positions: false here as 70000
        // remains, then true for the last one. It is the same in both modes, although only the
        // minimal one drops its nodes.
        EXPECT_FALSE(root.ClearBit(70001, true));
        EXPECT_TRUE(root.ClearBit(70000, true));
        EXPECT_EQ(root.NodesBelow(), minimal ? 0 : 3);
        std::int64_t p = 0;
        // With kept nodes the search has to pass through three empty nodes and still report
        // nothing.
        EXPECT_FALSE(root.NextBitSet(p, nullptr));
        root.SetBit(70000);  // a kept node is reused
        EXPECT_EQ(root.NodesBelow(), 3);
    }
}

TEST(SparseBitmapTest, SetOperationsWorkOnOneToBitCount) {
    TQUELDASparseBitmap inverted;
    inverted.SetBitCount(300);
    // 300 is one full leaf and 44 positions of the next, so inverting an empty bitmap has to stop
    // inside the second leaf instead of filling it to 512.
    inverted.NotBits();
    EXPECT_EQ(inverted.TotalBitsSet(), 300);
    TQUELDASparseBitmap only256;
    Fill(only256, 300, {256});
    // The only common position is the last of the first leaf, so the second leaf has to lose all
    // its positions although the other bitmap has nothing there.
    inverted.AndBits(only256);
    EXPECT_EQ(SetPositions(inverted), (std::vector<std::int32_t>{256}));

    struct Case {
        const char* name;
        // A pointer to member lets both operations run through the same body on the same input.
        void (TQUELDASparseBitmap::*operation)(const TQUELDASparseBitmap&);
        std::vector<std::int32_t> expected;
    };
    // Target 1, 700, 65,537, 900,000; source 700, 65,536, 900,000, 1,000,001
    // (the last beyond BitCount 1,000,000).
    const Case cases[] = {
        {"and", &TQUELDASparseBitmap::AndBits, {700, 900000}},
        {"or", &TQUELDASparseBitmap::OrBits, {1, 700, 65536, 65537, 900000}},
    };
    for (bool minimal : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TQUELDASparseBitmap target(minimal);
            Fill(target, 1000000, {1, 700, 65537, 900000});
            TQUELDASparseBitmap source(minimal);
            // 65536 ends one block of 65,536 positions and the target's 65537 begins the next, so
            // an error of one in splitting a position would show. The source's bit count is larger
            // than the target's, and its 1000001 must not come in through the or.
            Fill(source, 2000000, {700, 65536, 900000, 1000001});
            (target.*c.operation)(source);
            EXPECT_EQ(SetPositions(target), c.expected);
            EXPECT_EQ(target.TotalBitsSet(), static_cast<std::int32_t>(c.expected.size()));
        }
    }

    TQUELDASparseBitmap all;
    all.SetBitCount(70000);
    all.SetBits();
    EXPECT_EQ(all.TotalBitsSet(), 70000);
    // Leaves a single gap in a full bitmap, so the inversion that follows has to empty every full
    // leaf and keep just 65536.
    all.ClearBit(65536);
    all.NotBits();
    EXPECT_EQ(SetPositions(all), (std::vector<std::int32_t>{65536}));
    all.ClearBits();
    EXPECT_EQ(all.TotalBitsSet(), 0);
}

TEST(SparseBitmapTest, AssignCopiesBitCountAndTree) {
    TQUELDASparseBitmap source;
    Fill(source, 500000, {3, 65536, 400000});
    TQUELDASparseBitmap target(true);
    // 300000 lies above this bitmap's count of 10 but would come into view once Assign raises the
    // count to 500000, so anything left of the old tree would show up in the walk.
    Fill(target, 10, {4, 300000});
    target.Assign(source);
    EXPECT_EQ(target.BitCount(), 500000);
    EXPECT_EQ(SetPositions(target), (std::vector<std::int32_t>{3, 65536, 400000}));
    source.ClearBit(3);  // the copy is independent
    EXPECT_TRUE(target.BitSet(3));

    // Onto trees that share some leaves and nodes with the source and not
    // others, keeping their nodes or not, and from an empty source.
    for (bool minimal : {true, false}) {
        SCOPED_TRACE(minimal ? "minimal" : "keeping nodes");
        const std::vector<std::int32_t> from{2, 3, 257, 65536, 65537, 400000, 499999};
        TQUELDASparseBitmap full(minimal);
        Fill(full, 500000, {2, 3, 257, 65536, 65537, 400000, 499999});
        TQUELDASparseBitmap onto(minimal);
        // Meets the source in several ways: 1 and 3 share a leaf with 2 and 3, 258 shares one with
        // 257, and 70000, 131072 and 450000 sit in leaves the source lacks but under nodes it has.
        // For 499999 the target has no node yet, so Assign has to overwrite, empty and create in
        // one pass.
        Fill(onto, 500000, {1, 3, 258, 70000, 131072, 450000});
        onto.Assign(full);
        EXPECT_EQ(SetPositions(onto), from);
        EXPECT_EQ(onto.TotalBitsSet(), static_cast<std::int32_t>(from.size()));
        TQUELDASparseBitmap empty(minimal);
        empty.SetBitCount(500000);
        onto.Assign(empty);
        EXPECT_EQ(onto.TotalBitsSet(), 0);
        std::int32_t p = 0;
        EXPECT_FALSE(onto.NextBitSet(p));
        // Refills the tree that was just emptied, which in the keeping mode still may hold nodes
        // from before.
        onto.Assign(full);
        EXPECT_EQ(SetPositions(onto), from);
    }
}

TEST(SparseBitmapTest, StoredObjectsAreReplacedAndFreedByAnOwningBitmap) {
    int freed = 0;
    {
        TQUELDASparseBitmap bitmap(true, true);
        bitmap.SetBitCount(1000);
        auto* first = new Tracked(freed);
        bitmap.SetBit(10, first);
        TQUELDABaseObject* found = nullptr;
        ASSERT_TRUE(bitmap.BitSet(10, found));
        EXPECT_EQ(found, first);
        bitmap.SetBit(10, new Tracked(freed));  // replaces and frees the first
        EXPECT_EQ(freed, 1);

        auto* kept = new Tracked(freed);
        bitmap.SetBit(20, kept);
        std::int32_t p = 10;
        ASSERT_TRUE(bitmap.NextBitSet(p, found));
        EXPECT_EQ(found, kept);
        // BitCount + 1 is the highest useful start for a backward search, and from there it
        // reaches 20 before 10.
        p = 1001;
        ASSERT_TRUE(bitmap.PriorBitSet(p, found));
        EXPECT_EQ(found, kept);
        // With false the object goes back to the caller, who has to delete it. Left at its
        // default, as for position 30 below, the argument makes an owning bitmap free the object.
        bitmap.ClearBit(20, false);  // taken out without freeing
        EXPECT_EQ(freed, 1);
        delete kept;
        EXPECT_EQ(freed, 2);

        bitmap.SetBit(30, new Tracked(freed));
        bitmap.ClearBit(30);
        EXPECT_EQ(freed, 3);
        bitmap.ClearBits();  // frees the one at 10
        EXPECT_EQ(freed, 4);
        bitmap.SetBit(40, new Tracked(freed));
    }
    EXPECT_EQ(freed, 5);  // the destructor frees what is left
}

TEST(SparseBitmapTest, AssignNeverSharesObjectsWithAnOwningBitmap) {
    int freed = 0;
    // Does not own its objects, and is declared outside the block so that it outlives the owner.
    TQUELDASparseBitmap borrowed(false, false);
    {
        TQUELDASparseBitmap owner(false, true);
        owner.SetBitCount(100);
        owner.SetBit(7, new Tracked(freed));
        TQUELDASparseBitmap ownerCopy(false, true);
        ownerCopy.Assign(owner);
        TQUELDABaseObject* found = nullptr;
        ASSERT_TRUE(ownerCopy.BitSet(7, found));
        // The position is copied but its object is not: with the same pointer in two owning
        // bitmaps, both destructors would delete it.
        EXPECT_EQ(found, nullptr);
        borrowed.Assign(owner);
        ASSERT_TRUE(borrowed.BitSet(7, found));
        // A bitmap that does not own takes the pointer itself. It is valid only while the owner
        // holds the object, so it is looked at inside the block.
        EXPECT_NE(found, nullptr);
    }
    EXPECT_EQ(freed, 1);  // freed once, by its owner
}

// Random positions, searches, walks and set operations checked against an
// ordered set; seeded so that a failure repeats.
TEST(SparseBitmapTest, AgreesWithAnOrderedSet) {
    // One generator serves both modes, so the second pass continues the sequence and works on
    // other positions than the first.
    std::mt19937 random(20261212);
    const std::int32_t bitCount = 3000000;
    // Half the draws are spread over 1 to limit. The others fall on the first 600 positions of one
    // of 40 blocks of 65,536, which fills a few leaves densely. That branch ignores limit and
    // reaches 65536 * 39 + 600 = 2556504, so limit must not be smaller.
    auto position = [&](std::int32_t limit) {
        // Clusters inside a few leaves plus scattered positions.
        return random() % 2 ? static_cast<std::int32_t>(random() % limit) + 1
                            : static_cast<std::int32_t>(65536 * (random() % 40) + random() % 600 + 1);
    };
    for (bool minimal : {true, false}) {
        SCOPED_TRACE(minimal ? "minimal" : "keeping nodes");
        TQUELDASparseBitmap bitmap(minimal);
        bitmap.SetBitCount(bitCount);
        std::set<std::int32_t> model;
        for (int i = 0; i < 4000; ++i) {
            std::int32_t p = position(bitCount);
            // About one step in four clears, often a position that was never set, which must leave
            // the count unchanged just as erase does in the model.
            if (random() % 4 == 0) {
                bitmap.ClearBit(p);
                model.erase(p);
            } else {
                bitmap.SetBit(p);
                model.insert(p);
            }
        }
        ASSERT_EQ(bitmap.TotalBitsSet(), static_cast<std::int32_t>(model.size()));
        for (int i = 0; i < 2000; ++i) {
            // One below a valid position, so the start runs from 0 to BitCount - 1 and is not
            // refused by the forward searches.
            std::int32_t start = position(bitCount) - 1;
            // upper_bound skips the start itself, matching the exclusive start of NextBitSet.
            auto after = model.upper_bound(start);
            std::int32_t value = start;
            ASSERT_EQ(bitmap.NextBitSet(value), after != model.end()) << start;
            if (after != model.end()) {
                ASSERT_EQ(value, *after);
            }

            std::int32_t backFrom = start + 1;
            // lower_bound gives the first position at or above backFrom, so the element before it
            // is the nearest one strictly below. When it equals begin() there is none.
            auto before = model.lower_bound(backFrom);
            value = backFrom;
            ASSERT_EQ(bitmap.PriorBitSet(value), before != model.begin()) << backFrom;
            if (before != model.begin()) {
                ASSERT_EQ(value, *std::prev(before));
            }

            std::int32_t clear = start;
            do ++clear;
            while (model.count(clear));
            value = start;
            ASSERT_TRUE(bitmap.NextBitClear(value));
            ASSERT_EQ(value, clear);

            // The word of the position after the start, 32 at a time.
            const std::int32_t at = start + 1;
            // Rounds down to the first position of the aligned group: 32 gives 1, and 33 gives 33.
            const std::int32_t wordFirst = (at - 1) / 32 * 32 + 1;
            std::uint32_t expectedWord = 0;
            for (std::int32_t k = 0; k < 32; ++k)
                if (model.count(wordFirst + k)) expectedWord |= 1u << k;
            ASSERT_EQ(bitmap.WordAt(at), expectedWord) << at;

            // Walks of up to 300 positions are longer than a leaf can hold, so they have to cross
            // from leaf to leaf.
            std::int32_t maxBits = static_cast<std::int32_t>(random() % 300) + 1;
            std::int32_t count = 0;
            value = start;
            std::int32_t available = static_cast<std::int32_t>(std::distance(after, model.end()));
            ASSERT_EQ(bitmap.NextBitsSet(value, count, maxBits), available >= maxBits);
            ASSERT_EQ(count, std::min(available, maxBits));
            if (available >= maxBits) {
                // after is already the first position passed, hence maxBits - 1 further steps.
                // Backwards, before lies one beyond the first position passed, so the full maxBits
                // steps are taken.
                ASSERT_EQ(value, *std::next(after, maxBits - 1));
            }

            count = 0;
            value = backFrom;
            available = static_cast<std::int32_t>(std::distance(model.begin(), before));
            ASSERT_EQ(bitmap.PriorBitsSet(value, count, maxBits), available >= maxBits);
            ASSERT_EQ(count, std::min(available, maxBits));
            if (available >= maxBits) {
                ASSERT_EQ(value, *std::prev(before, maxBits));
            }
        }

        TQUELDASparseBitmap other(minimal);
        other.SetBitCount(bitCount);
        std::set<std::int32_t> otherModel;
        for (int i = 0; i < 3000; ++i) {
            std::int32_t p = position(bitCount);
            other.SetBit(p);
            otherModel.insert(p);
        }
        TQUELDASparseBitmap intersection(minimal);
        // Both operations change their target, so they run on copies, and bitmap keeps its
        // contents for the inversion at the end.
        intersection.Assign(bitmap);
        intersection.AndBits(other);
        TQUELDASparseBitmap both(minimal);
        both.Assign(bitmap);
        both.OrBits(other);
        std::vector<std::int32_t> expectedAnd, expectedOr;
        std::set_intersection(model.begin(), model.end(), otherModel.begin(), otherModel.end(),
                              std::back_inserter(expectedAnd));
        std::set_union(model.begin(), model.end(), otherModel.begin(), otherModel.end(),
                       std::back_inserter(expectedOr));
        EXPECT_EQ(SetPositions(intersection), expectedAnd);
        EXPECT_EQ(SetPositions(both), expectedOr);

        bitmap.NotBits();
        // The total shows that the inversion stayed within 1 to BitCount, and the loop after it
        // that no position of the model is still set.
        EXPECT_EQ(bitmap.TotalBitsSet(), bitCount - static_cast<std::int32_t>(model.size()));
        for (std::int32_t p : model) ASSERT_FALSE(bitmap.BitSet(p)) << p;
    }
}

TEST(SparseBitmapTest, PositionsOutsideTheTreeAreIgnored) {
    struct Case {
        std::int32_t level;
        std::int32_t position;
        bool kept;
    };
    // A root of level 2 covers 65,536 positions, one of level 3 covers 256.
    const Case cases[] = {{0, 0, false},     {0, -5, false},  {0, 2147483647, true}, {2, 65536, true},
                          {2, 65537, false}, {3, 256, true},  {3, 257, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " position " << c.position);
        TQUELDASparseBitmap bitmap(true, true, c.level);
        // The largest 32-bit count, so that the reach of the tree alone decides what is kept. Each
        // level down divides that reach by 256, and a root of level 0 still takes 2147483647.
        bitmap.SetBitCount(2147483647);
        bitmap.SetBit(c.position);
        EXPECT_EQ(bitmap.BitSet(c.position), c.kept);
        EXPECT_EQ(bitmap.TotalBitsSet(), c.kept ? 1 : 0);
        // Clearing is tried for the refused positions too, where it must do nothing.
        bitmap.ClearBit(c.position);
        EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    }
}

TEST(SparseBitmapTest, TreesOfDifferentDepthCombine) {
    TQUELDASparseBitmap shallow(false, true, 2);  // positions 1..65,536
    Fill(shallow, 100000, {3, 300, 65536});
    TQUELDASparseBitmap deep;
    Fill(deep, 100000, {300, 65536, 70000});

    TQUELDASparseBitmap intersection(false, true, 2);
    intersection.Assign(shallow);
    // 70000 lies beyond the reach of the shallow tree and has no counterpart there, while 300 and
    // 65536 have to be matched although they sit at different depths below the two roots.
    intersection.AndBits(deep);
    EXPECT_EQ(SetPositions(intersection), (std::vector<std::int32_t>{300, 65536}));

    TQUELDASparseBitmap both;
    both.Assign(deep);
    // The source ends at 65536, so the deeper target has to keep its 70000 and gain only 3.
    both.OrBits(shallow);
    EXPECT_EQ(SetPositions(both), (std::vector<std::int32_t>{3, 300, 65536, 70000}));

    TQUELDASparseBitmap copy(false, true, 2);
    copy.Assign(deep);  // takes the source's depth: nothing is lost
    EXPECT_EQ(SetPositions(copy), (std::vector<std::int32_t>{300, 65536, 70000}));
}
