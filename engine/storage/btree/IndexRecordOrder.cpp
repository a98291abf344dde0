// The record numbers of an index in its order (IndexRecordOrder.h).
#include "engine/storage/btree/IndexRecordOrder.h"

#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/btree/IndexPage.h"
#include "engine/storage/btree/PageHold.h"
#include "engine/storage/cursor/Cursor.h"

#include <algorithm>

namespace kvx {

bool ReadIndexRecordOrder(TQUELDACursor& cursor, std::uint8_t indexPos, std::vector<std::int32_t>& numbers)
{
    numbers.clear();
    const std::uint8_t keep = cursor.IndexPos();
    cursor.ReadLockTable();
    TScopeGuard restore([&] {
        cursor.ReadUnlockTable();
        cursor.SelectIndex(keep);
    });
    cursor.SelectIndex(indexPos);
    TPageHold page(cursor);
    // A fetch the cache answers with a re-read of the table ends the walk:
    // the pages seen so far may be older than the next.
    auto fetch = [&](std::int32_t number) {
        TQUELDAPage* fetched = nullptr;
        if (number <= 0 || !cursor.GetIndexPage(number, fetched) || fetched == nullptr)
            return false;
        page.reset(fetched);
        return true;
    };
    const std::int32_t root = cursor.GetRootPageNumber();
    if (root == 0)
        return true;
    if (!fetch(root))
        return false;
    for (std::size_t level = 0; !page->IsLeaf(); ++level)
        if (level >= QUELDAMaxIndexLevels || page->NumberOfKeys() == 0 || !fetch(page->GetRecordNumber(1)))
            return false;
    const auto limit = static_cast<std::size_t>(std::max(cursor.TotalRecordCount(), 0));
    for (;;) {
        const int n = page->NumberOfKeys();
        if (numbers.size() + static_cast<std::size_t>(n) > limit) {
            numbers.clear();
            return false;
        }
        for (int i = 1; i <= n; ++i)
            numbers.push_back(page->GetRecordNumber(i));
        const std::int32_t right = page->RightNumber();
        if (right == 0)
            return true;
        if (!fetch(right)) {
            numbers.clear();
            return false;
        }
    }
}

} // namespace kvx
