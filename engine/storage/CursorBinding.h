// The bridge between a table cursor and the real database and table
// managers: the cursor asks for its table and database through two small
// interfaces, which these classes answer from a TQUELDADatabaseManager and
// the TQUELDATableManagers it opens. Used by the session's thread only.
#pragma once

#include "engine/storage/CursorTable.h"

#include <map>
#include <memory>

class TQUELDADatabaseManager;
class TQUELDATableManager;

// One open table of the database, as a cursor sees it.
class TQUELDACursorTableBinding final : public TQUELDACursorTable {
public:
    explicit TQUELDACursorTableBinding(TQUELDATableManager& table) : FTable(table) {}
    TQUELDATableManager& Table() const { return FTable; }

    std::string ProperTableName() const override;
    TQUELDADataFile& DataFile() override;
    TQUELDAIndexFile& IndexFile() override;
    bool ReadOnly() const override;
    bool MarkedReadOnly() const override;
    std::int32_t LastDataUpdateStamp() const override;
    std::int32_t LastIndexUpdateStamp() const override;
    std::int32_t LastBlobUpdateStamp() const override;
    bool ReadLockTable() override;
    void ReadUnlockTable() override;
    bool WriteLockTable() override;
    void WriteUnlockTable() override;
    bool LockRecord(std::int32_t recordToLock) override;
    void UnlockRecord(std::int32_t recordToUnlock) override;
    bool LockTable() override;
    void UnlockTable() override;
    bool LockSemaphore(std::int32_t semaphore) override;
    bool UnlockSemaphore(std::int32_t semaphore) override;
    bool RecordIsLocked(std::int32_t recordNum) const override;
    bool TableIsLocked() const override;
    void FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                      bool forceOSFlush) override;
    void UpdateHeaderStamps(bool dataHeader, bool indexHeader, bool blobHeader) override;
    void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes) override;
    void FlushOSBuffers() override;
    std::int64_t DataFileSize() const override;
    std::int64_t IndexFileSize() const override;
    std::int64_t BlobFileSize() const override;

private:
    TQUELDATableManager& FTable;
};

// The database of the cursors: opens and closes tables through the
// database manager and keeps one binding per open table manager.
class TQUELDACursorDatabaseBinding final : public TQUELDACursorDatabase {
public:
    explicit TQUELDACursorDatabaseBinding(TQUELDADatabaseManager& database) : FDatabase(database) {}
    TQUELDACursorDatabaseBinding(const TQUELDACursorDatabaseBinding&) = delete;
    TQUELDACursorDatabaseBinding& operator=(const TQUELDACursorDatabaseBinding&) = delete;
    TQUELDADatabaseManager& Database() const { return FDatabase; }

    std::string ProperDatabaseName() const override;
    std::string Directory() const override;
    bool IsServer() const override;
    bool StrictChangeDetection() const override;
    std::uint8_t LockProtocol() const override;
    // Raises the database manager's open errors.
    TQUELDACursorTable& OpenTable(const std::string& tableName, const std::string& errorTableName, bool exclusive,
                                  bool temporary, bool resultSet, bool sourceTable, bool systemOpen,
                                  bool doHeaderChecks) override;
    void CloseTable(TQUELDACursorTable& table, bool freeIfTemporary, bool resultSet, bool sourceTable,
                    bool systemOpen) override;

private:
    TQUELDADatabaseManager& FDatabase;
    std::map<TQUELDATableManager*, std::unique_ptr<TQUELDACursorTableBinding>> FTables;
    std::map<TQUELDATableManager*, int> FUses;
};
