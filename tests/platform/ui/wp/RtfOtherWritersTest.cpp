// RTF and HTML as other programs write them, by kind: damaged headers, code
// pages and Unicode, tables, fields, notes, lists, and HTML whose RTF must
// read back to the same model. Each case is the smallest text that shows it;
// every loaded document also saves as RTF and as native text and loads back
// the same.
#include "platform/ui/wp/Codepages.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/RtfFormat.h"
#include "tests/platform/ui/wp/WpFixtures.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace wp {
namespace {

Document OwLoad(const QByteArray& rtf)
{
    return test::ExpectRoundTrips(LoadRtf(rtf), rtf);
}

// All sections' text, as UTF-8 for readable messages.
std::string OwText(const Document& d)
{
    QStringList out;
    for (const Section& s : d.sections)
        out << test::BlocksText(s.body);
    return out.join(QStringLiteral("//")).toStdString();
}

std::string OwUtf8(const char16_t* text)
{
    return QString::fromUtf16(text).toStdString();
}

TEST(RtfOtherWriters, DamagedHeadersStillReadAsRtf)
{
    auto utf16le = [](const QString& s) {
        QByteArray out("\xFF\xFE");
        for (QChar c : s) {
            out += static_cast<char>(c.unicode() & 0xFF);
            out += static_cast<char>(c.unicode() >> 8);
        }
        return out;
    };
    const struct {
        QByteArray text;
        const char16_t* body;
    } cases[] = {
        {"{\\rtf\\ansi\\deff0 Hallo\\par}", u"Hallo"},
        {"{\\rtf Hallo}", u"Hallo"},
        {"  \r\n\t{\\rtf1\\ansi Hallo\\par}", u"Hallo"},
        {"\r\n{\\rtf\\ansi Gr\\'fc\\'dfe\\par}", u"Grüße"},
        // A UTF-8 byte-order mark: the 8-bit bytes after it stay as written.
        {"\xEF\xBB\xBF{\\rtf1\\ansi Gr\xFC\\'df" "e\\par}", u"Grüße"},
        {"\xEF\xBB\xBF {\\rtf\\ansi Hallo\\par}", u"Hallo"},
        {"\xEF\xBB\xBF{\\rtf1\\ansi Gr\xC3\xBC\xC3\x9F" "e\\par}", u"Grüße"},
        // A UTF-16 text: its characters read as they are.
        {utf16le(QStringLiteral("{\\rtf1\\ansi Grüße \\u8364?\\par}")), u"Grüße €"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectFormat(c.text), "RTF") << c.text.toStdString();
        const Document d = test::ExpectRoundTrips(LoadDocument(c.text, QStringLiteral("AUTO")), c.text);
        EXPECT_EQ(OwText(d), OwUtf8(c.body)) << c.text.toStdString();
    }
}

TEST(RtfOtherWriters, CodePagesAndUnicodeReadEveryCharacter)
{
    const struct {
        const char* rtf;
        const char16_t* text;
    } cases[] = {
        // Mac Japanese: the document's code page or the font's character set.
        {"{\\rtf1\\mac\\ansicpg10001{\\fonttbl{\\f0\\fnil\\fcharset128 Osaka;}}\\f0 \\'82\\'a0\\'82\\'a2\\par}", u"あい"},
        {"{\\rtf1\\mac\\ansicpg10001{\\fonttbl{\\f0\\fnil Osaka;}}\\f0 \\'93\\'fa\\'96\\{\\par}", u"日本"},
        {"{\\rtf1\\mac{\\fonttbl{\\f0\\fcharset78 Osaka;}{\\f1 Times;}}\\f0 \\'82\\'a0{\\f1 \\'8a}\\par}", u"あä"},
        // Traditional Chinese, escaped and as raw bytes, second bytes that are
        // RTF's own characters included.
        {"{\\rtf1\\ansi\\ansicpg950{\\fonttbl{\\f0\\fnil\\fcharset136 PMingLiU;}}\\f0 \\'a4\\'a4\\'a4\\'e5\\par}", u"中文"},
        {"{\\rtf1\\ansi\\ansicpg950 \\'b3\\\\\\'a4\\'e5\\par}", u"許文"},
        {"{\\rtf1\\ansi\\ansicpg950 \xa4\xa4\xa4\xe5\\par}", u"中文"},
        {"{\\rtf1\\ansi\\ansicpg950 \xb3\\\\par}", u"許"},
        // \u with a two-byte fallback: one character whatever \uc says.
        {"{\\rtf1\\ansicpg950{\\fonttbl{\\f0\\fcharset136 MingLiU;}}\\f0\\uc1\\u20013\\'a4\\'a4\\u25991\\'a4\\'e5x\\par}",
         u"中文x"},
        {"{\\rtf1\\ansicpg950{\\fonttbl{\\f0\\fcharset136 MingLiU;}}\\f0\\uc2\\u20013\\'a4\\'a4x\\par}", u"中x"},
        // UTF-8 text in an RTF shell, beside \uc0\u.
        {"{\\rtf1\\ansi\\ansicpg1252\\uc0 Gr\xC3\xBC\xC3\x9F" "e \\u8364 \xE2\x9C\x93\\par}", u"Grüße €✓"},
        // A UTF-8 character as the fallback of \u is one character.
        {"{\\rtf1\\ansi\\uc1 Gr\\u252 \xC3\xBC\xC3\x9F" "e\\par}", u"Grüße"},
        {"{\\rtf1\\ansi\\ansicpg65001 \\'c3\\'bc\\'e2\\'82\\'ac\\par}", u"ü€"},
        // Surrogate pairs as two \u words, with and without a fallback between.
        {"{\\rtf1\\uc0\\u55357\\u56832 x\\par}", u"😀x"},
        {"{\\rtf1\\uc1\\u55357\\u56832?x\\par}", u"😀x"},
        {"{\\rtf1\\uc1\\u-10179?\\u-8704?x\\par}", u"😀x"},
        // Values out of range read as their 16 bits.
        {"{\\rtf1\\uc0\\u65601 \\u-65471 \\u-3 x\\par}", u"AA\uFFFDx"},
        // The fallback is an escape or a group.
        {"{\\rtf1\\uc1\\u8364\\'80x\\par}", u"€x"},
        {"{\\rtf1\\uc1\\u8364{\\'80}x\\par}", u"€x"},
        {"{\\rtf1\\uc1\\u8364{\\f1 E}x{\\b y}\\par}", u"€xy"},
    };
    for (const auto& c : cases) {
        const Document d = OwLoad(c.rtf);
        EXPECT_EQ(OwText(d), OwUtf8(c.text)) << c.rtf;
    }
    // 8-bit text that is no UTF-8 stays in the named code page.
    EXPECT_EQ(OwText(OwLoad("{\\rtf1\\ansi Gr\xFC\xDF" "e \xC3\xBC\\par}")), "Grüße Ã¼");
}

// A font's own code page (\cpg) or character set decides how its bytes
// read, whatever the document's code page is: a Latin font in a Japanese or
// Chinese document keeps its quotes and its copyright sign.
TEST(RtfOtherWriters, EachFontReadsInItsOwnCodePage)
{
    const struct {
        const char* rtf;
        const char16_t* text;
    } cases[] = {
        // The ANSI set under two-byte document code pages (Mac Roman under
        // the Mac's).
        {"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fnil\\fcharset128 MS Mincho;}{\\f1\\fswiss\\fcharset0 Arial;}}"
         "\\f1 \\'93Zitat\\'94 \\'a9 2026\\par}",
         u"\u201CZitat\u201D \u00A9 2026"},
        {"{\\rtf1\\ansi\\ansicpg950{\\fonttbl{\\f0\\fcharset136 PMingLiU;}{\\f1\\fcharset0 Arial;}}"
         "\\f1 \\'93A\\'94 \\'a9\\par}",
         u"\u201CA\u201D \u00A9"},
        {"{\\rtf1\\mac\\ansicpg10001{\\fonttbl{\\f0\\fcharset78 Osaka;}{\\f1\\fcharset0 Times;}}"
         "\\f0 \\'82\\'a0{\\f1 \\'8a\\'d2}\\par}",
         u"\u3042\u00E4\u201C"},
        // Both fonts in one paragraph, and a Latin font as the default.
        {"{\\rtf1\\ansi\\ansicpg932\\deff1{\\fonttbl{\\f0\\fcharset128 MS Mincho;}{\\f1\\fcharset0 Arial;}}"
         "{\\f0 \\'82\\'a0}\\'a9{\\f0 \\'82\\'a2}\\par}",
         u"\u3042\u00A9\u3044"},
        // Shift-JIS bytes of a Japanese font stay Shift-JIS, whatever the
        // document's code page; a font of no character set takes the document's.
        {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0 \\'82\\'a0\\'93\\'fa\\par}",
         u"\u3042\u65E5"},
        {"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0 \\'93\\'fa\\'96\\'7b\\par}",
         u"\u65E5\u672C"},
        {"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0 MS Gothic;}}\\f0 \\'82\\'a0\\par}", u"\u3042"},
        // A font of code page 65001 is UTF-8, escaped, written as it is, and
        // as the fallback of \\u.
        {"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128\\cpg65001 Meiryo;}}"
         "\\f0 \\'e6\\'97\\'a5\\'e6\\'9c\\'ac \\'c2\\'a9\\par}",
         u"\u65E5\u672C \u00A9"},
        {"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\cpg65001 Meiryo;}}\\f0 \xE6\x97\xA5x\\par}", u"\u65E5x"},
        {"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128\\cpg65001 Meiryo;}}"
         "\\f0\\uc1\\u26085\\'e6\\'97\\'a5x\\par}",
         u"\u65E5x"},
    };
    for (const auto& c : cases) {
        const Document d = OwLoad(c.rtf);
        EXPECT_EQ(OwText(d), OwUtf8(c.text)) << c.rtf;
    }
}

