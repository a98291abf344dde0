// The BLOB file of a table: a 512-byte header (free-block chain head, block
// count) and fixed-size blocks, each value of a BLOB field a chain of blocks
// whose first block carries the value's signature and stored length. Read
// and written through the buffer cache, plain or encrypted. Freed blocks
// form a chain through their next numbers. One BLOB file belongs to one
// table manager, which serialises all calls.
#pragma once

#include "engine/storage/tablefiles/TableFile.h"
#include "engine/storage/tablefiles/BlobBlock.h"
#include "engine/storage/tablefiles/TableFileOwner.h"

#include <memory>
#include <string>

inline constexpr std::size_t QUELDABlobHeaderSize = 512;

// Update stamp, version, signature and dirty flag come first.
struct TQUELDABlobHeader : TQUELDAFileHeaderBase {
    std::int32_t NextFreeBlock = 0;
    std::int32_t NextEndingBlock = 0;
};

void PackBlobHeader(const TQUELDABlobHeader& header, std::uint8_t* image);
TQUELDABlobHeader UnpackBlobHeader(const std::uint8_t* image);

class TQUELDAWireCodec;

class TQUELDABlobFile : public TQUELDATableFile {
public:
    TQUELDABlobFile(TQUELDAFileServices& services, TQUELDATableFileOwner& owner);

    // Opens the file and reads the header: 12035, 12036 and the engine
    // file's errors.
    void OpenFile() override;
    // Creates the file with an empty version-6 header (dirty, not written).
    void CreateFile() override;

    // --- Cache geometry ---------------------------------------------------------
    std::unique_ptr<TQUELDABuffer> NewCacheBuffer() override;
    [[noreturn]] void RaiseFileCorrupt() override;   // 8963
    void CountNewBlock() override;
    std::int32_t CacheBufferLimit() override;
    std::int32_t ReadAheadCap() override { return 1; }
    std::uint32_t IOBlockSize() const override;
    // The payload of a block: block size - 18.
    std::uint32_t BufferSize() const override;
    std::int64_t HeaderSize() const override { return QUELDABlobHeaderSize; }
    std::uint32_t IOBlocksUsed() const override;
    std::uint32_t LastUpdateStamp() const override { return static_cast<std::uint32_t>(FHeader.UpdateStamp); }
    std::uint8_t MRUBuffers() const override { return 4; }
    std::uint8_t BufferExpand() const override { return 32; }
    std::int32_t CursorReadAhead(TQUELDABufferCursor* cursor, std::uint8_t direction) override;

    // --- Header ---------------------------------------------------------------------
    void ClearHeader() override;
    // Raises 8961 unless the free-chain head is a block of the file.
    void CheckHeader() override;
    bool RepairHeader(TQUELDABufferCursor* cursor, bool verifyOnly) override;
    const TQUELDABlobHeader& GetHeader() const { return FHeader; }
    // Head of the free chain, or the block that would be appended.
    std::int32_t GetNextFreeBlockNumber() const;
    void SetNextFreeBlockNumber(std::int32_t value);

    // --- Blocks ------------------------------------------------------------------------
    // The cached block, use count raised; false when the table changed
    // (repeat). 8963 for a number outside the file.
    bool GetBlock(TQUELDABufferCursor* cursor, std::int32_t number, bool readAhead, std::uint8_t direction,
                  TQUELDABlock*& block);
    void PutBlock(TQUELDABlock* block) { PutBuffer(block); }
    // The head of the free chain or a new block at the end, its header and
    // payload zeroed, dirty. 8963 when the chain's head is no block of the
    // file, 9479 when the file is full.
    bool AllocateBlock(TQUELDABufferCursor* cursor, TQUELDABlock*& block);
    // Puts the block at the head of the free chain.
    void ReleaseBlock(TQUELDABlock& block);

    // --- Values --------------------------------------------------------------------------
    // Stores `bytes` (already compressed where the field asks for it) as the
    // value of the chain that starts at firstBlock (0: none yet) under
    // `signature`; surplus blocks go to the free chain. An empty value keeps
    // an existing first block with stored length 0. newFirstBlock is the
    // chain's first block (0 for an empty value that never held bytes).
    bool WriteValue(TQUELDABufferCursor* cursor, std::int32_t firstBlock, std::int32_t signature,
                    const std::string& bytes, std::int32_t& newFirstBlock);
    // The stored bytes of a chain and its first block's signature. 8963 when
    // the chain is damaged (bad links, lengths beyond a payload, fewer bytes
    // than its stored length).
    bool ReadValue(TQUELDABufferCursor* cursor, std::int32_t firstBlock, std::string& bytes,
                   std::int32_t& signature);
    // Frees every block of the chain.
    bool FreeValue(TQUELDABufferCursor* cursor, std::int32_t firstBlock);

    // Remote tables: reads the 512-byte header item (15002 for another size).
    void UnpackStaticTableInfo(TQUELDAWireCodec& Codec);

protected:
    void PackHeader(std::uint8_t* image) const override { PackBlobHeader(FHeader, image); }
    void UnpackHeader(const std::uint8_t* image) override { FHeader = UnpackBlobHeader(image); }

private:
    bool IsValidBlock(std::int32_t number) const;

    TQUELDABlobHeader FHeader;
};
