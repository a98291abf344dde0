// Engine locales: compares through the collation library (primary strength,
// with the case level when case counts) and one-to-one case maps built per
// locale from the library's case mapping. Collators are cached per thread,
// case maps and the contractions that break a prefix's run once per process.

#include "engine/foundation/locale/Locale.h"

#include "engine/foundation/locale/LocaleTable.h"
#include "platform/rtl/Win1252.h"

#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

int Sign(int n) { return n > 0 ? 1 : (n < 0 ? -1 : 0); }

// The collator of an installed locale; null when the library cannot make one.
icu::Collator* CollatorFor(const kvx::LocaleInfo& info, bool ignoreCase)
{
    thread_local std::unordered_map<std::uint64_t, std::unique_ptr<icu::Collator>> cache;
    const std::uint64_t key = (std::uint64_t{info.ID} << 1) | (ignoreCase ? 1u : 0u);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second.get();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::createCanonical(info.CollationName), status));
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::PRIMARY);
        collator->setAttribute(UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, status);
    }
    if (U_FAILURE(status))
        collator.reset();
    return cache.emplace(key, std::move(collator)).first->second.get();
}

// The UTF-16 form of n code-page bytes: in `small` when it fits (no heap
// allocation on the common path), else in `large`.
constexpr std::size_t InlineChars = 256;
const char16_t* Widen(const char* s, std::size_t n, char16_t (&small)[InlineChars], std::u16string& large)
{
    char16_t* out = small;
    if (n > InlineChars) {
        large.resize(n);
        out = large.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        out[i] = c < 0x80 ? char16_t{c} : static_cast<char16_t>(rtl::Win1252ToUnicode(c));   // ASCII is itself
    }
    return out;
}

