// The native document format: byte-exact round trips, pure ASCII, appended
// sections, and damaged texts that load as far as sound or raise FormatError.
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/NativeFormat.h"
#include "tests/platform/ui/wp/WpFixtures.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace wp {
namespace {

// Lets through 0x20 to 0x7E and the line feed only. A tab, a carriage return or a form feed fails
// it too, so the writer has to escape those when they stand in a document's text.
bool AllAscii(const QByteArray& b)
{
    for (char c : b)
        if (static_cast<unsigned char>(c) > 0x7E || (static_cast<unsigned char>(c) < 0x20 && c != '\n'))
            return false;
    return true;
}

// Compares twice, as models and as bytes: the second save shows that a document built by the
// reader is written just like one built in code.
TEST(NativeFormat, CheckDocumentRoundTripsByteForByteInPureAscii)
{
    const Document d = test::CheckDocument();
    const QByteArray saved = SaveNative(d);
    EXPECT_TRUE(saved.contains("<!WPTools_Format"));
    EXPECT_TRUE(AllAscii(saved));

    const Document loaded = LoadNative(saved);
    EXPECT_TRUE(loaded == d);
    EXPECT_EQ(SaveNative(loaded), saved);

    // The parts the callers rely on come back as they were.
    const Section& s = loaded.sections.front();
    // Stops the test here if the count is wrong, because the next check indexes headers[0].
    ASSERT_EQ(s.headers.size(), 1u);
    EXPECT_EQ(s.headers[0].range, Range::First);
    const Paragraph& p = s.body[0].par;
    EXPECT_EQ(p.items[1].kind, Inline::MergeField);
    EXPECT_EQ(p.items[1].name, "Name1@adresse");
    EXPECT_EQ(p.items[1].content[0].text, "Max");
    EXPECT_EQ(p.items[1].content[0].attr.style, csBold);
    // The blank at the end belongs to the value, so the reader must not trim attributes.
    EXPECT_EQ(p.items[2].source, "X# ");
    EXPECT_EQ(p.items[2].params, "false");
    EXPECT_EQ(p.items[3].name, "A_DE");
    // The emoji lies beyond U+FFFF and is two UTF-16 units in a QString. It has to pass through
    // the ASCII text and come back as that same pair, with the leading blank kept.
    EXPECT_EQ(p.items[4].text, QStringLiteral(" € – ✓ 😀"));
    EXPECT_EQ(s.body[1].table.name, "NTB");
    EXPECT_EQ(s.body[1].table.rows[0].cells.size(), 5u);
    EXPECT_EQ(AttrValue(s.body[1].table.rows[0].cells[4].attrs, COLWIDTH), 2551);
    EXPECT_EQ(loaded.Variable("HG"), "logo.png;100;200;300;150");
    EXPECT_EQ(s.body[2].par.items[0].picture->data, test::PngBytes());
    EXPECT_EQ(s.body[2].par.items[0].picture->ext, "png");
}

TEST(NativeFormat, SurvivesAStoreThatKeepsWindows1252)
{
    // A store that keeps the text as Windows-1252 and hands it back as such.
    const QByteArray saved = SaveNative(test::CheckDocument());
    const QByteArray viaLatin = QString::fromLatin1(saved).toLatin1();
    // "AUTO" names no format, so this also needs the loader to recognise the native text by
    // itself.
    EXPECT_EQ(SaveNative(LoadDocument(viaLatin, "AUTO")), saved);
}

TEST(NativeFormat, EmptyVariableIsAbsent)
{
    Document d;
    d.SetVariable("RM", "5");
    d.SetVariable("RM", "");
    // Names are case-sensitive: "rm" is a variable of its own and does not bring "RM" back.
    d.SetVariable("rm", "7");
    EXPECT_EQ(d.Variable("RM"), "");
    EXPECT_EQ(d.Variable("rm"), "7");
    // Variable() gives "" here, which alone would not show whether an empty entry was still
    // stored; the saved text does. The quotes and the case keep the entry "rm" from matching.
    EXPECT_FALSE(SaveNative(d).contains("\"RM\""));
}

TEST(NativeFormat, NewSectionAppendsTheSecondTextAsLastSection)
{
    Document a;
    test::AddLines(a.sections.front(), 3, "A");
    Document b;
    b.sections.front().pageWidth = 11906;  // A5 landscape
    b.sections.front().pageHeight = 8391;
    test::AddLines(b.sections.front(), 2, "B");
    b.SetVariable("Vorschrift", "aus B");
    a.SetVariable("Vorschrift", "aus A");

    // Two complete native texts, each with its own header, stand on either side of the marker. The
    // section of `b` keeps its page size, while for a variable set in both the first text wins.
    const Document joined =
        LoadDocument(SaveNative(a) + kNewSection + SaveNative(b), QStringLiteral("AUTO"));
    ASSERT_EQ(joined.sections.size(), 2u);
    EXPECT_EQ(joined.sections[1].pageHeight, 8391);
    EXPECT_EQ(joined.sections[1].body.size(), 2u);
    EXPECT_EQ(joined.Variable("Vorschrift"), "aus A");

    // A plain text after the marker becomes a section of its lines.
    const Document withPlain = LoadDocument(SaveNative(a) + kNewSection + "eins\r\nzwei", "AUTO");
    ASSERT_EQ(withPlain.sections.size(), 2u);
    // CR LF counts as one line end, so there are two paragraphs, with no empty one between them.
    EXPECT_EQ(withPlain.sections[1].body.size(), 2u);
}

TEST(NativeFormat, DamagedTextsLoadOrRaiseFormatError)
{
    const QByteArray good = SaveNative(test::CheckDocument());
    struct Case {
        const char* what;
        QByteArray text;
    };
    // Apart from the first two, the texts start with a full header line, so that the reader gets
    // as far as the damage named. Some values sit just past a limit of their type: 55296 is
    // 0xD800, the first surrogate, 99999999 is above the last code point 0x10FFFF, and the
    // 20-digit width does not fit in 64 bits.
    const Case cases[] = {
        {"no marker", "<doc></doc>"},
        {"marker only", "<!WPTools_Format"},
        {"unclosed element", "<!WPTools_Format KVX 1>\n<doc><section w=\"11906\""},
        {"mismatched end", "<!WPTools_Format KVX 1>\n<doc><body></doc>"},
        {"page too small", "<!WPTools_Format KVX 1>\n<doc><section w=\"5\" h=\"5\"></section></doc>"},
        {"huge number", "<!WPTools_Format KVX 1>\n<doc><section w=\"99999999999999999999\"></section></doc>"},
        {"margins past the page",
         "<!WPTools_Format KVX 1>\n<doc><section w=\"2000\" h=\"2000\" l=\"1900\"></section></doc>"},
        {"bad reference", "<!WPTools_Format KVX 1>\n<doc><section><body><p><t>&#99999999;</t></p></body></section></doc>"},
        {"surrogate reference", "<!WPTools_Format KVX 1>\n<doc><section><body><p><t>&#55296;</t></p></body></section></doc>"},
        {"bad picture", "<!WPTools_Format KVX 1>\n<doc><section><body><p><pic ext=\"png\">@@@</pic></p></body></section></doc>"},
        {"bad tabs", "<!WPTools_Format KVX 1>\n<doc><section><body><p tabs=\"1:9:0\"></p></body></section></doc>"},
        {"bad attribute list", "<!WPTools_Format KVX 1>\n<doc><section><body><p a=\"Alignment\"></p></body></section></doc>"},
    };
    for (const Case& c : cases)
        EXPECT_THROW(LoadNative(c.text), FormatError) << c.what;

    // A reader that calls itself for each open element would run out of stack at this depth, which
    // no catch can handle. The nesting has to be refused by an exception before that.
    QByteArray deep = "<!WPTools_Format KVX 1>\n<doc><section><body><p>";
    for (int i = 0; i < 100000; ++i)
        deep += "<link n=\"x\">";
    EXPECT_THROW(LoadNative(deep), FormatError) << "nesting";

    // Unknown elements and attributes of later versions are skipped.
    const Document d = LoadNative("<!WPTools_Format KVX 1>\n<doc><later/><section><body><p a=\"Later=5;Alignment=2\">"
                                  "<t>a</t><soon>b</soon></p></body></section></doc>");
    EXPECT_EQ(AttrValue(d.sections[0].body[0].par.attrs, Alignment), 2);
    // The unknown element goes together with its text "b"; only the run "a" is left.
    EXPECT_EQ(d.sections[0].body[0].par.items.size(), 1u);

    // Every truncation of a good text either loads or raises the error.
    for (qsizetype n = 0; n < good.size(); n += 7) {
        // Starts at the empty text. Only FormatError is caught, so an exception of another type
        // fails the test.
        try {
            LoadNative(good.left(n));
        } catch (const FormatError&) {
        }
    }
}

TEST(NativeFormat, SeededByteDamageNeverCrashes)
{
    const char* env = std::getenv("KVX_WP_DAMAGE_RUNS");
    // The environment can ask for a longer run. atoi turns a value that is not a number into 0,
    // and then the loop does nothing.
    const int runs = env ? std::atoi(env) : 300;
    const QByteArray good = SaveNative(test::CheckDocument());
    // The fixed seed repeats the same damage on each run of the test as long as the saved text is
    // the same. A higher count keeps the earlier cases and adds new ones after them.
    std::mt19937 rng(4711);
    for (int run = 0; run < runs; ++run) {
        QByteArray bad = good;
        // One to four bytes are overwritten. Two hits may fall on the same place, and a byte may
        // be replaced by itself.
        const int hits = 1 + static_cast<int>(rng() % 4);
        for (int h = 0; h < hits; ++h)
            bad[static_cast<qsizetype>(rng() % bad.size())] = static_cast<char>(rng() % 256);
        try {
            // A damaged text that still loads must give a document that can be saved as well.
            const Document d = LoadDocument(bad, "AUTO");
            (void)SaveNative(d);
        } catch (const FormatError&) {
        }
    }
}

} // namespace
} // namespace wp

