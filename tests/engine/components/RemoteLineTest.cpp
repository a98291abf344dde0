// Remote session components against kvx-dbserver when the line breaks: a
// relay between session and server lets a transaction's commit reach the
// server and drops its answer, or cuts the commit before the server sees it;
// a write of a transaction whose answer is lost keeps the transaction from
// being committed; and a server restarted while a session is idle refuses that session's
// reconnect once, never again.
#include "engine/components/Query.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/remote/WireFormat.h"
#include "engine/foundation/session/Session.h"
#include "tests/engine/components/RemoteSessionServer.h"
#include "tests/support/LineRelay.h"

#include "engine/foundation/errors/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

namespace {

std::vector<int> RemoteLineIDs(TQUELDASession& Session)
{
    TQUELDAQuery q(nullptr);
    q.SetSessionName(Session.SessionName());
    q.SetDatabaseName("Fern");
    q.SetSQLText("SELECT ID FROM T1 ORDER BY ID");
    q.Open();
    std::vector<int> ids;
    for (q.First(); !q.Eof(); q.Next())
        ids.push_back(q.FieldByName("ID")->AsInteger());
    return ids;
}

void RemoteLineInsert(TQUELDASession& Session, int ID)
{
    TQUELDAQuery q(nullptr);
    q.SetSessionName(Session.SessionName());
    q.SetDatabaseName("Fern");
    q.SetSQLText("INSERT INTO T1 (ID, Name) VALUES (" + std::to_string(ID) + ", 'neu')");
    q.ExecSQL();
}

// An open session of the administrator through the relay.
std::unique_ptr<TQUELDASession> RemoteLineSession(const RemoteSessionServer& Server, const LineRelay& Relay,
                                                  const std::string& Name)
{
    auto s = Server.Session(Name);
    s->SetRemotePort(Relay.Port());
    s->SetRemoteUser("Admin");
    s->SetRemotePassword("ZRWatch");
    s->Open();
    return s;
}

// Lines of the server's log that contain `Text`.
int RemoteLineLogCount(const std::string& LogFile, const std::string& Text)
{
    std::ifstream in(LogFile);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.find(Text) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace

// A commit whose answer is lost, once after the server stored it and once
// cut before the server saw it: the session's transaction ends either way,
// the error says that the outcome is unknown (never that it was rolled
// back), and the session goes on: its next transaction starts and commits
// (before, the client stayed "inside" the transaction, its next writes were
// stored one by one outside any, and a new start failed on the server's
// transaction still open). What is stored is what the server did.
TEST(RemoteLine, ACommitWhoseAnswerIsLostEndsTheTransactionAndIsToldAsUnknown)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    LineRelay relay(server.MainPort());
    const struct {
        LineRelay::Break brk;
        bool stored;
    } cases[] = {
        {LineRelay::Break::DropAnswer, true},
        {LineRelay::Break::CutRequest, false},
    };
    int id = 10;
    int breaks = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stored ? "answer dropped" : "request cut");
        auto s = RemoteLineSession(server, relay, "RemoteLineCommit" + std::to_string(id));
        TQUELDADatabase database(s.get());
        ConnectFern(database, *s);
        const std::vector<int> before = RemoteLineIDs(*s);

        database.StartTransaction();
        RemoteLineInsert(*s, id);
        relay.Arm(REQUEST_COMMITTRANS, k.brk);
        bool unknown = false;
        std::string text;
        try {
            database.Commit();
        } catch (const std::exception& e) {
            unknown = IsTransactionOutcomeUnknown(e);
            text = e.what();
        }
        EXPECT_TRUE(unknown) << text;
        EXPECT_FALSE(database.InTransaction());
        EXPECT_EQ(relay.Breaks(), ++breaks);

        std::vector<int> expected = before;
        if (k.stored)
            expected.push_back(id);
        EXPECT_EQ(RemoteLineIDs(*s), expected);
        // A new transaction of the same session, and a write outside one.
        database.StartTransaction();
        RemoteLineInsert(*s, id + 1);
        database.Commit();
        RemoteLineInsert(*s, id + 2);
        expected.push_back(id + 1);
        expected.push_back(id + 2);
        EXPECT_EQ(RemoteLineIDs(*s), expected);
        s->Close();
        id += 10;
    }
}

