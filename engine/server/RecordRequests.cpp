// Record, lock and record-block requests of the main server: appends,
// edits and deletes through a client's cursor (with the BLOB values the
// client changed), flushes, table, record and semaphore locks, and the
// record blocks that move many records in one exchange. Writes need their
// right on the database, single records and record blocks alike; every
// count and size of a request is checked against its bound and the bytes
// left before anything is allocated.
#include "engine/server/ServerThread.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/server/ServerSession.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordBlocks.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>

namespace {

// The cast is not checked at run time, so a cursor that reaches this handler must have a
// TQUELDACursorDatabaseLink as its database manager.
TQUELDADatabaseManager& RecordRequestDatabase(TQUELDACursor& Cursor)
{
    return static_cast<TQUELDACursorDatabaseLink&>(Cursor.DatabaseManager()).Database();
}

// Bytes one record of a block takes in a reply: the record and bookmark
// slots; a block is bounded by what one message can carry.
std::int64_t RecordBlockBound(const TQUELDACursor& Cursor)
{
    // The sum is taken in 64 bits, and the extra byte keeps the divisor above zero even if both
    // sizes were zero. The division rounds down: a record of 200 bytes and a bookmark of 55 give
    // 256, so a limit of 1000 bytes would allow 3 records.
    const std::int64_t perRecord = static_cast<std::int64_t>(Cursor.RecordSize()) + Cursor.BookmarkSize() + 1;
    return kvx::wire::MaxMessageSize / perRecord;
}

} // namespace

