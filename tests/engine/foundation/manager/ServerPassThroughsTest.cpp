// Engine manager as the database server: the server manager made through
// the registered factory at Initialize, the configuration pass-throughs with
// their errors, the state pass-throughs, the server hooks, and an engine
// that is not the server answering empty.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using kvx::test::RaisedEngineError;

namespace {

// A configuration store in memory, enough to exercise the pass-throughs.
class StubConfiguration : public TQUELDAServerConfiguration {
public:
    std::set<std::string> Users{"admin"};
    std::map<std::string, std::string> Databases{{"Adressbuch", "/srv/ab"}};
    // Keyed by user name alone: the methods below ignore the database name, so a user added for
    // one database is found for any other.
    std::map<std::string, std::int32_t> DatabaseUsers;
    std::set<std::string> Procedures;
    TQUELDAServerConfig Server;

    void GetUserList(std::vector<std::string>& List) override { List.assign(Users.begin(), Users.end()); }
    // Reports an unknown user through the result alone. Raising the engine error for it is left to
    // the manager, which is what the refusal cases check.
    bool GetUser(const std::string& n, std::string& p, std::string&, bool&, std::uint16_t&) override
    {
        // Written before the lookup, so the password is set even when the result is false.
        p = "pw";
        return Users.count(n) != 0;
    }
    bool AddUser(const std::string& n, const std::string&, const std::string&, bool, std::uint16_t) override
    {
        // insert leaves an existing entry alone and returns false in second, which is how a
        // duplicate is reported.
        return Users.insert(n).second;
    }
    bool ModifyUser(const std::string& n, const std::string&, const std::string&, bool, std::uint16_t) override
    {
        // Modifying stores nothing; the result just tells whether the name exists.
        return Users.count(n) != 0;
    }
    bool ModifyUserPassword(const std::string& n, const std::string&) override { return Users.count(n) != 0; }
    bool DeleteUser(const std::string& n) override { return Users.erase(n) != 0; }
    // Appends without clearing, unlike GetUserList. Names left in the caller's list stay there
    // unless the manager empties it first.
    void GetAllDatabaseList(std::vector<std::string>& List) override
    {
        for (const auto& [name, path] : Databases)
            List.push_back(name);
    }
    bool GetDatabase(const std::string& n, std::string&, std::string& path) override
    {
        auto it = Databases.find(n);
        if (it == Databases.end())
            return false;
        path = it->second;
        return true;
    }
    // Keeps two refusals apart: dirError true means a bad folder, while false with a false result
    // means a duplicate name. An empty path plays the bad folder here, and nothing is stored for
    // it.
    bool AddDatabase(const std::string& n, const std::string&, const std::string& path, bool& dirError) override
    {
        dirError = path.empty();
        return !dirError && Databases.emplace(n, path).second;
    }
    // Uses the same two refusals as AddDatabase, except that a false result without dirError means
    // an unknown database. The new path is not kept.
    bool ModifyDatabase(const std::string& n, const std::string&, const std::string& path, bool& dirError) override
    {
        dirError = path.empty();
        return !dirError && Databases.count(n) != 0;
    }
    bool DeleteDatabase(const std::string& n) override { return Databases.erase(n) != 0; }
    bool GetDatabaseUserList(const std::string& n, std::vector<std::string>&) override
    {
        return Databases.count(n) != 0;
    }
    // Leaves r untouched when the user is unknown, so callers must look at the result first.
    bool GetDatabaseUser(const std::string&, const std::string& u, std::int32_t& r) override
    {
        auto it = DatabaseUsers.find(u);
        if (it == DatabaseUsers.end())
            return false;
        r = it->second;
        return true;
    }
    bool AddDatabaseUser(const std::string&, const std::string& u, std::int32_t r) override
    {
        return DatabaseUsers.emplace(u, r).second;
    }
    bool ModifyDatabaseUser(const std::string&, const std::string& u, std::int32_t r) override
    {
        // Checked first because operator[] below would otherwise create the missing user.
        if (!DatabaseUsers.count(u))
            return false;
        DatabaseUsers[u] = r;
        return true;
    }
    bool DeleteDatabaseUser(const std::string&, const std::string& u) override { return DatabaseUsers.erase(u) != 0; }
    void GetAllProcedureList(std::vector<std::string>& List) override
    {
        List.assign(Procedures.begin(), Procedures.end());
    }
    bool GetProcedure(const std::string& n, std::string&) override { return Procedures.count(n) != 0; }
    bool AddProcedure(const std::string& n, const std::string&) override { return Procedures.insert(n).second; }
    bool ModifyProcedure(const std::string& n, const std::string&) override { return Procedures.count(n) != 0; }
    bool DeleteProcedure(const std::string& n) override { return Procedures.erase(n) != 0; }
    bool GetProcedureUserList(const std::string& n, std::vector<std::string>&) override
    {
        return Procedures.count(n) != 0;
    }
    // No procedure has users here, so asking for one of an existing procedure leads to the unknown
    // user error.
    bool GetProcedureUser(const std::string&, const std::string&, std::int32_t&) override { return false; }
    // Accepts any procedure name, so a refusal for an unknown procedure has to come from a check
    // the manager makes beforehand.
    bool AddProcedureUser(const std::string&, const std::string&, std::int32_t) override { return true; }
    bool ModifyProcedureUser(const std::string&, const std::string&, std::int32_t) override { return false; }
    bool DeleteProcedureUser(const std::string&, const std::string&) override { return false; }
    void GetEventList(std::vector<std::string>& List) override { List = {"nightly"}; }
    // "nightly" is the one event that exists; adding it is a duplicate, and getting, modifying or
    // deleting another name fails.
    bool GetEvent(const std::string& n, TQUELDAServerEvent&) override { return n == "nightly"; }
    bool AddEvent(const std::string& n, const TQUELDAServerEvent&) override { return n != "nightly"; }
    bool ModifyEvent(const std::string& n, const TQUELDAServerEvent&) override { return n == "nightly"; }
    bool DeleteEvent(const std::string& n) override { return n == "nightly"; }
    void GetServer(TQUELDAServerConfig& c) override { c = Server; }
    // Keeps the configuration as it arrives, so a test can see what the manager changed on the
    // way.
    void ModifyServer(const TQUELDAServerConfig& c) override { Server = c; }
};

// Stands in for the real server. It records the start and stop calls in order and answers the
// queries with fixed values that differ from one another, so a pass-through wired to the wrong
// method shows up.
class StubServer : public TQUELDAServerManagerLink {
public:
    explicit StubServer(TQUELDAServerArguments a) : Arguments(std::move(a)) {}
    TQUELDAServerArguments Arguments;
    StubConfiguration Config;
    std::vector<std::string> Calls;
    // Holds the last interval passed in, in milliseconds; 0 means none has arrived yet.
    std::uint32_t DeadSessionInterval = 0;

