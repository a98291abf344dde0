// Word-processor layer: the document model. A document is a list of sections
// (own page size, margins, headers and footers by page range, body blocks);
// blocks are paragraphs and tables; paragraphs hold inline items (text runs,
// merge and edit fields, text objects, bookmarks, hyperlinks, pictures and
// horizontal lines). Paragraph, cell, row and table attributes are kept by
// attribute code, as the editor's callers address them by name.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace wp {

// Centimetres to twips: cm × 566.929, rounded to a whole twip.
int CmToTwips(double cm);

// Attribute codes of paragraphs, cells, rows and tables. Lengths are twips.
enum AttrCode : int {
    Alignment = 1,        // 0 left, 1 centre, 2 right, 3 justified
    VertAlignment = 2,    // cells: 0 top, 1 centre, 2 bottom
    IndentLeft = 3,
    IndentRight = 4,
    IndentFirst = 5,
    SpaceBefore = 6,
    SpaceAfter = 7,
    LineHeight = 8,       // per cent of the single line height; 0 = 100
    BorderFlags = 9,      // 1 left, 2 top, 4 right, 8 bottom (15 = all four)
    BorderWidth = 10,     // twips; 0 = the thinnest line
    BGColor = 11,         // 0xRRGGBB
    ShadingValue = 12,    // per cent of BGColor over white
    PaddingAll = 13,
    PaddingLeft = 14,
    PaddingRight = 15,
    PaddingTop = 16,
    PaddingBottom = 17,
    COLWIDTH = 18,        // cells
    BoxWidth = 19,        // tables
    BoxAlign = 20,        // tables: 8 centred, 16 right
    BoxMinHeight = 21,    // rows
    BoxMaxHeight = 22,    // rows; equal to BoxMinHeight: exact height
    NumberStyle = 23,     // 0 none, 1 bullet, 2 arabic "1.", 3 letters "a)"
    NumberLevel = 24,
    ColSpan = 25,         // cells: merged with the next n-1 cells of the row
    RowMerged = 26,       // cells: 1 = first of a vertical merge, 2 = continued
    TextRotation = 27,    // cells: 90, 180 or 270
    Hyphenation = 28,
    PageBreakBefore = 29,
    KeepTogether = 93,
    KeepWithNext = 94,
    LineSpacing = 95,     // twips: > 0 at least this line height, < 0 exactly -value
};

// The name of an attribute code as the native format writes it; empty for
// an unknown code. AttrCodeOf answers -1 for an unknown name.
QString AttrName(int code);
int AttrCodeOf(const QString& name);

using AttrSet = std::map<int, int>;
int AttrValue(const AttrSet& set, int code, int fallback = 0);

// Character style bits.
enum CharStyle : int {
    csBold = 1,
    csItalic = 2,
    csUnderline = 4,
    csDoubleUnderline = 8,
    csStrikeOut = 16,
    csSuperscript = 32,
    csSubscript = 64,
    csHidden = 128,
    csProtected = 256,
};

// Character attributes; empty font, size 0 and colour -1 inherit.
struct CharAttr {
    QString font;
    int size = 0;   // CharFontSize: points × 100
    int style = 0;  // CharStyle bits
    int color = -1; // 0xRRGGBB
    int bgColor = -1;
    bool operator==(const CharAttr&) const = default;
};

// A picture object: the file bytes and their extension are kept as given.
struct Picture {
    enum Position { AsCharacter = 0, InParagraph = 1, OnPage = 2 };
    enum Wrap { WrapAuto = 0, WrapBoth = 1, WrapNone = 2 };
    QByteArray data;
    QString ext;        // lower case, without the dot: "png", "jpg", "bmp", "wmf"
    int width = 0;      // twips
    int height = 0;
    int position = AsCharacter;
    int wrap = WrapAuto;
    int x = 0;          // OnPage: from the page's top-left corner; InParagraph: from the paragraph
    int y = 0;
    bool underText = false;
    int rotation = 0;   // 0, 90, 180, 270
    bool operator==(const Picture&) const = default;
};

struct Inline {
    enum Kind { Text, MergeField, EditField, TextObject, Bookmark, Hyperlink, Image, HorizontalLine };
    Kind kind = Text;
    CharAttr attr;
    QString text;    // Text: the characters; TextObject: its last display text
    QString name;    // fields, text objects and bookmarks: the name; Hyperlink: the target
    QString params;  // TextObject `Params`
    QString source;  // TextObject `Source`
    std::vector<Inline> content; // fields, bookmarks, hyperlinks: their runs
    std::shared_ptr<Picture> picture;
    int p1 = 0, p2 = 0; // HorizontalLine parameters

    static Inline Run(const QString& text, const CharAttr& attr = {});
    static Inline Field(Kind kind, const QString& name, std::vector<Inline> content = {});
    static Inline Object(const QString& name, const QString& params, const QString& source,
                         const QString& text = {});
    bool operator==(const Inline& o) const;
};

struct TabStop {
    enum Kind { Left = 0, Right = 1, Center = 2, Decimal = 3 };
    enum Leader { NoLeader = 0, Dots = 1, Hyphens = 2, Underline = 3 };
    int pos = 0; // twips from the paragraph's left indent
    int kind = Left;
    int leader = NoLeader;
    bool operator==(const TabStop&) const = default;
};

struct Paragraph {
    QString style;
    AttrSet attrs;
    std::vector<TabStop> tabs;
    std::vector<Inline> items;
    bool operator==(const Paragraph&) const = default;
};

struct Block;

