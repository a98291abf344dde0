// Record blocks of a table cursor: block reads over the navigation of the
// cursor and block writes over the record writer, with one outcome per slot.
#include "engine/storage/records/RecordBlocks.h"

#include "engine/foundation/remote/WireFormat.h"
#include "engine/storage/cursor/CursorRemote.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/rtl/ByteIO.h"

#include <cstring>

namespace {

// The cursor's read preparation for the length of a block operation.
class TBlockReadFrame {
public:
    // PrepareRead is paired with the ReadUnlockTable of the destructor. If PrepareRead itself
    // throws, the frame was never built and the destructor does not run.
    explicit TBlockReadFrame(TQUELDACursor& cursor) : FCursor(cursor) { FCursor.PrepareRead(); }
    ~TBlockReadFrame()
    {
        // The destructor also runs while an exception from a block read unwinds; a second one
        // escaping from here would end the program, so a failed unlock is swallowed.
        try {
            FCursor.ReadUnlockTable();
        } catch (...) {
        }
    }
    // A copy would unlock a second time for a single PrepareRead.
    TBlockReadFrame(const TBlockReadFrame&) = delete;
    TBlockReadFrame& operator=(const TBlockReadFrame&) = delete;

private:
    TQUELDACursor& FCursor;
};

} // namespace

std::int32_t TQUELDABlockBlobData::Add(const void* data, std::uint32_t size)
{
    FValues.emplace_back(static_cast<const char*>(data), size);
    // The size after the append is the handle, so the first value gets 1 and 0 is never handed
    // out.
    return static_cast<std::int32_t>(FValues.size());
}

const std::string* TQUELDABlockBlobData::Find(std::int32_t handle) const
{
    // The range is checked before the subtraction and the cast to an index. With two values held,
    // handle 2 finds FValues[1], while 0, -1 and 3 all give null.
    if (handle < 1 || static_cast<std::size_t>(handle) > FValues.size())
        return nullptr;
    // The pointer goes into the vector's own storage: the next Add or Clear may invalidate it.
    return &FValues[static_cast<std::size_t>(handle - 1)];
}

// Runs only once the record write is through or on a failure path. Pending values are cancelled
// first, then released.
void TQUELDARecordBlocks::ReleaseBlobs(std::uint8_t* recordBuffer)
{
    // The block opened these values itself: none outlives the operation.
    FCursor.CancelAllBlobs(recordBuffer);
    for (int round = 0; round < 16; ++round)
        FCursor.ReleaseRecordBlobs(recordBuffer, false);
}

// The code takes the place of the record number in the header, so the number is lost once a slot
// is marked. Callers that zero the slot do so first, as zeroing afterwards would wipe the mark.
void TQUELDARecordBlocks::MarkSlot(std::uint8_t* record, std::uint8_t status, std::uint16_t code)
{
    TQUELDACursor::PutRecordStatus(record, status);
    TQUELDACursor::PutRecordNo(record, code);
}

// --- Reads --------------------------------------------------------------------------------------------------

std::uint16_t TQUELDARecordBlocks::ReadFirstRecordBlock(std::int32_t& numRecords, std::uint8_t* records,
                                                        std::uint8_t* bookmarks)
{
    // A remote cursor leaves before the frame is built, so PrepareRead is not called on this side.
    // The other block operations branch in the same place.
    if (FCursor.IsRemote())
        return FCursor.Remote()->ReadRecordBlock(FCursor, REQUEST_READFIRSTRECORDBLOCK, 0, nullptr, false, numRecords, records, bookmarks);
    TBlockReadFrame frame(FCursor);
    // A forward fill begins with the record after the cursor's. Stepping back from the first entry
    // therefore makes the first record land in slot 0; without the step the block would begin with
    // the second.
    FCursor.GoToFirstEntry();
    FCursor.MoveBy(-1);
    return FCursor.FillRecordsForward(1, numRecords, bookmarks, records);
}

