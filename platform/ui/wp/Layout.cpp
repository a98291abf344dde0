// Word-processor layer: measuring paragraphs and tables with QTextLayout
// (all in twips), breaking them into pages, and painting a page.
#include "platform/ui/wp/Layout.h"

#include "platform/ui/wp/Fonts.h"
#include "platform/ui/wp/Pictures.h"
#include "platform/ui/wp/Hyphenation.h"

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace wp {

namespace {

constexpr double kDefaultPadLR = 72; // cell padding left and right when none is set
// Upper limit of a cell's width in twips. MeasureTable clamps a width taken from the document to
// 20 up to this value, so a damaged COLWIDTH cannot carry the later sums of cell positions out of
// range.
constexpr double kMaxWidth = 1e6;
// Characters of a run without a place to break before the layout adds
// places of its own (more than any line holds).
constexpr qsizetype kLayoutLongRun = 1024;

// The page numbers that the PAGE and NUMPAGES kinds of text objects show. Body paragraphs are
// measured with 1 and 1, because their page is not known before the pages are broken; PaintPage
// passes the real values, and ParLines lays page-dependent paragraphs out again with them.
struct Ctx {
    int page = 1;
    int numPages = 1;
};

// A picture that stands in the text like a character. `pos` is the index in the layout text of the
// no-break space that AddPicture put there to hold its room, not a character offset of the
// paragraph; `pic` is borrowed from the document.
struct InlinePic {
    int pos;
    const Picture* pic;
};

// The gap of a tab that is filled with dots, hyphens or a line. `x0` and `x1` are measured from
// the paragraph's left, like the positions of its lines. Par finds the entries by going through
// the text once, so `line` ascends, and ParLines counts on that for its binary search.
struct Leader {
    int line;
    double x0, x1;
    int kind;
};

// The line of a layout that shows text position `pos`, or -1; `from` is
// the line to look from, moved on to the line found, so that positions
// looked up in ascending order pass each line once.
int LayoutLineOfPosition(const QTextLayout& tl, int pos, int& from)
{
    const int count = tl.lineCount();
    for (; from < count; ++from) {
        const QTextLine l = tl.lineAt(from);
        // The last line also answers for positions at or past the end of the text. `from` stays on
        // the line that was found, so the next lookup may ask for the same or a higher position
        // but not for a lower one; -1 is left for a layout without lines or a position before its
        // first line.
        if (pos < l.textStart() + l.textLength() || from == count - 1)
            return pos >= l.textStart() || from > 0 ? from : -1;
    }
    return -1;
}

} // namespace

// A text with soft hyphens at the German hyphenation points of its words,
// so that line breaking may split words there (and shows the hyphen). The
// patterns are loaded once, on first use.
static QString LayoutSoftHyphens(const QString& s)
{
    // A failed load is not tried again: the object is built once, and without patterns every later
    // call gives the text back as it came.
    static const Hyphenator hyphenator;
    if (!hyphenator.IsLoaded())
        return s;
    QString out;
    out.reserve(s.size() + s.size() / 4);
    qsizetype i = 0;
    while (i < s.size()) {
        if (!s[i].isLetter()) {
            out += s[i++];
            continue;
        }
        // A word is an unbroken run of letters; digits, spaces and punctuation were copied through
        // above. So the two halves of a word with a hyphen or a digit in it are looked up
        // separately.
        qsizetype j = i;
        while (j < s.size() && s[j].isLetter())
            ++j;
        const QString word = s.mid(i, j - i);
        // The points are ascending positions before which a break may go. For a word of six
        // letters with the one point 3, the loop writes letters 0 to 2 and a soft hyphen, and the
        // rest after the loop adds letters 3 to 5. Without points, as for words of fewer than four
        // letters, the word is copied whole.
        const std::vector<int> points = hyphenator.Points(word);
        int from = 0;
        for (int at : points) {
            out += word.mid(from, at - from);
            out += QChar(0x00AD);
            from = at;
        }
        out += word.mid(from);
        i = j;
    }
    return out;
}

// A measured paragraph, filled by Measurer::Par. `src` and the picture pointers are borrowed from
// the document. `top`, `height` and `breakBefore` run in parallel with one entry per line, and the
// tops are counted from below `spaceBefore`. A paragraph that is a horizontal line has one such
// entry but no `tl`, so `tl` has to be tested before it is used.
struct ParMeasure {
    const Paragraph* src = nullptr;
    std::unique_ptr<QTextLayout> tl;
    std::vector<double> top, height;
    // Set for a line that follows a form feed in the text; Paginator::Par starts a new page before
    // it, whatever room is left.
    std::vector<bool> breakBefore;
    double width = 0, indentL = 0, indentR = 0;
    double spaceBefore = 0, spaceAfter = 0, textHeight = 0;
    bool pageDependent = false, keepTogether = false, keepWithNext = false, pageBreakBefore = false;
    int borderFlags = 0, borderWidth = 0, bg = -1, shading = 0;
    bool rule = false;
    std::vector<InlinePic> pics;
    std::vector<const Picture*> floats;
    std::vector<Leader> leaders;
    // Each pair is a start and a length in the layout text, not a start and an end. The pairs are
    // in text order, which ParLines needs for its search.
    std::vector<std::pair<int, int>> doubles; // text ranges with a double underline
    // The values never descend, since they are pushed while the text grows; the hit tests use this
    // to turn a layout index back into an offset by taking the first entry that is not below it.
    // Several offsets may share a value, as those of hidden text do.
    std::vector<int> map; // layout text index of each character offset of the paragraph (and its end)
    // The list number the paragraph was measured with, kept so that measuring it again beside a
    // picture or for its page number gives the same label.
    int number = 0;

    int Lines() const { return static_cast<int>(height.size()); }
    double Total() const { return spaceBefore + textHeight + spaceAfter; }
};

struct TableMeasure;

// Either a table or a paragraph: where `table` is set, `par` stays empty. Readers test `table`
// first.
struct BlockMeasure {
    ParMeasure par;
    std::unique_ptr<TableMeasure> table;
    double Height() const;
};

// A measured cell. `x` is counted from the left edge of its row. `merged` is 1 for the cell that
// starts a vertical merge, 2 for one that continues it and shows nothing of its own, and 0 for a
// plain cell. `naturalW` is the width of the widest line, which for text turned by 90 or 270
// degrees is the height the cell needs.
struct CellMeasure {
    const Cell* src = nullptr;
    double x = 0, w = 0, contentH = 0, naturalW = 0;
    double padL = 0, padR = 0, padT = 0, padB = 0;
    int rotation = 0, merged = 0;
    double spanH = 0; // height of a vertical merge, set after the rows are known
    std::vector<BlockMeasure> blocks;
};

struct RowMeasure {
    double height = 0;
    double maxHeight = 0; // the most the row may be high (an exact or a highest height), 0 for none
    std::vector<CellMeasure> cells;
};

// A measured table. `x` is the distance from the left of the room it was given, as its alignment
// asks. The row heights are final only at the end of MeasureTable, because vertical merges may
// still make rows grow.
struct TableMeasure {
    const Table* src = nullptr;
    double x = 0, width = 0;
    std::vector<RowMeasure> rows;
    double Height() const
    {
        double h = 0;
        for (const RowMeasure& r : rows)
            h += r.height;
        return h;
    }
};

double BlockMeasure::Height() const
{
    return table ? table->Height() : par.Total();
}

// What one page shows of one block: a range of lines or a row. `bm` is borrowed, from
// Layout::Impl::measures or from the `own` list of a page. Relayout replaces measures before it
// drops the pages that show them, so in between only the index fields of a piece may be read.
struct Piece {
    const BlockMeasure* bm = nullptr;
    int block = 0;       // index of the body block
    bool isRow = false;
    int first = 0, last = 0; // lines [first, last) or the row in `first`
    double x = 0, y = 0;     // paragraph: origin of the line tops; row: its top
    // A part of a row taller than the room on its page: its height on the
    // page and, for each cell, the height in the row shown at the part's
    // top (`shifts`) and where the part ends in the row (`cuts`); each cell
    // goes on in the next part with the first line that did not fit.
    // Empty for a whole row.
    double partHeight = 0;
    // Either both are empty or both have one entry per cell of the row. Their values are heights
    // counted from the top of the whole row, so a part shows of cell c the stretch from shifts[c]
    // to cuts[c]. The cuts of one part are the shifts of the next.
    std::vector<double> shifts, cuts;
    bool partEnds = true; // the row ends with this part
    bool IsPart() const { return !shifts.empty(); }
};

// A picture outside the flow of the text, with its rectangle in twips from the page's top left
// corner.
struct PlacedFloat {
    const Picture* pic;
    QRectF rect;
};

// A laid-out page, in twips. `startBlock`, `startLine` and `startShifts` record where in the
// section the page began, so that Relayout can drop this page and the ones after it and go on from
// exactly that place.
struct PageBox {
    int section = 0;
    int index = 0; // within the section
    int width = 0, height = 0;
    double bodyTop = 0, bodyBottom = 0;
    int startBlock = 0, startLine = 0;
    std::vector<double> startShifts; // a page that starts inside a row: each cell's height in it
    std::vector<Piece> pieces;
    std::vector<PlacedFloat> floats;
    struct Exclusion {
        QRectF rect;
        bool bothSides; // text on both sides, else on the wider one
    };
    std::vector<Exclusion> exclusions;
    // The unique_ptr keeps the address of a measure when the page moves inside the vector of
    // pages. Pieces on following pages may point into this list too, when the paragraph runs on;
    // pages are dropped from the end, so the owner outlasts them.
    std::vector<std::unique_ptr<BlockMeasure>> own; // paragraphs measured around pictures
};

// `measures` and `dirty` are indexed by section and then by body block; `pages` runs through the
// sections in order. The measures are held by pointer because the pieces of the pages refer to
// them and a resize of the inner vector must not move them.
struct Layout::Impl {
    std::vector<std::vector<std::unique_ptr<BlockMeasure>>> measures;
    std::vector<std::vector<char>> dirty;
    std::vector<PageBox> pages;
};

namespace {

// The colour is packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128 and blue 0.
QColor ColorOf(int rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Thins a colour towards white by a percentage. With a shading of 25 a channel of 0 becomes 255 -
// 255 * 25 / 100 = 192, and a channel of 255 stays. Values outside 1 to 99 give the full colour,
// so an unset shading of 0 does not turn the background white.
QColor Shade(int rgb, int shading)
{
    const QColor c = ColorOf(rgb);
    if (shading <= 0 || shading >= 100)
        return c;
    auto mix = [shading](int v) { return 255 - (255 - v) * shading / 100; };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

// The attributes that hold for a paragraph: those of its style, overwritten one by one by its own.
// An unknown style simply leaves the paragraph's own. The numbering code calls this as well, so a
// list set up in a style counts like one set on the paragraph.
AttrSet EffectiveAttrs(const Document& doc, const Paragraph& p)
{
    AttrSet a;
    if (const Style* s = doc.FindStyle(p.style))
        a = s->attrs;
    for (const auto& [k, v] : p.attrs)
        a[k] = v;
    return a;
}

QTextCharFormat FormatOf(const CharAttr& r)
{
    QTextCharFormat f;
    f.setFont(FontForAttr(r), QTextCharFormat::FontPropertiesAll);
    // A negative colour means none was set: text is then black, while the background is left out
    // altogether.
    f.setForeground(ColorOf(r.color < 0 ? 0 : r.color));
    if (r.bgColor >= 0)
        f.setBackground(ColorOf(r.bgColor));
    if (r.style & csSuperscript)
        f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (r.style & csSubscript)
        f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    return f;
}

// Turns a paragraph into lines. Items walks the inlines and lets Add and AddPicture append to
// `text_` and `formats_`; BreakLongRuns then adjusts the text and every index into it, and Par
// hands both to a QTextLayout and places the lines. The members are working data of the current
// Par call, so one Measurer may serve many paragraphs, but one after the other.
class Measurer {
public:
    Measurer(const Document& doc, const PaintHooks& hooks, const LayoutOptions& opt, Ctx ctx)
        : doc_(doc), hooks_(hooks), opt_(opt), ctx_(ctx)
    {
    }

    // Lays out a paragraph in `width`; `avail` answers the free horizontal
    // intervals, left to right, for a line at a paragraph-relative height
    // (pictures that push the text aside; none when no line fits there), or
    // is empty. Each interval of a row gets a line of its own.
    void Par(const Paragraph& p, double width, ParMeasure& m, int number = 0,
             const std::function<std::vector<std::pair<double, double>>(double y, double h)>& avail = {})
    {
        m = ParMeasure{};
        m.src = &p;
        // A width of at least 1 keeps the upper bounds of the two indent clamps below from going
        // negative, which std::clamp does not allow. For a width of 9000 and a left indent of 9500
        // the left indent becomes 8999 and the right one 0.
        m.width = std::max(1.0, width);
        m.number = number;
        const AttrSet a = EffectiveAttrs(doc_, p);
        const Style* style = doc_.FindStyle(p.style);
        styleChar_ = style ? &style->chr : nullptr;
        m.indentL = std::clamp<double>(AttrValue(a, IndentLeft), 0, m.width - 1);
        m.indentR = std::clamp<double>(AttrValue(a, IndentRight), 0, m.width - 1 - m.indentL);
        const double indentFirst = AttrValue(a, IndentFirst);
        m.spaceBefore = std::clamp(AttrValue(a, SpaceBefore), 0, 31680);
        m.spaceAfter = std::clamp(AttrValue(a, SpaceAfter), 0, 31680);
        m.keepTogether = AttrValue(a, KeepTogether) != 0;
        m.keepWithNext = AttrValue(a, KeepWithNext) != 0;
        m.pageBreakBefore = AttrValue(a, PageBreakBefore) != 0;
        m.borderFlags = AttrValue(a, BorderFlags);
        m.borderWidth = std::clamp(AttrValue(a, BorderWidth), 0, 1440);
        m.bg = AttrValue(a, BGColor, -1);
        m.shading = AttrValue(a, ShadingValue);
        // The line height is a percentage of the font's own height, 100 when not set.
        const int lineHeight = std::clamp(AttrValue(a, LineHeight, 100), 10, 1000);
        // At least (> 0) or exactly (< 0) this line height, twips.
        const int lineSpacing = std::clamp(AttrValue(a, LineSpacing), -31680, 31680);
        hyphenate_ = opt_.hyphenation || AttrValue(a, Hyphenation) != 0;

        text_.clear();
        formats_.clear();
        ffs_.clear();
        m_ = &m;
        const CharAttr base = ResolveChar({}, styleChar_, doc_.defaultChar);
        // The list label: 1 is a bullet, 2 a number, 3 a letter that starts again after z, so item
        // 28 gives (28 - 1) % 26 = 1 and thus b. The label is part of the layout text but gets no
        // entry in `map`: with the label "7." and its tab, three characters, offset 0 of the
        // paragraph maps to index 3, and the caret cannot stand inside the label.
        const int ns = AttrValue(a, NumberStyle);
        if (ns == 1)
            Add(QStringLiteral("\u2022\t"), base);
        else if (ns == 2 && number > 0)
            Add(QString::number(number) + QStringLiteral(".\t"), base);
        else if (ns == 3 && number > 0)
            Add(QString(QChar('a' + (number - 1) % 26)) + QStringLiteral(")\t"), base);
        Items(p.items, QString());
        // One more entry for the position after the last character, so that `map` is never empty
        // and a caret at the paragraph's end has an index.
        m.map.push_back(static_cast<int>(text_.size()));
        // This has to come before the layout is made from `text_`, because it inserts characters
        // and moves the entries of `map`, the formats and the other indexes along with them.
        BreakLongRuns(m);
        // A horizontal line takes the place of the whole paragraph: one entry 120 twips high and
        // no QTextLayout. ParLines draws the line in the middle of it, 60 twips down.
        if (m.rule) {
            m.top = {0};
            m.height = {120};
            m.breakBefore = {false};
            m.textHeight = 120;
            return;
        }

        m.tl = std::make_unique<QTextLayout>(text_, FontForAttr(base));
        QTextOption opt;
        const int al = AttrValue(a, Alignment);
        opt.setAlignment(al == 1 ? Qt::AlignHCenter : al == 2 ? Qt::AlignRight
                                                    : al == 3 ? Qt::AlignJustify
                                                              : Qt::AlignLeft);
        // Breaks at word boundaries where it can, and inside a word that is wider than the line,
        // so text without spaces does not run out of the column.
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Design metrics do not depend on the resolution of a device, so the lines break at the
        // same places on the screen and on paper.
        opt.setUseDesignMetrics(true);
        QList<QTextOption::Tab> tabs;
        for (const TabStop& t : p.tabs) {
            QTextOption::Tab tab;
            tab.position = t.pos;
            tab.type = t.kind == TabStop::Right    ? QTextOption::RightTab
                       : t.kind == TabStop::Center ? QTextOption::CenterTab
                       : t.kind == TabStop::Decimal ? QTextOption::DelimiterTab
                                                    : QTextOption::LeftTab;
            // Numbers at a decimal tab are lined up at their comma, the German decimal sign.
            if (t.kind == TabStop::Decimal)
                tab.delimiter = QLatin1Char(',');
            tabs << tab;
        }
        // A hanging first line has a tab stop of its own at the left indent,
        // unless a stop of the paragraph comes before it.
        if (indentFirst < 0 && m.indentL > 0) {
            const bool earlier = std::any_of(p.tabs.begin(), p.tabs.end(),
                                             [&](const TabStop& t) { return t.pos < m.indentL; });
            if (!earlier) {
                // Qt counts tab positions from where the line starts.
                QTextOption::Tab tab;
                // For a left indent of 720 and a first line of -360 the line starts at 360, so the
                // stop goes to 720 - 360 = 360 from there, which is the left indent again. With a
                // first line of -1000 the line would start left of the column; it is held at 0
                // there, and the stop is then at 720.
                tab.position = m.indentL - std::max(0.0, m.indentL + indentFirst);
                // Keeps the stops in ascending order of position, provided the paragraph's own
                // stops came in that order.
                tabs.insert(std::upper_bound(tabs.begin(), tabs.end(), tab,
                                             [](const QTextOption::Tab& x, const QTextOption::Tab& y) {
                                                 return x.position < y.position;
                                             }),
                            tab);
            }
        }
        // A list item without indent or tab stops would send its text to the document's default
        // tab distance; 360 twips keep it close to its label.
        if (ns > 0 && tabs.isEmpty() && m.indentL == 0)
            opt.setTabStopDistance(360);
        else
            opt.setTabStopDistance(std::max(1, doc_.defaultTab));
        opt.setTabs(tabs);
        m.tl->setTextOption(opt);
        m.tl->setFormats(formats_);
        m.tl->beginLayout();
        double y = 0;
        // The height with which `avail` is asked for the first line, since a line's height is
        // known only after it has been laid out. Later rows are asked for with the height of the
        // row before.
        double lastH = 276;
        int n = 0;
        // Each line takes at least one character of the text.
        for (bool more = true; more && n <= text_.size() + 1;) {
            std::vector<std::pair<double, double>> segs;
            if (avail) {
                // Steps down by 120 twips until a gap beside the pictures is found. After 500
                // steps, 60000 twips, the search ends and the line gets the full width, so the
                // layout finishes in any case.
                for (int tries = 0; tries < 500; ++tries) {
                    segs = avail(y, lastH);
                    if (!segs.empty())
                        break;
                    y += 120; // no room beside the pictures here: go below
                }
            }
            if (segs.empty())
                segs.emplace_back(0, m.width);
            double rowH = 0;
            for (const auto& [s0, s1] : segs) {
                // Lines made for several gaps of one row share the same `y`, and text runs on from
                // the gap on the left to the next one. A line that is not valid means that the
                // text is used up.
                QTextLine line = m.tl->createLine();
                if (!line.isValid()) {
                    more = false;
                    break;
                }
                // The first-line indent belongs to the very first line alone, which is why it
                // hangs on `n` and not on the row. A line starts at the gap or at the indent,
                // whichever is further right.
                double x = std::max(s0, m.indentL + (n == 0 ? indentFirst : 0));
                const double right = std::min(s1, m.width - m.indentR);
                x = std::clamp(x, 0.0, m.width - 1);
                line.setLineWidth(std::max(1.0, right - x));
                line.setPosition(QPointF(x, y));
                // The height can be read only now that the line has its width. For a natural
                // height of 280 and a line height of 150 percent it is 420; a spacing of 500
                // raises it to 500, while a spacing of -240 makes it exactly 240, even if the
                // letters are taller.
                double h = line.height() * lineHeight / 100.0;
                if (lineSpacing > 0)
                    h = std::max<double>(h, lineSpacing);
                else if (lineSpacing < 0)
                    h = -lineSpacing;
                m.top.push_back(y);
                m.height.push_back(h);
                m.breakBefore.push_back(false);
                rowH = std::max(rowH, h);
                ++n;
            }
            // The row is as high as its tallest line. Nothing is added when the text ended before
            // this row got a line, so the text height does not grow by an empty row.
            if (rowH > 0) {
                lastH = rowH;
                y += rowH;
            }
        }
        m.tl->endLayout();
        m.textHeight = y;
        // Positions are looked up in text order, each line passed once.
        int walked = 0;
        for (int pos : ffs_) {
            const int line = LayoutLineOfPosition(*m.tl, std::min<int>(pos + 1, text_.size()), walked);
            if (line > 0)
                m.breakBefore[line] = true;
        }
        // Tab leaders: the tab stop a tab character reaches decides.
        if (std::any_of(p.tabs.begin(), p.tabs.end(), [](const TabStop& t) { return t.leader != TabStop::NoLeader; })) {
            walked = 0;
            for (int i = 0; i < text_.size(); ++i) {
                if (text_[i] != QLatin1Char('\t'))
                    continue;
                const int line = LayoutLineOfPosition(*m.tl, i, walked);
                if (line < 0)
                    continue;
                const QTextLine l = m.tl->lineAt(line);
                const double x0 = l.cursorToX(i), x1 = l.cursorToX(i + 1);
                for (const TabStop& t : p.tabs)
                    if (t.leader != TabStop::NoLeader && std::abs(t.pos - (x1 - l.x() + l.x())) < 40)
                        m.leaders.push_back({line, x0, x1, t.leader});
            }
        }
    }

private:
    // Appends one run with one format. `map` is passed for text that the paragraph itself holds;
    // labels, brackets and the text of fields go without it, because no offset of the paragraph
    // points into them. The format ranges come out in text order without overlaps, and ParLines
    // searches them on that condition.
    void Add(const QString& s, const CharAttr& r, const QString& href = {}, std::vector<int>* map = nullptr)
    {
        if (s.isEmpty())
            return;
        QTextCharFormat f = FormatOf(r);
        bool twice = r.style & csDoubleUnderline;
        if (!href.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(href);
            if (!opt_.plainHyperlinks) { // teal (red while hot), double underlined
                f.setForeground(href == opt_.hotHyperlink ? QColor(255, 0, 0) : QColor(0, 128, 128));
                f.setFontUnderline(true);
                twice = true;
            }
        }
        // Text in a symbol font is not hyphenated. The offsets pushed below follow the characters
        // of `s` one by one, so MapSymbolText has to give back one character for each it gets.
        QString t = IsSymbolFont(r.font) ? MapSymbolText(s) : hyphenate_ ? LayoutSoftHyphens(s) : s;
        if (twice)
            m_->doubles.emplace_back(static_cast<int>(text_.size()), static_cast<int>(t.size()));
        if (map) {
            // Soft hyphens are the only characters added: skip them.
            int at = static_cast<int>(text_.size());
            // `i` runs through the source text, `k` through the text with its soft hyphens, and
            // `at` is the index of `k` in the whole layout text. If abcdef is added at index 10
            // with a soft hyphen before d, a to c map to 10, 11 and 12, the hyphen at 13 is passed
            // over and d maps to 14. A soft hyphen that the source itself holds keeps its own
            // entry.
            for (qsizetype i = 0, k = 0; i < s.size(); ++i, ++k, ++at) {
                while (k < t.size() && t[k] == QChar(0x00AD) && s[i] != QChar(0x00AD)) {
                    ++k;
                    ++at;
                }
                map->push_back(at);
            }
        }
        for (int i = 0; i < t.size(); ++i)
            if (t[i] == QChar(0x0C)) {
                // Remembers where the page break stands; the line separator put in its place makes
                // the line end there, so that the break falls between two lines.
                ffs_.push_back(text_.size() + i);
                t[i] = QChar::LineSeparator;
            } else if (t[i] == QLatin1Char('\r') && i + 1 < t.size() && t[i + 1] == QLatin1Char('\n')) {
                // CR LF ends one line: the CR keeps its place (the offsets
                // map one to one) but takes no room.
                t[i] = QChar(0x200B);
            } else if (t[i] == QLatin1Char('\n') || t[i] == QLatin1Char('\r')) {
                t[i] = QChar::LineSeparator;
            }
        formats_.append({static_cast<int>(text_.size()), static_cast<int>(t.size()), f});
        text_ += t;
    }

    // Walks the inlines and goes down into those with content of their own, handing on the target
    // of the link around them. It pushes one entry into `map` for each character of text and one
    // for each text object, picture or horizontal line. Code that counts offsets in a paragraph
    // has to count in the same way, or the caret drifts.
    void Items(const std::vector<Inline>& items, const QString& href)
    {
        for (const Inline& it : items) {
            const CharAttr r = ResolveChar(it.attr, styleChar_, doc_.defaultChar);
            switch (it.kind) {
            case Inline::Text:
                // Hidden text adds nothing to the layout, but its characters still get entries,
                // all at the place where the text goes on. Offsets behind it therefore stay in
                // step with the document.
                if (!(r.style & csHidden))
                    Add(it.text, r, href, &m_->map);
                else
                    m_->map.insert(m_->map.end(), it.text.size(), static_cast<int>(text_.size()));
                break;
            case Inline::MergeField:
            case Inline::Bookmark:
                Items(it.content, href);
                break;
            // The brackets around the field are a help on the screen. They are added without
            // `map`, so switching them on or off changes no offset of the paragraph.
            case Inline::EditField: {
                CharAttr red = r;
                red.color = 0xFF0000;
                if (opt_.showInsertPoints)
                    Add(QStringLiteral("["), red);
                Items(it.content, href);
                if (opt_.showInsertPoints)
                    Add(QStringLiteral("]"), red);
                break;
            }
            case Inline::Hyperlink:
                Items(it.content, it.name);
                break;
            case Inline::TextObject: {
                // However long the text shown for the object is, it counts as one offset, at its
                // start.
                m_->map.push_back(static_cast<int>(text_.size()));
                QString text = it.text;
                CharAttr attr = r;
                if (it.name == QLatin1String("PAGE")) {
                    text = QString::number(ctx_.page);
                    m_->pageDependent = true;
                } else if (it.name == QLatin1String("NUMPAGES") || it.name == QLatin1String("SEITENZAHL")) {
                    text = QString::number(ctx_.numPages);
                    m_->pageDependent = true;
                } else if (it.name == QLatin1String("NEXTPAGE")) {
                    text = QString::number(ctx_.page + 1);
                    m_->pageDependent = true;
                } else if (it.name == QLatin1String("PAGEFROMPAGES")) {
                    text = QStringLiteral("%1/%2").arg(ctx_.page).arg(ctx_.numPages);
                    m_->pageDependent = true;
                } else if (hooks_.textObjectText) {
                    // The hook works on copies, so text and attributes it changed before it
                    // returned false are thrown away. The names handled above do not reach the
                    // hook.
                    QString t = text;
                    CharAttr a2 = attr;
                    if (hooks_.textObjectText(it, t, a2)) {
                        text = t;
                        attr = a2;
                    }
                }
                Add(text, attr, href);
                break;
            }
            case Inline::Image:
                // A picture counts as one offset even when its data is missing or when it floats
                // and leaves no character in the text.
                m_->map.push_back(static_cast<int>(text_.size()));
                if (!it.picture)
                    break;
                if (it.picture->position == Picture::AsCharacter)
                    AddPicture(*it.picture, r);
                else
                    m_->floats.push_back(it.picture.get());
                break;
            case Inline::HorizontalLine:
                m_->map.push_back(static_cast<int>(text_.size()));
                m_->rule = true;
                break;
            }
        }
    }

    // A run of text in which the line may break nowhere (a long word, an
    // address, a line of data) gets a zero-width place to break before each
    // of its characters after the first kLayoutLongRun: Qt looks for the end of a
    // word before it breaks the word anywhere, which for every line of such
    // a run would cost the whole rest of it. The first kLayoutLongRun characters
    // are more than a line holds, so the run still starts on a line of its
    // own and each line is filled as breaking anywhere fills it.
    void BreakLongRuns(ParMeasure& m)
    {
        const qsizetype n = text_.size();
        qsizetype run = 0;
        bool any = false;
        // A cheap first pass. Ordinary text has no run of more than kLayoutLongRun characters
        // between spaces, tabs and line ends, and is left alone without setting up the boundary
        // finders.
        for (qsizetype i = 0; i < n && !any; ++i) {
            const char16_t c = text_[i].unicode();
            run = c == u' ' || c == u'\t' || c == QChar::LineSeparator ? 0 : run + 1;
            any = run > kLayoutLongRun;
        }
        if (!any)
            return;
        std::vector<int> at; // positions before which a break goes, ascending
        QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text_);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text_);
        for (qsizetype from = 0; from < n;) {
            qsizetype to = lines.toNextBoundary();
            if (to < 0)
                to = n;
            if (to - from > kLayoutLongRun) {
                // The breaks go between graphemes, so a letter and its combining marks stay
                // together. For a run from 0 to 1030 of single-character graphemes they go before
                // 1024 to 1029, six in all; the end of the run can break without help.
                graphemes.setPosition(from + kLayoutLongRun);
                qsizetype g = graphemes.isAtBoundary() ? graphemes.position() : graphemes.toNextBoundary();
                for (; g > 0 && g < to; g = graphemes.toNextBoundary())
                    at.push_back(static_cast<int>(g));
            }
            from = to;
        }
        if (at.empty())
            return;
        QString t;
        t.reserve(n + static_cast<qsizetype>(at.size()));
        size_t k = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (k < at.size() && at[k] == i) {
                t += QChar(0x200B);
                ++k;
            }
            t += text_[i];
        }
        text_ = std::move(t);
        // Where a character moved to, and where a range starts or ends (a
        // break at its start belongs to it).
        const auto character = [&at](int i) {
            // The two differ for an index at which a break was inserted. With breaks at 1024 and
            // 1025, character(1024) is 1025, past the new zero-width space, while edge(1024) stays
            // 1024, so a range that starts there takes the space in and neighbouring ranges still
            // meet without a gap.
            return i + static_cast<int>(std::upper_bound(at.begin(), at.end(), i) - at.begin());
        };
        const auto edge = [&at](int i) {
            return i + static_cast<int>(std::lower_bound(at.begin(), at.end(), i) - at.begin());
        };
        // Everything filled so far that holds an index into the text is moved here: the map, the
        // form feeds, the pictures, the double underlines and the formats. An index list added to
        // the measure later has to be moved here as well. Tab leaders need no step, because Par
        // finds them after this call.
        for (int& i : m.map)
            i = character(i);
        for (int& i : ffs_)
            i = character(i);
        for (InlinePic& pic : m.pics)
            pic.pos = character(pic.pos);
        for (auto& [start, length] : m.doubles) {
            const int end = edge(start + length);
            start = edge(start);
            length = end - start;
        }
        for (QTextLayout::FormatRange& f : formats_) {
            const int end = edge(f.start + f.length);
            f.start = edge(f.start);
            f.length = end - f.start;
        }
    }

    // Holds the room for a picture with a single no-break space: its font is sized so that the
    // ascent equals the picture's height, and its letter spacing makes up the width. The line then
    // breaks and grows as for a letter, and ParLines draws the picture standing on the baseline
    // over that space.
    void AddPicture(const Picture& pic, const CharAttr& r)
    {
        // A picture turned by 90 or 270 degrees takes up its height across and its width
        // downwards. ParLines and Floats swap the sides in the same way, and the three have to
        // agree.
        const bool turned = pic.rotation == 90 || pic.rotation == 270;
        const double w = std::clamp(turned ? pic.height : pic.width, 1, 200000);
        const double h = std::clamp(turned ? pic.width : pic.height, 1, 200000);
        QFont f = FontForAttr(r);
        f.setPixelSize(1000);
        const QFontMetricsF fm(f);
        // The share of the ascent in the font size, measured at 1000 pixels. With an ascent of 900
        // the ratio is 0.9, and a picture 1800 high needs a font of 1800 / 0.9 = 2000. The lower
        // limit of 0.1 keeps a font with odd metrics from asking for an enormous size.
        const double ratio = std::max(0.1, fm.ascent() / 1000.0);
        const int px = std::max(1, static_cast<int>(std::lround(h / ratio)));
        f.setPixelSize(px);
        const QFontMetricsF fm2(f);
        QTextCharFormat cf;
        cf.setFont(f, QTextCharFormat::FontPropertiesAll);
        cf.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        // The space brings its own advance, so the spacing adds what is missing: for a picture
        // 3000 wide and an advance of 500 it is 2500.
        cf.setFontLetterSpacing(w - fm2.horizontalAdvance(QChar(0xA0)));
        m_->pics.push_back({static_cast<int>(text_.size()), &pic});
        formats_.append({static_cast<int>(text_.size()), 1, cf});
        text_ += QChar(0xA0);
    }

    const Document& doc_;
    const PaintHooks& hooks_;
    const LayoutOptions& opt_;
    Ctx ctx_;
    const CharAttr* styleChar_ = nullptr;
    QString text_;
    QList<QTextLayout::FormatRange> formats_;
    std::vector<int> ffs_;
    ParMeasure* m_ = nullptr;
    bool hyphenate_ = false;
};

void MeasureBlocks(const Document& doc, const PaintHooks& hooks, const LayoutOptions& opt,
                   Ctx ctx, const std::vector<Block>& blocks, double width,
                   std::vector<BlockMeasure>& out, int depth);

// The row after the last that cell `c` of row `r` reaches over (its
// continued cells below).
size_t LayoutMergeEnd(const TableMeasure& tm, size_t r, size_t c)
{
    // Cells belong together by their index in the row, not by their position across. If row 2
    // starts a merge and rows 3 and 4 continue it, the result is 5; a row with fewer cells ends
    // the merge.
    size_t end = r + 1;
    while (end < tm.rows.size() && c < tm.rows[end].cells.size() && tm.rows[end].cells[c].merged == 2)
        ++end;
    return end;
}

// The height of the rows from `r` that vertical merges starting there hold
// together (with the merges that start inside them); a row that continues
// a merge begun above, or starts none, stands alone.
double LayoutMergeGroupHeight(const TableMeasure& tm, size_t r)
{
    const RowMeasure& first = tm.rows[r];
    for (const CellMeasure& c : first.cells)
        if (c.merged == 2)
            return first.height;
    // `end` may move on while the loop runs. If row 0 holds a merge over rows 0 and 1, and row 1
    // starts one over rows 1 and 2, the first pass sets `end` to 2 and the second to 3, and the
    // group is as high as all three rows.
    size_t end = r + 1;
    for (size_t r2 = r; r2 < end; ++r2)
        for (size_t c = 0; c < tm.rows[r2].cells.size(); ++c)
            if (tm.rows[r2].cells[c].merged == 1)
                end = std::max(end, LayoutMergeEnd(tm, r2, c));
    double h = 0;
    for (size_t r2 = r; r2 < end; ++r2)
        h += tm.rows[r2].height;
    return h;
}

// Measures a table in three passes. The first lays out the cells and gives the rows their heights,
// the second lets rows grow for merged cells whose content needs more, and the third adds up the
// final heights as `spanH`. The order matters, since a row that grows in the second pass changes
// the span of every merge that reaches over it.
void MeasureTable(const Document& doc, const PaintHooks& hooks, const LayoutOptions& opt, Ctx ctx,
                  const Table& t, double avail, TableMeasure& tm, int depth)
{
    tm.src = &t;
    const int boxWidth = AttrValue(t.attrs, BoxWidth);
    double tableW = 0;
    for (const Row& row : t.rows) {
        RowMeasure rm;
        const int n = std::max<int>(1, static_cast<int>(row.cells.size()));
        // The share of a cell without a width of its own: the table's width, or the room there is,
        // divided by the number of cells in this row. A row without cells counts as one, so
        // nothing is divided by zero.
        const double base = (boxWidth > 0 ? boxWidth : avail) / n;
        double x = 0, h = 0;
        for (const Cell& c : row.cells) {
            CellMeasure cm;
            cm.src = &c;
            const int span = std::clamp(AttrValue(c.attrs, ColSpan, 1), 1, 64);
            const int cw = AttrValue(c.attrs, COLWIDTH);
            cm.w = std::clamp(cw > 0 ? double(cw) : base * span, 20.0, kMaxWidth);
            cm.x = x;
            x += cm.w;
            // -1 stands for "not set", so that a padding of 0 for all sides is taken at its word
            // and does not fall back to the default. A value for one side goes before the value
            // for all.
            const int all = AttrValue(c.attrs, PaddingAll, -1);
            cm.padL = AttrValue(c.attrs, PaddingLeft, all >= 0 ? all : kDefaultPadLR);
            cm.padR = AttrValue(c.attrs, PaddingRight, all >= 0 ? all : kDefaultPadLR);
            cm.padT = AttrValue(c.attrs, PaddingTop, all >= 0 ? all : 0);
            cm.padB = AttrValue(c.attrs, PaddingBottom, all >= 0 ? all : 0);
            // Half the cell's width at most for each side, so the two together cannot exceed it;
            // the width left for the text is then held at 1 or more.
            cm.padL = std::clamp(cm.padL, 0.0, cm.w / 2);
            cm.padR = std::clamp(cm.padR, 0.0, cm.w / 2);
            cm.padT = std::clamp(cm.padT, 0.0, 31680.0);
            cm.padB = std::clamp(cm.padB, 0.0, 31680.0);
            cm.rotation = AttrValue(c.attrs, TextRotation);
            cm.merged = AttrValue(c.attrs, RowMerged);
            const bool turned = cm.rotation == 90 || cm.rotation == 270;
            const double inner = turned ? 31680 : std::max(1.0, cm.w - cm.padL - cm.padR);
            MeasureBlocks(doc, hooks, opt, ctx, c.blocks, inner, cm.blocks, depth + 1);
            for (const BlockMeasure& b : cm.blocks) {
                cm.contentH += b.Height();
                if (!b.table && b.par.tl)
                    for (int i = 0; i < b.par.tl->lineCount(); ++i)
                        cm.naturalW = std::max(cm.naturalW, b.par.tl->lineAt(i).naturalTextWidth());
            }
            const double need = (turned ? cm.naturalW : cm.contentH) + cm.padT + cm.padB;
            // Cells of a vertical merge do not count for the height of their own row. The room
            // they need is compared with all the rows they reach over, in the second pass.
            if (cm.merged == 0)
                h = std::max(h, need);
            rm.cells.push_back(std::move(cm));
        }
        tableW = std::max(tableW, x);
        const int minH = AttrValue(row.attrs, BoxMinHeight);
        const int maxH = AttrValue(row.attrs, BoxMaxHeight);
        // An equal lowest and highest height means an exact one. Otherwise the lowest height is
        // applied first and the highest after it: content of 300 with a lowest height of 500 gives
        // 500, and content of 900 with a highest height of 400 gives 400.
        if (minH > 0 && maxH == minH) {
            h = minH;
            rm.maxHeight = minH;
        } else {
            h = std::max<double>(h, minH);
            if (maxH > 0)
                h = std::min<double>(h, maxH);
            rm.maxHeight = std::max(maxH, 0);
        }
        rm.height = std::max(h, 1.0); // as tall as its cells: a row goes on over as many pages as it needs
        tm.rows.push_back(std::move(rm));
    }
    // Vertical merges: a first cell reaches over the continued cells below.
    // Where its content needs more than those rows, the last of them that
    // may grow takes the rest, so none of the content is cut away.
    for (size_t r = 0; r < tm.rows.size(); ++r)
        for (size_t c = 0; c < tm.rows[r].cells.size(); ++c) {
            const CellMeasure& cm = tm.rows[r].cells[c];
            if (cm.merged != 1)
                continue;
            const size_t end = LayoutMergeEnd(tm, r, c);
            double span = 0;
            for (size_t r2 = r; r2 < end; ++r2)
                span += tm.rows[r2].height;
            const bool turned = cm.rotation == 90 || cm.rotation == 270;
            const double need = (turned ? cm.naturalW : cm.contentH) + cm.padT + cm.padB;
            // Goes from the last row of the merge up to its first. The index is compared before it
            // is lowered, so the loop also ends properly at row 0, where an unsigned index must
            // not go below zero. With two rows of 300 and a need of 1000, a last row without a
            // limit grows by 400 to 700.
            for (size_t r2 = end; need > span && r2-- > r;) {
                RowMeasure& grown = tm.rows[r2];
                if (grown.maxHeight <= 0 || grown.height < grown.maxHeight) {
                    grown.height += need - span;
                    if (grown.maxHeight > 0)
                        grown.height = std::min(grown.height, grown.maxHeight);
                    break;
                }
            }
        }
    for (size_t r = 0; r < tm.rows.size(); ++r)
        for (size_t c = 0; c < tm.rows[r].cells.size(); ++c) {
            CellMeasure& cm = tm.rows[r].cells[c];
            cm.spanH = 0;
            for (size_t r2 = r; r2 < (cm.merged == 1 ? LayoutMergeEnd(tm, r, c) : r + 1); ++r2)
                cm.spanH += tm.rows[r2].height;
        }
    tm.width = boxWidth > 0 ? boxWidth : tableW;
    const int align = AttrValue(t.attrs, BoxAlign);
    // 8 centres the table and 16 sets it to the right: in a room of 9000 a table 6000 wide starts
    // at 1500 or at 3000. A table wider than the room starts at the left edge, where the next line
    // cuts the negative value off.
    tm.x = align == 8 ? (avail - tm.width) / 2 : align == 16 ? avail - tm.width : 0;
    tm.x = std::max(0.0, tm.x);
}

void MeasureBlocks(const Document& doc, const PaintHooks& hooks, const LayoutOptions& opt,
                   Ctx ctx, const std::vector<Block>& blocks, double width,
                   std::vector<BlockMeasure>& out, int depth)
{
    out.clear();
    out.resize(blocks.size());
    Measurer m(doc, hooks, opt, ctx);
    int number = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        if (b.kind == Block::Par) {
            // Paragraphs with style 2 or 3 that follow one another are counted on, and a paragraph
            // with a bullet or without a label sets the count back, so the next list starts at 1.
            const int ns = AttrValue(EffectiveAttrs(doc, b.par), NumberStyle);
            number = ns >= 2 ? number + 1 : 0;
            m.Par(b.par, width, out[i].par, number);
        } else if (depth < 16) {
            out[i].table = std::make_unique<TableMeasure>();
            MeasureTable(doc, hooks, opt, ctx, b.table, width, *out[i].table, depth);
        } else {
            // An empty measure and not a null pointer, so that the block still reads as a table:
            // it is 0 high, has no rows to paint and ends the descent of MeasureTable and
            // MeasureBlocks into each other.
            out[i].table = std::make_unique<TableMeasure>(); // too deep: left empty
        }
    }
}

