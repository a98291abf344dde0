// Emptying and optimising tables through cursors on a real database folder.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kvx::test {
namespace {

// Checks that optimising, emptying and copying a table keep or drop exactly the rows they should.
// Each test starts with a temporary folder holding an empty T1, whose third field is a memo and
// whose one index is unique on field 2. Fill puts rows in and may delete some; after the operation
// Physical turns the stored rows into strings, so one comparison covers content, memos and order.
// Both open and close a cursor of their own on the shared link. Fill opens T1 exclusively, so the
// tests call it before they open their own cursors.
class TableMaintenance : public ::testing::Test {
protected:
    TableMaintenance() : session(NewStorageSession()), db(OpenFolder(*session, dir.path())), link(db)
    {
        auto fields = T1Fields();
        fields.push_back(Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO));
        fields.back().FieldNum = 3;
        TQUELDAIndexSlotArray indexes{};
        indexes[1].IndexName = "ByName";
        // Because the key is unique, the names passed to Fill have to differ from one another.
        indexes[1].KeyUnique = true;
        indexes[1].KeyFields[0] = 2;
        TQUELDATableOptions options;
        TQUELDATableManager& tm = CreateTableFiles(db, "T1", {}, options, false, fields, 1, indexes);
        db.CloseTable(&tm, false, false, false, false);
    }

    // Fills the table: ID i, name from the list, a memo "Notiz i".
    void Fill(const std::vector<std::string>& names, const std::vector<int>& deleteAt = {})
    {
        TQUELDACursor cursor(link);
        cursor.SetTableName("T1");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        for (std::size_t i = 0; i < names.size(); ++i) {
            writer.InitRecord(record.data());
            std::uint8_t value[4];
            rtl::PutLE<std::int32_t>(value, 4, 0, static_cast<std::int32_t>(i + 1));
            writer.PutField(1, record.data(), value);
            writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(names[i].c_str()));
            std::int32_t first = 0;
            // The memo goes into the blob file first, since the record needs the position that
            // comes back in `first`.
            tm.BlobFile().WriteValue(&cursor, 0, tm.GetNextBlobSignature(), "Notiz " + std::to_string(i + 1), first);
            const TQUELDAFieldDefinition* memo = cursor.GetPhysicalFieldDefinitionByPos(3);
            // A memo field holds a set flag at its offset, the value's position in the 4 bytes
            // after it and the signature in the 4 after that. GetLastBlobSignature has to give the
            // signature drawn for this value, so no other may be drawn in between.
            record[memo->Offset] = 1;
            rtl::PutLE<std::int32_t>(record.data(), record.size(), memo->Offset + 1u, first);
            // The record carries its value's signature, as every writer's do.
            rtl::PutLE<std::int32_t>(record.data(), record.size(), memo->Offset + 5u, tm.GetLastBlobSignature());
            writer.AppendRecord(record.data());
        }
        for (int n : deleteAt) {
            std::vector<std::uint8_t> current(cursor.RecordSize());
            cursor.SetToBegin();
            // Positions count from 1 and start afresh for each entry, so earlier deletions shift
            // later ones: {1, 2} removes the rows that were first and third. An n of 0 would leave
            // `current` without a row.
            for (int i = 0; i < n; ++i)
                cursor.GetNextRecord(current.data());
            writer.DeleteRecord(current.data());
        }
        cursor.CloseCursor();
    }

    // ID, name and memo of every record in physical order.
    std::vector<std::string> Physical(const std::string& tableName = "T1")
    {
        TQUELDACursor cursor(link);
        cursor.SetTableName(tableName);
        cursor.OpenCursor();
        // Without the physical order the rows could come in an index's order and hide how the
        // operation laid them out.
        cursor.SelectIndex(QUELDAPhysicalIndexPos);
        cursor.RefreshRangeAndFilters();
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
        std::vector<std::string> rows;
        std::vector<std::uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
            const auto* name = cursor.GetPhysicalFieldDefinitionByPos(2);
            const auto* memo = cursor.GetPhysicalFieldDefinitionByPos(3);
            std::string bytes;
            std::int32_t signature = 0;
            tm.BlobFile().ReadValue(&cursor, rtl::GetLE<std::int32_t>(record.data(), record.size(), memo->Offset + 1u),
                                    bytes, signature);
            // The leading number is the record ID, not the ID field. Fill makes both the same, so
            // a renumbered record would show up as "1 Anna Notiz 4". The name starts after its
            // flag byte and is read up to its terminating zero.
            rows.push_back(std::to_string(TQUELDACursor::GetRecordID(record.data())) + " " +
                           reinterpret_cast<const char*>(record.data() + name->Offset + 1) + " " + bytes);
        }
        cursor.CloseCursor();
        return rows;
    }

    // Members are built in this order and destroyed in reverse: the session needs the folder, `db`
    // refers into the session, and `link` needs `db`.
    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDACursorDatabaseLink link;
};

