// Remote client against a scripted peer over loopback sockets: the connect
// exchange, logins, logout, lost connections with reconnect and the repeat
// rule, callbacks, time-outs, buffers, the ping and the session requests.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/net/Socket.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

using namespace kvx::test;

namespace {

// A database of a remote session as the session sees it.
class StubDatabase : public TQUELDASessionDatabase {
public:
    explicit StubDatabase(std::string Name) : FName(std::move(Name)) {}
    std::string Name() const override { return FName; }
    std::string Directory() const override { return {}; }
    std::uint16_t UseCount() const override { return FUse; }
    void IncUseCount() override { ++FUse; }
    // Stops at zero; a plain decrement of the unsigned 16-bit count would wrap to 65535.
    void DecUseCount() override { FUse = FUse ? FUse - 1 : 0; }
    bool Resetting() const override { return false; }
    void SetKeepTablesOpen(bool) override {}
    // Keeps the number the server assigned on opening, which is how a test can see that the reply
    // reached the database object.
    void SetRemoteInfo(std::int32_t RemoteID, bool) override { FRemoteID = RemoteID; }
    std::int32_t RemoteID() const override { return FRemoteID; }
    void Reset(bool) override {}
    void SetEventHandlers(const TQUELDADatabaseEventHandlers&) override {}

private:
    std::string FName;
    std::uint16_t FUse = 0;
    std::int32_t FRemoteID = 0;
};

// Prepares a remote session without connecting it, so that a test can still set the user,
// handlers, encryption or ping first. The session creates its databases through the callback
// passed here, which makes a StubDatabase from the name and ignores the directory.
std::unique_ptr<TQUELDASessionManager> RemoteSession(int Port)
{
    auto session = std::make_unique<TQUELDASessionManager>(
        GetEngineManager(), [](TQUELDASessionManager&, const std::string& Name, const std::string&) {
            return std::make_unique<StubDatabase>(Name);
        });
    session->SetIsRemote(true);
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Port = Port;
    client.TimeOut = 20;
    return session;
}

// Serves the connect exchange (and, with a user, a successful login).
void Greet(PeerConnection& c, std::vector<Request>& seen, std::int64_t Version = 44800, bool Login = true)
{
    // The connect request becomes seen[0] and, with Login, the login seen[1], so a test's own
    // requests start at index 2, or at 1 without the login. The connection gets the remote ID 42,
    // which a reconnect has to name again.
    seen.push_back(c.Next());
    c.AcceptConnect(42, Version);
    if (Login) {
        seen.push_back(c.Next());
        c.Reply(0);
    }
}

// Returns the message of a raised engine error, or an empty text when the call went through. Other
// exceptions, such as the EAbort of a declined login, are not caught here unless they derive from
// the engine error.
std::string ErrorText(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const EQUELDAEngineError& e) {
        return e.what();
    }
    return {};
}

// Checks both ends of a successful start: first what the client took from the server's answer,
// then, after Disconnect and Join, the two requests the peer recorded.
TEST(RemoteClientTest, ConnectSendsVersionEncryptionProcessAndThreadAndReadsTheServersAnswer)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) { Greet(c, seen); }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "admin";
    client.Password = "secret";
    client.Connect();
    client.Login();
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.LoggedIn());
    EXPECT_EQ(client.RemoteID(), 42);
    EXPECT_EQ(client.RemoteEngineVersion(), 44800);
    EXPECT_EQ(client.RemoteUniqueID(), "U-1");
    EXPECT_EQ(client.GetRemoteEngineVersion(), "4.48 Build 7");
    client.Disconnect();
    peer.Join();

    ASSERT_EQ(seen.size(), 2u);
    const Request& connect = seen[0];
    EXPECT_EQ(connect.Code, REQUEST_CONNECTPARAMS);
    ASSERT_EQ(connect.Items.size(), 4u);
    EXPECT_EQ(connect.Int64(0), 44800);
    EXPECT_EQ(connect.Byte(1), 0);
    EXPECT_EQ(connect.Items[2], kvx::ProcessText());
    // Only the size of the thread item is compared, since its value differs from run to run.
    EXPECT_EQ(connect.Items[3].size(), 4u);
    // Messages are filled up to a multiple of 8 bytes; a reader treats another size as a broken
    // frame, as the test of broken replies shows.
    EXPECT_EQ(connect.Total % 8, 0);

    const Request& login = seen[1];
    EXPECT_EQ(login.Code, REQUEST_LOGIN);
    ASSERT_EQ(login.Items.size(), 2u);
    EXPECT_EQ(login.Int32(0), 16);  // 5 + 6 + 2 rounded up to 8
    ASSERT_EQ(login.Items[1].size(), 16u);
    // The block is enciphered with the default password's context.
    std::string block = login.Items[1];
    // The key is the 16-byte MD5 digest of the password text, and the context is built from it as
    // the client must have done. The login block is enciphered even though this session has no
    // encryption switched on.
    const auto digest = MD5String("ravurirerev").Bytes();
    TQUELDACipherContext context = QUELDACryptoInit(GetEngineManager().CipherHooks(), digest.data(), 16);
    QUELDADecrypt(GetEngineManager().CipherHooks(), context, block.data(), 16);
    // Each text has its length in the byte before it: 1 + 5 + 1 + 6 = 13 bytes, then three zero
    // bytes up to 16. The literal is split after the first length because the a of admin would
    // count as part of the hexadecimal escape.
    EXPECT_EQ(block, std::string("\x05" "admin" "\x06" "secret", 13) + std::string(3, '\0'));
}

