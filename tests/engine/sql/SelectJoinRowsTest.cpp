// Joins of three and more tables made by SQL statements: the rows every
// table order gives, joins whose target or source is empty, answers that
// must not change with an index, conditional functions in aggregates and
// single-row results of aggregates beside constants.
#include "tests/engine/sql/SelectFixture.h"

#include "engine/storage/cursor/Cursor.h"
#include "platform/rtl/Win1252.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>

namespace kvx::test {
namespace {

struct JoinRowsCase {
    const char* Sql;
    std::vector<SelectRow> Expected; // compared as a multiset
};

class SelectJoinRows : public SelectTest {
protected:
    // Each query's rows, compared as a multiset.
    void ExpectRows(const std::vector<JoinRowsCase>& cases)
    {
        for (const JoinRowsCase& c : cases) {
            SCOPED_TRACE(c.Sql);
            std::vector<SelectRow> expected = c.Expected;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(SortedRows(c.Sql), expected);
        }
    }

    // Runs statements that give no result (CREATE, INSERT), separated by ";".
    void Script(const std::string& script)
    {
        std::size_t from = 0;
        while (from < script.size()) {
            std::size_t end = script.find(';', from);
            if (end == std::string::npos)
                end = script.size();
            const std::string statement = script.substr(from, end - from);
            if (statement.find_first_not_of(' ') != std::string::npos)
                Rows(statement);
            from = end + 1;
        }
    }
};

// An index join into a table started from an empty source has no key to
// read from: no rows, no crash.
TEST_F(SelectJoinRows, IndexJoinFromAnEmptySourceGivesNoRows)
{
    Script("CREATE TABLE t1(e INTEGER); CREATE TABLE t3(a INTEGER); CREATE TABLE t9(a INTEGER);"
           "CREATE INDEX t3a ON t3(a); INSERT INTO t9 VALUES(1); INSERT INTO t3 VALUES(2)");
    EXPECT_EQ(Rows("SELECT t1.e FROM t9, t3, t1 WHERE t3.a=t1.e"), std::vector<SelectRow>{});
    EXPECT_EQ(Rows("SELECT t1.e FROM t9, t1, t3 WHERE t3.a=t1.e"), std::vector<SelectRow>{});
    Script("INSERT INTO t1 VALUES(2); INSERT INTO t1 VALUES(3)");
    EXPECT_EQ(SortedRows("SELECT t1.e, t9.a FROM t9, t3, t1 WHERE t3.a=t1.e"), (std::vector<SelectRow>{{"2", "1"}}));
}

// A chain of joins whose re-rooting would close a cycle in the join graph.
TEST_F(SelectJoinRows, ChainOverSixTablesIsReRootedWithoutACycle)
{
    Script("CREATE TABLE t1(a INTEGER, b INTEGER); CREATE TABLE t2(a INTEGER, b INTEGER);"
           "CREATE TABLE t3(a INTEGER, b INTEGER); CREATE TABLE t5(a INTEGER, b INTEGER);"
           "CREATE TABLE t6(a INTEGER, b INTEGER); CREATE TABLE t7(a INTEGER, b INTEGER);"
           "INSERT INTO t1 VALUES(1, 2); INSERT INTO t5 VALUES(3, 4)");
    const char* query =
        "SELECT t1.a FROM t1, t2, t3, t5, t6, t7 WHERE t3.b=t6.a AND t6.b=t7.a AND t5.b=t3.a AND t2.b=t5.a";
    EXPECT_EQ(Rows(query), std::vector<SelectRow>{});
    Script("INSERT INTO t2 VALUES(5, 3); INSERT INTO t3 VALUES(4, 6); INSERT INTO t6 VALUES(6, 7);"
           "INSERT INTO t7 VALUES(7, 8); INSERT INTO t7 VALUES(9, 9)");
    EXPECT_EQ(Rows(query), (std::vector<SelectRow>{{"1"}}));
}

// An inner join with no matching target record has no rows, wherever the
// table stands in the join order; only a left outer join keeps its source.
TEST_F(SelectJoinRows, InnerJoinWithAnEmptyTargetHasNoRows)
{
    Script("CREATE TABLE a(x INTEGER); CREATE TABLE b(x INTEGER); CREATE TABLE c(x INTEGER);"
           "INSERT INTO a VALUES(1); INSERT INTO b VALUES(1)");
    ExpectRows({
        {"SELECT a.x FROM a, b, c WHERE b.x=c.x", {}},
        {"SELECT a.x FROM a, b JOIN c ON b.x=c.x", {}},
        {"SELECT a.x FROM a, c, b WHERE b.x=c.x", {}},
        {"SELECT a.x FROM b, c, a WHERE b.x=c.x", {}},
        {"SELECT a.x FROM a, b, c", {}},
        {"SELECT a.x FROM a, b LEFT OUTER JOIN c ON b.x=c.x", {{"1"}}},
        {"SELECT a.x FROM a, b, c WHERE a.x=b.x", {}},
    });
}

// The rows of a join do not depend on the order of the FROM list, on a
// table joined without a condition, or on the index that reads a target.
TEST_F(SelectJoinRows, EveryTableOrderGivesTheSameRows)
{
    Script("CREATE TABLE p(a INTEGER); CREATE TABLE q(a INTEGER, b INTEGER); CREATE TABLE r(a INTEGER, b INTEGER);"
           "CREATE TABLE s(a INTEGER, b INTEGER);"
           "INSERT INTO p VALUES(1); INSERT INTO p VALUES(2);"
           "INSERT INTO q VALUES(1, 10); INSERT INTO q VALUES(2, 20); INSERT INTO q VALUES(3, 40);"
           "INSERT INTO r VALUES(10, 100); INSERT INTO r VALUES(20, 200); INSERT INTO r VALUES(30, 100);"
           "INSERT INTO s VALUES(100, 1); INSERT INTO s VALUES(100, 2); INSERT INTO s VALUES(300, 3)");
    const std::vector<SelectRow> expected = {{"1", "1", "10", "1"}, {"1", "1", "10", "2"}, {"2", "1", "10", "1"},
                                             {"2", "1", "10", "2"}};
    const char* columns = "SELECT p.a, q.a, r.a, s.b FROM ";
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "not indexed");
        if (indexed)
            Script("CREATE INDEX qb ON q(b); CREATE INDEX ra ON r(a); CREATE INDEX sa ON s(a);"
                   "CREATE INDEX rb ON r(b)");
        for (const char* from : {"p, q, s, r", "p, q, r, s", "s, r, q, p", "r, p, s, q", "q, s, p, r"}) {
            SCOPED_TRACE(from);
            EXPECT_EQ(SortedRows(std::string(columns) + from + " WHERE r.b=s.a AND q.b=r.a"), expected);
            EXPECT_EQ(SortedRows(std::string(columns) + from + " WHERE q.b=r.a AND s.a=r.b"), expected);
        }
        EXPECT_EQ(SortedRows("SELECT q.a, r.a, s.b FROM q, s, r WHERE r.b=s.a AND q.b=r.a"),
                  (std::vector<SelectRow>{{"1", "10", "1"}, {"1", "10", "2"}}));
    }
}

