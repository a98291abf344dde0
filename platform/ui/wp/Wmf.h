// Word-processor layer: our own reader of Windows metafiles (WMF). It plays
// the common records (placeable header, window origin and extent, pens,
// brushes, fonts, lines, shapes, text and DIB bitmaps) through QPainter and
// skips the others. Every record size and count is checked against the data.
#pragma once

#include <QByteArray>
#include <QPainter>
#include <QRectF>

namespace wp {

// Plays the metafile stretched into `box`; false when the data is no
// metafile or is damaged before anything could be drawn.
bool DrawWmf(QPainter& p, const QByteArray& data, const QRectF& box);

} // namespace wp
