// Preparing filter trees: partial compares for trailing wildcards, LIKE
// prefixes, folding of constant subtrees into the column's type, and the
// prepared tree evaluated against records; the typed assignment.
#include "tests/engine/expr/ExprTestSupport.h"
#include "tests/engine/expr/ParserTestSupport.h"
#include "engine/expr/evaluator/ExprAssign.h"
#include "engine/expr/evaluator/ExprPrepare.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/expr/values/ValueConvert.h"

#include <gtest/gtest.h>

namespace {

using namespace kvx::test;

// Takes filter text through parser, verifier and PrepareExpressionTree, then checks the prepared
// tree in two ways: by its shape and by its verdict on a record. PrepareFilter runs the three
// steps in that order, and Describe reduces the root node to the few values the shape tests
// compare. The DECIMAL test keeps the parsed tree as well and evaluates both trees side by side,
// so preparation may change the form of a filter but not its answer. The last test leaves filters
// aside and assigns values between hand-built nodes of different types.
TestTable FilterTable()
{
    TestTable table;
    table.Set("Name", TextColumn("abcdef"));
    table.Set("Nr", NumberColumn<std::int16_t>(dtSmallInt, -5));
    table.Set("Aktiv", NumberColumn<std::uint16_t>(dtBoolean, 1));
    return table;
}

// Parsed as a filter, verified with the Boolean rewrite, prepared.
ExprTreePtr PrepareFilter(const std::string& text, TestTable& table, bool caseInsensitive = false,
                          bool noPartialMatch = false)
{
    TQUELDAExprParser parser;
    // Parser and verifier get the same code and context before they run, so an error of either one
    // is reported as a filter error.
    parser.FErrorCode = QUELDA_INVALIDFILTER;
    parser.FErrorContext = "filter expression";
    parser.SetExpression(text, 1, 1);
    // The parser works from a current token, so the first one has to be fetched before
    // ParseExpression1 is called.
    parser.NextToken();
    ExprTreePtr tree = parser.ParseExpression1(ParseOption(pmAllowExtPredicates));
    TQUELDAExprVerifier verifier(&table);
    verifier.FErrorCode = QUELDA_INVALIDFILTER;
    verifier.FErrorContext = "filter expression";
    verifier.VerifyExpression(tree.get(), true, true, false);
    // The parsed tree is freed when this function returns, so the prepared tree has to stand on
    // its own and must not point into it.
    return PrepareExpressionTree(tree.get(), 0, caseInsensitive, noPartialMatch, &table);
}

struct Prepared {
    int Kind;
    std::int32_t PartialLength;
    // Text of the right operand, or empty when the root has no right child.
    std::string Constant;
};

Prepared Describe(const TQUELDAExprToken& node)
{
    const TQUELDAExprToken* right = node.FRightExpToken.get();
    return {node.FTokenType, node.FPartialLength, right ? right->ValueAsString() : std::string()};
}

TEST(ExprPrepareTest, TrailingWildcardsBecomePartialCompares)
{
    struct Case {
        const char* Text;
        bool NoPartialMatch;
        int Kind;
        std::int32_t PartialLength;
        // The prefix left after the wildcards are cut off; PartialLength is its length. 'ab**'
        // loses both stars and gives "ab" with 2. In 'a*c' the star is not at the end, so it stays
        // an ordinary character of a full comparison. With ESCAPE '\' the pattern ab\%% holds one
        // literal percent sign and one wildcard, which gives "ab%" with 3.
        const char* Constant;
    } cases[] = {
        {"Name = 'abc*'", false, etCOMPARE, 3, "abc"},
        {"Name = 'abc*'", true, etCOMPARE, 0, "abc*"},
        {"Name <> 'ab**'", false, etCOMPARE, 2, "ab"},
        {"Name = 'a*c'", false, etBINARY, 0, "a*c"},
        {"Name = 'abc'", false, etBINARY, 0, "abc"},
        {"Name LIKE 'ab%'", false, etCOMPARE, 2, "ab"},
        {"Name NOT LIKE 'ab%'", false, etCOMPARE, 2, "ab"},
        {"Name LIKE 'ab\\%%' ESCAPE '\\'", false, etCOMPARE, 3, "ab%"},
    };
    for (const Case& c : cases) {
        TestTable table = FilterTable();
        ExprTreePtr prepared = PrepareFilter(c.Text, table, false, c.NoPartialMatch);
        const Prepared p = Describe(*prepared);
        EXPECT_EQ(p.Kind, c.Kind) << c.Text;
        EXPECT_EQ(p.PartialLength, c.PartialLength) << c.Text;
        EXPECT_EQ(p.Constant, c.Constant) << c.Text;
    }
    // An underscore or a percent sign inside the text cannot be answered by comparing a prefix, so
    // these keep their LIKE node.
    for (const char* text : {"Name LIKE 'a_b%'", "Name LIKE 'a%b'"}) {
        TestTable table = FilterTable();
        EXPECT_EQ(PrepareFilter(text, table)->FTokenType, etEXTBINARY) << text;
    }
}

TEST(ExprPrepareTest, PreparedFiltersSelectTheRightRecords)
{
    // The record holds Name 'abcdef', Nr -5 and Aktiv TRUE. A lone '*' leaves an empty prefix,
    // which matches this row under = and excludes it under <>. Nr > 100000 guards against
    // narrowing: cut to 16 bits, 100000 would become -31072, and -5 would wrongly be greater.
    struct Case {
        const char* Text;
        bool CaseInsensitive;
        bool Passes;
    } cases[] = {
        {"Name = 'abc*'", false, true},
        {"Name = 'abd*'", false, false},
        {"Name <> 'abc*'", false, false},
        {"Name = '*'", false, true},
        {"Name <> '*'", false, false},
        {"Name = 'ABCDEF'", true, true},
        {"Name = 'ABCDEF'", false, false},
        {"Name = 'ABC*'", true, true},
        {"Name LIKE 'abc%'", false, true},
        {"Name LIKE '%'", false, true},
        {"Name NOT LIKE 'abc%'", false, false},
        {"UPPER(Name) = UPPER('abcdef')", false, true},
        {"-5 = Nr", false, true},
        {"Nr = 5 - 10", false, true},
        {"Nr > 100000", false, false},
        {"Aktiv", false, true},
        {"Aktiv AND NOT Aktiv", false, false},
        {"Nr IN (1, -5)", false, true},
        {"Nr BETWEEN -10 AND -1", false, true},
    };
    for (const Case& c : cases) {
        TestTable table = FilterTable();
        ExprTreePtr prepared = PrepareFilter(c.Text, table, c.CaseInsensitive);
        // PrepareExpressionTree can return no tree, so this stops the test before the pointer is
        // dereferenced.
        ASSERT_TRUE(prepared) << c.Text;
        EvaluateExpression(*prepared, nullptr, 0, &table);
        // A Boolean is stored in 16 bits and other non-zero values than 1 may stand for TRUE,
        // hence the normalising before the test.
        const bool passes = NormalizeBoolean(kvx::ReadValue<std::uint16_t>(prepared->Value())) != 0;
        EXPECT_EQ(passes, c.Passes) << c.Text;
    }
}

TEST(ExprPrepareTest, ConstantSidesFoldIntoTheColumnsType)
{
    TestTable table = FilterTable();
    ExprTreePtr prepared = PrepareFilter("-5 = Nr", table);
    EXPECT_EQ(Dump(prepared.get()), "(EQ -5 Nr)");
    // The sign has to be folded in as well: one constant holding -5, not a minus above a 5.
    EXPECT_EQ(prepared->FLeftExpToken->FTokenType, etCONST);
    EXPECT_EQ(kvx::ReadValue<std::int32_t>(prepared->FLeftExpToken->Value()), -5);

    // A number the column's type cannot hold keeps its value and type
    // behind a unary plus (no index key is made from it): 100000 never
    // equals a SMALLINT, 2.5 no integer.
    ExprTreePtr kept = PrepareFilter("Nr = 100000", table);
    // Refers to a node that kept owns, so kept must stay alive through the checks below.
    const TQUELDAExprToken& plus = *kept->FRightExpToken.get();
    EXPECT_EQ(plus.FTokenType, etUNARY);
    EXPECT_EQ(plus.FTokenOperator, eoPLUS);
    EXPECT_EQ(plus.FLeftExpToken->FTokenType, etCONST);
    EXPECT_EQ(plus.FLeftExpToken->FDataType, dtInteger);
    EXPECT_EQ(kvx::ReadValue<std::int32_t>(plus.FLeftExpToken->Value()), 100000);
    // 32767 is the largest SMALLINT. Had preparation clamped 100000 to the column's range, or cut
    // 32767.5 to a whole number, the equality filters below would accept this row.
    table.Set("Nr", NumberColumn<std::int16_t>(dtSmallInt, 32767));
    for (const char* text : {"Nr = 100000", "Nr > 100000", "Nr = 32767.5", "Nr IN (1, 100000)"}) {
        ExprTreePtr filter = PrepareFilter(text, table);
        EvaluateExpression(*filter, nullptr, 0, &table);
        EXPECT_EQ(NormalizeBoolean(kvx::ReadValue<std::uint16_t>(filter->Value())), 0) << text;
    }
    // Written with a decimal point but a whole number, so nothing is lost and it does become a
    // SMALLINT constant.
    ExprTreePtr exact = PrepareFilter("Nr = 3.0", table);
    EXPECT_EQ(exact->FRightExpToken->FTokenType, etCONST);
    EXPECT_EQ(exact->FRightExpToken->FDataType, dtSmallInt);

    // The match-all pattern no longer looks at the column: both sides of the comparison are
    // Boolean.
    ExprTreePtr always = PrepareFilter("Name = '*'", table);
    EXPECT_EQ(always->FTokenType, etBINARY);
    EXPECT_EQ(always->FLeftExpToken->FDataType, dtBoolean);
    EXPECT_EQ(always->FRightExpToken->FDataType, dtBoolean);

    // UPPER on both sides turns into a flag on the comparison, and the constant side is computed
    // once, here to "X".
    ExprTreePtr upper = PrepareFilter("UPPER(Name) = UPPER('x')", table);
    EXPECT_TRUE(upper->FCaseInsensitive);
    EXPECT_EQ(upper->FRightExpToken->ValueAsString(), "X");

    // A compare node is what preparation produces, not what it accepts: given one as input, it
    // returns no tree.
    TQUELDAExprToken compare;
    compare.FTokenType = etCOMPARE;
    EXPECT_EQ(PrepareExpressionTree(&compare, 0, false, false, nullptr), nullptr);
}

// A DECIMAL column compared with a number: the number is folded into the
// column's type (where an index key is made from it) only where every
// value of the column answers as it does against the number itself, so the
// prepared filter and the row-by-row test agree for every value.
TEST(ExprPrepareTest, NumbersFoldIntoDecimalColumnsOnlyWhereEveryValueAnswersAlike)
{
    // The currency argument counts ten-thousandths, so 1000 with 4 decimals is 0.1. The decimals
    // set the places of the column, not the scale of the argument.
    const auto decimal = [](std::int64_t currency, std::uint8_t decimals) {
        TestColumn c{dtDecimal, 0, 34, decimals, false, std::vector<std::uint8_t>(34)};
        kvx::WriteBcdCurrency(c.Value.data(), currency, decimals);
        return c;
    };
    struct Case {
        const char* Text;
        bool Folds; // into a DECIMAL constant
    } cases[] = {
        {"M = 0.1", true},
        {"M = -0.1", true},
        {"M <= 2.675", true},
        {"M = 123456789012.3456", true},
        {"M = 12345678901234.5678", true},
        {"M = 1E-1", true},
        {"M = 0.12345", false},
        {"M < 0.12345", false},
        {"M >= -0.12345", false},
        {"M = 0.10000000000000001", false},
        {"D = 0.125", false},
        {"D < 0.125", false},
        {"D = 0.5", true},
        {"M = 0.5 * 0.2", true},                // the FLOAT 0.1, which one decimal has
        {"M = 9000000000000 * 1.0", false},     // a FLOAT that 9000000000000.0001 has too
        {"M = 0.1 + 0.2", false},               // the FLOAT 0.30000000000000004
        {"M = 3", true},
        {"M IN (0.1, 0.3)", true},
        {"M BETWEEN 0.1 AND 0.3", true},
    };
    // Ten-thousandths again, chosen around the literals. 0.1234 and 0.1235 lie on either side of
    // 0.12345. 0.13 is what 0.125 would become with two places, so folding D = 0.125 would wrongly
    // accept it. The last two differ by 0.0001 but share their nearest FLOAT, as FLOATs of that
    // size are about 0.002 apart.
    const std::int64_t values[] = {1000, -1000, 1234, 1235, -1235, 3000, 26750, 1250, 1300, 5000, 30000,
                                   1234567890123456, 123456789012345678, 90000000000000000, 90000000000000001};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TestTable table;
        // The value does not matter yet. Preparation looks at the columns' places, 4 for M and 2
        // for D, to decide whether the number fits.
        table.Set("M", decimal(0, 4));
        table.Set("D", decimal(0, 2));
        ExprTreePtr parsed = ParseAndVerify(c.Text, table);
        ExprTreePtr prepared = PrepareExpressionTree(parsed.get(), 0, false, false, &table);
        // IN and BETWEEN keep their operands as arguments, the column first, so argument 1 is the
        // first list entry or the lower bound. Plain comparisons have the number as right child.
        const TQUELDAExprToken* folded = prepared->FTokenType == etEXTBINARY ? prepared->GetArgumentExpToken(1)
                                                                              : prepared->FRightExpToken.get();
        EXPECT_EQ(folded->FTokenType == etCONST && folded->FDataType == dtDecimal, c.Folds);
        for (const std::int64_t value : values) {
            table.Set("M", decimal(value, 4));
            table.Set("D", decimal(value, 4));
            EvaluateExpression(*parsed, nullptr, 0, &table);
            EvaluateExpression(*prepared, nullptr, 0, &table);
            // The unprepared tree is the reference: the folded form has to give the same answer
            // for this value, also in the cases where no folding is expected.
            EXPECT_EQ(Render(*prepared), Render(*parsed)) << value;
        }
    }
}

