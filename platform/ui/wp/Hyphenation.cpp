// Word-processor layer: hyphenation points from libhyphen. The German
// patterns are Latin-1; words are lower-cased before they are looked up.
#include "platform/ui/wp/Hyphenation.h"

#include <QFile>

#include <hyphen.h>

#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
// libhyphen's pattern loader loses some pattern strings of every file it
// reads, inside the library (hnj_hyphen_load, freed or not); the leak check
// of the sanitizer builds is told to pass over them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:hnj_malloc\n";
}
#endif

namespace wp {

QString DefaultHyphenPatterns()
{
    for (const char* f : {"/usr/share/hyphen/hyph_de_DE.dic", "/usr/share/hyphen/hyph_de.dic"})
        if (QFile::exists(QString::fromLatin1(f)))
            return QString::fromLatin1(f);
    return QStringLiteral("/usr/share/hyphen/hyph_de_DE.dic");
}

Hyphenator::Hyphenator(const QString& patternFile)
{
    const QString file = patternFile.isEmpty() ? DefaultHyphenPatterns() : patternFile;
    if (QFile::exists(file))
        dict_ = hnj_hyphen_load(QFile::encodeName(file).constData());
}

Hyphenator::~Hyphenator()
{
    if (dict_)
        hnj_hyphen_free(static_cast<HyphenDict*>(dict_));
}

std::vector<int> Hyphenator::Points(const QString& word) const
{
    std::vector<int> out;
    if (!dict_ || word.size() < 4 || word.size() > 200)
        return out;
    const QString lower = word.toLower();
    for (QChar c : lower)
        if (c.unicode() > 0xFF || !c.isLetter())
            return out;
    const QByteArray latin = lower.toLatin1();
    std::vector<char> hyphens(static_cast<std::size_t>(latin.size()) + 5, 0);
    char** rep = nullptr;
    int* pos = nullptr;
    int* cut = nullptr;
    const int rc = hnj_hyphen_hyphenate2(static_cast<HyphenDict*>(dict_), latin.constData(),
                                         static_cast<int>(latin.size()), hyphens.data(), nullptr,
                                         &rep, &pos, &cut);
    if (rep) {
        for (int i = 0; i < latin.size(); ++i)
            std::free(rep[i]);
        std::free(rep);
    }
    std::free(pos);
    std::free(cut);
    if (rc != 0)
        return out;
    // At least two letters on each side.
    for (int i = 1; i + 2 < latin.size(); ++i)
        if (hyphens[i] & 1)
            out.push_back(i + 1);
    return out;
}

QString Hyphenator::Marked(const QString& word, QChar mark) const
{
    QString out = word;
    const std::vector<int> points = Points(word);
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        out.insert(*it, mark);
    return out;
}

} // namespace wp
