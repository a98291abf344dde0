// Sorted, grouped and distinct results: a statement's own result table gets
// the keys of its ordering index sorted in memory (by collation keys, a
// batch at a time) before they go into the index. The rows and their order,
// ties included, are those of a named result table (SELECT ... INTO), which
// takes each key as its row is written: with the result table in memory,
// on the disk from the start, and spilled beyond a small bound that also
// splits the keys into several batches. A text's sort key is computed once
// per distinct text while it stays in the result's small cache.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/tablefiles/DataFile.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <span>

namespace kvx::test {
namespace {

constexpr std::int32_t kOrderLocale = 1031;
constexpr int kOrderRows = 2400;

// Towns that tie under the collation (ß and "ss", case), differ only in
// accents or case, are blank or empty, or sort by umlauts.
const char* const kOrderTowns[] = {"Zürich", "Straße",  "NULL",   "aachen", "Strasse", "Ärzen",  "Aachen", "öd",
                              "Öhringen", "Oberhof", "Éze",   "eze",    "",        "Müller", "Muller", "MÜLLER",
                              "Köln",   "koeln",   "Kö ln",  "Zell",   "zell",    "Ühlingen", "Uhldingen"};

class ResultOrder : public PrivateResultTest {
protected:
    void SetUp() override
    {
        PrivateResultTest::SetUp();
        MakeTable("N",
                  {{"k", QUELDA_TYPE_INTEGER},
                   {"ort", QUELDA_TYPE_STRING, 30},
                   {"z", QUELDA_TYPE_INTEGER},
                   {"name", QUELDA_TYPE_STRING, 40}},
                  OrderRows(), kOrderLocale);
        MakeTable("L", {{"k", QUELDA_TYPE_INTEGER}, {"ort", QUELDA_TYPE_STRING, 30}},
                  {{"1", rtl::Utf8ToWin1252("Zürich")},
                   {"2", rtl::Utf8ToWin1252("Straße")},
                   {"3", "NULL"},
                   {"4", "aachen"},
                   {"5", "Strasse"},
                   {"6", rtl::Utf8ToWin1252("Ärzen")},
                   {"7", "Aachen"},
                   {"8", rtl::Utf8ToWin1252("Straße")},
                   {"9", "NULL"},
                   {"10", rtl::Utf8ToWin1252("öd")}},
                  kOrderLocale);
    }
    // The rows of N: the towns again and again in a mixed order.
    static std::vector<SelectRow> OrderRows()
    {
        std::vector<SelectRow> rows;
        const int towns = static_cast<int>(std::size(kOrderTowns));
        for (int k = 0; k < kOrderRows; ++k) {
            const int t = (k * 7) % towns;
            const std::string z = k % 11 == 4 ? "NULL" : std::to_string((k * 37) % 9 - 4);
            rows.push_back({std::to_string(k), rtl::Utf8ToWin1252(kOrderTowns[t]), z, "Name " + std::to_string((k * 7919) % 300)});
        }
        return rows;
    }
    // The rows of a table walked through its index of that name.
    std::vector<SelectRow> IndexRows(const std::string& table, const std::string& index)
    {
        TQUELDACursorDatabaseLink link(*db_);
        TQUELDACursor cursor(link);
        cursor.SetTableName(table);
        cursor.OpenCursor();
        for (std::uint8_t pos = 1; pos < 31; ++pos) {
            cursor.SelectIndex(pos);
            if (cursor.IndexName() == index) {
                std::vector<SelectRow> rows = CursorRows(cursor);
                cursor.CloseCursor();
                return rows;
            }
        }
        ADD_FAILURE() << "no index " << index << " on " << table;
        return {};
    }
    // Each statement's rows, with its result in memory, on the disk from
    // the start and spilled with its keys in several batches, are those of
    // the same statement's named result (SELECT ... INTO).
    void ExpectRowsOfNamedResults(std::span<const IntoCase> cases)
    {
        for (const IntoCase& c : cases) {
            const std::string own = c.Own();
            const std::string into = c.Into(++named_);
            SCOPED_TRACE(own);
            SetBound(64LL * 1024 * 1024);
            const std::vector<SelectRow> expected = Rows(into);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(Rows(own), expected) << "in memory";
            SetBound(0);
            EXPECT_EQ(Rows(own), expected) << "on the disk";
            SetBound(200 * 1024);
            EXPECT_EQ(Rows(own), expected) << "spilled, keys in several batches";
            last_.reset();
        }
    }
    int named_ = 0;
    // The statement's rows with the nth write of a file failing, what it
    // raised, and the writes it tried.
    RaisedError RowsWithFailedWrite(const std::string& sql, int nth, std::vector<SelectRow>& rows,
                                    int* writes = nullptr)
    {
        using Op = FaultInjectingFileSystem::Operation;
        FaultInjectingFileSystem faults(DefaultFileSystem());
        ScopedFileSystem scope(faults);
        faults.FailCall(Op::Write, nth);
        const RaisedError error = Raised([&] { rows = Rows(sql); });
        last_.reset();
        if (writes != nullptr)
            *writes = static_cast<int>(faults.Calls(Op::Write));
        return error;
    }
    // E without a row, O with one.
    void MakeEdgeTables()
    {
        MakeTable("E", {{"k", QUELDA_TYPE_INTEGER}, {"ort", QUELDA_TYPE_STRING, 30}}, {}, kOrderLocale);
        MakeTable("O", {{"k", QUELDA_TYPE_INTEGER}, {"ort", QUELDA_TYPE_STRING, 30}},
                  {{"1", rtl::Utf8ToWin1252("Köln")}}, kOrderLocale);
    }
    // G: 120 towns with a memo, every fourth one NULL.
    void MakeMemoTable()
    {
        std::vector<SelectRow> memos;
        for (int k = 0; k < 120; ++k)
            memos.push_back({std::to_string(k), rtl::Utf8ToWin1252(kOrderTowns[k % 23]),
                             k % 4 == 0 ? "NULL" : "Notiz " + std::to_string(k)});
        MakeTable("G",
                  {{"k", QUELDA_TYPE_INTEGER}, {"ort", QUELDA_TYPE_STRING, 30},
                   {"notiz", QUELDA_TYPE_BLOB, 0, false, 22}},
                  memos, kOrderLocale);
    }
    // P: N's towns under a unique primary key n, whose order a copy takes
    // from the index while its rows come in the table's order.
    void MakeUniqueKeyTable()
    {
        ExecuteSql(*db_, "CREATE TABLE P (n INTEGER, ort VARCHAR(30), PRIMARY KEY (n) LOCALE CODE 1031)");
        ExecuteSql(*db_, "INSERT INTO P (n, ort) SELECT 5000 - k, ort FROM N");
    }
    // The first column of each row.
    std::vector<std::string> Keys(const std::string& sql)
    {
        std::vector<std::string> keys;
        for (const SelectRow& row : Rows(sql))
            keys.push_back(row.at(0));
        return keys;
    }
};

const IntoCase kOrderCases[] = {
    {"SELECT k, ort", "FROM N ORDER BY ort"},
    {"SELECT k, ort", "FROM N ORDER BY ort DESC"},
    {"SELECT k, ort, z", "FROM N ORDER BY z, ort DESC"},
    {"SELECT k, z, ort", "FROM N ORDER BY z DESC, ort DESC"},
    {"SELECT *", "FROM N ORDER BY name, ort"},
    {"SELECT k, ort", "FROM N WHERE k > 700 ORDER BY ort, k DESC"},
    {"SELECT k, UPPER(ort) AS gross", "FROM N ORDER BY gross"},
    {"SELECT ort, COUNT(*), MIN(k), SUM(z)", "FROM N GROUP BY ort"},
    {"SELECT ort, z, COUNT(*) AS c", "FROM N GROUP BY ort, z ORDER BY c DESC, ort"},
    {"SELECT ort, COUNT(*)", "FROM N GROUP BY ort HAVING COUNT(*) > 100 ORDER BY ort DESC"},
    {"SELECT DISTINCT ort", "FROM N"},
    {"SELECT DISTINCT ort, z", "FROM N ORDER BY ort DESC, z"},
    {"SELECT DISTINCT name, ort, k", "FROM N WHERE k < 50"},
};

TEST_F(ResultOrder, SortedResultsMatchKeysInsertedRowByRow)
{
    ExpectRowsOfNamedResults(kOrderCases);
}

// A result without ORDER BY is indexed by the master table's primary key
// (here a text under the locale and a number) and the record ID: a join's
// keys are sorted and written in bulk. The rows, their order and the set
// operations' duplicates of joins and compound SELECTs are those of named
// results that took each key as its row was written.
TEST_F(ResultOrder, JoinsAndCompoundSelectsMatchKeysInsertedRowByRow)
{
    ExecuteSql(*db_, "CREATE TABLE P (ort VARCHAR(30), k INTEGER, z INTEGER, PRIMARY KEY (ort, k) LOCALE CODE 1031)");
    ExecuteSql(*db_, "INSERT INTO P SELECT ort, k, z FROM N WHERE ort IS NOT NULL");
    const IntoCase cases[] = {
        {"SELECT P.k, P.ort, L.k", "FROM P JOIN L ON (P.ort = L.ort)"},
        {"SELECT P.ort, P.k, L.ort", "FROM P JOIN L ON (P.k = L.k) WHERE P.z > 0"},
        {"SELECT ort, z", "FROM P WHERE k < 1500 UNION SELECT ort, z FROM P WHERE k > 600"},
        {"SELECT ort, z", "FROM P WHERE k < 1500 UNION ALL SELECT ort, z FROM P WHERE k > 600"},
        {"SELECT ort, z", "FROM P WHERE k < 1500 EXCEPT SELECT ort, z FROM P WHERE k > 600 AND z > 0"},
        {"SELECT ort, z", "FROM P WHERE k < 1500 INTERSECT SELECT ort, z FROM P WHERE k > 600"},
    };
    const std::uint64_t before = TQUELDASortedResultKeys::Sorted();
    ExpectRowsOfNamedResults(cases);
    EXPECT_GT(TQUELDASortedResultKeys::Sorted(), before);
}

// CREATE INDEX sorts its keys by each text's collation sort key, made once
// per key, and not by the collator for every pair: the index holds N's rows
// in the order of an index that got the same keys one insert at a time (the
// collator's order, ties by record), with the keys sorted in memory and
// merged from runs beyond a small memory bound.
TEST_F(ResultOrder, CreateIndexOrdersAsSingleInsertsThroughSortKeys)
{
    MakeTable("I",
              {{"k", QUELDA_TYPE_INTEGER},
               {"ort", QUELDA_TYPE_STRING, 30, true},
               {"z", QUELDA_TYPE_INTEGER},
               {"name", QUELDA_TYPE_STRING, 40}},
              OrderRows(), kOrderLocale);
    const std::vector<SelectRow> expected = IndexRows("I", "ixort");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kOrderRows));
    const struct {
        const char* what;
        std::int64_t memory;
    } cases[] = {{"in memory", 64LL * 1024 * 1024}, {"merged from runs", 8 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GetEngineManager().Settings().IndexBuildMemory = c.memory;
        const std::uint64_t before = TQUELDASortKeyCache::Computed();
        ExecuteSql(*db_, "CREATE INDEX ixort ON N (ort)");
        EXPECT_GT(TQUELDASortKeyCache::Computed(), before);
        EXPECT_EQ(IndexRows("N", "ixort"), expected);
        ExecuteSql(*db_, "DROP INDEX N.ixort");
    }
}

// A sorted result's rows wait whole and are appended in the result's order
// once every row is in: walked through its index, its records come by
// ascending record numbers (its file read front to back). In memory, on
// the disk, and with the rows in sorted runs merged beyond a small bound,
// the rows, their order and ties are those of a named result that took
// each row as it came.
TEST_F(ResultOrder, SortedRowsLieInTheResultFileInTheirOrder)
{
    const IntoCase cases[] = {
        {"SELECT k, ort", "FROM N ORDER BY ort"},
        {"SELECT k, ort", "FROM N ORDER BY ort DESC"},
        {"SELECT *", "FROM N ORDER BY z DESC, ort"},
        {"SELECT k, name, z", "FROM N WHERE k > 700 ORDER BY name, z"},
    };
    for (const IntoCase& c : cases) {
        const std::string own = c.Own();
        SCOPED_TRACE(own);
        SetBound(64LL * 1024 * 1024);
        const std::vector<SelectRow> expected = Rows(c.Into(++named_));
        last_.reset();
        ASSERT_GT(expected.size(), 100u);
        for (std::int64_t bound : {std::int64_t{64} * 1024 * 1024, std::int64_t{0}, std::int64_t{200} * 1024}) {
            SCOPED_TRACE(bound);
            SetBound(bound);
            const std::uint64_t appended = TQUELDASortedResultRows::Appended();
            const std::uint64_t runs = TQUELDASortedResultRows::RunsWritten();
            last_ = Prepare(own);
            TQUELDACursor* result = nullptr;
            std::string plan;
            last_->ExecuteStatement(result, 0, {}, {}, false, plan);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(CursorRows(*result), expected);
            EXPECT_EQ(TQUELDASortedResultRows::Appended() - appended, expected.size());
            if (bound > 1024 * 1024) {
                EXPECT_EQ(TQUELDASortedResultRows::RunsWritten(), runs) << "every row waits in memory";
            } else {
                EXPECT_GT(TQUELDASortedResultRows::RunsWritten() - runs, 1u) << "the rows are merged from runs";
            }
            result->SelectIndex(0);
            std::vector<std::uint8_t> record(result->RecordSize() + 1u);
            std::int32_t previous = 0;
            result->SetToBegin();
            while (result->GetNextRecord(record.data()) == 0) {
                const std::int32_t number = result->PhysicalRecordNumber();
                ASSERT_GT(number, previous);
                previous = number;
            }
            last_.reset();
        }
    }
}

// The edges of the sorted rows: no row, one row, keys that are all equal
// or all NULL (the rows in the order they came), and a result with a memo
// column, whose values are written as their rows come while the rows wait
// with the others. Each is the named result's, in memory and on the disk.
TEST_F(ResultOrder, SortedRowsAtTheEdgesMatchRowByRowInserts)
{
    MakeEdgeTables();
    std::vector<SelectRow> rows;
    for (int k = 0; k < 300; ++k)
        rows.push_back({std::to_string((k * 7) % 300), k % 3 == 0 ? "NULL" : rtl::Utf8ToWin1252("Straße"),
                        k % 4 == 0 ? "NULL" : "Notiz " + std::to_string(k) + std::string(k % 90, 'n')});
    MakeTable("G",
              {{"k", QUELDA_TYPE_INTEGER}, {"ort", QUELDA_TYPE_STRING, 30}, {"notiz", QUELDA_TYPE_BLOB, 0, false, 22}},
              rows, kOrderLocale);
    const struct {
        IntoCase Case;
        std::size_t Rows;
        std::size_t Waited; // rows that waited whole
    } cases[] = {
        {{"SELECT k, ort", "FROM E ORDER BY ort"}, 0, 0},
        {{"SELECT k, ort", "FROM O ORDER BY ort DESC"}, 1, 1},
        {{"SELECT k, ort", "FROM G WHERE ort IS NOT NULL ORDER BY ort"}, 200, 200},
        {{"SELECT k, ort", "FROM G WHERE ort IS NULL ORDER BY ort DESC"}, 100, 100},
        {{"SELECT ort, k", "FROM G ORDER BY ort"}, 300, 300},
        {{"SELECT k, ort, notiz", "FROM G ORDER BY ort DESC"}, 300, 300},
        {{"SELECT notiz, k", "FROM G WHERE notiz IS NOT NULL ORDER BY k DESC"}, 225, 225},
    };
    for (const auto& c : cases) {
        const std::string own = c.Case.Own();
        SCOPED_TRACE(own);
        SetBound(64LL * 1024 * 1024);
        const std::vector<SelectRow> expected = Rows(c.Case.Into(++named_));
        last_.reset();
        ASSERT_EQ(expected.size(), c.Rows);
        for (std::int64_t bound : {std::int64_t{64} * 1024 * 1024, std::int64_t{0}}) {
            SCOPED_TRACE(bound);
            SetBound(bound);
            const std::uint64_t appended = TQUELDASortedResultRows::Appended();
            EXPECT_EQ(Rows(own), expected);
            EXPECT_EQ(TQUELDASortedResultRows::Appended() - appended, c.Waited);
            last_.reset();
        }
    }
}

// A result's rows read through its cursor, each with its record ID first,
// and its table's counters.
struct SortedResultRecords {
    std::vector<SelectRow> Rows;
    std::int32_t RecordCount = 0;
    std::int32_t LastRecordID = 0;
    std::int32_t LastAutoIncID = 0;
    bool operator==(const SortedResultRecords&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SortedResultRecords& r)
{
    return out << r.Rows.size() << " rows, count " << r.RecordCount << ", last ID " << r.LastRecordID
               << ", last auto-increment " << r.LastAutoIncID;
}

SelectRow SortedRowWithID(TQUELDACursor& cursor, std::uint8_t* record)
{
    SelectRow row = RecordRow(cursor, record);
    row.insert(row.begin(), std::to_string(TQUELDACursor::GetRecordID(record)));
    return row;
}

SortedResultRecords SortedResultRecordsOf(TQUELDACursor& result)
{
    SortedResultRecords stored;
    std::vector<std::uint8_t> record(result.RecordSize() + 1u);
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0)
        stored.Rows.push_back(SortedRowWithID(result, record.data()));
    const TQUELDADataFile& data = result.TableManager()->DataFile();
    stored.RecordCount = data.RecordCount();
    stored.LastRecordID = data.LastRecordID();
    stored.LastAutoIncID = data.LastAutoIncID();
    return stored;
}

// The rows of a sorted result, of a copy in the order of a unique index
// and of a join go into the result's file by whole blocks past its cache.
// Each result holds the rows, record IDs and counters of a named result
// that took each row as it came (auto-increment values copied as they
// are), in memory, on the disk from the start and spilled, and reads the
// same forwards, backwards and by record number; sorted rows lie in the
// file in the result's order. Where a join's row has a memo value, it goes
// in as it comes, after the rows before it, and rows without one go in by
// blocks; a sorted result's rows all wait and go in by blocks, their memo
// values written as they came.
TEST_F(ResultOrder, SortedRowsGoInByBlocksWithTheRecordsOfRowByRowAppends)
{
    MakeEdgeTables();
    std::vector<SelectRow> counted;
    for (int k = 0; k < 900; ++k)
        counted.push_back({"NULL", k % 5 == 0 ? "NULL" : rtl::Utf8ToWin1252(kOrderTowns[(k * 3) % 23]),
                           std::to_string(k)});
    MakeTable("C",
              {{"id", QUELDA_TYPE_INTEGER, 0, false, 29}, {"ort", QUELDA_TYPE_STRING, 30}, {"k", QUELDA_TYPE_INTEGER}},
              counted, kOrderLocale);
    MakeMemoTable();
    MakeUniqueKeyTable();
    const struct {
        IntoCase Case;
        std::size_t Rows;
        std::size_t ByBlocks; // rows that go in by blocks
        bool InOrder;         // the records lie in the file in the result's order
    } cases[] = {
        {{"SELECT *", "FROM P ORDER BY n"}, kOrderRows, kOrderRows, false},
        {{"SELECT ort, n", "FROM P WHERE n > 4000 ORDER BY n"}, 1000, 1000, false},
        {{"SELECT N.k, N.ort, L.ort AS lort", "FROM N, L WHERE N.k = L.k"}, 10, 10, false},
        {{"SELECT G.k, G.notiz, L.ort", "FROM G, L WHERE G.k = L.k"}, 10, 2, false},
        {{"SELECT k, ort", "FROM E ORDER BY ort"}, 0, 0, true},
        {{"SELECT k, ort", "FROM O ORDER BY ort DESC"}, 1, 1, true},
        {{"SELECT *", "FROM N ORDER BY ort, name DESC"}, kOrderRows, kOrderRows, true},
        {{"SELECT k, z", "FROM N WHERE z IS NULL ORDER BY z"}, 218, 218, true},
        {{"SELECT *", "FROM C ORDER BY ort DESC"}, 900, 900, true},
        {{"SELECT k, ort", "FROM G ORDER BY ort"}, 120, 120, true},
        {{"SELECT k, ort, notiz", "FROM G WHERE notiz IS NULL ORDER BY ort"}, 30, 30, true},
        {{"SELECT k, ort, notiz", "FROM G ORDER BY ort DESC"}, 120, 120, true},
    };
    for (const auto& c : cases) {
        const std::string own = c.Case.Own();
        SCOPED_TRACE(own);
        SetBound(64LL * 1024 * 1024);
        last_ = Prepare(c.Case.Into(++named_));
        TQUELDACursor* named = nullptr;
        std::string plan;
        last_->ExecuteStatement(named, 0, {}, {}, false, plan);
        ASSERT_NE(named, nullptr);
        const SortedResultRecords expected = SortedResultRecordsOf(*named);
        last_.reset();
        ASSERT_EQ(expected.Rows.size(), c.Rows);
        for (std::int64_t bound : {std::int64_t{64} * 1024 * 1024, std::int64_t{0}, std::int64_t{16} * 1024}) {
            SCOPED_TRACE(bound);
            SetBound(bound);
            const std::uint64_t byBlocks = TQUELDAResultRowBlocks::Appended();
            last_ = Prepare(own);
            TQUELDACursor* result = nullptr;
            last_->ExecuteStatement(result, 0, {}, {}, false, plan);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(SortedResultRecordsOf(*result), expected);
            EXPECT_EQ(TQUELDAResultRowBlocks::Appended() - byBlocks, c.ByBlocks);

            std::vector<std::uint8_t> record(result->RecordSize() + 1u);
            std::vector<SelectRow> backwards;
            result->SetToEnd();
            while (result->GetPriorRecord(record.data()) == 0)
                backwards.push_back(SortedRowWithID(*result, record.data()));
            EXPECT_EQ(backwards, std::vector<SelectRow>(expected.Rows.rbegin(), expected.Rows.rend()));
            for (std::size_t n : {std::size_t{1}, c.Rows / 2 + 1, c.Rows}) {
                if (n > c.Rows || n == 0)
                    continue;
                SCOPED_TRACE(n);
                ASSERT_TRUE(result->SetToRecordNumber(static_cast<std::int32_t>(n)));
                ASSERT_EQ(result->GetCurrentRecord(record.data(), false), 0);
                EXPECT_EQ(SortedRowWithID(*result, record.data()), expected.Rows[n - 1]);
            }
            std::int32_t previous = 0;
            result->SetToBegin();
            while (c.InOrder && result->GetNextRecord(record.data()) == 0) {
                ASSERT_GT(result->PhysicalRecordNumber(), previous);
                previous = result->PhysicalRecordNumber();
            }
            last_.reset();
        }
    }
}

// A sorted result is read back in the order its records lie in its file:
// past the first read-ahead each read of its data file goes into the scan
// area, and only the record asked for goes into a cache buffer; the others
// are copied out of the area. The rows, record IDs and counters read
// forwards, backwards, by record number and after a refresh are those of
// reads through the cache alone, in memory and spilled; a failed read of
// the spilled result is the engine's read error, and the read after it
// gives the rows again.
TEST_F(ResultOrder, ASortedResultIsReadBackOutOfTheScanAreaAsThroughTheCache)
{
    MakeEdgeTables();
    MakeMemoTable();
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    // A result cache of 64 records: reads ahead of 16 records.
    settings.MaxDataBufferCount = 64;
    settings.TempTableWriteRun = 0;
    constexpr std::size_t kWideRows = 800;
    const std::string wide = "SELECT * FROM N WHERE k < 800 ORDER BY ort, name DESC";
    // The rows read every way, the forward read's cache buffers filled.
    struct ReadBack {
        SortedResultRecords Forwards;
        std::vector<SelectRow> Backwards, ByNumber, Refreshed;
        std::uint64_t Fills = 0;
    };
    const auto readBack = [&](const std::string& sql) {
        ReadBack got;
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        if (result == nullptr) {
            ADD_FAILURE() << "no result";
            return got;
        }
        const std::uint64_t fills = result->TableManager()->DataFile().BufferFills();
        got.Forwards = SortedResultRecordsOf(*result);
        got.Fills = result->TableManager()->DataFile().BufferFills() - fills;
        std::vector<std::uint8_t> record(result->RecordSize() + 1u);
        result->SetToEnd();
        while (result->GetPriorRecord(record.data()) == 0)
            got.Backwards.push_back(SortedRowWithID(*result, record.data()));
        const auto rows = static_cast<std::int32_t>(got.Forwards.Rows.size());
        for (std::int32_t n : {1, rows / 3 + 1, rows / 2 + 1, rows}) {
            if (n < 1 || n > rows || !result->SetToRecordNumber(n) || result->GetCurrentRecord(record.data(), false) != 0)
                continue;
            got.ByNumber.push_back(SortedRowWithID(*result, record.data()));
        }
        // Half way through, a refresh, and on to the end.
        result->SetToBegin();
        for (std::int32_t n = 0; n < rows / 2 && result->GetNextRecord(record.data()) == 0; ++n)
            got.Refreshed.push_back(SortedRowWithID(*result, record.data()));
        result->Refresh();
        while (result->GetNextRecord(record.data()) == 0)
            got.Refreshed.push_back(SortedRowWithID(*result, record.data()));
        last_.reset();
        return got;
    };
    for (const char* sql : {"SELECT k, ort FROM E ORDER BY ort", "SELECT k, ort FROM O ORDER BY ort DESC",
                            "SELECT k, ort, notiz FROM G ORDER BY ort DESC", wide.c_str()}) {
        for (std::int64_t bound : {std::int64_t{64} * 1024 * 1024, std::int64_t{16} * 1024}) {
            SCOPED_TRACE(std::string(sql) + ", bound " + std::to_string(bound));
            SetBound(bound);
            settings.ScanReadSize = 0;
            const ReadBack cached = readBack(sql);
            settings.ScanReadSize = 4096;
            const ReadBack area = readBack(sql);
            EXPECT_EQ(area.Forwards, cached.Forwards);
            EXPECT_EQ(area.Backwards,
                      std::vector<SelectRow>(cached.Forwards.Rows.rbegin(), cached.Forwards.Rows.rend()));
            EXPECT_EQ(area.Backwards, cached.Backwards);
            EXPECT_EQ(area.ByNumber, cached.ByNumber);
            EXPECT_EQ(area.Refreshed, cached.Forwards.Rows);
            EXPECT_EQ(cached.Refreshed, cached.Forwards.Rows);
            if (sql == wide) {
                ASSERT_EQ(area.Forwards.Rows.size(), kWideRows);
                EXPECT_GE(cached.Fills, kWideRows - 64);
                // The first read-ahead's records and one record of each read.
                EXPECT_LE(area.Fills, kWideRows / 8);
            }
        }
    }
    // The first read calls of the read back of the spilled result, each
    // failed in turn.
    settings.ScanReadSize = 4096;
    SetBound(0);
    const std::vector<SelectRow> expected = Rows(wide);
    last_.reset();
    int failures = 0;
    for (int nth : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(nth);
        {
            last_ = Prepare(wide);
            TQUELDACursor* result = nullptr;
            std::string plan;
            last_->ExecuteStatement(result, 0, {}, {}, false, plan);
            ASSERT_NE(result, nullptr);
            using Op = FaultInjectingFileSystem::Operation;
            FaultInjectingFileSystem faults(DefaultFileSystem());
            ScopedFileSystem scope(faults);
            faults.FailCall(Op::Read, nth);
            std::vector<SelectRow> rows;
            const RaisedError error = Raised([&] { rows = CursorRows(*result); });
            if (error.Code != 0) {
                ++failures;
                EXPECT_EQ(error.Code, QUELDA_READERR) << error.Text;
            } else {
                EXPECT_EQ(rows, expected);
            }
            EXPECT_EQ(CursorRows(*result), expected) << "read again";
            last_.reset();
        }
    }
    EXPECT_GT(failures, 0);
}

// A statement's own result read front to back from its first record takes
// the records of its first read-ahead out of the scan area: a cache buffer
// for the record asked for and for the few a read past the area comes back
// for, not one per row. The rows and their record IDs,
// forwards, backwards and read again, are those read through the cache
// alone; in memory and spilled.
TEST_F(ResultOrder, AResultReadFromItsFirstRecordFillsNoBufferPerRow)
{
    MakeEdgeTables();
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    struct Case {
        const char* Sql;
        std::size_t Rows;
    };
    const Case cases[] = {
        {"SELECT k, ort FROM N WHERE k < 300", 300},
        {"SELECT k, ort, name FROM N WHERE k < 300 ORDER BY ort, name DESC", 300},
        {"SELECT n.k, l.ort FROM N n JOIN L l ON (n.k = l.k)", 10},
        {"SELECT ort, COUNT(*) FROM N GROUP BY ort", 0},
        {"SELECT k, ort FROM O", 1},
    };
    struct ReadBack {
        SortedResultRecords Forwards;
        std::vector<SelectRow> Backwards, Again;
        std::uint64_t Fills = 0;
    };
    const auto readBack = [&](const std::string& sql) {
        ReadBack got;
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        if (result == nullptr) {
            ADD_FAILURE() << "no result";
            return got;
        }
        const TQUELDADataFile& data = result->TableManager()->DataFile();
        const std::uint64_t fills = data.BufferFills();
        got.Forwards = SortedResultRecordsOf(*result);
        got.Fills = data.BufferFills() - fills;
        got.Backwards = CursorRows(*result, true);
        got.Again = CursorRows(*result);
        last_.reset();
        return got;
    };
    for (const Case& c : cases) {
        for (std::int64_t bound : {std::int64_t{64} * 1024 * 1024, std::int64_t{16} * 1024}) {
            SCOPED_TRACE(std::string(c.Sql) + ", bound " + std::to_string(bound));
            SetBound(bound);
            settings.ScanReadSize = 0;
            const ReadBack cached = readBack(c.Sql);
            settings.ScanReadSize = 512 * 1024;
            const ReadBack area = readBack(c.Sql);
            const std::size_t rows = cached.Forwards.Rows.size();
            if (c.Rows != 0)
                ASSERT_EQ(rows, c.Rows);
            EXPECT_EQ(area.Forwards, cached.Forwards);
            EXPECT_EQ(area.Backwards, cached.Backwards);
            EXPECT_EQ(area.Again, cached.Again);
            EXPECT_EQ(area.Again, std::vector<SelectRow>(cached.Backwards.rbegin(), cached.Backwards.rend()));
            EXPECT_LE(area.Fills, std::min<std::uint64_t>(rows, 3)) << cached.Fills << " through the cache";
        }
    }
}

// A failed write of a block of rows, sorted or copied in the order of a
// unique index, fails the statement with the engine's write error, also
// after blocks before it went in, and the statement runs whole once the
// writes work.
TEST_F(ResultOrder, AFailedBlockOfRowsFailsTheStatement)
{
    MakeUniqueKeyTable();
    SetBound(0); // the result's files on the disk from the start
    for (const char* sql : {"SELECT * FROM N ORDER BY name, ort DESC", "SELECT * FROM P ORDER BY n"}) {
        SCOPED_TRACE(sql);
        const std::vector<SelectRow> expected = Rows(sql);
        last_.reset();
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(kOrderRows));
        int failures = 0;
        int afterBlocks = 0; // failures after some blocks went in
        for (int nth = 1; nth <= 24; ++nth) {
            SCOPED_TRACE(nth);
            const std::uint64_t byBlocks = TQUELDAResultRowBlocks::Appended();
            std::vector<SelectRow> rows;
            const RaisedError error = RowsWithFailedWrite(sql, nth, rows);
            const std::uint64_t written = TQUELDAResultRowBlocks::Appended() - byBlocks;
            if (error.Code != 0) {
                ++failures;
                EXPECT_EQ(error.Code, QUELDA_WRITEERR) << error.Text;
                EXPECT_TRUE(rows.empty());
                if (written > 0 && written < expected.size())
                    ++afterBlocks;
            } else {
                EXPECT_EQ(rows, expected);
            }
        }
        EXPECT_GT(failures, 0);
        EXPECT_GT(afterBlocks, 0) << "a block failed after others went in";
        EXPECT_EQ(Rows(sql), expected) << "the statement runs again once the writes work";
        last_.reset();
    }
}

