// Navigation of a table cursor through its view (index order, or physical
// record order): first and last entry, moves by n records, the Nth record,
// and reading the current, next and prior record. A move is committed only
// after a walk without retries; read results are returned as codes.
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/cursor/CursorRemote.h"
#include "engine/storage/btree/PageHold.h"
#include "engine/storage/btree/RetryCount.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using kvx::TPageHold;

namespace {

// Refused records a tested step passes over in one call at most: a
// caller's progress and cancel come between two such runs.
constexpr std::int32_t kRefusedRunLength = 64;

// Runs a local read between PrepareRead and ReadUnlockTable.
class TReadFrame {
public:
    explicit TReadFrame(TQUELDACursor& cursor) : cursor_(cursor) { cursor_.PrepareRead(); }
    ~TReadFrame()
    {
        try {
            cursor_.ReadUnlockTable();
        } catch (...) {
        }
    }
    TReadFrame(const TReadFrame&) = delete;
    TReadFrame& operator=(const TReadFrame&) = delete;

private:
    TQUELDACursor& cursor_;
};

} // namespace

// --- Counts and numbers ---------------------------------------------------------------------

std::int32_t TQUELDACursor::TotalRecordCount() const
{
    if (const std::int64_t toCome = PendingRowsToCome(); toCome >= 0)
        return StoredRecordCount() + static_cast<std::int32_t>(toCome);
    CompletePendingRows();
    return StoredRecordCount();
}

std::int32_t TQUELDACursor::StoredRecordCount() const
{
    return FTableManager ? FTableManager->DataFile().RecordCount() : 0;
}

std::int32_t TQUELDACursor::RecordCount() const
{
    if (const std::int64_t toCome = PendingRowsToCome(); toCome >= 0)
        return ViewRecordCount() + static_cast<std::int32_t>(toCome);
    CompletePendingRows();
    return ViewRecordCount();
}

std::int64_t TQUELDACursor::PendingRowsToCome() const
{
    // Rows still to come all belong to the view while no filter or range
    // narrows it (one that does has taken them all first).
    if (FPendingRows == nullptr || FRemote || FFiltersInEffect || RangeInEffect())
        return -1;
    return FPendingRows->RowsToCome();
}

std::int32_t TQUELDACursor::ViewRecordCount() const
{
    if (FRemote)
        return FRemoteState.RecordCount;
    if (FFiltersInEffect)
        return FFilterRecordCount;
    if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0)
        return 0;
    return std::max(FEndSequenceNumber - FBeginSequenceNumber + 1, 0);
}

std::int32_t TQUELDACursor::RecordNumber() const
{
    if (FRemote)
        return FSequenceNumber;
    if (!SeesRecords())
        return 0;
    // Counting a position's number changes no position: the getter stays
    // const for its callers.
    if (FSequencePending)
        const_cast<TQUELDACursor*>(this)->CountSequenceNumber();
    if (FSequenceNumber <= 0)
        return 0;
    return FSequenceNumber - FBeginSequenceNumber + 1;
}

std::int32_t TQUELDACursor::PhysicalRecordNumber() const
{
    if (!SeesRecords())
        return 0;
    return FCurRecordNumber;
}

void TQUELDACursor::SetEmptyPosition()
{
    FSequenceNumber = 0;
    FSequencePending = false;
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
    FFilterRecordCount = 0;
    FCombinedFilters.clear();
    FBOF = true;
    FEOF = true;
    if (FCurrentPage)
        FCurrentPage->Initialize(FKey.IndexPos);
    FCurRecordNumber = 0;
}

// --- First and last entry --------------------------------------------------------------------

