// Server manager: the administration server's sessions (connect, acquire,
// reconnect, login, disconnect, remove, the sweep of expired dead ones) and
// the throttling of refused logins per address.
#include "engine/server/ServerManager.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/text/Dates.h"
#include "engine/server/ServerSession.h"
#include "engine/server/ServerThread.h"

#include <algorithm>
#include <vector>

namespace {

// A log entry about an administration session.
TQUELDALogEntry AdminSessionEntry(const TQUELDABaseSession& Session, TLogEventType EventType, const char* Text)
{
    // Copies user and address as they are at the moment of the call, so it must be called before
    // the session's user name is cleared.
    TQUELDALogEntry entry;
    entry.EventType = EventType;
    entry.SessionID = Session.Handle();
    entry.User = Session.UserName();
    entry.Address = Session.UserAddress();
    entry.Encrypted = Session.IsEncrypted();
    entry.Text = Text;
    return entry;
}

} // namespace

// Creates a session without a user and attaches it to the connection. It is returned locked: the
// caller has to unlock it, also when its own reply fails. On an exception nothing is left behind.
TQUELDAAdminSession* TQUELDAServerManager::ConnectAdminSession(TQUELDABaseServerThread& Thread)
{
    auto* session = new TQUELDAAdminSession(*this, true);
    try {
        session->SetUserName({});
        session->Connect(Thread);
        session->DisplayConnect();
    } catch (...) {
        // The session still holds its own lock, so it is told to release it when freed. Resetting
        // the thread's handle matters as well: otherwise the later Reset of the connection would
        // look for a session that no longer exists.
        session->SetReleaseLockOnFree(true);
        delete session;
        Thread.SetSessionHandle(0);
        throw;
    }
    return session;
}

// Returns null for handle 0, for an unknown session and for one that is not an administration
// session. With AcquireLock set, a non-null result is locked and the caller must unlock it;
// without it the caller gets a bare pointer and no hold on the session.
TQUELDAAdminSession* TQUELDAServerManager::AcquireAdminSession(std::int32_t SessionID, bool AcquireLock)
{
    TQUELDABaseSession* session = nullptr;
    if (SessionID == 0 || !FindSession(SessionID, session, nullptr, false, SessionWait, AcquireLock))
        return nullptr;
    auto* admin = dynamic_cast<TQUELDAAdminSession*>(session);
    // The search locked a session of another kind. The caller sees only null and could not unlock
    // it, so that is done here.
    if (admin == nullptr && AcquireLock)
        session->Unlock();
    return admin;
}

TQUELDAServerManager::AdminReconnectResult TQUELDAServerManager::ReconnectAdminSession(
    TQUELDABaseServerThread& Thread, std::int32_t SessionID, const TQUELDASessionIdentity& Identity)
{
    if (SessionID == 0)
        return AdminReconnectResult::NotFound;
    TQUELDABaseSession* found = nullptr;
    // The first search demands the client's identity. If it fails, a second one by number alone,
    // with no wait and no lock, tells why: the session exists but belongs to another client, or it
    // does not exist. HandleReconnect counts only the former against the address.
    if (!FindSession(SessionID, found, &Identity, true, SessionWait, true))
        return FindSession(SessionID, found, nullptr, false, 0, false) ? AdminReconnectResult::OtherClient
                                                                       : AdminReconnectResult::NotFound;
    auto* admin = dynamic_cast<TQUELDAAdminSession*>(found);
    if (admin == nullptr) {
        found->Unlock();
        return AdminReconnectResult::OtherClient;
    }
    if (admin->Connected()) {
        // The old connection of the same client still holds the session.
        LogEvent(AdminSessionEntry(*admin, leDisconnect, "Admin connection closed"));
        // Gives back the user's place before the limit is checked below. With a maximum of one, a
        // check made first would meet the client's own old connection and refuse the reconnect.
        if (!admin->UserName().empty())
            FConfiguration->DisconnectUser(admin->UserName());
        admin->Disconnect();
    }
    // A session nobody has logged in to has no user limit to meet. On refusal the session is
    // unlocked but not freed, so the client can try again later.
    if (!admin->UserName().empty() && !FConfiguration->CheckUserMaxConnections(admin->UserName())) {
        admin->Unlock();
        return AdminReconnectResult::MaxUserConnections;
    }
    admin->Connect(Thread);
    admin->DisplayReconnect();
    admin->Unlock();
    return AdminReconnectResult::Accepted;
}

void TQUELDAServerManager::LoginAdminSession(TQUELDAAdminSession& Session, const std::string& UserName)
{
    Session.SetUserName(UserName);
    Session.DisplayLogin();
}

