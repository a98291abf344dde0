// Engine components: the database component. It stands for one open engine
// database of a session: a folder of tables, or the in-memory database
// "Memory". Opening it asks the session object for a database manager,
// which it keeps as its handle; the table components register with it as
// clients. It also runs transactions. Paths use "/" ("\" is accepted and
// turned into "/").
#pragma once

#include "engine/components/ComponentHelpers.h"
#include "platform/data/Connection.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StringList.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

class EQUELDAEngineError;
class TQUELDADatabaseManager;
class TQUELDACursorDatabaseLink;
class TQUELDASession;
class TQUELDADBDataSet;
class TQUELDAQuery;
namespace data {
class TParams;
}

class TQUELDADatabase : public data::TCustomConnection {
public:
    using TDatabaseNotifyEvent = std::function<void(TQUELDADatabase* Sender)>;
    using TSteppedProgressEvent = std::function<void(TQUELDADatabase* Sender, const std::string& Step,
                                                     std::uint16_t PercentDone)>;
    using TLogEvent = std::function<void(TQUELDADatabase* Sender, const std::string& LogMessage)>;

    // Binds to the owner when it is a session, else to the default session.
    explicit TQUELDADatabase(data::TComponent* owner = nullptr);
    ~TQUELDADatabase() override;

    std::string EngineVersion() const;
    const std::string& DatabaseName() const { return FDatabaseName; }
    // A path on a non-temporary component: "Database name '%s' is not
    // valid"; a name another component of the session holds: "Database
    // name '%s' already exists". Needs a closed database when changed.
    void SetDatabaseName(const std::string& value);
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(const std::string& value);
    const std::string& RemoteDatabase() const { return FRemoteDatabase; }
    void SetRemoteDatabase(const std::string& value);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool value);
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& value);
    bool StoreConnected = true;
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }

    TQUELDADatabaseManager* Handle() const { return FHandle; }
    // True while the open database refuses every change: its folder, its
    // lock file or (for a server's database) the server said it may only be
    // read. A closed database is not read-only.
    bool ReadOnly() const;
    // The cursors' view of the open database.
    TQUELDACursorDatabaseLink* Link() const { return FLink.get(); }
    bool InTransaction() const;
    TQUELDASession* Session() const { return FSession; }
    bool AcquiredHandle() const { return FAcquiredHandle; }

    // Transactions. "Cannot perform this operation on a closed database";
    // "Database '%s' already has an active transaction"; "Database '%s' has
    // no active transaction".
    virtual void StartTransaction(const rtl::TStringList* tables = nullptr);
    virtual void Commit(bool forceFlush = true);
    virtual void Rollback();

    // Backup and restore of tables (an open database): the manager's result;
    // progress and log lines go to the events while the call runs.
    bool Backup(const std::string& backupName, const std::string& backupDescription, std::uint8_t compression,
                const rtl::TStringList& backupTables);
    // Why the last Backup gave false: the engine error naming the file, with
    // what the system reported; null when unknown (after a success, on a
    // network book).
    const EQUELDAEngineError* BackupError() const;
    bool BackupInfo(const std::string& backupName, std::string& backupDescription, rtl::TDateTime& backupDateTime,
                    rtl::TStringList& backupTables);
    bool Restore(const std::string& backupName, const rtl::TStringList& backupTables);

    // Runs SQL text (a script too) on this database, opened first, through
    // `query` or a query of its own; `params` are copied into the query's
    // parameters. Returns the rows the statements affected.
    std::int32_t Execute(const std::string& sql, const data::TParams* params = nullptr,
                         TQUELDAQuery* query = nullptr);

    void CloseDataSets();
    void ValidateName(const std::string& name);
    TQUELDADBDataSet* GetDataSet(int index) const;

    // Use count of the session's OpenDatabase / CloseDatabase.
    int RefCount() const { return FRefCount; }
    void AddRef() { ++FRefCount; }
    int Release() { return --FRefCount; }

    // Binds to the session named SessionName (strict: an unknown name
    // raises and the session is activated).
    void BindSession(bool strict);
    // Attaches an existing database manager (trigger calls).
    void AttachHandle(TQUELDADatabaseManager* handle);
    void DetachHandle();
    // The bound session is being destroyed.
    void SessionGone(TQUELDASession* session);

    TDatabaseNotifyEvent OnStartTransaction, OnCommit, OnRollback;
    TSteppedProgressEvent OnBackupProgress, OnRestoreProgress;
    TLogEvent OnBackupLog, OnRestoreLog;

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() const override { return FHandle != nullptr; }
    void Loaded() override;

private:
    void CheckOpen() const;
    void CheckClosed() const;

    TQUELDASession* FSession = nullptr;
    TQUELDADatabaseManager* FHandle = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> FLink;
    bool FAcquiredHandle = false;
    bool FTemporary = false;
    bool FKeepConnection = true;
    bool FKeepTablesOpen = false;
    int FRefCount = 0;
    std::string FDatabaseName, FDirectory, FRemoteDatabase, FSessionName;
};

// Whether `error` tells that a transaction's end (a commit, or a rollback
// after a lost answer) reached the server but its answer was lost: the
// transaction has ended, and its changes may or may not be stored (11276
// with the engine's message for it). The caller reads what is stored.
bool IsTransactionOutcomeUnknown(const std::exception& error);
