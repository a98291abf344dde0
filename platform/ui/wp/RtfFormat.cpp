// Word-processor layer: RTF writer and reader. Attributes that RTF has no
// word for are written as our own control words ("\kvx..."), which other
// readers ignore; see docs/word-processor.md for the list.
#include "platform/ui/wp/RtfFormat.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/wp/Codepages.h"
#include "platform/ui/wp/Fonts.h"
#include "platform/ui/wp/NativeFormat.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace wp {

namespace {

// ===================================================================== writer

class RtfWriter {
public:
    explicit RtfWriter(const Document& doc) : doc_(doc) {}

    QByteArray Write()
    {
        Collect();
        QByteArray body;
        for (size_t s = 0; s < doc_.sections.size(); ++s) {
            const Section& sec = doc_.sections[s];
            if (s > 0)
                body += "\\sect";
            body += "\\sectd";
            if (sec.start == SectionStart::EvenPage)
                body += "\\sbkeven";
            if (sec.start == SectionStart::OddPage)
                body += "\\sbkodd";
            body += Word("pgwsxn", sec.pageWidth) + Word("pghsxn", sec.pageHeight);
            body += Word("marglsxn", sec.marginLeft) + Word("margrsxn", sec.marginRight);
            body += Word("margtsxn", sec.marginTop) + Word("margbsxn", sec.marginBottom);
            body += Word("headery", sec.headerMargin) + Word("footery", sec.footerMargin);
            if (sec.pageWidth > sec.pageHeight)
                body += "\\lndscpsxn";
            for (const HeaderFooter& h : sec.headers)
                if (h.range == Range::First)
                    body += "\\titlepg";
            body += "\n";
            for (const HeaderFooter& h : sec.headers) {
                static const char* const names[8][2] = {
                    {"header", "footer"},   {"headerr", "footerr"}, {"headerl", "footerl"},
                    {"headerf", "footerf"}, {"*\\kvxheaderlast", "*\\kvxfooterlast"},
                    {"*\\kvxheadermid", "*\\kvxfootermid"},
                    {"*\\kvxheadernotlast", "*\\kvxfooternotlast"},
                    {"*\\kvxheadernotfirst", "*\\kvxfooternotfirst"}};
                body += "{\\";
                body += names[static_cast<int>(h.range)][h.footer ? 1 : 0];
                body += " ";
                Blocks(body, h.blocks, false);
                body += "}\n";
            }
            Blocks(body, sec.body, false);
        }

        QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
        for (size_t i = 0; i < fonts_.size(); ++i) {
            out += "{\\f" + QByteArray::number(static_cast<int>(i));
            out += fonts_[i].compare(QLatin1String("Wingdings"), Qt::CaseInsensitive) == 0 ? "\\fcharset2 " : "\\fcharset0 ";
            out += Text(fonts_[i]) + ";}";
        }
        out += "}\n{\\colortbl;";
        for (int c : colors_)
            out += "\\red" + QByteArray::number((c >> 16) & 0xFF) + "\\green" +
                   QByteArray::number((c >> 8) & 0xFF) + "\\blue" + QByteArray::number(c & 0xFF) + ";";
        out += "}\n";
        if (!doc_.styles.empty()) {
            out += "{\\stylesheet";
            for (size_t i = 0; i < doc_.styles.size(); ++i) {
                const Style& st = doc_.styles[i];
                out += "{\\s" + QByteArray::number(static_cast<int>(i) + 1);
                out += ParAttrs(st.attrs) + CharAttrs(st.chr) + " " + Text(st.name) + ";}";
            }
            out += "}\n";
        }
        for (const auto& [name, value] : doc_.variables)
            out += "{\\*\\docvar {" + Text(name) + "}{" + Text(value) + "}}\n";
        const Section& first = doc_.sections.front();
        out += Word("paperw", first.pageWidth) + Word("paperh", first.pageHeight) +
               Word("margl", first.marginLeft) + Word("margr", first.marginRight) +
               Word("margt", first.marginTop) + Word("margb", first.marginBottom);
        if (doc_.avoidWidowsOrphans)
            out += "\\widowctrl";
        if (doc_.defaultTab != 720)
            out += Word("deftab", doc_.defaultTab);
        out += CharAttrs(doc_.defaultChar, "\\kvxdef") + "\n";
        out += body;
        out += "}\n";
        return out;
    }

private:
    static QByteArray Word(const char* w, long long v)
    {
        return QByteArray("\\") + w + QByteArray::number(v);
    }

    int FontIndex(const QString& f)
    {
        for (size_t i = 0; i < fonts_.size(); ++i)
            if (fonts_[i] == f)
                return static_cast<int>(i);
        fonts_.push_back(f);
        return static_cast<int>(fonts_.size()) - 1;
    }

    int ColorIndex(int rgb)
    {
        for (size_t i = 0; i < colors_.size(); ++i)
            if (colors_[i] == rgb)
                return static_cast<int>(i) + 1;
        colors_.push_back(rgb);
        return static_cast<int>(colors_.size());
    }

    void CollectChars(const CharAttr& a)
    {
        if (!a.font.isEmpty())
            FontIndex(a.font);
        if (a.color >= 0)
            ColorIndex(a.color);
        if (a.bgColor >= 0)
            ColorIndex(a.bgColor);
    }

    void CollectInlines(const std::vector<Inline>& items)
    {
        for (const Inline& i : items) {
            CollectChars(i.attr);
            CollectInlines(i.content);
        }
    }

    void CollectBlocks(const std::vector<Block>& blocks)
    {
        for (const Block& b : blocks) {
            if (b.kind == Block::Par) {
                CollectInlines(b.par.items);
                if (b.par.attrs.count(BGColor))
                    ColorIndex(b.par.attrs.at(BGColor));
            } else {
                for (const Row& r : b.table.rows)
                    for (const Cell& c : r.cells) {
                        if (c.attrs.count(BGColor))
                            ColorIndex(c.attrs.at(BGColor));
                        CollectBlocks(c.blocks);
                    }
            }
        }
    }

    void Collect()
    {
        FontIndex(doc_.defaultChar.font.isEmpty() ? QStringLiteral("Arial") : doc_.defaultChar.font);
        CollectChars(doc_.defaultChar);
        for (const Style& s : doc_.styles) {
            CollectChars(s.chr);
            if (s.attrs.count(BGColor))
                ColorIndex(s.attrs.at(BGColor));
        }
        for (const Section& s : doc_.sections) {
            for (const HeaderFooter& h : s.headers)
                CollectBlocks(h.blocks);
            CollectBlocks(s.body);
        }
    }

    // Text escaped for RTF: Windows-1252 bytes as \'hh, other characters as \uN?.
    static QByteArray Text(const QString& s)
    {
        QByteArray out;
        for (int i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            const ushort u = c.unicode();
            if (u == '\\' || u == '{' || u == '}') {
                out += '\\';
                out += static_cast<char>(u);
            } else if (u == '\t') {
                out += "\\tab ";
            } else if (u == 0x0C) {
                out += "\\page ";
            } else if (u == '\n' || u == 0x2028) {
                out += "\\line ";
            } else if (u == '\r') {
                continue;
            } else if (u >= 0x20 && u < 0x7F) {
                out += static_cast<char>(u);
            } else {
                const int b = rtl::UnicodeToWin1252(u);
                if (b >= 0x80 && !c.isSurrogate()) {
                    out += "\\'" + QByteArray::number(b, 16).rightJustified(2, '0');
                } else {
                    out += "\\u" + QByteArray::number(static_cast<short>(u)) + "?";
                }
            }
        }
        return out;
    }

    QByteArray CharAttrs(const CharAttr& a, const char* prefix = nullptr)
    {
        QByteArray out;
        if (prefix) { // the document's default character attributes
            out += prefix;
            out += " ";
        }
        if (!a.font.isEmpty())
            out += Word("f", FontIndex(a.font));
        if (a.size > 0) {
            out += Word("fs", a.size / 50);
            if (a.size % 50)
                out += Word("kvxsize", a.size);
        }
        if (a.style & csBold) out += "\\b";
        if (a.style & csItalic) out += "\\i";
        if (a.style & csUnderline) out += "\\ul";
        if (a.style & csDoubleUnderline) out += "\\uldb";
        if (a.style & csStrikeOut) out += "\\strike";
        if (a.style & csSuperscript) out += "\\super";
        if (a.style & csSubscript) out += "\\sub";
        if (a.style & csHidden) out += "\\v";
        if (a.style & csProtected) out += "\\protect";
        if (a.color >= 0)
            out += Word("cf", ColorIndex(a.color));
        if (a.bgColor >= 0)
            out += Word("chcbpat", ColorIndex(a.bgColor));
        return out;
    }

    QByteArray Borders(const AttrSet& a, const char* prefix)
    {
        QByteArray out;
        const int flags = AttrValue(a, BorderFlags);
        const char* sides[4] = {"l", "t", "r", "b"};
        for (int i = 0; i < 4; ++i)
            if (flags & (1 << i))
                out += QByteArray("\\") + prefix + "brdr" + sides[i] + "\\brdrs" +
                       (a.count(BorderWidth) ? Word("brdrw", a.at(BorderWidth)) : QByteArray());
        return out;
    }

    QByteArray ParAttrs(const AttrSet& a)
    {
        QByteArray out;
        for (const auto& [code, v] : a) {
            switch (code) {
            case Alignment: out += v == 1 ? "\\qc" : v == 2 ? "\\qr" : v == 3 ? "\\qj" : "\\ql"; break;
            case IndentLeft: out += Word("li", v); break;
            case IndentRight: out += Word("ri", v); break;
            case IndentFirst: out += Word("fi", v); break;
            case SpaceBefore: out += Word("sb", v); break;
            case SpaceAfter: out += Word("sa", v); break;
            case LineHeight: out += Word("sl", v * 240 / 100) + "\\slmult1" + Word("kvxlh", v); break;
            case LineSpacing: out += Word("sl", v) + "\\slmult0" + Word("kvxaLineSpacing", v); break;
            case KeepTogether: out += v ? "\\keep" : ""; break;
            case KeepWithNext: out += v ? "\\keepn" : ""; break;
            case PageBreakBefore: out += v ? "\\pagebb" : ""; break;
            case BGColor: out += Word("cbpat", ColorIndex(v)); break;
            case ShadingValue: out += Word("shading", v * 100); break;
            case Hyphenation: out += Word("hyphpar", v); break;
            case BorderFlags: out += Borders(a, ""); break;
            case BorderWidth: break; // with the borders
            default: {
                const QString name = AttrName(code);
                if (!name.isEmpty())
                    out += "\\kvxa" + name.toLatin1() + QByteArray::number(v);
            }
            }
        }
        return out;
    }

