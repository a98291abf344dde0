// Key searches of the table cursor: keys built from records, the descent
// from the root with sequence numbers taken from the interior entries' key
// counts, positioning on a key or on the Nth record, and the one-key steps
// along the leaf chain. A page fetch that answers retry restarts the whole
// search from the root; the position is committed only after a clean walk.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/btree/PageHold.h"
#include "engine/storage/btree/PageSearch.h"
#include "engine/storage/btree/RetryCount.h"
#include "engine/storage/filters/Filter.h"

#include <algorithm>
#include <cstring>

using kvx::TPageHold;

namespace {

// True when one of the `span` positions after `from` in the direction of
// `step` (from + step .. from + span * step) is set; a word at a time.
bool ReadAheadViewShowsWithin(const TQUELDASparseBitmap& view, std::int32_t from, std::int32_t step, std::int32_t span)
{
    std::int32_t r = from + step;
    for (std::int32_t left = span; left > 0 && r >= 1 && r <= view.BitCount();) {
        const std::int32_t bit = (r - 1) & 31;
        // The positions of r's word from r on in the walk's direction.
        const std::int32_t n = std::min(step > 0 ? 32 - bit : bit + 1, left);
        std::uint32_t mask = n >= 32 ? ~0u : (1u << n) - 1u;
        mask = step > 0 ? mask << bit : mask << (bit + 1 - n);
        if ((view.WordAt(r) & mask) != 0)
            return true;
        left -= n;
        r += step * n;
    }
    return false;
}

} // namespace

void TQUELDACursor::GetKeyValues(const std::uint8_t* record, std::uint8_t* key) const
{
    kvx::BuildRecordKey(FKey, record, key);
}

int TQUELDACursor::CompareKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) const
{
    return kvx::CompareIndexKeys(FKey, key1, key2, length);
}

const std::uint8_t* TQUELDACursor::GetCurrentKey()
{
    if (!FCurrentPage || FCurrentPage->NumberOfKeys() == 0 || FCurKeyCounter < 1 ||
        FCurKeyCounter > FCurrentPage->NumberOfKeys())
        return nullptr;
    return FCurrentPage->GetKey(FCurKeyCounter);
}

bool TQUELDACursor::InRange(const std::uint8_t* key) const
{
    return !FRangeInEffect ||
           (CompareKeys(key, FBeginBuffer.data(), FKey.KeySize) >= 0 &&
            CompareKeys(key, FEndBuffer.data(), FKey.KeySize) <= 0);
}

const std::uint8_t* TQUELDACursor::FilterKeyBound(bool last) const
{
    if (!FFiltersInEffect || FRangeInEffect || IsPhysicalNavigation())
        return nullptr;
    if (!FFilterKeys.empty() && FFilterKeyIndexPos == FKey.IndexPos)
        return last ? FFilterKeys.back().Key.data() : FFilterKeys.front().Key.data();
    if (FConditionRanges.empty())
        return nullptr;
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    for (const auto& f : FFilters)
        if (f->FIsActive && !f->FIsCallbackFilter && f->FFilterBitmap)
            ConditionBounds(f->FFilterTokens, begin, end);
    return last ? end : begin;
}

bool TQUELDACursor::WithinFilterKeys(const std::uint8_t* key, bool forward) const
{
    const std::uint8_t* bound = FilterKeyBound(forward);
    if (bound == nullptr)
        return true;
    const int cmp = CompareKeys(key, bound, FKey.KeySize);
    return forward ? cmp <= 0 : cmp >= 0;
}

bool TQUELDACursor::EntryVisible(TQUELDAPage& page, int entry) const
{
    return !FFiltersInEffect || FFilterBitmap.BitSet(page.GetRecordNumber(entry));
}

void TQUELDACursor::TakePosition(TQUELDAPage& page, int entry, std::int32_t seq, bool counted)
{
    FCurrentPage->CopyPosition(page, entry);
    FCurKeyCounter = entry;
    FSequenceNumber = seq;
    FSequencePending = !counted;
    FCurRecordNumber = page.GetRecordNumber(entry);
    FBOF = false;
    FEOF = false;
}

