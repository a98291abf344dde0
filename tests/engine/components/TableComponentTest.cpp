// The table component on real tables: create, open, navigate, edit with
// lock and hash check, post, delete, key search and ranges, two sessions
// and a second process.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "tests/engine/components/ComponentsFixture.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kvx::test {
namespace {

// Exercises one table component from its definitions through records to events, mostly on the
// small table T1 that the fixture creates. Records are written with TableAppend, and expected
// errors are caught as a message or an engine code and compared exactly. The tests on concurrent
// use put a second session or a child process next to the first, where the order of reading,
// changing and refreshing decides the outcome. The trigger tests install hooks on objects shared
// beyond the test, so they take them off again at the end.
void TableAppend(TQUELDATable& t, int id, const std::string& name)
{
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
}

TEST(TableComponent, CreateTableReadsBackSizesAndPutsThePrimaryIndexFirst)
{
    TempDir dir;
    ComponentSession s(dir, "Anlegen");
    auto t = s.NewTable("Anteile");
    t->TableFieldDefs().Add("ID", data::ftAutoInc);
    t->TableFieldDefs().Add("Name", data::ftFixedChar, 150);
    t->TableFieldDefs().Add("Anteil", data::ftBCD, 4);
    t->TableFieldDefs().Add("Notiz", data::ftMemo);
    t->IndexDefs().Add("ixName", "Name", {});
    // The primary index is defined second on purpose: when the definitions are read back it has to
    // stand at position 0, with ixName behind it.
    t->IndexDefs().Add("", "ID", {data::ixPrimary, data::ixUnique});
    TQUELDACreateTableParams params;
    params.TextIndexFields = "Notiz";
    rtl::TStringList stopWords;
    stopWords.Add("und");
    stopWords.Add("oder");
    // The parameters take the address of the local list, so the list has to live until CreateTable
    // has run.
    params.TextIndexStopWords = &stopWords;
    params.TextIndexSpaceChars = " ,.";
    params.TextIndexIncludeChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzäöüß";
    t->CreateTable(params);

    auto back = s.NewTable("Anteile");
    back->Open();
    // Expected sizes in field order: the auto-increment and memo fields report 0, the fixed text
    // its 150 characters and the BCD field the 4 it was given.
    const int sizes[] = {0, 150, 4, 0};
    ASSERT_EQ(back->TableFieldDefs().Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back->TableFieldDefs()[i]->Size(), sizes[i]) << i;
    EXPECT_EQ(back->TableFieldDefs()[1]->DataType(), data::ftFixedChar);
    back->IndexDefs().Update();
    ASSERT_EQ(back->IndexDefs().Count(), 2);
    TQUELDAIndexDef* primary = back->IndexDefs()[0];
    EXPECT_EQ(primary->Name(), "");
    EXPECT_EQ(primary->DisplayName(), "<Primary>");
    EXPECT_EQ(primary->Fields(), "ID");
    EXPECT_EQ(primary->Options(), (data::TIndexOptions{data::ixPrimary, data::ixUnique}));
    EXPECT_EQ(back->IndexDefs()[1]->Name(), "ixName");
    EXPECT_EQ(back->TextIndexFields(), "Notiz");
    const rtl::TStringList& words = back->TextIndexStopWords();
    ASSERT_EQ(words.Count(), 2);
    // Both orders of the two stop words are accepted, so the test doesn't depend on how the engine
    // arranges them.
    EXPECT_TRUE((words.Strings(0) == "oder" && words.Strings(1) == "und") ||
                (words.Strings(0) == "und" && words.Strings(1) == "oder"));
    EXPECT_EQ(back->TextIndexSpaceChars(), " ,.");
    const std::string include = back->TextIndexIncludeChars();
    // The umlaut shows that characters outside ASCII survive the round trip; the comma belongs to
    // the space characters and must not turn up here.
    EXPECT_NE(include.find("ä"), std::string::npos);
    EXPECT_EQ(include.find(","), std::string::npos);
}

TEST(TableComponent, CreateTableRefusesTwoPrimariesAndTooManyFieldsBeforeWriting)
{
    TempDir dir;
    ComponentSession s(dir, "Abgelehnt");
    auto t = s.NewTable("Doppelt");
    t->TableFieldDefs().Add("ID", data::ftInteger);
    t->IndexDefs().Add("A", "ID", {data::ixPrimary});
    t->IndexDefs().Add("B", "ID", {data::ixPrimary});
    EXPECT_EQ(RaisedMessage([&] { t->CreateTable(); }), "Only one primary index allowed per table");
    // The refusal has to come before any file is created, so a failed CreateTable leaves nothing
    // behind in the folder.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Doppelt.dat")));

    auto wide = s.NewTable("Breit");
    // 1025 fields are refused with 9492, and the 31 indexes below with 9487. Both tables are
    // otherwise plain, so no other rule can cause the error.
    for (int i = 0; i < 1025; ++i)
        wide->TableFieldDefs().Add("F" + std::to_string(i), data::ftInteger);
    EXPECT_EQ(RaiseCodeOf([&] { wide->CreateTable(); }), 9492);
    auto many = s.NewTable("Viele");
    many->TableFieldDefs().Add("ID", data::ftInteger);
    for (int i = 0; i < 31; ++i)
        many->IndexDefs().Add("I" + std::to_string(i), "ID", {});
    EXPECT_EQ(RaiseCodeOf([&] { many->CreateTable(); }), 9487);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Breit.dat")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Viele.dat")));
}

