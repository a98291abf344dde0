// The administration server's connection: the dispatch, connect,
// reconnect, login and logout. Only encrypted clients may connect and only
// administrators may log in; the server's connection limit and its denial
// of new logins do not apply here.
#include "engine/server/ServerThread.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"

#include <vector>

namespace {

// Sent in the connect reply, but only to clients whose version knows the item.
constexpr std::int32_t AdminServerBuildNumber = 7;

} // namespace

void TQUELDAAdminThread::Reset()
{
    // The handle is copied first, so the release below does not depend on what the base class does
    // to the field. Passing this connection along keeps a session alone that a reconnect has
    // already moved elsewhere.
    const std::int32_t handle = FSessionHandle;
    TQUELDABaseServerThread::Reset();
    FServerManager.DisconnectAdminSession(handle, this);
    FSessionHandle = 0;
}

// Connect, reconnect, ping and logout are handled ahead of the rest. Every other code needs a
// session attached to this connection, and until a user has logged in only the login is accepted.
void TQUELDAAdminThread::HandleReceive(std::uint16_t Code, bool InCallback)
{
    switch (Code) {
    case REQUEST_CONNECTPARAMS:
    case REQUEST_RECONNECT: {
        // A callback arrives while a request of this connection is still being served, so the
        // session cannot be set up or exchanged at that point.
        if (InCallback) {
            SendInvalidRequest();
            return;
        }
        // Stays false if the handler throws, so a failed connect ends the connection as a refused
        // one does. The close waits until the answer has been sent.
        bool keep = false;
        try {
            keep = Code == REQUEST_CONNECTPARAMS ? HandleConnect() : HandleReconnect();
        } catch (const std::exception& e) {
            SendException(e, {});
        }
        if (!keep)
            FCloseAfterSend = true;
        return;
    }
    case REQUEST_PING:
        return;
    case REQUEST_LOGOUT:
        // No lock is taken here because RemoveAdminSession finds, locks and frees the session by
        // its handle. The attachment test keeps a connection that lost its session to a reconnect
        // from logging out the new owner.
        if (TQUELDAAdminSession* session = FServerManager.AcquireAdminSession(FSessionHandle, false);
            session != nullptr && session->AttachedTo(this))
            FServerManager.RemoveAdminSession(FSessionHandle);
        else
            SendInvalidRequest();
        return;
    default:
        break;
    }
    // The session stays locked for the whole request. Inside a callback the outer request already
    // holds the lock, so it is neither taken here nor given back by the helper below.
    TQUELDAAdminSession* session = FServerManager.AcquireAdminSession(FSessionHandle, !InCallback);
    if (session == nullptr) {
        SendInvalidRequest();
        return;
    }
    const auto unlock = [&] {
        if (!InCallback)
            session->Unlock();
    };
    // After a takeover by reconnect the old connection still has the handle but no longer the
    // session, so its requests are refused.
    if (!session->AttachedTo(this)) {
        unlock();
        SendInvalidRequest();
        return;
    }
    // The inner try turns errors into replies. The outer one covers a failure while sending such a
    // reply, which would otherwise leave the session locked.
    try {
        try {
            if (Code == REQUEST_LOGIN)
                HandleLogin(*session);
            else if (session->UserName().empty() || !HandleAdminRequest(Code, *session))
                SendInvalidRequest();
        } catch (const EQUELDAInvalidRequest&) {
            SendInvalidRequest();
        } catch (const std::exception& e) {
            SendException(e, session->UserName());
        }
    } catch (...) {
        unlock();
        throw;
    }
    unlock();
}

// --- Connect and reconnect ---------------------------------------------------------------------

bool TQUELDAAdminThread::HandleConnect()
{
    // The items are read in wire order before anything is decided.
    const std::int64_t version = FCodec.UnpackValue<std::int64_t>();
    const bool encrypted = FCodec.UnpackBool();
    const std::string process = FCodec.UnpackString();
    const std::int32_t thread = FCodec.UnpackValue<std::int32_t>();
    // A connection attaches one session: a second connect would orphan it.
    if (FSessionHandle != 0) {
        SendInvalidRequest();
        return true;
    }
    FClientVersion = version;
    FClientEncrypted = encrypted;
    FClientProcess = process;
    FClientThread = thread;
    FClientUniqueID.clear();
    // Logs the refusal, sends its code and returns false, which makes HandleReceive close the
    // connection after sending. The encryption flag is cleared only after the result has gone out.
    const auto reject = [this](std::uint16_t Code, std::uint8_t EventType, const std::string& Text) {
        Log(lcWarning, EventType, Text);
        SendResult(Code);
        FClientEncrypted = false;
        return false;
    };
    // Integer division leaves the major version: 40900 gives 4 and passes, while 39999 gives 3 and
    // 50000 gives 5, and both are refused.
    if (version / 10000 != 4)
        return reject(QUELDA_REMOTEVERSION, leVersionMismatch, "Admin connection rejected, incorrect client version");
    if (!encrypted)
        return reject(QUELDA_REMOTEENCRYPTREQ, leEncryptionMismatch,
                      "Admin connection rejected, encrypted connection required");
    if (!FServerManager.Config().CheckIPAddress(FClientAddress))
        return reject(QUELDA_REMOTEADDRESSBLOCK, leAddressBlock, "Admin connection rejected, address is blocked");
    if (DefaultKeyRefused())
        return reject(QUELDA_REMOTEADDRESSBLOCK, leAddressBlock,
                      "Admin connection rejected, the default encryption key is not allowed from this address");
    // The session comes back locked, so both the normal path and the catch below have to unlock
    // it.
    TQUELDAAdminSession* session = FServerManager.ConnectAdminSession(*this);
    try {
        FClientUniqueID = session->UserUniqueID();
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(session->Handle());
        FCodec.PackValue<std::int64_t>(kvx::wire::EngineVersion);
        // Each optional item is sent only to clients whose version expects it, as an older one
        // would take it for the next field.
        if (version >= kvx::wire::VersionBuildNumber)
            FCodec.PackValue<std::int32_t>(AdminServerBuildNumber);
        FCodec.PackString(kvx::wire::ServerEdition);
        if (version >= kvx::wire::VersionUniqueID) {
            FCodec.PackString(session->UserUniqueID());
            PackLoginSalt();
        }
        EndReply();
        LogConnectAccepted("Admin connection accepted");
    } catch (...) {
        session->Unlock();
        throw;
    }
    session->Unlock();
    return true;
}

