// Remote session components against kvx-dbserver, a child process on
// loopback serving a database in a temporary folder: activation with the
// connection and login, the login handler, a refused password, logout on
// deactivation (a second activation works), the remote events, and an edit
// posted through a live result or a table of the server.
#include "engine/components/Query.h"
#include "engine/foundation/remote/WireFormat.h"
#include "engine/foundation/session/Session.h"
#include "tests/engine/components/RemoteSessionServer.h"

#include "engine/foundation/errors/Errors.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvx::test {

namespace {

// The IDs of T1 read through a table component of Session's database
// "Fern" (the server's "Daten"), and the row count through a query.
struct RemoteSessionRead {
    std::vector<int> Ids;
    int Count = -1;
};

RemoteSessionRead ReadRemoteT1(TQUELDASession& Session)
{
    RemoteSessionRead read;
    TQUELDADatabase database(&Session);
    ConnectFern(database, Session);
    {
        TQUELDATable t(nullptr);
        t.SetSessionName(Session.SessionName());
        t.SetDatabaseName("Fern");
        t.SetTableName("T1");
        t.SetIndexName("ByID");
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            read.Ids.push_back(t.FieldByName("ID")->AsInteger());
    }
    {
        TQUELDAQuery q(nullptr);
        q.SetSessionName(Session.SessionName());
        q.SetDatabaseName("Fern");
        q.SetSQLText("SELECT COUNT(*) AS Anzahl FROM T1 WHERE Name <> 'b'");
        q.Open();
        read.Count = q.FieldByName("Anzahl")->AsInteger();
    }
    return read;
}

// The engine error code of a call; -1 for a silent abort, 0 for none.
int RemoteSessionOutcome(const std::function<void()>& call)
{
    try {
        call();
    } catch (const rtl::EAbort&) {
        return -1;
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(RemoteSession, ActivatesReadsThroughTheServerAndActivatesAgainAfterLogout)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto s = server.Session("RemoteSessionLesen");
    s->SetRemoteUser("Admin");
    s->SetRemotePassword("ZRWatch");
    s->SetRemoteTrace(true);
    std::vector<TQUELDATraceEventType> traced;
    int sent = 0, received = 0, shutdowns = 0;
    s->OnRemoteTrace = [&](TQUELDASession* sender, const TQUELDASession::TTraceRecord& r) {
        EXPECT_EQ(sender, s.get());
        traced.push_back(r.EventType);
    };
    s->OnRemoteSendProgress = [&](TQUELDASession*, std::int32_t bytes, std::uint16_t percent) {
        EXPECT_GE(bytes, 0);
        EXPECT_LE(percent, 100);
        ++sent;
    };
    s->OnRemoteReceiveProgress = [&](TQUELDASession*, std::int32_t, std::uint16_t percent) {
        EXPECT_LE(percent, 100);
        ++received;
    };
    s->OnShutdown = [&](TQUELDASession*) { ++shutdowns; };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        traced.clear();
        s->Open();
        ASSERT_TRUE(s->Active());
        EXPECT_TRUE(s->Handle()->IsRemote());
        EXPECT_TRUE(s->Handle()->LoggedIn());
        ASSERT_FALSE(traced.empty());
        // The handlers come after the connect exchange: the login request
        // is the first event traced.
        EXPECT_EQ(static_cast<int>(traced.front()), static_cast<int>(teRequest));
        const RemoteSessionRead read = ReadRemoteT1(*s);
        EXPECT_EQ(read.Ids, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(read.Count, 2);
        const std::size_t beforeClose = traced.size();
        s->Close();
        EXPECT_FALSE(s->Active());
        EXPECT_EQ(shutdowns, round);
        ASSERT_GT(traced.size(), beforeClose);
        EXPECT_EQ(static_cast<int>(traced.back()), static_cast<int>(teDisconnect));
    }
    EXPECT_GT(sent, 0);
    EXPECT_GT(received, 0);
}

TEST(RemoteSession, TheLoginHandlerSuppliesOrDeclinesTheLogin)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    struct LoginCase {
        const char* Name;
        const char* User;      // set before activation
        const char* Password;
        bool Handler;          // OnRemoteLogin assigned
        const char* GiveUser;  // what the handler answers
        const char* GivePassword;
        bool Continue;
        int Outcome;   // 0 active, -1 silent abort, else the error code
        int Asked;     // calls of the handler
    };
    const LoginCase cases[] = {
        {"handler supplies both", "", "", true, "Admin", "ZRWatch", true, 0, 1},
        {"handler completes the password", "Admin", "", true, "Admin", "ZRWatch", true, 0, 1},
        {"set values used without asking", "Admin", "ZRWatch", true, "x", "y", false, 0, 0},
        {"handler declines", "", "", true, "Admin", "ZRWatch", false, -1, 1},
        {"no handler", "", "", false, "", "", true, -1, 0},
        {"refused, then right", "Admin", "falsch", true, "Admin", "ZRWatch", true, 0, 1},
        {"refused three times", "Admin", "falsch", true, "Admin", "auch falsch", true, 11287, 2},
        {"refused, no handler", "Admin", "falsch", false, "", "", true, -1, 0},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto s = server.Session("RemoteSessionLogin");
        s->SetRemoteUser(c.User);
        s->SetRemotePassword(c.Password);
        int asked = 0;
        std::vector<std::string> seen;
        if (c.Handler)
            s->OnRemoteLogin = [&](TQUELDASession* sender, std::string& user, std::string& password, bool& go) {
                EXPECT_EQ(sender, s.get());
                EXPECT_TRUE(go);
                seen.push_back(user + "/" + password);
                ++asked;
                user = c.GiveUser;
                password = c.GivePassword;
                go = c.Continue;
            };
        EXPECT_EQ(RemoteSessionOutcome([&] { s->Open(); }), c.Outcome);
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(s->Active(), c.Outcome == 0);
        if (c.Outcome == 0 && std::string(c.Password) == "falsch") {
            EXPECT_EQ(seen.front(), "/") << "a refusal clears the stored user name and password";
        }
        if (c.Outcome == 0) {
            EXPECT_EQ(ReadRemoteT1(*s).Count, 2);
        }
    }
}

TEST(RemoteSession, TheDialogHookAnswersWithoutAHandlerAndNoServerGives11280)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto s = server.Session("RemoteSessionDialog");
    int asked = 0;
    TQUELDASession::RemoteLoginDialogHook() = [&](std::string& user, std::string& password) {
        ++asked;
        user = "Admin";
        password = "ZRWatch";
        return true;
    };
    const int outcome = RemoteSessionOutcome([&] { s->Open(); });
    TQUELDASession::RemoteLoginDialogHook() = nullptr;
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(s->Active());
    s->Close();

