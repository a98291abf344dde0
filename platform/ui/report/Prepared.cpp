// Report layer: prepared pages and how they are painted. Painting works in
// a fixed unit of 1/100 mm with pixel-sized fonts, so texts break the same
// way on the screen, on the printer and in the PDF, and the height that
// preparing measured is the height that is painted.
#include "platform/ui/report/Prepared.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>

#include <cmath>

namespace report {

namespace {

// Paints the objects of a prepared page and measures text with the same fonts and layout settings.
// PaintPage scales the painter from painting units to device pixels and hands the objects over in
// list order, so later ones cover earlier ones. Plain text goes through QPainter, text with tags
// through a QTextDocument, and TextHeight makes the same choice. A change to a font, flag or
// document setting therefore has to reach both measuring and painting, which is why they share the
// helpers here.
constexpr double kUnits = 100.0; // painting units per mm

QFont FontOf(const View& v)
{
    QFont f(v.fontFamily);
    // Points become millimetres and then units: 10 pt is 10 * 25.4 / 72 * 100 = 352.8, rounded to
    // 353. The minimum of 1 is needed because Qt does not accept a pixel size of zero or less.
    f.setPixelSize(std::max(1, int(std::lround(v.fontSize * 25.4 / 72.0 * kUnits))));
    f.setBold(v.bold);
    f.setItalic(v.italic);
    // Hinting would fit glyphs to the pixel grid of one device and so shift widths between
    // outputs.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// The text with <b>, </b>, <i>, </i> (any case) as rich text, everything
// else escaped.
QString TaggedToHtml(const QString& text)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)([bBiI])>"));
    QString out;
    int pos = 0;
    auto it = tag.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // Only the stretches between tags are escaped, so "a<B>x & y</B>" becomes "a<b>x &amp;
        // y</b>". Other markup, such as "<u>", ends up as visible text.
        out += text.mid(pos, m.capturedStart() - pos).toHtmlEscaped();
        out += "<" + m.captured(1) + m.captured(2).toLower() + ">";
        pos = int(m.capturedEnd());
    }
    out += text.mid(pos).toHtmlEscaped();
    // Line breaks are replaced last; done before the escaping, the inserted <br> would itself be
    // escaped.
    out.replace('\n', QStringLiteral("<br>"));
    return out;
}

// Used for both measuring and painting, so both see the same line breaks. The margin is set to
// zero because Qt's default margin would add to the height and narrow the lines. Only horizontal
// alignment is handled here; PaintText works out the vertical position.
void SetupDocument(QTextDocument& doc, const View& v, const QString& text, double widthUnits)
{
    doc.setDocumentMargin(0);
    doc.setDefaultFont(FontOf(v));
    QTextOption opt;
    opt.setAlignment(v.align & Qt::AlignHorizontal_Mask);
    opt.setWrapMode(v.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    doc.setDefaultTextOption(opt);
    doc.setHtml(TaggedToHtml(text));
    doc.setTextWidth(widthUnits);
}

int TextFlags(const View& v)
{
    return int(v.align) | (v.wordWrap ? Qt::TextWordWrap : 0);
}

QRectF Units(const QRectF& mm)
{
    return QRectF(mm.x() * kUnits, mm.y() * kUnits, mm.width() * kUnits, mm.height() * kUnits);
}

void PaintText(QPainter& p, const View& v)
{
    const QRectF r = Units(v.rect);
    p.save();
    // Text that does not fit is cut off at the view's edge, with one unit (0.01 mm) to spare at
    // the right and bottom.
    p.setClipRect(r.adjusted(0, 0, 1, 1));
    if (v.tags) {
        QTextDocument doc;
        SetupDocument(doc, v, v.text, r.width());
        double y = r.top();
        // A text document has no vertical alignment, so the offset is computed: with a view 1000
        // units high and text of 600, bottom alignment starts 400 down and centring 200. Text
        // taller than the view gets a negative offset, and its upper part is clipped.
        const double h = doc.size().height();
        if (v.align & Qt::AlignBottom)
            y = r.bottom() - h;
        else if (v.align & Qt::AlignVCenter)
            y = r.top() + (r.height() - h) / 2;
        p.translate(r.left(), y);
        QAbstractTextDocumentLayout::PaintContext ctx;
        // The colour is fixed because the context would otherwise take the application's palette,
        // which may have light text.
        ctx.palette.setColor(QPalette::Text, Qt::black);
        doc.documentLayout()->draw(&p, ctx);
    } else {
        p.setFont(FontOf(v));
        p.setPen(Qt::black);
        p.drawText(r, TextFlags(v), v.text);
    }
    p.restore();
}

// Each letter in the frame string switches on one side, in any combination: "lt" draws left and
// top. The pen stays changed afterwards, so code that draws next must set its own.
void PaintFrame(QPainter& p, const View& v)
{
    if (v.frame.isEmpty())
        return;
    const QRectF r = Units(v.rect);
    p.setPen(QPen(Qt::black, v.lineWidth * kUnits));
    if (v.frame.contains('l'))
        p.drawLine(r.topLeft(), r.bottomLeft());
    if (v.frame.contains('t'))
        p.drawLine(r.topLeft(), r.topRight());
    if (v.frame.contains('r'))
        p.drawLine(r.topRight(), r.bottomRight());
    if (v.frame.contains('b'))
        p.drawLine(r.bottomLeft(), r.bottomRight());
}

void PaintObject(QPainter& p, const PlacedObject& o)
{
    const View& v = o.view;
    const QRectF r = Units(v.rect);
    switch (v.kind) {
    case ViewKind::Text:
        PaintText(p, v);
        break;
    case ViewKind::CheckBox: {
        // The box is a square of the shorter side at the top left: a view of 5 x 4 mm gets a box
        // of 4 x 4 mm at its left edge. The cross keeps 20 % clear on each side.
        const double side = std::min(r.width(), r.height());
        const QRectF box(r.left(), r.top(), side, side);
        p.setPen(QPen(Qt::black, std::max(v.lineWidth, 0.2) * kUnits));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
        if (v.checked) {
            const QRectF in = box.adjusted(side * 0.2, side * 0.2, -side * 0.2, -side * 0.2);
            p.drawLine(in.topLeft(), in.bottomRight());
            p.drawLine(in.topRight(), in.bottomLeft());
        }
        break;
    }
    case ViewKind::Picture:
        if (!o.picture.isNull()) {
            // The image is fitted without distortion, enlarged if need be, and sits at the top
            // left: 200 x 100 pixels in a view of 3000 x 3000 units fill 3000 x 1500.
            QSizeF s = QSizeF(o.picture.size()).scaled(r.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(r.topLeft(), s), o.picture);
        }
        break;
    case ViewKind::Line:
        p.setPen(QPen(Qt::black, v.lineWidth * kUnits));
        // The line is the rectangle's diagonal, so a height of zero gives a horizontal line and a
        // width of zero a vertical one.
        p.drawLine(r.topLeft(), r.bottomRight());
        break;
    }
    if (v.kind != ViewKind::Line)
        PaintFrame(p, v);
}

} // namespace

