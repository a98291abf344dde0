// Compound SELECTs (UNION, UNION ALL, EXCEPT, INTERSECT and their ALL
// forms): the rows and their order, with the merge's rows looked up by hash
// in memory (under the bound) and in the result's temporary index (bound 0,
// or a merge beyond the bound). Equal values in every column are one row,
// NULLs equal one another, texts that only the locale's collation calls
// equal stay apart; a part may be empty, have duplicates or be the third of
// mixed operators. A merge under the bound touches no file.
#include "engine/foundation/os/OSFaultFile.h"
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

    void SetUp() override
    {
        PrivateResultTest::SetUp();
        const std::vector<SelectColumn> columns{{"n", QUELDA_TYPE_INTEGER}, {"t", QUELDA_TYPE_STRING, 20}};
        MakeTable("X", columns, CompoundXRows(), kCompoundLocale);
        MakeTable("Y", columns, CompoundYRows(), kCompoundLocale);
        MakeTable("Z", columns, {{"NULL", "NULL"}, {"4", "Birne"}, {"5", "Kirsche"}}, kCompoundLocale);
        MakeTable("E", columns, {}, kCompoundLocale);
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

} // namespace
} // namespace kvx::test
