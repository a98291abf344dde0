// A small PDF writer for scanned pages: one A4 page per image, the image
// fitted into the page; 1-bit pages as CCITT G4 (/CCITTFaxDecode), others as
// JPEG (/DCTDecode), so scans keep their size and sharpness (a general PDF
// printer would re-encode them).
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace ui {

// Writes `pages` to `path` through a temporary file renamed over it; the
// document's creator is `creator`. False with `error` set when a page cannot
// be coded or the file cannot be written (an older file then stays).
bool WriteImagePdf(const QString& path, const std::vector<QImage>& pages, const QString& creator, QString& error);

} // namespace ui
