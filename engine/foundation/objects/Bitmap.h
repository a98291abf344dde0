// Plain fixed-size bitmap of the engine: handle tables allocate handles from
// it and every node of the sparse record bitmap keeps one. Positions are
// 1-based; 0 is the start value of the forward searches. Not thread-safe.
#pragma once

#include "engine/foundation/objects/Base.h"

#include <cstdint>
#include <vector>

using TQUELDALongWordArray = std::vector<std::uint32_t>;

class TQUELDABitmap : public TQUELDABaseObject {
public:
    TQUELDABitmap() = default;

    std::int32_t BitCount() const { return FBitCount; }
    // Resizes to Value positions; positions up to the smaller count keep
    // their bits, positions above it read 0.
    void SetBitCount(std::int32_t Value);

    // Positions outside 1..BitCount read as clear and are never changed.
    bool BitSet(std::int32_t Value) const {
        if (Value < 1 || Value > FBitCount) return false;
        std::uint32_t q = static_cast<std::uint32_t>(Value - 1);
        return (FBitmap[q >> 5] >> (q & 31)) & 1u;
    }
    void SetBit(std::int32_t Value) {
        if (Value < 1 || Value > FBitCount) return;
        std::uint32_t q = static_cast<std::uint32_t>(Value - 1);
        FBitmap[q >> 5] |= 1u << (q & 31);
    }
    void ClearBit(std::int32_t Value) {
        if (Value < 1 || Value > FBitCount) return;
        std::uint32_t q = static_cast<std::uint32_t>(Value - 1);
        FBitmap[q >> 5] &= ~(1u << (q & 31));
    }

    std::int32_t TotalBitsSet() const;
    // The word of positions 32 * Index + 1 .. 32 * Index + 32, the first in
    // bit 0; 0 for an index outside the map.
    std::uint32_t Word(std::int32_t Index) const {
        return Index >= 0 && Index < FWordCount ? FBitmap[static_cast<std::size_t>(Index)] : 0u;
    }

    // Smallest set (clear) position above Value, at most BitCount; false and
    // Value unchanged when there is none.
    bool NextBitSet(std::int32_t& Value) const;
    bool NextBitClear(std::int32_t& Value) const;
    // Greatest set (clear) position below Value; start at BitCount + 1 for
    // the last one. False and Value unchanged when there is none.
    bool PriorBitSet(std::int32_t& Value) const;
    bool PriorBitClear(std::int32_t& Value) const;

    // Steps over set positions forwards (backwards) from Value, adding 1 to
    // ResultValue for each and leaving Value on the last one passed, until
    // ResultValue reaches MaxBits. True when at least one was passed.
    bool NextBitsSet(std::int32_t& Value, std::int32_t& ResultValue, std::int32_t MaxBits) const;
    bool PriorBitsSet(std::int32_t& Value, std::int32_t& ResultValue, std::int32_t MaxBits) const;

    // In place over this bitmap's positions; words that Source lacks count
    // as zero.
    void AndBits(const TQUELDABitmap& Source);
    void OrBits(const TQUELDABitmap& Source);
    void XorBits(const TQUELDABitmap& Source);
    void NotBits();
    void ClearBits();
    void SetBits();
    // Same BitCount and bits as Source.
    void Assign(const TQUELDABitmap& Source);

private:
    // Mask of the meaningful bits of word Index.
    std::uint32_t WordMask(std::int32_t Index) const;
    std::uint32_t SourceWord(const TQUELDABitmap& Source, std::int32_t Index) const;

    TQUELDALongWordArray FBitmap;
    std::int32_t FWordCount = 0;
    std::int32_t FCapacity = 0;
    std::int32_t FBitCount = 0;
    std::int32_t FAllocatedBitCount = 0;
    std::int32_t FEdgeBitCount = 0;
};
