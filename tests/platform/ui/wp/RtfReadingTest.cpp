// RTF as other word processors write it: font tables with groups, code pages,
// group scope, sections, lists, fields, line spacing, objects and shapes,
// notes and pictures. Each document here is the smallest that shows its case;
// every one also saves as RTF and as native text and loads back the same.
#include "platform/ui/wp/Fonts.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/Pictures.h"
#include "platform/ui/wp/RtfFormat.h"
#include "tests/platform/ui/wp/WpFixtures.h"

#include <QImage>

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

namespace wp {
namespace {

// Loads `rtf`, checks that the document saves and loads back to the same
// model as RTF and as native text, and answers it.
Document Load(const QByteArray& rtf)
{
    // The reader reports input it refuses by throwing FormatError, which is not caught here, so a
    // refused case fails the calling test rather than answering an empty document.
    return test::ExpectRoundTrips(LoadRtf(rtf), rtf);
}

QString BodyText(const Document& d, size_t block = 0, size_t section = 0)
{
    if (section >= d.sections.size() || block >= d.sections[section].body.size())
        return QStringLiteral("<none>");
    return InlineText(d.sections[section].body[block].par.items);
}

// The sections are run together in order, so this list shows that no paragraph was lost or moved
// but not where a section begins. A table stands as one "<table>" entry; the text of its cells has
// to be checked on its own.
QStringList BodyLines(const Document& d)
{
    QStringList out;
    for (const Section& s : d.sections)
        for (const Block& b : s.body)
            out << (b.kind == Block::Par ? InlineText(b.par.items) : QStringLiteral("<table>"));
    return out;
}

// The x of a body paragraph's character from the left margin, and its y on the page.
QPointF CaretAt(const Document& d, int block, int offset)
{
    // A fresh layout is made for each call, so callers may compare carets of different documents.
    // The margin taken off is that of section 0, so the block must lie there. The page number is
    // dropped: the difference of two y values means a distance only when both carets are on the
    // same page.
    Layout l(d);
    l.Update();
    int page = -1;
    QRectF r;
    // A caret that is not found marks the test as failed but does not stop it; the point answered
    // after that carries no meaning.
    EXPECT_TRUE(l.CaretRect(0, block, offset, &page, &r));
    return {r.left() - d.sections[0].marginLeft, r.top()};
}

QByteArray PngHex()
{
    // RTF carries picture data as hex digits unless \bin announces raw bytes, so these digits can
    // be put straight into a \pict group.
    return test::PngBytes().toHex();
}

TEST(RtfReading, FontTableEntriesWithGroupsKeepTheirFonts)
{
    // The family column names fonts that must be installed where the tests run. With other fonts
    // installed the last check of the loop fails although the reader is right.
    const struct {
        const char* rtf;
        const char* font;   // the font the first run is set in
        const char* family; // the installed family that draws it
    } cases[] = {
        {"{\\rtf1{\\fonttbl{\\f0{\\*\\panose 02020603050405020304}Times New Roman;}}\\f0 Hello\\par}",
         "Times New Roman", "Liberation Serif"},
        {"{\\rtf1{\\fonttbl{\\f0\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}"
         "{\\f1\\fbidi \\fswiss\\fcharset0\\fprq2{\\*\\falt Helvetica}{\\*\\panose 020b0604020202020204}Arial;}}"
         "\\f1 Hello\\par}",
         "Arial", "Liberation Sans"},
        // \deffN: text without \f is set in the default font.
        {"{\\rtf1\\deff1{\\fonttbl{\\f0 Arial;}{\\f1{\\*\\falt Courier}Courier New;}}\\pard Hello\\par}", "Courier New",
         "Liberation Mono"},
        // An entry without its ';'.
        {"{\\rtf1\\deff0{\\fonttbl{\\f0 Times New Roman}}\\pard Hello\\par}", "Times New Roman", "Liberation Serif"},
    };
    for (const auto& c : cases) {
        const Document d = Load(c.rtf);
        // This has to stop the test: it proves that there is a first paragraph with at least one
        // run, which the next line takes without asking.
        ASSERT_EQ(BodyText(d), "Hello") << c.rtf;
        // The first two rows choose their font with \f, the last two leave it to \deffN. Resolving
        // the run against the document's default attributes gives one answer for both ways,
        // whether the font is kept on the run or only in defaultChar.
        const CharAttr r = ResolveChar(d.sections[0].body[0].par.items[0].attr, nullptr, d.defaultChar);
        EXPECT_EQ(r.font, c.font) << c.rtf;
        EXPECT_EQ(FontForAttr(r).families().value(0), c.family) << c.rtf;
    }
}

TEST(RtfReading, WordsOwnHeaderAndRunsLoadAsTextAndFonts)
{
    // The shape of what Word writes: theme fonts, a style sheet of paragraph,
    // character and table styles, latent styles, revision ids and a run in
    // groups of associated-font words.
    const Document d = Load(
        "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff31507\\deff0\\stshfdbch31505\\stshfloch31506"
        "{\\fonttbl{\\f0\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}"
        "{\\flominor\\f31506\\fbidi \\fswiss\\fcharset0\\fprq2{\\*\\panose 020f0502020204030204}Calibri;}}"
        "{\\colortbl;\\red0\\green0\\blue0;}{\\*\\defchp \\fs22\\loch\\af31506\\hich\\af31506\\dbch\\af31505 }"
        "{\\*\\defpap \\ql \\li0\\ri0\\sa200\\sl276\\slmult1}"
        "{\\stylesheet{\\ql \\li0\\ri0\\sa200\\sl276\\slmult1\\widctlpar\\wrapdefault\\rtlch\\fcs1 \\af31507"
        "\\ltrch\\fcs0 \\fs22\\loch\\f31506\\hich\\af31506 \\snext0 \\sqformat \\spriority0 Normal;}"
        "{\\*\\cs10 \\additive \\ssemihidden Default Paragraph Font;}"
        "{\\*\\ts11\\tsrowd\\trftsWidthB3\\tblind0\\tblindtype3 \\snext11 Normal Table;}}"
        "{\\*\\rsidtbl \\rsid1\\rsid2}{\\mmathPr\\mmathFont34}{\\info{\\title Titel}{\\author A}}"
        "{\\*\\latentstyles\\lsdstimax375{\\lsdlockedexcept \\lsdqformat1 Normal;}}"
        "\\paperw11906\\paperh16838\\margl1417\\margr1417\\margt1417\\margb1134\\gutter0\\ltrsect"
        "\\widowctrl\\ftnbj\\aenddoc{\\*\\ftnsep \\ltrpar \\pard\\plain \\chftnsep \\par}"
        "\\sectd \\ltrsect\\linex0\\sectdefaultcl\\sftnbj {\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang"
        "{\\pntxta .}}\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\sa200\\sl276\\slmult1\\widctlpar\\wrapdefault"
        "\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0\\itap0 \\rtlch\\fcs1 \\af31507\\afs22\\alang1025 "
        "\\ltrch\\fcs0 \\fs22\\lang1031\\langfe1033\\loch\\f31506\\hich\\af31506\\dbch\\af31505\\cgrid"
        "\\langnp1031\\langfenp1033 {\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid1 Gr\\'fc\\'dfe aus "
        "}{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\b\\insrsid2 Berlin}{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 "
        "\\insrsid1 \\par }{\\*\\themedata 504b0304}{\\*\\colorschememapping 3c3f786d6c}"
        "{\\*\\datastore 0105000002000000}}");
    // Only the three run groups may reach the body. Title, author, style names, the list prefix of
    // \pnseclvl, the note separator and the hex of the theme data would each show up here as extra
    // text or extra lines if their group were read as content. In code page 1252 \'fc is ü and
    // \'df is ß.
    EXPECT_EQ(BodyLines(d), QStringList({QStringLiteral("Grüße aus Berlin")}));
    EXPECT_EQ(d.sections[0].marginLeft, 1417);
    const Paragraph& p = d.sections[0].body[0].par;
    // \sl276 with \slmult1 counts in 240ths of a line: 276 / 240 = 1.15, kept as 115 percent. The
    // distance after the paragraph stays in twips as written.
    EXPECT_EQ(AttrValue(p.attrs, LineHeight), 115);
    EXPECT_EQ(AttrValue(p.attrs, SpaceAfter), 200);
    // The font comes from \loch\f31506 before the run groups, and they inherit it. Their own
    // \af31507 names an associated font that the font table does not even hold; taking it for \f
    // would lose Calibri.
    EXPECT_EQ(p.items.at(0).attr.font, "Calibri");
    // \fs counts half points and the model hundredths of a point: 22 / 2 = 11 points, kept as
    // 1100.
    EXPECT_EQ(p.items.at(0).attr.size, 1100);
    EXPECT_TRUE(p.items.at(1).attr.style & csBold);
    // The default font follows \deff0. The \af words in \defchp name associated fonts and must not
    // replace it, while the \fs22 of the same group does set the default size.
    EXPECT_EQ(d.defaultChar.font, "Times New Roman");
    EXPECT_EQ(d.defaultChar.size, 1100);
    EXPECT_TRUE(d.FindStyle("Normal"));
    // The style sheet mixes kinds of styles; the character style \cs10 must not turn up among the
    // styles that can be found by name.
    EXPECT_FALSE(d.FindStyle("Default Paragraph Font"));
}

TEST(RtfReading, CodePagesDecideHowBytesRead)
{
    // The same byte means different letters depending on the font in force: \'e8 is č under
    // \fcharset238 (code page 1250) and и under \fcharset204 (1251). In the East Asian sets two
    // bytes make one character, so \'82\'a0 has to be decoded as a pair; byte by byte it would
    // never give あ.
    const struct {
        const char* rtf;
        const char16_t* text;
    } cases[] = {
        {"{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}}\\f0 \\'e8\\'ed\\'b3\\par}", u"číł"},
        // \ansicpg alone, for fonts of the ANSI set.
        {"{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset0 Arial;}}\\f0 \\'e8\\par}", u"č"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par}", u"Привет"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset161 Arial;}}\\f0 \\'e1\\'e2\\'e3\\par}", u"αβγ"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset162 Arial;}}\\f0 \\'f0\\'fe\\'fd\\par}", u"ğşı"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset186 Arial;}}\\f0 \\'e0\\'e8\\par}", u"ąč"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset222 Tahoma;}}\\f0 \\'a1\\par}", u"ก"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'82\\'a0\\par}", u"あ"},
        // A trail byte written as an escaped backslash.
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'83\\\\\\par}", u"ソ"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0 \\'c4\\'e3\\'ba\\'c3\\par}", u"你好"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset129 Gulim;}}\\f0 \\'c7\\'d1\\par}", u"한"},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset136 MingLiU;}}\\f0 \\'a4\\'a4\\par}", u"中"},
        {"{\\rtf1\\mac \\'8a\\'9a\\par}", u"äö"},
        {"{\\rtf1\\pc \\'84\\'94\\par}", u"äö"},
        // Two fonts of two code pages in one paragraph; the font name itself
        // is read in its own code page.
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset238 Arial;}{\\f1\\fcharset204 \\'c0\\'f0\\'e8\\'e0\\'eb;}}"
         "\\f0 \\'e8{\\f1 \\'e4}\\'e8\\par}",
         u"čдč"},
        // \u with its fallback bytes: the bytes are skipped, not decoded.
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0\\uc2 \\u12354\\'82\\'a0x\\par}", u"あx"},
    };
    for (const auto& c : cases) {
        const Document d = Load(c.rtf);
        EXPECT_EQ(BodyText(d), QString::fromUtf16(c.text)) << c.rtf;
    }
    // Row 14 is the one with two fonts, so a row added above it moves this index. Item 1 is the
    // middle run, set in \f1, whose name bytes c0 f0 e8 e0 eb spell Ариал only when read as 1251.
    const Document named = LoadRtf(cases[14].rtf);
    EXPECT_EQ(named.sections[0].body[0].par.items[1].attr.font, QStringLiteral("Ариал"));
}

