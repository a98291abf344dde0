// Writing a cursor's records into a stream and loading a stream into a table.
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/maintenance/TableStream.h"

#include "engine/expr/values/ValueConvert.h"
#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/tablefiles/BlobBuffer.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace {

// A field buffer large enough for any stored value and for text of any
// value (the conversions need 513 bytes).
std::vector<std::uint8_t> StreamValueBuffer(std::size_t size)
{
    // At least 521 bytes, filled with zeros: a size of 4 gives 513 + 8 = 521, a size of 600 gives
    // 608.
    return std::vector<std::uint8_t>(std::max<std::size_t>(size, 513) + 8, 0);
}

template <typename T>
void PutStreamLE(std::vector<std::uint8_t>& out, T value)
{
    // The value goes through PutLE, so the byte order in the stream does not depend on the
    // machine.
    std::uint8_t bytes[sizeof(T)];
    rtl::PutLE<T>(bytes, sizeof(T), 0, value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void PutStreamBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Every BLOB value the stream code opened in the record is closed again.
void ReleaseStreamBlobs(TQUELDACursor& cursor, std::uint8_t* record)
{
    cursor.CancelAllBlobs(record);
    for (int round = 0; round < 16; ++round)
        cursor.ReleaseRecordBlobs(record, false);
}

// The values of one record: presence byte, then the BLOB's length and bytes
// or the field's stored value.
void WriteStreamValues(TQUELDACursor& cursor, TQUELDARecordWriter& writer, std::uint8_t* record,
                       std::vector<std::uint8_t>& out)
{
    // Walks the logical fields and leaves out the hidden ones exactly as StartStream does. The
    // values carry no field number, so the loader matches them to the descriptors by order alone.
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        const TQUELDAFieldDefinition* def = cursor.GetFieldDefinition(n);
        if (def->Hidden)
            continue;
        std::vector<std::uint8_t> value = StreamValueBuffer(def->DataSize);
        bool blank = false;
        writer.GetField(n, record, value.data(), blank);
        // 0 stands for NULL and nothing follows it; the loader takes a nonzero byte as a sign that
        // a value follows.
        out.push_back(blank ? 0 : 1);
        if (blank)
            continue;
        if (def->DataType != QUELDA_TYPE_BLOB) {
            // The full DataSize goes out without a length, since the descriptor in the stream's
            // head already gives it.
            PutStreamBytes(out, value.data(), def->DataSize);
            continue;
        }
        std::uint32_t size = 0;
        cursor.OpenBlob(n, record, TQUELDACursor::BlobModeRead, false, false, size);
        // Set up only after OpenBlob has succeeded; it closes the value on an error too.
        kvx::TScopeGuard close([&] { cursor.FreeBlob(n, record, false, false); });
        PutStreamLE<std::int32_t>(out, static_cast<std::int32_t>(size));
        // Kept as an index and not as a pointer, since the resize may move the vector's storage.
        const std::size_t at = out.size();
        out.resize(at + size);
        std::uint32_t actual = 0;
        if (size > 0)
            cursor.GetBlob(n, record, 0, out.data() + at, size, actual, false);
        // The bytes delivered count, not the size announced: with size 100 and actual 80 the
        // output is cut to 80 bytes and the length, stored four bytes before them, is rewritten to
        // 80. Otherwise the loader would read on into the next value.
        out.resize(at + actual);
        if (actual != size)
            rtl::PutLE<std::int32_t>(out.data() + at - 4, 4, 0, static_cast<std::int32_t>(actual));
    }
}

void WriteStreamHeader(TQUELDACursor& cursor, std::uint8_t* record, std::vector<std::uint8_t>& out)
{
    // ReadStreamRecordHead reads this fixed order back: number 4 bytes, record ID 4, hash 16 and
    // status 1, 25 in all. The values come from the record buffer's own header, so a caller that
    // wants others puts them there first.
    PutStreamLE<std::int32_t>(out, TQUELDACursor::GetRecordNo(record));
    PutStreamLE<std::int32_t>(out, TQUELDACursor::GetRecordID(record));
    const auto hash = TQUELDACursor::GetRecordHash(record).Bytes();
    PutStreamBytes(out, hash.data(), hash.size());
    out.push_back(TQUELDACursor::GetRecordStatus(record));
    (void)cursor;
}

// One field descriptor of a stream being loaded.
struct TStreamFieldDesc {
    std::uint8_t DataType = 0;
    std::uint16_t DataSize = 0;
    std::uint8_t DataDecimals = 0;
    std::string Name;
    // Points at the cursor's definition and is not owned. The type, size and decimals above
    // describe the value in the stream and may differ from the table's.
    const TQUELDAFieldDefinition* Field = nullptr;
    std::uint16_t FieldNum = 0; // the table's logical field number
};

// Reads the stream without ever passing its end; each shortfall raises
// 11312 with the message the caller names.
class TStreamSource {
public:
    // The bytes are not copied and must outlive this object. The size becomes unsigned here, so it
    // must not be negative: both users return early for a size below 1.
    TStreamSource(TQUELDACursor& cursor, const std::uint8_t* data, std::int32_t size)
        : FCursor(cursor), FData(data), FSize(static_cast<std::size_t>(size))
    {
    }
    // Take keeps FPos within FSize, so the difference cannot wrap.
    std::size_t Left() const { return FSize - FPos; }
    std::size_t Pos() const { return FPos; }
    bool AtEnd() const { return FPos >= FSize; }
    [[noreturn]] void Fail(const char* message, const std::string& fieldName = {}) const
    {
        GetEngineManager().RaiseError(QUELDA_LOADSTREAMERROR,
                                      FCursor.ErrorContext({.FieldName = fieldName, .Message = message}));
    }
    const std::uint8_t* Take(std::size_t count, const char* message, const std::string& fieldName = {})
    {
        // The count is compared with what is left instead of being added to the position, so a
        // huge count cannot overflow. On failure the position stays where it was.
        if (Left() < count)
            Fail(message, fieldName);
        const std::uint8_t* at = FData + FPos;
        FPos += count;
        return at;
    }
    template <typename T>
    T TakeLE(const char* message, const std::string& fieldName = {})
    {
        return rtl::GetLE<T>(Take(sizeof(T), message, fieldName), sizeof(T), 0);
    }

private:
    TQUELDACursor& FCursor;
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

constexpr const char* StreamNullByteMessage = "Invalid NULL byte in stream data";
constexpr const char* StreamValueMessage = "Invalid data value in stream data";
constexpr const char* StreamBlobSizeMessage = "Invalid BLOB field size in stream data";
constexpr const char* StreamBlobValueMessage = "Invalid BLOB data value in stream data";
constexpr const char* StreamDefinitionsMessage = "Invalid field definitions in stream data";

// Reads the values of one record into `record`; with `apply` false (a
// deleted record) they are only stepped over.
void ReadStreamValues(TQUELDACursor& cursor, TQUELDARecordWriter& writer, TStreamSource& in,
                      const std::vector<TStreamFieldDesc>& fields, std::uint8_t* record, bool apply)
{
    // Applied or not, a record must use up exactly the same bytes, or the next one would start at
    // the wrong place. That is why the stream is read and checked before `apply` is tested.
    for (const TStreamFieldDesc& f : fields) {
        const std::uint8_t presence = *in.Take(1, StreamNullByteMessage, f.Name);
        if (presence == 0) {
            if (apply)
                writer.PutField(f.FieldNum, record, nullptr);
            continue;
        }
        if (f.Field->DataType == QUELDA_TYPE_BLOB || f.DataType == QUELDA_TYPE_BLOB) {
            // A BLOB value only goes into a BLOB field: its bytes have no
            // fixed size that another type could take.
            if (f.Field->DataType != QUELDA_TYPE_BLOB || f.DataType != QUELDA_TYPE_BLOB)
                in.Fail(StreamValueMessage, f.Name);
            const auto length = in.TakeLE<std::int32_t>(StreamBlobSizeMessage, f.Name);
            // Tested before the cast to size_t, which would turn -1 into a huge count and blame
            // the value instead of its size.
            if (length < 0)
                in.Fail(StreamBlobSizeMessage, f.Name);
            const std::uint8_t* bytes = in.Take(static_cast<std::size_t>(length), StreamBlobValueMessage, f.Name);
            if (!apply)
                continue;
            std::uint32_t size = 0;
            // The BLOB stays open when this function returns, because the record has yet to be
            // written; LoadFromStream releases it afterwards with ReleaseStreamBlobs.
            cursor.OpenBlob(f.FieldNum, record, TQUELDACursor::BlobModeReadWrite, false, false, size);
            // Emptied first, so that nothing of a longer earlier value remains behind a shorter
            // new one.
            cursor.TruncateBlob(f.FieldNum, record, 0, false);
            if (length > 0)
                cursor.PutBlob(f.FieldNum, record, 0, bytes, static_cast<std::uint32_t>(length), false);
            continue;
        }
        // The size given in the stream counts here, not the table's: it decides where the next
        // field starts.
        const std::uint8_t* bytes = in.Take(f.DataSize, StreamValueMessage, f.Name);
        // A string must end within its size: nothing is read past it.
        if (f.DataType == QUELDA_TYPE_STRING && std::memchr(bytes, 0, f.DataSize) == nullptr)
            in.Fail(StreamValueMessage, f.Name);
        if (!apply)
            continue;
        // Room for the larger of the two sizes, because ConvertFieldValue changes the value in
        // place. A different size alone is enough for a conversion, as when a string of 20 goes
        // into a string field of 40.
        std::vector<std::uint8_t> value = StreamValueBuffer(std::max(f.DataSize, f.Field->DataSize));
        std::memcpy(value.data(), bytes, f.DataSize);
        if ((f.DataType != f.Field->DataType || f.DataSize != f.Field->DataSize) &&
            !ConvertFieldValue(f.DataType, f.DataSize, f.DataDecimals, value.data(), f.Field->DataDecimals,
                               f.Field->DataSize, f.Field->DataType))
            in.Fail(StreamValueMessage, f.Name);
        writer.PutField(f.FieldNum, record, value.data());
    }
}

// Makes the record with that physical number current; 8708 when it is no
// longer there.
void StandOnStreamRecord(TQUELDACursor& cursor, std::int32_t number)
{
    // The range is tested before the cursor is moved, so a number outside 1 to PhysicalRecordsUsed
    // leaves its position alone.
    if (number < 1 || number > cursor.PhysicalRecordsUsed())
        GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, cursor.ErrorContext());
    cursor.SetPhysicalRecordNumber(number);
    cursor.RefreshCurrentRecord(QUELDA_DIRNONE);
    // The refresh may leave the cursor on another record or on a slot marked deleted, so both the
    // number and the status are tested.
    if (cursor.PhysicalRecordNumber() != number ||
        TQUELDACursor::GetRecordStatus(cursor.CurrentRecordBuffer()) == QUELDA_RECDELETED)
        GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, cursor.ErrorContext());
}

} // namespace

