// Cursor and navigation requests of the main server: the client's cursors
// on a database (made, opened, closed, freed), their moves and record reads
// with read-ahead, and the groups every cursor request shares: the position
// sync the client sends, and the cursor state block, table description and
// full-text parameters the server sends back.
#include "engine/server/ServerThread.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/TableOperations.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"
#include "engine/storage/tablefiles/IndexFile.h"

#include <array>
#include <memory>

namespace {

// The database manager a cursor of the session works on.
TQUELDADatabaseManager& CursorDatabaseOf(TQUELDACursor& Cursor)
{
    // The cast is not checked at run time, so it holds only for cursors whose link is a
    // TQUELDACursorDatabaseLink. REQUEST_CREATECURSOR builds its cursors on the link that
    // Session.CursorLink returns.
    return static_cast<TQUELDACursorDatabaseLink&>(Cursor.DatabaseManager()).Database();
}

// Needs a cursor that has a table manager: the pointer is dereferenced without a null test, so the
// callers come here only once the cursor is open.
TQUELDATableManager& CursorTableOf(TQUELDACursor& Cursor)
{
    return static_cast<TQUELDATableManagerLink*>(Cursor.TableManager())->Table();
}

} // namespace

// --- Shared groups ------------------------------------------------------------------------------

TQUELDACursor& TQUELDAServerThread::GetCursor(TQUELDAServerSession& Session, std::int32_t Handle, bool Open)
{
    TQUELDAServerCursor* cursor = Session.FindCursor(Handle);
    // An unknown handle and an entry without a cursor are refused alike, so callers get a
    // reference they need not test.
    if (cursor == nullptr || cursor->Cursor() == nullptr)
        throw EQUELDAInvalidRequest{};
    // With Open set, a closed cursor is refused before any handler can reach for its table.
    if (Open && (!cursor->Cursor()->IsOpen() || cursor->Cursor()->TableManager() == nullptr))
        throw EQUELDAInvalidRequest{};
    return *cursor->Cursor();
}

// Returns Value narrowed to 32 bits once it lies within 0 to Bound and its items fit in the bytes
// still unread. With an ItemSize of 4 and 10 bytes left, 2 passes (8 bytes) and 3 is refused (12
// bytes). An ItemSize of 0 skips the size test. Bound itself must fit in 32 bits, or the narrowing
// would change the value.
std::int32_t TQUELDAServerThread::CheckedCount(std::int64_t Value, std::int64_t Bound, std::int64_t ItemSize)
{
    // Every item of the request carries at least its 4-byte length.
    const std::int64_t left = FCodec.RemainingReplySize();
    // The order of the tests matters: the product is formed only after Value is known to be
    // between 0 and Bound.
    if (Value < 0 || Value > Bound || (ItemSize > 0 && Value * ItemSize > left))
        GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
    return static_cast<std::int32_t>(Value);
}

std::vector<std::uint8_t> TQUELDAServerThread::UnpackBuffer(std::size_t Size)
{
    // At least one byte is allocated because data() of an empty vector may be null. The resize
    // afterwards gives the caller exactly Size bytes, also when that is 0.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(Size, 1), 0);
    FCodec.Unpack(buffer.data(), static_cast<std::int32_t>(Size));
    buffer.resize(Size);
    return buffer;
}

// Reads the client's bookmark and its two end flags, then has the cursor check its position
// against them. The group is read even for a closed cursor, since the fields behind it would
// otherwise be read from the wrong place.
void TQUELDAServerThread::ApplyPositionSync(TQUELDACursor& Cursor)
{
    std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
    FCodec.Unpack(bookmark.data(), static_cast<std::int32_t>(bookmark.size()));
    const bool bof = FCodec.UnpackBool();
    const bool eof = FCodec.UnpackBool();
    if (Cursor.IsOpen())
        Cursor.VerifyBookmarkPosition(bookmark.data(), bof, eof);
}

