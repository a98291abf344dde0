// Tree utilities: the text of a tree, predicates, rewrites of comparisons
// and AND chains, and the reading of numeric constants.
#include "tests/engine/expr/ParserTestSupport.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/expr/values/ValueForms.h"

#include <gtest/gtest.h>

namespace {

using kvx::test::Dump;

// Keeps just the tree of the parse result, parsed with kAllOptions.
ExprTreePtr Parse(const std::string& text)
{
    return kvx::test::ParseText(text, kvx::test::kAllOptions).Tree;
}

TEST(ExprTreeUtilsTest, TextOfTrees)
{
    // The text is rebuilt from the tree, not taken from the source: spacing becomes uniform, FROM
    // and FOR turn into commas, and ESCAPE is left out before its character.
    struct Case {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"EXTRACT(YEAR FROM Datum)", "EXTRACT(YEAR,Datum)"},
        {"a+b*2", "a + b * 2"},
        {"NOT Aktiv", "NOT Aktiv"},
        {"-Nr", "-Nr"},
        {"x IN (1,2, 3)", "x IN (1 , 2 , 3)"},
        {"x NOT BETWEEN 1 AND 5", "x NOT BETWEEN 1 AND 5"},
        {"Name LIKE 'a%' ESCAPE '\\'", "Name LIKE 'a%' '\\'"},
        {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)"},
        {"TRIM(LEADING 'x' FROM Name)", "TRIM(LEADING 'x',Name)"},
        {"Name IS NOT NULL", "Name IS NOT NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpressionToText(Parse(c.Text).get()), c.Expected) << c.Text;
    ExprTreePtr cast = Parse("CAST(Nr AS VARCHAR(10))");
    TQUELDAExprVerifier verifier;
    // Works on the tree in place, so the text is taken from the same root afterwards.
    verifier.VerifyExpression(cast.get(), false, true, false);
    EXPECT_EQ(ExpressionToText(cast.get()), "CAST(Nr,VARCHAR(10))");
    EXPECT_EQ(ExpressionToText(nullptr), "");
}

TEST(ExprTreeUtilsTest, Predicates)
{
    // In SUM(Nr) > 5 the one column sits inside the aggregate, so it counts as a field but not as
    // a non-aggregate one; the second Nr in SUM(Nr) > Nr makes both true. COUNT(*) counts as
    // having fields without naming one. A NOT below a minus is not reported.
    struct Case {
        const char* Text;
        bool Fields, NonAggregateFields, Aggregates, Constants, TextSearch, Not;
    } cases[] = {
        {"1 + 2", false, false, false, true, false, false},
        {"SUM(Nr) > 5", true, false, true, true, false, false},
        {"SUM(Nr) > Nr", true, true, true, false, false, false},
        {"NOT (a = 1)", true, true, false, true, false, true},
        {"-(NOT a)", true, true, false, false, false, false},
        {"TEXTSEARCH('x' IN Memo)", true, true, false, true, true, false},
        {"COUNT(*)", true, false, true, false, false, false},
        {"Name LIKE 'a%'", true, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        ExprTreePtr tree = Parse(c.Text);
        EXPECT_EQ(ExpressionHasFields(tree.get()), c.Fields) << c.Text;
        EXPECT_EQ(ExpressionHasNonAggregateFields(tree.get()), c.NonAggregateFields) << c.Text;
        EXPECT_EQ(ExpressionHasAggregates(tree.get()), c.Aggregates) << c.Text;
        EXPECT_EQ(ExpressionHasConstants(tree.get()), c.Constants) << c.Text;
        EXPECT_EQ(ExpressionHasTextSearch(tree.get()), c.TextSearch) << c.Text;
        EXPECT_EQ(ExpressionHasNot(tree.get()), c.Not) << c.Text;
    }
    EXPECT_TRUE(IsCaseFunctionOfField(Parse("UPPER(Name)").get()));
    EXPECT_FALSE(IsCaseFunctionOfField(Parse("UPPER('x')").get()));
    EXPECT_TRUE(IsCaseFunction(Parse("LOWER('x')").get()));
    // The search runs left to right and into function arguments, so b is found before a. The
    // parsed tree lives until the end of the statement, which keeps the returned pointer valid for
    // reading the name.
    EXPECT_EQ(FindFirstFieldToken(Parse("1 + UPPER(b) + a").get())->FFieldName, "b");
    EXPECT_EQ(FindFirstFieldToken(Parse("1 + 2").get()), nullptr);
    // Names are matched without regard to case but as a whole: "SUMME" is not taken for SUM.
    EXPECT_EQ(AggregateOperatorByName("stddev"), eoSTDDEV);
    EXPECT_EQ(AggregateOperatorByName("List"), eoLIST);
    EXPECT_EQ(AggregateOperatorByName("SUMME"), eoNOTDEFINED);
}

TEST(ExprTreeUtilsTest, LastPositionedTokenIsTheLaterLeaf)
{
    // The c lies deeper and further right than a and b, on the second line, so the walk has to
    // follow the right operand down to the leaf.
    ExprTreePtr tree = Parse("a +\n  b * c");
    const TQUELDAExprToken* last = LastPositionedToken(tree.get());
    EXPECT_EQ(last->FFieldName, "c");
    EXPECT_EQ(last->FLine, 2);
    ExprTreePtr minus = Parse("-x");
    EXPECT_EQ(LastPositionedToken(minus.get())->FFieldName, "x");
    // A function is its own last token; the walk does not go into its arguments.
    ExprTreePtr function = Parse("UPPER(x)");
    EXPECT_EQ(LastPositionedToken(function.get()), function.get());
}

TEST(ExprTreeUtilsTest, RewritesOfComparisonsAndChains)
{
    ExprTreePtr comparison = Parse("5 <= Nr");
    // Swaps the operands and turns the operator with them, so 5 <= Nr becomes Nr >= 5 and the
    // meaning stays.
    ReverseComparison(*comparison);
    EXPECT_EQ(Dump(comparison.get()), "(GE Nr 5)");
    // Turns the operator alone and leaves the operands, so this call changes the meaning: Nr >= 5
    // becomes Nr <= 5.
    MirrorComparisonOperator(*comparison);
    EXPECT_EQ(Dump(comparison.get()), "(LE Nr 5)");
    // The text shown in plans follows the operator.
    ExprTreePtr shown = Parse("a < b");
    ReverseComparison(*shown);
    EXPECT_EQ(ExpressionToText(shown.get()), "b > a");

    ExprTreePtr tree = Parse("a = 1 AND (b = 2 OR c = 3)");
    // Plain pointers taken before the exchange. The nodes only change places, so the same pointers
    // can be used to check them afterwards.
    TQUELDAExprToken* left = tree->FLeftExpToken.get();
    TQUELDAExprToken* orNode = tree->FRightExpToken.get();
    TQUELDAExprToken* c = orNode->FRightExpToken.get();
    // The upward links of the exchanged nodes and of the OR are set by hand, so the exchange
    // starts from a consistent tree.
    left->FUpperExpToken = tree.get();
    orNode->FUpperExpToken = tree.get();
    c->FUpperExpToken = orNode;
    ExchangeTokens(*left, *c);
    EXPECT_EQ(Dump(tree.get()), "(AND (EQ c 3) (OR (EQ b 2) (EQ a 1)))");
    // The exchange has to correct the upward links too: a = 1 now belongs to the OR and c = 3 to
    // the AND.
    EXPECT_EQ(left->FUpperExpToken, orNode);
    EXPECT_EQ(c->FUpperExpToken, tree.get());

    ExprTreePtr chain;
    // An empty chain takes the condition itself as its root. An AND node is made from the second
    // condition on, with the old chain on the left.
    AppendAndCondition(chain, Parse("a = 1"));
    EXPECT_EQ(Dump(chain.get()), "(EQ a 1)");
    AppendAndCondition(chain, Parse("b = 2"));
    EXPECT_EQ(Dump(chain.get()), "(AND (EQ a 1) (EQ b 2))");
    // The new AND node was never parsed, so it needs its type and literal set for later use of the
    // tree.
    EXPECT_EQ(chain->FDataType, dtBoolean);
    EXPECT_EQ(chain->FTokenLiteral, "AND");
}

TEST(ExprTreeUtilsTest, NumericValues)
{
    unsigned char buffer[34] = {};
    struct Case {
        std::uint8_t Type;
        // Written as eight little-endian bytes, of which the type reads its own width: 0xFFFE is
        // -2 as a small integer and 65534 as a word. The large integer 0x100000005 gives
        // 4294967301 as a float, but its low 32 bits, 5, as an integer. Booleans and strings are
        // not numeric and give 0.
        std::int64_t Raw;
        double AsFloat;
        std::int32_t AsInt;
    } cases[] = {
        {dtSmallInt, 0xFFFE, -2, -2},          {dtWord, 0xFFFE, 65534, 65534},
        {dtInteger, -7, -7, -7},               {dtLargeInt, 0x100000005LL, 4294967301.0, 5},
        {dtBoolean, 1, 0, 0},                  {dtString, 0x31, 0, 0},
    };
    for (const Case& c : cases) {
        kvx::WriteValue<std::int64_t>(buffer, c.Raw);
        EXPECT_EQ(NumericValueToFloat(c.Type, buffer), c.AsFloat) << int(c.Type);
        EXPECT_EQ(NumericValueToInt32(c.Type, buffer), c.AsInt) << int(c.Type);
    }
    // Asserted, because after a failed write the buffer would still hold the previous case. 12345
    // ten-thousandths read as 1.2345.
    ASSERT_TRUE(kvx::WriteBcdCurrency(buffer, 12345, 4));
    EXPECT_DOUBLE_EQ(NumericValueToFloat(dtDecimal, buffer), 1.2345);
    kvx::WriteValue<double>(buffer, 2.5);
    // 2.5 has an exact binary form, so plain equality is enough here.
    EXPECT_EQ(NumericValueToFloat(dtFloat, buffer), 2.5);
}

} // namespace
