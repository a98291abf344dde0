// Word-processor layer: RTF writer and reader. Attributes that RTF has no
// word for are written as our own control words ("\kvx..."), which other
// readers ignore; see docs/word-processor.md for the list.
#include "platform/ui/wp/RtfFormat.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/wp/NativeFormat.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <memory>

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
                if (i.picture)
                    Pict(out, *i.picture);
                break;
            case Inline::HorizontalLine:
                out += "{\\*\\kvxhr" + Word("kvxp1", i.p1) + Word("kvxp2", i.p2) + "}";
                break;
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
        out += "{\\*\\shppict{\\pict" + kind + Word("picwgoal", p.width) + Word("pichgoal", p.height);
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
        for (const Block& b : blocks) {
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
            Table(out, b.table);
        }
    }

    void Table(QByteArray& out, const wp::Table& t)
    {
        for (size_t r = 0; r < t.rows.size(); ++r) {
            const Row& row = t.rows[r];
            out += "\\trowd\\trgaph0";
            const int align = AttrValue(t.attrs, BoxAlign);
            if (align == 8) out += "\\trqc";
            if (align == 16) out += "\\trqr";
            if (r == 0 && !t.name.isEmpty())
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

enum class Dest {
    Text, FontTable, ColorTable, StyleSheet, FldInst, FldRslt, Pict, BkmkStart, BkmkEnd,
    DocVar, DocVarPart, Skip, TableName, PictExt, Hr
};

struct GroupState {
    Dest dest = Dest::Text;
    CharAttr chr;
    int uc = 1;
    int font = -1;
    bool fieldGroup = false;   // this group is a \field
    bool startsResult = false; // this group is a field's \fldrslt
};

struct CellDef {
    int right = 0;
    AttrSet attrs;
};

struct Target {
    std::vector<Block>* blocks;
};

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
        doc_.defaultChar = CharAttr{};
        doc_.defaultChar.font = QStringLiteral("Arial");
        doc_.defaultChar.size = 1200;
        doc_.avoidWidowsOrphans = false;
        sink_ = &doc_.sections.front().body;
        Parse();
        FlushPending();
        EndTable();
        if (!defaultSet_ && !fontNames_.empty() && fontNames_.count(0))
            doc_.defaultChar.font = fontNames_[0];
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
                if (static_cast<int>(stack_.size()) >= kMaxGroupDepth)
                    Fail(QStringLiteral("groups nested too deep"));
                GroupState g = St();
                g.fieldGroup = false;
                g.startsResult = false;
                if (g.dest == Dest::DocVar) {
                    g.dest = Dest::DocVarPart;
                    pendingText_.clear();
                }
                stack_.push_back(g);
                if (g.dest == Dest::FontTable || g.dest == Dest::StyleSheet || g.dest == Dest::ColorTable)
                    BeginTableEntry();
            } else if (c == '}') {
                ++pos_;
                EndGroup();
                if (stack_.size() <= 1)
                    return; // end of the document group
            } else if (c == '\\') {
                ControlWord();
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                ++pos_;
                Char(QChar(rtl::Win1252ToUnicode(static_cast<unsigned char>(c))), c);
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
        const GroupState g = St();
        if (stack_.size() <= 1) {
            stack_.clear();
            return;
        }
        stack_.pop_back();
        const Dest parent = St().dest;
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
                openBookmarks_.emplace_back(pendingText_, inlineTargets_.size());
                inlineTargets_.push_back(&Items().back().content);
            }
            break;
        case Dest::BkmkEnd:
            if (parent != Dest::BkmkEnd && !openBookmarks_.empty() &&
                openBookmarks_.back().first == pendingText_ &&
                inlineTargets_.size() == openBookmarks_.back().second + 1) {
                inlineTargets_.pop_back();
                openBookmarks_.pop_back();
            }
            break;
        case Dest::Pict:
            if (parent != Dest::Pict)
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
        case Dest::Hr:
            if (parent != Dest::Hr) {
                Inline hr;
                hr.kind = Inline::HorizontalLine;
                hr.p1 = hrP1_;
                hr.p2 = hrP2_;
                Items().push_back(hr);
            }
            break;
        default:
            break;
        }
        if (headerDepth_ > 0 && static_cast<int>(stack_.size()) < headerDepth_) {
            // The end of a header or footer group.
            FlushPending();
            EndTable();
            sink_ = savedSink_;
            headerDepth_ = 0;
            par_ = savedPar_;
            parAttrs_ = savedParAttrs_;
        }
        if (g.fieldGroup && fieldDepth_ > 0)
            --fieldDepth_;
    }

    // --------------------------------------------------------- characters

    std::vector<Inline>& Items()
    {
        if (!inlineTargets_.empty())
            return *inlineTargets_.back();
        return par_.items;
    }

    void Char(QChar ch, char raw)
    {
        GroupState& s = St();
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        switch (s.dest) {
        case Dest::Skip:
            return;
        case Dest::FontTable:
            if (raw == ';') {
                if (entryFont_ >= 0)
                    fontNames_[entryFont_] = entryName_.trimmed();
                entryName_.clear();
            } else {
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
                st.chr = entryChr_;
                if (!st.name.isEmpty()) {
                    styleNames_[entryStyle_ < 0 ? 0 : entryStyle_] = st.name;
                    if (!doc_.FindStyle(st.name))
                        doc_.styles.push_back(st);
                }
                entryName_.clear();
            } else {
                entryName_ += ch;
            }
            return;
        case Dest::Pict:
            if (std::isxdigit(static_cast<unsigned char>(raw)))
                pictHex_ += raw;
            return;
        case Dest::FldInst:
        case Dest::BkmkStart:
        case Dest::BkmkEnd:
        case Dest::DocVarPart:
        case Dest::TableName:
        case Dest::PictExt:
            pendingText_ += ch;
            return;
        case Dest::DocVar:
        case Dest::Hr:
            return;
        case Dest::Text:
        case Dest::FldRslt:
            AddText(QString(ch));
            return;
        }
    }

    void AddText(const QString& t)
    {
        std::vector<Inline>& items = Items();
        const CharAttr& a = St().chr;
        if (!items.empty() && items.back().kind == Inline::Text && items.back().attr == a)
            items.back().text += t;
        else
            items.push_back(Inline::Run(t, a));
    }

    // ----------------------------------------------------- control words

    void ControlWord()
    {
        ++pos_; // the backslash
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
            case '\\': case '{': case '}':
                Char(QLatin1Char(c), 0);
                break;
            case '\'': {
                if (pos_ + 2 > in_.size()) {
                    pos_ = in_.size();
                    return;
                }
                bool ok = false;
                const int b = in_.mid(pos_, 2).toInt(&ok, 16);
                pos_ += 2;
                if (!ok)
                    return;
                Char(QChar(rtl::Win1252ToUnicode(static_cast<unsigned char>(b))), static_cast<char>(b));
                break;
            }
            case '*':
                star_ = true;
                return;
            case '~':
                Char(QChar(0xA0), 0);
                break;
            case '-':
                break;
            case '_':
                Char(QChar(0x2011), 0);
                break;
            case '\n': case '\r':
                Word("par", false, 0);
                break;
            default:
                break;
            }
            star_ = false;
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
        Word(word, hasParam, static_cast<int>(param), star);
    }

    void Word(const QByteArray& w, bool hasParam, int v, bool star = false)
    {
        GroupState& s = St();
        const int on = hasParam ? v : 1;
        // Destinations.
        if (w == "fonttbl") { s.dest = Dest::FontTable; BeginTableEntry(); return; }
        if (w == "colortbl") { s.dest = Dest::ColorTable; return; }
        if (w == "stylesheet") { s.dest = Dest::StyleSheet; BeginTableEntry(); return; }
        if (w == "info" || w == "listtable" || w == "listoverridetable" || w == "rsidtbl" ||
            w == "generator" || w == "themedata" || w == "colorschememapping" || w == "latentstyles" ||
            w == "datastore" || w == "xmlnstbl" || w == "object" || w == "nonshppict" || w == "pntext" ||
            w == "pntxta" || w == "pntxtb" || w == "footnote" || w == "annotation" ||
            w == "comment" || w == "template" || w == "revtbl" || w == "filetbl" || w == "pgdsctbl") {
            s.dest = Dest::Skip;
            return;
        }
        if (s.dest == Dest::Skip)
            return;
        if (w == "field") {
            s.fieldGroup = true;
            ++fieldDepth_;
            fieldInst_.clear();
            return;
        }
        if (w == "fldinst") { s.dest = Dest::FldInst; pendingText_.clear(); return; }
        if (w == "fldrslt") { BeginFieldResult(); return; }
        if (w == "bkmkstart") { s.dest = Dest::BkmkStart; pendingText_.clear(); return; }
        if (w == "bkmkend") { s.dest = Dest::BkmkEnd; pendingText_.clear(); return; }
        if (w == "docvar") { s.dest = Dest::DocVar; docVarParts_.clear(); return; }
        if (s.dest == Dest::DocVar) { return; }
        if (w == "pict") { BeginPicture(); return; }
        if (w == "shppict") return;
        if (w == "kvxtable") {
            if (tableOpen_ && !table_.rows.empty() && cells_.empty() && cellBlocks_.empty())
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
            if (headerDepth_ > 0 || s.dest != Dest::Text) {
                s.dest = Dest::Skip;
                return;
            }
            FlushPending();
            EndTable();
            Section& sec = doc_.sections.back();
            sec.headers.push_back(HeaderFooter{h->second.first, h->second.second, {}});
            savedSink_ = sink_;
            savedPar_ = par_;
            savedParAttrs_ = parAttrs_;
            par_ = Paragraph{};
            sink_ = &sec.headers.back().blocks;
            headerDepth_ = static_cast<int>(stack_.size());
            return;
        }
        if (star && s.dest != Dest::Pict) { // unknown destination: skipped
            s.dest = Dest::Skip;
            return;
        }
        // Tables of fonts, colours and styles.
        if (s.dest == Dest::FontTable) {
            if (w == "f") { entryFont_ = v; fontNames_[v]; }
            return;
        }
        if (s.dest == Dest::ColorTable) {
            if (w == "red") { red_ = std::clamp(v, 0, 255); colorSet_ = true; }
            if (w == "green") { green_ = std::clamp(v, 0, 255); colorSet_ = true; }
            if (w == "blue") { blue_ = std::clamp(v, 0, 255); colorSet_ = true; }
            return;
        }
        if (s.dest == Dest::Pict) {
            PictWord(w, v, hasParam);
            return;
        }
        if (s.dest == Dest::StyleSheet) {
            if (w == "s") { entryStyle_ = v; return; }
            if (ParWord(w, hasParam, v, entryPar_, nullptr))
                return;
            CharWord(w, hasParam, v, on, entryChr_);
            return;
        }
        if (s.dest != Dest::Text && s.dest != Dest::FldRslt && s.dest != Dest::FldInst)
            return;
        // Document and section.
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
        if (w == "sect") {
            if (headerDepth_ > 0)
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
            doc_.sections.push_back(next);
            sink_ = &doc_.sections.back().body;
            return;
        }
        if (w == "sectd" || w == "titlepg" || w == "lndscpsxn")
            return;
        // Paragraph structure.
        if (w == "par") { FlushParagraph(false); return; }
        if (w == "pard") {
            parAttrs_.clear();
            tabs_.clear();
            inTable_ = false;
            parStyle_.clear();
            inDefault_ = false;
            return;
        }
        if (w == "plain") {
            s.chr = CharAttr{};
            inDefault_ = false;
            return;
        }
        if (w == "intbl") { inTable_ = true; return; }
        if (w == "cell") { Cell(); return; }
        if (w == "row") { EndRow(); return; }
        if (w == "trowd") { BeginRowDefs(); return; }
        if (w == "s") {
            parStyle_ = styleNames_.count(v) ? styleNames_[v] : QString();
            return;
        }
        if (w == "line") { AddText(QString(QLatin1Char('\n'))); return; }
        if (w == "tab") { AddText(QString(QLatin1Char('\t'))); return; }
        if (w == "page") { AddText(QString(QChar(0x0C))); return; }
        if (w == "emdash") { AddText(QString(QChar(0x2014))); return; }
        if (w == "endash") { AddText(QString(QChar(0x2013))); return; }
        if (w == "bullet") { AddText(QString(QChar(0x2022))); return; }
        if (w == "lquote") { AddText(QString(QChar(0x2018))); return; }
        if (w == "rquote") { AddText(QString(QChar(0x2019))); return; }
        if (w == "ldblquote") { AddText(QString(QChar(0x201C))); return; }
        if (w == "rdblquote") { AddText(QString(QChar(0x201D))); return; }
        if (w == "uc") { s.uc = std::clamp(v, 0, 10); return; }
        if (w == "u") {
            const char16_t u = static_cast<char16_t>(v < 0 ? v + 65536 : v);
            if (s.dest == Dest::FldInst)
                pendingText_ += QChar(u);
            else
                AddText(QString(QChar(u)));
            skipChars_ = s.uc;
            return;
        }
        // Tabs.
        if (w == "tldot") { tabLeader_ = TabStop::Dots; return; }
        if (w == "tlhyph") { tabLeader_ = TabStop::Hyphens; return; }
        if (w == "tlul" || w == "tlth") { tabLeader_ = TabStop::Underline; return; }
        if (w == "tqr") { tabKind_ = TabStop::Right; return; }
        if (w == "tqc") { tabKind_ = TabStop::Center; return; }
        if (w == "tqdec") { tabKind_ = TabStop::Decimal; return; }
        if (w == "tx") {
            if (tabs_.size() < 200)
                tabs_.push_back({std::clamp(v, 0, 1 << 20), tabKind_, tabLeader_});
            tabKind_ = TabStop::Left;
            tabLeader_ = TabStop::NoLeader;
            return;
        }
        // Rows and cells.
        if (RowWord(w, hasParam, v))
            return;
        if (ParWord(w, hasParam, v, parAttrs_, &pendingBorder_))
            return;
        if (inDefault_) {
            CharWord(w, hasParam, v, on, doc_.defaultChar);
            return;
        }
        CharWord(w, hasParam, v, on, s.chr);
    }

    static int PageLen(int v, int lo)
    {
        return std::clamp(v, lo, 200000);
    }

    Section& CurSection() { return doc_.sections.back(); }

    // Paragraph attributes; answers whether the word was one.
    bool ParWord(const QByteArray& w, bool hasParam, int v, AttrSet& a, int* border)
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
        if (w == "sl" || w == "slmult") {
            if (w == "sl" && hasParam && v > 0 && !a.count(LineHeight))
                a[LineHeight] = std::clamp(v * 100 / 240, 10, 1000);
            return true;
        }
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
        (void)border;
        return false;
    }

    void CharWord(const QByteArray& w, bool hasParam, int v, int on, CharAttr& c)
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
        (void)hasParam;
    }

    int ColorAt(int index) const
    {
        // Entry 0 is the automatic colour (normally empty).
        if (index < 0 || index >= static_cast<int>(colors_.size()))
            return -1;
        return colors_[index];
    }

    // ---------------------------------------------------------- tables

    void BeginRowDefs()
    {
        cellDefs_.clear();
        pendingCell_.clear();
        rowAttrs_.clear();
        tableAttrsPending_.clear();
        rowAlign_ = 0;
        rowStarted_ = true;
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
        inTable_ = true;
        FlushParagraph(true);
        cells_.push_back(std::move(cellBlocks_));
        cellBlocks_.clear();
    }

    void EndRow()
    {
        if (!cellBlocks_.empty())
            Cell();
        if (!tableOpen_) {
            table_ = Table{};
            tableOpen_ = true;
        }
        if (!tableName_.isEmpty()) {
            table_.name = tableName_;
            tableName_.clear();
        }
        for (const auto& [k, v] : tableAttrsPending_)
            table_.attrs[k] = v;
        if (rowAlign_)
            table_.attrs[BoxAlign] = rowAlign_;
        Row row;
        row.attrs = rowAttrs_;
        for (size_t i = 0; i < cells_.size(); ++i) {
            wp::Cell c;
            if (i < cellDefs_.size())
                c.attrs = cellDefs_[i].attrs;
            c.blocks = std::move(cells_[i]);
            row.cells.push_back(std::move(c));
        }
        cells_.clear();
        table_.rows.push_back(std::move(row));
        inTable_ = false;
    }

    void EndTable()
    {
        if (!cellBlocks_.empty() || !cells_.empty())
            EndRow();
        if (tableOpen_) {
            sink_->push_back(Block::Of(std::move(table_)));
            table_ = Table{};
            tableOpen_ = false;
        }
    }

    // Ends a paragraph that has content but no \\par (before a header, a
    // section break or the end of the text).
    void FlushPending()
    {
        if (!par_.items.empty())
            FlushParagraph(false);
    }

    void FlushParagraph(bool cellEnd)
    {
        Paragraph p = std::move(par_);
        par_ = Paragraph{};
        p.attrs = parAttrs_;
        p.tabs = tabs_;
        p.style = parStyle_;
        inlineTargets_.clear();
        objectTarget_.clear();
        scratch_.clear();
        openBookmarks_.clear();
        if (inTable_ || cellEnd) {
            if (cellBlocks_.size() < 100000)
                cellBlocks_.push_back(Block::Of(std::move(p)));
            return;
        }
        if (!cellBlocks_.empty() || !cells_.empty())
            EndRow();
        EndTable();
        sink_->push_back(Block::Of(std::move(p)));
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
            resultKinds_.push_back(Inline::Text);
            return;
        }
        f.attr = St().chr;
        Items().push_back(std::move(f));
        resultKinds_.push_back(Items().back().kind);
        resultDepth_.push_back(inlineTargets_.size());
        if (Items().back().kind == Inline::TextObject) {
            objectTarget_.push_back(&Items().back());
            scratch_.push_back(std::make_unique<std::vector<Inline>>());
            inlineTargets_.push_back(scratch_.back().get());
        } else {
            inlineTargets_.push_back(&Items().back().content);
        }
    }

    void EndFieldResult()
    {
        if (resultKinds_.empty())
            return;
        const Inline::Kind k = resultKinds_.back();
        resultKinds_.pop_back();
        if (k == Inline::Text)
            return;
        // Back to the target before the field, also past bookmarks left open in it.
        const size_t depth = resultDepth_.empty() ? 0 : resultDepth_.back();
        if (!resultDepth_.empty())
            resultDepth_.pop_back();
        if (inlineTargets_.size() > depth)
            inlineTargets_.resize(depth);
        while (!openBookmarks_.empty() && openBookmarks_.back().second >= depth)
            openBookmarks_.pop_back();
        if (k == Inline::TextObject && !objectTarget_.empty() && !scratch_.empty()) {
            objectTarget_.back()->text = InlineText(*scratch_.back());
            objectTarget_.pop_back();
            scratch_.pop_back();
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
    }

    void PictWord(const QByteArray& w, int v, bool hasParam)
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
        else if (w == "kvxext") St().dest = Dest::PictExt;
        else if (w == "bin" && hasParam) {
            if (v < 0 || v > in_.size() - pos_)
                Fail(QStringLiteral("\\bin length past the end"));
            pictBin_ = in_.mid(pos_, v);
            pos_ += v;
        }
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
        Items().push_back(std::move(img));
    }

    const QByteArray& in_;
    qsizetype pos_ = 0;
    Document doc_;
    std::vector<GroupState> stack_;
    bool star_ = false;
    int skipChars_ = 0;

    std::map<int, QString> fontNames_;
    std::vector<int> colors_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colorSet_ = false;
    std::map<int, QString> styleNames_;
    QString entryName_;
    AttrSet entryPar_;
    CharAttr entryChr_;
    int entryStyle_ = -1, entryFont_ = -1;
    bool inDefault_ = false, defaultSet_ = false;

    std::vector<Block>* sink_ = nullptr;
    std::vector<Block>* savedSink_ = nullptr;
    Paragraph savedPar_;
    AttrSet savedParAttrs_;
    int headerDepth_ = 0;
    Paragraph par_;
    AttrSet parAttrs_;
    std::vector<TabStop> tabs_;
    int tabKind_ = TabStop::Left, tabLeader_ = TabStop::NoLeader;
    QString parStyle_;
    int pendingBorder_ = 0;
    int docW_ = 0, docH_ = 0, docMl_ = -1, docMr_ = -1, docMt_ = -1, docMb_ = -1;

    bool inTable_ = false, tableOpen_ = false, rowStarted_ = false, cellBorderContext_ = false;
    bool lastWasTableEnd_ = false;
    Table table_;
    QString tableName_;
    AttrSet rowAttrs_, pendingCell_, tableAttrsPending_;
    int rowAlign_ = 0;
    std::vector<CellDef> cellDefs_;
    std::vector<std::vector<Block>> cells_;
    std::vector<Block> cellBlocks_;

    QString pendingText_, fieldInst_;
    int fieldDepth_ = 0;
    std::vector<std::vector<Inline>*> inlineTargets_;
    std::vector<Inline::Kind> resultKinds_;
    std::vector<size_t> resultDepth_;                      // targets before each field result
    std::vector<std::pair<QString, size_t>> openBookmarks_; // name, targets before it
    std::vector<Inline*> objectTarget_;
    std::vector<std::unique_ptr<std::vector<Inline>>> scratch_; // results of text objects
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
