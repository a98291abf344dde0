// The block cache of buffered engine files.
#include "engine/foundation/files/BufferedFile.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSMemory.h"

#include <algorithm>
#include <cstring>

namespace {
// A transaction's cache grows to this many times its limit before it
// spills: fewer, larger spills (each syncs the journal once), and memory
// bounded by the cache settings.
constexpr std::int64_t SpillFactor = 64;
} // namespace

TQUELDABufferedFile::TQUELDABufferedFile(TQUELDABufferTable& tableManager)
    : TQUELDAEngineFile(), FTableManager(tableManager)
{
}

TQUELDABufferedFile::TQUELDABufferedFile(TQUELDAFileServices& services, TQUELDABufferTable& tableManager)
    : TQUELDAEngineFile(services), FTableManager(tableManager)
{
}

TQUELDABufferedFile::~TQUELDABufferedFile()
{
    FreeBuffers();
    TQUELDAEngineFile::CloseFile();
}

std::int32_t TQUELDABufferedFile::CursorReadAhead(TQUELDABufferCursor*, std::uint8_t)
{
    return 1;
}

void TQUELDABufferedFile::InitializeBuffers()
{
    FCacheHits = 0;
    FCacheMisses = 0;
    FReads = 0;
    FWrites = 0;
    FCapacity = std::max(CacheBufferLimit(), 1);
    FReadAheadBuffers = ReadAheadCap();
    DropScanArea(true);
}

void TQUELDABufferedFile::SetHoldDirtyBuffers(bool value)
{
    FHoldDirtyBuffers = value;
    if (value && KeepsDiskBytes())
        FCapacity = std::max(FCapacity, TransactionBufferLimit());
}

void TQUELDABufferedFile::ClearHeader()
{
    LockFile();
    try {
        Seek(HeaderSize(), 0);
        Write(nullptr, 0);
    } catch (...) {
        UnlockFile();
        throw;
    }
    UnlockFile();
    if (FTableManager.ForceBufferFlush())
        Sync();
    FTableManager.SetWrittenTo(true);
}

void TQUELDABufferedFile::OpenFile()
{
    if (!IsOpen())
        TQUELDAEngineFile::OpenFile();
}

void TQUELDABufferedFile::CloseFile()
{
    if (IsOpen()) {
        FreeBuffers();
        FDetached.clear();
        TQUELDAEngineFile::CloseFile();
    }
}

bool TQUELDABufferedFile::CacheClean() const
{
    if (!FWriteBuffers.empty() || !FDetached.empty() || HeaderDirty())
        return false;
    for (const auto& [number, buffer] : FBuffers)
        if (buffer->IsDirty() || buffer->UseCount() > 0)
            return false;
    return true;
}

void TQUELDABufferedFile::CreateFile()
{
    TQUELDAEngineFile::CreateFile();
}

// --- MRU chain --------------------------------------------------------------

void TQUELDABufferedFile::LinkAtFront(TQUELDABuffer* b)
{
    b->FPrevBuffer = nullptr;
    b->FNextBuffer = FFirstBuffer;
    if (FFirstBuffer)
        FFirstBuffer->FPrevBuffer = b;
    FFirstBuffer = b;
    if (!FLastBuffer)
        FLastBuffer = b;
}

void TQUELDABufferedFile::Unlink(TQUELDABuffer* b)
{
    if (b->FPrevBuffer)
        b->FPrevBuffer->FNextBuffer = b->FNextBuffer;
    else if (FFirstBuffer == b)
        FFirstBuffer = b->FNextBuffer;
    if (b->FNextBuffer)
        b->FNextBuffer->FPrevBuffer = b->FPrevBuffer;
    else if (FLastBuffer == b)
        FLastBuffer = b->FPrevBuffer;
    b->FNextBuffer = nullptr;
    b->FPrevBuffer = nullptr;
}

void TQUELDABufferedFile::MoveToFront(TQUELDABuffer* b)
{
    if (FFirstBuffer == b)
        return;
    Unlink(b);
    LinkAtFront(b);
}

// --- Buffers by number ----------------------------------------------------------

TQUELDABuffer* TQUELDABufferedFile::FindBuffer(std::uint32_t bufferNum) const
{
    // A block past the last one cached (the next of a forward scan) is
    // known to be missing without a walk down the tree.
    if (FBuffers.empty() || bufferNum > FBuffers.rbegin()->first)
        return nullptr;
    const auto it = FBuffers.find(bufferNum);
    return it != FBuffers.end() ? it->second.get() : nullptr;
}

void TQUELDABufferedFile::InsertBuffer(std::unique_ptr<TQUELDABuffer> buffer)
{
    const std::uint32_t number = buffer->Number();
    if (!FBuffers.try_emplace(number, std::move(buffer)).second) {
        // try_emplace left the buffer with its owner.
        Unlink(buffer.get());
        RaiseFileCorrupt();
    }
}

void TQUELDABufferedFile::RenumberBuffer(TQUELDABuffer* buffer, std::uint8_t definitionPos, std::uint32_t bufferNum,
                                         bool ForRead)
{
    auto node = FBuffers.extract(buffer->Number());
    if (node.empty() || node.mapped().get() != buffer)
        RaiseFileCorrupt();
    MoveToFront(buffer);
    if (ForRead)
        buffer->InitializeForRead(definitionPos);
    else
        buffer->Initialize(definitionPos);
    buffer->SetNumber(bufferNum);
    node.key() = bufferNum;
    // Past the last block cached the node goes to the end without a walk.
    const bool last = FBuffers.empty() || bufferNum > FBuffers.rbegin()->first;
    if (last) {
        FBuffers.insert(FBuffers.end(), std::move(node));
    } else if (!FBuffers.insert(std::move(node)).inserted) {
        // The node came back in the insert result and frees the buffer.
        Unlink(buffer);
        RaiseFileCorrupt();
    }
}

