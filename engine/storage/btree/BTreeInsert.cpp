// Key insertion into a B-tree: descent that raises the key counts on the
// way down, insertion into the leaf, page splits passed up to the parent
// (a new root when the root splits) and propagation of a changed first key
// into the separators above it; keys in ascending order appended at the
// tree's right edge without a descent.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/btree/BTree.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/btree/BTreeShared.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/tablefiles/IndexFile.h"
#include "engine/storage/btree/PageHold.h"
#include "engine/storage/btree/PageSearch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using kvx::TPageHold;

// The tree's right edge while InsertKeys appends to it: the pages from the
// root down to the rightmost leaf, the index's greatest key, and the keys
// appended to the leaf since the interior pages of the edge last took
// their counts. A descent would have raised the last entry's count of each
// of those pages by one per key; they take the sum at once before a split
// or another insert reads or changes them, and at the end.
struct TQUELDABTree::TRightEdge {
    std::vector<std::int32_t> Pages; // root first; empty: to be found again
    TQUELDAKeyBuffer Last{};
    bool HasLast = false;
    std::int32_t Pending = 0;
};

TQUELDAPage& TQUELDABTree::FetchPage(std::int32_t pageNum)
{
    // The writer holds the table's write lock: a fetch that still asks for
    // a repeat gets one more try.
    TQUELDAPage* page = nullptr;
    if (!C.GetIndexPage(pageNum, page) && !C.GetIndexPage(pageNum, page))
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    return *page;
}

kvx::TPageSearch TQUELDABTree::SearchForInsert(TQUELDAPage& page, const std::uint8_t* key)
{
    // On the tree's right edge a key above the page's last one (keys that
    // arrive in order) goes after it without a search.
    const int n = page.NumberOfKeys();
    return page.RightNumber() == 0 && n > 0 &&
                   kvx::CompareIndexKeys(C.KeyInfo(), page.GetKey(n), key, C.KeySize()) < 0
               ? kvx::TPageSearch{n, false}
               : kvx::BisectPage(C.KeyInfo(), page, key, C.KeySize());
}

int TQUELDABTree::FindInsertPosition(TQUELDAPage& page, const std::uint8_t* key)
{
    const kvx::TPageSearch s = SearchForInsert(page, key);
    if (!page.IsLeaf())
        return kvx::LastNotAbove(s);
    return s.equal ? s.below + 1 : s.below;
}

void TQUELDABTree::InsertKey(const std::uint8_t* key, std::int32_t recordNumber)
{
    DropPlaceOfIndex();
    InsertKeyFromRoot(key, recordNumber);
}

bool TQUELDABTree::FindInsertPlace(const std::uint8_t* key)
{
    const std::uint8_t index = C.IndexPos();
    if (FPlaces.size() <= index)
        FPlaces.resize(index + 1u);
    TInsertPlace& place = FPlaces[index];
    DropPlace(place);
    // KeyExists's walk (a page that asks for a repeat starts it again from
    // the root; an empty page is a damaged index), taking on each page the
    // entry InsertKeyFromRoot's descent takes: the search gives the same
    // entry either way, and on the right edge a key above the page's last
    // one needs no search. The pages stay taken for the insert, unless an
    // equal key or a failure ends the walk.
    for (;;) {
        kvx::TScopeGuard giveBack([&] { DropPlace(place); });
        TQUELDAPage* page = nullptr;
        bool retry = false;
        if (!C.GetRootPage(page, retry)) {
            if (retry)
                continue;
            return false;
        }
        place.Held.push_back(page);
        const auto root = static_cast<std::int32_t>(page->Number());
        for (std::size_t level = 1;; ++level) {
            if (page->NumberOfKeys() == 0 || level > QUELDAMaxIndexLevels)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
            const kvx::TPageSearch s = SearchForInsert(*page, key);
            if (page->IsLeaf()) {
                if (s.equal)
                    return true;
                place.Entries.push_back(s.below);
                place.Root = root;
                place.Key.assign(key, key + C.KeySize());
                giveBack.Dismiss();
                return false;
            }
            const int pos = kvx::LastNotAbove(s);
            place.Entries.push_back(pos);
            TQUELDAPage* child = nullptr;
            if (!C.GetIndexPage(page->GetRecordNumber(pos), child)) {
                retry = true;
                break;
            }
            place.Held.push_back(child);
            page = child;
        }
    }
}

