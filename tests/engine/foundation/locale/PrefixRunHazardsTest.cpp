// Whether a prefix's run in an index holds every text that begins with the
// prefix: the contractions asked for one code-page character at a time give
// the same answers as the collation's whole list of contractions and
// prefix mappings, for every prefix of a table under every locale the
// engine sorts by. Texts are Windows-1252 bytes.

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/locale/LocaleTable.h"
#include "platform/rtl/Win1252.h"

#include <gtest/gtest.h>
#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Weights = std::vector<std::int32_t>;

// Walks the text's collation elements and keeps the non-zero primary weights, so characters
// ignored at that level leave nothing and the result may be empty. A contraction shows up here as
// weights other than those of its characters taken singly: Czech "ch" has a weight of its own, not
// that of c followed by that of h.
Weights PrimariesOf(icu::RuleBasedCollator& collator, const icu::UnicodeString& text)
{
    Weights out;
    std::unique_ptr<icu::CollationElementIterator> it(collator.createCollationElementIterator(text));
    UErrorCode status = U_ZERO_ERROR;
    for (std::int32_t e = it->next(status); U_SUCCESS(status) && e != icu::CollationElementIterator::NULLORDER;
         e = it->next(status))
        if (icu::CollationElementIterator::primaryOrder(e) != 0)
            out.push_back(icu::CollationElementIterator::primaryOrder(e));
    return out;
}

// The cast to unsigned char keeps bytes from 0x80 up from turning negative where char is signed:
// \xFC must reach the conversion as 252.
icu::UnicodeString Wide(const std::string& text)
{
    icu::UnicodeString out;
    for (const char c : text)
        out.append(static_cast<UChar32>(rtl::Win1252ToUnicode(static_cast<unsigned char>(c))));
    return out;
}

// The answer as the collation's whole list gives it: every contraction and
// prefix mapping of code-page characters whose weights do not start with
// those of its leading characters marks the characters before its last.
struct Reference {
    // Null when the locale's collator could not be made; Holds dereferences it, so callers check
    // it first.
    std::unique_ptr<icu::RuleBasedCollator> collator;
    // Primary weights of each marked character. A prefix whose weights end with one of these could
    // be continued into a contraction that sorts elsewhere.
    std::vector<Weights> hazards;

    explicit Reference(const kvx::LocaleInfo& info)
    {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(dynamic_cast<icu::RuleBasedCollator*>(
            icu::Collator::createInstance(icu::Locale::createCanonical(info.CollationName), status)));
        EXPECT_TRUE(collator && U_SUCCESS(status)) << info.CollationName;
        if (!collator)
            return;
        collator->setStrength(icu::Collator::PRIMARY);
        collator->setAttribute(UCOL_CASE_LEVEL, UCOL_OFF, status);
        icu::UnicodeSet all;
        // The null argument leaves expansions out, and the true asks for prefix mappings as well,
        // which also depend on neighbouring characters. Contractions arrive in the set as strings,
        // hence the skipping of its single characters and ranges below.
        ucol_getContractionsAndExpansions(collator->toUCollator(), all.toUSet(), nullptr, true, &status);
        EXPECT_TRUE(U_SUCCESS(status));
        std::set<UChar32> marked;
        icu::UnicodeSetIterator it(all);
        while (it.next()) {
            if (!it.isString())
                continue;
            const icu::UnicodeString& s = it.getString();
            // Holds the offset just past each character. Stepping with moveIndex32 keeps a
            // surrogate pair together as one character.
            std::vector<std::int32_t> ends;
            bool codePage = true;
            for (std::int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
                codePage = codePage && rtl::UnicodeToWin1252(static_cast<char32_t>(s.char32At(i))) >= 0;
                ends.push_back(s.moveIndex32(i, 1));
            }
            // A string with a character outside the code page cannot occur in the engine's texts,
            // and one of a single character has no shorter beginning to test.
            if (!codePage || ends.size() < 2)
                continue;
            const Weights whole = PrimariesOf(*collator, s);
            // Tries each proper beginning of the string. For Czech "ch" the head "c" weighs as c
            // while the whole weighs as a letter sorted after h, so texts starting with "ch" lie
            // outside the run of "c". The size test comes first because std::equal would otherwise
            // read past the end of the shorter whole.
            for (std::size_t j = 0; j + 1 < ends.size(); ++j) {
                const Weights head = PrimariesOf(*collator, s.tempSubString(0, ends[j]));
                if (head.size() > whole.size() || !std::equal(head.begin(), head.end(), whole.begin())) {
                    // One diverging head marks all characters but the last: with ends 1, 2, 3 the
                    // characters starting at 0 and 1 are marked.
                    for (std::size_t k = 0; k + 1 < ends.size(); ++k)
                        marked.insert(s.char32At(k == 0 ? 0 : ends[k - 1]));
                    break;
                }
            }
        }
        for (const UChar32 c : marked)
            hazards.push_back(PrimariesOf(*collator, icu::UnicodeString(c)));
    }

