// Dataset framework: named definitions and their collections.
#include "platform/data/DefCollection.h"

#include "platform/data/DBError.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/Win1252.h"

namespace data {

void TNamedItem::SetName(const std::string& name)
{
    if (name == name_)
        return;
    auto* defs = dynamic_cast<TDefCollection*>(Collection());
    if (!name.empty() && defs) {
        int at = defs->IndexOf(name);
        if (at >= 0 && defs->Items(at) != this)
            DatabaseErrorFmt("Doppelter Name '%s' in %s", {name, defs->ClassName()});
    }
    name_ = name;
    Changed(false);
}

TDefCollection::TDefCollection(TDataSet* dataSet, TPersistent* owner) : TCollection(owner), dataSet_(dataSet) {}

TNamedItem* TDefCollection::Find(std::string_view name) const
{
    int i = IndexOf(name);
    return i < 0 ? nullptr : static_cast<TNamedItem*>(Items(i));
}

int TDefCollection::IndexOf(std::string_view name) const
{
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameUtf8Text(static_cast<TNamedItem*>(Items(i))->Name(), name))
            return i;
    return -1;
}

void TDefCollection::GetItemNames(rtl::TStringList& list) const
{
    list.BeginUpdate();
    list.Clear();
    for (int i = 0; i < Count(); ++i)
        list.Add(static_cast<TNamedItem*>(Items(i))->Name());
    list.EndUpdate();
}

void TDefCollection::Update(TCollectionItem* /*item*/)
{
    if (internalUpdate_ > 0)
        return;
    if (dataSet_)
        dataSet_->DefChanged(this);
    if (OnUpdate)
        OnUpdate(this);
}

void TDefCollection::SetItemName(TCollectionItem* item)
{
    auto* named = dynamic_cast<TNamedItem*>(item);
    if (!named || !named->Name().empty() || !dataSet_ || dataSet_->Name().empty())
        return;
    std::string cls = item->ClassName();
    named->SetName(dataSet_->Name() + cls.substr(std::min<std::size_t>(1, cls.size()), 5) +
                   std::to_string(item->ID() + 1));
}

void TDefCollection::UpdateDefs(const std::function<void()>& method)
{
    if (updated_)
        return;
    ++internalUpdate_;
    BeginUpdate();
    try {
        method();
    } catch (...) {
        EndUpdate();
        --internalUpdate_;
        throw;
    }
    EndUpdate();
    --internalUpdate_;
    updated_ = true;
}

} // namespace data
