// Word-processor layer: writer and reader of the native format. The reader
// first builds a small element tree (depth-limited, every token checked),
// then turns it into the model, validating numbers and page geometry.
#include "platform/ui/wp/NativeFormat.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/wp/Formats.h"

#include <QStringList>

#include <cctype>

#include <utility>

namespace wp {

namespace {

// Turns a document into ASCII markup and back again. Saving walks sections, blocks and inlines
// recursively and appends to one byte array, leaving out many values that equal the reader's
// fallback. Loading runs in two passes: Reader moves a single position through the bytes and
// returns a tree of Node, then Builder walks that tree, checks the numbers and fills the model.
// Both sides share element names, attribute keys and fallback values without a common table, so a
// change on one side needs its counterpart on the other. Damaged input ends in an exception, while
// well-formed elements with unknown names are passed over.
constexpr int kMaxDepth = 64;
// 1 << 24 is 16777216. The same limit also holds, in both directions, for each value of an
// attribute list, whether or not that value is a length.
constexpr int kMaxLength = 1 << 24; // any length in twips

// ----------------------------------------------------------------- writing

void Num(QByteArray& out, const char* key, long long v)
{
    // The key goes out unescaped and must consist of ASCII letters and digits, because the reader
    // ends a key at the first other character and then expects ="
    out += ' ';
    out += key;
    out += "=\"";
    out += QByteArray::number(v);
    out += '"';
}

// Writes an empty value as well, as in n="". Callers that want an empty string left out test for
// it first, which loses nothing, since the reader treats a missing string and an empty one alike.
void Str(QByteArray& out, const char* key, const QString& v)
{
    out += ' ';
    out += key;
    out += "=\"";
    out += NativeEscape(v);
    out += '"';
}

// Each value left out here is the fallback in Builder::Chars: empty font, size 0, style 0 and -1
// for both colours. Colour 0 is a real value and is written. The keys f, z, s, k and g are taken
// on each element that calls this, so such an element needs other names for its own attributes.
void CharAttrs(QByteArray& out, const CharAttr& a)
{
    if (!a.font.isEmpty())
        Str(out, "f", a.font);
    if (a.size)
        Num(out, "z", a.size);
    if (a.style)
        Num(out, "s", a.style);
    if (a.color != -1)
        Num(out, "k", a.color);
    if (a.bgColor != -1)
        Num(out, "g", a.bgColor);
}

// Packs the whole set into the one attribute "a" as name=value pairs joined by semicolons. Names
// are written instead of codes, so codes may be renumbered without harm to saved texts, but a
// renamed attribute would be skipped on loading. An empty set writes nothing, because the reader
// refuses an empty part inside a list.
void Attrs(QByteArray& out, const AttrSet& set)
{
    if (set.empty())
        return;
    QStringList parts;
    for (const auto& [code, value] : set)
        parts << AttrName(code) + QLatin1Char('=') + QString::number(value);
    Str(out, "a", parts.join(QLatin1Char(';')));
}

void WriteBlocks(QByteArray& out, const std::vector<Block>& blocks);

// Writes no line breaks or blanks between inlines. The reader takes the text of t, obj and pic
// literally, so anything added inside those three would become content or spoil the picture data.
void WriteInlines(QByteArray& out, const std::vector<Inline>& items)
{
    for (const Inline& i : items) {
        switch (i.kind) {
        case Inline::Text:
            out += "<t";
            CharAttrs(out, i.attr);
            out += '>';
            out += NativeEscape(i.text);
            out += "</t>";
            break;
        case Inline::MergeField:
        case Inline::EditField:
        case Inline::Bookmark:
        case Inline::Hyperlink: {
            // One variable serves the start and end tags, which must match exactly for the reader.
            // Builder::Inlines maps the four names back to their kinds, so a new kind needs an
            // entry in both places.
            const char* tag = i.kind == Inline::MergeField ? "merge"
                              : i.kind == Inline::EditField ? "edit"
                              : i.kind == Inline::Bookmark  ? "bm"
                                                            : "link";
            out += '<';
            out += tag;
            Str(out, "n", i.name);
            CharAttrs(out, i.attr);
            out += '>';
            // Fields can hold further fields, so this recurses. Each level adds one to the element
            // depth that the reader limits.
            WriteInlines(out, i.content);
            out += "</";
            out += tag;
            out += '>';
            break;
        }
        case Inline::TextObject:
            out += "<obj";
            Str(out, "n", i.name);
            if (!i.params.isEmpty())
                Str(out, "p", i.params);
            if (!i.source.isEmpty())
                Str(out, "src", i.source);
            CharAttrs(out, i.attr);
            out += '>';
            out += NativeEscape(i.text);
            out += "</obj>";
            break;
        case Inline::Image: {
            const Picture empty;
            // An image without a picture is written from an empty one instead of being dropped.
            // After loading, the inline therefore holds a Picture object and no longer a null
            // pointer.
            const Picture& p = i.picture ? *i.picture : empty;
            out += "<pic";
            Str(out, "ext", p.ext);
            Num(out, "w", p.width);
            Num(out, "h", p.height);
            if (p.position)
                Num(out, "pos", p.position);
            if (p.wrap)
                Num(out, "wrap", p.wrap);
            if (p.x)
                Num(out, "x", p.x);
            if (p.y)
                Num(out, "y", p.y);
            if (p.underText)
                Num(out, "under", 1);
            if (p.rotation)
                Num(out, "rot", p.rotation);
            CharAttrs(out, i.attr);
            out += '>';
            // Base64 uses only letters, digits, '+', '/' and '=', so the data needs no escaping.
            // It must stay one unbroken run, because the reader's decoder stops at any foreign
            // character, line breaks included.
            out += p.data.toBase64();
            out += "</pic>";
            break;
        }
        case Inline::HorizontalLine:
            out += "<hr";
            Num(out, "p1", i.p1);
            Num(out, "p2", i.p2);
            CharAttrs(out, i.attr);
            out += "/>";
            break;
        }
    }
}

// The line breaks stand only where the reader ignores text, namely directly inside or between
// container elements, so they make the output readable without changing the document. Cells hold
// blocks again, which is how nested tables come about.
void WriteBlocks(QByteArray& out, const std::vector<Block>& blocks)
{
    for (const Block& b : blocks) {
        if (b.kind == Block::Par) {
            const Paragraph& p = b.par;
            out += "<p";
            if (!p.style.isEmpty())
                Str(out, "s", p.style);
            Attrs(out, p.attrs);
            if (!p.tabs.empty()) {
                QStringList t;
                // A stop at 720 with kind 1 and leader 0 becomes "720:1:0". All three numbers are
                // written even when they are zero, because the reader wants exactly three fields.
                for (const TabStop& s : p.tabs)
                    t << QStringLiteral("%1:%2:%3").arg(s.pos).arg(s.kind).arg(s.leader);
                Str(out, "tabs", t.join(QLatin1Char(';')));
            }
            out += '>';
            WriteInlines(out, p.items);
            out += "</p>\n";
            continue;
        }
        const Table& t = b.table;
        out += "<table";
        Str(out, "n", t.name);
        Attrs(out, t.attrs);
        out += ">\n";
        for (const Row& r : t.rows) {
            out += "<row";
            Attrs(out, r.attrs);
            out += ">\n";
            for (const Cell& c : r.cells) {
                out += "<cell";
                Attrs(out, c.attrs);
                out += ">\n";
                WriteBlocks(out, c.blocks);
                out += "</cell>\n";
            }
            out += "</row>\n";
        }
        out += "</table>\n";
    }
}

// ----------------------------------------------------------------- reading

struct Node {
    // An element as read, before any meaning is given to it. Names, attributes and text are
    // already unescaped, and the children are held by value, so the tree needs nothing from the
    // input bytes once it is built.
    QString name;
    std::vector<std::pair<QString, QString>> attrs;
    std::vector<Node> children;
    QString text;  // text content of the element (leaf elements only)
    bool isText = false;

