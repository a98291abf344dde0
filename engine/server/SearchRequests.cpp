// Find, range, filter and BLOB requests of the main server: key and field
// searches, key ranges, expression filters (trees the client parsed and
// packed) and callback filters (the client judges each record), and BLOB
// values read and written through buffers the server's cursor keeps open.
#include "engine/server/ServerThread.h"

#include "engine/expr/tokens/ExprPacked.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/server/ServerSession.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <limits>

namespace {

// Entries of REQUEST_LOCATE's field list.
constexpr std::size_t LocateFieldSlots = 128;

} // namespace

// Serves searches, ranges and filters in the first switch. A code not found there is taken for a
// BLOB request, whose common items, field number and record, are unpacked before the second
// switch. As in the record requests, the order of the Unpack calls is the order of the message.
void TQUELDAServerThread::HandleSearchRequest(std::uint16_t Code, TQUELDAServerSession& Session)
{
    // Kept in a variable of its own because a callback filter needs the handle later, to tell the
    // client which cursor is meant.
    const std::int32_t handle = FCodec.UnpackValue<std::int32_t>();
    TQUELDACursor& cursor = GetCursor(Session, handle);
    const std::size_t recordSize = cursor.RecordSize();
    const auto replyState = [&] {
        BeginReply(0);
        PackCursorState(cursor);
        EndReply();
    };
    // The found flag comes before the cursor state. The record follows if the client asked for it,
    // even when nothing was found, so the layout of the reply depends on the request and not on
    // the result.
    const auto replyFound = [&](bool Found, bool WantRecord, const std::vector<std::uint8_t>& Record) {
        BeginReply(0);
        FCodec.PackBool(Found);
        PackCursorState(cursor);
        if (WantRecord)
            FCodec.Pack(Record.data(), static_cast<std::int32_t>(recordSize));
        EndReply();
    };

    switch (Code) {
    case REQUEST_FIND: {
        ApplyPositionSync(cursor);
        // At least one byte is unpacked, so key.data() points to real storage even for a key size
        // of 0.
        std::vector<std::uint8_t> key = UnpackBuffer(std::max<std::size_t>(cursor.KeySize(), 1));
        const auto fieldCount = FCodec.UnpackValue<std::int32_t>();
        const bool softSeek = FCodec.UnpackBool();
        const auto partialLength = FCodec.UnpackValue<std::uint16_t>();
        const bool wantRecord = FCodec.UnpackBool();
        // Checked while still signed: a count of -1 would become 4294967295 in the cast below.
        if (fieldCount < 0 || fieldCount > static_cast<std::int32_t>(QUELDAMaxKeyFields))
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        std::vector<std::uint8_t> record(std::max<std::size_t>(recordSize, 1), 0);
        const bool found = TQUELDAIndexSearch(cursor).Find(true, key.data(), static_cast<std::uint32_t>(fieldCount),
                                                            softSeek, partialLength, record.data());
        replyFound(found, wantRecord, record);
        return;
    }
    case REQUEST_LOCATE: {
        ApplyPositionSync(cursor);
        const auto count = FCodec.UnpackValue<std::uint16_t>();
        // The list has a fixed size of 128 two-byte slots, 256 bytes, however few are used. It has
        // to be read whole, or the values after it would start at the wrong place.
        std::vector<std::uint8_t> list = UnpackBuffer(LocateFieldSlots * 2);
        std::vector<std::uint8_t> values = UnpackBuffer(recordSize);
        const bool caseInsensitive = FCodec.UnpackBool();
        const auto lastPartialLength = FCodec.UnpackValue<std::uint16_t>();
        const bool wantRecord = FCodec.UnpackBool();
        // At most 128 fields, each one of the cursor's.
        if (count == 0 || count > LocateFieldSlots)
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        std::vector<std::uint16_t> fields;
        for (std::size_t i = 0; i < count; ++i) {
            // Entry i starts at byte 2 * i, so the third field number is read at byte 4. Field
            // numbers start at 1, which makes 0 as invalid as one above the cursor's field count.
            const auto field = rtl::GetLE<std::uint16_t>(list.data(), list.size(), i * 2);
            if (field == 0 || field > cursor.FieldCount())
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            fields.push_back(field);
        }
        std::vector<std::uint8_t> record(std::max<std::size_t>(recordSize, 1), 0);
        const bool found =
            TQUELDAIndexSearch(cursor).Locate(fields, values.data(), caseInsensitive, lastPartialLength, record.data());
        replyFound(found, wantRecord, record);
        return;
    }
    case REQUEST_SETRANGE: {
        ApplyPositionSync(cursor);
        const std::size_t keySize = cursor.KeySize();
        std::vector<std::uint8_t> begin(std::max<std::size_t>(keySize, 1), 0);
        // The received length is kept because it tells whether the client sent this bound at all;
        // the zeroed buffer alone could not be told from a key of zeros.
        const std::int32_t beginLength = FCodec.Unpack(begin.data(), static_cast<std::int32_t>(keySize));
        const auto beginCount = FCodec.UnpackValue<std::int32_t>();
        std::vector<std::uint8_t> end(std::max<std::size_t>(keySize, 1), 0);
        const std::int32_t endLength = FCodec.Unpack(end.data(), static_cast<std::int32_t>(keySize));
        const auto endCount = FCodec.UnpackValue<std::int32_t>();
        if (beginCount < 0 || endCount < 0)
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        // A bound that was not sent is passed as a null pointer. Both counts were tested for
        // negative values before these casts to unsigned.
        cursor.SetRange(true, beginLength > 0 ? begin.data() : nullptr, static_cast<std::uint32_t>(beginCount),
                        endLength > 0 ? end.data() : nullptr, static_cast<std::uint32_t>(endCount));
        replyState();
        return;
    }
    case REQUEST_RESETRANGE:
        ApplyPositionSync(cursor);
        cursor.ResetRange();
        replyState();
        return;
    case REQUEST_ADDEXPRFILTER: {
        // The size is held to the message limit and to the bytes left before the buffer for the
        // packed tree is allocated.
        const std::int32_t size = CheckedCount(FCodec.UnpackValue<std::int32_t>(), kvx::wire::MaxMessageSize, 1);
        std::vector<std::uint8_t> packed = UnpackBuffer(static_cast<std::size_t>(size));
        ExprTreePtr tree;
        // Clients up to QUELDAOldExprKindsVersion use the older token kinds: the tree is unpacked
        // with that in mind and then converted. Both steps must test the same version, or a tree
        // would be read one way and upgraded the other.
        UnpackExprTree(packed.data(), packed.size(), tree, FClientVersion <= QUELDAOldExprKindsVersion);
        if (FClientVersion <= QUELDAOldExprKindsVersion)
            UpgradeExprTokenTypes(tree.get());
        const bool freeTokens = FCodec.UnpackBool();
        const bool useExisting = FCodec.UnpackBool();
        // Older clients send one more flag here. It is read and dropped so that calculateCosts
        // comes from the right place; the callback filter below does the same.
        if (FClientVersion < kvx::wire::VersionFilterWithoutSpareByte)
            FCodec.UnpackBool();
        const bool calculateCosts = FCodec.UnpackBool();
        // A null tree has to stop here: AddFilter takes one for a callback filter, and this call
        // passes an empty event, so the filter would have nothing to test records with.
        if (!tree)
            throw EQUELDAInvalidRequest{};
        // The filter keeps the tree; a tree the client wants kept with its
        // own is freed with the filter as well, as there is no other owner.
        (void)freeTokens;
        std::int32_t filter = 0;
        // release() gives up ownership, so the tree must not be used or freed here afterwards. The
        // new filter's number comes back in the last argument.
        cursor.AddFilter({}, tree.release(), true, TQUELDAFilterEvent{}, useExisting, calculateCosts, false, false,
                         filter);
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(filter);
        // The level is read from the filter just added, by its new number, and travels as one
        // byte.
        FCodec.PackValue<std::uint8_t>(static_cast<std::uint8_t>(cursor.FindFilter(filter)->FOptimizeLevel));
        EndReply();
        return;
    }
    case REQUEST_ADDCALLBACKFILTER: {
        const bool useExisting = FCodec.UnpackBool();
        if (FClientVersion < kvx::wire::VersionFilterWithoutSpareByte)
            FCodec.UnpackBool();
        const bool calculateCosts = FCodec.UnpackBool();
        // The record test asks the client through the connection that serves
        // the session when it runs (a reconnect takes it over).
        TQUELDAServerSession* session = &Session;
        std::int32_t filter = 0;
        // The lambda runs long after this method has returned, so it captures the session pointer
        // and the handle by value; a reference to a local would dangle. The session has to outlive
        // the filter.
        cursor.AddFilter(
            {}, nullptr, false,
            [session, handle](TQUELDABaseObject*, std::int32_t RecordSize, const void* RecordBuffer,
                              std::int32_t RecordNum) {
                return session->FilterRecord(RecordBuffer, RecordSize, RecordNum, handle);
            },
            useExisting, calculateCosts, false, false, filter);
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(filter);
        EndReply();
        return;
    }
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER: {
        // The client's position is applied before the filter changes, since the state sent back
        // afterwards describes the cursor's position under the new set of filters.
        ApplyPositionSync(cursor);
        const auto filter = FCodec.UnpackValue<std::int32_t>();
        if (Code == REQUEST_DROPFILTER) {
            cursor.DropFilter(filter);
        } else if (Code == REQUEST_DEACTIVATEFILTER) {
            cursor.DeactivateFilter(filter);
        } else {
            // Activation answers with its own reply, because newer clients expect the filter's
            // execution time before the cursor state. An older client would take those eight bytes
            // for the start of the state, so they are left out for it.
            cursor.ActivateFilter(filter);
            BeginReply(0);
            if (FClientVersion >= kvx::wire::VersionFilterExecutionTime)
                FCodec.PackValue<double>(cursor.FilterExecutionTime());
            PackCursorState(cursor);
            EndReply();
            return;
        }
        replyState();
        return;
    }
    case REQUEST_FREEALLBLOBS:
        cursor.FreeAllBlobs(FCodec.UnpackBool());
        SendResult(0);
        return;
    default:
        break;
    }

    // BLOB requests: field number and record buffer first.
    const auto field = FCodec.UnpackValue<std::uint16_t>();
    // A working copy of the client's record. The cursor calls below find the BLOB through the
    // field's slot in it and may change that slot, so open, put and truncate send the record back.
    std::vector<std::uint8_t> record = UnpackBuffer(recordSize);
    const auto replyRecord = [&] {
        BeginReply(0);
        FCodec.Pack(record.data(), static_cast<std::int32_t>(recordSize));
        EndReply();
    };
    switch (Code) {
    case REQUEST_OPENBLOB: {
        const auto mode = FCodec.UnpackValue<std::uint8_t>();
        const bool usePhysical = FCodec.UnpackBool();
        std::uint32_t size = 0;
        cursor.OpenBlob(field, record.data(), mode, usePhysical, false, size);
        // Physical and logical definitions can place a field at different offsets, so the
        // definition must come from the same set that OpenBlob was told to use.
        const TQUELDAFieldDefinition* definition = usePhysical ? cursor.GetPhysicalFieldDefinitionByNumber(field)
                                                               : cursor.GetFieldDefinitionByNumber(field);
        // The slot needs five bytes, one flag and four for the handle, all inside the record.
        if (static_cast<std::size_t>(definition->Offset) + 5 > record.size())
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        const auto value = rtl::GetLE<std::int32_t>(record.data(), record.size(), definition->Offset + 1u);
        // An open buffer is stored as its negated handle, so -7 means buffer 7, and 0 or a
        // positive number refers to no open buffer. The smallest 32-bit value is refused as well,
        // because negating it below would overflow.
        if (value >= 0 || value == std::numeric_limits<std::int32_t>::min())
            GetEngineManager().RaiseError(QUELDA_INVALIDBLOBHANDLE, cursor.ErrorContext());
        // This is a reference into the cursor's buffer and not a copy, so the buffer must stay
        // open until its bytes are packed.
        const std::string& bytes = cursor.FindBlobBuffer(-value)->FBuffer;
        BeginReply(0);
        FCodec.Pack(record.data(), static_cast<std::int32_t>(recordSize));
        FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(bytes.size()));
        // For an empty value the size 0 is sent and no data item follows it.
        if (!bytes.empty())
            FCodec.Pack(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        EndReply();
        return;
    }
    case REQUEST_FREEBLOB:
        // The reply is a bare result, so the record as FreeBlob leaves it does not travel back to
        // the client.
        cursor.FreeBlob(field, record.data(), FCodec.UnpackBool(), false);
        SendResult(0);
        return;
    case REQUEST_GETBLOB: {
        const auto offset = FCodec.UnpackValue<std::int32_t>();
        const auto count = FCodec.UnpackValue<std::int32_t>();
        const bool usePhysical = FCodec.UnpackBool();
        // Both values are cast to unsigned further down, where a negative one would turn into a
        // huge offset or length.
        if (offset < 0 || count < 0)
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        // At most what the value holds after the offset is allocated.
        std::uint32_t size = 0;
        cursor.GetBlobSize(field, record.data(), size, usePhysical);
        // The subtraction is signed and 64 bits wide, so an offset behind the end gives a negative
        // number that max turns into 0. For a value of 1000 bytes, offset 900 and count 500 yield
        // 100 bytes, and offset 1200 yields none.
        const std::int64_t available = std::max<std::int64_t>(static_cast<std::int64_t>(size) - offset, 0);
        const std::int64_t wanted = std::min<std::int64_t>(count, available);
        // The extra byte keeps the buffer from being empty when nothing is wanted.
        std::string bytes(static_cast<std::size_t>(wanted) + 1, '\0');
        std::uint32_t read = 0;
        cursor.GetBlob(field, record.data(), static_cast<std::uint32_t>(offset), bytes.data(),
                       static_cast<std::uint32_t>(wanted), read, usePhysical);
        BeginReply(0);
        // The reply is cut to the bytes GetBlob reports as read, which need not be the number
        // wanted.
        FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(read));
        FCodec.Pack(bytes.data(), static_cast<std::int32_t>(read));
        EndReply();
        return;
    }
    case REQUEST_PUTBLOB: {
        const auto offset = FCodec.UnpackValue<std::int32_t>();
        const std::int32_t count = CheckedCount(FCodec.UnpackValue<std::int32_t>(), kvx::wire::MaxMessageSize, 1);
        if (offset < 0)
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        std::string data(static_cast<std::size_t>(count), '\0');
        // An incomplete block raises an error before PutBlob, so the value is not overwritten with
        // padding zeros.
        if (FCodec.Unpack(data.data(), count) != count)
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        // The flag follows the data in the message, so it can be read only after the whole block
        // has been unpacked.
        const bool usePhysical = FCodec.UnpackBool();
        cursor.PutBlob(field, record.data(), static_cast<std::uint32_t>(offset), data.data(),
                       static_cast<std::uint32_t>(count), usePhysical);
        replyRecord();
        return;
    }
    case REQUEST_TRUNCATEBLOB: {
        const auto newSize = FCodec.UnpackValue<std::int32_t>();
        const bool usePhysical = FCodec.UnpackBool();
        // Tested before the cast, as -1 would otherwise ask for a size of 4294967295 bytes.
        if (newSize < 0)
            GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
        cursor.TruncateBlob(field, record.data(), static_cast<std::uint32_t>(newSize), usePhysical);
        replyRecord();
        return;
    }
    case REQUEST_GETBLOBSIZE: {
        const bool usePhysical = FCodec.UnpackBool();
        std::uint32_t size = 0;
        cursor.GetBlobSize(field, record.data(), size, usePhysical);
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(size));
        EndReply();
        return;
    }
    default:
        // Reached by a code that neither switch knows, after its bytes have been unpacked as field
        // number and record.
        throw EQUELDAInvalidRequest{};
    }
}
