// Rows of a result table added while the result is read: the cursor's side.
// The rows still to come follow the stored ones in the current index (the
// result's own order; any other index, a range or a filter first stores
// them all), so a position among the stored rows stays what it would be in
// the whole table; the cursor asks for more when a step passes the last
// stored row, and keeps its position across the appends.
#include "engine/storage/cursor/Cursor.h"

#include "engine/foundation/objects/ScopeGuard.h"

#include <algorithm>

namespace {

// Rows stored at least per request: a page of steps costs one batch of
// appends and one return to the position.
constexpr std::int32_t kPendingRowsStep = 32;

} // namespace

void TQUELDACursor::CompletePendingRows() const
{
    if (FPendingRows != nullptr)
        AddPendingRows(-1);
}

void TQUELDACursor::AddPendingRows(std::int32_t rows) const
{
    auto& self = const_cast<TQUELDACursor&>(*this);
    TQUELDAPendingRows* pending = FPendingRows;
    if (pending == nullptr)
        return;
    // The appends run through this cursor: its own hooks must not ask again.
    self.FPendingRows = nullptr;
    const bool atBegin = FBOF;
    const bool atEnd = FEOF && !FBOF;
    const std::int32_t stored = ViewRecordCount();
    TQUELDAKeyBuffer bookmark{};
    if (!atBegin && !atEnd)
        self.GetBookmark(bookmark.data());
    // Back to where the caller stood: before the first row, on its row, or
    // (a step past the end that came too early) on the last row stored then.
    auto restore = [&] {
        if (atBegin)
            self.SetToBegin();
        else if (atEnd)
            self.SetToRecordNumber(stored);
        else
            self.SetToBookmark(bookmark.data(), false);
    };
    bool more = false;
    try {
        more = pending->AddRows(self, rows);
    } catch (...) {
        // The rows stay pending: the next step asks again and hears the
        // same error, never a shorter result.
        try {
            restore();
        } catch (...) {
            // The fill's own error is the one to report.
        }
        self.FPendingRows = pending;
        throw;
    }
    // The rows still to come stay pending also when the way back fails.
    kvx::TScopeGuard keep([&] {
        if (more)
            self.FPendingRows = pending;
    });
    restore();
}

void TQUELDACursor::EnsureRowsAhead(std::int32_t ahead)
{
    if (FPendingRows == nullptr || ahead <= 0)
        return;
    const std::int32_t count = ViewRecordCount();
    const std::int32_t at = FBOF ? 0 : (FEOF ? count : RecordNumber());
    if (count - at < ahead)
        AddPendingRows(std::max(ahead - (count - at), kPendingRowsStep));
}

void TQUELDACursor::EnsureRecordNumber(std::int32_t number)
{
    while (FPendingRows != nullptr && ViewRecordCount() < number)
        AddPendingRows(std::max(number - ViewRecordCount(), kPendingRowsStep));
}