TEST_F(ResultOrder, TextsSortUnderTheLocaleAndTiesKeepTheirSourceOrder)
{
    // Blank first (last when descending); case counts after the letters,
    // lower case first; ß weighs as "ss", so rows 2, 5 and 8 tie and keep
    // the order in which they were read, descending too.
    const std::vector<std::string> ascending{"3", "9", "4", "7", "6", "10", "2", "5", "8", "1"};
    const std::vector<std::string> descending{"1", "2", "5", "8", "10", "6", "7", "4", "3", "9"};
    for (std::int64_t bound : {std::int64_t{0}, std::int64_t{64} * 1024 * 1024}) {
        SCOPED_TRACE(bound);
        SetBound(bound);
        EXPECT_EQ(Keys("SELECT k, ort FROM L ORDER BY ort"), ascending);
        EXPECT_EQ(Keys("SELECT k, ort FROM L ORDER BY ort DESC"), descending);
        EXPECT_EQ(Keys("SELECT k, ort INTO R FROM L ORDER BY ort"), ascending);
    }
}

TEST_F(ResultOrder, ASortedResultWalksItsIndexBothWays)
{
    // The result's cursor walks its ordering index, backwards as forwards.
    const std::string sql = "SELECT ort, k FROM N ORDER BY ort DESC";
    const std::vector<SelectRow> rows = Rows(sql);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kOrderRows));
    last_ = Prepare(sql);
    TQUELDACursor* result = nullptr;
    std::string plan;
    last_->ExecuteStatement(result, 0, {}, {}, false, plan);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->RecordCount(), kOrderRows);
    EXPECT_EQ(CursorRows(*result, true), std::vector<SelectRow>(rows.rbegin(), rows.rend()));
}

