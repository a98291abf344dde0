// Precedence levels, the extended predicates and the parse error messages
// with their positions.
#include "tests/engine/expr/ParserTestSupport.h"

namespace {

using namespace kvx::test;

// Dump writes a tree in prefix form, so the nesting shows how the operators were grouped. For a -
// b - c the expected (SUB (SUB a b) c) proves left association; grouping from the right would give
// (SUB a (SUB b c)).
TEST(ExprParser, PrecedenceAndAssociativity)
{
    struct Case {
        std::string Text;
        std::string Tree;
    };
    // In x BETWEEN 1 AND 2 AND y the first AND closes the range and the second joins y. In a < -1
    // the minus belongs to the 1, although < can also begin a two-character operator. IS NULL has
    // no operator of its own in the tree: it becomes EQ with NULL, and IS NOT NULL becomes NE.
    const Case cases[] = {
        {"a OR b AND c", "(OR a (AND b c))"},
        {"a AND b OR c", "(OR (AND a b) c)"},
        {"NOT a = b", "(NOT (EQ a b))"},
        {"a - b - c", "(SUB (SUB a b) c)"},
        {"a + b * c", "(ADD a (MUL b c))"},
        {"-a * b", "(MUL (MINUS a) b)"},
        {"+a", "(PLUS a)"},
        {"a / b MOD c", "(MOD (DIV a b) c)"},
        {"(a + b) * c", "(MUL (ADD a b) c)"},
        {"a || b", "(ADD a b)"},
        {"a | | b", "(ADD a b)"},
        {"a <> b", "(NE a b)"},
        {"a < > b", "(NE a b)"},
        {"a >< b", "(NE a b)"},
        {"a <= b", "(LE a b)"},
        {"a >= b", "(GE a b)"},
        {"a < -1", "(LT a (MINUS 1))"},
        {"a > b", "(GT a b)"},
        {"x LIKE 'a%' ESCAPE '!'", "(LIKE x 'a%' '!')"},
        {"x NOT LIKE 'a%'", "(NOTLIKE x 'a%')"},
        {"x BETWEEN 1 AND 2 AND y", "(AND (BETWEEN x 1 2) y)"},
        {"x NOT BETWEEN 1 AND 2", "(NOTBETWEEN x 1 2)"},
        {"x IN (1, 2, 3)", "(IN x 1 2 3)"},
        {"x NOT IN ('a')", "(NOTIN x 'a')"},
        {"x IS NULL", "(EQ x NULL)"},
        {"x IS NOT NULL", "(NE x NULL)"},
        {"a = 1 -- first\r\n AND b = 2", "(AND (EQ a 1) (EQ b 2))"},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseText(c.Text, kFilterOptions);
        EXPECT_EQ(Dump(r.Tree.get()), c.Tree) << c.Text;
        // A matching tree is not enough, because a parser that stopped too early would leave a
        // token behind.
        EXPECT_EQ(r.NextToken, tkEnd) << c.Text;
    }
}

TEST(ExprParser, OperatorNodesCarryTheirTextAndPosition)
{
    struct Case {
        std::string Text;
        std::string Literal;
        std::int32_t Line;
        std::int32_t Column;
        std::uint8_t DataType;
    };
    const Case cases[] = {
        {"a < > b", "< >", 1, 3, dtBoolean},
        {"a >\n= b", ">\n=", 1, 3, dtBoolean},
        {"a | | b", "| |", 1, 3, dtNone},
        {"x NOT  LIKE 'a'", "NOT  LIKE", 1, 3, dtBoolean},
        {"x IS NOT NULL", "IS NOT NULL", 1, 3, dtBoolean},
        {"-abc", "-abc", 1, 1, dtNone},
        {"- 5", "-5", 1, 1, dtInteger},
        {"1 + a", "+", 1, 3, dtInteger},
        {"a = 1 --c\r\n AND\r\n  b = 2", "AND", 2, 2, dtBoolean},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseText(c.Text, kFilterOptions);
        EXPECT_EQ(r.Tree->FTokenLiteral, c.Literal) << c.Text;
        EXPECT_EQ(r.Tree->FLine, c.Line) << c.Text;
        EXPECT_EQ(r.Tree->FColumn, c.Column) << c.Text;
        EXPECT_EQ(r.Tree->FDataType, c.DataType) << c.Text;
    }
    // The second comparison of a filter that spans two lines sits on line 2.
    ParseResult r = ParseText("a = 1 -- first\nAND b = 2", kFilterOptions);
    // The root is the AND node, so its right child is the second =. In AND b = 2 the b stands at
    // column 5 and the = at 7.
    EXPECT_EQ(r.Tree->FRightExpToken->FLine, 2);
    EXPECT_EQ(r.Tree->FRightExpToken->FColumn, 7);
}

// A complete expression followed by something else raises no error here. The parser returns the
// tree and leaves the unused token current, so a caller can read a list such as a, b item by item.
TEST(ExprParser, StopsAtTheFirstTokenItCannotUse)
{
    struct Case {
        std::string Text;
        std::string Tree;
        std::string Next;
    };
    // Comparisons do not chain, so a = b = c ends before the second =. A run of NOT nests to the
    // right, and the innermost one takes the whole comparison x = 1.
    const Case cases[] = {
        {"a = b = c", "(EQ a b)", "="},
        {"NOT NOT x y", "(NOT (NOT x))", "y"},
        {"NOT NOT NOT x = 1 y", "(NOT (NOT (NOT (EQ x 1))))", "y"},
        {"a b", "a", "b"},
        {"a, b", "a", ","},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseText(c.Text, kFilterOptions);
        EXPECT_EQ(Dump(r.Tree.get()), c.Tree) << c.Text;
        EXPECT_EQ(r.NextLiteral, c.Next) << c.Text;
    }
}

TEST(ExprParser, ErrorMessagesAndPositions)
{
    struct Case {
        std::string Text;
        // Kept per row because the options decide what is legal: LIKE is refused with 0 but parses
        // under kFilterOptions.
        TQUELDAParseOptions Options;
        std::string Message;
        std::int32_t Line;
        std::int32_t Column;
    };
    const Case cases[] = {
        {"Name = 'abc", kFilterOptions, "Expected ' but instead found 'ab in filter expression", 1, 8},
        {"[Name = 1", kFilterOptions, "Expected ] but instead found [Name =  in filter expression", 1, 1},
        {"\"Name\n= 1", kFilterOptions, "Expected \" but instead found \"Nam in filter expression", 1, 1},
        {"a = 1 /* open\n comment", kFilterOptions, "Expected / but instead found 1 /* open\n comment in filter expression", 1, 5},
        {"a | b", kFilterOptions, "Expected | but instead found b in filter expression", 1, 5},
        {"a |", kFilterOptions, "Missing | in filter expression", 1, 4},
        {"(a = 1", kFilterOptions, "Missing ) in filter expression", 1, 7},
        {"(a = 1 b", kFilterOptions, "Expected ) but instead found b in filter expression", 1, 8},
        {"a LIKE 'x'", 0, "Invalid expression LIKE found  in filter expression", 1, 3},
        {"a NOT LIKE 'x'", 0, "Invalid expression NOT LIKE found  in filter expression", 1, 3},
        {"a IS NULL", 0, "Invalid expression IS found  in filter expression", 1, 3},
        {"a IN (1)", 0, "Invalid expression IN found  in filter expression", 1, 3},
        {"a NOT b", kFilterOptions, "Expected expression but instead found b in filter expression", 1, 7},
        {"a IS 5", kFilterOptions, "Expected NULL or NOT but instead found 5 in filter expression", 1, 6},
        {"a IS NOT 5", kFilterOptions, "Expected NULL but instead found 5 in filter expression", 1, 10},
        {"a BETWEEN 1 OR 2", kFilterOptions, "Expected AND but instead found OR in filter expression", 1, 13},
        {"a BETWEEN 1", kFilterOptions, "Missing AND in filter expression", 1, 12},
        {"a IN 1", kFilterOptions, "Expected ( but instead found 1 in filter expression", 1, 6},
        {"a IN (SELECT x FROM t)", kFilterOptions, "Invalid expression SELECT found  in filter expression", 1, 7},
        {"a =", kFilterOptions, "Missing expression in filter expression", 1, 4},
        {"a = )", kFilterOptions, "Expected expression but instead found ) in filter expression", 1, 5},
        {"* + 1", kAllOptions, "Invalid expression * + found  in filter expression", 1, 1},
        {"a + *", kAllOptions, "Invalid expression * found  in filter expression", 1, 5},
        {"x = 1 AND\r\n  y = 'ab", kFilterOptions, "Expected ' but instead found 'a in filter expression", 2, 7},
    };
    for (const Case& c : cases) {
        ParseFailure f = ParseError(c.Text, c.Options);
        // The fields compared below describe an error, so the test ends here if none was raised.
        ASSERT_TRUE(f.Raised) << c.Text;
        EXPECT_EQ(f.Code, QUELDA_INVALIDFILTER) << c.Text;
        EXPECT_EQ(f.Message, c.Message) << c.Text;
        EXPECT_EQ(f.Line, c.Line) << c.Text;
        EXPECT_EQ(f.Column, c.Column) << c.Text;
    }
}

TEST(ExprParser, ErrorsCarryTheOwnersCodeContextAndNames)
{
    TQUELDAExprParser parser;
    parser.FErrorCode = QUELDA_SQLPARSE;
    parser.FErrorContext = "SELECT statement";
    parser.FErrorTableName = "Adressen";
    parser.FErrorDBName = "KVX_DataBase";
    parser.SetExpression("a +\n  )", 3, 9);
    // ParseExpression1 works from the current token, so the first one has to be read beforehand.
    parser.NextToken();
    try {
        parser.ParseExpression1(0);
        FAIL() << "no error";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), QUELDA_SQLPARSE);
        EXPECT_EQ(e.ErrorMessage(), "Expected expression but instead found ) in SELECT statement");
        EXPECT_EQ(e.ErrorLine(), 4);
        EXPECT_EQ(e.ErrorColumn(), 3);
        EXPECT_EQ(e.ErrorTableName(), "Adressen");
        EXPECT_EQ(e.ErrorDatabaseName(), "KVX_DataBase");
        // The text joins the error code, the message and the position; the table and database
        // names are available from their accessors but do not appear in it.
        EXPECT_EQ(std::string(e.what()),
                  "QUELDA Engine Error # 11949 SQL parsing error - Expected expression but instead "
                  "found ) in SELECT statement at line 4, column 3");
    }
}

