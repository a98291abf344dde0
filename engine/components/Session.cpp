// Engine components: the session component (local sessions, and remote
// sessions that connect and log in through the session object's remote
// client, whose callbacks become the component's remote events).
#include "engine/components/Session.h"
#include "engine/components/Params.h"

#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>

using kvx::components::FromEngine;
using kvx::components::ToEngine;

// Keeps a session's settings in plain fields and turns them into a running engine session on
// demand. Activate starts the session object, copies the fields into it and, for stRemote,
// connects and logs in through ConnectRemote; Deactivate closes the databases first and then gives
// the object up. A non-null FHandle is what makes the session active, so setters store a value and
// pass it on when FHandle is set, or refuse the change through SessionRuleB. An acquired handle
// belongs to someone else and is let go without being closed. FDatabases and FRestartDatabases are
// shared under FDatabaseSection, which is recursive so that a thread closing databases may enter
// the list methods again.
TQUELDASession::TQUELDASession(data::TComponent* owner)
    : data::TComponent(owner), FRemoteParams(std::make_unique<TQUELDAParams>(this))
{
    if (owner != nullptr)
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            auto* other = dynamic_cast<TQUELDASession*>(owner->Components(i));
            if (other != nullptr && other != this && other->AutoSessionName())
                data::DatabaseError("This auto-session already exists");
        }
    // The engine's own default: the process's folder in the user's scratch
    // folder, never the temporary folder that all users share.
    FPrivateDir = FromEngine(QUELDAProcessTempFolder());
    // Registration comes last: when a check here or above throws, the destructor does not run, and
    // nothing would take the session out of the engine's list again.
    if (GetEngineInstance() == nullptr)
        data::DatabaseError("Cannot perform this operation when the engine is not active");
    GetEngineInstance()->AddSession(this);
}

TQUELDASession::~TQUELDASession()
{
    Destroying();
    // An exception must not leave a destructor, so a failing close or logout is swallowed and the
    // steps below still run.
    try {
        Deactivate();
    } catch (...) {
    }
    if (FAutoSessionName && GetEngineInstance() != nullptr)
        GetEngineInstance()->ReleaseSessionNumber(FSessionNumber);
    if (GetEngineInstance() != nullptr)
        GetEngineInstance()->RemoveSession(this);
    // Databases bound to this session fall back to the default session.
    std::vector<TQUELDADatabase*> left;
    {
        // The list is emptied under the lock and walked from a copy after it is released, so the
        // databases are told without the section held and find themselves already off this
        // session's list.
        std::lock_guard lock(FDatabaseSection);
        left = FDatabases;
        FDatabases.clear();
    }
    for (TQUELDADatabase* d : left)
        d->SessionGone(this);
}

std::string TQUELDASession::EngineVersion() const
{
    return QUELDAEngineVersionText;
}

void TQUELDASession::CheckActive() const
{
    if (!Active())
        data::DatabaseError("Cannot perform this operation on an inactive session");
}

void TQUELDASession::CheckInactive() const
{
    if (Active())
        data::DatabaseError("Cannot perform this operation on an active session");
}

void TQUELDASession::SetActive(bool value)
{
    // While the component is being loaded its other properties may not be set yet, so the wish is
    // only stored; Loaded carries it out once the base class has finished.
    if (ComponentState().Contains(data::csReading) || ComponentState().Contains(data::csLoading)) {
        FStreamedActive = value;
        return;
    }
    // Setting the present state again does nothing, so a second Open neither restarts the session
    // nor fires OnStartup again.
    if (value == Active())
        return;
    if (value)
        Activate();
    else
        Deactivate();
}

void TQUELDASession::Loaded()
{
    data::TComponent::Loaded();
    if (FStreamedActive)
        SetActive(true);
}

TQUELDASessionManager* TQUELDASession::Handle()
{
    // During loading SetActive only stores the wish, so null can still come back then; otherwise a
    // failed activation raises instead of returning.
    if (!Active())
        SetActive(true);
    return FHandle;
}

