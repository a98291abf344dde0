// Test helper: an administration session on a running server's admin port
// (the built-in administrator), for tests that set up databases, users and
// the server's configuration before a program logs in.
#pragma once

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteAdmin.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <functional>
#include <string>

namespace kvx::test {

// Logs in on `adminPort` (the session's remote key `key` when not empty, in
// the engine's code page), runs `body` and disconnects; engine errors pass on.
inline void WithServerAdmin(int adminPort, const std::function<void(TQUELDARemoteAdmin&)>& body,
                            const std::string& key = {})
{
    TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
    session.SetIsRemote(true);
    session.SetIsEncrypted(true);
    if (!key.empty())
        session.SetEncryptPassword(key);
    TQUELDARemoteClient& client = session.RemoteConnection();
    client.Port = adminPort;
    client.TimeOut = 60;
    client.UserName = "Admin";
    client.Password = "ZRWatch";
    client.Connect();
    client.Login();
    {
        TQUELDARemoteAdmin admin(session);
        body(admin);
    }
    client.Disconnect();
}

} // namespace kvx::test
