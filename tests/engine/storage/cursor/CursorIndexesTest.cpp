// Index definitions on an open table over a real database folder: building
// a new index with colliding keys (refused, suppressed, asked, stopped),
// key-size limits, deleting indexes, switching by name, dump and statistics.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/cursor/CursorTableFixture.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kvx::test {
namespace {

TQUELDAIndexDefinition IndexOnName(const std::string& name, bool unique)
{
    TQUELDAIndexDefinition d;
    d.IndexName = name;
    d.KeyUnique = unique;
    d.KeyFields[0] = 2;
    return d;
}

using CursorIndexes = CursorTableFixture;

TEST_F(CursorIndexes, CollidingKeysRefuseOrCostRecordsOnlyAfterACompleteBuild)
{
    Add(1, "Anna");
    Add(2, "Bert");
    Add(3, "Anna");
    Add(4, "Anna");
    struct Case {
        bool suppress;
        std::vector<std::pair<bool, bool>> answers;  // continue, stop asking
        int code;
        std::vector<std::int32_t> idsAfter;
        int asked;
    } cases[] = {
        {false, {}, QUELDA_KEYVIOL, {1, 2, 3, 4}, 0},           // no handler: refused
        {false, {{true, false}, {false, false}}, 0, {1, 2, 3, 4}, 2},  // stopped at the second
        {false, {{true, true}}, 0, {1, 2}, 1},                  // stop asking: the rest goes silently
    };
    for (const Case& c : cases) {
        int asked = 0;
        maintenance->OnDataLost = nullptr;
        if (!c.answers.empty())
            maintenance->OnDataLost = [&](std::uint8_t cause, const std::string& context, bool& continueIt,
                                          bool& stopAsking) {
                EXPECT_EQ(cause, 1);
                EXPECT_EQ(context, "ByName");
                continueIt = c.answers[static_cast<std::size_t>(asked)].first;
                stopAsking = c.answers[static_cast<std::size_t>(asked)].second;
                ++asked;
            };
        EXPECT_EQ(RaisedCode([&] { maintenance->AddSecondaryIndex(IndexOnName("ByName", true), c.suppress); }),
                  c.code);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(Scan(), c.idsAfter);
        EXPECT_EQ(cursor.TotalRecordCount(), static_cast<std::int32_t>(c.idsAfter.size()));
        EXPECT_EQ(table->IndexCount(), c.code == 0 && c.idsAfter.size() == 2 ? 1 : 0);
    }
    // The built index orders by name and the lost records stay lost.
    maintenance->SetIndexName("ByName");
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 2}));
}

// The key information of each index position stays where it is while the
// cursor is open, and a cursor closed and opened on another table takes
// that table's indexes, not the ones it knew.
TEST_F(CursorIndexes, KeyInformationFollowsTheOpenTablesIndexes)
{
    maintenance->AddSecondaryIndex(IndexOnName("ByName", false), false);
    const TQUELDAKeyInfo& byName = cursor.KeyInfoAt(1);
    const TQUELDAKeyInfo& primary = cursor.KeyInfoAt(0);
    EXPECT_EQ(&cursor.KeyInfoAt(1), &byName);
    EXPECT_EQ(byName.IndexName, "ByName");
    EXPECT_EQ(byName.KeyFieldCount, 1);
    EXPECT_EQ(byName.KeyFields[0], 2);
    ASSERT_NE(byName.KeyFieldDefinitions[0], nullptr);
    EXPECT_EQ(byName.KeyFieldDefinitions[0]->FieldName, "Name");
    EXPECT_EQ(primary.KeyFields[0], 65535);

    maintenance.reset();
    cursor.CloseCursor();
    auto fields = T1Fields();
    TQUELDAIndexSlotArray indexes{};
    indexes[1].IndexName = "ById";
    indexes[1].KeyFields[0] = 1;
    indexes[2].IndexName = "ByNameDown";
    indexes[2].KeyFields[0] = 2;
    indexes[2].KeyDescending = true;
    TQUELDATableOptions options;
    TQUELDATableManager& tm = CreateTableFiles(db, "T2", {}, options, false, fields, 2, indexes);
    db.CloseTable(&tm, false, false, false, false);
    cursor.SetTableName("T2");
    cursor.OpenCursor();
    struct Expected {
        std::uint8_t Pos;
        const char* Name;
        std::uint16_t Field;
        const char* FieldName;
        bool Descending;
    };
    const Expected expected[] = {{1, "ById", 1, "ID", false}, {2, "ByNameDown", 2, "Name", true}};
    for (const Expected& e : expected) {
        const TQUELDAKeyInfo& info = cursor.KeyInfoAt(e.Pos);
        EXPECT_EQ(info.IndexPos, e.Pos);
        EXPECT_EQ(info.IndexName, e.Name);
        EXPECT_EQ(info.KeyFieldCount, 1);
        EXPECT_EQ(info.KeyFields[0], e.Field);
        EXPECT_EQ(info.KeyFields[1], 0);
        EXPECT_EQ(info.KeyDescending, e.Descending);
        ASSERT_NE(info.KeyFieldDefinitions[0], nullptr);
        EXPECT_EQ(info.KeyFieldDefinitions[0]->FieldName, e.FieldName);
        EXPECT_EQ(info.KeyFieldDefinitions[1], nullptr);
    }
    cursor.SelectIndex(2);
    EXPECT_EQ(cursor.KeyInfo().IndexName, "ByNameDown");
    table = &static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
    maintenance = std::make_unique<TQUELDAIndexMaintenance>(cursor, *table);
}

