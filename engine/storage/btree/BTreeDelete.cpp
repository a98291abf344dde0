// Key deletion from a B-tree: one descent that finds the key, the key
// counts lowered along its path, removal from the leaf, removal of emptied
// leaves from their chain and parent, merging or balancing of under-full
// interior pages with a neighbour under the same parent, and collapse of a
// root with one child.
// Leaves are never merged: a leaf may keep a single key. A key whose new
// value stays inside its leaf moves there after the same one descent.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/btree/BTree.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/btree/BTreeShared.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/btree/PageHold.h"
#include "engine/storage/btree/PageSearch.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

using kvx::TPageHold;

namespace {

// The interior pages a descent passed, root first, with the entry taken on
// each, held until their key counts are lowered; what is still held is
// given back on every path out, errors included.
class TDescentPath {
public:
    explicit TDescentPath(TQUELDACursor& cursor) : cursor_(cursor) {}
    ~TDescentPath() { PutAll(); }
    TDescentPath(const TDescentPath&) = delete;
    TDescentPath& operator=(const TDescentPath&) = delete;

    // A page is pushed after the cursor's level check (DescendLevel):
    // fewer than QUELDAMaxIndexLevels of them.
    void Push(TQUELDAPage* page, int entry) { steps_[size_++] = {page, entry}; }
    std::size_t Size() const { return size_; }
    TQUELDAPage& Page(std::size_t i) const { return *steps_[i].page; }
    int Entry(std::size_t i) const { return steps_[i].entry; }
    void Put(std::size_t i) { cursor_.PutPage(std::exchange(steps_[i].page, nullptr)); }
    void PutAll()
    {
        for (std::size_t i = 0; i < size_; ++i)
            if (steps_[i].page != nullptr)
                Put(i);
        size_ = 0;
    }

private:
    struct TStep {
        TQUELDAPage* page = nullptr;
        int entry = 0;
    };
    TQUELDACursor& cursor_;
    std::array<TStep, QUELDAMaxIndexLevels> steps_{};
    std::size_t size_ = 0;
};

// Descends to the leaf that holds `key`, by the entries and with the retry
// of KeyExists (BTreeVerify.cpp): a fetch that asks for a repeat starts the
// walk again at the root. The interior pages passed stay held in `path`,
// the leaf in `page`; the cursor's descent path (parent pages, the entry
// taken on each level) is set as the removal's underflow handling reads
// it. False when the index has no root or the leaf lacks the key; no page
// has changed then.
bool DescendToKey(TQUELDACursor& c, const std::uint8_t* key, TDescentPath& path, TPageHold& page)
{
    for (;;) {
        path.PutAll();
        page.reset();
        bool retry = false;
        if (!c.GetRootPage(page.ref(), retry)) {
            if (retry)
                continue;
            return false;
        }
        c.SetCurIndexLevel(1);
        c.ClearParentPages();
        c.ClearKeyCounters();
        for (;;) {
            if (page->NumberOfKeys() == 0)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, c.ErrorContext());
            const kvx::TPageSearch s = kvx::BisectPage(c.KeyInfo(), *page, key, c.KeySize());
            const int pos = kvx::LastNotAbove(s);
            c.SetKeyCounter(pos);
            if (page->IsLeaf())
                return s.equal;
            TPageHold child(c);
            if (!c.GetIndexPage(page->GetRecordNumber(pos), child.ref()))
                break; // the cache read the table again: from the root
            c.DescendLevel();
            const std::int32_t parent = static_cast<std::int32_t>(page->Number());
            c.SetParentPage(parent);
            path.Push(page.release(), pos);
            page.reset(child.release());
        }
    }
}

} // namespace

void TQUELDABTree::DeleteKey(const std::uint8_t* key)
{
    if (!DeleteKeyIfPresent(key))
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
}

bool TQUELDABTree::DeleteKeyIfPresent(const std::uint8_t* key)
{
    DropPlaceOfIndex();
    // One descent finds the key; only then do the counts of the pages it
    // passed go down (root first, each page given back after its change)
    // and the key leave its leaf.
    TDescentPath path(C);
    TPageHold leaf(C);
    if (!DescendToKey(C, key, path, leaf))
        return false;
    for (std::size_t i = 0; i < path.Size(); ++i) {
        path.Page(i).DecLowerKeyCount(path.Entry(i));
        path.Put(i);
    }
    DeleteKeyFromPage(*leaf);
    return true;
}