TEST(RtfReading, GroupsScopeTheirStateAndSkipOnlyTheirDestination)
{
    // The \par for A stands inside the group, so A takes the indent and spacing. The closing brace
    // then brings back the state from before the group, and B ends with no paragraph attributes at
    // all, not with attributes set to zero.
    const Document scoped = Load("{\\rtf1 {\\li2000\\sa600 A\\par}B\\par}");
    ASSERT_EQ(BodyLines(scoped), QStringList({"A", "B"}));
    EXPECT_EQ(AttrValue(scoped.sections[0].body[0].par.attrs, IndentLeft), 2000);
    EXPECT_EQ(AttrValue(scoped.sections[0].body[0].par.attrs, SpaceAfter), 600);
    EXPECT_TRUE(scoped.sections[0].body[1].par.attrs.empty());

    const struct {
        const char* rtf;
        const char16_t* text;
    } cases[] = {
        {"{\\rtf1 A{\\*\\unknown skipped {nested} too}B\\par}", u"AB"},
        // In the middle of a group the unknown word alone is passed over.
        {"{\\rtf1 {\\b A \\*\\unknown B}C\\par}", u"A BC"},
        {"{\\rtf1 \\uc1\\u8364\\'80x\\par}", u"€x"},
        // A control word counts as one fallback character.
        {"{\\rtf1 \\uc2\\u8364\\bullet xy\\par}", u"€y"},
        // The fallback ends with its group.
        {"{\\rtf1 {\\uc3\\u8364}abc\\par}", u"€abc"},
        {"{\\rtf1 A{\\nonesttables B}C\\par}", u"AC"},
        // \upr: the Unicode twin is read, the ANSI text is not.
        {"{\\rtf1 {\\upr{A?}{\\*\\ud{A\\u8364?}}}\\par}", u"A€"},
        {"{\\rtf1 A{\\xe Index}{\\*\\bkmkstart x}{\\*\\bkmkend x}B\\par}", u"AB"},
        // Binary data of a skipped group is never read as RTF.
        {"{\\rtf1 A{\\*\\blob\\bin4 }{{x}B\\par}", u"AB"},
        // Surrogate pairs meet, lone halves and NULs are no characters.
        {"{\\rtf1 \\u-10179?\\u-8704?\\par}", u"😀"},
        {"{\\rtf1 \\u-10179?x\\u0?\\'00\\par}", u"\uFFFDx"},
    };
    for (const auto& c : cases) {
        const Document d = Load(c.rtf);
        EXPECT_EQ(BodyText(d), QString::fromUtf16(c.text)) << c.rtf;
    }
    // A list label's own \pard leaves the paragraph's indents alone.
    const Document label = Load("{\\rtf1 \\pard\\li720\\fi-360{\\listtext\\pard\\plain 1.\\tab}Text\\par}");
    // The paragraph names no list with \ls, so the label text written in the \listtext group is
    // what is kept, tab included.
    EXPECT_EQ(BodyText(label), "1.\tText");
    EXPECT_EQ(AttrValue(label.sections[0].body[0].par.attrs, IndentLeft), 720);
}

