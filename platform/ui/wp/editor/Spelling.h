// Word-processor layer: spell checking with hunspell's German dictionary
// (de_DE) plus two per-user word lists: the added words ("%UserName%_sp.adu")
// and the learned replacements ("%UserName%_sp.adl", lines "wrong=right").
// Lists are UTF-8, one entry a line, written through a temporary file and a
// rename; a damaged line is skipped when read. UI thread only.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class Hunspell;

namespace wp {

struct SpellPaths {
    QString affFile;   // hunspell affix file
    QString dicFile;   // hunspell word file
    QString userList;  // added words
    QString learnList; // learned replacements
};

// The login name that fills "%UserName%" ("Benutzer" when none is known).
QString SpellUserName();
// The folder of the word lists: portable, the program folder's parent +
// "Rechtschreibung/"; otherwise the application data folder + "Vantu
// Software/Rechtschreibung/". With a trailing "/".
QString SpellListFolder(bool portable, const QString& programDir);
// The German dictionary and the two lists of the current user.
SpellPaths StandardSpellPaths(bool portable, const QString& programDir);

// The checker's settings. Portable: the file "KVXRechtschreibung.cfg"
// beside the program; otherwise the program's settings key + the group
// "KVXRechtschreibung".
struct SpellOptions {
    bool checkWhileTyping = true;
    bool ignoreWithDigits = true;
    bool ignoreAllUpper = false;
};
std::unique_ptr<QSettings> OpenSpellSettings(bool portable, const QString& programDir,
                                             const QString& organization, const QString& application);
SpellOptions LoadSpellOptions(QSettings& settings);
void SaveSpellOptions(QSettings& settings, const SpellOptions& options);

// Word lists. Reading a missing file answers an empty list, and so does one
// that cannot be read or is larger than the bound for lists (16 MB); lines
// that are empty, not UTF-8 or hold blanks or control characters are
// skipped. Adding a word never writes over a list that could not be read.
// Writing answers false when the file could not be replaced.
QStringList ReadWordList(const QString& file);
bool WriteWordList(const QString& file, const QStringList& words);

class SpellChecker {
public:
    explicit SpellChecker(SpellPaths paths);
    ~SpellChecker();
    SpellChecker(const SpellChecker&) = delete;
    SpellChecker& operator=(const SpellChecker&) = delete;

    // False when the dictionary files could not be read (then every word is
    // taken as correct).
    bool IsLoaded() const { return hunspell_ != nullptr; }
    const SpellPaths& Paths() const { return paths_; }
    SpellOptions& Options() { return options_; }

    bool IsCorrect(const QString& word) const;
    // Learned replacements first, then hunspell's suggestions.
    QStringList Suggestions(const QString& word) const;
    // Adds a word to the user's list file and to this checker. False when
    // the list could not be read or written (the word is still taken for
    // this run).
    bool Add(const QString& word);
    // Takes a word as correct for this checker's life.
    void IgnoreAll(const QString& word);
    // Remembers a replacement in the learning list.
    bool Learn(const QString& wrong, const QString& right);

    // The misspelled words of a text: start and length of each.
    std::vector<std::pair<int, int>> Misspelled(const QString& text) const;
    // The words of a text: start and length (letters, with inner hyphens
    // and apostrophes).
    static std::vector<std::pair<int, int>> Words(const QString& text);

private:
    std::string Encode(const QString& word) const;
    QString Decode(const std::string& word) const;

    SpellPaths paths_;
    SpellOptions options_;
    std::unique_ptr<Hunspell> hunspell_;
    bool utf8_ = true;
    std::set<QString> ignored_;
    std::set<QString> added_;
    std::map<QString, QString> learned_;
};

} // namespace wp
