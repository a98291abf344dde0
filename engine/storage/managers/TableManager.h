// The table manager: the shared state of one open table of one database
// manager. Every cursor of that database on the table works through it: the
// table's data, index and BLOB files, the table's entry in the database's
// lock file, record, table and semaphore locks (retried as the session says),
// change detection by the data header's update stamp, the table password
// and the encryption of buffers, and the table's part in a transaction.
// Used by the owning session's thread only; it has no lock of its own.
#pragma once

#include "engine/storage/managers/ChangeCounter.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/objects/Base.h"
#include "engine/foundation/session/SessionPassword.h"
#include "engine/foundation/objects/RecordNumberSet.h"
#include "engine/foundation/objects/SparseBitmap.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/DataFile.h"
#include "engine/storage/tablefiles/IndexFile.h"
#include "engine/storage/tablefiles/TableFileOwner.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class TQUELDADatabaseManager;
class TQUELDASessionManager;
class TQUELDATableLockManager;

// The definitions handed to CreateTable: slot 0 the primary index, 1 .. n the
// secondary indexes, 31 the full-text index.
using TQUELDAIndexDefinitionSlots = std::array<TQUELDAIndexDefinition, QUELDAIndexSlots>;

class TQUELDAWireCodec;
class TQUELDATableManager : public TQUELDABaseObject, public TQUELDATableFileOwner {
public:
    explicit TQUELDATableManager(TQUELDADatabaseManager& Owner);
    // Closes the table (a transaction still open is rolled back).
    ~TQUELDATableManager() override;

    // --- Set by the database manager before an open or create --------------
    const std::string& GetTableName() const { return FTableName; }
    void SetTableName(const std::string& Value)
    {
        FTableName = Value;
        FListKey.reset();
    }
    void SetErrorTableName(const std::string& Value) { FErrorTableName = Value; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value)
    {
        FTemporary = Value;
        FListKey.reset();
    }
    // The table's key in its database's lists: the part of its name that
    // Make gives, taken again only when the name, the temporary flag or the
    // extensions the key depends on have changed since.
    template <class TMake>
    std::string_view ListKey(std::string_view DataExtension, std::string_view TempExtension, TMake&& Make) const
    {
        if (!FListKey || FListKey->DataExtension != DataExtension || FListKey->TempExtension != TempExtension)
            FListKey = TListKey{Make(), std::string(DataExtension), std::string(TempExtension)};
        return FListKey->Key;
    }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    // A table this user could write is only read where the folder's change
    // counter file is another user's that he may not write
    // (TQUELDAChangeCounter::OthersUnwritable): a write is then refused
    // with 11050 naming that file and its owner. Nothing otherwise.
    void RefuseWrite() const;
    bool IsOpen() const { return FIsOpen; }
    bool MissingIndex() const { return FMissingIndex; }
    // Closed and parked: the files stay open here, holding nothing another
    // opening meets, and the headers and clean cache are kept for the next
    // opening, which uses them only when the files and the shared change
    // counter are as they were (docs/journal.md, "Parked tables").
    bool Parked() const { return FParked; }
    // True while every open file of the table is held in memory (a
    // temporary table's files that never went to the disk, or a memory
    // database's).
    bool FilesHeldInMemory();

