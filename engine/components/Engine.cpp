// Engine components: the engine instance (settings, activation, session
// list, hooks) and the engine component with its value conversions.
#include "engine/components/Engine.h"

#include "engine/components/Database.h"
#include "engine/components/Functions.h"
#include "engine/components/RecordDataSet.h"
#include "engine/expr/functions/ExprCustomFunctions.h"
#include "engine/components/Session.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/text/Convert.h"
#include "engine/foundation/text/Strings.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>

namespace {

// Shared by all TQUELDAEngine components: the first constructor creates the instance and the
// destructor that brings gEngineComponentCount back to zero deletes it. Settings, events and the
// session list live there, so two engine components see the same state.
TQUELDAEngineInstance* gEngineInstance = nullptr;
TQUELDAEngine* gDefaultEngine = nullptr;
// Kept only to find the session made by InitializeEngineComponents. The object is deleted through
// the instance's session list, and FreeAllSessions clears this pointer just before it does so.
TQUELDASession* gDefaultSessionComponent = nullptr;
int gEngineComponentCount = 0;

// The component objects the engine keeps on its session and database
// managers for trigger calls. A holder detaches its component first, so
// the component does not reach back into the manager being freed.
class TEngineCallbackSessionHolder : public TQUELDABaseObject {
public:
    // Takes ownership of the component; whoever destroys the holder destroys the session component
    // with it.
    explicit TEngineCallbackSessionHolder(TQUELDASession* s) : Session(s) {}
    ~TEngineCallbackSessionHolder() override
    {
        Session->DetachHandle();
        delete Session;
    }
    TQUELDASession* Session;
};

// Same ownership as the session holder: the database manager keeps the holder, the holder owns the
// component, and CallbackDatabase finds the component again by casting the stored object to this
// type.
class TEngineCallbackDatabaseHolder : public TQUELDABaseObject {
public:
    explicit TEngineCallbackDatabaseHolder(TQUELDADatabase* d) : Database(d) {}
    ~TEngineCallbackDatabaseHolder() override
    {
        Database->DetachHandle();
        delete Database;
    }
    TQUELDADatabase* Database;
};

// Puts the dot in front where it is missing: "dat" becomes ".dat", while ".dat" and an empty
// string stay as they are. SetString compares against this normalized form.
std::string EngineExtensionRule(const std::string& value)
{
    if (!value.empty() && value[0] != '.')
        return "." + value;
    return value;
}

// A handler exception that is no engine error becomes the engine error
// `code` with the exception's text as its message.
template <typename F>
void EngineRunTrigger(std::uint16_t code, kvx::EngineErrorDetails details, F&& body)
{
    // The engine error clause stands first so that such an error leaves with its own code and
    // details. Anything not derived from std::exception passes through unchanged.
    try {
        body();
    } catch (const EQUELDAEngineError&) {
        throw;
    } catch (const std::exception& e) {
        // `details` is the wrapper's own copy, so the table or database name given by the caller
        // is kept and only the message is added.
        details.Message = e.what();
        GetEngineManager().RaiseError(code, details);
    }
}

} // namespace

// ---- instance ----------------------------------------------------------------

TQUELDAEngineInstance::TQUELDAEngineInstance()
    : FFunctions(std::make_unique<TQUELDAFunctions>()), FFunctionHost(MakeEngineFunctionHost(*this))
{
    Handle().SetDatabaseFactory(TQUELDADatabaseManager::Factory());
    // Installed once for the life of the instance. The hooks look up FEvents when they are called,
    // so handlers assigned later need no new installation.
    InstallHooks();
    InstallRecordHooks();
    // Runs last because it calls ApplyServiceHooks, which needs FFunctionHost, and because it
    // hands the default settings to the manager if that is not yet initialized.
    RestoreDefaults();
}

TQUELDAEngineInstance::~TQUELDAEngineInstance()
{
    // An exception must not leave a destructor, or the program terminates. A handler or a server
    // stop may throw here; the sessions are freed and the hooks removed all the same.
    try {
        SetActive(false);
    } catch (...) {
    }
    FreeAllSessions();
    // The manager is not owned by the instance, and the hooks capture `this`. They must be emptied
    // before the instance goes, or the manager would call into freed memory.
    TQUELDAEngineManager& m = Handle();
    m.OnRecordLockTrigger = nullptr;
    m.OnTransactionTrigger = nullptr;
    m.OnSQLTrigger = nullptr;
    m.OnTrigger = nullptr;
    m.OnError = nullptr;
    m.OnRecordHooksWanted = nullptr;
    m.OnGetCustomFunctions = nullptr;
    m.ServerHooks = TQUELDAServerHooks{};
    // With FEvents empty, ApplyServiceHooks copies empty handlers over the cipher, compression and
    // text index hooks and withdraws the function host if it is the one owned here.
    FEvents = TQUELDAEngineEvents{};
    ApplyServiceHooks();
}