void TQUELDASession::Activate()
{
    TQUELDAEngineInstance* engine = GetEngineInstance();
    engine->SetActive(true);
    if (FPrivateDirIsDefault)
        FPrivateDir = FromEngine(QUELDAProcessTempFolder());
    // FHandle is still null here, so the handler may still set the session name and the settings
    // that need an inactive session; the name is checked only afterwards for that reason.
    if (OnStartup)
        OnStartup(this);
    if (FSessionName.empty())
        data::DatabaseError("Session name is missing");
    // The default session is started before any other one. The tests on FDefault and on this keep
    // the default session from starting itself without end.
    if (!FDefault && GetDefaultSession() != nullptr && GetDefaultSession() != this)
        GetDefaultSession()->SetActive(true);
    FHandle = engine->Handle().StartSession();
    // FHandle is set from here on and the session counts as active, so each failure below has to
    // be undone before it is passed on.
    try {
        // The engine's name gets the raw session number as a suffix, which is -1 unless the
        // session is auto-named: "Main" becomes "Main_-1", and the auto name "Session1_1" with
        // number 0 becomes "Session1_1_0".
        FHandle->SetName(ToEngine(FSessionName + "_" + std::to_string(FSessionNumber)));
        FHandle->SetPrivateDirectory(ToEngine(FPrivateDir));
        FHandle->SetStrictChangeDetection(FStrictChangeDetection);
        FHandle->SetForceBufferFlush(FForceBufferFlush);
        FHandle->SetLockRetryCount(FLockRetryCount);
        FHandle->SetLockWaitTime(FLockWaitTime);
        FHandle->SetLockProtocol(static_cast<TQUELDALockProtocol>(FLockProtocol));
        FHandle->SetProgress(FProgressSteps);
        // The session object asks for passwords through this component. The lambda holds this, so
        // the object must not call it after the component is gone.
        FHandle->SetOnPassword([this] { return GetPassword(); });
        FHandle->SetInsideEngine(true);
        if (FSessionType == stLocal) {
            FHandle->SetIsRemote(false);
        } else {
            ConnectRemote();
        }
    } catch (...) {
        // Runs the full shutdown, so a failed start also closes the databases, frees the session
        // object and fires OnShutdown after the OnStartup above.
        Deactivate();
        throw;
    }
}

// Gives null for a local, inactive or acquired session, so the setters that write to the client
// and Deactivate can call it without further tests. An acquired object's client is left alone
// because its owner set it up.
TQUELDARemoteClient* TQUELDASession::ActiveRemoteClient() const
{
    if (FHandle == nullptr || FAcquiredHandle || FSessionType != stRemote || FHandle->Remote() == nullptr)
        return nullptr;
    return &FHandle->RemoteConnection();
}

