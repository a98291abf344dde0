// A sorted result whose rows wait in the sort once every row is in: its
// cursor appends them, in their order and by blocks, as it reads further,
// and its count is known before they are in. Every navigation sees what the
// result with every row appended shows (rows, order, ties in the order the
// rows came, record IDs, NULLs, umlauts under 1031, memo values), in
// memory, on the disk and merged from runs beyond a small bound; a failed
// append stays the answer; a new run, a second statement and another
// process's change after the execution leave each result as it was.
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/tablefiles/IndexFile.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <functional>
#include <map>

namespace kvx::test {
namespace {

constexpr std::int32_t kLaterLocale = 1031;
constexpr int kLaterRows = 300;
constexpr std::int64_t kLaterInMemory = 64LL * 1024 * 1024;

// Towns that tie under the collation, differ in accents or case, or are
// blank.
const char* const kLaterTowns[] = {"Zürich", "Straße", "NULL",   "aachen", "Strasse", "Ärzen", "Aachen",
                                   "öd",     "Öhringen", "",     "Müller", "Muller",  "MÜLLER", "Köln"};

// The memo of the row with key k: NULL, empty, a few words, or a text
// over several BLOB blocks.
std::string LaterNote(int k)
{
    switch (k % 12) {
    case 0:
    case 6: return "NULL";
    case 1:
    case 7: return "";
    case 2: {
        std::string text = "Bemerkung " + std::to_string(k) + ":";
        while (text.size() < 1200u + static_cast<std::size_t>(k))
            text += " Zeile " + std::to_string(text.size());
        return text;
    }
    default: return rtl::Utf8ToWin1252("Notiz zu Köln " + std::to_string(k));
    }
}

using LaterNavigation = std::function<std::vector<SelectRow>(TQUELDACursor&)>;

class ResultSortedLater : public PrivateResultTest {
protected:
    void SetUp() override
    {
        PrivateResultTest::SetUp();
        std::vector<SelectRow> rows;
        const int towns = static_cast<int>(std::size(kLaterTowns));
        for (int k = 0; k < kLaterRows; ++k)
            rows.push_back({std::to_string((k * 7919) % kLaterRows), rtl::Utf8ToWin1252(kLaterTowns[(k * 5) % towns]),
                            k % 9 == 4 ? "NULL" : std::to_string(k % 17),
                            "Name " + std::to_string(k) + std::string(250 + k % 140, '.'),
                            LaterNote((k * 7919) % kLaterRows)});
        MakeTable("S",
                  {{"k", QUELDA_TYPE_INTEGER},
                   {"ort", QUELDA_TYPE_STRING, 30},
                   {"z", QUELDA_TYPE_INTEGER},
                   {"name", QUELDA_TYPE_STRING, 400},
                   {"notiz", QUELDA_TYPE_BLOB, 0, false, 22}},
                  rows, kLaterLocale);
    }

    void ExpectEveryNavigationAsTheWholeResult(
        const char* sql, const std::vector<std::pair<const char*, LaterNavigation>>& navigations);