// The number is the version times 10000. Trailing zeros are dropped, but not below two decimals:
// 44000 gives 4.40 and 40000 gives 4.00, while 41234 keeps all four digits. In this table the
// build 7 shows from 42300 up, and the two lower versions show 0.
TEST(RemoteClientTest, VersionTextsKeepTwoDecimals)
{
    struct Case {
        std::int64_t version;
        std::string text;
    };
    for (const Case& v : {Case{44800, "4.48 Build 7"}, Case{40000, "4.00 Build 0"}, Case{42300, "4.23 Build 7"},
                          Case{41234, "4.1234 Build 0"}, Case{44000, "4.40 Build 7"}}) {
        std::vector<Request> seen;
        // No login is served because the version is already known after the connect exchange.
        ScriptedPeer peer({[&](PeerConnection& c) { Greet(c, seen, v.version, false); }});
        auto session = RemoteSession(peer.Port());
        session->RemoteConnection().Connect();
        EXPECT_EQ(session->RemoteConnection().GetRemoteEngineVersion(), v.text);
        session->RemoteConnection().Disconnect();
    }
}

// No user name is set, so the handler is asked before each attempt: three prompts and three
// requests. After the third refusal the client raises the error and closes instead of prompting
// again.
TEST(RemoteClientTest, ThreeRefusedLoginsRaise11287AfterTheThirdRequest)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen, 44800, false);
        for (int i = 0; i < 3; ++i) {
            seen.push_back(c.Next());
            c.Reply(QUELDA_REMOTEINVLOGIN);
        }
        // Holds the script on the connection until the client closes it and fails if a fourth
        // login arrives in the meantime.
        EXPECT_TRUE(c.QuietUntilClosed());
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    int prompts = 0;
    client.OnLogin = [&](std::string& user, std::string& password) {
        ++prompts;
        user = "u";
        password = "wrong";
        return true;
    };
    client.Connect();
    EXPECT_EQ(ErrorText([&] { client.Login(); }),
              "QUELDA Engine Error # 11287 A connection to the database server at '127.0.0.1' cannot be "
              "established, the login information provided is invalid");
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(prompts, 3);
    peer.Join();
    // The connect request and three logins; the loop below therefore starts at index 1.
    ASSERT_EQ(seen.size(), 4u);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(seen[i].Code, REQUEST_LOGIN);
}

// The preset user name serves for the first login without a prompt. Only its refusal brings the
// handler in, and the handler declines at once, so a single login reaches the server.
TEST(RemoteClientTest, AHandlerDecliningAtTheSecondPromptAbortsSilentlyAfterOneRequest)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen, 44800, false);
        seen.push_back(c.Next());
        c.Reply(QUELDA_REMOTEINVLOGIN);
        EXPECT_TRUE(c.QuietUntilClosed());
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "wrong";
    int prompts = 0;
    // The count becomes 1 before it is compared, and 1 < 1 is false, so the handler declines the
    // first time it is asked.
    client.OnLogin = [&](std::string&, std::string&) { return ++prompts < 1; };
    client.Connect();
    // Declining is the user's choice, so it ends in EAbort and not in an engine error with a
    // message.
    EXPECT_THROW(client.Login(), rtl::EAbort);
    EXPECT_EQ(prompts, 1);
    // The refused name is cleared, so it is not left in place for a later login.
    EXPECT_TRUE(client.UserName.empty());
    EXPECT_FALSE(client.Connected());
    peer.Join();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Code, REQUEST_LOGIN);
}

// A password alone is not enough to log in. With no user name and nobody to ask for one, the login
// aborts as a declined prompt does, and the connection is closed with just the connect request
// sent.
TEST(RemoteClientTest, WithoutUserNameAndHandlerNoLoginIsSent)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen, 44800, false);
        EXPECT_TRUE(c.QuietUntilClosed());
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Password = "pw";
    client.Connect();
    EXPECT_THROW(client.Login(), rtl::EAbort);
    EXPECT_FALSE(client.Connected());
    peer.Join();
    EXPECT_EQ(seen.size(), 1u);
}