void TQUELDASession::ConnectRemote()
{
    FHandle->SetIsEncrypted(FRemoteEncryption);
    FHandle->SetEncryptPassword(ToEngine(FRemoteEncryptionPassword));
    TQUELDARemoteClient& client = FHandle->RemoteConnection();
    FHandle->SetCompression(FRemoteCompression);
    client.Host = ToEngine(FRemoteHost);
    client.Address = ToEngine(FRemoteAddress);
    client.Port = FRemotePort;
    client.Service = ToEngine(FRemoteService);
    client.Tracing = FRemoteTrace;
    client.UserName = ToEngine(FRemoteUser);
    client.Password = ToEngine(FRemotePassword);
    client.TimeOut = FRemoteTimeout;
    client.SetPing(FRemotePing);
    client.SetPingInterval(FRemotePingInterval);
    FHandle->SetIsRemote(true);
    client.Connect();

    // The callbacks are hung on after Connect but before Login, so the login's own traffic already
    // reaches the events. Each lambda tests its event when called, so a handler may be set,
    // changed or removed while the session is connected.
    client.OnSend = [this](std::int32_t numBytes, std::uint16_t percentDone) {
        if (OnRemoteSendProgress)
            OnRemoteSendProgress(this, numBytes, percentDone);
    };
    client.OnReceive = [this](std::int32_t numBytes, std::uint16_t percentDone) {
        if (OnRemoteReceiveProgress)
            OnRemoteReceiveProgress(this, numBytes, percentDone);
    };
    client.OnTrace = [this](const TQUELDATraceRecord& trace) {
        if (OnRemoteTrace) {
            const TTraceRecord copy = trace;
            OnRemoteTrace(this, copy);
        }
    };
    client.OnTimeout = [this](bool& stayConnected) {
        if (OnRemoteTimeout)
            OnRemoteTimeout(this, stayConnected);
    };
    client.OnReconnect = [this](bool& continueAsking, bool& stopAsking) {
        if (OnRemoteReconnect)
            OnRemoteReconnect(this, continueAsking, stopAsking);
    };
    FHandle->OnProcedureProgress = [this](const std::string& status, std::uint8_t percentDone, bool& abort) {
        if (OnRemoteProcedureProgress)
            OnRemoteProcedureProgress(this, FromEngine(status), percentDone, abort);
    };
    client.OnLogin = [this](std::string& userName, std::string& password) {
        return RemoteLogin(userName, password);
    };
    {
        // The login callback is taken off when the block ends, whether Login returns or throws, so
        // RemoteLogin answers during this login only.
        kvx::TScopeGuard removeLogin([&client] { client.OnLogin = nullptr; });
        client.Login();
    }
    // Reached only when Login has not thrown.
    FHandle->SetSessionParams();
}

bool TQUELDASession::RemoteLogin(std::string& userName, std::string& password)
{
    // Handlers and the dialog work with the component's text form, the client with the engine's,
    // so both texts are converted on the way in and back on the way out.
    std::string user = FromEngine(userName);
    std::string pass = FromEngine(password);
    // Starts as true, so a handler that just fills in user and password goes on with the login and
    // one that declines must say so. GetPassword starts from the opposite answer. With neither
    // handler nor dialog the login is declined.
    bool proceed = true;
    if (OnRemoteLogin)
        OnRemoteLogin(this, user, pass, proceed);
    else if (RemoteLoginDialogHook())
        proceed = RemoteLoginDialogHook()(user, pass);
    else
        proceed = false;
    userName = ToEngine(user);
    password = ToEngine(pass);
    return proceed;
}

void TQUELDASession::Deactivate()
{
    {
        std::lock_guard lock(FDatabaseSection);
        // A copy is walked because deleting or closing a database may change FDatabases through
        // RemoveDatabase. It goes backwards, so the database added last is closed first.
        std::vector<TQUELDADatabase*> list = FDatabases;
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            TQUELDADatabase* d = *it;
            // A database with an acquired handle was not opened by this session and stays as it
            // is.
            if (d->AcquiredHandle())
                continue;
            if (d->Temporary())
                delete d;
            else
                d->SetConnected(false);
        }
    }
    // The databases above are handled even without a session object, but OnShutdown fires only for
    // a session that was active.
    if (FHandle == nullptr)
        return;
    if (FAcquiredHandle) {
        TQUELDASessionManager* h = FHandle;
        FHandle = nullptr;
        FAcquiredHandle = false;
        // The object stays open for its owner; only its link back to this component is cut.
        h->SetCallbackSessionObject(nullptr);
    } else {
        TQUELDASessionManager* h = FHandle;
        // Must come before FHandle is cleared, because ActiveRemoteClient reads it. Logout goes
        // before the callbacks are removed, so its progress and trace still reach the events.
        if (TQUELDARemoteClient* client = ActiveRemoteClient()) {
            client->Logout();
            client->OnSend = nullptr;
            client->OnReceive = nullptr;
            client->OnTrace = nullptr;
            client->OnTimeout = nullptr;
            client->OnReconnect = nullptr;
            client->OnLogin = nullptr;
            h->OnProcedureProgress = nullptr;
        }
        // Cleared before CloseSession, so whatever asks during the close already sees an inactive
        // session and does not use the dying object.
        FHandle = nullptr;
        if (GetEngineInstance() != nullptr)
            GetEngineInstance()->Handle().CloseSession(h);
    }
    if (OnShutdown)
        OnShutdown(this);
}

