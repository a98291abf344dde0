// BLOB values on the table cursor: a field's value is opened into a buffer
// kept under a handle (the record buffer then holds the negated handle),
// read and changed in memory, and written back into its block chain by the
// record writer. Also the record-level steps the writer runs around a
// record write, and the table sizes read through the cursor.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/storage/cursor/CursorRemote.h"
#include "engine/storage/records/RecordBuffer.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace {

// Largest value a BLOB may hold.
constexpr std::uint64_t MaxBlobLength = 2147483647u;

// A BLOB field starts with a one-byte flag at Offset, then a four-byte reference, then a four-byte
// signature at Offset + 5. A positive reference is the first block of the stored chain, zero means
// no chain, and a negative one names an open buffer: -7 is handle 7.
std::int32_t ReadReference(const TQUELDAFieldDefinition& def, const std::uint8_t* record)
{
    return rtl::GetLE<std::int32_t>(record + def.Offset + 1, 4, 0);
}

// Changes the reference alone. The flag byte and the signature stay as they were, so a caller that
// changes the value's size or chain has to set those itself.
void WriteReference(const TQUELDAFieldDefinition& def, std::uint8_t* record, std::int32_t value)
{
    rtl::PutLE<std::int32_t>(record + def.Offset + 1, 4, 0, value);
}

// Releases a block taken from the cache when the scope ends.
class TBlockHold {
public:
    explicit TBlockHold(TQUELDABlobFile& file) : FFile(file) {}
    ~TBlockHold()
    {
        if (FBlock != nullptr)
            FFile.PutBlock(FBlock);
    }
    // A copied holder would put the same block back twice.
    TBlockHold(const TBlockHold&) = delete;
    TBlockHold& operator=(const TBlockHold&) = delete;
    // Gives out the pointer itself so that GetBlock and AllocateBlock can fill it in. A block
    // still held must be released first, because overwriting the pointer would lose it without a
    // PutBlock.
    TQUELDABlock*& ref() { return FBlock; }
    TQUELDABlock* operator->() const { return FBlock; }
    void release()
    {
        if (FBlock != nullptr)
            FFile.PutBlock(FBlock);
        // Cleared so that the destructor does not put the block back a second time.
        FBlock = nullptr;
    }

private:
    TQUELDABlobFile& FFile;
    TQUELDABlock* FBlock = nullptr;
};

// A cache fetch that answers "repeat" is tried again; a chain that keeps
// disagreeing is damaged (8963).
class TBlobRetries {
public:
    explicit TBlobRetries(TQUELDACursor& cursor) : FCursor(cursor) {}
    // The count runs over the life of the object, not per block: 1000 repeats are allowed for the
    // whole operation and the 1001st raises.
    void Next()
    {
        if (++FCount > 1000)
            GetEngineManager().RaiseError(QUELDA_MEMOCORRUPT, FCursor.ErrorContext());
    }

private:
    TQUELDACursor& FCursor;
    int FCount = 0;
};

} // namespace

// --- Field lookup and handles ----------------------------------------------------------------

TQUELDAFieldDefinition* TQUELDACursor::BlobFieldDefinition(std::uint16_t fieldNum, bool usePhysicalFields)
{
    return usePhysicalFields ? GetPhysicalFieldDefinition(fieldNum) : GetFieldDefinition(fieldNum);
}

// Raises both when no table is open and when the table has no BLOB file, so callers can use the
// reference without a check of their own.
TQUELDABlobFile& TQUELDACursor::BlobFileOf()
{
    TQUELDABlobFile* file = FTableManager ? FTableManager->BlobFile() : nullptr;
    if (file == nullptr)
        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBHANDLE, ErrorContext());
    return *file;
}

// The cast turns an unknown handle and an object of another kind into the same null, and both
// raise.
TQUELDABlobBuffer* TQUELDACursor::FindBlobBuffer(std::int32_t handle)
{
    auto* buffer = dynamic_cast<TQUELDABlobBuffer*>(FBlobBuffers.FindObject(handle));
    if (buffer == nullptr)
        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBHANDLE, ErrorContext());
    return buffer;
}

// Used by the calls that need an open value. Zero and positive references are stored chains, not
// handles, and are refused. The smallest 32-bit value is refused too, since negating it would
// overflow.
TQUELDABlobBuffer* TQUELDACursor::CheckBlobHandle(std::uint16_t fieldNum, const std::uint8_t* recordBuffer,
                                                  bool usePhysicalFields)
{
    const TQUELDAFieldDefinition* def = BlobFieldDefinition(fieldNum, usePhysicalFields);
    const std::int32_t value = ReadReference(*def, recordBuffer);
    if (value >= 0 || value == std::numeric_limits<std::int32_t>::min())
        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBHANDLE, ErrorContext({.FieldName = def->FieldName}));
    return FindBlobBuffer(-value);
}

// Makes the same range test as CheckBlobHandle but answers false instead of raising, for callers
// that walk all fields of a record and may meet values that are not open.
bool TQUELDACursor::ValidBlobHandle(std::uint16_t fieldNum, const std::uint8_t* recordBuffer, bool usePhysicalFields)
{
    const TQUELDAFieldDefinition* def = BlobFieldDefinition(fieldNum, usePhysicalFields);
    const std::int32_t value = ReadReference(*def, recordBuffer);
    return value < 0 && value != std::numeric_limits<std::int32_t>::min() && FBlobBuffers.ObjectExists(-value);
}

