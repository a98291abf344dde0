// The data file of a table: the 512-byte header, the field definitions
// (768 bytes each, from offset 512) and the fixed-length records after them,
// read and written through the buffer cache, plain or encrypted (the header
// always plain). Deleted records form a free chain, last in first out.
// One data file belongs to one table manager, which serialises all calls.
#pragma once

#include "engine/storage/tablefiles/TableFile.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/tablefiles/TableFileOwner.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

class TQUELDAWireCodec;

// The stored fields of a table in order (copies of the data file's
// definitions) and what a record write asks of them (TQUELDACursor::
// StoredFields).
struct TQUELDAStoredFields {
    std::vector<TQUELDAFieldDefinition> Fields;
    bool HasAutoIncFields = false;
    bool HasValidityChecks = false;
};

class TQUELDADataFile : public TQUELDATableFile {
public:
    TQUELDADataFile(TQUELDAFileServices& services, TQUELDATableFileOwner& owner);

    // Opens the file and reads header and field definitions. Raises 12035
    // (older version), 12036 (not a table file), 8961 (more than 1024
    // fields, an index page size or BLOB block size out of its rule), 10498
    // (password),
    // 9217 (short file) and the open errors of the engine file.
    void OpenFile() override;
    // Frees the field definitions and closes the file.
    void CloseFile() override;
    // Creates the file with an empty version-6 header (dirty, not written).
    void CreateFile() override;

    // --- Cache geometry ------------------------------------------------------
    std::unique_ptr<TQUELDABuffer> NewCacheBuffer() override;
    [[noreturn]] void RaiseFileCorrupt() override;   // 8962
    void CheckFileCapacity() override;                // 9479
    void CountNewBlock() override;
    std::int32_t CacheBufferLimit() override;
    std::int32_t ReadAheadCap() override;
    std::uint32_t IOBlockSize() const override { return FHeader.RecordLength; }
    std::uint32_t BufferSize() const override { return FHeader.RecordLength; }
    std::int64_t HeaderSize() const override;
    std::uint32_t IOBlocksUsed() const override;
    std::uint32_t LastUpdateStamp() const override { return static_cast<std::uint32_t>(FHeader.UpdateStamp); }
    std::uint8_t MRUBuffers() const override { return 4; }
    std::uint8_t BufferExpand() const override { return 64; }
    std::int32_t CursorReadAhead(TQUELDABufferCursor* cursor, std::uint8_t direction) override;
    // The engine's ScanReadSize.
    std::uint32_t ScanReadBytes() const override;
    // A session's own temporary table (a canned result): its reader takes
    // the records after its first miss out of the scan area.
    bool FirstMissThroughScanArea() const override;

    // --- Header ---------------------------------------------------------------
    // Cuts the records off and resets the counters.
    void ClearHeader() override;
    // Raises 8961 (15878 for a locale that is not installed) unless the
    // header and field definitions are consistent with each other and with
    // the file's size.
    void CheckHeader() override;
    // The same checks; findings go to the cursor's repair log. Unless
    // verifyOnly they are fixed. True when nothing was found.
    bool RepairHeader(TQUELDABufferCursor* cursor, bool verifyOnly) override;

    const TQUELDADataHeader& GetHeader() const { return FHeader; }
    void UpdateHeader(std::int32_t newLocaleID, std::uint16_t newUserMajorVersion,
                      std::uint16_t newUserMinorVersion, bool newEncrypted, const TMD5Digest& newDigest,
                      const std::string& newDescription, std::int32_t newIndexPageSize,
                      std::int32_t newBlobBlockSize, std::int32_t newLastAutoIncID);

    // --- Field definitions ----------------------------------------------------
    // Takes the laid-out definitions (offsets and sizes as given) and
    // computes RecordLength. Raises 9498 for a 257th BLOB field and 9477
    // when the record would exceed 65,534 bytes.
    void SetFieldDefinitions(std::span<const TQUELDAFieldDefinition> definitions);
    bool ReadFieldDefinitions();
    // Writes the definitions when they changed; true when it wrote.
    bool WriteFieldDefinitions();
    void FreeFieldDefinitions();
    // 65535 / 65534 give the pseudo fields; else the slot (1-based), or
    // nullptr outside 1 .. FieldCount.
    TQUELDAFieldDefinition* GetFieldDefinitionByPos(std::uint16_t fieldIndex);
    // The first field with that number / name (case ignored), FieldPos set;
    // nullptr when none. A number is looked up in a table of positions
    // (rebuilt after each change of the definitions), a name by a walk.
    TQUELDAFieldDefinition* GetFieldDefinitionByNumber(std::uint16_t fieldNum);
    TQUELDAFieldDefinition* GetFieldDefinitionByName(const std::string& name);
    // The stored fields a cursor made of this version of the definitions,
    // kept here for every cursor on the table (a parked or kept table's
    // next statement too); nullptr when none was made of this version.
    std::shared_ptr<const TQUELDAStoredFields> KeptStoredFields() const
    {
        return FStoredFieldsVersion == DefinitionsVersion() ? FStoredFields : nullptr;
    }
    void KeepStoredFields(std::shared_ptr<const TQUELDAStoredFields> fields)
    {
        FStoredFields = std::move(fields);
        FStoredFieldsVersion = DefinitionsVersion();
    }
    // 65535 "RecordID", 65534 "RecordHash", the position of the field, 0.
    std::uint16_t GetFieldNumber(const std::string& name);
    // Takes number, name, sub-type, description, required and the three
    // texts; type, length, size and offset stay.
    void UpdateFieldDefinitionByPos(std::uint16_t fieldIndex, const TQUELDAFieldDefinition& buffer);
    bool FieldsAreDirty() const { return FFieldsAreDirty; }

