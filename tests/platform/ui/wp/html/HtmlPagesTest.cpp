// HTML pages and the text a browser shows of them: each page is read alone,
// opened as a file named ".html" and pasted from the clipboard, and the
// three must agree; every document read also saves as RTF and as native
// text and reads back the same. Then what a page may make the program read
// (its style sheets only beside an opened page, nothing of the computer
// else), the character set where browsers find it, and pages nested many
// thousands deep.
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "platform/ui/wp/html/HtmlPageFiles.h"
#include "platform/ui/wp/html/HtmlTree.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/platform/ui/wp/WpFixtures.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace wp {
namespace {

std::string HpText(const Document& d)
{
    return test::BlocksText(d.sections.at(0).body).toStdString();
}

// The page read alone, opened from a file "seite.html" and pasted (the
// clipboard's HTML through the editor); all three show the same text.
// Answers the page read alone.
Document HpShown(const QByteArray& page, bool paste = true)
{
    const Document alone = test::ExpectRoundTrips(LoadHtml(page), page);
    kvx::test::TempDir dir;
    const std::string file = dir.file("seite.html");
    kvx::test::writeFile(file, page.toStdString());
    const Document opened = LoadFile(QString::fromStdString(file));
    EXPECT_TRUE(opened == alone) << page.toStdString() << "\n" << HpText(opened);
    if (paste) {
        RichEdit ed;
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("text/html"), page);
        QApplication::clipboard()->setMimeData(mime);
        ed.Paste();
        // (After a table at the end the editor keeps a paragraph of its own.)
        QString pasted = ed.Doc().PlainText();
        if (!alone.PlainText().endsWith(QStringLiteral("\r\n")) && pasted.endsWith(QStringLiteral("\r\n")))
            pasted.chop(2);
        EXPECT_EQ(pasted, alone.PlainText()) << page.toStdString();
    }
    return alone;
}

// The runs of a paragraph (links' runs in their place) as "text:style".
std::string HpRuns(const Paragraph& p)
{
    QStringList out;
    std::vector<const Inline*> todo;
    for (auto it = p.items.rbegin(); it != p.items.rend(); ++it)
        todo.push_back(&*it);
    while (!todo.empty()) {
        const Inline* i = todo.back();
        todo.pop_back();
        if (i->kind == Inline::Text)
            out << i->text + QLatin1Char(':') + QString::number(i->attr.style);
        for (auto it = i->content.rbegin(); it != i->content.rend(); ++it)
            todo.push_back(&*it);
    }
    return out.join(QLatin1Char('|')).toStdString();
}

