// TQUELDAExprToken: value buffer, shallow copies, argument list and the
// node and value comparisons used by the tree comparison and the filters.
#include "engine/expr/tokens/ExprToken.h"

#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/text/Convert.h"
#include "engine/foundation/objects/SparseBitmap.h"
#include "engine/expr/tokens/ExprInList.h"
#include "engine/expr/values/ValueForms.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace {
// The smallest buffer a node reports unless it was freed. UnmadeValue's shared zeros have the same
// length, and ResizeValueBuffer leaves a buffer unmade only at this size, so a read within
// FValueBufferSize stays inside that array. Keep the two tied when changing it.
constexpr std::int32_t kMinValueBuffer = 1024;
}

// A node and its value buffer count against the memory bound of the
// statement being run (StatementCancel.h): a list of a million constants
// is a million nodes.
TQUELDAExprToken::TQUELDAExprToken()
{
    QUELDAChargeMemory(static_cast<std::int64_t>(sizeof(TQUELDAExprToken)));
    // A request of 513 falls under the minimum, so FValueBufferSize becomes 1,024 while no bytes
    // are allocated yet; the first non-const Value() call makes them.
    SetValueBufferSize(513);
}

TQUELDAExprToken::~TQUELDAExprToken()
{
    // Gives back the node's own size charged by the constructor and the buffer's present capacity.
    // This balances only because every change to FValue in this class is followed by
    // NoteValueCapacity.
    QUELDAReleaseMemory(static_cast<std::int64_t>(sizeof(TQUELDAExprToken) + FValue.capacity()));
    // The subtree goes node by node from a work list: each node leaves its
    // children on the list before it is freed, so no destructor recurses.
    std::vector<ExprTreePtr> pending;
    DetachChildren(pending);
    while (!pending.empty()) {
        // The node is taken off the list before its children are added, as adding may move the
        // list's entries. It is freed at the end of the round with no children left, so its own
        // destructor finds nothing to detach.
        ExprTreePtr node = std::move(pending.back());
        pending.pop_back();
        if (node) node->DetachChildren(pending);
    }
}

void TQUELDAExprToken::DetachChildren(std::vector<ExprTreePtr>& into)
{
    if (FLeftExpToken) into.push_back(std::move(FLeftExpToken));
    if (FRightExpToken) into.push_back(std::move(FRightExpToken));
    for (ExprTreePtr& argument : FArgumentExpTokens)
        if (argument) into.push_back(std::move(argument));
    // The slots are all null by now; clearing them brings ArgumentCount to 0 instead of leaving a
    // row of empty arguments.
    FArgumentExpTokens.clear();
}

bool TQUELDAExprToken::CheckBitmap()
{
    if (FBitmap) return false;
    FBitmap = std::make_unique<TQUELDASparseBitmap>(true);
    return true;
}

void TQUELDAExprToken::FreeBitmap()
{
    FBitmap.reset();
}

void TQUELDAExprToken::SetValueBufferSize(std::int32_t requested)
{
    // Capacity is measured rather than size, because capacity is what the vector really holds in
    // memory. It must be read before the resize, or the difference would be lost.
    const std::size_t held = FValue.capacity();
    ResizeValueBuffer(requested);
    NoteValueCapacity(held);
}

void TQUELDAExprToken::NoteValueCapacity(std::size_t held)
{
    // The buffer is there: its bytes are counted whatever the bound, so
    // that the node's release balances them (beyond the bound the work is
    // cancelled, and its next check raises).
    const std::size_t now = FValue.capacity();
    if (now > held)
        QUELDAAccountMemory(static_cast<std::int64_t>(now - held));
    else if (now < held)
        QUELDAReleaseMemory(static_cast<std::int64_t>(held - now));
}

void TQUELDAExprToken::ResizeValueBuffer(std::int32_t requested)
{
    if (requested == 0) {
        // Swapping with an empty vector gives the storage back, which clear() would not do. With
        // the size at 0, Value() no longer makes a buffer on access.
        std::vector<unsigned char>().swap(FValue);
        FValueBufferSize = 0;
    } else if (requested <= kMinValueBuffer) {
        // A buffer not made yet stays so: its bytes are zero either way.
        if (FValue.size() > static_cast<std::size_t>(kMinValueBuffer)) {
            // Cuts a larger buffer back and keeps its first 1,024 bytes: a request of 10 after one
            // of 3,000 ends here. How much shrink_to_fit really frees is up to the library, which
            // is why the account is taken from the capacity afterwards.
            FValue.resize(kMinValueBuffer);
            FValue.shrink_to_fit();
        }
        FValueBufferSize = kMinValueBuffer;
    } else if (static_cast<std::size_t>(requested) > FValue.size()) {
        // Grows at once, without waiting for a write; old bytes stay and new ones are zero. A
        // request above 1,024 that already fits changes nothing: after 3,000, asking for 2,000
        // leaves both buffer and FValueBufferSize at 3,000.
        FValue.resize(static_cast<std::size_t>(requested), 0);
        FValueBufferSize = static_cast<std::int32_t>(FValue.size());
    }
}

