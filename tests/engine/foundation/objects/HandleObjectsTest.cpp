// Handle tables: lowest-free handle allocation and reuse, the full table,
// removal, iteration, per-handle locks across threads and FreeObjects.
#include "engine/foundation/objects/HandleObjects.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

class Item : public TQUELDAHandleObject {
public:
    explicit Item(int* Freed = nullptr) : FFreed(Freed) {}
    ~Item() override {
        if (FFreed) ++*FFreed;
    }

private:
    int* FFreed;
};

std::vector<std::unique_ptr<Item>> MakeItems(int Count) {
    std::vector<std::unique_ptr<Item>> items;
    for (int i = 0; i < Count; ++i) items.push_back(std::make_unique<Item>());
    return items;
}

} // namespace

TEST(HandleObjectsTest, HandsOutLowestFreeHandleUntilFull) {
    TQUELDAHandleObjects table(64, false);
    auto items = MakeItems(65);
    for (int i = 0; i < 64; ++i) {
        table.AddObject(items[i].get(), false);
        ASSERT_EQ(items[i]->Handle(), i + 1);
    }
    EXPECT_TRUE(table.RemoveObject(items[1].get(), false));
    Item reused;
    table.AddObject(&reused, false);
    EXPECT_EQ(reused.Handle(), 2);

    try {
        table.AddObject(items[64].get(), false);
        FAIL() << "a full table accepted an object";
    } catch (const rtl::Exception& error) {
        EXPECT_STREQ(error.what(), "Handle objects container capacity (64) exceeded");
    }
    EXPECT_EQ(items[64]->Handle(), 0);
    EXPECT_EQ(table.FindObject(2), &reused);
    EXPECT_EQ(table.NumObjects(), 65);
    // The table frees what is still registered when it goes; these belong to the test.
    for (auto& item : items) table.RemoveObject(item.get(), false);
    table.RemoveObject(&reused, false);
}

TEST(HandleObjectsTest, RemoveAndLookupEdges) {
    TQUELDAHandleObjects table(64, false);
    Item unregistered, item;
    EXPECT_FALSE(table.RemoveObject(&unregistered, false));
    EXPECT_EQ(unregistered.Handle(), 0);
    table.AddObject(&item, false);
    EXPECT_TRUE(table.RemoveObject(&item, false));
    EXPECT_EQ(item.Handle(), 0);
    EXPECT_FALSE(table.RemoveObject(&item, false));

    struct Case {
        std::int32_t handle;
        bool exists;
    };
    table.AddObject(&item, false);
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{64, false}, Case{65, false},
                          Case{-1, false}}) {
        EXPECT_EQ(table.ObjectExists(c.handle), c.exists) << c.handle;
        EXPECT_EQ(table.FindObject(c.handle), c.exists ? &item : nullptr) << c.handle;
    }

    table.ClearObject(&item);  // unregistered, handle kept
    EXPECT_FALSE(table.ObjectExists(1));
    EXPECT_EQ(item.Handle(), 1);
    table.SetObject(&item);
    EXPECT_EQ(table.FindObject(1), &item);
    table.RemoveObject(&item, false);
}

TEST(HandleObjectsTest, NextObjectWalksInHandleOrder) {
    TQUELDAHandleObjects table(256, false);
    std::int32_t handle = 0;
    Item stale;
    TQUELDAHandleObject* object = &stale;
    EXPECT_FALSE(table.NextObject(handle, object));
    EXPECT_EQ(object, nullptr);

    auto items = MakeItems(40);
    for (auto& item : items) table.AddObject(item.get(), false);  // handles 1..40, arrays grown twice
    for (int i : {0, 4, 5, 38}) table.RemoveObject(items[i].get(), false);
    std::vector<std::int32_t> walked;
    handle = 0;
    while (table.NextObject(handle, object)) {
        EXPECT_EQ(object->Handle(), handle);
        walked.push_back(handle);
    }
    EXPECT_EQ(walked.size(), 36u);
    EXPECT_EQ(walked.front(), 2);
    EXPECT_EQ(walked.back(), 40);
    EXPECT_EQ(object, nullptr);
    for (auto& item : items) table.RemoveObject(item.get(), false);
}

TEST(HandleObjectsTest, LockedObjectsWaitAcrossThreads) {
    TQUELDAHandleObjects table(16, true);
    Item first, second;
    table.AddObject(&first, true);
    EXPECT_FALSE(table.LockObject(&first, 0));  // held by its own add

    // Another thread releases the lock this thread took.
    std::thread releaser([&] { EXPECT_TRUE(table.UnlockObject(&first)); });
    releaser.join();
    EXPECT_TRUE(table.LockObject(&first, 0));

    // A new object whose lock is held cannot be added locked: it is not
    // registered afterwards, and its handle is free for the next one.
    table.AddObject(&second, false);
    ASSERT_EQ(second.Handle(), 2);
    table.RemoveObject(&second, false);  // the lock of handle 2 stays unused
    Item blocker;
    table.AddObject(&blocker, true);     // handle 2, locked
    table.RemoveObject(&blocker, false); // removed without releasing the lock
    try {
        table.AddObject(&second, true);
        FAIL() << "the add did not report the lock";
    } catch (const rtl::Exception& error) {
        EXPECT_STREQ(error.what(), "Cannot lock new handle object (2)");
    }
    EXPECT_EQ(second.Handle(), 0);
    EXPECT_FALSE(table.ObjectExists(2));

    EXPECT_TRUE(table.RemoveObject(&first, true));  // releases its lock
    Item third;
    table.AddObject(&third, true);
    EXPECT_EQ(third.Handle(), 1);
    table.RemoveObject(&third, true);

    TQUELDAHandleObjects plain(16, false);
    Item plainItem;
    plain.AddObject(&plainItem, true);  // no locks: nothing to take
    EXPECT_FALSE(plain.LockObject(&plainItem, 0));
    EXPECT_FALSE(plain.UnlockObject(&plainItem));
    plain.RemoveObject(&plainItem, true);
}

TEST(HandleObjectsTest, FreeObjectsFreesEveryRegisteredObject) {
    int freed = 0;
    {
        TQUELDAHandleObjects table(32, true);
        for (int i = 0; i < 5; ++i) table.AddObject(new Item(&freed), true);
        table.FreeObjects();
        EXPECT_EQ(freed, 5);
        std::int32_t handle = 0;
        TQUELDAHandleObject* object = nullptr;
        EXPECT_FALSE(table.NextObject(handle, object));
        table.AddObject(new Item(&freed), false);
    }
    EXPECT_EQ(freed, 6);  // the destructor frees what is left
}