bool TQUELDACursor::DescendWithKey(const std::uint8_t* key, std::uint16_t length, TDescent kind,
                                   TQUELDAPage*& leaf, int& entry, std::int32_t& seq, bool& retry, bool& empty)
{
    leaf = nullptr;
    retry = false;
    empty = false;
    TPageHold page(*this);
    if (!GetRootPage(page.ref(), retry)) {
        empty = !retry;
        return false;
    }
    // Adding up the key counts of an interior page costs a walk over its
    // entries; a search that does not read the sequence number leaves it.
    const bool counting = kind == TDescent::Counting || kind == TDescent::CountingNearest;
    const bool nearest = kind == TDescent::CountingNearest || kind == TDescent::Nearest;
    seq = 1;
    for (std::size_t level = 1;; ++level) {
        const int n = page->NumberOfKeys();
        if (n == 0 || level > QUELDAMaxIndexLevels)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
        const kvx::TPageSearch s = kvx::BisectPage(FKey, *page, key, length);
        int pos = kvx::LastNotAbove(s);
        if (nearest && page->IsLeaf())
            pos = kvx::FirstNotBelow(s, n);
        if (counting)
            seq += page->GetPageKeyCount(pos);
        if (page->IsLeaf()) {
            entry = pos;
            leaf = page.release();
            return true;
        }
        const std::int32_t child = page->GetRecordNumber(pos);
        page.reset();
        if (!GetIndexPage(child, page.ref())) {
            retry = true;
            return false;
        }
    }
}

// --- Steps ----------------------------------------------------------------------------

bool TQUELDACursor::StepToSibling(TQUELDAPage*& page, int& entry, bool& retry, bool right)
{
    const std::int32_t number = right ? page->RightNumber() : page->LeftNumber();
    if (number == 0)
        return false;
    TQUELDAPage* sibling = nullptr;
    if (!GetIndexPage(number, sibling)) {
        retry = true;
        return false;
    }
    // Leaf siblings link back to each other; a page that does not is a
    // damaged link (it could lead round in a circle).
    const std::int32_t back = right ? sibling->LeftNumber() : sibling->RightNumber();
    if (!sibling->IsLeaf() || back != static_cast<std::int32_t>(page->Number())) {
        PutPage(sibling);
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
    }
    if (sibling->NumberOfKeys() == 0) {
        PutPage(sibling);
        retry = true;
        return false;
    }
    PutPage(page);
    page = sibling;
    entry = right ? 1 : sibling->NumberOfKeys();
    return true;
}

bool TQUELDACursor::StepToRightPage(TQUELDAPage*& page, int& entry, bool& retry)
{
    return StepToSibling(page, entry, retry, true);
}

bool TQUELDACursor::StepToLeftPage(TQUELDAPage*& page, int& entry, bool& retry)
{
    return StepToSibling(page, entry, retry, false);
}

const std::uint8_t* TQUELDACursor::NextFilterKey(const std::uint8_t* key, bool forward) const
{
    // The list serves as a map of the view only while it holds exactly the
    // view's records (a record read since may have left the view; its key
    // then leads to an entry that is not visible and the walk goes on).
    if (FFilterKeys.empty() || FFilterKeyIndexPos != FKey.IndexPos || FRangeInEffect || IsPhysicalNavigation() ||
        static_cast<std::int64_t>(FFilterKeys.size()) != FFilterRecordCount)
        return nullptr;
    // A walk through the view asks for the key after (before) the one it
    // was given last: that place is tried first, then the list searched.
    const auto count = static_cast<std::int32_t>(FFilterKeys.size());
    const std::int32_t hint = FFilterKeyPos;
    std::int32_t at = 0;
    if (forward) {
        // The first key after `key`.
        if (hint >= 0 && hint < count && CompareFilterKey(FFilterKeys[hint], key) > 0 &&
            (hint == 0 || CompareFilterKey(FFilterKeys[hint - 1], key) <= 0)) {
            at = hint;
        } else {
            at = static_cast<std::int32_t>(std::upper_bound(FFilterKeys.begin(), FFilterKeys.end(), key,
                                                            [](const std::uint8_t* k, const TQUELDAFilterKeyEntry& e) {
                                                                return CompareFilterKey(e, k) > 0;
                                                            }) -
                                           FFilterKeys.begin());
        }
        FFilterKeyPos = at + 1;
        return at < count ? FFilterKeys[at].Key.data() : nullptr;
    }
    // The last key before `key`.
    if (hint >= 0 && hint < count && CompareFilterKey(FFilterKeys[hint], key) < 0 &&
        (hint + 1 == count || CompareFilterKey(FFilterKeys[hint + 1], key) >= 0)) {
        at = hint;
    } else {
        at = static_cast<std::int32_t>(std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), key,
                                                        [](const TQUELDAFilterKeyEntry& e, const std::uint8_t* k) {
                                                            return CompareFilterKey(e, k) < 0;
                                                        }) -
                                       FFilterKeys.begin()) -
             1;
    }
    FFilterKeyPos = at - 1;
    return at >= 0 ? FFilterKeys[at].Key.data() : nullptr;
}

