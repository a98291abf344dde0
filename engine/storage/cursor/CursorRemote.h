// The remote channel of a table cursor: in a remote session every public
// cursor operation is one request to the server's twin cursor. A local
// session has no channel and the cursor works on its table's files.
#pragma once

#include "engine/foundation/session/SessionLinks.h"

#include <cstdint>
#include <string>
#include <vector>

class TQUELDACursor;
class TQUELDAFilter;
class TQUELDABlockBlobData;
struct TQUELDAIndexDefinition;

class TQUELDACursorRemote {
public:
    virtual ~TQUELDACursorRemote() = default;

    // Makes the server's twin (request 140); with noRemoteCall the caller
    // sets the twin's handle from a reply.
    virtual void CreateCursor(TQUELDACursor& cursor, bool noRemoteCall) = 0;
    // Frees the twin (request 170, not for a result set); a failure ends
    // quietly. Called by every cursor as it goes.
    virtual void FreeCursor(TQUELDACursor& cursor) = 0;
    virtual void GetTextIndexParams(TQUELDACursor& cursor) = 0;
    virtual void OpenCursor(TQUELDACursor& cursor, bool noRemoteCall) = 0;
    virtual void CloseCursor(TQUELDACursor& cursor) = 0;
    virtual void Refresh(TQUELDACursor& cursor) = 0;
    virtual void SetToBegin(TQUELDACursor& cursor) = 0;
    virtual void SetToEnd(TQUELDACursor& cursor) = 0;
    virtual bool SetToRecordNumber(TQUELDACursor& cursor, std::int32_t value) = 0;
    virtual std::uint16_t GetCurrentRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool lockIt) = 0;
    virtual std::uint16_t GetNextRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer) = 0;
    virtual std::uint16_t GetPriorRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer) = 0;
    // The server copies its current record as a new one (request 240): the
    // result, and for result 0 the copy into recordBuffer with each BLOB
    // value a buffer of its own, open here and on the server. Other results
    // leave recordBuffer as it was.
    virtual std::uint16_t CloneCurrentRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer) = 0;
    virtual bool SetToBookmark(TQUELDACursor& cursor, const std::uint8_t* bookmark, bool nearSet,
                               bool suppressChangeDetection) = 0;
    virtual void SetToCursor(TQUELDACursor& cursor, TQUELDACursor& source) = 0;
    virtual void FlushBuffers(TQUELDACursor& cursor, bool forceFlush, bool adjustBuffers, bool forceDataHeader,
                              bool forceIndexHeader, bool forceBlobHeader) = 0;
    virtual void LockTable(TQUELDACursor& cursor) = 0;
    virtual void UnlockTable(TQUELDACursor& cursor) = 0;
    virtual void UnlockRecord(TQUELDACursor& cursor, std::int32_t recordToUnlock) = 0;
    virtual bool LockSemaphore(TQUELDACursor& cursor, std::int32_t semaphore) = 0;
    virtual bool UnlockSemaphore(TQUELDACursor& cursor, std::int32_t semaphore) = 0;
    virtual std::int64_t TableSize(TQUELDACursor& cursor) = 0;
    // Record writes: the record with the BLOB values changed in it; the
    // server's cursor information comes back.
    virtual void AppendRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool refreshFilter) = 0;
    virtual void ModifyRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool unlockIt,
                              bool refreshFilter) = 0;
    virtual void DeleteRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool refreshFilter) = 0;
    virtual void CancelRecord(TQUELDACursor& cursor) = 0;
    // Searches and ranges on the current index (keys built by the caller; a
    // null range key leaves that end open).
    virtual bool Find(TQUELDACursor& cursor, const std::uint8_t* key, std::uint32_t searchFieldCount, bool softSeek,
                      std::uint16_t partialLength, std::uint8_t* newRecordBuffer) = 0;
    virtual bool Locate(TQUELDACursor& cursor, const std::vector<std::uint16_t>& fields,
                        const std::uint8_t* recordBuffer, bool caseInsensitive, std::uint16_t lastPartialLength,
                        std::uint8_t* newRecordBuffer) = 0;
    virtual void SetRange(TQUELDACursor& cursor, const std::uint8_t* beginKey, std::uint32_t beginFieldCount,
                          const std::uint8_t* endKey, std::uint32_t endFieldCount) = 0;
    virtual void ResetRange(TQUELDACursor& cursor) = 0;
    // Filters: the server's twin of a new filter (its handle into the
    // filter's FRemoteID, and an expression filter's optimise level), and
    // the twin's drop, activation and deactivation (handle 0: all).
    virtual void AddFilter(TQUELDACursor& cursor, TQUELDAFilter& filter) = 0;
    virtual void DropFilter(TQUELDACursor& cursor, std::int32_t remoteID) = 0;
    virtual void ActivateFilter(TQUELDACursor& cursor, std::int32_t remoteID) = 0;
    virtual void DeactivateFilter(TQUELDACursor& cursor, std::int32_t remoteID) = 0;
    // BLOBs: the server opens the value (its negated handle into the
    // record's field) and sends its bytes; frees one or all.
    virtual void OpenBlob(TQUELDACursor& cursor, std::uint16_t fieldNum, std::uint8_t* recordBuffer,
                          std::uint8_t mode, bool usePhysicalFields, bool systemBlob, std::string& bytes) = 0;
    virtual void FreeBlob(TQUELDACursor& cursor, std::uint16_t fieldNum, const std::uint8_t* recordBuffer,
                          bool usePhysicalFields, bool systemBlob) = 0;
    virtual void FreeAllBlobs(TQUELDACursor& cursor, bool forceFree) = 0;
    // The data header (512 bytes into image) of the closed table named in
    // the cursor, and the session's password for it (request 440).
    virtual void GetDataHeader(TQUELDACursor& cursor, std::uint8_t* image, std::string& password) = 0;
    // Switches the twin's index; the caller then selects it here.
    virtual void SetIndexName(TQUELDACursor& cursor, const std::string& indexName) = 0;
    // Index definitions: the server adds and builds (its progress and
    // data-lost questions go to the handlers for this one request) or
    // deletes the index; the caller then changes the local definitions.
    // AddIndex is false when the data-lost handler stopped the build (the
    // server keeps the old indexes).
    virtual bool AddIndex(TQUELDACursor& cursor, const TQUELDAIndexDefinition& definition, bool primary,
                          const TQUELDAProgressEvent& onProgress, const TQUELDADataLostEvent& onDataLost) = 0;
    virtual void DeleteIndex(TQUELDACursor& cursor, const std::string& indexName) = 0;
    virtual void DeleteAllIndexes(TQUELDACursor& cursor) = 0;
    // Record blocks: a read of request Code (1270 .. 1320; offset, bookmark
    // and reset-position where the request has them), a refresh, a write
    // of one record from a parameter record (1340, 1350), a delete.
    virtual std::uint16_t ReadRecordBlock(TQUELDACursor& cursor, std::uint16_t Code, std::int32_t readOffset,
                                          const std::uint8_t* bookmark, bool resetPosition, std::int32_t& numRecords,
                                          std::uint8_t* records, std::uint8_t* bookmarks) = 0;
    virtual void RefreshRecordBlock(TQUELDACursor& cursor, std::int32_t numRecords, std::uint8_t* records,
                                    std::uint8_t* bookmarks) = 0;
    virtual void WriteRecordBlock(TQUELDACursor& cursor, std::uint16_t Code, std::int32_t& recordsDone,
                                  const std::uint8_t* paramRecord, const TQUELDABlockBlobData& blobData,
                                  std::uint8_t* recordBuffer, std::uint8_t* bookmarkBuffer) = 0;
    virtual void DeleteRecordBlock(TQUELDACursor& cursor, std::int32_t numRecords, std::int32_t& recordsDeleted,
                                   std::uint8_t* records, std::uint8_t* bookmarks) = 0;
};
