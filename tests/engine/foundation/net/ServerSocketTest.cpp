// Server socket over loopback: connections served by pooled threads of the
// server's own kind, the connection count, the thread cache, and a close that
// ends connected clients and waits for their threads.
#include "engine/foundation/net/ServerSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Answers each received piece with the same bytes until the client goes.
class EchoThread : public TQUELDAServerClientThread {
public:
    using TQUELDAServerClientThread::TQUELDAServerClientThread;
    // The thread has to end here, while the EchoThread part still exists. In the base destructor
    // the override of ServeConnection would already be gone.
    ~EchoThread() override { StopAndWait(); }
    // Counts connections, not threads. It is shared by the pooled threads, hence atomic, and a
    // test that reads it sets it to 0 first.
    static std::atomic<int> Served;

protected:
    void ServeConnection() override
    {
        ++Served;
        TQUELDASocketWrapper& client = *ClientSocket();
        char buffer[256];
        while (!Terminated()) {
            // Gives up after 20 seconds without data, so a stuck client cannot hold the thread
            // forever.
            if (!client.WaitForData(20000))
                return;
            const std::int32_t n = client.ReceiveBuffer(buffer, sizeof(buffer));
            // 0 means that the client closed the connection; a negative count is treated the same
            // way.
            if (n <= 0)
                return;
            client.SendBuffer(buffer, n);
        }
    }
};
std::atomic<int> EchoThread::Served{0};

std::string Echo(TQUELDAClientSocket& client, const std::string& text)
{
    client.Socket().SendBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    std::string got(text.size(), '\0');
    std::int32_t have = 0;
    // TCP may deliver the answer in pieces, so receiving goes on until as many bytes are back as
    // were sent.
    while (have < static_cast<std::int32_t>(text.size())) {
        if (!client.Socket().WaitForData(20000))
            break;
        const std::int32_t n = client.Socket().ReceiveBuffer(got.data() + have,
                                                             static_cast<std::int32_t>(text.size()) - have);
        if (n <= 0)
            break;
        have += n;
    }
    // Cut to what really arrived. After a timeout or a lost connection the caller's comparison
    // fails on a shorter text instead of hanging.
    got.resize(static_cast<std::size_t>(have));
    return got;
}

// Waits (bounded) until Condition holds.
template <typename F>
bool Eventually(F Condition)
{
    // 4000 rounds of 5 ms make about 20 seconds, with one last check after the loop.
    for (int i = 0; i < 4000; ++i) {
        if (Condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Condition();
}

TEST(ServerSocketTest, PooledThreadsServeConnectionsAndTheCloseEndsThem)
{
    EchoThread::Served = 0;
    TQUELDAServerSocketWrapper server;
    server.SetThreadCacheSize(1);
    server.OnGetThread = [](TQUELDAServerSocketWrapper& s) { return std::make_unique<EchoThread>(s); };
    std::atomic<int> connects{0}, disconnects{0};
    server.OnClientConnect = [&](TQUELDASocketWrapper&) { ++connects; };
    server.OnClientDisconnect = [&](TQUELDASocketWrapper&) { ++disconnects; };
    // Port 0 lets the system choose a free port, which has to be read back before a client can
    // connect.
    server.StartListening("", "127.0.0.1", "", 0, false);
    const std::int32_t port = server.LocalPort();
    ASSERT_GT(port, 0);

    auto connect = [&] {
        auto client = std::make_unique<TQUELDAClientSocket>();
        client->SetAddress("127.0.0.1");
        client->SetPort(port);
        client->Open();
        return client;
    };
    auto a = connect();
    auto b = connect();
    EXPECT_EQ(Echo(*a, "hallo"), "hallo");
    EXPECT_EQ(Echo(*b, "welt"), "welt");
    // Polled because the counts are kept by the server's threads and may lag behind what the
    // clients see.
    EXPECT_TRUE(Eventually([&] { return server.ActiveConnections() == 2 && server.ActiveThreads() == 2; }));

    // Two clients leave: one thread stays idle (cache 1), the other ends.
    a->Close();
    b->Close();
    EXPECT_TRUE(Eventually([&] { return server.ActiveConnections() == 0 && server.ActiveThreads() == 0; }));
    EXPECT_EQ(server.IdleThreads(), 1);
    EXPECT_EQ(disconnects, 2);

    // The idle thread serves the next client; closing the server ends it.
    auto c = connect();
    EXPECT_EQ(Echo(*c, "again"), "again");
    // Three connections in all, the third taken by a thread that had been idle.
    EXPECT_EQ(EchoThread::Served, 3);
    server.CloseServer();
    // Checked without polling: CloseServer returns after the threads have ended.
    EXPECT_EQ(server.ActiveThreads(), 0);
    EXPECT_EQ(server.IdleThreads(), 0);
    EXPECT_FALSE(server.Connected());
    char byte = 0;
    // A connection closed by the other end counts as readable, and the receive then gives 0 bytes.
    ASSERT_TRUE(c->Socket().WaitForData(20000));
    EXPECT_EQ(c->Socket().ReceiveBuffer(&byte, 1), 0);
    EXPECT_EQ(connects, 3);
}

TEST(ServerSocketTest, ConnectionsBeyondTheThreadLimitAreClosedAtOnce)
{
    TQUELDAServerSocketWrapper server;
    server.SetMaxNumThreads(1);
    server.OnGetThread = [](TQUELDAServerSocketWrapper& s) { return std::make_unique<EchoThread>(s); };
    server.StartListening("", "127.0.0.1", "", 0, false);
    TQUELDAClientSocket first;
    first.SetAddress("127.0.0.1");
    first.SetPort(server.LocalPort());
    first.Open();
    // The echo proves that the first client holds the one permitted thread before the second
    // connects.
    EXPECT_EQ(Echo(first, "x"), "x");
    TQUELDAClientSocket second;
    second.SetAddress("127.0.0.1");
    second.SetPort(server.LocalPort());
    // The connect itself succeeds, since the limit applies after the connection is accepted. The
    // client notices the refusal as a receive of 0 bytes.
    second.Open();
    char byte = 0;
    ASSERT_TRUE(second.Socket().WaitForData(20000));
    EXPECT_EQ(second.Socket().ReceiveBuffer(&byte, 1), 0);
    EXPECT_EQ(Echo(first, "still"), "still");
}

} // namespace
