// Engine components: the process-wide engine instance and the engine
// component. The instance holds every engine-wide setting while the engine
// is inactive, starts and stops the engine (the engine manager of the
// foundation), keeps the list of session components and turns the engine
// manager's hooks into component events. Engine components are views of
// the one instance: every property reads and writes it.
//
// The program calls InitializeEngineComponents() first thing at start-up
// (the default engine and the default session "Default") and
// FinalizeEngineComponents() last.
#pragma once

#include "engine/components/ComponentHelpers.h"
#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/crypto/Compression.h"
#include "engine/foundation/manager/ServerLinks.h"
#include "engine/foundation/session/SessionLinks.h"
#include "engine/foundation/text/TextIndex.h"
#include "platform/data/Component.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Lets many component objects share one engine state. TQUELDAEngineInstance holds that state: the
// settings struct, the event handlers, the session list and the custom functions. TQUELDAEngine
// passes its engine calls on to that object through Instance(), so a change made through one
// component shows in the others. The usual order is InitializeEngineComponents, then settings and
// handlers, then SetActive(true), then sessions and server administration, then SetActive(false)
// and FinalizeEngineComponents. Handlers are plain std::function members reached through Events(),
// so installing the replaceable services takes the separate call ApplyServiceHooks.
class TQUELDAEngineManager;
class TQUELDAEngineInstance;
class TQUELDASession;
class TQUELDADatabase;
namespace kvx::components {
// Declared in its own namespace, so the event signatures have to name it in full. A forward
// declaration is enough because it appears in this header only behind pointers.
class TQUELDARecord;
}
class TQUELDAParams;
class TQUELDAFunctions;
class TQUELDACursor;
// The instance holds this type and TQUELDAFunctions through unique_ptr while both are incomplete
// here. Its constructor and destructor therefore have to be defined where both types are complete;
// a destructor defaulted inside the class would not compile.
class TQUELDACustomFunctionHost;

// Being inline, this is one object shared by all the sources that include the header, not a copy
// in each. EngineVersion() builds a new string from it on each call.
inline constexpr const char* QUELDAEngineVersionText = "4.48 Build 7";

// The client is value 0 and also the default in the settings struct, so an engine acts as a server
// only after SetEngineType(etServer). The server administration operations depend on that choice.
enum TEngineType : std::uint8_t { etClient = 0, etServer = 1 };

// Events of the engine (Sender is the engine instance).
// A custom SQL function's value: the arguments as parameters (named after
// them, typed), the result as a variant (unassigned or null: SQL NULL).
using TCustomFunctionEvent = std::function<void(TQUELDAEngineInstance* Sender, const std::string& FunctionName,
                                                TQUELDAParams& Params, rtl::Variant& Result)>;
using TEngineNotifyEvent = std::function<void(TQUELDAEngineInstance* Sender)>;
using TTriggerEvent = std::function<void(TQUELDAEngineInstance* Sender, TQUELDASession* TriggerSession,
                                         TQUELDADatabase* TriggerDatabase, const std::string& TableName,
                                         kvx::components::TQUELDARecord* CurrentRecord)>;
using TErrorEvent = std::function<void(TQUELDAEngineInstance* Sender, TQUELDASession* ErrorSession,
                                       TQUELDADatabase* ErrorDatabase, const std::string& TableName,
                                       kvx::components::TQUELDARecord* CurrentRecord, const std::exception& E,
                                       data::TDataAction& Action)>;
using TRecordLockTriggerEvent = std::function<void(TQUELDAEngineInstance* Sender, TQUELDASession* TriggerSession,
                                                   TQUELDADatabase* TriggerDatabase, const std::string& TableName,
                                                   std::int32_t RecordNumber)>;
using TStartTransactionTriggerEvent =
    std::function<void(TQUELDAEngineInstance* Sender, TQUELDASession* TriggerSession, TQUELDADatabase* TriggerDatabase,
                       const rtl::TStringList& Tables)>;
using TEndTransactionTriggerEvent =
    std::function<void(TQUELDAEngineInstance* Sender, TQUELDASession* TriggerSession, TQUELDADatabase* TriggerDatabase)>;
using TSQLTriggerEvent =
    std::function<void(TQUELDAEngineInstance* Sender, TQUELDASession* TriggerSession, TQUELDADatabase* TriggerDatabase,
                       TSQLStatementType StatementType, const std::string& SQL, double ExecutionTime,
                       std::int32_t RowsAffected)>;
using TServerLogEvent = std::function<void(TQUELDAEngineInstance* Sender, const TQUELDALogRecord& LogRecord)>;
using TServerLogCountEvent = std::function<void(TQUELDAEngineInstance* Sender, std::int32_t& LogCount)>;
using TServerLogRecordEvent =
    std::function<void(TQUELDAEngineInstance* Sender, std::int32_t Number, TQUELDALogRecord& LogRecord)>;
using TServerConnectEvent = std::function<void(TQUELDAEngineInstance* Sender, bool Encrypted,
                                               const std::string& ConnectAddress, TQUELDABaseObject*& UserData)>;
using TServerReconnectEvent = std::function<void(TQUELDAEngineInstance* Sender, bool Encrypted,
                                                 const std::string& ConnectAddress, TQUELDABaseObject* UserData)>;
using TServerLoginEvent =
    std::function<void(TQUELDAEngineInstance* Sender, const std::string& UserName, TQUELDABaseObject* UserData)>;
using TServerLogoutEvent = std::function<void(TQUELDAEngineInstance* Sender, TQUELDABaseObject*& UserData)>;
using TServerDisconnectEvent = std::function<void(TQUELDAEngineInstance* Sender, TQUELDABaseObject* UserData,
                                                  const std::string& LastConnectAddress)>;
using TServerScheduledEvent =
    std::function<void(TQUELDAEngineInstance* Sender, const std::string& EventName, bool& Completed)>;
