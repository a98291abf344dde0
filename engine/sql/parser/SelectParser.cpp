// The SELECT reader of the query manager and the clause readers it shares
// with INSERT, UPDATE and DELETE: result columns with aggregates, sources
// with joins and correlation names, WHERE, GROUP BY, HAVING, ORDER BY, the
// trailing options and the set operations. Syntax only: names are bound and
// types checked by the preparation.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/expr/values/ValueForms.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/sql/manager/StatementManager.h"
#include "platform/rtl/Win1252.h"

#include <string>
#include <vector>

namespace {

// Reads a SELECT by walking the token stream of Parser() once and storing what it finds in the
// query manager's lists and flags. ParseSelect calls the clause readers in the order the grammar
// demands; an optional clause's reader tests its lead word and returns with nothing consumed when
// that word is absent. FMergeType, FSubSelectType and FUsingParentheses decide which trailing
// parts this manager reads and which it leaves to its parent or to the statement around it. Set
// operations create child managers that read their own SELECT, and aggregates buried in
// expressions become hidden result columns.
constexpr TQUELDAParseOptions ParseOptionsOf(std::initializer_list<TQUELDAParseModifiers> modifiers)
{
    TQUELDAParseOptions options = 0;
    for (TQUELDAParseModifiers m : modifiers)
        options = WithParseOption(options, m);
    return options;
}

const TQUELDAParseOptions kSelectItem =
    ParseOptionsOf({pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates, pmAllowTableQualifier});
// Serves ORDER BY and GROUP BY items and column aliases; the verifier then narrows the parsed tree
// to a field, or for the two item kinds a field or a constant.
const TQUELDAParseOptions kQualified = ParseOptionsOf({pmAllowTableQualifier});
const TQUELDAParseOptions kJoinCondition = ParseOptionsOf({pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier});
// Of the five sets this alone has pmAllowSubSelects. HAVING swaps it and pmAllowParameters for
// pmAllowAggregates.
const TQUELDAParseOptions kWhereCondition =
    ParseOptionsOf({pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects, pmAllowTableQualifier});
const TQUELDAParseOptions kHavingCondition = ParseOptionsOf({pmAllowAggregates, pmAllowExtPredicates, pmAllowTableQualifier});

// Accepts null, so callers can pass a missing argument or child without testing it first.
bool IsAggregateCall(const TQUELDAExprToken* node)
{
    return node && node->FTokenType == etFUNC && IsAggregateOperator(node->FTokenOperator);
}

// The children of a node (which owns them): operands, then arguments.
std::vector<TQUELDAExprToken*> ChildrenOf(const TQUELDAExprToken& node)
{
    // Missing operands stay in the result as null entries, so every user of the vector has to test
    // for null. The pointers are borrowed and last only as long as the node.
    std::vector<TQUELDAExprToken*> children{node.FLeftExpToken.get(), node.FRightExpToken.get()};
    for (const ExprTreePtr& argument : node.FArgumentExpTokens)
        children.push_back(argument.get());
    return children;
}

// The first aggregate call inside the tree (the tree itself included).
const TQUELDAExprToken* FindAggregate(const TQUELDAExprToken* node)
{
    // A comparison node ends the descent, so an aggregate below one is not reported.
    if (!node || node->FTokenType == etCOMPARE)
        return nullptr;
    if (IsAggregateCall(node))
        return node;
    // Depth first: left operand, right operand, then arguments. The node found is therefore the
    // leftmost one, and the nesting error is placed there.
    for (const TQUELDAExprToken* child : ChildrenOf(*node))
        if (const TQUELDAExprToken* found = FindAggregate(child))
            return found;
    return nullptr;
}

TQUELDAResultCalculation CalculationOf(TQUELDAExprOperator op)
{
    switch (op) {
    case eoSUM: return rcSum;
    case eoRUNSUM: return rcRunSum;
    case eoMIN: return rcMin;
    case eoMAX: return rcMax;
    case eoAVG: return rcAvg;
    case eoSTDDEV: return rcStdDev;
    case eoCOUNT: return rcCount;
    case eoLIST: return rcList;
    default: return rcNone;
    }
}

// Words after a source table that are never its bare correlation name.
// FULL is one of them, so that FULL OUTER JOIN is refused at FULL.
constexpr const char* kSelectAliasStops[] = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE",
    "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "NOWHEREJOINS", "UNION", "INTERSECT",
    "EXCEPT", "FULL",
};
// Shorter than the SELECT list, so a word such as TOP or ORDER can be a bare correlation name
// here. COMMIT is a stop in every case, whereas a SELECT stops at it only inside INSERT.
constexpr const char* kModifyAliasStops[] = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS",
    "NOWHEREJOINS", "FULL",
};

} // namespace

