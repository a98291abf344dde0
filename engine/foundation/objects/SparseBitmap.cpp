// Sparse record bitmap: the guards on start values and on BitCount around the
// node tree, which does the work.
#include "engine/foundation/objects/SparseBitmap.h"

#include "engine/foundation/objects/SparseBitmapNode.h"

#include <algorithm>

// Puts bounds around a tree of bitmap nodes and leaves storage and searching to its root.
// Single-bit calls pass on only positions from 1 to the root's range; searches widen the position
// to 64 bits for the nodes and narrow the result again. AndBits, OrBits, NotBits and SetBits work
// on the positions that both BitCount and the root cover, and the first two go position by
// position when the two trees differ in level. The constructor forces InitialLevel into
// 0..LeafLevel.
TQUELDASparseBitmap::TQUELDASparseBitmap(bool Minimal, bool OwnsObjects, std::int32_t InitialLevel)
    : FRootNode(std::make_unique<TQUELDASparseBitmapNode>(
          nullptr, std::clamp<std::int32_t>(InitialLevel, 0, TQUELDASparseBitmapNode::LeafLevel), Minimal,
          OwnsObjects)) {}

TQUELDASparseBitmap::~TQUELDASparseBitmap() = default;

namespace {

// True when Value is a position the root can hold.
inline bool InRoot(std::int64_t Value, const TQUELDASparseBitmapNode& Root) {
    return Value >= 1 && Value <= Root.Range();
}

// Start offset of a backward search from Value: 0 (from the end) when Value
// lies beyond the root's range.
inline std::int64_t BackwardStart(std::int64_t Value, const TQUELDASparseBitmapNode& Root) {
    return Value > Root.Range() ? 0 : Value;
}

} // namespace

bool TQUELDASparseBitmap::BitSet(std::int32_t Value) const {
    return InRoot(Value, *FRootNode) && FRootNode->BitSet(Value, nullptr);
}

bool TQUELDASparseBitmap::BitSet(std::int32_t Value, TQUELDABaseObject*& Object) const {
    // Cleared first, so that a position outside the root yields null and not the caller's old
    // pointer.
    Object = nullptr;
    return InRoot(Value, *FRootNode) && FRootNode->BitSet(Value, &Object);
}

void TQUELDASparseBitmap::SetBit(std::int32_t Value) {
    // Tests the root's range but not BitCount, so a position above BitCount can reach the tree;
    // WordAt and NextBitSet apply BitCount themselves.
    if (InRoot(Value, *FRootNode)) FRootNode->SetBit(Value);
}

void TQUELDASparseBitmap::SetBit(std::int32_t Value, TQUELDABaseObject* Object) {
    if (InRoot(Value, *FRootNode)) FRootNode->SetBit(Value, Object);
}

void TQUELDASparseBitmap::ClearBit(std::int32_t Value, bool FreeStoredObject) {
    if (InRoot(Value, *FRootNode)) FRootNode->ClearBit(Value, FreeStoredObject);
}

std::uint32_t TQUELDASparseBitmap::WordAt(std::int32_t Value) const {
    if (Value < 1 || Value > FBitCount) return 0;
    // Rounds down to the first position of the word: Value 40 gives 39 / 32 * 32 + 1 = 33.
    const std::int64_t first = std::int64_t{Value - 1} / 32 * 32 + 1;
    if (!InRoot(first, *FRootNode)) return 0;
    std::uint32_t word = FRootNode->WordAt(first);
    // Positions of the word above BitCount.
    const std::int64_t within = std::int64_t{FBitCount} - first + 1;
    // With BitCount 50 and first 33, within is 18 and bits 0..17 stay, which are positions 33..50.
    // From 32 on nothing needs cutting, and the shift would be undefined.
    if (within < 32) word &= (1u << within) - 1u;
    return word;
}

std::int32_t TQUELDASparseBitmap::TotalBitsSet() const {
    return static_cast<std::int32_t>(FRootNode->TotalBitsSet());
}

bool TQUELDASparseBitmap::NextBitSet(std::int32_t& Value) const {
    TQUELDABaseObject* object = nullptr;
    return NextBitSet(Value, object);
}

bool TQUELDASparseBitmap::NextBitSet(std::int32_t& Value, TQUELDABaseObject*& Object) const {
    if (Value >= FBitCount) return false;
    std::int64_t position = std::max(Value, 0);
    TQUELDABaseObject* found = nullptr;
    // A hit above BitCount counts as none. Value and Object are written only after this test, so
    // they keep their contents on false.
    if (!FRootNode->NextBitSet(position, &found) || position > FBitCount) return false;
    Value = static_cast<std::int32_t>(position);
    Object = found;
    return true;
}

bool TQUELDASparseBitmap::NextBitClear(std::int32_t& Value) const {
    if (Value >= FBitCount) return false;
    std::int64_t position = std::max(Value, 0);
    if (!FRootNode->NextBitClear(position) || position > FBitCount) return false;
    Value = static_cast<std::int32_t>(position);
    return true;
}

bool TQUELDASparseBitmap::PriorBitSet(std::int32_t& Value) const {
    TQUELDABaseObject* object = nullptr;
    return PriorBitSet(Value, object);
}