// A constant part is folded when the filter is prepared: a result beyond
// its integer type raises there, as it would when evaluated.
TEST(ExprPrepareTest, FoldedConstantsDoNotWrap)
{
    TestTable table = FilterTable();
    for (const char* text : {"Nr = 2147483647 + 1", "Nr < -(-2147483647 - 1)", "Nr > 9223372036854775807 + 1"}) {
        SCOPED_TRACE(text);
        try {
            // No evaluation follows; the exception has to come out of the preparation itself.
            PrepareFilter(text, table);
            // Unlike FAIL, this records the failure and lets the loop go on to the remaining
            // filters.
            ADD_FAILURE() << "no error";
        } catch (const EQUELDAEngineError& e) {
            // The execution code, not the filter code set on parser and verifier: the text is
            // valid, and it is the computing of its constant that fails.
            EXPECT_EQ(e.ErrorCode(), QUELDA_SQLEXEC);
            EXPECT_NE(e.ErrorMessage().find("Integer overflow in "), std::string::npos) << e.ErrorMessage();
        }
    }
    // The lowest INTEGER is still in range, so this folds without an error, and -5 lies above it.
    ExprTreePtr edge = PrepareFilter("Nr > -2147483647 - 1", table);
    EvaluateExpression(*edge, nullptr, 0, &table);
    EXPECT_EQ(NormalizeBoolean(kvx::ReadValue<std::uint16_t>(edge->Value())), 1);
}

