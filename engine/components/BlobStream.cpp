// Engine components: the BLOB stream over the cursor's BLOB operations.
#include "engine/components/BlobStream.h"

#include "engine/storage/cursor/Cursor.h"
#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

#include <limits>

using namespace data;

// Gives stream access to one BLOB field by passing each operation to the dataset's cursor, on the
// record buffer fetched when the stream is made. The constructor settles the access mode and opens
// the value; Read, Write, Seek, SetSize and Truncate then share FPosition. The destructor decides
// whether the value stays open, using the dataset's ModifiedBlobFields, which links successive
// streams of one edit. Field, dataset and buffer are held as plain pointers and not owned, so they
// must outlive the stream.
TQUELDABlobStream::TQUELDABlobStream(TField* field, TBlobStreamMode mode)
    : FField(field), FOwner(field->DataSet()), FDataSet(dynamic_cast<TQUELDABlobDataSet*>(field->DataSet())),
      FFieldNo(static_cast<std::uint16_t>(field->FieldNo()))
{
    if (FDataSet == nullptr)
        DatabaseError("Invalid class typecast");
    // Without a record buffer FOpened stays false: reads and writes return 0, Seek keeps the
    // position and the destructor has nothing to release. The read-only and edit-state checks
    // below are not reached.
    if (!FDataSet->BlobRecordBuffer(FBuffer) || FBuffer == nullptr)
        return;
    const TDataSetState state = FOwner->State();
    FReadOnlyState = state == dsFilter || state == dsOldValue;
    FWasModified = FDataSet->ModifiedBlobFields.count(FFieldNo) != 0;
    std::uint8_t cursorMode = TQUELDACursor::BlobModeRead;
    if (mode != bmRead) {
        if (field->ReadOnly())
            DatabaseErrorFmt(SFieldCannotBeModified, {field->DisplayName()}, FOwner);
        const bool editing = state == dsEdit || state == dsInsert || state == dsSetKey;
        if (editing) {
            cursorMode = TQUELDACursor::BlobModeReadWrite;
        } else if (FDataSet->BlobStrictEditState()) {
            DatabaseError(SDataSetNotInEditMode, FOwner);
        } else {
            // Lowering the mode also skips the Truncate at the end, so a bmWrite stream requested
            // while browsing does not empty the stored value.
            mode = bmRead;
        }
    }
    // A field already in ModifiedBlobFields was written by an earlier stream of this edit and is
    // still open in the cursor, so it is not opened again. In the filter and old-value states the
    // value is opened regardless of the set, and the destructor releases it regardless too.
    if (FReadOnlyState || !FWasModified) {
        if (TQUELDACursor* cursor = FDataSet->BlobCursor()) {
            std::uint32_t size = 0;
            cursor->OpenBlob(FFieldNo, FBuffer, cursorMode, FDataSet->BlobPhysicalFields(), false, size);
        }
    }
    // Must come before Truncate, which does nothing while FOpened is false. FPosition is still 0
    // here, so the whole value is cut.
    FOpened = true;
    if (mode == bmWrite)
        Truncate();
}

TQUELDABlobStream::~TQUELDABlobStream()
{
    if (FOpened) {
        // The field is entered before keptOpen is worked out; otherwise the first write of an edit
        // would have its value released just below.
        if (FModified)
            FDataSet->ModifiedBlobFields.insert(FFieldNo);
        const bool keptOpen = !FReadOnlyState && FDataSet->ModifiedBlobFields.count(FFieldNo) != 0;
        TQUELDACursor* cursor = FDataSet->BlobCursor();
        if (!keptOpen && cursor != nullptr) {
            try {
                cursor->FreeBlob(FFieldNo, FBuffer, FDataSet->BlobPhysicalFields(), false);
            } catch (...) {
                // Releasing a value read is not worth an error from a destructor.
            }
        }
    }
    if (FModified) {
        // An exception leaving a destructor would end the program, so an error from the change
        // notification goes to the application's handler instead.
        try {
            FOwner->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
        } catch (...) {
            ApplicationHandleException();
        }
    }
}

