// Dataset framework: the object roots of the platform's component model:
// persistent objects that assign themselves to each other, components with
// an owner that frees what it owns and tells others when something goes, and
// collections of items with ids, update brackets and change notification.
#pragma once

#include "platform/data/FieldTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace data {

class TPersistent {
public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent() = default;

    // Copies `source` into this object: the source's AssignTo decides; an
    // object that cannot take it raises rtl::EConvertError
    // "%s kann nicht zu %s zugewiesen werden".
    virtual void Assign(TPersistent* source);
    // Copies this object into `dest`; the default raises the assign error.
    virtual void AssignTo(TPersistent* dest);
    virtual TPersistent* GetOwner() { return nullptr; }

    // The class name without namespace ("TStringField").
    std::string ClassName() const;

protected:
    [[noreturn]] void AssignError(TPersistent* source);
};

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    // Frees the owned components and tells the components that asked for a
    // free notification. A derived class that must run its own virtual
    // operations on destruction (a dataset closing) calls Destroying() and
    // does so in its own destructor.
    ~TComponent() override;

    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name) { name_ = name; }
    TComponent* Owner() const { return owner_; }
    TPersistent* GetOwner() override { return owner_; }

    TComponentState ComponentState() const { return state_; }
    // Marks the component as designed / being read (form loading).
    void SetDesigning(bool value);
    void BeginLoading();
    // Ends loading: clears csLoading and csReading, then runs Loaded().
    void EndLoading();
    void Destroying() { state_.Include(csDestroying); }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }

    // `other` hears of this component's destruction through Notification.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);
    // True when some component asked to hear of this one's destruction.
    bool HasFreeNotifications() const { return !freeNotifies_.empty(); }

protected:
    virtual void Loaded() {}
    virtual void Notification(TComponent* /*component*/, TOperation /*operation*/) {}
    // Takes `c` into, or lets it out of, the components this one owns.
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);
    // Name and state as a new component has them (owner, owned components
    // and notifications stay).
    void ResetComponent()
    {
        name_.clear();
        state_ = TComponentState{};
    }

private:

    std::string name_;
    TComponent* owner_ = nullptr;
    TComponentState state_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
};

class TCollection;

class TCollectionItem : public TPersistent {
public:
    // Joins `collection` (when given), which then owns the item.
    explicit TCollectionItem(TCollection* collection);
    // Leaves its collection.
    ~TCollectionItem() override;

    TCollection* Collection() const { return collection_; }
    void SetCollection(TCollection* collection);
    int ID() const { return id_; }
    int Index() const;
    virtual void SetIndex(int index);
    virtual std::string GetDisplayName() const { return ClassName(); }
    std::string DisplayName() const { return GetDisplayName(); }
    TPersistent* GetOwner() override;

protected:
    // Tells the collection that this item (or, with allItems, the whole
    // collection) changed.
    void Changed(bool allItems);
    // Runs `work` inside the collection's update bracket (when in one).
    void WithinUpdate(const std::function<void()>& work);

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
    int id_ = 0;
};

class TCollection : public TPersistent {
public:
    explicit TCollection(TPersistent* owner = nullptr) : owner_(owner) {}
    // Frees every item.
    ~TCollection() override;

    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EDatabaseError "Listenindex überschreitet das Maximum (%s)" for
    // an index outside 0 .. Count() - 1.
    TCollectionItem* Items(int index) const;
    // A new item of the collection's item class at the end / at `index`.
    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    void Delete(int index);
    void Clear();
    TCollectionItem* FindItemID(int id) const;

    void BeginUpdate() { ++updateCount_; }
    // The outermost EndUpdate reports one change of the whole collection.
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    // Counts every change of the item list (insert, remove, move) and every
    // renamed item (NoteRenamed): what is derived from the list's order and
    // names is valid while the count stays.
    std::uint64_t Layout() const { return layout_; }
    void NoteRenamed() { ++layout_; }

    TPersistent* GetOwner() override { return owner_; }
    // From another collection: Clear, then one new item per source item,
    // each assigned from it; everything else: inherited.
    void Assign(TPersistent* source) override;

protected:
    // Creates one item of the collection's item class, joined to `this`.
    virtual TCollectionItem* CreateItem() = 0;
    // A change of `item`, or of the whole collection when null.
    virtual void Update(TCollectionItem* /*item*/) {}
    // Names an item that was just added.
    virtual void SetItemName(TCollectionItem* /*item*/) {}
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* item);
    void RemoveItem(TCollectionItem* item);

    TPersistent* owner_;
    std::vector<TCollectionItem*> items_;
    int nextID_ = 0;
    int updateCount_ = 0;
    std::uint64_t layout_ = 0;
    bool clearing_ = false;
};

} // namespace data