// LoadBlobBuffer compares this number with the one in the chain's first block to tell whether the
// record and the chain still belong together.
std::int32_t TQUELDACursor::GetBlobSignature(std::uint16_t fieldNum, const std::uint8_t* recordBuffer,
                                             bool usePhysicalFields)
{
    const TQUELDAFieldDefinition* def = BlobFieldDefinition(fieldNum, usePhysicalFields);
    return rtl::GetLE<std::int32_t>(recordBuffer + def->Offset + 5, 4, 0);
}

void TQUELDACursor::PutBlobSignature(std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::int32_t signature,
                                     bool usePhysicalFields)
{
    const TQUELDAFieldDefinition* def = BlobFieldDefinition(fieldNum, usePhysicalFields);
    rtl::PutLE<std::int32_t>(recordBuffer + def->Offset + 5, 4, 0, signature);
}

// Ignores the use count, so the caller must have settled that nobody needs the buffer. It leaves
// the list before it is deleted, and pointers to it are dead afterwards.
void TQUELDACursor::RemoveBlobBuffer(TQUELDABlobBuffer* buffer)
{
    FBlobBuffers.RemoveObject(buffer, false);
    delete buffer;
}

// Collects the pointers first, so that a caller such as FreeAllBlobs can remove buffers while it
// goes through the result without disturbing the walk over the handle list.
std::vector<TQUELDABlobBuffer*> TQUELDACursor::OpenBlobBuffers() const
{
    std::vector<TQUELDABlobBuffer*> list;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FBlobBuffers.NextObject(handle, object))
        if (auto* buffer = dynamic_cast<TQUELDABlobBuffer*>(object))
            list.push_back(buffer);
    return list;
}

// --- Loading and writing chains --------------------------------------------------------------

bool TQUELDACursor::LoadBlobBuffer(TQUELDABlobBuffer& buffer)
{
    buffer.FBuffer.clear();
    buffer.FIsDirty = false;
    // No chain is stored for this value, so it loads as empty and counts as a success.
    if (buffer.FBlockNumber == 0)
        return true;
    TQUELDABlobFile& file = BlobFileOf();
    const std::int32_t payload = static_cast<std::int32_t>(file.BufferSize());
    TBlobRetries retries(*this);
    // Each pass reads the chain from its first block. When any fetch asks for a repeat, the bytes
    // gathered so far are dropped and the signature is checked again, so pieces from two attempts
    // are not joined.
    for (;;) {
        buffer.FBuffer.clear();
        // Declared inside the loop so that leaving a pass puts the block back before the next
        // attempt fetches it.
        TBlockHold block(file);
        bool fetched = file.GetBlock(this, buffer.FBlockNumber, true, QUELDA_DIRFORWARD, block.ref());
        if (!fetched) {
            retries.Next();
            continue;
        }
        // The record and the chain come from different writes. The block is put back before
        // DetectChanges runs, and false tells OpenBlob to fetch the reference again from the
        // stored record.
        if (block->Signature() != buffer.FSignature) {
            block.release();
            DetectChanges();
            return false;
        }
        // The length is kept in the first block only; WriteBlobBuffer sets it to zero in the
        // blocks it appends. It counts stored bytes, so for a compressed value it is the
        // compressed length.
        const std::int32_t total = block->TotalLength();
        if (total < 0)
            GetEngineManager().RaiseError(QUELDA_MEMOCORRUPT, ErrorContext());
        std::unordered_set<std::int32_t> visited{buffer.FBlockNumber};
        bool restart = false;
        for (;;) {
            if (block->UseCount() > 1)
                GetEngineManager().RaiseError(QUELDA_MEMOCORRUPT, ErrorContext());
            const std::int32_t missing = total - static_cast<std::int32_t>(buffer.FBuffer.size());
            // Asks for a full block or for what is left. With a payload of 500 and a total of 1200
            // the requests are 500, 500 and 200.
            const std::int32_t want = std::min(payload, missing);
            const std::size_t at = buffer.FBuffer.size();
            buffer.FBuffer.resize(at + static_cast<std::size_t>(want));
            const std::uint16_t got =
                block->GetBlockData(0, static_cast<std::uint16_t>(want), buffer.FBuffer.data() + at);
            // Cut back to the bytes the block really held, so a short block leaves no gap and the
            // next one continues right after it.
            buffer.FBuffer.resize(at + got);
            if (static_cast<std::int32_t>(buffer.FBuffer.size()) >= total)
                break;
            const std::int32_t next = block->NextNumber();
            // The visited set stops a chain that loops back on itself. A zero passes this test, as
            // no block with that number was visited, and is caught next as a chain that ends
            // before the total is reached.
            if (next < 0 || next > file.GetHeader().NextEndingBlock || !visited.insert(next).second)
                GetEngineManager().RaiseError(QUELDA_MEMOCORRUPT, ErrorContext());
            if (next == 0)
                GetEngineManager().RaiseError(QUELDA_ENDOFBLOB, ErrorContext());
            block.release();
            // The chain may have changed between two fetches, so a repeat here goes back to the
            // first block instead of retrying this one.
            if (!file.GetBlock(this, next, true, QUELDA_DIRFORWARD, block.ref())) {
                restart = true;
                break;
            }
        }
        if (restart) {
            retries.Next();
            continue;
        }
        break;
    }
    buffer.FIsDirty = false;
    // Runs only once the whole chain is joined, because blocks cut the stored bytes at arbitrary
    // places.
    buffer.DecompressBuffer(GetEngineManager().FileServices().Compression);
    return true;
}