TEST(HtmlPages, TextABrowserShowsIsRead)
{
    const struct {
        const char* page;
        const char* text;
    } cases[] = {
        // A link element, wherever it stands, holds no text.
        {"<p>Vor</p><link rel=\"preload\" href=\"font.woff2\" as=\"font\"><p>Hallo Welt, wichtiger Text</p>",
         "Vor/Hallo Welt, wichtiger Text"},
        {"<link rel=\"stylesheet\" href=\"stil.css\"><p>Hallo</p>", "Hallo"},
        // Text in the head shows where a browser ends the head.
        {"<html><head><title>Titel</title><b>fett</b> im Kopf</head><body><p>Rumpf</p></body></html>",
         "fett im Kopf/Rumpf"},
        {"<html><head><p>Absatz im Kopf</head><body><p>Rumpf</p></body></html>", "Absatz im Kopf/Rumpf"},
        {"<html><head><script>var s = \"<body>\";</script><title>T</title></head><body><p>Rumpf</p></body></html>",
         "Rumpf"},
        // Text in a table outside its cells goes before the table.
        {"<table>Pflege<tr><td>Name</td><td>Ort</td></tr></table>", "Pflege/[Name|Ort]"},
        {"<table><tr><td>A</td></tr>dazwischen<tr><td>B</td></tr></table><p>nach</p>", "dazwischen/[A]/[B]/nach"},
        // "</br>" is a line break.
        {"<p>A</br>B</p>", "A\nB"},
        // Text areas, <xmp> and <plaintext> hold text, no markup.
        {"<p>Feld: <textarea>a <b>fett</b> &amp; c</textarea></p>", "Feld: a <b>fett</b> & c"},
        {"<xmp><b>x</b> &amp;</xmp><p>y</p>", "<b>x</b> &amp;/y"},
        {"<p>vor</p><plaintext><b>x</b></plaintext>", "vor/<b>x</b></plaintext>"},
        // No blank at the end of a line, also not from the line break after
        // </html>; text after it still shows.
        {"<p>Text</p></html>\n", "Text"},
        {"<p>Text </p>\n</body>\n</html>\n\n", "Text"},
        {"<p>Text</p></html>\nNachtrag", "Text/Nachtrag"},
        // A line break that ends a line shows no empty line after it.
        {"<div>a<br></div><div><br></div><div>b<br><br></div>", "a//b\n"},
        // Blanks as browsers collapse them, across elements.
        {"<p>  viel   Raum <b> fett </b> hier  </p>", "viel Raum fett hier"},
        // A closed list shows its chosen entry.
        {"<p>Wahl: <select><option>eins<option selected>zwei</select></p>", "Wahl: zwei"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HpText(HpShown(c.page)), c.text) << c.page;
}

TEST(HtmlPages, CharacterReferencesAsBrowsersReadThem)
{
    const Document d = HpShown("<p>a&nbsp;b &nbspc &copy 2024 &amp Co &check; &auml;rger &notit; "
                               "&#0;&#xD800;&#x110000;&#128; &#x41</p>"
                               "<p><a href=\"x?a=1&copy=2&amp;b=3&lang\">L</a></p>");
    EXPECT_EQ(QString::fromStdString(HpText(d)),
              QString::fromUtf16(u"a\u00A0b \u00A0c © 2024 & Co ✓ ärger ¬it; \uFFFD\uFFFD\uFFFD€ A/L"));
    // In an attribute an old name without ";" before "=" or a letter stays
    // as written.
    const Inline& link = d.sections[0].body.at(1).par.items.at(0);
    ASSERT_EQ(link.kind, Inline::Hyperlink);
    EXPECT_EQ(link.name, QString::fromUtf16(u"x?a=1&copy=2&b=3&lang"));
}

TEST(HtmlPages, ListsCountFromTheirStartAndValues)
{
    const struct {
        const char* page;
        const char* text;
    } cases[] = {
        {"<ol start=3><li>a<li>b</ol>", "3.\ta/4.\tb"},
        {"<ol><li>a<li value=10>b<li>c</ol>", "1.\ta/10.\tb/11.\tc"},
        {"<ol type=a start=26><li>z<li>aa</ol>", "z.\tz/aa.\taa"},
        {"<ol type=I start=4><li>vier</ol>", "IV.\tvier"},
        {"<ol start=\"-1\"><li>a<li>b</ol>", "-1.\ta/0.\tb"},
        {"<ul><li>a<ol start=7><li>b</ol><li>c</ul>", "•\ta/7.\tb/•\tc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HpText(HpShown(c.page)), c.text) << c.page;
}

// Text that a browser does not show: e-mails' hidden preview lines,
// templates, sheets for print only.
TEST(HtmlPages, HiddenTextIsNotShown)
{
    const char* const pages[] = {
        "<p>Sichtbar</p><div style=\"display:none\">Vorschauzeile</div><p>Ende</p>",
        "<p>Sichtbar</p><p hidden>versteckt</p><p>Ende</p>",
        "<p>Sichtbar</p><template><p>Vorlage</p></template><p>Ende</p>",
        ("<style>.preheader{display:none !important}</style><p>Sichtbar</p>"
         "<span class=\"preheader\" style=\"display:block\">Vorschau</span><p>Ende</p>"),
        "<style media=\"print\">p{display:none}</style><p>Sichtbar</p><p>Ende</p>",
        "<style>@media print { .x { display:none } }</style><p class=x>Sichtbar</p><p>Ende</p>",
        "<style>@media screen { .y { display:none } }</style><p>Sichtbar</p><p class=y>nur Druck</p><p>Ende</p>",
        "<p>Sichtbar</p><p style=\"visibility:hidden\">unsichtbar</p><p>Ende</p>",
    };
    for (const char* page : pages)
        EXPECT_EQ(HpText(HpShown(page)), "Sichtbar/Ende") << page;
}

// Misnested formatting elements keep their formats where a browser keeps
// them.
TEST(HtmlPages, MisnestedFormattingKeepsItsFormat)
{
    const Document d = HpShown("<p><i>kursiv <b>beides</i> fett</b> normal</p><b>1<p>2</b>3</p>");
    const auto& body = d.sections[0].body;
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(HpRuns(body[0].par), "kursiv :2|beides:3| fett:1| normal:0");
    EXPECT_EQ(HpRuns(body[1].par), "1:1");
    EXPECT_EQ(HpRuns(body[2].par), "2:1|3:0");
}

// What the boxes of block elements give a paragraph: first-line and
// hanging indents, right margins, spacing, background colour.
TEST(HtmlPages, ParagraphBoxesAreTaken)
{
    const struct {
        const char* page;
        std::map<int, int> attrs;
    } cases[] = {
        {"<p style=\"text-indent:18pt\">a</p>", {{IndentFirst, 360}}},
        {"<p class=MsoListParagraphCxSpFirst style='margin-left:36.0pt;text-indent:-18.0pt'>1.<span "
         "style='font:7.0pt \"Times New Roman\"'>&nbsp;&nbsp; </span>Eins</p>",
         {{IndentLeft, 720}, {IndentFirst, -360}}},
        {"<div style=\"text-indent:1cm\"><p>geerbt</p></div>", {{IndentFirst, 567}}},
        {"<p style=\"margin-right:1cm\">a</p>", {{IndentRight, 567}}},
        {"<p style=\"margin:6pt 0 12pt\">a</p>", {{SpaceBefore, 120}, {SpaceAfter, 240}}},
        {"<style>p.k{margin-top:3pt;padding-bottom:2pt}</style><p class=k>a</p>",
         {{SpaceBefore, 60}, {SpaceAfter, 40}}},
        {"<p style=\"background-color:#ffff00\">a</p>", {{BGColor, 0xFFFF00}}},
        {"<div style=\"background:#e0e0e0 url(x.png) no-repeat\"><p>a</p></div>", {{BGColor, 0xE0E0E0}}},
        {"<blockquote>a</blockquote>", {{IndentLeft, 600}, {IndentRight, 600}}},
    };
    for (const auto& c : cases) {
        const Document d = HpShown(c.page);
        ASSERT_FALSE(d.sections[0].body.empty()) << c.page;
        EXPECT_EQ(d.sections[0].body[0].par.attrs, c.attrs) << c.page;
    }
}

// A rule marked !important beats the style attribute; one marked so in
// the attribute beats it again.
TEST(HtmlPages, ImportantRulesBeatTheStyleAttribute)
{
    const Document d = HpShown(
        "<style>p{color:#008000 !important; font-weight:bold} #b{color:#0000ff !important}</style>"
        "<p style=\"color:#ff0000; font-weight:normal\">a</p><p id=b style=\"color:#ff0000 !important\">b</p>"
        "<p class=c style=\"color:#ff0000\">c</p>");
    const auto& body = d.sections[0].body;
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[0].par.items.at(0).attr.color, 0x008000);
    EXPECT_EQ(body[0].par.items.at(0).attr.style & csBold, 0);
    EXPECT_EQ(body[1].par.items.at(0).attr.color, 0xFF0000);
    EXPECT_EQ(body[2].par.items.at(0).attr.color, 0x008000);
}

// An empty paragraph saved as a page reads back empty; other writers'
// pages write one as a no-break space alone (browsers show an empty line),
// which reads as an empty paragraph too. Other no-break spaces stay.
TEST(HtmlPages, EmptyParagraphsReadBackEmpty)
{
    Document d;
    auto& body = d.sections.front().body;
    body.clear();
    body.push_back(Block::Of(test::Par(QStringLiteral("oben"))));
    body.push_back(Block::Of(Paragraph{}));
    body.push_back(Block::Of(Paragraph{}));
    body.push_back(Block::Of(test::Par(QStringLiteral("unten"))));
    Table t;
    Row r;
    Cell filled, empty;
    filled.blocks.push_back(Block::Of(test::Par(QStringLiteral("Zelle"))));
    empty.blocks.push_back(Block::Of(Paragraph{}));
    r.cells = {filled, empty};
    t.rows.push_back(r);
    body.push_back(Block::Of(t));
    const Document back = LoadHtml(SaveHtml(d));
    EXPECT_EQ(HpText(back), "oben///unten/[Zelle|]");
    EXPECT_TRUE(back.sections[0].body.at(1).par.items.empty());

    const struct {
        const char* page;
        const char16_t* text;
    } cases[] = {
        {"<p>a</p><p>&nbsp;</p><p>b</p>", u"a//b"},
        {"<p>a</p><p> &#160; </p><p>b</p>", u"a//b"},
        {"<p class=MsoNormal>a</p><p class=MsoNormal><o:p>&nbsp;</o:p></p><p class=MsoNormal>b</p>", u"a//b"},
        {"<p>a</p><table><tr><td>&nbsp;</td><td>x</td></tr></table>", u"a/[|x]"},
        {"<p>a</p><p>&nbsp;&nbsp;</p>", u"a/  "},
        {"<p>a&nbsp;</p><p>&nbsp;b</p>", u"a / b"},
        {"<p><b>&nbsp;</b>x</p>", u" x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString::fromStdString(HpText(HpShown(c.page))), QString::fromUtf16(c.text)) << c.page;
}

// A text saved as a page reads back as it was: line breaks inside a
// paragraph (an address block), paragraphs of only blanks, a tab or a line
// break, empty ones, and blanks at the start, at the end and several in a
// row, in the body and in a table cell alike.
TEST(HtmlPages, SavedTextReadsBackWithItsLinesAndBlanks)
{
    CharAttr bold;
    bold.style = csBold;
    Paragraph acrossRuns;
    acrossRuns.items = {Inline::Run(QStringLiteral("fett "), bold), Inline::Run(QStringLiteral(" normal"))};
    // (Links in a page are blue and underlined unless the page says
    // otherwise.)
    CharAttr link;
    link.style = csUnderline;
    link.color = 0x0000FF;
    Paragraph linked;
    linked.items = {Inline::Run(QStringLiteral("vor ")),
                    Inline::Field(Inline::Hyperlink, QStringLiteral("https://x.test"), {Inline::Run(QStringLiteral(" Ziel\n"), link)})};
    const struct {
        const char* name;
        std::vector<Paragraph> pars;
    } cases[] = {
        {"Anschrift", {test::Par(QStringLiteral("Herr Max Muster\nMusterstraße 1\n12345 Stadt"))}},
        {"nur Leerzeichen", {test::Par(QStringLiteral("   "))}},
        {"ein Leerzeichen", {test::Par(QStringLiteral(" "))}},
        {"nur Tab", {test::Par(QStringLiteral("\t"))}},
        {"nur Zeilenumbruch", {test::Par(QStringLiteral("\n"))}},
        {"zwei Zeilenumbrüche", {test::Par(QStringLiteral("\n\n"))}},
        {"leere Absätze", {Paragraph{}, Paragraph{}}},
        {"Umbruch am Ende", {test::Par(QStringLiteral("Zeile\n"))}},
        {"Umbruch am Anfang", {test::Par(QStringLiteral("\nZeile"))}},
        {"Leerzeile", {test::Par(QStringLiteral("a\n\nb"))}},
        {"Leerzeichen um den Umbruch", {test::Par(QStringLiteral("a \n b"))}},
        {"vorn, hinten, mehrere", {test::Par(QStringLiteral("  vorn")), test::Par(QStringLiteral("hinten  ")),
                                   test::Par(QStringLiteral("a   b"))}},
        {"Tabs im Text", {test::Par(QStringLiteral("Name:\tMax\t\tMuster"))}},
        {"über Läufe", {acrossRuns}},
        {"Verweis", {linked}},
    };
    for (const auto& c : cases) {
        for (const bool inCell : {false, true}) {
            Document d;
            auto& body = d.sections.front().body;
            body.clear();
            std::vector<Block> blocks{Block::Of(test::Par(QStringLiteral("vorher")))};
            for (const Paragraph& p : c.pars)
                blocks.push_back(Block::Of(p));
            blocks.push_back(Block::Of(test::Par(QStringLiteral("nachher"))));
            if (inCell) {
                Table t;
                Row r;
                Cell cell;
                cell.attrs[COLWIDTH] = 4000;
                cell.blocks = blocks;
                r.cells.push_back(cell);
                t.rows.push_back(r);
                body.push_back(Block::Of(t));
                body.push_back(Block::Of(test::Par(QStringLiteral("Ende"))));
            } else {
                body = blocks;
            }
            const QByteArray html = SaveHtml(d);
            const Document back = LoadHtml(html);
            EXPECT_TRUE(back == d) << c.name << (inCell ? " (Zelle)" : "") << "\n" << html.toStdString() << "\n"
                                   << SaveNative(back).toStdString();
        }
    }
}

int HpTableDepth(const std::vector<Block>& blocks)
{
    int deepest = 0;
    for (const Block& b : blocks)
        if (b.kind == Block::Tab)
            for (const Row& r : b.table.rows)
                for (const Cell& c : r.cells)
                    deepest = std::max(deepest, 1 + HpTableDepth(c.blocks));
    return deepest;
}

// Tables nested deeper than the model keeps them (and RTF reads them) keep
// their text in the deepest table's cell.
TEST(HtmlPages, TablesNestedDeeperThanTheModelKeepTheirText)
{
    for (const int depth : {16, 17, 25}) {
        QByteArray page;
        QStringList levels;
        for (int i = 1; i <= depth; ++i) {
            page += "<table><tr><td>Ebene " + QByteArray::number(i);
            levels << QStringLiteral("Ebene %1").arg(i);
        }
        for (int i = 1; i <= depth; ++i)
            page += "</td><td>rechts</td></tr></table>";
        const Document d = HpShown(page, false);
        EXPECT_EQ(HpTableDepth(d.sections[0].body), std::min(depth, 16)) << depth;
        const QString text = d.PlainText();
        for (const QString& level : levels)
            EXPECT_TRUE(text.contains(level)) << depth << " " << level.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("rechts")), depth) << depth;
    }
}

// Loading takes time in proportion to the page, not to the square of its
// depth (bench/WpBench.cpp measures it); here the pages' text and formats.
TEST(HtmlPages, DeeplyNestedPagesLoadWhole)
{
    const int n = 20000;
    const Document divs = LoadHtml("<body>" + QByteArray("<div>").repeated(n) + "tief" +
                                   QByteArray("</div>").repeated(n) + "<p>danach</p>");
    EXPECT_EQ(HpText(divs), "tief/danach");
    const Document bold = LoadHtml(QByteArray("<b>").repeated(n) + "fett" + QByteArray("</b>").repeated(n) + " normal");
    ASSERT_EQ(bold.sections[0].body.size(), 1u);
    EXPECT_EQ(HpRuns(bold.sections[0].body[0].par), "fett:1| normal:0");
    const Document mixed = LoadHtml(QByteArray("<div><b><i><span>").repeated(n / 4) + "x");
    EXPECT_EQ(HpRuns(mixed.sections[0].body.at(0).par), "x:3");
    const Document quotes = LoadHtml(QByteArray("<blockquote>").repeated(n) + "zitiert");
    EXPECT_EQ(AttrValue(quotes.sections[0].body.at(0).par.attrs, IndentLeft), 31680);
}

// Text inside elements opened deeper than the tree goes keeps its order
// and the blanks and paragraph breaks between its words (those elements
// stand beside the deepest one, and what follows them goes after them).
TEST(HtmlPages, TextBeyondTheDeepestElementKeepsItsOrderAndBlanks)
{
    const struct {
        const char* inner;
        const char16_t* shallow;   // the text in a page of ten <div>
        const char16_t* deep;      // the text beyond the deepest element
    } cases[] = {
        {"<table><tr><td>zelle</td><td>zwei</td></tr></table>nach", u"[zelle|zwei]/nach", u"zelle/zwei/nach"},
        {"<span>zelle</span> <span>zwei</span> nach", u"zelle zwei nach", u"zelle zwei nach"},
        {"<b>zelle</b> zwei <i>nach</i>", u"zelle zwei nach", u"zelle zwei nach"},
        {"<p>zelle</p><p>zwei</p>nach", u"zelle/zwei/nach", u"zelle/zwei/nach"},
        {"<ul><li>zelle<li>zwei</ul>nach", u"\u2022\tzelle/\u2022\tzwei/nach", u"\u2022\tzelle/\u2022\tzwei/nach"},
        {"<h1>zelle</h1>zwei<hr>nach", u"zelle/zwei//nach", u"zelle/zwei//nach"},
        {"zelle<br>zwei nach", u"zelle\nzwei nach", u"zelle/\nzwei nach"},
    };
    for (const auto& c : cases) {
        for (const int depth : {10, kMaxHtmlTreeDepth + 8, kMaxHtmlTreeDepth + 300}) {
            const QByteArray page = QByteArray("<div>").repeated(depth) + c.inner;
            const Document d = HpShown(page, false);
            EXPECT_EQ(QString::fromStdString(HpText(d)), QString::fromUtf16(depth < 100 ? c.shallow : c.deep))
                << c.inner << " " << depth;
        }
    }
}

// The character set: a byte-order mark, else a <meta> as the tokenizer
// reads the first 1,024 bytes, else the first <meta> of the head, else
// UTF-8 where the bytes are UTF-8, else Windows-1252.
TEST(HtmlCharset, FoundWhereBrowsersFindIt)
{
    const QByteArray cyrillic = "\xD1\xFA\xE5\xF8\xFC \xE6\xE5 \xE5\xF9\xB8";   // "Съешь же ещё"
    const QByteArray utf8 = "Gr\xC3\xBC\xC3\x9F" "e";
    const QByteArray padding = "<style>/*" + QByteArray(1100, 'x') + "*/</style>";
    const struct {
        QByteArray page;
        const char* charset;
        const char16_t* text;
    } cases[] = {
        {"<meta charset = \"windows-1251\"><p>" + cyrillic, "windows-1251", u"Съешь же ещё"},
        {"<META CHARSET=windows-1251><p>" + cyrillic, "windows-1251", u"Съешь же ещё"},
        {"<!-- <meta charset=\"windows-1251\"> --><meta charset=\"utf-8\"><p>" + utf8, "utf-8", u"Grüße"},
        {"<!-- <meta charset=\"windows-1251\"> --><p>" + utf8, "", u"Grüße"},
        {"<html><head><script>document.write(\"<body>\");</script>" + padding +
             "<meta charset=\"windows-1251\"></head><body><p>" + cyrillic,
         "windows-1251", u"Съешь же ещё"},
        {"<html><head><title>" + padding + "<meta charset=windows-1251></title></head><p>" + utf8, "", u"Grüße"},
        {"<meta name=\"description\" content=\"text/html; charset=windows-1251\"><p>" + utf8, "", u"Grüße"},
        {"<meta content=\"text/html; charset=koi8-r\" http-equiv=\"Content-Type\"><p>\xF0\xD2\xC9\xD7\xC5\xD4",
         "koi8-r", u"Привет"},
        {"<meta charset=\"unbekannt\"><meta charset=\"windows-1251\"><p>" + cyrillic, "windows-1251",
         u"Съешь же ещё"},
        {"<meta charset=\"iso-8859-1\"><p>\x80 \xE4", "iso-8859-1", u"€ ä"},
        {"<meta charset=\"utf-16\"><p>" + utf8, "utf-16", u"Grüße"},
        {"\xEF\xBB\xBF<meta charset=\"windows-1251\"><p>" + utf8, "windows-1251", u"Grüße"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HtmlMetaCharset(c.page), c.charset) << c.page.toStdString();
        EXPECT_EQ(QString::fromStdString(HpText(HpShown(c.page, false))), QString::fromUtf16(c.text))
            << c.page.toStdString();
    }
}

// Only the encodings browsers know are taken from a page's label: UTF-7 and
// EBCDIC are no encodings of a page (the bytes read as if none were
// named), and the labels of those browsers no longer decode name the
// replacement encoding, whose whole text is one U+FFFD. Each label of the
// others reads as its encoding.
TEST(HtmlCharset, OnlyTheEncodingsBrowsersKnow)
{
    const struct {
        QByteArray page;
        const char* charset;
        const char16_t* text;
    } cases[] = {
        {"<meta charset=utf-7><p>+ADw-b+AD4-fett+ADw-/b+AD4-", "", u"+ADw-b+AD4-fett+ADw-/b+AD4-"},
        {"<meta http-equiv='Content-Type' content='text/html; charset=UTF-7'><p>a+AOQ-b", "", u"a+AOQ-b"},
        {"<meta charset=ebcdic-cp-us><p>Gr\xC3\xBC\xC3\x9F" "e", "", u"Grüße"},
        {"<meta charset=iso-2022-kr><p>Hallo</p><p>Welt</p>", "iso-2022-kr", u"\uFFFD"},
        {"<meta charset=hz-gb-2312><p>Hallo", "hz-gb-2312", u"\uFFFD"},
        {"<meta charset=replacement><p>Hallo", "replacement", u"\uFFFD"},
        {"<meta charset=x-user-defined><p>\x80", "x-user-defined", u"€"},
        {"<meta charset=koi8-u><p>\xA4", "koi8-u", u"є"},
        {"<meta charset=ibm866><p>\x8F", "ibm866", u"П"},
        {"<meta charset=iso-8859-16><p>\xAA", "iso-8859-16", u"Ș"},
        {"<meta charset=iso-8859-8-i><p>\xE0", "iso-8859-8-i", u"א"},
        {"<meta charset=x-mac-cyrillic><p>\x80", "x-mac-cyrillic", u"А"},
        {"<meta charset=macintosh><p>\x8A", "macintosh", u"ä"},
        {"<meta charset=latin2><p>\xB1", "latin2", u"ą"},
        {"<meta charset=gb18030><p>\xD6\xD0", "gb18030", u"中"},
        {"<meta charset=euc-jp><p>\xC6\xFC", "euc-jp", u"日"},
        {"<meta charset=iso-2022-jp><p>\x1B$BF|\x1B(B", "iso-2022-jp", u"日"},
        {"<meta charset=windows-1258><p>\xC3", "windows-1258", u"Ă"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HtmlMetaCharset(c.page), c.charset) << c.page.toStdString();
        EXPECT_EQ(QString::fromStdString(HpText(HpShown(c.page, false))), QString::fromUtf16(c.text))
            << c.page.toStdString();
    }
}

// A page names files; the reader follows no name to a device, a pipe, a
// link, a file outside the page's folder or one relative to the program's
// working folder, and reads no file without bound: each page loads at
// once with its text. Run in a child whose working folder holds the style
// sheet the pages name.
TEST(HtmlPageReferences, NothingOfTheComputerIsRead)
{
    kvx::test::TempDir dir;
    const std::string pageDir = dir.file("seite"), cwd = dir.file("arbeit");
    ASSERT_EQ(::mkdir(pageDir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
    const std::string fifo = pageDir + "/pipe.css";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (pageDir + "/zero.css").c_str()), 0);
    ASSERT_EQ(::symlink(cwd.c_str(), (pageDir + "/verweis").c_str()), 0);
    kvx::test::writeFile(cwd + "/red.css", "p { color: #ff0000 }");
    kvx::test::writeFile(dir.file("aussen.css"), "p { color: #ff0000 }");
    ASSERT_EQ(::mkdir((pageDir + "/unter").c_str(), 0700), 0);
    kvx::test::writeFile(pageDir + "/gross.css",
                         "p { color: #ff0000 } /*" + std::string(kMaxHtmlSheetBytes, 'x') + "*/");
    const std::string pages[] = {
        "<style>@import url(\"/dev/zero\");</style><p>Hallo</p>",
        "<link rel=\"stylesheet\" href=\"/dev/zero\"><p>Hallo</p>",
        "<link rel=\"stylesheet\" href=\"file:///dev/zero\"><p>Hallo</p>",
        "<style>@import \"pipe.css\";</style><p>Hallo</p>",
        "<link rel=\"stylesheet\" href=\"" + fifo + "\"><p>Hallo</p>",
        "<style>@import \"red.css\";</style><p>Hallo</p>",
        "<link rel=\"stylesheet\" href=\"../arbeit/red.css\"><p>Hallo</p>",
        "<link rel=\"stylesheet\" href=\"zero.css\"><p>Hallo</p>",
        "<link rel=\"stylesheet\" href=\"verweis/red.css\"><p>Hallo</p>",
        "<link rel=\"stylesheet\" href=\"gross.css\"><p>Hallo</p>",
        "<p>Hallo<img src=\"/dev/zero\"><img src=\"pipe.css\"></p>",
        "<base href=\"/dev/\"><link rel=\"stylesheet\" href=\"zero\"><p>Hallo</p>",
        // A base beside or above the page's folder: nothing named from it.
        "<base href=\"../\"><link rel=\"stylesheet\" href=\"aussen.css\"><p>Hallo</p>",
        "<base href=\"../arbeit/\"><link rel=\"stylesheet\" href=\"red.css\"><p>Hallo</p>",
        "<base href=\"..\"><link rel=\"stylesheet\" href=\"aussen.css\"><p>Hallo</p>",
        "<base href=\"unter/../../\"><link rel=\"stylesheet\" href=\"aussen.css\"><p>Hallo</p>",
        "<base href=\"%2e%2e/\"><link rel=\"stylesheet\" href=\"aussen.css\"><p>Hallo</p>",
        "<base href=\"..\\\"><link rel=\"stylesheet\" href=\"aussen.css\"><p>Hallo</p>",
        "<base href=\"unter/\"><style>@import \"../../aussen.css\";</style><p>Hallo</p>",
        "<base href=\"../seite/\"><link rel=\"stylesheet\" href=\"../aussen.css\"><p>Hallo</p>",
    };
    const std::string page = pageDir + "/seite.html";
    kvx::test::ChildProcess child([&] {
        if (::chdir(cwd.c_str()) != 0)
            return 'C';
        char failed = 'a';
        for (const std::string& p : pages) {
            kvx::test::writeFile(page, p);
            const Document d = LoadFile(QString::fromStdString(page));
            const auto& body = d.sections[0].body;
            if (body.size() != 1 || InlineText(body[0].par.items) != QLatin1String("Hallo") ||
                body[0].par.items[0].attr.color != -1)
                return failed;
            ++failed;
        }
        return 'Y';
    });
    const char report = child.Report();
    const char count = static_cast<char>(std::size(pages));
    EXPECT_EQ(report, 'Y') << (report >= 'a' && report < 'a' + count ? pages[report - 'a'] : std::string("no report"));
    EXPECT_TRUE(child.Finish());
}

// Style sheets beside an opened page apply, also through @import relative
// to the sheet; a pasted page reads none.
TEST(HtmlPageReferences, StyleSheetsBesideTheOpenedPageApply)
{
    kvx::test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("css").c_str(), 0700), 0);
    kvx::test::writeFile(dir.file("css/eigen.css"), "@import \"mehr.css\"; p { color: #0000ff }");
    kvx::test::writeFile(dir.file("css/mehr.css"), "b { color: #008000 }");
    kvx::test::writeFile(dir.file("druck.css"), "p { color: #ff0000 }");
    const QByteArray page = "<link rel=\"stylesheet\" href=\"css/eigen.css?v=2\">"
                            "<link rel=\"stylesheet\" media=\"print\" href=\"druck.css\"><p>Hallo <b>fett</b></p>";
    kvx::test::writeFile(dir.file("seite.html"), page.toStdString());

    const Document opened = LoadFile(QString::fromStdString(dir.file("seite.html")));
    const Paragraph& p = opened.sections[0].body.at(0).par;
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].attr.color, 0x0000FF);
    EXPECT_EQ(p.items[1].attr.color, 0x008000);

    // A base inside the page's folder: references go from there.
    for (const char* base : {"css/", "css/./", "css/eigen.css", "css/../css/", "unter/../css/x/..", "./css/?q=1"}) {
        const QByteArray withBase = "<base href=\"" + QByteArray(base) + "\"><link rel=\"stylesheet\" href=\"eigen.css\">"
                                    "<p>Hallo <b>fett</b></p>";
        kvx::test::writeFile(dir.file("seite.html"), withBase.toStdString());
        const Document d = LoadFile(QString::fromStdString(dir.file("seite.html")));
        const Paragraph& q = d.sections[0].body.at(0).par;
        ASSERT_EQ(q.items.size(), 2u) << base;
        EXPECT_EQ(q.items[0].attr.color, 0x0000FF) << base;
        EXPECT_EQ(q.items[1].attr.color, 0x008000) << base;
    }

    EXPECT_EQ(LoadHtml(page).sections[0].body.at(0).par.items.at(0).attr.color, -1);
    RichEdit ed;
    auto* mime = new QMimeData;
    mime->setHtml(QString::fromUtf8(page));
    QApplication::clipboard()->setMimeData(mime);
    ed.Paste();
    EXPECT_EQ(ed.Doc().sections[0].body.at(0).par.items.at(0).attr.color, -1);
}