ExprTreePtr TQUELDAQueryManager::ParseExpressionWithLiteral(bool Primary, TQUELDAParseOptions Options,
                                                            std::string& Literal)
{
    TQUELDAExprParser& p = Parser();
    // The mark has to precede the parse, since ExpressionAsString gives the text from it. The text
    // is taken at once, before the caller reads on to an alias or a sort direction.
    p.MarkExpression();
    ExprTreePtr tree = Primary ? p.ParseExpression8(Options) : p.ParseExpression1(Options);
    Literal = p.ExpressionAsString();
    return tree;
}

std::uint16_t TQUELDAQueryManager::NextOutputOrder() const
{
    // Counted from 1: with two tables in the list the next one gets 3. NewSourceTable must ask
    // before it appends, or the number would be one too high.
    return static_cast<std::uint16_t>(FSourceTables.Count() + 1);
}

TQUELDASourceTable* TQUELDAQueryManager::NewSourceTable()
{
    TQUELDAExprParser& p = Parser();
    // Tested before the table is made: a list that already holds QUELDAMaxSourceTables entries
    // raises the error, one entry fewer still passes.
    if (FSourceTables.Count() >= QUELDAMaxSourceTables)
        Verifier().GeneralError(p.TokenLine(), p.TokenColumn(),
                                "Maximum number of tables (" + std::to_string(QUELDAMaxSourceTables) + ") exceeded");
    auto table = std::make_unique<TQUELDASourceTable>(this);
    table->FOutputOrder = NextOutputOrder();
    // Callers come here before reading the table name, so this is the position of the name;
    // CheckDuplicateTableName reports it later.
    table->FLine = p.TokenLine();
    table->FColumn = p.TokenColumn();
    return FSourceTables.Append(std::move(table));
}

void TQUELDAQueryManager::ParseSelect()
{
    // Expects the token after the word SELECT to be the current one.
    TQUELDAExprParser& p = Parser();
    // The form SELECT @@IDENTITY: the two signs arrive as separate tokens. It has no FROM and no
    // other clause, so the statement must end right after it.
    if (p.Token() == '@') {
        p.NextToken();
        p.ErrorIfNotSkipToken('@');
        p.ErrorIfNotSymbol("IDENTITY");
        FIdentityOnly = true;
        p.NextToken();
        ParseEndOfStatement();
        return;
    }
    if (p.CheckTokenSymbol("ALL"))
        p.NextToken();
    if (p.CheckTokenSymbol("DISTINCT")) {
        FDistinctResult = true;
        p.NextToken();
    }
    do {
        FResultFields.Append(ParseResultColumn());
    } while (p.SkipToken(','));
    // Holds for a lone * only; a list such as *, a has two entries and leaves the flag unset.
    if (FResultFields.Count() == 1 && FResultFields[0]->FieldName() == "*")
        FSelectAllColumns = true;
    ParseInto();
    p.ErrorIfNotSymbol("FROM");
    p.NextToken();
    // One counter for the whole FROM clause: ParseSource raises it for opening parentheses,
    // ParseJoins lowers it after join conditions.
    std::int32_t parentheses = 0;
    ParseSource(parentheses, TSourceContext::Select);
    while (p.SkipToken(',')) {
        // A comma makes the result a joined one although no join expression is recorded; any
        // condition between the tables has to come from WHERE.
        FJoinedResult = true;
        ParseSource(parentheses, TSourceContext::Select);
    }
    ParseWhere();
    ParseGroupBy();
    ParseHaving();
    // A merged query leaves ORDER BY alone: it applies to the combined result, and the parent
    // reads it after the last operand.
    if (FMergeType == mtNone)
        ParseOrderBy();
    ParseSelectOptions();
    if (FUsingParentheses)
        p.ErrorIfNotSkipToken(')');
    if (FMergeType == mtNone) {
        // A written ORDER BY closes the query, so a UNION after it is not read and fails as
        // trailing text. The order added automatically for a subselect does not count as written,
        // and set operations may still follow it.
        if (!FOrderedResult || FAutoOrderedResult)
            ParseSetOperations();
        // A subselect, or the SELECT of an INSERT, is followed by text of the surrounding
        // statement, so the end is not demanded here.
        if (FSubSelectType == stNone)
            ParseEndOfStatement();
    }
}