// Keeps the chain and marks it empty in its first block. Later blocks stay linked, so a longer
// value written afterwards can fill them again, and LoadBlobBuffer stops at once because zero
// bytes already meet the total. A value without a chain needs nothing.
void TQUELDACursor::WriteEmptyBlobBuffer(TQUELDABlobBuffer& buffer)
{
    if (buffer.FBlockNumber == 0)
        return;
    TQUELDABlobFile& file = BlobFileOf();
    TBlobRetries retries(*this);
    TBlockHold block(file);
    while (!file.GetBlock(this, buffer.FBlockNumber, false, 0, block.ref()))
        retries.Next();
    block->SetTotalLength(0);
    block->SetSignature(buffer.FSignature);
}

// Writes over the existing chain block by block and appends blocks only when it runs out. A
// shorter value leaves the tail linked: with a payload of 500, writing 700 bytes over three blocks
// fills 500 and 200, the third keeps its old data, and the total length keeps readers from it.
void TQUELDACursor::WriteBlobBuffer(TQUELDABlobBuffer& buffer)
{
    TQUELDABlobFile& file = BlobFileOf();
    // Compression works on a copy, so the open buffer keeps the plain bytes that GetBlob and
    // PutBlob address by offset.
    std::string bytes = buffer.FBuffer;
    if (buffer.FFieldDefinition != nullptr && buffer.FFieldDefinition->Compression > 0 && !bytes.empty())
        bytes = QUELDACompress(GetEngineManager().FileServices().Compression, bytes.data(),
                               static_cast<std::uint32_t>(bytes.size()), buffer.FFieldDefinition->Compression);
    const std::size_t payload = file.BufferSize();
    TBlobRetries retries(*this);
    TBlockHold block(file);
    if (buffer.FBlockNumber != 0) {
        while (!file.GetBlock(this, buffer.FBlockNumber, false, 0, block.ref()))
            retries.Next();
        block->SetSignature(buffer.FSignature);
    } else {
        while (!file.AllocateBlock(this, block.ref()))
            retries.Next();
        block->SetSignature(buffer.FSignature);
        // The buffer learns its first block only here. The record still lacks it until
        // UpdateBlobBlocks copies the number over.
        buffer.FBlockNumber = static_cast<std::int32_t>(block->Number());
    }
    // The length after compression, which is what LoadBlobBuffer counts against before it
    // decompresses.
    block->SetTotalLength(static_cast<std::int32_t>(bytes.size()));
    std::size_t done = 0;
    std::unordered_set<std::int32_t> visited{static_cast<std::int32_t>(block->Number())};
    for (;;) {
        const std::size_t chunk = std::min(payload, bytes.size() - done);
        // Drops what the block held before, so a last piece shorter than the old one leaves no old
        // bytes behind it.
        block->TruncateBlockData(0);
        block->PutBlockData(0, static_cast<std::uint16_t>(chunk), bytes.data() + done);
        done += chunk;
        if (done >= bytes.size())
            break;
        // A block already linked is used again; its number passes the same range and loop checks
        // as on reading.
        const std::int32_t next = block->NextNumber();
        if (next != 0) {
            if (next < 0 || next > file.GetHeader().NextEndingBlock || !visited.insert(next).second)
                GetEngineManager().RaiseError(QUELDA_MEMOCORRUPT, ErrorContext());
            block.release();
            while (!file.GetBlock(this, next, false, 0, block.ref()))
                retries.Next();
        } else {
            // The new block goes into a pointer of its own because the current one must stay held
            // until its next number is set. Only then is the current block put back and the new
            // one handed to the holder.
            TQUELDABlock* fresh = nullptr;
            while (!file.AllocateBlock(this, fresh))
                retries.Next();
            const auto freshNumber = static_cast<std::int32_t>(fresh->Number());
            visited.insert(freshNumber);
            block->SetNextNumber(freshNumber);
            fresh->SetPrevNumber(static_cast<std::int32_t>(block->Number()));
            // Signature and total length have meaning in the first block only, so an appended
            // block gets zeros.
            fresh->SetSignature(0);
            fresh->SetTotalLength(0);
            block.release();
            block.ref() = fresh;
        }
    }
    if (done < bytes.size())
        GetEngineManager().RaiseError(QUELDA_ENDOFBLOB, ErrorContext());
    buffer.FIsDirty = false;
}

// --- Open, free, read, write ---------------------------------------------------------------------