std::uint16_t TQUELDARecordBlocks::ReadNextRecordBlock(std::int32_t& numRecords, std::uint8_t* records,
                                                       std::uint8_t* bookmarks)
{
    if (FCursor.IsRemote())
        return FCursor.Remote()->ReadRecordBlock(FCursor, REQUEST_READNEXTRECORDBLOCK, 0, nullptr, false, numRecords, records, bookmarks);
    TBlockReadFrame frame(FCursor);
    // No positioning here: the block carries on from wherever the previous operation left the
    // cursor.
    return FCursor.FillRecordsForward(1, numRecords, bookmarks, records);
}

std::uint16_t TQUELDARecordBlocks::ReadPriorRecordBlock(std::int32_t& numRecords, std::uint8_t* records,
                                                        std::uint8_t* bookmarks)
{
    if (FCursor.IsRemote())
        return FCursor.Remote()->ReadRecordBlock(FCursor, REQUEST_READPRIORRECORDBLOCK, 0, nullptr, false, numRecords, records, bookmarks);
    TBlockReadFrame frame(FCursor);
    return FCursor.FillRecordsBackward(numRecords, records, true, bookmarks);
}

std::uint16_t TQUELDARecordBlocks::ReadLastRecordBlock(std::int32_t& numRecords, std::uint8_t* records,
                                                       std::uint8_t* bookmarks)
{
    if (FCursor.IsRemote())
        return FCursor.Remote()->ReadRecordBlock(FCursor, REQUEST_READLASTRECORDBLOCK, 0, nullptr, false, numRecords, records, bookmarks);
    TBlockReadFrame frame(FCursor);
    // Mirror of the first block: a backward fill begins with the record before the cursor's, so
    // the cursor goes one past the last entry.
    FCursor.GoToLastEntry();
    FCursor.MoveBy(1);
    return FCursor.FillRecordsBackward(numRecords, records, true, bookmarks);
}

std::uint16_t TQUELDARecordBlocks::ReadAbsoluteRecordBlock(std::int32_t readOffset, std::int32_t& numRecords,
                                                           std::uint8_t* records, std::uint8_t* bookmarks)
{
    if (FCursor.IsRemote())
        return FCursor.Remote()->ReadRecordBlock(FCursor, REQUEST_READABSOLUTERECORDBLOCK, readOffset, nullptr, false, numRecords, records, bookmarks);
    TBlockReadFrame frame(FCursor);
    if (FCursor.ResultSet() && FCursor.SourceTable() && FCursor.IsPhysicalNavigation()) {
        // Stands on record readOffset - 1, as every other cursor does, from
        // the nearer end of the view.
        const std::int32_t count = FCursor.RecordCount();
        // With 100 records and readOffset 80, 80 > 50 starts at the last entry and moves by 80 - 1
        // - 100 = -21, to record 79. With readOffset 10 it starts at the first and moves by 8, to
        // record 9. The fill then begins with 80 or 10.
        if (readOffset > count / 2) {
            FCursor.GoToLastEntry();
            FCursor.MoveBy(readOffset - 1 - count);
        } else {
            FCursor.GoToFirstEntry();
            FCursor.MoveBy(readOffset - 2);
        }
    } else {
        FCursor.SetToRecordNumber(readOffset - 1);
        // For readOffset 1 the wanted position is 0, which is no record. The cursor is put before
        // the first entry instead, so that the fill starts with record 1; zero and negative
        // offsets end up there too.
        if (readOffset - 1 < 1) {
            FCursor.GoToFirstEntry();
            FCursor.MoveBy(-1);
        }
    }
    return FCursor.FillRecordsForward(1, numRecords, bookmarks, records);
}

