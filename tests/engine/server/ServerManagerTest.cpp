// Server manager: the factory seam, start and stop with their log texts,
// up time, the 416-byte log record, session info and the host events.
#include "tests/engine/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace kvx::test;

// The fixture lives in an inner block so that its destructor runs before the last check. The null
// seen there therefore comes from teardown, while the cast inside the block shows which concrete
// type the engine's factory produced.
TEST(ServerManagerTest, EngineMakesTheManagerThroughTheFactoryAndResetFreesIt)
{
    {
        ServerUnderTest server({}, false);
        EXPECT_NE(dynamic_cast<TQUELDAServerManager*>(GetEngineManager().ServerManager()), nullptr);
        EXPECT_EQ(server.Manager().Name(), "TestServer");
        EXPECT_EQ(server.Manager().ConfigFileName(), server.Folder.file("server.scf"));
    }
    EXPECT_EQ(GetEngineManager().ServerManager(), nullptr);
}

TEST(ServerManagerTest, StartAndStopLogTheirAddressAndPortAndUpTimeIsMinusOneWhileStopped)
{
    // The clock counts in days, and the lambda reads this variable by reference, so changing it
    // later moves the manager's time without any sleeping.
    double now = 45000.0;
    // Clearing the admin address is what makes the admin stop text below say "on all addresses"
    // instead of naming one.
    ServerUnderTest server([](TQUELDAServerArguments& A) { A.ServerAdminAddress.clear(); }, false);
    server.Manager().SetClock([&] { return now; });
    EXPECT_EQ(server.Manager().GetUpTime(), -1);
    int starts = 0;
    GetEngineManager().ServerHooks.OnServerStart = [&] { ++starts; };
    server.Manager().StartMainServer();
    server.Manager().StartMainServer();
    EXPECT_EQ(starts, 1) << "a second start does nothing";
    // Adds 90.5 seconds as a fraction of a day. Up time is reported in whole seconds, so 90.5
    // reads as 90, and the spare half second keeps floating-point error from tipping the result to
    // 89.
    now += 90.5 / 86400;
    EXPECT_EQ(server.Manager().GetUpTime(), 90);
    server.Manager().StopAdminServer();
    server.Manager().StopMainServer();
    EXPECT_EQ(server.Manager().GetUpTime(), -1);
    const std::vector<std::string> texts = server.LogTexts();
    // A count of exactly one also shows that the repeated start wrote no second line.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Starting server on address 127.0.0.1 and port 0"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Stopping admin server on all addresses and port 0"), 1)
        << "the admin stop logs even without a start";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Stopping server on address 127.0.0.1 and port 0"), 1);
    // These records come from starting and stopping, not from a client, yet they still carry
    // request code 0 together with the name that belongs to it.
    for (const TQUELDALogRecord& record : server.Log()) {
        EXPECT_EQ(rtl::GetLE<std::uint16_t>(record.data(), record.size(), kvx::server::LogClientRequest), 0);
        EXPECT_EQ(kvx::server::LogRecordText(record, kvx::server::LogClientRequestName), "REQUEST_CONNECTPARAMS");
    }
}

TEST(ServerManagerTest, LogRecordHasItsFixedLayoutAndCutsLongTexts)
{
    // The three texts are longer than their fields, and the thread ID has four different bytes so
    // that a wrong byte order would show.
    TQUELDALogEntry entry;
    entry.Category = lcWarning;
    entry.EventType = leMaxConnect;
    entry.SessionID = 12;
    entry.ThreadID = 0x01020304;
    entry.RequestCode = REQUEST_LOGIN;
    entry.User = std::string(40, 'u');
    entry.Encrypted = true;
    entry.Address = std::string(70, '1');
    entry.ClientVersion = 44000;
    entry.Text = std::string(300, 't');
    const TQUELDALogRecord record = kvx::server::BuildLogRecord(entry, 45000.25, "REQUEST_LOGIN");
    ASSERT_EQ(record.size(), 416u);
    EXPECT_EQ(rtl::GetLE<double>(record.data(), 416, 0), 45000.25);
    EXPECT_EQ(record[8], 1);
    EXPECT_EQ(record[9], 11);
    // Each text is a length byte followed by a fixed number of characters. Here 300 characters are
    // cut to 255, filling offsets 10 to 265, so the next field starts at 266.
    EXPECT_EQ(record[10], 255);
    EXPECT_EQ(kvx::server::LogRecordText(record, 10), std::string(255, 't'));
    // The entry never sets this value; BuildLogRecord supplies it itself, next to the client
    // version taken from the entry.
    EXPECT_EQ(rtl::GetLE<std::int64_t>(record.data(), 416, 266), 44800);
    EXPECT_EQ(rtl::GetLE<std::int64_t>(record.data(), 416, 274), 44000);
    // 70 characters are cut to 60, which with the length byte end at offset 342, just before the
    // encrypted flag.
    EXPECT_EQ(kvx::server::LogRecordText(record, 282), std::string(60, '1'));
    EXPECT_EQ(record[343], 1);
    EXPECT_EQ(kvx::server::LogRecordText(record, 344), std::string(30, 'u'));
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(record.data(), 416, 375), 20);
    EXPECT_EQ(kvx::server::LogRecordText(record, 377), "REQUEST_LOGIN");
    EXPECT_EQ(rtl::GetLE<std::uint32_t>(record.data(), 416, 408), 0x01020304u);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), 416, 412), 12);
    TQUELDALogEntry small;
    small.Text = "x";
    const TQUELDALogRecord zero = kvx::server::BuildLogRecord(small, 0, "");
    // The text "x" takes offset 10 for its length and 11 for its character, so the unused rest of
    // the text field runs from 12 up to 266.
    EXPECT_TRUE(std::all_of(zero.begin() + 12, zero.begin() + 266, [](std::uint8_t b) { return b == 0; }))
        << "a record is built zero-filled";
}

