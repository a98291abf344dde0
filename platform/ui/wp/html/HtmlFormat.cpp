// Word-processor layer: the HTML writer, and the count of the cells that
// a page's tables ask for (the reader is HtmlReader.cpp).
#include "platform/ui/wp/html/HtmlFormat.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <map>
#include <utility>

namespace wp {

namespace {

// A paragraph's text as the page holds it: a line break inside the
// paragraph (LF, CR LF or a lone CR) as <br>, which a browser shows as a
// new line where a bare line end would be a blank.
QString Esc(const QString& s)
{
    // Escaping comes first: the later steps put in markup of their own ("&#9;", "<br>"), whose "&"
    // and "<" would otherwise be escaped as text.
    QString out = s.toHtmlEscaped();
    out.replace(QChar(0x0C), QString());
    out.replace(QLatin1Char('\t'), QStringLiteral("&#9;"));
    // CR LF is folded before the lone CR is handled, so that "a\r\nb" gives one <br>; the other
    // way round it would give two.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

// The text of inline items as the writer puts them out, line breaks as
// LF (what a reader sees of blanks and lines).
void HtmlShownText(const std::vector<Inline>& items, QString& out)
{
    // Has to mirror Inlines: hidden text and an image without a picture give nothing, and a
    // picture counts as one character, so that a blank beside it is not taken for one at the edge
    // of a line. Links and bookmarks fall to the default case and are walked for their content.
    for (const Inline& i : items) {
        switch (i.kind) {
        case Inline::Text:
        case Inline::TextObject:
            if (!(i.attr.style & csHidden))
                out += i.text;
            break;
        case Inline::Image:
            if (i.picture)
                out += QChar(QChar::ObjectReplacementCharacter);
            break;
        case Inline::HorizontalLine:
            out += QLatin1Char('\n');
            break;
        default:
            HtmlShownText(i.content, out);
        }
    }
}

// Twentieths of a point to points with one decimal: 720 gives "36.0pt". QString::number ignores
// the locale, so the decimal sign is the dot CSS needs.
QString Pt(int twips)
{
    return QString::number(twips / 20.0, 'f', 1) + QStringLiteral("pt");
}

// Pads to six hexadecimal digits, since a shorter number would be another colour or none: 255
// gives "#0000ff".
QString ColorText(int rgb)
{
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// Holds the document by reference, so the document must outlive the writer.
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
        // Sizes are in hundredths of a point: 1050 is written as 10.5pt. Zero or less writes no
        // size and leaves it to the browser.
        if (a.size > 0)
            css << QStringLiteral("font-size:%1pt").arg(a.size / 100.0);
        if (a.style & csBold)
            css << QStringLiteral("font-weight:bold");
        if (a.style & csItalic)
            css << QStringLiteral("font-style:italic");
        // Underline and strike-out share one declaration, because a second text-decoration would
        // replace the first rather than add to it.
        if (a.style & (csUnderline | csDoubleUnderline | csStrikeOut))
            css << QStringLiteral("text-decoration:%1%2")
                       .arg((a.style & (csUnderline | csDoubleUnderline)) ? "underline " : "",
                            (a.style & csStrikeOut) ? "line-through" : "");
        // Must follow text-decoration, a shorthand that sets the line style back to solid.
        if (a.style & csDoubleUnderline)
            css << QStringLiteral("text-decoration-style:double");
        if (a.style & csSuperscript)
            css << QStringLiteral("vertical-align:super");
        // Zero is black, a real colour, so a negative value stands for "not set"; the background
        // below works alike.
        if (a.color >= 0)
            css << QStringLiteral("color:%1").arg(ColorText(a.color));
        if (a.bgColor >= 0)
            css << QStringLiteral("background-color:%1").arg(ColorText(a.bgColor));
        const QString t = Esc(text);
        if (css.isEmpty())
            return t;
        // Both values go into one arg() call, which replaces in a single pass; with chained calls
        // a "%2" in the style text could be taken for the place of the next value.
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
                // The anchor is closed before the content instead of wrapped around it, since the
                // content may hold a link and HTML does not allow one <a> inside another.
                out += QStringLiteral("<a name=\"%1\"></a>").arg(i.name.toHtmlEscaped()) + Inlines(i.content);
                break;
            case Inline::Image:
                if (i.picture) {
                    // The image type registered for JPEG is "jpeg", not "jpg"; other extensions go
                    // into the data address as they are.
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

    // Calls itself for the blocks of a table cell, which is how nested tables are written. A block
    // that is not a paragraph is written as a table.
    QString Blocks(const std::vector<Block>& blocks)
    {
        QString out;
        for (const Block& b : blocks) {
            if (b.kind == Block::Par) {
                AttrSet a;
                if (const Style* s = doc_.FindStyle(b.par.style))
                    a = s->attrs;
                // The paragraph's own attributes are laid over those of its style, so they win
                // where both set a key. An unknown style leaves just the paragraph's own.
                for (const auto& [k, v] : b.par.attrs)
                    a[k] = v;
                QStringList css;
                const int al = AttrValue(a, Alignment);
                if (al)
                    css << QStringLiteral("text-align:%1").arg(al == 1 ? "center" : al == 2 ? "right" : "justify");
                if (AttrValue(a, IndentLeft))
                    css << QStringLiteral("margin-left:") + Pt(AttrValue(a, IndentLeft));
                // Tested for non-zero rather than positive, so that a hanging indent is kept: -360
                // gives -18.0pt.
                if (AttrValue(a, IndentFirst))
                    css << QStringLiteral("text-indent:") + Pt(AttrValue(a, IndentFirst));
                // Both margins are written even when zero, because browsers give <p> margins of
                // their own.
                css << QStringLiteral("margin-top:") + Pt(AttrValue(a, SpaceBefore));
                css << QStringLiteral("margin-bottom:") + Pt(AttrValue(a, SpaceAfter));
                // Blanks a browser would fold together or leave out (at
                // the start or end of a line, several in a row) and tabs
                // are kept as written.
                QString shown;
                HtmlShownText(b.par.items, shown);
                // Brought to the same form as Esc gives the text, so that the tests below see the
                // lines the page will have.
                shown.remove(QChar(0x0C));
                shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
                shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
                bool keepBlanks = shown.contains(QLatin1Char('\t'));
                // The tests for the first and last position stand before those that look at a
                // neighbour, which keeps the index in range. "a b" needs nothing, "a  b" or a
                // blank at either end does.
                for (qsizetype i = 0; i < shown.size() && !keepBlanks; ++i)
                    keepBlanks = shown[i] == QLatin1Char(' ') &&
                                 (i == 0 || i + 1 == shown.size() || shown[i - 1] == QLatin1Char(' ') ||
                                  shown[i - 1] == QLatin1Char('\n') || shown[i + 1] == QLatin1Char(' ') ||
                                  shown[i + 1] == QLatin1Char('\n'));
                if (keepBlanks)
                    css << QStringLiteral("white-space:pre-wrap");
                QString inner = Inlines(b.par.items);
                // A line break that ends the paragraph's last line shows no
                // line of its own: one more makes the empty line it ends.
                if (shown.endsWith(QLatin1Char('\n')))
                    inner += QStringLiteral("<br>");
                // A paragraph without output, such as one with nothing but hidden text, gets a
                // no-break space, as browsers give an empty <p> no height.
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

} // namespace

void HtmlTableCellCounter::StartTable()
{
    open_.emplace_back();
}

// Takes the finished row into the widest width: its own columns plus those reaching down from rows
// above. Does nothing to the width when no row is open, so it may be called twice.
void HtmlTableCellCounter::EndRow(Open& t)
{
    if (t.inRow)
        t.widest = std::max(t.widest, t.row + t.spanned);
    t.row = 0;
    t.inRow = false;
}

void HtmlTableCellCounter::StartRow()
{
    // A row outside a table opens one, so its cells are still counted.
    if (open_.empty())
        open_.emplace_back();
    Open& t = open_.back();
    EndRow(t);
    ++t.rows;
    t.inRow = true;
    // Spans begun in the previous row cover columns from this row on; in their own row they were
    // already counted through t.row.
    t.spanned += std::exchange(t.fromNextRow, 0);
    // Spans are keyed by the first row they no longer cover, lowest first. Two columns with
    // rowspan 3 in row 1 are stored under 4: they count in rows 2 and 3 and are taken off as row 4
    // starts.
    while (!t.spans.empty() && t.spans.begin()->first <= t.rows) {
        t.spanned -= t.spans.begin()->second;
        t.spans.erase(t.spans.begin());
    }
}

void HtmlTableCellCounter::Cell(qint64 columns, qint64 rows)
{
    if (open_.empty() || !open_.back().inRow)
        StartRow();
    Open& t = open_.back();
    // The bounds keep zero or negative spans from shrinking the count and huge ones from
    // overflowing the sums.
    columns = std::clamp<qint64>(columns, 1, 999999999);
    rows = std::clamp<qint64>(rows, 1, 999999999);
    t.row += columns;
    if (rows > 1) {
        t.spans[t.rows + rows] += columns;
        t.fromNextRow += columns;
    }
    // Puts the count over the limit at once, without waiting for the table's end, so that a caller
    // can stop. It also keeps widths above the limit out of the product in EndTable.
    if (t.row + t.spanned + t.fromNextRow > kMaxHtmlTableCells)
        cells_ = std::max(cells_, kMaxHtmlTableCells + 1);
}

void HtmlTableCellCounter::EndTable()
{
    if (open_.empty())
        return;
    Open& t = open_.back();
    EndRow(t);
    // A table counts as a full grid, 3 rows with a widest of 4 as 12, added to the other tables'
    // cells, nested ones included. Rows are those really started, so a long rowspan in the last
    // row adds none. The cap keeps the sum small.
    if (cells_ <= kMaxHtmlTableCells)
        cells_ += std::min(t.rows * t.widest, kMaxHtmlTableCells + 1);
    open_.pop_back();
}

// Scans the tags without building a tree. Once the result exceeds kMaxHtmlTableCells it tells just
// that, not the real number, as the scan stops there.
qint64 HtmlTableCellBound(const QString& html)
{
    static const QRegularExpression tag(QStringLiteral(R"(<\s*(/?)\s*(table|tr|td|th)\b([^>]*)>)"),
                                        QRegularExpression::CaseInsensitiveOption);
    // At most nine digits are taken, so the conversion to a number cannot overflow.
    static const QRegularExpression span(QStringLiteral(R"(\b(col|row)span\s*=\s*["']?\s*(\d{1,9}))"),
                                         QRegularExpression::CaseInsensitiveOption);
    HtmlTableCellCounter counter;
    for (auto it = tag.globalMatch(html); it.hasNext() && counter.Cells() <= kMaxHtmlTableCells;) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2).toLower();
        const bool closing = !m.captured(1).isEmpty();
        if (name == QLatin1String("table")) {
            if (!closing)
                counter.StartTable();
            else
                counter.EndTable();
            continue;
        }
        // Closing row and cell tags need no handling: the next row or the table's end closes the
        // open row.
        if (closing)
            continue;
        if (name == QLatin1String("tr")) {
            counter.StartRow();
            continue;
        }
        qint64 columns = 1, rows = 1;
        for (auto a = span.globalMatch(m.captured(3)); a.hasNext();) {
            // Picks the variable to set by the attribute's name; a span of 0 is raised to 1.
            const QRegularExpressionMatch v = a.next();
            (v.captured(1).compare(QLatin1String("col"), Qt::CaseInsensitive) == 0 ? columns : rows) =
                std::max<qint64>(1, v.captured(2).toLongLong());
        }
        counter.Cell(columns, rows);
    }
    // Cells are added when a table ends, so tables the page leaves open are closed here, innermost
    // first.
    while (counter.InTable() && counter.Cells() <= kMaxHtmlTableCells)
        counter.EndTable();
    return counter.Cells();
}

QByteArray SaveHtml(const Document& doc)
{
    HtmlWriter w(doc);
    QString out = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n");
    for (const Section& s : doc.sections)
        out += w.Blocks(s.body);
    out += QStringLiteral("</body>\n</html>\n");
    // The encoding has to agree with the charset named in the head above.
    return out.toUtf8();
}

} // namespace wp