bool TQUELDACursor::GoToEntry(bool last, bool& retry)
{
    retry = false;
    if (!SeesRecords()) {
        SetEmptyPosition();
        return true;
    }
    if (ReadsByRecordNumber()) {
        TakeRecordNumberPosition(last ? ViewRecordCount() : 1);
        return true;
    }
    if (IsPhysicalNavigation()) {
        std::int32_t v = last ? FFilterBitmap.BitCount() + 1 : 0;
        const bool found = FPhysicalViewPending ? StepPhysical(v, last ? -1 : 1)
                                                : (last ? FFilterBitmap.PriorBitSet(v) : FFilterBitmap.NextBitSet(v));
        if (!found) {
            SetEmptyPosition();
            return true;
        }
        FCurRecordNumber = v;
        FSequenceNumber = 0;
        FSequencePending = false;
        FBOF = false;
        FEOF = false;
        return true;
    }
    TPageHold page(*this);
    int entry = 0;
    std::int32_t seq = 1;
    if (const std::uint8_t* viewBound = FilterKeyBound(last); viewBound != nullptr) {
        // A filtered view with bounds: one descent to its first (last) bound,
        // not a walk from the index's end; the position counts in the whole
        // index.
        bool empty = false;
        if (!DescendWithKey(viewBound, FKey.KeySize, last ? TDescent::Counting : TDescent::CountingNearest, page.ref(),
                            entry, seq, retry, empty)) {
            if (!retry)
                SetEmptyPosition();
            return !retry;
        }
    } else if (FRangeInEffect) {
        bool empty = false;
        const std::uint8_t* bound = last ? FEndBuffer.data() : FBeginBuffer.data();
        if (!DescendWithKey(bound, FKey.KeySize, last ? TDescent::Counting : TDescent::CountingNearest, page.ref(),
                            entry, seq, retry, empty)) {
            if (!retry)
                SetEmptyPosition();
            return !retry;
        }
        if (!AdjustToRangeStart(page.ref(), entry, seq, last, retry)) {
            if (!retry)
                SetEmptyPosition();
            return !retry;
        }
    } else {
        if (!GetRootPage(page.ref(), retry)) {
            if (!retry)
                SetEmptyPosition();
            return !retry;
        }
        for (std::size_t level = 1; !page->IsLeaf(); ++level) {
            const int n = page->NumberOfKeys();
            if (n == 0 || level > QUELDAMaxIndexLevels)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
            const int pos = last ? n : 1;
            seq += page->GetPageKeyCount(pos);
            const std::int32_t child = page->GetRecordNumber(pos);
            page.reset();
            if (!GetIndexPage(child, page.ref())) {
                retry = true;
                return false;
            }
        }
        if (page->NumberOfKeys() == 0)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
        entry = last ? page->NumberOfKeys() : 1;
        seq += entry - 1;
    }
    if (!EntryVisible(*page, entry)) {
        bool outside = false;
        const bool moved = last ? StepBackwardAny(page.ref(), seq, entry, retry, outside)
                                : StepForwardAny(page.ref(), seq, entry, retry, outside);
        if (!moved) {
            if (!retry)
                SetEmptyPosition();
            return !retry;
        }
    }
    TakePosition(*page, entry, seq);
    return true;
}

bool TQUELDACursor::AdjustToRangeStart(TQUELDAPage*& page, int& entry, std::int32_t& seq, bool last, bool& retry)
{
    // After the descent with the begin key (the end key for the last entry)
    // the entry found may lie just outside the range.
    const std::uint8_t* begin = FBeginBuffer.data();
    const std::uint8_t* end = FEndBuffer.data();
    const std::uint16_t size = FKey.KeySize;
    if (!last) {
        if (CompareKeys(page->GetKey(entry), begin, size) < 0) {
            if (entry < page->NumberOfKeys()) {
                ++entry;
                ++seq;
            } else {
                if (!StepToRightPage(page, entry, retry))
                    return false;
                ++seq;
            }
            if (CompareKeys(page->GetKey(entry), begin, size) < 0)
                return false;
        }
        return CompareKeys(page->GetKey(entry), end, size) <= 0;
    }
    if (CompareKeys(page->GetKey(entry), end, size) > 0) {
        if (entry > 1) {
            --entry;
            --seq;
        } else {
            if (!StepToLeftPage(page, entry, retry))
                return false;
            --seq;
        }
        if (CompareKeys(page->GetKey(entry), end, size) > 0)
            return false;
    }
    return CompareKeys(page->GetKey(entry), begin, size) >= 0;
}

void TQUELDACursor::TakeRecordNumberPosition(std::int32_t number)
{
    // No leaf stands for the position: whatever needs one finds the record
    // again by its key, which puts the waiting keys in first.
    if (FCurrentPage)
        FCurrentPage->Initialize(FKey.IndexPos);
    FCurKeyCounter = 0;
    FCurRecordNumber = number;
    FSequenceNumber = number + FBeginSequenceNumber - 1;
    FSequencePending = false;
    FBOF = false;
    FEOF = false;
}

void TQUELDACursor::GoToFirstEntry()
{
    kvx::TRetryCount retries(*this);
    for (;;) {
        bool retry = false;
        if (GoToEntry(false, retry) || !retry)
            return;
        retries.Next();
    }
}

void TQUELDACursor::GoToLastEntry()
{
    CompletePendingRows();
    GoToLastStoredEntry();
}

void TQUELDACursor::GoToLastStoredEntry()
{
    kvx::TRetryCount retries(*this);
    for (;;) {
        bool retry = false;
        if (GoToEntry(true, retry) || !retry)
            return;
        retries.Next();
    }
}

// --- Moving ---------------------------------------------------------------------------------

