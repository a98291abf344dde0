// The main server's stop and a client that is gone end the work their
// sessions run or hold: a REPAIR or ALTER stops where it is, leaving its
// table as before and verifiable with no scratch file left, and a sweep of
// dead sessions that dropped connections started ends with the stop.
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "tests/engine/server/DatabaseServer.h"
#include "tests/engine/server/StatementSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <sys/socket.h>

using namespace kvx::test;

namespace {

// Calls Reached once, on the thread that makes the first file in a scratch
// folder of a maintenance operation (the copy REPAIR mends, the table ALTER
// fills): the operation is under way then, and nothing of it is in place.
class ScratchFileReached : public kvx::FileSystemWrapper {
public:
    ScratchFileReached(kvx::FileSystem& Inner, std::function<void()> Reached)
        : FileSystemWrapper(Inner), FReached(std::move(Reached))
    {
    }
    kvx::OSFileHandle Create(const std::string& Name) override { return Note(Name), inner().Create(Name); }
    kvx::OSFileHandle CreateNew(const std::string& Name) override { return Note(Name), inner().CreateNew(Name); }
    kvx::OSFileHandle CreateWithMode(const std::string& Name, bool OnlyNew, std::uint32_t Mode) override
    {
        return Note(Name), inner().CreateWithMode(Name, OnlyNew, Mode);
    }
    bool Reached() const { return FDone; }

private:
    void Note(const std::string& Name)
    {
        const std::size_t slash = Name.find_last_of('/');
        if (slash != std::string::npos && QUELDAIsScratchFolder(Name.substr(0, slash)) && !FDone.exchange(true))
            FReached();
    }
    std::function<void()> FReached;
    std::atomic<bool> FDone{false};
};

// Every entry of a database folder with its size and a hash of its bytes,
// but for the bookkeeping of the engine's openings (the change counters
// and a table's journal, which come and go with any opening).
std::map<std::string, std::pair<std::size_t, std::size_t>> StopFolderFiles(const std::string& Folder)
{
    std::map<std::string, std::pair<std::size_t, std::size_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "kvx-changes.shm" || name.ends_with(".jnl"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        files[name] = {bytes.size(), std::hash<std::string>{}(bytes)};
    }
    return files;
}

// Waits, on the thread of the request being served, until the request's
// own checks see that its work is cancelled (the stop's flag, the client's
// end of the connection); false when that never came.
bool RequestSeesItsCancel()
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < guard) {
        try {
            QUELDACheckCancel();
        } catch (const EQUELDAEngineError&) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

} // namespace

