// Components and collections: owners free what they own, free
// notifications, collection items with ids, positions and change reports,
// and assignment between persistent objects.
#include "platform/data/Component.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

namespace {

using namespace data;

// Logs its own destruction and collects the components whose removal it is told of. It writes
// through a plain pointer, so the log has to outlive each Probe.
class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::vector<std::string>* log) : TComponent(owner), log_(log) {}
    ~Probe() override { log_->push_back("free " + Name()); }
    std::vector<TComponent*> Gone;

protected:
    void Notification(TComponent* c, TOperation op) override
    {
        // The pointers kept here belong to components on their way out, so the test counts them
        // and never follows them.
        if (op == opRemove)
            Gone.push_back(c);
    }

private:
    std::vector<std::string>* log_;
};

TEST(ComponentTest, OwnerFreesItsComponentsAndOthersHearOfIt)
{
    std::vector<std::string> log;
    Probe watcher(nullptr, &log);
    watcher.SetName("watcher");
    {
        Probe owner(nullptr, &log);
        owner.SetName("owner");
        auto* a = new Probe(&owner, &log);
        a->SetName("a");
        auto* b = new Probe(&owner, &log);
        b->SetName("b");
        EXPECT_EQ(owner.ComponentCount(), 2);
        // Only a is registered with the watcher, which is why deleting b leaves Gone empty.
        a->FreeNotification(&watcher);
        delete b;
        EXPECT_EQ(owner.ComponentCount(), 1);
        EXPECT_EQ(watcher.Gone.size(), 0u);
    }
    // "free owner" comes before "free a" because the owner's own destructor body logs first and
    // its remaining component is freed after that. b is not freed a second time.
    EXPECT_EQ(log, (std::vector<std::string>{"free b", "free owner", "free a"}));
    EXPECT_EQ(watcher.Gone.size(), 1u);
}

class Item : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    std::string Value;
    void Touch() { Changed(false); }
    void Assign(TPersistent* source) override
    {
        // The cast also yields null for a null source, so that case goes to the base class as
        // well.
        if (auto* other = dynamic_cast<Item*>(source))
            Value = other->Value;
        else
            TCollectionItem::Assign(source);
    }
};

class ItemList : public TCollection {
public:
    std::vector<std::string> Updates;

protected:
    TCollectionItem* CreateItem() override { return new Item(this); }
    void Update(TCollectionItem* item) override
    {
        // A null item stands for a change of the whole collection and is recorded as "all". The
        // static_cast holds because CreateItem makes nothing but Item objects.
        Updates.push_back(item ? static_cast<Item*>(item)->Value : "all");
    }
};

TEST(ComponentTest, CollectionItemsHaveIdsPositionsAndReportChanges)
{
    ItemList items;
    auto* a = static_cast<Item*>(items.Add());
    a->Value = "a";
    auto* b = static_cast<Item*>(items.Add());
    b->Value = "b";
    auto* c = static_cast<Item*>(items.Insert(0));
    c->Value = "c";
    EXPECT_EQ(a->ID(), 0);
    // Ids follow the order of creation, not the position: c is the third item made and gets 2,
    // although it was inserted at 0.
    EXPECT_EQ(c->ID(), 2);
    EXPECT_EQ(c->Index(), 0);
    EXPECT_EQ(items.FindItemID(1), b);
    items.Updates.clear();

    b->Touch();
    // Between BeginUpdate and EndUpdate the touch of a and the move of c are held back and come
    // out as a single "all". The move turns c, a, b into a, b, c.
    items.BeginUpdate();
    a->Touch();
    c->SetIndex(2);
    items.EndUpdate();
    EXPECT_EQ(items.Updates, (std::vector<std::string>{"b", "all"}));
    EXPECT_EQ(items.Items(0), a);
    EXPECT_EQ(items.Items(2), c);

    items.Delete(1);
    EXPECT_EQ(items.Count(), 2);
    // Deleting the item directly also takes it out of its collection, so only a is left.
    delete c;
    EXPECT_EQ(items.Count(), 1);
    EXPECT_THROW(items.Items(1), rtl::Exception);
    // A new item after deletions gets a fresh id.
    EXPECT_EQ(items.Add()->ID(), 3);
}

TEST(ComponentTest, CollectionsAssignItemByItem)
{
    ItemList source, target;
    for (const char* v : {"x", "y"})
        static_cast<Item*>(source.Add())->Value = v;
    // The item already in target is replaced, not kept: the count after Assign is 2, not 3.
    target.Add();
    target.Assign(&source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(static_cast<Item*>(target.Items(1))->Value, "y");
    std::vector<std::string> log;
    Probe p(nullptr, &log);
    try {
        target.Assign(&p);
        FAIL() << "no error";
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Probe kann nicht zu ItemList zugewiesen werden");
    }
}

} // namespace