bool TQUELDACursor::JumpToFilterKey(TQUELDAPage*& page, std::int32_t& seq, int& entry, bool& retry, bool forward)
{
    const std::uint8_t* target = NextFilterKey(page->GetKey(entry), forward);
    if (target == nullptr)
        return false;
    // Keys of an index are unique (a record id closes the keys of one that
    // is not): the walk goes on from just before the first entry not before
    // (after) the target. A target on the same leaf is found in the leaf.
    const int n = page->NumberOfKeys();
    if (CompareKeys(target, page->GetKey(forward ? n : 1), FKey.KeySize) * (forward ? 1 : -1) <= 0) {
        const kvx::TPageSearch s = kvx::BisectPage(FKey, *page, target, FKey.KeySize);
        const int at = forward ? kvx::FirstNotBelow(s, n) : kvx::LastNotAbove(s);
        const int stand = forward ? at - 1 : at + 1;
        if (forward ? stand <= entry : stand >= entry)
            return false;
        seq += stand - entry;
        entry = stand;
        return true;
    }
    // A sparse view's next key mostly lies in the neighbour leaf, which the
    // walk reaches by its link without the interior pages of a descent.
    const std::int32_t neighbour = forward ? page->RightNumber() : page->LeftNumber();
    if (neighbour != 0) {
        TPageHold next(*this);
        if (!GetIndexPage(neighbour, next.ref())) {
            retry = true;
            return false;
        }
        const int m = next->NumberOfKeys();
        const std::int32_t back = forward ? next->LeftNumber() : next->RightNumber();
        // A leaf that does not link back is left to the walk's own steps.
        if (next->IsLeaf() && m > 0 && back == static_cast<std::int32_t>(page->Number()) &&
            CompareKeys(target, next->GetKey(forward ? m : 1), FKey.KeySize) * (forward ? 1 : -1) <= 0) {
            const kvx::TPageSearch s = kvx::BisectPage(FKey, *next, target, FKey.KeySize);
            const int at = forward ? kvx::FirstNotBelow(s, m) : kvx::LastNotAbove(s);
            const int stand = forward ? at - 1 : at + 1;
            if (forward ? stand < 1 : stand > m) {
                // The target opens the neighbour: the walk stands on this
                // leaf's last (first) entry.
                const int edge = forward ? n : 1;
                if (edge == entry)
                    return false;
                seq += edge - entry;
                entry = edge;
                return true;
            }
            seq += forward ? (n - entry) + stand : -((entry - 1) + (m - stand + 1));
            PutPage(page);
            page = next.release();
            entry = stand;
            return true;
        }
    }
    TQUELDAPage* leaf = nullptr;
    int at = 0;
    std::int32_t atSeq = 0;
    bool empty = false;
    if (!DescendWithKey(target, FKey.KeySize, forward ? TDescent::CountingNearest : TDescent::Counting, leaf, at, atSeq,
                        retry, empty))
        return false;
    // Where the descent stopped on the nearest key before (after) the target
    // the walk goes on from that entry itself.
    const int cmp = CompareKeys(leaf->GetKey(at), target, FKey.KeySize);
    if (forward ? cmp >= 0 : cmp <= 0) {
        at += forward ? -1 : 1;
        atSeq += forward ? -1 : 1;
    }
    // Only a jump ahead of the walk: a tree that disagrees with the list
    // leaves the walk to its steps.
    if (forward ? atSeq <= seq : atSeq >= seq) {
        PutPage(leaf);
        return false;
    }
    PutPage(page);
    page = leaf;
    entry = at;
    seq = atSeq;
    return true;
}

bool TQUELDACursor::StepForwardAny(TQUELDAPage*& page, std::int32_t& seq, int& entry, bool& retry, bool& outside)
{
    outside = false;
    for (;;) {
        if (entry < page->NumberOfKeys()) {
            ++entry;
        } else if (!StepToRightPage(page, entry, retry)) {
            return false;
        }
        ++seq;
        if (!InRange(page->GetKey(entry)) || !WithinFilterKeys(page->GetKey(entry), true)) {
            outside = true;
            return false;
        }
        if (EntryVisible(*page, entry))
            return true;
        if (!JumpToFilterKey(page, seq, entry, retry, true) && retry)
            return false;
    }
}

