// Navigation and reading of the table cursor over real table files: index
// order of typed keys, BOF/EOF and the read results, moves, the Nth record,
// bookmarks, definition lookups, guards and the lock and flush rules.
#include "engine/foundation/errors/ErrorCodes.h"
#include "tests/engine/storage/cursor/CursorFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace kvx::test {
namespace {

// Checks the cursor's movement, reading, bookmarks, locking and full-text parameters on a real
// table with an ID, a name and a float field. Records enter and leave through AppendRecord and
// DeleteRecord; a test then picks an order with Switch, goes to one end and steps until the result
// is no longer QUELDA_READOK. Besides the three indexes numbered here, the tests use position 0
// and the physical order, which both start out in the order of appending. Extra cursors opened on
// the same shared table see the same files, stamps and lock counters, which is how changes by
// another cursor are played through.
constexpr std::uint8_t kByID = 1;
constexpr std::uint8_t kByIDDesc = 2;
constexpr std::uint8_t kByF = 3;

class CursorNavigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto fields = T1Fields();
        fields.push_back(Field("F", QUELDA_TYPE_FLOAT));
        // The float is the third field, and this number is the one the ByF index refers to.
        fields[2].FieldNum = 3;
        // Slot 0 stays undeclared; the named indexes occupy slots 1 to 3, matching the constants.
        TQUELDAIndexSlotArray indexes{};
        indexes[kByID] = IndexOn("ByID", {1});
        indexes[kByIDDesc] = IndexOn("ByIDDesc", {1}, false, {true});
        indexes[kByF] = IndexOn("ByF", {3});
        table.Create(fields, indexes, 3);
        cursor.SetTableName("T1");
        cursor.OpenCursor();
    }

    // The name is the same in each record, so only the ID and the float can tell records apart. A
    // missing argument is stored as null. The result is the physical record number, which
    // DeleteRecord takes, not the ID.
    std::int32_t Add(std::optional<std::int64_t> id, std::optional<double> f = std::nullopt)
    {
        return AppendRecord(table, cursor, {{id, {}, {}}, {{}, {}, std::string("n")}, {{}, f, {}}});
    }

    // The ID field of every record, front to back, in the current order.
    std::vector<std::optional<std::int32_t>> ScanIDs()
    {
        std::vector<std::optional<std::int32_t>> ids;
        std::vector<std::uint8_t> buffer(cursor.RecordSize());
        // Starting at the begin makes the result independent of the current position; afterwards
        // the cursor stands at the end.
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == QUELDA_READOK)
            ids.push_back(IntegerField(cursor, buffer.data(), 1));
        return ids;
    }

    // Selecting an index is followed by a refresh of range and filters; the tests do the same pair
    // by hand on their other cursors.
    void Switch(std::uint8_t indexPos)
    {
        cursor.SelectIndex(indexPos);
        cursor.RefreshRangeAndFilters();
    }

    // The order of these members matters: the table lives in the folder, shared refers to the
    // table and the cursor to shared. Destruction runs backwards, so the cursor goes first. Each
    // test gets its own set and starts with an empty table.
    TempDir dir;
    TTestTable table{dir};
    TTestCursorTable shared{table};
    TQUELDACursor cursor{shared};
};

TEST_F(CursorNavigation, TypedKeysNavigateInValueOrder)
{
    using V = std::optional<std::int32_t>;
    // Inserted out of order, so that the order seen comes from the keys.
    for (std::optional<std::int64_t> v : {std::optional<std::int64_t>(1), std::optional<std::int64_t>(INT_MAX),
                                          std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
                                          std::optional<std::int64_t>(INT_MIN), std::optional<std::int64_t>(-1)})
        Add(v);
    Switch(kByID);
    // Null comes before INT_MIN. Compared as plain unsigned bytes, -1 (FFFFFFFF) would land after
    // INT_MAX, so this order shows that the keys respect the sign.
    EXPECT_EQ(ScanIDs(), (std::vector<V>{std::nullopt, INT_MIN, -1, 0, 1, INT_MAX}));
    Switch(kByIDDesc);
    // Descending is the exact reverse, which also moves null to the end.
    EXPECT_EQ(ScanIDs(), (std::vector<V>{INT_MAX, 1, 0, -1, INT_MIN, std::nullopt}));
}

