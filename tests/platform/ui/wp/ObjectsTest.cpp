// Objects of the document model: merge fields (also in headers and footers,
// Unicode texts, old attributes kept), cell merging and splitting, pictures
// on the page with their wrap, rotated cell text, and the WMF player.
#include "platform/ui/wp/Layout.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/Pictures.h"
#include "platform/ui/wp/Wmf.h"
#include "tests/platform/ui/wp/WpFixtures.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <random>

namespace wp {
namespace {

TEST(MergeFields, EveryFieldIsVisitedAndKeepsItsAttributes)
{
    Document d = test::CheckDocument();
    HeaderFooter footer;
    footer.footer = true;
    Paragraph p;
    p.items.push_back(Inline::Field(Inline::MergeField, "Ort@brief"));
    footer.blocks.push_back(Block::Of(p));
    // The fixture already brings one header entry, so this footer becomes headers[1], the index
    // read after the round trip below.
    d.sections.front().headers.push_back(footer);
    // A field inside a table cell.
    d.sections.front().body[1].table.rows[0].cells[0].blocks[0].par.items.push_back(
        Inline::Field(Inline::MergeField, "Feld", {Inline::Run("bleibt")}));

    std::vector<QString> seen;
    // The callback gets a field's name and old text and may set a new one. It leaves "Feld" alone,
    // and the last check still finds "bleibt" in that cell, so an unset text keeps the old
    // content.
    const int n = d.ForEachMergeField([&](const QString& name, const QString& old, QString& text) {
        seen.push_back(name + "=" + old);
        if (name == "Name1@adresse")
            text = QStringLiteral("Łukasz Żółć ✓");
        else if (name == "Ort@brief")
            text = QStringLiteral("Zürich");
    });
    EXPECT_EQ(n, 3);
    // Fields of headers and footers come before those of the body. Nothing follows "Ort@brief="
    // because that field was pushed without content.
    EXPECT_EQ(seen, (std::vector<QString>{"Ort@brief=", "Name1@adresse=Max", "Feld=bleibt"}));
    const Inline& field = d.sections[0].body[0].par.items[1];
    ASSERT_EQ(field.content.size(), 1u);
    EXPECT_EQ(field.content[0].text, QStringLiteral("Łukasz Żółć ✓"));
    // The new text takes over the character style of the run it replaces.
    EXPECT_EQ(field.content[0].attr.style, csBold);
    // Nothing is lost through the native text.
    const Document back = LoadNative(SaveNative(d));
    EXPECT_EQ(back.sections[0].body[0].par.items[1].content[0].text, QStringLiteral("Łukasz Żółć ✓"));
    EXPECT_EQ(InlineText(back.sections[0].headers[1].blocks[0].par.items), QStringLiteral("Zürich"));
    EXPECT_EQ(InlineText(back.sections[0].body[1].table.rows[0].cells[0].blocks[0].par.items), "Z0S0bleibt");
}

TEST(Document, EmptyMeansNoTextObjectOrTable)
{
    Document d;
    EXPECT_TRUE(d.IsEmpty());
    d.sections.front().body.push_back(Block::Of(test::Par("")));
    // Two kinds of blank paragraph: one built from an empty text, one without any inline items.
    // Neither makes the document count as filled.
    d.sections.front().body.push_back(Block::Of(Paragraph{}));
    EXPECT_TRUE(d.IsEmpty());
    Document header = d;
    header.sections.front().headers.push_back(HeaderFooter{false, Range::All, {Block::Of(test::Par("Kopf"))}});
    EXPECT_FALSE(header.IsEmpty());
    Document table = d;
    table.sections.front().body.push_back(Block::Of(Table{}));
    EXPECT_FALSE(table.IsEmpty());
    Document object = d;
    object.sections.front().body[0].par.items.push_back(Inline::Object("DATUM", {}, {}));
    EXPECT_FALSE(object.IsEmpty());
    Document text = d;
    text.SetPlainText("a\r\nb");
    EXPECT_FALSE(text.IsEmpty());
    EXPECT_EQ(text.PlainText(), "a\r\nb");
}

TEST(Tables, MergeAndSplitCells)
{
    Document d = test::CheckDocument();
    Table& t = d.sections[0].body[1].table;
    EXPECT_TRUE(MergeCellsInRow(t, 0, 1, 3));
    ASSERT_EQ(t.rows[0].cells.size(), 3u);
    // Three columns of 2551 become one cell of 7653 with a span of 3, and its three blocks show
    // that the contents are gathered, not dropped.
    EXPECT_EQ(AttrValue(t.rows[0].cells[1].attrs, COLWIDTH), 3 * 2551);
    EXPECT_EQ(AttrValue(t.rows[0].cells[1].attrs, ColSpan), 3);
    EXPECT_EQ(t.rows[0].cells[1].blocks.size(), 3u);
    EXPECT_TRUE(SplitCell(t, 0, 1, 3));
    ASSERT_EQ(t.rows[0].cells.size(), 5u);
    // Splitting must hand out the whole width again: 7653 over three cells is 2551 each.
    EXPECT_EQ(AttrValue(t.rows[0].cells[1].attrs, COLWIDTH) + 2 * AttrValue(t.rows[0].cells[2].attrs, COLWIDTH),
              3 * 2551);
    EXPECT_TRUE(MergeCellsInColumn(t, 0, 3, 4));
    // RowMerged is 1 in the cell that starts a vertical merge and 2 in a covered cell below it,
    // which holds no blocks of its own.
    EXPECT_EQ(AttrValue(t.rows[0].cells[4].attrs, RowMerged), 1);
    EXPECT_EQ(AttrValue(t.rows[2].cells[4].attrs, RowMerged), 2);
    EXPECT_TRUE(t.rows[2].cells[4].blocks.empty());
    // The calls run while the array is being filled, in order and on the same table; the loop only
    // reads their results. Cell 9 lies outside a row that has five cells after the split, and a
    // split into one part is refused too.
    const struct {
        bool ok;
    } bad[] = {{MergeCellsInRow(t, 9, 0, 2)}, {MergeCellsInRow(t, 0, 4, 2)}, {MergeCellsInColumn(t, 2, 2, 0)},
               {SplitCell(t, 0, 9, 2)}, {SplitCell(t, 0, 0, 1)}};
    for (const auto& b : bad)
        EXPECT_FALSE(b.ok);
    // Merged, rotated and exact-height cells lay out and paint.
    t.rows[1].cells[0].attrs[TextRotation] = 90;
    t.rows[1].cells[2].attrs[TextRotation] = 270;
    Layout l(d);
    l.Update();
    EXPECT_EQ(l.RowHeight(0, 1, 1), 340);
    // At 24 dpi an A4 page of 11906 × 16838 twips is about 198 × 281 pixels, so this image just
    // holds it. No pixel is checked; the painting only has to get through.
    QImage img(200, 283, QImage::Format_RGB32);
    QPainter p(&img);
    l.PaintPage(p, 0, img.rect(), 24, 24, PaintMode::Screen);
}

// Lays out a page with a picture fixed on it and answers where the first
// body line starts.
int FirstLineLeft(int wrap, bool under)
{
    Document d;
    Section& s = d.sections.front();
    Paragraph anchor;
    Inline img;
    img.kind = Inline::Image;
    img.picture = std::make_shared<Picture>();
    img.picture->data = test::PngBytes(20, 20);
    img.picture->ext = "png";
    img.picture->position = Picture::OnPage;
    img.picture->wrap = wrap;
    img.picture->underText = under;
    img.picture->x = 1440; // at the left margin, 4 cm wide, 2 cm high
    img.picture->y = 1440;
    img.picture->width = 2268;
    img.picture->height = 1134;
    anchor.items.push_back(img);
    s.body.push_back(Block::Of(anchor));
    s.body.push_back(Block::Of(test::Par(QString("Text ").repeated(60))));
    Layout l(d);
    l.Update();
    // At 144 dpi one pixel is 1440 / 144 = 10 twips, hence the divisions by 10 here and the factor
    // 10 in the result.
    QImage out(11906 / 10, 16838 / 10, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    l.PaintPage(p, 0, out.rect(), 144, 144, PaintMode::Printer);
    p.end();
    // The first dark pixel of the text in the rows of the first line.
    const int row = (1440 + 300) / 10;
    // Columns form the outer loop, so the first hit is the leftmost one. The rows 164 to 183 lie
    // 1640 to 1839 twips down, beside a picture that reaches from 1440 to 2574.
    for (int x = 0; x < out.width(); ++x)
        for (int y = row - 10; y < row + 10; ++y)
            if (qGray(out.pixel(x, y)) < 100 && qRed(out.pixel(x, y)) < 100) // text, not the picture
                return x * 10;
    return -1;
}

TEST(Pictures, PageAnchoredPictureWithWrapPushesTextAside)
{
    const int plain = FirstLineLeft(Picture::WrapNone, true); // under the text: text over it
    const int wrapped = FirstLineLeft(Picture::WrapAuto, false);
    // Unwrapped text starts at the left margin of 1440, with 200 twips of slack for the glyph.
    // Wrapped text has to start beyond the picture's right edge at 3708.
    EXPECT_LT(plain, 1440 + 200);
    EXPECT_GE(wrapped, 1440 + 2268);
}

TEST(Pictures, WrapOnBothSidesKeepsTextLeftAndRight)
{
    auto render = [](int wrap) {
        Document d;
        Section& s = d.sections.front();
        Paragraph anchor;
        Inline img;
        img.kind = Inline::Image;
        img.picture = std::make_shared<Picture>();
        img.picture->data = test::PngBytes(20, 20);
        img.picture->ext = "png";
        img.picture->position = Picture::OnPage;
        img.picture->wrap = wrap;
        // The picture takes 5000 to 7000 across and 1440 to 3440 down, so text can stand on either
        // side of it.
        img.picture->x = 5000;
        img.picture->y = 1440;
        img.picture->width = 2000;
        img.picture->height = 2000;
        anchor.items.push_back(img);
        s.body.push_back(Block::Of(anchor));
        s.body.push_back(Block::Of(test::Par(QString("Text ").repeated(300))));
        Layout l(d);
        l.Update();
        QImage out(11906 / 10, 16838 / 10, QImage::Format_RGB32);
        out.fill(Qt::white);
        QPainter p(&out);
        l.PaintPage(p, 0, out.rect(), 144, 144, PaintMode::Printer);
        return out;
    };
    // Black text pixels in a column range of the rows beside the picture.
    auto text = [](const QImage& img, int x0, int x1) {
        int n = 0;
        // Rows 150 to 339 stay within the picture's height, so lines above or below it, which may
        // run the full width, are not counted.
        for (int y = 1500 / 10; y < 3400 / 10; ++y)
            for (int x = x0 / 10; x < x1 / 10; ++x)
                n += qGray(img.pixel(x, y)) < 100 && qRed(img.pixel(x, y)) < 100;
        return n;
    };
    const QImage both = render(Picture::WrapBoth);
    EXPECT_GT(text(both, 1440, 4900), 100);
    EXPECT_GT(text(both, 7100, 10400), 100);
    EXPECT_EQ(text(both, 5050, 6950), 0);
    const QImage wider = render(Picture::WrapAuto); // the left side is wider
    EXPECT_GT(text(wider, 1440, 4900), 100);
    EXPECT_EQ(text(wider, 7100, 10400), 0);
}

QByteArray Wmf(bool placeable)
{
    QByteArray b;
    auto u16 = [&b](int v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
    auto u32 = [&](quint32 v) { u16(int(v & 0xFFFF)); u16(int(v >> 16)); };
    if (placeable) {
        // The placeable form has an extra header of 22 bytes. Its box of 0 to 100 has to supply
        // the coordinate space, since the record with the window extent is written just for the
        // other form.
        u32(0x9AC6CDD7u);
        u16(0);
        u16(0); u16(0); u16(100); u16(100); // bounding box
        u16(1440);
        u32(0);
        u16(0);
    }
    u16(1); u16(9); u16(0x300); u32(0); u16(2); u32(0); u16(0); // header
    if (!placeable) {
        u32(5); u16(0x020C); u16(100); u16(100); // SETWINDOWEXT
    }
    // A record opens with its length in 16-bit words, counting the length itself and the function
    // number: 2 + 1 + 4 parameter words give 7 here. The colour has red in its lowest byte.
    u32(7); u16(0x02FC); u16(0); u32(0x000000FF); u16(0); // red brush
    // Created objects are numbered from 0 in order of creation, so 0 is the brush just made.
    u32(4); u16(0x012D); u16(0);                          // select it
    // WMF parameters run from last to first: bottom 100, right 50, top 0, left 0.
    u32(7); u16(0x041B); u16(100); u16(50); u16(0); u16(0); // rectangle left half
    u32(3); u16(0);                                        // EOF
    return b;
}

// A metafile with a 2 × 1 bitmap (blue, green) stretched over the whole
// picture and a text line.
QByteArray WmfWithDibAndText()
{
    QByteArray b;
    auto u16 = [&b](int v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
    auto u32 = [&](quint32 v) { u16(int(v & 0xFFFF)); u16(int(v >> 16)); };
    u16(1); u16(9); u16(0x300); u32(0); u16(1); u32(0); u16(0);
    u32(5); u16(0x020C); u16(100); u16(100);
    // STRETCHDIB: rop, usage, src h, w, y, x, dest h, w, y, x, then the DIB.
    QByteArray dib;
    auto d32 = [&dib](quint32 v) { for (int i = 0; i < 4; ++i) dib += char((v >> (8 * i)) & 0xFF); };
    auto d16 = [&dib](int v) { dib += char(v & 0xFF); dib += char((v >> 8) & 0xFF); };
    d32(40); d32(2); d32(1); d16(1); d16(24); d32(0); d32(8); d32(0); d32(0); d32(0); d32(0);
    // The two pixels take 6 bytes and are padded to 8, as DIB rows end on a multiple of four. The
    // explicit length is needed because the data contains zero bytes.
    dib += QByteArray("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8); // blue, green (BGR), row padded
    // 6 bytes of length and function number, 22 of parameters and 48 of DIB make 76 bytes, or 38
    // words.
    const int words = (6 + 22 + dib.size()) / 2;
    u32(words); u16(0x0F43); u32(0x00CC0020); u16(0);
    u16(1); u16(2); u16(0); u16(0);
    // The bitmap is drawn 60 units high and 100 wide, which leaves the rows from 60 down white for
    // the text.
    u16(60); u16(100); u16(0); u16(0);
    b += dib;
    // TEXTOUT "Hallo" at (5, 70) with a 20-unit font.
    u32(3 + 9); u16(0x02FB); u16(-20); u16(0); u16(0); u16(0); u16(700); u16(0); u16(0); u16(0); u16(0);
    u32(4); u16(0x012D); u16(0);
    // The count says 5, but the text is padded to 6 bytes so that the record stays a whole number
    // of words.
    u32(3 + 1 + 3 + 2); u16(0x0521); u16(5); b += QByteArray("Hallo\0", 6); u16(70); u16(5);
    u32(3); u16(0);
    return b;
}

TEST(WmfPlayer, DrawsBitmapsAndText)
{
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    EXPECT_TRUE(DrawWmf(p, WmfWithDibAndText(), QRectF(0, 0, 100, 100)));
    p.end();
    EXPECT_EQ(QColor(img.pixel(20, 30)), QColor(Qt::blue));
    EXPECT_EQ(QColor(img.pixel(80, 30)), QColor(Qt::green));
    int dark = 0;
    // Counting starts below the bitmap, because its blue half has a gray value of 39 and would
    // pass for text.
    for (int y = 62; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            dark += qGray(img.pixel(x, y)) < 100;
    EXPECT_GT(dark, 20);
}

TEST(WmfPlayer, DrawsCommonRecordsAndSurvivesDamage)
{
    for (const bool placeable : {true, false}) {
        QImage img(100, 100, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        EXPECT_TRUE(DrawWmf(p, Wmf(placeable), QRectF(0, 0, 100, 100)));
        p.end();
        EXPECT_EQ(QColor(img.pixel(20, 50)), QColor(Qt::red)) << placeable;
        EXPECT_EQ(QColor(img.pixel(80, 50)), QColor(Qt::white)) << placeable;
    }
    QImage img(50, 50, QImage::Format_RGB32);
    QPainter p(&img);
    EXPECT_FALSE(DrawWmf(p, "not a metafile", QRectF(0, 0, 50, 50)));
    EXPECT_FALSE(DrawPictureData(p, "x", "gif", QRectF(0, 0, 50, 50)));
    for (const QByteArray& good : {Wmf(true), WmfWithDibAndText()}) {
        // Cuts the file at every length from 0 to one byte short. The result is ignored here and
        // below; the player only has to return.
        for (qsizetype n = 0; n < good.size(); ++n)
            DrawWmf(p, good.left(n), QRectF(0, 0, 50, 50));
        // The fixed seed repeats the same damage in every test run, so a failure can be
        // reproduced.
        std::mt19937 rng(99);
        for (int run = 0; run < 500; ++run) {
            QByteArray bad = good;
            for (int h = 0; h < 3; ++h)
                bad[static_cast<qsizetype>(rng() % bad.size())] = static_cast<char>(rng());
            DrawWmf(p, bad, QRectF(0, 0, 50, 50));
        }
    }
}

} // namespace
} // namespace wp
