// The records a cursor's step-wise scan in an index's order has stood on,
// asked at every step of the scan: one bit per record number in words that
// grow up to the highest number met, and a new scan clears only the words
// the last one set, so that the many short scans of a join's key runs cost
// no more than their own records.
//
// Used by the thread of its cursor only.
#pragma once

#include <cstdint>
#include <vector>

class TQUELDAScanSeen {
public:
    bool Has(std::int32_t number) const
    {
        if (number <= 0)
            return false;
        const auto word = static_cast<std::size_t>(number) >> 6;
        return word < FWords.size() && ((FWords[word] >> (number & 63)) & 1u) != 0;
    }

    // Numbers of 0 and below name no record and are not kept.
    void Add(std::int32_t number)
    {
        if (number <= 0)
            return;
        const auto word = static_cast<std::size_t>(number) >> 6;
        if (word >= FWords.size())
            FWords.resize(word + 1 + word / 4, 0);
        std::uint64_t& bits = FWords[word];
        if (bits == 0)
            FTouched.push_back(static_cast<std::uint32_t>(word));
        bits |= std::uint64_t{1} << (number & 63);
    }

    void Clear()
    {
        for (const std::uint32_t word : FTouched)
            FWords[word] = 0;
        FTouched.clear();
    }

private:
    std::vector<std::uint64_t> FWords;
    // The words holding a bit, each once.
    std::vector<std::uint32_t> FTouched;
};
