// Word-processor layer: hunspell behind the spell checker, the per-user word
// lists and the checker's settings.
#include "platform/ui/wp/editor/Spelling.h"

#include "platform/ui/system/WholeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <hunspell/hunspell.hxx>

#include <cerrno>
#include <optional>

namespace wp {

// The result names the files of StandardSpellPaths, so each login name gets its own pair of lists.
// USER is asked first, then LOGNAME, and the fixed name last, so the result is not empty.
QString SpellUserName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("LOGNAME");
    if (name.isEmpty())
        name = QStringLiteral("Benutzer");
    return name;
}

// StandardSpellPaths appends a bare file name to the result, so both branches must end in a slash.
// Portable with the program in "/opt/app/bin", cdUp leaves "/opt/app" and the lists go to
// "/opt/app/Rechtschreibung/".
QString SpellListFolder(bool portable, const QString& programDir)
{
    if (portable) {
        QDir dir(programDir);
        dir.cdUp();
        return dir.absolutePath() + QStringLiteral("/Rechtschreibung/");
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data + QStringLiteral("/Vantu Software/Rechtschreibung/");
}

SpellPaths StandardSpellPaths(bool portable, const QString& programDir)
{
    SpellPaths p;
    p.affFile = QStringLiteral("/usr/share/hunspell/de_DE.aff");
    p.dicFile = QStringLiteral("/usr/share/hunspell/de_DE.dic");
    const QString folder = SpellListFolder(portable, programDir);
    QString adu = QStringLiteral("%UserName%_sp.adu");
    QString adl = QStringLiteral("%UserName%_sp.adl");
    // For the user "anna" the two names become "anna_sp.adu" and "anna_sp.adl".
    adu.replace(QStringLiteral("%UserName%"), SpellUserName());
    adl.replace(QStringLiteral("%UserName%"), SpellUserName());
    p.userList = folder + adu;
    p.learnList = folder + adl;
    return p;
}

std::unique_ptr<QSettings> OpenSpellSettings(bool portable, const QString& programDir,
                                             const QString& organization, const QString& application)
{
    if (portable)
        return std::make_unique<QSettings>(programDir + QStringLiteral("/KVXRechtschreibung.cfg"),
                                           QSettings::IniFormat);
    auto s = std::make_unique<QSettings>(organization, application);
    // The group stays open on the returned object. LoadSpellOptions and SaveSpellOptions can thus
    // use the same bare keys for the portable file and for the shared settings.
    s->beginGroup(QStringLiteral("KVXRechtschreibung"));
    return s;
}

SpellOptions LoadSpellOptions(QSettings& settings)
{
    // The defaults of a fresh SpellOptions are the fallback values, so a key that was not saved
    // yet keeps its default, such as true for CheckWhileTyping.
    SpellOptions o;
    o.checkWhileTyping = settings.value(QStringLiteral("CheckWhileTyping"), o.checkWhileTyping).toBool();
    o.ignoreWithDigits = settings.value(QStringLiteral("IgnoreWithDigits"), o.ignoreWithDigits).toBool();
    o.ignoreAllUpper = settings.value(QStringLiteral("IgnoreAllUpper"), o.ignoreAllUpper).toBool();
    return o;
}

void SaveSpellOptions(QSettings& settings, const SpellOptions& options)
{
    settings.setValue(QStringLiteral("CheckWhileTyping"), options.checkWhileTyping);
    settings.setValue(QStringLiteral("IgnoreWithDigits"), options.ignoreWithDigits);
    settings.setValue(QStringLiteral("IgnoreAllUpper"), options.ignoreAllUpper);
    // Writes the values out at once instead of waiting for Qt to do it later.
    settings.sync();
}

// The one rule for what may stand on a line, applied when reading, when writing and to new words.
// A line break inside a word would turn it into two entries, which is why blanks and control
// characters are refused. The length of 1 to 100 counts UTF-16 units.
static bool SpValidLine(const QString& line)
{
    if (line.isEmpty() || line.size() > 100)
        return false;
    for (QChar c : line)
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter)
            return false;
    return true;
}

// The words of a list file; an empty list for a missing file, nothing
// for one that cannot be read or is past the bound for lists (a list that
// is not read must not be written over with the one word added).
static std::optional<QStringList> SpReadWordList(const QString& file)
{
    QStringList out;
    const ui::WholeFileRead read = ui::ReadWholeFile(file, ui::WholeFileKind::List);
    if (!read.Read())
        return read.error == ENOENT ? std::optional<QStringList>(out) : std::nullopt;
    const QList<QByteArray> lines = read.bytes.split('\n');
    for (QByteArray raw : lines) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        // A new decoder for each line keeps a damaged line from affecting the next one. The
        // decoding happens on the conversion to QString, so hasError means something only after
        // it.
        QStringDecoder dec(QStringDecoder::Utf8);
        const QString line = dec.decode(raw);
        if (dec.hasError() || !SpValidLine(line))
            continue;
        out << line;
    }
    return out;
}

// Treats an unreadable list like an empty one, which is enough for loading. Code that writes the
// list back has to call SpReadWordList, as Add does, to tell the two apart.
QStringList ReadWordList(const QString& file)
{
    return SpReadWordList(file).value_or(QStringList());
}

