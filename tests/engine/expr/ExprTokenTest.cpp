// Expression nodes and whole trees: the value buffer size rule, the
// argument list, shallow and deep copies, node and value comparison, and
// freeing a tree through its one owning root.
#include "engine/foundation/objects/SparseBitmap.h"
#include "engine/expr/ExprTree.h"
#include "engine/expr/ValueForms.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kvx::WriteValue;

// One node goes through every size in turn, since the buffer a size leaves behind depends on the
// one before it. A fresh node starts with 1024 zeroed bytes and -1 as its optimize number.
TEST(ExprToken, ValueBufferFollowsItsSizeRule)
{
    TQUELDAExprToken node;
    EXPECT_EQ(node.FValueBufferSize, 1024);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(node.Value()[i], 0) << i;
    EXPECT_EQ(node.FOptimizeNumber, -1);

    struct Step {
        std::int32_t Size;
        std::int32_t Buffer;
    };
    // The order matters. 2000 enlarges the buffer, 1500 still keeps those 2000 bytes, and 8 brings
    // it back to 1024. -3 is stored as the data size but leaves 1024 bytes in place, 0 releases
    // the buffer, and 34 after it allocates 1024 again.
    const Step steps[] = {{4, 1024}, {2000, 2000}, {1500, 2000}, {8, 1024}, {-3, 1024}, {0, 0}, {34, 1024}};
    for (const Step& s : steps) {
        node.SetDataSize(s.Size);
        EXPECT_EQ(node.FValueBufferSize, s.Buffer) << s.Size;
        EXPECT_EQ(node.DataSize(), s.Size);
    }
    // Growth is zero-filled.
    node.Value()[1023] = 0x55;
    // The last step left 1024 bytes, so index 1023 is the final old byte and must survive the move
    // to a larger buffer, while index 2999 is the final byte of the new part.
    node.SetDataSize(3000);
    EXPECT_EQ(node.Value()[1023], 0x55);
    EXPECT_EQ(node.Value()[2999], 0);
}