bool TQUELDAQueryManager::IsSourceAliasStop(TSourceContext Context) const
{
    TQUELDAExprParser& p = Parser();
    if (Context == TSourceContext::Select) {
        for (const char* word : kSelectAliasStops)
            if (p.CheckTokenSymbol(word))
                return true;
        // In INSERT with a SELECT, COMMIT begins a clause of the INSERT. In any other SELECT it
        // may name a table.
        return FSubSelectType == stInsertSelect && p.CheckTokenSymbol("COMMIT");
    }
    for (const char* word : kModifyAliasStops)
        if (p.CheckTokenSymbol(word))
            return true;
    return false;
}

void TQUELDAQueryManager::ParseSourceAlias(TQUELDASourceTable& Table, TSourceContext Context)
{
    TQUELDAExprParser& p = Parser();
    // After AS any symbol is accepted, stop words included. A bare name must pass
    // IsSourceAliasStop, or the LEFT of a following LEFT JOIN would be swallowed as a correlation
    // name.
    if (p.CheckTokenSymbol("AS")) {
        p.NextToken();
        if (!p.TokenIsSymbol())
            p.ExpectedExpressionError("table correlation name", false);
        Table.SetAliasName(p.TokenAsString());
        p.NextToken();
    } else if (p.TokenIsSymbol() && !IsSourceAliasStop(Context)) {
        Table.SetAliasName(p.TokenAsString());
        p.NextToken();
    }
}

void TQUELDAQueryManager::ParseSource(std::int32_t& Parentheses, TSourceContext Context)
{
    TQUELDAExprParser& p = Parser();
    SkipOpenParentheses(Parentheses);
    TQUELDASourceTable* table = NewSourceTable();
    table->SetTableName(ParseTableName());
    ParseSourceAlias(*table, Context);
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        table->FExclusive = true;
        p.NextToken();
    }
    // Must follow the alias, because the comparison uses AliasName: the same table may appear
    // twice if its correlation names differ.
    CheckDuplicateTableName(*table);
    ParseJoins(Parentheses);
}

void TQUELDAQueryManager::CheckDuplicateTableName(const TQUELDASourceTable& Table) const
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        const TQUELDASourceTable* other = FSourceTables[i];
        // The compare's case map, byte by byte: SameText tells names of
        // other lengths and other last bytes apart without a whole compare.
        if (other != &Table && rtl::SameText(other->AliasName(), Table.AliasName()))
            Verifier().GeneralError(other->FLine, other->FColumn,
                                    "Duplicate table or table correlation name " + Table.AliasName());
    }
}