TEST(TableComponent, RecordsAreAddedNavigatedFoundRangedEditedAndDeleted)
{
    TempDir dir;
    ComponentSession s(dir, "Daten");
    CreateT1(s);
    auto t = s.NewTable();
    // The index is chosen before the open: it gives the order of the walk below, and its field ID
    // is what FindKey and SetRange take their values for.
    t->SetIndexName("ByID");
    t->Open();
    for (int id : {3, 1, 4, 2, 5})
        TableAppend(*t, id, "N" + std::to_string(id));
    EXPECT_EQ(t->RecordCount(), 5);
    t->First();
    std::string order;
    while (!t->Eof()) {
        order += std::to_string(t->FieldByName("ID")->AsInteger());
        t->Next();
    }
    // The rows went in as 3, 1, 4, 2, 5, so ascending digits show that the walk follows the index
    // and not the order of entry.
    EXPECT_EQ(order, "12345");
    EXPECT_TRUE(t->FindKey({rtl::Variant(4)}));
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "N4");
    EXPECT_FALSE(t->FindKey({rtl::Variant(9)}));
    // A search that finds nothing leaves the table on the row it was on, here row 4 from the
    // successful search before.
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);

    t->SetRange({rtl::Variant(2)}, {rtl::Variant(4)});
    EXPECT_TRUE(t->Ranged());
    // Both ends of the range count: 2 to 4 covers the rows 2, 3 and 4. Cancelling the range brings
    // back all five.
    EXPECT_EQ(t->RecordCount(), 3);
    t->CancelRange();
    EXPECT_EQ(t->RecordCount(), 5);

    ASSERT_TRUE(t->FindKey({rtl::Variant(2)}));
    t->Edit();
    t->FieldByName("Name")->SetAsString("Zwei");
    t->Post();
    ASSERT_TRUE(t->FindKey({rtl::Variant(5)}));
    t->Delete();
    EXPECT_EQ(t->RecordCount(), 4);
    // After the delete the table is browsing, so assigning a field without Edit or Append raises
    // an error instead of starting an edit.
    EXPECT_EQ(RaisedMessage([&] { t->FieldByName("Name")->SetAsString("x"); }),
              "Dataset is not in edit or insert mode");
    t->Close();

    auto again = s.NewTable();
    // A fresh component picks the index by its field this time, and what it finds comes from the
    // stored table and not from the first component's record.
    again->SetIndexFieldNames("ID");
    again->Open();
    ASSERT_TRUE(again->FindKey({rtl::Variant(2)}));
    EXPECT_EQ(again->FieldByName("Name")->AsString(), "Zwei");
    EXPECT_FALSE(again->FindKey({rtl::Variant(5)}));
    EXPECT_EQ(again->RecordHash().size(), 32u);
}

// A post that gives the row another key leaves the table on that row at
// its new place (before, on the row that took its old place), and a delete
// right after it deletes that row.
TEST(TableComponent, AnEditThatMovesTheKeyStaysOnItsRow)
{
    TempDir dir;
    ComponentSession s(dir, "Schluessel");
    CreateT1(s);
    auto t = s.NewTable();
    t->SetIndexName("ByID");
    t->Open();
    for (int id : {1, 2, 3})
        TableAppend(*t, id, "N" + std::to_string(id));
    ASSERT_TRUE(t->FindKey({rtl::Variant(2)}));
    t->Edit();
    // Key 2 becomes 9, so the index order changes from 1, 2, 3 to 1, 3, 9 and the row moves from
    // the middle to the end.
    t->FieldByName("ID")->SetAsInteger(9);
    t->Post();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 9);
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "N2");
    // From 9 the previous row is 3. Next then returns to 9, so the delete has to take that row and
    // leave 1 and 3.
    t->Prior();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
    t->Next();
    t->Delete();
    std::string left;
    for (t->First(); !t->Eof(); t->Next())
        left += std::to_string(t->FieldByName("ID")->AsInteger());
    EXPECT_EQ(left, "13");
}

