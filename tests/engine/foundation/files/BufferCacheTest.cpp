// Buffer cache of buffered engine files on real disk files: lookups,
// read-ahead limits, reuse and growth, write-back runs, failed flushes,
// held dirty buffers, change detection and the disk bytes a journalled
// file's blocks keep.
#include "engine/foundation/files/BufferedFile.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "tests/support/EngineErrorExpect.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

using kvx::test::RaisedEngineError;

namespace {

constexpr std::uint32_t BlockSize = 16;
constexpr std::int64_t Header = 8;

struct TTestTable : TQUELDABufferTable {
    bool inTransaction = false;
    bool writtenTo = false;
    bool strict = false;
    std::string TableName() const override { return "Adressen"; }
    std::string ProperDatabaseName() const override { return "/daten"; }
    bool IsRemote() const override { return false; }
    bool InTransaction() const override { return inTransaction; }
    bool WrittenTo() const override { return writtenTo; }
    void SetWrittenTo(bool v) override { writtenTo = v; }
    bool ForceBufferFlush() const override { return false; }
    bool StrictChangeDetection() const override { return strict; }
};

struct TTestCursor : TQUELDABufferCursor {
    bool changed = false;
    int detections = 0;
    std::int32_t readAhead = 100;
    bool ReadLockAndDetectChanges() override
    {
        ++detections;
        return changed;
    }
    std::int32_t ReadAheadCount(std::uint8_t) override { return readAhead; }
};

class TTestFile : public TQUELDABufferedFile {
public:
    using TQUELDABufferedFile::TQUELDABufferedFile;
    std::uint32_t blocksUsed = 0;
    std::uint32_t maxBlocks = 1000;
    std::int32_t limit = 4;
    std::int32_t readAheadCap = 1;

    std::unique_ptr<TQUELDABuffer> NewCacheBuffer() override { return std::make_unique<TQUELDABuffer>(*this); }
    [[noreturn]] void RaiseFileCorrupt() override
    {
        GetEngineManager().RaiseError(QUELDA_FILECORRUPT, {.TableName = TableName()});
    }
    void CheckFileCapacity() override
    {
        if (blocksUsed >= maxBlocks)
            GetEngineManager().RaiseError(QUELDA_TABLEFULL, {.TableName = TableName()});
    }
    void CountNewBlock() override { ++blocksUsed; }
    std::int32_t CacheBufferLimit() override { return limit; }
    std::int32_t ReadAheadCap() override { return readAheadCap; }
    std::uint32_t IOBlockSize() const override { return BlockSize; }
    std::uint32_t BufferSize() const override { return BlockSize; }
    std::int64_t HeaderSize() const override { return Header; }
    std::uint32_t IOBlocksUsed() const override { return blocksUsed; }
    std::uint32_t LastUpdateStamp() const override { return 0; }
    std::uint8_t MRUBuffers() const override { return 2; }
    std::uint8_t BufferExpand() const override { return 4; }
    std::int32_t CursorReadAhead(TQUELDABufferCursor* c, std::uint8_t d) override
    {
        return c ? c->ReadAheadCount(d) : 1;
    }
    void ReadHeader() override {}
    bool WriteHeader(bool) override { return true; }
    void UpdateHeaderStamp() override {}
    void CheckHeader() override {}
    bool RepairHeader(TQUELDABufferCursor*, bool) override { return true; }
    bool CheckForChanges() override { return false; }
};

struct CacheFixture : ::testing::Test {
    kvx::test::TempDir dir;
    TQUELDAFileServices services;
    TTestTable table;
    TTestCursor cursor;

