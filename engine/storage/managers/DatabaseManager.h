// The database manager: the engine-side object of one open database of one
// session. It keeps the table managers of the tables open in the database
// (one per table, sorted by name), the database's lock manager with its lock
// file, and the transaction state; every operation that has to see all open
// tables goes through it: create, open, close, rename, delete, test and list
// tables, temporary table names, and transactions (unrestricted: the whole
// database; restricted: a list of tables).
// Used by the owning session's thread only; it has no lock of its own.
// Between sessions and processes the lock file orders the work: database
// transaction lock, then a table's transaction lock, then its write lock,
// then record locks.
#pragma once

#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/FileServices.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/session/SessionLinks.h"
#include "engine/foundation/files/StorageLinks.h"
#include "engine/storage/managers/DatabaseStatement.h"
#include "engine/storage/managers/TableManager.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TQUELDAEngineManager;
class TQUELDARemoteClient;

class TQUELDADatabaseManager : public TQUELDASessionDatabase, public TQUELDALockDatabase {
public:
    // A database of the session named NewName (first 60 characters) in the
    // normalised folder NewDirectory. A local database opens (or creates)
    // its lock file: 10221 when it stays in use, the file errors otherwise.
    TQUELDADatabaseManager(TQUELDASessionManager& Owner, const std::string& NewName,
                           const std::string& NewDirectory);
    // Rolls back an open transaction and frees the table managers.
    ~TQUELDADatabaseManager() override;

    // What the session manager uses to make its database managers.
    static TQUELDADatabaseFactory Factory();

    TQUELDASessionManager& SessionManager() const { return FSessionManager; }
    TQUELDAEngineManager& EngineManager() const;

    // --- TQUELDASessionDatabase / TQUELDALockDatabase ------------------------------
    std::string Name() const override { return FName; }
    std::string Directory() const override { return FDirectory; }
    std::uint16_t UseCount() const override { return FUseCount; }
    void IncUseCount() override { ++FUseCount; }
    void DecUseCount() override;
    bool Resetting() const override { return FResetting; }
    void SetKeepTablesOpen(bool Value) override { FKeepTablesOpen = Value; }
    void SetRemoteInfo(std::int32_t RemoteID, bool ReadOnly) override;
    std::int32_t RemoteID() const override { return FRemoteID; }
    // Rolls back an open transaction, then resets every registered statement
    // (they stay registered); with ResetCursors also releases the locks of
    // every table manager.
    void Reset(bool ResetCursors) override;
    void SetEventHandlers(const TQUELDADatabaseEventHandlers& Handlers) override;
    bool InMemory() const override;
    // The table names without extension (files of the folder, or in-memory
    // files of the in-memory database).
    void ListTableNames(std::vector<std::string>& TableNameList) override;
    // The name in a remote session or on the server, else the folder
    // without its trailing delimiter: the name every error of it carries.
    std::string ProperDatabaseName() const override;