bool TQUELDASparseBitmap::PriorBitSet(std::int32_t& Value, TQUELDABaseObject*& Object) const {
    if (Value <= 0) return false;
    // The search looks below its start, so BitCount + 1 is the highest start needed. With BitCount
    // 100 and a root range of 64, a Value of 500 becomes 101 and then 0, the end of the root.
    std::int64_t position = BackwardStart(std::min<std::int64_t>(Value, std::int64_t{FBitCount} + 1), *FRootNode);
    TQUELDABaseObject* found = nullptr;
    // Nothing lies below position 1. With a BitCount of 0 the start is cut to 1 as well, so that
    // case also ends here.
    if (position == 1 || !FRootNode->PriorBitSet(position, &found)) return false;
    Value = static_cast<std::int32_t>(position);
    Object = found;
    return true;
}

bool TQUELDASparseBitmap::PriorBitClear(std::int32_t& Value) const {
    if (Value <= 0) return false;
    std::int64_t position = BackwardStart(std::min<std::int64_t>(Value, std::int64_t{FBitCount} + 1), *FRootNode);
    if (position == 1 || !FRootNode->PriorBitClear(position)) return false;
    Value = static_cast<std::int32_t>(position);
    return true;
}

bool TQUELDASparseBitmap::NextBitsSet(std::int32_t& Value, std::int32_t& ResultValue,
                                      std::int32_t MaxBits) const {
    if (Value >= FBitCount) return false;
    std::int64_t position = std::max(Value, 0);
    // ResultValue goes in as the caller left it. Unlike in NextBitSet, Value is written back
    // whether the result is true or false.
    bool reached = FRootNode->NextBitsSet(position, ResultValue, MaxBits);
    Value = static_cast<std::int32_t>(position);
    return reached;
}

bool TQUELDASparseBitmap::PriorBitsSet(std::int32_t& Value, std::int32_t& ResultValue,
                                       std::int32_t MaxBits) const {
    if (Value <= 0) return false;
    std::int64_t position = BackwardStart(std::min<std::int64_t>(Value, std::int64_t{FBitCount} + 1), *FRootNode);
    if (position == 1) return false;
    bool reached = FRootNode->PriorBitsSet(position, ResultValue, MaxBits);
    Value = static_cast<std::int32_t>(position);
    return reached;
}

namespace {

// The part of 1..BitCount that the root covers; 0 when empty.
inline std::int64_t OperationRange(std::int32_t BitCount, const TQUELDASparseBitmapNode& Root) {
    return std::clamp<std::int64_t>(BitCount, 0, Root.Range());
}

} // namespace

void TQUELDASparseBitmap::AndBits(const TQUELDASparseBitmap& Source) {
    std::int64_t count = OperationRange(FBitCount, *FRootNode);
    if (&Source == this || count == 0) return;
    // Roots of equal level do the work themselves. Otherwise the loop below clears what Source
    // lacks, including positions beyond Source's root, where its BitSet is false, and asks
    // ClearBit to free the stored object.
    if (Source.FRootNode->Level() == FRootNode->Level()) {
        FRootNode->AndBits(Source.FRootNode.get(), count);
        return;
    }
    // Trees of different depth: intersect position by position.
    for (std::int64_t position = 0; FRootNode->NextBitSet(position, nullptr) && position <= count;)
        if (!Source.BitSet(static_cast<std::int32_t>(position))) FRootNode->ClearBit(position, true);
}

void TQUELDASparseBitmap::OrBits(const TQUELDASparseBitmap& Source) {
    std::int64_t count = OperationRange(FBitCount, *FRootNode);
    if (&Source == this || count == 0) return;
    // For unequal levels the loop below calls SetBit without an object, so only positions are
    // carried over, and it stops at the first one above count.
    if (Source.FRootNode->Level() == FRootNode->Level()) {
        FRootNode->OrBits(*Source.FRootNode, count);
        return;
    }
    // Trees of different depth: unite position by position.
    for (std::int64_t position = 0; Source.FRootNode->NextBitSet(position, nullptr) && position <= count;)
        FRootNode->SetBit(position);
}

void TQUELDASparseBitmap::NotBits() {
    std::int64_t count = OperationRange(FBitCount, *FRootNode);
    if (count != 0) FRootNode->NotBits(count);
}

void TQUELDASparseBitmap::SetBits() {
    std::int64_t count = OperationRange(FBitCount, *FRootNode);
    if (count != 0) FRootNode->SetBits(count);
}

void TQUELDASparseBitmap::ClearBits() {
    // Takes no count, unlike NotBits and SetBits, so the call is not limited to 1..BitCount.
    FRootNode->ClearBits();
}

void TQUELDASparseBitmap::Assign(const TQUELDASparseBitmap& Source) {
    if (&Source == this) return;
    FBitCount = Source.FBitCount;
    // A different level needs a new root at Source's level. It keeps this map's own Minimal and
    // OwnsObjects, which are read from the old root before that is replaced.
    if (Source.FRootNode->Level() != FRootNode->Level())
        FRootNode = std::make_unique<TQUELDASparseBitmapNode>(nullptr, Source.FRootNode->Level(),
                                                              FRootNode->Minimal(), FRootNode->OwnsObjects());
    FRootNode->Assign(*Source.FRootNode);
}
