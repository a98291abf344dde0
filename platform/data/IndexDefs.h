// Dataset framework: the index definitions of a dataset: name, key fields
// (names separated by ";"), descending fields and options.
#pragma once

#include "platform/data/DefCollection.h"

namespace data {

class TIndexDefs;

class TIndexDef : public TNamedItem {
public:
    explicit TIndexDef(TIndexDefs* owner);
    TIndexDef(TIndexDefs* owner, const std::string& name, const std::string& fields, TIndexOptions options);

    // Empty for an expression index; FieldExpression gives the text always.
    std::string Fields() const { return options_.Contains(ixExpression) ? std::string() : fields_; }
    void SetFields(const std::string& fields);
    const std::string& Expression() const { return options_.Contains(ixExpression) ? fields_ : empty_; }
    void SetExpression(const std::string& expression);
    const std::string& FieldExpression() const { return fields_; }
    const std::string& DescFields() const { return descFields_; }
    void SetDescFields(const std::string& fields);
    const std::string& CaseInsFields() const { return caseInsFields_; }
    void SetCaseInsFields(const std::string& fields);
    TIndexOptions Options() const { return options_; }
    void SetOptions(TIndexOptions options);
    const std::string& Source() const { return source_; }
    void SetSource(const std::string& source) { source_ = source; }
    int GroupingLevel = 0;

    void Assign(TPersistent* source) override;

private:
    std::string fields_, descFields_, caseInsFields_, source_;
    TIndexOptions options_;
    static inline const std::string empty_;
};

class TIndexDefs : public TDefCollection {
public:
    explicit TIndexDefs(TDataSet* dataSet, TPersistent* owner = nullptr);

    TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
    TIndexDef* operator[](int index) const { return Items(index); }
    TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
    // A new definition; a name the collection holds raises
    // "Doppelter Indexname '%s'".
    TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
    // "Index '%s' wurde nicht gefunden" when there is none of that name.
    TIndexDef* Find(std::string_view name) const;
    // An index over exactly `fields`, else one whose fields begin with them
    // (up to a ";"); expression indexes never; with caseInsensitive only
    // case-insensitive ones. Null when none fits.
    TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
    // The same, raising "Kein Index für die Felder '%s' vorhanden".
    TIndexDef* FindIndexForFields(std::string_view fields);
    // Brings the definitions up to date (the dataset's UpdateIndexDefs).
    virtual void Update();

protected:
    TCollectionItem* CreateItem() override { return new TIndexDef(this); }
};

} // namespace data