using TServerProcedureEvent = std::function<void(TQUELDAEngineInstance* Sender, TQUELDASession* ServerSession,
                                                 const std::string& ProcedureName)>;

// The engine's events in slot order. The replaceable services (cipher,
// compression, full-text filters, custom functions) take the engine's own
// hook types; assigning one through SetEvent installs it in the engine,
// clearing it brings the built-in behaviour back.
struct TQUELDAEngineEvents {
    // The four cipher hooks belong together. A block written by a replaced OnEncryptBlock needs
    // the matching OnDecryptBlock to be read back, so assign them as a set before calling
    // ApplyServiceHooks.
    TQUELDACryptoInitEvent OnCryptoInit;
    TQUELDACryptoBlockEvent OnEncryptBlock;
    TQUELDACryptoBlockEvent OnDecryptBlock;
    TQUELDACryptoResetEvent OnCryptoReset;
    // Compression and decompression are a pair in the same way: data packed by one handler needs
    // its counterpart to be unpacked, also in a later run of the program.
    TQUELDACompressEvent OnCompress;
    TQUELDADecompressEvent OnDecompress;
    TQUELDATextIndexFilterEvent OnTextIndexFilter;
    TQUELDATextIndexTokenFilterEvent OnTextIndexTokenFilter;
    // Unlike the eight hooks above, this one has the component signature with a Sender, which a
    // foundation hook type does not carry. The host made by MakeEngineFunctionHost stands between
    // the evaluator and this handler.
    TCustomFunctionEvent OnCustomFunction;
    // Calling an empty std::function throws std::bad_function_call, so code that raises an event
    // has to test the member first. The session, database and record arrive as plain pointers for
    // use during the call; the handler does not own them.
    TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger;
    // The exception comes as a const reference to its base class, so a handler that needs details
    // of a special error has to cast it. Action is a reference: what the handler leaves in it is
    // the answer the caller goes on with.
    TErrorEvent OnInsertError;
    TTriggerEvent BeforeUpdateTrigger, AfterUpdateTrigger;
    TErrorEvent OnUpdateError;
    TTriggerEvent BeforeDeleteTrigger, AfterDeleteTrigger;
    TErrorEvent OnDeleteError;
    // A lock handler gets the record's number but no record object, so it has no field values at
    // hand as the insert, update and delete triggers do.
    TRecordLockTriggerEvent RecordLockTrigger, RecordUnlockTrigger;
    // The table list comes only with the start of the transaction. CommitTrigger and
    // RollbackTrigger carry just the session and the database, so a handler that needs the tables
    // at the end must copy the list here and keep it for that session and database.
    TStartTransactionTriggerEvent StartTransactionTrigger;
    TEndTransactionTriggerEvent CommitTrigger, RollbackTrigger;
    // The arguments arrive by value or as const references, apart from the object pointers, so a
    // handler can record the statement, its time and its row count but cannot alter them for the
    // caller.
    TSQLTriggerEvent SQLTrigger;
    TEngineNotifyEvent OnServerStart, OnServerStop;
    // This handler and the next two together form the server log. The program stores each record
    // it gets here, and GetServerLogCount and GetServerLogRecord read the log back by asking the
    // other two handlers. A program that assigns only this one stores records that cannot be read
    // through the engine.
    TServerLogEvent OnServerLogEvent;
    // The handler answers by writing to its LogCount reference. Its count should agree with the
    // record numbers that OnServerLogRecord can serve.
    TServerLogCountEvent OnServerLogCount;
    TServerLogRecordEvent OnServerLogRecord;
    // UserData is a reference to a pointer here, so the handler can attach an object of its own to
    // the connection. Reconnect, login and disconnect get the pointer by value and can use the
    // object but not replace it; logout gets a reference again and can change or clear it.
    TServerConnectEvent OnServerConnect;
    TServerReconnectEvent OnServerReconnect;
    TServerLoginEvent OnServerLogin;
    TServerLogoutEvent OnServerLogout;
    TServerDisconnectEvent OnServerDisconnect;
    // Completed is a reference, so the handler reports through it whether the scheduled work was
    // done; returning from the handler is not the answer in itself.
    TServerScheduledEvent OnServerScheduledEvent;
    TServerProcedureEvent OnServerProcedure;
    // These two take no part in the choice between client and server: they frame the whole active
    // period, while OnServerStart and OnServerStop concern the server.
    TEngineNotifyEvent OnStartup, OnShutdown;
};

