// The cursor's view of the storage core's managers: the table manager as the
// cursor's table and the database manager as the cursor's database. A
// cursor of a database manager is made on its TQUELDACursorDatabaseLink; the
// link hands each opened table manager out behind one table link.
#pragma once

#include "engine/storage/cursor/CursorRemote.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <map>
#include <memory>

// Lets a cursor work on table and database managers through the abstract cursor interfaces. A
// cursor opens its table through the database link, which returns a table link that passes calls
// on to its manager. The results of the table and record lock calls travel back unchanged, and
// true makes the cursor refresh its view. Session questions, such as passwords, lock protocol and
// change detection, go on from the database to its session manager. Table links belong to the
// database link and can vanish in CloseTable, so a cursor must drop its table before or at the
// close.
class TQUELDATableManagerLink : public TQUELDACursorTable {
public:
    explicit TQUELDATableManagerLink(TQUELDATableManager& table) : FTable(table) {}
    TQUELDATableManager& Table() const { return FTable; }

    std::string ProperTableName() const override { return FTable.ProperTableName(); }
    TQUELDADataFile& DataFile() override { return FTable.DataFile(); }
    TQUELDAIndexFile& IndexFile() override { return FTable.IndexFile(); }
    // Null stands for a table without blob fields, so callers must test the result before using
    // it.
    TQUELDABlobFile* BlobFile() override { return FTable.BlobFieldCount() > 0 ? &FTable.BlobFile() : nullptr; }
    bool ReadOnly() const override { return FTable.ReadOnly(); }
    bool MarkedReadOnly() const override { return FTable.MarkedReadOnly(); }
    void RefuseWrite() const override { FTable.RefuseWrite(); }
    std::int32_t LastDataUpdateStamp() const override { return FTable.LastDataUpdateStamp(); }
    std::int32_t LastIndexUpdateStamp() const override { return FTable.LastIndexUpdateStamp(); }
    std::int32_t LastBlobUpdateStamp() const override { return FTable.LastBlobUpdateStamp(); }
    bool HoldsTableLock() const override { return FTable.HoldsTableLock(); }
    // Takes the token by reference while MissReadUndisturbed takes it by value: what this call
    // leaves in it is what the later check gets back.
    bool MissNeedsNoLock(std::uint64_t& token) const override { return FTable.MissNeedsNoLock(token); }
    bool DetectOthersChanges() override { return FTable.PerformChangeDetection(); }
    bool MissReadUndisturbed(std::uint64_t token) const override { return FTable.MissReadUndisturbed(token); }
    // The cursor counts these locks and gives each back through one ReadUnlockTable; an unlock at
    // depth zero never reaches this link.
    bool ReadLockTable() override { return FTable.ReadLockTable(); }
    void ReadUnlockTable() override { FTable.ReadUnlockTable(); }
    bool WriteLockTable() override { return FTable.WriteLockTable(); }
    void WriteUnlockTable() override { FTable.WriteUnlockTable(); }
    bool LockRecord(std::int32_t recordToLock) override;
    // Shares the manager's LockRecord with ordinary record locks, told apart by the second
    // argument. The cursor fires no record lock trigger for a new slot.
    bool LockNewSlot(std::int32_t slot) override { return FTable.LockRecord(slot, true); }
    void UnlockRecord(std::int32_t recordToUnlock) override { FTable.UnlockRecord(recordToUnlock); }
    bool LockTable() override { return FTable.LockTable(); }
    void UnlockTable() override { FTable.UnlockTable(); }
    bool LockSemaphore(std::int32_t semaphore) override { return FTable.LockSemaphore(semaphore); }
    bool UnlockSemaphore(std::int32_t semaphore) override { return FTable.UnlockSemaphore(semaphore); }
    bool RecordIsLocked(std::int32_t recordNum) const override { return FTable.RecordIsLocked(recordNum); }
    bool TableIsLocked() const override { return FTable.TableIsLocked(); }
    void FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                      bool forceOSFlush) override
    {
        FTable.FlushBuffers(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, forceOSFlush);
    }
    // An exclusive local cursor comes here instead of FlushBuffers when no flush is forced.
    void UpdateHeaderStamps(bool dataHeader, bool indexHeader, bool blobHeader) override
    {
        FTable.UpdateHeaderStamps(dataHeader, indexHeader, blobHeader);
    }
    void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes) override
    {
        FTable.FreeBuffers(adjustBuffers, readHeaders, readIndexes);
    }
    void FlushOSBuffers() override { FTable.FlushOSBuffers(); }
    std::int64_t DataFileSize() const override { return FTable.DataFileSize(); }
    std::int64_t IndexFileSize() const override { return FTable.IndexFileSize(); }
    std::int64_t BlobFileSize() const override { return FTable.BlobFileSize(); }
    std::string Password() const override { return FTable.Password(); }