// Works in two stages: the first switch serves requests that need just the cursor and the writer,
// and a code it does not know goes on to the second switch for record blocks. The items of a
// request are unpacked strictly in the order they were sent, so moving an Unpack call changes what
// all the later ones read.
void TQUELDAServerThread::HandleRecordRequest(std::uint16_t Code, TQUELDAServerSession& Session)
{
    TQUELDACursor& cursor = GetCursor(Session, FCodec.UnpackValue<std::int32_t>());
    TQUELDADatabaseManager& database = RecordRequestDatabase(cursor);
    TQUELDARecordWriter writer(cursor);
    const std::size_t recordSize = cursor.RecordSize();
    const std::size_t bookmarkSize = cursor.BookmarkSize();

    // The BLOB values the client changed in the record: each open buffer
    // named takes the bytes sent, and the record's field refers to it.
    const auto unpackBlobChanges = [&](std::vector<std::uint8_t>& Record) {
        // Each change carries at least its three items (handle, flag, size).
        const std::int32_t count = CheckedCount(FCodec.UnpackValue<std::int32_t>(), 0x7FFFFFFF, 21);
        // Each change is unpacked completely before its buffer is touched. If a handle is named
        // twice, the later value replaces the earlier one.
        for (std::int32_t i = 0; i < count; ++i) {
            const auto handle = FCodec.UnpackValue<std::int32_t>();
            const bool engineAllocated = FCodec.UnpackBool();
            const std::int32_t size = CheckedCount(FCodec.UnpackValue<std::int32_t>(), 0x7FFFFFFF, 1);
            TQUELDABlobBuffer* buffer = cursor.FindBlobBuffer(handle);
            std::string bytes;
            if (size > 0) {
                // The length was checked by CheckedCount before this allocation. Unpack returns
                // the bytes it delivered, and a shorter count raises an error so that a partly
                // filled value never reaches the buffer.
                bytes.assign(static_cast<std::size_t>(size), '\0');
                if (FCodec.Unpack(bytes.data(), size) != size)
                    GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            }
            const TQUELDAFieldDefinition* field = buffer->FFieldDefinition;
            // A BLOB slot takes five bytes, a flag byte and a 4-byte handle. The test keeps both
            // writes below inside the record: a field at offset 40 needs at least 45 bytes. A
            // buffer without a field definition has no slot to refer to and is refused too.
            if (field == nullptr || static_cast<std::size_t>(field->Offset) + 5 > Record.size())
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            buffer->FEngineAllocated = engineAllocated;
            // The string is moved away here, so the lines below use size and not bytes to tell
            // whether the value is empty.
            buffer->FBuffer = std::move(bytes);
            buffer->FIsDirty = true;
            std::uint8_t* slot = Record.data() + field->Offset;
            // The handle is stored negated to mark an open buffer, not a stored value. Handle 7
            // with 300 bytes gives flag 1 and -7; with size 0 it gives flag 0 and 0.
            // HandleSearchRequest reads the same slot when it opens a BLOB, so both must keep to
            // this form.
            slot[0] = size > 0 ? 1 : 0;
            rtl::PutLE<std::int32_t>(slot + 1, 4, 0, size > 0 ? -handle : 0);
        }
    };
    // Called once the work is done, so the packed state is the one after the operation, and an
    // error raised by the work leaves before a reply has been started.
    const auto replyState = [&] {
        BeginReply(0);
        PackCursorState(cursor);
        EndReply();
    };

    switch (Code) {
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD: {
        // The buffer has the fixed QUELDABookmarkBufferSize and not the cursor's own bookmark
        // size, because that is the length sent with single-record requests.
        std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
        FCodec.Unpack(bookmark.data(), static_cast<std::int32_t>(bookmark.size()));
        const bool bof = FCodec.UnpackBool();
        const bool eof = FCodec.UnpackBool();
        std::vector<std::uint8_t> record = UnpackBuffer(recordSize);
        // The unlock flag is sent for a modify alone. The short-circuit keeps the other two codes
        // from reading it, as they would otherwise take the refresh flag for it and read
        // everything after it one item too early.
        const bool unlockIt = Code == REQUEST_MODIFYRECORD && FCodec.UnpackBool();
        const bool refreshFilter = FCodec.UnpackBool();
        // The right is checked before the cursor is positioned and before any BLOB buffer takes
        // new bytes, so a refused request changes neither.
        Session.CheckEffect(&database, Code == REQUEST_APPENDRECORD   ? TDatabaseEffect::InsertRows
                                       : Code == REQUEST_MODIFYRECORD ? TDatabaseEffect::ChangeRows
                                                                      : TDatabaseEffect::DeleteRows);
        // The writer is given a record and flags but no position, so the client's bookmark and its
        // two end flags must be applied to the cursor first.
        cursor.VerifyBookmarkPosition(bookmark.data(), bof, eof);
        // A delete carries no BLOB changes. For the other two the record is patched in place, so
        // this has to come before the writer gets it.
        if (Code != REQUEST_DELETERECORD)
            unpackBlobChanges(record);
        if (Code == REQUEST_APPENDRECORD)
            writer.AppendRecord(record.data(), refreshFilter);
        else if (Code == REQUEST_MODIFYRECORD)
            writer.ModifyRecord(record.data(), unlockIt, refreshFilter, false);
        else
            writer.DeleteRecord(record.data(), refreshFilter);
        replyState();
        return;
    }
    case REQUEST_CANCELRECORD:
        writer.CancelRecord();
        SendResult(0);
        return;
    case REQUEST_FLUSHBUFFERS: {
        // The flags are unpacked in a loop because C++ leaves the evaluation order of function
        // arguments open; five UnpackBool calls inside the argument list could be read in any
        // order.
        bool flags[5];
        for (bool& flag : flags)
            flag = FCodec.UnpackBool();
        cursor.FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
        SendResult(0);
        return;
    }
    case REQUEST_FLUSHOSBUFFERS:
        cursor.FlushOSBuffers();
        SendResult(0);
        return;
    case REQUEST_LOCKTABLE:
        // A table lock keeps every other writer out while it is held: only
        // a user who may write rows takes one.
        Session.CheckLockRight(&database);
        cursor.LockTable();
        // Gives the table back if the client has gone in the meantime. Without it the lock would
        // stay with a client that can no longer ask for its release.
        UndoForGoneClient(Session, [&] { cursor.UnlockTable(); });
        replyState();
        return;
    case REQUEST_UNLOCKTABLE:
        cursor.UnlockTable();
        SendResult(0);
        return;
    case REQUEST_UNLOCKRECORD: {
        // The client's position is applied before the record number is unpacked and the lock
        // released; keep this order.
        ApplyPositionSync(cursor);
        cursor.UnlockRecord(FCodec.UnpackValue<std::int32_t>());
        SendResult(0);
        return;
    }
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE: {
        const auto semaphore = FCodec.UnpackValue<std::int32_t>();
        // A false result is a normal answer: it travels as a value after result code 0 and not as
        // an error.
        const bool result =
            Code == REQUEST_LOCKSEMAPHORE ? cursor.LockSemaphore(semaphore) : cursor.UnlockSemaphore(semaphore);
        BeginReply(0);
        FCodec.PackBool(result);
        EndReply();
        return;
    }
    // Not an error yet, as the code may belong to a record block; the second switch rejects what
    // neither knows.
    default:
        break;
    }

    // Shares the cursor and the writer with the code above. It also holds the BLOB data that add
    // and update requests collect before their write, so it must live until that write is done.
    TQUELDARecordBlocks blocks(cursor, writer);
    switch (Code) {
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK: {
        std::int32_t offset = 0;
        std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
        bool resetPosition = false;
        // These items precede the count and are present just for their codes: an absolute read
        // sends an offset, a bookmark read sends offset, bookmark and reset flag, and the other
        // four send the count alone.
        if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
            offset = FCodec.UnpackValue<std::int32_t>();
        if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
            FCodec.Unpack(bookmark.data(), static_cast<std::int32_t>(bookmark.size()));
            resetPosition = FCodec.UnpackBool();
        }
        // The last argument is 0 because the records travel in the reply: the request holds no
        // bytes to measure the count against, so the block bound is what limits the allocation.
        std::int32_t count = CheckedCount(FCodec.UnpackValue<std::int32_t>(), RecordBlockBound(cursor), 0);
        // The extra byte gives data() real storage when the count is 0. Zero filling means that a
        // slot the read leaves untouched goes out as zeros.
        std::vector<std::uint8_t> records(recordSize * static_cast<std::size_t>(count) + 1, 0);
        std::vector<std::uint8_t> bookmarks(bookmarkSize * static_cast<std::size_t>(count) + 1, 0);
        std::uint16_t result = 0;
        switch (Code) {
        case REQUEST_READFIRSTRECORDBLOCK:
            result = blocks.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READNEXTRECORDBLOCK:
            result = blocks.ReadNextRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READPRIORRECORDBLOCK:
            result = blocks.ReadPriorRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READLASTRECORDBLOCK:
            result = blocks.ReadLastRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READABSOLUTERECORDBLOCK:
            result = blocks.ReadAbsoluteRecordBlock(offset, count, records.data(), bookmarks.data());
            break;
        // The outer case labels admit six codes and five are handled above, so this can only be
        // the bookmark read.
        default:
            result = blocks.ReadBookmarkRecordBlock(offset, bookmark.data(), resetPosition, count, records.data(),
                                                    bookmarks.data());
            break;
        }
        BeginReply(0);
        FCodec.PackValue<std::uint16_t>(result);
        PackCursorState(cursor);
        // The count is packed as it stands after the read and comes before the two buffers, whose
        // lengths follow from it. The spare bytes are not sent.
        FCodec.PackValue<std::int32_t>(count);
        FCodec.Pack(records.data(), static_cast<std::int32_t>(recordSize * static_cast<std::size_t>(count)));
        FCodec.Pack(bookmarks.data(), static_cast<std::int32_t>(bookmarkSize * static_cast<std::size_t>(count)));
        EndReply();
        return;
    }
    case REQUEST_REFRESHRECORDBLOCK:
    case REQUEST_DELETERECORDBLOCK: {
        // Here the records are in the request, so each counted one must be backed by recordSize
        // bytes. With records of 200 bytes and 1000 bytes left, a count of 6 is refused before the
        // buffers are allocated.
        const std::int32_t count = CheckedCount(FCodec.UnpackValue<std::int32_t>(), RecordBlockBound(cursor),
                                                static_cast<std::int64_t>(recordSize));
        const std::size_t recordBytes = recordSize * static_cast<std::size_t>(count);
        const std::size_t bookmarkBytes = bookmarkSize * static_cast<std::size_t>(count);
        std::vector<std::uint8_t> records = UnpackBuffer(recordBytes);
        std::vector<std::uint8_t> bookmarks = UnpackBuffer(bookmarkBytes);
        // The spare byte serves a count of 0, as in the block reads. Both byte totals were taken
        // before it was added, so it stays out of the reply.
        records.push_back(0);
        bookmarks.push_back(0);
        // A refresh writes nothing and needs no write right. The check stands before BeginReply so
        // that a refusal does not leave a started reply behind.
        if (Code == REQUEST_DELETERECORDBLOCK)
            Session.CheckEffect(&database, TDatabaseEffect::DeleteRows);
        BeginReply(0);
        if (Code == REQUEST_REFRESHRECORDBLOCK) {
            blocks.RefreshRecordBlock(count, records.data(), bookmarks.data());
            PackCursorState(cursor);
            FCodec.Pack(records.data(), static_cast<std::int32_t>(recordBytes));
            FCodec.Pack(bookmarks.data(), static_cast<std::int32_t>(bookmarkBytes));
        } else {
            std::int32_t deleted = 0;
            blocks.DeleteRecordBlock(count, deleted, records.data(), bookmarks.data());
            PackCursorState(cursor);
            // The delete reply carries the number deleted and the record buffer as the call left
            // it, but no bookmarks, unlike the refresh reply.
            FCodec.PackValue<std::int32_t>(deleted);
            FCodec.Pack(records.data(), static_cast<std::int32_t>(recordBytes));
        }
        EndReply();
        return;
    }
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK: {
        std::vector<std::uint8_t> record = UnpackBuffer(recordSize);
        // The buffer takes the larger of the two sizes, so code that works on a full-size bookmark
        // stays inside it, although just bookmarkSize bytes are sent.
        std::vector<std::uint8_t> bookmark(std::max<std::size_t>(bookmarkSize, QUELDABookmarkBufferSize), 0);
        FCodec.Unpack(bookmark.data(), static_cast<std::int32_t>(bookmarkSize));
        // The parameter record: one slot per field, a BLOB's data after it.
        std::size_t paramSize = 0;
        // Field numbers start at 1. This loop and the next must agree on the slot sizes, or the
        // second would write past the buffer. A 4-byte and a 20-byte field take 5 + 21 = 26 bytes;
        // a BLOB takes a descriptor of fixed size whatever its DataSize.
        for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
            const TQUELDAFieldDefinition* field = cursor.GetFieldDefinition(n);
            paramSize += field->DataType == QUELDA_TYPE_BLOB ? QUELDABlockBlobDescriptorSize : 1u + field->DataSize;
        }
        std::vector<std::uint8_t> params(paramSize + 1, 0);
        std::size_t at = 0;
        for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
            const TQUELDAFieldDefinition* field = cursor.GetFieldDefinition(n);
            if (field->DataType != QUELDA_TYPE_BLOB) {
                FCodec.Unpack(params.data() + at, 1 + field->DataSize);
                at += 1u + field->DataSize;
                continue;
            }
            // The descriptor must be complete, because the length of the data that follows is read
            // from it.
            if (FCodec.Unpack(params.data() + at, QUELDABlockBlobDescriptorSize) !=
                static_cast<std::int32_t>(QUELDABlockBlobDescriptorSize))
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            // The length sits in bytes 1 to 4 of the descriptor, after the flag byte, and comes
            // from the client, so it is checked before the string is allocated.
            const std::int32_t length =
                CheckedCount(rtl::GetLE<std::int32_t>(params.data() + at + 1, 4, 0), 0x7FFFFFFF, 1);
            std::string data(static_cast<std::size_t>(length), '\0');
            if (FCodec.Unpack(data.data(), length) != length)
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            // Bytes 5 to 8 of the descriptor are overwritten with what Add returns for the data,
            // whatever the client sent there. The value itself is kept in blocks, so params holds
            // nothing but slots of known size.
            rtl::PutLE<std::int32_t>(params.data() + at + 5, 4, 0,
                                     blocks.BlobData().Add(data.data(), static_cast<std::uint32_t>(length)));
            at += QUELDABlockBlobDescriptorSize;
        }
        // Writes through record blocks need the same rights as single writes.
        Session.CheckEffect(&database,
                            Code == REQUEST_ADDRECORDBLOCK ? TDatabaseEffect::InsertRows : TDatabaseEffect::ChangeRows);
        std::int32_t done = 0;
        if (Code == REQUEST_ADDRECORDBLOCK)
            blocks.AddRecordBlock(done, params.data(), record.data(), bookmark.data());
        else
            blocks.UpdateRecordBlock(done, params.data(), record.data(), bookmark.data());
        BeginReply(0);
        PackCursorState(cursor);
        FCodec.PackValue<std::int32_t>(done);
        // Record and bookmark go back as the block call left them, cut to the cursor's sizes; the
        // rest of the larger bookmark buffer is not sent.
        FCodec.Pack(record.data(), static_cast<std::int32_t>(recordSize));
        FCodec.Pack(bookmark.data(), static_cast<std::int32_t>(bookmarkSize));
        EndReply();
        return;
    }
    default:
        throw EQUELDAInvalidRequest{};
    }
}