int CountWords(const QString& s)
{
    // Counts the changes from space to non-space, so several spaces in a row do not add words and
    // a word with a hyphen in it is one: "a  b-c" gives 2.
    int n = 0;
    bool in = false;
    for (QChar c : s) {
        const bool w = !c.isSpace();
        if (w && !in)
            ++n;
        in = w;
    }
    return n;
}

// Declared ahead because the two forms call each other for tables inside cells.
int CountLines(const std::vector<BlockMeasure>& blocks);
int CountLines(const BlockMeasure& b)
{
    if (!b.table)
        return b.par.Lines();
    int n = 0;
    for (const RowMeasure& r : b.table->rows)
        for (const CellMeasure& c : r.cells)
            n += CountLines(c.blocks);
    return n;
}
int CountLines(const std::vector<BlockMeasure>& blocks)
{
    int n = 0;
    for (const BlockMeasure& b : blocks)
        n += CountLines(b);
    return n;
}

// Also true for 180 degrees, unlike the test for a quarter turn in MeasureTable. It tells whether
// the lines of the cell run down the page in the usual way; where they do not, the cell can
// neither be cut between its lines nor take a caret.
bool LayoutCellTurned(const CellMeasure& c)
{
    return c.rotation == 90 || c.rotation == 180 || c.rotation == 270;
}