struct Cell {
    AttrSet attrs;
    std::vector<Block> blocks;
    bool operator==(const Cell&) const;
};

struct Row {
    AttrSet attrs;
    std::vector<Cell> cells;
    bool operator==(const Row&) const = default;
};

struct Table {
    QString name;
    AttrSet attrs;
    std::vector<Row> rows;
    bool operator==(const Table&) const = default;
};

struct Block {
    enum Kind { Par, Tab };
    Kind kind = Par;
    Paragraph par;
    Table table;
    static Block Of(Paragraph p);
    static Block Of(Table t);
    bool operator==(const Block&) const = default;
};

// Page ranges of headers and footers.
enum class Range : int {
    All = 0, Odd = 1, Even = 2, First = 3, Last = 4,
    NotFirstAndLast = 5, NotLast = 6, NotFirst = 7,
};

struct HeaderFooter {
    bool footer = false;
    Range range = Range::All;
    std::vector<Block> blocks;
    bool operator==(const HeaderFooter&) const = default;
};

// How a section starts: on a new page, or on the next even or odd page (a
// blank page is put in between when needed).
enum class SectionStart : int { NewPage = 0, EvenPage = 2, OddPage = 3 };

struct Section {
    SectionStart start = SectionStart::NewPage;
    int pageWidth = 11906;
    int pageHeight = 16838;
    int marginLeft = 1440;
    int marginRight = 1440;
    int marginTop = 1440;
    int marginBottom = 1440;
    int headerMargin = 567;
    int footerMargin = 567;
    std::vector<HeaderFooter> headers;
    std::vector<Block> body;
    bool operator==(const Section&) const = default;
};

struct Style {
    QString name;
    AttrSet attrs;
    CharAttr chr;
    bool operator==(const Style&) const = default;
};

class Document {
public:
    Document();

    std::vector<Section> sections;
    std::vector<Style> styles;
    std::map<QString, QString> variables;
    CharAttr defaultChar;            // Arial 11 pt unless changed
    bool avoidWidowsOrphans = true;
    int defaultTab = 720;            // distance of the default tab stops, twips

    bool operator==(const Document&) const = default;

    // True when no section holds any text, object or table.
    bool IsEmpty() const;
    Section& LastSection() { return sections.back(); }

    // Document string variables: exact names; an empty value removes one.
    QString Variable(const QString& name) const;
    void SetVariable(const QString& name, const QString& value);

    const Style* FindStyle(const QString& name) const;
    // The style of that name, created empty when missing.
    Style& StyleNamed(const QString& name);

    // Appends the sections of `other` as new last sections; its variables
    // and styles are added where this document lacks them.
    void AppendSections(const Document& other);

    // Calls `fn` for every merge field of the document, headers and footers
    // included; `fn` gets the field's name and its old text and sets its new
    // text, which keeps the character attributes of the old content.
    // Answers the number of fields visited.
    template <class Fn> int ForEachMergeField(Fn fn);

    // The plain text: one line per paragraph (table cells separated by tabs,
    // rows by lines), sections in order, headers and footers left out.
    QString PlainText() const;
    // Replaces every body by the lines of a plain text (form feeds start pages).
    void SetPlainText(const QString& text);
};

// Table cell operations. Positions out of range change nothing and answer
// false. Merging keeps the first cell with the contents of all and, across a
// row, the sum of their widths (`ColSpan` records how many were merged);
// vertically the cells below are marked continued (`RowMerged` 2) and give
// their contents to the first (`RowMerged` 1). Splitting a cell divides its
// width into `parts` cells, the first keeping the contents.
bool MergeCellsInRow(Table& t, int row, int firstCell, int count);
bool MergeCellsInColumn(Table& t, int firstRow, int rows, int cell);
bool SplitCell(Table& t, int row, int cell, int parts);

// A text with line ends as the model keeps them: CR LF, a lone CR and a
// lone LF each become one LF, so every line gives one line break.
QString OneBreakPerLine(QString text);

// Visible text of inline items, with text objects as their last text.
QString InlineText(const std::vector<Inline>& items);
// Replaces the runs of a field by one run of `text` carrying the attributes
// of the first old run (or the field's own when it had none).
void SetFieldText(Inline& field, const QString& text);

namespace detail {
template <class Fn> int VisitFields(std::vector<Inline>& items, Fn& fn);
template <class Fn> int VisitBlocks(std::vector<Block>& blocks, Fn& fn)
{
    int n = 0;
    for (Block& b : blocks) {
        if (b.kind == Block::Par)
            n += VisitFields(b.par.items, fn);
        else
            for (Row& r : b.table.rows)
                for (Cell& c : r.cells)
                    n += VisitBlocks(c.blocks, fn);
    }
    return n;
}
template <class Fn> int VisitFields(std::vector<Inline>& items, Fn& fn)
{
    int n = 0;
    for (Inline& it : items) {
        if (it.kind == Inline::MergeField) {
            QString text = InlineText(it.content);
            const QString old = text;
            fn(it.name, old, text);
            SetFieldText(it, text);
            ++n;
        } else if (!it.content.empty()) {
            n += VisitFields(it.content, fn);
        }
    }
    return n;
}
} // namespace detail

template <class Fn> int Document::ForEachMergeField(Fn fn)
{
    int n = 0;
    for (Section& s : sections) {
        for (HeaderFooter& h : s.headers)
            n += detail::VisitBlocks(h.blocks, fn);
        n += detail::VisitBlocks(s.body, fn);
    }
    return n;
}

} // namespace wp