// --- Getting buffers ----------------------------------------------------------

TQUELDABuffer* TQUELDABufferedFile::NewBuffer(std::uint8_t definitionPos, std::uint32_t bufferNum, bool ForRead)
{
    std::unique_ptr<TQUELDABuffer> b = NewCacheBuffer();
    // Made with zeros: a new block's buffer is not zeroed a second time.
    b->FFreshBytes = true;
    if (ForRead)
        b->InitializeForRead(definitionPos);
    else
        b->Initialize(definitionPos);
    b->SetNumber(bufferNum);
    LinkAtFront(b.get());
    TQUELDABuffer* raw = b.get();
    InsertBuffer(std::move(b));
    return raw;
}

TQUELDABuffer* TQUELDABufferedFile::FindRecyclableBuffer()
{
    TQUELDABuffer* b = FLastBuffer;
    for (std::size_t passed = 0; b && passed < FBuffers.size(); ++passed) {
        TQUELDABuffer* prev = b->FPrevBuffer;
        if (b->UseCount() == 0) {
            if (!b->IsDirty() && !b->WriteFlag())
                return b;
            MoveToFront(b);
        }
        b = prev;
    }
    return nullptr;
}

TQUELDABuffer* TQUELDABufferedFile::AllocateBuffer(std::uint8_t definitionPos, std::uint32_t bufferNum, bool ForRead)
{
    if (static_cast<std::int64_t>(FBuffers.size()) < FCapacity)
        return NewBuffer(definitionPos, bufferNum, ForRead);
    TQUELDABuffer* candidate = nullptr;
    if (Exclusive()) {
        if (!FBufferAll) {
            candidate = FindRecyclableBuffer();
            if (!candidate && FlushBuffers())
                candidate = FindRecyclableBuffer();
        }
    } else if (static_cast<std::int64_t>(FBuffers.size()) >
               static_cast<std::int64_t>(FWriteBuffers.size()) + FReadAheadBuffers) {
        candidate = FindRecyclableBuffer();
    }
    // A transaction's changes fill the cache: once their old contents are
    // journalled they are written early (the table spills), and their
    // buffers can be reused.
    if (!candidate && FHoldDirtyBuffers && FJournal != nullptr && FJournal->Enabled() &&
        static_cast<std::int64_t>(FBuffers.size()) >= FCapacity &&
        static_cast<std::int64_t>(FBuffers.size()) >= SpillFactor * std::max(CacheBufferLimit(), 1) &&
        FTableManager.SpillChanges())
        candidate = FindRecyclableBuffer();
    if (candidate) {
        RenumberBuffer(candidate, definitionPos, bufferNum, ForRead);
        return candidate;
    }
    FCapacity += std::max<std::int32_t>(BufferExpand(), 1);
    return NewBuffer(definitionPos, bufferNum, ForRead);
}

bool TQUELDABufferedFile::GetBuffer(TQUELDABufferCursor* cursor, std::uint8_t definitionPos, std::uint32_t bufferNum,
                                    bool readAhead, std::uint8_t direction, TQUELDABuffer*& bufferToGet, bool copyOut)
{
    bufferToGet = nullptr;
    if (bufferNum == 0)
        RaiseFileCorrupt();

    if (bufferNum == IOBlocksUsed() + 1) {
        CheckFileCapacity();
        TQUELDABuffer* raw = AllocateBuffer(definitionPos, bufferNum);
        raw->IncUseCount();
        ++FCacheHits;
        CountNewBlock();
        bufferToGet = raw;
        return true;
    }

    TQUELDABuffer* b = FFirstBuffer;
    const int mru = MRUBuffers();
    for (int i = 0; b && i < mru; ++i, b = b->FNextBuffer) {
        if (b->Number() == bufferNum) {
            MoveToFront(b);
            ++FCacheHits;
            b->IncUseCount();
            bufferToGet = b;
            DropScanAreaAtEnd(bufferNum, direction);
            return true;
        }
    }
    b = FindBuffer(bufferNum);
    if (b) {
        MoveToFront(b);
        ++FCacheHits;
        b->IncUseCount();
        bufferToGet = b;
        DropScanAreaAtEnd(bufferNum, direction);
        return true;
    }

    // Without strict change detection the check and the read below run
    // under one read lock: no other writer's group can be half seen.
    const bool missLocked = cursor && !FTableManager.StrictChangeDetection();
    if (missLocked && cursor->ReadLockAndDetectChanges())
        return false;
    // The read lock of the miss goes at its end: a failed unlock is the
    // read's error on the success path, and only logged when the scope is
    // left by another error (never thrown from a destructor).
    kvx::TScopeGuard missEnd([&] {
        if (missLocked)
            cursor->EndMissRead();
    });

    std::int64_t count = 1;
    bool scan = false;
    std::uint32_t span = 0;
    if (readAhead && direction != 0) {
        count = CursorReadAhead(cursor, direction);
        scan = count > 1;
        if (count <= 1 && direction == 1 && copyOut)
            span = SpanReadCount(cursor, bufferNum);
        const auto next = FBuffers.empty() || bufferNum > FBuffers.rbegin()->first ? FBuffers.end()
                                                                                    : FBuffers.lower_bound(bufferNum);
        const bool cachedOnBothSides = next != FBuffers.begin() && next != FBuffers.end();
        std::int64_t limit = 0;
        if (direction == 1)
            limit = cachedOnBothSides ? static_cast<std::int64_t>(next->first) - bufferNum
                                      : static_cast<std::int64_t>(IOBlocksUsed()) - bufferNum + 1;
        else
            limit = cachedOnBothSides ? static_cast<std::int64_t>(bufferNum) - std::prev(next)->first
                                      : static_cast<std::int64_t>(bufferNum);
        count = std::max<std::int64_t>(std::min(count, limit), 1);
    }
    const bool wholeTableOnce = cursor != nullptr && cursor->ReadsWholeTableOnce();
    b = ReadBlocks(definitionPos, bufferNum, direction, static_cast<std::uint32_t>(count),
                   missLocked ? cursor : nullptr, scan, copyOut, span, wholeTableOnce);
    if (!b && missLocked) {
        missEnd.Release();
        return false;
    }
    if (!b || b->Number() != bufferNum)
        RaiseFileCorrupt();
    missEnd.Release();
    b->IncUseCount();
    bufferToGet = b;
    return true;
}

