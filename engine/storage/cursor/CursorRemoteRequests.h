// The remote channel of the cursors of one remote database: the request
// procedure every remote cursor operation runs (under the session lock,
// with the reconnect and repeat rule of the session's connection), the
// server's callbacks during a cursor request (filter, progress, stepped
// progress, log, data lost, cache error), and the requests that make, open,
// close, refresh and free the server's twin cursor and read its full-text
// parameters, move and read it (with read-ahead), and lock.
#pragma once

#include "engine/expr/tokens/ExprTree.h"
#include "engine/storage/cursor/CursorRemote.h"
#include "engine/storage/cursor/CursorRemoteState.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class TQUELDADatabaseManager;
class TQUELDACursorDatabaseLink;
class TQUELDARemoteClient;
class TQUELDAWireCodec;
struct TQUELDAFieldDefinition;
struct TQUELDAIndexDefinition;
struct TQUELDARepairOptions;
struct TQUELDATableOptions;
struct TQUELDAUpgradeOptions;

class TQUELDACursorRemoteRequests : public TQUELDACursorRemote {
public:
    TQUELDACursorRemoteRequests(TQUELDADatabaseManager& Database, TQUELDACursorDatabaseLink& Link);

    // Request 140 with the database's handle; the twin's handle comes back.
    void CreateCursor(TQUELDACursor& cursor, bool noRemoteCall) override;
    // Request 170 (not for a result set); every failure ends quietly. The
    // cursor is no longer found by its handle.
    void FreeCursor(TQUELDACursor& cursor) override;
    // The cursor of this database whose twin has the handle, nullptr.
    TQUELDACursor* FindCursorByRemoteID(std::int32_t ID) const;
    // Request 710: stop words, space and include characters.
    void GetTextIndexParams(TQUELDACursor& cursor) override;
    // Opens the table through the database, then request 150 (unless
    // noRemoteCall, when the current reply is read): the table's static
    // information when due, the cursor information and the index to select.
    // A failure closes the cursor again.
    void OpenCursor(TQUELDACursor& cursor, bool noRemoteCall) override;
    // Request 160 unless the cursor is a result set.
    void CloseCursor(TQUELDACursor& cursor) override;
    // Request 330 with the bookmark and the BOF and EOF flags; the cursor
    // information comes back.
    void Refresh(TQUELDACursor& cursor) override;