    // A file of `blocks` blocks on disk; block n holds the byte n.
    std::unique_ptr<TTestFile> MakeFile(std::uint32_t blocks, bool exclusive, std::int32_t limit = 4)
    {
        std::string bytes(Header, 'H');
        for (std::uint32_t n = 1; n <= blocks; ++n)
            bytes += std::string(BlockSize, static_cast<char>(n));
        kvx::test::writeFile(dir.file("t.dat"), bytes);
        auto f = std::make_unique<TTestFile>(services, table);
        f->SetFileName(dir.file("t.dat"));
        f->SetExclusive(exclusive);
        f->OpenFile();
        f->blocksUsed = blocks;
        f->limit = limit;
        f->InitializeBuffers();
        return f;
    }
    TQUELDABuffer* Get(TTestFile& f, std::uint32_t n, std::uint8_t direction = 0)
    {
        TQUELDABuffer* b = nullptr;
        EXPECT_TRUE(f.GetBuffer(&cursor, 0, n, direction != 0, direction, b));
        return b;
    }
    // Fetches, changes and releases block n.
    void Change(TTestFile& f, std::uint32_t n, char value)
    {
        TQUELDABuffer* b = Get(f, n);
        std::string block(BlockSize, value);
        b->CopyBuffer(block.data());
        f.PutBuffer(b);
    }
    std::string BlockOnDisk(std::uint32_t n)
    {
        std::string bytes = kvx::test::readFile(dir.file("t.dat"));
        return bytes.substr(Header + (n - 1) * BlockSize, BlockSize);
    }
};

TEST_F(CacheFixture, NewLastBlockIsZeroedWithoutReadingAndBlockZeroIsCorrupt)
{
    auto f = MakeFile(3, true);
    TQUELDABuffer* b = Get(*f, 4);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(std::string(BlockSize, '\0'), std::string(reinterpret_cast<const char*>(b->Buffer()), BlockSize));
    EXPECT_EQ(0u, f->Reads());
    EXPECT_EQ(1u, f->CacheHits());
    EXPECT_EQ(4u, f->IOBlocksUsed());
    f->PutBuffer(b);
    TQUELDABuffer* none = nullptr;
    EXPECT_EQ(QUELDA_FILECORRUPT, RaisedEngineError([&] { f->GetBuffer(&cursor, 0, 0, false, 0, none); }));
    f->maxBlocks = 4;
    EXPECT_EQ(QUELDA_TABLEFULL, RaisedEngineError([&] { f->GetBuffer(&cursor, 0, 5, false, 0, none); }));
}

TEST_F(CacheFixture, BufferInUseIsSharedAndNeverReused)
{
    auto f = MakeFile(5, true, 1);
    TQUELDABuffer* a = Get(*f, 2);
    TQUELDABuffer* again = Get(*f, 2);
    EXPECT_EQ(a, again);
    EXPECT_EQ(2, a->UseCount());
    EXPECT_EQ(2, a->Buffer()[0]);
    TQUELDABuffer* other = Get(*f, 4);  // the only buffer is in use: the cache grows
    EXPECT_NE(a, other);
    EXPECT_EQ(4, other->Buffer()[0]);
    EXPECT_EQ(2, a->Buffer()[0]);
    EXPECT_EQ(1 + 4, f->BufferCapacity());
}

TEST_F(CacheFixture, ReadAheadStopsAtCachedBlocksAndFileEnds)
{
    struct Case {
        const char* what;
        std::uint32_t cachedFirst;  // 0: nothing cached
        std::uint32_t block;
        std::uint8_t direction;
        std::int64_t bytesRead;
    };
    const Case cases[] = {
        {"forward up to the next cached block", 7, 3, 1, 4 * BlockSize},  // 3..6
        {"forward to the end of the file", 0, 7, 1, 4 * BlockSize},      // 7..10
        {"forward, cached block only below", 2, 7, 1, 4 * BlockSize},    // 7..10
        {"backward down to the cached block", 3, 8, 2, 5 * BlockSize},   // 4..8
        {"backward to block 1", 0, 4, 2, 4 * BlockSize},                 // 1..4
        {"no direction: one block", 0, 5, 0, 1 * BlockSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = MakeFile(10, false, 100);
        if (c.cachedFirst)
            f->PutBuffer(Get(*f, c.cachedFirst));
        // A cached block on the other side, where the case needs blocks on both sides.
        if (c.cachedFirst && c.direction == 1 && c.cachedFirst > c.block)
            f->PutBuffer(Get(*f, 1));
        if (c.cachedFirst && c.direction == 2)
            f->PutBuffer(Get(*f, 10));
        const std::int64_t before = f->TotalReads();
        TQUELDABuffer* b = Get(*f, c.block, c.direction);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(c.block, b->Buffer()[0]);
        EXPECT_EQ(c.bytesRead, f->TotalReads() - before);
        f->PutBuffer(b);
        f->CloseFile();
    }
}

TEST_F(CacheFixture, FullCacheOfDirtyBuffersIsFlushedThenLeastRecentlyUsedReused)
{
    auto f = MakeFile(4, true, 2);
    Change(*f, 1, 'a');
    Change(*f, 2, 'b');
    TQUELDABuffer* b = Get(*f, 3);
    EXPECT_EQ(3, b->Buffer()[0]);
    EXPECT_EQ(1u, f->Writes());  // blocks 1 and 2 in one run
    EXPECT_EQ(std::string(BlockSize, 'a'), BlockOnDisk(1));
    EXPECT_EQ(std::string(BlockSize, 'b'), BlockOnDisk(2));
    EXPECT_EQ(2u, f->BufferCount());
    EXPECT_EQ(2, f->BufferCapacity());
}

TEST_F(CacheFixture, CacheGrowsInsteadOfReusing)
{
    struct Case {
        const char* what;
        bool exclusive;
        bool bufferAll;
        bool hold;
        std::int32_t readAheadCap;
    };
    const Case cases[] = {
        {"buffer all on an exclusive file", true, true, false, 1},
        {"dirty buffers held on an exclusive file", true, false, true, 1},
        {"shared file whose queue and read-ahead reserve cover the cache", false, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = MakeFile(6, c.exclusive, 2);
        f->readAheadCap = c.readAheadCap;
        f->InitializeBuffers();
        f->SetBufferAll(c.bufferAll);
        f->SetHoldDirtyBuffers(c.hold);
        Change(*f, 1, 'a');
        if (c.bufferAll)
            f->PutBuffer(Get(*f, 2));
        else
            Change(*f, 2, 'b');
        f->PutBuffer(Get(*f, 3));
        EXPECT_EQ(3u, f->BufferCount());
        EXPECT_EQ(2 + 4, f->BufferCapacity());
        EXPECT_EQ(0u, f->Writes());
        f->SetHoldDirtyBuffers(false);
        f->CloseFile();
    }
}

TEST_F(CacheFixture, HeldDirtyBuffersAreWrittenOnlyAfterRelease)
{
    auto f = MakeFile(4, true, 2);
    f->SetHoldDirtyBuffers(true);
    Change(*f, 1, 'a');
    Change(*f, 2, 'b');
    Change(*f, 3, 'c');
    EXPECT_FALSE(f->FlushBuffers());
    EXPECT_EQ(std::string(BlockSize, '\x01'), BlockOnDisk(1));
    f->SetHoldDirtyBuffers(false);
    EXPECT_TRUE(f->FlushBuffers());
    EXPECT_EQ(1u, f->Writes());
    EXPECT_EQ(std::string(BlockSize, 'c'), BlockOnDisk(3));
}

TEST_F(CacheFixture, FlushDuringAReadKeepsTheNewerBlockContents)
{
    auto f = MakeFile(10, true, 4);
    cursor.readAhead = 3;
    Change(*f, 10, 'X');
    Change(*f, 9, 'E');
    Change(*f, 2, 'D');
    TQUELDABuffer* held = Get(*f, 5);
    // Reading blocks 1 to 3 needs buffers: the full cache of changed blocks
    // is flushed while the read's old copy of block 2 is in hand.
    TQUELDABuffer* b1 = Get(*f, 1, 1);
    EXPECT_EQ(1, b1->Buffer()[0]);
    EXPECT_EQ(2u, f->Writes());
    f->PutBuffer(b1);
    TQUELDABuffer* b2 = Get(*f, 2);
    EXPECT_EQ('D', b2->Buffer()[0]);
    EXPECT_EQ(std::string(BlockSize, 'D'), BlockOnDisk(2));
    f->PutBuffer(b2);
    f->PutBuffer(held);
}

TEST_F(CacheFixture, FlushWritesRunsOfAdjacentBlocks)
{
    struct Case {
        bool exclusive;
        std::uint32_t writes;
    };
    for (Case c : {Case{true, 2}, Case{false, 3}}) {
        SCOPED_TRACE(c.exclusive);
        auto f = MakeFile(10, c.exclusive, 100);
        for (std::uint32_t n : {9u, 5u, 3u, 4u})
            Change(*f, n, static_cast<char>('A' + n));
        EXPECT_TRUE(f->FlushBuffers());
        EXPECT_EQ(c.writes, f->Writes());
        for (std::uint32_t n : {3u, 4u, 5u, 9u})
            EXPECT_EQ(std::string(BlockSize, static_cast<char>('A' + n)), BlockOnDisk(n));
        EXPECT_EQ(std::string(BlockSize, '\x06'), BlockOnDisk(6));
        EXPECT_FALSE(f->FlushBuffers());
        EXPECT_EQ(c.writes, f->Writes());
        f->CloseFile();
    }
}

TEST_F(CacheFixture, FailedFlushKeepsBuffersQueuedUntilWritten)
{
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive);
        kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem active(faults);
        auto f = MakeFile(4, exclusive, 10);
        Change(*f, 1, 'a');
        Change(*f, 2, 'b');
        Change(*f, 4, 'd');
        faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, 2, EIO);
        EXPECT_EQ(QUELDA_WRITEERR, RaisedEngineError([&] { f->FlushBuffers(); }));
        EXPECT_EQ(std::string(BlockSize, 'a'), BlockOnDisk(1));   // the first run was written
        EXPECT_EQ(std::string(BlockSize, '\x04'), BlockOnDisk(4));
        TQUELDABuffer* b = Get(*f, 4);
        EXPECT_TRUE(b->IsDirty());
        f->PutBuffer(b);
        EXPECT_TRUE(f->FlushBuffers());
        EXPECT_EQ(std::string(BlockSize, 'd'), BlockOnDisk(4));
        EXPECT_FALSE(f->FlushBuffers());
        f->CloseFile();
    }
}

