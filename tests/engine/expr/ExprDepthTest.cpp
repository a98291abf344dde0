// Deeply nested expressions: every shape of nesting the parser reads is
// refused beyond the engine's depth with the nesting error at its place,
// without running out of stack, and the deepest accepted trees still go
// through every walk (verifier, evaluator, copy, packing).
#include "tests/engine/expr/ExprTestSupport.h"
#include "tests/engine/expr/ParserTestSupport.h"
#include "engine/expr/tokens/ExprPacked.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kvx::test;

std::string Repeat(const std::string& part, int n)
{
    std::string out;
    // n must not be negative: the cast to size_t would turn it into a huge size for reserve.
    out.reserve(part.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

struct Shape {
    const char* What;
    std::function<std::string(int)> Text; // the shape nested n levels
    // Left empty, the evaluation test only checks that the result is no error.
    std::string Value;                    // what it evaluates to when accepted
};

// The values hold for 100 levels with Nr = 7 and Aktiv TRUE, as the evaluation test uses them. "1
// + (" taken 100 times around a last 1 gives 101; 100 signs or NOTs cancel out because the count
// is even. An odd count would turn 7 into -7 and TRUE into FALSE, so a change of the count there
// needs new values here.
const Shape kShapes[] = {
    {"parentheses", [](int n) { return Repeat("(", n) + "Nr = 7" + Repeat(")", n); }, "TRUE"},
    {"arithmetic in parentheses", [](int n) { return Repeat("1 + (", n) + "1" + Repeat(")", n); }, "101"},
    {"signs", [](int n) { return Repeat("-(", n) + "Nr" + Repeat(")", n); }, "7"},
    {"NOT", [](int n) { return Repeat("NOT (", n) + "Aktiv" + Repeat(")", n); }, "TRUE"},
    {"function calls", [](int n) { return Repeat("ABS(", n) + "-3" + Repeat(")", n); }, "3"},
    {"CASE", [](int n) { return Repeat("CASE WHEN TRUE THEN ", n) + "5" + Repeat(" END", n); }, "5"},
    {"IF", [](int n) { return Repeat("IF(TRUE, ", n) + "6" + Repeat(", 0)", n); }, "6"},
    {"IN lists", [](int n) { return Repeat("Aktiv IN ((", n) + "TRUE" + Repeat("))", n); }, "TRUE"},
    {"a chain of additions", [](int n) { return "1" + Repeat(" + 1", n); }, "101"},
    {"a chain of ORs", [](int n) { return "Nr = 1" + Repeat(" OR Nr = 1", n); }, "FALSE"},
    {"a chain of concatenations", [](int n) { return "'a'" + Repeat(" || 'a'", n); }, ""},
};

TEST(ExprDepthTest, EveryShapeNestedBeyondTheBoundIsRefusedWithTheNestingError)
{
    for (const Shape& shape : kShapes) {
        // One repetition over the bound checks the limit itself; 10000 would show a parser that
        // goes on recursing before it refuses.
        for (int n : {QUELDAMaxExprDepth + 1, 10000}) {
            SCOPED_TRACE(std::string(shape.What) + " x " + std::to_string(n));
            const ParseFailure f = ParseError(shape.Text(n), kAllOptions);
            // Leaves the whole test, so shapes after the first one that is not refused are not
            // tried.
            ASSERT_TRUE(f.Raised);
            EXPECT_EQ(f.Code, QUELDA_NESTINGLIMIT);
            EXPECT_EQ(f.Message, "more than 256 levels in filter expression");
            EXPECT_EQ(f.Line, 1);
            // The error has to point into the text where the nesting went too far; column 1 would
            // only name the start of the expression.
            EXPECT_GT(f.Column, 1);
        }
    }
}

TEST(ExprDepthTest, ShapesWithinTheBoundAreReadVerifiedAndEvaluated)
{
    TestTable table;
    table.Set("Nr", NumberColumn<std::int32_t>(dtInteger, 7));
    table.Set("Aktiv", NumberColumn<std::uint16_t>(dtBoolean, 1));
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.What);
        const std::string result = Evaluate(shape.Text(100), table);
        // Evaluate turns an engine error into a text that begins with "error"; rfind from position
        // 0 looks for it at the start alone.
        EXPECT_EQ(result.rfind("error", 0), std::string::npos) << result;
        if (!shape.Value.empty()) EXPECT_EQ(result, shape.Value);
    }
}

