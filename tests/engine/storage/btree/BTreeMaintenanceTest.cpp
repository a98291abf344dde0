// Key maintenance of the B-tree through the cursor: randomised inserts and
// deletes against an ordered reference model (tree verified, sequence
// numbers and counts compared with the model), page splits and root
// changes, removals in every order with the tree's reshaping they cause,
// unique checks, missing keys refused with every page as it was, the pages
// a removal fetches, a failed insert that must leave the files as they
// were last written, and keys inserted as a batch.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/btree/BTree.h"
#include "engine/storage/btree/SortedKeys.h"
#include "tests/engine/storage/cursor/CursorFixture.h"
#include "tests/support/ScopedUmask.h"

#include <gtest/gtest.h>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>

namespace kvx::test {
namespace {

// An ordered set with ranks: the reference model of one index.
using TModel = __gnu_pbds::tree<std::pair<std::int32_t, std::int32_t>, __gnu_pbds::null_type,
                                std::less<std::pair<std::int32_t, std::int32_t>>, __gnu_pbds::rb_tree_tag,
                                __gnu_pbds::tree_order_statistics_node_update>;

// Page numbers and key counts of each level of a tree, root first, each
// level from left to right.
using TShape = std::vector<std::vector<std::pair<std::int32_t, int>>>;

class BTreeMaintenance : public ::testing::Test {
protected:
    // Table T1 (ID INTEGER, Name VARCHAR(nameLength)) with a non-unique
    // secondary index on the ID (text = false) or on the name (text = true),
    // on pages of pageSize bytes, with one record that every key points to.
    void Build(bool text, std::uint16_t nameLength, std::int32_t pageSize, bool unique = false,
               std::uint8_t compression = 0, bool noKeyStatistics = false)
    {
        auto fields = T1Fields();
        fields[1].Length = nameLength;
        TQUELDAIndexSlotArray indexes{};
        indexes[1] = IndexOn("Ix", {static_cast<std::uint16_t>(text ? 2 : 1)}, unique);
        indexes[1].KeyCompressionType = compression;
        indexes[1].NoKeyStatistics = noKeyStatistics;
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

    // Page numbers and key counts of each level of the tree, root first,
    // each level from left to right.
    TShape Shape()
    {
        TShape shape;
        std::vector<std::int32_t> level;
        if (cursor.GetRootPageNumber() != 0)
            level.push_back(cursor.GetRootPageNumber());
        while (!level.empty()) {
            std::vector<std::int32_t> below;
            shape.emplace_back();
            for (const std::int32_t number : level) {
                TQUELDAPage* page = nullptr;
                if (!cursor.GetIndexPage(number, page)) {
                    ADD_FAILURE() << "page " << number;
                    return shape;
                }
                shape.back().emplace_back(number, page->NumberOfKeys());
                if (!page->IsLeaf())
                    for (int i = 1; i <= page->NumberOfKeys(); ++i)
                        below.push_back(page->GetRecordNumber(i));
                cursor.PutPage(page);
            }
            level = std::move(below);
        }
        return shape;
    }

    // The leaves from left to right hold the model's keys in order, each
    // linked to its neighbours in the leaf chain.
    void ExpectLeavesMatch(const TModel& model)
    {
        const TShape shape = Shape();
        auto expected = model.begin();
        std::int32_t left = 0;
        const std::size_t leafCount = shape.empty() ? 0 : shape.back().size();
        for (std::size_t i = 0; i < leafCount; ++i) {
            const std::int32_t number = shape.back()[i].first;
            TQUELDAPage* leaf = nullptr;
            ASSERT_TRUE(cursor.GetIndexPage(number, leaf));
            EXPECT_EQ(leaf->LeftNumber(), left) << number;
            EXPECT_EQ(leaf->RightNumber(), i + 1 < leafCount ? shape.back()[i + 1].first : 0) << number;
            for (int k = 1; k <= leaf->NumberOfKeys() && expected != model.end(); ++k, ++expected)
                EXPECT_EQ(std::memcmp(leaf->GetKey(k), Key(expected->first, expected->second).data(), cursor.KeySize()),
                          0)
                    << number << " entry " << k;
            cursor.PutPage(leaf);
            left = number;
        }
        EXPECT_TRUE(expected == model.end());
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

// How a removal reshaped the tree, read off its shape before and after.
enum class EReshape { LeafRemoved, InteriorRemoved, MergedIntoLeft, MergedIntoRight, Balanced, RootCollapsed };

std::set<EReshape> Reshapes(const TShape& before, const TShape& after)
{
    std::set<EReshape> found;
    if (after.size() < before.size())
        found.insert(EReshape::RootCollapsed);
    if (before.empty() || after.empty())
        return found;
    if (after.back().size() < before.back().size())
        found.insert(EReshape::LeafRemoved);
    // Interior levels below the root, counted up from the leaves, so that
    // the levels pair up across a collapse.
    for (std::size_t up = 2; up < before.size() && up <= after.size(); ++up) {
        const auto& was = before[before.size() - up];
        const auto& is = after[after.size() - up];
        std::map<std::int32_t, int> keys(is.begin(), is.end());
        auto gained = [&](std::size_t i) {
            const auto it = keys.find(was[i].first);
            return it != keys.end() && it->second > was[i].second;
        };
        bool merged = false;
        for (std::size_t i = 0; i < was.size(); ++i) {
            if (keys.count(was[i].first) != 0)
                continue;
            merged = true;
            if (i > 0 && gained(i - 1))
                found.insert(EReshape::MergedIntoLeft);
            else if (i + 1 < was.size() && gained(i + 1))
                found.insert(EReshape::MergedIntoRight);
            else
                found.insert(EReshape::InteriorRemoved);
        }
        for (std::size_t i = 0; i < was.size() && !merged; ++i)
            if (gained(i))
                found.insert(EReshape::Balanced);
    }
    return found;
}

enum class EOrder { Ascending, Descending, FromTheMiddle, Random };

struct TRemovalCase {
    const char* what;
    bool text;
    std::uint16_t nameLength;
    std::uint8_t compression;
    bool noKeyStatistics;
    int keys;
    int valueRange; // values 0 .. valueRange - 1, ties told apart by the record ID
    EOrder order;
    std::set<EReshape> expected;
};

void PrintTo(const TRemovalCase& c, std::ostream* out)
{
    *out << c.what;
}

class BTreeRemoval : public BTreeMaintenance, public ::testing::WithParamInterface<TRemovalCase> {};

// Every key removed in turn from a tree of several levels: after each
// removal the tree is sound with every count right (VerifyIndexPage), the
// key is gone and its neighbours are not, the entries match the model, and
// the reshaping the case is built for happened along the way.
TEST_P(BTreeRemoval, EveryRemovalLeavesASoundTreeOfTheRemainingKeys)
{
    const TRemovalCase& c = GetParam();
    Build(c.text, c.nameLength, 1024, false, c.compression, c.noKeyStatistics);
    std::mt19937 rng(c.keys * 31 + c.valueRange);
    TModel model;
    for (int i = 1; i <= c.keys; ++i) {
        const std::pair<std::int32_t, std::int32_t> key{static_cast<std::int32_t>(rng() % c.valueRange), i};
        cursor.InsertKey(Key(key.first, key.second).data(), 1);
        model.insert(key);
    }
    SetCount(c.keys);
    ASSERT_GE(Shape().size(), 3u);
    ExpectLeavesMatch(model);
    std::set<EReshape> seen;
    for (int step = 1; !model.empty(); ++step) {
        std::size_t at = 0;
        switch (c.order) {
        case EOrder::Ascending: at = 0; break;
        case EOrder::Descending: at = model.size() - 1; break;
        case EOrder::FromTheMiddle: at = model.size() / 2; break;
        case EOrder::Random: at = rng() % model.size(); break;
        }
        const auto it = model.find_by_order(at);
        const auto removed = *it;
        const TShape before = Shape();
        cursor.DeleteKey(Key(removed.first, removed.second).data());
        const TShape after = Shape();
        const std::set<EReshape> now = Reshapes(before, after);
        seen.insert(now.begin(), now.end());
        model.erase(removed);
        SetCount(static_cast<std::int32_t>(model.size()));
        ASSERT_TRUE(TreeSound(static_cast<std::int32_t>(model.size()))) << "step " << step;
        ASSERT_FALSE(cursor.KeyExists(Key(removed.first, removed.second).data())) << "step " << step;
        const auto next = model.lower_bound(removed);
        if (next != model.end()) {
            ASSERT_TRUE(cursor.KeyExists(Key(next->first, next->second).data())) << "step " << step;
        }
        if (next != model.begin()) {
            const auto previous = *std::prev(next);
            ASSERT_TRUE(cursor.KeyExists(Key(previous.first, previous.second).data())) << "step " << step;
        }
        ExpectLeavesMatch(model);
        if (HasFatalFailure() || HasFailure())
            return;
    }
    EXPECT_EQ(cursor.GetRootPageNumber(), 0);
    for (const EReshape e : c.expected)
        EXPECT_EQ(seen.count(e), 1u) << c.what << ": reshaping " << static_cast<int>(e) << " never happened";
}

using enum EReshape;
using enum EOrder;

// Keys of 100 name bytes: about nine entries a page; 300 bytes: three.
INSTANTIATE_TEST_SUITE_P(
    Orders, BTreeRemoval,
    ::testing::Values(
        TRemovalCase{"first key each time", true, 100, 0, false, 600, 600, Ascending,
                     {LeafRemoved, MergedIntoRight, Balanced, RootCollapsed}},
        TRemovalCase{"last key each time", true, 100, 0, false, 600, 600, Descending,
                     {LeafRemoved, MergedIntoLeft, Balanced, RootCollapsed}},
        TRemovalCase{"middle key each time", true, 100, 0, false, 600, 600, FromTheMiddle,
                     {LeafRemoved, MergedIntoLeft, MergedIntoRight, Balanced, RootCollapsed}},
        TRemovalCase{"random keys", true, 100, 0, false, 600, 600, Random,
                     {LeafRemoved, MergedIntoLeft, MergedIntoRight, Balanced, RootCollapsed}},
        TRemovalCase{"three entries a page: an interior page empties", true, 300, 0, false, 200, 200, Random,
                     {LeafRemoved, InteriorRemoved, RootCollapsed}},
        TRemovalCase{"equal values told apart by the record ID", true, 100, 0, false, 600, 7, Random,
                     {LeafRemoved, MergedIntoLeft, MergedIntoRight, Balanced, RootCollapsed}},
        TRemovalCase{"shared prefixes, leaves compressed", true, 100, 3, false, 2500, 2500, Random,
                     {LeafRemoved, MergedIntoLeft, MergedIntoRight, RootCollapsed}},
        TRemovalCase{"prefix compression, equal values", true, 100, 1, false, 900, 5, FromTheMiddle,
                     {LeafRemoved, MergedIntoRight, RootCollapsed}},
        TRemovalCase{"trailing compression without key counts", true, 100, 2, true, 600, 600, Descending,
                     {LeafRemoved, MergedIntoLeft, Balanced, RootCollapsed}}),
    [](const ::testing::TestParamInfo<TRemovalCase>& param) { return "Case" + std::to_string(param.index); });

class BTreeMissingKey : public BTreeMaintenance, public ::testing::WithParamInterface<std::uint8_t> {
protected:
    // The header's tree fields, and each page of the tree: its header, its
    // entries and its changed mark.
    struct TImage {
        std::vector<std::int32_t> roots;
        std::int32_t nextFreePage = 0;
        std::map<std::int32_t, std::vector<std::int64_t>> pages;
        bool operator==(const TImage&) const = default;
    };

    TImage Image()
    {
        TImage image;
        const auto& header = table.index.GetHeader();
        image.roots.assign(header.RootPages.begin(), header.RootPages.end());
        image.nextFreePage = header.NextFreePage;
        for (const auto& level : Shape())
            for (const auto& entry : level) {
                TQUELDAPage* page = nullptr;
                if (!cursor.GetIndexPage(entry.first, page)) {
                    ADD_FAILURE() << "page " << entry.first;
                    return image;
                }
                const TQUELDAPageHeader& h = page->Header();
                std::vector<std::int64_t>& bytes = image.pages[entry.first];
                bytes = {h.PageType, h.NumberOfKeys, h.LeftNumber, h.RightNumber, h.CompressedSize, page->IsDirty()};
                bytes.insert(bytes.end(), page->Buffer(), page->Buffer() + page->Size());
                cursor.PutPage(page);
            }
        return image;
    }
};

// A key the index lacks is a damaged index: the removal is refused before
// a single count is lowered or a page is marked changed, wherever the
// descent for it ends.
TEST_P(BTreeMissingKey, IsRefusedWithEveryPageAsItWas)
{
    Build(true, 100, 1024, false, GetParam());
    // Even values with the record ID value + 1.
    for (int v = 0; v < 4000; v += 2)
        cursor.InsertKey(Key(v, v + 1).data(), 1);
    cursor.DeleteKey(Key(400, 401).data());
    ASSERT_GE(Shape().size(), 3u);
    // The value whose key is the first of the third leaf, and so a
    // separator above it.
    std::int32_t separator = -1;
    {
        TQUELDAPage* leaf = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(Shape().back().at(2).first, leaf));
        for (int v = 0; v < 4000 && separator < 0; v += 2)
            if (std::memcmp(leaf->GetKey(1), Key(v, v + 1).data(), cursor.KeySize()) == 0)
                separator = v;
        cursor.PutPage(leaf);
    }
    ASSERT_GT(separator, 0);
    const struct {
        const char* what;
        std::int32_t value;
        std::int32_t id;
    } missing[] = {
        {"below every key", -1, 1},
        {"above every key", 5000, 1},
        {"between two keys", 301, 302},
        {"a value held under another record ID", 300, 7},
        {"just below a separator: the leaf before it", separator, separator},
        {"just above a separator", separator, separator + 2},
        {"a key removed before", 400, 401},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.what);
        table.Flush();
        const TImage before = Image();
        TQUELDABTree tree(cursor);
        EXPECT_EQ(RaisedCode([&] { tree.DeleteKey(Key(m.value, m.id).data()); }), QUELDA_INDEXCORRUPT);
        EXPECT_EQ(table.index.QueuedWriteCount(), 0u);
        EXPECT_TRUE(Image() == before);
        // Asked without a refusal, it says so and changes nothing either.
        EXPECT_FALSE(tree.DeleteKeyIfPresent(Key(m.value, m.id).data()));
        EXPECT_EQ(table.index.QueuedWriteCount(), 0u);
        EXPECT_TRUE(Image() == before);
    }
    cursor.DeleteKey(Key(separator, separator + 1).data());
    EXPECT_TRUE(TreeSound(1998));
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, BTreeMissingKey, ::testing::Values(std::uint8_t{0}, std::uint8_t{3}),
                         [](const ::testing::TestParamInfo<std::uint8_t>& param) {
                             return param.param == 0 ? std::string("Plain") : std::string("Compressed");
                         });

// A removal that leaves its leaf with keys and keeps the leaf's first key
// fetches each page of its path once: the descent that finds the key is
// the one that lowers the counts.
TEST_F(BTreeMaintenance, ARemovalFetchesEachPageOfItsPathOnce)
{
    Build(true, 100, 1024);
    for (int v = 0; v < 600; ++v)
        cursor.InsertKey(Key(v, v + 1).data(), 1);
    const TShape shape = Shape();
    ASSERT_GE(shape.size(), 3u);
    std::vector<TQUELDAKeyBuffer> keys;
    for (const auto& [number, count] : shape.back()) {
        if (count < 3)
            continue;
        TQUELDAPage* leaf = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(number, leaf));
        TQUELDAKeyBuffer& key = keys.emplace_back();
        std::memcpy(key.data(), leaf->GetKey(2), cursor.KeySize());
        cursor.PutPage(leaf);
    }
    ASSERT_GE(keys.size(), 10u);
    for (const TQUELDAKeyBuffer& key : keys) {
        const std::uint32_t fetches = table.index.CacheHits() + table.index.CacheMisses();
        cursor.DeleteKey(key.data());
        EXPECT_EQ(table.index.CacheHits() + table.index.CacheMisses() - fetches, shape.size());
    }
    EXPECT_EQ(Shape().size(), shape.size());
    EXPECT_TRUE(TreeSound(600 - static_cast<std::int32_t>(keys.size())));
}

// A removal of a key that may be absent (a text index's words) walks its
// path once either way: the descent that looks for the key is the one that
// removes it.
TEST_F(BTreeMaintenance, ARemovalOfAKeyThatMayBeAbsentFetchesItsPathOnce)
{
    Build(true, 100, 1024);
    // Even values with the record ID value + 1.
    for (int v = 0; v < 1200; v += 2)
        cursor.InsertKey(Key(v, v + 1).data(), 1);
    const TShape shape = Shape();
    ASSERT_GE(shape.size(), 3u);
    // The second key of each leaf with three or more (its removal changes
    // no first key and empties no leaf), and the odd value after it.
    std::vector<std::int32_t> values;
    for (const auto& [number, count] : shape.back()) {
        if (count < 3)
            continue;
        TQUELDAPage* leaf = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(number, leaf));
        for (int v = 0; v < 1200; v += 2)
            if (std::memcmp(leaf->GetKey(2), Key(v, v + 1).data(), cursor.KeySize()) == 0)
                values.push_back(v);
        cursor.PutPage(leaf);
    }
    ASSERT_GE(values.size(), 10u);
    for (const std::int32_t v : values) {
        for (const std::int32_t value : {v + 1, v}) {
            SCOPED_TRACE(value);
            const std::uint32_t fetches = table.index.CacheHits() + table.index.CacheMisses();
            EXPECT_EQ(cursor.DeleteKeyIfPresent(Key(value, value + 1).data()), value == v);
            EXPECT_EQ(table.index.CacheHits() + table.index.CacheMisses() - fetches, shape.size());
        }
    }
    EXPECT_EQ(Shape().size(), shape.size());
    EXPECT_TRUE(TreeSound(600 - static_cast<std::int32_t>(values.size())));
}

// Keys inserted as a batch (InsertKeys, as a sorted result takes its keys):
// the index file comes out byte for byte as with InsertKey one key at a
// time, whether the keys arrive in the index's order (appended at the right
// edge without a descent), in sorted runs that interleave, or at random;
// the tree reads back forwards, backwards and by search; and keys in order
// fetch their leaf and not their whole path.

// Towns whose order depends on the collation (umlauts, ß, case), in the
// table's code page.
const char* const kTowns[] = {"K\xF6ln", "Koeln",   "Stra\xDF\x65", "Strasse", "aachen",  "Aachen",
                              "\xC4rzen", "M\xFCller", "Muller", "M\xDCLLER", "\xD6hringen", "Zell"};

enum class EArrival { InOrder, Random };

struct TBatchCase {
    const char* what;
    bool text;                  // the index is on the name (else on the integer)
    std::uint8_t compression;
    bool descending;
    bool unique;
    bool noKeyStatistics;
    std::int32_t locale;        // the table's locale (0: bytes)
    int valueRange;             // values 0 .. valueRange - 1, ties told apart by the record ID
    std::vector<int> batches;   // keys per InsertKeys call
    EArrival arrival;
};

void PrintTo(const TBatchCase& c, std::ostream* out)
{
    *out << c.what;
}

const TBatchCase kBatchCases[] = {
    {"ascending integers", false, 0, false, true, false, 0, 1 << 30, {3000}, EArrival::InOrder},
    {"ascending integers, compressed", false, 3, false, false, false, 0, 1 << 30, {3000}, EArrival::InOrder},
    {"leading column repeats", true, 3, false, false, false, 0, 40, {4000}, EArrival::InOrder},
    {"leading column repeats, duplicate compression", true, 1, false, false, false, 0, 40, {4000}, EArrival::InOrder},
    {"leading column repeats, trailing compression", true, 2, false, false, false, 0, 40, {4000}, EArrival::InOrder},
    {"descending field", false, 3, true, false, false, 0, 500, {3000}, EArrival::InOrder},
    {"descending texts", true, 0, true, false, false, 0, 300, {3000}, EArrival::InOrder},
    {"texts under a locale", true, 3, false, false, false, 1031, 600, {4000}, EArrival::InOrder},
    {"texts under a locale, descending", true, 3, true, false, false, 1031, 600, {3000}, EArrival::InOrder},
    {"no key statistics", true, 3, false, false, true, 0, 200, {3000}, EArrival::InOrder},
    {"sorted runs that interleave", true, 3, false, false, false, 1031, 600, {1500, 1000, 1500}, EArrival::InOrder},
    {"a run after a small one", false, 0, false, false, false, 0, 1000, {5, 3000}, EArrival::InOrder},
    {"random order", true, 3, false, false, false, 0, 600, {2000}, EArrival::Random},
};

// One table with its cursor on the index of the case.
struct TSide {
    TSide(const TempDir& dir, const std::string& name) : table(dir, name) {}