bool WriteWordList(const QString& file, const QStringList& words)
{
    // The folder may not exist before the first word is saved.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const QString& w : words) {
        if (!SpValidLine(w))
            continue;
        f.write(w.toUtf8());
        f.write("\n");
    }
    // The old list stays in place until this call replaces it. A write that failed above makes
    // commit answer false, so the single writes need no check.
    return f.commit();
}

// Loads the dictionary if both files exist, then the user's words and the replacements. Without
// the files hunspell_ stays null, but the lists are still read.
SpellChecker::SpellChecker(SpellPaths paths) : paths_(std::move(paths))
{
    if (QFile::exists(paths_.affFile) && QFile::exists(paths_.dicFile)) {
        hunspell_ = std::make_unique<Hunspell>(QFile::encodeName(paths_.affFile).constData(),
                                               QFile::encodeName(paths_.dicFile).constData());
        // Must be settled before the words below are added, because Encode picks the byte encoding
        // by utf8_.
        utf8_ = QString::fromStdString(hunspell_->get_dict_encoding()).toUpper() == QStringLiteral("UTF-8");
    }
    for (const QString& w : ReadWordList(paths_.userList)) {
        added_.insert(w);
        if (hunspell_)
            hunspell_->add(Encode(w));
    }
    for (const QString& line : ReadWordList(paths_.learnList)) {
        // Only the first "=" splits the line: "teh=the" has it at 3 and gives "teh" and "the".
        // Lines with nothing before or after it are passed over.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && eq + 1 < line.size())
            learned_[line.left(eq)] = line.mid(eq + 1);
    }
}

// Defined here because destroying the unique_ptr needs the full Hunspell class, which the header
// only declares.
SpellChecker::~SpellChecker() = default;

std::string SpellChecker::Encode(const QString& word) const
{
    return utf8_ ? word.toStdString() : word.toLatin1().toStdString();
}

QString SpellChecker::Decode(const std::string& word) const
{
    return utf8_ ? QString::fromStdString(word) : QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
}

bool SpellChecker::IsCorrect(const QString& word) const
{
    if (word.isEmpty() || !hunspell_ || ignored_.count(word) || added_.count(word))
        return true;
    // A word without a lower-case letter counts as all upper, so "2024" does too. With the default
    // options "A4" passes for its digit, while "NATO" still goes to hunspell.
    bool digits = false, lower = false;
    for (QChar c : word) {
        digits = digits || c.isDigit();
        lower = lower || c.isLower();
    }
    if ((digits && options_.ignoreWithDigits) || (!lower && options_.ignoreAllUpper))
        return true;
    return hunspell_->spell(Encode(word));
}

QStringList SpellChecker::Suggestions(const QString& word) const
{
    QStringList out;
    auto it = learned_.find(word);
    if (it != learned_.end())
        out << it->second;
    if (hunspell_)
        for (const std::string& s : hunspell_->suggest(Encode(word))) {
            const QString q = Decode(s);
            if (!out.contains(q))
                out << q;
        }
    return out;
}

bool SpellChecker::Add(const QString& word)
{
    if (!SpValidLine(word))
        return false;
    // Done before the file is touched, so that a failing list does not undo it for this run.
    added_.insert(word);
    if (hunspell_)
        hunspell_->add(Encode(word));
    // The file is read again rather than written from added_, which keeps words that got into it
    // after this checker was built.
    std::optional<QStringList> read = SpReadWordList(paths_.userList);
    if (!read)
        return false;
    QStringList& words = *read;
    if (!words.contains(word))
        words << word;
    return WriteWordList(paths_.userList, words);
}

void SpellChecker::IgnoreAll(const QString& word)
{
    ignored_.insert(word);
}

bool SpellChecker::Learn(const QString& wrong, const QString& right)
{
    // The constructor splits at the first "=", so a wrong word that holds one could not be read
    // back.
    if (!SpValidLine(wrong) || !SpValidLine(right) || wrong.contains(QLatin1Char('=')))
        return false;
    learned_[wrong] = right;
    QStringList lines;
    for (const auto& [k, v] : learned_)
        lines << k + QLatin1Char('=') + v;
    return WriteWordList(paths_.learnList, lines);
}

std::vector<std::pair<int, int>> SpellChecker::Words(const QString& text)
{
    std::vector<std::pair<int, int>> out;
    const int n = static_cast<int>(text.size());
    int i = 0;
    while (i < n) {
        if (!text[i].isLetterOrNumber()) {
            ++i;
            continue;
        }
        // The character at i is a letter or digit, so j moves at least one on and the outer loop
        // always advances. "Haus-Tür 3x-" gives (0, 8) and (9, 2): a hyphen or apostrophe belongs
        // to a word only if a letter follows it.
        int j = i;
        while (j < n && (text[j].isLetterOrNumber() ||
                         ((text[j] == QLatin1Char('-') || text[j] == QLatin1Char('\'')) && j + 1 < n &&
                          text[j + 1].isLetter())))
            ++j;
        out.emplace_back(i, j - i);
        i = j;
    }
    return out;
}

// The pairs from Words are passed on unchanged, so starts and lengths count UTF-16 units of
// `text`.
std::vector<std::pair<int, int>> SpellChecker::Misspelled(const QString& text) const
{
    std::vector<std::pair<int, int>> out;
    for (const auto& w : Words(text))
        if (!IsCorrect(text.mid(w.first, w.second)))
            out.push_back(w);
    return out;
}

} // namespace wp