    TQUELDACursor* Execute(TQUELDAStatementManager& statement)
    {
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
        return result;
    }
};

// After a failed append or index build: the next row, the end and the
// count raise the engine's error again, and the rows stay pending.
void ExpectTheFailureAtEveryLaterStep(TQUELDACursor& result)
{
    std::vector<std::uint8_t> record(result.RecordSize() + 1u);
    EXPECT_THROW(result.GetNextRecord(record.data()), EQUELDAEngineError);
    EXPECT_THROW(result.SetToEnd(), EQUELDAEngineError);
    EXPECT_THROW(result.RecordCount(), EQUELDAEngineError);
    EXPECT_TRUE(result.RowsPending());
}

// Every row from the end back to the first, in the forward order.
std::vector<SelectRow> RowsReadBackwards(TQUELDACursor& result)
{
    result.SetToEnd();
    std::vector<SelectRow> rows = ReadRows(result, kLaterRows + 1, true, true);
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// In memory, on the disk from the start, and merged from runs.
constexpr std::int64_t kLaterRunsBound = 96 * 1024;
const std::int64_t kLaterBounds[] = {kLaterInMemory, 0, kLaterRunsBound};

// A locate of "Öhringen" through the result's index, and where it stands.
std::vector<SelectRow> LaterLocate(TQUELDACursor& c)
{
    std::uint16_t ort = 0;
    for (std::uint16_t n = 1; n <= c.FieldCount(); ++n)
        if (c.GetFieldDefinition(n)->FieldName == "ort")
            ort = n;
    std::vector<std::uint8_t> record(c.RecordSize() + 1u, 0);
    TQUELDARecordWriter writer(c);
    writer.InitRecord(record.data());
    std::string town = rtl::Utf8ToWin1252("Öhringen");
    town.resize(256, '\0');
    writer.PutField(ort, record.data(), reinterpret_cast<const std::uint8_t*>(town.data()));
    TQUELDAIndexSearch search(c);
    std::vector<SelectRow> trace{{search.Locate({ort}, record.data(), false, 0, nullptr) ? "found" : "missed"}};
    trace.push_back(CurrentRow(c, true));
    return trace;
}

// The rows of a filter on the result, and their count.
std::vector<SelectRow> LaterFilter(TQUELDACursor& c)
{
    std::int32_t handle = 0;
    c.AddFilter("k < 30", nullptr, false, {}, true, true, false, false, handle);
    c.ActivateFilter(handle);
    std::vector<SelectRow> trace = CursorRows(c);
    trace.push_back({std::to_string(c.RecordCount())});
    return trace;
}

// A bookmark taken where the cursor stands, and set again after `away`.
std::vector<SelectRow> LaterBookmarkAfter(TQUELDACursor& c, const std::function<void()>& away)
{
    std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
    c.GetBookmark(bookmark.data());
    std::vector<SelectRow> trace{CurrentRow(c, true)};
    away();
    trace.push_back({c.SetToBookmark(bookmark.data(), false) ? "found" : "lost"});
    trace.push_back(CurrentRow(c, true));
    return trace;
}

// What a reader does with a result: each gives a trace of what it saw.
std::vector<std::pair<const char*, LaterNavigation>> LaterNavigations()
{
    return {
        {"a page, the count, on", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 64, false, true);
             trace.push_back({std::to_string(c.RecordCount()), std::to_string(c.TotalRecordCount())});
             AppendRows(trace, ReadRows(c, kLaterRows, false, true));
             return trace;
         }},
        {"backwards", [](TQUELDACursor& c) {
             c.SetToEnd();
             return ReadRows(c, kLaterRows, true, true);
         }},
        {"record numbers", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 3, false, true);
             for (int number : {2, 40, 150, 1, 200, kLaterRows - 40}) {
                 c.SetToRecordNumber(number);
                 trace.push_back(CurrentRow(c, true));
             }
             AppendRows(trace, ReadRows(c, 2, false, true));
             return trace;
         }},
        {"moves past the rows in", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 2, false, true);
             c.MoveBy(150);
             trace.push_back(CurrentRow(c, true));
             c.MoveBy(-100);
             trace.push_back(CurrentRow(c, true));
             return trace;
         }},
        {"a bookmark", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 20, false, true);
             std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
             c.GetBookmark(bookmark.data());
             AppendRows(trace, ReadRows(c, 100, false, true));
             trace.push_back({c.SetToBookmark(bookmark.data(), false) ? "found" : "lost"});
             trace.push_back(CurrentRow(c, true));
             return trace;
         }},
        {"a locate through the result's index", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 5, false, true);
             AppendRows(trace, LaterLocate(c));
             AppendRows(trace, ReadRows(c, 3, false, true));
             return trace;
         }},
        {"a filter", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 5, false, true);
             AppendRows(trace, LaterFilter(c));
             return trace;
         }},
    };
}

// Read to the end by steps, the result's index still waits for the rows
// after the first page: what follows steps by record number or asks the
// index, which then takes every key.
std::vector<std::pair<const char*, LaterNavigation>> LaterNavigationsAfterTheEnd()
{
    return {
        {"to the end, then numbers, a bookmark and steps back", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, kLaterRows + 1, false, true);
             trace.push_back(CurrentRow(c, true));
             for (int number : {kLaterRows - 10, 100, 0, kLaterRows + 5, 65}) {
                 trace.push_back({c.SetToRecordNumber(number) ? "at" : "not at"});
                 trace.push_back(CurrentRow(c, true));
             }
             c.MoveBy(7);
             AppendRows(trace, LaterBookmarkAfter(c, [&] { ReadRows(c, 50, false, true); }));
             AppendRows(trace, ReadRows(c, 3, true, true));
             c.MoveBy(-500);
             AppendRows(trace, ReadRows(c, 2, false, true));
             return trace;
         }},
        {"past the first page, a bookmark kept to the end", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, 100, false, true);
             AppendRows(trace, LaterBookmarkAfter(c, [&] { ReadRows(c, kLaterRows, false, true); }));
             AppendRows(trace, ReadRows(c, 3, false, true));
             trace.push_back({std::to_string(c.RecordCount())});
             return trace;
         }},
        {"to the end, then a locate and backwards from the end", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, kLaterRows + 1, false, true);
             AppendRows(trace, LaterLocate(c));
             AppendRows(trace, ReadRows(c, 3, true, true));
             c.SetToEnd();
             AppendRows(trace, ReadRows(c, kLaterRows + 1, true, true));
             return trace;
         }},
        {"to the end, then a filter", [](TQUELDACursor& c) {
             std::vector<SelectRow> trace = ReadRows(c, kLaterRows + 1, false, true);
             AppendRows(trace, LaterFilter(c));
             return trace;
         }},
    };
}

