#include "platform/rtl/Win1252.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

TEST(Win1252, MapsTheHighRangeThatLatin1GetsWrong)
{
    struct Case { unsigned char byte; char32_t cp; };
    const Case cases[] = {
        {0x80, 0x20AC}, {0x8A, 0x0160}, {0x9F, 0x0178}, {0x96, 0x2013},
        {0x81, 0x0081}, {0xE4, 0x00E4}, {0xDF, 0x00DF}, {0x41, 0x41},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::Win1252ToUnicode(c.byte), c.cp) << int(c.byte);
        EXPECT_EQ(rtl::UnicodeToWin1252(c.cp), c.byte) << int(c.byte);
    }
    EXPECT_EQ(rtl::UnicodeToWin1252(0x0100), -1);
}

TEST(Win1252, EveryByteSurvivesTheUtf8RoundTrip)
{
    std::string all;
    for (int i = 1; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(rtl::Utf8ToWin1252(rtl::Win1252ToUtf8(all)), all);
    EXPECT_EQ(rtl::Win1252ToUtf8("\x80 \xE4"), "\xE2\x82\xAC \xC3\xA4");
}

TEST(Win1252, UnrepresentableAndMalformedUtf8BecomesQuestionMark)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Stra\xC3\x9F" "e", "Stra\xDF" "e"},
        {"\xE2\x82\xAC" "5", "\x80" "5"},
        {"\xC4\x80x", "?x"},             // Ā is not in the code page
        {"\xF0\x9F\x98\x80", "?"},       // emoji
        {"\xC3", "?"},                   // truncated sequence
        {"\xC0\x80", "??"},              // overlong
        {"a\xFF" "b", "a?b"},            // invalid lead byte
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(rtl::Utf8ToWin1252(in), out) << in;
}

TEST(Win1252, LongTextsConvertWhateverWhereTheirPlainRunsEnd)
{
    // Plain runs shorter and longer than eight bytes, other characters at
    // the edges of eight-byte steps and at the very end.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"12345678", "12345678"},
        {"Mustermann 0123 M\xC3\xBCnchen-Schwabing", "Mustermann 0123 M\xFCnchen-Schwabing"},
        {"abcdefgh\xC3\xA4ijklmnop", "abcdefgh\xE4ijklmnop"},
        {"abcdefg\xC3\xA4hijklmnopqrstuvwx\xC3\x9F", "abcdefg\xE4hijklmnopqrstuvwx\xDF"},
        {"Hauptstra\xC3" "e 12345678", "Hauptstra?e 12345678"},
        {"Notiz ohne Ende \xE2\x82", "Notiz ohne Ende ??"},
        {"\xE2\x82\xAC\xE2\x82\xAC 1.000.000,00 Euro", "\x80\x80 1.000.000,00 Euro"},
    };
    // Into a string kept from text to text: each time the new text alone,
    // whatever longer or shorter text it held.
    std::string kept(100, '#');
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(rtl::Utf8ToWin1252(in), out) << in;
        rtl::Utf8ToWin1252(in, kept);
        EXPECT_EQ(kept, out) << in;
    }
}

TEST(Win1252, CaseMapIsOneToOne)
{
    EXPECT_EQ(rtl::UpperCase("stra\xDF" "e \xE4\xF6\xFC \x9A\x9C\x9E\xFF \xB5 \xF7"),
              "STRA\xDF" "E \xC4\xD6\xDC \x8A\x8C\x8E\x9F \xB5 \xF7");
    EXPECT_EQ(rtl::LowerCase("\xC4\xD6\xDC \x8A\x8C\x8E\x9F \xD7 ABC"), "\xE4\xF6\xFC \x9A\x9C\x9E\xFF \xD7 abc");
    for (int i = 0; i < 256; ++i) {
        auto c = static_cast<unsigned char>(i);
        unsigned char u = rtl::UpCase(c);
        if (u != c) {
            EXPECT_EQ(rtl::LowCase(u), c) << i;
        }
    }
}

TEST(Win1252, CompareTextIgnoresCaseAndOrdersByBytes)
{
    EXPECT_EQ(rtl::CompareText("m\xFCller", "M\xDCLLER"), 0);
    EXPECT_TRUE(rtl::SameText("abc", "ABC"));
    EXPECT_FALSE(rtl::SameText("abc", "abcd"));
    EXPECT_EQ(rtl::CompareText("abc", "ABD"), -1);
    EXPECT_EQ(rtl::CompareText("abcd", "ABC"), 1);
    EXPECT_EQ(rtl::CompareStr("a", "\xE4"), -1);
    EXPECT_EQ(rtl::CompareStr("b", "B"), 1);
}