struct AssignCase {
    const char* What;
    std::uint8_t TargetType;
    // Buffer size in bytes. Text needs one of them for its terminator, so 12345 assigned into 3
    // bytes leaves "12", and the memo text "long" assigned into 4 leaves "lon".
    std::int32_t TargetSize;
    std::uint8_t TargetSubType;
    TestColumn Source;
    const char* Expected;
};

TEST(ExprPrepareTest, TypedAssignment)
{
    // Text that is not wholly a number becomes NULL: "12x" does not give 12. A non-zero integer
    // becomes TRUE.
    AssignCase cases[] = {
        {"text 12x into INTEGER", dtInteger, 4, 0, TextColumn("12x", 4), "NULL"},
        {"text 12 into INTEGER", dtInteger, 4, 0, TextColumn("12", 3), "12"},
        {"integer into short text", dtString, 3, 0, NumberColumn<std::int32_t>(dtInteger, 12345), "12"},
        {"integer into text", dtString, 11, 0, NumberColumn<std::int32_t>(dtInteger, 12345), "12345"},
        {"integer into BOOLEAN", dtBoolean, 2, 0, NumberColumn<std::int32_t>(dtInteger, 7), "TRUE"},
        {"memo into short text", dtString, 4, 0,
         TestColumn{dtBlob, dstMemo, 8, 0, false, {'l', 'o', 'n', 'g', 0}}, "lon"},
        {"text into memo", dtBlob, 8, dstMemo, TextColumn("abc", 4), "abc"},
        {"NULL into INTEGER", dtInteger, 4, 0, NullColumn(dtInteger), "NULL"},
    };
    for (AssignCase& c : cases) {
        TQUELDAExprToken source;
        source.FDataType = c.Source.DataType;
        source.FSubType = c.Source.SubType;
        // A NULL source takes the size of its type, any other the size of its bytes. The buffer
        // must have its size before the copy below writes into it.
        source.SetDataSize(c.Source.IsNull ? DataTypeValueSize(c.Source.DataType, 0)
                                           : static_cast<std::int32_t>(c.Source.Value.size()));
        source.FIsNull = c.Source.IsNull;
        std::copy(c.Source.Value.begin(), c.Source.Value.end(), source.Value());
        TQUELDAExprToken target;
        target.FDataType = c.TargetType;
        target.FSubType = c.TargetSubType;
        target.SetDataSize(c.TargetSize);
        AssignTokenValue(target, source);
        EXPECT_EQ(Render(target), c.Expected) << c.What;
        // The assignment converts into the type the target already has; it must not retype the
        // target after the source.
        EXPECT_EQ(target.FDataType, c.TargetType) << c.What;
    }
    // A NULL without a type clears a BLOB of 300 bytes and shrinks its buffer to a single byte.
    TQUELDAExprToken blob;
    blob.FDataType = dtBlob;
    blob.SetDataSize(300);
    TQUELDAExprToken null;
    null.FIsNull = true;
    AssignTokenValue(blob, null);
    EXPECT_TRUE(blob.FIsNull);
    EXPECT_EQ(blob.FDataSize, 1);
}

} // namespace