TEST_F(CacheFixture, ChangeByAnotherUserMakesTheCallerRepeat)
{
    auto f = MakeFile(4, false);
    cursor.changed = true;
    TQUELDABuffer* b = reinterpret_cast<TQUELDABuffer*>(1);
    EXPECT_FALSE(f->GetBuffer(&cursor, 0, 2, false, 0, b));
    EXPECT_EQ(nullptr, b);
    table.strict = true;
    EXPECT_TRUE(f->GetBuffer(&cursor, 0, 2, false, 0, b));
    EXPECT_EQ(1, cursor.detections);
    f->PutBuffer(b);
}

TEST_F(CacheFixture, ShortReadIsAnErrorUnlessWrittenInTransactionOrExclusive)
{
    struct Case {
        bool exclusive;
        bool inTransaction;
        bool writtenTo;
        int error;
    };
    for (Case c : {Case{false, false, false, QUELDA_READERR}, Case{false, false, true, QUELDA_READERR},
                   Case{false, true, true, 0}, Case{true, false, true, 0}, Case{true, false, false, QUELDA_READERR}}) {
        SCOPED_TRACE(testing::Message() << c.exclusive << c.inTransaction << c.writtenTo);
        auto f = MakeFile(2, c.exclusive);
        f->blocksUsed = 5;  // blocks 3 to 5 are not on disk yet
        table.inTransaction = c.inTransaction;
        table.writtenTo = c.writtenTo;
        TQUELDABuffer* b = nullptr;
        EXPECT_EQ(c.error, RaisedEngineError([&] { f->GetBuffer(&cursor, 0, 4, false, 0, b); }));
        f->PutBuffer(b);
        f->CloseFile();
    }
}