std::uint16_t TQUELDARecordBlocks::ReadBookmarkRecordBlock(std::int32_t readOffset, const std::uint8_t* bookmark,
                                                           bool resetPosition, std::int32_t& numRecords,
                                                           std::uint8_t* records, std::uint8_t* bookmarks)
{
    if (FCursor.IsRemote())
        return FCursor.Remote()->ReadRecordBlock(FCursor, REQUEST_READBOOKMARKRECORDBLOCK, readOffset, bookmark, resetPosition, numRecords, records, bookmarks);
    TBlockReadFrame frame(FCursor);
    // An unknown bookmark is reported as an empty block, not as an error, and the caller's slots
    // stay as they were.
    if (!FCursor.SetToBookmark(bookmark, false, true)) {
        numRecords = 0;
        return QUELDA_EOF;
    }
    std::uint16_t code = QUELDA_READOK;
    try {
        // One less than the offset, because the fill steps forward before its first slot. With
        // readOffset 0 the cursor moves by -1 and slot 0 is the bookmarked record itself; with 3
        // it moves by 2 and slot 0 is the third record after it.
        FCursor.MoveBy(readOffset - 1);
        code = FCursor.FillRecordsForward(1, numRecords, bookmarks, records);
    } catch (...) {
        // The promise to return to the bookmark holds for a failed fill too; the error goes on to
        // the caller afterwards.
        if (resetPosition)
            FCursor.SetToBookmark(bookmark, true);
        throw;
    }
    if (resetPosition)
        FCursor.SetToBookmark(bookmark, true);
    return code;
}

void TQUELDARecordBlocks::RefreshRecordBlock(std::int32_t numRecords, std::uint8_t* records, std::uint8_t* bookmarks)
{
    if (FCursor.IsRemote()) {
        FCursor.Remote()->RefreshRecordBlock(FCursor, numRecords, records, bookmarks);
        return;
    }
    TBlockReadFrame frame(FCursor);
    const std::size_t recordSize = FCursor.RecordSize();
    const std::size_t bookmarkSize = FCursor.BookmarkSize();
    for (std::int32_t i = 0; i < numRecords; ++i) {
        std::uint8_t* record = records + static_cast<std::size_t>(i) * recordSize;
        std::uint8_t* bookmark = bookmarks + static_cast<std::size_t>(i) * bookmarkSize;
        try {
            // Each slot is looked up on its own, so the bookmarks need not be in any order or
            // neighbours in the view.
            if (FCursor.SetToBookmark(bookmark, false, true)) {
                FCursor.GetCurrentRecord(record, false);
                TQUELDACursor::PutRecordStatus(record, QUELDA_BLOCKSLOTDONE);
                FCursor.GetBookmark(bookmark);
            } else {
                // Zeroed so that a vanished record leaves no old field values behind in the
                // caller's buffer.
                std::memset(record, 0, recordSize);
                MarkSlot(record, QUELDA_BLOCKSLOTGONE, QUELDA_KEYORRECDELETED);
            }
        } catch (const EQUELDAEngineError& e) {
            // An engine error stays with its slot and the loop goes on to the next one.
            MarkSlot(record, QUELDA_BLOCKSLOTERROR, e.ErrorCode());
        }
    }
}

// --- Writes ---------------------------------------------------------------------------------------------------

