// Document type icons.
#include "documents/store/DocTypeIcons.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPixmap>

// Finds an icon by the upper-cased type code and paints it the first time that code is asked for;
// later calls take it from a cache that lasts as long as the program. The code decides colour and
// letters: "docx" becomes "DOCX", a blue sheet with "DOC", while an unknown "abcde" gives a grey
// one with "ABC".
QIcon DocTypeIcon(const QString& typ)
{
    static QHash<QString, QIcon> cache;
    const QString key = typ.toUpper();
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    QColor colour(120, 120, 120);
    QString letters = key.left(3);
    if (key == "PMD" || key == "KVXDOC" || key == "TXT" || key == "QVZ")
        colour = QColor(40, 90, 170), letters = key == "TXT" ? "TXT" : "KVX";
    else if (key == "DOC" || key == "DOCX" || key == "RTF" || key == "ODT")
        colour = QColor(40, 70, 150);
    else if (key == "XLS" || key == "XLSX" || key == "ODS" || key == "CSV")
        colour = QColor(30, 120, 60);
    else if (key == "PDF")
        colour = QColor(190, 40, 40);
    else if (key == "BMP" || key == "TIF" || key == "TIFF" || key == "JPG" || key == "JPEG" || key == "PNG" ||
             key == "WMF")
        colour = QColor(150, 90, 20), letters = "IMG";
    else if (key == "NOTIZ")
        colour = QColor(200, 160, 20), letters = "N";
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(130));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1.5, 0.5, 13, 15), 2, 2);
    QFont f = p.font();
    // Three letters need the small size to fit the 14 pixel wide text box; one or two are drawn
    // larger.
    f.setPixelSize(letters.size() > 2 ? 5 : 8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(1, 0, 14, 16), Qt::AlignCenter, letters);
    // The painter has to release the pixmap before the icon takes it over.
    p.end();
    const QIcon icon(pix);
    cache.insert(key, icon);
    return icon;
}