std::uint32_t TQUELDABufferedFile::SpanReadCount(TQUELDABufferCursor* cursor, std::uint32_t bufferNum)
{
    // A span takes the area only from another span: a scan's area stays for
    // the scan's next misses, and an area that a fill or a lend uses stays
    // as it is.
    const std::uint32_t blockSize = IOBlockSize();
    if (cursor == nullptr || blockSize == 0 || FScanFilling || (FScanFirst != FScanEnd && !FScanSpan) ||
        bufferNum > IOBlocksUsed())
        return 0;
    const std::uint32_t most =
        std::min(std::min(ScanReadBytes(), SpanReadBytes) / blockSize, IOBlocksUsed() - bufferNum + 1);
    if (most < 2)
        return 0;
    const std::uint32_t span = cursor->ReadAheadSpan(bufferNum, most, std::max(SpanGapBytes / blockSize, 1u));
    return span > 1 && span <= most ? span : 0;
}

std::uint32_t TQUELDABufferedFile::ScanReadCount(std::uint32_t bufferNum, std::uint32_t count, bool scan)
{
    const std::uint32_t blockSize = IOBlockSize();
    const std::uint32_t most = blockSize > 0 ? ScanReadBytes() / blockSize : 0;
    // The scan goes on where the last forward miss ended, or past blocks
    // the cache held there.
    const bool follows = scan && FScanRun > 0 && bufferNum >= FScanNext && bufferNum - FScanNext < FScanRun;
    if (!follows || most <= count) {
        FScanRun = count;
        return count;
    }
    FScanRun = static_cast<std::uint32_t>(std::min<std::uint64_t>(2ULL * FScanRun, most));
    const std::uint64_t left = IOBlocksUsed() >= bufferNum ? IOBlocksUsed() - bufferNum + 1ULL : 0;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(count, std::min<std::uint64_t>(FScanRun, left)));
}

TQUELDABufferedFile::TScanTake TQUELDABufferedFile::FindInScanArea(TQUELDABufferCursor* cursor,
                                                                  std::uint32_t bufferNum, std::uint8_t direction,
                                                                  const unsigned char*& bytes)
{
    bytes = nullptr;
    // Only a forward reader's block that the area holds and the cache does
    // not: blocks the cache holds (changed ones above all) come from there.
    if (direction != 1 || FScanFilling || bufferNum < FScanFirst || bufferNum >= FScanEnd || bufferNum == 0 ||
        bufferNum > IOBlocksUsed() || FindBuffer(bufferNum) != nullptr)
        return TScanTake::stNotInArea;
    const std::uint32_t blockSize = IOBlockSize();
    if (bufferNum < FScanCheckedFirst || bufferNum >= FScanCheckedEnd) {
        // The miss GetBuffer would see here: the same check under the same
        // rules, and the same blocks it would have filled into the cache
        // (the read-ahead's count, bounded by the blocks cached after it
        // and the area's end) taken without a check afterwards.
        ++FCacheMisses;
        const bool missLocked = cursor && !FTableManager.StrictChangeDetection();
        if (missLocked && cursor->ReadLockAndDetectChanges())
            return TScanTake::stChanged;
        kvx::TScopeGuard missEnd([&] {
            if (missLocked)
                cursor->EndMissRead();
        });
        // The check may have emptied the cache and the area (a change of
        // this table's files found under the lock), and so may the count
        // of the read-ahead (a cursor in an index's order reads index pages
        // for it, whose misses look for changes too): then the block is
        // read the ordinary way.
        const std::int64_t readAhead = CursorReadAhead(cursor, direction);
        if (bufferNum < FScanFirst || bufferNum >= FScanEnd || FindBuffer(bufferNum) != nullptr) {
            missEnd.Release();
            if (missLocked)
                cursor->EndMissRead();
            return TScanTake::stNotInArea;
        }
        const auto next = FBuffers.empty() || bufferNum > FBuffers.rbegin()->first ? FBuffers.end()
                                                                                    : FBuffers.lower_bound(bufferNum);
        std::int64_t count = std::min<std::int64_t>(readAhead, FScanEnd - bufferNum);
        if (next != FBuffers.end())
            count = std::min<std::int64_t>(count, static_cast<std::int64_t>(next->first) - bufferNum);
        const auto n = static_cast<std::uint32_t>(std::max<std::int64_t>(count, 1));
        ScanReadCount(bufferNum, n, readAhead > 1);
        FScanNext = bufferNum + n;
        FScanCheckedFirst = bufferNum;
        FScanCheckedEnd = bufferNum + n;
        missEnd.Release();
        if (missLocked)
            cursor->EndMissRead();
    }
    bytes = FScanBuffer.data() + static_cast<std::size_t>(bufferNum - FScanBase) * blockSize;
    ++FScanTakes;
    return TScanTake::stTaken;
}

TQUELDABufferedFile::TScanTake TQUELDABufferedFile::TakeFromScanArea(TQUELDABufferCursor* cursor,
                                                                    std::uint32_t bufferNum, std::uint8_t direction,
                                                                    unsigned char* out, std::uint32_t outSize)
{
    const unsigned char* bytes = nullptr;
    const TScanTake take = FindInScanArea(cursor, bufferNum, direction, bytes);
    if (take != TScanTake::stTaken)
        return take;
    std::memcpy(out, bytes, std::min(outSize, IOBlockSize()));
    // The scan has taken the area up to the file's end, or the span its
    // last block: its memory goes.
    if (bufferNum + 1 == FScanEnd && (FScanEnd > IOBlocksUsed() || FScanSpan))
        DropScanArea(true);
    return TScanTake::stTaken;
}