bool TQUELDACursor::StepBackwardAny(TQUELDAPage*& page, std::int32_t& seq, int& entry, bool& retry, bool& outside)
{
    outside = false;
    for (;;) {
        if (entry > 1) {
            --entry;
        } else if (!StepToLeftPage(page, entry, retry)) {
            return false;
        }
        --seq;
        if (!InRange(page->GetKey(entry)) || !WithinFilterKeys(page->GetKey(entry), false)) {
            outside = true;
            return false;
        }
        if (EntryVisible(*page, entry))
            return true;
        if (!JumpToFilterKey(page, seq, entry, retry, false) && retry)
            return false;
    }
}

// --- Positioning search ---------------------------------------------------------------

bool TQUELDACursor::SearchKeyOnce(const std::uint8_t* key, bool nearest, bool& retry)
{
    retry = false;
    if (!SeesRecords()) {
        SetEmptyPosition();
        return false;
    }
    // In a filtered view with bounds, a nearest search for a key before the
    // first bound stands where a search for that bound stands (not found);
    // one after the last bound stands on the last row, with EOF set. Neither
    // walks the keys outside the view.
    bool beforeView = false;
    if (nearest) {
        if (const std::uint8_t* first = FilterKeyBound(false);
            first != nullptr && CompareKeys(key, first, FKey.KeySize) < 0) {
            key = first;
            beforeView = true;
        } else if (const std::uint8_t* last = FilterKeyBound(true);
                   last != nullptr && CompareKeys(key, last, FKey.KeySize) > 0) {
            GoToLastEntry();
            FEOF = true;
            return false;
        }
    }
    if (FRangeInEffect) {
        // A key outside the range is not found; a nearest search stands on
        // the range's first key, or on its last with EOF set, as beyond the
        // last key of the whole index. Otherwise the position stays.
        const bool below = CompareKeys(key, FBeginBuffer.data(), FKey.KeySize) < 0;
        if (below || CompareKeys(key, FEndBuffer.data(), FKey.KeySize) > 0) {
            if (!nearest)
                return false;
            if (below) {
                GoToFirstEntry();
            } else {
                GoToLastEntry();
                FEOF = true;
            }
            return false;
        }
    }
    TPageHold leaf(*this);
    int entry = 0;
    std::int32_t seq = 0;
    bool empty = false;
    // The sequence number is counted when the record number is asked for
    // (a join's lookups never ask); under filters the steps compare it with
    // the places of the filter's keys, so it is counted on the way.
    const bool counting = FFiltersInEffect;
    const TDescent kind = nearest ? (counting ? TDescent::CountingNearest : TDescent::Nearest)
                                  : (counting ? TDescent::Counting : TDescent::Exact);
    // Lookups in ascending order (a join's) mostly stay in the leaf of the
    // last one: a key between its first and its last key is searched there,
    // without the descent. Keys are unique in an index (a record ID closes
    // those of one that is not), so that leaf holds every key between them.
    bool inLeaf = false;
    int cmp = 0;
    if (!counting && PositionLeaf(leaf.ref())) {
        const int n = leaf->NumberOfKeys();
        const kvx::TPageSearch s = kvx::BisectPage(FKey, *leaf, key, FKey.KeySize);
        inLeaf = (s.below > 0 || s.equal) && s.below < n;
        if (inLeaf) {
            // The equal entry, else the one after the key (nearest) or before it.
            entry = nearest ? kvx::FirstNotBelow(s, n) : kvx::LastNotAbove(s);
            cmp = s.equal ? 0 : (nearest ? 1 : -1);
        } else if (s.below >= n && !s.equal) {
            // Past the leaf's last key: ascending lookups go on mostly in
            // the next leaf, which its link reaches without the descent.
            inLeaf = SearchRightLeaf(leaf.ref(), key, nearest, entry, cmp, retry);
            if (retry)
                return false;
        } else {
            leaf.reset();
        }
    }
    if (!inLeaf) {
        if (!DescendWithKey(key, FKey.KeySize, kind, leaf.ref(), entry, seq, retry, empty)) {
            if (empty)
                SetEmptyPosition();
            return false;
        }
        cmp = CompareKeys(leaf->GetKey(entry), key, FKey.KeySize);
    }
    if (cmp == 0 && EntryVisible(*leaf, entry)) {
        TakePosition(*leaf, entry, seq, counting);
        return !beforeView;
    }
    if (!nearest)
        return false;
    bool eof = false;
    if (cmp < 0 || !EntryVisible(*leaf, entry) || !InRange(leaf->GetKey(entry))) {
        // A key at or above the search key that lies outside the range is
        // past its end: only the way back is left.
        bool outside = cmp >= 0 && !InRange(leaf->GetKey(entry));
        if (outside || !StepForwardAny(leaf.ref(), seq, entry, retry, outside)) {
            if (retry)
                return false;
            // No visible key at or above the search key: the last visible one.
            eof = true;
            if (outside || !EntryVisible(*leaf, entry)) {
                if (!StepBackwardAny(leaf.ref(), seq, entry, retry, outside)) {
                    if (!retry)
                        SetEmptyPosition();
                    return false;
                }
            }
        }
    }
    TakePosition(*leaf, entry, seq, counting);
    FEOF = eof;
    return false;
}