// One writer renames records while the table's indexes come and go: each
// change puts its keys into the indexes the table has at that moment, as
// they order them (a new index at all, and one in the place of a dropped
// one that orders the names without regard to case).
TEST_F(CursorIndexes, AWritersChangesFollowTheIndexesTheTableHasAtEachChange)
{
    for (std::int32_t id = 1; id <= 5; ++id)
        Add(id, "N" + std::to_string(id));
    const auto rename = [&](std::int32_t id, const std::string& name) {
        std::vector<std::uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK)
            if (IdOf(record.data()) == id) {
                writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
                writer.ModifyRecord(record.data());
                return;
            }
        ADD_FAILURE() << "no record " << id;
    };
    rename(3, "A");
    maintenance->AddSecondaryIndex(IndexOnName("ByName", false), false);
    rename(1, "Z");
    maintenance->SetIndexName("ByName");
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{3, 2, 4, 5, 1}));
    maintenance->DeleteIndex("ByName");
    TQUELDAIndexDefinition noCase = IndexOnName("ByNameNoCase", false);
    noCase.KeyCaseInsensitive = true;
    maintenance->AddSecondaryIndex(noCase, false);
    rename(2, "b");
    maintenance->SetIndexName("ByNameNoCase");
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{3, 2, 4, 5, 1}));
    rename(4, "a");
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{3, 4, 2, 5, 1}));
}

TEST_F(CursorIndexes, SuppressedViolationsDropTheLaterRecords)
{
    Add(1, "Anna");
    Add(2, "Anna");
    Add(3, "Carl");
    maintenance->AddSecondaryIndex(IndexOnName("ByName", true), true);
    maintenance->DeleteIndex("ByName");
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(table->DataFile().GetNextFreeRecordNumber(), 2);
    // A non-unique index keeps every record.
    Add(4, "Carl");
    Add(5, "Anna");
    maintenance->AddSecondaryIndex(IndexOnName("ByNameAll", false), false);
    maintenance->SetIndexName("BYNAMEALL");
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 5, 3, 4}));
}