TQUELDAEngineManager& TQUELDAEngineInstance::Handle() const
{
    return GetEngineManager();
}

// The manager's flag is the only record of the state; the instance keeps none of its own. Taking
// FSection makes another thread wait until a SetActive in progress has finished.
bool TQUELDAEngineInstance::Active() const
{
    std::lock_guard lock(FSection);
    return Handle().Initialized();
}

// Guards the setters of values the manager or the servers take over at activation. The setters
// compare first and call this afterwards, so assigning the current value is accepted even while
// the engine is active.
void TQUELDAEngineInstance::CheckInactive() const
{
    if (Active())
        data::DatabaseError("Cannot perform this operation when the engine is active");
}

void TQUELDAEngineInstance::CheckActive() const
{
    if (!Active())
        data::DatabaseError("Cannot perform this operation when the engine is not active");
}

// Switches the whole engine on or off under FSection. Asking for the state already reached returns
// at once, without events.
void TQUELDAEngineInstance::SetActive(bool value)
{
    // Held while the startup and shutdown handlers run. A handler that changes a setting comes
    // back here through CheckInactive and Active, so the lock must allow the same thread to enter
    // again.
    std::lock_guard lock(FSection);
    if (value == Handle().Initialized())
        return;
    TQUELDAEngineManager& m = Handle();
    if (value) {
        // Runs while the engine is still inactive and before any setting is read, so what the
        // handler changes reaches both PushSettings and the server arguments below.
        if (FEvents.OnStartup)
            FEvents.OnStartup(this);
        PushSettings();
        // The server settings are handed over only here. Changing one of them through SetString or
        // SetInt therefore takes effect at the next activation.
        TQUELDAServerArguments server;
        server.ServerName = FSettings.ServerName;
        server.ServerDescription = FSettings.ServerDescription;
        server.ServerMainAddress = FSettings.ServerMainAddress;
        server.ServerMainPort = FSettings.ServerMainPort;
        server.ServerMainThreadCacheSize = FSettings.ServerMainThreadCacheSize;
        server.ServerAdminAddress = FSettings.ServerAdminAddress;
        server.ServerAdminPort = FSettings.ServerAdminPort;
        server.ServerAdminThreadCacheSize = FSettings.ServerAdminThreadCacheSize;
        server.ServerEncryptedOnly = FSettings.ServerEncryptedOnly;
        server.ServerEncryptionPassword = FSettings.ServerEncryptionPassword;
        server.ServerConfigFileName = FSettings.ServerConfigFileName;
        server.ServerConfigPassword = FSettings.ServerConfigPassword;
        // A failure in any of the three steps resets the manager, so no half-started engine
        // remains, and then reaches the caller. OnStartup has already run by then; OnShutdown is
        // not called for a failed start.
        try {
            m.Initialize(FSettings.LockFileName, server);
            m.StartAdminServer();
            m.StartMainServer();
        } catch (...) {
            m.Reset();
            throw;
        }
    } else {
        // Reverse of the start: the servers stop first, then the sessions close, and only then is
        // the manager they work on reset. OnShutdown comes last, and is skipped if an earlier step
        // throws.
        m.StopMainServer();
        m.StopAdminServer();
        CloseAllSessions();
        m.Reset();
        if (FEvents.OnShutdown)
            FEvents.OnShutdown(this);
    }
}

// Copies the buffer, extension and lock settings to the manager in one go, whichever of them
// changed. A new setting of this kind must be added here, or the manager keeps its old value.
void TQUELDAEngineInstance::PushSettings()
{
    TQUELDAEngineManager& m = Handle();
    TQUELDAEngineSettings& s = m.Settings();
    m.SetIsServer(FSettings.EngineType == etServer);
    if (m.Signature() != FSettings.EngineSignature)
        m.SetSignature(FSettings.EngineSignature);
    s.MaxDataBufferSize = FSettings.MaxTableDataBufferSize;
    s.MaxDataBufferCount = FSettings.MaxTableDataBufferCount;
    s.MaxIndexBufferSize = FSettings.MaxTableIndexBufferSize;
    s.MaxIndexBufferCount = FSettings.MaxTableIndexBufferCount;
    s.MaxBlobBufferSize = FSettings.MaxTableBlobBufferSize;
    s.MaxBlobBufferCount = FSettings.MaxTableBlobBufferCount;
    s.DataExtension = FSettings.TableDataExtension;
    s.IndexExtension = FSettings.TableIndexExtension;
    s.BlobExtension = FSettings.TableBlobExtension;
    s.DataBackupExtension = FSettings.TableDataBackupExtension;
    s.IndexBackupExtension = FSettings.TableIndexBackupExtension;
    s.BlobBackupExtension = FSettings.TableBlobBackupExtension;
    s.DataUpgradeExtension = FSettings.TableDataUpgradeExtension;
    s.IndexUpgradeExtension = FSettings.TableIndexUpgradeExtension;
    s.BlobUpgradeExtension = FSettings.TableBlobUpgradeExtension;
    s.DataTempExtension = FSettings.TableDataTempExtension;
    s.IndexTempExtension = FSettings.TableIndexTempExtension;
    s.BlobTempExtension = FSettings.TableBlobTempExtension;
    // This flag lives outside FSettings, so RestoreDefaults does not reset it and pushes the value
    // set last.
    s.TempTablesInDatabase = FCreateTempTablesInDatabase;
    s.FilterIndexThreshhold = FSettings.TableFilterIndexThreshhold;
    s.ReadLockTimeout = FSettings.TableReadLockTimeout;
    s.WriteLockTimeout = FSettings.TableWriteLockTimeout;
    s.TransLockTimeout = FSettings.TableTransLockTimeout;
    s.MaxReadLockCount = FSettings.TableMaxReadLockCount;
}