void TQUELDAQueryManager::ParseJoins(std::int32_t& Parentheses)
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("FULL"))
        p.InvalidExpressionError(false); // full outer joins are not supported
    // Without a join word nothing is consumed, and the comma loop or the next clause goes on from
    // this token.
    if (!p.CheckTokenSymbol("JOIN") && !p.CheckTokenSymbol("INNER") && !p.CheckTokenSymbol("LEFT") &&
        !p.CheckTokenSymbol("RIGHT"))
        return;
    for (;;) {
        TQUELDAJoinType type = jtNone;
        if (p.CheckTokenSymbol("JOIN")) {
            // A plain JOIN means an inner join. Each branch stops on the word JOIN itself, which
            // the shared NextToken below then consumes.
            type = jtInner;
        } else if (p.CheckTokenSymbol("INNER")) {
            p.NextToken();
            p.ErrorIfNotSymbol("JOIN");
            type = jtInner;
        } else if (p.CheckTokenSymbol("LEFT") || p.CheckTokenSymbol("RIGHT")) {
            // The side must be read before the token moves on; OUTER is optional and changes
            // nothing.
            type = p.CheckTokenSymbol("LEFT") ? jtLeftOuter : jtRightOuter;
            p.NextToken();
            if (p.CheckTokenSymbol("OUTER"))
                p.NextToken();
            p.ErrorIfNotSymbol("JOIN");
        } else {
            break;
        }
        p.NextToken(); // JOIN
        FJoinedResult = true;
        TQUELDASourceTable* table = NewSourceTable();
        table->SetTableName(ParseTableName());
        // The stop list of ParseSourceAlias is not used here: ON must follow, so a bare name needs
        // to be kept apart from EXCLUSIVE and ON alone.
        if (p.CheckTokenSymbol("AS")) {
            p.NextToken();
            if (!p.TokenIsSymbol())
                p.ExpectedExpressionError("table correlation name", false);
            table->SetAliasName(p.TokenAsString());
            p.NextToken();
        } else if (p.TokenIsSymbol() && !p.CheckTokenSymbol("EXCLUSIVE") && !p.CheckTokenSymbol("ON")) {
            table->SetAliasName(p.TokenAsString());
            p.NextToken();
        }
        if (p.CheckTokenSymbol("EXCLUSIVE")) {
            table->FExclusive = true;
            p.NextToken();
        }
        CheckDuplicateTableName(*table);
        p.ErrorIfNotSymbol("ON");
        p.NextToken();
        ExprTreePtr condition = p.ParseExpression1(kJoinCondition);
        // The condition is stored together with the table it brings in, and the list keeps the
        // joins in the order of the text.
        FJoinExpressions.Append(std::make_unique<TQUELDAJoinExpression>(this, type, std::move(condition), table));
        // Takes a closing parenthesis only while one from this FROM clause is open; others belong
        // to an enclosing subselect. In ((a JOIN b ON x) JOIN c ON y) the count goes from 2 to 1
        // after x and to 0 after y.
        while (Parentheses > 0 && p.Token() == ')') {
            p.NextToken();
            --Parentheses;
        }
    }
    // Tested again because FULL can also follow a join that was read; the first test sees only the
    // word after the first table.
    if (p.CheckTokenSymbol("FULL"))
        p.InvalidExpressionError(false);
    // Parentheses must close within the joins of one source, so a comma inside them, as in (a JOIN
    // b ON x, c), is refused.
    if (Parentheses > 0)
        p.ExpectedExpressionError(")", false);
}

void TQUELDAQueryManager::ParseWhere()
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("WHERE"))
        return;
    // Not proof that the text had a WHERE: TQUELDAJoin::TakeSingleTableTerm also sets it when it
    // moves a term of an inner join there.
    FHasWhereExpression = true;
    p.NextToken();
    FWhereExpressionTokens = p.ParseExpression1(kWhereCondition);
}

