// The packed wire form of expression trees: exact bytes of a record, the
// pre-order layout, round trips, the old kind numbering, and the refusal of
// malformed input.
#include "tests/engine/expr/ParserTestSupport.h"
#include "engine/expr/tokens/ExprPacked.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "platform/rtl/ByteIO.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using kvx::test::Dump;
using kvx::test::ParseText;

ExprTreePtr ParseToPack(const std::string& text)
{
    return ParseText(text, kvx::test::kAllOptions).Tree;
}

// PackExprTree returns the number of bytes used, and the buffer may be larger. Cutting it to that
// number lets the tests compare sizes and cut off the true last byte; the check before the resize
// keeps a wrong size from being hidden by added zeros.
std::vector<std::uint8_t> Pack(const TQUELDAExprToken* tree)
{
    std::vector<std::uint8_t> buffer;
    const std::int32_t size = PackExprTree(tree, buffer);
    EXPECT_LE(static_cast<std::size_t>(size), buffer.size());
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
}

// Returns the new root and, if asked, the position where the unpacker stopped. Errors for
// malformed bytes pass through to the caller.
ExprTreePtr Unpack(const std::vector<std::uint8_t>& bytes, std::int32_t* end = nullptr)
{
    ExprTreePtr tree;
    const std::int32_t position = UnpackExprTree(bytes.data(), bytes.size(), tree);
    if (end) *end = position;
    return tree;
}

// Reads a little-endian 32-bit number at any offset. Offsets are often odd, since the literal at
// the start of a record shifts what follows it.
std::uint32_t Item32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return rtl::GetLE<std::uint32_t>(b.data(), b.size(), at);
}

TEST(ExprPackedTest, TheConstantFivePacksToItsExactBytes)
{
    // Items are a 32-bit length followed by that many bytes. For "5" the literal's length 1 is at
    // 0 and its byte at 4, then the kind's length 1 at 5 and the kind at 9. The later offsets hold
    // only for a literal of one byte.
    ExprTreePtr five = ParseToPack("5");
    const std::vector<std::uint8_t> bytes = Pack(five.get());
    ASSERT_EQ(bytes.size(), 116u);
    EXPECT_EQ(Item32(bytes, 0), 1u);
    EXPECT_EQ(bytes[4], '5');
    EXPECT_EQ(Item32(bytes, 5), 1u);
    EXPECT_EQ(bytes[9], etCONST);
    EXPECT_EQ(Item32(bytes, 30), 4u); // size item
    EXPECT_EQ(Item32(bytes, 34), 4u);
    EXPECT_EQ(Item32(bytes, 38), 4u); // value item
    EXPECT_EQ(Item32(bytes, 42), 5u);
    EXPECT_EQ(bytes[73], dtInteger);
    for (std::size_t at : {95u, 103u, 111u}) EXPECT_EQ(Item32(bytes, at), 0u) << at; // no children
    EXPECT_EQ(GetTotalPackSize(*five), 116);
}

TEST(ExprPackedTest, ChildrenFollowTheirParentInPreOrder)
{
    ExprTreePtr tree = ParseToPack("NOT Aktiv");
    const std::vector<std::uint8_t> bytes = Pack(tree.get());
    // GetTotalPackSize counts one record without its children, which is why the size check below
    // adds the column's record separately. A record ends in four items of 8 bytes each (left,
    // right, count, arguments), so the value of the left item lies 32 bytes before the end, plus 4
    // for its length.
    const std::int32_t notSize = GetTotalPackSize(*tree);
    // The NOT record's left position names the column record right after it.
    const std::size_t leftItem = static_cast<std::size_t>(notSize) - 4 * 8 + 4;
    // The root starts at 0, so the first byte after it has the root's own size as its position.
    EXPECT_EQ(Item32(bytes, leftItem), static_cast<std::uint32_t>(notSize));
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(notSize + GetTotalPackSize(*tree->FLeftExpToken.get())));
}

TEST(ExprPackedTest, TreesSurviveTheRoundTrip)
{
    // Between them the texts use left and right operands, argument lists, CASE, the star of COUNT
    // and a postfix test.
    const char* texts[] = {
        "SUBSTRING(Name FROM 2 FOR 3) = 'abc'",
        "a + b * 2 > 7 AND NOT (c LIKE 'x%' ESCAPE '\\')",
        "Nr IN (1, 2, 3) OR Datum BETWEEN '2024-01-01' AND '2024-12-31'",
        "CASE Nr WHEN 1 THEN 'eins' ELSE 'viele' END",
        "COUNT(*)",
        "Name IS NULL",
    };
    for (const char* text : texts) {
        ExprTreePtr tree = ParseToPack(text);
        const std::vector<std::uint8_t> bytes = Pack(tree.get());
        std::int32_t end = 0;
        ExprTreePtr back = Unpack(bytes, &end);
        // The unpacker has to stop exactly at the end of the buffer; a smaller position would mean
        // bytes it did not take.
        EXPECT_EQ(end, static_cast<std::int32_t>(bytes.size())) << text;
        EXPECT_TRUE(ExprTreesEqual(tree.get(), back.get())) << text;
        EXPECT_EQ(Dump(back.get()), Dump(tree.get())) << text;
        // Packing again and comparing bytes also covers packed fields that the tree comparison or
        // the dump might not look at.
        EXPECT_EQ(Pack(back.get()), bytes) << text;
    }
}

