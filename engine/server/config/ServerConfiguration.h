// The database server's administered state: the client addresses that may
// connect, whether new logins are taken, the connection limit and time-outs,
// the dead-session limits, the temporary folder, the users with their
// passwords, the published databases with each user's rights, the server
// procedures and the scheduled events. Every change is written to the
// configuration file (ServerConfigurationFile.cpp) before the call returns.
//
// One re-entrant lock guards everything; it is taken after a session's lock
// and before the server manager's log lock, never the other way round.
#pragma once

#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/manager/ServerLinks.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/threads/Sync.h"
#include "engine/sql/manager/QueryManager.h"
#include "platform/rtl/DateTime.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TQUELDAServerManager;

// Bits of a database entry's rights: drRead .. drRestore of the SQL layer
// (its statements check them through the session's rights event).
enum TProcedureRight : std::uint8_t { prExecute = 0 };

enum TEventRunType : std::uint8_t { rtOnce = 0, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };

namespace kvx::server {
inline constexpr std::int32_t AdminRights = 0x7FF;
inline constexpr std::int64_t FileVersion = 44800;
inline constexpr const char* DefaultConfigPassword = "ravurirerev";
// Lower bounds of the connection time-out and the dead-session interval (s).
inline constexpr std::uint16_t MinimumTimeout = 60;
inline constexpr std::uint16_t MinimumDeadSessionInterval = 1;
// Milliseconds in one second of the connection time-out: 1000, except in
// tests that must see a time-out expire without waiting its minute.
inline std::atomic<std::uint32_t> TimeoutUnitMs{1000};

// Names compare without case through the engine's case map.
struct NameLess {
    bool operator()(const std::string& A, const std::string& B) const;
};
// True when Text matches Pattern ("*" any run, other characters themselves,
// without case).
bool MatchesNamePattern(const std::string& Text, const std::string& Pattern);
// Paths are stored with "\" and used with "/".
std::string StoredPath(std::string Path);
std::string UsedPath(std::string Path);
} // namespace kvx::server

struct TQUELDAConfigUser {
    std::string FullName;
    std::string Password;
    std::string Description;
    bool Administrator = false;
    std::uint16_t MaxConnections = 100;
    std::uint16_t CurConnections = 0;  // never stored
};

using TQUELDAConfigRights = std::map<std::string, std::int32_t, kvx::server::NameLess>;

struct TQUELDAConfigDatabase {
    std::string Path;  // as entered, with "\" as delimiter
    std::string Description;
    TQUELDAConfigRights AuthorizedUsers;
};

struct TQUELDAConfigProcedure {
    std::string Description;
    TQUELDAConfigRights AuthorizedUsers;
};

struct TQUELDAConfigEvent {
    TQUELDAServerEvent Schedule;  // LastRun included
    bool InProgress = false;      // never stored
    double StartRun = 0;          // never stored
};

class TQUELDAServerConfigurationStore : public TQUELDAServerConfiguration {
public:
    // The defaults of a configuration without file: no users, no address
    // patterns, 5 connections, time-out 300 s, sweep every 30 s, dead
    // sessions expire after 43,200 s, 64 kept, the system's temporary folder.
    explicit TQUELDAServerConfigurationStore(TQUELDAServerManager* Owner);
    ~TQUELDAServerConfigurationStore() override;

    // --- Setup --------------------------------------------------------------
    // The file (".scf") and the password whose MD5 keys it.
    void SetFileName(const std::string& Value) { FFileName = Value; }
    const std::string& FileName() const { return FFileName; }
    // No effect when equal to the current one ignoring case.
    void SetConfigPassword(const std::string& Value);
    // Loads the file; an unreadable file falls back to its backup and is
    // kept as ".bad"; defaults (logged) only when both fail; a missing file
    // gives the defaults silently.
    void ReadFromFile();
    // Writes the file when changed: a file under a fresh name beside it
    // (O_EXCL|O_NOFOLLOW), synced and renamed over the old one relative to
    // one opening of the folder, after a copy of the old one replaced the
    // backup the same way. Mode 0600, or the old file's bits where it was
    // the server user's own. A failure is logged and leaves the
    // configuration dirty.
    void WriteToFile();
    // Adds the default settings and the user "Admin".
    void SetDefault();
    // Makes the temporary folder, or falls back to the system's.
    void CheckTemporaryDirectory();
    bool IsDirty();
    // The backup's name and the name a bad file is kept under.
    std::string BackupFileName() const;
    std::string BadFileName() const;

    // --- Logins and rights ----------------------------------------------------
    bool CheckIPAddress(const std::string& Address);
    bool LoginUser(const std::string& UserName, const std::string& Password);
    // The same check for a login request: Exists tells whether the server
    // has a user of that name, StoredName is then the name as stored (the
    // same for every spelling of its case). The password is compared in a
    // time that does not tell how much of it matched, and a name that does
    // not exist costs the same compare.
    bool CheckLogin(const std::string& UserName, const std::string& Password, bool& Exists, std::string& StoredName);
    // Takes one of the user's connection slots when one is free.
    bool CheckUserMaxConnections(const std::string& UserName);
    void DisconnectUser(const std::string& UserName);
    bool CheckForAdministrator(const std::string& UserName);
    std::int32_t GetAdminRights() const { return kvx::server::AdminRights; }
    std::int32_t GetDatabaseRights(const std::string& UserName, const std::string& DatabaseName);
    // Path: the database's folder, absolute, with "/" delimiters.
    bool CheckForDatabase(const std::string& UserName, const std::string& DatabaseName, std::string& Path);
    bool CheckForProcedure(const std::string& UserName, const std::string& ProcedureName);
    void GetDatabaseList(const std::string& UserName, bool Check, std::vector<std::string>& List);
    void GetProcedureList(const std::string& UserName, bool Check, std::vector<std::string>& List);
    bool DenyLogins();
    std::uint16_t MaxConnections();
    std::uint16_t Timeout();
    std::uint16_t DeadSessionInterval();
    std::uint16_t DeadSessionExpires();
    std::uint16_t MaxDeadSessions();
    std::string TemporaryDirectory();

