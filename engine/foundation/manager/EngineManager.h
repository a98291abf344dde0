// The engine manager: the one process-wide object that holds the engine's
// state, reached through GetEngineManager(). It records the context of the
// last engine error and raises every engine error (RaiseError); the error
// vocabulary itself lives in Errors.h. Its settings, locales, file
// registries and replaceable services are objects of their own, which the
// manager owns and hands out.
#pragma once

#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/manager/EngineSettings.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/FileServices.h"
#include "engine/foundation/manager/Functions.h"
#include "engine/foundation/manager/ServerLinks.h"
#include "engine/foundation/locale/LocaleSettings.h"
#include "engine/foundation/locale/Locales.h"
#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/session/SessionLinks.h"
#include "engine/foundation/text/TextIndex.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TQUELDASessionManager;
class TQUELDASessionDatabase;

// The engine's record trigger hook: TriggerType 0 before insert, 1 after
// insert, 2 before update, 3 after update, 4 before delete, 5 after delete;
// the cursor that writes, the record's number (-1 before an insert), the
// new record and the record as it was.
using TQUELDARecordTriggerEvent =
    std::function<void(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                       TQUELDASessionDatabase& DatabaseManager, TQUELDABaseObject& Cursor, std::int32_t RecordNumber,
                       std::uint8_t* RecordBuffer, std::uint8_t* OldRecordBuffer)>;
// The engine's error hook of record writes: ErrorType 0 append, 1 modify,
// 3 delete; Response (0 at first) says raise (0), abort silently (1) or
// retry the write (2).
using TQUELDARecordErrorEvent =
    std::function<void(std::uint8_t ErrorType, TQUELDASessionManager& SessionManager,
                       TQUELDASessionDatabase& DatabaseManager, TQUELDABaseObject& Cursor, std::int32_t RecordNumber,
                       std::uint8_t* RecordBuffer, const std::exception& Error, std::uint8_t& Response)>;
// The record-lock trigger hook: TriggerType 0 lock, 1 unlock.
using TQUELDARecordLockTriggerEvent =
    std::function<void(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                       TQUELDASessionDatabase& DatabaseManager, TQUELDABaseObject& Cursor, std::int32_t RecordNumber)>;
// The transaction trigger hook: TriggerType 0 start, 1 commit, 2 rollback;
// the tables of a restricted start (empty otherwise).
using TQUELDATransactionTriggerEvent =
    std::function<void(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                       TQUELDASessionDatabase& DatabaseManager, const std::vector<std::string>& Tables)>;

// The engine's SQL trigger hook: called after every local statement
// execution with the session, the database, the statement type (1..20),
// the statement's text, the execution time in seconds and the rows affected.
using TQUELDASQLTriggerEvent =
    std::function<void(TQUELDASessionManager& SessionManager, TQUELDASessionDatabase& DatabaseManager,
                       std::uint8_t StatementType, const std::string& SQLText, double ExecutionTime,
                       std::int32_t RowsAffected)>;

class TQUELDAEngineManager {
public:
    // Sets the defaults: signature "GQQZFN_GPP", extensions, buffer limits,
    // time-outs and lock-file name (TQUELDAEngineSettings).
    TQUELDAEngineManager();
    ~TQUELDAEngineManager();
    TQUELDAEngineManager(const TQUELDAEngineManager&) = delete;
    TQUELDAEngineManager& operator=(const TQUELDAEngineManager&) = delete;

    // --- State --------------------------------------------------------------
    // Called when the engine becomes active: fills the locale list, sets the
    // lock-file name, the file-size limits and lock bytes, and loads the
    // custom function definitions. Not thread-safe against engine use.
    void Initialize(const std::string& LockFile);
    // The same; an engine that runs as the server also makes its server
    // manager (once) through the registered factory with Server.
    void Initialize(const std::string& LockFile, const TQUELDAServerArguments& Server);
    // Called when the engine becomes inactive (and on destruction): frees the
    // server manager, the function definitions, every registered file and the
    // locale list.
    void Reset();
    bool Initialized() const { return FInitialized; }
    bool IsServer() const { return FIsServer; }
    void SetIsServer(bool Value) { FIsServer = Value; }

