// kvx-dbserver: runs the database server in the foreground.
//
//   kvx-dbserver --config FILE
//
// FILE holds "key = value" lines (see docs/database-server.md). Once both
// listeners are open the bound ports are printed on one line of standard
// output. SIGTERM or SIGINT stop the listeners, free every session (open
// transactions roll back), write the configuration file and exit with 0. A
// bad settings file or a listener that cannot open exits non-zero with a
// message on standard error.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/server/ServerManager.h"
#include "engine/server/daemon/DaemonConfig.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>

namespace {

int DaemonUsage()
{
    std::cerr << "usage: kvx-dbserver --config FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string configFile;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--config" && i + 1 < argc)
            configFile = argv[++i];
        else if (argument.rfind("--config=", 0) == 0)
            configFile = argument.substr(9);
        else
            return DaemonUsage();
    }
    if (configFile.empty())
        return DaemonUsage();

    kvx::server::DaemonSettings settings;
    std::unique_ptr<kvx::server::DaemonLog> log;
    try {
        settings = kvx::server::ReadDaemonSettings(configFile);
        log = std::make_unique<kvx::server::DaemonLog>(settings.LogFile);
    } catch (const std::exception& e) {
        std::cerr << "kvx-dbserver: " << e.what() << "\n";
        return 2;
    }

    // Every thread the server starts inherits the blocked signals, so that
    // only the wait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    TQUELDAEngineManager& engine = GetEngineManager();
    engine.ServerHooks.OnServerLogEvent = [&](const TQUELDALogRecord& Record) { log->Add(Record); };
    engine.ServerHooks.OnServerLogCount = [&](std::int32_t& Count) { Count = log->Count(); };
    engine.ServerHooks.OnServerLogRecord = [&](std::int32_t Number, TQUELDALogRecord& Record) {
        log->Get(Number, Record);
    };
    kvx::server::RegisterServerFactory();
    engine.SetIsServer(true);
    try {
        engine.Initialize("quelda.lck", settings.Arguments);
        auto& server = dynamic_cast<TQUELDAServerManager&>(*engine.ServerManager());
        const kvx::server::DaemonLimits& limits = settings.Limits;
        server.SetLoginTimeoutMs(limits.LoginTimeout * 1000);
        server.SetMaxPendingConnections(limits.MaxPendingConnections);
        server.SetMaxRequestSize(limits.MaxRequestMB * 1024 * 1024);
        server.RequestMemoryBudget().SetLimit(static_cast<std::int64_t>(limits.RequestMemoryMB) * 1024 * 1024);
        server.SetLockWaitSeconds(static_cast<std::uint16_t>(limits.LockWait));
        server.SetDetachedRollbackSeconds(limits.DetachedRollback);
        engine.StartMainServer();
        engine.StartAdminServer();
    } catch (const std::exception& e) {
        std::cerr << "kvx-dbserver: cannot start the server: " << e.what() << "\n";
        try {
            engine.Reset();
        } catch (...) {
            // Exiting anyway.
        }
        return 1;
    }
    auto* manager = dynamic_cast<TQUELDAServerManager*>(engine.ServerManager());
    std::cout << "kvx-dbserver: listening on main port " << manager->MainPort() << ", admin port "
              << manager->AdminPort() << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);

    int status = 0;
    try {
        engine.StopMainServer();
        engine.StopAdminServer();
        engine.Reset();
    } catch (const std::exception& e) {
        std::cerr << "kvx-dbserver: error while stopping: " << e.what() << "\n";
        status = 1;
    }
    engine.ServerHooks = {};
    log.reset();
    return status;
}