void TQUELDACursor::OpenBlob(std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::uint8_t mode,
                             bool usePhysicalFields, bool systemBlob, std::uint32_t& newSize, bool noRemoteCall)
{
    newSize = 0;
    TQUELDAFieldDefinition* def = BlobFieldDefinition(fieldNum, usePhysicalFields);
    std::int32_t value = ReadReference(*def, recordBuffer);
    // The value is already open through this record, so the buffer is shared rather than loaded
    // again, and unsaved changes stay visible.
    if (value < 0 && value != std::numeric_limits<std::int32_t>::min() && FBlobBuffers.ObjectExists(-value)) {
        TQUELDABlobBuffer* open = FindBlobBuffer(-value);
        // A buffer the engine opened for itself is handed over to the caller: it keeps its use
        // count, and the cleared flag means FreeAllBlobs without force no longer removes it. Any
        // other second open adds a use that needs its own FreeBlob.
        if (mode == BlobModeReadWrite && open->FEngineAllocated && !systemBlob)
            open->FEngineAllocated = false;
        else
            open->IncUseCount();
        newSize = open->Size();
        return;
    }
    // A negative reference without a buffer is a stale handle and is refused. The exception is a
    // remote session told not to call the server, where the number is taken as the server's handle
    // and kept in FRemoteID.
    if (value < 0 && !(FRemote && noRemoteCall))
        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBOFFSET, ErrorContext({.FieldName = def->FieldName}));
    // A remote session opens its values on the server: the record comes
    // back with the server's negated handle, and the value's bytes with it.
    // The buffer keeps the field's stored reference, which the record gets
    // back when the buffer is freed.
    std::string remoteBytes;
    std::int32_t storedReference = 0;
    if (FRemote && !noRemoteCall) {
        storedReference = value;
        FRemote->OpenBlob(*this, fieldNum, recordBuffer, mode, usePhysicalFields, systemBlob, remoteBytes);
        // Read again because the remote call has changed the record. If the server answered -12,
        // the buffer below gets FRemoteID 12 and, further down, the record gets this side's own
        // handle.
        value = ReadReference(*def, recordBuffer);
        if (value >= 0 || value == std::numeric_limits<std::int32_t>::min())
            GetEngineManager().RaiseError(QUELDA_INVALIDBLOBHANDLE, ErrorContext({.FieldName = def->FieldName}));
    }

    struct TFrame {
        TQUELDACursor& cursor;
        bool local;
        // Unlocks on every way out, also when a later step throws. Errors are swallowed because an
        // exception leaving a destructor would end the program.
        ~TFrame()
        {
            if (local) {
                try {
                    cursor.ReadUnlockTable();
                } catch (...) {
                }
            }
        }
    } frame{*this, FRemote == nullptr};
    if (frame.local)
        PrepareRead();

    auto* buffer = new TQUELDABlobBuffer(this);
    try {
        // Until this succeeds the list does not know the buffer, so a failure deletes it directly.
        // After it, RemoveBlobBuffer does the cleanup.
        FBlobBuffers.AddObject(buffer, false);
    } catch (...) {
        delete buffer;
        throw;
    }
    try {
        buffer->FFieldDefinition = def;
        buffer->FBlockNumber = FRemote ? storedReference : value;
        buffer->FRecordNumber = GetRecordNo(recordBuffer);
        buffer->FOpenMode = mode;
        buffer->FEngineAllocated = systemBlob;
        buffer->FSignature = GetBlobSignature(fieldNum, recordBuffer, usePhysicalFields);
        if (FRemote) {
            buffer->FRemoteID = value < 0 ? -value : 0;
            buffer->FBuffer = std::move(remoteBytes);
            buffer->FIsDirty = false;
        } else if (!LoadBlobBuffer(*buffer)) {
            // The caller's record may be stale: take the value's place from
            // the record as stored now when it is still the same record.
            std::vector<std::uint8_t> stored(FRecordSize);
            const bool read = ReadRecord(buffer->FRecordNumber, QUELDA_DIRNONE, stored.data());
            // The slot may have been deleted or given to another record since the caller read it.
            // Only an active record with the same ID may supply a new reference; otherwise the
            // caller's record is reported as deleted.
            if (read && stored[0] == QUELDA_RECACTIVE && GetRecordID(stored.data()) == GetRecordID(recordBuffer)) {
                // The stored record has the physical layout, so a logical field is first mapped
                // through OriginFieldNum. Zero there means its own number is used.
                const TQUELDAFieldDefinition* physical = GetPhysicalFieldDefinitionByNumber(
                    usePhysicalFields ? def->FieldNum : (def->OriginFieldNum != 0 ? def->OriginFieldNum : def->FieldNum));
                const std::int32_t storedValue = ReadReference(*physical, stored.data());
                const std::int32_t storedSignature =
                    rtl::GetLE<std::int32_t>(stored.data() + physical->Offset + 5, 4, 0);
                // The caller's record and the buffer both take the stored pair, so the two agree
                // for the second load. If the signature differs again, the chain is treated as
                // damaged.
                WriteReference(*def, recordBuffer, storedValue);
                PutBlobSignature(fieldNum, recordBuffer, storedSignature, usePhysicalFields);
                buffer->FBlockNumber = storedValue;
                buffer->FSignature = storedSignature;
                if (!LoadBlobBuffer(*buffer))
                    GetEngineManager().RaiseError(QUELDA_MEMOCORRUPT, ErrorContext({.FieldName = def->FieldName}));
            } else {
                GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, ErrorContext());
            }
        }
        buffer->IncUseCount();
        newSize = buffer->Size();
        // The text index test needs the same mapping from logical to origin field number as the
        // reread above.
        if (!FRemote && IsTextIndexField(def->OriginFieldNum != 0 && !usePhysicalFields ? def->OriginFieldNum
                                                                                        : def->FieldNum))
            buffer->SaveBuffer();
        // Done last, so that a failure above cannot leave the record with the handle of a buffer
        // that is then removed.
        WriteReference(*def, recordBuffer, -buffer->Handle());
        recordBuffer[def->Offset] = newSize > 0 ? 1 : 0;
    } catch (...) {
        RemoveBlobBuffer(buffer);
        throw;
    }
}