    std::string Name() const override { return Arguments.ServerName; }
    TQUELDAServerConfiguration& Configuration() override { return Config; }
    void StartAdminServer() override { Calls.push_back("start admin"); }
    void StopAdminServer() override { Calls.push_back("stop admin"); }
    void StartMainServer() override { Calls.push_back("start main"); }
    void StopMainServer() override { Calls.push_back("stop main"); }
    double GetUTCDateTime() override { return 45000.5; }
    std::int64_t GetUpTime() override { return 1234; }
    double GetMemoryUsage() override { return 2.5; }
    std::int32_t GetServerSessionCount() override { return 3; }
    std::int32_t GetConnectedServerSessionCount() override { return 2; }
    bool GetServerSessionInfo(std::int32_t n, TQUELDARemoteSessionInfo& info) override
    {
        // Filled in for any number, although 1 is the only session that exists. The result
        // decides, not the ID.
        info.SessionID = n * 10;
        return n == 1;
    }
    bool DisconnectServerSession(std::int32_t id) override { return id == 10; }
    bool RemoveServerSession(std::int32_t id) override { return id == 10; }
    void SetDeadSessionInterval(std::uint32_t ms) override { DeadSessionInterval = ms; }
};

// Registers a factory that makes a StubServer and remembers it. Each test sets up its own engine
// manager and reaches the stub through Server.
class ServerPassThroughsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQUELDAEngineManager::SetServerManagerFactory(
            [this](TQUELDAEngineManager&, const TQUELDAServerArguments& args) {
                auto server = std::make_unique<StubServer>(args);
                // Taken before the unique_ptr passes to the engine. The plain pointer does not own
                // the stub and is good no longer than the engine keeps it.
                Server = server.get();
                ++Made;
                return server;
            });
    }
    // The factory is registered on the class and not on one manager, and it captures this fixture.
    // Left in place, it would outlive the fixture and point to a destroyed object.
    void TearDown() override { TQUELDAEngineManager::SetServerManagerFactory(nullptr); }

    TQUELDAServerArguments Arguments()
    {
        TQUELDAServerArguments a;
        a.ServerName = "KVXSRV";
        a.ServerMainPort = 12005;
        a.ServerAdminPort = 12006;
        a.ServerEncryptedOnly = true;
        return a;
    }

    // Stays null until the factory has run.
    StubServer* Server = nullptr;
    // Counts factory runs, which tells a second server manager from the first one being kept.
    int Made = 0;
};

