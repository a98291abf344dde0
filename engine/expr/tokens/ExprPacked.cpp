// Packing and unpacking expression trees, and the old kind numbering.
#include "engine/expr/tokens/ExprPacked.h"
#include "engine/expr/tokens/ExprNodeSize.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Turns an expression tree into one flat run of bytes and back. A record holds 19 items, each
// behind a four-byte little-endian length, and the records of its children follow it in the order
// left, right, arguments. The writer stores the children's positions, and the reader accepts them
// only where they match the place it has reached. Renumbering the kinds is a separate pass over
// the tree: downgrade before packing with old numbers, or unpack with oldKindNumbers set and then
// upgrade.
constexpr std::int32_t kFixedRecordBytes = 19 * 4 + 35;

// ---- Writing --------------------------------------------------------------

class PackWriter {
public:
    explicit PackWriter(std::vector<std::uint8_t>& buffer) : FBuffer(buffer) {}

    std::int32_t WriteNode(const TQUELDAExprToken& node, std::int32_t p)
    {
        // The node's own record is filled in last, because it holds the positions of its children.
        // Its space is stepped over by GetTotalPackSize, which must agree to the byte with what is
        // written below. A root and two leaves without texts or values take 111 bytes each, at 0,
        // 111 and 222, and the root's call returns 333.
        std::int32_t q = p + GetTotalPackSize(node);
        std::int32_t left = 0, right = 0, args = 0, count = 0;
        if (node.FLeftExpToken) {
            left = q;
            q = WriteNode(*node.FLeftExpToken, q);
        }
        if (node.FRightExpToken) {
            right = q;
            q = WriteNode(*node.FRightExpToken, q);
        }
        for (const ExprTreePtr& arg : node.FArgumentExpTokens) {
            // Empty slots are dropped and not counted, so the unpacked list can be shorter than
            // this one. Only the first argument's position is stored; the others follow, each
            // after the subtree of the one before.
            if (!arg) continue;
            if (count++ == 0) args = q;
            q = WriteNode(*arg, q);
        }
        FPos = static_cast<std::size_t>(p);
        Bytes(node.FTokenLiteral.data(), node.FTokenLiteral.size());
        Byte(node.FTokenType);
        Byte(node.FTokenOperator);
        Byte(node.FOptimizeLevel);
        Bytes(node.FFieldName.data(), node.FFieldName.size());
        Fixed<std::uint16_t>(node.FFieldNumber);
        const std::int32_t size = std::max<std::int32_t>(node.FDataSize, 0);
        Fixed<std::int32_t>(size);
        Value(node, static_cast<std::size_t>(size));
        Byte(node.FIsNull ? 1 : 0);
        Fixed<std::int32_t>(node.FPartialLength);
        Byte(node.FCaseInsensitive ? 1 : 0);
        Byte(node.FDescending ? 1 : 0);
        Byte(node.FDataType);
        Byte(node.FSubType);
        Byte(node.FDataDecimals);
        Fixed<std::int32_t>(left);
        Fixed<std::int32_t>(right);
        Fixed<std::int32_t>(count);
        Fixed<std::int32_t>(args);
        return q;
    }

private:
    void Reserve(std::size_t n)
    {
        // Writing goes back to a parent after its children, so the buffer may only grow here;
        // shrinking it would drop records already written.
        if (FBuffer.size() < FPos + n) FBuffer.resize(FPos + n, 0);
    }
    void Length(std::size_t n)
    {
        Reserve(4 + n);
        rtl::PutLE<std::uint32_t>(FBuffer.data(), FBuffer.size(), FPos, static_cast<std::uint32_t>(n));
        FPos += 4;
    }
    void Bytes(const void* data, std::size_t n)
    {
        Length(n);
        if (n) std::memcpy(FBuffer.data() + FPos, data, n);
        FPos += n;
    }
    void Byte(std::uint8_t b) { Bytes(&b, 1); }
    template <typename T>
    void Fixed(T v)
    {
        Length(sizeof(T));
        rtl::PutLE<T>(FBuffer.data(), FBuffer.size(), FPos, v);
        FPos += sizeof(T);
    }
    // The first size bytes of the value buffer; beyond the buffer zeros.
    void Value(const TQUELDAExprToken& node, std::size_t size)
    {
        Length(size);
        const std::size_t have = std::min(size, static_cast<std::size_t>(node.FValueBufferSize));
        if (have) std::memcpy(FBuffer.data() + FPos, node.Value(), have);
        std::memset(FBuffer.data() + FPos + have, 0, size - have);
        FPos += size;
    }

    std::vector<std::uint8_t>& FBuffer;
    std::size_t FPos = 0;
};

// ---- Reading --------------------------------------------------------------

