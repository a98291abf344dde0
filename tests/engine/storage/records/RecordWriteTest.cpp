// Record writing through a cursor over real table files: slots and record
// IDs, unique keys, validity, stale edits, empty views, the error hook, and
// an unlock that fails when a write ends.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/cursor/CursorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

namespace kvx::test {
namespace {

std::string FileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordWrite : public ::testing::Test {
protected:
    void Open(TQUELDAIndexSlotArray indexes = {}, std::uint8_t secondary = 0,
              std::vector<TQUELDAFieldDefinition> fields = T1Fields())
    {
        table.Create(fields, indexes, secondary);
        cursor.SetTableName("T1");
        cursor.OpenCursor();
        writer.Exclusive = false;
    }

    // Appends (ID, Name); a negative id leaves ID blank.
    void Add(std::int32_t id, const std::string& name)
    {
        std::vector<std::uint8_t> record(cursor.RecordSize());
        writer.InitRecord(record.data());
        std::uint8_t value[4];
        rtl::PutLE<std::int32_t>(value, 4, 0, id);
        writer.PutField(1, record.data(), id < 0 ? nullptr : value);
        writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        writer.AppendRecord(record.data());
    }

    // The record IDs (header) of the view, front to back.
    std::vector<std::int32_t> ScanRecordIDs()
    {
        std::vector<std::int32_t> ids;
        std::vector<std::uint8_t> buffer(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == QUELDA_READOK)
            ids.push_back(TQUELDACursor::GetRecordID(buffer.data()));
        return ids;
    }

    // Stands on the nth record of the view and returns it.
    std::vector<std::uint8_t> StandOn(TQUELDACursor& c, int n)
    {
        std::vector<std::uint8_t> buffer(c.RecordSize());
        c.SetToBegin();
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(c.GetNextRecord(buffer.data()), QUELDA_READOK);
        return buffer;
    }

    TempDir dir;
    TTestTable table{dir};
    TTestCursorTable shared{table};
    TQUELDACursor cursor{shared};
    TQUELDARecordWriter writer{cursor};
};

TEST_F(RecordWrite, DeletedSlotIsReusedWithANewRecordID)
{
    Open();
    Add(1, "Name1");
    Add(2, "Name2");
    Add(3, "Name3");
    auto second = StandOn(cursor, 2);
    writer.DeleteRecord(second.data());
    table.Flush();
    EXPECT_EQ(rtl::GetLE<std::int32_t>(FileBytes(table.DataName()).data(), 512, 25), 2);

    Add(4, "Name4");
    EXPECT_EQ(ScanRecordIDs(), (std::vector<std::int32_t>{1, 3, 4}));
    cursor.SelectIndex(QUELDAPhysicalIndexPos);
    cursor.RefreshRangeAndFilters();
    EXPECT_EQ(ScanRecordIDs(), (std::vector<std::int32_t>{1, 4, 3}));
    EXPECT_EQ(table.data.RecordCount(), 3);

    // A shorter row in the slot of a longer one: none of the old row's
    // bytes stay behind its text (a read would find them as damage).
    auto fourth = StandOn(cursor, 2);
    writer.DeleteRecord(fourth.data());
    Add(5, "N5");
    table.Flush();
    table.data.FreeBuffers();
    cursor.RefreshRangeAndFilters();
    EXPECT_EQ(ScanRecordIDs(), (std::vector<std::int32_t>{1, 5, 3}));
}

TEST_F(RecordWrite, DuplicateKeysAreRefusedBeforeAnythingChanges)
{
    TQUELDAIndexSlotArray indexes{};
    indexes[0] = IndexOn("", {1}, true);
    indexes[1] = IndexOn("ByName", {2}, true);
    Open(indexes, 1);
    Add(1, "Anna");
    Add(2, "Bert");
    table.Flush();
    const auto size = FileBytes(table.DataName()).size();
    struct Case {
        std::int32_t id;
        const char* name;
        const char* text;
    } cases[] = {
        {1, "Carl", "QUELDA Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'T1'"},
        {3, "Bert", "QUELDA Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'T1'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedText([&] { Add(c.id, c.name); }), c.text);
        EXPECT_EQ(RaisedCode([&] { Add(c.id, c.name); }), QUELDA_KEYVIOL);
        table.Flush();
        EXPECT_EQ(FileBytes(table.DataName()).size(), size);
        EXPECT_EQ(table.data.RecordCount(), 2);
        EXPECT_EQ(cursor.IndexPos(), 0);
    }
    // A modify that keeps its own key is no violation; one onto another's is.
    auto first = StandOn(cursor, 1);
    writer.PutField(2, first.data(), reinterpret_cast<const std::uint8_t*>("Anna"));
    EXPECT_EQ(RaisedCode([&] { writer.ModifyRecord(first.data()); }), 0);
    first = StandOn(cursor, 1);
    writer.PutField(2, first.data(), reinterpret_cast<const std::uint8_t*>("Bert"));
    EXPECT_EQ(RaisedCode([&] { writer.ModifyRecord(first.data()); }), QUELDA_KEYVIOL);
}

// An append inserts each unique index's key where that index's unique
// check found its place, without a second search. The index file is the
// one the same appends give when every key is inserted by a search from
// the root (a table filled without the checks): splits, new first keys
// and the right edge alike. A refused row leaves no place behind for the
// next one.
TEST_F(RecordWrite, KeysGoWhereTheUniqueCheckFoundThemAsASearchFromTheRootPutsThem)
{
    TQUELDAIndexSlotArray indexes{};
    indexes[0] = IndexOn("", {1}, true);
    indexes[1] = IndexOn("ByName", {2}, true);
    indexes[2] = IndexOn("ByNameDown", {2}, false, {true});
    Open(indexes, 2);
    TTestTable other{dir, "T2"};
    other.Create(T1Fields(), indexes, 2);
    TTestCursorTable otherShared{other};
    TQUELDACursor otherCursor{otherShared};
    otherCursor.SetTableName("T2");
    otherCursor.OpenCursor();
    TQUELDARecordWriter otherWriter{otherCursor};

    const auto fill = [](TQUELDARecordWriter& w, TQUELDACursor& c, std::int32_t id, const std::string& name) {
        std::vector<std::uint8_t> record(c.RecordSize());
        w.InitRecord(record.data());
        std::uint8_t value[4];
        rtl::PutLE<std::int32_t>(value, 4, 0, id);
        w.PutField(1, record.data(), value);
        w.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        return record;
    };
    // IDs and names in two unrelated orders: keys go in before the first
    // key, at the right edge and in between.
    constexpr int rows = 3000;
    std::uint32_t seed = 7;
    for (int i = 0; i < rows; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::int32_t id = static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 1237) % rows);
        const std::string name = "N" + std::to_string((seed >> 8) % 100000) + "-" + std::to_string(i);
        std::vector<std::uint8_t> record = fill(writer, cursor, id, name);
        writer.AppendRecord(record.data());
        std::vector<std::uint8_t> same = fill(otherWriter, otherCursor, id, name);
        otherWriter.AppendRecord(same.data(), true, true, true);
        if (i % 7 == 3) {
            // A new ID with a name taken: the primary index's check passes
            // and keeps its place, the name's check refuses the row.
            std::vector<std::uint8_t> refused = fill(writer, cursor, rows + i, name);
            EXPECT_EQ(RaisedCode([&] { writer.AppendRecord(refused.data()); }), QUELDA_KEYVIOL);
        }
    }
    table.Flush();
    other.Flush();
    EXPECT_EQ(table.data.RecordCount(), rows);
    const std::string built = FileBytes(table.IndexName());
    const std::string searched = FileBytes(other.IndexName());
    ASSERT_EQ(built.size(), searched.size());
    // The file's first page holds its header; every page after it is an
    // index page.
    constexpr std::size_t page = 4096;
    ASSERT_GT(built.size(), 4 * page);
    EXPECT_TRUE(built.compare(page, std::string::npos, searched, page, std::string::npos) == 0);
    otherCursor.CloseCursor();
}

// The place a unique check keeps is the insert's only while nothing else
// changes the index: a key put in between drops it, and the insert of the
// checked key searches the index again.
TEST_F(RecordWrite, AKeyPutInAfterTheUniqueCheckSendsTheInsertBackToASearch)
{
    TQUELDAIndexSlotArray indexes{};
    indexes[0] = IndexOn("", {1}, true);
    Open(indexes, 0);
    Add(10, "A");
    Add(20, "B");
    Add(30, "C");
    const auto keyOf = [&](std::int32_t id) {
        std::vector<std::uint8_t> record(cursor.RecordSize());
        writer.InitRecord(record.data());
        std::uint8_t value[4];
        rtl::PutLE<std::int32_t>(value, 4, 0, id);
        writer.PutField(1, record.data(), value);
        std::vector<std::uint8_t> key(cursor.KeySize() + 8u, 0);
        cursor.GetKeyValues(record.data(), key.data());
        return key;
    };
    cursor.SelectIndex(0);
    const std::vector<std::uint8_t> checked = keyOf(25);
    const std::vector<std::uint8_t> between = keyOf(22);
    EXPECT_FALSE(cursor.CheckKeyViolationKeepingPlace(checked.data()));
    cursor.InsertKey(between.data(), 1);
    cursor.InsertKeyAtCheckedPlace(checked.data(), 2);
    cursor.ForgetCheckedPlaces();
    EXPECT_TRUE(cursor.VerifyIndexPage(cursor.GetRootPageNumber(), nullptr, -1));
    EXPECT_TRUE(cursor.KeyExistsForRecord(between.data(), 1));
    EXPECT_TRUE(cursor.KeyExistsForRecord(checked.data(), 2));
}

TEST_F(RecordWrite, GeneratedRecordIDCollidesOnlyAfterItWrapsAround)
{
    // A generated ID above the table's last one goes in unsearched; once the
    // counter wraps to 1 the primary index is searched again and refuses it.
    Open();
    Add(1, "Anna");
    table.data.SetLastRecordID(std::numeric_limits<std::int32_t>::max() - 1);
    Add(2, "Bert");
    EXPECT_EQ(ScanRecordIDs(), (std::vector<std::int32_t>{1, std::numeric_limits<std::int32_t>::max()}));
    EXPECT_EQ(RaisedCode([&] { Add(3, "Carl"); }), QUELDA_KEYVIOL);
    EXPECT_EQ(table.data.RecordCount(), 2);
    EXPECT_EQ(ScanRecordIDs(), (std::vector<std::int32_t>{1, std::numeric_limits<std::int32_t>::max()}));
}

TEST_F(RecordWrite, RequiredFieldIsCheckedBeforeTheSlotIsTaken)
{
    auto fields = T1Fields();
    fields[0].Required = true;
    Open({}, 0, fields);
    Add(1, "A");
    EXPECT_EQ(RaisedCode([&] { Add(-1, "B"); }), QUELDA_REQDERR);
    EXPECT_EQ(table.data.RecordCount(), 1);
    EXPECT_EQ(table.data.GetNextFreeRecordNumber(), 2);
}

TEST_F(RecordWrite, StaleEditsAndEmptyViewsAreRefused)
{
    Open();
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    // Nothing to delete: 8709 before any lock is asked for.
    EXPECT_EQ(RaisedCode([&] { writer.DeleteRecord(buffer.data()); }), QUELDA_NOCURRREC);
    EXPECT_EQ(shared.lockCalls, 0);

    Add(1, "Alt");
    TQUELDACursor other{shared};
    other.SetTableName("T1");
    other.OpenCursor();
    TQUELDARecordWriter otherWriter{other};

    // Both read the record without a lock; the other one writes first.
    auto mine = StandOn(cursor, 1);
    auto theirs = StandOn(other, 1);
    otherWriter.PutField(2, theirs.data(), reinterpret_cast<const std::uint8_t*>("Neu"));
    otherWriter.ModifyRecord(theirs.data());
    writer.PutField(2, mine.data(), reinterpret_cast<const std::uint8_t*>("Meins"));
    EXPECT_EQ(RaisedCode([&] { writer.ModifyRecord(mine.data()); }), QUELDA_KEYORRECDELETED);
    EXPECT_EQ(RaisedCode([&] { writer.DeleteRecord(mine.data()); }), QUELDA_KEYORRECDELETED);
    EXPECT_TRUE(shared.lockedRecords.empty());

    // Read again, the edit goes through and the other's change is not lost
    // silently: it is what the edit started from.
    mine = StandOn(cursor, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(mine.data() + cursor.GetFieldDefinitionByPos(2)->Offset + 1), "Neu");
    writer.PutField(2, mine.data(), reinterpret_cast<const std::uint8_t*>("Meins"));
    EXPECT_EQ(RaisedCode([&] { writer.ModifyRecord(mine.data()); }), 0);
    other.CloseCursor();
}

// A change that gives a field its value back leaves the record's hash as it
// was (an edit read before it still goes through); a change of a byte gives
// a new one (that edit is refused). Either way the stored hash is the digest
// of the stored bytes.
TEST_F(RecordWrite, TheHashFollowsTheStoredBytesWhetherAChangeKeepsOrChangesThem)
{
    Open();
    Add(1, "Alt");
    TQUELDACursor other{shared};
    other.SetTableName("T1");
    other.OpenCursor();
    TQUELDARecordWriter otherWriter{other};
    struct Case {
        const char* value;
        bool hashKept;
    };
    for (const Case& c : {Case{"Alt", true}, Case{"Neu", false}, Case{"Neu", true}, Case{"Alt", false}}) {
        SCOPED_TRACE(c.value);
        const std::vector<std::uint8_t> before = StandOn(cursor, 1);
        auto theirs = StandOn(other, 1);
        auto mine = before;
        writer.PutField(2, mine.data(), reinterpret_cast<const std::uint8_t*>(c.value));
        writer.ModifyRecord(mine.data());
        const std::vector<std::uint8_t> stored = StandOn(cursor, 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(stored.data() + cursor.GetFieldDefinitionByPos(2)->Offset + 1),
                     c.value);
        EXPECT_EQ(TQUELDACursor::GetRecordHash(stored.data()) == writer.CalcRecordHash(stored.data()), true);
        EXPECT_EQ(TQUELDACursor::GetRecordHash(stored.data()) == TQUELDACursor::GetRecordHash(before.data()),
                  c.hashKept);
        EXPECT_EQ(TQUELDACursor::GetRecordID(stored.data()), TQUELDACursor::GetRecordID(before.data()));
        // The other edit started from the record as it was before.
        otherWriter.PutField(2, theirs.data(), reinterpret_cast<const std::uint8_t*>(c.value));
        EXPECT_EQ(RaisedCode([&] { otherWriter.ModifyRecord(theirs.data()); }),
                  c.hashKept ? 0 : QUELDA_KEYORRECDELETED);
    }
    other.CloseCursor();
}

// A change that gives every field its value back but brings another record
// ID (a copy that keeps the IDs it is given): the stored bytes after the
// header stay as they were, and the index on the record ID finds the record
// under its new ID, in its new place.
TEST_F(RecordWrite, AChangeOfTheRecordIDAloneMovesTheRecordsKey)
{
    Open();
    Add(1, "Name1");
    Add(2, "Name2");
    Add(3, "Name3");
    writer.SuppressRecordIDs = true;
    auto first = StandOn(cursor, 1);
    TQUELDACursor::PutRecordID(first.data(), 10);
    writer.ModifyRecord(first.data());
    writer.SuppressRecordIDs = false;
    EXPECT_EQ(ScanRecordIDs(), (std::vector<std::int32_t>{2, 3, 10}));
    cursor.SelectIndex(QUELDAPhysicalIndexPos);
    cursor.RefreshRangeAndFilters();
    EXPECT_EQ(ScanRecordIDs(), (std::vector<std::int32_t>{10, 2, 3}));
}

TEST_F(RecordWrite, ErrorHookRetriesAbortsOrRaises)
{
    TQUELDAIndexSlotArray indexes{};
    indexes[1] = IndexOn("ByName", {2}, true);
    Open(indexes, 1);
    Add(1, "Anna");
    struct Case {
        std::vector<std::uint8_t> answers;
        int code;
        int calls;
    } cases[] = {
        {{QUELDA_ERRORRAISE}, QUELDA_KEYVIOL, 1},
        {{QUELDA_ERRORABORT}, 0, 1},
        {{QUELDA_ERRORRETRY, QUELDA_ERRORRETRY, QUELDA_ERRORABORT}, 0, 3},
    };
    for (const Case& c : cases) {
        int calls = 0;
        writer.OnError = [&](std::uint8_t type, const std::exception&, std::uint8_t*, std::int32_t number,
                             std::uint8_t& response) {
            EXPECT_EQ(type, QUELDA_ERRORAPPEND);
            EXPECT_EQ(number, -1);
            response = c.answers[static_cast<std::size_t>(calls++)];
        };
        EXPECT_EQ(RaisedCode([&] { Add(2, "Anna"); }), c.code);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(table.data.RecordCount(), 1);
    }
}

// The last unlock of a write (the table's write lock, taken through the
// lock file of a shared database) fails: the write raises an engine error
// instead of ending the process, its change stays, nothing is logged, and
// the table takes the next write.
// A change selects only the indexes whose key it changes: a change of a
// column no index holds selects none (each index and back for every row
// before), a change of the name the two indexes holding it and the cursor's
// index again. Both leave every index in order and the walk in the cursor's
// index going on where it stood.
TEST_F(RecordWrite, AChangeSelectsOnlyTheIndexesWhoseKeyItChanges)
{
    auto fields = T1Fields();
    fields.push_back(Field("Town", QUELDA_TYPE_STRING, 20));
    fields.back().FieldNum = 3;
    TQUELDAIndexSlotArray indexes{};
    indexes[0] = IndexOn("", {1}, true);
    indexes[1] = IndexOn("ByName", {2}, true);
    indexes[2] = IndexOn("ByIDName", {1, 2});
    Open(indexes, 2, fields);
    const auto name = [](int i) { return "M" + std::to_string(10 + i); };
    for (int i = 1; i <= 40; ++i)
        Add(i, name(i));
    struct Case {
        const char* what;
        std::uint16_t field;
        std::function<std::string(std::int32_t)> value;
        std::uint64_t selectionsPerRow;
    } cases[] = {
        {"a column no index holds", 3, [](std::int32_t) { return std::string("Town"); }, 0},
        {"the same name again", 2, [&](std::int32_t id) { return name(id); }, 0},
        // ByName (its unique key searched, then changed), ByIDName, the primary.
        {"a new name", 2, [&](std::int32_t id) { return name(90 - id); }, 3},
    };
    std::vector<std::uint8_t> record(cursor.RecordSize());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cursor.SelectIndex(0);
        const std::uint64_t before = cursor.IndexSelections();
        std::vector<std::int32_t> walked;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
            const std::int32_t id = IntegerField(cursor, record.data(), 1).value_or(-1);
            walked.push_back(id);
            const std::string text = c.value(id);
            writer.PutField(c.field, record.data(), reinterpret_cast<const std::uint8_t*>(text.c_str()));
            writer.ModifyRecord(record.data());
        }
        EXPECT_EQ(walked.size(), 40u);
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
        EXPECT_EQ(cursor.IndexSelections() - before, c.selectionsPerRow * walked.size());
        EXPECT_EQ(cursor.IndexPos(), 0);
        // ByName walked: the names of the model in order, each once.
        std::vector<std::string> expected;
        for (std::int32_t id = 1; id <= 40; ++id)
            expected.push_back(c.selectionsPerRow == 0 ? name(id) : name(90 - id));
        std::sort(expected.begin(), expected.end());
        for (const std::uint8_t index : {std::uint8_t{1}, std::uint8_t{2}}) {
            cursor.SelectIndex(index);
            std::vector<std::string> names;
            cursor.SetToBegin();
            while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
                std::vector<std::uint8_t> value(32, 0);
                bool blank = true;
                writer.GetField(2, record.data(), value.data(), blank);
                names.emplace_back(reinterpret_cast<const char*>(value.data()));
            }
            if (index == 2)
                std::sort(names.begin(), names.end());
            EXPECT_EQ(names, expected) << "index " << int(index);
        }
        cursor.SelectIndex(0);
        // A unique key taken by another row is refused with no change.
        cursor.SetToBegin();
        ASSERT_EQ(cursor.GetNextRecord(record.data()), QUELDA_READOK);
        // The first row is ID 1; ID 2's name is taken.
        const std::string taken = c.selectionsPerRow == 0 ? name(2) : name(90 - 2);
        writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(taken.c_str()));
        EXPECT_EQ(RaisedCode([&] { writer.ModifyRecord(record.data()); }), QUELDA_KEYVIOL);
        EXPECT_EQ(cursor.IndexPos(), 0);
    }
}

