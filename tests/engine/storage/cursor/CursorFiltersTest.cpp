// Filters of the table cursor: adding and refusing filters, the view they
// give with and without indexes (the index answer must equal the record
// scan), callback filters and their order, the key list of small views,
// per-record upkeep, the walk through a view (both ways, with the key list
// of a small view and without, and what it reads), and a callback that
// pauses while another process writes the table.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/locale/Locales.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/tablefiles/DataFile.h"
#include "engine/storage/tablefiles/IndexFile.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace kvx::test {
namespace {

struct Refusal {
    std::uint16_t Code = 0;
    std::string Message;
};

Refusal RefusalOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EQUELDAEngineError& e) {
        return {e.ErrorCode(), GetEngineManager().LastErrorMessage()};
    }
    return {};
}

class CursorFilters : public NotesTable {
protected:
    // Records ID 1..n: Name "Name<id>" (none for every fifth), Amount id*10
    // (none for every seventh).
    void Fill(int n)
    {
        for (int id = 1; id <= n; ++id) {
            const std::string name = id % 5 == 0 ? std::string{} : (id % 2 ? "Ab" : "Cd") + std::to_string(id);
            Add(id, name, std::nullopt, id % 7 == 0 ? std::nullopt : std::optional<std::int32_t>(id * 10));
        }
    }
    std::int32_t Filter(const std::string& text, bool useExisting = false, bool costs = true,
                        bool caseInsensitive = false)
    {
        std::int32_t handle = 0;
        cursor.AddFilter(text, nullptr, false, {}, useExisting, costs, caseInsensitive, false, handle);
        return handle;
    }
    std::vector<std::int32_t> Sorted(std::vector<std::int32_t> ids)
    {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The IDs a filter shows, active alone.
    std::vector<std::int32_t> Shown(const std::string& text, TQUELDAOptimizeLevel* level = nullptr)
    {
        const std::int32_t handle = Filter(text);
        cursor.ActivateFilter(handle);
        if (level)
            *level = cursor.FindFilter(handle)->FOptimizeLevel;
        auto ids = Sorted(Ids());
        EXPECT_EQ(cursor.FilterRecordCount(), static_cast<std::int32_t>(ids.size())) << text;
        cursor.DropFilter(handle);
        return ids;
    }
};

TEST_F(CursorFilters, RefusedFiltersLeaveNothingBehind)
{
    Create();
    Fill(3);
    const Refusal number = RefusalOf([&] { Filter("Amount + 1"); });
    EXPECT_EQ(number.Code, QUELDA_INVALIDFILTER);
    EXPECT_EQ(number.Message, "filter expression must be a boolean expression");
    EXPECT_EQ(RefusalOf([&] { Filter("Gibtsnicht = 1"); }).Code, QUELDA_INVALIDFILTER);
    EXPECT_EQ(RefusalOf([&] { Filter("Amount = "); }).Code, QUELDA_INVALIDFILTER);
    std::int32_t handle = 0;
    const Refusal none = RefusalOf([&] { cursor.AddFilter({}, nullptr, false, {}, false, false, false, false, handle); });
    EXPECT_EQ(none.Code, QUELDA_INVALIDFILTER);
    EXPECT_EQ(none.Message, "invalid filter specified");
    EXPECT_EQ(cursor.FilterCount(), 0);
    EXPECT_EQ(RefusalOf([&] { cursor.FindFilter(5); }).Code, QUELDA_NOSUCHFILTER);
    for (int i = 0; i < TQUELDACursor::MaxFilters; ++i)
        Filter("Amount > " + std::to_string(i));
    EXPECT_EQ(RefusalOf([&] { Filter("Amount > 1"); }).Code, QUELDA_INTERNALLIMIT);
    EXPECT_EQ(cursor.FilterCount(), TQUELDACursor::MaxFilters);
    cursor.DropFilter(0);
    EXPECT_EQ(cursor.FilterCount(), 0);
    EXPECT_EQ(Ids().size(), 3u);
}

// Conditions over Fill(20), with the level an index on Amount and one on
// Name give them. The index answer must equal the record scan.
struct ConditionCase {
    const char* text;
    std::vector<std::int32_t> ids;
    TQUELDAOptimizeLevel indexed;
};

const std::vector<ConditionCase>& ConditionCases()
{
    static const std::vector<ConditionCase> cases = {
        {"Amount > 150", {16, 17, 18, 19, 20}, olFull},
        {"Amount >= 150", {15, 16, 17, 18, 19, 20}, olFull},
        {"Amount < 30", {1, 2}, olFull},
        {"Amount <= 30", {1, 2, 3}, olFull},
        {"Amount = 50", {5}, olFull},
        {"Amount = 70", {}, olFull},
        {"50 > Amount", {1, 2, 3, 4}, olFull},
        {"Amount IN (10, 30, 70, 200)", {1, 3, 20}, olFull},
        {"Amount BETWEEN 40 AND 60", {4, 5, 6}, olFull},
        {"NOT (Amount = 50)", {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, olPartial},
        {"Amount > 100 AND ID < 13", {11, 12}, olPartial},
        {"Amount < 30 OR Amount > 190", {1, 2, 20}, olFull},
        {"Amount < 30 OR ID = 20", {1, 2, 20}, olNone},
        {"Name = 'Ab3'", {3}, olFull},
        {"Name = 'Ab1*'", {1, 11, 13, 17, 19}, olFull},
        {"Name <> 'Ab*'", {2, 4, 5, 6, 8, 10, 12, 14, 15, 16, 18, 20}, olPartial},
        {"Name > 'Cd6'", {8}, olFull},
        {"1 = 1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, olFull},
        {"1 = 2", {}, olFull},
    };
    return cases;
}

TEST_F(CursorFilters, RecordScansAnswerConditions)
{
    Create();
    Fill(20);
    for (const ConditionCase& c : ConditionCases()) {
        TQUELDAOptimizeLevel level = olNone;
        EXPECT_EQ(Shown(c.text, &level), c.ids) << c.text;
        // Without indexes only the constant conditions are answered whole.
        EXPECT_EQ(level, c.text[0] == '1' ? olFull : olNone) << c.text;
    }
}

TEST_F(CursorFilters, IndexesAnswerConditionsLikeRecordScans)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount}), IndexOn("ByName", {NotesName})};
    Create(options);
    Fill(20);
    for (const ConditionCase& c : ConditionCases()) {
        TQUELDAOptimizeLevel level = olNone;
        EXPECT_EQ(Shown(c.text, &level), c.ids) << c.text;
        EXPECT_EQ(level, c.indexed) << c.text;
    }
}

