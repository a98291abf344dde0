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
    // Keeps a reference, so the document has to outlive the writer.
    explicit RtfWriter(const Document& doc) : doc_(doc) {}

    // Builds the body first and the head after it, because the font and colour tables in the head
    // list whatever the body asked for. Styles and default attributes come after those tables in
    // the output, so their fonts and colours must be known from Collect beforehand; an index given
    // out later would have no entry.
    QByteArray Write()
    {
        Collect();
        QByteArray body;
        for (size_t s = 0; s < doc_.sections.size(); ++s) {
            const Section& sec = doc_.sections[s];
            // \sect separates sections, so it stands before each one but the first; a closing
            // \sect would make the reader open an empty extra section.
            if (s > 0)
                body += "\\sect";
            body += "\\sectd";
            if (sec.start == SectionStart::EvenPage)
                body += "\\sbkeven";
            if (sec.start == SectionStart::OddPage)
                body += "\\sbkodd";
            // These words hold for this section alone. The document-wide \paperw and \margl words
            // written further down repeat the first section's values for readers that look there.
            body += Word("pgwsxn", sec.pageWidth) + Word("pghsxn", sec.pageHeight);
            body += Word("marglsxn", sec.marginLeft) + Word("margrsxn", sec.marginRight);
            body += Word("margtsxn", sec.marginTop) + Word("margbsxn", sec.marginBottom);
            body += Word("headery", sec.headerMargin) + Word("footery", sec.footerMargin);
            if (sec.pageWidth > sec.pageHeight)
                body += "\\lndscpsxn";
            // Standard readers use a first-page header only in a section marked \titlepg. Our own
            // reader goes by the header's range and ignores the word.
            for (const HeaderFooter& h : sec.headers)
                if (h.range == Range::First)
                    body += "\\titlepg";
            body += "\n";
            // The row of `names` is picked by the numeric value of the range and the column by
            // header or footer, so the table must keep the order of the Range enumeration. The
            // names with "*" are our own; a reader that does not know them skips the whole group.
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
                Blocks(body, h.blocks, 0);
                body += "}\n";
            }
            Blocks(body, sec.body, 0);
        }

        QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
        // A font's number is its place in fonts_, the same number FontIndex hands out for the \f
        // words.
        for (size_t i = 0; i < fonts_.size(); ++i) {
            out += "{\\f" + QByteArray::number(static_cast<int>(i));
            out += fonts_[i].compare(QLatin1String("Wingdings"), Qt::CaseInsensitive) == 0 ? "\\fcharset2 " : "\\fcharset0 ";
            out += Text(fonts_[i]) + ";}";
        }
        // The lone ";" is entry 0, the automatic colour, so real colours count from 1 as
        // ColorIndex returns them. A colour is split from 0xRRGGBB: 0xFF8000 gives
        // \red255\green128\blue0.
        out += "}\n{\\colortbl;";
        for (int c : colors_)
            out += "\\red" + QByteArray::number((c >> 16) & 0xFF) + "\\green" +
                   QByteArray::number((c >> 8) & 0xFF) + "\\blue" + QByteArray::number(c & 0xFF) + ";";
        out += "}\n";
        if (!doc_.styles.empty()) {
            out += "{\\stylesheet";
            // Styles are numbered from 1 by their place in the document; Paragraph writes the same
            // number with \s.
            for (size_t i = 0; i < doc_.styles.size(); ++i) {
                const Style& st = doc_.styles[i];
                out += "{\\s" + QByteArray::number(static_cast<int>(i) + 1);
                out += ParAttrs(st.attrs) + CharAttrs(st.chr) + " " + Text(st.name) + ";}";
            }
            out += "}\n";
        }
        // Name and value stand in groups of their own; the reader takes the first group as the
        // name and the second as the value.
        for (const auto& [name, value] : doc_.variables)
            out += "{\\*\\docvar {" + Text(name) + "}{" + Text(value) + "}}\n";
        // The document must have at least one section here; front() of an empty list is undefined.
        const Section& first = doc_.sections.front();
        out += Word("paperw", first.pageWidth) + Word("paperh", first.pageHeight) +
               Word("margl", first.marginLeft) + Word("margr", first.marginRight) +
               Word("margt", first.marginTop) + Word("margb", first.marginBottom);
        if (doc_.avoidWidowsOrphans)
            out += "\\widowctrl";
        // 720 twips is what RTF assumes without \deftab, so the word is needed for other distances
        // only.
        if (doc_.defaultTab != 720)
            out += Word("deftab", doc_.defaultTab);
        // \kvxdef makes our reader send the character words after it to the document's default
        // attributes. The \pard\plain at the start of the next paragraph ends that.
        out += CharAttrs(doc_.defaultChar, "\\kvxdef") + "\n";
        out += body;
        out += "}\n";
        return out;
    }

