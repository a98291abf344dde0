// What the engine manager needs of the database server when the engine runs
// as the server: the server's arguments, its configuration store (users,
// databases, procedures, scheduled events, settings), its state (listeners,
// up-time, sessions), the factory through which the server layer makes its
// server manager, and the hooks through which the server's events reach the
// engine instance. The values here are the ones the remote administration
// requests carry.
#pragma once

#include "engine/foundation/remote/WireCodec.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TQUELDABaseObject;
class TQUELDAEngineManager;
class TQUELDASessionManager;

using TQUELDAConfigDays = std::array<bool, 7>;     // Sunday first
using TQUELDAConfigMonths = std::array<bool, 12>;  // January first
// The server's log record, carried as its 416 bytes.
using TQUELDALogRecord = std::array<std::uint8_t, 416>;

struct TQUELDAServerEvent {
    std::string Description;
    std::uint8_t RunType = 0;
    double StartDate = 0, EndDate = 0, StartTime = 0, EndTime = 0;
    std::uint16_t Interval = 0;
    TQUELDAConfigDays Days{};
    std::uint8_t DayOfMonth = 0;
    std::uint8_t DayOfWeek = 0;
    TQUELDAConfigMonths Months{};
    double LastRun = 0;  // read only
};

struct TQUELDAServerConfig {
    bool DenyLogins = false;
    std::uint16_t MaxConnections = 0;
    std::uint16_t ConnectTimeout = 0;
    std::uint16_t DeadSessionInterval = 0;
    std::uint16_t DeadSessionExpires = 0;
    std::uint16_t MaxDeadSessions = 0;
    std::string TempDirectory;
    std::vector<std::string> AuthorizedAddresses;
    std::vector<std::string> BlockedAddresses;
};

struct TQUELDARemoteSessionInfo {
    std::int32_t SessionID = 0;
    double CreatedOn = 0;
    double LastConnectedOn = 0;
    std::string UserName;
    std::string UserAddress;
    bool IsEncryptedSession = false;
    std::string LastUserAddress;
};

// The arguments the server manager is made with.
struct TQUELDAServerArguments {
    std::string ServerName;
    std::string ServerDescription;
    std::string ServerMainAddress;
    std::int32_t ServerMainPort = 0;
    std::int32_t ServerMainThreadCacheSize = 0;
    std::string ServerAdminAddress;
    std::int32_t ServerAdminPort = 0;
    std::int32_t ServerAdminThreadCacheSize = 0;
    bool ServerEncryptedOnly = false;
    std::string ServerEncryptionPassword;
    // With the default encryption key (no password above), connections
    // from addresses other than loopback are taken only when this is set.
    bool ServerDefaultKeyRemote = false;
    // Logins of clients that send no salted login block are taken.
    bool ServerPlainLogins = true;
    std::string ServerConfigFileName;
    std::string ServerConfigPassword;
};

// The server's configuration store; every call answers false when it failed.
class TQUELDAServerConfiguration {
public:
    virtual ~TQUELDAServerConfiguration() = default;
    virtual void GetUserList(std::vector<std::string>& List) = 0;
    virtual bool GetUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                         bool& IsAdministrator, std::uint16_t& MaxConnections) = 0;
    virtual bool AddUser(const std::string& UserName, const std::string& UserPassword,
                         const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections) = 0;
    virtual bool ModifyUser(const std::string& UserName, const std::string& UserPassword,
                            const std::string& UserDescription, bool IsAdministrator,
                            std::uint16_t MaxConnections) = 0;
    virtual bool ModifyUserPassword(const std::string& UserName, const std::string& UserPassword) = 0;
    virtual bool DeleteUser(const std::string& UserName) = 0;
    virtual void GetAllDatabaseList(std::vector<std::string>& List) = 0;
    virtual bool GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                             std::string& ServerPath) = 0;
    // DirectoryError tells a bad server path from other failures.
    virtual bool AddDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                             const std::string& ServerPath, bool& DirectoryError) = 0;
    virtual bool ModifyDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                const std::string& ServerPath, bool& DirectoryError) = 0;
    virtual bool DeleteDatabase(const std::string& DatabaseName) = 0;
    virtual bool GetDatabaseUserList(const std::string& DatabaseName, std::vector<std::string>& List) = 0;
    virtual bool GetDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                 std::int32_t& UserRights) = 0;
    virtual bool AddDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                 std::int32_t RightsToAssign) = 0;
    virtual bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                    std::int32_t RightsToAssign) = 0;
    virtual bool DeleteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) = 0;
    virtual void GetAllProcedureList(std::vector<std::string>& List) = 0;
    virtual bool GetProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) = 0;
    virtual bool AddProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) = 0;
    virtual bool ModifyProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) = 0;
    virtual bool DeleteProcedure(const std::string& ProcedureName) = 0;
    virtual bool GetProcedureUserList(const std::string& ProcedureName, std::vector<std::string>& List) = 0;
    virtual bool GetProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                  std::int32_t& UserRights) = 0;
    virtual bool AddProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                  std::int32_t RightsToAssign) = 0;
    virtual bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                     std::int32_t RightsToAssign) = 0;
    virtual bool DeleteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) = 0;
    virtual void GetEventList(std::vector<std::string>& List) = 0;
    virtual bool GetEvent(const std::string& EventName, TQUELDAServerEvent& Event) = 0;
    virtual bool AddEvent(const std::string& EventName, const TQUELDAServerEvent& Event) = 0;
    virtual bool ModifyEvent(const std::string& EventName, const TQUELDAServerEvent& Event) = 0;
    virtual bool DeleteEvent(const std::string& EventName) = 0;
    virtual void GetServer(TQUELDAServerConfig& Config) = 0;
    virtual void ModifyServer(const TQUELDAServerConfig& Config) = 0;
};

