// Record blocks: block reads from either end, from a record number and from
// a bookmark, re-reads by bookmark, and block writes whose failures are
// reported per slot, BLOB values passed through the block's data table.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/records/RecordBlocks.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace kvx::test {
namespace {

// Moves whole blocks of records between flat buffers and a small notes table, and judges each call
// by its return code, its count and the status byte that opens each slot. The fixture's cursor and
// writer serve the helpers, the direct edits and the block object alike, so they all act on one
// position. A table must be created before NewBlock or Params is called, because both take their
// sizes from the cursor. Params puts the note text into the data table of the block object it is
// given and stores only a length and a reference, so that same object has to carry out the write.
class RecordBlocks : public NotesTable {
protected:
    // Two parallel arrays: slot n of records and slot n of bookmarks describe the same record.
    struct Block {
        std::vector<std::uint8_t> records;
        std::vector<std::uint8_t> bookmarks;
    };
    // The filler 0xEE makes a slot that a call never wrote look different from one it cleared to
    // zero.
    Block NewBlock(std::int32_t slots)
    {
        // The slot count is widened before the multiplication, so the product is formed in
        // std::size_t and not in 32 bits.
        return {std::vector<std::uint8_t>(static_cast<std::size_t>(slots) * cursor.RecordSize(), 0xEE),
                std::vector<std::uint8_t>(static_cast<std::size_t>(slots) * cursor.BookmarkSize(), 0xEE)};
    }
    // There is no range check. A slot number equal to the slot count gives the end of the buffer,
    // good as a range end but not for reading. The pointer dies when b.records is assigned again.
    std::uint8_t* Slot(Block& b, std::int32_t n) { return b.records.data() + static_cast<std::size_t>(n) * cursor.RecordSize(); }
    // Takes the IDs in slot order, so comparing the list also checks the sequence. The count must
    // not exceed the slots of the block.
    std::vector<std::int32_t> SlotIds(Block& b, std::int32_t count)
    {
        std::vector<std::int32_t> ids;
        for (std::int32_t i = 0; i < count; ++i)
            ids.push_back(IdOf(Slot(b, i)));
        return ids;
    }
    // The packed parameter record: ID, Name, Notiz (a reference into the
    // block's data table), Amount.
    std::vector<std::uint8_t> Params(TQUELDARecordBlocks& blocks, std::int32_t id, const std::string& name,
                                     const std::string& note)
    {
        std::vector<std::uint8_t> p;
        // Appends one field: a flag byte, 1 for a value and 0 for NULL, then the field's full
        // DataSize. A NULL still takes its full width in zeros, which keeps the fields after it in
        // place.
        auto put = [&](const TQUELDAFieldDefinition& def, const void* value, std::size_t size) {
            p.push_back(value ? 1 : 0);
            // Kept as an index, not a pointer, because the resize may move the vector's storage.
            const std::size_t at = p.size();
            p.resize(at + def.DataSize, 0);
            // The copy stops at the field's width; a shorter value leaves the zeros of the resize
            // behind it.
            if (value)
                std::memcpy(p.data() + at, value, std::min<std::size_t>(size, def.DataSize));
        };
        put(*cursor.GetFieldDefinition(NotesID), &id, 4);
        // The extra byte takes the terminating zero along with the name.
        put(*cursor.GetFieldDefinition(NotesName), name.c_str(), name.size() + 1);
        // An empty note also gets an entry and a reference; only the flag byte pushed next marks
        // it as NULL.
        const std::int32_t reference = blocks.BlobData().Add(note.data(), static_cast<std::uint32_t>(note.size()));
        p.push_back(note.empty() ? 0 : 1);
        std::uint8_t descriptor[8];
        // Length in bytes 0-3, reference in bytes 4-7, both little-endian. A note of 700
        // characters starts with BC 02 00 00.
        rtl::PutLE<std::uint32_t>(descriptor, 8, 0, static_cast<std::uint32_t>(note.size()));
        rtl::PutLE<std::int32_t>(descriptor, 8, 4, reference);
        p.insert(p.end(), descriptor, descriptor + 8);
        put(*cursor.GetFieldDefinition(NotesAmount), nullptr, 0);
        return p;
    }
};

TEST_F(RecordBlocks, BlocksFromEitherEnd)
{
    Create();
    for (int id = 1; id <= 4; ++id)
        Add(id, "N");
    TQUELDARecordBlocks blocks(cursor, writer);
    Block b = NewBlock(10);
    std::int32_t count = 10;
    // The count goes in as the number of slots and comes back as the number of records read. Ten
    // slots over four records give a partly filled block together with EOF.
    EXPECT_EQ(blocks.ReadFirstRecordBlock(count, b.records.data(), b.bookmarks.data()), QUELDA_EOF);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(SlotIds(b, 4), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // Slot 4 is the first one without a record. It must have been cleared, since the filler 0xEE
    // would fail here.
    EXPECT_TRUE(std::all_of(Slot(b, 4), Slot(b, 5), [](std::uint8_t v) { return v == 0; }));
    b = NewBlock(10);
    count = 10;
    // A block from the end still runs in ascending order and is packed from slot 0. Running out of
    // records is reported as BOF here.
    EXPECT_EQ(blocks.ReadLastRecordBlock(count, b.records.data(), b.bookmarks.data()), QUELDA_BOF);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(SlotIds(b, 4), (std::vector<std::int32_t>{1, 2, 3, 4}));
    b = NewBlock(2);
    count = 2;
    EXPECT_EQ(blocks.ReadFirstRecordBlock(count, b.records.data(), b.bookmarks.data()), QUELDA_READOK);
    EXPECT_EQ(SlotIds(b, 2), (std::vector<std::int32_t>{1, 2}));
    count = 2;
    // Records 3 and 4 fill both slots exactly, so the result is READOK although nothing follows
    // record 4.
    EXPECT_EQ(blocks.ReadNextRecordBlock(count, b.records.data(), b.bookmarks.data()), QUELDA_READOK);
    EXPECT_EQ(SlotIds(b, 2), (std::vector<std::int32_t>{3, 4}));
    count = 2;
    // The step back counts from record 4, the last one read, and not from the first record of that
    // block. The two records before 4 are 2 and 3, so record 3 comes a second time.
    EXPECT_EQ(blocks.ReadPriorRecordBlock(count, b.records.data(), b.bookmarks.data()), QUELDA_READOK);
    EXPECT_EQ(SlotIds(b, 2), (std::vector<std::int32_t>{2, 3}));
}

// ReadAbsoluteRecordBlock(3, 2) over IDs 1..10 starts with the view's
// third record, on an index and in physical order alike.
TEST_F(RecordBlocks, AbsoluteBlocksStartAtTheirRecord)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByID", {NotesID}, true)};
    Create(options);
    for (int id = 1; id <= 10; ++id)
        Add(id, "N");
    TQUELDARecordBlocks blocks(cursor, writer);
    // One view of the table: the index to select, and whether the cursor is marked as both a
    // result set and a source table.
    struct Case {
        std::uint8_t index;
        bool sourceTable;
    } cases[] = {{1, false}, {0, false}, {QUELDAPhysicalIndexPos, false}, {QUELDAPhysicalIndexPos, true}};
    for (const Case& c : cases) {
        cursor.SelectIndex(c.index);
        cursor.SetResultSet(c.sourceTable);
        cursor.SetSourceTable(c.sourceTable);
        cursor.RefreshRangeAndFilters();
        // IDs were added in ascending order, so record n has ID n in each view. Offset 9 with two
        // slots ends exactly on the last record, and going from 9 back to 1 shows that the offset
        // counts from the start of the view, not from the current position.
        for (const std::int32_t offset : {3, 9, 1}) {
            Block b = NewBlock(2);
            std::int32_t count = 2;
            blocks.ReadAbsoluteRecordBlock(offset, count, b.records.data(), b.bookmarks.data());
            // The index is printed through int because a std::uint8_t would be streamed as a
            // character.
            ASSERT_EQ(count, 2) << int(c.index) << " " << offset;
            EXPECT_EQ(SlotIds(b, 2), (std::vector<std::int32_t>{offset, offset + 1})) << int(c.index) << " " << offset;
        }
    }
    // The last case leaves both flags set, so they are cleared before the test ends.
    cursor.SetResultSet(false);
    cursor.SetSourceTable(false);
}

TEST_F(RecordBlocks, BookmarkBlocksAndRefresh)
{
    Create();
    for (int id = 1; id <= 5; ++id)
        Add(id, "N");
    TQUELDARecordBlocks blocks(cursor, writer);
    Block all = NewBlock(5);
    std::int32_t count = 5;
    blocks.ReadFirstRecordBlock(count, all.records.data(), all.bookmarks.data());
    // Points into slot 1 of the block, the bookmark of ID 2, so all.bookmarks must not be
    // reassigned while it is in use.
    const std::uint8_t* second = all.bookmarks.data() + cursor.BookmarkSize();
    Block b = NewBlock(2);
    count = 2;
    // The first argument is a distance from the bookmarked record: 1 from ID 2 starts the block at
    // ID 3.
    EXPECT_EQ(blocks.ReadBookmarkRecordBlock(1, second, true, count, b.records.data(), b.bookmarks.data()),
              QUELDA_READOK);
    EXPECT_EQ(SlotIds(b, 2), (std::vector<std::int32_t>{3, 4}));
    DeleteID(4);
    count = 2;
    // Slot 3 holds the bookmark of ID 4, the record deleted just above.
    std::vector<std::uint8_t> gone(all.bookmarks.begin() + 3 * cursor.BookmarkSize(),
                                   all.bookmarks.begin() + 4 * cursor.BookmarkSize());
    // Record 5 still exists one place further on, yet a distance of 1 from a deleted record must
    // not reach it.
    EXPECT_EQ(blocks.ReadBookmarkRecordBlock(1, gone.data(), false, count, b.records.data(), b.bookmarks.data()),
              QUELDA_EOF);
    EXPECT_EQ(count, 0);
    // Reads all five slots again through the bookmarks taken before the delete and leaves each
    // slot's outcome in its first byte.
    blocks.RefreshRecordBlock(5, all.records.data(), all.bookmarks.data());
    for (std::int32_t i = 0; i < 5; ++i) {
        const bool deleted = i == 3;
        EXPECT_EQ(Slot(all, i)[0], deleted ? QUELDA_BLOCKSLOTGONE : QUELDA_BLOCKSLOTDONE) << i;
        // In a slot whose record is gone, the place of the record number carries the error code
        // instead.
        if (deleted)
            EXPECT_EQ(TQUELDACursor::GetRecordNo(Slot(all, i)), QUELDA_KEYORRECDELETED);
        else
            EXPECT_EQ(IdOf(Slot(all, i)), i + 1);
    }
}

// The bookmark of a record deleted while the cursor still stands on its
// place names no record: a block read from it reads nothing (EOF), in every
// order and wherever the record stood, also for a shared cursor.
TEST_F(RecordBlocks, ABlockFromTheBookmarkOfTheRecordJustDeletedReadsNothing)
{
    // Deleted is the ID to remove, and Index picks the order in which the cursor stands on it.
    struct TDeletedCase {
        const char* Name;
        std::uint8_t Index;
        std::int32_t Deleted;
        bool Exclusive;
    };
    // The names N1 to N5 sort like the IDs 1 to 5, so a record has the same neighbours in each of
    // these orders.
    const TDeletedCase cases[] = {
        {"primary, middle", 0, 3, true},      {"primary, last", 0, 5, true},
        {"physical, middle", QUELDAPhysicalIndexPos, 3, true}, {"physical, first", QUELDAPhysicalIndexPos, 1, true},
        {"by name, middle", 1, 3, true},      {"primary, shared", 0, 3, false},
        {"by name, shared", 1, 2, false},
    };
    for (const TDeletedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case builds its own table. The cursor closes first, so that the old table is out of
        // use when the unused tables are closed.
        cursor.CloseCursor();
        dir.clear();
        db.CloseUnusedTables();
        NotesOptions options;
        options.Secondary = {IndexOn("ByName", {NotesName})};
        options.Exclusive = c.Exclusive;
        Create(options);
        for (int id = 1; id <= 5; ++id)
            Add(id, "N" + std::to_string(id));
        cursor.SelectIndex(c.Index);
        cursor.RefreshRangeAndFilters();
        std::vector<std::uint8_t> record = StandOnID(c.Deleted);
        std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
        // The bookmark has to be taken while the cursor stands on the record, before the delete.
        cursor.GetBookmark(bookmark.data());
        writer.DeleteRecord(record.data());
        TQUELDARecordBlocks blocks(cursor, writer);
        Block b = NewBlock(3);
        std::int32_t count = 3;
        // With ID 3 deleted, records 4 and 5 would be there to read, but the block must stay empty
        // instead of sliding on to them.
        EXPECT_EQ(blocks.ReadBookmarkRecordBlock(1, bookmark.data(), false, count, b.records.data(), b.bookmarks.data()),
                  QUELDA_EOF);
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(cursor.SetToBookmark(bookmark.data(), false));
    }
}

// The same over a longer table with the cursor put back after the read:
// whether the cursor still stands where the deleted record was or has moved
// on to the next record, the bookmark names no record and the block is
// empty.
TEST_F(RecordBlocks, ABlockFromADeletedRecordsBookmarkIsEmptyWhereverTheCursorStands)
{
    // MovedOn steps the cursor to the next record after the delete; ResetPosition is handed to the
    // block read as it is.
    struct TStateCase {
        const char* Name;
        bool UniqueID;
        bool MovedOn;
        bool ResetPosition;
    };
    const TStateCase cases[] = {
        {"stays, reset", false, false, true},           {"stays, no reset", false, false, false},
        {"moved on, reset", false, true, true},         {"moved on, no reset", false, true, false},
        {"unique ID, stays, reset", true, false, true}, {"unique ID, moved on, reset", true, true, true},
    };
    for (const TStateCase& c : cases) {
        SCOPED_TRACE(c.Name);
        cursor.CloseCursor();
        dir.clear();
        db.CloseUnusedTables();
        NotesOptions options;
        options.UniqueID = c.UniqueID;
        Create(options);
        for (int id = 1; id <= 10; ++id)
            Add(id, "N" + std::to_string(id));
        std::vector<std::uint8_t> record = StandOnID(7);
        std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
        cursor.GetBookmark(bookmark.data());
        writer.DeleteRecord(record.data());
        if (c.MovedOn) {
            // An assertion, because without this step the case would repeat the one in which the
            // cursor stays.
            ASSERT_EQ(cursor.GetNextRecord(record.data()), QUELDA_READOK);
        }
        TQUELDARecordBlocks blocks(cursor, writer);
        Block b = NewBlock(3);
        std::int32_t count = 3;
        EXPECT_EQ(blocks.ReadBookmarkRecordBlock(1, bookmark.data(), c.ResetPosition, count, b.records.data(),
                                                 b.bookmarks.data()),
                  QUELDA_EOF);
        EXPECT_EQ(count, 0);
        // The table itself is whole: the nine records that remain are read.
        Block all = NewBlock(10);
        count = 10;
        blocks.ReadFirstRecordBlock(count, all.records.data(), all.bookmarks.data());
        // The list is as long as the returned count, so a wrong count fails this comparison too.
        EXPECT_EQ(SlotIds(all, count), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 8, 9, 10}));
    }
}

