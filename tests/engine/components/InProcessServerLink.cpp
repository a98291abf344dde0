// The database server inside the test process (engine type etServer): the
// server layer's factory registered with the engine manager, and the ports
// its listeners bound. A unit of its own (outside the unity build): the
// server's declarations share names with the components'.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/server/ServerManager.h"

namespace kvx::test {

void RegisterInProcessServerFactory()
{
    kvx::server::RegisterServerFactory();
}

bool InProcessServerPorts(int& MainPort, int& AdminPort)
{
    auto* server = dynamic_cast<TQUELDAServerManager*>(GetEngineManager().ServerManager());
    if (server == nullptr)
        return false;
    MainPort = server->MainPort();
    AdminPort = server->AdminPort();
    return MainPort > 0 && AdminPort > 0;
}

} // namespace kvx::test
