// kvx-dbserver as a child process: its settings file, the ports it prints,
// a clean stop on SIGTERM with clients logged in, a password change that
// survives a restart and a kill -9, settings it refuses, and a log file in
// which what a client sent is text, one line an entry.
#include "tests/engine/server/ServerTestSupport.h"

#include "engine/server/daemon/DaemonConfig.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScopedUmask.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kvx::test;

namespace {

std::string DaemonSettingsText(const TempDir& Folder)
{
    return "# test server\n"
           "name = TestDaemon\n"
           "main_address = 127.0.0.1\n"
           "main_port = 0\n"
           "admin_address = 127.0.0.1\n"
           "admin_port = 0\n"
           "encrypted_only = no\n"
           "config_file = " + Folder.file("server.scf") + "\n"
           "config_password = daemon secret\n"
           "log_file = " + Folder.file("server.log") + "\n";
}

int DaemonErrorCode(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    } catch (const rtl::EAbort&) {
        return -1;  // a refused login that no handler answers
    }
    return 0;
}

// A logged-in session of the engine's client at Port.
std::unique_ptr<TQUELDASessionManager> DaemonClient(int Port, const std::string& Password = "ZRWatch")
{
    auto session = ClientSession(Port, "Admin", Password);
    session->RemoteConnection().TimeOut = 60;
    session->RemoteConnection().Connect();
    session->RemoteConnection().Login();
    return session;
}

void DaemonNames(TQUELDARemoteClient& Client)
{
    Client.Exchange(REQUEST_GETSERVERNAME, nullptr, [&] { Client.UnpackString(); });
}

} // namespace

TEST(DaemonTest, SigtermWithTwoClientsExitsZeroAndTheClientsFindNoServer)
{
    TempDir folder;
    writeFile(folder.file("kvx.conf"), DaemonSettingsText(folder));
    int main = 0, admin = 0;
    std::unique_ptr<TQUELDASessionManager> first, second;
    const std::string temporary = folder.file("tmp");
    ASSERT_TRUE(std::filesystem::create_directory(temporary));
    {
        DaemonProcess server(folder.file("kvx.conf"), temporary);
        ASSERT_TRUE(server.Ports(main, admin));
        EXPECT_NE(main, admin);
        first = DaemonClient(main);
        second = DaemonClient(main);
        std::string name;
        first->RemoteConnection().Exchange(REQUEST_GETSERVERNAME, nullptr,
                                           [&] { name = first->RemoteConnection().UnpackString(); });
        EXPECT_EQ(name, "TestDaemon");
        // The password changes just before the stop.
        first->RemoteConnection().Exchange(REQUEST_MODIFYUSERPASSWORD, [&] {
            first->RemoteConnection().PackString("Admin");
            first->RemoteConnection().PackString("Neu-1");
        });
        // Each session has its folder in the server's temporary folder.
        const auto sessionFolders = [&] {
            int count = 0;
            for (const auto& entry : std::filesystem::directory_iterator(temporary))
                count += entry.path().filename().string().rfind("kvx-session-", 0) == 0 ? 1 : 0;
            return count;
        };
        EXPECT_EQ(sessionFolders(), 2);
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(), 0);
        EXPECT_EQ(sessionFolders(), 0) << "the sessions' folders go with the server's stop";
    }
    EXPECT_EQ(DaemonErrorCode([&] { DaemonNames(first->RemoteConnection()); }), 11280);
    EXPECT_EQ(DaemonErrorCode([&] { DaemonNames(second->RemoteConnection()); }), 11280);
    const std::string log = readFile(folder.file("server.log"));
    EXPECT_NE(log.find("Starting server on address 127.0.0.1 and port 0"), std::string::npos);
    // The log names users and addresses: not for everyone to read.
    EXPECT_EQ(std::filesystem::status(folder.file("server.log")).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
    EXPECT_NE(log.find("Stopping server on address 127.0.0.1"), std::string::npos);

    // After a restart the new password holds and the old one does not.
    DaemonProcess again(folder.file("kvx.conf"));
    ASSERT_TRUE(again.Ports(main, admin));
    EXPECT_EQ(DaemonErrorCode([&] { DaemonClient(main, "ZRWatch"); }), -1) << "the old password is refused";
    EXPECT_EQ(DaemonErrorCode([&] { DaemonClient(main, "Neu-1"); }), 0);
}

