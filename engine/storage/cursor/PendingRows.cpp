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
    const bool atBegin = FBOF;
    const bool atEnd = FEOF && !FBOF;
    const std::int32_t stored = ViewRecordCount();
    TQUELDAKeyBuffer bookmark{};
    std::int32_t number = 0;
    if (!atBegin && !atEnd) {
        self.GetBookmark(bookmark.data());
        // Rows whose index may come to wait (their number known) keep the
        // caller's number as well.
        if (pending->RowsToCome() >= 0 || pending->IndexWaits())
            number = RecordNumber();
    }
    // The appends run through this cursor: its own hooks must not ask again.
    self.FPendingRows = nullptr;
    // Back to where the caller stood: before the first row, on its row, or
    // (a step past the end that came too early) on the last row stored then.
    // The rows added come after the stored ones, so the caller's row keeps
    // its number; while the index waits, that number is the way back.
    auto restore = [&] {
        if (pending->IndexWaits())
            self.FPendingRows = pending;
        if (atBegin)
            self.SetToBegin();
        else if (atEnd)
            self.SetToRecordNumber(stored);
        else if (self.ReadsByRecordNumber())
            self.SetToRecordNumber(number);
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
    // Rows known to be all stored (an index that waits) need no request.
    if (FPendingRows == nullptr || ahead <= 0 || FPendingRows->RowsToCome() == 0)
        return;
    const std::int32_t count = ViewRecordCount();
    const std::int32_t at = FBOF ? 0 : (FEOF ? count : RecordNumber());
    if (count - at < ahead)
        AddPendingRows(std::max(ahead - (count - at), kPendingRowsStep));
}

void TQUELDACursor::EnsureRecordNumber(std::int32_t number)
{
    while (FPendingRows != nullptr && FPendingRows->RowsToCome() != 0 && ViewRecordCount() < number)
        AddPendingRows(std::max(number - ViewRecordCount(), kPendingRowsStep));
}
