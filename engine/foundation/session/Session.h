// The session manager: the engine's object for one session. It owns the
// session's open databases (shared by every user that names the same folder),
// the passwords that open encrypted tables (with a stack of removed ones kept
// for reuse), the lock, progress and flush settings that the table layer
// reads, the private folder of temporary tables and the session's events. A
// remote session forwards its requests through its remote client.
// Used by the session's own thread only; nothing here locks.
#pragma once

#include "engine/foundation/objects/Base.h"
#include "engine/foundation/objects/HandleObjects.h"
#include "engine/foundation/session/SessionLinks.h"
#include "engine/foundation/session/SessionPassword.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TQUELDAEngineManager;
class TQUELDARemoteClient;

enum TQUELDALockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

using TQUELDAGetPathEvent = std::function<void(const std::string& DatabaseName, std::string& Path)>;
using TQUELDAGetRightsEvent = std::function<void(const std::string& DatabaseName, std::int32_t& Rights)>;
// Raises when the right is missing.
using TQUELDACheckRightsEvent = std::function<void(TQUELDASessionDatabase* DatabaseManager, std::uint8_t RightToCheck)>;
// May add passwords; true to try again.
using TQUELDAPasswordEvent = std::function<bool()>;
using TQUELDAProcedureProgressEvent =
    std::function<void(const std::string& Status, std::uint8_t PercentDone, bool& Abort)>;
using TQUELDARemoveHandleObjectEvent = std::function<void(TQUELDAHandleObject* HandleObject)>;

class TQUELDASessionManager : public TQUELDABaseObject {
public:
    static constexpr std::int32_t MaxDatabaseManagers = 512;
    static constexpr const char* DefaultEncryptPassword = "ravurirerev";

    // A session with the default settings whose databases DatabaseFactory
    // makes (the storage core's database manager).
    TQUELDASessionManager(TQUELDAEngineManager& Owner, TQUELDADatabaseFactory DatabaseFactory);
    // Resets and frees every open database, ends a remote connection and
    // frees the passwords.
    ~TQUELDASessionManager() override;

    TQUELDAEngineManager& EngineManager() const { return FEngineManager; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }

    // --- Passwords ---------------------------------------------------------
    // Adds a password unless it is empty or known; a removed one comes back
    // from the stack with its cipher context. Remote: sent to the server.
    void AddPassword(const std::string& Value);
    // Moves the password to the stack; nothing when unknown.
    void DeletePassword(const std::string& Value);
    void DeleteAllPasswords();
    bool CheckForPassword(const std::string& Value) const;
    // The known password with this text, nullptr when none.
    TQUELDAPassword* GetDataPassword(const std::string& Value) const;
    // The first known password that opens a table storing Digest, nullptr.
    TQUELDAPassword* FindPasswordByDigest(const TMD5Digest& Digest) const;
    // The password event's answer (it may add passwords); false unassigned.
    bool AskForPassword();
    std::int32_t PasswordCount() const { return static_cast<std::int32_t>(FPasswordList.size()); }
    std::int32_t PasswordStackCount() const { return static_cast<std::int32_t>(FPasswordStack.size()); }

    // --- Databases -----------------------------------------------------------
    // The session's manager for the folder (and, with CompareNames, the name),
    // its use count raised; a new one when none matches. Folders compare
    // trimmed and without case; an empty path means the current folder,
    // except for the in-memory database "Memory". Passes on the errors of
    // the database manager's creation and of the remote request.
    TQUELDASessionDatabase* OpenDatabase(const std::string& DatabaseName, const std::string& DatabasePath,
                                         bool KeepSharedTablesOpen, bool NoRemoteCall, bool CompareNames);
    // Lowers the use count; at 0 resets and frees the manager (a remote
    // close is sent, its errors ignored). Nothing for an unregistered one.
    void CloseDatabase(TQUELDASessionDatabase* ExistingDatabaseManager, bool NoRemoteCall);
    void ResetDatabases(bool ResetCursors);
    bool HasOpenDatabases() const;
    void SetDatabaseEventHandlers(const TQUELDADatabaseEventHandlers& Handlers);
    // The open databases in handle order.
    std::vector<TQUELDASessionDatabase*> DatabaseManagers() const;
    // The database of the private folder, where statements put their result
    // tables, with its use count raised for the caller (who closes it with
    // CloseDatabase). A local session keeps it open from its first use until
    // the session ends, the private folder changes or someone else opens the
    // folder: opening a folder's database costs its lock file and the look
    // for the swap notes and scratch folders of dead processes, once per
    // session instead of once per statement.
    TQUELDASessionDatabase* OpenPrivateDatabase();