    // Returns the first attribute with this key, so a repeated key has no effect. The pointer
    // refers into this node and is valid only while the node lives and its attributes stay
    // unchanged; null means the attribute is absent.
    const QString* Attr(const char* key) const
    {
        for (const auto& [k, v] : attrs)
            if (k == QLatin1String(key))
                return &v;
        return nullptr;
    }
};

class Reader {
public:
    // Keeps a reference to the bytes, not a copy, so the array passed in must outlive the reader.
    explicit Reader(const QByteArray& in) : in_(in) {}

    [[noreturn]] void Fail(const QString& what) const
    {
        // The position is a byte offset from the start of the whole input, counting whatever
        // stands before the marker. The message is converted to UTF-8 for the exception.
        throw FormatError(("Dokumenttext an Stelle " + QString::number(pos_) +
                           " beschädigt: " + what).toStdString());
    }

    bool AtEnd() const { return pos_ >= in_.size(); }
    qsizetype Pos() const { return pos_; }

    void SkipSpace()
    {
        while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\n' || in_[pos_] == '\r' ||
                                     in_[pos_] == '\t'))
            ++pos_;
    }

    bool LookingAt(const char* s) const
    {
        // The length is compared first, so near the end of the input the answer is simply false
        // and callers need no check of their own.
        const qsizetype n = qstrlen(s);
        return pos_ + n <= in_.size() && in_.mid(pos_, n) == s;
    }