    // --- Opening, creating and closing ---------------------------------------
    // Opens the three files (a missing index file is recreated with only the
    // automatic primary index and the full-text definition), registers the
    // table in the lock file and reads the headers under the table's read
    // lock. A system open (by the engine itself) does not count as a use.
    // Raises the files' errors (11010 missing data file, 9217 read error,
    // 10498 password, 8961 damaged header); the table is closed again then.
    void OpenTable(bool SystemOpen, bool DoHeaderChecks);
    // Ends one use; the last one writes an exclusive table's buffers (or
    // discards them for a temporary table when FreeIfTemporary), releases
    // every lock and closes the files, unless the database keeps tables open
    // or the table is parked (a shared table the database may park, no
    // system close).
    void CloseTable(bool FreeIfTemporary, bool SystemOpen);
    // Creates the three files with the given (already checked) structure and
    // leaves the table open, exclusively. On failure every file it made is
    // deleted and the error passed on, except once the files have taken
    // their names (the commit point): when the folder sync after it or the
    // opening of the new files failed, the table is made and stays, closed,
    // and 9219 is raised with the system's error (a table of a scratch
    // folder, which goes with its folder, passes the opening's error on).
    void CreateTable(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion, std::uint16_t NewUserMinorVersion,
                     bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
                     std::int32_t NewIndexPageSize, std::int32_t NewBlobBlockSize, std::int32_t NewLastAutoIncID,
                     std::span<const TQUELDAFieldDefinition> FieldDefinitions, std::uint8_t NumberOfIndexes,
                     const TQUELDAIndexDefinitionSlots& IndexDefinitions, bool UseTemporaryFlag, bool IsResultSet);
    // Deletes the data and index files and an existing BLOB file. Raises the
    // file errors of a deletion; false when all are deleted but the sync of
    // their folder failed (the last error set): the table is gone, but a
    // crash of the system may bring it back.
    bool DeleteTable();
    // Renames every existing file into NewDatabaseManager's folder; with
    // BackupExtensions under the backup extensions, replacing such files.
    // Raises the file errors of a rename; false when all are renamed but
    // the sync of a folder failed (the last error set).
    bool RenameTable(TQUELDADatabaseManager& NewDatabaseManager, const std::string& NewTableName,
                     bool BackupExtensions);
    void EmptyTable();
    void EmptyIndex();
    // Writes the buffers and copies the index file to TempDatabaseManager's
    // folder under the index backup extension.
    void InternalBackupIndex(TQUELDADatabaseManager& TempDatabaseManager);
    // Before a change that keeps the old index beside the table: another
    // user's file under the kept index's name, beside a table he may not
    // read, is named with its owner (11050; 11048 for a link) before anything changes.
    void RefuseForeignIndexBackup();
    // Unless RemoveOnly, overwrites the index file from that copy (its
    // cached pages are dropped and its header and definitions re-read).
    // Then deletes the copy (RemoveBackup), or moves it into the table's own
    // folder when it lies elsewhere.
    void InternalRestoreIndex(TQUELDADatabaseManager& TempDatabaseManager, bool RemoveOnly, bool RemoveBackup);
    // Full name of one of the table's files in its own folder.
    std::string TableFileName(const std::string& Extension) const;

