// Logins under a key other than the server's: answered with the same bytes
// as a wrong password (so that the answer never tells a right key), counted
// for the login throttle of their address like wrong passwords (holding no
// right login there), and logged
// with one line an attempt. The server manager on loopback with its clock
// held for the throttle, and kvx-dbserver as a child process for the
// engine's own client.
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kvx::test;

namespace {

constexpr const char* KeyGuessServerKey = "Schlüssel des Servers";
// The daemon's key: its settings file is UTF-8 and the server takes the key
// in the engine's code page, so the test's key is plain ASCII.
constexpr const char* KeyGuessDaemonKey = "Schluessel des Servers";

// A raw connection from Address whose requests are enciphered under Key.
std::unique_ptr<RawConnection> KeyGuessConnection(int Port, const std::string& Address, const std::string& Key)
{
    auto raw = std::make_unique<RawConnection>(Port, Address);
    const auto key = MD5String(Key).Bytes();
    raw->Cipher() = QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
    if (raw->Connect(44800, "KEYPC", 5, true) <= 0)
        return nullptr;
    return raw;
}

// The log lines of the server from Address so far, without the leading
// ones the caller already saw.
std::vector<std::string> KeyGuessLogOf(ServerUnderTest& Server, const std::string& Address)
{
    std::vector<std::string> lines;
    for (const TQUELDALogRecord& record : Server.Log())
        if (kvx::server::LogRecordText(record, kvx::server::LogClientAddress) == Address)
            lines.push_back(kvx::server::LogRecordText(record, kvx::server::LogText));
    return lines;
}

} // namespace

// On both ports: a login under another key and a login under the server's
// key with a wrong password get the same reply, byte for byte (before, the
// first closed the connection without one and the second got 11287, so a
// right key showed without any password). Each attempt is one line of the
// log, without lines for the connection itself.
TEST(KeyGuessTest, AnotherKeyIsAnsweredAsAWrongPasswordIsAndLoggedOnceAnAttempt)
{
    ServerUnderTest server([](TQUELDAServerArguments& a) { a.ServerEncryptionPassword = KeyGuessServerKey; });
    GetEngineManager().StartAdminServer();
    struct {
        const char* port;
        int number;
        const char* address;  // each case its own, so that no throttle meets it
    } ports[] = {{"main", server.Manager().MainPort(), "127.0.0.21"},
                 {"admin", server.Manager().AdminPort(), "127.0.0.22"}};
    for (const auto& port : ports) {
        std::string replies[2];
        const std::string keys[2] = {"ein anderer Schlüssel", KeyGuessServerKey};
        const std::string passwords[2] = {"ZRWatch", "falsch"};
        const std::string addresses[2] = {port.address, std::string(port.address) + "1"};
        for (int i = 0; i < 2; ++i) {
            auto raw = KeyGuessConnection(port.number, addresses[i], keys[i]);
            ASSERT_NE(raw, nullptr) << port.port;
            EXPECT_EQ(raw->Login("Admin", passwords[i]), QUELDA_REMOTEINVLOGIN) << port.port << " " << i;
            replies[i].assign(reinterpret_cast<const char*>(raw->Codec().GetReceiveBuffer()), 32);
            // The connection goes on as after a wrong password: a second try.
            EXPECT_EQ(raw->Login("Admin", passwords[i]), QUELDA_REMOTEINVLOGIN) << port.port << " " << i;
        }
        EXPECT_EQ(replies[0], replies[1]) << port.port << ": the same bytes for a wrong key and a wrong password";
        ASSERT_TRUE(WaitUntil([&] { return server.Manager().GetServerSessionCount() == 0; }));
        const std::vector<std::string> guessed = KeyGuessLogOf(server, addresses[0]);
        const std::string line =
            "Invalid login, the request cannot be deciphered with the server's encryption key (the client uses "
            "another key)";
        EXPECT_EQ(guessed, (std::vector<std::string>{line, line})) << port.port << ": one line an attempt";
    }
}

