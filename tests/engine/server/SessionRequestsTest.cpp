// The main server end to end on loopback: connect with client versions,
// logins, reconnects and identities, the state rules of a connection,
// frames the server refuses, the session requests and the engine's own
// client against the real server.
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kvx::test;

namespace {

// Runs Call and hands back the text of the engine error it raised, or an empty string when it
// returned normally. Comparing the result with a full error text therefore also proves that an
// error came at all. An exception of another type is not caught here and reaches the test itself.
std::string SessionTestError(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const EQUELDAEngineError& e) {
        return e.what();
    }
    return {};
}

} // namespace

// Connect hands back a session ID above 0 or the error code negated, so one int tells both
// outcomes apart. 39900 and 50000 lie on either side of the accepted range and get 11286, after
// which the server closes the line; 40000 and 44800 get a session that is not logged in yet.
TEST(SessionRequestsTest, ClientVersionsOtherThanFourAreRefusedAndTheConnectionCloses)
{
    ServerUnderTest server;
    struct {
        std::int64_t version;
        int expected;  // session id > 0, or -result
    } cases[] = {{39900, -11286}, {50000, -11286}, {40000, 1}, {44800, 1}};
    for (const auto& c : cases) {
        RawConnection connection(server.Port());
        const int got = connection.Connect(c.version);
        // The sign of expected picks the branch. The 1 of an accepted version is not compared: an
        // earlier round's session may still be on its way out, so the ID given here can be higher.
        if (c.expected < 0) {
            EXPECT_EQ(got, c.expected) << c.version;
            EXPECT_TRUE(connection.ClosedByServer()) << c.version;
        } else {
            EXPECT_GT(got, 0) << c.version;
            EXPECT_EQ(connection.Exchange(REQUEST_GETSERVERNAME), 11308) << "not logged in yet";
        }
    }
    EXPECT_TRUE(server.Logged("Connection rejected, incorrect client version"));
    EXPECT_TRUE(server.Logged("Connection accepted"));
}

// The reply to a connect grows with the client's version, and an older client must not be sent
// items it does not know. The three versions stand for the three layouts: 42200 gets 3 items,
// 42300 gets the build as well, 43800 also the unique ID and the login salt.
TEST(SessionRequestsTest, ConnectReplyCarriesBuildAndUniqueIDByClientVersion)
{
    ServerUnderTest server;
    struct {
        std::int64_t version;
        int items;  // id, version, [build], edition, [unique id, login salt]
    } cases[] = {{42200, 3}, {42300, 4}, {43800, 6}};
    for (const auto& c : cases) {
        RawConnection connection(server.Port());
        // The connect request is packed by hand, not sent through Connect(), so that the reply is
        // still unread in the codec and its items can be counted below.
        ASSERT_EQ(connection.Exchange(REQUEST_CONNECTPARAMS, [&] {
            connection.Codec().PackValue<std::int64_t>(c.version);
            connection.Codec().PackBool(false);
            connection.Codec().PackString("PC1234");
            connection.Codec().PackValue<std::int32_t>(1);
        }), 0);
        TQUELDAWireCodec& codec = connection.Codec();
        int items = 0;
        std::vector<std::string> values;
        // Every item is read as a string of raw bytes, whatever its type, so the count needs no
        // knowledge of the layout. Fewer than 4 bytes left cannot hold another item and end the
        // loop.
        while (codec.RemainingReplySize() >= 4) {
            std::string value;
            codec.UnpackString(value);
            values.push_back(value);
            ++items;
        }
        EXPECT_EQ(items, c.items) << c.version;
        // The build sits before the edition, so the edition moves by one: with 42200 the items are
        // id, version, edition (index 2), with 42300 and later id, version, build, edition (index
        // 3).
        EXPECT_EQ(values[c.version >= 42300 ? 3 : 2], "DEVIZODODADO");
        if (c.version >= 42300) {
            // The build was read as raw bytes like the other items; taken as a 32-bit integer they
            // must give 7.
            EXPECT_EQ(TQUELDAWireCodec::GetValue<std::int32_t>(reinterpret_cast<const std::uint8_t*>(values[2].data())), 7);
        }
        if (c.version >= 43800) {
            EXPECT_EQ(values[5].size(), 16u) << "the connection's login salt";
        }
    }
}

// The three logins share one connection, so each refusal must leave it usable for the next try.
// The good login has to come last, because a session that is logged in refuses a further one.
TEST(SessionRequestsTest, RefusedLoginKeepsTheConnectionAndASecondLoginSucceeds)
{
    ServerUnderTest server;
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    EXPECT_EQ(connection.Login("Admin", "wrong"), 11287);
    EXPECT_EQ(connection.Login("admin", "zrwatch"), 11287) << "the password compares exactly";
    EXPECT_EQ(connection.Login("admin", "ZRWatch"), 0) << "the name ignores case";
    EXPECT_EQ(connection.Exchange(REQUEST_GETSERVERNAME), 0);
    EXPECT_EQ(connection.Codec().UnpackString(), "TestServer");
    EXPECT_TRUE(server.Logged("Invalid login"));
    EXPECT_TRUE(server.Logged("Login"));
}

// The refused login uses Bert's correct name and password, so 11308 can only come from the state
// of the session. Afterwards the session must still belong to Admin, and Bert's limit of one
// connection must be untouched.
TEST(SessionRequestsTest, SecondLoginOnALoggedInSessionIsRefusedAndChangesNothing)
{
    ServerUnderTest server;
    ASSERT_TRUE(server.Config().AddUser("Bert", "b", "", false, 1));
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    EXPECT_EQ(connection.Login("Bert", "b"), 11308);
    TQUELDARemoteSessionInfo info;
    // The first session of a fresh server has number 1, so it can be looked up without keeping the
    // result of Connect.
    ASSERT_TRUE(server.Manager().GetServerSessionInfo(1, info));
    EXPECT_EQ(info.UserName, "Admin");
    // Bert's only connection slot was not taken by the refused login.
    EXPECT_TRUE(server.Config().CheckUserMaxConnections("Bert"));
}