// List definitions that stand in the body without their table (a damaged
// file) are read as definitions where they stand: their level texts and
// names are no text of the document, and paragraphs still number by them.
TEST(RtfOtherWriters, ListDefinitionsOutsideTheirTableShowNoText)
{
    const QByteArray definitions =
        "{\\list\\listtemplateid5{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}"
        "{\\listname Aufz\\'e4hlung;}\\listid7}";
    const QByteArray overrideEntry = "{\\listoverride\\listid7\\listoverridecount0\\ls1}";
    const struct {
        QByteArray rtf;
        const char16_t* text;
    } cases[] = {
        {"{\\rtf1\\ansi " + definitions + overrideEntry + "\\pard Text\\par}", u"Text"},
        {"{\\rtf1\\ansi " + definitions + overrideEntry + "\\pard\\ls1 A\\par\\pard\\ls1 B\\par}", u"1.\tA/2.\tB"},
        // In the middle of the text, and with the override in its table.
        {"{\\rtf1\\ansi{\\*\\listoverridetable" + overrideEntry + "}\\pard Vor " + definitions +
             "nach\\par\\pard\\ls1 A\\par}",
         u"Vor nach/1.\tA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OwText(OwLoad(c.rtf)), OwUtf8(c.text)) << c.rtf.toStdString();
}

TEST(RtfOtherWriters, TablesNestAndKeepTheirCells)
{
    const QByteArray nestedRow = "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}";
    const struct {
        QByteArray rtf;
        const char16_t* text;
    } cases[] = {
        // Two nested rows in the first cell, text before them.
        {"{\\rtf1 \\trowd\\cellx4000\\cellx8000\\pard\\intbl\\itap1 Vor\\par"
         "\\pard\\intbl\\itap2 A\\nestcell B\\nestcell" + nestedRow +
             "\\pard\\intbl\\itap2 C\\nestcell D\\nestcell" + nestedRow +
             "\\pard\\intbl\\itap1 \\cell Rechts\\cell\\row\\pard Nach\\par}",
         u"[Vor/[A|B]/[C|D]|Rechts]/Nach"},
        // Row definitions after the cells, as newer writers put them.
        {"{\\rtf1 \\pard\\intbl\\itap1 X\\cell\\pard\\intbl\\itap2 A\\nestcell" + nestedRow +
             "\\pard\\intbl\\itap1 \\cell{\\trowd\\cellx2000\\cellx4000\\row}\\pard Y\\par}",
         u"[X|[A]]/Y"},
        // Three deep.
        {"{\\rtf1 \\trowd\\cellx6000\\pard\\intbl\\itap3 T\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\nestrow}"
         "\\pard\\intbl\\itap2 \\nestcell U\\nestcell" + nestedRow + "\\pard\\intbl\\itap1 \\cell\\row}",
         u"[[[T]|U]]"},
        // A nested row without its end ends with the outer cell.
        {"{\\rtf1 \\trowd\\cellx4000\\cellx8000\\pard\\intbl\\itap2 A\\nestcell B\\nestcell"
         "\\pard\\intbl\\itap1 C\\cell D\\cell\\row\\pard E\\par}",
         u"[[A|B]/C|D]/E"},
        {"{\\rtf1 \\trowd\\cellx4000\\pard\\intbl\\itap2 A\\nestcell\\pard B\\par}", u"[[A]]/B"},
        // Cells ended by \cell alone, without definitions.
        {"{\\rtf1 \\pard\\intbl A\\cell B\\cell\\row\\pard C\\par}", u"[A|B]/C"},
        {"{\\rtf1 A\\cell B\\cell\\row C\\par}", u"[A|B]/C"},
        // \pard inside a row: the paragraph stays in its cell.
        {"{\\rtf1 \\trowd\\cellx2000\\cellx4000\\pard\\intbl A\\cell\\pard B\\par C\\cell\\row\\pard D\\par}",
         u"[A|B/C]/D"},
        {"{\\rtf1 \\trowd\\cellx2000\\pard\\intbl A\\pard B\\cell\\row\\pard D\\par}", u"[AB]/D"},
    };
    for (const auto& c : cases) {
        const Document d = OwLoad(c.rtf);
        EXPECT_EQ(OwText(d), OwUtf8(c.text)) << c.rtf.toStdString();
    }
    // The nested cells keep their widths.
    const Document first = OwLoad(cases[0].rtf);
    const Table& outer = first.sections[0].body.at(0).table;
    const Table& inner = outer.rows.at(0).cells.at(0).blocks.at(1).table;
    EXPECT_EQ(AttrValue(inner.rows.at(0).cells.at(1).attrs, COLWIDTH), 1000);

    // Nested tables of the model, named ones and two in a row, travel through RTF.
    Document m;
    Table t1, t2;
    Row r;
    Cell c;
    c.blocks.push_back(Block::Of(test::Par("eins")));
    r.cells.push_back(c);
    t1.rows.push_back(r);
    t2 = t1;
    t2.name = QStringLiteral("Innen");
    Cell host;
    host.blocks = {Block::Of(t1), Block::Of(t2)};
    Cell last;
    last.blocks = {Block::Of(t1), Block::Of(Paragraph{})};
    Table outerTable;
    outerTable.rows.push_back(Row{{}, {host, last}});
    m.sections.front().body.push_back(Block::Of(outerTable));
    const Document back = test::ExpectRoundTrips(LoadRtf(SaveRtf(m)), "model");
    EXPECT_EQ(OwText(back), "[[eins]/[eins]|[eins]/]") << SaveRtf(m).toStdString();
    const Cell& hostBack = back.sections[0].body.at(0).table.rows.at(0).cells.at(0);
    ASSERT_EQ(hostBack.blocks.size(), 2u);
    EXPECT_EQ(hostBack.blocks[1].table.name, "Innen");
}

TEST(RtfOtherWriters, FieldsReadPastTheirSwitchesAndFormFieldsShowTheirText)
{
    const QByteArray form = "{\\*\\datafield 8001000000000000}{\\*\\formfield{\\fftype0\\ffownhelp{\\*\\ffname Ort}"
                            "{\\*\\ffdeftext Berlin}}}";
    const struct {
        QByteArray rtf;
        const char16_t* text;
        Inline::Kind kind; // of the first inline that is no text (Text: none)
        const char* name;
    } cases[] = {
        {"{\\rtf1 {\\field{\\*\\fldinst { MERGEFIELD Name \\\\* MERGEFORMAT }}{\\fldrslt {\\'abName\\'bb}}}\\par}",
         u"«Name»", Inline::MergeField, "Name"},
        {"{\\rtf1 {\\field{\\*\\fldinst { MERGEFIELD  \"Vor Name\"  \\\\m }}{\\fldrslt x}}\\par}", u"x",
         Inline::MergeField, "Vor Name"},
        {"{\\rtf1 Am {\\field{\\*\\fldinst { DATE \\\\@ \"dd.MM.yyyy\" \\\\* MERGEFORMAT }}{\\fldrslt {14.12.2026}}}\\par}",
         u"Am 14.12.2026", Inline::Text, ""},
        {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \\\\l \"Ziel\" \\\\o \"Tipp\"}{\\fldrslt Sprung}}\\par}", u"Sprung",
         Inline::Hyperlink, "#Ziel"},
        {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \\\\t \"_blank\" \"http://x.de/\"}{\\fldrslt x}}\\par}", u"x",
         Inline::Hyperlink, "http://x.de/"},
        // Fields written without a result.
        {"{\\rtf1 S. {\\field{\\*\\fldinst { PAGE \\\\* Arabic }}}\\par}", u"S. ", Inline::TextObject, "PAGE"},
        {"{\\rtf1 {\\field{\\*\\fldinst SYMBOL 183 \\\\f \"Symbol\" \\\\s 10}} x\\par}", u"• x", Inline::Text, ""},
        // Form fields: the result, else the default text; check boxes and lists their state.
        {"{\\rtf1 {\\field{\\*\\fldinst {FORMTEXT }{" + form + "}}{\\fldrslt Hamburg}}\\par}", u"Hamburg",
         Inline::EditField, "Ort"},
        {"{\\rtf1 {\\field{\\*\\fldinst {FORMTEXT }{" + form + "}}{\\fldrslt }}\\par}", u"Berlin", Inline::EditField,
         "Ort"},
        {"{\\rtf1 {\\field{\\*\\fldinst {FORMTEXT " + form + "}}}\\par}", u"Berlin", Inline::EditField, "Ort"},
        {"{\\rtf1 {\\field{\\*\\fldinst {FORMCHECKBOX {\\*\\formfield{\\fftype1\\ffres25\\ffdefres1{\\*\\ffname K}}}}}"
         "{\\fldrslt }} Ja\\par}",
         u"☒ Ja", Inline::Text, ""},
        {"{\\rtf1 {\\field{\\*\\fldinst {FORMCHECKBOX {\\*\\formfield{\\fftype1\\ffres0\\ffdefres1}}}}} Ja\\par}",
         u"☐ Ja", Inline::Text, ""},
        {"{\\rtf1 {\\field{\\*\\fldinst {FORMDROPDOWN {\\*\\formfield{\\fftype2\\ffres1{\\*\\ffname L}{\\*\\ffl eins}"
         "{\\*\\ffl zwei}}}}}{\\fldrslt zwei}}\\par}",
         u"zwei", Inline::Text, ""},
        {"{\\rtf1 {\\field{\\*\\fldinst {FORMDROPDOWN {\\*\\formfield{\\fftype2\\ffdefres1{\\ffl eins}{\\ffl zwei}}}}}}\\par}",
         u"zwei", Inline::Text, ""},
    };
    for (const auto& c : cases) {
        const Document d = OwLoad(c.rtf);
        EXPECT_EQ(OwText(d), OwUtf8(c.text)) << c.rtf.toStdString();
        const auto& items = d.sections.at(0).body.at(0).par.items;
        const auto field = std::find_if(items.begin(), items.end(), [](const Inline& i) { return i.kind != Inline::Text; });
        if (c.kind == Inline::Text) {
            EXPECT_TRUE(field == items.end()) << c.rtf.toStdString();
            continue;
        }
        ASSERT_TRUE(field != items.end()) << c.rtf.toStdString();
        EXPECT_EQ(field->kind, c.kind) << c.rtf.toStdString();
        EXPECT_EQ(field->name, c.name) << c.rtf.toStdString();
    }
}

TEST(RtfOtherWriters, NotesStandAfterTheParagraphOfTheirMark)
{
    const struct {
        const char* rtf;
        const char16_t* text;
    } cases[] = {
        {"{\\rtf1 Text{\\super\\chftn}{\\footnote\\pard\\plain{\\super\\chftn} Fu\\'dfnote}. Mehr\\par "
         "Zweiter{\\super\\chftn}{\\footnote \\pard\\plain{\\super\\chftn} Noch eine\\par}\\par Dritter\\par}",
         u"Text1. Mehr/1 Fußnote/Zweiter2/2 Noch eine/Dritter"},
        // Endnotes count apart (i, ii, ... unless the document says otherwise)
        // and follow the text.
        {"{\\rtf1 A{\\super\\chftn}{\\footnote\\ftnalt\\pard{\\super\\chftn} End}B{\\super\\chftn}"
         "{\\footnote\\pard{\\super\\chftn} Fuss}\\par C{\\super\\chftn}{\\footnote \\ftnalt \\pard{\\super\\chftn} Zwei}\\par}",
         u"AiB1/1 Fuss/Cii/i End/ii Zwei"},
        {"{\\rtf1\\aftnnar\\ftnnalc A{\\chftn}{\\footnote\\ftnalt{\\chftn} E}B{\\chftn}{\\footnote{\\chftn} F}\\par}",
         u"A1Ba/a F/1 E"},
        // A custom mark stays as written and counts nothing.
        {"{\\rtf1 A{\\super *}{\\footnote\\pard{\\super *} Stern}B{\\super\\chftn}{\\footnote\\pard{\\super\\chftn} Eins}\\par}",
         u"A*B1/* Stern/1 Eins"},
        // In a cell: after the cell's paragraph.
        {"{\\rtf1 \\trowd\\cellx2000\\cellx4000\\pard\\intbl A{\\super\\chftn}{\\footnote\\pard\\plain{\\super\\chftn} In"
         " der Zelle}\\cell B\\cell\\row\\pard Danach\\par}",
         u"[A1/1 In der Zelle|B]/Danach"},
    };
    for (const auto& c : cases) {
        const Document d = OwLoad(c.rtf);
        EXPECT_EQ(OwText(d), OwUtf8(c.text)) << c.rtf;
    }
}

TEST(RtfOtherWriters, ListOverridesCountAsTheirListsAndStartAgain)
{
    const QByteArray tables =
        "{\\rtf1{\\*\\listtable"
        "{\\list{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}}"
        "{\\listlevel\\levelnfc4\\levelstartat1{\\leveltext\\'02\\'01);}}\\listid10}"
        "{\\list{\\listlevel\\levelnfc1\\levelstartat1{\\leveltext\\'02\\'00.;}}"
        "{\\listlevel\\levelnfc0\\levelnorestart\\levelstartat1{\\leveltext\\'02\\'01.;}}"
        "{\\listlevel\\levelnfc4\\levellegal{\\leveltext\\'03\\'01.\\'02;}}\\listid11}}"
        "{\\*\\listoverridetable{\\listoverride\\listid10\\listoverridecount0\\ls1}"
        "{\\listoverride\\listid10\\listoverridecount0\\ls2}"
        "{\\listoverride\\listid10\\listoverridecount1{\\lfolevel\\listoverridestartat\\levelstartat1}\\ls3}"
        "{\\listoverride\\listid10\\listoverridecount2{\\lfolevel}{\\lfolevel\\listoverridestartat\\levelstartat3}\\ls4}"
        "{\\listoverride\\listid10\\listoverridecount1{\\lfolevel\\listoverrideformat"
        "{\\listlevel\\levelnfc3\\levelstartat2{\\leveltext\\'03(\\'00);}}}\\ls5}"
        "{\\listoverride\\listid11\\listoverridecount0\\ls6}}";
    const struct {
        const char* paragraphs;
        const char16_t* text;
    } cases[] = {
        // Overrides of one list count on together, also across other paragraphs.
        {"\\pard\\ls1 A\\par\\pard\\ls1 B\\par\\pard Ohne\\par\\pard\\ls2 C\\par\\pard\\ls1\\ilvl1 D\\par",
         u"1.\tA/2.\tB/Ohne/3.\tC/a)\tD"},
        // A new start of an override counts on its own.
        {"\\pard\\ls1 A\\par\\pard\\ls3 B\\par\\pard\\ls3 C\\par\\pard\\ls1 D\\par", u"1.\tA/1.\tB/2.\tC/2.\tD"},
        {"\\pard\\ls4\\ilvl1 A\\par\\pard\\ls4\\ilvl1 B\\par\\pard\\ls4 C\\par\\pard\\ls4\\ilvl1 D\\par",
         u"c)\tA/d)\tB/2.\tC/c)\tD"},
        // A new format of a level.
        {"\\pard\\ls5 A\\par\\pard\\ls5 B\\par", u"(B)\tA/(C)\tB"},
        // A level that a higher one does not start again; legal numbers.
        {"\\pard\\ls6 A\\par\\pard\\ls6\\ilvl1 B\\par\\pard\\ls6 C\\par\\pard\\ls6\\ilvl1 D\\par\\pard\\ls6\\ilvl2 E\\par",
         u"I.\tA/1.\tB/II.\tC/2.\tD/2.1\tE"},
        // The writer's label where the override is unknown.
        {"\\pard\\ls9{\\listtext 7.\\tab}A\\par", u"7.\tA"},
    };
    for (const auto& c : cases) {
        const QByteArray rtf = tables + c.paragraphs + "}";
        EXPECT_EQ(OwText(OwLoad(rtf)), OwUtf8(c.text)) << c.paragraphs;
    }
}

TEST(HtmlOtherWriters, PagesReadAndTheirRtfReadsBackTheSame)
{
    const struct {
        const char* html;
        const char16_t* text;
    } cases[] = {
        {"<pre>a  b\n\tc\nd</pre>", u"a  b/\tc/d"},
        {"<p>eins <b>fett<br>zwei</b> <i>x<br/>y</i> <span style=\"color:red\">r<br>s</span></p>",
         u"eins fett\nzwei x\ny r\ns"},
        {"<table><tr><td rowspan=2>A</td><td colspan=2>B</td></tr><tr><td>C</td><td>D</td></tr>"
         "<tr><td>E</td><td>F</td><td>G</td></tr></table>",
         u"[A|B]/[|C|D]/[E|F|G]"},
        {"<table><tr><td>A<table><tr><td>B</td><td>C</td></tr></table></td><td>D</td></tr></table>",
         u"[A/[B|C]|D]"},
        {"<ol><li>eins<ol type=\"a\"><li>unter<ul><li>tief</li><li>tiefer</li></ul></li><li>zwei a</li></ol></li>"
         "<li>zwei</li></ol>",
         u"1.\teins/a.\tunter/▪\ttief/▪\ttiefer/b.\tzwei a/2.\tzwei"},
        {"<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li></ul>", u"•\ta/◦\tb/▪\tc"},
        {"<p>&auml;&ouml;&uuml;&szlig; &euro; &#8364; &#x20AC; &amp; &lt; &gt; &quot; &nbsp;x &hellip; &mdash; &copy;</p>",
         u"äöüß € € € & < > \" \u00A0x … — ©"},
        {"<p>H<sub>2</sub>O x<sup>2</sup></p>", u"H2O x2"},
    };
    for (const auto& c : cases) {
        const Document d = test::ExpectRoundTrips(LoadHtml(c.html), c.html);
        EXPECT_EQ(OwText(d), OwUtf8(c.text)) << c.html;
    }
    // The spans as the model keeps them.
    const Table t = LoadHtml(cases[2].html).sections.at(0).body.at(0).table;
    EXPECT_EQ(AttrValue(t.rows.at(0).cells.at(0).attrs, RowMerged), 1);
    EXPECT_EQ(AttrValue(t.rows.at(0).cells.at(1).attrs, ColSpan), 2);
    EXPECT_EQ(AttrValue(t.rows.at(1).cells.at(0).attrs, RowMerged), 2);
    const Document lists = LoadHtml(cases[5].html);
    EXPECT_EQ(AttrValue(lists.sections[0].body.at(2).par.attrs, IndentLeft), 1080);
    const Document scripts = LoadHtml(cases[7].html);
    EXPECT_TRUE(scripts.sections[0].body.at(0).par.items.at(1).attr.style & csSubscript);
}

// Scripts, style sheets and comments are no text of the page: a "<" in
// them must not swallow the text behind them.
TEST(HtmlOtherWriters, ScriptsStylesAndCommentsAreDroppedBeforeTheTextIsRead)
{
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>Vorher</p><script>if (a < b) x=1;</script><p>Hallo Welt</p>", "Vorher/Hallo Welt"},
        {"<P>A</P><SCRIPT type=\"text/javascript\">document.write(\"<p>nein</p>\");</Script ><p>B</p>", "A/B"},
        {"<style>p { color: red } a<b {}</style><p>C</p>", "C"},
        {"<p>D</p><!-- <p>alt</p> a < b --><p>E</p>", "D/E"},
        {"<script>var s = \"</scripts>\"; if (a<b) {}</script><p>F</p>", "F"},
        {"<p>H <scripted>I</scripted></p>", "H I"},   // only the whole name is a script
        {"<p>G</p><script>if (a < b) { <p>nie</p>", "G"},   // not closed: to the end
        // Tags are read whole: "<!--" or ">" in a quoted value is neither a
        // comment nor the end of the tag.
        {"<p title=\"a<!--b\">X</p><p>Y</p><!-- z --><p>W</p>", "X/Y/W"},
        {"<p title='a>b' class=x>J</p><a href=\"#\" title=\"<script>\">K</a><p>L</p>", "J/K/L"},
        // Comments end as a browser ends them.
        {"<p>M</p><!--><p>N</p><!---><p>O</p><!-- a --!><p>P</p><!DOCTYPE html><?xml x?><p>Q</p>", "M/N/O/P/Q"},
        // A "<" that starts no tag is text; "</" and no name starts a comment.
        {"<p>a < b > c, 1 <3 2, x </ y</p><p>R</p>", "a < b > c, 1 <3 2, x/R"},
        // A script ends only at its own close tag, a "<script>" written in a
        // comment inside it included.
        {"<script><!-- document.write(\"<script>s()</script>\"); --></script><p>S</p>", "S"},
        {"<script><!--\nvar a = 1; // --></script><p>T</p><script>x()</SCRIPT\t><p>U</p>", "T/U"},
        {"<style>p{}</STYLE foo=\"a>b\"><p>V</p>", "V"},
        {"<title>Seite <p>nicht</p></title><p>Z</p>", "Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OwText(test::ExpectRoundTrips(LoadHtml(c.html), c.html)), c.text) << c.html;

    // A page of 47 KB as a site writes it: a script library in the head,
    // style sheets and scripts between the paragraphs.
    QByteArray page = "<!DOCTYPE html><html><head><title>Verein</title><style>body { margin: 0 }</style><script>";
    for (int i = 0; i < 450; ++i)
        page += "for (var i" + QByteArray::number(i) + " = 0; i < n && a <= b; i++) { el.innerHTML = '<div>' + i; }\n";
    page += "</script></head><body>";
    QStringList expected;
    for (int i = 0; i < 120; ++i) {
        page += "<p>Absatz " + QByteArray::number(i) + "</p><script>if (x < " + QByteArray::number(i) +
                ") y();</script><!-- <p> -->";
        expected << "Absatz " + QString::number(i);
    }
    page += "</body></html>";
    ASSERT_GT(page.size(), 40000);
    EXPECT_EQ(OwText(LoadHtml(page)), expected.join('/').toStdString());
}

// The page's style sheets style its text as a browser shows it: classes,
// elements, lists, the title and list indents of a page a word processor
// saved (its sheet inside "<!-- -->", lengths in points), fonts and link
// colours.
TEST(HtmlOtherWriters, StyleSheetsOfThePageApply)
{
    const auto runAttr = [](const Document& d, size_t block, size_t item = 0) {
        const Inline& in = d.sections.at(0).body.at(block).par.items.at(item);
        return in.kind == Inline::Text ? in.attr : in.content.at(0).attr;
    };
    const auto parAttr = [](const Document& d, size_t block, int code) {
        return AttrValue(d.sections.at(0).body.at(block).par.attrs, code);
    };

    const Document lists = test::ExpectRoundTrips(
        LoadHtml("<style>ol{list-style-type:lower-alpha}</style><ol><li>a</li><li>b</li></ol>"), "lists");
    EXPECT_EQ(OwText(lists), "a.\ta/b.\tb");

    const Document classes = test::ExpectRoundTrips(
        LoadHtml("<script>if (a < b) {}</script><style>.c{font-weight:bold} h1{color:red}</style>"
                 "<p class=\"c\">B</p><h1>R</h1><p>N</p>"),
        "classes");
    EXPECT_EQ(OwText(classes), "B/R/N");
    EXPECT_TRUE(runAttr(classes, 0).style & csBold);
    EXPECT_EQ(runAttr(classes, 1).color, 0xFF0000);
    EXPECT_FALSE(runAttr(classes, 2).style & csBold);
    EXPECT_EQ(runAttr(classes, 2).color, -1);

    const QByteArray saved = "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\n"
                             "<style>\n<!--\n /* Style Definitions */\n"
                             " p.MsoNormal {margin:0cm; font-size:12.0pt; font-family:\"Times New Roman\"}\n"
                             " p.MsoTitle {font-size:28pt; font-weight:bold}\n"
                             " p.MsoListParagraph {margin-left:36.0pt}\n"
                             " a:link {color:#0563C1}\n-->\n</style>\n"
                             "<!--[if gte mso 9]><xml><o:shapedefaults v:ext=\"edit\"/></xml><![endif]--></head>\n"
                             "<body><div class=WordSection1><p class=MsoTitle>Titel</p>"
                             "<p class=MsoListParagraph><![if !supportLists]>1.<![endif]>Eins</p>"
                             "<p class=MsoNormal style='margin-left:1in;text-indent:-18.0pt'>Zwei "
                             "<a href=\"https://example.org/\">Netz</a></p></div></body></html>";
    const Document word = test::ExpectRoundTrips(LoadHtml(saved), saved);
    EXPECT_EQ(OwText(word), "Titel/1.Eins/Zwei Netz");
    EXPECT_EQ(runAttr(word, 0).size, 2800);
    EXPECT_TRUE(runAttr(word, 0).style & csBold);
    EXPECT_EQ(parAttr(word, 1, IndentLeft), 720);
    EXPECT_EQ(parAttr(word, 2, IndentLeft), 1440);
    EXPECT_EQ(runAttr(word, 2).font, "Times New Roman");
    EXPECT_EQ(runAttr(word, 2).size, 1200);
    EXPECT_EQ(runAttr(word, 2, 1).color, 0x0563C1);

    const QByteArray resume = "<html><head><title>Lebenslauf</title><style>body{font-family:Georgia} "
                              "a{color:#1a0dab} .k&amp;d, p.x<y {color:green}</style></head>"
                              "<body><p>Name <a href=\"mailto:a@b.de\">Post</a></p></body></html>";
    const Document cv = test::ExpectRoundTrips(LoadHtml(resume), resume);
    EXPECT_EQ(OwText(cv), "Name Post");
    EXPECT_EQ(runAttr(cv, 0).font, "Georgia");
    EXPECT_EQ(runAttr(cv, 0, 1).color, 0x1A0DAB);
}

// The character set named in the head counts wherever in the head it
// stands; one in the body does not.
TEST(HtmlOtherWriters, TheCharsetOfTheHeadCountsWhereverItStands)
{
    const QByteArray cyrillic = "\xCF\xF0\xE8\xE2\xE5\xF2";   // "Привет" in windows-1251
    const QByteArray padding = "<style>/*" + QByteArray(6000, 'x') + "*/</style>\n";
    const QByteArray late = "<html><head><title>T</title>" + padding +
                            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\"></head><body><p>" +
                            cyrillic + "</p></body></html>";
    EXPECT_EQ(OwText(LoadHtml(late)), OwUtf8(u"Привет"));
    EXPECT_EQ(HtmlMetaCharset(late), "windows-1251");
    const QByteArray inBody = "<html><head></head><body><p>" + padding + "</p><meta charset=\"windows-1251\"></body>";
    EXPECT_EQ(HtmlMetaCharset(inBody), "");
    EXPECT_EQ(HtmlMetaCharset("<meta charset=koi8-r><p>x</p>"), "koi8-r");
}

// Text of a page that the reader leaves out: the text of a drawing, which a
// browser shows.
constexpr const char* kHtmlTheImportLoses =
    "<html><body><svg><text x=\"0\" y=\"9\">Text im Bild</text></svg></body></html>";

// Text outside the tags of which nothing comes through is reported, never
// read as an empty document; a page without such text is an empty one:
// its title, scripts, style sheets and comments are no text.
TEST(HtmlOtherWriters, APageWithoutReadableTextSaysSo)
{
    EXPECT_THROW(LoadHtml(kHtmlTheImportLoses), HtmlWithoutText);
    const QByteArray empty[] = {"<html><body></body></html>", "<p></p>", SaveHtml(Document()),
                                "<html><head><title>Nur ein Titel</title></head><body></body></html>",
                                "<script>if (a < b) x=1;</script>",
                                "<style>p{color:red}</style><!-- Text --><body> </body>"};
    for (const QByteArray& html : empty)
        EXPECT_TRUE(LoadHtml(html).IsEmpty()) << html.toStdString();
    EXPECT_NO_THROW(LoadHtml("<p>&#9;&nbsp; </p>"));   // blanks, however written

    kvx::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("seite.html"));
    kvx::test::writeFile(file.toStdString(), kHtmlTheImportLoses);
    try {
        (void)LoadFile(file);
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Die Datei " + file + " enthält keinen lesbaren Text.");
    }
}

TEST(RtfOtherWriters, DamagedCopiesOfEachKindStillSaveAndLoadAgain)
{
    // Nested tables, two-byte text, \u fallbacks, form fields, notes and list
    // overrides: damaged copies that load save and load back the same.
    const QByteArray docs[] = {
        "{\\rtf1\\ansi\\ansicpg950{\\fonttbl{\\f0\\fcharset136 MingLiU;}{\\f1\\fcharset128 MS Mincho;}}"
        "\\trowd\\cellx4000\\cellx8000\\pard\\intbl\\itap1 Vor\\par\\pard\\intbl\\itap2 \\f0\\'a4\\'a4\\nestcell "
        "\\uc1\\u20013\\'a4\\'a4\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}"
        "\\pard\\intbl\\itap3 T\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\nestrow}\\pard\\intbl\\itap2 \\nestcell"
        "\\pard\\intbl\\itap1 \\cell\\f1 \\'82\\'a0\\cell\\row\\pard\\intbl A\\cell\\pard B\\par C\\cell\\row"
        "\\pard Nach\\u55357\\u56832?{\\uc1\\u8364{\\'80}}\\par}",
        "{\\rtf1{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}"
        "{\\listlevel\\levelnfc4\\levelnorestart{\\leveltext\\'02\\'01);}}\\listid10}}{\\*\\listoverridetable"
        "{\\listoverride\\listid10\\listoverridecount0\\ls1}{\\listoverride\\listid10\\listoverridecount1{\\lfolevel"
        "\\listoverridestartat\\listoverrideformat{\\listlevel\\levelnfc3\\levelstartat2{\\leveltext\\'03(\\'00);}}}\\ls2}}"
        "\\pard\\ls1 A\\par\\pard\\ls2\\ilvl1 B\\par{\\field{\\*\\fldinst { MERGEFIELD Name \\\\* MERGEFORMAT }}"
        "{\\fldrslt Max}}{\\field{\\*\\fldinst HYPERLINK \\\\l \"Ziel\"}{\\fldrslt x}}{\\field{\\*\\fldinst {FORMTEXT "
        "{\\*\\formfield{\\fftype0{\\*\\ffname Ort}{\\*\\ffdeftext Berlin}}}}}{\\fldrslt }}{\\field{\\*\\fldinst "
        "{FORMDROPDOWN {\\*\\formfield{\\fftype2\\ffres1{\\ffl a}{\\ffl b}}}}}}Text{\\super\\chftn}{\\footnote\\pard"
        "{\\super\\chftn} Fuss}E{\\chftn}{\\footnote\\ftnalt{\\chftn} End}\\par}",
    };
    const int runs = kvx::test::LongRunCount(150, 3000);
    std::mt19937 rng(815);
    for (const QByteArray& good : docs) {
        OwLoad(good);
        int loaded = 0;
        for (int run = 0; run < runs; ++run) {
            QByteArray bad = good;
            for (int h = 0; h < 3; ++h)
                bad[static_cast<qsizetype>(rng() % bad.size())] = "{}\\x0 '*;\xa4"[rng() % 10];
            Document d;
            try {
                d = LoadRtf(bad);
            } catch (const FormatError&) {
                continue;
            }
            ++loaded;
            const Document again = LoadRtf(SaveRtf(d));
            ASSERT_TRUE(again == d) << bad.toStdString() << "\n" << SaveNative(d).toStdString()
                                    << SaveNative(again).toStdString();
            ASSERT_TRUE(LoadNative(SaveNative(d)) == d) << bad.toStdString();
        }
        EXPECT_GT(loaded, runs / 2);
    }
}

} // namespace
} // namespace wp