TEST(ExprDepthTest, TheDeepestAcceptedTreeGoesThroughEveryWalk)
{
    // A chain of additions is as deep as it is long: 255 of them make 256 levels.
    const std::string deepest = "1" + Repeat(" + 1", QUELDAMaxExprDepth - 1);
    TestTable table;
    ExprTreePtr tree = ParseAndVerify(deepest, table);
    EXPECT_EQ(ExprTreeDepth(tree.get()), QUELDAMaxExprDepth);
    EvaluateExpression(*tree, nullptr, 0, &table);
    // 255 additions of 1 to the first 1; that the sum equals the depth follows from the shape of
    // the chain.
    EXPECT_EQ(Render(*tree), "256");

    ExprTreePtr copy = CopyExprTree(tree.get());
    EXPECT_TRUE(CompareExprTree(tree.get(), copy.get()));
    std::vector<std::uint8_t> packed;
    // PackExprTree fills the buffer and returns its length; the resize then fixes the vector to
    // it, as packed.size() is what the unpacker is told to read.
    packed.resize(static_cast<std::size_t>(PackExprTree(copy.get(), packed)));
    ExprTreePtr unpacked;
    UnpackExprTree(packed.data(), packed.size(), unpacked);
    EXPECT_TRUE(CompareExprTree(tree.get(), unpacked.get()));

    try {
        // One more addition makes 257 levels. The chain leans to the left, each sum being the left
        // operand of the next, so the level too many lies at the start of the text and not at the
        // appended term.
        ParseAndVerify(deepest + " + 1", table);
        ADD_FAILURE() << "parsed";
    } catch (const EQUELDAEngineError& e) {
        // The 257th level: the second "1".
        EXPECT_STREQ(e.what(), "QUELDA Engine Error # 9495 Expression nested too deeply - more than 256 levels "
                               "in SQL statement at line 1, column 5");
    }
}

TEST(ExprDepthTest, CopiesAndComparisonsOfVeryDeepTreesDoNotRecurse)
{
    // Built by hand, as the engine's own rewrites could: NOT NOT ... TRUE.
    auto tree = std::make_unique<TQUELDAExprToken>();
    tree->FTokenType = etCONST;
    tree->FDataType = dtBoolean;
    // Each round puts a NOT above the tree so far: 100000 of them over the constant make 100001
    // levels. Freeing such a chain when the test ends also has to work without a call per level.
    for (int i = 0; i < 100000; ++i) {
        auto parent = std::make_unique<TQUELDAExprToken>();
        parent->FTokenType = etUNARY;
        parent->FTokenOperator = eoNOT;
        parent->FLeftExpToken = std::move(tree);
        tree = std::move(parent);
    }
    ExprTreePtr copy = CopyExprTree(tree.get());
    EXPECT_TRUE(CompareExprTree(tree.get(), copy.get()));
    // The loop above sets no upward links, so this one must come from the copying.
    EXPECT_EQ(copy->FLeftExpToken->FUpperExpToken, copy.get());
    // Changes the third node from the top in the copy alone; the comparison has to go below the
    // root to find it.
    copy->FLeftExpToken->FLeftExpToken->FTokenOperator = eoMINUS;
    EXPECT_FALSE(CompareExprTree(tree.get(), copy.get()));
    // Without a second argument the count stops one past the bound, which is enough to tell that a
    // tree is too deep. A higher limit gives the real depth.
    EXPECT_EQ(ExprTreeDepth(tree.get()), QUELDAMaxExprDepth + 1);
    EXPECT_EQ(ExprTreeDepth(tree.get(), 1000000), 100001);

    // The verifier refuses it before its walk recurses.
    TestTable table;
    TQUELDAExprVerifier verifier(&table);
    verifier.FErrorCode = QUELDA_INVALIDFILTER;
    try {
        verifier.VerifyExpression(tree.get(), true, true, false);
        ADD_FAILURE() << "verified";
    } catch (const EQUELDAEngineError& e) {
        // The nesting code and not the FErrorCode set above, which shows that the depth was the
        // reason for the refusal.
        EXPECT_EQ(e.ErrorCode(), QUELDA_NESTINGLIMIT);
    }
}

} // namespace