TEST_F(CursorNavigation, FloatKeysOrderNegativesFirst)
{
    const double values[] = {0.5, -0.5, 0.0, -2.5};
    for (int i = 0; i < 4; ++i)
        Add(i, values[i]);
    Switch(kByF);
    std::vector<double> seen;
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    cursor.SetToBegin();
    const TQUELDAFieldDefinition* f = cursor.GetFieldDefinitionByPos(3);
    while (cursor.GetNextRecord(buffer.data()) == QUELDA_READOK) {
        double x = 0;
        // The byte at Offset is the null flag. It is not tested here because each record added
        // above has a float.
        std::memcpy(&x, buffer.data() + f->Offset + 1, 8);
        seen.push_back(x);
    }
    // As raw bits, negative doubles sort above positive ones and -2.5 above -0.5. The expected
    // order holds only if the key reverses the negatives and puts them first.
    EXPECT_EQ(seen, (std::vector<double>{-2.5, -0.5, 0.0, 0.5}));
}

TEST_F(CursorNavigation, EmptyTableReadsReturnCodesAndZeroTheBuffer)
{
    for (std::uint8_t pos : {std::uint8_t{0}, kByID, QUELDAPhysicalIndexPos}) {
        Switch(pos);
        // The non-zero filling makes it visible that a failed read clears the whole buffer.
        std::vector<std::uint8_t> buffer(cursor.RecordSize(), 0xAB);
        cursor.SetToBegin();
        EXPECT_EQ(cursor.GetNextRecord(buffer.data()), QUELDA_EOF);
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0));
        // The read before has zeroed the buffer, so it is filled again to test the next call by
        // itself.
        std::fill(buffer.begin(), buffer.end(), 0xAB);
        // With no records there is no current one, and the code is neither BOF nor EOF even though
        // the read before returned EOF.
        EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), QUELDA_NOCURRREC);
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0));
        // A null buffer asks for the move and its result code without a copy of the record.
        EXPECT_EQ(cursor.GetPriorRecord(nullptr), QUELDA_BOF);
        EXPECT_EQ(cursor.RecordCount(), 0);
    }
}

TEST_F(CursorNavigation, BeginEndMovesAndRecordNumbersInEveryOrder)
{
    // IDs fall while record numbers rise: record 1 has ID 60 and record 6 has ID 10. An order by
    // ID can thus be told from the order of appending.
    for (int i = 6; i >= 1; --i)
        Add(i * 10);
    struct Case {
        std::uint8_t indexPos;
        std::int32_t first;   // ID of the first record in that order
        std::int32_t last;
    };
    // Position 0 and the physical order follow appending, so both begin with 60, as the descending
    // index does.
    for (const Case& c : {Case{kByID, 10, 60}, Case{kByIDDesc, 60, 10}, Case{0, 60, 10},
                          Case{QUELDAPhysicalIndexPos, 60, 10}}) {
        SCOPED_TRACE(static_cast<int>(c.indexPos));
        Switch(c.indexPos);
        std::vector<std::uint8_t> buffer(cursor.RecordSize());
        cursor.SetToBegin();
        EXPECT_TRUE(cursor.IsBOF());
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), QUELDA_READOK);
        EXPECT_EQ(IntegerField(cursor, buffer.data(), 1), c.first);
        cursor.SetToEnd();
        EXPECT_TRUE(cursor.IsEOF());
        ASSERT_EQ(cursor.GetPriorRecord(buffer.data()), QUELDA_READOK);
        EXPECT_EQ(IntegerField(cursor, buffer.data(), 1), c.last);
        // The step back from the end landed on the last record itself, so one step forward finds
        // nothing more.
        EXPECT_EQ(cursor.GetNextRecord(nullptr), QUELDA_EOF);
        EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), QUELDA_EOF);

        // MoveBy(5) from the third of six stands on the sixth with EOF set.
        if (!cursor.IsPhysicalNavigation()) {
            ASSERT_TRUE(cursor.SetToRecordNumber(3));
            EXPECT_EQ(cursor.RecordNumber(), 3);
            cursor.MoveBy(5);
            EXPECT_TRUE(cursor.IsEOF());
            EXPECT_EQ(cursor.RecordNumber(), 6);
            // The move to 3 + 5 = 8 was held at 6, and going back counts from there: 6 - 2 = 4.
            // Counting from a place behind the last record would give 5.
            cursor.MoveBy(-2);
            EXPECT_FALSE(cursor.IsEOF());
            EXPECT_EQ(cursor.RecordNumber(), 4);
            // Numbers just outside 1 to 6 go to the nearer end: 0 sets BOF and 7 sets EOF.
            cursor.SetToRecordNumber(0);
            EXPECT_TRUE(cursor.IsBOF());
            cursor.SetToRecordNumber(7);
            EXPECT_TRUE(cursor.IsEOF());
        }
        EXPECT_EQ(cursor.RecordCount(), 6);
    }
}