void TQUELDABTree::DropPlace(TInsertPlace& place)
{
    for (TQUELDAPage* page : place.Held)
        C.PutPage(page);
    place.Held.clear();
    place.Entries.clear();
    place.Root = 0;
}

void TQUELDABTree::DropPlaceOfSelectedIndex()
{
    const std::uint8_t index = C.IndexPos();
    if (index < FPlaces.size() && !FPlaces[index].Held.empty())
        DropPlace(FPlaces[index]);
}

void TQUELDABTree::ForgetInsertPlaces()
{
    for (TInsertPlace& place : FPlaces)
        if (!place.Held.empty())
            DropPlace(place);
}

void TQUELDABTree::InsertKeyAtPlace(const std::uint8_t* key, std::int32_t recordNumber)
{
    const std::uint8_t index = C.IndexPos();
    const std::uint16_t keySize = C.KeySize();
    if (index >= FPlaces.size() || FPlaces[index].Held.empty()) {
        InsertKeyFromRoot(key, recordNumber);
        return;
    }
    TInsertPlace& place = FPlaces[index];
    // Taken once, whatever comes of it: the pages the descent below has not
    // taken over go back.
    std::vector<TQUELDAPage*> held;
    held.swap(place.Held);
    std::size_t taken = 0;
    kvx::TScopeGuard giveBack([&] {
        for (std::size_t i = taken; i < held.size(); ++i)
            C.PutPage(held[i]);
        held.clear();
        place.Held.swap(held);
        place.Entries.clear();
        place.Root = 0;
    });
    if (held.size() != place.Entries.size() || place.Key.size() != keySize ||
        std::memcmp(place.Key.data(), key, keySize) != 0 || place.Root != C.GetRootPageNumber()) {
        InsertKeyFromRoot(key, recordNumber);
        return;
    }
    // InsertKeyFromRoot's descent with the pages and entries found: the
    // same counts raised, the same path left for a split or a new first key.
    C.SetCurIndexLevel(1);
    C.ClearParentPages();
    C.ClearKeyCounters();
    TPageHold page(C, held[0]);
    taken = 1;
    if (page->PageType() != QUELDA_PAGEROOT && page->PageType() != QUELDA_PAGEROOTLEAF)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    const std::size_t last = held.size() - 1;
    for (std::size_t level = 0; level < last; ++level) {
        const int pos = place.Entries[level];
        if (page->IsLeaf() || pos < 1 || pos > page->NumberOfKeys() ||
            page->GetRecordNumber(pos) != static_cast<std::int32_t>(held[level + 1]->Number()))
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
        C.SetKeyCounter(pos);
        page->IncLowerKeyCount(pos);
        const std::int32_t parent = static_cast<std::int32_t>(page->Number());
        page.reset(held[level + 1]);
        taken = level + 2;
        C.DescendLevel();
        C.SetParentPage(parent);
    }
    const int after = place.Entries[last];
    if (!page->IsLeaf() || after < 0 || after > page->NumberOfKeys())
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    C.SetKeyCounter(after);
    InsertKeyIntoPage(*page, key, recordNumber, 0);
}

void TQUELDABTree::InsertKeys(std::size_t count, const TKeyAt& keyAt)
{
    DropPlaceOfIndex();
    TRightEdge edge;
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t number = 0;
        const std::uint8_t* key = keyAt(i, number);
        AddInOrder(edge, key, number);
    }
    SettleRightEdge(edge);
}

void TQUELDABTree::AddInOrder(TRightEdge& edge, const std::uint8_t* key, std::int32_t number)
{
    if (AppendAtRightEdge(edge, key, number))
        return;
    // Not above the greatest key, or the index is empty: a descent.
    SettleRightEdge(edge);
    edge.Pages.clear();
    InsertKeyFromRoot(key, number);
    if (!edge.HasLast) {
        std::memcpy(edge.Last.data(), key, C.KeySize());
        edge.HasLast = true;
    }
}

