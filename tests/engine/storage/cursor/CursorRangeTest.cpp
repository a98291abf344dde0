// Key ranges of a table cursor over a real database folder: bounds and
// counts, navigation that stops at the range's ends, leading-field ranges
// on string and descending indexes, searches against a range, and
// removing the range again.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "tests/engine/storage/cursor/CursorTableFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

namespace kvx::test {
namespace {

using Ids = std::vector<std::int32_t>;

class CursorRange : public CursorTableFixture {
protected:
    CursorRange()
    {
        TQUELDAIndexDefinition primary;
        primary.KeyUnique = true;
        primary.KeyFields[0] = 1;
        maintenance->AddPrimaryIndex(primary, false);
    }

    void Add(std::int32_t id, const std::string& name = "x") { CursorTableFixture::Add(id, name); }
    std::int32_t CurrentId() { return IdOf(cursor.CurrentRecordBuffer()); }

    // A range by IDs on the current index; nullopt leaves that end open.
    void SetIdRange(std::optional<std::int32_t> begin, std::optional<std::int32_t> end, std::uint32_t fields = 0)
    {
        const auto b = Record(begin.value_or(0));
        const auto e = Record(end.value_or(0));
        cursor.SetRange(false, begin ? b.data() : nullptr, fields, end ? e.data() : nullptr, fields);
    }

    void StandOn(std::int32_t id)
    {
        TQUELDAIndexSearch search(cursor);
        ASSERT_TRUE(search.Find(false, Record(id).data(), 0, false, 0, nullptr));
    }

