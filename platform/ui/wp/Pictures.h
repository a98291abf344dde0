// Word-processor layer: drawing picture objects (BMP, JPEG, PNG through Qt's
// image readers, WMF through our own reader), stretched into a rectangle and
// turned by the picture's rotation.
#pragma once

#include "platform/ui/wp/Document.h"

#include <QPainter>
#include <QRectF>

namespace wp {

// Draws the picture into `box` (the box as laid out, after turning). A
// picture that cannot be decoded draws nothing; answers whether it drew.
bool DrawPicture(QPainter& p, const Picture& pic, const QRectF& box);

// Draws the bytes of a picture file of extension `ext` (bmp, jpg, jpeg, png,
// wmf; case does not matter) stretched into `box`.
bool DrawPictureData(QPainter& p, const QByteArray& data, const QString& ext, const QRectF& box);

} // namespace wp