void TQUELDASession::AttachHandle(TQUELDASessionManager* handle)
{
    // The fields are written directly instead of through the setters, which would refuse a name
    // change on an active session and send values back to the object they came from.
    FHandle = handle;
    FAcquiredHandle = true;
    FSessionName = FromEngine(handle->Name());
    FPrivateDir = FromEngine(handle->PrivateDirectory());
    // Marks the folder as chosen, so a later Activate keeps it instead of asking for the process's
    // own folder again.
    FPrivateDirIsDefault = false;
    FStrictChangeDetection = handle->StrictChangeDetection();
    FForceBufferFlush = handle->ForceBufferFlush();
    FLockRetryCount = handle->LockRetryCount();
    FLockWaitTime = handle->LockWaitTime();
    FLockProtocol = static_cast<TLockProtocolSetting>(handle->LockProtocol());
    FProgressSteps = handle->Progress();
    handle->SetOnPassword([this] { return GetPassword(); });
}

void TQUELDASession::DetachHandle()
{
    FHandle = nullptr;
    FAcquiredHandle = false;
}

// ---- names ----------------------------------------------------------------------

void TQUELDASession::SetSessionName(const std::string& value)
{
    if (value == FSessionName)
        return;
    // An automatic name can be changed only by MakeAutoSessionName, which raises the flag for the
    // length of its call.
    if (FAutoSessionName && !FUpdatingAutoSessionName)
        data::DatabaseError("Cannot perform this operation on the active auto-session");
    CheckInactive();
    // An empty name is accepted while inactive and skips the duplicate search; Activate is what
    // refuses it. Finding this same session does not count as a duplicate.
    if (!value.empty()) {
        TQUELDASession* other = GetEngineInstance()->FindSession(value);
        if (other != nullptr && other != this)
            data::DatabaseErrorFmt("Session name '%s' already exists", {value});
    }
    FSessionName = value;
}

void TQUELDASession::SetAutoSessionName(bool value)
{
    if (value == FAutoSessionName)
        return;
    if (value) {
        CheckInactive();
        if (Owner() != nullptr)
            for (int i = 0; i < Owner()->ComponentCount(); ++i) {
                auto* other = dynamic_cast<TQUELDASession*>(Owner()->Components(i));
                if (other != nullptr && other != this)
                    data::DatabaseError("The active auto-session can be the only active session");
            }
        // Allocated after all checks, so a refused request uses up no number.
        FSessionNumber = GetEngineInstance()->AllocateSessionNumber();
        FAutoSessionName = true;
        MakeAutoSessionName();
    } else {
        GetEngineInstance()->ReleaseSessionNumber(FSessionNumber);
        // Back to the value that means no number. The last automatic name stays in FSessionName
        // and can be changed by hand from now on.
        FSessionNumber = -1;
        FAutoSessionName = false;
    }
}

void TQUELDASession::SetName(const std::string& name)
{
    data::TComponent::SetName(name);
    // The automatic name is built from the component name and has to follow it.
    if (FAutoSessionName)
        MakeAutoSessionName();
}