namespace {

// The head of a stream being loaded: its version and field descriptors,
// each matched by name to a field of the cursor (9985 for a name the table
// does not have). AfterField runs after each descriptor.
struct TStreamHead {
    // Decides how wide a field size is in the descriptors and whether the record headers carry a
    // hash.
    std::int64_t Version = 0;
    std::vector<TStreamFieldDesc> Fields;
};

// Takes the signature (16 bytes), the version (8) and the field count (2), then the descriptors,
// and leaves the stream at its first record. An unknown field name thus ends a load before any
// record is written.
TStreamHead ReadStreamHead(TQUELDACursor& cursor, TStreamSource& in, const std::function<void()>& afterField)
{
    constexpr const char* signatureMessage = "Invalid signature in stream data";
    if (in.Left() < 16)
        in.Fail(signatureMessage);
    std::array<std::uint8_t, 16> signature{};
    std::memcpy(signature.data(), in.Take(16, signatureMessage), 16);
    const TMD5Digest digest = TMD5Digest::FromBytes(signature);
    // Either signature will do: the one this engine is set to or the default one.
    if (!(digest == GetEngineManager().SignatureDigest()) && !(digest == MD5String(QUELDADefaultSignature)))
        in.Fail(signatureMessage);
    TStreamHead head;
    head.Version = in.TakeLE<std::int64_t>("Invalid engine version number in stream data");
    constexpr const char* countMessage = "Invalid field count in stream data";
    const auto count = in.TakeLE<std::uint16_t>(countMessage);
    // Tested before the resize, so that a bad count does not decide how much memory is taken.
    if (count > QUELDAStreamMaxFields)
        in.Fail(countMessage);
    head.Fields.resize(count);
    for (TStreamFieldDesc& f : head.Fields) {
        f.DataType = *in.Take(1, StreamDefinitionsMessage);
        // Older streams hold the size in one byte, so 255 at most; from
        // QUELDAStreamWideSizeVersion on it takes two.
        f.DataSize = head.Version < QUELDAStreamWideSizeVersion ? *in.Take(1, StreamDefinitionsMessage)
                                                                : in.TakeLE<std::uint16_t>(StreamDefinitionsMessage);
        f.DataDecimals = *in.Take(1, StreamDefinitionsMessage);
        const std::uint8_t length = *in.Take(1, StreamDefinitionsMessage);
        const std::uint8_t* name = in.Take(length, StreamDefinitionsMessage);
        // The name has no ending zero in the stream, so the length byte alone tells where it
        // stops.
        f.Name.assign(reinterpret_cast<const char*>(name), length);
        f.Field = cursor.GetFieldDefinitionByName(f.Name);
        // The lookup by name gives the definition, while PutField and OpenBlob need the field's
        // number; it is found by comparing addresses.
        for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n)
            if (cursor.GetFieldDefinition(n) == f.Field)
                f.FieldNum = n;
        if (afterField)
            afterField();
    }
    return head;
}

