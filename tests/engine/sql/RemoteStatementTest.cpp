// The remote half of the statement manager against a scripted server: the
// request bodies by server version, the callback answers (780) and a free
// that never raises.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "tests/support/EngineErrorExpect.h"
#include "tests/support/ScriptedPeer.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// The script hands out both numbers. The statement's must come back as its RemoteID and as the
// first item of the prepare request, which ties each request to the allocation before it.
constexpr std::int32_t RemoteStatementDatabaseID = 31;
constexpr std::int32_t RemoteStatementHandle = 5;

// Connect and Login each take one exchange with the peer, so the ScriptedPeer must exist first and
// its script must begin with GreetAndAllocate. The session comes back logged in but with no
// database open yet.
std::unique_ptr<TQUELDASessionManager> RemoteStatementSession(int Port)
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    session->SetIsRemote(true);
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Port = Port;
    client.TimeOut = 20;
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    return session;
}

// Connect, login, the database's open (60) and the statement's allocation
// (790) of a server of Version.
void GreetAndAllocate(PeerConnection& c, std::int64_t Version)
{
    // The four exchanges are used up at different places in a test: the first two by
    // RemoteStatementSession, the third by RemoteStatementDatabase and the fourth by the
    // constructor of TQUELDAStatementManager. A test that skips or reorders one of these steps
    // gets the wrong reply for its request.
    c.Next();
    c.AcceptConnect(42, Version);
    c.Next();
    c.Reply(0);
    c.Next();
    c.Reply(0, Body().Value<std::int32_t>(RemoteStatementDatabaseID).Bool(false));
    c.Next();
    c.Reply(0, Body().Value<std::int32_t>(RemoteStatementHandle));
}

// The reply to 800 for an UPDATE of "Kunden" by a server of Version.
Body UpdatePrepared(std::int64_t Version, std::int32_t Parameters)
{
    Body b;
    // The 3 is what StatementType() gives after the prepare.
    b.Value<std::uint8_t>(3).Bool(false).Bool(false).Bool(false);
    // A server of 40300 or older sends no count, and the table's name follows the flags directly.
    // For 40300 the Parameters argument is therefore dropped: the 2 of the first version case
    // never leaves the script, and the statement counts 0.
    if (Version > 40300)
        b.Value<std::int32_t>(Parameters);
    b.Str("Kunden");
    return b;
}

// The reply to 810: time, rows affected, and a plan when one was asked.
Body Executed(std::int32_t Rows, const std::string* Plan = nullptr)
{
    Body b;
    // The client shows these two as ExecutionTime() and RowsAffected().
    b.Value<double>(0.25).Value<std::int32_t>(Rows);
    if (Plan != nullptr)
        b.Value<std::int32_t>(static_cast<std::int32_t>(Plan->size())).Item(*Plan);
    return b;
}

// The cast holds because RemoteStatementSession builds its session with
// TQUELDADatabaseManager::Factory(). The session must outlive the reference.
TQUELDADatabaseManager& RemoteStatementDatabase(TQUELDASessionManager& Session)
{
    return static_cast<TQUELDADatabaseManager&>(*Session.OpenDatabase("Daten", "", false, false, true));
}

} // namespace