    // --- Headers and counters -------------------------------------------------
    void ReadHeaders();
    void CheckHeaders();
    void RepairHeaders(TQUELDABufferCursor* Cursor, bool VerifyOnly, bool& DataValid, bool& IndexValid,
                       bool& BlobValid);
    void ClearHeaders();
    void UpdateDataHeader(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
                          std::uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword,
                          const std::string& NewDescription, std::int32_t NewIndexPageSize,
                          std::int32_t NewBlobBlockSize, std::int32_t NewLastAutoIncID);
    const TQUELDADataHeader& GetDataHeader() const { return FDataFile.GetHeader(); }
    const TQUELDAIndexHeader& GetIndexHeader() const { return FIndexFile.GetHeader(); }
    const TQUELDABlobHeader& GetBlobHeader() const { return FBlobFile.GetHeader(); }
    void IncRecordCount() { FDataFile.IncRecordCount(); }
    void DecRecordCount() { FDataFile.DecRecordCount(); }
    std::int32_t RecordCount() const { return FDataFile.RecordCount(); }
    void SetRecordCount(std::int32_t Value) { FDataFile.SetRecordCount(Value); }
    std::int32_t GetLastRecordID() const { return FDataFile.LastRecordID(); }
    void SetLastRecordID(std::int32_t Value) { FDataFile.SetLastRecordID(Value); }
    std::int32_t GetNextRecordID() { return FDataFile.NextRecordID(); }
    std::int32_t GetLastAutoIncID() const { return FDataFile.LastAutoIncID(); }
    void SetLastAutoIncID(std::int32_t Value) { FDataFile.SetLastAutoIncID(Value); }
    std::int32_t GetLastBlobSignature() const { return FDataFile.LastBlobSignature(); }
    void SetLastBlobSignature(std::int32_t Value) { FDataFile.SetLastBlobSignature(Value); }
    std::int32_t GetNextBlobSignature() { return FDataFile.NextBlobSignature(); }
    std::uint16_t FieldCount() const { return FDataFile.FieldCount(); }
    std::uint16_t BlobFieldCount() const { return FDataFile.BlobFieldCount(); }
    std::uint8_t IndexCount() const { return FIndexFile.IndexCount(); }
    bool AutoPrimaryIndex() const { return FIndexFile.AutoPrimaryIndex(); }
    std::uint16_t RecordSize() const { return FDataFile.RecordLength(); }
    std::int32_t BlobBlockBufferSize() const { return FDataFile.BlobBlockSize() - 18; }
    std::int32_t IndexPageBufferSize() const { return FDataFile.IndexPageSize() - 13; }
    std::int32_t LocaleID() const { return FDataFile.LocaleID(); }
    std::uint16_t UserMajorVersion() const { return FDataFile.UserMajorVersion(); }
    std::uint16_t UserMinorVersion() const { return FDataFile.UserMinorVersion(); }
    std::string Description() const { return FDataFile.Description(); }
    // The text of the table's password (empty for a plain table).
    const std::string& Password() const { return FDataPassword.Password(); }
    std::int32_t LastDataUpdateStamp() const { return FDataFile.GetHeader().UpdateStamp; }
    std::int32_t LastIndexUpdateStamp() const { return FIndexFile.GetHeader().UpdateStamp; }
    std::int32_t LastBlobUpdateStamp() const;
    // The shared change counter's value (ChangeCounter.h), false where the
    // table has none or the settings switch it off. Loaded under the
    // table's read lock and again after reads, an unmoved value means that
    // no byte of the table's files changed in between.
    bool SharedChangeCount(std::uint64_t& value) const
    {
        if (!FChangeCounter.Valid() || !EngineSettings().SharedChangeCounter)
            return false;
        value = FChangeCounter.LoadAfterRead();
        return true;
    }
    std::int64_t DataFileSize() const { return FDataFile.FileSize(); }
    std::int64_t IndexFileSize() const { return FIndexFile.FileSize(); }
    std::int64_t BlobFileSize() const;
    // Cache statistics of the three files (the BLOB file's 0 without BLOB fields).
    std::uint32_t DataCacheHits() const { return FDataFile.CacheHits(); }
    std::uint32_t DataCacheMisses() const { return FDataFile.CacheMisses(); }
    std::uint32_t DataReads() const { return FDataFile.Reads(); }
    std::uint32_t DataWrites() const { return FDataFile.Writes(); }
    std::uint32_t IndexCacheHits() const { return FIndexFile.CacheHits(); }
    std::uint32_t IndexCacheMisses() const { return FIndexFile.CacheMisses(); }
    std::uint32_t IndexReads() const { return FIndexFile.Reads(); }
    std::uint32_t IndexWrites() const { return FIndexFile.Writes(); }
    std::uint32_t BlobCacheHits() const { return FDataFile.BlobFieldCount() > 0 ? FBlobFile.CacheHits() : 0; }
    std::uint32_t BlobCacheMisses() const { return FDataFile.BlobFieldCount() > 0 ? FBlobFile.CacheMisses() : 0; }
    std::uint32_t BlobReads() const { return FDataFile.BlobFieldCount() > 0 ? FBlobFile.Reads() : 0; }
    std::uint32_t BlobWrites() const { return FDataFile.BlobFieldCount() > 0 ? FBlobFile.Writes() : 0; }
    // Remote tables: the read-only and marked-read-only bytes, then the
    // static information of the data, index and BLOB files (a table marked
    // read-only is read-only). Raises 15002 for a reply that does not hold it.
    void UnpackStaticTableInfo(TQUELDAWireCodec& Codec, std::int64_t ServerVersion);
    // The data file's changing counters from a reply.
    void UnpackVariableTableInfo(TQUELDAWireCodec& Codec) { FDataFile.UnpackVariableTableInfo(Codec); }
    TQUELDADataFile& DataFile() { return FDataFile; }
    TQUELDAIndexFile& IndexFile() { return FIndexFile; }
    TQUELDABlobFile& BlobFile() { return FBlobFile; }

