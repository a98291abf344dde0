// Dataset framework: the dataset's life (open, close, states), its fields
// and calculated fields, and the events it sends to its data sources.
#include "platform/data/DataSet.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DataLinks.h"
#include "platform/data/FieldClasses.h"
#include "platform/data/Params.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace data {

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), fields_(this), fieldDefs_(std::make_unique<TFieldDefs>(this, this))
{
}

TDataSet::~TDataSet()
{
    Destroying();
    // The concrete dataset has closed itself; what is left are the links.
    auto sources = dataSources_;
    // Emptied first, so that RemoveDataSource, called back from SetDataSet(nullptr), finds nothing
    // and returns without touching the buffers of a dataset that is going away.
    dataSources_.clear();
    for (TDataSource* s : sources)
        s->SetDataSet(nullptr);
    fields_.Clear();
    DropParkedFields();
}

// ---- opening and closing ----------------------------------------------------

void TDataSet::CheckActive() const
{
    if (state_ == dsInactive)
        DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const
{
    if (Active()) {
        // While designing or reading, an open dataset passes this check.
        if (ComponentState().Contains(csDesigning) || ComponentState().Contains(csReading))
            return;
        DatabaseError(SDataSetOpen, this);
    }
}

void TDataSet::SetActive(bool value)
{
    if (ComponentState().Contains(csReading)) {
        // Opened once the component is read completely.
        streamedActive_ = value;
        return;
    }
    if (value == Active())
        return;
    if (value) {
        // Outside the try block: a BeforeOpen handler that raises prevents the opening before
        // there is a cursor to clean up.
        DoBeforeOpen();
        try {
            OpenCursor(false);
        } catch (...) {
            // OpenCursor may fail halfway, so the state is reset and the cursor closed before the
            // error goes on to the caller.
            SetState(dsInactive);
            CloseCursor();
            throw;
        }
        // OpenCursor can also return without an error and without completing. The dataset is then
        // closed again, and neither AfterOpen nor AfterScroll runs although BeforeOpen did.
        if (!internalOpenComplete_) {
            SetState(dsInactive);
            CloseCursor();
            return;
        }
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty())
            DoAfterScroll();
    } else {
        bool destroying = ComponentState().Contains(csDestroying);
        if (!destroying)
            DoBeforeClose();
        // The state changes before the cursor closes, so sources and links hear of the closing
        // while buffers and fields still exist.
        SetState(dsInactive);
        CloseCursor();
        if (!destroying)
            DoAfterClose();
    }
}

void TDataSet::Loaded()
{
    TComponent::Loaded();
    if (streamedActive_) {
        // Cleared before opening, so that a later Loaded does not open the dataset a second time.
        streamedActive_ = false;
        SetActive(true);
    }
}

void TDataSet::OpenCursor(bool infoQuery)
{
    if (infoQuery)
        InternalInitFieldDefs();
    else
        DoInternalOpen();
}

void TDataSet::DoInternalOpen()
{
    // Must be read before InternalOpen, after which the list may hold fields made for this
    // opening. An empty list here means that the program defined none of its own.
    defaultFields_ = fields_.Count() == 0;
    InternalOpen();
    // Set only after InternalOpen has returned, so an exception there leaves it false.
    internalOpenComplete_ = true;
    UpdateBufferCount();
    bof_ = true;
}

// Also cleans up after a failed opening and after InitFieldDefs, so it must cope with a cursor
// that was never fully opened. The buffers go before InternalClose, and defaultFields_ is reset
// last, so InternalClose can still see whether the fields were default ones.
void TDataSet::CloseCursor()
{
    blockReadSize_ = 0;
    internalOpenComplete_ = false;
    FreeFieldBuffers();
    ClearBuffers();
    SetBufListSize(0);
    bufferCount_ = 0;
    InternalClose();
    defaultFields_ = false;
}

