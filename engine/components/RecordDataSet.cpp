// Engine components: the call-back record and its one-record dataset.
#include "engine/components/RecordDataSet.h"

#include "engine/components/BlobStream.h"
#include "engine/foundation/crypto/MD5.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/FieldAccess.h"
#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"

#include <cstring>

using namespace data;

// The dataset shows a single record whose bytes stay in buffers handed in from outside.
// TQUELDARecord::Bind sets the cursor and both record images first and then opens or refreshes,
// because opening builds the fields from the cursor's definitions.
TQUELDARecordDataSet::TQUELDARecordDataSet(TComponent* owner) : TDataSet(owner) {}

TQUELDARecordDataSet::~TQUELDARecordDataSet()
{
    // Close has to run here, because once this destructor has finished, virtual calls from the
    // base class no longer reach InternalClose of this class. An exception leaving a destructor
    // would end the program, so it is swallowed.
    Destroying();
    try {
        Close();
    } catch (...) {
        // Nothing to give back from a destructor.
    }
}

// Only stores the pointer: the cursor is not owned here and has to outlive its use by the dataset.
// Fields that are already open keep the old layout, which is why Bind closes the dataset before it
// switches to another cursor or field numbering.
void TQUELDARecordDataSet::SetHandle(TQUELDACursor* cursor, bool physicalFields)
{
    FHandle = cursor;
    FPhysicalFields = physicalFields;
}

std::uint16_t TQUELDARecordDataSet::RecordSize() const
{
    return FHandle != nullptr ? FHandle->RecordSize() : 0;
}

std::int32_t TQUELDARecordDataSet::GetRecordID() const
{
    return FRecordBuffer != nullptr ? TQUELDACursor::GetRecordID(FRecordBuffer) : 0;
}