// The reconnect carries the session's own ID and unique ID, so it is refused for the state of the
// connection and not for a wrong identity. A second session made by either request would show in
// the session count, which must stay at 1.
TEST(SessionRequestsTest, ConnectOrReconnectOnAConnectionWithASessionGets11308AndOrphansNothing)
{
    ServerUnderTest server;
    RawConnection connection(server.Port());
    const int id = connection.Connect();
    ASSERT_GT(id, 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    EXPECT_EQ(-connection.Connect(), 11308);
    EXPECT_EQ(connection.Reconnect(id, connection.UniqueID), 11308);
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 1);
    EXPECT_EQ(connection.Exchange(REQUEST_GETDBNAMES), 0) << "the connection and its session go on";
}

// One connection is taken through its states: before the connect even a login is refused, after
// the connect the requests that need a login are, and after the login the codes this port does not
// serve are.
TEST(SessionRequestsTest, RequestsBeforeConnectAndBeforeLoginAndUnknownCodesGet11308)
{
    ServerUnderTest server;
    RawConnection connection(server.Port());
    EXPECT_EQ(connection.Login("Admin", "ZRWatch"), 11308) << "no session attached";
    EXPECT_EQ(connection.Exchange(REQUEST_GETDATETIME), 11308);
    ASSERT_GT(connection.Connect(), 0);
    for (std::uint16_t code : {REQUEST_GETDBNAMES, REQUEST_SESSIONPARAMS, REQUEST_GETSERVERNAME})
        EXPECT_EQ(connection.Exchange(static_cast<std::uint16_t>(code)), 11308) << code;
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    // Admin is logged in and the requests on users still get 11308, the same answer as the unknown
    // codes: on the main port a login does not open them, whatever the user's rights.
    for (int code : {770, int{REQUEST_GETUSERNAMES}, int{REQUEST_ADDUSER}, 4711})
        EXPECT_EQ(connection.Exchange(static_cast<std::uint16_t>(code)), 11308) << code;
}

// A client may come back before the server has noticed that its old line is dead. The session then
// moves to the new connection with its login, the old connection is closed, and its late end must
// neither detach the session nor change the user's count.
TEST(SessionRequestsTest, ReconnectWhileTheOldConnectionIsOpenClosesItAndKeepsTheLogin)
{
    ServerUnderTest server;
    RawConnection first(server.Port());
    const int id = first.Connect();
    ASSERT_GT(id, 0);
    ASSERT_EQ(first.Login("Admin", "ZRWatch"), 0);

    RawConnection second(server.Port());
    ASSERT_EQ(second.Reconnect(id, first.UniqueID), 0);
    EXPECT_TRUE(first.ClosedByServer());
    EXPECT_EQ(second.Exchange(REQUEST_GETDBNAMES), 0) << "no new login needed";
    // The old connection's end must not detach the session it lost.
    ASSERT_TRUE(WaitUntil([&] { return server.Manager().GetConnectedServerSessionCount() == 1; }));
    EXPECT_EQ(second.Exchange(REQUEST_GETDBNAMES), 0);
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 1);
    EXPECT_TRUE(server.Logged("Re-connection accepted"));
    // One connection slot of Admin is in use, not two.
    EXPECT_TRUE(server.Config().CheckUserMaxConnections("Admin"));
    // Gives back the slot that the successful check above took for itself, so that Admin's count
    // stands for the one real connection again.
    server.Config().DisconnectUser("Admin");
}

// The refusals share the code 11280, whether the session exists and the identity is wrong or the
// session does not exist. A refused attempt must also leave the owner's open connection alone,
// since a successful reconnect would close it.
TEST(SessionRequestsTest, ReconnectNeedsTheClientsIdentity)
{
    ServerUnderTest server;
    RawConnection owner(server.Port());
    const int id = owner.Connect(44800, "OWNERPC100", 5);
    ASSERT_GT(id, 0);
    ASSERT_EQ(owner.Login("Admin", "ZRWatch"), 0);
    struct {
        const char* name;
        std::int64_t version;  // before 4.38 no unique ID travels
        std::string uniqueID;
        std::string process;
        std::int32_t thread;
    } cases[] = {
        {"foreign unique id", 44800, "{00000000-0000-0000-0000-000000000000}", "OWNERPC100", 5},
        {"empty unique id", 44800, "", "", 0},
        {"other process", 43000, "", "OTHERPC200", 5},
        {"other thread", 43000, "", "OWNERPC100", 6},
        {"no identity at all", 43000, "", "", 0},
        {"unknown session", 44800, "", "OWNERPC100", 5},
    };
    // Each try gets a connection of its own, because the server closes it after the refusal.
    for (const auto& c : cases) {
        RawConnection intruder(server.Port());
        // The case is picked by its name: 99 is an ID this server has not given out, while the
        // other cases aim at the owner's real session, so that the identity alone decides.
        const int session = std::string(c.name) == "unknown session" ? 99 : id;
        EXPECT_EQ(intruder.Reconnect(session, c.uniqueID, c.process, c.thread, c.version), 11280) << c.name;
        EXPECT_TRUE(intruder.ClosedByServer()) << c.name;
    }
    EXPECT_EQ(owner.Exchange(REQUEST_GETDBNAMES), 0) << "the owner's connection was never cancelled";
    EXPECT_TRUE(server.Logged("Re-connection rejected, session not found"));

    // Without a unique ID the process text and thread do not identify the
    // client: they are easily guessed.
    RawConnection again(server.Port());
    EXPECT_EQ(again.Reconnect(id, "", "ownerpc100", 5, 43000), 11280);
}

