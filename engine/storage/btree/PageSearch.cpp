// In-page searches of the B-tree.
#include "engine/storage/btree/PageSearch.h"

namespace kvx {

TPageSearch BisectPage(const TQUELDAKeyInfo& info, TQUELDAPage& page, const std::uint8_t* key,
                       std::uint16_t length)
{
    int lo = 1;
    int hi = page.NumberOfKeys();
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int r = CompareIndexKeys(info, page.GetKey(mid), key, length);
        if (r < 0)
            lo = mid + 1;
        else if (r > 0)
            hi = mid - 1;
        else
            return {mid - 1, true};
    }
    return {lo - 1, false};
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