private:
    // Adds no space after the number. Another control word may follow directly, but a caller that
    // goes on with text has to put the delimiting space itself, or a digit of the text would join
    // the number.
    static QByteArray Word(const char* w, long long v)
    {
        return QByteArray("\\") + w + QByteArray::number(v);
    }

    // Answers the font's number and appends the font if it is new. Numbers given out stay valid,
    // as the list only grows at its end. The comparison is by exact spelling, so two spellings of
    // a name get two entries.
    int FontIndex(const QString& f)
    {
        for (size_t i = 0; i < fonts_.size(); ++i)
            if (fonts_[i] == f)
                return static_cast<int>(i);
        fonts_.push_back(f);
        return static_cast<int>(fonts_.size()) - 1;
    }

    // The same scheme for colours, but counted from 1: the first colour collected is 1, because 0
    // is the automatic colour in the table.
    int ColorIndex(int rgb)
    {
        for (size_t i = 0; i < colors_.size(); ++i)
            if (colors_[i] == rgb)
                return static_cast<int>(i) + 1;
        colors_.push_back(rgb);
        return static_cast<int>(colors_.size());
    }

    // A colour below zero means automatic and an empty font means inherited; neither gets a table
    // entry.
    void CollectChars(const CharAttr& a)
    {
        if (!a.font.isEmpty())
            FontIndex(a.font);
        if (a.color >= 0)
            ColorIndex(a.color);
        if (a.bgColor >= 0)
            ColorIndex(a.bgColor);
    }

    // Goes down into fields and bookmarks, whose text hangs in their `content`.
    void CollectInlines(const std::vector<Inline>& items)
    {
        for (const Inline& i : items) {
            CollectChars(i.attr);
            CollectInlines(i.content);
        }
    }

    // Tables are walked cell by cell, and a cell's blocks go through this method again, so nested
    // tables are covered at any depth.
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

    // The default font has to come first so that it gets number 0, which \deff0 names. Arial
    // stands in for a missing name, as it does in the reader.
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
        // Works on UTF-16 units, so a character beyond the basic plane passes as two halves.
        QByteArray out;
        for (int i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            const ushort u = c.unicode();
            // These three characters are RTF syntax and need a backslash in front.
            if (u == '\\' || u == '{' || u == '}') {
                out += '\\';
                out += static_cast<char>(u);
            } else if (u == '\t') {
                // The space after the word is its delimiter, not text; without it a following
                // letter would become part of the word.
                out += "\\tab ";
            } else if (u == 0x0C) {
                out += "\\page ";
            } else if (u == '\n' || u == 0x2028) {
                out += "\\line ";
            } else if (u == '\r') {
                // A carriage return is dropped, so the pair "\r\n" gives a single \line.
                continue;
            } else if (u >= 0x20 && u < 0x7F) {
                out += static_cast<char>(u);
            } else {
                // A character in the upper half of Windows-1252 becomes one escaped byte: "ä"
                // gives \'e4.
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

    // Only attributes that are switched on get a word. That suffices because a paragraph begins
    // with \plain and a run stands in its own group, so nothing has to be switched off again.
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
            // Sizes are hundredths of a point and \fs counts half points: 1200 becomes \fs24. A
            // size such as 1225 is no whole number of half points and gets \kvxsize1225 in
            // addition; it must follow \fs, as the reader lets the later word win.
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

    // The flags are bits in the order of `sides`: 1 left, 2 top, 4 right, 8 bottom, so 5 draws
    // left and right. With the prefix "cl" the words are those of a cell (\clbrdrl), with an empty
    // one those of a paragraph (\brdrl). The width is repeated for each side because it belongs to
    // the border named before it.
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

    // Each attribute becomes the standard word where there is one. The others become "\kvxa", the
    // attribute's name and its value, which ParWord turns back into the code; a code without a
    // name is left out.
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
            // Line height is a percentage, \sl with \slmult1 counts 240 as a single line. The
            // division may lose a little: 107 per cent gives \sl256, which would read back as 106.
            // \kvxlh keeps the exact value, and FinishAttrs prefers it.
            case LineHeight: out += Word("sl", v * 240 / 100) + "\\slmult1" + Word("kvxlh", v); break;
            case LineSpacing: out += Word("sl", v) + "\\slmult0" + Word("kvxaLineSpacing", v); break;
            case KeepTogether: out += v ? "\\keep" : ""; break;
            case KeepWithNext: out += v ? "\\keepn" : ""; break;
            case PageBreakBefore: out += v ? "\\pagebb" : ""; break;
            case BGColor: out += Word("cbpat", ColorIndex(v)); break;
            // \shading counts hundredths of a per cent; the reader divides by 100 again.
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

    // Writes runs, fields, bookmarks and pictures in their order. Fields and bookmarks hold items
    // of their own, for which the method calls itself.
    void Inlines(QByteArray& out, const std::vector<Inline>& items)
    {
        for (const Inline& i : items) {
            switch (i.kind) {
            case Inline::Text:
                // Each run is a group, so its attributes end with it and cannot leak into the next
                // one.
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
                // A plain page number or page count is written as the standard field, which other
                // word processors can keep up to date. A text object with parameters or a source,
                // or of another name, becomes our KVXOBJ field with three quoted arguments.
                const bool page = i.name == QLatin1String("PAGE") || i.name == QLatin1String("NUMPAGES");
                const QString inst = page && i.params.isEmpty() && i.source.isEmpty()
                                         ? i.name
                                         : "KVXOBJ " + Quote(i.name) + " " + Quote(i.params) + " " + Quote(i.source);
                out += "{\\field{\\*\\fldinst " + Group(CharAttrs(i.attr), Text(inst)) + "}{\\fldrslt " +
                       Group(CharAttrs(i.attr), Text(i.text)) + "}}";
                break;
            }
            case Inline::Bookmark:
                // Start and end are two small groups beside the content, not one group around it.
                // The reader pairs them by name.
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

    // The space is written only after attributes, where it ends the last control word. Without
    // attributes it would show up as a blank in the text.
    static QByteArray Group(const QByteArray& attrs, const QByteArray& text)
    {
        return "{" + attrs + (attrs.isEmpty() ? "" : " ") + text + "}";
    }

    // Backslashes must be doubled before the quotes are escaped; the other way round the
    // backslashes just added for the quotes would be doubled too. a"b becomes "a\"b", and
    // FieldArgs undoes it. The RTF escaping by Text comes on top.
    static QString Quote(const QString& s)
    {
        QString q = s;
        q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        q.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }

    // The instruction carries the field's own character attributes; the reader takes them from the
    // first character it finds there. The result holds the field's content and can contain further
    // fields.
    void Field(QByteArray& out, const QString& inst, const Inline& i)
    {
        out += "{\\field{\\*\\fldinst " + Group(CharAttrs(i.attr), Text(inst)) + "}{\\fldrslt ";
        Inlines(out, i.content);
        out += "}}";
    }

    // Writes the picture as hexadecimal digits with its kind, size and placement. The original
    // extension goes along in \kvxext, so a picture of a kind RTF has no word for comes back under
    // its own name too.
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
            // RTF wants a bitmap without the 14 bytes of the BMP file header; EndPicture puts a
            // header back. A file called bmp that does not start with "BM" is left whole and goes
            // out as \kvxblip.
            kind = "\\dibitmap0";
            data = data.mid(14);
        } else
            kind = "\\kvxblip";
        // Other readers want the picture's own size too: pixels at 96 dpi, for
        // metafiles hundredths of a millimetre.
        const bool meta = kind == "\\wmetafile8";
        // The picture's size is in twips: 1440 of them are one inch, that is 96 pixels or 2540
        // hundredths of a millimetre. A tiny picture still gets one pixel.
        const int w = meta ? p.width * 2540 / 1440 : std::max(1, p.width / 15);
        const int h = meta ? p.height * 2540 / 1440 : std::max(1, p.height / 15);
        out += "{\\*\\shppict{\\pict" + kind + Word("picw", w) + Word("pich", h) + Word("picwgoal", p.width) +
               Word("pichgoal", p.height);
        out += "{\\*\\kvxext " + Text(p.ext) + "}";
        // Placement values of zero are left out.
        if (p.position) out += Word("kvxpos", p.position);
        if (p.wrap) out += Word("kvxwrap", p.wrap);
        if (p.x) out += Word("kvxx", p.x);
        if (p.y) out += Word("kvxy", p.y);
        if (p.underText) out += "\\kvxunder";
        if (p.rotation) out += Word("kvxrot", p.rotation);
        out += "\n";
        // Lines of 128 digits, 64 bytes each. Line ends carry no meaning in RTF, so the reader
        // passes over them.
        const QByteArray hex = data.toHex();
        for (qsizetype i = 0; i < hex.size(); i += 128)
            out += hex.mid(i, 128) + "\n";
        out += "}}";
    }

    // A paragraph at table depth `itap` (0 body, 1 table, 2 and more nested);
    // `endsCell`: it ends its cell (\cell, \nestcell) instead of \par.
    void Paragraph(QByteArray& out, const wp::Paragraph& p, int itap, bool endsCell)
    {
        // \pard and \plain clear what the paragraph before has set, so each paragraph states its
        // own attributes in full.
        out += "\\pard\\plain";
        if (itap >= 1)
            out += "\\intbl";
        if (itap >= 2)
            out += Word("itap", itap);
        // The style is found by name and written as its number in the style sheet. A name the
        // document has no style for writes nothing.
        for (size_t i = 0; i < doc_.styles.size(); ++i)
            if (doc_.styles[i].name == p.style && !p.style.isEmpty())
                out += Word("s", static_cast<int>(i) + 1);
        out += ParAttrs(p.attrs);
        // Leader and alignment words apply to the next \tx only, so they come before the position.
        for (const TabStop& t : p.tabs) {
            if (t.leader == TabStop::Dots) out += "\\tldot";
            if (t.leader == TabStop::Hyphens) out += "\\tlhyph";
            if (t.leader == TabStop::Underline) out += "\\tlul";
            if (t.kind == TabStop::Right) out += "\\tqr";
            if (t.kind == TabStop::Center) out += "\\tqc";
            if (t.kind == TabStop::Decimal) out += "\\tqdec";
            out += Word("tx", t.pos);
        }
        // Ends the last control word, so that text at the start of the paragraph does not join it.
        out += " ";
        Inlines(out, p.items);
        // The closing word tells where the paragraph stands: \par inside a flow or cell, \cell at
        // the end of a cell of an outer table, \nestcell at the end of a cell of a nested one.
        out += !endsCell ? "\\par\n" : itap >= 2 ? "\\nestcell\n" : "\\cell\n";
    }

    // `itap` is the depth of the surrounding text, 0 in the body; a table in it lies one level
    // deeper.
    void Blocks(QByteArray& out, const std::vector<Block>& blocks, int itap)
    {
        for (size_t k = 0; k < blocks.size(); ++k) {
            const Block& b = blocks[k];
            if (b.kind == Block::Par)
                Paragraph(out, b.par, itap, false);
            else // a table right after another one names itself, so that the two stay apart
                Table(out, b.table, k > 0 && blocks[k - 1].kind == Block::Tab, itap + 1);
        }
    }

    // True when a cell's blocks end in a table, maybe followed by empty
    // paragraphs.
    static bool EndsInTable(const std::vector<Block>& blocks)
    {
        // Looks from the end backwards over empty paragraphs until a table or a paragraph with
        // content decides.
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
            if (b->kind == Block::Tab)
                return true;
            if (!b->par.items.empty())
                return false;
        }
        return false;
    }

    // A cell's blocks; the last paragraph ends the cell. A cell that ends
    // in a table (or in an empty paragraph after one) gets an empty closing
    // paragraph, which the reader drops.
    void CellBlocks(QByteArray& out, const std::vector<Block>& blocks, int itap)
    {
        const size_t n = blocks.size();
        // For the blocks "text, table" the text ends with \par, the table follows and an empty
        // closing paragraph carries \cell. For "table, text" the text itself carries it. A cell
        // without blocks consists of the closing paragraph alone, which keeps the number of cells
        // right.
        const bool closing = n == 0 || EndsInTable(blocks);
        for (size_t k = 0; k < n; ++k) {
            const Block& b = blocks[k];
            if (b.kind == Block::Par)
                Paragraph(out, b.par, itap, k + 1 == n && !closing);
            else
                Table(out, b.table, k > 0 && blocks[k - 1].kind == Block::Tab, itap + 1);
        }
        if (closing)
            out += "\\pard\\plain\\intbl" + (itap >= 2 ? Word("itap", itap) + " \\nestcell\n" : QByteArray(" \\cell\n"));
    }

    // The row's definitions: \trowd, alignment, height, the table's name
    // (not of nested tables: \kvxnesttable names them) and attributes
    // (first row), the cells' attributes and right edges.
    QByteArray RowDefinitions(const wp::Table& t, size_t r, bool named, bool nested)
    {
        QByteArray out;
        const Row& row = t.rows[r];
        // \trowd starts the definitions afresh; the words for the row come first, then each cell's
        // words up to its \cellx.
        out += "\\trowd\\trgaph0";
        // The values 8 and 16 of the alignment stand for centred and right; RowWord maps the words
        // back to the same numbers.
        const int align = AttrValue(t.attrs, BoxAlign);
        if (align == 8) out += "\\trqc";
        if (align == 16) out += "\\trqr";
        // An empty name is written as well when `named` is set: the mere word makes the reader end
        // the table before, so that two adjacent tables do not merge.
        if (r == 0 && !nested && (named || !t.name.isEmpty()))
            out += "{\\*\\kvxtable " + Text(t.name) + "}";
        // Table attributes stand with the first row only; MakeRow adds them to the table as soon
        // as that row ends.
        if (r == 0)
            for (const auto& [code, v] : t.attrs)
                out += "\\kvxt" + AttrName(code).toLatin1() + QByteArray::number(v);
        const int minH = AttrValue(row.attrs, BoxMinHeight), maxH = AttrValue(row.attrs, BoxMaxHeight);
        // A negative height means exactly this height and a positive one at least this height.
        // Equal limits of 500 give \trrh-500.
        if (minH > 0 && minH == maxH)
            out += Word("trrh", -minH);
        else if (minH > 0)
            out += Word("trrh", minH);
        // The row's attributes follow once more as our own words and after \trrh, so the reader
        // ends up with their exact values.
        for (const auto& [code, v] : row.attrs)
            out += "\\kvxr" + AttrName(code).toLatin1() + QByteArray::number(v);
        int edge = 0;
        const int n = std::max<int>(1, static_cast<int>(row.cells.size()));
        // Cells without a width of their own share the table's width evenly, or 9638 twips if the
        // table has none: three cells get 3212 each.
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
            // 1 marks the first cell of a vertical merge, 2 a cell that continues it.
            if (merged == 1) out += "\\clvmgf";
            if (merged == 2) out += "\\clvmrg";
            const int rot = AttrValue(c.attrs, TextRotation);
            if (rot == 90) out += "\\cltxbtlr";
            if (rot == 270) out += "\\cltxtbrl";
            // The standard words above serve other readers. Our own words repeat the attributes
            // one to one and win in our reader because they come later.
            for (const auto& [code, v] : c.attrs)
                out += "\\kvxc" + AttrName(code).toLatin1() + QByteArray::number(v);
            const int w = AttrValue(c.attrs, COLWIDTH) > 0 ? AttrValue(c.attrs, COLWIDTH) : base;
            // \cellx gives the right edge, measured from the start of the row: widths of 2000 and
            // 3000 give \cellx2000 and \cellx5000. The word also closes the cell's definitions, so
            // it must be the last one of its cell.
            edge += w;
            out += Word("cellx", edge);
        }
        return out;
    }

    // A table at depth `itap`: 1 with its row definitions before the cells;
    // nested (2 and more) with \nestcell and the definitions after them
    // (\nesttableprops ... \nestrow), as other readers expect.
    void Table(QByteArray& out, const wp::Table& t, bool named, int itap)
    {
        // A nested table is named before its first cell, since its row definitions come only after
        // the cells, too late to keep it apart from a table before it.
        if (itap >= 2 && (named || !t.name.isEmpty()))
            out += "{\\*\\kvxnesttable " + Text(t.name) + "}";
        for (size_t r = 0; r < t.rows.size(); ++r) {
            // An outer row states its definitions before the cells, a nested row after them. The
            // group \nonesttables is a substitute for readers without nested tables; our reader
            // skips it.
            if (itap <= 1)
                out += RowDefinitions(t, r, named, false) + "\n";
            for (const Cell& c : t.rows[r].cells)
                CellBlocks(out, c.blocks, itap);
            if (itap <= 1)
                out += "\\row\n";
            else
                out += "{\\*\\nesttableprops" + RowDefinitions(t, r, false, true) + "\\nestrow}{\\nonesttables\\par}\n";
        }
        // Leaves the table state, so that what follows is not taken for another cell.
        if (itap <= 1)
            out += "\\pard\\plain\n";
    }

    const Document& doc_;
    // A font's place is its \f number.
    std::vector<QString> fonts_;
    // A colour's place plus one is its number in \cf and the other colour words.
    std::vector<int> colors_;
};

// ===================================================================== reader

constexpr int kMaxGroupDepth = 300;
constexpr int kMaxTableDepth = 16; // nested tables deeper than this stay at this depth

// Paragraph-state keys that are resolved when the paragraph ends and never
// reach the model: line spacing as given (\sl, \slmult) and the list the
// paragraph belongs to (\ls, \ilvl, an old-style \pn definition).
enum : int { kSl = -1, kSlMult = -2, kListOverride = -3, kListLevel = -4, kPnDef = -5 };

// Tells where the text of a group goes. A group inherits the destination of the one around it
// until a control word changes it; Deliver acts on it for each character, and EndGroup finishes
// what was collected.
enum class Dest {
    Text, FontTable, ColorTable, StyleSheet, FldInst, FldRslt, Pict, PictGroup, BkmkStart, BkmkEnd,
    DocVar, DocVarPart, Skip, TableName, PictExt, Hr, Object, ShapeInst, ShapeProp, ShapeName,
    ListTable, ListOverrides, LevelText, PnDef, PnText, DefChp, NestName, FormField, FormPart
};

// A form field's data (\formfield in a field's instruction).
struct FormData {
    int type = 0;   // \fftype: 0 text, 1 check box, 2 drop-down list
    int res = -1;   // \ffres: the check box's state or the list's chosen entry (-1 none)
    int defRes = 0; // \ffdefres: the same by default
    QString name, defText;
    QStringList entries; // \ffl
};

// Paragraph properties belong to the group they are set in, as character
// properties do.
struct ParState {
    // Holds the negative keys above as well until FinishAttrs removes them.
    AttrSet attrs;
    std::vector<TabStop> tabs;
    QString style;
    bool inTable = false;
    int itap = 0; // table depth as written (\itap): 2 and more are nested tables
};

// The state of one open group. Parse copies the enclosing state when a group opens and EndGroup
// drops it, so attributes set inside end with the group. The marks that describe the group itself,
// such as `fieldGroup` or `entry`, are cleared in the copy.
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
    bool nestProps = false;    // \nesttableprops: the row definitions of a nested row
    int formPart = 0;          // a form field's \ffname 1, \ffdeftext 2, \ffl 3
    int lfoLevel = -1;         // the level a list override's \lfolevel overrides
    bool lfoStart = false;     // \listoverridestartat: it gives a new start
    bool lfoFormat = false;    // \listoverrideformat: its \listlevel is a new format
};

// One cell's definition: its right edge in twips from the start of the row, and the attributes
// collected before its \cellx.
struct CellDef {
    int right = 0;
    AttrSet attrs;
};

// The definitions of the row being read (\trowd up to \row); a nested row's
// own (\nesttableprops) stand aside while it is read.
struct RowDefs {
    std::vector<CellDef> cells;
    // `pendingCell` gathers the words of a cell until \cellx closes it and moves them into
    // `cells`.
    AttrSet row, pendingCell, table;
    int align = 0;
    // Set after a cell border word: a \brdrw that follows belongs to the cell then, not to the
    // paragraph.
    bool cellBorderContext = false;
    QString tableName;
};

// A nested table being read: its open row's cells and the blocks of its
// open cell.
struct NestLevel {
    Table table;
    std::vector<std::vector<Block>> cells;
    std::vector<Block> cellBlocks;
};

// One level of a list definition (\listlevel) or an old-style \pn.
struct ListLevel {
    // ListLabel compares old-style definitions with this to see whether a list goes on or a new
    // one begins.
    bool operator==(const ListLevel&) const = default;
    int nfc = 0;    // 0 1., 1 I., 2 i., 3 A., 4 a., 22 01., 23 bullet, 255 none
    int start = 1;
    int follow = 0; // after the label: 0 tab, 1 blank, 2 nothing
    int font = -1;
    bool noRestart = false; // \levelnorestart: a higher level does not start it again
    bool legal = false;     // \levellegal: the numbers of higher levels in Arabic
    QString text;   // characters 0-8 stand for the number of that level
};

// Levels in the order read, at most nine; the place in the vector is the level's number.
struct ListDef {
    std::vector<ListLevel> levels;
};

// A list override (\listoverride): the list it uses and, per level
// (\lfolevel), a new start (\listoverridestartat) or a new format.
struct OverrideDef {
    int listId = 0;
    int levels = 0; // \lfolevel groups read
    std::map<int, int> startAt;
    std::map<int, ListLevel> formats;
};