bool TQUELDACursor::MoveByOnce(std::int32_t n, bool& retry)
{
    retry = false;
    if (!SeesRecords()) {
        SetEmptyPosition();
        return true;
    }
    // Under filters the steps compare the sequence number with the places
    // of the filter's keys; elsewhere an uncounted one stays uncounted.
    if (FSequencePending && FFiltersInEffect)
        CountSequenceNumber();
    TPageHold page(*this);
    const bool fetched = FCurrentPage->Number() != 0 &&
                         GetIndexPage(static_cast<std::int32_t>(FCurrentPage->Number()), page.ref());
    // The page the position stands for must still hold the key it stood on;
    // otherwise the record is found again and the move starts over.
    const std::uint8_t* key = GetCurrentKey();
    if (!fetched || !page->IsLeaf() || page->NumberOfKeys() == 0 || key == nullptr ||
        FCurKeyCounter > page->NumberOfKeys() ||
        std::memcmp(page->GetKey(FCurKeyCounter), key, FKey.KeySize) != 0) {
        page.reset();
        RefindCurrentRecord();
        if (FBOF && FEOF)
            return true;
        retry = true;
        return false;
    }
    int entry = std::min<int>(FCurKeyCounter, page->NumberOfKeys());
    std::int32_t seq = FSequenceNumber;
    bool bof = FBOF;
    bool eof = FEOF;
    const bool forward = n > 0;
    for (std::int64_t i = 0, steps = std::llabs(static_cast<long long>(n)); i < steps; ++i) {
        bool outside = false;
        const bool ok = forward ? StepForwardAny(page.ref(), seq, entry, retry, outside)
                                : StepBackwardAny(page.ref(), seq, entry, retry, outside);
        if (ok) {
            bof = false;
            eof = false;
            continue;
        }
        if (retry)
            return false;
        if (outside || !EntryVisible(*page, entry)) {
            const bool back = forward ? StepBackwardAny(page.ref(), seq, entry, retry, outside)
                                      : StepForwardAny(page.ref(), seq, entry, retry, outside);
            if (!back) {
                if (retry)
                    return false;
                SetEmptyPosition();
                return true;
            }
        }
        eof = forward;
        bof = !forward;
        break;
    }
    TakePosition(*page, entry, seq, !FSequencePending);
    FBOF = bof;
    FEOF = eof;
    return true;
}

void TQUELDACursor::MoveBy(std::int32_t n)
{
    if (n == 0)
        return;
    if (n > 0)
        EnsureRowsAhead(n);
    if (ReadsByRecordNumber()) {
        const std::int32_t count = ViewRecordCount();
        if (count <= 0) {
            SetEmptyPosition();
            return;
        }
        // As the steps through the index: past either end the position
        // stands on the last (first) row.
        const std::int64_t wanted = static_cast<std::int64_t>(FCurRecordNumber) + n;
        TakeRecordNumberPosition(static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, 1, count)));
        FEOF = wanted > count;
        FBOF = wanted < 1;
        return;
    }
    if (IsPhysicalNavigation()) {
        if (!SeesRecords()) {
            SetEmptyPosition();
            return;
        }
        if (FPhysicalViewPending && (n == 1 || n == -1)) {
            std::int32_t value = FCurRecordNumber;
            if (StepPhysical(value, n)) {
                FCurRecordNumber = value;
                FBOF = false;
                FEOF = false;
                return;
            }
            // Past the end: stand on the last (first) record, as below.
            value = n > 0 ? FFilterBitmap.BitCount() + 1 : 0;
            if (StepPhysical(value, -n))
                FCurRecordNumber = value;
            FEOF = n > 0;
            FBOF = n < 0;
            return;
        }
        EnsurePhysicalView();
        std::int32_t value = FCurRecordNumber;
        std::int32_t passed = 0;
        if (n > 0) {
            if (FFilterBitmap.NextBitsSet(value, passed, n)) {
                FCurRecordNumber = value;
                FBOF = false;
                FEOF = false;
            } else {
                value = FFilterBitmap.BitCount() + 1;
                if (FFilterBitmap.PriorBitSet(value))
                    FCurRecordNumber = value;
                FEOF = true;
                FBOF = false;
            }
        } else {
            if (FFilterBitmap.PriorBitsSet(value, passed, -n)) {
                FCurRecordNumber = value;
                FBOF = false;
                FEOF = false;
            } else {
                value = 0;
                if (FFilterBitmap.NextBitSet(value))
                    FCurRecordNumber = value;
                FBOF = true;
                FEOF = false;
            }
        }
        return;
    }
    kvx::TRetryCount retries(*this);
    for (;;) {
        bool retry = false;
        if (MoveByOnce(n, retry) || !retry)
            return;
        retries.Next();
    }
}