TEST(RtfReading, SymbolTextNestedCellsAndOldPageNumbers)
{
    const Document sym = Load("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}}{\\f1 \\'b7} x"
                              "{\\field{\\*\\fldinst SYMBOL 183 \\\\f \"Symbol\"}{\\fldrslt{\\f1 \\'b7}}} \\u-3913 ?\\par}");
    EXPECT_EQ(BodyText(sym), QStringLiteral("• x• •"));

    // The inner row is described only after its cells: A and B end with \nestcell, and
    // \nesttableprops then brings the cell edges and \nestrow. The reader has to hold the nested
    // cells until then. The text in \itap1 afterwards goes on in the outer cell.
    const Document nested = Load("{\\rtf1 \\trowd\\cellx3000\\pard\\intbl\\itap2 A\\nestcell B\\nestcell"
                                 "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}"
                                 "\\pard\\intbl\\itap1 C\\cell\\row\\pard D\\par}");
    ASSERT_EQ(nested.sections[0].body.size(), 2u);
    const Cell& cell = nested.sections[0].body[0].table.rows.at(0).cells.at(0);
    // The inner table and the paragraph C, and nothing more: the \par in \nonesttables is meant
    // for readers without nested tables and would add an empty paragraph here.
    ASSERT_EQ(cell.blocks.size(), 2u);
    ASSERT_EQ(cell.blocks[0].kind, Block::Tab);
    const Row& inner = cell.blocks[0].table.rows.at(0);
    ASSERT_EQ(inner.cells.size(), 2u);
    EXPECT_EQ(InlineText(inner.cells[0].blocks.at(0).par.items), "A");
    EXPECT_EQ(InlineText(inner.cells[1].blocks.at(0).par.items), "B");
    EXPECT_EQ(InlineText(cell.blocks[1].par.items), "C");

    // The footer is kept in the section's headers list. \chpgn becomes the same PAGE object that a
    // PAGE field gives, so the paragraph has two items, the text before it and the object.
    const Document page = Load("{\\rtf1 {\\footer \\pard\\qc Seite \\chpgn\\par} Text\\par}");
    const auto& items = page.sections[0].headers.at(0).blocks.at(0).par.items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].kind, Inline::TextObject);
    EXPECT_EQ(items[1].name, "PAGE");

    // Word's default character attributes.
    EXPECT_EQ(Load("{\\rtf1{\\*\\defchp \\fs22\\loch\\af0} Text\\par}").defaultChar.size, 1100);
}

