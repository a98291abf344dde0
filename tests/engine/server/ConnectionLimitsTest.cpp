// The limits a connection meets on both ports: refused logins close the
// connection after the third and hold further guesses of a user's name
// where they come from, never the right login of a user whose name nobody
// guessed, and a burst is logged once per period; a retry of a session the server no longer knows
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

// Refused logins of one user from one address hold that user there (1, 2,
// 4 ... seconds once three were free): even the right password is refused,
// and every login of the name is answered as held (11326), while another
// user behind the same address logs in. Beyond ten refusals within a minute
// from the address, of any names, its refusals are answered 11283, and
// still another user logs in there. On both ports.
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
        EXPECT_EQ(login(port.admin, "Admin", "ZRWatch"), QUELDA_REMOTENAMEHELD)
            << port.name << ": the right password waits too, told why";
        EXPECT_EQ(login(port.admin, "Zweiter", "richtig"), 0) << port.name << ": another user of the address";
    }
    EXPECT_TRUE(limits.server.Logged("Login throttled"));
    EXPECT_TRUE(limits.server.Logged("Admin login throttled"));
    now += 1.0 / 86400;
    EXPECT_EQ(login(false, "Admin", "falsch"), 11287);
    EXPECT_TRUE(limits.server.Logged("Logins delayed for 2 seconds after repeated invalid logins"))
        << "each refusal doubles the delay";
    EXPECT_EQ(login(true, "Admin", "ZRWatch"), QUELDA_REMOTENAMEHELD);
    now += 2.0 / 86400;
    EXPECT_EQ(login(true, "Admin", "ZRWatch"), 0);
    // A login forgets the refusals: the next wrong one starts no delay.
    EXPECT_EQ(login(false, "Admin", "falsch"), 11287);
    EXPECT_EQ(login(false, "Admin", "ZRWatch"), 0);
    // Nine refusals of the address so far (held attempts among them).
    EXPECT_EQ(login(false, "Rate", "falsch"), 11287);
    EXPECT_EQ(login(false, "Rate", "falsch"), 11287) << "the tenth";
    EXPECT_EQ(login(false, "Admin", "falsch"), 11283) << "beyond the address's bound";
    EXPECT_EQ(login(false, "Rate", "falsch"), 11283);
    EXPECT_EQ(login(true, "Zweiter", "richtig"), 0) << "a user who exists logs in there";
    EXPECT_EQ(login(false, "Admin", "ZRWatch"), 0);
    manager.SetClock(nullptr);
}