    // --- Counters ---------------------------------------------------------------
    std::int32_t RecordCount() const { return FHeader.RecordCount; }
    void SetRecordCount(std::int32_t value);
    void IncRecordCount();
    void DecRecordCount();
    std::uint16_t FieldCount() const { return FHeader.FieldCount; }
    std::uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount; }
    std::uint16_t RecordLength() const { return FHeader.RecordLength; }
    std::int32_t BlobBlockSize() const { return FHeader.BlobBlockSize; }
    std::int32_t IndexPageSize() const { return FHeader.IndexPageSize; }
    std::int32_t LocaleID() const { return FHeader.LocaleID; }
    std::uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion; }
    std::uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion; }
    std::uint8_t VersionNum() const { return FHeader.VersionNum; }
    bool Encrypted() const { return FHeader.Encrypted; }
    std::string Description() const { return FHeader.Description; }
    // Date-time of the last header write (days since 1899-12-30).
    double LastUpdated() const { return FHeader.LastUpdated + QUELDADateDelta; }
    std::int32_t LastRecordID() const { return FHeader.LastRecordID; }
    void SetLastRecordID(std::int32_t value);
    std::int32_t LastAutoIncID() const { return FHeader.LastAutoIncID; }
    void SetLastAutoIncID(std::int32_t value);
    std::int32_t LastBlobSignature() const { return FHeader.LastBlobSignature; }
    void SetLastBlobSignature(std::int32_t value);
    // The counter's successor (1 after 2,147,483,647) is stored and returned.
    std::int32_t NextRecordID();
    std::int32_t NextBlobSignature();
    // Head of the free chain, or the record that would be appended.
    std::int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(std::int32_t value);

    // --- Records ------------------------------------------------------------------
    // The cached record `number` with its use count raised; false when the
    // cache found the table changed by another user (repeat the operation).
    bool GetRecord(TQUELDABufferCursor* cursor, std::int32_t number, bool readAhead, std::uint8_t direction,
                   TQUELDARecord*& record);
    void PutRecord(TQUELDARecord* record) { PutBuffer(record); }
    // Record `number` copied into out (outSize bytes, zeros past the
    // record): for a forward reader whose record the scan area holds and
    // the cache does not, straight from the area without a cache buffer
    // (TakeFromScanArea: the same checks), decrypted as a read decrypts it;
    // else through the cache. pastCache (a read without a direction): a
    // miss of a full cache reads the record straight from the file
    // (ReadPastCache) without a cache buffer. False as GetRecord.
    bool CopyRecord(TQUELDABufferCursor* cursor, std::int32_t number, std::uint8_t direction, std::uint8_t* out,
                    std::uint32_t outSize, bool pastCache = false);
    // CopyRecord's forward read from the scan area for a reader that only
    // looks at the record: its `size` bytes lent where they lie, not copied
    // (TQUELDABufferedFile::LendFromScanArea; EndScanLend ends the lend).
    // nullptr where CopyRecord would not take them from the area (also
    // where it would answer false or raise) or would decrypt them or fill
    // zeros past them: the reader reads it the ordinary way.
    const std::uint8_t* LendRecord(TQUELDABufferCursor* cursor, std::int32_t number, std::uint32_t size);
    // CopyRecord's cache hit for a reader that only looks at the record:
    // the cached buffer of record `number`, held (HoldCachedBuffer), where
    // the cache holds it and its first `size` bytes are the record's;
    // nullptr otherwise (the reader reads it the ordinary way). PutRecord
    // gives it back.
    TQUELDABuffer* HoldCachedRecord(std::int32_t number, std::uint32_t size, std::uint8_t direction);
    // A record's bytes for one look where they lie, as CopyRecord would
    // take them: for a forward reader (direction 1) from the scan area where
    // it holds the record (LendRecord: never a block the cache holds), else
    // from the cache's buffer where the cache holds it. The area is asked
    // first because a scan finds most records there, and its look already
    // tells a cached block; the cache's look alone would cost a scan one
    // lookup per record. The hold or the lend, where one was granted, ends
    // with the object (without a scope guard's look at the exceptions in
    // flight: a scan makes one for every record).
    class TRecordLend {
    public:
        TRecordLend(TQUELDADataFile& file, TQUELDABufferCursor* cursor, std::int32_t number, std::uint32_t size,
                    std::uint8_t direction = 1)
            : FFile(file), FLent(direction == 1 ? file.LendRecord(cursor, number, size) : nullptr),
              FCached(FLent == nullptr ? file.HoldCachedRecord(number, size, direction) : nullptr)
        {
        }
        ~TRecordLend()
        {
            if (FCached != nullptr)
                FFile.PutBuffer(FCached);
            else if (FLent != nullptr)
                FFile.EndScanLend();
        }
        TRecordLend(const TRecordLend&) = delete;
        TRecordLend& operator=(const TRecordLend&) = delete;
        // The record's bytes, nullptr where none were lent.
        const std::uint8_t* Bytes() const { return FLent != nullptr ? FLent : (FCached ? FCached->Buffer() : nullptr); }

    private:
        TQUELDADataFile& FFile;
        const std::uint8_t* FLent;
        TQUELDABuffer* FCached;
    };
    // A record for a new row: the head of the free chain, or a new record at
    // the end. Its bytes are zeroed and it is active and dirty. Raises 8962
    // when the chain's head is no deleted record within the file, 9479 when
    // the file is full. False as GetRecord.
    // `payloadWritten`: the bytes right after the record header that the
    // caller overwrites whole in the same write group (its new row) are
    // left as they are instead of being zeroed first.
    bool AllocateRecord(TQUELDABufferCursor* cursor, TQUELDARecord*& record, std::uint32_t payloadWritten = 0);
    // Puts a record at the head of the free chain (status 1, its link the
    // old head).
    void ReleaseRecord(TQUELDARecord& record);
    // `count` new records after the last one, `fileForm` holding them as
    // the file holds them (IOBlockSize bytes each, numbered from
    // GetNextFreeRecordNumber on), written in one write past the cache, for
    // a table that no one else reads while it is filled (a statement's own
    // result) and whose free chain is empty. The records count as the
    // file's only once the write succeeded: a failure leaves the header as
    // it was. Raises 9479 before anything is written when the file would
    // grow beyond its limits, and the write's errors (9218).
    void AppendNewRecords(const std::uint8_t* fileForm, std::uint32_t count);

    // --- Byte-range locks (one attempt each; true on success) -----------------------
    bool LockRecord(std::int32_t recordToLock);
    bool UnlockRecord(std::int32_t recordToUnlock);
    // Unlocks every record of `records` (each locked by LockRecord) in as
    // few system calls as the locks still held between them allow; false
    // when any was not held or its unlock was refused (such a record, still
    // locked, then in `refused`).
    bool UnlockRecords(std::span<const std::int32_t> records, std::vector<std::int32_t>& refused);
    bool LockTable();
    // The table's range covered for other processes while the record locks
    // inside it stay in this process's own list (TQUELDAFile::CoverLocks).
    bool CoverRecordLocks();
    bool UncoverRecordLocks();
    bool UnlockTable();
    bool LockSemaphore(std::int32_t semaphoreToLock);
    bool UnlockSemaphore(std::int32_t semaphoreToUnlock);

    // --- Remote tables (the server's replies fill the header and fields) -------
    // Reads the 512-byte header item, from servers of 4.16 on the table's
    // password into Password, then the header's FieldCount definitions of
    // 768 bytes each. Raises 15002 for items of another size or a field
    // count beyond 1,024.
    void UnpackStaticTableInfo(TQUELDAWireCodec& Codec, std::int64_t ServerVersion, std::string& Password);
    // Reads the records in use, the last auto-increment value, the time of
    // the last update and the record count.
    void UnpackVariableTableInfo(TQUELDAWireCodec& Codec);