std::int32_t TQUELDABufferedFile::ReadLocked(std::int64_t pos, void* buffer, std::uint32_t size, bool allowShort)
{
    LockFile();
    std::int32_t n = 0;
    try {
        Seek(pos, 0);
        n = Read(buffer, static_cast<std::int32_t>(size), allowShort);
    } catch (...) {
        UnlockFile();
        throw;
    }
    UnlockFile();
    return n;
}

TQUELDABufferedFile::TScanTake TQUELDABufferedFile::ReadPastCache(TQUELDABufferCursor* cursor,
                                                                 std::uint32_t bufferNum, unsigned char* out,
                                                                 std::uint32_t outSize)
{
    // A cache that may still grow takes the block (a table it holds whole
    // finds it there next time); so does a cache that keeps every block.
    const std::uint32_t blockSize = IOBlockSize();
    if (cursor == nullptr || bufferNum == 0 || bufferNum > IOBlocksUsed() || blockSize == 0 || FBufferAll ||
        FScanFilling || static_cast<std::int64_t>(FBuffers.size()) < FCapacity ||
        (bufferNum >= FScanFirst && bufferNum < FScanEnd) || FindBuffer(bufferNum) != nullptr)
        return TScanTake::stNotInArea;
    // The miss as GetBuffer's: checked for other users' changes, read under
    // the table's read lock or validated after an unlocked read.
    const bool missLocked = !FTableManager.StrictChangeDetection();
    if (missLocked && cursor->ReadLockAndDetectChanges())
        return TScanTake::stChanged;
    kvx::TScopeGuard missEnd([&] {
        if (missLocked)
            cursor->EndMissRead();
    });
    ++FCacheMisses;
    const std::uint32_t size = std::min(outSize, blockSize);
    const std::int64_t pos = HeaderSize() + static_cast<std::int64_t>(bufferNum - 1) * blockSize;
    const bool allowShort = (Exclusive() || FTableManager.InTransaction()) && FTableManager.WrittenTo();
    const auto readBlock = [&] { return ReadLocked(pos, out, size, allowShort); };
    std::int32_t got = readBlock();
    if (missLocked && !cursor->MissReadValid()) {
        // The read may have seen part of another process's write group:
        // once more under the read lock (or the caches go, and the caller
        // repeats).
        if (cursor->ReadLockAndDetectChanges()) {
            missEnd.Release();
            return TScanTake::stChanged;
        }
        ++FReads;
        got = readBlock();
    }
    ++FReads;
    FTotalReads += got;
    if (!allowShort && got >= 0 && static_cast<std::uint32_t>(got) < size)
        RaiseReadError(got);
    // Past a short read the block reads as zeros, as a filled buffer does.
    const std::uint32_t kept = got > 0 ? static_cast<std::uint32_t>(got) : 0u;
    if (kept < outSize)
        std::memset(out + kept, 0, outSize - kept);
    missEnd.Release();
    if (missLocked)
        cursor->EndMissRead();
    return TScanTake::stTaken;
}

const unsigned char* TQUELDABufferedFile::LendFromScanArea(TQUELDABufferCursor* cursor, std::uint32_t bufferNum,
                                                          TScanTake& take)
{
    const unsigned char* bytes = nullptr;
    take = FLending ? TScanTake::stNotInArea : FindInScanArea(cursor, bufferNum, 1, bytes);
    if (take != TScanTake::stTaken)
        return nullptr;
    // Until the lend ends, reads (of any cursor of this file) neither use
    // nor replace the area, and a drop keeps its memory: the bytes lent stay
    // where they are and as they were read.
    FLending = true;
    FLendFilling = FScanFilling;
    FScanFilling = true;
    FLendDrops = bufferNum + 1 == FScanEnd && FScanEnd > IOBlocksUsed();
    return bytes;
}

TQUELDABuffer* TQUELDABufferedFile::HoldCachedBuffer(std::uint32_t bufferNum, std::uint8_t direction)
{
    // The block after the file's last one is a new block for GetBuffer,
    // never a hit.
    if (bufferNum == 0 || bufferNum > IOBlocksUsed())
        return nullptr;
    TQUELDABuffer* b = FindBuffer(bufferNum);
    if (b == nullptr || (b->IsDirty() && !b->WriteFlag()))
        return nullptr;
    MoveToFront(b);
    ++FCacheHits;
    ++FCachedLooks;
    b->IncUseCount();
    DropScanAreaAtEnd(bufferNum, direction);
    return b;
}

void TQUELDABufferedFile::EndScanLend()
{
    if (!FLending)
        return;
    FLending = false;
    FScanFilling = FLendFilling;
    if (FLendDrops) {
        FLendDrops = false;
        DropScanArea(true);
    }
}

void TQUELDABufferedFile::DropScanAreaAtEnd(std::uint32_t bufferNum, std::uint8_t direction)
{
    if (direction != 2 && FScanEnd != 0 && bufferNum + 1 == FScanEnd && FScanEnd > IOBlocksUsed())
        DropScanArea(true);
}

void TQUELDABufferedFile::DropScanArea(bool release)
{
    FScanFirst = 0;
    FScanEnd = 0;
    FScanSpan = false;
    FScanCheckedFirst = 0;
    FScanCheckedEnd = 0;
    if (release && !FScanFilling)
        TQUELDAReadBytes().swap(FScanBuffer);
}

