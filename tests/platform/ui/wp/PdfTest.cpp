// PDF files and the print path, read back with Qt Pdf: page count and sizes,
// page fields in footers, creator, PDF/A metadata, several documents in one
// file, and "the current printer" sent to a PDF file.
#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "platform/ui/wp/Output.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "tests/platform/ui/wp/WpFixtures.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QPdfDocument>

#include <gtest/gtest.h>
#include <zlib.h>

namespace wp {
namespace {

// A two-page A4 document whose footer reads "Seite " PAGE " von " NUMPAGES.
Document TwoPages()
{
    Document d;
    Section& s = d.sections.front();
    HeaderFooter f;
    f.footer = true;
    Paragraph p;
    p.items.push_back(Inline::Run(QStringLiteral("Seite ")));
    p.items.push_back(Inline::Object(QStringLiteral("PAGE"), {}, {}));
    p.items.push_back(Inline::Run(QStringLiteral(" von ")));
    p.items.push_back(Inline::Object(QStringLiteral("NUMPAGES"), {}, {}));
    f.blocks.push_back(Block::Of(p));
    s.headers.push_back(f);
    // Sixty lines are enough to run over onto a second page but not a third; the page counts in
    // the tests below depend on it.
    test::AddLines(s, 60);
    return d;
}

QString PageText(QPdfDocument& pdf, int page)
{
    return pdf.getAllText(page).text();
}

// The bytes of a PDF with every Flate stream inflated after it, so that
// metadata can be searched whether or not it was compressed.
QByteArray Inflated(const QByteArray& pdf)
{
    QByteArray out = pdf;
    qsizetype at = 0;
    while ((at = pdf.indexOf("stream", at)) >= 0) {
        // Skips the six letters of the keyword and then its line end, CR LF or a single LF,
        // because the data starts right after it.
        qsizetype start = at + 6;
        if (start < pdf.size() && pdf[start] == '\r')
            ++start;
        if (start < pdf.size() && pdf[start] == '\n')
            ++start;
        const qsizetype end = pdf.indexOf("endstream", start);
        if (end < 0)
            break;
        // One megabyte is the limit for the inflated data: a larger stream makes uncompress fail
        // and is left out. The length is set anew each time, since uncompress overwrites it with
        // the size it produced.
        QByteArray buf(1 << 20, 0);
        uLongf len = buf.size();
        // Data that is not in zlib format fails here and adds nothing; its raw bytes are in the
        // result anyway, as that began as a copy of the file.
        if (uncompress(reinterpret_cast<Bytef*>(buf.data()), &len,
                       reinterpret_cast<const Bytef*>(pdf.constData() + start), end - start) == Z_OK)
            out += buf.left(static_cast<qsizetype>(len));
        at = end;
    }
    return out;
}

TEST(Pdf, TwoPagesWithPageFieldsInTheFooter)
{
    kvx::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("zwei.pdf"));
    PdfOptions o;
    o.creator = QStringLiteral("KVX Adressbuch");
    o.title = QStringLiteral("Brief");
    WritePdf(TwoPages(), file, o);

    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 2);
    for (int page = 0; page < 2; ++page) {
        const QSizeF size = pdf.pagePointSize(page);
        // PDF sizes are in points of 20 twips: 11906 / 20 = 595.3 and 16838 / 20 = 841.9.
        EXPECT_NEAR(size.width(), 595.3, 0.5);
        EXPECT_NEAR(size.height(), 841.9, 0.5);
    }
    // Qt counts pages from 0 while the PAGE field counts from 1, so index 1 has to read "Seite 2".
    EXPECT_TRUE(PageText(pdf, 1).contains(QStringLiteral("Seite 2 von 2"))) << PageText(pdf, 1).toStdString();
    EXPECT_TRUE(PageText(pdf, 0).contains(QStringLiteral("Seite 1 von 2")));
    EXPECT_TRUE(PageText(pdf, 0).contains(QStringLiteral("Zeile 1 mit etwas Text")));
    EXPECT_EQ(pdf.metaData(QPdfDocument::MetaDataField::Creator).toString(), "KVX Adressbuch");
    EXPECT_EQ(pdf.metaData(QPdfDocument::MetaDataField::Title).toString(), "Brief");
}