// A number literal is the decimal it wrote on the other side too: the
// unpacker takes it from the literal where the literal reads as the value.
TEST(ExprPackedTest, NumberLiteralsKeepTheDecimalTheyWrote)
{
    // As a double this literal is the same value as 0.1, so the last digit survives only through
    // the text. Floor 1000 is 0.1 in ten-thousandths, and Above says the written number lies
    // beyond it.
    ExprTreePtr tree = ParseToPack("0.10000000000000001");
    ExprTreePtr back = Unpack(Pack(tree.get()));
    ASSERT_TRUE(tree->WrittenNumber());
    ASSERT_TRUE(back->WrittenNumber());
    EXPECT_TRUE(back->WrittenNumber()->Floor == 1000);
    EXPECT_TRUE(back->WrittenNumber()->Above);
    // A literal that does not read as the value stands for nothing.
    tree->FTokenLiteral = "0.2";
    EXPECT_FALSE(Unpack(Pack(tree.get()))->WrittenNumber());
}

TEST(ExprPackedTest, EmptyTreesAndSingleRecords)
{
    // A null tree packs to 0 bytes and leaves the two bytes already in the buffer alone.
    std::vector<std::uint8_t> buffer{9, 9};
    EXPECT_EQ(PackExprTree(nullptr, buffer), 0);
    EXPECT_EQ(buffer.size(), 2u);
    auto untouched = std::make_unique<TQUELDAExprToken>();
    TQUELDAExprToken* before = untouched.get();
    // No data with size 0 is not an error: the result is 0 and the caller's tree stays as it was.
    // A present buffer of zero bytes is refused instead, as the malformed cases show.
    EXPECT_EQ(UnpackExprTree(nullptr, 0, untouched), 0);
    EXPECT_EQ(untouched.get(), before);

    // A function record that claims no children yields one node.
    ExprTreePtr pi = ParseToPack("PI");
    ExprTreePtr back = Unpack(Pack(pi.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->FTokenOperator, eoPI);
    EXPECT_EQ(back->ArgumentCount(), 0);
}

TEST(ExprPackedTest, OldPeersNumberKindsDifferently)
{
    ExprTreePtr tree = ParseToPack("UPPER(Name) LIKE 'A%' AND Nr IN (1, 2) AND -Nr < 0");
    // The downgrade rewrites the kinds in place, so it works on a deep copy and the original stays
    // available for comparison.
    ExprTreePtr copy = CopyExprTree(tree.get());
    DowngradeExprTokenTypes(copy.get());
    // old numbers: function 10, column 4, constant 5, extended 12
    std::function<void(const TQUELDAExprToken*, const TQUELDAExprToken*)> check =
        [&](const TQUELDAExprToken* now, const TQUELDAExprToken* old) {
            if (!now) return;
            // Indexed by the current kind, giving the old one: 5 becomes 4 and 8 becomes 10. The
            // table ends at kind 8, so a new kind needs an entry here before a tree containing it
            // is checked.
            const int expected[] = {0, 1, 2, 3, 12, 4, 5, 6, 10};
            EXPECT_EQ(old->FTokenType, expected[now->FTokenType]);
            // Both trees are walked in step, through operands and arguments, so a kind missed deep
            // in the tree is found too.
            check(now->FLeftExpToken.get(), old->FLeftExpToken.get());
            check(now->FRightExpToken.get(), old->FRightExpToken.get());
            for (int i = 0; i < now->ArgumentCount(); ++i)
                check(now->GetArgumentExpToken(i), old->GetArgumentExpToken(i));
        };
    check(tree.get(), copy.get());
    // An old peer's bytes unpack with the old numbering and upgrade to the current one.
    const std::vector<std::uint8_t> bytes = Pack(copy.get());
    ExprTreePtr fromOld;
    UnpackExprTree(bytes.data(), bytes.size(), fromOld, true);
    UpgradeExprTokenTypes(fromOld.get());
    EXPECT_TRUE(ExprTreesEqual(tree.get(), fromOld.get()));
    ExprTreePtr refused;
    // Without the flag the same bytes are refused: the function's old number 10 is above the
    // highest current kind, 8.
    EXPECT_THROW(UnpackExprTree(bytes.data(), bytes.size(), refused, false), EQUELDAEngineError);
}

// Gives the code of the error raised, or 0 when the bytes were accepted, so a malformed case that
// slips through shows up as a mismatch.
std::uint16_t UnpackError(const std::vector<std::uint8_t>& bytes)
{
    try {
        static const std::uint8_t none = 0; // a buffer of no bytes, not a missing one
        ExprTreePtr tree;
        UnpackExprTree(bytes.empty() ? &none : bytes.data(), bytes.size(), tree);
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(ExprPackedTest, MalformedTreesAreRefused)
{
    // The root is the comparison, with a sum on its left and a constant on its right, so the
    // buffer holds a root record followed by further ones.
    ExprTreePtr tree = ParseToPack("Nr + 1 > 2");
    const std::vector<std::uint8_t> good = Pack(tree.get());
    // Since the root record starts at 0, offsets within it are also offsets in the buffer.
    const std::size_t root = static_cast<std::size_t>(GetTotalPackSize(*tree));
    const std::size_t literalLength = tree->FTokenLiteral.size();
    // Each call patches a fresh copy of the good bytes, so a case differs from a valid tree in one
    // place.
    auto with = [&](std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> b = good;
        rtl::PutLE<std::uint32_t>(b.data(), b.size(), at, value);
        return b;
    };
    auto withByte = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = good;
        b[at] = value;
        return b;
    };
    // Skips the literal's length, the literal and the kind item's own length. A one-byte literal
    // gives 9, the offset the constant test reads.
    const std::size_t kindAt = 4 + literalLength + 4;
    const std::size_t positionsAt = root - 4 * 8; // left, right, count, arguments items
    // Input that ends too early gives QUELDA_UNCOMPRESS, as does a literal length far beyond the
    // buffer; a record that is there but holds an invalid item gives QUELDA_REMOTEINVREQUEST. From
    // the kind, the operator is 5 bytes on and the optimise level 10, each a single byte behind a
    // 4-byte length. From positionsAt, the left value is at +4, the count at +20 and the arguments
    // position at +28.
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Bytes;
        std::uint16_t Code;
    } cases[] = {
        {"empty", {}, QUELDA_UNCOMPRESS},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 50), QUELDA_UNCOMPRESS},
        {"last child cut", std::vector<std::uint8_t>(good.begin(), good.end() - 1), QUELDA_UNCOMPRESS},
        {"huge literal", with(0, 0xFFFFFFF0u), QUELDA_UNCOMPRESS},
        {"kind item too wide", with(kindAt - 4, 2), QUELDA_REMOTEINVREQUEST},
        {"unknown kind", withByte(kindAt, 9), QUELDA_REMOTEINVREQUEST},
        {"unknown operator", withByte(kindAt + 5, 110), QUELDA_REMOTEINVREQUEST},
        {"unknown optimise level", withByte(kindAt + 10, 3), QUELDA_REMOTEINVREQUEST},
        {"left child elsewhere", with(positionsAt + 4, static_cast<std::uint32_t>(root + 1)), QUELDA_REMOTEINVREQUEST},
        {"negative argument count", with(positionsAt + 20, 0xFFFFFFFFu), QUELDA_REMOTEINVREQUEST},
        {"argument count beyond the buffer", with(positionsAt + 20, 1000000), QUELDA_REMOTEINVREQUEST},
        {"arguments without count", with(positionsAt + 28, 5), QUELDA_REMOTEINVREQUEST},
    };
    for (const Case& c : cases) EXPECT_EQ(UnpackError(c.Bytes), c.Code) << c.What;
}

TEST(ExprPackedTest, DepthIsBounded)
{
    // NOT NOT ... NOT TRUE, deeper than the unpacker accepts.
    auto tree = std::make_unique<TQUELDAExprToken>();
    tree->FTokenType = etCONST;
    tree->FDataType = dtBoolean;
    tree->SetDataSize(2);
    // Puts the limit plus one NOT nodes above the constant.
    for (int i = 0; i < QUELDAMaxPackedTreeDepth + 1; ++i) {
        auto parent = std::make_unique<TQUELDAExprToken>();
        parent->FTokenType = etUNARY;
        parent->FTokenOperator = eoNOT;
        // The finished subtree has to move into the new parent before tree takes that parent over;
        // the other way round would free it.
        parent->FLeftExpToken = std::move(tree);
        tree = std::move(parent);
    }
    // Pack runs before UnpackError enters its try block, so the nesting error counted here can
    // only come from the unpacker.
    EXPECT_EQ(UnpackError(Pack(tree.get())), QUELDA_NESTINGLIMIT);
}

} // namespace
