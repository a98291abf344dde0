// Page layout: sections with their own page size, exact row heights, keep
// attributes, widows and orphans, page fields, counts and incremental layout.
#include "platform/ui/wp/Fonts.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Layout.h"
#include "tests/platform/ui/wp/WpFixtures.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace wp {
namespace {

TEST(Layout, CentimetresBecomeTwips)
{
    const struct {
        double cm;
        int twips;
    } cases[] = {{17.0, 9638}, {1.0, 567}, {4.5, 2551}, {0.6, 340}, {0.0, 0}, {2.54, 1440}};
    for (const auto& c : cases)
        EXPECT_EQ(CmToTwips(c.cm), c.twips) << c.cm;
}

TEST(Layout, AppendedSectionKeepsItsPageSize)
{
    Document a;
    test::AddLines(a.sections.front(), 70, "A"); // more than one A4 page
    Document b;
    b.sections.front().pageWidth = 11906;
    b.sections.front().pageHeight = 8391;
    test::AddLines(b.sections.front(), 3, "B");

    Layout la(a);
    la.Update();
    ASSERT_EQ(la.PageCount(), 2);

    const Document joined = LoadDocument(SaveNative(a) + kNewSection + SaveNative(b), "AUTO");
    Layout l(joined);
    l.Update();
    ASSERT_EQ(l.PageCount(), 3);
    EXPECT_EQ(l.PageSize(0), QSize(11906, 16838));
    EXPECT_EQ(l.PageSize(1), QSize(11906, 16838));
    EXPECT_EQ(l.PageSize(2), QSize(11906, 8391));
    EXPECT_EQ(l.PageSection(2), 1);
}

TEST(Layout, ExactRowHeightHoldsForOneLineOrFive)
{
    Document d;
    Table t;
    for (const QString& text : {QStringLiteral("eine Zeile"),
                                QStringLiteral("eins\nzwei\ndrei\nvier\nfünf")}) {
        Row row;
        row.attrs[BoxMinHeight] = 340;
        row.attrs[BoxMaxHeight] = 340;
        Cell c;
        c.attrs[COLWIDTH] = 2551;
        c.blocks.push_back(Block::Of(test::Par(text)));
        row.cells.push_back(c);
        t.rows.push_back(row);
    }
    Row grows; // only a minimum: grows with its text
    grows.attrs[BoxMinHeight] = 340;
    Cell c;
    c.blocks.push_back(Block::Of(test::Par(QStringLiteral("eins\nzwei\ndrei\nvier\nfünf"))));
    grows.cells.push_back(c);
    t.rows.push_back(grows);
    d.sections.front().body.push_back(Block::Of(t));

    Layout l(d);
    l.Update();
    EXPECT_EQ(l.RowHeight(0, 0, 0), 340);
    EXPECT_EQ(l.RowHeight(0, 0, 1), 340);
    EXPECT_GT(l.RowHeight(0, 0, 2), 5 * 200);
}

TEST(Layout, TableRowsAreNeverSplit)
{
    Document d;
    Section& s = d.sections.front();
    test::AddLines(s, 50);
    Table t;
    for (int r = 0; r < 10; ++r) {
        Row row;
        row.attrs[BoxMinHeight] = 1000;
        Cell c;
        c.blocks.push_back(Block::Of(test::Par(QStringLiteral("Zelle"))));
        row.cells.push_back(c);
        t.rows.push_back(row);
    }
    s.body.push_back(Block::Of(t));
    Layout l(d);
    l.Update();
    ASSERT_EQ(l.PageCount(), 2);
    EXPECT_EQ(l.PageOfBlock(0, 50), 0); // the table starts on page 1 and goes on
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(l.RowHeight(0, 50, r), 1000);
}

// A table row of cells side by side: a short one, one of `lines`
// paragraphs and one of `bigLines` paragraphs in 17 pt.
Row TallRow(int lines, int bigLines)
{
    Row row;
    Cell shortCell;
    shortCell.attrs[COLWIDTH] = 1500;
    shortCell.blocks.push_back(Block::Of(test::Par(QStringLiteral("kurz"))));
    row.cells.push_back(shortCell);
    Cell tall;
    tall.attrs[COLWIDTH] = 4000;
    for (int i = 0; i < lines; ++i)
        tall.blocks.push_back(Block::Of(test::Par(QStringLiteral("Absatz %1 mit etwas Text").arg(i + 1))));
    row.cells.push_back(tall);
    Cell big;
    big.attrs[COLWIDTH] = 3500;
    CharAttr large;
    large.size = 1700;
    for (int i = 0; i < bigLines; ++i)
        big.blocks.push_back(Block::Of(test::Par(QStringLiteral("Groß %1").arg(i + 1), large)));
    row.cells.push_back(big);
    return row;
}

// Where each paragraph of a cell of row `row` of table `block` starts and
// ends: page and top; each must lie whole in the body of its page.
std::vector<std::pair<int, double>> CellParagraphPlaces(const Layout& l, const Document& d, int block, int row, int cell)
{
    std::vector<std::pair<int, double>> out;
    const Cell& c = d.sections.front().body[static_cast<size_t>(block)].table.rows[static_cast<size_t>(row)].cells[static_cast<size_t>(cell)];
    for (int k = 0; k < static_cast<int>(c.blocks.size()); ++k) {
        const int length = static_cast<int>(InlineText(c.blocks[static_cast<size_t>(k)].par.items).size());
        for (int offset : {0, length}) {
            int page = -1;
            QRectF r;
            EXPECT_TRUE(l.CaretRectInCell(0, block, row, cell, k, offset, &page, &r)) << "cell " << cell << " paragraph " << k;
            EXPECT_GE(r.top(), 1440 - 1) << "cell " << cell << " paragraph " << k;
            EXPECT_LE(r.bottom(), 16838 - 1440 + 1) << "cell " << cell << " paragraph " << k;
            out.emplace_back(page, r.top());
        }
    }
    return out;
}

// A table row taller than a page goes on over the next pages, each cell cut
// between its lines: every line of every cell lies whole in the body of a
// page, in the order of the text; a row that fits on a page stays whole on
// one, on the next page when it does not fit in the rest of this one.
TEST(Layout, RowsTallerThanAPageGoOnOverTheNextPages)
{
    Document d;
    Section& s = d.sections.front();
    test::AddLines(s, 5);
    Table t;
    t.rows.push_back(TallRow(200, 90));
    Row fits;
    Cell c;
    for (int i = 0; i < 45; ++i)
        c.blocks.push_back(Block::Of(test::Par(QStringLiteral("passt %1").arg(i + 1))));
    fits.cells.push_back(c);
    t.rows.push_back(fits);
    s.body.push_back(Block::Of(t));
    test::AddLines(s, 3, QStringLiteral("danach"));

    Layout l(d);
    l.Update();
    EXPECT_GT(l.RowHeight(0, 5, 0), 2 * 16838);
    EXPECT_EQ(l.PageOfBlock(0, 5), 0); // the row starts in the rest of page 1
    int lastPage = 0;
    for (int cell = 0; cell < 3; ++cell) {
        const auto places = CellParagraphPlaces(l, d, 5, 0, cell);
        for (size_t i = 1; i < places.size(); ++i)
            EXPECT_TRUE(places[i - 1] <= places[i]) << "cell " << cell << " place " << i;
        lastPage = std::max(lastPage, places.back().first);
    }
    EXPECT_GE(lastPage, 3);
    EXPECT_EQ(l.LineCount(), 5 + 1 + 200 + 90 + 45 + 3);
    // The row of 45 lines fits on a page but not under the tall row's end.
    const auto whole = CellParagraphPlaces(l, d, 5, 1, 0);
    EXPECT_EQ(whole.front().first, lastPage + 1);
    EXPECT_EQ(whole.back().first, lastPage + 1);
    EXPECT_NEAR(whole.front().second, 1440, 20);

    // However tall: 90 lines of 12,000 twips, over a million twips.
    Document high;
    Table ht;
    Row hr;
    Cell hc;
    for (int i = 0; i < 90; ++i) {
        Paragraph p = test::Par(QStringLiteral("hoch %1").arg(i + 1));
        p.attrs[LineSpacing] = -12000;
        hc.blocks.push_back(Block::Of(p));
    }
    hr.cells.push_back(hc);
    ht.rows.push_back(hr);
    high.sections.front().body.push_back(Block::Of(ht));
    Layout hl(high);
    hl.Update();
    EXPECT_GT(hl.RowHeight(0, 0, 0), 1000000);
    const auto highPlaces = CellParagraphPlaces(hl, high, 0, 0, 0);
    EXPECT_EQ(highPlaces.back().first, 89);
    EXPECT_EQ(hl.PageCount(), 90);

    // After a line taller than the page (which passes its foot), the row
    // starts on the next page.
    Document over;
    Paragraph huge = test::Par(QStringLiteral("übergroß"));
    huge.attrs[LineSpacing] = -16000;
    over.sections.front().body.push_back(Block::Of(huge));
    Table ot;
    ot.rows.push_back(TallRow(80, 0));
    over.sections.front().body.push_back(Block::Of(ot));
    Layout ol(over);
    ol.Update();
    const auto overPlaces = CellParagraphPlaces(ol, over, 1, 0, 1);
    EXPECT_EQ(overPlaces.front().first, 1);
    EXPECT_EQ(overPlaces.back().first, 2);

    // A page that starts inside the row is broken again from there when a
    // paragraph after the table changes: as a whole layout breaks it.
    Document tall;
    Table one;
    one.rows.push_back(TallRow(150, 0));
    tall.sections.front().body.push_back(Block::Of(one));
    test::AddLines(tall.sections.front(), 40, QStringLiteral("danach"));
    Layout incremental(tall);
    incremental.Update();
    ASSERT_GT(incremental.PageOfBlock(0, 1), 1);
    tall.sections.front().body[1].par.items[0].text += QString(QStringLiteral(" mehr")).repeated(300);
    incremental.Invalidate(0, 1);
    incremental.Relayout();
    Layout full(tall);
    full.Update();
    EXPECT_EQ(incremental.PageCount(), full.PageCount());
    for (int b : {0, 1, 2, 40})
        EXPECT_EQ(incremental.PageOfBlock(0, b), full.PageOfBlock(0, b)) << b;
    EXPECT_EQ(CellParagraphPlaces(incremental, tall, 0, 0, 1), CellParagraphPlaces(full, tall, 0, 0, 1));
}

// A vertically merged cell keeps all its content: the rows it reaches over
// grow where it needs more than they hold, and rows a merge holds together
// start the next page when they fit on a page but not in the rest of this
// one. Every line of the merged cell lies whole in the body of one page,
// above the paragraph after the table.
TEST(Layout, AVerticalMergeKeepsAllItsContent)
{
    for (const int filler : {0, 40}) {
        SCOPED_TRACE(filler);
        Document d;
        Section& s = d.sections.front();
        test::AddLines(s, filler);
        Table t;
        for (int r = 0; r < 3; ++r) {
            Row row;
            Cell merged;
            merged.attrs[COLWIDTH] = 3000;
            merged.attrs[RowMerged] = r == 0 ? 1 : 2;
            for (int i = 0; i < (r == 0 ? 30 : 1); ++i)
                merged.blocks.push_back(Block::Of(test::Par(r == 0 ? QStringLiteral("verbunden %1").arg(i + 1) : QString())));
            row.cells.push_back(merged);
            Cell other;
            other.attrs[COLWIDTH] = 3000;
            other.blocks.push_back(Block::Of(test::Par(QStringLiteral("Zeile %1").arg(r + 1))));
            row.cells.push_back(other);
            t.rows.push_back(row);
        }
        s.body.push_back(Block::Of(t));
        test::AddLines(s, 1, QStringLiteral("danach"));
        Layout l(d);
        l.Update();
        const auto places = CellParagraphPlaces(l, d, filler, 0, 0);
        EXPECT_EQ(places.front().first, places.back().first);
        EXPECT_EQ(places.front().first, filler == 0 ? 0 : 1);
        int page = -1;
        QRectF after;
        ASSERT_TRUE(l.CaretRect(0, filler + 1, 0, &page, &after));
        EXPECT_TRUE(std::make_pair(page, after.top()) >= places.back()) << page << " " << after.top();
    }
}

// Fills page 1 so that `room` twips stay free at its foot.
int FillerLines(const Document& probe)
{
    Layout l(probe);
    l.Update();
    return l.PageCount();
}

TEST(Layout, KeepWithNextHeadingMovesToTheNextPage)
{
    // Find how many lines fit on page 1 and leave one line free at its foot.
    int fit = 1;
    for (;; ++fit) {
        Document probe;
        test::AddLines(probe.sections.front(), fit + 1);
        if (FillerLines(probe) > 1)
            break;
    }
    // `fit` lines fill page 1; one less leaves room for exactly one line.
    auto build = [&](bool keep) {
        Document d;
        Section& s = d.sections.front();
        test::AddLines(s, fit - 1);
        Paragraph heading = test::Par(QStringLiteral("Überschrift"));
        if (keep)
            heading.attrs[KeepWithNext] = 1;
        s.body.push_back(Block::Of(heading));
        s.body.push_back(Block::Of(test::Par(QStringLiteral(
            "Ein langer Absatz, der mehrere Zeilen füllt, damit er nicht mehr auf die erste Seite passt. "
            "Ein langer Absatz, der mehrere Zeilen füllt, damit er nicht mehr auf die erste Seite passt. "
            "Ein langer Absatz, der mehrere Zeilen füllt."))));
        return d;
    };
    const Document loose = build(false);
    Layout l1(loose);
    l1.Update();
    EXPECT_EQ(l1.PageOfBlock(0, fit - 1), 0);

    const Document kept = build(true);
    Layout l2(kept);
    l2.Update();
    EXPECT_EQ(l2.PageOfBlock(0, fit - 1), 1);
    EXPECT_EQ(l2.PageOfBlock(0, fit), 1);
}

TEST(Layout, KeepTogetherAndOrphanControl)
{
    int fit = 1;
    for (;; ++fit) {
        Document probe;
        test::AddLines(probe.sections.front(), fit + 1);
        if (FillerLines(probe) > 1)
            break;
    }
    const QString longText = QString(QStringLiteral("Wort ")).repeated(120);
    for (const bool together : {false, true}) {
        Document d;
        Section& s = d.sections.front();
        test::AddLines(s, fit - 2); // two lines free
        Paragraph p = test::Par(longText);
        if (together)
            p.attrs[KeepTogether] = 1;
        s.body.push_back(Block::Of(p));
        Layout l(d);
        l.Update();
        // Two free lines: without keep-together the paragraph starts on page 1.
        EXPECT_EQ(l.PageOfBlock(0, fit - 2), together ? 1 : 0) << together;
    }
    // One free line: the first line alone would be an orphan.
    Document d;
    test::AddLines(d.sections.front(), fit - 1);
    d.sections.front().body.push_back(Block::Of(test::Par(longText)));
    Layout l(d);
    l.Update();
    EXPECT_EQ(l.PageOfBlock(0, fit - 1), 1);
    d.avoidWidowsOrphans = false;
    Layout l2(d);
    l2.Update();
    EXPECT_EQ(l2.PageOfBlock(0, fit - 1), 0);
}

TEST(Layout, FormFeedStartsANewPageAndCountsAreKept)
{
    Document d;
    d.sections.front().body.push_back(Block::Of(test::Par(QStringLiteral("vorher\fnachher drei Wörter"))));
    Layout l(d);
    l.Update();
    EXPECT_EQ(l.PageCount(), 2);
    EXPECT_EQ(l.WordCount(), 4);
    EXPECT_EQ(l.LineCount(), 2);
}

// CR LF, a lone CR and a lone LF each end one line: a block of three lines
// is three lines high however its lines end, whether it is a text run, a
// field's merged text or text typed at the cursor.
TEST(Layout, EveryLineEndGivesOneLineBreak)
{
    const auto bottomOf = [](const Document& d, int* lines) {
        Layout l(d);
        l.Update();
        int page = -1;
        QRectF r;
        const int len = static_cast<int>(InlineText(d.sections.front().body.front().par.items).size());
        EXPECT_TRUE(l.CaretRect(0, 0, len, &page, &r));
        *lines = l.LineCount();
        return r.bottom();
    };
    Document plain;
    plain.sections.front().body.push_back(Block::Of(test::Par(QStringLiteral("Herrn\nMax Muster\n12345  Ort"))));
    int wanted = 0;
    const double bottom = bottomOf(plain, &wanted);
    ASSERT_EQ(wanted, 3);
    for (const char* ends : {"\r\n", "\r", "\n"}) {
        const QString text = QStringList{"Herrn", "Max Muster", "12345  Ort"}.join(QString::fromLatin1(ends));
        Document run;
        run.sections.front().body.push_back(Block::Of(test::Par(text)));
        Document merged;
        Paragraph p;
        p.items.push_back(Inline::Field(Inline::MergeField, QStringLiteral("EMPFPostanschrift@brief")));
        merged.sections.front().body.push_back(Block::Of(p));
        merged.ForEachMergeField([&](const QString&, const QString&, QString& t) { t = text; });
        EXPECT_EQ(InlineText(merged.sections.front().body.front().par.items), QStringLiteral("Herrn\nMax Muster\n12345  Ort"))
            << ends;
        for (const Document* d : {&run, &merged}) {
            int lines = 0;
            EXPECT_DOUBLE_EQ(bottomOf(*d, &lines), bottom) << ends;
            EXPECT_EQ(lines, 3) << ends;
        }
        EXPECT_EQ(OneBreakPerLine(text), QStringLiteral("Herrn\nMax Muster\n12345  Ort")) << ends;
    }
}

// A run of text without a place to break (a long word, an address, a line
// of data) starts on a line of its own and fills each line as breaking
// anywhere fills it: no line ends early, no line starts inside a
// character, and every offset keeps its place (caret and hit test agree)
// and its run's format, far into the run.
TEST(Layout, LongRunsWithoutBreaksFillTheirLines)
{
    const int runLength = 3000;
    CharAttr bold;
    bold.style = csBold;
    const struct {
        const char* name;
        std::vector<Inline> items;
        int unitLength;   // characters per unit of the run (a letter and its accent: 2)
    } cases[] = {
        {"ein Lauf", {Inline::Run(QStringLiteral("Siehe ") + QString(runLength, QLatin1Char('x')) + QStringLiteral(" danach"))}, 1},
        {"Akzente", {Inline::Run(QStringLiteral("Siehe ") + QStringLiteral("e\u0301").repeated(runLength / 2) + QStringLiteral(" danach"))}, 2},
        {"Formate und Verweis",
         [&] {
             std::vector<Inline> items{Inline::Run(QStringLiteral("Siehe "))};
             for (int i = 0; i < runLength / 10; ++i) {
                 items.push_back(Inline::Run(QStringLiteral("xxxxx"), bold));
                 items.push_back(i == runLength / 10 - 20 ? Inline::Field(Inline::Hyperlink, QStringLiteral("https://x.test"),
                                                                            {Inline::Run(QStringLiteral("xxxxx"))})
                                                           : Inline::Run(QStringLiteral("xxxxx")));
             }
             items.push_back(Inline::Run(QStringLiteral(" danach")));
             return items;
         }(),
         1},
    };
    for (const auto& c : cases) {
        Document d;
        Paragraph p;
        p.items = c.items;
        d.sections.front().body.push_back(Block::Of(p));
        const QString text = InlineText(p.items);
        const int length = static_cast<int>(text.size());
        Layout l(d);
        l.Update();
        std::vector<QRectF> carets(static_cast<size_t>(length) + 1);
        std::vector<int> lineStarts{0};
        for (int i = 0; i <= length; ++i) {
            int page = -1;
            ASSERT_TRUE(l.CaretRect(0, 0, i, &page, &carets[static_cast<size_t>(i)])) << c.name << " " << i;
            if (i > 0 && carets[static_cast<size_t>(i)].top() > carets[static_cast<size_t>(i) - 1].top() + 1)
                lineStarts.push_back(i);
        }
        ASSERT_GT(lineStarts.size(), 20u) << c.name;
        // "Siehe " alone on the first line, the run on the lines after it.
        EXPECT_EQ(lineStarts[1], 6) << c.name;
        const double width = 11906 - 2 * 1440;
        for (size_t k = 1; k + 2 < lineStarts.size(); ++k) {
            const int from = lineStarts[k], to = lineStarts[k + 1];
            EXPECT_EQ((from - 6) % c.unitLength, 0) << c.name << " line " << k;
            EXPECT_GT(carets[static_cast<size_t>(to) - 1].left() - carets[static_cast<size_t>(from)].left(), width - 400)
                << c.name << " line " << k;
        }
        // Caret and hit test agree on offsets early and late in the run.
        for (int i = 7; i < length - 8; i += 97) {
            const QRectF& r = carets[static_cast<size_t>(i)];
            if (carets[static_cast<size_t>(i) + 1].top() != r.top() || (i - 6) % c.unitLength != 0)
                continue;
            int section = -1, block = -1, offset = -1;
            ASSERT_TRUE(l.HitTest(0, QPointF(r.left() + 5, r.center().y()), &section, &block, &offset)) << c.name;
            EXPECT_EQ(offset, i) << c.name;
        }
        if (c.unitLength != 1 || c.items.size() < 3)
            continue;
        // Bold letters are wider than plain ones, at the start of the run
        // and at its end alike: runs of five, bold first, from offset 6.
        const double plain = carets[12].left() - carets[11].left();
        int bolds = 0, plains = 0;
        for (int i = 6; i < 6 + runLength; ++i) {
            if (carets[static_cast<size_t>(i) + 1].top() != carets[static_cast<size_t>(i)].top())
                continue;   // the last letter of a line
            const double advance = carets[static_cast<size_t>(i) + 1].left() - carets[static_cast<size_t>(i)].left();
            if ((i - 6) % 10 < 5) {
                EXPECT_GT(advance, plain + 3) << i;
                ++bolds;
            } else {
                EXPECT_NEAR(advance, plain, 1) << i;
                ++plains;
            }
        }
        EXPECT_GT(bolds, runLength / 3);
        EXPECT_GT(plains, runLength / 3);
    }
}

TEST(Layout, IncrementalRelayoutMatchesAFullLayout)
{
    Document d;
    test::AddLines(d.sections.front(), 400);
    Layout l(d);
    l.Update();
    const int pages = l.PageCount();
    ASSERT_GT(pages, 5);
    // One paragraph on a middle page grows by many lines.
    d.sections.front().body[200].par.items[0].text += QString(QStringLiteral(" mehr")).repeated(3000);
    l.Invalidate(0, 200);
    l.Relayout();
    Layout full(d);
    full.Update();
    EXPECT_EQ(l.PageCount(), full.PageCount());
    EXPECT_GT(l.PageCount(), pages);
    for (int b : {0, 150, 199, 200, 201, 399})
        EXPECT_EQ(l.PageOfBlock(0, b), full.PageOfBlock(0, b)) << b;
}

TEST(Layout, PaintHooksGetPageAndResolution)
{
    Document d = test::CheckDocument();
    d.sections.front().headers.push_back(HeaderFooter{true, Range::All, {}});
    Layout l(d);
    std::vector<int> pagesSeen;
    QRect seenRect;
    int objects = 0;
    PaintHooks hooks;
    hooks.pageBackground = [&](QPainter&, const QRect& r, int rx, int ry, PaintMode m, int page) {
        pagesSeen.push_back(page);
        seenRect = r;
        EXPECT_EQ(rx, 96);
        EXPECT_EQ(ry, 96);
        EXPECT_EQ(m, PaintMode::Screen);
    };
    hooks.textObjectText = [&](const Inline& o, QString& text, CharAttr& attr) {
        ++objects;
        EXPECT_EQ(o.name, "ANKREUZFELD");
        text = QString(QChar(0xFE));
        attr.font = "Wingdings";
        return true;
    };
    l.SetHooks(hooks);
    l.Update();
    QImage img(794, 1123, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    l.PaintPage(p, 0, img.rect(), 96, 96, PaintMode::Screen);
    p.end();
    EXPECT_EQ(pagesSeen, std::vector<int>{1});
    EXPECT_EQ(seenRect, img.rect());
    EXPECT_GE(objects, 1);
    // Something was painted in the body area.
    int dark = 0;
    for (int y = 90; y < 300; ++y)
        for (int x = 90; x < 700; ++x)
            dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 50);
}

} // namespace
} // namespace wp