TEST_F(CursorNavigation, EachBeginStandsBeforeTheFirstRecordAsItIsThen)
{
    // The position before the first record holds what is first when the
    // begin is asked for, again after another cursor changed which record
    // that is, and a step back from the first record read stands before it.
    std::vector<std::int32_t> numbers;
    for (int id : {20, 30, 40})
        numbers.push_back(Add(id));
    // This cursor has its own position and index, but works on the same files as the fixture's
    // cursor.
    TQUELDACursor other{shared};
    other.SetTableName("T1");
    other.OpenCursor();
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    // The first record as a cursor opened now reads it in that order.
    const auto freshFirst = [&](std::uint8_t indexPos) {
        TQUELDACursor fresh{shared};
        fresh.SetTableName("T1");
        fresh.OpenCursor();
        fresh.SelectIndex(indexPos);
        fresh.RefreshRangeAndFilters();
        fresh.SetToBegin();
        std::optional<std::int32_t> id;
        if (fresh.GetNextRecord(buffer.data()) == QUELDA_READOK)
            id = IntegerField(fresh, buffer.data(), 1);
        fresh.CloseCursor();
        return id;
    };
    for (std::uint8_t pos : {kByID, kByIDDesc, std::uint8_t{0}, QUELDAPhysicalIndexPos}) {
        SCOPED_TRACE(static_cast<int>(pos));
        Switch(pos);
        for (int round = 0; round < 2; ++round) {
            cursor.SetToBegin();
            EXPECT_TRUE(cursor.IsBOF());
            // Standing before the first record is not standing on it, so a read of the current
            // record reports BOF.
            EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), QUELDA_BOF);
            ASSERT_EQ(cursor.GetNextRecord(buffer.data()), QUELDA_READOK);
            const std::optional<std::int32_t> first = IntegerField(cursor, buffer.data(), 1);
            // The reference is used instead of a fixed ID because re-adding 20 gives it a new
            // record ID. At position 0, which orders by record ID, it then follows 30 and 40.
            EXPECT_EQ(first, freshFirst(pos));
            EXPECT_EQ(cursor.GetPriorRecord(buffer.data()), QUELDA_BOF);
            ASSERT_EQ(cursor.GetNextRecord(buffer.data()), QUELDA_READOK);
            EXPECT_EQ(IntegerField(cursor, buffer.data(), 1), first);
            if (round == 1) {
                if (pos != kByIDDesc)
                    EXPECT_NE(first, 20);
                // Leaving before the change below means that exactly one replacement has been
                // made, which the code after the loop undoes.
                break;
            }
            // Another cursor deletes 20 (first but in the descending
            // order) and adds 10, first in ID order.
            DeleteRecord(table, other, numbers.front());
            // The new record's number is kept, since the next deletion must name this record.
            numbers.front() = AppendRecord(table, other, {{10, {}, {}}, {{}, {}, std::string("n")}, {{}, {}, {}}});
        }
        // Back as it was for the next order.
        DeleteRecord(table, other, numbers.front());
        numbers.front() = AppendRecord(table, other, {{20, {}, {}}, {{}, {}, std::string("n")}, {{}, {}, {}}});
    }
    other.CloseCursor();
}

