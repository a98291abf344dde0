// kvx-dbserver for the remote session tests of the components: a child
// process on loopback with ephemeral main and admin ports and the database
// "Daten", a folder holding T1 with the rows 1 "a", 2 "b", 3 "c". Its
// configuration file is written with the server's own store (the default
// administrator "Admin", password "ZRWatch").
#pragma once

#include "tests/engine/components/ComponentsFixture.h"
#include "tests/engine/server/DaemonProcess.h"

#include <memory>
#include <string>

namespace kvx::test {

// In RemoteSessionServerConfig.cpp.
void WriteRemoteSessionServerConfig(const std::string& FileName, const std::string& Password,
                                    const std::string& DatabaseName, const std::string& Folder);

class RemoteSessionServer {
public:
    RemoteSessionServer()
    {
        {
            ComponentSession local(FDataDir, "RemoteSessionLokal");
            CreateT1(local);
            auto t = local.NewTable();
            t->Open();
            const char* names[] = {"a", "b", "c"};
            for (int id = 1; id <= 3; ++id) {
                t->Append();
                t->FieldByName("ID")->SetAsInteger(id);
                t->FieldByName("Name")->SetAsString(names[id - 1]);
                t->Post();
            }
        }
        // The server's configuration file names the folder as "Daten".
        WriteRemoteSessionServerConfig(FWork.file("kvx.scf"), "fern", "Daten", FDataDir.path());
        Start(0);
    }
    bool Started() const { return FStarted; }
    // The server killed at once (kill -9): its sessions are gone with it.
    void Kill() { FProcess.reset(); }
    // A new server process on the same main port, folder and configuration;
    // it knows none of the sessions of the one before.
    bool Restart()
    {
        FProcess.reset();
        Start(FPort);
        return FStarted;
    }
    int MainPort() const { return FPort; }
    int AdminPort() const { return FAdminPort; }
    // The folder of the database "Daten", and a spare folder of the test.
    const std::string& DataFolder() const { return FDataDir.path(); }
    std::string WorkFile(const std::string& Name) const { return FWork.file(Name); }
    // An inactive remote session component at the main port.
    std::unique_ptr<TQUELDASession> Session(const std::string& name) const
    {
        EnsureEngineComponents();
        auto s = std::make_unique<TQUELDASession>(nullptr);
        s->SetSessionName(name);
        s->SetSessionType(stRemote);
        s->SetRemotePort(FPort);
        s->SetRemoteTimeout(60);
        s->SetRemotePing(false);
        return s;
    }
    // An inactive remote session component of the administrator at the
    // admin port (which takes encrypted connections only).
    std::unique_ptr<TQUELDASession> AdminSession(const std::string& name) const
    {
        auto s = Session(name);
        s->SetRemotePort(FAdminPort);
        s->SetRemoteEncryption(true);
        s->SetRemoteUser("Admin");
        s->SetRemotePassword("ZRWatch");
        return s;
    }

private:
    void Start(int MainPort)
    {
        writeFile(FWork.file("kvx.conf"), "name = RemoteSessions\n"
                                          "main_address = 127.0.0.1\n"
                                          "main_port = " + std::to_string(MainPort) + "\n"
                                          "admin_address = 127.0.0.1\n"
                                          "admin_port = 0\n"
                                          "config_file = " + FWork.file("kvx.scf") + "\n"
                                          "config_password = fern\n"
                                          "log_file = " + FWork.file("kvx.log") + "\n");
        FProcess = std::make_unique<DaemonProcess>(FWork.file("kvx.conf"));
        int main = 0;
        FStarted = FProcess->Ports(main, FAdminPort) && (MainPort == 0 || main == MainPort);
        FPort = main;
    }

    TempDir FWork;
    TempDir FDataDir;
    std::unique_ptr<DaemonProcess> FProcess;
    int FPort = 0;
    int FAdminPort = 0;
    bool FStarted = false;
};

// Connects Database as "Fern", the test's name for the server's "Daten".
inline void ConnectFern(TQUELDADatabase& Database, TQUELDASession& Session)
{
    Database.SetDatabaseName("Fern");
    Database.SetRemoteDatabase("Daten");
    Database.SetSessionName(Session.SessionName());
    Database.SetConnected(true);
}

} // namespace kvx::test
