// Zero-terminated string routines of the SQL string functions, including
// that no routine writes past the destination's capacity.
#include "engine/foundation/text/StrZ.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// A destination with guard bytes after its capacity.
struct Dest {
    // The guard has to fit into the 64 bytes as well, so a capacity may be at most 56.
    static constexpr std::size_t kGuard = 8;
    std::array<char, 64> bytes;
    std::size_t capacity;
    // The fill leaves no terminator anywhere. text() is therefore valid only after a routine has
    // written one, which a capacity of 0 does not allow.
    explicit Dest(std::size_t cap) : capacity(cap) { bytes.fill('#'); }
    char* data() { return bytes.data(); }
    std::string text() const { return std::string(bytes.data()); }
    // Looks only at the bytes just behind the capacity. What a routine leaves unused inside the
    // capacity does not matter.
    bool guardIntact() const
    {
        for (std::size_t i = capacity; i < capacity + kGuard; ++i)
            if (bytes[i] != '#')
                return false;
        return true;
    }
};

TEST(QUELDAStrZ, TrimmingInPlace)
{
    struct Case { const char* in; char ch; const char* left; const char* right; const char* both; };
    // A text made up only of the trimmed character has to end up empty from either side, without
    // running past its start or end.
    const Case cases[] = {
        {"xxabxx", 'x', "abxx", "xxab", "ab"},
        {"xxxx", 'x', "", "", ""},
        {"ab", 'x', "ab", "ab", "ab"},
        {"", 'x', "", "", ""},
    };
    for (const Case& c : cases) {
        char buf[16];
        // The trims work in place, so the buffer is loaded again before each one. Otherwise the
        // second would start from the result of the first.
        std::strcpy(buf, c.in);
        StrTrimCharLeft(buf, c.ch);
        EXPECT_STREQ(buf, c.left);
        std::strcpy(buf, c.in);
        StrTrimCharRight(buf, c.ch);
        EXPECT_STREQ(buf, c.right);
        std::strcpy(buf, c.in);
        StrTrimChar(buf, c.ch);
        EXPECT_STREQ(buf, c.both);
    }
}

TEST(QUELDAStrZ, LeftRightAndReplicate)
{
    // fn chooses the routine: 0 is StrLeft, 1 is StrRight and 2 is StrReplicate.
    struct Case { int fn; const char* src; int n; const char* result; };
    // Counts outside the text are treated differently. StrLeft gives the whole text when n is too
    // large and nothing when it is zero or negative. StrRight gives an empty result when n exceeds
    // the length. StrReplicate with 0 still gives one copy.
    const Case cases[] = {
        {0, "abc", 2, "ab"}, {0, "abc", 5, "abc"}, {0, "abc", 0, ""}, {0, "abc", -3, ""},
        {1, "abc", 2, "bc"}, {1, "abc", 5, ""},   {1, "abc", 3, "abc"},
        {2, "ab", 3, "ababab"}, {2, "ab", 0, "ab"}, {2, "ab", 1, "ab"}, {2, "", 4, ""},
    };
    for (const Case& c : cases) {
        Dest d(32);
        if (c.fn == 0)
            StrLeft(c.src, c.n, d.data(), d.capacity);
        else if (c.fn == 1)
            StrRight(c.src, c.n, d.data(), d.capacity);
        else
            StrReplicate(c.src, c.n, d.data(), d.capacity);
        EXPECT_EQ(d.text(), c.result) << c.fn << " " << c.src << " " << c.n;
    }
}

TEST(QUELDAStrZ, ResultsInTheSourceBuffer)
{
    char buf[16] = "abcdef";
    // Source and destination are the same buffer, so each routine must cope with overwriting what
    // it reads. Each step works on the result before it: "def", then "defdef", then its first four
    // characters.
    StrRight(buf, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "def");
    StrReplicate(buf, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "defdef");
    StrLeft(buf, 4, buf, sizeof buf);
    EXPECT_STREQ(buf, "defd");
}

