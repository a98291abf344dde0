// The LIKE operator and the mask matcher.
#include "engine/foundation/text/Like.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kGerman = 0x0407;

TEST(QUELDALike, StrLikeMatchWithoutLocale)
{
    struct Case { const char* text; const char* pattern; char escape; bool match; };
    // In "abcbc" LIKE "%bc" the first "bc" leaves text over, so the matcher has to go back and let
    // "%" take "abc". With '%' itself as the escape, "%%c" means a literal "%c" and no wildcard is
    // left, so "a%c" fails, while "a%%c" matches it exactly.
    const Case cases[] = {
        {"abc", "a%c", 0, true},
        {"abc", "a_", 0, false},
        {"abc", "a__", 0, true},
        {"a%b", "a\\%b", '\\', true},
        {"axb", "a\\%b", '\\', false},
        {"a_b", "a\\_b", '\\', true},
        {"axb", "a\\_b", '\\', false},
        {"ABC", "abc", 0, false},
        {"abc", "%%", 0, true},
        {"abc", "ab", 0, false},
        {"abc", "ab%", 0, true},
        {"", "%", 0, true},
        {"", "", 0, true},
        {"", "_", 0, false},
        {"abc", "", 0, false},
        {"", "%%", 0, true},           // trailing "%"s match the empty rest
        {"abc", "abc%%", 0, true},
        {"abc", "abc%_", 0, false},
        {"Mississippi", "M%ss%pi", 0, true},
        {"Mississippi", "M%ss%ppx", 0, false},
        {"abcbc", "%bc", 0, true},     // backtracks to the last "%"
        {"aXbXc", "%X%X%", 0, true},
        {"ab", "a\\", '\\', false},    // a dangling escape matches nothing
        {"a\\", "a\\\\", '\\', true},
        {"M\xfcller", "M\xfc%", 0, true},
        {"Muller", "M\xfc%", 0, false},
        // A run before a literal character, the character found first where
        // the rest does not follow.
        {"Kunde Zaun Zaunkoenig", "%Zaunkoenig%", 0, true},
        {"Kunde Zaunkoeni", "%Zaunkoenig%", 0, false},
        {"xxaxab", "%ab", 0, true},
        {"xxaxab", "%ab%", 0, true},
        {"xxaxac", "%ab%", 0, false},
        {"a%%b", "%\\%%", '\\', true},
        {"ab", "%\\%%", '\\', false},
        {"xaxbc", "%a_c", 0, false},
        {"xabc", "%a_c", 0, true},
        {"abc", "%_c", 0, true},
        {"a%c", "%%c", '%', false},
        {"a%c", "a%%c", '%', true},
    };
    // Locale 0 compares bytes: case and accents both count, so FC does not match "u" here,
    // although it does under a language.
    for (const Case& c : cases)
        EXPECT_EQ(StrLikeMatch(0, c.text, c.pattern, c.escape), c.match)
            << '"' << c.text << "\" LIKE \"" << c.pattern << '"';
}

