// The load run: kvx-dbserver (a child process) under many concurrent
// loopback clients doing short transactions and reads, some through a
// relay that cuts their connections mid-request and mid-transaction, some
// in client processes killed with SIGKILL inside a transaction. Afterwards:
// every transaction whose commit was answered is in the table, none whose
// commit was never sent is, and one cut during its commit is there whole
// or not at all; with dead sessions expiring after 2 s the sweeps leave no
// session, a new client locks the table, and the table verifies.
// KVX_LONG_RUN_STEPS sets the transactions per client (1 in CI).
#include "engine/foundation/remote/RemoteAdmin.h"
#include "engine/storage/maintenance/Repair.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/Equivalence.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/engine/storage/maintenance/KilledChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvx::test;

namespace {

constexpr int LoadClients = 200;
constexpr int LoadRelayEvery = 5;  // every fifth client goes through the relay

// What a client knows of one transaction's commit.
enum class LoadCommit { NotSent, Uncertain, Answered };

// A loopback relay to the server that cuts each connection after a chosen
// number of request bytes (mid-request, mid-transaction, mid-commit).
class LoadRelay {
public:
    LoadRelay(int Target, std::uint32_t Seed)
        : FRandom(Seed), FRelay(Target, [this](int Client, int Server) -> LoopbackRelay::Work {
              // Most connections are cut within their first requests; some
              // live long enough to reach a commit.
              const long budget = std::uniform_int_distribution<long>(0, 6000)(FRandom);
              return [this, Client, Server, budget] { Pipe(Client, Server, budget); };
          })
    {
    }
    int Port() const { return FRelay.Port(); }
    int Cuts() const { return FCuts; }

private:
    void Pipe(int Client, int Server, long Budget)
    {
        char buffer[8192];
        bool cut = false;
        while (!FRelay.Stopping() && !cut) {
            pollfd ends[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
            if (::poll(ends, 2, 50) <= 0)
                continue;
            if (ends[0].revents != 0) {
                const ssize_t n = ::recv(Client, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                const ssize_t pass = std::min<ssize_t>(n, Budget);
                if (pass > 0 && ::send(Server, buffer, static_cast<std::size_t>(pass), MSG_NOSIGNAL) != pass)
                    break;
                Budget -= pass;
                if (pass < n) {
                    cut = true;
                    ++FCuts;
                }
            }
            if (!cut && ends[1].revents != 0) {
                const ssize_t n = ::recv(Server, buffer, sizeof(buffer), 0);
                if (n <= 0 || ::send(Client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
        }
        ::close(Client);
        ::close(Server);
    }

    std::mt19937 FRandom;  // the accept thread's
    std::atomic<int> FCuts{0};
    LoopbackRelay FRelay;  // last: its threads use the members above
};

// A logged-in client of Port and its database "Daten".
std::unique_ptr<TQUELDASessionManager> LoadClient(int Port)
{
    auto session = ClientSession(Port);
    session->RemoteConnection().TimeOut = 60;
    session->SetLockRetryCount(50);
    session->SetLockWaitTime(20);
    session->RemoteConnection().Connect();
    session->RemoteConnection().Login();
    return session;
}

TQUELDADatabaseManager& LoadDaten(TQUELDASessionManager& Session)
{
    return static_cast<TQUELDADatabaseManager&>(*Session.OpenDatabase("Daten", {}, false, false, true));
}

// The two rows of transaction T of client C.
std::pair<std::int32_t, std::int32_t> LoadRowIDs(int C, int T)
{
    const std::int32_t first = 1000 + C * 1000 + T * 2;
    return {first, first + 1};
}

// One client: its transactions (two rows each) and a read after each.
void LoadClientRun(int Port, int C, int Transactions, std::vector<LoadCommit>& Outcome)
{
    try {
        auto session = LoadClient(Port);
        TQUELDADatabaseManager& daten = LoadDaten(*session);
        {
            TQUELDACursorDatabaseLink link(daten);
            TQUELDACursor cursor(link);
            cursor.SetTableName("Adressen");
            cursor.OpenCursor();
            std::vector<std::uint8_t> record(cursor.RecordSize());
            for (int t = 0; t < Transactions; ++t) {
                const auto [a, b] = LoadRowIDs(C, t);
                daten.StartTransaction(false);
                EquivalenceRun::Append(cursor, {a, "Last " + std::to_string(a), "Ort", {}});
                EquivalenceRun::Append(cursor, {b, "Last " + std::to_string(b), "Ort", {}});
                Outcome[static_cast<std::size_t>(t)] = LoadCommit::Uncertain;
                daten.CommitTransaction(false, true, false);
                Outcome[static_cast<std::size_t>(t)] = LoadCommit::Answered;
                cursor.SetToBegin();
                for (int i = 0; i < 5 && cursor.GetNextRecord(record.data()) == 0; ++i) {
                }
            }
            cursor.CloseCursor();
        }
        session->CloseDatabase(&daten, false);
        session->RemoteConnection().Logout();
    } catch (...) {
        // A cut connection or a lock not had: the outcome says how far it got.
    }
}

// The table Adressen of a database, open in a cursor.
struct LoadAdressen {
    explicit LoadAdressen(TQUELDADatabaseManager& Database) : link(Database), cursor(link)
    {
        cursor.SetTableName("Adressen");
        cursor.OpenCursor();
    }
    TQUELDACursorDatabaseLink link;
    TQUELDACursor cursor;
};

// A client process killed with SIGKILL inside its transaction (of all
// tables) after it appended the rows First and First + 1 and, with
// LockFirst, locked the table's first record; true when it got there.
bool LoadKilledInTransaction(int Port, std::int32_t First, bool LockFirst = false)
{
    return KillChildWhenReached([&](const std::function<void()>& reached) {
        auto session = LoadClient(Port);
        TQUELDADatabaseManager& database = LoadDaten(*session);
        LoadAdressen adressen(database);
        TQUELDACursor& cursor = adressen.cursor;
        database.StartTransaction(false);
        if (LockFirst) {
            std::vector<std::uint8_t> record(cursor.RecordSize());
            cursor.SetToBegin();
            cursor.GetNextRecord(record.data());
            cursor.GetCurrentRecord(record.data(), true);
        }
        EquivalenceRun::Append(cursor, {First, "Tot", "Ort", {}});
        EquivalenceRun::Append(cursor, {First + 1, "Tot", "Ort", {}});
        reached();
    });
}

// The IDs in the table, read by a local session; Sound when it verifies.
std::set<std::int32_t> LoadStoredIDs(const std::string& Folder, bool& Sound)
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    auto& database = static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Check", Folder, false, false, false));
    std::set<std::int32_t> ids;
    {
        TQUELDACursorDatabaseLink link(database);
        TQUELDACursor cursor(link);
        cursor.SetTableName("Adressen");
        cursor.OpenCursor();
        std::vector<std::uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0)
            ids.insert(EquivalenceRun::RowID(cursor, record.data()));
        cursor.CloseCursor();
        TQUELDARepairOptions verify;
        verify.VerifyOnly = true;
        Sound = RepairTable(link, "Adressen", verify);
    }
    session->CloseDatabase(&database, false);
    return ids;
}

// The settings of the server of a load run: loopback, ports picked by the
// system, its files in the folder.
void WriteLoadServerSettings(const TempDir& folder)
{
    writeFile(folder.file("kvx.conf"), "name = LoadServer\n"
                                       "main_address = 127.0.0.1\n"
                                       "main_port = 0\n"
                                       "admin_address = 127.0.0.1\n"
                                       "admin_port = 0\n"
                                       "encrypted_only = no\n"
                                       "config_file = " + folder.file("server.scf") + "\n"
                                       "log_file = " + folder.file("server.log") + "\n");
}

// The folder of a load run: the database folder "daten" with the table
// Adressen, and the server's settings; the database folder's name.
std::string PrepareLoadFolder(const TempDir& folder)
{
    const std::string daten = folder.file("daten");
    std::filesystem::create_directories(daten);
    CreateAdressenTable(daten);
    WriteLoadServerSettings(folder);
    return daten;
}

// An administrator's session of the server, which publishes "Daten" and
// lets the user Admin hold 1,000 connections.
std::unique_ptr<TQUELDASessionManager> LoadAdminSession(int AdminPort, const std::string& Daten)
{
    auto adminSession = ClientSession(AdminPort);
    adminSession->SetIsEncrypted(true);
    adminSession->RemoteConnection().TimeOut = 60;
    adminSession->RemoteConnection().Connect();
    adminSession->RemoteConnection().Login();
    TQUELDARemoteAdmin admin(*adminSession);
    admin.AddRemoteDatabase("Daten", "", Daten);
    admin.ModifyRemoteUser("Admin", "ZRWatch", "", true, 1000);
    return adminSession;
}

} // namespace

TEST(LoadRunTest, ConcurrentClientsWithCutConnectionsAndKilledProcessesKeepEveryTransactionWhole)
{
    const int transactions = LongRunCount(1, 50);
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TempDir folder;
    const std::string daten = PrepareLoadFolder(folder);
    DaemonProcess server(folder.file("kvx.conf"));
    int main = 0, adminPort = 0;
    ASSERT_TRUE(server.Ports(main, adminPort));

    auto adminSession = LoadAdminSession(adminPort, daten);
    TQUELDARemoteAdmin admin(*adminSession);
    TQUELDAServerConfig settings;
    admin.GetRemoteConfig(settings);
    settings.MaxConnections = 1000;
    settings.DeadSessionInterval = 1;
    settings.DeadSessionExpires = 2;
    admin.ModifyRemoteConfig(settings);

    // Client processes killed inside their transactions, before any
    // thread of this process runs.
    std::vector<std::int32_t> killedIDs;
    for (int k = 0; k < 3; ++k) {
        const std::int32_t first = 900000 + k * 2;
        killedIDs.push_back(first);
        killedIDs.push_back(first + 1);
        EXPECT_TRUE(LoadKilledInTransaction(main, first)) << k;
    }

    std::vector<std::vector<LoadCommit>> outcomes(LoadClients,
                                                  std::vector<LoadCommit>(static_cast<std::size_t>(transactions),
                                                                          LoadCommit::NotSent));
    int cuts = 0;
    {
        LoadRelay relay(main, 20261212);
        ASSERT_GT(relay.Port(), 0);
        std::vector<std::thread> clients;
        for (int c = 0; c < LoadClients; ++c) {
            const int port = c % LoadRelayEvery == 0 ? relay.Port() : main;
            clients.emplace_back([&, c, port] { LoadClientRun(port, c, transactions, outcomes[static_cast<std::size_t>(c)]); });
        }
        for (std::thread& client : clients)
            client.join();
        cuts = relay.Cuts();
    }
    EXPECT_GT(cuts, 0) << "the relay cut connections";

    // The sweeps remove every dead session; then a new client gets the
    // table's lock.
    EXPECT_TRUE(WaitUntil([&] { return admin.GetRemoteSessionCount() == 0; }, 120));
    {
        auto fresh = LoadClient(main);
        TQUELDADatabaseManager& database = LoadDaten(*fresh);
        {
            TQUELDACursorDatabaseLink link(database);
            TQUELDACursor cursor(link);
            cursor.SetTableName("Adressen");
            cursor.OpenCursor();
            EXPECT_NO_THROW(cursor.LockTable());
            EXPECT_NO_THROW(cursor.UnlockTable());
            cursor.CloseCursor();
        }
        fresh->CloseDatabase(&database, false);
        fresh->RemoteConnection().Logout();
    }
    adminSession.reset();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    const std::string errors = server.Errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;

    bool sound = false;
    const std::set<std::int32_t> stored = LoadStoredIDs(daten, sound);
    EXPECT_TRUE(sound) << "the table verifies";
    int answered = 0;
    for (int c = 0; c < LoadClients; ++c) {
        for (int t = 0; t < transactions; ++t) {
            const auto [a, b] = LoadRowIDs(c, t);
            const bool hasA = stored.count(a) != 0;
            const bool hasB = stored.count(b) != 0;
            switch (outcomes[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)]) {
            case LoadCommit::Answered:
                ++answered;
                EXPECT_TRUE(hasA && hasB) << "client " << c << ", transaction " << t;
                break;
            case LoadCommit::NotSent:
                EXPECT_FALSE(hasA || hasB) << "client " << c << ", transaction " << t;
                break;
            case LoadCommit::Uncertain:
                EXPECT_EQ(hasA, hasB) << "client " << c << ", transaction " << t << ": whole or not at all";
                break;
            }
        }
    }
    EXPECT_GT(answered, 0) << "transactions went through";
    for (const std::int32_t id : killedIDs)
        EXPECT_EQ(stored.count(id), 0u) << id;
}

// Two hundred clients connecting at the same moment: none is turned away,
// neither by the listener's backlog nor by the bound of connections before
// their login (they would otherwise push one another out); each connects,
// logs in and commits a transaction.
TEST(LoadRunTest, TwoHundredClientsConnectingAtOnceAreEachServed)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TempDir folder;
    const std::string daten = PrepareLoadFolder(folder);
    DaemonProcess server(folder.file("kvx.conf"));
    int main = 0, adminPort = 0;
    ASSERT_TRUE(server.Ports(main, adminPort));
    {
        auto adminSession = LoadAdminSession(adminPort, daten);
        TQUELDARemoteAdmin admin(*adminSession);
        TQUELDAServerConfig settings;
        admin.GetRemoteConfig(settings);
        settings.MaxConnections = 1000;
        admin.ModifyRemoteConfig(settings);
    }