// Guesses of one user's password from rotating addresses of a site network
// (a /16) meet the user's bound there: twenty refusals are free, then the
// user is held (and told so) at every address of that network where he has
// not logged in, while at an address of his own, and from other site
// networks, his right password passes. Made-up names from the addresses of one /24 meet
// the network's bound: beyond thirty refusals within a minute every refusal
// from there is answered 11283, a name that does not exist is refused
// unread, and a user who exists logs in there as before.
TEST(ConnectionLimitsTest, RotatingAddressesMeetTheUserAndNetworkBounds)
{
    LimitsServer limits;
    limits.server.Config().AddUser("Zweiter", "richtig", "", false, 5);
    TQUELDAServerManager& manager = limits.server.Manager();
    double now = 46000.0;
    manager.SetClock([&now] { return now; });
    const auto loginFrom = [&](const std::string& Address, const std::string& User, const std::string& Password) {
        RawConnection raw(limits.server.Port(), Address);
        EXPECT_GT(raw.Connect(), 0) << Address;
        return raw.Login(User, Password);
    };
    EXPECT_EQ(loginFrom("127.0.0.2", "Admin", "ZRWatch"), 0) << "the user's own address";
    for (int i = 0; i <= TQUELDALoginThrottle::FreeSiteUserFailures; ++i)
        EXPECT_EQ(loginFrom("127.0.1." + std::to_string(10 + i), "admin", "falsch"), 11287) << i;
    EXPECT_EQ(loginFrom("127.0.1.200", "ADMIN", "ZRWatch"), QUELDA_REMOTENAMEHELD)
        << "held at a fresh address of the network, in any spelling";
    EXPECT_EQ(loginFrom("127.0.0.2", "Admin", "ZRWatch"), 0) << "the user at his own address passes";
    EXPECT_EQ(loginFrom("127.0.1.201", "Zweiter", "richtig"), 0) << "another user of the network";
    EXPECT_EQ(loginFrom("127.1.0.5", "Admin", "ZRWatch"), 0) << "another site network is not held up";
    now += 1.0 / 86400;
    EXPECT_EQ(loginFrom("127.0.1.202", "Admin", "ZRWatch"), 0) << "after the delay";

    // Made-up names from the addresses of one network.
    const auto fromNetwork = [&](int Host, const std::string& User, const std::string& Password) {
        return loginFrom("127.0.9." + std::to_string(Host), User, Password);
    };
    for (int i = 0; i <= TQUELDALoginThrottle::FreeNetworkFailures; ++i)
        EXPECT_EQ(fromNetwork(10 + i, "Rate" + std::to_string(i), "falsch"), 11287) << i;
    EXPECT_EQ(fromNetwork(200, "Rate", "falsch"), 11283) << "the network's delay runs";
    EXPECT_EQ(fromNetwork(201, "Zweiter", "falsch"), 11283) << "the same answer for a name that exists";
    EXPECT_EQ(fromNetwork(202, "Zweiter", "richtig"), 0) << "a user who exists is not held by the network";
    EXPECT_EQ(loginFrom("127.0.10.5", "Rate", "falsch"), 11287) << "another network is not held up";
    manager.SetClock(nullptr);
}

// After a start of the server, before the user has logged in, a stranger
// guesses his name from addresses in 150 site networks (and a name that no
// user has, the same way): past the name's bound from anywhere the name is
// held at every address, the user's too, since the server knows none of his
// yet. Every login of a held name, the right password too, is answered as
// held (11326), whether the name exists or not, so the answer tells the
// stranger neither the password nor a name that exists, and the user why he
// waits; the engine's client tells it in its text at once, without asking
// for other login data. A name nobody guessed and another user pass as
// before, and once the delay ran out the user logs in.
TEST(ConnectionLimitsTest, AHeldNameIsAnsweredAsHeldWhetherItExistsOrNot)
{
    LimitsServer limits;
    limits.server.Config().AddUser("Zweiter", "richtig", "", false, 5);
    double now = 46000.0;
    limits.server.Manager().SetClock([&now] { return now; });
    const auto loginFrom = [&](const std::string& Address, const std::string& User, const std::string& Password) {
        RawConnection raw(limits.server.Port(), Address);
        EXPECT_GT(raw.Connect(), 0) << Address;
        return raw.Login(User, Password);
    };
    for (const char* name : {"Admin", "Niemand"})
        for (int i = 0; i <= TQUELDALoginThrottle::FreeUserFailures; ++i)
            EXPECT_EQ(loginFrom("127." + std::to_string(100 + i % 150) + "." + std::to_string(i / 150) +
                                    (name[0] == 'A' ? ".1" : ".2"),
                                name, "geraten" + std::to_string(i)),
                      QUELDA_REMOTEINVLOGIN)
                << name << " " << i;
    struct {
        const char* what;
        const char* user;
        const char* password;
        int answer;
    } logins[] = {
        {"the user with his right password", "Admin", "ZRWatch", QUELDA_REMOTENAMEHELD},
        {"the user in another spelling", "admin", "ZRWatch", QUELDA_REMOTENAMEHELD},
        {"a wrong password", "Admin", "falsch", QUELDA_REMOTENAMEHELD},
        {"a name that does not exist, guessed alike", "Niemand", "falsch", QUELDA_REMOTENAMEHELD},
        {"a name nobody guessed", "Rate", "falsch", QUELDA_REMOTEINVLOGIN},
        {"another user", "Zweiter", "richtig", 0},
    };
    for (const auto& l : logins)
        EXPECT_EQ(loginFrom("127.0.0.1", l.user, l.password), l.answer) << l.what;

    auto client = ClientSession(limits.server.Port(), "Admin", "ZRWatch");
    int asked = 0;
    client->RemoteConnection().OnLogin = [&asked](std::string&, std::string&) { return ++asked > 0; };
    client->RemoteConnection().Connect();
    EXPECT_EQ(RaisedEngineErrorText([&] { client->RemoteConnection().Login(); }),
              "QUELDA Engine Error # 11326 A connection to the database server at '127.0.0.1' cannot be "
              "established, logins as 'Admin' are held for a while after failed logins");
    EXPECT_EQ(asked, 0) << "other login data would not help";

    now += 2.0 / 86400;
    EXPECT_EQ(loginFrom("127.0.0.1", "Admin", "ZRWatch"), 0) << "after the delay";
    limits.server.Manager().SetClock(nullptr);
}

