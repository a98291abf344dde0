// Dataset framework: index definitions.
#include "platform/data/IndexDefs.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/Win1252.h"

namespace data {

// Keeps a dataset's index definitions and answers which index covers a given field list. One text
// in each definition serves as field list or as expression, and the ixExpression option tells
// which; the setters keep the two in step and report through Changed. A search first runs Update,
// which has the dataset refresh the definitions, and then prefers an exact match to a longer index
// that begins with the wanted fields.
TIndexDef::TIndexDef(TIndexDefs* owner) : TNamedItem(owner) {}

TIndexDef::TIndexDef(TIndexDefs* owner, const std::string& name, const std::string& fields, TIndexOptions options)
    : TNamedItem(owner)
{
    SetName(name);
    fields_ = fields;
    options_ = options;
}

// An equal text still counts as a change while ixExpression is set: turning the expression "Name"
// into the field "Name" must drop the option.
void TIndexDef::SetFields(const std::string& fields)
{
    if (fields == fields_ && !options_.Contains(ixExpression))
        return;
    options_.Exclude(ixExpression);
    fields_ = fields;
    Changed(false);
}

void TIndexDef::SetExpression(const std::string& expression)
{
    // Without this return an empty expression would wipe the field list of a plain index and mark
    // it as an expression index.
    if (expression.empty() && !options_.Contains(ixExpression))
        return;
    options_.Include(ixExpression);
    fields_ = expression;
    Changed(false);
}

void TIndexDef::SetDescFields(const std::string& fields)
{
    if (fields == descFields_)
        return;
    // A non-empty list switches the option on; emptying the list leaves the option as it is.
    if (!fields.empty())
        options_.Include(ixDescending);
    descFields_ = fields;
    Changed(false);
}

void TIndexDef::SetCaseInsFields(const std::string& fields)
{
    if (fields == caseInsFields_)
        return;
    if (!fields.empty())
        options_.Include(ixCaseInsensitive);
    caseInsFields_ = fields;
    Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions options)
{
    if (options == options_)
        return;
    options_ = options;
    Changed(false);
}

void TIndexDef::Assign(TPersistent* source)
{
    auto* other = dynamic_cast<TIndexDef*>(source);
    if (!other) {
        TNamedItem::Assign(source);
        return;
    }
    WithinUpdate([&] {
        SetName(other->Name());
        if (other->options_.Contains(ixExpression))
            SetExpression(other->fields_);
        else
            SetFields(other->fields_);
        SetDescFields(other->descFields_);
        SetCaseInsFields(other->caseInsFields_);
        // Must follow the setters above, since they switch options on or off themselves; this
        // gives exactly the source's set.
        SetOptions(other->options_);
        source_ = other->source_;
        GroupingLevel = other->GroupingLevel;
    });
}

TIndexDefs::TIndexDefs(TDataSet* dataSet, TPersistent* owner) : TDefCollection(dataSet, owner) {}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options)
{
    // Checked before the definition is created, so a duplicate name leaves the collection as it
    // was.
    if (IndexOf(name) >= 0)
        DatabaseErrorFmt(SDuplicateIndexName, {name}, DataSet());
    return new TIndexDef(this, name, fields, options);
}

TIndexDef* TIndexDefs::Find(std::string_view name) const
{
    TNamedItem* item = TDefCollection::Find(name);
    if (!item)
        DatabaseErrorFmt(SIndexNotFound, {name}, DataSet());
    return static_cast<TIndexDef*>(item);
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive)
{
    Update();
    std::string wanted = rtl::Utf8ToWin1252(fields);
    auto candidate = [&](TIndexDef* def) {
        return !def->Options().Contains(ixExpression) &&
               (!caseInsensitive || def->Options().Contains(ixCaseInsensitive));
    };
    for (int i = 0; i < Count(); ++i) {
        TIndexDef* def = Items(i);
        if (candidate(def) && rtl::SameText(rtl::Utf8ToWin1252(def->Fields()), wanted))
            return def;
    }
    for (int i = 0; i < Count(); ++i) {
        TIndexDef* def = Items(i);
        if (!candidate(def))
            continue;
        std::string have = rtl::Utf8ToWin1252(def->Fields());
        if (have.size() < wanted.size() || !rtl::SameText(std::string_view(have).substr(0, wanted.size()), wanted))
            continue;
        // The prefix must end at a field boundary: "Name" fits "Name;Ort", where position 4 holds
        // ";", but not "Name2".
        if (have.size() == wanted.size() || have[wanted.size()] == ';')
            return def;
    }
    return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields)
{
    TIndexDef* def = GetIndexForFields(fields, false);
    if (!def)
        DatabaseErrorFmt(SNoIndexForFields, {fields}, DataSet());
    return def;
}

void TIndexDefs::Update()
{
    // Without a dataset the definitions stay as they are.
    if (DataSet())
        UpdateDefs([this] { DataSet()->UpdateIndexDefs(); });
}

} // namespace data
