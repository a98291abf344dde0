// Dataset framework: parameters and parameter collections.
#include "platform/data/Params.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/data/FieldClasses.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>

namespace data {

// Holds typed parameter values and finds, lists, copies and compares them by collection. A
// parameter keeps its value as a variant beside a data type, a NULL flag and a bound flag; most
// typed setters go through SetTyped and SetValue, which keep these four in step. The type is
// derived from the variant here only while none is set. Access by name goes through ParamByName,
// which raises for an unknown name, and lists such as "Id;Name" are split by the helpers shared
// with fields.
TFieldType VarTypeToDataType(rtl::VarType type)
{
    using rtl::VarType;
    switch (type) {
    case VarType::Smallint: case VarType::ShortInt: case VarType::Byte: return ftSmallint;
    case VarType::Integer: case VarType::LongWord: return ftInteger;
    case VarType::Single: case VarType::Double: return ftFloat;
    case VarType::Currency: return ftBCD;
    case VarType::Date: return ftDateTime;
    case VarType::String: case VarType::UString: return ftString;
    case VarType::Boolean: return ftBoolean;
    case VarType::Word: return ftWord;
    case VarType::Int64: return ftLargeint;
    default: return ftUnknown;
    }
}

namespace {

// The value converted to the variant kind of `type`; throws when it does not convert.
rtl::Variant ConvertTo(const rtl::Variant& v, TFieldType type)
{
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: return rtl::Variant::FromInteger(v.AsInteger());
    case ftLargeint: return rtl::Variant::FromInt64(v.AsInt64());
    case ftFloat: return rtl::Variant::FromDouble(v.AsDouble());
    case ftCurrency: case ftBCD: return rtl::Variant::FromCurrency(v.AsCurrency());
    case ftBoolean: return rtl::Variant::FromBoolean(v.AsBoolean());
    case ftDate: case ftTime: case ftDateTime: return rtl::Variant::FromDate(v.AsDateTime());
    case ftString: case ftFixedChar: case ftWideString: case ftMemo: case ftFmtMemo: case ftGuid:
        // Text that is already a String variant is kept as it is; other kinds are rendered as
        // UTF-8 text.
        return v.Type() == rtl::VarType::String ? v : rtl::Variant::FromUtf8(v.AsUtf8());
    default: return v;
    }
}

} // namespace

TParam::TParam(TParams* params) : TCollectionItem(params) {}

TParam::TParam(TParams* params, TParamType paramType) : TCollectionItem(params), paramType_(paramType) {}

void TParam::SetName(const std::string& name)
{
    // The comparison is exact, so a mere change of case is also a rename that the collection is
    // told about.
    if (name == name_)
        return;
    name_ = name;
    if (Collection() != nullptr)
        Collection()->NoteRenamed();
}

void TParam::SetDataType(TFieldType type)
{
    dataType_ = type;
    // Only while its component is designed does the value follow the new
    // type; at run time a change of type drops it.
    const auto* owner = Collection() != nullptr ? dynamic_cast<const TComponent*>(Collection()->GetOwner()) : nullptr;
    const bool designing = owner != nullptr && owner->ComponentState().Contains(csDesigning);
    if (!designing) {
        Clear();
        return;
    }
    if (IsNull())
        return;
    // A value that cannot take the new type is dropped, not reported: the type change itself
    // always stands.
    try {
        value_ = ConvertTo(value_, type);
    } catch (const rtl::Exception&) {
        Clear();
    }
}

// Leaves the data type and the bound flag alone; callers that need another bound state set it
// themselves.
void TParam::Clear()
{
    null_ = true;
    value_ = rtl::Variant();
}

// An empty variant unbinds the parameter. A type already set stays and the value is not converted
// to it: a Double given to an ftInteger parameter is stored as a Double.
void TParam::SetValue(const rtl::Variant& value)
{
    bound_ = !value.IsEmpty();
    null_ = value.IsClear();
    if (dataType_ == ftUnknown)
        dataType_ = VarTypeToDataType(value.Type());
    value_ = value;
}

// Sets the type directly, because SetDataType would clear or convert the old value first. With the
// type known, SetValue does not derive one from the variant.
void TParam::SetTyped(TFieldType type, const rtl::Variant& value)
{
    dataType_ = type;
    SetValue(value);
}

