// Engine components: the session component. It holds a session's settings
// while inactive, starts the engine's session object (TQUELDASessionManager)
// when it becomes active and passes later changes on, keeps the list of its
// database components, names sessions (also automatically) and asks for
// passwords. A remote session connects to the database server through the
// session object's remote client when it becomes active, logs in (asking
// OnRemoteLogin when user or password is missing or refused), passes the
// client's time-out, progress, trace, reconnect and procedure-progress
// callbacks on as events, and logs out when it becomes inactive.
#pragma once

#include "engine/components/ComponentHelpers.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "platform/data/Component.h"
#include "platform/rtl/StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TQUELDASessionManager;
class TQUELDADatabase;
class TQUELDAParams;

enum TLockProtocolSetting : std::uint8_t { lpPessimisticLock = 0, lpOptimisticLock = 1 };
enum TSessionType : std::uint8_t { stLocal = 0, stRemote = 1 };

class TQUELDASession : public data::TComponent {
public:
    using TSessionNotifyEvent = std::function<void(TQUELDASession* Sender)>;
    using TPasswordEvent = std::function<void(TQUELDASession* Sender, bool& Continue)>;
    using TLoginEvent =
        std::function<void(TQUELDASession* Sender, std::string& UserName, std::string& Password, bool& Continue)>;
    using TTimeoutEvent = std::function<void(TQUELDASession* Sender, bool& StayConnected)>;
    using TSendReceiveProgressEvent =
        std::function<void(TQUELDASession* Sender, std::int32_t NumBytes, std::uint16_t PercentDone)>;
    using TTraceRecord = TQUELDATraceRecord;
    using TTraceEvent = std::function<void(TQUELDASession* Sender, const TTraceRecord& TraceRecord)>;
    using TReconnectEvent = std::function<void(TQUELDASession* Sender, bool& Continue, bool& StopAsking)>;
    using TProcedureProgressEvent = std::function<void(TQUELDASession* Sender, const std::string& Status,
                                                       std::uint16_t PercentDone, bool& Abort)>;

    // Registers with the engine instance. "This auto-session already exists"
    // when the owner already holds an auto-named session.
    explicit TQUELDASession(data::TComponent* owner = nullptr);
    ~TQUELDASession() override;

