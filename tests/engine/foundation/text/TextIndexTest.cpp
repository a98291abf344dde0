// Text-index word splitting with the default character sets and filter hooks.
#include "engine/foundation/text/TextIndex.h"

#include <gtest/gtest.h>

namespace {

// Splits short texts into index words and compares the resulting lists. Words passes a text to
// QUELDABuildWordList with the default character sets, then copies the entries in list order into
// pairs that can be compared with literals. With occurrences false, the number beside a word is
// the byte offset where it starts; with true, it is how often the word was found. Further tests
// cover the length limit, the default sets and the hooks that drop words or rewrite text.
std::vector<std::pair<std::string, std::uint32_t>> Words(const std::string& text, bool occurrences, bool partial,
                                                         const TQUELDATextIndexHooks& hooks = {})
{
    TQUELDAWordList list;
    QUELDABuildWordList(hooks, "Adressen", "Notiz", text.data(), static_cast<std::uint32_t>(text.size()), list,
                        QUELDAGetDefaultTextIndexSpaceChars(), QUELDAGetDefaultTextIndexIncludeChars(), occurrences,
                        partial);
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& e : list.Entries())
        out.emplace_back(e.Word, e.Value);
    return out;
}

using W = std::vector<std::pair<std::string, std::uint32_t>>;

TEST(TextIndex, WordsWithPositionsOrCounts)
{
    // The list is ordered without regard to case, not by position. Offsets count from 0, so
    // "Quick" stands at 4 and "fox" at 17, after the hyphen at 16.
    EXPECT_EQ((W{{"brown", 11}, {"fox", 17}, {"Quick", 4}, {"the", 0}}),
              Words("the Quick, brown-fox!", false, false));
    // The three spellings of "Haus" fall into one entry that keeps the first spelling and counts
    // 3.
    EXPECT_EQ((W{{"Haus", 3}, {"und", 2}}), Words("Haus und HAUS haus und", true, false));
    EXPECT_EQ((W{{"M\xFCller", 0}}), Words("M\xFCller", false, false));  // codes 128 to 254 are letters
    EXPECT_EQ((W{{"ab", 0}}), Words("a!b", false, false));                // dropped bytes do not end a word
    EXPECT_EQ((W{{"br", 0}, {"own", 3}}), Words("br*own", false, false));
    // With partial set, the asterisk stays in the word instead of splitting it.
    EXPECT_EQ((W{{"br*own", 0}}), Words("br*own", false, true));
    EXPECT_EQ((W{}), Words(" ,.-", false, false));
}

TEST(TextIndex, LongWordsAreCutTo60Characters)
{
    // The ten characters beyond the limit do not form a second entry.
    const std::string word(70, 'x');
    EXPECT_EQ((W{{std::string(60, 'x'), 0}}), Words(word, false, false));
}

TEST(TextIndex, DefaultsAndFilterHooks)
{
    std::vector<std::string> stop;
    TQUELDACharSet space, include;
    QUELDAGetDefaultTextIndexParams(stop, space, include);
    ASSERT_EQ(22u, stop.size());
    EXPECT_EQ("A", stop.front());
    EXPECT_EQ("WILL", stop.back());
    EXPECT_TRUE(space.test(1) && space.test(32) && space.test('`') && space.test('\\'));
    EXPECT_FALSE(space.test(0) || space.test('!') || space.test('_'));
    EXPECT_TRUE(include.test('_') && include.test(128) && include.test(254));
    EXPECT_FALSE(include.test(255) || include.test('-'));

    TQUELDATextIndexHooks hooks;
    hooks.OnTextIndexTokenFilter = [](const std::string&, const std::string&, const std::string& token, bool& inc) {
        // The throw comes before inc is assigned, and the word is still listed: a failing filter
        // does not lose words.
        if (token == "boom")
            throw std::runtime_error("hook failed");
        inc = token != "und";
    };
    EXPECT_EQ((W{{"boom", 9}, {"Haus", 0}}), Words("Haus und boom", false, false, hooks));

    hooks.OnTextIndexFilter = [](const std::string&, const std::string&, std::string&) {
        throw std::runtime_error("hook failed");
    };
    // The exception is swallowed and the text comes back unchanged, just as with no hook set.
    EXPECT_EQ("Text", QUELDATextIndexFilter(hooks, "T", "F", "Text"));
    hooks.OnTextIndexFilter = [](const std::string&, const std::string&, std::string& t) { t += "!"; };
    EXPECT_EQ("Text!", QUELDATextIndexFilter(hooks, "T", "F", "Text"));
    EXPECT_EQ("Text", QUELDATextIndexFilter({}, "T", "F", "Text"));
}

} // namespace