TEST(DaemonTest, PasswordChangeSurvivesKillNine)
{
    TempDir folder;
    writeFile(folder.file("kvx.conf"), DaemonSettingsText(folder));
    int main = 0, admin = 0;
    {
        DaemonProcess server(folder.file("kvx.conf"));
        ASSERT_TRUE(server.Ports(main, admin));
        auto client = DaemonClient(main);
        client->RemoteConnection().Exchange(REQUEST_MODIFYUSERPASSWORD, [&] {
            client->RemoteConnection().PackString("admin");
            client->RemoteConnection().PackString("Nach-Kill");
        });
        server.Signal(SIGKILL);
        EXPECT_EQ(server.Wait(), -1);
    }
    DaemonProcess again(folder.file("kvx.conf"));
    ASSERT_TRUE(again.Ports(main, admin));
    EXPECT_EQ(DaemonErrorCode([&] { DaemonClient(main, "Nach-Kill"); }), 0);
}

TEST(DaemonTest, BadSettingsExitNonZeroWithAMessage)
{
    TempDir folder;
    const std::string base = DaemonSettingsText(folder);
    struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"unknown key", base + "colour = blue\n", "unknown key 'colour'"},
        {"no equals sign", base + "main_port 12005\n", "expected \"key = value\""},
        {"port out of range", base + "main_port = 70000\n", "'main_port' needs a number from 0 to 65535"},
        {"port not a number", base + "admin_port = twelve\n", "'admin_port' needs a number"},
        {"bad flag", base + "encrypted_only = maybe\n", "'encrypted_only' needs yes or no"},
        {"same ports", base + "main_port = 12345\nadmin_port = 12345\n", "main_port and admin_port must differ"},
    };
    for (const auto& c : cases) {
        writeFile(folder.file("bad.conf"), c.text);
        DaemonProcess server(folder.file("bad.conf"));
        EXPECT_EQ(server.FirstLine(), "") << c.name;
        EXPECT_NE(server.Wait(), 0) << c.name;
        EXPECT_NE(server.Errors().find(c.message), std::string::npos) << c.name;
    }
    DaemonProcess missing(folder.file("no-such.conf"));
    EXPECT_NE(missing.Wait(), 0);
    EXPECT_NE(missing.Errors().find("cannot read the settings file"), std::string::npos);
}

// A listener beyond loopback on the built-in key is told on the console at
// the start (standard error), not only in the log; with a key of its own or
// on loopback the console stays quiet.
TEST(DaemonTest, TheBuiltInKeyBeyondLoopbackIsToldOnTheConsoleAtTheStart)
{
    TempDir folder;
    struct {
        const char* name;
        std::string settings;
        const char* warning;  // nullptr: no warning
    } cases[] = {
        {"all addresses, built-in key", "main_address =\n",
         "kvx-dbserver: warning: The server uses the default encryption key: connections from addresses other "
         "than loopback are refused (set an encryption password)"},
        {"all addresses, built-in key allowed", "main_address =\ndefault_key_remote = yes\n",
         "kvx-dbserver: warning: The server uses the default encryption key and takes connections from every "
         "address: anyone who records a login can read its password"},
        {"all addresses, own key", "main_address =\nencryption_password = Eigener Schlüssel\n", nullptr},
        {"loopback, built-in key", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file("kvx.conf"), DaemonSettingsText(folder) + c.settings);
        DaemonProcess server(folder.file("kvx.conf"));
        int port = 0, adminPort = 0;
        ASSERT_TRUE(server.Ports(port, adminPort));
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(), 0);
        const std::string errors = server.Errors();
        if (c.warning != nullptr)
            EXPECT_NE(errors.find(std::string(c.warning) + "\n"), std::string::npos) << errors;
        else
            EXPECT_EQ(errors.find("warning"), std::string::npos) << errors;
    }
}

