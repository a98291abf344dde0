// Expression nodes and whole trees: the value buffer size rule, the
// argument list, node and deep copies, node and value comparison, and
// freeing a tree through its one owning root.
#include "engine/foundation/objects/SparseBitmap.h"
#include "engine/expr/tokens/ExprTree.h"
#include "engine/expr/values/ValueForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using kvx::WriteValue;

// A node that writes its name into a shared log when it is freed.
class LoggedNode : public TQUELDAExprToken {
public:
    // The log is kept by reference and written in the destructor, so it has to outlive the node.
    // The tests declare it before the nodes.
    LoggedNode(std::string name, std::vector<std::string>& log) : FName(std::move(name)), FLog(log) {}
    // Nodes are freed through pointers to the base class; the virtual destructor makes sure this
    // entry is still written.
    ~LoggedNode() override { FLog.push_back(FName); }

private:
    std::string FName;
    std::vector<std::string>& FLog;
};

// Returns the node as an ordinary owning tree pointer, ready to be hung into a tree.
ExprTreePtr Logged(const char* name, std::vector<std::string>& log)
{
    return std::make_unique<LoggedNode>(name, log);
}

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
    // The steps run on one node, so their order matters. Sizes up to 1024 get 1024 bytes, 2000
    // gets exactly 2000, and 1500 keeps those 2000 because it still needs more than the minimum.
    // Going down to 8 returns to 1024, a negative size also gives 1024, and 0 releases the buffer
    // until the next size asks for one.
    const Step steps[] = {{4, 1024}, {2000, 2000}, {1500, 2000}, {8, 1024}, {-3, 1024}, {0, 0}, {34, 1024}};
    for (const Step& s : steps) {
        node.SetDataSize(s.Size);
        EXPECT_EQ(node.FValueBufferSize, s.Buffer) << s.Size;
        EXPECT_EQ(node.DataSize(), s.Size);
    }
    // Growth is zero-filled.
    node.Value()[1023] = 0x55;
    // The node enters with 1024 bytes from the last step. Growing to 3000 has to keep the old last
    // byte and clear the new ones.
    node.SetDataSize(3000);
    EXPECT_EQ(node.Value()[1023], 0x55);
    EXPECT_EQ(node.Value()[2999], 0);
}

TEST(ExprToken, AValueNeverWrittenReadsAsZerosEverywhere)
{
    // Read only through the const access, every way a value is read.
    TQUELDAExprToken untouched;
    untouched.FTokenType = etCONST;
    untouched.FDataType = dtInteger;
    untouched.SetDataSize(4);
    // The const reference selects the const overload of Value(), so none of the reads below counts
    // as a write access.
    const TQUELDAExprToken& reader = untouched;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(reader.Value()[i], 0) << i;
    EXPECT_EQ(reader.ValueAsString(), "");
    const std::int32_t zero = 0;
    // A value never written equals an integer 0, as if four zero bytes had been stored.
    EXPECT_TRUE(reader.CompareValue(&zero, 4));
    TQUELDAExprToken written;
    written.FTokenType = etCONST;
    written.FDataType = dtInteger;
    written.SetDataSize(4);
    WriteValue<std::int32_t>(written.Value(), 7);
    EXPECT_FALSE(reader.Compare(written));
    WriteValue<std::int32_t>(written.Value(), 0);
    EXPECT_TRUE(reader.Compare(written));

    // A value taken from it replaces what the taker held, whole.
    written.SetStringValue("Müller");
    // This byte lies far behind the short text. A copy that took over just the data size would
    // leave 0x33 standing, and the checks below would find it.
    written.Value()[1000] = 0x33;
    written.CopyValue(untouched);
    EXPECT_EQ(written.FValueBufferSize, 1024);
    EXPECT_EQ(written.ValueAsString(), "");
    // Read through the const access first and the writable one after it, since both have to show
    // the copied zeros.
    EXPECT_EQ(std::as_const(written).Value()[1000], 0);
    EXPECT_EQ(written.Value()[1000], 0);

    // Its first write sees zeros around what it writes; growing it and
    // freeing it follow the size rule as for a written buffer.
    untouched.SetStringValue("Gärtner");
    EXPECT_EQ(reader.ValueAsString(), "Gärtner");
    EXPECT_EQ(reader.Value()[1023], 0);
    TQUELDAExprToken grown;
    // Grows a node whose value was never written, so there are no old bytes to carry over and the
    // first and last byte both have to read as zero.
    grown.SetDataSize(3000);
    EXPECT_EQ(grown.FValueBufferSize, 3000);
    EXPECT_EQ(std::as_const(grown).Value()[2999], 0);
    EXPECT_EQ(std::as_const(grown).Value()[0], 0);
    TQUELDAExprToken freed;
    freed.SetDataSize(4);
    // Size 0 leaves no buffer, yet the value still reads as an empty text. Asking for 5 bytes
    // afterwards brings back the 1024-byte minimum, zeroed.
    freed.SetDataSize(0);
    EXPECT_EQ(freed.FValueBufferSize, 0);
    EXPECT_EQ(freed.ValueAsString(), "");
    freed.SetDataSize(5);
    EXPECT_EQ(std::as_const(freed).Value()[1023], 0);
}

