// Engine base library: LIKE and mask matching.
#include "engine/foundation/text/Like.h"

#include "engine/foundation/locale/Locale.h"
#include "platform/rtl/Win1252.h"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Which bytes a language's collation weighs alike (accents not counting,
// case counting), one answer per pair asked once: a LIKE tests the
// pattern's characters against every text byte it passes, and a collation
// call per byte costs more than the rest of the record's evaluation. The
// collation of two single bytes depends on the language alone, so a
// table per language serves every thread; its entries are filled as pairs
// are first asked (0 not yet known, 1 alike, 2 not).
class TSameCharTable {
public:
    explicit TSameCharTable(std::uint32_t language) : FLanguage(language) {}
    bool Same(char A, char B)
    {
        std::atomic<std::uint8_t>& known =
            FPairs[static_cast<std::size_t>(static_cast<unsigned char>(A)) * 256u + static_cast<unsigned char>(B)];
        std::uint8_t answer = known.load(std::memory_order_relaxed);
        if (answer == 0) {
            answer = CompareChar(FLanguage, A, B) == 0 ? 1 : 2;
            known.store(answer, std::memory_order_relaxed);
        }
        return answer == 1;
    }
    std::uint32_t Language() const { return FLanguage; }

private:
    std::uint32_t FLanguage;
    std::array<std::atomic<std::uint8_t>, 256 * 256> FPairs{};
};

TSameCharTable& SameCharTableOf(std::uint32_t Language)
{
    thread_local TSameCharTable* last = nullptr;
    if (last != nullptr && last->Language() == Language)
        return *last;
    static std::mutex guard;
    static std::map<std::uint32_t, std::unique_ptr<TSameCharTable>> tables;
    const std::lock_guard<std::mutex> lock(guard);
    std::unique_ptr<TSameCharTable>& table = tables[Language];
    if (!table)
        table = std::make_unique<TSameCharTable>(Language);
    last = table.get();
    return *table;
}

bool SameChar(std::uint32_t Language, char A, char B)
{
    if (A == B || Language == 0)
        return A == B;
    return SameCharTableOf(Language).Same(A, B);
}

bool SameMaskChar(bool CaseSensitive, char A, char B)
{
    if (CaseSensitive)
        return A == B;
    return rtl::UpCase(static_cast<unsigned char>(A)) == rtl::UpCase(static_cast<unsigned char>(B));
}

bool MatchMask(std::string_view Text, std::string_view Mask, char Wildcard, bool SQLWildcards,
               bool CaseSensitive, char Escape, bool HasEscape)
{
    for (;;) {
        if (Mask.size() == 1 && Mask[0] == Wildcard)
            return true;
        if (Text.empty())
            return Mask.empty();
        if (Mask.empty())
            return false;
        if (HasEscape && Mask[0] == Escape && Mask.size() >= 2) {
            if (!SameMaskChar(CaseSensitive, Mask[1], Text[0]))
                return false;
            Text.remove_prefix(1);
            Mask.remove_prefix(2);
            continue;
        }
        if (Mask[0] == Wildcard) {
            if (MatchMask(Text, Mask.substr(1), Wildcard, SQLWildcards, CaseSensitive, Escape, HasEscape))
                return true;
            Text.remove_prefix(1);
            continue;
        }
        if (!(SQLWildcards && Mask[0] == '_') && !SameMaskChar(CaseSensitive, Mask[0], Text[0]))
            return false;
        Text.remove_prefix(1);
        Mask.remove_prefix(1);
    }
}

} // namespace

bool StrLikeMatch(std::uint32_t Locale, const char* Text, const char* Pattern, char Escape)
{
    if (!Text || !Pattern)
        return false;
    const std::uint32_t language = Locale & 0xFFFF;
    const char* t = Text;
    const char* p = Pattern;
    const char* savedP = nullptr; // the last "%" and the text position it was tried at
    const char* savedT = nullptr;
    for (;;) {
        if (p[0] == '%' && p[1] == '\0' && Escape != '%')
            return true;
        bool mismatch = false;
        if (*t == '\0') {
            // Trailing unescaped "%"s match the empty rest.
            while (*p == '%' && Escape != '%')
                ++p;
            if (*p == '\0')
                return true;
            mismatch = true;
        } else if (Escape != '\0' && *p == Escape) {
            ++p;
            if (*p != '\0' && SameChar(language, *t, *p)) {
                ++t;
                ++p;
            } else {
                mismatch = true;
            }
        } else if (*p == '%') {
            savedP = p;
            savedT = t;
            ++p;
            // By byte value the run can only end where the text holds the
            // next literal character: the bytes before it are passed in one
            // search (each would fail its comparison and come back here).
            if (language == 0 && *p != '\0' && *p != '%' && *p != '_' && (Escape == '\0' || *p != Escape)) {
                const char* next = std::strchr(t, *p);
                if (next == nullptr)
                    return false;
                t = next;
                savedT = next;
            }
        } else if (*p == '_') {
            ++t;
            ++p;
        } else if (*p != '\0' && SameChar(language, *t, *p)) {
            ++t;
            ++p;
        } else {
            mismatch = true;
        }
        if (mismatch) {
            if (!savedP || *savedT == '\0')
                return false;
            p = savedP;
            t = savedT + 1;
            savedP = nullptr;
        }
    }
}

bool MatchesLikePattern(std::string_view Text, std::string_view Mask, bool SQLWildcards,
                        bool CaseSensitive, std::string_view Escape)
{
    return MatchMask(Text, Mask, SQLWildcards ? '%' : '*', SQLWildcards, CaseSensitive,
                     Escape.empty() ? '\0' : Escape[0], !Escape.empty());
}