int Collate(icu::Collator& collator, const char* s1, std::size_t n1, const char* s2, std::size_t n2)
{
    char16_t small1[InlineChars], small2[InlineChars];
    std::u16string large1, large2;
    const char16_t* a = Widen(s1, n1, small1, large1);
    const char16_t* b = Widen(s2, n2, small2, large2);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator.compare(a, static_cast<int32_t>(n1), b, static_cast<int32_t>(n2), status);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int CompareByteTexts(const char* s1, const char* s2, bool ignoreCase, std::size_t limit)
{
    for (std::size_t i = 0; i < limit; ++i) {
        unsigned char a = static_cast<unsigned char>(s1[i]);
        unsigned char b = static_cast<unsigned char>(s2[i]);
        if (ignoreCase) {
            a = rtl::UpCase(a);
            b = rtl::UpCase(b);
        }
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            return 0;
    }
    return 0;
}

struct CaseMaps {
    unsigned char upper[256];
    unsigned char lower[256];
};

unsigned char MapOne(unsigned char c, const icu::Locale& locale, bool upper)
{
    icu::UnicodeString text(static_cast<UChar32>(rtl::Win1252ToUnicode(c)));
    if (upper)
        text.toUpper(locale);
    else
        text.toLower(locale);
    if (text.countChar32() != 1)
        return c;
    const int mapped = rtl::UnicodeToWin1252(static_cast<char32_t>(text.char32At(0)));
    return mapped < 0 ? c : static_cast<unsigned char>(mapped);
}

// The case maps of an identifier; locale 0 and unknown ones get the engine's.
const CaseMaps& CaseMapsFor(std::uint32_t locale)
{
    // A text function maps row after row under one locale: the maps last
    // found by this thread are taken without the lookup and its lock (maps
    // once made stay for the process's life).
    thread_local std::uint32_t lastLocale = 0;
    thread_local const CaseMaps* lastMaps = nullptr;
    if (lastMaps != nullptr && lastLocale == locale)
        return *lastMaps;
    static std::mutex mutex;
    static auto* maps = new std::unordered_map<std::uint32_t, std::unique_ptr<CaseMaps>>();
    const kvx::LocaleInfo* info = kvx::FindLocaleInfo(locale);
    const std::uint32_t key = info != nullptr ? info->ID : 0;

    std::lock_guard<std::mutex> guard(mutex);
    std::unique_ptr<CaseMaps>& entry = (*maps)[key];
    if (!entry) {
        entry = std::make_unique<CaseMaps>();
        const icu::Locale icuLocale =
            icu::Locale::createCanonical(info != nullptr ? info->CollationName : "");
        for (int c = 0; c < 256; ++c) {
            const auto b = static_cast<unsigned char>(c);
            entry->upper[c] = info != nullptr ? MapOne(b, icuLocale, true) : rtl::UpCase(b);
            entry->lower[c] = info != nullptr ? MapOne(b, icuLocale, false) : rtl::LowCase(b);
        }
    }
    lastLocale = locale;
    lastMaps = entry.get();
    return *entry;
}

void MapInPlace(char* s, const unsigned char (&map)[256])
{
    if (s == nullptr)
        return;
    for (; *s != '\0'; ++s)
        *s = static_cast<char>(map[static_cast<unsigned char>(*s)]);
}

icu::UnicodeString WidenText(const char* s)
{
    icu::UnicodeString text;
    for (; *s != '\0'; ++s)
        text.append(static_cast<UChar32>(rtl::Win1252ToUnicode(static_cast<unsigned char>(*s))));
    return text;
}

// The primary weights of a text, ignorable elements left out.
std::vector<std::int32_t> PrimaryWeights(icu::Collator& collator, const icu::UnicodeString& text)
{
    std::vector<std::int32_t> weights;
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(&collator);
    if (rules == nullptr)
        return weights;
    std::unique_ptr<icu::CollationElementIterator> elements(rules->createCollationElementIterator(text));
    if (!elements)
        return weights;
    UErrorCode status = U_ZERO_ERROR;
    for (std::int32_t element = elements->next(status);
         U_SUCCESS(status) && element != icu::CollationElementIterator::NULLORDER; element = elements->next(status)) {
        const std::int32_t primary = icu::CollationElementIterator::primaryOrder(element);
        if (primary != 0)
            weights.push_back(primary);
    }
    return weights;
}

// The code-page characters that begin (or continue) a contraction whose
// weights do not start with the weights of its leading characters (a
// letter pair that sorts as one letter of its own): a text ending in one
// of them may leave its prefix's run once a character follows. Kept as
// their primary weights; `unusable` when the collation cannot be asked.
//
// Only contractions of code-page characters can occur in a stored text, so
// only those that begin with one are asked for (a few hundred look-ups, not
// the collation's thousands of contractions in every script). A mapping
// that looks at the characters before one (a prefix) never counts: the
// characters before keep their own weights, so the pair's weights start
// with theirs, and where those characters join into a contraction of their
// own, that contraction is asked for with its first character. The
// library's look-up per first character is exported but marked internal
// (its alphabetic index uses it): a library without it fails to build
// here, and the test PrefixRunHazards compares the answers with the whole
// list's.
struct PrefixHazards {
    bool unusable = false;
    std::vector<std::vector<std::int32_t>> weights;
};

const PrefixHazards& PrefixHazardsFor(const kvx::LocaleInfo& info, icu::Collator& collator)
{
    static std::mutex mutex;
    static auto* all = new std::unordered_map<std::uint32_t, std::unique_ptr<PrefixHazards>>();
    std::lock_guard<std::mutex> guard(mutex);
    std::unique_ptr<PrefixHazards>& entry = (*all)[info.ID];
    if (entry)
        return *entry;
    entry = std::make_unique<PrefixHazards>();
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(&collator);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet contractions;
    for (int b = 1; rules != nullptr && b < 256 && U_SUCCESS(status); ++b)
        rules->internalAddContractions(static_cast<UChar32>(rtl::Win1252ToUnicode(static_cast<unsigned char>(b))),
                                       contractions, status);
    if (rules == nullptr || U_FAILURE(status)) {
        entry->unusable = true;
        return *entry;
    }
    std::set<UChar32> hazards;
    icu::UnicodeSetIterator it(contractions);
    while (it.next()) {
        if (!it.isString())
            continue;
        const icu::UnicodeString& pair = it.getString();
        std::vector<std::int32_t> ends;   // the index after each character
        bool codePage = true;
        for (std::int32_t i = 0; i < pair.length(); i = pair.moveIndex32(i, 1)) {
            codePage = codePage && rtl::UnicodeToWin1252(static_cast<char32_t>(pair.char32At(i))) >= 0;
            ends.push_back(pair.moveIndex32(i, 1));
        }
        if (!codePage || ends.size() < 2)
            continue;   // never in a stored text
        const std::vector<std::int32_t> whole = PrimaryWeights(collator, pair);
        bool breaks = false;
        for (std::size_t j = 0; j + 1 < ends.size() && !breaks; ++j) {
            const std::vector<std::int32_t> head = PrimaryWeights(collator, pair.tempSubString(0, ends[j]));
            breaks = head.size() > whole.size() || !std::equal(head.begin(), head.end(), whole.begin());
        }
        if (!breaks)
            continue;
        for (std::size_t j = 0; j + 1 < ends.size(); ++j)
            hazards.insert(pair.char32At(j == 0 ? 0 : ends[j - 1]));
    }
    for (UChar32 c : hazards)
        entry->weights.push_back(PrimaryWeights(collator, icu::UnicodeString(c)));
    return *entry;
}

// Sort keys of code-page texts made from a table of each character's
// collation elements (their primary weights and case bits, as the
// collation library's element iterator gives them) instead of the
// library's sort key writer, which costs some thousands of instructions a
// text. The key: each element's primary weight as its rank among the
// weights of all code-page characters (one byte, or two where there are
// more than 255 of them), a zero byte, then each such element's case (0
// lower, 1 mixed, 2 upper): under primary strength with the case level the
// library orders two texts by their primary weights and then by the cases
// of the elements that have one, which is these bytes' order. That holds
// where a text's elements are its characters' elements one after the
// other: the locale's collation has no contraction of code-page characters
// (asked once per locale), and the table's order is then checked against
// the library's compare on a sample of texts; a locale that fails either
// keeps the library's keys.
struct TableSortKeys {
    static constexpr std::size_t MostElements = 8;
    bool usable = false;
    bool wide = false; // ranks of two bytes, high byte first
    struct Character {
        std::uint8_t count = 0;
        std::uint8_t ranks[2 * MostElements] = {};
        std::uint8_t cases[MostElements] = {};
    };
    std::array<Character, 256> characters;
};

void AppendTableSortKey(const TableSortKeys& table, const unsigned char* s, std::size_t n, std::string& out)
{
    const std::size_t start = out.size();
    if (!table.wide) {
        // Most texts: each character one element, a rank byte and a case
        // byte; a character of none or several goes the general way.
        out.resize(start + 2 * n + 1);
        char* ranks = out.data() + start;
        char* cases = ranks + n + 1;
        std::size_t i = 0;
        for (; i < n; ++i) {
            const TableSortKeys::Character& c = table.characters[s[i]];
            if (c.count != 1)
                break;
            ranks[i] = static_cast<char>(c.ranks[0]);
            cases[i] = static_cast<char>(c.cases[0]);
        }
        if (i == n) {
            ranks[n] = '\0';
            return;
        }
        out.resize(start);
    }
    std::size_t elements = 0;
    for (std::size_t i = 0; i < n; ++i)
        elements += table.characters[s[i]].count;
    const std::size_t width = table.wide ? 2 : 1;
    out.resize(start + elements * width + 1 + elements);
    char* ranks = out.data() + start;
    char* cases = ranks + elements * width + 1;
    ranks[elements * width] = '\0';
    // A character has an element or two: byte by byte, not a copy call each.
    for (std::size_t i = 0; i < n; ++i) {
        const TableSortKeys::Character& c = table.characters[s[i]];
        for (std::size_t k = 0; k < c.count * width; ++k)
            *ranks++ = static_cast<char>(c.ranks[k]);
        for (std::size_t k = 0; k < c.count; ++k)
            *cases++ = static_cast<char>(c.cases[k]);
    }
}

struct TableElement {
    std::uint32_t primary;
    std::uint8_t caseBits;
};

// The elements of one character with a primary weight; false when the
// iterator answers something this table cannot hold.
bool CharacterElements(icu::RuleBasedCollator& rules, unsigned char c, std::vector<TableElement>& out)
{
    std::unique_ptr<icu::CollationElementIterator> it(
        rules.createCollationElementIterator(icu::UnicodeString(static_cast<UChar32>(rtl::Win1252ToUnicode(c)))));
    if (!it)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    bool open = false;   // the last element read has a primary weight
    bool any = false;    // an element was read
    for (std::int32_t e = it->next(status); U_SUCCESS(status) && e != icu::CollationElementIterator::NULLORDER;
         e = it->next(status)) {
        const auto u = static_cast<std::uint32_t>(e);
        // A weight longer than the old element form holds continues in a
        // second element (its low byte's two top bits set, which the case
        // bits of a first element never are): its upper half is the
        // primary weight's lower half.
        if ((u & 0xC0) == 0xC0) {
            if (!any)
                return false;
            if (open)
                out.back().primary |= u >> 16;
            continue;
        }
        any = true;
        open = (u & 0xFFFF0000u) != 0;
        if (open)
            out.push_back({u & 0xFFFF0000u, static_cast<std::uint8_t>((u >> 6) & 3)});
    }
    return U_SUCCESS(status);
}

const TableSortKeys& TableSortKeysFor(const kvx::LocaleInfo& info, icu::Collator& collator)
{
    thread_local std::unordered_map<std::uint32_t, const TableSortKeys*> seen;
    const auto known = seen.find(info.ID);
    if (known != seen.end())
        return *known->second;
    static std::mutex mutex;
    static auto* all = new std::unordered_map<std::uint32_t, std::unique_ptr<TableSortKeys>>();
    std::lock_guard<std::mutex> guard(mutex);
    std::unique_ptr<TableSortKeys>& entry = (*all)[info.ID];
    if (!entry) {
        entry = std::make_unique<TableSortKeys>();
        auto* rules = dynamic_cast<icu::RuleBasedCollator*>(&collator);
        bool usable = rules != nullptr;
        // No contraction of code-page characters.
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet contractions;
        for (int b = 1; usable && b < 256 && U_SUCCESS(status); ++b)
            rules->internalAddContractions(static_cast<UChar32>(rtl::Win1252ToUnicode(static_cast<unsigned char>(b))),
                                           contractions, status);
        usable = usable && U_SUCCESS(status);
        icu::UnicodeSetIterator strings(contractions);
        while (usable && strings.next()) {
            if (!strings.isString())
                continue;
            const icu::UnicodeString& pair = strings.getString();
            bool codePage = true;
            for (std::int32_t i = 0; i < pair.length(); i = pair.moveIndex32(i, 1))
                codePage = codePage && rtl::UnicodeToWin1252(static_cast<char32_t>(pair.char32At(i))) >= 0;
            usable = !codePage;
        }
        std::array<std::vector<TableElement>, 256> elements;
        std::vector<std::uint32_t> weights;
        for (int b = 1; usable && b < 256; ++b) {
            usable = CharacterElements(*rules, static_cast<unsigned char>(b), elements[b]) &&
                     elements[b].size() <= TableSortKeys::MostElements;
            for (const TableElement& e : elements[b])
                weights.push_back(e.primary);
        }
        std::sort(weights.begin(), weights.end());
        weights.erase(std::unique(weights.begin(), weights.end()), weights.end());
        usable = usable && weights.size() < 0xFF00;
        entry->wide = weights.size() > 0xFF;
        for (int b = 1; usable && b < 256; ++b) {
            TableSortKeys::Character& c = entry->characters[b];
            c.count = static_cast<std::uint8_t>(elements[b].size());
            for (std::size_t k = 0; k < elements[b].size(); ++k) {
                // Ranks from 1, two-byte ones from 0x101: no rank's first
                // byte is the zero byte after them, which sorts first.
                const auto rank = static_cast<std::uint32_t>(
                    std::lower_bound(weights.begin(), weights.end(), elements[b][k].primary) - weights.begin() + 1 +
                    (entry->wide ? 0x100 : 0));
                if (entry->wide) {
                    c.ranks[2 * k] = static_cast<std::uint8_t>(rank >> 8);
                    c.ranks[2 * k + 1] = static_cast<std::uint8_t>(rank);
                } else {
                    c.ranks[k] = static_cast<std::uint8_t>(rank);
                }
                c.cases[k] = elements[b][k].caseBits;
            }
        }
        if (usable) {
            // The table's order against the library's on every character
            // alone and after each of a few others, neighbours in the
            // table's order compared.
            std::vector<std::string> texts;
            const char* seconds = "aAsS\xDF\xE4\xC4" "eE -'09zZhl\xAD\x96.";
            for (int b = 1; b < 256; ++b) {
                texts.emplace_back(1, static_cast<char>(b));
                for (const char* t = seconds; *t != '\0'; ++t)
                    texts.push_back(std::string(1, static_cast<char>(b)) + *t);
            }
            std::vector<std::pair<std::string, std::size_t>> keyed;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                std::string key;
                AppendTableSortKey(*entry, reinterpret_cast<const unsigned char*>(texts[i].data()), texts[i].size(),
                                   key);
                keyed.emplace_back(std::move(key), i);
            }
            std::sort(keyed.begin(), keyed.end());
            for (std::size_t i = 1; usable && i < keyed.size(); ++i) {
                const std::string& a = texts[keyed[i - 1].second];
                const std::string& b = texts[keyed[i].second];
                const int library = Collate(collator, a.data(), a.size(), b.data(), b.size());
                usable = keyed[i - 1].first == keyed[i].first ? library == 0 : library < 0;
            }
        }
        entry->usable = usable;
    }
    seen.emplace(info.ID, entry.get());
    return *entry;
}