    TQUELDAIndexDefinition Index(const std::string& name, std::vector<std::uint16_t> fields,
                                 std::vector<bool> descending, bool unique)
    {
        TQUELDAIndexDefinition d;
        d.IndexName = name;
        d.KeyUnique = unique;
        bool any = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            d.KeyFields[i] = fields[i];
            d.KeyDescendingFields[i] = descending[i] ? 1 : 0;
            any = any || descending[i];
        }
        d.KeyDescending = any;
        return d;
    }
};

TEST_F(CursorRange, BoundsCountsAndWalksStopAtTheRangeEnds)
{
    for (std::int32_t id = 10; id >= 1; --id)
        Add(id);
    struct Case {
        std::optional<std::int32_t> begin, end;
        Ids ids;
    } cases[] = {
        {3, 10, {3, 4, 5, 6, 7, 8, 9, 10}},
        {7, 3, {}},                   // begin above end
        {5, 5, {5}},
        {-4, 2, {1, 2}},              // begin below every key
        {9, 40, {9, 10}},             // end above every key
        {11, 20, {}},                 // wholly above
        {-9, 0, {}},                  // wholly below
        {std::nullopt, 3, {1, 2, 3}}, // open ends
        {8, std::nullopt, {8, 9, 10}},
        {std::nullopt, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin.value_or(-99) << ".." << c.end.value_or(99));
        StandOn(5);
        SetIdRange(c.begin, c.end);
        EXPECT_TRUE(cursor.RangeInEffect());
        EXPECT_EQ(cursor.RecordCount(), static_cast<std::int32_t>(c.ids.size()));
        std::uint16_t code = 0;
        EXPECT_EQ(Scan(&code), c.ids);
        EXPECT_EQ(code, QUELDA_EOF);
        EXPECT_EQ(ScanBack(&code), c.ids);
        EXPECT_EQ(code, QUELDA_BOF);
        cursor.ResetRange();
        EXPECT_FALSE(cursor.RangeInEffect());
        EXPECT_EQ(cursor.RecordCount(), 10);
    }
}

TEST_F(CursorRange, SettingAndResettingKeepsTheCurrentRecord)
{
    for (std::int32_t id = 1; id <= 10; ++id)
        Add(id);
    StandOn(5);
    SetIdRange(3, 10);
    EXPECT_EQ(CurrentId(), 5);
    EXPECT_EQ(cursor.RecordNumber(), 3);
    EXPECT_EQ(cursor.RecordCount(), 8);
    // The Nth record counts from the range's first.
    EXPECT_TRUE(cursor.SetToRecordNumber(2));
    EXPECT_EQ(CurrentId(), 4);
    EXPECT_FALSE(cursor.SetToRecordNumber(9));
    cursor.ResetRange();
    EXPECT_EQ(CurrentId(), 10);
    EXPECT_EQ(cursor.RecordNumber(), 10);
    EXPECT_EQ(cursor.RecordCount(), 10);

    // A current record outside the new range gives way to the nearest in it.
    StandOn(5);
    SetIdRange(7, 9);
    EXPECT_EQ(CurrentId(), 7);
    EXPECT_EQ(cursor.RecordNumber(), 1);
    SetIdRange(1, 3);
    EXPECT_EQ(CurrentId(), 3);
    EXPECT_EQ(cursor.RecordNumber(), 3);
    cursor.ResetRange();
    EXPECT_EQ(CurrentId(), 3);
    EXPECT_EQ(cursor.RecordNumber(), 3);

    // An empty range has no current record; resetting gives the view back.
    SetIdRange(7, 3);
    EXPECT_EQ(cursor.RecordCount(), 0);
    EXPECT_EQ(cursor.RecordNumber(), 0);
    EXPECT_EQ(cursor.GetCurrentRecord(nullptr, false), QUELDA_NOCURRREC);
    cursor.ResetRange();
    EXPECT_EQ(cursor.RecordCount(), 10);
    EXPECT_EQ(Scan(), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A cursor closed inside a range opens again on the whole table, and the
// next range bounds it as if none had been set before.
TEST_F(CursorRange, ACursorClosedInARangeOpensOnTheWholeTable)
{
    for (std::int32_t id = 1; id <= 10; ++id)
        Add(id);
    SetIdRange(7, 9);
    EXPECT_EQ(Scan(), (Ids{7, 8, 9}));
    maintenance.reset();
    cursor.CloseCursor();
    cursor.OpenCursor();
    table = &static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
    maintenance = std::make_unique<TQUELDAIndexMaintenance>(cursor, *table);
    cursor.SelectIndex(0);
    EXPECT_FALSE(cursor.RangeInEffect());
    EXPECT_EQ(cursor.RecordCount(), 10);
    EXPECT_EQ(Scan(), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    SetIdRange(2, 4);
    EXPECT_EQ(Scan(), (Ids{2, 3, 4}));
    EXPECT_EQ(ScanBack(), (Ids{2, 3, 4}));
    SetIdRange(std::nullopt, 2);
    EXPECT_EQ(Scan(), (Ids{1, 2}));
}

TEST_F(CursorRange, SearchesStayInsideTheRange)
{
    for (std::int32_t id = 2; id <= 20; id += 2)
        Add(id);
    SetIdRange(5, 13);  // 6 .. 12
    TQUELDAIndexSearch search(cursor);
    struct Case {
        std::int32_t key;
        bool soft;
        bool found;
        std::int32_t standsOn;
    } cases[] = {
        {8, false, true, 8},
        {7, false, false, 10},  // missing: an exact search keeps the position
        {2, false, false, 10},  // outside
        {16, false, false, 10},
        {7, true, false, 8},    // a soft search: the next key in the range
        {2, true, false, 6},    // below the range: its first record
        {13, true, false, 12},  // past the range's last key, inside its end: its last
        {16, true, false, 12},  // above: its last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << (c.soft ? " soft" : ""));
        StandOn(10);
        EXPECT_EQ(search.Find(false, Record(c.key).data(), 0, c.soft, 0, nullptr), c.found);
        EXPECT_EQ(CurrentId(), c.standsOn);
        EXPECT_EQ(cursor.RecordNumber(), (c.standsOn - 4) / 2);
    }
    EXPECT_EQ(cursor.RecordCount(), 4);
    // Records written later join the range when their keys lie in it.
    SetIdRange(15, 30);
    Add(17);
    Add(31);
    EXPECT_EQ(cursor.RecordCount(), 4);
    EXPECT_EQ(Scan(), (Ids{16, 17, 18, 20}));
    // Another index is another order: switching drops the range.
    maintenance->AddSecondaryIndex(Index("ByIdDesc", {1}, {true}, false), false);
    maintenance->SetIndexName("ByIdDesc");
    EXPECT_FALSE(cursor.RangeInEffect());
    EXPECT_EQ(cursor.RecordCount(), 12);  // ten and two added
}

TEST_F(CursorRange, SearchesGiveTheRecordNumberOfTheRecordFound)
{
    // Enough keys for pages above the leaves: a record's number adds up the
    // key counts of the entries before its own on every level.
    constexpr std::int32_t count = 3000;
    for (std::int32_t id = 2; id <= 2 * count; id += 2)
        Add(id);
    TQUELDAIndexSearch search(cursor);
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    const auto stepId = [&](bool forward) {
        EXPECT_EQ(forward ? cursor.GetNextRecord(buffer.data()) : cursor.GetPriorRecord(buffer.data()),
                  QUELDA_READOK);
        return IdOf(buffer.data());
    };
    struct Case {
        std::int32_t key;
        std::int32_t number;   // of the record stood on (ID 2 * number)
    } cases[] = {{2, 1}, {3, 2}, {998, 499}, {1001, 501}, {4444, 2222}, {5999, 3000}, {6000, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        StandOn(2);
        search.Find(false, Record(c.key).data(), 0, true, 0, nullptr);
        EXPECT_EQ(CurrentId(), 2 * c.number);
        EXPECT_EQ(cursor.RecordNumber(), c.number);
        // Steps from a searched record count on from it.
        if (c.number > 1) {
            EXPECT_EQ(stepId(false), 2 * c.number - 2);
            EXPECT_EQ(cursor.RecordNumber(), c.number - 1);
        }
        if (c.key % 2 == 0) {
            // From a record whose number is known: the search's own counts.
            StandOn(2);
            EXPECT_EQ(cursor.RecordNumber(), 1);
            ASSERT_TRUE(search.ExactFind(Record(c.key).data(), nullptr));
            EXPECT_EQ(cursor.RecordNumber(), c.number);
            cursor.MoveBy(1);
            EXPECT_EQ(cursor.RecordNumber(), std::min(c.number + 1, count));
        }
    }
    // Inside a range the number counts from the range's first record.
    SetIdRange(1001, 5000);   // 1002 .. 5000
    StandOn(1500);
    EXPECT_EQ(cursor.RecordNumber(), 750 - 500);
    EXPECT_EQ(stepId(true), 1502);
    EXPECT_EQ(cursor.RecordNumber(), 251);
}

// Searches in ascending key order, each from where the one before left
// the cursor, as a join's lookups make them: a key in the leaf the cursor
// stands on is searched there, one past that leaf's last key in the next
// leaf, found through the link; every other one from the root. Each
// answers as the descent does, also for the keys between two leaves
// (absent) and where keys added between the searches split the leaves
// ahead of the position.
TEST_F(CursorRange, AscendingSearchesAnswerAsTheDescentDoes)
{
    constexpr std::int32_t count = 3000; // many leaves
    std::set<std::int32_t> keys;
    for (std::int32_t id = 2; id <= 2 * count; id += 2) {
        Add(id);
        keys.insert(id);
    }
    TQUELDAIndexSearch search(cursor);
    // Soft: the key, else the next one, else the last; exact: the key,
    // else the cursor stays where it stood.
    const auto sweep = [&](bool soft, bool addAhead) {
        StandOn(2);
        for (std::int32_t key = 1; key <= 2 * count + 1; ++key) {
            if (addAhead && key % 50 == 0 && key + 200 < 2 * count) {
                // Odd keys just ahead of the position: the leaf that holds
                // them splits while the cursor stands behind it.
                for (std::int32_t odd = key + 101; odd < key + 140; odd += 2) {
                    Add(odd);
                    keys.insert(odd);
                }
                StandOn(*keys.lower_bound(key - 1));
            }
            const std::int32_t before = CurrentId();
            const bool present = keys.count(key) != 0;
            SCOPED_TRACE(testing::Message() << key << (soft ? " soft" : " exact"));
            ASSERT_EQ(search.Find(false, Record(key).data(), 0, soft, 0, nullptr), present);
            const auto next = keys.lower_bound(key);
            const std::int32_t expected = present ? key : !soft ? before : next != keys.end() ? *next : *keys.rbegin();
            ASSERT_EQ(CurrentId(), expected);
            if (key % 97 == 0)
                EXPECT_EQ(cursor.RecordNumber(), std::distance(keys.begin(), keys.find(expected)) + 1);
        }
    };
    for (bool soft : {false, true})
        sweep(soft, false);
    sweep(true, true);
    sweep(false, false);
    EXPECT_EQ(cursor.RecordCount(), static_cast<std::int32_t>(keys.size()));
}

TEST_F(CursorRange, LeadingFieldsOnStringAndDescendingIndexes)
{
    const std::pair<std::int32_t, std::string> rows[] = {{1, "Anna"}, {2, "Bert"}, {3, "Bert"}, {4, "Carl"},
                                                         {5, "Dora"}, {6, "Bertram"}, {7, "Carl"}};
    for (const auto& [id, name] : rows)
        Add(id, name);
    maintenance->AddSecondaryIndex(Index("NameId", {2, 1}, {false, false}, true), false);
    maintenance->AddSecondaryIndex(Index("NameDescId", {2, 1}, {true, false}, true), false);
    maintenance->AddSecondaryIndex(Index("IdDesc", {1}, {true}, false), false);
    struct Case {
        std::string index;
        std::string begin, end;  // names of the bounds, "" = open
        std::int32_t beginId, endId;
        std::uint32_t fields;
        Ids ids;
    } cases[] = {
        // One leading field of a two-field unique index takes every record with that name.
        {"NameId", "Bert", "Bert", 0, 0, 1, {2, 3}},
        {"NameId", "Bert", "Carl", 0, 0, 1, {2, 3, 6, 4, 7}},
        {"NameId", "Bert", "Carl", 3, 4, 0, {3, 6, 4}},   // whole keys
        {"NameId", "", "Bert", 0, 0, 1, {1, 2, 3}},
        {"NameDescId", "Carl", "Bert", 0, 0, 1, {4, 7, 6, 2, 3}},
        {"NameDescId", "Bert", "Bert", 0, 0, 1, {2, 3}},
        {"NameDescId", "", "Carl", 0, 0, 1, {5, 4, 7}},
        {"NameDescId", "Bertram", "", 0, 0, 1, {6, 2, 3, 1}},
        // A non-unique index: the record ID of the key does not bound.
        {"IdDesc", "x", "x", 6, 3, 0, {6, 5, 4, 3}},
        {"IdDesc", "", "x", 0, 6, 0, {7, 6}},
        {"IdDesc", "x", "", 2, 0, 0, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index + " " + c.begin + ".." + c.end);
        maintenance->SetIndexName(c.index);
        const auto b = Record(c.beginId, c.begin);
        const auto e = Record(c.endId, c.end);
        cursor.SetRange(false, c.begin.empty() ? nullptr : b.data(), c.fields, c.end.empty() ? nullptr : e.data(),
                        c.fields);
        EXPECT_EQ(cursor.RecordCount(), static_cast<std::int32_t>(c.ids.size()));
        EXPECT_EQ(Scan(), c.ids);
        EXPECT_EQ(ScanBack(), c.ids);
        cursor.ResetRange();
    }
}

} // namespace
} // namespace kvx::test
