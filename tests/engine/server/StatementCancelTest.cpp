// Statements the database server cancels: when it stops (in process and
// kvx-dbserver on SIGTERM), when the client closed its connection, beyond
// the time and memory bounds of its configuration; a cancelled UPDATE
// leaves its table as it was, and the memory it charged goes back.
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/remote/RemoteAdmin.h"
#include "engine/server/ServerLog.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/DatabaseServer.h"
#include "tests/engine/server/StatementSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/socket.h>

using namespace kvx::test;

namespace {

// Every combination of four copies of a table of 200 rows: hours of work.
const char* const CartesianCount = "SELECT COUNT(*) FROM Adressen a, Adressen b, Adressen c, Adressen d";

// A client's statement on "Daten" run in a thread of its own; `sent` is
// set once the request to execute it went out.
class RunningStatement {
public:
    RunningStatement(int Port, const std::string& Sql) : FSession(ClientSession(Port))
    {
        FSession->RemoteConnection().TimeOut = 600;
        FSession->RemoteConnection().Connect();
        FSession->RemoteConnection().Login();
        FSession->RemoteConnection().OnSend = [this](std::int32_t, std::uint16_t Percent) {
            if (FExecuting && Percent == 100)
                sent = true;
        };
        FThread = std::thread([this, Sql] { Run(Sql); });
    }
    ~RunningStatement() { Join(); }
    RunningStatement(const RunningStatement&) = delete;
    RunningStatement& operator=(const RunningStatement&) = delete;

    void Join()
    {
        if (FThread.joinable())
            FThread.join();
    }
    // Closes the client's end of the connection, as a client that gives
    // up or dies does.
    void CloseConnection()
    {
        ::shutdown(FSession->RemoteConnection().Socket()->Socket().Handle(), SHUT_RDWR);
    }

    std::atomic<bool> sent{false};
    StatementOutcome outcome;

private:
    void Run(const std::string& Sql)
    {
        try {
            TQUELDADatabaseManager& daten = DatabaseServer::Daten(*FSession);
            TQUELDAStatementManager statement(daten);
            statement.PrepareStatement(Sql);
            TQUELDACursor* result = nullptr;
            std::string plan;
            FExecuting = true;
            statement.ExecuteStatement(result, 0, {}, {}, false, plan);
            if (result != nullptr)
                outcome.Rows = StatementRows(*result);
        } catch (const EQUELDAEngineError& e) {
            outcome.Code = e.ErrorCode();
            outcome.Text = e.ErrorMessage();
        }
        sent = true;
    }

    std::unique_ptr<TQUELDASessionManager> FSession;
    std::atomic<bool> FExecuting{false};
    std::thread FThread;
};

// The settings of kvx-dbserver for Folder (with Extra lines), whose
// folder "daten" holds "Adressen" of 200 rows: the file's name.
std::string DaemonWithDaten(const TempDir& Folder, const std::string& Extra)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    const std::string daten = Folder.file("daten");
    std::filesystem::create_directories(daten);
    CreateAdressenTable(daten);
    FillAdressen(daten, NumberedAdressen(200));
    writeFile(Folder.file("kvx.conf"), "main_address = 127.0.0.1\nmain_port = 0\n"
                                       "admin_address = 127.0.0.1\nadmin_port = 0\nencrypted_only = no\n"
                                       "config_file = " + Folder.file("server.scf") + "\n"
                                       "log_file = " + Folder.file("server.log") + "\n" + Extra);
    return Folder.file("kvx.conf");
}

// The server's ports once it listens, and "Daten" published through its
// administration.
bool DaemonPublishesDaten(DaemonProcess& Server, const TempDir& Folder, int& Main)
{
    int adminPort = 0;
    if (!Server.Ports(Main, adminPort))
        return false;
    auto adminSession = ClientSession(adminPort);
    adminSession->SetIsEncrypted(true);
    adminSession->RemoteConnection().Connect();
    adminSession->RemoteConnection().Login();
    TQUELDARemoteAdmin(*adminSession).AddRemoteDatabase("Daten", "", Folder.file("daten"));
    return true;
}

bool LogHas(ServerUnderTest& Server, const std::string& Text)
{
    for (const TQUELDALogRecord& record : Server.Log())
        if (kvx::server::LogRecordText(record, kvx::server::LogText) == Text)
            return true;
    return false;
}

} // namespace

