// Painting the document variables on a page: background picture, frames,
// fold marks, and on the screen the address field, the instruction line and
// the guide text of an empty document.
#include "documents/letters/editor/KVWPT.h"

#include "platform/ui/system/WholeFiles.h"
#include "platform/ui/wp/Fonts.h"
#include "platform/ui/wp/Pictures.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <cmath>

// Draws what a document's variables describe onto a page, converting centimetres to device pixels
// by way of twips. PaintDocumentVariables is the entry: it reads each variable, skips empty ones,
// and hands the ";" fields to the helpers, which measure from the page's corner through PageUnits.
// The background goes first, so that frames and marks lie on top of it. Address field, instruction
// line and guide text appear only in screen mode. Fields that are missing or unreadable become 0
// or a default instead of an error.
int CmToPixelsX(double cm, int resX)
{
    // Example: 2.54 cm are 1440 twips, which at a resolution of 96 gives 96 pixels.
    return static_cast<int>(std::lround(static_cast<double>(wp::CmToTwips(cm)) * resX / 1440.0));
}

int CmToPixelsY(double cm, int resY)
{
    return static_cast<int>(std::lround(static_cast<double>(wp::CmToTwips(cm)) * resY / 1440.0));
}

namespace {

// Field n of a ";" list as a whole number; 0 when missing or not a number.
int VarIntField(const QString& value, int n)
{
    bool ok = false;
    // The whole field must be a number: "150" gives 150, but "12,5" gives 0.
    const int v = GetToken(value, QLatin1Char(';'), n).trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Field n as a decimal number of centimetres (a decimal comma or point);
// the default when missing or not a number.
double VarCmField(const QString& value, int n, double fallback)
{
    QString t = GetToken(value, QLatin1Char(';'), n).trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

// A file of that name in the folder, its letter case disregarded.
QString FileInFolderNoCase(const QString& folder, const QString& name)
{
    // An empty folder means the current directory, and the result is then the bare file name
    // without a path.
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QString exact = dir.filePath(name);
    // The exact name is tried first, which saves listing the folder and prefers it over a file
    // that differs only in case.
    if (QFileInfo(exact).isFile())
        return folder.isEmpty() ? name : exact;
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return folder.isEmpty() ? entry : dir.filePath(entry);
    return {};
}

// X and Y return double for use in QPointF and QRectF, yet their values are whole pixels. They are
// lengths, so callers add the page's left or top edge for a position.
struct PageUnits {
    QRect page;
    int resX, resY;
    double X(double cm) const { return CmToPixelsX(cm, resX); }
    double Y(double cm) const { return CmToPixelsY(cm, resY); }
};

// The value holds name, left, top, width and height, the measures in hundredths of a centimetre:
// "bild.png;150;200;500;300" puts a picture of 5 by 3 cm at 1.5 cm from the left and 2 cm from the
// top.
void PaintBackground(QPainter& p, const PageUnits& u, const QString& value, const QString& fileName)
{
    const QString file = FindBackgroundImage(GetToken(value, QLatin1Char(';'), 1).trimmed(), fileName);
    if (file.isEmpty())
        return;
    const QString ext = QFileInfo(file).suffix().toUpper();
    if (ext != QLatin1String("BMP") && ext != QLatin1String("WMF") && ext != QLatin1String("JPG") &&
        ext != QLatin1String("PNG"))
        return;
    const double left = u.page.left() + u.X(VarIntField(value, 2) / 100.0);
    const double top = u.page.top() + u.Y(VarIntField(value, 3) / 100.0);
    const QRectF box(left, top, u.X(VarIntField(value, 4) / 100.0), u.Y(VarIntField(value, 5) / 100.0));
    // A missing width or height reads as 0, so a value with only a name paints nothing.
    if (box.width() <= 0 || box.height() <= 0)
        return;
    // Painting asks nothing: a picture that cannot be read, or is past the
    // bound for pictures, is left out.
    const ui::WholeFileRead read = ui::ReadWholeFile(file, ui::WholeFileKind::Picture);
    if (read.Read() && !read.bytes.isEmpty())
        wp::DrawPictureData(p, read.bytes, ext.toLower(), box);
}

// The four values are distances from the respective page edges, so right and bottom are subtracted
// from the page's far side.
void PaintFrame(QPainter& p, const PageUnits& u, double left, double top, double right, double bottom)
{
    p.setBrush(Qt::NoBrush);
    // Whole-number division: the line is 1 pixel wide at a resolution of 96 and 10 at 600. Below
    // 60 it becomes 0, which Qt draws as a one-pixel line.
    p.setPen(QPen(Qt::black, u.resX / 60, Qt::SolidLine));
    const QRectF r(QPointF(u.page.left() + u.X(left), u.page.top() + u.Y(top)),
                   QPointF(u.page.left() + u.page.width() - u.X(right),
                           u.page.top() + u.page.height() - u.Y(bottom)));
    p.drawRect(r);
}

// x and y give the top left of the text. drawText expects the baseline, hence the added ascent.
// The colour is the pen set by the caller, and the pixel size is kept at 1 or more because Qt does
// not accept 0.
void PaintCmText(QPainter& p, const PageUnits& u, double heightCm, double x, double y, const QString& text)
{
    QFont font(wp::MapFontFamily(QStringLiteral("Arial")));
    font.setPixelSize(std::max(1, static_cast<int>(u.Y(heightCm))));
    p.setFont(font);
    const QFontMetricsF fm(font);
    p.drawText(QPointF(u.page.left() + u.X(x), u.page.top() + u.Y(y) + fm.ascent()), text);
}

void PaintGuideText(QPainter& p, const PageUnits& u)
{
    p.setPen(QPen(Qt::red));
    PaintCmText(p, u, 0.6, 1.5, 0.2, QString::fromUtf8("Briefe • Serienbriefe • Berichte • Drucksachen"));
    const struct {
        double x, y;
        const char* text;
    } lines[] = {
        {1.5, 2.2, "Mit der eingebauten Textverarbeitung können Sie beliebige Drucksachen erstellen."},
        {1.5, 3, "Klicken Sie auf \"Datei>Neu\", um ein Formular auszuwählen oder schreiben Sie einen freien Text."},
        {2, 4.2, "- Über \"Einfügen>Datenfeld\" können Sie an der Cursorposition Datenfelder einfügen."},
        {2, 4.7, "- Über die Pfeil-Tasten gelangen Sie zur nächsten Adresse."},
        {2, 5.2, "- Über die F11-Taste können Sie Textbausteine einfügen."},
        {1.5, 6.5, "Über \"Datei>Dokument in Dokumentensammlung speichern\" können Sie den Text archivieren."},
    };
    for (const auto& line : lines)
        PaintCmText(p, u, 0.4, line.x, line.y, QString::fromUtf8(line.text));
}

} // namespace

// Takes a bare file name only; a name with a slash, a backslash or ".." gives an empty result. The
// document's folder is searched first, then the template picture folder, so a picture beside the
// document wins over one of the same name there. Without a document file the first search uses the
// current directory.
QString FindBackgroundImage(const QString& name, const QString& documentFile)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String("..")))
        return {};
    const QString folder = documentFile.isEmpty() ? QString() : QFileInfo(documentFile).absolutePath();
    QString found = FileInFolderNoCase(folder, name);
    if (found.isEmpty() && KVProg)
        found = FileInFolderNoCase(KVProg->TemplateImageDir(), name);
    return found;
}