void TQUELDACursor::RefindCurrentRecord()
{
    if (!SeesRecords()) {
        SetEmptyPosition();
        return;
    }
    // A record a scan's test refused where it lay is read in for its key.
    if (FCurrentUnread)
        CheckCurrentTestedOnly();
    TQUELDAKeyBuffer key{};
    GetKeyValues(FCurrentRecord.data(), key.data());
    SearchKey(key.data(), true, true);
}

void TQUELDACursor::ReanchorPhysicalPosition()
{
    if (!SeesRecords()) {
        SetEmptyPosition();
        return;
    }
    const std::int32_t current = std::clamp(FCurRecordNumber, 1, std::max(FFilterBitmap.BitCount(), 1));
    std::int32_t v = current - 1;
    if (!(FPhysicalViewPending ? StepPhysical(v, 1) : FFilterBitmap.NextBitSet(v))) {
        v = current + 1;
        if (!(FPhysicalViewPending ? StepPhysical(v, -1) : FFilterBitmap.PriorBitSet(v))) {
            SetEmptyPosition();
            return;
        }
    }
    FCurRecordNumber = v;
}

// --- The current record and its view ----------------------------------------------------------

bool TQUELDACursor::RefreshCurrentRecord(std::uint8_t direction)
{
    std::int32_t number = 0;
    const std::uint8_t* entryKey = nullptr;
    if (SeesRecords()) {
        if (IsPhysicalNavigation() || ReadsByRecordNumber())
            number = FCurRecordNumber;
        else if (const std::uint8_t* key = GetCurrentKey(); key != nullptr) {
            number = FCurrentPage->GetRecordNumber(FCurKeyCounter);
            entryKey = key;
        }
    }
    FCurRecordNumber = number;
    FCurrentTestedOnly = false;
    FCurrentUnread = false;
    FReadAheadInView = true;
    kvx::TScopeGuard inView([this] { FReadAheadInView = false; });
    FCurrentReadNumber = 0;
    const bool read = number != 0 && ReadRecord(number, direction, FCurrentRecord.data());
    inView.Release();
    FReadAheadInView = false;
    if (!read) {
        std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
        return false;
    }
    CheckReadRecord(number, entryKey);
    FCurrentReadNumber = number;
    return true;
}

void TQUELDACursor::VerifyCurrentRecord(std::uint8_t direction)
{
    // Positions are taken only on visible entries; a record that is no
    // longer visible (its bit cleared by a filter) is stepped over.
    auto visible = [this] {
        if (FPhysicalViewPending && IsPhysicalNavigation())
            return PhysicalSlotActive(FCurRecordNumber);
        return FCurRecordNumber != 0 && (!FFiltersInEffect || FFilterBitmap.BitSet(FCurRecordNumber));
    };
    if (FBOF && FEOF)
        return;
    const bool backward = direction == QUELDA_DIRBACKWARD;
    const std::int32_t first = backward ? -1 : 1;
    while (!(backward ? FBOF : FEOF)) {
        if (visible())
            return;
        MoveBy(first);
        RefreshCurrentRecord(direction);
    }
    while (!(backward ? FEOF : FBOF)) {
        if (visible()) {
            (backward ? FBOF : FEOF) = true;
            return;
        }
        MoveBy(-first);
        RefreshCurrentRecord(direction);
    }
    if (!visible()) {
        FBOF = true;
        FEOF = true;
    }
}

void TQUELDACursor::RepositionCurrentRecord(bool recheckVisible)
{
    // A remote cursor has no index pages of its own: its server twin finds
    // the record again (from the bookmark the last reply left) and reports
    // where it stands.
    if (FRemote) {
        FRemote->Refresh(*this);
        return;
    }
    if (IsPhysicalNavigation()) {
        FSequenceNumber = 0;
        FSequencePending = false;
        ReanchorPhysicalPosition();
    } else if (!SeesRecords()) {
        SetEmptyPosition();
    } else if (ReadsByRecordNumber()) {
        // Only this cursor writes the rows: each keeps its number.
        TakeRecordNumberPosition(std::clamp(FCurRecordNumber, 1, ViewRecordCount()));
    } else {
        RefindCurrentRecord();
    }
    RefreshCurrentRecord(QUELDA_DIRNONE);
    if (recheckVisible)
        RecheckCurrentRecordVisible();
    VerifyCurrentRecord(QUELDA_DIRNONE);
}

void TQUELDACursor::StandOnStoredRecord(std::int32_t number)
{
    PrepareRead();
    try {
        if (ReadRecord(number, QUELDA_DIRNONE, FCurrentRecord.data())) {
            FCurrentTestedOnly = false;
            FCurrentUnread = false;
            FCurRecordNumber = number;
            FBOF = false;
            FEOF = false;
            RepositionCurrentRecord();
        }
    } catch (...) {
        ReadUnlockTable();
        throw;
    }
    ReadUnlockTable();
}

