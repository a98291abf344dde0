// Memo parameters: a text bound as a memo goes to the engine as a memo BLOB
// value (length and handle), however short, and an empty memo as a
// present value without a block.
#include "engine/components/Params.h"

#include <gtest/gtest.h>

TEST(QueryMemoParam, MemoTextsPackAsBlobValues)
{
    const struct {
        const char* text;
        std::size_t blocks;
    } cases[] = {{"Zeile 1\nZeile 2", 1}, {"x", 1}, {"", 0}};
    for (const auto& c : cases) {
        TQUELDAParams params;
        params.CreateParam(data::ftUnknown, "N")->SetAsInteger(1);
        params.CreateParam(data::ftUnknown, "M")->SetAsMemo(c.text);
        const TQUELDAPackedParams packed = params.GetParamDefinitions();
        ASSERT_EQ(packed.Count(), 2) << c.text;
        const TQUELDAFieldDefinition& memo = packed.Definitions[1];
        EXPECT_EQ(memo.DataType, 3) << c.text;   // BLOB
        EXPECT_EQ(memo.SubType, 22) << c.text;   // memo
        EXPECT_EQ(memo.DataSize, 8) << c.text;   // length and handle
        EXPECT_EQ(packed.Record.size(), std::size_t(5 + 9)) << c.text;
        ASSERT_EQ(packed.BlobBlocks.size(), c.blocks) << c.text;
        if (c.blocks) {
            EXPECT_EQ(packed.BlobBlocks[0], c.text);
        }
    }
}