    void Inlines(QByteArray& out, const std::vector<Inline>& items)
    {
        for (const Inline& i : items) {
            switch (i.kind) {
            case Inline::Text:
                out += Group(CharAttrs(i.attr), Text(i.text));
                break;
            case Inline::MergeField:
                Field(out, "MERGEFIELD " + Quote(i.name), i);
                break;
            case Inline::EditField:
                Field(out, "KVXEDIT " + Quote(i.name), i);
                break;
            case Inline::Hyperlink:
                Field(out, "HYPERLINK " + Quote(i.name), i);
                break;
            case Inline::TextObject: {
                const bool page = i.name == QLatin1String("PAGE") || i.name == QLatin1String("NUMPAGES");
                const QString inst = page && i.params.isEmpty() && i.source.isEmpty()
                                         ? i.name
                                         : "KVXOBJ " + Quote(i.name) + " " + Quote(i.params) + " " + Quote(i.source);
                out += "{\\field{\\*\\fldinst " + Group(CharAttrs(i.attr), Text(inst)) + "}{\\fldrslt " +
                       Group(CharAttrs(i.attr), Text(i.text)) + "}}";
                break;
            }
            case Inline::Bookmark:
                out += "{\\*\\bkmkstart " + Text(i.name) + "}";
                Inlines(out, i.content);
                out += "{\\*\\bkmkend " + Text(i.name) + "}";
                break;
            case Inline::Image:
            case Inline::HorizontalLine: {
                // In a group of their character attributes, which the reader gives them.
                const QByteArray attrs = CharAttrs(i.attr);
                if (!attrs.isEmpty())
                    out += "{" + attrs + " ";
                if (i.kind == Inline::HorizontalLine)
                    out += "{\\*\\kvxhr" + Word("kvxp1", i.p1) + Word("kvxp2", i.p2) + "}";
                else if (i.picture)
                    Pict(out, *i.picture);
                if (!attrs.isEmpty())
                    out += "}";
                break;
            }
            }
        }
    }

    static QByteArray Group(const QByteArray& attrs, const QByteArray& text)
    {
        return "{" + attrs + (attrs.isEmpty() ? "" : " ") + text + "}";
    }

    static QString Quote(const QString& s)
    {
        QString q = s;
        q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        q.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }

    void Field(QByteArray& out, const QString& inst, const Inline& i)
    {
        out += "{\\field{\\*\\fldinst " + Group(CharAttrs(i.attr), Text(inst)) + "}{\\fldrslt ";
        Inlines(out, i.content);
        out += "}}";
    }

    void Pict(QByteArray& out, const Picture& p)
    {
        const QString e = p.ext.toLower();
        QByteArray data = p.data;
        QByteArray kind;
        if (e == QLatin1String("png"))
            kind = "\\pngblip";
        else if (e == QLatin1String("jpg") || e == QLatin1String("jpeg"))
            kind = "\\jpegblip";
        else if (e == QLatin1String("wmf"))
            kind = "\\wmetafile8";
        else if (e == QLatin1String("bmp") && data.size() > 14 && data.startsWith("BM")) {
            kind = "\\dibitmap0";
            data = data.mid(14);
        } else
            kind = "\\kvxblip";
        // Other readers want the picture's own size too: pixels at 96 dpi, for
        // metafiles hundredths of a millimetre.
        const bool meta = kind == "\\wmetafile8";
        const int w = meta ? p.width * 2540 / 1440 : std::max(1, p.width / 15);
        const int h = meta ? p.height * 2540 / 1440 : std::max(1, p.height / 15);
        out += "{\\*\\shppict{\\pict" + kind + Word("picw", w) + Word("pich", h) + Word("picwgoal", p.width) +
               Word("pichgoal", p.height);
        out += "{\\*\\kvxext " + Text(p.ext) + "}";
        if (p.position) out += Word("kvxpos", p.position);
        if (p.wrap) out += Word("kvxwrap", p.wrap);
        if (p.x) out += Word("kvxx", p.x);
        if (p.y) out += Word("kvxy", p.y);
        if (p.underText) out += "\\kvxunder";
        if (p.rotation) out += Word("kvxrot", p.rotation);
        out += "\n";
        const QByteArray hex = data.toHex();
        for (qsizetype i = 0; i < hex.size(); i += 128)
            out += hex.mid(i, 128) + "\n";
        out += "}}";
    }

    void Paragraph(QByteArray& out, const wp::Paragraph& p, bool inTable, bool endWithCell)
    {
        out += "\\pard\\plain";
        if (inTable)
            out += "\\intbl";
        for (size_t i = 0; i < doc_.styles.size(); ++i)
            if (doc_.styles[i].name == p.style && !p.style.isEmpty())
                out += Word("s", static_cast<int>(i) + 1);
        out += ParAttrs(p.attrs);
        for (const TabStop& t : p.tabs) {
            if (t.leader == TabStop::Dots) out += "\\tldot";
            if (t.leader == TabStop::Hyphens) out += "\\tlhyph";
            if (t.leader == TabStop::Underline) out += "\\tlul";
            if (t.kind == TabStop::Right) out += "\\tqr";
            if (t.kind == TabStop::Center) out += "\\tqc";
            if (t.kind == TabStop::Decimal) out += "\\tqdec";
            out += Word("tx", t.pos);
        }
        out += " ";
        Inlines(out, p.items);
        out += endWithCell ? "\\cell\n" : "\\par\n";
    }

    void Blocks(QByteArray& out, const std::vector<Block>& blocks, bool inTable)
    {
        for (size_t k = 0; k < blocks.size(); ++k) {
            const Block& b = blocks[k];
            if (b.kind == Block::Par) {
                Paragraph(out, b.par, inTable, false);
                continue;
            }
            if (inTable) { // nested tables are written as their paragraphs
                for (const Row& r : b.table.rows)
                    for (const Cell& c : r.cells)
                        Blocks(out, c.blocks, true);
                continue;
            }
            // A table right after another one names itself, so that the two stay apart.
            Table(out, b.table, k > 0 && blocks[k - 1].kind == Block::Tab);
        }
    }

    void Table(QByteArray& out, const wp::Table& t, bool named)
    {
        for (size_t r = 0; r < t.rows.size(); ++r) {
            const Row& row = t.rows[r];
            out += "\\trowd\\trgaph0";
            const int align = AttrValue(t.attrs, BoxAlign);
            if (align == 8) out += "\\trqc";
            if (align == 16) out += "\\trqr";
            if (r == 0 && (named || !t.name.isEmpty()))
                out += "{\\*\\kvxtable " + Text(t.name) + "}";
            if (r == 0)
                for (const auto& [code, v] : t.attrs)
                    out += "\\kvxt" + AttrName(code).toLatin1() + QByteArray::number(v);
            const int minH = AttrValue(row.attrs, BoxMinHeight), maxH = AttrValue(row.attrs, BoxMaxHeight);
            if (minH > 0 && minH == maxH)
                out += Word("trrh", -minH);
            else if (minH > 0)
                out += Word("trrh", minH);
            for (const auto& [code, v] : row.attrs)
                out += "\\kvxr" + AttrName(code).toLatin1() + QByteArray::number(v);
            int edge = 0;
            const int n = std::max<int>(1, static_cast<int>(row.cells.size()));
            const int base = (AttrValue(t.attrs, BoxWidth) > 0 ? AttrValue(t.attrs, BoxWidth) : 9638) / n;
            for (const Cell& c : row.cells) {
                const int va = AttrValue(c.attrs, VertAlignment);
                out += va == 1 ? "\\clvertalc" : va == 2 ? "\\clvertalb" : "\\clvertalt";
                out += Borders(c.attrs, "cl");
                if (c.attrs.count(BGColor))
                    out += Word("clcbpat", ColorIndex(c.attrs.at(BGColor)));
                if (c.attrs.count(ShadingValue))
                    out += Word("clshdng", c.attrs.at(ShadingValue) * 100);
                const int merged = AttrValue(c.attrs, RowMerged);
                if (merged == 1) out += "\\clvmgf";
                if (merged == 2) out += "\\clvmrg";
                const int rot = AttrValue(c.attrs, TextRotation);
                if (rot == 90) out += "\\cltxbtlr";
                if (rot == 270) out += "\\cltxtbrl";
                for (const auto& [code, v] : c.attrs)
                    out += "\\kvxc" + AttrName(code).toLatin1() + QByteArray::number(v);
                const int w = AttrValue(c.attrs, COLWIDTH) > 0 ? AttrValue(c.attrs, COLWIDTH) : base;
                edge += w;
                out += Word("cellx", edge);
            }
            out += "\n";
            for (const Cell& c : row.cells) {
                if (c.blocks.empty()) {
                    out += "\\pard\\plain\\intbl \\cell\n";
                    continue;
                }
                for (size_t k = 0; k < c.blocks.size(); ++k) {
                    const Block& cb = c.blocks[k];
                    const bool last = k + 1 == c.blocks.size();
                    if (cb.kind == Block::Par) {
                        Paragraph(out, cb.par, true, last);
                    } else {
                        std::vector<Block> one{cb};
                        Blocks(out, one, true);
                        if (last)
                            out += "\\pard\\plain\\intbl \\cell\n";
                    }
                }
            }
            out += "\\row\n";
        }
        out += "\\pard\\plain\n";
    }