    void Expect(const char* s)
    {
        if (!LookingAt(s))
            Fail(QStringLiteral("\"%1\" erwartet").arg(QLatin1String(s)));
        pos_ += qstrlen(s);
    }

    // The marker "<!WPTools_Format ...>"; what stands before it is ignored.
    void Marker()
    {
        // Searches forward from the current position, so leading foreign text is passed over. What
        // follows the marker up to '>' is skipped unread; the " KVX 1" that SaveNative writes
        // there does not influence loading.
        const qsizetype at = in_.indexOf(kNativeMarker, pos_);
        if (at < 0)
            Fail(QStringLiteral("Kennung fehlt"));
        pos_ = at;
        Expect(kNativeMarker);
        const qsizetype end = in_.indexOf('>', pos_);
        if (end < 0)
            Fail(QStringLiteral("Kennung nicht abgeschlossen"));
        pos_ = end + 1;
    }

    // Decodes the bytes from `from` up to, but not including, `to`. It leaves pos_ alone, so an
    // error inside a long text is reported at the start of that text.
    QString Unescape(qsizetype from, qsizetype to) const
    {
        QString out;
        out.reserve(to - from);
        for (qsizetype i = from; i < to; ++i) {
            const char c = in_[i];
            if (c != '&') {
                // Bytes outside references count as Windows-1252, one character each. SaveNative
                // writes only ASCII, so this matters for texts that come from elsewhere.
                out += QChar(rtl::Win1252ToUnicode(static_cast<unsigned char>(c)));
                continue;
            }
            const qsizetype semi = in_.indexOf(';', i);
            // The search for ';' runs over the whole input, hence the test against `to`: a
            // reference must end inside its own value. The longest number the writer can produce,
            // &#1114111;, has its semicolon 9 places after the '&', well within the 12 allowed.
            if (semi < 0 || semi > to || semi - i > 12)
                Fail(QStringLiteral("ungültiger Zeichenverweis"));
            const QByteArray ref = in_.mid(i + 1, semi - i - 1);
            if (ref == "lt")
                out += QLatin1Char('<');
            else if (ref == "gt")
                out += QLatin1Char('>');
            else if (ref == "amp")
                out += QLatin1Char('&');
            else if (ref == "quot")
                out += QLatin1Char('"');
            else if (ref.startsWith('#')) {
                bool ok = false;
                // Numbers are decimal only; a hexadecimal form such as &#x41; is refused. Zero,
                // values above 0x10FFFF and single surrogate halves are refused too, so a
                // reference cannot put half a pair into the text.
                const uint cp = ref.mid(1).toUInt(&ok);
                if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    Fail(QStringLiteral("ungültige Zeichennummer"));
                // Not QString::fromUcs4: it would take a lone U+FEFF for a byte-order mark.
                if (QChar::requiresSurrogates(cp)) {
                    // QString holds UTF-16, so a character above 0xFFFF takes two units. &#128512;
                    // is 0x1F600 and becomes 0xD83D followed by 0xDE00.
                    out += QChar(QChar::highSurrogate(cp));
                    out += QChar(QChar::lowSurrogate(cp));
                } else {
                    out += QChar(static_cast<char16_t>(cp));
                }
            } else {
                Fail(QStringLiteral("unbekannter Zeichenverweis"));
            }
            // Continues at the semicolon; the loop's own increment then steps past it.
            i = semi;
        }
        return out;
    }

