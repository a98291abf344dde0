// Compare forms of index keys: a key laid out as parts whose bytes compare
// as unsigned bytes the way the index's own compare (CompareIndexKeys)
// orders the keys, a text under a locale as its collation sort key. A form
// is made once per key, so a sort of many keys compares bytes instead of
// calling the collator for every pair. Used by the bulk index builds and
// by the result tables' primary keys.
#pragma once

#include "engine/storage/btree/KeyCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The collation sort keys of many texts, each computed once while it stays
// here: keyed by a text key field's flag byte and its text (up to its
// terminator) byte for byte, so texts that differ only in case or accents,
// or tie under the collation, keep entries of their own. At about `bound`
// bytes it starts empty again.
class TQUELDASortKeyCache {
public:
    TQUELDASortKeyCache(std::uint32_t locale, std::size_t bound);

    struct TSortKey {
        std::string_view Bytes; // AppendLocaleSortKey's bytes of the text; valid until the next Get
        std::uint32_t Id;       // the same for the same field bytes while they stay here, never for others
    };
    TSortKey Get(std::string_view field);

    // Sort keys computed in this process (a cache's misses), for the tests.
    static std::uint64_t Computed();

private:
    struct TEntry {
        std::uint32_t Offset; // the field's bytes and then its sort key, in FBytes
        std::uint32_t FieldSize;
        std::uint32_t SortKeySize;
        std::uint32_t Id;
    };
    void Clear();

    std::uint32_t FLocale;
    std::size_t FBound;
    std::string FBytes;
    std::vector<TEntry> FEntries;
    std::vector<std::uint32_t> FSlots; // an entry's index plus one, or 0; a power of two of them
    std::uint32_t FNextId = 1;
};

namespace kvx {

// The key's parts: per key field its flag byte and bytes (`def` the
// field, `field` its place among the key fields), then what follows the
// last field, the record ID (`def` null).
template <typename TPart>
void ForEachKeyPart(const TQUELDAKeyInfo& info, TPart&& part)
{
    std::uint32_t p = 0;
    for (std::uint8_t i = 0; i < info.KeyFieldCount && p < info.KeySize; ++i) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
        if (def == nullptr)
            break;
        const std::uint32_t n = std::min<std::uint32_t>(GetFieldKeySize(*def) + 1, info.KeySize - p);
        part(def, i, p, n);
        p += n;
    }
    if (p < info.KeySize)
        part(nullptr, std::uint8_t{0}, p, info.KeySize - p);
}

// True when a key field of the index is a text compared under a locale:
// only then does a compare form save the collator's work.
bool HasLocaleTextKey(const TQUELDAKeyInfo& info);

// Appends to `out` the bytes a compare of two keys of `info` needs: per
// part a direction byte, its length (two bytes) and its bytes, a text
// under a locale as two parts (its flag, its sort key), every other key
// field as one; compared part by part with CompareNormalizedKeys two
// keys order as CompareIndexKeys orders them.
// With a cache a text's sort key comes from it; the answer is then the
// cache's id of the first key field where that is a text under a
// locale (the same id, the same first two parts), otherwise 0.
std::uint32_t NormalizeKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out,
                           TQUELDASortKeyCache* cache = nullptr);
// Appends one more ascending part to a compare form (a tie-breaker such as
// a record number, big-endian).
void AppendNormalizedPart(std::string& out, const char* bytes, std::size_t size);
int CompareNormalizedKeys(std::string_view a, std::string_view b);
// The first eight bytes of a compare form's parts laid end to end (a
// descending part's bytes inverted), as far as the first part whose
// length varies (a text's sort key), then filled so that a shorter
// part sorts as CompareNormalizedKeys sorts it. Two keys whose prefixes
// differ compare as their prefixes; equal prefixes decide nothing.
std::uint64_t SortPrefix(const TQUELDAKeyInfo& info, std::string_view normalized);

// A key as the sort sees it: its compare form and NormalizeKey's answer
// for it.
struct TNormalizedKey {
    const char* Normalized;
    std::uint32_t Size;
    std::uint32_t Leading;
};
// The keys' places in ascending order of their compare forms
// (CompareNormalizedKeys); keys with equal forms in no given order.
std::vector<std::uint32_t> SortOrder(const TQUELDAKeyInfo& info, const std::vector<TNormalizedKey>& keys);

} // namespace kvx
