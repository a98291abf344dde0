// In-page searches of the B-tree: binary search of a key among a page's
// entries and the walk to the entry that holds a wanted sequence number.
// Pure routines over one page; the descents of the cursor and the key
// maintenance build on them.
#pragma once

#include "engine/storage/btree/IndexPage.h"
#include "engine/storage/btree/KeyCodec.h"

#include <cstdint>

namespace kvx {

// Where a key falls among a page's entries: `below` entries are below it
// (0 .. n); when `equal` is set, entry below + 1 equals it.
struct TPageSearch {
    int below = 0;
    bool equal = false;
};

// The index's keys order as their bytes do (no descending field, no text
// compared under a locale, not the full-text index): CompareIndexKeys then
// answers as memcmp does.
bool KeysCompareAsBytes(const TQUELDAKeyInfo& info);

// Binary search over `length` bytes of each key. Raises nothing; the caller
// checks that the page has keys.
TPageSearch BisectPage(const TQUELDAKeyInfo& info, TQUELDAPage& page, const std::uint8_t* key,
                       std::uint16_t length);

// The entry to take: the equal one, else the last one below the key (1 when
// none). This is the subtree that can hold the key on an interior page.
inline int LastNotAbove(const TPageSearch& s)
{
    return s.equal ? s.below + 1 : (s.below > 0 ? s.below : 1);
}

// The equal entry, else the first one above the key (the last entry when
// all are below).
inline int FirstNotBelow(const TPageSearch& s, int keyCount)
{
    return s.below + 1 <= keyCount ? s.below + 1 : keyCount;
}

// The entry whose subtree holds the key numbered `wanted`, where `running`
// is the number of the page's first key; `running` becomes the number of
// the chosen entry's first key.
int FindSequenceInPage(TQUELDAPage& page, std::int32_t wanted, std::int32_t& running);

} // namespace kvx
