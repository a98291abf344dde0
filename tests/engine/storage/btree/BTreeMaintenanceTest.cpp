// Key maintenance of the B-tree through the cursor: randomised inserts and
// deletes against an ordered reference model (tree verified, sequence
// numbers and counts compared with the model), page splits and root
// changes, unique checks, missing keys, and a failed insert that must leave
// the files as they were last written.
#include "engine/foundation/errors/ErrorCodes.h"
#include "tests/engine/storage/cursor/CursorFixture.h"

#include <gtest/gtest.h>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <cstdio>
#include <cstring>
#include <random>

namespace kvx::test {
namespace {

// An ordered set with ranks: the reference model of one index.
using TModel = __gnu_pbds::tree<std::pair<std::int32_t, std::int32_t>, __gnu_pbds::null_type,
                                std::less<std::pair<std::int32_t, std::int32_t>>, __gnu_pbds::rb_tree_tag,
                                __gnu_pbds::tree_order_statistics_node_update>;

class BTreeMaintenance : public ::testing::Test {
protected:
    // Table T1 (ID INTEGER, Name VARCHAR(nameLength)) with a non-unique
    // secondary index on the ID (text = false) or on the name (text = true),
    // on pages of pageSize bytes, with one record that every key points to.
    void Build(bool text, std::uint16_t nameLength, std::int32_t pageSize, bool unique = false)
    {
        auto fields = T1Fields();
        fields[1].Length = nameLength;
        TQUELDAIndexSlotArray indexes{};
        indexes[1] = IndexOn("Ix", {static_cast<std::uint16_t>(text ? 2 : 1)}, unique);
        table.Create(fields, indexes, 1, {}, pageSize);
        text_ = text;
        cursor.SetTableName("T1");
        cursor.OpenCursor();
        record_.assign(cursor.RecordSize(), 0);
        table.Append(1);
        cursor.SelectIndex(1);
    }

    // The key of value v with record ID id.
    TQUELDAKeyBuffer Key(std::int32_t v, std::int32_t id)
    {
        std::fill(record_.begin(), record_.end(), 0);
        TQUELDACursor::PutRecordID(record_.data(), id);
        const TQUELDAFieldDefinition* f = cursor.GetFieldDefinitionByPos(text_ ? 2 : 1);
        record_[f->Offset] = 1;
        if (text_) {
            // Zero-padded, so that the bytes sort like the numbers.
            std::snprintf(reinterpret_cast<char*>(&record_[f->Offset + 1]), 12, "%011d", v + 1000000000);
        } else {
            std::memcpy(&record_[f->Offset + 1], &v, 4);
        }
        TQUELDAKeyBuffer key{};
        cursor.GetKeyValues(record_.data(), key.data());
        return key;
    }

    // Lets the cursor see `count` records, as the record writer would.
    void SetCount(std::int32_t count)
    {
        table.data.SetRecordCount(count);
        cursor.RefreshRangeAndFilters();
    }

    bool TreeSound(std::int32_t count)
    {
        const std::int32_t root = cursor.GetRootPageNumber();
        return count == 0 ? root == 0 : cursor.VerifyIndexPage(root, nullptr, count);
    }

    // Walks the whole index with MoveBy and compares it with the model.
    void ExpectScanMatches(const TModel& model)
    {
        ASSERT_TRUE(TreeSound(static_cast<std::int32_t>(model.size())));
        if (model.empty())
            return;
        cursor.GoToSequenceNumber(1);
        std::int32_t n = 0;
        for (const auto& [v, id] : model) {
            ++n;
            ASSERT_FALSE(cursor.IsEOF()) << n;
            ASSERT_EQ(cursor.RecordNumber(), n);
            ASSERT_EQ(std::memcmp(cursor.GetCurrentKey(), Key(v, id).data(), cursor.KeySize()), 0) << n;
            cursor.MoveBy(1);
        }
        EXPECT_TRUE(cursor.IsEOF());
    }