TEST(Pdf, PdfAOneBSaysSoInItsMetadata)
{
    kvx::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("a.pdf"));
    PdfOptions o;
    o.creator = QStringLiteral("KVX Adressbuch");
    o.pdfA = true;
    WritePdf(TwoPages(), file, o);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = Inflated(f.readAll());
    // XMP allows a property to be written as an element or as an attribute, so either spelling is
    // accepted for part 1 and conformance B.
    EXPECT_TRUE(all.contains("<pdfaid:part>1</pdfaid:part>") || all.contains("pdfaid:part=\"1\""));
    EXPECT_TRUE(all.contains("<pdfaid:conformance>B</pdfaid:conformance>") ||
                all.contains("pdfaid:conformance=\"B\""));
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None);
    EXPECT_EQ(pdf.pageCount(), 2);
}

TEST(Pdf, SeveralDocumentsEachPageAtItsOwnSize)
{
    kvx::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("mehr.pdf"));
    Document a = TwoPages();
    Document b;
    b.sections.front().pageWidth = 11906;
    // The same width as A4 but only 8391 twips high, which is 419.6 points and makes the page
    // wider than tall.
    b.sections.front().pageHeight = 8391;
    test::AddLines(b.sections.front(), 2, "Querformat");
    PdfWriter w(file, PdfOptions{});
    w.AddDocument(a);
    w.AddDocument(b);
    // Finish comes before the file is read back, and its result is asserted because the checks
    // below need a complete file.
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(w.PageCount(), 3);
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 3);
    EXPECT_NEAR(pdf.pagePointSize(2).width(), 595.3, 0.5);
    EXPECT_NEAR(pdf.pagePointSize(2).height(), 419.6, 0.5);
    EXPECT_TRUE(PageText(pdf, 2).contains(QStringLiteral("Querformat 1")));
    // The second document counts its own pages.
    EXPECT_TRUE(PageText(pdf, 1).contains(QStringLiteral("Seite 2 von 2")));
}

TEST(Pdf, InsertPointsAndCheckboxGlyphs)
{
    kvx::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("felder.pdf"));
    Document d;
    Paragraph p;
    p.items.push_back(Inline::Field(Inline::EditField, "Text_BM", {Inline::Run("Bemerkung")}));
    CharAttr wing;
    wing.font = "Wingdings";
    // Four Wingdings codes that must come out as the Unicode signs ☒☐◉○ in this order, so that the
    // text taken from the PDF stays readable. Starting with a QString makes each + join strings.
    p.items.push_back(Inline::Run(QString(QChar(0xFE)) + QChar(0xA8) + QChar(0xA4) + QChar(0xA1), wing));
    d.sections.front().body.push_back(Block::Of(p));
    // Both rounds write to the same path. The reader is declared inside the loop, so it is gone
    // before the next round replaces the file.
    for (const bool shown : {false, true}) {
        PdfOptions o;
        o.showInsertPoints = shown;
        WritePdf(d, file, o);
        QPdfDocument pdf;
        ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None);
        const QString text = PageText(pdf, 0);
        // The brackets belong to the insert point and not to the field's content, so they may
        // appear only when the option is on.
        EXPECT_EQ(text.contains(QStringLiteral("[Bemerkung]")), shown) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("☒☐◉○"))) << text.toStdString();
    }
}

TEST(Pdf, HyperlinksKeepTheirTargetPlainOrNot)
{
    kvx::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("link.pdf"));
    Document d;
    Paragraph p;
    p.items.push_back(Inline::Field(Inline::Hyperlink, "https://example.org/kvx", {Inline::Run("Verweis")}));
    d.sections.front().body.push_back(Block::Of(p));
    for (const bool plain : {false, true}) {
        PdfOptions o;
        o.plainHyperlinks = plain;
        WritePdf(d, file, o);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = Inflated(f.readAll());
        // The target is looked for in the file's bytes, because the page text holds just the
        // visible word "Verweis".
        EXPECT_TRUE(all.contains("https://example.org/kvx")) << plain;
        QPdfDocument pdf;
        ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None);
        EXPECT_TRUE(PageText(pdf, 0).contains("Verweis"));
    }
}