// The header of one record of a stream with headers (every mode but the
// plain one).
struct TStreamRecordHead {
    std::int32_t Number = 0;
    std::int32_t RecordID = 0;
    TMD5Digest Hash{};
    // Tells a stream without hashes from one whose hash bytes happen to be zero.
    bool HasHash = false;
    std::uint8_t Status = QUELDA_STREAMUNCHANGED;
};

TStreamRecordHead ReadStreamRecordHead(TStreamSource& in, bool hashes)
{
    constexpr const char* headerMessage = "Invalid record header in stream data";
    // 25 bytes with a hash, 9 without. A header is checked as a whole before its first part is
    // taken.
    const std::size_t headerSize = 4 + 4 + (hashes ? 16 : 0) + 1;
    if (in.Left() < headerSize)
        in.Fail(headerMessage);
    TStreamRecordHead head;
    head.Number = in.TakeLE<std::int32_t>(headerMessage);
    head.RecordID = in.TakeLE<std::int32_t>(headerMessage);
    if (hashes) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), in.Take(16, headerMessage), 16);
        head.Hash = TMD5Digest::FromBytes(bytes);
        head.HasHash = true;
    }
    head.Status = *in.Take(1, headerMessage);
    return head;
}

// What loading one record does to the table: the plain and copy modes
// append every record; the changes mode inserts a record the holder made
// (number 0), deletes or changes one of the table by its number, and
// writes nothing for one the holder made and deleted again.
enum class TStreamRecordWork : std::uint8_t { Nothing, Append, Insert, Change, Delete };