void TDataSet::InitFieldDefs()
{
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    // A closed dataset is opened just far enough to read its definitions. The temporary state
    // keeps sources and links from hearing of it.
    TDataSetState saved = SetTempState(dsOpening);
    try {
        OpenCursor(true);
    } catch (...) {
        // An error while closing is swallowed, so that the caller gets the one that made the
        // opening fail.
        try {
            CloseCursor();
        } catch (...) {
        }
        RestoreState(saved);
        throw;
    }
    CloseCursor();
    RestoreState(saved);
}

void TDataSet::SetState(TDataSetState value)
{
    if (state_ == value)
        return;
    state_ = value;
    // A state change discards the modified mark before the event goes out; setting the state it
    // already has returns earlier and keeps the mark.
    modified_ = false;
    DataEvent(deUpdateState);
}

// Sets the state without an event and raises disableCount_ directly, leaving disableState_ as it
// was. Calls may nest, since each caller keeps the previous state it got, but each must be paired
// with RestoreState or the controls stay disabled.
TDataSetState TDataSet::SetTempState(TDataSetState value)
{
    TDataSetState previous = state_;
    state_ = value;
    ++disableCount_;
    return previous;
}

// Unlike EnableControls it sends nothing when the count falls to 0, so what was held back
// meanwhile stays unsent.
void TDataSet::RestoreState(TDataSetState previous)
{
    state_ = previous;
    --disableCount_;
}

void TDataSet::SetBlockReadSize(int value)
{
    // A positive size needs an open dataset and enters dsBlockRead. Zero or less goes back to
    // dsBrowse, but only from dsBlockRead, so an edit in progress is not disturbed.
    if (value > 0) {
        CheckActive();
        SetState(dsBlockRead);
    } else if (state_ == dsBlockRead) {
        SetState(dsBrowse);
    }
    blockReadSize_ = value;
}

// ---- fields -------------------------------------------------------------------

TField* TDataSet::FieldByName(std::string_view name) const
{
    TField* f = fields_.FindField(name);
    if (!f)
        DatabaseErrorFmt(SFieldNotFound, {name}, this);
    return f;
}

void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view names) const
{
    // Appends to the list without clearing it, so a caller that wants only these fields must pass
    // an empty one. A name that is not found raises.
    for (TField* f : NamedItems<TField>(names, [this](std::string_view n) { return FieldByName(n); }))
        list.push_back(f);
}

rtl::Variant TDataSet::FieldValues(std::string_view names) const
{
    return NamedValues<TField>(names, [this](std::string_view n) { return FieldByName(n); });
}

void TDataSet::SetFieldValues(std::string_view names, const rtl::Variant& value)
{
    SetNamedValues<TField>(names, value, [this](std::string_view n) { return FieldByName(n); });
}

TFieldClass TDataSet::GetFieldClass(TFieldType type) const
{
    return DefaultFieldClass(type);
}

void TDataSet::CreateFields()
{
    std::vector<TFieldDef*> defs;
    for (int i = 0; i < fieldDefs_->Count(); ++i) {
        TFieldDef* def = fieldDefs_->Items(i);
        if (def->DataType() == ftUnknown)
            continue;
        if (def->Attributes().Contains(faHiddenCol) && !fieldDefs_->HiddenFields)
            continue;
        defs.push_back(def);
    }
    // Parked fields are taken only all together, one to one: each of the
    // class its definition makes now and of its name.
    bool reuse = parkedFields_.size() == defs.size();
    // One difference rejects the whole set: 5 parked fields for 6 definitions, or two swapped
    // names, and all fields are made anew.
    for (std::size_t i = 0; reuse && i < defs.size(); ++i)
        reuse = parkedFields_[i].Class == defs[i]->FieldClass() &&
                parkedFields_[i].Field->FieldName() == defs[i]->Name();
    if (!reuse)
        DropParkedFields();
    // Held locally from here on, so if configuring one field raises, the remaining parked fields
    // are destroyed with this vector.
    std::vector<TParkedField> parked = std::move(parkedFields_);
    parkedFields_.clear();
    defaultFieldClasses_.clear();
    for (std::size_t i = 0; i < defs.size(); ++i) {
        TFieldDef* def = defs[i];
        if (!reuse) {
            TField* field = def->CreateField(this);
            ++fieldsMade_;
            // Records the class asked for and the object's actual type; ParkDefaultFields compares
            // both later to decide whether the field may be kept.
            defaultFieldClasses_.push_back({field, def->FieldClass(), typeid(*field)});
            continue;
        }
        // As a new field: reset, owned by this dataset, given its
        // definition (a failure destroys it, as it destroys a new one).
        std::unique_ptr<TField> field = std::move(parked[i].Field);
        field->ResetForReuse();
        InsertComponent(field.get());
        def->ConfigureField(field.get());
        const TField& made = *field;
        // Recorded while the unique_ptr still owns the field, so a failing push_back destroys it.
        // Only after that does ownership pass to the dataset.
        defaultFieldClasses_.push_back({field.get(), parked[i].Class, typeid(made)});
        (void)field.release();
    }
}