bool PreparedReport::RemovePage(int index)
{
    if (index < 0 || index >= PageCount())
        return false;
    // Later pages move down by one, so page numbers held elsewhere may need adjusting, as
    // Preview::DeleteCurrentPage does.
    pages.erase(pages.begin() + index);
    return true;
}

int PreparedReport::ObjectAt(int page, const QPointF& pointMm) const
{
    if (page < 0 || page >= PageCount())
        return -1;
    const auto& objects = pages[std::size_t(page)].objects;
    // Searched from the end because the last object is painted on top. Lines are passed over, so a
    // click on one reaches the object beneath.
    for (int i = int(objects.size()) - 1; i >= 0; --i) {
        const View& v = objects[std::size_t(i)].view;
        if (v.kind != ViewKind::Line && v.rect.contains(pointMm))
            return i;
    }
    return -1;
}

QStringList PreparedReport::PageTexts(int page) const
{
    QStringList out;
    if (page < 0 || page >= PageCount())
        return out;
    for (const PlacedObject& o : pages[std::size_t(page)].objects)
        if (o.view.kind == ViewKind::Text)
            out << o.view.text;
    return out;
}

void PaintPage(QPainter& painter, const PreparedPage& page, QPointF origin, double pxPerMm)
{
    painter.save();
    painter.translate(origin);
    // The translation comes before the scaling because the origin is given in device pixels; the
    // other way round it would be scaled too. At 47.24 pixels per millimetre one unit becomes
    // 0.4724 pixels.
    painter.scale(pxPerMm / kUnits, pxPerMm / kUnits);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const PlacedObject& o : page.objects)
        PaintObject(painter, o);
    painter.restore();
}

double TextHeight(const View& view, const QString& text)
{
    const double width = view.rect.width() * kUnits;
    if (view.tags) {
        QTextDocument doc;
        SetupDocument(doc, view, text, width);
        return doc.size().height() / kUnits;
    }
    if (text.isEmpty())
        return 0;
    const QFontMetricsF fm(FontOf(view));
    // The rectangle is practically unlimited in height, so only the width makes the text wrap.
    // Vertical alignment is masked out since it would only move the text within that huge
    // rectangle.
    return fm.boundingRect(QRectF(0, 0, width, 1e9), TextFlags(view) & ~int(Qt::AlignVertical_Mask), text).height() /
           kUnits;
}

} // namespace report