void TQUELDAExprToken::MakeValueBuffer()
{
    const std::size_t held = FValue.capacity();
    // Called by the non-const Value() when the vector is empty but a size is promised. The zero
    // fill matters: earlier reads saw zeros from UnmadeValue, and the first write access must not
    // change what the node holds.
    FValue.resize(static_cast<std::size_t>(FValueBufferSize), 0);
    NoteValueCapacity(held);
}

const unsigned char* TQUELDAExprToken::UnmadeValue()
{
    // One array serves every node with an unmade buffer, so nothing may write through this
    // pointer.
    static const unsigned char zeros[kMinValueBuffer] = {};
    return zeros;
}

void TQUELDAExprToken::CopyValue(const TQUELDAExprToken& other)
{
    if (this == &other) return;
    const std::size_t held = FValue.capacity();
    // If the other buffer is unmade, this vector becomes empty as well, and with the size copied
    // below the node reads as zeros again. Old bytes cannot show through, even where the vector
    // keeps its capacity.
    FValue = other.FValue;
    NoteValueCapacity(held);
    FValueBufferSize = other.FValueBufferSize;
    FIsNull = other.FIsNull;
    FInvalidValue = other.FInvalidValue;
    FDataType = other.FDataType;
    FSubType = other.FSubType;
    // Assigned directly and not through SetDataSize, which could resize the buffer that has just
    // been copied.
    FDataSize = other.FDataSize;
    FDataDecimals = other.FDataDecimals;
    FWrittenNumber = other.FWrittenNumber;
}

const kvx::TWrittenNumber* TQUELDAExprToken::WrittenNumber() const
{
    // The note is believed only while the node still holds the very FLOAT it was read as. If 0.1
    // was noted and the value has since become 0.2, the last test fails and the caller gets
    // nullptr, even when the writer did not clear the note.
    if (!FWrittenNumber.Known || FDataType != dtFloat || FIsNull || FValueBufferSize < 8 ||
        kvx::ReadValue<double>(Value()) != FWrittenNumber.Read)
        return nullptr;
    return &FWrittenNumber;
}

void TQUELDAExprToken::NoteWrittenNumber()
{
    // Cleared first, so that each early return below leaves the node without a note.
    FWrittenNumber = {};
    if (FTokenType != etCONST || FIsParameter || FIsNull || FDataType != dtFloat || FValueBufferSize < 8)
        return;
    const double value = kvx::ReadValue<double>(Value());
    std::optional<kvx::TWrittenNumber> written = kvx::ParseWrittenNumber(FTokenLiteral, value);
    if (!written)
        return;
    // The sign is taken off and applied to the result by hand: "-2.675" is read as 2.675 and then
    // negated before it is compared with the value.
    std::string_view digits = FTokenLiteral;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    // A second test besides ParseWrittenNumber: the engine's own reading of the text must give
    // exactly the value held. Otherwise the literal does not stand for this value and no note is
    // kept.
    if (!IsEngineFloatText(digits) || (negative ? -EngineStrToFloat(digits) : EngineStrToFloat(digits)) != value)
        return;
    FWrittenNumber = *written;
}

void TQUELDAExprToken::Copy(const TQUELDAExprToken& other)
{
    if (this == &other) return;
    FTokenLiteral = other.FTokenLiteral;
    FTokenType = other.FTokenType;
    FTokenOperator = other.FTokenOperator;
    FOptimizeLevel = other.FOptimizeLevel;
    FOptimizeCount = other.FOptimizeCount;
    FOptimizeCost = other.FOptimizeCost;
    FLevel = other.FLevel;
    FFieldName = other.FFieldName;
    FFieldNumber = other.FFieldNumber;
    FSourceAlias = other.FSourceAlias;
    FDataSource = other.FDataSource;
    FSourceObject = other.FSourceObject;
    FIsParameter = other.FIsParameter;
    // Brings the type, size and decimals along with the buffer, so that the data size always
    // belongs to the bytes copied with it.
    CopyValue(other);
    FPartialLength = other.FPartialLength;
    FCaseInsensitive = other.FCaseInsensitive;
    FDescending = other.FDescending;
}

TQUELDAExprToken* TQUELDAExprToken::GetArgumentExpToken(int index) const
{
    // An index out of range and an empty slot both give nullptr, so callers cannot tell them apart
    // without ArgumentCount.
    if (index < 0 || index >= ArgumentCount()) return nullptr;
    return FArgumentExpTokens[static_cast<std::size_t>(index)].get();
}

