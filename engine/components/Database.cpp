// Engine components: the database component.
#include "engine/components/Database.h"
#include "engine/components/Query.h"

#include "engine/components/DataSet.h"
#include "engine/components/Engine.h"
#include "engine/components/Session.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Win1252.h"

using kvx::components::FromEngine;
using kvx::components::SlashPath;
using kvx::components::ToEngine;
using kvx::components::TrimSlashes;

// Implements a connection component around an engine database manager kept in FHandle; a non-null
// handle is what counts as open. DoConnect binds a session, has it open the database and builds
// FLink on the result, and DoDisconnect closes the registered datasets before it drops the link
// and gives the manager back. Transactions, backup and restore need that handle and raise without
// it, while Execute opens the database first. AttachHandle puts the component over a manager
// opened elsewhere, which is then never closed from here. Text crosses to the engine through
// ToEngine and comes back through FromEngine.
TQUELDADatabase::TQUELDADatabase(data::TComponent* owner) : data::TCustomConnection(owner)
{
    FSession = dynamic_cast<TQUELDASession*>(owner);
    if (FSession == nullptr)
        FSession = GetDefaultSession();
    // With no session at all the component stays unbound; BindSession tries again from
    // SetSessionName, Loaded and DoConnect.
    if (FSession != nullptr) {
        FSessionName = FSession->SessionName();
        FSession->AddDatabase(this);
    }
}

TQUELDADatabase::~TQUELDADatabase()
{
    Destroying();
    // Closing has to happen here: in the base destructor the DoDisconnect override would no longer
    // be reached. An exception leaving a destructor ends the program, so it is swallowed.
    try {
        SetConnected(false);
    } catch (...) {
    }
    if (FSession != nullptr)
        FSession->RemoveDatabase(this);
}

std::string TQUELDADatabase::EngineVersion() const
{
    return QUELDAEngineVersionText;
}

void TQUELDADatabase::CheckOpen() const
{
    if (FHandle == nullptr)
        data::DatabaseError("Cannot perform this operation on a closed database");
}

void TQUELDADatabase::CheckClosed() const
{
    if (FHandle != nullptr)
        data::DatabaseError("Cannot perform this operation on an open database");
}

void TQUELDADatabase::SetDatabaseName(const std::string& v)
{
    const std::string value = SlashPath(v);
    // While the component is being loaded the name is stored unchecked. Loaded then calls
    // BindSession, which runs ValidateName.
    if (ComponentState().Contains(data::csReading)) {
        FDatabaseName = value;
        return;
    }
    // Tested before CheckClosed, so assigning the present name to an open database is harmless and
    // does not raise.
    if (value == FDatabaseName)
        return;
    CheckClosed();
    // Only a temporary database may carry a path as its name, so SetTemporary(true) must come
    // before such a name is set.
    if (!FTemporary && !value.empty() && kvx::components::LooksLikePath(value))
        data::DatabaseErrorFmt("Database name '%s' is not valid", {value});
    ValidateName(value);
    FDatabaseName = value;
}

void TQUELDADatabase::SetDirectory(const std::string& v)
{
    std::string value = SlashPath(v);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.erase(value.begin());
    // The size test keeps a lone "/", which would otherwise become an empty directory.
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    if (value == FDirectory)
        return;
    CheckClosed();
    FDirectory = value;
}

void TQUELDADatabase::SetRemoteDatabase(const std::string& v)
{
    const std::string value = TrimSlashes(SlashPath(v));
    if (value == FRemoteDatabase)
        return;
    CheckClosed();
    FRemoteDatabase = value;
}

void TQUELDADatabase::SetKeepConnection(bool value)
{
    if (value == FKeepConnection)
        return;
    FKeepConnection = value;
    // Switching the flag off closes at once only when no counted user is left; with FRefCount
    // above 0 the database stays open.
    if (!value && FRefCount == 0)
        SetConnected(false);
}

void TQUELDADatabase::SetKeepTablesOpen(bool value)
{
    // DoConnect passes the flag to OpenDatabase, so a change could not reach a database that is
    // already open.
    CheckClosed();
    FKeepTablesOpen = value;
}

void TQUELDADatabase::SetSessionName(const std::string& value)
{
    if (value == FSessionName)
        return;
    CheckClosed();
    FSessionName = value;
    // The non-strict bind accepts a name no session has yet: FSession then keeps its old value
    // until DoConnect binds strictly.
    BindSession(false);
}