TEST_F(RecordBlocks, AddUpdateAndDeleteReportEverySlot)
{
    NotesOptions options;
    options.UniqueID = true;
    Create(options);
    Add(1, "Eins");
    TQUELDARecordBlocks blocks(cursor, writer);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
    // Starts at -1, a value that neither a successful nor a failed add should leave, so an unset
    // count shows up.
    std::int32_t added = -1;
    writer.InitRecord(record.data());
    auto params = Params(blocks, 2, "Zwei", std::string(700, 'z'));
    blocks.AddRecordBlock(added, params.data(), record.data(), bookmark.data());
    EXPECT_EQ(added, 1);
    EXPECT_EQ(record[0], QUELDA_BLOCKSLOTDONE);
    auto two = StandOnID(2);
    EXPECT_EQ(Note(two.data()), std::string(700, 'z'));
    // The note went through a BLOB buffer, and the add must not leave one open. The same is
    // checked after the failed add.
    EXPECT_TRUE(cursor.OpenBlobBuffers().empty());
    // A duplicate key: status 2, the code in header bytes 1-4, nothing added.
    writer.InitRecord(record.data());
    params = Params(blocks, 1, "Doppelt", "x");
    blocks.AddRecordBlock(added, params.data(), record.data(), bookmark.data());
    EXPECT_EQ(added, 0);
    EXPECT_EQ(record[0], QUELDA_BLOCKSLOTERROR);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), 5, 1), QUELDA_KEYVIOL);
    EXPECT_TRUE(cursor.OpenBlobBuffers().empty());
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{1, 2}));

    // Update by bookmark, then a stale update of the same record.
    two = StandOnID(2);
    cursor.GetBookmark(bookmark.data());
    // Copied before the update, which writes its status into the buffer it is given. The copy
    // keeps the record as it was before that change and so becomes the stale one below.
    std::vector<std::uint8_t> asRead = two;
    std::int32_t updated = -1;
    params = Params(blocks, 2, "Zwei neu", "neu");
    blocks.UpdateRecordBlock(updated, params.data(), two.data(), bookmark.data());
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(two[0], QUELDA_BLOCKSLOTDONE) << TQUELDACursor::GetRecordNo(two.data());
    auto now = StandOnID(2);
    EXPECT_EQ(Note(now.data()), "neu");
    params = Params(blocks, 2, "Veraltet", "alt");
    blocks.UpdateRecordBlock(updated, params.data(), asRead.data(), bookmark.data());
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(asRead[0], QUELDA_BLOCKSLOTERROR);
    // Bytes 1-4 hold the code. A record that changed since it was read is reported with the same
    // code as a deleted one.
    EXPECT_EQ(rtl::GetLE<std::int32_t>(asRead.data(), 5, 1), QUELDA_KEYORRECDELETED);
}