// Every word of a table row taller than a page reaches the PDF, read from
// HTML and from RTF: the row goes on over the next pages with its cells
// side by side, and so does a table nested in its tall cell.
TEST(Pdf, EveryWordOfATallTableRowIsPrinted)
{
    QStringList words;
    QByteArray html = "<table border=1><tr><td>kurz</td><td>";
    QByteArray rtf = "{\\rtf1\\ansi\\trowd\\cellx2000\\cellx9000\\pard\\intbl\\itap1 kurz\\cell ";
    for (int i = 0; i < 150; ++i) {
        // Numbers start at 1000 so that they all have four digits. Counted from 0, "wort1" would
        // also be found inside "wort10" and spoil the exact count below.
        const QByteArray word = "wort" + QByteArray::number(1000 + i);
        words << QString::fromLatin1(word);
        html += "<p>" + word + " eins zwei</p>";
        rtf += "\\pard\\intbl\\itap1 " + word + " eins zwei\\par ";
    }
    html += "<table border=1>";
    for (int i = 0; i < 40; ++i) {
        const QByteArray a = "innen" + QByteArray::number(1000 + i), b = "rechts" + QByteArray::number(1000 + i);
        words << QString::fromLatin1(a) << QString::fromLatin1(b);
        html += "<tr><td>" + a + "</td><td>" + b + "</td></tr>";
        // In RTF a nested row gives its properties after its cells, in the nesttableprops group
        // that ends with nestrow. The nonesttables group is meant for readers without nested
        // tables, so it must not add anything here.
        rtf += "\\pard\\intbl\\itap2 " + a + "\\nestcell " + b +
               "\\nestcell{\\*\\nesttableprops\\trowd\\cellx3000\\cellx6000\\nestrow}{\\nonesttables\\par}";
    }
    html += "</table>";
    for (int i = 0; i < 30; ++i) {
        const QByteArray word = "schluss" + QByteArray::number(1000 + i);
        words << QString::fromLatin1(word);
        html += "<p>" + word + "</p>";
        rtf += "\\pard\\intbl\\itap1 " + word + "\\par ";
    }
    html += "</td></tr></table><p>danach</p>";
    rtf += "\\cell\\row\\pard danach\\par}";
    words << QStringLiteral("kurz") << QStringLiteral("danach");

    kvx::test::TempDir tmp;
    for (const auto& [name, doc] : {std::pair{"HTML", LoadHtml(html)}, std::pair{"RTF", LoadRtf(rtf)}}) {
        const QString file = QString::fromStdString(tmp.file(std::string(name) + ".pdf"));
        WritePdf(doc, file, PdfOptions{});
        QPdfDocument pdf;
        ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None) << name;
        // The tall cell holds 150 paragraphs, 40 nested rows and 30 more paragraphs, so the row
        // must break across pages several times.
        EXPECT_GE(pdf.pageCount(), 3) << name;
        QString all;
        for (int page = 0; page < pdf.pageCount(); ++page)
            all += PageText(pdf, page) + QLatin1Char('\n');
        // Exactly one hit rules out both a word lost at a page break and one printed again on the
        // next page.
        for (const QString& w : words)
            EXPECT_EQ(all.count(w), 1) << name << " " << w.toStdString();
    }
}

TEST(Print, CurrentPrinterCanBeAPdfFile)
{
    kvx::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("drucker.pdf"));
    // The redirection is not part of PrintOptions but a setting that stays in force between calls,
    // so each test that sets it also takes it back.
    SetPrinterToPdfFile(file);
    Document a = TwoPages();
    Document b;
    test::AddLines(b.sections.front(), 1, "Zweites");
    PrintOptions o;
    o.title = QStringLiteral("KVX Text");
    o.printerName = QStringLiteral("@@DEFAULT@@");
    const bool printed = PrintDocuments({&a, &b}, o);
    // This stands before the ASSERT because a failing ASSERT leaves the test at once, and later
    // tests would then still print to this file.
    SetPrinterToPdfFile({});
    ASSERT_TRUE(printed);
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 3);
    EXPECT_TRUE(PageText(pdf, 2).contains(QStringLiteral("Zweites 1")));
    EXPECT_EQ(pdf.metaData(QPdfDocument::MetaDataField::Title).toString(), "KVX Text");
}

} // namespace
} // namespace wp