// Resets the settings and drops the event handlers except startup and shutdown. It does not check
// for an active engine.
void TQUELDAEngineInstance::RestoreDefaults()
{
    const bool keepFilterCounts = FSettings.FilterRecordCounts;
    (void)keepFilterCounts;
    FSettings = TQUELDAEngineSettingsValues{};
    // Saved before FEvents is replaced as a whole; the two handlers are put back right after.
    const TEngineNotifyEvent startup = FEvents.OnStartup, shutdown = FEvents.OnShutdown;
    FEvents = TQUELDAEngineEvents{};
    FEvents.OnStartup = startup;
    FEvents.OnShutdown = shutdown;
    // The cipher, compression and text index hooks are copies of the handlers, so the manager
    // would go on calling the dropped ones without this.
    ApplyServiceHooks();
    // An active engine keeps running on the settings the manager already has; the defaults follow
    // with the PushSettings of the next activation.
    if (!Handle().Initialized())
        PushSettings();
}

void TQUELDAEngineInstance::SetEngineType(TEngineType value)
{
    if (value == FSettings.EngineType)
        return;
    CheckInactive();
    FSettings.EngineType = value;
    Handle().SetIsServer(value == etServer);
}

// Needs no inactive engine and no push: the value stays in FSettings and is not passed to the
// manager.
void TQUELDAEngineInstance::SetFilterRecordCounts(bool value)
{
    FSettings.FilterRecordCounts = value;
}

// Sets the one manager setting directly in place of a full PushSettings, which would write the
// same value.
void TQUELDAEngineInstance::SetCreateTempTablesInDatabase(bool value)
{
    if (value == FCreateTempTablesInDatabase)
        return;
    CheckInactive();
    FCreateTempTablesInDatabase = value;
    Handle().Settings().TempTablesInDatabase = value;
}

// Not pushed to the manager's settings; SetActive reads it when it fills the server arguments.
void TQUELDAEngineInstance::SetServerEncryptedOnly(bool value)
{
    if (value == FSettings.ServerEncryptedOnly)
        return;
    CheckInactive();
    FSettings.ServerEncryptedOnly = value;
}

// One setter for all string settings: the switch picks the field to write and marks the file
// extensions, the rest is common to all of them.
void TQUELDAEngineInstance::SetString(TEngineStringSetting which, const std::string& value)
{
    using S = TEngineStringSetting;
    std::string* field = nullptr;
    bool extension = false;
    switch (which) {
    case S::EngineSignature: field = &FSettings.EngineSignature; break;
    case S::LockFileName: field = &FSettings.LockFileName; break;
    case S::TableDataExtension: field = &FSettings.TableDataExtension; extension = true; break;
    case S::TableIndexExtension: field = &FSettings.TableIndexExtension; extension = true; break;
    case S::TableBlobExtension: field = &FSettings.TableBlobExtension; extension = true; break;
    case S::TableDataBackupExtension: field = &FSettings.TableDataBackupExtension; extension = true; break;
    case S::TableIndexBackupExtension: field = &FSettings.TableIndexBackupExtension; extension = true; break;
    case S::TableBlobBackupExtension: field = &FSettings.TableBlobBackupExtension; extension = true; break;
    case S::TableDataUpgradeExtension: field = &FSettings.TableDataUpgradeExtension; extension = true; break;
    case S::TableIndexUpgradeExtension: field = &FSettings.TableIndexUpgradeExtension; extension = true; break;
    case S::TableBlobUpgradeExtension: field = &FSettings.TableBlobUpgradeExtension; extension = true; break;
    case S::TableDataTempExtension: field = &FSettings.TableDataTempExtension; extension = true; break;
    case S::TableIndexTempExtension: field = &FSettings.TableIndexTempExtension; extension = true; break;
    case S::TableBlobTempExtension: field = &FSettings.TableBlobTempExtension; extension = true; break;
    case S::ServerName: field = &FSettings.ServerName; break;
    case S::ServerDescription: field = &FSettings.ServerDescription; break;
    case S::ServerMainAddress: field = &FSettings.ServerMainAddress; break;
    case S::ServerAdminAddress: field = &FSettings.ServerAdminAddress; break;
    case S::ServerEncryptionPassword: field = &FSettings.ServerEncryptionPassword; break;
    case S::ServerConfigFileName: field = &FSettings.ServerConfigFileName; break;
    case S::ServerConfigPassword: field = &FSettings.ServerConfigPassword; break;
    }
    // Normalized before the comparison: with ".dat" stored, setting "dat" counts as no change and
    // raises no error on an active engine.
    const std::string stored = extension ? EngineExtensionRule(value) : value;
    if (*field == stored)
        return;
    CheckInactive();
    *field = stored;
    // Brings the signature and extensions to the manager at once. The lock file name and the
    // server strings are not part of the push and wait for SetActive.
    PushSettings();
}

