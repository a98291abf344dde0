// Remote cursor requests: the request procedure with the server's cursor
// callbacks, and making, opening, closing, refreshing and freeing the
// server's twin cursor.
#include "engine/storage/cursor/CursorRemoteRequests.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/expr/tokens/ExprPacked.h"
#include "engine/storage/filters/Filter.h"
#include "engine/storage/records/RecordBlocks.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Carries out a cursor's operations on the server by exchanging requests and replies with a twin
// cursor there, named by RemoteID. An operation usually hands Request one lambda that packs
// arguments and one that unpacks the reply; Request sends the id first, serves callbacks that
// arrive meanwhile and raises the server's error before the reply is read. Pack and unpack order
// is the wire format, so both must stay in step with the server. UnpackCursorInfo brings the local
// position and flags in line with the twin, and PackPosition sends them back. CreateCursor must
// register a cursor before other calls use it, and FreeCursor must run before the object goes,
// because the list holds plain pointers.
TQUELDACursorRemoteRequests::TQUELDACursorRemoteRequests(TQUELDADatabaseManager& Database,
                                                         TQUELDACursorDatabaseLink& Link)
    : FDatabase(Database), FLink(Link)
{
}

TQUELDARemoteClient& TQUELDACursorRemoteRequests::Client() const
{
    // The connection is fetched from the database at each call, so this object keeps no reference
    // to it.
    return FDatabase.RemoteConnection();
}

TQUELDAWireCodec& TQUELDACursorRemoteRequests::Codec() const
{
    return Client().Codec();
}

// Tells Request whether a code replaces the cursor's LastRequestHeader, which ReadAhead compares
// with its own code. The listed codes leave it alone: after a next-record request, a BLOB size
// request (700) does not disturb the records already read ahead, while a code outside the list
// makes the next ReadAhead ask the server again.
bool TQUELDACursorRemoteRequests::KeepsRequestHeader(std::uint16_t Code)
{
    switch (Code) {
    case 310: case 320: case 400: case 410: case 420: case 430: case 440: case 640: case 650: case 660:
    case 670: case 680: case 690: case 700: case 710: case 720: case 730: case 780:
        return false;
    default:
        return true;
    }
}

// --- The request procedure -----------------------------------------------------------------

void TQUELDACursorRemoteRequests::ReceiveRemoteReply(TQUELDACursor& cursor)
{
    TQUELDARemoteClient& client = Client();
    TQUELDAWireCodec& codec = Codec();
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    const std::int64_t version = client.RemoteEngineVersion();
    // Each pass takes one message. The server may send several callbacks before its final reply,
    // so the loop goes on until a message without the callback result code arrives.
    for (;;) {
        std::uint16_t kind = 0;
        client.Receive(kind);
        // The final reply is left unread in the codec; Request checks it for an exception and then
        // hands it to the Reply lambda.
        if (client.GetResultCode() != QUELDA_REMOTECALLBACK)
            return;
        switch (kind) {
        case QUELDA_CALLBACK_FILTER: {
            // At least one byte is allocated, so data() points at real storage even when the
            // record size is 0.
            std::vector<std::uint8_t> record(std::max<std::size_t>(cursor.FRecordSize, 1));
            const std::int32_t size = codec.Unpack(record.data(), static_cast<std::int32_t>(record.size()));
            // The items are read in the order they were sent: record, record number, then the
            // cursor id. An older server sends no id, and the callback then belongs to the cursor
            // whose request is running.
            const auto recordNumber = codec.UnpackValue<std::int32_t>();
            const std::int32_t cursorID =
                version >= kvx::wire::VersionFilterCursorHandle ? codec.UnpackValue<std::int32_t>() : state.RemoteID;
            // The cursor the server names answers through its filter; no
            // such cursor, or no filter, rejects the record.
            bool accepted = false;
            // The requesting cursor is tried before the list, so the search runs only when the
            // server names a different cursor.
            TQUELDACursor* target = cursorID == state.RemoteID ? &cursor : FindCursorByRemoteID(cursorID);
            if (target != nullptr && target->FRemoteState.CallbackFilter)
                accepted = target->FRemoteState.CallbackFilter(*target, size, record.data(), recordNumber);
            // The server is sent an answer on every path through this case, also when no filter
            // was found; progress and log messages get none.
            client.SendCallbackResponse([&] { codec.PackBool(accepted); });
            break;
        }
        case QUELDA_CALLBACK_PROGRESS: {
            const auto percent = codec.UnpackValue<std::uint16_t>();
            if (state.OnProgress)
                state.OnProgress(percent);
            break;
        }
        case QUELDA_CALLBACK_STEPPEDPROGRESS: {
            const std::string step = codec.UnpackString();
            const auto percent = codec.UnpackValue<std::uint16_t>();
            if (state.OnSteppedProgress)
                state.OnSteppedProgress(step, percent);
            break;
        }
        case QUELDA_CALLBACK_LOG: {
            const std::string line = codec.UnpackString();
            if (state.OnLog)
                state.OnLog(line);
            break;
        }
        case QUELDA_CALLBACK_DATALOST: {
            const auto cause = codec.UnpackValue<std::uint8_t>();
            const std::string context = codec.UnpackString();
            // Both flags start with the values the server sent, and these go back unchanged when
            // no handler is set.
            bool proceed = codec.UnpackBool();
            bool stopAsking = codec.UnpackBool();
            if (state.OnDataLost)
                state.OnDataLost(cause, context, proceed, stopAsking);
            client.SendCallbackResponse([&] {
                codec.PackBool(proceed);
                codec.PackBool(stopAsking);
            });
            break;
        }
        case QUELDA_CALLBACK_CACHEERROR: {
            // Both buffers start at full record size to give Unpack room, and are then cut to the
            // size it returns, so the handler sees the received lengths.
            std::vector<std::uint8_t> record(std::max<std::size_t>(cursor.FRecordSize, 1));
            std::vector<std::uint8_t> oldRecord(record.size());
            record.resize(static_cast<std::size_t>(
                codec.Unpack(record.data(), static_cast<std::int32_t>(record.size()))));
            oldRecord.resize(static_cast<std::size_t>(
                codec.Unpack(oldRecord.data(), static_cast<std::int32_t>(oldRecord.size()))));
            const auto recordNumber = codec.UnpackValue<std::int32_t>();
            const auto operation = codec.UnpackValue<std::uint8_t>();
            // The version test comes first, so the flag is not read from an older server that did
            // not send it; that would shift the exception that follows.
            const bool retrying = version >= kvx::wire::VersionCacheErrorRetrying && codec.UnpackBool();
            // Stays 0, and is sent as 0, when there is no handler to choose a response.
            std::uint8_t response = 0;
            // UnpackException raises the server's error on the client. Catching it here turns it
            // into an argument for the handler, so it does not end the running request. An
            // exception thrown by the handler itself is not caught here and leaves the loop.
            try {
                codec.UnpackException(client.GetRemoteLocation());
            } catch (const std::exception& e) {
                if (state.OnCacheError)
                    state.OnCacheError(recordNumber, record, oldRecord, e, operation, retrying, response);
            }
            client.SendCallbackResponse([&] { codec.PackValue<std::uint8_t>(response); });
            break;
        }
        default:
            return;
        }
    }
}