TEST(ExprToken, ArgumentList)
{
    // Declared outside the inner block, because the node's destructor writes to it when that block
    // ends.
    std::vector<std::string> freed;
    {
        TQUELDAExprToken node;
        // Reading a slot that does not exist gives null, before the first, behind the last or on
        // an empty list.
        EXPECT_EQ(node.GetArgumentExpToken(0), nullptr);
        ExprTreePtr arg = Logged("first", freed);
        TQUELDAExprToken* first = arg.get();
        // Setting slot 3 of an empty list extends it to four slots and leaves 0 to 2 null.
        node.SetArgumentExpToken(3, std::move(arg));
        EXPECT_EQ(node.ArgumentCount(), 4);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(node.GetArgumentExpToken(i), nullptr);
        EXPECT_EQ(node.GetArgumentExpToken(3), first);
        EXPECT_EQ(node.GetArgumentExpToken(4), nullptr);
        EXPECT_EQ(node.GetArgumentExpToken(-1), nullptr);
        // A slot taken again frees the subtree it held, at once.
        node.SetArgumentExpToken(3, Logged("second", freed));
        EXPECT_EQ(freed, std::vector<std::string>{"first"});
        // Appending goes behind the last slot, so the count rises from 4 to 5.
        node.AddArgumentExpToken(Logged("third", freed));
        EXPECT_EQ(node.ArgumentCount(), 5);
    }
    // Sorted because the order in which the node frees its arguments is not part of the check;
    // what counts is that each name appears once.
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<std::string>{"first", "second", "third"}));
}

// Builds a constant from raw bytes. value must hold at least size bytes, and the size is set
// before the copy so that the buffer is large enough. A null constant keeps its bytes.
ExprTreePtr Constant(std::uint8_t type, std::int32_t size, const void* value, bool isNull = false)
{
    auto n = std::make_unique<TQUELDAExprToken>();
    n->FTokenType = etCONST;
    n->FDataType = type;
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
    // 0xC4 and 0xE4 are the upper and lower case of one letter in a single-byte code page. Folding
    // ASCII letters alone would find the aliases different.
    a.FSourceAlias = "\xC4nderung";
    b.FSourceAlias = "\xE4NDERUNG"; // the engine case map
    EXPECT_TRUE(a.Compare(b));
    // The sort direction belongs to the comparison: nothing else changes here and the nodes stop
    // being equal.
    b.FDescending = true;
    EXPECT_FALSE(a.Compare(b));

    const char five[4] = {5, 0, 0, 0};
    const char six[4] = {6, 0, 0, 0};
    // Being null does not make two constants equal. The stored bytes still count, so null 5
    // differs from null 6, and the null flag counts too, so null 5 differs from plain 5.
    EXPECT_TRUE(Constant(dtInteger, 4, five, true)->Compare(*Constant(dtInteger, 4, five, true)));
    EXPECT_FALSE(Constant(dtInteger, 4, five, true)->Compare(*Constant(dtInteger, 4, six, true)));
    EXPECT_FALSE(Constant(dtInteger, 4, five, true)->Compare(*Constant(dtInteger, 4, five, false)));
    EXPECT_FALSE(Constant(dtInteger, 4, five)->Compare(*Constant(dtInteger, 4, six)));

    // Values longer than 65,535 bytes compare over their whole size.
    std::string big(70000, 'x');
    ExprTreePtr left = Constant(dtString, 70000, big.data());
    // 70000 cut to 16 bits is 4464. A comparison with such a size would stop long before byte
    // 69000 and call the two texts equal.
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
    // Lays out the low n bytes of v with the lowest first, as the fixed-size values are stored.
    auto le = [](std::uint64_t v, int n) {
        std::vector<unsigned char> b(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    };
    // c is in ten-thousandths, so 12500 is 1.25; decimals changes the stored form but not the
    // number. The 34 bytes are the size of a decimal value.
    auto bcd = [](std::int64_t c, int decimals) {
        std::vector<unsigned char> b(34);
        kvx::WriteBcdCurrency(b.data(), c, decimals);
        return b;
    };
    // Booleans compare by truth, so 1 equals 2. The integers 7 and 0x10007 share their low 16 bits
    // and must still differ. Texts compare by size as well, so one more zero byte makes them
    // unequal, and a node without a type equals nothing, not even an empty value.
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
        // Padded so that a comparison reading the full width of its type stays inside the buffer,
        // and so that the empty case still has a valid pointer.
        other.resize(64);
        EXPECT_EQ(node.CompareValue(other.data(), c.OtherSize), c.Equal) << c.Name;
    }
    // Sizes above 65,535 are not cut to their low 16 bits.
    TQUELDAExprToken text;
    text.FDataType = dtString;
    // The low 16 bits of 65539 are 3, so a cut size would match the 3 passed below. Both sides are
    // zeros, which leaves the size as the one difference.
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
        // The first size gives the node a buffer and the second takes it away.
        node.SetDataSize(8);
        node.SetDataSize(0);
        // The other side is zeros, so treating the missing buffer as a zero value would give true
        // here and be noticed.
        std::vector<unsigned char> other(64, 0);
        EXPECT_FALSE(node.CompareValue(other.data(), 8)) << int(type);
    }
}

