// Sparse bitmap nodes: per-node search, counting walk and set operations.
// An inner node's bit c is set exactly when child c exists and holds a set
// position, so searches skip empty subtrees through the node maps.
#include "engine/foundation/objects/SparseBitmapNode.h"

#include <algorithm>
#include <bit>

namespace {

// Each operation goes down the tree by turning an offset into a child number and an offset inside
// that child, until a leaf map is reached. Results come back up the same way: searches rebuild the
// offset from child number and inner offset, while clearing and the set operations report whether
// a node still holds anything. The parent uses that answer to keep its own map bit right, which
// the searches rely on when they follow a set bit without testing the child pointer. Creating a
// child does not set that bit, so the caller must do it. Stored objects hang on the leaves and go
// when their leaf is cleared or freed.
constexpr std::int32_t ArrayGrowStep = 32;

// Child number holding offset Offset (1..range) of a node with this span
// (a power of two).
inline std::int32_t ChildOf(std::int64_t Offset, std::int64_t Span) {
    // The shift stands for a division by Span. With Span 256, offset 256 gives child 1 and offset
    // 257 gives child 2. Offset 0 would give child 0, which does not exist, so the searches handle
    // their start value before calling this.
    return static_cast<std::int32_t>(((Offset - 1) >> std::countr_zero(static_cast<std::uint64_t>(Span))) + 1);
}

} // namespace

TQUELDASparseBitmapNode::TQUELDASparseBitmapNode(TQUELDASparseBitmapNode* Owner, std::int32_t NodeLevel,
                                                 bool Minimal, bool OwnsObjects)
    : FLevel(NodeLevel), FUpperNode(Owner), FMinimal(Minimal), FOwnsObjects(OwnsObjects) {
    FBitmap.SetBitCount(NodeBits);
}

TQUELDASparseBitmapNode::~TQUELDASparseBitmapNode() {
    // Leaves, most of the nodes, have no children.
    if (FLevel < LeafLevel)
        for (std::size_t w = 0; w < FChildMask.size(); ++w)
            for (std::uint64_t bits = FChildMask[w]; bits != 0; bits &= bits - 1)
                delete FNodes[w * 64 + static_cast<std::size_t>(std::countr_zero(bits)) + 1];
    // Does nothing in an inner node, because objects are stored in leaves only.
    ReleaseObjects();
}

// Looking at this node's own map is enough at any level, as an inner bit is set only for a child
// that holds a position.
bool TQUELDASparseBitmapNode::IsEmpty() const {
    std::int32_t first = 0;
    return !FBitmap.NextBitSet(first);
}

// Goes by the child pointers and not by the map, so cleared children kept for reuse are counted
// too.
std::int64_t TQUELDASparseBitmapNode::NodesBelow() const {
    std::int64_t total = 0;
    for (std::int32_t c = 1; c < FNumNodes; ++c)
        if (const TQUELDASparseBitmapNode* child = Child(c)) total += 1 + child->NodesBelow();
    return total;
}

// Leaves FBitmap alone: until the caller sets bit Index, searches pass over the child. A child
// kept from earlier use is returned as it is, without a new allocation.
TQUELDASparseBitmapNode* TQUELDASparseBitmapNode::SetChild(std::int32_t Index) {
    if (Index >= FNodeCapacity) {
        FNodeCapacity = kvx::RoundUpTo(Index + 1, ArrayGrowStep);
        FNodes.resize(static_cast<std::size_t>(FNodeCapacity));
    }
    FNumNodes = std::max(FNumNodes, Index + 1);
    if (!FNodes[Index]) {
        FNodes[Index] = new TQUELDASparseBitmapNode(this, FLevel + 1, FMinimal, FOwnsObjects);
        // Child 65 is bit 0 of word 1. The destructor finds children through this mask, so a child
        // without its bit would leak.
        FChildMask[static_cast<std::size_t>(Index - 1) / 64] |= std::uint64_t{1} << ((Index - 1) % 64);
    }
    return FNodes[Index];
}

