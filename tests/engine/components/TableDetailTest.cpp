// The table component as a detail of a master, its index and name rules,
// copies of the current record and the session's database helpers.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "platform/data/DataLinks.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kvx::test {
namespace {

// Links a detail table to a master through a data source and checks that the detail follows the
// master's current record, then covers index choice, key editing, copied records, path names and
// session settings. DetailAppend writes one row and serves as setup for the first three tests.
// Most checks rely on the state left by the calls before them, such as the master's position, the
// current index or whether the session is active, so their order matters.
void DetailAppend(TQUELDATable& t, int id, const std::string& name)
{
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
}

TEST(TableDetail, TheDetailShowsTheRecordsOfTheMastersKeyAndNewRecordsTakeIt)
{
    TempDir dir;
    ComponentSession s(dir, "Kopf");
    CreateT1(s);
    {
        auto d = s.NewTable("Pos");
        d->TableFieldDefs().Add("ID", data::ftInteger);
        d->TableFieldDefs().Add("Name", data::ftString, 20);
        d->IndexDefs().Add("ByID", "ID", {});
        d->CreateTable();
    }
    auto master = s.NewTable();
    master->SetIndexName("ByID");
    master->Open();
    DetailAppend(*master, 1, "Eins");
    DetailAppend(*master, 2, "Zwei");
    auto detail = s.NewTable("Pos");
    detail->SetIndexFieldNames("ID");
    detail->Open();
    // Three rows get ID 1 and one gets ID 2, which gives the counts expected once the master is
    // linked.
    for (int id : {1, 1, 2, 1})
        DetailAppend(*detail, id, "P");
    detail->Close();

    data::TDataSource source;
    source.SetDataSet(master.get());
    detail->SetMasterSource(&source);
    detail->SetMasterFields("ID");
    detail->Open();
    master->First();
    EXPECT_EQ(detail->RecordCount(), 3);
    // Moving the master alone changes what the detail shows, from the three rows of key 1 to the
    // single row of key 2.
    master->Next();
    EXPECT_EQ(detail->RecordCount(), 1);
    detail->Append();
    // The ID is left unset: the new row has to take 2 from the master's current record.
    detail->FieldByName("Name")->SetAsString("Neu");
    detail->Post();
    EXPECT_EQ(detail->FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(detail->RecordCount(), 2);
    data::TDataSource own;
    // A source on the detail would make the master depend on its own detail, so the link is
    // refused when it is set.
    own.SetDataSet(detail.get());
    EXPECT_EQ(RaisedMessage([&] { master->SetMasterSource(&own); }), "Circular data links are not allowed");
    detail->Close();
    // The source is declared after the detail and therefore destroyed before it, so the link is
    // cut here while both still exist.
    detail->SetMasterSource(nullptr);
}

TEST(TableDetail, IndexSelectionByFieldsAndKeyEditing)
{
    TempDir dir;
    ComponentSession s(dir, "Index");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    DetailAppend(*t, 2, "B");
    DetailAppend(*t, 1, "A");
    EXPECT_EQ(RaisedMessage([&] { t->SetIndexFieldNames("Name"); }), "Kein Index für die Felder 'Name' vorhanden");
    // The automatic primary index has the record ID as its key field.
    EXPECT_EQ(RaisedMessage([&] { t->FindKey({rtl::Variant(1)}); }), "Cannot access index field 'RecordID'");
    t->SetIndexFieldNames("ID");
    EXPECT_EQ(t->IndexFieldCount(), 1);
    EXPECT_EQ(t->IndexFields(0)->FieldName(), "ID");
    EXPECT_EQ(RaisedMessage([&] { t->IndexFields(1); }), "Field index out of range");
    t->First();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 1);
    t->SetKey();
    EXPECT_EQ(RaisedMessage([&] { t->FieldByName("Name")->SetAsString("x"); }),
              "Field 'Name' is not in the current index");
    // In key mode this assignment fills in the value to search for and changes no record; GotoKey
    // then moves to the row with ID 2.
    t->FieldByName("ID")->SetAsInteger(2);
    EXPECT_TRUE(t->GotoKey());
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "B");
    t->SetRangeStart();
    t->FieldByName("ID")->SetAsInteger(2);
    t->Cancel();
    // The cancel dropped the 2 entered for the start of the range, so editing it again finds the
    // field empty.
    t->EditRangeStart();
    EXPECT_TRUE(t->FieldByName("ID")->IsNull());
    t->Cancel();
    t->FindNearest({rtl::Variant(5)});
    // Nothing is as high as 5, so both the end of the table and the last row, ID 2, are accepted.
    EXPECT_TRUE(t->Eof() || t->FieldByName("ID")->AsInteger() == 2);
}

