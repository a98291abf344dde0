// The per-descriptor list of locked ranges against a plain model (a list of
// ranges searched one by one): single bytes and longer ranges side by side,
// looked up by byte, by range and by exact start and length, also after
// many removals in any order and with ranges near the top of the address space.

#include "engine/foundation/os/OSLocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using RangeList = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The model: every listed range, compared byte range by byte range.
class ModelLockList {
public:
    bool Overlaps(std::int64_t offset, std::int64_t length) const
    {
        return !OverlappingRanges(offset, length).empty();
    }
    void Add(std::int64_t offset, std::int64_t length) { ranges_.emplace_back(offset, length); }
    bool Remove(std::int64_t offset, std::int64_t length)
    {
        auto it = std::find(ranges_.begin(), ranges_.end(), std::make_pair(offset, length));
        if (it == ranges_.end())
            return false;
        ranges_.erase(it);
        return true;
    }
    bool Empty() const { return ranges_.empty(); }
    RangeList OverlappingRanges(std::int64_t offset, std::int64_t length) const
    {
        RangeList result;
        const std::int64_t last = offset + (length - 1);
        for (const auto& [start, n] : ranges_)
            if (start <= last && offset <= start + (n - 1))
                result.emplace_back(start, n);
        std::sort(result.begin(), result.end());
        return result;
    }
    const RangeList& Ranges() const { return ranges_; }

private:
    RangeList ranges_;
};

enum class LockListOp { Add, Remove, Overlaps, Ranges };

struct LockListStep {
    LockListOp op;
    std::int64_t offset, length;
    bool expected; // Remove's and Overlaps' result (Add: the model's Overlaps must be false)
};

// Runs the steps on both lists: every result, and every range query, agree.
void RunLockListSteps(const std::vector<LockListStep>& steps, const char* name)
{
    kvx::ByteRangeLockList list;
    ModelLockList model;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const LockListStep& s = steps[i];
        SCOPED_TRACE(testing::Message() << name << " step " << i << " at " << s.offset << " length " << s.length);
        switch (s.op) {
        case LockListOp::Add:
            ASSERT_FALSE(model.Overlaps(s.offset, s.length)) << "the table asks for an overlapping add";
            ASSERT_FALSE(list.Overlaps(s.offset, s.length));
            list.Add(s.offset, s.length);
            model.Add(s.offset, s.length);
            break;
        case LockListOp::Remove:
            EXPECT_EQ(list.Remove(s.offset, s.length), s.expected);
            EXPECT_EQ(model.Remove(s.offset, s.length), s.expected);
            break;
        case LockListOp::Overlaps:
            EXPECT_EQ(list.Overlaps(s.offset, s.length), s.expected);
            EXPECT_EQ(model.Overlaps(s.offset, s.length), s.expected);
            break;
        case LockListOp::Ranges:
            EXPECT_EQ(list.OverlappingRanges(s.offset, s.length), model.OverlappingRanges(s.offset, s.length));
            break;
        }
        EXPECT_EQ(list.Empty(), model.Empty());
    }
}

constexpr std::int64_t kHigh = (std::int64_t{1} << 62) + 1; // just above the exclusive share byte
constexpr std::int64_t kTopLockable = INT64_MAX - 1;          // just below the open share byte

struct LockListCase {
    const char* name;
    std::vector<LockListStep> steps;
};

std::vector<LockListCase> LockListCases()
{
    using enum LockListOp;
    return {
    {"a single byte inside and beside a longer range",
     {{Add, 100, 10, false},
      {Overlaps, 105, 1, true},
      {Overlaps, 109, 1, true},
      {Overlaps, 110, 1, false},
      {Overlaps, 99, 1, false},
      {Add, 110, 1, false},
      {Add, 99, 1, false},
      {Overlaps, 98, 2, true},
      {Overlaps, 111, 5, false},
      {Ranges, 0, 1000, false},
      {Ranges, 109, 2, false}}},
    {"a longer range over single bytes",
     {{Add, 50, 1, false},
      {Add, 60, 1, false},
      {Add, 70, 1, false},
      {Overlaps, 51, 9, false},
      {Overlaps, 51, 10, true},
      {Overlaps, 40, 11, true},
      {Overlaps, 0, INT64_MAX / 2, true},
      {Overlaps, 71, INT64_MAX / 2, false},
      {Ranges, 55, 16, false},
      {Ranges, 0, INT64_MAX / 2, false}}},
    {"removal names the exact start and length",
     {{Add, 200, 1, false},
      {Add, 300, 4, false},
      {Remove, 200, 2, false},
      {Remove, 300, 1, false},
      {Remove, 301, 3, false},
      {Remove, 201, 1, false},
      {Remove, 300, 4, true},
      {Remove, 300, 4, false},
      {Overlaps, 300, 4, false},
      {Remove, 200, 1, true},
      {Remove, 200, 1, false},
      {Overlaps, 200, 1, false}}},
    {"a run of neighbouring bytes removed from the middle out",
     {{Add, 1000, 1, false}, {Add, 1001, 1, false}, {Add, 1002, 1, false}, {Add, 1003, 1, false},
      {Add, 1004, 1, false}, {Add, 1005, 1, false}, {Add, 1006, 1, false}, {Add, 1007, 1, false},
      {Remove, 1003, 1, true}, {Remove, 1004, 1, true}, {Overlaps, 1003, 2, false},
      {Overlaps, 1002, 1, true}, {Overlaps, 1005, 1, true}, {Remove, 1000, 1, true},
      {Remove, 1007, 1, true}, {Ranges, 990, 20, false}, {Remove, 1001, 1, true},
      {Remove, 1002, 1, true}, {Remove, 1005, 1, true}, {Remove, 1006, 1, true},
      {Overlaps, 0, 2000, false}}},
    {"ranges near the top of the address space",
     {{Add, kHigh, 1, false},
      {Add, kTopLockable, 1, false},
      {Add, kHigh + 10, 100, false},
      {Overlaps, kHigh, INT64_MAX - kHigh, true},
      {Overlaps, kHigh + 1, 9, false},
      {Overlaps, kTopLockable - 5, 6, true},
      {Overlaps, kTopLockable - 5, 5, false},
      {Ranges, kHigh, INT64_MAX - kHigh, false},
      {Ranges, kHigh + 50, INT64_MAX - kHigh - 50, false},
      {Remove, kTopLockable, 1, true},
      {Overlaps, kHigh + 110, INT64_MAX - kHigh - 110, false}}},
    };
}

