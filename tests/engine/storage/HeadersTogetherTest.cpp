// A unit that sees the cursor and the expression core together: the
// storage filters and the statement layer include both, so their headers
// must declare every shared name once and alike.
#include "engine/storage/cursor/Cursor.h"
#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/tokens/ExprTree.h"
#include "engine/expr/values/ExprTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

TEST(HeadersTogetherTest, ValueSizesAreTheFoundationsForBothNamings)
{
    static_assert(std::is_same_v<decltype(DataTypeValueSize(dtString, 0)), std::int32_t>);
    EXPECT_EQ(DataTypeValueSize(dtString, dstGuid), DataTypeValueSize(QUELDA_TYPE_STRING, QUELDA_SUBTYPE_GUID));
    EXPECT_EQ(DataTypeValueSize(dtDecimal, 0), 34);
    EXPECT_EQ(DataTypeValueSize(QUELDA_TYPE_VARBYTES, 0), 513);
}