TEST_F(RecordBlocks, DeleteBlocksGoOnPastStaleAndMissingRecords)
{
    Create();
    for (int id = 1; id <= 3; ++id)
        Add(id, "N" + std::to_string(id));
    TQUELDARecordBlocks blocks(cursor, writer);
    Block b = NewBlock(3);
    std::int32_t count = 3;
    blocks.ReadFirstRecordBlock(count, b.records.data(), b.bookmarks.data());
    // Record 2 changes after it was read; record 3 is deleted.
    auto two = StandOnID(2);
    cursor.GetCurrentRecord(two.data(), true);
    writer.PutField(NotesName, two.data(), reinterpret_cast<const std::uint8_t*>("Anders"));
    writer.ModifyRecord(two.data());
    DeleteID(3);
    std::int32_t deleted = -1;
    // Three slots with three outcomes: record 1 is deleted, record 2 has changed since the block
    // was read, and record 3 no longer exists. Only the first counts as deleted, and the failure
    // in slot 1 does not stop slot 2 from being handled.
    blocks.DeleteRecordBlock(3, deleted, b.records.data(), b.bookmarks.data());
    EXPECT_EQ(deleted, 1);
    // A code of -1 means that the code is not compared. GONE stands both for a record this call
    // deleted and for one that was already missing; the code tells the second case.
    struct Expect {
        std::uint8_t status;
        std::int32_t code;
    } expected[] = {{QUELDA_BLOCKSLOTGONE, -1}, {QUELDA_BLOCKSLOTERROR, QUELDA_KEYORRECDELETED},
                    {QUELDA_BLOCKSLOTGONE, QUELDA_KEYORRECDELETED}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Slot(b, i)[0], expected[i].status) << i;
        if (expected[i].code >= 0) {
            EXPECT_EQ(TQUELDACursor::GetRecordNo(Slot(b, i)), expected[i].code) << i;
        }
    }
    EXPECT_EQ(Ids(), std::vector<std::int32_t>{2});
}

