// Address pictures.
#include "platform/ui/imaging/Picture.h"

#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/WholeFiles.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

namespace ui {

QImage LoadPictureOnWhite(const QString& file, QString* refusal)
{
    WholeFileRead whole = ReadWholeFile(file, WholeFileKind::Picture);
    // Set before the check below, so the caller gets the reason along with the null image.
    if (refusal != nullptr)
        *refusal = whole.refusal;
    if (!whole.Read())
        return {};
    QBuffer bytes(&whole.bytes);
    bytes.open(QIODevice::ReadOnly);
    // The buffer has no file name, so the suffix is handed over as the format.
    QImageReader reader(&bytes, QFileInfo(file).suffix().toLatin1());
    // Applies the orientation stored in the file, so photos taken with a turned camera come out
    // upright.
    reader.setAutoTransform(true);
    const QImage read = reader.read();
    if (read.isNull())
        return {};
    // Transparent parts show the white beneath them instead of turning black.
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
    // One matching side is enough to skip scaling and centring; the other side then keeps its
    // length.
    if (picture.width() == kPictureWidth || picture.height() == kPictureHeight) {
        result = picture.convertToFormat(QImage::Format_RGB32);
    } else {
        // Landscape pictures are fitted by width, portrait and square ones by height. The
        // remainder is white; if the scaled picture is wider or higher than the frame, its offset
        // is negative and both ends are cut equally.
        const QImage scaled = picture.height() < picture.width()
                                  ? picture.scaledToWidth(kPictureWidth, Qt::SmoothTransformation)
                                  : picture.scaledToHeight(kPictureHeight, Qt::SmoothTransformation);
        result = QImage(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
        result.fill(Qt::white);
        QPainter painter(&result);
        painter.drawImage((kPictureWidth - scaled.width()) / 2, (kPictureHeight - scaled.height()) / 2, scaled);
    }
    // Set last so that both branches carry the same resolution.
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
    // A failed save may leave part of a JPEG behind; clearing it makes an empty array the one sign
    // of failure.
    if (!picture.save(&buffer, "JPG", 90))
        bytes.clear();
    return bytes;
}

bool SavePictureFile(const QImage& picture, const QString& file, const char* format, int quality, QString* error)
{
    const QByteArray suffix = QFileInfo(file).suffix().toLower().toLatin1();
    ReplacingSaveFile out(file);
    // A null picture stops here, before the file is opened.
    bool ok = !picture.isNull() && out.open(QIODevice::WriteOnly);
    // An empty or null format falls back to the file's suffix. That is held in a local because
    // only a pointer to it is passed. commit runs only after a complete save.
    ok = ok && picture.save(&out, format && *format ? format : suffix.constData(), quality) && out.commit();
    // A system error supplies its own text. Without one, as with a null picture, the general
    // message names the file.
    if (!ok && error)
        *error = out.SystemErrorNumber() != 0
                     ? out.errorString()
                     : QString::fromUtf8("Das Bild kann nicht als „%1“ gespeichert werden.").arg(file);
    return ok;
}

} // namespace ui
