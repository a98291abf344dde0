// Engine base library: the byte scrambler of the server's configuration
// strings and of table headers and data in older table formats. Each caller
// holds its own pair of start bytes; scrambling twice with the same pair
// restores the data.
#pragma once

#include <cstddef>
#include <cstdint>

// In place: byte i ^= F ^ R, where R starts at RisingStart and rises by one
// per byte and F starts at FallingStart and falls by one, both modulo 256.
void ScrambleBuffer(void* Buffer, std::size_t Length, std::uint8_t RisingStart,
                    std::uint8_t FallingStart);