TEST_F(CursorNavigation, DeletedRecordsLeaveEveryView)
{
    std::vector<std::int32_t> numbers;
    for (int i = 1; i <= 5; ++i)
        numbers.push_back(Add(i));
    // Elements 1 and 3 are the records with IDs 2 and 4, so 1, 3 and 5 remain.
    DeleteRecord(table, cursor, numbers[1]);
    DeleteRecord(table, cursor, numbers[3]);
    using V = std::optional<std::int32_t>;
    for (std::uint8_t pos : {std::uint8_t{0}, kByID, QUELDAPhysicalIndexPos}) {
        Switch(pos);
        EXPECT_EQ(ScanIDs(), (std::vector<V>{1, 3, 5}));
    }
}

TEST_F(CursorNavigation, PhysicalOrderStepsOverDeletedSlotsAndSeesAppends)
{
    std::vector<std::int32_t> numbers;
    for (int i = 1; i <= 7; ++i)
        numbers.push_back(Add(i));
    // This removes IDs 1, 4 and 7: the first slot, one in the middle and the last, so gaps at both
    // ends are covered too.
    for (int gone : {0, 3, 6})
        DeleteRecord(table, cursor, numbers[gone]);
    using V = std::optional<std::int32_t>;
    Switch(QUELDAPhysicalIndexPos);
    EXPECT_EQ(cursor.RecordCount(), 4);
    EXPECT_EQ(ScanIDs(), (std::vector<V>{2, 3, 5, 6}));

    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    std::vector<V> backwards;
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(buffer.data()) == QUELDA_READOK)
        backwards.push_back(IntegerField(cursor, buffer.data(), 1));
    EXPECT_EQ(backwards, (std::vector<V>{6, 5, 3, 2}));

    // Moves by more than one record count the live records only.
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), QUELDA_READOK);
    // Slot 1 is empty, so the first live record is ID 2 in the second slot.
    EXPECT_EQ(cursor.PhysicalRecordNumber(), numbers[1]);
    cursor.MoveBy(2);
    // Two live records on from ID 2 lead over 3 to 5; the deleted slot of ID 4 is not counted.
    EXPECT_EQ(cursor.PhysicalRecordNumber(), numbers[4]);
    // Only ID 6 follows, so a move by five runs into the end.
    cursor.MoveBy(5);
    EXPECT_TRUE(cursor.IsEOF());

    // A record appended by the cursor joins the view (in the slot a deleted
    // record left), before and after the view has been counted out.
    Switch(QUELDAPhysicalIndexPos);
    Add(8);
    // Slots are reused from the last one freed. ID 7 was deleted last, so 8 takes its place behind
    // 6.
    EXPECT_EQ(ScanIDs(), (std::vector<V>{2, 3, 5, 6, 8}));
    cursor.SetToBegin();
    // This moves partway through the view before the next append, so the record joins while the
    // cursor stands inside it.
    cursor.MoveBy(3);
    Add(9);
    // The next free slot is that of ID 4, so 9 appears between 3 and 5, not at the end.
    EXPECT_EQ(ScanIDs(), (std::vector<V>{2, 3, 9, 5, 6, 8}));
    EXPECT_EQ(cursor.RecordCount(), 6);
}