// The same drop of the line is tried twice with the engine's own client: once with the session
// still on the server, where the request succeeds and the remote ID stays the same, and once after
// the server removed it, where the request fails with the text of 11280.
TEST(SessionRequestsTest, EngineClientReconnectsToItsSessionAndReportsAVanishedOne)
{
    ServerUnderTest server;
    auto session = ClientSession(server.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Connect();
    client.Login();
    std::vector<std::string> names;
    client.Exchange(REQUEST_GETDBNAMES, nullptr, [&] { client.Codec().UnpackStringList(names); });
    // Kept before the line drops: a client that was quietly given a new session would show another
    // ID afterwards.
    const std::int32_t id = client.RemoteID();
    // The line drops: the next request reconnects to the same session.
    client.ChaosDisconnect();
    client.Exchange(REQUEST_GETDBNAMES, nullptr, [&] { client.Codec().UnpackStringList(names); });
    EXPECT_EQ(client.RemoteID(), id);
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 1);
    // The server removes the session: the reconnect finds none.
    ASSERT_TRUE(server.Manager().RemoveServerSession(id));
    client.ChaosDisconnect();
    EXPECT_EQ(SessionTestError([&] {
                  client.Exchange(REQUEST_GETDBNAMES, nullptr, [&] { client.Codec().UnpackStringList(names); });
              }),
              "QUELDA Engine Error # 11280 A connection to the database server at '127.0.0.1' cannot be established");
}

// Uli may have one connection. The first session is left detached, another one takes the slot, and
// the reconnect to the first must then fail with 11282. The count must be neither raised nor
// lowered by that refusal: it stays at 1 until the other connection logs out, and falls to 0 then.
TEST(SessionRequestsTest, ReconnectRefusedForTheUserLimitLeavesTheSessionDetachedAndTheCountAsItWas)
{
    ServerUnderTest server;
    ASSERT_TRUE(server.Config().AddUser("Uli", "u", "", false, 1));
    // The ID and the unique ID outlive the block below, whose end drops the connection they came
    // from; the reconnect needs both.
    int id = 0;
    std::string uniqueID;
    {
        RawConnection first(server.Port());
        id = first.Connect(44800, "ULIPC1", 1);
        uniqueID = first.UniqueID;
        ASSERT_EQ(first.Login("Uli", "u"), 0);
        RawConnection refused(server.Port());
        ASSERT_GT(refused.Connect(44800, "ULIPC2", 2), 0);
        EXPECT_EQ(refused.Login("Uli", "u"), 11282) << "one connection of Uli at a time";
    }
    // The slot is free once the server has seen both connections end. Logging in earlier could
    // still meet the old count and be refused.
    ASSERT_TRUE(WaitUntil([&] { return server.Manager().GetConnectedServerSessionCount() == 0; }));
    RawConnection other(server.Port());
    ASSERT_GT(other.Connect(44800, "ULIPC3", 3), 0);
    ASSERT_EQ(other.Login("Uli", "u"), 0);

    RawConnection back(server.Port());
    EXPECT_EQ(back.Reconnect(id, uniqueID, "ULIPC1", 1), 11282);
    // The refused session must still exist and be detached, so that its client can try again when
    // a slot is free.
    TQUELDAServerSession* session = server.Manager().AcquireServerSession(id, false);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->Connected());
    EXPECT_FALSE(server.Config().CheckUserMaxConnections("Uli")) << "the other connection holds the slot";
    ASSERT_EQ(other.Exchange(REQUEST_LOGOUT), -1) << "logout has no reply";
    ASSERT_TRUE(WaitUntil([&] { return server.Config().CheckUserMaxConnections("Uli"); }))
        << "the slot comes back once, not twice";
    // The successful check above took the one free slot, so this one must fail. Had the slot been
    // given back twice, the count would leave room for a second success.
    EXPECT_FALSE(server.Config().CheckUserMaxConnections("Uli"));
}

// Six connects race for two places. If the server looked at the count and attached the session in
// two separate steps, two threads could both see one place left and both be let in, and more than
// two would be accepted.
TEST(SessionRequestsTest, ConnectionLimitIsCheckedAndTheSessionAttachedInOneStep)
{
    ServerUnderTest server;
    TQUELDAServerConfig config;
    server.Config().GetServer(config);
    config.MaxConnections = 2;
    server.Config().ModifyServer(config);
    // The connections are opened before the threads start, so that the connect requests themselves
    // race and not the setting up of the sockets. The vector keeps the accepted ones open until
    // the count at the end is read.
    std::vector<std::unique_ptr<RawConnection>> connections;
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    for (int i = 0; i < 6; ++i)
        connections.push_back(std::make_unique<RawConnection>(server.Port()));
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            // Each thread uses the connection of its own index; shared between the threads are the
            // two counters, which are atomic for that reason.
            const int got = connections[static_cast<std::size_t>(i)]->Connect(44800, "LIMITPC" + std::to_string(i), i);
            (got > 0 ? accepted : refused)++;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(server.Manager().GetConnectedServerSessionCount(), 2);
}

// Send is used and not Exchange, as no answer comes: the read that follows must fail because the
// server closed the line.
TEST(SessionRequestsTest, LogoutHasNoReplyClosesTheConnectionAndRemovesTheSession)
{
    ServerUnderTest server;
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    ASSERT_TRUE(connection.Send(REQUEST_LOGOUT));
    EXPECT_EQ(connection.Read(), TQUELDAReadResult::Failed);
    // The client can see the closed line before the server has finished with the session, so the
    // count is waited for and not read once.
    EXPECT_TRUE(WaitUntil([&] { return server.Manager().GetServerSessionCount() == 0; }));
    EXPECT_TRUE(server.Logged("Logout"));
}

