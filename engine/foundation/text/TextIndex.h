// Text-index word splitting of the engine manager: the words of a text for
// a full-text index, with the default space and include characters and stop
// words, and the replaceable text and word filters.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TQUELDACharSet = std::bitset<256>;

// Words of one text, sorted ignoring case under the list's locale, each
// word once. Value is the word's count (with occurrences) or the offset of
// its first occurrence.
class TQUELDAWordList {
public:
    explicit TQUELDAWordList(std::uint32_t localeID = 0) : FLocaleID(localeID) {}
    struct TEntry {
        std::string Word;
        std::uint32_t Value = 0;
    };
    void Clear() { FEntries.clear(); }
    // Index of the word's entry; `isNew` tells whether it was just added.
    std::size_t Add(const std::string& word, std::uint32_t value, bool& isNew);
    const std::vector<TEntry>& Entries() const { return FEntries; }
    std::size_t Count() const { return FEntries.size(); }
    std::uint32_t& ValueAt(std::size_t i) { return FEntries[i].Value; }

private:
    std::uint32_t FLocaleID;
    std::vector<TEntry> FEntries;
};

// Hooks; a hook that raises is ignored (the text or word is used as it is).
using TQUELDATextIndexFilterEvent =
    std::function<void(const std::string& tableName, const std::string& fieldName, std::string& textToIndex)>;
using TQUELDATextIndexTokenFilterEvent = std::function<void(
    const std::string& tableName, const std::string& fieldName, const std::string& token, bool& include)>;

struct TQUELDATextIndexHooks {
    TQUELDATextIndexFilterEvent OnTextIndexFilter;
    TQUELDATextIndexTokenFilterEvent OnTextIndexTokenFilter;
};

// Longest word collected; longer words are cut to this many characters.
inline constexpr std::size_t QUELDAMaxWordLength = 60;

// Splits `text` into `wordList` (cleared first). Bytes in spaceChars end a
// word; other bytes join it when in includeChars and are dropped otherwise.
// With partialWords "*" is a word byte. Each word passes the token filter.
void QUELDABuildWordList(const TQUELDATextIndexHooks& hooks, const std::string& tableName,
                         const std::string& fieldName, const char* wordBuffer, std::uint32_t wordBufferSize,
                         TQUELDAWordList& wordList, const TQUELDACharSet& spaceChars,
                         const TQUELDACharSet& includeChars, bool occurrences, bool partialWords);

// The 22 default stop words and the default space and include characters.
void QUELDAGetDefaultTextIndexParams(std::vector<std::string>& stopWordsList, TQUELDACharSet& textSpaceChars,
                                     TQUELDACharSet& textIncludeChars);
TQUELDACharSet QUELDAGetDefaultTextIndexSpaceChars();
TQUELDACharSet QUELDAGetDefaultTextIndexIncludeChars();

// The text to index (the filter hook's result, or the text unchanged).
std::string QUELDATextIndexFilter(const TQUELDATextIndexHooks& hooks, const std::string& tableName,
                                  const std::string& fieldName, const std::string& text);
// Whether a word is indexed (true without a hook or when the hook raises).
bool QUELDATextIndexTokenFilter(const TQUELDATextIndexHooks& hooks, const std::string& tableName,
                                const std::string& fieldName, const std::string& token);