void TDataSet::DestroyFields()
{
    fields_.Clear();
    // The entries hold plain pointers to the fields just destroyed, so they must go too.
    defaultFieldClasses_.clear();
}

void TDataSet::ParkDefaultFields()
{
    DropParkedFields();
    std::vector<TParkedField> parked;
    bool keep = true;
    // From the last field to the first, as the field list is cleared.
    while (fields_.Count() > 0) {
        TField* field = fields_.List().back();
        // Where nobody moved the fields, each stands at the place it was
        // made at: looked at first, before the search of the list.
        const std::size_t place = static_cast<std::size_t>(fields_.Count() - 1);
        auto made = place < defaultFieldClasses_.size() && defaultFieldClasses_[place].Field == field
                        ? defaultFieldClasses_.begin() + static_cast<std::ptrdiff_t>(place)
                        : std::find_if(defaultFieldClasses_.begin(), defaultFieldClasses_.end(),
                                       [field](const TDefaultField& entry) { return entry.Field == field; });
        // Only the platform's own field classes, whose whole state
        // ResetForReuse knows, and only fields nobody else refers to.
        keep = keep && made != defaultFieldClasses_.end() && made->Class != nullptr &&
               made->Class == DefaultFieldClass(field->DataType()) && made->Type == typeid(*field) &&
               field->Owner() == this && !field->HasFreeNotifications() && field->ComponentCount() == 0;
        // Once false, keep stays false for the rest of the loop: this field and those still to
        // come are deleted, and the ones parked so far are destroyed. The loop ends only because a
        // deleted field leaves the field list.
        if (!keep) {
            delete field;
            parked.clear();  // only a complete set is kept
            continue;
        }
        // Taken out of both the field list and the owner's components, so that the unique_ptr
        // below is the sole owner and the field is not destroyed twice.
        fields_.Remove(field);
        RemoveComponent(field);
        parked.push_back({std::unique_ptr<TField>(field), made->Class});
    }
    defaultFieldClasses_.clear();
    // Collected from last to first; CreateFields compares them with the definitions index by index
    // in the original order.
    std::reverse(parked.begin(), parked.end());
    parkedFields_ = std::move(parked);
}

void TDataSet::DropParkedFields()
{
    parkedFields_.clear();
}

void TDataSet::BindFields(bool binding)
{
    calcFieldsSize_ = 0;
    for (TField* f : fields_.List()) {
        if (!binding) {
            if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup)
                f->SetFieldNo(-1);
            continue;
        }
        if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
            f->SetFieldNo(-1);
            // Calculated and lookup fields lie one after another in the calculated part of the
            // record, each taking its DataSize plus one byte. Sizes 4 and 8 give offsets 0 and 5
            // and a calcFieldsSize_ of 14.
            f->SetOffset(calcFieldsSize_);
            calcFieldsSize_ += f->DataSize() + 1;
        } else {
            // The other fields are matched to their definitions by name, not by position, so their
            // order in the list does not matter.
            TNamedItem* item = fieldDefs_->TDefCollection::Find(f->FieldName());
            if (!item)
                DatabaseErrorFmt(SFieldNotFound, {f->DisplayName()}, this);
            f->SetFieldNo(static_cast<TFieldDef*>(item)->FieldNo());
        }
    }
}

