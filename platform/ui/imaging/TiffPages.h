// Multi-page TIFF over libtiff: reading every page of a TIFF held in memory,
// writing pages to a file (CCITT G4 for 1-bit pages, LZW for the others), and
// the G4 coding of one 1-bit page, which the image PDF writer embeds.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

namespace ui {

// True for a 1-bit page (QImage::Format_Mono or MonoLSB).
bool IsMonoImage(const QImage& page);

// True when `bytes` start like a TIFF file (either byte order).
bool IsTiff(const QByteArray& bytes);

// Every page of a TIFF; empty when the bytes are no readable TIFF.
std::vector<QImage> ReadTiffPages(const QByteArray& bytes);

// Writes `pages` as one multi-page TIFF: a page of QImage::Format_Mono (or
// MonoLSB) with G4 fax compression, any other as 8-bit gray or RGB with LZW.
// Written through a temporary file beside `path`; false with `error` set
// when any step fails (the old file then stays as it was).
bool WriteTiffPages(const QString& path, const std::vector<QImage>& pages, QString& error);

// The CCITT group 4 code of a 1-bit page (black is 1 in `page` after
// conversion to Mono with black as colour 0 of its table), as a PDF
// CCITTFaxDecode filter with K -1 reads it (BlackIs1 false).
QByteArray EncodeG4(const QImage& page);

} // namespace ui
