// Engine components: a BLOB field of a dataset's current record as a
// stream. It reads and writes the value through the cursor's BLOB
// operations on the record buffer the dataset shows; a value opened for
// writing stays open in the cursor until the dataset posts or cancels the
// record. Made by the datasets' CreateBlobStream for one read or write.
#pragma once

#include "platform/data/FieldTypes.h"
#include "platform/data/Streams.h"

#include <cstdint>
#include <set>

class TQUELDACursor;
namespace data {
class TDataSet;
class TField;
} // namespace data

// What a BLOB stream needs of its dataset (the engine's datasets).
class TQUELDABlobDataSet {
public:
    virtual ~TQUELDABlobDataSet() = default;
    virtual TQUELDACursor* BlobCursor() const = 0;
    // The record buffer the dataset's state shows; false when none.
    virtual bool BlobRecordBuffer(std::uint8_t*& buffer) = 0;
    virtual bool BlobPhysicalFields() const { return false; }
    // True: a write stream outside an edit state is refused; false: it
    // silently becomes a read stream.
    virtual bool BlobStrictEditState() const = 0;
    // Fields whose value a stream changed in the current edit (open in the
    // cursor); the dataset clears the set when the edit ends.
    std::set<int> ModifiedBlobFields;
};

class TQUELDABlobStream : public data::TStream {
public:
    // "Field '%s' cannot be modified" for a write stream on a read-only
    // field; "Dataset is not in edit or insert mode" for one outside an edit
    // on a dataset that refuses that. A bmWrite stream empties the value.
    TQUELDABlobStream(data::TField* field, data::TBlobStreamMode mode);
    // Marks the field changed after a write (the value stays open until the
    // record is posted or cancelled), else releases the value.
    ~TQUELDABlobStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // A position below 0 raises EStreamError and keeps the old one.
    std::int64_t Seek(std::int64_t offset, data::TSeekOrigin origin) override;
    // Below 0 raises EStreamError; the same size changes nothing.
    void SetSize(std::int64_t newSize) override;
    void Truncate();

private:
    bool Usable() const { return FOpened && FDataSet->BlobCursor() != nullptr; }
    std::uint32_t CurrentSize() const;

    data::TField* FField;
    data::TDataSet* FOwner;
    TQUELDABlobDataSet* FDataSet;
    std::uint8_t* FBuffer = nullptr;
    std::uint16_t FFieldNo = 0;
    bool FOpened = false;
    bool FModified = false;
    bool FWasModified = false;
    bool FReadOnlyState = false;
    std::int64_t FPosition = 0;
};
