// The storage engine end to end on a real database folder: a table created
// with a unique index, filled through the record writer, closed, reopened
// with header checks and searched.
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace kvx::test {
namespace {

// Zero padding to four digits makes text order equal number order for 0 to 9999, which the
// searches for a prefix and for the next name depend on: without it "Name1000" would sort before
// "Name2". The buffer holds even the longest int, 4 + 11 characters and the terminator.
std::string EndToEndName(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "Name%04d", i);
    return text;
}

// Row i carries ID i + 1 and the name made from i, so each expected value below follows from the
// other field: Name0500 belongs to ID 501. Writing and reading share one session and binding; the
// reopen consists of closing the table and opening a new cursor on it.
TEST(EngineEndToEnd, ThousandRowsSurviveReopenAndAreFoundByTheirUniqueName)
{
    TempDir dir;
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
    TQUELDACursorDatabaseLink binding(db);
    {
        auto fields = T1Fields();
        TQUELDAIndexSlotArray indexes{};
        // Definitions start at slot 1, the same number that SelectIndex(1) takes later; slot 0
        // stays empty. Key field 2 is the name, counted from 1 as in PutField.
        indexes[1].IndexName = "ByName";
        indexes[1].KeyUnique = true;
        indexes[1].KeyFieldCount = 1;
        indexes[1].KeyFields[0] = 2;
        TQUELDATableOptions options;
        TQUELDATableManager& tm = CreateTableFiles(db, "T1", {}, options, false, fields, 1, indexes);
        db.CloseTable(&tm, false, false, false, false);
    }
    {
        TQUELDACursor cursor(binding);
        cursor.SetTableName("T1");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        TQUELDARecordWriter writer(cursor);
        // The buffer's size comes from the cursor, so the cursor must be open by this point.
        std::vector<std::uint8_t> record(cursor.RecordSize());
        for (int i = 0; i < 1000; ++i) {
            // One buffer serves all rows, so it is initialised again before each row is filled.
            writer.InitRecord(record.data());
            std::uint8_t id[4];
            rtl::PutLE<std::int32_t>(id, 4, 0, i + 1);
            writer.PutField(1, record.data(), id);
            // The temporary string lives until the end of this statement, so its pointer may be
            // used inside the call but not kept after it.
            writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(EndToEndName(i).c_str()));
            writer.AppendRecord(record.data(), false);
        }
        cursor.CloseCursor();
    }
    // Measured only after the writing cursor is closed. The exact figure pins the file layout: a
    // change to header, record or block sizes shows up here even if all searches still succeed.
    EXPECT_EQ(std::filesystem::file_size(dir.file("T1.dat")), 58048u);

    TQUELDACursor cursor(binding);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.TotalRecordCount(), 1000);
    cursor.SelectIndex(1);
    cursor.RefreshRangeAndFilters();
    TQUELDARecordWriter writer(cursor);
    TQUELDAIndexSearch search(cursor);
    std::vector<std::uint8_t> wanted(cursor.RecordSize()), found(cursor.RecordSize());
    writer.InitRecord(wanted.data());
    writer.PutField(2, wanted.data(), reinterpret_cast<const std::uint8_t*>("Name0500"));
    // The fifth argument, 0, compares the whole name; the search below for leading characters
    // passes their count instead.
    ASSERT_TRUE(search.Find(false, wanted.data(), 0, false, 0, found.data()));
    bool blank = true;
    std::uint8_t id[4] = {};
    writer.GetField(1, found.data(), id, blank);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(id, 4, 0), 501);

    // Leading characters of the name: the first of "Name07.." is Name0700.
    writer.PutField(2, wanted.data(), reinterpret_cast<const std::uint8_t*>("Name07"));
    // 6 is the length of "Name07". Name0700 to Name0799 all share it, and the lowest in index
    // order is row 700, ID 701.
    ASSERT_TRUE(search.Find(false, wanted.data(), 0, false, 6, found.data()));
    writer.GetField(1, found.data(), id, blank);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(id, 4, 0), 701);
    // A missing name: not found; soft, the cursor stands on the next one.
    writer.PutField(2, wanted.data(), reinterpret_cast<const std::uint8_t*>("Name0500a"));
    EXPECT_FALSE(search.Find(false, wanted.data(), 0, false, 0, nullptr));
    // A soft search still returns false on a miss, yet fills the buffer. "Name0500a" sorts after
    // Name0500 and before Name0501, so the record delivered is row 501, ID 502.
    EXPECT_FALSE(search.Find(false, wanted.data(), 0, true, 0, found.data()));
    writer.GetField(1, found.data(), id, blank);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(id, 4, 0), 502);

    // Locate by ID uses no index on ID: a scan of the view finds it.
    std::uint8_t value[4];
    rtl::PutLE<std::int32_t>(value, 4, 0, 777);
    writer.PutField(1, wanted.data(), value);
    // The wanted record still holds "Name0500a" in field 2. That does no harm, as only the listed
    // field 1 is compared: ID 777 leads to row 776.
    ASSERT_TRUE(search.Locate({1}, wanted.data(), false, 0, found.data()));
    char name[22] = {};
    writer.GetField(2, found.data(), reinterpret_cast<std::uint8_t*>(name), blank);
    EXPECT_STREQ(name, "Name0776");
    cursor.CloseCursor();
}

