// The limits a connection meets on both ports: refused logins close the
// connection after the third and delay further attempts by the guesser's
// address and network, never by a bound the users share, and a burst is
// logged once per period; a retry of a session the server no longer knows
// counts for nothing; requests
// larger than the connection may send (before and after its login,
// inflated bodies included) close it unread; connections beyond the
// listener's thread table are closed at accept.
#include "tests/engine/server/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

struct LimitsPort {
    const char* name;
    bool admin;
};
constexpr LimitsPort LimitsPorts[] = {{"main", false}, {"admin", true}};

struct LimitsServer {
    LimitsServer() { GetEngineManager().StartAdminServer(); }
    int Port(bool Admin) const { return Admin ? server.Manager().AdminPort() : server.Port(); }
    // A connected raw connection (encrypted on the administration port).
    std::unique_ptr<RawConnection> Connected(bool Admin)
    {
        auto raw = std::make_unique<RawConnection>(Port(Admin));
        EXPECT_GT(raw->Connect(44800, "LIMITPC1", 5, Admin), 0);
        return raw;
    }
    ServerUnderTest server;
};

} // namespace

TEST(ConnectionLimitsTest, TheThirdRefusedLoginIsAnsweredThenTheConnectionCloses)
{
    LimitsServer limits;
    for (const LimitsPort& port : LimitsPorts) {
        auto raw = limits.Connected(port.admin);
        EXPECT_EQ(raw->Login("Admin", "falsch1"), 11287) << port.name;
        EXPECT_EQ(raw->Login("Admin", "falsch2"), 11287) << port.name;
        EXPECT_EQ(raw->Exchange(REQUEST_GETSERVERNAME), 11308) << port.name << ": still open";
        EXPECT_EQ(raw->Login("Admin", "falsch3"), 11287) << port.name;
        EXPECT_TRUE(raw->ClosedByServer()) << port.name;
        // A correct login on a fresh connection is unaffected.
        auto fresh = limits.Connected(port.admin);
        EXPECT_EQ(fresh->Login("Admin", "ZRWatch"), 0) << port.name;
    }
    EXPECT_TRUE(limits.server.Logged("Connection closed after repeated invalid logins"));
}