// Each open needs one call here. While other uses remain, only the count drops and the record
// keeps its handle. The last use puts the stored reference back and deletes the buffer; nothing is
// written, so changes not yet saved are lost.
void TQUELDACursor::FreeBlob(std::uint16_t fieldNum, std::uint8_t* recordBuffer, bool usePhysicalFields,
                             bool /*systemBlob*/)
{
    TQUELDABlobBuffer* buffer = CheckBlobHandle(fieldNum, recordBuffer, usePhysicalFields);
    const TQUELDAFieldDefinition* def = BlobFieldDefinition(fieldNum, usePhysicalFields);
    buffer->DecUseCount();
    if (buffer->FUseCount > 0)
        return;
    // Saved because the remote call is given the record buffer; it is put back at the end so that
    // freeing does not change the flag.
    const std::uint8_t flag = recordBuffer[def->Offset];
    if (FRemote && buffer->FRemoteID != 0) {
        // The server knows the value by its own handle, so that handle stands in the record for
        // the length of the call.
        WriteReference(*def, recordBuffer, -buffer->FRemoteID);
        try {
            FRemote->FreeBlob(*this, fieldNum, recordBuffer, usePhysicalFields, false);
        } catch (...) {
            // On failure the local handle and the use are restored, so the value is still open and
            // can be freed again.
            WriteReference(*def, recordBuffer, -buffer->Handle());
            buffer->IncUseCount();
            throw;
        }
    }
    WriteReference(*def, recordBuffer, buffer->FBlockNumber);
    recordBuffer[def->Offset] = flag;
    RemoveBlobBuffer(buffer);
}

// Clips the read to the value's end. For a size of 100, 20 bytes from offset 90 give 10, and any
// read from offset 100 gives 0 and leaves the output untouched. The sum is taken in 64 bits
// because two large 32-bit numbers would wrap and pass the test.
void TQUELDACursor::GetBlob(std::uint16_t fieldNum, const std::uint8_t* recordBuffer, std::uint32_t offset,
                            void* out, std::uint32_t readBytes, std::uint32_t& actualBytes, bool usePhysicalFields)
{
    TQUELDABlobBuffer* buffer = CheckBlobHandle(fieldNum, recordBuffer, usePhysicalFields);
    const std::uint64_t size = buffer->Size();
    if (static_cast<std::uint64_t>(offset) + readBytes <= size)
        actualBytes = readBytes;
    else if (offset < size)
        actualBytes = static_cast<std::uint32_t>(size - offset);
    else
        actualBytes = 0;
    if (actualBytes > 0)
        std::memcpy(out, buffer->FBuffer.data() + offset, actualBytes);
}

// Changes memory only; the chain follows when WriteBlobBuffers runs. In a mode other than
// read/write the call returns without a change and without an error.
void TQUELDACursor::PutBlob(std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::uint32_t offset,
                            const void* in, std::uint32_t writeBytes, bool usePhysicalFields)
{
    TQUELDABlobBuffer* buffer = CheckBlobHandle(fieldNum, recordBuffer, usePhysicalFields);
    if (buffer->FOpenMode != BlobModeReadWrite)
        return;
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + writeBytes;
    if (end > MaxBlobLength)
        GetEngineManager().RaiseError(
            QUELDA_INVALIDBLOBLEN,
            ErrorContext({.FieldName = buffer->FFieldDefinition ? buffer->FFieldDefinition->FieldName : ""}));
    buffer->FIsDirty = true;
    // The buffer grows but does not shrink here. With 10 bytes held, 3 bytes at offset 4 leave the
    // size at 10, while 3 bytes at offset 12 make it 15.
    if (end > buffer->Size())
        buffer->SetSize(static_cast<std::uint32_t>(end));
    if (writeBytes > 0)
        std::memcpy(buffer->FBuffer.data() + offset, in, writeBytes);
    const TQUELDAFieldDefinition* def = BlobFieldDefinition(fieldNum, usePhysicalFields);
    WriteReference(*def, recordBuffer, -buffer->Handle());
    recordBuffer[def->Offset] = buffer->Size() > 0 ? 1 : 0;
}

// Sets the size in memory and marks the value changed; the chain keeps its old content until the
// writer runs. A size of 0 also clears the record's flag, but the handle stays open.
void TQUELDACursor::TruncateBlob(std::uint16_t fieldNum, std::uint8_t* recordBuffer, std::uint32_t newBytes,
                                 bool usePhysicalFields)
{
    TQUELDABlobBuffer* buffer = CheckBlobHandle(fieldNum, recordBuffer, usePhysicalFields);
    if (buffer->FOpenMode != BlobModeReadWrite)
        return;
    if (newBytes > MaxBlobLength)
        GetEngineManager().RaiseError(
            QUELDA_INVALIDBLOBLEN,
            ErrorContext({.FieldName = buffer->FFieldDefinition ? buffer->FFieldDefinition->FieldName : ""}));
    buffer->FIsDirty = true;
    buffer->SetSize(newBytes);
    const TQUELDAFieldDefinition* def = BlobFieldDefinition(fieldNum, usePhysicalFields);
    WriteReference(*def, recordBuffer, -buffer->Handle());
    recordBuffer[def->Offset] = buffer->Size() > 0 ? 1 : 0;
}

