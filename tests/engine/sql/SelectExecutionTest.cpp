// SELECT end to end on real tables: joins (inner, left outer, cartesian,
// joins taken from WHERE), star expansion, grouping with aggregates and
// HAVING, DISTINCT, ORDER BY with TOP, the row limit, set operations and
// the plan text.
#include "tests/engine/sql/SelectFixture.h"

#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/storage/cursor/Cursor.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "tests/engine/storage/maintenance/KilledChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>

namespace kvx::test {
namespace {

class SelectExecution : public SelectTest {
protected:
    SelectExecution() { MakeCheckTables(); }
};

struct SelectRowsCase {
    const char* Sql;
    std::vector<SelectRow> Expected;
    std::int32_t MaxRows = -1;
    bool Sorted = true; // false: compare as a set
};

TEST_F(SelectExecution, ChecksGiveTheirRows)
{
    const std::vector<SelectRowsCase> cases = {
        {"SELECT T.a, U.b FROM T LEFT OUTER JOIN U ON T.a = U.b ORDER BY T.a",
         {{"1", "NULL"}, {"2", "2"}, {"3", "3"}, {"3", "3"}}},
        {"SELECT T.a, U.b FROM T INNER JOIN U ON T.a = U.b ORDER BY T.a", {{"2", "2"}, {"3", "3"}, {"3", "3"}}},
        {"SELECT T.a FROM T, U WHERE T.a = U.b AND T.a > 2", {{"3"}, {"3"}}, -1, false},
        {"SELECT T.a FROM T, U WHERE T.a = U.b AND T.a > 2 NOWHEREJOINS", {{"3"}, {"3"}}, -1, false},
        {"SELECT Ort, COUNT(*), SUM(N), AVG(N) FROM A GROUP BY Ort",
         {{"Berlin", "3", "6", "2"}, {"Bonn", "2", "9", "4"}, {"Celle", "1", "6", "6"}}},
        {"SELECT Ort, COUNT(*), SUM(N), AVG(N) FROM A GROUP BY Ort HAVING COUNT(*) > 1",
         {{"Berlin", "3", "6", "2"}, {"Bonn", "2", "9", "4"}}},
        {"SELECT Ort, COUNT(*), SUM(N), AVG(N) FROM A GROUP BY Ort",
         {{"Berlin", "3", "6", "2"}, {"Bonn", "2", "9", "4"}}, 2},
        {"SELECT N FROM A ORDER BY N DESC TOP 2", {{"6"}, {"5"}}},
    };
    for (const SelectRowsCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::vector<SelectRow> rows = Rows(c.Sql, c.MaxRows);
        std::vector<SelectRow> expected = c.Expected;
        if (!c.Sorted) {
            std::sort(rows.begin(), rows.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected);
    }
}

TEST_F(SelectExecution, StarListsTheTablesColumnsInOrder)
{
    EXPECT_EQ(Columns("SELECT * FROM T, U"), (std::vector<std::string>{"a", "s", "b"}));
    EXPECT_EQ(Rows("SELECT * FROM T, U").size(), 9u);
    EXPECT_EQ(Columns("SELECT U.*, T.a FROM T, U"), (std::vector<std::string>{"b", "a"}));
    const RaisedError alias = PrepareError("SELECT * AS x FROM T");
    EXPECT_EQ(alias.Code, 11949);
    EXPECT_NE(alias.Message.find("Invalid use of column correlation name x"), std::string::npos) << alias.Message;
}

// Each column of a "*" is its own table's field under the name the client
// sees, also where tables share names of columns, one table is read twice,
// or an alias is another table's name.
TEST_F(SelectExecution, StarColumnsAreTheirOwnTablesFields)
{
    struct StarCase {
        const char* Sql;
        std::vector<std::string> Columns;
        std::vector<SelectRow> Rows;
    };
    const std::vector<StarCase> cases = {
        {"SELECT * FROM T x, T y WHERE x.a = 1 AND y.a = 2",
         {"a", "s", "a_1", "s_1"},
         {{"1", "x", "2", "y"}}},
        {"SELECT y.*, x.* FROM T x, T y WHERE x.a = 1 AND y.a = 3",
         {"a", "s", "a_1", "s_1"},
         {{"3", "z", "1", "x"}}},
        {"SELECT * FROM T U, U T WHERE U.a = T.b AND U.a = 2", {"a", "s", "b"}, {{"2", "y", "2"}}},
        {"SELECT T.*, U.a FROM U T, T U WHERE T.b = U.a AND U.a = 3",
         {"b", "a"},
         {{"3", "3"}, {"3", "3"}}},
        {"SELECT x.*, b FROM T x, U WHERE x.a = b AND b = 2", {"a", "s", "b"}, {{"2", "y", "2"}}},
    };
    for (const StarCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Rows(c.Sql), c.Rows);
        EXPECT_EQ(Columns(c.Sql), c.Columns);
    }
}

TEST_F(SelectExecution, GroupByPlanNamesTablesGroupingAndRows)
{
    std::string plan;
    Rows("SELECT Ort, COUNT(*), SUM(N), AVG(N) FROM A GROUP BY Ort", -1, &plan);
    // Whole lines, each between line ends, in this order.
    std::size_t at = 0;
    for (const char* line : {"Tables Involved\r\n---------------\r\n\r\n", "A (A) table opened shared, has 6 rows\r\n",
                             "Result set will consist of one or more grouped rows\r\n",
                             "Result set will be grouped by the following column(s) using a temporary index:\r\n"}) {
        const std::size_t found = plan.find(std::string("\r\n") + line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << plan;
        at = found + 1;
    }
    const std::size_t trailer = plan.rfind(">>>>> 3 rows affected in ");
    ASSERT_NE(trailer, std::string::npos) << plan;
    EXPECT_EQ(plan.find("=====", trailer - 90 < plan.size() ? trailer - 90 : 0) < trailer, true);
}

} // namespace
} // namespace kvx::test

namespace kvx::test {
namespace {

class SelectCases : public SelectTest {
protected:
    SelectCases()
    {
        MakeCheckTables();
        MakeTable("E", {{"x", QUELDA_TYPE_INTEGER, 0, true}}, {});
        MakeTable("V", {{"v", QUELDA_TYPE_INTEGER, 0, true}, {"w", QUELDA_TYPE_STRING, 10}},
                  {{"1", "p"}, {"1", "q"}, {"2", "p"}, {"NULL", "r"}});
    }
};

TEST_F(SelectCases, MoreQueriesGiveTheirRows)
{
    const std::vector<SelectRowsCase> cases = {
        {"SELECT DISTINCT v FROM V ORDER BY v", {{"NULL"}, {"1"}, {"2"}}},
        {"SELECT DISTINCT Ort FROM A", {{"Berlin"}, {"Bonn"}, {"Celle"}}, -1, false},
        {"SELECT DISTINCT Ort FROM A", {{"Berlin"}, {"Bonn"}}, 2, false},
        {"SELECT COUNT(*) FROM E", {{"0"}}},
        {"SELECT MIN(x) FROM E", {{"NULL"}}},
        {"SELECT MAX(v) FROM V", {{"2"}}},
        {"SELECT MIN(v) FROM V", {{"1"}}},
        {"SELECT COUNT(*), SUM(v) FROM V WHERE w = 'p'", {{"2", "3"}}},
        {"SELECT a FROM T UNION SELECT b FROM U ORDER BY 1", {{"1"}, {"2"}, {"3"}}},
        {"SELECT a FROM T UNION ALL SELECT b FROM U", {{"1"}, {"2"}, {"3"}, {"2"}, {"3"}, {"3"}}, -1, false},
        {"SELECT b FROM U INTERSECT SELECT a FROM T", {{"2"}, {"3"}}, -1, false},
        {"SELECT b FROM U INTERSECT ALL SELECT a FROM T", {{"2"}, {"3"}}, -1, false},
        {"SELECT a FROM T EXCEPT SELECT b FROM U", {{"1"}}},
        {"SELECT T.a, U.b FROM U RIGHT OUTER JOIN T ON U.b = T.a ORDER BY T.a",
         {{"1", "NULL"}, {"2", "2"}, {"3", "3"}, {"3", "3"}}},
        {"SELECT T.a FROM T WHERE T.a IN (SELECT b FROM U) ORDER BY T.a", {{"2"}, {"3"}}},
        {"SELECT w FROM V WHERE v IN (SELECT a FROM T WHERE s <> 'x') ORDER BY w", {{"p"}}},
        {"SELECT w FROM V WHERE v NOT IN (SELECT a FROM T WHERE a > 1) ORDER BY w", {{"p"}, {"q"}, {"r"}}},
        {"SELECT a * 10 AS z, s FROM T WHERE s <> 'y' ORDER BY z DESC", {{"30", "z"}, {"10", "x"}}},
        {"SELECT Ort, SUM(N) + 1 FROM A GROUP BY Ort ORDER BY 2", {{"Berlin", "7"}, {"Celle", "7"}, {"Bonn", "10"}}},
        {"SELECT T.s, U.b FROM T LEFT OUTER JOIN U ON T.a = U.b AND U.b > 2 ORDER BY T.s",
         {{"x", "NULL"}, {"y", "NULL"}, {"z", "3"}, {"z", "3"}}},
        {"SELECT a FROM T WHERE a > 1 TOP 1", {{"2"}}},
        {"SELECT COUNT(*) FROM V WHERE v = 1", {{"2"}}},
        {"SELECT T.a, U.b FROM T LEFT OUTER JOIN U ON T.a = U.b WHERE U.b = 3", {{"3", "3"}, {"3", "3"}}},
        {"SELECT T.a, U.b FROM T LEFT OUTER JOIN U ON T.a = U.b WHERE U.b IS NULL", {{"1", "NULL"}}},
        {"SELECT a, b FROM T, U WHERE a = b OR a = 1 ORDER BY a, b",
         {{"1", "2"}, {"1", "3"}, {"1", "3"}, {"2", "2"}, {"3", "3"}, {"3", "3"}}},
        {"SELECT a FROM T WHERE a + 0 = 2", {{"2"}}},
        {"SELECT v FROM V WHERE v IS NULL", {{"NULL"}}},
        {"SELECT w FROM V WHERE v IS NOT NULL AND w = 'p' ORDER BY w", {{"p"}, {"p"}}},
    };
    for (const SelectRowsCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::vector<SelectRow> rows = Rows(c.Sql, c.MaxRows);
        std::vector<SelectRow> expected = c.Expected;
        if (!c.Sorted) {
            std::sort(rows.begin(), rows.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected);
    }
}

// Result aliases that reuse the table's column names must not change which
// columns a query groups or orders by: GROUP BY names the source columns
// first, ORDER BY the result names first, each for the whole select list, so
// every query gives the rows of its twin with neutral aliases.
TEST_F(SelectCases, AliasesThatSwapColumnNamesKeepGroupsAndOrder)
{
    MakeTable("P", {{"a", QUELDA_TYPE_INTEGER}, {"b", QUELDA_TYPE_INTEGER}},
              {{"83", "0"}, {"26", "0"}, {"43", "81"}, {"26", "0"}});
    const struct {
        const char* Sql;
        const char* Neutral;
        std::size_t Count;
    } cases[] = {
        {"SELECT b AS a, a AS b FROM P GROUP BY b, a", "SELECT b AS x, a AS y FROM P GROUP BY b, a", 3},
        {"SELECT b AS a, a AS b FROM P GROUP BY a, b", "SELECT b AS x, a AS y FROM P GROUP BY a, b", 3},
        {"SELECT a AS b, b AS a FROM P GROUP BY b, a", "SELECT a AS x, b AS y FROM P GROUP BY b, a", 3},
        {"SELECT b AS a, a AS c FROM P GROUP BY a, b", "SELECT b AS x, a AS c FROM P GROUP BY a, b", 3},
        {"SELECT b AS a, a AS c FROM P GROUP BY a", "SELECT b AS x, a AS c FROM P GROUP BY a", 3},
        {"SELECT b AS a, a AS b, COUNT(*) FROM P GROUP BY b, a",
         "SELECT b AS x, a AS y, COUNT(*) FROM P GROUP BY b, a", 3},
        {"SELECT b AS a, a AS b FROM P ORDER BY b, a", "SELECT b AS x, a AS y FROM P ORDER BY y, x", 4},
        {"SELECT b AS a, a AS b FROM P ORDER BY a DESC, b", "SELECT b AS x, a AS y FROM P ORDER BY x DESC, y", 4},
        {"SELECT a AS b, b AS c FROM P ORDER BY b DESC", "SELECT a AS x, b AS c FROM P ORDER BY x DESC", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::vector<SelectRow> rows = Rows(c.Sql);
        EXPECT_EQ(rows.size(), c.Count);
        EXPECT_EQ(rows, Rows(c.Neutral));
    }
}

// A GROUP BY or HAVING name that is a source column stands for that column
// even where the select list shows it only inside an expression and gives
// its name to another column: the groups are those of the source column.
// A name that is no source column still names a result column.
TEST_F(SelectCases, GroupByNamesTheSourceColumnsBehindExpressionAliases)
{
    MakeTable("P", {{"a", QUELDA_TYPE_INTEGER}, {"b", QUELDA_TYPE_INTEGER}},
              {{"83", "0"}, {"26", "0"}, {"43", "81"}, {"26", "0"}});
    MakeTable("R", {{"a", QUELDA_TYPE_INTEGER}}, {{"50"}, {"60"}});
    const struct {
        const char* Sql;
        std::vector<SelectRow> Expected;
        bool Ordered = false; // else compared as a set
    } cases[] = {
        {"SELECT b AS a, - a AS b FROM P GROUP BY b, a", {{"0", "-26"}, {"0", "-83"}, {"81", "-43"}}},
        {"SELECT b AS a, a + 0 AS b FROM P GROUP BY a, b", {{"0", "26"}, {"0", "83"}, {"81", "43"}}},
        {"SELECT b AS a, - a AS b, COUNT(*) FROM P GROUP BY b, a",
         {{"0", "-26", "2"}, {"0", "-83", "1"}, {"81", "-43", "1"}}},
        {"SELECT - a AS b, COUNT(*) FROM P GROUP BY a", {{"-26", "2"}, {"-43", "1"}, {"-83", "1"}}},
        {"SELECT b, COUNT(*) AS a FROM P GROUP BY a, b", {{"0", "1"}, {"0", "2"}, {"81", "1"}}},
        {"SELECT b AS a FROM P GROUP BY P.a, a", {{"0"}, {"0"}, {"81"}}},
        {"SELECT b AS a, a AS b FROM P GROUP BY b, a HAVING a > 30", {{"0", "83"}, {"81", "43"}}},
        {"SELECT b AS a, - a AS b FROM P GROUP BY b, a HAVING a > 30", {{"0", "-83"}, {"81", "-43"}}},
        {"SELECT a + 1 AS x, COUNT(*) FROM P GROUP BY x", {{"27", "2"}, {"44", "1"}, {"84", "1"}}},
        // ORDER BY names result columns first: b is the column - a.
        {"SELECT b AS a, - a AS b FROM P GROUP BY b, a ORDER BY b", {{"0", "-83"}, {"81", "-43"}, {"0", "-26"}},
         true},
        // A name without table is the column of that name in the list,
        // also where the outer join has turned the tables round.
        {"SELECT a, COUNT(*) FROM P RIGHT OUTER JOIN R ON P.a = R.a GROUP BY a", {{"NULL", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::vector<SelectRow> rows = Rows(c.Sql);
        std::vector<SelectRow> expected = c.Expected;
        if (!c.Ordered) {
            std::sort(rows.begin(), rows.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected);
    }
    EXPECT_EQ(Columns("SELECT b AS a, - a AS b FROM P GROUP BY b, a"), (std::vector<std::string>{"a", "b"}));
}

// DISTINCT with GROUP BY keeps one of each row the client sees, taken
// after the grouping, the averages and HAVING: groups keyed on a column
// that is not shown (or only inside an expression or an aggregate) may
// give equal rows. ORDER BY, TOP, the row limit and a UNION ALL come
// after it; a BLOB column is refused as with any DISTINCT.
TEST_F(SelectCases, DistinctKeepsOneOfEqualGroupedRows)
{
    MakeTable("G", {{"a", QUELDA_TYPE_INTEGER}, {"b", QUELDA_TYPE_INTEGER}, {"notiz", 3, 0, false, 22}},
              {{"1", "7", "x"}, {"2", "7", "x"}, {"3", "8", "y"}, {"4", "8", "y"}, {"4", "8", "y"}});
    const struct {
        const char* Sql;
        std::vector<SelectRow> Expected;
        std::int32_t MaxRows = -1;
        bool Ordered = false; // else compared as a set
    } cases[] = {
        {"SELECT DISTINCT b FROM G GROUP BY a", {{"7"}, {"8"}}},
        {"SELECT DISTINCT 5 FROM G GROUP BY a", {{"5"}}},
        {"SELECT DISTINCT a - a FROM G GROUP BY a", {{"0"}}},
        {"SELECT DISTINCT b FROM G GROUP BY a HAVING a > 0", {{"7"}, {"8"}}},
        // HAVING first: the group a = 2 alone keeps the row 7.
        {"SELECT DISTINCT b FROM G GROUP BY a HAVING a > 1", {{"7"}, {"8"}}},
        {"SELECT DISTINCT COUNT(*) FROM G GROUP BY a", {{"1"}, {"2"}}},
        {"SELECT DISTINCT b, COUNT(*) FROM G GROUP BY a, b", {{"7", "1"}, {"8", "1"}, {"8", "2"}}},
        // The groups' hidden counts of AVG differ (1 and 2 rows).
        {"SELECT DISTINCT AVG(b) FROM G GROUP BY a HAVING a > 2", {{"8"}}},
        {"SELECT DISTINCT b FROM G GROUP BY a ORDER BY b DESC", {{"8"}, {"7"}}, -1, true},
        {"SELECT DISTINCT b FROM G GROUP BY a ORDER BY b DESC TOP 2", {{"8"}, {"7"}}, -1, true},
        {"SELECT DISTINCT b FROM G GROUP BY a", {{"7"}, {"8"}}, 2},
        {"SELECT DISTINCT b FROM G GROUP BY a UNION ALL SELECT b FROM G WHERE a = 1", {{"7"}, {"7"}, {"8"}}},
        {"SELECT a FROM G WHERE a IN (SELECT DISTINCT b - 6 FROM G GROUP BY a)", {{"1"}, {"2"}}},
        // Without DISTINCT every group stays.
        {"SELECT b FROM G GROUP BY a", {{"7"}, {"7"}, {"8"}, {"8"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::vector<SelectRow> rows = Rows(c.Sql, c.MaxRows);
        std::vector<SelectRow> expected = c.Expected;
        if (!c.Ordered) {
            std::sort(rows.begin(), rows.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected);
    }

    // Asked for live, the grouped DISTINCT is canned; its plan names the
    // grouping and HAVING, then the removal of repeated rows (the plan's
    // lines are cut at 80 characters).
    auto statement = NewStatement();
    statement->SetWantLiveResult(true);
    statement->PrepareStatement("SELECT DISTINCT b FROM G GROUP BY a HAVING a > 1");
    EXPECT_FALSE(statement->IsLiveResult());
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, {}, {}, true, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorRows(*result), (std::vector<SelectRow>{{"7"}, {"8"}}));
    std::size_t at = 0;
    for (const char* line : {"Result set will be canned\r\n", "Result set will consist of one or more grouped rows\r\n",
                             "a\r\n", "a > 1\r\n",
                             "Duplicate result set rows will be removed using a temporary index",
                             "Result set will be ordered by the temporary index created for the grouping\r\n"}) {
        const std::size_t found = plan.find(std::string("\r\n") + line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << plan;
        at = found + 1;
    }

    const RaisedError blob = PrepareError("SELECT DISTINCT notiz FROM G GROUP BY a", 1, 17);
    EXPECT_EQ(blob.Code, 11949);
    EXPECT_NE(blob.Message.find("Invalid DISTINCT BLOB column"), std::string::npos) << blob.Message;
}

// A statement and the first value of its result, or the message of the
// execution error it raises.
struct SelectFirstValueCase {
    const char* Sql;
    const char* Value;
};

void ExpectFirstValuesOrErrors(const std::function<std::vector<SelectRow>(const std::string&)>& run,
                               std::span<const SelectFirstValueCase> cases)
{
    for (const SelectFirstValueCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::vector<SelectRow> rows;
        const RaisedError error = Raised([&] { rows = run(c.Sql); });
        if (error.Code != 0) {
            EXPECT_EQ(error.Code, QUELDA_SQLEXEC);
            EXPECT_EQ(error.Message, c.Value);
            continue;
        }
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0][0], c.Value);
    }
}

// Integer arithmetic keeps the types of its operands (SMALLINT, INTEGER
// and WORD give INTEGER, with a LARGEINT LARGEINT); a result beyond that
// type raises the execution error instead of wrapping, in the select list,
// in constants and in sums alike. CAST to LARGEINT computes in 64 bits.
TEST_F(SelectCases, IntegerResultsBeyondTheirTypeRaiseTheOverflowError)
{
    MakeTable("Q", {{"c", QUELDA_TYPE_INTEGER}, {"l", QUELDA_TYPE_LARGEINT}}, {{"99", "9223372036854775807"}});
    MakeTable("L", {{"l", QUELDA_TYPE_LARGEINT}}, {{"9223372036854775807"}, {"1"}});
    const SelectFirstValueCase cases[] = {
        {"SELECT c * c * c * c FROM Q", "96059601"},
        {"SELECT c * c * c * c * c / c FROM Q", "Integer overflow in *: result out of the INTEGER range"},
        {"SELECT (2147483647 + c) / 2 FROM Q", "Integer overflow in +: result out of the INTEGER range"},
        {"SELECT (2147483647 - c) / 2 FROM Q", "1.07374e+09"},
        {"SELECT 2147483647 - c - 2147483647 - 1 - c FROM Q", "-199"},
        {"SELECT - (c - 2147483647 - 1 - c) FROM Q", "Integer overflow in -: result out of the INTEGER range"},
        {"SELECT 2147483647 + 1 FROM Q", "Integer overflow in +: result out of the INTEGER range"},
        {"SELECT CAST(c AS LARGEINT) * c * c * c * c FROM Q", "9509900499"},
        {"SELECT CAST(c AS LARGEINT) * c * c * c * c / c FROM Q", "9.60596e+07"},
        {"SELECT l + c FROM Q", "Integer overflow in +: result out of the LARGEINT range"},
        {"SELECT SUM(l) FROM L", "Integer overflow in SUM: result out of the LARGEINT range"},
        {"SELECT AVG(l) FROM L", "Integer overflow in AVG: result out of the LARGEINT range"},
        {"SELECT SUM(l) FROM L WHERE l < 2", "1"},
        {"SELECT ABS(c - 2147483647 - 1 - c) FROM Q", "Integer overflow in ABS: result out of the INTEGER range"},
    };
    ExpectFirstValuesOrErrors([&](const std::string& sql) { return Rows(sql); }, cases);
}

// Dates, times and time stamps moved by an integer stay in the years 1 to
// 9999 (a TIME in its day), and DECIMAL results in the currency range: a
// result beyond raises the execution error, never a wrapped date or a sum
// that goes on without a value. W holds the first and the last moment, D
// one value whose double no currency holds and two small ones.
TEST_F(SelectCases, DateAndDecimalResultsBeyondTheirRangeRaiseTheOverflowError)
{
    ExecuteSql(*db_, "CREATE TABLE W (k INTEGER, d DATE, t TIME, ts TIMESTAMP)");
    ExecuteSql(*db_, "INSERT INTO W VALUES (1, '0001-01-01', '00:00', '0001-01-01 00:00')");
    ExecuteSql(*db_, "INSERT INTO W VALUES (2, '9999-12-31', '23:59:59.999', '9999-12-31 23:59:59.999')");
    ExecuteSql(*db_, "CREATE TABLE D (k INTEGER, d DECIMAL(20, 0))");
    ExecuteSql(*db_, "INSERT INTO D VALUES (1, 900000000000000)");
    ExecuteSql(*db_, "INSERT INTO D VALUES (2, 2)");
    ExecuteSql(*db_, "INSERT INTO D VALUES (3, 3)");
    const SelectFirstValueCase cases[] = {
        {"SELECT CAST(d + 1 AS VARCHAR(12)) FROM W WHERE k = 1", "0001-01-02"},
        {"SELECT CAST(d - 1 AS VARCHAR(12)) FROM W WHERE k = 2", "9999-12-30"},
        {"SELECT CAST(d - 1 AS VARCHAR(12)) FROM W WHERE k = 1", "Date overflow in -: result out of the DATE range"},
        {"SELECT CAST(d + 1 AS VARCHAR(12)) FROM W WHERE k = 2", "Date overflow in +: result out of the DATE range"},
        {"SELECT CAST(1 + d AS VARCHAR(12)) FROM W WHERE k = 2", "Date overflow in +: result out of the DATE range"},
        {"SELECT CAST(d + 2147483647 AS VARCHAR(12)) FROM W WHERE k = 1",
         "Date overflow in +: result out of the DATE range"},
        {"SELECT CAST(d + CAST(4294967297 AS LARGEINT) AS VARCHAR(12)) FROM W WHERE k = 1",
         "Date overflow in +: result out of the DATE range"},
        {"SELECT CAST(t + 1 AS VARCHAR(12)) FROM W WHERE k = 2", "Time overflow in +: result out of the TIME range"},
        {"SELECT CAST(t - 1 AS VARCHAR(12)) FROM W WHERE k = 1", "Time overflow in -: result out of the TIME range"},
        {"SELECT CAST(t - 1 AS VARCHAR(12)) FROM W WHERE k = 2", "23:59:59.998"},
        {"SELECT CAST(ts + 1 AS VARCHAR(30)) FROM W WHERE k = 2",
         "Timestamp overflow in +: result out of the TIMESTAMP range"},
        {"SELECT CAST(ts - 1 AS VARCHAR(30)) FROM W WHERE k = 1",
         "Timestamp overflow in -: result out of the TIMESTAMP range"},
        {"SELECT CAST(ts - 1 AS VARCHAR(30)) FROM W WHERE k = 2", "9999-12-31 23:59:59.998"},
        {"SELECT MAX(d) - MIN(d) FROM W", "3652058"},
        {"SELECT CAST(SUM(d * 2) AS VARCHAR(30)) FROM D WHERE k > 1", "10"},
        {"SELECT CAST(SUM(d * 2) AS VARCHAR(30)) FROM D", "Numeric overflow in *: result out of the DECIMAL range"},
        {"SELECT CAST(AVG(d * 2) AS VARCHAR(30)) FROM D", "Numeric overflow in *: result out of the DECIMAL range"},
        {"SELECT CAST(SUM(d) AS VARCHAR(30)) FROM D", "900000000000005"},
        {"SELECT CAST(MAX(d + 22337203685476) AS VARCHAR(30)) FROM D", "922337203685476"},
        {"SELECT CAST(SUM(d + 22337203685476) AS VARCHAR(30)) FROM D",
         "Numeric overflow in SUM: result out of the DECIMAL range"},
        {"SELECT CAST(RUNSUM(d + 22337203685476) AS VARCHAR(30)) FROM D GROUP BY k",
         "Numeric overflow in RUNSUM: result out of the DECIMAL range"},
    };
    ExpectFirstValuesOrErrors([&](const std::string& sql) { return Rows(sql); }, cases);
}

// AVG of DATE and TIME over more rows than the columns' 32 bits can sum:
// 8,192 dates of 2024 and times around noon (1 and 2 ms after it: the
// engine's text gives the milliseconds unpadded), in one group and in two.
TEST_F(SelectCases, AveragesOfManyDatesAndTimesAreExact)
{
    ExecuteSql(*db_, "CREATE TABLE AV (g INTEGER, d DATE, t TIME)");
    ExecuteSql(*db_, "INSERT INTO AV VALUES (1, '2024-01-01', '12:00')");
    ExecuteSql(*db_, "INSERT INTO AV VALUES (2, '2024-01-03', '12:00:00.002')");
    for (int i = 0; i < 12; ++i)
        ExecuteSql(*db_, "INSERT INTO AV SELECT g, d, t FROM AV");
    EXPECT_EQ(Rows("SELECT COUNT(*), CAST(AVG(d) AS VARCHAR(12)), CAST(AVG(t) AS VARCHAR(12)) FROM AV"),
              (std::vector<SelectRow>{{"8192", "2024-01-02", "12:00:00.1"}}));
    EXPECT_EQ(Rows("SELECT g, CAST(AVG(d) AS VARCHAR(12)), CAST(AVG(t) AS VARCHAR(12)) FROM AV GROUP BY g "
                   "ORDER BY g"),
              (std::vector<SelectRow>{{"1", "2024-01-01", "12:00"}, {"2", "2024-01-03", "12:00:00.2"}}));
}

TEST_F(SelectCases, PreparationRefusesBadSelects)
{
    std::string manyOrder = "SELECT a FROM T ORDER BY a";
    for (int i = 0; i < 127; ++i)
        manyOrder += ", a";
    std::string manyGroup = "SELECT a FROM T GROUP BY a";
    for (int i = 0; i < 128; ++i)
        manyGroup += ", a";
    const struct {
        std::string Sql;
        const char* Message;
    } cases[] = {
        {"SELECT a, COUNT(*) FROM T", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT a FROM T ORDER BY s", "Expected column name but instead found s"},
        // ORDER BY names result columns: a source column inside an
        // expression column is not one.
        {"SELECT s || '|' || s FROM T ORDER BY s", "Expected column name but instead found s"},
        {"SELECT a FROM T ORDER BY 3", "Expected column number but instead found 3"},
        {"SELECT a FROM T HAVING a > 1", "A GROUP BY clause must exist in order to use the HAVING clause"},
        {"SELECT a FROM T UNION SELECT a, s FROM T",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match"},
        {manyOrder, "Maximum number of ORDER BY columns (127) exceeded"},
        {manyGroup, "Maximum number of GROUP BY columns (128) exceeded"},
        {"SELECT q FROM T", "Expected column name"},
        // IS NULL asks any value, a NULL written inside an expression of a
        // select list has no type; the list of types refused never offers
        // the NULL it refuses.
        {"SELECT a = NULL FROM T",
         "Expected Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
         "instead found NULL in SELECT"},
        {"SELECT UPPER(NULL) FROM T", "Expected Memo expression but instead found NULL in SELECT"},
        {"SELECT s || NULL FROM T",
         "Expected FixedChar, GUID, String, Memo, or BLOB expression but instead found NULL in SELECT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        const RaisedError error = PrepareError(c.Sql);
        EXPECT_EQ(error.Code, 11949);
        EXPECT_NE(error.Message.find(c.Message), std::string::npos) << error.Message;
    }
}

TEST_F(SelectCases, SurplusOrderByColumnIsNamedAtItsPosition)
{
    std::string sql = "SELECT a FROM T ORDER BY a";
    for (int i = 0; i < 126; ++i)
        sql += ", a";
    EXPECT_EQ(PrepareError(sql).Code, 0) << "127 columns fit";
    sql += ",  a";
    const RaisedError error = PrepareError(sql);
    EXPECT_EQ(error.Code, 11949);
    EXPECT_EQ(error.Column, static_cast<std::int32_t>(sql.size()));
}

TEST_F(SelectCases, SurplusGroupByColumnIsNamedAtItsPosition)
{
    std::string sql = "SELECT a FROM T GROUP BY a";
    for (int i = 0; i < 127; ++i)
        sql += ", a";
    EXPECT_EQ(PrepareError(sql).Code, 0) << "128 columns fit";
    sql += ",  a";
    const RaisedError error = PrepareError(sql);
    EXPECT_EQ(error.Code, 11949);
    EXPECT_NE(error.Message.find("Maximum number of GROUP BY columns (128) exceeded"), std::string::npos)
        << error.Message;
    EXPECT_EQ(error.Column, static_cast<std::int32_t>(sql.size()));
}

TEST_F(SelectCases, SourceTableFindsItsColumnsByName)
{
    auto statement = Prepare("SELECT a FROM T");
    const TQUELDASourceTable& table = *statement->QueryManager()->MasterSourceTable();
    EXPECT_EQ(table.FindField("a"), 1);
    EXPECT_EQ(table.FindField("S"), 2);
    EXPECT_EQ(table.FindField("q"), 0);
    EXPECT_EQ(table.FindField(""), 0);
    // An unknown column is the verifier's error at the column, with or
    // without a correlation name.
    for (const char* sql : {"SELECT T.q FROM T", "SELECT a FROM T WHERE q = 1", "SELECT a FROM T, U WHERE U.q = a"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(PrepareError(sql).Code, 11949);
    }
}

TEST_F(SelectCases, ResultColumnsAreNamedUniquely)
{
    const struct {
        const char* Sql;
        std::vector<std::string> Names;
    } cases[] = {
        {"SELECT a, a FROM T", {"a", "a_1"}},
        {"SELECT a AS RecordID, s AS recordhash FROM T", {"RecordID_1", "recordhash_1"}},
        {"SELECT COUNT(*), SUM(N), AVG(N), MIN(N) + 1 FROM A", {"Count Of Ort", "Sum Of N", "Average Of N", "Expression"}},
        {"SELECT a + 1, SUM(a + 1) AS Summe FROM T GROUP BY 1", {"Expression", "Summe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Columns(c.Sql), c.Names);
    }
}

TEST_F(SelectCases, ParametersAreBoundForEachExecution)
{
    auto statement = Prepare("SELECT a FROM T WHERE a > ? AND s <> ?");
    for (const auto& [low, expected] : std::vector<std::pair<std::int32_t, std::vector<SelectRow>>>{
             {1, {{"3"}}}, {0, {{"1"}, {"3"}}}, {3, {}}}) {
        SCOPED_TRACE(low);
        std::vector<std::uint8_t> bytes(1 + 4 + 1 + 8, 0);
        bytes[0] = 1;
        std::memcpy(bytes.data() + 1, &low, 4);
        bytes[5] = 1;
        std::memcpy(bytes.data() + 6, "y", 1);
        TQUELDAFieldDefinition first, second;
        first.DataType = dtInteger;
        first.DataSize = 4;
        second.DataType = dtString;
        second.DataSize = 8;
        second.Offset = 5;
        const TQUELDAFieldDefinition* definitions[] = {&first, &second};
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 2, definitions, {bytes, {}}, false, plan);
        ASSERT_NE(result, nullptr);
        std::vector<SelectRow> rows = CursorRows(*result);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected);
    }
}

TEST_F(SelectCases, RowLimitStopsPlainRowsAtTheLimit)
{
    EXPECT_EQ(Rows("SELECT a FROM T", 2), (std::vector<SelectRow>{{"1"}, {"2"}}));
    EXPECT_EQ(Rows("SELECT a FROM T", 0), (std::vector<SelectRow>{}));
    EXPECT_EQ(Rows("SELECT N FROM A ORDER BY N DESC", 3), (std::vector<SelectRow>{{"6"}, {"5"}, {"4"}}));
}

TEST_F(SelectCases, GroupJoinOverThreeTables)
{
    MakeTable("Adr", {{"AID", QUELDA_TYPE_INTEGER, 0, true}, {"ID", QUELDA_TYPE_STRING, 20}},
              {{"1", "eins"}, {"2", "zwei"}, {"3", "drei"}, {"4", "vier"}, {"5", "fuenf"}});
    MakeTable("Grp", {{"ID", QUELDA_TYPE_INTEGER, 0, true}, {"Bezeichnung", QUELDA_TYPE_STRING, 20}},
              {{"1", "Verein"}, {"2", "Familie"}});
    MakeTable("Mb", {{"PID", QUELDA_TYPE_INTEGER, 0, true}, {"GID", QUELDA_TYPE_INTEGER, 0, true}},
              {{"1", "1"}, {"2", "2"}, {"3", "1"}, {"3", "2"}, {"5", "1"}});
    std::vector<SelectRow> rows = Rows("SELECT a.AID, a.ID FROM Adr a JOIN Mb g ON (a.AID=g.PID) JOIN Grp p ON "
                                       "(g.GID=p.ID) WHERE p.Bezeichnung = 'Verein'");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<SelectRow>{{"1", "eins"}, {"3", "drei"}, {"5", "fuenf"}}));
}

TEST_F(SelectCases, MemoColumnsAreCopiedIntoTheResult)
{
    MakeTable("N", {{"k", QUELDA_TYPE_INTEGER}, {"notiz", 3, 0, false, 22}},
              {{"1", "erste Notiz"}, {"2", "NULL"}, {"3", std::string(3000, 'm')}});
    EXPECT_EQ(Rows("SELECT k, notiz FROM N ORDER BY k DESC"),
              (std::vector<SelectRow>{{"3", std::string(3000, 'm')}, {"2", "NULL"}, {"1", "erste Notiz"}}));
    EXPECT_EQ(Rows("SELECT * FROM N WHERE k = 1"), (std::vector<SelectRow>{{"1", "erste Notiz"}}));
}

TEST_F(SelectCases, LongExpressionTextIsCutWithItsTerminator)
{
    MakeTable("L", {{"t", QUELDA_TYPE_STRING, 300}}, {{std::string(300, 'a')}});
    const std::vector<SelectRow> rows = Rows("SELECT t + t + 'b' FROM L");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], std::string(512, 'a'));
}

TEST_F(SelectCases, AbortFromProgressStopsAndReportsFalse)
{
    std::vector<SelectRow> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({std::to_string(i)});
    MakeTable("M", {{"m", QUELDA_TYPE_INTEGER}}, many);
    auto statement = Prepare("SELECT m FROM M");
    int calls = 0;
    statement->OnAbortProgress = [&](std::uint16_t, bool& abort) {
        ++calls;
        abort = true;
    };
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, {}, {}, false, plan);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(result, nullptr);
    EXPECT_LT(result->RecordCount(), 200);
    EXPECT_FALSE(statement->QueryManager()->ExecuteQuery(result));
}

TEST_F(SelectCases, LiveResultIsTheSourceCursorWithItsFilter)
{
    auto statement = NewStatement();
    statement->SetWantLiveResult(true);
    statement->PrepareStatement("SELECT v, w FROM V WHERE v = 1");
    EXPECT_TRUE(statement->IsLiveResult());
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, {}, {}, true, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorRows(*result), (std::vector<SelectRow>{{"1", "p"}, {"1", "q"}}));
    EXPECT_NE(plan.find("Result set will be live"), std::string::npos) << plan;
}

// A NULL written as a column (as SQL allows it) is a column of NULLs. Its
// type is that of the same column of the first merged query that has one,
// else that of the NULL text '' (VARCHAR); an IN sub-select and INSERT ...
// SELECT take it as a NULL of any type.
TEST_F(SelectCases, NullWrittenAsAColumnGivesNullsTypedByItsPartner)
{
    struct NullCase {
        const char* Sql;
        std::vector<SelectRow> Rows; // sorted
        std::vector<std::uint8_t> Types;
    };
    const NullCase cases[] = {
        {"SELECT NULL FROM U", {{"NULL"}, {"NULL"}, {"NULL"}}, {QUELDA_TYPE_STRING}},
        {"SELECT a, NULL AS n FROM T", {{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}},
         {QUELDA_TYPE_INTEGER, QUELDA_TYPE_STRING}},
        {"SELECT DISTINCT NULL FROM U", {{"NULL"}}, {QUELDA_TYPE_STRING}},
        {"SELECT NULL, COUNT(*) FROM U", {{"NULL", "3"}}, {QUELDA_TYPE_STRING, QUELDA_TYPE_INTEGER}},
        {"SELECT NULL FROM U UNION SELECT a FROM T", {{"1"}, {"2"}, {"3"}, {"NULL"}}, {QUELDA_TYPE_INTEGER}},
        {"SELECT a FROM T UNION ALL SELECT NULL FROM U", {{"1"}, {"2"}, {"3"}, {"NULL"}, {"NULL"}, {"NULL"}},
         {QUELDA_TYPE_INTEGER}},
        {"SELECT NULL FROM T UNION ALL SELECT NULL FROM T UNION ALL SELECT s FROM T WHERE a = 1",
         {{"NULL"}, {"NULL"}, {"NULL"}, {"NULL"}, {"NULL"}, {"NULL"}, {"x"}}, {QUELDA_TYPE_STRING}},
        {"SELECT b FROM U WHERE b IN (SELECT NULL FROM T)", {}, {QUELDA_TYPE_INTEGER}},
        {"SELECT b FROM U WHERE b NOT IN (SELECT NULL FROM T)", {{"2"}, {"3"}, {"3"}}, {QUELDA_TYPE_INTEGER}},
    };
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(SortedRows(c.Sql), c.Rows);
        std::vector<std::uint8_t> types;
        for (std::uint16_t n = 1; n <= last_->ResultCursor()->FieldCount(); ++n)
            if (!last_->ResultCursor()->GetFieldDefinition(n)->Hidden)
                types.push_back(last_->ResultCursor()->GetFieldDefinition(n)->DataType);
        EXPECT_EQ(types, c.Types);
    }
    last_.reset();
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO V SELECT b, NULL FROM U"), 3);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM V WHERE w IS NULL AND v IN (2, 3)"), (std::vector<SelectRow>{{"3"}}));
}

TEST_F(SelectCases, ResultIsSavedIntoANewTable)
{
    auto save = [&](const char* sql, const char* table) {
        auto statement = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, {}, {}, false, plan);
        statement->SaveResultToTable("", table);
    };
    save("SELECT Ort, COUNT(*) AS Anzahl FROM A GROUP BY Ort", "Orte");
    EXPECT_EQ(Rows("SELECT Ort, Anzahl FROM Orte ORDER BY Ort"),
              (std::vector<SelectRow>{{"Berlin", "3"}, {"Bonn", "2"}, {"Celle", "1"}}));
    // Saving again replaces the table as a whole; while a statement still
    // reads it, it is in use.
    std::vector<std::string> tablesBefore, tablesAfter;
    db_->ListTableNames(tablesBefore);
    EXPECT_EQ(Raised([&] { save("SELECT Ort FROM A", "Orte"); }).Code, 11013);
    db_->ListTableNames(tablesAfter);
    EXPECT_EQ(tablesAfter, tablesBefore) << "the scratch copy is removed again";
    last_.reset();
    save("SELECT Ort, SUM(N) AS Anzahl FROM A WHERE N > 3 GROUP BY Ort", "Orte");
    EXPECT_EQ(Rows("SELECT Ort, Anzahl FROM Orte ORDER BY Ort"),
              (std::vector<SelectRow>{{"Bonn", "9"}, {"Celle", "6"}}));
}

TEST_F(SelectCases, AKilledSaveLeavesTheSavedTableAsItWas)
{
    {
        auto statement = Prepare("SELECT a FROM T");
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, {}, {}, false, plan);
        statement->SaveResultToTable("", "Kopie");
    }
    const std::vector<SelectRow> before = Rows("SELECT * FROM Kopie ORDER BY a");
    ASSERT_EQ(before.size(), 3u);
    std::vector<SelectRow> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({std::to_string(i)});
    MakeTable("Viele", {{"a", QUELDA_TYPE_INTEGER}}, many);
    const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
        auto statement = Prepare("SELECT a FROM Viele");
        statement->OnProgress = [&](std::uint16_t) { reached(); };
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, {}, {}, false, plan);
        statement->SaveResultToTable("", "Kopie", true);
    });
    EXPECT_TRUE(killed);
    EXPECT_EQ(Rows("SELECT * FROM Kopie ORDER BY a"), before);
}

TEST_F(SelectCases, JoinPlanDescribesTheJoinsAndTheirFilters)
{
    std::string plan;
    Rows("SELECT T.a FROM T, V WHERE T.a = V.v AND T.s = 'x'", -1, &plan);
    for (const char* line : {"Join Ordering", "The driver table is the", "INNER JOIN expression:",
                             "Costs ARE NOT being taken into account when executing this join",
                             "WHERE Clause Execution (Optimized and Un-Optimized)"})
        EXPECT_NE(plan.find(line), std::string::npos) << line << "\n" << plan;
}

} // namespace
} // namespace kvx::test