TEST(ServerManagerTest, SessionInfoCountsAndHostEventsFollowTheSessions)
{
    ServerUnderTest server;
    // The hooks append here under the mutex, since they may run on a server thread while the test
    // thread goes on.
    std::vector<std::string> events;
    std::mutex lock;
    TQUELDAServerHooks& hooks = GetEngineManager().ServerHooks;
    hooks.OnServerConnect = [&](bool, const std::string& Address, TQUELDABaseObject*&) {
        std::lock_guard g(lock);
        events.push_back("connect " + Address);
    };
    hooks.OnServerLogin = [&](const std::string& User, TQUELDABaseObject*) {
        std::lock_guard g(lock);
        events.push_back("login " + User);
    };
    hooks.OnServerDisconnect = [&](TQUELDABaseObject*, const std::string& Address) {
        std::lock_guard g(lock);
        events.push_back("disconnect " + Address);
    };
    TQUELDARemoteSessionInfo info;
    // A marker value that shows whether a failed lookup writes to its output.
    info.SessionID = 77;
    // Session indexes start at 1, so 0 is refused outright, and 1 is refused until a session
    // exists.
    EXPECT_FALSE(server.Manager().GetServerSessionInfo(0, info));
    EXPECT_FALSE(server.Manager().GetServerSessionInfo(1, info));
    EXPECT_EQ(info.SessionID, 77) << "outputs untouched";
    {
        RawConnection connection(server.Port());
        ASSERT_EQ(connection.Connect(), 1);
        ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
        ASSERT_TRUE(server.Manager().GetServerSessionInfo(1, info));
        EXPECT_EQ(info.SessionID, 1);
        EXPECT_EQ(info.UserName, "Admin");
        EXPECT_EQ(info.UserAddress, "127.0.0.1");
        EXPECT_FALSE(server.Manager().GetServerSessionInfo(2, info));
    }
    // The server notices the closed connection in its own time, so the count has to be polled
    // before the session's offline state is checked.
    ASSERT_TRUE(WaitUntil([&] { return server.Manager().GetConnectedServerSessionCount() == 0; }));
    EXPECT_EQ(server.Manager().GetServerSessionCount(), 1) << "a logged-in session stays for a reconnect";
    ASSERT_TRUE(server.Manager().GetServerSessionInfo(1, info));
    // On disconnect the current address is emptied, and the last one stays available in its own
    // field.
    EXPECT_EQ(info.UserAddress, "");
    EXPECT_EQ(info.LastUserAddress, "127.0.0.1");
    std::lock_guard g(lock);
    EXPECT_EQ(events, (std::vector<std::string>{"connect 127.0.0.1", "login Admin", "disconnect 127.0.0.1"}));
}

// Every request reads the session table; a new connection's session must
// write it. A writer that waits goes before the readers that come after
// it, however many requests keep reading.
TEST(ServerManagerTest, AWaitingWriterOfTheSessionTableGoesBeforeLaterReaders)
{
    TQUELDASessionTableLock lock;
    std::mutex orderLock;
    std::string order;
    const auto note = [&](char Who) {
        std::lock_guard guard(orderLock);
        order += Who;
    };
    const auto noted = [&] {
        std::lock_guard guard(orderLock);
        return order;
    };
    // Holding a read lock here forces the writer to queue instead of getting in at once.
    lock.EnterRead();  // a request looking up its session
    std::thread writer([&] {
        lock.EnterWrite();
        // Noted while the lock is still held, so the letters record the order in which the lock
        // was granted.
        note('W');
        lock.LeaveWrite();
    });
    // The reader may start only once the writer is queued; otherwise it could share the read lock
    // and note 'R' first.
    ASSERT_TRUE(WaitUntil([&] { return lock.WritersWaiting() == 1; }));
    std::thread reader([&] {
        lock.EnterRead();
        note('R');
        lock.LeaveRead();
    });
    // A later reader that got in would show here; none may, whatever the wait.
    WaitUntil([&] { return !noted().empty(); }, 1);
    // The wait above is expected to time out, so its result is ignored and the check is made here.
    // It covers the writer too, which must not enter while the first read lock is held.
    EXPECT_EQ(noted(), "");
    lock.LeaveRead();
    writer.join();
    reader.join();
    EXPECT_EQ(noted(), "WR");
}
