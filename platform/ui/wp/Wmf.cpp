// Word-processor layer: WMF player. Records are read field by field,
// little-endian; a record whose size or counts leave its bounds ends the
// play (what was drawn stays).
#include "platform/ui/wp/Wmf.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/wp/Fonts.h"

#include <QImage>
#include <QPainterPath>

#include <cmath>
#include <optional>
#include <variant>
#include <vector>

namespace wp {

namespace {

// A borrowed view of the metafile's bytes; it copies and frees nothing. U16, S16 and U32 do no
// bounds check of their own, so a caller has to ask Has for the whole span it is going to read
// first.
struct Bytes {
    const uchar* p;
    qsizetype n;
    bool Has(qsizetype off, qsizetype len) const { return off >= 0 && len >= 0 && off + len <= n; }
    int U16(qsizetype off) const { return p[off] | (p[off + 1] << 8); }
    // The 16 bits are taken as signed, so the bytes FE FF give -2; coordinates and extents may be
    // negative.
    int S16(qsizetype off) const { return static_cast<int16_t>(U16(off)); }
    // The high half is made unsigned before the shift, so a value of 0x8000 or more does not run
    // into the sign bit of an int.
    quint32 U32(qsizetype off) const { return quint32(U16(off)) | (quint32(U16(off + 2)) << 16); }
};

// Red sits in the low byte, so 0x000000FF gives pure red. The top byte is ignored.
QColor Colorref(quint32 c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The kinds of drawing object the player can hold. In Obj, std::monostate marks a free slot of the
// object table.
struct PenObj { QPen pen; };
struct BrushObj { QBrush brush; };
struct FontObj { int height; int weight; bool italic, underline, strike; QString face; int escapement; };
using Obj = std::variant<std::monostate, PenObj, BrushObj, FontObj>;

// A device-independent bitmap (header, colours, bits) as an image.
QImage DibImage(const Bytes& b, qsizetype off, qsizetype len)
{
    // The minimum of 40 bytes covers the fixed reads below, the last of which ends at byte 36,
    // whatever size the header claims for itself.
    if (!b.Has(off, len) || len < 40)
        return {};
    const quint32 hdr = b.U32(off);
    if (hdr < 12 || hdr > len)
        return {};
    int bits = 0;
    quint32 used = 0, compression = 0;
    if (hdr == 12) {
        bits = b.U16(off + 10);
    } else {
        bits = b.U16(off + 14);
        compression = b.U32(off + 16);
        used = b.U32(off + 32);
    }
    // Number of colour table entries: the count in the header if there is one, else the full table
    // for up to 8 bits per pixel (8 bits give 256) and none above. The 12-byte header has 3-byte
    // entries and the longer ones have 4-byte entries.
    qsizetype palette = used ? qsizetype(used) : (bits <= 8 ? (qsizetype(1) << bits) : 0);
    palette *= hdr == 12 ? 3 : 4;
    // With compression 3 a 40-byte header is followed by three 4-byte colour masks, which push the
    // pixels back by 12 bytes.
    if (compression == 3 && hdr == 40)
        palette += 12;
    if (palette > len)
        return {};
    // Qt's BMP reader wants a whole file, so the 14-byte file header that a bitmap inside a
    // metafile lacks is put in front of the data.
    QByteArray file("BM");
    auto put32 = [&file](quint32 v) {
        for (int i = 0; i < 4; ++i)
            file += char((v >> (8 * i)) & 0xFF);
    };
    put32(quint32(14 + len));
    put32(0);
    // Offset of the pixels from the start of the file. A 40-byte header with 256 colours gives 14
    // + 40 + 1024 = 1078.
    put32(quint32(14 + hdr + palette));
    file.append(reinterpret_cast<const char*>(b.p + off), len);
    QImage img;
    img.loadFromData(file, "BMP");
    return img;
}

class Player {
public:
    Player(QPainter& p, const Bytes& b, const QRectF& box) : p_(p), b_(b), box_(box) {}

    // Reads the headers, then walks the records until the end record, a bad size or the end of the
    // data. The result tells whether some record drew, so a well-formed metafile that only sets
    // state gives false too.
    bool Play()
    {
        qsizetype pos = 0;
        // The optional placeable header carries the picture's bounds, which serve as window origin
        // and extent until a record sets others.
        if (b_.Has(0, 22) && b_.U32(0) == 0x9AC6CDD7u) {
            const int l = b_.S16(6), t = b_.S16(8), r = b_.S16(10), btm = b_.S16(12);
            orgX_ = l;
            orgY_ = t;
            extX_ = r - l;
            extY_ = btm - t;
            pos = 22;
        }
        if (!b_.Has(pos, 18))
            return false;
        const int type = b_.U16(pos), headerWords = b_.U16(pos + 2);
        if ((type != 1 && type != 2) || headerWords != 9)
            return false;
        // The header states how many objects may exist at once; the table gets that many free
        // slots and does not grow later.
        objects_.resize(b_.U16(pos + 10));
        pos += 18;
        p_.save();
        p_.setClipRect(box_, Qt::IntersectClip);
        pen_ = QPen(Qt::black);
        // Width 0 is Qt's cosmetic pen: one pixel wide at any scale.
        pen_.setWidthF(0);
        brush_ = QBrush(Qt::white);
        bool drew = false;
        while (b_.Has(pos, 6)) {
            const quint32 words = b_.U32(pos);
            const int fn = b_.U16(pos + 4);
            // A record counts its own 3 header words in its size. Anything smaller is damaged, and
            // a size of 0 would keep the loop on the same spot for ever.
            if (words < 3 || !b_.Has(pos, qsizetype(words) * 2))
                break;
            if (fn == 0)
                break;
            const qsizetype a = pos + 6;                     // parameters
            const qsizetype len = qsizetype(words) * 2 - 6; // their bytes
            drew |= Record(fn, a, len);
            pos += qsizetype(words) * 2;
        }
        p_.restore();
        return drew;
    }

private:
    // Maps window coordinates into the box. With origin 0, extent 2000 and a box 100 wide, x = 500
    // lands 25 from the left. A negative extent flips the axis: origin 1000 and extent -1000 put y
    // = 1000 at the top and y = 0 at the bottom. A zero extent means scale 1 instead of a division
    // by zero.
    QPointF Pt(int x, int y) const
    {
        const double sx = extX_ ? box_.width() / extX_ : 1, sy = extY_ ? box_.height() / extY_ : 1;
        return {box_.left() + (x - orgX_) * sx, box_.top() + (y - orgY_) * sy};
    }
    // Lengths such as pen widths and font heights need the scale without the sign that Pt keeps.
    double ScaleY() const { return extY_ ? std::abs(box_.height() / extY_) : 1; }
    double ScaleX() const { return extX_ ? std::abs(box_.width() / extX_) : 1; }

    // Records refer to an object by its slot number alone, so a new one has to take the lowest
    // free slot. When the table is full the object is dropped.
    void Store(Obj o)
    {
        for (auto& slot : objects_)
            if (std::holds_alternative<std::monostate>(slot)) {
                slot = std::move(o);
                return;
            }
    }

    // Called before each shape, because Text puts its own colour into the painter's pen.
    void Apply()
    {
        p_.setPen(pen_);
        p_.setBrush(brush_);
    }

    // Plays one record whose len parameter bytes start at a, and returns true if it drew. Most
    // records store their parameters in reverse order, so y comes before x; polygon points are
    // stored x first. A record too short for its parameters is ignored.
    bool Record(int fn, qsizetype a, qsizetype len)
    {
        auto need = [&](qsizetype n) { return len >= n; };
        switch (fn) {
        case 0x020B: // SETWINDOWORG
            if (need(4)) { orgY_ = b_.S16(a); orgX_ = b_.S16(a + 2); }
            return false;
        case 0x020C: // SETWINDOWEXT
            if (need(4)) { extY_ = b_.S16(a); extX_ = b_.S16(a + 2); }
            return false;
        case 0x02FA: { // CREATEPENINDIRECT
            if (!need(10)) return false;
            const int style = b_.U16(a) & 0x0F;
            QPen pen(Colorref(b_.U32(a + 6)));
            // The width is scaled with the extent in force now, so a later change of extent does
            // not alter this pen.
            pen.setWidthF(std::max(0.0, b_.S16(a + 2) * ScaleX()));
            pen.setStyle(style == 5 ? Qt::NoPen : style == 1 ? Qt::DashLine : style == 2 ? Qt::DotLine
                                                                                        : Qt::SolidLine);
            Store(PenObj{pen});
            return false;
        }
        case 0x02FC: { // CREATEBRUSHINDIRECT
            if (!need(8)) return false;
            const int style = b_.U16(a);
            QBrush br(Colorref(b_.U32(a + 2)));
            // Style 1 is a hollow brush. Style 2 is hatched, and one cross pattern serves for all
            // hatches; the remaining styles become a solid fill.
            if (style == 1)
                br = Qt::NoBrush;
            else if (style == 2)
                br.setStyle(Qt::DiagCrossPattern);
            Store(BrushObj{br});
            return false;
        }
        case 0x02FB: { // CREATEFONTINDIRECT
            if (!need(18)) return false;
            FontObj f;
            f.height = b_.S16(a);
            f.escapement = b_.S16(a + 4);
            f.weight = b_.S16(a + 8);
            f.italic = b_.p[a + 10];
            f.underline = b_.p[a + 11];
            f.strike = b_.p[a + 12];
            std::string face;
            // The face name ends at a zero byte, after 32 bytes or with the record, whichever
            // comes first.
            for (qsizetype i = a + 18; i < a + len && i < a + 18 + 32 && b_.p[i]; ++i)
                face += static_cast<char>(b_.p[i]);
            f.face = QString::fromStdString(rtl::Win1252ToUtf8(face));
            Store(f);
            return false;
        }
        case 0x012D: { // SELECTOBJECT
            if (!need(2)) return false;
            const int i = b_.U16(a);
            if (i >= static_cast<int>(objects_.size()))
                return false;
            // The object is copied, so deleting or replacing the slot later leaves the current
            // pen, brush or font in force. A free slot changes nothing.
            if (auto* pen = std::get_if<PenObj>(&objects_[i])) pen_ = pen->pen;
            if (auto* br = std::get_if<BrushObj>(&objects_[i])) brush_ = br->brush;
            if (auto* f = std::get_if<FontObj>(&objects_[i])) font_ = *f;
            return false;
        }
        case 0x01F0: // DELETEOBJECT
            if (need(2) && static_cast<size_t>(b_.U16(a)) < objects_.size())
                objects_[b_.U16(a)] = std::monostate{};
            return false;
        case 0x0209: // SETTEXTCOLOR
            if (need(4)) textColor_ = Colorref(b_.U32(a));
            return false;
        case 0x012E: // SETTEXTALIGN
            if (need(2)) textAlign_ = b_.U16(a);
            return false;
        case 0x0214: // MOVETO
            // The position is kept in box coordinates, already mapped, so a later window record
            // does not move it.
            if (need(4)) cur_ = Pt(b_.S16(a + 2), b_.S16(a));
            return false;
        case 0x0213: { // LINETO
            if (!need(4)) return false;
            const QPointF to = Pt(b_.S16(a + 2), b_.S16(a));
            Apply();
            p_.drawLine(cur_, to);
            cur_ = to;
            return true;
        }
        case 0x041B:   // RECTANGLE
        case 0x0418: { // ELLIPSE
            if (!need(8)) return false;
            // Stored as bottom, right, top, left. A flipped axis gives a negative size here, hence
            // normalized() when drawing.
            const QRectF r(Pt(b_.S16(a + 6), b_.S16(a + 4)), Pt(b_.S16(a + 2), b_.S16(a)));
            Apply();
            if (fn == 0x041B)
                p_.drawRect(r.normalized());
            else
                p_.drawEllipse(r.normalized());
            return true;
        }
        case 0x061C: { // ROUNDRECT
            if (!need(12)) return false;
            const QRectF r(Pt(b_.S16(a + 10), b_.S16(a + 8)), Pt(b_.S16(a + 6), b_.S16(a + 4)));
            Apply();
            // The record holds the full width and height of the corner ellipse, while Qt takes
            // radii, hence the halves.
            p_.drawRoundedRect(r.normalized(), b_.S16(a + 2) * ScaleX() / 2, b_.S16(a) * ScaleY() / 2);
            return true;
        }
        case 0x0324:   // POLYGON
        case 0x0325: { // POLYLINE
            if (!need(2)) return false;
            const int n = b_.U16(a);
            if (!need(2 + qsizetype(n) * 4)) return false;
            QPolygonF poly;
            for (int i = 0; i < n; ++i)
                poly << Pt(b_.S16(a + 2 + i * 4), b_.S16(a + 4 + i * 4));
            Apply();
            if (fn == 0x0324)
                p_.drawPolygon(poly);
            else
                p_.drawPolyline(poly);
            return true;
        }
        // All point counts come first, then the points of all polygons in one run. Two polygons of
        // 3 and 4 points need 2 + 4 + 28 = 34 bytes.
        case 0x0538: { // POLYPOLYGON
            if (!need(2)) return false;
            const int polys = b_.U16(a);
            if (!need(2 + qsizetype(polys) * 2)) return false;
            qsizetype total = 0;
            for (int i = 0; i < polys; ++i)
                total += b_.U16(a + 2 + i * 2);
            if (!need(2 + qsizetype(polys) * 2 + total * 4)) return false;
            // One common path, filled odd-even by default, lets an inner polygon cut a hole into
            // an outer one.
            QPainterPath path;
            qsizetype at = a + 2 + qsizetype(polys) * 2;
            for (int i = 0; i < polys; ++i) {
                QPolygonF poly;
                const int n = b_.U16(a + 2 + i * 2);
                for (int k = 0; k < n; ++k, at += 4)
                    poly << Pt(b_.S16(at), b_.S16(at + 2));
                path.addPolygon(poly);
                path.closeSubpath();
            }
            Apply();
            p_.drawPath(path);
            return true;
        }
        case 0x0521: { // TEXTOUT
            if (!need(2)) return false;
            const int n = b_.U16(a);
            // The text is padded to an even length and y and x follow it: 5 characters take 6
            // bytes, so y is at a + 8 and x at a + 10.
            const qsizetype padded = (n + 1) & ~1;
            if (!need(2 + padded + 4)) return false;
            Text(std::string(reinterpret_cast<const char*>(b_.p + a + 2), n),
                 Pt(b_.S16(a + 2 + padded + 2), b_.S16(a + 2 + padded)));
            return true;
        }
        case 0x0A32: { // EXTTEXTOUT
            if (!need(8)) return false;
            const QPointF at = Pt(b_.S16(a + 2), b_.S16(a));
            const int n = b_.U16(a + 4);
            const int opts = b_.U16(a + 6);
            // Either option bit, 2 or 4, means that an 8-byte rectangle stands before the text; it
            // is stepped over.
            qsizetype s = a + 8 + ((opts & 0x6) ? 8 : 0);
            if (s + n > a + len) return false;
            Text(std::string(reinterpret_cast<const char*>(b_.p + s), n), at);
            return true;
        }
        case 0x0F43: { // STRETCHDIB
            if (!need(22)) return false;
            // The destination is stored as height, width, y, x; its far corner is computed in
            // window units before mapping, so scale and flip apply to it as well.
            const QRectF dst(Pt(b_.S16(a + 20), b_.S16(a + 18)),
                             Pt(b_.S16(a + 20) + b_.S16(a + 16), b_.S16(a + 18) + b_.S16(a + 14)));
            return Dib(a + 22, len - 22, dst);
        }
        case 0x0B41: { // DIBSTRETCHBLT
            if (!need(20)) return false;
            const QRectF dst(Pt(b_.S16(a + 18), b_.S16(a + 16)),
                             Pt(b_.S16(a + 18) + b_.S16(a + 14), b_.S16(a + 16) + b_.S16(a + 12)));
            return Dib(a + 20, len - 20, dst);
        }
        case 0x0940: { // DIBBITBLT
            if (!need(16)) return false;
            const QRectF dst(Pt(b_.S16(a + 14), b_.S16(a + 12)),
                             Pt(b_.S16(a + 14) + b_.S16(a + 10), b_.S16(a + 12) + b_.S16(a + 8)));
            return Dib(a + 16, len - 16, dst);
        }
        default:
            return false; // other records are skipped
        }
    }

    bool Dib(qsizetype off, qsizetype len, const QRectF& dst)
    {
        const QImage img = DibImage(b_, off, len);
        if (img.isNull())
            return false;
        p_.drawImage(dst.normalized(), img);
        return true;
    }

    void Text(const std::string& bytes, QPointF at)
    {
        const QString s = QString::fromStdString(rtl::Win1252ToUtf8(bytes));
        QFont f;
        QStringList families;
        families << MapFontFamily(font_.face) << QStringLiteral("DejaVu Sans");
        f.setFamilies(families);
        // The sign of the height is dropped and 0 falls back to 12 units. The result is at least
        // one pixel, as Qt refuses a pixel size of 0.
        const double px = std::max(1.0, std::abs(font_.height ? font_.height : 12) * ScaleY());
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
        f.setBold(font_.weight >= 600);
        f.setItalic(font_.italic);
        f.setUnderline(font_.underline);
        f.setStrikeOut(font_.strike);
        p_.setFont(f);
        p_.setPen(textColor_);
        const QFontMetricsF fm(f);
        // Qt draws from the baseline. A top reference (0) therefore moves down by the ascent, a
        // bottom one (8) up by the descent, and a baseline one (0x18) stays.
        const int va = textAlign_ & 0x18;
        if (va == 0)
            at.ry() += fm.ascent();
        else if (va == 8)
            at.ry() -= fm.descent();
        const int ha = textAlign_ & 0x06;
        if (ha == 6)
            at.rx() -= fm.horizontalAdvance(s) / 2;
        else if (ha == 2)
            at.rx() -= fm.horizontalAdvance(s);
        p_.drawText(at, s);
    }

    QPainter& p_;
    const Bytes& b_;
    QRectF box_;
    int orgX_ = 0, orgY_ = 0, extX_ = 0, extY_ = 0;
    std::vector<Obj> objects_;
    QPen pen_;
    QBrush brush_;
    FontObj font_{0, 400, false, false, false, {}, 0};
    QColor textColor_ = Qt::black;
    int textAlign_ = 0;
    QPointF cur_;
};

} // namespace

// The view points into data and the player keeps a reference to the view; both last until Play
// returns.
bool DrawWmf(QPainter& p, const QByteArray& data, const QRectF& box)
{
    const Bytes b{reinterpret_cast<const uchar*>(data.constData()), data.size()};
    Player player(p, b, box);
    return player.Play();
}

} // namespace wp
