// Filters, record search, Locate and Lookup, and cached updates of the
// table component on real tables.
#include "engine/components/RecordDataSet.h"
#include "platform/data/IndexDefs.h"
#include "engine/foundation/errors/Errors.h"
#include "tests/engine/components/ComponentsFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "engine/foundation/os/OSFaultFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace kvx::test {
namespace {

// Where the record lands depends on the state of t: with cached updates on, Post only adds to the
// pending changes, otherwise the record goes to the table at once. The tests below use both ways
// to make two changes meet on one ID.
void FiltersAppend(TQUELDATable& t, int id, const std::string& name)
{
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
}

// T1 with IDs 1..5 and names "A1" .. "A5".
std::unique_ptr<TQUELDATable> FiveRecords(ComponentSession& s)
{
    CreateT1(s);
    auto t = s.NewTable();
    // With ByID active the records come in ID order, which the expected lists below rely on, and a
    // range set on the table takes its bounds as IDs.
    t->SetIndexName("ByID");
    t->Open();
    for (int id = 1; id <= 5; ++id)
        FiltersAppend(*t, id, "A" + std::to_string(id));
    // The appends leave the cursor on the last record, so the callers get the table back at ID 1.
    t->First();
    return t;
}

// Walks the dataset from First to Eof, so the list holds just what the filter, range or cached
// copy lets through, in the current order. It moves the cursor to the end: a caller that needs a
// certain record must position again afterwards.
std::vector<int> VisibleIDs(TQUELDATable& t)
{
    std::vector<int> ids;
    t.First();
    while (!t.Eof()) {
        ids.push_back(t.FieldByName("ID")->AsInteger());
        t.Next();
    }
    return ids;
}

// Reads each file of the folder whole and in binary mode, keyed by its bare file name, so that two
// snapshots of the same folder can be compared byte for byte.
std::map<std::string, std::string> FolderBytes(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(FiltersCached, FiltersAndEventFiltersActOnlyWhileFiltered)
{
    TempDir dir;
    ComponentSession s(dir, "Filter");
    auto t = FiveRecords(s);
    t->SetFilter("ID > 2");
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{1, 2, 3, 4, 5}));  // not yet filtered
    t->SetFiltered(true);
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{3, 4, 5}));
    t->SetOnFilterRecord([](data::TDataSet* ds, bool& accept) {
        accept = ds->FieldByName("Name")->AsString() != "A4";
    });
    // Text and handler must both accept a record: ID > 2 leaves 3, 4 and 5, then the handler drops
    // 4 because its name is A4.
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{3, 5}));
    t->SetFilter("");
    // Only the handler still rejects a record, so 1 and 2 are back while 4 stays out.
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{1, 2, 3, 5}));
    t->SetFiltered(false);
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{1, 2, 3, 4, 5}));

    // Record search uses the filter text on an unfiltered dataset and leaves
    // it unfiltered.
    t->SetOnFilterRecord({});
    // The names stand in reverse order on purpose: the search follows the index, so FindFirst
    // gives ID 2 and FindNext ID 4, whatever the order of the terms.
    t->SetFilter("Name = 'A4' OR Name = 'A2'");
    EXPECT_TRUE(t->FindFirst());
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
    EXPECT_TRUE(t->FindNext());
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);
    EXPECT_FALSE(t->FindNext());
    EXPECT_TRUE(t->FindLast());
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);
    EXPECT_FALSE(t->Filtered());
    // The searches have not narrowed the dataset: all five records still count, not just the two
    // matches.
    EXPECT_EQ(t->RecordCount(), 5);
}

