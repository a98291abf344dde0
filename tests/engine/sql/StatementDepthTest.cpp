// Statements nested too deeply: conditions and sub-selects beyond the
// engine's depth are refused with the nesting error at their place, the
// session goes on, and statements within the bound run, to their last
// level.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/expr/tokens/ExprTree.h"

#include <functional>

namespace kvx::test {
namespace {

std::string Repeat(const std::string& part, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

// WHERE C IN (SELECT C FROM T WHERE C IN (SELECT ... FROM T) ...), n sub-selects.
std::string NestedSubSelects(int n)
{
    return "SELECT COUNT(*) FROM T WHERE C IN (" + Repeat("SELECT C FROM T WHERE C IN (", n - 1) + "SELECT C FROM T" +
           Repeat(")", n);
}

class StatementDepth : public SqlTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RunSql(*db_, "CREATE TABLE T (C INTEGER)").Error.Code, 0);
        ASSERT_EQ(RunSql(*db_, "INSERT INTO T (C) VALUES (1)").Error.Code, 0);
    }
};

TEST_F(StatementDepth, DeepStatementsAreRefusedAndTheSessionGoesOn)
{
    struct Case {
        const char* What;
        std::string Sql;
        const char* Message;
    };
    const Case cases[] = {
        {"parentheses", "SELECT COUNT(*) FROM T WHERE " + Repeat("(", 10000) + "C = 1" + Repeat(")", 10000),
         "more than 256 levels in SELECT SQL statement"},
        {"arithmetic", "SELECT COUNT(*) FROM T WHERE C = " + Repeat("1 + (", 10000) + "1" + Repeat(")", 10000),
         "more than 256 levels in SELECT SQL statement"},
        {"a select column", "SELECT " + Repeat("ABS(", 5000) + "C" + Repeat(")", 5000) + " FROM T",
         "more than 256 levels in SELECT SQL statement"},
        {"a chain", "SELECT COUNT(*) FROM T WHERE C = 1" + Repeat(" OR C = 1", 20000),
         "more than 256 levels in SELECT SQL statement"},
        {"sub-selects", NestedSubSelects(5000), "more than 64 levels of sub-selects in SELECT SQL statement"},
        {"an UPDATE", "UPDATE T SET C = " + Repeat("-(", 5000) + "1" + Repeat(")", 5000),
         "more than 256 levels in UPDATE SQL statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const RaisedError error = PrepareError(c.Sql);
        EXPECT_EQ(error.Code, QUELDA_NESTINGLIMIT) << error.Text;
        EXPECT_EQ(error.Message, c.Message);
        EXPECT_EQ(error.Line, 1);
        EXPECT_GT(error.Column, 1);
    }
    EXPECT_EQ(RunSql(*db_, "SELECT COUNT(*) FROM T WHERE C = 1").Rows, std::vector<std::string>{"1"});
}

// The two bounds at their exact edge. A tree is at most 256 levels deep: a
// value is one level, each operator, comparison, NOT and function one more
// above its operands, a CASE two (the CASE and its list of results). A
// text opens at most 256 levels at once: each parenthesis, NOT, sign, IN
// list, function or column name while it is read.
TEST_F(StatementDepth, TheBoundsHoldToTheirLastLevel)
{
    ASSERT_EQ(RunSql(*db_, "ALTER TABLE T ADD B BOOLEAN").Error.Code, 0);
    const auto caseOf = [](int n) { return Repeat("CASE WHEN TRUE THEN ", n) + "5" + Repeat(" END", n); };
    struct Edge {
        const char* What;
        std::function<std::string(int)> Sql; // the shape n times
        int Last;                             // the largest n accepted
    };
    const Edge edges[] = {
        {"ORs of Boolean columns", [](int n) { return "SELECT C FROM T WHERE B" + Repeat(" OR B", n); }, 255},
        {"ORs of comparisons", [](int n) { return "SELECT C FROM T WHERE C = 0" + Repeat(" OR C = 1", n); }, 254},
        {"ANDs of comparisons", [](int n) { return "SELECT C FROM T WHERE C = 1" + Repeat(" AND C = 1", n); }, 254},
        {"additions in the select list", [](int n) { return "SELECT C" + Repeat(" + 1", n) + " FROM T"; }, 255},
        {"additions compared", [](int n) { return "SELECT C FROM T WHERE C = 0" + Repeat(" + 1", n); }, 254},
        {"NOTs of a comparison", [](int n) { return "SELECT C FROM T WHERE " + Repeat("NOT ", n) + "C = 1"; }, 254},
        {"IFs nested", [](int n) { return "SELECT " + Repeat("IF(TRUE, ", n) + "5" + Repeat(", 0)", n) + " FROM T"; },
         255},
        {"CASEs nested", [&](int n) { return "SELECT " + caseOf(n) + " FROM T"; }, 127},
        {"CASEs nested and compared", [&](int n) { return "SELECT C FROM T WHERE " + caseOf(n) + " = 5"; }, 127},
        {"parentheses around a column",
         [](int n) { return "SELECT C FROM T WHERE " + Repeat("(", n) + "C = 1" + Repeat(")", n); }, 255},
        {"parentheses around constants",
         [](int n) { return "SELECT C FROM T WHERE " + Repeat("(", n) + "1 = 1" + Repeat(")", n); }, 256},
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.What);
        const SqlOutcome last = RunSql(*db_, edge.Sql(edge.Last));
        EXPECT_EQ(last.Error.Code, 0) << last.Error.Text;
        const RaisedError beyond = PrepareError(edge.Sql(edge.Last + 1));
        EXPECT_EQ(beyond.Code, QUELDA_NESTINGLIMIT) << beyond.Text;
        EXPECT_EQ(beyond.Message, "more than 256 levels in SELECT SQL statement");
    }
}

TEST_F(StatementDepth, StatementsWithinTheBoundRun)
{
    EXPECT_EQ(RunSql(*db_, NestedSubSelects(QUELDAMaxSubSelectDepth)).Rows, std::vector<std::string>{"1"});
    EXPECT_EQ(RunSql(*db_, "SELECT COUNT(*) FROM T WHERE " + Repeat("(", 200) + "C = 1" + Repeat(")", 200)).Rows,
              std::vector<std::string>{"1"});
    EXPECT_EQ(RunSql(*db_, "SELECT COUNT(*) FROM T WHERE C = 0" + Repeat(" OR C = 1", 250)).Rows,
              std::vector<std::string>{"1"});
    EXPECT_EQ(PrepareError(NestedSubSelects(QUELDAMaxSubSelectDepth + 1)).Code, QUELDA_NESTINGLIMIT);
}

} // namespace
} // namespace kvx::test