// Keeps database names unique within the session. An empty name or an unbound component passes
// unchecked.
void TQUELDADatabase::ValidateName(const std::string& name)
{
    if (name.empty() || FSession == nullptr)
        return;
    TQUELDADatabase* other = FSession->FindDatabase(name);
    if (other == nullptr || other == this)
        return;
    // A temporary database that nobody counts a use of gives way to the new name; any other holder
    // of the name makes the call raise.
    if (!other->Temporary() || other->RefCount() != 0)
        data::DatabaseErrorFmt("Database name '%s' already exists", {name});
    // The destructor closes the database and takes it off the session's list, so pointers to it
    // are invalid from here on.
    delete other;
}

void TQUELDADatabase::BindSession(bool strict)
{
    if (ComponentState().Contains(data::csDestroying)) {
        FSession = nullptr;
        return;
    }
    TQUELDASession* found = nullptr;
    if (FSessionName.empty())
        found = GetDefaultSession();
    else if (strict)
        found = GetEngineInstance()->GetSessionByName(FSessionName);
    else
        found = GetEngineInstance()->FindSession(FSessionName);
    // When nothing is found the present binding stays and the name is not checked.
    if (found == nullptr)
        return;
    // Leaves the old session's list before joining the new one, so the component is not registered
    // with both.
    if (found != FSession) {
        if (FSession != nullptr)
            FSession->RemoveDatabase(this);
        FSession = found;
        FSession->AddDatabase(this);
    }
    // A name that was free in the old session may be taken in the new one. On a clash the name is
    // cleared and the error passed on, but the move to the new session stands.
    try {
        ValidateName(FDatabaseName);
    } catch (...) {
        FDatabaseName.clear();
        throw;
    }
    if (strict)
        FSession->SetActive(true);
}

void TQUELDADatabase::SessionGone(TQUELDASession* session)
{
    if (session != FSession)
        return;
    // Must run while FSession is still set, because DoDisconnect gives the manager back through
    // it. A failure must not stop the component from letting go of the session.
    try {
        SetConnected(false);
    } catch (...) {
    }
    FSession = nullptr;
    FSessionName.clear();
    // Falls back to the default session, unless that is the very one going away; then the
    // component stays unbound. The empty session name makes later binds look for the default too.
    if (GetDefaultSession() != nullptr && GetDefaultSession() != session) {
        FSession = GetDefaultSession();
        FSession->AddDatabase(this);
    }
}

void TQUELDADatabase::Loaded()
{
    data::TCustomConnection::Loaded();
    // An open handle may belong to the present session, so the binding is moved only while closed.
    if (!Connected())
        BindSession(false);
}

void TQUELDADatabase::DoConnect()
{
    if (FHandle != nullptr)
        return;
    if (FDatabaseName.empty() && !FTemporary)
        data::DatabaseError("Database name is missing");
    BindSession(true);
    FSession->SetActive(true);
    TQUELDASessionManager* session = FSession->Handle();
    TQUELDASessionDatabase* opened = nullptr;
    // For a remote session the engine gets FRemoteDatabase and no directory; FDatabaseName only
    // identifies the component on this side.
    if (FSession->SessionType() == stRemote) {
        opened = session->OpenDatabase(ToEngine(FRemoteDatabase), "", FKeepTablesOpen, false, false);
    } else {
        const std::string name = ToEngine(TrimSlashes(FDatabaseName));
        // The name "Memory" in any letter case selects the in-memory database; its path comes from
        // the session and FDirectory is ignored.
        if (rtl::SameText(name, "Memory")) {
            std::string path;
            session->DoGetPath(name, path);
            opened = session->OpenDatabase(name, path, FKeepTablesOpen, false, false);
        } else {
            opened = session->OpenDatabase(name, ToEngine(FDirectory), FKeepTablesOpen, false, false);
        }
    }
    // The session may return null or an object of another type. The latter is closed again before
    // raising, so it does not stay open without a user.
    auto* manager = dynamic_cast<TQUELDADatabaseManager*>(opened);
    if (manager == nullptr) {
        if (opened != nullptr)
            session->CloseDatabase(opened, false);
        data::DatabaseError("Cannot perform this operation on a closed database");
    }
    // FHandle is set only after the link exists. If building the link throws, the database goes
    // back to the session and the component still reads as closed.
    try {
        FLink = std::make_unique<TQUELDACursorDatabaseLink>(*manager);
    } catch (...) {
        session->CloseDatabase(opened, false);
        throw;
    }
    FHandle = manager;
    FAcquiredHandle = false;
}

