// Plain fixed-size bitmap: position p lives in word (p - 1) / 32, bit
// (p - 1) % 32, least significant bit first. Bits above BitCount in the last
// word are always 0, so whole-word scans never see them.
#include "engine/foundation/objects/Bitmap.h"

#include <algorithm>
#include <bit>

namespace {

// Stores a set of 1-based positions in 32-bit words and searches, counts and combines them a word
// at a time. SetBitCount sets the size fields that the other methods rely on; until it is called
// the map has no positions. A search turns its start into a word and a bit, masks off the bits on
// the wrong side of it, then steps over words without a match. Operations that could raise bits
// above BitCount cut the last word with WordMask, so searches for set bits and TotalBitsSet can
// read words unmasked.
constexpr std::uint32_t AllOnes = 0xFFFFFFFFu;

// Bits Bit..31 of a word.
inline std::uint32_t BitsFrom(std::int64_t Bit) {
    return AllOnes << Bit;
}

// Bits 0..Bit of a word.
inline std::uint32_t BitsUpTo(std::int64_t Bit) {
    // Shifting 2u by Bit, not 1u by Bit + 1, keeps the shift count below 32. Bit 3 gives 16 - 1 =
    // 15, the four lowest bits.
    return Bit >= 31 ? AllOnes : (2u << Bit) - 1u;
}

inline std::int32_t HighestBit(std::uint32_t Word) {
    return 31 - std::countl_zero(Word);
}

} // namespace

void TQUELDABitmap::SetBitCount(std::int32_t Value) {
    if (Value < 0) Value = 0;
    if (Value == FBitCount) return;
    std::int32_t oldWordCount = FWordCount;
    FBitCount = Value;
    FEdgeBitCount = Value % 32;
    FAllocatedBitCount = static_cast<std::int32_t>((static_cast<std::int64_t>(Value) + 31) / 32 * 32);
    // Summed in 64 bits, since Value + 31 can pass the int32 range. 70 positions give 3 words, an
    // edge of 6 bits and a capacity of 8 words.
    FWordCount = static_cast<std::int32_t>((static_cast<std::int64_t>(Value) + 31) / 32);
    std::int32_t capacity = (FWordCount + 7) / 8 * 8;
    if (capacity != FCapacity) {
        FBitmap.resize(static_cast<std::size_t>(capacity), 0);
        FBitmap.shrink_to_fit();
        FCapacity = capacity;
    }
    // Shrinking within the same capacity leaves old values in the words past FWordCount, so words
    // gained by growing must be zeroed here.
    if (FWordCount > oldWordCount)
        std::fill(FBitmap.begin() + std::min(oldWordCount, FCapacity), FBitmap.begin() + FWordCount, 0u);
    // Clears dropped positions that share the last word; otherwise growing again within that word
    // would bring them back.
    if (FEdgeBitCount != 0) FBitmap[FWordCount - 1] &= BitsUpTo(FEdgeBitCount - 1);
}

std::uint32_t TQUELDABitmap::WordMask(std::int32_t Index) const {
    // An edge count of 0 means the last word is full, not empty, so it gets the full mask.
    return (Index == FWordCount - 1 && FEdgeBitCount != 0) ? BitsUpTo(FEdgeBitCount - 1) : AllOnes;
}

std::uint32_t TQUELDABitmap::SourceWord(const TQUELDABitmap& Source, std::int32_t Index) const {
    return Index < Source.FWordCount ? Source.FBitmap[Index] : 0u;
}

std::int32_t TQUELDABitmap::TotalBitsSet() const {
    std::int32_t total = 0;
    for (std::int32_t i = 0; i < FWordCount; ++i) {
        std::uint32_t word = FBitmap[i];
        if (word == AllOnes) total += 32;
        else if (word != 0) total += std::popcount(word);
    }
    return total;
}

bool TQUELDABitmap::NextBitSet(std::int32_t& Value) const {
    std::int64_t q = std::max<std::int64_t>(Value, 0);  // 0-based index of the first candidate
    if (q >= FBitCount) return false;
    std::int32_t w = static_cast<std::int32_t>(q >> 5);
    std::uint32_t bits = FBitmap[w] & BitsFrom(q & 31);
    while (bits == 0) {
        if (++w >= FWordCount) return false;
        bits = FBitmap[w];
    }
    Value = w * 32 + std::countr_zero(bits) + 1;
    return true;
}

bool TQUELDABitmap::NextBitClear(std::int32_t& Value) const {
    std::int64_t q = std::max<std::int64_t>(Value, 0);
    if (q >= FBitCount) return false;
    std::int32_t w = static_cast<std::int32_t>(q >> 5);
    // The complement turns the unused bits of the last word into ones; without WordMask a position
    // above BitCount could be reported as clear.
    std::uint32_t bits = ~FBitmap[w] & WordMask(w) & BitsFrom(q & 31);
    while (bits == 0) {
        if (++w >= FWordCount) return false;
        bits = ~FBitmap[w] & WordMask(w);
    }
    Value = w * 32 + std::countr_zero(bits) + 1;
    return true;
}

