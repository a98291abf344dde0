// RTF in and out: our own documents keep their formats, tables, pictures,
// fields, bookmarks and variables; other writers' RTF loads with unknown
// groups skipped; damaged RTF loads as far as sound or raises FormatError.
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "platform/ui/wp/RtfFormat.h"
#include "tests/platform/ui/wp/WpFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace wp {
namespace {

// Saves the fixture document, lets AUTO pick the reader, and compares the loaded copy piece by
// piece against known fixture values. The ASSERT checks come before each indexed access because
// they leave the test, while EXPECT would go on and read past the end.
TEST(Rtf, OwnDocumentComesBack)
{
    const Document d = test::CheckDocument();
    const QByteArray rtf = SaveRtf(d);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    EXPECT_EQ(DetectFormat(rtf), "RTF");
    const Document r = LoadDocument(rtf, "AUTO");

    ASSERT_EQ(r.sections.size(), 1u);
    const Section& s = r.sections.front();
    ASSERT_EQ(s.headers.size(), 1u);
    EXPECT_EQ(s.headers[0].range, Range::First);
    EXPECT_EQ(InlineText(s.headers[0].blocks[0].par.items), "Briefkopf Müller & Söhne <GmbH>");

    ASSERT_GE(s.body.size(), 3u);
    const Paragraph& p = s.body[0].par;
    EXPECT_EQ(AttrValue(p.attrs, Alignment), 1);
    EXPECT_EQ(AttrValue(p.attrs, KeepWithNext), 1);
    ASSERT_EQ(p.tabs.size(), 1u);
    EXPECT_EQ(p.tabs[0].pos, 2551);
    EXPECT_EQ(p.tabs[0].kind, TabStop::Right);
    EXPECT_EQ(p.tabs[0].leader, TabStop::Dots);
    // These point into r's own item list, so r must stay alive and unchanged while they are used.
    // The loop sees top-level items only, and the last one of a kind wins.
    const Inline* field = nullptr;
    const Inline* object = nullptr;
    const Inline* bookmark = nullptr;
    for (const Inline& i : p.items) {
        if (i.kind == Inline::MergeField) field = &i;
        if (i.kind == Inline::TextObject) object = &i;
        if (i.kind == Inline::Bookmark) bookmark = &i;
    }
    ASSERT_TRUE(field && object && bookmark);
    EXPECT_EQ(field->name, "Name1@adresse");
    ASSERT_EQ(field->content.size(), 1u);
    EXPECT_EQ(field->content[0].text, "Max");
    // Style is tested by its bit, so further style bits on the run would not fail this.
    EXPECT_TRUE(field->content[0].attr.style & csBold);
    EXPECT_EQ(object->name, "ANKREUZFELD");
    EXPECT_EQ(object->source, "X# ");
    EXPECT_EQ(object->params, "false");
    EXPECT_EQ(bookmark->name, "A_DE");
    EXPECT_TRUE(InlineText(p.items).contains(QStringLiteral(" € – ✓ 😀")));

    const Table& t = s.body[1].table;
    ASSERT_EQ(s.body[1].kind, Block::Tab);
    EXPECT_EQ(t.name, "NTB");
    EXPECT_EQ(AttrValue(t.attrs, BoxWidth), 9638);
    ASSERT_EQ(t.rows.size(), 3u);
    // Equal minimum and maximum make an exact height. RTF has one control word for both cases,
    // \trrh, where a negative value means exact and a positive one at least.
    EXPECT_EQ(AttrValue(t.rows[0].attrs, BoxMinHeight), 340);
    EXPECT_EQ(AttrValue(t.rows[0].attrs, BoxMaxHeight), 340);
    ASSERT_EQ(t.rows[0].cells.size(), 5u);
    // RTF gives the right edge of each cell, not its width, so a width is the difference of two
    // neighbouring \cellx values. The last column shows whether earlier edges were added up and
    // taken apart correctly.
    EXPECT_EQ(AttrValue(t.rows[0].cells[4].attrs, COLWIDTH), 2551);
    EXPECT_EQ(AttrValue(t.rows[0].cells[1].attrs, ShadingValue), 20);
    EXPECT_EQ(AttrValue(t.rows[0].cells[1].attrs, BorderFlags), 15);
    EXPECT_EQ(InlineText(t.rows[2].cells[3].blocks[0].par.items), "Z2S3");

    const Inline& img = s.body[2].par.items.at(0);
    ASSERT_EQ(img.kind, Inline::Image);
    // The picture has to return byte for byte, so neither direction may decode and re-encode it.
    EXPECT_EQ(img.picture->data, test::PngBytes());
    EXPECT_EQ(img.picture->ext, "png");
    EXPECT_EQ(img.picture->width, 567);
    EXPECT_EQ(r.Variable("HG"), "logo.png;100;200;300;150");
    ASSERT_TRUE(r.FindStyle("Noten"));
    EXPECT_EQ(r.FindStyle("Noten")->chr.size, 1200);

    // Written again, the text stays the same.
    EXPECT_EQ(SaveRtf(r), rtf);
}

// Builds bookmarks, links, objects and edit fields inside one another and compares the whole
// paragraph at once. A failure prints the loaded document as native text, which shows where the
// nesting went wrong.
TEST(Rtf, BookmarksAndFieldsKeepTheirContent)
{
    Document d;
    Paragraph p;
    // The blank at the end of "innen " and the one before "danach" are text. A reader that took
    // either for the delimiter after a control word would lose it.
    p.items.push_back(Inline::Field(Inline::Bookmark, "Marke", {Inline::Run("innen ")}));
    // Here a bookmark's start and end marks both lie within the link's result, so the reader has
    // to close the bookmark before the link.
    p.items.push_back(Inline::Field(
        Inline::Hyperlink, "https://example.org",
        {Inline::Field(Inline::Bookmark, "B2", {Inline::Run("Link")}),
         Inline::Object("PAGE", {}, {}, "1")}));
    p.items.push_back(Inline::Field(Inline::EditField, "Text_BM", {Inline::Run("Feld")}));
    p.items.push_back(Inline::Run(" danach"));
    d.sections.front().body.push_back(Block::Of(p));
    const Document r = LoadRtf(SaveRtf(d));
    EXPECT_TRUE(r.sections[0].body[0].par == p) << SaveNative(r).toStdString();
    // A bookmark left open inside a field ends with the field's result.
    const Document open = LoadRtf("{\\rtf1 {\\field{\\*\\fldinst MERGEFIELD \"a\"}{\\fldrslt "
                                  "{\\*\\bkmkstart X}x}} y\\par}");
    const auto& items = open.sections[0].body[0].par.items;
    // One item is the field with its result, the other the text behind it. If X stayed open after
    // the result's closing brace, " y" could end up inside the bookmark.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, Inline::MergeField);
    EXPECT_EQ(items[1].text, " y");
}

TEST(Rtf, OtherWritersTextLoads)
{
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}"
        "{\\colortbl;\\red255\\green0\\blue0;}"
        "{\\*\\generator Some Writer 1.0;}{\\info{\\title Ein Titel}}"
        "{\\*\\unknowndest {nested {deeper}} text that must not show}"
        "\\paperw11906\\paperh16838\\margl1134\\margr1134"
        "\\pard\\qc\\b Fett\\b0  und {\\cf1 rot} \\u8364? \\'e4\\par"
        "\\trowd\\trrh-400\\cellx2000\\clvertalc\\cellx5000"
        "\\pard\\intbl A\\cell B\\cell\\row"
        "\\pard {\\field{\\*\\fldinst HYPERLINK \"https://example.org\"}{\\fldrslt Link}}\\par"
        "\\sect\\sectd\\pgwsxn16838\\pghsxn11906 Quer\\par}";
    const Document d = LoadRtf(rtf);
    ASSERT_EQ(d.sections.size(), 2u);
    // Page settings belong to the section they stand in: the margins come before \sect and go to
    // the first section, the swapped page size after \sectd goes to the second.
    EXPECT_EQ(d.sections[0].marginLeft, 1134);
    EXPECT_EQ(d.sections[1].pageWidth, 16838);
    const auto& body = d.sections[0].body;
    ASSERT_EQ(body.size(), 3u);
    // After \b0 stand two blanks: the first ends the control word, the second is text. That gives
    // "Fett und" with one blank.
    EXPECT_EQ(InlineText(body[0].par.items), QStringLiteral("Fett und rot € ä"));
    EXPECT_EQ(AttrValue(body[0].par.attrs, Alignment), 1);
    EXPECT_TRUE(body[0].par.items[0].attr.style & csBold);
    // The runs are "Fett", " und " and "rot", so the coloured one has index 2. \cf1 means red
    // because the lone semicolon opening the colour table is entry 0, the default colour.
    EXPECT_EQ(body[0].par.items[2].attr.color, 0xFF0000);
    ASSERT_EQ(body[1].kind, Block::Tab);
    // \trrh-400 is an exact height; the sign only selects the rule, and the maximum becomes 400.
    EXPECT_EQ(AttrValue(body[1].table.rows[0].attrs, BoxMaxHeight), 400);
    // The edges are at 2000 and 5000, so the second cell is 5000 - 2000 = 3000 wide.
    EXPECT_EQ(AttrValue(body[1].table.rows[0].cells[1].attrs, COLWIDTH), 3000);
    EXPECT_EQ(AttrValue(body[1].table.rows[0].cells[1].attrs, VertAlignment), 1);
    EXPECT_EQ(InlineText(body[1].table.rows[0].cells[1].blocks[0].par.items), "B");
    ASSERT_EQ(body[2].par.items.size(), 1u);
    EXPECT_EQ(body[2].par.items[0].kind, Inline::Hyperlink);
    EXPECT_EQ(body[2].par.items[0].name, "https://example.org");
    EXPECT_EQ(InlineText(d.sections[1].body[0].par.items), "Quer");
}