namespace wp {
namespace {

int DarkPixels(int style)
{
    Document d;
    CharAttr a;
    a.style = style;
    a.size = 2400;
    d.sections.front().body.push_back(Block::Of(test::Par(QStringLiteral("Wort Wort"), a)));
    Layout l(d);
    l.Update();
    QImage img(1191, 1684, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    l.PaintPage(p, 0, img.rect(), 144, 144, PaintMode::Printer);
    p.end();
    int dark = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < img.width(); ++x)
            dark += qGray(img.pixel(x, y)) < 128;
    return dark;
}

TEST(Layout, UnderlinesSingleAndDouble)
{
    const int plain = DarkPixels(0);
    const int single = DarkPixels(csUnderline);
    const int twice = DarkPixels(csDoubleUnderline);
    EXPECT_GT(single, plain);
    EXPECT_GT(twice, single);
}

} // namespace
} // namespace wp

namespace wp {
namespace {

TEST(Fonts, WindowsNamesUseTheMetricCompatibleFamilies)
{
    const struct {
        const char* name;
        const char* family;
    } cases[] = {{"Arial", "Liberation Sans"}, {"arial", "Liberation Sans"}, {"", "Liberation Sans"},
                 {"Times New Roman", "Liberation Serif"}, {"Courier New", "Liberation Mono"}};
    for (const auto& c : cases) {
        CharAttr a;
        a.font = c.name;
        a.size = 1200;
        const QFont f = FontForAttr(a);
        EXPECT_EQ(QFontInfo(f).family(), c.family) << c.name;
        EXPECT_EQ(f.pixelSize(), 240) << c.name; // 12 pt in twips
    }
    EXPECT_EQ(MapSymbolText(QString(QChar(0xFE)) + QChar(0xA8) + QChar(0xA4) + QChar(0xA1) + "x"),
              QStringLiteral("☒☐◉○x"));
    EXPECT_TRUE(IsSymbolFont("wingdings"));
    EXPECT_FALSE(IsSymbolFont("Arial"));
}

} // namespace
} // namespace wp