// A stranger near the user, all within one second of the server's clock,
// while the user logs in now and then with the right name, password and
// key from 127.0.0.1: made-up names from rotating addresses of the user's
// /24 and of the user's /16, from the user's very address (one address
// behind which an office sits), under another key than the server's own,
// and the user's own name from the addresses of his network (where the
// user had logged in before the guesses reached the name's bound, as at
// the start of a working day). Every login of
// the user passes, every guess is refused, and guesses of the user's name
// are looked at only up to that name's bound.
TEST(ConnectionLimitsTest, AStrangerNearTheUserLocksNoUserOut)
{
    constexpr const char* serverKey = "Eigener Schluessel";
    struct {
        const char* what;
        bool ownKey;            // the server has a key of its own, the stranger does not know it
        std::string (*address)(int);  // the stranger's address of attempt i
        std::string (*user)(int);
    } cases[] = {
        {"made-up names from the user's /24", false, [](int i) { return "127.0.0." + std::to_string(2 + i % 250); },
         [](int i) { return "Rate" + std::to_string(i); }},
        {"made-up names from the user's /16", false,
         [](int i) { return "127.0." + std::to_string(1 + i % 200) + "." + std::to_string(1 + i / 200); },
         [](int i) { return "Rate" + std::to_string(i); }},
        {"made-up names from the user's address", false, [](int) { return std::string("127.0.0.1"); },
         [](int i) { return "Rate" + std::to_string(i); }},
        {"another key from the user's /24", true, [](int i) { return "127.0.0." + std::to_string(2 + i % 250); },
         [](int i) { return "Rate" + std::to_string(i); }},
        {"the user's name from the user's /24", false,
         [](int i) { return "127.0.0." + std::to_string(2 + i % 250); }, [](int) { return std::string("Admin"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double now = 46000.0;  // outlives the server, whose last log lines ask the clock
        ServerUnderTest server([&](TQUELDAServerArguments& a) {
            if (c.ownKey)
                a.ServerEncryptionPassword = serverKey;
        });
        server.Manager().SetClock([&now] { return now; });
        const auto connection = [&](const std::string& Address, const std::string& Key) {
            auto raw = std::make_unique<RawConnection>(server.Port(), Address);
            const auto key = MD5String(Key).Bytes();
            raw->Cipher() =
                QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
            EXPECT_GT(raw->Connect(44800, "PC", 1, c.ownKey), 0) << Address;
            return raw;
        };
        const std::string userKey = c.ownKey ? serverKey : TQUELDASessionManager::DefaultEncryptPassword;
        const std::string strangerKey = c.ownKey ? "geraten" : userKey;
        constexpr int attempts = 150;
        int userRefused = 0;
        int strangerPassed = 0;
        int lookedAt = 0;
        for (int i = 0; i < attempts; ++i) {
            auto stranger = connection(c.address(i), strangerKey);
            const int result = stranger->Login(c.user(i), "falsch" + std::to_string(i));
            strangerPassed += result == 0 ? 1 : 0;
            if (i % 10 == 9)
                userRefused += connection("127.0.0.1", userKey)->Login("Admin", "ZRWatch") == 0 ? 0 : 1;
        }
        for (const TQUELDALogRecord& record : server.Log())
            lookedAt += kvx::server::LogRecordText(record, kvx::server::LogText) == "Invalid login" &&
                                kvx::server::LogRecordText(record, kvx::server::LogClientUser) == "Admin"
                            ? 1
                            : 0;
        EXPECT_EQ(userRefused, 0) << "the user's logins";
        EXPECT_EQ(strangerPassed, 0);
        EXPECT_LE(lookedAt, TQUELDALoginThrottle::FreeSiteUserFailures + 1) << "guesses of the user's name";
        server.Manager().SetClock(nullptr);
    }
}

// The throttle's tables stay bounded however many addresses and made-up
// names a stranger uses (IPv6 gives him more than any table holds; each
// made-up name is counted as a name that exists would be), and a full table
// still guards the names that exist: their guesses from anywhere hold the
// user where he has not logged in.
TEST(ConnectionLimitsTest, TheThrottlesTablesAreBoundedAndStillGuardTheUsers)
{
    double now = 46000.0;
    TQUELDALoginThrottle throttle([&now] { return now; });
    throttle.NoteAccepted("2001:db8::1", "Admin");
    constexpr int strangers = static_cast<int>(TQUELDALoginThrottle::MaxEntries);
    char address[64];
    for (int i = 0; i < strangers; ++i) {
        std::snprintf(address, sizeof address, "20%02x:%x::1", i % 256, i / 256);
        // Half of them with a login the server cannot read (no name).
        throttle.NoteRefused(address, "Rate" + std::to_string(i), i % 2 == 0, false, false);
    }
    EXPECT_LE(throttle.EntryCount(), 2 * TQUELDALoginThrottle::MaxEntries);
    for (int i = 0; i <= TQUELDALoginThrottle::FreeUserFailures; ++i) {
        std::snprintf(address, sizeof address, "2002:%x::1", i);
        EXPECT_FALSE(throttle.Assess(address, "Admin", true, true).Held) << i;
        throttle.NoteRefused(address, "Admin", true, true, false);
    }
    EXPECT_LE(throttle.EntryCount(), 2 * TQUELDALoginThrottle::MaxEntries);
    EXPECT_TRUE(throttle.Assess("2003::1", "Admin", true, true).NameHeld) << "the user's bound from anywhere";
    EXPECT_TRUE(throttle.Assess("2003::1", "admin", true, true).NameHeld) << "in any spelling";
    EXPECT_FALSE(throttle.Assess("2001:db8::1", "Admin", true, true).Held) << "his own address";
    EXPECT_FALSE(throttle.Assess("2003::1", "Zweiter", true, true).Held) << "another user";
    // A minute after the last refusal and its delay the tables are empty.
    now += (TQUELDALoginThrottle::Window + TQUELDALoginThrottle::MaxDelay + 1) / 86400.0;
    throttle.NoteRefused("2004::1", {}, false, false, false);
    EXPECT_LE(throttle.EntryCount(), 3u);
}

// A burst of refused logins from one address: each looked-at attempt is a
// line, but the attempts held while the user's delay there runs are one
// line per period, and the next period's line counts those left out.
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
    // Held, and answered so also once the address passes its own bound.
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(wrong(), QUELDA_REMOTENAMEHELD) << i;
    EXPECT_EQ(throttledLines(), 1);
    // Each looked-at refusal, the delay it started, the one throttled line.
    EXPECT_LE(limits.server.Log().size() - before,
              static_cast<std::size_t>(TQUELDALoginThrottle::FreeAddressFailures + 1 + 1 + 1));

    // A minute after the delay ran out the refusals are forgotten: the next
    // burst starts afresh, and its first throttled line counts the last
    // one's.
    static_assert(TQUELDALoginThrottle::LogPeriod <= TQUELDALoginThrottle::Window);
    now += (TQUELDALoginThrottle::Window + 2) / 86400.0;
    for (int i = 0; i <= TQUELDALoginThrottle::FreeAddressFailures; ++i)
        EXPECT_EQ(wrong(), QUELDA_REMOTEINVLOGIN) << i;
    EXPECT_EQ(wrong(), QUELDA_REMOTENAMEHELD) << "held";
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