// An owner that supports sub-selects: it reads the SELECT up to the closing
// parenthesis and records what the parser asked of it.
class SubSelectOwner : public TQUELDAExprParserOwner {
public:
    TQUELDABaseObject* CreateSubQuery(TQUELDABaseObject* context) override
    {
        Context = context;
        return SubQuery;
    }
    // The parser stands on SELECT at entry, so the mark must be set before the loop moves on. The
    // loop stops at the closing parenthesis without passing it, which keeps it out of the returned
    // text and leaves it to the caller. The tkEnd test ends the loop when no parenthesis follows.
    std::string ParseSubQuery(TQUELDABaseObject* /*subQuery*/, TQUELDAExprParser& parser) override
    {
        // Recorded during the sub-select because the parser puts the outer context back
        // afterwards.
        ContextWhileParsing = parser.FObjectContext;
        parser.MarkStatement();
        while (parser.Token() != ')' && parser.Token() != tkEnd) parser.NextToken();
        if (Fail) parser.ExpectedTokenError('(');
        return parser.StatementAsString();
    }
    void AddConstantParameter(TQUELDAExprToken* parameter) override { Parameters.push_back(parameter); }

    // An arbitrary address that serves for identity; the test compares it and does not dereference
    // it.
    TQUELDABaseObject* SubQuery = reinterpret_cast<TQUELDABaseObject*>(0x1000);
    TQUELDABaseObject* Context = nullptr;
    TQUELDABaseObject* ContextWhileParsing = nullptr;
    bool Fail = false;
    // Plain pointers to nodes owned by the parsed tree, valid only while the ParseResult holding
    // that tree lives.
    std::vector<TQUELDAExprToken*> Parameters;
};