TEST(RemoteStatementTest, RequestBodiesFollowTheServersVersion)
{
    // Each row changes what goes over the wire. From 40300 to 41000 the prepare request grows from
    // 5 items to 7 by the line and column; at 44800 the execute request grows from 5 to 6 by the
    // plan flag, and only there does the reply carry a plan.
    const struct {
        std::int64_t version;
        std::size_t prepareItems;  // handle, length, text, live, rows[, line, column]
        std::size_t executeItems;  // handle, count, [plan], progress, data lost, log
        bool planBack;
        std::int32_t parameters;  // the count the server replies (no trees: none before 4.47)
        std::int32_t counted;     // the statement's count afterwards
    } cases[] = {{40300, 5, 5, false, 2, 0}, {41000, 7, 5, false, 1, 1}, {44800, 7, 6, true, 0, 0}};
    for (const auto& c : cases) {
        // Declared before the peer, whose script fills it by reference, so that it is destroyed
        // after the peer.
        std::vector<Request> seen;
        const std::string plan = "the plan";
        ScriptedPeer peer({[&](PeerConnection& p) {
            GreetAndAllocate(p, c.version);
            seen.push_back(p.Next());
            p.Reply(0, UpdatePrepared(c.version, c.parameters));
            seen.push_back(p.Next());
            p.Reply(0, Executed(3, c.planBack ? &plan : nullptr));
            seen.push_back(p.Next());
            p.Reply(0);
        }});
        auto session = RemoteStatementSession(peer.Port());
        TQUELDADatabaseManager& database = RemoteStatementDatabase(*session);
        // Starts with a text so that the check below can tell an emptied plan from one left
        // untouched.
        std::string planText = "stale";
        {
            // The inner block ends the statement's life while the connection still stands: its
            // destructor sends the free request, the third one the script records.
            TQUELDAStatementManager statement(database);
            EXPECT_EQ(statement.RemoteID(), RemoteStatementHandle);
            statement.PrepareStatement("UPDATE Kunden SET Ort = 'Ulm'", 4, 7);
            EXPECT_EQ(statement.StatementType(), 3);
            EXPECT_EQ(statement.TableName(), "Kunden");
            EXPECT_EQ(statement.ParametersCount(), c.counted) << c.version;
            EXPECT_TRUE(statement.ConstantParameters().empty()) << c.version;
            TQUELDACursor* result = nullptr;
            // The plan is asked for in all three cases, also of the servers whose requests have no
            // item for it.
            statement.ExecuteStatement(result, 0, {}, {}, true, planText);
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(statement.RowsAffected(), 3);
            EXPECT_DOUBLE_EQ(statement.ExecutionTime(), 0.25);
        }
        session->RemoteConnection().Disconnect();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].Code, REQUEST_PREPARESTMT);
        ASSERT_EQ(seen[0].Items.size(), c.prepareItems) << c.version;
        EXPECT_EQ(seen[0].Int32(0), RemoteStatementHandle);
        // The length of the SQL text, 29 characters, which goes ahead of the text itself.
        EXPECT_EQ(seen[0].Int32(1), 29);
        EXPECT_EQ(seen[0].Items[2], "UPDATE Kunden SET Ort = 'Ulm'");
        if (c.prepareItems == 7) {
            EXPECT_EQ(seen[0].Int32(5), 4);
            EXPECT_EQ(seen[0].Int32(6), 7);
        }
        EXPECT_EQ(seen[1].Code, REQUEST_EXECUTESTMT);
        EXPECT_EQ(seen[1].Items.size(), c.executeItems) << c.version;
        // Without a plan in the reply the old text must be cleared, not kept.
        EXPECT_EQ(planText, c.planBack ? plan : "") << c.version;
        EXPECT_EQ(seen[2].Code, REQUEST_FREESTMT);
    }
}

