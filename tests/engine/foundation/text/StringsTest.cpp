// Engine text helpers: splitting, parts, quoting for SQL, quote collapsing,
// character sets and classes, the stop-word table and the byte scrambler.
#include "engine/foundation/crypto/Scramble.h"
#include "engine/foundation/text/StopWords.h"
#include "engine/foundation/text/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

TEST(QUELDAStrings, SplitHeadTakesThePartBeforeTheFirstDelimiter)
{
    struct Case { std::string text, delim, head, rest; };
    // Without a delimiter in the text, the whole text is the head and the rest is empty. An empty
    // head is a normal result, as in ",b", so a caller's loop has to watch the rest and not the
    // head.
    const Case cases[] = {
        {"a,b,c", ",", "a", "b,c"},
        {"abc", ",", "abc", ""},
        {",b", ",", "", "b"},
        {"a::b::c", "::", "a", "b::c"},
        {"abc", "", "abc", ""},  // an empty delimiter must not loop for ever
    };
    for (const Case& c : cases) {
        // SplitHead shortens the string it is given, so it works on a copy and the row stays
        // intact for the messages.
        std::string text = c.text;
        EXPECT_EQ(SplitHead(text, c.delim), c.head) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(QUELDAStrings, SplitStrToStringsKeepsInnerEmptyItemsButNoTrailingOne)
{
    struct Case { std::string text; std::vector<std::string> items; };
    // In "a,,b," the delimiter at the end closes "b" and opens no further item, which gives three
    // items. By the same rule "," gives one empty item and an empty text gives none.
    const Case cases[] = {
        {"a,,b,", {"a", "", "b"}},
        {"", {}},
        {",", {""}},
        {"x", {"x"}},
    };
    for (const Case& c : cases) {
        // The old item must be gone afterwards: the list is replaced, not added to.
        std::vector<std::string> items{"stale"};
        SplitStrToStrings(c.text, ",", items);
        EXPECT_EQ(items, c.items) << c.text;
    }
}

TEST(QUELDAStrings, PartsArePaddedReplicatedAndClipped)
{
    EXPECT_EQ(PadLeftStr("7", 3, '0'), "007");
    EXPECT_EQ(PadRightStr("ab", 4, '.'), "ab..");
    // Padding only lengthens. A text already longer than the width comes back whole.
    EXPECT_EQ(PadLeftStr("abcd", 2, '0'), "abcd");
    EXPECT_EQ(ReplicateStr("ab", 3), "ababab");
    EXPECT_EQ(ReplicateStr("ab", 0), "");
    EXPECT_EQ(ReplicateStr("ab", -2), "");
    EXPECT_EQ(LeftChars("abc", 5), "abc");
    EXPECT_EQ(LeftChars("abc", -1), "");
    EXPECT_EQ(RightChars("abc", 2), "bc");
    // A count above the length gives the whole text here, whereas StrRight gives an empty one in
    // that case.
    EXPECT_EQ(RightChars("abc", 9), "abc");
    // The start counts from 1, so 2 and 3 pick "bcd". A count that runs past the end is clipped,
    // and a start behind the end gives an empty text.
    EXPECT_EQ(MidChars("abcdef", 2, 3), "bcd");
    EXPECT_EQ(MidChars("abcdef", 5, 9), "ef");
    EXPECT_EQ(MidChars("abc", 7, 1), "");
}

TEST(QUELDAStrings, PositionsAreOneBasedAndZeroWhenAbsent)
{
    EXPECT_EQ(PosStr("b", "abcb"), 2);
    EXPECT_EQ(LastPos("b", "abcb"), 4);
    EXPECT_EQ(PosStr("x", "abc"), 0);
    EXPECT_EQ(LastPos("x", "abc"), 0);
    EXPECT_EQ(PosStr("", "abc"), 0);
    EXPECT_EQ(PosStr("B", "abc"), 0); // exact compare
    // CR and LF are each removed wherever they stand, alone or as a pair.
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
}

TEST(QUELDAStrings, QuoteSQLStringSurvivesQuotesAndControlBytes)
{
    struct Case { std::string text, quoted; };
    // Control bytes leave the quotes and are joined on as #n. The result always opens with a
    // quoted part, even an empty one, as in ''+#13+#10. After a control byte, quotes open again
    // only if more text follows. High bytes would be negative in a signed char and must not be
    // taken for control bytes.
    const Case cases[] = {
        {"a\nb", "'a'+#10+'b'"},
        {"'", "''''"},
        {"", "''"},
        {"\r\n", "''+#13+#10"},
        {"\tx", "''+#9+'x'"},
        {"x\t'", "'x'+#9+''''"},
        {"O'Neil", "'O''Neil'"},
        {"\xe4\x80", "'\xe4\x80'"}, // high bytes pass unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteSQLString(c.text), c.quoted);
}

TEST(QUELDAStrings, UndoubleQuotesCollapsesEachKindWithItself)
{
    struct Case { char quote; std::string text, result; };
    // With ' or " as the quote, only pairs of that kind collapse. '#', which is neither, collapses
    // both kinds. Pairs are taken from the left, so three quotes become one for the pair and one
    // left over. Two different quotes side by side are not a pair.
    const Case cases[] = {
        {'\'', "a''b", "a'b"},
        {'\'', "a\"\"b", "a\"\"b"},
        {'"', "a\"\"b''", "a\"b''"},
        {'\'', "''''", "''"},
        {'\'', "'''", "''"},
        {'#', "a''b\"\"c", "a'b\"c"},
        {'#', "'\"", "'\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UndoubleQuotes(c.quote, c.text), c.result) << c.text;
}

TEST(QUELDAStrings, CharSetsRoundTripWithoutCodeZero)
{
    // The length of 5 is needed because the text has a zero in the middle, at which the literal
    // would otherwise end.
    TQUELDACharSet set = StrToCharSet(std::string("cab\0\xff", 5));
    EXPECT_TRUE(set.test(0));
    // The characters come back in code order, not in the order given. Code 0 is left out, although
    // the set does hold it.
    EXPECT_EQ(CharSetToStr(set), "abc\xff");
    EXPECT_EQ(CharSetToStr(TQUELDACharSet{}), "");
}

TEST(QUELDAStrings, TokenizerCharacterClasses)
{
    // Bytes 0x80 and 0xFE can start an identifier, but 0xFF cannot. The cast to unsigned char
    // makes a failure show the code as a positive number.
    for (char c : std::string("Az_\x80\xfe"))
        EXPECT_TRUE(IsIdentStartChar(c)) << int(static_cast<unsigned char>(c));
    for (char c : std::string("0 \xff-"))
        EXPECT_FALSE(IsIdentStartChar(c)) << int(static_cast<unsigned char>(c));
    // A digit may continue an identifier, although the check above refuses it as the first
    // character.
    EXPECT_TRUE(IsIdentChar('7'));
    EXPECT_FALSE(IsIdentChar('.'));
    for (char c : std::string("!$@"))
        EXPECT_TRUE(IsIdentExtraChar(c));
    EXPECT_FALSE(IsIdentExtraChar('#'));
    for (char c : std::string("*+,-./:;<=>\\`"))
        EXPECT_TRUE(IsOperatorChar(c)) << c;
    // Parentheses and quotes are not operator characters.
    for (char c : std::string("()'\"a "))
        EXPECT_FALSE(IsOperatorChar(c)) << c;
}

TEST(QUELDAStrings, DefaultStopWordsInTheirFixedOrder)
{
    EXPECT_EQ(DefaultStopWords.size(), 22u);
    EXPECT_EQ(DefaultStopWords.front(), "A");
    // The word at index 12 and those at both ends fix the positions, so adding or removing a word
    // shows here even if the table stays sorted.
    EXPECT_EQ(DefaultStopWords[12], "THAT");
    EXPECT_EQ(DefaultStopWords.back(), "WILL");
    EXPECT_TRUE(std::is_sorted(DefaultStopWords.begin(), DefaultStopWords.end()));
}

TEST(QUELDAScramble, KnownBytesAndRoundTrip)
{
    unsigned char data[4] = {0, 0, 0, 0xAA};
    ScrambleBuffer(data, sizeof data, 0x10, 0xF0);
    // byte i = old ^ (0xF0 - i) ^ (0x10 + i)
    const unsigned char expected[4] = {0xF0 ^ 0x10, 0xEF ^ 0x11, 0xEE ^ 0x12, 0xAA ^ 0xED ^ 0x13};
    EXPECT_EQ(0, std::memcmp(data, expected, 4));
    // XOR undoes itself, so a second call with the same two start values restores the data. The
    // counters start again from the arguments with each call, so both calls must also begin at the
    // same byte.
    ScrambleBuffer(data, sizeof data, 0x10, 0xF0);
    const unsigned char original[4] = {0, 0, 0, 0xAA};
    EXPECT_EQ(0, std::memcmp(data, original, 4));

    // The counters wrap modulo 256 over long buffers.
    std::vector<unsigned char> big(600, 0x5A);
    ScrambleBuffer(big.data(), big.size(), 0xFE, 0x01);
    // Index 2 is the first byte at which both counters have wrapped: one runs FE, FF, 00 and the
    // other 01, 00, FF.
    EXPECT_EQ(big[2], 0x5A ^ 0x00 ^ 0xFF); // R = 0x00 after wrapping, F = 0xFF
    ScrambleBuffer(big.data(), big.size(), 0xFE, 0x01);
    EXPECT_EQ(big, std::vector<unsigned char>(600, 0x5A));

    // A length of zero must leave the data untouched. It still holds the original bytes from the
    // round trip above.
    ScrambleBuffer(data, 0, 1, 2);
    EXPECT_EQ(0, std::memcmp(data, original, 4));
}

} // namespace
