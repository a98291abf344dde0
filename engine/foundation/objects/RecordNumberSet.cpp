// Record number set: probing, removal by moving entries back, growth and
// the release of a large table once it is empty again.
#include "engine/foundation/objects/RecordNumberSet.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace {

constexpr std::size_t RecordSetMinSlots = 16;
// An emptied table up to this size is kept for the next locks.
constexpr std::size_t RecordSetKeptSlots = 1024;
// Sorted marks the numbers in a bitmap where their span is at most this many
// bits per number (the bitmap then takes no more memory than the result).
constexpr std::uint64_t RecordSetBitmapSpan = 32;

} // namespace

std::size_t TQUELDARecordNumberSet::Home(std::int32_t Number) const
{
    // Fibonacci hashing, the product's high bits picking the slot: runs and
    // strides of record numbers spread over the table.
    const std::uint32_t hash = static_cast<std::uint32_t>(Number) * 0x9E3779B1u;
    return static_cast<std::size_t>((std::uint64_t{hash} * FSlots.size()) >> 32);
}

bool TQUELDARecordNumberSet::Contains(std::int32_t Number) const
{
    if (Number < 1 || FCount == 0)
        return false;
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t i = Home(Number);; i = (i + 1) & mask) {
        if (FSlots[i] == Number)
            return true;
        if (FSlots[i] == 0)
            return false;
    }
}

bool TQUELDARecordNumberSet::Insert(std::int32_t Number)
{
    if (Number < 1)
        return false;
    // At most three quarters of the slots in use keeps the probes short.
    if ((static_cast<std::size_t>(FCount) + 1) * 4 > FSlots.size() * 3)
        Rehash(std::max(RecordSetMinSlots, FSlots.size() * 2));
    const std::size_t mask = FSlots.size() - 1;
    std::size_t i = Home(Number);
    for (; FSlots[i] != 0; i = (i + 1) & mask)
        if (FSlots[i] == Number)
            return false;
    FSlots[i] = Number;
    ++FCount;
    return true;
}

bool TQUELDARecordNumberSet::Erase(std::int32_t Number)
{
    if (Number < 1 || FCount == 0)
        return false;
    const std::size_t mask = FSlots.size() - 1;
    std::size_t hole = Home(Number);
    for (; FSlots[hole] != Number; hole = (hole + 1) & mask)
        if (FSlots[hole] == 0)
            return false;
    // The entries of the run behind the hole that may not stay past it (their
    // home is not cyclically within (hole, j]) move back into it.
    for (std::size_t j = (hole + 1) & mask; FSlots[j] != 0; j = (j + 1) & mask) {
        const std::size_t home = Home(FSlots[j]);
        const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!stays) {
            FSlots[hole] = FSlots[j];
            hole = j;
        }
    }
    FSlots[hole] = 0;
    if (--FCount == 0 && FSlots.size() > RecordSetKeptSlots)
        std::vector<std::int32_t>().swap(FSlots);
    return true;
}

void TQUELDARecordNumberSet::Clear()
{
    if (FCount == 0)
        return;
    if (FSlots.size() > RecordSetKeptSlots)
        std::vector<std::int32_t>().swap(FSlots);
    else
        std::fill(FSlots.begin(), FSlots.end(), 0);
    FCount = 0;
}

std::vector<std::int32_t> TQUELDARecordNumberSet::Sorted() const
{
    std::vector<std::int32_t> result;
    result.reserve(static_cast<std::size_t>(FCount));
    if (FCount == 0)
        return result;
    std::int32_t low = INT32_MAX;
    std::int32_t high = 0;
    for (std::int32_t n : FSlots) {
        if (n == 0)
            continue;
        low = std::min(low, n);
        high = std::max(high, n);
    }
    // Numbers close together (a transaction's changed rows) are marked in a
    // bitmap of their span and read back in order: a pass over the slots and
    // one over the words, where a sort compared each number many times.
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
    if (span <= static_cast<std::uint64_t>(FCount) * RecordSetBitmapSpan) {
        std::vector<std::uint64_t> bits(static_cast<std::size_t>((span + 63) / 64), 0);
        for (std::int32_t n : FSlots)
            if (n != 0) {
                const auto offset = static_cast<std::uint32_t>(n - low);
                bits[offset / 64] |= std::uint64_t{1} << (offset % 64);
            }
        for (std::size_t w = 0; w < bits.size(); ++w)
            for (std::uint64_t word = bits[w]; word != 0; word &= word - 1)
                result.push_back(low + static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
        return result;
    }
    for (std::int32_t n : FSlots)
        if (n != 0)
            result.push_back(n);
    std::sort(result.begin(), result.end());
    return result;
}

void TQUELDARecordNumberSet::Rehash(std::size_t SlotCount)
{
    std::vector<std::int32_t> old(SlotCount, 0);
    old.swap(FSlots);
    const std::size_t mask = FSlots.size() - 1;
    for (std::int32_t n : old) {
        if (n == 0)
            continue;
        std::size_t i = Home(n);
        while (FSlots[i] != 0)
            i = (i + 1) & mask;
        FSlots[i] = n;
    }
}