TEST(RtfReading, SectionsStartWhereTheyAsk)
{
    // \sbknone starts no Section of its own; its paragraphs join the section before. In the last
    // row B joins A, C opens the second section on page 3 behind an empty page 2, and D joins C:
    // two sections, three pages. In the \sbkeven row page 2 is even already, so no page is left
    // empty.
    const struct {
        const char* rtf;
        size_t sections;
        int pages;
    } cases[] = {
        {"{\\rtf1 A\\par\\sect\\sectd\\sbknone B\\par}", 1, 1},
        {"{\\rtf1 A\\par\\sect\\sectd\\sbkpage B\\par}", 2, 2},
        {"{\\rtf1 A\\par\\sect\\sectd B\\par}", 2, 2},
        // One column: a column break starts the next page.
        {"{\\rtf1 A\\par\\sect\\sectd\\sbkcol B\\par}", 2, 2},
        {"{\\rtf1 A\\par\\sect\\sectd\\sbkeven B\\par}", 2, 2},
        // Page 2 stays empty so that B starts on page 3.
        {"{\\rtf1 A\\par\\sect\\sectd\\sbkodd B\\par}", 2, 3},
        {"{\\rtf1 A\\par\\sect\\sectd\\sbknone B\\par\\sect\\sectd\\sbkodd C\\par\\sect\\sectd\\sbknone D\\par}", 2, 3},
    };
    for (const auto& c : cases) {
        const Document d = Load(c.rtf);
        EXPECT_EQ(d.sections.size(), c.sections) << c.rtf;
        // The section count alone cannot show a page left empty for an odd start; only the layout
        // knows about it.
        Layout l(d);
        l.Update();
        EXPECT_EQ(l.PageCount(), c.pages) << c.rtf;
    }
    // Rows 5 and 6 are picked by their place in the table, the single \sbkodd and the mixed one;
    // keep the indices in step when rows are added.
    const Document odd = Load(cases[5].rtf);
    EXPECT_EQ(odd.sections[1].start, SectionStart::OddPage);
    EXPECT_EQ(BodyLines(Load(cases[6].rtf)), QStringList({"A", "B", "C", "D"}));
}

TEST(RtfReading, ListsGetTheirLabels)
{
    // The string leaves the {\rtf1 group open, and the paragraphs added below close it. In
    // \leveltext the first byte is the length, and a byte such as \'00 or \'02 is the place of
    // that level's number: \'04\'00.\'02. is four characters long and gives "1.i." for the third
    // level, whose numbers are small roman ones. Paragraphs name a list by \ls, which the override
    // table leads to a \listid.
    const QByteArray tables =
        "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}{\\f2\\fcharset2 Wingdings;}}"
        "{\\*\\listtable"
        "{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1\\levelfollow0{\\leveltext\\'02\\'00.;}"
        "{\\levelnumbers\\'01;}\\fi-360\\li720}"
        "{\\listlevel\\levelnfc4\\levelstartat1{\\leveltext\\'02\\'01);}{\\levelnumbers\\'01;}}"
        "{\\listlevel\\levelnfc2\\levelstartat1{\\leveltext\\'04\\'00.\\'02.;}{\\levelnumbers\\'01\\'03;}}"
        "{\\listname ;}\\listid7}"
        "{\\list{\\listlevel\\levelnfc23{\\leveltext\\'01\\u-3913 ?;}{\\levelnumbers;}\\f1}\\listid8}"
        "{\\list{\\listlevel\\levelnfc23\\levelfollow1{\\leveltext\\'01\\u-3880 ?;}{\\levelnumbers;}\\f2}\\listid9}}"
        "{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}"
        "{\\listoverride\\listid8\\listoverridecount0\\ls2}{\\listoverride\\listid9\\listoverridecount0\\ls3}"
        "{\\listoverride\\listid7\\listoverridecount1{\\lfolevel\\listoverridestartat{\\listlevel\\levelstartat5}}\\ls4}}";
    const Document lists = Load(tables +
                                "\\pard\\ls1\\ilvl0\\li720\\fi-360 Eins\\par"
                                "\\pard\\ls1\\ilvl1 Unter\\par"
                                "\\pard\\ls1\\ilvl2 Tief\\par"
                                "\\pard\\ls1\\ilvl0{\\listtext\\pard\\plain X.\\tab}Zwei\\par"
                                "\\pard\\ls2{\\listtext\\f1 \\'b7\\tab}Punkt\\par"
                                "\\pard\\ls3 Pfeil\\par"
                                "\\pard\\ls9{\\listtext 7.\\tab}Sieben\\par"
                                // The override starts level 1 again at 5.
                                "\\pard\\ls4{\\listtext 5.\\tab}F\\'fcnf\\par}");
    EXPECT_EQ(BodyLines(lists), QStringList({"1.\tEins", "a)\tUnter", "1.i.\tTief", "2.\tZwei",
                                             QStringLiteral("•\tPunkt"), QStringLiteral("➢ Pfeil"),
                                             "7.\tSieben", QStringLiteral("5.\tFünf")}));

    // The older way of numbering gives each paragraph its label parts in a \pn group: \pnstart3
    // with ")" after the number makes "3)". Vier has no \pard before it, so it stays in the
    // numbering and counts on to 4. The \pard before Ohne ends it. Where only \pntext is given,
    // its text is kept as the label.
    const Document old = Load(
        "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}}"
        "\\pard{\\pntext\\f1 \\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent360{\\pntxtb \\'b7}}\\li720\\fi-360 Punkt\\par"
        "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart3{\\pntxta )}}Drei\\par Vier\\par"
        "\\pard{\\*\\pn\\pnlvlbody\\pnlcltr{\\pntxtb (}{\\pntxta )}}a\\par"
        "\\pard Ohne\\par"
        "\\pard{\\pntext (z)\\tab}Nur Text\\par}");
    EXPECT_EQ(BodyLines(old), QStringList({QStringLiteral("•\tPunkt"), "3)\tDrei", "4)\tVier", "(a)\ta", "Ohne",
                                           "(z)\tNur Text"}));
    // The bullet is drawn in the text's font, not in the symbol font.
    EXPECT_TRUE(old.sections[0].body[0].par.items[0].attr.font.isEmpty());
}