// Each navigation of the result with rows still to come, in memory, on the
// disk and merged from runs, against the same result with every row
// stored first: the rows with their record IDs, the counts, and a run
// again after a part was read.
void ResultSortedLater::ExpectEveryNavigationAsTheWholeResult(
    const char* sql, const std::vector<std::pair<const char*, LaterNavigation>>& navigations)
{
    SCOPED_TRACE(sql);
    // Every row appended before the first is read: as the result was
    // stored whole at its execution.
    SetBound(kLaterInMemory);
    auto statement = Prepare(sql);
    TQUELDACursor* whole = Execute(*statement);
    ASSERT_NE(whole, nullptr);
    whole->CompletePendingRows();
    whole->SetToBegin();
    const std::vector<SelectRow> front = ReadRows(*whole, kLaterRows + 1, false, true);
    ASSERT_GT(front.size(), 200u);
    std::vector<std::vector<SelectRow>> expected;
    for (const auto& navigation : navigations) {
        ASSERT_NE(whole = Execute(*statement), nullptr);
        whole->CompletePendingRows();
        expected.push_back(navigation.second(*whole));
    }
    for (const std::int64_t bound : kLaterBounds) {
        SCOPED_TRACE(bound);
        SetBound(bound);
        auto later = Prepare(sql);
        for (std::size_t n = 0; n < navigations.size(); ++n) {
            SCOPED_TRACE(navigations[n].first);
            const std::uint64_t appended = TQUELDASortedResultRows::Appended();
            TQUELDACursor* result = Execute(*later);
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(result->RowsPending());
            EXPECT_EQ(later->RowsAffected(), static_cast<std::int32_t>(front.size()));
            // The count needs none of the rows still to come.
            EXPECT_EQ(result->RecordCount(), static_cast<std::int32_t>(front.size()));
            EXPECT_EQ(TQUELDASortedResultRows::Appended(), appended);
            EXPECT_EQ(navigations[n].second(*result), expected[n]);
        }
        // Run again after a part was read: the rest of the first run
        // is dropped, the new one reads whole.
        TQUELDACursor* result = Execute(*later);
        ASSERT_EQ(ReadRows(*result, 10, false, true).size(), 10u);
        result = Execute(*later);
        result->SetToBegin();
        EXPECT_EQ(ReadRows(*result, kLaterRows + 1, false, true), front);
    }
}

TEST_F(ResultSortedLater, EveryNavigationSeesTheRowsOfTheWholeResultByOneText)
{
    ExpectEveryNavigationAsTheWholeResult("SELECT * FROM S ORDER BY ort", LaterNavigations());
}

TEST_F(ResultSortedLater, EveryNavigationSeesTheRowsOfTheWholeResultByTwoColumnsOfSomeRows)
{
    ExpectEveryNavigationAsTheWholeResult("SELECT ort, z, k, name FROM S WHERE k > 50 ORDER BY z, ort DESC",
                                          LaterNavigations());
}

TEST_F(ResultSortedLater, EveryNavigationAfterAReadToTheEndSeesTheWholeResult)
{
    ExpectEveryNavigationAsTheWholeResult("SELECT k, ort, z, notiz FROM S ORDER BY ort, z DESC",
                                          LaterNavigationsAfterTheEnd());
}

