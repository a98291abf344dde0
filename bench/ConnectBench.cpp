// How long a new client waits for the server while many others are served:
// the server runs in this process on loopback (the server tests' set-up,
// the table "Adressen" of 200 rows), Busy clients (first argument, 175
// unless given) log in, open a cursor on the table and send small requests
// in a loop, each on a thread of its own; meanwhile new clients connect one after
// another (second argument, 40 unless given) and the time of each step of
// theirs is taken: the TCP connect, the reply to the connect request (the
// accept, the connection's thread, the new session), the login's reply,
// the database opened. Prints the median and the largest of each step, once
// without busy clients and once with them.
//
//     ConnectBench [busy] [new clients]
#include "tests/engine/server/DatabaseServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ConnectBenchClock = std::chrono::steady_clock;

double ConnectBenchMs(ConnectBenchClock::time_point From, ConnectBenchClock::time_point To)
{
    return std::chrono::duration<double, std::milli>(To - From).count();
}

// A logged-in raw client with "Daten" open and a cursor on "Adressen".
struct ConnectBenchClient {
    explicit ConnectBenchClient(int Port) : connection(Port) {}

    bool Open()
    {
        if (connection.Connect() <= 0 || connection.Login("Admin", "ZRWatch") != 0)
            return false;
        if (connection.Exchange(REQUEST_OPENDATADIR, [&] {
                connection.Codec().PackString("Daten");
                connection.Codec().PackBool(false);
            }) != 0)
            return false;
        database = connection.Codec().UnpackValue<std::int32_t>();
        if (connection.Exchange(REQUEST_CREATECURSOR, [&] { connection.Codec().PackValue<std::int32_t>(database); }) != 0)
            return false;
        cursor = connection.Codec().UnpackValue<std::int32_t>();
        return connection.Exchange(REQUEST_OPENCURSOR, [&] {
            connection.Codec().PackValue<std::int32_t>(cursor);
            connection.Codec().PackString("Adressen");
            connection.Codec().PackBool(false);
            connection.Codec().PackBool(false);
        }) == 0;
    }
    // One request of the session (each takes the session up from the
    // server's table and puts it back).
    bool Step() { return connection.Exchange(REQUEST_GETSERVERNAME) == 0; }

    kvx::test::RawConnection connection;
    std::int32_t database = 0;
    std::int32_t cursor = 0;
};

struct ConnectBenchSteps {
    std::vector<double> Tcp, Connect, Login, Open;
};

void ConnectBenchPrint(const char* Title, std::vector<double> Times)
{
    if (Times.empty())
        return;
    std::sort(Times.begin(), Times.end());
    std::printf("  %-10s median %9.2f ms   largest %9.2f ms\n", Title, Times[Times.size() / 2], Times.back());
}

ConnectBenchSteps ConnectBenchNewClients(int Port, int Count)
{
    ConnectBenchSteps steps;
    for (int i = 0; i < Count; ++i) {
        const auto start = ConnectBenchClock::now();
        kvx::test::RawConnection client(Port);
        const auto tcp = ConnectBenchClock::now();
        if (client.Connect() <= 0)
            continue;
        const auto connected = ConnectBenchClock::now();
        if (client.Login("Admin", "ZRWatch") != 0)
            continue;
        const auto logged = ConnectBenchClock::now();
        const int opened = client.Exchange(REQUEST_OPENDATADIR, [&] {
            client.Codec().PackString("Daten");
            client.Codec().PackBool(false);
        });
        const auto open = ConnectBenchClock::now();
        if (opened != 0)
            continue;
        steps.Tcp.push_back(ConnectBenchMs(start, tcp));
        steps.Connect.push_back(ConnectBenchMs(tcp, connected));
        steps.Login.push_back(ConnectBenchMs(connected, logged));
        steps.Open.push_back(ConnectBenchMs(logged, open));
        client.Exchange(REQUEST_LOGOUT);
    }
    return steps;
}

void ConnectBenchReport(const char* Title, const ConnectBenchSteps& Steps, int Count)
{
    std::printf("%s (%zu of %d new clients served)\n", Title, Steps.Tcp.size(), Count);
    ConnectBenchPrint("tcp", Steps.Tcp);
    ConnectBenchPrint("connect", Steps.Connect);
    ConnectBenchPrint("login", Steps.Login);
    ConnectBenchPrint("open", Steps.Open);
}

} // namespace

int main(int argc, char** argv)
{
    const int busy = argc > 1 ? std::atoi(argv[1]) : 175;
    const int fresh = argc > 2 ? std::atoi(argv[2]) : 40;
    kvx::test::DatabaseServer fixture(kvx::test::NumberedAdressen(200));
    TQUELDAServerConfig config;
    fixture.server.Config().GetServer(config);
    config.MaxConnections = static_cast<std::uint16_t>(busy + 25);
    fixture.server.Config().ModifyServer(config);
    fixture.server.Config().ModifyUser("Admin", "ZRWatch", "", true, static_cast<std::uint16_t>(busy + 25));
    fixture.server.Manager().SetMaxPendingConnections(busy + 25);
    const int port = fixture.server.Port();

    ConnectBenchReport("Without other clients", ConnectBenchNewClients(port, fresh), fresh);

    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::atomic<long long> requests{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < busy; ++i) {
        threads.emplace_back([&] {
            ConnectBenchClient client(port);
            if (!client.Open())
                return;
            ++ready;
            while (!stop && client.Step())
                ++requests;
        });
    }
    while (ready < busy && requests == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long before = requests;
    const auto since = ConnectBenchClock::now();
    const ConnectBenchSteps steps = ConnectBenchNewClients(port, fresh);
    const double seconds = ConnectBenchMs(since, ConnectBenchClock::now()) / 1000;
    const long long served = requests - before;
    char title[128];
    std::snprintf(title, sizeof title, "Beside %d busy clients (%d logged in, %.0f requests/s)", busy, ready.load(),
                  static_cast<double>(served) / seconds);
    ConnectBenchReport(title, steps, fresh);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}