bool TQUELDAAdminThread::HandleReconnect()
{
    const std::int64_t version = FCodec.UnpackValue<std::int64_t>();
    const std::int32_t oldSession = FCodec.UnpackValue<std::int32_t>();
    const bool encrypted = FCodec.UnpackBool();
    const std::string process = FCodec.UnpackString();
    const std::int32_t thread = FCodec.UnpackValue<std::int32_t>();
    // Older clients send no unique ID, so the item is read only from those that do.
    const std::string uniqueID = version >= kvx::wire::VersionUniqueID ? FCodec.UnpackString() : std::string();
    if (FSessionHandle != 0) {
        SendInvalidRequest();
        return true;
    }
    FClientVersion = version;
    FClientEncrypted = encrypted;
    FClientProcess = process;
    FClientThread = thread;
    FClientUniqueID = uniqueID;
    // The old session's number is passed to the log because this connection has no session of its
    // own yet.
    const auto reject = [this, oldSession](std::uint16_t Code, std::uint8_t EventType, const std::string& Text) {
        Log(lcWarning, EventType, Text, {}, oldSession);
        SendResult(Code);
        FClientEncrypted = false;
        return false;
    };
    if (!encrypted)
        return reject(QUELDA_REMOTEENCRYPTREQ, leEncryptionMismatch,
                      "Admin re-connection rejected, encrypted connection required");
    if (!FServerManager.Config().CheckIPAddress(FClientAddress))
        return reject(QUELDA_REMOTEADDRESSBLOCK, leAddressBlock, "Admin re-connection rejected, address is blocked");
    if (RejectThrottledReconnect("Admin re-connection rejected, address is blocked", oldSession))
        return false;
    const TQUELDASessionIdentity identity{uniqueID, process, thread};
    switch (FServerManager.ReconnectAdminSession(*this, oldSession, identity)) {
    case TQUELDAServerManager::AdminReconnectResult::NotFound:
        // As on the main port: a session the server no longer knows counts
        // for no throttle.
        LogRepeatedRefusal(leNoSession, "Admin re-connection rejected, session not found", {}, oldSession);
        // The client gets the same code as for a session of another client, so the answer does not
        // reveal whether the number exists. Only the log call and the throttle count differ.
        SendResult(QUELDA_REMOTECONNECT);
        FClientEncrypted = false;
        return false;
    case TQUELDAServerManager::AdminReconnectResult::OtherClient:
        NoteRefusedReconnect();
        return reject(QUELDA_REMOTECONNECT, leNoSession, "Admin re-connection rejected, session not found");
    case TQUELDAServerManager::AdminReconnectResult::MaxUserConnections:
        return reject(QUELDA_REMOTEMAXCONNECT, leMaxConnect,
                      "Admin re-connection rejected, max user connections reached");
    case TQUELDAServerManager::AdminReconnectResult::Accepted:
        break;
    }
    std::string user;
    // ReconnectAdminSession has already unlocked the session, so it is looked up again just to
    // read its user. A session that was logged in carries on without a new login.
    if (TQUELDAAdminSession* session = FServerManager.AcquireAdminSession(oldSession, false))
        user = session->UserName();
    FLoggedIn = !user.empty();
    SendResult(0);
    Log(lcInformation, leReconnect, "Admin re-connection accepted", user);
    return true;
}

// --- Login ------------------------------------------------------------------------------------------

void TQUELDAAdminThread::HandleLogin(TQUELDAAdminSession& Session)
{
    std::vector<std::uint8_t> block = UnpackLoginBlock();
    // A logged-in session keeps its user: a second login changes nothing.
    if (!Session.UserName().empty()) {
        SendInvalidRequest();
        return;
    }
    std::string user;
    std::string password;
    // A malformed block is not refused on the spot. The flag goes to AdmitLogin, so bad blocks and
    // bad passwords pass through the same check.
    const bool wellFormed = ReadLoginNames(block, user, password);
    TQUELDAServerConfigurationStore& config = FServerManager.Config();
    if (!AdmitLogin(wellFormed, user, password, "Invalid admin login", "Admin login throttled"))
        return;
    // Comes after AdmitLogin, so the answer that a user is no administrator is given only to a
    // login that was admitted.
    if (!config.CheckForAdministrator(user)) {
        Log(lcWarning, leInvalidLogin, "Invalid admin login", user);
        SendResult(QUELDA_REMOTENOTADMIN);
        return;
    }
    // The limit is checked last, when nothing else can refuse the login any more.
    if (!config.CheckUserMaxConnections(user)) {
        Log(lcWarning, leMaxConnect, "Admin connection rejected, max user connections reached", user);
        SendLoginRefusal(QUELDA_REMOTEMAXCONNECT);
        return;
    }
    NoteAcceptedLogin(user);
    // Setting the user name on the session is what opens the administration requests in
    // HandleReceive, so it happens only after all checks have passed and before success is
    // reported.
    FServerManager.LoginAdminSession(Session, user);
    FLoggedIn = true;
    SendResult(0);
    Log(lcInformation, leLogin, "Admin login", user);
}