// A reference resolves against its base, and the base itself first: "."
// and ".." of both are taken before the rule that nothing above the page's
// folder is named.
TEST(HtmlPageReferences, ReferencesResolveWithTheirBase)
{
    const struct {
        const char* href;
        const char* base;
        const char* path;   // null: none
    } cases[] = {
        {"a.css", "", "a.css"},
        {"./css/a.css?v=1#x", "", "css/a.css"},
        {"css\\a.css", "", "css/a.css"},
        {"a%20b.css", "", "a b.css"},
        {"a.css", "css/", "css/a.css"},
        {"a.css", "css/seite.html", "css/a.css"},
        {"../a.css", "css/", "a.css"},
        {"a.css", "css/..", "a.css"},
        {"a.css", "css/../x/", "x/a.css"},
        {"a.css", "./", "a.css"},
        {"b.css", "css/a.css", "css/b.css"},
        {"a.css", "../", nullptr},
        {"a.css", "..", nullptr},
        {"a.css", "../seite/", nullptr},
        {"a.css", "css/../../", nullptr},
        {"a.css", "%2E%2E/", nullptr},
        {"a.css", "..\\", nullptr},
        {"a.css", "/etc/", nullptr},
        {"a.css", "file:///etc/", nullptr},
        {"../a.css", "", nullptr},
        {"../../a.css", "css/", nullptr},
        {"css/../../a.css", "", nullptr},
        {"%2e%2e/a.css", "", nullptr},
        {"/etc/passwd", "", nullptr},
        {"//host/a.css", "", nullptr},
        {"http://host/a.css", "", nullptr},
        {"css/", "", nullptr},
        {"css/..", "", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QString> path =
            ResolveHtmlReference(QString::fromUtf8(c.href), QString::fromUtf8(c.base));
        if (c.path)
            EXPECT_EQ(path.value_or(QStringLiteral("(none)")), QString::fromUtf8(c.path)) << c.href << " " << c.base;
        else
            EXPECT_FALSE(path) << c.href << " " << c.base << " " << path->toStdString();
    }
}

// The automatic detection looks at how a text begins: a page or a plain
// text that mentions "{\rtf1" is no RTF. A file named as a page is a page
// whatever element it starts with.
TEST(Formats, DetectionLooksAtHowATextBegins)
{
    const struct {
        const char* text;
        const char* format;
        const char* shown;
    } cases[] = {
        {"<p>Eine RTF-Datei beginnt mit {\\rtf1 und endet mit }.</p>", "HTML",
         "Eine RTF-Datei beginnt mit {\\rtf1 und endet mit }."},
        {"Hallo Welt, {\\rtf1 steht hier nur im Text", "ANSI", "Hallo Welt, {\\rtf1 steht hier nur im Text"},
        {"  \r\n{\\rtf1\\ansi Hallo\\par}", "RTF", "Hallo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectFormat(c.text), c.format) << c.text;
        EXPECT_EQ(IsFormattedText(c.text), QByteArray(c.format) == "RTF") << c.text;
        EXPECT_EQ(LoadDocument(c.text, "AUTO").PlainText(), QString::fromUtf8(c.shown)) << c.text;
    }

    const struct {
        const char* page;
        const char* text;
    } pages[] = {
        {"<script>var a = 1 < 2;</script><p>Seite</p>", "Seite"},
        {"<textarea>Feld</textarea><p>Seite</p>", "Feld/Seite"},
        {"<template><p>nicht</p></template><p>Seite</p>", "Seite"},
        {"<dl><dt>Begriff</dt><dd>Seite</dd></dl>", "Begriff/Seite"},
        {"<xmp><b>x</b></xmp><p>Seite</p>", "<b>x</b>/Seite"},
        {"<noscript><p>Ohne Skript</p></noscript><p>Seite</p>", "Ohne Skript/Seite"},
        {"<link rel=\"icon\" href=\"a.ico\"><p>Seite</p>", "Seite"},
    };
    kvx::test::TempDir dir;
    for (const auto& c : pages) {
        kvx::test::writeFile(dir.file("seite.html"), c.page);
        kvx::test::writeFile(dir.file("seite.txt"), c.page);
        EXPECT_EQ(HpText(LoadFile(QString::fromStdString(dir.file("seite.html")))), c.text) << c.page;
        EXPECT_EQ(LoadFile(QString::fromStdString(dir.file("seite.txt"))).PlainText(), QString::fromUtf8(c.page))
            << c.page;
    }
}

} // namespace
} // namespace wp
