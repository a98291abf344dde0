// The server of the request tests: the real server manager on loopback with
// the database "Daten" (the table "Adressen", optionally with rows) and the
// reader "leser" who holds only drRead on it; remote sessions of the
// engine's own client for any user, and the server's own objects behind a
// client's database and cursors.
#pragma once

#include "tests/engine/server/ServerTables.h"
#include "tests/engine/server/ServerTestSupport.h"

namespace kvx::test {

// The server with the database "Daten" (one table "Adressen"), the reader
// "leser" holding only drRead on it.
struct DatabaseServer {
    explicit DatabaseServer(const std::vector<AdressenRow>& Rows = {})
    {
        bool dirError = false;
        server.Config().AddDatabase("Daten", "", Folder(), dirError);
        server.Config().AddUser("leser", "lesen", "", false, 5);
        server.Config().AddDatabaseUser("Daten", "leser", 1 << drRead);
        CreateAdressenTable(Folder());
        if (!Rows.empty())
            FillAdressen(Folder(), Rows);
    }
    std::string Folder() const { return server.Folder.file("daten"); }

    // A logged-in remote session and its database "Daten".
    std::unique_ptr<TQUELDASessionManager> Client(const std::string& User = "Admin",
                                                  const std::string& Password = "ZRWatch")
    {
        auto session = ClientSession(server.Port(), User, Password);
        session->RemoteConnection().Connect();
        session->RemoteConnection().Login();
        return session;
    }
    static TQUELDADatabaseManager& Daten(TQUELDASessionManager& Session)
    {
        return static_cast<TQUELDADatabaseManager&>(*Session.OpenDatabase("Daten", {}, false, false, true));
    }
    // The server's own database manager behind a client's database.
    TQUELDADatabaseManager* ServerSide(TQUELDASessionManager& Client, TQUELDADatabaseManager& Database)
    {
        TQUELDAServerSession* session = server.Manager().AcquireServerSession(Client.RemoteConnection().RemoteID(), true);
        if (session == nullptr)
            return nullptr;
        auto* database = dynamic_cast<TQUELDADatabaseManager*>(session->FindDatabase(Database.RemoteID()));
        session->Unlock();
        return database;
    }

    ServerUnderTest server;
};


} // namespace kvx::test