void TQUELDAQueryManager::ParseGroupBy()
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("GROUP"))
        return;
    p.NextToken();
    p.ErrorIfNotSymbol("BY");
    p.NextToken();
    FGroupedResult = true;
    do {
        FGroupByFields.Append(ParseGroupByItem());
    } while (p.SkipToken(','));
}

void TQUELDAQueryManager::ParseHaving()
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("HAVING"))
        return;
    // Accepted without a GROUP BY; nothing here ties the two clauses together.
    FHasHavingExpression = true;
    FHavingResult = true;
    p.NextToken();
    FHavingExpressionTokens = p.ParseExpression1(kHavingCondition);
}

void TQUELDAQueryManager::ParseOrderBy()
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("ORDER")) {
        p.NextToken();
        p.ErrorIfNotSymbol("BY");
        p.NextToken();
        FOrderedResult = true;
        do {
            FOrderByFields.Append(ParseOrderByItem());
        } while (p.SkipToken(','));
        // Stands once after the last item and applies to the whole list, not to a single column.
        if (p.CheckTokenSymbol("NOCASE")) {
            FOrderByCaseInsensitive = true;
            p.NextToken();
        }
        return;
    }
    // A subselect without ORDER BY is ordered by its first column. The FOrderedResult test matters
    // on the second call, made by ParseSetOperations after a UNION: without it the automatic item
    // would be added twice.
    if (FSubSelectType != stSubSelect || FOrderedResult)
        return;
    FOrderedResult = true;
    FAutoOrderedResult = true;
    FOrderByCaseInsensitive = false;
    auto item = std::make_unique<TQUELDAOrderByField>(this);
    // Builds what ParseOrderByItem would yield for ORDER BY 1, including the constant's token
    // tree, so later steps need no special case.
    item->FExpressionLiteral = "1";
    item->FFieldNum = 1;
    ExprTreePtr one(new TQUELDAExprToken);
    one->FTokenType = etCONST;
    one->FDataType = dtInteger;
    one->FTokenLiteral = "1";
    one->FSourceObject = this;
    // Sets the size of the value before the four bytes of the integer are written into it.
    one->SetDataSize(4);
    kvx::WriteValue<std::int32_t>(one->Value(), 1);
    item->FExpressionTokens = std::move(one);
    FOrderByFields.Append(std::move(item));
}

void TQUELDAQueryManager::ParseSelectOptions()
{
    TQUELDAExprParser& p = Parser();
    // Each option is tested once and in this order. Written as LOCALE first and TOP second, TOP is
    // no longer looked for and remains as unread text.
    if (p.CheckTokenSymbol("TOP"))
        ParseTop();
    if (p.CheckTokenSymbol("LOCALE"))
        ParseLocale();
    if (p.CheckTokenSymbol("ENCRYPTED"))
        ParseEncrypted();
    if (p.CheckTokenSymbol("NOJOINOPTIMIZE"))
        ParseNoJoinOptimize();
    if (p.CheckTokenSymbol("JOINOPTIMIZECOSTS"))
        ParseJoinOptimizeCosts();
    if (p.CheckTokenSymbol("NOWHEREJOINS"))
        ParseNoWhereJoins();
}

std::int32_t TQUELDAQueryManager::ParseIntegerToken()
{
    TQUELDAExprParser& p = Parser();
    if (p.Token() != tkInteger)
        p.ExpectedExpressionError("Integer", false);
    // Summed in 64 bits and tested after each digit, so the sum cannot overflow however long the
    // literal is: 2147483647 passes, 2147483648 is refused at its last digit. The literal must
    // consist of digits.
    std::int64_t value = 0;
    for (char c : p.TokenLiteralString()) {
        value = value * 10 + (c - '0');
        if (value > INT32_MAX)
            p.ExpectedExpressionError("Integer", false);
    }
    p.NextToken();
    return static_cast<std::int32_t>(value);
}

void TQUELDAQueryManager::ParseTop()
{
    Parser().NextToken();
    FTopRows = ParseIntegerToken();
}