// Callers may name a child that was never created; then only the map bit is cleared. Stored
// objects below the child go with it, and are freed when this tree owns them.
void TQUELDASparseBitmapNode::DropChild(std::int32_t Index) {
    FBitmap.ClearBit(Index);
    if (Index >= FNumNodes || !FNodes[Index]) return;
    if (FMinimal) {
        delete FNodes[Index];
        FNodes[Index] = nullptr;
        FChildMask[static_cast<std::size_t>(Index - 1) / 64] &= ~(std::uint64_t{1} << ((Index - 1) % 64));
    } else {
        // The nodes stay allocated, and so does the mask bit, since the child must still be freed
        // with this node.
        FNodes[Index]->ClearBits();
    }
}

// Only replaces the pointer. A caller that has to free the previous object must fetch it first.
void TQUELDASparseBitmapNode::StoreObject(std::int32_t Index, TQUELDABaseObject* Object) {
    if (Index >= FObjectCapacity) {
        if (!Object) return;  // an empty slot beyond the array is nil already
        FObjectCapacity = kvx::RoundUpTo(Index + 1, ArrayGrowStep);
        FObjects.resize(static_cast<std::size_t>(FObjectCapacity), nullptr);
    }
    // FNumObjects is one more than the highest slot used; StoredObject reads every position from
    // there on as nil without touching the array.
    FNumObjects = std::max(FNumObjects, Index + 1);
    FObjects[Index] = Object;
}

// Forgets the objects when they are not owned. The array keeps its size, so a cleared leaf can
// take objects again without growing.
void TQUELDASparseBitmapNode::ReleaseObjects() {
    for (std::int32_t i = 1; i < FNumObjects; ++i) {
        TQUELDABaseObject* object = FObjects[i];
        FObjects[i] = nullptr;
        if (FOwnsObjects) delete object;
    }
}

// Offset 70000 at level 0 goes to child 1, then to child 2 with 4464 left (less 65536), then to
// child 18 with 112 left (less 17 * 256), and sets leaf bit 112. The inner bits can be set on the
// way down because the leaf is certain to hold a position at the end. An object already stored
// with the position stays.
void TQUELDASparseBitmapNode::SetBit(std::int64_t Offset) {
    TQUELDASparseBitmapNode* node = this;
    while (node->FLevel < LeafLevel) {
        std::int64_t span = node->Span();
        std::int32_t c = ChildOf(Offset, span);
        node->FBitmap.SetBit(c);
        Offset -= std::int64_t{c - 1} * span;
        node = node->SetChild(c);
    }
    node->FBitmap.SetBit(static_cast<std::int32_t>(Offset));
}

void TQUELDASparseBitmapNode::SetBit(std::int64_t Offset, TQUELDABaseObject* Object) {
    if (FLevel < LeafLevel) {
        std::int64_t span = Span();
        std::int32_t c = ChildOf(Offset, span);
        FBitmap.SetBit(c);
        SetChild(c)->SetBit(Offset - std::int64_t{c - 1} * span, Object);
        return;
    }
    std::int32_t position = static_cast<std::int32_t>(Offset);
    FBitmap.SetBit(position);
    TQUELDABaseObject* old = StoredObject(position);
    // Storing the same object again must stop here, or an owning bitmap would free the object it
    // has just been given.
    if (old == Object) return;
    // A nil Object empties the slot, and the old object is still freed below when owned.
    StoreObject(position, Object);
    if (FOwnsObjects) delete old;
}

// A true result tells the parent to drop this node, so emptiness travels upwards until a node with
// other positions stops it.
bool TQUELDASparseBitmapNode::ClearBit(std::int64_t Offset, bool FreeStoredObject) {
    if (FLevel == LeafLevel) {
        std::int32_t position = static_cast<std::int32_t>(Offset);
        TQUELDABaseObject* old = StoredObject(position);
        // The slot is emptied even when the object is not to be freed; from then on the bitmap no
        // longer knows the object.
        StoreObject(position, nullptr);
        if (FOwnsObjects && FreeStoredObject) delete old;
        FBitmap.ClearBit(position);
        return IsEmpty();
    }
    std::int64_t span = Span();
    std::int32_t c = ChildOf(Offset, span);
    // Nothing is set below this child, so the subtree stays as it was and the parent has nothing
    // to drop.
    if (!FBitmap.BitSet(c)) return false;
    if (!Child(c)->ClearBit(Offset - std::int64_t{c - 1} * span, FreeStoredObject)) return false;
    DropChild(c);
    return IsEmpty();
}