void TQUELDABTree::MoveKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber)
{
    DropPlaceOfIndex();
    TDescentPath path(C);
    TPageHold leaf(C);
    if (!DescendToKey(C, oldKey, path, leaf))
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    const int entry = C.GetKeyCounter();
    const int n = leaf->NumberOfKeys();
    // The leaf's first and last key stay, so no separator above changes, and
    // every separator on the way is the first key of its child: the new key
    // is above the one the descent took on each level and below the next.
    const bool inLeaf = leaf->IsLeaf() && entry > 1 && entry < n &&
                        kvx::CompareIndexKeys(C.KeyInfo(), leaf->GetKey(1), newKey, C.KeySize()) < 0 &&
                        kvx::CompareIndexKeys(C.KeyInfo(), newKey, leaf->GetKey(n), C.KeySize()) < 0;
    if (!inLeaf) {
        for (std::size_t i = 0; i < path.Size(); ++i) {
            path.Page(i).DecLowerKeyCount(path.Entry(i));
            path.Put(i);
        }
        DeleteKeyFromPage(*leaf);
        leaf.reset();
        InsertKeyFromRoot(newKey, recordNumber);
        return;
    }
    // The cursor's descent path (parent pages, the entry taken on each
    // level) is the one the insert's descent would leave for a split.
    path.PutAll();
    DeleteKeyFromPage(*leaf);
    C.SetKeyCounter(FindInsertPosition(*leaf, newKey));
    InsertKeyIntoPage(*leaf, newKey, recordNumber, 0);
}

void TQUELDABTree::DeleteKeyFromPage(TQUELDAPage& page)
{
    int entry = C.GetKeyCounter();
    if (entry < 1 || entry > page.NumberOfKeys())
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    page.AdjustCompression(entry, false, false);
    page.DeleteKey(entry);
    C.SetKeyCounter(entry);
    if (page.NumberOfKeys() > 0)
        PropagateFirstKey(page);
    if (page.NumberOfKeys() == 0) {
        // An interior page that was left under-full (its parent had no
        // second entry) can lose its last key too; it leaves the tree like
        // an empty leaf.
        HandleEmptyLeaf(page);
    } else if (!page.IsLeaf() && page.NumberOfKeys() < page.MaximumKeys() / 2) {
        HandleInteriorUnderflow(page);
    }
}

void TQUELDABTree::HandleEmptyLeaf(TQUELDAPage& page)
{
    const std::int32_t parentNum = C.GetParentPage();
    if (parentNum == 0) {
        C.ReleaseIndexPage(page);
        C.SetRootPageNumber(0);
        return;
    }
    Unlink(page);
    C.ReleaseIndexPage(page);
    TPageHold parent(C, &FetchPage(parentNum));
    kvx::TLevelUp up(C);
    DeleteKeyFromPage(*parent);
}

