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
    const std::string oldName = std::move(name_);
    name_ = name;
    if (defs)
        defs->ItemRenamed(this, oldName);
    else if (Collection())
        Collection()->NoteRenamed();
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
    SyncNames();
    return names_.Find(name, NameAt());
}

void TDefCollection::SyncNames() const
{
    const std::uint64_t layout = Layout();
    if (namesLayout_ == layout)
        return;
    // Every change of the list moves the layout by one: an insert adds an
    // item, a removal takes one, a move or a rename none. When the layout
    // moved as far as the count grew, every change was an item added at
    // the end.
    const bool appendedOnly = namesLayout_ != ~std::uint64_t{0} && namesCount_ <= Count() &&
                              layout - namesLayout_ == static_cast<std::uint64_t>(Count() - namesCount_);
    if (!appendedOnly) {
        names_.Clear();
        namesCount_ = 0;
    }
    for (int i = namesCount_; i < Count(); ++i)
        names_.Add(static_cast<TNamedItem*>(Items(i))->Name(), i, NameAt());
    namesCount_ = Count();
    namesLayout_ = layout;
}

void TDefCollection::ItemRenamed(TNamedItem* item, const std::string& oldName)
{
    const bool synced = namesLayout_ == Layout();
    NoteRenamed();
    if (!synced)
        return;
    const int at = item->Index();
    // Recorded under its old name (as the first of that name), the item
    // leaves the old name to the next item that has it, if any.
    names_.Remove(oldName, at);
    for (int i = at + 1; i < Count(); ++i)
        if (rtl::SameUtf8Text(static_cast<TNamedItem*>(Items(i))->Name(), oldName)) {
            names_.Add(oldName, i, NameAt());
            break;
        }
    names_.Add(item->Name(), at, NameAt());
    namesLayout_ = Layout();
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