void TQUELDASession::MakeAutoSessionName()
{
    FUpdatingAutoSessionName = true;
    // Lowers the flag on every way out, so an error from SetSessionName does not leave the name
    // open to changes by hand.
    struct TRestore {
        bool& flag;
        ~TRestore() { flag = false; }
    } restore{FUpdatingAutoSessionName};
    // The number counts from one in the name: component "Session1" with session number 0 gives
    // "Session1_1".
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
    // Databases on the same owner are pointed at the new name, as they refer to their session by
    // name. Those that differ only in case already match and are left alone.
    if (Owner() != nullptr)
        for (int i = 0; i < Owner()->ComponentCount(); ++i)
            if (auto* d = dynamic_cast<TQUELDADatabase*>(Owner()->Components(i)))
                if (!rtl::SameText(ToEngine(d->SessionName()), ToEngine(FSessionName)))
                    d->SetSessionName(FSessionName);
}

// ---- settings ---------------------------------------------------------------------

void TQUELDASession::SetForceBufferFlush(bool v)
{
    if (v == FForceBufferFlush)
        return;
    FForceBufferFlush = v;
    if (FHandle)
        FHandle->SetForceBufferFlush(v);
}

void TQUELDASession::SetLockRetryCount(std::uint8_t v)
{
    if (v == FLockRetryCount)
        return;
    FLockRetryCount = v;
    if (FHandle)
        FHandle->SetLockRetryCount(v);
}

void TQUELDASession::SetLockWaitTime(std::uint16_t v)
{
    if (v == FLockWaitTime)
        return;
    FLockWaitTime = v;
    if (FHandle)
        FHandle->SetLockWaitTime(v);
}

void TQUELDASession::SetLockProtocol(TLockProtocolSetting v)
{
    if (v == FLockProtocol)
        return;
    FLockProtocol = v;
    if (FHandle)
        FHandle->SetLockProtocol(static_cast<TQUELDALockProtocol>(v));
}

void TQUELDASession::SetProgressSteps(std::uint16_t v)
{
    // A value such as 101 is dropped without an error and the previous setting stays; 100 is still
    // accepted.
    if (v > 100 || v == FProgressSteps)
        return;
    FProgressSteps = v;
    if (FHandle)
        FHandle->SetProgress(v);
}

void TQUELDASession::SetStrictChangeDetection(bool v)
{
    if (v == FStrictChangeDetection)
        return;
    FStrictChangeDetection = v;
    if (FHandle)
        FHandle->SetStrictChangeDetection(v);
}

void TQUELDASession::SetPrivateDir(const std::string& v)
{
    // Brought to one slash form first, so the comparison does not depend on how the caller wrote
    // the path. Setting the folder already in use returns early and leaves FPrivateDirIsDefault as
    // it was.
    const std::string value = kvx::components::SlashPath(v);
    if (value == FPrivateDir)
        return;
    FPrivateDir = value;
    FPrivateDirIsDefault = false;
    if (FHandle)
        FHandle->SetPrivateDirectory(ToEngine(value));
}

namespace {
template <typename T>
void SessionRuleB(const TQUELDASession& s, T& field, const T& value)
{
    // Compared before the state is checked, so assigning the present value again is allowed on an
    // active session. A real change raises before the field is touched.
    if (field == value)
        return;
    s.CheckInactive();
    field = value;
}
} // namespace

void TQUELDASession::SetSessionType(TSessionType v) { SessionRuleB(*this, FSessionType, v); }
void TQUELDASession::SetRemoteHost(const std::string& v) { SessionRuleB(*this, FRemoteHost, v); }
void TQUELDASession::SetRemoteAddress(const std::string& v) { SessionRuleB(*this, FRemoteAddress, v); }
void TQUELDASession::SetRemotePort(std::int32_t v) { SessionRuleB(*this, FRemotePort, v); }
void TQUELDASession::SetRemoteUser(const std::string& v) { SessionRuleB(*this, FRemoteUser, v); }
void TQUELDASession::SetRemotePassword(const std::string& v) { SessionRuleB(*this, FRemotePassword, v); }
void TQUELDASession::SetRemoteEncryption(bool v) { SessionRuleB(*this, FRemoteEncryption, v); }
void TQUELDASession::SetRemoteEncryptionPassword(const std::string& v)
{
    SessionRuleB(*this, FRemoteEncryptionPassword, v);
}