// The height of a cell: its row's, or the rows' it reaches over.
double LayoutCellHeight(const CellMeasure& c, const RowMeasure& row)
{
    return c.merged == 1 ? c.spanH : row.height;
}

// Where a cell's content starts below the top of the cell: under its top
// padding, lower by its vertical alignment in a cell `cellH` high.
double LayoutCellContentTop(const CellMeasure& c, double cellH)
{
    // 1 puts the content in the middle and 2 at the bottom. In a cell 1000 high without padding,
    // content 400 high starts at 300 or at 600. Content taller than the cell starts at the top
    // padding, so its beginning stays in view.
    const double inner = cellH - c.padT - c.padB;
    const int va = AttrValue(c.src->attrs, VertAlignment);
    const double off = va == 1 ? (inner - c.contentH) / 2 : va == 2 ? inner - c.contentH : 0;
    return c.padT + std::max(0.0, off);
}

double LayoutCommonRowBreak(const RowMeasure& row, double rowTop, double y);

// The lowest height at or above `y` at which blocks laid out from `top` may
// be cut without cutting a line: `y` itself, or the top of the line that
// `y` would cut (inside a nested table, see LayoutCommonRowBreak).
double LayoutBlocksBreak(const std::vector<BlockMeasure>& blocks, double top, double y)
{
    double by = top;
    for (const BlockMeasure& b : blocks) {
        const double h = b.Height();
        if (y < by + h) {
            if (y <= by)
                return y;
            if (!b.table) {
                const ParMeasure& m = b.par;
                const double lt = by + m.spaceBefore;
                const auto it = std::upper_bound(m.top.begin(), m.top.end(), y - lt);
                if (it == m.top.begin())
                    return y;
                const size_t l = static_cast<size_t>(it - m.top.begin()) - 1;
                return y < lt + m.top[l] + m.height[l] ? lt + m.top[l] : y;
            }
            double ry = by;
            for (const RowMeasure& row : b.table->rows) {
                if (y < ry + row.height)
                    return y <= ry ? y : LayoutCommonRowBreak(row, ry, y);
                ry += row.height;
            }
            return y;
        }
        by += h;
    }
    return y;
}

