// CRC-32 of the journals' records and headers: zlib's checksum (the same
// polynomial and the same value, which the journal files keep), taken 64
// bytes at a time with the processor's carry-less multiply where it has
// one. A journal checksums every block a write group journals and checks it
// again at a rollback: zlib's byte-table loop was a tenth of a rolled-back
// DELETE.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

// The CRC-32 of `count` bytes continued from `crc`, the CRC-32 of the bytes
// before them (0 for none): what zlib's crc32(crc, bytes, count) gives.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc = 0);

} // namespace kvx
