// Compare of a filter key list entry with a key.
#include "engine/foundation/manager/FilterKeys.h"

int CompareFilterKey(const TQUELDAFilterKeyEntry& keyEntry, const std::uint8_t* key)
{
    const int r = keyEntry.Cursor->CompareFilterKeys(keyEntry.Key.data(), key);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