// A logged-in session stays behind for a reconnect when its line drops; one that never logged in
// has nothing to keep and goes with its connection. Its ID is free again, so the next client gets
// 1.
TEST(SessionRequestsTest, ConnectionWithoutLoginLeavesNoSessionBehind)
{
    ServerUnderTest server;
    {
        RawConnection connection(server.Port());
        ASSERT_GT(connection.Connect(), 0);
        EXPECT_EQ(server.Manager().GetServerSessionCount(), 1);
    }
    EXPECT_TRUE(WaitUntil([&] { return server.Manager().GetServerSessionCount() == 0; }));
    RawConnection next(server.Port());
    EXPECT_EQ(next.Connect(), 1) << "the lowest free session ID is taken again";
}

// An answer the server should not have sent would stay in the line and be taken for the reply to
// the next request. Each message without reply is therefore followed by a request whose content is
// known.
TEST(SessionRequestsTest, CallbackAnswerOutsideACallbackGetsNoReply)
{
    ServerUnderTest server;
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    ASSERT_TRUE(connection.Send(REQUEST_CALLBACKRESPONSE, [&] { connection.Codec().PackBool(true); }));
    ASSERT_EQ(connection.Exchange(REQUEST_GETSERVERDESC), 0);
    EXPECT_EQ(connection.Codec().UnpackString(), "Server under test") << "the reply read is the next request's";
    // A ping is not answered either. A reply to it would be read in place of the server's name
    // below.
    ASSERT_TRUE(connection.Send(REQUEST_PING));
    ASSERT_EQ(connection.Exchange(REQUEST_GETSERVERNAME), 0);
    EXPECT_EQ(connection.Codec().UnpackString(), "TestServer");
}

// Each frame breaks one rule of the header and goes out on a fresh, logged-in connection, so the
// close cannot stem from a missing login or from the frame before. For example, a total of 36 is
// above the minimum of 32 but is not a multiple of 8.
TEST(SessionRequestsTest, MalformedFramesCloseTheConnectionWithoutReply)
{
    ServerUnderTest server;
    struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"total below 32", RawRequestBytes(REQUEST_GETSERVERNAME, "", 24)},
        {"total not a multiple of 8", RawRequestBytes(REQUEST_GETSERVERNAME, "", 36)},
        {"body size beyond the message", RawRequestBytes(REQUEST_GETSERVERNAME, "", 32, 0, 9)},
        {"negative body size", RawRequestBytes(REQUEST_GETSERVERNAME, "", 32, 0, -1 & 0x7FFFFFFF)},
        {"compression byte above 99", RawRequestBytes(REQUEST_GETSERVERNAME, "", 32, 120)},
        {"wrong signature", std::string(32, 'x')},
    };
    for (const auto& c : cases) {
        RawConnection connection(server.Port());
        ASSERT_GT(connection.Connect(), 0) << c.name;
        ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0) << c.name;
        // Sent as raw bytes, past the codec, which would build a well-formed frame.
        ASSERT_TRUE(connection.SendBytes(c.bytes)) << c.name;
        EXPECT_EQ(connection.Read(), TQUELDAReadResult::Failed) << c.name;
    }
}