void TQUELDAQueryManager::ParseLocale()
{
    TQUELDAExprParser& p = Parser();
    TQUELDALocaleList& locales = GetEngineManager().LocaleList();
    p.NextToken();
    if (p.CheckTokenSymbol("CODE")) {
        p.NextToken();
        // Stays at -1 when the token is no integer, so that case ends in the same error as a bad
        // code.
        std::int64_t code = -1;
        if (p.Token() == tkInteger) {
            code = 0;
            // Stops as soon as the sum leaves the 32-bit range; the value stays too large and the
            // test below refuses it.
            for (char c : p.TokenLiteralString())
                if ((code = code * 10 + (c - '0')) > UINT32_MAX)
                    break;
        }
        // The range is tested before the cast: 4294967296 would otherwise become 0 and be looked
        // up as that code.
        if (code < 0 || code > UINT32_MAX || !locales.IsValidLocale(static_cast<std::uint32_t>(code)))
            p.ExpectedExpressionError("locale code", false);
        FLocaleID = static_cast<std::int32_t>(code);
    } else {
        if (!p.TokenIsSymbol() || !locales.IsValidLocaleConstant(p.TokenAsString()))
            p.ExpectedExpressionError("locale constant", false);
        FLocaleID = static_cast<std::int32_t>(locales.ConvertLocaleConstantToID(p.TokenAsString()));
    }
    // Tells a locale that was asked for from a default one, as FLocaleID alone cannot.
    FLocaleIDSet = true;
    p.NextToken();
}

void TQUELDAQueryManager::ParseEncrypted()
{
    TQUELDAExprParser& p = Parser();
    p.NextToken();
    p.ErrorIfNotSymbol("WITH");
    p.NextToken();
    if (!p.TokenIsString())
        p.ExpectedExpressionError("String", false);
    FEncryptionPassword = p.TokenAsString();
    // An empty password turns encryption off, while FEncryptedSet still records that the clause
    // was given.
    FEncrypted = !FEncryptionPassword.empty();
    FEncryptedSet = true;
    p.NextToken();
}

void TQUELDAQueryManager::ParseNoJoinOptimize()
{
    FNoJoinOptimizations = true;
    Parser().NextToken();
}

void TQUELDAQueryManager::ParseJoinOptimizeCosts()
{
    FJoinOptimizeCosts = true;
    Parser().NextToken();
}

void TQUELDAQueryManager::ParseNoWhereJoins()
{
    FNoWhereJoins = true;
    Parser().NextToken();
}

void TQUELDAQueryManager::ParseSetOperations()
{
    TQUELDAExprParser& p = Parser();
    // ORDER BY and the options are read again only after at least one operation. With none,
    // ParseSelect has already read them, and a second reading is not wanted.
    int operations = 0;
    for (;;) {
        TQUELDAMergeType type = mtNone;
        if (p.CheckTokenSymbol("UNION"))
            type = mtUnion;
        else if (p.CheckTokenSymbol("INTERSECT"))
            type = mtIntersect;
        else if (p.CheckTokenSymbol("EXCEPT"))
            type = mtExcept;
        if (type == mtNone) {
            if (operations > 0) {
                ParseOrderBy();
                ParseSelectOptions();
            }
            return;
        }
        p.NextToken();
        if (p.CheckTokenSymbol("ALL")) {
            // Relies on the order of the enumeration: each ALL form must directly follow its plain
            // form.
            type = static_cast<TQUELDAMergeType>(type + 1);
            p.NextToken();
        } else if (p.CheckTokenSymbol("DISTINCT")) {
            p.NextToken();
        }
        auto merge = std::make_unique<TQUELDAQueryManager>(FStatementManager);
        merge->FWantLiveResult = true;
        // Must be set before ParseChildQuery: the child's ParseSelect looks at it to leave ORDER
        // BY and further set operations to this loop. So a UNION b EXCEPT c gives two children of
        // one parent, in text order, not a nested chain.
        merge->FMergeType = type;
        // Taken before the move, which leaves the pointer empty; the query is still needed for
        // parsing.
        TQUELDAQueryManager& query = *merge;
        AddMergeQuery(std::move(merge));
        ParseChildQuery(query);
        ++operations;
    }
}