TEST(ExprToken, CopyTakesTheNodesContentsButNotItsLinksAndCopyValueOnlyTheValue)
{
    auto tree = std::make_unique<TQUELDAExprToken>();
    tree->FTokenType = etBINARY;
    tree->FTokenOperator = eoADD;
    tree->FLeftExpToken = std::make_unique<TQUELDAExprToken>();
    tree->FRightExpToken = std::make_unique<TQUELDAExprToken>();
    tree->AddArgumentExpToken(std::make_unique<TQUELDAExprToken>());
    tree->FLine = 3;
    tree->FOptimizeNumber = 4;
    // Larger than the 1024-byte minimum, so the copy has to take over the grown buffer up to its
    // last byte.
    tree->SetDataSize(2000);
    tree->Value()[1999] = 9;
    TQUELDAExprToken parent;
    // The link upwards is a plain pointer without ownership, so it can name a node on the stack.
    tree->FUpperExpToken = &parent;

    // Children have one owner: a node copy neither shares nor drops them.
    TQUELDAExprToken copy;
    auto ownChild = std::make_unique<TQUELDAExprToken>();
    TQUELDAExprToken* kept = ownChild.get();
    // Gives the target a child of its own, to show that Copy leaves existing links in place.
    copy.FLeftExpToken = std::move(ownChild);
    copy.Copy(*tree);
    EXPECT_EQ(copy.FLeftExpToken.get(), kept);
    EXPECT_EQ(copy.FRightExpToken, nullptr);
    EXPECT_EQ(copy.ArgumentCount(), 0);
    EXPECT_EQ(copy.FUpperExpToken, nullptr);
    EXPECT_NE(tree->FLeftExpToken, nullptr);
    EXPECT_EQ(tree->ArgumentCount(), 1);
    EXPECT_EQ(copy.FValueBufferSize, 2000);
    EXPECT_EQ(copy.Value()[1999], 9);
    EXPECT_EQ(copy.FLine, 0);          // position is not copied
    EXPECT_EQ(copy.FOptimizeNumber, -1);
    // Equal although operands, arguments, position and optimise number differ: Compare looks at
    // the node itself. CompareExprTree is the one that goes down the tree.
    EXPECT_TRUE(copy.Compare(*tree));

    TQUELDAExprToken value;
    // CopyValue leaves kind and operator alone, so the operator keeps its default.
    value.CopyValue(*tree);
    EXPECT_EQ(value.FTokenOperator, eoNOTDEFINED);
    EXPECT_EQ(value.FLeftExpToken.get(), nullptr);
    EXPECT_EQ(value.Value()[1999], 9);
}