// A bare column name stands for the first table in the FROM list that has
// it (ignoring case), with few tables and with many; a qualified name for
// its own table; a name no table has is refused alike either way.
TEST_F(SelectJoinRows, BareColumnNamesBindToTheFirstTableThatHasThem)
{
    Script("CREATE TABLE t1(a INTEGER, b INTEGER); CREATE TABLE t2(b INTEGER, c INTEGER);"
           "CREATE TABLE t3(c INTEGER, d INTEGER); CREATE TABLE t4(D INTEGER, e INTEGER);"
           "CREATE TABLE t5(e INTEGER, A INTEGER); CREATE TABLE t6(f INTEGER); CREATE TABLE t7(g INTEGER);"
           "CREATE TABLE t8(h INTEGER);"
           "INSERT INTO t1 VALUES(1, 2); INSERT INTO t2 VALUES(20, 30); INSERT INTO t3 VALUES(300, 400);"
           "INSERT INTO t4 VALUES(4000, 5000); INSERT INTO t5 VALUES(50000, 60000); INSERT INTO t6 VALUES(6);"
           "INSERT INTO t7 VALUES(7); INSERT INTO t8 VALUES(8)");
    ExpectRows({
        {"SELECT a, b FROM t1, t2", {{"1", "2"}}},
        {"SELECT b, a FROM t2, t1", {{"20", "1"}}},
        {"SELECT c, d, e FROM t4, t3, t5", {{"300", "4000", "5000"}}},
        {"SELECT a, b, c, d, e, f, g, h FROM t1, t2, t3, t4, t5, t6, t7, t8",
         {{"1", "2", "30", "400", "5000", "6", "7", "8"}}},
        {"SELECT a, b, c, d, e FROM t5, t4, t3, t2, t1, t6, t7, t8", {{"60000", "20", "300", "4000", "50000"}}},
        {"SELECT A, B, C, D, E FROM t6, t2, t5, t1, t3, t4, t7, t8", {{"60000", "20", "30", "400", "50000"}}},
        {"SELECT t1.a, t5.a, t2.b, b FROM t8, t7, t6, t5, t4, t3, t2, t1", {{"1", "60000", "20", "20"}}},
        {"SELECT x.a, y.b, b, c FROM t1 x, t3, t2 y, t4, t5, t6, t7, t8 WHERE d = 400 AND e = 5000",
         {{"1", "20", "2", "300"}}},
        {"SELECT a FROM t1, t2, t3, t4, t5, t6, t7, t8 WHERE e = 50000", {}},
        {"SELECT a, e FROM t5, t4 WHERE a IN (SELECT a FROM t2, t1, t3, t4, t5, t6, t7, t8 WHERE c = 300)", {}},
        {"SELECT b FROM t2, t3, t4, t1 WHERE a IN (SELECT a FROM t3, t4, t1, t2, t5, t6, t7, t8 WHERE c = 300)",
         {{"20"}}},
    });
    const RaisedError few = RunError("SELECT z FROM t1, t2");
    const RaisedError many = RunError("SELECT z FROM t1, t2, t3, t4, t5, t6, t7, t8");
    EXPECT_NE(few.Code, 0);
    EXPECT_EQ(many.Code, few.Code);
    EXPECT_EQ(many.Message, few.Message);
    EXPECT_NE(many.Message.find('z'), std::string::npos) << many.Message;
    EXPECT_EQ(RunError("SELECT t1.c FROM t1, t2, t3, t4, t5, t6, t7, t8").Code, few.Code);
}

// A prepared join runs again with other parameters: the chain of joins is
// made anew for each execution from the same conditions.
TEST_F(SelectJoinRows, PreparedJoinRunsAgainWithOtherParameters)
{
    Script("CREATE TABLE a(x INTEGER); CREATE TABLE b(x INTEGER, y INTEGER); CREATE TABLE c(y INTEGER);"
           "INSERT INTO a VALUES(1); INSERT INTO a VALUES(2); INSERT INTO a VALUES(3);"
           "INSERT INTO b VALUES(1, 10); INSERT INTO b VALUES(2, 20); INSERT INTO b VALUES(3, 30);"
           "INSERT INTO c VALUES(10); INSERT INTO c VALUES(30); INSERT INTO c VALUES(30)");
    auto statement = Prepare("SELECT a.x, c.y FROM c, a, b WHERE b.y = c.y AND a.x = b.x AND a.x >= ?");
    for (const auto& [low, expected] : std::vector<std::pair<std::int32_t, std::vector<SelectRow>>>{
             {1, {{"1", "10"}, {"3", "30"}, {"3", "30"}}}, {2, {{"3", "30"}, {"3", "30"}}}, {4, {}}}) {
        SCOPED_TRACE(low);
        std::vector<SelectRow> rows = RowsWithInteger(*statement, low);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected);
    }
}

// Join conditions between columns of different types compare the values
// as they are: 2.5 never equals an INTEGER, and a source row whose value
// is NULL does not change how the next rows are compared.
TEST_F(SelectJoinRows, JoinsBetweenTypesCompareTheValuesAsTheyAre)
{
    Script("CREATE TABLE i(k INTEGER, n INTEGER); CREATE TABLE f(k FLOAT, n INTEGER);"
           "INSERT INTO i VALUES(2, 1); INSERT INTO i VALUES(3, 2); INSERT INTO i VALUES(NULL, 3);"
           "INSERT INTO f VALUES(2.5, 1); INSERT INTO f VALUES(2.0, 2); INSERT INTO f VALUES(-1.0, 3);"
           "INSERT INTO f VALUES(NULL, 4); INSERT INTO f VALUES(3.0, 5)");
    const std::vector<JoinRowsCase> cases = {
        {"SELECT i.n, f.n FROM i, f WHERE i.k = f.k", {{"1", "2"}, {"2", "5"}, {"3", "4"}}},
        {"SELECT i.n, f.n FROM f, i WHERE f.k = i.k", {{"1", "2"}, {"2", "5"}, {"3", "4"}}},
        {"SELECT i.n, f.n FROM i JOIN f ON i.k = f.k", {{"1", "2"}, {"2", "5"}, {"3", "4"}}},
        {"SELECT i.n, f.n FROM f LEFT OUTER JOIN i ON f.k = i.k",
         {{"1", "2"}, {"2", "5"}, {"3", "4"}, {"NULL", "1"}, {"NULL", "3"}}},
        {"SELECT i.n, f.n FROM i, f WHERE i.n < f.k AND i.k = f.n", {{"1", "2"}}},
    };
    ExpectRows(cases);
    // A number against a column of another type, with and without index.
    const std::vector<JoinRowsCase> literals = {
        {"SELECT n FROM i WHERE k = 2.5", {}},
        {"SELECT n FROM i WHERE k < 2.5", {{"1"}}},
        {"SELECT n FROM i WHERE k > 2.5", {{"2"}}},
        {"SELECT n FROM i WHERE k <> 2.5", {{"1"}, {"2"}, {"3"}}},
        {"SELECT n FROM i WHERE k IN (2.5, 3.0)", {{"2"}}},
        {"SELECT n FROM i WHERE k BETWEEN 2.5 AND 3.5", {{"2"}}},
        {"SELECT n FROM i WHERE k = 3.0", {{"2"}}},
    };
    ExpectRows(literals);
    Script("CREATE INDEX ik ON i(k); CREATE INDEX fk ON f(k); CREATE INDEX in_ ON i(n); CREATE INDEX fn ON f(n)");
    ExpectRows(literals);
    SCOPED_TRACE("indexes");
    ExpectRows(cases);
}