TEST_F(TableMaintenance, OptimiseRewritesInIndexOrderWithoutFreeSlots)
{
    // Position 2 is Carl, record 2, which leaves records 1, 3 and 4.
    Fill({"Dora", "Carl", "Bert", "Anna"}, {2});  // deletes Bert (2nd by record ID)
    const std::string oldData = readFile(dir.file("T1.dat"));
    std::vector<std::uint16_t> reports;
    const std::int32_t written =
        OptimizeTable(link, "T1", "ByName", false, 50, [&](std::uint16_t p) { reports.push_back(p); });
    EXPECT_EQ(written, 3);
    // Three rows give 33, 66 and 100 percent. At a step of 50 the 33 is held back, 66 is reported,
    // and 100 comes at the end although it is only 34 further on.
    EXPECT_EQ(reports, (std::vector<std::uint16_t>{66, 100}));
    EXPECT_EQ(Physical(), (std::vector<std::string>{"4 Anna Notiz 4", "3 Bert Notiz 3", "1 Dora Notiz 1"}));
    // The backup must equal the old data file byte for byte. Comparing inside EXPECT_TRUE keeps a
    // failure from printing the binary content.
    EXPECT_TRUE(readFile(dir.file("T1.dbk")) == oldData);
    EXPECT_LT(std::filesystem::file_size(dir.file("T1.dat")), oldData.size());
    std::size_t scratchFolders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        scratchFolders += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(scratchFolders, 0u);
}

TEST_F(TableMaintenance, EmptyTablesOptimiseToEmptyOnesAndUnknownIndexesAreRefused)
{
    std::vector<std::uint16_t> reports;
    EXPECT_EQ(OptimizeTable(link, "T1", "", true, 20, [&](std::uint16_t p) { reports.push_back(p); }), 0);
    // With no rows to count there is still one closing report of 100.
    EXPECT_EQ(reports, (std::vector<std::uint16_t>{100}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("T1.dbk")));
    const std::string before = readFile(dir.file("T1.dat"));
    EXPECT_EQ(RaisedCode([&] { OptimizeTable(link, "T1", "Fehlt", true, 20, {}); }), QUELDA_INVALIDINDEXNAME);
    // The refusal must come before the data file is touched.
    EXPECT_TRUE(readFile(dir.file("T1.dat")) == before);

    Fill({"Anna", "Bert"});
    TQUELDACursor cursor(link);
    cursor.SetTableName("T1");
    EXPECT_EQ(RaisedCode([&] {
                  cursor.OpenCursor();
                  EmptyTable(cursor);
              }),
              QUELDA_NEEDEXCLACCESS);
    // The refused call leaves the cursor open in shared mode, so it is closed before exclusive
    // access is requested.
    cursor.CloseCursor();
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    EmptyTable(cursor);
    EXPECT_EQ(cursor.TotalRecordCount(), 0);
    // The cursor that emptied the table must itself see no rows, without being reopened.
    EXPECT_TRUE(cursor.IsBOF() && cursor.IsEOF());
    cursor.CloseCursor();
    EXPECT_TRUE(Physical().empty());
}

TEST_F(TableMaintenance, CopiesKeepRecordIDsHashesAndOptionallyIndexesAndData)
{
    Fill({"Carl", "Anna", "Bert"}, {1});
    // Starting from a different table shows that the copy replaces the target's structure as well
    // as its rows.
    CreateKundenTable(db, "Kopie", false);  // replaced by the copies
    TQUELDACursor source(link);
    source.SetTableName("T1");
    source.OpenCursor();
    std::vector<std::uint16_t> reports;
    CopyTable(source, link, "Kopie", true, true, 100, [&](std::uint16_t p) { reports.push_back(p); });
    // Two rows reach 50 and 100 percent, and a step of 100 lets only the last through.
    EXPECT_EQ(reports, (std::vector<std::uint16_t>{100}));
    EXPECT_TRUE(source.IsOpen());
    // Record 1 was deleted, yet the copies keep IDs 2 and 3 instead of starting again at 1.
    EXPECT_EQ(Physical("Kopie"), (std::vector<std::string>{"2 Anna Notiz 2", "3 Bert Notiz 3"}));
    {
        TQUELDACursor copy(link);
        copy.SetTableName("Kopie");
        copy.OpenCursor();
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(copy.TableManager())->Table();
        EXPECT_EQ(tm.IndexCount(), 1);
        std::vector<std::uint8_t> a(copy.RecordSize()), b(source.RecordSize());
        copy.SetToBegin();
        // Both cursors go back to the start so that the hashes compared belong to the same record.
        source.SetToBegin();
        ASSERT_EQ(copy.GetNextRecord(a.data()), QUELDA_READOK);
        ASSERT_EQ(source.GetNextRecord(b.data()), QUELDA_READOK);
        EXPECT_EQ(TQUELDACursor::GetRecordHash(a.data()), TQUELDACursor::GetRecordHash(b.data()));
        copy.CloseCursor();
    }
    // This second copy overwrites the filled one, so rows or an index left from it would fail the
    // checks below; only the three fields remain.
    CopyTable(source, link, "Kopie", false, false, 100, {});
    EXPECT_TRUE(Physical("Kopie").empty());
    TQUELDACursor copy(link);
    copy.SetTableName("Kopie");
    copy.OpenCursor();
    EXPECT_EQ(static_cast<TQUELDATableManagerLink*>(copy.TableManager())->Table().IndexCount(), 0);
    EXPECT_EQ(copy.PhysicalFieldCount(), 3);
    copy.CloseCursor();
    source.CloseCursor();
}

} // namespace
} // namespace kvx::test