TEST(DaemonTest, SettingsFileDefaultsAndTheLogKeepsRecentRecordsOldestFirst)
{
    TempDir folder;
    writeFile(folder.file("min.conf"), "config_file = x.scf\n");
    const kvx::server::DaemonSettings settings = kvx::server::ReadDaemonSettings(folder.file("min.conf"));
    EXPECT_EQ(settings.Arguments.ServerMainPort, 12005);
    EXPECT_EQ(settings.Arguments.ServerAdminPort, 12006);
    EXPECT_EQ(settings.Arguments.ServerConfigFileName, "x.scf");
    // The key as the program's clients send the same typed text: in the
    // engine's code page; bytes that are no UTF-8 stay.
    for (const auto& [written, key] : {std::pair<std::string, std::string>{"Büro-2027", "B\xFCro-2027"},
                                       {"B\xFCro", "B\xFCro"}, {"plain", "plain"}}) {
        writeFile(folder.file("key.conf"), "encryption_password = " + written + "\n");
        EXPECT_EQ(kvx::server::ReadDaemonSettings(folder.file("key.conf")).Arguments.ServerEncryptionPassword, key)
            << written;
    }
    const kvx::server::DaemonSettings sample =
        kvx::server::ReadDaemonSettings(std::string(KVX_SOURCE_DIR) + "/docs/kvx-dbserver.conf");
    EXPECT_EQ(sample.Arguments.ServerAdminAddress, "127.0.0.1") << "the sample keeps administration local";
    EXPECT_EQ(sample.Arguments.ServerMainAddress, "");
    EXPECT_EQ(sample.Arguments.ServerMainPort, 12005);
    EXPECT_EQ(sample.Arguments.ServerAdminPort, 12006);
    // A statement's bounds: the sample states the defaults.
    for (const kvx::server::DaemonLimits& limits : {settings.Limits, sample.Limits}) {
        EXPECT_EQ(limits.StatementTimeLimit, 300);
        EXPECT_EQ(limits.StatementMemoryMB, 512);
        EXPECT_EQ(limits.UserMemoryMB, 1024);
    }
    writeFile(folder.file("bounds.conf"), "statement_time_limit = 0\nstatement_memory_mb = 64\nuser_memory_mb = 0\n");
    const kvx::server::DaemonLimits bounds = kvx::server::ReadDaemonSettings(folder.file("bounds.conf")).Limits;
    EXPECT_EQ(bounds.StatementTimeLimit, 0);
    EXPECT_EQ(bounds.StatementMemoryMB, 64);
    EXPECT_EQ(bounds.UserMemoryMB, 0);

    kvx::server::DaemonLog log(folder.file("log.txt"), 3);
    for (int i = 1; i <= 5; ++i) {
        TQUELDALogEntry entry;
        entry.Text = "entry " + std::to_string(i);
        log.Add(kvx::server::BuildLogRecord(entry, 45000, "REQUEST_CONNECTPARAMS"));
    }
    EXPECT_EQ(log.Count(), 3);
    TQUELDALogRecord record{};
    log.Get(1, record);
    EXPECT_EQ(kvx::server::LogRecordText(record, kvx::server::LogText), "entry 3");
    log.Get(3, record);
    EXPECT_EQ(kvx::server::LogRecordText(record, kvx::server::LogText), "entry 5");
    log.Get(4, record);
    EXPECT_EQ(record, TQUELDALogRecord{});
    EXPECT_NE(readFile(folder.file("log.txt")).find("entry 1"), std::string::npos);
}