TEST(TableComponent, AnEditOfARecordChangedInAnotherSessionIsRefused)
{
    TempDir dir;
    ComponentSession a(dir, "SitzungA");
    ComponentSession b(dir, "SitzungB");
    CreateT1(a);
    auto ta = a.NewTable();
    auto tb = b.NewTable();
    ta->Open();
    TableAppend(*ta, 1, "Erster");
    tb->Open();
    // Session B has to read the row before session A changes it; only then does B hold an outdated
    // copy that its Edit can detect.
    tb->First();
    ta->First();
    ta->Edit();
    ta->FieldByName("Name")->SetAsString("Geändert");
    ta->Post();
    EXPECT_EQ(RaisedMessage([&] { tb->Edit(); }),
              "QUELDA Engine Error # 8708 Record has been changed or deleted by another user, session, or table "
              "cursor in the table 'T1'");
    // Refresh replaces the outdated copy, after which the same Edit succeeds and shows the other
    // session's value.
    tb->Refresh();
    tb->Edit();
    EXPECT_EQ(tb->FieldByName("Name")->AsString(), "Geändert");
    tb->Cancel();
}

// Two workstations on one book: the list of one shows the address the other
// added, after a refresh, without any strict change detection.
TEST(TableComponent, AnotherProcesssNewRowIsShownAfterARefresh)
{
    TempDir dir;
    {
        // The block ends this session before the child is forked, so the two processes share no
        // open table.
        ComponentSession s(dir, "Anleger");
        CreateT1(s);
        auto t = s.NewTable();
        t->Open();
        TableAppend(*t, 1, "Erste");
    }
    // Forked before this process opens the table; it adds its row when let go.
    ChildProcess child([] { return 'r'; },
                       [&] {
                           ComponentSession s(dir, "Kollege");
                           auto t = s.NewTable();
                           t->Open();
                           TableAppend(*t, 2, "Vom Kollegen");
                           t->Close();
                       });
    ASSERT_EQ(child.Report(), 'r');
    ComponentSession s(dir, "Liste");
    auto t = s.NewTable();
    t->Open();
    const auto names = [&] {
        std::vector<std::string> seen;
        for (t->First(); !t->Eof(); t->Next())
            seen.push_back(t->FieldByName("Name")->AsString());
        return seen;
    };
    // Read while the child is still waiting, so its row can't be there yet. Finish then lets it
    // write, and the refresh must come after that to show the row.
    EXPECT_EQ(names(), std::vector<std::string>{"Erste"});
    ASSERT_TRUE(child.Finish());
    t->Refresh();
    EXPECT_EQ(names(), (std::vector<std::string>{"Erste", "Vom Kollegen"}));
    EXPECT_EQ(t->RecordCount(), 2);
}

TEST(TableComponent, AnEditOfARecordAnotherProcessHoldsGivesTheLockError)
{
    TempDir dir;
    {
        ComponentSession s(dir, "Anleger");
        CreateT1(s);
        auto t = s.NewTable();
        t->Open();
        TableAppend(*t, 1, "Gesperrt");
    }
    ChildProcess child([&]() -> char {
        // Kept until the child exits: its edit holds the record lock.
        auto* s = new ComponentSession(dir, "Kind");
        auto t = s->NewTable();
        t->Open();
        t->First();
        t->Edit();
        (void)t.release();
        return 'e';
    });
    ASSERT_EQ(child.Report(), 'e');
    ComponentSession s(dir, "Eltern");
    // Limits the retries, so that the refused lock is reported soon while the child keeps holding
    // the record.
    s.session->SetLockRetryCount(2);
    auto t = s.NewTable();
    t->Open();
    t->First();
    EXPECT_EQ(RaisedMessage([&] { t->Edit(); }), "QUELDA Engine Error # 10258 Cannot lock record in the table 'T1'");
    // The child's lock ends with its process. Only after Finish can the same Edit succeed, which
    // shows that the lock was the sole obstacle.
    EXPECT_TRUE(child.Finish());
    t->Edit();
    t->Cancel();
}