// Buffer settings are raised to their minimum, the filter threshold and the read lock count drop
// values they do not take, and the server values are stored as given.
void TQUELDAEngineInstance::SetInt(TEngineIntSetting which, std::int32_t value)
{
    using I = TEngineIntSetting;
    // Raises a low value to the limit instead of refusing it: a data buffer size of 1000 is stored
    // as 8192, while 10000 stays 10000.
    auto clampMin = [](std::int32_t v, std::int32_t lo) { return v < lo ? lo : v; };
    // Compares the value after clamping. With a data buffer count of 16 stored, a call with 3 is
    // clamped to 16, found equal and returns before CheckInactive. The comparison is done in 64
    // bits because the fields differ in type.
    auto apply = [&](auto& field, auto newValue) {
        if (static_cast<std::int64_t>(field) == static_cast<std::int64_t>(newValue))
            return;
        CheckInactive();
        field = static_cast<std::remove_reference_t<decltype(field)>>(newValue);
        PushSettings();
    };
    switch (which) {
    case I::MaxTableDataBufferSize: apply(FSettings.MaxTableDataBufferSize, clampMin(value, 8192)); break;
    case I::MaxTableDataBufferCount: apply(FSettings.MaxTableDataBufferCount, clampMin(value, 16)); break;
    case I::MaxTableIndexBufferSize: apply(FSettings.MaxTableIndexBufferSize, clampMin(value, 32768)); break;
    case I::MaxTableIndexBufferCount: apply(FSettings.MaxTableIndexBufferCount, clampMin(value, 8)); break;
    case I::MaxTableBlobBufferSize: apply(FSettings.MaxTableBlobBufferSize, clampMin(value, 8192)); break;
    case I::MaxTableBlobBufferCount: apply(FSettings.MaxTableBlobBufferCount, clampMin(value, 32)); break;
    case I::TableFilterIndexThreshhold:
        // Both ends of 0 to 100 are valid. A value outside is ignored without an error and the old
        // one stays, even on an active engine.
        if (value < 0 || value > 100)
            return;
        apply(FSettings.TableFilterIndexThreshhold, value);
        break;
    case I::TableReadLockTimeout: apply(FSettings.TableReadLockTimeout, static_cast<std::uint16_t>(value)); break;
    case I::TableWriteLockTimeout: apply(FSettings.TableWriteLockTimeout, static_cast<std::uint16_t>(value)); break;
    case I::TableTransLockTimeout: apply(FSettings.TableTransLockTimeout, static_cast<std::uint16_t>(value)); break;
    case I::TableMaxReadLockCount:
        // Zero leaves the old count in place, without an error.
        if (value == 0)
            return;
        apply(FSettings.TableMaxReadLockCount, static_cast<std::uint16_t>(value));
        break;
    case I::ServerMainPort: apply(FSettings.ServerMainPort, value); break;
    case I::ServerMainThreadCacheSize: apply(FSettings.ServerMainThreadCacheSize, value); break;
    case I::ServerAdminPort: apply(FSettings.ServerAdminPort, value); break;
    case I::ServerAdminThreadCacheSize: apply(FSettings.ServerAdminThreadCacheSize, value); break;
    }
}

// Copies handlers from FEvents to the places where the engine's services look for them. As these
// are copies, the method must run again whenever one of these handlers changes; the hooks set in
// InstallHooks do not need this.
void TQUELDAEngineInstance::ApplyServiceHooks()
{
    TQUELDAEngineManager& m = Handle();
    m.CipherHooks().OnCryptoInit = FEvents.OnCryptoInit;
    m.CipherHooks().OnEncryptBlock = FEvents.OnEncryptBlock;
    m.CipherHooks().OnDecryptBlock = FEvents.OnDecryptBlock;
    m.CipherHooks().OnCryptoReset = FEvents.OnCryptoReset;
    m.FileServices().Compression.OnCompress = FEvents.OnCompress;
    m.FileServices().Compression.OnDecompress = FEvents.OnDecompress;
    m.TextIndexHooks().OnTextIndexFilter = FEvents.OnTextIndexFilter;
    m.TextIndexHooks().OnTextIndexTokenFilter = FEvents.OnTextIndexTokenFilter;
    // The custom function host is set apart from the manager's hooks and is present only while a
    // handler exists. It is withdrawn only if it is this instance's own, so a host set by someone
    // else stays.
    if (FEvents.OnCustomFunction)
        SetCustomFunctionHost(FFunctionHost.get());
    else if (GetCustomFunctionHost() == FFunctionHost.get())
        SetCustomFunctionHost(nullptr);
}

