// How promptly the database server ends work: kvx-dbserver runs as a child
// process on loopback with the table "Adressen" of 200 rows.
//  - the stop (SIGTERM to the exit) with 1, 100 and 1,000 logged-in
//    sessions, each with the database open;
//  - the stop while a client's statement runs for hours (every combination
//    of four copies of the table): SIGTERM to the client's answer and to
//    the server's exit;
//  - a client that closes its connection while such a statement runs:
//    the close to the end of the server's work on it (its processor time
//    no longer grows);
//  - the stop 2 s after 1,000 logged-in clients closed their connections
//    (their sessions kept for a reconnect, the sweep under way);
//  - the stop after clients that prepared a UNION of 10,000 queries each
//    (a result table per query) closed their connections: 1 and 5 of them,
//    with no memory bound on the statements;
//  - the stop while a client's REPAIR TABLE of 40,200 rows runs (the
//    table grown by an INSERT of every pair of its rows; the last case,
//    as it changes the table).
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

// Closes the client's connection as a client that dies does: its session
// stays on the server for a reconnect.
void StopBenchLeave(TQUELDASessionManager& Client)
{
    ::shutdown(Client.RemoteConnection().Socket()->Socket().Handle(), SHUT_RDWR);
}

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
        std::vector<std::unique_ptr<TQUELDASessionManager>> clients;
        for (int i = 0; i < 1000; ++i)
            clients.push_back(StopBenchClient(server.Port()));
        for (auto& client : clients)
            StopBenchLeave(*client);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::printf("  stop 2 s after 1,000 sessions left: %8.1f ms\n", server.Stop());
        for (auto& client : clients)
            client.release();  // their connections are gone with the server
    }
    const fs::path unions = kvxbench::RunFolder() / "stopbench-unions";
    kvxbench::WriteServerFolder(unions, "StopBench", 200, 2000, "statement_memory_mb = 0\nuser_memory_mb = 0\n");
    std::string unionOfQueries;
    for (int i = 1; i <= 10000; ++i)
        unionOfQueries += (i == 1 ? "" : " UNION ") + std::string("SELECT ID FROM Adressen WHERE ID = ") +
                          std::to_string(i);
    for (const int sessions : {1, 5}) {
        StopBenchServer server(unions, program);
        std::vector<std::unique_ptr<TQUELDASessionManager>> clients;
        for (int i = 0; i < sessions; ++i) {
            clients.push_back(StopBenchClient(server.Port()));
            auto& daten = static_cast<TQUELDADatabaseManager&>(*clients.back()->OpenDatabase("Daten", {}, false, false, true));
            // Kept by the server's session: the client leaves it there.
            auto* statement = new TQUELDAStatementManager(daten);
            statement->PrepareStatement(unionOfQueries);
            StopBenchLeave(*clients.back());
            clients.back().release();
        }
        std::printf("  stop after %d sessions left a UNION of 10,000 queries: %8.1f ms\n", sessions, server.Stop());
    }
    {
        StopBenchServer server(work, program);
        auto session = StopBenchClient(server.Port());
        {
            // 40,000 rows more in one write group: every pair of the 200.
            auto& daten = static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Daten", {}, false, false, true));
            TQUELDAStatementManager fill(daten);
            fill.PrepareStatement("INSERT INTO Adressen (ID, Name, Ort) SELECT a.ID * 1000 + b.ID, a.Name, b.Ort "
                                  "FROM Adressen a, Adressen b");
            TQUELDACursor* none = nullptr;
            std::string plan;
            fill.ExecuteStatement(none, 0, {}, {}, false, plan);
        }
        std::atomic<bool> progressed{false};
        std::thread repair([&] {
            try {
                auto& daten = static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Daten", {}, false, false, true));
                TQUELDAStatementManager statement(daten);
                statement.OnSteppedProgress = [&](const std::string&, std::uint16_t) { progressed = true; };
                statement.PrepareStatement("REPAIR TABLE Adressen");
                TQUELDACursor* result = nullptr;
                std::string plan;
                statement.ExecuteStatement(result, 0, {}, {}, false, plan);
            } catch (const std::exception&) {
                // The stop's answer.
            }
            progressed = true;
        });
        while (!progressed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("  stop during a REPAIR of 40,200 rows: %8.1f ms\n", server.Stop());
        repair.join();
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