TStreamRecordWork StreamRecordWork(std::uint8_t mode, const TStreamRecordHead& head)
{
    if (mode == QUELDA_STREAMPLAIN || mode == QUELDA_STREAMCOPY)
        return TStreamRecordWork::Append;
    // In changes mode, number 0 marked deleted gives Nothing and number 0 with another mark
    // Insert; number 7 marked deleted gives Delete and with another mark Change. LoadFromStream
    // and ReadStreamEffects both ask here, so they judge a record alike.
    const bool deleted = head.Status == QUELDA_STREAMDELETED;
    if (head.Number == 0)
        return deleted ? TStreamRecordWork::Nothing : TStreamRecordWork::Insert;
    return deleted ? TStreamRecordWork::Delete : TStreamRecordWork::Change;
}

} // namespace

namespace {

// Signature, version, field count and the descriptors of the logical fields.
std::vector<std::uint8_t> StartStream(TQUELDACursor& cursor)
{
    std::vector<std::uint8_t> out;
    out.reserve(65536);
    const auto signature = GetEngineManager().SignatureDigest().Bytes();
    PutStreamBytes(out, signature.data(), signature.size());
    PutStreamLE<std::int64_t>(out, QUELDAStreamVersion);
    // Hidden fields are the table's own business: they stay out of streams.
    std::uint16_t visible = 0;
    // The count precedes the descriptors, so it is made in a pass of its own. Both loops must use
    // the same Hidden test, or the loader would take values for descriptors or the reverse.
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n)
        visible += cursor.GetFieldDefinition(n)->Hidden ? 0 : 1;
    PutStreamLE<std::uint16_t>(out, visible);
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        const TQUELDAFieldDefinition* def = cursor.GetFieldDefinition(n);
        if (def->Hidden)
            continue;
        out.push_back(def->DataType);
        PutStreamLE<std::uint16_t>(out, def->DataSize);
        out.push_back(def->DataDecimals);
        // The length is stored in a single byte, so a longer name is cut to 255 bytes.
        const std::size_t length = std::min<std::size_t>(def->FieldName.size(), 255);
        out.push_back(static_cast<std::uint8_t>(length));
        PutStreamBytes(out, def->FieldName.data(), length);
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> SaveRecordsToStream(TQUELDACursor& cursor, const std::vector<TQUELDAStreamRecord>& records)
{
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> out = StartStream(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    for (const TQUELDAStreamRecord& r : records) {
        std::fill(record.begin(), record.end(), 0);
        // A slot of 0, or one that cannot be read, gives a record without values: its header is
        // followed by one NULL byte for each visible field, which keeps the stream aligned.
        const bool stored = r.Slot > 0 && cursor.ReadRecord(r.Slot, QUELDA_DIRNONE, record.data());
        // The header data given by the caller replace those read from the slot, so the stream
        // tells the caller's number, ID, hash and status.
        TQUELDACursor::PutRecordNo(record.data(), r.Number);
        TQUELDACursor::PutRecordID(record.data(), r.RecordID);
        TQUELDACursor::PutRecordHash(record.data(), r.Hash);
        TQUELDACursor::PutRecordStatus(record.data(), r.Status);
        WriteStreamHeader(cursor, record.data(), out);
        if (!stored) {
            for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n)
                if (!cursor.GetFieldDefinition(n)->Hidden)
                    out.push_back(0);
            continue;
        }
        // The values as stored: the BLOB references are the slot's own.
        TQUELDACursor::PutRecordNo(record.data(), r.Slot);
        kvx::TScopeGuard release([&] { ReleaseStreamBlobs(cursor, record.data()); });
        WriteStreamValues(cursor, writer, record.data(), out);
    }
    return out;
}

std::vector<std::uint8_t> SaveToStream(TQUELDACursor& cursor, std::uint8_t mode, std::uint16_t step,
                                       const TQUELDAProgressRule::TReport& onProgress)
{
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(cursor.DatabaseManager().RemoteChannel()))
        return remote->SaveToStream(cursor, mode, onProgress);
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> out = StartStream(cursor);
    TQUELDAProgressRule progress(step, onProgress);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    if (mode == QUELDA_STREAMCHANGES) {
        // Every slot of the table in physical order: the marks tell which
        // records were inserted, changed or deleted.
        const std::int32_t total = cursor.PhysicalRecordsUsed();
        for (std::int32_t k = 1; k <= total; ++k) {
            // Unchanged records and slots that cannot be read are left out of the stream but still
            // count as progress.
            if (cursor.ReadRecord(k, QUELDA_DIRNONE, record.data()) &&
                TQUELDACursor::GetRecordStatus(record.data()) != QUELDA_STREAMUNCHANGED) {
                // The number written is the one the record itself carries, not the slot k. On
                // loading, it names the record to change or delete, and 0 stands for an insertion.
                WriteStreamHeader(cursor, record.data(), out);
                kvx::TScopeGuard release([&] { ReleaseStreamBlobs(cursor, record.data()); });
                WriteStreamValues(cursor, writer, record.data(), out);
            }
            progress.Step(k, total);
        }
    } else {
        const std::int32_t total = cursor.RecordCount();
        std::int32_t k = 0;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
            ++k;
            // Copy mode puts the physical number into the record first, as the header is taken
            // from there. A plain stream has no header and goes straight on with the values.
            if (mode == QUELDA_STREAMCOPY) {
                TQUELDACursor::PutRecordNo(record.data(), cursor.PhysicalRecordNumber());
                WriteStreamHeader(cursor, record.data(), out);
            }
            kvx::TScopeGuard release([&] { ReleaseStreamBlobs(cursor, record.data()); });
            WriteStreamValues(cursor, writer, record.data(), out);
            // Should the walk meet more records than RecordCount announced, the total grows along:
            // record 12 of 10 counts as 12 of 12.
            progress.Step(k, std::max(total, k));
        }
    }
    progress.Finish();
    return out;
}

