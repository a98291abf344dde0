// The files of a kvx-dbserver that serves a folder as the database "Daten"
// to the administrator and to the reader "leser" (password "lesen", read
// right only): its configuration file kvx.scf and its settings file
// kvx.conf, both in a work folder of the test.
#pragma once

#include "engine/server/config/ServerConfiguration.h"
#include "engine/sql/manager/QueryManager.h"
#include "tests/support/TempDir.h"

#include <string>

namespace kvx::test {

// Writes both files for a server of the given name whose configuration file
// has the given password; the settings file's name.
inline std::string WriteDatenDaemonFiles(const TempDir& Work, const std::string& Folder, const std::string& Name,
                                         const std::string& ConfigPassword)
{
    TQUELDAServerConfigurationStore store(nullptr);
    store.SetFileName(Work.file("kvx.scf"));
    store.SetConfigPassword(ConfigPassword);
    store.ReadFromFile();
    bool dirError = false;
    store.AddDatabase("Daten", "", Folder, dirError);
    store.AddUser("leser", "lesen", "", false, 5);
    store.AddDatabaseUser("Daten", "leser", 1 << drRead);
    store.WriteToFile();
    writeFile(Work.file("kvx.conf"), "name = " + Name + "\n"
                                     "main_address = 127.0.0.1\n"
                                     "main_port = 0\n"
                                     "admin_address = 127.0.0.1\n"
                                     "admin_port = 0\n"
                                     "config_file = " + Work.file("kvx.scf") + "\n"
                                     "config_password = " + ConfigPassword + "\n"
                                     "log_file = " + Work.file("kvx.log") + "\n");
    return Work.file("kvx.conf");
}

} // namespace kvx::test