bool TQUELDABTree::AppendAtRightEdge(TRightEdge& edge, const std::uint8_t* key, std::int32_t number)
{
    if (!edge.HasLast && !FindRightEdge(edge))
        return false;
    // The descent would take the last entry of every page on its way (the
    // key is above each of them) and insert after the leaf's last key.
    if (kvx::CompareIndexKeys(C.KeyInfo(), edge.Last.data(), key, C.KeySize()) >= 0)
        return false;
    if (edge.Pages.empty())
        FindRightEdge(edge);
    TPageHold leaf(C, &FetchPage(edge.Pages.back()));
    const int n = leaf->NumberOfKeys();
    if (!leaf->IsLeaf() || n == 0 || leaf->RightNumber() != 0)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    // Not the leaf's first entry: no first key changes above it.
    const int entry = PutEntry(*leaf, n, key, number, 0);
    std::memcpy(edge.Last.data(), key, C.KeySize());
    ++edge.Pending;
    if (leaf->PageDataOverflowed()) {
        SettleRightEdge(edge);
        C.SetKeyCounter(entry);
        edge.Pages.clear();
        SplitOverflowedPage(*leaf);
    }
    return true;
}

bool TQUELDABTree::FindRightEdge(TRightEdge& edge)
{
    edge.Pages.clear();
    const std::int32_t root = C.GetRootPageNumber();
    if (root == 0)
        return false;
    TPageHold page(C, &FetchPage(root));
    if (page->PageType() != QUELDA_PAGEROOT && page->PageType() != QUELDA_PAGEROOTLEAF)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    for (;;) {
        const int n = page->NumberOfKeys();
        if (n == 0 || edge.Pages.size() >= QUELDAMaxIndexLevels)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
        edge.Pages.push_back(static_cast<std::int32_t>(page->Number()));
        if (page->IsLeaf()) {
            std::memcpy(edge.Last.data(), page->GetKey(n), C.KeySize());
            edge.HasLast = true;
            return true;
        }
        page.reset(&FetchPage(page->GetRecordNumber(n)));
    }
}

void TQUELDABTree::SettleRightEdge(TRightEdge& edge)
{
    // The counts go in, and the descent path is the one a descent to the
    // rightmost leaf leaves (its leaf's entry still to be set).
    if (edge.Pages.empty())
        return;
    C.SetCurIndexLevel(1);
    C.ClearParentPages();
    C.ClearKeyCounters();
    for (std::size_t level = 0; level + 1 < edge.Pages.size(); ++level) {
        TPageHold page(C, &FetchPage(edge.Pages[level]));
        const int n = page->NumberOfKeys();
        C.SetKeyCounter(n);
        if (edge.Pending > 0)
            page->SetLowerKeyCount(n, page->GetLowerKeyCount(n) + edge.Pending);
        C.DescendLevel();
        C.SetParentPage(edge.Pages[level]);
    }
    edge.Pending = 0;
}

void TQUELDABTree::InsertKeyFromRoot(const std::uint8_t* key, std::int32_t recordNumber)
{
    const std::int32_t root = C.GetRootPageNumber();
    if (root == 0) {
        TQUELDAPage* allocated = nullptr;
        C.AllocateIndexPage(allocated);
        TPageHold page(C, allocated);
        page->SetPageType(QUELDA_PAGEROOTLEAF);
        int entry = 0;
        page->InsertKey(key, entry);
        page->SetRecordNumber(entry, recordNumber);
        page->AdjustCompression(entry, true, false);
        C.SetRootPageNumber(static_cast<std::int32_t>(page->Number()));
        return;
    }
    C.SetCurIndexLevel(1);
    C.ClearParentPages();
    C.ClearKeyCounters();
    TPageHold page(C, &FetchPage(root));
    if (page->PageType() != QUELDA_PAGEROOT && page->PageType() != QUELDA_PAGEROOTLEAF)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    while (!page->IsLeaf()) {
        if (page->NumberOfKeys() == 0)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
        const int pos = FindInsertPosition(*page, key);
        C.SetKeyCounter(pos);
        page->IncLowerKeyCount(pos);
        const std::int32_t parent = static_cast<std::int32_t>(page->Number());
        page.reset(&FetchPage(page->GetRecordNumber(pos)));
        C.DescendLevel();
        C.SetParentPage(parent);
    }
    C.SetKeyCounter(FindInsertPosition(*page, key));
    InsertKeyIntoPage(*page, key, recordNumber, 0);
}