TEST_F(CursorFilters, CallbackFiltersRunInTheirOrderOnTheRecordsOfEarlierOnes)
{
    Create();
    Fill(10);
    std::vector<std::int32_t> secondSaw;
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    cursor.AddFilter({}, nullptr, false,
                     [&](TQUELDABaseObject*, std::int32_t, const void* record, std::int32_t) {
                         return IdOf(static_cast<const std::uint8_t*>(record)) <= 6;
                     },
                     false, false, false, false, first);
    cursor.AddFilter({}, nullptr, false,
                     [&](TQUELDABaseObject*, std::int32_t, const void* record, std::int32_t) {
                         secondSaw.push_back(IdOf(static_cast<const std::uint8_t*>(record)));
                         return IdOf(static_cast<const std::uint8_t*>(record)) % 2 == 0;
                     },
                     true, false, false, false, second);
    third = Filter("ID > 1");
    ASSERT_EQ(cursor.Filters().size(), 3u);
    EXPECT_EQ(cursor.Filters()[0]->Handle(), first);
    EXPECT_EQ(cursor.Filters()[1]->Handle(), third);
    EXPECT_EQ(cursor.Filters()[2]->Handle(), second);
    EXPECT_EQ(cursor.FindFilter(second)->FOptimizeLevel, olNone);
    cursor.ActivateFilter(0);
    EXPECT_EQ(Sorted(secondSaw), (std::vector<std::int32_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{2, 4, 6}));
    cursor.DeactivateFilter(first);
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{2, 4, 6}));  // the others keep their bitmaps
    cursor.DeactivateFilter(0);
    EXPECT_EQ(Ids().size(), 10u);
    cursor.DropFilter(0);
    EXPECT_EQ(cursor.FilterCount(), 0);
}

TEST_F(CursorFilters, SmallViewsKeepASortedKeyList)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    Fill(100);
    cursor.SelectIndex(1);
    auto& settings = GetEngineManager().Settings();
    const std::uint8_t keep = settings.FilterIndexThreshhold;
    settings.FilterIndexThreshhold = 5;
    const std::int32_t few = Filter("ID > 95");       // 5 of 100
    cursor.ActivateFilter(few);
    EXPECT_EQ(cursor.FilterKeys().size(), 5u);
    EXPECT_EQ(cursor.FilterKeyIndexPos(), 1);
    for (std::size_t i = 1; i < cursor.FilterKeys().size(); ++i)
        EXPECT_LT(CompareFilterKey(cursor.FilterKeys()[i - 1], cursor.FilterKeys()[i].Key.data()), 0);
    // The cursor deletes one record of the view: count and key list follow.
    DeleteID(97);
    EXPECT_EQ(cursor.FilterRecordCount(), 4);
    EXPECT_EQ(cursor.FilterKeys().size(), 4u);
    // In Amount order: 98 has no amount and comes first.
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{98, 96, 99, 100}));
    cursor.DeactivateFilter(few);
    const std::int32_t many = Filter("ID > 90");      // 10 of 100
    cursor.ActivateFilter(many);
    EXPECT_TRUE(cursor.FilterKeys().empty());
    settings.FilterIndexThreshhold = keep;
}

TEST_F(CursorFilters, RecordsWrittenByTheCursorJoinOrLeaveTheView)
{
    Create();
    Fill(6);
    const std::int32_t handle = Filter("Amount >= 40");
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{4, 5, 6}));
    Add(8, "Neu", std::nullopt, 80);
    Add(9, "Klein", std::nullopt, 1);
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{4, 5, 6, 8}));
    EXPECT_EQ(cursor.FilterRecordCount(), 4);
    DeleteID(5);
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{4, 6, 8}));
    EXPECT_EQ(cursor.FilterRecordCount(), 3);
}

