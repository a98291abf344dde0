// The built-in functions evaluated from their SQL text: text functions,
// conversion, conditional functions, numbers and mathematics, with their
// NULL and domain rules.
#include "tests/engine/expr/ExprTestSupport.h"

#include <gtest/gtest.h>

namespace {

using kvx::test::Evaluate;

// Expected is the rendered result, which also shows the type: F marks FLOAT, D marks DECIMAL, L
// marks a 64-bit integer, and an INTEGER has no suffix. A changed result type therefore fails a
// case even when the number is right.
struct EvalCase {
    const char* Text;
    const char* Expected;
};

// Evaluates without a table, so the cases can use constants but no columns. A failed case prints
// its SQL text and the remaining ones still run.
void ExpectAll(std::initializer_list<EvalCase> cases)
{
    for (const EvalCase& c : cases) EXPECT_EQ(Evaluate(c.Text), c.Expected) << c.Text;
}

TEST(ExprFunctionsTest, TextFunctions)
{
    // Positions count from 1, a start of 0 acts like 1, and 0 means not found. A text function
    // that produces no characters gives NULL. Matches do not overlap, so 'ana' occurs once in
    // 'banana', and replaced text is not searched again, or replacing 'a' with 'a' would never
    // end. LEFT accepts a count beyond the text, while RIGHT gives NULL for it. LENGTH and CONCAT
    // treat NULL as an empty text.
    ExpectAll({
        {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
        {"SUBSTRING('abcdef' FROM 5)", "ef"},
        {"SUBSTRING('abcdef' FROM 7)", "NULL"},
        {"SUBSTRING('abcdef', 2, -1)", "NULL"},
        {"SUBSTRING('abcdef' FROM 3 FOR 100)", "cdef"},
        {"LEFT('abc' FOR 5)", "abc"},
        {"LEFT('abc', 0)", "NULL"},
        {"RIGHT('abc' FOR 5)", "NULL"},
        {"RIGHT('abcdef' FOR 2)", "ef"},
        {"REPLACE('a' WITH 'a' IN 'banana')", "banana"},
        {"REPLACE('an' WITH 'x' IN 'banana')", "bxxa"},
        {"REPLACE('na' WITH '' IN 'nana')", "NULL"},
        {"REPLACE('' WITH 'x' IN 'abc')", "abc"},
        {"POS('an' IN 'banana')", "2"},
        {"POSITION('x', 'banana')", "0"},
        {"POS('' IN 'banana')", "0"},
        {"POS('a' IN '')", "0"},
        {"OCCURS('ana' IN 'banana')", "1"},
        {"OCCURS('a' IN 'banana')", "3"},
        {"OCCURS('a' IN '')", "0"},
        {"TRIM(BOTH 'x' FROM 'xxaxx')", "a"},
        {"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
        {"TRIM(TRAILING 'xy' FROM 'xxaxx')", "xxa"},
        {"TRIM(BOTH 'x' FROM 'xxx')", "NULL"},
        {"ALLTRIM('  a b  ')", "a b"},
        {"LTRIM('  a ')", "a "},
        {"RTRIM('  a ')", "  a"},
        {"REPEAT('ab' FOR 3)", "ababab"},
        {"REPEAT('ab', 0)", "NULL"},
        {"REPEAT('ab', -4)", "NULL"},
        {"LENGTH('abc')", "3"},
        {"LENGTH(NULL)", "0"},
        {"UPPER('abc\xe4\xdf')", "ABC\xc4\xdf"},
        {"LOWER('ABC')", "abc"},
        {"CONCAT('ab' WITH 'cd')", "abcd"},
        {"CONCAT(NULL, 'cd')", "cd"},
        {"'ab' + 'cd'", "abcd"},
    });
}

// The count may be huge, so the buffer must follow the text actually produced and not the count.
// REPEAT stops at 512 characters, even within a repetition: 200 times 'abc' would be 600
// characters, and 512 is not a multiple of 3. The size is one more than the length, for the
// terminator.
TEST(ExprFunctionsTest, LeftAndRepeatSizeTheirResultFromTheProducedText)
{
    struct SizeCase {
        const char* Text;
        std::size_t Length;
        std::int32_t Size;
    } cases[] = {
        {"LEFT('abc' FOR 2000000000)", 3, 4},
        {"REPEAT('ab' FOR 2000000000)", 512, 513},
        {"REPEAT('abc' FOR 200)", 512, 513},
        {"REPEAT('abc' FOR 2)", 6, 7},
    };
    for (const SizeCase& c : cases) {
        kvx::test::TestTable table;
        // The tree is kept here instead of using Evaluate, because the sizes are fields of its
        // root token and do not show in a rendered result.
        ExprTreePtr tree = kvx::test::ParseAndVerify(c.Text, table);
        EvaluateExpression(*tree, nullptr, 0, nullptr);
        EXPECT_EQ(tree->ValueAsString().size(), c.Length) << c.Text;
        EXPECT_EQ(tree->FDataSize, c.Size) << c.Text;
        EXPECT_LE(tree->FValueBufferSize, 1024) << c.Text;
    }
}

TEST(ExprFunctionsTest, CastAndConditionalFunctions)
{
    // A text that is no number casts to NULL without an error, and casting to INTEGER cuts the
    // fraction off. COALESCE rejects arguments that are all bare NULLs, but accepts NULLs given a
    // type by CAST. A NULL condition in IF takes the ELSE branch. IFNULL takes THEN when its first
    // operand is NULL and ELSE otherwise. A CASE without a match or an ELSE is NULL.
    ExpectAll({
        {"CAST('12a' AS INTEGER)", "NULL"},
        {"CAST('12' AS INTEGER)", "12"},
        {"CAST(12.7 AS INTEGER)", "12"},
        {"CAST(NULL AS INTEGER)", "NULL"},
        {"CAST(42 AS VARCHAR(5))", "42"},
        {"CAST(1 AS BOOLEAN)", "TRUE"},
        {"CAST(1.2345 AS DECIMAL(10,4))", "1.2345D"},
        {"COALESCE(NULL, NULL)", "error 11949: At least one of the COALESCE expression arguments must be a non-NULL value in SQL statement"},
        {"COALESCE(NULL, 2, 1/0)", "2F"}, // the widest argument, 1/0, is FLOAT
        {"COALESCE(CAST(NULL AS INTEGER), CAST(NULL AS INTEGER))", "NULL"},
        {"NULLIF(1, 2)", "1"},
        {"NULLIF(1, 1)", "NULL"},
        {"IF(NULL THEN 1 ELSE 2)", "2"},
        {"IF(1 = 1 THEN 'yes' ELSE 'no')", "yes"},
        {"IFNULL(NULL THEN 1 ELSE 2)", "1"},
        {"IFNULL(3 THEN 1 ELSE 2)", "2"},
        {"CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' END", "two"},
        {"CASE 3 WHEN 1 THEN 'one' WHEN 2 THEN 'two' END", "NULL"},
        {"CASE WHEN 1 > 2 THEN 1 ELSE 5 END", "5"},
    });
}

TEST(ExprFunctionsTest, NumericFunctions)
{
    // ROUND moves halves away from zero and TRUNCATE cuts towards zero, so -2.5 becomes -3 but
    // -2.789 becomes -2.78. The smallest INTEGER, reached here by subtraction, has no positive
    // counterpart, so ABS must report it. The FROMMSECS functions return what is left after the
    // larger units: 365 days plus one day gives 1 day, and 25 hours give 1 hour. LOG, ACOS, ASIN
    // and COT give NULL outside their domain, as EXP does when it overflows.
    ExpectAll({
        {"ROUND(2.5)", "3F"},
        {"ROUND(-2.5)", "-3F"},
        {"ROUND(2.345 TO 2)", "2.35F"},
        {"ROUND(7)", "7"},
        {"TRUNCATE(2.789 TO 2)", "2.78F"},
        {"TRUNCATE(-2.789 TO 2)", "-2.78F"},
        {"TRUNCATE(2.9)", "2F"},
        {"ROUND(CAST(1.2345 AS DECIMAL(10,4)) TO 2)", "1.23D"},
        {"ROUND(CAST(1.235 AS DECIMAL(10,4)) TO 2)", "1.24D"},
        {"TRUNC(CAST(1.2399 AS DECIMAL(10,4)), 2)", "1.23D"},
        {"ABS(-5)", "5"},
        {"ABS(-2147483647 - 1)", "error 11950: Integer overflow in ABS: result out of the INTEGER range"},
        {"ABS(-2147483647)", "2147483647"},
        {"ABS(-1.5)", "1.5F"},
        {"ABS(CAST(-2.5 AS DECIMAL(10,2)))", "2.5D"},
        // The smallest currency value has no positive one.
        {"ABS(CAST(-922337203685477 AS DECIMAL(20,4)) - CAST(0.5807 AS DECIMAL(20,4)))", "922337203685477.5807D"},
        {"ABS(CAST(-922337203685477 AS DECIMAL(20,4)) - CAST(0.5808 AS DECIMAL(20,4)))",
         "error 11950: Numeric overflow in ABS: result out of the DECIMAL range"},
        {"MOD(7, 3)", "1"},
        {"7 MOD 0", "NULL"},
        {"SIGN(-0.0)", "0"},
        {"SIGN(-3)", "-1"},
        {"SIGN(NULL)", "NULL"},
        {"RAND(RANGE 1)", "0F"},
        {"PI()", "3.141592653589793F"},
        {"CEILING(2.1)", "3L"},
        {"FLOOR(-2.1)", "-3L"},
        {"CEIL(5000000000.5)", "5000000001L"},
        {"FLOOR(NULL)", "NULL"},
        {"LOG(0)", "NULL"},
        {"LOG(-1)", "NULL"},
        {"ACOS(2)", "NULL"},
        {"ASIN(-2)", "NULL"},
        {"COT(0)", "NULL"},
        {"EXP(100000)", "NULL"},
        {"LOG10(1000)", "3F"},
        {"SQRT(16)", "4F"},
        {"POWER(2 TO 10)", "1024F"},
        {"POWER(NULL, 2)", "NULL"},
        {"DEGREES(PI)", "180F"},
        {"YEARSFROMMSECS(31536000000)", "1"},
        {"DAYSFROMMSECS(31536000000 + 86400000)", "1"},
        {"HOURSFROMMSECS(3600000 * 25)", "1"},
        {"MSECSFROMMSECS(1234)", "234"},
        {"SECSFROMMSECS(NULL)", "NULL"},
    });
}

// Unlike LOG or EXP, these functions end with an error. CEILING and FLOOR return a 64-bit integer,
// whose range ends near 9.22e18, so -1e19 is already too large in magnitude.
TEST(ExprFunctionsTest, DomainErrorsEndTheStatementWithAClearError)
{
    ExpectAll({
        {"SQRT(-1)", "error 11950: Floating-point error in SQRT: argument outside the domain of SQRT"},
        {"POWER(-8 TO 0.5)", "error 11950: Floating-point error in POWER: argument outside the domain of POWER"},
        {"POWER(0 TO -1)", "error 11950: Floating-point error in POWER: argument outside the domain of POWER"},
        {"POWER(10 TO 400)", "error 11950: Floating-point error in POWER: result of POWER out of range"},
        {"CEILING(1e300)", "error 11950: Floating-point error in CEILING: CEILING result out of range"},
        {"FLOOR(-1e19)", "error 11950: Floating-point error in FLOOR: FLOOR result out of range"},
    });
}

// The values differ on each run, so only the type, the size, the absence of NULL and the outer
// form of the GUID are checked.
TEST(ExprFunctionsTest, CurrentValuesHaveTheirTypes)
{
    kvx::test::TestTable table;
    struct TypeCase {
        const char* Text;
        std::uint8_t Type;
        std::int32_t Size;
    } cases[] = {
        {"CURRENT_DATE", dtDate, 4}, {"CURRENT_TIME()", dtTime, 4},
        {"CURRENT_TIMESTAMP", dtTimeStamp, 8}, {"CURRENT_GUID", dtString, 39},
    };
    for (const TypeCase& c : cases) {
        ExprTreePtr tree = kvx::test::ParseAndVerify(c.Text, table);
        EvaluateExpression(*tree, nullptr, 0, nullptr);
        EXPECT_FALSE(tree->FIsNull) << c.Text;
        EXPECT_EQ(tree->FDataType, c.Type) << c.Text;
        EXPECT_EQ(tree->FDataSize, c.Size) << c.Text;
    }
    ExprTreePtr guid = kvx::test::ParseAndVerify("CURRENT_GUID", table);
    EvaluateExpression(*guid, nullptr, 0, nullptr);
    const std::string text = guid->ValueAsString();
    // A GUID text has 32 hexadecimal digits, 4 hyphens and 2 braces, which makes 38; the size of
    // 39 above adds the terminator. The test must stop on a wrong length because front and back
    // are undefined for an empty string.
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
}

} // namespace