int TQUELDABTree::PutEntry(TQUELDAPage& page, int after, const std::uint8_t* key, std::int32_t number,
                           std::int32_t lowerCount)
{
    int entry = after;
    page.InsertKey(key, entry);
    page.SetRecordNumber(entry, number);
    page.SetLowerKeyCount(entry, lowerCount);
    page.AdjustCompression(entry, true, false);
    return entry;
}

void TQUELDABTree::InsertKeyIntoPage(TQUELDAPage& page, const std::uint8_t* key, std::int32_t number,
                                     std::int32_t lowerCount)
{
    C.SetKeyCounter(PutEntry(page, C.GetKeyCounter(), key, number, lowerCount));
    PropagateFirstKey(page);
    if (page.PageDataOverflowed())
        SplitOverflowedPage(page);
}

void TQUELDABTree::SplitOverflowedPage(TQUELDAPage& page)
{
    TQUELDAPage* allocated = nullptr;
    C.AllocateIndexPage(allocated);
    TPageHold split(C, allocated);
    const std::uint8_t type = page.PageType();
    SplitPage(page, *split);
    if (type == QUELDA_PAGEROOT || type == QUELDA_PAGEROOTLEAF) {
        C.AllocateIndexPage(allocated);
        TPageHold root(C, allocated);
        root->SetPageType(QUELDA_PAGEROOT);
        C.SetRootPageNumber(static_cast<std::int32_t>(root->Number()));
        int at = 0;
        root->InsertKey(page.GetKey(1), at);
        root->SetRecordNumber(at, static_cast<std::int32_t>(page.Number()));
        root->SetLowerKeyCount(at, page.TotalLowerKeyCount());
        root->InsertKey(split->GetKey(1), at);
        root->SetRecordNumber(at, static_cast<std::int32_t>(split->Number()));
        root->SetLowerKeyCount(at, split->TotalLowerKeyCount());
        C.SetKeyCounter(2);
        return;
    }
    const std::int32_t parentNum = C.GetParentPage();
    if (parentNum == 0)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    TPageHold parent(C, &FetchPage(parentNum));
    kvx::TLevelUp up(C);
    parent->SetLowerKeyCount(C.GetKeyCounter(), page.TotalLowerKeyCount());
    InsertKeyIntoPage(*parent, split->GetKey(1), static_cast<std::int32_t>(split->Number()),
                      split->TotalLowerKeyCount());
}

void TQUELDABTree::SplitPage(TQUELDAPage& page, TQUELDAPage& newPage)
{
    const int n = page.NumberOfKeys();
    const int keep = n - n / 2;
    const std::uint8_t type = page.IsLeaf() ? QUELDA_PAGELEAF : QUELDA_PAGEINTERIOR;
    page.SetPageType(type);
    newPage.SetPageType(type);
    for (int i = keep + 1; i <= n; ++i)
        kvx::AppendEntry(newPage, page, i);
    for (int i = n; i > keep; --i) {
        int at = i;
        page.DeleteKey(at);
    }

    newPage.SetLeftNumber(static_cast<std::int32_t>(page.Number()));
    newPage.SetRightNumber(page.RightNumber());
    if (page.RightNumber() != 0) {
        TPageHold right(C, &FetchPage(page.RightNumber()));
        right->SetLeftNumber(static_cast<std::int32_t>(newPage.Number()));
    }
    page.SetRightNumber(static_cast<std::int32_t>(newPage.Number()));
    kvx::RebuildCompression(page);
    kvx::RebuildCompression(newPage);

    // Compressed leaves split by size: what the counts leave too large moves.
    if (page.IsLeaf() && page.KeyFormat().CompressionType != 0) {
        while (page.PageDataOverflowed() && page.NumberOfKeys() > 1) {
            kvx::InsertEntry(newPage, 0, page, page.NumberOfKeys());
            int last = page.NumberOfKeys();
            page.DeleteKey(last);
            kvx::RebuildCompression(page);
            kvx::RebuildCompression(newPage);
        }
        while (newPage.PageDataOverflowed() && newPage.NumberOfKeys() > 1) {
            kvx::AppendEntry(page, newPage, 1);
            int first = 1;
            newPage.DeleteKey(first);
            kvx::RebuildCompression(page);
            kvx::RebuildCompression(newPage);
        }
    }
    if (page.PageDataOverflowed() || newPage.PageDataOverflowed())
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
}