TEST(RtfReading, HangingIndentAndDefaultTabStops)
{
    // Offset 3 is the place after "1", "." and the tab. With \li720\fi-360 the line starts at 360
    // and the tab goes to the indent at 720. The \li1080 row tells the indent from the default
    // stops: the line starts at 720, the next default stop would be 1440, and the tab must still
    // halt at 1080.
    const struct {
        const char* rtf;
        int offset; // of the character after the tab
        int x;      // its place from the left margin
    } cases[] = {
        {"{\\rtf1 \\li720\\fi-360 1.\\tab Text\\par}", 3, 720},
        {"{\\rtf1 \\li1080\\fi-360 1.\\tab Text\\par}", 3, 1080},
        // A stop of the paragraph before the indent comes first.
        {"{\\rtf1 \\li1440\\fi-1440\\tx600 1.\\tab Text\\par}", 3, 600},
        {"{\\rtf1\\deftab1134 A\\tab B\\par}", 2, 1134},
        {"{\\rtf1 A\\tab B\\par}", 2, 720},
    };
    for (const auto& c : cases) {
        const Document d = Load(c.rtf);
        // The two twips allow for rounding in the layout; the stops that could be mistaken for
        // each other are hundreds of twips apart.
        EXPECT_NEAR(CaretAt(d, 0, c.offset).x(), c.x, 2) << c.rtf;
    }
}

TEST(RtfReading, FieldsKeepTheirFormattingAcrossASave)
{
    // The "1" in \fldrslt is only the last value shown. Kept as text it would make a third item or
    // stand in place of the object. The object takes the size in force where the field stands:
    // \fs18 is 9 points, 900.
    const Document page = Load("{\\rtf1 \\fs18 Seite {\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}\\par}");
    const auto& items = page.sections[0].body[0].par.items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].attr.size, 900);
    EXPECT_EQ(items[1].kind, Inline::TextObject);
    EXPECT_EQ(items[1].attr.size, 900);

    // Word puts the attributes inside the instruction's group.
    const Document word = Load("{\\rtf1 {\\field{\\*\\fldinst {\\b\\fs18 MERGEFIELD Name}}{\\fldrslt {\\b\\fs18 Max}}}\\par}");
    // The groups that set bold and size are closed before the field itself ends, so the state
    // around the field has neither. The attributes must be taken over from inside, or the field
    // falls back to plain text.
    const Inline& field = word.sections[0].body[0].par.items.at(0);
    EXPECT_EQ(field.kind, Inline::MergeField);
    EXPECT_EQ(field.attr.size, 900);
    EXPECT_TRUE(field.attr.style & csBold);

    // Built by hand so that style and size sit on the field and not on its result run. A new
    // Document already has one section, so the paragraph goes straight into it.
    Document d;
    Inline merge = Inline::Field(Inline::MergeField, "Ort", {Inline::Run("Berlin")});
    merge.attr.style = csItalic;
    merge.attr.size = 1400;
    Paragraph p;
    p.items.push_back(merge);
    d.sections.front().body.push_back(Block::Of(p));
    // The whole paragraph is compared, so the name of the field, its result and its attributes
    // must all survive the save.
    EXPECT_TRUE(LoadRtf(SaveRtf(d)).sections[0].body[0].par == p);
}

TEST(RtfReading, LineSpacingNeverOverprints)
{
    // Without \slmult1 a positive \sl is a least height: 24 twips is less than the text needs, so
    // the lines keep their natural step of about 250 to 320, while 480 is more and sets the step.
    // A negative value is exact, so -200 gives 200 even though the text is taller. With \slmult1
    // the value is a multiple, 480 / 240 = 200 percent, also when \slmult1 comes before \sl.
    const struct {
        const char* rtf;
        int code;   // the attribute it gives
        int value;
        int minStep; // from one line to the next, twips
        int maxStep;
    } cases[] = {
        {"{\\rtf1 \\sl24 First\\par Second\\par}", LineSpacing, 24, 250, 320},
        {"{\\rtf1 \\sl24\\slmult0 First\\par Second\\par}", LineSpacing, 24, 250, 320},
        {"{\\rtf1 \\sl480\\slmult0 First\\par Second\\par}", LineSpacing, 480, 480, 480},
        {"{\\rtf1 \\sl-200\\slmult0 First\\par Second\\par}", LineSpacing, -200, 200, 200},
        {"{\\rtf1 \\slmult1\\sl480 First\\par Second\\par}", LineHeight, 200, 520, 620},
        {"{\\rtf1 \\sl0 First\\par Second\\par}", LineSpacing, 0, 250, 320},
    };
    for (const auto& c : cases) {
        const Document d = Load(c.rtf);
        EXPECT_EQ(AttrValue(d.sections[0].body[0].par.attrs, c.code), c.value) << c.rtf;
        // Each paragraph is one short line with no space before or after it, so the distance of
        // the two carets is the step from line to line.
        const double step = CaretAt(d, 1, 0).y() - CaretAt(d, 0, 0).y();
        EXPECT_GE(step, c.minStep) << c.rtf;
        EXPECT_LE(step, c.maxStep) << c.rtf;
    }
}

