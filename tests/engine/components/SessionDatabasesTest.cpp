// Temporary databases of a session, bookmarks and the engine's replaceable
// services.
#include "engine/foundation/manager/EngineManager.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

namespace kvx::test {
namespace {

TEST(SessionDatabases, APathOpensATemporaryDatabaseThatIsFreedWhenNotKept)
{
    TempDir dir;
    ComponentSession s(dir, "Temporaer");
    // With connections not kept, CloseDatabase below drops the temporary database at once, so the
    // count falls back to its starting value.
    s.session->KeepConnections = false;
    const int before = s.session->DatabaseCount();
    // A folder path in place of a database name gives a temporary database whose name and
    // directory are both that path. The pointer is not used again after CloseDatabase, which takes
    // the database out of the session.
    TQUELDADatabase* temp = s.session->OpenDatabase(dir.path());
    EXPECT_TRUE(temp->Temporary());
    EXPECT_EQ(temp->DatabaseName(), dir.path());
    EXPECT_EQ(temp->Directory(), dir.path());
    EXPECT_TRUE(temp->Connected());
    EXPECT_EQ(s.session->DatabaseCount(), before + 1);
    rtl::TStringList names;
    s.session->GetDatabaseNames(names);
    // IndexOf gives -1 for a missing entry: the temporary database counts in DatabaseCount but is
    // left out of the names.
    EXPECT_EQ(names.IndexOf(dir.path()), -1);
    s.session->CloseDatabase(temp);
    EXPECT_EQ(s.session->DatabaseCount(), before);
    // The named database is found again by its name, not made anew.
    EXPECT_EQ(s.session->OpenDatabase("adressbuch"), s.database.get());
    s.session->CloseDatabase(s.database.get());
}

TEST(SessionDatabases, BookmarksCompareAndLeadBack)
{
    TempDir dir;
    ComponentSession s(dir, "Lesezeichen");
    CreateT1(s);
    auto t = s.NewTable();
    // The index fixes the order, so with the IDs 1 to 3 the record number equals the ID and
    // SetRecNo(2) lands on ID 2.
    t->SetIndexName("ByID");
    t->Open();
    for (int id = 1; id <= 3; ++id) {
        t->Append();
        t->FieldByName("ID")->SetAsInteger(id);
        t->Post();
    }
    t->First();
    const data::TBookmark first = t->GetBookmark();
    t->Last();
    const data::TBookmark last = t->GetBookmark();
    EXPECT_EQ(t->CompareBookmarks({}, {}), 0);
    // An empty bookmark ranks after a real one on whichever side it stands. For two real bookmarks
    // the sign alone is checked.
    EXPECT_EQ(t->CompareBookmarks({}, first), 1);
    EXPECT_EQ(t->CompareBookmarks(first, {}), -1);
    EXPECT_LT(t->CompareBookmarks(first, last), 0);
    t->GotoBookmark(first);
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 1);
    EXPECT_TRUE(t->BookmarkValid(last));
    t->SetRecNo(2);
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(t->RecNo(), 2);
}

TEST(SessionDatabases, ServiceHooksAreInstalledOnlyWhileAssigned)
{
    EnsureEngineComponents();
    TQUELDAEngine& engine = *GetDefaultEngine();
    engine.Events().OnCompress = [](const void*, std::uint32_t, std::uint8_t) { return std::string("x"); };
    // Carries the event over to the engine manager's file services, so it is called after each
    // change. The second call, after nullptr, also keeps the stub from staying installed in the
    // shared manager.
    engine.ApplyServiceHooks();
    EXPECT_TRUE(static_cast<bool>(GetEngineManager().FileServices().Compression.OnCompress));
    engine.Events().OnCompress = nullptr;
    engine.ApplyServiceHooks();
    EXPECT_FALSE(static_cast<bool>(GetEngineManager().FileServices().Compression.OnCompress));
}

} // namespace
} // namespace kvx::test

namespace kvx::test {
namespace {

TEST(SessionDatabases, ExclusiveAndReadOnlyTablesAndTableLocks)
{
    TempDir dir;
    ComponentSession a(dir, "Allein");
    // Both sessions work on the same folder, so the exclusive open in one makes the open in the
    // other fail with 11013.
    ComponentSession b(dir, "Andere");
    CreateT1(a);
    auto only = a.NewTable();
    only->SetExclusive(true);
    only->Open();
    auto other = b.NewTable();
    EXPECT_EQ(RaiseCodeOf([&] { other->Open(); }), 11013);
    EXPECT_FALSE(other->Active());
    EXPECT_EQ(RaisedMessage([&] { only->SetExclusive(false); }), "Operation bei geöffneter Datenmenge nicht möglich");
    only->Close();

    auto reader = b.NewTable();
    reader->SetReadOnly(true);
    reader->Open();
    EXPECT_FALSE(reader->CanModify());
    EXPECT_NE(RaisedMessage([&] { reader->Append(); }), "");
    reader->Close();

    auto locker = a.NewTable();
    locker->Open();
    locker->LockTable();
    EXPECT_TRUE(locker->TableIsLocked());
    locker->UnlockTable();
    EXPECT_FALSE(locker->TableIsLocked());
    EXPECT_TRUE(locker->LockSemaphore(5));
    EXPECT_TRUE(locker->UnlockSemaphore(5));
}

TEST(SessionDatabases, ADatabaseThatKeepsNoConnectionClosesWithItsLastUser)
{
    TempDir dir;
    ComponentSession s(dir, "Verbindung");
    CreateT1(s);
    // Opening the table connects the database and closing its last dataset disconnects it. The
    // reverse holds too: disconnecting the database closes a table that is still open.
    s.database->SetKeepConnection(false);
    auto t = s.NewTable();
    t->Open();
    EXPECT_TRUE(s.database->Connected());
    EXPECT_EQ(s.database->DataSetCount(), 1);
    t->Close();
    EXPECT_FALSE(s.database->Connected());
    t->Open();
    s.database->SetConnected(false);
    EXPECT_FALSE(t->Active());
}

} // namespace
} // namespace kvx::test