TEST_F(ResultOrder, TheInMemorySortAgreesWithTheIndex)
{
    // The index orders its keys itself; the sort before decides only the
    // order of the inserts. Keys that the sort put in another order would
    // land at random places again: consecutive keys of the index must
    // compare as ascending in the sort's form too, and their sort prefixes
    // must never descend (a prefix that did would order two keys against
    // their compare forms).
    for (const char* sql : {"SELECT k, ort FROM N ORDER BY ort", "SELECT k, ort FROM N ORDER BY ort DESC",
                            "SELECT k, ort, z FROM N ORDER BY z DESC, ort DESC",
                            "SELECT k, z, name FROM N ORDER BY name, z DESC", "SELECT k, z FROM N ORDER BY z DESC, k",
                            "SELECT ort, z, COUNT(*) FROM N GROUP BY ort, z"}) {
        SCOPED_TRACE(sql);
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        ASSERT_NE(result, nullptr);
        result->SelectIndex(0);
        std::vector<std::uint8_t> record(result->RecordSize() + 1u);
        std::vector<std::uint8_t> key(result->KeySize() + 8u);
        std::string previous;
        std::uint64_t previousPrefix = 0;
        std::uint64_t firstPrefix = 0;
        int rows = 0;
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            result->GetKeyValues(record.data(), key.data());
            // The key waits packed (its fields' trailing zeros left out)
            // and comes back byte for byte.
            std::string packed;
            TQUELDASortedResultKeys::PackKey(result->KeyInfo(), key.data(), packed);
            std::vector<std::uint8_t> unpacked(key.size(), 0xEE);
            TQUELDASortedResultKeys::UnpackKey(result->KeyInfo(), packed.data(), unpacked.data());
            ASSERT_TRUE(std::equal(key.begin(), key.begin() + result->KeySize(), unpacked.begin())) << rows;
            ASSERT_LT(packed.size(), static_cast<std::size_t>(result->KeySize()) + 8u);
            std::string normalized;
            TQUELDASortedResultKeys::NormalizeKey(result->KeyInfo(), key.data(), normalized);
            const std::uint64_t prefix = TQUELDASortedResultKeys::SortPrefix(result->KeyInfo(), normalized);
            if (rows++ > 0) {
                ASSERT_LT(TQUELDASortedResultKeys::CompareNormalizedKeys(previous, normalized), 0) << rows;
                ASSERT_LE(previousPrefix, prefix) << rows;
            }
            previous = std::move(normalized);
            if (rows == 1)
                firstPrefix = prefix;
            previousPrefix = prefix;
        }
        EXPECT_GT(rows, 20);
        EXPECT_NE(firstPrefix, previousPrefix) << "the prefixes tell keys apart";
        last_.reset();
    }
}