    // --- Buffers ------------------------------------------------------------------
    // The cached record, page or block with its use count raised; false when
    // another process changed the table (the caller repeats its operation).
    bool GetRecord(TQUELDABufferCursor* Cursor, std::int32_t RecordNum, bool ReadAhead, std::uint8_t Direction,
                   TQUELDARecord*& RecordToGet);
    bool GetPage(TQUELDABufferCursor* Cursor, std::uint8_t DefinitionPos, std::int32_t PageNum,
                 TQUELDAPage*& PageToGet);
    bool GetBlock(TQUELDABufferCursor* Cursor, std::int32_t BlockNum, bool ReadAhead, std::uint8_t Direction,
                  TQUELDABlock*& BlockToGet);
    void PutRecord(TQUELDARecord* RecordToPut) { FDataFile.PutRecord(RecordToPut); }
    void PutPage(TQUELDAPage* PageToPut) { FIndexFile.PutPage(PageToPut); }
    void PutBlock(TQUELDABlock* BlockToPut) { FBlobFile.PutBlock(BlockToPut); }
    // A free-standing record or page of this table (not in the cache).
    std::unique_ptr<TQUELDARecord> CreateRecord();
    std::unique_ptr<TQUELDAPage> CreatePage(std::uint8_t IndexPos);