    bool ReadOnly() const { return FReadOnly; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    bool IsRemote() const { return FSessionManager.IsRemote(); }
    bool HasOpenTables() const { return !FTableManagers.empty(); }
    TQUELDADatabaseLockManager* LockManager() const { return FLockManager.get(); }
    std::uint16_t ProgressPercent() const { return FSessionManager.ProgressPercent(); }

    // --- Tables -----------------------------------------------------------------------
    // A table name without folder and data extension (the temporary data
    // extension for a temporary table), cut to 60 characters.
    std::string BaseTableName(const std::string& TableName, bool IsTemporary) const;
    // The open table manager of the name, nullptr when none.
    TQUELDATableManager* FindTableManager(const std::string& TableName, bool IsTemporary = false) const;
    std::size_t TableManagerCount() const { return FTableManagers.size(); }

    // Creates the table's files and returns its table manager, open and
    // exclusive. Raises 11013 in a read-only database or when the table is
    // in use or in a transaction, and the errors of the files.
    TQUELDATableManager* CreateTable(const std::string& NewTableName, std::int32_t NewLocaleID,
                                     std::uint16_t NewUserMajorVersion, std::uint16_t NewUserMinorVersion,
                                     bool NewEncrypted, const std::string& NewPassword,
                                     const std::string& NewDescription, std::int32_t NewIndexPageSize,
                                     std::int32_t NewBlobBlockSize, std::int32_t NewLastAutoIncID,
                                     std::span<const TQUELDAFieldDefinition> FieldDefinitions,
                                     std::uint8_t NumberOfIndexes,
                                     const TQUELDAIndexDefinitionSlots& IndexDefinitions, bool IsTemporary,
                                     bool UseTemporaryFlag, bool IsResultSet);
    // What CreateTable refuses before it replaces a table: 11013 in a
    // read-only database, or when the table of the name is in use or in a
    // transaction.
    void CheckTableReplaceable(const std::string& TableName, bool IsTemporary = false);
    // Hands the temporary table just made by CreateTable (open, its one use
    // the creation's) to the next opening of its name as it is, instead of a
    // close and an opening that reads back the headers and definitions just
    // written: a statement's own result table, which its cursor opens right
    // after. The table must have been made with the file flags an opening
    // sets (CreateTable's UseTemporaryFlag true, IsResultSet false).
    void HandOverCreatedTable(TQUELDATableManager& TableManager);
    // Ends the creation's use of a table handed over that no opening took
    // (the opening failed, or asked for something else), as a close right
    // after the creation would have.
    void ReleaseHandOver();
    // Opens the table (sharing the table manager of an earlier open). A
    // table opened during an unrestricted transaction joins it. Raises 11013
    // for an exclusive open of a table in use (or in use exclusively), and
    // the errors of the table manager's open.
    TQUELDATableManager* OpenTable(const std::string& ExistingTableName, const std::string& ExistingErrorTableName,
                                   bool IsExclusive, bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                                   bool IsSystemOpen, bool DoHeaderChecks);
    // Ends one use; an unused table manager in no transaction is freed
    // (unless the database keeps shared tables open). 11010 for a table
    // manager that is not this database's.
    void CloseTable(TQUELDATableManager* ExistingTableManager, bool FreeIfTemporary, bool IsResultSet,
                    bool IsSourceTable, bool IsSystemOpen);
    // 11013 in a read-only database or for a table in use; the file errors
    // of a rename or deletion. 9219 when the files are renamed or deleted
    // but the sync of their folder failed: the change is made and stays.
    void RenameTable(const std::string& ExistingTableName, TQUELDADatabaseManager& NewDatabaseManager,
                     const std::string& NewTableName, bool BackupExtensions);
    void DeleteTable(const std::string& ExistingTableName);
    // Raises the system's error when it cannot tell whether the data file
    // is there (never taken for a missing table).
    bool TableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary);
    // A free temporary table name: five digits of the thread's identifier, a
    // counter and the data extension. The counter goes on from the name
    // given last (16 bits, round), so a statement with several result
    // tables checks one name per table instead of every taken one again;
    // each name is still checked free (this database's tables, the files
    // of another session or process in the folder).
    std::string GetTempTableName();
    // 11013 for a read-only database folder; a remote session's database
    // leaves the refusal to its server.
    void CheckNotReadOnly(const std::string& TableName) const;
    // Closes the unused tables, the parked ones too.
    void CloseUnusedTables();

    // --- Parked tables ------------------------------------------------------------
    // A shared table closed by its last user is parked (TQUELDATableManager::
    // Parked) and the next shared opening of it takes it back; at most
    // MaxParkedTables are kept, or as many tables as were open at once (a
    // join's tables all wait for its next statement, which holds no more
    // than the join held), but never more than ParkedTablesBound; the
    // least recently closed goes first. An
    // exclusive or system opening, a create, rename or delete of the table
    // here drops it first, as do CloseUnusedTables and the database's end.
    static constexpr std::size_t MaxParkedTables = 6;
    static constexpr std::size_t ParkedTablesBound = 64;
    // Whether this database parks tables: a local database on disk, not
    // read-only, that does not keep its tables open anyway.
    bool MayParkTables() const;
    std::size_t ParkedTableCount() const { return FParkedTables.size(); }
    // Drops the parked table of the name (their files close); nothing for none.
    void DropParkedTable(const std::string& TableName);
    void DropParkedTables() { FParkedTables.clear(); }