// A nested row goes on in the next part of its cell as a whole slice: it
// is cut at one height for all its cells, the lowest at or above `y` that
// cuts none of their lines, else above the row (`rowTop`).
double LayoutCommonRowBreak(const RowMeasure& row, double rowTop, double y)
{
    for (int round = 0; round < 64 && y > rowTop; ++round) {
        double next = y;
        for (const CellMeasure& c : row.cells) {
            if (c.merged == 2)
                continue;
            // Turned text has no line tops to cut at, so the nested row stays in one piece.
            if (LayoutCellTurned(c))
                return rowTop;
            next = std::min(next, LayoutBlocksBreak(c.blocks, rowTop + LayoutCellContentTop(c, LayoutCellHeight(c, row)), next));
        }
        if (next >= y)
            return y;
        y = next;
    }
    return rowTop;
}

// Header or footer of a page: index into the section's list, or -1.
int ChooseHeaderFooter(const Section& s, bool footer, int index, bool last, int globalPage)
{
    // Within a kind of range the first entry of the section's list wins. The ranges are then tried
    // from the narrowest to the widest, so a header for the first page goes before one for odd
    // pages, and one for all pages is used when nothing else fits. On the only page of a section
    // the first-page entry goes before the last-page one.
    auto find = [&](Range r) {
        for (size_t i = 0; i < s.headers.size(); ++i)
            if (s.headers[i].footer == footer && s.headers[i].range == r)
                return static_cast<int>(i);
        return -1;
    };
    const bool first = index == 0;
    int h = -1;
    if (first && (h = find(Range::First)) >= 0)
        return h;
    if (last && (h = find(Range::Last)) >= 0)
        return h;
    if (!first && !last && (h = find(Range::NotFirstAndLast)) >= 0)
        return h;
    if (!last && (h = find(Range::NotLast)) >= 0)
        return h;
    if (!first && (h = find(Range::NotFirst)) >= 0)
        return h;
    // Odd and even go by the page's number in the whole document, counted from 1, and not by its
    // place in the section.
    if ((h = find(globalPage % 2 ? Range::Odd : Range::Even)) >= 0)
        return h;
    return find(Range::All);
}

} // namespace

// ------------------------------------------------------------------ Layout

Layout::Layout(const Document& doc) : doc_(doc), d_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
Layout::~Layout() = default;

// Only stores the hooks. Blocks measured before keep the text they got from the old ones, so
// Update, or Invalidate for the blocks concerned and then Relayout, has to follow.
void Layout::SetHooks(PaintHooks hooks)
{
    hooks_ = std::move(hooks);
}

// As with the hooks, options that change the text, such as hyphenation or the brackets of fields,
// reach a measured block when it is measured again.
void Layout::SetOptions(LayoutOptions options)
{
    options_ = options;
}

namespace {

// Puts the measured blocks of a section on pages. Section calls Par or Table for one block after
// the other; these add pieces to the last page of `d_.pages` at the height `y_` and call NewPage
// when the room is used up. A move to a new page depends on `hasContent_`, because a block that
// does not fit on an empty page either would otherwise be moved on for ever.
class Paginator {
public:
    Paginator(const Document& doc, const PaintHooks& hooks, const LayoutOptions& opt,
              Layout::Impl& d)
        : doc_(doc), hooks_(hooks), opt_(opt), d_(d)
    {
    }

    // Breaks section `s` into pages from block `startBlock`: a paragraph from
    // its line `startLine`, a table from its row `startLine` (a part of it
    // when `startShifts` holds the cells' heights where the page starts).
    void Section(int s, int startBlock, int startLine, const std::vector<double>& startShifts = {})
    {
        s_ = s;
        const wp::Section& sec = doc_.sections[s];
        const auto& ms = d_.measures[s];
        NewPage(startBlock, startLine, startShifts);
        // A section that starts on an even or odd page leaves a page empty
        // when the next page number has the other parity.
        const int number = static_cast<int>(d_.pages.size());
        // A section that must start on an even page while the new page is number 3 leaves page 3
        // empty and goes on with page 4. The first page of the document is not skipped, and
        // neither is one when breaking resumes in the middle of the section.
        if (startBlock == 0 && startLine == 0 && number > 1 &&
            ((sec.start == SectionStart::EvenPage && number % 2 != 0) ||
             (sec.start == SectionStart::OddPage && number % 2 == 0)))
            NewPage(startBlock, startLine);
        for (int i = startBlock; i < static_cast<int>(ms.size()); ++i) {
            const BlockMeasure& bm = *ms[i];
            if (bm.table) {
                // The starting row and the cells' heights belong to the block at which breaking
                // resumes; the blocks after it start from their top.
                if (i == startBlock)
                    Table(i, bm, startLine, startShifts);
                else
                    Table(i, bm, 0, {});
                continue;
            }
            const BlockMeasure* next = i + 1 < static_cast<int>(ms.size()) ? ms[i + 1].get() : nullptr;
            Par(i, bm, next, i == startBlock ? startLine : 0);
        }
        (void)sec;
    }

private:
    double BodyLeft() const { return doc_.sections[s_].marginLeft; }
    double BodyWidth() const
    {
        const wp::Section& sec = doc_.sections[s_];
        return std::max(1, sec.pageWidth - sec.marginLeft - sec.marginRight);
    }