TEST(QUELDALike, StrLikeMatchUnderALocale)
{
    struct Case { const char* text; const char* pattern; bool match; };
    const Case cases[] = {
        {"M\xfcller", "Muller", true},   // accents do not count
        {"Muller", "M\xfc%", true},
        {"MULLER", "Muller", false},     // case still counts
        {"Caf\xe9s", "Cafe_", true},
        {"abc", "a%c", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrLikeMatch(kGerman, c.text, c.pattern, 0), c.match) << c.text << " / " << c.pattern;
    // Only the language part of the identifier counts.
    EXPECT_TRUE(StrLikeMatch(0x00010407, "M\xfcller", "Muller", 0));
    // A null text matches nothing, not even "%", whereas an empty text does match "%".
    EXPECT_FALSE(StrLikeMatch(0, nullptr, "%", 0));
}

// The collation of character pairs is kept per language after its first
// use: the same texts give the same answers again, from several threads at
// once, and a second language keeps answers of its own.
TEST(QUELDALike, PairsWeighedOnceAnswerAlikeFromEveryThread)
{
    // Six texts against seven patterns give 42 answers for each language. The patterns mix
    // accented and plain letters and both cases, and "%ss%" meets a text with DF in it.
    const char* texts[] = {"M\xfcller", "Muller", "MULLER", "Caf\xe9s", "Kunde seit 1999 Zaunk\xf6nig", "\xdf\xe4\xf6\xfc"};
    const char* patterns[] = {"Muller", "M\xfc%", "%zaunkonig%", "%Zaunkonig%", "Cafe_", "%\xc4%", "%ss%"};
    // The answers are always pushed in the same order, text by text and then pattern by pattern,
    // so two result vectors can be compared place by place.
    const auto answers = [&](std::uint32_t locale) {
        std::vector<bool> all;
        for (const char* text : texts)
            for (const char* pattern : patterns)
                all.push_back(StrLikeMatch(locale, text, pattern, 0));
        return all;
    };
    // The reference is taken on one thread before any other starts. The repeat on the next line
    // then has to agree with it.
    const std::vector<bool> first = answers(kGerman);
    EXPECT_EQ(answers(kGerman), first);
    EXPECT_TRUE(StrLikeMatch(kGerman, "Kunde seit 1999 Zaunk\xf6nig", "%Zaunkonig%", 0));
    EXPECT_FALSE(StrLikeMatch(kGerman, "Kunde seit 1999 Zaunk\xf6nig", "%zaunkonig%", 0));
    // The outer vector gets its full size before the threads start, so its elements do not move.
    // Each thread assigns one whole element of its own, and no lock is needed.
    std::vector<std::vector<bool>> seen(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing i while the threads run.
    // Even threads ask for the first language and odd ones for the second.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = answers(i % 2 == 0 ? kGerman : 0x0409u); });
    // All threads must be joined before seen is read. A std::thread destroyed while still joinable
    // would also end the program.
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < seen.size(); i += 2)
        EXPECT_EQ(seen[i], first);
    // Within this test no earlier call has used the second language, so threads 1 and 3 may both
    // be its first users at the same moment. Their answers must agree with each other and with a
    // later run on one thread.
    EXPECT_EQ(seen[1], seen[3]);
    EXPECT_EQ(seen[1], answers(0x0409u));
}

TEST(QUELDALike, MasksOfUsersAddressesAndFiles)
{
    // sql chooses the wildcards: "%" and "_" when set, otherwise "*" alone. The escape is a string
    // here, not a character, and is empty when there is none.
    struct Case { const char* text; const char* mask; bool sql; bool caseSensitive; const char* escape; bool match; };
    // The same text and mask can differ by mode: "abc" matches "a_c" under SQL rules, but not
    // otherwise, because "_" is then an ordinary character. An escaped "*" matches only itself, so
    // "a\*c" accepts "a*c" and refuses "abc".
    const Case cases[] = {
        {"10.1.0.7", "10.1.*", false, false, "", true},
        {"10.2.0.7", "10.1.*", false, false, "", false},
        {"Admin", "adm*", false, false, "", true},
        {"Admin", "adm*", false, true, "", false},
        {"abc", "abc**", false, false, "", false},  // two wildcards need a character
        {"abc", "abc*", false, false, "", true},
        {"abc", "a?c", false, false, "", false},    // "?" is literal
        {"a?c", "a?c", false, false, "", true},
        {"abc", "a_c", true, false, "", true},
        {"abc", "a_c", false, false, "", false},
        {"abc", "a%", true, false, "", true},
        {"a*c", "a\\*c", false, false, "\\", true},
        {"abc", "a\\*c", false, false, "\\", false},
        {"Adressen.dat", "*.DAT", false, false, "", true},
        {"\xe4rger", "\xc4*", false, false, "", true}, // engine case map: ä/Ä
        {"", "*", false, false, "", true},
        {"", "", false, false, "", true},
        {"x", "", false, false, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesLikePattern(c.text, c.mask, c.sql, c.caseSensitive, c.escape), c.match)
            << c.text << " / " << c.mask;
}

} // namespace
