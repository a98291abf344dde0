// Word-processor layer: picture drawing for the layout and the page hooks.
#include "platform/ui/wp/Pictures.h"

#include "platform/ui/wp/Wmf.h"

#include <QImage>

namespace wp {

// The extension alone picks the decoder; the bytes are not probed for another format. Empty data,
// a box without area and an extension outside the list answer false before anything is painted.
bool DrawPictureData(QPainter& p, const QByteArray& data, const QString& ext, const QRectF& box)
{
    if (data.isEmpty() || box.width() <= 0 || box.height() <= 0)
        return false;
    const QString e = ext.toLower();
    if (e == QLatin1String("wmf"))
        return DrawWmf(p, data, box);
    const char* fmt = e == QLatin1String("png")   ? "PNG"
                      : e == QLatin1String("bmp") ? "BMP"
                      : (e == QLatin1String("jpg") || e == QLatin1String("jpeg")) ? "JPEG"
                                                                                   : nullptr;
    if (!fmt)
        return false;
    QImage img;
    if (!img.loadFromData(data, fmt))
        return false;
    p.drawImage(box, img);
    return true;
}

bool DrawPicture(QPainter& p, const Picture& pic, const QRectF& box)
{
    if (pic.rotation == 0)
        return DrawPictureData(p, pic.data, pic.ext, box);
    p.save();
    p.translate(box.center());
    p.rotate(pic.rotation);
    // `box` is the space after turning, so a quarter turn swaps the sides: a box of 300 by 100 is
    // drawn as 100 by 300 around the origin and covers 300 by 100 once turned.
    const bool turned = pic.rotation == 90 || pic.rotation == 270;
    const double w = turned ? box.height() : box.width();
    const double h = turned ? box.width() : box.height();
    const bool ok = DrawPictureData(p, pic.data, pic.ext, QRectF(-w / 2, -h / 2, w, h));
    p.restore();
    return ok;
}

} // namespace wp