// Only an invalid login is worth another try. Another refusal is raised with its own code after
// one request, and the connection is closed.
TEST(RemoteClientTest, ALoginRefusedForAnotherReasonRaisesItsCodeAtOnce)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen, 44800, false);
        seen.push_back(c.Next());
        c.Reply(QUELDA_REMOTENOLOGIN);
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = std::string(300, 'n');
    client.Password = "p";
    client.Connect();
    EXPECT_EQ(RaisedEngineError([&] { client.Login(); }), QUELDA_REMOTENOLOGIN);
    EXPECT_FALSE(client.Connected());
    peer.Join();
    ASSERT_EQ(seen.size(), 2u);
    // A 300-character name: 255 of it go out, the block is sized for all.
    EXPECT_EQ(seen[1].Int32(0), 304);
    EXPECT_EQ(seen[1].Items[1].size(), 304u);
}

// Covers three ways for Connect to fail: the server answers with a refusal, nothing listens on the
// port, and the host name does not resolve. The client is left unconnected each time.
TEST(RemoteClientTest, ConnectRefusalsAndUnreachableServersRaiseTheirCodes)
{
    // The server refuses the connect exchange.
    for (std::uint16_t code : {QUELDA_REMOTEVERSION, QUELDA_REMOTEENCRYPTREQ, QUELDA_REMOTEMAXCONNECT}) {
        ScriptedPeer peer({[&](PeerConnection& c) {
            c.Next();
            c.Reply(code);
        }});
        auto session = RemoteSession(peer.Port());
        // The server's own code has to come through, not the general error for a connection that
        // cannot be established.
        EXPECT_EQ(RaisedEngineError([&] { session->RemoteConnection().Connect(); }), code);
        EXPECT_FALSE(session->RemoteConnection().Connected());
    }
    // Nobody listens: the port of a closed listener.
    int closedPort = 0;
    {
        // A peer with no scripts is made just to be given a port. It is gone at the end of the
        // block, so a connection to that port is refused.
        ScriptedPeer peer({});
        closedPort = peer.Port();
    }
    auto session = RemoteSession(closedPort);
    EXPECT_EQ(ErrorText([&] { session->RemoteConnection().Connect(); }),
              "QUELDA Engine Error # 11280 A connection to the database server at '127.0.0.1' cannot be "
              "established");
    // An unknown host: no connection anywhere (in particular not to this
    // machine), the error names the host.
    TQUELDARemoteClient& client = session->RemoteConnection();
    // Names under .invalid are reserved and do not resolve, so the outcome does not depend on the
    // network the test runs in. The same client is used again after its failed attempt.
    client.Host = "no-such-host.invalid";
    EXPECT_EQ(ErrorText([&] { client.Connect(); }),
              "QUELDA Engine Error # 11280 A connection to the database server at 'no-such-host.invalid' cannot "
              "be established");
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Socket(), nullptr);
}

// The first script ends after receiving the read, which drops the line without a reply. The second
// connection then serves a reconnect and the repeated read, with no new connect exchange and no
// login between them.
TEST(RemoteClientTest, AReadReconnectsToTheSameSessionAndIsAnswered)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
                           Greet(c, seen);
                           seen.push_back(c.Next());  // the read; then the line drops
                       },
                       [&](PeerConnection& c) {
                           seen.push_back(c.Next());  // reconnect
                           c.Reply(0);
                           seen.push_back(c.Next());  // the read again
                           c.Reply(0, Body().Str("Kvx-Server"));
                       }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    int asked = 0;
    // The handler must set Continue for the client to try again; it is asked once for the one lost
    // line.
    client.OnReconnect = [&](bool& Continue, bool&) {
        ++asked;
        Continue = true;
    };
    std::string name;
    // The second argument packs the request's items and may be null when there are none; the third
    // unpacks the reply. The reply handler sees only the answer that finally arrives on the second
    // connection.
    client.Exchange(REQUEST_GETSERVERNAME, nullptr, [&] { name = client.UnpackString(); });
    EXPECT_EQ(name, "Kvx-Server");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(client.Connected());
    client.Disconnect();
    peer.Join();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2].Code, REQUEST_GETSERVERNAME);
    const Request& reconnect = seen[3];
    EXPECT_EQ(reconnect.Code, REQUEST_RECONNECT);
    ASSERT_EQ(reconnect.Items.size(), 6u);
    EXPECT_EQ(reconnect.Int64(0), 44800);
    // The remote ID 42 and, in the last item, the unique ID U-1 come from the first connect
    // answer. With them the client asks for its old session.
    EXPECT_EQ(reconnect.Int32(1), 42);
    EXPECT_EQ(reconnect.Byte(2), 0);
    EXPECT_EQ(reconnect.Items[3], kvx::ProcessText());
    EXPECT_EQ(reconnect.Items[5], "U-1");
    // The repeat is byte for byte the message sent before the loss, although the reconnect request
    // went out in between.
    EXPECT_EQ(seen[4].Raw, seen[2].Raw);
}

