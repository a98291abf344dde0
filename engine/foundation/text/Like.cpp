// Engine base library: LIKE and mask matching.
#include "engine/foundation/text/Like.h"

#include "engine/foundation/locale/Locale.h"
#include "platform/rtl/Win1252.h"

namespace {

bool SameChar(std::uint32_t Language, char A, char B)
{
    if (A == B || Language == 0)
        return A == B;
    return CompareChar(Language, A, B) == 0;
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