TEST_F(ResultOrder, TextsUnderNoLocaleSortByteForByteAndEachRowsFormOrdersAsItsKey)
{
    // B: texts compared byte for byte (no locale) that start one another,
    // differ in case or a trailing blank, are empty or NULL, longer than a
    // short key part and not; numbers of both signs. The waiting rows
    // carry their keys' compare forms without the texts' trailing zeros.
    const char* const texts[] = {"Ort",  "Ort 1", "Ort 10", "Ort 1 ", "ort 1", "",   "NULL", "Ort 007",
                                 "Ortsteil Nord-West am Rande", "Ortsteil Nord-West am Rand", "\x7F", ("\xFC" "berlingen"),
                                 "Zz",   "Ort 0", "O",     "Ort\x01"};
    const int count = static_cast<int>(std::size(texts));
    std::vector<SelectRow> rows;
    for (int k = 0; k < 3000; ++k)
        rows.push_back({std::to_string(k), texts[(k * 7) % count], std::to_string((k * 37) % 9 - 4),
                        texts[(k * 5) % count]});
    MakeTable("B",
              {{"k", QUELDA_TYPE_INTEGER},
               {"ort", QUELDA_TYPE_STRING, 40},
               {"z", QUELDA_TYPE_INTEGER},
               {"kurz", QUELDA_TYPE_STRING, 8}},
              rows, 0);
    const IntoCase cases[] = {
        {"SELECT k, ort", "FROM B ORDER BY ort"},
        {"SELECT k, ort", "FROM B ORDER BY ort DESC"},
        {"SELECT k, ort, z", "FROM B ORDER BY z DESC, ort"},
        {"SELECT k, kurz, ort", "FROM B ORDER BY kurz, ort DESC"},
    };
    const std::uint64_t runs = TQUELDASortedResultRows::RunsWritten();
    ExpectRowsOfNamedResults(cases);
    EXPECT_GT(TQUELDASortedResultRows::RunsWritten(), runs) << "rows waited in runs";

    // The forms of consecutive keys of each result's index ascend by their
    // bytes, and none is the start of the next.
    for (const char* sql : {"SELECT k, ort FROM B ORDER BY ort", "SELECT k, ort FROM B ORDER BY ort DESC",
                            "SELECT k, kurz, z FROM B ORDER BY kurz DESC, z", "SELECT k, ort FROM N ORDER BY ort",
                            "SELECT k, ort, z FROM N ORDER BY z DESC, ort DESC", "SELECT k, name FROM N ORDER BY name DESC"}) {
        SCOPED_TRACE(sql);
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        ASSERT_NE(result, nullptr);
        result->SelectIndex(0);
        TQUELDASortKeyCache cache(result->KeyInfo().LocaleID, 1024);
        std::vector<std::uint8_t> record(result->RecordSize() + 1u);
        std::vector<std::uint8_t> key(result->KeySize() + 8u);
        std::string previous;
        int read = 0;
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            result->GetKeyValues(record.data(), key.data());
            std::string form;
            TQUELDASortedResultRows::AppendCompareForm(result->KeyInfo(), key.data(), form, cache);
            if (read++ > 0) {
                const std::size_t common = std::min(previous.size(), form.size());
                ASSERT_LT(std::memcmp(previous.data(), form.data(), common), 0) << read;
            }
            previous = std::move(form);
        }
        EXPECT_EQ(read, std::string(sql).find("FROM N") != std::string::npos ? kOrderRows : 3000);
        last_.reset();
    }
}

