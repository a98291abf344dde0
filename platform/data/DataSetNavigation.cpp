// Dataset framework: the window of record buffers and the moves through it.
// buffers_ holds bufferCount_ + 1 buffers: the first recordCount_ show
// records in order, activeRecord_ is the current one, currentRecord_ the
// one the underlying cursor stands on (-1: unknown), and the buffer at
// recordCount_ is the spare one a fetch reads into.
#include "platform/data/DataSet.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DataLinks.h"

#include <algorithm>

namespace data {

namespace {
// Slides a small window of record buffers over the data and tells the data links what changed. A
// fetch reads into the spare buffer and, on success, rotates that buffer's pointer into place, so
// record contents are not copied. The underlying cursor is moved only when needed:
// SetCurrentRecord puts it on a window record just before a fetch or an operation. First, Last,
// MoveBy, Refresh and GotoBookmark end a pending edit before they move. Resync rebuilds the window
// around the record under the cursor.
constexpr int kMaxBufferCount = 1024;
}

TRecordBuffer TDataSet::ActiveBuffer() const
{
    // Null while no buffers are allocated. With an empty window the result is buffer 0, which is
    // then the spare.
    if (buffers_.empty())
        return nullptr;
    return buffers_[static_cast<std::size_t>(activeRecord_)];
}

void TDataSet::SetBufListSize(int size)
{
    int current = static_cast<int>(buffers_.size());
    if (size == current)
        return;
    if (size > current) {
        // With the room reserved, push_back cannot fail after an allocation and lose the new
        // buffer.
        buffers_.reserve(static_cast<std::size_t>(size));
        while (static_cast<int>(buffers_.size()) < size)
            buffers_.push_back(AllocRecordBuffer());
    } else {
        while (static_cast<int>(buffers_.size()) > size) {
            TRecordBuffer b = buffers_.back();
            buffers_.pop_back();
            FreeRecordBuffer(b);
        }
    }
}

void TDataSet::ClearBuffers()
{
    // Only the counters are reset; the buffers stay allocated. Both end flags are true, as they
    // are for a dataset without records.
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

void TDataSet::ActivateBuffers()
{
    // Describes a window whose buffer 0 was just fetched. Both end flags are cleared here, so
    // First and Last set theirs again afterwards.
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

void TDataSet::MoveBuffer(int from, int to)
{
    if (from == to)
        return;
    // `to` is the final index: moving 3 to 0 turns A B C S into S A B C. Only pointers move, and
    // callers correct activeRecord_ and currentRecord_ themselves.
    TRecordBuffer b = buffers_[static_cast<std::size_t>(from)];
    buffers_.erase(buffers_.begin() + from);
    buffers_.insert(buffers_.begin() + to, b);
}

void TDataSet::UpdateBufferCount()
{
    // The destruction test comes first so that the pure virtual IsCursorOpen is not called during
    // destruction.
    if (ComponentState().Contains(csDestroying) || !IsCursorOpen())
        return;
    // The link that wants the most rows decides; without links one record is kept.
    int wanted = 1;
    for (TDataSource* s : dataSources_)
        for (TDataLink* l : s->links_)
            wanted = std::max(wanted, l->BufferCount());
    SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int value)
{
    value = std::clamp(value, 1, kMaxBufferCount);
    if (value == bufferCount_)
        return;
    // Shrinking A B C D E with D active to 2 drops A and B from the front, then E from the end,
    // leaving C D with index 1 active.
    if (value < bufferCount_ && recordCount_ > value) {
        // Keep the active record inside the smaller window: drop records
        // from the front first, then from the end.
        while (activeRecord_ >= value) {
            MoveBuffer(0, recordCount_);
            --recordCount_;
            --activeRecord_;
            if (currentRecord_ >= 0)
                --currentRecord_;
        }
        if (recordCount_ > value)
            recordCount_ = value;
        if (currentRecord_ >= recordCount_ || currentRecord_ < 0)
            currentRecord_ = -1;
    }
    // One more than the window, for the spare that a fetch reads into.
    SetBufListSize(value + 1);
    bufferCount_ = value;
    GetNextRecords();
    // Near the end of the data too few records follow, so the remaining places are filled from
    // before the window.
    if (recordCount_ < bufferCount_)
        GetPriorRecords();
    for (TDataSource* s : dataSources_)
        for (TDataLink* l : s->links_)
            l->UpdateRange();
}

void TDataSet::SetCurrentRecord(int index)
{
    if (currentRecord_ == index)
        return;
    TRecordBuffer b = buffers_[static_cast<std::size_t>(index)];
    // Only current and inserted buffers lead to a record position; the other two flags stand for
    // the ends of the data.
    switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
        InternalSetToRecord(b);
        break;
    case bfBOF:
        InternalFirst();
        break;
    case bfEOF:
        InternalLast();
        break;
    }
    // Set only after the move, so an exception does not record a position that was not reached.
    currentRecord_ = index;
}

void TDataSet::UpdateCursorPos()
{
    if (recordCount_ > 0)
        SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord()
{
    TGetMode mode = gmNext;
    if (recordCount_ > 0) {
        SetCurrentRecord(recordCount_ - 1);
        // A record being inserted at the end is not in the data yet: the
        // cursor stands on its neighbour, which is the next one to show.
        if (state_ == dsInsert && currentRecord_ == activeRecord_ &&
            GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    if (GetRecord(buffers_[static_cast<std::size_t>(recordCount_)], mode, true) != grOK) {
        // The failed fetch may have moved the cursor off the window, so its place counts as
        // unknown and the next use positions it again.
        CursorPosChanged();
        return false;
    }
    if (recordCount_ == 0) {
        ActivateBuffers();
    } else if (recordCount_ < bufferCount_) {
        ++recordCount_;
    } else {
        // A full window slides: A B C with D in the spare becomes B C D, and A's buffer is the new
        // spare. activeRecord_ keeps its index and so names another record, which MoveBy allows
        // for.
        MoveBuffer(0, recordCount_);
    }
    currentRecord_ = recordCount_ - 1;
    return true;
}

bool TDataSet::GetPriorRecord()
{
    if (recordCount_ > 0)
        SetCurrentRecord(0);
    if (GetRecord(buffers_[static_cast<std::size_t>(recordCount_)], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (recordCount_ == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(recordCount_, 0);
        if (recordCount_ < bufferCount_) {
            ++recordCount_;
            // The active record moved one place back with the others. In a full window the index
            // stays, and the last record drops out as the spare.
            ++activeRecord_;
        }
    }
    currentRecord_ = 0;
    return true;
}

int TDataSet::GetNextRecords()
{
    int n = 0;
    // Stops as soon as the window is full, so filling never slides it.
    while (recordCount_ < bufferCount_ && GetNextRecord())
        ++n;
    return n;
}

int TDataSet::GetPriorRecords()
{
    int n = 0;
    while (recordCount_ < bufferCount_ && GetPriorRecord())
        ++n;
    return n;
}

void TDataSet::First()
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        bof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    // ActivateBuffers cleared the flag during the fetch. If nothing was read, eof_ is still true
    // from ClearBuffers as well.
    bof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        GetPriorRecord();
        // Each record read goes in front and pushes activeRecord_ up, so the last record stays
        // active: at index 2 in a full window of 3.
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    eof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    int moved = 0;
    DoBeforeScroll();
    // A zero distance or a move past an end already reached returns 0, with BeforeScroll run but
    // no AfterScroll.
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = false;
        // Arriving at the last record does not set eof_; only a fetch that finds nothing more
        // does. The same holds for bof_.
        eof_ = false;
        int oldRecordCount = recordCount_;
        // How far the buffer contents moved by index (a window that slides
        // forward moves every record one place towards the front).
        int shift = 0;
        auto notify = [&] {
            // In a full window of 3 with the last row active, moving by 2 gives shift -2 and a
            // scroll event. Moving by 3 replaces every row, so a full change is sent.
            if (std::abs(shift) >= bufferCount_ || recordCount_ != oldRecordCount)
                DataEvent(deDataSetChange);
            else
                DataEvent(deDataSetScroll, shift);
        };
        try {
            while (distance > 0) {
                if (activeRecord_ < recordCount_ - 1) {
                    ++activeRecord_;
                } else {
                    // Read before the fetch, which may itself fill the last free place without
                    // sliding the window.
                    bool full = recordCount_ == bufferCount_;
                    if (!GetNextRecord()) {
                        eof_ = true;
                        break;
                    }
                    activeRecord_ = recordCount_ - 1;
                    if (full)
                        --shift;
                }
                --distance;
                ++moved;
            }
            while (distance < 0) {
                if (activeRecord_ > 0) {
                    --activeRecord_;
                } else {
                    bool full = recordCount_ == bufferCount_;
                    if (!GetPriorRecord()) {
                        bof_ = true;
                        break;
                    }
                    activeRecord_ = 0;
                    if (full)
                        ++shift;
                }
                ++distance;
                ++moved;
            }
        } catch (...) {
            // Records may already have moved before the failure, so the links are told before the
            // exception goes on.
            notify();
            throw;
        }
        notify();
        DoAfterScroll();
    }
    return moved;
}

int TDataSet::RecordCount() const
{
    CheckActive();
    return GetRecordCount();
}

void TDataSet::Resync(TResyncMode mode)
{
    TRecordBuffer spare = buffers_[static_cast<std::size_t>(recordCount_)];
    if (mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK)
            DatabaseError(SRecordNotFound, this);
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // The number of rows wanted above the record: 2 for a centred window of 5, otherwise the
    // present row. It must be read before ActivateBuffers resets activeRecord_.
    int before = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    MoveBuffer(recordCount_, 0);
    ActivateBuffers();
    try {
        while (before > 0 && GetPriorRecord())
            --before;
        GetNextRecords();
        // Fills up from the front near the end of the data. With 5 rows, row 2 active and the
        // cursor on the last of 10 records, 9 and 8 are read, then 7 and 6, so the record ends at
        // row 4.
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    DoBeforeRefresh();
    // Resync reads where the cursor stands, so it has to be on the active record before the
    // refresh.
    UpdateCursorPos();
    InternalRefresh();
    Resync(TResyncMode{});
    DoAfterRefresh();
}

// ---- bookmarks -------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() const
{
    // An inserted record has no bookmark of its own, so only a buffer flagged bfCurrent qualifies.
    return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
           const_cast<TDataSet*>(this)->GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() const
{
    TBookmark result;
    if (BookmarkAvailable() && bookmarkSize_ > 0) {
        result.resize(static_cast<std::size_t>(bookmarkSize_));
        const_cast<TDataSet*>(this)->GetBookmarkData(ActiveBuffer(), result.data());
    }
    return result;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    // An empty bookmark is ignored before any pending edit is ended or any event runs.
    if (bookmark.empty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    // A record that no longer exists raises here, and AfterScroll is then skipped.
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
}

} // namespace data