std::string TParam::AsString() const
{
    if (IsNull())
        return {};
    // Booleans give the fixed texts of the database layer, not the variant's own rendering.
    if (dataType_ == ftBoolean)
        return value_.AsBoolean() ? STextTrue : STextFalse;
    return value_.AsUtf8();
}

std::string TParam::AsAnsiString() const
{
    if (IsNull())
        return {};
    if (dataType_ == ftBoolean)
        return value_.AsBoolean() ? STextTrue : STextFalse;
    return value_.AsAnsi();
}

void TParam::SetAsString(const std::string& utf8)
{
    // SetTyped(ftString, rtl::Variant::FromUtf8(utf8)), the text copied
    // once, into the storage of the value's last text.
    dataType_ = ftString;
    // Both flags are set by hand because SetValue is bypassed. An empty text is therefore a bound
    // value, not NULL.
    bound_ = true;
    null_ = false;
    value_.AssignUtf8(utf8);
}
// As in the other numeric getters, NULL reads as zero; any other value is converted by the variant
// on each call.
std::int32_t TParam::AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
void TParam::SetAsInteger(std::int32_t v) { SetTyped(ftInteger, rtl::Variant::FromInteger(v)); }
// The value travels as a 32-bit integer variant; only the data type marks it as small.
void TParam::SetAsSmallInt(std::int32_t v) { SetTyped(ftSmallint, rtl::Variant::FromInteger(v)); }
void TParam::SetAsWord(std::int32_t v) { SetTyped(ftWord, rtl::Variant::FromInteger(v)); }
std::int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
void TParam::SetAsLargeInt(std::int64_t v) { SetTyped(ftLargeint, rtl::Variant::FromInt64(v)); }
double TParam::AsFloat() const { return IsNull() ? 0 : value_.AsDouble(); }
void TParam::SetAsFloat(double v) { SetTyped(ftFloat, rtl::Variant::FromDouble(v)); }
rtl::Currency TParam::AsCurrency() const { return IsNull() ? rtl::Currency{} : value_.AsCurrency(); }
// Needs its explicit type: a Currency variant alone would be taken for ftBCD by VarTypeToDataType.
void TParam::SetAsCurrency(rtl::Currency v) { SetTyped(ftCurrency, rtl::Variant::FromCurrency(v)); }
void TParam::SetAsBCD(rtl::Currency v) { SetTyped(ftBCD, rtl::Variant::FromCurrency(v)); }
bool TParam::AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
void TParam::SetAsBoolean(bool v) { SetTyped(ftBoolean, rtl::Variant::FromBoolean(v)); }
rtl::TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : value_.AsDateTime(); }
void TParam::SetAsDateTime(rtl::TDateTime v) { SetTyped(ftDateTime, rtl::Variant::FromDate(v)); }
// Date, time and date-time share one variant kind, so only the data type tells them apart; derived
// from the variant it would be ftDateTime.
void TParam::SetAsDate(rtl::TDateTime v) { SetTyped(ftDate, rtl::Variant::FromDate(v)); }
void TParam::SetAsTime(rtl::TDateTime v) { SetTyped(ftTime, rtl::Variant::FromDate(v)); }
void TParam::SetAsMemo(const std::string& utf8) { SetTyped(ftMemo, rtl::Variant::FromUtf8(utf8)); }
// The bytes enter as 8-bit text, not as UTF-8 like a memo.
void TParam::SetAsBlob(const std::string& bytes) { SetTyped(ftBlob, rtl::Variant::FromAnsi(bytes)); }

void TParam::AssignFieldValue(TField* field, const rtl::Variant& value)
{
    if (!field)
        return;
    auto* s = dynamic_cast<TStringField*>(field);
    // A string field of fixed length reports its own type, but the parameter must become
    // ftFixedChar. Set before SetValue, so the field's type wins over the variant's.
    dataType_ = s && s->FixedChar() ? ftFixedChar : field->DataType();
    if (value.IsClear())
        Clear();
    else
        SetValue(value);
    // A NULL from a field is still a deliberate value, so the parameter counts as bound even after
    // Clear.
    bound_ = true;
}

