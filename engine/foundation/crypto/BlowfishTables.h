// Initial Blowfish tables: the P-array and the four S-boxes as published,
// the fractional hexadecimal digits of pi taken in 32-bit words (P first,
// then S-box 0 to 3). Used only by the key schedule.
#pragma once

#include <cstdint>

namespace kvx {

extern const std::uint32_t BlowfishInitialP[18];
extern const std::uint32_t BlowfishInitialS[4][256];

} // namespace kvx