// WHERE tests the rows of an outer join after the join: a condition on
// the outer target is not a join below it, and a table listed after the
// outer join combines with every joined row, matched or not.
TEST_F(SelectJoinRows, WhereConditionsOnOuterJoinsTestTheJoinedRows)
{
    Script("CREATE TABLE a(x INTEGER); CREATE TABLE b(x INTEGER, y INTEGER); CREATE TABLE c(y INTEGER);"
           "INSERT INTO a VALUES(1); INSERT INTO a VALUES(2); INSERT INTO b VALUES(1, 5);"
           "INSERT INTO c VALUES(5); INSERT INTO c VALUES(NULL); CREATE TABLE d(y INTEGER); INSERT INTO d VALUES(5)");
    ExpectRows({
        {"SELECT a.x, b.y, c.y FROM a LEFT OUTER JOIN b ON a.x = b.x, c",
         {{"1", "5", "5"}, {"1", "5", "NULL"}, {"2", "NULL", "5"}, {"2", "NULL", "NULL"}}},
        {"SELECT a.x, c.y FROM a LEFT OUTER JOIN b ON a.x = b.x, c WHERE b.y = c.y",
         {{"1", "5"}, {"2", "NULL"}}},
        {"SELECT a.x FROM a LEFT OUTER JOIN b ON a.x = b.x, c WHERE c.y = b.y AND c.y = 5", {{"1"}}},
        {"SELECT COUNT(*) FROM c, a LEFT OUTER JOIN b ON a.x = b.x WHERE b.y = c.y", {{"2"}}},
        {"SELECT a.x, c.y FROM a LEFT OUTER JOIN b ON a.x = b.x, c, d WHERE c.y = d.y",
         {{"1", "5"}, {"2", "5"}}},
    });
}

// An ON condition that compares two columns of the joined table alone
// holds for every row; a JOIN after a LEFT OUTER JOIN joins the rows of
// the outer join, matched or not.
TEST_F(SelectJoinRows, OnConditionsOfTheTargetAloneAndJoinsAfterOuterJoins)
{
    Script("CREATE TABLE p(k INTEGER, s VARCHAR(4)); CREATE TABLE q(k INTEGER, lo INTEGER, hi FLOAT, s VARCHAR(4));"
           "CREATE TABLE r(k FLOAT);"
           "INSERT INTO p VALUES(1, 'a'); INSERT INTO p VALUES(2, 'b'); INSERT INTO p VALUES(3, 'c');"
           "INSERT INTO q VALUES(1, 4, 3.5, 'a'); INSERT INTO q VALUES(2, 1, 3.0, 'a');"
           "INSERT INTO q VALUES(3, NULL, 1.0, 'b');"
           "INSERT INTO r VALUES(1.0); INSERT INTO r VALUES(3.0)");
    ExpectRows({
        {"SELECT p.k, q.k FROM p JOIN q ON p.s = q.s AND q.lo <= q.hi", {{"1", "2"}}},
        {"SELECT p.k, q.k FROM p, r JOIN q ON p.s = q.s AND q.lo <= q.hi", {{"1", "2"}, {"1", "2"}}},
        {"SELECT p.k, q.k FROM p LEFT OUTER JOIN q ON p.s = q.s AND q.lo <= q.hi",
         {{"1", "2"}, {"2", "NULL"}, {"3", "NULL"}}},
        {"SELECT p.k, q.k, r.k FROM p LEFT OUTER JOIN q ON p.k = q.k JOIN r ON q.hi = r.k",
         {{"2", "2", "3"}, {"3", "3", "1"}}},
        {"SELECT p.k, r.k FROM p LEFT OUTER JOIN q ON p.k = q.k + 5 JOIN r ON q.hi = r.k", {}},
    });
}

// A LEFT OUTER JOIN whose ON reads an earlier outer join's target tests
// that ON on every row of the earlier join, its row of NULLs where it found
// no match as well: each matching row of the later target joins it, not
// only the first, with and without an index on that target.
TEST_F(SelectJoinRows, OuterJoinOnAnUnmatchedOuterJoinJoinsEveryMatch)
{
    Script("CREATE TABLE t2(d INTEGER); CREATE TABLE t4(a INTEGER); CREATE TABLE t3(a INTEGER);"
           "CREATE TABLE t5(a INTEGER);"
           "INSERT INTO t2 VALUES(1); INSERT INTO t2 VALUES(7); INSERT INTO t4 VALUES(7);"
           "INSERT INTO t3 VALUES(3); INSERT INTO t3 VALUES(5); INSERT INTO t3 VALUES(9);"
           "INSERT INTO t5 VALUES(5); INSERT INTO t5 VALUES(6)");
    const std::vector<JoinRowsCase> cases = {
        {"SELECT t2.d, t3.a FROM t2 LEFT OUTER JOIN t4 ON t4.a = t2.d LEFT OUTER JOIN t3 ON t3.a > 0 AND t4.a IS NULL",
         {{"1", "3"}, {"1", "5"}, {"1", "9"}, {"7", "NULL"}}},
        {"SELECT t2.d, t3.a FROM t2 LEFT OUTER JOIN t4 ON t4.a = t2.d LEFT OUTER JOIN t3 ON t3.a > COALESCE(t4.a, 0)",
         {{"1", "3"}, {"1", "5"}, {"1", "9"}, {"7", "9"}}},
        {"SELECT t2.d, t3.a FROM t2 LEFT OUTER JOIN t4 ON t4.a = t2.d LEFT OUTER JOIN t3 ON t3.a > 4 AND t4.a IS NULL",
         {{"1", "5"}, {"1", "9"}, {"7", "NULL"}}},
        {"SELECT t2.d, t3.a FROM t2 LEFT OUTER JOIN t4 ON t4.a = t2.d LEFT OUTER JOIN t3 ON t3.a > 9 AND t4.a IS NULL",
         {{"1", "NULL"}, {"7", "NULL"}}},
        // Three outer joins deep: each level joins every row of the one above.
        {"SELECT t2.d, t3.a, t5.a FROM t2 LEFT OUTER JOIN t4 ON t4.a = t2.d LEFT OUTER JOIN t3 ON t3.a > "
         "COALESCE(t4.a, 4) LEFT OUTER JOIN t5 ON t5.a <= t3.a",
         {{"1", "5", "5"}, {"1", "9", "5"}, {"1", "9", "6"}, {"7", "9", "5"}, {"7", "9", "6"}}},
        {"SELECT t2.d, t3.a, t5.a FROM t2 LEFT OUTER JOIN t4 ON t4.a = t2.d LEFT OUTER JOIN t3 ON t3.a = t4.a "
         "LEFT OUTER JOIN t5 ON t5.a > COALESCE(t3.a, 5)",
         {{"1", "NULL", "6"}, {"7", "NULL", "6"}}},
        {"SELECT COUNT(*) FROM t2 LEFT OUTER JOIN t4 ON t4.a = t2.d LEFT OUTER JOIN t3 ON t4.a IS NULL", {{"4"}}},
    };
    ExpectRows(cases);
    Script("CREATE INDEX t3a ON t3(a); CREATE INDEX t5a ON t5(a); CREATE INDEX t4a ON t4(a)");
    ExpectRows(cases);
}