// The size of the value in memory, with unsaved changes counted, not the stored length.
void TQUELDACursor::GetBlobSize(std::uint16_t fieldNum, const std::uint8_t* recordBuffer, std::uint32_t& size,
                                bool usePhysicalFields)
{
    size = CheckBlobHandle(fieldNum, recordBuffer, usePhysicalFields)->Size();
}

// --- The BLOB fields of the field lists ------------------------------------------------------

std::vector<std::uint16_t> TQUELDACursor::FindBlobFieldNumbers(bool usePhysicalFields)
{
    // Field numbers start at 1, and a number without a definition is skipped.
    std::vector<std::uint16_t> numbers;
    const std::uint16_t count = usePhysicalFields ? PhysicalFieldCount() : FieldCount();
    for (std::uint16_t n = 1; n <= count; ++n) {
        const TQUELDAFieldDefinition* def = BlobFieldDefinition(n, usePhysicalFields);
        if (def != nullptr && def->DataType == QUELDA_TYPE_BLOB)
            numbers.push_back(n);
    }
    return numbers;
}

// Keeps one list per field list and searches again only when the state of the definitions differs
// from the one it was built for. The result refers to the cursor's own list, so a later call can
// change its contents under the caller.
const std::vector<std::uint16_t>& TQUELDACursor::BlobFieldNumbers(bool usePhysicalFields)
{
    TBlobFieldList& list = usePhysicalFields ? FPhysicalBlobFields : FLogicalBlobFields;
    // While a structure changes, the lookups take field numbers, not
    // positions: the list is found anew for each use then.
    if (FAlteringStructure) {
        list.Found = false;
        list.Numbers = FindBlobFieldNumbers(usePhysicalFields);
        return list.Numbers;
    }
    const TDefinitionsState state = DefinitionsState(usePhysicalFields);
    if (!list.Found || !(list.State == state)) {
        // Marked as not found before the search, so that an exception halfway leaves a list that
        // the next call rebuilds.
        list.Found = false;
        list.Numbers = FindBlobFieldNumbers(usePhysicalFields);
        list.State = state;
        list.Found = true;
    }
#ifndef NDEBUG
    assert(list.Numbers == FindBlobFieldNumbers(usePhysicalFields) &&
           "a change of the field definitions passed by FieldDefinitionsChanged or the data file's version");
#endif
    return list.Numbers;
}

// --- Record-level steps ------------------------------------------------------------------------

namespace {

// The BLOB fields of a field list, as (number to address it, definition),
// in field order. The list is the cursor's own; it is indexed afresh on
// each step, so a step that finds it again leaves no dangling reference.
template <typename F>
void ForEachBlobField(TQUELDACursor& cursor, bool usePhysicalFields, F&& f)
{
    const std::vector<std::uint16_t>& numbers = cursor.BlobFieldNumbers(usePhysicalFields);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::uint16_t n = numbers[i];
        TQUELDAFieldDefinition* def =
            usePhysicalFields ? cursor.GetPhysicalFieldDefinition(n) : cursor.GetFieldDefinition(n);
        f(n, *def);
    }
}

} // namespace

// Opens every BLOB as the engine's own and cuts it to nothing. The buffers stay open and changed:
// WriteBlobBuffers then empties the chains, and FreeAllBlobs removes the buffers even without
// force.
void TQUELDACursor::DeleteAllBlobs(std::uint8_t* recordBuffer)
{
    ForEachBlobField(*this, true, [&](std::uint16_t n, const TQUELDAFieldDefinition&) {
        std::uint32_t size = 0;
        OpenBlob(n, recordBuffer, BlobModeReadWrite, true, true, size);
        TruncateBlob(n, recordBuffer, 0, true);
    });
}

// Copies references and signatures, not bytes or flags. Afterwards both records point to the same
// chain or the same open buffer, and no use is added for the second one.
void TQUELDACursor::CopyBlobBlocks(const std::uint8_t* sourceRecordBuffer, std::uint8_t* destRecordBuffer,
                                   bool usePhysicalFields)
{
    ForEachBlobField(*this, usePhysicalFields, [&](std::uint16_t n, const TQUELDAFieldDefinition& def) {
        WriteReference(def, destRecordBuffer, ReadReference(def, sourceRecordBuffer));
        PutBlobSignature(n, destRecordBuffer, GetBlobSignature(n, sourceRecordBuffer, usePhysicalFields),
                         usePhysicalFields);
    });
}

// The open buffer a record's BLOB field refers to, or none. Only the
// record's own buffers are written into it: a value open on another record
// buffer never lends the record its chain.
TQUELDABlobBuffer* TQUELDACursor::RecordBlobBuffer(const TQUELDAFieldDefinition& def, const std::uint8_t* recordBuffer)
{
    const std::int32_t value = ReadReference(def, recordBuffer);
    if (value >= 0 || value == std::numeric_limits<std::int32_t>::min())
        return nullptr;
    // An unknown handle gives null here instead of raising as in CheckBlobHandle, so the record
    // writer's steps just pass over the field.
    return dynamic_cast<TQUELDABlobBuffer*>(FBlobBuffers.FindObject(-value));
}