std::string TQUELDARecordDataSet::GetRecordHash() const
{
    if (FRecordBuffer == nullptr)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte gives exactly two digits, high half first: 0x0F becomes "0F", so the text is
    // always twice as long as the hash.
    for (std::uint8_t byte : TQUELDACursor::GetRecordHash(FRecordBuffer).Bytes()) {
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

const TQUELDAFieldDefinition* TQUELDARecordDataSet::Definition(int fieldNo) const
{
    // The range test comes before the cast, since -1 would otherwise turn into field number 65535.
    // A result that is not null also proves that FHandle is set, and SetFieldData relies on that.
    if (FHandle == nullptr || fieldNo < 1)
        return nullptr;
    const auto no = static_cast<std::uint16_t>(fieldNo);
    return FPhysicalFields ? FHandle->GetPhysicalFieldDefinition(no) : FHandle->GetFieldDefinition(no);
}

// ---- open and close -------------------------------------------------------------

void TQUELDARecordDataSet::InternalInitFieldDefs()
{
    FieldDefs().Clear();
    if (FHandle == nullptr)
        return;
    const std::uint16_t count = FPhysicalFields ? FHandle->PhysicalFieldCount() : FHandle->FieldCount();
    for (std::uint16_t i = 1; i <= count; ++i) {
        const TQUELDAFieldDefinition* def = Definition(i);
        if (def == nullptr || def->Hidden)
            continue;  // its number stays used up
        TQUELDAFieldDefValues v = FieldDefinitionToFieldDef(*def);
        // The definition keeps the cursor's own number, not its place in the list. With field 2 of
        // 3 hidden, the list holds numbers 1 and 3, and Definition(3) still finds the right
        // column.
        v.FieldNo = i;
        if (v.DataType == ftUnknown)
            continue;
        TFieldDef* d = FieldDefs().AddFieldDef();
        d->SetName(v.Name);
        d->SetDataType(v.DataType);
        d->SetSize(v.Size);
        // An auto-increment field is never marked required, so leaving it blank does not count as
        // a missing value.
        d->SetRequired(v.DataType == ftAutoInc ? false : v.Required);
        d->SetFieldNo(v.FieldNo);
    }
}

void TQUELDARecordDataSet::GetIndexInfo()
{
    FCaseInsIndex = false;
    FIndexFieldCount = 0;
    FKeySize = 0;
    FIndexFieldMap.fill(0);
    // Without a cursor, or on a result set, the values cleared above stand, and GetIsIndexField
    // then answers false for every field.
    if (FHandle == nullptr || FHandle->ResultSet())
        return;
    // Position 255 is replaced by 0, so the key fields then come from index definition 0.
    const std::uint8_t pos = FHandle->IndexPos() == 255 ? 0 : FHandle->IndexPos();
    const TQUELDAIndexDefinition& def = FHandle->GetIndexDefinition(pos);
    FCaseInsIndex = def.KeyCaseInsensitive;
    FIndexFieldCount = def.KeyFieldCount;
    for (std::size_t i = 0; i < FIndexFieldMap.size(); ++i)
        FIndexFieldMap[i] = def.KeyFields[i];
    FKeySize = FHandle->KeySize();
}

void TQUELDARecordDataSet::InternalOpen()
{
    if (FHandle == nullptr)
        return;
    // Clearing the flag makes Update read the definitions again; otherwise a reopen on another
    // cursor could keep the previous layout. The order matters: definitions first, then the fields
    // created from them, then the binding.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    GetIndexInfo();
    if (DefaultFields())
        CreateFields();
    BindFields(true);
    // Position 0 is before the record, 1 is on it and anything higher is past it.
    FPosition = 0;
}

void TQUELDARecordDataSet::InternalClose()
{
    // Fields are unbound before the default ones are destroyed, the reverse of InternalOpen.
    // FHandle stays set.
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCaseInsIndex = false;
}

void TQUELDARecordDataSet::InternalHandleException()
{
    ApplicationHandleException();
}

bool TQUELDARecordDataSet::GetIsIndexField(TField* field) const
{
    if (field->FieldNo() <= 0)
        return false;
    for (int i = 0; i < FIndexFieldCount; ++i)
        if (FIndexFieldMap[static_cast<std::size_t>(i)] == field->FieldNo())
            return true;
    return false;
}

// ---- buffers and position -----------------------------------------------------------
// The framework's buffers are place holders: every field read and write goes
// to the engine's record image (or its old image).

TRecordBuffer TQUELDARecordDataSet::AllocRecordBuffer()
{
    // Without a cursor RecordSize is 0, yet the 8 extra bytes keep the block from being empty. A
    // 100-byte record with 20 bytes of calculated fields gives 128.
    const std::size_t size = static_cast<std::size_t>(RecordSize()) + static_cast<std::size_t>(CalcFieldsSize()) + 8;
    auto* b = new std::uint8_t[size];
    std::memset(b, 0, size);
    return b;
}

void TQUELDARecordDataSet::FreeRecordBuffer(TRecordBuffer& buffer)
{
    delete[] buffer;
    buffer = nullptr;
}

// Moves only FPosition and copies no data. After opening, gmNext goes from 0 to 1 and returns
// grOK, a second gmNext goes to 2 and returns grEOF, and gmPrior then comes back to 1 with grOK.
TGetResult TQUELDARecordDataSet::GetRecord(TRecordBuffer, TGetMode mode, bool doCheck)
{
    if (FHandle == nullptr) {
        if (doCheck)
            DatabaseError(SDataSetClosed, this);
        return grError;
    }
    switch (mode) {
    case gmCurrent:
        return FPosition == 1 ? grOK : (FPosition > 1 ? grEOF : grBOF);
    case gmNext:
        ++FPosition;
        return FPosition == 1 ? grOK : grEOF;
    case gmPrior:
        --FPosition;
        return FPosition < 1 ? grBOF : grOK;
    }
    return grError;
}

// Returns true even when the chosen image is null, so callers have to test the pointer as well.
bool TQUELDARecordDataSet::GetActiveRecordBuffer(std::uint8_t*& buffer)
{
    buffer = State() == dsOldValue ? FOldRecordBuffer : FRecordBuffer;
    return true;
}

// ---- field data -----------------------------------------------------------------------

bool TQUELDARecordDataSet::GetFieldData(TField* field, void* buffer)
{
    // Fields without a positive number have no column in the engine's record and read as blank.
    if (field->FieldNo() > 0)
        return GetFieldData(field->FieldNo(), buffer);
    return false;
}

bool TQUELDARecordDataSet::GetFieldData(int fieldNo, void* buffer)
{
    std::uint8_t* rec = nullptr;
    GetActiveRecordBuffer(rec);
    const TQUELDAFieldDefinition* def = Definition(fieldNo);
    if (rec == nullptr || def == nullptr)
        return false;
    // Without a buffer only the blank flag is read.
    bool blank = true;
    ReadFieldValue(*def, rec, static_cast<std::uint8_t*>(buffer), blank);
    return !blank;
}

void TQUELDARecordDataSet::SetFieldData(TField* field, const void* buffer)
{
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey)
        DatabaseError(SDataSetNotInEditMode, this);
    const TQUELDAFieldDefinition* def = Definition(field->FieldNo());
    if (def == nullptr || FRecordBuffer == nullptr)
        return;
    // The value goes straight into the bound record image, so it is changed before any Post. The
    // event afterwards tells the framework that the field has changed.
    TQUELDAFieldWriteRules rules;
    rules.LocaleID = static_cast<std::uint32_t>(FHandle->LocaleID());
    WriteFieldValue(*def, FRecordBuffer, static_cast<const std::uint8_t*>(buffer), false, false, rules);
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

void TQUELDARecordDataSet::SetStateFieldValue(TDataSetState state, TField* field, const rtl::Variant& value)
{
    // Old values are read-only and are refused before the base class gets to handle the state.
    if (state == dsOldValue)
        DatabaseErrorFmt(SFieldCannotBeModified, {field->DisplayName()}, this);
    TDataSet::SetStateFieldValue(state, field, value);
}

// Returns the blob's size in bytes. The buffer grows when needed but never shrinks, so a 10-byte
// blob read into a 50-byte vector leaves 40 stale bytes; callers must go by the result, not by
// buffer.size().
int TQUELDARecordDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& buffer)
{
    std::uint8_t* rec = nullptr;
    if (FHandle == nullptr || !GetActiveRecordBuffer(rec) || rec == nullptr)
        return 0;
    const auto no = static_cast<std::uint16_t>(fieldNo);
    std::uint32_t size = 0;
    FHandle->OpenBlob(no, rec, TQUELDACursor::BlobModeRead, FPhysicalFields, false, size);
    // Frees the blob on every way out, also when GetBlob throws. It is set up after OpenBlob, so a
    // failed open frees nothing.
    struct TFree {
        TQUELDACursor* c;
        std::uint16_t n;
        std::uint8_t* r;
        bool physical;
        ~TFree()
        {
            try {
                c->FreeBlob(n, r, physical, false);
            } catch (...) {
                // The read itself is what matters to the caller.
            }
        }
    } release{FHandle, no, rec, FPhysicalFields};
    if (size > 0) {
        if (buffer.size() < size)
            buffer.resize(size);
        std::uint32_t actual = 0;
        FHandle->GetBlob(no, rec, 0, buffer.data(), size, actual, FPhysicalFields);
    }
    return static_cast<int>(size);
}

std::unique_ptr<TStream> TQUELDARecordDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
    return std::make_unique<TQUELDABlobStream>(field, mode);
}