TEST_F(ResultOrder, AFailedWriteWhileRowsOrKeysGoInIsReported)
{
    // Spilled from the first rows on: the rows, and the sorted keys after
    // them, go to the disk. A failed write either fails the statement or
    // leaves its result whole.
    SetBound(32 * 1024);
    for (const char* sql : {"SELECT * FROM N ORDER BY name DESC, ort", "SELECT ort, COUNT(*), SUM(z) FROM N GROUP BY ort",
                            "SELECT DISTINCT ort, z FROM N ORDER BY ort, z DESC"}) {
        SCOPED_TRACE(sql);
        const std::vector<SelectRow> expected = Rows(sql);
        last_.reset();
        int failures = 0;
        for (int nth : {1, 2, 3, 5, 8, 13, 21, 40, 80, 160, 320}) {
            SCOPED_TRACE(nth);
            std::vector<SelectRow> rows;
            int writes = 0;
            const RaisedError error = RowsWithFailedWrite(sql, nth, rows, &writes);
            if (error.Code != 0) {
                ++failures;
                EXPECT_GE(writes, nth) << error.Text;
            } else {
                EXPECT_EQ(rows, expected);
            }
        }
        EXPECT_GT(failures, 0);
        EXPECT_EQ(Rows(sql), expected) << "the statement runs again once the writes work";
        last_.reset();
    }
}