// The code-page characters next to which an equal start of two texts is
// not skipped before the library compares the rest: every character of a
// contraction or prefix mapping that can occur in a stored text (one of
// code-page characters only), every character with a combining class, and
// the digits where the collation reads numbers. Between two other
// characters a text's collation elements are those of the text before
// followed by those of the text after, so an equal start orders nothing:
// the library itself skips an equal start this way, backing up over such
// characters, but only after both texts are widened whole. `usable` is
// false where the collation cannot be asked.
struct EqualStartSkip {
    bool usable = false;
    std::array<bool, 256> unsafe{};
};

// The skip of a locale: made with `make` when missing, else null.
const EqualStartSkip* EqualStartSkipOf(const kvx::LocaleInfo& info, icu::Collator* make)
{
    static std::mutex mutex;
    static auto* all = new std::unordered_map<std::uint32_t, std::unique_ptr<EqualStartSkip>>();
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = all->find(info.ID);
    if (found != all->end())
        return found->second.get();
    if (make == nullptr)
        return nullptr;
    icu::Collator& collator = *make;
    std::unique_ptr<EqualStartSkip>& entry = (*all)[info.ID];
    entry = std::make_unique<EqualStartSkip>();
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(&collator);
    UErrorCode status = U_ZERO_ERROR;
    // The whole list with the prefix mappings: a character that drops its
    // weight after another ("l" and the middle dot) is such a pair too.
    icu::UnicodeSet contractions;
    if (rules != nullptr)
        ucol_getContractionsAndExpansions(rules->toUCollator(), contractions.toUSet(), nullptr, true, &status);
    const bool numeric = U_SUCCESS(status) && collator.getAttribute(UCOL_NUMERIC_COLLATION, status) == UCOL_ON;
    if (rules == nullptr || U_FAILURE(status))
        return entry.get();
    icu::UnicodeSetIterator it(contractions);
    while (it.next()) {
        if (!it.isString())
            continue;
        // Only a pair of code-page characters can occur in a stored text.
        const icu::UnicodeString& text = it.getString();
        std::vector<int> bytes;
        for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
            bytes.push_back(rtl::UnicodeToWin1252(static_cast<char32_t>(text.char32At(i))));
        if (std::find(bytes.begin(), bytes.end(), -1) != bytes.end())
            continue;
        for (const int b : bytes)
            entry->unsafe[static_cast<std::size_t>(b)] = true;
    }
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<UChar32>(rtl::Win1252ToUnicode(static_cast<unsigned char>(b)));
        if (u_getCombiningClass(c) != 0 || u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0 ||
            (numeric && b >= '0' && b <= '9'))
            entry->unsafe[static_cast<std::size_t>(b)] = true;
    }
    entry->usable = true;
    return entry.get();
}