void TQUELDAExprToken::SetArgumentExpToken(int index, ExprTreePtr value)
{
    if (index < 0) return;
    FInList.reset(); // it may point to the argument that goes
    // Setting index 3 in a list of one argument makes four slots, with 1 and 2 left empty; walks
    // over the arguments must therefore expect null entries.
    if (index >= ArgumentCount())
        FArgumentExpTokens.resize(static_cast<std::size_t>(index) + 1);
    FArgumentExpTokens[static_cast<std::size_t>(index)] = std::move(value);
}

std::string TQUELDAExprToken::ValueAsString() const
{
    if (FValueBufferSize <= 0)
        return {};
    const auto* begin = reinterpret_cast<const char*>(Value());
    const auto size = static_cast<std::size_t>(FValueBufferSize);
    // The search is bounded by the buffer, so a value without a terminating zero yields the whole
    // buffer instead of reading past it.
    const void* zero = std::memchr(begin, 0, size);
    std::size_t n = zero ? static_cast<const char*>(zero) - begin : size;
    return std::string(begin, n);
}

void TQUELDAExprToken::SetStringValue(const std::string& text)
{
    SetDataSize(static_cast<std::int32_t>(text.size()) + 1);
    // SetDataSize resizes only when the size changes. This call covers a node whose size is
    // already right but whose buffer was freed. For "abc" the data size is 4 and the buffer at
    // least 1,024 bytes.
    SetValueBufferSize(FDataSize); // a shorter text after a longer one keeps the buffer
    // Fetched only after the resizing, which may move the bytes. Even an empty text asks for one
    // byte, so there is room for the terminator.
    unsigned char* value = Value();
    std::memcpy(value, text.data(), text.size());
    value[text.size()] = 0;
}

bool TQUELDAExprToken::Compare(const TQUELDAExprToken& other) const
{
    // The literal, the field number and the parameter flag take no part, so nodes that differ only
    // in how they were spelled can still be equal.
    if (FTokenType != other.FTokenType || FTokenOperator != other.FTokenOperator ||
        !rtl::SameText(FFieldName, other.FFieldName) ||
        !rtl::SameText(FSourceAlias, other.FSourceAlias) ||
        FPartialLength != other.FPartialLength || FCaseInsensitive != other.FCaseInsensitive ||
        FDescending != other.FDescending || FDataType != other.FDataType ||
        FSubType != other.FSubType || FDataSize != other.FDataSize ||
        FDataDecimals != other.FDataDecimals)
        return false;
    if (FTokenType != etCONST)
        return true;
    // Two null constants are not equal by that alone; their bytes are still compared below.
    if (FIsNull != other.FIsNull)
        return false;
    // Values compare over their whole size (never beyond either buffer).
    std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(FDataSize, 0));
    // A data size larger than either buffer answers "different" rather than reading beyond the
    // end.
    if (n > static_cast<std::size_t>(FValueBufferSize) || n > static_cast<std::size_t>(other.FValueBufferSize))
        return false;
    return std::memcmp(Value(), other.Value(), n) == 0;
}

bool TQUELDAExprToken::CompareValue(const void* buffer, std::int32_t dataSize) const
{
    using kvx::ReadValue;
    const unsigned char* mine = Value();
    // A node whose value buffer was released (data size 0) or is shorter
    // than its type has no value to compare.
    if (FValueBufferSize < DataTypeValueSize(FDataType, FSubType))
        return false;
    switch (FDataType) {
    case dtString:
    case dtBlob:
    case dtBytes:
    case dtVarBytes: {
        // The sizes must match exactly before any byte is read, so a text stored with 4 bytes
        // never equals one stored with 6. The null flag is not looked at anywhere in this method;
        // that is left to the caller.
        if (dataSize != FDataSize || dataSize < 0 || dataSize > FValueBufferSize)
            return false;
        return std::memcmp(mine, buffer, static_cast<std::size_t>(dataSize)) == 0;
    }
    case dtDate:
    case dtInteger:
    case dtTime:
        return ReadValue<std::int32_t>(mine) == ReadValue<std::int32_t>(buffer);
    case dtBoolean:
        // Any non-zero word counts as true, so 1 and 255 are equal here although their bytes
        // differ.
        return (ReadValue<std::uint16_t>(mine) != 0) == (ReadValue<std::uint16_t>(buffer) != 0);
    case dtSmallInt:
    case dtWord:
        // Reading a signed small integer as unsigned is harmless for equality: the same 16 bits
        // give the same answer, whatever the sign.
        return ReadValue<std::uint16_t>(mine) == ReadValue<std::uint16_t>(buffer);
    case dtFloat:
    case dtTimeStamp:
        return ReadValue<double>(mine) == ReadValue<double>(buffer);
    case dtDecimal:
        // Decimals are compared by the amount they convert to and not byte by byte.
        return kvx::BcdToCurrencyValue(mine) ==
               kvx::BcdToCurrencyValue(buffer);
    case dtLargeInt:
        return ReadValue<std::int64_t>(mine) == ReadValue<std::int64_t>(buffer);
    default:
        return false;
    }
}
