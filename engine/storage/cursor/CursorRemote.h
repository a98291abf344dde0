// The remote channel of a table cursor: in a remote session every public
// cursor operation is one request to the server's twin cursor. A local
// session has no channel and the cursor works on its table's files.
#pragma once

#include <cstdint>

class TQUELDACursor;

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
};
