// Administration requests against a scripted peer: request items, reply
// items, version conditions, lists, and what a local session answers.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteAdmin.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// Builds a remote session and takes it through connect and login, so the peer's script must first
// serve those two requests. The port comes from the peer, which has to exist before this is
// called. The caller owns the session and ends the connection itself, with Disconnect, before it
// joins the peer.
std::unique_ptr<TQUELDASessionManager> LoggedInSession(int Port)
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), nullptr);
    session->SetIsRemote(true);
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Port = Port;
    client.TimeOut = 20;
    client.UserName = "admin";
    client.Password = "pw";
    client.Connect();
    client.Login();
    return session;
}

// A peer of Version that answers each request with the reply Answer gives.
Script Serving(std::int64_t Version, std::vector<Request>& Seen, std::function<Body(const Request&)> Answer)
{
    // Seen is held by reference and filled while the script runs, so the vector has to be declared
    // before the peer and outlive it. Version and Answer are copied into the script.
    return [&Seen, Version, Answer](PeerConnection& c) {
        // The connect request and the login are answered but not recorded, so Seen[0] is the first
        // administration request of the test.
        c.Next();
        c.AcceptConnect(1, Version);
        c.Next();
        c.Reply(0);
        for (;;) {
            Request r;
            // Read fails once the client has disconnected. That is the way out of the loop, and a
            // test that joins the peer without disconnecting first would wait for it.
            if (!c.Read(r))
                return;
            Seen.push_back(r);
            c.Reply(0, Answer(r));
        }
    };
}

// Runs the same two calls against a version just below the limit and one exactly at it. At 40800
// the user has four items in each direction, at 40900 a fifth one, the connection maximum,
// follows.
TEST(RemoteAdminTest, UsersCarryTheConnectionMaximumOnlyFrom409)
{
    for (std::int64_t version : {40800, 40900}) {
        std::vector<Request> seen;
        ScriptedPeer peer({Serving(version, seen, [&](const Request& r) {
            Body b;
            if (r.Code == REQUEST_GETUSER) {
                b.Str("pw").Str("Beschreibung").Bool(true);
                // The reply has to hold exactly what the client unpacks for this version, so the
                // word 7 is added from 40900 on. The later add request gets an empty body.
                if (version >= 40900)
                    b.Value<std::uint16_t>(7);
            }
            return b;
        })});
        auto session = LoggedInSession(peer.Port());
        TQUELDARemoteAdmin admin(*session);
        std::string password, description;
        bool isAdmin = false;
        std::uint16_t maxConnections = 0;
        admin.GetRemoteUser("bob", password, description, isAdmin, maxConnections);
        EXPECT_EQ(password, "pw");
        EXPECT_EQ(description, "Beschreibung");
        EXPECT_TRUE(isAdmin);
        // The variable starts at 0, so the 100 for the older server is a value the call itself
        // puts in when the reply has none.
        EXPECT_EQ(maxConnections, version >= 40900 ? 7 : 100);
        admin.AddRemoteUser("bob", "x", "d", false, 12);
        session->RemoteConnection().Disconnect();
        peer.Join();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].Items, std::vector<std::string>{"bob"});
        EXPECT_EQ(seen[1].Code, REQUEST_ADDUSER);
        // The 12 passed to AddRemoteUser is dropped without an error for the older server: name,
        // password, description and administrator flag remain, which makes 4 items instead of 5.
        EXPECT_EQ(seen[1].Items.size(), version >= 40900 ? 5u : 4u);
        if (version >= 40900) {
            EXPECT_EQ(seen[1].Word(4), 12);
        }
    }
}