TEST(ExprTree, DeepCopyComparesEqualAndOwnsItsNodes)
{
    auto tree = std::make_unique<TQUELDAExprToken>();
    tree->FTokenType = etFUNC;
    tree->FTokenOperator = eoCOALESCE;
    auto field = std::make_unique<TQUELDAExprToken>();
    field->FTokenType = etFIELD;
    field->FFieldName = "a";
    const TQUELDAExprToken* a = field.get();
    tree->AddArgumentExpToken(std::move(field));
    // An empty argument slot has to survive the copy as a slot; dropping it would move the minus
    // from index 2 to 1.
    tree->AddArgumentExpToken(nullptr);
    auto b = std::make_unique<TQUELDAExprToken>();
    b->FTokenType = etUNARY;
    b->FTokenOperator = eoMINUS;
    b->FLeftExpToken = std::make_unique<TQUELDAExprToken>();
    tree->AddArgumentExpToken(std::move(b));
    tree->FLine = 2;
    tree->FColumn = 7;

    ExprTreePtr copy = CopyExprTree(tree.get());
    EXPECT_TRUE(CompareExprTree(tree.get(), copy.get()));
    EXPECT_NE(copy->GetArgumentExpToken(0), a);
    EXPECT_EQ(copy->GetArgumentExpToken(1), nullptr);
    // The upward link of a copied child names the copied root. Pointing into the source would
    // leave it dangling once the source is freed.
    EXPECT_EQ(copy->GetArgumentExpToken(2)->FUpperExpToken, copy.get());
    // Unlike Copy on a single node, the deep copy carries line and column along.
    EXPECT_EQ(copy->FLine, 2);
    EXPECT_EQ(copy->FColumn, 7);

    // Changes a node two levels below the root, so the comparison has to go through the argument
    // and on to its operand to see it. The source keeps its empty name.
    copy->GetArgumentExpToken(2)->FLeftExpToken->FFieldName = "x";
    EXPECT_FALSE(CompareExprTree(tree.get(), copy.get()));
    EXPECT_TRUE(CompareExprTree(nullptr, nullptr));
    EXPECT_FALSE(CompareExprTree(tree.get(), nullptr));
}

TEST(ExprTree, TheRootFreesEveryNodeOnce)
{
    // Operands, arguments and their subtrees go with the root, each once (the
    // sanitizer run reports a leak or a double free); a subtree moved to
    // another owner before goes with that owner instead.
    std::vector<std::string> freed;
    ExprTreePtr tree = Logged("root", freed);
    tree->FLeftExpToken = Logged("left", freed);
    tree->FRightExpToken = Logged("right", freed);
    tree->FRightExpToken->AddArgumentExpToken(Logged("argument", freed));
    tree->FRightExpToken->AddArgumentExpToken(nullptr);
    tree->FRightExpToken->FRightExpToken = Logged("deeper", freed);
    // Moving the pointer out leaves the left link null, so the reset of the root cannot reach that
    // subtree any more.
    ExprTreePtr moved = std::move(tree->FLeftExpToken);
    tree.reset();
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<std::string>{"argument", "deeper", "right", "root"}));
    freed.clear();
    moved.reset();
    EXPECT_EQ(freed, std::vector<std::string>{"left"});
}

TEST(ExprTree, ALongChainIsFreedWithoutRecursion)
{
    // "a + a + ... + a" parses into a left-deep chain; freeing it must not
    // take one stack frame per level.
    ExprTreePtr tree = std::make_unique<TQUELDAExprToken>();
    // Data size 0 keeps the 200,001 nodes from each having the default 1024-byte value buffer.
    tree->SetDataSize(0);
    // The links alternate between left operand and argument, so freeing has to be free of
    // recursion along both.
    for (int i = 0; i < 200000; ++i) {
        auto parent = std::make_unique<TQUELDAExprToken>();
        parent->SetDataSize(0);
        parent->FTokenType = i % 2 ? etUNARY : etFUNC;
        if (i % 2) parent->FLeftExpToken = std::move(tree);
        else parent->AddArgumentExpToken(std::move(tree));
        tree = std::move(parent);
    }
    // This is the actual test: running out of stack would end the process, so reaching the next
    // line is the result.
    tree.reset();
    SUCCEED();
}

TEST(ExprToken, BitmapIsCreatedOnceAndFreedWithTheNode)
{
    TQUELDAExprToken node;
    // True means the call created the bitmap, false that there already was one.
    EXPECT_TRUE(node.CheckBitmap());
    ASSERT_NE(node.FBitmap, nullptr);
    // The bit marks this bitmap; finding it after the second call shows that the call did not
    // replace it.
    node.FBitmap->SetBit(17);
    EXPECT_FALSE(node.CheckBitmap());
    EXPECT_TRUE(node.FBitmap->BitSet(17));
    // Freeing also clears the pointer, which is why the next CheckBitmap creates a bitmap again.
    node.FreeBitmap();
    EXPECT_EQ(node.FBitmap, nullptr);
    EXPECT_TRUE(node.CheckBitmap()); // freed by the destructor
}

} // namespace