// Swaps handles for first block numbers so that the record can be stored. Once swapped,
// RecordBlobBuffer no longer finds the buffer, so UpdateBlobSignatures has to come before it.
// Copies are skipped because their chain belongs to the record they were made from.
void TQUELDACursor::UpdateBlobBlocks(std::uint8_t* recordBuffer, bool reuseBlockNumbers, bool usePhysicalFields)
{
    ForEachBlobField(*this, usePhysicalFields, [&](std::uint16_t, const TQUELDAFieldDefinition& def) {
        TQUELDABlobBuffer* buffer = RecordBlobBuffer(def, recordBuffer);
        if (buffer == nullptr || buffer->FOpenMode == BlobModeCopy)
            return;
        // The value has no block yet. Its handle stays in the record so that a later call can
        // still find the buffer once WriteBlobBuffer has allocated one.
        if (reuseBlockNumbers && buffer->FBlockNumber == 0)
            return;
        WriteReference(def, recordBuffer, buffer->FBlockNumber);
    });
}

// Settles what happens to the chains of the record that held the slot before, which may be null
// for none. If the old chain starts at block 40 and the new value has no chain, the value takes
// over 40; if it has its own or there is no open value, 40 is freed.
void TQUELDACursor::ReuseBlobChains(const std::uint8_t* previousRecord, std::uint8_t* recordBuffer)
{
    ForEachBlobField(*this, false, [&](std::uint16_t, const TQUELDAFieldDefinition& def) {
        std::int32_t previous = previousRecord ? ReadReference(def, previousRecord) : 0;
        if (TQUELDABlobBuffer* buffer = RecordBlobBuffer(def, recordBuffer)) {
            if (buffer->FOpenMode == BlobModeCopy) {
                // A copy becomes the new record's own value.
                buffer->FOpenMode = BlobModeReadWrite;
                // Dropping the number keeps the new record from writing into the source record's
                // chain. The copy counts as changed although nobody edited it, since its bytes
                // must go into a chain of its own.
                buffer->FBlockNumber = 0;
                buffer->FIsDirty = true;
            }
            if (buffer->FBlockNumber == 0 && previous > 0) {
                buffer->FBlockNumber = previous;
                // The chain still holds the deleted record's bytes, so even an empty or untouched
                // value has to be written over it.
                buffer->FIsDirty = true;
                // Zero marks the chain as taken, so the step below does not free it.
                previous = 0;
            }
        }
        if (previous > 0) {
            // A chain of the slot's deleted record that no value takes
            // over goes back to the free chain.
            TQUELDABlobFile& file = BlobFileOf();
            TBlobRetries retries(*this);
            while (!file.FreeValue(this, previous))
                retries.Next();
        }
    });
}

// Gives each changed value a new signature, in the record and in the buffer, from which the writer
// puts it into the first block. Someone holding the older record then sees a mismatch in
// LoadBlobBuffer. It must run before WriteBlobBuffers, which clears the changed mark this test
// relies on.
void TQUELDACursor::UpdateBlobSignatures(std::uint8_t* recordBuffer, bool usePhysicalFields)
{
    ForEachBlobField(*this, usePhysicalFields, [&](std::uint16_t n, const TQUELDAFieldDefinition& def) {
        TQUELDABlobBuffer* buffer = RecordBlobBuffer(def, recordBuffer);
        if (buffer == nullptr || !buffer->FIsDirty || buffer->FOpenMode == BlobModeCopy)
            return;
        buffer->FSignature = FTableManager->DataFile().NextBlobSignature();
        PutBlobSignature(n, recordBuffer, buffer->FSignature, usePhysicalFields);
    });
}

// Writes the changed buffers and reports whether there were any. Copies are left out until
// ReuseBlobChains has made them the record's own.
bool TQUELDACursor::WriteBlobBuffers()
{
    bool written = false;
    std::int32_t recordNumber = 0;
    bool first = true;
    for (TQUELDABlobBuffer* buffer : OpenBlobBuffers()) {
        if (!buffer->FIsDirty || buffer->FOpenMode == BlobModeCopy)
            continue;
        // One call serves one record: changed buffers for record 5 and record 5 pass, 5 and 8
        // raise.
        if (!first && buffer->FRecordNumber != recordNumber)
            GetEngineManager().RaiseError(QUELDA_MEMOCORRUPT, ErrorContext());
        first = false;
        recordNumber = buffer->FRecordNumber;
        // An empty value goes its own way because WriteBlobBuffer would allocate a block even for
        // zero bytes.
        if (buffer->Size() == 0)
            WriteEmptyBlobBuffer(*buffer);
        else
            WriteBlobBuffer(*buffer);
        // Needed for the empty case, as WriteEmptyBlobBuffer does not clear the mark.
        buffer->FIsDirty = false;
        written = true;
    }
    return written;
}

// Gives up one use of each open value that is unchanged or was opened by the engine. A value the
// caller opened and changed stays open with its edits.
void TQUELDACursor::CancelAllBlobs(std::uint8_t* recordBuffer)
{
    ForEachBlobField(*this, false, [&](std::uint16_t n, const TQUELDAFieldDefinition& def) {
        if (recordBuffer[def.Offset] == 0 && ReadReference(def, recordBuffer) >= 0)
            return;
        if (!ValidBlobHandle(n, recordBuffer, false))
            return;
        TQUELDABlobBuffer* buffer = CheckBlobHandle(n, recordBuffer, false);
        if (!buffer->FIsDirty || buffer->FEngineAllocated)
            FreeBlob(n, recordBuffer, false, true);
    });
}