    // Measures the header or footer to learn how much of the page it takes. The page numbers in it
    // are placeholders here; PaintPage measures it again with the real ones and keeps nothing from
    // this call.
    double HeaderHeight(int hf)
    {
        if (hf < 0)
            return 0;
        std::vector<BlockMeasure> bm;
        MeasureBlocks(doc_, hooks_, opt_, Ctx{1, 1}, doc_.sections[s_].headers[hf].blocks,
                      BodyWidth(), bm, 0);
        double h = 0;
        for (const BlockMeasure& b : bm)
            h += b.Height();
        return h;
    }

    void NewPage(int block, int line, const std::vector<double>& shifts = {})
    {
        const wp::Section& sec = doc_.sections[s_];
        int index = 0;
        // The index goes on counting from the last page if that belongs to the same section. After
        // Relayout has kept some pages, the first new one therefore gets the right index without
        // further help.
        if (!d_.pages.empty() && d_.pages.back().section == s_)
            index = d_.pages.back().index + 1;
        PageBox pb;
        pb.section = s_;
        pb.index = index;
        pb.width = sec.pageWidth;
        pb.height = sec.pageHeight;
        pb.startBlock = block;
        pb.startLine = line;
        pb.startShifts = shifts;
        const int global = static_cast<int>(d_.pages.size()) + 1;
        // Whether this page will be the section's last is not known yet, so the choice is made as
        // for a page that is not. PaintPage chooses again when all pages are there.
        const double hh = HeaderHeight(ChooseHeaderFooter(sec, false, index, false, global));
        const double fh = HeaderHeight(ChooseHeaderFooter(sec, true, index, false, global));
        // The body starts below the top margin or below the header, whichever is lower on the
        // page: with a margin of 1440, a header margin of 720 and a header 900 high it starts at
        // 1620. The bottom is found in the same way, and without a footer 1e9 leaves the margin to
        // decide.
        pb.bodyTop = std::max<double>(sec.marginTop, hh > 0 ? sec.headerMargin + hh : 0);
        pb.bodyBottom = std::min<double>(sec.pageHeight - sec.marginBottom,
                                         fh > 0 ? sec.pageHeight - sec.footerMargin - fh : 1e9);
        // Headers and margins that take up the whole page still leave a strip of 360 twips, so
        // that each page can take something.
        if (pb.bodyBottom - pb.bodyTop < 360)
            pb.bodyBottom = pb.bodyTop + 360;
        // The vector may move its pages here, so a reference from Page() must not be kept over a
        // call of NewPage.
        d_.pages.push_back(std::move(pb));
        y_ = d_.pages.back().bodyTop;
        hasContent_ = false;
    }

    PageBox& Page() { return d_.pages.back(); }
    double Bottom() { return Page().bodyBottom; }
    double BodyHeight() { return Page().bodyBottom - Page().bodyTop; }

    // The least of the following block that must stand on the same page as a paragraph kept with
    // it: the first row of a table, or the space above a paragraph with its first line, or its
    // first two lines when widows and orphans are avoided.
    static double FirstChunk(const BlockMeasure* b, bool wo)
    {
        if (!b)
            return 0;
        if (b->table)
            return b->table->rows.empty() ? 0 : b->table->rows[0].height;
        const ParMeasure& p = b->par;
        double h = p.spaceBefore;
        const int n = std::min(p.Lines(), wo && p.Lines() >= 2 ? 2 : 1);
        for (int i = 0; i < n; ++i)
            h += p.height[i];
        return h;
    }

    // Places the pictures anchored in a paragraph on the current page. Those that push text aside
    // also go into the page's exclusions, which stay for the rest of the page and so affect the
    // paragraphs after this one too.
    void Floats(int block, const ParMeasure& m, double parTop)
    {
        for (const Picture* pic : m.floats) {
            const bool turned = pic->rotation == 90 || pic->rotation == 270;
            const double w = turned ? pic->height : pic->width;
            const double h = turned ? pic->width : pic->height;
            // A picture placed on the page counts from the page's corner; any other one counts
            // from the paragraph's left indent and from its top, above the space before the text.
            QRectF r = pic->position == Picture::OnPage
                           ? QRectF(pic->x, pic->y, w, h)
                           : QRectF(BodyLeft() + m.indentL + pic->x, parTop + pic->y, w, h);
            Page().floats.push_back({pic, r});
            if (pic->wrap != Picture::WrapNone && !pic->underText)
                Page().exclusions.push_back({r, pic->wrap == Picture::WrapBoth});
        }
        (void)block;
    }

    // Puts a paragraph on the pages from line `firstLine` on. A value above 0 means that breaking
    // resumes inside the paragraph: its page break, its keep rules, its pictures and the space
    // above it were dealt with where it began and must not be applied again.
    void Par(int block, const BlockMeasure& bmIn, const BlockMeasure* next, int firstLine)
    {
        const BlockMeasure* bm = &bmIn;
        const bool wo = doc_.avoidWidowsOrphans;
        if (firstLine == 0) {
            const ParMeasure& m = bm->par;
            if (m.pageBreakBefore && hasContent_)
                NewPage(block, 0);
            double need = m.Total();
            if (m.keepWithNext)
                need += FirstChunk(next, wo);
            // Moving on helps only when the paragraph, with what it is kept with, fits on a page
            // at all. With 3000 twips left and a body of 13000, a need of 4000 starts a new page,
            // while one of 14000 starts here and is broken between its lines.
            if ((m.keepWithNext || m.keepTogether) && hasContent_ && y_ + need > Bottom() &&
                need <= BodyHeight())
                NewPage(block, 0);
            // Done after the moves above, so that the pictures stand on the page where the
            // paragraph begins.
            Floats(block, m, y_);
        }
        // Text beside pictures: measure this paragraph again for its page.
        if (firstLine == 0 && !Page().exclusions.empty() && bm->par.src) {
            const double top = y_ + bm->par.spaceBefore;
            bool hit = false;
            // Text beside a picture has less width and gets longer, so the test reaches 2000 twips
            // past the height measured for the full width.
            for (const auto& e : Page().exclusions)
                hit = hit || (e.rect.bottom() > top && e.rect.top() < top + bm->par.textHeight + 2000);
            if (hit) {
                auto own = std::make_unique<BlockMeasure>();
                const double left = BodyLeft();
                const double width = BodyWidth();
                const auto excl = Page().exclusions;
                Measurer mm(doc_, hooks_, opt_, Ctx{static_cast<int>(d_.pages.size()), 1});
                mm.Par(*bm->par.src, width, own->par, bm->par.number,
                       [excl, top, left, width](double y, double h) {
                           // Free intervals: the body width less what the pictures take.
                           std::vector<std::pair<double, double>> free{{0, width}};
                           for (const auto& e : excl) {
                               const QRectF& r = e.rect;
                               if (r.bottom() <= top + y || r.top() >= top + y + h)
                                   continue;
                               // The sides of the picture, counted from the left of the body as
                               // the intervals are.
                               double rl = r.left() - left, rr = r.right() - left;
                               // With text on one side only, the blocked stretch is widened to the
                               // body's edge on the narrower side. In a body 9000 wide with a
                               // picture from 3000 to 5000, the left leaves 3000 and the right
                               // 4000, so the left is blocked and 5000 to 9000 remains; with text
                               // on both sides 0 to 3000 remains too.
                               if (!e.bothSides) {
                                   if (rl >= width - rr)
                                       rr = width; // text on the left
                                   else
                                       rl = 0;     // text on the right
                               }
                               std::vector<std::pair<double, double>> kept;
                               for (const auto& [a, b] : free) {
                                   if (rl > a)
                                       kept.emplace_back(a, std::min(b, rl));
                                   if (rr < b)
                                       kept.emplace_back(std::max(a, rr), b);
                               }
                               free.swap(kept);
                           }
                           // Gaps narrower than 720 twips, half an inch, are not used for text. If
                           // no gap is left, Measurer::Par tries again 120 twips further down.
                           std::vector<std::pair<double, double>> out;
                           for (const auto& [a, b] : free)
                               if (b - a >= 720)
                                   out.emplace_back(a, b);
                           return out;
                       });
                // The pictures were already placed from the shared measure; this copy is for the
                // lines alone.
                own->par.floats.clear();
                bm = own.get();
                Page().own.push_back(std::move(own));
            }
        }
        const ParMeasure& m = bm->par;
        const int n = m.Lines();
        if (firstLine == 0)
            y_ += m.spaceBefore;
        int pieceFirst = std::min(firstLine, n);
        double origin = y_ - (pieceFirst < n ? m.top[pieceFirst] : 0);
        bool hadContent = hasContent_;
        for (int l = pieceFirst; l < n; ++l) {
            const double lineTop = origin + m.top[l];
            const bool forced = m.breakBefore[l] && l > pieceFirst;
            // A line that does not fit moves on only if something stands above it on the page, be
            // it earlier lines of this piece or other blocks. A line taller than an empty page is
            // therefore placed all the same, and the loop gets ahead.
            if (forced || (lineTop + m.height[l] > Bottom() && (l > pieceFirst || hadContent))) {
                int b = l;
                // Of five lines on one page of which the last does not fit, l is 4 and b becomes
                // 3, so two lines go to the next page. If the second line does not fit, b becomes
                // 0 and the paragraph moves as a whole, but only where something stood above it;
                // on an empty page that would repeat without end.
                if (!forced && wo && n > 1) {
                    if (l - pieceFirst == 1 && pieceFirst == 0 && hadContent)
                        b = 0; // orphan: the first line alone would stay behind
                    else if (n - l == 1 && l - pieceFirst >= 2)
                        b = l - 1; // widow: the last line alone would go ahead
                }
                if (b > pieceFirst)
                    Emit(block, bm, pieceFirst, b, origin);
                NewPage(block, b);
                // Moved as a whole, the paragraph takes its space above to the new page, because
                // NewPage has set `y_` back to the top of the body.
                if (b == 0)
                    y_ += m.spaceBefore;
                origin = y_ - m.top[b];
                pieceFirst = b;
                hadContent = false;
                l = b; // the loop's ++ is undone below
                --l;
                continue;
            }
        }
        if (pieceFirst < n)
            Emit(block, bm, pieceFirst, n, origin);
        // The space below the text may reach past the foot of the page. Nothing is done about it
        // here; the next block finds no room and starts a new page.
        y_ = origin + m.textHeight + m.spaceAfter;
        if (n == 0)
            y_ = origin + m.spaceAfter;
        hasContent_ = true;
    }

    // Records lines `first` up to but not including `last`. The piece keeps the origin and not the
    // top of its first line, since the painter and the hit tests add each line's own top to it.
    void Emit(int block, const BlockMeasure* bm, int first, int last, double origin)
    {
        Piece p;
        p.bm = bm;
        p.block = block;
        p.first = first;
        p.last = last;
        p.x = BodyLeft();
        p.y = origin;
        Page().pieces.push_back(p);
        hasContent_ = true;
    }