bool TQUELDACursor::PositionLeaf(TQUELDAPage*& leaf)
{
    leaf = nullptr;
    if (FBOF || FEOF || !FCurrentPage || FCurrentPage->Number() == 0 || IsPhysicalNavigation())
        return false;
    const std::uint8_t* current = GetCurrentKey();
    if (current == nullptr)
        return false;
    // The page as the cache holds it now, and still holding the position's
    // key where the position stands (as a step checks it).
    TPageHold page(*this);
    if (!GetIndexPage(static_cast<std::int32_t>(FCurrentPage->Number()), page.ref()))
        return false;
    const int n = page->NumberOfKeys();
    if (!page->IsLeaf() || n < 1 || FCurKeyCounter < 1 || FCurKeyCounter > n ||
        std::memcmp(page->GetKey(FCurKeyCounter), current, FKey.KeySize) != 0)
        return false;
    leaf = page.release();
    return true;
}

// Out of line: the search it serves stays small where it is not asked.
[[gnu::noinline]] bool TQUELDACursor::SearchRightLeaf(TQUELDAPage*& leaf, const std::uint8_t* key, bool nearest,
                                                     int& entry, int& cmp, bool& retry)
{
    const std::int32_t number = leaf->RightNumber();
    TPageHold next(*this);
    if (number == 0 || !GetIndexPage(number, next.ref())) {
        retry = number != 0;
        PutPage(leaf);
        leaf = nullptr;
        return false;
    }
    // Keys are unique in an index and leaves link in key order: a leaf
    // that links back to this one holds every key between the two leaves'
    // keys. One that does not (a damaged link, a split meanwhile) is left
    // to the descent.
    const int m = next->NumberOfKeys();
    bool found = false;
    if (next->IsLeaf() && m > 0 && next->LeftNumber() == static_cast<std::int32_t>(leaf->Number())) {
        const kvx::TPageSearch s = kvx::BisectPage(FKey, *next, key, FKey.KeySize);
        if (s.below < m) {
            entry = nearest ? kvx::FirstNotBelow(s, m) : kvx::LastNotAbove(s);
            cmp = s.equal ? 0 : (nearest ? 1 : -1);
            found = true;
        }
    }
    PutPage(leaf);
    leaf = found ? next.release() : nullptr;
    return found;
}

bool TQUELDACursor::SearchKey(const std::uint8_t* key, bool nearest, bool keepCrack)
{
    CompletePendingRows();
    const bool wasBOF = FBOF;
    const bool wasEOF = FEOF;
    // The key may lie in a buffer that the search itself overwrites.
    TQUELDAKeyBuffer copy;
    std::memcpy(copy.data(), key, FKey.KeySize);
    bool found = false;
    kvx::TRetryCount retries(*this);
    for (;;) {
        bool retry = false;
        found = SearchKeyOnce(copy.data(), nearest, retry);
        if (retry)
            retries.Next();
        if (!retry)
            break;
    }
    if (keepCrack && !(FBOF && FEOF)) {
        if (wasBOF) {
            MoveBy(-1);
            if (!FBOF)
                MoveBy(1);
        } else if (wasEOF) {
            MoveBy(1);
            if (!FEOF)
                MoveBy(-1);
        }
    }
    return found;
}

bool TQUELDACursor::DescendSettled(const std::uint8_t* key, std::uint16_t length, TDescent kind, TQUELDAPage*& leaf,
                                   int& entry, std::int32_t& seq)
{
    kvx::TRetryCount retries(*this);
    for (;;) {
        bool retry = false;
        bool empty = false;
        if (DescendWithKey(key, length, kind, leaf, entry, seq, retry, empty))
            return true;
        if (!retry)
            return false;
        retries.Next();
    }
}