void CacheError(TQUELDACursor& cursor, const TQUELDACacheErrorHandler& handler, std::int32_t recordNumber,
                std::uint8_t* recordBuffer, std::uint8_t* oldRecordBuffer, const std::exception& error,
                std::uint8_t operationType, bool retrying, std::uint8_t& response)
{
    // Without a handler, or with one that leaves the response alone, the caller raises the error.
    response = QUELDA_CACHERAISE;
    // Runs once the handler has returned or thrown, so the handler itself still sees the open
    // handles in the old record.
    kvx::TScopeGuard references([&] {
        // The old record shares the BLOB handles of the record written: its
        // fields get their block numbers back, the handles stay open.
        if (oldRecordBuffer == nullptr || cursor.BlobFieldCount() == 0)
            return;
        for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
            const TQUELDAFieldDefinition* def = cursor.GetFieldDefinition(n);
            if (def->DataType != QUELDA_TYPE_BLOB || def->ExpressionField)
                continue;
            std::uint8_t* value = oldRecordBuffer + def->Offset + 1;
            // A negative reference is the negated handle of an open BLOB; zero or more is already
            // a block number. A reference of -3 looks for the buffer with handle 3 and is replaced
            // by that buffer's block number.
            const auto reference = rtl::GetLE<std::int32_t>(value, 4, 0);
            if (reference >= 0)
                continue;
            for (TQUELDABlobBuffer* buffer : cursor.OpenBlobBuffers())
                if (buffer->Handle() == -reference) {
                    rtl::PutLE<std::int32_t>(value, 4, 0, buffer->FBlockNumber);
                    break;
                }
        }
    });
    if (handler)
        handler(recordNumber, cursor.RecordSize(), recordBuffer, oldRecordBuffer, error, operationType, retrying,
                response);
}