void TQUELDASession::SetRemoteService(const std::string& v) { SessionRuleB(*this, FRemoteService, v); }

void TQUELDASession::SetRemoteCompression(std::uint8_t v)
{
    if (v == FRemoteCompression)
        return;
    FRemoteCompression = v;
    // Compression is set on the session object, not on the client, so the conditions are spelled
    // out here instead of using ActiveRemoteClient.
    if (FHandle != nullptr && !FAcquiredHandle && FSessionType == stRemote)
        FHandle->SetCompression(v);
}

void TQUELDASession::SetRemoteTrace(bool v)
{
    if (v == FRemoteTrace)
        return;
    FRemoteTrace = v;
    if (TQUELDARemoteClient* client = ActiveRemoteClient())
        client->Tracing = v;
}

void TQUELDASession::SetRemoteTimeout(std::uint16_t v)
{
    // Raised to the minimum before the comparison: with 60 stored, a call with 10 becomes 60 and
    // counts as no change.
    v = v < 60 ? 60 : v;
    if (v == FRemoteTimeout)
        return;
    FRemoteTimeout = v;
    if (TQUELDARemoteClient* client = ActiveRemoteClient())
        client->TimeOut = v;
}

void TQUELDASession::SetRemotePing(bool v)
{
    if (v == FRemotePing)
        return;
    FRemotePing = v;
    if (TQUELDARemoteClient* client = ActiveRemoteClient())
        client->SetPing(v);
}

void TQUELDASession::SetRemotePingInterval(std::uint16_t v)
{
    // The same order as for the time-out: 5 becomes 30 first and is then compared with the stored
    // interval.
    v = v < 30 ? 30 : v;
    if (v == FRemotePingInterval)
        return;
    FRemotePingInterval = v;
    if (TQUELDARemoteClient* client = ActiveRemoteClient())
        client->SetPingInterval(v);
}

// ---- passwords ----------------------------------------------------------------------

void TQUELDASession::AddPassword(const std::string& password)
{
    // Passwords live in the session object and not in this component, so an inactive session has
    // nowhere to keep them. The check also guarantees that FHandle is set below.
    CheckActive();
    FHandle->AddPassword(ToEngine(password));
}

void TQUELDASession::RemovePassword(const std::string& password)
{
    CheckActive();
    FHandle->DeletePassword(ToEngine(password));
}

void TQUELDASession::RemoveAllPasswords()
{
    CheckActive();
    FHandle->DeleteAllPasswords();
}

std::function<bool(TQUELDASession*)>& TQUELDASession::PasswordDialogHook()
{
    // One hook for all sessions of the process, made on first use and returned by reference so
    // that the program can assign its dialog to it.
    static std::function<bool(TQUELDASession*)> hook;
    return hook;
}

std::function<bool(std::string&, std::string&)>& TQUELDASession::RemoteLoginDialogHook()
{
    static std::function<bool(std::string&, std::string&)> hook;
    return hook;
}

bool TQUELDASession::GetPassword()
{
    if (OnPassword) {
        // Starts as false, so a handler that does not set it ends the asking.
        bool cont = false;
        OnPassword(this, cont);
        return cont;
    }
    // A server engine does not reach the dialog hook; without OnPassword the answer there is no.
    if (GetEngineInstance() != nullptr && GetEngineInstance()->Settings().EngineType == etServer)
        return false;
    if (PasswordDialogHook())
        return PasswordDialogHook()(this);
    return false;
}

// ---- databases ----------------------------------------------------------------------

void TQUELDASession::AddDatabase(TQUELDADatabase* database)
{
    std::lock_guard lock(FDatabaseSection);
    // Adding a database twice leaves one entry, so closing and counting meet it once.
    if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end())
        FDatabases.push_back(database);
}