// The order of the values is the wire format, so a value added, dropped or moved here changes
// every reply that carries the block. The bookmark is fetched into a zeroed buffer of full size,
// but only BookmarkSize bytes of it are sent; ApplyPositionSync, in contrast, reads the full
// buffer size back.
void TQUELDAServerThread::PackCursorState(TQUELDACursor& Cursor)
{
    // An operation may have closed the cursor (a failed open, a table
    // swapped away): its state is not there to send.
    if (!Cursor.IsOpen() || Cursor.TableManager() == nullptr)
        throw EQUELDAInvalidRequest{};
    std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
    Cursor.GetBookmark(bookmark.data());
    FCodec.PackValue<std::int32_t>(Cursor.RecordNumber());
    FCodec.PackValue<std::int32_t>(Cursor.PhysicalRecordNumber());
    FCodec.PackValue<std::int32_t>(Cursor.RecordCount());
    FCodec.PackValue<std::int32_t>(Cursor.PhysicalRecordsUsed());
    FCodec.PackValue<std::int32_t>(Cursor.LastAutoIncID());
    FCodec.PackValue<double>(Cursor.LastUpdated());
    FCodec.PackValue<std::int32_t>(Cursor.TotalRecordCount());
    FCodec.Pack(bookmark.data(), Cursor.BookmarkSize());
    FCodec.PackBool(Cursor.IsBOF());
    FCodec.PackBool(Cursor.IsEOF());
}

void TQUELDAServerThread::PackTableDescription(TQUELDAServerSession& Session, TQUELDACursor& Cursor)
{
    TQUELDATableManager& table = CursorTableOf(Cursor);
    // A user who may not write rows is told the table is read-only whatever its own state; for
    // others the table's own flag decides.
    FCodec.PackBool(Session.MayWriteRows(&CursorDatabaseOf(Cursor)) ? table.ReadOnly() : true);
    FCodec.PackBool(table.MarkedReadOnly());
    TQUELDADataFile& data = table.DataFile();
    std::array<std::uint8_t, QUELDADataHeaderSize> header{};
    PackDataHeader(data.GetHeader(), header.data());
    FCodec.Pack(header.data(), static_cast<std::int32_t>(header.size()));
    // Only clients from this version on get the string. An older one would take its bytes for the
    // start of the first field definition.
    if (FClientVersion >= kvx::wire::VersionTablePassword)
        FCodec.PackString(table.Password());
    std::array<std::uint8_t, QUELDAFieldDefinitionSize> field{};
    // Field positions count from 1, so the last one equals FieldCount.
    for (std::uint16_t i = 1; i <= data.FieldCount(); ++i) {
        // The buffer is reused for each field, so it is cleared first: bytes the packing leaves
        // untouched would otherwise carry over from the field before.
        field.fill(0);
        // This is a copy, so that clearing the token pointer below leaves the table's own
        // definition intact. A pointer of this process means nothing to the client.
        TQUELDAFieldDefinition definition = *data.GetFieldDefinitionByPos(i);
        definition.ExpressionTokens = nullptr;
        PackFieldDefinition(definition, field.data(), false);
        FCodec.Pack(field.data(), static_cast<std::int32_t>(field.size()));
    }
    TQUELDAIndexFile& indexes = table.IndexFile();
    std::array<std::uint8_t, QUELDAIndexHeaderSize> indexHeader{};
    PackIndexHeader(indexes.GetHeader(), indexHeader.data());
    FCodec.Pack(indexHeader.data(), static_cast<std::int32_t>(indexHeader.size()));
    std::array<std::uint8_t, QUELDAIndexDefinitionSize> index{};
    const auto packIndex = [&](std::uint8_t Pos) {
        index.fill(0);
        PackIndexDefinition(indexes.GetIndexDefinition(Pos), index.data());
        FCodec.Pack(index.data(), static_cast<std::int32_t>(index.size()));
    };
    // The upper end is included, so IndexCount + 1 definitions go out here. With an IndexCount of
    // 2 these are positions 0, 1 and 2, and the full-text definition below makes four in all.
    for (std::uint8_t pos = 0; pos <= indexes.GetHeader().IndexCount; ++pos)
        packIndex(pos);
    // Sent without a condition, so the number of index blocks follows from IndexCount alone.
    packIndex(QUELDAFullTextIndexPos);
    std::array<std::uint8_t, QUELDABlobHeaderSize> blobHeader{};
    PackBlobHeader(table.BlobFile().GetHeader(), blobHeader.data());
    FCodec.Pack(blobHeader.data(), static_cast<std::int32_t>(blobHeader.size()));
}

