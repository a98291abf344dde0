// Engine locales: identifiers, compares under locale 0 (bytes and the
// engine's case map) and under system locales (linguistic order), case mapping.
// Texts are Windows-1252 bytes: \xE4 = ä, \xC4 = Ä, \xFC = ü, \xDF = ß.

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/locale/LocaleTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t German = 1031;
constexpr std::uint32_t GermanPhoneBook = 0x10407;

std::vector<std::string> Sorted(std::vector<std::string> words, std::uint32_t locale, bool ignoreCase)
{
    std::sort(words.begin(), words.end(), [&](const std::string& a, const std::string& b) {
        return CompareLocaleText(locale, a.c_str(), b.c_str(), ignoreCase, 0) < 0;
    });
    return words;
}

const std::vector<std::string> kWords = {"Zebra", "\xC4pfel", "apfel", "M\xFCller", "Mueller", "mutter"};

TEST(OSLocale, AnsiStandardSortsByBytes)
{
    EXPECT_EQ(Sorted(kWords, 0, false),
              (std::vector<std::string>{"Mueller", "M\xFCller", "Zebra", "apfel", "mutter", "\xC4pfel"}));
    EXPECT_EQ(Sorted(kWords, 0, true),
              (std::vector<std::string>{"apfel", "Mueller", "mutter", "M\xFCller", "Zebra", "\xC4pfel"}));
}

TEST(OSLocale, GermanSortsLinguistically)
{
    EXPECT_EQ(Sorted(kWords, German, false),
              (std::vector<std::string>{"apfel", "\xC4pfel", "Mueller", "M\xFCller", "mutter", "Zebra"}));
    // The phone book spells umlauts out: Ä = Ae, ü = ue.
    EXPECT_EQ(Sorted({"Zebra", "\xC4pfel", "apfel", "Mueller", "mutter"}, GermanPhoneBook, false),
              (std::vector<std::string>{"\xC4pfel", "apfel", "Mueller", "mutter", "Zebra"}));
}

