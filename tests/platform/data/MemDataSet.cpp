// Test fixture: the in-memory dataset (see MemDataSet.h). Record buffer:
// the record image (per field a null flag and the native value), the
// calculated-field area, 4 bytes record number, 1 byte bookmark flag, 3
// unused, then the 4-byte bookmark (the record's id).
#include "tests/platform/data/MemDataSet.h"

#include "platform/data/DBConsts.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cstring>

namespace kvx::test {

using namespace data;

namespace {

// A stream over a BLOB value that stores what was written when it goes.
class MemBlobStream : public TMemoryStream {
public:
    MemBlobStream(std::function<void(const std::string&)> commit) : commit_(std::move(commit)) {}
    // The value is handed over when the stream is destroyed, not on each write. A writer has to
    // let the stream go before the new value can be read, and the dataset must still exist then.
    ~MemBlobStream() override
    {
        if (commit_) {
            // Takes the whole memory, whatever the current position.
            const auto& m = Memory();
            commit_(std::string(m.begin(), m.end()));
        }
    }

private:
    std::function<void(const std::string&)> commit_;
};

} // namespace

// Lays out the record image: each column gets one byte for its null flag, followed by the native
// value. An integer and a string of 30 start at offsets 0 and 5 and make a record of 5 + 1 + 31 =
// 37 bytes.
MemDataSet::MemDataSet(std::vector<MemFieldDef> defs, TComponent* owner) : TDataSet(owner), defs_(std::move(defs))
{
    int offset = 0;
    for (const auto& d : defs_) {
        offsets_.push_back(offset);
        offset += 1 + DataSizeOf(d);
    }
    recordSize_ = offset;
}

MemDataSet::~MemDataSet()
{
    // Closing has to happen here: Close() reaches the overrides of this class, which are no longer
    // called once the base destructor runs.
    Destroying();
    Close();
}

// Must agree with DataSize() of the field classes, because GetFieldData() and SetFieldData() copy
// that many bytes into the space reserved here. Types that end in the default, such as BLOBs,
// occupy the null flag alone; their contents are in the blobs of the row.
int MemDataSet::DataSizeOf(const MemFieldDef& def) const
{
    switch (def.type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: return def.size + 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: return 8;
    case ftBytes: case ftVarBytes: return def.size;
    case ftBCD: return 34;
    default: return 0;
    }
}

// Makes an operation fail on demand: a counter of 2 lets the next two calls throw and the third
// pass. Callers invoke it before they touch the rows, so a forced failure leaves the stored data
// as it was.
void MemDataSet::Fail(int& counter)
{
    if (counter > 0) {
        --counter;
        throw rtl::Exception(FailMessage);
    }
}

// ---- open and close ----------------------------------------------------------

void MemDataSet::InternalInitFieldDefs()
{
    Steps.push_back("InitFieldDefs");
    // The list may be filled from an earlier read, and adding the same names again would be
    // refused as duplicates.
    FieldDefs().Clear();
    for (const auto& d : defs_)
        FieldDefs().Add(d.name, d.type, d.size, d.required);
}

// The order matters: the definitions come first, default fields are created from them, and binding
// ties the fields to the columns. The buffer layout is computed last because it needs the size of
// the computed fields.
void MemDataSet::InternalOpen()
{
    Steps.push_back("Open");
    open_ = true;
    // Marks the list as outdated, so that Update() reads the columns anew.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields())
        CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    // With 34 bytes of record and 74 of computed fields, the record information starts at 108 and
    // the whole buffer takes 120.
    recInfoOfs_ = recordSize_ + CalcFieldsSize();
    bufSize_ = recInfoOfs_ + 8 + 4;
    oldImage_.assign(static_cast<std::size_t>(recordSize_), 0);
    // Stands before the first row, so the first gmNext arrives at row 0.
    cursor_ = -1;
}

// Persistent fields are unbound but kept; default ones are destroyed after the unbinding. The rows
// are not touched, so opening again shows the same data.
void MemDataSet::InternalClose()
{
    Steps.push_back("Close");
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    open_ = false;
}

TRecordBuffer MemDataSet::AllocRecordBuffer()
{
    auto* b = new std::uint8_t[static_cast<std::size_t>(bufSize_)];
    // A zeroed null flag means NULL, so a fresh buffer reads as a record without values.
    std::memset(b, 0, static_cast<std::size_t>(bufSize_));
    return b;
}

void MemDataSet::FreeRecordBuffer(TRecordBuffer& buffer)
{
    delete[] buffer;
    buffer = nullptr;
}

// ---- bookmarks ---------------------------------------------------------------------

void MemDataSet::GetBookmarkData(TRecordBuffer buffer, void* out)
{
    // Skips the record number, the flag and the unused bytes. The bookmark is the id of the row
    // and not its position, so it still finds its record after rows were inserted or deleted
    // before it.
    std::memcpy(out, buffer + recInfoOfs_ + 8, 4);
}

void MemDataSet::SetBookmarkData(TRecordBuffer buffer, const void* in)
{
    std::memcpy(buffer + recInfoOfs_ + 8, in, 4);
}

TBookmarkFlag MemDataSet::GetBookmarkFlag(TRecordBuffer buffer)
{
    return static_cast<TBookmarkFlag>(buffer[recInfoOfs_ + 4]);
}

void MemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag)
{
    buffer[recInfoOfs_ + 4] = static_cast<std::uint8_t>(flag);
}