    // One element with its children; the '<' is at pos_.
    Node Element(int depth)
    {
        // The root has depth 0, so depth 64 is still accepted. With doc, section and body at 0 to
        // 2, each nested table costs three levels (table, row, cell): text in the 20th table sits
        // exactly at 64. The limit bounds this recursion and also Builder's, which follows the
        // same tree.
        if (depth > kMaxDepth)
            Fail(QStringLiteral("zu tief verschachtelt"));
        Expect("<");
        Node n;
        const qsizetype nameStart = pos_;
        while (pos_ < in_.size() && (std::isalnum(static_cast<unsigned char>(in_[pos_]))))
            ++pos_;
        if (pos_ == nameStart)
            Fail(QStringLiteral("Elementname fehlt"));
        n.name = QString::fromLatin1(in_.mid(nameStart, pos_ - nameStart));
        for (;;) {
            SkipSpace();
            if (AtEnd())
                Fail(QStringLiteral("Element nicht abgeschlossen"));
            // An element closed this way has neither children nor text, and no end tag is looked
            // for.
            if (LookingAt("/>")) {
                pos_ += 2;
                return n;
            }
            if (in_[pos_] == '>') {
                ++pos_;
                break;
            }
            const qsizetype keyStart = pos_;
            while (pos_ < in_.size() && std::isalnum(static_cast<unsigned char>(in_[pos_])))
                ++pos_;
            if (pos_ == keyStart)
                Fail(QStringLiteral("Attributname fehlt"));
            const QString key = QString::fromLatin1(in_.mid(keyStart, pos_ - keyStart));
            Expect("=\"");
            // The value ends at the next quotation mark, whatever stands between. A quotation mark
            // within a value must therefore be written as &quot;, while '<' and '>' would do no
            // harm here.
            const qsizetype vEnd = in_.indexOf('"', pos_);
            if (vEnd < 0)
                Fail(QStringLiteral("Attributwert nicht abgeschlossen"));
            n.attrs.emplace_back(key, Unescape(pos_, vEnd));
            pos_ = vEnd + 1;
        }
        // Contents up to the matching end tag.
        for (;;) {
            if (AtEnd())
                Fail(QStringLiteral("Textende innerhalb von <%1>").arg(n.name));
            // Must be tested before the single '<' below; otherwise an end tag would be taken for
            // a child and fail for want of an element name.
            if (LookingAt("</")) {
                pos_ += 2;
                const qsizetype nameEnd = in_.indexOf('>', pos_);
                // The name is compared up to '>' without trimming, so a blank inside the end tag
                // is an error.
                if (nameEnd < 0 || QString::fromLatin1(in_.mid(pos_, nameEnd - pos_)) != n.name)
                    Fail(QStringLiteral("Endmarke passt nicht zu <%1>").arg(n.name));
                pos_ = nameEnd + 1;
                return n;
            }
            if (in_[pos_] == '<') {
                // The nested call moves the same pos_, so on return it stands just behind the
                // child's end and this loop goes on from there.
                n.children.push_back(Element(depth + 1));
                continue;
            }
            const qsizetype next = in_.indexOf('<', pos_);
            const qsizetype end = next < 0 ? in_.size() : next;
            // Text before, between and after children is joined into one string. For containers
            // that is merely the writer's line breaks, and Builder does not look at it.
            n.text += Unescape(pos_, end);
            pos_ = end;
        }
    }

private:
    const QByteArray& in_;
    qsizetype pos_ = 0;
};

