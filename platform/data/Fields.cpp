// Dataset framework: the field object and the field list.
#include "platform/data/Fields.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cstring>

namespace data {

// Holds the behaviour shared by the field types, and the ordered list that finds a dataset's
// fields by name, number or position. Values pass through GetData and SetData to the dataset,
// except while OnValidate runs, when reads come from the pending value's buffer. A field's link to
// its dataset is set and cleared by TFields::Add and Remove, so SetDataSet and the destructor go
// through them. The list's name index is dropped on a removal or move and rebuilt by the next
// FindField.
int DefaultFieldSize(TFieldType type)
{
    switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar:
        return 20;
    case ftBytes: case ftVarBytes:
        return 16;
    // For BCD the size counts decimals, not bytes.
    case ftBCD: case ftFMTBcd:
        return 4;
    case ftArray:
        return 10;
    case ftGuid:
        return 38;
    // The remaining types carry no size; 0 is also the one value the base CheckTypeSize accepts.
    default:
        return 0;
    }
}

// Returns the next name of a semicolon list, without outer blanks, and moves pos behind the
// separator. "ID; Name" from 0 gives "ID" with pos 3, then "Name" with pos 9, one past the length.
// An empty name can also come from ";;", so the end shows in pos, not in the result.
std::string ExtractFieldName(std::string_view names, std::size_t& pos)
{
    std::size_t end = names.find(';', pos);
    if (end == std::string_view::npos)
        end = names.size();
    // substr throws for a start beyond the text, which pos is after the last name.
    std::string_view name = pos < names.size() ? names.substr(pos, end - pos) : std::string_view();
    pos = end + 1;
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return std::string(name);
}

const char* FieldTypeName(TFieldType t)
{
    // Indexed by the enumeration's number, so a new type needs its name at the same place.
    static const char* const names[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
        "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
        "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar", "WideMemo",
        "OraTimeStamp", "OraInterval", "LongWord",
    };
    auto i = static_cast<std::size_t>(t);
    return i < std::size(names) ? names[i] : "Unknown";
}

// ---- TField -------------------------------------------------------------------

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField()
{
    // Without this the list would keep a pointer to a deleted field; TFields::Clear also depends
    // on it.
    if (dataSet_)
        dataSet_->Fields().Remove(this);
}

// Brings a used field back to its initial values so that ConfigureField can treat it like a new
// one. dataSet_ is not touched here, since the link is changed together with the list.
void TField::ResetForReuse()
{
    // Data type and size are not reset: the definition sets both again.
    // A member added to the field is reset here too.
    static_assert(sizeof(void*) != 8 || sizeof(TField) == 480, "a new member of TField: reset it in ResetForReuse");
    ResetComponent();
    lookupDataSet_ = nullptr;
    fieldName_.clear();
    displayLabel_.clear();
    origin_.clear();
    fieldNo_ = 0;
    offset_ = 0;
    displayWidth_ = 0;
    fieldKind_ = fkData;
    required_ = false;
    readOnly_ = false;
    visible_ = true;
    validating_ = false;
    valueBuffer_ = nullptr;
    KeyFields.clear();
    LookupKeyFields.clear();
    LookupResultField.clear();
    OnChange = nullptr;
    OnValidate = nullptr;
    OnGetText = nullptr;
    OnSetText = nullptr;
}

void TField::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_)
        return;
    // All checks, on the old and the new dataset, come before the field leaves its list, so a
    // refusal leaves it where it was.
    if (dataSet_)
        dataSet_->CheckInactive();
    if (dataSet) {
        dataSet->CheckInactive();
        if (!fieldName_.empty() && dataSet->FindField(fieldName_))
            DatabaseErrorFmt(SDuplicateFieldName, {fieldName_}, dataSet);
    }
    if (dataSet_)
        dataSet_->Fields().Remove(this);
    if (dataSet)
        dataSet->Fields().Add(this);
}

void TField::SetFieldName(const std::string& name)
{
    if (dataSet_) {
        TField* other = dataSet_->FindField(name);
        // Finding the field itself is no duplicate, so its present name can be set again.
        if (other && other != this)
            DatabaseErrorFmt(SDuplicateFieldName, {name}, dataSet_);
        dataSet_->Fields().NamesChanged();
    }
    fieldName_ = name;
}

void TField::CheckInactive() const
{
    if (dataSet_)
        dataSet_->CheckInactive();
}