    // --- Kept result tables ---------------------------------------------------------
    // A statement's temporary result table, local and held in memory, is
    // not deleted when its statement lets it go: it is emptied (as a new
    // execution empties it) and kept, open, under its name, and the next
    // result of the same shape takes it instead of making a new table. At
    // most MaxKeptResultTables are kept, the least recently kept goes first;
    // a table that went to the disk, has BLOB fields, changed its
    // definitions or is in a transaction is closed and deleted as before.
    // The database's end deletes the kept ones with its other tables.
    static constexpr std::size_t MaxKeptResultTables = 8;
    // What a result table is made from: CreateTable's arguments.
    struct TResultTableShape {
        std::vector<TQUELDAFieldDefinition> Fields;
        TQUELDAIndexDefinitionSlots Indexes{};
        std::uint8_t NumberOfIndexes = 0;
        std::int32_t LocaleID = 0;
        std::uint16_t UserMajorVersion = 0;
        std::uint16_t UserMinorVersion = 0;
        std::string Description;
        std::int32_t PageSize = 0;
        std::int32_t BlobBlockSize = 0;
        // Equal where CreateTable reads them: the index slots past
        // NumberOfIndexes, but for the full-text one, make nothing.
        bool operator==(const TResultTableShape& Other) const;
    };
    // Notes the temporary result table just made (or taken back) with its
    // shape, so that its last close keeps it; nothing for a table that may
    // not be kept (remote, encrypted, with BLOB fields).
    void NoteResultTable(TQUELDATableManager& TableManager, TResultTableShape Shape);
    // A kept table of that shape, empty and open with one use, handed over
    // to the next opening of its name (HandOverCreatedTable); nullptr when
    // none is kept.
    TQUELDATableManager* TakeKeptResultTable(const TResultTableShape& Shape);
    std::size_t KeptResultTableCount() const;
    // Closes (and so deletes) the kept result tables.
    void DropKeptResultTables();