TEST_F(ServerPassThroughsTest, AServerEngineMakesItsServerManagerOnceWithItsArguments)
{
    TQUELDAEngineManager m;
    // Must come before Initialize, which decides there whether to call the factory.
    m.SetIsServer(true);
    m.Initialize("quelda.lck", Arguments());
    // Fatal on failure, because the lines below dereference the pointer.
    ASSERT_NE(Server, nullptr);
    EXPECT_EQ(m.ServerManager(), Server);
    EXPECT_EQ(Server->Arguments.ServerAdminPort, 12006);
    EXPECT_TRUE(Server->Arguments.ServerEncryptedOnly);
    // A second Initialize keeps the existing server manager, so the count stays at 1.
    m.Initialize("quelda.lck", Arguments());
    EXPECT_EQ(Made, 1);
    m.StartAdminServer();
    m.StartMainServer();
    m.StopMainServer();
    m.StopAdminServer();
    EXPECT_EQ(Server->Calls, (std::vector<std::string>{"start admin", "start main", "stop main", "stop admin"}));
    EXPECT_EQ(m.GetServerUpTime(), 1234);
    EXPECT_EQ(m.GetServerSessionCount(), 3);
    EXPECT_EQ(m.GetServerConnectedSessionCount(), 2);
    TQUELDARemoteSessionInfo info;
    EXPECT_TRUE(m.GetServerSessionInfo(1, info));
    // The stub computes the ID as number times 10, so 10 shows that session number 1 was passed
    // through unchanged.
    EXPECT_EQ(info.SessionID, 10);
    EXPECT_TRUE(m.DisconnectServerSession(10));
    EXPECT_FALSE(m.RemoveServerSession(11));
    // Reset lets go of the server manager, so Server must not be used from here on.
    m.Reset();
    EXPECT_EQ(m.ServerManager(), nullptr);
}