std::int32_t MemDataSet::BufferId(TRecordBuffer buffer) const
{
    return rtl::GetLE<std::int32_t>(buffer + recInfoOfs_ + 8, 4, 0);
}

// Ids are handed out in ascending order by nextId_ and not reused, but inserted rows break the
// order within rows_; hence the linear search. Returns -1 for an id that is gone.
int MemDataSet::IndexOfId(std::int32_t id) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

void MemDataSet::InternalGotoBookmark(const void* bookmark)
{
    std::int32_t id = rtl::GetLE<std::int32_t>(bookmark, 4, 0);
    cursor_ = IndexOfId(id);
    if (cursor_ < 0)
        cursor_ = -2; // a bookmark of a record that is gone: no current record
}

void MemDataSet::InternalSetToRecord(TRecordBuffer buffer)
{
    // Unlike InternalGotoBookmark(), this leaves the cursor where it is when the row no longer
    // exists.
    int i = IndexOfId(BufferId(buffer));
    if (i >= 0)
        cursor_ = i;
}

bool MemDataSet::BookmarkValid(const TBookmark& bookmark)
{
    // The size is tested first, so a shorter bookmark is not read beyond its end.
    return bookmark.size() == 4 && IndexOfId(rtl::GetLE<std::int32_t>(bookmark.data(), 4, 0)) >= 0;
}

// Orders by the current position of the rows, not by id. An empty bookmark sorts behind any other,
// while that of a deleted row has position -1 and sorts before the existing ones.
int MemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b)
{
    if (a.empty() && b.empty())
        return 0;
    if (a.empty())
        return 1;
    if (b.empty())
        return -1;
    int ia = IndexOfId(rtl::GetLE<std::int32_t>(a.data(), 4, 0));
    int ib = IndexOfId(rtl::GetLE<std::int32_t>(b.data(), 4, 0));
    return ia < ib ? -1 : ia > ib ? 1 : 0;
}

// ---- fetching ------------------------------------------------------------------------

void MemDataSet::Fetch(TRecordBuffer buffer)
{
    // Requires the cursor to be on a row; there is no check here.
    const Row& row = rows_[static_cast<std::size_t>(cursor_)];
    std::memcpy(buffer, row.image.data(), static_cast<std::size_t>(recordSize_));
    // The record number is the position among all stored rows, counted from 1, filter or not.
    rtl::PutLE<std::int32_t>(buffer + recInfoOfs_, 4, 0, cursor_ + 1);
    buffer[recInfoOfs_ + 4] = static_cast<std::uint8_t>(bfCurrent);
    rtl::PutLE<std::int32_t>(buffer + recInfoOfs_ + 8, 4, 0, row.id);
}

