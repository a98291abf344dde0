// Key compression of index pages.
#include "engine/storage/btree/KeyCompression.h"

#include "engine/foundation/os/OSNumbers.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kvx {

namespace {

// Where the stored key bytes of a leaf entry end and whether the key's last
// four bytes follow them separately (an index that is not unique, with at
// least five bytes after the shared prefix).
bool KeepsLastFour(const TQUELDAKeyFormat& f, std::uint8_t d)
{
    return !f.KeyUnique && f.KeySize - d >= 5;
}

// Copies the few bytes of one key or entry: up to 32 bytes in words of
// the machine, inline, instead of a call of the library's memcpy for each
// entry of a page (a leaf holds hundreds of short keys). The two areas do
// not overlap.
inline void CopyEntryBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n)
{
    if (n > 32) {
        std::memcpy(dst, src, n);
        return;
    }
    if (n >= 8) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&w, src + i, 8);
            std::memcpy(dst + i, &w, 8);
        }
        std::memcpy(&w, src + n - 8, 8);
        std::memcpy(dst + n - 8, &w, 8);
        return;
    }
    if (n >= 4) {
        std::uint32_t w = 0;
        std::memcpy(&w, src, 4);
        std::memcpy(dst, &w, 4);
        std::memcpy(&w, src + n - 4, 4);
        std::memcpy(dst + n - 4, &w, 4);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

// Bounded reader and writer over the packed bytes.
struct TCursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool take(std::uint8_t* dst, std::size_t n)
    {
        if (n > size - pos)
            return false;
        CopyEntryBytes(dst, data + pos, n);
        pos += n;
        return true;
    }
    bool byte(std::uint8_t& b)
    {
        if (pos >= size)
            return false;
        b = data[pos++];
        return true;
    }
};

struct TSink {
    std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool put(const void* src, std::size_t n)
    {
        if (n > size - pos)
            return false;
        if (n)
            std::memcpy(data + pos, src, n);
        pos += n;
        return true;
    }
    bool byte(std::uint8_t b) { return put(&b, 1); }
};

} // namespace

std::uint8_t KeyDuplicateCount(const TQUELDAKeyFormat& f, const std::uint8_t* previousKey, const std::uint8_t* key)
{
    if constexpr (std::endian::native != std::endian::little) {
        return static_cast<std::uint8_t>(CommonPrefixLength(previousKey, key, f.KeySize));
    } else {
        // CommonPrefixLength's count (at most the key size and 254), eight
        // bytes at a time: keys in order share long prefixes, and this runs
        // for every key a leaf takes. The first byte that differs is the
        // lowest one set in the XOR of the two words.
        const int limit = std::min<int>(f.KeySize, 254);
        int n = 0;
        for (; n + 8 <= limit; n += 8) {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            std::memcpy(&a, previousKey + n, 8);
            std::memcpy(&b, key + n, 8);
            if (a != b)
                return static_cast<std::uint8_t>(n + std::countr_zero(a ^ b) / 8);
        }
        while (n < limit && previousKey[n] == key[n])
            ++n;
        return static_cast<std::uint8_t>(n);
    }
}

std::uint8_t KeyTrailingCount(const TQUELDAKeyFormat& f, const std::uint8_t* key, std::uint8_t d)
{
    const int after = f.KeySize - d;
    if (f.KeyUnique)
        return after > 0 ? static_cast<std::uint8_t>(TrailingZeroCount(key + f.KeySize - 1, after)) : 0;
    if (after < 5)
        return 0;
    return static_cast<std::uint8_t>(TrailingZeroCount(key + f.KeySize - 5, after - 4));
}

std::uint32_t PackedLeafEntrySize(const TQUELDAKeyFormat& f, std::uint8_t d, std::uint8_t t)
{
    switch (f.CompressionType) {
    case 1:
        return f.KeySize - d + 5u;
    case 2:
        return f.KeySize - t + 5u;
    case 3:
        return f.KeySize - d - t + 6u;
    default:
        return f.KeySize + 4u;
    }
}

std::uint32_t MinimumPackedEntrySize(const TQUELDAKeyFormat& f, std::uint8_t pageType)
{
    if (!IsLeafPageType(pageType))
        return f.KeySize + (f.NoKeyStatistics ? 4u : 8u);
    switch (f.CompressionType) {
    case 1:
    case 2:
        return 5;
    case 3:
        return 6;
    default:
        return f.KeySize + 4u;
    }
}