TEST(RtfReading, ObjectsAndShapesShowTheirPicturesAndText)
{
    // The same picture goes into each object below, so the tests can tell it by its bytes.
    const QByteArray pict = "{\\pict\\pngblip\\picwgoal300\\pichgoal200 " + PngHex() + "}";
    // Counts only images that carry exactly the bytes of the fixture, so a picture that was cut
    // short or mixed with other hex data does not count. Pictures in table cells are not looked
    // at.
    auto images = [](const Document& d) {
        int n = 0;
        for (const Section& s : d.sections)
            for (const Block& b : s.body)
                for (const Inline& i : b.par.items)
                    n += i.kind == Inline::Image && i.picture && i.picture->data == test::PngBytes();
        return n;
    };
    // The hex of \objdata and the class name must not reach the text; what is shown for the object
    // is the content of its \result group.
    const Document ole = Load("{\\rtf1 A{\\object\\objemb{\\*\\objclass Paint.Picture}\\objw300\\objh200"
                              "{\\*\\objdata 01050000020000000b000000}{\\result " + pict + "}}B\\par}");
    EXPECT_EQ(BodyText(ole), "AB");
    EXPECT_EQ(images(ole), 1);

    // The picture is in the file twice, as the pib property of the shape and again in \shprslt for
    // readers that do not know shapes. Reading both would count 2.
    const Document frame = Load("{\\rtf1 A{\\shp{\\*\\shpinst\\shpleft0{\\sp{\\sn shapeType}{\\sv 75}}"
                                "{\\sp{\\sn pib}{\\sv " + pict + "}}}{\\shprslt " + pict + "}}B\\par}");
    EXPECT_EQ(BodyText(frame), "AB");
    EXPECT_EQ(images(frame), 1);

    // The counterpart: here \shpinst brings neither picture nor text, so the content of \shprslt
    // is used, in line with the text around it.
    const Document fallback = Load("{\\rtf1 A{\\shp{\\*\\shpinst{\\sp{\\sn shapeType}{\\sv 1}}}"
                                   "{\\shprslt Ersatz}}B\\par}");
    EXPECT_EQ(BodyText(fallback), "AErsatzB");

    // A text box: its paragraphs follow the paragraph it stands in.
    const Document box = Load("{\\rtf1 \\li500 A{\\shp{\\*\\shpinst{\\sp{\\sn shapeType}{\\sv 202}}"
                              "{\\shptxt \\pard Box eins\\par Box zwei}}{\\shprslt{\\*\\do\\dobxcolumn"
                              "{\\dptxbxtext Box eins}}}} B\\par C\\par}");
    // The box text appears once although \shprslt repeats it. "A B" stays one paragraph: the box
    // must not break it at the place where the shape stands.
    EXPECT_EQ(BodyLines(box), QStringList({"A B", "Box eins", "Box zwei", "C"}));
    // The \pard inside \shptxt clears the indent for the box only. The paragraph around it and C,
    // now block 3 behind the two box paragraphs, keep their 500.
    EXPECT_EQ(AttrValue(box.sections[0].body[0].par.attrs, IndentLeft), 500);
    EXPECT_EQ(AttrValue(box.sections[0].body[3].par.attrs, IndentLeft), 500);
}

TEST(RtfReading, NotesFollowTheirParagraphsWithTheirMarks)
{
    // Footnotes and endnotes count apart: the first footnote is 1, the endnote i, and the footnote
    // in the cell goes on with 2. The footnotes here end without a \par of their own and must
    // still become whole paragraphs.
    const Document d = Load(
        "{\\rtf1 Text{\\super\\chftn}{\\footnote\\pard\\plain{\\super\\chftn} Fu\\'dfnote}. Mehr"
        "{\\super\\chftn}{\\footnote\\ftnalt\\pard\\plain{\\super\\chftn} Endnote\\par}\\par"
        "\\trowd\\cellx2000\\cellx4000\\pard\\intbl A{\\super\\chftn}{\\footnote\\pard\\plain{\\super\\chftn} In"
        " der Zelle}\\cell B\\cell\\row\\pard Zweiter\\par}");
    // The first footnote comes right after its paragraph, the endnote only at the end of the
    // document, behind Zweiter. The note of the table is missing from this list because it stays
    // in its cell, as checked below.
    EXPECT_EQ(BodyLines(d), QStringList({"Text1. Mehri", QStringLiteral("1 Fußnote"), "<table>", "Zweiter",
                                         "i Endnote"}));
    const Table& t = d.sections[0].body[2].table;
    ASSERT_EQ(t.rows.size(), 1u);
    ASSERT_EQ(t.rows[0].cells.size(), 2u);
    EXPECT_EQ(InlineText(t.rows[0].cells[0].blocks[0].par.items), "A2");
    EXPECT_EQ(InlineText(t.rows[0].cells[0].blocks.at(1).par.items), "2 In der Zelle");
    EXPECT_EQ(InlineText(t.rows[0].cells[1].blocks[0].par.items), "B");
    // Item 0 is "Text" and item 1 the mark; \super was set in the mark's own group, so it must
    // have reached the generated number.
    EXPECT_TRUE(d.sections[0].body[0].par.items[1].attr.style & csSuperscript);
}

