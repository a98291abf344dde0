// A result stored while it is read: a plain result whose source rows come
// in its own order (a unique index of a table the session holds alone)
// stores its first rows at execution and the others when a navigation needs
// them. Every navigation sees what the result filled whole shows (the same
// statement on the table opened shared), the first page reads a few pages
// of the table, and a change of the table after the execution does not show.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/records/RecordWrite.h"
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/support/ReadCounter.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

namespace kvx::test {
namespace {

constexpr int kFillRows = 4000;

// The source rows' keys in physical order: a permutation, so that the
// index order is not the order of the slots.
int FillKeyAt(int slot)
{
    return (slot * 7919) % kFillRows;
}

class ResultFill : public SmallCacheSelectTest {
protected:
    void SetUp() override
    {
        std::vector<SelectRow> rows;
        for (int slot = 0; slot < kFillRows; ++slot)
            rows.push_back({std::to_string(FillKeyAt(slot)), "Name " + std::to_string(FillKeyAt(slot)) + std::string(150, '.')});
        MakeTable("P", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 200}}, rows);
        ASSERT_EQ(RunError("CREATE UNIQUE INDEX ixK ON P (k)").Code, 0);
        recordBytes_ = DataFileBytes();
    }

    struct Result {
        std::unique_ptr<TQUELDAStatementManager> Statement;
        TQUELDACursor* Cursor = nullptr;
    };
    Result Execute(const std::string& sql)
    {
        Result result;
        result.Statement = Prepare(sql);
        std::string plan;
        result.Statement->ExecuteStatement(result.Cursor, 0, {}, {}, false, plan);
        return result;
    }

    std::int64_t recordBytes_ = 0;
};

// The statement with the table opened alone (" EXCLUSIVE") or shared ("").
std::string FillStatement(const char* sql, const char* mode)
{
    std::string text = sql;
    text.replace(text.find("%s"), 2, mode);
    return text;
}

TEST_F(ResultFill, EveryNavigationSeesTheWholeResult)
{
    // The ORDER BY on the unique index is stored while it is read; the
    // others (a condition tested row by row, a computed column) fill the
    // result whole, as the shared table does, but for an order that no
    // index gives: its rows wait in their sort and are appended while the
    // result is read, held alone or not.
    const std::pair<const char*, bool> statements[] = {
        {"SELECT k, name FROM P%s ORDER BY k", true},
        {"SELECT name, k AS Nummer FROM P%s WHERE k >= 1000 ORDER BY Nummer", true},
        {"SELECT k, name FROM P%s WHERE name LIKE '%7%' ORDER BY k", false},
        {"SELECT k, name FROM P%s ORDER BY name", true},
        {"SELECT k, k + 1 AS n FROM P%s ORDER BY k", false},
    };
    using Navigation = std::function<std::vector<SelectRow>(TQUELDACursor&)>;
    const std::vector<std::pair<const char*, Navigation>> navigations = {
        {"forwards", [](TQUELDACursor& c) { return CursorRows(c); }},
        {"backwards", [](TQUELDACursor& c) { return CursorRows(c, true); }},
        {"a page, then the count",
         [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 10);
             trace.push_back({std::to_string(c.RecordCount())});
             AppendRows(trace, ReadRows(c, 5));
             return trace;
         }},
        {"record numbers",
         [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 3);
             for (int number : {2, 200, 2500, 1, 3000}) {
                 c.SetToRecordNumber(number);
                 trace.push_back(CurrentRow(c));
             }
             AppendRows(trace, ReadRows(c, 2));
             return trace;
         }},
        {"a page, then the last rows",
         [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 10);
             c.SetToEnd();
             std::vector<std::uint8_t> record(c.RecordSize() + 1u);
             for (int i = 0; i < 3 && c.GetPriorRecord(record.data()) == 0; ++i)
                 trace.push_back(CurrentRow(c));
             return trace;
         }},
        {"moves past the stored rows",
         [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 2);
             c.MoveBy(150);
             trace.push_back(CurrentRow(c));
             c.MoveBy(-100);
             trace.push_back(CurrentRow(c));
             return trace;
         }},
        {"a bookmark",
         [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 20);
             std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
             c.GetBookmark(bookmark.data());
             AppendRows(trace, ReadRows(c, 300));
             trace.push_back({c.SetToBookmark(bookmark.data(), false) ? "found" : "lost"});
             trace.push_back(CurrentRow(c));
             AppendRows(trace, ReadRows(c, 2));
             return trace;
         }},
        {"a filter",
         [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 5);
             std::int32_t handle = 0;
             const std::string key = c.GetFieldDefinitionByPos(1)->FieldName == "name"
                                         ? c.GetFieldDefinitionByPos(2)->FieldName
                                         : c.GetFieldDefinitionByPos(1)->FieldName;
             c.AddFilter(key + " = 3999 OR " + key + " = 1001", nullptr, false, {}, true, true, false, false,
                         handle);
             c.ActivateFilter(handle);
             AppendRows(trace, CursorRows(c));
             trace.push_back({std::to_string(c.RecordCount())});
             return trace;
         }},
        {"a locate",
         [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 5);
             std::vector<std::uint8_t> record(c.RecordSize() + 1u, 0);
             TQUELDARecordWriter writer(c);
             writer.InitRecord(record.data());
             const std::uint16_t k = c.GetFieldDefinitionByPos(1)->FieldName == "k" ? 1 : 2;
             const std::int32_t wanted = 3998;
             writer.PutField(k, record.data(), reinterpret_cast<const std::uint8_t*>(&wanted));
             TQUELDAIndexSearch search(c);
             trace.push_back({search.Locate({k}, record.data(), false, 0, nullptr) ? "found" : "missed"});
             trace.push_back(CurrentRow(c));
             return trace;
         }},
        {"an edit",
         [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 5);
             c.SetToRecordNumber(3);
             std::vector<std::uint8_t> record(c.RecordSize() + 1u, 0);
             c.GetCurrentRecord(record.data(), true);
             TQUELDARecordWriter writer(c);
             // The last column: a text, or a number.
             const TQUELDAFieldDefinition& last = *c.GetFieldDefinitionByPos(2);
             const std::int32_t number = 123456;
             writer.PutField(last.FieldNum, record.data(),
                             last.DataType == QUELDA_TYPE_STRING ? reinterpret_cast<const std::uint8_t*>("edited")
                                                                 : reinterpret_cast<const std::uint8_t*>(&number));
             writer.ModifyRecord(record.data());
             AppendRows(trace, CursorRows(c));
             return trace;
         }},
    };
    for (const auto& [sql, stored] : statements) {
        for (const auto& [what, navigate] : navigations) {
            SCOPED_TRACE(std::string(sql) + ": " + what);
            // One after the other: a table held alone is open to no one else.
            std::vector<SelectRow> expected;
            std::int32_t rows = 0;
            {
                Result whole = Execute(FillStatement(sql, ""));
                ASSERT_NE(whole.Cursor, nullptr);
                rows = whole.Statement->RowsAffected();
                expected = navigate(*whole.Cursor);
            }
            ASSERT_FALSE(expected.empty());
            Result held = Execute(FillStatement(sql, " EXCLUSIVE"));
            ASSERT_NE(held.Cursor, nullptr);
            EXPECT_EQ(held.Cursor->RowsPending(), stored);
            EXPECT_EQ(held.Statement->RowsAffected(), rows);
            EXPECT_EQ(navigate(*held.Cursor), expected);
        }
    }
}