void TQUELDABufferedFile::ForgetScanBytes(std::int64_t pos, std::int32_t numBytes)
{
    if (FScanFirst == FScanEnd)
        return;
    const std::int64_t blockSize = IOBlockSize();
    const std::int64_t areaStart = HeaderSize() + static_cast<std::int64_t>(FScanFirst - 1) * blockSize;
    const std::int64_t areaEnd = HeaderSize() + static_cast<std::int64_t>(FScanEnd - 1) * blockSize;
    if (numBytes == 0) {
        // A cut: the blocks from pos on are gone.
        if (pos < areaEnd)
            DropScanArea(false);
        return;
    }
    const std::int64_t end = pos + numBytes;
    if (end <= areaStart || pos >= areaEnd)
        return;
    // A write among the blocks the scan has passed (a changed record
    // written back while the scan goes on) leaves those after it.
    if (blockSize > 0) {
        const std::int64_t after = (end - HeaderSize() + blockSize - 1) / blockSize + 1;
        if (after < FScanEnd) {
            FScanFirst = static_cast<std::uint32_t>(after);
            return;
        }
    }
    DropScanArea(false);
}

TQUELDABuffer* TQUELDABufferedFile::ReadBlocks(std::uint8_t definitionPos, std::uint32_t bufferNum,
                                               std::uint8_t direction, std::uint32_t count,
                                               TQUELDABufferCursor* missCursor, bool scan, bool copyOut,
                                               std::uint32_t span, bool wholeTableOnce)
{
    ++FCacheMisses;
    const std::uint32_t blockSize = IOBlockSize();
    const bool backward = direction == 2;
    const std::uint32_t firstBlock = backward ? bufferNum - count + 1 : bufferNum;
    const std::int64_t pos = HeaderSize() + static_cast<std::int64_t>(firstBlock - 1) * blockSize;
    // A read that runs while the scan area fills buffers (a spill's) leaves
    // the area alone.
    const bool forward = !backward && !FScanFilling;
    // A read of one block without a direction (a record read again under
    // its lock, a free slot looked at) takes the block from the area where
    // the area holds it, but is no step of the scan: the scan's run and
    // place stay, so that its reads go on growing where it left them.
    const bool scanStep = forward && direction == 1;

    // The record of the fill below: a write of a block in its range while
    // it runs (a flush for a buffer to reuse) sets the buffer's read flag,
    // so the older bytes read do not replace what was written.
    struct TFillEnd {
        TQUELDABufferedFile* f;
        std::int64_t pos = f->FReadFilePos;
        std::uint32_t size = f->FReadSize;
        bool filling = f->FScanFilling;
        ~TFillEnd()
        {
            f->FReadFilePos = pos;
            f->FReadSize = size;
            f->FScanFilling = filling;
        }
    };
    // Blocks the scan area holds come from there, without a read.
    if (forward && bufferNum >= FScanFirst && bufferNum < FScanEnd) {
        const std::uint32_t n = std::min(count, FScanEnd - bufferNum);
        if (scanStep)
            ScanReadCount(bufferNum, n, scan);
        TQUELDABuffer* result = nullptr;
        {
            TFillEnd fillEnd{this};
            FReadFilePos = pos;
            FReadSize = blockSize * n;
            FScanFilling = true;
            const unsigned char* bytes =
                FScanBuffer.data() + static_cast<std::size_t>(bufferNum - FScanBase) * blockSize;
            result = FillBlocks(definitionPos, bufferNum, firstBlock, n, false, bytes,
                                static_cast<std::int64_t>(n) * blockSize);
        }
        if (scanStep)
            FScanNext = bufferNum + n;
        // The area has been taken up to the file's end: its memory goes.
        if (bufferNum + n == FScanEnd && FScanEnd > IOBlocksUsed())
            DropScanArea(true);
        return result;
    }
    // A span is no step of a scan: the scan's run and place stay.
    const bool spans = scanStep && copyOut && span > count;
    const std::uint32_t readCount = spans ? span : scanStep ? ScanReadCount(bufferNum, count, scan) : count;

    const std::uint64_t readSize64 = static_cast<std::uint64_t>(blockSize) * readCount;
    if (readSize64 > 0x7FFFFFFF)
        RaiseFileCorrupt();
    const auto readSize = static_cast<std::uint32_t>(readSize64);
    const std::uint32_t fillSize = blockSize * count;

    // The read area is the file's own, kept from miss to miss; a read that
    // runs while this one fills buffers gets an area of its own. A scan's
    // read goes into the scan area; for a reader that copies its blocks out
    // only the asked block goes into the cache.
    // The first forward miss of a reader that copies out reads its
    // read-ahead into the area where the file asks for it (and reads into
    // an area at all): the blocks after the asked one are then taken out
    // of the area as the hits on them would have been, without a cache
    // buffer made for each.
    const bool firstToArea = scanStep && copyOut && !spans && count > 1 && readCount == count &&
                             ScanReadBytes() != 0 && (wholeTableOnce || FirstMissThroughScanArea());
    const bool toScan = readCount > count || firstToArea;
    const bool areaOnly = toScan && copyOut;
    if (toScan)
        DropScanArea(false);
    TQUELDAReadBytes area = toScan ? std::move(FScanBuffer) : std::move(FReadArea);
    if (area.size() < readSize)
        area.resize(readSize);
    struct TReadEnd {
        TQUELDABufferedFile* f;
        TQUELDAReadBytes& area;
        bool toScan;
        ~TReadEnd()
        {
            TQUELDAReadBytes& home = toScan ? f->FScanBuffer : f->FReadArea;
            if (area.capacity() > home.capacity())
                home = std::move(area);
        }
    } readEnd{this, area, toScan};

    // A short read is refused where the blocks asked for must all be there;
    // what a scan reads past them may end early (the area then holds the
    // whole blocks read).
    const bool allowShort = (Exclusive() || FTableManager.InTransaction()) && FTableManager.WrittenTo();
    const auto readArea = [&] { return ReadLocked(pos, area.data(), readSize, allowShort || toScan); };
    std::int32_t got = readArea();
    // A miss that read without the table's read lock: another process may
    // have begun a write group meanwhile. Then the blocks are not used; the
    // read lock is taken (with its change detection) and they are read again.
    if (missCursor != nullptr && !missCursor->MissReadValid()) {
        if (missCursor->ReadLockAndDetectChanges())
            return nullptr;
        ++FReads;
        got = readArea();
    }
    ++FReads;
    FTotalReads += got;
    if (!allowShort && got >= 0 && static_cast<std::uint32_t>(got) < fillSize)
        RaiseReadError(got);
    // Past a short read the blocks read as zeros.
    if (got >= 0 && static_cast<std::uint32_t>(got) < fillSize)
        std::fill(area.begin() + got, area.begin() + fillSize, static_cast<unsigned char>(0));

    TQUELDABuffer* result = nullptr;
    {
        TFillEnd fillEnd{this};
        FReadFilePos = pos;
        FReadSize = fillSize;
        if (toScan) {
            // The whole blocks read stay for the next misses.
            FScanFilling = true;
            FScanBase = bufferNum;
            FScanFirst = bufferNum;
            FScanEnd = bufferNum + static_cast<std::uint32_t>(std::max(got, 0)) / blockSize;
            FScanSpan = spans;
        }
        if (areaOnly) {
            // The asked block, and the blocks of the read-ahead the cache
            // holds, as the fill of every block would leave them.
            const std::uint32_t end = bufferNum + count;
            for (auto it = FBuffers.upper_bound(bufferNum); it != FBuffers.end() && it->first < end;) {
                const std::uint32_t held = it->first;
                const std::size_t offset = static_cast<std::size_t>(held - bufferNum) * blockSize;
                FillBlocks(definitionPos, held, held, 1, false, area.data() + offset,
                           got - static_cast<std::int64_t>(offset));
                it = FBuffers.upper_bound(held);
            }
            result = FillBlocks(definitionPos, bufferNum, bufferNum, 1, false, area.data(), got);
        } else {
            result = FillBlocks(definitionPos, bufferNum, firstBlock, count, backward, area.data(), got);
        }
    }
    if (areaOnly) {
        // The others come out of the area without the check of a miss, as
        // the cache's hits on them would have (a span's: as the hits on the
        // blocks of a read-ahead that had filled them all).
        FScanCheckedFirst = bufferNum + 1;
        FScanCheckedEnd = bufferNum + (spans ? readCount : count);
    }
    if (scanStep && !spans)
        FScanNext = bufferNum + count;
    return result;
}

