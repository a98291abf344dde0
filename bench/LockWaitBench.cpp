// What requests waiting for a lock cost the server: kvx-dbserver runs as a
// child process on loopback with the table "Adressen"; one client holds a
// transaction, and 0, 10, 100 and 200 clients ask to start one and wait
// behind it (each on a thread of its own, its request unanswered until the
// holder ends). For each count: the server's processor time over five
// seconds of waiting (per cent of one core, from /proc/<pid>/stat), and the
// time a new client takes beside them for its TCP connect, connect
// request, login and the database's open (median and largest of 20). Then
// the holder commits and each start is granted in turn and committed. Last,
// with 200 waiters, the stop: SIGTERM to the server's exit.
//
//     LockWaitBench [kvx-dbserver program]
//
// The program defaults to the one built beside the benchmark; another
// build's (an older tree's) gives the comparison.
#include "bench/BenchFolder.h"
#include "bench/BenchServer.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/LockWaitClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using LockWaitBenchClock = std::chrono::steady_clock;

double LockWaitBenchMs(LockWaitBenchClock::time_point From, LockWaitBenchClock::time_point To)
{
    return std::chrono::duration<double, std::milli>(To - From).count();
}

struct LockWaitBenchFigures {
    double Cpu = 0;  // per cent of one core
    std::vector<double> NewClient;  // ms each
};

// The waiters behind the holder; Measure runs while they wait.
template <typename F>
void LockWaitBenchRound(int Port, int Waiters, F Measure, bool Commit)
{
    std::vector<std::unique_ptr<kvx::test::LockWaitClient>> clients;
    for (int i = 0; i < Waiters; ++i) {
        clients.push_back(std::make_unique<kvx::test::LockWaitClient>(Port));
        if (!clients.back()->Open())
            throw std::runtime_error("a waiting client could not log in");
    }
    kvx::test::LockWaitClient holder(Port);
    if (!holder.Open())
        throw std::runtime_error("the holder could not log in");
    holder.Start();  // granted at once
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (auto& client : clients)
        threads.emplace_back([&client, &sent] {
            if (client->Start([&sent] { ++sent; }) == 0)
                client->Commit();
        });
    while (sent < Waiters)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Their requests reach the server and wait there.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Measure();
    if (Commit) {
        holder.Commit();
        holder.Logout();
    }
    for (std::thread& thread : threads)
        thread.join();
    if (Commit)
        for (auto& client : clients)
            client->Logout();
}

void LockWaitBenchPrintRow(int Waiters, LockWaitBenchFigures Figures)
{
    std::sort(Figures.NewClient.begin(), Figures.NewClient.end());
    const double median = Figures.NewClient.empty() ? 0 : Figures.NewClient[Figures.NewClient.size() / 2];
    const double largest = Figures.NewClient.empty() ? 0 : Figures.NewClient.back();
    std::printf("  %7d   %8.1f %%   %10.2f ms   %10.2f ms   (%zu of 20 served)\n", Waiters, Figures.Cpu, median,
                largest, Figures.NewClient.size());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 1 ? argv[1] : KVX_DBSERVER_PROGRAM;
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    const fs::path work = kvxbench::RunFolder() / "lockwaitbench";
    kvxbench::WriteServerFolder(work, "LockWaitBench", 10, 400, "lock_wait = 90\n");
    kvx::test::DaemonProcess server((work / "kvx.conf").string(), {}, program);
    int port = 0, admin = 0;
    if (!server.Ports(port, admin)) {
        std::fprintf(stderr, "kvx-dbserver did not start: %s\n", server.Errors().c_str());
        return 1;
    }
    std::printf("LockWaitBench: %s\n", program.c_str());
    std::printf("  waiters   server CPU   new client median   largest\n");
    for (const int waiters : {0, 10, 100, 200}) {
        LockWaitBenchFigures figures;
        LockWaitBenchRound(port, waiters, [&] {
            const double before = kvxbench::ProcessCpuSeconds(server.Pid());
            const auto start = LockWaitBenchClock::now();
            std::this_thread::sleep_for(std::chrono::seconds(5));
            const double used = kvxbench::ProcessCpuSeconds(server.Pid()) - before;
            figures.Cpu = 100.0 * used / (LockWaitBenchMs(start, LockWaitBenchClock::now()) / 1000.0);
            for (int i = 0; i < 20; ++i) {
                const auto from = LockWaitBenchClock::now();
                kvx::test::LockWaitClient fresh(port);
                if (!fresh.Open())
                    continue;
                figures.NewClient.push_back(LockWaitBenchMs(from, LockWaitBenchClock::now()));
                fresh.Logout();
            }
        }, true);
        LockWaitBenchPrintRow(waiters, std::move(figures));
    }
    double stop = 0;
    LockWaitBenchRound(port, 200, [&] {
        const auto from = LockWaitBenchClock::now();
        server.Signal(SIGTERM);
        server.Wait();
        stop = LockWaitBenchMs(from, LockWaitBenchClock::now());
    }, false);
    std::printf("  the stop (SIGTERM to the exit) with 200 waiters: %.2f s\n", stop / 1000.0);
    return 0;
}