TEST_F(ResultFill, TheFirstPageReadsAFewPagesOfTheTable)
{
    ASSERT_GT(recordBytes_, 800 * 1024);
    for (const char* sql : {"SELECT k, name FROM P EXCLUSIVE ORDER BY k",
                            "SELECT k, name FROM P EXCLUSIVE WHERE k >= 2000 ORDER BY k"}) {
        SCOPED_TRACE(sql);
        // A page of 20 rows, each in a block of its own (the rows' slots
        // follow no order of the keys).
        Result result;
        std::vector<SelectRow> page;
        EXPECT_LT(BytesReadBy([&] {
                      result = Execute(sql);
                      page = ReadRows(*result.Cursor, 20);
                  }),
                  recordBytes_ / 4);
        ASSERT_EQ(page.size(), 20u);
        EXPECT_EQ(page.front()[0], std::string(sql).find("2000") == std::string::npos ? "0" : "2000");
        EXPECT_EQ(page.back()[0], std::to_string(std::stoi(page.front()[0]) + 19));
        // The rest is read when the count asks for it.
        const int expected = std::string(sql).find("2000") == std::string::npos ? kFillRows : kFillRows - 2000;
        EXPECT_EQ(result.Statement->RowsAffected(), expected);
        EXPECT_GT(BytesReadBy([&] { EXPECT_EQ(result.Cursor->RecordCount(), expected); }), recordBytes_ / 4);
    }
    // The same statement on the table opened shared fills its result whole
    // at once: it reads the table.
    EXPECT_GT(BytesReadBy([&] {
                  Result shared = Execute("SELECT k, name FROM P ORDER BY k");
                  ReadRows(*shared.Cursor, 20);
              }),
              recordBytes_ / 2);
}