    const Document& doc_;
    std::vector<QString> fonts_;
    std::vector<int> colors_;
};

// ===================================================================== reader

constexpr int kMaxGroupDepth = 300;

// Paragraph-state keys that are resolved when the paragraph ends and never
// reach the model: line spacing as given (\sl, \slmult) and the list the
// paragraph belongs to (\ls, \ilvl, an old-style \pn definition).
enum : int { kSl = -1, kSlMult = -2, kListOverride = -3, kListLevel = -4, kPnDef = -5 };

enum class Dest {
    Text, FontTable, ColorTable, StyleSheet, FldInst, FldRslt, Pict, PictGroup, BkmkStart, BkmkEnd,
    DocVar, DocVarPart, Skip, TableName, PictExt, Hr, Object, ShapeInst, ShapeProp, ShapeName,
    ListTable, ListOverrides, LevelText, PnDef, PnText, DefChp
};

// Paragraph properties belong to the group they are set in, as character
// properties do.
struct ParState {
    AttrSet attrs;
    std::vector<TabStop> tabs;
    QString style;
    bool inTable = false;
};

struct GroupState {
    Dest dest = Dest::Text;
    CharAttr chr;
    ParState par;
    int uc = 1;
    int font = -1;             // font number, for the code page of \'hh
    bool fieldGroup = false;   // this group is a \field
    bool startsResult = false; // this group is a field's \fldrslt
    bool label = false;        // a list label (\listtext, \pntext)
    bool entry = false;        // an entry of the font, colour or style table
    bool listGroup = false;    // a \list or \listoverride definition
    bool shape = false;        // a \shp or \shpgrp
    int pnText = 0;            // \pntxtb 1, \pntxta 2
    bool fallbackPict = false; // \nonshppict: the picture for readers without \shppict
    bool upr = false;          // \upr: an ANSI group and its Unicode twin (\ud)
    bool uprPart = false;      // a group of an \upr
};

struct CellDef {
    int right = 0;
    AttrSet attrs;
};

// One level of a list definition (\listlevel) or an old-style \pn.
struct ListLevel {
    bool operator==(const ListLevel&) const = default;
    int nfc = 0;    // 0 1., 1 I., 2 i., 3 A., 4 a., 22 01., 23 bullet, 255 none
    int start = 1;
    int follow = 0; // after the label: 0 tab, 1 blank, 2 nothing
    int font = -1;
    QString text;   // characters 0-8 stand for the number of that level
};

struct ListDef {
    std::vector<ListLevel> levels;
};

struct PnDef {
    bool operator==(const PnDef&) const = default;
    int level = 0;  // 0 body, 1-9 outline levels, 10 bullet
    ListLevel fmt;
    QString before, after;
};

// The text flow being filled: the body, a header or footer, a note or a text
// box. Other destinations divert into a flow of their own and come back to
// the one they interrupted.
struct Flow {
    std::vector<Block>* sink = nullptr;
    Paragraph par;
    std::vector<Inline> label;     // the paragraph's list label as written
    bool hasLabel = false;
    std::vector<std::vector<Inline>*> inlineTargets;
    std::vector<Inline::Kind> resultKinds;
    std::vector<size_t> resultDepth;                      // targets before each field result
    std::vector<std::pair<QString, size_t>> openBookmarks; // name, targets before it
    std::vector<Inline*> objectTarget;
    std::vector<std::unique_ptr<std::vector<Inline>>> scratch; // results of text objects
    bool tableOpen = false;
    Table table;
    std::vector<std::vector<Block>> cells;
    std::vector<Block> cellBlocks;
};

struct Diversion {
    enum Kind { Header, Note, Box };
    Kind kind;
    int depth; // the diverted group's depth: the flow ends with it
    Flow saved;
};

QString MapGlyphs(const QString& text, const QString& font)
{
    QString out = text;
    for (QChar& c : out)
        c = MapGlyphToUnicode(c, font);
    return out;
}

QString RomanNumber(int n)
{
    static const std::pair<int, const char*> parts[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
        {50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}};
    QString out;
    n = std::clamp(n, 1, 3999);
    for (const auto& [v, s] : parts)
        for (; n >= v; n -= v)
            out += QLatin1String(s);
    return out;
}

QString LetterNumber(int n)
{
    n = std::max(n, 1);
    const QChar c(static_cast<char16_t>('a' + (n - 1) % 26));
    return QString((n - 1) / 26 + 1, c);
}

QString FormatListNumber(int n, int nfc)
{
    switch (nfc) {
    case 1: return RomanNumber(n).toUpper();
    case 2: return RomanNumber(n);
    case 3: return LetterNumber(n).toUpper();
    case 4: return LetterNumber(n);
    case 22: return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
    case 23: case 255: return {};
    default: return QString::number(n);
    }
}

class RtfReader {
public:
    explicit RtfReader(const QByteArray& in) : in_(in) {}

    [[noreturn]] void Fail(const QString& what) const
    {
        throw FormatError(("RTF text damaged at offset " + QString::number(pos_) + ": " + what).toStdString());
    }

    Document Read()
    {
        const qsizetype start = in_.indexOf("{\\rtf");
        if (start < 0)
            Fail(QStringLiteral("no RTF header"));
        pos_ = start;
        doc_.sections.front() = Section{};
        continuous_.assign(1, false);
        doc_.defaultChar = CharAttr{};
        doc_.defaultChar.font = QStringLiteral("Arial");
        doc_.defaultChar.size = 1200;
        doc_.avoidWidowsOrphans = false;
        f_.sink = &doc_.sections.front().body;
        Parse();
        FlushBytes();
        while (!diversions_.empty())
            EndDiversion();
        FlushPending();
        EndTable();
        if (!defaultSet_ && fontNames_.count(deff_))
            doc_.defaultChar.font = fontNames_[deff_];
        // Notes follow the text of the document.
        auto& last = doc_.sections.back().body;
        last.insert(last.end(), std::make_move_iterator(notes_.begin()), std::make_move_iterator(notes_.end()));
        MergeContinuousSections();
        return std::move(doc_);
    }

private:
    GroupState& St() { return stack_.back(); }