// When the reply to an append is lost, the client cannot know whether the record was stored, and
// sending it again could store it twice. So the loss is reported and the request stays sent once,
// unlike the read in the test before.
TEST(RemoteClientTest, AChangeWhoseReplyIsLostIsNotSentAgain)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
                           Greet(c, seen);
                           seen.push_back(c.Next());  // the append; then the line drops
                       },
                       [&](PeerConnection& c) { seen.push_back(c.Next()); }},
                      500);
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    // The handler agrees to go on, which shows that the refusal to repeat comes from the kind of
    // request and not from the user's answer.
    client.OnReconnect = [](bool& Continue, bool&) { Continue = true; };
    EXPECT_EQ(ErrorText([&] { client.Exchange(REQUEST_APPENDRECORD, [&] { client.PackString("rec"); }); }),
              "QUELDA Engine Error # 11276 The connection to the database server at '127.0.0.1' has been lost");
    EXPECT_FALSE(client.Connected());
    peer.Join();
    // Seen once; the second connection never came.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].Code, REQUEST_APPENDRECORD);
    // The second script was ready to take a connection but was not used: the client did not even
    // reconnect.
    EXPECT_EQ(peer.Served(), 1);
}

// An error reply is a complete, well-formed message, so only the call fails and the line stays
// usable. The second exchange proves that the whole error body was consumed and the next reply
// starts in the right place.
TEST(RemoteClientTest, ErrorRepliesRaiseTheServersErrorAndKeepTheConnection)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen);
        seen.push_back(c.Next());
        // The second of the eight strings is the database name that appears in the error text. The
        // server's address in that text is not in the reply; the client adds it.
        c.Reply(QUELDA_REMOTENODB, Body().Str("").Str("Kunden").Str("").Str("").Str("").Str("").Str("").Str("")
                                       .Value<std::int32_t>(0).Value<std::int32_t>(0));
        seen.push_back(c.Next());
        c.Reply(0, Body().Str("name"));
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    EXPECT_EQ(ErrorText([&] { client.Exchange(REQUEST_GETDB, [&] { client.PackString("Kunden"); }); }),
              "QUELDA Engine Error # 11294 The database 'Kunden' does not exist on the database server at "
              "'127.0.0.1'");
    EXPECT_TRUE(client.Connected());
    std::string name;
    client.Exchange(REQUEST_GETSERVERNAME, nullptr, [&] { name = client.UnpackString(); });
    EXPECT_EQ(name, "name");
    client.Disconnect();
}

// Each case changes or cuts one otherwise valid reply, so that a single check is met at a time.
// The stream can no longer be followed after any of them, and the client must report a lost
// connection and close.
TEST(RemoteClientTest, BrokenRepliesCountAsALostConnection)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string notEight = MessageBytes(0, "");
    // The total size stands at offset 16 of the frame. 36 is not a multiple of 8, while its
    // magnitude is harmless.
    rtl::PutLE<std::int32_t>(notEight.data(), notEight.size(), 16, 36);
    std::string tooBig = MessageBytes(0, "");
    // 0x7FFFFFF8 is a multiple of 8, so it passes that check and only the limit on the size can
    // stop it.
    rtl::PutLE<std::int32_t>(tooBig.data(), tooBig.size(), 16, 0x7FFFFFF8);
    std::string bodyPastEnd = MessageBytes(0, "abc");
    // Announces 64 bytes of body in a message made for three, so the frame is in order and just
    // the inner size runs past the end.
    rtl::PutLE<std::int32_t>(bodyPastEnd.data(), bodyPastEnd.size(), 23, 64);
    std::string foreign = MessageBytes(0, "");
    // An exclusive-or with a nonzero value changes the byte whatever it was, so the signature
    // cannot match by chance.
    foreign[3] ^= 0x55;
    const Case cases[] = {{"size not a multiple of 8", notEight},
                          {"size beyond the limit", tooBig},
                          {"body past the message", bodyPastEnd},
                          {"foreign signature", foreign},
                          {"cut short", MessageBytes(0, "abcdefghijk").substr(0, 30)},
                          {"header in pieces then closed", MessageBytes(0, "").substr(0, 18)}};
    for (const Case& bad : cases) {
        std::vector<Request> seen;
        ScriptedPeer peer({[&](PeerConnection& c) {
            Greet(c, seen);
            seen.push_back(c.Next());
            c.Write(bad.bytes);
            // For the two cases that are cut short, closing here turns a wait for more bytes into
            // the end of the connection.
            c.Close();
        }});
        auto session = RemoteSession(peer.Port());
        TQUELDARemoteClient& client = session->RemoteConnection();
        client.UserName = "u";
        client.Password = "p";
        client.Connect();
        client.Login();
        // The user declines to reconnect, so the error surfaces at once and the peer needs no
        // second script.
        client.OnReconnect = [](bool& Continue, bool&) { Continue = false; };
        EXPECT_EQ(RaisedEngineError([&] { client.Exchange(REQUEST_STARTSERVER, nullptr); }), QUELDA_REMOTECOMMLOST)
            << bad.what;
        EXPECT_FALSE(client.Connected()) << bad.what;
    }
}

