// Dataset framework: collections of named definitions that belong to a
// dataset (field definitions, index definitions). A definition collection is
// "updated" once it reflects the dataset's structure; a change tells the
// dataset (DefChanged).
#pragma once

#include "platform/data/Component.h"
#include "platform/data/NameIndex.h"
#include "platform/rtl/StringList.h"

#include <functional>
#include <string>
#include <string_view>

namespace data {

class TDataSet;

// A collection item with a name.
class TNamedItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    const std::string& Name() const { return name_; }
    // A name that another item of a definition collection holds (case-
    // insensitive) raises "Doppelter Name '%s' in %s".
    virtual void SetName(const std::string& name);
    std::string GetDisplayName() const override { return name_; }

private:
    std::string name_;
};

class TDefCollection : public TCollection {
public:
    TDefCollection(TDataSet* dataSet, TPersistent* owner);

    TDataSet* DataSet() const { return dataSet_; }
    bool Updated() const { return updated_; }
    void SetUpdated(bool v) { updated_ = v; }
    // The item of that name (case-insensitive; the first one where names
    // repeat), or null.
    TNamedItem* Find(std::string_view name) const;
    int IndexOf(std::string_view name) const;
    void GetItemNames(rtl::TStringList& list) const;

    std::function<void(TDefCollection*)> OnUpdate;

protected:
    void Update(TCollectionItem* item) override;
    // The platform's naming of a new unnamed item: the dataset's name, five
    // characters of the item's class name after its first, then ID + 1.
    void SetItemName(TCollectionItem* item) override;
    // Runs `method` (which fills the collection) inside an update bracket
    // unless the collection is up to date, then marks it updated.
    void UpdateDefs(const std::function<void()>& method);
    bool InternalUpdating() const { return internalUpdate_ > 0; }

private:
    friend class TNamedItem;
    // Brings the name index up to the list: items added at the end extend
    // it, a removal or a move rebuilds it.
    void SyncNames() const;
    // Keeps the name index in step with one item's new name.
    void ItemRenamed(TNamedItem* item, const std::string& oldName);
    auto NameAt() const
    {
        return [this](int i) -> const std::string& { return static_cast<TNamedItem*>(Items(i))->Name(); };
    }

    TDataSet* dataSet_;
    bool updated_ = false;
    int internalUpdate_ = 0;
    mutable TNameIndex names_;
    mutable std::uint64_t namesLayout_ = ~std::uint64_t{0};
    mutable int namesCount_ = 0;
};

} // namespace data