// Runs one complete exchange for a cursor. Items and Reply may both be null, for requests without
// arguments or without anything to read. Failures are rethrown to the caller after the request has
// been ended, so an operation that returns normally has had its reply read.
void TQUELDACursorRemoteRequests::Request(TQUELDACursor& cursor, std::uint16_t Code,
                                          const std::function<void()>& Items, const std::function<void()>& Reply)
{
    // Settling comes before StartRemoteRequest, so it is finished before this request begins to
    // use the client. Codes that cannot write in a transaction go out without it.
    if (kvx::wire::MayWriteInTransaction(Code))
        FDatabase.SettleOwedRollback();
    TQUELDARemoteClient& client = Client();
    client.StartRemoteRequest();
    // Taken at the start so that the catch block can tell a reply lost in this request from
    // earlier ones. With 3 here, a count still at 3 after a failure means the server did answer or
    // nothing was lost; 4 means this answer is missing.
    const std::uint32_t lost = client.LostReplies();
    try {
        client.CheckForConnection(true);
        client.SetRequestCode(Code);
        client.BeginPack();
        // The first item of a request names its target. A cursor being created has no twin yet, so
        // the database's remote id goes out in place of the cursor's.
        Codec().PackValue<std::int32_t>(Code == REQUEST_CREATECURSOR ? FDatabase.RemoteID()
                                                                      : cursor.FRemoteState.RemoteID);
        // Runs between BeginPack and EndPack, so the arguments follow the id directly in the same
        // message.
        if (Items)
            Items();
        client.EndPack();
        client.SendReceiveWith([&] {
            // The request went out: it is the cursor's last request now.
            if (KeepsRequestHeader(Code))
                cursor.FRemoteState.LastRequestHeader = Codec().LastRequestHeader();
            ReceiveRemoteReply(cursor);
        });
        // Must come before Reply: an error reply does not hold the items the lambda expects, and
        // reading them would put wrong values into the cursor.
        client.CheckForException();
        if (Reply)
            Reply();
    } catch (...) {
        // A write whose answer was lost may have run or not.
        if (client.LostReplies() != lost && kvx::wire::MayWriteInTransaction(Code))
            FDatabase.NoteLostWrite();
        // StartRemoteRequest needs its matching end on the failing path as well, and before the
        // exception leaves.
        client.EndRemoteRequest();
        throw;
    }
    client.EndRemoteRequest();
}

// --- Twin cursor ----------------------------------------------------------------------------

TQUELDACursor* TQUELDACursorRemoteRequests::FindCursorByRemoteID(std::int32_t ID) const
{
    // Searches only cursors registered by CreateCursor and not yet removed by FreeCursor. The
    // first match is returned.
    for (TQUELDACursor* cursor : FCursors)
        if (cursor->FRemoteState.RemoteID == ID)
            return cursor;
    return nullptr;
}

// Registers the cursor and, unless noRemoteCall is set, asks the server for a twin. With
// noRemoteCall the id stays 0 here, so it has to be set elsewhere before a request can name the
// twin.
void TQUELDACursorRemoteRequests::CreateCursor(TQUELDACursor& cursor, bool noRemoteCall)
{
    // A repeated call for the same cursor adds no second entry.
    if (std::find(FCursors.begin(), FCursors.end(), &cursor) == FCursors.end())
        FCursors.push_back(&cursor);
    // Cleared before the request, so a failed creation leaves 0 and not the id of a former twin.
    cursor.FRemoteState.RemoteID = 0;
    if (noRemoteCall)
        return;
    // No arguments are needed beyond the database id that Request packs; the reply is just the new
    // twin's id.
    Request(cursor, REQUEST_CREATECURSOR, nullptr,
            [&] { cursor.FRemoteState.RemoteID = Codec().UnpackValue<std::int32_t>(); });
}

void TQUELDACursorRemoteRequests::FreeCursor(TQUELDACursor& cursor)
{
    // Removed before the request is sent, so a failure below cannot leave a pointer to a cursor
    // that is about to go.
    std::erase(FCursors, &cursor);
    // A result set's cursor sends no free request, just as CloseCursor sends no close request for
    // it.
    if (cursor.FResultSet)
        return;
    try {
        Request(cursor, REQUEST_FREECURSOR, nullptr);
    } catch (...) {
        // A lost connection never keeps a cursor from going; the server
        // frees the twin with the session.
    }
}

// Reads the cursor block that many replies carry: sequence number, record number, record count,
// variable table info, bookmark, BOF and EOF. Callers must place this call exactly where the block
// stands among their other items, because each item is read from where the last one ended.
void TQUELDACursorRemoteRequests::UnpackCursorInfo(TQUELDACursor& cursor)
{
    TQUELDAWireCodec& codec = Codec();
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    cursor.FSequenceNumber = codec.UnpackValue<std::int32_t>();
    cursor.FSequencePending = false;
    cursor.FCurRecordNumber = codec.UnpackValue<std::int32_t>();
    state.RecordCount = codec.UnpackValue<std::int32_t>();
    // The reply is read through the table object, so OpenCursor sets FTableManager before it reads
    // a reply with this block.
    if (cursor.FTableManager != nullptr)
        static_cast<TQUELDATableManagerLink*>(cursor.FTableManager)->Table().UnpackVariableTableInfo(codec);
    // Filled with zeros first, so a bookmark shorter than the buffer leaves no bytes of the former
    // position behind it.
    state.BookmarkBuffer.assign(QUELDABookmarkBufferSize, 0);
    codec.Unpack(state.BookmarkBuffer.data(), static_cast<std::int32_t>(state.BookmarkBuffer.size()));
    cursor.FBOF = codec.UnpackBool();
    cursor.FEOF = codec.UnpackBool();
}

// Opens the local table object, then the twin, then fills the cursor from what the server sent.
// With noRemoteCall the open reply must already be the next thing in the codec, and it is read
// without sending a request.
void TQUELDACursorRemoteRequests::OpenCursor(TQUELDACursor& cursor, bool noRemoteCall)
{
    cursor.FFieldDefinitions.clear();
    cursor.FieldDefinitionsChanged();
    cursor.FKey = {};
    cursor.FKey.IndexPos = QUELDAOpeningIndexPos;
    // The table has to exist before the reply is read, because readReply unpacks the server's
    // table info into it.
    cursor.FTableManager = &FLink.OpenTable(cursor.FTableName, cursor.FErrorTableName, cursor.FExclusive,
                                            cursor.FTemporary, cursor.FResultSet, cursor.FSourceTable,
                                            cursor.FSystemOpen, !(cursor.FRepairing || cursor.FAlteringStructure));
    cursor.FIsOpen = true;
    try {
        TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(cursor.FTableManager)->Table();
        // Only a starting value; the reply's last item replaces it before SelectIndex uses it.
        std::uint8_t indexPos = QUELDAPrimaryIndexPos;
        auto readReply = [&] {
            TQUELDAWireCodec& codec = Codec();
            // Static info is read when the two flags differ, or when this is the table's only
            // client use. For a second cursor with both flags false and a use count of 2 it is
            // left out, and the reply is read from the cursor block on. The choice must match what
            // the server packed, or the items after it would be misread.
            if (cursor.FResultSet != cursor.FSourceTable || table.ClientUseCount() == 1)
                table.UnpackStaticTableInfo(codec, Client().RemoteEngineVersion());
            UnpackCursorInfo(cursor);
            indexPos = codec.UnpackValue<std::uint8_t>();
        };
        if (noRemoteCall) {
            readReply();
        } else {
            Request(
                cursor, REQUEST_OPENCURSOR,
                [&] {
                    Codec().PackString(cursor.FTableName);
                    Codec().PackBool(cursor.FExclusive);
                    Codec().PackBool(cursor.FReadOnly);
                },
                readReply);
        }
        // The read-only state can only be turned on here. A cursor that asked for read-only keeps
        // it even when the table allows writing.
        if (table.ReadOnly())
            cursor.FReadOnly = true;
        cursor.FMarkedReadOnly = table.MarkedReadOnly();
        if (cursor.FMarkedReadOnly)
            cursor.FReadOnly = true;
        // Locale, field count and record length come from the data file object, so these lines
        // must follow the reply that fills it.
        TQUELDADataFile& data = table.DataFile();
        cursor.FLocaleID = data.LocaleID();
        cursor.FFieldCount = data.FieldCount();
        cursor.FRecordSize = data.RecordLength();
        cursor.LoadFieldDefinitions();
        // Uses the record size set just above; a zeroed buffer of exactly one record replaces the
        // previous one.
        cursor.FCurrentRecord.assign(cursor.FRecordSize, 0);
        cursor.FRangeInEffect = false;
        cursor.FFiltersInEffect = false;
        // Comes last, when fields and record size are in place, and selects the index the server
        // reported for the twin.
        cursor.SelectIndex(indexPos);
    } catch (...) {
        // A failure after the table was opened, in the request or in the set-up behind it, closes
        // the cursor first, so the caller is not left with a half-opened one.
        cursor.CloseCursor(true);
        throw;
    }
}