// Removes buffers whatever their use count and does not touch any record, so handles still
// standing in record buffers no longer lead to a value. Without force, only the engine's own
// buffers go. The server is told first, so if that call raises, the local buffers are still there.
void TQUELDACursor::FreeAllBlobs(bool forceFree, bool noRemoteCall)
{
    if (FRemote && !noRemoteCall)
        FRemote->FreeAllBlobs(*this, forceFree);
    for (TQUELDABlobBuffer* buffer : OpenBlobBuffers())
        if (forceFree || buffer->FEngineAllocated)
            RemoveBlobBuffer(buffer);
}

// Opens each value in copy mode without asking the server. The writer's steps ignore such buffers
// until ReuseBlobChains turns them into values of a new record.
void TQUELDACursor::CreateBlobCopies(std::uint8_t* recordBuffer, bool usePhysicalFields)
{
    ForEachBlobField(*this, usePhysicalFields, [&](std::uint16_t n, const TQUELDAFieldDefinition&) {
        std::uint32_t size = 0;
        OpenBlob(n, recordBuffer, BlobModeCopy, usePhysicalFields, false, size, true);
    });
}

// A gentler FreeBlob for a whole record: fields without an open value are passed over instead of
// raising, the server is not called, and the flag byte is left alone.
void TQUELDACursor::ReleaseRecordBlobs(std::uint8_t* recordBuffer, bool usePhysicalFields)
{
    ForEachBlobField(*this, usePhysicalFields, [&](std::uint16_t n, const TQUELDAFieldDefinition& def) {
        if (!ValidBlobHandle(n, recordBuffer, usePhysicalFields))
            return;
        TQUELDABlobBuffer* buffer = CheckBlobHandle(n, recordBuffer, usePhysicalFields);
        buffer->DecUseCount();
        if (buffer->FUseCount == 0) {
            WriteReference(def, recordBuffer, buffer->FBlockNumber);
            RemoveBlobBuffer(buffer);
        }
    });
}

// --- Table sizes -------------------------------------------------------------------------------

std::int32_t TQUELDACursor::PhysicalPagesUsed() const
{
    return FTableManager ? static_cast<std::int32_t>(FTableManager->IndexFile().IOBlocksUsed()) : 0;
}

std::int32_t TQUELDACursor::PhysicalBlocksUsed() const
{
    // Zero covers both a closed table and one without a BLOB file.
    TQUELDABlobFile* file = FTableManager ? FTableManager->BlobFile() : nullptr;
    return file ? static_cast<std::int32_t>(file->IOBlocksUsed()) : 0;
}

// --- Table properties, open or closed -----------------------------------------------------------

TQUELDADataHeader TQUELDACursor::ClosedDataHeader() const
{
    std::uint8_t image[QUELDADataHeaderSize] = {};
    if (FRemote) {
        std::string password;
        // The remote call takes a changeable cursor, hence the cast in this const method. The
        // password it also returns is not used here.
        FRemote->GetDataHeader(const_cast<TQUELDACursor&>(*this), image, password);
        return UnpackDataHeader(image);
    }
    // Read without opening the table: the data header is never encrypted.
    const std::string name = FDatabaseManager.Directory() + FTableName + GetEngineManager().Settings().DataExtension;
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    const kvx::OSFileHandle handle = files.Open(name, true, false);
    if (handle == kvx::InvalidOSFileHandle) {
        // The system's error code is fetched straight after the failed open, before another call
        // could replace it.
        const std::uint16_t code = GetEngineManager().OSError();
        GetEngineManager().RaiseError(code, ErrorContext());
    }
    const std::int64_t got = files.ReadAt(handle, image, QUELDADataHeaderSize, 0);
    // Closed before the length is checked, so that raising on a short read does not leave the file
    // open.
    files.Close(handle);
    if (got != static_cast<std::int64_t>(QUELDADataHeaderSize))
        GetEngineManager().RaiseError(QUELDA_HEADERCORRUPT, ErrorContext());
    return UnpackDataHeader(image);
}

std::string TQUELDACursor::Description() const
{
    return FTableManager ? FTableManager->DataFile().Description() : ClosedDataHeader().Description;
}

double TQUELDACursor::LastUpdated() const
{
    // The delta belongs to the closed case only: the header read from the file or server holds the
    // date on another base, while the open table's value is returned as it is.
    return FTableManager ? FTableManager->DataFile().LastUpdated() : ClosedDataHeader().LastUpdated + QUELDADateDelta;
}

bool TQUELDACursor::Encrypted() const
{
    return FTableManager ? FTableManager->DataFile().Encrypted() : ClosedDataHeader().Encrypted;
}

// An open table already knows its password. For a closed one, the header tells whether there is
// one at all, and an unencrypted table gives an empty string.
std::string TQUELDACursor::Password() const
{
    if (FTableManager)
        return FTableManager->Password();
    const TQUELDADataHeader header = ClosedDataHeader();
    if (!header.Encrypted)
        return {};
    // Looks for a known password that matches the header's digest and asks for another when none
    // does. The loop ends with a match or, when AskForPassword answers false, with an error.
    for (;;) {
        std::string known;
        if (FDatabaseManager.FindPasswordByDigest(header.Digest, known))
            return known;
        if (!FDatabaseManager.AskForPassword())
            GetEngineManager().RaiseError(QUELDA_NOTSUFFTABLERIGHTS, ErrorContext());
    }
}