void TDataSet::FreeFieldBuffers()
{
}

bool TDataSet::GetFieldData(TField* field, void* buffer)
{
    return GetFieldData(field->FieldNo(), buffer);
}

bool TDataSet::GetFieldData(TField* field, void* buffer, bool native)
{
    // Only ftBCD has a platform form that differs from the native one; other types are passed
    // through unchanged.
    if (native || field->DataType() != ftBCD)
        return GetFieldData(field, buffer);
    std::vector<std::uint8_t> temp(static_cast<std::size_t>(field->DataSize()));
    bool notNull = GetFieldData(field, temp.data());
    // For a null value buffer stays untouched. A null buffer makes the call a mere test for null.
    if (notNull && buffer)
        DataConvert(field, temp.data(), buffer, false);
    return notNull;
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool native)
{
    // A null buffer has nothing to convert and is passed on as it is.
    if (native || !buffer || field->DataType() != ftBCD) {
        SetFieldData(field, buffer);
        return;
    }
    std::vector<std::uint8_t> temp(static_cast<std::size_t>(field->DataSize()));
    DataConvert(field, buffer, temp.data(), true);
    SetFieldData(field, temp.data());
}

// Copies DataSize bytes, except for ftBCD, where the native side must have room for TBcd::kSize
// bytes and the platform side for 8. A value that does not fit the other form raises with the
// field's display name.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative)
{
    if (field->DataType() != ftBCD) {
        std::memcpy(dest, source, static_cast<std::size_t>(field->DataSize()));
        return;
    }
    // BCD: a little-endian Currency in the platform form, the 34-byte BCD natively.
    if (toNative) {
        rtl::Currency value{rtl::GetLE<std::int64_t>(source, 8, 0)};
        rtl::TBcd bcd;
        if (!rtl::CurrToBCD(value, bcd, 32, field->Size()))
            DatabaseErrorFmt(SBCDOverflow, {field->DisplayName()}, this);
        bcd.ToBytes(dest, rtl::TBcd::kSize);
    } else {
        rtl::Currency value;
        if (!rtl::BCDToCurr(rtl::TBcd::FromBytes(source, rtl::TBcd::kSize), value))
            DatabaseErrorFmt(SBCDOverflow, {field->DisplayName()}, this);
        rtl::PutLE<std::int64_t>(dest, 8, 0, value.Value);
    }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* /*field*/, TBlobStreamMode /*mode*/)
{
    DatabaseError(SBlobStreamError, this);
}

int TDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& buffer)
{
    TField* field = FieldByNumber(fieldNo);
    if (!field)
        return 0;
    std::unique_ptr<TStream> stream = CreateBlobStream(field, bmRead);
    std::int64_t size = stream->Size();
    // The buffer only grows. A blob of 30 bytes read into a buffer of 100 leaves its size at 100,
    // so callers must go by the returned length.
    if (static_cast<std::int64_t>(buffer.size()) < size)
        buffer.resize(static_cast<std::size_t>(size));
    stream->SetPosition(0);
    stream->ReadBuffer(buffer.data(), size);
    return static_cast<int>(size);
}

// ---- calculated fields ---------------------------------------------------------

void TDataSet::InitRecord(TRecordBuffer buffer)
{
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer)
{
    if (calcFieldsSize_ == 0)
        return;
    TTempState calculating(*this, dsCalcFields);
    // The previous buffer is put back on both ways out, so a calculation started within another
    // one does not leave the outer one with the wrong record.
    TRecordBuffer savedCalc = calcBuffer_;
    calcBuffer_ = buffer;
    try {
        ClearCalcFields(buffer);
        CalculateFields(buffer);
    } catch (...) {
        calcBuffer_ = savedCalc;
        throw;
    }
    calcBuffer_ = savedCalc;
}