    void Build(const TBatchCase& c)
    {
        auto fields = T1Fields();
        fields[1].Length = 40;
        TQUELDAIndexSlotArray indexes{};
        indexes[1] = IndexOn("Ix", {static_cast<std::uint16_t>(c.text ? 2 : 1)}, c.unique, {c.descending});
        indexes[1].KeyCompressionType = c.compression;
        indexes[1].NoKeyStatistics = c.noKeyStatistics;
        table.Create(fields, indexes, 1, {}, 1024);
        table.data.UpdateHeader(c.locale, 0, 0, false, {}, {}, 1024, 512, 0);
        text = c.text;
        cursor.SetTableName(table.TableName());
        cursor.OpenCursor();
        record.assign(cursor.RecordSize(), 0);
        table.Append(1);
        cursor.SelectIndex(1);
    }

    TQUELDAKeyBuffer Key(std::int32_t v, std::int32_t id)
    {
        std::fill(record.begin(), record.end(), 0);
        TQUELDACursor::PutRecordID(record.data(), id);
        const TQUELDAFieldDefinition* f = cursor.GetFieldDefinitionByPos(text ? 2 : 1);
        record[f->Offset] = 1;
        if (text) {
            const std::string name = std::string(kTowns[v % std::size(kTowns)]) + " " + std::to_string(v);
            std::memcpy(&record[f->Offset + 1], name.data(), name.size());
        } else {
            std::memcpy(&record[f->Offset + 1], &v, 4);
        }
        TQUELDAKeyBuffer key{};
        cursor.GetKeyValues(record.data(), key.data());
        return key;
    }