// The reply comes in pieces of three bytes with a pause after each, so the 20-byte frame alone
// takes seven of them. The reader has to collect the pieces instead of taking the first short read
// for a broken message.
TEST(RemoteClientTest, TheHeaderMayArriveInPieces)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen);
        seen.push_back(c.Next());
        const std::string m = MessageBytes(0, Body().Str("split").Bytes());
        for (std::size_t at = 0; at < m.size(); at += 3) {
            c.Write(m.substr(at, 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    std::string text;
    client.Exchange(REQUEST_GETSERVERDESC, nullptr, [&] { text = client.UnpackString(); });
    EXPECT_EQ(text, "split");
    client.Disconnect();
}

// A reply with the callback code is a question from the server in the middle of an exchange. The
// client runs the matching handler, sends its answer as request 780 and goes on waiting, here
// through two callbacks, until the real reply arrives.
TEST(RemoteClientTest, PasswordAndProcedureCallbacksAreAnsweredBeforeTheReply)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen);
        seen.push_back(c.Next());  // the request
        c.Reply(QUELDA_REMOTECALLBACK, Body().Value<std::uint16_t>(QUELDA_CALLBACK_PASSWORD));
        // The password handler itself makes a request while the outer one is still open. It must
        // be sent and answered completely before the answer to the callback goes out, or the two
        // replies would be mixed up.
        seen.push_back(c.Next());  // 80 from inside the handler
        c.Reply(0);
        seen.push_back(c.Next());  // 780 with the handler's answer
        c.Reply(QUELDA_REMOTECALLBACK, Body()
                                           .Value<std::uint16_t>(QUELDA_CALLBACK_PROCEDUREPROGRESS)
                                           .Str("halfway")
                                           .Value<std::uint16_t>(50)
                                           .Bool(false));
        seen.push_back(c.Next());  // 780 with the abort flag
        c.Reply(0, Body().Value<std::int32_t>(5));
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    session->SetOnPassword([&] {
        session->AddPassword("geheim");
        return true;
    });
    std::string status;
    session->OnProcedureProgress = [&](const std::string& Status, std::uint8_t Percent, bool& Abort) {
        status = Status + " " + std::to_string(Percent);
        // The server sent the abort flag as false; the handler's change must travel back in the
        // answer.
        Abort = true;
    };
    std::int32_t count = 0;
    // The unpacking function runs for the final reply only, not for the two callbacks, so it finds
    // the number 5 at the start of the body.
    client.Exchange(REQUEST_GETLOGCOUNT, nullptr, [&] { count = client.Codec().UnpackValue<std::int32_t>(); });
    EXPECT_EQ(count, 5);
    EXPECT_EQ(status, "halfway 50");
    client.Disconnect();
    peer.Join();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[2].Code, REQUEST_GETLOGCOUNT);
    EXPECT_EQ(seen[3].Code, REQUEST_ADDPASSWORD);
    EXPECT_EQ(seen[3].Items, std::vector<std::string>{"geheim"});
    EXPECT_EQ(seen[4].Code, REQUEST_CALLBACKRESPONSE);
    // The answer is a single byte, 1 for the handler's true. The next request has the same form
    // and carries the abort flag.
    EXPECT_EQ(seen[4].Items, std::vector<std::string>{std::string("\x01", 1)});
    EXPECT_EQ(seen[5].Code, REQUEST_CALLBACKRESPONSE);
    EXPECT_EQ(seen[5].Items, std::vector<std::string>{std::string("\x01", 1)});
}

// The reply takes 1500 milliseconds against a time-out of 1, so the wait runs out at least once.
// With a handler that stays, the client keeps waiting and reads the late reply; with no handler,
// the time-out counts as a lost connection.
TEST(RemoteClientTest, ALateReplyIsReadWhenTheTimeOutHandlerStaysConnected)
{
    for (bool stay : {true, false}) {
        std::vector<Request> seen;
        ScriptedPeer peer({[&](PeerConnection& c) {
            Greet(c, seen);
            seen.push_back(c.Next());
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            c.Reply(0, Body().Value<std::int32_t>(9));
        }});
        auto session = RemoteSession(peer.Port());
        TQUELDARemoteClient& client = session->RemoteConnection();
        client.UserName = "u";
        client.Password = "p";
        client.Connect();
        client.Login();
        // Lowered only after the login, so that connecting and logging in keep the longer time-out
        // of 20.
        client.TimeOut = 1;
        int asked = 0;
        if (stay)
            client.OnTimeout = [&](bool& StayConnected) {
                ++asked;
                StayConnected = true;
            };
        client.OnReconnect = [](bool& Continue, bool&) { Continue = false; };
        std::int32_t value = 0;
        const int raised = RaisedEngineError([&] {
            client.Exchange(REQUEST_GETLOGCOUNT, nullptr, [&] { value = client.Codec().UnpackValue<std::int32_t>(); });
        });
        if (stay) {
            // Zero stands for a call that raised nothing, so a time-out the user waits through
            // leaves no error behind.
            EXPECT_EQ(raised, 0);
            EXPECT_EQ(value, 9);
            EXPECT_GE(asked, 1);
        } else {
            EXPECT_EQ(raised, QUELDA_REMOTECOMMLOST);
            EXPECT_FALSE(client.Connected());
        }
        // Also reached after the connection has been lost, so Disconnect has to accept a client
        // that is no longer connected.
        client.Disconnect();
    }
}