// Object is written only when the position is set; on false it keeps the caller's value.
bool TQUELDASparseBitmapNode::BitSet(std::int64_t Offset, TQUELDABaseObject** Object) const {
    const TQUELDASparseBitmapNode* node = this;
    while (node->FLevel < LeafLevel) {
        std::int64_t span = node->Span();
        std::int32_t c = ChildOf(Offset, span);
        if (!node->FBitmap.BitSet(c)) return false;
        Offset -= std::int64_t{c - 1} * span;
        node = node->Child(c);
    }
    std::int32_t position = static_cast<std::int32_t>(Offset);
    if (!node->FBitmap.BitSet(position)) return false;
    if (Object) *Object = node->StoredObject(position);
    return true;
}

std::uint32_t TQUELDASparseBitmapNode::WordAt(std::int64_t Offset) const {
    const TQUELDASparseBitmapNode* node = this;
    while (node->FLevel < LeafLevel) {
        std::int64_t span = node->Span();
        std::int32_t c = ChildOf(Offset, span);
        if (!node->FBitmap.BitSet(c)) return 0;
        Offset -= std::int64_t{c - 1} * span;
        node = node->Child(c);
    }
    // Words count from 0 and offsets from 1: offsets 1 to 32 are in word 0, offset 33 starts word
    // 1.
    return node->FBitmap.Word(static_cast<std::int32_t>((Offset - 1) >> 5));
}

std::int64_t TQUELDASparseBitmapNode::TotalBitsSet() const {
    if (FLevel == LeafLevel) return FBitmap.TotalBitsSet();
    std::int64_t total = 0;
    for (std::int32_t c = 0; FBitmap.NextBitSet(c);) total += Child(c)->TotalBitsSet();
    return total;
}

// Looks first in the child that holds Offset, from the inner offset on, then in the later children
// from their start. In a node of span 256, offset 256 is the end of child 1; if the next set child
// is 3 and its first position is 5, the result is 5 + 2 * 256 = 517. Offset changes only on
// success.
bool TQUELDASparseBitmapNode::NextBitSet(std::int64_t& Offset, TQUELDABaseObject** Object) const {
    if (FLevel == LeafLevel) {
        std::int32_t position = static_cast<std::int32_t>(Offset);
        if (!FBitmap.NextBitSet(position)) return false;
        if (Object) *Object = StoredObject(position);
        Offset = position;
        return true;
    }
    std::int64_t span = Span();
    std::int32_t c = Offset == 0 ? 1 : ChildOf(Offset, span);
    std::int64_t inner = Offset == 0 ? 0 : Offset - std::int64_t{c - 1} * span;
    if (!FBitmap.BitSet(c) || !Child(c)->NextBitSet(inner, Object)) {
        // A child whose bit is set holds a position, so a search from its start succeeds and one
        // pass is normally enough.
        do {
            if (!FBitmap.NextBitSet(c)) return false;
            inner = 0;
        } while (!Child(c)->NextBitSet(inner, Object));
    }
    Offset = inner + std::int64_t{c - 1} * span;
    return true;
}