// One session makes thirteen calls in a row. The replies are checked as they come back, the
// recorded requests only after Join, when the script no longer writes to the vector. An added or
// moved call shifts the indexes into seen further down.
TEST(RemoteAdminTest, RequestsCarryTheirCodesAndItems)
{
    std::vector<Request> seen;
    ScriptedPeer peer({Serving(44800, seen, [](const Request& r) {
        Body b;
        switch (r.Code) {
        case REQUEST_GETDBNAMES:
            // Lists travel as a count followed by that many strings, here 2, then A and B. The
            // address lists of the configuration have the same form.
            b.Value<std::int32_t>(2).Str("A").Str("B");
            break;
        case REQUEST_GETDB:
            b.Str("desc").Str("/srv/a");
            break;
        case REQUEST_GETDBUSER:
            b.Value<std::int32_t>(0x55);
            break;
        case REQUEST_GETCONFIG:
            b.Bool(true).Value<std::uint16_t>(1).Value<std::uint16_t>(60).Value<std::uint16_t>(3)
                .Value<std::uint16_t>(4).Value<std::uint16_t>(5).Str("/tmp").Value<std::int32_t>(1).Str("10.0.0.1")
                .Value<std::int32_t>(0);
            break;
        case REQUEST_GETUPTIME:
            b.Value<std::int64_t>(123456789012LL);
            break;
        case REQUEST_GETSESSIONINFO:
            // Session 1 gets the flag true and the details after it, another number just the flag
            // false. The client must not try to unpack details after a false.
            if (r.Int32(0) == 1)
                b.Bool(true).Value<std::int32_t>(9).Value<double>(1.5).Value<double>(2.5).Str("u").Str("1.2.3.4")
                    .Bool(true).Str("5.6.7.8");
            else
                b.Bool(false);
            break;
        case REQUEST_REMOVESESSION:
            b.Bool(true);
            break;
        case REQUEST_GETLOGRECORD:
            b.Item(std::string(416, '\x11'));
            break;
        default:
            break;
        }
        return b;
    })});
    auto session = LoggedInSession(peer.Port());
    TQUELDARemoteAdmin admin(*session);
    // The old entry shows that the list of names is replaced by the reply, not added to.
    std::vector<std::string> names{"old"};
    admin.GetRemoteDatabaseNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    std::string description, path;
    admin.GetRemoteDatabase("A", description, path);
    EXPECT_EQ(description, "desc");
    EXPECT_EQ(path, "/srv/a");
    std::int32_t rights = 0;
    admin.GetRemoteDatabaseUser("A", "bob", rights);
    EXPECT_EQ(rights, 0x55);
    admin.AddRemoteDatabaseUser("A", "bob", 3);
    TQUELDAServerConfig config;
    config.AuthorizedAddresses = {"kept"};
    admin.GetRemoteConfig(config);
    EXPECT_TRUE(config.DenyLogins);
    EXPECT_EQ(config.ConnectTimeout, 60);
    EXPECT_EQ(config.TempDirectory, "/tmp");
    EXPECT_EQ(config.AuthorizedAddresses, (std::vector<std::string>{"kept", "10.0.0.1"}));
    EXPECT_TRUE(config.BlockedAddresses.empty());
    admin.ModifyRemoteConfig(config);
    EXPECT_EQ(admin.GetRemoteUpTime(), 123456789012LL);
    TQUELDARemoteSessionInfo info;
    EXPECT_TRUE(admin.GetRemoteSessionInfo(1, info));
    EXPECT_EQ(info.SessionID, 9);
    EXPECT_EQ(info.LastUserAddress, "5.6.7.8");
    // A reply of false leaves the caller's record as it was, so the name set here must still be
    // there afterwards.
    TQUELDARemoteSessionInfo untouched;
    untouched.UserName = "same";
    EXPECT_FALSE(admin.GetRemoteSessionInfo(2, untouched));
    EXPECT_EQ(untouched.UserName, "same");
    EXPECT_TRUE(admin.RemoveRemoteSession(9));
    // The record arrives as one item of 416 bytes, and index 415 is its last byte, so the whole
    // record was taken over.
    EXPECT_EQ(admin.GetRemoteLogRecord(3)[415], 0x11);
    TQUELDAServerEvent event;
    event.Days[0] = true;
    event.Months[11] = true;
    admin.AddRemoteEvent("nightly", event);
    admin.ModifyRemoteUserPassword("bob", "new");
    session->RemoteConnection().Disconnect();
    peer.Join();

    std::vector<std::uint16_t> codes;
    for (const Request& r : seen)
        codes.push_back(r.Code);
    // The codes are written as numbers, so a changed constant is noticed even though client and
    // peer share it. They stand in call order; 1210 appears twice because session information was
    // asked for twice.
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{900, 940, 990, 960, 1060, 1050, 1130, 1210, 1210, 1230, 1080, 1010,
                                                 840}));
    EXPECT_EQ(seen[2].Items, (std::vector<std::string>{"A", "bob"}));
    EXPECT_EQ(seen[3].Int32(2), 3);
    const Request& modify = seen[5];
    // Eleven items: the flag, five words, the directory, the count 2 with its two addresses, and
    // the count 0 of the blocked list. The reply had ten, since kept was not among its addresses.
    ASSERT_EQ(modify.Items.size(), 11u);
    EXPECT_EQ(modify.Byte(0), 1);
    EXPECT_EQ(modify.Word(2), 60);
    EXPECT_EQ(modify.Items[6], "/tmp");
    EXPECT_EQ(modify.Int32(7), 2);
    EXPECT_EQ(modify.Items[8], "kept");
    EXPECT_EQ(modify.Items[9], "10.0.0.1");
    EXPECT_EQ(modify.Int32(10), 0);
    const Request& addEvent = seen[11];
    ASSERT_EQ(addEvent.Items.size(), 12u);
    // The seven day flags travel as one item with a byte for each day. The length is given because
    // the text contains zero bytes, at which a plain literal would end.
    EXPECT_EQ(addEvent.Items[8], std::string("\x01\0\0\0\0\0\0", 7));
    EXPECT_EQ(addEvent.Items[11].size(), 12u);
    EXPECT_EQ(addEvent.Items[11][11], 1);
}