// A new index over records in no order of its own is written in full
// leaves: a build that inserted key by key would leave them about half full
// and need twice the leaves. The index orders every record, and a unique
// one over the same names loses the later records of each name.
TEST_F(CursorIndexes, ABuildWritesFullLeavesInTheIndexOrder)
{
    constexpr std::int32_t count = 1500;
    std::vector<std::pair<std::string, std::int32_t>> expected;
    for (std::int32_t id = 1; id <= count; ++id) {
        const std::string name = "Name " + std::to_string((id * 7919) % 997);
        Add(id, name);
        expected.emplace_back(name, id);
    }
    maintenance->AddSecondaryIndex(IndexOnName("ByName", false), false);
    maintenance->SetIndexName("ByName");
    std::sort(expected.begin(), expected.end());
    std::vector<std::int32_t> ids;
    for (const auto& [name, id] : expected)
        ids.push_back(id);
    EXPECT_EQ(Scan(), ids);
    const TQUELDAIndexSpaceStats stats = maintenance->GetIndexSpaceStats(1);
    EXPECT_EQ(stats.KeyCount, count);
    const std::int64_t perLeaf = cursor.IndexPageBufferSize() / (cursor.KeySize() + 4);
    ASSERT_GT(count / perLeaf, 4) << "several leaves";
    EXPECT_EQ(stats.ExternalCount, (count + perLeaf - 1) / perLeaf);

    maintenance->OnDataLost = nullptr;
    maintenance->AddSecondaryIndex(IndexOnName("ByNameOnce", true), true);
    maintenance->SetIndexName("ByNameOnce");
    std::vector<std::int32_t> first;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (i == 0 || expected[i].first != expected[i - 1].first)
            first.push_back(expected[i].second);
    EXPECT_EQ(Scan(), first);
    EXPECT_EQ(cursor.TotalRecordCount(), static_cast<std::int32_t>(first.size()));
}

// A declared primary index over colliding IDs: the records it cannot take
// leave the secondary indexes too, which hold their keys.
TEST_F(CursorIndexes, RecordsADeclaredPrimaryIndexCannotTakeLeaveEveryIndex)
{
    Add(1, "Anna");
    Add(2, "Bert");
    Add(1, "Carl");
    Add(3, "Dora");
    maintenance->AddSecondaryIndex(IndexOnName("ByName", false), false);
    TQUELDAIndexDefinition primary;
    primary.KeyUnique = true;
    primary.KeyFields[0] = 1;
    maintenance->AddPrimaryIndex(primary, true);
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(cursor.TotalRecordCount(), 3);
    maintenance->SetIndexName("ByName");
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(maintenance->GetIndexSpaceStats(1).KeyCount, 3);
    TLogCursor log;
    bool dataValid = false, indexValid = false, blobValid = false;
    table->RepairHeaders(&log, true, dataValid, indexValid, blobValid);
    EXPECT_TRUE(dataValid && indexValid && blobValid);
}

TEST_F(CursorIndexes, KeySizesOutsideTheLimitsAreRefused)
{
    TQUELDAIndexDefinition none;
    none.IndexName = "Leer";
    EXPECT_EQ(RaisedText([&] { maintenance->AddSecondaryIndex(none, false); }),
              "QUELDA Engine Error # 10026 Invalid key size specified in the index 'Leer' for the table 'T1'");
    TQUELDAIndexDefinition wide = IndexOnName("Breit", false);
    for (std::size_t i = 1; i < QUELDAMaxKeyFields; ++i)
        wide.KeyFields[i] = 2;  // 128 x 22 bytes: above a third of the page
    EXPECT_EQ(RaisedCode([&] { maintenance->AddSecondaryIndex(wide, false); }), QUELDA_INVALIDKEY);
    EXPECT_EQ(table->IndexCount(), 0);
}

