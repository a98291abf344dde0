// Dataset framework: field definitions.
#include "platform/data/FieldDefs.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/data/DataSet.h"
#include "platform/data/FieldClasses.h"

namespace data {

// Keeps the column definitions of a dataset and makes field objects from them. Setters store a
// value and report it through Changed; Add and Assign run several setters inside one update.
// CreateField takes a class from FieldClass, creates the object and hands it to ConfigureField,
// which joins it to the dataset as its last step. SetDataType overwrites size and precision, so it
// has to run before SetSize and SetPrecision.
TFieldDef::TFieldDef(TFieldDefs* owner) : TNamedItem(owner) {}

TFieldDef::~TFieldDef() = default;

// SetDataType(ftString) followed by SetSize(50) leaves 50; the other way round leaves the default
// 20.
void TFieldDef::SetDataType(TFieldType type)
{
    dataType_ = type;
    precision_ = 0;
    size_ = DefaultFieldSize(type);
    Changed(false);
}

void TFieldDef::SetSize(int size)
{
    size_ = size;
    Changed(false);
}

void TFieldDef::SetPrecision(int p)
{
    precision_ = p;
    Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes a)
{
    attributes_ = a;
    Changed(false);
}

// The flag is kept as faRequired within attributes_, so a later SetAttributes replaces it too.
void TFieldDef::SetRequired(bool v)
{
    if (v)
        attributes_.Include(faRequired);
    else
        attributes_.Exclude(faRequired);
    Changed(false);
}

void TFieldDef::SetInternalCalcField(bool v)
{
    internalCalcField_ = v;
    Changed(false);
}

// The list is made on the first call, even a reading one; HasChildDefs tests for children without
// creating it.
TFieldDefs& TFieldDef::ChildDefs()
{
    if (!childDefs_) {
        auto* defs = static_cast<TDefCollection*>(Collection());
        childDefs_ = std::make_unique<TFieldDefs>(defs ? defs->DataSet() : nullptr, this);
    }
    return *childDefs_;
}

bool TFieldDef::HasChildDefs() const
{
    return childDefs_ && childDefs_->Count() > 0;
}

TFieldClass TFieldDef::FieldClass() const
{
    auto* defs = static_cast<TDefCollection*>(Collection());
    // The dataset's own choice of class comes first; the default table serves definitions that
    // have no dataset.
    if (defs && defs->DataSet())
        return defs->DataSet()->GetFieldClass(dataType_);
    return DefaultFieldClass(dataType_);
}

TField* TFieldDef::CreateField(TComponent* owner, TField* /*parentField*/, const std::string& fieldName,
                               bool /*createChildren*/)
{
    TFieldClass cls = FieldClass();
    if (!cls)
        DatabaseErrorFmt(SUnknownFieldType, {Name()});
    TField* field = cls(owner);
    try {
        // The caller has no pointer yet, so a field that cannot be configured is deleted here
        // before the error goes on.
        ConfigureField(field, fieldName);
    } catch (...) {
        delete field;
        throw;
    }
    return field;
}

void TFieldDef::ConfigureField(TField* field, const std::string& fieldName)
{
    field->SetSize(size_);
    field->SetFieldName(fieldName.empty() ? Name() : fieldName);
    field->SetRequired(attributes_.Contains(faRequired));
    field->SetReadOnly(attributes_.Contains(faReadonly));
    field->SetFieldType(dataType_);
    // The flag is only switched on, as is the field kind below, so the field must arrive with its
    // initial values.
    if (auto* s = dynamic_cast<TStringField*>(field))
        if (attributes_.Contains(faFixed) || dataType_ == ftFixedChar)
            s->SetFixedChar(true);
    if (internalCalcField_)
        field->SetFieldKind(fkInternalCalc);
    auto* defs = static_cast<TDefCollection*>(Collection());
    // Joining comes last: SetDataSet checks the name for duplicates and the list indexes it, so
    // the name must be in place by then.
    field->SetDataSet(defs ? defs->DataSet() : nullptr);
}

bool TFieldDef::SameAs(const std::string& name, TFieldType type, int size, bool required, int fieldNo) const
{
    // Add leaves precision 0 and no attribute but faRequired, so a read-only definition is not the
    // same. Without a given number, the third definition compares as number 3.
    return Name() == name && dataType_ == type && size_ == size && precision_ == 0 &&
           attributes_ == (required ? TFieldAttributes{faRequired} : TFieldAttributes{}) && FieldNo() == fieldNo &&
           !internalCalcField_ && !HasChildDefs();
}

void TFieldDef::Assign(TPersistent* source)
{
    auto* other = dynamic_cast<TFieldDef*>(source);
    if (!other) {
        TNamedItem::Assign(source);
        return;
    }
    WithinUpdate([&] {
        // Only an explicitly given number is copied; one derived from the position stays behind.
        if (other->fieldNo_ > 0)
            fieldNo_ = other->fieldNo_;
        SetName(other->Name());
        SetDataType(other->dataType_);
        SetSize(other->size_);
        SetPrecision(other->precision_);
        SetAttributes(other->attributes_);
        SetInternalCalcField(other->internalCalcField_);
        // Existing children go even when the source has none.
        if (childDefs_)
            childDefs_->Clear();
        if (other->HasChildDefs())
            ChildDefs().Assign(other->childDefs_.get());
    });
}

TFieldDefs::TFieldDefs(TDataSet* dataSet, TPersistent* owner) : TDefCollection(dataSet, owner) {}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required)
{
    if (name.empty())
        DatabaseError(SFieldNameMissing, DataSet());
    BeginUpdate();
    TFieldDef* def = nullptr;
    try {
        def = AddFieldDef();
        def->SetName(name);
        def->SetDataType(type);
        // The size given replaces the type's default: ftString added with size 0 keeps 0, not 20.
        def->SetSize(size);
        def->SetRequired(required);
    } catch (...) {
        // A half-made definition is not kept, and the update is closed on this path as well.
        delete def;
        EndUpdate();
        throw;
    }
    EndUpdate();
    return def;
}

TFieldDef* TFieldDefs::Find(std::string_view name) const
{
    TNamedItem* item = TDefCollection::Find(name);
    if (!item)
        DatabaseErrorFmt(SFieldNotFound, {name}, DataSet());
    return static_cast<TFieldDef*>(item);
}

void TFieldDefs::Update()
{
    if (DataSet())
        UpdateDefs([this] { DataSet()->InitFieldDefs(); });
}

} // namespace data
