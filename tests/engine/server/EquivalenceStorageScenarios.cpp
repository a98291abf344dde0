// Equivalence scenarios of tables and cursors: appends, edits and deletes
// with memos, reads in both directions with read-ahead, record blocks,
// find, locate and ranges, expression and callback filters, transactions,
// tables made by CreateTable.
#include "tests/engine/server/Equivalence.h"

#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/maintenance/TableCreate.h"

#include <cstring>

namespace kvx::test {

namespace {

// Creates the table before filling it, both in the bare folder, so the rows are in place when a
// scenario opens its cursor.
void SetupAdressenRows(const std::string& Folder, std::int32_t Count)
{
    CreateAdressenTable(Folder);
    FillAdressen(Folder, NumberedAdressen(Count));
}

// Starts from an empty table. The appends come in order of ID, so record numbers 1 to 4 match the
// IDs, and the edits below rely on this when they go to a record by number.
void StorageWritesWithMemos(EquivalenceRun& Run)
{
    TQUELDACursor& cursor = Run.Open("Adressen");
    Run.Try("append four", [&] {
        EquivalenceRun::Append(cursor, {1, "Anna", "Bonn", "Erste Notiz"});
        EquivalenceRun::Append(cursor, {2, "Bernd", "Köln", ""});
        // A memo of 3000 bytes stands among short ones and an empty one; the same row is deleted
        // further down, so the removal of a long memo is covered too.
        EquivalenceRun::Append(cursor, {3, "Clara", "Aachen", std::string(3000, 'x')});
        EquivalenceRun::Append(cursor, {4, "Dieter", "Essen", "Vierte"});
    });
    Run.Note("count " + std::to_string(cursor.RecordCount()));
    // Repeats ID 2 and brings a memo along, so the rows noted at the end also show whether a
    // refused append left anything behind.
    Run.Try("append a duplicate key", [&] { EquivalenceRun::Append(cursor, {2, "Doppelt", "", "weg"}); });
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    Run.Try("edit the second with a new memo", [&] {
        cursor.SetToRecordNumber(2);
        // The whole record is read before it is changed: ModifyRecord takes the full buffer, so
        // fields that are not touched must already hold their stored values.
        cursor.GetCurrentRecord(record.data(), false);
        writer.PutField(3, record.data(), reinterpret_cast<const std::uint8_t*>("Düren"));
        std::uint32_t size = 0;
        // The memo is opened for reading and writing before it is written, and the record is
        // modified last, so that the buffer handed to ModifyRecord already reflects the memo
        // change.
        cursor.OpenBlob(4, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
        const std::string memo = "Neue Notiz";
        // Row 2 was appended with an empty memo, so these 10 bytes written at offset 0 are its
        // whole new text.
        cursor.PutBlob(4, record.data(), 0, memo.data(), static_cast<std::uint32_t>(memo.size()), false);
        writer.ModifyRecord(record.data());
    });
    Run.Try("empty the first memo", [&] {
        cursor.SetToRecordNumber(1);
        cursor.GetCurrentRecord(record.data(), false);
        std::uint32_t size = 0;
        cursor.OpenBlob(4, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
        // Cuts the memo to length 0 instead of writing an empty text over it, which would leave
        // the old bytes in place.
        cursor.TruncateBlob(4, record.data(), 0, false);
        writer.ModifyRecord(record.data());
    });
    Run.Try("delete the third", [&] {
        cursor.SetToRecordNumber(3);
        cursor.GetCurrentRecord(record.data(), false);
        writer.DeleteRecord(record.data());
    });
    // After the delete, rows 1, 2 and 4 are left: the first without memo, the second with the new
    // place and memo, the fourth as appended.
    Run.NoteRows(cursor, "row");
}

void StorageReadsBothWays(EquivalenceRun& Run)
{
    TQUELDACursor& cursor = Run.Open("Adressen");
    // With 30 rows, reading 8 at a time gives three full batches and a last one of 6, so both
    // directions cross batch borders and meet an incomplete batch.
    cursor.SetRecordsToRead(8);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::string forward, backward;
    cursor.SetToBegin();
    // A result of 0 means a record was read; any other value ends the loop, and the end-of-file
    // state is noted right after it.
    while (cursor.GetNextRecord(record.data()) == 0)
        forward += std::to_string(EquivalenceRun::RowID(cursor, record.data())) + " ";
    Run.Note("forward " + forward + "EOF " + std::to_string(cursor.IsEOF()));
    // Starts where the forward loop stopped, without moving the cursor first, so the change of
    // direction at the end of the table is part of what is noted.
    while (cursor.GetPriorRecord(record.data()) == 0)
        backward += std::to_string(EquivalenceRun::RowID(cursor, record.data())) + " ";
    Run.Note("backward " + backward + "BOF " + std::to_string(cursor.IsBOF()));
    cursor.SetToRecordNumber(17);
    Run.Note("current " + std::to_string(cursor.GetCurrentRecord(record.data(), false)) + " " +
             EquivalenceRun::Row(cursor, record.data()));
    // Moves on from record 17, so three successful reads end at record 20, and that is the place
    // the bookmark below remembers.
    for (int i = 0; i < 3; ++i) {
        const std::uint16_t result = cursor.GetNextRecord(record.data());
        Run.Note("next " + std::to_string(result) + " at " + std::to_string(cursor.RecordNumber()));
    }
    // The size of a bookmark is asked from the cursor; the buffer must have that size before
    // GetBookmark writes to it.
    std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
    cursor.GetBookmark(bookmark.data());
    // Leaves the bookmarked place for the far end and reads two records backwards, so the return
    // to the bookmark is a real move.
    cursor.SetToEnd();
    for (int i = 0; i < 2; ++i) {
        const std::uint16_t result = cursor.GetPriorRecord(record.data());
        Run.Note("prior " + std::to_string(result) + " id " + std::to_string(EquivalenceRun::RowID(cursor, record.data())));
    }
    Run.Note("back to the bookmark " + std::to_string(cursor.SetToBookmark(bookmark.data(), false)) + " at " +
             std::to_string(cursor.RecordNumber()));
}

// Reads blocks from several starting points, then adds and deletes records by block. The twelve
// rows are not a multiple of five: "first" and "next" can be full, while "next again" has two rows
// left, IDs 11 and 12.
void StorageRecordBlocks(EquivalenceRun& Run)
{
    TQUELDACursor& cursor = Run.Open("Adressen");
    TQUELDARecordWriter writer(cursor);
    TQUELDARecordBlocks blocks(cursor, writer);
    const std::size_t recordSize = cursor.RecordSize();
    const std::size_t bookmarkSize = cursor.BookmarkSize();
    // Room for five records and bookmarks, the largest block asked for below. A read that wants
    // more needs larger buffers here.
    std::vector<std::uint8_t> records(recordSize * 5), bookmarks(bookmarkSize * 5);
    const auto note = [&](const std::string& Label, std::uint16_t Result, std::int32_t Count) {
        std::string ids;
        // Record i starts at i * recordSize, as the block lies in the buffer without gaps. Count
        // is what the read delivered, not what was wanted.
        for (std::int32_t i = 0; i < Count; ++i)
            ids += " " + std::to_string(EquivalenceRun::RowID(cursor, records.data() + i * recordSize));
        Run.Note(Label + " result " + std::to_string(Result) + " count " + std::to_string(Count) + ":" + ids);
    };
    const auto read = [&](const std::string& Label, std::int32_t Wanted,
                          const std::function<std::uint16_t(std::int32_t&)>& Block) {
        // Cleared before each read, so a row that is counted but was not written shows up as blank
        // instead of as a left-over of the block before.
        std::fill(records.begin(), records.end(), 0);
        // Goes in as the number of records wanted and comes back as the number read.
        std::int32_t count = Wanted;
        const std::uint16_t result = Block(count);
        note(Label, result, count);
    };
    read("first", 5, [&](std::int32_t& N) { return blocks.ReadFirstRecordBlock(N, records.data(), bookmarks.data()); });
    // Copies, because the reads that follow overwrite both buffers; the bookmark read and the
    // block delete further down still need the first block.
    const std::vector<std::uint8_t> firstBookmarks = bookmarks;
    const std::vector<std::uint8_t> firstRecords = records;
    read("next", 5, [&](std::int32_t& N) { return blocks.ReadNextRecordBlock(N, records.data(), bookmarks.data()); });
    read("next again", 5,
         [&](std::int32_t& N) { return blocks.ReadNextRecordBlock(N, records.data(), bookmarks.data()); });
    // Of twelve rows the last three are IDs 10 to 12, and the prior block then leads back to 7 to
    // 9.
    read("last", 3, [&](std::int32_t& N) { return blocks.ReadLastRecordBlock(N, records.data(), bookmarks.data()); });
    read("prior", 3, [&](std::int32_t& N) { return blocks.ReadPriorRecordBlock(N, records.data(), bookmarks.data()); });
    read("absolute 4", 3,
         [&](std::int32_t& N) { return blocks.ReadAbsoluteRecordBlock(4, N, records.data(), bookmarks.data()); });
    read("after the bookmark", 2, [&](std::int32_t& N) {
        return blocks.ReadBookmarkRecordBlock(1, firstBookmarks.data(), true, N, records.data(), bookmarks.data());
    });

    // A record added from a parameter record with a memo.
    std::vector<std::uint8_t> params;
    // Appends one field to the parameter record: a byte of 1, then DataSize bytes with the value,
    // padded with zeros. Values must not be longer than DataSize, as the copy does not check. The
    // fields follow each other without names, so the calls must keep the order of the fields.
    const auto slot = [&](std::uint16_t Field, const std::string& Value) {
        const TQUELDAFieldDefinition* def = cursor.GetFieldDefinition(Field);
        std::vector<std::uint8_t> bytes(1u + def->DataSize, 0);
        bytes[0] = 1;
        std::copy(Value.begin(), Value.end(), bytes.begin() + 1);
        params.insert(params.end(), bytes.begin(), bytes.end());
    };
    std::uint8_t id[4];
    rtl::PutLE<std::int32_t>(id, 4, 0, 100);
    // The length is given explicitly because the four bytes of 100 are 64 00 00 00 in hex; taken
    // as a zero-terminated text, the value would end after its first byte.
    slot(1, std::string(reinterpret_cast<const char*>(id), 4));
    slot(2, "Block");
    slot(3, "Blockort");
    const std::string memo = "Notiz aus dem Block";
    // The memo's text does not go into the parameter record. Its place there is taken by a
    // descriptor: a byte of 1, the size (here 19) in bytes 1 to 4, and in bytes 5 to 8 the value
    // that Add returned for the text stored in the blob data of the blocks object.
    std::uint8_t descriptor[QUELDABlockBlobDescriptorSize] = {1};
    rtl::PutLE<std::int32_t>(descriptor, sizeof(descriptor), 1, static_cast<std::int32_t>(memo.size()));
    rtl::PutLE<std::int32_t>(descriptor, sizeof(descriptor), 5,
                             blocks.BlobData().Add(memo.data(), static_cast<std::uint32_t>(memo.size())));
    params.insert(params.end(), descriptor, descriptor + sizeof(descriptor));
    std::vector<std::uint8_t> record(recordSize);
    // At least one byte, so that data() points to real storage even for a cursor whose bookmarks
    // have size 0.
    std::vector<std::uint8_t> bookmark(std::max<std::size_t>(bookmarkSize, 1));
    writer.InitRecord(record.data());
    std::int32_t added = 0;
    blocks.AddRecordBlock(added, params.data(), record.data(), bookmark.data());
    // The first byte of a record buffer is its status, read here after the add and below for each
    // deleted record.
    Run.Note("added " + std::to_string(added) + " status " + std::to_string(record[0]));
    std::int32_t deleted = 0;
    // A copy of the first two records, since the delete takes a writable buffer; the statuses
    // noted afterwards are read from it, the second one at recordSize.
    std::vector<std::uint8_t> doomed(firstRecords.begin(), firstRecords.begin() + 2 * recordSize);
    blocks.DeleteRecordBlock(2, deleted, doomed.data(),
                             const_cast<std::uint8_t*>(firstBookmarks.data()));
    Run.Note("deleted " + std::to_string(deleted) + " statuses " + std::to_string(doomed[0]) + " " +
             std::to_string(doomed[recordSize]));
    // Twelve rows, less the two deleted, plus the one added: eleven should be left, IDs 3 to 12
    // and 100.
    Run.NoteRows(cursor, "row");
}

// Searches first with the index the cursor opens with, then switches to ByName for the ranges. All
// lookups share the two buffers, so each one resets the values before it sets its own.
void StorageFindLocateRanges(EquivalenceRun& Run)
{
    TQUELDACursor& cursor = Run.Open("Adressen");
    TQUELDARecordWriter writer(cursor);
    TQUELDAIndexSearch search(cursor);
    std::vector<std::uint8_t> values(cursor.RecordSize()), found(cursor.RecordSize());
    const auto byID = [&](std::int32_t ID) {
        // Without this reset a value from an earlier lookup would stay in the buffer next to the
        // new ID.
        writer.InitRecord(values.data());
        std::uint8_t id[4];
        rtl::PutLE<std::int32_t>(id, 4, 0, ID);
        writer.PutField(1, values.data(), id);
        // The found record is noted only on a hit. After a miss the buffer says nothing about this
        // search, so just the position is noted.
        const bool hit = search.Find(false, values.data(), 0, false, 0, found.data());
        Run.Note("find " + std::to_string(ID) + " " + std::to_string(hit) + " at " +
                 std::to_string(cursor.RecordNumber()) + (hit ? " " + EquivalenceRun::Row(cursor, found.data()) : ""));
    };
    byID(7);
    byID(99);
    const auto byName = [&](const std::string& Name, bool CaseInsensitive) {
        writer.InitRecord(values.data());
        writer.PutField(2, values.data(), reinterpret_cast<const std::uint8_t*>(Name.c_str()));
        // Field 2 is named in the call itself, so no index has to be chosen for the name
        // beforehand.
        const bool hit = search.Locate({2}, values.data(), CaseInsensitive, 0, found.data());
        Run.Note("locate " + Name + " " + std::to_string(hit) + " at " + std::to_string(cursor.RecordNumber()));
    };
    // The same lower-case spelling with and without regard to case, then the exact one: where the
    // stored name is "Name 12", the second call is the one of the three that must miss.
    byName("name 12", true);
    byName("name 12", false);
    byName("Name 12", false);
    byName("Niemand", true);
    // Has to come before the ranges: their limits fill field 2, and a range compares by the active
    // index. The cast takes for granted that the cursor's table manager is a
    // TQUELDATableManagerLink.
    TQUELDAIndexMaintenance(cursor, static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table())
        .SetIndexName("ByName");
    Run.Note("index " + cursor.IndexName());
    // Two buffers, because SetRange is given both limits in one call.
    std::vector<std::uint8_t> begin(cursor.RecordSize()), end(cursor.RecordSize());
    writer.InitRecord(begin.data());
    writer.PutField(2, begin.data(), reinterpret_cast<const std::uint8_t*>("Name 2"));
    writer.InitRecord(end.data());
    writer.PutField(2, end.data(), reinterpret_cast<const std::uint8_t*>("Name 4"));
    // The limits are compared as text, not as numbers. Among "Name 1" to "Name 15", the names
    // "Name 2", "Name 3" and "Name 4" fall between them, while "Name 10" to "Name 15" sort before
    // "Name 2" and stay out.
    cursor.SetRange(false, begin.data(), 0, end.data(), 0);
    Run.NoteRows(cursor, "in range");
    // No end record means no upper limit: "Name 2" to "Name 9" remain, eight rows, since the
    // others still sort below the start.
    cursor.SetRange(false, begin.data(), 0, nullptr, 0);
    Run.Note("open end count " + std::to_string(cursor.RecordCount()));
    cursor.ResetRange();
    Run.Note("after reset count " + std::to_string(cursor.RecordCount()));
}

// Follows two filters through adding, activating, combining and dropping. AddFilter returns a
// number through its last argument, and the later calls name the filter by it.
void StorageFilters(EquivalenceRun& Run)
{
    TQUELDACursor& cursor = Run.Open("Adressen");
    std::int32_t expression = 0;
    cursor.AddFilter("Ort = 'Ort 1'", nullptr, false, {}, false, false, false, false, expression);
    // Adding a filter is not enough; it is activated in a step of its own before the rows are
    // read.
    cursor.ActivateFilter(expression);
    Run.NoteRows(cursor, "Ort 1");
    // The filter is switched off but keeps its number, so it can be activated again further down
    // without being added a second time.
    cursor.DeactivateFilter(expression);
    Run.Note("deactivated count " + std::to_string(cursor.RecordCount()));
    std::int32_t callback = 0;
    // An empty expression and a function instead. The function holds the cursor by reference,
    // because RowID needs it to find the ID inside the raw record; the cursor must therefore live
    // as long as the filter.
    cursor.AddFilter({}, nullptr, false,
                     [&cursor](TQUELDABaseObject*, std::int32_t, const void* Record, std::int32_t) {
                         // Of IDs 1 to 20 this lets 4, 8, 12, 16 and 20 through.
                         return EquivalenceRun::RowID(cursor, static_cast<const std::uint8_t*>(Record)) % 4 == 0;
                     },
                     false, false, false, false, callback);
    cursor.ActivateFilter(callback);
    Run.NoteRows(cursor, "every fourth");
    // The callback filter is still active, so from here on both conditions apply to the rows.
    cursor.ActivateFilter(expression);
    Run.NoteRows(cursor, "both");
    cursor.DropFilter(0);
    Run.Note("dropped count " + std::to_string(cursor.RecordCount()));
    std::int32_t bad = 0;
    // Here the comparison has no right-hand side. The expression in the next attempt is complete
    // but yields a number, not a yes or no, so the two are wrong in different ways.
    Run.Try("a filter that does not parse",
            [&] { cursor.AddFilter("Ort = ", nullptr, false, {}, false, false, false, false, bad); });
    Run.Try("a filter that is no condition",
            [&] { cursor.AddFilter("ID + 1", nullptr, false, {}, false, false, false, false, bad); });
}

// The cursor is opened before the transactions and used through both, so its own count and rows
// show whether it follows a rollback and a commit.
void StorageTransactions(EquivalenceRun& Run)
{
    TQUELDACursor& cursor = Run.Open("Adressen");
    TQUELDADatabaseManager& database = Run.Database();
    Run.Try("rolled back", [&] {
        // Starts without naming tables, whereas the second transaction lists the one it writes to.
        database.StartTransaction(false);
        EquivalenceRun::Append(cursor, {50, "Vorläufig", "", "verworfen"});
        EquivalenceRun::Append(cursor, {51, "Vorläufig", "", ""});
        database.RollbackTransaction(false);
    });
    // The setup made three rows, so the count must be 3 again once 50 and 51 are taken back.
    Run.Note("after rollback " + std::to_string(cursor.RecordCount()));
    Run.Try("committed", [&] {
        database.StartTransaction(false, {"Adressen"});
        EquivalenceRun::Append(cursor, {60, "Bleibt", "Mainz", "behalten"});
        database.CommitTransaction(false, true, false);
    });
    Run.Note("in transaction " + std::to_string(database.InTransaction()));
    // Row 60 from the committed transaction must be here beside the three of the setup, and 50 and
    // 51 must not.
    Run.NoteRows(cursor, "row");
}

// Record locks under pessimistic locking (the session's default): a read
// with lock-it holds the record until an unlock, a modify or a cancel, and
// both sessions know they hold it.
void StorageRecordLocks(EquivalenceRun& Run)
{
    TQUELDACursor& cursor = Run.Open("Adressen");
    // A second cursor on the same table within the same run, used to ask for a record while the
    // first one holds it.
    TQUELDACursor& other = Run.Open("Adressen");
    TQUELDARecordWriter writer(cursor);
    // One buffer for both cursors and all steps: each modify below writes what the read just
    // before it has put here.
    std::vector<std::uint8_t> record(cursor.RecordSize());
    // Asks the first cursor alone; what the second one holds does not appear under these labels.
    const auto locked = [&](const std::string& Label) {
        Run.Note(Label + ": locked " + std::to_string(cursor.RecordIsLocked()));
    };
    const auto readLocked = [&](TQUELDACursor& On, const std::string& Label) {
        Run.Try(Label, [&] {
            // Goes to record 2 and reads it once without a lock; the second read, with its last
            // argument true, is the one that asks for the lock and whose result is noted.
            On.SetToRecordNumber(2);
            On.GetCurrentRecord(record.data(), false);
            Run.Note(Label + " result " + std::to_string(On.GetCurrentRecord(record.data(), true)));
        });
    };
    readLocked(cursor, "read with lock");
    locked("after the read");
    readLocked(cursor, "read with lock again");
    readLocked(other, "read with lock on a second cursor");
    // Unlocking goes by the physical record number, not by the logical number that
    // SetToRecordNumber takes.
    Run.Try("unlock", [&] { cursor.UnlockRecord(cursor.PhysicalRecordNumber()); });
    locked("after the unlock");
    // No lock is held any more at this point, so the note shows how a needless unlock is answered.
    Run.Try("unlock again", [&] { cursor.UnlockRecord(cursor.PhysicalRecordNumber()); });
    readLocked(cursor, "read with lock after the unlock");
    Run.Try("modify", [&] {
        // Writes straight into the buffer, past the flag byte at the field's offset. Six bytes are
        // the five letters and the closing zero; without the zero the tail of a longer old place
        // would still be read.
        std::memcpy(record.data() + cursor.GetFieldDefinitionByPos(3)->Offset + 1, "Trier", 6);
        writer.ModifyRecord(record.data());
    });
    locked("after the modify");
    readLocked(cursor, "read with lock before a refused modify");
    Run.Try("modify to a key in use", [&] {
        // Gives record 2 the ID of the first row, so the modify meets a key that is already taken.
        rtl::PutLE<std::int32_t>(record.data() + cursor.GetFieldDefinitionByPos(1)->Offset + 1, 4, 0, 1);
        writer.ModifyRecord(record.data());
    });
    locked("after the refused modify");
    // Reading again also replaces the refused ID in the buffer with the stored one, so the wrong
    // key is not carried into later steps.
    readLocked(cursor, "read with lock after the modify");
    Run.Try("cancel", [&] { writer.CancelRecord(); });
    locked("after the cancel");
    // Succeeds only if the cancel really gave the lock back, seen from the cursor that did not
    // hold it.
    readLocked(other, "read with lock on the second cursor after the cancel");
    Run.Try("unlock the second cursor", [&] { other.UnlockRecord(other.PhysicalRecordNumber()); });
    // Row 2 should show "Trier" from the accepted modify and still its own ID, as the change of
    // key was refused.
    Run.NoteRows(cursor, "row");
}

// A copy of the current record as a new one: its memo is a value of its
// own, and a copy from an empty view is refused.
void StorageCloneRecord(EquivalenceRun& Run)
{
    TQUELDACursor& cursor = Run.Open("Adressen");
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    Run.Try("clone the second", [&] {
        cursor.SetToRecordNumber(2);
        // The clone exists in the buffer alone until AppendRecord stores it.
        Run.Note("clone result " + std::to_string(writer.CloneCurrentRecord(record.data())));
        // The copy carries the ID of its original, so it needs a new one before the append or it
        // would repeat a key.
        rtl::PutLE<std::int32_t>(record.data() + cursor.GetFieldDefinitionByPos(1)->Offset + 1, 4, 0, 70);
        std::uint32_t size = 0;
        cursor.OpenBlob(4, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
        Run.Note("memo size of the copy " + std::to_string(size));
        // Writing at offset size adds to the end: the 10 bytes "Notiz zwei" plus 8 more give
        // "Notiz zwei (Kopie)". The rows noted below must still show the shorter text for row 2,
        // or both records would share one memo.
        cursor.PutBlob(4, record.data(), size, " (Kopie)", 8, false);
        writer.AppendRecord(record.data());
    });
    Run.Try("clone without a buffer", [&] {
        cursor.SetToRecordNumber(1);
        Run.Note("move-only clone result " + std::to_string(writer.CloneCurrentRecord(nullptr)));
    });
    Run.NoteRows(cursor, "row");
    // A cursor of its own, so that the range set on it does not narrow the view of the first one.
    TQUELDACursor& empty = Run.Open("Adressen");
    TQUELDARecordWriter emptyWriter(empty);
    Run.Try("clone from an empty range", [&] {
        std::vector<std::uint8_t> key(empty.RecordSize());
        emptyWriter.InitRecord(key.data());
        const std::int32_t id = 100;
        emptyWriter.PutField(1, key.data(), reinterpret_cast<const std::uint8_t*>(&id));
        // The same key as both limits leaves room for ID 100 alone, and no row has it, so there is
        // no current record to copy.
        empty.SetRange(false, key.data(), 0, key.data(), 0);
        Run.Note("empty clone result " + std::to_string(emptyWriter.CloneCurrentRecord(record.data())));
    });
}

// CreateTable with options that differ from every default, its refusals,
// and what a cursor on the new table sees of it.
void StorageCreateTable(EquivalenceRun& Run)
{
    TQUELDADatabaseManager& database = Run.Database();
    // Each attempt builds the same options afresh and differs just in overwriting, fields and
    // number of secondary indexes, so a refusal can be traced to one of these three.
    const auto create = [&](bool Overwrite, std::vector<TQUELDAFieldDefinition> Fields, std::uint8_t Secondary) {
        TQUELDATableOptions options;
        options.UserMajorVersion = 3;
        options.UserMinorVersion = 7;
        options.Description = "Kontakte der Firma";
        // Page and block size are read back through the cursor below, so the notes show whether
        // the table keeps these values or adjusts them.
        options.IndexPageSize = 2001;
        options.BlobBlockSize = 1000;
        options.LastAutoIncID = 41;
        options.TextIndexStopWords = std::vector<std::string>{"oder", "und"};
        options.TextIndexSpaceChars = " ,;";
        TQUELDAIndexSlotArray indexes = AdressenIndexes();
        TQUELDATableManager& created =
            CreateTableFiles(database, "Kontakte", {}, options, Overwrite, Fields, Secondary, indexes);
        // The table comes back open. It is closed at once, so that the next attempt to overwrite
        // it and the cursor below do not meet a table still in use.
        database.CloseTable(&created, false, false, false, false);
    };
    Run.Try("create", [&] { create(false, AdressenFields(), 1); });
    Run.Try("create again", [&] { create(false, AdressenFields(), 1); });
    Run.Try("create over it", [&] { create(true, AdressenFields(), 1); });
    // Overwriting is allowed in this and the next two attempts, so that the existing table is not
    // the cause of a refusal.
    Run.Try("create without fields", [&] { create(true, {}, 1); });
    Run.Try("create with 31 secondary indexes", [&] { create(true, AdressenFields(), 31); });
    Run.Try("create with a field named twice", [&] {
        std::vector<TQUELDAFieldDefinition> fields = AdressenFields();
        // The third field gets the name the second one already has.
        fields[2].FieldName = "Name";
        create(true, fields, 1);
    });

    // Opened after the refused attempts, so what follows also shows whether the table made by
    // "create over it" came through them intact.
    TQUELDACursor& cursor = Run.Open("Kontakte");
    Run.Note("fields " + std::to_string(cursor.FieldCount()) + ", record size " +
             std::to_string(cursor.RecordSize()));
    // Field positions count from 1 up to and including the field count, while the index positions
    // below start at 0.
    for (std::uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TQUELDAFieldDefinition* field = cursor.GetFieldDefinitionByPos(pos);
        Run.Note("field " + field->FieldName + " type " + std::to_string(field->DataType) + " length " +
                 std::to_string(field->Length) + " offset " + std::to_string(field->Offset));
    }
    // Position 0 and the one secondary index the table was created with.
    for (std::uint8_t pos = 0; pos <= 1; ++pos) {
        const TQUELDAIndexDefinition& index = cursor.GetIndexDefinition(pos);
        Run.Note("index " + std::to_string(pos) + " '" + index.IndexName + "' unique " +
                 std::to_string(index.KeyUnique) + " case-blind " + std::to_string(index.KeyCaseInsensitive) +
                 " first field " + std::to_string(index.KeyFields[0]));
    }
    Run.Note("description '" + cursor.Description() + "', page " + std::to_string(cursor.IndexPageSize()) +
             ", block " + std::to_string(cursor.BlobBlockSize()) + ", last auto-increment " +
             std::to_string(cursor.LastAutoIncID()));
    Run.Try("full-text parameters", [&] {
        // Has to run before the stop words and space characters are looked at, as it is the step
        // that fetches them for the cursor.
        cursor.GetTextIndexParams();
        std::string words;
        for (int i = 0; i < cursor.TextStopWords().Count(); ++i)
            words += " " + cursor.TextStopWords()[i];
        Run.Note("stop words" + words + "; space characters " + std::to_string(cursor.TextSpaceChars().count()));
    });
    Run.Try("append", [&] { EquivalenceRun::Append(cursor, {1, "Anna", "Bonn", "Neu"}); });
    Run.NoteRows(cursor, "row");
}

} // namespace

// Each entry pairs a setup that gets the bare folder with the scenario that then runs on it. The
// counts fit the bodies: the read scenario goes to record 17 and on to 20, so it needs more than
// twenty rows, and CreateTable gets an empty setup because it makes its own table.
std::vector<EquivalenceScenario> StorageEquivalenceScenarios()
{
    return {
        {"AppendsEditsAndDeletesWithMemos", [](const std::string& Folder) { CreateAdressenTable(Folder); },
         StorageWritesWithMemos},
        {"ReadsBothWaysWithReadAhead", [](const std::string& Folder) { SetupAdressenRows(Folder, 30); },
         StorageReadsBothWays},
        {"RecordBlocks", [](const std::string& Folder) { SetupAdressenRows(Folder, 12); }, StorageRecordBlocks},
        {"FindLocateAndRanges", [](const std::string& Folder) { SetupAdressenRows(Folder, 15); },
         StorageFindLocateRanges},
        {"ExpressionAndCallbackFilters", [](const std::string& Folder) { SetupAdressenRows(Folder, 20); },
         StorageFilters},
        {"Transactions", [](const std::string& Folder) { SetupAdressenRows(Folder, 3); }, StorageTransactions},
        {"PessimisticRecordLocks", [](const std::string& Folder) { SetupAdressenRows(Folder, 3); },
         StorageRecordLocks},
        {"CreateTable", [](const std::string&) {}, StorageCreateTable},
        {"CloneRecordWithMemo",
         [](const std::string& Folder) {
             CreateAdressenTable(Folder);
             // These rows are written out because the clone scenario needs a known memo in row 2
             // and rows without one beside it.
             FillAdressen(Folder, {{1, "Anna", "Bonn", ""}, {2, "Bernd", "Köln", "Notiz zwei"}, {3, "Clara", "", ""}});
         },
         StorageCloneRecord},
    };
}

} // namespace kvx::test
