// Socket layer over loopback: listening on an ephemeral port, connecting,
// moving bytes, waiting for data, the end of a connection, refused
// connects, the wrapper's and the front end's refusals, and the process text.
#include "engine/foundation/net/Socket.h"
#include "engine/foundation/os/OSProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Raised(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const EQUELDASocketException& e) {
        return e.what();
    }
    return {};
}

TEST(SocketTest, AClientAndAnAcceptedConnectionExchangeBytes)
{
    TQUELDASocketWrapper listener;
    // A socket that is not open answers -1, which cannot be mistaken for a port.
    EXPECT_EQ(listener.LocalPort(), -1);
    listener.Listen("", "127.0.0.1", "", 0, false);
    const std::int32_t port = listener.LocalPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(listener.LocalAddress(), "127.0.0.1");

    TQUELDAClientSocket client;
    client.SetAddress("127.0.0.1");
    client.SetPort(port);
    EXPECT_EQ(client.ConnectTimeout(), 15000);
    client.Open(true);
    ASSERT_TRUE(client.Opened());
    EXPECT_TRUE(client.Socket().NoDelaySet());
    // The wrapper is built on the accepted handle and is connected from the start.
    TQUELDASocketWrapper server(listener.AcceptConnection());
    ASSERT_TRUE(server.Connected());
    EXPECT_EQ(server.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(client.Socket().RemotePort(), port);

    // Nothing has been sent yet, so the wait runs out after 10 ms and reports false without
    // raising.
    EXPECT_FALSE(server.WaitForData(10));
    EXPECT_EQ(client.Socket().SendBuffer("hello", 5), 5);
    ASSERT_TRUE(server.WaitForData(20000));
    char got[16] = {};
    std::int32_t have = 0;
    // The five bytes may arrive in several pieces, so each receive asks for just what is still
    // missing.
    while (have < 5) {
        ASSERT_TRUE(server.WaitForData(20000));
        const std::int32_t n = server.ReceiveBuffer(got + have, 5 - have);
        ASSERT_GT(n, 0);
        have += n;
    }
    EXPECT_EQ(std::string(got, 5), "hello");

    // The other end goes: the socket reports data, and a receive of 0 bytes.
    client.Close();
    EXPECT_FALSE(client.Opened());
    ASSERT_TRUE(server.WaitForData(20000));
    EXPECT_EQ(server.ReceiveBuffer(got, 1), 0);
    server.Close();
    server.Close();  // idempotent
    // After closing, the queries answer 0 or an empty text, and sending reports 0 bytes instead of
    // raising.
    EXPECT_EQ(server.RemotePort(), 0);
    EXPECT_EQ(server.RemoteAddress(), "");
    EXPECT_EQ(server.SendBuffer("x", 1), 0);
}

TEST(SocketTest, RefusalsOfTheWrapperAndTheFrontEnd)
{
    TQUELDASocketWrapper listener;
    listener.Listen("", "127.0.0.1", "", 0, false);
    const auto port = static_cast<std::uint16_t>(listener.LocalPort());
    EXPECT_EQ(Raised([&] { listener.Listen("", "127.0.0.1", "", 0, false); }), "Cannot listen on an open socket");

    TQUELDASocketWrapper wrapper;
    // With neither host nor address the wrapper refuses before it connects, and it stays usable
    // for the Open below.
    EXPECT_EQ(Raised([&] { wrapper.Open("", "", "", port, 1000, false); }), "No socket address specified");
    EXPECT_FALSE(wrapper.Connected());
    // Succeeds although no one accepts: the system completes connections to a listening socket by
    // itself and queues them.
    wrapper.Open("", "127.0.0.1", "", port, 20000, false);
    EXPECT_EQ(Raised([&] { wrapper.Open("", "127.0.0.1", "", port, 1000, false); }), "Socket already open");

    TQUELDAClientSocket client;
    client.SetAddress("127.0.0.1");
    client.SetPort(port);
    client.Open();
    // The same value is fine; another one is refused while open.
    client.SetAddress("127.0.0.1");
    client.SetHost("");
    // One entry for each property that the open connection depends on, each with a value different
    // from the current one.
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { client.SetAddress("127.0.0.2"); }, [&] { client.SetHost("localhost"); },
             [&] { client.SetService("x"); }, [&] { client.SetPort(port + 1); },
             [&] { client.SetConnectTimeout(1); }})
        EXPECT_EQ(Raised(change), "Cannot perform this operation when the socket is open");
    client.Close();
    client.SetPort(port + 1);
    EXPECT_EQ(client.Port(), port + 1);
}

TEST(SocketTest, ARefusedConnectRaisesTheConnectError)
{
    std::uint16_t port = 0;
    {
        // The listener's scope ends before the connect, which frees its port. That gives a port
        // number on which nothing is listening.
        TQUELDASocketWrapper listener;
        listener.Listen("", "127.0.0.1", "", 0, false);
        port = static_cast<std::uint16_t>(listener.LocalPort());
    }
    TQUELDASocketWrapper wrapper;
    const std::string text = Raised([&] { wrapper.Open("", "127.0.0.1", "", port, 20000, false); });
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("Socket error: ", 0), 0u) << text;
    EXPECT_NE(text.find("on API 'connect'"), std::string::npos) << text;
    EXPECT_FALSE(wrapper.Connected());
    // A failed connect must not leave a handle behind.
    EXPECT_EQ(wrapper.Handle(), -1);
}

TEST(SocketTest, AnUnknownHostIsAnErrorAndNoConnection)
{
    TQUELDASocketWrapper wrapper;
    // The .invalid domain is reserved and does not resolve. The valid address beside it is not
    // used as a fallback, so the host name takes precedence.
    const std::string text = Raised([&] { wrapper.Open("no-such-host.invalid", "127.0.0.1", "", 1, 1000, false); });
    EXPECT_NE(text.find("on API 'getaddrinfo'"), std::string::npos) << text;
    EXPECT_FALSE(wrapper.Connected());
    EXPECT_EQ(TQUELDASocketWrapper::LookupService("no-such-service-kvx"), 0);
}

TEST(SocketTest, ClosingFromAnotherThreadWakesABlockedAccept)
{
    TQUELDASocketWrapper listener;
    listener.Listen("", "127.0.0.1", "", 0, false);
    // Starts at a value other than -1, so the check below can pass only with the result of
    // AcceptConnection.
    int accepted = 0;
    std::thread waiter([&] { accepted = listener.AcceptConnection(); });
    // Gives the other thread time to block in the accept before the socket is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listener.Close();
    // Makes the write to accepted visible here. If Close did not wake the accept, the test would
    // hang at this point.
    waiter.join();
    EXPECT_EQ(accepted, -1);
}

TEST(SocketTest, TheProcessTextIsHostNameAndProcessID)
{
    const std::string text = kvx::ProcessText();
    // The host name is cut to 15 characters and the process ID follows without a separator.
    const std::string host = GetComputerNameText().substr(0, 15);
    EXPECT_EQ(text, host + std::to_string(CurrentProcessID()));
    EXPECT_LE(host.size(), 15u);
}

} // namespace
