// Engine components: field and index definitions of the table component.
#include "engine/components/Definitions.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/Win1252.h"

using namespace data;

namespace {

// Keeps the field and index definitions of a table as named items in collections, where setters
// store a value and report it through Changed(false). Field definitions copy to and from the
// platform's TFieldDef, and setting a type also resets the size, so type comes before size. Index
// definitions keep the field list, the descending list and the options in step, since changing one
// may alter another. The collections' Find methods raise for an unknown name, and index lookup by
// fields prefers an exact match to a longer index.
int DefinitionDefaultSize(TFieldType t)
{
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
        return 20;
    case ftBytes:
    case ftVarBytes:
        return 16;
    case ftBCD:
        return 4;
    case ftArray:
        return 10;
    case ftGuid:
        return 38;
    default:
        return 0;
    }
}

} // namespace

TQUELDAFieldDef::TQUELDAFieldDef(TQUELDAFieldDefs* owner) : TNamedItem(owner) {}

void TQUELDAFieldDef::SetSize(int v)
{
    // Size 0 and a still unknown type skip the check, so a size set before its type is not
    // verified.
    if (FDataType != ftUnknown && v != 0)
        CheckFieldSize(FDataType, v);
    FSize = v;
    Changed(false);
}

void TQUELDAFieldDef::SetDataType(TFieldType v)
{
    FDataType = v;
    // Replaces any earlier size: ftString followed by SetSize(50) ends at 50, the reverse order
    // ends at 20.
    FSize = DefinitionDefaultSize(v);
    Changed(false);
}

void TQUELDAFieldDef::SetAttributes(TFieldAttributes v)
{
    FAttributes = v;
    Changed(false);
}

void TQUELDAFieldDef::SetRequired(bool v)
{
    if (v)
        FAttributes.Include(faRequired);
    else
        FAttributes.Exclude(faRequired);
    Changed(false);
}

void TQUELDAFieldDef::Assign(TPersistent* source)
{
    if (auto* q = dynamic_cast<TQUELDAFieldDef*>(source)) {
        FFieldNo = q->FFieldNo;
        SetName(q->Name());
        // Copied straight into the fields, because SetDataType would reset the size to the
        // default.
        FDataType = q->FDataType;
        FSize = q->FSize;
        FAttributes = q->FAttributes;
        DefaultValue = q->DefaultValue;
        MinValue = q->MinValue;
        MaxValue = q->MaxValue;
        Description = q->Description;
        CharCase = q->CharCase;
        Compression = q->Compression;
        Changed(false);
        return;
    }
    // A TFieldDef brings no default, limits, description, character case or compression, so those
    // keep the values they had here.
    if (auto* f = dynamic_cast<TFieldDef*>(source)) {
        FFieldNo = f->FieldNo();
        SetName(f->Name());
        SetDataType(f->DataType());
        // Has to follow SetDataType, which has just put in the default size. The source's size is
        // taken without CheckFieldSize.
        FSize = f->Size();
        FAttributes = f->Attributes();
        Changed(false);
        return;
    }
    TNamedItem::Assign(source);
}

// Default, limits, description, character case and compression have no place in a TFieldDef and
// are not passed on.
void TQUELDAFieldDef::AssignTo(TPersistent* dest)
{
    if (auto* f = dynamic_cast<TFieldDef*>(dest)) {
        f->SetFieldNo(FFieldNo);
        f->SetName(Name());
        f->SetDataType(FDataType);
        f->SetSize(FSize);
        f->SetPrecision(0);
        f->SetAttributes(FAttributes);
        f->SetInternalCalcField(false);
        return;
    }
    TNamedItem::AssignTo(dest);
}

TQUELDAFieldDefs::TQUELDAFieldDefs(TDataSet* dataSet) : TDefCollection(dataSet, dataSet) {}

TQUELDAFieldDef* TQUELDAFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required,
                                       const std::string& defaultValue, const std::string& minValue,
                                       const std::string& maxValue, const std::string& description,
                                       std::uint8_t charCase, std::uint8_t compression, int fieldNo)
{
    if (name.empty())
        DatabaseError(SFieldNameMissing, DataSet());
    BeginUpdate();
    // Pairs BeginUpdate with EndUpdate on every way out, exceptions included.
    struct TEnd {
        TCollection& c;
        ~TEnd() { c.EndUpdate(); }
    } end{*this};
    auto* def = AddFieldDef();
    // A refused name or size must not leave a half-filled item in the collection. The delete
    // happens while the update is still held, as `end` is destroyed later.
    try {
        def->SetFieldNo(fieldNo);
        def->SetName(name);
        def->SetDataType(type);
        def->SetSize(size);
    } catch (...) {
        delete def;
        throw;
    }
    def->SetRequired(required);
    def->DefaultValue = defaultValue;
    def->MinValue = minValue;
    def->MaxValue = maxValue;
    def->Description = description;
    def->CharCase = charCase;
    def->Compression = compression;
    return def;
}

