// One cached record of a data file.
#include "engine/storage/records/RecordBuffer.h"

#include "engine/storage/tablefiles/DataFile.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>
#include <vector>

TQUELDARecord::TQUELDARecord(TQUELDADataFile& owner) : TQUELDABuffer(owner) {}

// The downcast holds because the constructor accepts nothing but a TQUELDADataFile as owner.
TQUELDADataFile& TQUELDARecord::dataFile() const
{
    return static_cast<TQUELDADataFile&>(BufferedFile());
}

void TQUELDARecord::Read(const void* readBuffer)
{
    // On a refusal the buffer and its dirty flag stay untouched, so unsaved changes are not
    // replaced by the bytes from disk.
    if (!kvx::TakesFileForm(*this))
        return;
    TQUELDADataFile& file = dataFile();
    const std::uint32_t ioSize = file.IOBlockSize();
    // A plain table's bytes go straight into the buffer: no copy of its own
    // (and no allocation) per record read.
    if (!file.Encrypted()) {
        std::memcpy(BufferForRead(), readBuffer, std::min(Size(), ioSize));
    } else {
        // The whole block is decrypted, since FileForm encrypts the padding along with the record;
        // only the record's part is kept.
        const std::vector<std::uint8_t> plain = kvx::PlainBlock(file.Owner(), true, readBuffer, ioSize);
        std::memcpy(BufferForRead(), plain.data(), std::min(Size(), ioSize));
    }
    SetIsDirty(false);
}

void TQUELDARecord::FileForm(void* out) const
{
    TQUELDADataFile& file = dataFile();
    const std::uint32_t ioSize = file.IOBlockSize();
    const std::uint32_t size = std::min(Size(), ioSize);
    std::memcpy(out, Buffer(), size);
    // `out` must hold a full I/O block. A 100-byte record in a 128-byte block gets 28 zeros, so no
    // leftover bytes of `out` reach the file. This precedes the encryption, which covers the
    // padding too.
    std::memset(static_cast<std::uint8_t*>(out) + size, 0, ioSize - size);
    if (file.Encrypted())
        file.Owner().Encrypt(out, ioSize);
}

std::uint8_t TQUELDARecord::Status() const
{
    return rtl::GetLE<std::uint8_t>(Buffer(), Size(), 0);
}

void TQUELDARecord::SetStatus(std::uint8_t value)
{
    rtl::PutLE<std::uint8_t>(BufferForChange(), Size(), 0, value);
    SetIsDirty(true);
}

std::int32_t TQUELDARecord::NextFreeNumber() const
{
    // Bytes 1-4 serve as free link or own number depending on the status, so the status decides
    // whether they count as a link.
    return Status() == QUELDA_RECDELETED ? rtl::GetLE<std::int32_t>(Buffer(), Size(), 1) : 0;
}

void TQUELDARecord::SetNextFreeNumber(std::int32_t value)
{
    rtl::PutLE<std::int32_t>(BufferForChange(), Size(), 1, value);
    SetIsDirty(true);
}

std::int32_t TQUELDARecord::OriginalNumber() const
{
    return rtl::GetLE<std::int32_t>(Buffer(), Size(), 1);
}

void TQUELDARecord::SetOriginalNumber(std::int32_t value)
{
    // Same four bytes as SetNextFreeNumber. Without the dirty mark this change alone does not flag
    // the record for writing.
    rtl::PutLE<std::int32_t>(BufferForChange(), Size(), 1, value);
}

std::int32_t TQUELDARecord::ID() const
{
    return rtl::GetLE<std::int32_t>(Buffer(), Size(), 5);
}

void TQUELDARecord::SetID(std::int32_t value)
{
    rtl::PutLE<std::int32_t>(BufferForChange(), Size(), 5, value);
    SetIsDirty(true);
}

TMD5Digest TQUELDARecord::Hash() const
{
    // The 16 digest bytes from offset 9 end at 25, exactly where the header does.
    return kvx::GetDigest(Buffer(), Size(), 9);
}

void TQUELDARecord::SetHash(const TMD5Digest& value)
{
    kvx::PutDigest(BufferForChange(), Size(), 9, value);
    SetIsDirty(true);
}
