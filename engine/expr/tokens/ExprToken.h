// The expression node TQUELDAExprToken. Every filter, WHERE or HAVING
// condition, select column, default and join condition is a tree of these
// nodes: each carries its syntax (kind, operator, literal, position), its
// type, its current value and its children. A node owns its children and
// its bitmap: every node has exactly one owner (its parent, or the holder of
// the root's ExprTreePtr), subtrees move between owners and are never
// shared; copies are deep (CopyExprTree in ExprTree.h).
#pragma once

#include "engine/foundation/objects/Base.h"
#include "engine/expr/tokens/ExprOperators.h"
#include "engine/expr/values/ExprTypes.h"
#include "engine/expr/values/ValueNumbers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TQUELDAExprToken;
class TQUELDASparseBitmap;        // filter optimiser's record set of a condition
struct TQUELDAExprInList;         // an IN list's membership index (ExprInList.h)
struct TQUELDAFunctionDefinition; // custom function registered with the engine manager

// The one owner of a node and of the subtree below it.
using ExprTreePtr = std::unique_ptr<TQUELDAExprToken>;

class TQUELDAExprToken : public TQUELDABaseObject {
public:
    // A node with every field zero, FOptimizeNumber -1, a 1,024-byte zeroed
    // value buffer (made at its first write access) and an empty argument
    // list.
    TQUELDAExprToken();
    // Frees the bitmap, the value buffer and the whole subtree below the
    // node, each node once and without recursion (a left-deep chain of any
    // length is fine).
    ~TQUELDAExprToken() override;
    TQUELDAExprToken(const TQUELDAExprToken&) = delete;
    TQUELDAExprToken& operator=(const TQUELDAExprToken&) = delete;

    // Value buffer size rule: a request of 1..1,024 bytes (or a negative one)
    // gives exactly 1,024 bytes, a larger request grows the buffer (zero
    // filled) and never shrinks it, 0 frees it. Strong guarantee on failure.
    void SetValueBufferSize(std::int32_t requested);
    // DataSize property: resizes the value buffer by the rule above when the
    // size changes, then stores it.
    void SetDataSize(std::int32_t size)
    {
        if (size != FDataSize)
            SetValueBufferSize(size);
        FDataSize = size;
    }
    std::int32_t DataSize() const { return FDataSize; }

    // Copies another node's own contents: syntax, type, flags and the whole
    // value buffer. The tree links (parent, operands, arguments), line,
    // column, FOptimizeNumber, FParamExpToken, the function definition and
    // the bitmap stay as they are; a copy of a subtree is CopyExprTree.
    void Copy(const TQUELDAExprToken& other);
    // Copies only the value: buffer, null and invalid flags, type, sub-type,
    // size, decimals and the written number.
    void CopyValue(const TQUELDAExprToken& other);
    // The decimal a number literal wrote (FWrittenNumber) while the node
    // still holds the FLOAT it read as; nullptr otherwise. A DECIMAL
    // compares with such a value as written (0.1 is the decimal 0.1).
    const kvx::TWrittenNumber* WrittenNumber() const;
    // For a FLOAT constant (no parameter) whose literal spells a number
    // that reads as the value it holds ("0.1", "-2.675"): keeps that
    // number as FWrittenNumber; otherwise clears it.
    void NoteWrittenNumber();

    // The argument at index, or nullptr when index is not below the count.
    TQUELDAExprToken* GetArgumentExpToken(int index) const;
    // Takes value into the slot at index (growing the list with empty
    // entries first) and frees the subtree that was there. The parent link
    // of value is the caller's to set.
    void SetArgumentExpToken(int index, ExprTreePtr value);
    void AddArgumentExpToken(ExprTreePtr value) { FArgumentExpTokens.push_back(std::move(value)); }
    int ArgumentCount() const { return static_cast<int>(FArgumentExpTokens.size()); }

    // True when both nodes are the same apart from their children: kind,
    // operator, names (ignoring case), flags and type; constants also need
    // the same null flag and byte-equal values over their size.
    bool Compare(const TQUELDAExprToken& other) const;
    // True when this node's value equals a raw value of the node's own data
    // type and the given size. Answers false for the types it cannot judge,
    // which its callers treat as "changed".
    bool CompareValue(const void* buffer, std::int32_t dataSize) const;

