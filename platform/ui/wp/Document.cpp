// Word-processor layer: the document model's helpers (attribute names,
// variables, styles, plain text, appending sections, merge-field text).
#include "platform/ui/wp/Document.h"

#include <QStringList>

#include <cmath>

namespace wp {

// Builds, compares, edits and flattens the tree of sections, blocks, paragraphs and inline items.
// Blocks and inline items nest, so the text and emptiness helpers walk the vectors, and text
// extraction calls itself for table cells and for field content. Table operations check their
// positions before they change anything. Text coming in passes through OneBreakPerLine, so that
// field runs and paragraphs see LF as the only line end.
int CmToTwips(double cm)
{
    // 2.54 cm gives 1439.99966 and so 1440 twips; a plain cast would cut it to 1439.
    return static_cast<int>(std::lround(cm * 566.929));
}

namespace {
struct AttrNameEntry {
    int code;
    const char* name;
};
// Read in both directions, by AttrName and AttrCodeOf. A code added to AttrCode needs an entry
// here, or it has no name and its name answers -1.
constexpr AttrNameEntry kAttrNames[] = {
    {Alignment, "Alignment"},       {VertAlignment, "VertAlignment"},
    {IndentLeft, "IndentLeft"},     {IndentRight, "IndentRight"},
    {IndentFirst, "IndentFirst"},   {SpaceBefore, "SpaceBefore"},
    {SpaceAfter, "SpaceAfter"},     {LineHeight, "LineHeight"},
    {BorderFlags, "BorderFlags"},   {BorderWidth, "BorderWidth"},
    {BGColor, "BGColor"},           {ShadingValue, "ShadingValue"},
    {PaddingAll, "PaddingAll"},     {PaddingLeft, "PaddingLeft"},
    {PaddingRight, "PaddingRight"}, {PaddingTop, "PaddingTop"},
    {PaddingBottom, "PaddingBottom"}, {COLWIDTH, "COLWIDTH"},
    {BoxWidth, "BoxWidth"},         {BoxAlign, "BoxAlign"},
    {BoxMinHeight, "BoxMinHeight"}, {BoxMaxHeight, "BoxMaxHeight"},
    {NumberStyle, "NumberStyle"},   {NumberLevel, "NumberLevel"},
    {ColSpan, "ColSpan"},           {RowMerged, "RowMerged"},
    {TextRotation, "TextRotation"}, {Hyphenation, "Hyphenation"},
    {PageBreakBefore, "PageBreakBefore"},
    {KeepTogether, "KeepTogether"}, {KeepWithNext, "KeepWithNext"},
    {LineSpacing, "LineSpacing"},
};
} // namespace

QString AttrName(int code)
{
    for (const auto& e : kAttrNames)
        if (e.code == code)
            return QString::fromLatin1(e.name);
    return {};
}

// The match is exact, including case: "COLWIDTH" is found, "ColWidth" is not.
int AttrCodeOf(const QString& name)
{
    for (const auto& e : kAttrNames)
        if (name == QLatin1String(e.name))
            return e.code;
    return -1;
}

int AttrValue(const AttrSet& set, int code, int fallback)
{
    auto it = set.find(code);
    return it == set.end() ? fallback : it->second;
}

Inline Inline::Run(const QString& text, const CharAttr& attr)
{
    Inline i;
    i.kind = Text;
    i.text = text;
    i.attr = attr;
    return i;
}

Inline Inline::Field(Kind kind, const QString& name, std::vector<Inline> content)
{
    Inline i;
    i.kind = kind;
    i.name = name;
    i.content = std::move(content);
    return i;
}

Inline Inline::Object(const QString& name, const QString& params, const QString& source,
                      const QString& text)
{
    Inline i;
    i.kind = TextObject;
    i.name = name;
    i.params = params;
    i.source = source;
    i.text = text;
    return i;
}

// Written out because a defaulted comparison would compare the `picture` pointers; here two items
// with equal but separately held pictures are equal.
bool Inline::operator==(const Inline& o) const
{
    if (kind != o.kind || !(attr == o.attr) || text != o.text || name != o.name ||
        params != o.params || source != o.source || content != o.content || p1 != o.p1 ||
        p2 != o.p2)
        return false;
    // With at least one picture missing, the items are equal only if both are; past this point
    // both pointers can be dereferenced.
    if (!picture || !o.picture)
        return !picture && !o.picture;
    return *picture == *o.picture;
}

// Defined here because Block is still incomplete where Cell is declared. The comparison recurses
// through nested tables.
bool Cell::operator==(const Cell& o) const
{
    return attrs == o.attrs && blocks == o.blocks;
}

// The unused `table` stays default, so the defaulted Block comparison sees no difference there.
Block Block::Of(Paragraph p)
{
    Block b;
    b.kind = Par;
    b.par = std::move(p);
    return b;
}

Block Block::Of(Table t)
{
    Block b;
    b.kind = Tab;
    b.table = std::move(t);
    return b;
}

Document::Document()
{
    // One section exists from the start, which LastSection relies on, as it calls `back()`
    // unchecked.
    sections.emplace_back();
    defaultChar.font = QStringLiteral("Arial");
    // Hundredths of a point: 1100 is 11 pt.
    defaultChar.size = 1100;
    defaultChar.color = 0;
}

namespace {
// A table counts as content even if its cells are blank, and so does any item other than a text
// run. Paragraphs without items, or with only empty runs, count as nothing.
bool BlocksEmpty(const std::vector<Block>& blocks)
{
    for (const Block& b : blocks) {
        if (b.kind == Block::Tab)
            return false;
        if (!b.par.items.empty())
            for (const Inline& i : b.par.items)
                if (i.kind != Inline::Text || !i.text.isEmpty())
                    return false;
    }
    return true;
}
} // namespace

bool Document::IsEmpty() const
{
    for (const Section& s : sections) {
        if (!BlocksEmpty(s.body))
            return false;
        for (const HeaderFooter& h : s.headers)
            if (!BlocksEmpty(h.blocks))
                return false;
    }
    return true;
}

// An empty answer means the variable is not set, since SetVariable never stores an empty value.
QString Document::Variable(const QString& name) const
{
    auto it = variables.find(name);
    return it == variables.end() ? QString() : it->second;
}

void Document::SetVariable(const QString& name, const QString& value)
{
    if (value.isEmpty())
        variables.erase(name);
    else
        variables[name] = value;
}

const Style* Document::FindStyle(const QString& name) const
{
    for (const Style& s : styles)
        if (s.name == name)
            return &s;
    return nullptr;
}

// The reference points into `styles`, so adding another style may invalidate it.
Style& Document::StyleNamed(const QString& name)
{
    for (Style& s : styles)
        if (s.name == name)
            return s;
    styles.push_back(Style{name, {}, {}});
    return styles.back();
}

void Document::AppendSections(const Document& other)
{
    // Copied sections still share their Picture objects with `other`, because an Inline holds its
    // picture by shared pointer.
    for (const Section& s : other.sections)
        sections.push_back(s);
    // `emplace` leaves an existing variable as it is.
    for (const auto& [k, v] : other.variables)
        variables.emplace(k, v);
    for (const Style& s : other.styles)
        if (!FindStyle(s.name))
            styles.push_back(s);
}

QString InlineText(const std::vector<Inline>& items)
{
    QString out;
    for (const Inline& i : items) {
        switch (i.kind) {
        case Inline::Text:
        case Inline::TextObject:
            out += i.text;
            break;
        case Inline::Image:
        case Inline::HorizontalLine:
            break;
        // Fields, bookmarks and hyperlinks show the text of their content, to any depth.
        default:
            out += InlineText(i.content);
        }
    }
    return out;
}

QString OneBreakPerLine(QString text)
{
    // CR LF must go first; otherwise the next replacement would turn each pair into two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// ForEachMergeField calls this for each field it visits, even when the callback left the text
// alone.
void SetFieldText(Inline& field, const QString& given)
{
    const QString text = OneBreakPerLine(given);
    // Unchanged text keeps the old runs, so a field with mixed formatting isn't flattened into one
    // run.
    if (InlineText(field.content) == text)
        return;
    // Taken as a copy before the content is cleared. Only runs directly in the field are looked
    // at, not those inside nested items.
    CharAttr attr = field.attr;
    for (const Inline& i : field.content)
        if (i.kind == Inline::Text) {
            attr = i.attr;
            break;
        }
    field.content.clear();
    if (!text.isEmpty())
        field.content.push_back(Inline::Run(text, attr));
}

bool MergeCellsInRow(Table& t, int row, int firstCell, int count)
{
    if (row < 0 || row >= static_cast<int>(t.rows.size()) || count < 2)
        return false;
    auto& cells = t.rows[row].cells;
    if (firstCell < 0 || firstCell + count > static_cast<int>(cells.size()))
        return false;
    // This reference stays good until the erase below, so all changes to the first cell are made
    // before it.
    Cell& first = cells[firstCell];
    int width = AttrValue(first.attrs, COLWIDTH);
    // Cells merged earlier bring their own span: merging spans 2 and 1 records 3.
    int span = AttrValue(first.attrs, ColSpan, 1);
    for (int i = 1; i < count; ++i) {
        Cell& c = cells[firstCell + i];
        width += AttrValue(c.attrs, COLWIDTH);
        span += AttrValue(c.attrs, ColSpan, 1);
        // Empty paragraphs are dropped, so merging blank cells adds no blank lines to the first.
        for (Block& b : c.blocks)
            if (b.kind == Block::Tab || !b.par.items.empty())
                first.blocks.push_back(std::move(b));
    }
    // When no cell has a width, none is written.
    if (width > 0)
        first.attrs[COLWIDTH] = width;
    first.attrs[ColSpan] = span;
    cells.erase(cells.begin() + firstCell + 1, cells.begin() + firstCell + count);
    return true;
}

bool MergeCellsInColumn(Table& t, int firstRow, int rows, int cell)
{
    if (firstRow < 0 || rows < 2 || firstRow + rows > static_cast<int>(t.rows.size()))
        return false;
    // Rows may differ in cell count, so each is checked before the first change; a failure leaves
    // the table untouched.
    for (int r = firstRow; r < firstRow + rows; ++r)
        if (cell < 0 || cell >= static_cast<int>(t.rows[r].cells.size()))
            return false;
    Cell& first = t.rows[firstRow].cells[cell];
    first.attrs[RowMerged] = 1;
    for (int r = firstRow + 1; r < firstRow + rows; ++r) {
        Cell& c = t.rows[r].cells[cell];
        for (Block& b : c.blocks)
            if (b.kind == Block::Tab || !b.par.items.empty())
                first.blocks.push_back(std::move(b));
        // The continued cell stays in its row, empty, so the cells after it keep their indexes.
        c.blocks.clear();
        c.attrs[RowMerged] = 2;
    }
    return true;
}

bool SplitCell(Table& t, int row, int cell, int parts)
{
    if (row < 0 || row >= static_cast<int>(t.rows.size()) || parts < 2 || parts > 64)
        return false;
    auto& cells = t.rows[row].cells;
    if (cell < 0 || cell >= static_cast<int>(cells.size()))
        return false;
    Cell& c = cells[cell];
    const int width = AttrValue(c.attrs, COLWIDTH);
    // Removed before the attributes are copied, so neither the cell nor its new parts carry a
    // merge mark. Other attributes, such as borders and padding, pass to each part.
    c.attrs.erase(ColSpan);
    c.attrs.erase(RowMerged);
    Cell part;
    part.attrs = c.attrs;
    part.blocks.push_back(Block::Of(Paragraph{}));
    if (width > 0) {
        // The first cell takes the remainder so that the widths still add up: 1000 in 3 parts
        // gives 334, 333 and 333.
        c.attrs[COLWIDTH] = width - (width / parts) * (parts - 1);
        part.attrs[COLWIDTH] = width / parts;
    }
    // Inserting may move the cells in memory, so `c` must not be used after this.
    cells.insert(cells.begin() + cell + 1, parts - 1, part);
    return true;
}

namespace {
void BlocksText(const std::vector<Block>& blocks, QStringList& lines)
{
    for (const Block& b : blocks) {
        if (b.kind == Block::Par) {
            lines << InlineText(b.par.items);
            continue;
        }
        for (const Row& r : b.table.rows) {
            QStringList cells;
            for (const Cell& c : r.cells) {
                QStringList inner;
                BlocksText(c.blocks, inner);
                // A cell has to fit on its row's line, so its paragraphs are joined by spaces: "a"
                // and "b" give "a b".
                cells << inner.join(QLatin1Char(' '));
            }
            lines << cells.join(QLatin1Char('\t'));
        }
    }
}
} // namespace

QString Document::PlainText() const
{
    QStringList lines;
    for (const Section& s : sections)
        BlocksText(s.body, lines);
    return lines.join(QStringLiteral("\r\n"));
}

void Document::SetPlainText(const QString& text)
{
    // Page sizes, margins, headers and footers return to their defaults; styles and variables
    // stay.
    sections.assign(1, Section{});
    // An empty text still gives one empty paragraph, and "a\r\n\r\nb" gives three, the middle one
    // without items.
    for (const QString& line : OneBreakPerLine(text).split(QLatin1Char('\n'))) {
        Paragraph p;
        if (!line.isEmpty())
            p.items.push_back(Inline::Run(line));
        sections.back().body.push_back(Block::Of(std::move(p)));
    }
}

} // namespace wp
