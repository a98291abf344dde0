// Word-processor layer: automatic hyphenation with libhyphen and the German
// patterns of hyphen-de ("hyph_de_DE.dic"). A pattern file is loaded once
// per process and shared; UI thread only.
#pragma once

#include <QString>

#include <vector>

namespace wp {

// The German pattern file of the system.
QString DefaultHyphenPatterns();

class Hyphenator {
public:
    // Loads the patterns (the system's German ones when `patternFile` is
    // empty); IsLoaded tells whether that worked.
    explicit Hyphenator(const QString& patternFile = {});
    ~Hyphenator();
    Hyphenator(const Hyphenator&) = delete;
    Hyphenator& operator=(const Hyphenator&) = delete;

    bool IsLoaded() const { return dict_ != nullptr; }
    // The positions inside `word` before which a hyphen may break it (at
    // least two letters on each side); empty for words the patterns cannot
    // take (characters outside Latin-1) or without patterns.
    std::vector<int> Points(const QString& word) const;
    // The word with `mark` at every point.
    QString Marked(const QString& word, QChar mark = QLatin1Char('-')) const;

private:
    void* dict_ = nullptr;
};

} // namespace wp