// The collator of a locale and case rule with its equal-start skip and,
// where the locale's sort keys come from the table, that table; the
// locale last asked for by this thread is taken without the look-ups (an
// index walk or a sort compares under one locale thousands of times). No
// collator: the engine's byte order. The skip asks the library for its
// whole list of contractions, some milliseconds of work: it is made once
// this thread has compared under the locale a few thousand times in a row
// (a sort of a short list or a lookup never pays for it), and taken from
// then on.
struct CompareCollation {
    icu::Collator* collator = nullptr;
    const EqualStartSkip* skip = nullptr;
    const TableSortKeys* table = nullptr;
};

constexpr std::uint32_t kEqualStartSkipAfter = 4096;

// The skip and table of a locale, made with `make` when missing (else left
// null).
void FindEqualStartSkip(const kvx::LocaleInfo& info, CompareCollation& c, icu::Collator* make)
{
    c.skip = EqualStartSkipOf(info, make);
    c.table = nullptr;
    if (c.skip == nullptr || !c.skip->usable)
        return;
    if (icu::Collator* cased = CollatorFor(info, false)) {
        const TableSortKeys& table = TableSortKeysFor(info, *cased);
        c.table = table.usable ? &table : nullptr;
    }
}

CompareCollation CompareCollationFor(std::uint32_t locale, bool ignoreCase)
{
    thread_local std::uint64_t lastKey = ~std::uint64_t{0};
    thread_local CompareCollation last;
    thread_local const kvx::LocaleInfo* lastInfo = nullptr;
    thread_local std::uint32_t uses = 0;
    const std::uint64_t key = (std::uint64_t{locale} << 1) | (ignoreCase ? 1u : 0u);
    if (key == lastKey) {
        if (last.skip == nullptr && last.collator != nullptr && ++uses == kEqualStartSkipAfter)
            FindEqualStartSkip(*lastInfo, last, last.collator);
        return last;
    }
    CompareCollation found;
    lastInfo = kvx::FindLocaleInfo(locale);
    if (lastInfo != nullptr) {
        found.collator = CollatorFor(*lastInfo, ignoreCase);
        if (found.collator != nullptr)
            FindEqualStartSkip(*lastInfo, found, nullptr);
    }
    last = found;
    lastKey = key;
    uses = 0;
    return found;
}