    bool Holds(const std::string& prefix) const
    {
        const Weights weights = PrimariesOf(*collator, Wide(prefix));
        // Compares from the back, because only the end of the prefix can join with what follows.
        // "Bec" is refused in Czech as "c" is, and since weights are primary, "C" fares the same.
        // An empty hazard would match every prefix.
        for (const Weights& h : hazards)
            if (h.size() <= weights.size() && std::equal(h.rbegin(), h.rend(), weights.rbegin()))
                return false;
        return true;
    }
};

// Every code-page character alone and after "a", and words of the
// languages with letter pairs.
std::vector<std::string> Prefixes()
{
    std::vector<std::string> out = {"Bec", "Zim", "M\xFCl", "stra\xDF", "c", "C", "ch", "Ch", "cz", "d", "dz",
                                    "dzs", "DZ", "gy", "ly", "ny", "sz", "ty", "zs", "cs", "ccs", "ddz", "aa",
                                    "Aa", "a\xE5", "l", "L", "l\xB7", "ll", "rr", "\xD1", "\xE6", "\xDF", "ss"};
    // Starts at 1 because the prefixes are passed as C strings, where a zero byte would end the
    // text.
    for (int b = 1; b < 256; ++b) {
        out.push_back(std::string(1, static_cast<char>(b)));
        out.push_back(std::string("a") + static_cast<char>(b));
    }
    return out;
}

} // namespace

TEST(PrefixRunHazards, EveryLocaleAnswersAsTheWholeListOfContractions)
{
    std::vector<std::uint32_t> locales = kvx::SystemLocaleIDs();
    // The system list leaves out this alternate sort order, so it has to be added by hand.
    locales.push_back(0x10407);   // German phone book
    const std::vector<std::string> prefixes = Prefixes();
    // Guards against an empty success: if the reference found no hazards at all, a function that
    // accepts every prefix would agree with it throughout.
    int refused = 0;
    for (const std::uint32_t id : locales) {
        const kvx::LocaleInfo* info = kvx::FindLocaleInfo(id);
        ASSERT_NE(info, nullptr) << id;
        const Reference reference(*info);
        // The constructor has already reported the failure; going on would dereference a null
        // collator in Holds.
        if (!reference.collator)
            continue;
        for (const std::string& prefix : prefixes) {
            const bool holds = reference.Holds(prefix);
            refused += holds ? 0 : 1;
            EXPECT_EQ(LocalePrefixRunHoldsMatches(id, prefix.c_str()), holds)
                << info->CollationName << " prefix \"" << prefix << "\"";
        }
    }
    EXPECT_GT(refused, 0);   // the table reaches locales with letter pairs
}

TEST(PrefixRunHazards, LetterPairsRefuseTheirFirstLetterOnly)
{
    constexpr std::uint32_t CzechLocale = 0x0405, DanishLocale = 0x0406, GermanLocale = 0x0407, HungarianLocale = 0x040E;
    // Fixed answers that do not lean on the reference. Czech "ch" holds although "c" does not,
    // because the pair is complete and the text no longer ends in a c that could still join an h.
    // Danish "a" is refused since "aa" sorts as a letter of its own, whereas German has no such
    // pairs and accepts "c" and "l".
    const struct {
        std::uint32_t locale;
        const char* prefix;
        bool holds;
    } cases[] = {
        {CzechLocale, "c", false},   {CzechLocale, "Bec", false}, {CzechLocale, "ch", true},    {CzechLocale, "Bel", true},
        {DanishLocale, "a", false},  {DanishLocale, "Zim", true}, {HungarianLocale, "d", false},
        {HungarianLocale, "Bec", false}, {GermanLocale, "c", true}, {GermanLocale, "l", true},  {GermanLocale, "Bec", true},
        {0, "Bec", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalePrefixRunHoldsMatches(c.locale, c.prefix), c.holds) << c.locale << " " << c.prefix;
}