// Holds no state of its own beyond the reader, which it uses only to raise errors. One Builder can
// thus serve several trees in turn, as LoadNative does.
class Builder {
public:
    explicit Builder(Reader& r) : r_(r) {}

    // The reader has finished the whole tree by the time Builder works on it, so the position in
    // these messages lies behind the root element; the element and key named in the text show the
    // place.
    [[noreturn]] void Fail(const QString& what) const { r_.Fail(what); }

    // A missing attribute yields `fallback`, which is not checked against the range. A present one
    // must be a whole number from lo to hi, both included; an empty, overflowing or outlying value
    // is an error and is not clamped.
    int Int(const Node& n, const char* key, int fallback, int lo, int hi) const
    {
        const QString* v = n.Attr(key);
        if (!v)
            return fallback;
        bool ok = false;
        const long long x = v->toLongLong(&ok);
        // Checked as long long before the cast, so a number too large for int is caught here. The
        // message quotes at most 20 characters of the value, which keeps a damaged text from
        // flooding it.
        if (!ok || x < lo || x > hi)
            Fail(QStringLiteral("Wert %1=\"%2\" von <%3> außerhalb des Bereichs")
                     .arg(QLatin1String(key), v->left(20), n.name));
        return static_cast<int>(x);
    }

    QString Text(const Node& n, const char* key) const
    {
        const QString* v = n.Attr(key);
        return v ? *v : QString();
    }

    CharAttr Chars(const Node& n) const
    {
        CharAttr a;
        a.font = Text(n, "f");
        a.size = Int(n, "z", 0, 0, 100000);
        a.style = Int(n, "s", 0, 0, 0xFFFF);
        a.color = Int(n, "k", -1, -1, 0xFFFFFF);
        a.bgColor = Int(n, "g", -1, -1, 0xFFFFFF);
        return a;
    }

    AttrSet Attrs(const Node& n) const
    {
        AttrSet set;
        const QString* v = n.Attr("a");
        if (!v || v->isEmpty())
            return set;
        for (const QString& part : v->split(QLatin1Char(';'))) {
            const int eq = part.indexOf(QLatin1Char('='));
            // Rejects a part without '=' and one without a name. A trailing semicolon also fails,
            // because splitting "x=1;" gives a second, empty part.
            if (eq <= 0)
                Fail(QStringLiteral("Attributliste von <%1> beschädigt").arg(n.name));
            bool ok = false;
            const int value = part.mid(eq + 1).toInt(&ok);
            if (!ok || value < -kMaxLength || value > kMaxLength)
                Fail(QStringLiteral("Attributwert von <%1> beschädigt").arg(n.name));
            // The value has been checked before the name is looked up, so even an attribute that
            // is then skipped must carry a valid number. If a name occurs twice, the last value
            // stays.
            const int code = AttrCodeOf(part.left(eq));
            if (code >= 0) // attributes of later versions are skipped
                set[code] = value;
        }
        return set;
    }