namespace wp {
namespace {

TEST(Print, DialogCancelledPrintsNothing)
{
    kvx::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("abgebrochen.pdf"));
    SetPrinterToPdfFile(file);
    // The host has to exist before printing starts, as it answers the dialog in place of a user.
    // Whatever it reports through the callback counts as a test failure.
    ui::ScriptedDialogHost host([](const std::string& f) { ADD_FAILURE() << f; });
    host.Expect("dlgPrint", ui::ScriptedDialogHost::Reject());
    Document d = TwoPages();
    PrintOptions o;
    o.showDialog = true;
    EXPECT_FALSE(PrintDocuments({&d}, o));
    SetPrinterToPdfFile({});
    // No pending step means the print dialog was really opened and rejected; without this check, a
    // print call that failed earlier would look the same.
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
} // namespace wp

namespace wp {
namespace {

TEST(Pdf, HeadersAndFootersByPageRange)
{
    auto make = [](std::vector<std::pair<bool, Range>> ranges) {
        Document d;
        Section& s = d.sections.front();
        for (const auto& [footer, range] : ranges) {
            HeaderFooter h;
            h.footer = footer;
            h.range = range;
            // The label combines the kind with the number of the range: a footer for Range::First
            // reads "F-3". The expected lists below therefore depend on the order of the Range
            // values.
            h.blocks.push_back(Block::Of(test::Par(QStringLiteral("%1-%2").arg(footer ? "F" : "H").arg(int(range)))));
            s.headers.push_back(h);
        }
        test::AddLines(s, 120); // three pages
        return d;
    };
    const struct {
        const char* what;
        std::vector<std::pair<bool, Range>> ranges;
        std::vector<QStringList> pages; // texts expected on pages 1 to 3
    } cases[] = {
        {"first, last, all, odd, even",
         {{true, Range::First}, {true, Range::Last}, {true, Range::All}, {false, Range::Odd}, {false, Range::Even}},
         {{"F-3", "H-1"}, {"F-0", "H-2"}, {"F-4", "H-1"}}},
        {"not on first and last",
         {{true, Range::NotFirstAndLast}, {false, Range::NotFirst}},
         {{}, {"F-5", "H-7"}, {"H-7"}}},
        {"not on last",
         {{true, Range::NotLast}},
         {{"F-6"}, {"F-6"}, {}}},
    };
    kvx::test::TempDir tmp;
    const QString file = QString::fromStdString(tmp.file("bereiche.pdf"));
    for (const auto& c : cases) {
        WritePdf(make(c.ranges), file, PdfOptions{});
        QPdfDocument pdf;
        ASSERT_EQ(pdf.load(file), QPdfDocument::Error::None);
        // The expected lists are made for three pages, and Last means the third, so any other
        // count ends the test here.
        ASSERT_EQ(pdf.pageCount(), 3) << c.what;
        for (int page = 0; page < 3; ++page) {
            const QString text = PageText(pdf, page);
            QStringList found;
            // Searches for all sixteen labels and not just the wanted ones, so a header or footer
            // on the wrong page is noticed as well.
            for (const char* h : {"H-0", "H-1", "H-2", "H-3", "H-4", "H-5", "H-6", "H-7",
                                  "F-0", "F-1", "F-2", "F-3", "F-4", "F-5", "F-6", "F-7"})
                if (text.contains(QLatin1String(h)))
                    found << h;
            QStringList want = c.pages[page];
            // The search finds headers before footers while the table lists footers first, so both
            // lists are sorted before they are compared.
            want.sort();
            found.sort();
            EXPECT_EQ(found, want) << c.what << " page " << page + 1;
        }
    }
}

} // namespace
} // namespace wp