// The engine-wide settings (defaults as RestoreDefaults sets them).
struct TQUELDAEngineSettingsValues {
    // The member initialisers make a freshly constructed struct a full set of defaults. A new text
    // or number setting needs its default here and also an enumerator in TEngineStringSetting or
    // TEngineIntSetting, or the generic setters have no way to name it.
    TEngineType EngineType = etClient;
    std::string EngineSignature = "GQQZFN_GPP";
    bool FilterRecordCounts = true;
    std::string LockFileName = "quelda.lck";
    // These six have the same type as SetInt's argument, so a value is stored without narrowing.
    // That does not hold for the 8-bit and 16-bit settings further down.
    std::int32_t MaxTableDataBufferSize = 32768, MaxTableDataBufferCount = 8192;
    std::int32_t MaxTableIndexBufferSize = 65536, MaxTableIndexBufferCount = 8192;
    std::int32_t MaxTableBlobBufferSize = 32768, MaxTableBlobBufferCount = 8192;
    // Files with the same base name stay apart only if their extensions differ. With the defaults
    // a table named orders gives orders.dat, orders.idx and orders.blb.
    std::string TableDataExtension = ".dat", TableIndexExtension = ".idx", TableBlobExtension = ".blb";
    // Backup and upgrade extensions differ from the normal ones and from each other, so these
    // files can lie beside the table: orders.dat, orders.dbk and orders.dup. Keep that so when
    // choosing other values.
    std::string TableDataBackupExtension = ".dbk", TableIndexBackupExtension = ".ibk",
                TableBlobBackupExtension = ".bbk";
    std::string TableDataUpgradeExtension = ".dup", TableIndexUpgradeExtension = ".iup",
                TableBlobUpgradeExtension = ".bup";
    // By default the temporary extensions equal the normal ones, so a temporary table's files
    // cannot be told from an ordinary table's by extension. A program that wants to recognise or
    // clean up temporary files has to set these to something else first.
    std::string TableDataTempExtension = ".dat", TableIndexTempExtension = ".idx",
                TableBlobTempExtension = ".blb";
    // The field holds 0 to 255 while SetInt passes a 32-bit number, so the limit has to be applied
    // before the value is narrowed: 256 converted straight to this type would become 0.
    std::uint8_t TableFilterIndexThreshhold = 1;
    // The three time-outs are separate settings with the same default, and changing one leaves the
    // others alone. Each holds 0 to 65535; 70000 narrowed without a limit would turn into 4464.
    std::uint16_t TableReadLockTimeout = 90, TableWriteLockTimeout = 90, TableTransLockTimeout = 90;
    std::uint16_t TableMaxReadLockCount = 100;
    std::string ServerName = "QUELHUB";
    std::string ServerDescription = "QUELDA Database Server";
    std::string ServerMainAddress;
    // The main and the administration server listen separately, hence two ports. Two listeners
    // cannot share one address and port, so moving one of them must not land it on the other's
    // number.
    std::int32_t ServerMainPort = 12005, ServerMainThreadCacheSize = 10;
    std::string ServerAdminAddress;
    std::int32_t ServerAdminPort = 12006, ServerAdminThreadCacheSize = 1;
    // A flag fits neither of the generic setters, so it has its own, SetServerEncryptedOnly.
    bool ServerEncryptedOnly = false;
    std::string ServerEncryptionPassword = "ravurirerev";
    std::string ServerConfigFileName = "quelhub.scf";
    std::string ServerConfigPassword = "ravurirerev";
};

// Names of the settings for the generic setters.
enum class TEngineStringSetting : std::uint8_t {
    // The 21 enumerators match the string fields of TQUELDAEngineSettingsValues by name, but
    // nothing in the language ties the two together. Renaming, adding or removing a string setting
    // means changing both places and the choice that SetString makes.
    EngineSignature, LockFileName,
    TableDataExtension, TableIndexExtension, TableBlobExtension,
    TableDataBackupExtension, TableIndexBackupExtension, TableBlobBackupExtension,
    TableDataUpgradeExtension, TableIndexUpgradeExtension, TableBlobUpgradeExtension,
    TableDataTempExtension, TableIndexTempExtension, TableBlobTempExtension,
    ServerName, ServerDescription, ServerMainAddress, ServerAdminAddress, ServerEncryptionPassword,
    ServerConfigFileName, ServerConfigPassword,
};
// The 15 enumerators cover fields of three widths: 32-bit buffer limits, ports and thread cache
// sizes, 16-bit lock settings and one 8-bit threshold. SetInt takes them all as 32-bit numbers, so
// the permitted range depends on the enumerator. The engine type and the flags have setters of
// their own.
enum class TEngineIntSetting : std::uint8_t {
    MaxTableDataBufferSize, MaxTableDataBufferCount, MaxTableIndexBufferSize, MaxTableIndexBufferCount,
    MaxTableBlobBufferSize, MaxTableBlobBufferCount, TableFilterIndexThreshhold, TableReadLockTimeout,
    TableWriteLockTimeout, TableTransLockTimeout, TableMaxReadLockCount, ServerMainPort, ServerMainThreadCacheSize,
    ServerAdminPort, ServerAdminThreadCacheSize,
};

// Works in two states: settings are made while it is inactive, sessions and server administration
// run while it is active. It is the owner of the registered sessions although it keeps them as
// plain pointers, so a session destroyed elsewhere has to be taken off the list first, or the
// destructor would free it a second time.
class TQUELDAEngineInstance {
public:
    // Installs the always-connected hooks and sets the defaults.
    TQUELDAEngineInstance();
    // Deactivates the engine and frees every registered session.
    ~TQUELDAEngineInstance();
    // A copy would hold the same plain session pointers, and both objects would free them.
    // Deleting the copy operations also leaves the class without move operations, so the object
    // stays at one address for those who keep a pointer to it.
    TQUELDAEngineInstance(const TQUELDAEngineInstance&) = delete;
    TQUELDAEngineInstance& operator=(const TQUELDAEngineInstance&) = delete;

    // The engine manager (the process's).
    TQUELDAEngineManager& Handle() const;

    // None of the fields below stores this state, so ask here each time instead of remembering an
    // earlier answer; another component or thread may have switched the engine since.
    bool Active() const;
    // Activation: OnStartup, the engine manager's Initialize with the lock
    // file and server settings, the servers started (a server engine only).
    // Deactivation: servers stopped, sessions closed (last first; attached
    // sessions are left), the engine manager reset, OnShutdown.
    void SetActive(bool value);