bool TQUELDACursor::SearchExactKey(const std::uint8_t* key)
{
    CompletePendingRows();
    const std::uint16_t length = FKey.KeyUnique ? FKey.KeySize : static_cast<std::uint16_t>(FKey.KeySize - 4);
    TPageHold leaf(*this);
    int entry = 0;
    std::int32_t seq = 0;
    if (!DescendSettled(key, length, TDescent::Exact, leaf.ref(), entry, seq)) {
        SetEmptyPosition();
        return false;
    }
    if (CompareKeys(leaf->GetKey(entry), key, length) != 0)
        return false;
    TakePosition(*leaf, entry, seq, false);
    return true;
}

void TQUELDACursor::CountSequenceNumber()
{
    if (!FSequencePending)
        return;
    FSequencePending = false;
    FSequenceNumber = 0;
    const std::uint8_t* current = GetCurrentKey();
    if (current == nullptr)
        return;
    // Keys of an index are unique (a record id closes the keys of one that
    // is not), so the counting descent stands on the current entry.
    TQUELDAKeyBuffer key;
    std::memcpy(key.data(), current, FKey.KeySize);
    TPageHold leaf(*this);
    int entry = 0;
    std::int32_t seq = 0;
    if (DescendSettled(key.data(), FKey.KeySize, TDescent::Counting, leaf.ref(), entry, seq))
        FSequenceNumber = seq;
}

// --- Going to the Nth record -------------------------------------------------------------

bool TQUELDACursor::GoToSequenceOnce(std::int32_t wanted, bool& retry)
{
    retry = false;
    GoToFirstEntry();
    if (FBOF && FEOF)
        return true;
    if (wanted < RecordNumber()) {
        FBOF = true;
        FEOF = false;
        return true;
    }
    // The rows up to the one wanted are stored (GoToSequenceNumber): the
    // rows still to come lie beyond it.
    GoToLastStoredEntry();
    if (FBOF && FEOF)
        return true;
    if (RecordNumber() < wanted) {
        FEOF = true;
        FBOF = false;
        return true;
    }
    const std::int32_t target = wanted + FBeginSequenceNumber - 1;
    TPageHold page(*this);
    if (!GetRootPage(page.ref(), retry)) {
        if (!retry)
            SetEmptyPosition();
        return !retry;
    }
    std::int32_t running = 1;
    for (std::size_t level = 1;; ++level) {
        const int n = page->NumberOfKeys();
        if (n == 0 || level > QUELDAMaxIndexLevels)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
        if (page->IsLeaf())
            break;
        const int pos = kvx::FindSequenceInPage(*page, target, running);
        const std::int32_t child = page->GetRecordNumber(pos);
        page.reset();
        if (!GetIndexPage(child, page.ref())) {
            retry = true;
            return false;
        }
    }
    int entry = std::clamp(target - running + 1, 1, static_cast<int>(page->NumberOfKeys()));
    std::int32_t seq = running + entry - 1;
    bool eof = false;
    if (!EntryVisible(*page, entry)) {
        bool outside = false;
        if (!StepForwardAny(page.ref(), seq, entry, retry, outside)) {
            if (retry)
                return false;
            eof = true;
            if (!StepBackwardAny(page.ref(), seq, entry, retry, outside)) {
                if (retry)
                    return false;
                SetEmptyPosition();
                return true;
            }
        }
    }
    TakePosition(*page, entry, seq);
    FEOF = eof;
    return true;
}

void TQUELDACursor::GoToSequenceNumber(std::int32_t wanted)
{
    EnsureRecordNumber(wanted);
    if (ReadsByRecordNumber()) {
        const std::int32_t count = ViewRecordCount();
        if (count <= 0) {
            SetEmptyPosition();
            return;
        }
        // As GoToSequenceOnce: before the first row on the first, beyond
        // the last on the last.
        TakeRecordNumberPosition(std::clamp(wanted, 1, count));
        FBOF = wanted < 1;
        FEOF = wanted > count;
        return;
    }
    if (IsPhysicalNavigation()) {
        if (!SeesRecords()) {
            SetEmptyPosition();
            return;
        }
        FBOF = false;
        FEOF = false;
        FSequenceNumber = 0;
        FSequencePending = false;
        if (wanted < 1) {
            GoToFirstEntry();
            FBOF = true;
            return;
        }
        EnsurePhysicalView();
        std::int32_t value = 0;
        std::int32_t passed = 0;
        if (!FFilterBitmap.NextBitsSet(value, passed, wanted)) {
            GoToLastEntry();
            FEOF = true;
            return;
        }
        FCurRecordNumber = value;
        return;
    }
    kvx::TRetryCount retries(*this);
    for (;;) {
        bool retry = false;
        GoToSequenceOnce(wanted, retry);
        if (!retry)
            return;
        retries.Next();
    }
}

