// The administration server end to end on loopback: encrypted connects
// only, administrators only, every request group through the engine's own
// client and byte for byte where the order of reading matters, the main
// server's start, stop and sessions, reconnects, logout, and the expiry of
// dead administration sessions.
#include "engine/foundation/remote/RemoteAdmin.h"
#include "tests/engine/server/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// The server with its administration server listening, the reader "leser"
// (no administrator) and an administration client.
struct AdminServerFixture {
    // The server member is constructed before this body runs, so the administration listener
    // starts on an engine that is already set up. Each test then begins with the users Admin and
    // leser, which the user lists below rely on.
    AdminServerFixture()
    {
        GetEngineManager().StartAdminServer();
        server.Config().AddUser("leser", "lesen", "", false, 5);
    }
    // Asked of the manager on each call, so the tests do not depend on a fixed port number.
    int AdminPort() const { return server.Manager().AdminPort(); }
    // A logged-in administration session of the engine's own client.
    std::unique_ptr<TQUELDASessionManager> AdminClient(const std::string& User = "Admin",
                                                       const std::string& Password = "ZRWatch")
    {
        auto session = ClientSession(AdminPort(), User, Password);
        // Must come before Connect, because the administration server refuses an unencrypted
        // connection with 11277.
        session->SetIsEncrypted(true);
        session->RemoteConnection().Connect();
        // Connecting alone is not enough: until the login, requests are answered with 11308.
        session->RemoteConnection().Login();
        return session;
    }
    // A raw encrypted connection, connected (and logged in when asked).
    std::unique_ptr<RawConnection> AdminRaw(bool LogIn)
    {
        auto raw = std::make_unique<RawConnection>(AdminPort());
        // A positive result is the session's number. EXPECT is used because ASSERT would need a
        // function that returns void.
        EXPECT_GT(raw->Connect(44800, "ADMINPC1", 3, true), 0);
        if (LogIn) {
            EXPECT_EQ(raw->Login("Admin", "ZRWatch"), 0);
        }
        return raw;
    }

    // Tests declare the fixture first, so their clients and connections are destroyed before the
    // server is.
    ServerUnderTest server;
};