void TQUELDASession::RemoveDatabase(TQUELDADatabase* database)
{
    std::lock_guard lock(FDatabaseSection);
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
    // Also taken off the restart list, or a later RestartRemoteSession would connect a database
    // that is no longer there.
    FRestartDatabases.erase(std::remove(FRestartDatabases.begin(), FRestartDatabases.end(), database),
                            FRestartDatabases.end());
}

void TQUELDASession::RestartRemoteSession()
{
    if (FSessionType != stRemote || FAcquiredHandle)
        return;
    std::vector<TQUELDADatabase*> connected;
    {
        std::lock_guard lock(FDatabaseSection);
        // Adds to what an earlier failed restart left behind, without duplicates. Temporary
        // databases are left out because Deactivate deletes them, and acquired ones because this
        // session did not open them.
        for (TQUELDADatabase* d : FDatabases)
            if (!d->AcquiredHandle() && !d->Temporary() && d->Connected() &&
                std::find(FRestartDatabases.begin(), FRestartDatabases.end(), d) == FRestartDatabases.end())
                FRestartDatabases.push_back(d);
        connected = FRestartDatabases;
    }
    // A server that still knows the old session (the line broke, the
    // server ran on) ends it at its logout, rolling back what it left open
    // and giving back its locks, which would otherwise keep the new session
    // waiting until the server gives the dead one up. A server that no
    // longer knows it is not asked again. Then nothing more goes to the
    // server for the old session: closing its cursors, databases and the
    // session itself only frees them here.
    if (TQUELDARemoteClient* client = ActiveRemoteClient()) {
        if (!client->SessionGone())
            client->Logout();
        client->Abandon();
    }
    for (TQUELDADatabase* d : connected) {
        try {
            d->SetConnected(false);
        } catch (...) {
            // The server frees what the lost session held.
        }
    }
    SetActive(false);
    // When this raises, FRestartDatabases is still filled, since it is emptied only after
    // activation; the next call finds the databases there.
    SetActive(true);
    std::vector<TQUELDADatabase*> again;
    {
        std::lock_guard lock(FDatabaseSection);
        again.swap(FRestartDatabases);
    }
    for (std::size_t i = 0; i < again.size(); ++i) {
        try {
            again[i]->SetConnected(true);
        } catch (...) {
            std::lock_guard lock(FDatabaseSection);
            // Puts back the database that failed and those after it. If the second of three fails,
            // i is 1 and the second and third are kept, while the first is already connected.
            FRestartDatabases.assign(again.begin() + static_cast<std::ptrdiff_t>(i), again.end());
            throw;
        }
    }
}

TQUELDADatabase* TQUELDASession::GetDatabase(int index)
{
    std::lock_guard lock(FDatabaseSection);
    // An index out of range raises std::out_of_range; a negative one turns into a huge unsigned
    // number and is caught the same way.
    return FDatabases.at(static_cast<std::size_t>(index));
}

int TQUELDASession::DatabaseCount()
{
    std::lock_guard lock(FDatabaseSection);
    return static_cast<int>(FDatabases.size());
}

namespace {
bool SessionDatabaseNameMatches(const std::string& have, const std::string& wanted)
{
    // Names may be paths, so both sides are brought to the same slash form and compared without
    // regard to case.
    return rtl::SameText(ToEngine(kvx::components::SlashPath(have)), ToEngine(kvx::components::SlashPath(wanted)));
}
} // namespace

TQUELDADatabase* TQUELDASession::FindDatabase(const std::string& databaseName)
{
    std::lock_guard lock(FDatabaseSection);
    // A component without a name is passed over unless it is temporary, so an empty search text
    // does not hit an unnamed component here. LookupDatabase has no such test and would return it.
    for (TQUELDADatabase* d : FDatabases)
        if ((!d->DatabaseName().empty() || d->Temporary()) && SessionDatabaseNameMatches(d->DatabaseName(), databaseName))
            return d;
    return nullptr;
}