TEST(FiltersCached, LocateAndLookupFindByValues)
{
    TempDir dir;
    ComponentSession s(dir, "Suchen");
    auto make = s.NewTable("Kunden");
    make->TableFieldDefs().Add("Name", data::ftString, 20);
    make->TableFieldDefs().Add("Ort", data::ftString, 20);
    make->TableFieldDefs().Add("Notiz", data::ftMemo);
    make->CreateTable();
    auto t = s.NewTable("Kunden");
    t->Open();
    for (const auto& [name, place] : std::vector<std::pair<std::string, std::string>>{
             {"Schmidt", "Bonn"}, {"Müller", "Köln"}, {"Meier", ""}}) {
        t->Append();
        t->FieldByName("Name")->SetAsString(name);
        // Meier's Ort is never assigned and so stays null. The two-field Locate and the first
        // Lookup below depend on that null.
        if (!place.empty())
            t->FieldByName("Ort")->SetAsString(place);
        t->Post();
    }
    t->First();

    // The partial key option lets the beginning of a value match, so "Mü" finds Müller. Without
    // the option, as in the next Locate, the whole value has to match and the search fails.
    EXPECT_TRUE(t->Locate("Name", rtl::Variant("Mü"), {data::loPartialKey}));
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "Müller");
    EXPECT_FALSE(t->Locate("Name", rtl::Variant("Mü"), {}));
    EXPECT_TRUE(t->Locate("Name", rtl::Variant("schmidt"), {data::loCaseInsensitive}));
    EXPECT_EQ(t->FieldByName("Ort")->AsString(), "Bonn");
    // One value for two fields: the second must be null.
    EXPECT_TRUE(t->Locate("Name;Ort", rtl::Variant("Meier"), {}));
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "Meier");
    // Müller has a place, so the null taken for the missing second value does not match. The array
    // in the next check supplies both values and finds the record.
    EXPECT_FALSE(t->Locate("Name;Ort", rtl::Variant("Müller"), {}));
    EXPECT_TRUE(t->Locate("Name;Ort", rtl::Variant::FromArray({rtl::Variant("Müller"), rtl::Variant("Köln")}), {}));

    EXPECT_EQ(RaisedMessage([&] { t->Locate("Notiz", rtl::Variant("x"), {}); }),
              "Blob field 'Notiz' not allowed in locate or lookup");
    EXPECT_EQ(RaisedMessage([&] { t->Locate("", rtl::Variant("x"), {}); }), "No fields specified for locate");

    // Puts the cursor on a record none of the lookups ask for, so the last check can show that
    // Lookup does not move it.
    t->Locate("Name", rtl::Variant("Schmidt"), {});
    // Null here is the stored value of a record that was found. The lookup of Niemand also gives
    // null, but because no record matches, so the result alone does not tell the two cases apart.
    EXPECT_EQ(t->Lookup("Name", rtl::Variant("Meier"), "Ort").IsNull(), true);
    EXPECT_EQ(t->Lookup("Name", rtl::Variant("Müller"), "Ort").AsUtf8(), "Köln");
    EXPECT_TRUE(t->Lookup("Name", rtl::Variant("Niemand"), "Ort").IsNull());
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "Schmidt");  // the record stays
}

TEST(FiltersCached, AppliedCachedUpdatesSkipAFailingRecordWhenTheHandlerSaysSo)
{
    TempDir dir;
    ComponentSession s(dir, "Puffer");
    auto t = FiveRecords(s);
    // From here on the changes of t stay pending, so the second table can still take ID 11 without
    // an error.
    t->BeginCachedUpdates();
    EXPECT_TRUE(t->CachingUpdates());
    FiltersAppend(*t, 10, "neu");
    FiltersAppend(*t, 11, "doppelt");
    // Meanwhile another user takes ID 11: the second change collides on ByID.
    auto other = s.NewTable();
    other->Open();
    FiltersAppend(*other, 11, "fremd");
    other->Close();
    // The edit of ID 1 is made after the two inserts, so it shows that the changes behind a
    // skipped one are still applied.
    t->First();
    t->Edit();
    t->FieldByName("Name")->SetAsString("geaendert");
    t->Post();
    EXPECT_TRUE(t->CachedUpdatesModified());

    std::vector<TUpdateType> failed;
    // Called for the change that could not be applied, with its record and kind. uaSkip drops that
    // change alone and lets the apply go on, so no exception reaches the caller.
    t->OnCachedUpdateError = [&](TQUELDADataSet*, components::TQUELDARecord* record, const std::exception&, TUpdateType type,
                                 data::TUpdateAction& action) {
        failed.push_back(type);
        EXPECT_EQ(record->FieldByName("Name")->AsString(), "doppelt");
        action = data::uaSkip;
    };
    t->ApplyCachedUpdates();
    EXPECT_FALSE(t->CachingUpdates());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], TUpdateType::utInsert);
    // 10 comes from the applied insert, 11 from the other table. The name read at the last record
    // proves it, as it is "fremd" and not "doppelt".
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{1, 2, 3, 4, 5, 10, 11}));
    t->First();
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "geaendert");
    t->Last();
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "fremd");
}

