// Dataset framework: the field object and the field list of a dataset. A
// field reads and writes its value in the dataset's record buffers through
// the dataset (GetFieldData/SetFieldData) in its native form, the engine's
// record encoding, and converts it on access. Texts in and out are UTF-8;
// 8-bit texts (AsAnsiString) are Windows-1252, as the engine stores them.
#pragma once

#include "platform/data/Component.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/NameIndex.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Variant.h"

#include <functional>
#include <string>
#include <vector>

namespace data {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField*)>;
// OnGetText(Sender, var Text, DisplayText).
using TFieldGetTextEvent = std::function<void(TField*, std::string&, bool)>;
using TFieldSetTextEvent = std::function<void(TField*, const std::string&)>;

// The constructor of a field class, as data types map to field classes.
using TFieldClass = TField* (*)(TComponent* owner);

class TField : public TComponent {
public:
    explicit TField(TComponent* owner);
    // Leaves its dataset's field list.
    ~TField() override;

    TDataSet* DataSet() const { return dataSet_; }
    // Moves the field into `dataSet`'s field list; both datasets must be
    // closed (EDatabaseError otherwise).
    void SetDataSet(TDataSet* dataSet);

    const std::string& FieldName() const { return fieldName_; }
    // A name that another field of the dataset has already raises
    // "Doppelter Feldname '%s'".
    void SetFieldName(const std::string& name);
    // The field's number in the dataset's field definitions, set when the
    // fields are bound; -1 for calculated and lookup fields.
    int FieldNo() const { return fieldNo_; }
    void SetFieldNo(int no) { fieldNo_ = no; }
    TFieldType DataType() const { return dataType_; }
    void SetFieldType(TFieldType type) { dataType_ = type; }
    int Size() const { return size_; }
    // Checks the size against the type (Ungültige Feldgröße) on a closed dataset.
    virtual void SetSize(int size);
    // Bytes of the native value.
    virtual int DataSize() const { return 0; }
    // Offset of a calculated or lookup field's flag byte in the calculated area.
    int Offset() const { return offset_; }
    void SetOffset(int offset) { offset_ = offset; }
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return fieldKind_ == fkCalculated; }
    bool Lookup() const { return fieldKind_ == fkLookup; }
    virtual bool IsBlob() const { return false; }
    int Index() const;

    bool Required() const { return required_; }
    void SetRequired(bool v) { required_ = v; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const std::string& label);
    // The display label, else the field name.
    const std::string& DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const { return displayWidth_ ? displayWidth_ : Size(); }
    void SetDisplayWidth(int w) { displayWidth_ = w; }
    const std::string& Origin() const { return origin_; }
    void SetOrigin(const std::string& origin) { origin_ = origin; }

    // Lookup definition: KeyFields of this dataset, searched as
    // LookupKeyFields in LookupDataSet, giving LookupResultField.
    TDataSet* LookupDataSet() const { return lookupDataSet_; }
    void SetLookupDataSet(TDataSet* ds) { lookupDataSet_ = ds; }
    std::string KeyFields, LookupKeyFields, LookupResultField;

    // Value access. Reading a NULL value gives 0, false, "" or a NULL
    // variant; a type that does not suit the field raises
    // "Zugriff auf Feld '%s' als Typ %s nicht möglich".
    bool IsNull() const;
    virtual void Clear() { SetData(nullptr); }
    std::string AsString() const { return GetAsString(); }
    void SetAsString(const std::string& utf8) { SetAsStringValue(utf8); }
    std::string AsAnsiString() const { return GetAsAnsiString(); }
    void SetAsAnsiString(const std::string& bytes) { SetAsAnsiStringValue(bytes); }
    std::int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(std::int32_t v) { SetAsIntegerValue(v); }
    std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(std::int64_t v) { SetAsLargeIntValue(v); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double v) { SetAsFloatValue(v); }
    rtl::Currency AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(rtl::Currency v) { SetAsCurrencyValue(v); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool v) { SetAsBooleanValue(v); }
    rtl::TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(rtl::TDateTime v) { SetAsDateTimeValue(v); }
    // NULL for a NULL field. Setting an empty or NULL variant clears it.
    rtl::Variant Value() const { return GetAsVariant(); }
    void SetValue(const rtl::Variant& v);
    // Values of the record in other states (before the edit, ...).
    rtl::Variant OldValue() const;
    rtl::Variant NewValue() const;
    void SetNewValue(const rtl::Variant& v);

    // Text as shown / edited; OnGetText and OnSetText may take over.
    std::string Text() const { return GetTextValue(false); }
    std::string DisplayText() const { return GetTextValue(true); }
    void SetText(const std::string& utf8);

    // Raw native value. GetData returns false for NULL; `buffer` may be null
    // to test for NULL only. `native` false asks for the platform form
    // (differs only for BCD: a Currency).
    bool GetData(void* buffer, bool native = true) const;
    void SetData(const void* buffer, bool native = true);
    // Runs OnValidate with `buffer` as the field's value (NULL when null).
    virtual void Validate(const void* buffer);

    // True when the field may be changed now.
    bool CanModify() const;
    bool IsIndexField() const;
    void FocusControl();

    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

    // Called by the dataset when the field's value changed.
    void Change();

    // Every property and event as the constructor left them, before a
    // dataset that parked the field gives it its definition again
    // (TFieldDef::ConfigureField). Only for a field outside any dataset.
    virtual void ResetForReuse();