    // --- Settings ------------------------------------------------------------
    // The private folder, else the current folder (trailing "/").
    std::string PrivateDirectory() const;
    // Empty clears it; otherwise trimmed, with a trailing "/".
    void SetPrivateDirectory(const std::string& Value);
    std::uint16_t Progress() const { return FProgress; }
    void SetProgress(std::uint16_t Value);
    // The percentage step of progress reports: 100 div Progress, 100 for 0.
    std::uint16_t ProgressPercent() const;
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool Value);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool Value);
    // Retries of a record, table or semaphore lock, and the wait between them.
    std::uint8_t LockRetryCount() const { return FLockRetries; }
    void SetLockRetryCount(std::uint8_t Value);
    std::uint16_t LockWaitTime() const { return FLockWait; }
    void SetLockWaitTime(std::uint16_t Value);
    TQUELDALockProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TQUELDALockProtocol Value);
    // Remote, encryption and its password change only while not connected.
    bool IsRemote() const { return FIsRemote; }
    void SetIsRemote(bool Value);
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetIsEncrypted(bool Value);
    const std::string& EncryptPassword() const { return FEncryptPassword; }
    void SetEncryptPassword(const std::string& Value);
    // Compression level (0..9) asked for the remote messages of the session.
    std::uint8_t Compression() const { return FCompression; }
    void SetCompression(std::uint8_t Value);
    bool Connected() const;
    bool LoggedIn() const;
    // Sends the settings to the server (remote sessions).
    void SetSessionParams();
    // Drops this computer's in-memory tables on a server of version 4.20 or
    // later; older servers get nothing.
    void RemoveAllRemoteMemoryTables();

    // The remote client that carries the session's requests; not owned.
    // Without one, RemoteConnection attaches the session's own.
    void SetRemote(TQUELDASessionRemote* Value) { FRemote = Value; }
    TQUELDASessionRemote* Remote() const { return FRemote; }
    // The session's own connection to the database server (made on first
    // use and attached as the remote client when none is set).
    TQUELDARemoteClient& RemoteConnection();

    // True when the engine runs as the database server and this session is
    // not one of the engine's own.
    bool GetIsServer() const;
    bool InsideEngine() const { return FInsideEngine; }
    void SetInsideEngine(bool Value);
    // The user and the client address of a server session (the server sets
    // them at login and at each connect); empty in every other session.
    const std::string& ServerUserName() const { return FServerUserName; }
    void SetServerUserName(const std::string& Value) { FServerUserName = Value; }
    const std::string& ServerUserAddress() const { return FServerUserAddress; }
    void SetServerUserAddress(const std::string& Value) { FServerUserAddress = Value; }

    // --- Events ---------------------------------------------------------------
    TQUELDAPasswordEvent OnPassword() const { return FOnPassword; }
    void SetOnPassword(TQUELDAPasswordEvent Value) { FOnPassword = std::move(Value); }
    TQUELDAGetPathEvent OnGetPath;
    TQUELDAGetRightsEvent OnGetRights;
    TQUELDACheckRightsEvent OnCheckRights;
    TQUELDAProcedureProgressEvent OnProcedureProgress;
    TQUELDARemoveHandleObjectEvent OnRemoveStatementManager;
    TQUELDARemoveHandleObjectEvent OnRemoveCursor;
    void DoGetPath(const std::string& DatabaseName, std::string& Path);
    void DoGetRights(const std::string& DatabaseName, std::int32_t& Rights);
    void DoCheckRights(TQUELDASessionDatabase* DatabaseManager, std::uint8_t RightToCheck);
    void DoProcedureProgress(const std::string& Status, std::uint8_t PercentDone, bool& Abort);
    void DoRemoveStatementManager(TQUELDAHandleObject* HandleObject);
    void DoRemoveCursor(TQUELDAHandleObject* HandleObject);

    // The session component object that callbacks refer to; owned.
    TQUELDABaseObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
    void SetCallbackSessionObject(std::unique_ptr<TQUELDABaseObject> Value) { FCallbackSessionObject = std::move(Value); }
    // Last auto-increment value produced in this session.
    std::int32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
    void SetSessionLastAutoInc(std::int32_t Value) { FSessionLastAutoInc = Value; }

private:
    TQUELDASessionRemote& RemoteClient() const;
    // A lock or progress setting changed: tell a logged-in server.
    void SettingChanged();
    TQUELDASessionDatabase* FindDatabase(const std::string& Name, const std::string& Directory,
                                         bool CompareDirectory, bool CompareNames) const;
    TQUELDASessionDatabase* AddDatabase(const std::string& Name, const std::string& Directory,
                                        bool KeepSharedTablesOpen);
    // Gives back the session's own use of the private folder's database.
    void ReleasePrivateDatabase();

    TQUELDAEngineManager& FEngineManager;
    TQUELDADatabaseFactory FDatabaseFactory;
    std::string FName;
    TQUELDAHandleObjects FDatabaseManagers;
    std::string FPrivateDirectory;
    // The private folder's database while the session holds a use of it.
    TQUELDASessionDatabase* FPrivateDatabase = nullptr;
    std::uint16_t FProgress = 20;
    std::vector<std::unique_ptr<TQUELDAPassword>> FPasswordList;
    std::vector<std::unique_ptr<TQUELDAPassword>> FPasswordStack;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    std::uint8_t FLockRetries = 15;
    std::uint16_t FLockWait = 100;
    TQUELDALockProtocol FLockProtocol = lpPessimistic;
    bool FIsRemote = false;
    bool FInsideEngine = false;
    std::string FServerUserName;
    std::string FServerUserAddress;
    bool FIsEncrypted = false;
    std::string FEncryptPassword = DefaultEncryptPassword;
    std::uint8_t FCompression = 0;
    TQUELDASessionRemote* FRemote = nullptr;
    std::unique_ptr<TQUELDARemoteClient> FRemoteConnection;
    TQUELDAPasswordEvent FOnPassword;
    TQUELDAPasswordEvent FSaveOnPassword;
    std::unique_ptr<TQUELDABaseObject> FCallbackSessionObject;
    std::int32_t FSessionLastAutoInc = 0;
};
