// The engine manager's SQL trigger: the hook that hears of every executed
// local SQL statement, called with its session marked as inside the engine.
#include "engine/foundation/manager/EngineManager.h"

#include "engine/foundation/session/Session.h"

void TQUELDAEngineManager::SQLTrigger(TQUELDASessionManager& SessionManager, TQUELDASessionDatabase& DatabaseManager,
                                      std::uint8_t StatementType, const std::string& SQLText, double ExecutionTime,
                                      std::int32_t RowsAffected)
{
    if (!OnSQLTrigger)
        return;
    const bool wasInside = SessionManager.InsideEngine();
    SessionManager.SetInsideEngine(true);
    struct TRestore {
        TQUELDASessionManager& Session;
        bool Inside;
        ~TRestore() { Session.SetInsideEngine(Inside); }
    } restore{SessionManager, wasInside};
    OnSQLTrigger(SessionManager, DatabaseManager, StatementType, SQLText, ExecutionTime, RowsAffected);
}
