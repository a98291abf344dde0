// Object list and object stack: moves, ownership (which objects are freed,
// and in which order), growth and the sort's handling of compare results.
#include "engine/foundation/objects/Base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A named object that records its destruction in a shared log.
class Named : public TQUELDABaseObject {
public:
    Named(std::string Name, std::vector<std::string>* FreedLog = nullptr)
        : FName(std::move(Name)), FFreedLog(FreedLog) {}
    ~Named() override {
        if (FFreedLog) FFreedLog->push_back(FName);
    }
    const std::string& Name() const { return FName; }

private:
    std::string FName;
    std::vector<std::string>* FFreedLog;
};

std::string Names(const TQUELDAObjectList& List) {
    std::string result;
    for (std::int32_t i = 0; i < List.Count(); ++i)
        result += List.GetObject(i) ? static_cast<Named*>(List.GetObject(i))->Name() : std::string("-");
    return result;
}

// A non-owning list of A, B, C, D over objects the fixture keeps.
class ObjectListTest : public ::testing::Test {
protected:
    ObjectListTest() : list(false) {
        for (const char* name : {"A", "B", "C", "D"}) {
            objects.push_back(std::make_unique<Named>(name, &freed));
            list.Add(objects.back().get());
        }
    }
    std::vector<std::string> freed;
    std::vector<std::unique_ptr<Named>> objects;
    TQUELDAObjectList list;
};

} // namespace

TEST_F(ObjectListTest, ExchangeMovesOneObject) {
    struct Case {
        std::int32_t from, to;
        const char* expected;
    };
    const Case cases[] = {{0, 2, "BCAD"}, {3, 0, "DABC"}, {1, 1, "ABCD"}, {0, 3, "BCDA"}};
    for (const Case& c : cases) {
        TQUELDAObjectList moved(false);
        moved.Assign(list);
        moved.Exchange(c.from, c.to);
        EXPECT_EQ(Names(moved), c.expected) << c.from << " -> " << c.to;
    }
}

TEST_F(ObjectListTest, EditingKeepsOrderAndIdentity) {
    Named extra("X");
    list.Insert(1, &extra);
    EXPECT_EQ(Names(list), "AXBCD");
    EXPECT_EQ(list.Find(&extra), 1);
    Named lookalike("X");
    EXPECT_EQ(list.Find(&lookalike), -1);  // identity, not equal names
    EXPECT_EQ(list.Extract(1), &extra);
    EXPECT_EQ(Names(list), "ABCD");
    EXPECT_TRUE(list.Remove(objects[2].get()));
    EXPECT_FALSE(list.Remove(objects[2].get()));
    EXPECT_EQ(Names(list), "ABD");
    EXPECT_EQ(list.First(), objects[0].get());
    EXPECT_EQ(list.Last(), objects[3].get());
    list.Clear();
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    EXPECT_TRUE(freed.empty());  // a non-owning list frees nothing
}

TEST(ObjectListOwnershipTest, OwningListFreesDroppedObjectsLastFirst) {
    std::vector<std::string> freed;
    {
        TQUELDAObjectList list(true);
        for (const char* name : {"0", "1", "2", "3", "4"}) list.Add(new Named(name, &freed));
        list.SetCount(2);
        EXPECT_EQ(freed, (std::vector<std::string>{"4", "3", "2"}));
        list.SetCount(5);
        EXPECT_EQ(Names(list), "01---");
        list.Delete(0);
        EXPECT_EQ(freed.back(), "0");
        delete list.Extract(0);  // extracted: the list does not free it again
        EXPECT_EQ(freed.back(), "1");
        EXPECT_EQ(Names(list), "---");
        freed.clear();
        list.Add(new Named("a", &freed));
        list.Add(new Named("b", &freed));
    }
    EXPECT_EQ(freed, (std::vector<std::string>{"b", "a"}));
}

TEST(ObjectListOwnershipTest, GrowsPastTheGrowStep) {
    TQUELDAObjectList list(true);
    for (int i = 0; i < 600; ++i) list.Add(new Named(std::to_string(i)));
    ASSERT_EQ(list.Count(), 600);
    EXPECT_EQ(static_cast<Named*>(list.GetObject(599))->Name(), "599");
    list.Insert(0, new Named("first"));
    EXPECT_EQ(static_cast<Named*>(list.GetObject(600))->Name(), "599");
    TQUELDAObjectList shared(false);
    shared.Assign(list);
    EXPECT_EQ(shared.Count(), 601);
    EXPECT_EQ(shared.GetObject(300), list.GetObject(300));
}

TEST_F(ObjectListTest, SortTreatsOtherResultsThanMinusOneAndOneAsEqual) {
    auto byName = [](TQUELDABaseObject* a, TQUELDABaseObject* b) {
        const std::string& x = static_cast<Named*>(a)->Name();
        const std::string& y = static_cast<Named*>(b)->Name();
        return x < y ? -1 : (x > y ? 1 : 0);
    };
    list.Exchange(0, 3);  // B C D A
    list.Exchange(0, 2);  // C D B A
    list.Sort(byName);
    EXPECT_EQ(Names(list), "ABCD");

    // A procedure that answers -2 and 2 says "equal" every time: the list
    // ends as an all-equal compare leaves it, nothing is lost on the way.
    auto wide = [&](TQUELDABaseObject* a, TQUELDABaseObject* b) { return byName(a, b) * 2; };
    auto equal = [](TQUELDABaseObject*, TQUELDABaseObject*) { return 0; };
    list.Exchange(0, 3);  // B C D A
    TQUELDAObjectList same(false);
    same.Assign(list);
    list.Sort(wide);
    same.Sort(equal);
    EXPECT_EQ(Names(list), Names(same));
    std::string names = Names(list);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, "ABCD");

    // Sorting many entries with duplicates yields a sorted permutation.
    TQUELDAObjectList many(true);
    for (int i = 0; i < 1000; ++i) many.Add(new Named(std::to_string((i * 7919) % 97)));
    many.Sort(byName);
    for (std::int32_t i = 1; i < many.Count(); ++i)
        ASSERT_LE(byName(many.GetObject(i - 1), many.GetObject(i)), 0) << i;
}

TEST(ObjectStackTest, PushPopPeekAndOwnership) {
    std::vector<std::string> freed;
    {
        TQUELDAObjectStack stack;
        EXPECT_EQ(stack.Pop(), nullptr);
        EXPECT_EQ(stack.Peek(), nullptr);
        std::vector<std::unique_ptr<TQUELDABaseObject>> batch;
        for (const char* name : {"a", "b", "c"}) batch.push_back(std::make_unique<Named>(name, &freed));
        stack.Push(std::move(batch));
        EXPECT_EQ(static_cast<Named*>(stack.Peek())->Name(), "c");
        EXPECT_EQ(stack.Count(), 3);
        std::unique_ptr<TQUELDABaseObject> popped = stack.Pop();
        EXPECT_EQ(static_cast<Named*>(popped.get())->Name(), "c");
        EXPECT_TRUE(freed.empty());  // popped: the caller owns it now
        popped.reset();
        for (int i = 0; i < 300; ++i) stack.Push(std::make_unique<Named>("x"));
        EXPECT_EQ(stack.Count(), 302);
        for (int i = 0; i < 300; ++i) stack.Pop();  // dropped at once by the caller
    }
    EXPECT_EQ(freed, (std::vector<std::string>{"c", "b", "a"}));  // c by the test, then top first
}