// The receive buffer grows for a large reply and must shrink again once the exchange is over, so
// that one big record does not hold its memory for the rest of the session.
TEST(RemoteClientTest, AfterA3MBReplyBothBuffersAre64K)
{
    std::vector<Request> seen;
    const std::string big(3 * 1024 * 1024, 'b');
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen);
        seen.push_back(c.Next());
        c.Reply(0, Body().Str(big));
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    std::vector<std::pair<std::int32_t, std::uint16_t>> progress;
    client.OnReceive = [&](std::int32_t Bytes, std::uint16_t Percent) { progress.emplace_back(Bytes, Percent); };
    std::string got;
    client.Exchange(REQUEST_GETLOGRECORD, [&] { client.Codec().PackValue<std::int32_t>(1); },
                    [&] {
                        // The large buffer still exists while the reply is being unpacked.
                        // Whatever is needed from the reply has to be copied out here, before
                        // Exchange returns and the buffer goes back to 65536 bytes.
                        EXPECT_GT(client.Codec().ReceiveBufferSize(), 3 * 1024 * 1024);
                        got = client.UnpackString();
                    });
    EXPECT_EQ(got, big);
    EXPECT_EQ(client.Codec().SendBufferSize(), 65536);
    EXPECT_EQ(client.Codec().ReceiveBufferSize(), 65536);
    // Progress starts with a report of 0 bytes at 0 percent and ends at 100; a third entry means
    // there was at least one report in between.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), std::make_pair(0, std::uint16_t{0}));
    EXPECT_EQ(progress.back().second, 100);
    client.Disconnect();
}

// Calls on the session, not on the client, are followed to the wire. As important as the items is
// what is not sent: setting an unchanged value, opening a database that is already open and
// closing one that is still in use cause no request.
TEST(RemoteClientTest, SessionRequestsCarryTheirItems)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen, 42000);
        for (;;) {
            Request r;
            if (!c.Read(r))
                return;
            seen.push_back(r);
            if (r.Code == REQUEST_OPENDATADIR)
                c.Reply(0, Body().Value<std::int32_t>(31).Bool(true));
            else if (r.Code == REQUEST_LOGOUT)
                return;
            else
                c.Reply(0);
        }
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    session->SetLockWaitTime(session->LockWaitTime());  // its own value: nothing
    session->SetLockWaitTime(250);
    TQUELDASessionDatabase* db = session->OpenDatabase("Adressbuch", "", true, false, false);
    EXPECT_EQ(db->RemoteID(), 31);
    // The name is compared without regard to case, so the second call returns the same object and
    // only raises its use count to 2.
    EXPECT_EQ(session->OpenDatabase("ADRESSBUCH", "", true, false, false), db);
    EXPECT_EQ(db->UseCount(), 2);
    session->AddPassword("pw");
    session->DeletePassword("pw");
    session->DeleteAllPasswords();
    session->RemoveAllRemoteMemoryTables();
    // The first close lowers the use count from 2 to 1 and stays local; the second one sends the
    // close request. That is why REQUEST_CLOSEDATADIR appears once in the list.
    session->CloseDatabase(db, false);
    session->CloseDatabase(db, false);
    client.Logout();
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.LoggedIn());
    peer.Join();

    std::vector<std::uint16_t> codes;
    // Starts at 2 to leave out the connect request and the login that Greet recorded.
    for (std::size_t i = 2; i < seen.size(); ++i)
        codes.push_back(seen[i].Code);
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{REQUEST_SESSIONPARAMS, REQUEST_OPENDATADIR, REQUEST_ADDPASSWORD,
                                                 REQUEST_DELPASSWORD, REQUEST_DELALLPASSWORDS,
                                                 REQUEST_DELALLMEMTABLES, REQUEST_CLOSEDATADIR, REQUEST_LOGOUT}));
    const Request& params = seen[2];
    ASSERT_EQ(params.Items.size(), 6u);
    EXPECT_EQ(params.Byte(0), 0);
    EXPECT_EQ(params.Byte(1), 0);
    EXPECT_EQ(params.Byte(2), 15);
    EXPECT_EQ(params.Word(3), 250);
    EXPECT_EQ(params.Items[3].size(), 2u);
    EXPECT_EQ(params.Byte(4), 0);
    EXPECT_EQ(params.Word(5), 20);
    const Request& open = seen[3];
    ASSERT_EQ(open.Items.size(), 2u);
    EXPECT_EQ(open.Items[0], "Adressbuch");
    // The second item is the flag passed as true to OpenDatabase; an older server is not sent it,
    // as the next test shows.
    EXPECT_EQ(open.Byte(1), 1);
    // The computer name is cut to 15 characters, so a longer name must be shortened the same way
    // here for the comparison to hold.
    EXPECT_EQ(seen[7].Items, std::vector<std::string>{GetComputerNameText().substr(0, 15)});
    EXPECT_EQ(seen[8].Int32(0), 31);
}