// A text key field's bytes as the cache takes them: its flag, its text.
std::string Field(bool blank, const std::string& text) { return std::string(1, blank ? '\0' : '\1') + text; }

std::string SortKeyOf(const std::string& text)
{
    std::string key;
    AppendLocaleSortKey(kOrderLocale, text.data(), text.size(), key);
    return key;
}

TEST(SortKeyCache, EachDistinctFieldGetsItsOwnSortKeyOnceAndItsOwnId)
{
    // Texts that differ only in case or accents, or tie under the
    // collation (ß and "ss"), and a blank text beside an empty one: each
    // has its own bytes, so its own entry, id and sort key.
    std::vector<std::string> fields{Field(true, "")};
    for (const char* town : kOrderTowns) // the empty one among them
        fields.push_back(Field(false, rtl::Utf8ToWin1252(town)));
    TQUELDASortKeyCache cache(kOrderLocale, 64 * 1024);
    const std::uint64_t before = TQUELDASortKeyCache::Computed();
    std::map<std::string, std::uint32_t> ids;
    for (int round = 0; round < 5; ++round) {
        for (const std::string& field : fields) {
            SCOPED_TRACE(field.substr(1));
            const TQUELDASortKeyCache::TSortKey key = cache.Get(field);
            EXPECT_EQ(std::string(key.Bytes), SortKeyOf(field.substr(1)));
            EXPECT_NE(key.Id, 0u);
            const auto [it, added] = ids.emplace(field, key.Id);
            EXPECT_EQ(it->second, key.Id) << "the same bytes, the same id";
        }
    }
    std::set<std::uint32_t> distinct;
    for (const auto& [field, id] : ids)
        distinct.insert(id);
    EXPECT_EQ(distinct.size(), ids.size()) << "other bytes, another id";
    EXPECT_EQ(ids.size(), fields.size());
    EXPECT_EQ(TQUELDASortKeyCache::Computed() - before, fields.size());
}

