// The list of text lines: text in and out with any line break, lookups
// under the case map, index checks and change events in update brackets.
#include "platform/rtl/StringList.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

namespace {

// A break ends a line and does not start another, so a text with a final break has no empty line
// after it, and two breaks alone make two empty lines. CR followed by LF counts as one break.
// Text() puts LF after each line, the last included, so the original kind of break is not kept.
TEST(StringListTest, TextSplitsAtEveryKindOfLineBreak)
{
    struct Case { const char* text; std::vector<std::string> lines; };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"\n\n", {"", ""}},
        {"a\r\n\r\nb", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        rtl::TStringList l;
        l.SetText(c.text);
        EXPECT_EQ(l.Lines(), c.lines) << c.text;
    }
    rtl::TStringList l;
    l.SetText("SELECT *\r\nFROM Adressen");
    EXPECT_EQ(l.Text(), "SELECT *\nFROM Adressen\n");
}

// The case map works character by character: ß stays itself and does not match SS, while the bytes
// C4 and E4 are the two cases of one letter.
TEST(StringListTest, IndexOfUsesTheCaseMapAndIndexesAreChecked)
{
    rtl::TStringList l;
    l.Add("Straße");
    l.Add("\xC4rger"); // Windows-1252 Ä
    EXPECT_EQ(l.IndexOf("STRAßE"), 0);
    EXPECT_EQ(l.IndexOf("STRASSE"), -1);
    EXPECT_EQ(l.IndexOf("\xE4rger"), 1);
    EXPECT_THROW(l[2], rtl::Exception);
    EXPECT_THROW(l.Delete(-1), rtl::Exception);
    EXPECT_THROW(l.Insert(3, "x"), rtl::Exception);
    // Inserting at an index equal to the count appends; with two lines, 2 is allowed here and 3
    // was refused above.
    l.Insert(2, "Ende");
    EXPECT_EQ(l[2], "Ende");
}

// Outside a bracket each change is reported at once; inside, the three changes wait for EndUpdate
// and count as one.
TEST(StringListTest, ChangesAreReportedOnceAfterAnUpdateBracket)
{
    rtl::TStringList l;
    int changes = 0;
    l.OnChange = [&](rtl::TStringList&) { ++changes; };
    l.Add("a");
    EXPECT_EQ(changes, 1);
    l.BeginUpdate();
    l.Add("b");
    l.Put(0, "c");
    l.Delete(1);
    l.EndUpdate();
    EXPECT_EQ(changes, 2);
    l.BeginUpdate();
    l.EndUpdate();
    // A bracket without a change reports nothing.
    EXPECT_EQ(changes, 2);
    l.Clear();
    // The list is already empty, so only the first Clear is reported.
    l.Clear();
    EXPECT_EQ(changes, 3);
}

} // namespace