// A character's place among the primary weights, where it has exactly one
// element with a primary weight; 0 otherwise.
std::uint32_t SingleRank(const TableSortKeys& table, unsigned char c)
{
    const TableSortKeys::Character& e = table.characters[c];
    if (e.count != 1)
        return 0;
    return table.wide ? (std::uint32_t{e.ranks[0]} << 8) | e.ranks[1] : e.ranks[0];
}

// Collate after the texts' equal start, up to a character next to which
// nothing joins. Where the first characters after it have one element
// each, of different primary weights, those weights order the texts (under
// primary strength, with or without the case level, the first primary
// weight that differs decides) and the library is not asked.
int CollateAfterEqualStart(const CompareCollation& c, const char* s1, std::size_t n1, const char* s2, std::size_t n2)
{
    std::size_t p = 0;
    if (c.skip != nullptr && c.skip->usable) {
        const std::size_t n = std::min(n1, n2);
        while (p < n && s1[p] == s2[p])
            ++p;
        if (p == n1 && p == n2)
            return 0;
        const std::array<bool, 256>& unsafe = c.skip->unsafe;
        const auto at = [](const char* s, std::size_t i) { return static_cast<unsigned char>(s[i]); };
        while (p > 0 && (unsafe[at(s1, p - 1)] || (p < n1 && unsafe[at(s1, p)]) || (p < n2 && unsafe[at(s2, p)])))
            --p;
        if (c.table != nullptr && p < n1 && p < n2 && !unsafe[at(s1, p)] && !unsafe[at(s2, p)]) {
            const std::uint32_t r1 = SingleRank(*c.table, at(s1, p));
            const std::uint32_t r2 = SingleRank(*c.table, at(s2, p));
            if (r1 != 0 && r2 != 0 && r1 != r2)
                return r1 < r2 ? -1 : 1;
        }
    }
    return Collate(*c.collator, s1 + p, n1 - p, s2 + p, n2 - p);
}

} // namespace

