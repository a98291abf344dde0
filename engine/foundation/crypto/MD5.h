// MD5 message digest of the engine (RFC 1321, bit-exact). Digests stamp the
// engine signature into table headers and remote requests, serve as the
// cipher keys made from passwords and as record hashes, so every installation
// must compute the very same 16 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A digest as four 32-bit words. Word A holds digest bytes 0-3 little-endian,
// B bytes 4-7 and so on, so Bytes() is the digest in its published order.
struct TMD5Digest {
    std::uint32_t A = 0;
    std::uint32_t B = 0;
    std::uint32_t C = 0;
    std::uint32_t D = 0;

    // The 16 digest bytes in their published order (the stored form).
    std::array<std::uint8_t, 16> Bytes() const;
    // The digest whose stored form is `bytes`.
    static TMD5Digest FromBytes(const std::array<std::uint8_t, 16>& bytes);

    friend bool operator==(const TMD5Digest&, const TMD5Digest&) = default;
};
static_assert(sizeof(TMD5Digest) == 16);

// Running state of one digest. Zero-filled again by MD5Final, so no message
// bytes stay behind in it.
struct TMD5Context {
    std::uint32_t State[4];
    std::uint64_t BitCount;      // message length so far, in bits
    std::uint8_t Buffer[64];     // bytes of the incomplete block
};
static_assert(sizeof(TMD5Context) == 88);

void MD5Init(TMD5Context& Context);
// Adds Count bytes at Data to the message. Whole blocks are digested straight
// from the caller's memory.
void MD5Update(TMD5Context& Context, const void* Data, std::uint32_t Count);
// Pads the message, returns its digest and clears the context.
TMD5Digest MD5Final(TMD5Context& Context);

// Digest of Count bytes at Data.
TMD5Digest MD5Buffer(const void* Data, std::uint32_t Count);
// Digest of the bytes of S (no terminator).
TMD5Digest MD5String(std::string_view S);
// The 16 digest bytes in order as 32 upper-case hexadecimal digits.
std::string MD5DigestToStr(const TMD5Digest& Digest);
// True when all four words are equal.
bool MD5DigestsEqual(const TMD5Digest& Digest1, const TMD5Digest& Digest2);