// Refused logins of one user from one address delay that user's next
// attempts from there (1, 2, 4 ... seconds once three were free): even the
// right password waits, while another user behind the same address logs
// in. On both ports.
TEST(ConnectionLimitsTest, RefusedLoginsDelayTheUserAtThatAddressNotOthers)
{
    LimitsServer limits;
    limits.server.Config().AddUser("Zweiter", "richtig", "", true, 5);
    TQUELDAServerManager& manager = limits.server.Manager();
    double now = 46000.0;
    manager.SetClock([&now] { return now; });
    const auto login = [&](bool Admin, const std::string& User, const std::string& Password) {
        auto raw = limits.Connected(Admin);
        return raw->Login(User, Password);
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(login(false, "Admin", "falsch"), 11287) << "free refusal " << i;
    EXPECT_EQ(login(true, "Admin", "falsch"), 11287);
    EXPECT_TRUE(limits.server.Logged("Logins delayed for 1 seconds after repeated invalid logins"));
    for (const LimitsPort& port : LimitsPorts) {
        EXPECT_EQ(login(port.admin, "Admin", "ZRWatch"), 11283) << port.name << ": the right password waits too";
        EXPECT_EQ(login(port.admin, "Zweiter", "richtig"), 0) << port.name << ": another user of the address";
    }
    EXPECT_TRUE(limits.server.Logged("Login throttled"));
    EXPECT_TRUE(limits.server.Logged("Admin login throttled"));
    now += 1.0 / 86400;
    EXPECT_EQ(login(false, "Admin", "falsch"), 11287);
    EXPECT_TRUE(limits.server.Logged("Logins delayed for 2 seconds after repeated invalid logins"))
        << "each refusal doubles the delay";
    EXPECT_EQ(login(true, "Admin", "ZRWatch"), 11283);
    now += 2.0 / 86400;
    EXPECT_EQ(login(true, "Admin", "ZRWatch"), 0);
    // A login forgets the refusals: the next wrong one is free again.
    EXPECT_EQ(login(false, "Admin", "falsch"), 11287);
    EXPECT_EQ(login(false, "Admin", "ZRWatch"), 0);
    manager.SetClock(nullptr);
}

// Guesses from rotating addresses meet the user's own bound (twenty
// refusals within a minute from anywhere delay that user at every address
// refused within the minute, while the user's right password from an
// address that was not refused passes) and the bound of their network
// (thirty refusals within a minute from one /24, for any users, delay every
// login from it, while logins from other networks pass).
TEST(ConnectionLimitsTest, RotatingAddressesMeetTheUserAndNetworkBounds)
{
    LimitsServer limits;
    limits.server.Config().AddUser("Zweiter", "richtig", "", false, 5);
    TQUELDAServerManager& manager = limits.server.Manager();
    double now = 46000.0;
    manager.SetClock([&now] { return now; });
    int address = 2;
    const auto loginFrom = [&](const std::string& User, const std::string& Password) {
        RawConnection raw(limits.server.Port(), "127.0.0." + std::to_string(address++));
        EXPECT_GT(raw.Connect(), 0);
        return raw.Login(User, Password);
    };
    for (int i = 0; i < TQUELDALoginThrottle::FreeUserFailures; ++i) {
        if (i % 10 == 0)
            now += 1.0 / 86400;  // within the server's bound of the second
        EXPECT_EQ(loginFrom("Admin", "falsch"), 11287) << i;
    }
    now += 1.0 / 86400;
    EXPECT_EQ(loginFrom("Admin", "falsch"), 11287);
    {
        // A guesser's address (refused within the minute, for any user)
        // waits out the user's delay, even with the right password.
        RawConnection guesser(limits.server.Port(), "127.0.0.2");
        EXPECT_GT(guesser.Connect(), 0);
        EXPECT_EQ(guesser.Login("Admin", "ZRWatch"), 11283) << "the user's delay runs";
    }
    // The user at an address of its own passes during the guessing, and
    // the guessing goes on to meet the delay.
    EXPECT_EQ(loginFrom("Admin", "ZRWatch"), 0) << "an address that was not refused";
    EXPECT_EQ(loginFrom("Zweiter", "richtig"), 0);
    EXPECT_EQ(loginFrom("Admin", "falsch"), 11287);
    {
        RawConnection guesser(limits.server.Port(), "127.0.0.3");
        EXPECT_GT(guesser.Connect(), 0);
        EXPECT_EQ(guesser.Login("Admin", "falsch"), 11283) << "a second guess from an address waits";
    }

    // Guesses of many users from the addresses of one network.
    const auto loginFromNetwork = [&](int Host, const std::string& User, const std::string& Password) {
        RawConnection raw(limits.server.Port(), "127.0.9." + std::to_string(Host));
        EXPECT_GT(raw.Connect(), 0);
        return raw.Login(User, Password);
    };
    for (int i = 0; i <= TQUELDALoginThrottle::FreeNetworkFailures; ++i)
        EXPECT_EQ(loginFromNetwork(10 + i, "Rate" + std::to_string(i), "falsch"), 11287) << i;
    EXPECT_EQ(loginFromNetwork(200, "Zweiter", "richtig"), 11283) << "the network's delay runs for every address of it";
    EXPECT_EQ(loginFrom("Zweiter", "richtig"), 0) << "another network is not held up";
    now += 1.0 / 86400;
    EXPECT_EQ(loginFromNetwork(201, "Zweiter", "richtig"), 0) << "after the delay";
    manager.SetClock(nullptr);
}

// A stranger without any credential guesses the user's password from
// rotating addresses (one /24 after another, three wrong logins each), all
// within one second of the server's clock: the user's own logins with the
// right key from an address without refusals of its own all pass, while the
// stranger is held back by what he controls (after the user's free
// refusals, one look at the password per fresh address).
TEST(ConnectionLimitsTest, AStrangerFromRotatingAddressesLocksNoUserOut)
{
    double now = 46000.0;  // outlives the server, whose last log lines ask the clock
    LimitsServer limits;
    limits.server.Manager().SetClock([&now] { return now; });
    constexpr int addresses = 120;
    int lookedAt = 0;
    int held = 0;
    int userRefused = 0;
    for (int i = 0; i < addresses; ++i) {
        RawConnection stranger(limits.server.Port(),
                               "127.67." + std::to_string(i % 250) + "." + std::to_string(1 + i / 250));
        ASSERT_GT(stranger.Connect(44800, "FREMD", i), 0) << i;
        for (int guess = 0; guess < 3; ++guess) {
            const int result = stranger.Login("Admin", "rate" + std::to_string(guess));
            lookedAt += result == QUELDA_REMOTEINVLOGIN ? 1 : 0;
            held += result == QUELDA_REMOTEADDRESSBLOCK ? 1 : 0;
        }
        if (i % 10 == 9) {
            auto user = ClientSession(limits.server.Port());
            try {
                user->RemoteConnection().Connect();
                user->RemoteConnection().Login();
                user->RemoteConnection().Logout();
            } catch (...) {
                ++userRefused;
            }
        }
    }
    EXPECT_EQ(userRefused, 0) << "the user's logins from an address of its own";
    EXPECT_EQ(lookedAt + held, 3 * addresses);
    EXPECT_LE(lookedAt, TQUELDALoginThrottle::FreeUserFailures + 3 + addresses) << "the stranger is held back";
    limits.server.Manager().SetClock(nullptr);
}

// A burst of refused logins from one address: each looked-at attempt is a
// line, but the attempts refused unread while its delay runs are one line
// per period, and the next period's line counts those left out.
TEST(ConnectionLimitsTest, ABurstOfRefusedLoginsIsLoggedOncePerPeriodWithItsCount)
{
    double now = 46000.0;
    LimitsServer limits;
    limits.server.Manager().SetClock([&now] { return now; });
    const auto wrong = [&] {
        RawConnection raw(limits.server.Port(), "127.0.0.7");
        EXPECT_GT(raw.Connect(), 0);
        return raw.Login("Admin", "falsch");
    };
    const auto throttledLines = [&] {
        int lines = 0;
        for (const std::string& text : limits.server.LogTexts())
            lines += text.rfind("Login throttled", 0) == 0 ? 1 : 0;
        return lines;
    };
    const std::size_t before = limits.server.Log().size();
    for (int i = 0; i <= TQUELDALoginThrottle::FreeAddressFailures; ++i)
        EXPECT_EQ(wrong(), QUELDA_REMOTEINVLOGIN) << i;
    constexpr int burst = 100;
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(wrong(), QUELDA_REMOTEADDRESSBLOCK) << i;
    EXPECT_EQ(throttledLines(), 1);
    // Each looked-at refusal, the delay it started, the one throttled line.
    EXPECT_LE(limits.server.Log().size() - before,
              static_cast<std::size_t>(TQUELDALoginThrottle::FreeAddressFailures + 1 + 1 + 1));

    // A minute later the refusals are forgotten: the next burst starts
    // afresh, and its first throttled line counts the last one's.
    now += (TQUELDALoginThrottle::LogPeriod + 1) / 86400.0;
    for (int i = 0; i <= TQUELDALoginThrottle::FreeAddressFailures; ++i)
        EXPECT_EQ(wrong(), QUELDA_REMOTEINVLOGIN) << i;
    EXPECT_EQ(wrong(), QUELDA_REMOTEADDRESSBLOCK);
    EXPECT_EQ(throttledLines(), 2);
    EXPECT_TRUE(limits.server.Logged("Login throttled (" + std::to_string(burst - 1) +
                                     " more from the network 127.0.0.0/24 since the last entry)"));
    limits.server.Manager().SetClock(nullptr);
}

// A client that retries a session the server no longer knows (it went with
// a restart or the sweep) is told so each time but counts for no throttle:
// it, and everyone behind its address, still logs in, however often it
// tried. Such refusals are logged once per period.
TEST(ConnectionLimitsTest, ARetryOfASessionTheServerNoLongerKnowsCountsForNoThrottle)
{
    double now = 46000.0;
    LimitsServer limits;
    limits.server.Manager().SetClock([&now] { return now; });
    constexpr int retries = 3 * TQUELDALoginThrottle::FreeReconnectFailures;
    for (int i = 0; i < retries; ++i) {
        RawConnection retry(limits.server.Port(), "127.0.0.8");
        EXPECT_EQ(retry.Reconnect(900 + i, "00000000-0000-0000-0000-00000000000" + std::to_string(i % 10)),
                  QUELDA_REMOTECONNECT)
            << i;
    }
    int lines = 0;
    for (const std::string& text : limits.server.LogTexts())
        lines += text.rfind("Re-connection rejected, session not found", 0) == 0 ? 1 : 0;
    EXPECT_EQ(lines, 1);
    RawConnection fresh(limits.server.Port(), "127.0.0.8");
    ASSERT_GT(fresh.Connect(), 0);
    EXPECT_EQ(fresh.Login("Admin", "ZRWatch"), 0) << "the address logs in as before";
    // The session it has now, re-connected from there.
    const int id = fresh.SessionID;
    const std::string unique = fresh.UniqueID;
    fresh.Socket().CloseSocket();
    ASSERT_TRUE(WaitUntil([&] { return limits.server.Manager().GetConnectedServerSessionCount() == 0; }));
    RawConnection back(limits.server.Port(), "127.0.0.8");
    EXPECT_EQ(back.Reconnect(id, unique), 0);
    limits.server.Manager().SetClock(nullptr);
}

TEST(ConnectionLimitsTest, OversizedRequestsCloseTheConnectionUnread)
{
    LimitsServer limits;
    limits.server.Manager().SetMaxRequestSize(1024 * 1024);
    struct {
        const char* what;
        bool login;
        std::int32_t announced;  // message size in the frame
        bool closes;
    } frames[] = {
        {"largest before login", false, 65536, false},
        {"beyond it", false, 65544, true},
        {"after login", true, 65544, false},
        {"beyond the maximum", true, 1024 * 1024 + 8, true},
        {"negative", true, -8, true},
    };
    for (const LimitsPort& port : LimitsPorts) {
        for (const auto& f : frames) {
            auto raw = limits.Connected(port.admin);
            if (f.login) {
                ASSERT_EQ(raw->Login("Admin", "ZRWatch"), 0);
            }
            if (f.closes) {
                // Only the frame: the server must not wait for the rest.
                std::string frame = RawRequestBytes(REQUEST_PING, {}).substr(0, 20);
                rtl::PutLE<std::int32_t>(frame.data(), 20, 16, f.announced);
                ASSERT_TRUE(raw->SendBytes(frame));
                EXPECT_TRUE(raw->ClosedByServer()) << port.name << ": " << f.what;
            } else {
                // A request of that size is read and answered.
                const std::int32_t item = f.announced - 27 - 4 - (port.admin ? 8 : 0);
                const std::string body(static_cast<std::size_t>(item), 'x');
                EXPECT_GE(raw->Exchange(REQUEST_GETSERVERNAME, [&] {
                    raw->Codec().Pack(body.data(), item);
                }), 0) << port.name << ": " << f.what;
                EXPECT_LE(raw->Codec().LastRequestHeader().TotalSize, f.announced);
            }
        }
        // An inflated body counts: a small message that inflates beyond the
        // bound before login closes the connection too.
        auto raw = limits.Connected(port.admin);
        raw->Codec().SetCompression(9);
        const std::string zeros(200 * 1024, '\0');
        ASSERT_TRUE(raw->Send(REQUEST_GETSERVERNAME, [&] {
            raw->Codec().Pack(zeros.data(), static_cast<std::int32_t>(zeros.size()));
        }));
        EXPECT_LT(raw->Codec().LastRequestHeader().TotalSize, 65536);
        EXPECT_TRUE(raw->ClosedByServer()) << port.name << ": inflated";
    }
    EXPECT_TRUE(limits.server.Logged("Request too large (65544 bytes, at most 65536), connection closed"));
    // A fresh client still gets in.
    auto fresh = ClientSession(limits.server.Port());
    fresh->RemoteConnection().Connect();
    fresh->RemoteConnection().Login();
}

TEST(ConnectionLimitsTest, ConnectionsBeyondTheThreadTableAreClosedAtAccept)
{
    ServerUnderTest server(nullptr, false);
    server.Manager().MainServerSocket().SetMaxNumThreads(2);
    GetEngineManager().StartMainServer();
    RawConnection first(server.Port());
    RawConnection second(server.Port());
    ASSERT_GT(first.Connect(44800, "LIMITPC1", 1), 0);
    ASSERT_GT(second.Connect(44800, "LIMITPC1", 2), 0);
    {
        RawConnection beyond(server.Port());
        EXPECT_TRUE(beyond.ClosedByServer()) << "closed without a request";
    }
    EXPECT_EQ(server.Manager().MainServerSocket().ActiveThreads(), 2);
    first.Socket().CloseSocket();
    ASSERT_TRUE(WaitUntil([&] { return server.Manager().MainServerSocket().ActiveThreads() < 2; }));
    RawConnection next(server.Port());
    EXPECT_GT(next.Connect(44800, "LIMITPC1", 3), 0);
}

// Connections that have not logged in have a bound of their own (a new one
// beyond it closes the one that waited longest, at once beyond four times
// the bound) and a time-out for each of their requests, so that idle or
// trickling connections never keep a new client out. The connections'
// threads start in any order under load: the client, accepted last, is
// never the oldest.
TEST(ConnectionLimitsTest, IdleConnectionsBeforeTheLoginNeverKeepNewClientsOut)
{
    ServerUnderTest server;
    TQUELDAServerManager& manager = server.Manager();
    manager.SetMaxPendingConnections(4);
    // Long enough for the real client under a loaded machine; the idle ones
    // that are not pushed out are closed when it has passed.
    manager.SetLoginTimeoutMs(5000);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.Port()));
        ASSERT_TRUE(idle.back()->SendBytes(std::string(1, '\x01')));
    }
    auto client = ClientSession(server.Port());
    client->RemoteConnection().Connect();
    client->RemoteConnection().Login();
    EXPECT_TRUE(client->RemoteConnection().RemoteID() > 0);
    // Every idle one is closed: pushed out, or its request never came whole.
    for (auto& connection : idle)
        EXPECT_TRUE(connection->ClosedByServer());
    // A thread takes itself out of the count after its connection is closed.
    EXPECT_TRUE(WaitUntil([&] { return manager.PendingConnections() == 0; })) << manager.PendingConnections();
    client->RemoteConnection().Logout();
}

