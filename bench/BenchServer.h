// kvx-dbserver as a benchmark runs it: a folder with the database "Daten"
// (the server tests' table "Adressen"), its server configuration and its
// settings file, and the processor time the server process has used.
#pragma once

#include "tests/engine/server/ServerTables.h"

#include "engine/server/config/ServerConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace kvxbench {

// Makes Work/daten with "Adressen" of Rows rows, Work/kvx.scf publishing it
// as "Daten" (Admin may hold Connections connections, as may the server),
// and Work/kvx.conf naming the server Name on loopback ports 0, with the
// lines Extra added.
inline void WriteServerFolder(const std::filesystem::path& Work, const std::string& Name, std::int32_t Rows,
                              std::uint16_t Connections, const std::string& Extra = {})
{
    std::filesystem::create_directories(Work / "daten");
    kvx::test::CreateAdressenTable((Work / "daten").string());
    kvx::test::FillAdressen((Work / "daten").string(), kvx::test::NumberedAdressen(Rows));
    const std::string settings = (Work / "kvx.scf").string();
    {
        TQUELDAServerConfigurationStore store(nullptr);
        store.SetFileName(settings);
        store.SetConfigPassword(Name);
        store.ReadFromFile();
        bool dirError = false;
        store.AddDatabase("Daten", "", (Work / "daten").string(), dirError);
        TQUELDAServerConfig config;
        store.GetServer(config);
        config.MaxConnections = Connections;
        store.ModifyServer(config);
        store.ModifyUser("Admin", "ZRWatch", "", true, Connections);
        store.WriteToFile();
    }
    std::ofstream((Work / "kvx.conf").string()) << "name = " << Name << "\n"
                                                   "main_address = 127.0.0.1\n"
                                                   "main_port = 0\n"
                                                   "admin_address = 127.0.0.1\n"
                                                   "admin_port = 0\n"
                                                   "max_pending_connections = " << Connections << "\n"
                                                << Extra << "config_file = " << settings << "\n"
                                                   "config_password = " << Name << "\n";
}

// The processor time of a process so far, in seconds (user and system).
inline double ProcessCpuSeconds(pid_t Pid)
{
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing bracket: state is field 3,
    // utime 14 and stime 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            user = std::stoull(field);
        if (number == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace kvxbench
