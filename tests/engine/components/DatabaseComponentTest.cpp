// The database component: names, transactions and their triggers, and a
// folder that may only be read.
#include "engine/components/Query.h"
#include "engine/foundation/manager/EngineManager.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

// Drives the database component through calls it must refuse and through its changes of state, and
// compares the exact message or error code. Each test builds its own ComponentSession on a new
// folder, so names and tables do not meet between tests. The engine's events, however, are shared
// by the whole process: the trigger tests clear their handlers at the end, because those capture
// local variables by reference.
TEST(DatabaseComponent, NamesAndPathsFollowTheirRules)
{
    TempDir dir;
    ComponentSession s(dir, "Namen");
    TQUELDADatabase second(s.session.get());
    EXPECT_EQ(RaisedMessage([&] { second.SetDatabaseName("Adressbuch"); }),
              "Database name 'Adressbuch' already exists");
    // The message shows 'C:/Daten' for the given C:\Daten, so the separators are already turned
    // when the name is refused.
    EXPECT_EQ(RaisedMessage([&] { second.SetDatabaseName("C:\\Daten"); }), "Database name 'C:/Daten' is not valid");
    // A directory loses its closing separator and gets forward slashes, while the remote name
    // below loses the separators at both ends.
    second.SetDirectory("C:\\Daten\\");
    EXPECT_EQ(second.Directory(), "C:/Daten");
    second.SetRemoteDatabase("\\Adressen\\");
    EXPECT_EQ(second.RemoteDatabase(), "Adressen");
    s.database->SetConnected(true);
    EXPECT_EQ(RaisedMessage([&] { s.database->SetKeepTablesOpen(false); }),
              "Cannot perform this operation on an open database");
}

TEST(DatabaseComponent, AFolderOfReadOnlyFilesOpensAReadOnlyDatabase)
{
    namespace fs = std::filesystem;
    TempDir dir;
    ComponentSession s(dir, "Lesen");
    CreateT1(s);
    s.database->Execute("INSERT INTO T1 (ID, Name) VALUES (1, 'Meier')");
    // The database is closed before the permissions change, so that the next connect meets the
    // files as they then are.
    s.database->SetConnected(false);
    EXPECT_FALSE(s.database->ReadOnly());   // closed
    // Taking away clears all three write bits, giving back sets the owner's alone. The loop
    // touches the entries and not the folder itself, so a new file could still be made there; that
    // is what gives the comparison of file lists below its meaning.
    const auto setWritable = [&](bool writable) {
        constexpr fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::permissions(entry.path(), writable ? fs::perms::owner_write : write,
                            writable ? fs::perm_options::add : fs::perm_options::remove);
    };
    setWritable(false);
    s.database->SetConnected(true);
    EXPECT_TRUE(s.database->ReadOnly());
    // Reading works, its result in the session's private folder; every
    // change is refused.
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // The directory iterator promises no order, so the names are sorted to make two lists
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = files();
    TQUELDAQuery q(nullptr);
    q.SetSessionName("Lesen");
    q.SetDatabaseName("Adressbuch");
    q.SetSQLText("SELECT Name FROM T1 ORDER BY Name");
    q.Open();
    EXPECT_EQ(q.FieldByName("Name")->AsString(), "Meier");
    EXPECT_EQ(files(), before);
    q.Close();
    EXPECT_EQ(RaiseCodeOf([&] { s.database->Execute("INSERT INTO T1 (ID, Name) VALUES (2, 'Abel')"); }), 11013);
    s.database->SetConnected(false);
    EXPECT_FALSE(s.database->ReadOnly());

    // The same component turns writable again at its next connect, so the read-only state is found
    // anew and not kept from the last time. The insert refused above then goes through.
    setWritable(true);
    s.database->SetConnected(true);
    EXPECT_FALSE(s.database->ReadOnly());
    s.database->Execute("INSERT INTO T1 (ID, Name) VALUES (2, 'Abel')");
}

