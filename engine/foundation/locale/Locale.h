// Engine locales: locale identifiers, text and character compares under a
// locale, and case mapping under a locale. Texts are zero-terminated
// Windows-1252 bytes. Locale 0 ("ANSI Standard") means plain byte order and the
// engine's own case map; an identifier that is not installed behaves like 0.
// Every routine is thread-safe; compares return -1, 0 or 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// SortID in the high word, the language identifier's low 16 bits in the low word.
std::uint32_t MakeLocaleID(std::uint32_t LangID, std::uint32_t SortID);
// Sub-language shifted left 10 (kept to 18 bits), or the primary language's low 8 bits.
std::uint32_t MakeLangID(std::uint32_t Primary, std::uint32_t Sub);
std::uint32_t PrimaryLangID(std::uint32_t ID);
std::uint32_t SubLangID(std::uint32_t ID);

// True when the locale is installed (LocaleTable.h); false for 0, which
// is the engine's own order and needs no system locale.
bool IsValidLocaleID(std::uint32_t LCID);

// Compares two texts. Under a locale: linguistic order in which accents do
// not count, punctuation does, and case counts unless IgnoreCase (lower case
// first); MaxLen 0 compares whole texts, otherwise the first MaxLen
// characters of each. Locale 0: unsigned bytes, through the engine's upper
// case when IgnoreCase, over MaxLen bytes or S1's length plus its terminating
// zero when MaxLen is 0, and never past a terminator both texts share.
int CompareLocaleText(std::uint32_t Locale, const char* S1, const char* S2, bool IgnoreCase,
                      std::uint16_t MaxLen);
// Appends to Out the sort key of the first N bytes of S (up to a zero byte)
// with case: compared as unsigned bytes, with the shorter key first where one
// is the other's start, two keys order as CompareLocaleText without
// IgnoreCase orders their texts. Under locale 0 the key is the text's bytes
// and a terminating zero.
void AppendLocaleSortKey(std::uint32_t Locale, const char* S, std::size_t N, std::string& Out);
// True when AppendLocaleSortKey makes the locale's keys from a table of its
// characters' collation weights (the locale's collation has no contraction
// of code-page characters) rather than through the collation library.
bool LocaleSortKeysFromTable(std::uint32_t Locale);
// Where Text lies against the run of texts that begin with Prefix in the
// locale's order without case (the order every index on a text field keeps
// at its first level, with or without case): -1 before the run, 0 in it
// (Text's leading characters weigh as Prefix does), 1 after it. Under
// locale 0, or one without a collation, every text is in the run.
int CompareLocalePrefixRun(std::uint32_t Locale, const char* Text, const char* Prefix);
// True when every text whose first characters equal Prefix without case
// (CompareLocaleText without case, MaxLen the prefix's length) lies in
// Prefix's run: the locale has a collation and none of its contractions
// that weigh a character pair otherwise than its characters apart can
// begin inside the prefix's end. False under locale 0.
bool LocalePrefixRunHoldsMatches(std::uint32_t Locale, const char* Prefix);
// Compares one character each: under a locale as CompareLocaleText with case,
// under locale 0 by byte value.
int CompareChar(std::uint32_t Locale, char C1, char C2);
// Compares up to Count unsigned bytes, stopping at the first difference: 1 when
// P1 is null (-1 when only P2 is); otherwise 0 when equal, else 1 when P1's
// byte is greater and -1 when smaller, both negated when Reverse.
int CompareBytes(const void* P1, const void* P2, std::uint16_t Count, bool Reverse);
// Compares two names ignoring case through the engine's case map (names never
// use a linguistic order, so sorted name lists stay consistent everywhere).
int CompareTextAnsi(std::string_view S1, std::string_view S2);

// Maps the zero-terminated text S in place, one character to one character:
// under a locale its linguistic case mapping (a character whose partner is
// missing from the code page, or is more than one character, stays), under
// locale 0 the engine's case map.
void StrUpperLocale(std::uint32_t Locale, char* S);
void StrLowerLocale(std::uint32_t Locale, char* S);