// The sub-select is represented by one holder node, argument 1 of the IN node, which links to the
// object from CreateSubQuery and keeps the SELECT text. The object context is outer at creation,
// the sub-query while its text is read, and outer again afterwards.
TEST(ExprParser, SubSelectHolderAndObjectContext)
{
    SubSelectOwner owner;
    TQUELDAExprParser parser(&owner);
    auto* outer = reinterpret_cast<TQUELDABaseObject*>(0x2000);
    parser.FObjectContext = outer;
    ParseResult r = ParseText(parser, "x NOT IN (SELECT id FROM t)", kAllOptions);
    ASSERT_EQ(r.Tree->FTokenOperator, eoNOTSUBIN);
    const TQUELDAExprToken* holder = r.Tree->GetArgumentExpToken(1);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->FTokenType, etFIELD);
    EXPECT_EQ(holder->FSourceObject, owner.SubQuery);
    EXPECT_EQ(holder->FTokenLiteral, "SELECT id FROM t");
    EXPECT_EQ(owner.Context, outer);
    EXPECT_EQ(owner.ContextWhileParsing, owner.SubQuery);
    EXPECT_EQ(parser.FObjectContext, outer);
    EXPECT_EQ(r.Tree->FSourceObject, outer);

    owner.Fail = true; // the context comes back after a failed sub-select too
    // The same parser is used again, so a context left at the sub-query by the failure would show
    // in the next check.
    EXPECT_THROW(ParseText(parser, "x IN (SELECT id FROM t)", kAllOptions), EQUELDAEngineError);
    EXPECT_EQ(parser.FObjectContext, outer);
}

TEST(ExprParser, ParametersReachTheOwnerInTextOrder)
{
    SubSelectOwner owner;
    TQUELDAExprParser parser(&owner);
    ParseResult r = ParseText(parser, "a = ? AND b BETWEEN ? AND ?", kAllOptions);
    ASSERT_EQ(owner.Parameters.size(), 3u);
    // The root is AND and its left child is a = ?, whose right side is the first parameter. In the
    // BETWEEN node argument 0 is b, 1 the lower and 2 the upper bound. Comparing addresses proves
    // that the owner was given the nodes of the tree itself and not copies.
    EXPECT_EQ(owner.Parameters[0], r.Tree->FLeftExpToken->FRightExpToken.get());
    EXPECT_EQ(owner.Parameters[2], r.Tree->FRightExpToken->GetArgumentExpToken(2));
    EXPECT_TRUE(owner.Parameters[1]->FIsParameter);
    EXPECT_EQ(ParseError("a = ?", kFilterOptions).Message, "Invalid expression ? found  in filter expression");
}

} // namespace