    void SetToBegin(TQUELDACursor& cursor) override;
    void SetToEnd(TQUELDACursor& cursor) override;
    bool SetToRecordNumber(TQUELDACursor& cursor, std::int32_t value) override;
    std::uint16_t GetCurrentRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool lockIt) override;
    std::uint16_t GetNextRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer) override;
    std::uint16_t GetPriorRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer) override;
    std::uint16_t CloneCurrentRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer) override;
    bool SetToBookmark(TQUELDACursor& cursor, const std::uint8_t* bookmark, bool nearSet,
                       bool suppressChangeDetection) override;
    void SetToCursor(TQUELDACursor& cursor, TQUELDACursor& source) override;
    void FlushBuffers(TQUELDACursor& cursor, bool forceFlush, bool adjustBuffers, bool forceDataHeader,
                      bool forceIndexHeader, bool forceBlobHeader) override;
    void LockTable(TQUELDACursor& cursor) override;
    void UnlockTable(TQUELDACursor& cursor) override;
    void UnlockRecord(TQUELDACursor& cursor, std::int32_t recordToUnlock) override;
    bool LockSemaphore(TQUELDACursor& cursor, std::int32_t semaphore) override;
    bool UnlockSemaphore(TQUELDACursor& cursor, std::int32_t semaphore) override;
    std::int64_t TableSize(TQUELDACursor& cursor) override;
    void AppendRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool refreshFilter) override;
    void ModifyRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool unlockIt, bool refreshFilter) override;
    void DeleteRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool refreshFilter) override;
    void CancelRecord(TQUELDACursor& cursor) override;
    bool Find(TQUELDACursor& cursor, const std::uint8_t* key, std::uint32_t searchFieldCount, bool softSeek,
              std::uint16_t partialLength, std::uint8_t* newRecordBuffer) override;
    bool Locate(TQUELDACursor& cursor, const std::vector<std::uint16_t>& fields, const std::uint8_t* recordBuffer,
                bool caseInsensitive, std::uint16_t lastPartialLength, std::uint8_t* newRecordBuffer) override;
    void SetRange(TQUELDACursor& cursor, const std::uint8_t* beginKey, std::uint32_t beginFieldCount,
                  const std::uint8_t* endKey, std::uint32_t endFieldCount) override;
    void ResetRange(TQUELDACursor& cursor) override;
    void AddFilter(TQUELDACursor& cursor, TQUELDAFilter& filter) override;
    void DropFilter(TQUELDACursor& cursor, std::int32_t remoteID) override;
    void ActivateFilter(TQUELDACursor& cursor, std::int32_t remoteID) override;
    void DeactivateFilter(TQUELDACursor& cursor, std::int32_t remoteID) override;
    void OpenBlob(TQUELDACursor& cursor, std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::uint8_t mode,
                  bool usePhysicalFields, bool systemBlob, std::string& bytes) override;
    void FreeBlob(TQUELDACursor& cursor, std::uint16_t fieldNum, const std::uint8_t* recordBuffer,
                  bool usePhysicalFields, bool systemBlob) override;
    void FreeAllBlobs(TQUELDACursor& cursor, bool forceFree) override;
    void GetDataHeader(TQUELDACursor& cursor, std::uint8_t* image, std::string& password) override;
    void SetIndexName(TQUELDACursor& cursor, const std::string& indexName) override;
    bool AddIndex(TQUELDACursor& cursor, const TQUELDAIndexDefinition& definition, bool primary,
                  const TQUELDAProgressEvent& onProgress, const TQUELDADataLostEvent& onDataLost) override;
    void DeleteIndex(TQUELDACursor& cursor, const std::string& indexName) override;
    void DeleteAllIndexes(TQUELDACursor& cursor) override;
    std::uint16_t ReadRecordBlock(TQUELDACursor& cursor, std::uint16_t Code, std::int32_t readOffset,
                                  const std::uint8_t* bookmark, bool resetPosition, std::int32_t& numRecords,
                                  std::uint8_t* records, std::uint8_t* bookmarks) override;
    void RefreshRecordBlock(TQUELDACursor& cursor, std::int32_t numRecords, std::uint8_t* records,
                            std::uint8_t* bookmarks) override;
    void WriteRecordBlock(TQUELDACursor& cursor, std::uint16_t Code, std::int32_t& recordsDone,
                          const std::uint8_t* paramRecord, const TQUELDABlockBlobData& blobData,
                          std::uint8_t* recordBuffer, std::uint8_t* bookmarkBuffer) override;
    void DeleteRecordBlock(TQUELDACursor& cursor, std::int32_t numRecords, std::int32_t& recordsDeleted,
                           std::uint8_t* records, std::uint8_t* bookmarks) override;

    // The remote request procedure: code, the cursor's handle (the
    // database's for request 140) and Items, sent with callbacks served;
    // then the reply's error is raised or Reply reads the answer.
    void Request(TQUELDACursor& cursor, std::uint16_t Code, const std::function<void()>& Items,
                 const std::function<void()>& Reply = nullptr);
    // Reads replies until one is not a cursor callback (kinds 1, 2, 4, 5, 6, 8).
    void ReceiveRemoteReply(TQUELDACursor& cursor);
    // Whether a request changes what read-ahead records of an earlier reply
    // may show (its header is kept as the cursor's last request header).
    static bool KeepsRequestHeader(std::uint16_t Code);

    // Reads the cursor information of a reply: sequence number, record
    // number, record count, the table's changing counters, bookmark, BOF, EOF.
    void UnpackCursorInfo(TQUELDACursor& cursor);

    // The position sync: the bookmark of the cursor information last read,
    // BOF and EOF.
    void PackPosition(TQUELDACursor& cursor);

    // A statement's result on the server (CursorRemoteResult.cpp), read
    // from the current reply: the twin's handle, table name and modes, then
    // the table and cursor information as for an open; with ReadFields the
    // logical field list follows (count, definitions, and for each computed
    // field its packed tree, kept in Trees, which owns them). A cursor made
    // with noRemoteCall; it is left open.
    void OpenResultSet(TQUELDACursor& cursor, bool ReadFields, std::vector<ExprTreePtr>& Trees);
    // After an execution: BLOB buffers and filters dropped without a
    // request, range and filter flags cleared, the cursor information read.
    void RefreshResultSet(TQUELDACursor& cursor);

    // Maintenance, stream and import/export requests (CursorRemoteMaintenance.cpp).
    // A table by name, on a twin made for the request: 470, 480, 490, 500,
    // 520, 530, 540 and 440. CreateTable sends checked definitions, AlterTable
    // the caller's (slots 0 to NumberOfIndexes and the full-text slot of
    // Indexes, which holds 32 slots); the server checks them again.
    void CreateTable(const std::string& TableName, bool Temporary, const TQUELDATableOptions& Options,
                     bool OverwriteExisting, const std::vector<TQUELDAFieldDefinition>& Fields,
                     std::uint8_t NumberOfIndexes, const TQUELDAIndexDefinition* Indexes);
    void AlterTable(const std::string& TableName, const TQUELDATableOptions& Options, bool SuppressBackups,
                    const std::vector<TQUELDAFieldDefinition>& Fields, std::uint8_t NumberOfIndexes,
                    const TQUELDAIndexDefinition* Indexes, const TQUELDAProgressEvent& OnProgress,
                    const TQUELDADataLostEvent& OnDataLost);
    void DeleteTable(const std::string& TableName);
    void RenameTable(const std::string& TableName, const std::string& NewTableName);
    // The data header image (512 bytes) of the closed table and the
    // session's password for it, as the server reads them.
    void ReadClosedDataHeader(const std::string& TableName, std::uint8_t* Image, std::string& Password);
    bool RepairTable(const std::string& TableName, const TQUELDARepairOptions& Options);
    void UpgradeTable(const std::string& TableName, const TQUELDAUpgradeOptions& Options);
    void OptimizeTable(const std::string& TableName, const std::string& IndexName, bool SuppressBackups,
                       const std::function<void(std::uint16_t)>& OnProgress);
    // The open cursor's table, with its position: 510, 550, 560, 570, 580,
    // 590. CopyTable copies into the server's database of that name.
    void EmptyTable(TQUELDACursor& cursor);
    void CopyTable(TQUELDACursor& cursor, const std::string& DatabaseName, const std::string& NewTableName,
                   bool CopyIndexes, bool CopyData, const TQUELDAProgressEvent& OnProgress);
    void TransferTable(TQUELDACursor& cursor, bool Import, const std::string& FileName, char Delimiter,
                       const std::vector<const TQUELDAFieldDefinition*>& Fields, const std::string& DateFormat,
                       const std::string& TimeFormat, char DecSeparator, bool Headers,
                       const std::function<void(std::uint16_t)>& OnProgress);
    void LoadFromStream(TQUELDACursor& cursor, const std::uint8_t* Source, std::int32_t SourceSize,
                        std::uint8_t Mode, const std::function<void(std::uint16_t)>& OnProgress,
                        const TQUELDACacheErrorEvent& OnCacheError);
    std::vector<std::uint8_t> SaveToStream(TQUELDACursor& cursor, std::uint8_t Mode,
                                           const std::function<void(std::uint16_t)>& OnProgress);