// A recycled buffer is not zeroed before a block read fills it: it must
// hold the block read whole, and zeros past a short read at the end of the
// file, never bytes of the block it held before.
TEST_F(CacheFixture, RecycledBuffersHoldTheBlockReadAndZerosPastAShortRead)
{
    auto f = MakeFile(3, true, 1);
    f->blocksUsed = 6; // blocks 4 to 6 are not on disk yet
    table.writtenTo = true;
    const auto bytes = [](TQUELDABuffer* b) {
        return std::string(reinterpret_cast<const char*>(b->Buffer()), BlockSize);
    };
    for (std::uint32_t n : {1u, 2u, 3u, 5u, 2u, 6u, 1u}) {
        SCOPED_TRACE(n);
        TQUELDABuffer* b = Get(*f, n);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(bytes(b), std::string(BlockSize, n <= 3 ? static_cast<char>(n) : '\0'));
        f->PutBuffer(b);
    }
    EXPECT_LE(f->BufferCount(), 5u) << "the buffers were recycled";
}

TEST_F(CacheFixture, AdjustBuffersShrinksToLoweredLimit)
{
    auto f = MakeFile(8, false, 8);
    for (std::uint32_t n = 1; n <= 6; ++n)
        f->PutBuffer(Get(*f, n));
    Change(*f, 7, 'x');
    f->limit = 2;
    f->AdjustBuffers();
    EXPECT_EQ(2u, f->BufferCount());  // the dirty block 7 stays
    TQUELDABuffer* b = Get(*f, 7);
    EXPECT_TRUE(b->IsDirty());
    f->PutBuffer(b);
}

