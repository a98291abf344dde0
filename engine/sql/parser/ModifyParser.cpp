// The INSERT, UPDATE and DELETE readers of the query manager: the target
// table as first source table, further sources and joins, target columns,
// values, the WHERE condition and the commit and join options. Syntax only.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/os/Paths.h"
#include "engine/sql/manager/StatementManager.h"

namespace {

// Reads INSERT, UPDATE and DELETE into source tables, FUpdateFields and FUpdateValues. The target
// table is read first and so becomes the first source table; joined sources and the WHERE
// condition follow where the statement has them. Column and value readers return finished entries,
// and the statement readers append them in written order, which is what pairs a column with its
// value. An INSERT from SELECT hands its query to a child query manager. All three statements end
// with the commit options and, except for INSERT, the join options. The parse options below decide
// what an expression may contain.
constexpr TQUELDAParseOptions kInsertValue =
    ParseOption(pmAllowExtPredicates) | ParseOption(pmAllowParameters);
// Values in UPDATE may name a table, as in SET a = s.b, because further sources can follow in
// FROM. Plain INSERT values have no such sources, so their options leave the qualifier out.
constexpr TQUELDAParseOptions kUpdateValue =
    ParseOption(pmAllowExtPredicates) | ParseOption(pmAllowParameters) | ParseOption(pmAllowTableQualifier);
constexpr TQUELDAParseOptions kUpdateColumn = ParseOption(pmAllowTableQualifier);

} // namespace

// The alias and the name are copied out of the tree before the column takes ownership of it, as
// the local pointer is empty after the move.
std::unique_ptr<TQUELDAUpdateField> TQUELDAQueryManager::ParseUpdateColumn()
{
    auto column = std::make_unique<TQUELDAUpdateField>(this);
    ExprTreePtr tree = ParseExpressionWithLiteral(true, kUpdateColumn, column->FExpressionLiteral);
    Verifier().CheckFieldTokenType(*tree);
    column->FAliasName = tree->FSourceAlias;
    column->FFieldName = tree->FFieldName;
    column->FExpressionTokens = std::move(tree);
    return column;
}

std::unique_ptr<TQUELDAUpdateValue> TQUELDAQueryManager::ParseUpdateValue(TQUELDAParseOptions Options)
{
    auto value = std::make_unique<TQUELDAUpdateValue>(this);
    value->FExpressionTokens = ParseExpressionWithLiteral(false, Options, value->FExpressionLiteral);
    return value;
}

// COMMIT must be followed by INTERVAL, FLUSH or both, in that order. The local flag records
// whether either was found, so a bare COMMIT is an error and not silently ignored.
void TQUELDAQueryManager::ParseCommitOptions()
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("COMMIT"))
        return;
    p.NextToken();
    bool given = false;
    if (p.CheckTokenSymbol("INTERVAL")) {
        p.NextToken();
        FCommitInterval = ParseIntegerToken();
        FCommitIntervalSet = true;
        given = true;
    }
    if (p.CheckTokenSymbol("FLUSH")) {
        FCommitFlush = true;
        p.NextToken();
        given = true;
    }
    if (!given)
        p.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
}

// Each option may appear once and only in this order, as there is no loop over them.
void TQUELDAQueryManager::ParseJoinOptions()
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("NOJOINOPTIMIZE"))
        ParseNoJoinOptimize();
    if (p.CheckTokenSymbol("JOINOPTIMIZECOSTS"))
        ParseJoinOptimizeCosts();
    if (p.CheckTokenSymbol("NOWHEREJOINS"))
        ParseNoWhereJoins();
}

void TQUELDAQueryManager::ParseInsert()
{
    TQUELDAExprParser& p = Parser();
    FWantLiveResult = true;
    p.ErrorIfNotSymbol("INTO");
    p.NextToken();
    TQUELDASourceTable* target = NewSourceTable();
    target->SetTableName(ParseTableName());
    if (p.CheckTokenSymbol("AS")) {
        p.NextToken();
        if (!p.TokenIsSymbol())
            p.ExpectedExpressionError("table correlation name", false);
        target->SetAliasName(p.TokenAsString());
        // An alias may be given without AS, so the words that can follow the table name have to be
        // excluded. Without this test, INSERT INTO t VALUES (1) would take VALUES as the alias.
        p.NextToken();
    } else if (p.TokenIsSymbol() && !p.CheckTokenSymbol("EXCLUSIVE") && !p.CheckTokenSymbol("VALUES") &&
               !p.CheckTokenSymbol("SELECT")) {
        target->SetAliasName(p.TokenAsString());
        p.NextToken();
    }
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        target->FExclusive = true;
        p.NextToken();
    }

    // Stands in for a column list that was left out: one entry named "*" is appended, built by
    // hand as a field token because there is no text to parse.
    auto allColumns = [this, &p] {
        p.MarkSaveToken();
        ExprTreePtr star = p.GetNewExpToken();
        star->FTokenType = etFIELD;
        star->FFieldName = "*";
        star->FTokenLiteral = "*";
        auto column = std::make_unique<TQUELDAUpdateField>(this);
        column->FFieldName = "*";
        column->FExpressionLiteral = "*";
        column->FExpressionTokens = std::move(star);
        FUpdateFields.Append(std::move(column));
    };
    bool selectInParentheses = false;
    // A parenthesis after the target opens either a column list or the SELECT itself, and the next
    // word decides. In INSERT INTO t (SELECT ...) the parenthesis stays open until the query has
    // been read.
    if (p.SkipToken('(')) {
        if (p.CheckTokenSymbol("SELECT")) {
            allColumns();
            selectInParentheses = true;
        } else {
            do {
                FUpdateFields.Append(ParseUpdateColumn());
            } while (p.SkipToken(','));
            p.ErrorIfNotSkipToken(')');
        }
    } else {
        allColumns();
    }

    // One list of values is read. Whether it has as many entries as the column list is not
    // compared here.
    if (!selectInParentheses && p.CheckTokenSymbol("VALUES")) {
        p.NextToken();
        p.ErrorIfNotSkipToken('(');
        do {
            FUpdateValues.Append(ParseUpdateValue(kInsertValue));
        } while (p.SkipToken(','));
        p.ErrorIfNotSkipToken(')');
    } else {
        if (!p.CheckTokenSymbol("SELECT"))
            p.ExpectedExpressionError("VALUES or SELECT", false);
        auto select = std::make_unique<TQUELDAQueryManager>(FStatementManager);
        select->FWantLiveResult = true;
        select->FSubSelectType = stInsertSelect;
        // The reference is taken before ownership passes to AddSubQuery, since the local pointer
        // is empty after the move but the query still has to be parsed.
        TQUELDAQueryManager& query = *select;
        AddSubQuery(std::move(select));
        ParseChildQuery(query);
        // INSERT INTO t (SELECT ...): the parenthesis opened before SELECT closes after it.
        if (selectInParentheses)
            p.ErrorIfNotSkipToken(')');
    }
    ParseCommitOptions();
    ParseEndOfStatement();
}