TEST_F(CursorNavigation, BookmarksReturnToTheirRecord)
{
    std::vector<std::int32_t> numbers;
    for (int i = 1; i <= 8; ++i)
        numbers.push_back(Add(i));
    std::vector<std::uint8_t> buffer(cursor.RecordSize());

    Switch(QUELDAPhysicalIndexPos);
    EXPECT_EQ(cursor.BookmarkSize(), 4);
    // In the physical order a mark is four bytes. These two differ in the first byte alone, 5
    // against 7.
    std::uint8_t b5[4] = {5, 0, 0, 0};
    std::uint8_t b7[4] = {7, 0, 0, 0};
    EXPECT_EQ(cursor.CompareBookmarks(b5, b7), -1);
    EXPECT_EQ(cursor.CompareBookmarks(b7, b5), 1);

    for (std::uint8_t pos : {std::uint8_t{0}, kByID, QUELDAPhysicalIndexPos}) {
        SCOPED_TRACE(static_cast<int>(pos));
        Switch(pos);
        // The return value counts only in the index orders; in the physical order the second
        // condition lets the check pass.
        ASSERT_TRUE(cursor.SetToRecordNumber(pos == QUELDAPhysicalIndexPos ? 1 : 4) || cursor.IsPhysicalNavigation());
        cursor.SetToBegin();
        // Four steps from the begin reach the fourth record, which has ID 4 in each of these
        // orders because the IDs rise as they are appended.
        for (int i = 0; i < 4; ++i)
            cursor.GetNextRecord(nullptr);
        TQUELDAKeyBuffer mark{};
        cursor.GetBookmark(mark.data());
        // The cursor is moved away first, so that only the bookmark can bring it back to ID 4.
        cursor.SetToEnd();
        ASSERT_TRUE(cursor.SetToBookmark(mark.data(), false));
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), QUELDA_READOK);
        EXPECT_EQ(IntegerField(cursor, buffer.data(), 1), 4);
    }

    // A deleted record: not found without nearest, its neighbour with it.
    Switch(kByID);
    cursor.SetToBegin();
    for (int i = 0; i < 4; ++i)
        cursor.GetNextRecord(nullptr);
    TQUELDAKeyBuffer mark{};
    cursor.GetBookmark(mark.data());
    // Element 3 is the record with ID 4, the one the mark was just taken on.
    DeleteRecord(table, cursor, numbers[3]);
    cursor.RefreshRangeAndFilters();
    EXPECT_FALSE(cursor.SetToBookmark(mark.data(), false));
    EXPECT_TRUE(cursor.SetToBookmark(mark.data(), true));
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), QUELDA_READOK);
    // The neighbour chosen is the following record, 5, not the preceding 3.
    EXPECT_EQ(IntegerField(cursor, buffer.data(), 1), 5);
}

TEST_F(CursorNavigation, SetToCursorFindsTheSameRecordInAnotherOrder)
{
    // The IDs run 9, 8, 7, 6, 5, so the smallest belongs to the last record.
    for (int i = 1; i <= 5; ++i)
        Add(10 - i);
    TQUELDACursor other{shared};
    other.SetTableName("T1");
    other.OpenCursor();
    other.SelectIndex(kByID);
    other.RefreshRangeAndFilters();
    other.SetToBegin();
    other.GetNextRecord(nullptr);   // ID 5, the last record appended
    cursor.SetToCursor(other);
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), QUELDA_READOK);
    EXPECT_EQ(IntegerField(cursor, buffer.data(), 1), 5);
    // The record is first by ID in the other cursor and fifth in this one, which keeps its own
    // order and takes over only the record.
    EXPECT_EQ(cursor.RecordNumber(), 5);
}