TEST(RemoteStatementTest, CallbacksReachTheEventsAndAreAnsweredBeforeTheFinalReply)
{
    std::vector<Request> answers;
    ScriptedPeer peer({[&](PeerConnection& p) {
        GreetAndAllocate(p, 44800);
        p.Next();
        p.Reply(0, UpdatePrepared(44800, 0));
        p.Next();
        // The script sends this callback and the next two without waiting for an answer. Were the
        // client to answer one of them, that answer would be taken for the one to the data-lost
        // callback and the checks on answers would fail.
        p.Reply(QUELDA_REMOTECALLBACK, Body().Value<std::uint16_t>(QUELDA_CALLBACK_PROGRESS).Value<std::uint16_t>(10));
        p.Reply(QUELDA_REMOTECALLBACK,
                Body().Value<std::uint16_t>(QUELDA_CALLBACK_STEPPEDPROGRESS).Str("Schritt").Value<std::uint16_t>(20));
        p.Reply(QUELDA_REMOTECALLBACK, Body().Value<std::uint16_t>(QUELDA_CALLBACK_LOG).Str("eine Zeile"));
        // Both flags go out false, so the two 1 bytes checked in the answer are what the handler
        // set.
        p.Reply(QUELDA_REMOTECALLBACK, Body()
                                           .Value<std::uint16_t>(QUELDA_CALLBACK_DATALOST)
                                           .Value<std::uint8_t>(3)
                                           .Str("Feld Ort")
                                           .Bool(false)
                                           .Bool(false));
        answers.push_back(p.Next());
        p.Reply(QUELDA_REMOTECALLBACK,
                Body().Value<std::uint16_t>(QUELDA_CALLBACK_ABORTPROGRESS).Value<std::uint16_t>(50).Bool(false));
        answers.push_back(p.Next());
        // The script ends with success although the handler asked to abort: the client passes the
        // wish on and still takes its outcome from the final reply.
        p.Reply(0, Executed(2));
        p.Next();
        p.Reply(0);
    }});
    auto session = RemoteStatementSession(peer.Port());
    TQUELDADatabaseManager& database = RemoteStatementDatabase(*session);
    std::vector<std::string> events;
    {
        TQUELDAStatementManager statement(database);
        statement.PrepareStatement("UPDATE Kunden SET Ort = 'Ulm'");
        // The handlers are set after the prepare and before the execution, which is when the
        // script sends its callbacks.
        statement.OnProgress = [&](std::uint16_t Percent) { events.push_back("progress " + std::to_string(Percent)); };
        statement.OnSteppedProgress = [&](const std::string& Step, std::uint16_t Percent) {
            events.push_back(Step + " " + std::to_string(Percent));
        };
        statement.OnLog = [&](const std::string& Line) { events.push_back("log " + Line); };
        statement.OnDataLost = [&](std::uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
            events.push_back("lost " + std::to_string(Cause) + " " + Context);
            Continue = true;
            StopAsking = true;
        };
        statement.OnAbortProgress = [&](std::uint16_t Percent, bool& Abort) {
            events.push_back("abort? " + std::to_string(Percent));
            Abort = true;
        };
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan, true, true, true);
        EXPECT_EQ(statement.RowsAffected(), 2) << "the final reply came after the answers";
    }
    session->RemoteConnection().Disconnect();
    // One list for all handlers, so the comparison also fixes their order: that in which the
    // script sent the callbacks.
    EXPECT_EQ(events, (std::vector<std::string>{"progress 10", "Schritt 20", "log eine Zeile", "lost 3 Feld Ort",
                                                "abort? 50"}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].Code, REQUEST_CALLBACKRESPONSE);
    ASSERT_EQ(answers[0].Items.size(), 2u);
    EXPECT_EQ(answers[0].Byte(0), 1);
    EXPECT_EQ(answers[0].Byte(1), 1);
    EXPECT_EQ(answers[1].Code, REQUEST_CALLBACKRESPONSE);
    ASSERT_EQ(answers[1].Items.size(), 1u);
    EXPECT_EQ(answers[1].Byte(0), 1) << "the handler's Abort";
}

TEST(RemoteStatementTest, FreeingAStatementWhoseServerIsGoneRaisesNothing)
{
    ScriptedPeer peer({[&](PeerConnection& p) {
        GreetAndAllocate(p, 44800);
        p.Next();
        p.Reply(0, UpdatePrepared(44800, 0));
        // The connection goes away right after the prepare, so neither the Reset nor the
        // destructor below finds a server to answer it.
        p.Close();
    }});
    auto session = RemoteStatementSession(peer.Port());
    // Declines the reconnect, so that the free meets the lost connection instead of a new attempt
    // to reach the peer.
    session->RemoteConnection().OnReconnect = [](bool& Continue, bool&) { Continue = false; };
    TQUELDADatabaseManager& database = RemoteStatementDatabase(*session);
    // Held by pointer so that the destructor runs inside a checked expression. Destructors are
    // noexcept by default, so an exception leaving one would end the whole test program.
    auto statement = std::make_unique<TQUELDAStatementManager>(database);
    statement->PrepareStatement("UPDATE Kunden SET Ort = 'Ulm'");
    EXPECT_NO_THROW(statement->Reset());
    EXPECT_NO_THROW(statement.reset());
    // The database must drop the statement from its count even when the server could not be told
    // of the free.
    EXPECT_EQ(database.StatementManagerCount(), 0u);
}