TEST(DaemonTest, DatabasesAndUsersAddedFromTheCommandLineServeAfterTheStart)
{
    TempDir folder;
    writeFile(folder.file("kvx.conf"), DaemonSettingsText(folder));
    std::filesystem::create_directories(folder.file("zentrale"));
    // Runs kvx-dbserver with the settings file and Arguments; its exit status.
    const auto run = [&](const std::vector<std::string>& Arguments, std::string& Errors) {
        std::string command = "'" + std::string(KVX_DBSERVER_PROGRAM) + "' --config '" + folder.file("kvx.conf") + "'";
        for (const std::string& argument : Arguments)
            command += " '" + argument + "'";
        command += " 2>'" + folder.file("err.txt") + "'";
        const int status = std::system(command.c_str());
        Errors = readFile(folder.file("err.txt"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string errors;
    EXPECT_EQ(run({"--add-database", "Zentrale", folder.file("zentrale")}, errors), 0) << errors;
    EXPECT_EQ(run({"--add-user", "anna", "a-1", "Zentrale"}, errors), 0) << errors;
    struct {
        std::vector<std::string> arguments;
        const char* message;
    } refusals[] = {
        {{"--add-database", "Zentrale", folder.file("zentrale")}, "the database 'Zentrale' exists already"},
        {{"--add-database", "Neu", folder.file("fehlt")}, "does not exist"},
        {{"--add-user", "anna", "x", "Zentrale"}, "the user 'anna' exists already"},
        {{"--add-user", "ben", "x", "Fehlt"}, "there is no database 'Fehlt'"},
        {{"--add-user", "ben"}, "usage: kvx-dbserver"},
    };
    for (const auto& r : refusals) {
        EXPECT_NE(run(r.arguments, errors), 0) << r.message;
        EXPECT_NE(errors.find(r.message), std::string::npos) << errors;
    }

    // Anna logs in and opens the database with every right.
    DaemonProcess server(folder.file("kvx.conf"));
    int main = 0, admin = 0;
    ASSERT_TRUE(server.Ports(main, admin));
    auto session = ClientSession(main, "anna", "a-1");
    session->RemoteConnection().TimeOut = 60;
    session->RemoteConnection().Connect();
    session->RemoteConnection().Login();
    EXPECT_NE(session->OpenDatabase("Zentrale", {}, false, false, true), nullptr);
    session.reset();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// What a client sends without any credential reaches the log as text, never
// as lines or bytes of its own: user names with a line break (a forged
// entry after it), a carriage return, escape sequences and a quote that
// would start another field, and a login under another key whose names read
// as garbage. Each attempt is one line that starts with its time and ends
// with the connection's own address; the file is UTF-8 text.
TEST(DaemonTest, WhatAClientSentIsLoggedEscapedOneLineAnAttemptWithItsOwnAddress)
{
    TempDir folder;
    writeFile(folder.file("kvx.conf"), DaemonSettingsText(folder));
    DaemonProcess server(folder.file("kvx.conf"));
    int main = 0, admin = 0;
    ASSERT_TRUE(server.Ports(main, admin));
    struct {
        const char* what;
        std::string user;
        std::string shown;  // as the line shows it (the field holds 30 bytes)
    } names[] = {
        {"a line break", "Admin\n1999-12-31 23:59:59 info 6 Login session=77 user=Admin address=10.1.2.3",
         R"(user="Admin\n1999-12-31 23:59:59 info")"},
        {"a carriage return and a tab", "x\ry\tz", R"(user="x\ry\tz")"},
        {"escape sequences and a bell", "\x1b[2J\x1b[31mrot\x07", R"(user="\x1B[2J\x1B[31mrot\x07")"},
        {"a quote and a backslash", "a\" address=10.1.2.3 \\", R"(user="a\x22 address=10.1.2.3 \\")"},
    };
    for (const auto& name : names) {
        RawConnection raw(main, "127.0.0.5");
        ASSERT_GT(raw.Connect(), 0) << name.what;
        EXPECT_EQ(raw.Login(name.user, "falsch"), QUELDA_REMOTEINVLOGIN) << name.what;
    }
    {
        // Under another key the names of the login block read as garbage.
        RawConnection raw(main, "127.0.0.6");
        ASSERT_GT(raw.Connect(), 0);
        const auto key = MD5String("ein anderer Schlüssel").Bytes();
        raw.Cipher() = QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
        EXPECT_EQ(raw.Login(std::string(20, 'A'), std::string(20, 'B')), QUELDA_REMOTEINVLOGIN);
    }
    {
        // The records that request 1080 answers are values, not lines: they
        // hold the names as they were sent (cut to the field's 30 bytes);
        // only the file's lines escape them.
        RawConnection reader(admin);
        ASSERT_GT(reader.Connect(44800, "LOGPC", 1, true), 0);
        ASSERT_EQ(reader.Login("Admin", "ZRWatch"), 0);
        ASSERT_EQ(reader.Exchange(REQUEST_GETLOGCOUNT), 0);
        const std::int32_t count = reader.Codec().UnpackValue<std::int32_t>();
        std::vector<std::string> sent;
        for (std::int32_t number = 1; number <= count; ++number) {
            ASSERT_EQ(reader.Exchange(REQUEST_GETLOGRECORD, [&] { reader.Codec().PackValue<std::int32_t>(number); }), 0);
            TQUELDALogRecord record{};
            ASSERT_EQ(reader.Codec().Unpack(record.data(), static_cast<std::int32_t>(record.size())), 416);
            if (record[kvx::server::LogEventType] == leInvalidLogin &&
                kvx::server::LogRecordText(record, kvx::server::LogClientAddress) == "127.0.0.5")
                sent.push_back(kvx::server::LogRecordText(record, kvx::server::LogClientUser));
        }
        ASSERT_EQ(sent.size(), std::size(names)) << ::testing::PrintToString(sent);
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], names[i].user.substr(0, 30)) << names[i].what;
    }
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(), 0);

    const std::string log = readFile(folder.file("server.log"));
    for (const char c : log)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "a control byte " << int(c);
    EXPECT_EQ(rtl::Win1252ToUtf8(rtl::Utf8ToWin1252(log)), log) << "UTF-8 text";
    int refusals[2] = {0, 0};  // the lines of refused logins from 127.0.0.5 and 127.0.0.6
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? log.size() : end + 1;
        // Every line starts with its time, "YYYY-MM-DD HH:MM:SS ".
        ASSERT_GE(line.size(), 20u) << line;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '-' && line[7] == '-' &&
                    line[10] == ' ' && line[13] == ':' && line[16] == ':' && line[19] == ' ')
            << line;
        EXPECT_EQ(line.rfind("1999-12-31 23:59:59", 0), std::string::npos) << "a forged line: " << line;
        if (line.find(" Invalid login") == std::string::npos)
            continue;
        for (const char* address : {" address=127.0.0.5", " address=127.0.0.6"})
            if (line.size() > std::strlen(address) && line.substr(line.size() - std::strlen(address)) == address)
                ++refusals[address[17] - '5'];
    }
    EXPECT_EQ(refusals[0], 4) << "ending with the connection's own address";
    EXPECT_EQ(refusals[1], 1) << "ending with the connection's own address";
    for (const auto& name : names)
        EXPECT_NE(log.find(name.shown + " address=127.0.0.5\n"), std::string::npos) << name.what;
}

// --- Files in folders that others may write ---------------------------------------------------

namespace {

// The session folders' names in Folder.
std::set<std::string> DaemonSessionFolders(const std::string& Folder)
{
    return NamesStartingWith(Folder, "kvx-session-");
}

} // namespace

// The log in a folder that a group shares (mode 2775, the other user's
// group), where a member put a link under the log's name: to a file only
// root may read, or to a name in a folder only root may enter. The server
// (run by root) refuses to start and says why; nothing is written through
// the link. A log the server makes follows the umask; one that is there
// keeps its mode and gets the lines.
TEST(DaemonTest, TheLogIsWrittenThroughNoLinkThatAnotherUserPutInItsPlace)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so it cannot act as another user";
    const OtherUserReachableFolder root("/tmp/kvx-protokoll-XXXXXX");
    ASSERT_FALSE(root.path().empty());
    const std::string logs = root.path() + "/logs";
    const std::string secret = root.path() + "/geheim";
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(logs.c_str(), 0, OtherGroupID), 0);
    ASSERT_EQ(::chmod(logs.c_str(), 02775), 0);
    ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
    writeFile(secret + "/schatz", "Geheim\n");
    ASSERT_TRUE(SetModeNoFollow(secret + "/schatz", 0600));
    const std::string log = logs + "/server.log";
    TempDir folder;
    writeFile(folder.file("kvx.conf"), DaemonSettingsText(folder) + "log_file = " + log + "\n");

    for (const std::string& target : {secret + "/schatz", secret + "/neu"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(RunAsOtherUser([&] { return ::symlink(target.c_str(), log.c_str()) == 0; }));
        DaemonProcess server(folder.file("kvx.conf"));
        const std::string started = server.FirstLine();
        EXPECT_EQ(started, "");
        if (!started.empty())
            server.Signal(SIGKILL);
        EXPECT_NE(server.Wait(), 0);
        EXPECT_NE(server.Errors().find("kvx-dbserver: the log file '" + log +
                                       "' is a symbolic link; the server writes its log through no link"),
                  std::string::npos);
        EXPECT_EQ(readFile(secret + "/schatz"), "Geheim\n");
        EXPECT_FALSE(std::filesystem::exists(secret + "/neu"));
        ASSERT_EQ(::unlink(log.c_str()), 0);
    }

    // A second name of that file (where the system lets anyone make one) is
    // refused alike.
    ASSERT_EQ(::link((secret + "/schatz").c_str(), log.c_str()), 0);
    EXPECT_THROW(kvx::server::DaemonLog second(log), std::runtime_error);
    EXPECT_EQ(readFile(secret + "/schatz"), "Geheim\n");
    ASSERT_EQ(::unlink(log.c_str()), 0);

    for (const auto& [mask, mode] : {std::pair<mode_t, int>{022, 0640}, {077, 0600}}) {
        {
            ScopedUmask umask(mask);
            kvx::server::DaemonLog made(log);
        }
        EXPECT_EQ(FileModeOf(log.c_str()), mode) << "umask " << mask;
        ASSERT_EQ(::unlink(log.c_str()), 0);
    }
    writeFile(log, "vorher\n");
    ASSERT_TRUE(SetModeNoFollow(log, 0600));
    {
        DaemonProcess server(folder.file("kvx.conf"));
        int port = 0, adminPort = 0;
        ASSERT_TRUE(server.Ports(port, adminPort));
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(), 0);
    }
    EXPECT_EQ(FileModeOf(log.c_str()), 0600);
    EXPECT_TRUE(readFile(log).starts_with("vorher\n"));
    EXPECT_NE(readFile(log).find("Starting server"), std::string::npos);
}