// Uses the cursor without a null test, so callers must have checked Usable() first, as Seek and
// SetSize do.
std::uint32_t TQUELDABlobStream::CurrentSize() const
{
    std::uint32_t size = 0;
    FDataSet->BlobCursor()->GetBlobSize(FFieldNo, FBuffer, size, FDataSet->BlobPhysicalFields());
    return size;
}

std::int64_t TQUELDABlobStream::Read(void* buffer, std::int64_t count)
{
    // A position beyond 32 bits reads nothing; the cast below would wrap it, turning 0x100000000
    // into 0 and reading from the start again.
    if (!Usable() || count <= 0 || FPosition > std::numeric_limits<std::uint32_t>::max())
        return 0;
    std::uint32_t actual = 0;
    FDataSet->BlobCursor()->GetBlob(FFieldNo, FBuffer, static_cast<std::uint32_t>(FPosition), buffer,
                                    static_cast<std::uint32_t>(std::min<std::int64_t>(count, 0x7FFFFFFF)), actual,
                                    FDataSet->BlobPhysicalFields());
    FPosition += actual;
    return actual;
}

std::int64_t TQUELDABlobStream::Write(const void* buffer, std::int64_t count)
{
    if (!Usable())
        return 0;
    // The end of the write may be at most 0x7FFFFFFF: at position 0x7FFFFFF0, 15 bytes pass and 16
    // raise. The position moves only after PutBlob returns, so a failed write leaves it alone.
    if (count < 0 || FPosition + count > 0x7FFFFFFF)
        throw EStreamError("BLOB stream write out of range");
    FDataSet->BlobCursor()->PutBlob(FFieldNo, FBuffer, static_cast<std::uint32_t>(FPosition), buffer,
                                    static_cast<std::uint32_t>(count), FDataSet->BlobPhysicalFields());
    FPosition += count;
    FModified = true;
    return count;
}

// The target is not limited to the size, so a position past the end is accepted. With 100 bytes,
// soEnd and -10 give 90.
std::int64_t TQUELDABlobStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (!Usable())
        return FPosition;
    std::int64_t target = FPosition;
    switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = FPosition + offset; break;
    case soEnd: target = static_cast<std::int64_t>(CurrentSize()) + offset; break;
    }
    if (target < 0)
        throw EStreamError("BLOB stream position before the start");
    FPosition = target;
    return FPosition;
}

void TQUELDABlobStream::SetSize(std::int64_t newSize)
{
    if (!Usable())
        return;
    if (newSize < 0 || newSize > 0x7FFFFFFF)
        throw EStreamError("BLOB stream size out of range");
    const std::uint32_t size = CurrentSize();
    const auto wanted = static_cast<std::uint32_t>(newSize);
    // Growth is requested as a write of zero bytes at the new end; `none` only supplies a valid
    // pointer. FPosition is not adjusted in either direction, so after shrinking it can lie past
    // the end.
    if (wanted > size) {
        const std::uint8_t none = 0;
        FDataSet->BlobCursor()->PutBlob(FFieldNo, FBuffer, wanted, &none, 0, FDataSet->BlobPhysicalFields());
    }
    else if (wanted < size)
        FDataSet->BlobCursor()->TruncateBlob(FFieldNo, FBuffer, wanted, FDataSet->BlobPhysicalFields());
    else
        return;
    FModified = true;
}

// Cuts at the current position and keeps the bytes before it. The field counts as modified even if
// there was nothing to cut.
void TQUELDABlobStream::Truncate()
{
    if (!Usable())
        return;
    FDataSet->BlobCursor()->TruncateBlob(FFieldNo, FBuffer, static_cast<std::uint32_t>(FPosition),
                                         FDataSet->BlobPhysicalFields());
    FModified = true;
}