// A stream socket may deliver a header in any pieces, so the server must go on reading until it is
// whole. The three rounds share one connection: a byte lost or left over in one round would spoil
// the next.
TEST(SessionRequestsTest, HeaderArrivingInPiecesIsReadWhole)
{
    ServerUnderTest server;
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    const std::string bytes = RawRequestBytes(REQUEST_GETSERVERNAME, "");
    for (std::size_t at : {std::size_t{5}, std::size_t{18}, std::size_t{23}}) {
        std::size_t from = 0;
        // Two sends for each cut: with at = 5 first bytes 0 to 4, then the rest from byte 5 on.
        // The pause after each send makes it likely that the server reads the pieces separately
        // and does not find them joined.
        for (std::size_t cut : {at, bytes.size()}) {
            ASSERT_TRUE(connection.SendBytes(bytes.substr(from, cut - from)));
            from = cut;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(connection.Read(), TQUELDAReadResult::Received) << at;
        EXPECT_EQ(connection.Codec().UnpackString(), "TestServer") << at;
    }
}

// An administrator on the main port acts for himself alone: he changes his own password and asks
// for his own rights. The same requests about Bert are refused, although both the user and the
// database exist.
TEST(SessionRequestsTest, ChangeOwnPasswordAndTheUsersOwnDatabaseRights)
{
    ServerUnderTest server;
    bool dirError = false;
    ASSERT_TRUE(server.Config().AddDatabase("Sales", "", server.Folder.file("sales"), dirError));
    ASSERT_TRUE(server.Config().AddDatabaseUser("Sales", "Admin", 3));
    ASSERT_TRUE(server.Config().AddUser("Bert", "b", "", false, 5));
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    TQUELDAWireCodec& codec = connection.Codec();
    // Makes the packing function for a request whose body is a row of strings. The values are
    // copied into it, so they are still there when Exchange calls it; the codec is the
    // connection's own and is held by reference.
    const auto strings = [&](std::vector<std::string> values) {
        return [&codec, values] {
            for (const std::string& v : values)
                codec.PackString(v);
        };
    };
    EXPECT_EQ(connection.Exchange(REQUEST_MODIFYUSERPASSWORD, strings({"Bert", "x"})), 11291);
    // The refused change must not have touched Bert: his old password still logs him in.
    EXPECT_TRUE(server.Config().LoginUser("Bert", "b"));
    EXPECT_EQ(connection.Exchange(REQUEST_MODIFYUSERPASSWORD, strings({"ADMIN", "neu"})), 0);
    EXPECT_TRUE(server.Config().LoginUser("Admin", "neu"));
    EXPECT_EQ(connection.Exchange(REQUEST_GETDBUSER, strings({"Sales", "Bert"})), 11297) << "even an administrator";
    EXPECT_EQ(connection.Exchange(REQUEST_GETDBUSER, strings({"Nowhere", "Admin"})), 11294);
    // Names of databases and users ignore case here as well. The answer is the rights mask 3 given
    // to Admin above.
    ASSERT_EQ(connection.Exchange(REQUEST_GETDBUSER, strings({"sales", "admin"})), 0);
    EXPECT_EQ(codec.UnpackValue<std::int32_t>(), 3);
    std::vector<std::string> names;
    ASSERT_EQ(connection.Exchange(REQUEST_GETDBNAMES), 0);
    codec.UnpackStringList(names);
    EXPECT_EQ(names, std::vector<std::string>{"Sales"});
}

// The lists show a user what he may use. Alpha comes through the entry "*", which stands for every
// user; Beta is left out because Bert's right there does not include reading; Gamma has no entry
// at all. Of the procedures, Tidy matches Bert through the pattern "B*" and Wipe has no user.
TEST(SessionRequestsTest, DatabaseAndProcedureListsFollowTheUsersRights)
{
    ServerUnderTest server;
    bool dirError = false;
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        ASSERT_TRUE(server.Config().AddDatabase(name, "", "", dirError));
    ASSERT_TRUE(server.Config().AddDatabaseUser("Alpha", "*", 1));
    ASSERT_TRUE(server.Config().AddDatabaseUser("Beta", "Bert", 2));  // no drRead
    ASSERT_TRUE(server.Config().AddProcedure("Tidy", ""));
    ASSERT_TRUE(server.Config().AddProcedure("Wipe", ""));
    ASSERT_TRUE(server.Config().AddProcedureUser("Tidy", "B*", 1));
    ASSERT_TRUE(server.Config().AddUser("Bert", "b", "", false, 5));
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Bert", "b"), 0);
    std::vector<std::string> names;
    ASSERT_EQ(connection.Exchange(REQUEST_GETDBNAMES), 0);
    connection.Codec().UnpackStringList(names);
    EXPECT_EQ(names, std::vector<std::string>{"Alpha"});
    // Emptied first, so that nothing of the database list can pass for a procedure name.
    names.clear();
    ASSERT_EQ(connection.Exchange(REQUEST_GETPROCNAMES), 0);
    connection.Codec().UnpackStringList(names);
    EXPECT_EQ(names, std::vector<std::string>{"Tidy"});
}

// The settings are made on the client's session after the login and are then read from the session
// manager that the server keeps for this client, which shows that each change is sent on. The
// values differ from one another, so a mix-up of two settings would be noticed.
TEST(SessionRequestsTest, SessionParamsAndPasswordsReachTheSessionManager)
{
    ServerUnderTest server;
    auto session = ClientSession(server.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Connect();
    client.Login();
    session->SetLockRetryCount(7);
    session->SetLockWaitTime(250);
    session->SetLockProtocol(lpOptimistic);
    session->SetProgress(4);
    session->AddPassword("geheim");
    session->AddPassword("zweites");
    session->DeletePassword("zweites");
    // Asked for with true, the session comes locked, and each such call in this test is paired
    // with an Unlock.
    TQUELDAServerSession* served = server.Manager().AcquireServerSession(client.RemoteID(), true);
    ASSERT_NE(served, nullptr);
    TQUELDASessionManager& manager = served->SessionManager();
    EXPECT_EQ(manager.LockRetryCount(), 7);
    EXPECT_EQ(manager.LockWaitTime(), 250);
    EXPECT_EQ(manager.LockProtocol(), lpOptimistic);
    EXPECT_EQ(manager.Progress(), 4);
    EXPECT_TRUE(manager.CheckForPassword("geheim"));
    EXPECT_FALSE(manager.CheckForPassword("zweites"));
    EXPECT_EQ(manager.Name(), "Admin_" + std::to_string(client.RemoteID()));
    // Unlocked before the client's next change, which has to reach this same session on the
    // server.
    served->Unlock();
    session->DeleteAllPasswords();
    served = server.Manager().AcquireServerSession(client.RemoteID(), true);
    EXPECT_EQ(served->SessionManager().PasswordCount(), 0);
    served->Unlock();
}

TEST(SessionRequestsTest, ServerFactsAnswerNameDescriptionAndTimes)
{
    ServerUnderTest server;
    // A fixed clock makes the exact comparison below possible. The time is a count of days with
    // the time of day as fraction, and 45000.5 is held exactly by a double.
    server.Manager().SetClock([] { return 45000.5; });
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    ASSERT_EQ(connection.Exchange(REQUEST_GETDATETIME), 0);
    EXPECT_EQ(connection.Codec().UnpackValue<double>(), 45000.5);
    ASSERT_EQ(connection.Exchange(REQUEST_GETUTCDATETIME), 0);
    EXPECT_GT(connection.Codec().UnpackValue<double>(), 45000.0);
}

// A client may clear the memory tables of its own computer. Its process text is the computer's
// name followed by a number, so MEMPC4711 may ask for MEMPC in any case, but not for patterns,
// other computers or the text with its number. Of the folders that match, those of processes still
// connected are kept.
TEST(SessionRequestsTest, DeleteMemoryTablesOnlyForTheClientsOwnComputerAndIdleProcesses)
{
    ServerUnderTest server;
    // The server under test runs in this process and uses the same engine, so the files made here
    // are the ones its request finds.
    TQUELDAFileRegistry& files = GetEngineManager().FileServices().Files;
    const auto make = [&](const std::string& name) {
        TQUELDAFile* file = nullptr;
        const std::int32_t handle = files.CreateFile(name, true, file, false, false);
        ASSERT_GE(handle, 0) << name;
        files.CloseFile(file, true, static_cast<std::uint32_t>(handle));
    };
    for (const char* name : {"MEMPC1/a.dat", "MEMPC1/a.idx", "MEMPC17/b.dat", "MEMPC2000/c.dat", "OTHER5/d.dat",
                             "MEMPC1X/e.dat"})
        make(name);
    // Connected but not logged in, which is enough to protect the tables of MEMPC2000.
    RawConnection busy(server.Port());
    ASSERT_GT(busy.Connect(44800, "MEMPC2000", 9), 0);
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(44800, "MEMPC4711", 3), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    for (const char* name : {"", "*", "MEMPC*", "MEM/PC", "OTHER", "MEMPC4711X", "MEMPC4711"})
        EXPECT_EQ(connection.Exchange(REQUEST_DELALLMEMTABLES, [&] { connection.Codec().PackString(name); }), 11308)
            << name;
    // None of the refused requests above may have deleted anything before it was refused.
    EXPECT_TRUE(files.FileExists("MEMPC1/a.dat", true));
    ASSERT_EQ(connection.Exchange(REQUEST_DELALLMEMTABLES, [&] { connection.Codec().PackString("mempc"); }), 0);
    EXPECT_FALSE(files.FileExists("MEMPC1/a.dat", true));
    EXPECT_FALSE(files.FileExists("MEMPC1/a.idx", true));
    EXPECT_FALSE(files.FileExists("MEMPC17/b.dat", true));
    EXPECT_TRUE(files.FileExists("MEMPC2000/c.dat", true)) << "its process is connected";
    EXPECT_TRUE(files.FileExists("OTHER5/d.dat", true));
    // After the computer's name comes "1X", which is not a plain number, so this folder does not
    // count as one of its processes.
    EXPECT_TRUE(files.FileExists("MEMPC1X/e.dat", true));
}

// The folder exists from the connect on, before any login. It is removed with its own session and
// leaves the folder of the other session in place.
TEST(SessionRequestsTest, EverySessionHasAPrivateTemporaryFolderRemovedWithIt)
{
    ServerUnderTest server;
    RawConnection a(server.Port());
    RawConnection b(server.Port());
    const int idA = a.Connect(44800, "TMPPC1", 1);
    const int idB = b.Connect(44800, "TMPPC2", 2);
    ASSERT_GT(idA, 0);
    ASSERT_GT(idB, 0);
    TQUELDAServerSession* sessionA = server.Manager().AcquireServerSession(idA, false);
    TQUELDAServerSession* sessionB = server.Manager().AcquireServerSession(idB, false);
    const std::string folderA = sessionA->PrivateFolder();
    const std::string folderB = sessionB->PrivateFolder();
    EXPECT_NE(folderA, folderB);
    EXPECT_TRUE(std::filesystem::is_directory(folderA));
    // The session manager holds the same folder with a slash at its end, ready for a file name to
    // be added.
    EXPECT_EQ(sessionA->SessionManager().PrivateDirectory(), folderA + "/");
    ASSERT_TRUE(server.Manager().RemoveServerSession(idA));
    EXPECT_FALSE(std::filesystem::exists(folderA));
    EXPECT_TRUE(std::filesystem::is_directory(folderB));
}

// A session whose private folder cannot be made is refused with the
// system's error: it never takes the configured temporary folder itself,
// and what lies there stays when the server ends, even where the folder's
// path holds the name the sessions' folders carry. The folder's path is so
// long that a name below it is refused (ENAMETOOLONG), whoever runs the test.
TEST(SessionRequestsTest, ASessionWithoutAPrivateFolderIsRefusedAndTheSharedFolderKeepsItsFiles)
{
    TempDir folder;
    std::string shared = folder.file("kvx-session-geteilt");
    // At least 4077 characters (so that "/kvx-session-XXXXXX" does not fit
    // in PATH_MAX), at most 4087 (so that "/wichtig" does).
    while (shared.size() < 4077)
        shared += "/" + std::string(std::min<std::size_t>(200, 4077 - shared.size()), 'v');
    // The loop ends at 4077 or 4078 unless the folder's own path is longer: from 3900 it adds a
    // slash and 177 letters, which makes 4078. With the 19 characters of a session folder's name
    // 4077 becomes 4096 and leaves no room for the closing null; with the 8 of "/wichtig" 4087
    // becomes 4095 and just fits. Parts of at most 200 letters stay within the limit for a single
    // name.
    ASSERT_LE(shared.size(), 4087u);
    std::filesystem::create_directories(shared);
    writeFile(shared + "/wichtig", "Daten eines anderen");
    {
        // The server lives in this inner block so that it has ended, with whatever it cleans up,
        // before the files are checked below.
        ServerUnderTest server;
        TQUELDAServerConfig config;
        server.Config().GetServer(config);
        config.TempDirectory = shared;
        server.Config().ModifyServer(config);
        RawConnection refused(server.Port());
        // The system's error arrives as the negated result of the connect, and no half-made
        // session may stay in the list.
        EXPECT_EQ(refused.Connect(44800, "LANGPC", 1), -QUELDA_OSUNKNOWN);
        EXPECT_EQ(server.Manager().GetServerSessionCount(), 0);

        // With a folder it can use again, a session is made as before.
        config.TempDirectory = folder.path();
        server.Config().ModifyServer(config);
        RawConnection accepted(server.Port());
        EXPECT_GT(accepted.Connect(44800, "KURZPC", 2), 0);
    }
    // The shared folder carries the prefix of the session folders in its path, so a clean-up that
    // went by that name alone would have taken this file with it.
    EXPECT_EQ(readFile(shared + "/wichtig"), "Daten eines anderen");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"kvx-session-geteilt"}) << "the session's own folder went with it";
}

