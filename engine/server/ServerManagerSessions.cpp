// Server manager: the session table, finding and locking sessions, the
// session operations, counts and the dead-session sweep.
#include "engine/server/ServerManager.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/text/Dates.h"
#include "engine/server/ServerSession.h"
#include "engine/server/ServerThread.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace {

bool SessionMatchesIdentity(const TQUELDABaseSession& Session, const TQUELDASessionIdentity& Identity)
{
    // Only the session's unique ID proves the client, whatever version it
    // claims: a process text and a thread number are easily guessed.
    return !Identity.UniqueID.empty() && rtl::CompareText(Session.UserUniqueID(), Identity.UniqueID) == 0;
}

// Releases a read lock of the session table for one scope.
class SessionsReadLock {
public:
    explicit SessionsReadLock(TQUELDASessionTableLock& Lock) : FLock(Lock) { FLock.EnterRead(); }
    ~SessionsReadLock() { FLock.LeaveRead(); }
    SessionsReadLock(const SessionsReadLock&) = delete;
    SessionsReadLock& operator=(const SessionsReadLock&) = delete;

private:
    TQUELDASessionTableLock& FLock;
};

} // namespace

// --- Table ----------------------------------------------------------------------------------------

void TQUELDAServerManager::RegisterSession(TQUELDABaseSession* Session, bool AcquireLock)
{
    FSessionsLock.EnterWrite();
    try {
        FSessions.AddObject(Session, AcquireLock);
    } catch (...) {
        FSessionsLock.LeaveWrite();
        throw;
    }
    FSessionsLock.LeaveWrite();
}

void TQUELDAServerManager::UnregisterSession(TQUELDABaseSession* Session, bool ReleaseLock)
{
    FSessionsLock.EnterWrite();
    FSessions.RemoveObject(Session, ReleaseLock);
    FSessionsLock.LeaveWrite();
}

void TQUELDAServerManager::LockSession(TQUELDABaseSession* Session, std::uint32_t WaitTimeout)
{
    if (!TryLockSession(Session, WaitTimeout))
        FEngine.RaiseError(QUELDA_SESSIONLOCK, {.RemoteName = FName, .SessionID = Session->Handle()});
}

bool TQUELDAServerManager::TryLockSession(TQUELDABaseSession* Session, std::uint32_t WaitTimeout)
{
    return FSessions.LockObject(Session, WaitTimeout);
}

void TQUELDAServerManager::UnlockSession(TQUELDABaseSession* Session)
{
    FSessions.UnlockObject(Session);
}

bool TQUELDAServerManager::FindSession(std::int32_t SessionID, TQUELDABaseSession*& Session,
                                       const TQUELDASessionIdentity* Identity, bool Cancel, std::uint32_t WaitTime,
                                       bool AcquireLock)
{
    const std::uint32_t start = TickCountMS();
    Session = nullptr;
    for (;;) {
        bool locked = false;
        {
            SessionsReadLock read(FSessionsLock);
            auto* found = static_cast<TQUELDABaseSession*>(FSessions.FindObject(SessionID));
            if (found == nullptr)
                return false;
            if (!AcquireLock) {
                if (Identity != nullptr && !SessionMatchesIdentity(*found, *Identity))
                    return false;
                Session = found;
                return true;
            }
            if (FSessions.LockObject(found, 1)) {
                if (Identity != nullptr && !SessionMatchesIdentity(*found, *Identity)) {
                    FSessions.UnlockObject(found);
                    return false;
                }
                Session = found;
                locked = true;
            } else if (Cancel && Identity != nullptr && SessionMatchesIdentity(*found, *Identity)) {
                found->CancelProgress();
            }
        }
        if (locked)
            return true;
        YieldThread();
        if (ElapsedTicks(start, TickCountMS()) >= WaitTime)
            FEngine.RaiseError(QUELDA_SESSIONLOCK, {.RemoteName = FName, .SessionID = SessionID});
    }
}

