// Sums of the optimiser's estimates (counts of keys or records, costs in
// bytes read), for the cursor's filter optimiser and the query planner
// above it: each sum saturates at the largest value of its type instead of
// wrapping round to a small or negative estimate, so that a condition over
// many values or terms still counts as the dearest, never as the cheapest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// Counts are not negative; their sum stops at the largest 32-bit count.
inline std::int32_t SaturatedCountSum(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, 0, std::numeric_limits<std::int32_t>::max()));
}

inline std::int64_t SaturatedCostSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return a < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}