TQUELDABuffer* TQUELDABufferedFile::FillBlocks(std::uint8_t definitionPos, std::uint32_t bufferNum,
                                               std::uint32_t firstBlock, std::uint32_t count, bool backward,
                                               const unsigned char* area, std::int64_t got)
{
    const std::uint32_t blockSize = IOBlockSize();
    // A buffer that takes its block whole holds the file's bytes: on its
    // first change it keeps them for the journal (nothing is copied for a
    // block only read), or, where its file form need not repeat the bytes
    // read, it keeps a copy of them now. Not when a write of the block ran
    // after the read (its read flag is set then: the buffer keeps what was
    // written) or the read ended before the block's end.
    const bool copyRead = KeepsDiskBytes() && !FileFormRepeatsRead();
    const auto held = [&](TQUELDABuffer* b, const unsigned char* bytes) {
        if (copyRead) {
            b->KeepDiskBytes(bytes, blockSize);
            ++FDiskBytesCopies;
        } else {
            b->HoldsDiskForm(bytes, blockSize);
        }
    };
    TQUELDABuffer* result = nullptr;
    for (std::uint32_t step = 0; step < count; ++step) {
        // The requested block is handled last.
        const std::uint32_t k = backward ? step : count - 1 - step;
        const std::uint32_t block = firstBlock + k;
        const unsigned char* bytes = area + static_cast<std::size_t>(k) * blockSize;
        const bool whole = got >= 0 && static_cast<std::uint64_t>(got) >= static_cast<std::uint64_t>(k + 1) * blockSize;
        TQUELDABuffer* b = FindBuffer(block);
        if (b) {
            if (b->UseCount() == 0 && !b->IsDirty()) {
                ++FBufferFills;
                const bool takes = !b->ReadFlag();
                if (takes)
                    b->ForgetDiskBytes();
                b->Read(bytes);
                if (takes && whole)
                    held(b, bytes);
            }
        } else {
            // The read fills the new buffer: it is not zeroed first (and is
            // zeroed after all when the read refuses the block, so that no
            // other block's bytes stay under this number).
            b = AllocateBuffer(definitionPos, block, true);
            ++FBufferFills;
            try {
                b->Read(bytes);
            } catch (...) {
                b->ZeroBytes();
                throw;
            }
            if (whole)
                held(b, bytes);
        }
        if (block == bufferNum)
            result = b;
    }
    return result;
}

void TQUELDABufferedFile::PutBuffer(TQUELDABuffer* bufferToRelease)
{
    if (!bufferToRelease)
        return;
    if (!FDetached.empty()) {
        const auto it = std::find_if(FDetached.begin(), FDetached.end(),
                                     [&](const auto& d) { return d.get() == bufferToRelease; });
        if (it != FDetached.end()) {
            bufferToRelease->DecUseCount();
            if (bufferToRelease->UseCount() == 0)
                FDetached.erase(it);
            return;
        }
    }
    bufferToRelease->DecUseCount();
    if (bufferToRelease->IsDirty() && !bufferToRelease->WriteFlag()) {
        bufferToRelease->SetWriteFlag(true);
        FWriteBuffers.push_back(bufferToRelease);
    }
}

// --- Write-back ---------------------------------------------------------------