// An old-style numbering: the number's format in `fmt`, with the text before and after it.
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
    // Where finished blocks go. It points into the document or into one of the reader's own lists
    // and has to be set anew when the sections move in memory.
    std::vector<Block>* sink = nullptr;
    Paragraph par;
    std::vector<Inline> label;     // the paragraph's list label as written
    bool hasLabel = false;
    // The open fields and bookmarks, innermost last. They point into items of the target before
    // them. As new items go to the last target only, the outer lists do not grow and the pointers
    // stay good while they are open.
    std::vector<std::vector<Inline>*> inlineTargets;
    std::vector<Inline::Kind> resultKinds;
    std::vector<size_t> resultDepth;                      // targets before each field result
    std::vector<std::pair<QString, size_t>> openBookmarks; // name, targets before it
    std::vector<Inline*> objectTarget;
    // Held through pointers, so that a list keeps its address when another text object opens
    // inside this one.
    std::vector<std::unique_ptr<std::vector<Inline>>> scratch; // results of text objects
    bool tableOpen = false;
    Table table;
    // The finished cells of the open row; cellBlocks is the cell still being filled.
    std::vector<std::vector<Block>> cells;
    std::vector<Block> cellBlocks;
    std::vector<NestLevel> nest; // nested tables, depth 2 first
};

struct Diversion {
    enum Kind { Header, Note, Box };
    Kind kind;
    int depth; // the diverted group's depth: the flow ends with it
    Flow saved;
    size_t start = 0;     // the sink's size when the flow began
    bool endnote = false; // a note marked \ftnalt
};

// Goes character by character, so the length stays the same.
QString MapGlyphs(const QString& text, const QString& font)
{
    QString out = text;
    for (QChar& c : out)
        c = MapGlyphToUnicode(c, font);
    return out;
}

// Takes the largest value that still fits, again and again; the pairs such as 900 and 4 give the
// subtractive forms. 1994 becomes "mcmxciv". Numbers outside 1 to 3999 are brought to the nearer
// limit.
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

// After "z" the letter is repeated: 26 gives "z", 27 "aa", 28 "bb" and 53 "aaa". Numbers below 1
// count as 1.
QString LetterNumber(int n)
{
    n = std::max(n, 1);
    const QChar c(static_cast<char16_t>('a' + (n - 1) % 26));
    return QString((n - 1) / 26 + 1, c);
}

// The format codes are those of \levelnfc. 22 puts a zero before a single digit, 23 and 255 show
// no number, and an unknown code falls back to plain decimal.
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
    // Refers to the bytes without copying them, so they must outlive the reader. Read gives the
    // document away, which makes a reader good for one text.
    explicit RtfReader(const QByteArray& in) : in_(in) {}

    // The position is a byte offset into the input.
    [[noreturn]] void Fail(const QString& what) const
    {
        throw FormatError(("RTF-Text an Stelle " + QString::number(pos_) + " beschädigt: " + what).toStdString());
    }

    Document Read()
    {
        // Whatever stands before the RTF head is passed over.
        const qsizetype start = in_.indexOf("{\\rtf");
        if (start < 0)
            Fail(QStringLiteral("RTF-Kopf fehlt"));
        pos_ = start;
        utf8Literal_ = LiteralBytesAreUtf8(in_, start);
        // Starts from plain defaults, since the attributes of a fresh Document need not be what an
        // RTF text means when it says nothing.
        doc_.sections.front() = Section{};
        // Kept in step with the sections, one entry for each; MergeContinuousSections relies on
        // the same index.
        continuous_.assign(1, false);
        doc_.defaultChar = CharAttr{};
        doc_.defaultChar.font = QStringLiteral("Arial");
        doc_.defaultChar.size = 1200;
        doc_.avoidWidowsOrphans = false;
        f_.sink = &doc_.sections.front().body;
        Parse();
        // From here on the open ends are tied up: undecoded bytes, diverted flows whose group was
        // cut off, the last paragraph without \par and an open table. The order matters, as each
        // step can add to the next one's material.
        FlushBytes();
        while (!diversions_.empty())
            EndDiversion();
        FlushPending();
        // A paragraph outside a table has ended the table already; this catches a text that stops
        // inside one.
        EndTable();
        if (!defaultSet_ && fontNames_.count(deff_))
            doc_.defaultChar.font = fontNames_[deff_];
        // Footnotes follow the paragraph of their mark, endnotes the text of
        // the document.
        auto& last = doc_.sections.back().body;
        last.insert(last.end(), std::make_move_iterator(notes_.begin()), std::make_move_iterator(notes_.end()));
        last.insert(last.end(), std::make_move_iterator(endnotes_.begin()), std::make_move_iterator(endnotes_.end()));
        // Comes last because it removes sections, which would upset the indexes used before.
        MergeContinuousSections();
        return std::move(doc_);
    }