namespace wp {
namespace {

// A seeded random document that uses every part of the model.
class RandomDoc {
public:
    // The seed fixes the whole sequence of draws. A Pick added or removed anywhere shifts the
    // draws after it, so a known seed then stands for a different document.
    explicit RandomDoc(unsigned seed) : rng_(seed) {}

    Document Make()
    {
        Document d;
        // A new Document already holds one section; without this the loop below would add its one
        // to three sections to it.
        d.sections.clear();
        d.avoidWidowsOrphans = Pick(2);
        d.defaultChar = Chars();
        // The added "x" keeps the value from being empty, since an empty variable counts as
        // absent.
        for (int i = Pick(3); i > 0; --i)
            d.SetVariable(Text(), Text() + "x");
        // The number at the end keeps the names distinct and not empty, whatever Text() returns.
        for (int i = Pick(3); i > 0; --i)
            d.styles.push_back(Style{Text() + QString::number(i), Attrs(), Chars()});
        for (int s = 1 + Pick(3); s > 0; --s) {
            Section sec;
            sec.pageWidth = 5000 + Pick(20000);
            sec.pageHeight = 5000 + Pick(20000);
            // Stays below 2000 on a page at least 5000 wide, because the reader refuses margins
            // that reach past the page.
            sec.marginLeft = Pick(2000);
            sec.headerMargin = Pick(1000);
            for (int h = Pick(4); h > 0; --h)
                sec.headers.push_back(HeaderFooter{Pick(2) == 1, static_cast<Range>(Pick(8)), Blocks(1)});
            sec.body = Blocks(0);
            d.sections.push_back(std::move(sec));
        }
        return d;
    }

private:
    // Gives 0 to n - 1; n must be above 0, as the remainder by zero is undefined.
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    QString Text()
    {
        // Holds what could break the format: markup characters, quotes, the separators of
        // attribute lists, white space and characters outside ASCII.
        static const char16_t pool[] = u"aZ 09<>&\"'\t\f\n;=:#@äöüß€–✓\u00A0\\";
        QString t;
        // Draws 0 to 11 characters. std::size counts the closing NUL of the literal, and the - 1
        // leaves it out.
        for (int i = Pick(12); i > 0; --i)
            t += QChar(pool[Pick(static_cast<int>(std::size(pool)) - 1)]);
        if (Pick(10) == 0)
            t += QString::fromUcs4(U"\U0001F600");
        return t;
    }

