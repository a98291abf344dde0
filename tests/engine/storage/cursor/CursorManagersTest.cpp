// The cursor on the storage core's real table and database managers: two
// cursors of one database share a table, a writer's flushed keys reach the
// other cursor through change detection, and a failed open leaves the cursor
// closed.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvx::test {
namespace {

class CursorManagers : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeEngine();
        session = NewStorageSession();
        db = &OpenFolder(*session, dir.path());
        CreateKundenTable(*db, "Kunden", false);
        link = std::make_unique<TQUELDACursorDatabaseLink>(*db);
    }

    // Writes a record with the ID and its primary key through the cursor,
    // then flushes as a writer outside a transaction does.
    void Append(TQUELDACursor& cursor, std::int32_t id)
    {
        TQUELDADataFile& data = cursor.TableManager()->DataFile();
        TQUELDARecord* record = nullptr;
        ASSERT_TRUE(data.AllocateRecord(&cursor, record));
        record->SetID(data.NextRecordID());
        const TQUELDAFieldDefinition* f = data.GetFieldDefinitionByPos(1);
        record->BufferForChange()[f->Offset] = 1;
        std::memcpy(record->BufferForChange() + f->Offset + 1, &id, 4);
        data.IncRecordCount();
        std::vector<std::uint8_t> image(record->Buffer(), record->Buffer() + record->Size());
        const auto number = static_cast<std::int32_t>(record->Number());
        data.PutRecord(record);
        TQUELDAKeyBuffer key{};
        cursor.GetKeyValues(image.data(), key.data());
        cursor.InsertKey(key.data(), number);
        cursor.FlushBuffers(true, false, true, true, false);
    }

    std::vector<std::int32_t> ScanIDs(TQUELDACursor& cursor)
    {
        std::vector<std::int32_t> ids;
        std::vector<std::uint8_t> buffer(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == QUELDA_READOK)
            ids.push_back(*IntegerField(cursor, buffer.data(), 1));
        return ids;
    }

    static std::optional<std::int32_t> IntegerField(TQUELDACursor& cursor, const std::uint8_t* record,
                                                    std::uint16_t pos)
    {
        const TQUELDAFieldDefinition* f = cursor.GetFieldDefinitionByPos(pos);
        if (record[f->Offset] == 0)
            return std::nullopt;
        std::int32_t x = 0;
        std::memcpy(&x, record + f->Offset + 1, 4);
        return x;
    }

    void CheckWritesReachReader();

    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager* db = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> link;
};

TEST_F(CursorManagers, WritesOfOneCursorReachAnotherThroughChangeDetection)
{
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        session->SetStrictChangeDetection(strict);
        CheckWritesReachReader();
        if (HasFatalFailure())
            return;
    }
}

void CursorManagers::CheckWritesReachReader()
{
    TQUELDACursor writer(*link);
    TQUELDACursor reader(*link);
    for (TQUELDACursor* c : {&writer, &reader}) {
        c->SetTableName("Kunden");
        c->OpenCursor();
    }
    ASSERT_EQ(writer.TableManager(), reader.TableManager());
    EXPECT_TRUE(ScanIDs(reader).empty());
    for (std::int32_t id : {7, 3, 9})
        Append(writer, id);
    EXPECT_FALSE(writer.PerformChangeDetection());
    EXPECT_TRUE(reader.PerformChangeDetection());
    // The primary index orders by record ID, the order of appending.
    EXPECT_EQ(ScanIDs(reader), (std::vector<std::int32_t>{7, 3, 9}));
    EXPECT_FALSE(reader.PerformChangeDetection());
    EXPECT_EQ(reader.RecordCount(), 3);
    EXPECT_GT(reader.TableSize(), 0);

    writer.CloseCursor();
    reader.CloseCursor();
    EXPECT_FALSE(db->HasOpenTables());
    // The next round starts on an empty table again.
    TQUELDATableManager* tm = db->OpenTable("Kunden", {}, true, false, false, false, false, true);
    tm->EmptyTable();
    db->CloseTable(tm, false, false, false, false);
}

TEST_F(CursorManagers, FailedOpenLeavesTheCursorClosed)
{
    TQUELDACursor cursor(*link);
    cursor.SetTableName("Fehlt");
    EXPECT_NE(RaisedCode([&] { cursor.OpenCursor(); }), 0);
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_EQ(cursor.TableManager(), nullptr);
    cursor.SetTableName("Kunden");
    cursor.OpenCursor();
    cursor.OpenCursor();   // already open: nothing happens
    EXPECT_TRUE(cursor.IsOpen());
    EXPECT_EQ(cursor.IndexPageSize(), 4096);
}

} // namespace
} // namespace kvx::test