namespace kvx::test {
namespace {

class SelectSubQueries : public SelectTest {
protected:
    SelectSubQueries()
    {
        MakeCheckTables();
        MakeTable("V", {{"v", QUELDA_TYPE_INTEGER, 0, true}, {"w", QUELDA_TYPE_STRING, 10}},
                  {{"1", "p"}, {"1", "q"}, {"2", "p"}, {"NULL", "r"}});
    }
};

// IN and NOT IN with a sub-select that reads the outer row: the sub-select
// is run for every outer row, its columns bound to the outer tables.
TEST_F(SelectSubQueries, CorrelatedSubSelectsReadTheOuterRow)
{
    const std::vector<SelectRowsCase> cases = {
        {"SELECT T.a FROM T WHERE T.a IN (SELECT b FROM U WHERE U.b = T.a) ORDER BY T.a", {{"2"}, {"3"}}},
        {"SELECT s FROM T WHERE 3 IN (SELECT b FROM U WHERE U.b > T.a) ORDER BY s", {{"x"}, {"y"}}},
        {"SELECT a FROM T WHERE a NOT IN (SELECT b FROM U WHERE b >= T.a) ORDER BY a", {{"1"}}},
        // An index serves the outer row's value (a filter per outer row).
        {"SELECT a FROM T WHERE a IN (SELECT v FROM V WHERE V.v = T.a) ORDER BY a", {{"1"}, {"2"}}},
        {"SELECT a FROM T WHERE 'q' IN (SELECT w FROM V WHERE v = T.a - 0) ORDER BY a", {{"1"}}},
        // Un-optimised (row by row) and unqualified outer columns.
        {"SELECT a FROM T WHERE a IN (SELECT b FROM U WHERE b + 0 = T.a) ORDER BY a", {{"2"}, {"3"}}},
        {"SELECT Ort FROM A WHERE N - 1 IN (SELECT b FROM U WHERE b = N - 1) ORDER BY Ort", {{"Berlin"}, {"Bonn"}}},
        // Two levels: the inner sub-select reads the outermost row.
        {"SELECT a FROM T WHERE a IN (SELECT b FROM U WHERE b IN (SELECT N FROM A WHERE A.N = T.a)) ORDER BY a",
         {{"2"}, {"3"}}},
        // The same sub-select without correlation.
        {"SELECT a FROM T WHERE a IN (SELECT b FROM U WHERE b > 2) ORDER BY a", {{"3"}}},
    };
    for (const SelectRowsCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Rows(c.Sql, c.MaxRows), c.Expected);
    }
}

TEST_F(SelectSubQueries, SubSelectIsFilteredByTheInValue)
{
    std::string plan;
    EXPECT_EQ(Rows("SELECT T.a FROM T WHERE T.a IN (SELECT b FROM U) ORDER BY T.a", -1, &plan),
              (std::vector<SelectRow>{{"2"}, {"3"}}));
    const std::size_t section = plan.find("Sub-Query Execution\r\n-------------------\r\n\r\nThe expression:\r\n\r\n");
    ASSERT_NE(section, std::string::npos) << plan;
    EXPECT_EQ(plan.find("Sub-Query Execution", section + 1), std::string::npos) << "written once";
    const std::size_t cost = plan.find(" and is estimated to cost ", section);
    ASSERT_NE(cost, std::string::npos) << plan;
    EXPECT_NE(plan.find(" bytes per candidate row\r\n", cost), std::string::npos) << plan;
    EXPECT_LT(plan.find("Sub-Query Execution"), plan.find(">>>>> 2 rows affected in ")) << plan;
    // A correlated sub-select writes its lines once too, however many outer
    // rows it runs for.
    Rows("SELECT a FROM T WHERE a IN (SELECT b FROM U WHERE U.b = T.a)", -1, &plan);
    EXPECT_EQ(plan.find("Sub-Query Execution", plan.find("Sub-Query Execution") + 1), std::string::npos) << plan;
    EXPECT_EQ(plan.find("Sub-query", plan.find("Sub-query") + 1), std::string::npos) << plan;
}

} // namespace
} // namespace kvx::test