void TField::SetSize(int size)
{
    CheckInactive();
    // Virtual: the base accepts only 0, and classes with a size, such as strings, bring their own
    // rule.
    CheckTypeSize(size);
    size_ = size;
}

void TField::CheckTypeSize(int size) const
{
    if (size != 0)
        DatabaseError(SInvalidFieldSize);
}

void TField::SetFieldKind(TFieldKind kind)
{
    CheckInactive();
    fieldKind_ = kind;
}

int TField::Index() const
{
    return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1;
}

void TField::SetVisible(bool v)
{
    if (v == visible_)
        return;
    visible_ = v;
    if (dataSet_)
        dataSet_->DataEvent(deLayoutChange);
}

void TField::SetDisplayLabel(const std::string& label)
{
    // A label equal to the field name is stored as empty, so a later rename leaves no copy of the
    // old name here.
    displayLabel_ = label == fieldName_ ? std::string() : label;
    if (dataSet_)
        dataSet_->DataEvent(deLayoutChange);
}

void TField::AccessError(const char* typeName) const
{
    DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName});
}

// Returns false for a null value. The buffer may be null when only that answer is wanted, as in
// IsNull.
bool TField::GetData(void* buffer, bool native) const
{
    if (!dataSet_)
        DatabaseErrorFmt(SNoDataSet, {}, this);
    if (validating_) {
        // The value being set, in its native form.
        if (valueBuffer_ && buffer) {
            // Outside BCD the native bytes are copied whatever form is asked for; BCD's platform
            // form needs the dataset's conversion.
            if (native || dataType_ != ftBCD)
                std::memcpy(buffer, valueBuffer_, static_cast<std::size_t>(DataSize()));
            else
                dataSet_->DataConvert(const_cast<TField*>(this), valueBuffer_, buffer, false);
        }
        // While validating, a missing buffer means that the value being set is null.
        return valueBuffer_ != nullptr;
    }
    return dataSet_->GetFieldData(const_cast<TField*>(this), buffer, native);
}

void TField::SetData(const void* buffer, bool native)
{
    if (!dataSet_)
        DatabaseErrorFmt(SNoDataSet, {}, this);
    dataSet_->SetFieldData(this, buffer, native);
}

bool TField::ReadNative(std::vector<std::uint8_t>& buf) const
{
    // At least one byte, because the data pointer of an empty vector may be null and GetData would
    // then copy nothing. A string field of size 20 gets 21 bytes.
    buf.assign(static_cast<std::size_t>(std::max(DataSize(), 1)), 0);
    return GetData(buf.data());
}

bool TField::IsNull() const
{
    if (validating_)
        return valueBuffer_ == nullptr;
    return !GetData(nullptr);
}

// Lets OnValidate judge a value before it is accepted. The buffer is only borrowed: during the
// call GetData and IsNull answer from it, so the handler reads the new value through the field
// itself.
void TField::Validate(const void* buffer)
{
    if (!OnValidate)
        return;
    validating_ = true;
    valueBuffer_ = buffer;
    try {
        OnValidate(this);
    } catch (...) {
        // Both members are reset before the error goes on, otherwise later reads would still use
        // the caller's buffer.
        validating_ = false;
        valueBuffer_ = nullptr;
        throw;
    }
    validating_ = false;
    valueBuffer_ = nullptr;
}

void TField::Change()
{
    if (OnChange)
        OnChange(this);
}

void TField::SetValue(const rtl::Variant& v)
{
    // A clear variant goes to Clear, so the typed setters need not convert it.
    if (v.IsClear())
        Clear();
    else
        SetVarValue(v);
}

