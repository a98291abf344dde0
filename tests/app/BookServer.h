// kvx-dbserver for the program's tests of a network book: a child process
// on loopback over a folder of the test, started again on the same main
// port and folder after a stop or a kill. The first start (on an ephemeral
// port) adds the database "Zentrale" and the user "anna" with every right
// on it.
#pragma once

#include "engine/foundation/remote/RemoteAdmin.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/ServerAdmin.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QString>

#include <memory>
#include <string>

namespace kvx::test {

// Starts `server` on `mainPort` (0: an ephemeral one, the first start)
// over `folder`; true when it listens, its main port then in `port`.
inline bool StartBookServer(const TempDir& folder, std::unique_ptr<DaemonProcess>& server, int mainPort, int& port)
{
    const std::string conf = folder.file("kvx.conf");
    writeFile(conf, "name = Zentrale\n"
                    "main_address = 127.0.0.1\n"
                    "main_port = " + std::to_string(mainPort) + "\n"
                    "admin_address = 127.0.0.1\n"
                    "admin_port = 0\n"
                    "encrypted_only = no\n"
                    "config_file = " + folder.file("server.scf") + "\n"
                    "log_file = " + folder.file("server.log") + "\n");
    server = std::make_unique<DaemonProcess>(conf);
    int adminPort = 0;
    if (!server->Ports(port, adminPort) || (mainPort != 0 && port != mainPort))
        return false;
    if (mainPort != 0)
        return true;
    QDir().mkpath(QString::fromStdString(folder.file("zentrale")));
    WithServerAdmin(adminPort, [&](TQUELDARemoteAdmin& admin) {
        admin.AddRemoteDatabase("Zentrale", "Adressbuch im Netz", folder.file("zentrale"));
        admin.AddRemoteUser("anna", "anna-kennwort", "", false, 10);
        admin.AddRemoteDatabaseUser("Zentrale", "anna", 0x7FFFFFFF);
    });
    return true;
}

} // namespace kvx::test