bool UnpackPageEntries(const TQUELDAKeyFormat& f, std::uint8_t pageType, std::uint32_t numberOfKeys,
                       const std::uint8_t* packed, std::size_t packedSize, std::uint8_t* entries)
{
    const std::uint32_t es = f.EntrySize();
    const std::uint16_t ks = f.KeySize;
    if (!IsLeafPageType(pageType) || f.CompressionType == 0) {
        // Entries of one size (interior pages, leaves without compression):
        // the bytes they take are checked once, then each is copied to its
        // place; D and T stay zero.
        const std::uint32_t stored = IsLeafPageType(pageType) || f.NoKeyStatistics ? ks + 4u : ks + 8u;
        if (static_cast<std::uint64_t>(numberOfKeys) * stored > packedSize)
            return false;
        for (std::uint32_t k = 0; k < numberOfKeys; ++k)
            CopyEntryBytes(entries + static_cast<std::size_t>(k) * es, packed + static_cast<std::size_t>(k) * stored,
                           stored);
        return true;
    }
    TCursor in{packed, packedSize};
    for (std::uint32_t k = 0; k < numberOfKeys; ++k) {
        std::uint8_t* e = entries + static_cast<std::size_t>(k) * es;
        const std::uint8_t* prev = k > 0 ? e - es : nullptr;
        std::uint8_t d = 0;
        std::uint8_t t = 0;
        switch (f.CompressionType) {
        case 1:
            if (!in.byte(d) || d > ks)
                return false;
            if (k == 0)
                d = 0;
            if (d)
                CopyEntryBytes(e, prev, d);
            if (!in.take(e + d, ks - d + 4u))
                return false;
            break;
        case 2:
        case 3: {
            if (f.CompressionType == 3) {
                if (!in.byte(d) || d > ks)
                    return false;
                if (k == 0)
                    d = 0;
            }
            if (!in.byte(t) || t > ks || d + t > ks)
                return false;
            if (d)
                CopyEntryBytes(e, prev, d);
            const bool lastFour = KeepsLastFour(f, d);
            if (lastFour && d + t + 4 > ks)
                return false;
            const std::size_t stored = ks - d - t - (lastFour ? 4u : 0u);
            if (!in.take(e + d, stored))
                return false;
            // The T dropped bytes stay zero.
            if (lastFour && !in.take(e + ks - 4, 4))
                return false;
            if (!in.take(e + f.PointerOffset(), 4))
                return false;
            break;
        }
        default:
            return false;
        }
        e[f.DuplicateOffset()] = d;
        e[f.TrailingOffset()] = t;
    }
    return true;
}

bool PackPageEntries(const TQUELDAKeyFormat& f, std::uint8_t pageType, std::uint32_t numberOfKeys,
                     const std::uint8_t* entries, std::uint8_t* packed, std::size_t packedSize, std::size_t& used)
{
    const std::uint32_t es = f.EntrySize();
    const std::uint16_t ks = f.KeySize;
    // The entries are written one after the other from the start; only the
    // room after them is zeroed (each byte written once), and all of it
    // where the entries do not fit.
    const auto refuse = [&] {
        std::memset(packed, 0, packedSize);
        return false;
    };
    TSink out{packed, packedSize};
    for (std::uint32_t k = 0; k < numberOfKeys; ++k) {
        const std::uint8_t* e = entries + static_cast<std::size_t>(k) * es;
        bool ok = true;
        if (!IsLeafPageType(pageType) || f.CompressionType == 0) {
            const std::uint32_t n = IsLeafPageType(pageType) || f.NoKeyStatistics ? ks + 4u : ks + 8u;
            ok = out.put(e, n);
        } else {
            const std::uint8_t d = f.CompressionType == 2 ? 0 : (k == 0 ? 0 : e[f.DuplicateOffset()]);
            const std::uint8_t t = f.CompressionType == 1 ? 0 : e[f.TrailingOffset()];
            if (d > ks || t > ks || d + t > ks)
                return refuse();
            if (f.CompressionType != 2)
                ok = out.byte(d);
            if (ok && f.CompressionType != 1)
                ok = out.byte(t);
            const bool lastFour = f.CompressionType != 1 && KeepsLastFour(f, d);
            if (lastFour && d + t + 4 > ks)
                return refuse();
            const std::size_t stored = ks - d - t - (lastFour ? 4u : 0u);
            ok = ok && out.put(e + d, stored);
            if (ok && lastFour)
                ok = out.put(e + ks - 4, 4);
            ok = ok && out.put(e + f.PointerOffset(), 4);
        }
        if (!ok)
            return refuse();
    }
    used = out.pos;
    std::memset(packed + used, 0, packedSize - used);
    return true;
}

} // namespace kvx