std::uint32_t MakeLocaleID(std::uint32_t LangID, std::uint32_t SortID)
{
    return (SortID << 16) | (LangID & 0xFFFF);
}

std::uint32_t MakeLangID(std::uint32_t Primary, std::uint32_t Sub)
{
    return ((Sub << 10) & 0x3FFFF) | (Primary & 0xFF);
}

std::uint32_t PrimaryLangID(std::uint32_t ID) { return ID & 0x3FF; }

std::uint32_t SubLangID(std::uint32_t ID) { return (ID >> 10) & 0x3F; }

bool IsValidLocaleID(std::uint32_t LCID) { return kvx::FindLocaleInfo(LCID) != nullptr; }

int CompareLocaleText(std::uint32_t Locale, const char* S1, const char* S2, bool IgnoreCase,
                      std::uint16_t MaxLen)
{
    S1 = S1 != nullptr ? S1 : "";
    S2 = S2 != nullptr ? S2 : "";
    const CompareCollation collation = CompareCollationFor(Locale, IgnoreCase);
    if (collation.collator == nullptr)
        return CompareByteTexts(S1, S2, IgnoreCase, MaxLen != 0 ? MaxLen : std::strlen(S1) + 1);

    // With a length the texts need no terminator inside it (a key area
    // filled to its end, as a range's upper key is): never read past it.
    const std::size_t n1 = MaxLen != 0 ? strnlen(S1, MaxLen) : std::strlen(S1);
    const std::size_t n2 = MaxLen != 0 ? strnlen(S2, MaxLen) : std::strlen(S2);
    return CollateAfterEqualStart(collation, S1, n1, S2, n2);
}