// A callback filter waits in the middle of its scan while another process
// appends a record, rewrites the memo of a record that passed and deletes
// another that passed: the append does not wait for the scan, the rewritten
// record stays in the view and the deleted one leaves it.
TEST_F(CursorFilters, ScanGivesOtherProcessesTheirTurn)
{
    NotesOptions options;
    options.Exclusive = false;
    Create(options);
    for (int id = 1; id <= 8; ++id)
        Add(id, "N" + std::to_string(id), std::string("memo ") + std::to_string(id));
    const std::string folder = dir.path();
    bool paused = false;
    std::unique_ptr<ChildProcess> child;
    std::int32_t handle = 0;
    cursor.AddFilter({}, nullptr, false,
                     [&](TQUELDABaseObject*, std::int32_t, const void* record, std::int32_t) {
                         const std::int32_t id = IdOf(static_cast<const std::uint8_t*>(record));
                         if (id == 5 && !paused) {
                             paused = true;
                             child = std::make_unique<ChildProcess>([folder]() -> char {
                                 try {
                                     auto s = NewStorageSession();
                                     TQUELDACursorDatabaseLink link(OpenFolder(*s, folder));
                                     TQUELDACursor c(link);
                                     c.SetTableName("Notes");
                                     c.OpenCursor();
                                     TQUELDARecordWriter w(c);
                                     std::vector<std::uint8_t> r(c.RecordSize());
                                     w.InitRecord(r.data());
                                     std::uint8_t v[4] = {9, 0, 0, 0};
                                     w.PutField(NotesID, r.data(), v);
                                     w.AppendRecord(r.data());
                                     // Rewrite the memo of record 2, delete record 3.
                                     std::vector<std::uint8_t> cur(c.RecordSize());
                                     c.SetToBegin();
                                     while (c.GetNextRecord(cur.data()) == QUELDA_READOK) {
                                         std::uint8_t id4[4];
                                         bool blank = false;
                                         w.GetField(NotesID, cur.data(), id4, blank);
                                         if (id4[0] == 2) {
                                             c.GetCurrentRecord(cur.data(), true);
                                             std::uint32_t size = 0;
                                             c.OpenBlob(NotesNotiz, cur.data(), 2, false, false, size);
                                             c.PutBlob(NotesNotiz, cur.data(), 0, "umgeschrieben, laenger als vorher", 33, false);
                                             w.ModifyRecord(cur.data());
                                             c.CancelAllBlobs(cur.data());
                                         } else if (id4[0] == 3) {
                                             w.DeleteRecord(cur.data());
                                         }
                                     }
                                     c.CloseCursor();
                                 } catch (...) {
                                     return 'x';
                                 }
                                 return 'k';
                             });
                             EXPECT_EQ(child->Report(), 'k');
                         }
                         return id <= 6;
                     },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->Finish());
    const auto ids = Ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), 2), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 3), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 7), ids.end());
    auto two = StandOnID(2);
    EXPECT_EQ(Note(two.data()), "umgeschrieben, laenger als vorher");
}

// Repositioning evaluates the record found again: a record whose filter
// answer changed since the view was built is stepped over, and the view's
// count follows.
TEST_F(CursorFilters, RepositioningEvaluatesTheCurrentRecordAgain)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    Fill(8);
    cursor.SelectIndex(1);
    cursor.RefreshRangeAndFilters();
    std::set<std::int32_t> accepted{2, 4, 6, 8};
    std::int32_t handle = 0;
    cursor.AddFilter({}, nullptr, false,
                     [&](TQUELDABaseObject*, std::int32_t, const void* record, std::int32_t) {
                         return accepted.count(IdOf(static_cast<const std::uint8_t*>(record))) > 0;
                     },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{2, 4, 6, 8}));
    StandOnID(4);
    accepted.erase(4);
    cursor.RepositionCurrentRecord();
    std::vector<std::uint8_t> now(cursor.RecordSize());
    ASSERT_EQ(cursor.GetCurrentRecord(now.data(), false), QUELDA_READOK);
    EXPECT_EQ(IdOf(now.data()), 6);
    EXPECT_EQ(cursor.FilterRecordCount(), 3);
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{2, 6, 8}));
    // A record still accepted stays where it is.
    StandOnID(6);
    cursor.RepositionCurrentRecord();
    ASSERT_EQ(cursor.GetCurrentRecord(now.data(), false), QUELDA_READOK);
    EXPECT_EQ(IdOf(now.data()), 6);
    EXPECT_EQ(cursor.FilterRecordCount(), 3);
}

// ResetFilter takes a new value of a parameter (a constant fed from another
// expression, as a join does): the view is rebuilt only when the value
// changed or a reset is forced.
TEST_F(CursorFilters, ResetFilterTakesNewParameterValues)
{
    Create();
    Fill(10);
    const std::int32_t handle = Filter("Amount >= 30");
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Sorted(Ids()), (std::vector<std::int32_t>{3, 4, 5, 6, 8, 9, 10}));
    std::function<TQUELDAExprToken*(TQUELDAExprToken*)> constantOf = [&](TQUELDAExprToken* t) -> TQUELDAExprToken* {
        if (t == nullptr)
            return nullptr;
        if (t->FTokenType == etCONST)
            return t;
        if (TQUELDAExprToken* left = constantOf(t->FLeftExpToken.get()))
            return left;
        return constantOf(t->FRightExpToken.get());
    };
    TQUELDAExprToken* constant = constantOf(cursor.FindFilter(handle)->Tokens());
    ASSERT_NE(constant, nullptr);
    TQUELDAExprToken parameter;
    parameter.FTokenType = etCONST;
    parameter.FDataType = dtInteger;
    parameter.SetDataSize(4);
    const auto setParameter = [&](std::int32_t value) { std::memcpy(parameter.Value(), &value, 4); };
    constant->FParamExpToken = &parameter;
    std::vector<std::uint8_t> outer(cursor.RecordSize(), 0);
    struct ResetStep {
        std::int32_t Value;
        bool Force;
        std::vector<std::int32_t> Shown;
    };
    const ResetStep steps[] = {
        {80, false, {8, 9, 10}},
        {80, false, {8, 9, 10}},
        {80, true, {8, 9, 10}},
        {95, false, {10}},
        {10, false, {1, 2, 3, 4, 5, 6, 8, 9, 10}},
    };
    for (const ResetStep& step : steps) {
        setParameter(step.Value);
        cursor.ResetFilter(handle, outer.data(), step.Force);
        EXPECT_EQ(Sorted(Ids()), step.Shown) << step.Value << (step.Force ? " forced" : "");
        EXPECT_EQ(cursor.FilterRecordCount(), static_cast<std::int32_t>(step.Shown.size())) << step.Value;
    }
    constant->FParamExpToken = nullptr;
}