// Called with the connection that is ending, it touches the session only if that connection still
// owns it; with a null Thread the owner is not checked. True is also returned when another
// connection has taken over.
bool TQUELDAServerManager::DisconnectAdminSession(std::int32_t SessionID, const TQUELDABaseServerThread* Thread)
{
    if (SessionID == 0)
        return false;
    TQUELDABaseSession* found = nullptr;
    if (!FindSession(SessionID, found, nullptr, true, SessionWait, true))
        return false;
    auto* admin = dynamic_cast<TQUELDAAdminSession*>(found);
    if (admin == nullptr) {
        found->Unlock();
        return false;
    }
    // A reconnect may have taken the session over meanwhile.
    if (Thread != nullptr && !admin->AttachedTo(Thread)) {
        admin->Unlock();
        return true;
    }
    if (admin->Connected()) {
        // A quiet end suppresses only the log entry; the user's place is given back regardless.
        if (!(Thread != nullptr && Thread->QuietEnd()))
            LogEvent(AdminSessionEntry(*admin, leDisconnect, "Admin connection closed"));
        if (!admin->UserName().empty())
            FConfiguration->DisconnectUser(admin->UserName());
    }
    admin->Disconnect();
    // A session without a user has nothing worth resuming and is freed at once. One with a user
    // stays as a dead session, so that ReconnectAdminSession can find it until the sweep removes
    // it.
    if (admin->UserName().empty())
        FreeSession(admin, true, leDisconnect, "removing admin session");
    else
        admin->Unlock();
    return true;
}

bool TQUELDAServerManager::RemoveAdminSession(std::int32_t SessionID)
{
    if (SessionID == 0)
        return false;
    TQUELDABaseSession* found = nullptr;
    if (!FindSession(SessionID, found, nullptr, true, SessionWait, true))
        return false;
    auto* admin = dynamic_cast<TQUELDAAdminSession*>(found);
    if (admin == nullptr) {
        found->Unlock();
        return false;
    }
    // Both entries are written while the session still has its user name, which is cleared further
    // down.
    if (admin->Connected()) {
        LogEvent(AdminSessionEntry(*admin, leDisconnect, "Admin connection closed"));
        if (!admin->UserName().empty()) {
            FConfiguration->DisconnectUser(admin->UserName());
            LogEvent(AdminSessionEntry(*admin, leLogout, "Admin logout"));
        }
    } else if (!admin->UserName().empty()) {
        // A dead session gave back its user's place when it was disconnected, so only the logout
        // is logged. There is no current connection, hence no address in the entry.
        TQUELDALogEntry entry = AdminSessionEntry(*admin, leLogout, "Admin logout");
        entry.Address.clear();
        LogEvent(entry);
    }
    admin->SetUserName({});
    admin->Disconnect();
    FreeSession(admin, true, leDisconnect, "removing admin session");
    return true;
}

void TQUELDAServerManager::RemoveDeadAdminSessions()
{
    // Dropped administration tools would otherwise fill the session table:
    // a dead administration session goes once it has expired.
    const std::uint16_t expires = FConfiguration->DeadSessionExpires();
    // An expiry of 0 switches the sweep off; dead sessions then stay until they are removed in
    // another way.
    if (expires == 0)
        return;
    // Only handles are collected under the table's read lock, and the sessions are examined after
    // it is released. A handle may be stale by then, in which case the search below fails and the
    // loop goes on.
    std::vector<std::int32_t> candidates;
    {
        FSessionsLock.EnterRead();
        std::int32_t handle = 0;
        TQUELDAHandleObject* object = nullptr;
        while (FSessions.NextObject(handle, object))
            if (dynamic_cast<TQUELDAAdminSession*>(object) != nullptr)
                candidates.push_back(object->Handle());
        FSessionsLock.LeaveRead();
    }
    for (const std::int32_t id : candidates) {
        TQUELDABaseSession* found = nullptr;
        try {
            if (!FindSession(id, found, nullptr, false, 1, true))
                continue;
        } catch (...) {
            continue;  // busy: serving a request, so not dead
        }
        auto* admin = dynamic_cast<TQUELDAAdminSession*>(found);
        // Checked again under the session's lock, since a client may have reconnected after the
        // handles were collected. With an expiry of 300, a session last connected exactly 300
        // seconds ago stays and one at 301 goes.
        if (admin == nullptr || admin->Connected() || SecondsDiff(Now(), admin->LastConnected()) <= expires) {
            found->Unlock();
            continue;
        }
        try {
            LogDeadSession(*admin, "Dead admin session removed");
        } catch (...) {
            // The session goes anyway.
        }
        FreeSession(admin, true, leDeadSession, "removing dead admin session");
    }
}