// A join hung on a table beside the one its ON also reads (the inner
// joins re-rooted at a smaller table, or a join after an outer join moved
// up to the driver) finds its rows for every row of that table, not only
// for the first one the odometer stands on: whatever order the rows were
// stored in.
TEST_F(SelectJoinRows, JoinReadingATableBesideItsSourceFindsEveryRow)
{
    const std::vector<JoinRowsCase> cases = {
        // An inner join whose ON has an OR over the outer join's target.
        {"SELECT t1.d, t3.d, t2.d FROM t1 LEFT OUTER JOIN t3 ON t3.d > t1.d JOIN t2 ON (t2.d = t1.d OR t3.d > 5)",
         {{"1", "6", "7"}, {"1", "6", "8"}, {"1", "6", "9"}}},
        {"SELECT t1.d, t3.d, t2.d FROM t1 LEFT OUTER JOIN t3 ON t3.d > t1.d JOIN t2 ON (t3.d > 5 OR t2.d = t1.d)",
         {{"1", "6", "7"}, {"1", "6", "8"}, {"1", "6", "9"}}},
        // Inner joins before an outer join, the last ON reading two tables.
        {"SELECT t3.a, t4.c, t1.b, t5.b FROM t3 JOIN t4 ON t4.c < t3.a JOIN t1 ON t1.b >= t3.b AND t4.c > 0 "
         "LEFT OUTER JOIN t5 ON t5.b = t3.a",
         {{"5", "2", "3", "NULL"}}},
        {"SELECT t2.a, t4.c, t3.a FROM t2 JOIN t4 ON t2.f > t4.f JOIN t3 ON t4.c < t3.b AND t2.b > t2.f "
         "LEFT OUTER JOIN t5 ON t3.a = t5.b",
         {{"1", "2", "7"}}},
    };
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "rows stored the other way round" : "rows stored in order");
        Script("CREATE TABLE t1(a INTEGER, b INTEGER, d INTEGER); CREATE TABLE t2(a INTEGER, b INTEGER, d INTEGER, "
               "f FLOAT); CREATE TABLE t3(a INTEGER, b INTEGER, d INTEGER); CREATE TABLE t4(c INTEGER, f FLOAT);"
               "CREATE TABLE t5(b INTEGER); INSERT INTO t1 VALUES(0, 3, 1); INSERT INTO t4 VALUES(2, 2.0)");
        std::vector<std::string> rows = {
            "INSERT INTO t3 VALUES(5, 1, 2)", "INSERT INTO t3 VALUES(7, 8, 6)",
            "INSERT INTO t2 VALUES(4, 3, 7, 3.0)", "INSERT INTO t2 VALUES(1, 4, 8, 3.0)",
            "INSERT INTO t2 VALUES(2, 2, 9, NULL)",
        };
        if (reversed)
            std::reverse(rows.begin(), rows.end());
        for (const std::string& row : rows)
            Rows(row);
        ExpectRows(cases);
        Script("CREATE INDEX t2d ON t2(d); CREATE INDEX t3a ON t3(a); CREATE INDEX t1b ON t1(b)");
        ExpectRows(cases);
        Script("DROP TABLE t1; DROP TABLE t2; DROP TABLE t3; DROP TABLE t4; DROP TABLE t5");
    }
}

// UPDATE and DELETE change the first table they name, which a RIGHT OUTER
// JOIN after it would make its left operand: such a statement is refused at
// the RIGHT OUTER JOIN's table, the table left as it was.
TEST_F(SelectJoinRows, ChangesRefuseARightOuterJoinOverTheirTable)
{
    Script("CREATE TABLE r1(a INTEGER); CREATE TABLE r3(a INTEGER); CREATE TABLE r5(a INTEGER);"
           "INSERT INTO r1 VALUES(7); INSERT INTO r3 VALUES(7); INSERT INTO r5 VALUES(7)");
    for (const std::string sql : {"UPDATE r1 SET a = 1 FROM r1 RIGHT OUTER JOIN r3 ON r3.a = r1.a",
                                  "DELETE FROM r1 JOIN r5 ON r5.a = r1.a RIGHT OUTER JOIN r3 ON r3.a = r5.a"}) {
        SCOPED_TRACE(sql);
        const RaisedError error = RunError(sql);
        EXPECT_EQ(error.Code, 11949);
        EXPECT_NE(error.Message.find("r3 table cannot be the target of a RIGHT OUTER JOIN"), std::string::npos);
        EXPECT_EQ(error.Column, static_cast<std::int32_t>(sql.rfind("r3 ON") + 1));
    }
    EXPECT_EQ(SortedRows("SELECT a FROM r1"), std::vector<SelectRow>{{"7"}});
}