// Shrinking to the limit drops the least recently used clean buffers,
// whether few go (erased one by one) or most (the few that stay kept apart):
// the dirty block and the most recently used stay and are found without a
// read, the others are read anew, and the cache goes on as before.
TEST_F(CacheFixture, AdjustBuffersKeepsTheDirtyAndTheMostRecentlyUsed)
{
    struct Case {
        std::int32_t limit;
        std::vector<std::uint32_t> kept, dropped;
    };
    for (const Case& c : {Case{6, {2, 3, 4, 5, 6, 7}, {1}}, Case{2, {2, 7}, {1, 3, 4, 5, 6}}}) {
        SCOPED_TRACE(c.limit);
        auto f = MakeFile(8, false, 8);
        for (std::uint32_t n = 1; n <= 6; ++n)
            f->PutBuffer(Get(*f, n));
        Change(*f, 7, 'x');
        f->PutBuffer(Get(*f, 2)); // the most recently used: 2, 7, 6, 5, 4, 3, 1
        f->limit = c.limit;
        f->AdjustBuffers();
        EXPECT_EQ(static_cast<std::size_t>(c.limit), f->BufferCount());
        const auto found = [&](std::uint32_t n) {
            const std::uint32_t hits = f->CacheHits();
            TQUELDABuffer* b = Get(*f, n);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->Buffer()), BlockSize),
                      std::string(BlockSize, n == 7 ? 'x' : static_cast<char>(n)))
                << n;
            f->PutBuffer(b);
            return f->CacheHits() != hits;
        };
        for (const std::uint32_t n : c.kept)
            EXPECT_TRUE(found(n)) << n;
        for (const std::uint32_t n : c.dropped)
            EXPECT_FALSE(found(n)) << n;
        // The map and the recency list agree: every block, read again
        // twice over while buffers are recycled, has its bytes.
        for (int pass = 0; pass < 2; ++pass)
            for (std::uint32_t n = 1; n <= 8; ++n)
                found(n);
    }
}