// REPAIR TABLE and ALTER TABLE of a client are under way (their scratch
// table is being made) when the main server stops or the client closes its
// connection. Before, they ran to their end: a stop waited 20 to 41 s for
// them and their clients got no answer, and a REPAIR whose client was gone
// went on. Now each stops at its next record: the client of the stop is
// answered with the stopping code, the table is as it was to the byte,
// no scratch file is left in its folder, and it verifies.
TEST(ServerStopTest, ARepairOrAlterUnderWayEndsWithTheStopOrItsClientLeavingTheTableAsItWas)
{
    enum class Ending { Stop, ClientGone };
    struct Case {
        const char* sql;
        Ending ending;
    };
    const Case cases[] = {
        {"REPAIR TABLE Adressen", Ending::Stop},
        {"REPAIR TABLE Adressen", Ending::ClientGone},
        {"ALTER TABLE Adressen ADD Extra INTEGER", Ending::Stop},
        {"ALTER TABLE Adressen ADD Extra INTEGER", Ending::ClientGone},
        // Indexes only: rebuilt in place under a write group, the index
        // file's copy in the scratch folder put back.
        {"ALTER TABLE Adressen DROP PRIMARY KEY, ADD PRIMARY KEY (Name, ID)", Ending::Stop},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.sql) + (c.ending == Ending::Stop ? ", stop" : ", client gone");
        DatabaseServer server(NumberedAdressen(200));
        TQUELDAServerManager& manager = server.server.Manager();
        auto client = server.Client();
        TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
        ASSERT_EQ(RunStatement(daten, "SELECT COUNT(*) FROM Adressen").Rows, std::vector<std::string>{"200"});
        const auto before = StopFolderFiles(server.Folder());

        const int clientSocket = client->RemoteConnection().Socket()->Socket().Handle();
        std::thread stopper;
        std::atomic<bool> seen{false};
        ScratchFileReached reached(kvx::ActiveFileSystem(), [&] {
            if (c.ending == Ending::Stop)
                stopper = std::thread([&] { manager.StopMainServer(); });
            else
                ::shutdown(clientSocket, SHUT_RDWR);
            seen = RequestSeesItsCancel();
        });
        StatementOutcome outcome;
        {
            kvx::ScopedFileSystem hooked(reached);
            outcome = RunStatement(daten, c.sql);
        }
        if (stopper.joinable())
            stopper.join();
        ASSERT_TRUE(reached.Reached()) << what << ": " << outcome.Text;
        EXPECT_TRUE(seen) << what;
        EXPECT_EQ(outcome.Code, QUELDA_REMOTECOMMLOST) << what << ": " << outcome.Text;
        if (c.ending == Ending::Stop) {
            EXPECT_EQ(outcome.Text, kvx::server::ServerStoppingText) << what;
            EXPECT_EQ(manager.CancelledRequests(TQUELDACancelReason::Stop), 1) << what;
            GetEngineManager().StartMainServer();
        } else {
            EXPECT_TRUE(WaitUntil([&] { return manager.RunningRequests() == 0; })) << what;
            EXPECT_EQ(manager.CancelledRequests(TQUELDACancelReason::ClientGone), 1) << what;
        }
        EXPECT_EQ(StopFolderFiles(server.Folder()), before) << what << ": the table as it was, no scratch file left";

        auto checker = server.Client();
        TQUELDADatabaseManager& check = DatabaseServer::Daten(*checker);
        EXPECT_EQ(RunStatement(check, "SELECT COUNT(*) FROM Adressen").Rows, std::vector<std::string>{"200"}) << what;
        TQUELDACursorDatabaseLink link(check);
        TQUELDARepairOptions verify;
        verify.VerifyOnly = true;
        EXPECT_TRUE(RepairTable(link, "Adressen", verify)) << what << ": the table verifies";
    }
}

// Connections that drop at once each ask for the sweep of the sessions
// kept for a reconnect; one sweep runs for all of them, and it ends when
// the main server stops (the sessions left go with the stop). Before,
// every dropped connection swept all sessions itself, waiting for those
// the others held: with 1,000 sessions that had left 2 s before, a stop
// took 12.5 s. The first removal of the sweep is held until the stop has
// begun: it stays the only one.
TEST(ServerStopTest, TheSweepOfDroppedConnectionsRunsOnceAndEndsWithTheStop)
{
    DatabaseServer server;
    TQUELDAServerManager& manager = server.server.Manager();
    TQUELDAServerConfig config;
    server.server.Config().GetServer(config);
    config.MaxDeadSessions = 0;
    config.DeadSessionInterval = 3600;
    server.server.Config().ModifyServer(config);
    manager.SetDeadSessionInterval(3600 * 1000);
    std::vector<std::unique_ptr<TQUELDASessionManager>> clients;
    for (int i = 0; i < 5; ++i)
        clients.push_back(server.Client());

    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<int> logouts{0};
    GetEngineManager().ServerHooks.OnServerLogout = [&](TQUELDABaseObject*&) {
        if (logouts++ > 0)
            return;
        std::unique_lock hold(lock);
        entered = true;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
    };
    kvx::TScopeGuard unhook([] { GetEngineManager().ServerHooks.OnServerLogout = nullptr; });
    const auto dropLine = [](TQUELDASessionManager& Client) {
        ::shutdown(Client.RemoteConnection().Socket()->Socket().Handle(), SHUT_RDWR);
    };
    dropLine(*clients[0]);
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return entered; }));
    }
    for (std::size_t i = 1; i < clients.size(); ++i)
        dropLine(*clients[i]);
    ASSERT_TRUE(WaitUntil([&] { return manager.GetConnectedServerSessionCount() == 0; }));
    std::thread stopper([&] { manager.StopMainServer(); });
    ASSERT_TRUE(WaitUntil([&] { return manager.Stopped(); }));
    {
        std::lock_guard hold(lock);
        released = true;
    }
    changed.notify_all();
    stopper.join();
    EXPECT_EQ(logouts, 1) << "one sweep, ended by the stop after the removal it was in";
    EXPECT_EQ(manager.GetServerSessionCount(), 4);
}