    // Creates the condition's bitmap (minimal mode) when there is none;
    // true when it was created now and must be filled.
    bool CheckBitmap();
    void FreeBitmap();

    // Value access. The buffer always holds at least FValueBufferSize bytes.
    // A node's first 1,024 zero bytes are made at its first write access:
    // until then (most nodes of a statement never hold a value) a read sees
    // shared zero bytes. A pointer from the const access is for reading
    // before the node's next write access.
    unsigned char* Value()
    {
        if (FValue.empty() && FValueBufferSize > 0)
            MakeValueBuffer();
        return FValue.data();
    }
    const unsigned char* Value() const
    {
        return FValue.empty() && FValueBufferSize > 0 ? UnmadeValue() : FValue.data();
    }
    // The value as text (up to the terminating zero or the buffer end).
    std::string ValueAsString() const;
    // Stores a text value zero-terminated; DataSize becomes length + 1.
    void SetStringValue(const std::string& text);

    std::int32_t FValueBufferSize = 0;
    std::string FTokenLiteral;
    TQUELDAExprTokenType FTokenType = etNULL;
    TQUELDAExprOperator FTokenOperator = eoNOTDEFINED;
    TQUELDAOptimizeLevel FOptimizeLevel = olNone;
    std::int32_t FOptimizeNumber = -1;
    std::int32_t FOptimizeCount = 0;
    std::int64_t FOptimizeCost = 0;
    std::int32_t FLevel = 0;
    std::string FFieldName;
    std::uint16_t FFieldNumber = 0;
    std::string FSourceAlias;
    TQUELDABaseObject* FDataSource = nullptr;
    TQUELDABaseObject* FSourceObject = nullptr;
    bool FIsParameter = false;
    bool FIsNull = false;
    bool FInvalidValue = false;
    std::int32_t FPartialLength = 0;
    bool FCaseInsensitive = false;
    bool FDescending = false;
    std::uint8_t FDataType = dtNone;
    std::uint8_t FSubType = 0;
    std::int32_t FDataSize = 0;
    std::uint8_t FDataDecimals = 0;
    // Set by the parser for a FLOAT literal and carried with its value
    // (CopyValue, the signs); writers of a new value clear it, and it only
    // counts while the value is the FLOAT it was read as.
    kvx::TWrittenNumber FWrittenNumber;
    std::int32_t FLine = 0;
    std::int32_t FColumn = 0;
    TQUELDAExprToken* FUpperExpToken = nullptr; // the owning parent; nullptr at the root
    ExprTreePtr FLeftExpToken;
    ExprTreePtr FRightExpToken;
    TQUELDAExprToken* FParamExpToken = nullptr; // a node of another tree, not owned
    std::vector<ExprTreePtr> FArgumentExpTokens;
    std::int32_t FLeftPackOffset = 0;
    std::int32_t FRightPackOffset = 0;
    std::int32_t FExtraPackOffset = 0;
    std::int32_t FArgumentsPackOffset = 0;
    std::int32_t FPackPos = 0;
    std::int32_t FUnpackPos = 0;
    const TQUELDAFunctionDefinition* FFunctionDefinition = nullptr;
    std::unique_ptr<TQUELDASparseBitmap> FBitmap; // kept by the storage filters
    // An IN node's membership index, made and kept by the evaluator; never
    // copied.
    std::unique_ptr<TQUELDAExprInList> FInList;

private:
    // Moves the children out of the node (operands, then arguments).
    void DetachChildren(std::vector<ExprTreePtr>& into);
    // The zero-filled buffer of FValueBufferSize bytes, made at the first
    // write access.
    void MakeValueBuffer();
    // SetValueBufferSize's rule without the memory's account.
    void ResizeValueBuffer(std::int32_t requested);
    // Charges or gives back what the buffer's capacity changed since held.
    void NoteValueCapacity(std::size_t held);
    // The zero bytes an unmade buffer reads as.
    static const unsigned char* UnmadeValue();

    std::vector<unsigned char> FValue;
};