void TQUELDABufferedFile::WriteRun(const std::vector<TQUELDABuffer*>& run)
{
    const std::uint32_t blockSize = IOBlockSize();
    // The file's largest run's memory, reused (a large run is not
    // allocated and faulted in afresh for every write, nor zeroed again
    // where it grows back after a smaller run); each block's file form
    // writes its every byte, so the area is not zeroed first.
    std::vector<unsigned char>& area = FWriteArea;
    const std::size_t runBytes = static_cast<std::size_t>(blockSize) * run.size();
    if (area.size() < runBytes)
        area.resize(runBytes);
    for (std::size_t k = 0; k < run.size(); ++k) {
        TQUELDABuffer* b = run[k];
        b->Write(area.data() + k * blockSize);
        const std::int64_t blockPos = HeaderSize() + static_cast<std::int64_t>(b->Number() - 1) * blockSize;
        if (FReadSize > 0 && blockPos >= FReadFilePos && blockPos < FReadFilePos + FReadSize)
            b->SetReadFlag(true);
    }
    try {
        LockFile();
        try {
            Seek(HeaderSize() + static_cast<std::int64_t>(run.front()->Number() - 1) * blockSize, 0);
            Write(area.data(), static_cast<std::int32_t>(runBytes));
        } catch (...) {
            UnlockFile();
            throw;
        }
        UnlockFile();
    } catch (...) {
        // Not on disk: the blocks stay changed and queued, and what the file
        // holds of them now is not known.
        for (TQUELDABuffer* b : run) {
            b->SetIsDirty(true);
            b->SetWriteFlag(true);
            b->SetReadFlag(false);
            b->ForgetDiskBytes();
        }
        throw;
    }
    // The blocks hold what their file now holds (copied only on a change).
    for (std::size_t k = 0; k < run.size(); ++k)
        run[k]->HoldsDiskForm(area.data() + k * blockSize, blockSize);
    FTableManager.SetWrittenTo(true);
    ++FWrites;
}

bool TQUELDABufferedFile::KeepsDiskBytes() const
{
    return FJournal != nullptr && FJournal->Enabled();
}

bool TQUELDABufferedFile::JournalNeedsBlock(std::uint32_t bufferNum) const
{
    if (FJournal == nullptr || bufferNum == 0)
        return true;
    const std::int64_t blockSize = IOBlockSize();
    return FJournal->NeedsOldBytes(FJournalFileID, HeaderSize() + static_cast<std::int64_t>(bufferNum - 1) * blockSize,
                                   blockSize);
}

void TQUELDABufferedFile::ForgetDiskBytes(std::int64_t pos, std::int32_t numBytes)
{
    const std::int64_t blockSize = IOBlockSize();
    if (FBuffers.empty() || blockSize <= 0)
        return;
    const std::int64_t from = std::max<std::int64_t>(pos - HeaderSize(), 0) / blockSize + 1;
    auto it = FBuffers.lower_bound(static_cast<std::uint32_t>(std::min<std::int64_t>(from, UINT32_MAX)));
    if (numBytes == 0) {
        for (; it != FBuffers.end(); ++it)
            it->second->ForgetDiskBytes();
        return;
    }
    const std::int64_t end = pos + numBytes - HeaderSize();
    if (end <= 0)
        return;
    const std::int64_t to = (end - 1) / blockSize + 1;
    for (; it != FBuffers.end() && static_cast<std::int64_t>(it->first) <= to; ++it)
        it->second->ForgetDiskBytes();
}

void TQUELDABufferedFile::Write(const void* buffer, std::int32_t numBytes)
{
    // The blocks written no longer hold what was read (a run written from
    // the cache keeps its new bytes afterwards), nor does the scan area.
    ForgetDiskBytes(GetPos(), numBytes);
    ForgetScanBytes(GetPos(), numBytes);
    if (FJournal != nullptr && FJournal->Enabled()) {
        LockFile();
        try {
            const std::int64_t pos = GetPos();
            FJournal->BeforeWrite(FJournalFileID, pos, numBytes);
            Seek(pos, 0);
        } catch (...) {
            UnlockFile();
            throw;
        }
        UnlockFile();
    }
    TQUELDAEngineFile::Write(buffer, numBytes);
}

void TQUELDABufferedFile::JournalQueuedBlocks()
{
    if (FJournal == nullptr || !FJournal->Enabled())
        return;
    const std::uint32_t blockSize = IOBlockSize();
    // A block whose bytes in the file the cache kept is journalled from
    // them; the others are read back.
    const auto protect = [&](const TQUELDABuffer* b) {
        FJournal->Protect(FJournalFileID, HeaderSize() + static_cast<std::int64_t>(b->Number() - 1) * blockSize,
                          blockSize, b->DiskBytes(blockSize));
    };
    if (Exclusive()) {
        for (const auto& [number, b] : FBuffers)
            if (b->WriteFlag() && b->UseCount() == 0)
                protect(b.get());
    } else {
        for (const TQUELDABuffer* b : FWriteBuffers)
            protect(b);
    }
}

void TQUELDABufferedFile::JournalBlocksAhead(std::vector<std::uint32_t> numbers)
{
    if (FJournal == nullptr || !FJournal->Enabled() || numbers.empty())
        return;
    const std::int64_t blockSize = IOBlockSize();
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i + 1;
        while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1)
            ++j;
        if (numbers[i] > 0)
            FJournal->Protect(FJournalFileID, HeaderSize() + static_cast<std::int64_t>(numbers[i] - 1) * blockSize,
                              static_cast<std::int64_t>(j - i) * blockSize);
        i = j;
    }
}