// Gives trigger handlers a session component for an engine session. It is created at the first
// trigger and reused for every later one on the same manager, so handlers keep seeing the same
// object.
TQUELDASession* TQUELDAEngineInstance::CallbackSession(TQUELDASessionManager& manager)
{
    if (auto* holder = dynamic_cast<TEngineCallbackSessionHolder*>(manager.CallbackSessionObject()))
        return holder->Session;
    auto* session = new TQUELDASession(nullptr);
    session->AttachHandle(&manager);
    // From here on the manager owns the component through the holder; callers must not delete the
    // pointer they get.
    manager.SetCallbackSessionObject(std::make_unique<TEngineCallbackSessionHolder>(session));
    return session;
}

TQUELDADatabase* TQUELDAEngineInstance::CallbackDatabase(TQUELDASessionManager& session,
                                                         TQUELDASessionDatabase& database)
{
    auto* manager = dynamic_cast<TQUELDADatabaseManager*>(&database);
    // A database of another kind has no place to keep the component. The handlers then get a null
    // database.
    if (manager == nullptr)
        return nullptr;
    if (auto* holder = dynamic_cast<TEngineCallbackDatabaseHolder*>(manager->CallbackDatabaseObject()))
        return holder->Database;
    // The database component is created with the callback session as its owner, so this makes the
    // session component first if there is none yet.
    TQUELDASession* owner = CallbackSession(session);
    auto* db = new TQUELDADatabase(owner);
    db->AttachHandle(manager);
    manager->SetCallbackDatabaseObject(std::make_unique<TEngineCallbackDatabaseHolder>(db));
    return db;
}