// Unlike FreeCursor, this lets a failed request reach the caller.
void TQUELDACursorRemoteRequests::CloseCursor(TQUELDACursor& cursor)
{
    if (!cursor.FResultSet)
        Request(cursor, REQUEST_CLOSECURSOR, nullptr);
}

// Sends the client's position and takes back the twin's current block, table info included. The
// items sent are the same three that PackPosition sends.
void TQUELDACursorRemoteRequests::Refresh(TQUELDACursor& cursor)
{
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    Request(
        cursor, REQUEST_REFRESH,
        [&] {
            // resize keeps the bookmark last received; zeros are added only where the buffer was
            // shorter.
            state.BookmarkBuffer.resize(QUELDABookmarkBufferSize, 0);
            // The smaller size is taken so that Pack cannot read beyond the buffer if the cursor's
            // bookmark is larger.
            const std::size_t size = std::min<std::size_t>(cursor.BookmarkSize(), state.BookmarkBuffer.size());
            Codec().Pack(state.BookmarkBuffer.data(), static_cast<std::int32_t>(size));
            Codec().PackBool(cursor.FBOF);
            Codec().PackBool(cursor.FEOF);
        },
        [&] { UnpackCursorInfo(cursor); });
}

// Replaces the cursor's stop words and both character sets with the server's. FLocaleID must
// already be set, as OpenCursor does.
void TQUELDACursorRemoteRequests::GetTextIndexParams(TQUELDACursor& cursor)
{
    Request(cursor, REQUEST_TEXTINDEXPARAMS, nullptr, [&] {
        TQUELDAWireCodec& codec = Codec();
        cursor.FTextStopWords.SetLocaleID(static_cast<std::uint32_t>(cursor.FLocaleID));
        // Cleared before the words are read, so the reply replaces the list and does not add to
        // it.
        cursor.FTextStopWords.Clear();
        const auto count = codec.UnpackValue<std::int32_t>();
        // The count is checked against the bytes left, four for each string, before the loop
        // trusts it: with 40 bytes left, 10 words pass and 11 raise an error. A count of -1 is
        // accepted and reads no words, like 0.
        if (count < -1 || count > codec.RemainingReplySize() / 4)
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        for (std::int32_t i = 0; i < count; ++i)
            cursor.FTextStopWords.Add(codec.UnpackString());
        cursor.FTextSpaceChars.reset();
        // Each byte of the string is the number of a character to switch on. The unsigned type
        // matters: byte 0xE9 must select 233, while a signed char could make it -23.
        for (unsigned char c : codec.UnpackString())
            cursor.FTextSpaceChars.set(c);
        cursor.FTextIncludeChars.reset();
        for (unsigned char c : codec.UnpackString())
            cursor.FTextIncludeChars.set(c);
        // Set last, so a reply that fails halfway does not mark the parameters as read.
        cursor.FTextParamsRead = true;
    });
}

// --- Navigation, reading and locks ------------------------------------------------------------

void TQUELDACursorRemoteRequests::PackPosition(TQUELDACursor& cursor)
{
    // Tells the server where the client stands. After a ReadAhead the twin may be several records
    // further on than the record the client last took, so an operation that depends on the
    // position has to send it. The bookmark comes from the last cursor block unpacked.
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    state.BookmarkBuffer.resize(QUELDABookmarkBufferSize, 0);
    const std::size_t size = std::min<std::size_t>(cursor.BookmarkSize(), state.BookmarkBuffer.size());
    Codec().Pack(state.BookmarkBuffer.data(), static_cast<std::int32_t>(size));
    Codec().PackBool(cursor.FBOF);
    Codec().PackBool(cursor.FEOF);
}

void TQUELDACursorRemoteRequests::SetToBegin(TQUELDACursor& cursor)
{
    // The target does not depend on where the client stands, so no position is packed.
    Request(cursor, REQUEST_SETTOBEGIN, nullptr, [&] { UnpackCursorInfo(cursor); });
}

void TQUELDACursorRemoteRequests::SetToEnd(TQUELDACursor& cursor)
{
    Request(cursor, REQUEST_SETTOEND, nullptr, [&] { UnpackCursorInfo(cursor); });
}

// Returns true whenever it returns; a failure arrives as an exception. The record actually reached
// is read from the cursor block.
bool TQUELDACursorRemoteRequests::SetToRecordNumber(TQUELDACursor& cursor, std::int32_t value)
{
    Request(
        cursor, REQUEST_SETTORECNO, [&] { Codec().PackValue<std::int32_t>(value); },
        [&] { UnpackCursorInfo(cursor); });
    return true;
}

void TQUELDACursorRemoteRequests::UnpackRecord(TQUELDACursor& cursor, std::uint16_t result,
                                               std::uint8_t* recordBuffer)
{
    // Two ways to treat the record block: with result 0 and a buffer it must be complete,
    // otherwise it is passed over. Callers that pass a fixed 0 therefore insist on a full record.
    TQUELDAWireCodec& codec = Codec();
    if (result == 0 && recordBuffer != nullptr) {
        const std::int32_t size = codec.Unpack(recordBuffer, cursor.FRecordSize);
        // A shorter block would leave old bytes at the end of the caller's record, so a size that
        // differs is an error.
        if (size != cursor.FRecordSize)
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        return;
    }
    // The block is present in the reply even when it is not wanted, and must be skipped so that
    // the next item is read from its proper place.
    codec.SkipUnpack();
    if (recordBuffer != nullptr)
        std::fill(recordBuffer, recordBuffer + cursor.FRecordSize, std::uint8_t{0});
}

// Reads the record at the client's position, locking it if asked. A null recordBuffer is allowed:
// the position is still updated and the record in the reply is skipped.
std::uint16_t TQUELDACursorRemoteRequests::GetCurrentRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer,
                                                            bool lockIt)
{
    std::uint16_t result = 0;
    std::vector<std::uint8_t> blank;
    Request(
        cursor, REQUEST_GETCURRECORD,
        [&] {
            PackPosition(cursor);
            // The request has a place for a record in any case, so a zeroed one of the same size
            // is sent when the caller has none.
            if (recordBuffer == nullptr)
                blank.assign(cursor.FRecordSize, 0);
            Codec().Pack(recordBuffer != nullptr ? recordBuffer : blank.data(), cursor.FRecordSize);
            Codec().PackBool(lockIt);
        },
        [&] {
            result = Codec().UnpackValue<std::uint16_t>();
            UnpackCursorInfo(cursor);
            UnpackRecord(cursor, result, recordBuffer);
        });
    // Under pessimistic locking the server locked the record; the client
    // records it, so that an unlock, a modify or a cancel drops it again.
    if (result == 0 && lockIt && FLink.LockProtocol() == 0 && cursor.FCurRecordNumber > 0)
        cursor.LockRecord(cursor.FCurRecordNumber);
    return result;
}

