// Requests that wait for a lock on the server: a hundred clients' starts of
// a transaction behind one client's transaction sleep until it ends (a few
// lock attempts a second each, however long the machine lets them wait),
// a new client is served meanwhile, each start is granted in turn as the
// transaction before it ends, and the server's stop ends every wait at once
// with the stop's error. No clock decides anything here: the threads are
// released by the server's answers.
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/locks/LockWaits.h"
#include "tests/engine/server/DatabaseServer.h"
#include "tests/engine/server/LockWaitClient.h"
#include "tests/engine/server/StatementSupport.h"
#include "tests/support/EngineErrorExpect.h"
#include "tests/support/LockAttempts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace kvx::test;

namespace {

// Waits (bounded only against a stuck run) until the server's waiters are
// asleep in their lock waits.
bool LockWaitersAsleep(int Count)
{
    return WaitUntil([&] { return QUELDALockWaiterCount() >= Count; }, 600);
}

} // namespace

TEST(LockWaitTest, HundredsOfWaitingStartsSleepWhileANewClientIsServedAndTheStopEndsThem)
{
    constexpr int waiters = 100;
    CountedLockAttempts attempts;  // the server's, in this process
    kvx::ScopedFileSystem active(attempts);
    DatabaseServer fixture(NumberedAdressen(3));
    TQUELDAServerConfig config;
    fixture.server.Config().GetServer(config);
    config.MaxConnections = waiters + 20;
    fixture.server.Config().ModifyServer(config);
    fixture.server.Config().ModifyUser("Admin", "ZRWatch", "", true, waiters + 20);
    fixture.server.Manager().SetMaxPendingConnections(waiters + 20);
    fixture.server.Manager().SetLockWaitSeconds(3600);
    const int port = fixture.server.Port();

    std::vector<std::unique_ptr<LockWaitClient>> clients;
    for (int i = 0; i < waiters; ++i) {
        clients.push_back(std::make_unique<LockWaitClient>(port));
        ASSERT_TRUE(clients.back()->Open()) << i;
    }
    // Each round: the holder's transaction, every client's start behind it.
    std::vector<std::pair<int, int>> results(waiters);
    const auto round = [&](const std::function<void()>& WhileWaiting) {
        auto holder = fixture.Client();
        TQUELDADatabaseManager& daten = DatabaseServer::Daten(*holder);
        daten.StartTransaction(false);
        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; ++i)
            threads.emplace_back([&, i] {
                LockWaitClient& client = *clients[static_cast<std::size_t>(i)];
                const int started = client.Start();
                results[static_cast<std::size_t>(i)] = {started, started == 0 ? client.Commit() : -1};
            });
        EXPECT_TRUE(LockWaitersAsleep(waiters)) << QUELDALockWaiterCount();
        WhileWaiting();
        if (!fixture.server.Manager().Stopped()) {
            // The holder's end grants the first start, and each commit the next.
            if (RaisedEngineError([&] { daten.CommitTransaction(false, true, false); }) != 0)
                GetEngineManager().StopMainServer();  // no thread is left waiting
        }
        for (std::thread& thread : threads)
            thread.join();
    };

    round([&] {
        // However long the machine lets them wait here, the waiters try few
        // times.
        const auto window = attempts.WhileSleeping(500, waiters);
        EXPECT_LE(window.made, window.bound) << "in " << window.waited << " us";
        // A new client is served beside them.
        auto fresh = fixture.Client();
        EXPECT_EQ(RunStatement(DatabaseServer::Daten(*fresh), "SELECT ID FROM Adressen").Rows.size(), 3u);
        fresh->RemoteConnection().Logout();
    });
    for (int i = 0; i < waiters; ++i)
        EXPECT_EQ(results[static_cast<std::size_t>(i)], std::make_pair(0, 0)) << i << ": granted in turn";

    // The stop ends every wait at once, with its own error.
    round([&] { GetEngineManager().StopMainServer(); });
    for (int i = 0; i < waiters; ++i)
        EXPECT_EQ(results[static_cast<std::size_t>(i)].first, QUELDA_REMOTECOMMLOST) << i;
    EXPECT_EQ(QUELDALockWaiterCount(), 0);
}