TEST(RtfReading, PicturesSkipTheirOwnDestinationsAndComeBack)
{
    // Three groups stand inside or beside the picture data. The properties in \picprop come before
    // the picture's own words, and \blipuid holds hex digits directly before the real ones. If
    // these were added to the data, the PNG would start with 16 foreign bytes. After each inner
    // group the reader has to go on with the picture.
    const QByteArray rtf = "{\\rtf1 {\\*\\shppict{\\pict{\\*\\picprop\\shplid1025{\\sp{\\sn shapeType}{\\sv 75}}"
                           "{\\sp{\\sn fLine}{\\sv 0}}}\\picscalex100\\pngblip\\picw4\\pich3\\picwgoal567\\pichgoal425"
                           "{\\*\\blipuid 0123456789abcdef0123456789abcdef}" +
                           PngHex() + "}}{\\nonshppict{\\pict\\wmetafile8 0100}}\\par}";
    const Document d = Load(rtf);
    const auto& items = d.sections[0].body[0].par.items;
    // One item, not two: \nonshppict repeats the picture for older readers and is left out when
    // the \shppict one is usable.
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].picture);
    EXPECT_EQ(items[0].picture->data, test::PngBytes());
    EXPECT_EQ(items[0].picture->width, 567);

    // Drawing shows that the bytes really decode. The canvas starts white, so the red in its
    // middle can only come from the picture.
    QImage canvas(100, 100, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    EXPECT_TRUE(DrawPicture(painter, *items[0].picture, QRectF(0, 0, 100, 100)));
    // Painting has to be over before the pixels of the canvas are read.
    painter.end();
    EXPECT_EQ(canvas.pixelColor(50, 50), QColor(200, 30, 30));

    // An EMF, which the layout cannot draw, gives way to its metafile fallback;
    // a PNG does not.
    const QByteArray emf = "{\\rtf1 {\\*\\shppict{\\pict\\emfblip\\picwgoal567\\pichgoal425 01000000}}"
                           "{\\nonshppict{\\pict\\wmetafile8\\picwgoal560\\pichgoal420 d7cdc69a}}\\par}";
    const Document emfDoc = Load(emf);
    const auto& fallback = emfDoc.sections[0].body[0].par.items;
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].picture->ext, "wmf");
    // The data come from the metafile but the size from the EMF: 567, not the 560 that the
    // fallback states.
    EXPECT_EQ(fallback[0].picture->width, 567);
    // The copy is needed because replace changes the array it is called on. Only the keyword
    // differs and the data stay the same four bytes, so the choice between picture and fallback
    // follows the declared kind.
    const Document pngDoc = Load(QByteArray(emf).replace("\\emfblip", "\\pngblip"));
    const auto& kept = pngDoc.sections[0].body[0].par.items;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].picture->ext, "png");

    // Written back with the picture's own size in pixels for other readers.
    const QByteArray out = SaveRtf(d);
    // At 96 pixels to the inch a pixel is 15 twips: 567 / 15 = 37.8 and 425 / 15 = 28.3, which
    // without their fractions are the 37 and 28 expected here. The \picw4\pich3 of the source is
    // not written back.
    EXPECT_TRUE(out.contains("\\pngblip\\picw37\\pich28\\picwgoal567\\pichgoal425")) << out.toStdString();
}