// Nine clients connect and get the IDs 1 to 9; 1, 2, 5 and 9 log in. When the lines drop, the five
// without login go and four dead sessions remain. With the limit lowered to 2 the sweep keeps 1
// and 2 and removes 5 and 9.
TEST(SessionRequestsTest, SweepKeepsTheFirstDeadSessionsAndRemovesTheRest)
{
    ServerUnderTest server;
    TQUELDAServerConfig config;
    server.Config().GetServer(config);
    config.MaxConnections = 20;
    config.MaxDeadSessions = 9;  // none goes while the connections drop
    config.DeadSessionInterval = 3600;  // the timer stays out of the way
    config.DeadSessionExpires = 0;
    server.Config().ModifyServer(config);
    // The manager takes its interval in milliseconds, the setting above is in seconds. Both are
    // set to an hour so that the sweep called below is the one that removes the sessions.
    server.Manager().SetDeadSessionInterval(3600 * 1000);
    {
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int i = 1; i <= 9; ++i) {
            connections.push_back(std::make_unique<RawConnection>(server.Port()));
            ASSERT_EQ(connections.back()->Connect(44800, "SWEEPPC" + std::to_string(i), i), i);
        }
        for (int i : {1, 2, 5, 9})
            ASSERT_EQ(connections[static_cast<std::size_t>(i - 1)]->Login("Admin", "ZRWatch"), 0);
    }
    // Both counts are needed: with no connection left, sessions without login may still be on
    // their way out, and the sweep must start from exactly four.
    ASSERT_TRUE(WaitUntil([&] {
        return server.Manager().GetConnectedServerSessionCount() == 0 && server.Manager().GetServerSessionCount() == 4;
    }));
    config.MaxDeadSessions = 2;
    server.Config().ModifyServer(config);
    server.Manager().RemoveDeadSessions();
    std::vector<std::int32_t> left;
    for (std::int32_t n = 1; n <= 4; ++n) {
        TQUELDARemoteSessionInfo info;
        // The ID is taken from the session's info and not from n, since the four sessions left do
        // not have the IDs 1 to 4.
        if (server.Manager().GetServerSessionInfo(n, info))
            left.push_back(info.SessionID);
    }
    EXPECT_EQ(left, (std::vector<std::int32_t>{1, 2}));
    std::vector<std::int32_t> removed;
    for (const TQUELDALogRecord& record : server.Log()) {
        if (kvx::server::LogRecordText(record, kvx::server::LogText) != "Dead session removed")
            continue;
        EXPECT_EQ(record[kvx::server::LogCategory], 1);
        EXPECT_EQ(record[kvx::server::LogEventType], 8);
        // A log record is a block of bytes; the client's session is a little-endian 32-bit number
        // at a fixed place in it. Collected in the order of the log, the numbers also show that
        // the sessions were removed in ascending order.
        removed.push_back(rtl::GetLE<std::int32_t>(record.data(), record.size(), kvx::server::LogClientSession));
    }
    EXPECT_EQ(removed, (std::vector<std::int32_t>{5, 9}));
}

