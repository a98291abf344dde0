// Address pictures.
#include "platform/ui/imaging/Picture.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace ui {

QImage LoadPictureOnWhite(const QString& file)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage read = reader.read();
    if (read.isNull())
        return {};
    QImage picture(read.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawImage(0, 0, read);
    return picture;
}

QImage NormalisePicture(const QImage& picture)
{
    if (picture.isNull())
        return {};
    constexpr int dotsPerMeter = 11811;   // 300 dpi
    QImage result;
    if (picture.width() == kPictureWidth || picture.height() == kPictureHeight) {
        result = picture.convertToFormat(QImage::Format_RGB32);
    } else {
        const QImage scaled = picture.height() < picture.width()
                                  ? picture.scaledToWidth(kPictureWidth, Qt::SmoothTransformation)
                                  : picture.scaledToHeight(kPictureHeight, Qt::SmoothTransformation);
        result = QImage(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
        result.fill(Qt::white);
        QPainter painter(&result);
        painter.drawImage((kPictureWidth - scaled.width()) / 2, (kPictureHeight - scaled.height()) / 2, scaled);
    }
    result.setDotsPerMeterX(dotsPerMeter);
    result.setDotsPerMeterY(dotsPerMeter);
    return result;
}

QByteArray PictureToJpeg(const QImage& picture)
{
    QByteArray bytes;
    if (picture.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPG", 90))
        bytes.clear();
    return bytes;
}

} // namespace ui