bool MemDataSet::Accepted(TRecordBuffer buffer)
{
    if (!Filtered() || !OnFilterRecord())
        return true;
    // In this state RecordBufferForState() returns filterBuffer_, so the handler's field accesses
    // read the candidate record and not the active one. Both helpers undo their change when the
    // function is left.
    TTempState filtering(*this, dsFilter);
    SearchRecord record(filterBuffer_, buffer);
    bool accept = true;
    try {
        OnFilterRecord()(this, accept);
    } catch (const std::exception&) {
        // The error is reported and does not stop the fetch. accept keeps the value it had, so a
        // handler that throws before setting it lets the record through.
        ApplicationHandleException();
    }
    return accept;
}

TGetResult MemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck)
{
    int n = static_cast<int>(rows_.size());
    // Repeats until a row passes the filter or an end is reached.
    for (;;) {
        switch (mode) {
        case gmCurrent:
            if (cursor_ < 0 || cursor_ >= n) {
                if (doCheck)
                    DatabaseError("No current record", this);
                return grError;
            }
            break;
        case gmNext:
            // The cursor halts one past the last row, so a later gmPrior finds that row again:
            // with 3 rows it stops at 3 and steps back to 2. gmPrior mirrors this at -1.
            if (cursor_ < n)
                ++cursor_;
            if (cursor_ >= n)
                return grEOF;
            break;
        case gmPrior:
            if (cursor_ >= 0)
                --cursor_;
            if (cursor_ < 0)
                return grBOF;
            break;
        }
        Fetch(buffer);
        if (Accepted(buffer))
            break;
        // gmCurrent does not move, so trying again would test the same row forever.
        if (mode == gmCurrent)
            return grError;
    }
    // Runs once per returned record, after the filter has decided; rejected rows cost no
    // calculation.
    GetCalcFields(buffer);
    return grOK;
}

int MemDataSet::GetRecNo() const
{
    // While fields are being calculated, the record in question is in the calculation buffer and
    // need not be the active one. A record being inserted has the number 0, set by InitRecord().
    TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (!b)
        return -1;
    return rtl::GetLE<std::int32_t>(b + recInfoOfs_, 4, 0);
}

int MemDataSet::BufferRecNo() const
{
    return GetRecNo();
}

void MemDataSet::SetRecNo(int value)
{
    CheckBrowseMode();
    if (value == RecNo())
        return;
    DoBeforeScroll();
    // Numbers out of range go to the nearest row: with 3 rows, 99 leads to index 2 and 0 to index
    // 0.
    cursor_ = std::clamp(value - 1, 0, std::max(0, StoredCount() - 1));
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
}

// ---- field data ----------------------------------------------------------------------

TRecordBuffer MemDataSet::RecordBufferForState() const
{
    switch (State()) {
    case dsBrowse: case dsBlockRead: case dsInactive:
        // Without records there is no buffer, and GetFieldData() then reports each field as NULL.
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit: case dsInsert: case dsNewValue:
        return ActiveBuffer();
    case dsCalcFields:
        return CalcBuffer();
    case dsFilter:
        return filterBuffer_;
    case dsOldValue:
        // The const_cast fits the return type. SetFieldData() refuses this state, so the old image
        // is not written through it.
        return const_cast<std::uint8_t*>(oldImage_.data());
    default:
        return nullptr;
    }
}

// Returns false for NULL. The buffer may be null when the caller merely wants to know whether
// there is a value; for a BLOB, whose size is 0, the flag is all that is reported.
bool MemDataSet::GetFieldData(TField* field, void* buffer)
{
    TRecordBuffer b = RecordBufferForState();
    if (!b)
        return false;
    int size = field->DataSize();
    std::uint8_t* p;
    if (field->FieldNo() > 0) {
        p = b + offsets_[static_cast<std::size_t>(field->FieldNo() - 1)];
    } else {
        // The old image covers the columns alone and has no area for computed fields.
        if (State() == dsOldValue)
            return false;
        p = b + recordSize_ + field->Offset();
    }
    if (*p == 0)
        return false;
    if (buffer && size > 0)
        std::memcpy(buffer, p + 1, static_cast<std::size_t>(size));
    return true;
}