TEST(QUELDAStrZ, DestinationsAreNeverOverrun)
{
    {
        // The capacity includes the terminator, so 4 bytes hold three characters of the fifteen
        // that five copies would need.
        Dest d(4);
        StrReplicate("abc", 5, d.data(), d.capacity);
        EXPECT_EQ(d.text(), "abc");
        EXPECT_TRUE(d.guardIntact());
    }
    {
        Dest d(3);
        StrLeft("abcdef", 6, d.data(), d.capacity);
        EXPECT_EQ(d.text(), "ab");
        EXPECT_TRUE(d.guardIntact());
    }
    {
        // The last four characters are "cdef". The clipping takes away their end and not their
        // start, which leaves "cd".
        Dest d(3);
        StrRight("abcdef", 4, d.data(), d.capacity);
        EXPECT_EQ(d.text(), "cd");
        EXPECT_TRUE(d.guardIntact());
    }
    {
        // A replacement may be cut in the middle: of the full twelve characters only "xyz" and
        // "xy" fit beside the terminator.
        Dest d(6);
        StrReplaceAll("a", "xyz", "aaaa", d.data(), d.capacity);
        EXPECT_EQ(d.text(), "xyzxy");
        EXPECT_TRUE(d.guardIntact());
    }
    {
        // With no capacity there is no room even for a terminator, so the first byte must still
        // hold the fill.
        Dest d(0);
        StrLeft("abc", 2, d.data(), d.capacity);
        StrReplaceAll("a", "b", "abc", d.data(), d.capacity);
        EXPECT_EQ(d.bytes[0], '#');
    }
}

TEST(QUELDAStrZ, PositionsAndOccurrences)
{
    // Positions count from 1, which leaves 0 free to mean not found. An empty search text also
    // gives 0, and case counts.
    EXPECT_EQ(StrPosIndex("cd", "abcdcd"), 3);
    EXPECT_EQ(StrPosIndex("x", "abc"), 0);
    EXPECT_EQ(StrPosIndex("", "abc"), 0);
    EXPECT_EQ(StrPosIndex("a", ""), 0);
    EXPECT_EQ(StrPosIndex("C", "abc"), 0);

    // The search goes on behind each match, so "aaaaa" holds "aa" at the first and third
    // characters, and the single "a" left over does not count.
    EXPECT_EQ(StrCountOccurrences("aa", "aaaaa"), 2); // non-overlapping
    EXPECT_EQ(StrCountOccurrences("ab", "xabyab"), 2);
    EXPECT_EQ(StrCountOccurrences("", "abc"), 0);
}

TEST(QUELDAStrZ, ReplaceAllSizedByReplacedLength)
{
    struct Case { const char* oldS; const char* newS; const char* src; const char* result; };
    // Replaced text is not searched again, or "a" to "aa" would never end. An empty old text
    // replaces nothing, and an empty new text deletes the matches.
    const Case cases[] = {
        {"ab", "X", "abcabab", "XcXX"},
        {"a", "aa", "banana", "baanaanaa"},
        {"aa", "b", "aaa", "ba"},
        {"x", "y", "abc", "abc"},
        {"ab", "ab", "abab", "abab"},
        {"", "z", "abc", "abc"},
        {"abc", "", "abcabc", ""},
    };
    for (const Case& c : cases) {
        // The length leaves out the terminator, so the buffer below gets one byte more. With that
        // exact size, a length counted too short would clip the text, and a write too far would
        // hit the guard.
        int len = StrReplacedLength(c.oldS, c.newS, c.src);
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.result))) << c.src;
        Dest d(static_cast<std::size_t>(len) + 1);
        StrReplaceAll(c.oldS, c.newS, c.src, d.data(), d.capacity);
        EXPECT_EQ(d.text(), c.result) << c.src;
        EXPECT_TRUE(d.guardIntact()) << c.src;
    }
}

} // namespace
