// The maker of remote statement halves.
#include "engine/sql/manager/StatementRemote.h"

#include <mutex>

namespace {

// Makes remote halves through a replaceable factory; the factory and its lock are function-local
// statics, so each is constructed on first use.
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
        // The factory is copied under the lock but called after its release, so a factory that
        // calls SetStatementRemoteFactory does not deadlock.
        std::lock_guard lock(FactoryLock());
        factory = RemoteFactory();
    }
    if (!factory)
        return CreateRequestStatementRemote(Statement);
    return factory(Statement);
}