// An index changes the speed of a condition, never its rows: the key
// ranges follow the operators' NULL rules (a comparison with one NULL side
// is false, never NULL; two NULLs are equal).
TEST_F(SelectJoinRows, IndexDoesNotChangeTheRowsOfAConditionWithNull)
{
    Script("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1); INSERT INTO t VALUES(5);"
           "CREATE TABLE n(a INTEGER); INSERT INTO n VALUES(1); INSERT INTO n VALUES(5); INSERT INTO n VALUES(NULL)");
    const std::vector<JoinRowsCase> cases = {
        {"SELECT a FROM t WHERE a NOT BETWEEN 3 AND NULL", {{"1"}, {"5"}}},
        {"SELECT a FROM t WHERE NOT a NOT BETWEEN 3 AND NULL", {}},
        {"SELECT a FROM t WHERE a BETWEEN 3 AND NULL", {}},
        {"SELECT a FROM t WHERE NOT a BETWEEN 3 AND NULL", {{"1"}, {"5"}}},
        {"SELECT a FROM t WHERE a NOT BETWEEN NULL AND 3", {{"1"}, {"5"}}},
        {"SELECT a FROM t WHERE a BETWEEN NULL AND 3", {}},
        {"SELECT a FROM t WHERE a NOT BETWEEN 0 AND 3", {{"5"}}},
        {"SELECT a FROM t WHERE a > NULL", {}},
        {"SELECT a FROM t WHERE a >= NULL", {}},
        {"SELECT a FROM t WHERE a = NULL", {}},
        {"SELECT a FROM t WHERE a <> NULL", {{"1"}, {"5"}}},
        {"SELECT a FROM t WHERE NOT a > NULL", {{"1"}, {"5"}}},
        {"SELECT a FROM t WHERE NOT a < 3", {{"5"}}},
        {"SELECT a FROM t WHERE NOT (a < 3 OR a > 4)", {}},
        {"SELECT a FROM t WHERE NOT (a < 3 AND a > NULL)", {{"1"}, {"5"}}},
        {"SELECT a FROM t WHERE a IN (1, NULL)", {{"1"}}},
        {"SELECT a FROM t WHERE a NOT IN (1, 7)", {{"5"}}},
    };
    // With a NULL row: the same answers with and without the index.
    const char* withNull[] = {
        "a NOT BETWEEN 3 AND NULL", "NOT a NOT BETWEEN 3 AND NULL", "a BETWEEN NULL AND NULL",
        "a NOT BETWEEN NULL AND 3", "NOT a BETWEEN 0 AND 3",        "a >= NULL",
        "a <= NULL",                "a > NULL",                     "NOT a < NULL",
        "a = NULL",                 "a <> NULL",                    "NOT a = NULL",
        "a IN (1, NULL)",           "a NOT IN (1, NULL)",           "NOT a IN (5, NULL)",
        "a IS NULL",                "NOT a IS NULL",                "a < 3 OR a IS NULL",
        "NOT (a > 2 AND a < 9)",    "a <= 5",                       "NOT a >= 1",
    };
    std::vector<std::vector<SelectRow>> unindexed;
    for (const char* where : withNull)
        unindexed.push_back(SortedRows(std::string("SELECT a FROM n WHERE ") + where));
    {
        SCOPED_TRACE("no index");
        ExpectRows(cases);
    }
    Script("CREATE INDEX ta ON t(a); CREATE INDEX na ON n(a)");
    {
        SCOPED_TRACE("index");
        ExpectRows(cases);
        for (std::size_t i = 0; i < std::size(withNull); ++i) {
            SCOPED_TRACE(withNull[i]);
            EXPECT_EQ(SortedRows(std::string("SELECT a FROM n WHERE ") + withNull[i]), unindexed[i]);
        }
    }
}

// A join target read from an index key stops where the key's run ends in
// the index; runs longer than a page, NULL keys, keys without a match, the
// same key in several source rows, both ways of writing the condition,
// outer joins and texts under the locale 1031 (umlauts, ß, case) give the
// rows that the same target without an index gives.
TEST_F(SelectJoinRows, KeyRunsEndWhereTheIndexLeavesTheKey)
{
    std::vector<std::string> names;
    for (const char* name : {"Müller", "Mueller", "müller", "Muller", "Straße", "Strasse", "Zoë", "Zoe"})
        names.push_back(rtl::Utf8ToWin1252(name));
    std::vector<SelectRow> target;
    for (int i = 0; i < 2400; ++i) {
        const std::string k = i % 97 == 0 ? "NULL" : std::to_string(i / 400);
        target.push_back({std::to_string(i), k, i % 89 == 0 ? "NULL" : names[static_cast<std::size_t>(i / 300) % names.size()]});
    }
    const std::vector<SelectColumn> indexed = {
        {"id", QUELDA_TYPE_INTEGER}, {"k", QUELDA_TYPE_INTEGER, 0, true}, {"s", QUELDA_TYPE_STRING, 20, true}};
    const std::vector<SelectColumn> plain = {
        {"id", QUELDA_TYPE_INTEGER}, {"k", QUELDA_TYPE_INTEGER}, {"s", QUELDA_TYPE_STRING, 20}};
    MakeTable("mi", indexed, target, 1031);
    MakeTable("mn", plain, target, 1031);
    MakeTable("src", {{"id", QUELDA_TYPE_INTEGER}, {"k", QUELDA_TYPE_INTEGER}, {"s", QUELDA_TYPE_STRING, 20}},
              {{"1", "0", rtl::Utf8ToWin1252("Müller")},
               {"2", "2", rtl::Utf8ToWin1252("müller")},
               {"3", "2", rtl::Utf8ToWin1252("Straße")},
               {"4", "NULL", "NULL"},
               {"5", "99", rtl::Utf8ToWin1252("Zoë")},
               {"6", "5", rtl::Utf8ToWin1252("Mueller")},
               {"7", "3", rtl::Utf8ToWin1252("Strasse")},
               {"8", "5", "Nobody"}},
              1031);
    const std::string joins[] = {
        "SELECT src.id, T.id FROM src, T WHERE src.k = T.k",
        "SELECT src.id, T.id FROM src, T WHERE T.k = src.k",
        "SELECT src.id, T.id FROM src JOIN T ON T.k = src.k",
        "SELECT src.id, T.id FROM src LEFT OUTER JOIN T ON src.k = T.k",
        "SELECT src.id, T.id FROM src, T WHERE src.s = T.s",
        "SELECT src.id, T.id FROM src LEFT OUTER JOIN T ON T.s = src.s",
        "SELECT src.id, T.id FROM src, T WHERE src.k = T.k AND T.s = src.s",
        "SELECT src.id, T.id, T.s FROM src, T WHERE src.k = T.k AND T.id > 1500",
    };
    for (const std::string& join : joins) {
        SCOPED_TRACE(join);
        auto with = [&](const std::string& table) {
            std::string sql = join;
            for (std::size_t at = sql.find('T'); at != std::string::npos; at = sql.find('T', at + table.size()))
                if ((at == 0 || !std::isalpha(static_cast<unsigned char>(sql[at - 1]))) &&
                    (at + 1 == sql.size() || !std::isalpha(static_cast<unsigned char>(sql[at + 1]))))
                    sql.replace(at, 1, table);
            return SortedRows(sql);
        };
        const std::vector<SelectRow> expected = with("mn");
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(with("mi"), expected);
    }
    // The integer keys counted straight: 0, 2 (twice), 3 and 5 (twice) have
    // their runs of 400 less the NULLs, NULL (equal to NULL) the NULLs, 99
    // none.
    std::size_t matches = 0;
    for (const char* k : {"0", "2", "2", "NULL", "3", "5", "5"})
        matches += static_cast<std::size_t>(
            std::count_if(target.begin(), target.end(), [&](const SelectRow& row) { return row[1] == k; }));
    EXPECT_EQ(Rows("SELECT src.id, mi.id FROM src, mi WHERE src.k = mi.k").size(), matches);
}