TEST_F(ServerPassThroughsTest, ConfigurationRefusalsRaiseTheirErrors)
{
    TQUELDAEngineManager m;
    m.SetIsServer(true);
    m.Initialize("quelda.lck", Arguments());
    struct Case {
        const char* what;
        std::function<void()> call;
        int code;
    };
    std::string text, text2;
    bool flag = false;
    std::uint16_t word = 0;
    std::int32_t rights = 0;
    std::vector<std::string> list;
    TQUELDAServerEvent event;
    // Each call is expected to be refused, so the store stays as seeded for the next one. The stub
    // itself would accept an empty user, procedure or event name and the two reserved database
    // names, so those refusals come from the manager; "memory" and "REMOTE_QUERY" show that case
    // does not matter there. The stub also answers alike for an unknown database and an unknown
    // database user, so the differing codes show that the manager looks for the database first.
    const Case cases[] = {
        {"unknown user", [&] { m.GetServerUser("bob", text, text2, flag, word); }, QUELDA_REMOTENOUSER},
        {"empty user", [&] { m.AddServerUser("", "p", "d", false, 1); }, QUELDA_REMOTEINVUSER},
        {"duplicate user", [&] { m.AddServerUser("admin", "p", "d", false, 1); }, QUELDA_REMOTEDUPUSER},
        {"delete unknown user", [&] { m.DeleteServerUser("bob"); }, QUELDA_REMOTENOUSER},
        {"memory", [&] { m.AddServerDatabase("memory", "d", "/x"); }, QUELDA_REMOTEINVDB},
        {"remote query", [&] { m.AddServerDatabase("REMOTE_QUERY", "d", "/x"); }, QUELDA_REMOTEINVDB},
        {"empty database", [&] { m.AddServerDatabase("", "d", "/x"); }, QUELDA_REMOTEINVDB},
        {"bad folder", [&] { m.AddServerDatabase("Neu", "d", ""); }, QUELDA_REMOTEINVDB},
        {"duplicate database", [&] { m.AddServerDatabase("Adressbuch", "d", "/y"); }, QUELDA_REMOTEDUPDB},
        {"modify bad folder", [&] { m.ModifyServerDatabase("Adressbuch", "d", ""); }, QUELDA_REMOTEINVDB},
        {"modify unknown", [&] { m.ModifyServerDatabase("Nix", "d", "/x"); }, QUELDA_REMOTENODB},
        {"users of unknown", [&] { m.GetServerDatabaseUserNames("Nix", list); }, QUELDA_REMOTENODB},
        {"user of unknown db", [&] { m.GetServerDatabaseUser("Nix", "bob", rights); }, QUELDA_REMOTENODB},
        {"unknown db user", [&] { m.GetServerDatabaseUser("Adressbuch", "bob", rights); }, QUELDA_REMOTENODBUSER},
        {"empty procedure", [&] { m.AddServerProcedure("", "d"); }, 11299},
        {"unknown procedure", [&] { m.GetServerProcedure("p", text); }, 11300},
        {"procedure user of unknown", [&] { m.AddServerProcedureUser("p", "u", 1); }, 11300},
        {"empty event", [&] { m.AddServerEvent("", event); }, 11305},
        {"unknown event", [&] { m.GetServerEvent("x", event); }, 11306},
        {"duplicate event", [&] { m.AddServerEvent("nightly", event); }, 11307},
    };
    // The label goes into the failure message, as the cases share one line.
    for (const Case& c : cases)
        EXPECT_EQ(RaisedEngineError(c.call), c.code) << c.what;

    // The rights value goes into the store and comes back through the manager, which shows that an
    // accepted call raises nothing.
    m.AddServerDatabaseUser("Adressbuch", "bob", 7);
    m.GetServerDatabaseUser("Adressbuch", "bob", rights);
    EXPECT_EQ(rights, 7);
    m.AddServerProcedure("p", "d");
    EXPECT_EQ(RaisedEngineError([&] { m.AddServerProcedure("p", "d"); }), 11301);
    // "p" exists by now, so the error is the one for the missing user, 11303, and not 11300 as for
    // the unknown procedure in the table.
    EXPECT_EQ(RaisedEngineError([&] { m.GetServerProcedureUser("p", "u", rights); }), 11303);

    TQUELDAServerConfig config;
    // A connect timeout of 10 reaches the store as 60, so the manager adjusts the value before
    // passing it on.
    config.ConnectTimeout = 10;
    // Handed to the running server as well, converted to milliseconds: 30 * 1000 = 30000.
    config.DeadSessionInterval = 30;
    m.ModifyServerConfig(config);
    EXPECT_EQ(Server->Config.Server.ConnectTimeout, 60);
    EXPECT_EQ(Server->DeadSessionInterval, 30000u);
    // Filled beforehand because the stub appends. The old name can vanish only if the manager
    // clears the list.
    list = {"old"};
    m.GetServerDatabaseNames(list);
    EXPECT_EQ(list, std::vector<std::string>{"Adressbuch"});
}