// Rows with memo values wait in the sort as the others do (their values go
// to the result's BLOB file as the rows come): read forwards and backwards,
// each row of the result carries the memo of its source row, and the rows
// with their record IDs are those of the same result without the memo.
// Once the statement is gone, so are the result's files.
TEST_F(ResultSortedLater, RowsWithMemoValuesWaitAndReadBackWhole)
{
    std::map<std::string, std::string> notes;
    for (const SelectRow& row : Rows("SELECT k, notiz FROM S"))
        notes[row[0]] = row[1];
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(kLaterRows));
    ASSERT_GT(notes["2"].size(), 1200u) << "a memo over several BLOB blocks";
    for (const std::int64_t bound : kLaterBounds) {
        SCOPED_TRACE(bound);
        SetBound(bound);
        const std::vector<std::string> filesBefore = PrivateFiles();
        {
            auto plain = Prepare("SELECT k, ort, z FROM S ORDER BY ort");
            std::vector<SelectRow> expected = ReadRows(*Execute(*plain), kLaterRows + 1, false, true);
            ASSERT_EQ(expected.size(), static_cast<std::size_t>(kLaterRows));
            for (SelectRow& row : expected)
                row.insert(row.begin() + 3, notes[row[1]]);
            auto statement = Prepare("SELECT k, ort, notiz, z FROM S ORDER BY ort");
            const std::uint64_t appended = TQUELDASortedResultRows::Appended();
            TQUELDACursor* result = Execute(*statement);
            ASSERT_NE(result, nullptr);
            EXPECT_GT(notes["2"].size(), 2u * static_cast<std::size_t>(result->TableManager()->DataFile().BlobBlockSize()));
            EXPECT_TRUE(result->RowsPending());
            EXPECT_EQ(TQUELDASortedResultRows::Appended(), appended);
            std::vector<SelectRow> read = ReadRows(*result, 64, false, true);
            EXPECT_LT(TQUELDASortedResultRows::Appended() - appended, 200u);
            AppendRows(read, ReadRows(*result, kLaterRows, false, true));
            EXPECT_EQ(read, expected);
            result = Execute(*statement);
            ASSERT_NE(result, nullptr);
            result->SetToEnd();
            std::vector<SelectRow> backwards = ReadRows(*result, kLaterRows + 1, true, true);
            std::reverse(backwards.begin(), backwards.end());
            EXPECT_EQ(backwards, expected);
            // A run left with rows to come, and the statement freed.
            result = Execute(*statement);
            ASSERT_NE(result, nullptr);
            ASSERT_EQ(ReadRows(*result, 10, false, true).size(), 10u);
            EXPECT_TRUE(result->RowsPending());
        }
        EXPECT_EQ(PrivateFiles(), filesBefore);
    }
}

// The records of a sorted result lie in its index's order, its memo values
// in the order the rows came. A memo read whose BLOB block the cache misses
// reads that block alone and looks at no index page for it (the BLOB file
// reads one block at a time): a walk of the index for the run of records
// that follow, at every block, made memo reads slow.
TEST_F(ResultSortedLater, AMemoReadLooksAtNoIndexPage)
{
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    settings.MaxDataBufferCount = settings.MaxIndexBufferCount = settings.MaxBlobBufferCount = 8;
    SetBound(0);
    auto statement = Prepare("SELECT k, ort, notiz FROM S ORDER BY ort");
    TQUELDACursor* result = Execute(*statement);
    ASSERT_NE(result, nullptr);
    result->CompletePendingRows();
    result->SetToBegin();
    TQUELDAIndexFile& index = result->TableManager()->IndexFile();
    std::vector<std::uint8_t> record(result->RecordSize() + 1u);
    int rows = 0;
    int memos = 0;
    while (result->GetNextRecord(record.data()) == 0) {
        ++rows;
        const std::uint64_t before = std::uint64_t{index.CacheHits()} + index.CacheMisses();
        const SelectRow row = RecordRow(*result, record.data());
        const std::uint64_t after = std::uint64_t{index.CacheHits()} + index.CacheMisses();
        if (row[2] != "NULL" && !row[2].empty())
            ++memos;
        EXPECT_EQ(after, before) << "row " << rows;
    }
    EXPECT_EQ(rows, kLaterRows);
    EXPECT_GT(memos, kLaterRows / 2);
}