TEST_F(CursorIndexes, DeletingSwitchingDumpingAndCounting)
{
    Add(3, "Carl");
    Add(1, "Anna");
    Add(2, "Bert");
    maintenance->AddSecondaryIndex(IndexOnName("ByName", true), false);
    EXPECT_EQ(RaisedCode([&] { maintenance->SetIndexName("Fehlt"); }), QUELDA_INVALIDINDEXNAME);
    EXPECT_EQ(cursor.IndexPos(), 0);

    const std::string dump = maintenance->DumpIndex(1);
    EXPECT_NE(dump.find("Root/External Page # "), std::string::npos);
    EXPECT_NE(dump.find("\r\n==============================\r\nKey Count: 3\r\n"), std::string::npos);
    EXPECT_NE(dump.find("Row/Page Pointer: 2"), std::string::npos);
    const TQUELDAIndexSpaceStats used = maintenance->GetIndexSpaceStats(1);
    EXPECT_EQ(used.KeyCount, 3);
    EXPECT_EQ(used.ExternalCount, 1);
    const TQUELDAIndexSpaceStats free = maintenance->GetIndexFreeSpaceStats(1);
    EXPECT_EQ(free.ExternalCount, 1);
    EXPECT_GT(free.ExternalSpace, 0);

    maintenance->DeleteIndex("  byname ");
    EXPECT_EQ(table->IndexCount(), 0);
    EXPECT_EQ(RaisedCode([&] { maintenance->DeleteIndex("ByName"); }), QUELDA_INVALIDINDEXNAME);

    // A declared primary index deleted gives way to the automatic one,
    // built with every record.
    TQUELDAIndexDefinition primary;
    primary.KeyUnique = true;
    primary.KeyFields[0] = 1;
    maintenance->AddPrimaryIndex(primary, false);
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 2, 3}));
    maintenance->DeleteAllIndexes();
    EXPECT_TRUE(table->AutoPrimaryIndex());
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{3, 1, 2}));
    EXPECT_EQ(cursor.TotalRecordCount(), 3);
}

// DROP INDEX puts every page of the tree on the free chain, children before
// their parent (so the chain, which takes each freed page at its head,
// begins with the tree's post-order backwards), and reads each leaf once:
// the leaves' numbers come from their parents.
TEST_F(CursorIndexes, ADroppedIndexFreesItsPagesReadingEachLeafOnce)
{
    constexpr std::int32_t count = 3000;
    for (std::int32_t id = 1; id <= count; ++id)
        Add(id, "Name " + std::to_string((id * 7919) % 997));
    maintenance->AddSecondaryIndex(IndexOnName("ByName", false), false);
    TQUELDAIndexFile& index = table->IndexFile();
    cursor.SelectIndex(1);
    // The tree in post-order, and its interior pages and depth.
    std::vector<std::int32_t> postOrder;
    std::int32_t interior = 0;
    std::int32_t depth = 0;
    std::function<void(std::int32_t, std::int32_t)> walk = [&](std::int32_t number, std::int32_t level) {
        TQUELDAPage* page = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(number, page));
        std::vector<std::int32_t> children;
        if (!page->IsLeaf())
            for (int i = 1; i <= page->NumberOfKeys(); ++i)
                children.push_back(page->GetRecordNumber(i));
        cursor.PutPage(page);
        interior += children.empty() ? 0 : 1;
        depth = std::max(depth, level);
        for (const std::int32_t child : children)
            walk(child, level + 1);
        postOrder.push_back(number);
    };
    walk(cursor.GetRootPageNumber(), 0);
    cursor.SelectIndex(0);
    const auto pages = static_cast<std::uint32_t>(postOrder.size());
    ASSERT_GE(pages, 10u);
    ASSERT_GE(depth, 1);
    const std::vector<std::int32_t> chain(postOrder.rbegin(), postOrder.rend());
    const auto fetches = [&] { return index.CacheHits() + index.CacheMisses(); };
    const std::uint32_t before = fetches();
    maintenance->DeleteIndex("ByName");
    const std::uint32_t dropFetches = fetches() - before;
    std::vector<std::int32_t> freed;
    for (std::int32_t free = index.GetNextFreePageNumber(); free != 0 && freed.size() < chain.size();) {
        freed.push_back(free);
        TQUELDAPage* page = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(free, page));
        EXPECT_EQ(page->NumberOfKeys(), 0);
        free = page->RightNumber();
        cursor.PutPage(page);
    }
    EXPECT_EQ(freed, chain);
    // Each page once as it is freed, the interior pages once more for their
    // children, the leftmost path for the depth, a few of the primary index.
    EXPECT_LE(dropFetches, pages + static_cast<std::uint32_t>(interior + depth + 1) + 4)
        << pages << " pages, " << interior << " interior";
    EXPECT_EQ(Scan().size(), static_cast<std::size_t>(count));
}

} // namespace
} // namespace kvx::test