// Connects the manager to the component events. Each hook captures `this`, reads FEvents at the
// time of the call and converts engine text with FromEngine before a handler sees it.
void TQUELDAEngineInstance::InstallHooks()
{
    TQUELDAEngineManager& m = Handle();
    m.OnRecordLockTrigger = [this](std::uint8_t type, TQUELDASessionManager& session,
                                   TQUELDASessionDatabase& database, TQUELDABaseObject& cursorObject,
                                   std::int32_t recordNumber) {
        // Leaves early when neither handler is set, which spares the creation of the callback
        // components on every record lock.
        if (!FEvents.RecordLockTrigger && !FEvents.RecordUnlockTrigger)
            return;
        auto* cursor = dynamic_cast<TQUELDACursor*>(&cursorObject);
        const std::string table = cursor != nullptr ? cursor->ProperTableName() : std::string();
        // Creating the callback components happens inside the wrapper too, so a failure there is
        // reported under the same code, with the table name, as one in the handler.
        EngineRunTrigger(11314, {.TableName = table}, [&] {
            TQUELDASession* s = CallbackSession(session);
            TQUELDADatabase* d = CallbackDatabase(session, database);
            // Type 0 is a lock; any other value is treated as an unlock. The first test passes if
            // just one of the two handlers is set, so the chosen one is checked again.
            const auto& event = type == 0 ? FEvents.RecordLockTrigger : FEvents.RecordUnlockTrigger;
            if (event)
                event(this, s, d, kvx::components::FromEngine(table), recordNumber);
        });
    };
    m.OnTransactionTrigger = [this](std::uint8_t type, TQUELDASessionManager& session,
                                    TQUELDASessionDatabase& database, const std::vector<std::string>& tables) {
        if (!FEvents.StartTransactionTrigger && !FEvents.CommitTrigger && !FEvents.RollbackTrigger)
            return;
        EngineRunTrigger(11315, {.DatabaseName = database.Name()}, [&] {
            TQUELDASession* s = CallbackSession(session);
            TQUELDADatabase* d = CallbackDatabase(session, database);
            // Types 0, 1 and 2 stand for start, commit and rollback. A type whose handler is not
            // set does nothing, and only the start handler receives the table names.
            if (type == 0 && FEvents.StartTransactionTrigger) {
                rtl::TStringList list;
                for (const auto& t : tables)
                    list.Add(kvx::components::FromEngine(t));
                FEvents.StartTransactionTrigger(this, s, d, list);
            } else if (type == 1 && FEvents.CommitTrigger) {
                FEvents.CommitTrigger(this, s, d);
            } else if (type == 2 && FEvents.RollbackTrigger) {
                FEvents.RollbackTrigger(this, s, d);
            }
        });
    };
    m.OnSQLTrigger = [this](TQUELDASessionManager& session, TQUELDASessionDatabase& database, std::uint8_t type,
                            const std::string& sql, double executionTime, std::int32_t rowsAffected) {
        if (!FEvents.SQLTrigger)
            return;
        EngineRunTrigger(11316, {.DatabaseName = database.Name()}, [&] {
            TQUELDASession* s = CallbackSession(session);
            TQUELDADatabase* d = CallbackDatabase(session, database);
            FEvents.SQLTrigger(this, s, d, StatementTypeToSQLStatementType(type), kvx::components::FromEngine(sql),
                               executionTime, rowsAffected);
        });
    };
    // The server hooks call their handlers without EngineRunTrigger, so an exception from a
    // handler reaches the server code as it is.
    TQUELDAServerHooks& h = m.ServerHooks;
    h.OnServerStart = [this] {
        if (FEvents.OnServerStart)
            FEvents.OnServerStart(this);
    };
    h.OnServerStop = [this] {
        if (FEvents.OnServerStop)
            FEvents.OnServerStop(this);
    };
    h.OnServerLogEvent = [this](const TQUELDALogRecord& r) {
        if (FEvents.OnServerLogEvent)
            FEvents.OnServerLogEvent(this, r);
    };
    // The count is passed by reference for the handler to fill in; without a handler it keeps the
    // value the caller gave it. The log record and the `completed` flag below work the same way.
    h.OnServerLogCount = [this](std::int32_t& count) {
        if (FEvents.OnServerLogCount)
            FEvents.OnServerLogCount(this, count);
    };
    h.OnServerLogRecord = [this](std::int32_t n, TQUELDALogRecord& r) {
        if (FEvents.OnServerLogRecord)
            FEvents.OnServerLogRecord(this, n, r);
    };
    // `user` is a reference to the pointer, so the handler can attach its own object to the
    // connection. OnServerLogout passes it the same way, while the reconnect, login and disconnect
    // handlers can only read the pointer.
    h.OnServerConnect = [this](bool enc, const std::string& addr, TQUELDABaseObject*& user) {
        if (FEvents.OnServerConnect)
            FEvents.OnServerConnect(this, enc, kvx::components::FromEngine(addr), user);
    };
    h.OnServerReconnect = [this](bool enc, const std::string& addr, TQUELDABaseObject* user) {
        if (FEvents.OnServerReconnect)
            FEvents.OnServerReconnect(this, enc, kvx::components::FromEngine(addr), user);
    };
    h.OnServerLogin = [this](const std::string& name, TQUELDABaseObject* user) {
        if (FEvents.OnServerLogin)
            FEvents.OnServerLogin(this, kvx::components::FromEngine(name), user);
    };
    h.OnServerLogout = [this](TQUELDABaseObject*& user) {
        if (FEvents.OnServerLogout)
            FEvents.OnServerLogout(this, user);
    };
    h.OnServerDisconnect = [this](TQUELDABaseObject* user, const std::string& addr) {
        if (FEvents.OnServerDisconnect)
            FEvents.OnServerDisconnect(this, user, kvx::components::FromEngine(addr));
    };
    h.OnServerScheduledEvent = [this](const std::string& name, bool& completed) {
        if (FEvents.OnServerScheduledEvent)
            FEvents.OnServerScheduledEvent(this, kvx::components::FromEngine(name), completed);
    };
}

// ---- sessions ------------------------------------------------------------------

void TQUELDAEngineInstance::AddSession(TQUELDASession* session)
{
    std::lock_guard lock(FSessionSection);
    // Only a session added to an empty list becomes the default. With A and B listed and A, the
    // default, removed, a new C does not take its place because B is still there.
    if (FDefaultSession == nullptr && FSessions.empty()) {
        FDefaultSession = session;
        session->SetDefault(true);
    }
    FSessions.push_back(session);
}

// Removing a session that is not listed changes nothing. If the default goes, no other session is
// promoted and the default is null.
void TQUELDAEngineInstance::RemoveSession(TQUELDASession* session)
{
    std::lock_guard lock(FSessionSection);
    FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
    if (FDefaultSession == session)
        FDefaultSession = nullptr;
}

// An empty name gives the default session, which may be null. Other names are compared without
// regard to case, and the first match in the order of adding wins.
TQUELDASession* TQUELDAEngineInstance::FindSession(const std::string& name)
{
    std::lock_guard lock(FSessionSection);
    if (name.empty())
        return FDefaultSession;
    for (TQUELDASession* s : FSessions)
        if (rtl::SameText(kvx::components::ToEngine(s->SessionName()), kvx::components::ToEngine(name)))
            return s;
    return nullptr;
}

// The strict form of FindSession: an unknown name raises an error in place of returning null.
TQUELDASession* TQUELDAEngineInstance::GetSessionByName(const std::string& name)
{
    if (name.empty())
        return DefaultSession();
    TQUELDASession* s = FindSession(name);
    if (s == nullptr)
        data::DatabaseErrorFmt("Session name '%s' is not valid", {name});
    return s;
}

TQUELDASession* TQUELDAEngineInstance::GetSession(int index)
{
    std::lock_guard lock(FSessionSection);
    // at() checks the range and throws std::out_of_range. A negative index turns into a huge
    // unsigned number and is caught the same way.
    return FSessions.at(static_cast<std::size_t>(index));
}