// A record that raises 8708 (changed under the evaluation) while a scan
// evaluates it is read again and evaluated anew; only a record that is
// deleted by then leaves the view.
TEST_F(CursorFilters, ARecordChangedUnderTheScanIsEvaluatedAgain)
{
    NotesOptions options;
    options.Exclusive = false;
    Create(options);
    Fill(6);
    auto other = OpenOtherUser();
    std::map<std::int32_t, int> calls;
    std::int32_t handle = 0;
    cursor.AddFilter({}, nullptr, false,
                     [&](TQUELDABaseObject*, std::int32_t, const void* record, std::int32_t) {
                         const std::int32_t id = IdOf(static_cast<const std::uint8_t*>(record));
                         if (++calls[id] == 1 && (id == 3 || id == 4)) {
                             if (id == 4) {
                                 auto four = StandOnID(4, other->cursor.get());
                                 other->writer->DeleteRecord(four.data());
                             }
                             GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, {.TableName = "Notes"});
                         }
                         return true;
                     },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Sorted(Ids()), (std::vector<std::int32_t>{1, 2, 3, 5, 6}));
    EXPECT_EQ(cursor.FilterRecordCount(), 5);
    EXPECT_GE(calls[3], 2);
}

TEST_F(CursorFilters, FiltersCombineWithRangesAndPhysicalOrder)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    Fill(14);
    cursor.SelectIndex(1);
    cursor.RefreshRangeAndFilters();
    auto low = NewRecord(0, {}, std::nullopt, 30);
    auto high = NewRecord(0, {}, std::nullopt, 120);
    cursor.SetRange(false, low.data(), 1, high.data(), 1);
    EXPECT_EQ(Sorted(Ids()), (std::vector<std::int32_t>{3, 4, 5, 6, 8, 9, 10, 11, 12}));
    const std::int32_t handle = Filter("ID > 5 AND ID <> 10");
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{6, 8, 9, 11, 12}));
    EXPECT_EQ(cursor.FilterRecordCount(), 5);
    // Visibility of single records: inside the range and passing the filter.
    auto eight = StandOnID(8);
    EXPECT_TRUE(cursor.VerifyRecordVisible(TQUELDACursor::GetRecordNo(eight.data()), eight.data()));
    auto two = NewRecord(2, "Cd2", std::nullopt, 20);
    TQUELDACursor::PutRecordNo(two.data(), 2);
    EXPECT_FALSE(cursor.VerifyRecordVisible(2, two.data()));
    cursor.ResetRange();
    EXPECT_EQ(Sorted(Ids()), (std::vector<std::int32_t>{6, 7, 8, 9, 11, 12, 13, 14}));
    cursor.SelectIndex(QUELDAPhysicalIndexPos);
    cursor.RefreshRangeAndFilters();
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{6, 7, 8, 9, 11, 12, 13, 14}));
    cursor.DropFilter(handle);
    EXPECT_EQ(Ids().size(), 14u);
}

// The optimiser's levels, counts and costs.
TEST_F(CursorFilters, CheapConditionsRestrictDearOnes)
{
    NotesOptions options;
    // Records of 104 bytes (stored records are whole multiples of 8).
    options.NameLength = 52;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    ASSERT_EQ(cursor.PhysicalRecordSize(), 104);
    for (int id = 1; id <= 40; ++id)
        Add(id, "N", std::nullopt, id <= 10 ? 7 : 8);
    // A selects 10 records through its index; B must read every record.
    const std::int32_t handle = Filter("Amount = 7 AND Name = 'N'");
    TQUELDAExprToken* tree = cursor.FindFilter(handle)->Tokens();
    ASSERT_NE(tree, nullptr);
    TQUELDAExprToken* a = tree->FLeftExpToken.get();
    TQUELDAExprToken* b = tree->FRightExpToken.get();
    EXPECT_EQ(a->FOptimizeCount, 10);
    EXPECT_EQ(b->FOptimizeLevel, olNone);
    EXPECT_EQ(b->FOptimizeCount, 10);
    EXPECT_EQ(b->FOptimizeCost, 1040);
    EXPECT_EQ(tree->FOptimizeLevel, olPartial);
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Ids().size(), 10u);
    EXPECT_LE(b->FBitmap->TotalBitsSet(), 10);
}

TEST_F(CursorFilters, LevelsOfConditionForms)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    Fill(10);
    struct Case {
        const char* text;
        bool costs;
        TQUELDAOptimizeLevel level;
    } cases[] = {
        {"Amount = 10 OR Name = 'x'", false, olNone},
        {"NOT (Amount = 50)", false, olPartial},
        {"1 = 1", false, olFull},
        {"Amount = 10 AND Name = 'x'", false, olPartial},
        {"Amount = 10 AND Amount = 20", false, olFull},
        {"Name = 'x' AND Amount = 10", false, olPartial},
    };
    for (const Case& c : cases) {
        const std::int32_t handle = Filter(c.text, false, c.costs);
        EXPECT_EQ(cursor.FindFilter(handle)->FOptimizeLevel, c.level) << c.text;
        cursor.DropFilter(handle);
    }
    // Without costs the indexable condition moves to the front.
    const std::int32_t handle = Filter("Name = 'x' AND Amount = 10", false, false);
    TQUELDAExprToken* tree = cursor.FindFilter(handle)->Tokens();
    EXPECT_TRUE(cursor.FindFilter(handle)->FRewritten);
    EXPECT_EQ(tree->FLeftExpToken->FOptimizeLevel, olFull);
    // A constant under AND is not optimised.
    const std::int32_t constant = Filter("1 = 1 AND Amount = 10", false, false);
    EXPECT_EQ(cursor.FindFilter(constant)->FOptimizeLevel, olPartial);
    EXPECT_EQ(cursor.FilterOptimizeLevel(), olPartial);
}