TEST(RtfReading, DetectionAcceptsWhatTheReadersAccept)
{
    // Writes a byte order mark and then each 16-bit unit in the chosen order: "G", 0x0047, becomes
    // 47 00 with `le` and 00 47 without.
    auto utf16 = [](const QString& s, bool le) {
        QByteArray out = le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (QChar c : s) {
            const char lo = static_cast<char>(c.unicode() & 0xFF), hi = static_cast<char>(c.unicode() >> 8);
            out += le ? lo : hi;
            out += le ? hi : lo;
        }
        return out;
    };
    // A tag makes a text HTML only if it is a known one, so "<Hallo>" stays plain text with its
    // brackets. Plain text is reported as "ANSI" even when a mark shows it to be UTF-8 or UTF-16.
    // The literal with \x9F is split before the "e" because a hex escape takes in each hex digit
    // that follows it.
    const struct {
        QByteArray text;
        const char* format;
        const char16_t* body;
    } cases[] = {
        {"{\\rtf Hallo\\par}", "RTF", u"Hallo"},
        {"{\\rtf0 Hallo\\par}", "RTF", u"Hallo"},
        {"\r\n  {\\rtf1 Hallo\\par}", "RTF", u"Hallo"},
        {"<p>Hallo <b>Welt</b></p>", "HTML", u"Hallo Welt"},
        {"<div>Hallo</div>", "HTML", u"Hallo"},
        {"<span>Hallo</span>", "HTML", u"Hallo"},
        {"<Hallo> sagt er", "ANSI", u"<Hallo> sagt er"},
        {"<meta charset=\"windows-1251\"><p>\xcf\xf0\xe8\xe2\xe5\xf2</p>", "HTML", u"Привет"},
        {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\"></head>"
         "<body>\xe8</body></html>",
         "HTML", u"č"},
        {utf16(QStringLiteral("<p>Grüße</p>"), true), "HTML", u"Grüße"},
        {utf16(QStringLiteral("Grüße ✓"), false), "ANSI", u"Grüße ✓"},
        {"\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e", "ANSI", u"Grüße"},
        {utf16(QStringLiteral("{\\rtf1 Hallo\\par}"), true), "RTF", u"Hallo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectFormat(c.text), c.format) << c.text.toStdString();
        // "AUTO" makes the loader choose the format itself, so this checks that the choice and the
        // reader agree on the same bytes, marks and leading blanks included.
        const Document d = LoadDocument(c.text, "AUTO");
        EXPECT_EQ(BodyText(d), QString::fromUtf16(c.body)) << c.text.toStdString();
    }
}

TEST(RtfReading, EveryLoadedDocumentSavesAndLoadsAgain)
{
    // What the native reader refuses is never written: NULs go, U+FEFF stays.
    Document d;
    // These paragraphs are put into the model directly, so the save meets characters that the RTF
    // reader would have dropped already, as the NUL cases above show.
    d.sections.front().body.push_back(Block::Of(test::Par(QStringLiteral("\uFEFFA\uFEFFB"))));
    d.sections.front().body.push_back(Block::Of(test::Par(QString(QChar(0)) + QStringLiteral("C"))));
    const Document back = LoadNative(SaveNative(d));
    EXPECT_EQ(BodyText(back, 0), QStringLiteral("\uFEFFA\uFEFFB"));
    EXPECT_EQ(BodyText(back, 1), "C");
    // The first save may change the document, as the NUL is lost, so `back` is not compared with
    // `d`. From then on a save and load must change nothing.
    EXPECT_TRUE(LoadNative(SaveNative(back)) == back);

    // The model's new values travel in both formats.
    Document m;
    m.defaultTab = 567;
    Paragraph p = test::Par("x");
    // An exact spacing and a percentage on the same paragraph: two separate attributes, and
    // neither may push the other out on the way through a file.
    p.attrs[LineSpacing] = -300;
    p.attrs[LineHeight] = 150;
    m.sections.front().body.push_back(Block::Of(p));
    Section odd;
    odd.start = SectionStart::OddPage;
    odd.body.push_back(Block::Of(test::Par("y")));
    m.sections.push_back(odd);
    EXPECT_TRUE(LoadNative(SaveNative(m)) == m);
    // RTF need not give back the model exactly as it was built, so two loads are compared: after
    // one trip a second must change nothing. This would also hold if a value were lost on the
    // first trip, which is why the values are checked one by one below.
    EXPECT_TRUE(LoadRtf(SaveRtf(m)) == LoadRtf(SaveRtf(LoadRtf(SaveRtf(m)))));
    const Document r = LoadRtf(SaveRtf(m));
    EXPECT_EQ(r.defaultTab, 567);
    EXPECT_EQ(r.sections.at(1).start, SectionStart::OddPage);
    EXPECT_EQ(AttrValue(r.sections[0].body[0].par.attrs, LineSpacing), -300);
    EXPECT_EQ(AttrValue(r.sections[0].body[0].par.attrs, LineHeight), 150);
}

TEST(RtfReading, DamagedCopiesStillSaveAndLoadAgain)
{
    // A document of many kinds of content; damaged copies of it that load
    // must save and load back to the same model in both formats.
    const QByteArray good =
        "{\\rtf1\\ansi\\ansicpg1250\\deff0\\deftab567{\\fonttbl{\\f0\\fcharset238{\\*\\panose 0}Arial;}"
        "{\\f1\\fcharset2 Symbol;}{\\f2\\fcharset128 MS Mincho;}}{\\colortbl;\\red255\\green0\\blue0;}"
        "{\\stylesheet{\\s1\\li360\\sl-300 Liste;}}"
        "{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}\\listid5}}"
        "{\\*\\listoverridetable{\\listoverride\\listid5\\ls1}}"
        "{\\header \\pard\\qc Kopf \\chpgn\\par}"
        "\\pard\\s1\\ls1 \\'e8\\'ed{\\f2 \\'82\\'a0}{\\cf1\\b rot}\\par"
        "{\\pntext\\f1 \\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb \\'b7}}\\sl480\\slmult1 Punkt\\par"
        "\\pard{\\field{\\*\\fldinst {\\fs18 MERGEFIELD Name}}{\\fldrslt {\\fs18 Max}}} Text{\\super\\chftn}"
        "{\\footnote\\pard{\\super\\chftn} Note}\\par"
        "\\trowd\\cellx2000\\cellx4000\\pard\\intbl A\\cell B{\\shp{\\*\\shpinst{\\shptxt Box}}}\\cell\\row"
        "\\pard{\\object{\\result{\\pict\\pngblip\\picwgoal100\\pichgoal100{\\*\\blipuid 12}" +
        PngHex() + "}}}\\par\\sect\\sectd\\sbknone C\\par\\sect\\sectd\\sbkodd D\\u8364?\\par}";
    const Document whole = Load(good);
    // \sbknone lets C join the first section and \sbkodd opens the second for D. This load also
    // proves the undamaged text sound before copies of it are spoiled.
    EXPECT_EQ(whole.sections.size(), 2u);
    const char* env = std::getenv("KVX_WP_DAMAGE_RUNS");
    // Without the variable 300 copies are tried. A value that is not a number reads as 0 and is
    // raised to 1, so the loop runs at least once.
    const int runs = env ? std::max(1, std::atoi(env)) : 300;
    // With a fixed seed and plain remainders the same damage comes up in each run, so a failure
    // can be repeated. Changing the text above or the order of the draws gives other copies.
    std::mt19937 rng(4711);
    int loaded = 0;
    for (int run = 0; run < runs; ++run) {
        // Each copy starts from the good text, so damage does not pile up from run to run.
        QByteArray bad = good;
        // Three bytes are overwritten in place, so the length stays the same. The nine characters
        // to choose from are those that open, close, escape or end things in RTF, with x and 0 to
        // spoil words and numbers. A place may be hit twice or get the character it already had.
        for (int h = 0; h < 3; ++h)
            bad[static_cast<qsizetype>(rng() % bad.size())] = "{}\\x0 '*;"[rng() % 9];
        Document d;
        try {
            // Refusing a damaged copy with FormatError is a fair answer and the copy is passed
            // over. Another kind of exception is not caught and fails the test.
            d = LoadRtf(bad);
        } catch (const FormatError&) {
            continue;
        }
        ++loaded;
        const Document again = LoadRtf(SaveRtf(d));
        // Stops at the first copy that differs and prints the damaged text with both models in
        // native form, so the case can be made into a test of its own.
        ASSERT_TRUE(again == d) << bad.toStdString() << "\n"
                                << SaveNative(d).toStdString() << SaveNative(again).toStdString();
        ASSERT_TRUE(LoadNative(SaveNative(d)) == d) << bad.toStdString();
    }
    // Keeps the test from passing on refusals alone: of 300 copies at least 151 must load and go
    // through both comparisons.
    EXPECT_GT(loaded, runs / 2);
}

} // namespace
} // namespace wp