// The grid's first page appends a page's rows, not the result: a page of
// 64 rows and the count leave most rows in the sort.
TEST_F(ResultSortedLater, TheFirstPageAppendsAFewRows)
{
    for (const std::int64_t bound : kLaterBounds) {
        SCOPED_TRACE(bound);
        SetBound(bound);
        auto statement = Prepare("SELECT * FROM S ORDER BY ort");
        const std::uint64_t appended = TQUELDASortedResultRows::Appended();
        const std::uint64_t runs = TQUELDASortedResultRows::RunsWritten();
        TQUELDACursor* result = Execute(*statement);
        ASSERT_NE(result, nullptr);
        if (bound == kLaterRunsBound)
            EXPECT_GT(TQUELDASortedResultRows::RunsWritten() - runs, 1u) << "the rows are merged from runs";
        EXPECT_TRUE(result->RowsPending());
        EXPECT_EQ(result->RecordCount(), kLaterRows);
        EXPECT_EQ(TQUELDASortedResultRows::Appended(), appended);
        for (int number = 1; number <= 64; ++number) {
            result->SetToRecordNumber(number);
            ASSERT_EQ(result->RecordNumber(), number);
        }
        EXPECT_LT(TQUELDASortedResultRows::Appended() - appended, 200u);
        EXPECT_TRUE(result->RowsPending());
        // The rest comes when the result is read to its end.
        result->SetToEnd();
        EXPECT_EQ(TQUELDASortedResultRows::Appended() - appended, static_cast<std::uint64_t>(kLaterRows));
        EXPECT_FALSE(result->RowsPending());
        EXPECT_EQ(result->TableManager()->DataFile().RecordCount(), kLaterRows);
    }
}

// A result read to its end by steps, past its first page, reads its rows
// by record number: no index page is looked at, and the rows still wait
// for their index. A bookmark set afterwards finds its row through the
// index, which then holds every row: read backwards from the end, the rows
// are those read forwards.
TEST_F(ResultSortedLater, AReadToTheEndLooksAtNoIndexPageAfterTheFirstPage)
{
    for (const std::int64_t bound : kLaterBounds) {
        SCOPED_TRACE(bound);
        SetBound(bound);
        auto statement = Prepare("SELECT k, ort, z FROM S ORDER BY ort");
        TQUELDACursor* result = Execute(*statement);
        ASSERT_NE(result, nullptr);
        std::vector<SelectRow> forwards = ReadRows(*result, 100, false, true);
        std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
        result->GetBookmark(bookmark.data());
        const SelectRow marked = CurrentRow(*result, true);
        TQUELDAIndexFile& index = result->TableManager()->IndexFile();
        const std::uint64_t looks = std::uint64_t{index.CacheHits()} + index.CacheMisses();
        AppendRows(forwards, ReadRows(*result, kLaterRows, false, true));
        EXPECT_EQ(result->RecordCount(), kLaterRows);
        EXPECT_EQ(std::uint64_t{index.CacheHits()} + index.CacheMisses(), looks);
        ASSERT_EQ(forwards.size(), static_cast<std::size_t>(kLaterRows));
        EXPECT_TRUE(result->RowsPending()) << "the index waits";
        EXPECT_TRUE(result->SetToBookmark(bookmark.data(), false));
        EXPECT_EQ(CurrentRow(*result, true), marked);
        EXPECT_FALSE(result->RowsPending());
        EXPECT_EQ(RowsReadBackwards(*result), forwards);
    }
}

// The index of a result read to its end is built when first asked; a
// failed write there reaches the reader as the engine's error, at that
// step and every later one, and a new run starts afresh.
TEST_F(ResultSortedLater, AFailedIndexBuildIsReportedAtEveryStep)
{
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    settings.MaxIndexBufferCount = 8; // the index's pages are written as it is built
    SetBound(0);
    auto statement = Prepare("SELECT k, ort, name FROM S ORDER BY name, ort");
    TQUELDACursor* result = Execute(*statement);
    ASSERT_NE(result, nullptr);
    const std::vector<SelectRow> rows = ReadRows(*result, kLaterRows + 1, false, true);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kLaterRows));
    ASSERT_TRUE(result->RowsPending());
    {
        FaultInjectingFileSystem failing(DefaultFileSystem());
        ScopedFileSystem scope(failing);
        failing.FailCall(FaultInjectingFileSystem::Operation::Write, 1);
        EXPECT_THROW(result->SetToEnd(), EQUELDAEngineError);
        EXPECT_GE(failing.Calls(FaultInjectingFileSystem::Operation::Write), 1);
    }
    ExpectTheFailureAtEveryLaterStep(*result);
    result = Execute(*statement);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ReadRows(*result, kLaterRows + 1, false, true), rows);
    EXPECT_EQ(RowsReadBackwards(*result), rows);
}