[[noreturn]] void Malformed(std::uint16_t code, const std::string& what)
{
    GetEngineManager().RaiseError(code, {.Message = "Invalid packed expression: " + what});
}

bool KnownDataType(std::uint8_t t)
{
    // A type outside the run up to dtWord passes only if it is named here, so a new one must be
    // added or trees that use it fail to unpack.
    return t <= dtWord || t == dtVarBytes || t == dtLargeInt;
}

class PackReader {
public:
    PackReader(const std::uint8_t* data, std::size_t size, bool oldKinds)
        : FData(data), FSize(size), FOldKinds(oldKinds) {}

    std::size_t Pos() const { return FPos; }

    // Reads the node whose record starts at the current position, with its
    // subtree; a failure frees what was read (the node owns its children).
    ExprTreePtr ReadNode(int depth)
    {
        if (depth >= QUELDAMaxPackedTreeDepth)
            RaiseNestingLimit("packed expression with " + NestingLimitText(QUELDAMaxPackedTreeDepth), 0, 0);
        if (++FNodes > QUELDAMaxPackedTreeNodes) Malformed(QUELDA_REMOTEINVREQUEST, "too many nodes");
        auto node = std::make_unique<TQUELDAExprToken>();
        const std::size_t start = FPos;
        TQUELDAExprToken& n = *node;
        n.FTokenLiteral = String();
        const std::uint8_t kind = Byte();
        // The flag only changes which numbers pass; FTokenType keeps the old number until
        // UpgradeExprTokenTypes runs.
        if (!(FOldKinds ? (kind <= 6 || kind == 10 || kind == 12) : kind <= etFUNC))
            Malformed(QUELDA_REMOTEINVREQUEST, "unknown node kind");
        n.FTokenType = static_cast<TQUELDAExprTokenType>(kind);
        const std::uint8_t op = Byte();
        if (op >= QUELDAExprOperatorCount) Malformed(QUELDA_REMOTEINVREQUEST, "unknown operator");
        n.FTokenOperator = static_cast<TQUELDAExprOperator>(op);
        const std::uint8_t level = Byte();
        if (level > olFull) Malformed(QUELDA_REMOTEINVREQUEST, "unknown optimise level");
        n.FOptimizeLevel = static_cast<TQUELDAOptimizeLevel>(level);
        n.FFieldName = String();
        n.FFieldNumber = Fixed<std::uint16_t>();
        const std::int32_t size = Fixed<std::int32_t>();
        if (size < 0) Malformed(QUELDA_REMOTEINVREQUEST, "negative value size");
        // The size is stored twice. Length() has checked its copy against the bytes left, so once
        // the two agree the value buffer can be sized and filled without reading past the data.
        const std::size_t valueLength = Length();
        if (valueLength != static_cast<std::size_t>(size))
            Malformed(QUELDA_REMOTEINVREQUEST, "value length differs from its size");
        kvx::SetValueSize(n, size);
        if (size) std::memcpy(n.Value(), FData + FPos, valueLength);
        FPos += valueLength;
        n.FIsNull = Byte() != 0;
        n.FPartialLength = Fixed<std::int32_t>();
        n.FCaseInsensitive = Byte() != 0;
        n.FDescending = Byte() != 0;
        n.FDataType = Byte();
        if (!KnownDataType(n.FDataType)) Malformed(QUELDA_REMOTEINVREQUEST, "unknown data type");
        n.FSubType = Byte();
        n.FDataDecimals = Byte();
        // A number literal is the decimal it spells here as where it was written.
        n.NoteWrittenNumber();
        const std::int32_t left = Fixed<std::int32_t>();
        const std::int32_t right = Fixed<std::int32_t>();
        const std::int32_t count = Fixed<std::int32_t>();
        const std::int32_t args = Fixed<std::int32_t>();
        // Each argument record takes at least the fixed bytes.
        if (count < 0 || static_cast<std::size_t>(count) > (FSize - FPos) / kFixedRecordBytes + 1)
            Malformed(QUELDA_REMOTEINVREQUEST, "bad argument count");
        if (args != 0 && count == 0) Malformed(QUELDA_REMOTEINVREQUEST, "arguments without a count");
        (void)start;
        n.FArgumentExpTokens.resize(static_cast<std::size_t>(count));
        // Zero means no child, which is unambiguous because the root's record occupies position 0.
        // The order left, right, arguments must stay that of WriteNode, or ExpectAt refuses the
        // tree.
        if (left != 0) {
            ExpectAt(left);
            n.FLeftExpToken = ReadNode(depth + 1);
        }
        if (right != 0) {
            ExpectAt(right);
            n.FRightExpToken = ReadNode(depth + 1);
        }
        if (args != 0) {
            ExpectAt(args);
            for (std::int32_t i = 0; i < count; ++i)
                n.FArgumentExpTokens[static_cast<std::size_t>(i)] = ReadNode(depth + 1);
        }
        return node;
    }

private:
    // A child's record must start exactly where the reading stands.
    void ExpectAt(std::int32_t position)
    {
        // The position is checked but never jumped to, so records cannot overlap, be read twice or
        // form a loop.
        if (position < 0 || static_cast<std::size_t>(position) != FPos)
            Malformed(QUELDA_REMOTEINVREQUEST, "child position out of sequence");
    }
    std::size_t Length()
    {
        // FPos never passes FSize, so the subtraction cannot wrap. Comparing n with the bytes left
        // also avoids the overflow that FPos + n could have.
        if (FSize - FPos < 4) Malformed(QUELDA_UNCOMPRESS, "item runs past the buffer");
        const std::uint32_t n = rtl::GetLE<std::uint32_t>(FData, FSize, FPos);
        FPos += 4;
        if (n > FSize - FPos) Malformed(QUELDA_UNCOMPRESS, "item runs past the buffer");
        return n;
    }
    std::string String()
    {
        const std::size_t n = Length();
        std::string s(reinterpret_cast<const char*>(FData + FPos), n);
        FPos += n;
        return s;
    }
    template <typename T>
    T Fixed()
    {
        if (Length() != sizeof(T)) Malformed(QUELDA_REMOTEINVREQUEST, "item of the wrong width");
        const T v = rtl::GetLE<T>(FData, FSize, FPos);
        FPos += sizeof(T);
        return v;
    }
    std::uint8_t Byte() { return Fixed<std::uint8_t>(); }