private:
    // The reference holds until the stack changes; a caller must not keep it across the opening or
    // closing of a group.
    GroupState& St() { return stack_.back(); }

    // True when the text's literal bytes above 0x7F (not its \'hh escapes)
    // are all well-formed UTF-8 and there is at least one: a UTF-8 text in
    // an RTF shell. Such bytes read as UTF-8 whatever code page is named.
    static bool LiteralBytesAreUtf8(const QByteArray& in, qsizetype from)
    {
        // The bytes C3 A4 pass, while a lone E4 followed by an ASCII letter ends the test, and the
        // text is read by its code pages. Escapes such as \'e4 are plain ASCII in the file and do
        // not count.
        bool any = false;
        for (qsizetype i = from; i < in.size(); ++i) {
            const auto b = static_cast<unsigned char>(in[i]);
            if (b < 0x80)
                continue;
            const int n = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
            // A sequence that would run past the end of the text is not well-formed either.
            if (n < 0 || i + n >= in.size())
                return false;
            for (int k = 1; k <= n; ++k)
                if ((static_cast<unsigned char>(in[i + k]) & 0xC0) != 0x80)
                    return false;
            i += n;
            any = true;
        }
        return any;
    }

    // Goes over the bytes once: braces open and close groups, a backslash hands over to
    // ControlWord, line ends mean nothing, and the rest is text for Byte. Text after the end of
    // the document group is not read.
    void Parse()
    {
        // A base state below the document's own group, so that its opening brace has a state to
        // copy.
        stack_.push_back(GroupState{});
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                // Collected bytes belong to the font and destination of the group they stand in,
                // so they are decoded before the state changes.
                FlushBytes();
                if (static_cast<int>(stack_.size()) >= kMaxGroupDepth)
                    Fail(QStringLiteral("Gruppen zu tief verschachtelt"));
                GroupState g = St();
                if (skipChars_ > 0 || skipTrail_ > 0) {
                    // A group where \u's fallback should stand is the fallback.
                    g.dest = Dest::Skip;
                    skipChars_ = 0;
                    skipTrail_ = 0;
                }
                // These marks describe a single group and must not pass to the groups inside it;
                // EndGroup would otherwise end a field or a list once for each inner group.
                g.fieldGroup = g.startsResult = g.entry = g.listGroup = g.shape = false;
                g.pnText = 0;
                g.uprPart = g.upr;
                g.upr = false;
                if (g.uprPart)
                    g.dest = Dest::Skip; // the ANSI text; \ud brings the Unicode text back
                // Each group inside \docvar is one part, so the text buffer starts empty for it.
                if (g.dest == Dest::DocVar) {
                    g.dest = Dest::DocVarPart;
                    pendingText_.clear();
                }
                if (g.dest == Dest::Pict)
                    g.dest = Dest::PictGroup; // \*\picprop, \*\blipuid, ...: never picture bytes
                // Only groups directly inside the table's group are entries; a group nested deeper
                // in an entry belongs to that entry.
                if ((g.dest == Dest::FontTable || g.dest == Dest::StyleSheet || g.dest == Dest::ColorTable) &&
                    static_cast<int>(stack_.size()) == tableDepth_) {
                    g.entry = true;
                    BeginTableEntry();
                }
                stack_.push_back(std::move(g));
                // The next control word is the first of its group and may name a destination.
                fresh_ = true;
            } else if (c == '}') {
                ++pos_;
                FlushBytes();
                skipChars_ = 0;
                skipTrail_ = 0;
                EndGroup();
                if (stack_.size() <= 1)
                    return; // end of the document group
            } else if (c == '\\') {
                ControlWord();
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                ++pos_;
                const auto b = static_cast<unsigned char>(c);
                // A literal byte of a UTF-8 text skips the font's code page; 65001 is the code
                // page number of UTF-8. Escaped bytes take the font's page as usual.
                if (b >= 0x80 && utf8Literal_) {
                    Byte(b, 65001);
                } else if (b >= 0x80 && pos_ < in_.size() && IsLeadByte(CurrentCodePage(), b) &&
                           in_[pos_] != '\r' && in_[pos_] != '\n') {
                    // A two-byte character written as it is: its second byte
                    // may be any of '\\', '{' and '}'.
                    Byte(b);
                    Byte(static_cast<unsigned char>(in_[pos_++]));
                } else {
                    Byte(b);
                }
            }
        }
    }

    // ------------------------------------------------------------ groups

    void BeginTableEntry()
    {
        // Clears what is collected for one entry; -1 says that no number has been read for it yet.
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
        // A copy is needed, as the group leaves the stack before its content is finished. From
        // here St() is the enclosing group, whose attributes a rule or picture takes on.
        const GroupState g = St();
        stack_.pop_back();
        // Plain groups inside a destination inherit it. Comparing with the parent lets only the
        // outermost group finish the destination: in {\*\bkmkstart {name}} the inner brace does
        // nothing.
        const Dest parent = St().dest;
        if (g.entry && g.dest == Dest::FontTable && entryFont_ >= 0 && !entryName_.trimmed().isEmpty())
            fontNames_[entryFont_] = entryName_.trimmed(); // an entry without its ';'
        // A list's number may stand at the end of its group, so the definition is filed when the
        // group closes. One without a number is dropped.
        if (g.listGroup) {
            if (g.dest == Dest::ListTable && curList_.second >= 0)
                lists_[curList_.second] = curList_.first;
            if (g.dest == Dest::ListOverrides && curOverrideLs_ > 0)
                overrides_[curOverrideLs_] = curOverride_;
        }
        if (g.shape && !shapes_.empty())
            shapes_.pop_back();
        // Back to the outer row's definitions after those of a nested row.
        if (g.nestProps)
            rd_ = std::move(outerRow_);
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
                // Keeps how many targets were open before the bookmark, so that its end can tell
                // whether it is the innermost.
                f_.openBookmarks.emplace_back(pendingText_, f_.inlineTargets.size());
                f_.inlineTargets.push_back(&Items().back().content);
            }
            break;
        // An end mark closes its bookmark only when that is the innermost open target. With
        // overlapping bookmarks or an unclosed field in between it is ignored, and the bookmark
        // ends with its field or paragraph.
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
            // The first part is the variable's name and the second its value.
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
                rd_.tableName = pendingText_;
            break;
        case Dest::FormPart:
            if (parent != Dest::FormPart) {
                if (g.formPart == 1) form_.name = formText_.trimmed();
                if (g.formPart == 2) form_.defText = formText_;
                // The number of entries is limited, so a damaged text cannot fill memory through a
                // list.
                if (g.formPart == 3 && form_.entries.size() < 1000) form_.entries << formText_;
            }
            break;
        case Dest::NestName:
            if (parent != Dest::NestName) {
                // The name waits here until BlocksAtDepth opens the nested table; nestBreak_ says
                // that a table of its own begins, even with an empty name.
                nestName_ = pendingText_;
                nestBreak_ = true;
            }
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
            if (parent != Dest::LevelText && levelTarget_) {
                // The first character counts the characters of the label.
                const int n = pendingText_.isEmpty() ? 0 : pendingText_[0].unicode();
                // The label text \'02\'00. reads as the characters 2, 0 and "."; the first says
                // that two follow, and 0 and "." remain. The ";" that ends the text in the file is
                // cut off that way.
                levelTarget_->text = pendingText_.mid(1, n);
            }
            break;
        case Dest::PnText:
            if (parent == Dest::PnDef) {
                (g.pnText == 1 ? pn_.before : pn_.after) = pendingText_;
            }
            break;
        case Dest::PnDef:
            if (parent != Dest::PnDef && parent != Dest::PnText && pnDefs_.size() < 10000) {
                // The definition is stored once, and the paragraph state of the enclosing group
                // carries its index until the paragraph ends.
                pnDefs_.push_back(pn_);
                St().par.attrs[kPnDef] = static_cast<int>(pnDefs_.size()) - 1;
            }
            break;
        case Dest::Hr:
            if (parent != Dest::Hr) {
                Inline hr;
                hr.kind = Inline::HorizontalLine;
                // St() is the enclosing group here, the one the writer opens for the rule's
                // character attributes.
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
        // The field's group closes without a \fldrslt having come, so the field has to show
        // something by itself.
        if (g.fieldGroup && !resultSeen_ && (St().dest == Dest::Text || St().dest == Dest::FldRslt))
            FieldWithoutResult();
    }

    // Sets the current flow aside whole, with its open paragraph, fields and table, and starts an
    // empty one for `sink`. The depth noted is that of the group just open; EndGroup ends the
    // diversion with that group.
    void BeginDiversion(Diversion::Kind kind, std::vector<Block>* sink)
    {
        diversions_.push_back(Diversion{kind, static_cast<int>(stack_.size()), std::move(f_), sink->size()});
        f_ = Flow{};
        f_.sink = sink;
    }

    void EndDiversion()
    {
        // The rest of the diverted text is finished while its flow is still the current one.
        FlushPending();
        EndTable();
        Diversion& d = diversions_.back();
        if (d.kind == Diversion::Note && d.endnote && d.start <= notes_.size()) {
            // Notes are all gathered in notes_ first, because \ftnalt comes inside the note. The
            // blocks added since the diversion began belong to this note and move to the endnotes.
            const auto from = notes_.begin() + static_cast<long>(d.start);
            endnotes_.insert(endnotes_.end(), std::make_move_iterator(from), std::make_move_iterator(notes_.end()));
            notes_.erase(from, notes_.end());
        }
        f_ = std::move(d.saved);
        diversions_.pop_back();
    }

    // The innermost open note, or null outside notes.
    const Diversion* LastNote() const
    {
        for (auto d = diversions_.rbegin(); d != diversions_.rend(); ++d)
            if (d->kind == Diversion::Note)
                return &*d;
        return nullptr;
    }

    // True when the next note group of the text is marked \ftnalt.
    bool NextNoteIsEndnote()
    {
        if (nextNote_ != -1 && nextNote_ < pos_)
            nextNote_ = in_.indexOf("\\footnote", pos_); // found once per note, not per mark
        const qsizetype at = nextNote_;
        if (at < 0)
            return false;
        // Nine is the length of "\footnote". \ftnalt counts only shortly after it and before any
        // brace, so that the word of a later note is not taken for this one's.
        const QByteArray head = in_.mid(at + 9, 48);
        const qsizetype alt = head.indexOf("\\ftnalt");
        return alt >= 0 && !head.left(alt).contains('{') && !head.left(alt).contains('}');
    }

    // Asks the whole stack and not just its top: a text box inside a note is still in the note.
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
        // Goes from the last section to the second, so a row of continuous sections folds up into
        // the one before them: 2 joins 1, then 1 joins 0. Erasing at the back leaves the smaller
        // indexes valid for continuous_.
        for (size_t s = doc_.sections.size(); s-- > 1;) {
            if (s >= continuous_.size() || !continuous_[s])
                continue;
            Section& prev = doc_.sections[s - 1];
            Section& cur = doc_.sections[s];
            prev.body.insert(prev.body.end(), std::make_move_iterator(cur.body.begin()),
                             std::make_move_iterator(cur.body.end()));
            // The section before keeps its own headers; one of the later section is taken over
            // only where the same kind and range is missing.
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
        // The innermost open field or bookmark receives the text, else the paragraph itself.
        // Callers may use the reference until another target opens or closes.
        if (!f_.inlineTargets.empty())
            return *f_.inlineTargets.back();
        return f_.par.items;
    }

    int CurrentCodePage()
    {
        // These destinations hold digits, numbers or skipped content, for which the single-byte
        // page keeps bytes and characters one to one.
        const GroupState& s = St();
        if (s.dest == Dest::Pict || s.dest == Dest::PictGroup || s.dest == Dest::ColorTable ||
            s.dest == Dest::Skip || s.dest == Dest::Object || s.dest == Dest::ShapeInst)
            return 1252;
        // In the font table the entry's own number counts, as its name is written in its own
        // character set. Elsewhere it is the last \f of the group, or \deff where there was none.
        int font = s.dest == Dest::FontTable ? entryFont_ : s.font >= 0 ? s.font : deff_;
        // The font's own code page decides, then its character set; a font
        // of neither takes the document's.
        if (auto cp = fontCodePage_.find(font); cp != fontCodePage_.end())
            return cp->second;
        auto it = fontCharset_.find(font);
        if (it == fontCharset_.end())
            return ansiCp_;
        // The ANSI set under a two-byte document code page is Windows-1252
        // (a Latin font in a Japanese or Chinese document; Mac Roman under
        // the Mac's pages); under a one-byte one it is the document's, as
        // writers of those files mean it.
        if (it->second == 0 && IsDoubleByteCodePage(ansiCp_))
            return ansiCp_ >= 10000 && ansiCp_ < 11000 ? 10000 : 1252;
        return CodePageOfCharset(it->second, ansiCp_);
    }

    // A byte of text: literal or \'hh. Bytes of other code pages than
    // Windows-1252 collect until the run ends (two-byte characters). A
    // two-byte character in \u's fallback counts as one character.
    void Byte(unsigned char b, int codePage = 0)
    {
        fresh_ = false;
        if (skipTrail_ > 0) {
            if (--skipTrail_ == 0)
                skipChars_ = std::max(0, skipChars_ - 1);
            return;
        }
        const int cp = codePage > 0 ? codePage : CurrentCodePage();
        if (skipChars_ > 0) {
            --skipChars_;
            if (cp == 65001) // the rest of a UTF-8 character
                skipTrail_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            else
                skipTrail_ = IsLeadByte(cp, b) ? 1 : 0;
            return;
        }
        // Bytes of two code pages cannot be decoded together, so the run ends where the page
        // changes.
        if (cp != pendingCp_)
            FlushBytes();
        // A Windows-1252 byte is a whole character and needs no collecting. The byte itself goes
        // along so that Deliver can recognise delimiters and hexadecimal digits.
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
        // The buffer is emptied before the characters are passed on. Characters outside ASCII get
        // 0 as their raw byte, so none of them can be mistaken for a ";" in a table.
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
        // An ordinary character after a waiting half shows that its partner is missing.
        if (!high_.isNull()) {
            Deliver(QChar(QChar::ReplacementCharacter), 0);
            high_ = QChar();
        }
        Deliver(ch, raw);
    }

    // The one place where a decoded character finds its use: part of a name, a picture digit, a
    // table delimiter or text of the document, by the group's destination.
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
        case Dest::FormField:
            return;
        case Dest::FormPart:
            if (!ch.isNull())
                formText_ += ch;
            return;
        case Dest::FontTable:
            // ";" ends a font's name. Names without a number before them are dropped.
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
                // An entry ended by ";" without any of \red, \green and \blue is the automatic
                // colour, -1. That is usually entry 0, and it must be stored so that the indexes
                // after it fit.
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
                // Line spacing of a style has to be resolved here, since the style's attributes do
                // not pass through FlushParagraph.
                FinishAttrs(st.attrs);
                st.chr = entryChr_;
                if (!st.name.isEmpty()) {
                    // A style without \s counts as number 0. If a name occurs twice, the first
                    // definition stays and the second number refers to it too.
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
            // Blanks and anything else between the digits are ignored.
            if (std::isxdigit(static_cast<unsigned char>(raw)))
                pictHex_ += raw;
            return;
        case Dest::FldInst:
            // The attributes at the first character of the instruction become those of the field
            // itself.
            if (!instChrSet_) {
                instChr_ = s.chr;
                instChrSet_ = true;
            }
            pendingText_ += ch;
            return;
        case Dest::LevelText:
            // Character 0 is kept here, as it stands for the number of the first level.
            pendingText_ += ch; // characters 0-8 are number places
            return;
        case Dest::BkmkStart:
        case Dest::BkmkEnd:
        case Dest::DocVarPart:
        case Dest::TableName:
        case Dest::NestName:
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
        if (t.isEmpty())
            return;
        // Label text is set aside in the flow; ListLabel decides at the end of the paragraph
        // whether it is used.
        if (St().label) {
            // A list label as the writer put it; used where no list definition is understood.
            const QString mapped = MapGlyphs(t.toString(), St().chr.font);
            CharAttr a = St().chr;
            // Once a glyph has been turned into its Unicode form, the symbol font must go, or the
            // character would be looked up in that font again.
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
            // The name is compared only when the font changes. Most calls bring one character, and
            // this spares a string comparison for each.
            symbolCheckedFont_ = a.font;
            symbolFont_ = a.font.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
        }
        // The private range F020 to F0FF holds glyphs whatever the font is called; the codes 20 to
        // FF do so only in Symbol.
        auto glyph = [this](QChar c) {
            return (c.unicode() >= 0xF020 && c.unicode() <= 0xF0FF) ||
                   (symbolFont_ && c.unicode() >= 0x20 && c.unicode() <= 0xFF);
        };
        // Declared outside the block because `t` refers to its text afterwards.
        QString mapped;
        if (std::any_of(t.begin(), t.end(), glyph)) {
            mapped = t.toString();
            for (QChar& c : mapped)
                if (glyph(c))
                    c = MapGlyphToUnicode(c, a.font);
            t = mapped;
        }
        // Text with equal attributes extends the last run, so a word that arrives character by
        // character ends up as one run.
        if (!items.empty() && items.back().kind == Inline::Text && items.back().attr == a)
            items.back().text += t;
        else
            items.push_back(Inline::Run(t.toString(), a));
    }

    // ----------------------------------------------------- control words

    void ControlWord()
    {
        // Reads one control from the backslash on: an escaped byte, an escaped character, a
        // control symbol or a word with an optional number.
        ++pos_; // the backslash
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        // Collected bytes are not flushed here: the two halves of a two-byte character often come
        // as two escapes and must be decoded together.
        if (c == '\'') {
            ++pos_;
            if (pos_ + 2 > in_.size()) {
                pos_ = in_.size();
                return;
            }
            bool ok = false;
            const int b = in_.mid(pos_, 2).toInt(&ok, 16);
            pos_ += 2;
            // Two characters that are no hexadecimal number are consumed without giving any text.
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
        // Any other control may change font or destination, so the bytes before it are decoded
        // first.
        FlushBytes();
        skipTrail_ = 0;
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            if (c == '*') {
                // Remembers \* for the next word; fresh_ stays set, so that the word still counts
                // as the first in its group.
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
            // A backslash at the end of a line means the same as \par.
            case '\n': case '\r':
                Word("par", false, 0);
                break;
            default: // \- optional hyphen, \| and \: index marks
                break;
            }
            return;
        }
        const qsizetype wStart = pos_;
        // The name is limited to 40 letters; the letters beyond are read as text.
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
        // At most ten digits are taken, which a long long holds with ease.
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) && pos_ - nStart < 10) {
            param = param * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        hasParam = pos_ > nStart;
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])))
            ++pos_; // digits past ten are ignored
        if (neg)
            param = -param;
        // The value fits an int with room to spare after this, so the cast below loses nothing.
        param = std::clamp<long long>(param, -(1LL << 30), 1LL << 30);
        // One space after a word belongs to the word; a second one is text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        const bool star = star_;
        star_ = false;
        // Must be handled before anything else, even in skipped groups: the bytes may contain
        // braces and backslashes, which would upset the group count. The length is checked against
        // what is left of the text.
        if (word == "bin" && hasParam) { // binary data, also in skipped groups
            if (param < 0 || param > in_.size() - pos_)
                Fail(QStringLiteral("\\bin-Länge reicht über das Textende"));
            if (St().dest == Dest::Pict)
                pictBin_ = in_.mid(pos_, param);
            pos_ += param;
            skipChars_ = std::max(0, skipChars_ - 1);
            return;
        }
        // A control word counts as one fallback character; another \u is no
        // fallback but a character of its own (the second half of a pair).
        if (skipChars_ > 0 && word != "u") {
            --skipChars_;
            return;
        }
        skipChars_ = 0;
        // Taken over before it is cleared: Word needs to know whether this word opens its group.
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

    // The tests depend on their order. Words that open a destination come first, then each special
    // destination takes its words and returns; section, paragraph and character words are reached
    // only by text and field instructions. A new word has to be placed with that in mind.
    void Word(const QByteArray& w, bool hasParam, int v, bool star = false, bool fresh = true)
    {
        GroupState& s = St();
        // A switch without a number means on: \b sets bold, \b0 clears it.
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
        // In a skipped group the remaining words have no effect.
        if (s.dest == Dest::Skip)
            return;
        // The count of fallback characters belongs to the group and is inherited by groups inside
        // it.
        if (w == "uc") { s.uc = std::clamp(v, 0, 10); return; }
        if (w == "u") { // any value reads as its 16 bits: negative ones as written by older writers
            // -10179 becomes D83D, the first half of a pair; Char waits for the second.
            Char(QChar(static_cast<char16_t>(static_cast<unsigned>(v) & 0xFFFF)), 0);
            // Set after the character was delivered, so that only what follows is skipped.
            skipChars_ = s.uc;
            return;
        }
        // Nothing in this group is text; only its font and size are used, further below.
        if (w == "defchp" && s.dest == Dest::Text) { s.dest = Dest::DefChp; return; }
        if (w == "listtable") { s.dest = Dest::ListTable; return; }
        if (w == "listoverridetable") { s.dest = Dest::ListOverrides; return; }
        if (fresh && (w == "list" || w == "listoverride") && (s.dest == Dest::Text || s.dest == Dest::FldRslt)) {
            // A list definition out of its table (some writers leave the
            // table's group out) is read where it stands: its level texts
            // and its name are never the document's text.
            s.dest = w == "list" ? Dest::ListTable : Dest::ListOverrides;
            ListWord(w, v);
            return;
        }
        // Here `on` is passed, so that a word such as \levellegal without a number counts as 1.
        if (s.dest == Dest::ListTable || s.dest == Dest::ListOverrides || s.dest == Dest::LevelText) {
            ListWord(w, on);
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
            // The destination stays as it is; the mark alone makes AddText put the text aside.
            s.label = true;
            if (!f_.hasLabel)
                f_.label.clear();
            return;
        }
        // Objects show their result, shapes their picture or text, or else
        // the writer's fallback.
        if (w == "object") { s.dest = Dest::Object; return; }
        // The result of an embedded object is ordinary text again; the object's data around it is
        // not shown.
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
            // Remembers for this shape whether its picture or text was shown; \shprslt is skipped
            // then, or the content would appear twice.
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
            // A field inside a skipped or collecting destination creates nothing.
            if (s.dest != Dest::Text && s.dest != Dest::FldRslt)
                return;
            s.fieldGroup = true;
            ++fieldDepth_;
            // The instruction, its attributes and the form data belong to the field that opens
            // now.
            fieldInst_.clear();
            instChrSet_ = false;
            resultSeen_ = false;
            form_ = FormData{};
            return;
        }
        if (w == "formfield" && s.dest == Dest::FldInst) {
            s.dest = Dest::FormField;
            return;
        }
        if (s.dest == Dest::FormField || s.dest == Dest::FormPart) {
            FormWord(w, v);
            return;
        }
        // \fldinst and \fldrslt count only in a group directly inside a \field group.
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
        // The picture in this group replaces the one before it only when that is an EMF;
        // EndPicture decides.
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
            // Only between rows: with cells already read the name belongs to the row in progress.
            // EndTable keeps two tables apart that follow each other directly.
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
        // The words of RtfWriter::Write with their kind and range; a new range has to be added in
        // both places.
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
            // Headers belong to the section itself. One that comes inside another flow, or beyond
            // the limit of 64, is skipped with its group.
            if (!diversions_.empty() || s.dest != Dest::Text) {
                s.dest = Dest::Skip;
                return;
            }
            Section& sec = doc_.sections.back();
            if (sec.headers.size() >= 64) {
                s.dest = Dest::Skip;
                return;
            }
            // The header is stored first, as the diversion keeps a pointer to its blocks. No
            // header can be added while a diversion is open, so the list does not move under it.
            sec.headers.push_back(HeaderFooter{h->second.first, h->second.second, {}});
            BeginDiversion(Diversion::Header, &sec.headers.back().blocks);
            // The paragraph attributes of the surrounding text do not hold in the header.
            s.par = ParState{};
            return;
        }
        if (w == "footnote") {
            // A note inside a note is skipped.
            if (s.dest != Dest::Text || Diverted(Diversion::Note)) {
                s.dest = Dest::Skip;
                return;
            }
            BeginDiversion(Diversion::Note, &notes_);
            s.par = ParState{};
            return;
        }
        if (w == "ftnalt") {
            for (auto d = diversions_.rbegin(); d != diversions_.rend(); ++d)
                if (d->kind == Diversion::Note) {
                    d->endnote = true;
                    break;
                }
            return;
        }
        if (w == "chftn") {
            if (s.dest == Dest::Text || s.dest == Dest::FldRslt) {
                // Footnotes and endnotes count apart. The mark in the text
                // comes before its note: whether that is an endnote shows
                // right after the note's \footnote.
                bool endnote = false;
                if (const Diversion* note = LastNote()) {
                    // Inside a note the mark repeats the note's own number, so nothing is counted
                    // up there; only the mark in the running text counts.
                    endnote = note->endnote;
                } else {
                    endnote = NextNoteIsEndnote();
                    ++(endnote ? endnoteNumber_ : footnoteNumber_);
                }
                const int n = std::max(1, endnote ? endnoteNumber_ : footnoteNumber_);
                const int nfc = endnote ? endnoteFormat_ : footnoteFormat_;
                AddText(nfc == 0 ? QString::number(n) : FormatListNumber(n, nfc));
            }
            return;
        }
        // The number formats by word: whether the word is for endnotes, and the code
        // FormatListNumber takes.
        static const std::map<QByteArray, std::pair<bool, int>> noteFormats = {
            {"ftnnar", {false, 0}},   {"ftnnrlc", {false, 2}},  {"ftnnruc", {false, 1}},
            {"ftnnalc", {false, 4}},  {"ftnnauc", {false, 3}},  {"aftnnar", {true, 0}},
            {"aftnnrlc", {true, 2}},  {"aftnnruc", {true, 1}},  {"aftnnalc", {true, 4}},
            {"aftnnauc", {true, 3}}};
        if (auto it = noteFormats.find(w); it != noteFormats.end()) {
            (it->second.first ? endnoteFormat_ : footnoteFormat_) = it->second.second;
            return;
        }
        if (w == "nesttableprops" && (s.dest == Dest::Text || s.dest == Dest::FldRslt)) {
            // A nested row's definitions: the outer row's stand aside meanwhile.
            s.nestProps = true;
            // EndGroup brings the outer row's definitions back when this group closes, after
            // \nestrow has used the nested ones.
            outerRow_ = std::move(rd_);
            rd_ = RowDefs{};
            return;
        }
        if (w == "kvxnesttable" && (s.dest == Dest::Text || s.dest == Dest::FldRslt)) {
            s.dest = Dest::NestName;
            pendingText_.clear();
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
            // The bare access enters the number into the table, so the font is known even before
            // its name is complete.
            if (w == "f") { entryFont_ = v; fontNames_[v]; }
            if (w == "fcharset" && entryFont_ >= 0) fontCharset_[entryFont_] = v;
            if (w == "cpg" && entryFont_ >= 0 && v > 0) fontCodePage_[entryFont_] = v;
            return;
        }
        if (s.dest == Dest::ColorTable) {
            // colorSet_ tells a black entry (\red0\green0\blue0) from an empty one.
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
            // Paragraph words are tried first; what ParWord does not know goes to CharWord as a
            // character attribute of the style.
            if (ParWord(w, hasParam, v, entryPar_))
                return;
            CharWord(w, v, on, entryChr_);
            return;
        }
        // Only the font and the size are taken from the defaults group; its other words have no
        // effect.
        if (s.dest == Dest::DefChp) { // the document's default character attributes
            if (w == "f" || w == "fs")
                CharWord(w, v, on, doc_.defaultChar);
            return;
        }
        if (s.dest != Dest::Text && s.dest != Dest::FldRslt && s.dest != Dest::FldInst)
            return;
        // Document and section.
        if (w == "ansicpg") { if (v > 0) ansiCp_ = v; return; }
        // The four character set words set the document's code page; an \ansicpg after them
        // replaces it.
        if (w == "ansi") { ansiCp_ = 1252; return; }
        if (w == "mac") { ansiCp_ = 10000; return; }
        if (w == "pc") { ansiCp_ = 437; return; }
        if (w == "pca") { ansiCp_ = 850; return; }
        if (w == "deff") { deff_ = v; return; }
        if (w == "deftab") { if (v > 0) doc_.defaultTab = std::clamp(v, 1, 31680); return; }
        // Stored twice: for the current section and in docW_ and its neighbours, from which \sect
        // fills the sections that follow.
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
        // From here up to the next \pard or \plain the character words describe the document's
        // default. It starts empty, so that exactly what is written counts, and defaultSet_ keeps
        // Read from replacing the font by that of \deff.
        if (w == "kvxdef") { inDefault_ = true; defaultSet_ = true; doc_.defaultChar = CharAttr{}; return; }
        if (w == "sbknone" || w == "sbkcol" || w == "sbkpage" || w == "sbkeven" || w == "sbkodd" || w == "sectd") {
            // Section words inside a header, note or text box do not concern the section.
            if (!diversions_.empty())
                return;
            // A column break starts a new page: the layout has one column.
            continuous_.back() = w == "sbknone";
            CurSection().start = w == "sbkeven" ? SectionStart::EvenPage
                                 : w == "sbkodd" ? SectionStart::OddPage
                                                 : SectionStart::NewPage;
            return;
        }
        // The open paragraph and table must be finished first, while sink still points to the
        // section they belong to.
        if (w == "sect") {
            if (!diversions_.empty())
                return;
            FlushPending();
            EndTable();
            Section next;
            // The new section starts with the document's page sizes. For the margins -1 means not
            // given, since 0 is a valid margin; a width or height of 0 counts as not given.
            if (docW_ > 0) next.pageWidth = PageLen(docW_, 720);
            if (docH_ > 0) next.pageHeight = PageLen(docH_, 720);
            if (docMl_ >= 0) next.marginLeft = PageLen(docMl_, 0);
            if (docMr_ >= 0) next.marginRight = PageLen(docMr_, 0);
            if (docMt_ >= 0) next.marginTop = PageLen(docMt_, 0);
            if (docMb_ >= 0) next.marginBottom = PageLen(docMb_, 0);
            // At the limit no more sections are made, and the text goes on in the last one.
            if (doc_.sections.size() >= 10000)
                return;
            doc_.sections.push_back(next);
            continuous_.push_back(false);
            // Adding a section may move the others in memory, so the pointer is set anew.
            f_.sink = &doc_.sections.back().body;
            return;
        }
        if (w == "titlepg" || w == "lndscpsxn")
            return;
        // Paragraph structure.
        if (w == "par") { FlushParagraph(false); return; }
        if (w == "pard") {
            s.par = ParState{};
            // Between the cells of a row a paragraph stays in the table.
            s.par.inTable = !f_.cells.empty();
            // The words for the default attributes end where paragraphs begin.
            inDefault_ = false;
            return;
        }
        if (w == "plain") {
            s.chr = CharAttr{};
            // Without a font number of its own the group falls back to \deff for the code page
            // too.
            s.font = -1;
            inDefault_ = false;
            return;
        }
        if (w == "intbl") { s.par.inTable = true; return; }
        // The depth is limited; BlocksAtDepth opens one nested table per level, so an absurd
        // number would otherwise cost memory.
        if (w == "itap") { s.par.itap = std::clamp(v, 0, kMaxTableDepth); return; }
        if (w == "cell") { Cell(); return; }
        if (w == "nestcell") { NestCell(); return; }
        if (w == "nestrow") { NestRow(); return; }
        if (w == "chpgn") {
            // "1" is only the text until the object is filled in for a page.
            Inline page = Inline::Object(QStringLiteral("PAGE"), {}, {}, QStringLiteral("1"));
            page.attr = s.chr;
            Items().push_back(std::move(page));
            return;
        }

        if (w == "row") { EndRow(); return; }
        if (w == "trowd") { BeginRowDefs(); return; }
        if (w == "s") {
            // An unknown style number clears the style.
            s.par.style = styleNames_.count(v) ? styleNames_[v] : QString();
            return;
        }
        if (w == "ls") { s.par.attrs[kListOverride] = v; return; }
        // Levels count from 0 to 8, which keeps the value a valid index into the counters.
        if (w == "ilvl") { s.par.attrs[kListLevel] = std::clamp(v, 0, 8); return; }
        // Line and page breaks are kept as characters in the text, the same ones that
        // RtfWriter::Text turns back into \line and \page.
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
            // Alignment and leader are consumed by this tab stop and reset, so the next one starts
            // as a plain left tab.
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
        // The number is kept beside the font's name because the code page of the bytes depends on
        // it.
        if (w == "f")
            s.font = v;
        if (inDefault_) {
            CharWord(w, v, on, doc_.defaultChar);
            return;
        }
        CharWord(w, v, on, s.chr);
    }

    // Page sizes and margins stay between `lo` and 200000 twips; 720 as the lower limit for width
    // and height keeps a page at least half an inch wide and high.
    static int PageLen(int v, int lo)
    {
        return std::clamp(v, lo, 200000);
    }

    Section& CurSection() { return doc_.sections.back(); }

    // Paragraph attributes; answers whether the word was one.
    bool ParWord(const QByteArray& w, bool hasParam, int v, AttrSet& a)
    {
        // Attributes that take the word's number as it is. \kvxlh is among them because it already
        // holds per cent.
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
        // \slmult may come after \sl, so both wait under negative keys until FinishAttrs can judge
        // them together.
        if (w == "sl") { a[kSl] = std::clamp(v, -31680, 31680); return true; }
        if (w == "slmult") { a[kSlMult] = v; return true; }
        if (w == "cbpat") { a[BGColor] = ColorAt(v); return true; }
        // \shading2500 becomes 25 per cent.
        if (w == "shading") { a[ShadingValue] = std::clamp(v / 100, 0, 100); return true; }
        static const std::map<QByteArray, int> sides = {{"brdrl", 1}, {"brdrt", 2}, {"brdrr", 4}, {"brdrb", 8}};
        if (auto it = sides.find(w); it != sides.end()) {
            // The sides come as single words and add up in one value of bits, the one
            // RtfWriter::Borders reads.
            a[BorderFlags] = AttrValue(a, BorderFlags) | it->second;
            return true;
        }
        if (w == "brdrw") {
            a[BorderWidth] = std::clamp(v, 0, 1440);
            return true;
        }
        // The line's style is not kept, but the words count as known.
        if (w == "brdrs" || w == "brdrdb" || w == "brdrth")
            return true;
        // "\kvxa" and an attribute's name set that attribute directly. A name that is not known is
        // dropped, yet still counts as handled, so it does not reach CharWord.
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
            // Exact values from our own words win over the ones worked out here. \sl360 with
            // \slmult1 gives 360 * 100 / 240 = 150 per cent; \sl-300 stays a line spacing of -300.
            if (v != 0 && !a.count(LineHeight) && !a.count(LineSpacing)) {
                if (multiple && v > 0)
                    a[LineHeight] = std::clamp(v * 100 / 240, 10, 1000);
                else
                    a[LineSpacing] = v;
            }
        }
        // Removes the negative keys in one go: the set is ordered by code, so they lie before the
        // first code from 0 on. The list keys go too, which is why ListLabel must run before this.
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
        // A number missing from the font table gives an empty name, that is the inherited font.
        if (w == "f") { c.font = fontNames_.count(v) ? fontNames_[v] : QString(); return; }
        // Half points to hundredths of a point: \fs24 gives 1200.
        if (w == "fs") { c.size = std::clamp(v, 1, 3276) * 50; return; }
        if (w == "kvxsize") { c.size = std::clamp(v, 1, 100000); return; }
        if (w == "b") { flag(csBold); return; }
        if (w == "i") { flag(csItalic); return; }
        if (w == "ul") { flag(csUnderline); return; }
        // Ends both kinds of underlining.
        if (w == "ulnone") { c.style &= ~(csUnderline | csDoubleUnderline); return; }
        if (w == "uldb") { flag(csDoubleUnderline); return; }
        if (w == "strike") { flag(csStrikeOut); return; }
        // Raised and lowered text exclude each other, so each word clears the other's bit.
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
        // The index is the number from the file itself, as the automatic colour takes place 0 in
        // colors_.
        return colors_[index];
    }

    // ----------------------------------------------------------- lists

    void ListWord(const QByteArray& w, int v)
    {
        GroupState& s = St();
        // Words inside a label's text carry no meaning; the text itself arrives through Deliver.
        if (s.dest == Dest::LevelText)
            return;
        // Override groups nest: \listoverride, in it one \lfolevel per level, in that maybe a
        // \listlevel. lfoLevel is inherited by the inner groups and tells them which level they
        // describe.
        if (s.dest == Dest::ListOverrides) {
            if (w == "listoverride") {
                s.listGroup = true;
                curOverride_ = OverrideDef{};
                curOverrideLs_ = 0;
                levelTarget_ = nullptr;
            } else if (w == "listid" && s.lfoLevel < 0) {
                curOverride_.listId = v;
            } else if (w == "ls" && s.lfoLevel < 0) {
                curOverrideLs_ = v;
            } else if (w == "lfolevel") {
                // The override of the next level: a new start, a new format or both.
                s.lfoLevel = curOverride_.levels++;
                levelTarget_ = nullptr;
            } else if (s.lfoLevel >= 0 && s.lfoLevel < 9) {
                if (w == "listoverridestartat") {
                    s.lfoStart = true;
                } else if (w == "listoverrideformat") {
                    s.lfoFormat = true;
                } else if (w == "listlevel") {
                    // The pointer goes into a map, whose elements stay in place when further
                    // levels are added. Without \listoverrideformat the level's words are ignored,
                    // apart from a new start.
                    levelTarget_ = s.lfoFormat ? &curOverride_.formats[s.lfoLevel] : nullptr;
                } else if (w == "levelstartat" && s.lfoStart) {
                    // A start counts only after \listoverridestartat; if a new format is being
                    // read for the level, it gets the same start.
                    curOverride_.startAt[s.lfoLevel] = v;
                    if (levelTarget_)
                        levelTarget_->start = v;
                } else if (levelTarget_) {
                    LevelWord(*levelTarget_, w, v);
                }
            }
            return;
        }
        // -1 marks a list whose \listid has not been read yet.
        if (w == "list") { s.listGroup = true; curList_ = {ListDef{}, -1}; levelTarget_ = nullptr; return; }
        if (w == "listid") { curList_.second = v; return; }
        if (w == "listname") { s.dest = Dest::Skip; return; }
        if (w == "listlevel") {
            // A list has nine levels at most; the group of a further one is skipped.
            if (curList_.first.levels.size() < 9) {
                curList_.first.levels.push_back(ListLevel{});
                // Replaced with each new level, since adding one may move the earlier ones.
                levelTarget_ = &curList_.first.levels.back();
            } else {
                s.dest = Dest::Skip;
            }
            return;
        }
        if (levelTarget_)
            LevelWord(*levelTarget_, w, v);
    }

    // Shared by the levels of lists and the new formats of overrides. The text goes through a
    // destination of its own; the positions of the numbers are skipped, as the text shows them by
    // its characters 0 to 8.
    void LevelWord(ListLevel& l, const QByteArray& w, int v)
    {
        GroupState& s = St();
        if (w == "levelnfc" || w == "levelnfcn") l.nfc = v;
        else if (w == "levelstartat") l.start = v;
        else if (w == "levelfollow") l.follow = v;
        else if (w == "levelnorestart") l.noRestart = v != 0;
        else if (w == "levellegal") l.legal = v != 0;
        else if (w == "f") l.font = v;
        else if (w == "leveltext") { s.dest = Dest::LevelText; pendingText_.clear(); }
        else if (w == "levelnumbers") s.dest = Dest::Skip;
    }

    void PnWord(const QByteArray& w, int v)
    {
        GroupState& s = St();
        // The texts before and after the number are groups of their own; pnText tells EndGroup
        // which one has ended.
        if (w == "pntxtb" || w == "pntxta") {
            s.dest = Dest::PnText;
            s.pnText = w == "pntxtb" ? 1 : 2;
            pendingText_.clear();
            return;
        }
        if (s.dest == Dest::PnText)
            return;
        // Level 10 stands for a bullet, which shows no number and is not counted.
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

    // Looks up without inserting, so an unknown number leaves the table as it is.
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
        // The flow is cleared at once, so that the label cannot turn up again at the next
        // paragraph, whichever way this one goes.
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
            // \ls leads to an override, that to a list. If either is missing or the list lacks the
            // level, the label as written in the file is used.
            auto ov = overrides_.find(ls->second);
            auto def = ov == overrides_.end() ? lists_.end() : lists_.find(ov->second.listId);
            if (def != lists_.end() && level < static_cast<int>(def->second.levels.size())) {
                // The list's levels with the override's new formats and starts.
                std::vector<ListLevel> levels = def->second.levels;
                // Works on a copy of the levels, so the list itself stays unchanged for its other
                // overrides.
                const OverrideDef& o = ov->second;
                for (const auto& [k, l] : o.formats)
                    if (k < static_cast<int>(levels.size()))
                        levels[k] = l;
                for (const auto& [k, v] : o.startAt)
                    if (k < static_cast<int>(levels.size()))
                        levels[k].start = v;
                // Overrides of one list count together; one that starts
                // again or formats anew counts on its own.
                const bool own = !o.startAt.empty() || !o.formats.empty();
                auto& count = listCounters_[{own, own ? ls->second : o.listId}];
                // Nine counters; 0 means that the level has not been counted yet.
                count.resize(9, 0);
                // A deeper level can come before its higher ones; these then count as begun, so
                // that their numbers can be shown.
                for (int k = 0; k < level; ++k)
                    if (count[k] == 0)
                        count[k] = levels[k].start;
                // With starts of 1, paragraphs on levels 0, 1, 1, 0, 1 get 1, 1.1, 1.2, 2, 2.1:
                // the step back to level 0 clears the counter of level 1 in the loop below.
                count[level] = count[level] == 0 ? levels[level].start : count[level] + 1;
                for (int k = level + 1; k < 9; ++k)
                    if (k >= static_cast<int>(levels.size()) || !levels[k].noRestart)
                        count[k] = 0;
                const ListLevel& l = levels[level];
                // Characters 0 to 8 are replaced by the number of that level, later ones are text
                // as they stand. For "1.2)" the text holds the characters 0, ".", 1 and ")".
                for (QChar c : l.text) {
                    const int n = c.unicode();
                    if (n < 9 && n < static_cast<int>(levels.size()))
                        text += FormatListNumber(count[n], l.legal && levels[n].nfc != 23 ? 0 : levels[n].nfc);
                    else if (n >= 9)
                        text += c;
                }
                // What separates the label from the text: a tab, a blank or nothing.
                text += l.follow == 0 ? QStringLiteral("\t") : l.follow == 1 ? QStringLiteral(" ") : QString();
                font = l.font;
                understood = true;
            }
            // A paragraph of a new-style list ends the old-style numbering before it.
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
                // The first paragraph of a level shows the start value, each further one adds 1.
                // Deeper levels begin again after it.
                pnCount_[d.level] = pnCount_[d.level] == 0 ? d.fmt.start : pnCount_[d.level] + 1;
                for (int k = d.level + 1; k < 10; ++k)
                    pnCount_[k] = 0;
            }
            text = d.before + (d.level < 10 ? FormatListNumber(pnCount_[d.level], d.fmt.nfc) : QString()) +
                   d.after + QStringLiteral("\t");
            font = d.fmt.font;
            understood = true;
        } else {
            // A paragraph without any list ends the old-style numbering. The counters of \ls lists
            // are left alone, so such a list goes on after a break.
            pnCount_.assign(11, 0);
            lastPn_ = -1;
        }
        if (understood) {
            const QString fontName = FontName(font);
            const QString mapped = MapGlyphs(text, fontName);
            // The label looks like the start of the paragraph's text, or like the group's state
            // when the paragraph is empty.
            CharAttr a = p.items.empty() ? St().chr : p.items.front().attr;
            // A symbol font is not taken over, since MapGlyphs has already turned its characters
            // into Unicode ones.
            if (!IsGlyphFont(fontName) && !fontName.isEmpty())
                a.font = fontName;
            label = {Inline::Run(mapped, a)};
        } else if (!hasLabel) {
            return;
        }
        // The label's length is needed after the insertion to find the seam between label and
        // text.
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
        // A shape's properties are pairs of groups: \sn gives the name and \sv the value. The name
        // stays in shapeProp_ until its value comes.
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
            // Box text gathers in boxes_; FlushParagraph puts it after the paragraph the shape
            // stands in.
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
        // The table's name is not cleared here: MakeRow takes it over and clears it.
        rd_.cells.clear();
        rd_.pendingCell.clear();
        rd_.row.clear();
        rd_.table.clear();
        rd_.align = 0;
    }

    // Answers whether the word belongs to a row or cell. It is asked before ParWord, because
    // \brdrw after a cell's border is the cell's.
    bool RowWord(const QByteArray& w, bool hasParam, int v)
    {
        // Known words whose values are not used; \clvertalt is the default and needs no attribute.
        if (w == "trgaph" || w == "trleft" || w == "clftsWidth" || w == "clwWidth" || w == "trftsWidth" ||
            w == "trwWidth" || w == "clvertalt" || w == "clpadfl" || w == "clpadft" || w == "clpadfr" ||
            w == "clpadfb")
            return true;
        if (w == "trqc") { rd_.align = 8; return true; }
        if (w == "trqr") { rd_.align = 16; return true; }
        if (w == "trrh") {
            // A negative height is exact and sets both limits: \trrh-500 gives a minimum and a
            // maximum of 500.
            if (v < 0) {
                rd_.row[BoxMinHeight] = -v;
                rd_.row[BoxMaxHeight] = -v;
            } else if (v > 0) {
                rd_.row[BoxMinHeight] = v;
            }
            return true;
        }
        if (w == "clvertalc") { rd_.pendingCell[VertAlignment] = 1; return true; }
        if (w == "clvertalb") { rd_.pendingCell[VertAlignment] = 2; return true; }
        if (w == "clvmgf") { rd_.pendingCell[RowMerged] = 1; return true; }
        if (w == "clvmrg") { rd_.pendingCell[RowMerged] = 2; return true; }
        if (w == "cltxbtlr") { rd_.pendingCell[TextRotation] = 90; return true; }
        if (w == "cltxtbrl") { rd_.pendingCell[TextRotation] = 270; return true; }
        if (w == "clcbpat") { rd_.pendingCell[BGColor] = ColorAt(v); return true; }
        if (w == "clshdng") { rd_.pendingCell[ShadingValue] = std::clamp(v / 100, 0, 100); return true; }
        if (w == "clpadl") { rd_.pendingCell[PaddingLeft] = std::clamp(v, 0, 31680); return true; }
        if (w == "clpadr") { rd_.pendingCell[PaddingRight] = std::clamp(v, 0, 31680); return true; }
        if (w == "clpadt") { rd_.pendingCell[PaddingTop] = std::clamp(v, 0, 31680); return true; }
        if (w == "clpadb") { rd_.pendingCell[PaddingBottom] = std::clamp(v, 0, 31680); return true; }
        static const std::map<QByteArray, int> sides = {
            {"clbrdrl", 1}, {"clbrdrt", 2}, {"clbrdrr", 4}, {"clbrdrb", 8}};
        if (auto it = sides.find(w); it != sides.end()) {
            rd_.pendingCell[BorderFlags] = AttrValue(rd_.pendingCell, BorderFlags) | it->second;
            rd_.cellBorderContext = true;
            return true;
        }
        // Our own words for cells, rows and tables differ in the fourth letter. An unknown
        // attribute name is dropped but counts as handled.
        if (w.startsWith("kvxc") && hasParam) {
            const int code = AttrCodeOf(QString::fromLatin1(w.mid(4)));
            if (code >= 0)
                rd_.pendingCell[code] = v;
            return true;
        }
        if (w.startsWith("kvxr") && hasParam) {
            const int code = AttrCodeOf(QString::fromLatin1(w.mid(4)));
            if (code >= 0)
                rd_.row[code] = v;
            return true;
        }
        if (w.startsWith("kvxt") && hasParam) {
            const int code = AttrCodeOf(QString::fromLatin1(w.mid(4)));
            if (code >= 0)
                rd_.table[code] = v;
            return true;
        }
        if (w == "brdrw" && rd_.cellBorderContext) {
            rd_.pendingCell[BorderWidth] = std::clamp(v, 0, 1440);
            return true;
        }
        if (w == "cellx") {
            if (rd_.cells.size() >= 1000)
                return true;
            CellDef def;
            def.right = std::clamp(v, 0, 1 << 22);
            def.attrs = rd_.pendingCell;
            // The width is the distance to the edge before: \cellx2000\cellx5000 gives 2000 and
            // 3000. A width from our own word takes precedence, and edges that do not rise still
            // give 20 twips.
            const int left = rd_.cells.empty() ? 0 : rd_.cells.back().right;
            if (!def.attrs.count(COLWIDTH))
                def.attrs[COLWIDTH] = std::max(20, def.right - left);
            rd_.cells.push_back(def);
            rd_.pendingCell.clear();
            rd_.cellBorderContext = false;
            return true;
        }
        return false;
    }

    void Cell()
    {
        // Depth 1 is forced, so the paragraph lands in the outer table's cell even without \intbl.
        // Nested tables still open are closed by that.
        FlushParagraph(true, 1);
        // Beyond the limit the cell's content is dropped; the clearing below covers that case too.
        if (f_.cells.size() < 10000)
            f_.cells.push_back(std::move(f_.cellBlocks));
        f_.cellBlocks.clear();
    }

    // The end of a cell of a nested table (\nestcell).
    void NestCell()
    {
        // At least 2, even when \itap is missing. FlushParagraph opens the level if needed, which
        // makes the access to f_.nest below valid.
        const int depth = std::max(2, DepthOf(St().par, true));
        FlushParagraph(true, depth);
        NestLevel& n = f_.nest[static_cast<size_t>(depth) - 2];
        if (n.cells.size() < 10000)
            n.cells.push_back(std::move(n.cellBlocks));
        n.cellBlocks.clear();
    }

    // The end of a nested row (\nestrow): the deepest open nested table's.
    void NestRow()
    {
        if (f_.nest.empty() || f_.nest.back().cells.empty())
            return;
        NestLevel& n = f_.nest.back();
        // rd_ holds the nested row's definitions here, as \nestrow stands inside their group.
        if (n.table.rows.size() < 100000)
            n.table.rows.push_back(MakeRow(n.cells, n.table, rd_));
        n.cells.clear();
    }

    // The cells read as the model's row, with the widths and attributes of
    // the row definitions.
    static Row MakeRow(std::vector<std::vector<Block>>& cells, Table& table, RowDefs& defs)
    {
        // The name is used up by the first row after it, so that it does not pass to a later
        // table.
        if (!defs.tableName.isEmpty()) {
            table.name = defs.tableName;
            defs.tableName.clear();
        }
        for (const auto& [k, v] : defs.table)
            table.attrs[k] = v;
        if (defs.align)
            table.attrs[BoxAlign] = defs.align;
        Row row;
        row.attrs = defs.row;
        for (size_t i = 0; i < cells.size(); ++i) {
            wp::Cell c;
            // Cells and definitions are matched by their place. Definitions without a cell are not
            // used; three cells without any definition get 9638 / 3 = 3212 twips each.
            if (i < defs.cells.size())
                c.attrs = defs.cells[i].attrs;
            else // more cells than \cellx: as wide as the last, or a share of the line
                c.attrs[COLWIDTH] = defs.cells.empty() ? std::max(20, 9638 / static_cast<int>(cells.size()))
                                                       : AttrValue(defs.cells.back().attrs, COLWIDTH, 1440);
            c.blocks = std::move(cells[i]);
            // A cell's last paragraph mark after a table in it (and maybe
            // empty paragraphs) is no paragraph of its own.
            if (c.blocks.size() >= 2 && c.blocks.back().kind == Block::Par && c.blocks.back().par.items.empty()) {
                // The counterpart of RtfWriter::CellBlocks: starts at the block before the last
                // and goes back over empty paragraphs; if a table is met first, the closing
                // paragraph goes.
                for (auto b = c.blocks.rbegin() + 1; b != c.blocks.rend(); ++b) {
                    if (b->kind == Block::Tab) {
                        c.blocks.pop_back();
                        break;
                    }
                    if (!b->par.items.empty())
                        break;
                }
            }
            row.cells.push_back(std::move(c));
        }
        cells.clear();
        return row;
    }

    void EndRow()
    {
        // Nested tables have to end first, as they become blocks of the cell that may still be
        // open.
        CloseNested(0);
        // Text left without \cell at the end of the row becomes its last cell instead of being
        // lost.
        if (!f_.cellBlocks.empty())
            Cell();
        if (!f_.tableOpen) {
            f_.table = Table{};
            f_.tableOpen = true;
        }
        // Made even when the table is full, since it also empties the cells for the next row.
        Row row = MakeRow(f_.cells, f_.table, rd_);
        if (f_.table.rows.size() < 100000)
            f_.table.rows.push_back(std::move(row));
    }

    void EndTable()
    {
        CloseNested(0);
        // A row without \row at the end of the table still counts.
        if (!f_.cellBlocks.empty() || !f_.cells.empty())
            EndRow();
        if (f_.tableOpen) {
            f_.sink->push_back(Block::Of(std::move(f_.table)));
            f_.table = Table{};
            f_.tableOpen = false;
        }
    }

    // Ends the nested tables deeper than `keep` levels; a row left open (no
    // \nestrow) ends with the cells it has.
    void CloseNested(size_t keep)
    {
        // Goes from the innermost table outwards, as each one becomes a block in the cell of the
        // table around it.
        while (f_.nest.size() > keep) {
            NestLevel& n = f_.nest.back();
            if (!n.cellBlocks.empty())
                n.cells.push_back(std::move(n.cellBlocks));
            if (!n.cells.empty()) {
                // Empty definitions: those of an unfinished nested row never came, and the outer
                // row's do not fit it.
                RowDefs none;
                n.table.rows.push_back(MakeRow(n.cells, n.table, none));
            }
            Table t = std::move(n.table);
            f_.nest.pop_back();
            // A nested level that never got a row leaves no empty table behind.
            if (!t.rows.empty()) {
                std::vector<Block>& parent = f_.nest.empty() ? f_.cellBlocks : f_.nest.back().cellBlocks;
                parent.push_back(Block::Of(std::move(t)));
            }
        }
    }

    // The table depth a paragraph belongs to: \itap, else 1 in a table.
    static int DepthOf(const ParState& ps, bool cellEnd)
    {
        // A depth written with \itap wins over the mere mark of being in a table.
        const int d = ps.itap > 0 ? ps.itap : (ps.inTable || cellEnd) ? 1 : 0;
        return std::min(d, kMaxTableDepth);
    }

    // The blocks a paragraph of that table depth goes to: the body or a
    // cell of the table (nested) at that depth. Deeper nested tables end.
    std::vector<Block>& BlocksAtDepth(int depth)
    {
        CloseNested(static_cast<size_t>(std::max(0, depth - 1)));
        // A paragraph outside tables ends the open one, so the table reaches the sink before the
        // paragraph.
        if (depth == 0) {
            EndTable();
            return *f_.sink;
        }
        // A name was read for this depth and the table there is between two rows, so a new table
        // begins and the old one is closed.
        if (depth >= 2 && nestBreak_ && static_cast<int>(f_.nest.size()) >= depth - 1 &&
            f_.nest[depth - 2].cells.empty() && f_.nest[depth - 2].cellBlocks.empty())
            CloseNested(static_cast<size_t>(depth - 2)); // a table of its own right after the last
        // A jump by several depths opens the levels in between as well. After this f_.nest holds
        // exactly depth - 1 levels for a depth of 1 or more.
        while (static_cast<int>(f_.nest.size()) < depth - 1)
            f_.nest.emplace_back();
        if (depth >= 2 && nestBreak_) {
            f_.nest.back().table.name = nestName_;
            nestBreak_ = false;
        }
        return depth == 1 ? f_.cellBlocks : f_.nest[static_cast<size_t>(depth) - 2].cellBlocks;
    }

    // Ends a paragraph that has content but no \par (before a section
    // break, at the end of a header, a note or the text).
    void FlushPending()
    {
        // An empty paragraph is not ended here, otherwise each break would add one.
        if (!f_.par.items.empty() || f_.hasLabel)
            FlushParagraph(false);
    }

    // Ends the paragraph; `depth` >= 0 puts it into the cell of that table
    // depth whatever the paragraph state says (\cell, \nestcell).
    void FlushParagraph(bool cellEnd, int depth = -1)
    {
        Paragraph p = std::move(f_.par);
        f_.par = Paragraph{};
        // Paragraph attributes count as they stand at the end of the paragraph, not at its start.
        const ParState& ps = St().par;
        p.attrs = ps.attrs;
        p.tabs = ps.tabs;
        p.style = ps.style;
        // Fields and bookmarks left open end with the paragraph. Their pointers lead into its
        // items, which ListLabel is about to shift and which then go into a block.
        f_.inlineTargets.clear();
        f_.objectTarget.clear();
        f_.scratch.clear();
        f_.openBookmarks.clear();
        f_.resultKinds.clear();
        f_.resultDepth.clear();
        // Needs the list keys that FinishAttrs removes, hence the order.
        ListLabel(p);
        FinishAttrs(p.attrs);
        std::vector<Block>& to = BlocksAtDepth(depth >= 0 ? depth : DepthOf(ps, cellEnd));
        // A cell takes fewer blocks than a flow; beyond the limit paragraphs are dropped.
        if (to.size() < 100000 || (&to == f_.sink && to.size() < 1000000))
            to.push_back(Block::Of(std::move(p)));
        // The text boxes of the paragraph come right after it, in the same cell or flow. Inside a
        // box its own paragraphs must not trigger this.
        if (!boxes_.empty() && f_.sink != &boxes_) {
            to.insert(to.end(), std::make_move_iterator(boxes_.begin()), std::make_move_iterator(boxes_.end()));
            boxes_.clear();
        }
        if (!notes_.empty() && !Diverted(Diversion::Note)) {
            // The footnotes of the paragraph follow it.
            to.insert(to.end(), std::make_move_iterator(notes_.begin()), std::make_move_iterator(notes_.end()));
            notes_.clear();
        }
    }

    // ---------------------------------------------------------- fields

    static QStringList FieldArgs(const QString& inst)
    {
        // Splits an instruction at blanks outside quotes. `any` keeps an empty quoted argument:
        // KVXOBJ "X" "" "s" gives four arguments, so the third and fourth stay in their places.
        QStringList args;
        QString cur;
        bool quoted = false, any = false;
        for (int i = 0; i < inst.size(); ++i) {
            const QChar c = inst[i];
            // A backslash escapes only inside quotes; outside it begins a switch and must stay for
            // FieldTarget.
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

    // The first argument of a field instruction after its kind that is no
    // switch (\* MERGEFORMAT, \@ "dd.MM.yyyy", \o "tip", ...) nor a
    // switch's value.
    static QString FieldTarget(const QStringList& args, QString* anchor = nullptr)
    {
        QString target;
        for (qsizetype i = 1; i < args.size(); ++i) {
            const QString& a = args[i];
            // For HYPERLINK \l "top" the target stays empty and the anchor is "top". The value
            // after such a switch is stepped over, or it would be taken for the target.
            if (a.startsWith(QLatin1Char('\\')) && a.size() == 2) {
                const QChar sw = a[1].toLower();
                const bool takesValue = QStringLiteral("*@#bfotl").contains(sw);
                if (sw == QLatin1Char('l') && anchor && i + 1 < args.size())
                    *anchor = args[i + 1];
                if (takesValue)
                    ++i;
                continue;
            }
            if (target.isEmpty())
                target = a;
        }
        return target;
    }

    void BeginFieldResult()
    {
        St().dest = Dest::FldRslt;
        St().startsResult = true;
        resultSeen_ = true;
        const QString kind = FieldArgs(fieldInst_).value(0).toUpper();
        if (kind == QLatin1String("FORMCHECKBOX") || kind == QLatin1String("FORMDROPDOWN")) {
            // The state or the chosen entry shows instead of the result.
            AddText(FormChoice(kind));
            // As the group is skipped from here, EndGroup does not call EndFieldResult for it, and
            // nothing was put on resultKinds.
            St().dest = Dest::Skip;
            return;
        }
        OpenField();
    }

    // The field's object in the text, ready for its result; false for a
    // field whose result is plain text.
    bool OpenField()
    {
        // Each call puts one entry on resultKinds, plain text included. The caller has to take it
        // off again, through EndFieldResult or directly.
        const QStringList args = FieldArgs(fieldInst_);
        const QString kind = args.value(0).toUpper();
        Inline f;
        if (kind == QLatin1String("MERGEFIELD")) {
            f = Inline::Field(Inline::MergeField, FieldTarget(args));
        } else if (kind == QLatin1String("KVXEDIT")) {
            f = Inline::Field(Inline::EditField, args.value(1));
        } else if (kind == QLatin1String("FORMTEXT")) {
            // The name from the form data comes first; the instruction's own argument is used
            // where there is none.
            f = Inline::Field(Inline::EditField, form_.name.isEmpty() ? FieldTarget(args) : form_.name);
        } else if (kind == QLatin1String("HYPERLINK")) {
            QString anchor;
            QString target = FieldTarget(args, &anchor);
            // An anchor is joined to the address: "page.htm" and "top" give "page.htm#top", an
            // anchor alone "#top".
            if (!anchor.isEmpty())
                target += QLatin1Char('#') + anchor;
            f = Inline::Field(Inline::Hyperlink, target);
        } else if (kind == QLatin1String("PAGE") || kind == QLatin1String("NUMPAGES")) {
            f = Inline::Object(kind, {}, {});
        } else if (kind == QLatin1String("KVXOBJ")) {
            // value() gives an empty string for an argument that is missing.
            f = Inline::Object(args.value(1), args.value(2), args.value(3));
        } else {
            // Any other field: its result is plain text.
            f_.resultKinds.push_back(Inline::Text);
            return false;
        }
        // The field's own attributes stand with its instruction.
        f.attr = instChrSet_ ? instChr_ : St().chr;
        Items().push_back(std::move(f));
        f_.resultKinds.push_back(Items().back().kind);
        // The number of targets before the field; EndFieldResult cuts back to it.
        f_.resultDepth.push_back(f_.inlineTargets.size());
        // A text object holds a plain string instead of items, so its result is gathered in a list
        // of its own and turned into text when the field ends.
        if (Items().back().kind == Inline::TextObject) {
            f_.objectTarget.push_back(&Items().back());
            f_.scratch.push_back(std::make_unique<std::vector<Inline>>());
            f_.inlineTargets.push_back(f_.scratch.back().get());
        } else {
            f_.inlineTargets.push_back(&Items().back().content);
        }
        return true;
    }

    // A check box's state (☒ or ☐) or a drop-down list's chosen entry.
    QString FormChoice(const QString& kind) const
    {
        // -1 and 25 both count as no choice made, and the default applies.
        const int chosen = form_.res >= 0 && form_.res != 25 ? form_.res : form_.defRes;
        if (kind == QLatin1String("FORMCHECKBOX"))
            return QString(QChar(chosen == 1 ? 0x2612 : 0x2610));
        // An index outside the list gives an empty text.
        return form_.entries.value(chosen);
    }

    // A field written without a result: our objects stand in the text
    // (a form field with its default text), a check box or list shows its
    // state, a symbol its character.
    void FieldWithoutResult()
    {
        // Marks this field as dealt with, so that the end of the field around it does not take it
        // for its own missing result.
        resultSeen_ = true;
        const QStringList args = FieldArgs(fieldInst_);
        const QString kind = args.value(0).toUpper();
        if (kind == QLatin1String("FORMCHECKBOX") || kind == QLatin1String("FORMDROPDOWN")) {
            AddText(FormChoice(kind));
        } else if (kind == QLatin1String("SYMBOL")) {
            bool ok = false;
            // Base 0 accepts decimal numbers and those with 0x: SYMBOL 183 and SYMBOL 0xB7 mean
            // the same.
            const int code = args.value(1).toInt(&ok, 0);
            QString font;
            for (qsizetype i = 2; i + 1 < args.size(); ++i)
                if (args[i].compare(QLatin1String("\\f"), Qt::CaseInsensitive) == 0)
                    font = args[i + 1];
            if (ok && code > 0 && code < 0xFFFF)
                AddText(QString(MapGlyphToUnicode(QChar(static_cast<char16_t>(code)), font)));
        } else if (OpenField()) {
            // Opening and ending at once leaves the object without content, or a form field with
            // its default text.
            EndFieldResult();
        } else {
            // Takes back the entry for plain text that OpenField left, as no result follows.
            f_.resultKinds.pop_back();
        }
    }

    void FormWord(const QByteArray& w, int v)
    {
        GroupState& s = St();
        if (s.dest == Dest::FormPart)
            return;
        if (w == "fftype") form_.type = v;
        else if (w == "ffres") form_.res = v;
        else if (w == "ffdefres") form_.defRes = v;
        else if (w == "ffname" || w == "ffdeftext" || w == "ffl") {
            s.dest = Dest::FormPart;
            s.formPart = w == "ffname" ? 1 : w == "ffdeftext" ? 2 : 3;
            formText_.clear();
        }
    }

    void EndFieldResult()
    {
        // A \par inside the result has cleared the stacks already; nothing is left to end then.
        if (f_.resultKinds.empty())
            return;
        const Inline::Kind k = f_.resultKinds.back();
        f_.resultKinds.pop_back();
        // A plain-text field opened no target.
        if (k == Inline::Text)
            return;
        // Back to the target before the field, also past bookmarks left open in it.
        const size_t depth = f_.resultDepth.empty() ? 0 : f_.resultDepth.back();
        if (k == Inline::EditField && depth < f_.inlineTargets.size() && !form_.defText.isEmpty() &&
            f_.inlineTargets[depth]->empty()) {
            // A form field without a result shows its default text.
            f_.inlineTargets[depth]->push_back(Inline::Run(form_.defText, St().chr));
        }
        if (!f_.resultDepth.empty())
            f_.resultDepth.pop_back();
        if (f_.inlineTargets.size() > depth)
            f_.inlineTargets.resize(depth);
        // Bookmarks opened inside the field end with it; those around it have a smaller count and
        // stay open.
        while (!f_.openBookmarks.empty() && f_.openBookmarks.back().second >= depth)
            f_.openBookmarks.pop_back();
        if (k == Inline::TextObject && !f_.objectTarget.empty() && !f_.scratch.empty()) {
            // The runs are joined to a plain string for the object; their attributes are not kept.
            f_.objectTarget.back()->text = InlineText(*f_.scratch.back());
            f_.objectTarget.pop_back();
            f_.scratch.pop_back();
        }
    }

    // -------------------------------------------------------- pictures

    void BeginPicture()
    {
        // The data of the picture before must be gone, since hexadecimal digits and binary data
        // arrive in pieces and are added up.
        St().dest = Dest::Pict;
        pict_ = Picture{};
        pictHex_.clear();
        pictExt_.clear();
        pictBlip_.clear();
        pictBin_.clear();
    }

    // The size comes from the goal words in twips; the pixel sizes are not used. A rotation other
    // than a quarter, half or three-quarter turn counts as none.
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
        // Binary data from \bin takes precedence over hexadecimal digits.
        QByteArray data = pictBin_.isEmpty() ? QByteArray::fromHex(pictHex_) : pictBin_;
        pictBin_.clear();
        pictHex_.clear();
        // Neither a known kind nor an extension of our own: the picture could not be drawn and is
        // left out.
        if (pictBlip_.isEmpty() && pictExt_.isEmpty())
            return;
        if (pictBlip_ == "bmp" && data.size() >= 40) {
            // A device-independent bitmap: the file header is put back.
            const quint32 hdr = quint8(data[0]) | (quint8(data[1]) << 8) | (quint8(data[2]) << 16);
            const int bits = quint8(data[14]) | (quint8(data[15]) << 8);
            const quint32 used = quint8(data[32]) | (quint8(data[33]) << 8);
            // A palette has four bytes per colour. Without a count a bitmap of up to 8 bits has
            // the full number: at 8 bits 256 * 4 = 1024 bytes, so the pixels start at 14 + 40 +
            // 1024 = 1078. A 24-bit bitmap has none, and they start at 54.
            const quint32 palette = (used ? used : (bits <= 8 ? (1u << bits) : 0)) * 4;
            const quint32 off = 14 + hdr + palette;
            const quint32 total = 14 + data.size();
            QByteArray file("BM");
            // File size, a reserved zero and the offset of the pixels, each as four bytes with the
            // lowest first. With "BM" that makes the 14 bytes the writer cut off.
            for (quint32 v : {total, 0u, off})
                for (int i = 0; i < 4; ++i)
                    file += char((v >> (8 * i)) & 0xFF);
            data = file + data;
        }
        pict_.data = data;
        // The writer's own extension wins over the kind RTF names.
        pict_.ext = pictExt_.isEmpty() ? QString::fromLatin1(pictBlip_) : pictExt_;
        Inline img;
        img.kind = Inline::Image;
        // The picture's group is closed already, so these are the attributes of the group around
        // it.
        img.attr = St().chr;
        img.picture = std::make_shared<Picture>(pict_);
        if (St().label)
            return; // a picture bullet is not taken over
        std::vector<Inline>& items = Items();
        if (St().fallbackPict) {
            // Only where the picture before it cannot be drawn (an EMF).
            if (!items.empty() && items.back().kind == Inline::Image && items.back().picture &&
                items.back().picture->ext == QLatin1String("emf")) {
                // The replacement takes the size of the picture it replaces.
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
    // The open groups, the innermost last, above a base state that Parse puts there.
    std::vector<GroupState> stack_;
    bool star_ = false;
    bool fresh_ = true; // nothing but \* read since the group opened
    int skipChars_ = 0;
    int skipTrail_ = 0;        // bytes of a skipped two-byte or UTF-8 character still to come
    bool utf8Literal_ = false; // literal bytes above 0x7F are UTF-8
    QChar high_;        // a high surrogate waiting for its low half

    // Code pages.
    int ansiCp_ = 1252, deff_ = 0, pendingCp_ = 1252;
    // Bytes of one run in the code page pendingCp_, waiting to be decoded together.
    QByteArray pendingBytes_;
    // Each font's \fcharset, used for the code page where the font has no \cpg.
    std::map<int, int> fontCharset_;
    std::map<int, int> fontCodePage_; // a font's \cpg

    std::map<int, QString> fontNames_;
    // Colours as 0xRRGGBB in the order of the file, with -1 for the automatic one.
    std::vector<int> colors_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colorSet_ = false;
    std::map<int, QString> styleNames_;
    // How many groups were open when the last font, colour or style table began; its entries open
    // directly at that depth.
    int tableDepth_ = -1;
    QString entryName_;
    AttrSet entryPar_;
    CharAttr entryChr_;
    int entryStyle_ = -1, entryFont_ = -1;
    bool inDefault_ = false, defaultSet_ = false;

    Flow f_;
    // Open headers, notes and text boxes, the innermost last, each with the flow it interrupted.
    std::vector<Diversion> diversions_;
    // Finished notes and boxes waiting for their place: footnotes and boxes for the end of the
    // paragraph, endnotes for the end of the text.
    std::vector<Block> notes_, endnotes_, boxes_;
    int footnoteNumber_ = 0, endnoteNumber_ = 0;
    qsizetype nextNote_ = -2; // where the next \footnote starts (-1: none after the last mark)
    int footnoteFormat_ = 0, endnoteFormat_ = 2; // as for lists: 0 1, 2 i, ...
    std::vector<bool> continuous_; // per section: started with \sbknone
    std::vector<bool> shapes_;     // open shapes: their picture or text was shown
    QString shapeProp_;
    // Set by the words before a \tx and reset by it.
    int tabKind_ = TabStop::Left, tabLeader_ = TabStop::NoLeader;
    int docW_ = 0, docH_ = 0, docMl_ = -1, docMr_ = -1, docMt_ = -1, docMb_ = -1;

    QString nestName_;      // {\*\kvxnesttable name}: a nested table of its own starts
    bool nestBreak_ = false;
    RowDefs rd_, outerRow_; // the row's definitions; the outer row's while a nested row's are read

    // Lists.
    std::map<int, ListDef> lists_;           // by \listid
    std::map<int, OverrideDef> overrides_;   // by \ls
    // The list being read and its \listid, -1 as long as none has come.
    std::pair<ListDef, int> curList_;
    OverrideDef curOverride_;
    int curOverrideLs_ = 0;
    ListLevel* levelTarget_ = nullptr;        // the level being defined
    std::map<std::pair<bool, int>, std::vector<int>> listCounters_; // by list, or by override of its own
    std::vector<PnDef> pnDefs_;
    PnDef pn_;
    // Old-style numbering: 0 the body level, 1 to 9 the outline levels; 0 as a value means not
    // counted yet.
    std::vector<int> pnCount_;
    // Index of the old-style definition used last, -1 when no such list is going on.
    int lastPn_ = -1;

    // The font for which symbolFont_ was worked out.
    QString symbolCheckedFont_;
    bool symbolFont_ = false;
    // pendingText_ serves many destinations in turn, so each one clears it when it opens and takes
    // its text when its group ends.
    QString pendingText_, fieldInst_;
    CharAttr instChr_;
    bool instChrSet_ = false;
    int fieldDepth_ = 0;
    bool resultSeen_ = true; // the field being read has its \fldrslt
    FormData form_;
    QString formText_;
    QStringList docVarParts_;
    int hrP1_ = 0, hrP2_ = 0;

    Picture pict_;
    QByteArray pictHex_, pictBin_, pictBlip_;
    QString pictExt_;
};

} // namespace

// The document needs at least one section, as the head repeats the first one's page size.
QByteArray SaveRtf(const Document& doc)
{
    RtfWriter w(doc);
    return w.Write();
}

// Throws FormatError when the RTF head is missing, groups nest too deeply or a \bin length reaches
// past the end; a text that merely breaks off gives the document read so far.
Document LoadRtf(const QByteArray& text)
{
    RtfReader r(text);
    return r.Read();
}

} // namespace wp
