// In-page searches of the B-tree.
#include "engine/storage/btree/PageSearch.h"

#include <cstring>

namespace kvx {

bool KeysCompareAsBytes(const TQUELDAKeyInfo& info)
{
    if (info.IndexPos == QUELDAFullTextIndexPos)
        return false;
    // The key compare walks the fields while they have definitions and
    // compares the rest as ascending bytes.
    for (std::uint8_t i = 0; i < info.KeyFieldCount; ++i) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
        if (def == nullptr)
            break;
        if (info.KeyDescendingFields[i] || (def->DataType == QUELDA_TYPE_STRING && info.LocaleID != 0))
            return false;
    }
    return true;
}

namespace {

// Binary search over entries 1 .. n; compareAt(i) is the sign of entry i
// against the key.
template <class CompareAt>
TPageSearch BisectPageEntries(int n, CompareAt&& compareAt)
{
    int lo = 1;
    int hi = n;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int r = compareAt(mid);
        if (r < 0)
            lo = mid + 1;
        else if (r > 0)
            hi = mid - 1;
        else
            return {mid - 1, true};
    }
    return {lo - 1, false};
}

} // namespace

TPageSearch BisectPage(const TQUELDAKeyInfo& info, TQUELDAPage& page, const std::uint8_t* key,
                       std::uint16_t length)
{
    const int n = page.NumberOfKeys();
    if (n > 0 && KeysCompareAsBytes(info)) {
        // The entries lie side by side, one entry size apart.
        const std::uint8_t* first = page.GetKey(1);
        const std::size_t step = page.KeyFormat().EntrySize();
        return BisectPageEntries(n, [&](int at) {
            return std::memcmp(first + static_cast<std::size_t>(at - 1) * step, key, length);
        });
    }
    return BisectPageEntries(n, [&](int at) { return CompareIndexKeys(info, page.GetKey(at), key, length); });
}

int FindSequenceInPage(TQUELDAPage& page, std::int32_t wanted, std::int32_t& running)
{
    const int n = page.NumberOfKeys();
    for (int pos = 1; pos < n; ++pos) {
        const std::int32_t count = page.GetLowerKeyCount(pos);
        if (running + count > wanted)
            return pos;
        running += count;
    }
    return n;
}

} // namespace kvx
