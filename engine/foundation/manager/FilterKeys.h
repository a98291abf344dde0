// The key list of a small filtered view: each entry holds the key of one
// record of the view and the order it is sorted in (the key compare of the
// cursor's current index). The engine manager's compare of an entry with a
// key keeps such lists sorted. Used by one cursor's thread.
#pragma once

#include <cstdint>
#include <vector>

// What orders the keys of a list: the owning cursor's key compare.
class TQUELDAFilterKeyOrder {
public:
    virtual ~TQUELDAFilterKeyOrder() = default;
    // -1, 0, 1 over the index's key size.
    virtual int CompareFilterKeys(const std::uint8_t* key1, const std::uint8_t* key2) const = 0;
};

struct TQUELDAFilterKeyEntry {
    std::vector<std::uint8_t> Key;
    const TQUELDAFilterKeyOrder* Cursor = nullptr;
};

// -1, 0 or 1 as the entry's key sorts before, with or after `key` in the
// order of the entry's cursor.
int CompareFilterKey(const TQUELDAFilterKeyEntry& keyEntry, const std::uint8_t* key);