// At 41600 the open request has the name as its sole item, and removing the memory tables sends
// nothing, without raising an error. The script serves a single request after the login, which
// must therefore be the open.
TEST(RemoteClientTest, OlderServersGetNoKeepOpenFlagAndNoMemoryTableRequest)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen, 41600);
        seen.push_back(c.Next());
        c.Reply(0, Body().Value<std::int32_t>(3).Bool(false));
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    client.Connect();
    client.Login();
    // Called before the open on purpose: if it did send a request, that would be recorded as
    // seen[2] in place of the open.
    session->RemoveAllRemoteMemoryTables();
    session->OpenDatabase("A", "", true, false, false);
    client.Disconnect();
    peer.Join();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].Code, REQUEST_OPENDATADIR);
    EXPECT_EQ(seen[2].Items, std::vector<std::string>{"A"});
}

TEST(RemoteClientTest, ThePingGoesOutWhileLoggedInAndIdle)
{
    std::vector<Request> seen;
    // Set on the peer's thread and polled on the test's thread, hence atomic.
    std::atomic<bool> pinged{false};
    ScriptedPeer peer({[&](PeerConnection& c) {
        Greet(c, seen);
        // A ping is not answered. A client that waited for a reply to it would hold up the logout
        // that follows.
        seen.push_back(c.Next());  // the ping, without a reply
        pinged = true;
        seen.push_back(c.Next());  // the logout
    }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.UserName = "u";
    client.Password = "p";
    // Ping and interval are set before connecting; the pings begin without a further call once the
    // client is logged in and idle.
    client.SetPingInterval(1);
    client.SetPing(true);
    client.Connect();
    client.Login();
    // Waits until the ping has been seen, at most 2000 times 10 milliseconds, or 20 seconds, so a
    // missing ping fails the test instead of hanging it here.
    for (int i = 0; i < 2000 && !pinged; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client.Logout();
    peer.Join();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[2].Code, REQUEST_PING);
    EXPECT_TRUE(seen[2].Items.empty());
    EXPECT_EQ(seen.back().Code, REQUEST_LOGOUT);
}

// Connecting without a login gives exactly four records in a fixed order: the connection, the one
// request, its reply, and the disconnect, which sends no request of its own.
TEST(RemoteClientTest, TracesReportConnectRequestReplyAndDisconnect)
{
    std::vector<Request> seen;
    ScriptedPeer peer({[&](PeerConnection& c) { Greet(c, seen, 44800, false); }});
    auto session = RemoteSession(peer.Port());
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Tracing = true;
    std::vector<TQUELDATraceRecord> traces;
    client.OnTrace = [&](const TQUELDATraceRecord& t) { traces.push_back(t); };
    client.Connect();
    client.Disconnect();
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].EventType, teConnect);
    EXPECT_EQ(traces[1].EventType, teRequest);
    EXPECT_EQ(traces[1].RemoteRequestName, "REQUEST_CONNECTPARAMS");
    // The traced size is the whole message as the peer counted it on arrival, filling included,
    // not the size of the items.
    EXPECT_EQ(traces[1].RemoteRequestSize, seen[0].Total);
    EXPECT_EQ(traces[2].EventType, teReply);
    EXPECT_EQ(traces[2].RemoteReplyResultID, 0);
    EXPECT_EQ(traces[3].EventType, teDisconnect);
    EXPECT_EQ(traces[3].RemoteAddress, "127.0.0.1");
}

// No connection is made. The host outranks the address as soon as it is set, even though the
// address stays filled in; this is the text that the error messages name.
TEST(RemoteClientTest, TheRemoteLocationIsTheHostWhenSetElseTheAddress)
{
    TQUELDASessionManager session(GetEngineManager(), nullptr);
    TQUELDARemoteClient& client = session.RemoteConnection();
    client.Address = "10.0.0.5";
    EXPECT_EQ(client.GetRemoteLocation(), "10.0.0.5");
    client.Host = "server";
    EXPECT_EQ(client.GetRemoteLocation(), "server");
}

} // namespace