private:
    // Not owned: the database manager opens and closes it. It may dangle after the last close, so
    // the link must then be erased without calling through it.
    TQUELDATableManager& FTable;
};

class TQUELDACursorDatabaseLink : public TQUELDACursorDatabase {
public:
    // A link of a remote database carries its cursors' requests.
    explicit TQUELDACursorDatabaseLink(TQUELDADatabaseManager& database);
    ~TQUELDACursorDatabaseLink() override;
    // The remote request object is given a reference to this very link, and cursors hold
    // references to the table links in FLinks; a copy would share neither.
    TQUELDACursorDatabaseLink(const TQUELDACursorDatabaseLink&) = delete;
    TQUELDACursorDatabaseLink& operator=(const TQUELDACursorDatabaseLink&) = delete;

    TQUELDADatabaseManager& Database() const { return *FDatabase; }
    // Points the link, and so its cursors, at another local database of the
    // same session: a statement's result built in a scratch folder and then
    // put in its table's place. REQUIRES: no table open through the link,
    // neither database remote.
    void Retarget(TQUELDADatabaseManager& database);

    std::string ProperDatabaseName() const override { return FDatabase->ProperDatabaseName(); }
    std::string Directory() const override { return FDatabase->Directory(); }
    bool IsServer() const override { return FDatabase->SessionManager().GetIsServer(); }
    bool StrictChangeDetection() const override { return FDatabase->SessionManager().StrictChangeDetection(); }
    std::uint8_t LockProtocol() const override { return FDatabase->SessionManager().LockProtocol(); }
    // Null for a local database; the link keeps ownership of the channel.
    TQUELDACursorRemote* RemoteChannel() override { return FRemote.get(); }
    // On a miss the caller's password is left as it was, so only a true result makes it
    // meaningful.
    bool FindPasswordByDigest(const TMD5Digest& digest, std::string& password) const override
    {
        const TQUELDAPassword* known = FDatabase->SessionManager().FindPasswordByDigest(digest);
        if (known)
            password = known->Password();
        return known != nullptr;
    }
    bool AskForPassword() override { return FDatabase->SessionManager().AskForPassword(); }
    // Neither this nor TriggerDatabase returns null here, so the cursor's null checks before a
    // record lock trigger pass for both.
    TQUELDASessionManager* TriggerSession() override { return &FDatabase->SessionManager(); }
    TQUELDASessionDatabase* TriggerDatabase() override { return FDatabase; }
    TQUELDACursorTable& OpenTable(const std::string& tableName, const std::string& errorTableName, bool exclusive,
                                  bool temporary, bool resultSet, bool sourceTable, bool systemOpen,
                                  bool doHeaderChecks) override;
    void CloseTable(TQUELDACursorTable& table, bool freeIfTemporary, bool resultSet, bool sourceTable,
                    bool systemOpen) override;

private:
    // A pointer rather than a reference so that Retarget can change it. Each call reads it afresh,
    // so cursors already made on the link reach the new database at their next call.
    TQUELDADatabaseManager* FDatabase;
    // Keyed by manager, so two cursors on one table manager get the same link. Links are held by
    // pointer and keep their address while other tables open and close, which the cursors rely on.
    std::map<TQUELDATableManager*, std::unique_ptr<TQUELDATableManagerLink>> FLinks;
    // Set in the constructor or never. Declared last, it is destroyed first, while the database
    // pointer and the table links still stand.
    std::unique_ptr<TQUELDACursorRemote> FRemote;
};