// Checks come in a fixed order: state, read-only, validation, and then the write. An exception in
// any of them leaves a data field's old value in place. A null buffer stores NULL.
void MemDataSet::SetFieldData(TField* field, const void* buffer)
{
    TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue)
        DatabaseError(SDataSetNotInEditMode, this);
    TRecordBuffer b = RecordBufferForState();
    int size = field->DataSize();
    if (field->FieldNo() < 1) {
        std::uint8_t* p = b + recordSize_ + field->Offset();
        *p = buffer ? 1 : 0;
        if (buffer)
            std::memcpy(p + 1, buffer, static_cast<std::size_t>(size));
    } else {
        // OnCalcFields may change computed fields, which the branch above handles, but no column.
        if (s == dsCalcFields)
            DatabaseError(SDataSetNotInEditMode, this);
        // Search values are also written through this method, so a read-only field must accept
        // them in dsFilter, or Locate() could not search by it.
        if (field->ReadOnly() && s != dsSetKey && s != dsFilter)
            DatabaseErrorFmt(SFieldCannotBeModified, {field->DisplayName()}, this);
        field->Validate(buffer);
        std::uint8_t* p = b + offsets_[static_cast<std::size_t>(field->FieldNo() - 1)];
        *p = buffer ? 1 : 0;
        // Overwrites the old value when NULL is stored, so no remains of it stay behind the
        // cleared flag.
        std::memset(p + 1, 0, static_cast<std::size_t>(size));
        if (buffer)
            std::memcpy(p + 1, buffer, static_cast<std::size_t>(size));
    }
    // Computed results and search values are no edits by the user and send no change event.
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

void MemDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative)
{
    TDataSet::DataConvert(field, source, dest, toNative);
}

// The row counts from 0 and the field number from 1; at() throws if either is out of range. An
// empty result means NULL, or a BLOB, which has no bytes in the image.
std::vector<std::uint8_t> MemDataSet::StoredBytes(int row, int fieldNo) const
{
    const Row& r = rows_.at(static_cast<std::size_t>(row));
    int off = offsets_.at(static_cast<std::size_t>(fieldNo - 1));
    if (r.image[static_cast<std::size_t>(off)] == 0)
        return {};
    int size = DataSizeOf(defs_[static_cast<std::size_t>(fieldNo - 1)]);
    return std::vector<std::uint8_t>(r.image.begin() + off + 1, r.image.begin() + off + 1 + size);
}