void TQUELDACursor::StandOnWrittenRecord(const std::uint8_t* record, std::int32_t number)
{
    if (!FRemote) {
        StandOnStoredRecord(number);
        return;
    }
    // The server's twin finds the record by the key the write gave it (by
    // its number in physical order) and reports where it stands; the
    // client has no index pages to search.
    TQUELDAKeyBuffer bookmark{};
    if (IsPhysicalNavigation())
        rtl::PutLE<std::int32_t>(bookmark.data(), 4, 0, number);
    else
        GetKeyValues(record, bookmark.data());
    FRemote->SetToBookmark(*this, bookmark.data(), true, false);
}

void TQUELDACursor::RecheckCurrentRecordVisible()
{
    // The view's bit of the record found again may be older than the
    // record: evaluate it as it stands now, so that a record changed out of
    // (or into) the range and filters is not taken (or skipped) by its
    // stale bit.
    if (!FFiltersInEffect || IsPhysicalNavigation() || FCurRecordNumber == 0 ||
        FCurRecordNumber > FFilterBitmap.BitCount())
        return;
    const bool visible = VerifyRecordVisible(FCurRecordNumber, FCurrentRecord.data());
    if (visible == FFilterBitmap.BitSet(FCurRecordNumber))
        return;
    CombineFilterBitmaps();
    BuildFilterKeys();
}

void TQUELDACursor::RefreshRangeAndFilters()
{
    if (FRangeFilterUpdating)
        return;
    FRangeFilterUpdating = true;
    try {
        RefreshRangeBounds();
        if (FFiltersInEffect) {
            ResetActiveFilters();
            UpdateActiveFilters();
            CombineFilterBitmaps();
            BuildFilterKeys();
        }
    } catch (...) {
        FRangeFilterUpdating = false;
        throw;
    }
    FRangeFilterUpdating = false;
}

// --- Public moves and reads ---------------------------------------------------------------------

void TQUELDACursor::SetToBegin()
{
    if (FRemote) {
        FRemote->SetToBegin(*this);
        return;
    }
    TReadFrame frame(*this);
    GoToFirstEntry();
    RefreshCurrentRecord(QUELDA_DIRFORWARD);
    VerifyCurrentRecord(QUELDA_DIRFORWARD);
    // The step back from the first visible entry stands on that entry again,
    // before it. Where it is the same entry (the same record under the same
    // key), the record read for it a moment ago in this read is what a
    // second read would give, and its check passed against that key.
    const std::int32_t standing = FCurrentReadNumber == FCurRecordNumber ? FCurrentReadNumber : 0;
    const bool byKey = !IsPhysicalNavigation();
    TQUELDAKeyBuffer key{};
    bool held = standing != 0 && FPendingRows == nullptr && !FCurrentTestedOnly && !FCurrentUnread;
    if (held && byKey) {
        const std::uint8_t* entryKey = GetCurrentKey();
        held = entryKey != nullptr;
        if (held)
            std::memcpy(key.data(), entryKey, FKey.KeySize);
    }
    MoveBy(-1);
    if (held && SeesRecords()) {
        if (byKey) {
            const std::uint8_t* entryKey = GetCurrentKey();
            held = entryKey != nullptr && std::memcmp(entryKey, key.data(), FKey.KeySize) == 0 &&
                   FCurrentPage->GetRecordNumber(FCurKeyCounter) == standing;
        } else {
            held = FCurRecordNumber == standing;
        }
    } else {
        held = false;
    }
    if (held)
        FCurRecordNumber = standing;
    else
        RefreshCurrentRecord(QUELDA_DIRBACKWARD);
    VerifyCurrentRecord(QUELDA_DIRBACKWARD);
}

void TQUELDACursor::SetToEnd()
{
    if (FRemote) {
        FRemote->SetToEnd(*this);
        return;
    }
    CompletePendingRows();
    TReadFrame frame(*this);
    GoToLastEntry();
    RefreshCurrentRecord(QUELDA_DIRBACKWARD);
    VerifyCurrentRecord(QUELDA_DIRBACKWARD);
    MoveBy(1);
    RefreshCurrentRecord(QUELDA_DIRFORWARD);
    VerifyCurrentRecord(QUELDA_DIRFORWARD);
}

bool TQUELDACursor::SetToRecordNumber(std::int32_t value)
{
    if (FRemote)
        return FRemote->SetToRecordNumber(*this, value);
    TReadFrame frame(*this);
    GoToSequenceNumber(value);
    RefreshCurrentRecord(QUELDA_DIRFORWARD);
    VerifyCurrentRecord(QUELDA_DIRFORWARD);
    return RecordNumber() == value;
}

