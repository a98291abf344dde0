// The locales the engine can sort by on this system: each engine locale
// identifier (low 16 bits the language, high 16 bits the sort) with the
// collation locale that serves it and the long and abbreviated language names
// the engine's locale list shows. An identifier missing here is not installed.
#pragma once

#include <cstdint>
#include <vector>

namespace kvx {

struct LocaleInfo {
    std::uint32_t ID;
    const char* CollationName; // locale name for the collation library
    const char* Name;          // long language name, Windows-1252
    const char* ShortName;     // abbreviated language name
};

// The entry of ID; null when the identifier is unknown (also for 0, the
// engine's own byte order, which needs no system locale).
const LocaleInfo* FindLocaleInfo(std::uint32_t ID);

// The identifiers of the installed locales with their default sort, in table
// order (alternative sorts such as the German phone book are not listed).
std::vector<std::uint32_t> SystemLocaleIDs();

} // namespace kvx