TEST_F(ServerPassThroughsTest, AnEngineThatIsNotTheServerAnswersEmpty)
{
    // SetIsServer is not called, so Initialize leaves the registered factory alone although it
    // receives server arguments.
    TQUELDAEngineManager m;
    m.Initialize("quelda.lck", Arguments());
    EXPECT_EQ(Made, 0);
    EXPECT_EQ(m.ServerManager(), nullptr);
    // Not empty at the start, so the check proves that the list is cleared and not just left
    // alone.
    std::vector<std::string> list{"x"};
    m.GetServerUserNames(list);
    EXPECT_TRUE(list.empty());
    m.AddServerDatabase("memory", "", "");  // nothing, not even the error
    EXPECT_EQ(m.GetServerUpTime(), 0);
    EXPECT_EQ(m.GetServerMemoryUsage(), 0);
    TQUELDARemoteSessionInfo info;
    EXPECT_FALSE(m.GetServerSessionInfo(1, info));
    bool started = false;
    // Even an assigned hook stays silent when the engine is not the server.
    m.ServerHooks.OnServerStart = [&] { started = true; };
    m.ServerStart();
    EXPECT_FALSE(started);
    EXPECT_EQ(m.ServerConnect(false, "1.2.3.4"), nullptr);
}

TEST_F(ServerPassThroughsTest, HooksReachTheEngineInstanceAndProceduresRunInsideTheEngine)
{
    TQUELDAEngineManager m;
    m.SetIsServer(true);
    m.Initialize("quelda.lck", Arguments());
    std::vector<std::string> calls;
    m.ServerHooks.OnServerStart = [&] { calls.push_back("start"); };
    m.ServerHooks.OnServerLogCount = [&](std::int32_t& n) { n = 4; };
    // Writes the first byte alone; the rest of the record shows what the manager put there before
    // the call.
    m.ServerHooks.OnServerLogRecord = [&](std::int32_t n, TQUELDALogRecord& r) { r[0] = static_cast<std::uint8_t>(n); };
    // Lives on the stack, so the manager may hand the pointer back but must not free it.
    TQUELDABaseObject marker;
    // The connection's data object is returned through the reference parameter and becomes the
    // result of ServerConnect.
    m.ServerHooks.OnServerConnect = [&](bool, const std::string& address, TQUELDABaseObject*& data) {
        calls.push_back("connect " + address);
        data = &marker;
    };
    m.ServerStart();
    EXPECT_EQ(m.GetServerLogCount(), 4);
    TQUELDALogRecord record;
    // A filler other than 0 makes the clearing visible: record[1] is 0 afterwards although the
    // hook did not touch it.
    record.fill(0xEE);
    m.GetServerLogRecord(9, record);
    EXPECT_EQ(record[0], 9);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(m.ServerConnect(true, "1.2.3.4"), &marker);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "connect 1.2.3.4"}));

    TQUELDASessionManager session(m, nullptr);
    bool insideDuringCall = false;
    // Samples the flag during the call and then raises, so the checks below see how the manager
    // cleans up when a procedure fails halfway.
    m.ServerHooks.OnServerProcedure = [&](TQUELDASessionManager& s, const std::string&, const TQUELDAParameterBlock&,
                                          TQUELDAParameterBlock& out) {
        insideDuringCall = s.InsideEngine();
        out.BlobBuffers = {"b"};
        throw std::runtime_error("procedure failed");
    };
    TQUELDAParameterBlock out;
    // Old content in the output block must be gone after the call, even though the procedure
    // raised and did not touch the record buffer.
    out.RecordBuffer = {1, 2, 3};
    EXPECT_THROW(m.ServerProcedure(session, "p", {}, out), std::runtime_error);
    EXPECT_TRUE(insideDuringCall);
    // Had the flag stayed set after the exception, the session would count as inside the engine
    // for good.
    EXPECT_FALSE(session.InsideEngine());
    EXPECT_TRUE(out.RecordBuffer.empty());
}

} // namespace