namespace kvx::test {
namespace {

// Join targets with an index on the joined column are read from the source
// row's key; the rows must be those of the same condition tested row by row
// (NOWHEREJOINS leaves it in the scan condition of a cartesian product).
class SelectIndexedJoins : public SelectTest {
protected:
    SelectIndexedJoins()
    {
        MakeTable("Src", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 10}, {"n", QUELDA_TYPE_INTEGER}},
                  {{"1", "abc", "1"}, {"2", "ABC", "2"}, {"3", "x", "3"}, {"NULL", "NULL", "4"}, {"9", "y", "5"}});
        std::vector<SelectRow> target;
        for (int i = 0; i < 40; ++i)
            target.push_back({std::to_string(i % 9), i % 5 == 0 ? "ABC" : (i % 5 == 1 ? "abc" : "z"),
                              std::to_string(i)});
        target.push_back({"NULL", "NULL", "100"});
        MakeTable("Tgt", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"name", QUELDA_TYPE_STRING, 10, true},
                          {"n", QUELDA_TYPE_INTEGER}},
                  target);
    }
};

TEST_F(SelectIndexedJoins, IndexReadTargetsGiveTheRowsOfTheCondition)
{
    const struct {
        const char* Join;
        const char* Where;
    } cases[] = {
        {"Src INNER JOIN Tgt ON Src.k = Tgt.k", "Src.k = Tgt.k"},
        {"Src INNER JOIN Tgt ON Tgt.k = Src.k", "Src.k = Tgt.k"},
        {"Src INNER JOIN Tgt ON Src.name = Tgt.name", "Src.name = Tgt.name"},
        {"Src INNER JOIN Tgt ON Src.k = Tgt.k AND Tgt.n > 20", "Src.k = Tgt.k AND Tgt.n > 20"},
        {"Src INNER JOIN Tgt ON Src.k = Tgt.k AND Tgt.name = 'z'", "Src.k = Tgt.k AND Tgt.name = 'z'"},
        {"Src INNER JOIN Tgt ON Src.k = Tgt.k AND Src.n < Tgt.n", "Src.k = Tgt.k AND Src.n < Tgt.n"},
        {"Src INNER JOIN Tgt ON Src.k + 1 = Tgt.k", "Src.k + 1 = Tgt.k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Join);
        const std::vector<SelectRow> expected =
            SortedRows(std::string("SELECT Src.n, Tgt.n FROM Src, Tgt WHERE ") + c.Where + " NOWHEREJOINS");
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(SortedRows(std::string("SELECT Src.n, Tgt.n FROM ") + c.Join + " NOJOINOPTIMIZE"), expected);
        EXPECT_EQ(SortedRows(std::string("SELECT Src.n, Tgt.n FROM ") + c.Join), expected);
    }
}

TEST_F(SelectIndexedJoins, OuterRowsWithoutKeyOrMatchKeepTheirRow)
{
    // k 9 has no target; a NULL k finds what the condition itself finds.
    const std::size_t nullMatches =
        Rows("SELECT Tgt.n FROM Src, Tgt WHERE Src.k = Tgt.k AND Src.n = 4 NOWHEREJOINS").size();
    EXPECT_EQ(SortedRows("SELECT Src.n, COUNT(Tgt.n) FROM Src LEFT OUTER JOIN Tgt ON Src.k = Tgt.k GROUP BY Src.n"),
              (std::vector<SelectRow>{
                  {"1", "5"}, {"2", "5"}, {"3", "5"}, {"4", std::to_string(nullMatches)}, {"5", "0"}}));
    // Deleted target records are not read.
    auto remove = Prepare("DELETE FROM Tgt WHERE k = 1 AND n > 10");
    TQUELDACursor* none = nullptr;
    std::string plan;
    remove->ExecuteStatement(none, 0, {}, {}, false, plan);
    EXPECT_EQ(SortedRows("SELECT Tgt.n FROM Src INNER JOIN Tgt ON Src.k = Tgt.k WHERE Src.n = 1"),
              (std::vector<SelectRow>{{"1"}, {"10"}}));
}

} // namespace
} // namespace kvx::test