private:
    // The record as the server sees it: every BLOB field with an open
    // buffer holds the server's negated handle.
    std::vector<std::uint8_t> ServerRecord(TQUELDACursor& cursor, const std::uint8_t* recordBuffer);
    // The changed BLOB buffers (not copies): count, then handle, flag, size
    // and bytes of each.
    void PackBlobChanges(TQUELDACursor& cursor);
    // The record item of a reply: into the caller's buffer for result 0,
    // else skipped (the buffer zero-filled).
    void UnpackRecord(TQUELDACursor& cursor, std::uint16_t result, std::uint8_t* recordBuffer);
    // GetNextRecord / GetPriorRecord: a request only when the private copy
    // of the last reply of this code has no group left; each call takes one.
    std::uint16_t ReadAhead(TQUELDACursor& cursor, std::uint16_t Code, std::uint8_t* recordBuffer);
    // The bytes of the server's BLOB buffer that the field of serverRecord
    // names (its size by request 700, then the bytes by request 670).
    std::string ReadServerBlob(TQUELDACursor& cursor, std::uint16_t fieldNum, const std::uint8_t* serverRecord);
    TQUELDARemoteClient& Client() const;
    TQUELDAWireCodec& Codec() const;

    TQUELDADatabaseManager& FDatabase;
    TQUELDACursorDatabaseLink& FLink;
    std::vector<TQUELDACursor*> FCursors;
};