bool TQUELDASparseBitmapNode::PriorBitSet(std::int64_t& Offset, TQUELDABaseObject** Object) const {
    if (FLevel == LeafLevel) {
        // Start value 0 becomes 257, one past the last position, so that position 256 can be found
        // as well.
        std::int32_t position = Offset == 0 ? NodeBits + 1 : static_cast<std::int32_t>(Offset);
        if (!FBitmap.PriorBitSet(position)) return false;
        if (Object) *Object = StoredObject(position);
        Offset = position;
        return true;
    }
    std::int64_t span = Span();
    std::int32_t c = Offset == 0 ? NodeBits : ChildOf(Offset, span);
    std::int64_t inner = Offset == 0 ? 0 : Offset - std::int64_t{c - 1} * span;
    if (!FBitmap.BitSet(c) || !Child(c)->PriorBitSet(inner, Object)) {
        do {
            if (!FBitmap.PriorBitSet(c)) return false;
            // Backwards, 0 means after the child's last position, so the earlier child is searched
            // whole.
            inner = 0;
        } while (!Child(c)->PriorBitSet(inner, Object));
    }
    Offset = inner + std::int64_t{c - 1} * span;
    return true;
}

bool TQUELDASparseBitmapNode::NextBitClear(std::int64_t& Offset) const {
    if (FLevel == LeafLevel) {
        std::int32_t position = static_cast<std::int32_t>(Offset);
        if (!FBitmap.NextBitClear(position)) return false;
        Offset = position;
        return true;
    }
    std::int64_t span = Span();
    std::int32_t c = Offset == 0 ? 1 : ChildOf(Offset, span);
    std::int64_t inner = Offset == 0 ? 0 : Offset - std::int64_t{c - 1} * span;
    // Every child number is visited, not just the set ones, since a clear map bit means a whole
    // span of clear positions. A child whose bit is set may be full, and then the next one is
    // tried from its start.
    for (; c <= NodeBits; ++c, inner = 0) {
        if (!FBitmap.BitSet(c)) {
            // With inner equal to span, Offset is the last position of this child and the answer
            // lies in the next. For span 256 and offset 256, child 1 is passed over and child 2,
            // if empty, gives 257.
            if (inner < span) {  // an empty child: the next position is clear
                Offset = inner + 1 + std::int64_t{c - 1} * span;
                return true;
            }
        } else if (Child(c)->NextBitClear(inner)) {
            Offset = inner + std::int64_t{c - 1} * span;
            return true;
        }
    }
    return false;
}

bool TQUELDASparseBitmapNode::PriorBitClear(std::int64_t& Offset) const {
    if (FLevel == LeafLevel) {
        std::int32_t position = Offset == 0 ? NodeBits + 1 : static_cast<std::int32_t>(Offset);
        if (!FBitmap.PriorBitClear(position)) return false;
        Offset = position;
        return true;
    }
    std::int64_t span = Span();
    std::int32_t c = Offset == 0 ? NodeBits : ChildOf(Offset, span);
    std::int64_t inner = Offset == 0 ? 0 : Offset - std::int64_t{c - 1} * span;
    for (; c >= 1; --c, inner = 0) {
        if (!FBitmap.BitSet(c)) {
            // Inner offset 1 is the child's first position, with nothing before it here. For span
            // 256 and offset 257 the walk goes on to child 1 with inner 0, which gives 256 if that
            // child is empty.
            if (inner != 1) {  // an empty child: the previous position is clear
                Offset = (inner == 0 ? span : inner - 1) + std::int64_t{c - 1} * span;
                return true;
            }
        } else if (Child(c)->PriorBitClear(inner)) {
            Offset = inner + std::int64_t{c - 1} * span;
            return true;
        }
    }
    return false;
}