void TQUELDAQueryManager::ParseUpdate()
{
    TQUELDAExprParser& p = Parser();
    FWantLiveResult = true;
    if (!p.TokenIsSymbol())
        p.ExpectedExpressionError("table name", false);
    TQUELDASourceTable* target = NewSourceTable();
    target->SetTableName(ParseTableName());
    if (p.CheckTokenSymbol("AS")) {
        p.NextToken();
        if (!p.TokenIsSymbol())
            p.ExpectedExpressionError("table correlation name", false);
        target->SetAliasName(p.TokenAsString());
        // EXCLUSIVE and SET can follow the table name directly, so they are never taken as an
        // alias that lacks its AS.
        p.NextToken();
    } else if (p.TokenIsSymbol() && !p.CheckTokenSymbol("EXCLUSIVE") && !p.CheckTokenSymbol("SET")) {
        target->SetAliasName(p.TokenAsString());
        p.NextToken();
    }
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        target->FExclusive = true;
        p.NextToken();
    }
    p.ErrorIfNotSymbol("SET");
    p.NextToken();
    // Each round appends one column and one value, so entries at the same place in the two lists
    // belong together: SET a = 1, b = 2 gives a and b beside 1 and 2.
    do {
        FUpdateFields.Append(ParseUpdateColumn());
        if (p.Token() != '=')
            p.ExpectedExpressionError("=", false);
        p.NextToken();
        FUpdateValues.Append(ParseUpdateValue(kUpdateValue));
    } while (p.SkipToken(','));

    if (p.CheckTokenSymbol("FROM")) {
        p.NextToken();
        std::int32_t parentheses = 0;
        SkipOpenParentheses(parentheses);
        // The first source names the target again and creates no source table.
        const std::int32_t line = p.TokenLine();
        const std::int32_t column = p.TokenColumn();
        const std::string written = p.TokenLiteralString();
        const std::string name = ParseTableName();
        // The name may carry a path or file extension, so it is reduced to its base name before it
        // is compared with the target's table name.
        const std::string base =
            ExtractFileBaseName(NormalizePathDelimiters(name), GetEngineManager().Settings().DataExtension);
        if (CompareTextAnsi(base, target->TableName()) != 0)
            Verifier().GeneralError(line, column, "Expected UPDATE table name but instead found " + written);
        if (p.CheckTokenSymbol("AS")) {
            p.NextToken();
            if (!p.TokenIsSymbol())
                p.ExpectedExpressionError("table correlation name", false);
        }
        // A correlation name here can only repeat the one given to the target, never introduce
        // another. It may also be left out.
        if (p.TokenIsSymbol() && !IsSourceAliasStop(TSourceContext::Modify)) {
            if (CompareTextAnsi(p.TokenAsString(), target->AliasName()) != 0)
                p.ExpectedExpressionError("UPDATE table correlation name", false);
            p.NextToken();
        }
        if (p.CheckTokenSymbol("EXCLUSIVE")) {
            target->FExclusive = true;
            p.NextToken();
        }
        // The count of parentheses opened before the first source is passed on, so the join and
        // source readers continue from the same count.
        ParseJoins(parentheses);
        while (p.SkipToken(',')) {
            FJoinedResult = true;
            ParseSource(parentheses, TSourceContext::Modify);
        }
    }
    ParseWhere();
    ParseCommitOptions();
    ParseJoinOptions();
    ParseEndOfStatement();
}

// The first source is the table to delete from; further ones, after a comma or in joins, only help
// to select its rows.
void TQUELDAQueryManager::ParseDelete()
{
    TQUELDAExprParser& p = Parser();
    FWantLiveResult = true;
    p.ErrorIfNotSymbol("FROM");
    p.NextToken();
    std::int32_t parentheses = 0;
    ParseSource(parentheses, TSourceContext::Modify);
    while (p.SkipToken(',')) {
        // Set for sources separated by commas, as in UPDATE; a single source leaves the flag
        // untouched here.
        FJoinedResult = true;
        ParseSource(parentheses, TSourceContext::Modify);
    }
    ParseWhere();
    ParseCommitOptions();
    ParseJoinOptions();
    ParseEndOfStatement();
}
