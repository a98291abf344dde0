// The SELECT reader: result columns and aggregates, sources, joins and
// correlation names, clauses, options, set operations and sub-selects.
#include "tests/engine/sql/SqlFixture.h"

#include "engine/expr/tokens/ExprToken.h"

namespace kvx::test {
namespace {

// Parses SELECT texts and checks the query manager that results, down to its column, source, join
// and sub-query objects. Tests pass a text to Query, which parses it into the statement held by
// the fixture and hands back that statement's query manager. Nothing is prepared or run, so the
// tables named in the texts need not exist and the checks see what the reader alone recorded. The
// held statement is the shared state: another call of Query replaces it, so values from an earlier
// result must be checked first.
class SelectParser : public SqlTest {
protected:
    // The reference points into statement_ and dies with it. Two results cannot be compared side
    // by side through this helper, because the second call destroys the first statement.
    const TQUELDAQueryManager& Query(const std::string& sql)
    {
        statement_ = Parse(sql);
        return *statement_->QueryManager();
    }
    // Keeps the parsed statement alive while a test reads it. As a member of the derived class it
    // is destroyed before the base destructor closes the session.
    std::unique_ptr<TQUELDAStatementManager> statement_;
};

TEST_F(SelectParser, SelectAllColumnsOnlyForALoneStar)
{
    struct Case {
        const char* Sql;
        bool AllColumns;
    };
    // A star qualified by a correlation name still counts as selecting all columns, but a star
    // followed by another column does not.
    const Case cases[] = {
        {"SELECT * FROM t", true},
        {"SELECT x.* FROM t x", true},
        {"SELECT *, a FROM t", false},
        {"SELECT a FROM t", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Query(c.Sql).FSelectAllColumns, c.AllColumns);
        EXPECT_EQ(statement_->SelectAllColumns(), c.AllColumns);
    }
}

TEST_F(SelectParser, ResultColumnsKeepNamesLiteralsAndAliases)
{
    // Covers an alias with AS, a column without alias and an alias without AS. In the last one the
    // reader must see that the expression ends after 1 and that Nummer is its name.
    const TQUELDAQueryManager& q = Query("SELECT DISTINCT x.Name AS N, Ort, PLZ + 1 Nummer FROM Adressen x");
    EXPECT_TRUE(q.FDistinctResult);
    ASSERT_EQ(q.FResultFields.Count(), 3);
    const TQUELDAResultField& name = *q.FResultFields[0];
    EXPECT_EQ(name.FieldName(), "Name");
    // On a result column FAliasName is the qualifier in front of the field (x); the name given
    // with AS is in FResultName.
    EXPECT_EQ(name.FAliasName, "x");
    EXPECT_EQ(name.FResultName, "N");
    EXPECT_FALSE(name.FAutoResultName);
    EXPECT_FALSE(name.FIsExpression);
    const TQUELDAResultField& ort = *q.FResultFields[1];
    EXPECT_EQ(ort.FResultName, "Ort");
    // Without an alias the result name is taken from the field, and this flag tells such a name
    // from a written one.
    EXPECT_TRUE(ort.FAutoResultName);
    const TQUELDAResultField& sum = *q.FResultFields[2];
    EXPECT_TRUE(sum.FIsExpression);
    // The literal is the expression's source text without the alias that follows it.
    EXPECT_EQ(sum.FExpressionLiteral, "PLZ + 1");
    EXPECT_EQ(sum.FResultName, "Nummer");
    EXPECT_TRUE(q.FHasExpressions);
    ASSERT_EQ(q.FSourceTables.Count(), 1);
    EXPECT_EQ(q.FSourceTables[0]->TableName(), "Adressen");
    EXPECT_EQ(q.FSourceTables[0]->AliasName(), "x");
}

TEST_F(SelectParser, AggregateColumns)
{
    struct Case {
        const char* Sql;
        TQUELDAResultCalculation Kind;
        const char* FieldName;
        bool IsExpression;
    };
    // A plain field or star inside the aggregate is kept as the field name. SUM(a * 2) has no
    // single field, so its name stays empty and the column is marked as an expression.
    const Case cases[] = {
        {"SELECT SUM(a) FROM t", rcSum, "a", false},   {"SELECT RUNSUM(a) FROM t", rcRunSum, "a", false},
        {"SELECT MIN(a) FROM t", rcMin, "a", false},   {"SELECT MAX(a) FROM t", rcMax, "a", false},
        {"SELECT AVG(a) FROM t", rcAvg, "a", false},   {"SELECT STDDEV(a) FROM t", rcStdDev, "a", false},
        {"SELECT COUNT(*) FROM t", rcCount, "*", false}, {"SELECT LIST(a) FROM t", rcList, "a", false},
        {"SELECT SUM(a * 2) FROM t", rcSum, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const TQUELDAQueryManager& q = Query(c.Sql);
        const TQUELDAResultField& column = *q.FResultFields[0];
        EXPECT_EQ(column.FCalculationType, c.Kind);
        EXPECT_EQ(column.FieldName(), c.FieldName);
        EXPECT_EQ(column.FIsExpression, c.IsExpression);
        EXPECT_EQ(column.FResultName, ""); // named by the preparation
        // These comparisons work in both directions: the flag must be set for its own aggregate
        // and stay clear for the others in the table.
        EXPECT_EQ(q.FHasRunSums, c.Kind == rcRunSum);
        EXPECT_EQ(q.FHasAvgs, c.Kind == rcAvg);
        EXPECT_EQ(q.FHasStdDevs, c.Kind == rcStdDev);
    }
    // Without a second argument LIST separates by a comma; the next check passes its own
    // separator.
    EXPECT_EQ(Query("SELECT LIST(a) FROM t").FResultFields[0]->FListSeparator, ",");
    EXPECT_EQ(Query("SELECT LIST(a, '; ') FROM t").FResultFields[0]->FListSeparator, "; ");
    EXPECT_EQ(Query("SELECT COUNT(a) AS Anzahl FROM t").FResultFields[0]->FResultName, "Anzahl");
}

TEST_F(SelectParser, AggregateExpressionGetsHiddenColumns)
{
    // An aggregate used inside a larger expression is calculated in a hidden column of its own.
    // SUM(a) + 1 needs one and AVG(b) * MAX(c) two, so two visible columns give three hidden ones,
    // in the order of the text.
    const TQUELDAQueryManager& q = Query("SELECT SUM(a) + 1, AVG(b) * MAX(c) FROM t");
    ASSERT_EQ(q.FResultFields.Count(), 2);
    EXPECT_TRUE(q.FResultFields[0]->FIsAggregateExpression);
    EXPECT_TRUE(q.FResultFields[0]->FIsExpression);
    EXPECT_TRUE(q.FHasAggregateCalcs);
    ASSERT_EQ(q.FHiddenResultFields.Count(), 3);
    const TQUELDAResultField& sum = *q.FHiddenResultFields[0];
    EXPECT_TRUE(sum.FIsHidden);
    EXPECT_EQ(sum.FCalculationType, rcSum);
    EXPECT_EQ(sum.FieldName(), "a");
    EXPECT_EQ(q.FHiddenResultFields[1]->FCalculationType, rcAvg);
    EXPECT_EQ(q.FHiddenResultFields[2]->FCalculationType, rcMax);
    // The aggregate call inside the expression is linked to its hidden column.
    const TQUELDAExprToken* call = q.FResultFields[0]->FExpressionTokens->FLeftExpToken.get();
    ASSERT_NE(call, nullptr);
    // Compares addresses: the token must refer to the hidden column object itself, not to an equal
    // one.
    EXPECT_EQ(call->FDataSource, &sum);
    EXPECT_TRUE(q.FHasAvgs);
}

TEST_F(SelectParser, SourcesJoinsAndCorrelationNames)
{
    // Mixes nested parentheses, AS and bare correlation names, a comma source and a word after a
    // table that is an option. EXCLUSIVE must set the flag of PGruppen and not become its
    // correlation name.
    const TQUELDAQueryManager& q =
        Query("SELECT a FROM ((Adressen A INNER JOIN PKontakte K ON A.AID = K.PID) LEFT OUTER JOIN PGruppen_MB AS M "
              "ON M.PID = A.AID), PGruppen EXCLUSIVE WHERE a = ?");
    ASSERT_EQ(q.FSourceTables.Count(), 4);
    const char* names[] = {"Adressen", "PKontakte", "PGruppen_MB", "PGruppen"};
    const char* aliases[] = {"A", "K", "M", "PGruppen"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q.FSourceTables[i]->TableName(), names[i]);
        // A source without a correlation name answers with its table name, as PGruppen does here.
        EXPECT_EQ(q.FSourceTables[i]->AliasName(), aliases[i]);
        // The output order counts from 1, while the list is indexed from 0.
        EXPECT_EQ(q.FSourceTables[i]->FOutputOrder, i + 1);
    }
    EXPECT_TRUE(q.FSourceTables[3]->FExclusive);
    EXPECT_EQ(q.FSourceTables[1]->FLine, 1);
    // Columns count from 1 and the position is that of the table name: the text up to and
    // including "JOIN " has 38 characters, so PKontakte starts at 39.
    EXPECT_EQ(q.FSourceTables[1]->FColumn, 39);
    // Only the two JOINs make join expressions; the source after the comma adds none.
    ASSERT_EQ(q.FJoinExpressions.Count(), 2);
    EXPECT_EQ(q.FJoinExpressions[0]->FJoinType, jtInner);
    EXPECT_EQ(q.FJoinExpressions[0]->FTargetTable, q.FSourceTables[1]);
    EXPECT_EQ(q.FJoinExpressions[1]->FJoinType, jtLeftOuter);
    EXPECT_NE(q.FJoinExpressions[1]->FJoinTokens, nullptr);
    EXPECT_TRUE(q.FJoinedResult);
    EXPECT_TRUE(q.FHasWhereExpression);
    EXPECT_EQ(statement_->ParametersCount(), 1);
}

TEST_F(SelectParser, WordsAfterATableAreNoCorrelationNames)
{
    // The keyword is lower case here, so it must be recognised whatever its case. In brackets the
    // same word is an ordinary name, as the third check shows.
    EXPECT_EQ(Query("SELECT a FROM t where b = 1").FSourceTables[0]->AliasName(), "t");
    EXPECT_TRUE(Query("SELECT a FROM t where b = 1").FHasWhereExpression);
    EXPECT_EQ(Query("SELECT a FROM t [where]").FSourceTables[0]->AliasName(), "where");
    // The C++ literal holds a single backslash, which separates the database from the table.
    EXPECT_EQ(Query("SELECT a FROM db\\t").FSourceTables[0]->TableName(), "t");
    EXPECT_EQ(Query("SELECT a FROM db\\t").FSourceTables[0]->DatabaseName(), "db");
    // The file extension is dropped from a quoted table name.
    EXPECT_EQ(Query("SELECT a FROM \"Adressen.dat\"").FSourceTables[0]->TableName(), "Adressen");
}

TEST_F(SelectParser, ClausesAndOptions)
{
    // Puts the clauses and options in one text, so each must stop where the next begins. DISTINCT
    // after ALL takes effect, and GROUP BY and ORDER BY accept a column by name or by its number
    // from 1.
    const TQUELDAQueryManager& q =
        Query("SELECT ALL DISTINCT Ort, COUNT(*) FROM Adressen GROUP BY Ort, 2 HAVING COUNT(*) > 1 "
              "ORDER BY 2 DESC, Ort ASCENDING NOCASE TOP 10 LOCALE CODE 1031 ENCRYPTED WITH 'geheim' "
              "NOJOINOPTIMIZE JOINOPTIMIZECOSTS NOWHEREJOINS;");
    EXPECT_TRUE(q.FDistinctResult);
    EXPECT_TRUE(q.FGroupedResult);
    ASSERT_EQ(q.FGroupByFields.Count(), 2);
    EXPECT_EQ(q.FGroupByFields[0]->FFieldName, "Ort");
    EXPECT_EQ(q.FGroupByFields[1]->FFieldNum, 2);
    EXPECT_TRUE(q.FHasHavingExpression && q.FHavingResult);
    EXPECT_TRUE(q.FOrderedResult);
    // The order was written in the statement, so it is not marked as automatic.
    EXPECT_FALSE(q.FAutoOrderedResult);
    ASSERT_EQ(q.FOrderByFields.Count(), 2);
    EXPECT_EQ(q.FOrderByFields[0]->FFieldNum, 2);
    EXPECT_TRUE(q.FOrderByFields[0]->FDescending);
    EXPECT_FALSE(q.FOrderByFields[1]->FDescending);
    EXPECT_TRUE(q.FOrderByCaseInsensitive);
    EXPECT_EQ(q.FTopRows, 10);
    EXPECT_EQ(q.FLocaleID, 1031);
    EXPECT_TRUE(q.FLocaleIDSet);
    EXPECT_TRUE(q.FEncrypted && q.FEncryptedSet);
    EXPECT_EQ(q.FEncryptionPassword, "geheim");
    EXPECT_TRUE(q.FNoJoinOptimizations && q.FJoinOptimizeCosts && q.FNoWhereJoins);

    // FEncryptedSet records that the clause was given, separately from whether the result is
    // encrypted. This call also ends the life of q.
    const TQUELDAQueryManager& open = Query("SELECT a FROM t ENCRYPTED WITH ''");
    EXPECT_FALSE(open.FEncrypted);
    EXPECT_TRUE(open.FEncryptedSet);
    // A locale given by name resolves to the same number as LOCALE CODE 1031 above.
    EXPECT_EQ(Query("SELECT a FROM t LOCALE \"German (Germany)\"").FLocaleID, 1031);
}

TEST_F(SelectParser, IntoTableAndIdentity)
{
    const TQUELDAQueryManager& into = Query("SELECT a INTO Memory\\Ergebnis FROM t");
    // The INTO target keeps its database prefix in one string, whereas a source table splits it
    // off.
    EXPECT_EQ(into.FResultTableName, "Memory\\Ergebnis");
    EXPECT_FALSE(into.FWantLiveResult);

    const TQUELDAQueryManager& identity = Query("SELECT @@IDENTITY;");
    EXPECT_TRUE(identity.FIdentityOnly);
    // This form has no FROM and is recorded by its flag alone, without a result column.
    EXPECT_EQ(identity.FResultFields.Count(), 0);
}

TEST_F(SelectParser, ParenthesesAroundTheSelect)
{
    const TQUELDAQueryManager& q = Query("(SELECT a FROM t)");
    EXPECT_TRUE(q.FUsingParentheses);
    EXPECT_EQ(q.QueryType(), qtSelect);
}

TEST_F(SelectParser, SetOperations)
{
    struct Case {
        const char* Operator;
        TQUELDAMergeType Type;
    };
    // DISTINCT after an operator changes nothing, as it is the default; ALL selects a type of its
    // own.
    const Case cases[] = {
        {"UNION", mtUnion},         {"UNION DISTINCT", mtUnion},         {"UNION ALL", mtUnionAll},
        {"INTERSECT", mtIntersect}, {"INTERSECT DISTINCT", mtIntersect}, {"INTERSECT ALL", mtIntersectAll},
        {"EXCEPT", mtExcept},       {"EXCEPT DISTINCT", mtExcept},       {"EXCEPT ALL", mtExceptAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Operator);
        const TQUELDAQueryManager& q = Query(std::string("SELECT a FROM t ") + c.Operator + " SELECT b FROM u");
        ASSERT_EQ(q.FMergeQueries.Count(), 1);
        // The operator is stored on the query to its right, not on the first one.
        EXPECT_EQ(q.FMergeQueries[0]->FMergeType, c.Type);
        EXPECT_TRUE(q.FMergeQueries[0]->FWantLiveResult);
        EXPECT_EQ(q.FMergeQueries[0]->ParentQuery(), &q);
    }
    // Both further SELECTs hang directly on the first query rather than on each other. ORDER BY
    // and TOP after the last SELECT apply to the whole, so the first query holds them and the text
    // of the last ends at "FROM v".
    const TQUELDAQueryManager& ordered =
        Query("SELECT a FROM t UNION (SELECT b FROM u) EXCEPT ALL SELECT c FROM v ORDER BY 1 TOP 3");
    ASSERT_EQ(ordered.FMergeQueries.Count(), 2);
    EXPECT_TRUE(ordered.FMergeQueries[0]->FUsingParentheses);
    EXPECT_TRUE(ordered.FOrderedResult);
    EXPECT_EQ(ordered.FOrderByFields[0]->FFieldNum, 1);
    EXPECT_EQ(ordered.FTopRows, 3);
    EXPECT_EQ(ordered.StatementText(),
              "SELECT a FROM t UNION (SELECT b FROM u) EXCEPT ALL SELECT c FROM v ORDER BY 1 TOP 3");
    EXPECT_EQ(ordered.FMergeQueries[1]->StatementText(), "SELECT c FROM v");
}

TEST_F(SelectParser, SubSelectIsOrderedByItsFirstColumn)
{
    // The first sub-select has no ORDER BY and the second has one, so the automatic order can be
    // compared with a written one.
    const TQUELDAQueryManager& q = Query("SELECT a FROM t WHERE a IN (SELECT b FROM u) AND c NOT IN (SELECT d FROM v "
                                         "ORDER BY d DESC)");
    ASSERT_EQ(q.FSubQueries.Count(), 2);
    const TQUELDAQueryManager& automatic = *q.FSubQueries[0];
    EXPECT_EQ(automatic.FSubSelectType, stSubSelect);
    EXPECT_TRUE(automatic.FOrderedResult);
    EXPECT_TRUE(automatic.FAutoOrderedResult);
    ASSERT_EQ(automatic.FOrderByFields.Count(), 1);
    EXPECT_EQ(automatic.FOrderByFields[0]->FFieldNum, 1);
    // The added order looks like a written ORDER BY 1, yet the statement text checked next stays
    // as it was typed.
    EXPECT_EQ(automatic.FOrderByFields[0]->FExpressionLiteral, "1");
    EXPECT_EQ(automatic.StatementText(), "SELECT b FROM u");
    EXPECT_EQ(automatic.ParentQuery(), &q);
    const TQUELDAQueryManager& explicitOrder = *q.FSubQueries[1];
    EXPECT_FALSE(explicitOrder.FAutoOrderedResult);
    EXPECT_TRUE(explicitOrder.FOrderByFields[0]->FDescending);
    // Nodes belong to the query manager whose text they come from.
    EXPECT_EQ(q.FWhereExpressionTokens->FSourceObject, &q);
    ASSERT_NE(explicitOrder.FOrderByFields[0]->FExpressionTokens, nullptr);
    EXPECT_EQ(explicitOrder.FOrderByFields[0]->FExpressionTokens->FSourceObject, &explicitOrder);
    EXPECT_EQ(automatic.FResultFields[0]->FExpressionTokens->FSourceObject, &automatic);
    // The enclosing statement keeps its own text and context.
    EXPECT_EQ(q.StatementText(),
              "SELECT a FROM t WHERE a IN (SELECT b FROM u) AND c NOT IN (SELECT d FROM v ORDER BY d DESC)");
}

} // namespace
} // namespace kvx::test