// Fetches several records in one request and gives out one for each call. The reply is a row of
// groups, each with a result code, a cursor block and a record, so the local position advances one
// group at a time while the twin may already be further on.
std::uint16_t TQUELDACursorRemoteRequests::ReadAhead(TQUELDACursor& cursor, std::uint16_t Code,
                                                     std::uint8_t* recordBuffer)
{
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    TQUELDARemoteClient& client = Client();
    TQUELDAWireCodec& codec = Codec();
    // A new request is needed when another kept code was sent since, when the saved groups are
    // used up, or when nothing is saved. Turning from next to prior changes the code, so the
    // groups left from the other direction are dropped.
    const bool needRead = state.LastRequestHeader.Code != Code ||
                          state.LocalReply.UnpackPos >= state.LocalReply.Header.TotalSize ||
                          state.LocalReply.Buffer.empty();
    if (needRead) {
        state.LocalReply = {};
        // A setting of 0 or less still asks for one record.
        const std::int32_t count = std::max<std::int32_t>(cursor.FRecordsToRead, 1);
        // The Reply lambda unpacks nothing; it saves the whole reply in the cursor, where later
        // requests of this or another cursor cannot overwrite it.
        Request(
            cursor, Code,
            [&] {
                PackPosition(cursor);
                codec.PackValue<std::int32_t>(count);
            },
            [&] { state.LocalReply = codec.SaveReply(); });
    }
    // One group from the private copy of the reply.
    std::uint16_t result = 0;
    // Nothing is sent in this part, but the codec's reply is exchanged for the saved one, so it is
    // enclosed like a request.
    client.StartRemoteRequest();
    // Put back on both ways out, so code that was reading another reply finds the codec as it left
    // it.
    TQUELDAWireCodec::SavedReply current = codec.SaveReply();
    try {
        codec.RestoreReply(state.LocalReply);
        result = codec.UnpackValue<std::uint16_t>();
        UnpackCursorInfo(cursor);
        UnpackRecord(cursor, result, recordBuffer);
        // The next call continues here. If the groups end at 120, 240 and 360 and TotalSize is
        // 360, the third call uses up the reply and the fourth sends a new request.
        state.LocalReply.UnpackPos = codec.UnpackPos();
        // A group that ended the read leaves nothing to read ahead.
        if (result != 0)
            state.LocalReply.UnpackPos = state.LocalReply.Header.TotalSize;
    } catch (...) {
        // A group that failed partway leaves no usable starting point for the next one, so the
        // whole saved reply is given up and the next call asks again.
        state.LocalReply = {};
        codec.RestoreReply(current);
        client.EndRemoteRequest();
        throw;
    }
    codec.RestoreReply(current);
    client.EndRemoteRequest();
    return result;
}

std::uint16_t TQUELDACursorRemoteRequests::GetNextRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer)
{
    return ReadAhead(cursor, REQUEST_GETNEXTRECORD, recordBuffer);
}

std::uint16_t TQUELDACursorRemoteRequests::GetPriorRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer)
{
    return ReadAhead(cursor, REQUEST_GETPRIORRECORD, recordBuffer);
}

// Copies the current record into recordBuffer together with its BLOB values. The server makes
// buffers for the copy on the twin; this method opens matching client buffers and ties each pair
// together through FRemoteID. When the result is not QUELDA_READOK, recordBuffer is left as it
// was.
std::uint16_t TQUELDACursorRemoteRequests::CloneCurrentRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer)
{
    std::uint16_t result = 0;
    // Received into a private copy first, because its BLOB fields hold the twin's handles, which
    // mean nothing among the client's buffers.
    std::vector<std::uint8_t> copy(std::max<std::size_t>(cursor.FRecordSize, 1), 0);
    // After the record the reply carries the bytes of every BLOB buffer the
    // twin holds open, in handle order, without their handles.
    std::vector<std::string> openBuffers;
    Request(
        cursor, REQUEST_CLONECURRECORD, [&] { PackPosition(cursor); },
        [&] {
            TQUELDAWireCodec& codec = Codec();
            result = codec.UnpackValue<std::uint16_t>();
            UnpackCursorInfo(cursor);
            // The fixed 0 demands a complete record here whatever the result code is.
            UnpackRecord(cursor, 0, copy.data());
            // The reply gives no count of buffers, so they are read until no bytes are left.
            while (codec.RemainingReplySize() > 0) {
                const auto size = codec.UnpackValue<std::int32_t>();
                // Checked before the string is allocated, so a bad length cannot ask for memory
                // the reply could never fill.
                if (size < 0 || size > codec.RemainingReplySize())
                    GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
                std::string bytes(static_cast<std::size_t>(size), '\0');
                if (size > 0 && codec.Unpack(bytes.data(), size) != size)
                    GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
                openBuffers.push_back(std::move(bytes));
            }
        });
    if (result != QUELDA_READOK)
        return result;

    // Each BLOB value of the copy is a new buffer of the twin, named by its
    // negated handle in the field.
    struct TCloneBlob {
        // The field number, counted from 1 as GetFieldDefinition expects.
        std::uint16_t Field;
        // The twin's handle as a positive number; in the record it stands negated.
        std::int32_t RemoteID;
        std::string Bytes;
    };
    std::vector<TCloneBlob> blobs;
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        const TQUELDAFieldDefinition* def = cursor.GetFieldDefinition(n);
        // A BLOB slot is a flag byte followed by a four-byte little-endian reference. At offset 20
        // it takes bytes 20 to 24, so the record must have at least 25.
        if (def->DataType != QUELDA_TYPE_BLOB || static_cast<std::size_t>(def->Offset) + 5 > copy.size())
            continue;
        const std::int32_t reference = rtl::GetLE<std::int32_t>(copy.data() + def->Offset + 1, 4, 0);
        // Only a negative reference names an open buffer: -7 means handle 7. The smallest 32-bit
        // value is left out because negating it would overflow.
        if (reference < 0 && reference != std::numeric_limits<std::int32_t>::min())
            blobs.push_back({n, -reference, {}});
    }
    // When the twin holds exactly the copy's buffers, the bytes are theirs in
    // handle order; otherwise other buffers are among them, which the reply
    // does not tell apart, and each value is read by its handle.
    if (openBuffers.size() == blobs.size()) {
        // Sorts positions rather than the blobs, which stay in field order. If fields 3 and 5 hold
        // handles 9 and 4, order becomes 1, 0: the first buffer received goes to field 5 and the
        // second to field 3.
        std::vector<std::size_t> order(blobs.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return blobs[a].RemoteID < blobs[b].RemoteID; });
        for (std::size_t i = 0; i < order.size(); ++i)
            blobs[order[i]].Bytes = std::move(openBuffers[i]);
    } else {
        // Passes the private copy, whose slots still hold the twin's handles by which the server
        // finds each value.
        for (TCloneBlob& blob : blobs)
            blob.Bytes = ReadServerBlob(cursor, blob.Field, copy.data());
    }

    // The client's buffer of each value refers to the twin's; the record
    // refers to the client's buffer, as after a local copy.
    std::memcpy(recordBuffer, copy.data(), cursor.FRecordSize);
    // All requests for the copy's bytes are done by now, so a failed read has not touched the
    // caller's record. What remains is to replace the twin's handles with the client's, one slot
    // after another.
    for (TCloneBlob& blob : blobs) {
        const TQUELDAFieldDefinition* def = cursor.GetFieldDefinition(blob.Field);
        std::uint8_t* slot = recordBuffer + def->Offset;
        // Kept across OpenBlob and put back at the end of the pass, so the slot keeps the flag the
        // server sent.
        const std::uint8_t flag = slot[0];
        // The twin's handle is cleared before OpenBlob sees the slot, as it could otherwise be
        // taken for one of the client's own buffers.
        rtl::PutLE<std::int32_t>(slot + 1, 4, 0, 0);
        std::uint32_t size = 0;
        cursor.OpenBlob(blob.Field, recordBuffer, TQUELDACursor::BlobModeReadWrite, false, false, size, true);
        // OpenBlob has put the new buffer's negated handle into the slot, so negating it again
        // gives the handle to look up.
        TQUELDABlobBuffer* buffer =
            cursor.FindBlobBuffer(-rtl::GetLE<std::int32_t>(slot + 1, 4, 0));
        // This link lets ServerRecord translate the handle back and PackBlobChanges name the
        // buffer to the server.
        buffer->FRemoteID = blob.RemoteID;
        buffer->FBuffer = std::move(blob.Bytes);
        slot[0] = flag;
    }
    return result;
}