void TQUELDARecordBlocks::PutParamFields(const std::uint8_t* paramRecord, std::uint8_t* recordBuffer)
{
    // Offset into the packed record. Fields follow each other in definition order without gaps: 1
    // + DataSize bytes each, 9 for a BLOB. A 4-byte field, a BLOB and another field thus start at
    // 0, 5 and 14. No length is passed, so the caller must have packed the record for exactly this
    // cursor's field list.
    std::size_t at = 0;
    const std::uint16_t count = FCursor.FieldCount();
    for (std::uint16_t n = 1; n <= count; ++n) {
        const TQUELDAFieldDefinition* def = FCursor.GetFieldDefinition(n);
        if (def->DataType == QUELDA_TYPE_BLOB) {
            const std::uint8_t flag = paramRecord[at];
            const auto length = rtl::GetLE<std::uint32_t>(paramRecord + at + 1, 4, 0);
            const auto reference = rtl::GetLE<std::int32_t>(paramRecord + at + 5, 4, 0);
            // Advanced before the BLOB work, since this branch leaves by continue and never
            // reaches the step at the loop's end.
            at += QUELDABlockBlobDescriptorSize;
            std::uint32_t size = 0;
            FCursor.OpenBlob(n, recordBuffer, TQUELDACursor::BlobModeReadWrite, false, false, size);
            try {
                // Emptied first, so that nothing of an earlier, longer value remains behind the
                // new one. A zero flag or a zero length stops here and leaves the BLOB empty.
                FCursor.TruncateBlob(n, recordBuffer, 0, false);
                if (flag != 0 && length > 0) {
                    const std::string* data = FBlobData.Find(reference);
                    // The length comes from the descriptor and not from the table, so it is
                    // checked before PutBlob reads that many bytes. With 10 bytes registered,
                    // length 4 writes the first 4 and length 12 raises the error.
                    if (data == nullptr || data->size() < length)
                        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBHANDLE, FCursor.ErrorContext({.FieldName = def->FieldName}));
                    FCursor.PutBlob(n, recordBuffer, 0, data->data(), length, false);
                }
            } catch (...) {
                // Catches every exception type, while the handlers in the add and update methods
                // take engine errors only. Those release again, on a buffer already released here.
                ReleaseBlobs(recordBuffer);
                throw;
            }
            continue;
        }
        const bool hasValue = paramRecord[at] != 0;
        // A zero flag passes a null pointer for NULL. The value's bytes are still present in the
        // packed record, so the offset moves by the full width either way.
        FWriter.PutField(n, recordBuffer, hasValue ? paramRecord + at + 1 : nullptr);
        at += 1u + def->DataSize;
    }
}

// Handles a single record per call: recordsAdded ends as 0 or 1, and an engine error is reported
// in the slot instead of raised.
void TQUELDARecordBlocks::AddRecordBlock(std::int32_t& recordsAdded, const std::uint8_t* paramRecord,
                                         std::uint8_t* recordBuffer, std::uint8_t* bookmarkBuffer)
{
    if (FCursor.IsRemote()) {
        FCursor.Remote()->WriteRecordBlock(FCursor, REQUEST_ADDRECORDBLOCK, recordsAdded, paramRecord, FBlobData,
                                           recordBuffer, bookmarkBuffer);
        return;
    }
    recordsAdded = 0;
    try {
        PutParamFields(paramRecord, recordBuffer);
        FWriter.AppendRecord(recordBuffer, true, true, false, false, false);
        // Only the status is set, not MarkSlot: that would overwrite the record number which the
        // positioning below reads from the same header.
        TQUELDACursor::PutRecordStatus(recordBuffer, QUELDA_BLOCKSLOTDONE);
        // The bookmark is the new record's: the cursor stands on it.
        FCursor.StandOnStoredRecord(TQUELDACursor::GetRecordNo(recordBuffer));
        FCursor.GetBookmark(bookmarkBuffer);
        recordsAdded = 1;
        ReleaseBlobs(recordBuffer);
    } catch (const EQUELDAEngineError& e) {
        ReleaseBlobs(recordBuffer);
        FWriter.CancelRecord();
        MarkSlot(recordBuffer, QUELDA_BLOCKSLOTERROR, e.ErrorCode());
    }
}