TEST(StatementCancelTest, AStatementWhoseClientClosedItsConnectionIsCancelled)
{
    DatabaseServer server(NumberedAdressen(200));
    TQUELDAServerManager& manager = server.server.Manager();
    {
        RunningStatement running(server.server.Port(), CartesianCount);
        ASSERT_TRUE(WaitUntil([&] { return running.sent.load(); }));
        running.CloseConnection();
        // Observed by the server's count, not by a time: without the
        // cancel the statement held its thread and a core for hours.
        EXPECT_TRUE(WaitUntil([&] { return manager.CancelledRequests(TQUELDACancelReason::ClientGone) == 1; }, 600));
        running.Join();
        EXPECT_NE(running.outcome.Code, 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return manager.RunningRequests() == 0; }));
    EXPECT_TRUE(LogHas(server.server, "Request cancelled, the client closed its connection"));
    // The server serves the next client as before.
    auto client = server.Client();
    const StatementOutcome count = RunStatement(DatabaseServer::Daten(*client), "SELECT COUNT(*) FROM Adressen");
    EXPECT_EQ(count.Code, 0) << count.Text;
    EXPECT_EQ(count.Rows, std::vector<std::string>{"200"});
}

TEST(StatementCancelTest, TheStopCancelsARunningStatementAndAnswersItsClientWithTheStoppingCode)
{
    DatabaseServer server(NumberedAdressen(200));
    TQUELDAServerManager& manager = server.server.Manager();
    RunningStatement running(server.server.Port(), CartesianCount);
    ASSERT_TRUE(WaitUntil([&] { return running.sent.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return manager.RunningRequests() == 1; }));
    // Without the cancel the stop waited for the statement's end.
    manager.StopMainServer();
    running.Join();
    EXPECT_EQ(running.outcome.Code, QUELDA_REMOTECOMMLOST);
    EXPECT_EQ(running.outcome.Text, kvx::server::ServerStoppingText);
    EXPECT_EQ(manager.CancelledRequests(TQUELDACancelReason::Stop), 1);
    EXPECT_EQ(manager.RunningRequests(), 0);
}

// Each bound refuses what goes beyond it with its own code, the statement's
// memory goes back to its user, and the session goes on.
TEST(StatementCancelTest, TheTimeAndMemoryBoundsCancelWithTheirCodes)
{
    std::string inList = "SELECT ID FROM Adressen WHERE ID IN (0";
    for (int i = 1; i < 200000; ++i)
        inList += "," + std::to_string(i);
    inList += ")";
    constexpr std::int64_t MiB = 1024 * 1024;
    struct Case {
        const char* what;
        std::int32_t timeLimit;
        std::int64_t statementMemory;
        std::int64_t userMemory;
        std::string sql;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"time", 1, 0, 0, CartesianCount, QUELDA_STATEMENTTIMELIMIT, "1"},
        {"memory of the statement", 0, MiB, 0, inList, QUELDA_STATEMENTMEMORYLIMIT, "1"},
        {"memory of the user's statements", 0, 0, MiB, inList, QUELDA_USERMEMORYLIMIT, "1"},
    };
    DatabaseServer server(NumberedAdressen(200));
    TQUELDAServerManager& manager = server.server.Manager();
    auto client = server.Client();
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
    for (const Case& c : cases) {
        manager.SetStatementTimeLimitSeconds(c.timeLimit);
        manager.SetStatementMemoryLimit(c.statementMemory);
        manager.SetUserMemoryLimit(c.userMemory);
        try {
            TQUELDAStatementManager statement(daten);
            statement.PrepareStatement(c.sql);
            TQUELDACursor* result = nullptr;
            std::string plan;
            statement.ExecuteStatement(result, 0, {}, {}, false, plan);
            ADD_FAILURE() << c.what << ": not cancelled";
        } catch (const EQUELDAEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.what << ": " << e.Message();
            EXPECT_EQ(e.ErrorMessage(), c.message) << c.what;
            EXPECT_EQ(e.ErrorUserName(), "Admin") << c.what;
            EXPECT_EQ(e.ErrorRemoteName(), "127.0.0.1") << c.what;
        }
        if (TQUELDAMemoryBudget* budget = manager.UserMemory("Admin"))
            EXPECT_EQ(budget->Used(), 0) << c.what;
        EXPECT_EQ(manager.RunningRequests(), 0) << c.what;
        // Within the bounds the same session goes on.
        const StatementOutcome count = RunStatement(daten, "SELECT COUNT(*) FROM Adressen WHERE ID IN (1, 2, 3)");
        EXPECT_EQ(count.Code, 0) << c.what << ": " << count.Text;
        EXPECT_EQ(count.Rows, std::vector<std::string>{"3"}) << c.what;
    }
}