// Like NewValue and SetNewValue, this goes through the dataset under a named state and needs a
// field that belongs to one.
rtl::Variant TField::OldValue() const
{
    return dataSet_->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

rtl::Variant TField::NewValue() const
{
    return dataSet_->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

void TField::SetNewValue(const rtl::Variant& v)
{
    dataSet_->SetStateFieldValue(dsNewValue, this, v);
}

std::string TField::GetAsString() const
{
    // A fallback for classes without a text form: it names the class and does not read the value.
    return ClassName();
}

void TField::SetAsStringValue(const std::string&)
{
    AccessError("String");
}

std::string TField::GetAsAnsiString() const
{
    // The default derives the bytes from the text. A class that derives its text from the bytes,
    // as TBytesField does, must override this, or the two would call each other without end.
    return rtl::Utf8ToWin1252(GetAsString());
}

void TField::SetAsAnsiStringValue(const std::string& bytes)
{
    SetAsStringValue(rtl::Win1252ToUtf8(bytes));
}

std::string TField::GetTextValue(bool displayText) const
{
    if (OnGetText) {
        // The handler's text replaces the value's own; if it sets nothing, the result is empty.
        std::string text;
        OnGetText(const_cast<TField*>(this), text, displayText);
        return text;
    }
    return GetAsString();
}

void TField::SetText(const std::string& utf8)
{
    // A handler takes over completely: the text is not stored unless it does so itself.
    if (OnSetText)
        OnSetText(this, utf8);
    else
        SetTextValue(utf8);
}

bool TField::CanModify() const
{
    if (readOnly_ || !dataSet_ || !dataSet_->Active())
        return false;
    // Calculated, lookup and aggregate fields are refused; for the other two kinds the dataset
    // decides.
    if (fieldKind_ != fkData && fieldKind_ != fkInternalCalc)
        return false;
    return dataSet_->CanModify();
}

bool TField::IsIndexField() const
{
    return dataSet_ && dataSet_->GetIsIndexField(const_cast<TField*>(this));
}

void TField::FocusControl()
{
    // The field travels as the event's integer argument.
    if (dataSet_)
        dataSet_->DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(this));
}

// ---- TFields ------------------------------------------------------------------

TField* TFields::operator[](int index) const
{
    if (index < 0 || index >= Count())
        DatabaseError(SFieldIndexError, dataSet_);
    return list_[static_cast<std::size_t>(index)];
}

void TFields::Add(TField* field)
{
    list_.push_back(field);
    // A valid index is extended by the new last position; a stale one waits for FindField to
    // rebuild it.
    if (namesValid_)
        names_.Add(field->FieldName(), Count() - 1, NameAt());
    // Set before the event, so that listeners find the field already attached.
    field->dataSet_ = dataSet_;
    if (dataSet_)
        dataSet_->DataEvent(deFieldListChange);
}

void TFields::Remove(TField* field)
{
    auto it = std::find(list_.begin(), list_.end(), field);
    if (it == list_.end())
        return;
    list_.erase(it);
    // Later fields move down by one, which makes their indexed positions wrong.
    namesValid_ = false;
    field->dataSet_ = nullptr;
    // No event is sent once the dataset is being destroyed.
    if (dataSet_ && !dataSet_->ComponentState().Contains(csDestroying))
        dataSet_->DataEvent(deFieldListChange);
}

void TFields::Clear()
{
    // The loop ends because each field's destructor takes the field out of the list through its
    // dataset.
    while (!list_.empty())
        delete list_.back();
}

int TFields::IndexOf(const TField* field) const
{
    auto it = std::find(list_.begin(), list_.end(), field);
    return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::SetFieldIndex(TField* field, int index)
{
    int current = IndexOf(field);
    if (current < 0)
        return;
    // Clamped while the field still counts: with five fields, 9 becomes 4, which is the end once
    // it is taken out. The index is its final position, so moving A to 1 in A, B, C gives B, A, C.
    index = std::clamp(index, 0, Count() - 1);
    list_.erase(list_.begin() + current);
    list_.insert(list_.begin() + index, field);
    namesValid_ = false;
    if (dataSet_)
        dataSet_->DataEvent(deFieldListChange);
}

TField* TFields::FindField(std::string_view name) const
{
    // Rebuilding on demand lets several removals or moves in a row cost one rebuild.
    if (!namesValid_) {
        names_.Clear();
        for (int i = 0; i < Count(); ++i)
            names_.Add(list_[static_cast<std::size_t>(i)]->FieldName(), i, NameAt());
        namesValid_ = true;
    }
    const int at = names_.Find(name, NameAt());
    return at < 0 ? nullptr : list_[static_cast<std::size_t>(at)];
}

TField* TFields::FieldByName(std::string_view name) const
{
    TField* f = FindField(name);
    if (!f)
        DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_);
    return f;
}

// The first match in list order wins; an unknown number gives null, where FieldByName raises an
// error.
TField* TFields::FieldByNumber(int fieldNo) const
{
    for (TField* f : list_)
        if (f->FieldNo() == fieldNo)
            return f;
    return nullptr;
}

void TFields::GetFieldNames(rtl::TStringList& list) const
{
    list.BeginUpdate();
    // Earlier contents of the caller's list are dropped.
    list.Clear();
    for (TField* f : list_)
        list.Add(f->FieldName());
    list.EndUpdate();
}

} // namespace data