TEST(RecordWriteOnDisk, FailedUnlockAtTheEndOfAWriteRaisesAnEngineError)
{
    TempDir folder;
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder.path());
    TQUELDACursorDatabaseLink binding(db);
    {
        auto fields = T1Fields();
        TQUELDAIndexSlotArray indexes{};
        TQUELDATableOptions options;
        TQUELDATableManager& tm = CreateTableFiles(db, "T1", {}, options, false, fields, 0, indexes);
        db.CloseTable(&tm, false, false, false, false);
    }
    TQUELDACursor shared(binding);
    shared.SetTableName("T1");
    shared.OpenCursor();
    TQUELDARecordWriter writer(shared);
    std::vector<std::uint8_t> record(shared.RecordSize());
    auto putID = [&](std::int32_t id) {
        std::uint8_t value[4];
        rtl::PutLE<std::int32_t>(value, 4, 0, id);
        writer.PutField(1, record.data(), value);
    };
    auto standOnFirst = [&] {
        shared.SetToBegin();
        ASSERT_EQ(shared.GetNextRecord(record.data()), QUELDA_READOK);
    };
    for (std::int32_t id = 1; id <= 4; ++id) {
        writer.InitRecord(record.data());
        putID(id);
        writer.AppendRecord(record.data());
    }

    kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
    kvx::ScopedFileSystem active(faults);
    using Op = kvx::FaultInjectingFileSystem::Operation;
    // `prepare` positions the cursor and fills the buffer; `write` is the
    // write whose unlocks are counted.
    struct Case {
        const char* name;
        std::function<void(std::int32_t)> prepare;
        std::function<void()> write;
        int recordsAdded;
    } cases[] = {
        {"append",
         [&](std::int32_t id) {
             writer.InitRecord(record.data());
             putID(id);
         },
         [&] { writer.AppendRecord(record.data()); }, 1},
        {"modify",
         [&](std::int32_t id) {
             standOnFirst();
             putID(id);
         },
         [&] { writer.ModifyRecord(record.data()); }, 0},
        {"delete", [&](std::int32_t) { standOnFirst(); }, [&] { writer.DeleteRecord(record.data()); }, -1},
    };
    std::int32_t nextID = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(nextID++);
        const int before = faults.Calls(Op::Unlock);
        c.write();
        const int unlocksPerWrite = faults.Calls(Op::Unlock) - before;
        ASSERT_GT(unlocksPerWrite, 0);
        const std::int32_t count = shared.TotalRecordCount();

        const std::int32_t id = nextID++;
        c.prepare(id);
        std::ostringstream log;
        std::streambuf* const oldLog = std::cerr.rdbuf(log.rdbuf());
        faults.FailCall(Op::Unlock, unlocksPerWrite);
        const int code = RaisedCode(c.write);
        std::cerr.rdbuf(oldLog);
        EXPECT_EQ(code, QUELDA_WRITEUNLOCK);
        EXPECT_EQ(log.str(), "");
        EXPECT_EQ(shared.TotalRecordCount(), count + c.recordsAdded);
        if (c.recordsAdded == 0) {
            standOnFirst();
            bool blank = true;
            std::uint8_t value[4] = {};
            writer.GetField(1, record.data(), value, blank);
            EXPECT_EQ(rtl::GetLE<std::int32_t>(value, 4, 0), id);
        }

        c.prepare(nextID++);
        c.write();
        EXPECT_EQ(shared.TotalRecordCount(), count + 2 * c.recordsAdded);
    }
    shared.CloseCursor();
}

} // namespace
} // namespace kvx::test