    // Writes the changed buffers and headers (in a transaction only the
    // stamps move in memory) as one write group through the table's journal;
    // the data header's stamp moves whenever any of the three files was
    // written. Raises the files' errors (9217, 9218; 9218 also for a failed
    // sync): the group is rolled back then, the cache dropped and the headers
    // read again, so the files and the table are as before the group.
    void FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                      bool ForceOSFlush);
    void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader);
    // Discards every cached buffer without writing it; a write group that
    // has written part of its changes is rolled back first.
    void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
    void FlushOSBuffers();

    // --- Locks ------------------------------------------------------------------------
    // Locks a record (LockRetryCount + 1 tries, LockWaitTime ms apart).
    // True when change detection found the table changed. Without strict
    // change detection the check runs under the table's read lock, which is
    // given back before the call returns (a table lock the caller holds
    // stays held).
    // Raises 10258 for record 0, a record this table manager already locked,
    // or when the tries are used up; the lock file's 10225.
    // NewSlot: the slot of an append; one past the table's end taken under
    // the write or transaction lock holds no operating-system lock.
    bool LockRecord(std::int32_t RecordToLock, bool NewSlot = false);
    // Raises 10242 for a record not locked or a refused unlock. In a
    // transaction the record's lock byte stays held until it ends.
    void UnlockRecord(std::int32_t RecordToUnlock);
    void UnlockAll(bool TransactionLocks);
    // The transaction's locks released after its commit point: each one that
    // cannot go is logged and the others still go.
    void UnlockAllAfterCommit();
    // The records the ended transaction kept locked, released together (as
    // UnlockRecord of each outside a transaction): one call of the data file
    // for all of them. Every one goes even when one cannot (10242 then; a
    // record whose unlock was refused stays listed as the transaction's, as
    // a refused UnlockRecord leaves it).
    void UnlockTransactionRecords();
    // Raises 10241 when a lock is already held or the tries are used up.
    bool LockTable();
    void UnlockTable();
    // False (no error) for a semaphore out of 1 .. 1024 or when the tries are
    // used up.
    bool LockSemaphore(std::int32_t SemaphoreToLock);
    bool UnlockSemaphore(std::int32_t SemaphoreToUnlock);
    void UnlockAllSemaphores();
    // The lock file's read and write locks of a shared table; true when the
    // lock was newly taken and change detection found the table changed.
    bool ReadLockTable();
    void ReadUnlockTable();
    // The lock file's read, write or transaction lock of the table is held.
    bool HoldsTableLock() const;
    bool WriteLockTable();
    void WriteUnlockTable();
    bool CheckForRecordLock(std::int32_t RecordNum) const;
    bool CheckForTransactionRecordLock(std::int32_t RecordNum) const;
    bool RecordIsLocked(std::int32_t RecordNum) const;
    bool TableIsLocked() const { return FTableLock || FTransactionTableLock; }
    // The table's record range is covered for other processes (see
    // CoverRecordLocks in TableManagerLocks.cpp): the record locks of this
    // process take no operating-system lock each.
    bool RecordLocksCovered() const { return FRecordLocksCovered; }
    // A spill of a restricted transaction keeps the table's write lock until
    // the transaction ends.
    void SetSpillLocked(bool Value) { FSpillLocked = Value; }
    bool SemaphoreIsLocked(std::int32_t Semaphore) const;
    // Compares the data header's stamp with the one on disk; when it moved,
    // the cached buffers are released and the headers re-read (true).
    bool PerformChangeDetection();
    // In a transaction that holds the table's transaction lock (and not its
    // write lock): no per-record write lock is needed.
    bool TransactionLockCoversWrites() const;
    // A cache miss without the read lock (docs/journal.md, "Cache misses
    // without the read lock"): true when the folder's shared change counter
    // still stands where a look under the read lock, with no hot journal,
    // left it; no write group can have begun since, and nothing changed.
    // Token is the value loaded: the miss reads its blocks and then asks
    // MissReadUndisturbed, true when no byte of the files can have moved
    // during the read. False (take the read lock) without a trusted counter
    // (the fallback path), for exclusive, marked read-only or locked tables
    // and in a transaction.
    bool MissNeedsNoLock(std::uint64_t& Token) const;
    bool MissReadUndisturbed(std::uint64_t Token) const;

    // --- Transactions --------------------------------------------------------------
    void StartTransaction();
    // Writes the transaction's changes as one write group. With ReleaseLocks
    // the transaction ends and its locks go; without, it goes on. A commit
    // that fails (9217, 9218, the write lock's 10227) rolls the transaction
    // back: the files stay as before the commit, and the error is raised.
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
    // The two halves of a commit over several tables, between which the
    // database journal is removed: WriteCommit writes and syncs the
    // transaction's changes with the table's journal naming DatabaseJournal
    // (the caller holds the write locks); FinishCommit empties the journal
    // and ends (or, without ReleaseLocks, continues) the transaction. It
    // runs after the commit point and never raises: its errors go to the
    // database's log, and every lock that can still go goes. A failed
    // WriteCommit leaves the group for AbortCommit, which rolls the files
    // back to before the commit and the transaction with them.
    void WriteCommit(bool ForceFlush, bool ReleaseLocks, const std::string& DatabaseJournal);
    void FinishCommit(bool ReleaseLocks);
    void AbortCommit();
    // 9218 for a commit of a damaged transaction, with the system's error
    // number of the write that damaged it.
    [[noreturn]] void RaiseTransactionDamaged(std::int32_t Cause);
    // Runs one step after the commit point: an error is logged, not raised.
    void AfterCommitStep(const std::function<void()>& Step);
    // The transaction changed something that a commit would write.
    bool HasUnwrittenChanges();
    // The table's rollback journal (beside its files).
    TQUELDAJournal& Journal() { return FJournal; }
    // Discards every change of the transaction: the files stay as they were.
    void RollbackTransaction();
    bool TableInTransaction() const { return FInTransaction; }

    // --- Password and encryption ----------------------------------------------------
    void VerifyDigest(const TMD5Digest& Value) override;
    TQUELDAPassword* CheckForDigest(const TMD5Digest& Value);
    // The check value a table encrypted with Value stores. Raises 10498 when
    // the session has no such password and its event gives none.
    TMD5Digest GetDigestForPassword(const std::string& Value);
    bool AskForPassword();
    TQUELDAPassword* GetDataPassword(const std::string& Value);
    void Encrypt(void* Buffer, std::uint32_t BufferSize) override;
    void Decrypt(void* Buffer, std::uint32_t BufferSize) override;

    // --- Use counts and names ---------------------------------------------------------
    void IncUseCount() { ++FUseCount; }
    void DecUseCount();
    void IncClientUseCount() { ++FClientUseCount; }
    void DecClientUseCount();
    std::uint16_t UseCount() const { return FUseCount; }
    std::uint16_t ClientUseCount() const { return FClientUseCount; }
    std::string ProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
    TQUELDADatabaseManager& DatabaseManager() const { return FDatabaseManager; }
    TQUELDASessionManager& SessionManager() const;
    TQUELDATableLockManager* TableLockManager() const { return FTableManagerLocks; }
    bool Connected() const;

    // --- TQUELDATableFileOwner ----------------------------------------------------------
    std::string TableName() const override { return ProperTableName(); }
    std::string ProperDatabaseName() const override;
    bool IsRemote() const override;
    bool InTransaction() const override { return FInTransaction; }
    bool WrittenTo() const override { return FWrittenTo; }
    // A header written (or its stamp moved) tells the folder's other
    // processes through the shared change counter.
    void SetWrittenTo(bool Value) override
    {
        FWrittenTo = Value;
        if (Value)
            FChangeCounter.Bump();
    }
    bool ForceBufferFlush() const override;
    bool StrictChangeDetection() const override;
    // A transaction whose cache is full writes its journalled changes early
    // under the write lock (held until the transaction ends). Raises the
    // lock's and the files' errors.
    bool SpillChanges() override;
    const TQUELDAEngineSettings& EngineSettings() const override;
    bool PrivateTemporaryTable() const override { return FTemporary && FExclusive && !IsRemote(); }
    TMD5Digest SignatureDigest() const override;
    bool Encrypted() const override { return FDataFile.Encrypted(); }
    std::int32_t IndexPageSize() const override { return FDataFile.IndexPageSize(); }
    std::int32_t BlobBlockSize() const override { return FDataFile.BlobBlockSize(); }
    const TQUELDAFieldDefinition* FieldDefinitionByNumber(std::uint16_t FieldNum) override
    {
        return FDataFile.GetFieldDefinitionByNumber(FieldNum);
    }

