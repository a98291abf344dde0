// Multi-page TIFF through libtiff, in memory and on disk.
#include "platform/ui/imaging/TiffPages.h"

#include "platform/ui/system/FolderFiles.h"

#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

// A growable in-memory file for TIFFClientOpen.
struct MemFile {
    // QByteArray is implicitly shared, so a MemFile built on a caller's bytes makes no copy as
    // long as it is only read.
    QByteArray data;
    toff_t pos = 0;
};

// Reads short at the end: with 100 bytes and position 90, a request for 20 returns 10, and the
// next one returns 0.
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size)
{
    auto* f = static_cast<MemFile*>(h);
    if (f->pos >= static_cast<toff_t>(f->data.size()))
        return 0;
    const tsize_t n = std::min<tsize_t>(size, static_cast<tsize_t>(f->data.size() - f->pos));
    std::memcpy(buf, f->data.constData() + f->pos, static_cast<size_t>(n));
    f->pos += static_cast<toff_t>(n);
    return n;
}

// Writes at the position and grows the data only when the end moves past it. libtiff goes back to
// fill in directory offsets, so a write inside the data must neither move nor cut what follows.
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size)
{
    auto* f = static_cast<MemFile*>(h);
    const toff_t end = f->pos + static_cast<toff_t>(size);
    if (end > static_cast<toff_t>(f->data.size()))
        f->data.resize(static_cast<qsizetype>(end));
    std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(size));
    f->pos = end;
    return size;
}

// toff_t is unsigned, so a negative offset arrives as a huge number, and the addition wraps back
// to the right place: base 100 with -8 gives 92.
toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemFile*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = f->pos;
    else if (whence == SEEK_END)
        base = static_cast<toff_t>(f->data.size());
    f->pos = base + off;
    return f->pos;
}

// Nothing to release: the MemFile belongs to the caller, who still needs its data after TIFFClose.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<toff_t>(static_cast<MemFile*>(h)->data.size()); }
// Returning 0 says that mapping is not possible, so libtiff goes through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff reports through global handlers: keep it quiet, errors come back
// as failed calls.
void Silent(const char*, const char*, va_list) {}

// Swaps the handlers on construction and puts the old ones back on destruction. They apply to the
// whole process, so the object should live just as long as the TIFF work, TIFFClose included.
struct QuietTiff {
    TIFFErrorHandler oldError = TIFFSetErrorHandler(Silent);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(Silent);
    ~QuietTiff()
    {
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
    }
};