void PaintDocumentVariables(QPainter& p, const wp::Document& doc, const QString& fileName, const QRect& page,
                            int resX, int resY, wp::PaintMode mode, int pageNo)
{
    const PageUnits u{page, resX, resY};
    p.save();
    const QString hg = doc.Variable(QStringLiteral("HG"));
    if (!hg.isEmpty())
        PaintBackground(p, u, hg, fileName);
    const QString rm = doc.Variable(QStringLiteral("RM"));
    if (!rm.isEmpty()) {
        // One margin serves all four sides: "150" draws the frame 1.5 cm inside the page. RM4
        // below takes four separate values, and both frames may appear together.
        const double m = VarIntField(rm, 1) / 100.0;
        PaintFrame(p, u, m, m, m, m);
    }
    const QString rm4 = doc.Variable(QStringLiteral("RM4"));
    if (!rm4.isEmpty())
        PaintFrame(p, u, VarIntField(rm4, 1) / 100.0, VarIntField(rm4, 2) / 100.0, VarIntField(rm4, 3) / 100.0,
              VarIntField(rm4, 4) / 100.0);
    const QString flzmk = doc.Variable(QStringLiteral("FLZMK"));
    if (!flzmk.isEmpty()) {
        p.setBrush(Qt::NoBrush);
        // Width 0 is Qt's cosmetic pen: one pixel at any resolution.
        p.setPen(QPen(Qt::black, 0, Qt::SolidLine));
        const auto mark = [&](double from, double to, double y) {
            const double py = u.page.top() + u.Y(y);
            p.drawLine(QPointF(u.page.left() + u.X(from), py), QPointF(u.page.left() + u.X(to), py));
        };
        // The first two marks can be moved by the variable and fall back to 10.5 and 21 cm; the
        // third has a fixed height.
        mark(1.0, 1.3, VarCmField(flzmk, 1, 10.5));
        mark(1.0, 1.3, VarCmField(flzmk, 2, 21));
        mark(0.8, 1.1, 14.85);
    }
    if (mode == wp::PaintMode::Screen) {
        const QString adf = doc.Variable(QStringLiteral("ADF"));
        if (!adf.isEmpty() && pageNo == 1) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(Qt::yellow, 0, Qt::SolidLine));
            const double x = VarCmField(adf, 1, 2), y = VarCmField(adf, 2, 4.5);
            // The variable moves only the corner of the box; its size is fixed at 8.5 by 4.5 cm.
            p.drawRect(QRectF(u.page.left() + u.X(x), u.page.top() + u.Y(y), u.X(8.5), u.Y(4.5)));
        }
        const QString vorschrift = doc.Variable(QStringLiteral("Vorschrift"));
        if (!vorschrift.isEmpty()) {
            p.setPen(QPen(QColor(0, 128, 0)));
            // Page height from pixels back to centimetres: 1056 pixels at 96 are 15840 twips, or
            // 27.94 cm. The line then starts 0.5 cm above the lower edge.
            const double bottom = static_cast<double>(u.page.height()) * 1440.0 / resY / 566.929;
            PaintCmText(p, u, 0.3, 0.2, bottom - 0.5, vorschrift);
        }
        if (doc.IsEmpty())
            PaintGuideText(p, u);
    }
    p.restore();
}