TEST_F(CursorFilters, CountsOfRangesAndIndexChoice)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmountName", {NotesAmount, NotesName}), IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    Fill(20);
    TQUELDAExprToken field;
    field.FFieldNumber = NotesAmount;
    TQUELDAExprToken value;
    value.FTokenType = etCONST;
    value.FDataType = dtInteger;
    value.SetDataSize(4);
    std::int32_t fifty = 50;
    std::memcpy(value.Value(), &fifty, 4);
    TQUELDAExprToken null;
    null.FTokenType = etCONST;
    null.FIsNull = true;
    ASSERT_TRUE(cursor.ChangeToIndexForFields(NotesAmount, false, false));
    EXPECT_EQ(cursor.IndexPos(), 2);  // the smaller key
    struct Case {
        std::uint8_t op;
        const TQUELDAExprToken* constant;
        std::int32_t count;
    } cases[] = {
        {eoEQ, &value, 1}, {eoNE, &value, 19}, {eoGT, &value, 13}, {eoLT, &value, 4},
        {eoGE, &value, 14}, {eoLE, &value, 5}, {eoGT, &null, 0}, {eoLT, &null, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cursor.GetOptimizationCount(c.op, field, c.constant, 0), c.count) << int(c.op);
    TQUELDAKeyBuffer low{};
    TQUELDAKeyBuffer high{};
    cursor.LowestKey(low.data());
    cursor.HighestKey(high.data());
    EXPECT_EQ(cursor.CountKeysInRange(low.data(), high.data()), 20);
    EXPECT_EQ(cursor.CountKeysInRange(high.data(), low.data()), 0);
}

// Counts of short ranges over an index of many leaves: runs of three equal
// values (and values that are missing) fall on every place of a leaf, at
// its ends too, and each count must be the model's.
TEST_F(CursorFilters, CountsOfShortRangesAcrossLeaves)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    constexpr int Records = 4000;
    db.StartTransaction(false);
    for (int id = 1; id <= Records; ++id)
        Add(id, {}, std::nullopt, id / 3 * 2);
    db.CommitTransaction(true, true, false);
    ASSERT_TRUE(cursor.ChangeToIndexForFields(NotesAmount, false, false));
    TQUELDAExprToken field;
    field.FFieldNumber = NotesAmount;
    TQUELDAExprToken value;
    value.FTokenType = etCONST;
    value.FDataType = dtInteger;
    value.SetDataSize(4);
    // How many records hold an amount within [low, high].
    const auto model = [](std::int32_t low, std::int32_t high) {
        std::int32_t n = 0;
        for (int id = 1; id <= Records; ++id)
            n += id / 3 * 2 >= low && id / 3 * 2 <= high ? 1 : 0;
        return n;
    };
    const std::int32_t top = Records / 3 * 2;
    for (std::int32_t v = -1; v <= top + 1; ++v) {
        std::memcpy(value.Value(), &v, 4);
        ASSERT_EQ(cursor.GetOptimizationCount(eoEQ, field, &value, 0), model(v, v)) << v;
    }
    for (const std::int32_t v : {0, 1, 2, 3, 4, 6, 9, top - 4, top - 1, top, top + 1}) {
        std::memcpy(value.Value(), &v, 4);
        EXPECT_EQ(cursor.GetOptimizationCount(eoLE, field, &value, 0), model(-1, v)) << v;
        EXPECT_EQ(cursor.GetOptimizationCount(eoGE, field, &value, 0), model(v, top)) << v;
    }
}

// The fills of a range's keys: from the position on, each byte the lowest
// (or highest) its place in the key can hold. A text field's bytes take the
// locale's first (last) character, a descending field the other end, and
// everything past the key 0 (255).
TEST_F(CursorFilters, KeyFillsHoldEachPlacesLowestAndHighestByte)
{
    NotesOptions options;
    options.LocaleID = 1031;
    options.TextIndex = true;
    options.Secondary = {IndexOn("ByNameAmount", {NotesName, NotesAmount}, false, {false, true}),
                         IndexOn("ByAmountName", {NotesAmount, NotesName}, false, {true, false})};
    Create(options);
    const TQUELDALocaleCharMap& map = GetEngineManager().LocaleList().GetLocaleCharMap(1031);
    // Else the text bytes would not tell the locale's fill from the plain one.
    ASSERT_TRUE(map[0] != 0 || map[255] != 255);
    for (const std::uint8_t index : {std::uint8_t{1}, std::uint8_t{2}, QUELDAFullTextIndexPos}) {
        cursor.SelectIndex(index);
        const TQUELDAKeyInfo& info = cursor.KeyInfo();
        // The expected fill of each key byte: (text, descending) per place.
        std::vector<std::pair<bool, bool>> places(info.KeySize, {false, false});
        if (index == QUELDAFullTextIndexPos) {
            for (std::size_t i = 3; i < 64 && i < places.size(); ++i)
                places[i] = {true, false};
        } else {
            std::size_t at = 0;
            for (std::uint8_t f = 0; f < info.KeyFieldCount; ++f) {
                const TQUELDAFieldDefinition& def = *info.KeyFieldDefinitions[f];
                for (std::size_t i = 0; i <= GetFieldKeySize(def); ++i)
                    places.at(at + i) = {def.DataType == QUELDA_TYPE_STRING, info.KeyDescendingFields[f]};
                at += GetFieldKeySize(def) + 1u;
            }
        }
        for (const bool high : {false, true}) {
            for (const std::uint16_t position :
                 {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{5}, std::uint16_t{22}, std::uint16_t{40},
                  info.KeySize, static_cast<std::uint16_t>(info.KeySize + 3)}) {
                TQUELDAKeyBuffer key;
                key.fill(0xAB);
                if (high)
                    cursor.FillKeyHigh(key.data(), position);
                else
                    cursor.FillKeyLow(key.data(), position);
                for (std::size_t i = 0; i < key.size(); ++i) {
                    std::uint8_t expected = 0xAB;
                    if (i >= position) {
                        const auto [text, descending] = i < places.size() ? places[i] : std::pair{false, false};
                        const std::uint8_t rank = high != descending ? 255 : 0;
                        expected = text ? map[rank] : rank;
                    }
                    ASSERT_EQ(key[i], expected) << "index " << int(index) << (high ? " high" : " low")
                                                << " from " << position << " byte " << i;
                }
            }
        }
    }
}