// ResultValue is a running count carried from child to child, so it must not be reset between
// them. With MaxBits 5 and three positions left in the first child, that child returns false with
// 3 counted, and the next one stops at its second set position.
bool TQUELDASparseBitmapNode::NextBitsSet(std::int64_t& Offset, std::int32_t& ResultValue,
                                          std::int32_t MaxBits) const {
    if (FLevel == LeafLevel) {
        std::int32_t position = static_cast<std::int32_t>(Offset);
        FBitmap.NextBitsSet(position, ResultValue, MaxBits);
        if (ResultValue < MaxBits) return false;
        Offset = position;
        return true;
    }
    // The count was already reached on entry, so Offset stays where it is.
    if (ResultValue >= MaxBits) return true;
    std::int64_t span = Span();
    std::int32_t c = Offset == 0 ? 1 : ChildOf(Offset, span);
    std::int64_t inner = Offset == 0 ? 0 : Offset - std::int64_t{c - 1} * span;
    if (!FBitmap.BitSet(c) || !Child(c)->NextBitsSet(inner, ResultValue, MaxBits)) {
        do {
            if (!FBitmap.NextBitSet(c)) return false;
            inner = 0;
        } while (!Child(c)->NextBitsSet(inner, ResultValue, MaxBits));
    }
    Offset = inner + std::int64_t{c - 1} * span;
    return true;
}

// Mirror of NextBitsSet: the same running count, with children taken from high to low and 0
// standing for the place after the last position.
bool TQUELDASparseBitmapNode::PriorBitsSet(std::int64_t& Offset, std::int32_t& ResultValue,
                                           std::int32_t MaxBits) const {
    if (FLevel == LeafLevel) {
        std::int32_t position = Offset == 0 ? NodeBits + 1 : static_cast<std::int32_t>(Offset);
        FBitmap.PriorBitsSet(position, ResultValue, MaxBits);
        if (ResultValue < MaxBits) return false;
        Offset = position;
        return true;
    }
    if (ResultValue >= MaxBits) return true;
    std::int64_t span = Span();
    std::int32_t c = Offset == 0 ? NodeBits : ChildOf(Offset, span);
    std::int64_t inner = Offset == 0 ? 0 : Offset - std::int64_t{c - 1} * span;
    if (!FBitmap.BitSet(c) || !Child(c)->PriorBitsSet(inner, ResultValue, MaxBits)) {
        do {
            if (!FBitmap.PriorBitSet(c)) return false;
            inner = 0;
        } while (!Child(c)->PriorBitsSet(inner, ResultValue, MaxBits));
    }
    Offset = inner + std::int64_t{c - 1} * span;
    return true;
}

// Count is below 256 only in the leaf where the range ends: for 300 positions, the second leaf
// gets 44. Without the narrowing, NotBits and SetBits would set positions beyond the range. The
// full width must be restored afterwards, as every other method expects 256 positions.
template <class Operation>
void TQUELDASparseBitmapNode::OnLeafRange(std::int64_t Count, Operation Apply) {
    bool partial = Count < NodeBits;
    if (partial) FBitmap.SetBitCount(static_cast<std::int32_t>(Count));
    Apply(FBitmap);
    if (partial) FBitmap.SetBitCount(NodeBits);
}

// A null Source counts as an empty set. Only children present here are visited, since an AND
// cannot add positions.
bool TQUELDASparseBitmapNode::AndBits(const TQUELDASparseBitmapNode* Source, std::int64_t Count) {
    if (FLevel == LeafLevel) {
        OnLeafRange(Count, [&](TQUELDABitmap& map) {
            if (Source) map.AndBits(Source->FBitmap);
            else map.ClearBits();
        });
        return !IsEmpty();
    }
    std::int64_t span = Span();
    std::int32_t last = ChildOf(Count, span);
    for (std::int32_t c = 0; FBitmap.NextBitSet(c) && c <= last;) {
        // Children before the last take part whole, the last one with the rest: Count 600 and span
        // 256 give last = 3 and a rest of 600 - 512 = 88.
        std::int64_t childCount = c < last ? span : Count - std::int64_t{last - 1} * span;
        const TQUELDASparseBitmapNode* sourceChild =
            Source && Source->FBitmap.BitSet(c) ? Source->Child(c) : nullptr;
        // A child without a counterpart in Source is dropped whole, without walking its leaves.
        // The loop goes on from c, so clearing that bit does not disturb it.
        if (!sourceChild || !Child(c)->AndBits(sourceChild, childCount)) DropChild(c);
    }
    return !IsEmpty();
}

