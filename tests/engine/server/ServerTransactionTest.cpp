// Transactions and locks of kvx-dbserver (a child process) between several
// clients: a transaction's start that waits for another client's
// transaction ends within the server's lock wait, and one whose client gave
// up leaves no transaction behind; a COMMIT of a transaction the server
// rolled back while the client's connection was cut fails and saves
// nothing, and a COMMIT or ROLLBACK of one the server does not have (the
// answer to the COMMIT before was lost) is refused; a user who may only
// read takes no lock, nor an exclusive open, that keeps the writers out;
// a killed client's exclusive open goes with the roll-back of its session;
// a transaction in which a write lost its answer with the line is not
// committed as if it were whole.
#include "engine/foundation/remote/RemoteAdmin.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/Equivalence.h"
#include "tests/support/LineRelay.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/engine/server/StatementSupport.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

using namespace kvx::test;

namespace {

// kvx-dbserver on loopback serving "Daten" (the table Adressen with three
// rows) to the administrator "Admin" (every right) and to the reader
// "leser" (drRead only), with the extra settings given.
class TransactionDaemon {
public:
    explicit TransactionDaemon(const std::string& Settings)
    {
        const std::string daten = FFolder.file("daten");
        std::filesystem::create_directories(daten);
        CreateAdressenTable(daten);
        FillAdressen(daten, NumberedAdressen(3));
        writeFile(FFolder.file("kvx.conf"), "name = TransactionServer\n"
                                            "main_address = 127.0.0.1\n"
                                            "main_port = 0\n"
                                            "admin_address = 127.0.0.1\n"
                                            "admin_port = 0\n"
                                            "config_file = " + FFolder.file("server.scf") + "\n"
                                            "log_file = " + FFolder.file("server.log") + "\n" + Settings);
        FServer = std::make_unique<DaemonProcess>(FFolder.file("kvx.conf"));
        int admin = 0;
        if (!FServer->Ports(FPort, admin))
            return;
        auto adminSession = ClientSession(admin);
        adminSession->SetIsEncrypted(true);
        adminSession->RemoteConnection().Connect();
        adminSession->RemoteConnection().Login();
        TQUELDARemoteAdmin remote(*adminSession);
        remote.AddRemoteDatabase("Daten", "", daten);
        remote.ModifyRemoteUser("Admin", "ZRWatch", "", true, 100);
        remote.AddRemoteUser("leser", "lesen", "", false, 10);
        remote.AddRemoteDatabaseUser("Daten", "leser", 1 << drRead);
        adminSession->RemoteConnection().Logout();
    }

    int Port() const { return FPort; }

