// The compression of every directory of a TIFF file, read with libtiff: what
// tests of the TIFF writer and of stored scans check.
#pragma once

#include <QString>

#include <tiffio.h>

#include <vector>

namespace kvx::test {

inline std::vector<int> TiffCompressions(const QString& path)
{
    std::vector<int> out;
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tif)
        return out;
    do {
        uint16_t c = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &c);
        out.push_back(c);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return out;
}

} // namespace kvx::test