// Two statements of one session open side by side, each with rows still to
// come: each reads its own rows, in turns.
TEST_F(ResultSortedLater, TwoStatementsKeepTheirOwnRows)
{
    SetBound(kLaterRunsBound);
    auto up = Prepare("SELECT k, ort FROM S ORDER BY ort, k");
    auto down = Prepare("SELECT k, ort FROM S ORDER BY ort DESC, k DESC");
    std::vector<SelectRow> upRows = ReadRows(*Execute(*up), kLaterRows + 1, false, true);
    std::vector<SelectRow> downRows = ReadRows(*Execute(*down), kLaterRows + 1, false, true);
    ASSERT_EQ(upRows.size(), static_cast<std::size_t>(kLaterRows));
    TQUELDACursor* a = Execute(*up);
    TQUELDACursor* b = Execute(*down);
    std::vector<SelectRow> readUp, readDown;
    for (int step = 0; step < kLaterRows / 50; ++step) {
        AppendRows(readUp, ReadRows(*a, 50, false, true));
        AppendRows(readDown, ReadRows(*b, 50, false, true));
    }
    EXPECT_EQ(readUp, upRows);
    EXPECT_EQ(readDown, downRows);
}

// A failed write of the rows appended later reaches the reader as the
// engine's error, at that step and every later one: never a result that
// ends early or skips rows. A new run starts afresh.
TEST_F(ResultSortedLater, AFailedAppendIsReportedAtEveryStep)
{
    SetBound(0); // the result on the disk: its appends write its file
    auto statement = Prepare("SELECT * FROM S ORDER BY ort");
    TQUELDACursor* result = Execute(*statement);
    ASSERT_NE(result, nullptr);
    const std::vector<SelectRow> first = ReadRows(*result, 10, false, true);
    ASSERT_EQ(first.size(), 10u);
    std::vector<std::uint8_t> record(result->RecordSize() + 1u);
    {
        FaultInjectingFileSystem failing(DefaultFileSystem());
        ScopedFileSystem scope(failing);
        failing.FailCall(FaultInjectingFileSystem::Operation::Write, 1);
        EXPECT_THROW(
            {
                for (int i = 0; i < kLaterRows; ++i)
                    result->GetNextRecord(record.data());
            },
            EQUELDAEngineError);
        EXPECT_GE(failing.Calls(FaultInjectingFileSystem::Operation::Write), 1);
    }
    ExpectTheFailureAtEveryLaterStep(*result);
    result = Execute(*statement);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->RecordCount(), kLaterRows);
    const std::vector<SelectRow> again = ReadRows(*result, kLaterRows + 1, false, true);
    ASSERT_EQ(again.size(), static_cast<std::size_t>(kLaterRows));
    EXPECT_EQ(std::vector<SelectRow>(again.begin(), again.begin() + 10), first);
}

// Another process changes, deletes and adds rows of the source table after
// the execution, while most rows still wait in the sort: the result reads
// as the table was at the execution.
TEST_F(ResultSortedLater, AChangeByAnotherProcessAfterTheExecutionDoesNotShow)
{
    SetBound(kLaterRunsBound);
    auto statement = Prepare("SELECT k, ort, z FROM S ORDER BY z, k");
    const std::vector<SelectRow> before = ReadRows(*Execute(*statement), kLaterRows + 1, false, true);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kLaterRows));
    TQUELDACursor* result = Execute(*statement);
    std::vector<SelectRow> read = ReadRows(*result, 5, false, true);
    ASSERT_TRUE(result->RowsPending());
    const std::string folder = dir_.path();
    ChildProcess child([&] {
        auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto* db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("Adressen", folder, false, false, false));
        const std::int32_t changed = ExecuteSql(*db, "UPDATE S SET z = 99 WHERE k < 200") +
                                     ExecuteSql(*db, "DELETE FROM S WHERE k >= 250") +
                                     ExecuteSql(*db, "INSERT INTO S (k, ort, z) VALUES (-1, 'neu', -5)");
        return changed == 251 ? 'C' : 'F';
    });
    ASSERT_EQ(child.Report(), 'C');
    ASSERT_TRUE(child.Finish());
    AppendRows(read, ReadRows(*result, kLaterRows + 1, false, true));
    EXPECT_EQ(read, before);
    // The table itself changed.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM S"), std::vector<SelectRow>{{"251"}});
}

} // namespace
} // namespace kvx::test