// Fetches one whole BLOB value in two requests. serverRecord must hold the twin's handles, not the
// client's, since it goes out unchanged.
std::string TQUELDACursorRemoteRequests::ReadServerBlob(TQUELDACursor& cursor, std::uint16_t fieldNum,
                                                        const std::uint8_t* serverRecord)
{
    // The size first (request 700): a read may ask for no more than the
    // value holds.
    std::int32_t size = 0;
    Request(
        cursor, REQUEST_GETBLOBSIZE,
        [&] {
            Codec().PackValue<std::uint16_t>(fieldNum);
            Codec().Pack(serverRecord, cursor.FRecordSize);
            Codec().PackBool(false);
        },
        [&] { size = Codec().UnpackValue<std::int32_t>(); });
    // A negative size cannot be used as a length below, so it is treated as a damaged reply.
    if (size < 0)
        GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
    std::string bytes;
    // An empty value needs no second request.
    if (size == 0)
        return bytes;
    Request(
        cursor, REQUEST_GETBLOB,
        [&] {
            Codec().PackValue<std::uint16_t>(fieldNum);
            Codec().Pack(serverRecord, cursor.FRecordSize);
            Codec().PackValue<std::int32_t>(0);
            Codec().PackValue<std::int32_t>(size);
            Codec().PackBool(false);
        },
        [&] {
            const auto read = Codec().UnpackValue<std::int32_t>();
            // The server may return fewer bytes than asked for, and the string is then that much
            // shorter. More than asked for, or more than the reply still holds, is an error.
            if (read < 0 || read > size || read > Codec().RemainingReplySize())
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            bytes.assign(static_cast<std::size_t>(read), '\0');
            if (read > 0 && Codec().Unpack(bytes.data(), read) != read)
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        });
    return bytes;
}

// The found flag comes ahead of the cursor block, and the local position is updated even when the
// bookmark was not found.
bool TQUELDACursorRemoteRequests::SetToBookmark(TQUELDACursor& cursor, const std::uint8_t* bookmark, bool nearSet,
                                                bool suppressChangeDetection)
{
    bool found = false;
    Request(
        cursor, REQUEST_SETTOBOOKMARK,
        [&] {
            Codec().Pack(bookmark, cursor.BookmarkSize());
            Codec().PackBool(nearSet);
            Codec().PackBool(suppressChangeDetection);
        },
        [&] {
            found = Codec().UnpackBool();
            UnpackCursorInfo(cursor);
        });
    return found;
}

// Both positions are sent, since either twin may have read ahead of its client. The source must
// have its twin on this same connection, as its id is looked up there. Only cursor takes a new
// position from the reply; source is unchanged.
void TQUELDACursorRemoteRequests::SetToCursor(TQUELDACursor& cursor, TQUELDACursor& source)
{
    Request(
        cursor, REQUEST_SETTOCURSOR,
        [&] {
            PackPosition(cursor);
            Codec().PackValue<std::int32_t>(source.FRemoteState.RemoteID);
            PackPosition(source);
        },
        [&] { UnpackCursorInfo(cursor); });
}

// There is no Reply lambda, so the cursor's local state stays as it was; an error from the server
// still reaches the caller.
void TQUELDACursorRemoteRequests::FlushBuffers(TQUELDACursor& cursor, bool forceFlush, bool adjustBuffers,
                                               bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader)
{
    Request(cursor, REQUEST_FLUSHBUFFERS, [&] {
        Codec().PackBool(forceFlush);
        Codec().PackBool(adjustBuffers);
        Codec().PackBool(forceDataHeader);
        Codec().PackBool(forceIndexHeader);
        Codec().PackBool(forceBlobHeader);
    });
}

void TQUELDACursorRemoteRequests::LockTable(TQUELDACursor& cursor)
{
    // The reply brings a fresh cursor block, which UnlockTable does not read.
    Request(cursor, REQUEST_LOCKTABLE, nullptr, [&] { UnpackCursorInfo(cursor); });
}

void TQUELDACursorRemoteRequests::UnlockTable(TQUELDACursor& cursor)
{
    Request(cursor, REQUEST_UNLOCKTABLE, nullptr);
}

// Tells only the server. The client's own note of the lock is not changed here, unlike in
// ModifyRecord and CancelRecord.
void TQUELDACursorRemoteRequests::UnlockRecord(TQUELDACursor& cursor, std::int32_t recordToUnlock)
{
    Request(cursor, REQUEST_UNLOCKRECORD, [&] {
        PackPosition(cursor);
        Codec().PackValue<std::int32_t>(recordToUnlock);
    });
}

// A refusal is returned as false; an exception means that the request itself failed.
bool TQUELDACursorRemoteRequests::LockSemaphore(TQUELDACursor& cursor, std::int32_t semaphore)
{
    bool granted = false;
    Request(
        cursor, REQUEST_LOCKSEMAPHORE, [&] { Codec().PackValue<std::int32_t>(semaphore); },
        [&] { granted = Codec().UnpackBool(); });
    return granted;
}

bool TQUELDACursorRemoteRequests::UnlockSemaphore(TQUELDACursor& cursor, std::int32_t semaphore)
{
    bool result = false;
    Request(
        cursor, REQUEST_UNLOCKSEMAPHORE, [&] { Codec().PackValue<std::int32_t>(semaphore); },
        [&] { result = Codec().UnpackBool(); });
    return result;
}

std::int64_t TQUELDACursorRemoteRequests::TableSize(TQUELDACursor& cursor)
{
    std::int64_t size = 0;
    Request(cursor, REQUEST_TABLESIZE, nullptr, [&] { size = Codec().UnpackValue<std::int64_t>(); });
    return size;
}

// --- Record writes --------------------------------------------------------------------------

std::vector<std::uint8_t> TQUELDACursorRemoteRequests::ServerRecord(TQUELDACursor& cursor,
                                                                     const std::uint8_t* recordBuffer)
{
    // Makes the record the server is to see: a copy in which the client's BLOB handles are
    // replaced by the twin's. A slot holding -3 whose buffer has FRemoteID 12 becomes -12. The
    // caller's record keeps its own handles.
    std::vector<std::uint8_t> record(recordBuffer, recordBuffer + cursor.FRecordSize);
    for (TQUELDABlobBuffer* buffer : cursor.OpenBlobBuffers()) {
        const TQUELDAFieldDefinition* field = buffer->FFieldDefinition;
        // Skips buffers without a field, buffers with no partner on the twin, and slots that would
        // reach past the end of the record.
        if (field == nullptr || buffer->FRemoteID == 0 || static_cast<std::size_t>(field->Offset) + 5 > record.size())
            continue;
        const std::int32_t local = rtl::GetLE<std::int32_t>(record.data() + field->Offset + 1, 4, 0);
        // The buffer may be open for the same field of another record, so the slot is changed only
        // when it really names this buffer.
        if (local == -buffer->Handle())
            rtl::PutLE<std::int32_t>(record.data() + field->Offset + 1, 4, 0, -buffer->FRemoteID);
    }
    return record;
}

