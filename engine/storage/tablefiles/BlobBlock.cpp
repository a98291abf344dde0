// One cached block of a BLOB file.
#include "engine/storage/tablefiles/BlobBlock.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Converts a BLOB block between its file bytes and a parsed header plus payload, and guards edits
// to the cached copy. Read fills the header and the base class's buffer from a file block, and
// FileForm builds the file block again from both. In between, the payload methods and header
// setters change the cached copy, calling BeforeChange ahead of a change and marking the block
// dirty after it, an order new mutators must keep.
TQUELDABlock::TQUELDABlock(TQUELDABlobFile& owner) : TQUELDABuffer(owner) {}

TQUELDABlobFile& TQUELDABlock::blobFile() const
{
    return static_cast<TQUELDABlobFile&>(BufferedFile());
}

// The cast is unchecked, so toCopy must really be a TQUELDABlock.
void TQUELDABlock::Copy(const TQUELDABuffer& toCopy)
{
    TQUELDABuffer::Copy(toCopy);
    FHeader = static_cast<const TQUELDABlock&>(toCopy).FHeader;
}

void TQUELDABlock::Initialize(std::uint8_t definitionPos)
{
    TQUELDABuffer::Initialize(definitionPos);
    FHeader = {};
}

void TQUELDABlock::Read(const void* readBuffer)
{
    if (!kvx::TakesFileForm(*this))
        return;
    TQUELDABlobFile& file = blobFile();
    const std::uint32_t ioSize = file.IOBlockSize();
    const std::vector<std::uint8_t> bytes = kvx::PlainBlock(file.Owner(), file.Owner().Encrypted(), readBuffer, ioSize);
    // Fields are read one by one because the file packs them: the two-byte Length at 8 puts
    // Signature at 10, an offset the in-memory struct does not share.
    FHeader.PrevNumber = rtl::GetLE<std::int32_t>(bytes.data(), ioSize, 0);
    FHeader.NextNumber = rtl::GetLE<std::int32_t>(bytes.data(), ioSize, 4);
    FHeader.Length = rtl::GetLE<std::uint16_t>(bytes.data(), ioSize, 8);
    FHeader.Signature = rtl::GetLE<std::int32_t>(bytes.data(), ioSize, 10);
    FHeader.TotalLength = rtl::GetLE<std::int32_t>(bytes.data(), ioSize, 14);
    // With 512-byte I/O blocks, at most 512 - 18 = 494 payload bytes are taken. The subtraction is
    // unsigned, so it relies on an I/O size of at least 18.
    const std::uint32_t taken = std::min(Size(), ioSize - QUELDABlockHeaderSize);
    std::memcpy(BufferForRead(), bytes.data() + QUELDABlockHeaderSize, taken);
    // The buffer was not zeroed before the read (InitializeForRead).
    std::memset(BufferForRead() + taken, 0, Size() - taken);
    SetIsDirty(false);
}

void TQUELDABlock::FileForm(void* writeBuffer) const
{
    TQUELDABlobFile& file = blobFile();
    const std::uint32_t ioSize = file.IOBlockSize();
    auto* out = static_cast<std::uint8_t*>(writeBuffer);
    // Zeroing first gives defined contents to bytes past a payload shorter than the space after
    // the header.
    std::memset(out, 0, ioSize);
    rtl::PutLE<std::int32_t>(out, ioSize, 0, FHeader.PrevNumber);
    rtl::PutLE<std::int32_t>(out, ioSize, 4, FHeader.NextNumber);
    rtl::PutLE<std::uint16_t>(out, ioSize, 8, FHeader.Length);
    rtl::PutLE<std::int32_t>(out, ioSize, 10, FHeader.Signature);
    rtl::PutLE<std::int32_t>(out, ioSize, 14, FHeader.TotalLength);
    std::memcpy(out + QUELDABlockHeaderSize, Buffer(), std::min(Size(), ioSize - QUELDABlockHeaderSize));
    // Encryption comes last and works on the output, so it covers header and payload while the
    // cached block stays plain.
    if (file.Owner().Encrypted())
        file.Owner().Encrypt(out, ioSize);
}

std::uint16_t TQUELDABlock::GetBlockData(std::uint16_t offset, std::uint16_t lengthToGet, void* blobBuffer)
{
    const std::uint32_t payload = Size();
    if (lengthToGet > payload)
        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBLEN, kvx::TableErrorContext(blobFile()));
    // A used length beyond the payload is a damaged block, never a licence
    // to read past it.
    if (FHeader.Length > payload || offset > payload)
        blobFile().RaiseFileCorrupt();
    std::uint32_t count = std::min<std::uint32_t>(lengthToGet, FHeader.Length);
    // Stops the copy at the payload's end: with a payload of 494, offset 490 and 10 bytes
    // requested from a full block, 4 are copied. An offset equal to the payload size yields 0.
    count = std::min(count, payload - offset);
    if (count)
        std::memcpy(blobBuffer, Buffer() + offset, count);
    return static_cast<std::uint16_t>(count);
}

std::uint16_t TQUELDABlock::PutBlockData(std::uint16_t offset, std::uint16_t lengthToSet, const void* blobBuffer)
{
    const std::uint32_t payload = Size();
    // The sum is formed in 32 bits, so large offsets cannot wrap past the check.
    if (lengthToSet > payload || static_cast<std::uint32_t>(offset) + lengthToSet > payload)
        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBLEN, kvx::TableErrorContext(blobFile()));
    BeforeChange();
    // Length is set, not raised to a maximum: storing 10 bytes at offset 0 of a block with Length
    // 100 leaves Length 10, and the old bytes after them stay in the buffer.
    FHeader.Length = static_cast<std::uint16_t>(offset + lengthToSet);
    if (lengthToSet)
        std::memcpy(BufferForChange() + offset, blobBuffer, lengthToSet);
    SetIsDirty(true);
    return lengthToSet;
}

void TQUELDABlock::TruncateBlockData(std::uint16_t offset)
{
    const std::uint32_t payload = Size();
    if (offset >= payload)
        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBLEN, kvx::TableErrorContext(blobFile()));
    BeforeChange();
    FHeader.Length = offset;
    // Clears the dropped bytes so they do not reach the file; offset 0 empties the whole payload.
    std::memset(BufferForChange() + offset, 0, payload - offset);
    SetIsDirty(true);
}

void TQUELDABlock::SetPrevNumber(std::int32_t value)
{
    // Setting an equal value leaves the block untouched, so it causes no dirty mark; the other
    // header setters follow the same pattern.
    if (FHeader.PrevNumber != value) {
        BeforeChange();
        FHeader.PrevNumber = value;
        SetIsDirty(true);
    }
}

void TQUELDABlock::SetNextNumber(std::int32_t value)
{
    if (FHeader.NextNumber != value) {
        BeforeChange();
        FHeader.NextNumber = value;
        SetIsDirty(true);
    }
}

void TQUELDABlock::SetSignature(std::int32_t value)
{
    if (FHeader.Signature != value) {
        BeforeChange();
        FHeader.Signature = value;
        SetIsDirty(true);
    }
}

void TQUELDABlock::SetTotalLength(std::int32_t value)
{
    if (FHeader.TotalLength != value) {
        BeforeChange();
        FHeader.TotalLength = value;
        SetIsDirty(true);
    }
}

void TQUELDABlock::SetLength(std::uint16_t value)
{
    if (FHeader.Length != value) {
        BeforeChange();
        FHeader.Length = value;
        SetIsDirty(true);
    }
}