TQUELDADatabase* TQUELDASession::LookupDatabase(const std::string& databaseName)
{
    std::lock_guard lock(FDatabaseSection);
    for (TQUELDADatabase* d : FDatabases)
        if (SessionDatabaseNameMatches(d->DatabaseName(), databaseName))
            return d;
    return nullptr;
}

TQUELDADatabase* TQUELDASession::OpenDatabase(const std::string& databaseName)
{
    // Opening a database starts the session when needed. The reference added at the end has to be
    // given back through CloseDatabase, once for each call.
    SetActive(true);
    TQUELDADatabase* d = LookupDatabase(databaseName);
    if (d == nullptr) {
        d = new TQUELDADatabase(this);
        d->SetTemporary(true);
        d->SetDatabaseName(databaseName);
        // "Memory" is recognised even with slashes around it, which would otherwise make it look
        // like a path and be set as a directory.
        const bool memory = rtl::SameText(kvx::components::TrimSlashes(databaseName), "Memory");
        if (FSessionType == stRemote)
            d->SetRemoteDatabase(databaseName);
        else if (kvx::components::LooksLikePath(databaseName) && !memory)
            d->SetDirectory(databaseName);
        // Copied once when the database is made; changing KeepConnections later does not reach
        // databases that exist already.
        d->SetKeepConnection(KeepConnections);
    }
    d->SetConnected(true);
    d->AddRef();
    return d;
}

void TQUELDASession::CloseDatabase(TQUELDADatabase* database)
{
    // Surplus calls are ignored, so the count does not fall below zero here.
    if (database == nullptr || database->RefCount() <= 0)
        return;
    // Release runs on every call and comes first. After two opens the first close takes the count
    // from 2 to 1 and does nothing more; the second reaches 0 and closes, unless the connection is
    // to be kept.
    if (database->Release() == 0 && !database->KeepConnection()) {
        // A component stays and is only disconnected, while a temporary database is deleted. If
        // its destructor is already running, a second delete would free it twice.
        if (!database->Temporary())
            database->SetConnected(false);
        else if (!database->ComponentState().Contains(data::csDestroying))
            delete database;
    }
}

void TQUELDASession::GetDatabaseNames(rtl::TStringList& list)
{
    std::vector<std::string> names;
    {
        // The names are copied under the lock and sorted after it, so the section is not held
        // while the caller's list is filled.
        std::lock_guard lock(FDatabaseSection);
        for (TQUELDADatabase* d : FDatabases)
            if (!d->Temporary() && !d->DatabaseName().empty())
                names.push_back(d->DatabaseName());
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return rtl::CompareText(ToEngine(a), ToEngine(b)) < 0; });
    list.Clear();
    for (const auto& n : names)
        list.Add(n);
}

void TQUELDASession::GetTableNames(const std::string& databaseName, rtl::TStringList& list)
{
    // Cleared before the database is opened, so an error there leaves the list empty instead of
    // showing old names.
    list.Clear();
    TQUELDADatabase* d = OpenDatabase(databaseName);
    // Gives the reference back on every way out, also when listing the tables throws; a temporary
    // database that nobody else uses and that is not kept goes away with it.
    struct TClose {
        TQUELDASession* s;
        TQUELDADatabase* d;
        ~TClose() { s->CloseDatabase(d); }
    } close{this, d};
    if (d->Handle() != nullptr) {
        std::vector<std::string> names;
        d->Handle()->ListTableNames(names);
        for (const auto& n : names)
            list.Add(FromEngine(n));
    }
}

void TQUELDASession::DropConnections()
{
    std::lock_guard lock(FDatabaseSection);
    // Frees the temporary databases that CloseDatabase left connected because of KeepConnection.
    // The loop walks a copy, since a delete may change FDatabases; databases still referenced
    // stay.
    std::vector<TQUELDADatabase*> list = FDatabases;
    for (TQUELDADatabase* d : list)
        if (d->Temporary() && d->RefCount() == 0)
            delete d;
}