void AppendLocaleSortKey(std::uint32_t Locale, const char* S, std::size_t N, std::string& Out)
{
    S = S != nullptr ? S : "";
    const std::size_t n = strnlen(S, N);
    const kvx::LocaleInfo* info = kvx::FindLocaleInfo(Locale);
    icu::Collator* collator = info != nullptr ? CollatorFor(*info, false) : nullptr;
    if (collator == nullptr) {
        Out.append(S, n);
        Out.push_back('\0');
        return;
    }
    const TableSortKeys& table = TableSortKeysFor(*info, *collator);
    if (table.usable) {
        AppendTableSortKey(table, reinterpret_cast<const unsigned char*>(S), n, Out);
        return;
    }
    char16_t small[InlineChars];
    std::u16string large;
    const char16_t* text = Widen(S, n, small, large);
    const std::size_t start = Out.size();
    Out.resize(start + 2 * n + 16);
    for (;;) {
        const auto room = static_cast<std::int32_t>(Out.size() - start);
        const std::int32_t needed = collator->getSortKey(text, static_cast<std::int32_t>(n),
                                                         reinterpret_cast<std::uint8_t*>(Out.data() + start), room);
        if (needed <= room) {
            Out.resize(start + static_cast<std::size_t>(needed));
            return;
        }
        Out.resize(start + static_cast<std::size_t>(needed));
    }
}