void TQUELDADatabase::DoDisconnect()
{
    if (FHandle == nullptr)
        return;
    // Datasets go first, while the handle and the link they work through are still valid.
    CloseDataSets();
    // The fields are cleared before the manager is closed, so the component already reads as
    // closed if CloseDatabase throws. The link was built on the manager and has to go before it.
    TQUELDADatabaseManager* handle = FHandle;
    FLink.reset();
    FHandle = nullptr;
    FRefCount = 0;
    // An attached manager belongs to whoever passed it in: only its reference back to this
    // component is cleared.
    if (FAcquiredHandle) {
        FAcquiredHandle = false;
        handle->SetCallbackDatabaseObject(nullptr);
        return;
    }
    if (FSession != nullptr && FSession->HandleIfActive() != nullptr)
        FSession->HandleIfActive()->CloseDatabase(handle, false);
}

// Takes name and directory from the manager without the setters' checks. Call it on a closed
// component, since a handle already present would be replaced without being closed.
void TQUELDADatabase::AttachHandle(TQUELDADatabaseManager* handle)
{
    FLink = std::make_unique<TQUELDACursorDatabaseLink>(*handle);
    FHandle = handle;
    FAcquiredHandle = true;
    FDatabaseName = FromEngine(handle->Name());
    FDirectory = FromEngine(handle->Directory());
}

// Forgets the manager but leaves it open for its owner. The name and directory taken over by
// AttachHandle stay.
void TQUELDADatabase::DetachHandle()
{
    CloseDataSets();
    FLink.reset();
    FHandle = nullptr;
    FAcquiredHandle = false;
}

void TQUELDADatabase::CloseDataSets()
{
    // Works from the end of a list that shrinks as it goes. The loop ends only if each pass
    // removes a client, so CloseForDisconnect has to lead to the dataset unregistering; clients of
    // other types are unregistered directly.
    while (DataSetCount() > 0) {
        auto* ds = dynamic_cast<TQUELDADBDataSet*>(DataSets(DataSetCount() - 1));
        if (ds == nullptr) {
            UnRegisterClient(DataSets(DataSetCount() - 1));
            continue;
        }
        ds->CloseForDisconnect();
    }
}

// Gives null when the client at this index is not a TQUELDADBDataSet.
TQUELDADBDataSet* TQUELDADatabase::GetDataSet(int index) const
{
    return dynamic_cast<TQUELDADBDataSet*>(DataSets(index));
}

bool TQUELDADatabase::InTransaction() const
{
    return FHandle != nullptr && FHandle->InTransaction();
}

bool TQUELDADatabase::ReadOnly() const
{
    return FHandle != nullptr && FHandle->ReadOnly();
}

void TQUELDADatabase::StartTransaction(const rtl::TStringList* tables)
{
    CheckOpen();
    if (FHandle->InTransaction())
        data::DatabaseErrorFmt("Database '%s' already has an active transaction", {FDatabaseName});
    // Runs before the engine starts the transaction, so a handler that throws prevents it.
    // OnCommit and OnRollback run afterwards and can no longer stop anything.
    if (OnStartTransaction)
        OnStartTransaction(this);
    // A null `tables` and an empty one look the same to the engine: both arrive as an empty list.
    std::vector<std::string> list;
    if (tables != nullptr)
        for (int i = 0; i < tables->Count(); ++i)
            list.push_back(ToEngine(tables->Strings(i)));
    FHandle->StartTransaction(false, list);
}

void TQUELDADatabase::Commit(bool forceFlush)
{
    CheckOpen();
    if (!FHandle->InTransaction())
        data::DatabaseErrorFmt("Database '%s' has no active transaction", {FDatabaseName});
    FHandle->CommitTransaction(forceFlush, true, false);
    if (OnCommit)
        OnCommit(this);
}

void TQUELDADatabase::Rollback()
{
    CheckOpen();
    if (!FHandle->InTransaction())
        data::DatabaseErrorFmt("Database '%s' has no active transaction", {FDatabaseName});
    FHandle->RollbackTransaction(false);
    if (OnRollback)
        OnRollback(this);
}