    std::vector<Inline> Inlines(const Node& parent) const
    {
        std::vector<Inline> out;
        for (const Node& n : parent.children) {
            Inline i;
            // Read before the element name is known, hence for skipped elements as well. A new
            // inline element must not use f, z, s, k or g for anything else, or readers like this
            // one would refuse the text instead of skipping the element.
            i.attr = Chars(n);
            if (n.name == QLatin1String("t")) {
                i.kind = Inline::Text;
                i.text = n.text;
            } else if (n.name == QLatin1String("merge") || n.name == QLatin1String("edit") ||
                       n.name == QLatin1String("bm") || n.name == QLatin1String("link")) {
                i.kind = n.name == QLatin1String("merge")  ? Inline::MergeField
                         : n.name == QLatin1String("edit") ? Inline::EditField
                         : n.name == QLatin1String("bm")   ? Inline::Bookmark
                                                           : Inline::Hyperlink;
                i.name = Text(n, "n");
                // Fields take their content from child elements only; text standing directly
                // inside the field element is ignored.
                i.content = Inlines(n);
            } else if (n.name == QLatin1String("obj")) {
                i.kind = Inline::TextObject;
                i.name = Text(n, "n");
                i.params = Text(n, "p");
                i.source = Text(n, "src");
                i.text = n.text;
            } else if (n.name == QLatin1String("pic")) {
                i.kind = Inline::Image;
                auto p = std::make_shared<Picture>();
                p->ext = Text(n, "ext");
                p->width = Int(n, "w", 0, 0, kMaxLength);
                p->height = Int(n, "h", 0, 0, kMaxLength);
                p->position = Int(n, "pos", 0, 0, 2);
                p->wrap = Int(n, "wrap", 0, 0, 2);
                p->x = Int(n, "x", 0, -kMaxLength, kMaxLength);
                p->y = Int(n, "y", 0, -kMaxLength, kMaxLength);
                p->underText = Int(n, "under", 0, 0, 1) != 0;
                p->rotation = Int(n, "rot", 0, 0, 270);
                // Strict decoding: a foreign character makes the result false instead of being
                // passed over, so damaged data is reported and no partly decoded picture enters
                // the model. Empty data decodes to an empty array and is accepted.
                const auto decoded = QByteArray::fromBase64Encoding(
                    n.text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    Fail(QStringLiteral("Bilddaten beschädigt"));
                p->data = *decoded;
                i.picture = std::move(p);
            } else if (n.name == QLatin1String("hr")) {
                i.kind = Inline::HorizontalLine;
                i.p1 = Int(n, "p1", 0, -kMaxLength, kMaxLength);
                i.p2 = Int(n, "p2", 0, -kMaxLength, kMaxLength);
            } else {
                continue; // elements of later versions are skipped
            }
            out.push_back(std::move(i));
        }
        return out;
    }

    std::vector<TabStop> Tabs(const Node& n) const
    {
        std::vector<TabStop> tabs;
        const QString v = Text(n, "tabs");
        if (v.isEmpty())
            return tabs;
        for (const QString& part : v.split(QLatin1Char(';'))) {
            const QStringList f = part.split(QLatin1Char(':'));
            // The flags start as false, so a part with more or fewer than three fields skips the
            // conversions and fails in the same test as a bad number. Stops keep the order of the
            // text; nothing is sorted here.
            bool ok1 = false, ok2 = false, ok3 = false;
            TabStop t;
            if (f.size() == 3) {
                t.pos = f[0].toInt(&ok1);
                t.kind = f[1].toInt(&ok2);
                t.leader = f[2].toInt(&ok3);
            }
            if (!ok1 || !ok2 || !ok3 || t.pos < 0 || t.pos > kMaxLength || t.kind < 0 ||
                t.kind > 3 || t.leader < 0 || t.leader > 3)
                Fail(QStringLiteral("Tabstopps beschädigt"));
            tabs.push_back(t);
        }
        return tabs;
    }

    // Serves bodies, headers, footers and cells alike. Unknown elements are skipped at each level,
    // and a container without blocks gives an empty vector; no paragraph is added to fill it.
    std::vector<Block> Blocks(const Node& parent) const
    {
        std::vector<Block> out;
        for (const Node& n : parent.children) {
            if (n.name == QLatin1String("p")) {
                Paragraph p;
                p.style = Text(n, "s");
                p.attrs = Attrs(n);
                p.tabs = Tabs(n);
                p.items = Inlines(n);
                out.push_back(Block::Of(std::move(p)));
            } else if (n.name == QLatin1String("table")) {
                Table t;
                t.name = Text(n, "n");
                t.attrs = Attrs(n);
                for (const Node& rn : n.children) {
                    if (rn.name != QLatin1String("row"))
                        continue;
                    Row row;
                    row.attrs = Attrs(rn);
                    for (const Node& cn : rn.children) {
                        if (cn.name != QLatin1String("cell"))
                            continue;
                        Cell cell;
                        cell.attrs = Attrs(cn);
                        cell.blocks = Blocks(cn);
                        row.cells.push_back(std::move(cell));
                    }
                    t.rows.push_back(std::move(row));
                }
                out.push_back(Block::Of(std::move(t)));
            }
        }
        return out;
    }

    Section SectionOf(const Node& n) const
    {
        Section s;
        // The fallbacks are the values a new Section starts with, so a section may leave out any
        // of them. The writer states all eight measures, which keeps a saved page as it was even
        // if those starting values change.
        s.pageWidth = Int(n, "w", s.pageWidth, 720, 200000);
        s.pageHeight = Int(n, "h", s.pageHeight, 720, 200000);
        s.marginLeft = Int(n, "l", s.marginLeft, 0, 200000);
        s.marginRight = Int(n, "r", s.marginRight, 0, 200000);
        s.marginTop = Int(n, "t", s.marginTop, 0, 200000);
        s.marginBottom = Int(n, "b", s.marginBottom, 0, 200000);
        s.headerMargin = Int(n, "hm", s.headerMargin, 0, 200000);
        s.footerMargin = Int(n, "fm", s.footerMargin, 0, 200000);
        const int start = Int(n, "st", 0, 0, 3);
        // SaveNative writes the enumerator's own number, so EvenPage must stay 2 and OddPage 3 for
        // a section start to survive saving. 0 and 1 both read as NewPage.
        s.start = start == 2 ? SectionStart::EvenPage : start == 3 ? SectionStart::OddPage : SectionStart::NewPage;
        // At least 360 twips, a quarter of an inch, must remain in each direction. On a page 11906
        // wide, left and right margins may total 11546. The test uses the final values, so a small
        // page that leaves out its margins can fail on the fallback ones. Header and footer
        // margins are not part of it.
        if (s.marginLeft + s.marginRight > s.pageWidth - 360 ||
            s.marginTop + s.marginBottom > s.pageHeight - 360)
            Fail(QStringLiteral("die Ränder lassen keinen Platz auf der Seite"));
        for (const Node& c : n.children) {
            if (c.name == QLatin1String("header") || c.name == QLatin1String("footer")) {
                HeaderFooter h;
                h.footer = c.name == QLatin1String("footer");
                // The range is checked as a number before the cast, so a value outside 0 to 7 is
                // an error and does not reach the enum.
                h.range = static_cast<Range>(Int(c, "r", 0, 0, 7));
                h.blocks = Blocks(c);
                s.headers.push_back(std::move(h));
            } else if (c.name == QLatin1String("body")) {
                // A second body in the same section replaces the first, whereas headers and
                // footers add up in the order of the text.
                s.body = Blocks(c);
            }
        }
        return s;
    }

    Document DocumentOf(const Node& n) const
    {
        if (n.name != QLatin1String("doc"))
            Fail(QStringLiteral("<doc> erwartet"));
        Document d;
        // Sections a new Document may already contain would otherwise stand before the ones read
        // from the text.
        d.sections.clear();
        // The fallbacks here, 1 for "wo" and 720 for "dt", are exactly the values SaveNative
        // leaves out. Changing one side alone would alter saved documents on loading.
        d.avoidWidowsOrphans = Int(n, "wo", 1, 0, 1) != 0;
        d.defaultTab = Int(n, "dt", 720, 1, 31680);
        for (const Node& c : n.children) {
            if (c.name == QLatin1String("default")) {
                d.defaultChar = Chars(c);
            } else if (c.name == QLatin1String("var")) {
                d.SetVariable(Text(c, "n"), Text(c, "v"));
            } else if (c.name == QLatin1String("style")) {
                Style st;
                st.name = Text(c, "n");
                st.attrs = Attrs(c);
                st.chr = Chars(c);
                d.styles.push_back(std::move(st));
            } else if (c.name == QLatin1String("section")) {
                d.sections.push_back(SectionOf(c));
            }
        }
        // A text without sections still gives a document with one default section, so the result
        // has at least one.
        if (d.sections.empty())
            d.sections.emplace_back();
        return d;
    }

private:
    Reader& r_;
};

} // namespace