void LoadFromStream(TQUELDACursor& cursor, const std::uint8_t* source, std::int32_t sourceSize, std::uint8_t mode,
                    std::uint16_t step, const TQUELDAProgressRule::TReport& onProgress,
                    const TQUELDACacheErrorHandler& cacheError)
{
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(cursor.DatabaseManager().RemoteChannel())) {
        TQUELDACacheErrorEvent onCacheError;
        if (cacheError)
            onCacheError = [&cacheError](std::int32_t RecordNumber, const std::vector<std::uint8_t>& RecordBuffer,
                                         const std::vector<std::uint8_t>& OldRecordBuffer, const std::exception& E,
                                         std::uint8_t OperationType, bool Retrying, std::uint8_t& Response) {
                // The event passes constant buffers while the handler takes writable ones, so it
                // works on copies. The old record is brought to the length of the new one, because
                // a single size is handed over for both.
                std::vector<std::uint8_t> record = RecordBuffer;
                std::vector<std::uint8_t> old = OldRecordBuffer;
                old.resize(record.size(), 0);
                cacheError(RecordNumber, static_cast<std::uint16_t>(record.size()), record.data(), old.data(), E,
                           OperationType, Retrying, Response);
            };
        remote->LoadFromStream(cursor, source, sourceSize, mode, onProgress, onCacheError);
        return;
    }
    TQUELDAProgressRule progress(step, onProgress);
    // With nothing to load the cursor is not touched, but 100 is still reported.
    if (sourceSize < 1 || source == nullptr) {
        progress.Finish();
        return;
    }
    TStreamSource in(cursor, source, sourceSize);
    // Progress counts the bytes read, since the stream does not say how many records it holds.
    const auto byteProgress = [&] { progress.Step(static_cast<std::int64_t>(in.Pos()), sourceSize); };

    const TStreamHead head = ReadStreamHead(cursor, in, byteProgress);
    const std::vector<TStreamFieldDesc>& fields = head.Fields;
    // A stream that ends after its descriptors is accepted and simply brings no records.
    if (in.AtEnd()) {
        progress.Finish();
        if (mode != QUELDA_STREAMCOPY)
            cursor.RefreshRangeAndFilters();
        return;
    }

    TQUELDARecordWriter writer(cursor);
    writer.SuppressRecordIDs = mode == QUELDA_STREAMCOPY;
    // Index and range are noted before the cursor is changed, so that the guard below can put them
    // back.
    const std::uint8_t keepIndex = cursor.IndexPos();
    const TQUELDACursor::TRangeState keepRange = cursor.SavedRange();
    // Changes address records by physical number, so the cursor is put into physical order without
    // a range. The range is cleared while the index it was set on is still selected.
    if (mode == QUELDA_STREAMCHANGES && keepIndex != QUELDAPhysicalIndexPos) {
        cursor.ClearRange();
        cursor.SelectIndex(QUELDAPhysicalIndexPos);
        cursor.RefreshRangeAndFilters();
    }
    // `record` is what gets written, `saved` keeps the stream's values of a change while the
    // table's row is fetched, and `old` is the earlier record shown to the handler.
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::vector<std::uint8_t> saved(cursor.RecordSize());
    std::vector<std::uint8_t> old(cursor.RecordSize());
    // Runs on an error as well as at the normal end. The index goes back before its range, and the
    // refresh comes last so that it acts on both. The buffers are declared earlier, so the record
    // still exists when its BLOBs are released.
    kvx::TScopeGuard finish([&] {
        ReleaseStreamBlobs(cursor, record.data());
        if (cursor.IndexPos() != keepIndex) {
            cursor.SelectIndex(keepIndex);
            cursor.RestoreRange(keepRange);
            cursor.RefreshRangeAndFilters();
        } else if (mode != QUELDA_STREAMCOPY) {
            cursor.RefreshRangeAndFilters();
        }
    });
    const bool hashes = head.Version >= QUELDAStreamHashVersion;
    bool stopped = false;
    while (!in.AtEnd() && !stopped) {
        TStreamRecordHead header;
        if (mode != QUELDA_STREAMPLAIN)
            header = ReadStreamRecordHead(in, hashes);
        const std::int32_t number = header.Number;
        const TStreamRecordWork work = StreamRecordWork(mode, header);
        // Nothing is written for such a record, but its values must be read past to reach the next
        // header.
        if (work == TStreamRecordWork::Nothing) {
            ReadStreamValues(cursor, writer, in, fields, record.data(), false);
            byteProgress();
            continue;
        }
        // The values are read once; a retry applies the record as the
        // handler left it in the buffer.
        std::fill(old.begin(), old.end(), 0);
        if (work == TStreamRecordWork::Delete) {
            // A deletion gets only the ID and hash put in below: its values are stepped over and
            // the rest of the buffer stays zero.
            std::fill(record.begin(), record.end(), 0);
            ReadStreamValues(cursor, writer, in, fields, record.data(), false);
        } else {
            // Fields the stream does not name keep what InitRecord gives them.
            writer.InitRecord(record.data());
            ReadStreamValues(cursor, writer, in, fields, record.data(), true);
        }
        // Copied and changed records carry the ID and hash of the stream. Streams older than
        // QUELDAStreamHashVersion bring no hash, so one is computed from the buffer.
        if (mode != QUELDA_STREAMPLAIN) {
            TQUELDACursor::PutRecordID(record.data(), header.RecordID);
            TQUELDACursor::PutRecordHash(record.data(),
                                         header.HasHash ? header.Hash : writer.CalcRecordHash(record.data()));
        }
        // Selects the write in changes mode and tells the handler which kind of write failed.
        // Plain and copy records get the insert code as well, but the loop sorts them out by mode
        // before it looks at this.
        const std::uint8_t operation = work == TStreamRecordWork::Delete   ? QUELDA_UPDATEDELETE
                                       : work == TStreamRecordWork::Change ? QUELDA_UPDATECHANGE
                                                                           : QUELDA_UPDATEINSERT;
        bool retrying = false;
        // Goes round again only when the handler answers QUELDA_CACHERETRY; success and the other
        // answers leave the loop.
        for (;;) {
            try {
                if (mode == QUELDA_STREAMPLAIN) {
                    writer.AppendRecord(record.data());
                } else if (mode == QUELDA_STREAMCOPY) {
                    TQUELDACursor::PutRecordNo(record.data(), number);
                    writer.AppendRecord(record.data(), true, false, false, false, true);
                } else if (operation == QUELDA_UPDATEINSERT) {
                    // Copied on the first attempt only, so that what the handler changes in the
                    // record for a retry does not get into the old one.
                    if (!retrying)
                        old = record;
                    writer.AppendRecord(record.data());
                } else if (operation == QUELDA_UPDATEDELETE) {
                    // The record must be the current one before it is deleted. If it is gone, the
                    // error raised here reaches the handler like one from the deletion itself.
                    StandOnStreamRecord(cursor, number);
                    writer.DeleteRecord(record.data());
                } else {
                    if (!retrying)
                        saved = record;
                    StandOnStreamRecord(cursor, number);
                    if (!retrying) {
                        // The lock compares the hash the record had when it
                        // was read (the stream's) with the stored one.
                        old = record;
                        // Replaces the copy with the table's own row, which the handler gets as
                        // the old record if the write fails; the stream's values then go back into
                        // `record`.
                        cursor.GetCurrentRecord(old.data(), true);
                        record = saved;
                    }
                    writer.ModifyRecord(record.data());
                }
                break;
            } catch (const EQUELDAEngineError& e) {
                // The handler is asked in changes mode only; in the other modes the first error
                // ends the load.
                if (mode != QUELDA_STREAMCHANGES)
                    throw;
                // The failed write is cancelled before the handler is asked, so a retry starts
                // afresh.
                writer.CancelRecord();
                std::uint8_t response = QUELDA_CACHERAISE;
                CacheError(cursor, cacheError, number, record.data(), old.data(), e, operation, retrying, response);
                // Raise passes the error on, abort ends the load without one, retry repeats the
                // write, and any other answer skips this record. No answer takes back the records
                // already written.
                if (response == QUELDA_CACHERAISE)
                    throw;
                if (response == QUELDA_CACHEABORT) {
                    stopped = true;
                    break;
                }
                if (response != QUELDA_CACHERETRY)
                    break;
                retrying = true;
            }
        }
        // Done for skipped records too, before the buffer takes in the next one.
        ReleaseStreamBlobs(cursor, record.data());
        byteProgress();
    }
    progress.Finish();
}