protected:
    [[noreturn]] void AccessError(const char* typeName) const;
    // Size check of SetSize; the default accepts 0 only.
    virtual void CheckTypeSize(int size) const;
    void CheckInactive() const;

    virtual std::string GetAsString() const;
    virtual void SetAsStringValue(const std::string& utf8);
    virtual std::string GetAsAnsiString() const;
    virtual void SetAsAnsiStringValue(const std::string& bytes);
    virtual std::int32_t GetAsInteger() const { AccessError("Integer"); }
    virtual void SetAsIntegerValue(std::int32_t) { AccessError("Integer"); }
    virtual std::int64_t GetAsLargeInt() const { AccessError("LargeInt"); }
    virtual void SetAsLargeIntValue(std::int64_t) { AccessError("LargeInt"); }
    virtual double GetAsFloat() const { AccessError("Float"); }
    virtual void SetAsFloatValue(double) { AccessError("Float"); }
    virtual rtl::Currency GetAsCurrency() const { return rtl::Currency::FromDouble(GetAsFloat()); }
    virtual void SetAsCurrencyValue(rtl::Currency v) { SetAsFloatValue(v.ToDouble()); }
    virtual bool GetAsBoolean() const { AccessError("Boolean"); }
    virtual void SetAsBooleanValue(bool) { AccessError("Boolean"); }
    virtual rtl::TDateTime GetAsDateTime() const { AccessError("DateTime"); }
    virtual void SetAsDateTimeValue(rtl::TDateTime) { AccessError("DateTime"); }
    virtual rtl::Variant GetAsVariant() const { AccessError("Variant"); }
    // A value that is neither empty nor NULL.
    virtual void SetVarValue(const rtl::Variant& /*v*/) { AccessError("Variant"); }
    virtual std::string GetTextValue(bool displayText) const;
    virtual void SetTextValue(const std::string& utf8) { SetAsStringValue(utf8); }

    // The field's native value (DataSize bytes); false when NULL.
    bool ReadNative(std::vector<std::uint8_t>& buf) const;

private:
    friend class TFields;
    TDataSet* dataSet_ = nullptr;
    TDataSet* lookupDataSet_ = nullptr;
    std::string fieldName_;
    std::string displayLabel_;
    std::string origin_;
    int fieldNo_ = 0;
    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    int offset_ = 0;
    int displayWidth_ = 0;
    TFieldKind fieldKind_ = fkData;
    bool required_ = false;
    bool readOnly_ = false;
    bool visible_ = true;
    bool validating_ = false;
    const void* valueBuffer_ = nullptr;
};

// The fields of a dataset, in order. Owns nothing itself: Clear frees the
// fields (each field leaves the list as it goes).
class TFields {
public:
    explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;

    int Count() const { return static_cast<int>(list_.size()); }
    // "Feldindex außerhalb des gültigen Bereichs" outside 0 .. Count() - 1.
    TField* operator[](int index) const;
    TField* Fields(int index) const { return (*this)[index]; }
    void Add(TField* field);
    void Remove(TField* field);
    void Clear();
    int IndexOf(const TField* field) const;
    void SetFieldIndex(TField* field, int index);
    // By name under the case map (the first field of that name);
    // FieldByName raises "Das Feld '%s' wurde nicht gefunden".
    TField* FindField(std::string_view name) const;
    TField* FieldByName(std::string_view name) const;
    TField* FieldByNumber(int fieldNo) const;
    void GetFieldNames(rtl::TStringList& list) const;
    const std::vector<TField*>& List() const { return list_; }
    TDataSet* DataSet() const { return dataSet_; }

private:
    friend class TField;
    // The name index follows the list: a field added at the end extends
    // it, any other change drops it until the next search.
    void NamesChanged() { namesValid_ = false; }
    auto NameAt() const
    {
        return [this](int i) -> const std::string& { return list_[static_cast<std::size_t>(i)]->FieldName(); };
    }

    TDataSet* dataSet_;
    std::vector<TField*> list_;
    mutable TNameIndex names_;
    mutable bool namesValid_ = false;
};

// The next name of a field-name list ("Name;Ort") from `pos`, blanks
// trimmed; `pos` moves past the ";". At the end `pos` is past the text.
std::string ExtractFieldName(std::string_view names, std::size_t& pos);

// The items a field-name list names, resolved one by one by `byName`
// (which raises for an unknown name).
template <typename Item, typename ByName>
std::vector<Item*> NamedItems(std::string_view names, ByName byName)
{
    std::vector<Item*> list;
    for (std::size_t pos = 0; pos <= names.size();) {
        std::string name = ExtractFieldName(names, pos);
        if (!name.empty())
            list.push_back(byName(name));
    }
    return list;
}

// The Value of the one item named, or an array of the values of a list.
template <typename Item, typename ByName>
rtl::Variant NamedValues(std::string_view names, ByName byName)
{
    if (names.find(';') == std::string_view::npos)
        return byName(names)->Value();
    std::vector<rtl::Variant> values;
    for (Item* item : NamedItems<Item>(names, byName))
        values.push_back(item->Value());
    return rtl::Variant(std::move(values));
}

// Sets the one item named, or the items of a list from an array (all names
// are resolved before the first assignment).
template <typename Item, typename ByName>
void SetNamedValues(std::string_view names, const rtl::Variant& value, ByName byName)
{
    if (names.find(';') == std::string_view::npos) {
        byName(names)->SetValue(value);
        return;
    }
    std::vector<Item*> list = NamedItems<Item>(names, byName);
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i]->SetValue(value[i]);
}

// The size a definition of `type` gets when its type is set: strings 20,
// bytes 16, BCD 4, arrays 10, GUID 38, others 0.
int DefaultFieldSize(TFieldType type);

} // namespace data