// The reply carries an error code and the error's own items, eight strings and two integers. The
// client has to raise that code and not unpack the body as a list of names.
TEST(RemoteAdminTest, AServerErrorIsRaisedBeforeAnyResultIsSet)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        c.Next();
        c.AcceptConnect(1, 44800);
        c.Next();
        c.Reply(0);
        seen.push_back(c.Next());
        c.Reply(QUELDA_REMOTENOTADMIN, Body().Str("bob").Str("").Str("").Str("").Str("").Str("").Str("").Str("")
                                           .Value<std::int32_t>(0).Value<std::int32_t>(0));
    }});
    auto session = LoggedInSession(peer.Port());
    TQUELDARemoteAdmin admin(*session);
    std::vector<std::string> names{"old"};
    EXPECT_EQ(RaisedEngineError([&] { admin.GetRemoteUserNames(names); }), QUELDA_REMOTENOTADMIN);
    // The list is empty although the call raised: the old entry does not survive a failed call, so
    // a caller cannot fall back on it.
    EXPECT_TRUE(names.empty());
    session->RemoteConnection().Disconnect();
}

// SetIsRemote is not called here. The calls must still clear their output, so the entries put in
// beforehand are gone, and return zero, false or an empty text without raising an error.
TEST(RemoteAdminTest, ALocalSessionSendsNothing)
{
    TQUELDASessionManager session(GetEngineManager(), nullptr);
    TQUELDARemoteAdmin admin(session);
    std::vector<std::string> names{"x"};
    admin.GetRemoteUserNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(admin.GetRemoteSessionCount(), 0);
    EXPECT_EQ(admin.GetRemoteServerName(), "");
    TQUELDARemoteSessionInfo info;
    EXPECT_FALSE(admin.GetRemoteSessionInfo(1, info));
    TQUELDAParameterBlock out;
    out.BlobBuffers = {"x"};
    admin.CallRemoteProcedure("p", {}, out);
    EXPECT_TRUE(out.BlobBuffers.empty());
    // No client exists after all these calls, so asking a local session for remote data does not
    // create a connection object on the side.
    EXPECT_EQ(session.Remote(), nullptr);
}

TEST(RemoteAdminTest, AProcedureCallCarriesItsParameterBlocksBothWays)
{
    std::vector<Request> seen;
    // The output block: one integer parameter holding 99, built by hand.
    std::string definition(768, '\0');
    definition[164] = 6;  // data type
    definition[169] = 4;  // data size
    // A block is the number of definitions, the definitions of 768 bytes, then the record. The
    // record here is a flag byte of 1 and the four bytes 63 00 00 00, low byte first, which is 99.
    const Body outBlock = Body()
                              .Value<std::uint16_t>(1)
                              .Item(definition)
                              .Item(std::string("\x01\x63\x00\x00\x00", 5));
    ScriptedPeer peer({Serving(44800, seen, [&](const Request&) { return outBlock; })});
    auto session = LoggedInSession(peer.Port());
    TQUELDARemoteAdmin admin(*session);
    TQUELDAParameterBlock in;
    TQUELDAParamDefinition text{};
    text[kvx::wire::ParamDataTypeOffset] = 1;
    text[kvx::wire::ParamDataSizeOffset] = 3;
    in.Definitions = {text};
    // The record holds a flag byte and then the three data bytes that the definition announces, 4
    // bytes in all.
    in.RecordBuffer = {1, 'a', 'b', 0};
    TQUELDAParameterBlock out;
    admin.CallRemoteProcedure("Nachtlauf", in, out);
    ASSERT_EQ(out.Definitions.size(), 1u);
    ASSERT_EQ(out.RecordBuffer.size(), 5u);
    EXPECT_EQ(out.RecordBuffer[0], 1);
    EXPECT_EQ(out.RecordBuffer[1], 99);
    session->RemoteConnection().Disconnect();
    peer.Join();
    ASSERT_EQ(seen.size(), 1u);
    const Request& call = seen[0];
    EXPECT_EQ(call.Code, REQUEST_PROCEDURE);
    ASSERT_EQ(call.Items.size(), 4u);
    EXPECT_EQ(call.Items[0], "Nachtlauf");
    EXPECT_EQ(call.Word(1), 1);
    EXPECT_EQ(call.Items[2].size(), 768u);
    // The literal is split after the first byte because a and b are hexadecimal digits and would
    // otherwise be read as part of the escape. The length 4 keeps the closing zero byte.
    EXPECT_EQ(call.Items[3], std::string("\x01" "ab" "\0", 4));
}

} // namespace