std::uint16_t TQUELDACursor::CopyCurrentOut(std::uint8_t* recordBuffer, std::uint16_t code)
{
    if (recordBuffer != nullptr) {
        if (code == QUELDA_READOK)
            std::memcpy(recordBuffer, FCurrentRecord.data(), FRecordSize);
        else
            std::memset(recordBuffer, 0, FRecordSize);
    }
    return code;
}

void TQUELDACursor::StepOverScanned(std::uint8_t direction, bool continuing)
{
    if (IsPhysicalNavigation() || NoLocking()) {
        FScanAt = 0;
        return;
    }
    if (!continuing)
        FScanSeen.Clear();
    const bool forward = direction == QUELDA_DIRFORWARD;
    // Only a change between two checks moves a key past the position: with
    // no other writer the loop never steps.
    while (!FBOF && !FEOF && FCurRecordNumber > 0 && FScanSeen.Has(FCurRecordNumber)) {
        MoveBy(forward ? 1 : -1);
        RefreshCurrentRecord(direction);
        VerifyCurrentRecord(direction);
    }
    FScanAt = 0;
    if (FBOF || FEOF || FCurRecordNumber <= 0)
        return;
    // A number past the file's records is a read's to refuse; it takes no
    // room here.
    if (FCurRecordNumber <= PhysicalRecordsUsed())
        FScanSeen.Add(FCurRecordNumber);
    FScanAt = FCurRecordNumber;
    FScanDirection = direction;
}

bool TQUELDACursor::StepPhysicalReading(const TScanTest* test, TScanVerdict* verdict)
{
    if (!FPhysicalViewPending || !IsPhysicalNavigation() || FCurrentRecord.empty())
        return false;
    // As MoveBy(1) before its step.
    EnsureRowsAhead(1);
    if (!SeesRecords())
        return false;
    // Each slot's record is read whole into the current record: the one
    // stepped to is then read once, where the step read its status, the
    // current record was read and its slot checked again. A slot whose read
    // still answers retry is stepped over, as the status check steps over
    // it. The slots passed leave the current record's bytes behind, which
    // the ordinary step reads anew where this one gives up. A tested record
    // the scan area holds is tested there, and read in only when taken.
    const std::int32_t last = FFilterBitmap.BitCount();
    for (std::int32_t r = std::clamp(FCurRecordNumber + 1, 0, last + 1); r >= 1 && r <= last; ++r) {
        const TLentTest lent = test != nullptr ? TestLentRecord(r, *test, *verdict) : TLentTest::NotLent;
        if (lent == TLentTest::Inactive)
            continue;
        if (lent == TLentTest::Tested) {
            FCurRecordNumber = r;
            FBOF = false;
            FEOF = false;
            return true;
        }
        if (ReadRecord(r, QUELDA_DIRFORWARD, FCurrentRecord.data()) && FCurrentRecord[0] == QUELDA_RECACTIVE) {
            FCurrentTestedOnly = false;
            FCurrentUnread = false;
            if (test != nullptr)
                *verdict = TestReadRecord(r, FCurrentRecord.data(), *test);
            else
                CheckReadRecord(r, nullptr);
            FCurRecordNumber = r;
            FBOF = false;
            FEOF = false;
            return true;
        }
    }
    return false;
}

std::uint16_t TQUELDACursor::GetNextRecord(std::uint8_t* recordBuffer)
{
    TScanVerdict verdict = TScanVerdict::Untested;
    return GetNextRecordTested(recordBuffer, nullptr, verdict);
}