// The server manager as the engine manager sees it.
class TQUELDAServerManagerLink {
public:
    virtual ~TQUELDAServerManagerLink() = default;
    virtual std::string Name() const = 0;
    virtual TQUELDAServerConfiguration& Configuration() = 0;
    virtual void StartAdminServer() = 0;
    virtual void StopAdminServer() = 0;
    virtual void StartMainServer() = 0;
    virtual void StopMainServer() = 0;
    virtual double GetUTCDateTime() = 0;
    virtual std::int64_t GetUpTime() = 0;
    virtual double GetMemoryUsage() = 0;
    virtual std::int32_t GetServerSessionCount() = 0;
    virtual std::int32_t GetConnectedServerSessionCount() = 0;
    virtual bool GetServerSessionInfo(std::int32_t SessionNum, TQUELDARemoteSessionInfo& Info) = 0;
    virtual bool DisconnectServerSession(std::int32_t SessionID) = 0;
    virtual bool RemoveServerSession(std::int32_t SessionID) = 0;
    // The interval of the dead-session timer, in ms.
    virtual void SetDeadSessionInterval(std::uint32_t Milliseconds) = 0;
};

// Makes the server manager; the server layer registers one
// (TQUELDAEngineManager::SetServerManagerFactory).
using TQUELDAServerManagerFactory = std::function<std::unique_ptr<TQUELDAServerManagerLink>(
    TQUELDAEngineManager& Engine, const TQUELDAServerArguments& Arguments)>;

// The server's events; each may be unassigned. UserData is the object the
// connect hook hands out for a connection.
struct TQUELDAServerHooks {
    std::function<void()> OnServerStart;
    std::function<void()> OnServerStop;
    std::function<void(const TQUELDALogRecord& LogRecord)> OnServerLogEvent;
    std::function<void(std::int32_t& LogCount)> OnServerLogCount;
    std::function<void(std::int32_t Number, TQUELDALogRecord& LogRecord)> OnServerLogRecord;
    std::function<void(bool IsEncrypted, const std::string& ConnectAddress, TQUELDABaseObject*& UserData)>
        OnServerConnect;
    std::function<void(bool IsEncrypted, const std::string& ConnectAddress, TQUELDABaseObject* UserData)>
        OnServerReconnect;
    std::function<void(const std::string& UserName, TQUELDABaseObject* UserData)> OnServerLogin;
    std::function<void(TQUELDABaseObject*& UserData)> OnServerLogout;
    std::function<void(TQUELDABaseObject* UserData, const std::string& LastConnectAddress)> OnServerDisconnect;
    std::function<void(const std::string& EventName, bool& Completed)> OnServerScheduledEvent;
    std::function<void(TQUELDASessionManager& Session, const std::string& ProcedureName,
                       const TQUELDAParameterBlock& In, TQUELDAParameterBlock& Out)>
        OnServerProcedure;
};