TEST(TableDetail, CopyOnAppendTakesTheCurrentValues)
{
    TempDir dir;
    ComponentSession s(dir, "Kopie");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    DetailAppend(*t, 1, "Vorlage");
    t->CopyOnAppend = true;
    t->First();
    t->Insert();
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "Vorlage");
    // The copied text is also the old value of the field, so it counts as the starting state of
    // the record and not as a change.
    EXPECT_EQ(t->FieldByName("Name")->OldValue().AsUtf8(), "Vorlage");
    t->FieldByName("ID")->SetAsInteger(2);
    t->Post();
    EXPECT_EQ(t->RecordCount(), 2);
}

TEST(TableDetail, TableNamesThatArePathsSetTheDatabaseAndTheSessionListsTables)
{
    TempDir dir;
    ComponentSession s(dir, "Pfade");
    CreateT1(s);
    auto t = std::make_unique<TQUELDATable>(nullptr);
    t->SetSessionName("Pfade");
    // A name with a folder is split: the last part becomes the table name and the rest the
    // database name, with the backslash turned into a closing "/".
    t->SetTableName(dir.path() + "\\T1");
    EXPECT_EQ(t->TableName(), "T1");
    EXPECT_EQ(t->DatabaseName(), dir.path() + "/");
    EXPECT_TRUE(t->Exists());
    t->Open();
    EXPECT_EQ(t->RecordCount(), 0);
    EXPECT_EQ(t->FullTableName(), dir.path() + "/T1");
    t->Close();
    rtl::TStringList names;
    s.session->GetTableNames(dir.path(), names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names.Strings(0), "T1");
    rtl::TStringList databases;
    s.session->GetDatabaseNames(databases);
    ASSERT_EQ(databases.Count(), 1);
    // Only the database component's name is listed, even though the table above was opened through
    // a folder path.
    EXPECT_EQ(databases.Strings(0), "Adressbuch");
    auto missing = s.NewTable("Fehlt");
    EXPECT_FALSE(missing->Exists());
    // The component goes first, so that no table still uses a connection when the session drops
    // them.
    t.reset();
    s.session->DropConnections();
}

TEST(TableDetail, SessionSettingsFollowTheirRules)
{
    TempDir dir;
    ComponentSession s(dir, "Regeln");
    TQUELDASession& session = *s.session;
    session.SetProgressSteps(101);
    // A value out of range isn't cut to the nearest limit: 101 gives 20, while 100 is accepted as
    // it is. The timeout and ping interval below likewise fall back to a fixed value.
    EXPECT_EQ(session.ProgressSteps(), 20);
    session.SetProgressSteps(100);
    EXPECT_EQ(session.ProgressSteps(), 100);
    session.SetRemoteTimeout(10);
    EXPECT_EQ(session.RemoteTimeout(), 60);
    session.SetRemotePingInterval(0);
    EXPECT_EQ(session.RemotePingInterval(), 30);
    EXPECT_EQ(RaisedMessage([&] { session.AddPassword("geheim"); }),
              "Cannot perform this operation on an inactive session");
    // The refused AddPassword must not have activated the session as a side effect.
    EXPECT_FALSE(session.Active());
    session.SetActive(true);
    // On an active session an empty host raises nothing, whereas a real host name is refused.
    EXPECT_EQ(RaisedMessage([&] { session.SetRemoteHost(""); }), "");
    EXPECT_EQ(RaisedMessage([&] { session.SetRemoteHost("server"); }),
              "Cannot perform this operation on an active session");
    session.SetLockRetryCount(3);
    // The setting is read from the live handle, which shows that a change on an active session
    // reaches it at once.
    EXPECT_EQ(session.HandleIfActive()->LockRetryCount(), 3);
    // The names differ only in case, "regeln" against "Regeln", and still count as the same
    // session.
    EXPECT_EQ(RaisedMessage([&] { TQUELDASession other(nullptr); other.SetSessionName("regeln"); }),
              "Session name 'regeln' already exists");
    session.AddPassword("geheim");
    session.RemoveAllPasswords();
}

TEST(TableDetail, AutoSessionNamesAreNumberedPerOwner)
{
    EnsureEngineComponents();
    data::TComponent form;
    form.SetName("Form1");
    auto* first = new TQUELDASession(&form);
    first->SetName("Session1");
    first->SetAutoSessionName(true);
    // Only the prefix is compared, since the number after "Session1_" isn't fixed.
    EXPECT_EQ(first->SessionName().rfind("Session1_", 0), 0u);
    EXPECT_EQ(RaisedMessage([&] { first->SetSessionName("x"); }),
              "Cannot perform this operation on the active auto-session");
    // The form already has an automatic session, so the constructor of a second one with the same
    // owner throws.
    EXPECT_EQ(RaisedMessage([&] { new TQUELDASession(&form); }), "This auto-session already exists");
}

} // namespace
} // namespace kvx::test
