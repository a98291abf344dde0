// The BLOB file of a table: header, blocks, the free-block chain and the
// block chains of values.
#include "engine/storage/tablefiles/BlobFile.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace {
// Stores each BLOB value as a chain of fixed-size blocks and keeps released blocks in a second
// chain for reuse. WriteValue and ReadValue walk a value's chain through GetBlock; writing takes
// space from AllocateBlock and gives surplus back through FreeValue and ReleaseBlock. The methods
// share FHeader, where NextFreeBlock heads the free chain (0 for none) and NextEndingBlock is one
// past the last block, so numbers run from 1. OpenFile or CreateFile has to set up that header
// first. The walks check links against it and remember visited blocks, so a damaged chain raises
// an error instead of looping.
constexpr std::size_t kBlobHeader = QUELDABlobHeaderSize;
}

// Writes two little-endian 32-bit numbers at offsets 25 and 29 and the dirty flag as one byte at
// 33. UnpackBlobHeader reads the same offsets, so the two must change together or existing files
// are misread.
void PackBlobHeader(const TQUELDABlobHeader& h, std::uint8_t* image)
{
    kvx::PackFileHeaderBase(h, image, kBlobHeader);
    rtl::PutLE<std::int32_t>(image, kBlobHeader, 25, h.NextFreeBlock);
    rtl::PutLE<std::int32_t>(image, kBlobHeader, 29, h.NextEndingBlock);
    image[33] = h.IsDirty ? 1 : 0;
}

TQUELDABlobHeader UnpackBlobHeader(const std::uint8_t* image)
{
    TQUELDABlobHeader h;
    kvx::UnpackFileHeaderBase(image, kBlobHeader, h);
    h.NextFreeBlock = rtl::GetLE<std::int32_t>(image, kBlobHeader, 25);
    h.NextEndingBlock = rtl::GetLE<std::int32_t>(image, kBlobHeader, 29);
    h.IsDirty = image[33] != 0;
    return h;
}

TQUELDABlobFile::TQUELDABlobFile(TQUELDAFileServices& services, TQUELDATableFileOwner& owner)
    : TQUELDATableFile(services, owner, FHeader)
{
}

void TQUELDABlobFile::OpenFile()
{
    TQUELDATableFile::OpenFile();
    FHeader = {};
    ReadHeader();
    CheckOpenedHeader();
    InitializeBuffers();
}

void TQUELDABlobFile::CreateFile()
{
    TQUELDATableFile::CreateFile();
    FHeader = {};
    StartNewHeader();
    // 1 means no blocks yet: IOBlocksUsed gives 0 and the first append becomes block 1.
    FHeader.NextEndingBlock = 1;
}

// --- Cache geometry ---------------------------------------------------------------

std::unique_ptr<TQUELDABuffer> TQUELDABlobFile::NewCacheBuffer()
{
    return std::make_unique<TQUELDABlock>(*this);
}

void TQUELDABlobFile::RaiseFileCorrupt()
{
    GetEngineManager().RaiseError(QUELDA_MEMOCORRUPT, kvx::TableErrorContext(*this));
}

void TQUELDABlobFile::CountNewBlock()
{
    ++FHeader.NextEndingBlock;
    MarkHeaderDirty();
}

std::int32_t TQUELDABlobFile::CacheBufferLimit()
{
    const TQUELDAEngineSettings& s = Owner().EngineSettings();
    return QUELDACacheBufferLimit(s.MaxBlobBufferSize, s.MaxBlobBufferCount, static_cast<std::int32_t>(BufferSize()));
}

std::uint32_t TQUELDABlobFile::IOBlockSize() const
{
    // A negative setting becomes 0; cast straight to unsigned it would turn into a huge block
    // size.
    return static_cast<std::uint32_t>(std::max(Owner().BlobBlockSize(), 0));
}

std::uint32_t TQUELDABlobFile::BufferSize() const
{
    const std::uint32_t io = IOBlockSize();
    // A block size no larger than the block header gives a payload of 0 instead of wrapping
    // around. A 1024-byte block carries 1006 bytes.
    return io > QUELDABlockHeaderSize ? io - QUELDABlockHeaderSize : 0;
}