bool TQUELDAServerManager::NextSession(std::int32_t& Position, TQUELDABaseSession*& Session, std::uint32_t WaitTime,
                                       bool Lock, std::int32_t Excluded)
{
    const std::uint32_t start = TickCountMS();
    Session = nullptr;
    for (;;) {
        {
            SessionsReadLock read(FSessionsLock);
            std::int32_t next = Position;
            TQUELDAHandleObject* object = nullptr;
            if (!FSessions.NextObject(next, object))
                return false;
            auto* found = static_cast<TQUELDABaseSession*>(object);
            // Every kind of session is locked, not only those included in
            // scans: a session being made or freed holds its lock, and is
            // not one to read (its dynamic type is not final then, and the
            // memory goes once it leaves the table).
            bool taken = true;
            if (Lock && found->Handle() != Excluded)
                taken = FSessions.LockObject(found, 1);
            if (taken) {
                Position = next;
                Session = found;
                return true;
            }
            if (ElapsedTicks(start, TickCountMS()) >= WaitTime)
                FEngine.RaiseError(QUELDA_SESSIONLOCK, {.RemoteName = FName, .SessionID = next});
        }
        YieldThread();
    }
}

// --- Session operations --------------------------------------------------------------------------

bool TQUELDAServerManager::CheckMaxConnections()
{
    return GetConnectedServerSessionCount() < FConfiguration->MaxConnections();
}

TQUELDAServerSession* TQUELDAServerManager::ConnectServerSession(TQUELDABaseServerThread& Thread)
{
    std::lock_guard attach(FAttachLock);
    if (!CheckMaxConnections())
        return nullptr;
    auto* session = new TQUELDAServerSession(*this, true);
    try {
        session->CheckPrivateFolder();
        session->SetUserName({});
        session->Connect(Thread);
        session->DisplayConnect();
    } catch (...) {
        session->SetReleaseLockOnFree(true);
        delete session;
        Thread.SetSessionHandle(0);
        throw;
    }
    return session;
}

TQUELDAServerSession* TQUELDAServerManager::AcquireServerSession(std::int32_t SessionID, bool AcquireLock)
{
    TQUELDABaseSession* session = nullptr;
    if (SessionID == 0 || !FindSession(SessionID, session, nullptr, false, SessionWait, AcquireLock))
        return nullptr;
    auto* server = dynamic_cast<TQUELDAServerSession*>(session);
    if (server == nullptr && AcquireLock)
        session->Unlock();
    return server;
}

TQUELDAServerManager::ReconnectResult TQUELDAServerManager::ReconnectServerSession(
    TQUELDABaseServerThread& Thread, std::int32_t SessionID, const TQUELDASessionIdentity& Identity,
    TQUELDAServerSession*& Session)
{
    Session = nullptr;
    if (SessionID == 0)
        return ReconnectResult::NotFound;
    TQUELDABaseSession* found = nullptr;
    if (!FindSession(SessionID, found, &Identity, true, SessionWait, true))
        return FindSession(SessionID, found, nullptr, false, 0, false) ? ReconnectResult::OtherClient
                                                                       : ReconnectResult::NotFound;
    auto* server = dynamic_cast<TQUELDAServerSession*>(found);
    if (server == nullptr) {
        found->Unlock();
        return ReconnectResult::OtherClient;
    }
    std::lock_guard attach(FAttachLock);
    if (server->Connected()) {
        // The old connection of the same client still holds the session: it
        // is closed and detached here, once.
        TQUELDALogEntry entry;
        entry.EventType = leDisconnect;
        entry.SessionID = SessionID;
        entry.User = server->UserName();
        entry.Address = server->UserAddress();
        entry.Text = "Connection closed";
        LogEvent(entry);
        if (!server->UserName().empty())
            FConfiguration->DisconnectUser(server->UserName());
        server->Disconnect();
    }
    if (!CheckMaxConnections()) {
        server->Unlock();
        return ReconnectResult::MaxConnections;
    }
    if (!server->UserName().empty() && !FConfiguration->CheckUserMaxConnections(server->UserName())) {
        server->Unlock();
        return ReconnectResult::MaxUserConnections;
    }
    Session = server;
    server->Connect(Thread);
    server->DisplayReconnect();
    server->Unlock();
    return ReconnectResult::Accepted;
}