// Guesses of the key count for their address as wrong passwords do: three
// are free, beyond them the refusals from that address are answered 11283,
// a right key with a wrong password exactly as a wrong key (the answer
// never tells a right key), while the user with the right key and password
// logs in at that very address (before, the guesses of a stranger who did
// not know the key refused him there). Another address is not touched.
TEST(KeyGuessTest, GuessesOfTheKeyHoldNoRightLoginAndAreAnsweredAsWrongPasswords)
{
    ServerUnderTest server([](TQUELDAServerArguments& a) { a.ServerEncryptionPassword = KeyGuessServerKey; });
    TQUELDAServerManager& manager = server.Manager();
    double now = 46000.0;
    manager.SetClock([&now] { return now; });
    const auto login = [&](const char* Address, const std::string& Key, const std::string& Password) {
        auto raw = KeyGuessConnection(manager.MainPort(), Address, Key);
        return raw ? raw->Login("Admin", Password) : -1;
    };
    for (int i = 0; i <= TQUELDALoginThrottle::FreeAddressAllUsersFailures; ++i)
        EXPECT_EQ(login("127.0.0.31", "geraten " + std::to_string(i), "ZRWatch"), QUELDA_REMOTEINVLOGIN)
            << "guess " << i;
    EXPECT_EQ(login("127.0.0.31", "geraten 4", "ZRWatch"), QUELDA_REMOTEADDRESSBLOCK) << "the address's delay runs";
    EXPECT_EQ(login("127.0.0.31", KeyGuessServerKey, "falsch"), QUELDA_REMOTEADDRESSBLOCK)
        << "the right key with a wrong password gets the same answer";
    EXPECT_EQ(login("127.0.0.31", KeyGuessServerKey, "ZRWatch"), 0) << "the user at the guessing address";
    EXPECT_EQ(login("127.0.0.32", "geraten 5", "ZRWatch"), QUELDA_REMOTEINVLOGIN) << "another address";
    now += 61.0 / 86400;
    EXPECT_EQ(login("127.0.0.31", "geraten 6", "ZRWatch"), QUELDA_REMOTEINVLOGIN) << "a minute later";
    manager.SetClock(nullptr);
}

// The engine's own client against kvx-dbserver: a key other than the
// server's is refused as a wrong password is, with the same error and text
// (11287: name, password or key do not match), where it saw a lost
// connection (11276) before.
TEST(KeyGuessTest, TheEnginesClientIsToldAWrongKeyAsAWrongPassword)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TempDir folder;
    writeFile(folder.file("kvx.conf"), std::string("main_address = 127.0.0.1\n"
                                                   "main_port = 0\n"
                                                   "admin_address = 127.0.0.1\n"
                                                   "admin_port = 0\n"
                                                   "encrypted_only = yes\n"
                                                   "encryption_password = ") +
                                           KeyGuessDaemonKey + "\nconfig_file = " + folder.file("server.scf") + "\n");
    DaemonProcess server(folder.file("kvx.conf"));
    int main = 0, admin = 0;
    ASSERT_TRUE(server.Ports(main, admin));
    struct {
        const char* what;
        std::string key;
        std::string password;
        int code = 0;
        std::string text;
    } cases[] = {{"another key", "ein anderer Schlüssel", "ZRWatch", 0, {}},
                 {"a wrong password", KeyGuessDaemonKey, "falsch", 0, {}}};
    for (auto& c : cases) {
        auto client = ClientSession(main, "Admin", c.password);
        client->SetIsEncrypted(true);
        client->SetEncryptPassword(c.key);
        client->RemoteConnection().OnLogin = [&c](std::string& User, std::string& Password) {
            User = "Admin";
            Password = c.password;
            return true;
        };
        try {
            client->RemoteConnection().Connect();
            client->RemoteConnection().Login();
        } catch (const EQUELDAEngineError& e) {
            c.code = e.ErrorCode();
            c.text = e.what();
        }
        EXPECT_EQ(c.code, QUELDA_REMOTEINVLOGIN) << c.what;
    }
    EXPECT_EQ(cases[0].text, cases[1].text);
    auto right = ClientSession(main);
    right->SetIsEncrypted(true);
    right->SetEncryptPassword(KeyGuessDaemonKey);
    EXPECT_NO_THROW({
        right->RemoteConnection().Connect();
        right->RemoteConnection().Login();
    });
    right->RemoteConnection().Logout();
}