TEST(ByteRangeLockList, TableOfCasesAgreesWithTheModel)
{
    for (const LockListCase& c : LockListCases())
        RunLockListSteps(c.steps, c.name);
}

// A transaction's record locks: thousands of single bytes downwards from a
// base, in a shuffled order, all given back at the end (the list then holds
// nothing, and takes the same bytes again).
TEST(ByteRangeLockList, ThousandsOfRecordBytesComeAndGoInAnyOrder)
{
    constexpr std::int64_t base = std::int64_t{1} << 40;
    std::vector<std::int64_t> bytes;
    for (std::int64_t n = 1; n <= 5000; ++n)
        bytes.push_back(base - n);
    std::mt19937_64 random(7);
    kvx::ByteRangeLockList list;
    for (int round = 0; round < 2; ++round) {
        std::shuffle(bytes.begin(), bytes.end(), random);
        for (std::int64_t byte : bytes) {
            ASSERT_FALSE(list.Overlaps(byte, 1)) << byte;
            list.Add(byte, 1);
        }
        for (std::int64_t byte : bytes)
            ASSERT_TRUE(list.Overlaps(byte, 1)) << byte;
        EXPECT_FALSE(list.Overlaps(base, 100));
        EXPECT_TRUE(list.Overlaps(base - 5000, 1000000));
        EXPECT_FALSE(list.Overlaps(base - 6000, 1000));
        const RangeList all = list.OverlappingRanges(0, base);
        ASSERT_EQ(all.size(), bytes.size());
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
        EXPECT_EQ(all.front().first, base - 5000);
        EXPECT_EQ(all.back().first, base - 1);
        std::shuffle(bytes.begin(), bytes.end(), random);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            ASSERT_TRUE(list.Remove(bytes[i], 1)) << bytes[i];
            // The bytes still listed are all found after each removal's moves.
            if (i % 499 == 0) {
                for (std::size_t k = i + 1; k < bytes.size(); ++k)
                    ASSERT_TRUE(list.Overlaps(bytes[k], 1)) << bytes[k] << " after removing " << bytes[i];
            }
        }
        EXPECT_TRUE(list.Empty());
        EXPECT_FALSE(list.Overlaps(0, base));
    }
}

// Random sequences of adds, removals and queries in a small space (where
// they collide and overlap often) and near the top of the address space.
TEST(ByteRangeLockList, RandomSequencesAgreeWithTheModel)
{
    for (const std::int64_t floor : {std::int64_t{0}, kHigh}) {
        std::mt19937_64 random(static_cast<std::uint64_t>(floor) + 11);
        const auto below = [&](std::int64_t n) { return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n)); };
        kvx::ByteRangeLockList list;
        ModelLockList model;
        for (int step = 0; step < 20000; ++step) {
            const std::int64_t offset = floor + below(400);
            const std::int64_t length = below(10) < 7 ? 1 : 1 + below(below(10) == 0 ? 1000 : 12);
            SCOPED_TRACE(testing::Message() << "step " << step << " at " << offset << " length " << length);
            switch (below(5)) {
            case 0:
            case 1: {
                const bool overlaps = model.Overlaps(offset, length);
                ASSERT_EQ(list.Overlaps(offset, length), overlaps);
                if (!overlaps) {
                    list.Add(offset, length);
                    model.Add(offset, length);
                }
                break;
            }
            case 2: {
                // A listed range most of the time, else whatever was drawn.
                std::int64_t start = offset, n = length;
                if (!model.Empty() && below(4) != 0) {
                    const auto& listed = model.Ranges()[static_cast<std::size_t>(below(
                        static_cast<std::int64_t>(model.Ranges().size())))];
                    start = listed.first;
                    n = below(8) == 0 ? listed.second + 1 : listed.second;
                }
                ASSERT_EQ(list.Remove(start, n), model.Remove(start, n));
                break;
            }
            case 3:
                ASSERT_EQ(list.Overlaps(offset, length), model.Overlaps(offset, length));
                break;
            default:
                ASSERT_EQ(list.OverlappingRanges(offset, length), model.OverlappingRanges(offset, length));
                break;
            }
            ASSERT_EQ(list.Empty(), model.Empty());
        }
    }
}

} // namespace
