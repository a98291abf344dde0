// SELECT end to end on real tables: joins (inner, left outer, cartesian,
// joins taken from WHERE), star expansion, grouping with aggregates and
// HAVING, DISTINCT, ORDER BY with TOP, the row limit, set operations and
// the plan text.
#include "tests/engine/sql/SelectFixture.h"

#include "engine/foundation/errors/ErrorCodes.h"

#include <gtest/gtest.h>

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

TEST_F(SelectExecution, GroupByPlanNamesTablesGroupingAndRows)
{
    std::string plan;
    Rows("SELECT Ort, COUNT(*), SUM(N), AVG(N) FROM A GROUP BY Ort", -1, &plan);
    for (const char* line : {"Tables Involved\r\n---------------\r\n", "A (A) table opened shared, has 6 rows",
                             "Result set will consist of one or more grouped rows",
                             "Result set will be grouped by the following column(s) using a temporary index:"})
        EXPECT_NE(plan.find(line), std::string::npos) << line << "\n" << plan;
    const std::size_t trailer = plan.rfind(">>>>> 3 rows affected in ");
    ASSERT_NE(trailer, std::string::npos) << plan;
    EXPECT_EQ(plan.find("=====", trailer - 90 < plan.size() ? trailer - 90 : 0) < trailer, true);
}

} // namespace
} // namespace kvx::test