    // The reference is to the live struct, not a snapshot, so a later setter call or
    // RestoreDefaults changes what it shows. Copy the struct to compare values before and after a
    // change.
    const TQUELDAEngineSettingsValues& Settings() const { return FSettings; }
    // Each setter: an unchanged value does nothing; otherwise the engine
    // must be inactive ("Cannot perform this operation when the engine is
    // active") unless said otherwise; clamps and extension rule apply.
    void SetEngineType(TEngineType value);
    // This one may be switched while sessions are open, so code that reads the flag must be ready
    // for it to change between two reads.
    void SetFilterRecordCounts(bool value);  // no activity check
    // Kept in a field of its own outside TQUELDAEngineSettingsValues. Settings() therefore does
    // not show it, and code that saves or compares the settings struct has to handle this flag
    // separately.
    void SetCreateTempTablesInDatabase(bool value);
    bool CreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
    void SetServerEncryptedOnly(bool value);
    // The unchanged test comes before the activity check. Setting TableDataExtension to ".dat" on
    // an engine with default settings is accepted even while it is active, because nothing
    // changes; setting it to ".tbl" then fails.
    void SetString(TEngineStringSetting which, const std::string& value);
    // Follows the same order: ServerMainPort set to 12005 is a no-op on default settings, while
    // 12010 needs an inactive engine. Because of the clamps the stored number can differ from the
    // one passed, so read it back through Settings() when the exact value matters.
    void SetInt(TEngineIntSetting which, std::int32_t value);
    // Throws away what the setters have stored, so call it before applying the program's own
    // settings, not after.
    void RestoreDefaults();
    // It returns nothing, so a failed check reaches the caller as an exception. Call it before the
    // first change, so that a refused operation leaves nothing half done.
    void CheckInactive() const;
    // "Cannot perform this operation when the engine is not active".
    void CheckActive() const;

    // Events; SetEvents installs the replaceable services that are set.
    TQUELDAEngineEvents& Events() { return FEvents; }
    // Events() hands out a plain reference, and assigning a std::function through it runs no code
    // of this class. Call this after assigning or clearing a cipher, compression, text filter or
    // custom function handler, or the engine keeps what was installed before.
    void ApplyServiceHooks();

    // Session list (registration order).
    void AddSession(TQUELDASession* session);
    // FSessions and FDefaultSession hold plain pointers. A session has to leave through here
    // before it is destroyed, otherwise later searches and the destructor would use a dead object.
    void RemoveSession(TQUELDASession* session);
    // The pointer is borrowed: the session stays with the instance's list and the caller must not
    // keep the pointer beyond the session's removal.
    TQUELDASession* FindSession(const std::string& name);
    TQUELDASession* GetSessionByName(const std::string& name);
    // The index runs from 0 to SessionCount() - 1 in registration order. Removing a session moves
    // the later ones down: with four sessions, taking out index 1 turns index 2 into 1. A loop
    // that removes sessions therefore has to run from the last index to the first.
    TQUELDASession* GetSession(int index);
    int SessionCount() const;
    // Gives names instead of pointers, so the list stays usable after sessions are gone; look a
    // name up again before acting on it, as its session may no longer exist.
    void GetSessionNames(rtl::TStringList& list);
    TQUELDASession* OpenSession(const std::string& name);
    // Pairs with ReleaseSessionNumber. A number identifies its holder only while it is held,
    // because after the release it can be handed out again, so do not store it as a lasting
    // identifier.
    int AllocateSessionNumber();
    // Release a number once, and only when nothing uses it any more. Released too early, it could
    // go to a second session while the first still works under it.
    void ReleaseSessionNumber(int number);
    // The default session (the first one registered).
    TQUELDASession* DefaultSession() const { return FDefaultSession; }

    // The custom SQL functions the engine knows once it is active.
    TQUELDAFunctions& Functions() { return *FFunctions; }

    // Full-text helpers (texts UTF-8).
    void BuildWordList(const std::string& tableName, const std::string& fieldName, const std::string& wordBuffer,
                       TQUELDAStringList& wordList, const std::string& spaceChars, const std::string& includeChars,
                       bool occurrences, bool partialWords);
    // The two character sets can go straight into BuildWordList, which has parameters for both. It
    // has none for stop words, so a caller who wants those left out has to use the returned list
    // itself.
    void GetDefaultTextIndexParams(rtl::TStringList& stopWords, std::string& spaceChars, std::string& includeChars);