void TQUELDABTree::PropagateFirstKey(TQUELDAPage& page)
{
    if (C.GetKeyCounter() != 1 || page.NumberOfKeys() == 0)
        return;
    TQUELDAKeyBuffer first;
    std::memcpy(first.data(), page.GetKey(1), C.KeySize());
    const std::uint8_t level = C.CurIndexLevel();
    while (C.GetParentPage() != 0) {
        TPageHold parent(C, &FetchPage(C.GetParentPage()));
        C.AscendLevel();
        const int entry = C.GetKeyCounter() > 0 ? C.GetKeyCounter() : 1;
        parent->UpdateKey(first.data(), entry);
        if (entry != 1)
            break;
    }
    C.SetCurIndexLevel(level);
}

void TQUELDABTree::BuildFromSorted(const TSortedWalk& walk)
{
    DropPlaceOfIndex();
    if (C.GetRootPageNumber() != 0) {
        TRightEdge edge;
        walk([&](const std::uint8_t* key, std::int32_t number) { AddInOrder(edge, key, number); });
        SettleRightEdge(edge);
        return;
    }
    // The page being filled on each level, leaves first. A level above the
    // leaves exists once a page below it was closed.
    std::vector<std::unique_ptr<TPageHold>> levels;
    // Pages taken from the free chain are journalled ahead in batches that
    // double (at most as many pages journalled as the build takes, and a
    // sync of the journal per batch instead of per flush of a full cache).
    std::size_t journalledAhead = 0;
    std::size_t aheadBatch = 16;
    bool chainLeft = true;
    auto open = [&](std::size_t level) {
        if (chainLeft && journalledAhead == 0) {
            journalledAhead = C.TableManager()->IndexFile().JournalFreePagesAhead(aheadBatch);
            aheadBatch = std::min<std::size_t>(2 * aheadBatch, 4096);
            chainLeft = journalledAhead > 0;
        }
        if (journalledAhead > 0)
            --journalledAhead;
        TQUELDAPage* allocated = nullptr;
        C.AllocateIndexPage(allocated);
        auto page = std::make_unique<TPageHold>(C, allocated);
        (*page)->SetPageType(level == 0 ? QUELDA_PAGELEAF : QUELDA_PAGEINTERIOR);
        return page;
    };
    std::function<void(std::size_t, const std::uint8_t*, std::int32_t, std::int32_t)> add;
    // The level's page passes its first key, number and count up.
    auto close = [&](std::size_t level) {
        TQUELDAPage& page = **levels[level];
        if (page.NumberOfKeys() == 0)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
        TQUELDAKeyBuffer first;
        std::memcpy(first.data(), page.GetKey(1), C.KeySize());
        add(level + 1, first.data(), static_cast<std::int32_t>(page.Number()), page.TotalLowerKeyCount());
    };
    add = [&](std::size_t level, const std::uint8_t* key, std::int32_t number, std::int32_t lowerCount) {
        if (level == levels.size()) {
            if (level >= QUELDAMaxIndexLevels)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
            levels.push_back(open(level));
        }
        TQUELDAPage* page = levels[level]->get();
        const int entry = PutEntry(*page, page->NumberOfKeys(), key, number, lowerCount);
        if (!page->PageDataOverflowed())
            return;
        // Full: the page closes without the entry, which starts the next.
        int last = entry;
        page->AdjustCompression(last, false, false);
        page->DeleteKey(last);
        close(level);
        std::unique_ptr<TPageHold> next = open(level);
        (*next)->SetLeftNumber(static_cast<std::int32_t>(page->Number()));
        page->SetRightNumber(static_cast<std::int32_t>((*next)->Number()));
        levels[level] = std::move(next);
        page = levels[level]->get();
        PutEntry(*page, 0, key, number, lowerCount);
        if (page->PageDataOverflowed())
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, C.ErrorContext());
    };
    walk([&](const std::uint8_t* key, std::int32_t number) { add(0, key, number, 0); });
    for (std::size_t level = 0; level < levels.size(); ++level) {
        if (level + 1 < levels.size()) {
            close(level);
            continue;
        }
        // The only page of the top level is the root.
        TQUELDAPage& root = **levels[level];
        root.SetPageType(level == 0 ? QUELDA_PAGEROOTLEAF : QUELDA_PAGEROOT);
        C.SetRootPageNumber(static_cast<std::int32_t>(root.Number()));
    }
}