void TQUELDABTree::HandleInteriorUnderflow(TQUELDAPage& page)
{
    const std::int32_t parentNum = C.GetParentPage();
    if (parentNum == 0) {
        // The root hands its role to its only child.
        if (page.NumberOfKeys() != 1)
            return;
        TPageHold child(C, &FetchPage(page.GetRecordNumber(1)));
        child->SetPageType(child->IsLeaf() ? QUELDA_PAGEROOTLEAF : QUELDA_PAGEROOT);
        child->SetLeftNumber(0);
        child->SetRightNumber(0);
        C.SetRootPageNumber(static_cast<std::int32_t>(child->Number()));
        C.ReleaseIndexPage(page);
        return;
    }
    TPageHold parent(C, &FetchPage(parentNum));
    kvx::TLevelUp up(C);
    const int b = C.GetKeyCounter();
    const int m = parent->NumberOfKeys();
    // A page that is its parent's only child has no neighbour under the same
    // parent; one under another parent has no entry here to take its count.
    // It stays under-full.
    if (m < 2)
        return;
    const int maximum = page.MaximumKeys();
    if (b > 1) {
        if (page.LeftNumber() == 0)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
        TPageHold left(C, &FetchPage(page.LeftNumber()));
        if (page.NumberOfKeys() + left->NumberOfKeys() < maximum) {
            MergeIntoLeft(page, *left);
            parent->SetLowerKeyCount(b - 1, left->TotalLowerKeyCount());
            C.SetKeyCounter(b);
            DeleteKeyFromPage(*parent);
        } else {
            Balance(*left, page, true);
            parent->UpdateKey(page.GetKey(1), b);
            parent->SetLowerKeyCount(b, page.TotalLowerKeyCount());
            parent->SetLowerKeyCount(b - 1, left->TotalLowerKeyCount());
        }
        return;
    }
    if (page.RightNumber() == 0)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    TPageHold right(C, &FetchPage(page.RightNumber()));
    if (page.NumberOfKeys() + right->NumberOfKeys() < maximum) {
        MergeIntoRight(page, *right);
        parent->UpdateKey(right->GetKey(1), b + 1);
        parent->SetLowerKeyCount(b + 1, right->TotalLowerKeyCount());
        C.SetKeyCounter(b);
        DeleteKeyFromPage(*parent);
    } else {
        Balance(page, *right, false);
        parent->SetLowerKeyCount(b, page.TotalLowerKeyCount());
        parent->UpdateKey(right->GetKey(1), b + 1);
        parent->SetLowerKeyCount(b + 1, right->TotalLowerKeyCount());
    }
}

void TQUELDABTree::MergeIntoLeft(TQUELDAPage& page, TQUELDAPage& left)
{
    for (int i = 1; i <= page.NumberOfKeys(); ++i)
        kvx::AppendEntry(left, page, i);
    kvx::RebuildCompression(left);
    Unlink(page);
    C.ReleaseIndexPage(page);
}

void TQUELDABTree::MergeIntoRight(TQUELDAPage& page, TQUELDAPage& right)
{
    for (int i = 1; i <= page.NumberOfKeys(); ++i)
        kvx::InsertEntry(right, i - 1, page, i);
    kvx::RebuildCompression(right);
    Unlink(page);
    C.ReleaseIndexPage(page);
}

void TQUELDABTree::Balance(TQUELDAPage& left, TQUELDAPage& right, bool leftKeepsMore)
{
    // The entries of both pages in order, shared out again.
    struct TEntry {
        std::vector<std::uint8_t> key;
        std::int32_t number;
        std::int32_t count;
    };
    std::vector<TEntry> entries;
    for (TQUELDAPage* p : {&left, &right})
        for (int i = 1; i <= p->NumberOfKeys(); ++i)
            entries.push_back({std::vector<std::uint8_t>(p->GetKey(i), p->GetKey(i) + C.KeySize()),
                               p->GetRecordNumber(i), p->GetLowerKeyCount(i)});
    const int total = static_cast<int>(entries.size());
    const int more = total - total / 2;
    const int leftCount = leftKeepsMore ? more : total - more;
    left.SetNumberOfKeys(0);
    right.SetNumberOfKeys(0);
    for (int i = 0; i < total; ++i) {
        TQUELDAPage& dest = i < leftCount ? left : right;
        int at = dest.NumberOfKeys();
        dest.InsertKey(entries[i].key.data(), at);
        dest.SetRecordNumber(at, entries[i].number);
        dest.SetLowerKeyCount(at, entries[i].count);
    }
    kvx::RebuildCompression(left);
    kvx::RebuildCompression(right);
}

void TQUELDABTree::Unlink(TQUELDAPage& page)
{
    const std::int32_t leftNum = page.LeftNumber();
    const std::int32_t rightNum = page.RightNumber();
    if (rightNum != 0) {
        TPageHold right(C, &FetchPage(rightNum));
        right->SetLeftNumber(leftNum);
    }
    if (leftNum != 0) {
        TPageHold left(C, &FetchPage(leftNum));
        left->SetRightNumber(rightNum);
    }
    page.SetLeftNumber(0);
    page.SetRightNumber(0);
}
