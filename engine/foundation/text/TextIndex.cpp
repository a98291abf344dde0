// Text-index word splitting with its defaults and filter hooks.
#include "engine/foundation/text/TextIndex.h"

#include "engine/foundation/locale/Locale.h"

#include <algorithm>

// Splits a text buffer into a sorted list of distinct words for indexing. QUELDABuildWordList
// walks the bytes, passes each finished word through the token hook and adds it by binary search,
// where a repeat finds its existing entry. The text hook is a separate step that the splitter does
// not call, so a caller runs it beforehand. The default stop words are likewise only handed out,
// not removed from a list here.
std::size_t TQUELDAWordList::Add(const std::string& word, std::uint32_t value, bool& isNew)
{
    auto compare = [this](const std::string& a, const std::string& b) {
        return CompareLocaleText(FLocaleID, a.c_str(), b.c_str(), true, 0);
    };
    auto it = std::lower_bound(FEntries.begin(), FEntries.end(), word,
                               [&](const TEntry& e, const std::string& w) { return compare(e.Word, w) < 0; });
    // lower_bound stops at the first entry not less than the word, so a non-zero compare there
    // proves that no entry equals it. A repeat leaves the stored spelling and value untouched.
    isNew = it == FEntries.end() || compare(it->Word, word) != 0;
    if (isNew)
        it = FEntries.insert(it, TEntry{word, value});
    return static_cast<std::size_t>(it - FEntries.begin());
}

std::string QUELDATextIndexFilter(const TQUELDATextIndexHooks& hooks, const std::string& tableName,
                                  const std::string& fieldName, const std::string& text)
{
    if (!hooks.OnTextIndexFilter)
        return text;
    // The hook edits a copy, so one that raises halfway through its changes cannot leave a partly
    // edited text behind.
    std::string filtered = text;
    try {
        hooks.OnTextIndexFilter(tableName, fieldName, filtered);
    } catch (...) {
        return text;
    }
    return filtered;
}

bool QUELDATextIndexTokenFilter(const TQUELDATextIndexHooks& hooks, const std::string& tableName,
                                const std::string& fieldName, const std::string& token)
{
    if (!hooks.OnTextIndexTokenFilter)
        return true;
    bool include = true;
    try {
        hooks.OnTextIndexTokenFilter(tableName, fieldName, token, include);
    } catch (...) {
        // The word is kept even if the hook had set include to false before raising.
        return true;
    }
    return include;
}

void QUELDABuildWordList(const TQUELDATextIndexHooks& hooks, const std::string& tableName,
                         const std::string& fieldName, const char* wordBuffer, std::uint32_t wordBufferSize,
                         TQUELDAWordList& wordList, const TQUELDACharSet& spaceChars,
                         const TQUELDACharSet& includeChars, bool occurrences, bool partialWords)
{
    wordList.Clear();
    std::string word;
    std::uint32_t wordPos = 0;
    auto endWord = [&] {
        if (word.empty())
            return;
        if (QUELDATextIndexTokenFilter(hooks, tableName, fieldName, word)) {
            bool isNew = false;
            std::size_t i = wordList.Add(word, occurrences ? 1 : wordPos, isNew);
            // A word starts at 1 and counts up to 65535, then stays there. Without occurrences the
            // first offset is kept: "cat dog cat" gives cat 0 and dog 4.
            if (!isNew && occurrences && wordList.ValueAt(i) < 65535)
                ++wordList.ValueAt(i);
        }
        word.clear();
    };
    for (std::uint32_t i = 0; i < wordBufferSize; ++i) {
        // The cast keeps bytes from 128 up as indexes 128 to 255; a signed char would turn them
        // negative.
        const auto c = static_cast<unsigned char>(wordBuffer[i]);
        const bool partialStar = partialWords && c == '*';
        if (spaceChars.test(c) && !partialStar) {
            endWord();
            continue;
        }
        // Bytes past the length limit are dropped until a space byte ends the word, so the rest of
        // a long word does not start a new one.
        if ((includeChars.test(c) || partialStar) && word.size() < QUELDAMaxWordLength) {
            if (word.empty())
                wordPos = i;
            word.push_back(static_cast<char>(c));
        }
    }
    // A text that does not end in a space byte still has its last word pending here.
    endWord();
}

TQUELDACharSet QUELDAGetDefaultTextIndexSpaceChars()
{
    TQUELDACharSet s;
    for (int c = 1; c <= 32; ++c)
        s.set(c);
    // Going through std::string leaves out the literal's terminating zero, which would otherwise
    // join the set. The apostrophe is in neither default set, so "don't" becomes "dont".
    for (unsigned char c : std::string("*+,-./:;<=>\\`"))
        s.set(c);
    return s;
}

TQUELDACharSet QUELDAGetDefaultTextIndexIncludeChars()
{
    TQUELDACharSet s;
    for (int c = 'A'; c <= 'Z'; ++c)
        s.set(c);
    for (int c = 'a'; c <= 'z'; ++c)
        s.set(c);
    for (int c = '0'; c <= '9'; ++c)
        s.set(c);
    s.set('_');
    for (int c = 128; c <= 254; ++c)
        s.set(c);
    return s;
}

void QUELDAGetDefaultTextIndexParams(std::vector<std::string>& stopWordsList, TQUELDACharSet& textSpaceChars,
                                     TQUELDACharSet& textIncludeChars)
{
    stopWordsList.assign({"A", "AN", "AND", "BE", "FOR", "HOW", "IN", "IS", "IT", "OF", "ON", "OR", "THAT", "THE",
                          "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"});
    textSpaceChars = QUELDAGetDefaultTextIndexSpaceChars();
    textIncludeChars = QUELDAGetDefaultTextIndexIncludeChars();
}
