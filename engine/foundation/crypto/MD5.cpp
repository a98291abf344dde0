// MD5 message digest of the engine: 64-byte blocks of little-endian words,
// four rounds of sixteen steps with the sine-derived constants, padding with
// 0x80, zeros and the 64-bit bit length.
#include "engine/foundation/crypto/MD5.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string.h>
#include <utility>

namespace {

constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// The integer part of 2^32 * |sin(i + 1)| for step i.
constexpr std::uint32_t kSine[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Left-rotation amounts, four per round.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

std::uint32_t RotateLeft(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

std::uint32_t LoadLE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void StoreLE32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// Overwrites key or message material so that no copy of it stays in memory
// (a store the compiler may not drop as dead).
void Wipe(void* p, std::size_t n) { explicit_bzero(p, n); }

// Step I of the 64: the four words take the roles a, b, c, d in turn, so
// that every step is written out with its function, word, constant and
// rotation fixed (the record writer hashes every record it writes; a loop
// choosing them per step took three times as long).
template <unsigned I>
inline void Step(std::uint32_t (&v)[4], const std::uint32_t (&x)[16])
{
    std::uint32_t& a = v[(64 - I) % 4];
    const std::uint32_t b = v[(65 - I) % 4];
    const std::uint32_t c = v[(66 - I) % 4];
    const std::uint32_t d = v[(67 - I) % 4];
    std::uint32_t f;
    unsigned g;
    if constexpr (I < 16) {
        f = d ^ (b & (c ^ d)); // (b & c) | (~b & d)
        g = I;
    } else if constexpr (I < 32) {
        f = c ^ (d & (b ^ c)); // (d & b) | (~d & c)
        g = (5 * I + 1) % 16;
    } else if constexpr (I < 48) {
        f = b ^ c ^ d;
        g = (3 * I + 5) % 16;
    } else {
        f = c ^ (b | ~d);
        g = (7 * I) % 16;
    }
    a = b + RotateLeft(a + f + kSine[I] + x[g], kShift[I / 16][I % 4]);
}

template <std::size_t... I>
inline void Steps(std::uint32_t (&v)[4], const std::uint32_t (&x)[16], std::index_sequence<I...>)
{
    (Step<I>(v, x), ...);
}

void Transform(std::uint32_t state[4], const std::uint8_t* block)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLE32(block + 4 * i);

    std::uint32_t v[4] = {state[0], state[1], state[2], state[3]};
    Steps(v, x, std::make_index_sequence<64>{});
    state[0] += v[0];
    state[1] += v[1];
    state[2] += v[2];
    state[3] += v[3];
    Wipe(x, sizeof x);
}

} // namespace

std::array<std::uint8_t, 16> TMD5Digest::Bytes() const
{
    std::array<std::uint8_t, 16> out{};
    StoreLE32(out.data(), A);
    StoreLE32(out.data() + 4, B);
    StoreLE32(out.data() + 8, C);
    StoreLE32(out.data() + 12, D);
    return out;
}

TMD5Digest TMD5Digest::FromBytes(const std::array<std::uint8_t, 16>& bytes)
{
    return {LoadLE32(bytes.data()), LoadLE32(bytes.data() + 4), LoadLE32(bytes.data() + 8),
            LoadLE32(bytes.data() + 12)};
}

void MD5Init(TMD5Context& Context)
{
    Wipe(&Context, sizeof Context);
    std::memcpy(Context.State, kInitialState, sizeof kInitialState);
}

void MD5Update(TMD5Context& Context, const void* Data, std::uint32_t Count)
{
    if (Count == 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(Data);
    std::size_t used = std::size_t(Context.BitCount / 8 % 64);
    Context.BitCount += std::uint64_t(Count) * 8;

    if (used > 0) {
        const std::size_t take = std::min<std::size_t>(64 - used, Count);
        std::memcpy(Context.Buffer + used, in, take);
        in += take;
        Count -= std::uint32_t(take);
        used += take;
        if (used < 64)
            return;
        Transform(Context.State, Context.Buffer);
    }
    for (; Count >= 64; in += 64, Count -= 64)
        Transform(Context.State, in);
    if (Count > 0)
        std::memcpy(Context.Buffer, in, Count);
}

TMD5Digest MD5Final(TMD5Context& Context)
{
    std::uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = std::uint8_t(Context.BitCount >> (8 * i));

    // 0x80, then zeros up to 56 mod 64, then the length.
    static constexpr std::uint8_t kPadding[64] = {0x80};
    const std::uint32_t used = std::uint32_t(Context.BitCount / 8 % 64);
    MD5Update(Context, kPadding, used < 56 ? 56 - used : 120 - used);
    MD5Update(Context, lengthBytes, 8);

    const TMD5Digest digest{Context.State[0], Context.State[1], Context.State[2], Context.State[3]};
    Wipe(&Context, sizeof Context);
    return digest;
}

TMD5Digest MD5Buffer(const void* Data, std::uint32_t Count)
{
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, Data, Count);
    return MD5Final(context);
}

TMD5Digest MD5String(std::string_view S)
{
    TMD5Context context;
    MD5Init(context);
    constexpr std::size_t kMaxChunk = std::numeric_limits<std::uint32_t>::max() & ~std::size_t(63);
    while (S.size() > kMaxChunk) {
        MD5Update(context, S.data(), std::uint32_t(kMaxChunk));
        S.remove_prefix(kMaxChunk);
    }
    MD5Update(context, S.data(), std::uint32_t(S.size()));
    return MD5Final(context);
}

std::string MD5DigestToStr(const TMD5Digest& Digest)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : Digest.Bytes()) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool MD5DigestsEqual(const TMD5Digest& Digest1, const TMD5Digest& Digest2)
{
    return Digest1 == Digest2;
}
