// The maker of remote statement halves, installed by the remote client.
#include "engine/sql/manager/StatementRemote.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"

#include <mutex>

namespace {

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

TQUELDAStatementRemoteFactory& RemoteFactory()
{
    static TQUELDAStatementRemoteFactory factory;
    return factory;
}

} // namespace

void SetStatementRemoteFactory(TQUELDAStatementRemoteFactory NewFactory)
{
    std::lock_guard lock(FactoryLock());
    RemoteFactory() = std::move(NewFactory);
}

std::unique_ptr<TQUELDAStatementRemote> CreateStatementRemote(TQUELDAStatementManager& Statement)
{
    TQUELDAStatementRemoteFactory factory;
    {
        std::lock_guard lock(FactoryLock());
        factory = RemoteFactory();
    }
    if (!factory)
        GetEngineManager().RaiseError(QUELDA_REMOTECONNECT);
    return factory(Statement);
}