    // What each client met: empty when it committed.
    std::vector<std::string> failures(LoadClients, "not run");
    {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> clients;
        for (int c = 0; c < LoadClients; ++c) {
            clients.emplace_back([&, c] {
                // All threads made before any connects.
                ++ready;
                while (!go.load())
                    std::this_thread::yield();
                std::string& failure = failures[static_cast<std::size_t>(c)];
                try {
                    failure = "connect";
                    auto session = ClientSession(main);
                    session->RemoteConnection().TimeOut = 60;
                    // Two hundred transactions on one table take their turns.
                    session->SetLockRetryCount(255);
                    session->SetLockWaitTime(400);
                    session->RemoteConnection().Connect();
                    failure = "login";
                    session->RemoteConnection().Login();
                    failure = "transaction";
                    TQUELDADatabaseManager& database = LoadDaten(*session);
                    {
                        TQUELDACursorDatabaseLink link(database);
                        TQUELDACursor cursor(link);
                        cursor.SetTableName("Adressen");
                        cursor.OpenCursor();
                        const auto [a, b] = LoadRowIDs(c, 0);
                        database.StartTransaction(false);
                        EquivalenceRun::Append(cursor, {a, "Last " + std::to_string(a), "Ort", {}});
                        EquivalenceRun::Append(cursor, {b, "Last " + std::to_string(b), "Ort", {}});
                        database.CommitTransaction(false, true, false);
                        cursor.CloseCursor();
                    }
                    session->CloseDatabase(&database, false);
                    session->RemoteConnection().Logout();
                    failure.clear();
                } catch (const std::exception& e) {
                    failure += std::string(": ") + e.what();
                }
            });
        }
        while (ready.load() < LoadClients)
            std::this_thread::yield();
        go = true;
        for (std::thread& client : clients)
            client.join();
    }
    for (int c = 0; c < LoadClients; ++c)
        EXPECT_EQ(failures[static_cast<std::size_t>(c)], "") << "client " << c;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    bool sound = false;
    const std::set<std::int32_t> stored = LoadStoredIDs(daten, sound);
    EXPECT_TRUE(sound);
    for (int c = 0; c < LoadClients; ++c) {
        const auto [a, b] = LoadRowIDs(c, 0);
        EXPECT_TRUE(stored.count(a) != 0 && stored.count(b) != 0) << "client " << c;
    }
}

// SIGTERM while a killed client's transaction holds the table and other
// clients wait behind it: for the table's write lock (an append), for the
// database's transaction lock (a transaction's start) and for a record the
// dead transaction locked (with the longest retries a client may ask for).
// Each waiting request is answered at once with the stop's error instead of
// waiting out its lock time-out, the server exits cleanly, the dead
// transaction is rolled back and the table holds its rows as before.
TEST(LoadRunTest, SigtermEndsWaitingRequestsAndRollsBackAKilledClientsTransaction)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TempDir folder;
    const std::string daten = PrepareLoadFolder(folder);
    FillAdressen(daten, NumberedAdressen(3));
    // Lock waits as long as they go, and the dead transaction kept until
    // the stop: nothing but the stop ends the waits.
    writeFile(folder.file("kvx.conf"), readFile(folder.file("kvx.conf")) + "lock_wait = 90\ndetached_rollback = 86400\n");
    DaemonProcess server(folder.file("kvx.conf"));
    int main = 0, adminPort = 0;
    ASSERT_TRUE(server.Ports(main, adminPort));
    LoadAdminSession(adminPort, daten).reset();