void MemDataSet::ClearCalcFields(TRecordBuffer buffer)
{
    // Zero flags make the computed fields NULL until they are assigned again.
    std::memset(buffer + recordSize_, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

// ---- BLOBs ------------------------------------------------------------------------------

std::unique_ptr<TStream> MemDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
    TRecordBuffer b = RecordBufferForState();
    int fieldNo = field->FieldNo();
    std::string value;
    bool editing = State() == dsEdit || State() == dsInsert;
    if (b && b[offsets_[static_cast<std::size_t>(fieldNo - 1)]] != 0) {
        auto pending = pendingBlobs_.find(fieldNo);
        // While editing, a value written but not yet posted takes precedence over the one in the
        // row. The row is found by the id in the buffer, not by the cursor.
        if (editing && pending != pendingBlobs_.end()) {
            value = pending->second;
        } else if (int i = IndexOfId(BufferId(b)); i >= 0) {
            auto it = rows_[static_cast<std::size_t>(i)].blobs.find(fieldNo);
            if (it != rows_[static_cast<std::size_t>(i)].blobs.end())
                value = it->second;
        }
    }
    if (mode == bmRead) {
        // Readers get a copy, rewound to the start, so they cannot change the stored value.
        auto s = std::make_unique<TMemoryStream>();
        s->WriteString(value);
        s->SetPosition(0);
        return s;
    }
    if (!editing)
        DatabaseError(SDataSetNotInEditMode, this);
    // The lambda keeps the buffer pointer taken above, so the stream has to go while that buffer
    // still holds the record being edited. It replaces the entire value, even if nothing was
    // written, and an empty one sets the field to NULL.
    auto s = std::make_unique<MemBlobStream>([this, field, fieldNo, b](const std::string& bytes) {
        pendingBlobs_[fieldNo] = bytes;
        b[offsets_[static_cast<std::size_t>(fieldNo - 1)]] = bytes.empty() ? 0 : 1;
        DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
    });
    // This mode begins with the existing value; plain bmWrite begins empty and so discards it.
    if (mode == bmReadWrite) {
        s->WriteString(value);
        s->SetPosition(0);
    }
    return s;
}

// ---- editing ----------------------------------------------------------------------------

void MemDataSet::InternalInitRecord(TRecordBuffer buffer)
{
    Steps.push_back("InitRecord");
    std::memset(buffer, 0, static_cast<std::size_t>(recordSize_));
}

void MemDataSet::InitRecord(TRecordBuffer buffer)
{
    TDataSet::InitRecord(buffer);
    rtl::PutLE<std::int32_t>(buffer + recInfoOfs_, 4, 0, 0);
    SetBookmarkFlag(buffer, bfInserted);
    // BLOBs from an earlier edit must not end up in the new record, and its old values have to
    // read as NULL.
    pendingBlobs_.clear();
    std::fill(oldImage_.begin(), oldImage_.end(), 0);
}

void MemDataSet::InternalEdit()
{
    Steps.push_back("Edit");
    Fail(FailEdits);
    if (cursor_ < 0 || cursor_ >= StoredCount())
        DatabaseError("No current record", this);
    pendingBlobs_.clear();
    // Keeps the record as it was before the edit, for reads in the state dsOldValue.
    std::memcpy(oldImage_.data(), ActiveBuffer(), static_cast<std::size_t>(recordSize_));
}

void MemDataSet::InternalCancel()
{
    Steps.push_back("Cancel");
    // Nothing in rows_ needs undoing: edits live in the record buffer and the pending BLOBs until
    // they are posted.
    pendingBlobs_.clear();
}

void MemDataSet::InternalPost()
{
    Steps.push_back("Post");
    // The base class and the forced failure come before the first change to rows_, so an exception
    // from either leaves the stored data as it was.
    TDataSet::InternalPost();
    Fail(FailPosts);
    TRecordBuffer b = ActiveBuffer();
    if (State() == dsEdit) {
        Row& row = rows_[static_cast<std::size_t>(cursor_)];
        row.image.assign(b, b + recordSize_);
        // Replaces just the BLOBs written during this edit; the row keeps its others, and its id
        // as well, so bookmarks still lead to it.
        for (auto& [no, bytes] : pendingBlobs_)
            row.blobs[no] = bytes;
    } else {
        Row row{nextId_++, std::vector<std::uint8_t>(b, b + recordSize_), pendingBlobs_};
        int at;
        // The flag tells where the new row goes. In the default case it is placed before the row
        // whose id the buffer carries: with ids 1, 2, 3 and 2 in the buffer, it gets index 1. If
        // that row is gone, it goes to the end.
        switch (GetBookmarkFlag(b)) {
        case bfEOF: at = StoredCount(); break;
        case bfBOF: at = 0; break;
        default: {
            int i = IndexOfId(BufferId(b));
            at = i < 0 ? StoredCount() : i;
        }
        }
        rows_.insert(rows_.begin() + at, std::move(row));
        cursor_ = at;
    }
    pendingBlobs_.clear();
}

void MemDataSet::InternalAddRecord(TRecordBuffer buffer, bool append)
{
    Steps.push_back("AddRecord");
    Fail(FailPosts);
    Row row{nextId_++, std::vector<std::uint8_t>(buffer, buffer + recordSize_), pendingBlobs_};
    // Inserts before the current row, or at the end when appending or when the cursor is not on a
    // row.
    int at = append || cursor_ < 0 || cursor_ >= StoredCount() ? StoredCount() : cursor_;
    rows_.insert(rows_.begin() + at, std::move(row));
    cursor_ = at;
    pendingBlobs_.clear();
}

void MemDataSet::InternalDelete()
{
    Steps.push_back("Delete");
    Fail(FailDeletes);
    if (cursor_ < 0 || cursor_ >= StoredCount())
        DatabaseError("No current record", this);
    std::memcpy(oldImage_.data(), ActiveBuffer(), static_cast<std::size_t>(recordSize_));
    // The cursor keeps its number and so denotes the row that followed. After the last row was
    // deleted it equals the count, the position behind the end.
    rows_.erase(rows_.begin() + cursor_);
}

// ---- search -------------------------------------------------------------------------------

int MemDataSet::Search(const std::vector<TField*>& fields, TLocateOptions options)
{
    // Compares the search record (filterBuffer_) with each stored record.
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        // Returns the index of the first row in which all fields agree. The filter is not
        // consulted.
        bool match = true;
        for (std::size_t k = 0; k < fields.size() && match; ++k) {
            TField* f = fields[k];
            int off = offsets_[static_cast<std::size_t>(f->FieldNo() - 1)];
            const std::uint8_t* want = filterBuffer_ + off;
            const std::uint8_t* have = rows_[r].image.data() + off;
            // NULL matches NULL and nothing else.
            if (want[0] != have[0]) {
                match = false;
            } else if (want[0] != 0) {
                if (f->DataType() == ftString) {
                    std::string a(reinterpret_cast<const char*>(want + 1));
                    std::string b(reinterpret_cast<const char*>(have + 1));
                    // A partial key applies to the last field alone; those before it must agree in
                    // full. A search for "Mün" cuts "München" to three characters and matches.
                    if (options.Contains(loPartialKey) && k + 1 == fields.size())
                        b = b.substr(0, a.size());
                    match = options.Contains(loCaseInsensitive) ? rtl::SameText(a, b) : a == b;
                } else {
                    // Comparing raw bytes works because both sides have the native encoding. The
                    // options have no effect on these types, ftFixedChar among them.
                    match = std::memcmp(want + 1, have + 1, static_cast<std::size_t>(f->DataSize())) == 0;
                }
            }
        }
        if (match)
            return static_cast<int>(r);
    }
    return -1;
}