    // --- Transactions -------------------------------------------------------------------
    // Nothing in a read-only database or while a transaction is open.
    // Without tables: the whole database (10229 when the database's
    // transaction lock is not had within the transaction lock time-out);
    // with tables: only those, each under its own transaction lock, taken in
    // ascending order of the tables' lock-file identifiers. A failed start
    // leaves no transaction.
    void StartTransaction(bool NoRemoteCall, const std::vector<std::string>& TablesList = {});
    // Writes every change of the transaction atomically, also over several
    // tables (10229 when the database write lock is not had). With
    // ReleaseLocks the transaction ends; without, it goes on. A failed
    // commit (9217, 9218, the locks' errors) rolls the whole transaction
    // back and raises the error: the files stay as before the commit.
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall);
    // On a remote database a commit whose answer was lost after the server
    // received it ends the transaction here too and raises
    // EndTransactionOfUnknownOutcome's error; one of a transaction with a
    // lost write is not sent (EndTransactionWithLostWrite). A commit or
    // rollback the server refuses for having no transaction ends it here:
    // after an earlier lost answer of the transaction with that same error,
    // a rollback sent again after its own lost answer as done, otherwise
    // with the server's refusal (11950), which is what happened.
    void RollbackTransaction(bool NoRemoteCall);
    // The check at the entry of every whole-table operation (emptying,
    // optimising, copying, altering, verifying, repairing, upgrading,
    // deleting and renaming a table, adding and deleting an index, a
    // SELECT INTO, backup and restore): while this database has a
    // transaction in progress the work is refused with 11950 ("Transaction
    // already in progress for <database> database, ...") naming TableName
    // (empty for work on the database: backup, restore), and the
    // transaction is left as it was: such work cannot be part of a
    // transaction, and committing the transaction first would store what
    // its owner may still roll back. Callers check before they open the
    // table, so that a refused call holds nothing of it either.
    void CheckTransaction(const std::string& TableName = {}) const;
    bool InTransaction() const { return FInTransaction; }
    // A remote transaction whose end the server may or may not have carried
    // out: it ends here (after a rollback request to the server when
    // RollBackOnServer, whose failure or refusal changes nothing), and 11276
    // with kvx::wire::TransactionOutcomeUnknown tells the caller that its
    // changes may or may not be stored.
    [[noreturn]] void EndTransactionOfUnknownOutcome(bool RollBackOnServer);
    // Whether an answer of the open remote transaction was lost since its
    // start (its requests may have run on the server).
    bool RepliesLostInTransaction() const;
    // A request of this remote database that may write rows of its open
    // transaction (kvx::wire::MayWriteInTransaction) went out and its
    // answer was lost: it ran on the server or not, and nothing tells the
    // client which. From then on the transaction is no longer whole: its
    // commit (by request or SQL) is refused with 11323 and the transaction
    // rolled back (EndTransactionWithLostWrite); a rollback works as ever.
    // Nothing outside a transaction.
    void NoteLostWrite();
    bool WriteLostInTransaction() const { return FInTransaction && FLostWrite; }
    // Rolls the transaction back on the server and here, and raises 11323
    // naming the database and the server. A rollback that cannot reach the
    // server is owed (SettleOwedRollback).
    [[noreturn]] void EndTransactionWithLostWrite();
    // A transaction this client ended while its rollback could not reach
    // the server may still be open there, where the next start would do
    // nothing and the next writes would join it: before a start and before
    // a write outside a transaction the rollback is sent first (any answer
    // of the server, a refusal for having none above all, settles it).
    // Raises the connection's errors (11276, 11280), and the start or write
    // is not sent then.
    void SettleOwedRollback();
    // Releases every table, record and semaphore lock that this database's
    // cursors hold (a session whose client is gone).
    void ReleaseLocks();
    // When set, no transaction trigger fires (maintenance, the server's own work).
    bool SuppressTriggers = false;
    // The write lock a table of the transaction needs before it spills: the
    // table's own (restricted) or the database's (unrestricted), held until
    // the transaction ends. Raises 10227 / 10229.
    void WriteLockForSpill(TQUELDATableManager& TableManager);
    bool SpillWriteLocked() const { return FSpillWriteLocked; }
    bool RestrictedTransaction() const { return FRestrictedTransaction; }

    // --- Backup and restore (maintenance/Backup.cpp; docs/maintenance.md) ---------------
    // Refused (11950) while the database has a transaction in progress
    // (CheckTransaction). Copies the listed tables (names with
    // or without the data extension) into the backup file BackupName at
    // Compression 0 to 9, under the database transaction lock and each
    // table's read lock; the file is written under BackupName + "-bak" and
    // renamed into place when complete. Log lines and stepped progress go
    // to OnLog and OnSteppedProgress; an error is logged ("Error during
    // backup of database ...") and gives false, leaving no partial file
    // and an older backup of the name as it was. Raises 9219 when the new
    // backup is in place (the older one gone) but the sync of its folder
    // failed: it is made, but may not survive a crash of the system.
    bool Backup(const std::string& BackupName, const std::string& BackupDescription, std::uint8_t Compression,
                const std::vector<std::string>& BackupTables, bool SendProgress, bool SendLog);
    // The engine error that made the last local Backup give false, with the
    // file it names and what the system reported; null after a successful
    // one, before any, and for a backup on a server.
    const EQUELDAEngineError* BackupError() const { return FBackupError ? &*FBackupError : nullptr; }
    // The description, date and table names of a backup file; false (no log
    // line) when it cannot be read or is foreign.
    bool BackupInfo(const std::string& BackupName, std::string& BackupDescription, double& BackupDateTime,
                    std::vector<std::string>& BackupTables);
    // Refused as Backup is inside a transaction. Restores the listed tables
    // found in the backup file under their stored names: every file into a synced temporary, then all tables swapped in
    // together (SafeSwap.h). A foreign file or unsafe stored name (12036), a
    // bad size (9217), a table in use (11013) or any other error is logged
    // and gives false with every table as before. Raises 9219 when every
    // table is restored but a folder sync after the swap failed: the
    // tables are the backup's, but may not survive a crash of the system.
    bool Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables, bool SendProgress,
                 bool SendLog);

    // --- Statements ----------------------------------------------------------------------------
    // Registers a statement manager of this database (not owned); a statement
    // already registered is not added twice.
    void AddStatementManager(TQUELDADatabaseStatement* StatementManager);
    // Unregisters it and tells the session (DoRemoveStatementManager);
    // nothing for one that is not registered.
    void RemoveStatementManager(TQUELDADatabaseStatement* StatementManager);
    std::size_t StatementManagerCount() const { return FStatementManagers.size(); }

    // --- Events ------------------------------------------------------------------------------
    TQUELDASteppedProgressEvent OnSteppedProgress;
    TQUELDALogEvent OnLog;
    // A local database names the file being copied: its base name and
    // " (data)", " (indexes)" or " (BLOBs)" by its extension; other files
    // raise no event. A remote step text is passed on unchanged.
    void DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone);
    void DoLog(const std::string& LogMessage);
    // Names a note of the folder that a recovery left alone (NoteTrust.h),
    // once per database: through OnLog when it is set, else when the
    // first log handler is set (SetEventHandlers).
    void ReportLeftAlone(const std::string& Message);
    // What ReportLeftAlone named so far.
    const std::vector<std::string>& LeftAloneReports() const { return FLeftAlone; }
    // Runs one step after a commit point: an error is logged ("Error after
    // the commit of " + What + " - " + its message), never raised.
    void AfterCommitStep(const std::function<void()>& Step, const std::string& What);

    // The component-level database object of the trigger dispatch; owned.
    TQUELDABaseObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
    void SetCallbackDatabaseObject(std::unique_ptr<TQUELDABaseObject> Value)
    {
        FCallbackDatabaseObject = std::move(Value);
    }

    // --- Remote requests (remote sessions) -------------------------------------------------
    // The session's connection to the server.
    TQUELDARemoteClient& RemoteConnection() const;
    // Forwards to the session's connection.
    void StartRemoteRequest();
    void EndRemoteRequest();
    void CheckForConnection();
    void SetRequestCode(std::uint16_t Code);
    void BeginPack();
    void Pack(const void* Buffer, std::int32_t Size);
    void PackString(const std::string& Value);
    void EndPack();
    void Send();
    std::int32_t Unpack(void* Buffer, std::int32_t Size);
    std::string UnpackString();
    // Raises the error the reply carries (the server's code and names).
    void CheckForException();
    // Sends the packed request and reads its reply (ReceiveReply). After a
    // lost connection it reconnects (asking) and sends the request once more
    // when its send failed or it only reads; otherwise 11276, as also for a
    // declined reconnect.
    void SendReceive();
    // Reads replies until one is not a stepped-progress (4) or log (5)
    // callback; those go to DoSteppedProgress and DoLog.
    void ReceiveReply();
    // The connected server's version (4.06 = 40600) and build number.
    std::int64_t RemoteEngineVersion() const;
    std::int32_t RemoteEngineBuildNumber() const;

