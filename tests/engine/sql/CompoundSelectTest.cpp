// Compound SELECTs (UNION, UNION ALL, EXCEPT, INTERSECT and their ALL
// forms): the rows and their order, with the merge's rows looked up by hash
// in memory (under the bound) and in the result's temporary index (bound 0,
// or a merge beyond the bound). Equal values in every column are one row,
// NULLs equal one another, texts that only the locale's collation calls
// equal stay apart; a part may be empty, have duplicates or be the third of
// mixed operators. A merge under the bound touches no file.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/tablefiles/DataFile.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

constexpr std::int32_t kCompoundLocale = 1031;
constexpr std::int64_t kCompoundInMemory = 64LL * 1024 * 1024;
constexpr int kCompoundBigRows = 3000;
// A count of rows appended by blocks that a case does not check.
constexpr std::uint64_t kCompoundUncounted = ~std::uint64_t{0};

// Row k of table B: k, n, t.
SelectRow CompoundBigRow(int k)
{
    return {std::to_string(k), k % 17 == 5 ? "NULL" : std::to_string((k * 7) % 97),
            k % 13 == 2 ? "NULL" : "Wert " + std::to_string(k % 11)};
}

std::string CompoundText(const char* utf8)
{
    return rtl::Utf8ToWin1252(utf8);
}

// X and Y: duplicates within each, NULLs, and texts the locale's collation
// calls equal (Straße, STRASSE, strasse; Äpfel, äpfel) that are not the same.
std::vector<SelectRow> CompoundXRows()
{
    const std::string strasse = CompoundText("Straße");
    return {{"1", strasse}, {"2", "STRASSE"}, {"1", strasse},     {"NULL", CompoundText("Äpfel")},
            {"3", "NULL"},  {"NULL", "NULL"}, {"NULL", "NULL"}, {"2", CompoundText("äpfel")}};
}

std::vector<SelectRow> CompoundYRows()
{
    return {{"2", "STRASSE"}, {"NULL", "NULL"}, {"4", "Birne"}, {"1", "strasse"}, {"2", "STRASSE"}};
}

struct CompoundCase {
    const char* Sql;
    std::vector<SelectRow> Expected; // in the result's order
};

// A result's rows in its order, each with its record ID first, and the
// counters of its table.
struct CompoundRecords {
    std::vector<SelectRow> Rows;
    std::int32_t RecordCount = 0;
    std::int32_t LastRecordID = 0;
    bool operator==(const CompoundRecords&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CompoundRecords& r)
{
    out << r.Rows.size() << " rows, count " << r.RecordCount << ", last ID " << r.LastRecordID << ":";
    for (const SelectRow& row : r.Rows) {
        out << " (";
        for (const std::string& value : row)
            out << value << ";";
        out << ")";
    }
    return out;
}

CompoundRecords CompoundRecordsOf(TQUELDACursor& result)
{
    CompoundRecords stored;
    std::vector<std::uint8_t> record(result.RecordSize() + 1u);
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) {
        SelectRow row = RecordRow(result, record.data());
        row.insert(row.begin(), std::to_string(TQUELDACursor::GetRecordID(record.data())));
        stored.Rows.push_back(std::move(row));
    }
    stored.RecordCount = result.TableManager()->DataFile().RecordCount();
    stored.LastRecordID = result.TableManager()->DataFile().LastRecordID();
    return stored;
}

class CompoundSelect : public PrivateResultTest {
protected:
    // Each statement's rows, with the merges' rows in memory and in the
    // result's index (bound 0).
    void ExpectRowsInMemoryAndThroughTheIndex(const std::vector<CompoundCase>& cases)
    {
        for (const std::int64_t bound : {kCompoundInMemory, std::int64_t{0}}) {
            SetBound(bound);
            for (const CompoundCase& c : cases) {
                SCOPED_TRACE(c.Sql);
                SCOPED_TRACE(bound);
                EXPECT_EQ(Rows(c.Sql), c.Expected);
            }
        }
    }

    // The statement's result: its records with their IDs and counters.
    CompoundRecords Records(const std::string& sql)
    {
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        if (result == nullptr) {
            ADD_FAILURE() << "no result";
            return {};
        }
        CompoundRecords records = CompoundRecordsOf(*result);
        last_.reset();
        return records;
    }