TEST(FiltersCached, AFailedApplyLeavesTheTableAsItWasAndKeepsTheChanges)
{
    TempDir dir;
    ComponentSession s(dir, "Rueckweg");
    auto t = FiveRecords(s);
    t->BeginCachedUpdates();
    FiltersAppend(*t, 10, "neu");
    FiltersAppend(*t, 11, "doppelt");
    t->First();
    t->Delete();
    auto other = s.NewTable();
    other->Open();
    FiltersAppend(*other, 11, "fremd");
    other->Close();
    // Taken after the other table has written its record and closed, so any later difference in
    // the table's files can only come from the apply.
    const auto before = FolderBytes(dir.path());
    // No error handler is set here, so the collision on ID 11 ends the whole apply with an
    // exception instead of being skipped.
    EXPECT_EQ(RaiseCodeOf([&] { t->ApplyCachedUpdates(); }), 9729);
    EXPECT_TRUE(t->CachingUpdates());
    // This is still the cached view: ID 1 is deleted in it, and its 11 is the pending "doppelt",
    // not the record in the table.
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{2, 3, 4, 5, 10, 11}));

    other->Open();
    // Five original records plus the foreign 11. The insert of 10, which came before the
    // collision, must have been undone.
    EXPECT_EQ(other->RecordCount(), 6);
    other->Close();
    const auto after = FolderBytes(dir.path());
    for (const auto& [name, bytes] : before) {
        // Only the .dat and .idx files have to match. The other files in the folder are not
        // compared.
        if (name.find(".dat") != std::string::npos || name.find(".idx") != std::string::npos) {
            EXPECT_EQ(after.at(name), bytes) << name;
        }
    }

    t->CancelCachedUpdates();
    EXPECT_FALSE(t->CachingUpdates());
    // Cancelling drops all three pending changes: 1 is back, 10 is gone, and 11 now is the other
    // table's record.
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{1, 2, 3, 4, 5, 11}));
}

TEST(FiltersCached, CancelledCachedUpdatesBringTheFilterAndRangeBack)
{
    TempDir dir;
    ComponentSession s(dir, "Zurueck");
    auto t = FiveRecords(s);
    // The bounds apply to the active index ByID: IDs 2 to 4 are in range, and the filter then
    // takes out 3.
    t->SetRange({rtl::Variant::FromInteger(2)}, {rtl::Variant::FromInteger(4)});
    t->SetFilter("ID <> 3");
    t->SetFiltered(true);
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{2, 4}));
    t->BeginCachedUpdates();
    // The cached copy was filled with the records that had already passed, so no filter needs to
    // be active on it.
    EXPECT_FALSE(t->Filtered());
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{2, 4}));  // a copy of the view
    t->CancelCachedUpdates();
    EXPECT_TRUE(t->Filtered());
    EXPECT_EQ(t->Filter(), "ID <> 3");
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{2, 4}));
    t->CancelRange();
    // With the range gone 1 and 5 return while 3 stays hidden, so range and filter were restored
    // as two separate conditions.
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{1, 2, 4, 5}));
}

// An update object that remembers the dataset it serves.
class FiltersUpdateObject : public TQUELDADataSetUpdateObject {
public:
    TQUELDADataSet* GetLinkedDataSet() const override { return linked; }
    void SetLinkedDataSet(TQUELDADataSet* dataSet) override { linked = dataSet; }
    void Apply(data::TUpdateKind) override {}
    // Not owned. The tests read it directly to see which dataset is linked, null meaning none.
    TQUELDADataSet* linked = nullptr;
};

TEST(FiltersCached, AnUpdateObjectServesOneDatasetAtATime)
{
    TempDir dir;
    ComponentSession s(dir, "Objekt");
    CreateT1(s);
    auto first = s.NewTable();
    auto second = s.NewTable();
    FiltersUpdateObject object;
    first->SetUpdateObject(&object);
    EXPECT_EQ(object.linked, first.get());
    // Handing the object to a second dataset takes it from the first, whose own pointer must be
    // cleared too, or both would believe they hold it.
    second->SetUpdateObject(&object);
    EXPECT_EQ(object.linked, second.get());
    EXPECT_EQ(first->UpdateObject(), nullptr);
    // Destroying the dataset has to clear the link, since the object lives on and would otherwise
    // keep a dangling pointer.
    second.reset();
    EXPECT_EQ(object.linked, nullptr);
    // Key fields: the first unique index whose fields the dataset shows.
    EXPECT_EQ(first->PSGetKeyFields(), "RecordID");  // no fields yet
    first->Open();
    EXPECT_EQ(first->PSGetKeyFields(), "ID");
    std::unique_ptr<data::TIndexDef> order = first->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Name(), "ByID");
    EXPECT_EQ(first->PSGetIndexDefs({data::itUnique})->Count(), 2);  // with the primary index
    EXPECT_EQ(first->PSGetIndexDefs({data::itNonUnique})->Count(), 0);
    EXPECT_EQ(first->PSGetTableName(), "T1");
}