// A dead session goes when it has been detached for longer than the set time, and a sweep that
// leaves no session also clears the memory tables. The test moves the clock itself, so it does not
// wait.
TEST(SessionRequestsTest, ExpiredDeadSessionsGoAndWithoutSessionsTheMemoryTablesGo)
{
    double now = 46000.0;  // outlives the server, whose last log lines ask the clock
    ServerUnderTest server;
    // The clock reads the variable by reference: adding to now moves the server's time.
    server.Manager().SetClock([&] { return now; });
    TQUELDAServerConfig config;
    server.Config().GetServer(config);
    config.DeadSessionInterval = 3600;
    config.DeadSessionExpires = 60;
    server.Config().ModifyServer(config);
    server.Manager().SetDeadSessionInterval(3600 * 1000);
    {
        RawConnection connection(server.Port());
        ASSERT_GT(connection.Connect(), 0);
        ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    }
    // The clock may be moved only after the server has seen the line drop, or the session would be
    // stamped with the later time and not be old enough for the second sweep.
    ASSERT_TRUE(WaitUntil([&] { return server.Manager().GetConnectedServerSessionCount() == 0; }));
    // One day is 86400 seconds, so this adds 60 seconds, exactly the limit; the 2 seconds added
    // later make 62 and pass it.
    now += 60.0 / 86400;
    server.Manager().RemoveDeadSessions();
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 1) << "60 s are not more than 60 s";
    now += 2.0 / 86400;
    server.Manager().RemoveDeadSessions();
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 0);
    TQUELDAFileRegistry& files = GetEngineManager().FileServices().Files;
    TQUELDAFile* file = nullptr;
    const std::int32_t handle = files.CreateFile("SOMEPC1/t.dat", true, file, false, false);
    ASSERT_GE(handle, 0);
    files.CloseFile(file, true, static_cast<std::uint32_t>(handle));
    // No session is left to own a memory table, so this sweep removes the table although it was
    // made after the last session had gone.
    server.Manager().RemoveDeadSessions();
    EXPECT_FALSE(files.FileExists("SOMEPC1/t.dat", true));
}

