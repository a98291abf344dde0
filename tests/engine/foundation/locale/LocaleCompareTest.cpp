// Texts compared under a locale order as the collation library orders the
// whole texts: texts with a long equal start (the neighbours of an index
// page) and texts whose equal start ends inside a letter pair, a prefix
// mapping or next to a character that joins with its neighbour, under every
// locale the engine sorts by, with and without case. Texts are
// Windows-1252 bytes.

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/locale/LocaleTable.h"
#include "platform/rtl/Win1252.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

icu::UnicodeString CompareWide(const std::string& text)
{
    icu::UnicodeString out;
    for (const char c : text)
        out.append(static_cast<UChar32>(rtl::Win1252ToUnicode(static_cast<unsigned char>(c))));
    return out;
}

int CompareSign(int n) { return n > 0 ? 1 : (n < 0 ? -1 : 0); }

// Equal starts: none, words of the languages with letter pairs, a name of
// the address list, and starts that end in the first letter of a pair.
const std::vector<std::string>& CompareStarts()
{
    static const std::vector<std::string> starts = {
        "", "Mustermann 0123", "Bec", "c", "C", "d", "dz", "a", "Aa", "l", "L", "n", "g", "s", "z", "t", "r",
        "stra\xDF", "M\xFC", "\xE4", "-", "1", "\xAD", "x\xB7"};
    return starts;
}

// What follows the equal start on each side: second letters of pairs, the
// other half of a pair, case, umlauts, digits, blanks and ignorables.
const std::vector<std::string>& CompareTails()
{
    static const std::vector<std::string> tails = {
        "", "a", "A", "h", "H", "c", "z", "s", "y", "l", "\xB7", "\xE4", "\xC4", "\xDF", " ", "1", "12", "\xAD", "ch",
        "aa", "zs", "ss", "e-", "\xE9"};
    return tails;
}

} // namespace

TEST(LocaleCompare, OrdersAsTheLibraryOnTheWholeTexts)
{
    std::vector<std::uint32_t> locales = kvx::SystemLocaleIDs();
    locales.push_back(0x10407);   // German phone book
    for (const std::uint32_t id : locales) {
        const kvx::LocaleInfo* info = kvx::FindLocaleInfo(id);
        ASSERT_NE(info, nullptr) << id;
        for (const bool ignoreCase : {false, true}) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::Collator> reference(
                icu::Collator::createInstance(icu::Locale::createCanonical(info->CollationName), status));
            if (!reference || U_FAILURE(status))
                continue;
            reference->setStrength(icu::Collator::PRIMARY);
            reference->setAttribute(UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, status);
            ASSERT_TRUE(U_SUCCESS(status));
            int failures = 0;
            for (const std::string& start : CompareStarts())
                for (const std::string& x : CompareTails())
                    for (const std::string& y : CompareTails()) {
                        const std::string a = start + x, b = start + y;
                        const int expected = CompareSign(reference->compare(CompareWide(a), CompareWide(b), status));
                        const int got = CompareSign(CompareLocaleText(id, a.c_str(), b.c_str(), ignoreCase, 0));
                        if (got != expected && ++failures <= 5)
                            ADD_FAILURE() << info->CollationName << (ignoreCase ? " case-blind" : "") << ": \""
                                          << rtl::Win1252ToUtf8(a) << "\" against \"" << rtl::Win1252ToUtf8(b)
                                          << "\": " << got << ", library " << expected;
                    }
            EXPECT_EQ(failures, 0) << info->CollationName << (ignoreCase ? " case-blind" : "");
        }
    }
}

TEST(LocaleCompare, KeyAreasCompareUpToTheirLength)
{
    // A key area filled to its end has no terminator inside its length:
    // the compare ends there, whatever equal start the two areas share.
    constexpr std::uint32_t GermanLocale = 0x0407;
    const char full1[] = {'M', 'u', 's', 't', 'e', 'r', 'b'};
    const char full2[] = {'M', 'u', 's', 't', 'e', 'r', 'a'};
    EXPECT_EQ(CompareSign(CompareLocaleText(GermanLocale, full1, full2, false, 6)), 0);
    EXPECT_EQ(CompareSign(CompareLocaleText(GermanLocale, full1, full2, false, 7)), 1);
    EXPECT_EQ(CompareSign(CompareLocaleText(GermanLocale, "Muster", "Musterb", false, 7)), -1);
    EXPECT_EQ(CompareSign(CompareLocaleText(GermanLocale, "muster", "Muster", false, 0)), -1);
    EXPECT_EQ(CompareSign(CompareLocaleText(GermanLocale, "muster", "Muster", true, 0)), 0);
}

TEST(LocaleCompare, RandomTextsOfLettersWeighedAlikeOrApartOrderAsTheLibrary)
{
    // Texts of letters the collation weighs alike or apart (case, umlauts,
    // ß, accents, ligatures, the highest letters, digits, ignorable and
    // control characters, the middle dot), each against a text that shares
    // a random start with it: more than the compares in a row after which
    // the engine skips equal starts, so both ways are compared.
    const std::string alphabet = "bBeEcC\xE9\xC9\xE8"
                                 "aA\xE4\xC4oO\xF6\xD6uU\xFC\xDCsS\xDF"
                                 "lL\xB7zZ\xFE\xDE\xFF\x9F\xE6\xC6\x9C\x8C"
                                 "019 -\xAD\x01";
    std::mt19937 random(91);
    const auto text = [&](std::size_t length) {
        std::string out;
        for (std::size_t i = 0; i < length; ++i)
            out += alphabet[random() % alphabet.size()];
        return out;
    };
    for (const std::uint32_t id : {0x0407u, 0x0409u, 0x0403u, 0x0405u}) {
        const kvx::LocaleInfo* info = kvx::FindLocaleInfo(id);
        ASSERT_NE(info, nullptr) << id;
        for (const bool ignoreCase : {false, true}) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::Collator> reference(
                icu::Collator::createInstance(icu::Locale::createCanonical(info->CollationName), status));
            ASSERT_TRUE(reference && U_SUCCESS(status));
            reference->setStrength(icu::Collator::PRIMARY);
            reference->setAttribute(UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, status);
            int failures = 0;
            for (int i = 0; i < 12000; ++i) {
                const std::string start = text(random() % 4);
                const std::string a = start + text(random() % 4), b = start + text(random() % 4);
                const int expected = CompareSign(reference->compare(CompareWide(a), CompareWide(b), status));
                const int got = CompareSign(CompareLocaleText(id, a.c_str(), b.c_str(), ignoreCase, 0));
                if (got != expected && ++failures <= 5)
                    ADD_FAILURE() << info->CollationName << (ignoreCase ? " case-blind" : "") << ": \""
                                  << rtl::Win1252ToUtf8(a) << "\" against \"" << rtl::Win1252ToUtf8(b) << "\": " << got
                                  << ", library " << expected;
            }
            EXPECT_EQ(failures, 0) << info->CollationName << (ignoreCase ? " case-blind" : "");
        }
    }
}
