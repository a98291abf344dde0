// The engine manager's record, error, record-lock and transaction hooks and
// its session list. A hook runs with its session marked as inside the
// engine, so that what the hook does through the engine is known to come
// from inside an engine operation.
#include "engine/foundation/manager/EngineManager.h"

#include "engine/foundation/session/Session.h"

#include <algorithm>

namespace {

// Marks the session as inside the engine for one hook call.
class TEngineTriggerInside {
public:
    // Remembers the earlier mark before the body sets it. With nested hook calls on one session,
    // the inner one puts back true and only the outermost restores the original value.
    explicit TEngineTriggerInside(TQUELDASessionManager& session) : FSession(session), FWas(session.InsideEngine())
    {
        FSession.SetInsideEngine(true);
    }
    // Runs on every way out of the hook call, including an exception thrown by the hook.
    ~TEngineTriggerInside() { FSession.SetInsideEngine(FWas); }
    // Not copyable, since a second object would restore the mark a second time, possibly while a
    // hook is still running.
    TEngineTriggerInside(const TEngineTriggerInside&) = delete;
    TEngineTriggerInside& operator=(const TEngineTriggerInside&) = delete;

private:
    TQUELDASessionManager& FSession;
    bool FWas;
};

} // namespace

void TQUELDAEngineManager::Trigger(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                                   TQUELDASessionDatabase& DatabaseManager, TQUELDABaseObject& Cursor,
                                   std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
                                   std::uint8_t* OldRecordBuffer)
{
    // With no hook assigned the session's mark is left untouched.
    if (!OnTrigger)
        return;
    TEngineTriggerInside inside(SessionManager);
    OnTrigger(TriggerType, SessionManager, DatabaseManager, Cursor, RecordNumber, RecordBuffer, OldRecordBuffer);
}

void TQUELDAEngineManager::Error(std::uint8_t ErrorType, TQUELDASessionManager& SessionManager,
                                 TQUELDASessionDatabase& DatabaseManager, TQUELDABaseObject& Cursor,
                                 std::int32_t RecordNumber, std::uint8_t* RecordBuffer, const std::exception& E,
                                 std::uint8_t& Response)
{
    // Without a hook Response keeps the value the caller gave it, so the caller must set a default
    // before the call.
    if (!OnError)
        return;
    TEngineTriggerInside inside(SessionManager);
    OnError(ErrorType, SessionManager, DatabaseManager, Cursor, RecordNumber, RecordBuffer, E, Response);
}

void TQUELDAEngineManager::RecordLockTrigger(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                                             TQUELDASessionDatabase& DatabaseManager, TQUELDABaseObject& Cursor,
                                             std::int32_t RecordNumber)
{
    if (!OnRecordLockTrigger)
        return;
    TEngineTriggerInside inside(SessionManager);
    OnRecordLockTrigger(TriggerType, SessionManager, DatabaseManager, Cursor, RecordNumber);
}

void TQUELDAEngineManager::TransactionTrigger(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                                              TQUELDASessionDatabase& DatabaseManager,
                                              const std::vector<std::string>& Tables)
{
    if (!OnTransactionTrigger)
        return;
    TEngineTriggerInside inside(SessionManager);
    OnTransactionTrigger(TriggerType, SessionManager, DatabaseManager, Tables);
}

void TQUELDAEngineManager::SetDatabaseFactory(TQUELDADatabaseFactory Factory)
{
    // StartSession reads the factory under the same lock, so it sees either the old or the new one
    // complete. Sessions already started are not touched here.
    std::lock_guard lock(FSessionSection);
    FDatabaseFactory = std::move(Factory);
}

TQUELDASessionManager* TQUELDAEngineManager::StartSession()
{
    std::lock_guard lock(FSessionSection);
    if (!FDatabaseFactory)
        RaiseError(QUELDA_OSENOENT, {.Message = "no database factory"});
    FSessions.push_back(std::make_unique<TQUELDASessionManager>(*this, FDatabaseFactory));
    // The list keeps ownership. The pointer stays good when the list grows, because only the
    // owning pointers move, and it ends with CloseSession or CloseAllSessions.
    return FSessions.back().get();
}

void TQUELDAEngineManager::CloseSession(TQUELDASessionManager* SessionManager)
{
    // Declared outside the locked block so that the session is destroyed after the lock is
    // released; its destructor then does not hold up other threads that start, count or close
    // sessions.
    std::unique_ptr<TQUELDASessionManager> closing;
    {
        std::lock_guard lock(FSessionSection);
        auto it = std::find_if(FSessions.begin(), FSessions.end(),
                               [&](const auto& s) { return s.get() == SessionManager; });
        // Only addresses are compared, so a null pointer or a session that is already closed is
        // simply not found and nothing happens.
        if (it == FSessions.end())
            return;
        closing = std::move(*it);
        FSessions.erase(it);
    }
    closing.reset();
}

std::int32_t TQUELDAEngineManager::SessionCount() const
{
    std::lock_guard lock(FSessionSection);
    return static_cast<std::int32_t>(FSessions.size());
}

void TQUELDAEngineManager::CloseAllSessions()
{
    std::vector<std::unique_ptr<TQUELDASessionManager>> closing;
    {
        std::lock_guard lock(FSessionSection);
        // Takes the whole list in one step and leaves an empty one. A session started after this
        // point lands in the new list and is not closed by this call.
        closing.swap(FSessions);
    }
    // Destroys the sessions one by one, the newest first, without holding the lock.
    while (!closing.empty())
        closing.pop_back();
}