void TQUELDAServerManager::LoginServerSession(TQUELDAServerSession& Session, const std::string& UserName)
{
    Session.SetUserName(UserName);
    Session.SessionManager().SetServerUserName(UserName);
    Session.SessionManager().SetName(UserName + "_" + std::to_string(Session.Handle()));
    Session.DisplayLogin();
}

void TQUELDAServerManager::FreeSession(TQUELDABaseSession* Session, bool ReleaseLock, TLogEventType EventType,
                                       const std::string& Context)
{
    const std::int32_t id = Session->Handle();
    const std::string user = Session->UserName();
    const std::string address = Session->LastAddress();
    try {
        Session->SetReleaseLockOnFree(ReleaseLock);
        delete Session;
    } catch (const std::exception& e) {
        TQUELDALogEntry entry;
        entry.Category = lcError;
        entry.EventType = EventType;
        entry.SessionID = id;
        entry.User = user;
        entry.Address = address;
        entry.Text = "Internal error " + Context + " [" + e.what() + "]";
        LogEvent(entry);
    }
}

bool TQUELDAServerManager::DisconnectServerSession(std::int32_t SessionID)
{
    return DisconnectServerSession(SessionID, nullptr);
}

bool TQUELDAServerManager::DisconnectServerSession(std::int32_t SessionID, const TQUELDABaseServerThread* Thread)
{
    if (SessionID == 0)
        return false;
    TQUELDABaseSession* found = nullptr;
    if (!FindSession(SessionID, found, nullptr, true, SessionWait, true))
        return false;
    auto* session = dynamic_cast<TQUELDAServerSession*>(found);
    if (session == nullptr) {
        found->Unlock();
        return false;
    }
    // A connection that ends detaches its session only while the session
    // is still its own: a reconnect may have taken it over meanwhile.
    if (Thread != nullptr && !session->AttachedTo(Thread)) {
        session->Unlock();
        return true;
    }
    if (session->Connected()) {
        // A connection of refused logins only ends without a line.
        if (!(Thread != nullptr && Thread->QuietEnd())) {
            TQUELDALogEntry entry;
            entry.EventType = leDisconnect;
            entry.SessionID = SessionID;
            entry.User = session->UserName();
            entry.Address = session->UserAddress();
            entry.Encrypted = session->IsEncrypted();
            entry.Text = "Connection closed";
            LogEvent(entry);
        }
        if (!session->UserName().empty())
            FConfiguration->DisconnectUser(session->UserName());
    }
    session->Disconnect();
    if (session->UserName().empty()) {
        FreeSession(session, true, leDisconnect, "removing session");
        return true;
    }
    session->Unlock();
    // The sessions kept for a reconnect are bounded when a connection drops,
    // not only at the next sweep: clients that come and go faster than the
    // sweep's interval would otherwise pile up sessions with their open
    // databases, cursors and statements until then. Not while the main
    // server stops: every connection ends at once then, and each ending's
    // sweep over all sessions, waiting for those the others held, made a
    // stop with 1,000 sessions take 12 s; the sessions stay for the next
    // start (the timer's sweep) or go with the manager.
    if (!FStopped && DeadServerSessionCount() > FConfiguration->MaxDeadSessions())
        SweepAfterDisconnect();
    return true;
}

