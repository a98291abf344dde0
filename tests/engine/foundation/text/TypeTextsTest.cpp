// SQL type texts of engine data types and the fixed texts of query plans.
#include "engine/foundation/text/TypeTexts.h"

#include <gtest/gtest.h>

namespace {

// Compares the texts produced for column types and query plan steps with fixed expectations. The
// first test sends a table of type, sub type, size and decimals through DataTypeToSQLStr, and the
// second goes through the plan enumerations value by value. Values without a text give an empty
// string, not an error.
TEST(QUELDATypeTexts, DataTypeToSQLStr)
{
    // The codes are held as int so that a failure prints them as numbers such as 1/31; an 8-bit
    // value would be streamed as a character.
    struct Case { int type, sub, size, decimals; std::string text; };
    // Character types print one less than their size, so 41 gives VARCHAR(40), while byte types
    // print it as it is. The sub type refines the base type: type 3 is BLOB with 0 and MEMO with
    // 22.
    const Case cases[] = {
        {1, 0, 41, 0, "VARCHAR(40)"}, {1, 31, 11, 0, "CHAR(10)"}, {1, 32, 21, 0, "WIDECHAR(20)"},
        {1, 50, 39, 0, "GUID"},       {2, 0, 4, 0, "DATE"},       {3, 0, 8, 0, "BLOB"},
        {3, 22, 8, 0, "MEMO"},        {3, 26, 8, 0, "GRAPHIC"},   {4, 0, 2, 0, "BOOLEAN"},
        {5, 0, 2, 0, "SMALLINT"},     {6, 0, 4, 0, "INTEGER"},    {6, 29, 4, 0, "AUTOINC"},
        {7, 0, 8, 0, "FLOAT"},        {7, 21, 8, 0, "MONEY"},     {8, 0, 34, 2, "DECIMAL(0,2)"},
        {9, 0, 16, 0, "BYTES(16)"},   {10, 0, 4, 0, "TIME"},      {11, 0, 8, 0, "TIMESTAMP"},
        {12, 0, 2, 0, "WORD"},        {15, 0, 100, 0, "VARBYTES(100)"}, {18, 0, 8, 0, "LARGEINT"},
        {0, 0, 0, 0, ""},             {13, 0, 4, 0, ""},          {19, 0, 8, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataTypeToSQLStr(static_cast<std::uint8_t>(c.type), static_cast<std::uint8_t>(c.sub),
                                   static_cast<std::uint16_t>(c.size), c.decimals),
                  c.text)
            << c.type << "/" << c.sub;
}

TEST(QUELDATypeTexts, PlanTexts)
{
    EXPECT_EQ(OptimizationLevelToStr(olNone), "UN-OPTIMIZED");
    EXPECT_EQ(OptimizationLevelToStr(olPartial), "PARTIALLY-OPTIMIZED");
    EXPECT_EQ(OptimizationLevelToStr(olFull), "OPTIMIZED");
    EXPECT_EQ(JoinTypeToStr(jtNone), "CARTESIAN JOIN");
    EXPECT_EQ(JoinTypeToStr(jtInner), "INNER JOIN");
    EXPECT_EQ(JoinTypeToStr(jtLeftOuter), "LEFT OUTER JOIN");
    // Right and full outer joins have no plan text, so callers must cope with an empty string.
    EXPECT_EQ(JoinTypeToStr(jtRightOuter), "");
    EXPECT_EQ(JoinTypeToStr(jtFullOuter), "");
    EXPECT_EQ(SetOperationToStr(mtNone), "");
    EXPECT_EQ(SetOperationToStr(mtUnion), "UNION");
    EXPECT_EQ(SetOperationToStr(mtUnionAll), "UNION ALL");
    EXPECT_EQ(SetOperationToStr(mtIntersect), "INTERSECT");
    EXPECT_EQ(SetOperationToStr(mtIntersectAll), "INTERSECT ALL");
    EXPECT_EQ(SetOperationToStr(mtExcept), "EXCEPT");
    EXPECT_EQ(SetOperationToStr(mtExceptAll), "EXCEPT ALL");
}

} // namespace