bool TQUELDASparseBitmapNode::OrBits(const TQUELDASparseBitmapNode& Source, std::int64_t Count) {
    if (FLevel == LeafLevel) {
        OnLeafRange(Count, [&](TQUELDABitmap& map) { map.OrBits(Source.FBitmap); });
        return !IsEmpty();
    }
    std::int64_t span = Span();
    std::int32_t last = ChildOf(Count, span);
    // Follows the map of Source; children that only this node has stay untouched.
    for (std::int32_t c = 0; Source.FBitmap.NextBitSet(c) && c <= last;) {
        std::int64_t childCount = c < last ? span : Count - std::int64_t{last - 1} * span;
        // The child is created before it is known to gain anything. If the source positions in it
        // all lie above Count it may still be empty, and is then dropped again.
        if (SetChild(c)->OrBits(*Source.Child(c), childCount)) FBitmap.SetBit(c);
        else DropChild(c);
    }
    return !IsEmpty();
}

bool TQUELDASparseBitmapNode::NotBits(std::int64_t Count) {
    if (FLevel == LeafLevel) {
        OnLeafRange(Count, [](TQUELDABitmap& map) { map.NotBits(); });
        return !IsEmpty();
    }
    std::int64_t span = Span();
    std::int32_t last = ChildOf(Count, span);
    // Absent children must be visited too, as an empty one turns full. A full one turns empty and
    // is dropped. Memory therefore follows Count here, not the positions set before.
    for (std::int32_t c = 1; c <= last; ++c) {
        std::int64_t childCount = c < last ? span : Count - std::int64_t{last - 1} * span;
        if (SetChild(c)->NotBits(childCount)) FBitmap.SetBit(c);
        else DropChild(c);
    }
    return !IsEmpty();
}

// Needs no emptiness test because Count is at least 1. It allocates every node of the range: Count
// 1000 on a level 2 node makes four leaves, the last with 232 positions.
bool TQUELDASparseBitmapNode::SetBits(std::int64_t Count) {
    if (FLevel == LeafLevel) {
        OnLeafRange(Count, [](TQUELDABitmap& map) { map.SetBits(); });
        return true;
    }
    std::int64_t span = Span();
    std::int32_t last = ChildOf(Count, span);
    for (std::int32_t c = 1; c <= last; ++c) {
        std::int64_t childCount = c < last ? span : Count - std::int64_t{last - 1} * span;
        SetChild(c)->SetBits(childCount);
        FBitmap.SetBit(c);
    }
    return true;
}

void TQUELDASparseBitmapNode::ClearBits() {
    if (FLevel == LeafLevel) {
        ReleaseObjects();
    } else {
        // Children whose bit is clear are absent or already cleared, so following the map reaches
        // all that hold positions.
        for (std::int32_t c = 0; FBitmap.NextBitSet(c);) DropChild(c);
    }
    FBitmap.ClearBits();
}

// Both nodes must be of the same level, as children are paired by number all the way down to the
// leaves.
void TQUELDASparseBitmapNode::Assign(const TQUELDASparseBitmapNode& Source) {
    // Without this, a leaf assigned to itself would release its own objects first.
    if (&Source == this) return;
    if (FLevel == LeafLevel) {
        ReleaseObjects();
        FBitmap.Assign(Source.FBitmap);
        // Shared references in a bitmap that frees its objects would be freed twice.
        if (!FOwnsObjects)
            for (std::int32_t i = 1; i < Source.FNumObjects; ++i) StoreObject(i, Source.FObjects[i]);
        return;
    }
    // Only the children either side has: children this node has and the
    // source lacks go, the source's are copied (a lookup's filter of one
    // bit copies three nodes, not three times all their slots).
    for (std::int32_t c = 0; FBitmap.NextBitSet(c);)
        if (!Source.FBitmap.BitSet(c))
            DropChild(c);
    for (std::int32_t c = 0; Source.FBitmap.NextBitSet(c);) {
        // A child present on both sides is overwritten in place, and its nodes are used again.
        SetChild(c)->Assign(*Source.Child(c));
        FBitmap.SetBit(c);
    }
}
