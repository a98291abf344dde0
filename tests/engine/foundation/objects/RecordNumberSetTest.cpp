// Record number set behind a table's record locks: numbers below 1, repeated
// inserts and erases, and seeded comparisons against a plain ordered set
// under patterns that crowd the probe runs (strides, wrapping runs, growth,
// a large set emptied and filled again).
#include "engine/foundation/objects/RecordNumberSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

TEST(RecordNumberSetTest, HoldsNoNumberBelowOneAndEachNumberOnce)
{
    TQUELDARecordNumberSet set;
    EXPECT_FALSE(set.Insert(0));
    EXPECT_FALSE(set.Insert(-5));
    EXPECT_FALSE(set.Contains(0));
    EXPECT_FALSE(set.Erase(7));
    EXPECT_TRUE(set.Insert(7));
    EXPECT_FALSE(set.Insert(7));
    EXPECT_TRUE(set.Insert(INT32_MAX));
    EXPECT_EQ(set.Count(), 2);
    EXPECT_TRUE(set.Contains(INT32_MAX));
    EXPECT_EQ(set.Sorted(), (std::vector<std::int32_t>{7, INT32_MAX}));
    EXPECT_TRUE(set.Erase(7));
    EXPECT_FALSE(set.Erase(7));
    EXPECT_FALSE(set.Contains(7));
    EXPECT_TRUE(set.Erase(INT32_MAX));
    EXPECT_EQ(set.Count(), 0);
    EXPECT_TRUE(set.Sorted().empty());
    // Close together (sorted through a bitmap of their span): the numbers at
    // the ends of its words come back in order, and once only.
    for (std::int32_t n : {128, 65, 1, 64, 2, 63, 129})
        EXPECT_TRUE(set.Insert(n));
    EXPECT_EQ(set.Sorted(), (std::vector<std::int32_t>{1, 2, 63, 64, 65, 128, 129}));
    set.Clear();
    EXPECT_EQ(set.Count(), 0);
    EXPECT_FALSE(set.Contains(64));
    EXPECT_TRUE(set.Sorted().empty());
    EXPECT_TRUE(set.Insert(64));
    EXPECT_EQ(set.Sorted(), (std::vector<std::int32_t>{64}));
}

TEST(RecordNumberSetTest, AgreesWithAnOrderedSet)
{
    struct Case {
        const char* Name;
        std::int32_t Stride;  // numbers drawn as Stride * k
        std::int32_t Range;   // k in 1..Range
        int Steps;
        int EraseShare;       // per cent of steps that erase
    };
    const Case cases[] = {
        {"few locks at a time", 1, 64, 4000, 50},
        {"a transaction's many", 1, 200000, 60000, 10},
        {"strides of a power of two", 4096, 5000, 20000, 40},
        {"odd strides", 257, 3000, 20000, 45},
        {"mostly erasing", 1, 2000, 30000, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 random(20261214u + static_cast<unsigned>(c.Stride));
        std::uniform_int_distribution<std::int32_t> pick(1, c.Range);
        std::uniform_int_distribution<int> share(0, 99);
        TQUELDARecordNumberSet set;
        std::set<std::int32_t> expected;
        for (int step = 0; step < c.Steps; ++step) {
            const std::int32_t n = c.Stride * pick(random);
            if (share(random) < c.EraseShare)
                ASSERT_EQ(set.Erase(n), expected.erase(n) == 1) << n;
            else
                ASSERT_EQ(set.Insert(n), expected.insert(n).second) << n;
            ASSERT_EQ(set.Count(), static_cast<std::int32_t>(expected.size()));
            const std::int32_t probe = c.Stride * pick(random);
            ASSERT_EQ(set.Contains(probe), expected.count(probe) == 1) << probe;
        }
        EXPECT_EQ(set.Sorted(), std::vector<std::int32_t>(expected.begin(), expected.end()));
        // Emptied (a large table is given back) and filled again.
        for (std::int32_t n : std::vector<std::int32_t>(expected.begin(), expected.end()))
            ASSERT_TRUE(set.Erase(n));
        EXPECT_EQ(set.Count(), 0);
        EXPECT_FALSE(set.Contains(c.Stride));
        for (std::int32_t k = 1; k <= 100; ++k)
            ASSERT_TRUE(set.Insert(c.Stride * k));
        for (std::int32_t k = 1; k <= 100; ++k)
            ASSERT_TRUE(set.Contains(c.Stride * k));
        EXPECT_EQ(set.Count(), 100);
        // Emptied at once (a transaction's end) and filled again.
        for (std::int32_t n : std::vector<std::int32_t>(expected.begin(), expected.end()))
            set.Insert(n);
        set.Clear();
        EXPECT_EQ(set.Count(), 0);
        EXPECT_TRUE(set.Sorted().empty());
        for (std::int32_t n : std::vector<std::int32_t>(expected.begin(), expected.end()))
            ASSERT_FALSE(set.Contains(n)) << n;
        for (std::int32_t n : std::vector<std::int32_t>(expected.begin(), expected.end()))
            ASSERT_TRUE(set.Insert(n)) << n;
        EXPECT_EQ(set.Sorted(), std::vector<std::int32_t>(expected.begin(), expected.end()));
    }
}