void TQUELDACursor::SetPhysicalRecordNumber(std::int32_t value)
{
    if (!IsPhysicalNavigation() || value == 0)
        return;
    FBOF = false;
    FEOF = false;
    FSequenceNumber = 0;
    FSequencePending = false;
    FCurRecordNumber = std::clamp(value, 1, std::max(PhysicalRecordsUsed(), 1));
    ReanchorPhysicalPosition();
}

bool TQUELDACursor::ReadAheadSees(std::int32_t recordNumber) const
{
    // Under a filter a step through the view reads only records the view
    // shows: a sparse view (a full-text search, a rare word) would otherwise
    // read every record between two of its own. Other reads (a filter's
    // evaluation) count on the index's order alone.
    return !FReadAheadInView || !FFiltersInEffect || FFilterBitmap.BitSet(recordNumber);
}

std::int32_t TQUELDACursor::CountConsecutiveRecords(std::int32_t count, std::uint8_t direction)
{
    if (IsPhysicalNavigation() || !SeesRecords() || FCurrentPage->NumberOfKeys() == 0 || count <= 1)
        return 1;
    const std::int32_t step = direction == QUELDA_DIRBACKWARD ? -1 : 1;
    // The common case, records that do not lie in key order, is told by the
    // cursor's own copy of its leaf: the next entry's record does not follow
    // the current one. The count only sizes a read, so a copy that another
    // process made stale costs at most a block more or less read.
    {
        const int keys = FCurrentPage->NumberOfKeys();
        const int next = FCurKeyCounter + step;
        if (FCurKeyCounter >= 1 && FCurKeyCounter <= keys && next >= 1 && next <= keys &&
            FCurrentPage->GetRecordNumber(next) != FCurrentPage->GetRecordNumber(FCurKeyCounter) + step)
            return 1;
    }
    // A run passes a few records the view does not show (a view of every
    // other or third record still reads in blocks) and ends at the last
    // one it shows: a sparse view reads its own records alone.
    constexpr std::int32_t kMostUnseenInRun = 16;
    // A run's records follow each other by number, so it grows past the
    // current record only where the view shows one of the next records by
    // number: a step through a sparse view reads no leaf for the count.
    if (FReadAheadInView && FFiltersInEffect &&
        !ReadAheadViewShowsWithin(FFilterBitmap, FCurRecordNumber, step, kMostUnseenInRun + 1))
        return 1;
    // The count only sizes the data miss's read: the leaves it reads do not
    // stand in for that read's check (see TMissStateKeep).
    const TMissStateKeep missState(*this);
    TPageHold page(*this);
    if (!GetIndexPage(static_cast<std::int32_t>(FCurrentPage->Number()), page.ref()) ||
        FCurKeyCounter > page->NumberOfKeys() || !page->IsLeaf())
        return 1;
    int entry = FCurKeyCounter;
    std::int32_t previous = page->GetRecordNumber(entry);
    std::int32_t counted = 1;
    std::int32_t seen = 1;
    bool retry = false;
    while (counted < count && counted - seen <= kMostUnseenInRun) {
        if (step > 0) {
            if (entry < page->NumberOfKeys())
                ++entry;
            else if (!StepToRightPage(page.ref(), entry, retry))
                break;
        } else {
            if (entry > 1)
                --entry;
            else if (!StepToLeftPage(page.ref(), entry, retry))
                break;
        }
        const std::int32_t number = page->GetRecordNumber(entry);
        if (number != previous + step)
            break;
        previous = number;
        ++counted;
        if (ReadAheadSees(number))
            seen = counted;
    }
    return seen;
}