TEST(FiltersCached, AnApplyKilledHalfWayLeavesTheTableAsItWas)
{
    TempDir dir;
    {
        // The inner scope ends table and session before the child opens the same folder.
        ComponentSession s(dir, "Vorher");
        auto t = FiveRecords(s);
    }
    // The lambda is the child's work, and calling reached marks the point where it is to die. A
    // false result would mean that point never came, and the checks below would prove nothing.
    const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
        ComponentSession s(dir, "Kind");
        auto t = s.NewTable();
        t->Open();
        t->BeginCachedUpdates();
        FiltersAppend(*t, 10, "zehn");
        FiltersAppend(*t, 11, "elf");
        t->First();
        t->Delete();
        // Dies after the first record reached the table, before the commit.
        GetDefaultEngine()->Events().AfterInsertTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*,
                                                              TQUELDADatabase*, const std::string&,
                                                              components::TQUELDARecord*) { reached(); };
        t->ApplyCachedUpdates();
    });
    ASSERT_TRUE(killed);
    ComponentSession s(dir, "Nachher");
    auto t = s.NewTable();
    // Reading through ByID makes the index part of the check: an entry left behind for 10 or a
    // missing one for 1 would change the list.
    t->SetIndexName("ByID");
    t->Open();
    EXPECT_EQ(VisibleIDs(*t), (std::vector<int>{1, 2, 3, 4, 5}));
}

// Every write of an apply failed in turn: the apply raises and the table
// holds its records from before it (one transaction), or it succeeded whole.
TEST(FiltersCached, AFailedWriteOfAnApplyLeavesTheTableBeforeOrAfterIt)
{
    const std::vector<int> before{1, 2, 3, 4, 5};
    const std::vector<int> after{2, 3, 4, 5, 10, 11};
    // Set in round 0 and the loop bound from then on: with 7 writes counted, the body runs 8
    // times, for nth 0 to 7. This relies on every round making the same writes, hence the new
    // folder and the same changes each time.
    int writes = 0;
    // Round 0 counts the writes; round n fails the nth of them.
    for (int nth = 0; nth == 0 || nth <= writes; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth));
        TempDir dir;
        ComponentSession s(dir, "Schreibfehler");
        auto t = FiveRecords(s);
        t->BeginCachedUpdates();
        FiltersAppend(*t, 10, "zehn");
        FiltersAppend(*t, 11, "elf");
        t->First();
        t->Delete();
        std::string error;
        {
            // Active only inside this block, so the writes that build the table are not counted or
            // failed, and the check afterwards reads through the normal file system.
            FaultInjectingFileSystem fs(DefaultFileSystem());
            ScopedFileSystem scope(fs);
            if (nth > 0)
                fs.FailCall(FaultInjectingFileSystem::Operation::Write, nth, EIO);
            error = RaisedMessage([&] { t->ApplyCachedUpdates(); });
            if (nth == 0) {
                writes = fs.Calls(FaultInjectingFileSystem::Operation::Write);
                ASSERT_EQ(error, "");
                // Without this, a count of zero would end the loop after round 0 and the test
                // would pass without failing a single write.
                ASSERT_GT(writes, 0);
            }
        }
        // Caching ends only when the apply went through. After an error the dataset is still in
        // cached mode with its changes.
        EXPECT_EQ(t->CachingUpdates(), !error.empty());
        t->Close();
        // A new table object reads what is really stored, not the cached copy that t may still
        // hold.
        auto check = s.NewTable();
        check->SetIndexName("ByID");
        check->Open();
        const std::vector<int> ids = VisibleIDs(*check);
        if (error.empty()) {
            EXPECT_EQ(ids, after);
        } else {
            // Even after an error both complete states are accepted. What fails is a mixture, such
            // as 1 to 5 together with 10.
            EXPECT_TRUE(ids == before || ids == after) << error;
        }
    }
}

} // namespace
} // namespace kvx::test
