// Dataset framework: persistent objects, components and collections.
#include "platform/data/Component.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"

#include <algorithm>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace data {

// ---- TPersistent -----------------------------------------------------------

std::string TPersistent::ClassName() const
{
    // The dynamic type of the object; inside a constructor or destructor it is the class whose
    // constructor or destructor is running.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle returns a malloc buffer, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    // A failed demangling falls back to the mangled name. For "data::TStringField" the last "::"
    // is at 4, so substr(6) leaves "TStringField".
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

void TPersistent::Assign(TPersistent* source)
{
    if (source)
        source->AssignTo(this);
    else
        AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest)
{
    // Raised on dest so that the text names dest as the target and this object as the source. It
    // does not return, so the line below runs just for a null dest.
    if (dest)
        dest->AssignError(this);
    AssignError(nullptr);
}

void TPersistent::AssignError(TPersistent* source)
{
    std::string sourceName = source ? source->ClassName() : "nil";
    throw rtl::EConvertError(FormatText(SAssignError, {sourceName, ClassName()}));
}

// ---- TComponent ------------------------------------------------------------

TComponent::TComponent(TComponent* owner)
{
    if (owner)
        owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    Destroying();
    // Iterates over a copy, because RemoveFreeNotification takes the entry out of freeNotifies_ on
    // both sides. The derived parts of this object are already destroyed here, so a receiver can
    // compare the pointer but not cast it to its former class.
    auto notifies = freeNotifies_;
    for (TComponent* c : notifies) {
        c->RemoveFreeNotification(this);
        c->Notification(this, opRemove);
    }
    // Last created goes first. The child is taken off the list and loses its owner before the
    // delete, so its own destructor does not call RemoveComponent back into this list.
    while (!components_.empty()) {
        TComponent* c = components_.back();
        components_.pop_back();
        c->owner_ = nullptr;
        delete c;
    }
    if (owner_)
        owner_->RemoveComponent(this);
}

void TComponent::SetDesigning(bool value)
{
    if (value)
        state_.Include(csDesigning);
    else
        state_.Exclude(csDesigning);
}

void TComponent::BeginLoading()
{
    state_.Include(csLoading).Include(csReading);
}

void TComponent::EndLoading()
{
    // The flags go before Loaded runs: a setter that only stores its value while reading, such as
    // TCustomConnection::SetConnected, must take effect when Loaded calls it.
    state_.Exclude(csLoading).Exclude(csReading);
    Loaded();
}

void TComponent::FreeNotification(TComponent* other)
{
    if (!other || other == this)
        return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end()) {
        // The link is kept on both sides, so whichever component dies first can clear it from the
        // other. The entry is stored before the mutual call; the call that comes back finds it and
        // ends the recursion.
        freeNotifies_.push_back(other);
        other->FreeNotification(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* other)
{
    auto it = std::find(freeNotifies_.begin(), freeNotifies_.end(), other);
    if (it != freeNotifies_.end()) {
        // Erased before the mutual call for the same reason: the returning call finds nothing and
        // stops.
        freeNotifies_.erase(it);
        other->RemoveFreeNotification(this);
    }
}

void TComponent::InsertComponent(TComponent* c)
{
    components_.push_back(c);
    c->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* c)
{
    auto it = std::find(components_.begin(), components_.end(), c);
    if (it != components_.end())
        components_.erase(it);
    c->owner_ = nullptr;
}

// ---- TCollectionItem -------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* collection)
{
    if (collection)
        collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem()
{
    if (collection_)
        collection_->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection)
{
    if (collection == collection_)
        return;
    // Leaving reports a change to the old collection; joining gives the item a new id from the new
    // one and reports nothing by itself.
    if (collection_)
        collection_->RemoveItem(this);
    if (collection)
        collection->InsertItem(this);
}

int TCollectionItem::Index() const
{
    // -1 means the item is in no collection; otherwise the position is searched for on each call,
    // in linear time.
    if (!collection_)
        return -1;
    const auto& items = collection_->items_;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int index)
{
    int current = Index();
    if (current < 0 || index == current)
        return;
    auto& items = collection_->items_;
    if (index < 0)
        index = 0;
    if (index >= static_cast<int>(items.size()))
        index = static_cast<int>(items.size()) - 1;
    // After the erase, index is the final position: moving A from 0 to 2 in A B C D gives B C D,
    // then B C A D. An index outside the list was clamped to its ends above.
    items.erase(items.begin() + current);
    items.insert(items.begin() + index, this);
    ++collection_->layout_;
    Changed(true);
}

TPersistent* TCollectionItem::GetOwner()
{
    return collection_;
}

void TCollectionItem::Changed(bool allItems)
{
    // Inside an update bracket the report is dropped, and the outermost EndUpdate makes up for it
    // with one for the whole collection.
    if (collection_ && collection_->updateCount_ == 0)
        collection_->Update(allItems ? nullptr : this);
}

void TCollectionItem::WithinUpdate(const std::function<void()>& work)
{
    // The collection is remembered because work may move the item elsewhere; BeginUpdate and
    // EndUpdate must reach the same one, also when work throws.
    TCollection* c = collection_;
    if (c)
        c->BeginUpdate();
    try {
        work();
    } catch (...) {
        if (c)
            c->EndUpdate();
        throw;
    }
    if (c)
        c->EndUpdate();
}

// ---- TCollection -----------------------------------------------------------

TCollection::~TCollection()
{
    updateCount_ = 1; // no change reports while dying
    // Each item's destructor removes it from items_ through RemoveItem, which is what ends this
    // loop.
    while (!items_.empty())
        delete items_.back();
}

TCollectionItem* TCollection::Items(int index) const
{
    if (index < 0 || index >= Count())
        DatabaseErrorFmt(SIndexOutOfRange, {std::to_string(index)});
    return items_[static_cast<std::size_t>(index)];
}

TCollectionItem* TCollection::Add()
{
    TCollectionItem* item = CreateItem();
    // CreateItem normally joins the item already; this covers one that did not. Naming comes
    // before Changed, so Update sees the finished name.
    if (item->collection_ != this)
        item->SetCollection(this);
    SetItemName(item);
    Changed();
    return item;
}

TCollectionItem* TCollection::Insert(int index)
{
    TCollectionItem* item = Add();
    // Outside a bracket a real move reports a second time, after the report from Add.
    item->SetIndex(index);
    return item;
}

void TCollection::Delete(int index)
{
    delete Items(index);
}

void TCollection::Clear()
{
    if (items_.empty())
        return;
    // The bracket folds the removals into one report. nextID_ runs on, so new items do not take
    // over the ids of deleted ones.
    BeginUpdate();
    while (!items_.empty())
        delete items_.back();
    EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const
{
    for (TCollectionItem* item : items_)
        if (item->id_ == id)
            return item;
    return nullptr;
}

void TCollection::EndUpdate()
{
    // With two brackets open the first call only counts 2 down to 1, the second reaches 0 and
    // reports. A surplus call at 0 does nothing.
    if (updateCount_ > 0 && --updateCount_ == 0)
        Changed();
}

void TCollection::Assign(TPersistent* source)
{
    auto* other = dynamic_cast<TCollection*>(source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    BeginUpdate();
    try {
        Clear();
        for (TCollectionItem* item : other->items_)
            Add()->Assign(item);
    } catch (...) {
        // Without this the count would stay raised and later changes would go unreported.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCollection::Changed()
{
    if (updateCount_ == 0)
        Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item)
{
    // Does not call Changed: the item may still be under construction or unnamed, and Add reports
    // once it is complete.
    items_.push_back(item);
    ++layout_;
    item->collection_ = this;
    item->id_ = nextID_++;
}

void TCollection::RemoveItem(TCollectionItem* item)
{
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it != items_.end())
        items_.erase(it);
    ++layout_;
    // The item is off the list and detached before Changed, so Update no longer meets it.
    item->collection_ = nullptr;
    Changed();
}

} // namespace data