// A write of a transaction whose answer is lost with the line, made
// through a query (its INSERT) or a table component (its Post): the
// session goes on, the later writes are made, but the commit is refused
// with 11323 and nothing of the transaction is stored; the session's
// next transaction commits as ever.
TEST(RemoteLine, ATransactionWhoseWriteWasLostIsNotCommittedAndSavesNothing)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    LineRelay relay(server.MainPort());
    const struct {
        const char* how;
        std::uint16_t code;
        std::function<void(TQUELDASession&, int)> write;
    } cases[] = {
        {"query", REQUEST_EXECUTESTMT, [](TQUELDASession& s, int id) { RemoteLineInsert(s, id); }},
        {"table component", REQUEST_APPENDRECORD, [](TQUELDASession& s, int id) {
             TQUELDATable t(nullptr);
             t.SetSessionName(s.SessionName());
             t.SetDatabaseName("Fern");
             t.SetTableName("T1");
             t.Open();
             t.Append();
             t.FieldByName("ID")->SetAsInteger(id);
             t.FieldByName("Name")->SetAsString("neu");
             t.Post();
         }},
    };
    int id = 40;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.how);
        auto s = RemoteLineSession(server, relay,
                                   std::string("RemoteLineVerloren") + (k.code == REQUEST_APPENDRECORD ? "T" : "Q"));
        TQUELDADatabase database(s.get());
        ConnectFern(database, *s);
        const std::vector<int> before = RemoteLineIDs(*s);
        database.StartTransaction();
        relay.Arm(k.code, LineRelay::Break::DropAnswer, 2);
        for (int n = 0; n < 4; ++n) {
            const int code = RaiseCodeOf([&] { k.write(*s, id + n); });
            EXPECT_EQ(code, n == 1 ? QUELDA_REMOTECOMMLOST : 0) << n;
        }
        EXPECT_TRUE(database.InTransaction());
        std::string text;
        try {
            database.Commit();
        } catch (const EQUELDAEngineError& e) {
            text = e.what();
            EXPECT_EQ(e.ErrorCode(), QUELDA_REMOTELOSTWRITE);
        }
        EXPECT_NE(text.find("the transaction was rolled back"), std::string::npos) << text;
        EXPECT_FALSE(database.InTransaction());
        EXPECT_EQ(RemoteLineIDs(*s), before);
        database.StartTransaction();
        k.write(*s, id + 5);
        database.Commit();
        std::vector<int> expected = before;
        expected.push_back(id + 5);
        EXPECT_EQ(RemoteLineIDs(*s), expected);
        s->Close();
        id += 10;
    }
}

// kvx-dbserver restarted while a session with its ping idles: the first
// reconnect (the ping's) is refused because the new server knows no such
// session, and then nothing more goes to the server for it — no further
// ping, reconnect or request, each of which the server would refuse and
// count against this computer's address. The session's next request says
// that no connection is possible (11280), and a new session logs in.
TEST(RemoteLine, ASessionTheServerNoLongerKnowsIsNotTriedAgain)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto s = server.Session("RemoteLineLeerlauf");
    s->SetRemoteUser("Admin");
    s->SetRemotePassword("ZRWatch");
    s->Open();
    TQUELDADatabase database(s.get());
    ConnectFern(database, *s);
    ASSERT_EQ(RemoteLineIDs(*s), (std::vector<int>{1, 2, 3}));
    TQUELDARemoteClient& client = s->Handle()->RemoteConnection();
    // The program pings each minute; a second makes the test short.
    client.SetPingInterval(1);
    client.SetPing(true);

    ASSERT_TRUE(server.Restart());
    const std::string log = server.WorkFile("kvx.log");
    const char* refused = "Re-connection rejected, session not found";
    // The ping's first try after the restart.
    for (int wait = 0; wait < 600 && RemoteLineLogCount(log, refused) == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(RemoteLineLogCount(log, refused), 1);
    EXPECT_TRUE(client.SessionGone());
    // Whatever tries next (the ping, a request, the user's retry) is told at
    // once, without going to the server.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RaiseCodeOf([&] { client.CheckForConnection(false); }), QUELDA_REMOTECONNECT);
    EXPECT_EQ(RaiseCodeOf([&] { RemoteLineIDs(*s); }), QUELDA_REMOTECONNECT);
    // Three more intervals of the ping thread (a loaded machine may run
    // fewer of them; none may reach the server).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(RemoteLineLogCount(log, refused), 1);

    s->RestartRemoteSession();
    EXPECT_EQ(RemoteLineIDs(*s), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(RemoteLineLogCount(log, refused), 1);
}

} // namespace kvx::test
