// IN lists of constants: the rows of IN and NOT IN over integers, numbers of
// mixed types, texts and dates, with NULL items, repeated items and lists of
// thousands, answered alike by a table without an index (each row tested)
// and by its copy with indexes on the columns (the index's key ranges); and
// sub-selects nested as deep as the engine allows, each narrowing the rows.
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"

#include "engine/expr/tokens/ExprTree.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

class InList : public SelectTest {
protected:
    void SetUp() override
    {
        const char* const rows[] = {
            "1, 10, 1.5, 'Anna', '2020-01-31'",  "2, 20, 2.5, 'bert', '2020-02-01'",
            "3, NULL, NULL, NULL, NULL",         "4, 30, 1.5, 'Anna-Lena', '2021-06-15'",
            "5, 20, -3, 'Zora', '2020-01-31'",   "6, 40000, 10, 'anna', '1999-12-31'",
        };
        for (const char* table : {"W", "WI"}) {
            ExecuteSql(*db_, std::string("CREATE TABLE ") + table +
                                 " (k INTEGER, n INTEGER, f FLOAT, v VARCHAR(20), dt DATE)");
            for (const char* row : rows)
                ExecuteSql(*db_, std::string("INSERT INTO ") + table + " VALUES (" + row + ")");
        }
        for (const char* column : {"n", "f", "v", "dt"})
            ExecuteSql(*db_, std::string("CREATE INDEX By_") + column + " ON WI (" + column + ")");
    }

    // The k of the rows of `table` that pass, ascending, joined by ",".
    std::string Passing(const std::string& table, const std::string& where)
    {
        std::vector<int> keys;
        for (const SelectRow& row : Rows("SELECT k FROM " + table + " WHERE " + where))
            keys.push_back(std::stoi(row.at(0)));
        last_.reset();
        return JoinedKeys(keys);
    }

    struct Case {
        std::string Where;
        const char* Passing;
    };

    // Each condition on the table without an index and on the indexed one.
    void ExpectCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Where.substr(0, 200));
            EXPECT_EQ(Passing("W", c.Where), c.Passing);
            EXPECT_EQ(Passing("WI", c.Where), c.Passing);
        }
    }
};

// "n IN (first, first + step, ...)" with `count` numbers, the ones in `skip` left out.
std::string NumberList(int first, int step, int count, const std::vector<int>& skip = {})
{
    std::string out;
    for (int i = 0, n = first; i < count; ++i, n += step)
        if (std::find(skip.begin(), skip.end(), n) == skip.end())
            out += (out.empty() ? "" : ", ") + std::to_string(n);
    return "(" + out + ")";
}

// 'Text 0', 'Text 1', ... with `count` texts.
std::string TextList(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? ", 'Text " : "'Text ") + std::to_string(i) + "'";
    return out;
}

TEST_F(InList, ListsOfEachKindWithNullsAndRepeatsGiveTheSameRowsWithAndWithoutAnIndex)
{
    ExpectCases({
        // Short lists are compared item by item, longer ones searched.
        {"n IN (10, 30)", "1,4"},
        {"n IN (1, 2, 3, 10, 20, 5, 6, 7, 8)", "1,2,5"},
        {"n IN (20, 20, 20, 20, 20, 20, 20, 20, 20, 20)", "2,5"},
        {"n IN (99, 98, 97, 96, 95, 94, 93, 92, 91)", ""},
        // Two NULLs are equal; NULL differs from every value.
        {"n IN (NULL, 10)", "1,3"},
        {"n IN (NULL, 1, 2, 3, 4, 5, 6, 7, 30)", "3,4"},
        {"n IN (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)", "3"},
        {"n NOT IN (1, 2, 3, 4, 5, 6, 7, 8, 10)", "2,3,4,5,6"},
        {"n NOT IN (NULL, 1, 2, 3, 4, 5, 6, 7, 10)", "2,4,5,6"},
        {"n NOT IN (NULL, 10)", "2,4,5,6"},
        // Numbers of other types than the column's.
        {"n IN (10, 2.5, 30, 40000, 1, 2, 3, 4, 5)", "1,4,6"},
        {"f IN (1.5, 10, 2, 3, 4, 5, 6, 7, 8)", "1,4,6"},
        {"f IN (-3, 2.5, 0, 0.5, 7, 7.5, 8, 8.5, 9)", "2,5"},
        {"f NOT IN (1.5, 10, 2, 3, 4, 5, 6, 7, 8)", "2,3,5"},
        // Texts compare with case; dates.
        {"v IN ('Anna', 'Zora', 'x1', 'x2', 'x3', 'x4', 'x5', 'x6', 'x7')", "1,5"},
        {"v NOT IN ('Anna', 'Zora', 'x1', 'x2', 'x3', 'x4', 'x5', 'x6', 'x7')", "2,3,4,6"},
        {"v IN ('anna', 'bert', NULL, 'a', 'b', 'c', 'd', 'e', 'f')", "2,3,6"},
        {"dt IN ('2020-01-31', '1999-12-31', '2000-01-01', '2001-01-01', '2002-01-01', '2003-01-01', "
         "'2004-01-01', '2005-01-01')",
         "1,5,6"},
        // The list beside other conditions.
        {"n IN (10, 20, 30, 40, 50, 60, 70, 80, 90) AND f > 2", "2"},
        {"k = 6 OR n IN (10, 20, 30, 40, 50, 60, 70, 80, 90)", "1,2,4,5,6"},
    });
}

TEST_F(InList, ListsOfThousandsOfItemsFindTheirRows)
{
    ExpectCases({
        {"n IN " + NumberList(0, 10, 5000, {20}), "1,4,6"},
        {"n NOT IN " + NumberList(0, 10, 5000, {20}), "2,3,5"},
        {"n IN " + NumberList(49990, -10, 5000, {10, 30}), "2,5,6"},
        {"n IN " + NumberList(100000, 1, 5000), ""},
        {"v IN ('bert', " + TextList(5000) + ")", "2"},
        {"v NOT IN ('bert', " + TextList(5000) + ")", "1,3,4,5,6"},
    });
}

TEST_F(InList, SubSelectsNestedToTheBoundEachNarrowTheRows)
{
    // Level i keeps the rows with k > i among those of the level below; the
    // innermost keeps k < 6.
    const int depth = QUELDAMaxSubSelectDepth;
    std::string sql = "k IN (";
    for (int i = 1; i < depth; ++i)
        sql += "SELECT k FROM W WHERE k > " + std::to_string(i % 3) + " AND k IN (";
    sql += "SELECT k FROM WI WHERE k < 6" + std::string(static_cast<std::size_t>(depth), ')');
    ExpectCases({{sql, "3,4,5"}});
}

} // namespace
} // namespace kvx::test