// A join target read from the index of an integer column is joined on
// the key alone where the source value has the column's type: every
// integer form (SMALLINT, WORD, INTEGER, LARGEINT, DATE, TIME), source
// values of other types (a LARGEINT beyond the column's range, a FLOAT
// with a fraction), NULLs, runs of equal keys, the index's last key and
// keys past it give the rows of the same target without an index.
TEST_F(SelectJoinRows, IntegerKeysJoinAsTheUnindexedTarget)
{
    struct KeyType {
        const char* Type;
        std::vector<std::string> Keys; // the target's keys, in the order appended
        std::vector<std::string> Sought; // the source's values of the same type
        bool Numeric = true;             // also joined from INTEGER, LARGEINT and FLOAT values
    };
    const std::vector<KeyType> types = {
        {"SMALLINT", {"3", "-2", "3", "NULL", "7", "3", "32767"}, {"3", "32767", "NULL", "-2", "4", "3"}},
        {"WORD", {"3", "65535", "3", "NULL", "0", "3"}, {"3", "65535", "NULL", "0", "9"}},
        {"INTEGER", {"3", "-2", "3", "NULL", "7", "3", "2147483647"}, {"3", "2147483647", "NULL", "-2", "4", "3"}},
        {"LARGEINT", {"3", "4294967299", "3", "NULL", "-2", "3"}, {"3", "4294967299", "NULL", "-2", "4", "3"}},
        {"DATE", {"'2026-12-14'", "'1999-01-31'", "'2026-12-14'", "NULL", "'2030-06-01'"},
         {"'2026-12-14'", "'2030-06-01'", "NULL", "'2000-01-01'"},
         false},
        {"TIME", {"'10:30'", "'23:59'", "'10:30'", "NULL", "'00:00'"}, {"'10:30'", "'23:59'", "NULL", "'12:00'"}, false},
    };
    int n = 0;
    for (const KeyType& type : types) {
        SCOPED_TRACE(type.Type);
        const std::string t = std::to_string(++n);
        std::string script = "CREATE TABLE mi" + t + "(id INTEGER, k " + type.Type + "); CREATE TABLE mn" + t +
                             "(id INTEGER, k " + type.Type + "); CREATE INDEX mik" + t + " ON mi" + t + "(k);" +
                             "CREATE TABLE src" + t + "(id INTEGER, k " + type.Type +
                             ", i INTEGER, l LARGEINT, f FLOAT);";
        for (std::size_t i = 0; i < type.Keys.size(); ++i)
            for (const char* table : {"mi", "mn"})
                script += "INSERT INTO " + std::string(table) + t + " VALUES(" + std::to_string(i) + ", " +
                          type.Keys[i] + ");";
        const char* numbers[][3] = {{"3", "3", "3.0"},       {"-2", "4294967299", "3.5"}, {"NULL", "NULL", "NULL"},
                                    {"7", "-4294967293", "-2.0"}, {"0", "3", "0.0"},     {"65535", "32767", "7.25"}};
        for (std::size_t i = 0; i < type.Sought.size(); ++i) {
            const auto& row = numbers[i % std::size(numbers)];
            script += "INSERT INTO src" + t + " VALUES(" + std::to_string(i) + ", " + type.Sought[i] + ", " + row[0] +
                      ", " + row[1] + ", " + row[2] + ");";
        }
        Script(script);
        std::vector<const char*> joins = {
            "SELECT s.id, t.id FROM @ s, # t WHERE s.k = t.k",
            "SELECT s.id, t.id FROM @ s JOIN # t ON t.k = s.k",
            "SELECT s.id, t.id FROM @ s LEFT OUTER JOIN # t ON s.k = t.k",
            "SELECT s.id, t.id FROM @ s, # t WHERE s.k = t.k AND t.id > 1",
            "SELECT s.id, t.id FROM @ s, # t WHERE s.k = t.k AND t.id = s.id",
            "SELECT s.id, t.id FROM @ s LEFT OUTER JOIN # t ON t.k = s.k AND s.id = t.id",
            // The second target's key comes from the first's row, NULL
            // where the outer join found none.
            "SELECT s.id, t.id, u.id FROM @ s LEFT OUTER JOIN # t ON t.k = s.k AND t.id = s.id "
            "LEFT OUTER JOIN # u ON u.k = t.k",
            "SELECT s.id, t.id, u.id FROM @ s, # t, # u WHERE t.k = s.k AND u.k = t.k",
        };
        if (type.Numeric)
            joins.insert(joins.end(), {"SELECT s.id, t.id FROM @ s, # t WHERE s.i = t.k",
                                       "SELECT s.id, t.id FROM @ s, # t WHERE s.l = t.k",
                                       "SELECT s.id, t.id FROM @ s LEFT OUTER JOIN # t ON t.k = s.f"});
        for (const char* join : joins) {
            SCOPED_TRACE(join);
            auto with = [&](const std::string& table) {
                std::string sql = join;
                for (std::size_t at = 0; (at = sql.find_first_of("@#", at)) != std::string::npos;)
                    sql.replace(at, 1, sql[at] == '@' ? "src" + t : table + t);
                return SortedRows(sql);
            };
            const std::vector<SelectRow> expected = with("mn");
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(with("mi"), expected);
        }
        // A prepared join executed again starts from the keys of its new
        // source rows.
        std::vector<SelectRow> expected = SortedRows("SELECT s.id, t.id FROM src" + t + " s, mn" + t +
                                                     " t WHERE s.k = t.k AND s.id >= 1");
        auto statement = Prepare("SELECT s.id, t.id FROM src" + t + " s, mi" + t + " t WHERE s.k = t.k AND s.id >= ?");
        for (int run = 0; run < 2; ++run) {
            std::vector<SelectRow> rows = RowsWithInteger(*statement, run == 0 ? 0 : 1);
            std::sort(rows.begin(), rows.end());
            if (run == 1)
                EXPECT_EQ(rows, expected);
        }
    }
}

