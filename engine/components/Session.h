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
#include "engine/foundation/manager/ServerLinks.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "platform/data/Component.h"
#include "platform/rtl/DateTime.h"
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
namespace data {
class TParam;
}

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
    // Default: the process's folder in the user's own scratch folder
    // (engine/foundation/files/ProcessFolder.h).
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

    // Goes on with a new server session after the server lost this one (a
    // restarted server refuses the reconnect with 11280 however often it is
    // asked, and the ping asks no more once it has): the old session is
    // logged out where the server may still know it (a broken line: its
    // open transaction rolls back there) and given up, its databases are
    // closed (their datasets with them), the
    // session is activated anew with the stored settings (connect and
    // login) and the databases that were connected are connected again;
    // the caller opens its datasets again. Raises the errors of activation
    // and connection; the session is then inactive, and a later call still
    // connects those databases again. Nothing happens for a local session.
    void RestartRemoteSession();

    void CheckActive() const;
    void CheckInactive() const;
    // Attaches an existing session object (trigger calls): its settings are
    // taken over; deactivating leaves the object open.
    void AttachHandle(TQUELDASessionManager* handle);
    // Forgets an attached object without touching it (it is being freed).
    void DetachHandle();

    // The parameters of a server procedure call: the client's input while
    // OnServerProcedure runs, and what the handler leaves is the output;
    // on the calling side the input of CallRemoteProcedure and afterwards
    // its output.
    TQUELDAParams& RemoteParams() { return *FRemoteParams; }
    // RemoteParams' parameter of that name (the collection's ParamByName).
    data::TParam* RemoteParamByName(const std::string& Name) const;

    // --- Remote administration (SessionRemoteAdmin.cpp) -----------------------
    // Each requires an active session ("Cannot perform this operation on an
    // inactive session"), clears its list arguments, converts the texts
    // (UTF-8 here, 8-bit on the wire), rights sets to rights words and the
    // day of month and day of week to the wire's 1-based numbers, and sends
    // one request through the session object. A local session sends
    // nothing: lists stay empty, texts empty, numbers and flags 0 and false,
    // an event's day of month and day of week md1st and wdSunday. Errors of
    // the server arrive as EQUELDAEngineError.
    void GetRemoteUserNames(rtl::TStringList& List);
    // The connection maximum is 100 from servers older than 4.09.
    void GetRemoteUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                       bool& IsAdministrator, std::uint16_t& MaxConnections);
    void AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                       const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
    void ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                          const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
    void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword);
    void DeleteRemoteUser(const std::string& UserName);
    void GetRemoteDatabaseNames(rtl::TStringList& List);
    void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                           std::string& ServerPath);
    void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                           const std::string& ServerPath);
    void ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                              const std::string& ServerPath);
    void DeleteRemoteDatabase(const std::string& DatabaseName);
    void GetRemoteDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List);
    void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               TDatabaseRights& UserRights);
    void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               TDatabaseRights RightsToAssign);
    void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                  TDatabaseRights RightsToAssign);
    void DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
    void GetRemoteProcedureNames(rtl::TStringList& List);
    void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
    void AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void ModifyRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void DeleteRemoteProcedure(const std::string& ProcedureName);
    void GetRemoteProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List);
    void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                TProcedureRights& UserRights);
    void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                TProcedureRights RightsToAssign);
    void ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                   TProcedureRights RightsToAssign);
    void DeleteRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
    void GetRemoteEventNames(rtl::TStringList& List);
    void GetRemoteEvent(const std::string& EventName, std::string& EventDescription, TEventRunType& EventRunType,
                        rtl::TDateTime& EventStartDate, rtl::TDateTime& EventEndDate,
                        rtl::TDateTime& EventStartTime, rtl::TDateTime& EventEndTime, std::uint16_t& EventInterval,
                        TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth, TEventDayOfWeek& EventDayOfWeek,
                        TEventMonths& EventMonths, rtl::TDateTime& EventLastRun);
    void AddRemoteEvent(const std::string& EventName, const std::string& EventDescription, TEventRunType EventRunType,
                        rtl::TDateTime EventStartDate, rtl::TDateTime EventEndDate, rtl::TDateTime EventStartTime,
                        rtl::TDateTime EventEndTime, std::uint16_t EventInterval, const TEventDays& EventDays,
                        TEventDayOfMonth EventDayOfMonth, TEventDayOfWeek EventDayOfWeek,
                        const TEventMonths& EventMonths);
    void ModifyRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                           TEventRunType EventRunType, rtl::TDateTime EventStartDate, rtl::TDateTime EventEndDate,
                           rtl::TDateTime EventStartTime, rtl::TDateTime EventEndTime, std::uint16_t EventInterval,
                           const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                           TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
    void DeleteRemoteEvent(const std::string& EventName);
    void GetRemoteConfig(bool& DenyLogins, std::uint16_t& MaxConnections, std::uint16_t& ConnectTimeout,
                         std::uint16_t& DeadSessionInterval, std::uint16_t& DeadSessionExpires,
                         std::uint16_t& MaxDeadSessions, std::string& TempDirectory,
                         rtl::TStringList& AuthorizedAddresses, rtl::TStringList& BlockedAddresses);
    void ModifyRemoteConfig(bool DenyLogins, std::uint16_t MaxConnections, std::uint16_t ConnectTimeout,
                            std::uint16_t DeadSessionInterval, std::uint16_t DeadSessionExpires,
                            std::uint16_t MaxDeadSessions, const std::string& TempDirectory,
                            const rtl::TStringList& AuthorizedAddresses, const rtl::TStringList& BlockedAddresses);
    std::int32_t GetRemoteLogCount();
    // The server's 416-byte log record; zero-filled when nothing is read.
    TQUELDALogRecord GetRemoteLogRecord(std::int32_t LogRecordNumber);
    void StartRemoteServer();
    void StopRemoteServer();
    rtl::TDateTime GetRemoteDateTime();
    rtl::TDateTime GetRemoteUTCDateTime();
    std::int64_t GetRemoteUpTime();
    double GetRemoteMemoryUsage();
    std::string GetRemoteServerName();
    std::string GetRemoteServerDescription();
    std::string GetRemoteMainAddress();
    std::string GetRemoteAdminAddress();
    std::int32_t GetRemoteMainPort();
    std::int32_t GetRemoteAdminPort();
    std::int32_t GetRemoteMainThreadCacheSize();
    std::int32_t GetRemoteAdminThreadCacheSize();
    std::int32_t GetRemoteSessionCount();
    std::int32_t GetRemoteConnectedSessionCount();
    // False when the server has no session of that number (or the session
    // is local); then every value stays as the caller had it.
    bool GetRemoteSessionInfo(std::int32_t SessionNum, std::int32_t& SessionID, rtl::TDateTime& SessionCreatedOn,
                              rtl::TDateTime& SessionLastConnectedOn, std::string& SessionUserName,
                              std::string& SessionUserAddress, bool& SessionEncrypted,
                              std::string& SessionLastUserAddress);
    bool DisconnectRemoteSession(std::int32_t SessionID);
    bool RemoveRemoteSession(std::int32_t SessionID);
    // Calls the server procedure with RemoteParams as its input (at most
    // 1,024 parameters) and loads RemoteParams from its output (cleared
    // first). A local session sends nothing and leaves RemoteParams empty; a
    // failed call leaves RemoteParams as they were.
    void CallRemoteProcedure(const std::string& ProcedureName);
    // Removes this computer's in-memory tables on a server of version 4.20
    // or later; nothing for older servers and local sessions.
    void RemoveAllRemoteMemoryTables();
    // The server's version received at connect ("4.48 Build 7"); empty for a
    // local session.
    std::string GetRemoteEngineVersion();
    // Empty (0) unless the session is active: the user name the session
    // object logged in with, and its id on the server.
    std::string CurrentRemoteUser() const;
    std::int32_t CurrentRemoteID() const;
    // Empty unless the session is active and its session object runs inside
    // the engine (a server session handed to a trigger, procedure or event):
    // that session's user name and client address.
    std::string CurrentServerUser() const;
    std::string CurrentServerUserAddress() const;
    // In a server engine, on the session OnServerProcedure received (an
    // acquired handle): reports the progress to the calling client, whose
    // answer may set Abort. Otherwise nothing happens and Abort stays.
    void SendProcedureProgress(const std::string& Status, std::uint16_t PercentDone, bool& Abort);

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
    // The private folder is the process's own (no other was set): each
    // activation asks for it again, so that one removed meanwhile (a
    // cleaner of the temporary folder) is made anew, for the user alone.
    bool FPrivateDirIsDefault = true;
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
    // The databases a restart of the remote session connects again (kept
    // while a restart fails).
    std::vector<TQUELDADatabase*> FRestartDatabases;
    std::unique_ptr<TQUELDAParams> FRemoteParams;
};
