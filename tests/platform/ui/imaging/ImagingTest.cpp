// The imaging layer: multi-page TIFF written and read back (with the
// compression each kind of page gets), the image PDF read back with Qt Pdf
// (page count, filters, and black that stays black), damaged TIFF bytes,
// the image operations, and a page from SANE's virtual test scanner.
#include "platform/ui/imaging/ImageOps.h"
#include "platform/ui/imaging/ImagePdf.h"
#include "platform/ui/imaging/Scanner.h"
#include "platform/ui/imaging/TiffPages.h"
#include "tests/platform/ui/imaging/TiffCheck.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QPdfDocument>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A white page with a black square in its upper left quarter.
QImage MonoPage(int w = 400, int h = 600)
{
    QImage page(w, h, QImage::Format_Mono);
    // Index 0 is white and index 1 black, so fill(0) clears the page and setPixel(x, y, 1) sets
    // black. On an indexed format both calls take the index, not a colour.
    page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    page.fill(0);
    // At the default size the square covers x 20 to 199 and y 20 to 299, so (30, 30) is black and
    // (300, 500) white wherever the tests probe.
    for (int y = 20; y < h / 2; ++y)
        for (int x = 20; x < w / 2; ++x)
            page.setPixel(x, y, 1);
    return page;
}

// A red block over x 50 to 149 and y 50 to 109 on white. Format_RGB32 keeps the page from counting
// as a one-bit page, which is what selects the other compression in the writers.
QImage ColourPage(int w = 300, int h = 200)
{
    QImage page(w, h, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.fillRect(50, 50, 100, 60, QColor(200, 30, 30));
    return page;
}

// A file that cannot be opened and an empty file both give an empty array, so the tests assert
// that writing succeeded before they read.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(TiffPagesTest, MonoAndColourPagesRoundTripWithTheirCompression)
{
    kvx::test::TempDir dir;
    const QString path = QString::fromStdString(dir.path()) + "/scan.tif";
    QString error;
    ASSERT_TRUE(ui::WriteTiffPages(path, {ColourPage(), MonoPage()}, error)) << error.toStdString();
    // The list follows the order of the pages passed in: colour first with LZW, then the one-bit
    // page with fax group 4.
    EXPECT_EQ(kvx::test::TiffCompressions(path), (std::vector<int>{COMPRESSION_LZW, COMPRESSION_CCITTFAX4}));
    const std::vector<QImage> pages = ui::ReadTiffPages(ReadAll(path));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].size(), QSize(300, 200));
    // An exact colour comparison is possible because LZW is lossless.
    EXPECT_EQ(pages[0].pixelColor(60, 60), QColor(200, 30, 30));
    EXPECT_EQ(pages[1].size(), QSize(400, 600));
    EXPECT_EQ(qGray(pages[1].pixel(30, 30)), 0);     // black stays black
    EXPECT_EQ(qGray(pages[1].pixel(300, 500)), 255); // white stays white
}

TEST(TiffPagesTest, DamagedBytesGiveNoPagesAndNoCrash)
{
    kvx::test::TempDir dir;
    const QString path = QString::fromStdString(dir.path()) + "/scan.tif";
    QString error;
    ASSERT_TRUE(ui::WriteTiffPages(path, {ColourPage(), MonoPage()}, error));
    const QByteArray whole = ReadAll(path);
    // A TIFF header is 8 bytes long: 4 cuts it in half, 8 leaves it pointing at nothing. The later
    // cuts end inside the data behind it.
    for (int cut : {4, 8, 16, 100, static_cast<int>(whole.size()) / 2, static_cast<int>(whole.size()) - 10}) {
        SCOPED_TRACE(cut);
        const std::vector<QImage> pages = ui::ReadTiffPages(whole.left(cut));
        // A cut can leave a page readable, so only the upper bound is fixed. Getting through the
        // loop is the check against a crash.
        EXPECT_LE(pages.size(), 2u);
    }
    QByteArray garbage = whole;
    // Starting at 8 keeps the header valid, so the reader gets past it and meets the damage in the
    // directories and image data.
    for (int i = 8; i < garbage.size(); i += 7)
        garbage[i] = static_cast<char>(garbage[i] ^ 0x5A);
    EXPECT_LE(ui::ReadTiffPages(garbage).size(), 2u);
    EXPECT_TRUE(ui::ReadTiffPages("not a tiff").empty());
}

TEST(ImagePdfTest, PagesAreA4WithJpegAndG4AndBlackStaysBlack)
{
    kvx::test::TempDir dir;
    const QString path = QString::fromStdString(dir.path()) + "/scan.pdf";
    QString error;
    ASSERT_TRUE(ui::WriteImagePdf(path, {ColourPage(), MonoPage()}, "KVX Adressbuch", error)) << error.toStdString();
    const QByteArray bytes = ReadAll(path);
    EXPECT_TRUE(bytes.contains("/DCTDecode"));
    EXPECT_TRUE(bytes.contains("/CCITTFaxDecode"));
    EXPECT_TRUE(bytes.contains("/Creator (KVX Adressbuch)"));

    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(path), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 2);
    const QSizeF a4 = pdf.pagePointSize(0);
    // 210 mm / 25.4 * 72 = 595.3 points, and 297 mm gives 841.9.
    EXPECT_NEAR(a4.width(), 595.3, 1);
    EXPECT_NEAR(a4.height(), 841.9, 1);
    // The mono page fills the height: its black square lies in the upper
    // left, the rest is white.
    const QImage page2 = pdf.render(1, QSize(298, 421)).convertToFormat(QImage::Format_RGB32);
    // 400:600 is narrower than A4, so the height sets the scale: 421 / 600 = 0.70. The page is
    // then about 281 pixels wide and starts at left = 8. Page point (100, 100), inside the square,
    // is read at (78, 70), and the white point (300, 500) at (218, 350).
    const double scale = 421.0 / 600;
    const int left = static_cast<int>((298 - 400 * scale) / 2);
    EXPECT_LT(qGray(page2.pixel(left + static_cast<int>(100 * scale), static_cast<int>(100 * scale))), 60);
    EXPECT_GT(qGray(page2.pixel(left + static_cast<int>(300 * scale), static_cast<int>(500 * scale))), 200);
    const QImage page1 = pdf.render(0, QSize(298, 421)).convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(qGray(page1.pixel(5, 210)), 200); // the colour page fills the width, centred
}