    // The rows of a table from row `firstRow` (from the cells' heights
    // `firstShifts` in it, a page that starts inside the row). A row that
    // does not fit in the rest of a page starts the next one when it fits on
    // a page; a row taller than a page goes on over the next pages, each
    // cell cut between its lines.
    void Table(int block, const BlockMeasure& bm, int firstRow, const std::vector<double>& firstShifts)
    {
        const TableMeasure& t = *bm.table;
        for (int r = std::max(0, firstRow); r < static_cast<int>(t.rows.size()); ++r) {
            const RowMeasure& row = t.rows[static_cast<size_t>(r)];
            const double h = row.height;
            // A row without cells has no lines to cut and is placed whole. Its list of shifts
            // would be empty as well, which is the mark of a whole row.
            if (row.cells.empty()) {
                if (y_ + h > Bottom() && hasContent_)
                    NewPage(block, r);
                EmitRow(block, bm, r, {}, {}, h);
                y_ += h;
                continue;
            }
            std::vector<double> shifts;
            // The heights where a page started are used for the row it started in, and only if
            // they match its number of cells; otherwise the row begins at its top.
            if (r == firstRow && firstShifts.size() == row.cells.size())
                shifts = firstShifts;
            // Rows a vertical merge holds together start the next page when
            // they fit on a page but not in the rest of this one: a merged
            // cell's content is never cut at a page's foot then.
            if (shifts.empty() && hasContent_) {
                const double group = LayoutMergeGroupHeight(t, static_cast<size_t>(r));
                if (group > h && group > Bottom() - y_ && group <= BodyHeight())
                    NewPage(block, r);
            }
            // Each round either places the rest of the row and ends, or starts a new page, or cuts
            // off a part as high as the room. Whether `shifts` is empty tells if the row is still
            // whole: only a whole row is moved to a page on which it fits.
            for (;;) {
                const double room = Bottom() - y_;
                double rest = 0; // what the row still needs
                // The cell that got least far decides how much is left. In a row 20000 high with
                // cells shown up to 12000 and 11700, the rest is 8300.
                for (size_t c = 0; c < row.cells.size(); ++c)
                    rest = std::max(rest, h - (shifts.empty() ? 0 : std::min(h, shifts[c])));
                if (rest <= room) {
                    EmitRow(block, bm, r, shifts, {}, rest);
                    y_ += rest;
                    break;
                }
                if (shifts.empty() && hasContent_ && h <= BodyHeight()) {
                    NewPage(block, r); // a row that fits on a page stays whole
                    continue;
                }
                if (room <= 0 && hasContent_) {
                    NewPage(block, r, shifts); // nothing of the row fits here
                    continue;
                }
                // Shifts of 0 show the row from its top but mark it as one that is shown in parts.
                if (shifts.empty())
                    shifts.assign(row.cells.size(), 0.0);
                std::vector<double> cuts;
                // On a page with nothing on it the cut is forced, because no later page offers
                // more room; without that, a line taller than a page would call for new pages for
                // ever.
                if (!CutRow(row, shifts, room, !hasContent_, cuts)) {
                    NewPage(block, r, shifts); // no line of any cell fits here
                    continue;
                }
                EmitRow(block, bm, r, shifts, cuts, room);
                NewPage(block, r, cuts);
                shifts = std::move(cuts);
            }
            hasContent_ = true;
        }
    }

    // Where a part of `room` twips ends for each cell of a row that starts
    // at the cells' heights `shifts`: after the last line that fits whole.
    // False where no cell with lines left shows one of them; with `force`
    // (an empty page, so no later one has more room) such a cell is cut
    // at the foot of the part instead.
    static bool CutRow(const RowMeasure& row, const std::vector<double>& shifts, double room, bool force,
                       std::vector<double>& cuts)
    {
        const double h = row.height;
        cuts.assign(row.cells.size(), 0.0);
        bool waiting = false, shown = false; // cells with lines left: none shown here, some shown
        for (size_t ci = 0; ci < row.cells.size(); ++ci) {
            const CellMeasure& c = row.cells[ci];
            const double shift = std::min(h, shifts[ci]);
            // The furthest height of the row that this part can show of the cell, not above where
            // the part starts and not below the row's end.
            const double foot = std::max(shift, std::min(h, shift + room));
            if (c.merged == 2 || LayoutCellTurned(c)) {
                cuts[ci] = foot; // nothing shown, or turned text: cut as it comes
                continue;
            }
            const double contentTop = LayoutCellContentTop(c, LayoutCellHeight(c, row));
            // Whether the cell has content below the place where this part starts. A cell that has
            // run out of content must not hold the other cells up.
            const bool linesLeft = shift < std::min(h, contentTop + c.contentH);
            double cut = std::clamp(LayoutBlocksBreak(c.blocks, contentTop, foot), shift, foot);
            if (linesLeft && cut <= shift && force)
                cut = foot;
            // The conditional picks which of the two flags is set.
            if (linesLeft)
                (cut > shift ? shown : waiting) = true;
            cuts[ci] = cut;
        }
        // Also true when no cell has lines left: then only empty room of the row remains, and that
        // can be cut at any height.
        return shown || !waiting;
    }

    void EmitRow(int block, const BlockMeasure& bm, int row, const std::vector<double>& shifts,
                 std::vector<double> cuts, double height)
    {
        Piece p;
        p.bm = &bm;
        p.block = block;
        p.isRow = true;
        p.first = row;
        p.x = BodyLeft() + bm.table->x;
        p.y = y_;
        p.partHeight = height;
        if (!shifts.empty()) {
            p.shifts = shifts;
            // No cuts means that the row ends here. The list is then filled with the row's full
            // height, so that `cuts` has an entry for each cell in every part.
            p.partEnds = cuts.empty();
            p.cuts = cuts.empty() ? std::vector<double>(shifts.size(), bm.table->rows[static_cast<size_t>(row)].height)
                                  : std::move(cuts);
        }
        Page().pieces.push_back(std::move(p));
        hasContent_ = true;
    }

    const Document& doc_;
    const PaintHooks& hooks_;
    const LayoutOptions& opt_;
    Layout::Impl& d_;
    int s_ = 0;
    // The height on the current page, in twips from its top, at which the next block goes.
    double y_ = 0;
    // Whether something stands on the current page. NewPage clears it and placing a piece sets it;
    // the tests for a page break rely on it to avoid moving a block from one empty page to the
    // next.
    bool hasContent_ = false;
};

} // namespace

// Lays out everything anew. The pages are cleared before Relayout runs, since their pieces point
// to measures that are gone, and having no pages makes Relayout start with the first section.
void Layout::Update()
{
    d_->measures.clear();
    d_->measures.resize(doc_.sections.size());
    d_->dirty.assign(doc_.sections.size(), {});
    for (size_t s = 0; s < doc_.sections.size(); ++s) {
        d_->dirty[s].assign(doc_.sections[s].body.size(), 1);
        d_->measures[s].resize(doc_.sections[s].body.size());
    }
    d_->pages.clear();
    Relayout();
}

// Only marks a block, so several changes can be gathered before one call of Relayout. An index out
// of range is ignored.
void Layout::Invalidate(int section, int block)
{
    if (section < 0 || section >= static_cast<int>(d_->dirty.size()))
        return;
    auto& dirty = d_->dirty[section];
    if (block < 0 || block >= static_cast<int>(dirty.size()))
        return;
    dirty[block] = 1;
}

void Layout::Relayout()
{
    // With sections added or removed the indexes no longer match, so all is measured again. Update
    // brings the sizes into line before it calls back here, so the two do not call each other a
    // second time.
    if (d_->measures.size() != doc_.sections.size()) {
        Update();
        return;
    }
    // Where breaking pages starts again: the first page that shows the first
    // changed block (all pages when nothing was laid out yet).
    int restartSection = -1, restartBlock = 0;
    for (size_t s = 0; s < doc_.sections.size() && restartSection < 0; ++s) {
        const Section& sec = doc_.sections[s];
        auto& ms = d_->measures[s];
        // Blocks were added or removed, and an index may now stand for another block; the whole
        // section is measured again.
        if (ms.size() != sec.body.size()) {
            ms.resize(sec.body.size());
            d_->dirty[s].assign(sec.body.size(), 1);
        }
        for (size_t b = 0; b < sec.body.size(); ++b)
            if (d_->dirty[s][b] || !ms[b]) {
                restartSection = static_cast<int>(s);
                restartBlock = static_cast<int>(b);
                break;
            }
    }
    if (restartSection < 0 && !d_->pages.empty())
        return;
    if (restartSection < 0 || d_->pages.empty()) {
        restartSection = 0; // nothing laid out yet: every section, also empty ones
        restartBlock = 0;
    }
    // Measure what changed.
    for (size_t s = 0; s < doc_.sections.size(); ++s) {
        const Section& sec = doc_.sections[s];
        const double width = std::max(1, sec.pageWidth - sec.marginLeft - sec.marginRight);
        Measurer m(doc_, hooks_, options_, Ctx{1, 1});
        int number = 0;
        for (size_t b = 0; b < sec.body.size(); ++b) {
            const Block& blk = sec.body[b];
            const int ns = blk.kind == Block::Par
                               ? AttrValue(EffectiveAttrs(doc_, blk.par), NumberStyle)
                               : 0;
            // Counted for blocks that are not measured again, too, so that a changed item in the
            // middle of a list gets its right number. A table sets the count back. An unchanged
            // block keeps the number it was measured with, so after a change to a list the items
            // behind it have to be invalidated as well.
            number = ns >= 2 ? number + 1 : 0;
            if (!d_->dirty[s][b] && d_->measures[s][b])
                continue;
            auto bm = std::make_unique<BlockMeasure>();
            if (blk.kind == Block::Par) {
                m.Par(blk.par, width, bm->par, number);
            } else {
                bm->table = std::make_unique<TableMeasure>();
                MeasureTable(doc_, hooks_, options_, Ctx{1, 1}, blk.table, width, *bm->table, 0);
            }
            // This deletes the old measure while pages further down may still have pieces that
            // point to it. The search below therefore looks only at the block numbers of the
            // pieces, and the pages from the restart point on are dropped before anything follows
            // a pointer.
            d_->measures[s][b] = std::move(bm);
            d_->dirty[s][b] = 0;
        }
    }
    // Keep the pages before the restart point.
    int keep = 0, startBlock = 0, startLine = 0;
    std::vector<double> startShifts;
    for (size_t p = 0; p < d_->pages.size(); ++p) {
        const PageBox& pb = d_->pages[p];
        bool shows = false;
        for (const Piece& pc : pb.pieces)
            shows = shows || (pb.section == restartSection && pc.block >= restartBlock);
        if (pb.section > restartSection || shows) {
            if (pb.section == restartSection && pb.startBlock <= restartBlock) {
                keep = static_cast<int>(p);
                startBlock = pb.startBlock;
                startLine = pb.startBlock == restartBlock ? 0 : pb.startLine;
                if (pb.startBlock != restartBlock)
                    startShifts = pb.startShifts;
            } else {
                keep = static_cast<int>(p);
                startBlock = 0;
                startLine = 0;
                // The section starts on this page.
                restartSection = pb.section;
            }
            break;
        }
        keep = static_cast<int>(p) + 1;
    }
    if (keep >= static_cast<int>(d_->pages.size())) {
        // Nothing shown yet of the changed part: start after the kept pages.
        keep = 0;
        for (size_t p = 0; p < d_->pages.size(); ++p)
            if (d_->pages[p].section < restartSection)
                keep = static_cast<int>(p) + 1;
        startBlock = 0;
        startLine = 0;
        startShifts.clear();
    }
    // Pages before the restart point stay as they are, with their pieces pointing to measures that
    // were not replaced. Everything after it is broken anew to the end of the document, because a
    // change of height moves all that follows.
    d_->pages.resize(keep);
    Paginator pg(doc_, hooks_, options_, *d_);
    for (int s = restartSection; s < static_cast<int>(doc_.sections.size()); ++s) {
        if (s == restartSection)
            pg.Section(s, startBlock, startLine, startShifts);
        else
            pg.Section(s, 0, 0);
    }
}

int Layout::PageCount() const
{
    return static_cast<int>(d_->pages.size());
}

QSize Layout::PageSize(int page) const
{
    if (page < 0 || page >= PageCount())
        return {};
    return {d_->pages[page].width, d_->pages[page].height};
}

int Layout::PageSection(int page) const
{
    if (page < 0 || page >= PageCount())
        return -1;
    return d_->pages[page].section;
}

// Gives the first page that shows some of the block. A table without rows leaves no piece on any
// page and gives -1.
int Layout::PageOfBlock(int section, int block) const
{
    for (int p = 0; p < PageCount(); ++p)
        for (const Piece& pc : d_->pages[p].pieces)
            if (d_->pages[p].section == section && pc.block == block)
                return p;
    return -1;
}

// The height of the whole row, also when it is spread over several pages; the first piece found is
// enough, as all parts share one measure.
int Layout::RowHeight(int section, int block, int row) const
{
    for (const PageBox& pb : d_->pages)
        for (const Piece& pc : pb.pieces)
            if (pb.section == section && pc.block == block && pc.isRow && pc.first == row)
                return static_cast<int>(std::lround(pc.bm->table->rows[row].height));
    return -1;
}

// The origin of a cell paragraph's lines in its row (unturned cells), as
// the painter places them: x from the row's left, y from the row's top.
static bool LayoutCellParagraph(const RowMeasure& row, int cell, int cellBlock, double* x, double* y,
                                const ParMeasure** m)
{
    if (cell < 0 || cell >= static_cast<int>(row.cells.size()))
        return false;
    const CellMeasure& c = row.cells[static_cast<size_t>(cell)];
    // Cells that show nothing of their own, turned cells and nested tables have no upright lines
    // in the row's coordinates, so no caret can be placed in them.
    if (c.merged == 2 || LayoutCellTurned(c) || cellBlock < 0 || cellBlock >= static_cast<int>(c.blocks.size()) ||
        c.blocks[static_cast<size_t>(cellBlock)].table)
        return false;
    double by = LayoutCellContentTop(c, LayoutCellHeight(c, row));
    for (int k = 0; k < cellBlock; ++k)
        by += c.blocks[static_cast<size_t>(k)].Height();
    *x = c.x + c.padL;
    *y = by + c.blocks[static_cast<size_t>(cellBlock)].par.spaceBefore;
    *m = &c.blocks[static_cast<size_t>(cellBlock)].par;
    return (*m)->tl != nullptr;
}