protected:
    void PackHeader(std::uint8_t* image) const override;
    void UnpackHeader(const std::uint8_t* image) override;
    bool HeaderEncrypted() const override { return false; }
    // A header write records the local time as LastUpdated.
    void BeforeHeaderWrite() override;

private:
    // The checks behind CheckHeader (mode 0, raises 8961) and RepairHeader
    // (1 verify, 2 repair); true when nothing was found.
    bool RunHeaderChecks(TQUELDABufferCursor* cursor, int mode);
    // The definition area as it lies on disk (encrypted when the table is).
    std::vector<std::uint8_t> BuildFieldArea() const;
    // The position (1-based) of the first field of each number: built anew
    // for each version of the definitions.
    void IndexFieldNumbers();

    TQUELDADataHeader FHeader;
    bool FFieldsAreDirty = false;
    std::vector<std::unique_ptr<TQUELDAFieldDefinition>> FFieldDefinitions;  // position i at [i - 1]
    TQUELDAFieldDefinition FRecordIDField;
    TQUELDAFieldDefinition FRecordHashField;
    // Field number -> position of its first field (0: none), for the
    // definitions of version FFieldNumbersVersion.
    std::vector<std::uint16_t> FPositionsByNumber;
    std::uint64_t FFieldNumbersVersion = 0;
    std::shared_ptr<const TQUELDAStoredFields> FStoredFields;
    std::uint64_t FStoredFieldsVersion = 0;
};