// Adds the contents of changed BLOB buffers to a write request. Buffers that are unchanged, opened
// as a copy, or without a partner on the twin are left out.
void TQUELDACursorRemoteRequests::PackBlobChanges(TQUELDACursor& cursor)
{
    // Collected first because the number of buffers has to be packed ahead of them.
    std::vector<TQUELDABlobBuffer*> changed;
    for (TQUELDABlobBuffer* buffer : cursor.OpenBlobBuffers())
        if (buffer->FIsDirty && buffer->FOpenMode != TQUELDACursor::BlobModeCopy && buffer->FRemoteID != 0)
            changed.push_back(buffer);
    TQUELDAWireCodec& codec = Codec();
    codec.PackValue<std::int32_t>(static_cast<std::int32_t>(changed.size()));
    for (TQUELDABlobBuffer* buffer : changed) {
        codec.PackValue<std::int32_t>(buffer->FRemoteID);
        codec.PackBool(buffer->FEngineAllocated);
        codec.PackValue<std::int32_t>(static_cast<std::int32_t>(buffer->FBuffer.size()));
        // An emptied value is sent as length 0 with no block behind it, so the server still learns
        // of the change.
        if (!buffer->FBuffer.empty())
            codec.Pack(buffer->FBuffer.data(), static_cast<std::int32_t>(buffer->FBuffer.size()));
    }
}

// Sends the position, the record with the twin's handles, the filter flag and the changed BLOBs,
// in that order.
void TQUELDACursorRemoteRequests::AppendRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool refreshFilter)
{
    const std::vector<std::uint8_t> record = ServerRecord(cursor, recordBuffer);
    Request(
        cursor, REQUEST_APPENDRECORD,
        [&] {
            PackPosition(cursor);
            Codec().Pack(record.data(), cursor.FRecordSize);
            Codec().PackBool(refreshFilter);
            PackBlobChanges(cursor);
        },
        [&] { UnpackCursorInfo(cursor); });
    // Reached only when the server accepted the record. After a failure the client's BLOB buffers
    // are not freed here, and their changes are still present.
    cursor.FreeAllBlobs(true, true);
}

void TQUELDACursorRemoteRequests::ModifyRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool unlockIt,
                                               bool refreshFilter)
{
    const std::vector<std::uint8_t> record = ServerRecord(cursor, recordBuffer);
    // The server gives the record lock up with unlockIt whether the change
    // went through or not; so does the client's record of it.
    const std::int32_t number = cursor.FCurRecordNumber;
    // The number was read before the request because the reply can set FCurRecordNumber to another
    // record. The guard runs on every way out of the method, an exception included.
    kvx::TScopeGuard unlock([&] {
        if (unlockIt && FLink.LockProtocol() == 0)
            cursor.UnlockRecord(number, true);
    });
    Request(
        cursor, REQUEST_MODIFYRECORD,
        [&] {
            PackPosition(cursor);
            Codec().Pack(record.data(), cursor.FRecordSize);
            Codec().PackBool(unlockIt);
            Codec().PackBool(refreshFilter);
            PackBlobChanges(cursor);
        },
        [&] { UnpackCursorInfo(cursor); });
    // As in AppendRecord, the BLOB buffers are freed only after a successful write.
    cursor.FreeAllBlobs(true, true);
}

// Sends the record with the twin's handles, but no BLOB contents, and frees no BLOB buffers on the
// client.
void TQUELDACursorRemoteRequests::DeleteRecord(TQUELDACursor& cursor, std::uint8_t* recordBuffer, bool refreshFilter)
{
    const std::vector<std::uint8_t> record = ServerRecord(cursor, recordBuffer);
    Request(
        cursor, REQUEST_DELETERECORD,
        [&] {
            PackPosition(cursor);
            Codec().Pack(record.data(), cursor.FRecordSize);
            Codec().PackBool(refreshFilter);
        },
        [&] { UnpackCursorInfo(cursor); });
}

void TQUELDACursorRemoteRequests::CancelRecord(TQUELDACursor& cursor)
{
    Request(cursor, REQUEST_CANCELRECORD, nullptr);
    // Runs only after the server has answered without an error. No cursor block was read, so
    // FCurRecordNumber is still the record that was being edited.
    if (FLink.LockProtocol() == 0)
        cursor.UnlockRecord(cursor.FCurRecordNumber, true);
}

// --- Searches and ranges ----------------------------------------------------------------------

bool TQUELDACursorRemoteRequests::Find(TQUELDACursor& cursor, const std::uint8_t* key, std::uint32_t searchFieldCount,
                                       bool softSeek, std::uint16_t partialLength, std::uint8_t* newRecordBuffer)
{
    bool found = false;
    // Searches from the client's position. key must hold KeySize bytes even when fewer fields take
    // part; searchFieldCount and partialLength tell the server how much of it counts.
    Request(
        cursor, REQUEST_FIND,
        [&] {
            PackPosition(cursor);
            Codec().Pack(key, cursor.KeySize());
            Codec().PackValue<std::int32_t>(static_cast<std::int32_t>(searchFieldCount));
            Codec().PackBool(softSeek);
            Codec().PackValue<std::uint16_t>(partialLength);
            // Announces whether the reply should carry a record, and the Reply lambda reads one on
            // the same condition. The two tests must stay alike.
            Codec().PackBool(newRecordBuffer != nullptr);
        },
        [&] {
            found = Codec().UnpackBool();
            UnpackCursorInfo(cursor);
            // Expects a complete record whether or not the key was found.
            if (newRecordBuffer != nullptr)
                UnpackRecord(cursor, 0, newRecordBuffer);
        });
    return found;
}

bool TQUELDACursorRemoteRequests::Locate(TQUELDACursor& cursor, const std::vector<std::uint16_t>& fields,
                                         const std::uint8_t* recordBuffer, bool caseInsensitive,
                                         std::uint16_t lastPartialLength, std::uint8_t* newRecordBuffer)
{
    // The list holds 128 field numbers; more fields cannot be asked for.
    if (fields.empty() || fields.size() > 128)
        GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
    // The list goes out at its full 256 bytes, two for each number, and the count sent before it
    // tells how many are used. Fields 2 and 5 fill the bytes 2, 0, 5, 0 and the rest stays zero.
    std::uint8_t list[256] = {};
    for (std::size_t i = 0; i < fields.size(); ++i)
        rtl::PutLE<std::uint16_t>(list, sizeof(list), i * 2, fields[i]);
    bool found = false;
    Request(
        cursor, REQUEST_LOCATE,
        [&] {
            PackPosition(cursor);
            Codec().PackValue<std::uint16_t>(static_cast<std::uint16_t>(fields.size()));
            Codec().Pack(list, sizeof(list));
            // The values to look for travel as a whole record, from which the listed fields are
            // taken.
            Codec().Pack(recordBuffer, cursor.FRecordSize);
            Codec().PackBool(caseInsensitive);
            Codec().PackValue<std::uint16_t>(lastPartialLength);
            Codec().PackBool(newRecordBuffer != nullptr);
        },
        [&] {
            found = Codec().UnpackBool();
            UnpackCursorInfo(cursor);
            if (newRecordBuffer != nullptr)
                UnpackRecord(cursor, 0, newRecordBuffer);
        });
    return found;
}