std::uint16_t TQUELDACursor::GetNextRecordTested(std::uint8_t* recordBuffer, const TScanTest& test,
                                                 TScanVerdict& verdict, std::int32_t* refusedPassed)
{
    verdict = TScanVerdict::Untested;
    if (refusedPassed != nullptr)
        *refusedPassed = 0;
    if (FRemote)
        return FRemote->GetNextRecord(*this, recordBuffer);
    // A read of the next record is where a cancelled statement stops.
    QUELDACheckCancel();
    EnsureRowsAhead(1);
    bool continuing = !FBOF && FScanDirection == QUELDA_DIRFORWARD && FScanAt != 0 && FScanAt == FCurRecordNumber;
    TReadFrame frame(*this);
    // Refused records are passed here only where a read takes no lock of
    // its own: between two of them the read's frame ends and begins again
    // as between two calls, so another process's commit is seen at the
    // same record as before.
    const bool passRefused =
        refusedPassed != nullptr && test && !FDatabaseManager.StrictChangeDetection() && FPendingRows == nullptr;
    bool standsOnActive = false;
    for (;;) {
        standsOnActive = !FBOF && StepPhysicalReading(test ? &test : nullptr, &verdict);
        if (verdict != TScanVerdict::Rejected)
            break;
        // The step stands on an active record (the physical order's, where
        // the scan position is not kept); nothing is copied out.
        FScanAt = 0;
        if (!passRefused || *refusedPassed >= kRefusedRunLength)
            return QUELDA_READOK;
        ++*refusedPassed;
        QUELDACheckCancel();
        verdict = TScanVerdict::Untested;
        ReadUnlockTable();
        EnsureRowsAhead(1);
        continuing = false;
        PrepareRead();
    }
    if (!standsOnActive) {
        if (FBOF)
            GoToFirstEntry();
        else
            MoveBy(1);
        const bool read = RefreshCurrentRecord(QUELDA_DIRFORWARD);
        // A step through the physical order before its view is built has
        // just read the record it stands on: active, it is what the check
        // of its slot would read again (nothing ran between the two
        // reads), so the check is left out.
        standsOnActive = read && FPhysicalViewPending && IsPhysicalNavigation() && !FBOF && !FEOF &&
                         !FCurrentRecord.empty() && FCurrentRecord[0] == QUELDA_RECACTIVE && FCurRecordNumber >= 1 &&
                         FCurRecordNumber <= FFilterBitmap.BitCount();
    }
    if (!standsOnActive)
        VerifyCurrentRecord(QUELDA_DIRFORWARD);
    StepOverScanned(QUELDA_DIRFORWARD, continuing);
    return CopyCurrentOut(recordBuffer, FEOF ? QUELDA_EOF : QUELDA_READOK);
}

std::uint16_t TQUELDACursor::GetPriorRecord(std::uint8_t* recordBuffer)
{
    if (FRemote)
        return FRemote->GetPriorRecord(*this, recordBuffer);
    QUELDACheckCancel();
    const bool continuing = !FEOF && FScanDirection == QUELDA_DIRBACKWARD && FScanAt != 0 && FScanAt == FCurRecordNumber;
    TReadFrame frame(*this);
    if (FEOF)
        GoToLastEntry();
    else
        MoveBy(-1);
    RefreshCurrentRecord(QUELDA_DIRBACKWARD);
    VerifyCurrentRecord(QUELDA_DIRBACKWARD);
    StepOverScanned(QUELDA_DIRBACKWARD, continuing);
    return CopyCurrentOut(recordBuffer, FBOF ? QUELDA_BOF : QUELDA_READOK);
}

std::uint16_t TQUELDACursor::GetCurrentRecord(std::uint8_t* recordBuffer, bool lockIt)
{
    if (FRemote)
        return FRemote->GetCurrentRecord(*this, recordBuffer, lockIt);
    TReadFrame frame(*this);
    CheckCurrentIfTestedOnly();
    const std::int32_t number = PhysicalRecordNumber();
    if (lockIt && number != 0) {
        const bool pessimistic = FDatabaseManager.LockProtocol() == 0;
        if (pessimistic)
            LockRecord(number);
        const bool changed = recordBuffer != nullptr && !FExclusive &&
                             !(GetRecordHash(recordBuffer) == GetRecordHash(FCurrentRecord.data()));
        if (changed || FCurrentRecord[0] == QUELDA_RECDELETED) {
            if (pessimistic)
                UnlockRecord(number);
            GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, ErrorContext());
        }
    }
    std::uint16_t code = QUELDA_READOK;
    if (FBOF && FEOF)
        code = QUELDA_NOCURRREC;
    else if (FBOF)
        code = QUELDA_BOF;
    else if (FEOF)
        code = QUELDA_EOF;
    return CopyCurrentOut(recordBuffer, code);
}

// --- Record blocks and read-ahead -----------------------------------------------------------------

std::uint16_t TQUELDACursor::FillRecordsForward(std::int32_t first, std::int32_t& last, std::uint8_t* bookmarks,
                                                std::uint8_t* records)
{
    if (last < first) {
        last = first - 1;
        return QUELDA_READOK;
    }
    EnsureRowsAhead(last - first + 1);
    const std::size_t bookmarkSize = BookmarkSize();
    for (std::int32_t slot = first; slot <= last; ++slot) {
        if (FBOF)
            GoToFirstEntry();
        else if (!FEOF)
            MoveBy(1);
        RefreshCurrentRecord(QUELDA_DIRFORWARD);
        VerifyCurrentRecord(QUELDA_DIRFORWARD);
        std::uint8_t* record = records + static_cast<std::size_t>(slot - 1) * FRecordSize;
        std::uint8_t* bookmark = bookmarks + static_cast<std::size_t>(slot - 1) * bookmarkSize;
        if (FEOF) {
            std::memset(record, 0, FRecordSize);
            std::memset(bookmark, 0, bookmarkSize);
            last = slot - 1;
            return QUELDA_EOF;
        }
        std::memcpy(record, FCurrentRecord.data(), FRecordSize);
        GetBookmark(bookmark);
    }
    return QUELDA_READOK;
}