int TQUELDAEngineInstance::SessionCount() const
{
    std::lock_guard lock(FSessionSection);
    return static_cast<int>(FSessions.size());
}

void TQUELDAEngineInstance::GetSessionNames(rtl::TStringList& list)
{
    std::lock_guard lock(FSessionSection);
    list.Clear();
    for (TQUELDASession* s : FSessions)
        list.Add(s->SessionName());
}

// Returns an existing session of that name, activated if it was not, or creates one without an
// owner component. The name is set before activation.
TQUELDASession* TQUELDAEngineInstance::OpenSession(const std::string& name)
{
    TQUELDASession* s = FindSession(name);
    if (s == nullptr) {
        s = new TQUELDASession(nullptr);
        s->SetSessionName(name);
    }
    s->SetActive(true);
    return s;
}

// Hands out the lowest free number: with 0, 1 and 2 in use and 1 released, the next call returns
// 1, and the one after it 3. The index in FSessionNumbers is the number itself.
int TQUELDAEngineInstance::AllocateSessionNumber()
{
    std::lock_guard lock(FSessionSection);
    for (std::size_t i = 0; i < FSessionNumbers.size(); ++i)
        if (!FSessionNumbers[i]) {
            FSessionNumbers[i] = true;
            return static_cast<int>(i);
        }
    FSessionNumbers.push_back(true);
    return static_cast<int>(FSessionNumbers.size() - 1);
}

// Marks the slot free but keeps it, so the other numbers stay valid. A number that was never
// handed out is ignored.
void TQUELDAEngineInstance::ReleaseSessionNumber(int number)
{
    std::lock_guard lock(FSessionSection);
    if (number >= 0 && static_cast<std::size_t>(number) < FSessionNumbers.size())
        FSessionNumbers[static_cast<std::size_t>(number)] = false;
}

void TQUELDAEngineInstance::CloseAllSessions()
{
    std::lock_guard lock(FSessionSection);
    // Works on a copy, so a change to FSessions while a session closes cannot upset the loop. The
    // session added last closes first, and one with an acquired handle is left alone.
    std::vector<TQUELDASession*> sessions = FSessions;
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
        if (!(*it)->AcquiredHandle())
            (*it)->SetActive(false);
}

// Deletes every listed session from the back. The lock is still held when a destructor unregisters
// through RemoveSession, so it must allow the same thread to enter again.
void TQUELDAEngineInstance::FreeAllSessions()
{
    std::lock_guard lock(FSessionSection);
    while (!FSessions.empty()) {
        TQUELDASession* s = FSessions.back();
        // Cleared before the delete, so the global pointer does not outlive the session it names.
        if (s == gDefaultSessionComponent)
            gDefaultSessionComponent = nullptr;
        delete s;  // unregisters itself
        // Makes sure the loop ends: if the deleted session is still at the back, it is taken off
        // here. Only the pointer value is compared; the object is gone.
        if (!FSessions.empty() && FSessions.back() == s)
            FSessions.pop_back();
    }
}

void TQUELDAEngineInstance::BuildWordList(const std::string& tableName, const std::string& fieldName,
                                          const std::string& wordBuffer, TQUELDAStringList& wordList,
                                          const std::string& spaceChars, const std::string& includeChars,
                                          bool occurrences, bool partialWords)
{
    // Held in a variable because the call below receives a bare pointer and a length, and the
    // buffer must live until it returns.
    const std::string text = kvx::components::ToEngine(wordBuffer);
    TQUELDAWordList words;
    QUELDABuildWordList(Handle().TextIndexHooks(), kvx::components::ToEngine(tableName),
                        kvx::components::ToEngine(fieldName), text.data(), static_cast<std::uint32_t>(text.size()),
                        words, StrToCharSet(kvx::components::ToEngine(spaceChars)),
                        StrToCharSet(kvx::components::ToEngine(includeChars)), occurrences, partialWords);
    // Cleared only after the words are built, so an exception from the conversion or the word
    // builder leaves the caller's list as it was.
    wordList.Clear();
    for (const auto& entry : words.Entries())
        wordList.Add(entry.Word);
}

// The two character strings are both input and output: they are turned into sets, passed on for
// the defaults to be filled in, and written back as text. The old content of `stopWords` is
// dropped.
void TQUELDAEngineInstance::GetDefaultTextIndexParams(rtl::TStringList& stopWords, std::string& spaceChars,
                                                      std::string& includeChars)
{
    std::vector<std::string> list;
    TQUELDACharSet space = StrToCharSet(kvx::components::ToEngine(spaceChars));
    TQUELDACharSet include = StrToCharSet(kvx::components::ToEngine(includeChars));
    QUELDAGetDefaultTextIndexParams(list, space, include);
    stopWords.Clear();
    for (const auto& w : list)
        stopWords.Add(kvx::components::FromEngine(w));
    spaceChars = kvx::components::FromEngine(CharSetToStr(space));
    includeChars = kvx::components::FromEngine(CharSetToStr(include));
}