void TQUELDACursorRemoteRequests::SetRange(TQUELDACursor& cursor, const std::uint8_t* beginKey,
                                           std::uint32_t beginFieldCount, const std::uint8_t* endKey,
                                           std::uint32_t endFieldCount)
{
    Request(
        cursor, REQUEST_SETRANGE,
        [&] {
            PackPosition(cursor);
            // A null key is sent as a block of length 0, which keeps the item count of the request
            // the same for a range without a begin or an end key.
            Codec().Pack(beginKey, beginKey != nullptr ? cursor.KeySize() : 0);
            Codec().PackValue<std::int32_t>(static_cast<std::int32_t>(beginFieldCount));
            Codec().Pack(endKey, endKey != nullptr ? cursor.KeySize() : 0);
            Codec().PackValue<std::int32_t>(static_cast<std::int32_t>(endFieldCount));
        },
        [&] { UnpackCursorInfo(cursor); });
}

void TQUELDACursorRemoteRequests::ResetRange(TQUELDACursor& cursor)
{
    Request(
        cursor, REQUEST_RESETRANGE, [&] { PackPosition(cursor); }, [&] { UnpackCursorInfo(cursor); });
}

// --- Filters ------------------------------------------------------------------------------------

void TQUELDACursorRemoteRequests::AddFilter(TQUELDACursor& cursor, TQUELDAFilter& filter)
{
    // A callback filter runs in the client: the server only gets an id for it and asks about
    // records through ReceiveRemoteReply. An expression filter is sent whole and runs on the
    // server.
    if (filter.FIsCallbackFilter) {
        Request(
            cursor, REQUEST_ADDCALLBACKFILTER,
            [&] {
                Codec().PackBool(filter.FUseExistingBitmaps);
                // Older servers expect one more flag at this place; without it they would read the
                // next flag in its stead.
                if (Client().RemoteEngineVersion() < kvx::wire::VersionFilterWithoutSpareByte)
                    Codec().PackBool(false);
                Codec().PackBool(filter.FCosts);
            },
            [&] { filter.FRemoteID = Codec().UnpackValue<std::int32_t>(); });
        // The server asks this cursor's callback filter about each record.
        TQUELDAFilterEvent handler = filter.FOnFilter;
        // The handler is captured by value, so the callback does not depend on the filter object
        // staying alive. An empty handler rejects the record. The cursor holds a single callback,
        // so adding another callback filter replaces this one.
        cursor.FRemoteState.CallbackFilter = [handler](TQUELDACursor& Cursor, std::int32_t RecordSize,
                                                       const void* RecordBuffer, std::int32_t RecordNum) {
            return handler && handler(&Cursor, RecordSize, RecordBuffer, RecordNum);
        };
        return;
    }
    // Packed before Request starts, so a tree that cannot be packed fails without a request having
    // been opened.
    std::vector<std::uint8_t> packed;
    const std::int32_t size = PackExprTree(filter.FFilterTokens, packed);
    Request(
        cursor, REQUEST_ADDEXPRFILTER,
        [&] {
            Codec().PackValue<std::int32_t>(size);
            Codec().Pack(packed.data(), size);
            Codec().PackBool(true);
            Codec().PackBool(filter.FUseExistingBitmaps);
            if (Client().RemoteEngineVersion() < kvx::wire::VersionFilterWithoutSpareByte)
                Codec().PackBool(false);
            Codec().PackBool(filter.FCosts);
        },
        [&] {
            // The id is what DropFilter, ActivateFilter and DeactivateFilter name the filter by.
            // The optimize level follows only for expression filters.
            filter.FRemoteID = Codec().UnpackValue<std::int32_t>();
            filter.FOptimizeLevel = static_cast<TQUELDAOptimizeLevel>(Codec().UnpackValue<std::uint8_t>());
        });
}

// remoteID is the id AddFilter stored in the filter, not a local one. The position is sent and
// read back because a change of filters can move the cursor.
void TQUELDACursorRemoteRequests::DropFilter(TQUELDACursor& cursor, std::int32_t remoteID)
{
    Request(
        cursor, REQUEST_DROPFILTER,
        [&] {
            PackPosition(cursor);
            Codec().PackValue<std::int32_t>(remoteID);
        },
        [&] { UnpackCursorInfo(cursor); });
}

void TQUELDACursorRemoteRequests::ActivateFilter(TQUELDACursor& cursor, std::int32_t remoteID)
{
    Request(
        cursor, REQUEST_ACTIVATEFILTER,
        [&] {
            PackPosition(cursor);
            Codec().PackValue<std::int32_t>(remoteID);
        },
        [&] {
            // The time stands before the cursor block, so it must be read first where the server
            // sends it. With an older server FFilterExecutionTime keeps its former value.
            if (Client().RemoteEngineVersion() >= kvx::wire::VersionFilterExecutionTime)
                cursor.FFilterExecutionTime = Codec().UnpackValue<double>();
            UnpackCursorInfo(cursor);
        });
}

void TQUELDACursorRemoteRequests::DeactivateFilter(TQUELDACursor& cursor, std::int32_t remoteID)
{
    Request(
        cursor, REQUEST_DEACTIVATEFILTER,
        [&] {
            PackPosition(cursor);
            Codec().PackValue<std::int32_t>(remoteID);
        },
        [&] { UnpackCursorInfo(cursor); });
}

// --- BLOBs --------------------------------------------------------------------------------------

void TQUELDACursorRemoteRequests::OpenBlob(TQUELDACursor& cursor, std::uint16_t fieldNum, std::uint8_t* recordBuffer,
                                           std::uint8_t mode, bool usePhysicalFields, bool systemBlob,
                                           std::string& bytes)
{
    // recordBuffer goes out as it is, without the translation ServerRecord makes, and is
    // overwritten with the record the server returns. The value's bytes follow that record in the
    // same reply.
    Request(
        cursor, REQUEST_OPENBLOB,
        [&] {
            Codec().PackValue<std::uint16_t>(fieldNum);
            Codec().Pack(recordBuffer, cursor.FRecordSize);
            Codec().PackValue<std::uint8_t>(mode);
            Codec().PackBool(usePhysicalFields);
            Codec().PackBool(systemBlob);
        },
        [&] {
            UnpackRecord(cursor, 0, recordBuffer);
            const auto size = Codec().UnpackValue<std::int32_t>();
            // Rejects a length the reply cannot hold before bytes is sized from it.
            if (size < 0 || size > Codec().RemainingReplySize())
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            bytes.assign(static_cast<std::size_t>(size), '\0');
            if (size > 0 && Codec().Unpack(bytes.data(), size) != size)
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        });
}

void TQUELDACursorRemoteRequests::FreeBlob(TQUELDACursor& cursor, std::uint16_t fieldNum,
                                           const std::uint8_t* recordBuffer, bool usePhysicalFields, bool systemBlob)
{
    // The record names the buffer to free through its BLOB slot, and it is sent untranslated, so
    // it must already hold the twin's handle.
    Request(cursor, REQUEST_FREEBLOB, [&] {
        Codec().PackValue<std::uint16_t>(fieldNum);
        Codec().Pack(recordBuffer, cursor.FRecordSize);
        Codec().PackBool(usePhysicalFields);
        Codec().PackBool(systemBlob);
    });
}

void TQUELDACursorRemoteRequests::FreeAllBlobs(TQUELDACursor& cursor, bool forceFree)
{
    Request(cursor, REQUEST_FREEALLBLOBS, [&] { Codec().PackBool(forceFree); });
}

