// Runtime stand-ins: the platform currency, a 64-bit integer of
// ten-thousandths (four fixed decimals).
#pragma once

#include <cmath>
#include <cstdint>

namespace rtl {

struct Currency {
    std::int64_t Value = 0; // the amount × 10,000

    static constexpr std::int64_t kScale = 10000;

    static constexpr Currency FromScaled(std::int64_t scaled) { return Currency{scaled}; }
    // Rounds half away from zero to four decimals.
    static Currency FromDouble(double d) { return Currency{static_cast<std::int64_t>(std::llround(d * kScale))}; }
    double ToDouble() const { return static_cast<double>(Value) / kScale; }

    friend constexpr bool operator==(Currency a, Currency b) { return a.Value == b.Value; }
    friend constexpr auto operator<=>(Currency a, Currency b) { return a.Value <=> b.Value; }
    friend constexpr Currency operator+(Currency a, Currency b) { return Currency{a.Value + b.Value}; }
    friend constexpr Currency operator-(Currency a, Currency b) { return Currency{a.Value - b.Value}; }
    friend constexpr Currency operator-(Currency a) { return Currency{-a.Value}; }
};

} // namespace rtl