std::unique_ptr<TQUELDAResultField> TQUELDAQueryManager::ParseResultColumn()
{
    TQUELDAExprParser& p = Parser();
    auto column = std::make_unique<TQUELDAResultField>(this);
    std::string literal;
    ExprTreePtr tree = ParseExpressionWithLiteral(false, kSelectItem, literal);
    // AS is optional, so a bare word after the expression is its name unless it is INTO or FROM,
    // which begin the next clause.
    if (p.CheckTokenSymbol("AS") ||
        (p.TokenIsSymbol() && !p.CheckTokenSymbol("INTO") && !p.CheckTokenSymbol("FROM"))) {
        if (p.CheckTokenSymbol("AS"))
            p.NextToken();
        // Parsed as an expression, then required to be a field token; only the field name is kept.
        ExprTreePtr alias = p.ParseExpression8(kQualified);
        Verifier().CheckFieldTokenType(*alias);
        column->FResultName = alias->FFieldName;
        column->FAutoResultName = false;
    }
    // The reference remains valid after the move below, since the move hands over the same node.
    TQUELDAExprToken& top = *tree;
    column->FExpressionTokens = std::move(tree);
    // Four cases: a is a plain column, SUM(a) an aggregate column, SUM(a) + 1 an expression over
    // aggregates, and a + 1 an ordinary expression.
    if (top.FTokenType == etFIELD) {
        column->FExpressionLiteral = literal;
        column->FAliasName = top.FSourceAlias;
        column->SetFieldName(top.FFieldName);
    } else if (IsAggregateCall(&top)) {
        SetAggregateColumn(*column, literal);
    } else if (ExpressionHasAggregates(&top)) {
        CollectAggregates(top, false);
        column->FIsExpression = true;
        column->FIsAggregateExpression = true;
        column->FExpressionLiteral = literal;
        FHasExpressions = true;
        FHasAggregateCalcs = true;
    } else {
        column->FIsExpression = true;
        column->FExpressionLiteral = literal;
        FHasExpressions = true;
    }
    return column;
}

void TQUELDAQueryManager::SetAggregateColumn(TQUELDAResultField& Column, const std::string& Literal)
{
    TQUELDAExprToken& call = *Column.FExpressionTokens;
    TQUELDAExprToken* argument = call.GetArgumentExpToken(0);
    // An aggregate anywhere inside the argument is refused, as in SUM(a + MAX(b)), not just one at
    // its top.
    if (const TQUELDAExprToken* nested = FindAggregate(argument))
        Verifier().GeneralError(*nested, "Invalid nesting of aggregate functions");
    Column.FCalculationType = CalculationOf(call.FTokenOperator);
    switch (Column.FCalculationType) {
    case rcRunSum: FHasRunSums = true; break;
    case rcAvg: FHasAvgs = true; break;
    case rcStdDev: FHasStdDevs = true; break;
    case rcList:
        // The separator is evaluated now, with no row at hand, and kept as text. A NULL gives an
        // empty separator, a missing argument a comma.
        if (TQUELDAExprToken* separator = call.GetArgumentExpToken(1)) {
            EvaluateExpression(*separator, nullptr, 0, nullptr);
            Column.FListSeparator = separator->FIsNull ? std::string() : separator->ValueAsString();
        } else {
            Column.FListSeparator = ",";
        }
        break;
    default: break;
    }
    Column.FExpressionLiteral = Literal;
    // SUM(a) is treated as column a with a calculation on it; SUM(a * 2), or a call without an
    // argument, counts as an expression.
    if (argument && argument->FTokenType == etFIELD) {
        Column.FIsExpression = false;
        Column.FAliasName = argument->FSourceAlias;
        Column.SetFieldName(argument->FFieldName);
        // The preparation names the column; a name given with AS stays.
        if (Column.FAutoResultName)
            Column.FResultName.clear();
    } else {
        Column.FIsExpression = true;
        FHasExpressions = true;
    }
}

