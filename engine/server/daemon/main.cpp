// kvx-dbserver: runs the database server in the foreground.
//
//   kvx-dbserver --config FILE
//   kvx-dbserver --config FILE --add-database NAME FOLDER
//   kvx-dbserver --config FILE --add-user NAME PASSWORD DATABASE
//
// FILE holds "key = value" lines (see docs/database-server.md). Once both
// listeners are open the bound ports are printed on one line of standard
// output; the warnings of the start (a listener beyond loopback on the
// built-in key) go to standard error as well as to the log. SIGTERM or
// SIGINT stop the listeners, free every session (open transactions roll
// back), write the configuration file and exit with 0. A
// bad settings file or a listener that cannot open exits non-zero with a
// message on standard error.
//
// The two --add forms change the server's configuration file and exit
// (run them while the server is stopped): a database named NAME in FOLDER
// (which must exist), or a user who holds every right on DATABASE and may
// hold 100 connections, as the default administrator.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/server/ServerLog.h"
#include "engine/server/ServerManager.h"
#include "engine/server/daemon/DaemonConfig.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

int DaemonUsage()
{
    std::cerr << "usage: kvx-dbserver --config FILE\n"
                 "       kvx-dbserver --config FILE --add-database NAME FOLDER\n"
                 "       kvx-dbserver --config FILE --add-user NAME PASSWORD DATABASE\n";
    return 2;
}

// Adds a database (Values: name, folder) or a user with every right on a
// database (Values: name, password, database) to the configuration file;
// 0 when stored, else 1 with the reason on standard error.
int DaemonAdd(const kvx::server::DaemonSettings& Settings, const std::string& Action,
              const std::vector<std::string>& Values)
{
    TQUELDAEngineManager& engine = GetEngineManager();
    kvx::server::RegisterServerFactory();
    engine.SetIsServer(true);
    int status = 0;
    try {
        engine.Initialize("quelda.lck", Settings.Arguments);
        TQUELDAServerConfigurationStore& config = dynamic_cast<TQUELDAServerManager&>(*engine.ServerManager()).Config();
        if (Action == "--add-database") {
            bool directoryError = !std::filesystem::is_directory(Values[1]);
            if (directoryError || !config.AddDatabase(Values[0], "", Values[1], directoryError)) {
                std::cerr << "kvx-dbserver: " << (directoryError ? "the folder '" + Values[1] + "' does not exist"
                                                                  : "the database '" + Values[0] + "' exists already")
                          << "\n";
                status = 1;
            }
        } else {
            std::string path;
            std::string description;
            if (!config.GetDatabase(Values[2], description, path)) {
                std::cerr << "kvx-dbserver: there is no database '" << Values[2] << "'\n";
                status = 1;
            } else if (!config.AddUser(Values[0], Values[1], "", false, 100) ||
                       !config.AddDatabaseUser(Values[2], Values[0], 0x7FFFFFFF)) {
                std::cerr << "kvx-dbserver: the user '" << Values[0] << "' exists already\n";
                status = 1;
            }
        }
        config.WriteToFile();
        if (config.IsDirty()) {
            std::cerr << "kvx-dbserver: the configuration file could not be written\n";
            status = 1;
        }
        engine.Reset();
    } catch (const std::exception& e) {
        std::cerr << "kvx-dbserver: " << e.what() << "\n";
        status = 1;
    }
    engine.SetIsServer(false);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::string configFile;
    std::string action;
    std::vector<std::string> values;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const int needed = argument == "--add-database" ? 2 : argument == "--add-user" ? 3 : 0;
        if (argument == "--config" && i + 1 < argc) {
            configFile = argv[++i];
        } else if (argument.rfind("--config=", 0) == 0) {
            configFile = argument.substr(9);
        } else if (needed > 0 && action.empty() && i + needed < argc) {
            action = argument;
            for (int k = 0; k < needed; ++k)
                values.push_back(argv[++i]);
        } else {
            return DaemonUsage();
        }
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
    if (!action.empty())
        return DaemonAdd(settings, action, values);

    // Every thread the server starts inherits the blocked signals, so that
    // only the wait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    TQUELDAEngineManager& engine = GetEngineManager();
    engine.ServerHooks.OnServerLogEvent = [&](const TQUELDALogRecord& Record) {
        log->Add(Record);
        // The warnings of the start (the built-in key on an address other
        // than loopback) reach whoever starts the server, not only the log.
        if (Record[kvx::server::LogCategory] == lcWarning &&
            Record[kvx::server::LogEventType] == leServerStart)
            std::cerr << "kvx-dbserver: warning: "
                      << kvx::server::LogEscaped(kvx::server::LogRecordText(Record, kvx::server::LogText)) << std::endl;
    };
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
        server.SetStatementTimeLimitSeconds(limits.StatementTimeLimit);
        server.SetStatementMemoryLimit(static_cast<std::int64_t>(limits.StatementMemoryMB) * 1024 * 1024);
        server.SetUserMemoryLimit(static_cast<std::int64_t>(limits.UserMemoryMB) * 1024 * 1024);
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