TEST(TableComponent, RecordTriggersOfTheEngineSeeEveryWrite)
{
    TempDir dir;
    ComponentSession s(dir, "Rohhaken");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    std::vector<std::string> seen;
    // The hook sits on the engine manager and outlasts this test, so the old one is saved here and
    // put back before the expectations are checked.
    const TQUELDARecordTriggerEvent instanceHook = GetEngineManager().OnTrigger;
    // The components' answer whether their hook acts goes with their hook:
    // a hook of its own acts always.
    const std::function<bool()> instanceWanted = GetEngineManager().OnRecordHooksWanted;
    GetEngineManager().OnTrigger = [&](std::uint8_t type, TQUELDASessionManager&, TQUELDASessionDatabase&,
                                       TQUELDABaseObject&, std::int32_t record, std::uint8_t*, std::uint8_t*) {
        seen.push_back(std::to_string(type) + ":" + std::to_string(record));
    };
    GetEngineManager().OnRecordHooksWanted = nullptr;
    TableAppend(*t, 7, "Sieben");
    t->Edit();
    t->FieldByName("Name")->SetAsString("Acht");
    t->Post();
    t->Delete();
    GetEngineManager().OnTrigger = instanceHook;
    GetEngineManager().OnRecordHooksWanted = instanceWanted;
    // Each entry is the trigger type and the record number. The append gives types 0 and 1, the
    // edit 2 and 3, the delete 4 and 5; the first carries -1 because the new row has no number
    // until it is written.
    const std::vector<std::string> expected = {"0:-1", "1:1", "2:1", "3:1", "4:1", "5:1"};
    EXPECT_EQ(seen, expected);
}

TEST(TableComponent, RecordLockTriggersSeeLockAndUnlockAndARefusedLockIsReleased)
{
    TempDir dir;
    ComponentSession s(dir, "Sperren");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    TableAppend(*t, 1, "Eins");
    std::vector<std::string> seen;
    // The lock hook reads this flag by reference, so setting it to false later turns the refusal
    // off without installing another hook.
    bool refuse = true;
    TQUELDAEngineEvents& events = GetDefaultEngine()->Events();
    events.RecordLockTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*,
                                   const std::string& table, std::int32_t record) {
        // The table name and record number follow the letter directly: table T1 and record 1 give
        // "LT11".
        seen.push_back("L" + table + std::to_string(record));
        if (refuse)
            throw rtl::Exception("nein");
    };
    events.RecordUnlockTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*,
                                     const std::string& table, std::int32_t record) {
        seen.push_back("U" + table + std::to_string(record));
    };
    t->First();
    EXPECT_EQ(RaisedMessage([&] { t->Edit(); }),
              "QUELDA Engine Error # 11314 An error occurred during a trigger on the table 'T1' - nein");
    // When the lock trigger throws, the lock must not remain, otherwise the next Edit would start
    // from a record that is still locked.
    EXPECT_FALSE(t->RecordIsLocked());
    refuse = false;
    t->Edit();
    EXPECT_TRUE(t->RecordIsLocked());
    t->Cancel();
    // Both hooks refer to local variables of this test, so they have to be removed before those go
    // out of scope.
    events.RecordLockTrigger = nullptr;
    events.RecordUnlockTrigger = nullptr;
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "LT11");
    // The second entry is the lock of the second Edit: the refused attempt reported no unlock in
    // between. The cancel then gives the final "UT11".
    EXPECT_EQ(seen[1], "LT11");
    EXPECT_EQ(seen.back(), "UT11");
}

TEST(TableComponent, DefinitionsCheckSizesAndFindIndexesForFields)
{
    EnsureEngineComponents();
    // No session or database is attached, so the rules on definitions are checked purely in
    // memory.
    TQUELDATable t(nullptr);
    TQUELDAFieldDef* f = t.TableFieldDefs().Add("Name", data::ftString, 30);
    EXPECT_EQ(RaisedMessage([&] { f->SetSize(600); }), "Ungültige Feldgröße");
    // A refused size leaves the old one in place, while a change to a type without a size, as on
    // the next line, sets it to 0.
    EXPECT_EQ(f->Size(), 30);
    f->SetDataType(data::ftInteger);
    EXPECT_EQ(f->Size(), 0);
    TQUELDAIndexDef* i = t.IndexDefs().Add("NameOrt", "Name;Ort", {});
    t.IndexDefs().Add("Namen", "Namen", {});
    t.IndexDefs().SetUpdated(true);
    // The lookup compares whole field names from the left: "Name" matches the start of "Name;Ort"
    // but not "Namen", although that begins with the same letters.
    EXPECT_EQ(t.IndexDefs().GetIndexForFields("Name", false), i);
    i->SetDescFields("Name");
    EXPECT_TRUE(i->Options().Contains(data::ixDescending));
    // Naming a descending field sets the option, but an empty list doesn't take it away again.
    i->SetDescFields("");
    EXPECT_TRUE(i->Options().Contains(data::ixDescending));
    // Index names are compared without regard to case, so "namen" collides with "Namen".
    EXPECT_EQ(RaisedMessage([&] { t.IndexDefs().Add("namen", "X", {}); }), "Doppelter Indexname 'namen'");
}

} // namespace
} // namespace kvx::test