// Long texts (a common start passed by words, then the case map) compare
// as their upper-case forms' unsigned bytes do, wherever the first
// difference lies and whatever case the common start has.
TEST(Win1252, LongTextsCompareAsTheirUpperCaseBytes)
{
    const auto reference = [](std::string_view a, std::string_view b) {
        const int c = rtl::UpperCase(a).compare(rtl::UpperCase(b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
    const struct {
        const char* A;
        const char* B;
        int Expected;
    } cases[] = {
        {"/tmp/kvx-4711/12345.dat", "/tmp/kvx-4711/12345.DAT", 0},
        {"/tmp/kvx-4711/12345.dat", "/TMP/KVX-4711/12345.dat", 0},
        {"/tmp/kvx-4711/12345.dat", "/tmp/kvx-4711/12346.dat", -1},
        {"/tmp/kvx-4711/\xE4nderung.dat", "/tmp/kvx-4711/Zeile.dat", 1},
        {"/tmp/kvx-4711/\xE4nderung.dat", "/tmp/kvx-4711/\xC4NDERUNG.DAT", 0},
        {"abcdefgh", "abcdefghi", -1},
        {"abcdefghij", "ABCDEFGH", 1},
        {"abcdefgh_abcdefgh", "abcdefgh`abcdefgh", -1}, // '_' (0x5F) below 'A' ('`' maps to itself, 0x60)
        {"abcdefgz", "abcdefgY", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::CompareText(c.A, c.B), c.Expected) << c.A << " | " << c.B;
        EXPECT_EQ(rtl::CompareText(c.B, c.A), -c.Expected) << c.A << " | " << c.B;
    }
    // Seeded texts over a few letters in both cases and bytes beyond ASCII.
    const std::string letters = "aAbB\xE4\xC4\xDF\xFF_";
    std::uint32_t r = 1;
    const auto next = [&r](std::uint32_t bound) {
        r = r * 1664525u + 1013904223u;
        return (r >> 8) % bound;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string a(next(24), ' ');
        for (char& ch : a)
            ch = letters[next(static_cast<std::uint32_t>(letters.size()))];
        std::string b = a.substr(0, next(static_cast<std::uint32_t>(a.size() + 1)));
        while (b.size() < a.size() + 2 && next(3) != 0)
            b += letters[next(static_cast<std::uint32_t>(letters.size()))];
        if (!b.empty() && next(2) == 0)
            b[next(static_cast<std::uint32_t>(b.size()))] = letters[next(static_cast<std::uint32_t>(letters.size()))];
        ASSERT_EQ(rtl::CompareText(a, b), reference(a, b)) << a << " | " << b;
        ASSERT_EQ(rtl::SameText(a, b), reference(a, b) == 0) << a << " | " << b;
    }
}

// Names compared as the engine stores them: the same answer as the 8-bit
// forms' SameText, with and without characters beyond ASCII.
TEST(Win1252, UTF8NamesCompareAsTheirEightBitForms)
{
    const struct {
        const char* A;
        const char* B;
        bool Same;
    } cases[] = {
        {"Name", "NAME", true},
        {"Name", "Name1", false},
        {"", "", true},
        {"Ort", "ORTE", false},
        {"größe", "GRÖßE", true},
        {"Größe", "grösse", false},
        {"Straße", "STRASSE", false},
        {"Müller", "Muller", false},
        {"\xC3", "?", true},                        // truncated sequence: '?'
        {"ab?", "ab\xFF", true},                    // invalid lead byte: '?'
        {"A\xE2\x82\xAC", "a\xE2\x82\xAC", true},   // the euro sign
        {"ID", "I\xC3\x90", false},
        {"abcd", "ab\xC3\xA4", false},              // same byte count, other text
        {"Ort\xC3\xA4", "ORT", false},
        {"ab", "AB\xE2\x82", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::SameUtf8Text(c.A, c.B), c.Same) << c.A << " / " << c.B;
        EXPECT_EQ(rtl::SameUtf8Text(c.A, c.B), rtl::SameText(rtl::Utf8ToWin1252(c.A), rtl::Utf8ToWin1252(c.B)));
    }
}

} // namespace