    // Random inserts and deletes; after each one the changed key is searched
    // and its sequence number compared with the model's rank; the whole tree
    // is compared every `fullCheckEvery` steps and at the end.
    void RunRandom(std::uint32_t seed, int steps, int valueRange, int fullCheckEvery)
    {
        std::mt19937 rng(seed);
        TModel model;
        std::int32_t nextID = 1;
        for (int step = 1; step <= steps; ++step) {
            const bool insert = model.empty() || rng() % 100 < 55;
            std::pair<std::int32_t, std::int32_t> changed;
            if (insert) {
                changed = {static_cast<std::int32_t>(rng() % valueRange) - valueRange / 2, nextID++};
                cursor.InsertKey(Key(changed.first, changed.second).data(), 1);
                model.insert(changed);
            } else {
                changed = *model.find_by_order(rng() % model.size());
                cursor.DeleteKey(Key(changed.first, changed.second).data());
                model.erase(changed);
            }
            SetCount(static_cast<std::int32_t>(model.size()));
            if (!model.empty()) {
                const std::int32_t rank = static_cast<std::int32_t>(model.order_of_key(changed));
                const bool found = cursor.SearchKey(Key(changed.first, changed.second).data(), true, false);
                ASSERT_EQ(found, insert) << "step " << step;
                if (rank < static_cast<std::int32_t>(model.size()))
                    ASSERT_EQ(cursor.RecordNumber(), rank + 1) << "step " << step;
                else
                    ASSERT_TRUE(cursor.IsEOF()) << "step " << step;
                const std::int32_t nth = static_cast<std::int32_t>(rng() % model.size());
                cursor.GoToSequenceNumber(nth + 1);
                const auto [v, id] = *model.find_by_order(nth);
                ASSERT_EQ(std::memcmp(cursor.GetCurrentKey(), Key(v, id).data(), cursor.KeySize()), 0)
                    << "step " << step;
            }
            if (step % fullCheckEvery == 0)
                ExpectScanMatches(model);
            if (HasFatalFailure())
                return;
        }
        ExpectScanMatches(model);
        // Emptying the tree takes it back to no root at all.
        while (!model.empty()) {
            const auto [v, id] = *model.begin();
            cursor.DeleteKey(Key(v, id).data());
            model.erase(model.begin());
        }
        EXPECT_EQ(cursor.GetRootPageNumber(), 0);
    }

