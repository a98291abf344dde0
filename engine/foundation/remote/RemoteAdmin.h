// Administration requests of a remote session: users, databases and
// procedures with their authorised users, scheduled events, the server
// configuration and log, server start and stop, server facts and sessions,
// and the call of a server procedure. Each operation is one request through
// the session's connection; in a local session nothing is sent (lists are
// cleared where the operation clears them, results are 0, empty or false).
// Errors: those of the connection (11276, a declined reconnect) and the
// engine error the server answers with, raised before any result is set.
#pragma once

#include "engine/foundation/manager/ServerLinks.h"
#include "engine/foundation/remote/WireCodec.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TQUELDASessionManager;
class TQUELDARemoteClient;

class TQUELDARemoteAdmin {
public:
    explicit TQUELDARemoteAdmin(TQUELDASessionManager& Session) : FSession(Session) {}

    // Users (850, 890, 860, 870, 840, 880). The connection maximum travels
    // only with servers of 4.09 or later; older ones report 100.
    void GetRemoteUserNames(std::vector<std::string>& UserNamesList);
    void GetRemoteUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                       bool& IsAdministrator, std::uint16_t& MaxConnections);
    void AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                       const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
    void ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                          const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
    void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword);
    void DeleteRemoteUser(const std::string& UserName);

    // Databases (900, 940, 910, 920, 930) and their users (950, 960, 970, 980, 990).
    void GetRemoteDatabaseNames(std::vector<std::string>& DatabaseNamesList);
    void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                           std::string& ServerPath);
    void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                           const std::string& ServerPath);
    void ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                              const std::string& ServerPath);
    void DeleteRemoteDatabase(const std::string& DatabaseName);
    void GetRemoteDatabaseUserNames(const std::string& DatabaseName, std::vector<std::string>& DatabaseUserNamesList);
    void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               std::int32_t RightsToAssign);
    void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                  std::int32_t RightsToAssign);
    void DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
    void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               std::int32_t& UserRights);

    // Procedures (901, 941, 911, 921, 931) and their users (951, 961, 971, 981, 991).
    void GetRemoteProcedureNames(std::vector<std::string>& ProcedureNamesList);
    void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
    void AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void ModifyRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void DeleteRemoteProcedure(const std::string& ProcedureName);
    void GetRemoteProcedureUserNames(const std::string& ProcedureName,
                                     std::vector<std::string>& ProcedureUserNamesList);
    void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                std::int32_t RightsToAssign);
    void ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                   std::int32_t RightsToAssign);
    void DeleteRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
    void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                std::int32_t& UserRights);

    // Scheduled events (1000, 1040, 1010, 1020, 1030).
    void GetRemoteEventNames(std::vector<std::string>& EventNamesList);
    void GetRemoteEvent(const std::string& EventName, TQUELDAServerEvent& Event);
    void AddRemoteEvent(const std::string& EventName, const TQUELDAServerEvent& Event);
    void ModifyRemoteEvent(const std::string& EventName, const TQUELDAServerEvent& Event);
    void DeleteRemoteEvent(const std::string& EventName);

    // Configuration (1060 appends to the address lists, 1050) and log (1070, 1080).
    void GetRemoteConfig(TQUELDAServerConfig& Config);
    void ModifyRemoteConfig(const TQUELDAServerConfig& Config);
    std::int32_t GetRemoteLogCount();
    // Zero-filled when nothing is read.
    TQUELDALogRecord GetRemoteLogRecord(std::int32_t Number);

    // Server state and facts.
    void StartRemoteServer();
    void StopRemoteServer();
    std::string GetRemoteServerName();
    std::string GetRemoteServerDescription();
    double GetRemoteDateTime();
    double GetRemoteUTCDateTime();
    std::int64_t GetRemoteUpTime();
    double GetRemoteMemoryUsage();
    std::string GetRemoteMainAddress();
    std::string GetRemoteAdminAddress();
    std::int32_t GetRemoteMainPort();
    std::int32_t GetRemoteAdminPort();
    std::int32_t GetRemoteMainThreadCacheSize();
    std::int32_t GetRemoteAdminThreadCacheSize();

    // Sessions (1190, 1200, 1210, 1220, 1230). A session number the server
    // does not know gives false and leaves Info unchanged.
    std::int32_t GetRemoteSessionCount();
    std::int32_t GetRemoteConnectedSessionCount();
    bool GetRemoteSessionInfo(std::int32_t SessionNum, TQUELDARemoteSessionInfo& Info);
    bool DisconnectRemoteSession(std::int32_t SessionID);
    bool RemoveRemoteSession(std::int32_t SessionID);

    // Calls a server procedure (1251): the input block goes out, the output
    // block comes back (empty in a local session). The caller owns it.
    void CallRemoteProcedure(const std::string& ProcedureName, const TQUELDAParameterBlock& In,
                             TQUELDAParameterBlock& Out);

private:
    bool IsRemote() const;
    TQUELDARemoteClient& Client() const;
    TQUELDAWireCodec& Codec() const;
    void Names(std::uint16_t Code, const std::string* Key, std::vector<std::string>& List);
    void Strings(std::uint16_t Code, std::initializer_list<std::string> Items);
    template <typename T>
    T Value(std::uint16_t Code);
    std::string Text(std::uint16_t Code);
    bool SessionFlag(std::uint16_t Code, std::int32_t SessionID);
    void PackUser(const std::string& UserName, const std::string& UserPassword, const std::string& UserDescription,
                  bool IsAdministrator, std::uint16_t MaxConnections);
    void PackEvent(const std::string& EventName, const TQUELDAServerEvent& Event);

    TQUELDASessionManager& FSession;
};