TIFF* OpenMem(MemFile& f, const char* mode)
{
    // "memory" is only the name libtiff uses in messages. The handle keeps the address of `f`,
    // which must stay in place until TIFFClose.
    return TIFFClientOpen("memory", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}


// Black as 1 bits, MSB first, one row after another (TIFF's MinIsWhite).
QImage ToBlackIsOne(const QImage& page)
{
    // ThresholdDither cuts at a fixed level and adds no dot pattern. A page that is Mono already
    // keeps its colour table, so which index is black has to be checked next.
    QImage mono = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    const bool colour0Black = qGray(mono.color(0)) < qGray(mono.color(1));
    if (colour0Black)
        mono.invertPixels(); // index 1 is black now
    return mono;
}

bool WriteMonoDirectory(TIFF* tif, const QImage& page, uint16_t compression)
{
    const QImage mono = ToBlackIsOne(page);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(mono.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(mono.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // The whole page goes into one strip: EncodeG4 takes strip 0 as the complete code, and each
    // further strip would start a new G4 coding.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(mono.height()));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    for (int y = 0; y < mono.height(); ++y)
        if (TIFFWriteScanline(tif, const_cast<uchar*>(mono.constScanLine(y)), static_cast<uint32_t>(y), 0) < 0)
            return false;
    return true;
}

bool WriteDirectory(TIFF* tif, const QImage& page)
{
    if (IsMonoImage(page))
        return WriteMonoDirectory(tif, page, COMPRESSION_CCITTFAX4);
    // For a 32-bit page this looks at the pixels, so a colour scan holding nothing but gray is
    // stored with one sample a pixel instead of three.
    const bool gray = page.isGrayscale();
    const QImage img = page.convertToFormat(gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, gray ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The default strip size is worked out from the width, bits and samples, so those fields must
    // be set first.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    for (int y = 0; y < img.height(); ++y)
        if (TIFFWriteScanline(tif, const_cast<uchar*>(img.constScanLine(y)), static_cast<uint32_t>(y), 0) < 0)
            return false;
    return true;
}

} // namespace

bool IsMonoImage(const QImage& page)
{
    return page.format() == QImage::Format_Mono || page.format() == QImage::Format_MonoLSB;
}

bool IsTiff(const QByteArray& bytes)
{
    // The lengths are given because the signatures contain a NUL, at which a plain C string would
    // end. '*' marks classic TIFF, '+' BigTIFF.
    return bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4)) ||
           bytes.startsWith(QByteArray("II+\0", 4)) || bytes.startsWith(QByteArray("MM\0+", 4));
}

std::vector<QImage> ReadTiffPages(const QByteArray& bytes)
{
    std::vector<QImage> pages;
    if (!IsTiff(bytes))
        return pages;
    QuietTiff quiet;
    MemFile f{bytes, 0};
    TIFF* tif = OpenMem(f, "rm");
    if (!tif)
        return pages;
    // A damaged file may chain its directories in a loop: bound the walk.
    for (int n = 0; n < 10000; ++n) {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32. The bound keeps a
        // page at 1.6 GB or less with 4 bytes a pixel. A page outside it is left out and the walk
        // goes on.
        if (w > 0 && h > 0 && static_cast<uint64_t>(w) * h <= 400'000'000ull) {
            QImage img(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
            // RGBA image read bottom-up unless told the orientation.
            if (!img.isNull() &&
                TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(img.bits()), ORIENTATION_TOPLEFT,
                                          0)) {
                // libtiff packs ABGR in native order; Qt's ARGB32 wants BGRA bytes.
                img = img.rgbSwapped();
                pages.push_back(img.convertToFormat(QImage::Format_RGB32));
            }
        }
        if (!TIFFReadDirectory(tif))
            break;
    }
    TIFFClose(tif);
    return pages;
}

bool WriteTiffPages(const QString& path, const std::vector<QImage>& pages, QString& error)
{
    if (pages.empty()) {
        error = "Keine Seiten vorhanden";
        return false;
    }
    QuietTiff quiet;
    // The file is built in memory first, so an encoding failure returns before `path` is touched.
    MemFile f;
    TIFF* tif = OpenMem(f, "w");
    if (!tif) {
        error = "TIFF kann nicht angelegt werden";
        return false;
    }
    bool ok = true;
    for (const QImage& page : pages) {
        // TIFFWriteDirectory finishes the current page and starts an empty one, which is why
        // WriteDirectory sets every field anew for each page.
        if (!WriteDirectory(tif, page) || !TIFFWriteDirectory(tif)) {
            ok = false;
            break;
        }
    }
    // Must come before `f.data` is used, since closing flushes what libtiff still holds, and it is
    // due after a failure too.
    TIFFClose(tif);
    if (!ok) {
        error = "TIFF kann nicht geschrieben werden";
        return false;
    }
    ui::ReplacingSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(f.data) != f.data.size() || !out.commit()) {
        error = out.errorString();
        return false;
    }
    return true;
}

// Writes a one-page TIFF to memory, then opens it again and takes out the coded strip undecoded.
// Any failure gives an empty array.
QByteArray EncodeG4(const QImage& page)
{
    QuietTiff quiet;
    MemFile f;
    TIFF* tif = OpenMem(f, "w");
    if (!tif)
        return {};
    QByteArray code;
    if (WriteMonoDirectory(tif, page, COMPRESSION_CCITTFAX4) && TIFFWriteDirectory(tif)) {
        TIFFClose(tif);
        // Read the single strip back raw: that is the G4 code itself.
        MemFile in{f.data, 0};
        TIFF* r = OpenMem(in, "rm");
        if (r) {
            const tmsize_t size = TIFFRawStripSize(r, 0);
            if (size > 0) {
                code.resize(static_cast<qsizetype>(size));
                // A short read would be a cut-off code, so it is dropped as a whole.
                if (TIFFReadRawStrip(r, 0, code.data(), size) != size)
                    code.clear();
            }
            TIFFClose(r);
        }
        return code;
    }
    TIFFClose(tif);
    return {};
}

} // namespace ui