TEST_F(CursorNavigation, DefinitionLookupsAndGuards)
{
    EXPECT_EQ(cursor.GetFieldDefinitionByName("name")->FieldNum, 2);
    EXPECT_TRUE(cursor.FieldExists("NAME"));
    EXPECT_FALSE(cursor.FieldExists("Other"));
    EXPECT_EQ(cursor.GetFieldDefinitionByPos(1)->FieldOrigin, "T1.ID");
    struct Case {
        std::function<void()> call;
        int code;
        std::string text;
    };
    // Each call runs twice, once for its code and once for its text, so a refused call must leave
    // the cursor in a state where the same error comes again.
    for (const Case& c : std::vector<Case>{
             {[&] { cursor.GetFieldDefinitionByPos(0); }, QUELDA_OUTOFRANGE, "'0'"},
             {[&] { cursor.GetFieldDefinitionByNumber(9); }, QUELDA_OUTOFRANGE, "'9'"},
             {[&] { cursor.GetFieldDefinitionByName("X"); }, QUELDA_OUTOFRANGE, "'X'"},
             {[&] { cursor.SetTableName("Other"); }, QUELDA_TABLEOPEN, "T1"},
             {[&] { cursor.CheckExclusive(); }, QUELDA_NEEDEXCLACCESS, "T1"},
         }) {
        EXPECT_EQ(RaisedCode(c.call), c.code);
        EXPECT_NE(RaisedText(c.call).find(c.text), std::string::npos) << RaisedText(c.call);
    }
    // The refused SetTableName has not changed the name.
    EXPECT_EQ(cursor.TableName(), "T1");
    EXPECT_EQ(cursor.IndexPageBufferSize(), 4083);
    EXPECT_EQ(cursor.BlobBlockBufferSize(), 503);
    // With 503 bytes to a block, 1000 bytes fill one and need 497 of a second.
    EXPECT_EQ(cursor.GetBlobBlockCount(1000, 0), 2);
    EXPECT_EQ(cursor.GetBlobBlockCount(1000, 1000), 1);

    // A result set's computed field lies behind the table's record.
    const std::uint16_t recordSize = cursor.RecordSize();
    std::vector<TQUELDAFieldDefinition> mapped;
    for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i)
        mapped.push_back(*cursor.GetFieldDefinitionByPos(i));
    TQUELDAFieldDefinition calc = Field("Calc", QUELDA_TYPE_INTEGER);
    calc.FieldNum = 4;
    calc.ExpressionField = true;
    mapped.push_back(calc);
    cursor.SetFieldMapping(mapped);
    EXPECT_TRUE(cursor.HasExpressionFields());
    EXPECT_EQ(cursor.GetFieldDefinitionByName("Calc")->Offset, recordSize);
    // The computed integer adds five bytes: one for the null flag and four for the value.
    EXPECT_EQ(cursor.RecordSize(), recordSize + 5);

    // The name can be set here because this cursor is not open. The folder is cut at either kind
    // of slash, and the extension goes in both spellings, .dat and .DAT.
    TQUELDACursor closed{shared};
    for (auto [given, stored] : {std::pair<std::string, std::string>{"C:\\data\\Customer.dat", "Customer"},
                                 {"/srv/db/Orders.DAT", "Orders"}, {"Plain", "Plain"}}) {
        closed.SetTableName(given);
        EXPECT_EQ(closed.TableName(), stored);
    }
    // The name set for errors takes precedence over the stored one, which is Plain after the loop.
    closed.SetErrorTableName("Shown");
    EXPECT_EQ(closed.ProperTableName(), "Shown");
}

TEST_F(CursorNavigation, ExclusiveCursorTakesNoLocksAndFlushesOnlyStamps)
{
    Add(1);
    // The cursor is closed around the change of mode, so the exclusive setting applies from the
    // open that follows.
    cursor.CloseCursor();
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    // The counter belongs to the shared table, so the test compares it with its value at this
    // point.
    const int before = shared.lockCalls;
    cursor.SetToBegin();
    cursor.GetNextRecord(nullptr);
    cursor.LockRecord(0);
    cursor.LockTable();
    EXPECT_EQ(shared.lockCalls, before);
    EXPECT_FALSE(cursor.RecordIsLocked());

    const int flushes = shared.flushes;
    const std::int32_t stamp = table.data.GetHeader().UpdateStamp;
    cursor.FlushBuffers(false, false, true, true, false);
    EXPECT_EQ(shared.flushes, flushes);
    // The header stamp still rises, although the table's own FlushBuffers was not called.
    EXPECT_GT(table.data.GetHeader().UpdateStamp, stamp);
    // The stamp was raised by this cursor itself, and it does not report that as a change.
    EXPECT_FALSE(cursor.PerformChangeDetection());

    cursor.CloseCursor();
    cursor.SetExclusive(false);
    cursor.OpenCursor();
    cursor.SetToBegin();
    cursor.GetNextRecord(nullptr);
    // The same call in shared mode does take the lock, which shows that the missing lock above
    // came from the exclusive mode.
    cursor.LockRecord(0);
    EXPECT_TRUE(cursor.RecordIsLocked());
}