namespace {

// The server's end of an encrypted, compressed connection, built on the
// same codec the server uses.
struct ServerEnd {
    // The codec is given the address of this member, so a ServerEnd has to stay where it was built
    // while its codec is in use.
    TQUELDACipherContext Cipher;
    TQUELDAWireCodec Codec{GetEngineManager()};
    ServerEnd()
    {
        // The same password text as in the login test above, so both ends derive the same key
        // without exchanging it.
        const auto digest = MD5String("ravurirerev").Bytes();
        Cipher = QUELDACryptoInit(GetEngineManager().CipherHooks(), digest.data(), 16);
        Codec.SetCipher(&Cipher);
        Codec.SetIsEncrypted(true);
        Codec.SetPeerVersion(44800);
    }
    // Opens a request read by the peer; its compression byte sets the level
    // of the answer.
    void Open(const Request& r)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.Raw.data());
        // CheckFrame reads the first 20 bytes and yields the total size, PrepareReceive makes room
        // for that many, and the rest is copied in behind the frame. BeginUnpack comes last
        // because it needs the complete message to decipher and decompress.
        const std::int32_t total = Codec.CheckFrame(bytes);
        std::uint8_t* buffer = Codec.PrepareReceive(bytes, total);
        std::memcpy(buffer + 20, bytes + 20, r.Raw.size() - 20);
        Codec.BeginUnpack();
        // The answer is compressed at the level the request asked for, so Open has to come before
        // the answer is packed.
        Codec.SetCompression(kvx::wire::RequestedLevel(Codec.ReplyHeader().Compression));
    }
    // Completes a message begun with SetRequestCode and BeginPack. The size is read from the
    // header after EndPack, since compression and filling decide it only then, and the bytes are
    // copied out so that the codec can be used again.
    std::string Finish()
    {
        Codec.EndPack();
        return {reinterpret_cast<const char*>(Codec.GetSendBuffer()),
                static_cast<std::size_t>(Codec.RequestHeader().TotalSize)};
    }
};

// Runs a whole session with encryption and compression on, the script playing the server with its
// own codec. The connect request travels plain, the login and one large request enciphered, and
// each must be opened in that order with the same codec.
TEST(RemoteClientTest, AnEncryptedCompressedSessionRoundTripsThroughTheServersCodec)
{
    std::vector<Request> seen;
    std::string loginBlockUser;
    std::string received;
    std::uint8_t bigRequestByte = 0;
    bool connectEncrypted = false;
    ScriptedPeer peer({[&](PeerConnection& c) {
        ServerEnd server;
        const Request connect = c.Next();  // plain, but compressed: the server's version is not known yet
        seen.push_back(connect);
        // Set just for the connect request, which is not enciphered although the codec is set up
        // for encryption. It is switched off again before the login is opened.
        server.Codec.SetInitializingConnection(true);
        server.Open(connect);
        // The client's version is read and dropped because items come out in the order they were
        // packed, and the encryption flag is the second one.
        server.Codec.UnpackValue<std::int64_t>();
        connectEncrypted = server.Codec.UnpackBool();
        server.Codec.SetInitializingConnection(false);
        c.AcceptConnect(42, 44800);
        const Request login = c.Next();
        seen.push_back(login);
        server.Open(login);
        const std::int32_t n = server.Codec.UnpackValue<std::int32_t>();
        std::string block(static_cast<std::size_t>(n), '\0');
        server.Codec.Unpack(block.data(), n);
        // The login block is enciphered on its own, in addition to the message around it. Opening
        // the message takes off the outer layer, and this call the inner one.
        QUELDADecrypt(GetEngineManager().CipherHooks(), server.Cipher, block.data(), static_cast<std::uint32_t>(n));
        // The first byte is the length of the user name, and the name follows directly behind it.
        loginBlockUser = block.substr(1, static_cast<std::uint8_t>(block[0]));
        // In a reply this field carries the result, and 0 means success.
        server.Codec.SetRequestCode(0);
        server.Codec.BeginPack();
        c.Write(server.Finish());
        const Request big = c.Next();
        seen.push_back(big);
        server.Open(big);
        bigRequestByte = server.Codec.ReplyHeader().Compression;
        received = server.Codec.UnpackString();
        server.Codec.SetRequestCode(0);
        server.Codec.BeginPack();
        server.Codec.PackString(std::string(5000, 'z'));
        c.Write(server.Finish());
    }});
    auto session = RemoteSession(peer.Port());
    // Both settings are made on the session before connecting, because the connect request already
    // carries the encryption flag and is itself compressed.
    session->SetIsEncrypted(true);
    session->SetCompression(6);
    TQUELDARemoteClient& client = session->RemoteConnection();
    // The level set on the session has reached the client, which is what marks the outgoing
    // messages.
    EXPECT_EQ(client.Compression(), 6);
    client.UserName = "admin";
    client.Password = "pw";
    client.Connect();
    client.Login();
    std::string answer;
    // 3000 equal characters out and 5000 back compress very well, so both directions go through
    // compression as well as encryption and must still come out in full length.
    client.Exchange(REQUEST_GETSERVERDESC, [&] { client.PackString(std::string(3000, 'a')); },
                    [&] { answer = client.UnpackString(); });
    EXPECT_EQ(answer, std::string(5000, 'z'));
    client.Disconnect();
    peer.Join();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Compression, 6);
    EXPECT_TRUE(connectEncrypted);
    EXPECT_EQ(loginBlockUser, "admin");
    EXPECT_EQ(bigRequestByte, 6);
    EXPECT_EQ(received, std::string(3000, 'a'));
    // The enciphered request shows nothing of its body.
    EXPECT_EQ(seen[2].Raw.find("aaaaaaaa"), std::string::npos);
}

} // namespace