    // Nothing listens on port 1 of the loopback address.
    auto nowhere = server.Session("RemoteSessionNirgends");
    nowhere->SetRemotePort(1);
    nowhere->SetRemoteUser("Admin");
    nowhere->SetRemotePassword("ZRWatch");
    EXPECT_EQ(RemoteSessionOutcome([&] { nowhere->Open(); }), 11280);
    EXPECT_FALSE(nowhere->Active());
}

TEST(RemoteSession, SaveToTableNamesTheServersDatabaseNotTheLocalAlias)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto s = server.Session("RemoteSessionSichern");
    s->SetRemoteUser("Admin");
    s->SetRemotePassword("ZRWatch");
    s->Open();
    TQUELDADatabase database(s.get());
    ConnectFern(database, *s);
    {
        TQUELDAQuery q(nullptr);
        q.SetSessionName(s->SessionName());
        q.SetDatabaseName("Fern");
        q.SetSQLText("SELECT ID, Name FROM T1 WHERE ID > 1");
        q.Open();
        // "Fern" is this program's name for the server's "Daten".
        EXPECT_EQ(RemoteSessionOutcome([&] { q.SaveToTable("Fern", "Kopie"); }), 0);
    }
    TQUELDATable copy(nullptr);
    copy.SetSessionName(s->SessionName());
    copy.SetDatabaseName("Fern");
    copy.SetTableName("Kopie");
    copy.Open();
    std::vector<int> ids;
    for (copy.First(); !copy.Eof(); copy.Next())
        ids.push_back(copy.FieldByName("ID")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{2, 3}));
}