TEST_F(CursorNavigation, LockedReadRefusesARecordChangedSinceItWasRead)
{
    Add(1);
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), QUELDA_READOK);
    std::vector<std::uint8_t> stale = buffer;
    // The inverted byte is certain to differ from the stored one.
    stale[9] ^= 0xFF;   // the record hash as another writer left it
    // With locking, the buffer is input as well: it must still hold the record as read before, so
    // that a change since then can be noticed.
    EXPECT_EQ(RaisedCode([&] { cursor.GetCurrentRecord(stale.data(), true); }), QUELDA_KEYORRECDELETED);
    // A refused read must not leave its lock behind.
    EXPECT_FALSE(cursor.RecordIsLocked());
    // The untouched copy agrees with the stored record, so the read succeeds and the lock stays.
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), true), QUELDA_READOK);
    EXPECT_TRUE(cursor.RecordIsLocked());
}

TEST_F(CursorNavigation, FullTextParametersDefaultRoundTripAndDamage)
{
    EXPECT_EQ(cursor.TextStopWords().Count(), 22);
    EXPECT_TRUE(cursor.TextSpaceChars().test(' '));

    // Enough words for a chain of several pages, one longer than a page.
    std::vector<std::string> words;
    for (int i = 0; i < 600; ++i)
        words.push_back("wort" + std::to_string(i));
    // At 5000 bytes this word exceeds the 4083 that one page buffer holds.
    words.push_back(std::string(5000, 'x'));
    TQUELDACharSet space;
    space.set(' ');
    space.set(';');
    TQUELDACharSet include;
    include.set('_');
    include.set(0xE4);
    cursor.SetTextIndexParams(&words, space, include);
    // The parameters are read back through a new cursor, so they have to come from the index file
    // and not from this cursor's memory.
    cursor.CloseCursor();

    TQUELDACursor again{shared};
    again.SetTableName("T1");
    again.OpenCursor();
    const TQUELDALocaleStringList& read = again.TextStopWords();
    ASSERT_EQ(read.Count(), 601);
    EXPECT_EQ(read.IndexOf("wort599") >= 0, true);
    // The long word comes back cut to the length of the page buffer.
    EXPECT_EQ(read.IndexOf(std::string(static_cast<std::size_t>(again.IndexPageBufferSize()), 'x')) >= 0, true);
    EXPECT_EQ(again.TextSpaceChars(), space);
    EXPECT_EQ(again.TextIncludeChars(), include);
    const std::int32_t chain = table.index.GetDataRootPageNumber(QUELDAFullTextIndexPos);
    TQUELDAPage* first = nullptr;
    ASSERT_TRUE(table.index.GetPage(nullptr, QUELDAFullTextIndexPos, chain, first));
    // A right neighbour on the first page proves that the words went on to a further page.
    EXPECT_NE(first->RightNumber(), 0);
    // The page fetched with GetPage is given back before the cursor is closed.
    table.index.PutPage(first);
    again.CloseCursor();

    // A chain that starts on a page of keys is damage.
    cursor.OpenCursor();
    // The added record puts a key into the ByID tree, whose root is used as the wrong start page
    // below.
    Add(1);
    Switch(kByID);
    table.index.SetDataRootPageNumber(QUELDAFullTextIndexPos, table.index.GetRootPageNumber(kByID));
    // A new cursor has not read the parameters yet, so it must follow the changed page number.
    TQUELDACursor damaged{shared};
    damaged.SetTableName("T1");
    damaged.OpenCursor();
    // Opening the cursor did not raise the error; it comes when the parameters are asked for.
    EXPECT_EQ(RaisedCode([&] { damaged.GetTextIndexParams(); }), QUELDA_INDEXCORRUPT);
}

} // namespace
} // namespace kvx::test