// --- The walk through a filtered view ------------------------------------------------------------------

// A record's values as the tests of the walk weigh them.
struct WalkRow {
    std::int32_t Id = 0;
    std::optional<std::string> Name;
    std::optional<std::int32_t> Amount;
};

struct WalkCase {
    const char* text;
    bool caseInsensitive;
    std::function<bool(const WalkRow&)> passes;
};

std::string LowerOf(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool NameIs(const WalkRow& r, const std::string& name)
{
    return r.Name && *r.Name == name;
}

bool AmountIn(const WalkRow& r, std::int32_t low, std::int32_t high)
{
    return r.Amount && *r.Amount >= low && *r.Amount <= high;
}

const std::vector<WalkCase>& WalkCases()
{
    static const std::vector<WalkCase> cases = {
        {"Amount = 50", false, [](const WalkRow& r) { return AmountIn(r, 50, 50); }},
        {"Amount = 70", false, [](const WalkRow& r) { return AmountIn(r, 70, 70); }},
        {"Amount = 590", false, [](const WalkRow& r) { return AmountIn(r, 590, 590); }},
        {"Amount >= 400 AND Amount < 450", false, [](const WalkRow& r) { return AmountIn(r, 400, 449); }},
        {"Amount BETWEEN 100 AND 130", false, [](const WalkRow& r) { return AmountIn(r, 100, 130); }},
        {"Amount IN (30, 200, 590)", false,
         [](const WalkRow& r) { return AmountIn(r, 30, 30) || AmountIn(r, 200, 200) || AmountIn(r, 590, 590); }},
        {"Amount = NULL", false, [](const WalkRow& r) { return !r.Amount; }},
        {"Amount > 580 OR Amount < 20", false, [](const WalkRow& r) { return AmountIn(r, 581, 1 << 30) || AmountIn(r, -(1 << 30), 19); }},
        {"Name = 'Ab3'", false, [](const WalkRow& r) { return NameIs(r, "Ab3"); }},
        {"Name = 'ab3'", true, [](const WalkRow& r) { return r.Name && LowerOf(*r.Name) == "ab3"; }},
        {"Name = 'Cd1*'", false, [](const WalkRow& r) { return r.Name && r.Name->rfind("Cd1", 0) == 0; }},
        {"Name = NULL", false, [](const WalkRow& r) { return !r.Name; }},
        {"ID = 33", false, [](const WalkRow& r) { return r.Id == 33; }},
        {"ID > 20 AND Amount = 480", false, [](const WalkRow& r) { return r.Id > 20 && AmountIn(r, 480, 480); }},
    };
    return cases;
}

class CursorFilterWalk : public CursorFilters {
protected:
    ~CursorFilterWalk() override { GetEngineManager().Settings().FilterIndexThreshhold = FKeepThreshold; }

    WalkRow RowOf(const std::uint8_t* record, TQUELDACursor& c)
    {
        WalkRow row;
        row.Id = IdOf(record);
        const TQUELDAFieldDefinition& name = *c.GetFieldDefinition(NotesName);
        if (record[name.Offset] != 0)
            row.Name = std::string(reinterpret_cast<const char*>(record + name.Offset + 1),
                                   strnlen(reinterpret_cast<const char*>(record + name.Offset + 1), name.DataSize));
        const TQUELDAFieldDefinition& amount = *c.GetFieldDefinition(NotesAmount);
        if (record[amount.Offset] != 0)
            row.Amount = rtl::GetLE<std::int32_t>(record + amount.Offset + 1, 4, 0);
        return row;
    }
    // The IDs of the unfiltered view (front to back) whose records pass.
    std::vector<std::int32_t> Matching(TQUELDACursor& c, const std::function<bool(const WalkRow&)>& passes)
    {
        std::vector<std::int32_t> ids;
        std::vector<std::uint8_t> record(c.RecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == QUELDA_READOK)
            if (passes(RowOf(record.data(), c)))
                ids.push_back(IdOf(record.data()));
        return ids;
    }

    // The view walked both ways: the IDs with the view's record numbers,
    // the count, and from a bookmark of each record its successor.
    struct Walked {
        std::vector<std::pair<std::int32_t, std::int32_t>> Forward;
        std::vector<std::pair<std::int32_t, std::int32_t>> Backward;
        std::vector<std::int32_t> AfterBookmark;
        std::int32_t Count = 0;
        bool operator==(const Walked&) const = default;
    };
    Walked Walk()
    {
        Walked w;
        std::vector<std::uint8_t> record(cursor.RecordSize());
        std::vector<std::vector<std::uint8_t>> marks;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
            w.Forward.emplace_back(IdOf(record.data()), cursor.RecordNumber());
            marks.emplace_back(QUELDABookmarkBufferSize, 0);
            cursor.GetBookmark(marks.back().data());
        }
        cursor.SetToEnd();
        while (cursor.GetPriorRecord(record.data()) == QUELDA_READOK)
            w.Backward.emplace_back(IdOf(record.data()), cursor.RecordNumber());
        for (const auto& mark : marks) {
            cursor.SetToBookmark(mark.data(), false);
            w.AfterBookmark.push_back(cursor.GetNextRecord(record.data()) == QUELDA_READOK ? IdOf(record.data()) : 0);
        }
        if (w.Forward.size() >= 3) {
            cursor.SetToBegin();
            cursor.GetNextRecord(record.data());
            cursor.MoveBy(2);
            cursor.GetCurrentRecord(record.data(), false);
            w.AfterBookmark.push_back(IdOf(record.data()));
        }
        w.Count = cursor.FilterRecordCount();
        return w;
    }
    // Each case in the current index's order, walked with and without the
    // key list of a small view: both walks agree and show the records the
    // unfiltered view shows that pass.
    void CheckCases()
    {
        auto& settings = GetEngineManager().Settings();
        for (const WalkCase& c : WalkCases()) {
            settings.FilterIndexThreshhold = FKeepThreshold;
            const std::vector<std::int32_t> expected = Matching(cursor, c.passes);
            Walked walked[2];
            for (const std::uint8_t threshold : {std::uint8_t{0}, std::uint8_t{100}}) {
                settings.FilterIndexThreshhold = threshold;
                const std::int32_t handle = Filter(c.text, false, true, c.caseInsensitive);
                cursor.ActivateFilter(handle);
                EXPECT_EQ(cursor.FilterKeys().size(), threshold == 0 ? 0u : expected.size()) << c.text;
                Walked& w = walked[threshold == 0 ? 0 : 1];
                w = Walk();
                cursor.DropFilter(handle);
                std::vector<std::int32_t> ids;
                for (const auto& [id, number] : w.Forward)
                    ids.push_back(id);
                EXPECT_EQ(ids, expected) << c.text << " " << int(threshold);
                std::reverse(w.Backward.begin(), w.Backward.end());
                EXPECT_EQ(w.Backward, w.Forward) << c.text << " " << int(threshold);
                EXPECT_EQ(w.Count, static_cast<std::int32_t>(expected.size())) << c.text;
            }
            EXPECT_EQ(walked[0], walked[1]) << c.text;
        }
    }

    std::uint8_t FKeepThreshold = GetEngineManager().Settings().FilterIndexThreshhold;
};