void TQUELDARecordBlocks::UpdateRecordBlock(std::int32_t& recordsUpdated, const std::uint8_t* paramRecord,
                                            std::uint8_t* recordBuffer, std::uint8_t* bookmarkBuffer)
{
    if (FCursor.IsRemote()) {
        FCursor.Remote()->WriteRecordBlock(FCursor, REQUEST_UPDATERECORDBLOCK, recordsUpdated, paramRecord,
                                           FBlobData, recordBuffer, bookmarkBuffer);
        return;
    }
    recordsUpdated = 0;
    try {
        if (!FCursor.SetToBookmark(bookmarkBuffer, false, true)) {
            std::memset(recordBuffer, 0, FCursor.RecordSize());
            MarkSlot(recordBuffer, QUELDA_BLOCKSLOTGONE, QUELDA_KEYORRECDELETED);
            return;
        }
        // The edit starts from the record as the caller read it: its hash
        // is what the edit start checks against the stored record (a shared
        // table) and what the write checks then.
        std::vector<std::uint8_t> current(recordBuffer, recordBuffer + FCursor.RecordSize());
        // Read into a copy, because recordBuffer still holds the hash the caller saw and the
        // comparison below needs both.
        const std::uint16_t code = FCursor.GetCurrentRecord(current.data(), true);
        if (code != QUELDA_READOK)
            GetEngineManager().RaiseError(code, FCursor.ErrorContext());
        // Differing hashes mean that the stored record is no longer the one the caller read. The
        // slot then ends as an error with this code, whereas a bookmark that is not found ends as
        // gone with the same code.
        if (!(TQUELDACursor::GetRecordHash(current.data()) == TQUELDACursor::GetRecordHash(recordBuffer))) {
            FWriter.CancelRecord();
            GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, FCursor.ErrorContext());
        }
        std::memcpy(recordBuffer, current.data(), current.size());
        // The edit is cancelled here because the outer handler only releases BLOBs and marks the
        // slot; it does not call CancelRecord as the one in AddRecordBlock does.
        try {
            PutParamFields(paramRecord, recordBuffer);
        } catch (...) {
            FWriter.CancelRecord();
            throw;
        }
        FWriter.ModifyRecord(recordBuffer, true, true, false);
        TQUELDACursor::PutRecordStatus(recordBuffer, QUELDA_BLOCKSLOTDONE);
        FCursor.GetBookmark(bookmarkBuffer);
        recordsUpdated = 1;
        ReleaseBlobs(recordBuffer);
    } catch (const EQUELDAEngineError& e) {
        ReleaseBlobs(recordBuffer);
        MarkSlot(recordBuffer, QUELDA_BLOCKSLOTERROR, e.ErrorCode());
    }
}

// Takes many slots per call, unlike add and update. A slot that fails does not undo or stop the
// others.
void TQUELDARecordBlocks::DeleteRecordBlock(std::int32_t numRecords, std::int32_t& recordsDeleted,
                                            std::uint8_t* records, std::uint8_t* bookmarks)
{
    if (FCursor.IsRemote()) {
        FCursor.Remote()->DeleteRecordBlock(FCursor, numRecords, recordsDeleted, records, bookmarks);
        return;
    }
    recordsDeleted = 0;
    const std::size_t recordSize = FCursor.RecordSize();
    const std::size_t bookmarkSize = FCursor.BookmarkSize();
    for (std::int32_t i = 0; i < numRecords; ++i) {
        std::uint8_t* record = records + static_cast<std::size_t>(i) * recordSize;
        std::uint8_t* bookmark = bookmarks + static_cast<std::size_t>(i) * bookmarkSize;
        try {
            // A record already missing is marked gone but not counted. With three slots, one of
            // them missing, all three report gone and recordsDeleted is 2.
            if (!FCursor.SetToBookmark(bookmark, false, true)) {
                std::memset(record, 0, recordSize);
                MarkSlot(record, QUELDA_BLOCKSLOTGONE, QUELDA_KEYORRECDELETED);
                continue;
            }
            FWriter.DeleteRecord(record, true);
            FCursor.MoveBy(-1);
            TQUELDACursor::PutRecordStatus(record, QUELDA_BLOCKSLOTGONE);
            ++recordsDeleted;
        } catch (const EQUELDAEngineError& e) {
            MarkSlot(record, QUELDA_BLOCKSLOTERROR, e.ErrorCode());
        }
    }
}
