// Compression service of the engine manager: remote messages, BLOBs and
// file copies are compressed through a replaceable hook whose default is
// zlib. Also the constants of the engine's compressed copy format.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// Hooks: each takes the input bytes and returns the output bytes; a hook
// may raise anything, which the service turns into the engine's error.
using TQUELDACompressEvent = std::function<std::string(const void* inBuffer, std::uint32_t inBytes, std::uint8_t level)>;
using TQUELDADecompressEvent = std::function<std::string(const void* inBuffer, std::uint32_t inBytes)>;

struct TQUELDACompressionHooks {
    TQUELDACompressEvent OnCompress;
    TQUELDADecompressEvent OnDecompress;
};

// Compresses `inBytes` at `level` (zlib stream unless a hook is assigned).
// Raises 15001 on any failure.
std::string QUELDACompress(const TQUELDACompressionHooks& hooks, const void* inBuffer, std::uint32_t inBytes,
                           std::uint8_t level);
// Restores data made by QUELDACompress. Raises 15002 on any failure.
std::string QUELDADecompress(const TQUELDACompressionHooks& hooks, const void* inBuffer, std::uint32_t inBytes);

// Compressed copy format: the 16-byte MD5 digest of "QUELDA_COMP", one
// level byte, then chunks of [int32 length n > 0, n bytes of zlib data],
// each standing for one read of at most 65,536 source bytes.
inline constexpr std::array<std::uint8_t, 16> QUELDACompressedCopyMarker = {
    0x02, 0xF9, 0x06, 0xE0, 0x03, 0x00, 0x7F, 0x58, 0x72, 0xC3, 0x41, 0x51, 0x8C, 0x70, 0x79, 0x47};
inline constexpr std::uint32_t QUELDACopyChunkSize = 65536;
// Largest compressed chunk a reader accepts (zlib's bound for one chunk).
std::uint32_t QUELDAMaxCompressedChunk();