TEST(Rtf, DamagedTextLoadsOrRaisesFormatError)
{
    EXPECT_THROW(LoadRtf("no rtf at all"), FormatError);
    // A hundred thousand open groups must end in a FormatError, not in nesting that uses up the
    // stack.
    EXPECT_THROW(LoadRtf(QByteArray("{\\rtf1 ") + QByteArray(100000, '{')), FormatError);
    // \bin announces far more bytes than follow; the length has to be checked against what is left
    // before anything is read or reserved.
    EXPECT_THROW(LoadRtf("{\\rtf1{\\pict\\pngblip\\bin999999999 ab}}"), FormatError);
    // Unbalanced or cut texts keep what was read.
    EXPECT_EQ(InlineText(LoadRtf("{\\rtf1 Hallo\\par Welt").sections[0].body[1].par.items), "Welt");
    EXPECT_NO_THROW(LoadRtf("{\\rtf1 }}}}} Text"));
    // Table words without a \trowd before them, a negative cell edge, a number too large for 32
    // bits, and a hex escape cut off before its digits.
    EXPECT_NO_THROW(LoadRtf("{\\rtf1 \\cell\\cell\\row\\row\\cellx-5\\trrh99999999999999 \\'"));

    const QByteArray good = SaveRtf(test::CheckDocument());
    // Cuts the text at every eleventh byte, starting with an empty one. What loads is saved again,
    // so the writer too must cope with half-read tables and fields. Only FormatError is caught;
    // any other exception fails the test.
    for (qsizetype n = 0; n < good.size(); n += 11) {
        try {
            (void)SaveRtf(LoadRtf(good.left(n)));
        } catch (const FormatError&) {
        }
    }
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(815);
    for (int run = 0; run < 200; ++run) {
        QByteArray bad = good;
        // Up to three bytes are overwritten with characters that mean something to an RTF reader,
        // such as braces and backslashes, which does more harm to the structure than random bytes
        // would.
        for (int h = 0; h < 3; ++h)
            bad[static_cast<qsizetype>(rng() % bad.size())] = "{}\\x0 '*"[rng() % 8];
        try {
            (void)SaveNative(LoadRtf(bad));
        } catch (const FormatError&) {
        }
    }
}