    void Parse()
    {
        stack_.push_back(GroupState{});
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                FlushBytes();
                if (static_cast<int>(stack_.size()) >= kMaxGroupDepth)
                    Fail(QStringLiteral("groups nested too deep"));
                GroupState g = St();
                g.fieldGroup = g.startsResult = g.entry = g.listGroup = g.shape = false;
                g.pnText = 0;
                g.uprPart = g.upr;
                g.upr = false;
                if (g.uprPart)
                    g.dest = Dest::Skip; // the ANSI text; \ud brings the Unicode text back
                if (g.dest == Dest::DocVar) {
                    g.dest = Dest::DocVarPart;
                    pendingText_.clear();
                }
                if (g.dest == Dest::Pict)
                    g.dest = Dest::PictGroup; // \*\picprop, \*\blipuid, ...: never picture bytes
                if ((g.dest == Dest::FontTable || g.dest == Dest::StyleSheet || g.dest == Dest::ColorTable) &&
                    static_cast<int>(stack_.size()) == tableDepth_) {
                    g.entry = true;
                    BeginTableEntry();
                }
                stack_.push_back(std::move(g));
                fresh_ = true;
            } else if (c == '}') {
                ++pos_;
                FlushBytes();
                skipChars_ = 0;
                EndGroup();
                if (stack_.size() <= 1)
                    return; // end of the document group
            } else if (c == '\\') {
                ControlWord();
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                ++pos_;
                Byte(static_cast<unsigned char>(c));
            }
        }
    }

    // ------------------------------------------------------------ groups

    void BeginTableEntry()
    {
        entryName_.clear();
        entryPar_.clear();
        entryChr_ = CharAttr{};
        entryStyle_ = -1;
        entryFont_ = -1;
    }

    void EndGroup()
    {
        if (stack_.size() <= 1) {
            stack_.clear();
            return;
        }
        // A diverted flow ends with its group; what it holds still sees the
        // group's own paragraph state.
        if (!diversions_.empty() && diversions_.back().depth == static_cast<int>(stack_.size())) {
            EndDiversion();
        }
        const GroupState g = St();
        stack_.pop_back();
        const Dest parent = St().dest;
        if (g.entry && g.dest == Dest::FontTable && entryFont_ >= 0 && !entryName_.trimmed().isEmpty())
            fontNames_[entryFont_] = entryName_.trimmed(); // an entry without its ';'
        if (g.listGroup) {
            if (g.dest == Dest::ListTable && curList_.second >= 0)
                lists_[curList_.second] = curList_.first;
            if (g.dest == Dest::ListOverrides && curOverride_.second > 0)
                overrides_[curOverride_.second] = curOverride_.first;
        }
        if (g.shape && !shapes_.empty())
            shapes_.pop_back();
        switch (g.dest) {
        case Dest::FldInst:
            if (parent != Dest::FldInst)
                fieldInst_ = pendingText_.trimmed();
            break;
        case Dest::FldRslt:
            if (g.startsResult)
                EndFieldResult();
            break;
        case Dest::BkmkStart:
            if (parent != Dest::BkmkStart) {
                // What follows up to the matching end belongs to the bookmark.
                Items().push_back(Inline::Field(Inline::Bookmark, pendingText_));
                f_.openBookmarks.emplace_back(pendingText_, f_.inlineTargets.size());
                f_.inlineTargets.push_back(&Items().back().content);
            }
            break;
        case Dest::BkmkEnd:
            if (parent != Dest::BkmkEnd && !f_.openBookmarks.empty() &&
                f_.openBookmarks.back().first == pendingText_ &&
                f_.inlineTargets.size() == f_.openBookmarks.back().second + 1) {
                f_.inlineTargets.pop_back();
                f_.openBookmarks.pop_back();
            }
            break;
        case Dest::Pict:
            if (parent != Dest::Pict && parent != Dest::PictGroup)
                EndPicture();
            break;
        case Dest::DocVarPart:
            docVarParts_.push_back(pendingText_);
            pendingText_.clear();
            break;
        case Dest::DocVar:
            if (parent != Dest::DocVar) {
                if (docVarParts_.size() >= 2)
                    doc_.SetVariable(docVarParts_[0], docVarParts_[1]);
                docVarParts_.clear();
            }
            break;
        case Dest::TableName:
            if (parent != Dest::TableName)
                tableName_ = pendingText_;
            break;
        case Dest::PictExt:
            if (parent != Dest::PictExt)
                pictExt_ = pendingText_;
            break;
        case Dest::ShapeName:
            if (parent != Dest::ShapeName)
                shapeProp_ = pendingText_.trimmed();
            break;
        case Dest::LevelText:
            if (parent != Dest::LevelText && !curList_.first.levels.empty()) {
                // The first character counts the characters of the label.
                const int n = pendingText_.isEmpty() ? 0 : pendingText_[0].unicode();
                curList_.first.levels.back().text = pendingText_.mid(1, n);
            }
            break;
        case Dest::PnText:
            if (parent == Dest::PnDef) {
                (g.pnText == 1 ? pn_.before : pn_.after) = pendingText_;
            }
            break;
        case Dest::PnDef:
            if (parent != Dest::PnDef && parent != Dest::PnText && pnDefs_.size() < 10000) {
                pnDefs_.push_back(pn_);
                St().par.attrs[kPnDef] = static_cast<int>(pnDefs_.size()) - 1;
            }
            break;
        case Dest::Hr:
            if (parent != Dest::Hr) {
                Inline hr;
                hr.kind = Inline::HorizontalLine;
                hr.attr = St().chr;
                hr.p1 = hrP1_;
                hr.p2 = hrP2_;
                Items().push_back(hr);
            }
            break;
        default:
            break;
        }
        if (g.fieldGroup && fieldDepth_ > 0)
            --fieldDepth_;
    }

    void BeginDiversion(Diversion::Kind kind, std::vector<Block>* sink)
    {
        diversions_.push_back(Diversion{kind, static_cast<int>(stack_.size()), std::move(f_)});
        f_ = Flow{};
        f_.sink = sink;
    }

    void EndDiversion()
    {
        FlushPending();
        EndTable();
        f_ = std::move(diversions_.back().saved);
        diversions_.pop_back();
    }

    bool Diverted(Diversion::Kind kind) const
    {
        for (const Diversion& d : diversions_)
            if (d.kind == kind)
                return true;
        return false;
    }

    // Continuous sections (\sbknone) start no page of their own: their text
    // goes on in the section before.
    void MergeContinuousSections()
    {
        for (size_t s = doc_.sections.size(); s-- > 1;) {
            if (s >= continuous_.size() || !continuous_[s])
                continue;
            Section& prev = doc_.sections[s - 1];
            Section& cur = doc_.sections[s];
            prev.body.insert(prev.body.end(), std::make_move_iterator(cur.body.begin()),
                             std::make_move_iterator(cur.body.end()));
            for (HeaderFooter& h : cur.headers) {
                bool have = false;
                for (const HeaderFooter& p : prev.headers)
                    have = have || (p.footer == h.footer && p.range == h.range);
                if (!have)
                    prev.headers.push_back(std::move(h));
            }
            doc_.sections.erase(doc_.sections.begin() + static_cast<long>(s));
        }
    }

    // --------------------------------------------------------- characters

    std::vector<Inline>& Items()
    {
        if (!f_.inlineTargets.empty())
            return *f_.inlineTargets.back();
        return f_.par.items;
    }

    int CurrentCodePage()
    {
        const GroupState& s = St();
        if (s.dest == Dest::Pict || s.dest == Dest::PictGroup || s.dest == Dest::ColorTable ||
            s.dest == Dest::Skip || s.dest == Dest::Object || s.dest == Dest::ShapeInst)
            return 1252;
        int font = s.dest == Dest::FontTable ? entryFont_ : s.font >= 0 ? s.font : deff_;
        auto it = fontCharset_.find(font);
        return CodePageOfCharset(it == fontCharset_.end() ? 0 : it->second, ansiCp_);
    }

    // A byte of text: literal or \'hh. Bytes of other code pages than
    // Windows-1252 collect until the run ends (two-byte characters).
    void Byte(unsigned char b)
    {
        fresh_ = false;
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        const int cp = CurrentCodePage();
        if (cp != pendingCp_)
            FlushBytes();
        if (cp == 1252 && pendingBytes_.isEmpty()) {
            Char(QChar(static_cast<char16_t>(rtl::Win1252ToUnicode(b))), static_cast<char>(b));
            return;
        }
        pendingCp_ = cp;
        pendingBytes_ += static_cast<char>(b);
    }

    void FlushBytes()
    {
        if (pendingBytes_.isEmpty())
            return;
        const QByteArray bytes = std::move(pendingBytes_);
        pendingBytes_.clear();
        const QString text = DecodeCodePage(bytes, pendingCp_);
        for (QChar ch : text)
            Char(ch, ch.unicode() < 0x80 ? static_cast<char>(ch.unicode()) : 0);
    }

    // One character; surrogate halves of \u pairs meet here, a lone half
    // becomes U+FFFD.
    void Char(QChar ch, char raw)
    {
        fresh_ = false;
        if (ch.isHighSurrogate()) {
            if (!high_.isNull())
                Deliver(QChar(QChar::ReplacementCharacter), 0);
            high_ = ch;
            return;
        }
        if (ch.isLowSurrogate()) {
            if (high_.isNull()) {
                Deliver(QChar(QChar::ReplacementCharacter), 0);
            } else {
                Deliver(high_, 0);
                Deliver(ch, 0);
            }
            high_ = QChar();
            return;
        }
        if (!high_.isNull()) {
            Deliver(QChar(QChar::ReplacementCharacter), 0);
            high_ = QChar();
        }
        Deliver(ch, raw);
    }

    void Deliver(QChar ch, char raw)
    {
        GroupState& s = St();
        switch (s.dest) {
        case Dest::Skip:
        case Dest::PictGroup:
        case Dest::Object:
        case Dest::ShapeInst:
        case Dest::ShapeProp:
        case Dest::ListTable:
        case Dest::ListOverrides:
        case Dest::PnDef:
        case Dest::DocVar:
        case Dest::Hr:
        case Dest::DefChp:
            return;
        case Dest::FontTable:
            if (raw == ';') {
                if (entryFont_ >= 0)
                    fontNames_[entryFont_] = entryName_.trimmed();
                entryName_.clear();
            } else if (!ch.isNull()) {
                entryName_ += ch;
            }
            return;
        case Dest::ColorTable:
            if (raw == ';') {
                colors_.push_back(colorSet_ ? (red_ << 16) | (green_ << 8) | blue_ : -1);
                red_ = green_ = blue_ = 0;
                colorSet_ = false;
            }
            return;
        case Dest::StyleSheet:
            if (raw == ';') {
                Style st;
                st.name = entryName_.trimmed();
                st.attrs = entryPar_;
                FinishAttrs(st.attrs);
                st.chr = entryChr_;
                if (!st.name.isEmpty()) {
                    styleNames_[entryStyle_ < 0 ? 0 : entryStyle_] = st.name;
                    if (!doc_.FindStyle(st.name))
                        doc_.styles.push_back(st);
                }
                entryName_.clear();
            } else if (!ch.isNull()) {
                entryName_ += ch;
            }
            return;
        case Dest::Pict:
            if (std::isxdigit(static_cast<unsigned char>(raw)))
                pictHex_ += raw;
            return;
        case Dest::FldInst:
            if (!instChrSet_) {
                instChr_ = s.chr;
                instChrSet_ = true;
            }
            pendingText_ += ch;
            return;
        case Dest::LevelText:
            pendingText_ += ch; // characters 0-8 are number places
            return;
        case Dest::BkmkStart:
        case Dest::BkmkEnd:
        case Dest::DocVarPart:
        case Dest::TableName:
        case Dest::PictExt:
        case Dest::ShapeName:
        case Dest::PnText:
            if (!ch.isNull())
                pendingText_ += ch;
            return;
        case Dest::Text:
        case Dest::FldRslt:
            if (ch.isNull() || ch == QLatin1Char('\r'))
                return; // no character of a text
            AddText(QStringView(&ch, 1));
            return;
        }
    }

    void AddText(QStringView t)
    {
        if (St().label) {
            // A list label as the writer put it; used where no list definition is understood.
            const QString mapped = MapGlyphs(t.toString(), St().chr.font);
            CharAttr a = St().chr;
            if (IsGlyphFont(a.font) && mapped != t)
                a.font.clear();
            f_.hasLabel = true;
            if (!f_.label.empty() && f_.label.back().attr == a)
                f_.label.back().text += mapped;
            else
                f_.label.push_back(Inline::Run(mapped, a));
            return;
        }
        std::vector<Inline>& items = Items();
        const CharAttr& a = St().chr;
        // Symbol-font characters and the private-use glyphs of the symbol
        // fonts read as their Unicode forms (Wingdings bytes stay: the
        // layout draws them).
        if (a.font != symbolCheckedFont_) {
            symbolCheckedFont_ = a.font;
            symbolFont_ = a.font.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
        }
        auto glyph = [this](QChar c) {
            return (c.unicode() >= 0xF020 && c.unicode() <= 0xF0FF) ||
                   (symbolFont_ && c.unicode() >= 0x20 && c.unicode() <= 0xFF);
        };
        QString mapped;
        if (std::any_of(t.begin(), t.end(), glyph)) {
            mapped = t.toString();
            for (QChar& c : mapped)
                if (glyph(c))
                    c = MapGlyphToUnicode(c, a.font);
            t = mapped;
        }
        if (!items.empty() && items.back().kind == Inline::Text && items.back().attr == a)
            items.back().text += t;
        else
            items.push_back(Inline::Run(t.toString(), a));
    }

    // ----------------------------------------------------- control words

    void ControlWord()
    {
        ++pos_; // the backslash
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (c == '\'') {
            ++pos_;
            if (pos_ + 2 > in_.size()) {
                pos_ = in_.size();
                return;
            }
            bool ok = false;
            const int b = in_.mid(pos_, 2).toInt(&ok, 16);
            pos_ += 2;
            if (ok)
                Byte(static_cast<unsigned char>(b));
            star_ = false;
            return;
        }
        if (c == '\\' || c == '{' || c == '}') {
            ++pos_;
            Byte(static_cast<unsigned char>(c));
            star_ = false;
            return;
        }
        FlushBytes();
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            if (c == '*') {
                star_ = true;
                return;
            }
            star_ = false;
            if (skipChars_ > 0) { // a control symbol counts as one fallback character
                --skipChars_;
                return;
            }
            fresh_ = false;
            switch (c) {
            case '~':
                Char(QChar(0xA0), 0);
                break;
            case '_':
                Char(QChar(0x2011), 0);
                break;
            case '\n': case '\r':
                Word("par", false, 0);
                break;
            default: // \- optional hyphen, \| and \: index marks
                break;
            }
            return;
        }
        const qsizetype wStart = pos_;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - wStart < 40)
            ++pos_;
        QByteArray word = in_.mid(wStart, pos_ - wStart);
        bool hasParam = false;
        long long param = 0;
        bool neg = false;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            neg = true;
            ++pos_;
        }
        const qsizetype nStart = pos_;
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) && pos_ - nStart < 10) {
            param = param * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        hasParam = pos_ > nStart;
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])))
            ++pos_; // digits past ten are ignored
        if (neg)
            param = -param;
        param = std::clamp<long long>(param, -(1LL << 30), 1LL << 30);
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        const bool star = star_;
        star_ = false;
        if (word == "bin" && hasParam) { // binary data, also in skipped groups
            if (param < 0 || param > in_.size() - pos_)
                Fail(QStringLiteral("\\bin length past the end"));
            if (St().dest == Dest::Pict)
                pictBin_ = in_.mid(pos_, param);
            pos_ += param;
            skipChars_ = std::max(0, skipChars_ - 1);
            return;
        }
        if (skipChars_ > 0) { // a control word counts as one fallback character
            --skipChars_;
            return;
        }
        const bool fresh = fresh_;
        fresh_ = false;
        Word(word, hasParam, static_cast<int>(param), star, fresh);
    }

    // Words that open a group no text of which is shown.
    static bool SkippedDestination(const QByteArray& w)
    {
        static const char* const names[] = {
            "info", "rsidtbl", "generator", "themedata", "colorschememapping", "latentstyles",
            "datastore", "xmlnstbl", "annotation", "atnid", "atnauthor", "atndate",
            "atnref", "comment", "template", "revtbl", "filetbl", "pgdsctbl", "nonesttables", "xe", "tc",
            "ftnsep", "ftnsepc", "aftnsep", "aftnsepc", "private", "userprops", "listpicture",
            "fontemb", "fontfile", "mmathPr", "wgrffmtfilter", "pgptbl", "protusertbl", "objdata",
            "objclass", "objname", "objalias", "objsect", "objtime", "txe", "bkmkcolf", "bkmkcoll"};
        for (const char* n : names)
            if (w == n)
                return true;
        return false;
    }

    void Word(const QByteArray& w, bool hasParam, int v, bool star = false, bool fresh = true)
    {
        GroupState& s = St();
        const int on = hasParam ? v : 1;
        if (w == "ud" && s.uprPart && stack_.size() >= 2) {
            s.dest = stack_[stack_.size() - 2].dest;
            return;
        }
        if (w == "upr") {
            s.upr = true;
            return;
        }
        // Destinations.
        if (w == "fonttbl") { s.dest = Dest::FontTable; tableDepth_ = static_cast<int>(stack_.size()); BeginTableEntry(); return; }
        if (w == "colortbl") { s.dest = Dest::ColorTable; tableDepth_ = static_cast<int>(stack_.size()); return; }
        if (w == "stylesheet") { s.dest = Dest::StyleSheet; tableDepth_ = static_cast<int>(stack_.size()); BeginTableEntry(); return; }
        if (SkippedDestination(w)) {
            s.dest = Dest::Skip;
            return;
        }
        if (s.dest == Dest::Skip)
            return;
        if (w == "uc") { s.uc = std::clamp(v, 0, 10); return; }
        if (w == "u") {
            Char(QChar(static_cast<char16_t>(v < 0 ? v + 65536 : v)), 0);
            skipChars_ = s.uc;
            return;
        }
        if (w == "defchp" && s.dest == Dest::Text) { s.dest = Dest::DefChp; return; }
        if (w == "listtable") { s.dest = Dest::ListTable; return; }
        if (w == "listoverridetable") { s.dest = Dest::ListOverrides; return; }
        if (s.dest == Dest::ListTable || s.dest == Dest::ListOverrides || s.dest == Dest::LevelText) {
            ListWord(w, v);
            return;
        }
        if (w == "pn" && (s.dest == Dest::Text || s.dest == Dest::FldRslt)) {
            s.dest = Dest::PnDef;
            pn_ = PnDef{};
            return;
        }
        if (s.dest == Dest::PnDef || s.dest == Dest::PnText) {
            PnWord(w, v);
            return;
        }
        if ((w == "pntext" || w == "listtext") && (s.dest == Dest::Text || s.dest == Dest::FldRslt)) {
            s.label = true;
            if (!f_.hasLabel)
                f_.label.clear();
            return;
        }
        // Objects show their result, shapes their picture or text, or else
        // the writer's fallback.
        if (w == "object") { s.dest = Dest::Object; return; }
        if (w == "result" && s.dest == Dest::Object) { s.dest = Dest::Text; return; }
        if (s.dest == Dest::Object) {
            if (star)
                s.dest = Dest::Skip;
            return;
        }
        if ((w == "shp" || w == "shpgrp") &&
            (s.dest == Dest::Text || s.dest == Dest::FldRslt || s.dest == Dest::ShapeInst)) {
            s.dest = Dest::Text;
            s.shape = true;
            shapes_.push_back(false);
            return;
        }
        if (w == "shpinst" && !shapes_.empty()) { s.dest = Dest::ShapeInst; return; }
        if (w == "shprslt") {
            if (!shapes_.empty() && shapes_.back())
                s.dest = Dest::Skip;
            return;
        }
        if (s.dest == Dest::ShapeInst || s.dest == Dest::ShapeProp || s.dest == Dest::ShapeName) {
            ShapeWord(w, star);
            return;
        }
        if (w == "field") {
            if (s.dest != Dest::Text && s.dest != Dest::FldRslt)
                return;
            s.fieldGroup = true;
            ++fieldDepth_;
            fieldInst_.clear();
            instChrSet_ = false;
            return;
        }
        const bool inField = stack_.size() >= 2 && stack_[stack_.size() - 2].fieldGroup;
        if (w == "fldinst") {
            if (inField) {
                s.dest = Dest::FldInst;
                pendingText_.clear();
            }
            return;
        }
        if (w == "fldrslt") {
            if (inField && s.dest != Dest::FldInst)
                BeginFieldResult();
            return;
        }
        if (w == "bkmkstart") { s.dest = Dest::BkmkStart; pendingText_.clear(); return; }
        if (w == "bkmkend") { s.dest = Dest::BkmkEnd; pendingText_.clear(); return; }
        if (w == "docvar") { s.dest = Dest::DocVar; docVarParts_.clear(); return; }
        if (s.dest == Dest::DocVar) { return; }
        if (w == "pict") { BeginPicture(); return; }
        if (w == "shppict") return;
        if (w == "nonshppict") { s.fallbackPict = true; return; }
        if (s.dest == Dest::PictGroup) {
            // Our own extension group; any other group inside a picture is skipped.
            if (w == "kvxext") {
                s.dest = Dest::PictExt;
                pendingText_.clear();
            } else {
                s.dest = Dest::Skip;
            }
            return;
        }
        if (w == "kvxtable") {
            if (f_.tableOpen && !f_.table.rows.empty() && f_.cells.empty() && f_.cellBlocks.empty())
                EndTable(); // a new table right after the last
            s.dest = Dest::TableName;
            pendingText_.clear();
            return;
        }
        if (w == "kvxext") { s.dest = Dest::PictExt; pendingText_.clear(); return; }
        if (w == "kvxhr") { s.dest = Dest::Hr; hrP1_ = hrP2_ = 0; return; }
        if (w == "kvxp1") { hrP1_ = v; return; }
        if (w == "kvxp2") { hrP2_ = v; return; }
        static const std::map<QByteArray, std::pair<bool, Range>> headers = {
            {"header", {false, Range::All}},   {"footer", {true, Range::All}},
            {"headerr", {false, Range::Odd}},  {"footerr", {true, Range::Odd}},
            {"headerl", {false, Range::Even}}, {"footerl", {true, Range::Even}},
            {"headerf", {false, Range::First}}, {"footerf", {true, Range::First}},
            {"kvxheaderlast", {false, Range::Last}}, {"kvxfooterlast", {true, Range::Last}},
            {"kvxheadermid", {false, Range::NotFirstAndLast}}, {"kvxfootermid", {true, Range::NotFirstAndLast}},
            {"kvxheadernotlast", {false, Range::NotLast}}, {"kvxfooternotlast", {true, Range::NotLast}},
            {"kvxheadernotfirst", {false, Range::NotFirst}}, {"kvxfooternotfirst", {true, Range::NotFirst}},
        };
        if (auto h = headers.find(w); h != headers.end()) {
            if (!diversions_.empty() || s.dest != Dest::Text) {
                s.dest = Dest::Skip;
                return;
            }
            Section& sec = doc_.sections.back();
            if (sec.headers.size() >= 64) {
                s.dest = Dest::Skip;
                return;
            }
            sec.headers.push_back(HeaderFooter{h->second.first, h->second.second, {}});
            BeginDiversion(Diversion::Header, &sec.headers.back().blocks);
            s.par = ParState{};
            return;
        }
        if (w == "footnote") {
            if (s.dest != Dest::Text || Diverted(Diversion::Note)) {
                s.dest = Dest::Skip;
                return;
            }
            BeginDiversion(Diversion::Note, &notes_);
            s.par = ParState{};
            return;
        }
        if (w == "chftn") {
            if (s.dest == Dest::Text || s.dest == Dest::FldRslt) {
                if (!Diverted(Diversion::Note))
                    ++noteNumber_;
                AddText(QString::number(std::max(1, noteNumber_)));
            }
            return;
        }
        if (star && s.dest != Dest::Pict) {
            // An unknown destination: skipped with its group when it opens
            // one; in the middle of a group only the word is passed over.
            if (fresh)
                s.dest = Dest::Skip;
            return;
        }
        // Tables of fonts, colours and styles.
        if (s.dest == Dest::FontTable) {
            if (w == "f") { entryFont_ = v; fontNames_[v]; }
            if (w == "fcharset" && entryFont_ >= 0) fontCharset_[entryFont_] = v;
            return;
        }
        if (s.dest == Dest::ColorTable) {
            if (w == "red") { red_ = std::clamp(v, 0, 255); colorSet_ = true; }
            if (w == "green") { green_ = std::clamp(v, 0, 255); colorSet_ = true; }
            if (w == "blue") { blue_ = std::clamp(v, 0, 255); colorSet_ = true; }
            return;
        }
        if (s.dest == Dest::Pict) {
            PictWord(w, v);
            return;
        }
        if (s.dest == Dest::StyleSheet) {
            if (w == "s") { entryStyle_ = v; return; }
            if (ParWord(w, hasParam, v, entryPar_))
                return;
            CharWord(w, v, on, entryChr_);
            return;
        }
        if (s.dest == Dest::DefChp) { // the document's default character attributes
            if (w == "f" || w == "fs")
                CharWord(w, v, on, doc_.defaultChar);
            return;
        }
        if (s.dest != Dest::Text && s.dest != Dest::FldRslt && s.dest != Dest::FldInst)
            return;
        // Document and section.
        if (w == "ansicpg") { if (v > 0) ansiCp_ = v; return; }
        if (w == "ansi") { ansiCp_ = 1252; return; }
        if (w == "mac") { ansiCp_ = 10000; return; }
        if (w == "pc") { ansiCp_ = 437; return; }
        if (w == "pca") { ansiCp_ = 850; return; }
        if (w == "deff") { deff_ = v; return; }
        if (w == "deftab") { if (v > 0) doc_.defaultTab = std::clamp(v, 1, 31680); return; }
        if (w == "paperw") { docW_ = v; CurSection().pageWidth = PageLen(v, 720); return; }
        if (w == "paperh") { docH_ = v; CurSection().pageHeight = PageLen(v, 720); return; }
        if (w == "margl") { docMl_ = v; CurSection().marginLeft = PageLen(v, 0); return; }
        if (w == "margr") { docMr_ = v; CurSection().marginRight = PageLen(v, 0); return; }
        if (w == "margt") { docMt_ = v; CurSection().marginTop = PageLen(v, 0); return; }
        if (w == "margb") { docMb_ = v; CurSection().marginBottom = PageLen(v, 0); return; }
        if (w == "pgwsxn") { CurSection().pageWidth = PageLen(v, 720); return; }
        if (w == "pghsxn") { CurSection().pageHeight = PageLen(v, 720); return; }
        if (w == "marglsxn") { CurSection().marginLeft = PageLen(v, 0); return; }
        if (w == "margrsxn") { CurSection().marginRight = PageLen(v, 0); return; }
        if (w == "margtsxn") { CurSection().marginTop = PageLen(v, 0); return; }
        if (w == "margbsxn") { CurSection().marginBottom = PageLen(v, 0); return; }
        if (w == "headery") { CurSection().headerMargin = PageLen(v, 0); return; }
        if (w == "footery") { CurSection().footerMargin = PageLen(v, 0); return; }
        if (w == "widowctrl") { doc_.avoidWidowsOrphans = true; return; }
        if (w == "kvxdef") { inDefault_ = true; defaultSet_ = true; doc_.defaultChar = CharAttr{}; return; }
        if (w == "sbknone" || w == "sbkcol" || w == "sbkpage" || w == "sbkeven" || w == "sbkodd" || w == "sectd") {
            if (!diversions_.empty())
                return;
            // A column break starts a new page: the layout has one column.
            continuous_.back() = w == "sbknone";
            CurSection().start = w == "sbkeven" ? SectionStart::EvenPage
                                 : w == "sbkodd" ? SectionStart::OddPage
                                                 : SectionStart::NewPage;
            return;
        }
        if (w == "sect") {
            if (!diversions_.empty())
                return;
            FlushPending();
            EndTable();
            Section next;
            if (docW_ > 0) next.pageWidth = PageLen(docW_, 720);
            if (docH_ > 0) next.pageHeight = PageLen(docH_, 720);
            if (docMl_ >= 0) next.marginLeft = PageLen(docMl_, 0);
            if (docMr_ >= 0) next.marginRight = PageLen(docMr_, 0);
            if (docMt_ >= 0) next.marginTop = PageLen(docMt_, 0);
            if (docMb_ >= 0) next.marginBottom = PageLen(docMb_, 0);
            if (doc_.sections.size() >= 10000)
                return;
            doc_.sections.push_back(next);
            continuous_.push_back(false);
            f_.sink = &doc_.sections.back().body;
            return;
        }
        if (w == "titlepg" || w == "lndscpsxn")
            return;
        // Paragraph structure.
        if (w == "par") { FlushParagraph(false); return; }
        if (w == "pard") {
            s.par = ParState{};
            inDefault_ = false;
            return;
        }
        if (w == "plain") {
            s.chr = CharAttr{};
            s.font = -1;
            inDefault_ = false;
            return;
        }
        if (w == "intbl") { s.par.inTable = true; return; }
        if (w == "cell") { Cell(); return; }
        // Nested tables: the cells of a nested row become paragraphs of the
        // cell they stand in.
        if (w == "nestcell") { FlushParagraph(true); return; }
        if (w == "chpgn") {
            Inline page = Inline::Object(QStringLiteral("PAGE"), {}, {}, QStringLiteral("1"));
            page.attr = s.chr;
            Items().push_back(std::move(page));
            return;
        }

        if (w == "row") { EndRow(); return; }
        if (w == "trowd") { BeginRowDefs(); return; }
        if (w == "s") {
            s.par.style = styleNames_.count(v) ? styleNames_[v] : QString();
            return;
        }
        if (w == "ls") { s.par.attrs[kListOverride] = v; return; }
        if (w == "ilvl") { s.par.attrs[kListLevel] = std::clamp(v, 0, 8); return; }
        if (w == "line") { AddText(QString(QLatin1Char('\n'))); return; }
        if (w == "tab") { AddText(QString(QLatin1Char('\t'))); return; }
        if (w == "page") { AddText(QString(QChar(0x0C))); return; }
        if (w == "emdash") { AddText(QString(QChar(0x2014))); return; }
        if (w == "endash") { AddText(QString(QChar(0x2013))); return; }
        if (w == "emspace") { AddText(QString(QChar(0x2003))); return; }
        if (w == "enspace") { AddText(QString(QChar(0x2002))); return; }
        if (w == "bullet") { AddText(QString(QChar(0x2022))); return; }
        if (w == "lquote") { AddText(QString(QChar(0x2018))); return; }
        if (w == "rquote") { AddText(QString(QChar(0x2019))); return; }
        if (w == "ldblquote") { AddText(QString(QChar(0x201C))); return; }
        if (w == "rdblquote") { AddText(QString(QChar(0x201D))); return; }
        // Tabs.
        if (w == "tldot") { tabLeader_ = TabStop::Dots; return; }
        if (w == "tlhyph") { tabLeader_ = TabStop::Hyphens; return; }
        if (w == "tlul" || w == "tlth") { tabLeader_ = TabStop::Underline; return; }
        if (w == "tqr") { tabKind_ = TabStop::Right; return; }
        if (w == "tqc") { tabKind_ = TabStop::Center; return; }
        if (w == "tqdec") { tabKind_ = TabStop::Decimal; return; }
        if (w == "tx") {
            if (s.par.tabs.size() < 200)
                s.par.tabs.push_back({std::clamp(v, 0, 1 << 20), tabKind_, tabLeader_});
            tabKind_ = TabStop::Left;
            tabLeader_ = TabStop::NoLeader;
            return;
        }
        // Rows and cells.
        if (RowWord(w, hasParam, v))
            return;
        if (ParWord(w, hasParam, v, s.par.attrs))
            return;
        if (w == "f")
            s.font = v;
        if (inDefault_) {
            CharWord(w, v, on, doc_.defaultChar);
            return;
        }
        CharWord(w, v, on, s.chr);
    }

    static int PageLen(int v, int lo)
    {
        return std::clamp(v, lo, 200000);
    }

    Section& CurSection() { return doc_.sections.back(); }

    // Paragraph attributes; answers whether the word was one.
    bool ParWord(const QByteArray& w, bool hasParam, int v, AttrSet& a)
    {
        static const std::map<QByteArray, int> plain = {
            {"li", IndentLeft}, {"ri", IndentRight}, {"fi", IndentFirst}, {"sb", SpaceBefore},
            {"sa", SpaceAfter}, {"kvxlh", LineHeight}, {"hyphpar", Hyphenation}};
        if (auto it = plain.find(w); it != plain.end()) {
            a[it->second] = std::clamp(v, -(1 << 20), 1 << 20);
            return true;
        }
        if (w == "ql") { a[Alignment] = 0; return true; }
        if (w == "qc") { a[Alignment] = 1; return true; }
        if (w == "qr") { a[Alignment] = 2; return true; }
        if (w == "qj") { a[Alignment] = 3; return true; }
        if (w == "keep") { a[KeepTogether] = 1; return true; }
        if (w == "keepn") { a[KeepWithNext] = 1; return true; }
        if (w == "pagebb") { a[PageBreakBefore] = 1; return true; }
        if (w == "sl") { a[kSl] = std::clamp(v, -31680, 31680); return true; }
        if (w == "slmult") { a[kSlMult] = v; return true; }
        if (w == "cbpat") { a[BGColor] = ColorAt(v); return true; }
        if (w == "shading") { a[ShadingValue] = std::clamp(v / 100, 0, 100); return true; }
        static const std::map<QByteArray, int> sides = {{"brdrl", 1}, {"brdrt", 2}, {"brdrr", 4}, {"brdrb", 8}};
        if (auto it = sides.find(w); it != sides.end()) {
            a[BorderFlags] = AttrValue(a, BorderFlags) | it->second;
            return true;
        }
        if (w == "brdrw") {
            a[BorderWidth] = std::clamp(v, 0, 1440);
            return true;
        }
        if (w == "brdrs" || w == "brdrdb" || w == "brdrth")
            return true;
        if (w.startsWith("kvxa") && hasParam) {
            const int code = AttrCodeOf(QString::fromLatin1(w.mid(4)));
            if (code >= 0)
                a[code] = v;
            return true;
        }
        return false;
    }

    // Resolves the paragraph-state keys that do not go into the model: line
    // spacing as multiple of the single line (\slmult1: per cent), at least
    // (\sl > 0) or exactly (\sl < 0).
    static void FinishAttrs(AttrSet& a)
    {
        const auto sl = a.find(kSl);
        if (sl != a.end()) {
            const int v = sl->second;
            const bool multiple = AttrValue(a, kSlMult) == 1;
            if (v != 0 && !a.count(LineHeight) && !a.count(LineSpacing)) {
                if (multiple && v > 0)
                    a[LineHeight] = std::clamp(v * 100 / 240, 10, 1000);
                else
                    a[LineSpacing] = v;
            }
        }
        a.erase(a.begin(), a.lower_bound(0));
    }

    void CharWord(const QByteArray& w, int v, int on, CharAttr& c)
    {
        auto flag = [&](int bit) {
            if (on)
                c.style |= bit;
            else
                c.style &= ~bit;
        };
        if (w == "f") { c.font = fontNames_.count(v) ? fontNames_[v] : QString(); return; }
        if (w == "fs") { c.size = std::clamp(v, 1, 3276) * 50; return; }
        if (w == "kvxsize") { c.size = std::clamp(v, 1, 100000); return; }
        if (w == "b") { flag(csBold); return; }
        if (w == "i") { flag(csItalic); return; }
        if (w == "ul") { flag(csUnderline); return; }
        if (w == "ulnone") { c.style &= ~(csUnderline | csDoubleUnderline); return; }
        if (w == "uldb") { flag(csDoubleUnderline); return; }
        if (w == "strike") { flag(csStrikeOut); return; }
        if (w == "super") { c.style = (c.style & ~csSubscript) | csSuperscript; return; }
        if (w == "sub") { c.style = (c.style & ~csSuperscript) | csSubscript; return; }
        if (w == "nosupersub") { c.style &= ~(csSuperscript | csSubscript); return; }
        if (w == "v") { flag(csHidden); return; }
        if (w == "protect") { flag(csProtected); return; }
        if (w == "cf") { c.color = ColorAt(v); return; }
        if (w == "chcbpat" || w == "highlight" || w == "cb") { c.bgColor = ColorAt(v); return; }
    }

    int ColorAt(int index) const
    {
        // Entry 0 is the automatic colour (normally empty).
        if (index < 0 || index >= static_cast<int>(colors_.size()))
            return -1;
        return colors_[index];
    }

    // ----------------------------------------------------------- lists

    void ListWord(const QByteArray& w, int v)
    {
        GroupState& s = St();
        if (s.dest == Dest::ListOverrides) {
            if (w == "listoverride") { s.listGroup = true; curOverride_ = {0, 0}; restartPending_ = false; }
            else if (w == "listid") curOverride_.first = v;
            else if (w == "ls") {
                curOverride_.second = v;
                if (restartPending_)
                    restarted_.insert(v);
            }
            else if (w == "lfolevel") { // restarts are not read: the writer's labels stand
                s.dest = Dest::Skip;
                if (curOverride_.second > 0)
                    restarted_.insert(curOverride_.second);
                else
                    restartPending_ = true;
            }
            return;
        }
        if (s.dest == Dest::LevelText)
            return;
        if (w == "list") { s.listGroup = true; curList_ = {ListDef{}, -1}; return; }
        if (w == "listid") { curList_.second = v; return; }
        if (w == "listname") { s.dest = Dest::Skip; return; }
        if (w == "listlevel") {
            if (curList_.first.levels.size() < 9)
                curList_.first.levels.push_back(ListLevel{});
            else
                s.dest = Dest::Skip;
            return;
        }
        if (curList_.first.levels.empty())
            return;
        ListLevel& l = curList_.first.levels.back();
        if (w == "levelnfc" || w == "levelnfcn") l.nfc = v;
        else if (w == "levelstartat") l.start = v;
        else if (w == "levelfollow") l.follow = v;
        else if (w == "f") l.font = v;
        else if (w == "leveltext") { s.dest = Dest::LevelText; pendingText_.clear(); }
        else if (w == "levelnumbers") s.dest = Dest::Skip;
    }

    void PnWord(const QByteArray& w, int v)
    {
        GroupState& s = St();
        if (w == "pntxtb" || w == "pntxta") {
            s.dest = Dest::PnText;
            s.pnText = w == "pntxtb" ? 1 : 2;
            pendingText_.clear();
            return;
        }
        if (s.dest == Dest::PnText)
            return;
        if (w == "pnlvlblt") { pn_.level = 10; pn_.fmt.nfc = 23; }
        else if (w == "pnlvlbody") pn_.level = 0;
        else if (w == "pnlvl") pn_.level = std::clamp(v, 1, 9);
        else if (w == "pndec") pn_.fmt.nfc = 0;
        else if (w == "pnucrm") pn_.fmt.nfc = 1;
        else if (w == "pnlcrm") pn_.fmt.nfc = 2;
        else if (w == "pnucltr") pn_.fmt.nfc = 3;
        else if (w == "pnlcltr") pn_.fmt.nfc = 4;
        else if (w == "pnstart") pn_.fmt.start = v;
        else if (w == "pnf") pn_.fmt.font = v;
    }

    QString FontName(int font) const
    {
        auto it = fontNames_.find(font);
        return it == fontNames_.end() ? QString() : it->second;
    }

    // The label of a paragraph of a list: from the list's definition where
    // it is understood, else as the writer wrote it (\listtext, \pntext).
    // Counters go on over the paragraphs of the same list.
    void ListLabel(Paragraph& p)
    {
        std::vector<Inline> label = std::move(f_.label);
        const bool hasLabel = f_.hasLabel;
        f_.label.clear();
        f_.hasLabel = false;
        QString text;
        int font = -1;
        bool understood = false;
        const auto ls = p.attrs.find(kListOverride);
        const auto pn = p.attrs.find(kPnDef);
        if (ls != p.attrs.end()) {
            const int level = AttrValue(p.attrs, kListLevel);
            auto ov = overrides_.find(ls->second);
            auto def = ov == overrides_.end() ? lists_.end() : lists_.find(ov->second);
            const bool restarted = restarted_.count(ls->second) && hasLabel;
            if (def != lists_.end() && level < static_cast<int>(def->second.levels.size()) && !restarted) {
                const std::vector<ListLevel>& levels = def->second.levels;
                auto& count = listCounters_[ls->second];
                count.resize(9, 0);
                for (int k = 0; k < level; ++k)
                    if (count[k] == 0)
                        count[k] = levels[k].start;
                count[level] = count[level] == 0 ? levels[level].start : count[level] + 1;
                for (int k = level + 1; k < 9; ++k)
                    count[k] = 0;
                const ListLevel& l = levels[level];
                for (QChar c : l.text) {
                    const int n = c.unicode();
                    if (n < 9 && n < static_cast<int>(levels.size()))
                        text += FormatListNumber(count[n], levels[n].nfc);
                    else if (n >= 9)
                        text += c;
                }
                text += l.follow == 0 ? QStringLiteral("\t") : l.follow == 1 ? QStringLiteral(" ") : QString();
                font = l.font;
                understood = true;
            }
            pnCount_.assign(11, 0);
            lastPn_ = -1;
        } else if (pn != p.attrs.end() && pn->second >= 0 && pn->second < static_cast<int>(pnDefs_.size())) {
            const PnDef& d = pnDefs_[pn->second];
            pnCount_.resize(11, 0);
            // Writers repeat the definition on every paragraph; another one
            // starts counting again.
            if (lastPn_ >= 0 && !(pnDefs_[lastPn_] == d))
                pnCount_.assign(11, 0);
            lastPn_ = pn->second;
            if (d.level < 10) {
                pnCount_[d.level] = pnCount_[d.level] == 0 ? d.fmt.start : pnCount_[d.level] + 1;
                for (int k = d.level + 1; k < 10; ++k)
                    pnCount_[k] = 0;
            }
            text = d.before + (d.level < 10 ? FormatListNumber(pnCount_[d.level], d.fmt.nfc) : QString()) +
                   d.after + QStringLiteral("\t");
            font = d.fmt.font;
            understood = true;
        } else {
            pnCount_.assign(11, 0);
            lastPn_ = -1;
        }
        if (understood) {
            const QString fontName = FontName(font);
            const QString mapped = MapGlyphs(text, fontName);
            CharAttr a = p.items.empty() ? St().chr : p.items.front().attr;
            if (!IsGlyphFont(fontName) && !fontName.isEmpty())
                a.font = fontName;
            label = {Inline::Run(mapped, a)};
        } else if (!hasLabel) {
            return;
        }
        const size_t n = label.size();
        p.items.insert(p.items.begin(), std::make_move_iterator(label.begin()),
                       std::make_move_iterator(label.end()));
        // The label and the text are one run where their attributes agree.
        if (n > 0 && n < p.items.size() && p.items[n - 1].kind == Inline::Text &&
            p.items[n].kind == Inline::Text && p.items[n - 1].attr == p.items[n].attr) {
            p.items[n - 1].text += p.items[n].text;
            p.items.erase(p.items.begin() + static_cast<long>(n));
        }
    }

    // ---------------------------------------------------------- shapes

    void ShapeWord(const QByteArray& w, bool star)
    {
        GroupState& s = St();
        if (w == "sp") { s.dest = Dest::ShapeProp; shapeProp_.clear(); return; }
        if (w == "sn") { s.dest = Dest::ShapeName; pendingText_.clear(); return; }
        if (w == "sv") {
            // The picture of a picture frame is shown; other values are not.
            if (shapeProp_ == QLatin1String("pib")) {
                s.dest = Dest::Text;
                shapes_.back() = true;
            } else {
                s.dest = Dest::Skip;
            }
            return;
        }
        if (w == "shptxt") {
            // A text box: its paragraphs follow the paragraph it stands in.
            s.dest = Dest::Text;
            shapes_.back() = true;
            BeginDiversion(Diversion::Box, &boxes_);
            s.par = ParState{};
            return;
        }
        if (star)
            s.dest = Dest::Skip;
    }

    // ---------------------------------------------------------- tables

    void BeginRowDefs()
    {
        cellDefs_.clear();
        pendingCell_.clear();
        rowAttrs_.clear();
        tableAttrsPending_.clear();
        rowAlign_ = 0;
    }

    bool RowWord(const QByteArray& w, bool hasParam, int v)
    {
        if (w == "trgaph" || w == "trleft" || w == "clftsWidth" || w == "clwWidth" || w == "trftsWidth" ||
            w == "trwWidth" || w == "clvertalt" || w == "clpadfl" || w == "clpadft" || w == "clpadfr" ||
            w == "clpadfb")
            return true;
        if (w == "trqc") { rowAlign_ = 8; return true; }
        if (w == "trqr") { rowAlign_ = 16; return true; }
        if (w == "trrh") {
            if (v < 0) {
                rowAttrs_[BoxMinHeight] = -v;
                rowAttrs_[BoxMaxHeight] = -v;
            } else if (v > 0) {
                rowAttrs_[BoxMinHeight] = v;
            }
            return true;
        }
        if (w == "clvertalc") { pendingCell_[VertAlignment] = 1; return true; }
        if (w == "clvertalb") { pendingCell_[VertAlignment] = 2; return true; }
        if (w == "clvmgf") { pendingCell_[RowMerged] = 1; return true; }
        if (w == "clvmrg") { pendingCell_[RowMerged] = 2; return true; }
        if (w == "cltxbtlr") { pendingCell_[TextRotation] = 90; return true; }
        if (w == "cltxtbrl") { pendingCell_[TextRotation] = 270; return true; }
        if (w == "clcbpat") { pendingCell_[BGColor] = ColorAt(v); return true; }
        if (w == "clshdng") { pendingCell_[ShadingValue] = std::clamp(v / 100, 0, 100); return true; }
        if (w == "clpadl") { pendingCell_[PaddingLeft] = std::clamp(v, 0, 31680); return true; }
        if (w == "clpadr") { pendingCell_[PaddingRight] = std::clamp(v, 0, 31680); return true; }
        if (w == "clpadt") { pendingCell_[PaddingTop] = std::clamp(v, 0, 31680); return true; }
        if (w == "clpadb") { pendingCell_[PaddingBottom] = std::clamp(v, 0, 31680); return true; }
        static const std::map<QByteArray, int> sides = {
            {"clbrdrl", 1}, {"clbrdrt", 2}, {"clbrdrr", 4}, {"clbrdrb", 8}};
        if (auto it = sides.find(w); it != sides.end()) {
            pendingCell_[BorderFlags] = AttrValue(pendingCell_, BorderFlags) | it->second;
            cellBorderContext_ = true;
            return true;
        }
        if (w.startsWith("kvxc") && hasParam) {
            const int code = AttrCodeOf(QString::fromLatin1(w.mid(4)));
            if (code >= 0)
                pendingCell_[code] = v;
            return true;
        }
        if (w.startsWith("kvxr") && hasParam) {
            const int code = AttrCodeOf(QString::fromLatin1(w.mid(4)));
            if (code >= 0)
                rowAttrs_[code] = v;
            return true;
        }
        if (w.startsWith("kvxt") && hasParam) {
            const int code = AttrCodeOf(QString::fromLatin1(w.mid(4)));
            if (code >= 0)
                tableAttrsPending_[code] = v;
            return true;
        }
        if (w == "brdrw" && cellBorderContext_) {
            pendingCell_[BorderWidth] = std::clamp(v, 0, 1440);
            return true;
        }
        if (w == "cellx") {
            if (cellDefs_.size() >= 1000)
                return true;
            CellDef def;
            def.right = std::clamp(v, 0, 1 << 22);
            def.attrs = pendingCell_;
            const int left = cellDefs_.empty() ? 0 : cellDefs_.back().right;
            if (!def.attrs.count(COLWIDTH))
                def.attrs[COLWIDTH] = std::max(20, def.right - left);
            cellDefs_.push_back(def);
            pendingCell_.clear();
            cellBorderContext_ = false;
            return true;
        }
        return false;
    }

    void Cell()
    {
        FlushParagraph(true);
        if (f_.cells.size() < 10000)
            f_.cells.push_back(std::move(f_.cellBlocks));
        f_.cellBlocks.clear();
    }

    void EndRow()
    {
        if (!f_.cellBlocks.empty())
            Cell();
        if (!f_.tableOpen) {
            f_.table = Table{};
            f_.tableOpen = true;
        }
        if (!tableName_.isEmpty()) {
            f_.table.name = tableName_;
            tableName_.clear();
        }
        for (const auto& [k, v] : tableAttrsPending_)
            f_.table.attrs[k] = v;
        if (rowAlign_)
            f_.table.attrs[BoxAlign] = rowAlign_;
        Row row;
        row.attrs = rowAttrs_;
        for (size_t i = 0; i < f_.cells.size(); ++i) {
            wp::Cell c;
            if (i < cellDefs_.size())
                c.attrs = cellDefs_[i].attrs;
            else // more cells than \\cellx: as wide as the last, or a share of the line
                c.attrs[COLWIDTH] = cellDefs_.empty() ? std::max(20, 9638 / static_cast<int>(f_.cells.size()))
                                                      : AttrValue(cellDefs_.back().attrs, COLWIDTH, 1440);
            c.blocks = std::move(f_.cells[i]);
            row.cells.push_back(std::move(c));
        }
        f_.cells.clear();
        if (f_.table.rows.size() < 100000)
            f_.table.rows.push_back(std::move(row));
    }

    void EndTable()
    {
        if (!f_.cellBlocks.empty() || !f_.cells.empty())
            EndRow();
        if (f_.tableOpen) {
            f_.sink->push_back(Block::Of(std::move(f_.table)));
            f_.table = Table{};
            f_.tableOpen = false;
        }
    }

    // Ends a paragraph that has content but no \\par (before a section
    // break, at the end of a header, a note or the text).
    void FlushPending()
    {
        if (!f_.par.items.empty() || f_.hasLabel)
            FlushParagraph(false);
    }

    void FlushParagraph(bool cellEnd)
    {
        Paragraph p = std::move(f_.par);
        f_.par = Paragraph{};
        const ParState& ps = St().par;
        p.attrs = ps.attrs;
        p.tabs = ps.tabs;
        p.style = ps.style;
        f_.inlineTargets.clear();
        f_.objectTarget.clear();
        f_.scratch.clear();
        f_.openBookmarks.clear();
        f_.resultKinds.clear();
        f_.resultDepth.clear();
        ListLabel(p);
        FinishAttrs(p.attrs);
        if (ps.inTable || cellEnd) {
            if (f_.cellBlocks.size() < 100000)
                f_.cellBlocks.push_back(Block::Of(std::move(p)));
        } else {
            if (!f_.cellBlocks.empty() || !f_.cells.empty())
                EndRow();
            EndTable();
            if (f_.sink->size() < 1000000)
                f_.sink->push_back(Block::Of(std::move(p)));
        }
        if (!boxes_.empty() && f_.sink != &boxes_) {
            std::vector<Block>& to = (ps.inTable || cellEnd) ? f_.cellBlocks : *f_.sink;
            to.insert(to.end(), std::make_move_iterator(boxes_.begin()), std::make_move_iterator(boxes_.end()));
            boxes_.clear();
        }
    }

    // ---------------------------------------------------------- fields

    static QStringList FieldArgs(const QString& inst)
    {
        QStringList args;
        QString cur;
        bool quoted = false, any = false;
        for (int i = 0; i < inst.size(); ++i) {
            const QChar c = inst[i];
            if (c == QLatin1Char('\\') && i + 1 < inst.size() && quoted) {
                cur += inst[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = !quoted;
                any = true;
            } else if (c.isSpace() && !quoted) {
                if (!cur.isEmpty() || any)
                    args << cur;
                cur.clear();
                any = false;
            } else {
                cur += c;
            }
        }
        if (!cur.isEmpty() || any)
            args << cur;
        return args;
    }

    void BeginFieldResult()
    {
        St().dest = Dest::FldRslt;
        St().startsResult = true;
        const QStringList args = FieldArgs(fieldInst_);
        const QString kind = args.value(0).toUpper();
        Inline f;
        if (kind == QLatin1String("MERGEFIELD")) {
            f = Inline::Field(Inline::MergeField, args.value(1));
        } else if (kind == QLatin1String("KVXEDIT") || kind == QLatin1String("FORMTEXT")) {
            f = Inline::Field(Inline::EditField, args.value(1));
        } else if (kind == QLatin1String("HYPERLINK")) {
            f = Inline::Field(Inline::Hyperlink, args.value(1));
        } else if (kind == QLatin1String("PAGE") || kind == QLatin1String("NUMPAGES")) {
            f = Inline::Object(kind, {}, {});
        } else if (kind == QLatin1String("KVXOBJ")) {
            f = Inline::Object(args.value(1), args.value(2), args.value(3));
        } else {
            // Any other field: its result is plain text.
            f_.resultKinds.push_back(Inline::Text);
            return;
        }
        // The field's own attributes stand with its instruction.
        f.attr = instChrSet_ ? instChr_ : St().chr;
        Items().push_back(std::move(f));
        f_.resultKinds.push_back(Items().back().kind);
        f_.resultDepth.push_back(f_.inlineTargets.size());
        if (Items().back().kind == Inline::TextObject) {
            f_.objectTarget.push_back(&Items().back());
            f_.scratch.push_back(std::make_unique<std::vector<Inline>>());
            f_.inlineTargets.push_back(f_.scratch.back().get());
        } else {
            f_.inlineTargets.push_back(&Items().back().content);
        }
    }

    void EndFieldResult()
    {
        if (f_.resultKinds.empty())
            return;
        const Inline::Kind k = f_.resultKinds.back();
        f_.resultKinds.pop_back();
        if (k == Inline::Text)
            return;
        // Back to the target before the field, also past bookmarks left open in it.
        const size_t depth = f_.resultDepth.empty() ? 0 : f_.resultDepth.back();
        if (!f_.resultDepth.empty())
            f_.resultDepth.pop_back();
        if (f_.inlineTargets.size() > depth)
            f_.inlineTargets.resize(depth);
        while (!f_.openBookmarks.empty() && f_.openBookmarks.back().second >= depth)
            f_.openBookmarks.pop_back();
        if (k == Inline::TextObject && !f_.objectTarget.empty() && !f_.scratch.empty()) {
            f_.objectTarget.back()->text = InlineText(*f_.scratch.back());
            f_.objectTarget.pop_back();
            f_.scratch.pop_back();
        }
    }

    // -------------------------------------------------------- pictures

    void BeginPicture()
    {
        St().dest = Dest::Pict;
        pict_ = Picture{};
        pictHex_.clear();
        pictExt_.clear();
        pictBlip_.clear();
        pictBin_.clear();
    }

    void PictWord(const QByteArray& w, int v)
    {
        if (w == "pngblip") pictBlip_ = "png";
        else if (w == "jpegblip") pictBlip_ = "jpg";
        else if (w == "wmetafile") pictBlip_ = "wmf";
        else if (w == "dibitmap") pictBlip_ = "bmp";
        else if (w == "emfblip") pictBlip_ = "emf";
        else if (w == "picwgoal") pict_.width = std::clamp(v, 0, 1 << 22);
        else if (w == "pichgoal") pict_.height = std::clamp(v, 0, 1 << 22);
        else if (w == "kvxpos") pict_.position = std::clamp(v, 0, 2);
        else if (w == "kvxwrap") pict_.wrap = std::clamp(v, 0, 2);
        else if (w == "kvxx") pict_.x = v;
        else if (w == "kvxy") pict_.y = v;
        else if (w == "kvxunder") pict_.underText = true;
        else if (w == "kvxrot") pict_.rotation = (v == 90 || v == 180 || v == 270) ? v : 0;
    }

    void EndPicture()
    {
        QByteArray data = pictBin_.isEmpty() ? QByteArray::fromHex(pictHex_) : pictBin_;
        pictBin_.clear();
        pictHex_.clear();
        if (pictBlip_.isEmpty() && pictExt_.isEmpty())
            return;
        if (pictBlip_ == "bmp" && data.size() >= 40) {
            // A device-independent bitmap: the file header is put back.
            const quint32 hdr = quint8(data[0]) | (quint8(data[1]) << 8) | (quint8(data[2]) << 16);
            const int bits = quint8(data[14]) | (quint8(data[15]) << 8);
            const quint32 used = quint8(data[32]) | (quint8(data[33]) << 8);
            const quint32 palette = (used ? used : (bits <= 8 ? (1u << bits) : 0)) * 4;
            const quint32 off = 14 + hdr + palette;
            const quint32 total = 14 + data.size();
            QByteArray file("BM");
            for (quint32 v : {total, 0u, off})
                for (int i = 0; i < 4; ++i)
                    file += char((v >> (8 * i)) & 0xFF);
            data = file + data;
        }
        pict_.data = data;
        pict_.ext = pictExt_.isEmpty() ? QString::fromLatin1(pictBlip_) : pictExt_;
        Inline img;
        img.kind = Inline::Image;
        img.attr = St().chr;
        img.picture = std::make_shared<Picture>(pict_);
        if (St().label)
            return; // a picture bullet is not taken over
        std::vector<Inline>& items = Items();
        if (St().fallbackPict) {
            // Only where the picture before it cannot be drawn (an EMF).
            if (!items.empty() && items.back().kind == Inline::Image && items.back().picture &&
                items.back().picture->ext == QLatin1String("emf")) {
                img.picture->width = items.back().picture->width;
                img.picture->height = items.back().picture->height;
                items.back() = std::move(img);
            }
            return;
        }
        items.push_back(std::move(img));
    }

    const QByteArray& in_;
    qsizetype pos_ = 0;
    Document doc_;
    std::vector<GroupState> stack_;
    bool star_ = false;
    bool fresh_ = true; // nothing but \* read since the group opened
    int skipChars_ = 0;
    QChar high_;        // a high surrogate waiting for its low half

    // Code pages.
    int ansiCp_ = 1252, deff_ = 0, pendingCp_ = 1252;
    QByteArray pendingBytes_;
    std::map<int, int> fontCharset_;

    std::map<int, QString> fontNames_;
    std::vector<int> colors_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colorSet_ = false;
    std::map<int, QString> styleNames_;
    int tableDepth_ = -1;
    QString entryName_;
    AttrSet entryPar_;
    CharAttr entryChr_;
    int entryStyle_ = -1, entryFont_ = -1;
    bool inDefault_ = false, defaultSet_ = false;

    Flow f_;
    std::vector<Diversion> diversions_;
    std::vector<Block> notes_, boxes_;
    int noteNumber_ = 0;
    std::vector<bool> continuous_; // per section: started with \sbknone
    std::vector<bool> shapes_;     // open shapes: their picture or text was shown
    QString shapeProp_;
    int tabKind_ = TabStop::Left, tabLeader_ = TabStop::NoLeader;
    int docW_ = 0, docH_ = 0, docMl_ = -1, docMr_ = -1, docMt_ = -1, docMb_ = -1;

    bool cellBorderContext_ = false;
    QString tableName_;
    AttrSet rowAttrs_, pendingCell_, tableAttrsPending_;
    int rowAlign_ = 0;
    std::vector<CellDef> cellDefs_;

    // Lists.
    std::map<int, ListDef> lists_;           // by \listid
    std::map<int, int> overrides_;           // \ls → \listid
    std::pair<ListDef, int> curList_;
    std::pair<int, int> curOverride_;        // \listid, \ls
    std::map<int, std::vector<int>> listCounters_;
    std::set<int> restarted_;                // overrides with restarts of their own
    bool restartPending_ = false;
    std::vector<PnDef> pnDefs_;
    PnDef pn_;
    std::vector<int> pnCount_;
    int lastPn_ = -1;

    QString symbolCheckedFont_;
    bool symbolFont_ = false;
    QString pendingText_, fieldInst_;
    CharAttr instChr_;
    bool instChrSet_ = false;
    int fieldDepth_ = 0;
    QStringList docVarParts_;
    int hrP1_ = 0, hrP2_ = 0;

    Picture pict_;
    QByteArray pictHex_, pictBin_, pictBlip_;
    QString pictExt_;
};

} // namespace

QByteArray SaveRtf(const Document& doc)
{
    RtfWriter w(doc);
    return w.Write();
}

Document LoadRtf(const QByteArray& text)
{
    RtfReader r(text);
    return r.Read();
}

} // namespace wp