    // A logged-in client of the server.
    std::unique_ptr<TQUELDASessionManager> Client(const std::string& User = "Admin",
                                                  const std::string& Password = "ZRWatch")
    {
        auto session = ClientSession(FPort, User, Password);
        session->SetLockRetryCount(2);
        session->SetLockWaitTime(20);
        session->RemoteConnection().Connect();
        session->RemoteConnection().Login();
        return session;
    }
    static TQUELDADatabaseManager& Daten(TQUELDASessionManager& Session)
    {
        return static_cast<TQUELDADatabaseManager&>(*Session.OpenDatabase("Daten", {}, false, false, true));
    }
    // The IDs stored now, as a new client reads them.
    std::vector<std::string> StoredIDs()
    {
        auto reader = Client();
        return RunStatement(Daten(*reader), "SELECT ID FROM Adressen ORDER BY ID").Rows;
    }
    // The lines of the server's log that hold Text.
    int Logged(const std::string& Text) const
    {
        std::ifstream log(FFolder.file("server.log"));
        int lines = 0;
        for (std::string line; std::getline(log, line);)
            lines += line.find(Text) != std::string::npos ? 1 : 0;
        return lines;
    }

private:
    TempDir FFolder;
    std::unique_ptr<DaemonProcess> FServer;
    int FPort = 0;
};

std::string TransactionInsert(std::int32_t ID)
{
    return "INSERT INTO Adressen (ID, Name) VALUES (" + std::to_string(ID) + ", 'neu')";
}

// A loopback relay to the server that passes requests and answers, except
// the answer it is told to drop: that one it swallows and cuts the client's
// connection, as a line that breaks in the moment the answer comes.
class AnswerDroppingRelay {
public:
    explicit AnswerDroppingRelay(int Target)
        : FRelay(Target, [this](int Client, int Server) -> LoopbackRelay::Work {
              return [this, Client, Server] { Pipe(Client, Server); };
          })
    {
    }
    int Port() const { return FRelay.Port(); }
    // The next answer of the server (the client waits for none meanwhile).
    void DropNextAnswer() { FDrop = true; }
    int Dropped() const { return FDropped; }

private:
    void Pipe(int Client, int Server)
    {
        char buffer[8192];
        while (!FRelay.Stopping()) {
            pollfd ends[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
            if (::poll(ends, 2, 50) <= 0)
                continue;
            if (ends[0].revents != 0) {
                const ssize_t n = ::recv(Client, buffer, sizeof(buffer), 0);
                if (n <= 0 || ::send(Server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
            if (ends[1].revents != 0) {
                const ssize_t n = ::recv(Server, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                if (FDrop.exchange(false)) {
                    ++FDropped;
                    break;
                }
                if (::send(Client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
        }
        ::close(Client);
        ::close(Server);
    }

    std::atomic<bool> FDrop{false};
    std::atomic<int> FDropped{0};
    LoopbackRelay FRelay;  // last: its threads use the members above
};

} // namespace

// Client A holds a transaction; client B asks to start one, waiting with a
// client time-out far longer than the server's lock wait. B gets the lock
// error once the lock wait is over, not a lost connection after its own
// time-out (the transaction lock waited the engine's 90 s), and starts
// one as soon as A's has ended.
TEST(ServerTransactionTest, AStartWaitingForAnotherTransactionEndsWithinTheLockWait)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TransactionDaemon server("lock_wait = 1\n");
    ASSERT_GT(server.Port(), 0);
    auto a = server.Client();
    TQUELDADatabaseManager& holder = TransactionDaemon::Daten(*a);
    holder.StartTransaction(false);

    auto b = server.Client();
    b->RemoteConnection().TimeOut = 60;
    TQUELDADatabaseManager& waiter = TransactionDaemon::Daten(*b);
    for (const char* how : {"request", "SQL"}) {
        const int code = std::string(how) == "SQL" ? RunStatement(waiter, "START TRANSACTION").Code
                                                   : RaisedEngineError([&] { waiter.StartTransaction(false); });
        EXPECT_EQ(code, QUELDA_TRANSLOCK) << how;
        EXPECT_FALSE(waiter.InTransaction()) << how;
    }
    holder.CommitTransaction(false, true, false);
    EXPECT_EQ(RaisedEngineError([&] { waiter.StartTransaction(false); }), 0);
    EXPECT_EQ(RunStatement(waiter, TransactionInsert(10)).RowsAffected, 1);
    waiter.CommitTransaction(false, true, false);
    EXPECT_EQ(server.StoredIDs(), (std::vector<std::string>{"1", "2", "3", "10"}));
}

// Client B gives up waiting for the transaction lock (its time-out is
// shorter than the server's lock wait) and sees the lost connection. When
// A's transaction ends, the server's wait is granted to a client that is
// gone: the start is taken back. B's next write, on a new connection to
// its session, is stored at once, no other writer is kept out, and the row
// stays after B has left.
TEST(ServerTransactionTest, AStartWhoseClientGaveUpLeavesNoTransactionBehind)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TransactionDaemon server("lock_wait = 60\n");
    ASSERT_GT(server.Port(), 0);
    struct {
        const char* how;
        std::function<void(TQUELDADatabaseManager&)> start;
    } starts[] = {
        {"request", [](TQUELDADatabaseManager& d) { d.StartTransaction(false); }},
        {"SQL", [](TQUELDADatabaseManager& d) {
             const StatementOutcome outcome = RunStatement(d, "START TRANSACTION");
             if (outcome.Code != 0)
                 GetEngineManager().RaiseError(static_cast<std::uint16_t>(outcome.Code));
         }},
    };
    std::int32_t id = 20;
    std::vector<std::string> expected = {"1", "2", "3"};
    int takenBack = 0;
    for (const auto& s : starts) {
        auto a = server.Client();
        TQUELDADatabaseManager& holder = TransactionDaemon::Daten(*a);
        holder.StartTransaction(false);

        auto b = server.Client();
        TQUELDADatabaseManager& gaveUp = TransactionDaemon::Daten(*b);
        b->RemoteConnection().TimeOut = 1;
        EXPECT_EQ(RaisedEngineError([&] { s.start(gaveUp); }), QUELDA_REMOTECOMMLOST) << s.how;
        EXPECT_FALSE(gaveUp.InTransaction()) << s.how;
        b->RemoteConnection().TimeOut = 60;
        holder.CommitTransaction(false, true, false);
        // The server grants the waiting start once A's transaction ends,
        // finds B gone and takes the start back (on its own thread, after
        // A's commit has returned).
        ++takenBack;
        ASSERT_TRUE(WaitUntil([&] { return server.Logged("The client gave up waiting for its request") == takenBack; }))
            << s.how;

        // B's next write finds its session again; a reconnect that meets the
        // server still ending the old request is told as a lost connection,
        // and B tries once more, as its program would.
        ++id;
        StatementOutcome insert = RunStatement(gaveUp, TransactionInsert(id));
        bool lost = false;
        for (int again = 0; again < 3 && (insert.Code == QUELDA_REMOTECOMMLOST || insert.Code == QUELDA_REMOTECONNECT);
             ++again) {
            lost = true;
            insert = RunStatement(gaveUp, TransactionInsert(id));
        }
        // A try whose answer was lost may have stored the row (its outcome
        // is unknown to the client): the next try then meets its key. That
        // the row is there once is checked with the stored IDs below.
        if (lost && insert.Code == QUELDA_KEYVIOL)
            insert = {.RowsAffected = 1};
        EXPECT_EQ(insert.RowsAffected, 1) << s.how << ": " << insert.Code << " " << insert.Text;
        expected.push_back(std::to_string(id));
        auto c = server.Client();
        EXPECT_EQ(RunStatement(TransactionDaemon::Daten(*c), TransactionInsert(++id)).RowsAffected, 1)
            << s.how << ": another writer is not kept out";
        expected.push_back(std::to_string(id));
        b->RemoteConnection().Logout();
        EXPECT_EQ(server.StoredIDs(), expected) << s.how << ": B's row stays after B left";
    }
    EXPECT_EQ(server.Logged("The client gave up waiting for its request"), 2);
}

// A client's connection is cut inside its transaction and the server rolls
// the transaction back after detached_rollback. When the client is back, a
// write of that transaction and its COMMIT (by request or by SQL) are
// refused with 11278, the client's transaction has ended, and nothing of it
// is stored. Its ROLLBACK by SQL is answered as done, as the request's is:
// the transaction is rolled back indeed. The next transaction of the same
// client works as before.
TEST(ServerTransactionTest, ACommitAfterTheServerRolledBackFailsAndSavesNothing)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TransactionDaemon server("detached_rollback = 1\n");
    ASSERT_GT(server.Port(), 0);
    struct {
        const char* how;
        std::function<int(TQUELDADatabaseManager&)> commit;
        int code;
    } commits[] = {
        {"request",
         [](TQUELDADatabaseManager& d) {
             return RaisedEngineError([&] { d.CommitTransaction(false, true, false); });
         },
         QUELDA_REMOTETRANSROLLEDBACK},
        {"SQL", [](TQUELDADatabaseManager& d) { return RunStatement(d, "COMMIT").Code; }, QUELDA_REMOTETRANSROLLEDBACK},
        {"SQL ROLLBACK", [](TQUELDADatabaseManager& d) { return RunStatement(d, "ROLLBACK").Code; }, 0},
    };
    int rolledBack = 0;
    for (const auto& c : commits) {
        auto client = server.Client();
        TQUELDADatabaseManager& daten = TransactionDaemon::Daten(*client);
        daten.StartTransaction(false);
        EXPECT_EQ(RunStatement(daten, TransactionInsert(30)).RowsAffected, 1) << c.how;
        // The line drops; the server gives the transaction up.
        client->RemoteConnection().ChaosDisconnect();
        ++rolledBack;
        ASSERT_TRUE(WaitUntil([&] {
            return server.Logged("Transactions of a disconnected session rolled back") == rolledBack;
        })) << c.how;
        EXPECT_EQ(RunStatement(daten, TransactionInsert(31)).Code, QUELDA_REMOTETRANSROLLEDBACK)
            << c.how << ": a write of the transaction is not stored on its own";
        EXPECT_TRUE(daten.InTransaction()) << c.how;
        EXPECT_EQ(c.commit(daten), c.code) << c.how;
        EXPECT_FALSE(daten.InTransaction()) << c.how << ": the client's transaction has ended";
        EXPECT_EQ(server.StoredIDs(), (std::vector<std::string>{"1", "2", "3"})) << c.how;

        // The server's log names the server as the client's text does, by
        // the address the client reached it at, not by its configured name.
        EXPECT_GE(server.Logged("rolled back by the database server at '127.0.0.1' while the connection was lost"),
                  1)
            << c.how;
        EXPECT_EQ(server.Logged("'TransactionServer'"), 0) << c.how;

        // The session goes on: its next transaction commits.
        daten.StartTransaction(false);
        EXPECT_EQ(RunStatement(daten, TransactionInsert(32)).RowsAffected, 1) << c.how;
        EXPECT_EQ(RaisedEngineError([&] { daten.CommitTransaction(false, true, false); }), 0) << c.how;
        EXPECT_EQ(RunStatement(daten, "DELETE FROM Adressen WHERE ID = 32").RowsAffected, 1) << c.how;
        client->RemoteConnection().Logout();
    }
}

// A user who may only read takes no lock that holds the writers out: a
// table lock and a record lock are refused with 11288 (as a transaction's
// start is), and a writer's UPDATE meanwhile is not held up. The reader
// still reads, and a writer still locks.
TEST(ServerTransactionTest, AReaderTakesNoLockThatKeepsTheWritersOut)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TransactionDaemon server("lock_wait = 1\n");
    ASSERT_GT(server.Port(), 0);
    auto reader = server.Client("leser", "lesen");
    TQUELDADatabaseManager& lesen = TransactionDaemon::Daten(*reader);
    auto writer = server.Client();
    TQUELDADatabaseManager& schreiben = TransactionDaemon::Daten(*writer);
    TQUELDACursorDatabaseLink link(lesen);
    TQUELDACursor cursor(link);
    cursor.SetTableName("Adressen");
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    // The exclusive open on a cursor of its own: the reader's open cursor
    // would refuse it in the client already.
    auto otherReader = server.Client("leser", "lesen");
    TQUELDACursorDatabaseLink otherLink(TransactionDaemon::Daten(*otherReader));
    TQUELDACursor alone(otherLink);
    alone.SetTableName("Adressen");
    alone.SetExclusive(true);

    struct {
        const char* what;
        std::function<void()> take;
    } locks[] = {
        {"table lock", [&] { cursor.LockTable(); }},
        {"record lock", [&] {
             cursor.SetToBegin();
             cursor.GetNextRecord(record.data());
             cursor.GetCurrentRecord(record.data(), true);
         }},
        // An exclusive open would keep every writer's open out as well.
        {"exclusive open", [&] { alone.OpenCursor(); }},
    };
    for (const auto& lock : locks) {
        EXPECT_EQ(RaisedEngineError(lock.take), QUELDA_REMOTENOTAUTH) << lock.what;
        const StatementOutcome update = RunStatement(schreiben, "UPDATE Adressen SET Ort = 'neu' WHERE ID = 1");
        EXPECT_EQ(update.Code, 0) << lock.what << ": " << update.Text;
        EXPECT_EQ(update.RowsAffected, 1) << lock.what;
    }
    EXPECT_FALSE(alone.IsOpen());
    if (alone.IsOpen())
        alone.CloseCursor();
    cursor.SetToBegin();
    EXPECT_EQ(cursor.GetNextRecord(record.data()), 0) << "the reader still reads";
    cursor.CloseCursor();

    TQUELDACursorDatabaseLink writerLink(schreiben);
    TQUELDACursor writerCursor(writerLink);
    writerCursor.SetTableName("Adressen");
    writerCursor.OpenCursor();
    EXPECT_EQ(RaisedEngineError([&] { writerCursor.LockTable(); }), 0) << "a writer still locks";
    writerCursor.UnlockTable();
    writerCursor.CloseCursor();
}

// The answer to a COMMIT is lost on its way (the relay passes the request
// and drops the answer): the server committed, and has no transaction of the
// client any more, so the client's next write is stored at once. A ROLLBACK
// (or another COMMIT) of that transaction is refused as SQL refuses one
// outside a transaction (11950), never answered as done: both rows are
// stored, and the client must not tell its user they were undone.
TEST(ServerTransactionTest, ACommitOrRollbackOfATransactionTheServerDoesNotHaveIsRefused)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TransactionDaemon server("");
    ASSERT_GT(server.Port(), 0);
    AnswerDroppingRelay relay(server.Port());
    ASSERT_GT(relay.Port(), 0);
    auto client = ClientSession(relay.Port());
    client->RemoteConnection().Connect();
    client->RemoteConnection().Login();
    TQUELDADatabaseManager& daten = TransactionDaemon::Daten(*client);
    daten.StartTransaction(false);
    ASSERT_EQ(RunStatement(daten, TransactionInsert(50)).RowsAffected, 1);
    relay.DropNextAnswer();
    EXPECT_EQ(RaisedEngineError([&] { daten.CommitTransaction(false, true, false); }), QUELDA_REMOTECOMMLOST);
    EXPECT_EQ(relay.Dropped(), 1);
    EXPECT_EQ(server.StoredIDs(), (std::vector<std::string>{"1", "2", "3", "50"})) << "the server committed";
    StatementOutcome insert = RunStatement(daten, TransactionInsert(51));
    if (insert.Code == QUELDA_REMOTECOMMLOST)
        insert = RunStatement(daten, TransactionInsert(51));  // the reconnect, as a program tries again
    EXPECT_EQ(insert.RowsAffected, 1) << insert.Code << " " << insert.Text;

    TQUELDARemoteClient& connection = client->RemoteConnection();
    struct {
        const char* what;
        std::uint16_t code;
        std::function<void()> items;
    } ends[] = {
        {"ROLLBACK", REQUEST_ROLLBACKTRANS, [&] { connection.Codec().PackValue<std::int32_t>(daten.RemoteID()); }},
        {"COMMIT", REQUEST_COMMITTRANS, [&] {
             connection.Codec().PackValue<std::int32_t>(daten.RemoteID());
             connection.Codec().PackBool(true);
             connection.Codec().PackBool(false);
         }},
    };
    for (const auto& end : ends) {
        std::string text;
        const int code = RaisedEngineError([&] {
            try {
                connection.Exchange(end.code, end.items);
            } catch (const EQUELDAEngineError& e) {
                text = e.ErrorMessage();
                throw;
            }
        });
        EXPECT_EQ(code, QUELDA_SQLEXEC) << end.what;
        EXPECT_EQ(text, "No transaction in progress for Daten database") << end.what;
    }
    EXPECT_EQ(server.StoredIDs(), (std::vector<std::string>{"1", "2", "3", "50", "51"}))
        << "nothing is undone, nor told as undone";
    // A transaction the server has still ends by either request.
    connection.Exchange(REQUEST_STARTTRANS, [&] {
        connection.Codec().PackValue<std::int32_t>(daten.RemoteID());
        connection.Codec().PackValue<std::int32_t>(0);
    });
    EXPECT_EQ(RaisedEngineError([&] { connection.Exchange(ends[0].code, ends[0].items); }), 0);
    client->RemoteConnection().Logout();
}

// A client killed while it holds a table open alone leaves no table shut:
// when the server rolls its session back (detached_rollback), the
// exclusive open is given back with its locks, and the writers write again
// long before the dead session expires.
TEST(ServerTransactionTest, AKilledClientsExclusiveOpenGoesWithTheRollBackOfItsSession)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TransactionDaemon server("detached_rollback = 1\n");
    ASSERT_GT(server.Port(), 0);
    ASSERT_TRUE(KillChildWhenReached([&](const std::function<void()>& reached) {
        auto holder = server.Client();
        TQUELDACursorDatabaseLink link(TransactionDaemon::Daten(*holder));
        TQUELDACursor alone(link);
        alone.SetTableName("Adressen");
        alone.SetExclusive(true);
        alone.OpenCursor();
        reached();
    }));
    ASSERT_TRUE(WaitUntil([&] { return server.Logged("Transactions of a disconnected session rolled back") == 1; }));
    auto writer = server.Client();
    TQUELDADatabaseManager& schreiben = TransactionDaemon::Daten(*writer);
    {
        TQUELDACursorDatabaseLink link(schreiben);
        TQUELDACursor alone(link);
        alone.SetTableName("Adressen");
        alone.SetExclusive(true);
        EXPECT_EQ(RaisedEngineError([&] { alone.OpenCursor(); }), 0) << "the table can be held alone again";
        if (alone.IsOpen())
            alone.CloseCursor();
    }
    const StatementOutcome insert = RunStatement(schreiben, TransactionInsert(60));
    EXPECT_EQ(insert.RowsAffected, 1) << insert.Code << " " << insert.Text;
    EXPECT_EQ(server.StoredIDs(), (std::vector<std::string>{"1", "2", "3", "60"}));
}

// Four inserts in one transaction, the answer of the second lost with the
// line: the server ran the insert and its answer was dropped, or the
// request was cut before the server saw it, and the client cannot tell
// which. It reconnects to its session and the third and fourth inserts are
// made, but the transaction is no longer whole: its COMMIT, by request or
// by SQL, is refused with 11323 and the transaction rolled back on the
// server, so that none of its rows is stored (before, the commit answered
// ok and stored three rows, or four). The client is out of the transaction
// and its next one commits. A SELECT whose answer was lost in the same way
// wrote nothing: its transaction commits.
TEST(ServerTransactionTest, ATransactionWhoseWriteWasLostWithTheLineIsNotCommitted)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    TransactionDaemon server("");
    ASSERT_GT(server.Port(), 0);
    LineRelay relay(server.Port());
    ASSERT_GT(relay.Port(), 0);
    const std::vector<std::string> stored = {"1", "2", "3"};
    const auto connect = [&] {
        auto client = ClientSession(relay.Port());
        client->RemoteConnection().Connect();
        client->RemoteConnection().Login();
        return client;
    };
    // A statement tried once more when its first try met the reconnect
    // while the server was still ending the lost request (no request of it
    // went out), as a program tries again.
    const auto run = [](TQUELDADatabaseManager& Daten, const std::string& Sql) {
        StatementOutcome outcome = RunStatement(Daten, Sql);
        if (outcome.Code == QUELDA_REMOTECOMMLOST || outcome.Code == QUELDA_REMOTECONNECT)
            outcome = RunStatement(Daten, Sql);
        return outcome;
    };
    const struct {
        const char* how;
        LineRelay::Break brk;
        bool sql;
    } cases[] = {
        {"answer dropped, COMMIT by request", LineRelay::Break::DropAnswer, false},
        {"request cut, COMMIT by SQL", LineRelay::Break::CutRequest, true},
    };
    std::int32_t id = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto client = connect();
        TQUELDADatabaseManager& daten = TransactionDaemon::Daten(*client);
        daten.StartTransaction(false);
        relay.Arm(REQUEST_EXECUTESTMT, c.brk, 2);
        for (std::int32_t n = 0; n < 4; ++n) {
            const StatementOutcome insert =
                n == 1 ? RunStatement(daten, TransactionInsert(id + n)) : run(daten, TransactionInsert(id + n));
            if (n == 1)
                EXPECT_EQ(insert.Code, QUELDA_REMOTECOMMLOST) << insert.Text;
            else
                EXPECT_EQ(insert.RowsAffected, 1) << insert.Code << " " << insert.Text;
        }
        EXPECT_TRUE(daten.InTransaction());
        std::string text;
        const int code = c.sql ? run(daten, "COMMIT").Code
                               : RaisedEngineError([&] { daten.CommitTransaction(false, true, false); }, &text);
        EXPECT_EQ(code, QUELDA_REMOTELOSTWRITE) << text;
        if (!c.sql)
            EXPECT_EQ(text, "QUELDA Engine Error # 11323 A request of the transaction on the database 'Daten' was "
                            "lost with the connection to the database server at '127.0.0.1', the transaction was "
                            "rolled back");
        EXPECT_FALSE(daten.InTransaction());
        EXPECT_EQ(server.StoredIDs(), stored);
        // The session's next transaction commits.
        daten.StartTransaction(false);
        EXPECT_EQ(run(daten, TransactionInsert(id + 5)).RowsAffected, 1);
        EXPECT_EQ(RaisedEngineError([&] { daten.CommitTransaction(false, true, false); }), 0);
        EXPECT_EQ(run(daten, "DELETE FROM Adressen WHERE ID = " + std::to_string(id + 5)).RowsAffected, 1);
        client->RemoteConnection().Logout();
        id += 10;
    }
    EXPECT_EQ(relay.Breaks(), 2);

    auto client = connect();
    TQUELDADatabaseManager& daten = TransactionDaemon::Daten(*client);
    daten.StartTransaction(false);
    EXPECT_EQ(run(daten, TransactionInsert(id)).RowsAffected, 1);
    relay.Arm(REQUEST_EXECUTESTMT, LineRelay::Break::DropAnswer);
    EXPECT_EQ(RunStatement(daten, "SELECT ID FROM Adressen").Code, QUELDA_REMOTECOMMLOST);
    EXPECT_EQ(run(daten, TransactionInsert(id + 1)).RowsAffected, 1);
    EXPECT_EQ(RaisedEngineError([&] { daten.CommitTransaction(false, true, false); }), 0);
    EXPECT_EQ(server.StoredIDs(),
              (std::vector<std::string>{"1", "2", "3", std::to_string(id), std::to_string(id + 1)}));
    client->RemoteConnection().Logout();
}
