// Dataset framework: the field definitions of a dataset: what the data
// source says about each column (name, type, size, attributes, number),
// from which the dataset creates its default fields.
#pragma once

#include "platform/data/DefCollection.h"
#include "platform/data/Fields.h"

#include <memory>

namespace data {

class TFieldDefs;

class TFieldDef : public TNamedItem {
public:
    explicit TFieldDef(TFieldDefs* owner);
    ~TFieldDef() override;

    TFieldType DataType() const { return dataType_; }
    // Stores the type and the type's default size (DefaultFieldSize).
    void SetDataType(TFieldType type);
    int Size() const { return size_; }
    void SetSize(int size);
    int Precision() const { return precision_; }
    void SetPrecision(int p);
    TFieldAttributes Attributes() const { return attributes_; }
    void SetAttributes(TFieldAttributes a);
    bool Required() const { return attributes_.Contains(faRequired); }
    void SetRequired(bool v);
    // The number given, else the position + 1.
    int FieldNo() const { return fieldNo_ > 0 ? fieldNo_ : Index() + 1; }
    void SetFieldNo(int no) { fieldNo_ = no; }
    bool InternalCalcField() const { return internalCalcField_; }
    void SetInternalCalcField(bool v);
    // Child definitions of structured types; kept empty here.
    TFieldDefs& ChildDefs();
    bool HasChildDefs() const;

    // The class the dataset gives for the data type (null without one).
    TFieldClass FieldClass() const;
    // A field object for this definition, owned by `owner`, named
    // `fieldName` (else the definition's name), in the collection's dataset.
    // A type without a field class raises "Typ für Feld '%s' ist unbekannt".
    TField* CreateField(TComponent* owner, TField* parentField = nullptr, const std::string& fieldName = {},
                        bool createChildren = true);
    // Gives a field as its constructor left it (or as ResetForReuse leaves
    // it) what CreateField gives a new one: size, name, flags, type, and
    // the collection's dataset.
    void ConfigureField(TField* field, const std::string& fieldName = {});
    // True when a definition made anew with Add's steps (name, type, size,
    // required) and that field number would equal this one in every part.
    bool SameAs(const std::string& name, TFieldType type, int size, bool required, int fieldNo) const;

    void Assign(TPersistent* source) override;

private:
    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    int precision_ = 0;
    TFieldAttributes attributes_;
    int fieldNo_ = 0;
    bool internalCalcField_ = false;
    std::unique_ptr<TFieldDefs> childDefs_;
};

class TFieldDefs : public TDefCollection {
public:
    explicit TFieldDefs(TDataSet* dataSet, TPersistent* owner = nullptr);

    TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
    TFieldDef* operator[](int index) const { return Items(index); }
    TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
    // A new definition; an empty name raises "Feldname fehlt".
    TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    // "Das Feld '%s' wurde nicht gefunden" when there is none of that name.
    TFieldDef* Find(std::string_view name) const;
    // Brings the definitions up to date with the dataset (InitFieldDefs).
    virtual void Update();
    bool HiddenFields = false;

protected:
    TCollectionItem* CreateItem() override { return new TFieldDef(this); }
};

} // namespace data