// What a row piece shows of cell `cell`: the heights in the row from `*from`
// to `*to`, placed from the piece's top.
static void LayoutCellWindow(const Piece& pc, int cell, double* from, double* to)
{
    *from = pc.IsPart() ? pc.shifts[static_cast<size_t>(cell)] : 0;
    *to = pc.IsPart() && !pc.partEnds ? pc.cuts[static_cast<size_t>(cell)] : 1e18;
}

bool Layout::CaretRectInCell(int section, int block, int row, int cell, int cellBlock, int offset, int* page,
                             QRectF* rect) const
{
    for (int pg = 0; pg < static_cast<int>(d_->pages.size()); ++pg) {
        const PageBox& pb = d_->pages[pg];
        if (pb.section != section)
            continue;
        for (const Piece& pc : pb.pieces) {
            if (!pc.isRow || pc.block != block || pc.first != row || !pc.bm || !pc.bm->table)
                continue;
            const RowMeasure& rm = pc.bm->table->rows[static_cast<size_t>(pc.first)];
            double x = 0, y = 0;
            const ParMeasure* m = nullptr;
            // False at once and not a look at the next piece: the other parts of the row share the
            // same measure and would give the same answer.
            if (!LayoutCellParagraph(rm, cell, cellBlock, &x, &y, &m) || m->map.empty())
                return false;
            // An offset outside the paragraph is held at its start or end, and the map then turns
            // it into an index of the layout text, past labels and soft hyphens.
            const int idx = m->map[std::clamp<std::size_t>(offset < 0 ? 0 : offset, 0, m->map.size() - 1)];
            const QTextLine line = m->tl->lineForTextPosition(idx);
            if (!line.isValid())
                return false;
            // The part of the row that shows the line.
            double from = 0, to = 0;
            LayoutCellWindow(pc, cell, &from, &to);
            const double top = y + line.y();
            // A line belongs to the part in which its top lies. The range takes in its start but
            // not its end, so a line that starts exactly at the cut is found in the next part and
            // not in both.
            if (top < from || top >= to)
                continue;
            *page = pg;
            *rect = QRectF(pc.x + x + line.cursorToX(idx), pc.y - from + top, 1, line.height());
            return true;
        }
    }
    return false;
}

// Finds the cell and the text offset under a point. Where no row of a table holds the point, the
// body paragraphs are asked through HitTest, and `row` and `cell` are then -1.
bool Layout::HitTestCell(int page, const QPointF& pt, int* section, int* block, int* row, int* cell,
                         int* cellBlock, int* offset) const
{
    if (page < 0 || page >= PageCount())
        return false;
    const PageBox& pb = d_->pages[page];
    for (const Piece& pc : pb.pieces) {
        if (!pc.isRow || !pc.bm || !pc.bm->table)
            continue;
        const RowMeasure& rm = pc.bm->table->rows[static_cast<size_t>(pc.first)];
        if (pt.y() < pc.y || pt.y() >= pc.y + pc.partHeight)
            continue;
        for (int c = 0; c < static_cast<int>(rm.cells.size()); ++c) {
            const CellMeasure& cm = rm.cells[static_cast<size_t>(c)];
            if (pt.x() < pc.x + cm.x || pt.x() >= pc.x + cm.x + cm.w)
                continue;
            // The cell's paragraph nearest to the point, then its line,
            // among the lines this part shows.
            double from = 0, to = 0;
            LayoutCellWindow(pc, c, &from, &to);
            // The height within the whole row: a point 200 below the top of a part that starts at
            // 12000 in the row is at 12200.
            const double rowY = pt.y() - pc.y + from;
            int bestBlock = -1, bestLine = -1;
            double bestDist = 1e18, bx = 0;
            for (int k = 0; k < static_cast<int>(cm.blocks.size()); ++k) {
                double x = 0, y = 0;
                const ParMeasure* m = nullptr;
                if (!LayoutCellParagraph(rm, c, k, &x, &y, &m))
                    continue;
                for (int l = 0; l < m->tl->lineCount(); ++l) {
                    const QTextLine line = m->tl->lineAt(l);
                    const double top = y + line.y(), bottom = top + line.height();
                    if (top < from || top >= to)
                        continue;
                    // The distance is 0 inside a line, and the first line with the least distance
                    // is kept. A point in the padding or below the text thus still finds the
                    // nearest line.
                    const double dist = rowY < top ? top - rowY : rowY > bottom ? rowY - bottom : 0;
                    if (dist < bestDist) {
                        bestDist = dist;
                        bestBlock = k;
                        bestLine = l;
                        bx = pc.x + x;
                    }
                }
            }
            if (bestBlock < 0)
                return false;
            const ParMeasure& m = cm.blocks[static_cast<size_t>(bestBlock)].par;
            const int idx = m.tl->lineAt(bestLine).xToCursor(pt.x() - bx);
            // Back from the layout text to an offset: the first character that is not before the
            // index. With a map of 10, 11, 12, 14 the index 13, just before a soft hyphen, gives
            // offset 3, the character at 14. An index past all entries gives the end of the
            // paragraph.
            int off = static_cast<int>(m.map.size()) - 1;
            for (int k = 0; k < static_cast<int>(m.map.size()); ++k)
                if (m.map[static_cast<size_t>(k)] >= idx) {
                    off = k;
                    break;
                }
            *section = pb.section;
            *block = pc.block;
            *row = pc.first;
            *cell = c;
            *cellBlock = bestBlock;
            *offset = std::max(0, off);
            return true;
        }
    }
    int s = 0, b = 0, o = 0;
    if (!HitTest(page, pt, &s, &b, &o))
        return false;
    *section = s;
    *block = b;
    *row = *cell = -1;
    *cellBlock = 0;
    *offset = o;
    return true;
}

bool Layout::CaretRect(int section, int block, int offset, int* page, QRectF* rect) const
{
    for (int pg = 0; pg < static_cast<int>(d_->pages.size()); ++pg) {
        const PageBox& pb = d_->pages[pg];
        if (pb.section != section)
            continue;
        for (const Piece& pc : pb.pieces) {
            if (pc.isRow || pc.block != block || !pc.bm)
                continue;
            const ParMeasure& m = pc.bm->par;
            // A horizontal line has no text layout; the caret then stands at the left indent, as
            // high as the paragraph's one entry.
            if (!m.tl || m.map.empty()) {
                *page = pg;
                *rect = QRectF(pc.x + m.indentL, pc.y, 1, m.height.empty() ? 276 : m.height.front());
                return true;
            }
            const int idx = m.map[std::clamp<std::size_t>(offset < 0 ? 0 : offset, 0, m.map.size() - 1)];
            const QTextLine line = m.tl->lineForTextPosition(idx);
            // This piece shows other lines of the paragraph, and a later piece, perhaps on the
            // next page, has the one with the caret.
            if (!line.isValid() || line.lineNumber() < pc.first || line.lineNumber() >= pc.last)
                continue;
            *page = pg;
            *rect = QRectF(pc.x + line.cursorToX(idx), pc.y + line.y(), 1, line.height());
            return true;
        }
    }
    return false;
}

bool Layout::HitTest(int page, const QPointF& pt, int* section, int* block, int* offset) const
{
    if (page < 0 || page >= PageCount())
        return false;
    const PageBox& pb = d_->pages[page];
    const Piece* best = nullptr;
    int bestLine = -1;
    double bestDist = 1e18;
    for (const Piece& pc : pb.pieces) {
        if (pc.isRow || !pc.bm || !pc.bm->par.tl)
            continue;
        const ParMeasure& m = pc.bm->par;
        for (int l = pc.first; l < pc.last && l < m.tl->lineCount(); ++l) {
            const QTextLine line = m.tl->lineAt(l);
            const double top = pc.y + line.y(), bottom = top + line.height();
            // Only the height decides which line is taken; the position across then decides the
            // character within it. A point in the margin beside the text thus finds the line at
            // its height.
            const double dist = pt.y() < top ? top - pt.y() : pt.y() > bottom ? pt.y() - bottom : 0;
            if (dist < bestDist) {
                bestDist = dist;
                best = &pc;
                bestLine = l;
            }
        }
    }
    if (!best)
        return false;
    const ParMeasure& m = best->bm->par;
    const int idx = m.tl->lineAt(bestLine).xToCursor(pt.x() - best->x);
    int off = static_cast<int>(m.map.size()) - 1;
    for (int k = 0; k < static_cast<int>(m.map.size()); ++k)
        if (m.map[k] >= idx) {
            off = k;
            break;
        }
    *section = pb.section;
    *block = best->block;
    *offset = std::max(0, off);
    return true;
}

// Finds the cell whose right edge lies within `tolerance` twips of the point, as for dragging a
// column's width. A row cut over several pages is found in each of its parts, because the height
// tested is that of the part.
bool Layout::CellEdgeAt(int page, const QPointF& pt, double tolerance, int* section, int* block, int* row,
                        int* cell) const
{
    if (page < 0 || page >= PageCount())
        return false;
    const PageBox& pb = d_->pages[page];
    for (const Piece& pc : pb.pieces) {
        if (!pc.isRow || !pc.bm || !pc.bm->table)
            continue;
        const RowMeasure& rm = pc.bm->table->rows[pc.first];
        if (pt.y() < pc.y || pt.y() > pc.y + pc.partHeight)
            continue;
        for (int c = 0; c < static_cast<int>(rm.cells.size()); ++c) {
            const CellMeasure& cm = rm.cells[c];
            if (std::abs(pt.x() - (pc.x + cm.x + cm.w)) <= tolerance) {
                *section = pb.section;
                *block = pc.block;
                *row = pc.first;
                *cell = c;
                return true;
            }
        }
    }
    return false;
}

// Counts in the document and needs no layout. Body paragraphs and the paragraphs in table cells
// are included; headers, footers and tables inside cells are not.
int Layout::WordCount() const
{
    int n = 0;
    for (const Section& s : doc_.sections)
        for (const Block& b : s.body) {
            if (b.kind == Block::Par)
                n += CountWords(InlineText(b.par.items));
            else
                for (const Row& r : b.table.rows)
                    for (const Cell& c : r.cells)
                        for (const Block& cb : c.blocks)
                            if (cb.kind == Block::Par)
                                n += CountWords(InlineText(cb.par.items));
        }
    return n;
}

// Adds up the lines as last measured, so it follows the document only after Update or Relayout. A
// horizontal line counts as one.
int Layout::LineCount() const
{
    int n = 0;
    for (const auto& section : d_->measures)
        for (const auto& bm : section)
            if (bm)
                n += CountLines(*bm);
    return n;
}

// ---------------------------------------------------------------- painting

namespace {

// Paints measured blocks with a painter that PaintPage has already scaled to twips. Blocks walks
// paragraphs and tables downwards, Row sets a clip for each cell and comes back to Blocks for its
// content, and ParLines draws the text. `winTop_` and `winBottom_` limit what is drawn while a
// cell's content is painted.
class PagePainter {
public:
    PagePainter(QPainter& p, const Document& doc, const PaintHooks& hooks, const LayoutOptions& opt,
                Ctx ctx)
        : p_(p), doc_(doc), hooks_(hooks), opt_(opt), ctx_(ctx)
    {
    }

    // Fills the rectangle and draws the edges asked for by `flags`: 1 left, 2 top, 4 right, 8
    // bottom, so 5 gives the two sides. The background is filled without any border too, and a
    // border is at least 10 twips wide, so that an unset width of 0 still shows.
    void Borders(const QRectF& r, int flags, int width, int bg, int shading)
    {
        if (bg >= 0)
            p_.fillRect(r, Shade(bg, shading));
        if (!flags)
            return;
        QPen pen(Qt::black);
        pen.setWidthF(std::max(10, width));
        p_.setPen(pen);
        if (flags & 1) p_.drawLine(r.topLeft(), r.bottomLeft());
        if (flags & 2) p_.drawLine(r.topLeft(), r.topRight());
        if (flags & 4) p_.drawLine(r.topRight(), r.bottomRight());
        if (flags & 8) p_.drawLine(r.bottomLeft(), r.bottomRight());
    }

