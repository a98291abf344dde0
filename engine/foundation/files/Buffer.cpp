// One cached block of a buffered file.
#include "engine/foundation/files/Buffer.h"

#include "engine/foundation/files/BufferedFile.h"

#include <algorithm>
#include <cassert>
#include <cstring>

// Holds one block of a file in memory and converts it to and from the file's I/O block size.
// Beside the working bytes it can keep a copy of the block as the file holds it, for the journal.
// HoldsDiskForm marks the working bytes as equal to the file's, and KeepDiskForm later turns that
// mark into a copy, which must happen before the bytes change. FDiskBytesNumber names the block
// the copy belongs to, with 0 for none.
TQUELDABuffer::TQUELDABuffer(TQUELDABufferedFile& owner) : FBufferedFile(owner)
{
    SetSize(owner.BufferSize());
}

TQUELDABuffer::TQUELDABuffer(TQUELDABufferedFile& owner, std::uint32_t reserve) : FBufferedFile(owner)
{
    FBuffer.reserve(reserve);
}

TQUELDABuffer::~TQUELDABuffer() = default;

void TQUELDABuffer::SetSize(std::uint32_t v)
{
    // Must come before the assign, which zeroes the old contents.
    BeforeChange();
    FBuffer.assign(v, 0);
    FSize = v;
}

void TQUELDABuffer::ResizeKeeping(std::uint32_t v)
{
    // Room for a few more entries, not the vector's doubling: a cache of
    // index pages would otherwise hold up to twice their bytes.
    BeforeChange();
    // Growing to 1000 bytes past the capacity reserves 1125.
    if (v > FBuffer.capacity())
        FBuffer.reserve(static_cast<std::size_t>(v) + v / 8);
    FBuffer.resize(v, 0);
    FSize = v;
}

std::uint32_t TQUELDABuffer::TransferSize() const
{
    return std::min(FSize, FBufferedFile.IOBlockSize());
}

void TQUELDABuffer::HoldsDiskForm(const unsigned char* bytes, std::uint32_t count)
{
#ifndef NDEBUG
    // Debug builds keep these bytes for the assert in KeepDiskForm.
    FCheckBytes.assign(bytes, bytes + count);
#else
    (void)bytes;
    (void)count;
#endif
    FHoldsDiskForm = true;
}

void TQUELDABuffer::KeepDiskBytes(const unsigned char* bytes, std::uint32_t count)
{
    FDiskBytes.assign(bytes, bytes + count);
    FDiskBytesNumber = FNumber;
    FHoldsDiskForm = false;
}

void TQUELDABuffer::KeepDiskForm()
{
    // Cleared before any return, so the mark is used up whether or not a copy results.
    FHoldsDiskForm = false;
    if (FIsDirty || FNumber == 0 || DiskBytes(FBufferedFile.IOBlockSize()) != nullptr ||
        !FBufferedFile.KeepsDiskBytes())
        return;
    if (!FBufferedFile.JournalNeedsBlock(FNumber)) {
        // The journal has what it needs of the block (or needs nothing of
        // it): no copy, and the memory of an earlier one goes.
        FDiskBytesNumber = 0;
        // Swapping with an empty vector frees the memory; clear() would keep the capacity.
        std::vector<unsigned char>().swap(FDiskBytes);
        return;
    }
    const std::uint32_t count = FBufferedFile.IOBlockSize();
    FDiskBytes.assign(count, 0);
    try {
        FileForm(FDiskBytes.data());
    } catch (...) {
        // Not known then: the journal reads the block back.
        return;
    }
#ifndef NDEBUG
    assert(FDiskBytes == FCheckBytes && "a buffer's file form differs from the file's bytes it holds");
#endif
    // Set last, so the copy is credited to this block only once it is complete.
    FDiskBytesNumber = FNumber;
    FBufferedFile.CountDiskBytesCopy();
}

void TQUELDABuffer::Copy(const TQUELDABuffer& toCopy)
{
    // The buffer takes another block's number, so its kept copy no longer applies. The size stays:
    // only the bytes both buffers have are copied.
    FDiskBytesNumber = 0;
    FHoldsDiskForm = false;
    FIsDirty = toCopy.FIsDirty;
    FNumber = toCopy.FNumber;
    std::memcpy(FBuffer.data(), toCopy.FBuffer.data(), std::min(FSize, toCopy.FSize));
}

void TQUELDABuffer::CopyBuffer(const void* p)
{
    BeforeChange();
    std::memcpy(FBuffer.data(), p, FSize);
    FIsDirty = true;
}

void TQUELDABuffer::CopyToBuffer(void* p) const
{
    std::memcpy(p, FBuffer.data(), FSize);
}

void TQUELDABuffer::Initialize(std::uint8_t)
{
    // Bytes before `keep` are left unzeroed. With an 8192-byte buffer and 4096-byte I/O blocks, a
    // call through InitializeForRead clears only the last 4096, as the read overwrites the rest.
    const std::size_t keep =
        FFreshBytes ? FBuffer.size() : FReadFills ? std::min<std::size_t>(TransferSize(), FBuffer.size()) : 0;
    FFreshBytes = false;
    std::fill(FBuffer.begin() + static_cast<std::ptrdiff_t>(keep), FBuffer.end(), 0);
    // The block's kept disk bytes stay (the file did not change); the
    // buffer's own bytes are no longer the file's.
    FHoldsDiskForm = false;
    FWriteFlag = false;
    FReadFlag = false;
    FIsDirty = false;
}

void TQUELDABuffer::InitializeForRead(std::uint8_t definitionPos)
{
    FReadFills = true;
    try {
        Initialize(definitionPos);
    } catch (...) {
        FReadFills = false;
        throw;
    }
    FReadFills = false;
}

void TQUELDABuffer::ZeroBytes()
{
    FHoldsDiskForm = false;
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
}

void TQUELDABuffer::Read(const void* readBuffer)
{
    // The flag skips exactly one read and is used up by it.
    if (FReadFlag) {
        FReadFlag = false;
        return;
    }
    // A buffer in use or with unwritten changes keeps its bytes.
    if (FUseCount > 0 || FIsDirty)
        return;
    std::memcpy(FBuffer.data(), readBuffer, TransferSize());
    FIsDirty = false;
}

// `out` needs room for a whole I/O block: a 1000-byte buffer in a 4096-byte block is followed by
// 3096 zeros.
void TQUELDABuffer::FileForm(void* out) const
{
    const std::size_t size = TransferSize();
    std::memcpy(out, FBuffer.data(), size);
    const std::size_t block = FBufferedFile.IOBlockSize();
    if (block > size)
        std::memset(static_cast<std::uint8_t*>(out) + size, 0, block - size);
}

void TQUELDABuffer::Write(void* writeBuffer)
{
    FileForm(writeBuffer);
    FWriteFlag = false;
    FIsDirty = false;
}

bool TQUELDABuffer::IsEqualTo(const TQUELDABuffer& other) const
{
    const std::size_t n = static_cast<std::uint16_t>(FSize);
    // The size test comes first, so memcmp cannot run past the end of `other`.
    return other.FSize >= n && std::memcmp(FBuffer.data(), other.FBuffer.data(), n) == 0;
}

bool TQUELDABuffer::IsEqualToBuffer(const void* p) const
{
    return std::memcmp(FBuffer.data(), p, static_cast<std::uint16_t>(FSize)) == 0;
}