std::uint32_t TQUELDACursor::ReadAheadSpan(std::uint32_t block, std::uint32_t most, std::uint32_t gap)
{
    if (FKeyRunReadAhead == 0 || FRemote || IsPhysicalNavigation() || !SeesRecords() || FBOF || FEOF ||
        !FCurrentPage || FCurrentPage->Number() == 0 || FCurKeyCounter < 1 ||
        FCurRecordNumber != static_cast<std::int32_t>(block))
        return 1;
    // The span only sizes the read: the leaf as the cache holds it, and
    // a fetch that misses does not stand in for the check of the read it
    // sizes (which asks after its read whether it saw a write group).
    const TMissStateKeep missState(*this);
    std::uint32_t last = block;
    {
        TPageHold page(*this);
        if (GetIndexPage(static_cast<std::int32_t>(FCurrentPage->Number()), page.ref()) && page->IsLeaf() &&
            FCurKeyCounter <= page->NumberOfKeys() && page->GetRecordNumber(FCurKeyCounter) == FCurRecordNumber) {
            const std::uint8_t* key = page->GetKey(FCurKeyCounter);
            std::uint32_t previous = block;
            for (int entry = FCurKeyCounter + 1; entry <= page->NumberOfKeys(); ++entry) {
                if (CompareKeys(key, page->GetKey(entry), FKeyRunReadAhead) != 0)
                    break;
                const auto number = static_cast<std::uint32_t>(page->GetRecordNumber(entry));
                if (number <= previous || number - previous > gap || number - block >= most)
                    break;
                previous = number;
                // The span ends at the last record the view shows.
                if (ReadAheadSees(static_cast<std::int32_t>(number)))
                    last = number;
            }
        }
    }
    return last - block + 1;
}

// --- Range bounds and the physical view ---------------------------------------------------

void TQUELDACursor::RefreshRangeBounds()
{
    // The bounds of a range come with setting one; without a range the view
    // is the whole table.
    if (IsPhysicalNavigation() || !FRangeInEffect || FFiltersInEffect) {
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = StoredRecordCount();
        return;
    }
    if (CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKey.KeySize) > 0) {
        FBeginSequenceNumber = 0;
        FEndSequenceNumber = 0;
        return;
    }
    kvx::TRetryCount retries(*this);
    for (;;) {
        TPageHold leaf(*this);
        int entry = 0;
        std::int32_t begin = 0;
        std::int32_t end = 0;
        bool retry = false;
        bool empty = false;
        if (!DescendWithKey(FBeginBuffer.data(), FKey.KeySize, TDescent::CountingNearest, leaf.ref(), entry, begin,
                            retry, empty)) {
            if (retry) {
                retries.Next();
                continue;
            }
            FBeginSequenceNumber = FEndSequenceNumber = 0;
            return;
        }
        const bool beginBelow = CompareKeys(leaf->GetKey(entry), FBeginBuffer.data(), FKey.KeySize) < 0;
        leaf.reset();
        if (beginBelow)
            begin += 1;   // every key is below the range: it starts past the end
        if (!DescendWithKey(FEndBuffer.data(), FKey.KeySize, TDescent::Counting, leaf.ref(), entry, end, retry,
                            empty)) {
            if (retry) {
                retries.Next();
                continue;
            }
            FBeginSequenceNumber = FEndSequenceNumber = 0;
            return;
        }
        if (CompareKeys(leaf->GetKey(entry), FEndBuffer.data(), FKey.KeySize) > 0)
            end -= 1;     // every key is above the range's end
        if (begin > end || end < 1 || begin > StoredRecordCount()) {
            FBeginSequenceNumber = FEndSequenceNumber = 0;
            return;
        }
        FBeginSequenceNumber = begin;
        FEndSequenceNumber = end;
        return;
    }
}

void TQUELDACursor::FillPhysicalBitmap()
{
    FCombinedFilters.clear();
    FFilterBitmap.ClearBits();
    FFilterBitmap.SetBitCount(PhysicalRecordsUsed());
    FFilterRecordCount = StoredRecordCount();
    FPhysicalViewPending = true;
}

bool TQUELDACursor::PhysicalSlotActive(std::int32_t recordNum)
{
    if (recordNum < 1 || recordNum > FFilterBitmap.BitCount())
        return false;
    std::uint8_t status = 0;
    return ReadRecordStatus(recordNum, QUELDA_DIRFORWARD, status) && status == QUELDA_RECACTIVE;
}

bool TQUELDACursor::StepPhysical(std::int32_t& recordNum, std::int32_t step)
{
    const std::int32_t last = FFilterBitmap.BitCount();
    for (std::int32_t r = std::clamp(recordNum + step, 0, last + 1); r >= 1 && r <= last; r += step)
        if (PhysicalSlotActive(r)) {
            recordNum = r;
            return true;
        }
    return false;
}

void TQUELDACursor::EnsurePhysicalView()
{
    if (!FPhysicalViewPending)
        return;
    const std::int32_t used = FFilterBitmap.BitCount();
    for (std::int32_t r = 1; r <= used; ++r)
        if (PhysicalSlotActive(r))
            FFilterBitmap.SetBit(r);
    FPhysicalViewPending = false;
    FFilterRecordCount = FFilterBitmap.TotalBitsSet();
}
