// Key compression of index pages: the uniform in-memory entry of a page and
// the packed entry forms on disk (none, leading duplicate bytes, trailing
// zero bytes, both). Pure byte work, no file: the page packs and unpacks
// through these routines, and every count read from disk is checked against
// the key size and the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>

// The key geometry of one index, taken from its definition.
struct TQUELDAKeyFormat {
    std::uint16_t KeySize = 0;
    bool KeyUnique = false;
    std::uint8_t CompressionType = 0;   // 0 none, 1 duplicate, 2 trailing, 3 full
    bool NoKeyStatistics = false;

    // An entry in memory: key, pointer, lower key count, D byte, T byte.
    std::uint32_t EntrySize() const { return KeySize + 10u; }
    std::uint32_t PointerOffset() const { return KeySize; }
    std::uint32_t LowerCountOffset() const { return KeySize + 4u; }
    std::uint32_t DuplicateOffset() const { return KeySize + 8u; }
    std::uint32_t TrailingOffset() const { return KeySize + 9u; }
};

// Page types.
inline constexpr std::uint8_t QUELDA_PAGEROOT = 0;
inline constexpr std::uint8_t QUELDA_PAGEINTERIOR = 1;
inline constexpr std::uint8_t QUELDA_PAGELEAF = 2;
inline constexpr std::uint8_t QUELDA_PAGEROOTLEAF = 3;
inline constexpr std::uint8_t QUELDA_PAGEDATA = 4;

inline bool IsLeafPageType(std::uint8_t pageType)
{
    return pageType == QUELDA_PAGELEAF || pageType == QUELDA_PAGEROOTLEAF;
}

namespace kvx {

// D: leading bytes a key shares with the previous one (at most the key size
// and 254).
std::uint8_t KeyDuplicateCount(const TQUELDAKeyFormat& f, const std::uint8_t* previousKey, const std::uint8_t* key);
// T: zero bytes before the key's end (before its last 4 bytes in an index
// that is not unique), within the bytes after the shared prefix d; at most 254.
std::uint8_t KeyTrailingCount(const TQUELDAKeyFormat& f, const std::uint8_t* key, std::uint8_t d);
// Bytes of one packed entry of a leaf page with the given counts.
std::uint32_t PackedLeafEntrySize(const TQUELDAKeyFormat& f, std::uint8_t d, std::uint8_t t);

// Unpacks `numberOfKeys` entries of a page of type 0 to 3 from `packed`
// (packedSize bytes) into `entries` (numberOfKeys x EntrySize bytes, zero
// on entry: the bytes no form stores stay zero).
// False when the page is damaged: a count above the key size, or an entry
// that would pass the end of the packed bytes.
bool UnpackPageEntries(const TQUELDAKeyFormat& f, std::uint8_t pageType, std::uint32_t numberOfKeys,
                       const std::uint8_t* packed, std::size_t packedSize, std::uint8_t* entries);
// Packs the entries into `packed` (packedSize bytes, the rest zeroed);
// false when they do not fit. `used` is the packed length.
bool PackPageEntries(const TQUELDAKeyFormat& f, std::uint8_t pageType, std::uint32_t numberOfKeys,
                     const std::uint8_t* entries, std::uint8_t* packed, std::size_t packedSize, std::size_t& used);
// The fewest bytes one packed entry of this page type takes.
std::uint32_t MinimumPackedEntrySize(const TQUELDAKeyFormat& f, std::uint8_t pageType);

} // namespace kvx