QByteArray NativeEscape(const QString& s)
{
    QByteArray out;
    out.reserve(s.size());
    // toUcs4 joins surrogate pairs into one number, so a character above 0xFFFF becomes a single
    // reference, which the reader splits again.
    for (char32_t c : s.toUcs4()) {
        switch (c) {
        case 0: break; // no character of a text: the reader refuses it
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Printable ASCII stays as it is; the rest becomes a decimal reference, for example a
            // tab &#9; and ä &#228;. Line breaks inside a text are thus distinct from those
            // written between elements, and the output does not depend on a code page.
            if (c >= 0x20 && c < 0x7F)
                out += static_cast<char>(c);
            else
                out += "&#" + QByteArray::number(static_cast<uint>(c)) + ';';
        }
    }
    return out;
}

QByteArray SaveNative(const Document& doc)
{
    QByteArray out;
    out += kNativeMarker;
    out += " KVX 1>\n<doc";
    // Written only when it differs from the reader's fallback, as is the default tab below.
    if (!doc.avoidWidowsOrphans)
        Num(out, "wo", 0);
    if (doc.defaultTab != 720)
        Num(out, "dt", doc.defaultTab);
    out += ">\n<default";
    CharAttrs(out, doc.defaultChar);
    out += "/>\n";
    for (const auto& [name, value] : doc.variables) {
        out += "<var";
        Str(out, "n", name);
        Str(out, "v", value);
        out += "/>\n";
    }
    for (const Style& s : doc.styles) {
        out += "<style";
        Str(out, "n", s.name);
        Attrs(out, s.attrs);
        CharAttrs(out, s.chr);
        out += "/>\n";
    }
    for (const Section& s : doc.sections) {
        out += "<section";
        // A missing "st" reads as 0, which means NewPage.
        if (s.start != SectionStart::NewPage)
            Num(out, "st", static_cast<int>(s.start));
        Num(out, "w", s.pageWidth);
        Num(out, "h", s.pageHeight);
        Num(out, "l", s.marginLeft);
        Num(out, "r", s.marginRight);
        Num(out, "t", s.marginTop);
        Num(out, "b", s.marginBottom);
        Num(out, "hm", s.headerMargin);
        Num(out, "fm", s.footerMargin);
        out += ">\n";
        for (const HeaderFooter& h : s.headers) {
            out += h.footer ? "<footer" : "<header";
            Num(out, "r", static_cast<int>(h.range));
            out += ">\n";
            WriteBlocks(out, h.blocks);
            out += h.footer ? "</footer>\n" : "</header>\n";
        }
        out += "<body>\n";
        WriteBlocks(out, s.body);
        out += "</body>\n</section>\n";
    }
    out += "</doc>\n";
    return out;
}