    std::string EngineVersion() const;
    bool Active() const { return FHandle != nullptr; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool StoreActive = true;

    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& value);
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool value);
    void SetName(const std::string& name) override;

    // Rule A settings: stored; on an active session passed on at once.
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool v);
    std::uint8_t LockRetryCount() const { return FLockRetryCount; }
    void SetLockRetryCount(std::uint8_t v);
    std::uint16_t LockWaitTime() const { return FLockWaitTime; }
    void SetLockWaitTime(std::uint16_t v);
    TLockProtocolSetting LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TLockProtocolSetting v);
    // Above 100 ignored.
    std::uint16_t ProgressSteps() const { return FProgressSteps; }
    void SetProgressSteps(std::uint16_t v);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool v);
    const std::string& PrivateDir() const { return FPrivateDir; }
    void SetPrivateDir(const std::string& v);
    bool KeepConnections = true;

    // Rule B settings: only while inactive ("Cannot perform this operation
    // on an active session" for a changed value).
    TSessionType SessionType() const { return FSessionType; }
    void SetSessionType(TSessionType v);
    const std::string& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const std::string& v);
    const std::string& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const std::string& v);
    std::int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(std::int32_t v);
    const std::string& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const std::string& v);
    const std::string& RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const std::string& v);
    const std::string& RemotePassword() const { return FRemotePassword; }
    void SetRemotePassword(const std::string& v);
    bool RemoteEncryption() const { return FRemoteEncryption; }
    void SetRemoteEncryption(bool v);
    const std::string& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
    void SetRemoteEncryptionPassword(const std::string& v);
    // Written straight into the active session's remote client.
    std::uint8_t RemoteCompression() const { return FRemoteCompression; }
    void SetRemoteCompression(std::uint8_t v);
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool v);
    // Below 60 becomes 60.
    std::uint16_t RemoteTimeout() const { return FRemoteTimeout; }
    void SetRemoteTimeout(std::uint16_t v);
    bool RemotePing() const { return FRemotePing; }
    void SetRemotePing(bool v);
    // Below 30 becomes 30.
    std::uint16_t RemotePingInterval() const { return FRemotePingInterval; }
    void SetRemotePingInterval(std::uint16_t v);

    // The session object; reading it activates the session first.
    TQUELDASessionManager* Handle();
    TQUELDASessionManager* HandleIfActive() const { return FHandle; }
    bool AcquiredHandle() const { return FAcquiredHandle; }
    bool IsDefault() const { return FDefault; }
    void SetDefault(bool v) { FDefault = v; }
    int SessionNumber() const { return FSessionNumber; }

    // Passwords (an active session: "Cannot perform this operation on an
    // inactive session").
    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();
    // OnPassword's answer; else the password dialog hook's; else false.
    bool GetPassword();
    // The program's password dialog (optional): true when passwords were added.
    static std::function<bool(TQUELDASession* Session)>& PasswordDialogHook();
    // The program's remote login dialog (optional): false declines the login.
    static std::function<bool(std::string& UserName, std::string& Password)>& RemoteLoginDialogHook();

    // Databases.
    TQUELDADatabase* OpenDatabase(const std::string& databaseName);
    void CloseDatabase(TQUELDADatabase* database);
    TQUELDADatabase* FindDatabase(const std::string& databaseName);
    TQUELDADatabase* LookupDatabase(const std::string& databaseName);
    TQUELDADatabase* GetDatabase(int index);
    int DatabaseCount();
    void GetDatabaseNames(rtl::TStringList& list);
    void GetTableNames(const std::string& databaseName, rtl::TStringList& list);
    void DropConnections();
    void AddDatabase(TQUELDADatabase* database);
    void RemoveDatabase(TQUELDADatabase* database);

    void CheckActive() const;
    void CheckInactive() const;
    // Attaches an existing session object (trigger calls): its settings are
    // taken over; deactivating leaves the object open.
    void AttachHandle(TQUELDASessionManager* handle);
    // Forgets an attached object without touching it (it is being freed).
    void DetachHandle();

    // The parameters of a server procedure call: the client's input while
    // OnServerProcedure runs, and what the handler leaves is the output.
    TQUELDAParams& RemoteParams() { return *FRemoteParams; }

    TSessionNotifyEvent OnStartup, OnShutdown;
    TPasswordEvent OnPassword;
    TLoginEvent OnRemoteLogin;
    TTimeoutEvent OnRemoteTimeout;
    TSendReceiveProgressEvent OnRemoteSendProgress, OnRemoteReceiveProgress;
    TTraceEvent OnRemoteTrace;
    TReconnectEvent OnRemoteReconnect;
    TProcedureProgressEvent OnRemoteProcedureProgress;

protected:
    void Loaded() override;

private:
    void Activate();
    void Deactivate();
    void MakeAutoSessionName();
    void ConnectRemote();
    bool RemoteLogin(std::string& userName, std::string& password);
    // The active session's own remote client, or none.
    TQUELDARemoteClient* ActiveRemoteClient() const;

    TQUELDASessionManager* FHandle = nullptr;
    bool FAcquiredHandle = false;
    bool FDefault = false;
    bool FStreamedActive = false;
    bool FUpdatingAutoSessionName = false;
    bool FAutoSessionName = false;
    int FSessionNumber = -1;
    std::string FSessionName;
    bool FForceBufferFlush = false;
    std::uint8_t FLockRetryCount = 15;
    std::uint16_t FLockWaitTime = 100;
    TLockProtocolSetting FLockProtocol = lpPessimisticLock;
    std::uint16_t FProgressSteps = 20;
    bool FStrictChangeDetection = false;
    std::string FPrivateDir;
    TSessionType FSessionType = stLocal;
    std::string FRemoteHost;
    std::string FRemoteAddress = "127.0.0.1";
    std::int32_t FRemotePort = 12005;
    std::string FRemoteService;
    std::string FRemoteUser, FRemotePassword;
    bool FRemoteEncryption = false;
    std::string FRemoteEncryptionPassword = "ravurirerev";
    std::uint8_t FRemoteCompression = 0;
    bool FRemoteTrace = false;
    std::uint16_t FRemoteTimeout = 300;
    bool FRemotePing = true;
    std::uint16_t FRemotePingInterval = 60;
    std::recursive_mutex FDatabaseSection;
    std::vector<TQUELDADatabase*> FDatabases;
    std::unique_ptr<TQUELDAParams> FRemoteParams;
};