    std::uint32_t Fetches() const { return table.index.CacheHits() + table.index.CacheMisses(); }

    TTestTable table;
    TTestCursorTable shared{table};
    TQUELDACursor cursor{shared};
    std::vector<std::uint8_t> record;
    bool text = false;
};

std::vector<char> FileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BTreeInsertKeys : public ::testing::TestWithParam<TBatchCase> {
protected:
    TempDir dir;
    TSide single{dir, "One"};
    TSide batched{dir, "Batch"};
};

TEST_P(BTreeInsertKeys, TheIndexIsTheOneOfSingleInserts)
{
    const TBatchCase& c = GetParam();
    single.Build(c);
    batched.Build(c);
    std::mt19937 rng(4711);
    std::int32_t id = 0;
    std::vector<TQUELDAKeyBuffer> all;
    for (const int size : c.batches) {
        std::vector<TQUELDAKeyBuffer> keys;
        for (int i = 0; i < size; ++i) {
            ++id;
            // A unique index holds each value once.
            const std::int32_t v = c.unique ? id * 7 : static_cast<std::int32_t>(rng() % c.valueRange);
            keys.push_back(single.Key(v, id));
        }
        if (c.arrival == EArrival::InOrder)
            std::sort(keys.begin(), keys.end(), [&](const TQUELDAKeyBuffer& a, const TQUELDAKeyBuffer& b) {
                return single.cursor.CompareKeys(a.data(), b.data(), single.cursor.KeySize()) < 0;
            });
        for (const TQUELDAKeyBuffer& key : keys)
            single.cursor.InsertKey(key.data(), 1);
        batched.cursor.InsertKeys(keys.size(), [&](std::size_t i, std::int32_t& number) {
            number = 1;
            return static_cast<const std::uint8_t*>(keys[i].data());
        });
        all.insert(all.end(), keys.begin(), keys.end());
    }
    single.table.Flush();
    batched.table.Flush();
    const std::vector<char> expected = FileBytes(single.table.IndexName());
    ASSERT_GT(expected.size(), 16u * 1024u) << "pages on several levels";
    ASSERT_TRUE(FileBytes(batched.table.IndexName()) == expected);

    // The tree reads back in order: first to last, last to first, and a
    // search finds every 37th key (at its place, where the index keeps the
    // counts that number its keys).
    TQUELDACursor& cursor = batched.cursor;
    const auto count = static_cast<std::int32_t>(all.size());
    batched.table.data.SetRecordCount(count);
    cursor.RefreshRangeAndFilters();
    ASSERT_TRUE(cursor.VerifyIndexPage(cursor.GetRootPageNumber(), nullptr, count));
    std::sort(all.begin(), all.end(), [&](const TQUELDAKeyBuffer& a, const TQUELDAKeyBuffer& b) {
        return cursor.CompareKeys(a.data(), b.data(), cursor.KeySize()) < 0;
    });
    cursor.GoToFirstEntry();
    for (std::int32_t n = 1; n <= count; ++n) {
        ASSERT_FALSE(cursor.IsEOF()) << n;
        ASSERT_EQ(std::memcmp(cursor.GetCurrentKey(), all[n - 1].data(), cursor.KeySize()), 0) << n;
        cursor.MoveBy(1);
    }
    EXPECT_TRUE(cursor.IsEOF());
    cursor.GoToLastEntry();
    for (std::int32_t n = count; n >= 1; --n) {
        ASSERT_FALSE(cursor.IsBOF()) << n;
        ASSERT_EQ(std::memcmp(cursor.GetCurrentKey(), all[n - 1].data(), cursor.KeySize()), 0) << n;
        cursor.MoveBy(-1);
    }
    EXPECT_TRUE(cursor.IsBOF());
    for (std::int32_t n = 1; n <= count; n += 37) {
        ASSERT_TRUE(cursor.SearchKey(all[n - 1].data(), true, false)) << n;
        ASSERT_EQ(std::memcmp(cursor.GetCurrentKey(), all[n - 1].data(), cursor.KeySize()), 0) << n;
        if (!c.noKeyStatistics) {
            EXPECT_EQ(cursor.RecordNumber(), n);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BTreeInsertKeys, ::testing::ValuesIn(kBatchCases));

// Keys in the index's order fetch the rightmost leaf, and the path above it
// only around a split; one at a time, each fetches its whole path.
TEST(BTreeInsertKeysWork, KeysInOrderFetchTheirLeafAndNotTheirPath)
{
    TempDir dir;
    TSide single(dir, "One");
    TSide batched(dir, "Batch");
    const TBatchCase c{"", true, 3, false, false, false, 1031, 300, {6000}, EArrival::InOrder};
    single.Build(c);
    batched.Build(c);
    std::vector<TQUELDAKeyBuffer> keys;
    for (int i = 0; i < 6000; ++i)
        keys.push_back(single.Key(i % 300, i + 1));
    std::sort(keys.begin(), keys.end(), [&](const TQUELDAKeyBuffer& a, const TQUELDAKeyBuffer& b) {
        return single.cursor.CompareKeys(a.data(), b.data(), single.cursor.KeySize()) < 0;
    });
    const std::uint32_t singleBefore = single.Fetches();
    for (const TQUELDAKeyBuffer& key : keys)
        single.cursor.InsertKey(key.data(), 1);
    const std::uint32_t singleFetches = single.Fetches() - singleBefore;
    const std::uint32_t before = batched.Fetches();
    batched.cursor.InsertKeys(keys.size(), [&](std::size_t i, std::int32_t& number) {
        number = 1;
        return static_cast<const std::uint8_t*>(keys[i].data());
    });
    const std::uint32_t fetches = batched.Fetches() - before;

    // The tree's levels and leaves, from the root down its leftmost path
    // and along the leaf chain.
    TQUELDACursor& cursor = batched.cursor;
    std::uint32_t levels = 0;
    std::uint32_t leaves = 0;
    std::int32_t number = cursor.GetRootPageNumber();
    for (bool leaf = false; !leaf;) {
        TQUELDAPage* page = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(number, page));
        ++levels;
        leaf = page->IsLeaf();
        number = leaf ? number : page->GetRecordNumber(1);
        cursor.PutPage(page);
    }
    for (; number != 0; ++leaves) {
        TQUELDAPage* page = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(number, page));
        number = page->RightNumber();
        cursor.PutPage(page);
    }
    ASSERT_GE(levels, 3u);
    // One fetch per key; per split the path once to give it the counts,
    // its parent for the split and once more to find the new right edge.
    EXPECT_LE(fetches, keys.size() + leaves * (3 * levels));
    // One at a time, nearly every key fetched its whole path.
    EXPECT_GE(singleFetches, keys.size() * (levels - 1));
}

// Indexes built in bulk (BuildFromSorted, as an index build writes them).
// How keys share out among pages follows from the order they arrive in and
// is no part of the file format; what the format fixes is each page's
// packed entries, the separators, counts and chains. So the bulk tree is
// compared with the one that inserting the same keys in record order gives
// by its sequence of leaf entries read back from the disk, its soundness
// and its counts, and it must keep that while keys come and go afterwards;
// its leaves are full.
// Every leaf entry from the first leaf along the chain: key bytes and
// number; the leaves counted.
std::vector<std::pair<std::string, std::int32_t>> LeafEntries(TQUELDACursor& cursor, std::size_t& leaves)
{
    std::vector<std::pair<std::string, std::int32_t>> entries;
    leaves = 0;
    std::int32_t number = cursor.GetRootPageNumber();
    for (bool leaf = number == 0; !leaf;) {
        TQUELDAPage* page = nullptr;
        if (!cursor.GetIndexPage(number, page))
            return entries;
        leaf = page->IsLeaf();
        if (!leaf)
            number = page->GetRecordNumber(1);
        cursor.PutPage(page);
    }
    std::int32_t left = 0;
    while (number != 0) {
        TQUELDAPage* page = nullptr;
        if (!cursor.GetIndexPage(number, page))
            return entries;
        EXPECT_EQ(page->LeftNumber(), left);
        ++leaves;
        for (int i = 1; i <= page->NumberOfKeys(); ++i)
            entries.emplace_back(std::string(reinterpret_cast<const char*>(page->GetKey(i)), cursor.KeySize()),
                                 page->GetRecordNumber(i));
        left = number;
        number = page->RightNumber();
        cursor.PutPage(page);
    }
    return entries;
}

// The two tables of the batched inserts; "batched" is built in bulk.
class BTreeBulkBuild : public BTreeInsertKeys {};

TEST_P(BTreeBulkBuild, HoldsTheEntriesOfSingleInsertsInFullPages)
{
    const TBatchCase& c = GetParam();
    single.Build(c);
    batched.Build(c);
    std::mt19937 rng(815);
    int total = 0;
    for (const int size : c.batches)
        total += size;
    // Records in slot order with values at random (the ID tells ties apart).
    TQUELDASortedKeys sorted(batched.cursor.KeyInfo(), batched.cursor.KeySize(), 0, {});
    for (std::int32_t id = 1; id <= total; ++id) {
        const std::int32_t v = c.unique ? (id * 7919) % 100003 : static_cast<std::int32_t>(rng() % c.valueRange);
        const TQUELDAKeyBuffer key = single.Key(v, id);
        single.cursor.InsertKey(key.data(), 1);
        sorted.Add(key.data(), 1);
    }
    batched.cursor.BuildIndexFromSorted([&](const TQUELDABTree::TAdd& add) { sorted.ForEach(add); });

    // Read back from the disk.
    for (TSide* side : {&single, &batched}) {
        side->table.Flush();
        side->table.index.FreeBuffers();
        side->table.data.SetRecordCount(total);
        side->cursor.RefreshRangeAndFilters();
        ASSERT_TRUE(side->cursor.VerifyIndexPage(side->cursor.GetRootPageNumber(), nullptr, total));
    }
    std::size_t singleLeaves = 0;
    std::size_t bulkLeaves = 0;
    const auto expected = LeafEntries(single.cursor, singleLeaves);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(total));
    ASSERT_TRUE(LeafEntries(batched.cursor, bulkLeaves) == expected);
    ASSERT_GT(singleLeaves, 2u);
    EXPECT_LT(bulkLeaves, singleLeaves);
    if (c.compression == 0) {
        // Every leaf but the last holds as many keys as a leaf can.
        const std::size_t perLeaf = static_cast<std::size_t>(batched.table.index.BufferSize()) /
                                    (batched.cursor.KeySize() + 4u);
        EXPECT_EQ(bulkLeaves, (expected.size() + perLeaf - 1) / perLeaf);
    }
    if (!c.noKeyStatistics) {
        for (std::int32_t n = 1; n <= total; n += 41) {
            const auto& key = expected[static_cast<std::size_t>(n - 1)].first;
            ASSERT_TRUE(batched.cursor.SearchKey(reinterpret_cast<const std::uint8_t*>(key.data()), true, false)) << n;
            EXPECT_EQ(batched.cursor.RecordNumber(), n);
        }
    }

