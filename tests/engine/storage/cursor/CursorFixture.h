// Test fixture of the cursor tests: a table on disk (TTestTable) behind the
// cursor's table and database interfaces, with in-memory lock bookkeeping,
// and a record append that writes the record and inserts its keys through
// the cursor's B-tree as the record writer will.
#pragma once

#include "engine/storage/cursor/Cursor.h"
#include "tests/engine/storage/TableFixture.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kvx::test {

class TTestCursorTable : public TQUELDACursorTable, public TQUELDACursorDatabase {
public:
    explicit TTestCursorTable(TTestTable& table) : table_(table) {}

    // --- table ---
    std::string ProperTableName() const override { return table_.TableName(); }
    TQUELDADataFile& DataFile() override { return table_.data; }
    TQUELDAIndexFile& IndexFile() override { return table_.index; }
    bool ReadOnly() const override { return false; }
    bool MarkedReadOnly() const override { return false; }
    std::int32_t LastDataUpdateStamp() const override { return table_.data.GetHeader().UpdateStamp; }
    std::int32_t LastIndexUpdateStamp() const override { return table_.index.GetHeader().UpdateStamp; }
    std::int32_t LastBlobUpdateStamp() const override { return 0; }
    bool ReadLockTable() override { ++readLocks; return false; }
    void ReadUnlockTable() override { --readLocks; }
    bool WriteLockTable() override { return false; }
    void WriteUnlockTable() override {}
    bool LockRecord(std::int32_t r) override { lockedRecords.insert(r); ++lockCalls; return false; }
    void UnlockRecord(std::int32_t r) override { lockedRecords.erase(r); }
    bool LockTable() override { tableLocked = true; ++lockCalls; return false; }
    void UnlockTable() override { tableLocked = false; }
    bool LockSemaphore(std::int32_t) override { return true; }
    bool UnlockSemaphore(std::int32_t) override { return true; }
    bool RecordIsLocked(std::int32_t r) const override { return lockedRecords.count(r) != 0; }
    bool TableIsLocked() const override { return tableLocked; }
    void FlushBuffers(bool, bool, bool, bool, bool) override { table_.Flush(); ++flushes; }
    void UpdateHeaderStamps(bool d, bool i, bool) override;
    void FreeBuffers(bool, bool readHeaders, bool readIndexes) override;
    void FlushOSBuffers() override {}
    std::int64_t DataFileSize() const override { return table_.data.FileSize(); }
    std::int64_t IndexFileSize() const override { return table_.index.FileSize(); }
    std::int64_t BlobFileSize() const override { return 0; }

    // --- database ---
    std::string ProperDatabaseName() const override { return table_.ProperDatabaseName(); }
    std::string Directory() const override { return table_.ProperDatabaseName() + "/"; }
    bool IsServer() const override { return false; }
    bool StrictChangeDetection() const override { return false; }
    std::uint8_t LockProtocol() const override { return 0; }
    TQUELDACursorTable& OpenTable(const std::string&, const std::string&, bool, bool, bool, bool, bool,
                                  bool) override
    {
        return *this;
    }
    void CloseTable(TQUELDACursorTable&, bool, bool, bool, bool) override {}

    int readLocks = 0;
    int lockCalls = 0;
    int flushes = 0;
    bool tableLocked = false;
    std::set<std::int32_t> lockedRecords;

private:
    TTestTable& table_;
};

// One field value of a new record: none for a null.
struct TValue {
    std::optional<std::int64_t> integer;
    std::optional<double> real;
    std::optional<std::string> text;
};

// Writes a record with the values of the fields in order and inserts its
// keys into every index; returns its record number. The cursor must be open.
std::int32_t AppendRecord(TTestTable& table, TQUELDACursor& cursor, const std::vector<TValue>& values);
// Deletes a record: its keys leave every index and it joins the free chain.
void DeleteRecord(TTestTable& table, TQUELDACursor& cursor, std::int32_t recordNumber);

// An index definition over the given field numbers.
TQUELDAIndexDefinition IndexOn(const std::string& name, std::vector<std::uint16_t> fields, bool unique = false,
                               std::vector<bool> descending = {});

// The value of a 32-bit integer field of a record buffer; none for a null.
std::optional<std::int32_t> IntegerField(const TQUELDACursor& cursor, const std::uint8_t* record,
                                         std::uint16_t fieldPos);

} // namespace kvx::test