// An UPDATE cancelled after half its rows (the scope is cancelled from the
// record trigger of its 100th row) rolls its own transaction back: no row
// changed, the table's lock given back.
TEST(StatementCancelTest, ACancelledUpdateLeavesTheTableAsItWas)
{
    DatabaseServer server(NumberedAdressen(200));
    int rows = 0;
    GetEngineManager().OnTrigger = [&](std::uint8_t, TQUELDASessionManager&, TQUELDASessionDatabase&,
                                       TQUELDABaseObject&, std::int32_t, std::uint8_t*, std::uint8_t*) {
        TQUELDACancelScope* scope = TQUELDACancelScope::Current();
        if (scope != nullptr && ++rows == 100)
            scope->Cancel(TQUELDACancelReason::Time);
    };
    kvx::TScopeGuard untrigger([] { GetEngineManager().OnTrigger = nullptr; });
    auto client = server.Client();
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
    const StatementOutcome update = RunStatement(daten, "UPDATE Adressen SET Ort = 'Neu'");
    EXPECT_EQ(update.Code, QUELDA_STATEMENTTIMELIMIT) << update.Text;
    EXPECT_GE(rows, 100);
    GetEngineManager().OnTrigger = nullptr;
    const StatementOutcome changed = RunStatement(daten, "SELECT COUNT(*) FROM Adressen WHERE Ort = 'Neu'");
    EXPECT_EQ(changed.Code, 0) << changed.Text;
    EXPECT_EQ(changed.Rows, std::vector<std::string>{"0"});
    // Another session writes the table at once: nothing of the cancelled
    // statement holds it.
    auto other = server.Client();
    const StatementOutcome write = RunStatement(DatabaseServer::Daten(*other), "UPDATE Adressen SET Ort = 'Zwei' WHERE ID = 2");
    EXPECT_EQ(write.Code, 0) << write.Text;
    EXPECT_EQ(write.RowsAffected, 1);
}

// kvx-dbserver on SIGTERM while a client's statement runs for hours: the
// statement is cancelled, its client answered with the stopping code, and
// the server exits cleanly. The test ends with the server's exit.
TEST(StatementCancelTest, SigtermDuringALongStatementEndsTheServerAndAnswersTheClient)
{
    TempDir folder;
    DaemonProcess server(DaemonWithDaten(folder, {}));
    int main = 0;
    ASSERT_TRUE(DaemonPublishesDaten(server, folder, main));
    RunningStatement running(main, CartesianCount);
    ASSERT_TRUE(WaitUntil([&] { return running.sent.load(); }));
    server.Signal(SIGTERM);
    running.Join();
    EXPECT_EQ(running.outcome.Code, QUELDA_REMOTECOMMLOST);
    EXPECT_EQ(running.outcome.Text, kvx::server::ServerStoppingText);
    EXPECT_EQ(server.Wait(), 0);
    const std::string errors = server.Errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

// A stop ends every connection at once: their ends sweep no sessions (each
// sweep went over all sessions and waited for those the others held, so a
// stop with 1,000 sessions took 12 s); the sessions stay for a reconnect
// after a new start, or go with the manager. Counted, not timed: the
// sweep's lines in the log (docs/database-server.md has the times).
TEST(ServerStopTest, TheConnectionsAStopEndsSweepNoSessions)
{
    ServerUnderTest server;
    TQUELDAServerConfig config;
    server.Config().GetServer(config);
    config.MaxDeadSessions = 0;  // each connection's end would sweep
    config.DeadSessionInterval = 3600;
    server.Config().ModifyServer(config);
    server.Manager().SetDeadSessionInterval(3600 * 1000);
    std::vector<std::unique_ptr<TQUELDASessionManager>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(ClientSession(server.Port()));
        clients.back()->RemoteConnection().Connect();
        clients.back()->RemoteConnection().Login();
    }
    server.Manager().StopMainServer();
    EXPECT_TRUE(WaitUntil([&] { return server.Manager().GetConnectedServerSessionCount() == 0; }));
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 5);
    EXPECT_FALSE(LogHas(server, "Dead session removed"));
    // After a new start the sweep takes them as always.
    GetEngineManager().StartMainServer();
    server.Manager().RemoveDeadSessions();
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 0);
    EXPECT_TRUE(LogHas(server, "Dead session removed"));
}