TEST(Formats, DetectionSaveFormatsAndPlainText)
{
    // The native marker counts even behind other text, blanks before <html> are passed over, and
    // whatever matches nothing, the empty text included, is ANSI.
    const struct {
        const char* text;
        const char* format;
    } cases[] = {
        {"x<!WPTools_Format KVX 1>", "WPTOOLS"},
        {"{\\rtf1\\ansi x}", "RTF"},
        {"<!DOCTYPE html><html><body>x</body></html>", "HTML"},
        {"  <html><p>x</p></html>", "HTML"},
        {"Hallo Welt", "ANSI"},
        {"", "ANSI"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectFormat(c.text), c.format) << c.text;

    // The extension is compared without regard to case. An unknown or absent one means the native
    // format.
    const struct {
        const char* name;
        const char* format;
    } names[] = {{"a.rtf", "RTF"}, {"a.RTF", "RTF"}, {"a.htm", "HTML"}, {"a.Html", "HTML"},
                 {"a.txt", "ANSI"}, {"a.pmd", "WPTOOLS"}, {"a.qvz", "WPTOOLS"}, {"a", "WPTOOLS"}};
    for (const auto& n : names)
        EXPECT_EQ(FormatForFileName(n.name), n.format) << n.name;

    Document d;
    d.sections.front().body.push_back(Block::Of(test::Par(QStringLiteral("Grüße €"))));
    d.sections.front().body.push_back(Block::Of(test::Par(QStringLiteral("zweite ✓"))));
    // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
    // and "e" is one. The check mark has no place in code page 1252 and becomes "?"; no line break
    // follows the last paragraph.
    EXPECT_EQ(SaveAnsi(d), QByteArray("Gr\xFC\xDF" "e \x80\r\nzweite ?"));
    const Document back = LoadDocument("eins\r\nzwei \x80", "AUTO");
    ASSERT_EQ(back.sections[0].body.size(), 2u);
    EXPECT_EQ(InlineText(back.sections[0].body[1].par.items), QStringLiteral("zwei €"));
    EXPECT_THROW(LoadDocument("x", "DOCX"), FormatError);
}

TEST(Formats, HtmlOutAndIn)
{
    Document d;
    Paragraph p;
    p.attrs[Alignment] = 1;
    CharAttr bold;
    bold.style = csBold;
    p.items.push_back(Inline::Run(QStringLiteral("Fett <&> "), bold));
    p.items.push_back(Inline::Field(Inline::Hyperlink, "https://example.org", {Inline::Run("Link")}));
    d.sections.front().body.push_back(Block::Of(p));
    Table t;
    Row r;
    for (const char* text : {"A", "B"}) {
        Cell c;
        c.blocks.push_back(Block::Of(test::Par(text)));
        r.cells.push_back(c);
    }
    t.rows.push_back(r);
    d.sections.front().body.push_back(Block::Of(t));

    const QByteArray html = SaveHtml(d);
    EXPECT_EQ(DetectFormat(html), "HTML");
    EXPECT_TRUE(html.contains("Fett &lt;&amp;&gt;"));
    const Document back = LoadDocument(html, "AUTO");
    const auto& body = back.sections[0].body;
    // The importer may put further blocks around the table, so only a minimum is asked for here
    // and the table is searched for below.
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(InlineText(body[0].par.items), "Fett <&> Link");
    EXPECT_EQ(AttrValue(body[0].par.attrs, Alignment), 1);
    EXPECT_TRUE(body[0].par.items[0].attr.style & csBold);
    EXPECT_EQ(body[0].par.items[1].kind, Inline::Hyperlink);
    EXPECT_EQ(body[0].par.items[1].name, "https://example.org");
    // Without this flag the loop would pass silently if no table had come back.
    bool table = false;
    for (const Block& b : body)
        if (b.kind == Block::Tab) {
            table = true;
            ASSERT_EQ(b.table.rows[0].cells.size(), 2u);
            EXPECT_EQ(InlineText(b.table.rows[0].cells[1].blocks[0].par.items), "B");
        }
    EXPECT_TRUE(table);

    // Damaged HTML loads as far as it goes, or says that none of its text
    // came through; nothing else goes wrong.
    std::mt19937 rng(7);
    int unreadable = 0;
    for (int run = 0; run < 100; ++run) {
        // The remainder is below html.size(), so at least one byte is always cut off, and the
        // result may be empty. The inner loop checks for that, since a remainder by size zero is
        // undefined.
        QByteArray bad = html.left(static_cast<qsizetype>(rng() % html.size()));
        // The literal has seven characters, so index 7 picks its terminating zero: a zero byte is
        // part of the damage.
        for (int h = 0; h < 3 && !bad.isEmpty(); ++h)
            bad[static_cast<qsizetype>(rng() % bad.size())] = "<>/\"&;x"[rng() % 8];
        try {
            (void)LoadHtml(bad);
        } catch (const HtmlWithoutText&) {
            ++unreadable;
        }
    }
    // Keeps "no text came through" the exception: a reader that gave up on most damaged pages
    // would pass the loop but fail here.
    EXPECT_LT(unreadable, 20);
    (void)LoadHtml(QByteArray("<html><body>") + QByteArray(20000, '<') + "table><tr><td>" + QByteArray(5000, '\xFF'));
    // Measures past any page (found by the fuzzer) are held to the page,
    // from the style sheet or the paragraph's own style, in any unit.
    for (const char* page :
         {"<html><head><style>p{margin:777777777777777777770}</style></head><body>"
          "<p style=\"font-size:99999999999pt\">x</p></body></html>",
          "<html><body><p style=\"margin:777777777777777777770;font-size:99999999999pt\">x</p></body></html>",
          "<html><body><p style=\"margin-left:999999999999999cm;font-size:99999999999pt\">x</p></body></html>"}) {
        // All three pages must arrive at the same limits, whichever way the measures were given.
        const Document huge = LoadHtml(page);
        ASSERT_FALSE(huge.sections[0].body.empty()) << page;
        const Paragraph& held = huge.sections[0].body[0].par;
        EXPECT_EQ(held.attrs.at(IndentLeft), 31680) << page;
        ASSERT_FALSE(held.items.empty()) << page;
        EXPECT_EQ(held.items[0].attr.size, 163800) << page;
    }
}

// Qt's import makes rows times the widest row of cells, so a short text can
// ask for millions of them (found by the fuzzer: one colspan of 2818030).
TEST(Formats, HtmlTablesBeyondTheCellBoundAreRefused)
{
    const auto rows = [](int count, const QByteArray& cells) { return ("<tr>" + cells + "</tr>").repeated(count); };
    const QByteArray ten = QByteArray("<td>Feld</td>").repeated(10);
    // The expected count is rows times the widest row, summed over the tables. The two-row header
    // gives 1002 * 3 = 3006. Five cells spanning three rows plus two own cells make a row of 7,
    // times 4 rows. The nested case is 3 * 2 for the inner table, 1 * 2 for the outer and 2 * 1
    // for the last. A rowspan adds no rows that are not there, so the upper-case case stays at 40.
    const struct {
        const char* what;
        QByteArray html;
        // Counting stops mattering past the limit: such cases expect kMaxHtmlTableCells + 1, not
        // the true product.
        qint64 cells;
        bool table = true;   // a browser makes a table of it
    } cases[] = {
        {"an address list", "<table>" + rows(2000, ten) + "</table>", 20000},
        {"rows padded to the widest", "<table>" + rows(1, QByteArray("<td>x</td>").repeated(1000)) + rows(99, "<td>y</td>") +
                                          "</table>",
         100000},
        {"a span of millions", "<table><tr><td>a</td><td colspan=\"2818030\">b</td></tr></table>",
         kMaxHtmlTableCells + 1},
        {"spans in upper case, unquoted", "<TABLE><TR><TD COLSPAN=40 ROWSPAN=3>b</TD></TR></TABLE>", 40},
        // A two-row header: "Name" spans down, "Adresse" across; the
        // rows below keep their width of three.
        {"a header of two rows",
         "<table><tr><th rowspan=2>Name</th><th colspan=2>Adresse</th></tr><tr><th>Straße</th><th>Ort</th></tr>" +
             rows(1000, "<td>a</td><td>b</td><td>c</td>") + "</table>",
         3006},
        {"cells spanning down widen the rows they reach",
         "<table>" + rows(1, QByteArray("<td rowspan=3>x</td>").repeated(5)) + rows(3, "<td>y</td><td>y</td>") +
             "</table>",
         4 * 7},
        {"tables nested and after each other",
         "<table><tr><td><table>" + rows(3, "<td>i</td><td>i</td>") + "</table></td><td>o</td></tr></table><table>" +
             rows(2, "<td>z</td>") + "</table>",
         6 + 2 + 2},
        {"an unclosed table", "<table><tr><td colspan=20>a<tr><td>b", 40},
        // Cells outside a table are text: counted by their tags, no table
        // of a page.
        {"cells without a table (the fuzzer's)", "<htmtr><td>Name</td><td colspan=\"2818030\">Ort",
         kMaxHtmlTableCells + 1, false},
        {"spans as text, not tags", "<p>colspan=\"9999999\" &lt;td colspan=9999999&gt;</p>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HtmlTableCellBound(QString::fromUtf8(c.html)), c.cells);
        // Has to come before the limit check: this case's count is over the limit too, yet it must
        // load, because its cells stand in no table and only their text remains.
        if (!c.table) {
            const Document d = LoadDocument("<html><body>" + c.html, "HTML");
            EXPECT_EQ(d.PlainText(), "NameOrt");
            continue;
        }
        if (c.cells > kMaxHtmlTableCells) {
            EXPECT_THROW(LoadDocument("<html><body>" + c.html, "HTML"), FormatError);
            continue;
        }
        if (c.cells > 5000)
            continue; // within the bound; the address list is loaded below
        const Document d = LoadDocument("<html><body>" + c.html, "HTML");
        ASSERT_FALSE(d.sections[0].body.empty());
    }
    const Document list = LoadHtml("<table>" + rows(2000, ten) + "</table>");
    const auto table = std::find_if(list.sections[0].body.begin(), list.sections[0].body.end(),
                                    [](const Block& b) { return b.kind == Block::Tab; });
    // Ends the test if no table was found, since the iterator is dereferenced next.
    ASSERT_NE(table, list.sections[0].body.end());
    EXPECT_EQ(table->table.rows.size(), 2000u);
    // The last row is looked at because a table cut short would show there first.
    EXPECT_EQ(table->table.rows[1999].cells.size(), 10u);
    const Document text = LoadHtml("<p>colspan=\"9999999\" &lt;td colspan=9999999&gt;</p>");
    EXPECT_EQ(InlineText(text.sections[0].body[0].par.items), "colspan=\"9999999\" <td colspan=9999999>");
}

// A selection is given as section, first block and the block after the last, so {0, 1, 3} takes
// blocks 1 and 2, the second and third lines.
TEST(Formats, SelectionsAsNativeTextAndReplaced)
{
    Document d;
    test::AddLines(d.sections.front(), 4);
    const QByteArray sel = SelectionAsNative(d, {0, 1, 3});
    EXPECT_TRUE(IsFormattedText(sel));
    const Document part = LoadNative(sel);
    ASSERT_EQ(part.sections[0].body.size(), 2u);
    EXPECT_EQ(InlineText(part.sections[0].body[0].par.items), "Zeile 2 mit etwas Text");

    // A formatted text replaces the selection with its blocks ...
    Document target;
    test::AddLines(target.sections.front(), 3, "Ziel");
    // One of three blocks gives way to two, which leaves 3 - 1 + 2 = 4 and moves "Ziel 3" from
    // index 2 to 3. The result is the number of blocks put in.
    EXPECT_EQ(ReplaceSelection(target, {0, 1, 2}, sel), 2);
    ASSERT_EQ(target.sections[0].body.size(), 4u);
    EXPECT_EQ(InlineText(target.sections[0].body[1].par.items), "Zeile 2 mit etwas Text");
    EXPECT_EQ(InlineText(target.sections[0].body[3].par.items), "Ziel 3 mit etwas Text");
    // ... a plain text with its lines.
    EXPECT_EQ(ReplaceSelection(target, {0, 0, 4}, "a\r\nb\r\nc"), 3);
    // The range {0, 0, 4} covered all four blocks, so nothing but the three new lines may remain.
    EXPECT_EQ(target.PlainText(), "a\r\nb\r\nc");
}

} // namespace
} // namespace wp