// A key's run is read to its end whatever its length: runs of 1 to 17
// equal keys (the last run at the index's last key), with deleted records
// inside and after them, give the rows of the same target without an index.
TEST_F(SelectJoinRows, KeyRunsOfEveryLengthEndAtTheirLastRecord)
{
    std::string script = "CREATE TABLE ri(id INTEGER, k INTEGER); CREATE TABLE rn(id INTEGER, k INTEGER);"
                         "CREATE INDEX rik ON ri(k); CREATE TABLE rs(k INTEGER);";
    int id = 0;
    for (int length = 1; length <= 17; ++length) {
        script += "INSERT INTO rs VALUES(" + std::to_string(length) + ");";
        for (int i = 0; i < length; ++i, ++id)
            for (const char* table : {"ri", "rn"})
                script += "INSERT INTO " + std::string(table) + " VALUES(" + std::to_string(id) + ", " +
                          std::to_string(length) + ");";
    }
    script += "INSERT INTO rs VALUES(0); INSERT INTO rs VALUES(18); INSERT INTO rs VALUES(NULL)";
    Script(script);
    const std::vector<std::pair<const char*, std::size_t>> joins = {
        {"SELECT rs.k, t.id FROM rs, # t WHERE rs.k = t.k", 153},
        {"SELECT rs.k, t.id FROM rs LEFT OUTER JOIN # t ON t.k = rs.k", 156}};
    auto on = [](std::string sql, const char* table) { return sql.replace(sql.find('#'), 1, table); };
    for (const auto& [join, count] : joins) {
        SCOPED_TRACE(join);
        EXPECT_EQ(SortedRows(on(join, "ri")), SortedRows(on(join, "rn")));
        EXPECT_EQ(Rows(on(join, "ri")).size(), count);
    }
    // Every third record of each run deleted.
    Script("DELETE FROM ri WHERE id - (id / 3) * 3 = 1; DELETE FROM rn WHERE id - (id / 3) * 3 = 1");
    for (const auto& [join, count] : joins) {
        SCOPED_TRACE(join);
        EXPECT_EQ(SortedRows(on(join, "ri")), SortedRows(on(join, "rn")));
    }
}

// Keys of runs of one, two and three records over many leaves of a
// non-unique index (runs that end inside a leaf, at its last entry and
// across two leaves), joined from a source that names every key, keys
// between and beyond them and NULL: an inner and an outer join give each
// source row the records of its key and no others.
TEST_F(SelectJoinRows, ShortKeyRunsEndAtTheirLastEntryInEveryLeaf)
{
    const int lengths[] = {1, 2, 1, 1, 3, 2};
    std::vector<SelectRow> target;
    std::map<std::string, std::vector<std::string>> idsOfKey;
    int key = 0;
    for (std::size_t run = 0; target.size() < 4000; ++run, key += 2)
        for (int i = 0; i < lengths[run % std::size(lengths)]; ++i) {
            idsOfKey[std::to_string(key)].push_back(std::to_string(target.size()));
            target.push_back({std::to_string(target.size()), std::to_string(key)});
        }
    MakeTable("si", {{"id", QUELDA_TYPE_INTEGER}, {"k", QUELDA_TYPE_INTEGER, 0, true}}, target);
    std::vector<SelectRow> source;
    for (int k = -1; k <= key + 1; ++k)
        source.push_back({std::to_string(source.size()), std::to_string(k)});
    source.push_back({std::to_string(source.size()), "NULL"});
    MakeTable("ss", {{"id", QUELDA_TYPE_INTEGER}, {"k", QUELDA_TYPE_INTEGER}}, source);
    // The rows each join must give, worked out here: a join against the
    // same target without its index tests every pair of rows, far too
    // slow for this many.
    std::vector<SelectRow> inner, outer;
    for (const SelectRow& row : source) {
        const auto run = idsOfKey.find(row[1]);
        if (run == idsOfKey.end()) {
            outer.push_back({row[0], "NULL"});
            continue;
        }
        for (const std::string& id : run->second) {
            inner.push_back({row[0], id});
            outer.push_back({row[0], id});
        }
    }
    std::sort(inner.begin(), inner.end());
    std::sort(outer.begin(), outer.end());
    EXPECT_EQ(inner.size(), target.size());
    EXPECT_EQ(SortedRows("SELECT ss.id, si.id FROM ss, si WHERE si.k = ss.k"), inner);
    EXPECT_EQ(SortedRows("SELECT ss.id, si.id FROM ss LEFT OUTER JOIN si ON ss.k = si.k"), outer);
}

// A target read by its index in the order the source gives its keys:
// runs of keys upwards within a leaf and across leaves, keys below the
// first and above the last, keys between two keys (none), the first and
// the last key, equal keys one after the other, NULLs, and runs downwards,
// through a unique key and through one whose keys come in pairs; and again
// after the targets changed between two executions of the prepared join
// (leaves split by new keys and emptied by deletes). The rows and their
// order are those of the same targets without an index.
TEST_F(SelectJoinRows, LookupsInKeyOrderFindTheirKeysInEveryLeaf)
{
    constexpr int Count = 600;
    std::vector<SelectRow> pairs, unique;
    for (int i = 0; i < Count; ++i) {
        pairs.push_back({std::to_string(i), i % 250 == 7 ? "NULL" : std::to_string(i / 2 * 3)});
        unique.push_back({std::to_string(i), std::to_string(i * 3)});
    }
    const std::vector<SelectColumn> plain = {{"id", QUELDA_TYPE_INTEGER}, {"k", QUELDA_TYPE_INTEGER}};
    MakeTable("xn", plain, pairs);
    MakeTable("xi", {{"id", QUELDA_TYPE_INTEGER}, {"k", QUELDA_TYPE_INTEGER, 0, true}}, pairs);
    MakeTable("un", plain, unique);
    MakeTable("ulist", plain, unique);
    Script("CREATE TABLE ui(id INTEGER, k INTEGER, PRIMARY KEY (k)); INSERT INTO ui SELECT id, k FROM ulist");
    std::vector<SelectRow> source;
    auto add = [&](const std::string& k) { source.push_back({std::to_string(source.size()), k}); };
    for (int k = -10; k <= Count * 3 + 20; k += 37) {
        add(std::to_string(k));
        if (k % 5 == 2)
            add(std::to_string(k));
        if (k % 11 == 3)
            add("NULL");
    }
    for (const int k : {0, 3, (Count - 1) * 3, (Count - 1) * 3 + 1, Count / 2 * 3 - 3})
        add(std::to_string(k));
    for (int k = Count * 3 + 20; k >= -10; k -= 53)
        add(std::to_string(k));
    MakeTable("src", plain, source);
    const std::vector<std::pair<std::string, std::string>> targets = {{"xi", "xn"}, {"ui", "un"}};
    const char* joins[] = {
        "SELECT src.id, T.id FROM src LEFT OUTER JOIN T ON T.k = src.k",
        "SELECT src.id, T.id FROM src LEFT OUTER JOIN T ON src.k = T.k WHERE src.id >= ?",
    };
    auto on = [](std::string sql, const std::string& table) {
        for (std::size_t at = sql.find(" T"); at != std::string::npos; at = sql.find(" T", at + 1))
            if (sql[at + 2] == ' ' || sql[at + 2] == '.')
                sql.replace(at + 1, 1, table);
        return sql;
    };
    for (const auto& [indexed, unindexed] : targets) {
        SCOPED_TRACE(indexed);
        const std::vector<SelectRow> expected = Rows(on(joins[0], unindexed));
        EXPECT_EQ(Rows(on(joins[0], indexed)), expected);
        // The key from the source's column, and from a value computed of it.
        for (const char* inner : {"SELECT src.id, T.id FROM src, T WHERE src.k = T.k",
                                  "SELECT src.id, T.id FROM src, T WHERE T.k = src.k + 0"})
            EXPECT_EQ(SortedRows(on(inner, indexed)), SortedRows(on(inner, unindexed)));
        auto withIndex = Prepare(on(joins[1], indexed));
        auto without = Prepare(on(joins[1], unindexed));
        const std::vector<SelectRow> before = RowsWithInteger(*without, 0);
        EXPECT_EQ(RowsWithInteger(*withIndex, 0), before);
        // New keys into the middle leaves (keys not there yet, and in pairs
        // a third record of present ones), the first leaves emptied, a key
        // past the end.
        for (const std::string& table : {indexed, unindexed}) {
            std::string script;
            for (int i = 0; i < 80; ++i) {
                const int k = indexed == "xi" && i % 4 == 0 ? Count + i / 4 * 3 : Count + i * 3 + 1 + i % 2;
                script += "INSERT INTO " + table + " VALUES(" + std::to_string(Count + i) + ", " +
                          std::to_string(k) + ");";
            }
            script += "DELETE FROM " + table + " WHERE k < 90;";
            script += "INSERT INTO " + table + " VALUES(" + std::to_string(Count + 500) + ", " +
                      std::to_string(Count * 3 + 4) + ")";
            Script(script);
        }
        const std::vector<SelectRow> changed = RowsWithInteger(*without, 0);
        EXPECT_NE(changed, before);
        EXPECT_EQ(RowsWithInteger(*withIndex, 0), changed);
        EXPECT_EQ(Rows(on(joins[0], indexed)), Rows(on(joins[0], unindexed)));
    }
}

