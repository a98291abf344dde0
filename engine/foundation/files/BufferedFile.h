// A buffered engine file: a header followed by fixed-size blocks numbered
// from 1, with a cache of blocks: lookup through a most-recently-used chain
// and a list sorted by block number, read-ahead on a miss, deferred writing
// of changed blocks in runs of adjacent blocks, and a size limit with reuse
// of the least recently used clean buffer. The storage core's data, index
// and BLOB files fill in the block geometry and header routines.
// Not thread-safe: the owning table manager serialises all calls.
#pragma once

#include "engine/foundation/files/Buffer.h"
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/files/Journal.h"
#include "engine/foundation/files/StorageLinks.h"

#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Bytes that a file read fills before they are looked at: grown without
// being zeroed first (a scan's area is megabytes, read anew each scan).
template <typename T>
struct TQUELDAReadBytesAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = TQUELDAReadBytesAllocator<U>;
    };
    TQUELDAReadBytesAllocator() = default;
    template <typename U>
    TQUELDAReadBytesAllocator(const TQUELDAReadBytesAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using TQUELDAReadBytes = std::vector<unsigned char, TQUELDAReadBytesAllocator<unsigned char>>;

class TQUELDABufferedFile : public TQUELDAEngineFile {
public:
    // With the process's engine manager's file registries.
    explicit TQUELDABufferedFile(TQUELDABufferTable& tableManager);
    TQUELDABufferedFile(TQUELDAFileServices& services, TQUELDABufferTable& tableManager);
    ~TQUELDABufferedFile() override;

    // --- Filled in by the storage core ---------------------------------
    virtual std::unique_ptr<TQUELDABuffer> NewCacheBuffer() = 0;
    // Raises the file's corruption error (data 8962, BLOB 8963, index 8965).
    [[noreturn]] virtual void RaiseFileCorrupt() = 0;
    // Called before block IOBlocksUsed + 1 is created; raises 9479 when the
    // file may not grow.
    virtual void CheckFileCapacity() = 0;
    // Counts the new last block (IOBlocksUsed grows by one).
    virtual void CountNewBlock() = 0;
    // Most buffers the cache may hold (see QUELDACacheBufferLimit).
    virtual std::int32_t CacheBufferLimit() = 0;
    // Most buffers the cache may hold during a transaction of a journalled
    // file before it reuses clean ones (its changed buffers grow it further
    // up to the spill); base: CacheBufferLimit.
    virtual std::int32_t TransactionBufferLimit() { return CacheBufferLimit(); }
    // Buffers kept in reserve for read-ahead on a shared file.
    virtual std::int32_t ReadAheadCap() = 0;
    virtual std::uint32_t IOBlockSize() const = 0;
    virtual std::uint32_t BufferSize() const = 0;
    virtual std::int64_t HeaderSize() const = 0;
    virtual std::uint32_t IOBlocksUsed() const = 0;
    virtual std::uint32_t LastUpdateStamp() const = 0;
    virtual std::uint8_t MRUBuffers() const = 0;
    virtual std::uint8_t BufferExpand() const = 0;
    // Blocks to read at once for a cursor moving in direction; base: 1.
    virtual std::int32_t CursorReadAhead(TQUELDABufferCursor* cursor, std::uint8_t direction);
    // Most bytes one read of a forward scan takes (see ReadBlocks); 0, the
    // base: a miss reads what CursorReadAhead asks for and no more.
    virtual std::uint32_t ScanReadBytes() const { return 0; }
    // A forward reader that copies its blocks out (see GetBuffer's copyOut)
    // takes the read-ahead of its first miss through the scan area too, as
    // it takes the later misses' reads: only the asked block goes into a
    // cache buffer. For a file read front to back by the process that
    // wrote it and nobody else (a statement's own result), whose blocks
    // would otherwise each get a buffer made for one read; base: false.
    // A cursor that reads the whole table once (ReadsWholeTableOnce) asks
    // for the same on any file.
    virtual bool FirstMissThroughScanArea() const { return false; }
    // Most bytes one write of adjacent changed blocks takes (at least one
    // block); 0, the base: a run is written whole.
    virtual std::uint32_t WriteRunBytes() const { return 0; }
    // Resets the statistics and sizes the cache from CacheBufferLimit.
    virtual void InitializeBuffers();
    virtual void ReadHeader() = 0;
    virtual bool WriteHeader(bool forceHeader) = 0;
    virtual void UpdateHeaderStamp() = 0;
    // Cuts the file after its header.
    virtual void ClearHeader();
    virtual void CheckHeader() = 0;
    virtual bool RepairHeader(TQUELDABufferCursor* cursor, bool verifyOnly) = 0;
    virtual bool CheckForChanges() = 0;
    // The header holds changes not yet written.
    virtual bool HeaderDirty() const { return false; }

    // --- The cache ------------------------------------------------------
    // The buffer of block bufferNum with its use count raised (true), or
    // false with nullptr when another user changed the table: the caller
    // repeats its operation. Direction: 0 none, 1 forward, 2 backward.
    // Raises the corruption error for block 0 or an inconsistent cache, 9217
    // on a short read, 9479 when a new block would exceed the file's limit.
    // copyOut: the caller copies the block out and reads the next ones by
    // TakeFromScanArea; a forward miss whose read goes into the scan area
    // then puts only block bufferNum into the cache (and refreshes the
    // blocks of its read-ahead that the cache holds): the others are taken
    // out of the area as that miss's cache hits would be.
    bool GetBuffer(TQUELDABufferCursor* cursor, std::uint8_t definitionPos, std::uint32_t bufferNum, bool readAhead,
                   std::uint8_t direction, TQUELDABuffer*& bufferToGet, bool copyOut = false);
    // Ends one use; a dirty buffer is queued for writing. nullptr is ignored.
    void PutBuffer(TQUELDABuffer* bufferToRelease);
    // For a reader that copies a block out and keeps no buffer (a forward
    // scan's record reads): where the cache does not hold block bufferNum
    // and the scan area does, the first outSize bytes of its file form are
    // copied into out without a cache buffer (stTaken). The miss's checks
    // run as for GetBuffer's miss served from the area, once for the blocks
    // that miss would have put into the cache (a window of the read-ahead's
    // count); blocks of the window are taken without a check as that
    // miss's cache hits would be. stChanged: another user changed the table
    // (GetBuffer's false); stNotInArea: use GetBuffer.
    enum class TScanTake { stNotInArea, stChanged, stTaken };
    TScanTake TakeFromScanArea(TQUELDABufferCursor* cursor, std::uint32_t bufferNum, std::uint8_t direction,
                               unsigned char* out, std::uint32_t outSize);
    // For a reader that copies one block out and will not ask for it again
    // soon (a join's lookups in ascending key order through a table many
    // times the cache's size): where neither the cache nor the scan area
    // holds block bufferNum and the cache holds all the buffers it may, the
    // block's first outSize bytes (at most a block, the rest of out zeroed)
    // are read from the file straight into out, with the miss's check and
    // read lock as GetBuffer's, and no cache buffer is taken from the
    // least recently used end for it (stTaken). stChanged: another user
    // changed the table (GetBuffer's false); stNotInArea: use GetBuffer
    // (also for an encrypted file, whose blocks the cache decrypts).
    TScanTake ReadPastCache(TQUELDABufferCursor* cursor, std::uint32_t bufferNum, unsigned char* out,
                            std::uint32_t outSize);
    // TakeFromScanArea for a reader that only looks at the block: its bytes
    // where the area holds them, lent instead of copied (nullptr where
    // `take` is not stTaken). They stay valid and unchanged until
    // EndScanLend, which the reader calls before anything else of this
    // file runs but the reads its look starts (those neither use nor replace
    // the area meanwhile). One lend at a time.
    const unsigned char* LendFromScanArea(TQUELDABufferCursor* cursor, std::uint32_t bufferNum, TScanTake& take);
    void EndScanLend();
    // GetBuffer's cache hit alone: the cached buffer of block bufferNum (a
    // block of the file) with its use count raised, counted, moved to the
    // front and with the scan area's end handled as that hit does; nullptr
    // where the cache does not hold it (nothing is read or counted then),
    // and for a changed buffer not queued for its write yet (the give-back
    // of GetBuffer's hit queues it). A reader that only looks at the
    // block's bytes takes them from the buffer and gives it back with
    // PutBuffer, which then has nothing to queue.
    TQUELDABuffer* HoldCachedBuffer(std::uint32_t bufferNum, std::uint8_t direction);
    // Writes the queued buffers in runs of adjacent blocks; true when
    // something was written. While dirty buffers are held nothing is written.
    // On a failed write (9218, or the corruption error for a queued buffer
    // in use) the unwritten buffers stay dirty and queued. With syncAfter
    // (and forced buffer flushes) the file is synced after its writes.
    bool FlushBuffers(bool syncAfter = true);
    void FreeBuffers();
    // Shrinks the cache to a lowered CacheBufferLimit as far as clean,
    // unused buffers allow (a transaction's end); the memory of what it
    // freed goes back to the system once enough was freed
    // (OSGiveBackMemory).
    void AdjustBuffers();

    void OpenFile() override;
    void CloseFile() override;
    void CreateFile() override;
    // Every write and cut of the file goes past the table's journal first
    // (when one is set and enabled), so its old bytes are journalled.
    void Write(const void* buffer, std::int32_t numBytes) override;

    // The table's rollback journal and this file's number in it; nullptr: none.
    void SetJournal(TQUELDAJournal* journal, std::uint8_t fileID)
    {
        FJournal = journal;
        FJournalFileID = fileID;
    }
    TQUELDAJournal* Journal() const { return FJournal; }
    // Journals the old bytes of every block FlushBuffers would write now,
    // without syncing the journal (the caller syncs once for all files).
    void JournalQueuedBlocks();
    // Journals the old bytes of the blocks a change is about to rewrite
    // (a freed tree, a free chain taken), runs of adjacent blocks read from
    // the file together, without syncing the journal: the flushes of a
    // cache that the change fills many times over then find them journalled
    // and sync the journal once instead of at every flush. Blocks past the
    // file's old end or journalled already are skipped. Raises 9217.
    void JournalBlocksAhead(std::vector<std::uint32_t> numbers);
    // Writes the queued buffers that are not in use although dirty buffers
    // are held (a transaction whose changes were journalled spills); true
    // when something was written. Raises FlushBuffers' errors. The file is
    // not synced: the journal holds the old bytes (synced before the first
    // overwrite) and the group's commit syncs every file it wrote.
    bool SpillBuffers();

    // While set, dirty buffers are never written or reused: the cache grows
    // instead (a transaction in progress). Setting it on a journalled file
    // lets the cache hold up to TransactionBufferLimit buffers before it
    // reuses clean ones; AdjustBuffers (the transaction's end) shrinks it
    // again. Clearing it does not flush.
    void SetHoldDirtyBuffers(bool value);
    bool HoldDirtyBuffers() const { return FHoldDirtyBuffers; }

    TQUELDABufferTable& TableManager() const { return FTableManager; }
    std::string TableName() const { return FTableManager.TableName(); }
    std::string ProperDatabaseName() const { return FTableManager.ProperDatabaseName(); }
    std::int64_t FileSize() const { return HeaderSize() + static_cast<std::int64_t>(IOBlocksUsed()) * IOBlockSize(); }
    std::uint32_t CacheHits() const { return FCacheHits; }
    std::uint32_t CacheMisses() const { return FCacheMisses; }
    std::uint32_t Reads() const { return FReads; }
    std::int64_t TotalReads() const { return FTotalReads; }
    std::uint32_t Writes() const { return FWrites; }
    std::int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
    // Blocks the scan area holds (see ReadBlocks), and the bytes of its
    // buffer.
    std::uint32_t ScanBlocksAhead() const { return FScanEnd - FScanFirst; }
    std::size_t ScanBufferBytes() const { return FScanBuffer.size(); }
    // Blocks taken out of the scan area without a cache buffer
    // (TakeFromScanArea), and blocks put into a cache buffer by a fill
    // (a read's or the scan area's).
    std::uint64_t ScanTakes() const { return FScanTakes; }
    // Blocks held for a look at their bytes in the cache (HoldCachedBuffer).
    std::uint64_t CachedLooks() const { return FCachedLooks; }
    std::uint64_t BufferFills() const { return FBufferFills; }
    bool BufferAll() const { return FBufferAll; }
    void SetBufferAll(bool v) { FBufferAll = v; }
    // Cached buffers, and how many the cache may hold before it reuses.
    std::size_t BufferCount() const { return FBuffers.size(); }
    std::int32_t BufferCapacity() const { return FCapacity; }
    std::size_t QueuedWriteCount() const { return FWriteBuffers.size(); }
    // Bytes the write area keeps for the next write.
    std::size_t WriteAreaBytes() const { return FWriteArea.capacity(); }
    // Heap bytes of the cache: its buffers (with their kept disk bytes),
    // the detached ones, and the read, write and scan areas. Walks the cache.
    std::size_t CacheMemoryBytes() const;
    // Blocks keep their disk bytes for the journal (a journalled file).
    bool KeepsDiskBytes() const;
    // The journal's running group still needs the old bytes of block
    // bufferNum: not past the file's old end, not journalled yet. A block
    // it does not need keeps no copy of its disk bytes (a bulk insert's new
    // pages, pages a spill journalled already).
    bool JournalNeedsBlock(std::uint32_t bufferNum) const;
    // A clean buffer's file form repeats the bytes its block was read from,
    // byte for byte: a block's bytes are taken whole (records, BLOB blocks).
    // False where a read decodes the block into another form that a write
    // encodes anew (index pages: a page that another program or damage
    // left in a form of its own would come back in this engine's form), so
    // a read of such a file keeps a copy of the bytes it read.
    virtual bool FileFormRepeatsRead() const { return true; }
    // Disk bytes kept so far (TQUELDABuffer::BeforeChange): one copy of a
    // block per first change, none for a block only read.
    std::uint64_t DiskBytesCopies() const { return FDiskBytesCopies; }
    void CountDiskBytesCopy() { ++FDiskBytesCopies; }
    // No cached buffer is dirty or held, none is detached and no write is
    // queued: the cache holds the file's bytes as last read or written.
    bool CacheClean() const;

private:
    // The cached buffer of block n; nullptr when it is not cached.
    TQUELDABuffer* FindBuffer(std::uint32_t bufferNum) const;
    void InsertBuffer(std::unique_ptr<TQUELDABuffer> buffer);
    // A buffer for block bufferNum, initialised, at the front of the chain
    // and in the cache: a new one, or the least recently used clean one
    // renumbered in place (its map node and memory are reused).
    // ForRead: a block read fills the buffer next (InitializeForRead).
    TQUELDABuffer* AllocateBuffer(std::uint8_t definitionPos, std::uint32_t bufferNum, bool ForRead = false);
    TQUELDABuffer* NewBuffer(std::uint8_t definitionPos, std::uint32_t bufferNum, bool ForRead = false);
    // The least recently used buffer that is clean and not held. Changed
    // buffers passed over on the way go to the list's front: a transaction
    // that keeps its changed blocks until it commits would otherwise have
    // every block read walk past all of them again.
    TQUELDABuffer* FindRecyclableBuffer();
    void RenumberBuffer(TQUELDABuffer* buffer, std::uint8_t definitionPos, std::uint32_t bufferNum,
                        bool ForRead = false);
    // Frees the least recently used clean buffers that nobody holds until at
    // most `limit` are left, in one walk and one pass over the sorted list;
    // true when more than `limit` are still left.
    bool FreeBuffersAbove(std::int32_t limit);
    // Reads count blocks from the file into the cache. With a cursor whose
    // miss read without the table's read lock, the read is checked
    // (MissReadValid) before the blocks are used and taken again under the
    // lock when it may have seen part of a write group; nullptr when that
    // lock's change detection emptied the caches (the caller repeats).
    // A forward miss of a cursor that reads ahead (scan) may read more
    // than count blocks: while misses follow each other through the file,
    // each read takes twice as many blocks as the one before, up to
    // ScanReadBytes. The blocks past count stay in the scan area, and the
    // next misses among them take their blocks from there without a read.
    // Blocks the cache holds always come from the cache. copyOut: see
    // GetBuffer.
    // span (more than count, with copyOut): the read takes the blocks
    // bufferNum .. bufferNum + span - 1 into the scan area, gaps and all,
    // and only block bufferNum goes into the cache (see SpanReadCount).
    // wholeTableOnce: the asking cursor reads the whole table once
    // (TQUELDABufferCursor::ReadsWholeTableOnce); its first forward miss
    // goes through the scan area as FirstMissThroughScanArea's would.
    TQUELDABuffer* ReadBlocks(std::uint8_t definitionPos, std::uint32_t bufferNum, std::uint8_t direction,
                              std::uint32_t count, TQUELDABufferCursor* missCursor, bool scan = false,
                              bool copyOut = false, std::uint32_t span = 0, bool wholeTableOnce = false);
    // Blocks bufferNum .. bufferNum + count - 1 into the cache from `area`,
    // whose first `got` bytes (count blocks from firstBlock) are the file's;
    // past them the blocks read as zeros. The block bufferNum.
    TQUELDABuffer* FillBlocks(std::uint8_t definitionPos, std::uint32_t bufferNum, std::uint32_t firstBlock,
                              std::uint32_t count, bool backward, const unsigned char* area, std::int64_t got);
    // Blocks a forward miss at bufferNum reads: count, or more for a scan
    // (see ReadBlocks).
    std::uint32_t ScanReadCount(std::uint32_t bufferNum, std::uint32_t count, bool scan);
    // For a forward miss of a reader that copies its blocks out and reads
    // no consecutive blocks ahead: the blocks one read spans so that the
    // blocks the cursor reads next (TQUELDABufferCursor::ReadAheadSpan, at
    // most SpanGapBytes apart) come out of the scan area as that read's
    // cache hits; at most SpanReadBytes and ScanReadBytes. 0: no span (the
    // area holds a scan's blocks, or a fill or lend uses it).
    std::uint32_t SpanReadCount(TQUELDABufferCursor* cursor, std::uint32_t bufferNum);
    // size bytes from pos under the file's lock (Read's refusals: a short
    // read only where allowShort).
    std::int32_t ReadLocked(std::int64_t pos, void* buffer, std::uint32_t size, bool allowShort);
    static constexpr std::uint32_t SpanReadBytes = 64 * 1024;
    static constexpr std::uint32_t SpanGapBytes = 4 * 1024;
    // TakeFromScanArea's checks: the block's bytes in the area (stTaken).
    TScanTake FindInScanArea(TQUELDABufferCursor* cursor, std::uint32_t bufferNum, std::uint8_t direction,
                             const unsigned char*& bytes);
    // The scan area's blocks are no longer the file's (a write, a cut, the
    // cache emptied); with release its buffer's memory goes too.
    void DropScanArea(bool release);
    // A reader (not a backward one) has come to the file's last block, the
    // area's last, in the cache: the area's memory goes, as after a take.
    void DropScanAreaAtEnd(std::uint32_t bufferNum, std::uint8_t direction);
    // A write of [pos, pos + numBytes) (numBytes 0: a cut at pos): the scan
    // area keeps only the blocks the write leaves as they were read, those
    // after it.
    void ForgetScanBytes(std::int64_t pos, std::int32_t numBytes);
    void MoveToFront(TQUELDABuffer* buffer);
    void LinkAtFront(TQUELDABuffer* buffer);
    void Unlink(TQUELDABuffer* buffer);
    void WriteRun(const std::vector<TQUELDABuffer*>& run);
    // The cached blocks that [pos, pos + numBytes) overlaps (numBytes 0: a
    // cut at pos, every block from there on) forget their disk bytes.
    void ForgetDiskBytes(std::int64_t pos, std::int32_t numBytes);

    TQUELDABufferTable& FTableManager;
    std::uint32_t FReadSize = 0;
    std::int64_t FReadFilePos = 0;
    TQUELDABuffer* FFirstBuffer = nullptr;
    TQUELDABuffer* FLastBuffer = nullptr;
    // The cached buffers by block number: a renumbered buffer moves in
    // logarithmic time (a sorted vector shifted thousands of entries for
    // every buffer a large transaction's cache reused).
    std::map<std::uint32_t, std::unique_ptr<TQUELDABuffer>> FBuffers;
    std::vector<TQUELDABuffer*> FWriteBuffers;
    // The bytes of the last miss's read, reused by the next.
    TQUELDAReadBytes FReadArea;
    // The bytes of the last run written, reused by the next.
    std::vector<unsigned char> FWriteArea;
    // The scan area: the blocks FScanFirst .. FScanEnd - 1 as the file held
    // them when they were read (the first of them handed to the cache at
    // once); FScanBuffer starts with block FScanBase. Empty when FScanFirst
    // and FScanEnd are equal. FScanNext: the block after the last forward miss's blocks;
    // FScanRun: the blocks of that miss's read.
    TQUELDAReadBytes FScanBuffer;
    std::uint32_t FScanBase = 0;
    std::uint32_t FScanFirst = 0;
    std::uint32_t FScanEnd = 0;
    std::uint32_t FScanNext = 0;
    std::uint32_t FScanRun = 0;
    // The area holds a span's read (SpanReadCount), not a scan's.
    bool FScanSpan = false;
    // The blocks of the area checked by the last take's miss, up to (not
    // including) this one: taken without a check (see TakeFromScanArea).
    std::uint32_t FScanCheckedFirst = 0;
    std::uint32_t FScanCheckedEnd = 0;
    std::uint64_t FScanTakes = 0;
    std::uint64_t FCachedLooks = 0;
    std::uint64_t FBufferFills = 0;
    // A fill from the scan area runs: reads it starts (a spill's) neither
    // use nor replace the area, and a drop keeps the buffer's memory.
    bool FScanFilling = false;
    // A block of the area is lent (LendFromScanArea): FScanFilling as it
    // was before, and whether the lend's end drops the area taken to the
    // file's end.
    bool FLending = false;
    bool FLendFilling = false;
    bool FLendDrops = false;
    // Buffers that were still in use when the cache was emptied (a change
    // seen on a miss while a caller held a page): out of the cache, kept
    // alive until their last holder gives them back.
    std::vector<std::unique_ptr<TQUELDABuffer>> FDetached;
    std::int32_t FCapacity = 1;
    std::uint32_t FCacheHits = 0;
    std::uint32_t FCacheMisses = 0;
    std::uint32_t FReads = 0;
    std::int64_t FTotalReads = 0;
    std::uint32_t FWrites = 0;
    std::uint64_t FDiskBytesCopies = 0;
    std::int32_t FReadAheadBuffers = 0;
    // Heap bytes of the buffers FreeBuffersAbove freed since AdjustBuffers
    // began (given back together).
    std::int64_t FFreedBytes = 0;
    bool FBufferAll = false;
    bool FHoldDirtyBuffers = false;
    TQUELDAJournal* FJournal = nullptr;
    std::uint8_t FJournalFileID = 0;
};