    // --- Server administration (EngineServerAdmin.cpp) ------------------------
    // Each requires an active engine ("Cannot perform this operation when
    // the engine is not active"), converts the texts to the engine's 8-bit
    // form and back, and calls the engine manager's operation of the same
    // name. The engine manager acts only when the engine runs as the server;
    // otherwise lists come back empty, texts empty, numbers and flags 0 and
    // the changes do nothing. Rights travel as rights words, the day of
    // month and the day of week 1-based.
    void GetServerUserNames(rtl::TStringList& List);
    // There is no found flag. On a client engine the empty texts, false and 0 look like a user
    // with empty fields, so use GetServerUserNames to learn whether a user exists.
    void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                       bool& IsAdministrator, std::uint16_t& MaxConnections);
    void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                       const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
    // Takes the complete set of fields, not just the changed ones. To alter one, read the user
    // with GetServerUser first and pass the other values back as they were. UserName is the key
    // and there is no argument for a new name, so a rename means adding and deleting.
    void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                          const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections);
    // Needs no other field, so a password change does not require reading the user first and
    // cannot overwrite a description or connection limit that someone else has just changed.
    void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
    void DeleteServerUser(const std::string& UserName);
    void GetServerDatabaseNames(rtl::TStringList& List);
    void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                           std::string& ServerPath);
    void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                           const std::string& ServerPath);
    // As with users, the name is the key and both other fields are given anew. Pass the old
    // description along when only the path changes.
    void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                              const std::string& ServerPath);
    void DeleteServerDatabase(const std::string& DatabaseName);
    void GetServerDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List);
    // A result of 0 can mean that the user has no rights or that nothing was read because the
    // engine is a client. Check the engine type when the difference matters.
    void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               TDatabaseRights& UserRights);
    void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               TDatabaseRights RightsToAssign);
    // RightsToAssign is one value for the whole set; there is no call to add or take away a single
    // right. To change one, read the present rights with GetServerDatabaseUser, alter the value
    // and write it back.
    void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                  TDatabaseRights RightsToAssign);
    void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
    void GetServerProcedureNames(rtl::TStringList& List);
    void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
    void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void DeleteServerProcedure(const std::string& ProcedureName);
    void GetServerProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List);
    void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                TProcedureRights& UserRights);
    // The key is the procedure and the user together, so a user who may use three procedures needs
    // three entries, one for each.
    void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                TProcedureRights RightsToAssign);
    void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                   TProcedureRights RightsToAssign);
    void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
    void GetServerEventNames(rtl::TStringList& List);
    // Nothing read (a client engine) gives md1st and wdSunday.
    void GetServerEvent(const std::string& EventName, std::string& EventDescription, TEventRunType& EventRunType,
                        rtl::TDateTime& EventStartDate, rtl::TDateTime& EventEndDate,
                        rtl::TDateTime& EventStartTime, rtl::TDateTime& EventEndTime, std::uint16_t& EventInterval,
                        TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth, TEventDayOfWeek& EventDayOfWeek,
                        TEventMonths& EventMonths, rtl::TDateTime& EventLastRun);
    // There is no argument for the last run, though GetServerEvent reports one. Copying an event
    // by reading it and adding it under a new name therefore does not carry that time over.
    void AddServerEvent(const std::string& EventName, const std::string& EventDescription, TEventRunType EventRunType,
                        rtl::TDateTime EventStartDate, rtl::TDateTime EventEndDate, rtl::TDateTime EventStartTime,
                        rtl::TDateTime EventEndTime, std::uint16_t EventInterval, const TEventDays& EventDays,
                        TEventDayOfMonth EventDayOfMonth, TEventDayOfWeek EventDayOfWeek,
                        const TEventMonths& EventMonths);
    // Has the same arguments as AddServerEvent, so the whole schedule is passed even for a small
    // change. Read it with GetServerEvent first to keep the parts that stay.
    void ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                           TEventRunType EventRunType, rtl::TDateTime EventStartDate, rtl::TDateTime EventEndDate,
                           rtl::TDateTime EventStartTime, rtl::TDateTime EventEndTime, std::uint16_t EventInterval,
                           const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                           TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
    void DeleteServerEvent(const std::string& EventName);
    // The outputs match the arguments of ModifyServerConfig one for one, so a single value is
    // changed by reading all nine, altering one and writing all back. The round trip is not exact
    // for short connect time-outs: 30 written there is read back here as 60.
    void GetServerConfig(bool& DenyLogins, std::uint16_t& MaxConnections, std::uint16_t& ConnectTimeout,
                         std::uint16_t& DeadSessionInterval, std::uint16_t& DeadSessionExpires,
                         std::uint16_t& MaxDeadSessions, std::string& TempDirectory,
                         rtl::TStringList& AuthorizedAddresses, rtl::TStringList& BlockedAddresses);
    // A connect time-out below 60 is stored as 60.
    void ModifyServerConfig(bool DenyLogins, std::uint16_t MaxConnections, std::uint16_t ConnectTimeout,
                            std::uint16_t DeadSessionInterval, std::uint16_t DeadSessionExpires,
                            std::uint16_t MaxDeadSessions, const std::string& TempDirectory,
                            const rtl::TStringList& AuthorizedAddresses, const rtl::TStringList& BlockedAddresses);
    // OnServerLogCount's answer (0 without a handler).
    std::int32_t GetServerLogCount();
    // Zero-filled, then OnServerLogRecord.
    TQUELDALogRecord GetServerLogRecord(std::int32_t LogRecordNumber);
    // Activating a server engine already starts the servers; this and the next three calls serve
    // to stop and restart them within one active period. As the two servers are controlled apart,
    // the main one can be down while the administration server still answers.
    void StartAdminServer();
    void StopAdminServer();
    void StartMainServer();
    void StopMainServer();
    // The time is in UTC, so convert it before comparing it with a local clock or showing it to a
    // user.
    rtl::TDateTime GetServerUTCDateTime();
    std::int64_t GetServerUpTime();
    double GetServerMemoryUsage();
    // Counts the sessions of the server, not the session components registered in this process,
    // which SessionCount() gives. Sessions can come and go after the call, so a loop over
    // GetServerSessionInfo must still accept false for a number within the count.
    std::int32_t GetServerSessionCount();
    std::int32_t GetServerConnectedSessionCount();
    // False when the server has no session of that number; then every value
    // stays as the caller had it.
    bool GetServerSessionInfo(std::int32_t SessionNum, std::int32_t& SessionID, rtl::TDateTime& SessionCreatedOn,
                              rtl::TDateTime& SessionLastConnectedOn, std::string& SessionUserName,
                              std::string& SessionUserAddress, bool& SessionEncrypted,
                              std::string& SessionLastUserAddress);
    // Takes the SessionID that GetServerSessionInfo returns, not the SessionNum passed to it.
    // Mixing them up compiles, since both are 32-bit integers, and could hit another user's
    // session.
    bool DisconnectServerSession(std::int32_t SessionID);
    // Takes the ID as well. Disconnecting and removing are separate operations, so a session that
    // has lost its connection can still be present on the server until it is removed.
    bool RemoveServerSession(std::int32_t SessionID);

    // --- Locales (EngineServerAdmin.cpp) ------------------------------------------
    bool IsValidLocale(std::int32_t LocaleID);
    bool IsValidLocaleConstant(const std::string& LocaleConstant);
    // 0 when the name is unknown.
    std::int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant);
    // Empty when the id is unknown.
    std::string ConvertIDToLocaleConstant(std::int32_t LocaleID);
    // The locale names in the engine's order; LocaleIDs, when given, gets
    // each name's id at the same index (the item's object).
    void GetLocaleNames(rtl::TStringList& List, std::vector<std::int32_t>* LocaleIDs = nullptr);

