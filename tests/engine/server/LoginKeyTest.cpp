// Logins and the encryption key: a login recorded on one connection logs
// in on no other (the connection's salt, where both ends are this
// engine's), the old form of login is still taken from clients that know
// no salt unless the server refuses it, and a server with the protocol's
// default key takes connections from loopback only unless told otherwise.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/remote/WireFormat.h"
#include "tests/engine/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kvx::test;

namespace {

int LoginKeyConnectedTo(int Port, const std::string& From = {})
{
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (!From.empty()) {
        ::inet_pton(AF_INET, From.c_str(), &local.sin_addr);
        if (::bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            ::close(handle);
            return -1;
        }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(Port));
    ::inet_pton(AF_INET, From.empty() ? "127.0.0.1" : From.c_str(), &remote.sin_addr);
    if (::connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}

// A loopback relay for one connection that records the client's bytes.
class LoginRecordingRelay {
public:
    explicit LoginRecordingRelay(int Target) : FTarget(Target)
    {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t length = sizeof(address);
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(FListener, 4) != 0)
            return;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~LoginRecordingRelay()
    {
        if (FThread.joinable())
            FThread.join();
        ::close(FListener);
    }
    LoginRecordingRelay(const LoginRecordingRelay&) = delete;
    LoginRecordingRelay& operator=(const LoginRecordingRelay&) = delete;

    int Port() const { return FPort; }
    // The client's bytes; complete once the client closed its connection.
    std::string Recorded()
    {
        if (FThread.joinable())
            FThread.join();
        return FRecorded;
    }

private:
    void Run()
    {
        const int client = ::accept(FListener, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = LoginKeyConnectedTo(FTarget);
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[65536];
        for (bool open = server >= 0; open;) {
            if (::poll(ends, 2, -1) < 0)
                break;
            for (int i = 0; i < 2 && open; ++i) {
                if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                if (i == 0)
                    FRecorded.append(buffer, static_cast<std::size_t>(n));
                if (::send(ends[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    open = false;
            }
        }
        ::close(client);
        if (server >= 0)
            ::close(server);
    }

    int FTarget;
    int FListener = -1;
    int FPort = 0;
    std::thread FThread;
    std::string FRecorded;
};

// The messages of a recorded stream (each framed by its total size).
std::vector<std::string> LoginKeyRecordedMessages(const std::string& Bytes)
{
    std::vector<std::string> messages;
    for (std::size_t at = 0; at + 20 <= Bytes.size();) {
        std::int32_t total = 0;
        std::memcpy(&total, Bytes.data() + at + 16, 4);
        if (total < 32 || at + static_cast<std::size_t>(total) > Bytes.size())
            break;
        messages.push_back(Bytes.substr(at, static_cast<std::size_t>(total)));
        at += static_cast<std::size_t>(total);
    }
    return messages;
}

// Sends a recorded message and reads the reply's result code (a plain
// connection); -1 when the connection ended instead.
int LoginKeyReplayedResult(int Handle, const std::string& Message)
{
    if (::send(Handle, Message.data(), Message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Message.size()))
        return -1;
    std::string reply;
    char buffer[4096];
    while (reply.size() < 20 || reply.size() < static_cast<std::size_t>([&] {
               std::int32_t total = 0;
               std::memcpy(&total, reply.data() + 16, 4);
               return total;
           }())) {
        const ssize_t n = ::recv(Handle, buffer, sizeof buffer, 0);
        if (n <= 0)
            return -1;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    std::uint16_t code = 0;
    std::memcpy(&code, reply.data() + 21, 2);
    return code;
}

// An address of this machine other than loopback on which the server can be
// reached, from KVX_TEST_OTHER_ADDRESS (for example a veth address inside a
// network namespace made for the run); empty when none is given. The tests
// never pick one of the machine's interfaces by themselves: their traffic
// stays on loopback unless the run says otherwise.
std::string LoginKeyOtherLocalAddress()
{
    const char* given = std::getenv("KVX_TEST_OTHER_ADDRESS");
    return given != nullptr ? std::string(given) : std::string();
}

// Whether a line of the server's log holds Part.
bool LoginKeyLogHas(ServerUnderTest& Server, const std::string& Part)
{
    for (const std::string& text : Server.LogTexts())
        if (text.find(Part) != std::string::npos)
            return true;
    return false;
}

} // namespace

// A login recorded from a client of this engine, replayed with its connect
// on another connection, is refused: its block was enciphered under the
// first connection's salt.
TEST(LoginKeyTest, ARecordedLoginDoesNotLogInOnAnotherConnection)
{
    ServerUnderTest server;
    LoginRecordingRelay relay(server.Port());
    ASSERT_GT(relay.Port(), 0);
    {
        auto client = ClientSession(relay.Port());
        client->RemoteConnection().Connect();
        client->RemoteConnection().Login();
        EXPECT_GT(client->RemoteConnection().RemoteID(), 0);
        client->RemoteConnection().Logout();
    }
    const std::vector<std::string> messages = LoginKeyRecordedMessages(relay.Recorded());
    ASSERT_GE(messages.size(), 2u);
    const int replay = LoginKeyConnectedTo(server.Port());
    ASSERT_GE(replay, 0);
    EXPECT_EQ(LoginKeyReplayedResult(replay, messages[0]), 0) << "the connect itself carries no secret";
    EXPECT_EQ(LoginKeyReplayedResult(replay, messages[1]), QUELDA_REMOTEINVLOGIN) << "the replayed login";
    ::close(replay);
    EXPECT_TRUE(server.Logged("Invalid login"));
}

// Clients that know no salt send the old form, which is taken (and can be
// replayed) unless the server takes salted logins only.
TEST(LoginKeyTest, TheOldFormIsTakenUnlessTheServerRefusesIt)
{
    {
        ServerUnderTest server;
        RawConnection old(server.Port());
        ASSERT_GT(old.Connect(), 0);
        EXPECT_EQ(old.Login("Admin", "ZRWatch"), 0);
    }
    ServerUnderTest server([](TQUELDAServerArguments& a) { a.ServerPlainLogins = false; });
    RawConnection old(server.Port());
    ASSERT_GT(old.Connect(), 0);
    EXPECT_EQ(old.Login("Admin", "ZRWatch"), QUELDA_REMOTEINVLOGIN);
    auto client = ClientSession(server.Port());
    client->RemoteConnection().Connect();
    client->RemoteConnection().Login();
    EXPECT_GT(client->RemoteConnection().RemoteID(), 0);
    client->RemoteConnection().Logout();
}

// With the protocol's default key the server warns at its start and takes
// connections from loopback only, unless its configuration allows others;
// with a key of its own it takes every address.
TEST(LoginKeyTest, TheDefaultKeyIsRefusedBeyondLoopbackUnlessAllowed)
{
    const std::string other = LoginKeyOtherLocalAddress();
    struct {
        const char* what;
        std::function<void(TQUELDAServerArguments&)> adjust;
        const char* warning;  // nullptr: none
        bool otherAddressServed;
    } cases[] = {
        {"default key", [](TQUELDAServerArguments& a) { a.ServerMainAddress = ""; },
         "connections from addresses other than loopback are refused", false},
        {"default key allowed",
         [](TQUELDAServerArguments& a) {
             a.ServerMainAddress = "";
             a.ServerDefaultKeyRemote = true;
         },
         "anyone who records a login can read its password", true},
        {"own key",
         [](TQUELDAServerArguments& a) {
             a.ServerMainAddress = "";
             a.ServerEncryptionPassword = "Eigener Schlüssel";
         },
         nullptr, true},
        {"default key on loopback", [](TQUELDAServerArguments&) {}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerUnderTest server(c.adjust);
        if (c.warning != nullptr) {
            EXPECT_TRUE(LoginKeyLogHas(server, c.warning));
        } else {
            EXPECT_FALSE(LoginKeyLogHas(server, "uses the default encryption key"));
        }
        RawConnection local(server.Port());
        EXPECT_GT(local.Connect(), 0) << "loopback is always served";
        if (other.empty() || std::string(c.what) == "default key on loopback")
            continue;
        const int handle = LoginKeyConnectedTo(server.Port(), other);
        ASSERT_GE(handle, 0) << other;
        TQUELDAWireCodec codec(GetEngineManager());
        codec.SetRequestCode(REQUEST_CONNECTPARAMS);
        codec.BeginPack();
        codec.PackValue<std::int64_t>(kvx::wire::EngineVersion);
        codec.PackBool(false);
        codec.PackString("FERNPC42");
        codec.PackValue<std::int32_t>(7);
        codec.EndPack();
        const std::string connect(reinterpret_cast<const char*>(codec.GetSendBuffer()),
                                  static_cast<std::size_t>(codec.RequestHeader().TotalSize));
        const int result = LoginKeyReplayedResult(handle, connect);
        ::close(handle);
        if (c.otherAddressServed) {
            EXPECT_EQ(result, 0) << other;
        } else {
            EXPECT_EQ(result, QUELDA_REMOTEADDRESSBLOCK) << other;
        }
    }
    if (other.empty())
        GTEST_SKIP() << "no address other than loopback on this machine: only the warnings were checked";
}

// A client that enciphers under another key than the server's: the server
// cannot read its login and closes the connection, and logs the refusal
// with the client's address as it logs other invalid logins, so that an
// administrator tells it from a network fault. A connection that drops in
// the middle of its login request (a network fault) leaves no such entry.
TEST(LoginKeyTest, ALoginUnderAnotherKeyIsLoggedAsAnInvalidLogin)
{
    ServerUnderTest server([](TQUELDAServerArguments& a) { a.ServerEncryptionPassword = "Schlüssel des Servers"; });
    const auto invalidLogins = [&] {
        std::vector<TQUELDALogRecord> found;
        for (const TQUELDALogRecord& record : server.Log())
            if (kvx::server::LogRecordText(record, kvx::server::LogText).starts_with("Invalid login"))
                found.push_back(record);
        return found;
    };

    RawConnection dropped(server.Port());
    ASSERT_GT(dropped.Connect(44800, "TESTPC4711", 17, true), 0);
    dropped.Codec().SetRequestCode(REQUEST_LOGIN);
    dropped.Codec().BeginPack();
    dropped.Codec().Pack(std::string(40, 'x').data(), 40);
    dropped.Codec().EndPack();
    const std::string request(reinterpret_cast<const char*>(dropped.Codec().GetSendBuffer()),
                              static_cast<std::size_t>(dropped.Codec().RequestHeader().TotalSize));
    ASSERT_TRUE(dropped.SendBytes(request.substr(0, request.size() - 8)));
    dropped.Socket().CloseSocket();
    ASSERT_TRUE(WaitUntil([&] { return server.Manager().GetServerSessionCount() == 0; }));
    EXPECT_TRUE(invalidLogins().empty()) << "a dropped connection is no invalid login";

    auto client = ClientSession(server.Port());
    client->SetIsEncrypted(true);
    client->SetEncryptPassword("ein anderer Schlüssel");
    client->RemoteConnection().Connect();
    EXPECT_ANY_THROW(client->RemoteConnection().Login());
    ASSERT_TRUE(WaitUntil([&] { return !invalidLogins().empty(); }));
    const TQUELDALogRecord record = invalidLogins().front();
    EXPECT_EQ(record[kvx::server::LogCategory], lcWarning);
    EXPECT_EQ(record[kvx::server::LogEventType], leInvalidLogin);
    EXPECT_EQ(kvx::server::LogRecordText(record, kvx::server::LogClientAddress), "127.0.0.1");
    EXPECT_NE(kvx::server::LogRecordText(record, kvx::server::LogText).find("encryption key"), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return server.Manager().GetServerSessionCount() == 0; }))
        << "the connection and its session are gone";
}