// Must run in the state dsFilter with filterBuffer_ set, because SetValue() writes wherever the
// state directs it. Going through the fields converts the keys to the stored encoding. A single
// value belongs to the first field, and further fields are then searched as NULL.
void MemDataSet::FillSearchRecord(const std::vector<TField*>& fields, const rtl::Variant& keyValues)
{
    std::memset(filterBuffer_, 0, static_cast<std::size_t>(recordSize_));
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i]->SetValue(keyValues.IsArray() ? keyValues[i] : (i == 0 ? keyValues : rtl::Variant::Null()));
}

bool MemDataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    int found;
    {
        // The block ends the temporary state before the scroll events and Resync(), which need the
        // browse state and the real buffers. Without a match there are no events and cursor_ stays
        // as it is.
        TTempState searching(*this, dsFilter);
        SearchRecord record(filterBuffer_, TempBuffer());
        FillSearchRecord(fields, keyValues);
        found = Search(fields, options);
    }
    if (found < 0)
        return false;
    DoBeforeScroll();
    cursor_ = found;
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

rtl::Variant MemDataSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                const std::string& resultFields)
{
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    TTempState searching(*this, dsFilter);
    SearchRecord record(filterBuffer_, TempBuffer());
    FillSearchRecord(fields, keyValues);
    int found = Search(fields, TLocateOptions{});
    if (found < 0)
        return rtl::Variant::Null();
    // The row found is copied over the search values, so the result fields can be read from it
    // while the dataset is still in dsFilter. The cursor and the active record do not move.
    std::memcpy(filterBuffer_, rows_[static_cast<std::size_t>(found)].image.data(),
                static_cast<std::size_t>(recordSize_));
    return FieldValues(resultFields);
}

bool MemDataSet::FindRecord(bool restart, bool goForward)
{
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    UpdateCursorPos();
    CursorPosChanged();
    // Starts outside the rows, so that the first step arrives at the first or the last one.
    if (restart)
        cursor_ = goForward ? -1 : StoredCount();
    // The record search applies the filter although the dataset is not filtered.
    bool wasFiltered = Filtered();
    TDataSet::SetFiltered(true);
    TGetResult r;
    try {
        r = GetRecord(TempBuffer(), goForward ? gmNext : gmPrior, false);
    } catch (...) {
        // Without this, an exception would leave the dataset filtered.
        TDataSet::SetFiltered(wasFiltered);
        throw;
    }
    // Reset before Resync(), so that the buffers around the record found are filled under the
    // dataset's own filter setting.
    TDataSet::SetFiltered(wasFiltered);
    if (r == grOK) {
        Resync(TResyncMode{rmExact, rmCenter});
        SetFound(true);
        DoAfterScroll();
    }
    return Found();
}

} // namespace kvx::test
