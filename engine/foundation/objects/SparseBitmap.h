// Sparse record bitmap of the storage core: the record-number set behind a
// cursor's filter, the optimiser's candidate sets and the results of filter
// conditions, over positions 1 to 2^31 - 1. A four-level tree of 256-bit
// nodes; memory and walking time follow the set positions, not the range.
// Optionally keeps one object with each set position. Not thread-safe: a
// bitmap belongs to one cursor, filter or query at a time.
#pragma once

#include "engine/foundation/objects/Base.h"

#include <cstdint>
#include <memory>

class TQUELDASparseBitmapNode;

class TQUELDASparseBitmap : public TQUELDABaseObject {
public:
    // Minimal: free subtrees as soon as they become empty (memory follows the
    // set positions); otherwise keep them allocated and cleared for reuse.
    // OwnsObjects: stored objects belong to the bitmap and are freed by it.
    // InitialLevel: level of the root, 0 for the full range of record numbers.
    explicit TQUELDASparseBitmap(bool Minimal = false, bool OwnsObjects = true,
                                 std::int32_t InitialLevel = 0);
    ~TQUELDASparseBitmap() override;

    // The highest meaningful position (the table's record count). Searches
    // never report a position above it; set operations work on 1..BitCount.
    std::int32_t BitCount() const { return FBitCount; }
    void SetBitCount(std::int32_t Value) { FBitCount = Value; }

    // Positions below 1 are never set.
    bool BitSet(std::int32_t Value) const;
    // Also returns the object stored with the position (nil when none).
    bool BitSet(std::int32_t Value, TQUELDABaseObject*& Object) const;
    void SetBit(std::int32_t Value);
    // Also stores Object with the position, replacing (and, when owning,
    // freeing) the object stored there before.
    void SetBit(std::int32_t Value, TQUELDABaseObject* Object);
    // Clears the position and its object slot; frees the object when the
    // bitmap owns its objects and FreeStoredObject is true.
    void ClearBit(std::int32_t Value, bool FreeStoredObject = true);

    std::int32_t TotalBitsSet() const;

    // The 32 positions of the word that holds Value (32k + 1 .. 32k + 32),
    // the first in bit 0; positions outside 1..BitCount read clear. One
    // descent, so a walk over a run of positions tests a word at a time.
    std::uint32_t WordAt(std::int32_t Value) const;

    // The next set (clear) position after Value, at most BitCount; start at 0.
    // False, Value unchanged, when Value is not below BitCount or none is left.
    bool NextBitSet(std::int32_t& Value) const;
    bool NextBitSet(std::int32_t& Value, TQUELDABaseObject*& Object) const;
    bool NextBitClear(std::int32_t& Value) const;
    // The previous set (clear) position before Value; start at BitCount + 1.
    // False, Value unchanged, when Value is 0 or less or none is left.
    bool PriorBitSet(std::int32_t& Value) const;
    bool PriorBitSet(std::int32_t& Value, TQUELDABaseObject*& Object) const;
    bool PriorBitClear(std::int32_t& Value) const;

    // Steps over set positions forwards (backwards) from Value, counting them
    // in ResultValue, until ResultValue reaches MaxBits: true then, with Value
    // on the position reached. When fewer remain: false, ResultValue tells
    // how many were passed and Value is not meaningful. Same start guards as
    // NextBitSet (PriorBitSet).
    bool NextBitsSet(std::int32_t& Value, std::int32_t& ResultValue, std::int32_t MaxBits) const;
    bool PriorBitsSet(std::int32_t& Value, std::int32_t& ResultValue, std::int32_t MaxBits) const;

    // Set operations over positions 1..BitCount of this bitmap.
    void AndBits(const TQUELDASparseBitmap& Source);
    void OrBits(const TQUELDASparseBitmap& Source);
    void NotBits();
    void SetBits();
    // Clears every position; frees all stored objects when owning.
    void ClearBits();
    // BitCount and positions of Source. Stored objects are copied as
    // references only into a bitmap that does not own its objects.
    void Assign(const TQUELDASparseBitmap& Source);

private:
    std::int32_t FBitCount = 0;
    std::unique_ptr<TQUELDASparseBitmapNode> FRootNode;
};