TQUELDAStreamEffects ReadStreamEffects(TQUELDACursor& cursor, const std::uint8_t* source, std::int32_t sourceSize,
                                       std::uint8_t mode)
{
    TQUELDAStreamEffects effects;
    if (sourceSize < 1 || source == nullptr)
        return effects;
    TStreamSource in(cursor, source, sourceSize);
    TQUELDARecordWriter writer(cursor);
    // Only passed along: with `apply` false, ReadStreamValues puts nothing into it.
    std::vector<std::uint8_t> record(cursor.RecordSize());
    try {
        // Uses the same readers as LoadFromStream, so a malformed stream stops both at the same
        // record.
        const TStreamHead head = ReadStreamHead(cursor, in, {});
        const bool hashes = head.Version >= QUELDAStreamHashVersion;
        while (!in.AtEnd()) {
            TStreamRecordHead header;
            if (mode != QUELDA_STREAMPLAIN)
                header = ReadStreamRecordHead(in, hashes);
            // Read as the load reads it, applied nowhere: a record counts
            // once its values have been read whole.
            ReadStreamValues(cursor, writer, in, head.Fields, record.data(), false);
            // The flags are set and not reset, so one record of a kind is enough: two insertions
            // and a deletion set Inserts and Deletes and leave Changes alone.
            switch (StreamRecordWork(mode, header)) {
            case TStreamRecordWork::Append:
            case TStreamRecordWork::Insert: effects.Inserts = true; break;
            case TStreamRecordWork::Change: effects.Changes = true; break;
            case TStreamRecordWork::Delete: effects.Deletes = true; break;
            case TStreamRecordWork::Nothing: break;
            }
        }
    } catch (const EQUELDAEngineError&) {
        // The load stops at the same place with this error, before it
        // applies the record: nothing from here on is written.
    }
    // After an error the flags cover the records that were read whole before it.
    return effects;
}