    const std::uint8_t* FData;
    std::size_t FSize;
    bool FOldKinds;
    std::size_t FPos = 0;
    int FNodes = 0;
};

// ---- Kind renumbering -------------------------------------------------------

std::uint8_t OldKind(std::uint8_t kind)
{
    switch (kind) {
    // Kinds 0 to 3 keep their numbers, but above them the two numberings overlap, so a tree does
    // not show which one it uses. The pass must run once only: a field goes from 5 to 4, and a
    // second pass would make it 12.
    case etEXTBINARY: return 12;
    case etFIELD: return 4;
    case etCONST: return 5;
    case etTUPLE: return 6;
    case etFUNC: return 10;
    default: return kind;
    }
}

std::uint8_t NewKind(std::uint8_t kind)
{
    // The exact inverse of OldKind for kinds 0 to 8, so a downgrade followed by an upgrade
    // restores the tree. A change to one table needs its counterpart in the other.
    switch (kind) {
    case 4: return etFIELD;
    case 5: return etCONST;
    case 6: return etTUPLE;
    case 10: return etFUNC;
    case 12: return etEXTBINARY;
    default: return kind;
    }
}

template <typename Map>
void Renumber(TQUELDAExprToken* node, Map map)
{
    if (!node) return;
    Renumber(node->FLeftExpToken.get(), map);
    Renumber(node->FRightExpToken.get(), map);
    for (const ExprTreePtr& arg : node->FArgumentExpTokens) Renumber(arg.get(), map);
    node->FTokenType = static_cast<TQUELDAExprTokenType>(map(node->FTokenType));
}

} // namespace

std::int32_t GetTotalPackSize(const TQUELDAExprToken& node)
{
    // The fixed part is 19 lengths of four bytes plus 35 bytes of fixed-width items, 111 in all. A
    // node with a 3-byte literal, no field name and a 4-byte value takes 118. An item added to
    // WriteNode must be counted here or in the constant.
    return kFixedRecordBytes + static_cast<std::int32_t>(node.FTokenLiteral.size()) +
           static_cast<std::int32_t>(node.FFieldName.size()) + std::max<std::int32_t>(node.FDataSize, 0);
}

std::int32_t PackExprTree(const TQUELDAExprToken* tree, std::vector<std::uint8_t>& buffer)
{
    if (!tree) return 0;
    PackWriter writer(buffer);
    // The buffer is neither cleared nor cut to length, so the returned count, not the buffer's
    // size, tells where the packed tree ends.
    return writer.WriteNode(*tree, 0);
}

std::int32_t UnpackExprTree(const std::uint8_t* data, std::size_t size, ExprTreePtr& tree, bool oldKindNumbers)
{
    if (!data) return 0;
    PackReader reader(data, size, oldKindNumbers);
    // A malformed record raises before the assignment, so the caller's tree then keeps its old
    // value. Bytes after the tree are no error; the returned position tells how many were used.
    tree = reader.ReadNode(0);
    return static_cast<std::int32_t>(reader.Pos());
}

void DowngradeExprTokenTypes(TQUELDAExprToken* tree)
{
    Renumber(tree, OldKind);
}

void UpgradeExprTokenTypes(TQUELDAExprToken* tree)
{
    Renumber(tree, NewKind);
}