private:
    // 9219 for the table (with the last error's number).
    [[noreturn]] void RaiseNotDurable(const std::string& TableName);
    // One request of this database: its remote ID first, then Items; Reply
    // reads the answer. Raises what SendReceive and the reply raise.
    void RemoteRequest(std::uint16_t Code, const std::function<void()>& Items,
                       const std::function<void()>& Reply = nullptr);
    void RemoteListTableNames(std::vector<std::string>& TableNameList);
    bool RemoteTableExists(const std::string& SearchTableName);
    void RemoteStartTransaction(const std::vector<std::string>& TablesList);
    void RemoteCommitTransaction(bool ForceFlush, bool ReleaseLocks);
    void RemoteRollbackTransaction();
    // Position of the name among the sorted table managers; true when found.
    bool FindTableManagerPos(std::string_view Key, std::size_t& Pos) const;
    std::size_t PositionOf(const TQUELDATableManager* TableManager) const;
    void InsertTableManager(std::unique_ptr<TQUELDATableManager> TableManager);
    std::unique_ptr<TQUELDATableManager> ExtractTableManager(const TQUELDATableManager* TableManager);
    // The parked table manager of the name, taken out of the parked ones.
    std::unique_ptr<TQUELDATableManager> TakeParkedTable(const std::string& TableName);
    // Closes the files of an idle table that the database keeps open.
    void CloseKeptTable(TQUELDATableManager& TableManager);
    void CountClientUse(TQUELDATableManager& TableManager, bool IsResultSet, bool IsSourceTable, bool Add);
    // The key a table manager is sorted by: a part of its name.
    std::string_view KeyOf(const TQUELDATableManager& TableManager) const;
    // BaseTableName as a part of TableName.
    std::string_view TableKey(std::string_view TableName, bool IsTemporary) const;
    void StartRestricted(const std::vector<std::string>& TablesList);
    // A commit that changes several tables: their groups name one database
    // journal, whose removal is the commit point. False when the folder
    // sync after that removal failed: committed, but maybe not on the disk.
    bool CommitTables(const std::vector<TQUELDATableManager*>& Tables,
                      const std::vector<TQUELDATableManager*>& Changed, bool ForceFlush, bool ReleaseLocks);
    void EndFailedCommit(const std::vector<TQUELDATableManager*>& Tables);
    void StartUnrestricted();
    // The server's rollback of the transaction this client ends; owed
    // (FRollbackOwed) when it cannot be sent now.
    void RollBackOnServerOrOwe();

    TQUELDASessionManager& FSessionManager;
    std::int32_t FRemoteID = 0;
    std::string FName;
    std::string FDirectory;
    // ReportLeftAlone: every text named, and how many went to a log.
    std::vector<std::string> FLeftAlone;
    std::size_t FLeftAloneLogged = 0;
    bool FReadOnly = false;
    bool FKeepTablesOpen = false;
    std::unique_ptr<TQUELDADatabaseLockManager> FLockManager;
    // Sorted by KeyOf; FTableMembers holds the same tables, so that a table
    // is found among them by its key (a statement with thousands of result
    // tables closes each in its turn).
    std::vector<std::unique_ptr<TQUELDATableManager>> FTableManagers;
    std::unordered_set<const TQUELDATableManager*> FTableMembers;
    // Parked table managers, the most recently closed last.
    std::vector<std::unique_ptr<TQUELDATableManager>> FParkedTables;
    // The most table managers open at once so far.
    std::size_t FMostTablesOpen = 0;
    // The result tables noted by NoteResultTable: in use, or kept (open,
    // emptied, their one use the database's). Order is the noting's:
    // a kept table of a shape is taken latest noted first, and beyond
    // MaxKeptResultTables the earliest noted goes.
    struct TResultTableNote {
        TQUELDATableManager* Table = nullptr;
        TResultTableShape Shape;
        std::uint64_t DataVersion = 0;
        std::uint64_t IndexVersion = 0;
        // The engine's memory and cache bounds the table was made under.
        std::array<std::int64_t, 10> Bounds{};
        bool Kept = false;
        std::uint64_t Order = 0;
        // A note of the server's statement counts against its memory bounds
        // with the table it stands for.
        TQUELDAMemoryCharge Charged{static_cast<std::int64_t>(sizeof(TResultTableNote))};
    };
    std::array<std::int64_t, 10> TableBounds() const;
    // Looked up by table: a UNION of thousands of queries notes a result
    // table for each.
    std::unordered_map<const TQUELDATableManager*, TResultTableNote> FResultTables;
    // The kept ones (at most MaxKeptResultTables + 1), earliest noted first.
    std::vector<TResultTableNote*> FKeptResultTables;
    std::uint64_t FNextResultNote = 0;
    void ForgetResultTable(const TQUELDATableManager* TableManager);
    void UnkeepResultTable(TResultTableNote& Note);
    // Empties and keeps a noted result table at its last close; false (the
    // note gone) when it must be closed as any table.
    bool KeepResultTable(TQUELDATableManager& TableManager, bool IsResultSet, bool IsSourceTable);
    // The created table that the next opening of its name takes over.
    const TQUELDATableManager* FHandedOver = nullptr;
    // The counter of the next temporary table name to try.
    std::uint16_t FNextTempName = 0;
    std::vector<TQUELDATableManager*> FTransactionTableManagers;
    std::vector<TQUELDADatabaseStatement*> FStatementManagers;  // registered, not owned
    std::uint16_t FUseCount = 0;
    bool FResetting = false;
    bool FInTransaction = false;
    bool FRestrictedTransaction = false;
    std::optional<EQUELDAEngineError> FBackupError;
    bool FSpillWriteLocked = false; // the database write lock taken for a spill
    std::uint32_t FLostRepliesAtStart = 0; // the remote client's lost answers when the transaction started
    bool FLostWrite = false;               // a write of the open transaction lost its answer (NoteLostWrite)
    bool FRollbackOwed = false;            // a server rollback not yet sent (SettleOwedRollback)
    std::unique_ptr<TQUELDABaseObject> FCallbackDatabaseObject;
};