TEST(OSLocale, CompareLocaleTextCases)
{
    struct Case {
        std::uint32_t locale;
        const char* s1;
        const char* s2;
        bool ignoreCase;
        std::uint16_t maxLen;
        int expected;
    };
    const std::vector<Case> cases = {
        // locale 0: bytes, upper-cased through the engine's case map when ignoring case
        {0, "abc", "ABD", true, 0, -1},
        {0, "abc", "abcd", false, 0, -1}, // the terminating zero takes part
        {0, "abc", "abX", false, 2, 0},
        {0, "abc", "ABC", false, 0, 1},
        {0, "\xC4" "bc", "\xE4" "BC", true, 0, 0},
        {0, "", "", false, 0, 0},
        // an identifier that is not installed behaves like 0
        {0x9999, "abc", "ABC", false, 0, 1},
        // German: accents do not count, case does (lower first) unless ignored
        {German, "abc", "ABC", false, 0, -1},
        {German, "M\xFCller", "Muller", false, 0, 0},
        {German, "m\xFCller", "M\xDCLLER", false, 0, -1},
        {German, "m\xFCller", "M\xDCLLER", true, 0, 0},
        {German, "Mueller", "M\xFCller", true, 0, -1},
        {German, "stra\xDF" "e", "STRASSE", true, 0, 0},
        {German, "a-b", "ab", false, 0, -1}, // punctuation counts
        {German, "abc", "abd", false, 2, 0},
        {German, "ab", "abc", false, 2, 0},
        {German, "ab", "abc", false, 0, -1},
        {German, "Zebra", "apfel", true, 0, 1},
        {GermanPhoneBook, "Mueller", "M\xFCller", false, 0, 0},
        {GermanPhoneBook, "\xC4pfel", "Apfel", false, 0, -1},
        {German, "\xC4pfel", "Apfel", false, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareLocaleText(c.locale, c.s1, c.s2, c.ignoreCase, c.maxLen), c.expected)
            << c.locale << " '" << c.s1 << "' '" << c.s2 << "' ignoreCase " << c.ignoreCase
            << " maxLen " << c.maxLen;
}

TEST(OSLocale, LongTextsCompareWhole)
{
    std::string a(1000, 'a'), b(1000, 'a');
    b[999] = 'b';
    EXPECT_EQ(CompareLocaleText(German, a.c_str(), b.c_str(), false, 0), -1);
    EXPECT_EQ(CompareLocaleText(German, a.c_str(), b.c_str(), false, 999), 0);
    EXPECT_EQ(CompareLocaleText(0, a.c_str(), b.c_str(), false, 0), -1);
}

TEST(OSLocale, LengthBoundsTextsWithoutTerminator)
{
    // A key area filled to its end (a range's upper key): the compare stays
    // inside the length, so the sanitizer sees no read beyond the buffers.
    const std::vector<char> high(8, '\xFF');
    const std::vector<char> low{'M', '\xFC', 'l', 'l', 'e', 'r', 'x', 'y'};
    EXPECT_EQ(CompareLocaleText(German, low.data(), high.data(), false, 8), -1);
    EXPECT_EQ(CompareLocaleText(German, high.data(), high.data(), false, 8), 0);
    EXPECT_EQ(CompareLocaleText(German, low.data(), low.data(), true, 6), 0);
}

TEST(OSLocale, ByteCompareStopsAtASharedTerminator)
{
    const char a[] = {'a', 'b', '\0', 'X'};
    const char b[] = {'a', 'b', '\0', 'Y'};
    EXPECT_EQ(CompareLocaleText(0, a, b, false, 4), 0);
    EXPECT_EQ(CompareLocaleText(0, a, b, true, 4), 0);
}

TEST(OSLocale, CompareCharCases)
{
    struct Case { std::uint32_t locale; char c1, c2; int expected; };
    for (const Case& c : std::vector<Case>{{German, 'a', '\xE1', 0},
                                           {0, 'a', '\xE1', -1},
                                           {German, 'a', 'A', -1},
                                           {German, 'Z', 'a', 1},
                                           {0, 'Z', 'a', -1},
                                           {0, '\xFF', '\x01', 1}})
        EXPECT_EQ(CompareChar(c.locale, c.c1, c.c2), c.expected)
            << c.locale << " " << int(static_cast<unsigned char>(c.c1)) << " "
            << int(static_cast<unsigned char>(c.c2));
}

TEST(OSLocale, CompareBytesCases)
{
    const unsigned char abc[] = {'a', 'b', 'c'};
    const unsigned char abd[] = {'a', 'b', 'd'};
    const unsigned char high[] = {0xFF};
    const unsigned char low[] = {0x01};
    struct Case { const void* p1; const void* p2; std::uint16_t count; bool reverse; int expected; };
    for (const Case& c : std::vector<Case>{{nullptr, abc, 3, false, 1},
                                           {nullptr, nullptr, 3, true, 1},
                                           {abc, nullptr, 3, false, -1},
                                           {abc, abd, 3, false, -1},
                                           {abc, abd, 3, true, 1},
                                           {abd, abc, 3, false, 1},
                                           {abc, abd, 2, false, 0},
                                           {abc, abd, 0, false, 0},
                                           {high, low, 1, false, 1}})
        EXPECT_EQ(CompareBytes(c.p1, c.p2, c.count, c.reverse), c.expected);
}

TEST(OSLocale, CaseMappingIsOneToOne)
{
    struct Case { std::uint32_t locale; bool upper; std::string in, expected; };
    const std::vector<Case> cases = {
        {German, true, "stra\xDF" "e \xE4\xF6\xFC \xFF \x9A \xB5", "STRA\xDF" "E \xC4\xD6\xDC \x9F \x8A \xB5"},
        {German, false, "STRA\xDF" "E \xC4\xD6\xDC \x9F \x8A", "stra\xDF" "e \xE4\xF6\xFC \xFF \x9A"},
        {0, true, "stra\xDF" "e \xE4\xFF \x9C", "STRA\xDF" "E \xC4\x9F \x8C"},
        {0, false, "ABC \xC4\x9F", "abc \xE4\xFF"},
        // Turkish dotted and dotless i have no partner in the code page: unchanged
        {0x041F, true, "i", "i"},
        {0x041F, false, "I", "I"},
        {0x041F, true, "a", "A"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        if (c.upper)
            StrUpperLocale(c.locale, text.data());
        else
            StrLowerLocale(c.locale, text.data());
        EXPECT_EQ(text, c.expected) << c.locale << " '" << c.in << "'";
    }
}

TEST(OSLocale, IdentifiersAndInstalledLocales)
{
    EXPECT_EQ(MakeLocaleID(0x0407, 1), GermanPhoneBook);
    EXPECT_EQ(MakeLangID(7, 1), German);
    EXPECT_EQ(PrimaryLangID(GermanPhoneBook), 7u);
    EXPECT_EQ(SubLangID(German), 1u);
    EXPECT_EQ(SubLangID(0x0C07), 3u);

    struct Case { std::uint32_t id; bool valid; };
    for (const Case& c : std::vector<Case>{{German, true}, {GermanPhoneBook, true}, {1033, true},
                                           {0x0C07, true}, {0, false}, {0x9999, false},
                                           {0x20407, false}, {0x0400, false}})
        EXPECT_EQ(IsValidLocaleID(c.id), c.valid) << std::hex << c.id;

    const std::vector<std::uint32_t> listed = kvx::SystemLocaleIDs();
    EXPECT_NE(std::find(listed.begin(), listed.end(), German), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), GermanPhoneBook), listed.end());
    const kvx::LocaleInfo* phoneBook = kvx::FindLocaleInfo(GermanPhoneBook);
    ASSERT_NE(phoneBook, nullptr);
    EXPECT_STREQ(phoneBook->Name, "German (German Phone Book)");
    EXPECT_STREQ(phoneBook->ShortName, "DEP");
}