    CharAttr Chars()
    {
        CharAttr a;
        if (Pick(2)) a.font = Pick(2) ? "Arial" : "Times New Roman";
        if (Pick(2)) a.size = 600 + Pick(3000);
        // Any combination of the nine lowest style bits.
        a.style = Pick(512);
        a.color = Pick(3) ? -1 : Pick(0xFFFFFF);
        a.bgColor = Pick(3) ? -1 : Pick(0xFFFFFF);
        return a;
    }

    AttrSet Attrs()
    {
        static const int codes[] = {Alignment, VertAlignment, IndentLeft, SpaceAfter, BorderFlags,
                                    BorderWidth, BGColor, ShadingValue, PaddingAll, COLWIDTH, BoxWidth,
                                    BoxAlign, BoxMinHeight, BoxMaxHeight, ColSpan, RowMerged,
                                    TextRotation, KeepTogether, KeepWithNext, NumberStyle};
        AttrSet a;
        // Sets up to three attributes, fewer when a code is drawn twice. Values run from -100 to
        // 2899 whatever the code means, so an Alignment of 1200 can occur: the format has to keep
        // it and the layout has to cope with it.
        for (int i = Pick(4); i > 0; --i)
            a[codes[Pick(static_cast<int>(std::size(codes)))]] = Pick(3000) - 100;
        return a;
    }

