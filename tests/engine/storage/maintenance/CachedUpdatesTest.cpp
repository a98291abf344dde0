// Cached updates: the holder in the in-memory database copies the view;
// inserts, changes and deletions on it reach the table only when applied,
// a record inserted and deleted again never, one changed twice once with
// its last contents; a failing apply without a handler stops at the
// failure with the records before it written; the holder drops hidden
// fields and renumbers index keys past them.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/CachedUpdates.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/rtl/ByteIO.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kvx::test {
namespace {

// Runs cached updates against the fixture's table and checks both sides: the holder's view and the
// table behind `cursor`. Each update test fetches the holder with GetCachedUpdatesCursor, marks
// records in it through InsertInto, ChangeIn or DeleteIn, and then calls
// ApplyCachedUpdatesToCursor. The helpers build record buffers in the holder's layout, while
// SortedIds, NameOf and the fixture's Note read back what arrived. The table cursor is shared
// state: its index, range and position at the time of the fetch decide what the holder contains,
// so the order of these calls matters.
class CachedUpdates : public NotesTable {
protected:
    // Sorting makes the comparison independent of the order in which the cursor delivers its
    // records. Called without a cursor, it gives the tests the table's side; with the holder, the
    // cached side.
    std::vector<std::int32_t> SortedIds(TQUELDACursor* on = nullptr)
    {
        auto ids = Ids(on);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The writer is built on `c` because the field's place depends on that cursor's layout, so
    // `record` must come from the same cursor. The zeroed buffer ends the text for the conversion
    // to a string.
    std::string NameOf(std::vector<std::uint8_t>& record, TQUELDACursor& c)
    {
        TQUELDARecordWriter w(c);
        char name[64] = {};
        bool blank = false;
        w.GetField(NotesName, record.data(), reinterpret_cast<std::uint8_t*>(name), blank);
        return name;
    }
    // Fills a fresh record of the holder's size field by field and hands it to the cache; the
    // table is not touched. The name has to be shorter than 64 bytes, since its full length is
    // copied into a zeroed 64 byte buffer without a check.
    void InsertInto(TQUELDACachedUpdates& cache, std::int32_t id, const std::string& name, const std::string& memo)
    {
        TQUELDACursor& holder = *cache.CachedUpdatesCursor();
        std::vector<std::uint8_t> record(holder.RecordSize());
        cache.Writer().InitRecord(record.data());
        cache.Writer().PutField(NotesID, record.data(), reinterpret_cast<const std::uint8_t*>(&id));
        std::vector<std::uint8_t> text(64, 0);
        std::memcpy(text.data(), name.data(), name.size());
        cache.Writer().PutField(NotesName, record.data(), text.data());
        PutNote(record.data(), memo, &holder);
        cache.InsertRecord(record.data());
        // Comes after InsertRecord, which still needs the memo that PutNote attached to this
        // buffer; the buffer itself ends with the function.
        holder.CancelAllBlobs(record.data());
    }
    // Places the holder on the record, reads its present contents and replaces only name and memo,
    // so the other fields keep their values. A second change of the same ID therefore builds on
    // the first one, not on the table's record.
    void ChangeIn(TQUELDACachedUpdates& cache, TQUELDACursor& holder, std::int32_t id, const std::string& name,
                  const std::string& memo)
    {
        auto record = StandOnID(id, &holder);
        holder.GetCurrentRecord(record.data(), true);
        std::vector<std::uint8_t> text(64, 0);
        std::memcpy(text.data(), name.data(), name.size());
        cache.Writer().PutField(NotesName, record.data(), text.data());
        PutNote(record.data(), memo, &holder);
        cache.ModifyRecord(record.data());
        holder.CancelAllBlobs(record.data());
    }
    // The holder has to stand on the record before the delete, and the buffer passed on is the one
    // read there. An ID inserted earlier only in the cache is found in the same way.
    void DeleteIn(TQUELDACachedUpdates& cache, TQUELDACursor& holder, std::int32_t id)
    {
        auto record = StandOnID(id, &holder);
        cache.DeleteRecord(record.data());
    }
};

TEST_F(CachedUpdates, MarkedRecordsReachTheTableOnlyWhenApplied)
{
    NotesOptions options;
    options.UniqueID = true;
    Create(options);
    for (int id = 1; id <= 4; ++id)
        Add(id, "N" + std::to_string(id), "memo " + std::to_string(id));
    TQUELDACachedUpdates cache(cursor);
    TQUELDACursor& holder = cache.GetCachedUpdatesCursor();
    // The cursor's table manager is a link; the manager behind it knows the database the holder
    // was created in.
    EXPECT_TRUE(static_cast<TQUELDATableManagerLink*>(holder.TableManager())->Table().DatabaseManager().InMemory());
    EXPECT_EQ(SortedIds(&holder), (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(cache.MarkedRecords(), 0u);

    // Five steps on four IDs: 10 is new, 11 comes and goes, 2 is changed twice and 3 is deleted.
    // That leaves marks for 10, 2 and 3.
    InsertInto(cache, 10, "Neu", "neue Notiz");
    InsertInto(cache, 11, "Gleich weg", "weg");
    DeleteIn(cache, holder, 11);
    ChangeIn(cache, holder, 2, "Zwei a", "erste Aenderung");
    ChangeIn(cache, holder, 2, "Zwei b", "zuletzt");
    DeleteIn(cache, holder, 3);
    // The deleted record 3 has left the holder's view but still counts as marked below, because
    // the apply must carry the deletion to the table.
    EXPECT_EQ(SortedIds(&holder), (std::vector<std::int32_t>{1, 2, 4, 10}));
    EXPECT_EQ(SortedIds(), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // Inserted, changed (once, however often), deleted; 11 is not there.
    EXPECT_EQ(cache.MarkedRecords(), 3u);

    cache.ApplyCachedUpdatesToCursor(cursor);
    EXPECT_EQ(SortedIds(), (std::vector<std::int32_t>{1, 2, 4, 10}));
    auto two = StandOnID(2);
    EXPECT_EQ(NameOf(two, cursor), "Zwei b");
    EXPECT_EQ(Note(two.data()), "zuletzt");
    auto ten = StandOnID(10);
    EXPECT_EQ(Note(ten.data()), "neue Notiz");
    // Record 1 was copied to the holder but never marked, so its memo must come through the apply
    // unchanged.
    auto one = StandOnID(1);
    EXPECT_EQ(Note(one.data()), "memo 1");

    // A fresh holder copies the table as it is now.
    TQUELDACursor& again = cache.GetCachedUpdatesCursor();
    EXPECT_EQ(SortedIds(&again), (std::vector<std::int32_t>{1, 2, 4, 10}));
    EXPECT_EQ(cache.MarkedRecords(), 0u);
    // With nothing marked, an apply has to leave the table as it is.
    cache.ApplyCachedUpdatesToCursor(cursor);
    EXPECT_EQ(SortedIds(), (std::vector<std::int32_t>{1, 2, 4, 10}));
}

// Without a handler the first failure (a duplicate insert, 9729) passes
// on; the records before it stay written. A record gone from the table
// meanwhile is refused (8708) and reaches the handler as a change.
TEST_F(CachedUpdates, AFailingApplyStopsAtTheFailureWithTheRecordsBeforeIt)
{
    NotesOptions options;
    options.UniqueID = true;
    Create(options);
    for (int id = 1; id <= 3; ++id)
        Add(id, "N" + std::to_string(id), "memo");
    TQUELDACachedUpdates cache(cursor);
    TQUELDACursor& holder = cache.GetCachedUpdatesCursor();
    // The change of 1 comes before the two inserts, so the test can tell the three outcomes apart:
    // 1 is written, 20 fails on the unique ID, and 21 is not reached.
    ChangeIn(cache, holder, 1, "Eins neu", "neu");
    InsertInto(cache, 20, "Zwanzig", "zwanzig");
    InsertInto(cache, 21, "Einundzwanzig", "21");
    // Meanwhile the table gets a record 20 of its own.
    Add(20, "Schon da", "vorher");
    // Stays 0 if nothing is thrown, which makes the comparison below fail instead of passing
    // unnoticed.
    std::uint16_t raised = 0;
    try {
        cache.ApplyCachedUpdatesToCursor(cursor);
    } catch (const EQUELDAEngineError& e) {
        raised = e.ErrorCode();
    }
    EXPECT_EQ(raised, QUELDA_KEYVIOL);
    auto one = StandOnID(1);
    EXPECT_EQ(NameOf(one, cursor), "Eins neu");
    // 21 is missing although its ID was free: the apply ended at 20.
    EXPECT_EQ(SortedIds(), (std::vector<std::int32_t>{1, 2, 3, 20}));
    auto twenty = StandOnID(20);
    // The memo shows that the table's own record 20 was kept and not overwritten by the cached
    // one.
    EXPECT_EQ(Note(twenty.data()), "vorher");

    // The table's record 3 goes behind the holder's back: the holder's
    // change of it reaches the handler as a change (8708) and is skipped.
    TQUELDACursor& fresh = cache.GetCachedUpdatesCursor();
    ChangeIn(cache, fresh, 3, "Drei im Cache", "cache");
    // Only the position counts here: the physical number must be read before DeleteID removes the
    // record, for the comparison with the number the handler receives.
    auto three = StandOnID(3);
    const std::int32_t threeNumber = cursor.PhysicalRecordNumber();
    DeleteID(3);
    std::vector<std::uint8_t> operations;
    std::vector<std::int32_t> numbers;
    std::vector<std::uint16_t> codes;
    cache.ApplyCachedUpdatesToCursor(cursor, [&](std::int32_t number, std::uint16_t, std::uint8_t*, std::uint8_t*,
                                                 const std::exception& e, std::uint8_t operation, bool,
                                                 std::uint8_t& response) {
        operations.push_back(operation);
        numbers.push_back(number);
        // An exception of another kind gives a null pointer and is noted as code 0, so it would
        // show up in the comparison of the codes.
        const auto* engineError = dynamic_cast<const EQUELDAEngineError*>(&e);
        codes.push_back(engineError ? engineError->ErrorCode() : 0);
        // The answer goes back through the reference parameter; with skip the apply carries on and
        // no exception reaches the test.
        response = QUELDA_CACHESKIP;
    });
    // Comparing whole one-element lists also proves that the handler ran exactly once.
    EXPECT_EQ(operations, std::vector<std::uint8_t>{QUELDA_UPDATECHANGE});
    EXPECT_EQ(numbers, std::vector<std::int32_t>{threeNumber});
    EXPECT_EQ(codes, std::vector<std::uint16_t>{QUELDA_KEYORRECDELETED});
    EXPECT_EQ(SortedIds(), (std::vector<std::int32_t>{1, 2, 20}));
}

// The holder of a view with a range or of an empty view; an encrypted
// table's holder is plain.
TEST_F(CachedUpdates, TheHolderCopiesTheViewOnly)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    options.Password = "Geheim";
    Create(options);
    // Amounts run from 10 to 60, so the range from 20 to 40 below covers the IDs 2, 3 and 4, both
    // ends included.
    for (int id = 1; id <= 6; ++id)
        Add(id, "N", std::nullopt, id * 10);
    cursor.SelectIndex(1);
    cursor.RefreshRangeAndFilters();
    auto low = NewRecord(0, {}, std::nullopt, 20);
    auto high = NewRecord(0, {}, std::nullopt, 40);
    cursor.SetRange(false, low.data(), 1, high.data(), 1);
    TQUELDACachedUpdates cache(cursor);
    TQUELDACursor& holder = cache.GetCachedUpdatesCursor();
    EXPECT_EQ(holder.IndexName(), "ByAmount");
    // Compared unsorted on purpose: the holder has taken over the selected index, and the order by
    // amount is the order of the IDs.
    EXPECT_EQ(Ids(&holder), (std::vector<std::int32_t>{2, 3, 4}));
    EXPECT_FALSE(holder.Encrypted());
    DeleteIn(cache, holder, 3);
    cache.ApplyCachedUpdatesToCursor(cursor);
    // Lifting the range brings 1, 5 and 6 back into view. They were never in the holder, and the
    // apply must not take their absence for a deletion.
    cursor.ResetRange();
    EXPECT_EQ(SortedIds(), (std::vector<std::int32_t>{1, 2, 4, 5, 6}));

    // No amount reaches 1000, so the view is empty; the apply from an empty holder must delete
    // nothing.
    auto empty = NewRecord(0, {}, std::nullopt, 1000);
    cursor.SetRange(false, empty.data(), 1, empty.data(), 1);
    TQUELDACursor& none = cache.GetCachedUpdatesCursor();
    EXPECT_TRUE(Ids(&none).empty());
    cache.ApplyCachedUpdatesToCursor(cursor);
    cursor.ResetRange();
    EXPECT_EQ(SortedIds(), (std::vector<std::int32_t>{1, 2, 4, 5, 6}));
}


// A hidden field stays out of the holder: the key fields of the indexes
// after it are renumbered, an index on it is left out.
TEST_F(CachedUpdates, TheHolderLeavesHiddenFieldsOutAndRenumbersKeys)
{
    std::vector<TQUELDAFieldDefinition> fields{Field("ID", QUELDA_TYPE_INTEGER), Field("Geheim", QUELDA_TYPE_INTEGER),
                                               Field("Name", QUELDA_TYPE_STRING, 20)};
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    fields[1].Hidden = true;
    // Slot 0 stays empty; the two indexes take slots 1 and 2, and their key fields are given as
    // field numbers counted from 1.
    TQUELDAIndexSlotArray indexes{};
    indexes[1] = IndexOn("ByName", {3});
    indexes[2] = IndexOn("ByGeheim", {2});
    TQUELDATableOptions options;
    TQUELDATableManager& tm = CreateTableFiles(db, "Verdeckt", {}, options, false, fields, 2, indexes);
    // The creating manager is closed first, because the cursor below opens the same table
    // exclusively.
    db.CloseTable(&tm, false, false, false, false);
    TQUELDACursor real(binding);
    real.SetTableName("Verdeckt");
    real.SetExclusive(true);
    real.OpenCursor();
    TQUELDARecordWriter w(real);
    // The names are out of alphabetical order, so reading by record order would give Cora first
    // and could not pass for the ByName order.
    const char* names[] = {"Cora", "Anna", "Bert"};
    for (std::int32_t id = 1; id <= 3; ++id) {
        std::vector<std::uint8_t> record(real.RecordSize());
        w.InitRecord(record.data());
        w.PutField(1, record.data(), reinterpret_cast<const std::uint8_t*>(&id));
        std::vector<std::uint8_t> text(32, 0);
        std::memcpy(text.data(), names[id - 1], std::strlen(names[id - 1]));
        // Finds out whether this cursor counts the hidden field: if its second field is already
        // Name, the number is 2, otherwise 3.
        w.PutField(real.GetFieldDefinitionByName("Name") == real.GetFieldDefinition(2) ? 2 : 3, record.data(),
                   text.data());
        w.AppendRecord(record.data());
    }
    real.SelectIndex(1);
    real.RefreshRangeAndFilters();
    {
        // The block ends the cache and its holder before the cursor it was built on is closed.
        TQUELDACachedUpdates cache(real);
        TQUELDACursor& holder = cache.GetCachedUpdatesCursor();
        TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(holder.TableManager())->Table();
        EXPECT_EQ(table.DataFile().FieldCount(), 2);
        EXPECT_EQ(table.IndexCount(), 1);
        EXPECT_EQ(holder.IndexName(), "ByName");
        // In the table the key of ByName is field 3; with the one hidden field before it gone, it
        // becomes 2.
        EXPECT_EQ(holder.GetIndexDefinition(1).KeyFields[0], 2);
        std::vector<std::string> order;
        std::vector<std::uint8_t> record(holder.RecordSize());
        holder.SetToBegin();
        while (holder.GetNextRecord(record.data()) == QUELDA_READOK)
            order.push_back(NameOf(record, holder));
        // The alphabetical order shows that the renumbered key really sorts by Name.
        EXPECT_EQ(order, (std::vector<std::string>{"Anna", "Bert", "Cora"}));
    }
    real.CloseCursor();
}

} // namespace
} // namespace kvx::test