void TDataSet::CalculateFields(TRecordBuffer /*buffer*/)
{
    // Lookup fields are filled before OnCalcFields runs, so its handler can use their values.
    for (TField* f : fields_.List())
        if (f->FieldKind() == fkLookup)
            CalcLookupValue(f);
    DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField* field)
{
    TDataSet* lookup = field->LookupDataSet();
    // Without an open lookup dataset or key fields the field is left as it is, which after
    // GetCalcFields means cleared.
    if (!lookup || !lookup->Active() || field->KeyFields.empty())
        return;
    rtl::Variant keys = FieldValues(field->KeyFields);
    // Several key fields give an array, and one null among them is enough to skip the lookup: keys
    // 5 and null find nothing.
    bool anyNull = keys.IsArray() ? std::any_of(keys.Items().begin(), keys.Items().end(),
                                                [](const rtl::Variant& v) { return v.IsClear(); })
                                  : keys.IsClear();
    if (anyNull)
        return;
    field->SetValue(lookup->Lookup(field->LookupKeyFields, keys, field->LookupResultField));
}

rtl::Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field)
{
    // Lasts until the return value has been built, so Value() is evaluated under the given state
    // and the old one comes back even if it raises.
    TTempState temp(*this, state);
    return field->Value();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const rtl::Variant& value)
{
    TTempState temp(*this, state);
    field->SetValue(value);
}

// ---- events ----------------------------------------------------------------------

#define KVX_FIRE(event) \
    if (event)          \
        event(this)

void TDataSet::DoBeforeOpen() { KVX_FIRE(BeforeOpen); }
void TDataSet::DoAfterOpen() { KVX_FIRE(AfterOpen); }
void TDataSet::DoBeforeClose() { KVX_FIRE(BeforeClose); }
void TDataSet::DoAfterClose() { KVX_FIRE(AfterClose); }
void TDataSet::DoBeforeInsert() { KVX_FIRE(BeforeInsert); }
void TDataSet::DoAfterInsert() { KVX_FIRE(AfterInsert); }
void TDataSet::DoBeforeEdit() { KVX_FIRE(BeforeEdit); }
void TDataSet::DoAfterEdit() { KVX_FIRE(AfterEdit); }
void TDataSet::DoBeforePost() { KVX_FIRE(BeforePost); }
void TDataSet::DoAfterPost() { KVX_FIRE(AfterPost); }
void TDataSet::DoBeforeCancel() { KVX_FIRE(BeforeCancel); }
void TDataSet::DoAfterCancel() { KVX_FIRE(AfterCancel); }
void TDataSet::DoBeforeDelete() { KVX_FIRE(BeforeDelete); }
void TDataSet::DoAfterDelete() { KVX_FIRE(AfterDelete); }
void TDataSet::DoBeforeScroll() { KVX_FIRE(BeforeScroll); }
void TDataSet::DoAfterScroll() { KVX_FIRE(AfterScroll); }
void TDataSet::DoBeforeRefresh() { KVX_FIRE(BeforeRefresh); }
void TDataSet::DoAfterRefresh() { KVX_FIRE(AfterRefresh); }
void TDataSet::DoOnCalcFields() { KVX_FIRE(OnCalcFields); }
void TDataSet::DoOnNewRecord() { KVX_FIRE(OnNewRecord); }

