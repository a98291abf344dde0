// BLOB values through the table cursor: opening by handle, use counts,
// reads and writes in memory, the chains written by append, modify and
// delete, stale record buffers, limits, and writes that fail half-way.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"

#include <gtest/gtest.h>

namespace kvx::test {
namespace {

// Exercises one note field of a small table and checks the values read back, the blocks in use and
// the error codes. A record buffer carries the state: opening a BLOB replaces the block number
// stored in the field with a negative handle, later calls find the open buffer through it, and the
// last free puts the block number back. One record buffer therefore has to serve from open to
// free. The helper here turns an engine exception into its code, and gives 0 when nothing is
// thrown; exceptions of other types pass through.
std::uint16_t CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// Reads the four bytes behind the field's flag byte, little-endian. A positive result is the first
// block of a stored chain, 0 means no chain, and a negative one is the handle of an open buffer:
// -1 names buffer 1.
std::int32_t Reference(TQUELDACursor& c, const std::uint8_t* record)
{
    return rtl::GetLE<std::int32_t>(record + c.GetFieldDefinition(NotesNotiz)->Offset + 1, 4, 0);
}

class CursorBlobs : public NotesTable {
protected:
    // Appends with the nth write failing, n = 1..6: a failed append leaves
    // record 1 alone and whole; then the table takes the record.
    void FailedWritesLeaveTheTable();
};

TEST_F(CursorBlobs, NeverWrittenValueOpensEmpty)
{
    Create();
    Add(1, "Anna");
    auto record = StandOnID(1);
    // Starts at a value the call must overwrite, so the 0 checked below can't be a leftover.
    std::uint32_t size = 99;
    cursor.OpenBlob(NotesNotiz, record.data(), TQUELDACursor::BlobModeRead, false, false, size);
    EXPECT_EQ(size, 0u);
    // An empty value gets a handle too, although no chain exists. The flag byte before it stays 0,
    // so opening for reading doesn't turn a missing value into a present one.
    EXPECT_LT(Reference(cursor, record.data()), 0);
    EXPECT_EQ(record[cursor.GetFieldDefinition(NotesNotiz)->Offset], 0);
    cursor.FreeBlob(NotesNotiz, record.data(), false, false);
    // Nothing was written, so there is no block number to put back and the field returns to 0.
    EXPECT_EQ(Reference(cursor, record.data()), 0);
}

TEST_F(CursorBlobs, FieldOpenedTwiceSharesOneHandleFreedBySecondFree)
{
    Create();
    Add(1, "Anna", std::string("Hallo"));
    auto record = StandOnID(1);
    std::uint32_t size = 0;
    cursor.OpenBlob(NotesNotiz, record.data(), TQUELDACursor::BlobModeRead, false, false, size);
    const std::int32_t first = Reference(cursor, record.data());
    // The field already holds a handle, so this open finds the same buffer and raises its use
    // count to 2 instead of adding a second buffer.
    cursor.OpenBlob(NotesNotiz, record.data(), TQUELDACursor::BlobModeRead, false, false, size);
    EXPECT_EQ(Reference(cursor, record.data()), first);
    EXPECT_EQ(cursor.OpenBlobBuffers().size(), 1u);
    cursor.FreeBlob(NotesNotiz, record.data(), false, false);
    // The first free takes the count from 2 to 1, and the handle must go on working for the other
    // user of the buffer.
    EXPECT_TRUE(cursor.ValidBlobHandle(NotesNotiz, record.data(), false));
    cursor.FreeBlob(NotesNotiz, record.data(), false, false);
    EXPECT_FALSE(cursor.ValidBlobHandle(NotesNotiz, record.data(), false));
    EXPECT_GT(Reference(cursor, record.data()), 0);
    EXPECT_TRUE(cursor.OpenBlobBuffers().empty());
}

TEST_F(CursorBlobs, ReadOnlyOpenIgnoresWritesAndReadsStopAtTheEnd)
{
    Create();
    Add(1, "Anna", std::string("abcdef"));
    auto record = StandOnID(1);
    std::uint32_t size = 0;
    cursor.OpenBlob(NotesNotiz, record.data(), TQUELDACursor::BlobModeRead, false, false, size);
    // Both calls return without an exception on a buffer opened for reading. The size of 6 checked
    // below shows that neither the write nor the cut to one byte took effect.
    cursor.PutBlob(NotesNotiz, record.data(), 0, "XY", 2, false);
    cursor.TruncateBlob(NotesNotiz, record.data(), 1, false);
    std::uint32_t now = 0;
    cursor.GetBlobSize(NotesNotiz, record.data(), now, false);
    EXPECT_EQ(now, 6u);
    // The value has six bytes. Ten bytes wanted from offset 4 are cut to the two left, "ef";
    // offset 6 stands right at the end and 9 beyond it, and both give a count of 0 rather than an
    // error.
    struct Case {
        std::uint32_t offset, wanted, actual;
        const char* bytes;
    } cases[] = {{0, 3, 3, "abc"}, {4, 10, 2, "ef"}, {6, 1, 0, ""}, {9, 4, 0, ""}};
    for (const Case& c : cases) {
        char out[16] = {};
        std::uint32_t got = 77;
        cursor.GetBlob(NotesNotiz, record.data(), c.offset, out, c.wanted, got, false);
        EXPECT_EQ(got, c.actual) << c.offset;
        EXPECT_EQ(std::string(out, got), c.bytes);
    }
    cursor.FreeBlob(NotesNotiz, record.data(), false, false);
}

TEST_F(CursorBlobs, HandleErrors)
{
    Create();
    Add(1, "Anna", std::string("x"));
    // The field is not opened on purpose: it still holds the positive block number of its chain,
    // which the calls below must refuse.
    auto record = StandOnID(1);
    std::uint32_t size = 0;
    char out[4];
    // A block number is no handle.
    EXPECT_EQ(CodeOf([&] { cursor.GetBlob(NotesNotiz, record.data(), 0, out, 1, size, false); }), QUELDA_INVALIDBLOBHANDLE);
    EXPECT_EQ(CodeOf([&] { cursor.FreeBlob(NotesNotiz, record.data(), false, false); }), QUELDA_INVALIDBLOBHANDLE);
    EXPECT_EQ(CodeOf([&] { cursor.FindBlobBuffer(12); }), QUELDA_INVALIDBLOBHANDLE);
    // A negative value that names no open buffer.
    rtl::PutLE<std::int32_t>(record.data() + cursor.GetFieldDefinition(NotesNotiz)->Offset + 1, 4, 0, -7);
    // A negative reference counts as already open, so the open looks for buffer 7 and fails with
    // the offset error, not the handle error of the calls above. It must not leave a new buffer
    // behind.
    EXPECT_EQ(CodeOf([&] { cursor.OpenBlob(NotesNotiz, record.data(), 1, false, false, size); }),
              QUELDA_INVALIDBLOBOFFSET);
    EXPECT_TRUE(cursor.OpenBlobBuffers().empty());
}

TEST_F(CursorBlobs, ValuesLongerThanOneBlockRoundTripThroughTheFiles)
{
    Create();
    std::string big;
    // The letters repeat after 26 bytes, so a piece read from the wrong place shows up unless it
    // is shifted by a multiple of 26.
    for (int i = 0; i < 3000; ++i)
        big += static_cast<char>('a' + i % 26);
    Add(1, "Anna", big);
    Add(2, "Bert", std::string("kurz"));
    Add(3, "Cora");
    // Closing and opening again makes the reads below depend on what reached the files, not on
    // buffers of the writing cursor.
    cursor.CloseCursor();
    cursor.OpenCursor();
    auto one = StandOnID(1);
    EXPECT_EQ(Note(one.data()), big);
    auto two = StandOnID(2);
    EXPECT_EQ(Note(two.data()), "kurz");
    auto three = StandOnID(3);
    EXPECT_EQ(Note(three.data()), "");
    EXPECT_EQ(Reference(cursor, three.data()), 0);
}

TEST_F(CursorBlobs, ModifyRewritesTheChainInPlaceAndShrinksToAnEmptyValue)
{
    Create();
    Add(1, "Anna", std::string(2000, 'q'));
    // Taken while the value is at its longest. The later values of 3, 0 and 1500 bytes all fit the
    // chain of 2000, so the count must stay the same through each change.
    const std::int32_t blocks = cursor.PhysicalBlocksUsed();
    ChangeNote(1, "neu");
    auto record = StandOnID(1);
    EXPECT_EQ(Note(record.data()), "neu");
    EXPECT_EQ(cursor.PhysicalBlocksUsed(), blocks);
    ChangeNote(1, "");
    record = StandOnID(1);
    EXPECT_EQ(Note(record.data()), "");
    EXPECT_GT(Reference(cursor, record.data()), 0);  // the chain stays with the record
    EXPECT_EQ(cursor.PhysicalBlocksUsed(), blocks);
    ChangeNote(1, std::string(1500, 'r'));
    record = StandOnID(1);
    EXPECT_EQ(Note(record.data()), std::string(1500, 'r'));
    EXPECT_EQ(cursor.PhysicalBlocksUsed(), blocks);
}

TEST_F(CursorBlobs, DeletedRecordsHandTheirChainToTheNextRecordOfTheSlot)
{
    Create();
    Add(1, "Anna", std::string(1200, 'a'));
    Add(2, "Bert", std::string("b"));
    // The delete below gives no blocks back, and record 3 takes over the slot of record 1 with its
    // chain. Its 800 bytes fit where 1200 were, so the count stays equal after both steps.
    const std::int32_t blocks = cursor.PhysicalBlocksUsed();
    DeleteID(1);
    EXPECT_EQ(cursor.PhysicalBlocksUsed(), blocks);
    Add(3, "Cora", std::string(800, 'c'));
    EXPECT_EQ(cursor.PhysicalBlocksUsed(), blocks);
    Add(4, "Dora");
    auto record = StandOnID(3);
    EXPECT_EQ(Note(record.data()), std::string(800, 'c'));
    record = StandOnID(2);
    EXPECT_EQ(Note(record.data()), "b");
}

TEST_F(CursorBlobs, ValuesEndingPastTheLimitAreRefusedAndChangeNothing)
{
    Create();
    Add(1, "Anna", std::string("abc"));
    auto record = StandOnID(1);
    std::uint32_t size = 0;
    cursor.OpenBlob(NotesNotiz, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
    // Offset 2147483646 plus 2 bytes ends at 2147483648, one more than a signed 32-bit number
    // holds.
    EXPECT_EQ(CodeOf([&] { cursor.PutBlob(NotesNotiz, record.data(), 2147483646u, "xy", 2, false); }),
              QUELDA_INVALIDBLOBLEN);
    // Here the end, 4294967295 + 1, wraps to 0 in 32 bits. A limit check on the wrapped sum would
    // let the write through.
    EXPECT_EQ(CodeOf([&] { cursor.PutBlob(NotesNotiz, record.data(), 4294967295u, "x", 1, false); }),
              QUELDA_INVALIDBLOBLEN);
    EXPECT_EQ(CodeOf([&] { cursor.TruncateBlob(NotesNotiz, record.data(), 2147483648u, false); }),
              QUELDA_INVALIDBLOBLEN);
    std::uint32_t now = 0;
    cursor.GetBlobSize(NotesNotiz, record.data(), now, false);
    EXPECT_EQ(now, 3u);
    // Negating the handle gives the buffer's number. A refused call must leave the buffer
    // unmarked, or a later write of the record would store a value nobody changed.
    EXPECT_FALSE(cursor.FindBlobBuffer(-Reference(cursor, record.data()))->FIsDirty);
    cursor.FreeBlob(NotesNotiz, record.data(), false, false);
}

TEST_F(CursorBlobs, StaleRecordFollowsTheNewChainOrMeetsADeletedRecord)
{
    NotesOptions options;
    options.Exclusive = false;
    Create(options);
    Add(1, "Anna", std::string("alt"));
    Add(2, "Bert", std::string("zwei"));
    // Both buffers are read before the other user writes, so they keep block numbers that are out
    // of date afterwards.
    auto stale = StandOnID(1);
    auto staleTwo = StandOnID(2);
    {
        auto other = OpenOtherUser();
        TQUELDACursor& c = *other->cursor;
        auto record = StandOnID(1, &c);
        c.GetCurrentRecord(record.data(), true);
        // Grows past one block, so the first block changes its signature.
        PutNote(record.data(), std::string(700, 'n'), &c);
        other->writer->ModifyRecord(record.data());
        // The record still carries the handle from the changed note; dropping it here ends its use
        // once the record is written.
        c.CancelAllBlobs(record.data());
        auto second = StandOnID(2, &c);
        other->writer->DeleteRecord(second.data());
    }
    // The next read lock lets this session see the other's changes.
    cursor.Refresh();
    // The old block number no longer matches the chain it names, so opening has to go by the
    // record as it is now. For record 2, deleted meanwhile, there is none to go by, and the open
    // ends with an error and no buffer.
    EXPECT_EQ(Note(stale.data()), std::string(700, 'n'));
    std::uint32_t size = 0;
    EXPECT_EQ(CodeOf([&] { cursor.OpenBlob(NotesNotiz, staleTwo.data(), 1, false, false, size); }),
              QUELDA_KEYORRECDELETED);
    EXPECT_TRUE(cursor.OpenBlobBuffers().empty());
}

TEST_F(CursorBlobs, CopiesAndClonesGetChainsOfTheirOwn)
{
    Create();
    Add(1, "Anna", std::string("original"), 5);
    auto record = StandOnID(1);
    std::vector<std::uint8_t> clone(cursor.RecordSize());
    ASSERT_EQ(writer.CloneCurrentRecord(clone.data()), QUELDA_READOK);
    EXPECT_EQ(TQUELDACursor::GetRecordID(clone.data()), 0);
    std::uint8_t id[4];
    rtl::PutLE<std::int32_t>(id, 4, 0, 2);
    // The clone starts with record ID 0 and the field values of its source; a new value in the ID
    // field lets the test find the two records apart.
    writer.PutField(NotesID, clone.data(), id);
    writer.AppendRecord(clone.data());
    cursor.CancelAllBlobs(clone.data());
    // Changes the source after the copy is stored. If both records pointed to one chain, the copy
    // would now read "geaendert" as well.
    ChangeNote(1, "geaendert");
    auto copy = StandOnID(2);
    EXPECT_EQ(Note(copy.data()), "original");
    auto changed = StandOnID(1);
    EXPECT_EQ(Note(changed.data()), "geaendert");
    EXPECT_NE(Reference(cursor, copy.data()), Reference(cursor, changed.data()));
}

// A write of a record with a BLOB that fails at any of its file writes
// leaves the table as it was: same records, same values, and a retry works.
TEST_F(CursorBlobs, FailedWritesLeaveTheTableAsItWas)
{
    Create();
    Add(1, "Anna", std::string(900, 'a'));
    FailedWritesLeaveTheTable();
}

// The same on a shared table with a cache of two buffers per file, which
// spills in the middle of the append. (An exclusive table defers its writes
// to the next flush: there a failure takes the table back to that flush,
// record 1 included.)
TEST_F(CursorBlobs, FailedWritesWithASpillingCacheLeaveTheTableAsItWas)
{
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    const TQUELDAEngineSettings saved = settings;
    // The settings belong to the engine manager and outlive this test. The guard puts them back on
    // each way out, exceptions included, and is declared after the saved copy because it reads
    // that copy when it runs.
    kvx::TScopeGuard restore([&] { GetEngineManager().Settings() = saved; });
    settings.MaxDataBufferCount = settings.MaxIndexBufferCount = settings.MaxBlobBufferCount = 2;
    NotesOptions options;
    options.Exclusive = false;
    Create(options);
    Add(1, "Anna", std::string(900, 'a'));
    FailedWritesLeaveTheTable();
}

// Expects record 1 with 900 times 'a' to be in the table already. Each round arms a fault for one
// write and appends record 2; each round has to end with record 1 alone, since the next one starts
// from there.
void CursorBlobs::FailedWritesLeaveTheTable()
{
    for (int nth = 1; nth <= 6; ++nth) {
        FaultInjectingFileSystem faults(DefaultFileSystem());
        ScopedFileSystem active(faults);
        faults.FailCall(FaultInjectingFileSystem::Operation::Write, nth, EIO);
        auto record = NewRecord(2, "Bert", std::string(1100, 'b'));
        bool failed = false;
        try {
            writer.AppendRecord(record.data());
        } catch (const EQUELDAEngineError&) {
            failed = true;
        }
        // A failed append leaves open buffers behind. They are dropped before the table is read
        // again, so the checks see stored values and not the note of the failed record.
        cursor.CancelAllBlobs(record.data());
        cursor.FreeAllBlobs(true);
        // With a number beyond the writes the append makes, the fault doesn't strike and the
        // record goes in. Deleting it restores the starting state for the next round.
        if (!failed) {
            DeleteID(2);
            continue;
        }
        EXPECT_EQ(Ids(), std::vector<std::int32_t>{1}) << nth;
        auto one = StandOnID(1);
        EXPECT_EQ(Note(one.data()), std::string(900, 'a')) << nth;
    }
    // The fault file system went out of scope with the last round, so this append writes normally.
    // It shows that six rounds left nothing that blocks the same record, and reopening confirms it
    // from the files.
    Add(2, "Bert", std::string(1100, 'b'));
    cursor.CloseCursor();
    cursor.OpenCursor();
    auto two = StandOnID(2);
    EXPECT_EQ(Note(two.data()), std::string(1100, 'b'));
    auto one = StandOnID(1);
    EXPECT_EQ(Note(one.data()), std::string(900, 'a'));
}

TEST_F(CursorBlobs, TablePropertiesComeFromTheHeaderOfAClosedTable)
{
    NotesOptions options;
    options.Description = "Notizen der Adressen";
    Create(options);
    Add(1, "Anna", std::string(600, 'a'));
    EXPECT_EQ(cursor.Description(), "Notizen der Adressen");
    EXPECT_FALSE(cursor.Encrypted());
    EXPECT_GT(cursor.PhysicalBlocksUsed(), 1);
    EXPECT_EQ(cursor.PhysicalRecordsUsed(), 1);
    EXPECT_GT(cursor.PhysicalPagesUsed(), 0);
    cursor.CloseCursor();
    EXPECT_EQ(cursor.Description(), "Notizen der Adressen");
    // Read while the table is closed and compared after opening, so opening alone must not change
    // the time stamp.
    const double closed = cursor.LastUpdated();
    EXPECT_FALSE(cursor.Encrypted());
    EXPECT_EQ(cursor.Password(), "");
    cursor.OpenCursor();
    EXPECT_DOUBLE_EQ(cursor.LastUpdated(), closed);
    cursor.CloseCursor();
    cursor.SetTableName("Gibtsnicht");
    // A name without a table must raise an error instead of giving an empty description; the test
    // leaves open which code it is.
    EXPECT_NE(CodeOf([&] { cursor.Description(); }), 0);
}

// The password of a closed encrypted table is the session's password that
// matches the header; a session without it is refused with 10498.
TEST_F(CursorBlobs, ThePasswordOfAClosedTableComesFromTheSessionsPasswords)
{
    NotesOptions options;
    options.Password = "Geheim";
    Create(options);
    Add(1, "Anna", std::string(20, 'a'));
    EXPECT_TRUE(cursor.Encrypted());
    EXPECT_EQ(cursor.Password(), "Geheim");
    cursor.CloseCursor();
    EXPECT_TRUE(cursor.Encrypted());
    EXPECT_EQ(cursor.Password(), "Geheim");
    // This session starts without passwords, so it can't borrow the one the first session knows.
    auto stranger = NewStorageSession();
    TQUELDACursorDatabaseLink link(OpenFolder(*stranger, dir.path()));
    TQUELDACursor closed(link);
    closed.SetTableName("Notes");
    // Whether the table is encrypted can be told without its password; the password itself is
    // refused until the session has it. The same cursor then answers, so an earlier refusal
    // doesn't stick.
    EXPECT_TRUE(closed.Encrypted());
    EXPECT_EQ(CodeOf([&] { closed.Password(); }), QUELDA_NOTSUFFTABLERIGHTS);
    stranger->AddPassword("Geheim");
    EXPECT_EQ(closed.Password(), "Geheim");
}

} // namespace
} // namespace kvx::test