// kvx-dbserver takes the bound of its settings file: a statement beyond it
// is cancelled with 11320 and the server goes on.
TEST(StatementCancelTest, TheSettingsFilesTimeBoundCancelsAStatement)
{
    TempDir folder;
    DaemonProcess server(DaemonWithDaten(folder, "statement_time_limit = 1\n"));
    int main = 0;
    ASSERT_TRUE(DaemonPublishesDaten(server, folder, main));
    {
        RunningStatement running(main, CartesianCount);
        running.Join();
        EXPECT_EQ(running.outcome.Code, QUELDA_STATEMENTTIMELIMIT) << running.outcome.Text;
        EXPECT_EQ(running.outcome.Text, "1");
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// kvx-dbserver on SIGTERM after clients left sessions that hold UNIONs of
// hundreds of queries (a result table each): the stop frees them and the
// server exits cleanly. Before, freeing such a session went over the
// database's lists of result tables for every table it closed: a UNION of
// 10,000 queries held the stop for 44 s, five of them beyond a minute
// (docs/database-server.md has the figures).
TEST(ServerStopTest, SigtermEndsAServerWhoseLeftSessionsHoldUnionsOfManyQueries)
{
    TempDir folder;
    DaemonProcess server(DaemonWithDaten(folder, "statement_memory_mb = 0\nuser_memory_mb = 0\n"));
    int main = 0;
    ASSERT_TRUE(DaemonPublishesDaten(server, folder, main));
    std::string sql;
    for (int i = 1; i <= 300; ++i)
        sql += (i == 1 ? "" : " UNION ") + std::string("SELECT ID FROM Adressen WHERE ID = ") + std::to_string(i);
    std::vector<std::unique_ptr<TQUELDASessionManager>> clients;
    std::vector<std::unique_ptr<TQUELDAStatementManager>> kept;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ClientSession(main));
        clients.back()->RemoteConnection().TimeOut = 600;
        clients.back()->RemoteConnection().Connect();
        clients.back()->RemoteConnection().Login();
        kept.push_back(std::make_unique<TQUELDAStatementManager>(DatabaseServer::Daten(*clients.back())));
        kept.back()->PrepareStatement(sql);
        ::shutdown(clients.back()->RemoteConnection().Socket()->Socket().Handle(), SHUT_RDWR);
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    const std::string errors = server.Errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

// kvx-dbserver takes its memory bounds from its settings file, and they
// count what sessions keep: a client's kept IN lists fill the user's bound
// until the next is refused with 11322 (before, every prepare was answered
// and the server grew without bound), the session kept for a reconnect of a
// client whose line broke still counts for the user's next session, and a
// UNION of 200 queries is beyond a statement's bound of 2 MiB. The server
// stops cleanly with what the sessions keep.
TEST(StatementCancelTest, TheSettingsFilesMemoryBoundsCountWhatSessionsKeep)
{
    TempDir folder;
    DaemonProcess server(DaemonWithDaten(folder, "statement_memory_mb = 2\nuser_memory_mb = 8\n"));
    int main = 0;
    ASSERT_TRUE(DaemonPublishesDaten(server, folder, main));
    const auto client = [main] {
        auto session = ClientSession(main);
        session->RemoteConnection().Connect();
        session->RemoteConnection().Login();
        return session;
    };
    auto first = client();
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*first);
    std::string unionOfQueries;
    for (int i = 1; i <= 200; ++i)
        unionOfQueries += (i == 1 ? "" : " UNION ") + std::string("SELECT ID FROM Adressen WHERE ID = ") +
                          std::to_string(i);
    const StatementOutcome refusedUnion = RunStatement(daten, unionOfQueries);
    EXPECT_EQ(refusedUnion.Code, QUELDA_STATEMENTMEMORYLIMIT) << refusedUnion.Text;
    EXPECT_EQ(refusedUnion.Text, "2");

    std::string list = "SELECT ID FROM Adressen WHERE ID IN (0";
    for (int i = 1; i < 500; ++i)
        list += "," + std::to_string(i);
    list += ")";
    const auto prepare = [&list](TQUELDADatabaseManager& Database, std::unique_ptr<TQUELDAStatementManager>& Kept) {
        Kept = std::make_unique<TQUELDAStatementManager>(Database);
        try {
            Kept->PrepareStatement(list);
        } catch (const EQUELDAEngineError& e) {
            Kept.reset();
            return static_cast<int>(e.ErrorCode());
        }
        return 0;
    };
    std::vector<std::unique_ptr<TQUELDAStatementManager>> kept;
    int code = 0;
    while (code == 0 && kept.size() < 40) {
        kept.emplace_back();
        code = prepare(daten, kept.back());
    }
    EXPECT_EQ(code, QUELDA_USERMEMORYLIMIT) << kept.size() << " kept lists";
    EXPECT_GE(kept.size(), 3u);

    ::shutdown(first->RemoteConnection().Socket()->Socket().Handle(), SHUT_RDWR);
    auto second = client();
    std::unique_ptr<TQUELDAStatementManager> refused;
    EXPECT_EQ(prepare(DatabaseServer::Daten(*second), refused), QUELDA_USERMEMORYLIMIT)
        << "the session kept for a reconnect holds its lists";

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    const std::string errors = server.Errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}