// --- Index and record blocks --------------------------------------------------------------------

void TQUELDACursorRemoteRequests::GetDataHeader(TQUELDACursor& cursor, std::uint8_t* image, std::string& password)
{
    // image must have room for QUELDADataHeaderSize bytes, and the reply must fill it exactly. The
    // password comes after the header in the same reply.
    Request(
        cursor, REQUEST_GETDATAHEADER, [&] { Codec().PackString(cursor.FTableName); },
        [&] {
            if (Codec().Unpack(image, QUELDADataHeaderSize) != static_cast<std::int32_t>(QUELDADataHeaderSize))
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            password = Codec().UnpackString();
        });
}

void TQUELDACursorRemoteRequests::SetIndexName(TQUELDACursor& cursor, const std::string& indexName)
{
    // The position is sent along, and the cursor block read back describes it under the new index.
    Request(
        cursor, REQUEST_SETINDEXNAME,
        [&] {
            PackPosition(cursor);
            Codec().PackString(indexName);
        },
        [&] { UnpackCursorInfo(cursor); });
}

// Reads several records at once. numRecords holds the number wanted on entry and the number read
// on return. records and bookmarks must have room for the number wanted, at FRecordSize and
// BookmarkSize bytes each.
std::uint16_t TQUELDACursorRemoteRequests::ReadRecordBlock(TQUELDACursor& cursor, std::uint16_t Code,
                                                           std::int32_t readOffset, const std::uint8_t* bookmark,
                                                           bool resetPosition, std::int32_t& numRecords,
                                                           std::uint8_t* records, std::uint8_t* bookmarks)
{
    std::uint16_t result = 0;
    // The limit is kept apart because the reply overwrites numRecords.
    const std::int32_t asked = numRecords;
    Request(
        cursor, Code,
        [&] {
            // The arguments depend on the code: an absolute read sends offset and count, a
            // bookmark read sends offset, bookmark, reset flag and count, and other codes send the
            // count alone.
            if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
                Codec().PackValue<std::int32_t>(readOffset);
            if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
                Codec().Pack(bookmark, cursor.BookmarkSize());
                Codec().PackBool(resetPosition);
            }
            Codec().PackValue<std::int32_t>(asked);
        },
        [&] {
            result = Codec().UnpackValue<std::uint16_t>();
            UnpackCursorInfo(cursor);
            const auto read = Codec().UnpackValue<std::int32_t>();
            // Guards the caller's arrays, which are sized for the number asked. With 10 asked and
            // a record size of 200, a reply of 4 writes 800 bytes, while 11 is refused.
            if (read < 0 || read > asked)
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            numRecords = read;
            Codec().Unpack(records, read * cursor.FRecordSize);
            Codec().Unpack(bookmarks, read * cursor.BookmarkSize());
        });
    return result;
}

void TQUELDACursorRemoteRequests::RefreshRecordBlock(TQUELDACursor& cursor, std::int32_t numRecords,
                                                     std::uint8_t* records, std::uint8_t* bookmarks)
{
    // Records and bookmarks are sent and then overwritten in place by the same number of each, so
    // both arrays must hold numRecords entries.
    Request(
        cursor, REQUEST_REFRESHRECORDBLOCK,
        [&] {
            Codec().PackValue<std::int32_t>(numRecords);
            Codec().Pack(records, numRecords * cursor.FRecordSize);
            Codec().Pack(bookmarks, numRecords * cursor.BookmarkSize());
        },
        [&] {
            UnpackCursorInfo(cursor);
            Codec().Unpack(records, numRecords * cursor.FRecordSize);
            Codec().Unpack(bookmarks, numRecords * cursor.BookmarkSize());
        });
}

// Sends one parameter record with its BLOB values and lets the server apply it, as Code says.
// recordBuffer and bookmarkBuffer carry the current record and position out and come back updated.
void TQUELDACursorRemoteRequests::WriteRecordBlock(TQUELDACursor& cursor, std::uint16_t Code,
                                                   std::int32_t& recordsDone, const std::uint8_t* paramRecord,
                                                   const TQUELDABlockBlobData& blobData, std::uint8_t* recordBuffer,
                                                   std::uint8_t* bookmarkBuffer)
{
    // Set before the request, so a failure leaves the caller with 0 and not an older count.
    recordsDone = 0;
    Request(
        cursor, Code,
        [&] {
            TQUELDAWireCodec& codec = Codec();
            codec.Pack(recordBuffer, cursor.FRecordSize);
            codec.Pack(bookmarkBuffer, cursor.BookmarkSize());
            // paramRecord is laid out without gaps in field order, so the place is counted up here
            // and not taken from the field's Offset. A field with DataSize 4 takes 5 bytes, its
            // flag byte included.
            std::size_t at = 0;
            for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
                const TQUELDAFieldDefinition* field = cursor.GetFieldDefinition(n);
                if (field->DataType != QUELDA_TYPE_BLOB) {
                    codec.Pack(paramRecord + at, 1 + field->DataSize);
                    at += 1u + field->DataSize;
                    continue;
                }
                // The descriptor holds a flag byte, the length at byte 1 and the number of the
                // BLOB data at byte 5. It is copied so that the length can be corrected without
                // changing the caller's record.
                std::uint8_t slot[QUELDABlockBlobDescriptorSize] = {};
                std::memcpy(slot, paramRecord + at, sizeof(slot));
                const std::string* data = blobData.Find(rtl::GetLE<std::int32_t>(slot, sizeof(slot), 5));
                // The smaller of the stated and the real length is sent: 500 stated with 300
                // present gives 300. A cleared flag or data that is not found gives 0.
                const std::int32_t length =
                    slot[0] != 0 && data != nullptr
                        ? std::min(rtl::GetLE<std::int32_t>(slot, sizeof(slot), 1), static_cast<std::int32_t>(data->size()))
                        : 0;
                // The corrected length goes into the descriptor, so that it agrees with the block
                // packed right after it.
                rtl::PutLE<std::int32_t>(slot, sizeof(slot), 1, length);
                codec.Pack(slot, sizeof(slot));
                // A block follows each BLOB descriptor even when the length is 0, which keeps the
                // fields in step.
                codec.Pack(length > 0 ? data->data() : "", length);
                at += QUELDABlockBlobDescriptorSize;
            }
        },
        [&] {
            // The cursor block comes before the count, the reverse of ReadRecordBlock, where the
            // result code leads.
            UnpackCursorInfo(cursor);
            recordsDone = Codec().UnpackValue<std::int32_t>();
            Codec().Unpack(recordBuffer, cursor.FRecordSize);
            Codec().Unpack(bookmarkBuffer, cursor.BookmarkSize());
        });
}

void TQUELDACursorRemoteRequests::DeleteRecordBlock(TQUELDACursor& cursor, std::int32_t numRecords,
                                                    std::int32_t& recordsDeleted, std::uint8_t* records,
                                                    std::uint8_t* bookmarks)
{
    // Stays 0 if the request fails before the count is read.
    recordsDeleted = 0;
    Request(
        cursor, REQUEST_DELETERECORDBLOCK,
        [&] {
            Codec().PackValue<std::int32_t>(numRecords);
            Codec().Pack(records, numRecords * cursor.FRecordSize);
            Codec().Pack(bookmarks, numRecords * cursor.BookmarkSize());
        },
        [&] {
            UnpackCursorInfo(cursor);
            recordsDeleted = Codec().UnpackValue<std::int32_t>();
            // Records are read back for all numRecords, whatever recordsDeleted says; the
            // bookmarks were only sent and keep their values.
            Codec().Unpack(records, numRecords * cursor.FRecordSize);
        });
}