// A search for a name without regard to case on a table with a locale
// uses the name's index that compares with case: it finds the first record,
// in the index's order, whose name equals without case, as a walk over the
// whole index would.
TEST(EngineEndToEnd, ANameIsLocatedWithoutCaseThroughTheIndexWithCase)
{
    TempDir dir;
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
    TQUELDACursorDatabaseLink binding(db);
    {
        TQUELDAIndexSlotArray indexes{};
        indexes[1].IndexName = "ByName";
        indexes[1].KeyFieldCount = 1;
        indexes[1].KeyFields[0] = 2;
        TQUELDATableOptions options;
        // The walk below passes this same locale number to CompareLocaleText; the two must agree,
        // or the expected record would be worked out by other rules than the table's.
        options.LocaleID = 1031;
        auto fields = T1Fields();
        TQUELDATableManager& tm = CreateTableFiles(db, "T1", {}, options, false, fields, 1, indexes);
        db.CloseTable(&tm, false, false, false, false);
    }
    // Names in the table's code page.
    const std::vector<std::string> names = {"M\xFCller", "mueller", "M\xDCLLER", "m\xFCller", "Abc",  "ABC",   "abc",
                                            "Abd",        "Zeta",    "ab",         "Stra\xDF" "e", "STRASSE", "aBc", "Ab"};
    TQUELDACursor cursor(binding);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    for (std::size_t i = 0; i < names.size(); ++i) {
        writer.InitRecord(record.data());
        std::uint8_t id[4];
        rtl::PutLE<std::int32_t>(id, 4, 0, static_cast<std::int32_t>(i + 1));
        writer.PutField(1, record.data(), id);
        writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(names[i].c_str()));
        writer.AppendRecord(record.data(), false);
    }
    const auto idOf = [&](const std::uint8_t* buffer) {
        bool blank = true;
        std::uint8_t id[4] = {};
        writer.GetField(1, buffer, id, blank);
        return rtl::GetLE<std::int32_t>(id, 4, 0);
    };
    // "ABC" equals four names without case, IDs 5, 6, 7 and 13, so index order has to decide
    // between them; "x" and "zz" equal none and test the miss.
    const std::vector<std::string> probes = {"m\xFCLLER", "ABC", "abd", "AB", "zeta", "x", "strasse", "STRA\xDF" "E",
                                             "mueller", "Muller", "a", "zz"};
    // Both views must give the same record: the expectation comes from the name's index even while
    // view 0 is selected for the search.
    for (const std::uint8_t view : {std::uint8_t{0}, std::uint8_t{1}}) {
        cursor.SelectIndex(view);
        cursor.RefreshRangeAndFilters();
        for (const std::string& probe : probes) {
            SCOPED_TRACE("view " + std::to_string(view) + ", " + probe);
            // The first match of a walk over the name's index.
            cursor.SelectIndex(1);
            // Each walk restarts from the beginning, since the previous probe's walk and search
            // have moved the cursor.
            cursor.SetToBegin();
            // IDs start at 1, so 0 can mean that no name matched; it also keeps the loop running
            // until the first match or the end of the records.
            std::int32_t expected = 0;
            while (expected == 0 && cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
                char name[22] = {};
                bool blank = true;
                writer.GetField(2, record.data(), reinterpret_cast<std::uint8_t*>(name), blank);
                if (CompareLocaleText(1031, name, probe.c_str(), true, 0) == 0)
                    expected = idOf(record.data());
            }
            // The walk switched to index 1, so the view under test is selected again before the
            // search.
            cursor.SelectIndex(view);
            std::vector<std::uint8_t> wanted(cursor.RecordSize()), found(cursor.RecordSize());
            writer.InitRecord(wanted.data());
            writer.PutField(2, wanted.data(), reinterpret_cast<const std::uint8_t*>(probe.c_str()));
            TQUELDAIndexSearch search(cursor);
            const bool located = search.Locate({2}, wanted.data(), true, 0, found.data());
            EXPECT_EQ(located, expected != 0);
            // The found buffer is compared only after a hit; on a miss it has no record to check.
            if (located) {
                EXPECT_EQ(idOf(found.data()), expected);
            }
        }
    }
    cursor.CloseCursor();
}

} // namespace
} // namespace kvx::test
