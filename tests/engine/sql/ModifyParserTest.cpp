// The INSERT, UPDATE and DELETE readers: targets, columns, values, sources
// and options.
#include "tests/engine/sql/SqlFixture.h"

namespace kvx::test {
namespace {

// Parses one INSERT, UPDATE or DELETE text at a time and checks the fields the parser filled,
// without running the statement. Query stores the parse in statement_ and returns its query
// manager, so the tests read per-statement facts (table name, parameter count, locale) from
// statement_ and the clauses from the returned reference. Each call replaces statement_, so finish
// with one result before parsing the next text.
class ModifyParser : public SqlTest {
protected:
    const TQUELDAQueryManager& Query(const std::string& sql)
    {
        statement_ = Parse(sql);
        return *statement_->QueryManager();
    }
    std::unique_ptr<TQUELDAStatementManager> statement_;
};

TEST_F(ModifyParser, InsertTargetsAndColumns)
{
    struct Case {
        const char* Sql;
        const char* Alias;
        std::vector<std::string> Columns;
        int Values;
    };
    // A target without an alias answers with its table name, and a missing column list becomes the
    // single column "*". A qualified column such as x.b keeps only "b" as its field name.
    const Case cases[] = {
        {"INSERT INTO t VALUES (1, 2)", "t", {"*"}, 2},
        {"INSERT INTO t x (a) VALUES (1)", "x", {"a"}, 1},
        {"INSERT INTO t AS x (a, x.b) VALUES (?, 'b')", "x", {"a", "b"}, 2},
        {"INSERT INTO t EXCLUSIVE VALUES (1)", "t", {"*"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const TQUELDAQueryManager& q = Query(c.Sql);
        EXPECT_EQ(q.QueryType(), qtInsert);
        EXPECT_TRUE(q.FWantLiveResult);
        ASSERT_EQ(q.FSourceTables.Count(), 1);
        EXPECT_EQ(q.MasterSourceTable()->AliasName(), c.Alias);
        std::vector<std::string> columns;
        for (int i = 0; i < q.FUpdateFields.Count(); ++i)
            columns.push_back(q.FUpdateFields[i]->FFieldName);
        EXPECT_EQ(columns, c.Columns);
        EXPECT_EQ(q.FUpdateValues.Count(), c.Values);
        // The statement keeps the real table name even where the source table goes by the alias x.
        EXPECT_EQ(statement_->TableName(), "t");
        EXPECT_EQ(statement_->LocaleID(), 0);
    }
    EXPECT_TRUE(Query("INSERT INTO t EXCLUSIVE VALUES (1)").MasterSourceTable()->FExclusive);
    EXPECT_EQ(Query("INSERT INTO t (a) VALUES (?)").FUpdateValues[0]->FExpressionLiteral, "?");
    // Counts the parameters of the INSERT parsed just above, because that call replaced
    // statement_.
    EXPECT_EQ(statement_->ParametersCount(), 1);
}

TEST_F(ModifyParser, InsertSelectWithCommitOptions)
{
    const TQUELDAQueryManager& q = Query("INSERT INTO t SELECT a FROM u COMMIT INTERVAL 100 FLUSH");
    ASSERT_EQ(q.FSubQueries.Count(), 1);
    const TQUELDAQueryManager& select = *q.FSubQueries[0];
    EXPECT_EQ(select.FSubSelectType, stInsertSelect);
    EXPECT_TRUE(select.FWantLiveResult);
    EXPECT_EQ(select.FSourceTables[0]->AliasName(), "u");
    EXPECT_EQ(q.FCommitInterval, 100);
    EXPECT_TRUE(q.FCommitIntervalSet);
    EXPECT_TRUE(q.FCommitFlush);
    EXPECT_EQ(q.FUpdateFields[0]->FFieldName, "*");

    // The parenthesis after the table name could also open a column list; here it must give a
    // subquery and leave the columns at "*".
    const TQUELDAQueryManager& parenthesised = Query("INSERT INTO t (SELECT a FROM u)");
    ASSERT_EQ(parenthesised.FSubQueries.Count(), 1);
    EXPECT_EQ(parenthesised.FUpdateFields[0]->FFieldName, "*");
}

TEST_F(ModifyParser, UpdateSetPairsAndFrom)
{
    // Fields and values pair up by index: a.Name with 'x' at 0, M0 with TRUE at 1. The only
    // parameter comes from the WHERE clause.
    const TQUELDAQueryManager& u = Query("UPDATE Adressen a SET a.Name = 'x', M0 = TRUE WHERE AID = ? COMMIT FLUSH NOWHEREJOINS");
    ASSERT_EQ(u.FUpdateFields.Count(), 2);
    ASSERT_EQ(u.FUpdateValues.Count(), 2);
    EXPECT_EQ(u.FUpdateFields[0]->FAliasName, "a");
    EXPECT_EQ(u.FUpdateFields[0]->FFieldName, "Name");
    EXPECT_EQ(u.FUpdateValues[1]->FExpressionLiteral, "TRUE");
    EXPECT_TRUE(u.FCommitFlush);
    EXPECT_TRUE(u.FNoWhereJoins);
    EXPECT_EQ(statement_->ParametersCount(), 1);
    EXPECT_EQ(statement_->TableName(), "Adressen");

    const TQUELDAQueryManager& joined = Query("UPDATE t SET a = u.b FROM t INNER JOIN u ON t.k = u.k");
    ASSERT_EQ(joined.FSourceTables.Count(), 2);
    EXPECT_EQ(joined.FJoinExpressions[0]->FTargetTable, joined.FSourceTables[1]);
    // The output order counts from 1, so the source at index 1 has 2.
    EXPECT_EQ(joined.FSourceTables[1]->FOutputOrder, 2);

    // The FROM entry with the target's alias x is the target itself, not a further source: x and v
    // make two, and EXCLUSIVE lands on source 0.
    const TQUELDAQueryManager& aliased = Query("UPDATE t x SET a = 1 FROM t AS x EXCLUSIVE, v");
    ASSERT_EQ(aliased.FSourceTables.Count(), 2);
    EXPECT_TRUE(aliased.FSourceTables[0]->FExclusive);
    EXPECT_TRUE(aliased.FJoinedResult);
}

TEST_F(ModifyParser, DeleteSourcesAndOptions)
{
    const TQUELDAQueryManager& q =
        Query("DELETE FROM PGruppen_MB m, Adressen WHERE m.PID = AID COMMIT INTERVAL 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS");
    ASSERT_EQ(q.FSourceTables.Count(), 2);
    EXPECT_EQ(q.FSourceTables[0]->AliasName(), "m");
    EXPECT_TRUE(q.FJoinedResult);
    EXPECT_EQ(q.FCommitInterval, 5);
    EXPECT_TRUE(q.FNoJoinOptimizations && q.FJoinOptimizeCosts);
    EXPECT_EQ(statement_->TableName(), "PGruppen_MB");
    // COMMIT directly after the table name must not be taken for an alias.
    EXPECT_EQ(Query("DELETE FROM t COMMIT FLUSH").FSourceTables[0]->AliasName(), "t");
}

} // namespace
} // namespace kvx::test