TEST(SortKeyCache, ACacheAtItsBoundStartsOverAndNeverGivesAnIdTwice)
{
    // 300 texts in a 2 KiB cache, three times round: the sort keys are
    // computed again once they left, each with a new id.
    TQUELDASortKeyCache cache(kOrderLocale, 2 * 1024);
    const std::uint64_t before = TQUELDASortKeyCache::Computed();
    std::map<std::uint32_t, std::string> owners;
    for (int round = 0; round < 3; ++round) {
        for (int t = 0; t < 300; ++t) {
            const std::string text = rtl::Utf8ToWin1252(t % 2 == 0 ? "Ölbach " : "olbach ") + std::to_string(t);
            const std::string field = Field(false, text);
            const TQUELDASortKeyCache::TSortKey key = cache.Get(field);
            ASSERT_EQ(std::string(key.Bytes), SortKeyOf(text)) << t;
            const auto [it, added] = owners.emplace(key.Id, field);
            ASSERT_EQ(it->second, field) << "id " << key.Id << " given to two texts";
            // Asked again at once: the entry just made.
            ASSERT_EQ(cache.Get(field).Id, key.Id);
        }
    }
    EXPECT_GT(TQUELDASortKeyCache::Computed() - before, 300u * 2) << "the bound was reached";
}