// NULLIF assigns its first argument into the node's type, as every other
// conditional function does.
TEST_F(SelectJoinRows, NullIfGivesItsValueInTheNodesType)
{
    Script("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)");
    ExpectRows({
        {"SELECT MIN(NULLIF(32, 5.0)) FROM t", {{"32"}}},
        {"SELECT MAX(NULLIF(a, 2.5)) FROM t", {{"2"}}},
        {"SELECT NULLIF(a, 1.0) FROM t", {{"NULL"}, {"2"}}},
        {"SELECT NULLIF(a, 1) FROM t", {{"NULL"}, {"2"}}},
    });
}

// The conditional functions whose arguments mix INTEGER and FLOAT answer in
// HAVING as in WHERE: the checker types the condition twice there (over the
// source columns, then over the result's), and the second pass must find
// the function as the first one left it.
TEST_F(SelectJoinRows, ConditionalFunctionsInHavingMixIntegersAndReals)
{
    Script("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)");
    ExpectRows({
        {"SELECT a FROM t WHERE NULLIF(a, 2.0) > 0", {{"1"}}},
        {"SELECT a FROM t GROUP BY a HAVING NULLIF(a * 1.0, 2) > 0", {{"1"}}},
        {"SELECT a FROM t GROUP BY a HAVING NULLIF(a, 2) > 0", {{"1"}}},
        {"SELECT a FROM t GROUP BY a HAVING NULLIF(a, 2.0) > 0", {{"1"}}},
        {"SELECT a FROM t GROUP BY a HAVING NULLIF(2.0, a) > 0", {{"1"}}},
        {"SELECT a FROM t GROUP BY a HAVING NULLIF(a, 2.0) IS NULL", {{"2"}}},
        {"SELECT a FROM t GROUP BY a HAVING NOT (NULLIF(a, 1.0) IS NULL) AND a > 0", {{"2"}}},
        {"SELECT a FROM t GROUP BY a HAVING COALESCE(a, 2.5) > 1", {{"2"}}},
        {"SELECT a FROM t GROUP BY a HAVING COALESCE(NULL, 0.5, a) < 1", {{"1"}, {"2"}}},
        {"SELECT a FROM t GROUP BY a HAVING IFNULL(a, 0.5, a) > 1", {{"2"}}},
        {"SELECT a FROM t GROUP BY a HAVING IF(a > 1, a, 0.5) > 1", {{"2"}}},
        {"SELECT a FROM t GROUP BY a HAVING IF(a > 1, 0.5, a) >= 1", {{"1"}}},
        {"SELECT a FROM t GROUP BY a HAVING CASE WHEN a > 1 THEN a ELSE 0.5 END > 1", {{"2"}}},
        {"SELECT a FROM t GROUP BY a HAVING CASE a WHEN 2.0 THEN 2.5 ELSE a END > 2", {{"2"}}},
        {"SELECT a, SUM(a) FROM t GROUP BY a HAVING NULLIF(SUM(a), 2.0) > 0", {{"1", "1"}}},
        {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING NULLIF(COUNT(*), 1.0) IS NULL", {{"1", "1"}, {"2", "1"}}},
        {"SELECT a, MAX(a) FROM t GROUP BY a HAVING COALESCE(MAX(a), 0.5) > 1.5", {{"2", "2"}}},
        {"SELECT a, MIN(a) FROM t GROUP BY a HAVING IF(MIN(a) = 1, 1.5, MIN(a)) > 1.7", {{"2", "2"}}},
    });
    // Conditions between tables are checked again where the preparation
    // moves them (join and scan conditions).
    Script("CREATE TABLE u(b INTEGER); INSERT INTO u VALUES(1); INSERT INTO u VALUES(2)");
    ExpectRows({
        {"SELECT t.a, u.b FROM t, u WHERE NULLIF(t.a, 2.0) = u.b", {{"1", "1"}}},
        {"SELECT t.a, u.b FROM t, u WHERE NULLIF(t.a, 2.0) < u.b OR COALESCE(u.b, 0.5) < t.a", {{"1", "2"}, {"2", "1"}}},
        {"SELECT t.a, u.b FROM t JOIN u ON NULLIF(t.a, 1.0) = u.b", {{"2", "2"}}},
        {"SELECT t.a, u.b FROM t LEFT OUTER JOIN u ON NULLIF(t.a, 1.0) = u.b", {{"1", "NULL"}, {"2", "2"}}},
        {"SELECT t.a, COUNT(*) FROM t, u WHERE NULLIF(t.a, 2.0) <= u.b GROUP BY t.a HAVING NULLIF(COUNT(*), 1.0) > 0",
         {{"1", "2"}}},
    });
}

// A result whose every column is an aggregate or a constant expression is
// one row.
TEST_F(SelectJoinRows, AggregatesBesideConstantsGiveOneRow)
{
    Script("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2); INSERT INTO t VALUES(3);"
           "CREATE TABLE e(a INTEGER)");
    ExpectRows({
        {"SELECT COUNT(*), 5 FROM t", {{"3", "5"}}},
        {"SELECT 5, SUM(a)+1 FROM t", {{"5", "7"}}},
        {"SELECT 5, SUM(a)+1 FROM e", {{"5", "NULL"}}},
        {"SELECT COUNT(*), 'x' FROM e", {{"0", "x"}}},
        {"SELECT 2 * 3, MAX(a) FROM t WHERE a < 3", {{"6", "2"}}},
    });
}

} // namespace
} // namespace kvx::test