TEST_F(CursorFilterWalk, ViewsWithoutIndexesEqualTheMatchingRecords)
{
    Create();
    Fill(60);
    CheckCases();
}

TEST_F(CursorFilterWalk, IndexedViewsEqualTheMatchingRecordsInEveryOrder)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount}), IndexOn("ByName", {NotesName})};
    Create(options);
    Fill(60);
    for (const std::uint8_t index : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(int(index));
        cursor.SelectIndex(index);
        cursor.RefreshRangeAndFilters();
        CheckCases();
    }
}

// Another user adds a record to the view and deletes one of it; the view
// of the key list follows, as the matching records of the whole table do.
TEST_F(CursorFilterWalk, AViewFollowsAnotherUsersChanges)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    options.Exclusive = false;
    Create(options);
    Fill(40);
    GetEngineManager().Settings().FilterIndexThreshhold = 100;
    const auto passes = [](const WalkRow& r) { return AmountIn(r, 300, 300) || AmountIn(r, 380, 380); };
    const std::int32_t handle = Filter("Amount = 300 OR Amount = 380");
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{30, 38}));
    auto other = OpenOtherUser();
    auto added = NewRecord(41, "Ab41", std::nullopt, 300);
    other->writer->AppendRecord(added.data());
    auto gone = StandOnID(30, other->cursor.get());
    other->writer->DeleteRecord(gone.data());
    const Walked w = Walk();
    std::vector<std::int32_t> ids;
    for (const auto& [id, number] : w.Forward)
        ids.push_back(id);
    EXPECT_EQ(ids, Matching(*other->cursor, passes));
    EXPECT_EQ(ids, (std::vector<std::int32_t>{38, 41}));
    EXPECT_EQ(w.Count, 2);
}

// Two records of a larger table through an indexed equality, walked in the
// primary index's order: the walk goes from one to the other by a descent,
// not over the index pages between them.
TEST_F(CursorFilterWalk, AnIndexedEqualityReadsItsRecordsNotTheKeysBetween)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    constexpr std::int32_t rows = 3000;
    for (std::int32_t id = 1; id <= rows; ++id)
        Add(id, "Name" + std::to_string(id), std::nullopt, id == 10 || id == rows - 10 ? 7 : id * 10);
    TQUELDACursorTable& table = *cursor.TableManager();
    const auto indexFetches = [&] { return table.IndexFile().CacheHits() + table.IndexFile().CacheMisses(); };
    const auto dataFetches = [&] { return table.DataFile().CacheHits() + table.DataFile().CacheMisses(); };
    std::vector<std::uint8_t> record(cursor.RecordSize());
    // The unfiltered walk from the one record to the other passes the
    // primary index's leaves between them.
    StandOnID(10);
    const std::uint32_t before = indexFetches();
    while (cursor.GetNextRecord(record.data()) == QUELDA_READOK && IdOf(record.data()) != rows - 10) {
    }
    const std::uint32_t walkedPages = indexFetches() - before;
    const std::int32_t handle = Filter("Amount = 7");
    cursor.ActivateFilter(handle);
    ASSERT_EQ(cursor.FilterKeys().size(), 2u);
    const std::uint32_t indexBefore = indexFetches();
    const std::uint32_t dataBefore = dataFetches();
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{10, rows - 10}));
    cursor.SetToEnd();
    EXPECT_EQ(cursor.GetPriorRecord(record.data()), QUELDA_READOK);
    EXPECT_EQ(cursor.GetPriorRecord(record.data()), QUELDA_READOK);
    EXPECT_EQ(IdOf(record.data()), 10);
    const std::uint32_t indexPages = indexFetches() - indexBefore;
    // Four descents (first, next, last, prior) and the steps past the ends.
    EXPECT_LE(indexPages, 24u);
    EXPECT_GT(walkedPages, 2 * indexPages);
    // The two records, read once by each walk and once more where a walk
    // checks the record it stands on: a dozen block fetches, not the table.
    EXPECT_LE(dataFetches() - dataBefore, 12u);
}