// ---- engine component -------------------------------------------------------

TQUELDAEngine::TQUELDAEngine(data::TComponent* owner) : data::TComponent(owner)
{
    // Only the first component creates the instance; later ones share it and just raise the count.
    if (gEngineInstance == nullptr)
        gEngineInstance = new TQUELDAEngineInstance();
    ++gEngineComponentCount;
}

TQUELDAEngine::~TQUELDAEngine()
{
    if (--gEngineComponentCount == 0) {
        // The instance stays reachable while its sessions go.
        delete gEngineInstance;
        gEngineInstance = nullptr;
    }
    // Checked apart from the count, since the default component may go while others keep the
    // instance alive.
    if (gDefaultEngine == this)
        gDefaultEngine = nullptr;
}

// Valid for as long as this component exists, because its constructor made sure of the instance
// and its own place in the count keeps it.
TQUELDAEngineInstance& TQUELDAEngine::Instance() const
{
    return *gEngineInstance;
}

void TQUELDAEngine::SetActive(bool value)
{
    // While the component is being read from a stream, the value is only noted and the engine kept
    // inactive. Settings read after Active would otherwise fail in CheckInactive; Loaded applies
    // the noted value once all are in.
    if (ComponentState().Contains(data::csReading) || ComponentState().Contains(data::csLoading)) {
        FStreamedActive = value;
        Instance().SetActive(false);
        return;
    }
    Instance().SetActive(value);
}

void TQUELDAEngine::Loaded()
{
    data::TComponent::Loaded();
    Instance().SetActive(FStreamedActive);
    // Reset once used, so the noted value does not carry over to a later load.
    FStreamedActive = false;
}

// The quoting works on engine text, so the string is converted before and the result converted
// back.
std::string TQUELDAEngine::QuotedSQLStr(const std::string& text)
{
    return kvx::components::FromEngine(QuoteSQLString(kvx::components::ToEngine(text)));
}

std::string TQUELDAEngine::DateToAnsiStr(rtl::TDateTime value)
{
    return DateToEngineStr(value);
}

// The flag comes last here but first in TimeToEngineStr; DateTimeToAnsiStr swaps its arguments in
// the same way.
std::string TQUELDAEngine::TimeToAnsiStr(rtl::TDateTime value, bool militaryTime)
{
    return TimeToEngineStr(militaryTime, value);
}

std::string TQUELDAEngine::DateTimeToAnsiStr(rtl::TDateTime value, bool militaryTime)
{
    return DateTimeToEngineStr(militaryTime, value);
}

rtl::TDateTime TQUELDAEngine::AnsiStrToDate(const std::string& text)
{
    return EngineStrToDate(text);
}

rtl::TDateTime TQUELDAEngine::AnsiStrToTime(const std::string& text)
{
    return EngineStrToTime(text);
}

rtl::TDateTime TQUELDAEngine::AnsiStrToDateTime(const std::string& text)
{
    return EngineStrToDateTime(text);
}

std::string TQUELDAEngine::BooleanToAnsiStr(bool value)
{
    return BooleanToEngineStr(value);
}

bool TQUELDAEngine::AnsiStrToBoolean(const std::string& text)
{
    return EngineStrToBoolean(text);
}

std::string TQUELDAEngine::FloatToAnsiStr(double value)
{
    return FloatToEngineStr(value);
}

double TQUELDAEngine::AnsiStrToFloat(const std::string& text)
{
    return EngineStrToFloat(text);
}

// ---- process-wide objects ----------------------------------------------------

TQUELDAEngine* GetDefaultEngine()
{
    return gDefaultEngine;
}

TQUELDAEngineInstance* GetEngineInstance()
{
    return gEngineInstance;
}

// Null when no engine component exists, so it can be called before initialization and after
// shutdown.
TQUELDASession* GetDefaultSession()
{
    return gEngineInstance != nullptr ? gEngineInstance->DefaultSession() : nullptr;
}

// A second call does nothing while the default engine exists. The engine component comes before
// the session because its constructor creates the instance that holds the session list.
void InitializeEngineComponents()
{
    if (gDefaultEngine != nullptr)
        return;
    gDefaultEngine = new TQUELDAEngine(nullptr);
    gDefaultSessionComponent = new TQUELDASession(nullptr);
    gDefaultSessionComponent->SetSessionName("Default");
}

// If this was the last engine component, deleting it also shuts the engine down and frees all
// sessions, the default one included. With other components left, the instance and its sessions
// live on.
void FinalizeEngineComponents()
{
    TQUELDAEngine* engine = gDefaultEngine;
    // Cleared first, so GetDefaultEngine does not return the component while its destructor runs.
    // Without a preceding initialization the delete acts on null and does nothing.
    gDefaultEngine = nullptr;
    delete engine;
    gDefaultSessionComponent = nullptr;
}