TEST(ImagePdfTest, UnwritableTargetFailsAndKeepsNoPartialFile)
{
    kvx::test::TempDir dir;
    // Nobody creates the folder "missing", so opening the target has to fail.
    const QString path = QString::fromStdString(dir.path()) + "/missing/scan.pdf";
    QString error;
    EXPECT_FALSE(ui::WriteImagePdf(path, {ColourPage()}, "KVX", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    // An empty page list is refused even though this folder can be written to.
    EXPECT_FALSE(ui::WriteImagePdf(QString::fromStdString(dir.path()) + "/none.pdf", {}, "KVX", error));
}

TEST(ImageOpsTest, CropRotateAndBlackAndWhite)
{
    // A page with a coloured block on white: the crop keeps the block.
    QImage page(200, 100, QImage::Format_RGB32);
    page.fill(Qt::white);
    // The temporary painter ends with this statement, so the drawing is finished before the page
    // is read.
    QPainter(&page).fillRect(40, 30, 50, 20, Qt::darkBlue);
    EXPECT_EQ(ui::AutoCrop(page).size(), QSize(50, 20));
    QImage blank(50, 50, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // With nothing to crop to, the page keeps its size instead of shrinking to an empty image.
    EXPECT_EQ(ui::AutoCrop(blank).size(), QSize(50, 50));

    EXPECT_EQ(ui::Rotate(page, 90).size(), QSize(100, 200));
    // 450 is a full turn plus 90, so the size matches the line above.
    EXPECT_EQ(ui::Rotate(page, 450).size(), QSize(100, 200));
    EXPECT_EQ(ui::Rotate(page, 0), page);
    EXPECT_EQ(ui::Rotate(MonoPage(), 270).format(), QImage::Format_Mono);
    const QImage tilted = ui::Rotate(page, 30);
    EXPECT_GT(qGray(tilted.pixel(0, 0)), 250); // opened corners are white

    const QImage bw = ui::ToBlackAndWhite(page);
    EXPECT_TRUE(ui::IsMonoImage(bw));
    // (60, 40) lies in the dark blue block, whose grey value is about 20 and so falls on the black
    // side. (5, 5) lies on the white around it.
    EXPECT_EQ(qGray(bw.pixel(60, 40)), 0);
    EXPECT_EQ(qGray(bw.pixel(5, 5)), 255);
    EXPECT_LE(ui::ReduceColours(ColourPage(), 2).convertToFormat(QImage::Format_Indexed8).colorCount(), 256);
    EXPECT_EQ(ui::Sharpen(page, 10, 4).size(), page.size());
    for (int m = 1; m <= 3; ++m)
        EXPECT_EQ(ui::Enhance(page, m).size(), page.size()) << m;
}

TEST(ScannerTest, VirtualScannerGivesPagesOfEachImageType)
{
    QStringList names;
    QString error;
    ASSERT_TRUE(ui::Scanner::Devices(names, error)) << error.toStdString();
    ASSERT_FALSE(names.isEmpty());
    // The scans below use the first device, so the test backend must be listed before any real
    // scanner.
    EXPECT_TRUE(names.first().startsWith("test:"));
    ui::Scanner scanner;
    ASSERT_TRUE(scanner.Open(names.first(), error)) << error.toStdString();
    ui::ScanValue threshold, brightness, contrast;
    // The call succeeds even when the device lacks the options. Each value reports that through
    // its own available flag.
    EXPECT_TRUE(scanner.ReadValues(threshold, brightness, contrast, error));
    // The virtual scanner offers none of the three: their controls stay off.
    EXPECT_FALSE(threshold.available);
    EXPECT_FALSE(brightness.available);
    const struct {
        int type;
        QImage::Format format;
    } cases[] = {{0, QImage::Format_Mono}, {1, QImage::Format_Grayscale8}, {2, QImage::Format_RGB32}};
    // One open scanner serves all three scans, so each Scan must leave it ready for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ui::ScanSettings s;
        s.imageType = c.type;
        s.resolution = 50;
        QImage page;
        // Starting at -1 shows that the progress callback really ran, and that its last call
        // reported 100.
        int last = -1;
        ASSERT_TRUE(scanner.Scan(s, [&](int p) { last = p; }, page, error)) << error.toStdString();
        EXPECT_EQ(page.format(), c.format);
        EXPECT_GT(page.width(), 10);
        EXPECT_GT(page.height(), 10);
        EXPECT_EQ(last, 100);
    }
}

} // namespace