void TParam::AssignField(TField* field)
{
    if (!field)
        return;
    AssignFieldValue(field, field->Value());
    SetName(field->FieldName());
}

void TParam::Assign(TPersistent* source)
{
    if (auto* p = dynamic_cast<TParam*>(source)) {
        dataType_ = p->dataType_;
        paramType_ = p->paramType_;
        if (p->IsNull())
            Clear();
        else
            SetValue(p->value_);
        // Copied after the value, because SetValue works out the flag anew and Clear does not
        // touch it.
        bound_ = p->bound_;
        SetName(p->name_);
        return;
    }
    if (auto* f = dynamic_cast<TField*>(source)) {
        AssignField(f);
        return;
    }
    TCollectionItem::Assign(source);
}

void TParam::AssignTo(TPersistent* dest)
{
    if (auto* f = dynamic_cast<TField*>(dest)) {
        // NULL is passed on as a NULL variant, which clears the field.
        f->SetValue(IsNull() ? rtl::Variant::Null() : value_);
        return;
    }
    TCollectionItem::AssignTo(dest);
}

std::string TParam::GetDisplayName() const
{
    return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

TParam* TParams::AddParam(TParam* param)
{
    param->SetCollection(this);
    return param;
}

void TParams::RemoveParam(TParam* param)
{
    param->SetCollection(nullptr);
}

// Does not look for an existing parameter of that name; with duplicates, FindParam returns the
// first.
TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType)
{
    auto* p = static_cast<TParam*>(Add());
    p->SetName(name);
    p->SetDataType(type);
    p->SetParamType(paramType);
    return p;
}

TParam* TParams::FindParam(std::string_view name) const
{
    // Compares under the case map, in collection order.
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameUtf8Text(Items(i)->Name(), name))
            return Items(i);
    return nullptr;
}

TParam* TParams::ParamByName(std::string_view name) const
{
    TParam* p = FindParam(name);
    if (!p) {
        // The owner gives the error its component; an owner that is no component passes as null.
        auto* owner = dynamic_cast<TComponent*>(const_cast<TParams*>(this)->GetOwner());
        DatabaseErrorFmt(SParameterNotFound, {name}, owner);
    }
    return p;
}

// Appends to the list. All names are resolved before the first append, so an unknown name leaves
// the list unchanged.
void TParams::GetParamList(std::vector<TParam*>& list, std::string_view names) const
{
    for (TParam* p : NamedItems<TParam>(names, [this](std::string_view n) { return ParamByName(n); }))
        list.push_back(p);
}

// "Id" gives the plain value, "Id;Name" an array of two values in the order of the names.
rtl::Variant TParams::ParamValues(std::string_view names) const
{
    return NamedValues<TParam>(names, [this](std::string_view n) { return ParamByName(n); });
}

// For "Id;Name" element 0 goes to Id and element 1 to Name. Empty names are skipped and use up no
// element, so "Id;;Name" takes the same two.
void TParams::SetParamValues(std::string_view names, const rtl::Variant& value)
{
    SetNamedValues<TParam>(names, value, [this](std::string_view n) { return ParamByName(n); });
}

// Matches by name, not position. Parameters missing from the source keep their values, and source
// parameters unknown here are skipped. A match takes over type, kind, flags and the source's
// spelling of the name as well.
void TParams::AssignValues(const TParams& source)
{
    for (int i = 0; i < source.Count(); ++i)
        if (TParam* p = FindParam(source[i]->Name()))
            p->Assign(source[i]);
}

// Compares position by position, so the same parameters in another order are unequal. Names must
// match exactly here, unlike in FindParam: "id" and "Id" differ.
bool TParams::IsEqual(const TParams& other) const
{
    if (Count() != other.Count())
        return false;
    for (int i = 0; i < Count(); ++i) {
        const TParam* a = Items(i);
        const TParam* b = other[i];
        if (!(a->Value() == b->Value()) || a->Name() != b->Name() || a->DataType() != b->DataType() ||
            a->IsNull() != b->IsNull() || a->Bound() != b->Bound() || a->ParamType() != b->ParamType())
            return false;
    }
    return true;
}

} // namespace data
