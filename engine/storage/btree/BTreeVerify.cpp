// Key tests and verification of a B-tree: whether a key is in the index,
// whether it leads to a given record through sound separators, and whether
// a whole subtree keeps the tree's rules (keys ascending, separators equal
// to their child's first key, key counts matching, record numbers inside
// the data file).
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/storage/btree/BTree.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/btree/PageHold.h"
#include "engine/storage/btree/PageSearch.h"

using kvx::TPageHold;

namespace {

// Walks from the root to the leaf for `key`; on each interior step
// `onStep`(parent entry key, child page) may stop the walk (false).
template <class TStep, class TLeaf>
bool WalkToLeaf(TQUELDACursor& c, const std::uint8_t* key, TStep onStep, TLeaf onLeaf)
{
    for (;;) {
        TPageHold page(c);
        bool retry = false;
        if (!c.GetRootPage(page.ref(), retry)) {
            if (retry)
                continue;
            return false;
        }
        for (std::size_t level = 1;; ++level) {
            if (page->NumberOfKeys() == 0 || level > QUELDAMaxIndexLevels)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, c.ErrorContext());
            const kvx::TPageSearch s = kvx::BisectPage(c.KeyInfo(), *page, key, c.KeySize());
            const int pos = kvx::LastNotAbove(s);
            if (page->IsLeaf())
                return onLeaf(*page, pos, s.equal);
            TPageHold child(c);
            if (!c.GetIndexPage(page->GetRecordNumber(pos), child.ref())) {
                retry = true;
                break;
            }
            if (!onStep(page->GetKey(pos), *child))
                return false;
            page.reset(child.release());
        }
        if (!retry)
            return false;
    }
}

} // namespace

bool TQUELDABTree::KeyExists(const std::uint8_t* key)
{
    return WalkToLeaf(
        C, key, [](const std::uint8_t*, TQUELDAPage&) { return true; },
        [](TQUELDAPage&, int, bool equal) { return equal; });
}

bool TQUELDABTree::KeyExistsForRecord(const std::uint8_t* key, std::int32_t recordNumber)
{
    return WalkToLeaf(
        C, key,
        [this](const std::uint8_t* separator, TQUELDAPage& child) {
            return child.NumberOfKeys() > 0 && C.CompareKeys(separator, child.GetKey(1), C.KeySize()) == 0;
        },
        [recordNumber](TQUELDAPage& leaf, int pos, bool equal) {
            return equal && leaf.GetRecordNumber(pos) == recordNumber;
        });
}

bool TQUELDABTree::VerifyIndexPage(std::int32_t pageNumber, const std::uint8_t* expectedFirstKey,
                                   std::int32_t expectedCount)
{
    return VerifySubtree(pageNumber, expectedFirstKey, expectedCount, 1);
}

bool TQUELDABTree::VerifySubtree(std::int32_t pageNumber, const std::uint8_t* expectedFirstKey,
                                 std::int32_t expectedCount, int depth)
{
    if (depth > static_cast<int>(QUELDAMaxIndexLevels))
        return false;
    // A page at a time: a verify of a large index stops where the work is
    // cancelled (it reads only).
    QUELDACheckCancel();
    TPageHold page(C);
    if (!C.GetIndexPage(pageNumber, page.ref()) && !C.GetIndexPage(pageNumber, page.ref()))
        return false;
    const int n = page->NumberOfKeys();
    if (n == 0)
        return false;
    if (expectedFirstKey != nullptr && C.CompareKeys(page->GetKey(1), expectedFirstKey, C.KeySize()) != 0)
        return false;
    for (int i = 2; i <= n; ++i)
        if (C.CompareKeys(page->GetKey(i - 1), page->GetKey(i), C.KeySize()) >= 0)
            return false;
    std::int32_t sum = 0;
    if (page->IsLeaf()) {
        const std::int32_t used = C.PhysicalRecordsUsed();
        for (int i = 1; i <= n; ++i) {
            const std::int32_t r = page->GetRecordNumber(i);
            if (r < 1 || r > used)
                return false;
        }
        sum = n;
    } else {
        for (int i = 1; i <= n; ++i) {
            const std::int32_t count = page->GetLowerKeyCount(i);
            if (!VerifySubtree(page->GetRecordNumber(i), page->GetKey(i), count, depth + 1))
                return false;
            sum += count;
        }
    }
    return C.NoKeyStatistics() || expectedCount < 0 || sum == expectedCount;
}
