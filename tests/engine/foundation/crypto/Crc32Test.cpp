// The journals' CRC-32 gives zlib's value for every length and alignment,
// whole or continued in pieces, and the published check value.
#include "engine/foundation/crypto/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

std::uint32_t ZlibCrc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc = 0)
{
    return static_cast<std::uint32_t>(::crc32(crc, bytes, static_cast<uInt>(count)));
}

TEST(Crc32, GivesZlibsValueForEveryLengthAlignmentAndPiece)
{
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(kvx::Crc32(check, sizeof check), 0xCBF43926u);
    EXPECT_EQ(kvx::Crc32(nullptr, 0), 0u);
    EXPECT_EQ(kvx::Crc32(nullptr, 0, 0x12345678u), 0x12345678u);

    std::mt19937 random(81);
    std::vector<std::uint8_t> bytes(4096 + 64 + 16);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    // Runs of equal bytes, as a journal's blocks hold them.
    std::fill(bytes.begin() + 1000, bytes.begin() + 1600, std::uint8_t{0});
    std::fill(bytes.begin() + 2000, bytes.begin() + 2100, std::uint8_t{0xFF});
    for (std::size_t offset = 0; offset < 16; ++offset)
        for (std::size_t count = 0; count <= 300; ++count)
            ASSERT_EQ(kvx::Crc32(bytes.data() + offset, count), ZlibCrc32(bytes.data() + offset, count))
                << offset << " " << count;
    for (const std::size_t count : {511u, 512u, 513u, 1024u, 4095u, 4096u, 4096u + 64u})
        EXPECT_EQ(kvx::Crc32(bytes.data() + 3, count), ZlibCrc32(bytes.data() + 3, count)) << count;
    // Continued from the value of the bytes before, as zlib continues.
    for (const std::size_t split : {0u, 1u, 63u, 64u, 100u, 1000u, 4096u}) {
        const std::uint32_t first = kvx::Crc32(bytes.data(), split);
        EXPECT_EQ(kvx::Crc32(bytes.data() + split, 4096 - split, first), ZlibCrc32(bytes.data(), 4096)) << split;
    }
}

} // namespace