    // Keys that come and go split and merge the full pages as any others.
    std::vector<TQUELDAKeyBuffer> added;
    for (std::int32_t id = total + 1; id <= total + 400; ++id) {
        const std::int32_t v = c.unique ? (id * 7919) % 100003 : static_cast<std::int32_t>(rng() % c.valueRange);
        added.push_back(single.Key(v, id));
    }
    for (TSide* side : {&single, &batched}) {
        for (const TQUELDAKeyBuffer& key : added)
            side->cursor.InsertKey(key.data(), 1);
        for (std::size_t i = 0; i < expected.size(); i += 3)
            side->cursor.DeleteKey(reinterpret_cast<const std::uint8_t*>(expected[i].first.data()));
    }
    const std::int32_t left = total + 400 - static_cast<std::int32_t>((expected.size() + 2) / 3);
    for (TSide* side : {&single, &batched}) {
        side->table.data.SetRecordCount(left);
        side->cursor.RefreshRangeAndFilters();
        ASSERT_TRUE(side->cursor.VerifyIndexPage(side->cursor.GetRootPageNumber(), nullptr, left));
    }
    EXPECT_TRUE(LeafEntries(batched.cursor, bulkLeaves) == LeafEntries(single.cursor, singleLeaves));
}

INSTANTIATE_TEST_SUITE_P(Cases, BTreeBulkBuild, ::testing::ValuesIn(kBatchCases));