// A journalled file's block keeps its disk bytes for the journal from its
// first change, only while the buffer held what its file holds (read whole,
// or written) and only while the journal lacks them: a read copies nothing,
// a block whose bytes on the disk are not known (a short read, another
// write over it, a failed write) keeps none, so that the journal reads it
// back, and a block written earlier in the transaction needs none. Whichever way, a rollback
// puts the file back byte for byte.
TEST_F(CacheFixture, AJournalledBlockKeepsItsDiskBytesFromItsFirstChangeOnly)
{
    using Op = kvx::FaultInjectingFileSystem::Operation;
    struct Case {
        const char* what;
        // What happens to block 3 before it is changed (to 'c' bytes).
        std::function<void(CacheFixture&, TTestFile&, TQUELDAJournal&, kvx::FaultInjectingFileSystem&)> before;
        bool keeps;
        // The journal holds the block's old bytes already (an earlier change
        // was written): the change copies nothing, and an earlier copy goes.
        bool journalled = false;
    };
    // Block 3 changed and journalled, its write failing.
    const auto writeFails = [](CacheFixture& t, TTestFile& f, TQUELDAJournal& journal,
                               kvx::FaultInjectingFileSystem& faults) {
        t.Change(f, 3, 'f');
        f.JournalQueuedBlocks();
        journal.SyncJournal();
        faults.FailCall(Op::Write, 1, EIO);
        EXPECT_EQ(QUELDA_WRITEERR, RaisedEngineError([&] { f.FlushBuffers(); }));
    };
    const Case cases[] = {
        {"read with the others, never changed before",
         [](CacheFixture& t, TTestFile& f, TQUELDAJournal&, kvx::FaultInjectingFileSystem&) {
             for (std::uint32_t n = 1; n <= 6; ++n)
                 f.PutBuffer(t.Get(f, n, 1));
         },
         true},
        {"changed, spilled, changed again",
         [](CacheFixture& t, TTestFile& f, TQUELDAJournal&, kvx::FaultInjectingFileSystem&) {
             t.Change(f, 3, 's');
             ASSERT_TRUE(f.FlushBuffers());
         },
         true, true},
        {"read short at the end of the file",
         [](CacheFixture& t, TTestFile& f, TQUELDAJournal&, kvx::FaultInjectingFileSystem&) {
             // Half of block 3 is on the disk (a growing file in a transaction).
             f.Seek(Header + 2 * BlockSize, 0);
             f.Write(nullptr, 0);
             f.Seek(Header + 2 * BlockSize, 0);
             f.Write(std::string(BlockSize / 2, 'h').data(), BlockSize / 2);
             t.table.inTransaction = true;
             t.table.writtenTo = true;
             f.PutBuffer(t.Get(f, 3));
         },
         false},
        {"read, then written over by another write",
         [](CacheFixture& t, TTestFile& f, TQUELDAJournal&, kvx::FaultInjectingFileSystem&) {
             f.PutBuffer(t.Get(f, 3));
             f.Seek(Header + 2 * BlockSize + 4, 0);
             f.Write("wwww", 4);
         },
         false},
        {"changed, its write failed", writeFails, false},
        {"changed, its write failed, then written",
         [&](CacheFixture& t, TTestFile& f, TQUELDAJournal& journal, kvx::FaultInjectingFileSystem& faults) {
             writeFails(t, f, journal, faults);
             ASSERT_TRUE(f.FlushBuffers());
         },
         true, true},
        {"its buffer taken by other blocks, read again",
         [](CacheFixture& t, TTestFile& f, TQUELDAJournal&, kvx::FaultInjectingFileSystem&) {
             t.Change(f, 3, 'o');
             ASSERT_TRUE(f.FlushBuffers());
             for (std::uint32_t n : {1u, 2u, 4u, 5u, 6u, 1u, 2u, 4u})
                 f.PutBuffer(t.Get(f, n));
             f.PutBuffer(t.Get(f, 3));
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table.inTransaction = false;
        table.writtenTo = false;
        kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem active(faults);
        auto f = MakeFile(6, false, 4);
        const std::string original = kvx::test::readFile(dir.file("t.dat"));
        TQUELDAJournal journal;
        journal.SetFileName(dir.file("t.jnl"));
        journal.SetFile(0, f.get());
        journal.SetEnabled(true);
        f->SetJournal(&journal, 0);

        c.before(*this, *f, journal, faults);
        const std::uint64_t copies = f->DiskBytesCopies();
        TQUELDABuffer* b = Get(*f, 3);
        ASSERT_NE(nullptr, b);
        const std::string onDisk = BlockOnDisk(3);
        EXPECT_EQ(c.keeps, b->HoldsDiskForm() || b->DiskBytes(BlockSize) != nullptr);
        b->CopyBuffer(std::string(BlockSize, 'c').data());
        const unsigned char* kept = b->DiskBytes(BlockSize);
        const bool copied = c.keeps && !c.journalled;
        if (copied) {
            ASSERT_NE(nullptr, kept);
            EXPECT_EQ(onDisk, std::string(reinterpret_cast<const char*>(kept), BlockSize));
        } else {
            EXPECT_EQ(nullptr, kept);
        }
        // A second change copies nothing more.
        b->CopyBuffer(std::string(BlockSize, 'd').data());
        EXPECT_EQ(f->DiskBytesCopies() - copies, copied ? 1u : 0u);
        f->PutBuffer(b);
        ASSERT_TRUE(f->FlushBuffers());
        EXPECT_EQ(std::string(BlockSize, 'd'), BlockOnDisk(3));
        journal.Rollback();
        EXPECT_EQ(original, kvx::test::readFile(dir.file("t.dat"))) << "rolled back";
        f->SetJournal(nullptr, 0);
        f->CloseFile();
    }
}

// Reading copies no block: the disk bytes of a journalled file are kept
// only for the blocks that change.
TEST_F(CacheFixture, ReadingAJournalledFileCopiesNoBlock)
{
    auto f = MakeFile(40, false, 8);
    TQUELDAJournal journal;
    journal.SetFileName(dir.file("t.jnl"));
    journal.SetFile(0, f.get());
    journal.SetEnabled(true);
    f->SetJournal(&journal, 0);
    for (int round = 0; round < 2; ++round)
        for (std::uint32_t n = 1; n <= 40; ++n)
            f->PutBuffer(Get(*f, n, round == 0 ? 1 : 0));
    EXPECT_EQ(0u, f->DiskBytesCopies());
    Change(*f, 7, 'x');
    Change(*f, 9, 'y');
    Change(*f, 7, 'z');
    EXPECT_EQ(2u, f->DiskBytesCopies());
    f->SetJournal(nullptr, 0);
    f->CloseFile();
}

} // namespace