void TQUELDAServerManager::SweepAfterDisconnect()
{
    FDisconnectSweepWanted = true;
    while (FDisconnectSweepWanted.load() && !FStopped) {
        bool idle = false;
        if (!FDisconnectSweepRunning.compare_exchange_strong(idle, true))
            return;  // the one running sweeps again for this connection
        while (FDisconnectSweepWanted.exchange(false) && !FStopped)
            RemoveDeadServerSessions(true);
        FDisconnectSweepRunning = false;
    }
}

bool TQUELDAServerManager::RemoveServerSession(std::int32_t SessionID)
{
    if (SessionID == 0)
        return false;
    TQUELDABaseSession* found = nullptr;
    if (!FindSession(SessionID, found, nullptr, true, SessionWait, true))
        return false;
    auto* session = dynamic_cast<TQUELDAServerSession*>(found);
    if (session == nullptr) {
        found->Unlock();
        return false;
    }
    TQUELDALogEntry entry;
    entry.SessionID = SessionID;
    entry.User = session->UserName();
    entry.Address = session->UserAddress();
    entry.Encrypted = session->IsEncrypted();
    if (session->Connected()) {
        entry.EventType = leDisconnect;
        entry.Text = "Connection closed";
        LogEvent(entry);
        if (!session->UserName().empty()) {
            FConfiguration->DisconnectUser(session->UserName());
            entry.EventType = leLogout;
            entry.Text = "Logout";
            LogEvent(entry);
        }
    } else if (!session->UserName().empty()) {
        entry.EventType = leLogout;
        entry.Text = "Logout";
        entry.Address.clear();
        LogEvent(entry);
    }
    session->SetUserName({});
    session->Disconnect();
    FreeSession(session, true, leDisconnect, "removing session");
    return true;
}

// --- Counts -------------------------------------------------------------------------------------

std::int32_t TQUELDAServerManager::CountServerSessions(const std::function<bool(const TQUELDABaseSession&)>& counted)
{
    SessionsReadLock read(FSessionsLock);
    std::int32_t count = 0;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FSessions.NextObject(handle, object)) {
        const auto* session = static_cast<TQUELDABaseSession*>(object);
        if (session->IncludeInScans() && counted(*session))
            ++count;
    }
    return count;
}

std::int32_t TQUELDAServerManager::GetServerSessionCount()
{
    return CountServerSessions([](const TQUELDABaseSession&) { return true; });
}

std::int32_t TQUELDAServerManager::DeadServerSessionCount()
{
    return CountServerSessions([](const TQUELDABaseSession& s) { return !s.Connected(); });
}

std::int32_t TQUELDAServerManager::GetConnectedServerSessionCount()
{
    return CountServerSessions([](const TQUELDABaseSession& s) { return s.Connected(); });
}

bool TQUELDAServerManager::GetServerSessionInfo(std::int32_t SessionNum, TQUELDARemoteSessionInfo& Info)
{
    if (SessionNum < 1)
        return false;
    SessionsReadLock read(FSessionsLock);
    std::int32_t number = 0;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FSessions.NextObject(handle, object)) {
        auto* session = static_cast<TQUELDABaseSession*>(object);
        if (!session->IncludeInScans() || ++number != SessionNum)
            continue;
        Info.SessionID = session->Handle();
        Info.CreatedOn = session->Created();
        Info.LastConnectedOn = session->LastConnected();
        Info.UserName = session->UserName();
        Info.UserAddress = session->UserAddress();
        Info.IsEncryptedSession = session->IsEncrypted();
        Info.LastUserAddress = session->LastAddress();
        return true;
    }
    return false;
}

bool TQUELDAServerManager::ProcessConnected(const std::string& Process)
{
    SessionsReadLock read(FSessionsLock);
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FSessions.NextObject(handle, object)) {
        auto* session = static_cast<TQUELDABaseSession*>(object);
        if (session->IncludeInScans() && session->Connected() &&
            rtl::CompareText(session->UserProcess(), Process) == 0)
            return true;
    }
    return false;
}