// A record added by a block takes a block update with the buffer and the
// bookmark the add returned, and an edit through the cursor after it, on
// a shared table as on an exclusive one: the cursor's own change is no
// change by another user.
TEST_F(RecordBlocks, ARecordAddedByABlockTakesTheNextEdits)
{
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        cursor.CloseCursor();
        db.CloseUnusedTables();
        NotesOptions options;
        options.Exclusive = exclusive;
        options.Secondary = {IndexOn("ByName", {NotesName})};
        Create(options);
        // By name the order becomes Anna, Maria, Zacharias, so the new record lands between the
        // two others and the final ID list is 3, 2, 1.
        Add(1, "Zacharias");
        Add(3, "Anna");
        cursor.SelectIndex(1);
        cursor.RefreshRangeAndFilters();
        TQUELDARecordBlocks blocks(cursor, writer);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
        std::int32_t added = -1;
        writer.InitRecord(record.data());
        auto params = Params(blocks, 2, "Maria", "erst");
        blocks.AddRecordBlock(added, params.data(), record.data(), bookmark.data());
        // An assertion, since the update below works with the record and bookmark that this add
        // filled in.
        ASSERT_EQ(added, 1);
        EXPECT_EQ(IdOf(cursor.CurrentRecordBuffer()), 2);
        std::int32_t updated = -1;
        params = Params(blocks, 2, "Maria", "dann");
        // No read comes between the add and this update, so the returned buffer alone must count
        // as current.
        blocks.UpdateRecordBlock(updated, params.data(), record.data(), bookmark.data());
        EXPECT_EQ(updated, 1) << "code " << TQUELDACursor::GetRecordNo(record.data());
        auto two = StandOnID(2);
        EXPECT_EQ(Note(two.data()), "dann");
        ASSERT_EQ(cursor.GetCurrentRecord(two.data(), true), QUELDA_READOK);
        PutNote(two.data(), "zuletzt");
        writer.ModifyRecord(two.data());
        // Has to come while the buffer still belongs to this edit; the next line replaces its
        // contents.
        cursor.CancelAllBlobs(two.data());
        two = StandOnID(2);
        EXPECT_EQ(Note(two.data()), "zuletzt");
        EXPECT_EQ(Ids(), (std::vector<std::int32_t>{3, 2, 1}));
        // The cursor and the unused tables are closed before the files are removed, so that the
        // next pass can create the table afresh.
        cursor.CloseCursor();
        db.CloseUnusedTables();
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("Notes.", 0) == 0)
                std::filesystem::remove(entry.path());
    }
}

} // namespace
} // namespace kvx::test