namespace {

std::vector<std::string> DatabaseEngineList(const rtl::TStringList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(ToEngine(list.Strings(i)));
    return out;
}

// Installs progress and log handlers in the database manager for one call.
class TDatabaseMaintenanceHooks {
public:
    TDatabaseMaintenanceHooks(TQUELDADatabase& database, TQUELDADatabaseManager& manager,
                              const TQUELDADatabase::TSteppedProgressEvent& progress,
                              const TQUELDADatabase::TLogEvent& log)
        : FManager(manager)
    {
        // The lambda holds its own copy of the event, so reassigning the event during the call has
        // no effect on it. The component is held by reference and must outlive the hooks.
        if (progress)
            manager.OnSteppedProgress = [&database, progress](const std::string& step, std::uint16_t percent) {
                progress(&database, FromEngine(step), percent);
            };
        if (log)
            manager.OnLog = [&database, log](const std::string& text) { log(&database, FromEngine(text)); };
    }
    // Runs on exceptions too, so no handler that refers to the component stays behind in the
    // manager. Handlers set there earlier are not restored.
    ~TDatabaseMaintenanceHooks()
    {
        FManager.OnSteppedProgress = nullptr;
        FManager.OnLog = nullptr;
    }
    // A copy would clear the manager's handlers when destroyed, while the first object still needs
    // them.
    TDatabaseMaintenanceHooks(const TDatabaseMaintenanceHooks&) = delete;
    TDatabaseMaintenanceHooks& operator=(const TDatabaseMaintenanceHooks&) = delete;

private:
    TQUELDADatabaseManager& FManager;
};

} // namespace

bool TQUELDADatabase::Backup(const std::string& backupName, const std::string& backupDescription,
                             std::uint8_t compression, const rtl::TStringList& backupTables)
{
    CheckOpen();
    // Lives until the return value has been computed, so the handlers stay in place for the whole
    // backup.
    TDatabaseMaintenanceHooks hooks(*this, *FHandle, OnBackupProgress, OnBackupLog);
    return FHandle->Backup(ToEngine(SlashPath(backupName)), ToEngine(backupDescription), compression,
                           DatabaseEngineList(backupTables), static_cast<bool>(OnBackupProgress),
                           static_cast<bool>(OnBackupLog));
}

const EQUELDAEngineError* TQUELDADatabase::BackupError() const
{
    return FHandle ? FHandle->BackupError() : nullptr;
}

bool TQUELDADatabase::BackupInfo(const std::string& backupName, std::string& backupDescription,
                                 rtl::TDateTime& backupDateTime, rtl::TStringList& backupTables)
{
    CheckOpen();
    std::string description;
    double when = 0;
    std::vector<std::string> tables;
    const bool ok = FHandle->BackupInfo(ToEngine(SlashPath(backupName)), description, when, tables);
    // The outputs are overwritten even when the result is false, so callers must test the result
    // before using them.
    backupDescription = FromEngine(description);
    backupDateTime = when;
    backupTables.Clear();
    for (const auto& t : tables)
        backupTables.Add(FromEngine(t));
    return ok;
}

bool TQUELDADatabase::Restore(const std::string& backupName, const rtl::TStringList& backupTables)
{
    CheckOpen();
    TDatabaseMaintenanceHooks hooks(*this, *FHandle, OnRestoreProgress, OnRestoreLog);
    return FHandle->Restore(ToEngine(SlashPath(backupName)), DatabaseEngineList(backupTables),
                            static_cast<bool>(OnRestoreProgress), static_cast<bool>(OnRestoreLog));
}

std::int32_t TQUELDADatabase::Execute(const std::string& sql, const data::TParams* params, TQUELDAQuery* query)
{
    SetConnected(true);
    // Owns the query made for this call and frees it on every exit, after RowsAffected has been
    // read. A query passed in stays the caller's and keeps the new SQL text and names.
    std::unique_ptr<TQUELDAQuery> own;
    if (query == nullptr) {
        own = std::make_unique<TQUELDAQuery>(nullptr);
        query = own.get();
    }
    query->Close();
    query->SetSessionName(FSessionName);
    query->SetDatabaseName(FDatabaseName);
    query->SetSQLText(sql);
    if (params != nullptr)
        query->Params().Assign(const_cast<data::TParams*>(params));
    query->ExecSQL();
    return query->RowsAffected();
}

bool IsTransactionOutcomeUnknown(const std::exception& error)
{
    // Both code and message must match: the same code with another message gives false, as does
    // any other exception type.
    const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&error);
    return engine != nullptr && engine->ErrorCode() == QUELDA_REMOTECOMMLOST &&
           engine->ErrorMessage() == kvx::wire::TransactionOutcomeUnknown;
}
