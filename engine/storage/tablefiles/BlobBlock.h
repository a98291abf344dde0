// One cached block of a table's BLOB file: an 18-byte block header (chain
// links, used length, and in a value's first block its signature and stored
// length) followed by the payload of block size - 18 bytes. A block is
// decrypted when read and encrypted when written. Not thread-safe: used
// under its table's serialisation.
#pragma once

#include "engine/foundation/files/Buffer.h"

#include <cstdint>

class TQUELDABlobFile;

inline constexpr std::uint32_t QUELDABlockHeaderSize = 18;

struct TQUELDABlockHeader {
    std::int32_t PrevNumber = 0;
    std::int32_t NextNumber = 0;    // next free block on the free chain
    std::uint16_t Length = 0;
    std::int32_t Signature = 0;
    std::int32_t TotalLength = 0;
};

class TQUELDABlock : public TQUELDABuffer {
public:
    explicit TQUELDABlock(TQUELDABlobFile& owner);

    void Copy(const TQUELDABuffer& toCopy) override;
    void Initialize(std::uint8_t definitionPos) override;
    void Read(const void* readBuffer) override;
    void FileForm(void* out) const override;

    // Copies up to lengthToGet used bytes from payload offset `offset`;
    // returns the count. Raises 10029 when lengthToGet exceeds the payload,
    // 8963 when the block's Length or the range passes its payload.
    std::uint16_t GetBlockData(std::uint16_t offset, std::uint16_t lengthToGet, void* blobBuffer);
    // Stores lengthToSet bytes at payload offset `offset`; Length becomes
    // offset + lengthToSet. Raises 10029 when the range passes the payload.
    std::uint16_t PutBlockData(std::uint16_t offset, std::uint16_t lengthToSet, const void* blobBuffer);
    // Length := offset, the payload after it zeroed. 10029 for an offset at
    // or above the payload size.
    void TruncateBlockData(std::uint16_t offset);

    const TQUELDABlockHeader& Header() const { return FHeader; }
    std::int32_t PrevNumber() const { return FHeader.PrevNumber; }
    void SetPrevNumber(std::int32_t value);
    std::int32_t NextNumber() const { return FHeader.NextNumber; }
    void SetNextNumber(std::int32_t value);
    std::int32_t Signature() const { return FHeader.Signature; }
    void SetSignature(std::int32_t value);
    std::int32_t TotalLength() const { return FHeader.TotalLength; }
    void SetTotalLength(std::int32_t value);
    std::uint16_t Length() const { return FHeader.Length; }
    void SetLength(std::uint16_t value);

private:
    TQUELDABlobFile& blobFile() const;

    TQUELDABlockHeader FHeader;
};