    EXPECT_TRUE(LoadKilledInTransaction(main, 900000, true));

    // Each waiter notes when its blocking request has left, and what it got.
    // A waiter that asks something first (the record before its lock) calls
    // `blocking` just before the request that waits: the stop must not come
    // between its requests, where it would find the connection ended
    // instead of a waiting request to answer.
    using Blocked = std::function<void(TQUELDADatabaseManager&, TQUELDACursor&, const std::function<void()>& blocking)>;
    struct Waiter {
        Waiter(const char* What, Blocked Call) : what(What), blocked(std::move(Call)) {}
        const char* what;
        Blocked blocked;
        std::atomic<bool> sent{false};
        int code = 0;
        std::string message;
        std::string text;  // the client's own text of the error
    };
    Waiter waiters[] = {
        {"append", [](TQUELDADatabaseManager&, TQUELDACursor& c, const std::function<void()>& blocking) {
             // The writer alone: its error is the reply's (Append's clean-up
             // would ask the closed connection again).
             TQUELDARecordWriter writer(c);
             std::vector<std::uint8_t> record(c.RecordSize());
             writer.InitRecord(record.data());
             PutAdressenRow(c, writer, record.data(), {700, "Wartet", "Ort", {}});
             blocking();
             writer.AppendRecord(record.data());
         }},
        {"start of a transaction",
         [](TQUELDADatabaseManager& d, TQUELDACursor&, const std::function<void()>& blocking) {
             blocking();
             d.StartTransaction(false);
         }},
        {"record lock", [](TQUELDADatabaseManager&, TQUELDACursor& c, const std::function<void()>& blocking) {
             std::vector<std::uint8_t> record(c.RecordSize());
             c.SetToBegin();
             c.GetNextRecord(record.data());
             blocking();
             c.GetCurrentRecord(record.data(), true);
         }},
    };
    std::vector<std::thread> threads;
    for (Waiter& waiter : waiters) {
        threads.emplace_back([&waiter, main] {
            // Outlives the session, whose clean-up sends too.
            bool blocking = false;
            try {
                auto session = LoadClient(main);
                session->SetLockRetryCount(255);
                session->SetLockWaitTime(1000);
                TQUELDADatabaseManager& database = LoadDaten(*session);
                LoadAdressen adressen(database);
                session->RemoteConnection().OnSend = [&waiter, &blocking](std::int32_t, std::uint16_t Percent) {
                    if (blocking && Percent == 100)
                        waiter.sent = true;
                };
                waiter.blocked(database, adressen.cursor, [&blocking] { blocking = true; });
            } catch (const EQUELDAEngineError& e) {
                waiter.code = e.ErrorCode();
                waiter.message = e.ErrorMessage();
                waiter.text = e.Message();
            }
            waiter.sent = true;
        });
    }
    for (Waiter& waiter : waiters)
        EXPECT_TRUE(WaitUntil([&] { return waiter.sent.load(); })) << waiter.what;
    server.Signal(SIGTERM);
    for (std::thread& thread : threads)
        thread.join();
    for (const Waiter& waiter : waiters) {
        EXPECT_EQ(waiter.code, QUELDA_REMOTECOMMLOST) << waiter.what;
        EXPECT_EQ(waiter.message, kvx::server::ServerStoppingText) << waiter.what;
        // The client's text passes the server's reason on.
        EXPECT_EQ(waiter.text, "QUELDA Engine Error # 11276 The connection to the database server at '127.0.0.1' "
                               "has been lost (The database server is stopping)")
            << waiter.what;
    }
    EXPECT_EQ(server.Wait(), 0);
    const std::string errors = server.Errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;

    bool sound = false;
    EXPECT_EQ(LoadStoredIDs(daten, sound), (std::set<std::int32_t>{1, 2, 3}))
        << "the dead transaction rolled back, no waiter's row written";
    EXPECT_TRUE(sound) << "the table verifies";
}