void TQUELDAQueryManager::CollectAggregates(TQUELDAExprToken& Tree, bool InsideAggregate)
{
    // Refuses the b in SUM(a) + b, which has no single value per group. The a passes, because the
    // walk returns at an aggregate and never visits its argument.
    if (Tree.FTokenType == etFIELD && !InsideAggregate)
        Verifier().GeneralError(Tree, "Invalid use of non-aggregated column in expression");
    if (IsAggregateCall(&Tree)) {
        auto hidden = std::make_unique<TQUELDAResultField>(this);
        hidden->FIsHidden = true;
        // The hidden column gets its own copy, while the node in the visible expression stays
        // where it is and is pointed at that column.
        hidden->FExpressionTokens = CopyExprTree(&Tree);
        SetAggregateColumn(*hidden, ExpressionToText(&Tree));
        // Must come before release(), after which get() would return null.
        Tree.FDataSource = hidden.get();
        FHiddenResultFields.AppendReference(hidden.release());
        return;
    }
    if (Tree.FTokenType == etCONST)
        return;
    for (TQUELDAExprToken* child : ChildrenOf(Tree))
        if (child)
            CollectAggregates(*child, InsideAggregate);
}

std::unique_ptr<TQUELDAOrderByField> TQUELDAQueryManager::ParseOrderByItem()
{
    TQUELDAExprParser& p = Parser();
    auto item = std::make_unique<TQUELDAOrderByField>(this);
    // Reads a primary expression, so a sum such as a + b is not taken as one item.
    ExprTreePtr tree = ParseExpressionWithLiteral(true, kQualified, item->FExpressionLiteral);
    if (p.CheckTokenSymbol("ASC") || p.CheckTokenSymbol("ASCENDING")) {
        p.NextToken();
    } else if (p.CheckTokenSymbol("DESC") || p.CheckTokenSymbol("DESCENDING")) {
        item->FDescending = true;
        p.NextToken();
    }
    Verifier().CheckFieldConstantTokenType(*tree);
    if (tree->FTokenType == etFIELD) {
        item->FAliasName = tree->FSourceAlias;
        item->FFieldName = tree->FFieldName;
    } else {
        // A constant is a column position, counted from 1: ORDER BY 2 stores 2 in FFieldNum and
        // leaves the names unset.
        Verifier().CheckIntegerTypes(*tree, false);
        item->FFieldNum = static_cast<std::uint16_t>(NumericValueToInt32(tree->FDataType, tree->Value()));
    }
    // Moved last, because the branches above still read the tree.
    item->FExpressionTokens = std::move(tree);
    return item;
}

std::unique_ptr<TQUELDAGroupByField> TQUELDAQueryManager::ParseGroupByItem()
{
    auto item = std::make_unique<TQUELDAGroupByField>(this);
    ExprTreePtr tree = ParseExpressionWithLiteral(true, kQualified, item->FExpressionLiteral);
    Verifier().CheckFieldConstantTokenType(*tree);
    // As for ORDER BY, an item is a column name or a position in the result list, but no direction
    // word is read.
    if (tree->FTokenType == etFIELD) {
        item->FAliasName = tree->FSourceAlias;
        item->FFieldName = tree->FFieldName;
    } else {
        Verifier().CheckIntegerTypes(*tree, false);
        item->FFieldNum = static_cast<std::uint16_t>(NumericValueToInt32(tree->FDataType, tree->Value()));
    }
    item->FExpressionTokens = std::move(tree);
    return item;
}