std::uint16_t TQUELDACursor::FillRecordsBackward(std::int32_t& count, std::uint8_t* records, bool compact,
                                                 std::uint8_t* bookmarks)
{
    const std::size_t bookmarkSize = BookmarkSize();
    const std::int32_t asked = count;
    std::int32_t read = 0;
    std::uint16_t code = QUELDA_READOK;
    for (std::int32_t slot = asked; slot >= 1; --slot) {
        if (FEOF)
            GoToLastEntry();
        else if (!FBOF)
            MoveBy(-1);
        RefreshCurrentRecord(QUELDA_DIRBACKWARD);
        VerifyCurrentRecord(QUELDA_DIRBACKWARD);
        std::uint8_t* record = records + static_cast<std::size_t>(slot - 1) * FRecordSize;
        std::uint8_t* bookmark = bookmarks + static_cast<std::size_t>(slot - 1) * bookmarkSize;
        if (FBOF) {
            std::memset(record, 0, FRecordSize);
            std::memset(bookmark, 0, bookmarkSize);
            code = QUELDA_BOF;
            break;
        }
        std::memcpy(record, FCurrentRecord.data(), FRecordSize);
        GetBookmark(bookmark);
        ++read;
    }
    count = read;
    if (compact && read < asked && read > 0) {
        const std::size_t from = static_cast<std::size_t>(asked - read);
        std::memmove(records, records + from * FRecordSize, static_cast<std::size_t>(read) * FRecordSize);
        std::memmove(bookmarks, bookmarks + from * bookmarkSize, static_cast<std::size_t>(read) * bookmarkSize);
    }
    return code;
}

std::int32_t TQUELDACursor::GetReadAheadCount(std::int32_t count, std::uint8_t direction)
{
    std::int32_t counted = 0;
    if (ReadsByRecordNumber())
        // The records follow each other by number in the view's order.
        counted = std::clamp(direction == QUELDA_DIRBACKWARD ? FCurRecordNumber
                                                             : ViewRecordCount() - FCurRecordNumber + 1,
                             1, std::max(count, 1));
    else if (IsPhysicalNavigation())
        counted = CountPhysicalReadAhead(count, direction);
    else
        counted = CountConsecutiveRecords(count, direction);
    const std::int32_t result = std::max(counted, FReadAheadRecords);
    ++FTotalReadAheads;
    FTotalSizeReadAheads += result;
    return result;
}

std::int32_t TQUELDACursor::CountPhysicalReadAhead(std::int32_t count, std::uint8_t direction)
{
    const std::int32_t maxGap = count / 4 + 2;
    const std::int32_t last = FFilterBitmap.BitCount();
    const std::int32_t step = direction == QUELDA_DIRBACKWARD ? -1 : 1;
    // A view not counted out yet (this count runs inside its record reads):
    // every slot up to the view's end is taken as live, a hint only.
    if (FPhysicalViewPending)
        return std::clamp(step > 0 ? last - FCurRecordNumber + 1 : FCurRecordNumber, 1, std::max(count, 1));
    // The view's bits are taken a word at a time: one descent of the
    // bitmap per 32 records, not per record.
    std::int32_t counted = 1;
    std::int32_t gap = 0;
    for (std::int32_t r = FCurRecordNumber + step; r >= 1 && r <= last && counted < count;) {
        const std::uint32_t word = FFilterBitmap.WordAt(r);
        const std::int32_t bit = (r - 1) & 31;
        // The positions of r's word from r on in the walk's direction.
        std::int32_t n = step > 0 ? std::min(32 - bit, last - r + 1) : bit + 1;
        if (word == 0) {
            gap += n;
            if (gap > maxGap)
                break;
            r += step * n;
            continue;
        }
        for (std::int32_t b = bit; n > 0 && counted < count; --n, b += step, r += step) {
            if ((word >> b) & 1u) {
                gap = 0;
                ++counted;
            } else if (++gap > maxGap) {
                return counted;
            }
        }
    }
    return counted;
}

std::int32_t TQUELDACursor::GetBlobBlockCount(std::int32_t size, std::int32_t offset) const
{
    const std::int32_t room = BlobBlockBufferSize();
    if (size == 0 || offset >= size || room <= 0)
        return 1;
    return (size - offset + room - 1) / room;
}