TEST(ExprToken, ArgumentList)
{
    TQUELDAExprToken node, arg;
    EXPECT_EQ(node.GetArgumentExpToken(0), nullptr);
    // Setting index 3 in an empty list stretches it to four entries, with null in 0 to 2. Reads
    // outside the list, at 4 or at -1, answer null instead of failing.
    node.SetArgumentExpToken(3, &arg);
    EXPECT_EQ(node.ArgumentCount(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(node.GetArgumentExpToken(i), nullptr);
    EXPECT_EQ(node.GetArgumentExpToken(3), &arg);
    EXPECT_EQ(node.GetArgumentExpToken(4), nullptr);
    EXPECT_EQ(node.GetArgumentExpToken(-1), nullptr);
}

// Builds a constant node owned by the returned pointer. The caller's value must have at least size
// readable bytes. The bytes are stored even when isNull is set, which lets a NULL constant carry a
// value for the comparisons below.
ExprTreePtr Constant(std::uint8_t type, std::int32_t size, const void* value, bool isNull = false)
{
    ExprTreePtr n(new TQUELDAExprToken);
    n->FTokenType = etCONST;
    n->FDataType = type;
    // The size has to be set before the copy, because it decides how large the buffer behind
    // Value() is; the 70,000-byte constants below would overrun the initial 1024 bytes.
    n->SetDataSize(size);
    std::memcpy(n->Value(), value, static_cast<std::size_t>(size));
    n->FIsNull = isNull;
    return n;
}

TEST(ExprToken, CompareLooksAtKindNamesTypeAndConstantValues)
{
    TQUELDAExprToken a, b;
    a.FTokenType = b.FTokenType = etFIELD;
    a.FFieldName = "Name";
    b.FFieldName = "NAME";
    // 0xC4 and 0xE4 are one letter in upper and lower case in the single-byte Latin code pages.
    // Folding only A to Z would leave the two aliases different.
    a.FSourceAlias = "\xC4nderung";
    b.FSourceAlias = "\xE4NDERUNG"; // the engine case map
    EXPECT_TRUE(a.Compare(b));
    // Everything else still matches, so the sort direction alone has to make the nodes unequal.
    b.FDescending = true;
    EXPECT_FALSE(a.Compare(b));

    const char five[4] = {5, 0, 0, 0};
    const char six[4] = {6, 0, 0, 0};
    EXPECT_TRUE(Constant(dtInteger, 4, five, true)->Compare(*Constant(dtInteger, 4, five, true)));
    // Two NULL constants are not equal just for being NULL: their stored bytes 5 and 6 still
    // count. The next check has equal bytes and differs only in the NULL flag.
    EXPECT_FALSE(Constant(dtInteger, 4, five, true)->Compare(*Constant(dtInteger, 4, six, true)));
    EXPECT_FALSE(Constant(dtInteger, 4, five, true)->Compare(*Constant(dtInteger, 4, five, false)));
    EXPECT_FALSE(Constant(dtInteger, 4, five)->Compare(*Constant(dtInteger, 4, six)));

    // Values longer than 65,535 bytes compare over their whole size.
    std::string big(70000, 'x');
    ExprTreePtr left = Constant(dtString, 70000, big.data());
    // Constant() copied the bytes, so this change does not reach the left node. A size cut to 16
    // bits would be 70000 - 65536 = 4464 and would miss the difference at byte 69000.
    big[69000] = 'y';
    ExprTreePtr right = Constant(dtString, 70000, big.data());
    EXPECT_FALSE(left->Compare(*right));
}

TEST(ExprToken, CompareValueByType)
{
    struct Case {
        const char* Name;
        std::uint8_t Type;
        std::vector<unsigned char> Mine;
        std::vector<unsigned char> Other;
        std::int32_t OtherSize;
        bool Equal;
    };
    // Writes the low n bytes of v, lowest byte first: 0x10007 in 4 bytes becomes 07 00 01 00.
    auto le = [](std::uint64_t v, int n) {
        std::vector<unsigned char> b(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    };
    // The amount is in ten-thousandths, so 12500 stands for 1.25 whichever number of decimals is
    // written.
    auto bcd = [](std::int64_t c, int decimals) {
        std::vector<unsigned char> b(34);
        kvx::WriteBcdCurrency(b.data(), c, decimals);
        return b;
    };
    // Booleans compare by truth, so 1 equals 2. 7 and 0x10007 agree in their low 16 bits, and the
    // two LARGEINT values in their low 32, so a compare that is too narrow shows up. Texts of
    // different size are unequal even if only a zero byte is added, and a node without a type
    // matches nothing.
    const Case cases[] = {
        {"boolean truth", dtBoolean, le(1, 2), le(2, 2), 2, true},
        {"boolean false", dtBoolean, le(0, 2), le(2, 2), 2, false},
        {"integer", dtInteger, le(7, 4), le(7, 4), 4, true},
        {"integer differs high", dtInteger, le(7, 4), le(0x10007, 4), 4, false},
        {"word", dtWord, le(65535, 2), le(65535, 2), 2, true},
        {"largeint", dtLargeInt, le(1ull << 40, 8), le(1ull << 41, 8), 8, false},
        {"decimal across decimals", dtDecimal, bcd(12500, 2), bcd(12500, 4), 34, true},
        {"text", dtString, {'a', 'b', 0}, {'a', 'b', 0}, 3, true},
        {"text size", dtString, {'a', 'b', 0}, {'a', 'b', 0, 0}, 4, false},
        {"time", dtTime, le(5, 4), le(5, 4), 4, true},
        {"no type", dtNone, {}, {}, 0, false},
    };
    for (const Case& c : cases) {
        TQUELDAExprToken node;
        node.FDataType = c.Type;
        node.SetDataSize(static_cast<std::int32_t>(c.Mine.size()));
        if (!c.Mine.empty()) std::memcpy(node.Value(), c.Mine.data(), c.Mine.size());
        std::vector<unsigned char> other = c.Other;
        // The padding gives each case a real buffer of 64 bytes, even the one that lists none. The
        // size passed to CompareValue stays the one in the table.
        other.resize(64);
        EXPECT_EQ(node.CompareValue(other.data(), c.OtherSize), c.Equal) << c.Name;
    }
    // Sizes above 65,535 are not cut to their low 16 bits.
    TQUELDAExprToken text;
    text.FDataType = dtString;
    // 65539 cut to 16 bits is 3, the size passed first below. Both buffers hold only zeros, so
    // nothing but the size can tell them apart.
    text.SetDataSize(65536 + 3);
    std::vector<unsigned char> other(65536 + 3, 0);
    EXPECT_FALSE(text.CompareValue(other.data(), 3));
    EXPECT_TRUE(text.CompareValue(other.data(), 65536 + 3));
}

TEST(ExprToken, CompareValueWithoutAValueBufferIsFalseNotARead)
{
    // Data size 0 releases the buffer; a fixed-size compare must not read it.
    for (std::uint8_t type : {dtInteger, dtFloat, dtDecimal, dtLargeInt, dtBoolean}) {
        TQUELDAExprToken node;
        node.FDataType = type;
        node.SetDataSize(8);
        node.SetDataSize(0);
        std::vector<unsigned char> other(64, 0);
        // The type is cast to int because a uint8_t would be printed as a character.
        EXPECT_FALSE(node.CompareValue(other.data(), 8)) << int(type);
    }
}

TEST(ExprToken, CopySharesChildrenAndCopyValueOnlyTheValue)
{
    ExprTreePtr tree(new TQUELDAExprToken);
    tree->FTokenType = etBINARY;
    tree->FTokenOperator = eoADD;
    tree->FLeftExpToken = new TQUELDAExprToken;
    tree->FRightExpToken = new TQUELDAExprToken;
    tree->AddArgumentExpToken(new TQUELDAExprToken);
    tree->FLine = 3;
    tree->FOptimizeNumber = 4;
    tree->SetDataSize(2000);
    tree->Value()[1999] = 9;

    TQUELDAExprToken copy;
    // Copy takes over the child pointers themselves, so both nodes then refer to the same
    // children. The value of 2000 bytes is larger than the initial buffer, so the copy has to grow
    // to hold byte 1999.
    copy.Copy(*tree);
    EXPECT_EQ(copy.FLeftExpToken, tree->FLeftExpToken);
    EXPECT_EQ(copy.GetArgumentExpToken(0), tree->GetArgumentExpToken(0));
    EXPECT_EQ(copy.FValueBufferSize, 2000);
    EXPECT_EQ(copy.Value()[1999], 9);
    EXPECT_EQ(copy.FLine, 0);          // position is not copied
    EXPECT_EQ(copy.FOptimizeNumber, -1);
    // Still equal although line and optimize number differ, so Compare looks at neither.
    EXPECT_TRUE(copy.Compare(*tree));

    TQUELDAExprToken value;
    value.CopyValue(*tree);
    EXPECT_EQ(value.FTokenOperator, eoNOTDEFINED);
    EXPECT_EQ(value.FLeftExpToken, nullptr);
    EXPECT_EQ(value.Value()[1999], 9);
    // The shared children are freed once, through the tree's owner.
}

TEST(ExprTree, DeepCopyComparesEqualAndOwnsItsNodes)
{
    ExprTreePtr tree(new TQUELDAExprToken);
    tree->FTokenType = etFUNC;
    tree->FTokenOperator = eoCOALESCE;
    auto* a = new TQUELDAExprToken;
    a->FTokenType = etFIELD;
    a->FFieldName = "a";
    tree->AddArgumentExpToken(a);
    // The empty argument sits in the middle so that the copy has to keep its place; otherwise b
    // would move from index 2 to 1.
    tree->AddArgumentExpToken(nullptr);
    auto* b = new TQUELDAExprToken;
    b->FTokenType = etUNARY;
    b->FTokenOperator = eoMINUS;
    b->FLeftExpToken = new TQUELDAExprToken;
    tree->AddArgumentExpToken(b);
    tree->FLine = 2;
    tree->FColumn = 7;

    // Unlike Copy, this creates new nodes throughout and keeps line and column. The upper link of
    // a copied argument must lead to the new root, not back into the source tree.
    ExprTreePtr copy = CopyExprTree(tree.get());
    EXPECT_TRUE(CompareExprTree(tree.get(), copy.get()));
    EXPECT_NE(copy->GetArgumentExpToken(0), a);
    EXPECT_EQ(copy->GetArgumentExpToken(1), nullptr);
    EXPECT_EQ(copy->GetArgumentExpToken(2)->FUpperExpToken, copy.get());
    EXPECT_EQ(copy->FLine, 2);
    EXPECT_EQ(copy->FColumn, 7);

    // A change two levels down in the copy must not show in the source. The trees then differ,
    // which also proves that the comparison goes down into the children of arguments.
    copy->GetArgumentExpToken(2)->FLeftExpToken->FFieldName = "x";
    EXPECT_FALSE(CompareExprTree(tree.get(), copy.get()));
    EXPECT_TRUE(CompareExprTree(nullptr, nullptr));
    EXPECT_FALSE(CompareExprTree(tree.get(), nullptr));
}

TEST(ExprTree, FreeingReachesEveryNodeOnce)
{
    // A node reachable twice (as after a shallow Copy into the same tree)
    // is freed once; the sanitizer run reports a leak or a double free.
    ExprTreePtr tree(new TQUELDAExprToken);
    auto* shared = new TQUELDAExprToken;
    tree->FLeftExpToken = shared;
    tree->AddArgumentExpToken(shared);
    tree->FRightExpToken = new TQUELDAExprToken;
    // This node hangs as an argument below a right child, so freeing has to follow both kinds of
    // link to reach it.
    tree->FRightExpToken->AddArgumentExpToken(new TQUELDAExprToken);
    tree.reset();
    FreeExprTree(nullptr);
}

TEST(ExprToken, BitmapIsCreatedOnceAndFreedWithTheNode)
{
    TQUELDAExprToken node;
    EXPECT_TRUE(node.CheckBitmap());
    ASSERT_NE(node.FBitmap, nullptr);
    node.FBitmap->SetBit(17);
    // CheckBitmap returns true only when it had to create the bitmap. This second call finds one
    // and must leave it alone, so bit 17 is still set afterwards.
    EXPECT_FALSE(node.CheckBitmap());
    EXPECT_TRUE(node.FBitmap->BitSet(17));
    node.FreeBitmap();
    EXPECT_EQ(node.FBitmap, nullptr);
    EXPECT_TRUE(node.CheckBitmap()); // freed by the destructor
}

} // namespace