    // The signature every table header and remote message carries, and its
    // MD5 digest (what is written and compared).
    const std::string& Signature() const { return FSignature; }
    void SetSignature(const std::string& Value);
    const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }

    // Settings: changed only while the engine is inactive.
    TQUELDAEngineSettings& Settings() { return FSettings; }
    const TQUELDAEngineSettings& Settings() const { return FSettings; }

    // The disk and memory file registries with the compression hooks.
    TQUELDAFileServices& FileServices() { return FFileServices; }
    TQUELDACipherHooks& CipherHooks() { return FCipherHooks; }
    TQUELDATextIndexHooks& TextIndexHooks() { return FTextIndexHooks; }
    // Custom SQL functions, loaded through OnGetCustomFunctions by Initialize.
    TQUELDAFunctionRegistry& Functions() { return FFunctions; }
    TQUELDAGetCustomFunctionsEvent OnGetCustomFunctions;

    // --- SQL trigger ------------------------------------------------------------
    TQUELDASQLTriggerEvent OnSQLTrigger;
    // Calls OnSQLTrigger, when assigned, with the session marked as inside
    // the engine for the call (restored afterwards, also when the hook
    // raises; what the hook raises reaches the caller). Nothing otherwise.
    void SQLTrigger(TQUELDASessionManager& SessionManager, TQUELDASessionDatabase& DatabaseManager,
                    std::uint8_t StatementType, const std::string& SQLText, double ExecutionTime,
                    std::int32_t RowsAffected);

    // --- Record, lock and transaction triggers ------------------------------------
    // Each calls its hook, when assigned, with the session marked as inside
    // the engine for the call (restored afterwards, also when the hook
    // raises; what the hook raises reaches the caller). Nothing otherwise.
    TQUELDARecordTriggerEvent OnTrigger;
    TQUELDARecordErrorEvent OnError;
    TQUELDARecordLockTriggerEvent OnRecordLockTrigger;
    TQUELDATransactionTriggerEvent OnTransactionTrigger;
    // Asked whether OnTrigger and OnError act on records now: a layer that
    // keeps them installed while they do nothing (no event of its own set)
    // answers false. Unset, the hooks act wherever they are assigned.
    std::function<bool()> OnRecordHooksWanted;
    // True when a record's write must be told to OnTrigger or OnError.
    bool RecordHooksAct() const { return (OnTrigger || OnError) && (!OnRecordHooksWanted || OnRecordHooksWanted()); }
    void Trigger(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                 TQUELDASessionDatabase& DatabaseManager, TQUELDABaseObject& Cursor, std::int32_t RecordNumber,
                 std::uint8_t* RecordBuffer, std::uint8_t* OldRecordBuffer);
    // Response stays 0 (raise) without a hook.
    void Error(std::uint8_t ErrorType, TQUELDASessionManager& SessionManager, TQUELDASessionDatabase& DatabaseManager,
               TQUELDABaseObject& Cursor, std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
               const std::exception& E, std::uint8_t& Response);
    void RecordLockTrigger(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                           TQUELDASessionDatabase& DatabaseManager, TQUELDABaseObject& Cursor,
                           std::int32_t RecordNumber);
    void TransactionTrigger(std::uint8_t TriggerType, TQUELDASessionManager& SessionManager,
                            TQUELDASessionDatabase& DatabaseManager, const std::vector<std::string>& Tables);

    // --- Sessions ---------------------------------------------------------------
    // The maker of the database managers of the sessions started here (the
    // storage core's); set once by the layer that starts sessions.
    void SetDatabaseFactory(TQUELDADatabaseFactory Factory);
    // A new session manager owned by the engine manager, in its session
    // list. Raises 11010 when no database factory was set.
    TQUELDASessionManager* StartSession();
    // Takes the session out of the list and frees it (with its databases);
    // nothing for a session that is not in the list.
    void CloseSession(TQUELDASessionManager* SessionManager);
    std::int32_t SessionCount() const;

    // --- Locales --------------------------------------------------------------
    TQUELDALocaleList& LocaleList() { return FLocaleList; }
    // Serialises the spans in which a table's locale replaces the
    // process-wide format settings.
    void LockLocaleSettings() { FLocaleSection.lock(); }
    void UnlockLocaleSettings() { FLocaleSection.unlock(); }
    // The process-wide format settings (callers hold the locale section).
    void GetLocaleSettings(TQUELDALocaleSettings& LocaleSettings) const;
    void SetLocaleSettings(const TQUELDALocaleSettings& NewLocaleSettings);

    // --- Table versions -------------------------------------------------------
    // A header's version byte is valid below 7; its text "1.00" ... "4.00".
    static bool ValidVersion(std::uint8_t VersionByte) { return QUELDAValidVersion(VersionByte); }
    static std::string VersionToStr(std::uint8_t VersionByte) { return QUELDAVersionToStr(VersionByte); }

    // --- Errors -----------------------------------------------------------
    // Keeps the calling thread's last operating-system error (OSLastError) as
    // its pending OS error number and returns the engine code for it (11010,
    // 11012, 11013, 11014, 11016, 11023, 11025, else 11047). Call it at once
    // after the failed OS call, then pass the code to RaiseError.
    // The pending number belongs to the calling thread.
    std::uint16_t OSError();
    // Sets the calling thread's pending socket error number, which the next
    // RaiseError on this thread records.
    void SetSocketErrorNumber(std::int32_t ErrorCode);

    // Throws EQUELDAEngineError for ErrorCode with the names and position of
    // Details and the calling thread's pending OS and socket numbers (which
    // are reset to 0); never returns. The same context is recorded as the
    // last error first. Pass only the names known at the failure:
    //   RaiseError(QUELDA_INDEXEXISTS, {.DatabaseName = d, .TableName = t, .IndexName = i});
    // Thread-safe: the exception is built from this very error's context,
    // whatever other threads raise meanwhile.
    [[noreturn]] void RaiseError(std::uint16_t ErrorCode, kvx::EngineErrorDetails Details = {});
    // RaiseError for a failed file call: the calling thread's last
    // operating-system error becomes the pending OS error number first (as
    // OSError keeps it), so the error tells why the call failed (a full
    // disk, missing rights). Call it right after the failed call.
    [[noreturn]] void RaiseFileError(std::uint16_t ErrorCode, kvx::EngineErrorDetails Details = {});

    // The text of ErrorCode filled from the last error's context, at most 254
    // characters; "An unknown error occurred" for an unknown code.
    std::string GetErrorString(std::uint16_t ErrorCode) const;
    // The constant name of an error code, empty when it has none.
    std::string TranslateErrorConstant(std::uint16_t Value) const;
    // The code of an EQUELDAEngineError; 11047 for any other exception.
    std::uint16_t ConvertExceptionToCode(const std::exception& E) const;

    // The name of a remote request code, empty when it has none.
    std::string TranslateRequestConstant(std::uint16_t Value) const;

    // The last raised error (all thread-safe copies).
    kvx::EngineErrorContext LastError() const;
    std::uint16_t LastErrorNumber() const;
    std::int32_t LastOSErrorNumber() const;
    // The operating-system error number of the last error the calling
    // thread raised (0 when that one had none): what a later error that
    // follows from it (a transaction a failed write damaged) tells as its
    // cause.
    static std::int32_t RaisedOSErrorNumber() { return FRaisedOSErrorNumber; }
    std::int32_t LastSocketErrorNumber() const;
    std::string LastErrorRemoteName() const;
    std::string LastErrorUserName() const;
    std::string LastErrorDatabaseName() const;
    std::string LastErrorTableName() const;
    std::string LastErrorFieldName() const;
    std::string LastErrorIndexName() const;
    std::string LastErrorMessage() const;
    std::string LastErrorProcedureName() const;
    std::string LastErrorEventName() const;
    std::int32_t LastErrorLine() const;
    std::int32_t LastErrorColumn() const;
    std::int32_t LastErrorSessionID() const;

    // --- Server administration (ServerPassThroughs.cpp) ---------------------------
    // The server layer's maker of the server manager; process-wide.
    static void SetServerManagerFactory(TQUELDAServerManagerFactory Factory);
    // The server manager while the engine runs as the server, else nullptr.
    TQUELDAServerManagerLink* ServerManager() const { return FServer.get(); }
    // The server's events (used only while the engine is the server).
    TQUELDAServerHooks ServerHooks;

    // Each forwards to the server's configuration when the engine is the
    // server and does nothing otherwise (lists are cleared, results empty).
    // Errors name the server manager as the server: 11290/11291/11292 users,
    // 11293/11294/11295 databases, 11297/11298 database users, 11299/11300/
    // 11301 procedures, 11303/11304 procedure users, 11305/11306/11307 events.
    void GetServerUserNames(std::vector<std::string>& List);
    void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                       bool& IsAdministrator, std::uint16_t& MaxConnections);
    void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                       const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
    void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                          const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
    void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
    void DeleteServerUser(const std::string& UserName);
    void GetServerDatabaseNames(std::vector<std::string>& List);
    void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& ServerPath);
    // An empty name and the reserved names "Memory" and "Remote_Query" raise 11293.
    void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                           const std::string& ServerPath);
    void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                              const std::string& ServerPath);
    void DeleteServerDatabase(const std::string& DatabaseName);
    void GetServerDatabaseUserNames(const std::string& DatabaseName, std::vector<std::string>& List);
    void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               std::int32_t& UserRights);
    void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               std::int32_t RightsToAssign);
    void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                  std::int32_t RightsToAssign);
    void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
    void GetServerProcedureNames(std::vector<std::string>& List);
    void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
    void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void DeleteServerProcedure(const std::string& ProcedureName);
    void GetServerProcedureUserNames(const std::string& ProcedureName, std::vector<std::string>& List);
    void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                std::int32_t& UserRights);
    void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                std::int32_t RightsToAssign);
    void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                   std::int32_t RightsToAssign);
    void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
    void GetServerEventNames(std::vector<std::string>& List);
    void GetServerEvent(const std::string& EventName, TQUELDAServerEvent& Event);
    void AddServerEvent(const std::string& EventName, const TQUELDAServerEvent& Event);
    void ModifyServerEvent(const std::string& EventName, const TQUELDAServerEvent& Event);
    void DeleteServerEvent(const std::string& EventName);
    void GetServerConfig(TQUELDAServerConfig& Config);
    // A connect time-out below 60 is stored as 60; the dead-session timer
    // takes the new interval.
    void ModifyServerConfig(const TQUELDAServerConfig& Config);

    // Server state: nothing, 0 or false unless the engine is the server.
    void StartAdminServer();
    void StopAdminServer();
    void StartMainServer();
    void StopMainServer();
    double GetServerUTCDateTime();
    std::int64_t GetServerUpTime();
    double GetServerMemoryUsage();
    std::int32_t GetServerSessionCount();
    std::int32_t GetServerConnectedSessionCount();
    bool GetServerSessionInfo(std::int32_t SessionNum, TQUELDARemoteSessionInfo& Info);
    bool DisconnectServerSession(std::int32_t SessionID);
    bool RemoveServerSession(std::int32_t SessionID);

    // Server events: each calls its hook when the engine is the server and
    // the hook is assigned; a hook's error passes on.
    void ServerStart();
    void ServerStop();
    void LogServerEvent(const TQUELDALogRecord& LogRecord);
    std::int32_t GetServerLogCount();
    // The record is zero-filled first.
    void GetServerLogRecord(std::int32_t Number, TQUELDALogRecord& LogRecord);
    // The user data object the hook gives, nullptr without one.
    TQUELDABaseObject* ServerConnect(bool IsEncrypted, const std::string& ConnectAddress);
    void ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, TQUELDABaseObject* UserData);
    void ServerLogin(const std::string& UserName, TQUELDABaseObject* UserData);
    void ServerLogout(TQUELDABaseObject*& UserData);
    void ServerDisconnect(TQUELDABaseObject* UserData, const std::string& LastConnectAddress);
    void ServerScheduledEvent(const std::string& EventName, bool& Completed);
    // Runs a server procedure through its hook with the session marked as
    // inside the engine for the call (also when it fails); Out starts empty.
    void ServerProcedure(TQUELDASessionManager& Session, const std::string& ProcedureName,
                         const TQUELDAParameterBlock& In, TQUELDAParameterBlock& Out);

