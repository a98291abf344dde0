// Spell checking with the real German dictionary and the per-user lists, and
// hyphenation with the real German patterns.
#include "platform/ui/wp/Hyphenation.h"
#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/editor/Spelling.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace wp {
namespace {

SpellPaths SpellPathsIn(const QString& folder)
{
    SpellPaths p = StandardSpellPaths(true, folder + "/prog");
    EXPECT_EQ(p.userList, QDir(folder).absolutePath() + "/Rechtschreibung/" + SpellUserName() + "_sp.adu");
    return p;
}

TEST(Spelling, OnlyTheWrongWordIsMarkedAddedWordsPersist)
{
    kvx::test::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    SpellChecker sc(SpellPathsIn(root));
    ASSERT_TRUE(sc.IsLoaded());
    const QString text = QStringLiteral("Das Dokumnet ist gut");
    const auto bad = sc.Misspelled(text);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(text.mid(bad[0].first, bad[0].second), QStringLiteral("Dokumnet"));
    EXPECT_TRUE(sc.Suggestions(QStringLiteral("Dokumnet")).contains(QStringLiteral("Dokument")));

    ASSERT_TRUE(sc.Add(QStringLiteral("Dokumnet")));
    EXPECT_TRUE(ReadWordList(sc.Paths().userList).contains(QStringLiteral("Dokumnet")));
    SpellChecker fresh(SpellPathsIn(root));
    EXPECT_TRUE(fresh.Misspelled(text).empty());
    EXPECT_TRUE(fresh.IsCorrect(QStringLiteral("Dokumnet")));
    EXPECT_FALSE(fresh.IsCorrect(QStringLiteral("Hauss")));
}

TEST(Spelling, IgnoreLearnAndOptions)
{
    kvx::test::TempDir dir;
    SpellChecker sc(SpellPathsIn(QString::fromStdString(dir.path())));
    EXPECT_FALSE(sc.IsCorrect(QStringLiteral("Strase")));
    sc.IgnoreAll(QStringLiteral("Strase"));
    EXPECT_TRUE(sc.IsCorrect(QStringLiteral("Strase")));
    ASSERT_TRUE(sc.Learn(QStringLiteral("Hauss"), QStringLiteral("Haus")));
    SpellChecker fresh(sc.Paths());
    EXPECT_FALSE(fresh.IsCorrect(QStringLiteral("Strase"))) << "ignoring lasts one checker only";
    EXPECT_EQ(fresh.Suggestions(QStringLiteral("Hauss")).value(0), QStringLiteral("Haus"));
    EXPECT_TRUE(fresh.IsCorrect(QStringLiteral("Abc123")));
    fresh.Options().ignoreWithDigits = false;
    EXPECT_FALSE(fresh.IsCorrect(QStringLiteral("Abc123")));
    EXPECT_TRUE(fresh.IsCorrect(QStringLiteral("Über"))) << "umlauts through the dictionary's encoding";
}

TEST(Spelling, WordListSkipsDamagedLinesAndReplacesTheFile)
{
    kvx::test::TempDir dir;
    const QString file = QString::fromStdString(dir.path()) + "/a/b/liste.adu";
    EXPECT_TRUE(ReadWordList(file).isEmpty());
    ASSERT_TRUE(WriteWordList(file, {"eins", "zwei"}));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\xff\xfe kaputt\n\nmit blank\nfünf\r\n");
    f.close();
    EXPECT_EQ(ReadWordList(file), QStringList({"eins", "zwei", "fünf"}));
    ASSERT_TRUE(WriteWordList(file, {"drei"}));
    EXPECT_EQ(ReadWordList(file), QStringList({"drei"}));
    EXPECT_EQ(QDir(QString::fromStdString(dir.path()) + "/a/b").entryList(QDir::Files),
              QStringList({"liste.adu"})) << "no temporary file left";
}

TEST(Spelling, SettingsPlaces)
{
    kvx::test::TempDir dir;
    const QString prog = QString::fromStdString(dir.path());
    {
        auto s = OpenSpellSettings(true, prog, "Vantu", "KVX");
        SpellOptions o;
        o.ignoreAllUpper = true;
        SaveSpellOptions(*s, o);
    }
    EXPECT_TRUE(QFile::exists(prog + "/KVXRechtschreibung.cfg"));
    auto s = OpenSpellSettings(true, prog, "Vantu", "KVX");
    EXPECT_TRUE(LoadSpellOptions(*s).ignoreAllUpper);
    auto reg = OpenSpellSettings(false, prog, "Vantu", "KVX");
    EXPECT_EQ(reg->group(), QStringLiteral("KVXRechtschreibung"));
    EXPECT_TRUE(SpellListFolder(false, prog).endsWith("/Vantu Software/Rechtschreibung/"));
}

TEST(Hyphenation, GermanWordsBreakAtSyllables)
{
    Hyphenator h;
    ASSERT_TRUE(h.IsLoaded());
    const struct {
        const char* word;
        const char* marked;
    } cases[] = {
        {"Silbentrennung", "Sil-ben-tren-nung"},
        {"Adressbuch", "Adress-buch"},
        {"ist", "ist"},
        {"Straße", "Stra-ße"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.Marked(QString::fromUtf8(c.word)), QString::fromUtf8(c.marked)) << c.word;
    EXPECT_TRUE(h.Points(QStringLiteral("Ωμέγαλέξη")).empty());
    Hyphenator none(QStringLiteral("/nicht/da.dic"));
    EXPECT_FALSE(none.IsLoaded());
    EXPECT_TRUE(none.Points(QStringLiteral("Silbentrennung")).empty());
}

// A narrow column of long words: hyphenated, the lines fill up with word
// parts, so the paragraph needs fewer lines and looks different.
TEST(Hyphenation, LayoutHyphenatesByOptionOrParagraph)
{
    auto render = [](bool option, bool paragraph, int* lines) {
        Document d;
        Section& s = d.sections.front();
        s.pageWidth = 4000;
        s.marginLeft = s.marginRight = 720;
        Paragraph p;
        p.items.push_back(Inline::Run(QStringLiteral(
            "Die Silbentrennung der Rechtschreibprüfung trennt Donaudampfschifffahrtsgesellschaften "
            "und Versicherungsunterlagen nach Silben.")));
        if (paragraph)
            p.attrs[Hyphenation] = 1;
        s.body.push_back(Block::Of(p));
        Layout l(d);
        LayoutOptions o;
        o.hyphenation = option;
        l.SetOptions(o);
        l.Update();
        *lines = l.LineCount();
        QImage img(400, 1700, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter painter(&img);
        l.PaintPage(painter, 0, img.rect(), 144, 144, PaintMode::Screen);
        return img;
    };
    int plain = 0, byOption = 0, byParagraph = 0;
    const QImage a = render(false, false, &plain);
    const QImage b = render(true, false, &byOption);
    const QImage c = render(false, true, &byParagraph);
    EXPECT_LT(byOption, plain);
    EXPECT_EQ(byOption, byParagraph);
    EXPECT_NE(a, b);
    EXPECT_EQ(b, c);
}

} // namespace
} // namespace wp