// The memory of all requests is budgeted: a request whose buffer would pass
// the budget closes its connection, and the budget is back once requests
// are done.
TEST(ConnectionLimitsTest, RequestsShareAMemoryBudget)
{
    LimitsServer limits;
    TQUELDAServerManager& manager = limits.server.Manager();
    manager.RequestMemoryBudget().SetLimit(512 * 1024);
    auto fits = limits.Connected(false);
    ASSERT_EQ(fits->Login("Admin", "ZRWatch"), 0);
    const std::string small(200 * 1024, 'x');
    EXPECT_GE(fits->Exchange(REQUEST_GETSERVERNAME, [&] {
        fits->Codec().Pack(small.data(), static_cast<std::int32_t>(small.size()));
    }), 0);
    auto large = limits.Connected(false);
    ASSERT_EQ(large->Login("Admin", "ZRWatch"), 0);
    const std::string body(2 * 1024 * 1024, 'y');
    large->Send(REQUEST_GETSERVERNAME, [&] { large->Codec().Pack(body.data(), static_cast<std::int32_t>(body.size())); });
    EXPECT_TRUE(large->ClosedByServer());
    // An inflating body stops at the budget too.
    auto bomb = limits.Connected(false);
    ASSERT_EQ(bomb->Login("Admin", "ZRWatch"), 0);
    bomb->Codec().SetCompression(9);
    const std::string zeros(4 * 1024 * 1024, '\0');
    bomb->Send(REQUEST_GETSERVERNAME, [&] { bomb->Codec().Pack(zeros.data(), static_cast<std::int32_t>(zeros.size())); });
    EXPECT_TRUE(bomb->ClosedByServer());
    ASSERT_TRUE(WaitUntil([&] { return manager.RequestMemoryBudget().Used() == 0; }));
    EXPECT_GE(fits->Exchange(REQUEST_GETSERVERNAME), 0) << "the others go on";
}