std::uint32_t TQUELDABlobFile::IOBlocksUsed() const
{
    return FHeader.NextEndingBlock > 0 ? static_cast<std::uint32_t>(FHeader.NextEndingBlock - 1) : 0;
}

std::int32_t TQUELDABlobFile::CursorReadAhead(TQUELDABufferCursor* cursor, std::uint8_t direction)
{
    // Reading one block at a time, the file needs no count from the cursor
    // (whose walk of its index for the records that follow would be lost).
    if (!cursor || ReadAheadCap() <= 1)
        return 1;
    return std::clamp(cursor->ReadAheadCount(direction), 1, std::max(ReadAheadCap(), 1));
}

// --- Header ----------------------------------------------------------------------------

void TQUELDABlobFile::ClearHeader()
{
    TQUELDATableFile::ClearHeader();
    FHeader.VersionNum = QUELDATableVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingBlock = 1;
    FHeader.NextFreeBlock = 0;
    MarkHeaderDirty();
}

void TQUELDABlobFile::CheckHeader()
{
    if (!kvx::IsValidBlockNumber(FHeader.NextFreeBlock, FHeader.NextEndingBlock))
        GetEngineManager().RaiseError(QUELDA_HEADERCORRUPT, kvx::TableErrorContext(*this));
}

// Derives the block count from the file size and brings the header in line with it. The result is
// false when something was wrong, even if it was fixed; with verifyOnly the findings are logged
// and nothing is changed.
bool TQUELDABlobFile::RepairHeader(TQUELDABufferCursor* cursor, bool verifyOnly)
{
    bool clean = true;
    auto found = [&](const std::string& text) {
        clean = false;
        kvx::LogRepair(cursor, verifyOnly ? text : text + ", error fixed");
    };
    const std::int64_t blockSize = IOBlockSize();
    std::int64_t size = GetSize();
    if (blockSize > 0 && size > static_cast<std::int64_t>(kBlobHeader) && (size - static_cast<std::int64_t>(kBlobHeader)) % blockSize != 0) {
        found("BLOB blocks not aligned on even block size boundaries");
        if (!verifyOnly) {
            // Cuts off a partial last block. With 1024-byte blocks and a size of 2660, the 2148
            // bytes behind the header hold two whole blocks, so the file ends at 2560.
            size = static_cast<std::int64_t>(kBlobHeader) + (size - static_cast<std::int64_t>(kBlobHeader)) / blockSize * blockSize;
            kvx::TruncateAt(*this, size);
            if (Owner().ForceBufferFlush())
                Sync();
        }
    }
    const std::int64_t blocks =
        blockSize > 0 && size > static_cast<std::int64_t>(kBlobHeader) ? (size - static_cast<std::int64_t>(kBlobHeader)) / blockSize : 0;
    if (FHeader.NextEndingBlock != blocks + 1) {
        found("Physical BLOB block count not correct");
        if (!verifyOnly)
            FHeader.NextEndingBlock = static_cast<std::int32_t>(blocks + 1);
    }
    // Comes after the end was corrected, because the free head is judged against NextEndingBlock.
    // Resetting it to 0 empties the free chain.
    if (!kvx::IsValidBlockNumber(FHeader.NextFreeBlock, FHeader.NextEndingBlock)) {
        found("Invalid free BLOB block pointer in header");
        if (!verifyOnly)
            FHeader.NextFreeBlock = 0;
    }
    if (!verifyOnly) {
        FHeader.VersionNum = QUELDATableVersion;
        MarkHeaderDirty();
    }
    return clean;
}

