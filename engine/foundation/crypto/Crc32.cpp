// CRC-32 by folding with carry-less multiplication (16 bytes of the message
// multiplied forward by x^n mod P at a time, four lanes of them in step,
// then folded into one and reduced by Barrett's method), the rest and
// processors without the instruction by zlib.
#include "engine/foundation/crypto/Crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KVX_CRC32_FOLD 1
#endif

namespace {

std::uint32_t Crc32ByTable(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, n));
        bytes += n;
        count -= n;
    }
    return crc;
}

#ifdef KVX_CRC32_FOLD

// The constants of the bit-reflected CRC-32 polynomial 0x04C11DB7: x^(4*128+32)
// and x^(4*128-32) mod P (four lanes forward), x^(128+32) and x^(128-32)
// mod P (one lane), x^64 mod P, and P with Barrett's mu.
alignas(16) const std::uint64_t Crc32FoldFour[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const std::uint64_t Crc32FoldOne[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) const std::uint64_t Crc32FoldTo64[2] = {0x0163cd6124, 0x0000000000};
alignas(16) const std::uint64_t Crc32Barrett[2] = {0x01db710641, 0x01f7011641};

#define KVX_CRC32_TARGET __attribute__((target("pclmul,sse4.1")))

KVX_CRC32_TARGET inline __m128i Crc32Load(const std::uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The lane moved forward by k's distance, with the next 16 bytes added.
KVX_CRC32_TARGET inline __m128i Crc32FoldLane(__m128i lane, __m128i k, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The register's state (zlib's inverted crc) after `count` bytes, a
// multiple of 16 and at least 64, from `state`.
KVX_CRC32_TARGET std::uint32_t Crc32Fold(const std::uint8_t* bytes, std::size_t count, std::uint32_t state)
{
    __m128i x1 = _mm_xor_si128(Crc32Load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = Crc32Load(bytes + 16);
    __m128i x3 = Crc32Load(bytes + 32);
    __m128i x4 = Crc32Load(bytes + 48);
    bytes += 64;
    count -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(Crc32FoldFour));
    while (count >= 64) {
        x1 = Crc32FoldLane(x1, k, Crc32Load(bytes));
        x2 = Crc32FoldLane(x2, k, Crc32Load(bytes + 16));
        x3 = Crc32FoldLane(x3, k, Crc32Load(bytes + 32));
        x4 = Crc32FoldLane(x4, k, Crc32Load(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(Crc32FoldOne));
    x1 = Crc32FoldLane(x1, k, x2);
    x1 = Crc32FoldLane(x1, k, x3);
    x1 = Crc32FoldLane(x1, k, x4);
    while (count >= 16) {
        x1 = Crc32FoldLane(x1, k, Crc32Load(bytes));
        bytes += 16;
        count -= 16;
    }
    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Crc32FoldTo64));
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x00), x2b);
    // Barrett's reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(Crc32Barrett));
    x2b = _mm_and_si128(x1, low32);
    x2b = _mm_clmulepi64_si128(x2b, k, 0x10);
    x2b = _mm_and_si128(x2b, low32);
    x2b = _mm_clmulepi64_si128(x2b, k, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool Crc32CanFold()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

} // namespace

std::uint32_t kvx::Crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc)
{
#ifdef KVX_CRC32_FOLD
    static const bool canFold = Crc32CanFold();
    if (canFold && count >= 64) {
        const std::size_t folded = count & ~std::size_t{15};
        crc = ~Crc32Fold(bytes, folded, ~crc);
        bytes += folded;
        count -= folded;
    }
#endif
    return Crc32ByTable(crc, bytes, count);
}

#ifdef KVX_CRC32_FOLD
#undef KVX_CRC32_TARGET
#undef KVX_CRC32_FOLD
#endif