    // Draws lines `first` up to but not including `last`; `y` is the origin of the line tops, not
    // the top of line `first`.
    void ParLines(const ParMeasure& mIn, int first, int last, double x, double y)
    {
        const ParMeasure* m = &mIn;
        ParMeasure again;
        // The text was measured with placeholder page numbers and is laid out again with those of
        // this page. A longer or shorter number may change the line breaks, so `last` is held
        // within the new count of lines.
        if (m->pageDependent && m->src) {
            Measurer mm(doc_, hooks_, opt_, ctx_);
            mm.Par(*m->src, m->width, again, m->number);
            m = &again;
            last = std::min(last, m->Lines());
        }
        if (!m->rule) {
            // Only lines in the painted window (a part of a row): those
            // clipped away would still reach a PDF's text.
            while (first < last && y + m->top[first] + m->height[first] <= winTop_)
                ++first;
            while (last > first && y + m->top[last - 1] >= winBottom_)
                --last;
        }
        if (first >= last && !m->rule)
            return;
        // The background and the frame cover the lines shown here, without the space above and
        // below the paragraph. A paragraph that runs over two pages thus gets a closed frame on
        // each.
        const double top = first < m->Lines() ? y + m->top[first] : y;
        const double bottom = last > 0 && last <= m->Lines() ? y + m->top[last - 1] + m->height[last - 1] : top;
        if (m->bg >= 0 || m->borderFlags)
            Borders(QRectF(x + m->indentL, top, m->width - m->indentL - m->indentR, bottom - top),
                    m->borderFlags, m->borderWidth, m->bg, m->shading);
        if (m->rule) {
            QPen pen(Qt::black);
            pen.setWidthF(15);
            p_.setPen(pen);
            p_.drawLine(QPointF(x + m->indentL, y + 60), QPointF(x + m->width - m->indentR, y + 60));
            return;
        }
        for (int l = first; l < last; ++l)
            m->tl->lineAt(l).draw(&p_, QPointF(x, y));
        for (auto ldIt = std::partition_point(m->leaders.begin(), m->leaders.end(),
                                              [first](const Leader& ld) { return ld.line < first; });
             ldIt != m->leaders.end() && ldIt->line < last; ++ldIt) {
            const Leader& ld = *ldIt;
            const QTextLine line = m->tl->lineAt(ld.line);
            const double base = y + line.y() + line.ascent();
            QPen pen(Qt::black);
            pen.setWidthF(ld.kind == TabStop::Dots ? 20 : 10);
            pen.setCapStyle(Qt::RoundCap);
            p_.setPen(pen);
            if (ld.kind == TabStop::Dots) {
                // Dots stand 80 twips apart, with a gap kept on both sides: from 1000 to 1300 they
                // fall on 1060, 1140 and 1220. Hyphen leaders are drawn 60 twips above the
                // baseline, other lines on it.
                for (double dx = ld.x0 + 60; dx < ld.x1 - 40; dx += 80)
                    p_.drawPoint(QPointF(x + dx, base));
            } else {
                p_.drawLine(QPointF(x + ld.x0 + 30, base - (ld.kind == TabStop::Hyphens ? 60 : 0)),
                            QPointF(x + ld.x1 - 30, base - (ld.kind == TabStop::Hyphens ? 60 : 0)));
            }
        }
        // What the lines [first, last) show of the text: only the double
        // underlines and pictures there are looked at (both in text order).
        const int shownFrom = m->tl->lineAt(first).textStart();
        const QTextLine lastLine = m->tl->lineAt(last - 1);
        const int shownTo = last == m->tl->lineCount() ? static_cast<int>(m->tl->text().size()) + 1
                                                       : lastLine.textStart() + lastLine.textLength();
        if (!m->doubles.empty()) {
            const QList<QTextLayout::FormatRange> fmts = m->tl->formats();
            auto d = std::partition_point(m->doubles.begin(), m->doubles.end(),
                                          [&](const std::pair<int, int>& r) { return r.first + r.second <= shownFrom; });
            // Kept from one range to the next, since the ranges are in text order. Two of them may
            // share a line, though, which is why the loop below first steps back to the line where
            // the range starts.
            int l = first;
            for (; d != m->doubles.end() && d->first < shownTo; ++d) {
                const auto [start, len] = *d;
                // The second line of a double underline, below Qt's own.
                while (l > first && (l >= last || m->tl->lineAt(l).textStart() > start))
                    --l;
                for (; l < last; ++l) {
                    const QTextLine line = m->tl->lineAt(l);
                    if (line.textStart() >= start + len)
                        break;
                    const int a = std::max(start, line.textStart());
                    const int b = std::min(start + len, line.textStart() + line.textLength());
                    if (a >= b)
                        continue;
                    const double base = y + line.y() + line.ascent() + line.descent() * 0.7;
                    QPen pen(Qt::black);
                    // Takes the colour of the text at the start of this stretch, so that the
                    // second line matches the first, for instance in a link.
                    const auto fr = std::partition_point(fmts.begin(), fmts.end(),
                                                         [a](const QTextLayout::FormatRange& f) { return f.start + f.length <= a; });
                    if (fr != fmts.end() && fr->start <= a)
                        pen.setColor(fr->format.foreground().color());
                    pen.setWidthF(std::max(8.0, line.height() / 24));
                    p_.setPen(pen);
                    p_.drawLine(QPointF(x + line.cursorToX(a), base), QPointF(x + line.cursorToX(b), base));
                }
            }
        }
        int walked = first;
        const auto pic0 = std::partition_point(m->pics.begin(), m->pics.end(),
                                               [&](const InlinePic& ip) { return ip.pos < shownFrom; });
        for (auto ipIt = pic0; ipIt != m->pics.end() && ipIt->pos < shownTo; ++ipIt) {
            const InlinePic& ip = *ipIt;
            const int lineNo = LayoutLineOfPosition(*m->tl, ip.pos, walked);
            if (lineNo < first || lineNo >= last)
                continue;
            const QTextLine line = m->tl->lineAt(lineNo);
            const bool turned = ip.pic->rotation == 90 || ip.pic->rotation == 270;
            const double w = turned ? ip.pic->height : ip.pic->width;
            const double h = turned ? ip.pic->width : ip.pic->height;
            const double px = x + line.cursorToX(ip.pos);
            // The bottom of the picture stands on the baseline. AddPicture gave the space an
            // ascent of the picture's height, so the line has the room above it.
            const double base = y + line.y() + line.ascent();
            DrawPicture(p_, *ip.pic, QRectF(px, base - h, w, h));
        }
    }

    void Blocks(const std::vector<BlockMeasure>& blocks, double x, double y)
    {
        for (const BlockMeasure& b : blocks) {
            // Blocks follow one another downwards, so nothing after this one can reach the window;
            // those that end above it are passed over but still move `y` on.
            if (y >= winBottom_)
                break;
            if (y + b.Height() <= winTop_) {
                y += b.Height();
                continue;
            }
            if (b.table) {
                double ry = y;
                for (size_t r = 0; r < b.table->rows.size() && ry < winBottom_; ++r) {
                    if (ry + b.table->rows[r].height > winTop_)
                        Row(*b.table, static_cast<int>(r), x + b.table->x, ry);
                    ry += b.table->rows[r].height;
                }
            } else {
                // ParLines expects the origin of the lines, which lies below the space before the
                // paragraph.
                ParLines(b.par, 0, b.par.Lines(), x, y + b.par.spaceBefore);
            }
            y += b.Height();
        }
    }

    // Paints row `r` with its top at `y`, or a part of it (`part`, placed
    // at its own y): each cell's background and borders around what the
    // part shows of it, its content moved up by the cell's shift and cut
    // where the part ends for it.
    void Row(const TableMeasure& t, int r, double x, double y, const Piece* part = nullptr)
    {
        const RowMeasure& row = t.rows[r];
        for (size_t ci = 0; ci < row.cells.size(); ++ci) {
            const CellMeasure& c = row.cells[ci];
            // The cell that starts the merge, in a row above, paints this area as well.
            if (c.merged == 2)
                continue;
            const double cellH = LayoutCellHeight(c, row);
            const double shift = part ? part->shifts[ci] : 0;
            const bool ends = !part || part->partEnds;
            const double top = part ? part->y : y;
            // A merged cell reaches below its own row, and that surplus is added where the row
            // ends: for a row 400 high and a cell 1000 high the last part is drawn 600 higher than
            // the part itself. Parts that go on over the page stop at the part's height.
            const QRectF cell(x + c.x, top, c.w, part ? part->partHeight + (ends ? cellH - row.height : 0) : cellH);
            if (opt_.showGridlines) { // screen only: light dotted cell edges
                QPen grid(QColor(160, 160, 160));
                grid.setStyle(Qt::DotLine);
                // A pen of width 0 is one pixel wide at any scale.
                grid.setWidthF(0);
                p_.save();
                p_.setPen(grid);
                p_.setBrush(Qt::NoBrush);
                p_.drawRect(cell);
                p_.restore();
            }
            Borders(cell, AttrValue(c.src->attrs, BorderFlags), AttrValue(c.src->attrs, BorderWidth),
                    AttrValue(c.src->attrs, BGColor, -1), AttrValue(c.src->attrs, ShadingValue));
            p_.save();
            QRectF shown = cell;
            if (!ends)
                shown.setHeight(std::min(cell.height(), part->cuts[ci] - shift));
            // Intersected with the clip already set, so the content of a nested cell stays inside
            // the outer cell and inside the page.
            p_.setClipRect(shown, Qt::IntersectClip);
            // The whole cell, where the part's shift puts it.
            const QRectF whole(cell.left(), top - shift, c.w, cellH);
            if (LayoutCellTurned(c)) {
                // The cell's centre becomes the origin, and the content is laid out around it,
                // half its width to the left and half its height up. Qt turns clockwise for
                // positive angles, so the minus sign turns the text the other way.
                p_.translate(whole.center());
                p_.rotate(-c.rotation);
                const bool turned = c.rotation != 180;
                const double w = turned ? c.naturalW : c.w - c.padL - c.padR;
                Blocks(c.blocks, -w / 2, -c.contentH / 2);
            } else {
                // Nested rows narrow the window further, so it is intersected with the outer one
                // and put back afterwards for the next cell.
                const double outerTop = winTop_, outerBottom = winBottom_;
                winTop_ = std::max(winTop_, shown.top());
                winBottom_ = std::min(winBottom_, shown.bottom());
                Blocks(c.blocks, whole.left() + c.padL, whole.top() + LayoutCellContentTop(c, cellH));
                winTop_ = outerTop;
                winBottom_ = outerBottom;
            }
            p_.restore();
        }
    }

private:
    QPainter& p_;
    const Document& doc_;
    const PaintHooks& hooks_;
    const LayoutOptions& opt_;
    Ctx ctx_;
    // The heights of the page being painted (a cell's part of a row);
    // nothing outside it is painted.
    double winTop_ = -1e18, winBottom_ = 1e18;
};

} // namespace

// Paints a page into `target`, from back to front: the background from the hook, pictures under
// the text, header and footer, the body, and last the pictures over the text. The hook works in
// the device's coordinates, so it runs before the painter is moved and scaled, and its changes to
// the painter are undone.
void Layout::PaintPage(QPainter& p, int page, const QRect& target, int resX, int resY,
                       PaintMode mode) const
{
    if (page < 0 || page >= PageCount() || resX <= 0 || resY <= 0)
        return;
    const PageBox& pb = d_->pages[page];
    const Section& sec = doc_.sections[pb.section];
    p.save();
    if (hooks_.pageBackground) {
        p.save();
        hooks_.pageBackground(p, target, resX, resY, mode, page + 1);
        p.restore();
    }
    p.translate(target.topLeft());
    // From here on one unit is a twip, 1440 to the inch: at 96 dots per inch a length of 1440
    // becomes 96 pixels.
    p.scale(resX / 1440.0, resY / 1440.0);
    p.setClipRect(QRectF(0, 0, pb.width, pb.height));
    const Ctx ctx{page + 1, PageCount()};
    PagePainter pp(p, doc_, hooks_, options_, ctx);
    for (const PlacedFloat& f : pb.floats)
        if (f.pic->underText)
            DrawPicture(p, *f.pic, f.rect);
    // Headers and footers, chosen now that the section's last page is known.
    int sectionPages = 0;
    // Adds 1 for each page of the same section. In a section of three pages the one with index 2
    // is the last.
    for (const PageBox& other : d_->pages)
        sectionPages += other.section == pb.section;
    const bool last = pb.index == sectionPages - 1;
    const double width = std::max(1, sec.pageWidth - sec.marginLeft - sec.marginRight);
    for (bool footer : {false, true}) {
        const int hf = ChooseHeaderFooter(sec, footer, pb.index, last, page + 1);
        if (hf < 0)
            continue;
        // Measured with the number of this page and the final count of pages, so the numbers in a
        // header or footer are right without a further pass. The measures are needed for this
        // painting only.
        std::vector<BlockMeasure> bm;
        MeasureBlocks(doc_, hooks_, options_, ctx, sec.headers[hf].blocks, width, bm, 0);
        double h = 0;
        for (const BlockMeasure& b : bm)
            h += b.Height();
        // A header hangs down from its margin, while a footer stands on its own and grows upwards
        // as it gets higher.
        const double y = footer ? sec.pageHeight - sec.footerMargin - h : sec.headerMargin;
        pp.Blocks(bm, sec.marginLeft, y);
    }
    // The pieces already have their places on the page, so painting breaks nothing anew. The piece
    // itself is passed on only for a part of a row; for a whole row the row's own height holds.
    for (const Piece& pc : pb.pieces) {
        if (pc.isRow)
            pp.Row(*pc.bm->table, pc.first, pc.x, pc.y, pc.IsPart() ? &pc : nullptr);
        else
            pp.ParLines(pc.bm->par, pc.first, pc.last, pc.x, pc.y);
    }
    for (const PlacedFloat& f : pb.floats)
        if (!f.pic->underText)
            DrawPicture(p, *f.pic, f.rect);
    p.restore();
}

} // namespace wp
