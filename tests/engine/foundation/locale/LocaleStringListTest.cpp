// The locale-sorted string list: order, bisection with duplicates, partial
// items and searches, list equality.
#include "engine/foundation/locale/LocaleStringList.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises a string list that keeps itself sorted without regard to case, through insertion,
// lookup, deletion and comparison. Each test fills fresh lists in scrambled order and checks
// positions, since a lookup depends on the sort order that the insertions kept up. Lookups hand
// their position back through a reference argument, and the partial search also reads its starting
// point from it.
constexpr std::uint32_t kGerman = 0x0407;

std::vector<std::string> Items(const TQUELDALocaleStringList& l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.Count(); ++i)
        out.push_back(l[i]);
    return out;
}

TEST(QUELDALocaleStringList, SortedCaseInsensitiveAndDuplicatesIgnored)
{
    TQUELDALocaleStringList l;
    for (const char* s : {"Zeta", "alpha", "Beta", "ALPHA", "beta"})
        l.Add(s);
    // The first spelling added wins: "ALPHA" and the second "beta" are dropped silently, so
    // "alpha" and "Beta" stay.
    EXPECT_EQ(Items(l), (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
    EXPECT_EQ(l.IndexOf("ZETA"), 2);
    EXPECT_EQ(l.IndexOf("gamma"), -1);
    int index = -1;
    EXPECT_FALSE(l.Find("Gamma", index));
    // A failed Find still sets the index: "Gamma" belongs between "Beta" at 1 and "Zeta" at 2.
    EXPECT_EQ(index, 2); // insertion point

    l.SetDuplicates(dupError);
    EXPECT_THROW(l.Add("zeta"), rtl::Exception);
    l.Delete(0);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"Beta", "Zeta"}));
}

TEST(QUELDALocaleStringList, DuplicatesAcceptedFindTheFirstEqualItem)
{
    TQUELDALocaleStringList l;
    l.SetDuplicates(dupAccept);
    for (const char* s : {"b", "a", "B", "c", "b", "B", "a"})
        l.Add(s);
    EXPECT_EQ(l.Count(), 7);
    int index = -1;
    ASSERT_TRUE(l.Find("b", index));
    // The two a's fill 0 and 1 and the four b's 2 to 5, so a bisection landing inside the run must
    // still step back to 2.
    EXPECT_EQ(index, 2);
    ASSERT_TRUE(l.Find("A", index));
    EXPECT_EQ(index, 0);
}

TEST(QUELDALocaleStringList, LocaleOrder)
{
    TQUELDALocaleStringList l;
    for (const char* s : {"Zander", "\xc4pfel", "Apfel", "Birne"})
        l.Add(s);
    // Bytes: 0xC4 sorts after every ASCII letter.
    EXPECT_EQ(Items(l), (std::vector<std::string>{"Apfel", "Birne", "Zander", "\xc4pfel"}));
    // A new locale reorders the items already held: "Äpfel" moves from 3 to 1 and pushes "Birne"
    // to 2.
    l.SetLocaleID(kGerman);
    EXPECT_EQ(l.GetLocaleID(), kGerman);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"Apfel", "\xc4pfel", "Birne", "Zander"}));
    EXPECT_EQ(l.IndexOf("birne"), 2);
}

TEST(QUELDALocaleStringList, PartialItemsAndPartialSearches)
{
    TQUELDALocaleStringList l;
    for (const char* s : {"ABC*", "XYZ", "MNO"})
        l.Add(s);
    int index = -1;
    // The trailing star makes "ABC*" match longer texts that begin with ABC; "ab" is too short for
    // it, and plain Find gives the star no such meaning.
    EXPECT_TRUE(l.FindUsingPartials("abcdef", index));
    EXPECT_EQ(l[index], "ABC*");
    EXPECT_TRUE(l.FindUsingPartials("xyz", index));
    EXPECT_FALSE(l.FindUsingPartials("ab", index));
    EXPECT_FALSE(l.Find("abcdef", index));

    TQUELDALocaleStringList p;
    for (const char* s : {"aa1", "ab1", "ab2", "ac1", "ad1", "ab9", "ae", "af", "ag"})
        p.Add(s);
    // aa1 ab1 ab2 ab9 ac1 ad1 ae af ag
    index = 0;
    // Only the first two characters count, so 1, 2 or 3 would be a right answer and just the
    // item's beginning is checked.
    EXPECT_TRUE(p.FindPartial("AB", index, 2));
    EXPECT_EQ(p[index].substr(0, 2), "ab");
    index = 5;
    EXPECT_FALSE(p.FindPartial("AB", index, 2)); // searches from 5 on only
    EXPECT_GE(index, 5);
    index = 5;
    EXPECT_TRUE(p.FindPartial("AF", index, 2));
    EXPECT_EQ(index, 7);
}

TEST(QUELDALocaleStringList, ListsEqual)
{
    TQUELDALocaleStringList a, b, c;
    for (const char* s : {"Name", "Ort"})
        a.Add(s);
    for (const char* s : {"ORT", "name"})
        b.Add(s);
    c.Add("Name");
    EXPECT_TRUE(LocaleStringListsEqual(0, nullptr, nullptr));
    EXPECT_FALSE(LocaleStringListsEqual(0, &a, nullptr));
    EXPECT_FALSE(LocaleStringListsEqual(0, nullptr, &a));
    // Both lists sort to name, Ort, so neither insertion order nor case makes a difference.
    EXPECT_TRUE(LocaleStringListsEqual(0, &a, &b));
    EXPECT_TRUE(LocaleStringListsEqual(kGerman, &a, &b));
    EXPECT_FALSE(LocaleStringListsEqual(0, &a, &c));
}

} // namespace