// A server killed with -9 leaves its sessions' folders in the temporary
// folder that all users share (mode 1777). The next start of a server of
// the same user removes them with what they hold; the folder of a session
// of another server that runs, the folders the other user made there
// (with a free mark, or empty) and a link of such a name to a folder of
// this user's stay as they are.
TEST(DaemonTest, TheSessionFoldersOfAKilledServerGoAtTheNextStart)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so it cannot act as another user";
    const OtherUserReachableFolder root("/tmp/kvx-sitzungen-XXXXXX");
    ASSERT_FALSE(root.path().empty());
    const std::string temporary = root.path() + "/tmp";
    ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
    const std::string letters = root.path() + "/Briefe";
    ASSERT_EQ(::mkdir(letters.c_str(), 0700), 0);
    writeFile(letters + "/Brief.odt", "Lieber Hans");
    writeFile(letters + "/.kvx-owner", "");
    TempDir first, second;
    writeFile(first.file("kvx.conf"), DaemonSettingsText(first));
    writeFile(second.file("kvx.conf"), DaemonSettingsText(second));

    int main = 0, admin = 0;
    std::set<std::string> killed;
    {
        DaemonProcess server(first.file("kvx.conf"), temporary);
        ASSERT_TRUE(server.Ports(main, admin));
        auto one = DaemonClient(main);
        auto two = DaemonClient(main);
        killed = DaemonSessionFolders(temporary);
        server.Signal(SIGKILL);
        EXPECT_EQ(server.Wait(), -1);
    }
    ASSERT_EQ(killed.size(), 2u);
    EXPECT_EQ(DaemonSessionFolders(temporary), killed) << "a killed server leaves its sessions' folders";

    const std::string planted = temporary + "/kvx-session-Fremd1";
    const std::string empty = temporary + "/kvx-session-Leer12";
    ASSERT_TRUE(RunAsOtherUser([&] {
        return ::mkdir(planted.c_str(), 0700) == 0 && ::mkdir(empty.c_str(), 0700) == 0 &&
               ::close(::open((planted + "/.kvx-owner").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0 &&
               ::close(::open((planted + "/Brief.odt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0 &&
               ::symlink(letters.c_str(), (temporary + "/kvx-session-Link12").c_str()) == 0;
    }));

    DaemonProcess running(second.file("kvx.conf"), temporary);
    int runningPort = 0;
    ASSERT_TRUE(running.Ports(runningPort, admin));
    auto client = DaemonClient(runningPort);
    std::set<std::string> live;
    for (const std::string& name : DaemonSessionFolders(temporary))
        if (!killed.contains(name) && name != "kvx-session-Fremd1" && name != "kvx-session-Leer12" &&
            name != "kvx-session-Link12")
            live.insert(name);
    ASSERT_EQ(live.size(), 1u);

    {
        DaemonProcess next(first.file("kvx.conf"), temporary);
        ASSERT_TRUE(next.Ports(main, admin));
        std::set<std::string> expected = live;
        expected.insert({"kvx-session-Fremd1", "kvx-session-Leer12", "kvx-session-Link12"});
        EXPECT_EQ(DaemonSessionFolders(temporary), expected);
        next.Signal(SIGTERM);
        EXPECT_EQ(next.Wait(), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(planted + "/Brief.odt"));
    EXPECT_EQ(readFile(letters + "/Brief.odt"), "Lieber Hans");
    EXPECT_TRUE(std::filesystem::exists(letters + "/.kvx-owner"));
    client.reset();
    running.Signal(SIGTERM);
    EXPECT_EQ(running.Wait(), 0);
    EXPECT_EQ(DaemonSessionFolders(temporary),
              (std::set<std::string>{"kvx-session-Fremd1", "kvx-session-Leer12", "kvx-session-Link12"}));
    // What the other user made goes as that user.
    EXPECT_TRUE(RunAsOtherUser([&] {
        return ::unlink((planted + "/.kvx-owner").c_str()) == 0 && ::unlink((planted + "/Brief.odt").c_str()) == 0 &&
               ::rmdir(planted.c_str()) == 0 && ::rmdir(empty.c_str()) == 0 &&
               ::unlink((temporary + "/kvx-session-Link12").c_str()) == 0;
    }));
}