Document LoadNative(const QByteArray& text)
{
    Reader r(text);
    r.Marker();
    r.SkipSpace();
    Builder b(r);
    // Element starts at '<', so the blanks after the marker have to be skipped first. The complete
    // tree is a temporary and is freed once the document is built from it.
    Document doc = b.DocumentOf(r.Element(0));
    // Appended parts: native ones are read in this loop, so a long chain of
    // sections needs no recursion; any other text ends the chain.
    for (;;) {
        r.SkipSpace();
        // Whatever follows the document without this separator is ignored and raises no error.
        if (!r.LookingAt(kNewSection))
            break;
        r.Expect(kNewSection);
        r.SkipSpace();
        if (r.LookingAt(kNativeMarker)) {
            r.Marker();
            r.SkipSpace();
            // Each appended part is a full document with its own marker, and its depth count
            // starts again at 0. An error in any part discards the whole load, since the exception
            // leaves this function.
            doc.AppendSections(b.DocumentOf(r.Element(0)));
            continue;
        }
        const QByteArray rest = text.mid(r.Pos());
        // LoadDocument receives everything that is left, further separators included, so the loop
        // has to end here. A separator with nothing but blanks behind it appends a default
        // Document instead of handing over an empty text.
        doc.AppendSections(rest.trimmed().isEmpty() ? Document() : LoadDocument(rest, "AUTO"));
        break;
    }
    return doc;
}

} // namespace wp