    TempDir dir;
    TTestTable table{dir};
    TTestCursorTable shared{table};
    TQUELDACursor cursor{shared};
    std::vector<std::uint8_t> record_;
    bool text_ = false;
};

TEST_F(BTreeMaintenance, RandomSmallKeysAgreeWithModel)
{
    Build(false, 20, 1024);
    RunRandom(20261212, LongRunCount(20000, 100000), 2000, 10000);
}

TEST_F(BTreeMaintenance, RandomLargeKeysMergeAndBalanceInteriorPages)
{
    // Few entries per page: deep trees whose interior pages merge, balance
    // and collapse, including pages whose parent has a single entry.
    Build(true, 100, 1024);
    RunRandom(7, 6000, 400, 250);
}

TEST_F(BTreeMaintenance, RandomKeysOfAThirdOfAPage)
{
    // Three entries per interior page: a page keeping one entry is not
    // under-full, so its only child can lose its last key and empty it.
    Build(true, 300, 1024);
    RunRandom(99, 3000, 300, 100);
}

TEST_F(BTreeMaintenance, FirstKeyMakesOneLeafRootAndLastDeleteFreesIt)
{
    Build(false, 20, 1024);
    cursor.InsertKey(Key(5, 1).data(), 1);
    const std::int32_t root = cursor.GetRootPageNumber();
    ASSERT_NE(root, 0);
    TQUELDAPage* page = nullptr;
    ASSERT_TRUE(cursor.GetIndexPage(root, page));
    EXPECT_EQ(page->PageType(), QUELDA_PAGEROOTLEAF);
    cursor.PutPage(page);
    cursor.DeleteKey(Key(5, 1).data());
    EXPECT_EQ(cursor.GetRootPageNumber(), 0);
    EXPECT_EQ(table.index.GetHeader().NextFreePage, root);
    EXPECT_EQ(RaisedCode([&] { cursor.DeleteKey(Key(5, 1).data()); }), QUELDA_INDEXCORRUPT);
}

TEST_F(BTreeMaintenance, RootSplitGivesTwoEntriesCountingEveryKey)
{
    Build(false, 20, 1024);
    // Keys of 9 bytes: a leaf holds 1,011 / 13 = 77 entries.
    int n = 0;
    while (true) {
        cursor.InsertKey(Key(n, n + 1).data(), 1);
        ++n;
        TQUELDAPage* root = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(cursor.GetRootPageNumber(), root));
        const bool split = root->PageType() == QUELDA_PAGEROOT;
        if (split) {
            ASSERT_EQ(root->NumberOfKeys(), 2);
            EXPECT_EQ(root->GetLowerKeyCount(1), 39);
            EXPECT_EQ(root->GetLowerKeyCount(2), 39);
            EXPECT_EQ(root->GetLowerKeyCount(1) + root->GetLowerKeyCount(2), n);
        }
        cursor.PutPage(root);
        if (split)
            break;
    }
    EXPECT_EQ(n, 78);
    // A key below every other one becomes the first separator.
    cursor.InsertKey(Key(-100, 999).data(), 1);
    TQUELDAPage* root = nullptr;
    ASSERT_TRUE(cursor.GetIndexPage(cursor.GetRootPageNumber(), root));
    EXPECT_EQ(std::memcmp(root->GetKey(1), Key(-100, 999).data(), cursor.KeySize()), 0);
    cursor.PutPage(root);
    EXPECT_TRUE(TreeSound(n + 1));
}

TEST_F(BTreeMaintenance, UniqueIndexReportsDuplicatesByIndexName)
{
    Build(false, 20, 1024, true);
    cursor.InsertKey(Key(3, 1).data(), 1);
    EXPECT_TRUE(cursor.CheckKeyViolation(Key(3, 2).data()));
    EXPECT_FALSE(cursor.CheckKeyViolation(Key(4, 1).data()));
    EXPECT_TRUE(cursor.KeyExistsForRecord(Key(3, 1).data(), 1));
    EXPECT_FALSE(cursor.KeyExistsForRecord(Key(3, 1).data(), 2));
    EXPECT_EQ(RaisedCode([&] { cursor.RaiseKeyViolation(); }), QUELDA_KEYVIOL);
    EXPECT_NE(RaisedText([&] { cursor.RaiseKeyViolation(); }).find("'Ix'"), std::string::npos);
    cursor.SelectIndex(0);
    EXPECT_NE(RaisedText([&] { cursor.RaiseKeyViolation(); }).find("'Primary'"), std::string::npos);
}

TEST_F(BTreeMaintenance, FailedInsertLeavesTheLastWrittenTree)
{
    Build(false, 20, 1024);
    // Fill one leaf, write it, then let the index file refuse to grow: the
    // split of the next insert fails half-way.
    for (int i = 0; i < 77; ++i)
        cursor.InsertKey(Key(i, i + 1).data(), 1);
    table.Flush();
    const auto before = table.index.GetHeader();
    table.settings.MaximumFileSize = table.index.FileSize();
    EXPECT_EQ(RaisedCode([&] { cursor.InsertKey(Key(500, 500).data(), 1); }), QUELDA_TABLEFULL);
    table.settings.MaximumFileSize = 128000000000LL;
    EXPECT_EQ(table.index.GetHeader().RootPages, before.RootPages);
    EXPECT_EQ(table.index.GetHeader().NextEndingPage, before.NextEndingPage);
    EXPECT_FALSE(cursor.KeyExists(Key(500, 500).data()));
    EXPECT_TRUE(TreeSound(77));
    // The table goes on as if the failed insert had never started.
    cursor.InsertKey(Key(500, 500).data(), 1);
    EXPECT_TRUE(TreeSound(78));
}

} // namespace
} // namespace kvx::test