bool TQUELDABitmap::PriorBitSet(std::int32_t& Value) const {
    if (Value <= 1 || FBitCount == 0) return false;
    // Position Value - 1 has index Value - 2. With BitCount 40, a Value of 100 is cut to 41 and
    // gives q 39: word 1, bit 7. BitCount + 1 is summed in 64 bits because it can overflow int32.
    std::int64_t q = std::min<std::int64_t>(Value, std::int64_t{FBitCount} + 1) - 2;  // last candidate
    std::int32_t w = static_cast<std::int32_t>(q >> 5);
    std::uint32_t bits = FBitmap[w] & BitsUpTo(q & 31);
    while (bits == 0) {
        if (--w < 0) return false;
        bits = FBitmap[w];
    }
    Value = w * 32 + HighestBit(bits) + 1;
    return true;
}

bool TQUELDABitmap::PriorBitClear(std::int32_t& Value) const {
    if (Value <= 1 || FBitCount == 0) return false;
    std::int64_t q = std::min<std::int64_t>(Value, std::int64_t{FBitCount} + 1) - 2;
    std::int32_t w = static_cast<std::int32_t>(q >> 5);
    std::uint32_t bits = ~FBitmap[w] & WordMask(w) & BitsUpTo(q & 31);
    while (bits == 0) {
        if (--w < 0) return false;
        bits = ~FBitmap[w] & WordMask(w);
    }
    Value = w * 32 + HighestBit(bits) + 1;
    return true;
}

bool TQUELDABitmap::NextBitsSet(std::int32_t& Value, std::int32_t& ResultValue,
                                std::int32_t MaxBits) const {
    bool passed = false;
    std::int64_t q = std::max<std::int64_t>(Value, 0);
    while (ResultValue < MaxBits && q < FBitCount) {
        std::int32_t w = static_cast<std::int32_t>(q >> 5);
        std::uint32_t bits = FBitmap[w] & BitsFrom(q & 31);
        // Moves on to the next word before either continue can run; otherwise the loop would stay
        // on this one.
        q = std::int64_t{w + 1} * 32;
        if (bits == 0) continue;
        passed = true;
        std::int64_t needed = std::int64_t{MaxBits} - ResultValue;
        std::int32_t available = std::popcount(bits);
        // A word is taken whole only while it falls short of MaxBits; an equal count goes to the
        // exact step below, which ends the loop.
        if (available < needed) {
            ResultValue += available;
            Value = w * 32 + HighestBit(bits) + 1;
            continue;
        }
        // With bits 1, 2 and 4 set and needed 2, one round drops bit 1; bit 2 is then the lowest
        // and Value becomes w * 32 + 3.
        for (std::int64_t k = 1; k < needed; ++k) bits &= bits - 1;  // drop the lowest
        Value = w * 32 + std::countr_zero(bits) + 1;
        ResultValue = MaxBits;
    }
    return passed;
}

bool TQUELDABitmap::PriorBitsSet(std::int32_t& Value, std::int32_t& ResultValue,
                                 std::int32_t MaxBits) const {
    bool passed = false;
    if (Value <= 1 || FBitCount == 0) return false;
    std::int64_t q = std::min<std::int64_t>(Value, std::int64_t{FBitCount} + 1) - 2;
    while (ResultValue < MaxBits && q >= 0) {
        std::int32_t w = static_cast<std::int32_t>(q >> 5);
        std::uint32_t bits = FBitmap[w] & BitsUpTo(q & 31);
        // Index of the last bit of the preceding word; after word 0 it is -1, which ends the loop.
        q = std::int64_t{w} * 32 - 1;
        if (bits == 0) continue;
        passed = true;
        std::int64_t needed = std::int64_t{MaxBits} - ResultValue;
        std::int32_t available = std::popcount(bits);
        if (available < needed) {
            ResultValue += available;
            Value = w * 32 + std::countr_zero(bits) + 1;
            continue;
        }
        for (std::int64_t k = 1; k < needed; ++k) bits &= ~(1u << HighestBit(bits));  // drop the highest
        Value = w * 32 + HighestBit(bits) + 1;
        ResultValue = MaxBits;
    }
    return passed;
}

void TQUELDABitmap::AndBits(const TQUELDABitmap& Source) {
    for (std::int32_t i = 0; i < FWordCount; ++i) FBitmap[i] &= SourceWord(Source, i);
}

void TQUELDABitmap::OrBits(const TQUELDABitmap& Source) {
    // A longer Source can have bits set above this map's BitCount in the last word; the mask keeps
    // them out.
    for (std::int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = (FBitmap[i] | SourceWord(Source, i)) & WordMask(i);
}

void TQUELDABitmap::XorBits(const TQUELDABitmap& Source) {
    for (std::int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = (FBitmap[i] ^ SourceWord(Source, i)) & WordMask(i);
}

void TQUELDABitmap::NotBits() {
    for (std::int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = ~FBitmap[i] & WordMask(i);
}

void TQUELDABitmap::ClearBits() {
    std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, 0u);
}

void TQUELDABitmap::SetBits() {
    for (std::int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = WordMask(i);
}

void TQUELDABitmap::Assign(const TQUELDABitmap& Source) {
    if (&Source == this) return;
    // Gives both maps the same FWordCount, so the copy stays inside both arrays and replaces every
    // word in use.
    SetBitCount(Source.FBitCount);
    std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + FWordCount, FBitmap.begin());
}