private:
    // One field of the last error, read under the error section.
    template <typename T, typename Record>
    T Read(T Record::*Field) const
    {
        std::lock_guard lock(FErrorSection);
        return FLastError.*Field;
    }

    // The configuration of the running server, checked for the engine being
    // the server; nullptr otherwise.
    TQUELDAServerConfiguration* Configuration() const;
    [[noreturn]] void RaiseServerError(std::uint16_t Code, const std::string& UserName = {},
                                       const std::string& DatabaseName = {},
                                       const std::string& ProcedureName = {}, const std::string& EventName = {});

    // Frees every session of the list (Reset).
    void CloseAllSessions();

    bool FInitialized = false;
    bool FIsServer = false;
    TQUELDADatabaseFactory FDatabaseFactory;
    std::vector<std::unique_ptr<TQUELDASessionManager>> FSessions;
    mutable std::recursive_mutex FSessionSection;
    std::unique_ptr<TQUELDAServerManagerLink> FServer;
    std::string FSignature;
    TMD5Digest FSignatureDigest;
    TQUELDAEngineSettings FSettings;
    TQUELDAFileServices FFileServices;
    TQUELDACipherHooks FCipherHooks;
    TQUELDATextIndexHooks FTextIndexHooks;
    TQUELDAFunctionRegistry FFunctions;
    TQUELDALocaleList FLocaleList;
    std::recursive_mutex FLocaleSection;
    TQUELDALocaleSettings FLocaleSettings;

    // Guards the last error.
    mutable std::mutex FErrorSection;
    kvx::EngineErrorContext FLastError;

    // Pending numbers, set right before the same thread raises.
    static thread_local std::int32_t FOSErrorNumber;
    static thread_local std::int32_t FSocketErrorNumber;
    static thread_local std::int32_t FRaisedOSErrorNumber;
};

// The engine manager of the process.
TQUELDAEngineManager& GetEngineManager();
