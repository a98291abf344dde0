// Address pictures: read from a file onto white, brought to the passport
// size the program stores (413 by 531 pixels at 300 dots an inch), and
// written as JPEG. Other formats (BMP, TIFF, PNG) are read and written
// through Qt's image plugins.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace ui {

inline constexpr int kPictureWidth = 413;
inline constexpr int kPictureHeight = 531;
inline constexpr int kPictureDpi = 300;

// The picture in `file` drawn on white (transparent parts become white);
// a null image when the file cannot be read. A file past the bound for
// pictures (ReadWholeFile) is not read; its German refusal naming it goes
// to `*refusal` (empty otherwise).
QImage LoadPictureOnWhite(const QString& file, QString* refusal = nullptr);
// The picture at 300 dpi. A picture 413 wide or 531 high stays as it is;
// any other is scaled to width 413 (wider than high) or height 531 and
// placed centred on a white 413 by 531 canvas, so a picture that is still
// too wide is cut evenly at both sides.
QImage NormalisePicture(const QImage& picture);
// The picture as JPEG bytes; empty for a null image.
QByteArray PictureToJpeg(const QImage& picture);
// Writes the picture to `file` in `format` (by the file's suffix when
// empty; `quality` as QImage::save takes it) through a file made beside it
// and renamed over it (ReplacingSaveFile): a link or another user's file
// under the name is replaced, never written through. False when the
// picture cannot be written; `*error` then says why in German.
bool SavePictureFile(const QImage& picture, const QString& file, const char* format = nullptr, int quality = -1,
                     QString* error = nullptr);

} // namespace ui