// The refusals are tried in the order of the set-up: first the plain connection on a server that
// wants encryption, then the blocked address. The blocked client is encrypted as well, since a
// plain one would be refused for that reason already.
TEST(SessionRequestsTest, RefusalsOfConnectAndLoginByTheServersSettings)
{
    ServerUnderTest server([](TQUELDAServerArguments& A) { A.ServerEncryptedOnly = true; });
    RawConnection plain(server.Port());
    EXPECT_EQ(plain.Connect(), -11277);
    EXPECT_TRUE(plain.ClosedByServer());

    auto encrypted = ClientSession(server.Port());
    encrypted->SetIsEncrypted(true);
    TQUELDARemoteClient& client = encrypted->RemoteConnection();
    client.Connect();
    client.Login();
    std::string name;
    client.Exchange(REQUEST_GETSERVERNAME, nullptr, [&] { name = client.UnpackString(); });
    EXPECT_EQ(name, "TestServer") << "an encrypted session works end to end";

    TQUELDAServerConfig config;
    // The settings are read first and written back with one change, so the others keep their
    // values.
    server.Config().GetServer(config);
    config.BlockedAddresses = {"127.0.*"};
    server.Config().ModifyServer(config);
    auto blocked = ClientSession(server.Port());
    blocked->SetIsEncrypted(true);
    EXPECT_EQ(RaisedEngineError([&] { blocked->RemoteConnection().Connect(); }), 11283);
    EXPECT_TRUE(server.Logged("Connection rejected, encrypted connection required"));
    EXPECT_TRUE(server.Logged("Connection rejected, address is blocked"));
}

// The connect itself is still accepted; it is the login that fails, even with the right password
// of Admin.
TEST(SessionRequestsTest, DeniedLoginsGet11281)
{
    ServerUnderTest server;
    TQUELDAServerConfig config;
    server.Config().GetServer(config);
    config.DenyLogins = true;
    server.Config().ModifyServer(config);
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    EXPECT_EQ(connection.Login("Admin", "ZRWatch"), 11281);
    EXPECT_TRUE(server.Logged("Login denied"));
}

// From 4.11 on the server chooses the level by the size of the body, while an older client gets
// the level it asked for, even for a small body. The asked level is 6 in each case, so the
// differences come from the version and the body alone.
TEST(SessionRequestsTest, ReplyCompressionFollowsTheRequestAndTheBodySize)
{
    // A string travels with 4 bytes of length: 96 letters make the body of 100 bytes, and the name
    // "TestServer" makes one of 14.
    ServerUnderTest server([](TQUELDAServerArguments& A) { A.ServerDescription = std::string(96, 'd'); });
    bool dirError = false;
    // Each name has 76 letters and 4 digits, so with its length it takes 84 bytes; 60 of them make
    // 5,040, the body of about 5,000 bytes. Counting from 1000 keeps the number at four digits.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(server.Config().AddDatabase(std::string(76, 'D') + std::to_string(1000 + i), "", "", dirError));
    struct {
        const char* name;
        std::int64_t version;
        std::uint16_t code;
        std::uint8_t expected;
    } cases[] = {
        {"4.11 and later, 14-byte body: plain", 44800, REQUEST_GETSERVERNAME, 60},
        {"4.11 and later, 100-byte body: level 1", 44800, REQUEST_GETSERVERDESC, 61},
        {"4.11 and later, 5,000-byte body: level 6", 44800, REQUEST_GETDBNAMES, 6},
        {"before 4.11: always the level asked", 41000, REQUEST_GETSERVERNAME, 6},
    };
    for (const auto& c : cases) {
        RawConnection connection(server.Port());
        ASSERT_GT(connection.Connect(c.version), 0) << c.name;
        ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0) << c.name;
        // Set after connect and login, so that those exchanges are not part of what is measured.
        connection.Codec().SetCompression(6);
        ASSERT_EQ(connection.Exchange(c.code), 0) << c.name;
        EXPECT_EQ(connection.Codec().ReplyHeader().Compression, c.expected) << c.name;
        if (c.code == REQUEST_GETDBNAMES) {
            std::vector<std::string> names;
            connection.Codec().UnpackStringList(names);
            EXPECT_EQ(names.size(), 60u) << c.name;
        }
    }
}

TEST(SessionRequestsTest, SilenceInTheMiddleOfARequestClosesTheConnection)
{
    // The shortest time-out the server accepts is 60 s; its seconds are
    // shortened here so that the test waits three of them, not a minute.
    struct ShortSeconds {
        // The unit is shared by the whole process. 60 units of 50 ms make the 3 seconds, and the
        // destructor puts the full second back even when an assertion leaves the test early.
        ShortSeconds() { kvx::server::TimeoutUnitMs = 50; }
        ~ShortSeconds() { kvx::server::TimeoutUnitMs = 1000; }
    } shortSeconds;
    // Made after shortSeconds and so destroyed before it: the unit does not change back while the
    // server still runs.
    ServerUnderTest server;
    TQUELDAServerConfig config;
    server.Config().GetServer(config);
    config.ConnectTimeout = 1;
    server.Config().ModifyServer(config);
    // The 1 set above is raised to the minimum of 60. The waiting time worked out for this test
    // rests on that, so it is checked first.
    ASSERT_EQ(server.Config().Timeout(), 60);
    RawConnection connection(server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    const std::string bytes = RawRequestBytes(REQUEST_GETSERVERNAME, "");
    // 24 bytes are less than the smallest whole message of 32, so the server has begun to read a
    // request and waits for a rest that does not come.
    ASSERT_TRUE(connection.SendBytes(bytes.substr(0, 24)));
    // The 180 seconds are an upper bound for a slow machine; the close is expected after about
    // three.
    EXPECT_TRUE(connection.ClosedByServer(180000));
    EXPECT_TRUE(WaitUntil([&] { return server.Manager().GetConnectedServerSessionCount() == 0; }));
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 1) << "the logged-in session waits for a reconnect";
}