bool TQUELDABufferedFile::SpillBuffers()
{
    // The queued buffers not in use are written; those in use stay queued.
    std::vector<TQUELDABuffer*> keep;
    std::vector<TQUELDABuffer*> spill;
    for (TQUELDABuffer* b : FWriteBuffers)
        (b->UseCount() > 0 ? keep : spill).push_back(b);
    if (Exclusive()) {
        spill.clear();
        for (const auto& [number, b] : FBuffers)
            if (b->WriteFlag() && b->UseCount() == 0)
                spill.push_back(b.get());
    }
    if (spill.empty())
        return false;
    std::sort(spill.begin(), spill.end(),
              [](const TQUELDABuffer* a, const TQUELDABuffer* b) { return a->Number() < b->Number(); });
    FWriteBuffers = spill;
    const bool hold = FHoldDirtyBuffers;
    FHoldDirtyBuffers = false;
    try {
        FlushBuffers(false);
    } catch (...) {
        FHoldDirtyBuffers = hold;
        FWriteBuffers.insert(FWriteBuffers.end(), keep.begin(), keep.end());
        throw;
    }
    FHoldDirtyBuffers = hold;
    FWriteBuffers = keep;
    return true;
}

bool TQUELDABufferedFile::FlushBuffers(bool syncAfter)
{
    if (FHoldDirtyBuffers)
        return false;
    if (Exclusive()) {
        FWriteBuffers.clear();
        for (const auto& [number, b] : FBuffers)
            if (b->WriteFlag() && b->UseCount() == 0)
                FWriteBuffers.push_back(b.get());
    }
    if (FWriteBuffers.empty())
        return false;
    if (FJournal != nullptr && FJournal->Enabled()) {
        // One sync of the journal for all the runs below.
        JournalQueuedBlocks();
        FJournal->SyncJournal();
    }
    // Adjacent blocks go out together up to WriteRunBytes: the write area
    // stays within it.
    const std::uint32_t runBytes = WriteRunBytes();
    const std::size_t runBlocks = runBytes > 0 && IOBlockSize() > 0
                                      ? std::max<std::size_t>(runBytes / IOBlockSize(), 1)
                                      : FWriteBuffers.size();
    std::size_t i = 0;
    try {
        while (i < FWriteBuffers.size()) {
            std::size_t j = i + 1;
            while (j < FWriteBuffers.size() && j - i < runBlocks &&
                   FWriteBuffers[j]->Number() == FWriteBuffers[j - 1]->Number() + 1)
                ++j;
            std::vector<TQUELDABuffer*> run(FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(i),
                                            FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(j));
            for (TQUELDABuffer* b : run)
                if (b->UseCount() > 0)
                    RaiseFileCorrupt();
            WriteRun(run);
            i = j;
        }
    } catch (...) {
        FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(i));
        throw;
    }
    FWriteBuffers.clear();
    if (syncAfter && FTableManager.ForceBufferFlush())
        Sync();
    return true;
}

void TQUELDABufferedFile::FreeBuffers()
{
    DropScanArea(true);
    FFirstBuffer = nullptr;
    FLastBuffer = nullptr;
    FWriteBuffers.clear();
    std::int64_t freed = 0;
    for (auto& [number, b] : FBuffers) {
        if (b->UseCount() > 0 && IsOpen())
            FDetached.push_back(std::move(b));
        else
            freed += static_cast<std::int64_t>(b->MemoryBytes());
    }
    FBuffers.clear();
    OSGiveBackMemory(freed);
}

bool TQUELDABufferedFile::FreeBuffersAbove(std::int32_t limit)
{
    std::int64_t excess = static_cast<std::int64_t>(FBuffers.size()) - limit;
    if (excess <= 0)
        return false;
    // The victims leave the recency list as they are chosen (the walk goes
    // on from the one before), so the map is walked once, to drop them.
    std::size_t chosen = 0;
    std::int64_t freed = 0;
    for (TQUELDABuffer* b = FLastBuffer; b && excess > 0;) {
        TQUELDABuffer* prev = b->FPrevBuffer;
        if (!b->IsDirty() && !b->WriteFlag() && b->UseCount() == 0) {
            b->FVictim = true;
            Unlink(b);
            freed += static_cast<std::int64_t>(b->MemoryBytes());
            --excess;
            ++chosen;
        }
        b = prev;
    }
    if (chosen * 2 > FBuffers.size()) {
        // Most buffers go (a large transaction's end): the few that stay
        // move to a map of their own, node by node (nothing allocated), and
        // the old map goes whole, without a rebalance for every buffer.
        std::map<std::uint32_t, std::unique_ptr<TQUELDABuffer>> kept;
        for (auto it = FBuffers.begin(); it != FBuffers.end();) {
            const auto next = std::next(it);
            if (!it->second->FVictim)
                kept.insert(kept.end(), FBuffers.extract(it));
            it = next;
        }
        FBuffers.swap(kept);
    } else if (chosen > 0) {
        std::erase_if(FBuffers, [](const auto& entry) { return entry.second->FVictim; });
    }
    FFreedBytes += freed;
    return excess > 0;
}

std::size_t TQUELDABufferedFile::CacheMemoryBytes() const
{
    std::size_t bytes = FReadArea.capacity() + FWriteArea.capacity() + FScanBuffer.capacity();
    for (const auto& [number, b] : FBuffers)
        bytes += b->MemoryBytes();
    for (const auto& b : FDetached)
        bytes += b ? b->MemoryBytes() : 0;
    return bytes;
}

void TQUELDABufferedFile::AdjustBuffers()
{
    // After a large transaction the cache shrinks from its whole size to its
    // limit at once: one buffer at a time cost time in the square of the
    // cache's size.
    const std::int32_t limit = std::max(CacheBufferLimit(), 1);
    FFreedBytes = 0;
    if (FreeBuffersAbove(limit) && Exclusive() && FlushBuffers())
        FreeBuffersAbove(limit);
    FCapacity = std::max<std::int32_t>(static_cast<std::int32_t>(FBuffers.size()), limit);
    // A large transaction's end: the write area goes with its buffers, and
    // their memory back to the system.
    if (FFreedBytes > 0) {
        FFreedBytes += static_cast<std::int64_t>(FWriteArea.capacity());
        std::vector<unsigned char>().swap(FWriteArea);
    }
    OSGiveBackMemory(FFreedBytes);
    FFreedBytes = 0;
}