// A key's move (a record whose indexed value changes) leaves the index file
// byte for byte as its removal and an insert of the new key do: moves to a
// near value (mostly inside the old key's leaf), to the leaf's edges, to a
// value anywhere (another leaf, splits and emptied leaves), and the tree
// reads back in order with its counts. Moves inside a leaf fetch fewer
// pages than the removal and the insert.
class BTreeMoveKey : public BTreeInsertKeys {};

TEST_P(BTreeMoveKey, LeavesTheIndexOfARemovalAndAnInsert)
{
    const TBatchCase& c = GetParam();
    TSide& apart = single;
    TSide& moved = batched;
    apart.Build(c);
    moved.Build(c);
    std::mt19937 rng(2024);
    // Values by record ID; a unique index's stay apart (ID * 7 + 0 .. 6).
    constexpr std::int32_t kKeys = 500;
    std::vector<std::int32_t> values(kKeys + 1, 0);
    for (std::int32_t id = 1; id <= kKeys; ++id) {
        values[id] = c.unique ? id * 7 : static_cast<std::int32_t>(rng() % c.valueRange);
        const TQUELDAKeyBuffer key = apart.Key(values[id], id);
        apart.cursor.InsertKey(key.data(), 1);
        moved.cursor.InsertKey(key.data(), 1);
    }
    std::uint32_t apartFetches = 0;
    std::uint32_t movedFetches = 0;
    for (int i = 0; i < 300; ++i) {
        const auto id = static_cast<std::int32_t>(1 + rng() % kKeys);
        const std::int32_t old = values[id];
        std::int32_t now = 0;
        if (c.unique)
            now = id * 7 + static_cast<std::int32_t>(rng() % 7);
        else if (i % 3 == 2)
            now = static_cast<std::int32_t>(rng() % c.valueRange); // anywhere
        else
            now = std::clamp(old + static_cast<std::int32_t>(rng() % 5) - 2, 0, c.valueRange - 1);
        const TQUELDAKeyBuffer from = apart.Key(old, id);
        const TQUELDAKeyBuffer to = apart.Key(now, id);
        std::uint32_t before = apart.Fetches();
        apart.cursor.DeleteKey(from.data());
        apart.cursor.InsertKey(to.data(), 1);
        apartFetches += apart.Fetches() - before;
        before = moved.Fetches();
        moved.cursor.UpdateKey(from.data(), to.data(), 1);
        movedFetches += moved.Fetches() - before;
        values[id] = now;
    }
    EXPECT_LT(movedFetches, apartFetches);
    apart.table.Flush();
    moved.table.Flush();
    const std::vector<char> expected = FileBytes(apart.table.IndexName());
    ASSERT_GT(expected.size(), 8u * 1024u) << "pages on several levels";
    ASSERT_TRUE(FileBytes(moved.table.IndexName()) == expected);

    TQUELDACursor& cursor = moved.cursor;
    moved.table.data.SetRecordCount(kKeys);
    cursor.RefreshRangeAndFilters();
    ASSERT_TRUE(cursor.VerifyIndexPage(cursor.GetRootPageNumber(), nullptr, kKeys));
    std::vector<TQUELDAKeyBuffer> all;
    for (std::int32_t id = 1; id <= kKeys; ++id)
        all.push_back(moved.Key(values[id], id));
    std::sort(all.begin(), all.end(), [&](const TQUELDAKeyBuffer& a, const TQUELDAKeyBuffer& b) {
        return cursor.CompareKeys(a.data(), b.data(), cursor.KeySize()) < 0;
    });
    cursor.GoToFirstEntry();
    for (const TQUELDAKeyBuffer& key : all) {
        ASSERT_FALSE(cursor.IsEOF());
        ASSERT_EQ(std::memcmp(cursor.GetCurrentKey(), key.data(), cursor.KeySize()), 0);
        cursor.MoveBy(1);
    }
    EXPECT_TRUE(cursor.IsEOF());
    // A key that is not in the index is refused before any page changes.
    const TQUELDAKeyBuffer absent = moved.Key(c.unique ? 3 : 0, 99999);
    EXPECT_EQ(RaisedCode([&] { cursor.UpdateKey(absent.data(), all[7].data(), 1); }), QUELDA_INDEXCORRUPT);
    moved.table.Flush();
    EXPECT_TRUE(FileBytes(moved.table.IndexName()) == expected);
}