// A sparse view over many leaves, walked in the primary index's order: its
// next record in the same leaf, opening the neighbour leaf, its last entry
// and inside it, a leaf further on; both ways, with the key list and
// without. The walk from one leaf to the view's record inside the next takes
// that leaf by its link: one fetch, not the pages of a descent.
TEST_F(CursorFilterWalk, ASparseViewWalksIntoTheNeighbourLeafByItsLink)
{
    Create();
    constexpr std::int32_t rows = 3600;
    for (std::int32_t id = 1; id <= rows; ++id)
        Add(id, "Name" + std::to_string(id), std::nullopt, id * 10);
    // The records of each leaf of the primary index, front to back (a
    // record's number is its ID: the records went in one after the other).
    std::vector<std::vector<std::int32_t>> leaves;
    std::int32_t number = cursor.GetRootPageNumber();
    std::int32_t levels = 0;
    for (bool leaf = false; !leaf; ++levels) {
        TQUELDAPage* page = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(number, page));
        leaf = page->IsLeaf();
        number = leaf ? number : page->GetRecordNumber(1);
        cursor.PutPage(page);
    }
    while (number != 0) {
        TQUELDAPage* page = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(number, page));
        leaves.emplace_back();
        for (int i = 1; i <= page->NumberOfKeys(); ++i)
            leaves.back().push_back(page->GetRecordNumber(i));
        number = page->RightNumber();
        cursor.PutPage(page);
    }
    ASSERT_GE(leaves.size(), 12u);
    ASSERT_GE(levels, 2);
    for (const auto& leaf : leaves)
        ASSERT_GE(leaf.size(), 6u);
    const auto middle = [&](std::size_t l) { return leaves[l][leaves[l].size() / 2]; };
    std::set<std::int32_t> shown = {
        leaves[0][0], leaves[0][1], middle(0),  // the same leaf
        leaves[1].front(), leaves[1].back(),   // opening the neighbour; its last entry
        middle(2), leaves[3].back(),           // inside the neighbour; the neighbour's last
        middle(5),                             // past the neighbour
        leaves[6].back(), middle(7),           // backwards: the neighbour's last opens it
        middle(leaves.size() - 1), leaves.back().back()};
    // One record in the middle of each further leaf: each step goes into
    // the next leaf.
    const std::size_t firstRun = 8;
    for (std::size_t l = firstRun; l + 1 < leaves.size(); ++l)
        shown.insert(middle(l));
    std::string text = "ID IN (";
    for (const std::int32_t id : shown)
        text += (text.back() == '(' ? "" : ", ") + std::to_string(id);
    text += ")";
    const std::vector<std::int32_t> expected(shown.begin(), shown.end());
    auto& settings = GetEngineManager().Settings();
    Walked walked[2];
    for (const std::uint8_t threshold : {std::uint8_t{0}, std::uint8_t{100}}) {
        settings.FilterIndexThreshhold = threshold;
        const std::int32_t handle = Filter(text);
        cursor.ActivateFilter(handle);
        ASSERT_EQ(cursor.FilterKeys().size(), threshold == 0 ? 0u : expected.size());
        Walked& w = walked[threshold == 0 ? 0 : 1];
        w = Walk();
        std::vector<std::int32_t> ids;
        for (const auto& [id, place] : w.Forward)
            ids.push_back(id);
        EXPECT_EQ(ids, expected) << int(threshold);
        std::reverse(w.Backward.begin(), w.Backward.end());
        EXPECT_EQ(w.Backward, w.Forward) << int(threshold);
        EXPECT_EQ(w.Count, static_cast<std::int32_t>(expected.size()));
        if (threshold != 0) {
            // The run of one record a leaf from the first of them on: a
            // step's fetches of index pages stay below a descent's more.
            TQUELDACursorTable& table = *cursor.TableManager();
            const auto fetches = [&] { return table.IndexFile().CacheHits() + table.IndexFile().CacheMisses(); };
            std::vector<std::uint8_t> record(cursor.RecordSize());
            StandOnID(middle(firstRun));
            const std::uint32_t before = fetches();
            std::uint32_t steps = 0;
            for (std::size_t l = firstRun + 1; l + 1 < leaves.size(); ++l, ++steps) {
                ASSERT_EQ(cursor.GetNextRecord(record.data()), QUELDA_READOK);
                ASSERT_EQ(IdOf(record.data()), middle(l));
            }
            EXPECT_LE(fetches() - before, steps * 2) << steps << " steps, " << levels << " levels";
        }
        cursor.DropFilter(handle);
    }
    EXPECT_EQ(walked[0], walked[1]);
}

} // namespace
} // namespace kvx::test