TEST(DatabaseComponent, TransactionsAreCheckedAndTheStartEventRunsOnce)
{
    TempDir dir;
    ComponentSession s(dir, "Transaktionen");
    int starts = 0;
    s.database->OnStartTransaction = [&](TQUELDADatabase*) { ++starts; };
    // On a closed database the closed state is reported first; the missing transaction is named
    // only once the database is connected.
    EXPECT_EQ(RaisedMessage([&] { s.database->Commit(); }), "Cannot perform this operation on a closed database");
    s.database->SetConnected(true);
    EXPECT_EQ(RaisedMessage([&] { s.database->Commit(); }), "Database 'Adressbuch' has no active transaction");
    EXPECT_EQ(RaisedMessage([&] { s.database->Rollback(); }), "Database 'Adressbuch' has no active transaction");
    s.database->StartTransaction();
    EXPECT_EQ(RaisedMessage([&] { s.database->StartTransaction(); }),
              "Database 'Adressbuch' already has an active transaction");
    // The refused second start did not run the event, so the count stays at 1.
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(s.database->InTransaction());
    s.database->Commit();
    EXPECT_FALSE(s.database->InTransaction());
}

TEST(DatabaseComponent, ARaisingStartTriggerRollsTheTransactionBack)
{
    TempDir dir;
    ComponentSession s(dir, "Ausloeser");
    CreateT1(s);
    std::vector<std::string> seen;
    TQUELDAEngineEvents& events = GetDefaultEngine()->Events();
    events.StartTransactionTrigger = [&](TQUELDAEngineInstance*, TQUELDASession* ts, TQUELDADatabase* td,
                                         const rtl::TStringList&) {
        seen.push_back(ts->SessionName() + "|" + td->DatabaseName());
        // This is no engine error, so it comes out wrapped: error 11315 names the database and
        // carries this text at its end, umlauts included.
        throw rtl::Exception("Größe");
    };
    s.database->SetConnected(true);
    EXPECT_EQ(RaisedMessage([&] { s.database->StartTransaction(); }),
              "QUELDA Engine Error # 11315 An error occurred during a transaction trigger on the database "
              "'Adressbuch' - Größe");
    EXPECT_FALSE(s.database->InTransaction());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Ausloeser_-1|Adressbuch");
    // The handler would throw again at the next start, and it refers to the local list, so it must
    // go before the transaction below.
    events.StartTransactionTrigger = nullptr;
    // The locks went with the refused start: a transaction starts again.
    s.database->StartTransaction();
    s.database->Rollback();
}

TEST(DatabaseComponent, EngineErrorsOfTriggersPassUnchangedAndCommitTriggersSeeTheirDatabase)
{
    TempDir dir;
    ComponentSession s(dir, "Weiter");
    int commits = 0, rollbacks = 0;
    TQUELDAEngineEvents& events = GetDefaultEngine()->Events();
    events.CommitTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*) { ++commits; };
    events.RollbackTrigger = [&](TQUELDAEngineInstance*, TQUELDASession*, TQUELDADatabase*) {
        ++rollbacks;
        // An engine error raised in a trigger keeps its own number 10258 and is not wrapped into
        // another as a foreign exception is.
        GetEngineManager().RaiseError(10258, {.TableName = "X"});
    };
    s.database->SetConnected(true);
    s.database->StartTransaction();
    s.database->Commit();
    s.database->StartTransaction();
    EXPECT_EQ(RaisedMessage([&] { s.database->Rollback(); }),
              "QUELDA Engine Error # 10258 Cannot lock record in the table 'X'");
    // The error reaches the caller, yet the transaction has ended: a raising rollback trigger does
    // not keep it open.
    EXPECT_FALSE(s.database->InTransaction());
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(rollbacks, 1);
    events.CommitTrigger = nullptr;
    events.RollbackTrigger = nullptr;
}

} // namespace
} // namespace kvx::test