// A block read of a remote query's rows (the address grid reads each page
// as one) asks the server for a block of rows per request instead of one
// request a row, and gives the same rows in the same order.
TEST(RemoteSession, ABlockReadFetchesItsRowsInBlocks)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    std::map<int, int> requests;   // traced until the session is gone
    auto s = server.Session("RemoteSessionBloecke");
    s->SetRemoteUser("Admin");
    s->SetRemotePassword("ZRWatch");
    s->SetRemoteTrace(true);
    s->OnRemoteTrace = [&](TQUELDASession*, const TQUELDASession::TTraceRecord& r) {
        if (r.EventType == teRequest)
            ++requests[r.RemoteRequestID];
    };
    s->Open();
    TQUELDADatabase database(s.get());
    ConnectFern(database, *s);
    constexpr int rows = 200;
    {
        TQUELDAQuery insert(nullptr);
        insert.SetSessionName(s->SessionName());
        insert.SetDatabaseName("Fern");
        insert.SetSQLText("INSERT INTO T1 (ID, Name) VALUES (:ID, 'x')");
        insert.Prepare();
        for (int id = 4; id <= rows; ++id) {
            insert.ParamByName("ID")->SetAsInteger(id);
            insert.ExecSQL();
        }
    }
    std::vector<int> expected;
    for (int id = 1; id <= rows; ++id)
        expected.push_back(id);
    for (const int block : {0, 64}) {
        SCOPED_TRACE(block);
        TQUELDAQuery q(nullptr);
        q.SetSessionName(s->SessionName());
        q.SetDatabaseName("Fern");
        q.SetSQLText("SELECT ID, Name FROM T1 ORDER BY ID");
        q.Open();
        requests.clear();
        if (block > 0)
            q.SetBlockReadSize(block);
        std::vector<int> ids;
        for (q.First(); !q.Eof(); q.Next())
            ids.push_back(q.FieldByName("ID")->AsInteger());
        q.SetBlockReadSize(0);
        EXPECT_EQ(ids, expected);
        if (block == 0)
            EXPECT_GE(requests[REQUEST_GETNEXTRECORD], rows - 1);
        else
            EXPECT_LE(requests[REQUEST_GETNEXTRECORD], rows / block + 2);
        EXPECT_EQ(q.State(), data::dsBrowse);
    }
}

// An edit posted through a live result of the server and through a table
// of it: the server writes the row, the post reports no error, and the
// dataset stands on the row it wrote, placed by the row's key as stored
// now: the next and the prior rows are its neighbours in the new order.
TEST(RemoteSession, AnEditPostedThroughALiveResultOrATableStaysOnItsRow)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto s = server.Session("RemoteSessionBuchen");
    s->SetRemoteUser("Admin");
    s->SetRemotePassword("ZRWatch");
    s->Open();
    TQUELDADatabase database(s.get());
    ConnectFern(database, *s);
    const auto run = [&](const std::string& sql) {
        TQUELDAQuery q(nullptr);
        q.SetSessionName(s->SessionName());
        q.SetDatabaseName("Fern");
        q.SetSQLText(sql);
        q.ExecSQL();
    };
    const auto stored = [&] {
        TQUELDAQuery q(nullptr);
        q.SetSessionName(s->SessionName());
        q.SetDatabaseName("Fern");
        q.SetSQLText("SELECT ID, Name FROM T1 ORDER BY ID");
        q.Open();
        std::string rows;
        for (q.First(); !q.Eof(); q.Next())
            rows += std::to_string(q.FieldByName("ID")->AsInteger()) + q.FieldByName("Name")->AsString() + " ";
        return rows;
    };
    struct Case {
        bool table;        // a table component instead of a live result
        int id;            // the ID the edit gives row 2
        const char* rows;  // the table afterwards
        int next;          // the ID after the edited row (0: the end)
        int prior;         // the ID before it
    } cases[] = {
        {false, 2, "1a 2B 3c ", 3, 1},
        {false, 9, "1a 3c 9B ", 0, 3},
        {true, 2, "1a 2B 3c ", 3, 1},
        {true, 9, "1a 3c 9B ", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table ? "table " : "live result ") + std::to_string(c.id));
        std::unique_ptr<TQUELDADBDataSet> set;
        if (c.table) {
            auto t = std::make_unique<TQUELDATable>(nullptr);
            t->SetTableName("T1");
            t->SetIndexName("ByID");
            set = std::move(t);
        } else {
            auto q = std::make_unique<TQUELDAQuery>(nullptr);
            q->SetSQLText("SELECT ID, Name FROM T1 ORDER BY ID");
            q->RequestLive = true;
            set = std::move(q);
        }
        set->SetSessionName(s->SessionName());
        set->SetDatabaseName("Fern");
        set->Open();
        if (!c.table)
            ASSERT_TRUE(static_cast<TQUELDAQuery&>(*set).ResultIsLive());
        set->Next();
        ASSERT_EQ(set->FieldByName("ID")->AsInteger(), 2);
        set->Edit();
        set->FieldByName("ID")->SetAsInteger(c.id);
        set->FieldByName("Name")->SetAsString("B");
        EXPECT_EQ(RemoteSessionOutcome([&] { set->Post(); }), 0);
        EXPECT_EQ(set->State(), data::dsBrowse);
        EXPECT_EQ(stored(), c.rows);
        EXPECT_EQ(set->FieldByName("ID")->AsInteger(), c.id);
        EXPECT_EQ(set->FieldByName("Name")->AsString(), "B");
        set->Next();
        EXPECT_EQ(set->Eof() ? 0 : set->FieldByName("ID")->AsInteger(), c.next);
        if (!set->Eof())
            set->Prior();
        set->Prior();
        EXPECT_EQ(set->FieldByName("ID")->AsInteger(), c.prior);
        set->Close();
        run("UPDATE T1 SET ID = 2, Name = 'b' WHERE Name = 'B'");
    }
}

