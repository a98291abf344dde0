// How promptly the database server ends work: kvx-dbserver runs as a child
// process on loopback with the table "Adressen" of 200 rows.
//  - the stop (SIGTERM to the exit) with 1, 100 and 1,000 logged-in
//    sessions, each with the database open;
//  - the stop while a client's statement runs for hours (every combination
//    of four copies of the table): SIGTERM to the client's answer and to
//    the server's exit;
//  - a client that closes its connection while such a statement runs:
//    the close to the end of the server's work on it (its processor time
//    no longer grows).
//
//     StopBench [kvx-dbserver program]
//
// The program defaults to the one built beside the benchmark; another
// build's (an older tree's) gives the comparison.
#include "bench/BenchFolder.h"
#include "bench/BenchServer.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/ServerTestSupport.h"

#include "engine/sql/manager/StatementManager.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using StopBenchClock = std::chrono::steady_clock;

double StopBenchMs(StopBenchClock::time_point From, StopBenchClock::time_point To)
{
    return std::chrono::duration<double, std::milli>(To - From).count();
}

std::unique_ptr<TQUELDASessionManager> StopBenchClient(int Port)
{
    auto session = kvx::test::ClientSession(Port);
    session->RemoteConnection().TimeOut = 600;
    session->RemoteConnection().Connect();
    session->RemoteConnection().Login();
    session->OpenDatabase("Daten", {}, false, false, true);
    return session;
}

// A client's statement that runs for hours, on a thread of its own; `sent`
// once its execution went out, `answered` once the server answered it.
struct StopBenchStatement {
    explicit StopBenchStatement(int Port) : session(StopBenchClient(Port))
    {
        session->RemoteConnection().OnSend = [this](std::int32_t, std::uint16_t Percent) {
            if (executing && Percent == 100)
                sent = true;
        };
        thread = std::thread([this] {
            try {
                auto& daten =
                    static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Daten", {}, false, false, true));
                TQUELDAStatementManager statement(daten);
                statement.PrepareStatement("SELECT COUNT(*) FROM Adressen a, Adressen b, Adressen c, Adressen d");
                TQUELDACursor* result = nullptr;
                std::string plan;
                executing = true;
                statement.ExecuteStatement(result, 0, {}, {}, false, plan);
            } catch (const std::exception&) {
                // The stop's answer, or the closed connection.
            }
            answeredAt = StopBenchClock::now();
            answered = true;
            sent = true;
        });
        while (!sent)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StopBenchStatement() { thread.join(); }

    std::unique_ptr<TQUELDASessionManager> session;
    std::atomic<bool> executing{false};
    std::atomic<bool> sent{false};
    std::atomic<bool> answered{false};
    StopBenchClock::time_point answeredAt;
    std::thread thread;
};

class StopBenchServer {
public:
    StopBenchServer(const fs::path& Work, const std::string& Program) : FServer((Work / "kvx.conf").string(), {}, Program)
    {
        if (!FServer.Ports(FPort, FAdmin))
            std::fprintf(stderr, "kvx-dbserver did not start: %s\n", FServer.Errors().c_str());
    }
    int Port() const { return FPort; }
    kvx::test::DaemonProcess& Process() { return FServer; }
    // SIGTERM to the exit, in ms.
    double Stop()
    {
        const auto from = StopBenchClock::now();
        FServer.Signal(SIGTERM);
        FServer.Wait();
        return StopBenchMs(from, StopBenchClock::now());
    }

private:
    kvx::test::DaemonProcess FServer;
    int FPort = 0;
    int FAdmin = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 1 ? argv[1] : KVX_DBSERVER_PROGRAM;
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    const fs::path work = kvxbench::RunFolder() / "stopbench";
    kvxbench::WriteServerFolder(work, "StopBench", 200, 2000);
    std::printf("StopBench: %s\n", program.c_str());
    for (const int sessions : {1, 100, 1000}) {
        StopBenchServer server(work, program);
        std::vector<std::unique_ptr<TQUELDASessionManager>> clients;
        for (int i = 0; i < sessions; ++i)
            clients.push_back(StopBenchClient(server.Port()));
        std::printf("  stop with %4d sessions: %8.1f ms\n", sessions, server.Stop());
    }
    {
        StopBenchServer server(work, program);
        StopBenchStatement statement(server.Port());
        // The statement is under way on the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto from = StopBenchClock::now();
        server.Process().Signal(SIGTERM);
        server.Process().Wait();
        const double exited = StopBenchMs(from, StopBenchClock::now());
        while (!statement.answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("  stop during a long statement: client answered %8.1f ms, server exited %8.1f ms\n",
                    StopBenchMs(from, statement.answeredAt), exited);
    }
    {
        StopBenchServer server(work, program);
        auto statement = std::make_unique<StopBenchStatement>(server.Port());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto from = StopBenchClock::now();
        ::shutdown(statement->session->RemoteConnection().Socket()->Socket().Handle(), SHUT_RDWR);
        // The work ended once the server's processor time stands still for
        // 100 ms (a core busy with the statement adds 10 ms in each).
        double last = kvxbench::ProcessCpuSeconds(server.Process().Pid());
        auto still = StopBenchClock::now();
        double ended = -1;
        while (StopBenchMs(from, StopBenchClock::now()) < 60000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double now = kvxbench::ProcessCpuSeconds(server.Process().Pid());
            if (now > last + 0.005) {
                last = now;
                still = StopBenchClock::now();
            } else if (StopBenchMs(still, StopBenchClock::now()) >= 100) {
                ended = StopBenchMs(from, still);
                break;
            }
        }
        statement.reset();
        if (ended < 0)
            std::printf("  client gone during a long statement: still running after 60 s\n");
        else
            std::printf("  client gone during a long statement: work ended within %8.1f ms\n", ended);
        std::printf("  (stop: %.1f ms)\n", server.Stop());
    }
    return 0;
}