namespace kvx::test {
namespace {

class SelectBlankBlobs : public SelectTest {
};

// A memo or BLOB without content is NULL, whether it was never written or
// written empty: IS NULL finds it wherever the condition is tested.
TEST_F(SelectBlankBlobs, BlankBlobsAreNull)
{
    MakeTable("N", {{"k", QUELDA_TYPE_INTEGER}, {"notiz", 3, 0, false, 22}, {"bild", 3}},
              {{"1", "Text", "abc"}, {"2", "NULL", "NULL"}, {"3", "", ""}});
    MakeTable("K", {{"k", QUELDA_TYPE_INTEGER}}, {{"1"}, {"2"}, {"3"}});
    const std::vector<SelectRowsCase> cases = {
        {"SELECT k FROM N WHERE notiz IS NULL ORDER BY k", {{"2"}, {"3"}}},
        {"SELECT k FROM N WHERE bild IS NULL ORDER BY k", {{"2"}, {"3"}}},
        {"SELECT k FROM N WHERE notiz IS NOT NULL ORDER BY k", {{"1"}}},
        {"SELECT N.k FROM K, N WHERE K.k = N.k AND N.notiz IS NULL ORDER BY N.k", {{"2"}, {"3"}}},
        {"SELECT k, notiz FROM N WHERE k > 1 ORDER BY k", {{"2", "NULL"}, {"3", "NULL"}}},
    };
    for (const SelectRowsCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Rows(c.Sql, c.MaxRows), c.Expected);
    }
}

} // namespace
} // namespace kvx::test