    void SetUp() override
    {
        PrivateResultTest::SetUp();
        const std::vector<SelectColumn> columns{{"n", QUELDA_TYPE_INTEGER}, {"t", QUELDA_TYPE_STRING, 20}};
        MakeTable("X", columns, CompoundXRows(), kCompoundLocale);
        MakeTable("Y", columns, CompoundYRows(), kCompoundLocale);
        MakeTable("Z", columns, {{"NULL", "NULL"}, {"4", "Birne"}, {"5", "Kirsche"}}, kCompoundLocale);
        MakeTable("E", columns, {}, kCompoundLocale);
        MakeTable("O", columns, {{"7", CompoundText("Öl")}}, kCompoundLocale);
        std::vector<SelectRow> big;
        for (int k = 0; k < kCompoundBigRows; ++k)
            big.push_back(CompoundBigRow(k));
        MakeTable("B", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"n", QUELDA_TYPE_INTEGER}, {"t", QUELDA_TYPE_STRING, 20}},
                  big, kCompoundLocale);
    }
};

TEST_F(CompoundSelect, SetOperationsGiveTheirRowsInMemoryAndThroughTheIndex)
{
    const std::string strasse = CompoundText("Straße");
    const std::string apfel = CompoundText("Äpfel");
    const std::string apfelSmall = CompoundText("äpfel");
    std::vector<CompoundCase> cases = {
        // The first query's duplicates go too; the later query's new rows
        // follow in their order.
        {"SELECT n, t FROM X UNION SELECT n, t FROM Y",
         {{"1", strasse},
          {"2", "STRASSE"},
          {"NULL", apfel},
          {"3", "NULL"},
          {"NULL", "NULL"},
          {"2", apfelSmall},
          {"4", "Birne"},
          {"1", "strasse"}}},
        {"SELECT n, t FROM X EXCEPT SELECT n, t FROM Y",
         {{"1", strasse}, {"NULL", apfel}, {"3", "NULL"}, {"2", apfelSmall}}},
        {"SELECT n, t FROM X INTERSECT SELECT n, t FROM Y", {{"2", "STRASSE"}, {"NULL", "NULL"}}},
        {"SELECT n, t FROM X INTERSECT ALL SELECT n, t FROM Y", {{"2", "STRASSE"}, {"NULL", "NULL"}}},
        {"SELECT n, t FROM X EXCEPT ALL SELECT n, t FROM Y",
         {{"1", strasse}, {"1", strasse}, {"NULL", apfel}, {"3", "NULL"}, {"NULL", "NULL"}, {"2", apfelSmall}}},
        {"SELECT n, t FROM Y INTERSECT ALL SELECT n, t FROM Y WHERE n = 2", {{"2", "STRASSE"}, {"2", "STRASSE"}}},
        // Empty parts.
        {"SELECT n, t FROM X WHERE n > 100 UNION SELECT n, t FROM Y",
         {{"2", "STRASSE"}, {"NULL", "NULL"}, {"4", "Birne"}, {"1", "strasse"}}},
        {"SELECT n, t FROM X EXCEPT SELECT n, t FROM E",
         {{"1", strasse}, {"2", "STRASSE"}, {"NULL", apfel}, {"3", "NULL"}, {"NULL", "NULL"}, {"2", apfelSmall}}},
        {"SELECT n, t FROM X INTERSECT SELECT n, t FROM E", {}},
        {"SELECT n, t FROM E UNION ALL SELECT n, t FROM Z", {{"NULL", "NULL"}, {"4", "Birne"}, {"5", "Kirsche"}}},
        // Three and more parts, operators mixed, left to right.
        {"SELECT n, t FROM X UNION SELECT n, t FROM Y EXCEPT SELECT n, t FROM Z INTERSECT SELECT n, t FROM Y",
         {{"2", "STRASSE"}, {"1", "strasse"}}},
        {"SELECT n FROM X EXCEPT SELECT n FROM Z UNION ALL SELECT n FROM Y UNION SELECT n FROM Z",
         {{"1"}, {"2"}, {"3"}, {"NULL"}, {"4"}, {"5"}}},
        {"SELECT n FROM X UNION SELECT n FROM Z ORDER BY 1", {{"NULL"}, {"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
        {"SELECT n, t FROM Z UNION SELECT n, t FROM Y ORDER BY 1 DESC",
         {{"5", "Kirsche"}, {"4", "Birne"}, {"2", "STRASSE"}, {"1", "strasse"}, {"NULL", "NULL"}}},
    };
    // UNION ALL: every row of both, in their order.
    std::vector<SelectRow> both = CompoundXRows();
    for (const SelectRow& row : CompoundYRows())
        both.push_back(row);
    cases.push_back({"SELECT n, t FROM X UNION ALL SELECT n, t FROM Y", both});
    ExpectRowsInMemoryAndThroughTheIndex(cases);
}

// The rows an INTERSECT keeps are matched again by a later INTERSECT, also
// when another operator stands between the two.
TEST_F(CompoundSelect, ALaterIntersectMatchesTheRowsOfAnEarlierOne)
{
    const std::vector<CompoundCase> cases = {
        {"SELECT n FROM X INTERSECT SELECT n FROM Y UNION SELECT n FROM Z INTERSECT SELECT n FROM Z",
         {{"NULL"}, {"4"}, {"5"}}},
        {"SELECT n, t FROM X INTERSECT SELECT n, t FROM Y UNION SELECT n, t FROM Z INTERSECT SELECT n, t FROM Y",
         {{"2", "STRASSE"}, {"NULL", "NULL"}, {"4", "Birne"}}},
        {"SELECT n FROM X INTERSECT SELECT n FROM Y EXCEPT SELECT n FROM Z INTERSECT SELECT n FROM Z", {}},
    };
    ExpectRowsInMemoryAndThroughTheIndex(cases);
}

// INTERSECT ALL keeps a row as often as both queries have it, EXCEPT ALL
// as often as the first has it more than the second, also where a value
// stands on many rows.
TEST_F(CompoundSelect, AllFormsCountEachRowOfBothQueries)
{
    // The t values of the rows k < 2500 and k > 1200.
    std::map<std::string, int> first, second;
    for (int k = 0; k < kCompoundBigRows; ++k) {
        const std::string t = CompoundBigRow(k)[2];
        if (k < 2500)
            ++first[t];
        if (k > 1200)
            ++second[t];
    }
    std::vector<SelectRow> intersect, except;
    for (const auto& [t, count] : first) {
        for (int i = 0; i < std::min(count, second[t]); ++i)
            intersect.push_back({t});
        for (int i = 0; i < count - second[t]; ++i)
            except.push_back({t});
    }
    for (const std::int64_t bound : {kCompoundInMemory, std::int64_t{0}}) {
        SCOPED_TRACE(bound);
        SetBound(bound);
        EXPECT_EQ(SortedRows("SELECT t FROM B WHERE k < 2500 INTERSECT ALL SELECT t FROM B WHERE k > 1200"), intersect);
        EXPECT_EQ(SortedRows("SELECT t FROM B WHERE k < 2500 EXCEPT ALL SELECT t FROM B WHERE k > 1200"), except);
    }
}

// Larger merges with many equal rows: the rows and their order are the
// same whether the hashes are held in memory, the merge is larger than the
// bound (the index), or the bound lets some merges of a statement stay in
// memory and sends the others to the index.
TEST_F(CompoundSelect, MergesInMemoryAndBeyondTheBoundGiveTheSameRows)
{
    const char* const statements[] = {
        "SELECT n, t FROM B WHERE k < 2000 UNION SELECT n, t FROM B WHERE k > 1000",
        "SELECT n FROM B WHERE k < 2000 EXCEPT SELECT n FROM B WHERE k > 2500 AND n < 40",
        "SELECT n, t FROM B WHERE k < 2500 INTERSECT SELECT n, t FROM B WHERE k > 1200",
        "SELECT t FROM B WHERE k < 2500 INTERSECT ALL SELECT t FROM B WHERE k > 1200",
        "SELECT n FROM B WHERE k < 1500 EXCEPT ALL SELECT n FROM B WHERE k > 2500 UNION ALL SELECT n FROM B WHERE k > "
        "2000 INTERSECT ALL SELECT n FROM B WHERE k < 2800",
        "SELECT n, t FROM B EXCEPT SELECT n, t FROM B WHERE k < 600 UNION ALL SELECT n, t FROM B WHERE k > 2900 "
        "UNION SELECT n, t FROM B WHERE k < 700",
        "SELECT t FROM B WHERE k < 900 EXCEPT ALL SELECT t FROM B WHERE k > 2950 UNION ALL SELECT t FROM B WHERE k < "
        "300 EXCEPT ALL SELECT t FROM B WHERE k > 2990",
        "SELECT n FROM B WHERE k < 2000 UNION SELECT n FROM B WHERE k > 1000 ORDER BY 1 DESC",
        "SELECT n, t FROM B WHERE k < 400 UNION ALL SELECT n, t FROM B WHERE k > 2700 INTERSECT SELECT n, t FROM B",
        // Merges that only delete, one after another, each on the rows the
        // one before left (duplicates of UNION ALL among them, records
        // freed and used again).
        "SELECT n FROM B WHERE k < 300 EXCEPT SELECT n FROM B WHERE k > 2950 UNION ALL SELECT n FROM B WHERE k BETWEEN "
        "1000 AND 1100 EXCEPT ALL SELECT n FROM B WHERE k > 2900 INTERSECT SELECT n FROM B WHERE k < 2000",
        "SELECT t, n FROM B WHERE k < 200 UNION ALL SELECT t, n FROM B WHERE k > 2900 INTERSECT ALL SELECT t, n FROM B "
        "WHERE k > 100 EXCEPT SELECT t, n FROM B WHERE k BETWEEN 150 AND 180 INTERSECT SELECT t, n FROM B",
        "SELECT n FROM B WHERE k < 500 INTERSECT ALL SELECT n FROM B WHERE k > 2000 EXCEPT ALL SELECT n FROM B WHERE k "
        "> 2980 INTERSECT SELECT n FROM B WHERE k < 900 ORDER BY 1",
        // The records an INTERSECT frees, used again by the rows of a
        // later UNION ALL, which a UNION then finds among their equals.
        "SELECT n FROM B WHERE k < 300 INTERSECT SELECT n FROM B WHERE k > 1500 AND n < 40 UNION ALL SELECT n FROM B "
        "WHERE k BETWEEN 2000 AND 2300 UNION SELECT n FROM B WHERE k < 10",
    };
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        SetBound(0);
        const std::vector<SelectRow> indexed = Rows(sql);
        ASSERT_FALSE(indexed.empty());
        SetBound(kCompoundInMemory);
        EXPECT_EQ(Rows(sql), indexed) << "in memory";
        SetBound(200 * 1024);
        EXPECT_EQ(Rows(sql), indexed) << "some merges beyond the bound";
    }
}

// A merged query hands its rows to the merge in the order of its own
// result's primary index, whether they wait in memory, go to its result
// table beyond the bound (a tiny bound: after the first rows) or are
// merged through the index: a table whose records are not in the order of
// their IDs (a freed slot used again by a later row), and one keyed by a
// text under the locale whose rows were inserted out of the key's order.
TEST_F(CompoundSelect, AMergedQueryGivesItsRowsInItsOwnResultsOrder)
{
    MakeTable("P", {{"n", QUELDA_TYPE_INTEGER}, {"t", QUELDA_TYPE_STRING, 20}},
              {{"1", "eins"}, {"2", "zwei"}, {"3", "drei"}, {"4", "vier"}});
    ExecuteSql(*db_, "DELETE FROM P WHERE n = 2");
    ExecuteSql(*db_, "INSERT INTO P (n, t) VALUES (5, 'f" + CompoundText("ü") + "nf')");
    ExecuteSql(*db_, "CREATE TABLE K (t VARCHAR(20), n INTEGER, PRIMARY KEY (t) LOCALE CODE 1031)");
    const std::string oel = CompoundText("Öl"), aepfel = CompoundText("Äpfel"), fuenf = CompoundText("fünf");
    for (const std::string& row : std::vector<std::string>{"'Zeder', 1", "'" + oel + "', 2", "'Birne', NULL", "'Oase', 4",
                                                           "'" + aepfel + "', 5", "'apfel', 6"})
        ExecuteSql(*db_, "INSERT INTO K (t, n) VALUES (" + row + ")");
    const std::vector<CompoundCase> cases = {
        {"SELECT n, t FROM Z UNION ALL SELECT n, t FROM P",
         {{"NULL", "NULL"}, {"4", "Birne"}, {"5", "Kirsche"}, {"1", "eins"}, {"3", "drei"}, {"4", "vier"},
          {"5", fuenf}}},
        {"SELECT n, t FROM Z UNION SELECT n, t FROM P",
         {{"NULL", "NULL"}, {"4", "Birne"}, {"5", "Kirsche"}, {"1", "eins"}, {"3", "drei"}, {"4", "vier"},
          {"5", fuenf}}},
        {"SELECT t FROM Z UNION ALL SELECT t FROM K",
         {{"NULL"}, {"Birne"}, {"Kirsche"}, {"apfel"}, {aepfel}, {"Birne"}, {"Oase"}, {oel}, {"Zeder"}}},
        {"SELECT t FROM Z UNION SELECT t FROM K",
         {{"NULL"}, {"Birne"}, {"Kirsche"}, {"apfel"}, {aepfel}, {"Oase"}, {oel}, {"Zeder"}}},
        {"SELECT n, t FROM Z UNION ALL SELECT n, t FROM K UNION ALL SELECT n, t FROM P",
         {{"NULL", "NULL"}, {"4", "Birne"}, {"5", "Kirsche"}, {"6", "apfel"}, {"5", aepfel}, {"NULL", "Birne"},
          {"4", "Oase"}, {"2", oel}, {"1", "Zeder"}, {"1", "eins"}, {"3", "drei"}, {"4", "vier"}, {"5", fuenf}}},
        {"SELECT n FROM Z EXCEPT ALL SELECT n FROM K INTERSECT ALL SELECT n FROM P", {}},
        {"SELECT n FROM P EXCEPT SELECT n FROM K", {{"3"}}},
    };
    for (const std::int64_t bound : {kCompoundInMemory, std::int64_t{0}, std::int64_t{256}}) {
        SetBound(bound);
        for (const CompoundCase& c : cases) {
            SCOPED_TRACE(c.Sql);
            SCOPED_TRACE(bound);
            EXPECT_EQ(Rows(c.Sql), c.Expected);
        }
    }
}

// Under the bound a compound statement's merges make, write, sync and
// remove no file: no index is added to its result and dropped again.
TEST_F(CompoundSelect, AMergeUnderTheBoundTouchesNoFile)
{
    SetBound(kCompoundInMemory);
    const char* const statements[] = {
        "SELECT n, t FROM X UNION SELECT n, t FROM Y",
        "SELECT n, t FROM X EXCEPT SELECT n, t FROM Y INTERSECT ALL SELECT n, t FROM X",
        "SELECT n, t FROM B WHERE k < 2000 UNION SELECT n, t FROM B WHERE k > 1000",
    };
    // (The first statement makes the private folder's lock file.)
    Rows(statements[0]);
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        EXPECT_FALSE(Rows(sql).empty());
        using Op = FaultInjectingFileSystem::Operation;
        for (Op op : {Op::Create, Op::Write, Op::Flush, Op::Delete, Op::Rename, Op::SyncFolder})
            EXPECT_EQ(counting.Calls(op), 0) << static_cast<int>(op);
    }
}

// A compound statement's own rows, and the rows that UNION ALL and a
// UNION which deletes none of them append, go into its result by blocks
// with their keys built once: the rows, their order, record IDs and the
// table's counters are those of a named result (SELECT ... INTO), which
// takes each row and key as it comes and merges through its index; in
// memory, on the disk and with the keys spilled beyond a small bound.
TEST_F(CompoundSelect, CompoundRowsGoInByBlocksWithTheRecordsOfRowByRowAppends)
{
    const struct {
        IntoCase Case;
        std::uint64_t ByBlocks; // rows appended by blocks (in memory)
        bool Spills;            // a result larger than the small bound
    } cases[] = {
        {{"SELECT n, t", "FROM X UNION ALL SELECT n, t FROM Y"}, 13, false},
        // X's own duplicates are deleted: its keys go in first.
        {{"SELECT n, t", "FROM X UNION SELECT n, t FROM Y"}, 8, false},
        {{"SELECT n, t", "FROM Z UNION SELECT n, t FROM Y"}, 5, false},
        {{"SELECT n, t", "FROM X EXCEPT ALL SELECT n, t FROM Y"}, 8, false},
        // An INTERSECT reads the rows back: they go in one by one.
        {{"SELECT n, t", "FROM Y INTERSECT ALL SELECT n, t FROM X"}, 0, false},
        {{"SELECT n, t", "FROM E UNION ALL SELECT n, t FROM E"}, 0, false},
        {{"SELECT n, t", "FROM E UNION SELECT n, t FROM O"}, 1, false},
        {{"SELECT n, t", "FROM O UNION ALL SELECT n, t FROM O UNION SELECT n, t FROM O"}, 2, false},
        // The rows UNION ALL adds are matched by a later merge, and by the
        // "Distinct" index of a DISTINCT query's result.
        {{"SELECT n, t", "FROM X UNION ALL SELECT n, t FROM Y EXCEPT SELECT n, t FROM Z"}, 13, false},
        {{"SELECT DISTINCT n", "FROM X UNION ALL SELECT n FROM Y"}, 0, false},
        // A compound in a sub-select, within a compound.
        {{"SELECT n, t", "FROM X WHERE n IN (SELECT n FROM Y UNION ALL SELECT n FROM Z) UNION ALL SELECT n, t FROM Z"},
         kCompoundUncounted, false},
        {{"SELECT n, t", "FROM B WHERE k < 500 UNION ALL SELECT n, t FROM B WHERE k > 2600 UNION SELECT n, t FROM Z"},
         899, true},
        {{"SELECT n", "FROM B WHERE k > 2500 UNION SELECT n FROM Z EXCEPT SELECT n FROM X UNION ALL SELECT n FROM O"},
         499, true},
        {{"SELECT t", "FROM B WHERE k < 300 UNION SELECT t FROM X ORDER BY 1 DESC"}, 300, true},
    };
    int named = 0;
    for (const auto& c : cases) {
        const std::string own = c.Case.Own();
        SCOPED_TRACE(own);
        SetBound(kCompoundInMemory);
        const CompoundRecords expected = Records(c.Case.Into(++named));
        std::vector<std::int64_t> bounds{kCompoundInMemory, 0};
        if (c.Spills)
            bounds.push_back(16 * 1024);
        for (const std::int64_t bound : bounds) {
            SCOPED_TRACE(bound);
            SetBound(bound);
            const std::uint64_t byBlocks = TQUELDAResultRowBlocks::Appended();
            EXPECT_EQ(Records(own), expected);
            if (bound == kCompoundInMemory && c.ByBlocks != kCompoundUncounted)
                EXPECT_EQ(TQUELDAResultRowBlocks::Appended() - byBlocks, c.ByBlocks);
        }
    }
}

// A failed write of a block of the compound's rows fails the statement
// with the engine's write error and shows no row, also after blocks
// before it went in; the statement runs whole once the writes work.
TEST_F(CompoundSelect, AFailedBlockOfCompoundRowsFailsTheStatement)
{
    SetBound(0); // the result's files on the disk from the start
    // Two blocks of rows.
    const std::string sql = "SELECT n, t FROM B WHERE k < 700 UNION ALL SELECT n, t FROM B WHERE k > 2400";
    using Op = FaultInjectingFileSystem::Operation;
    std::vector<SelectRow> expected;
    int writes = 0;
    {
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        expected = Rows(sql);
        last_.reset();
        writes = static_cast<int>(counting.Calls(Op::Write));
    }
    ASSERT_EQ(expected.size(), 1299u);
    // The rows' blocks are among the statement's last writes.
    int failures = 0;
    int afterBlocks = 0; // failures after some blocks went in
    for (int nth = std::max(1, writes - 4); nth <= writes; ++nth) {
        SCOPED_TRACE(nth);
        const std::uint64_t byBlocks = TQUELDAResultRowBlocks::Appended();
        std::vector<SelectRow> rows;
        RaisedError error;
        {
            FaultInjectingFileSystem faults(DefaultFileSystem());
            ScopedFileSystem scope(faults);
            faults.FailCall(Op::Write, nth);
            error = Raised([&] { rows = Rows(sql); });
            last_.reset();
        }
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
}

} // namespace
} // namespace kvx::test