TEST(OSLocale, EveryListedLocaleCollatesLinguistically)
{
    // Byte order puts "B" before "a"; every real collation puts it after.
    for (std::uint32_t id : kvx::SystemLocaleIDs()) {
        EXPECT_EQ(CompareLocaleText(id, "a", "B", false, 0), -1) << std::hex << id;
        EXPECT_NE(kvx::FindLocaleInfo(id)->ShortName[0], '\0');
    }
}

// Sort keys compared as bytes (the shorter first where one begins the
// other) order texts as the compare with case does, ties included, under
// every listed locale: random texts of every code-page byte, texts that
// differ in case and accents only, and the same texts with letters added;
// a key appended behind other bytes is the same.
// German makes its keys from its characters' table; Spanish in the
// traditional sort, whose "ch" and "ll" weigh as letters of their own,
// through the collation library.
TEST(OSLocale, SortKeysOrderAsTheCompareWithCase)
{
    EXPECT_TRUE(LocaleSortKeysFromTable(German));
    EXPECT_FALSE(LocaleSortKeysFromTable(0x040A));
    EXPECT_FALSE(LocaleSortKeysFromTable(0));
    std::mt19937 rng(1031);
    std::vector<std::string> texts = {"", "a", "A", "\xE4", "\xC4", "ss", "\xDF", "SS", "Strasse", "Stra\xDF" "e",
                                      "co-op", "coop", "\xC6" "on", "Aeon", "\x8C" "uvre", "Oeuvre", "1/4", "\xBC",
                                      "Chile", "cima", "Llama", "luz", "M\xFC" "ller", "Mueller", "mutter", "Mutter"};
    const std::string letters = "aAbcChHlLoOsSzZ\xE4\xC4\xF6\xD6\xFC\xDC\xDF\xE9\xC9 -'.0129";
    for (int i = 0; i < 600; ++i) {
        std::string text(rng() % 9, ' ');
        for (char& c : text)
            c = rng() % 3 == 0 ? static_cast<char>(1 + rng() % 255) : letters[rng() % letters.size()];
        texts.push_back(text);
    }
    for (std::uint32_t id : kvx::SystemLocaleIDs()) {
        SCOPED_TRACE(id);
        std::vector<std::string> keys;
        for (const std::string& text : texts) {
            keys.emplace_back();
            AppendLocaleSortKey(id, text.data(), text.size(), keys.back());
        }
        // A key appended behind other bytes (a key form's earlier fields)
        // is the same bytes.
        for (std::size_t i = 0; i < texts.size(); i += 7) {
            std::string behind = "\x01" "prefix";
            AppendLocaleSortKey(id, texts[i].data(), texts[i].size(), behind);
            ASSERT_EQ(behind.substr(7), keys[i]) << '"' << texts[i] << '"';
        }
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (std::size_t j = i % 19; j < texts.size(); j += 19) {
                const int byKeys = keys[i] == keys[j] ? 0 : (keys[i] < keys[j] ? -1 : 1);
                ASSERT_EQ(byKeys, CompareLocaleText(id, texts[i].c_str(), texts[j].c_str(), false, 0))
                    << '"' << texts[i] << "\" against \"" << texts[j] << '"';
            }
    }
}

TEST(OSLocale, ComparesFromManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 500; ++i) {
                failures[t] += CompareLocaleText(German, "m\xFCller", "M\xDCLLER", true, 0) != 0;
                failures[t] += CompareLocaleText(German, "Mueller", "M\xFCller", false, 0) != -1;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(OSLocale, CompareTextAnsiIgnoresCaseThroughTheCaseMap)
{
    EXPECT_EQ(CompareTextAnsi("adressen", "ADRESSEN"), 0);
    EXPECT_EQ(CompareTextAnsi("\xE4nderung", "\xC4NDERUNG"), 0);
    EXPECT_EQ(CompareTextAnsi("abc", "ABD"), -1);
    EXPECT_EQ(CompareTextAnsi("b", "A"), 1);
}

} // namespace
