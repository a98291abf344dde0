// Engine base library: the pattern matchers. StrLikeMatch is the LIKE
// operator of filters and SQL ("%" any run, "_" any one character, an
// optional escape byte); MatchesLikePattern matches the server's user-name
// and client-address masks and the file masks of in-memory files. Both are
// stateless and callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

// True when Pattern covers the whole Text. Characters compare under Locale
// (only its low 16 bits, the language, count): with 0 by byte value, else
// case-sensitive with accents not counting. Escape (0 for none) makes the
// next pattern character literal. Trailing "%"s also match an empty rest.
// Keeps one backtrack point; never recurses.
bool StrLikeMatch(std::uint32_t Locale, const char* Text, const char* Pattern, char Escape);

// Mask matching: the wildcard is "*" (or "%" with SQLWildcards, which also
// makes "_" match any one character; "?" is always literal). Characters
// compare exactly or, unless CaseSensitive, through the engine's case map.
// An Escape character (empty for none) makes the next mask character
// literal. A rest of two or more wildcards does not match an empty text.
// Meant for short masks.
bool MatchesLikePattern(std::string_view Text, std::string_view Mask, bool SQLWildcards,
                        bool CaseSensitive, std::string_view Escape);
