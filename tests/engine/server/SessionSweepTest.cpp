// The dead-session sweep while sessions come and go: connections that
// connect and close at once make and free their sessions on their own
// threads while the sweep walks the session table, and the sweep never
// reads a session that is being made or freed (under the sanitizers a read
// of a freed session ends the run).
#include "tests/engine/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kvx::test;

TEST(SessionSweepTest, TheSweepReadsNoSessionThatIsBeingMadeOrFreed)
{
    ServerUnderTest server;
    // A client's last session may still be going while its next one is
    // made: the connection limit (5 by default) is not what is tested here.
    TQUELDAServerConfig config;
    server.Config().GetServer(config);
    config.MaxConnections = 100;
    server.Config().ModifyServer(config);
    // A logged-in session keeps the sweep walking the table.
    RawConnection keeper(server.Port());
    ASSERT_GT(keeper.Connect(), 0);
    ASSERT_EQ(keeper.Login("Admin", "ZRWatch"), 0);

    std::atomic<bool> done{false};
    std::atomic<int> sweeps{0};
    std::thread sweeper([&] {
        while (!done) {
            server.Manager().RemoveDeadSessions();
            ++sweeps;
        }
    });
    std::atomic<int> connected{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 60; ++i) {
                RawConnection raw(server.Port());
                if (raw.Connect(44800, "SWEEPRACE" + std::to_string(c), i) > 0)
                    ++connected;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    done = true;
    sweeper.join();
    EXPECT_EQ(connected, 240);
    EXPECT_GT(sweeps, 0);
    // The sessions without user went with their connections; the
    // logged-in one is still served.
    EXPECT_TRUE(WaitUntil([&] { return server.Manager().GetServerSessionCount() == 1; }));
    EXPECT_EQ(keeper.Exchange(REQUEST_GETSERVERNAME), 0);
}