void TQUELDAServerThread::PackTextIndexParams(TQUELDACursor& Cursor)
{
    const TQUELDALocaleStringList& stopWords = Cursor.TextStopWords();
    FCodec.PackValue<std::int32_t>(stopWords.Count());
    for (int i = 0; i < stopWords.Count(); ++i)
        FCodec.PackString(stopWords[i]);
    // Turns a set into a string of its members in ascending order: a set holding 9 and 32 becomes
    // a tab followed by a space. The loop starts at 1, so character 0 is left out even if the set
    // holds it.
    const auto members = [](const TQUELDACharSet& Set) {
        std::string text;
        for (int c = 1; c < 256; ++c)
            if (Set.test(static_cast<std::size_t>(c)))
                text += static_cast<char>(c);
        return text;
    };
    FCodec.PackString(members(Cursor.TextSpaceChars()));
    FCodec.PackString(members(Cursor.TextIncludeChars()));
}

// --- Requests -----------------------------------------------------------------------------------

void TQUELDAServerThread::HandleCursorRequest(std::uint16_t Code, TQUELDAServerSession& Session)
{
    // Handled ahead of the others because its first value is a database handle, while every other
    // request here starts with a cursor handle.
    if (Code == REQUEST_CREATECURSOR) {
        TQUELDADatabaseManager& database = GetDatabase(Session, FCodec.UnpackValue<std::int32_t>());
        Session.AdoptDatabase(database);
        auto cursor = std::make_unique<TQUELDACursor>(Session.CursorLink(database));
        auto entry = std::make_unique<TQUELDAServerCursor>(cursor.get());
        // The two unique_ptrs let go only after AddCursor has returned. From then on the session
        // holds the entry, and FreeCursor is the way to undo it.
        Session.AddCursor(entry.get());
        cursor.release();
        TQUELDAServerCursor* added = entry.release();
        try {
            BeginReply(0);
            FCodec.PackValue<std::int32_t>(added->Handle());
            EndReply();
        } catch (...) {
            // Without its reply the client never learns the handle and could not free the cursor
            // itself.
            Session.FreeCursor(added);
            throw;
        }
        return;
    }

    const std::int32_t handle = FCodec.UnpackValue<std::int32_t>();
    // Opening, closing, freeing and reading a table's header work on a
    // closed cursor; everything else needs it open.
    const bool needsOpen = Code != REQUEST_OPENCURSOR && Code != REQUEST_CLOSECURSOR && Code != REQUEST_FREECURSOR &&
                           Code != REQUEST_GETDATAHEADER;
    TQUELDACursor& cursor = GetCursor(Session, handle, needsOpen);
    // These requests carry no position sync. Codes not listed here leave through the default and
    // go on to the second switch.
    switch (Code) {
    case REQUEST_OPENCURSOR: {
        const std::string tableName = FCodec.UnpackString();
        const bool exclusive = FCodec.UnpackBool();
        const bool readOnly = FCodec.UnpackBool();
        // The rights and the name are checked before the cursor is changed, so a refused request
        // leaves its settings as they were.
        Session.CheckEffect(&CursorDatabaseOf(cursor), TDatabaseEffect::ReadRows);
        if (exclusive)
            Session.CheckExclusiveOpenRight(&CursorDatabaseOf(cursor));
        CheckPlainName(tableName);
        cursor.SetTableName(tableName);
        cursor.SetExclusive(exclusive);
        cursor.SetReadOnly(readOnly);
        cursor.OpenCursor();
        try {
            BeginReply(0);
            // The description goes out only when the use count is 1 after this open. At a count of
            // 2 the reply starts directly with the cursor state, and no flag in it tells the two
            // forms apart.
            if (CursorTableOf(cursor).ClientUseCount() == 1)
                PackTableDescription(Session, cursor);
            PackCursorState(cursor);
            FCodec.PackValue<std::uint8_t>(cursor.IndexPos());
            EndReply();
        } catch (...) {
            // A client that gets no proper answer does not count the cursor as open, so the open
            // is taken back before the error goes on.
            cursor.CloseCursor();
            throw;
        }
        return;
    }
    case REQUEST_CLOSECURSOR:
        cursor.CloseCursor();
        SendResult(0);
        return;
    case REQUEST_FREECURSOR:
        // FreeCursor takes the session's entry, not the cursor, hence the second lookup; GetCursor
        // has already shown that the handle is known. The cursor reference must not be used after
        // this call.
        Session.FreeCursor(Session.FindCursor(handle));
        SendResult(0);
        return;
    case REQUEST_GETDATAHEADER: {
        const std::string tableName = FCodec.UnpackString();
        CheckPlainName(tableName);
        cursor.SetTableName(tableName);
        TQUELDADataHeader header{};
        std::string password;
        ReadClosedDataHeader(CursorDatabaseOf(cursor), tableName, header, password);
        std::array<std::uint8_t, QUELDADataHeaderSize> image{};
        PackDataHeader(header, image.data());
        BeginReply(0);
        FCodec.Pack(image.data(), static_cast<std::int32_t>(image.size()));
        FCodec.PackString(password);
        EndReply();
        return;
    }
    case REQUEST_SETTOBOOKMARK: {
        std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
        FCodec.Unpack(bookmark.data(), static_cast<std::int32_t>(bookmark.size()));
        const bool nearSet = FCodec.UnpackBool();
        const bool suppress = FCodec.UnpackBool();
        // The move comes before BeginReply, so an error it raises does not leave a reply half
        // built.
        const bool found = cursor.SetToBookmark(bookmark.data(), nearSet, suppress);
        BeginReply(0);
        FCodec.PackBool(found);
        PackCursorState(cursor);
        EndReply();
        return;
    }
    case REQUEST_TABLESIZE: {
        const std::int64_t size = cursor.TableSize();
        BeginReply(0);
        FCodec.PackValue<std::int64_t>(size);
        EndReply();
        return;
    }
    case REQUEST_TEXTINDEXPARAMS:
        BeginReply(0);
        PackTextIndexParams(cursor);
        EndReply();
        return;
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
        // Only the move to a record number has a further value to read; the other two end with the
        // handle.
        if (Code == REQUEST_SETTOBEGIN)
            cursor.SetToBegin();
        else if (Code == REQUEST_SETTOEND)
            cursor.SetToEnd();
        else
            cursor.SetToRecordNumber(FCodec.UnpackValue<std::int32_t>());
        BeginReply(0);
        PackCursorState(cursor);
        EndReply();
        return;
    default:
        break;
    }

    // The requests that carry the client's position.
    ApplyPositionSync(cursor);
    // The three requests that break out of this switch share the plain state reply at the end; the
    // others build their own and return.
    switch (Code) {
    case REQUEST_SETINDEXNAME: {
        const std::string indexName = FCodec.UnpackString();
        TQUELDAIndexMaintenance(cursor, CursorTableOf(cursor)).SetIndexName(indexName);
        break;
    }
    case REQUEST_SETTOCURSOR: {
        // The source's handle and position follow the target's sync in the request. Both cursors
        // are therefore synced, in that order, before the target takes over the source's position.
        TQUELDACursor& source = GetCursor(Session, FCodec.UnpackValue<std::int32_t>());
        source.SetServerSynched(false);
        ApplyPositionSync(source);
        cursor.SetToCursor(source);
        break;
    }
    case REQUEST_REFRESH:
        cursor.Refresh();
        break;
    case REQUEST_GETCURRECORD: {
        // The request brings a record image of RecordSize bytes, which the read then works on and
        // the reply returns. The lock flag stands behind it, so the image has to be read first.
        std::vector<std::uint8_t> record = UnpackBuffer(cursor.RecordSize());
        const bool lockIt = FCodec.UnpackBool();
        // A record lock keeps the record's writers out while it is held.
        if (lockIt)
            Session.CheckLockRight(&CursorDatabaseOf(cursor));
        const std::uint16_t result = cursor.GetCurrentRecord(record.data(), lockIt);
        // The lock's retries may outlast the client's patience: a client
        // that gave up keeps no lock it does not know of.
        if (lockIt && result == 0)
            UndoForGoneClient(Session, [&] { cursor.UnlockRecord(cursor.RecordNumber()); });
        // State and record follow whatever the result is, so the layout of the reply stays the
        // same for a failed read.
        BeginReply(0);
        FCodec.PackValue<std::uint16_t>(result);
        PackCursorState(cursor);
        FCodec.Pack(record.data(), cursor.RecordSize());
        EndReply();
        return;
    }
    case REQUEST_CLONECURRECORD: {
        std::vector<std::uint8_t> record(std::max<std::size_t>(cursor.RecordSize(), 1), 0);
        TQUELDARecordWriter writer(cursor);
        const std::uint16_t result = writer.CloneCurrentRecord(record.data());
        BeginReply(0);
        FCodec.PackValue<std::uint16_t>(result);
        PackCursorState(cursor);
        FCodec.Pack(record.data(), cursor.RecordSize());
        // Each blob goes as its length and then its bytes: one of 5 bytes sends 5 and the bytes,
        // an empty one just a 0. Their number is not sent, and their order is that of
        // OpenBlobBuffers.
        for (TQUELDABlobBuffer* blob : cursor.OpenBlobBuffers()) {
            const std::string& bytes = blob->FBuffer;
            FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(bytes.size()));
            if (!bytes.empty())
                FCodec.Pack(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        }
        EndReply();
        return;
    }
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD: {
        // Every group needs at least its three items and a state block.
        const std::int32_t count = FCodec.UnpackValue<std::int32_t>();
        // Keeps the reply within the message limit before anything is read. For a record size of
        // 936 a group counts as 1000 bytes, so a limit of 1,000,000 would allow at most 1000
        // records. The inner maximum keeps the divisor above zero.
        if (count < 1 || count > kvx::wire::MaxMessageSize / std::max<std::int32_t>(cursor.RecordSize() + 64, 1))
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        // Read-ahead carries this cursor past the record the client is working on: after 10
        // records it stands on the tenth while the client may still be at the first. The two can
        // no longer count as being in step.
        if (count > 1)
            cursor.SetServerSynched(false);
        std::vector<std::uint8_t> record(std::max<std::size_t>(cursor.RecordSize(), 1), 0);
        BeginReply(0);
        for (std::int32_t i = 0; i < count; ++i) {
            // Cleared for each round, so that a read that fails cannot send the previous record
            // again.
            std::fill(record.begin(), record.end(), 0);
            const std::uint16_t result =
                Code == REQUEST_GETNEXTRECORD ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
            FCodec.PackValue<std::uint16_t>(result);
            PackCursorState(cursor);
            FCodec.Pack(record.data(), cursor.RecordSize());
            // The test comes after the packing, so the failing read is sent too and marks the end.
            // If 5 records are asked for and the fourth read fails, the reply holds four groups,
            // the last with a result other than 0.
            if (result != 0)
                break;
        }
        EndReply();
        return;
    }
    default:
        throw EQUELDAInvalidRequest{};
    }
    BeginReply(0);
    PackCursorState(cursor);
    EndReply();
}