// The engine error code a call raises (0 when none).
int AdminErrorCode(const std::function<void()>& Call)
{
    // Only engine errors are turned into a code; another exception passes through and fails the
    // test. The result 0 is what the step tables expect of a call that succeeds.
    try {
        Call();
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

} // namespace

TEST(AdminRequestsTest, OnlyEncryptedClientsOfVersionFourConnect)
{
    AdminServerFixture fixture;
    // The expected column has two meanings: a negative value must match exactly, while 1 stands
    // for any positive session number. Version 44800 is accepted elsewhere with encryption, so its
    // refusal here is due to the missing encryption alone. 39900 lies below the accepted versions
    // and 50000 above them.
    struct {
        std::int64_t version;
        bool encrypted;
        int expected;  // > 0: a session; else -result
    } cases[] = {{44800, false, -11277}, {39900, true, -11286}, {50000, true, -11286}, {42000, true, 1}};
    for (const auto& c : cases) {
        RawConnection connection(fixture.AdminPort());
        const int got = connection.Connect(c.version, "ADMINPC1", 3, c.encrypted);
        if (c.expected < 0) {
            EXPECT_EQ(got, c.expected) << c.version;
            // A refused client is also cut off and cannot try again on the same connection.
            EXPECT_TRUE(connection.ClosedByServer()) << c.version;
        } else {
            EXPECT_GT(got, 0) << c.version;
            EXPECT_EQ(connection.Exchange(REQUEST_GETSERVERNAME), 11308) << "not logged in yet";
        }
    }
    EXPECT_TRUE(fixture.server.Logged("Admin connection rejected, encrypted connection required"));
    EXPECT_TRUE(fixture.server.Logged("Admin connection rejected, incorrect client version"));
    EXPECT_TRUE(fixture.server.Logged("Admin connection accepted"));

    // The engine's own client reports the refusal with the server's address.
    auto session = ClientSession(fixture.AdminPort());
    // The client turns the bare code into a text that names the server it tried to reach.
    EXPECT_EQ(RaisedEngineErrorText([&] { session->RemoteConnection().Connect(); }),
              "QUELDA Engine Error # 11277 The database server at '127.0.0.1' requires an encrypted connection");
}

TEST(AdminRequestsTest, ConnectReplyCarriesBuildAndUniqueIDByClientVersionWithoutConnectionLimit)
{
    AdminServerFixture fixture;
    TQUELDAServerConfig settings;
    // The settings are read first and written back whole, so only the connection limit changes.
    fixture.server.Config().GetServer(settings);
    settings.MaxConnections = 1;
    fixture.server.Config().ModifyServer(settings);
    struct {
        std::int64_t version;
        int items;  // id, version, [build], edition, [unique id, login salt]
    } cases[] = {{42200, 3}, {42300, 4}, {43800, 6}, {44800, 6}};
    // Keeps each connection open. If they closed at the end of each round, there would never be
    // more than one and the limit would not be tested.
    std::vector<std::unique_ptr<RawConnection>> open;
    for (const auto& c : cases) {
        auto connection = std::make_unique<RawConnection>(fixture.AdminPort());
        // The request is packed by hand so that the raw reply can be counted; the values must be
        // packed in the order in which the server reads them.
        ASSERT_EQ(connection->Exchange(REQUEST_CONNECTPARAMS, [&] {
            connection->Codec().PackValue<std::int64_t>(c.version);
            connection->Codec().PackBool(true);
            connection->Codec().PackString("ADMINPC1");
            connection->Codec().PackValue<std::int32_t>(1);
        }), 0) << c.version;
        TQUELDAWireCodec& codec = connection->Codec();
        std::vector<std::string> values;
        // Reads until fewer than four bytes are left, so the number of items comes from the reply
        // itself and not from the version.
        while (codec.RemainingReplySize() >= 4)
            values.push_back(codec.UnpackString());
        ASSERT_EQ(static_cast<int>(values.size()), c.items) << c.version;
        // From 42300 on, the build number is inserted as the third item and moves the edition from
        // index 2 to 3.
        EXPECT_EQ(values[c.version >= 42300 ? 3 : 2], "DEVIZODODADO");
        if (c.version >= 42300) {
            // The build number travels as the raw bytes of a 32-bit integer, not as digits.
            EXPECT_EQ(TQUELDAWireCodec::GetValue<std::int32_t>(reinterpret_cast<const std::uint8_t*>(values[2].data())), 7);
        }
        open.push_back(std::move(connection));  // the main server's limit of 1 does not apply
    }
}

TEST(AdminRequestsTest, OnlyAdministratorsLogInAndDeniedLoginsDoNotApply)
{
    AdminServerFixture fixture;
    TQUELDAServerConfig settings;
    fixture.server.Config().GetServer(settings);
    // Applies to the main server's logins; the administrator must still get in below.
    settings.DenyLogins = true;
    fixture.server.Config().ModifyServer(settings);
    auto raw = fixture.AdminRaw(false);
    EXPECT_EQ(raw->Exchange(REQUEST_GETUSERNAMES), 11308);
    // The name and password are right, so the refusal comes from the missing administrator right.
    EXPECT_EQ(raw->Login("leser", "lesen"), 11289);
    EXPECT_TRUE(fixture.server.Logged("Invalid admin login"));
    EXPECT_EQ(raw->Login("Admin", "ZRWatch"), 0) << "a refused login keeps the connection open";
    EXPECT_TRUE(fixture.server.Logged("Admin login"));
    // The same request was refused with 11308 before the login. Its reply stays in the codec and
    // must be unpacked before the next exchange.
    EXPECT_EQ(raw->Exchange(REQUEST_GETUSERNAMES), 0);
    std::vector<std::string> users;
    raw->Codec().UnpackStringList(users);
    EXPECT_EQ(users, (std::vector<std::string>{"Admin", "leser"}));
    // Codes outside the administration server's table.
    for (const std::uint16_t code : {REQUEST_GETMAINTHREADCACHESIZE, REQUEST_GETADMINTHREADCACHESIZE,
                                     REQUEST_MODIFYUSERPASSWORD, REQUEST_PROCEDURE, REQUEST_OPENDATADIR})
        EXPECT_EQ(raw->Exchange(code), 11308) << code;
}

TEST(AdminRequestsTest, UsersDatabasesProceduresAndEventsWithTheirErrors)
{
    AdminServerFixture fixture;
    auto session = fixture.AdminClient();
    TQUELDARemoteAdmin admin(*session);
    const std::string folder = fixture.server.Folder.file("kunden");
    // The steps run in this order and build on each other: "HANS" is a duplicate only because
    // "hans" was added, and database users need "Kunden" to exist. Names that differ only in case
    // count as equal. Moving a step can change the code that later ones raise.
    struct {
        const char* what;
        std::function<void()> call;
        int expected;
    } steps[] = {
        {"add user", [&] { admin.AddRemoteUser("hans", "pw", "Hans", false, 3); }, 0},
        {"blank user", [&] { admin.AddRemoteUser("", "pw", "", false, 3); }, 11290},
        {"duplicate user", [&] { admin.AddRemoteUser("HANS", "pw", "", false, 3); }, 11292},
        {"modify missing user", [&] { admin.ModifyRemoteUser("otto", "pw", "", false, 3); }, 11291},
        {"delete missing user", [&] { admin.DeleteRemoteUser("otto"); }, 11291},
        {"add database", [&] { admin.AddRemoteDatabase("Kunden", "Kundenstamm", folder); }, 0},
        {"reserved database", [&] { admin.AddRemoteDatabase("Remote_Query", "", folder); }, 11293},
        {"duplicate database", [&] { admin.AddRemoteDatabase("kunden", "", folder); }, 11295},
        {"modify missing database", [&] { admin.ModifyRemoteDatabase("Lager", "", folder); }, 11294},
        {"delete missing database", [&] { admin.DeleteRemoteDatabase("Lager"); }, 11294},
        {"add database user", [&] { admin.AddRemoteDatabaseUser("Kunden", "hans", 3); }, 0},
        {"blank database user", [&] { admin.AddRemoteDatabaseUser("Kunden", "", 3); }, 11296},
        {"user of missing database", [&] { admin.AddRemoteDatabaseUser("Lager", "hans", 3); }, 11294},
        {"duplicate database user", [&] { admin.AddRemoteDatabaseUser("Kunden", "hans", 1); }, 11298},
        {"modify missing database user", [&] { admin.ModifyRemoteDatabaseUser("Kunden", "otto", 1); }, 11297},
        {"delete missing database user", [&] { admin.DeleteRemoteDatabaseUser("Kunden", "otto"); }, 11297},
        {"add procedure", [&] { admin.AddRemoteProcedure("Abgleich", "Nachtlauf"); }, 0},
        {"blank procedure", [&] { admin.AddRemoteProcedure("", ""); }, 11299},
        {"missing procedure", [&] { admin.ModifyRemoteProcedure("Export", ""); }, 11300},
        {"duplicate procedure", [&] { admin.AddRemoteProcedure("abgleich", ""); }, 11301},
        {"add procedure user", [&] { admin.AddRemoteProcedureUser("Abgleich", "hans", 1); }, 0},
        {"blank procedure user", [&] { admin.AddRemoteProcedureUser("Abgleich", "", 1); }, 11302},
        {"user of missing procedure", [&] { admin.AddRemoteProcedureUser("Export", "hans", 1); }, 11300},
        {"missing procedure user", [&] { admin.DeleteRemoteProcedureUser("Abgleich", "otto"); }, 11303},
        {"duplicate procedure user", [&] { admin.AddRemoteProcedureUser("Abgleich", "hans", 1); }, 11304},
        {"blank event", [&] { admin.AddRemoteEvent("", {}); }, 11305},
        {"missing event", [&] { admin.DeleteRemoteEvent("Sicherung"); }, 11306},
    };
    for (const auto& step : steps)
        EXPECT_EQ(AdminErrorCode(step.call), step.expected) << step.what;
    // The texts name the user being added, not the administrator.
    EXPECT_EQ(RaisedEngineErrorText([&] { admin.AddRemoteUser("HANS", "pw", "", false, 3); }),
              "QUELDA Engine Error # 11292 The user 'HANS' already exists on the database server at '127.0.0.1'");
    EXPECT_NE(RaisedEngineErrorText([&] { admin.AddRemoteDatabaseUser("Kunden", "hans", 1); }).find("'hans'"),
              std::string::npos);

    std::string password, description;
    // Starts with the opposite of the expected value, as the limit below starts with 0, so a
    // getter that leaves its outputs untouched is noticed.
    bool administrator = true;
    std::uint16_t maxConnections = 0;
    admin.GetRemoteUser("hans", password, description, administrator, maxConnections);
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(description, "Hans");
    EXPECT_FALSE(administrator);
    EXPECT_EQ(maxConnections, 3);
    std::string path;
    admin.GetRemoteDatabase("Kunden", description, path);
    EXPECT_EQ(description, "Kundenstamm");
    std::int32_t rights = 0;
    admin.GetRemoteDatabaseUser("Kunden", "hans", rights);
    EXPECT_EQ(rights, 3);
    std::vector<std::string> names;
    admin.GetRemoteDatabaseUserNames("Kunden", names);
    EXPECT_EQ(names, std::vector<std::string>{"hans"});
    // names still holds "hans" from the call before; the comparison with a single name shows that
    // the list is replaced, not extended.
    admin.GetRemoteProcedureNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Abgleich"}) << "an administrator sees every procedure";
    admin.GetRemoteProcedureUser("Abgleich", "hans", rights);
    EXPECT_EQ(rights, 1);

    // An event travels with its schedule; the days of month and week keep
    // their stored coding.
    TQUELDAServerEvent event;
    event.Description = "Sicherung";
    event.RunType = rtMonthly;
    event.StartDate = 46000;
    // Half a day has an exact binary form, so the value can be compared for equality after the
    // trip.
    event.EndDate = 46100.5;
    event.StartTime = 0.25;
    event.EndTime = 0.75;
    event.Interval = 15;
    // The pattern is not symmetric, so days sent in reverse or shifted by one would be noticed.
    event.Days = {true, false, true, false, false, false, true};
    event.DayOfMonth = 36;
    event.DayOfWeek = 7;
    // Setting the last month catches a transfer that stops one entry too early.
    event.Months[11] = true;
    admin.AddRemoteEvent("Nacht", event);
    EXPECT_EQ(AdminErrorCode([&] { admin.AddRemoteEvent("nacht", event); }), 11307);
    // A fresh object, so each value compared below must have come from the server.
    TQUELDAServerEvent read;
    admin.GetRemoteEvent("Nacht", read);
    EXPECT_EQ(read.Description, "Sicherung");
    EXPECT_EQ(read.RunType, rtMonthly);
    EXPECT_EQ(read.EndDate, 46100.5);
    EXPECT_EQ(read.Interval, 15);
    EXPECT_EQ(read.Days, event.Days);
    EXPECT_EQ(read.DayOfMonth, 36);
    EXPECT_EQ(read.DayOfWeek, 7);
    EXPECT_EQ(read.Months, event.Months);

    // Every change reached the server's configuration.
    TQUELDAServerConfigurationStore& config = fixture.server.Config();
    // Asks the server's store directly, past the client, so an error made alike in sending and
    // reading could not hide. These calls take the user first, then the object.
    EXPECT_TRUE(config.CheckForProcedure("hans", "Abgleich"));
    EXPECT_EQ(config.GetDatabaseRights("hans", "Kunden"), 3);
    admin.DeleteRemoteEvent("Nacht");
    admin.DeleteRemoteProcedure("Abgleich");
    admin.DeleteRemoteDatabase("Kunden");
    admin.DeleteRemoteUser("hans");
    names.clear();
    config.GetUserList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Admin", "leser"}));
    // Removes the user names, so that the check for an empty list sees only what the next call
    // delivers.
    names.clear();
    config.GetAllDatabaseList(names);
    EXPECT_TRUE(names.empty());
}

TEST(AdminRequestsTest, ReservedDatabaseNameIsRefusedBeforeTheDescriptionIsRead)
{
    AdminServerFixture fixture;
    // A raw connection can send an incomplete request, which the engine's client would not. Only
    // the name is packed: 11293 shows that the server decided on it alone, while 15002 for
    // "Kunden" shows that it went on to look for the description. An empty name is refused with
    // the same code as a reserved one.
    auto raw = fixture.AdminRaw(true);
    for (const char* name : {"memory", "MEMORY", "remote_query", ""})
        EXPECT_EQ(raw->Exchange(REQUEST_ADDDB, [&] { raw->Codec().PackString(name); }), 11293) << name;
    // Another name reads on and misses its description.
    EXPECT_EQ(raw->Exchange(REQUEST_ADDDB, [&] { raw->Codec().PackString("Kunden"); }), 15002);
    // A fixed-width item longer than its field is refused, never copied.
    EXPECT_EQ(raw->Exchange(REQUEST_GETLOGRECORD, [&] { raw->Codec().PackString("123456789"); }), 15002);
}

TEST(AdminRequestsTest, ModifyConfigRaisesTheTimeOutAndReArmsTheSweep)
{
    AdminServerFixture fixture;
    auto session = fixture.AdminClient();
    TQUELDARemoteAdmin admin(*session);
    TQUELDAServerConfig settings;
    // Fetches the current settings first, since the modify call sends the whole record and would
    // otherwise overwrite the rest with defaults.
    admin.GetRemoteConfig(settings);
    // Below the lowest value the server keeps: 30 is stored as 60, while the other settings pass
    // unchanged.
    settings.ConnectTimeout = 30;
    settings.MaxConnections = 7;
    settings.DeadSessionInterval = 1;
    settings.DeadSessionExpires = 1;
    // The pattern does not cover the loopback address from which the client below connects.
    settings.BlockedAddresses = {"10.0.0.*"};
    admin.ModifyRemoteConfig(settings);
    TQUELDAServerConfig read;
    admin.GetRemoteConfig(read);
    EXPECT_EQ(read.ConnectTimeout, 60);
    EXPECT_EQ(read.MaxConnections, 7);
    EXPECT_EQ(read.DeadSessionInterval, 1);
    EXPECT_EQ(read.BlockedAddresses, std::vector<std::string>{"10.0.0.*"});
    // The raised value is in force in the store itself and not only in the reply to the client.
    EXPECT_EQ(fixture.server.Config().Timeout(), 60);

    // The sweep now runs every second: a dead logged-in main session of an
    // expired client goes without anyone calling it.
    auto client = ClientSession(fixture.server.Port());
    client->RemoteConnection().Connect();
    client->RemoteConnection().Login();
    const std::int32_t id = client->RemoteConnection().RemoteID();
    // Drops the connection without a logout, so the logged-in session stays behind for the sweep
    // to find.
    client->RemoteConnection().ChaosDisconnect();
    // Polls, because the sweep runs at its own pace and the session must first be dead for a
    // second. The administration session that asks is not part of the count, so 0 can be reached.
    EXPECT_TRUE(WaitUntil([&] { return admin.GetRemoteSessionCount() == 0; })) << id;
}

TEST(AdminRequestsTest, ServerFactsPortsStartStopAndTheMainServersSessions)
{
    AdminServerFixture fixture;
    auto session = fixture.AdminClient();
    TQUELDARemoteAdmin admin(*session);
    EXPECT_EQ(admin.GetRemoteMainPort(), fixture.server.Port());
    EXPECT_EQ(admin.GetRemoteAdminPort(), fixture.AdminPort());
    EXPECT_NE(admin.GetRemoteMainPort(), admin.GetRemoteAdminPort());
    EXPECT_EQ(admin.GetRemoteMainAddress(), "127.0.0.1");
    EXPECT_EQ(admin.GetRemoteServerName(), "TestServer");
    EXPECT_EQ(admin.GetRemoteServerDescription(), "Server under test");
    EXPECT_EQ(admin.GetRemoteMemoryUsage(), 0);
    EXPECT_GE(admin.GetRemoteUpTime(), 0);
    EXPECT_EQ(admin.GetRemoteLogCount(), fixture.server.Manager().GetLogCount());

    // Sessions: only the main server's count and can be ended from here.
    auto client = ClientSession(fixture.server.Port());
    client->RemoteConnection().Connect();
    client->RemoteConnection().Login();
    const std::int32_t clientID = client->RemoteConnection().RemoteID();
    EXPECT_EQ(admin.GetRemoteSessionCount(), 1);
    EXPECT_EQ(admin.GetRemoteConnectedSessionCount(), 1);
    TQUELDARemoteSessionInfo info;
    // Sessions are numbered from 1; a number out of range gives false and not an error.
    EXPECT_FALSE(admin.GetRemoteSessionInfo(0, info));
    ASSERT_TRUE(admin.GetRemoteSessionInfo(1, info));
    EXPECT_EQ(info.SessionID, clientID);
    EXPECT_EQ(info.UserName, "Admin");
    // This is the session that sends the requests. Were its number accepted, the calls that follow
    // would lose their connection.
    const std::int32_t adminID = session->RemoteConnection().RemoteID();
    EXPECT_FALSE(admin.DisconnectRemoteSession(adminID)) << "an administration session is not the main server's";
    EXPECT_FALSE(admin.RemoveRemoteSession(adminID));
    // Disconnecting and removing are two steps. The first ends only the connection, so the
    // connected count falls to 0 while the session count stays 1; the second takes the session out
    // of the table, and repeating it finds nothing and returns false.
    EXPECT_TRUE(admin.DisconnectRemoteSession(clientID));
    EXPECT_EQ(admin.GetRemoteConnectedSessionCount(), 0);
    EXPECT_EQ(admin.GetRemoteSessionCount(), 1) << "a logged-in session stays for its reconnect";
    EXPECT_TRUE(admin.RemoveRemoteSession(clientID));
    EXPECT_EQ(admin.GetRemoteSessionCount(), 0);
    EXPECT_FALSE(admin.RemoveRemoteSession(clientID));

    // Stopping acts on the main server only.
    admin.StopRemoteServer();
    // -1 marks a stopped server; 0 is a valid time just after a start.
    EXPECT_EQ(admin.GetRemoteUpTime(), -1);
    // A new connection, because one that was already open would not show that the listener still
    // accepts clients.
    RawConnection refused(fixture.AdminPort());
    EXPECT_GT(refused.Connect(44800, "ADMINPC2", 4, true), 0) << "the administration server keeps serving";
    EXPECT_TRUE(fixture.server.Manager().Stopped());
    admin.StartRemoteServer();
    EXPECT_FALSE(fixture.server.Manager().Stopped());
    // Flags alone would not prove the restart, so a client connects to the main port again.
    RawConnection main(fixture.server.Port());
    EXPECT_GT(main.Connect(), 0);
}

TEST(AdminRequestsTest, ReconnectTakesTheLoggedInSessionOverAndLogoutEndsIt)
{
    AdminServerFixture fixture;
    std::int32_t id = 0;
    std::string unique;
    {
        auto first = fixture.AdminRaw(true);
        // Copied out because the reconnects below need both values after this connection is gone.
        // Leaving the block closes it without a logout.
        id = first->SessionID;
        unique = first->UniqueID;
    }
    // Dropped: the logged-in session waits for its client.
    ASSERT_TRUE(WaitUntil([&] {
        // The server notices the drop on its own time, hence the polling. The session must still
        // exist but be unconnected; null would mean that it was removed instead of kept.
        TQUELDAAdminSession* session = fixture.server.Manager().AcquireAdminSession(id, false);
        return session != nullptr && !session->Connected();
    }));
    {
        RawConnection plain(fixture.AdminPort());
        // The session number and unique ID are right, so only the missing encryption can cause the
        // refusal.
        EXPECT_EQ(plain.Reconnect(id, unique, "ADMINPC1", 3, 44800, false), 11277);
        EXPECT_TRUE(plain.ClosedByServer());
    }
    {
        RawConnection stranger(fixture.AdminPort());
        // Knowing the session number is not enough without its unique ID. The failed attempt must
        // leave the session as it was, since the rightful client takes it over next.
        EXPECT_EQ(stranger.Reconnect(id, "someone-else", "ADMINPC9", 9, 44800, true), 11280);
    }
    RawConnection second(fixture.AdminPort());
    ASSERT_EQ(second.Reconnect(id, unique, "ADMINPC1", 3, 44800, true), 0);
    EXPECT_TRUE(fixture.server.Logged("Admin re-connection accepted"));
    EXPECT_EQ(second.Exchange(REQUEST_GETADMINPORT), 0) << "no second login";
    EXPECT_EQ(second.Codec().UnpackValue<std::int32_t>(), fixture.AdminPort());
    // Sent without reading a reply, because the server answers a logout by closing the connection.
    ASSERT_TRUE(second.Send(REQUEST_LOGOUT));
    EXPECT_TRUE(second.ClosedByServer());
    // Unlike a dropped connection, a logout removes the session, so the same number and ID that
    // worked before now get 11280.
    EXPECT_TRUE(WaitUntil([&] { return fixture.server.Manager().AcquireAdminSession(id, false) == nullptr; }));
    EXPECT_TRUE(fixture.server.Logged("Admin logout"));
    EXPECT_TRUE(fixture.server.Logged("Admin connection closed"));
    RawConnection late(fixture.AdminPort());
    EXPECT_EQ(late.Reconnect(id, unique, "ADMINPC1", 3, 44800, true), 11280);
}

TEST(AdminRequestsTest, DeadAdministrationSessionsExpireLikeServerSessions)
{
    // Dropped administration tools used to stay in the session table for
    // ever; now the sweep removes them once they have expired.
    AdminServerFixture fixture;
    TQUELDAServerManager& manager = fixture.server.Manager();
    TQUELDAServerConfig settings;
    fixture.server.Config().GetServer(settings);
    // In seconds; the two clock settings below lie on either side of it.
    settings.DeadSessionExpires = 60;
    fixture.server.Config().ModifyServer(settings);
    std::int32_t dead = 0;
    {
        auto dropped = fixture.AdminRaw(true);
        // Saved before the block ends and drops the connection, which leaves a logged-in session
        // without a client.
        dead = dropped->SessionID;
    }
    // Stays connected through both sweeps to show that age alone does not remove a session.
    auto live = fixture.AdminRaw(true);
    ASSERT_TRUE(WaitUntil([&] {
        TQUELDAAdminSession* session = manager.AcquireAdminSession(dead, false);
        return session != nullptr && !session->Connected();
    }));
    // Taken once, so both clocks are shifted from the same moment. Times count in days: 30.0 /
    // 86400 is 30 seconds, short of the limit of 60, and 120.0 / 86400 is two minutes, past it.
    const double now = rtl::Now();
    manager.SetClock([now] { return now + 30.0 / 86400; });
    // Called directly, so the test waits neither for the sweep's interval nor for real time to
    // pass.
    manager.RemoveDeadSessions();
    EXPECT_NE(manager.AcquireAdminSession(dead, false), nullptr) << "not expired yet";
    manager.SetClock([now] { return now + 120.0 / 86400; });
    manager.RemoveDeadSessions();
    EXPECT_EQ(manager.AcquireAdminSession(dead, false), nullptr);
    EXPECT_TRUE(fixture.server.Logged("Dead admin session removed"));
    EXPECT_NE(manager.AcquireAdminSession(live->SessionID, false), nullptr) << "a connected one stays";
    // The session is not merely listed but still serves requests after the sweep.
    EXPECT_EQ(live->Exchange(REQUEST_GETSESSIONS), 0);
    // Takes the shifted clock away again before the fixture shuts the server down.
    manager.SetClock(nullptr);
}