// Compressed and plain pages, repeated and unique values, texts under a
// locale and descending fields.
const TBatchCase kMoveCases[] = {kBatchCases[0], kBatchCases[2], kBatchCases[4], kBatchCases[6], kBatchCases[8]};

INSTANTIATE_TEST_SUITE_P(Cases, BTreeMoveKey, ::testing::ValuesIn(kMoveCases));

// A run file holds a table's keys in the table's folder, which others may
// read: only its user may open it, and it has no name there, whatever the
// umask. Before, it was made 0666 less the umask under a name that
// another user could open before it was unlinked.
TEST(BTreeBulkKeys, ARunFileIsTheUsersAloneAndHasNoName)
{
    TempDir dir;
    const ScopedUmask umask(0);
    std::FILE* file = OpenUnnamedRunFile(dir.path(), "kvx-keys-");
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::fstat(::fileno(file), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    const char keys[] = "Schluessel";
    EXPECT_EQ(std::fwrite(keys, 1, sizeof keys, file), sizeof keys);
    std::fclose(file);
}

// Keys in memory and keys beyond the memory bound, which go to runs in the
// folder, come back in the index's own order (CompareIndexKeys, ties by
// record number), again and again, under a locale and bytewise, ascending
// and descending; collisions in unique indexes are those of a build record
// by record in slot order.
TEST(BTreeBulkKeys, RunsMergeToTheOrderInMemoryAndCollisionsFollowTheSlotOrder)
{
    TempDir dir;
    struct TOrderCase {
        const char* what;
        bool text;
        bool descending;
        std::int32_t locale;
    };
    const TOrderCase orders[] = {
        {"texts under a locale", true, false, 1031},
        {"texts bytewise", true, false, 0},
        {"texts bytewise, descending", true, true, 0},
        {"integers", false, false, 0},
    };
    int table = 0;
    for (const TOrderCase& o : orders) {
        SCOPED_TRACE(o.what);
        TSide side(dir, "O" + std::to_string(++table));
        side.Build({"", o.text, 3, o.descending, false, false, o.locale, 300, {}, EArrival::Random});
        const TQUELDAKeyInfo& info = side.cursor.KeyInfo();
        const std::uint16_t keySize = side.cursor.KeySize();
        TQUELDASortedKeys inMemory(info, keySize, 0, {});
        // Some six runs of keys.
        TQUELDASortedKeys inRuns(info, keySize, std::int64_t{keySize + 4} * 3000 / 6, dir.path());
        std::mt19937 rng(99);
        std::vector<std::pair<std::string, std::int32_t>> expected;
        for (std::int32_t id = 1; id <= 3000; ++id) {
            // Values repeat (about ten records each); the records keep one ID
            // per value, so equal values give equal keys.
            const auto v = static_cast<std::int32_t>(rng() % 300);
            const TQUELDAKeyBuffer key = side.Key(v, v + 1);
            inMemory.Add(key.data(), id);
            inRuns.Add(key.data(), id);
            expected.emplace_back(std::string(reinterpret_cast<const char*>(key.data()), keySize), id);
        }
        std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            return kvx::CompareIndexKeys(info, reinterpret_cast<const std::uint8_t*>(a.first.data()),
                                         reinterpret_cast<const std::uint8_t*>(b.first.data()), keySize) < 0;
        });
        EXPECT_EQ(inMemory.RunCount(), 0u);
        EXPECT_GT(inRuns.RunCount(), 3u);
        for (TQUELDASortedKeys* keys : {&inMemory, &inRuns}) {
            for (int pass = 0; pass < 2; ++pass) {
                std::vector<std::pair<std::string, std::int32_t>> sorted;
                keys->ForEach([&](const std::uint8_t* key, std::int32_t number) {
                    sorted.emplace_back(std::string(reinterpret_cast<const char*>(key), keySize), number);
                });
                ASSERT_TRUE(sorted == expected) << (keys == &inRuns ? "merged from runs, pass " : "in memory, pass ")
                                                << pass;
            }
        }
    }
    TSide side(dir, "T1");
    side.Build({"", true, 3, false, false, false, 1031, 300, {}, EArrival::Random});
    // The run file has no name in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()) ||
                std::none_of(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator(),
                             [](const auto& e) { return e.path().extension() == ".tmp"; }));

    // Two unique indexes A and B over records 1..n: (A, B) values per
    // record, and the records lost with the index (0 A, 1 B) they collide in.
    struct TCollisionCase {
        const char* what;
        std::vector<std::pair<int, int>> values;
        std::vector<std::pair<std::int32_t, std::size_t>> lost;
    };
    const TCollisionCase cases[] = {
        {"none", {{1, 1}, {2, 2}, {3, 3}}, {}},
        {"a later record with an equal key", {{1, 1}, {2, 2}, {1, 3}}, {{3, 0}}},
        {"the first index colliding names it", {{1, 1}, {1, 1}}, {{2, 0}}},
        {"only the second index", {{1, 1}, {2, 1}}, {{2, 1}}},
        // Record 2 is lost on A, so record 3 keeps B's value 2, and record
        // 4 collides with record 3 on A.
        {"a lost record frees its keys", {{1, 1}, {1, 2}, {2, 2}, {2, 3}}, {{2, 0}, {4, 0}}},
        {"three alike", {{5, 5}, {5, 6}, {5, 7}}, {{2, 0}, {3, 0}}},
    };
    for (const TCollisionCase& c : cases) {
        TQUELDASortedKeys a(side.cursor.KeyInfo(), side.cursor.KeySize(), 0, {});
        TQUELDASortedKeys b(side.cursor.KeyInfo(), side.cursor.KeySize(), 64, dir.path());
        std::int32_t number = 0;
        for (const auto& [va, vb] : c.values) {
            ++number;
            // The same ID on every record: equal values give equal keys.
            a.Add(side.Key(va, 1).data(), number);
            b.Add(side.Key(vb, 1).data(), number);
        }
        EXPECT_EQ(TQUELDASortedKeys::Collisions({&a, &b}), c.lost) << c.what;
    }
}

} // namespace
} // namespace kvx::test
