// Word-processor layer: HTML writer of our own and the reader over Qt's
// HTML import (QTextDocument), whose frames, tables, blocks and fragments
// become the model's blocks and runs.
#include "platform/ui/wp/HtmlFormat.h"

#include "platform/ui/wp/Codepages.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/wp/Fonts.h"
#include "platform/ui/wp/NativeFormat.h"

#include <QRegularExpression>
#include <QStringConverter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <map>
#include <utility>

namespace wp {

namespace {

QString Esc(const QString& s)
{
    QString out = s.toHtmlEscaped();
    out.replace(QChar(0x0C), QString());
    out.replace(QLatin1Char('\t'), QStringLiteral("&#9;"));
    return out;
}

QString Pt(int twips)
{
    return QString::number(twips / 20.0, 'f', 1) + QStringLiteral("pt");
}

QString ColorText(int rgb)
{
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

class HtmlWriter {
public:
    explicit HtmlWriter(const Document& doc) : doc_(doc) {}

    QString Run(const QString& text, const CharAttr& a)
    {
        if (a.style & csHidden)
            return {};
        QStringList css;
        if (!a.font.isEmpty())
            css << QStringLiteral("font-family:'%1'").arg(a.font);
        if (a.size > 0)
            css << QStringLiteral("font-size:%1pt").arg(a.size / 100.0);
        if (a.style & csBold)
            css << QStringLiteral("font-weight:bold");
        if (a.style & csItalic)
            css << QStringLiteral("font-style:italic");
        if (a.style & (csUnderline | csDoubleUnderline | csStrikeOut))
            css << QStringLiteral("text-decoration:%1%2")
                       .arg((a.style & (csUnderline | csDoubleUnderline)) ? "underline " : "",
                            (a.style & csStrikeOut) ? "line-through" : "");
        if (a.style & csDoubleUnderline)
            css << QStringLiteral("text-decoration-style:double");
        if (a.style & csSuperscript)
            css << QStringLiteral("vertical-align:super");
        if (a.color >= 0)
            css << QStringLiteral("color:%1").arg(ColorText(a.color));
        if (a.bgColor >= 0)
            css << QStringLiteral("background-color:%1").arg(ColorText(a.bgColor));
        const QString t = Esc(text);
        if (css.isEmpty())
            return t;
        return QStringLiteral("<span style=\"%1\">%2</span>").arg(css.join(QLatin1Char(';')), t);
    }

    QString Inlines(const std::vector<Inline>& items)
    {
        QString out;
        for (const Inline& i : items) {
            switch (i.kind) {
            case Inline::Text:
                out += Run(i.text, i.attr);
                break;
            case Inline::TextObject:
                out += Run(i.text, i.attr);
                break;
            case Inline::Hyperlink:
                out += QStringLiteral("<a href=\"%1\">%2</a>").arg(i.name.toHtmlEscaped(), Inlines(i.content));
                break;
            case Inline::Bookmark:
                out += QStringLiteral("<a name=\"%1\"></a>").arg(i.name.toHtmlEscaped()) + Inlines(i.content);
                break;
            case Inline::Image:
                if (i.picture) {
                    const QString ext = i.picture->ext == QLatin1String("jpg") ? QStringLiteral("jpeg") : i.picture->ext;
                    out += QStringLiteral("<img src=\"data:image/%1;base64,%2\" width=\"%3\" height=\"%4\">")
                               .arg(ext, QString::fromLatin1(i.picture->data.toBase64()))
                               .arg(i.picture->width / 15)
                               .arg(i.picture->height / 15);
                }
                break;
            case Inline::HorizontalLine:
                out += QStringLiteral("<hr>");
                break;
            default:
                out += Inlines(i.content);
            }
        }
        return out;
    }

    QString Blocks(const std::vector<Block>& blocks)
    {
        QString out;
        for (const Block& b : blocks) {
            if (b.kind == Block::Par) {
                AttrSet a;
                if (const Style* s = doc_.FindStyle(b.par.style))
                    a = s->attrs;
                for (const auto& [k, v] : b.par.attrs)
                    a[k] = v;
                QStringList css;
                const int al = AttrValue(a, Alignment);
                if (al)
                    css << QStringLiteral("text-align:%1").arg(al == 1 ? "center" : al == 2 ? "right" : "justify");
                if (AttrValue(a, IndentLeft))
                    css << QStringLiteral("margin-left:") + Pt(AttrValue(a, IndentLeft));
                if (AttrValue(a, IndentFirst))
                    css << QStringLiteral("text-indent:") + Pt(AttrValue(a, IndentFirst));
                css << QStringLiteral("margin-top:") + Pt(AttrValue(a, SpaceBefore));
                css << QStringLiteral("margin-bottom:") + Pt(AttrValue(a, SpaceAfter));
                const QString inner = Inlines(b.par.items);
                out += QStringLiteral("<p style=\"%1\">%2</p>\n")
                           .arg(css.join(QLatin1Char(';')), inner.isEmpty() ? QStringLiteral("&nbsp;") : inner);
                continue;
            }
            out += QStringLiteral("<table style=\"border-collapse:collapse\">\n");
            for (const Row& r : b.table.rows) {
                out += QStringLiteral("<tr>");
                for (const Cell& c : r.cells) {
                    QStringList css;
                    if (AttrValue(c.attrs, COLWIDTH) > 0)
                        css << QStringLiteral("width:") + Pt(AttrValue(c.attrs, COLWIDTH));
                    if (AttrValue(c.attrs, BorderFlags))
                        css << QStringLiteral("border:1px solid black");
                    const int span = AttrValue(c.attrs, ColSpan, 1);
                    out += QStringLiteral("<td%1 style=\"%2\">")
                               .arg(span > 1 ? QStringLiteral(" colspan=\"%1\"").arg(span) : QString(),
                                    css.join(QLatin1Char(';')));
                    out += Blocks(c.blocks);
                    out += QStringLiteral("</td>");
                }
                out += QStringLiteral("</tr>\n");
            }
            out += QStringLiteral("</table>\n");
        }
        return out;
    }

private:
    const Document& doc_;
};

// A measure of pasted or imported HTML as a whole number of our units,
// held to what a page can use: the HTML may say anything.
int HtmlMeasure(double value, double scale, int limit)
{
    return static_cast<int>(std::clamp(value * scale, 0.0, static_cast<double>(limit)));
}

CharAttr CharOf(const QTextCharFormat& f)
{
    CharAttr a;
    const QStringList fams = f.fontFamilies().toStringList();
    if (!fams.isEmpty())
        a.font = fams.front();
    if (f.fontPointSize() > 0)
        a.size = HtmlMeasure(f.fontPointSize(), 100, 163800);   // at most 1,638 pt
    if (f.fontWeight() >= QFont::DemiBold)
        a.style |= csBold;
    if (f.fontItalic())
        a.style |= csItalic;
    if (f.fontUnderline())
        a.style |= csUnderline;
    if (f.fontStrikeOut())
        a.style |= csStrikeOut;
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        a.style |= csSuperscript;
    if (f.verticalAlignment() == QTextCharFormat::AlignSubScript)
        a.style |= csSubscript;
    if (f.hasProperty(QTextFormat::ForegroundBrush))
        a.color = f.foreground().color().rgb() & 0xFFFFFF;
    return a;
}

Paragraph ParOf(const QTextBlock& block)
{
    Paragraph p;
    const QTextBlockFormat bf = block.blockFormat();
    const Qt::Alignment al = bf.alignment();
    if (al & Qt::AlignHCenter)
        p.attrs[Alignment] = 1;
    else if (al & Qt::AlignRight)
        p.attrs[Alignment] = 2;
    else if (al & Qt::AlignJustify)
        p.attrs[Alignment] = 3;
    if (bf.leftMargin() > 0)
        p.attrs[IndentLeft] = HtmlMeasure(bf.leftMargin(), 15, 31680);   // at most 22 inches
    QString label;
    if (QTextList* list = block.textList()) {
        // A list item gets its label as text and a hanging indent of its
        // level, as the RTF reader gives list paragraphs.
        const QTextListFormat lf = list->format();
        switch (lf.style()) {
        case QTextListFormat::ListDisc: // as browsers show lists in lists
            label = QString(QChar(lf.indent() <= 1 ? 0x2022 : lf.indent() == 2 ? 0x25E6 : 0x25AA));
            break;
        case QTextListFormat::ListCircle: label = QString(QChar(0x25E6)); break;
        case QTextListFormat::ListSquare: label = QString(QChar(0x25AA)); break;
        case QTextListFormat::ListDecimal:
        case QTextListFormat::ListLowerAlpha:
        case QTextListFormat::ListUpperAlpha:
        case QTextListFormat::ListLowerRoman:
        case QTextListFormat::ListUpperRoman: label = list->itemText(block); break;
        default: break;
        }
        const int level = std::clamp(lf.indent(), 1, 40);
        p.attrs[IndentLeft] = AttrValue(p.attrs, IndentLeft) + 360 * level;
        p.attrs[IndentFirst] = -360;
        if (!label.isEmpty())
            label += QLatin1Char('\t');
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        if (!frag.isValid())
            continue;
        const QTextCharFormat cf = frag.charFormat();
        QString text = frag.text();
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        text.remove(QChar::ObjectReplacementCharacter);
        if (text.isEmpty())
            continue;
        if (!label.isEmpty()) {
            text.prepend(label);
            label.clear();
        }
        Inline run = Inline::Run(text, CharOf(cf));
        if (cf.isAnchor() && !cf.anchorHref().isEmpty()) {
            Inline link = Inline::Field(Inline::Hyperlink, cf.anchorHref(), {run});
            p.items.push_back(std::move(link));
        } else {
            p.items.push_back(std::move(run));
        }
    }
    if (!label.isEmpty()) // an empty item
        p.items.push_back(Inline::Run(label, CharOf(block.charFormat())));
    return p;
}

template <typename Iterator>
void FrameItems(Iterator it, std::vector<Block>& out, int depth);

// A page as Qt's import gets it, and whether a browser would show any text
// of it.
struct HtmlForImport {
    QString html;
    bool visibleText = false;
};

// Qt's import takes the lengths of margins, paddings and indents in pixels,
// ems and exs only: "margin-left:36pt" (as word processors write their list
// paragraphs) reads as 0. Lengths in other units of those declarations become
// pixels at 96 to the inch, as a browser measures them.
QString HtmlBoxLengthsInPixels(const QString& css)
{
    static const QRegularExpression declaration(
        QStringLiteral(R"((?:^|(?<=[{;\s]))(?:(?:margin|padding)(?:-(?:left|right|top|bottom))?|text-indent)\s*:([^;}]*))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression length(QStringLiteral(R"((?<![\w.])([+-]?(?:\d+\.?\d*|\.\d+))(pt|pc|in|cm|mm)\b)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype done = 0;
    for (auto it = declaration.globalMatch(css); it.hasNext();) {
        const QRegularExpressionMatch d = it.next();
        for (auto l = length.globalMatch(css.mid(d.capturedStart(1), d.capturedLength(1))); l.hasNext();) {
            const QRegularExpressionMatch m = l.next();
            const QString unit = m.captured(2).toLower();
            const double perUnit = unit == QLatin1String("pt")   ? 96.0 / 72
                                   : unit == QLatin1String("pc") ? 16.0
                                   : unit == QLatin1String("in") ? 96.0
                                   : unit == QLatin1String("cm") ? 96.0 / 2.54
                                                                 : 96.0 / 25.4;
            const double px = std::clamp(m.captured(1).toDouble() * perUnit, -1e6, 1e6);
            const qsizetype at = d.capturedStart(1) + m.capturedStart();
            out += QStringView(css).mid(done, at - done);
            out += QString::number(px, 'f', 2) + QLatin1String("px");
            done = at + m.capturedLength();
        }
    }
    if (done == 0)
        return css;
    out += QStringView(css).mid(done);
    return out;
}

// Reads a page by the rules of a browser's tokenizer and gives Qt's import
// what a browser shows of it. Qt's own parser reads a "<" in a script, or
// any "<" that starts no tag, as a tag and loses the text behind it, and
// it takes "<!--" in a style sheet for a comment. So:
//  - tags are read whole, quoted attribute values included (a "<!--" or
//    ">" in a value is no comment and no end of the tag);
//  - comments ("<!-- ... -->", "<!...>", "<?...>") are dropped;
//  - a script is dropped up to its own close tag, by the script rules of
//    the tokenizer ("<!-- <script></script> -->" inside it does not end it);
//  - a style sheet stays where it stands, its text up to its own close tag
//    written so that Qt's parser hands it to the CSS reader unchanged;
//  - the title (no text of the page) is dropped;
//  - a "<" that starts no tag is text.
// Text outside the tags is what counts as the page's visible text.
class HtmlPageReader {
public:
    explicit HtmlPageReader(const QString& html) : s_(html) {}

    HtmlForImport Read()
    {
        while (at_ < s_.size()) {
            const QChar c = s_[at_];
            if (c != QLatin1Char('<')) {
                out_ += c;
                text_ += c;
                ++at_;
            } else if (!Markup()) {
                out_ += QLatin1String("&lt;");
                text_ += c;
                ++at_;
            }
        }
        // Blanks written as character references may collapse in the import.
        static const QRegularExpression blank(QStringLiteral(
            "&(?:nbsp|ensp|emsp|thinsp|Tab|NewLine|#0*(?:9|10|13|32|160)|#[xX]0*(?:9|[aA]|[dD]|20|[aA]0));"));
        text_.remove(blank);
        const bool visible = std::any_of(text_.begin(), text_.end(), [](QChar ch) { return !ch.isSpace(); });
        return {std::move(out_), visible};
    }

private:
    static bool Letter(QChar c)
    {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    }
    static bool Blank(QChar c)
    {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
               c == QLatin1Char('\f');
    }

    // `word` at `i`, in any case.
    bool At(qsizetype i, QLatin1StringView word) const
    {
        return i + word.size() <= s_.size() && QStringView(s_).mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0;
    }
    // `"<" + name` or `"</" + name` at `i`, ended as a tag name ends.
    bool TagAt(qsizetype i, QLatin1StringView lead, QLatin1StringView name) const
    {
        const qsizetype after = i + lead.size() + name.size();
        return At(i, lead) && At(i + lead.size(), name) &&
               (after >= s_.size() || Blank(s_[after]) || s_[after] == QLatin1Char('/') || s_[after] == QLatin1Char('>'));
    }
    // Past the ">" that closes `c` at `i`, or the end.
    qsizetype Past(QChar c, qsizetype i) const
    {
        const qsizetype end = s_.indexOf(c, i);
        return end < 0 ? s_.size() : end + 1;
    }

    struct Tag {
        QString name;                      // lower case
        qsizetype end = -1;                // past its ">"; -1 when the text ends first
        qsizetype styleFrom = -1, styleTo = -1;   // the value of its style attribute
    };

    // The tag whose name starts at `i`: its name, then attributes, whose
    // quoted values may hold any character, up to its ">".
    Tag ReadTag(qsizetype i) const
    {
        Tag t;
        const qsizetype n = s_.size();
        const qsizetype nameFrom = i;
        while (i < n && !Blank(s_[i]) && s_[i] != QLatin1Char('/') && s_[i] != QLatin1Char('>'))
            ++i;
        t.name = s_.mid(nameFrom, i - nameFrom).toLower();
        while (i < n) {
            const QChar c = s_[i];
            if (c == QLatin1Char('>')) {
                t.end = i + 1;
                return t;
            }
            if (Blank(c) || c == QLatin1Char('/')) {
                ++i;
                continue;
            }
            const qsizetype attrFrom = i++;   // a "=" first is part of the name
            while (i < n && !Blank(s_[i]) && s_[i] != QLatin1Char('/') && s_[i] != QLatin1Char('>') &&
                   s_[i] != QLatin1Char('='))
                ++i;
            const bool style = QStringView(s_).mid(attrFrom, i - attrFrom).compare(QLatin1String("style"),
                                                                                    Qt::CaseInsensitive) == 0;
            while (i < n && Blank(s_[i]))
                ++i;
            if (i >= n || s_[i] != QLatin1Char('='))
                continue;
            ++i;
            while (i < n && Blank(s_[i]))
                ++i;
            qsizetype from = i, to;
            if (i < n && (s_[i] == QLatin1Char('"') || s_[i] == QLatin1Char('\''))) {
                from = i + 1;
                to = s_.indexOf(s_[i], from);
                if (to < 0)
                    return t;
                i = to + 1;
            } else {
                while (i < n && !Blank(s_[i]) && s_[i] != QLatin1Char('>'))
                    ++i;
                to = i;
            }
            if (style) {
                t.styleFrom = from;
                t.styleTo = to;
            }
        }
        return t;
    }

    // Where a script that starts at `i` ends: at the "<" of its close tag,
    // or the end of the text.
    qsizetype ScriptEnd(qsizetype i) const
    {
        enum { Plain, Escaped, DoubleEscaped } state = Plain;
        for (; i < s_.size(); ++i) {
            if (state != DoubleEscaped && TagAt(i, QLatin1String("</"), QLatin1String("script")))
                return i;
            if (state == Plain && At(i, QLatin1String("<!--"))) {
                state = Escaped;
                ++i;   // its "--" may end it at once ("<!-->")
            } else if (state != Plain && At(i, QLatin1String("-->"))) {
                state = Plain;
                i += 2;
            } else if (state == Escaped && TagAt(i, QLatin1String("<"), QLatin1String("script"))) {
                state = DoubleEscaped;
            } else if (state == DoubleEscaped && TagAt(i, QLatin1String("</"), QLatin1String("script"))) {
                state = Escaped;
            }
        }
        return s_.size();
    }

    // The start tag read at `at_`, written out with its style attribute in
    // pixels.
    void PutTag(const Tag& t)
    {
        if (t.styleFrom < 0) {
            out_ += QStringView(s_).mid(at_, t.end - at_);
            return;
        }
        out_ += QStringView(s_).mid(at_, t.styleFrom - at_);
        out_ += HtmlBoxLengthsInPixels(s_.mid(t.styleFrom, t.styleTo - t.styleFrom));
        out_ += QStringView(s_).mid(t.styleTo, t.end - t.styleTo);
    }

    // Past the close tag at `i` (its quoted values read whole), or the end.
    qsizetype CloseTagEnd(qsizetype i) const
    {
        const qsizetype end = i < s_.size() ? ReadTag(i + 2).end : -1;
        return end < 0 ? s_.size() : end;
    }

    // Raw text from `at_` to the close tag of `name` (or the end); `at_`
    // goes past that close tag.
    QString RawText(QLatin1StringView name)
    {
        qsizetype end = s_.indexOf(QLatin1Char('<'), at_);
        while (end >= 0 && !TagAt(end, QLatin1String("</"), name))
            end = s_.indexOf(QLatin1Char('<'), end + 1);
        if (end < 0)
            end = s_.size();
        QString raw = s_.mid(at_, end - at_);
        at_ = CloseTagEnd(end);
        return raw;
    }

    // Markup at `at_` (a "<"): read, written out as the import needs it,
    // and passed. False when the "<" starts no markup and is text.
    bool Markup()
    {
        const qsizetype n = s_.size();
        const qsizetype i = at_;
        if (At(i, QLatin1String("<!--"))) {
            qsizetype end = n;
            if (At(i + 4, QLatin1String(">")))
                end = i + 5;
            else if (At(i + 4, QLatin1String("->")))
                end = i + 6;
            else
                for (qsizetype k = s_.indexOf(QLatin1String("--"), i + 4); k >= 0; k = s_.indexOf(QLatin1String("--"), k + 1)) {
                    if (At(k + 2, QLatin1String(">")) || At(k + 2, QLatin1String("!>"))) {
                        end = s_.indexOf(QLatin1Char('>'), k + 2) + 1;
                        break;
                    }
                }
            at_ = end;
            return true;
        }
        if (At(i, QLatin1String("<!")) || At(i, QLatin1String("<?"))) {
            at_ = Past(QLatin1Char('>'), i + 2);   // doctype, CDATA, conditions, processing
            return true;
        }
        if (At(i, QLatin1String("</"))) {
            if (i + 2 >= n)
                return false;
            if (!Letter(s_[i + 2])) {
                at_ = Past(QLatin1Char('>'), i + 2);   // "</>" and "</ x>" are no tags
                return true;
            }
            const Tag t = ReadTag(i + 2);
            at_ = t.end < 0 ? n : t.end;
            if (t.end >= 0)
                out_ += QLatin1String("</") + t.name + QLatin1Char('>');
            return true;
        }
        if (i + 1 >= n || !Letter(s_[i + 1]))
            return false;
        const Tag t = ReadTag(i + 1);
        if (t.end < 0) {   // cut off at the end: nothing
            at_ = n;
            return true;
        }
        if (t.name == QLatin1String("script")) {
            const qsizetype end = ScriptEnd(t.end);
            at_ = CloseTagEnd(end);
        } else if (t.name == QLatin1String("style")) {
            PutTag(t);
            at_ = t.end;
            // Qt's parser reads entities in a style sheet and takes a "<"
            // for a tag: written as entities, the sheet reaches its CSS
            // reader as it stands ("<!--" and "-->" around it included,
            // which CSS passes over).
            QString css = HtmlBoxLengthsInPixels(RawText(QLatin1String("style")));
            css.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('<'), QLatin1String("&lt;"));
            out_ += css + QLatin1String("</style>");
        } else if (t.name == QLatin1String("title")) {
            at_ = t.end;
            (void)RawText(QLatin1String("title"));
        } else {
            PutTag(t);
            at_ = t.end;
        }
        return true;
    }

    const QString& s_;
    qsizetype at_ = 0;
    QString out_, text_;
};

} // namespace

qint64 HtmlTableCellBound(const QString& html)
{
    static const QRegularExpression tag(QStringLiteral(R"(<\s*(/?)\s*(table|tr|td|th)\b([^>]*)>)"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression span(QStringLiteral(R"(\b(col|row)span\s*=\s*["']?\s*(\d{1,9}))"),
                                         QRegularExpression::CaseInsensitiveOption);
    struct Open {
        qint64 rows = 0, widest = 0, row = 0;
        bool inRow = false;
        // Columns taken by cells from rows above, by the row they end
        // before; those of the row's own cells count from the next row.
        std::map<qint64, qint64> spans;
        qint64 spanned = 0, fromNextRow = 0;
    };
    std::vector<Open> open;
    qint64 cells = 0;
    const auto endRow = [](Open& t) {
        if (t.inRow)
            t.widest = std::max(t.widest, t.row + t.spanned);
        t.row = 0;
        t.inRow = false;
    };
    const auto startRow = [](Open& t) {
        ++t.rows;
        t.inRow = true;
        t.spanned += std::exchange(t.fromNextRow, 0);
        while (!t.spans.empty() && t.spans.begin()->first <= t.rows) {
            t.spanned -= t.spans.begin()->second;
            t.spans.erase(t.spans.begin());
        }
    };
    const auto endTable = [&] {
        Open& t = open.back();
        endRow(t);
        cells += t.rows * t.widest;
        open.pop_back();
    };
    for (auto it = tag.globalMatch(html); it.hasNext() && cells <= kMaxHtmlTableCells;) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2).toLower();
        const bool closing = !m.captured(1).isEmpty();
        if (name == QLatin1String("table")) {
            if (!closing)
                open.emplace_back();
            else if (!open.empty())
                endTable();
            continue;
        }
        if (closing)
            continue;
        if (open.empty())
            open.emplace_back(); // Qt makes a table of cells outside one
        Open& t = open.back();
        if (name == QLatin1String("tr") || !t.inRow) {
            endRow(t);
            startRow(t);
        }
        if (name == QLatin1String("tr"))
            continue;
        qint64 columns = 1, rows = 1;
        for (auto a = span.globalMatch(m.captured(3)); a.hasNext();) {
            const QRegularExpressionMatch v = a.next();
            (v.captured(1).compare(QLatin1String("col"), Qt::CaseInsensitive) == 0 ? columns : rows) =
                std::max<qint64>(1, v.captured(2).toLongLong());
        }
        t.row += columns;
        if (rows > 1) {
            t.spans[t.rows + rows] += columns;
            t.fromNextRow += columns;
        }
        if (t.row + t.spanned + t.fromNextRow > kMaxHtmlTableCells)
            return kMaxHtmlTableCells + 1;
    }
    while (!open.empty() && cells <= kMaxHtmlTableCells)
        endTable();
    return cells;
}

namespace {

// A table of the HTML: spans across columns stay one cell (ColSpan); a
// cell spanning rows starts a vertical merge that the rows below continue
// with empty cells, as RTF keeps it.
Table TableOf(QTextTable* table, int depth)
{
    Table t;
    // Column widths: as the HTML gives them, else equal shares of the line.
    const int columns = std::max(1, table->columns());
    const QList<QTextLength> given = table->format().columnWidthConstraints();
    std::vector<int> widths(static_cast<size_t>(columns), std::max(20, 9638 / columns));
    for (int c = 0; c < columns && c < given.size(); ++c) {
        const QTextLength& l = given[c];
        if (l.type() == QTextLength::FixedLength)
            widths[static_cast<size_t>(c)] = HtmlMeasure(l.rawValue(), 15, 31680);
        else if (l.type() == QTextLength::PercentageLength)
            widths[static_cast<size_t>(c)] = HtmlMeasure(l.rawValue(), 96.38, 9638);
        widths[static_cast<size_t>(c)] = std::max(20, widths[static_cast<size_t>(c)]);
    }
    for (int r = 0; r < table->rows(); ++r) {
        Row row;
        for (int c = 0; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            if (cell.column() != c)
                continue; // covered by a cell to the left
            Cell made;
            if (cell.columnSpan() > 1)
                made.attrs[ColSpan] = cell.columnSpan();
            made.attrs[COLWIDTH] = std::max(20, widths[static_cast<size_t>(c)] * cell.columnSpan());
            if (cell.row() != r) {
                made.attrs[RowMerged] = 2; // covered by the cell above
                made.blocks.push_back(Block::Of(Paragraph{}));
                row.cells.push_back(std::move(made));
                continue;
            }
            if (cell.rowSpan() > 1)
                made.attrs[RowMerged] = 1;
            FrameItems(cell.begin(), made.blocks, depth);
            if (made.blocks.empty())
                made.blocks.push_back(Block::Of(Paragraph{}));
            row.cells.push_back(std::move(made));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// The blocks and tables of a frame or cell. The empty paragraphs that the
// HTML import puts before a leading table and after every table are no
// paragraphs of the page.
template <typename Iterator>
void FrameItems(Iterator it, std::vector<Block>& out, int depth)
{
    const size_t first = out.size();
    bool afterTable = false;
    for (; !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame()) {
            auto* table = qobject_cast<QTextTable*>(child);
            if (!table || depth > 16)
                continue;
            if (out.size() == first + 1 && out.back().kind == Block::Par && out.back().par.items.empty())
                out.pop_back();
            out.push_back(Block::Of(TableOf(table, depth + 1)));
            afterTable = true;
        } else if (it.currentBlock().isValid()) {
            Paragraph p = ParOf(it.currentBlock());
            const bool skip = afterTable && p.items.empty();
            afterTable = false;
            if (!skip)
                out.push_back(Block::Of(std::move(p)));
        }
    }
}

} // namespace

QByteArray SaveHtml(const Document& doc)
{
    HtmlWriter w(doc);
    QString out = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n");
    for (const Section& s : doc.sections)
        out += w.Blocks(s.body);
    out += QStringLiteral("</body>\n</html>\n");
    return out.toUtf8();
}

Document LoadHtml(const QByteArray& text)
{
    // A byte-order mark decides, then the <meta> tag's character set, then
    // UTF-8 where the bytes are UTF-8, else Windows-1252.
    QString html;
    if (!DecodeByteOrderMark(text, html)) {
        const QByteArray charset = HtmlMetaCharset(text);
        if (charset.isEmpty() || charset.startsWith("utf-16") || !DecodeCharset(text, charset, html)) {
            auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            html = toUtf16(text);
            if (toUtf16.hasError())
                html = QString::fromStdString(rtl::Win1252ToUtf8(std::string_view(text.constData(), text.size())));
        }
    }
    HtmlForImport page = HtmlPageReader(html).Read();
    html = std::move(page.html);
    if (HtmlTableCellBound(html) > kMaxHtmlTableCells)
        throw FormatError("Die Tabellen des HTML-Textes sind zu groß: mehr als 100.000 Zellen");
    QTextDocument td;
    td.setHtml(html);
    Document d;
    FrameItems(td.rootFrame()->begin(), d.sections.front().body, 0);
    // Text that a browser shows, and none after the import: a page the
    // import could not read is never an empty text.
    if (d.IsEmpty() && page.visibleText)
        throw HtmlWithoutText("Der HTML-Text enthält keinen lesbaren Text.");
    if (d.sections.front().body.empty())
        d.sections.front().body.push_back(Block::Of(Paragraph{}));
    return d;
}

} // namespace wp
