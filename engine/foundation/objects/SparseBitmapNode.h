// One node of the sparse record bitmap. Levels 0..2 are inner nodes whose
// 256-bit map tells which children hold set positions; level 3 nodes are
// leaves whose map holds the positions themselves, with an optional object
// per position. Positions inside a node are offsets 1..range; offset 0 is
// the start value (before the first position forwards, after the last one
// backwards). Used only by TQUELDASparseBitmap.
#pragma once

#include "engine/foundation/objects/Base.h"
#include "engine/foundation/objects/Bitmap.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Children by number, owned by their node (see FChildMask).
using TQUELDASparseBitmapNodes = std::vector<class TQUELDASparseBitmapNode*>;
using TQUELDASparseBitmapObjects = std::vector<TQUELDABaseObject*>;

class TQUELDASparseBitmapNode : public TQUELDABaseObject {
public:
    static constexpr std::int32_t LeafLevel = 3;
    static constexpr std::int32_t NodeBits = 256;

    TQUELDASparseBitmapNode(TQUELDASparseBitmapNode* Owner, std::int32_t NodeLevel, bool Minimal,
                            bool OwnsObjects);
    // Frees the children and, when owning, the stored objects.
    ~TQUELDASparseBitmapNode() override;
    TQUELDASparseBitmapNode(const TQUELDASparseBitmapNode&) = delete;
    TQUELDASparseBitmapNode& operator=(const TQUELDASparseBitmapNode&) = delete;

    std::int32_t Level() const { return FLevel; }
    bool Minimal() const { return FMinimal; }
    bool OwnsObjects() const { return FOwnsObjects; }
    // Positions covered by one child (1 in a leaf) and by the whole node.
    std::int64_t Span() const { return std::int64_t{1} << (8 * (LeafLevel - FLevel)); }
    std::int64_t Range() const { return Span() * NodeBits; }
    bool IsEmpty() const;
    // Number of nodes in this subtree below this node (allocated, set or not).
    std::int64_t NodesBelow() const;

    void SetBit(std::int64_t Offset);
    void SetBit(std::int64_t Offset, TQUELDABaseObject* Object);
    // True when the node holds no set position afterwards.
    bool ClearBit(std::int64_t Offset, bool FreeStoredObject);
    bool BitSet(std::int64_t Offset, TQUELDABaseObject** Object) const;
    // The leaf word that holds Offset (32 positions, aligned on 32); 0 where
    // no leaf holds it.
    std::uint32_t WordAt(std::int64_t Offset) const;
    std::int64_t TotalBitsSet() const;

    bool NextBitSet(std::int64_t& Offset, TQUELDABaseObject** Object) const;
    bool PriorBitSet(std::int64_t& Offset, TQUELDABaseObject** Object) const;
    bool NextBitClear(std::int64_t& Offset) const;
    bool PriorBitClear(std::int64_t& Offset) const;
    // True as soon as ResultValue reaches MaxBits, Offset then on that position.
    bool NextBitsSet(std::int64_t& Offset, std::int32_t& ResultValue, std::int32_t MaxBits) const;
    bool PriorBitsSet(std::int64_t& Offset, std::int32_t& ResultValue, std::int32_t MaxBits) const;

    // Set operations over offsets 1..Count (Count >= 1); each returns whether
    // the node still holds a set position.
    bool AndBits(const TQUELDASparseBitmapNode* Source, std::int64_t Count);
    bool OrBits(const TQUELDASparseBitmapNode& Source, std::int64_t Count);
    bool NotBits(std::int64_t Count);
    bool SetBits(std::int64_t Count);
    void ClearBits();
    void Assign(const TQUELDASparseBitmapNode& Source);

private:
    TQUELDASparseBitmapNode* Child(std::int32_t Index) const {
        return Index < FNumNodes ? FNodes[Index] : nullptr;
    }
    TQUELDASparseBitmapNode* SetChild(std::int32_t Index);  // creates it when missing
    // Takes child Index out of the set: frees it when minimal, else clears it.
    void DropChild(std::int32_t Index);
    TQUELDABaseObject* StoredObject(std::int32_t Index) const {
        return Index < FNumObjects ? FObjects[Index] : nullptr;
    }
    void StoreObject(std::int32_t Index, TQUELDABaseObject* Object);
    void ReleaseObjects();
    // Runs Operation on the leaf map narrowed to its first Count positions;
    // the positions above Count are cleared.
    template <class Operation>
    void OnLeafRange(std::int64_t Count, Operation Apply);

    std::int32_t FLevel;
    TQUELDABitmap FBitmap;
    TQUELDASparseBitmapNode* FUpperNode;
    bool FMinimal;
    bool FOwnsObjects;
    TQUELDASparseBitmapNodes FNodes;  // children by number 1..256; entry 0 unused
    // Bit c - 1 set where FNodes[c] holds a child (set positions or, in a
    // node that is not minimal, a cleared child kept for reuse): freeing
    // the node visits its children, not every slot up to the highest.
    std::array<std::uint64_t, NodeBits / 64> FChildMask{};
    std::int32_t FNumNodes = 0;       // highest child number used + 1
    std::int32_t FNodeCapacity = 0;
    TQUELDASparseBitmapObjects FObjects;  // leaf objects by position 1..256; entry 0 unused
    std::int32_t FNumObjects = 0;
    std::int32_t FObjectCapacity = 0;
};