private:
    // Makes the connections that do not depend on a handler being assigned, which is why the
    // constructor can run it once. The replaceable services come and go with their handlers and
    // belong to ApplyServiceHooks.
    void InstallHooks();
    // Closing leaves the session objects registered, so they can be opened again after the next
    // activation; FreeAllSessions destroys them. Deactivation therefore needs this one and the
    // destructor the other. Going from last to first keeps the remaining indexes valid if the list
    // shrinks on the way.
    void CloseAllSessions();
    void FreeAllSessions();
    // The engine manager's hooks speak of foundation objects while the events promise components,
    // so a session manager has to be turned into its session component before a handler is called.
    // The next two methods do the same for the database and the record.
    TQUELDASession* CallbackSession(TQUELDASessionManager& manager);
    TQUELDADatabase* CallbackDatabase(TQUELDASessionManager& session, TQUELDASessionDatabase& database);
    // The cursor's call-back record (made when `create`), or null.
    kvx::components::TQUELDARecord* CallbackRecord(TQUELDACursor& cursor, bool create);
    void InstallRecordHooks();
    // Setters change FSettings, which is this object's own store; the engine works with what it
    // has been handed. A setting added to the struct has to be passed on here too if the engine is
    // to notice it.
    void PushSettings();

    // Recursive, so that a thread already inside a locked method, for example in an event handler,
    // can call the instance again without blocking itself. Mutable, so that const methods can lock
    // it.
    mutable std::recursive_mutex FSection;
    // A second lock for the session list. Code that takes both locks has to do so in one fixed
    // order everywhere, or two threads could each wait for the lock the other holds.
    mutable std::recursive_mutex FSessionSection;
    TQUELDAEngineSettingsValues FSettings;
    bool FCreateTempTablesInDatabase = false;
    // Kept in registration order, which GetSession's index and the choice of the default session
    // rely on. Sorting the list would break both.
    std::vector<TQUELDASession*> FSessions;
    // One flag for each session number, so that released numbers can be used again instead of the
    // count growing with each session made.
    std::vector<bool> FSessionNumbers;
    // Points to an entry of FSessions and owns nothing itself. It has to change when that session
    // is removed, or DefaultSession() would return a dead pointer.
    TQUELDASession* FDefaultSession = nullptr;
    // The handlers live as long as the instance. What a handler refers to must last as long, or
    // the handler has to be cleared before that object goes.
    TQUELDAEngineEvents FEvents;
    // Functions() dereferences this pointer without a test, so it has to be filled before the
    // first call. Replacing the object would leave references handed out earlier pointing at
    // nothing.
    std::unique_ptr<TQUELDAFunctions> FFunctions;
    // Members are destroyed in reverse order of declaration, so the host goes before the function
    // list above it. Swapping the two lines would reverse that.
    std::unique_ptr<TQUELDACustomFunctionHost> FFunctionHost;
};

// The engine component: a view of the engine instance.
class TQUELDAEngine : public data::TComponent {
public:
    // Several of these can exist at once. Each has its own StoreActive and FStreamedActive, but
    // the engine state they show is the same, so creating a second component does not create a
    // second engine.
    explicit TQUELDAEngine(data::TComponent* owner = nullptr);
    ~TQUELDAEngine() override;

    // Const, yet it returns a changeable instance: the component itself stays the same while the
    // shared engine may change. That is what lets the forwarding methods below be const. It
    // returns a reference, so the instance must exist, which InitializeEngineComponents sees to.
    TQUELDAEngineInstance& Instance() const;
    bool Active() const { return Instance().Active(); }
    // Not a plain inline forwarder like its neighbours, because a value that arrives while the
    // component is being loaded may have to wait; see FStreamedActive.
    void SetActive(bool value);
    std::string EngineVersion() const { return QUELDAEngineVersionText; }
    // Belongs to this component and not to the instance, so two engine components can differ in
    // it. Setting it starts or stops nothing.
    bool StoreActive = true;
    TEngineType EngineType() const { return Instance().Settings().EngineType; }
    void SetEngineType(TEngineType v) { Instance().SetEngineType(v); }
    bool FilterRecordCounts() const { return Instance().Settings().FilterRecordCounts; }
    void SetFilterRecordCounts(bool v) { Instance().SetFilterRecordCounts(v); }
    bool CreateTempTablesInDatabase() const { return Instance().CreateTempTablesInDatabase(); }
    void SetCreateTempTablesInDatabase(bool v) { Instance().SetCreateTempTablesInDatabase(v); }
    const TQUELDAEngineSettingsValues& Settings() const { return Instance().Settings(); }
    void SetString(TEngineStringSetting which, const std::string& v) { Instance().SetString(which, v); }
    void SetInt(TEngineIntSetting which, std::int32_t v) { Instance().SetInt(which, v); }
    // The most used settings by name.
    void SetLockFileName(const std::string& v) { SetString(TEngineStringSetting::LockFileName, v); }
    // These shorthands go through SetString, so the activity check and the extension rule apply to
    // them as well.
    void SetTableDataTempExtension(const std::string& v) { SetString(TEngineStringSetting::TableDataTempExtension, v); }
    void SetTableIndexTempExtension(const std::string& v) { SetString(TEngineStringSetting::TableIndexTempExtension, v); }
    void SetTableBlobTempExtension(const std::string& v) { SetString(TEngineStringSetting::TableBlobTempExtension, v); }
    // Each event has room for one handler, shared by all engine components. Assigning an event
    // through a second component replaces the first handler instead of adding to it.
    TQUELDAEngineEvents& Events() const { return Instance().Events(); }
    void ApplyServiceHooks() const { Instance().ApplyServiceHooks(); }
    int SessionCount() const { return Instance().SessionCount(); }
    TQUELDAFunctions& Functions() const { return Instance().Functions(); }

    TQUELDASession* FindSession(const std::string& name) const { return Instance().FindSession(name); }
    TQUELDASession* GetSessionByName(const std::string& name) const { return Instance().GetSessionByName(name); }
    TQUELDASession* GetSession(int index) const { return Instance().GetSession(index); }
    void GetSessionNames(rtl::TStringList& list) const { Instance().GetSessionNames(list); }
    TQUELDASession* OpenSession(const std::string& name) const { return Instance().OpenSession(name); }