#undef KVX_FIRE

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info)
{
    switch (event) {
    case deFieldChange: {
        auto* field = reinterpret_cast<TField*>(info);
        // Changes of calculated and lookup fields do not mark the record as modified.
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)
            modified_ = true;
        // Recalculated before field->Change(), so whatever reacts to the change sees matching
        // calculated values. This happens even while controls are disabled, as the disableCount_
        // test comes later.
        if (state_ != dsSetKey && AutoCalcFields && calcFieldsSize_ > 0 && !buffers_.empty())
            GetCalcFields(ActiveBuffer());
        field->Change();
        break;
    }
    case dePropertyChange:
        fieldDefs_->SetUpdated(false);
        break;
    default:
        break;
    }
    if (disableCount_ > 0) {
        // Requests to push or end edits still reach the links.
        if (event != deUpdateRecord && event != deCheckBrowseMode) {
            // Held events are not queued; EnableControls sends a single one in their place. A
            // closing or a layout change in between raises that one from deDataSetChange to
            // deLayoutChange, and it stays so.
            if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange)
                enableEvent_ = deLayoutChange;
            return;
        }
    }
    // Copied because a source's handlers may attach or detach sources during the loop.
    auto sources = dataSources_;
    for (TDataSource* s : sources)
        s->DataEvent(event, info);
}

void TDataSet::DisableControls()
{
    // Only the outermost call records the state and resets the pending event; nested calls just
    // count.
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0)
        return;
    // After two DisableControls, the first call takes the count from 2 to 1 and sends nothing; the
    // second reaches 0 and sends. A surplus call has already returned above.
    if (--disableCount_ == 0) {
        if (disableState_ != state_)
            DataEvent(deUpdateState);
        // Needed only if the dataset was open at both ends; otherwise the state event has told the
        // links enough. Closed and reopened in between, it shows dsBrowse at both ends, so no
        // state event goes out, but the pending deLayoutChange makes the links rebuild.
        if (disableState_ != dsInactive && state_ != dsInactive)
            DataEvent(enableEvent_);
    }
}

// The counterpart of TDataSource::IsLinkedTo, climbing from a source towards the masters until it
// meets this dataset. The seen list ends the walk in a ring that leaves this dataset out.
bool TDataSet::IsLinkedTo(TDataSource* source) const
{
    std::vector<const TDataSource*> seen;
    while (source && std::find(seen.begin(), seen.end(), source) == seen.end()) {
        seen.push_back(source);
        TDataSet* ds = source->DataSet();
        if (!ds)
            return false;
        if (ds == this)
            return true;
        source = ds->GetDataSource();
    }
    return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields)
{
    // This base version knows no master link, so both lists come back empty, whatever they held
    // before.
    masterFields.clear();
    detailFields.clear();
}

void TDataSet::AddDataSource(TDataSource* source)
{
    dataSources_.push_back(source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source)
{
    auto it = std::find(dataSources_.begin(), dataSources_.end(), source);
    // Happens when the destructor has already emptied the list.
    if (it == dataSources_.end())
        return;
    dataSources_.erase(it);
    if (!ComponentState().Contains(csDestroying))
        UpdateBufferCount();
}

// ---- provider support ------------------------------------------------------------

void TDataSet::PSExecute()
{
    // The base class cannot execute anything for a provider; the PSExecute methods raise until a
    // concrete dataset overrides them.
    DatabaseError("Provider-Unterstützung nicht verfügbar", this);
}

int TDataSet::PSExecuteStatement(const std::string& /*sql*/, TParams* /*params*/)
{
    DatabaseError("Provider-Unterstützung nicht verfügbar", this);
}

int TDataSet::PSExecuteStatement(const std::string& /*sql*/, TParams* /*params*/, std::unique_ptr<TDataSet>& /*resultSet*/)
{
    DatabaseError("Provider-Unterstützung nicht verfügbar", this);
}

std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(const rtl::Exception& error,
                                                             const EUpdateError* previous)
{
    // A general error carries no engine code, so ErrorCode is 0. The previous error's code is
    // passed along: after one with code 7 PreviousError is 7, without one it is 0.
    return std::make_unique<EUpdateError>(error.Message(), std::string(), 0,
                                          previous ? previous->ErrorCode : 0);
}

} // namespace data