// The server killed and started again knows no session of this client: a
// reconnect is refused (11280) however often it is tried. The session then
// goes on with a new server session: RestartRemoteSession logs in again
// with the stored settings and connects the databases that were connected;
// while the server is still down it fails with 11280 and a later call, once
// the server is back, still brings those databases back.
TEST(RemoteSession, ASessionWhoseServerRestartedGoesOnWithANewSession)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto s = server.Session("RemoteSessionNeustart");
    s->SetRemoteUser("Admin");
    s->SetRemotePassword("ZRWatch");
    s->Open();
    TQUELDADatabase database(s.get());
    ConnectFern(database, *s);
    TQUELDAQuery q(nullptr);
    q.SetSessionName(s->SessionName());
    q.SetDatabaseName("Fern");
    q.SetSQLText("SELECT ID FROM T1 ORDER BY ID");
    q.Open();
    ASSERT_EQ(q.FieldByName("ID")->AsInteger(), 1);

    const auto readAll = [&q] {
        q.Close();
        q.Open();
        std::vector<int> ids;
        for (q.First(); !q.Eof(); q.Next())
            ids.push_back(q.FieldByName("ID")->AsInteger());
        return ids;
    };
    std::vector<int> ids;
    server.Kill();
    const int lost = RemoteSessionOutcome([&] { readAll(); });
    EXPECT_TRUE(lost == 11276 || lost == 11280) << lost;
    ASSERT_TRUE(server.Restart());
    // The old session's id means nothing to the new server, each time.
    EXPECT_EQ(RemoteSessionOutcome([&] { readAll(); }), 11280);
    EXPECT_EQ(RemoteSessionOutcome([&] { readAll(); }), 11280);
    EXPECT_EQ(RemoteSessionOutcome([&] { s->RestartRemoteSession(); }), 0);
    EXPECT_TRUE(s->Active());
    EXPECT_TRUE(s->Handle()->LoggedIn());
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(RemoteSessionOutcome([&] { ids = readAll(); }), 0);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));

    // Down again: a new session cannot be had while no server listens, and
    // the databases come back with the one after the server's return.
    server.Kill();
    EXPECT_EQ(RemoteSessionOutcome([&] { s->RestartRemoteSession(); }), 11280);
    EXPECT_FALSE(s->Active());
    EXPECT_FALSE(database.Connected());
    ASSERT_TRUE(server.Restart());
    EXPECT_EQ(RemoteSessionOutcome([&] { s->RestartRemoteSession(); }), 0);
    EXPECT_TRUE(database.Connected());
    ids.clear();
    EXPECT_EQ(RemoteSessionOutcome([&] { ids = readAll(); }), 0);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace kvx::test