// --- Sweep --------------------------------------------------------------------------------------

void TQUELDAServerManager::DeleteMemoryTables()
{
    std::vector<std::string> names;
    FEngine.FileServices().Files.GetFileNames(true, "*", true, true, names);
    for (const std::string& name : names)
        if (name.find_first_of("/\\") != std::string::npos)
            FEngine.FileServices().Files.DeleteFile(name, true);
}

void TQUELDAServerManager::RemoveDeadSessions()
{
    RemoveDeadAdminSessions();
    if (GetServerSessionCount() == 0) {
        FSessionsLock.EnterWrite();
        try {
            DeleteMemoryTables();
        } catch (...) {
            // Files in use stay.
        }
        FSessionsLock.LeaveWrite();
        return;
    }
    RemoveDeadServerSessions();
}

void TQUELDAServerManager::RemoveDeadServerSessions(bool UntilStop)
{
    const std::uint16_t maxDead = FConfiguration->MaxDeadSessions();
    const std::uint16_t expires = FConfiguration->DeadSessionExpires();
    std::int32_t dead = 0;
    std::int32_t position = 0;
    while (!(UntilStop && FStopped)) {
        TQUELDABaseSession* session = nullptr;
        try {
            if (!NextSession(position, session, 1, true, 0))
                break;
        } catch (...) {
            ++position;  // busy: tried again once the scan has passed it
            continue;
        }
        auto* server = dynamic_cast<TQUELDAServerSession*>(session);
        if (server == nullptr) {
            session->Unlock();
            continue;
        }
        if (server->Connected()) {
            server->Unlock();
            continue;
        }
        ++dead;
        const bool expired = expires != 0 && SecondsDiff(Now(), server->LastConnected()) > expires;
        if (dead <= maxDead && !expired) {
            server->Unlock();
            continue;
        }
        try {
            server->DisplayLogout();
            LogDeadSession(*server, "Dead session removed");
        } catch (...) {
            // The session goes anyway.
        }
        FreeSession(server, true, leDeadSession, "removing dead session");
    }
}

void TQUELDAServerManager::LogDeadSession(TQUELDABaseSession& Session, const std::string& Text)
{
    TQUELDALogEntry entry;
    entry.Category = lcWarning;
    entry.EventType = leDeadSession;
    entry.SessionID = Session.Handle();
    entry.User = Session.UserName();
    entry.Address = Session.LastAddress();
    entry.Text = Text;
    LogEvent(entry);
}

void TQUELDAServerManager::RollBackDetachedSessions()
{
    const std::int32_t bound = FDetachedRollbackSeconds;
    std::int32_t position = 0;
    for (;;) {
        TQUELDABaseSession* session = nullptr;
        try {
            if (!NextSession(position, session, 1, true, 0))
                break;
        } catch (...) {
            ++position;  // busy: its connection is serving it
            continue;
        }
        auto* server = dynamic_cast<TQUELDAServerSession*>(session);
        if (server != nullptr && !server->Connected() && SecondsDiff(Now(), server->LastConnected()) >= bound) {
            try {
                if (server->RollBackDetached())
                    LogDeadSession(*server, "Transactions of a disconnected session rolled back and its locks released");
            } catch (...) {
                // Tried again at the next check.
            }
        }
        session->Unlock();
    }
}