    // Server administration and locales: the instance's operations of the
    // same names (EngineServerAdmin.cpp has the rules).
    void GetServerUserNames(rtl::TStringList& List) const { Instance().GetServerUserNames(List); }
    // This and the following forwarders are const because no field of the component changes,
    // though many of them change the server's stored data.
    void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                       bool& IsAdministrator, std::uint16_t& MaxConnections) const
    {
        Instance().GetServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
    }
    void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                       const std::string& UserDescription, bool IsAdministrator, std::uint16_t MaxConnections) const
    {
        Instance().AddServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
    }
    void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                          const std::string& UserDescription, bool IsAdministrator,
                          std::uint16_t MaxConnections) const
    {
        Instance().ModifyServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
    }
    void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword) const
    {
        Instance().ModifyServerUserPassword(UserName, UserPassword);
    }
    void DeleteServerUser(const std::string& UserName) const { Instance().DeleteServerUser(UserName); }
    void GetServerDatabaseNames(rtl::TStringList& List) const { Instance().GetServerDatabaseNames(List); }
    void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                           std::string& ServerPath) const
    {
        Instance().GetServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
    }
    void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                           const std::string& ServerPath) const
    {
        Instance().AddServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
    }
    void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                              const std::string& ServerPath) const
    {
        Instance().ModifyServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
    }
    void DeleteServerDatabase(const std::string& DatabaseName) const { Instance().DeleteServerDatabase(DatabaseName); }
    void GetServerDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List) const
    {
        Instance().GetServerDatabaseUserNames(DatabaseName, List);
    }
    void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               TDatabaseRights& UserRights) const
    {
        Instance().GetServerDatabaseUser(DatabaseName, AuthorizedUser, UserRights);
    }
    void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               TDatabaseRights RightsToAssign) const
    {
        Instance().AddServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
    }
    void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                  TDatabaseRights RightsToAssign) const
    {
        Instance().ModifyServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
    }
    void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) const
    {
        Instance().DeleteServerDatabaseUser(DatabaseName, AuthorizedUser);
    }
    void GetServerProcedureNames(rtl::TStringList& List) const { Instance().GetServerProcedureNames(List); }
    void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) const
    {
        Instance().GetServerProcedure(ProcedureName, ProcedureDescription);
    }
    void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) const
    {
        Instance().AddServerProcedure(ProcedureName, ProcedureDescription);
    }
    void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) const
    {
        Instance().ModifyServerProcedure(ProcedureName, ProcedureDescription);
    }
    void DeleteServerProcedure(const std::string& ProcedureName) const
    {
        Instance().DeleteServerProcedure(ProcedureName);
    }
    void GetServerProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List) const
    {
        Instance().GetServerProcedureUserNames(ProcedureName, List);
    }
    void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                TProcedureRights& UserRights) const
    {
        Instance().GetServerProcedureUser(ProcedureName, AuthorizedUser, UserRights);
    }
    void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                TProcedureRights RightsToAssign) const
    {
        Instance().AddServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
    }
    void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                   TProcedureRights RightsToAssign) const
    {
        Instance().ModifyServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
    }
    void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) const
    {
        Instance().DeleteServerProcedureUser(ProcedureName, AuthorizedUser);
    }
    void GetServerEventNames(rtl::TStringList& List) const { Instance().GetServerEventNames(List); }
    void GetServerEvent(const std::string& EventName, std::string& EventDescription, TEventRunType& EventRunType,
                        rtl::TDateTime& EventStartDate, rtl::TDateTime& EventEndDate,
                        rtl::TDateTime& EventStartTime, rtl::TDateTime& EventEndTime, std::uint16_t& EventInterval,
                        TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth, TEventDayOfWeek& EventDayOfWeek,
                        TEventMonths& EventMonths, rtl::TDateTime& EventLastRun) const
    {
        // The four dates and times share one type, so a swapped pair would compile unnoticed. Keep
        // the order: start and end date, then start and end time.
        Instance().GetServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                                  EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                                  EventDayOfWeek, EventMonths, EventLastRun);
    }
    void AddServerEvent(const std::string& EventName, const std::string& EventDescription, TEventRunType EventRunType,
                        rtl::TDateTime EventStartDate, rtl::TDateTime EventEndDate, rtl::TDateTime EventStartTime,
                        rtl::TDateTime EventEndTime, std::uint16_t EventInterval, const TEventDays& EventDays,
                        TEventDayOfMonth EventDayOfMonth, TEventDayOfWeek EventDayOfWeek,
                        const TEventMonths& EventMonths) const
    {
        Instance().AddServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                                  EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                                  EventDayOfWeek, EventMonths);
    }
    void ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                           TEventRunType EventRunType, rtl::TDateTime EventStartDate, rtl::TDateTime EventEndDate,
                           rtl::TDateTime EventStartTime, rtl::TDateTime EventEndTime, std::uint16_t EventInterval,
                           const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                           TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) const
    {
        Instance().ModifyServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                                     EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                                     EventDayOfWeek, EventMonths);
    }
    void DeleteServerEvent(const std::string& EventName) const { Instance().DeleteServerEvent(EventName); }
    void GetServerConfig(bool& DenyLogins, std::uint16_t& MaxConnections, std::uint16_t& ConnectTimeout,
                         std::uint16_t& DeadSessionInterval, std::uint16_t& DeadSessionExpires,
                         std::uint16_t& MaxDeadSessions, std::string& TempDirectory,
                         rtl::TStringList& AuthorizedAddresses, rtl::TStringList& BlockedAddresses) const
    {
        // Five neighbouring arguments are 16-bit numbers, so the compiler does not catch two of
        // them in the wrong order. They have to follow the instance's declaration exactly.
        Instance().GetServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                                   DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                                   BlockedAddresses);
    }
    void ModifyServerConfig(bool DenyLogins, std::uint16_t MaxConnections, std::uint16_t ConnectTimeout,
                            std::uint16_t DeadSessionInterval, std::uint16_t DeadSessionExpires,
                            std::uint16_t MaxDeadSessions, const std::string& TempDirectory,
                            const rtl::TStringList& AuthorizedAddresses,
                            const rtl::TStringList& BlockedAddresses) const
    {
        Instance().ModifyServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                                      DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                                      BlockedAddresses);
    }
    std::int32_t GetServerLogCount() const { return Instance().GetServerLogCount(); }
    TQUELDALogRecord GetServerLogRecord(std::int32_t LogRecordNumber) const
    {
        return Instance().GetServerLogRecord(LogRecordNumber);
    }
    void StartAdminServer() const { Instance().StartAdminServer(); }
    void StopAdminServer() const { Instance().StopAdminServer(); }
    void StartMainServer() const { Instance().StartMainServer(); }
    void StopMainServer() const { Instance().StopMainServer(); }
    rtl::TDateTime GetServerUTCDateTime() const { return Instance().GetServerUTCDateTime(); }
    std::int64_t GetServerUpTime() const { return Instance().GetServerUpTime(); }
    double GetServerMemoryUsage() const { return Instance().GetServerMemoryUsage(); }
    std::int32_t GetServerSessionCount() const { return Instance().GetServerSessionCount(); }
    std::int32_t GetServerConnectedSessionCount() const { return Instance().GetServerConnectedSessionCount(); }
    bool GetServerSessionInfo(std::int32_t SessionNum, std::int32_t& SessionID, rtl::TDateTime& SessionCreatedOn,
                              rtl::TDateTime& SessionLastConnectedOn, std::string& SessionUserName,
                              std::string& SessionUserAddress, bool& SessionEncrypted,
                              std::string& SessionLastUserAddress) const
    {
        // On false the caller's variables are untouched, so when they are reused in a loop they
        // still describe the session read before. Test the result before using them.
        return Instance().GetServerSessionInfo(SessionNum, SessionID, SessionCreatedOn, SessionLastConnectedOn,
                                               SessionUserName, SessionUserAddress, SessionEncrypted,
                                               SessionLastUserAddress);
    }
    bool DisconnectServerSession(std::int32_t SessionID) const { return Instance().DisconnectServerSession(SessionID); }
    bool RemoveServerSession(std::int32_t SessionID) const { return Instance().RemoveServerSession(SessionID); }
    bool IsValidLocale(std::int32_t LocaleID) const { return Instance().IsValidLocale(LocaleID); }
    bool IsValidLocaleConstant(const std::string& LocaleConstant) const
    {
        return Instance().IsValidLocaleConstant(LocaleConstant);
    }
    std::int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const
    {
        return Instance().ConvertLocaleConstantToID(LocaleConstant);
    }
    std::string ConvertIDToLocaleConstant(std::int32_t LocaleID) const
    {
        return Instance().ConvertIDToLocaleConstant(LocaleID);
    }
    // The default argument is repeated because the instance's own default does not reach callers
    // of this method. Keep the two alike, so that leaving out LocaleIDs means the same in both
    // places.
    void GetLocaleNames(rtl::TStringList& List, std::vector<std::int32_t>* LocaleIDs = nullptr) const
    {
        Instance().GetLocaleNames(List, LocaleIDs);
    }

    // Value conversions for SQL text.
    static std::string QuotedSQLStr(const std::string& text);
    // Static like the other conversions here, so it needs no engine instance and works while the
    // engine is inactive or not yet set up.
    static std::string DateToAnsiStr(rtl::TDateTime value);
    // With militaryTime the hour runs on the 24-hour clock, so half past three in the afternoon
    // has hour 15 and needs no morning or afternoon mark.
    static std::string TimeToAnsiStr(rtl::TDateTime value, bool militaryTime);
    static std::string DateTimeToAnsiStr(rtl::TDateTime value, bool militaryTime);
    static rtl::TDateTime AnsiStrToDate(const std::string& text);
    static rtl::TDateTime AnsiStrToTime(const std::string& text);
    static rtl::TDateTime AnsiStrToDateTime(const std::string& text);
    static std::string BooleanToAnsiStr(bool value);
    static bool AnsiStrToBoolean(const std::string& text);
    // SQL number literals use a point whatever the user's regional settings are: one and a half
    // has to be 1.5, as 1,5 would read as two values. Use this pair for SQL text and not a
    // conversion made for display.
    static std::string FloatToAnsiStr(double value);
    static double AnsiStrToFloat(const std::string& text);