private:
    void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
    std::string IndexBackupName(const TQUELDADatabaseManager& Database) const;
    void OpenFiles(bool DoHeaderChecks);
    // Parks the closed table (Parked) when it can be parked: a table of a
    // local folder with trusted change counters, not temporary, encrypted,
    // marked read-only or in a transaction, whose cache is clean and whose
    // headers agreed with the files at the counter's value of its last
    // quiet look (a table held alone: at the counter's value as it parks,
    // its changes flushed). False: the caller closes the files.
    bool ParkFiles();
    // An opening of a parked table in the mode it was parked in (shared or
    // exclusive): the lock gate is taken as an opening takes it, each
    // file's share taken again and its name checked (the same device and
    // inode, the same read-only marking), and the counter must stand at the
    // value of the last quiet look; an exclusive opening then moves it, as
    // it does when it opens the files. True: the table is open with its
    // headers and cache. False: the parked state is dropped and the caller
    // opens the files afresh.
    bool ResumeParkedFiles(bool DoHeaderChecks);
    // Closes the files, parked or not, and forgets the counter's state.
    void DropParkedFiles();
    void OpenOrRecreateIndex();
    void CloseFiles();
    bool HasBlobFile() const { return FDataFile.BlobFieldCount() > 0; }
    // The open files of the table (the BLOB file only with BLOB fields).
    std::vector<TQUELDABufferedFile*> OpenBufferedFiles();
    void SetHoldDirtyBuffers(bool Value);
    // Whether the table's writes go through its journal: a writable table
    // of a local database on disk, not temporary.
    bool JournalEligible() const;
    // Under the write lock: a hot journal left by a process that failed or
    // died in a write group is rolled back; true when one was.
    bool RecoverHotJournal();
    // Finishes the swap notes of dead processes in the table's folder
    // (engine/storage/maintenance/SafeSwap.h); errors leave them for later.
    void RecoverSwapNotes();
    // RecoverHotJournal under the table's write lock (taken for it unless
    // held); the cache is dropped and the headers read again after a rollback.
    void RecoverUnderWriteLock();
    // Journals the headers and queued blocks FlushBuffers is about to write
    // and syncs the journal once.
    void JournalBeforeFlush(bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader);
    void WriteBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                      bool ForceOSFlush);
    // Rolls the active write group back and drops the cache (the headers are
    // read again); a rollback that fails leaves the journal for recovery.
    void DiscardWriteGroup();
    // The change detection of PerformChangeDetection by the header's stamp.
    bool DetectChangesOnDisk();
    // Files rolled back: other processes must look at the headers again.
    void ChangedUnderOthers();
    // After a look at the headers under the read lock with no hot journal:
    // the counter's value is one at which no group was in flight.
    void NoteQuietCounter();
    // Creates the three files under temporary names and renames them into
    // place (the data file last), syncing them and the folder; a table of
    // the name is replaced through the safe swap, so it stays until the new
    // one is in place. InPlace is set once the new table is; an error
    // before leaves no new table (and the old one, if any); false when
    // only the folder sync after it failed (the last error set).
    bool CreateFilesAtomically(bool& InPlace, const std::function<void()>& WriteFiles);
    // Whether names created, renamed or deleted for this table in the
    // folder of `Database` must survive a crash of the system.
    bool FolderNeedsSync(const TQUELDADatabaseManager& Database) const;
    // Whether the file `Name` of this table is there; raises the system's
    // error, naming the table, when that cannot be told (a whole-table
    // operation never takes such a file for a missing one).
    bool TableFileThere(const std::string& Name);
    void WriteNewFiles(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
                       std::uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword,
                       const std::string& NewDescription, std::int32_t NewIndexPageSize,
                       std::int32_t NewBlobBlockSize, std::int32_t NewLastAutoIncID,
                       std::span<const TQUELDAFieldDefinition> FieldDefinitions, std::uint8_t NumberOfIndexes,
                       const TQUELDAIndexDefinitionSlots& IndexDefinitions);
    bool FlushFile(TQUELDABufferedFile& File, bool Definitions, bool AdjustBuffers, bool ForceHeader,
                   bool ForceOSFlush);
    // Tries Attempt LockRetryCount + 1 times, sleeping LockWaitTime between
    // the tries and calling BetweenTries before each sleep.
    bool RetryLock(const std::function<bool()>& Attempt, const std::function<void()>& BetweenTries);
    bool RestrictedTransaction() const;
    // The database and table name that the table's errors carry.
    kvx::EngineErrorDetails ErrorContext() const;

    TQUELDADatabaseManager& FDatabaseManager;
    std::uint16_t FUseCount = 0;
    std::uint16_t FClientUseCount = 0;
    std::string FTableName;
    std::string FErrorTableName;
    // The table's key in its database's lists (a part of FTableName), with
    // the extensions it was taken under: the sorted list's search and the
    // parked tables' lookup compare it for every table they pass.
    struct TListKey {
        std::string_view Key;
        std::string DataExtension;
        std::string TempExtension;
    };
    mutable std::optional<TListKey> FListKey;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    // The folder's counter file is another user's that this user may not
    // write: the table is only read (RefuseWrite).
    bool FCounterUnwritable = false;
    bool FTemporary = false;
    TQUELDATableLockManager* FTableManagerLocks = nullptr;
    TQUELDARecordNumberSet FRecordLocks;
    TQUELDARecordNumberSet FTransactionRecordLocks;
    // Record locks of new slots past the table's end, taken under the write
    // or transaction lock: no other process can reach such a slot before
    // the group commits, so they hold no operating-system lock.
    TQUELDARecordNumberSet FNewSlotLocks;
    bool FTableLock = false;
    bool FTransactionTableLock = false;
    // The data file's record range is covered until the transaction ends.
    bool FRecordLocksCovered = false;
    bool FRecordCoverTried = false; // one attempt per transaction
    void CoverRecordLocks();
    // Raises 10242 when the cover cannot be given back (it then stays, and
    // the next end of a transaction or the table's close tries again).
    void UncoverRecordLocks();
    TQUELDASparseBitmap FSemaphoreLocks;
    // Declared before the files: it outlives them.
    TQUELDAJournal FJournal;
    TQUELDADataFile FDataFile;
    TQUELDAIndexFile FIndexFile;
    TQUELDABlobFile FBlobFile;
    bool FMissingIndex = false;
    bool FParked = false;
    bool FInTransaction = false;
    bool FSpilling = false;
    bool FSpillLocked = false; // the table's write lock, kept since a spill
    // A write of the transaction failed and its cached changes were dropped:
    // the transaction can only be rolled back.
    bool FTransactionDamaged = false;
    std::int32_t FTransactionDamageOSError = 0; // what the system reported for that write
    bool FWrittenTo = false;
    // The table's slot of the folder's shared change counters, and its value
    // when the cached headers last agreed with the files.
    TQUELDAChangeCounter FChangeCounter;
    std::uint64_t FChangeCounterSeen = 0;
    bool FChangeCounterSynced = false;
    // The counter's value at the last look under the read lock that found
    // no hot journal (FQuiet): while it stands there, misses read unlocked.
    std::uint64_t FQuietCounter = 0;
    bool FQuiet = false;
    TQUELDAPassword FDataPassword;
    // What the files' headers and definitions were when CheckHeaders last
    // passed them (each file's definitions version and header reads): a
    // parked table taken back unchanged holds those very headers, and they
    // are not checked again.
    struct THeadersChecked {
        std::uint64_t Marks[6] = {};
        bool operator==(const THeadersChecked&) const = default;
    };
    THeadersChecked HeaderMarks() const;
    THeadersChecked FHeadersChecked;
    // A table a request of the server opens or makes counts against its
    // memory bounds, and against its session's while the session keeps it.
    TQUELDAMemoryCharge FMemoryCharge{static_cast<std::int64_t>(sizeof(TQUELDATableManager))};
};