// Raises instead of returning null; TDefCollection::Find is the way to test whether a name exists.
// The cast relies on the collection holding only TQUELDAFieldDef items.
TQUELDAFieldDef* TQUELDAFieldDefs::Find(std::string_view name) const
{
    auto* item = static_cast<TQUELDAFieldDef*>(TDefCollection::Find(name));
    if (item == nullptr)
        DatabaseErrorFmt(SFieldNotFound, {name}, DataSet());
    return item;
}

TQUELDAIndexDef::TQUELDAIndexDef(TQUELDAIndexDefs* owner) : TNamedItem(owner) {}

void TQUELDAIndexDef::SetFields(const std::string& v)
{
    // The same text still counts as a change on an expression index, because setting fields turns
    // it into a plain field index.
    if (v == FFields && !FOptions.Contains(ixExpression))
        return;
    FOptions.Exclude(ixExpression);
    FFields = v;
    Changed(false);
}

void TQUELDAIndexDef::SetDescFields(const std::string& v)
{
    if (v == FDescFields)
        return;
    // A non-empty list switches ixDescending on, but emptying the list does not switch it off.
    if (!v.empty())
        FOptions.Include(ixDescending);
    FDescFields = v;
    Changed(false);
}

void TQUELDAIndexDef::SetOptions(TIndexOptions v)
{
    if (v == FOptions)
        return;
    FOptions = v;
    // Descending without a list means all fields: with FFields "A;B", FDescFields becomes "A;B"
    // too.
    if (v.Contains(ixDescending) && FDescFields.empty())
        FDescFields = FFields;
    Changed(false);
}

std::string TQUELDAIndexDef::GetDisplayName() const
{
    if (Name().empty() && FOptions.Contains(ixPrimary))
        return "<Primary>";
    return TNamedItem::GetDisplayName();
}

TQUELDAIndexDefs::TQUELDAIndexDefs(TDataSet* dataSet) : TDefCollection(dataSet, dataSet) {}

TQUELDAIndexDef* TQUELDAIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options,
                                       const std::string& descFields, TIndexCompression compression,
                                       bool noKeyStatistics)
{
    // Unnamed indexes skip the duplicate test, so a primary index can go without a name.
    if (!name.empty() && TDefCollection::Find(name) != nullptr)
        DatabaseErrorFmt(SDuplicateIndexName, {name}, DataSet());
    auto* def = static_cast<TQUELDAIndexDef*>(TCollection::Add());
    def->SetName(name);
    // Fields must be set before the options, since SetOptions may copy them into the descending
    // list.
    def->SetFields(fields);
    def->SetDescFields(descFields);
    // SetOptions replaces the whole set, so the ixDescending that SetDescFields may have added is
    // carried over. With options {ixPrimary} and descFields "B" the result is {ixPrimary,
    // ixDescending}.
    TIndexOptions all = options;
    if (def->Options().Contains(ixDescending))
        all.Include(ixDescending);
    def->SetOptions(all);
    def->Compression = compression;
    def->NoKeyStatistics = noKeyStatistics;
    return def;
}

TQUELDAIndexDef* TQUELDAIndexDefs::Find(std::string_view name) const
{
    auto* item = static_cast<TQUELDAIndexDef*>(TDefCollection::Find(name));
    if (item == nullptr)
        DatabaseErrorFmt(SIndexNotFound, {name}, DataSet());
    return item;
}

void TQUELDAIndexDefs::Update()
{
    if (DataSet() != nullptr)
        DataSet()->UpdateIndexDefs();
}

// Refreshes the definitions, then searches twice, so an exact match wins even when a longer index
// stands earlier in the list. Gives null when neither pass finds one.
TQUELDAIndexDef* TQUELDAIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive)
{
    Update();
    auto skip = [&](TQUELDAIndexDef* d) {
        // Expression indexes never qualify. Asking for case-insensitive demands that option, but
        // without it indexes of both kinds are accepted.
        return d->Options().Contains(ixExpression) || (caseInsensitive && !d->Options().Contains(ixCaseInsensitive));
    };
    for (int i = 0; i < Count(); ++i) {
        TQUELDAIndexDef* d = Items(i);
        if (!skip(d) && rtl::SameText(d->Fields(), fields))
            return d;
    }
    for (int i = 0; i < Count(); ++i) {
        TQUELDAIndexDef* d = Items(i);
        if (skip(d))
            continue;
        const std::string f = d->Fields();
        // The prefix must end at a field boundary: "A" matches "A;B" because ';' follows, but not
        // "AB".
        if (f.size() >= fields.size() && rtl::SameText(std::string_view(f).substr(0, fields.size()), fields) &&
            (f.size() == fields.size() || f[fields.size()] == ';'))
            return d;
    }
    return nullptr;
}

// Raises when no index fits, and takes case-sensitive and case-insensitive indexes alike.
TQUELDAIndexDef* TQUELDAIndexDefs::FindIndexForFields(std::string_view fields)
{
    TQUELDAIndexDef* d = GetIndexForFields(fields, false);
    if (d == nullptr)
        DatabaseErrorFmt(SNoIndexForFields, {fields}, DataSet());
    return d;
}