class ResultOrderRepeatedTexts : public PrivateResultTest {
protected:
    void SetUp() override
    {
        PrivateResultTest::SetUp();
        // Two text columns: the first from 23 towns that tie, differ in
        // case or accents, are blank or empty, and 400 others; the second
        // from the 23 towns alone.
        std::vector<std::string> towns;
        for (const char* town : kOrderTowns)
            towns.push_back(rtl::Utf8ToWin1252(town));
        const std::size_t few = towns.size();
        for (int t = 0; t < 400; ++t)
            towns.push_back(rtl::Utf8ToWin1252(t % 3 == 0 ? "Neuß " : t % 3 == 1 ? "neuss " : "Neuss ") + std::to_string(t / 3));
        std::vector<SelectRow> rows;
        for (int k = 0; k < kRows; ++k) {
            const std::string& a = towns[(k * 13) % towns.size()];
            distinctA_.insert(a);
            rows.push_back({std::to_string(k), a, towns[(k * 5) % few], std::to_string((k * 37) % 9 - 4)});
        }
        MakeTable("M",
                  {{"k", QUELDA_TYPE_INTEGER},
                   {"a", QUELDA_TYPE_STRING, 24},
                   {"b", QUELDA_TYPE_STRING, 24},
                   {"z", QUELDA_TYPE_INTEGER}},
                  rows, kOrderLocale);
    }
    static constexpr int kRows = 3000;
    std::set<std::string> distinctA_;
};

TEST_F(ResultOrderRepeatedTexts, RepeatedTextsSortOnceEachAndTheResultsMatchRowByRowInserts)
{
    const IntoCase cases[] = {
        {"SELECT k, a", "FROM M ORDER BY a"},
        {"SELECT k, a", "FROM M ORDER BY a DESC"},
        {"SELECT k, a, b", "FROM M ORDER BY a, b DESC"},
        {"SELECT k, b, a", "FROM M ORDER BY b DESC, a"},
        {"SELECT k, z, a", "FROM M ORDER BY z DESC, a DESC"},
        {"SELECT a, b, COUNT(*)", "FROM M GROUP BY a, b"},
        {"SELECT DISTINCT a", "FROM M"},
    };
    int named = 0;
    for (const IntoCase& c : cases) {
        const std::string own = c.Own();
        const std::string into = c.Into(++named);
        SCOPED_TRACE(own);
        SetBound(64LL * 1024 * 1024);
        const std::vector<SelectRow> expected = Rows(into);
        ASSERT_FALSE(expected.empty());
        std::uint64_t computed = TQUELDASortKeyCache::Computed();
        EXPECT_EQ(Rows(own), expected) << "in memory";
        computed = TQUELDASortKeyCache::Computed() - computed;
        // At most once per distinct text of each column (a blank text and
        // an empty one apart), not once per row.
        EXPECT_LE(computed, distinctA_.size() + 1 + std::size(kOrderTowns) + 1);
        const bool everyRow = expected.size() == static_cast<std::size_t>(kRows);
        if (everyRow) {
            EXPECT_GT(computed, 0u);
        }
        // The smallest bound: the keys in several batches, and a cache of
        // 4 KiB that starts over several times within a result of every row.
        SetBound(0);
        computed = TQUELDASortKeyCache::Computed();
        EXPECT_EQ(Rows(own), expected) << "on the disk, the cache at its bound";
        if (everyRow) {
            EXPECT_GT(TQUELDASortKeyCache::Computed() - computed, distinctA_.size() + 1);
        }
        last_.reset();
    }
}

TEST_F(ResultOrderRepeatedTexts, TheSortPutsShuffledKeysBackInTheIndexOrder)
{
    // The keys of sorted results read in their index's order, shuffled,
    // their compare forms made through a cache of 1 KiB (ids that start
    // over, texts that tie or share their first bytes under new ids) and
    // sorted: the index's order again. Rows of one text compare past it.
    for (const char* sql : {"SELECT k, a FROM M ORDER BY a", "SELECT k, a FROM M ORDER BY a DESC",
                            "SELECT k, a, b FROM M ORDER BY a DESC, b", "SELECT k, b, z FROM M ORDER BY b, z DESC",
                            "SELECT k, z, a FROM M ORDER BY z, a"}) {
        SCOPED_TRACE(sql);
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        ASSERT_NE(result, nullptr);
        result->SelectIndex(0);
        std::vector<std::uint8_t> record(result->RecordSize() + 1u);
        std::vector<std::vector<std::uint8_t>> keys;
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            keys.emplace_back(result->KeySize() + 8u);
            result->GetKeyValues(record.data(), keys.back().data());
        }
        ASSERT_EQ(keys.size(), static_cast<std::size_t>(kRows));
        std::vector<std::uint32_t> shuffled(keys.size());
        for (std::uint32_t i = 0; i < shuffled.size(); ++i)
            shuffled[i] = static_cast<std::uint32_t>((i * 1031ULL) % keys.size());
        TQUELDASortKeyCache cache(result->KeyInfo().LocaleID, 1024);
        std::vector<std::string> forms(keys.size());
        std::vector<TQUELDASortedResultKeys::TWaitingKey> waiting(keys.size());
        int leading = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::uint32_t id =
                TQUELDASortedResultKeys::NormalizeKey(result->KeyInfo(), keys[shuffled[i]].data(), forms[i], &cache);
            leading += id != 0 ? 1 : 0;
            std::string plain;
            TQUELDASortedResultKeys::NormalizeKey(result->KeyInfo(), keys[shuffled[i]].data(), plain);
            ASSERT_EQ(forms[i], plain) << "the cache's sort keys are the collation's";
            waiting[i] = {forms[i].data(), static_cast<std::uint32_t>(forms[i].size()), id};
        }
        EXPECT_EQ(leading > 0, std::string(sql).find("BY z") == std::string::npos) << "a leading text has ids";
        const std::vector<std::uint32_t> order = TQUELDASortedResultKeys::SortOrder(result->KeyInfo(), waiting);
        ASSERT_EQ(order.size(), keys.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(shuffled[order[i]], i) << "place " << i;
        last_.reset();
    }
}

} // namespace
} // namespace kvx::test