void TQUELDAServerManager::FreeSessions()
{
    std::vector<TQUELDABaseSession*> sessions;
    {
        SessionsReadLock read(FSessionsLock);
        std::int32_t handle = 0;
        TQUELDAHandleObject* object = nullptr;
        while (FSessions.NextObject(handle, object))
            sessions.push_back(static_cast<TQUELDABaseSession*>(object));
    }
    // Sessions go apart from each other, so several go at once: most of
    // a session's end is the system's removal of its folder's files (a
    // wait for the disk each), and one after another 1,000 of them took
    // seconds of the stop.
    const std::size_t workers =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, FreeSessionsWorkers);
    std::atomic<std::size_t> next{0};
    const auto freeSome = [&] {
        for (std::size_t i = next++; i < sessions.size(); i = next++)
            FreeSession(sessions[i], false, leDisconnect, "removing session");
    };
    std::vector<std::thread> helpers;
    for (std::size_t w = 1; w < workers && w * FreeSessionsPerWorker < sessions.size(); ++w) {
        try {
            helpers.emplace_back(freeSome);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the others free the rest
        }
    }
    freeSome();
    for (std::thread& helper : helpers)
        helper.join();
}

// --- Connections before their login -----------------------------------------------------------

void TQUELDAServerManager::InsertPending(TPendingConnection Connection)
{
    const auto at = std::upper_bound(FPending.begin(), FPending.end(), Connection.Since,
                                     [](std::chrono::steady_clock::time_point since, const TPendingConnection& c) {
                                         return since < c.Since;
                                     });
    FPending.insert(at, Connection);
}

void TQUELDAServerManager::NoteAccepted(const TQUELDASocketWrapper& Client)
{
    std::lock_guard lock(FPendingLock);
    FAccepted[&Client] = std::chrono::steady_clock::now();
}

void TQUELDAServerManager::ForgetAccepted(const TQUELDASocketWrapper& Client)
{
    std::lock_guard lock(FPendingLock);
    FAccepted.erase(&Client);
}

void TQUELDAServerManager::AddPendingConnection(TQUELDABaseServerThread* Thread, const TQUELDASocketWrapper& Client)
{
    std::lock_guard lock(FPendingLock);
    auto Since = std::chrono::steady_clock::now();
    if (const auto accepted = FAccepted.find(&Client); accepted != FAccepted.end()) {
        Since = accepted->second;
        FAccepted.erase(accepted);
    }
    // Threads start in any order: the connection takes its place by the
    // time it was accepted, and the oldest beyond the bound goes, which may
    // be the new one itself. The threads take themselves out (under this
    // lock) before their connection goes, so closing one here is safe.
    InsertPending({Thread, Since});
    // Beyond the bound the oldest goes once it has waited a while (half the
    // login time-out) without a whole request: clients that connected all
    // at once and are on their way to the login are not pushed out by one
    // another. Beyond four times the bound the oldest goes at once, so
    // that a flood of idle connections never holds more.
    const std::int32_t bound = std::max(FMaxPendingConnections.load(), 1);
    const auto patience = std::chrono::milliseconds(std::max(FLoginTimeoutMs.load(), 0) / 2);
    const auto now = std::chrono::steady_clock::now();
    while (static_cast<std::int32_t>(FPending.size()) > bound) {
        if (static_cast<std::int32_t>(FPending.size()) <= 4 * bound && now - FPending.front().Since < patience)
            break;
        TQUELDABaseServerThread* oldest = FPending.front().Thread;
        FPending.pop_front();
        oldest->CloseConnection();
    }
}

void TQUELDAServerManager::TouchPendingConnection(TQUELDABaseServerThread* Thread)
{
    std::lock_guard lock(FPendingLock);
    const auto it = std::find_if(FPending.begin(), FPending.end(),
                                 [&](const TPendingConnection& c) { return c.Thread == Thread; });
    if (it == FPending.end())
        return;
    FPending.erase(it);
    InsertPending({Thread, std::chrono::steady_clock::now()});
}

void TQUELDAServerManager::RemovePendingConnection(TQUELDABaseServerThread* Thread)
{
    std::lock_guard lock(FPendingLock);
    std::erase_if(FPending, [&](const TPendingConnection& c) { return c.Thread == Thread; });
}

std::int32_t TQUELDAServerManager::PendingConnections()
{
    std::lock_guard lock(FPendingLock);
    return static_cast<std::int32_t>(FPending.size());
}