bool LocaleSortKeysFromTable(std::uint32_t Locale)
{
    const kvx::LocaleInfo* info = kvx::FindLocaleInfo(Locale);
    icu::Collator* collator = info != nullptr ? CollatorFor(*info, false) : nullptr;
    return collator != nullptr && TableSortKeysFor(*info, *collator).usable;
}

int CompareChar(std::uint32_t Locale, char C1, char C2)
{
    const kvx::LocaleInfo* info = kvx::FindLocaleInfo(Locale);
    icu::Collator* collator = info != nullptr ? CollatorFor(*info, false) : nullptr;
    if (collator == nullptr)
        return Sign(static_cast<unsigned char>(C1) - static_cast<unsigned char>(C2));
    return Collate(*collator, &C1, 1, &C2, 1);
}

int CompareBytes(const void* P1, const void* P2, std::uint16_t Count, bool Reverse)
{
    if (P1 == nullptr)
        return 1;
    if (P2 == nullptr)
        return -1;
    const auto* a = static_cast<const unsigned char*>(P1);
    const auto* b = static_cast<const unsigned char*>(P2);
    for (std::uint16_t i = 0; i < Count; ++i)
        if (a[i] != b[i])
            return (a[i] > b[i]) != Reverse ? 1 : -1;
    return 0;
}

int CompareTextAnsi(std::string_view S1, std::string_view S2) { return rtl::CompareText(S1, S2); }

void StrUpperLocale(std::uint32_t Locale, char* S) { MapInPlace(S, CaseMapsFor(Locale).upper); }

void StrLowerLocale(std::uint32_t Locale, char* S) { MapInPlace(S, CaseMapsFor(Locale).lower); }

int CompareLocalePrefixRun(std::uint32_t Locale, const char* Text, const char* Prefix)
{
    const kvx::LocaleInfo* info = kvx::FindLocaleInfo(Locale);
    icu::Collator* collator = info != nullptr ? CollatorFor(*info, true) : nullptr;
    if (collator == nullptr)
        return 0;
    const icu::UnicodeString text = WidenText(Text != nullptr ? Text : "");
    icu::UnicodeString bound = WidenText(Prefix != nullptr ? Prefix : "");
    UErrorCode status = U_ZERO_ERROR;
    if (collator->compare(text, bound, status) == UCOL_LESS)
        return -1;
    // U+FFFF weighs more than every character: the prefix followed by it
    // sorts after every text that begins with the prefix's weights.
    bound.append(static_cast<UChar>(0xFFFF));
    return collator->compare(text, bound, status) == UCOL_LESS ? 0 : 1;
}

bool LocalePrefixRunHoldsMatches(std::uint32_t Locale, const char* Prefix)
{
    const kvx::LocaleInfo* info = kvx::FindLocaleInfo(Locale);
    icu::Collator* collator = info != nullptr ? CollatorFor(*info, true) : nullptr;
    if (collator == nullptr)
        return false;
    const PrefixHazards& hazards = PrefixHazardsFor(*info, *collator);
    if (hazards.unusable)
        return false;
    if (hazards.weights.empty())
        return true;
    // A text's leading characters weigh as the prefix does; a hazard can
    // only end them when its weights end the prefix's (an ignorable one
    // can end them always).
    const std::vector<std::int32_t> prefix = PrimaryWeights(*collator, WidenText(Prefix != nullptr ? Prefix : ""));
    for (const std::vector<std::int32_t>& hazard : hazards.weights)
        if (hazard.size() <= prefix.size() && std::equal(hazard.rbegin(), hazard.rend(), prefix.rbegin()))
            return false;
    return true;
}