TEST_F(ResultFill, AChangeOfTheTableAfterTheExecutionDoesNotShow)
{
    // Q: k 0..99 in slots out of order, more rows than one step stores.
    std::vector<SelectRow> rows, before;
    for (int slot = 0; slot < 100; ++slot)
        rows.push_back({std::to_string((slot * 37) % 100), "n" + std::to_string((slot * 37) % 100)});
    for (int k = 0; k < 100; ++k)
        before.push_back({std::to_string(k), "n" + std::to_string(k)});
    MakeTable("Q", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 40}}, rows);
    ASSERT_EQ(RunError("CREATE UNIQUE INDEX ixQ ON Q (k)").Code, 0);
    std::vector<SelectRow> after = before;
    after[90][1] = "geändert";
    after.erase(after.begin() + 80);
    after.push_back({"100", "neu"});
    const char* changes[] = {"UPDATE Q SET name = 'geändert' WHERE k = 90", "DELETE FROM Q WHERE k = 80",
                             "INSERT INTO Q (k, name) VALUES (100, 'neu')"};
    auto rest = [](const std::vector<SelectRow>& all) { return std::vector<SelectRow>(all.begin() + 1, all.end()); };

    // Another user (a session of its own) changes the table after the first
    // row was read.
    TQUELDASessionManager other(GetEngineManager(), TQUELDADatabaseManager::Factory());
    auto* otherDb =
        static_cast<TQUELDADatabaseManager*>(other.OpenDatabase("Adressen", dir_.path(), false, false, false));

    // Shared, the result is filled whole at once: it stays as it was.
    {
        Result result = Execute("SELECT k, name FROM Q ORDER BY k");
        EXPECT_FALSE(result.Cursor->RowsPending());
        EXPECT_EQ(ReadRows(*result.Cursor, 1), std::vector<SelectRow>{before.front()});
        for (const char* change : changes)
            EXPECT_EQ(ExecuteSql(*otherDb, change), 1) << change;
        EXPECT_EQ(ReadRows(*result.Cursor, 200), rest(before));
    }
    EXPECT_EQ(Rows("SELECT k, name FROM Q ORDER BY k"), after);
    last_.reset();

    // Held alone, the table refuses every change of another user and of
    // the session's other statements while the result is open: nothing can
    // move under the rows still to come.
    {
        Result result = Execute("SELECT k, name FROM Q EXCLUSIVE ORDER BY k");
        EXPECT_EQ(ReadRows(*result.Cursor, 1), std::vector<SelectRow>{after.front()});
        EXPECT_TRUE(result.Cursor->RowsPending());
        EXPECT_NE(ExecuteSqlError(*otherDb, "UPDATE Q SET name = 'nochmal' WHERE k = 5").Code, 0);
        EXPECT_NE(ExecuteSqlError(*db_, "UPDATE Q SET name = 'nochmal' WHERE k = 5").Code, 0);
        EXPECT_EQ(ReadRows(*result.Cursor, 200), rest(after));
        EXPECT_FALSE(result.Cursor->RowsPending());
    }

    // Nor does the table open alone while a cursor of the session (which
    // could write to it) has it open.
    TQUELDACursorDatabaseLink link(*db_);
    TQUELDACursor writer(link);
    writer.SetTableName("Q");
    writer.OpenCursor();
    EXPECT_EQ(RunError("SELECT k, name FROM Q EXCLUSIVE ORDER BY k").Code, QUELDA_TABLEOPEN);
    writer.CloseCursor();
    EXPECT_EQ(Rows("SELECT k, name FROM Q EXCLUSIVE ORDER BY k"), after);
}

// Reads of the table that fail once the first rows are stored.
class FillReadsFail : public FileSystemWrapper {
public:
    explicit FillReadsFail(FileSystem& inner) : FileSystemWrapper(inner) {}
    std::int64_t ReadAt(OSFileHandle, void*, std::int64_t, std::int64_t) override
    {
        SetOSLastError(EIO);
        return -1;
    }
};

TEST_F(ResultFill, AFailedReadOfTheRowsStillToComeIsReportedAtEveryStep)
{
    Result result = Execute("SELECT k, name FROM P EXCLUSIVE ORDER BY k");
    ASSERT_EQ(ReadRows(*result.Cursor, 20).size(), 20u);
    std::vector<std::uint8_t> record(result.Cursor->RecordSize() + 1u);
    {
        FillReadsFail failing(DefaultFileSystem());
        ScopedFileSystem scope(failing);
        // The rows stored already (the result table lives in memory) read
        // on; the next one past them needs the table and fails.
        std::vector<SelectRow> rows = ReadRows(*result.Cursor, 12);
        ASSERT_EQ(rows.size(), 12u);
        EXPECT_EQ(rows.back()[0], "31");
        EXPECT_THROW(result.Cursor->GetNextRecord(record.data()), EQUELDAEngineError);
        EXPECT_THROW(result.Cursor->RecordCount(), EQUELDAEngineError);
    }
    // The failure stays the answer: never a result that ends early.
    EXPECT_THROW(result.Cursor->GetNextRecord(record.data()), EQUELDAEngineError);
    EXPECT_THROW(result.Cursor->SetToEnd(), EQUELDAEngineError);
    EXPECT_TRUE(result.Cursor->RowsPending());
    // A new run starts afresh.
    TQUELDACursor* again = nullptr;
    std::string plan;
    result.Statement->ExecuteStatement(again, 0, {}, {}, false, plan);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->RecordCount(), kFillRows);
    EXPECT_EQ(CursorRows(*again).back()[0], std::to_string(kFillRows - 1));
}

} // namespace
} // namespace kvx::test