void TQUELDARecordDataSet::CloseBlob(TField* field)
{
    std::uint8_t* rec = nullptr;
    // Frees the blob only if the cursor holds a valid handle for it in the active image, so
    // closing a field whose blob was never opened does nothing.
    if (FHandle != nullptr && GetActiveRecordBuffer(rec) && rec != nullptr &&
        FHandle->ValidBlobHandle(static_cast<std::uint16_t>(field->FieldNo()), rec, FPhysicalFields))
        FHandle->FreeBlob(static_cast<std::uint16_t>(field->FieldNo()), rec, FPhysicalFields, false);
}

// ---- the record holder ------------------------------------------------------------------

namespace kvx::components {

TQUELDARecord::TQUELDARecord() : FRecordDataSet(std::make_unique<TQUELDARecordDataSet>(nullptr)) {}

TQUELDARecord::~TQUELDARecord() = default;

void TQUELDARecord::Bind(TQUELDACursor* cursor, std::int32_t recordNumber, bool usePhysicalFields,
                         std::uint8_t* recordBuffer, std::uint8_t* oldRecordBuffer)
{
    TQUELDARecordDataSet& ds = *FRecordDataSet;
    // Fields depend on the cursor and the physical flag only. While both stay the same, the open
    // dataset keeps its fields and Refresh just picks up the new buffers; otherwise it must be
    // closed before SetHandle changes what its fields stand for.
    const bool sameLayout = ds.Handle() == cursor && ds.PhysicalFields() == usePhysicalFields;
    if (ds.Active() && !sameLayout)
        ds.Close();
    ds.SetHandle(cursor, usePhysicalFields);
    ds.SetRecordNumber(recordNumber);
    // Both images remain the caller's memory and are read and written in place, so they must stay
    // valid for as long as the fields are used.
    ds.SetRecordBuffer(recordBuffer);
    ds.SetOldRecordBuffer(oldRecordBuffer);
    ds.ModifiedBlobFields.clear();
    if (ds.Active())
        ds.Refresh();
    else
        ds.Open();
}

void TQUELDARecord::FinishEdit()
{
    // In any other state nothing happens and the list of modified blobs is kept. An edit without
    // changes is cancelled instead of posted. If Post throws, the list is not cleared either.
    if (FRecordDataSet->State() != dsEdit)
        return;
    if (FRecordDataSet->Modified())
        FRecordDataSet->Post();
    else
        FRecordDataSet->Cancel();
    FRecordDataSet->ModifiedBlobFields.clear();
}

} // namespace kvx::components