protected:
    // Runs when the component's stored properties have been read, which is the moment to act on a
    // held-back FStreamedActive.
    void Loaded() override;

private:
    // Holds an Active value met during loading. Properties are read one after another, and
    // activating at once would make the settings read afterwards fail their check for an inactive
    // engine.
    bool FStreamedActive = false;
};

// The evaluator's host of the program's custom functions (installed while
// OnCustomFunction is assigned).
std::unique_ptr<TQUELDACustomFunctionHost> MakeEngineFunctionHost(TQUELDAEngineInstance& instance);

// The unit's process-wide objects.
TQUELDAEngine* GetDefaultEngine();
// Like its neighbours, returns a borrowed pointer to an object that start-up creates and
// FinalizeEngineComponents frees. Do not delete it or keep it beyond that call.
TQUELDAEngineInstance* GetEngineInstance();
// The instance treats the first registered session as the default, so InitializeEngineComponents
// has to run before the program creates sessions of its own.
TQUELDASession* GetDefaultSession();
// Start-up and end of the program: the default engine and the default
// session "Default"; the end frees them (and every session with them).
void InitializeEngineComponents();
// Pointers to sessions, to the instance and to the default engine are dead after this call.
// Objects with static lifetime are destroyed even later, so their destructors must not use the
// engine.
void FinalizeEngineComponents();