    // --- Events -----------------------------------------------------------------
    // In-progress flag and start of the run (not stored).
    bool GetEventState(const std::string& EventName, TQUELDAServerEvent& Event, bool& InProgress);
    void ModifyEventInProgress(const std::string& EventName, bool Value, double Now);
    void ModifyEventLastRun(const std::string& EventName);

    // --- TQUELDAServerConfiguration ---------------------------------------------
    void GetUserList(std::vector<std::string>& List) override;
    bool GetUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                 bool& IsAdministrator, std::uint16_t& MaxConnections) override;
    bool AddUser(const std::string& UserName, const std::string& UserPassword, const std::string& UserDescription,
                 bool IsAdministrator, std::uint16_t MaxConnections) override;
    bool ModifyUser(const std::string& UserName, const std::string& UserPassword,
                    const std::string& UserDescription, bool IsAdministrator,
                    std::uint16_t MaxConnections) override;
    bool ModifyUserPassword(const std::string& UserName, const std::string& UserPassword) override;
    bool DeleteUser(const std::string& UserName) override;
    void GetAllDatabaseList(std::vector<std::string>& List) override;
    bool GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                     std::string& ServerPath) override;
    bool AddDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                     const std::string& ServerPath, bool& DirectoryError) override;
    bool ModifyDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                        const std::string& ServerPath, bool& DirectoryError) override;
    bool DeleteDatabase(const std::string& DatabaseName) override;
    bool GetDatabaseUserList(const std::string& DatabaseName, std::vector<std::string>& List) override;
    bool GetDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                         std::int32_t& UserRights) override;
    bool AddDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                         std::int32_t RightsToAssign) override;
    bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                            std::int32_t RightsToAssign) override;
    bool DeleteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) override;
    void GetAllProcedureList(std::vector<std::string>& List) override;
    bool GetProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) override;
    bool AddProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) override;
    bool ModifyProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) override;
    bool DeleteProcedure(const std::string& ProcedureName) override;
    bool GetProcedureUserList(const std::string& ProcedureName, std::vector<std::string>& List) override;
    bool GetProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                          std::int32_t& UserRights) override;
    bool AddProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                          std::int32_t RightsToAssign) override;
    bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                             std::int32_t RightsToAssign) override;
    bool DeleteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) override;
    void GetEventList(std::vector<std::string>& List) override;
    bool GetEvent(const std::string& EventName, TQUELDAServerEvent& Event) override;
    bool AddEvent(const std::string& EventName, const TQUELDAServerEvent& Event) override;
    bool ModifyEvent(const std::string& EventName, const TQUELDAServerEvent& Event) override;
    bool DeleteEvent(const std::string& EventName) override;
    void GetServer(TQUELDAServerConfig& Config) override;
    // Stores the settings as given, but never a time-out under 60 s or a
    // dead-session interval under 1 s.
    void ModifyServer(const TQUELDAServerConfig& Config) override;

    // The file's bytes for the current state (version, compressed and
    // enciphered body), and the reverse; Load raises on a bad file.
    std::string SaveToBytes();
    void LoadFromBytes(const std::string& Bytes);

private:
    // The authorisation of a user in an entry list: an exact entry first,
    // else the first pattern in sorted order that matches; 0 when none.
    static std::int32_t FindRights(const TQUELDAConfigRights& Entries, const std::string& UserName);
    void Changed();
    void ApplyMinima();
    void LogConfiguration(std::uint8_t Category, const std::string& Text);
    // Reads one file into the lists; false (nothing changed) when it fails.
    // `Read`: the status of the file that was opened.
    bool ReadOne(const std::string& Name, std::string& Error, kvx::FileStatus* Read = nullptr);
    bool CreateDatabaseFolder(const std::string& Path, bool& DirectoryError);

    TQUELDAServerManager* FServerManager;
    TQUELDACriticalSection FSection;
    std::string FPassword = kvx::server::DefaultConfigPassword;
    TMD5Digest FDigest;
    TQUELDACipherContext FData;
    std::string FFileName;
    std::vector<std::string> FAuthorizedAddresses;
    std::vector<std::string> FBlockedAddresses;
    bool FDenyLogins = false;
    std::uint16_t FMaxConnections = 5;
    std::uint16_t FTimeout = 300;
    std::uint16_t FDeadSessionInterval = 30;
    std::uint16_t FDeadSessionExpires = 43200;
    std::uint16_t FMaxDeadSessions = 64;
    std::string FTemporaryDirectory;
    std::map<std::string, TQUELDAConfigUser, kvx::server::NameLess> FUsers;
    std::map<std::string, TQUELDAConfigDatabase, kvx::server::NameLess> FDatabases;
    std::map<std::string, TQUELDAConfigProcedure, kvx::server::NameLess> FProcedures;
    std::map<std::string, TQUELDAConfigEvent, kvx::server::NameLess> FEvents;
    bool FIsDirty = false;
};