    std::vector<Inline> Inlines(int depth)
    {
        std::vector<Inline> out;
        for (int i = Pick(5); i > 0; --i) {
            Inline it;
            it.kind = static_cast<Inline::Kind>(Pick(8));
            it.attr = Chars();
            switch (it.kind) {
            case Inline::Text: it.text = Text(); break;
            case Inline::TextObject:
                it.name = Text();
                it.params = Text();
                it.source = Text();
                it.text = Text();
                break;
            case Inline::Image:
                it.picture = std::make_shared<Picture>();
                // The length is given because the bytes begin with a NUL, where the constructor
                // would otherwise stop and leave the data empty. These bytes are no real picture,
                // so painting also meets data it cannot decode.
                it.picture->data = Pick(2) ? test::PngBytes() : QByteArray("\x00\x01\xFF", 3);
                it.picture->ext = Pick(2) ? "png" : "wmf";
                it.picture->width = Pick(5000);
                it.picture->height = Pick(5000);
                it.picture->position = Pick(3);
                it.picture->wrap = Pick(3);
                it.picture->x = Pick(9000) - 100;
                it.picture->y = Pick(9000);
                it.picture->underText = Pick(2);
                it.picture->rotation = 90 * Pick(4);
                break;
            case Inline::HorizontalLine:
                it.p1 = Pick(10);
                it.p2 = Pick(10);
                break;
            default:
                it.name = Text();
                // Ends the recursion: content goes down to depth 3, where such an inline has a
                // name but nothing inside.
                if (depth < 3)
                    it.content = Inlines(depth + 1);
            }
            out.push_back(std::move(it));
        }
        return out;
    }

    std::vector<Block> Blocks(int depth)
    {
        std::vector<Block> out;
        for (int i = Pick(5); i > 0; --i) {
            // Tables stop at depth 2. A body, begun at depth 0, can hold a table within a table; a
            // header, begun at 1, only a plain one.
            if (depth < 2 && Pick(4) == 0) {
                Table t;
                t.name = Text();
                t.attrs = Attrs();
                for (int r = 1 + Pick(3); r > 0; --r) {
                    Row row;
                    row.attrs = Attrs();
                    for (int c = 1 + Pick(3); c > 0; --c)
                        row.cells.push_back(Cell{Attrs(), Blocks(depth + 1)});
                    t.rows.push_back(std::move(row));
                }
                out.push_back(Block::Of(std::move(t)));
                continue;
            }
            Paragraph p;
            // The name is drawn freely and need not match a style of the document; it has to
            // survive all the same.
            p.style = Pick(3) ? QString() : Text();
            p.attrs = Attrs();
            for (int k = Pick(3); k > 0; --k)
                p.tabs.push_back({Pick(9000), Pick(4), Pick(4)});
            p.items = Inlines(0);
            out.push_back(Block::Of(std::move(p)));
        }
        return out;
    }

    std::mt19937 rng_;
};

TEST(NativeFormat, SeededDocumentsOfEveryPartRoundTrip)
{
    const char* env = std::getenv("KVX_WP_RANDOM_DOCS");
    const int runs = env ? std::atoi(env) : 40;
    // The failure messages print the seed, and RandomDoc with that seed builds the failing
    // document again on its own.
    for (int seed = 1; seed <= runs; ++seed) {
        const Document d = RandomDoc(static_cast<unsigned>(seed)).Make();
        const QByteArray saved = SaveNative(d);
        ASSERT_TRUE(AllAscii(saved)) << seed;
        const Document back = LoadNative(saved);
        ASSERT_TRUE(back == d) << seed;
        ASSERT_EQ(SaveNative(back), saved) << seed;
        // Every such document also survives RTF, layout and painting.
        const Document viaRtf = LoadDocument(SaveDocument(d, "RTF"), "AUTO");
        // Only the number of sections is compared for RTF, and for HTML below only that saving and
        // loading run through.
        EXPECT_EQ(viaRtf.sections.size(), d.sections.size()) << seed;
        (void)LoadDocument(SaveDocument(d, "HTML"), "AUTO");
        Layout l(d);
        l.Update();
        // A section starts on a page of its own even when its body is empty, so there are at least
        // as many pages as sections.
        EXPECT_GE(l.PageCount(), static_cast<int>(d.sections.size())) << seed;
        QImage img(60, 80, QImage::Format_RGB32);
        // Declared after the image, so it is destroyed first; a painter must not outlive the image
        // it paints on. The pixels are not looked at, only that painting gets through all pages.
        QPainter p(&img);
        for (int page = 0; page < l.PageCount(); ++page)
            l.PaintPage(p, page, img.rect(), 10, 10, PaintMode::Screen);
    }
}

} // namespace
} // namespace wp