std::int32_t TQUELDABlobFile::GetNextFreeBlockNumber() const
{
    return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TQUELDABlobFile::SetNextFreeBlockNumber(std::int32_t value)
{
    if (FHeader.NextFreeBlock != value) {
        FHeader.NextFreeBlock = value;
        MarkHeaderDirty();
    }
}

// --- Blocks and the free chain ------------------------------------------------------------

bool TQUELDABlobFile::IsValidBlock(std::int32_t number) const
{
    // Stricter than GetBlock: a stored link may point at an existing block but not one past the
    // end.
    return number >= 1 && number < FHeader.NextEndingBlock;
}

bool TQUELDABlobFile::GetBlock(TQUELDABufferCursor* cursor, std::int32_t number, bool readAhead,
                               std::uint8_t direction, TQUELDABlock*& block)
{
    block = nullptr;
    // NextEndingBlock itself is let through, because AllocateBlock asks for that number to append
    // a block.
    if (number < 1 || number > FHeader.NextEndingBlock)
        RaiseFileCorrupt();
    TQUELDABuffer* buffer = nullptr;
    if (!GetBuffer(cursor, 0, static_cast<std::uint32_t>(number), readAhead, direction, buffer))
        return false;
    block = static_cast<TQUELDABlock*>(buffer);
    return true;
}

bool TQUELDABlobFile::AllocateBlock(TQUELDABufferCursor* cursor, TQUELDABlock*& block)
{
    block = nullptr;
    const std::int32_t head = FHeader.NextFreeBlock;
    if (head == 0)
        return GetBlock(cursor, FHeader.NextEndingBlock, false, 0, block);
    // A damaged chain must never hand out a block of a stored value.
    if (!IsValidBlock(head))
        RaiseFileCorrupt();
    if (!GetBlock(cursor, head, false, 0, block))
        return false;
    // Read before SetNextNumber clears the link below, or the rest of the free chain would be
    // lost.
    FHeader.NextFreeBlock = block->NextNumber();
    MarkHeaderDirty();
    block->SetPrevNumber(0);
    // WriteValue takes a nonzero next number as the rest of an older chain, so a reused block must
    // not keep its free-chain link.
    block->SetNextNumber(0);
    block->SetSignature(0);
    block->SetTotalLength(0);
    block->TruncateBlockData(0);
    return true;
}

void TQUELDABlobFile::ReleaseBlock(TQUELDABlock& block)
{
    block.SetPrevNumber(0);
    block.SetSignature(0);
    block.SetTotalLength(0);
    block.TruncateBlockData(0);
    // With the head at 7, releasing block 3 links 3 to 7 and makes 3 the head, so it is reused
    // first. The old next number is gone after this; a caller that still needs it reads it
    // beforehand.
    block.SetNextNumber(FHeader.NextFreeBlock);
    FHeader.NextFreeBlock = static_cast<std::int32_t>(block.Number());
    MarkHeaderDirty();
}

// --- Values ---------------------------------------------------------------------------------

namespace {
// Releases a block taken from the cache when the scope ends.
struct THeldBlock {
    TQUELDABlobFile& file;
    TQUELDABlock* block = nullptr;
    explicit THeldBlock(TQUELDABlobFile& f) : file(f) {}
    // Runs on early returns and exceptions too, where block may still be null because nothing was
    // fetched.
    ~THeldBlock() { file.PutBlock(block); }
    THeldBlock(const THeldBlock&) = delete;
    THeldBlock& operator=(const THeldBlock&) = delete;
};
} // namespace

// Overwrites the old chain in place, allocating where it ends early and freeing what is left over.
// With a payload of 1006, 2500 bytes go out as 1006, 1006 and 488 in three blocks; if the old
// chain had five, the last two are freed. The first block carries the signature and total length,
// the others 0.
bool TQUELDABlobFile::WriteValue(TQUELDABufferCursor* cursor, std::int32_t firstBlock, std::int32_t signature,
                                 const std::string& bytes, std::int32_t& newFirstBlock)
{
    newFirstBlock = firstBlock;
    if (bytes.empty() && firstBlock == 0)
        return true;
    if (firstBlock != 0 && !IsValidBlock(firstBlock))
        RaiseFileCorrupt();
    if (bytes.size() > 0x7FFFFFFF)
        GetEngineManager().RaiseError(QUELDA_INVALIDBLOBLEN, kvx::TableErrorContext(*this));
    const std::size_t payload = BufferSize();
    std::size_t done = 0;
    std::int32_t number = firstBlock;
    std::int32_t previous = 0;
    std::unordered_set<std::int32_t> visited;
    bool first = true;
    // Runs at least once, so that an empty value still rewrites its existing first block.
    while (first || done < bytes.size()) {
        THeldBlock held(*this);
        if (number == 0) {
            if (!AllocateBlock(cursor, held.block))
                return false;
        } else if (!GetBlock(cursor, number, false, 0, held.block)) {
            return false;
        }
        TQUELDABlock& block = *held.block;
        const auto self = static_cast<std::int32_t>(block.Number());
        // Catches a chain that loops, and also a free chain that hands out a block this value
        // already uses.
        if (!visited.insert(self).second)
            RaiseFileCorrupt();
        if (first)
            newFirstBlock = self;
        const std::size_t chunk = std::min(payload, bytes.size() - done);
        block.SetPrevNumber(previous);
        block.SetSignature(first ? signature : 0);
        block.SetTotalLength(first ? static_cast<std::int32_t>(bytes.size()) : 0);
        block.TruncateBlockData(0);
        block.PutBlockData(0, static_cast<std::uint16_t>(chunk), bytes.data() + done);
        done += chunk;
        std::int32_t next = block.NextNumber();
        if (next != 0 && (!IsValidBlock(next) || visited.count(next) != 0))
            RaiseFileCorrupt();
        if (done < bytes.size()) {
            previous = self;
            if (next == 0) {
                // Chain the block that the next round allocates.
                TQUELDABlock* fresh = nullptr;
                // The current block stays held meanwhile, so that its link can be set; the next
                // round fetches the new block by number.
                if (!AllocateBlock(cursor, fresh))
                    return false;
                next = static_cast<std::int32_t>(fresh->Number());
                PutBlock(fresh);
                block.SetNextNumber(next);
            }
            number = next;
        } else {
            // Cuts the surplus off before FreeValue puts it on the free chain; otherwise this
            // value would still lead into free blocks.
            block.SetNextNumber(0);
            number = next;  // the surplus of an older, longer value
            first = false;
            break;
        }
        first = false;
    }
    if (number != 0)
        return FreeValue(cursor, number);
    return true;
}

bool TQUELDABlobFile::ReadValue(TQUELDABufferCursor* cursor, std::int32_t firstBlock, std::string& bytes,
                                std::int32_t& signature)
{
    bytes.clear();
    signature = 0;
    if (firstBlock == 0)
        return true;
    if (!IsValidBlock(firstBlock))
        RaiseFileCorrupt();
    const std::uint32_t payload = BufferSize();
    std::int32_t number = firstBlock;
    // -1 marks that the first block, which carries length and signature, has not been read yet.
    std::int64_t total = -1;
    std::unordered_set<std::int32_t> visited;
    while (number != 0) {
        if (!IsValidBlock(number) || !visited.insert(number).second)
            RaiseFileCorrupt();
        THeldBlock held(*this);
        if (!GetBlock(cursor, number, true, 1, held.block))
            return false;
        TQUELDABlock& block = *held.block;
        if (total < 0) {
            total = block.TotalLength();
            signature = block.Signature();
            // Bounds the stored length by what the file can hold before memory is reserved: ten
            // blocks of 1006 bytes allow at most 10060.
            if (total < 0 || total > static_cast<std::int64_t>(IOBlocksUsed()) * payload)
                RaiseFileCorrupt();
            bytes.reserve(static_cast<std::size_t>(total));
        }
        const std::size_t want = std::min<std::size_t>(payload, static_cast<std::size_t>(total) - bytes.size());
        const std::size_t at = bytes.size();
        bytes.resize(at + want);
        const std::uint16_t got = block.GetBlockData(0, static_cast<std::uint16_t>(want), bytes.data() + at);
        bytes.resize(at + got);
        // Stops at the stored length without following further links. A length of 0 returns here
        // in the first round.
        if (static_cast<std::int64_t>(bytes.size()) >= total)
            return true;
        if (got < want && block.NextNumber() == 0)
            break;
        number = block.NextNumber();
    }
    if (static_cast<std::int64_t>(bytes.size()) < total)
        RaiseFileCorrupt();
    return true;
}

bool TQUELDABlobFile::FreeValue(TQUELDABufferCursor* cursor, std::int32_t firstBlock)
{
    std::int32_t number = firstBlock;
    std::unordered_set<std::int32_t> visited;
    while (number != 0) {
        if (!IsValidBlock(number) || !visited.insert(number).second)
            RaiseFileCorrupt();
        THeldBlock held(*this);
        if (!GetBlock(cursor, number, false, 0, held.block))
            return false;
        // Must come before ReleaseBlock, which overwrites the next number with the free chain's
        // head; the walk would then run on through free blocks.
        const std::int32_t next = held.block->NextNumber();
        ReleaseBlock(*held.block);
        number = next;
    }
    return true;
}
