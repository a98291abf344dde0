// Word-processor layer: page layout in twips over Qt's text layout. Pages
// break by lines with widow and orphan control and the keep attributes;
// a table row stays on one page unless it is taller than a page, and then
// goes on over the next ones, each cell broken between its lines; headers
// and footers are chosen by page range;
// pictures fixed on the page push text aside by their wrap. One layout
// serves screen, printer and PDF: a page paints at any resolution, with two
// hooks for the page background and for the text of text objects.
// Not thread-safe; a layout reads its document, which must outlive it: after
// a change of the document call Invalidate and Relayout (or Update) before
// asking or painting anything.
#pragma once

#include "platform/ui/wp/Document.h"

#include <QPainter>
#include <QRect>

#include <functional>
#include <memory>
#include <vector>

namespace wp {

enum class PaintMode { Screen, Printer, Pdf };

struct PaintHooks {
    // Called first for every painted page: the page rectangle in device
    // pixels, the horizontal and vertical resolution, the mode and the
    // page number (1-based).
    std::function<void(QPainter&, const QRect& page, int resX, int resY, PaintMode, int pageNo)>
        pageBackground;
    // The display text of a text object (its `Name`, `Params`, `Source`);
    // may change the character attributes (a symbol font). False keeps the
    // stored text.
    std::function<bool(const Inline& object, QString& text, CharAttr& attr)> textObjectText;
};

struct LayoutOptions {
    bool showInsertPoints = false; // "[" and "]" in red around edit fields
    bool plainHyperlinks = false;  // hyperlinks in the text's own look
    // German hyphenation of every paragraph (a paragraph's `Hyphenation`
    // attribute turns it on for that paragraph alone).
    bool hyphenation = false;
    bool showGridlines = false;    // dotted cell edges (screen)
    QString hotHyperlink;          // the target under the mouse: drawn red
};

struct BlockMeasure;
struct PageBox;

class Layout {
public:
    explicit Layout(const Document& doc);
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    void SetHooks(PaintHooks hooks);
    void SetOptions(LayoutOptions options);
    const PaintHooks& Hooks() const { return hooks_; }

    // Lays out the whole document anew.
    void Update();
    // Marks one body block of a section as changed; the next Relayout
    // measures it again and breaks pages again from the page that held it,
    // reusing what came before it and the measures of what follows.
    void Invalidate(int section, int block);
    void Relayout();

    int PageCount() const;
    // Page size in twips and the section a page belongs to.
    QSize PageSize(int page) const;
    int PageSection(int page) const;
    // The first page (0-based) showing a body block; -1 when none does.
    int PageOfBlock(int section, int block) const;
    // Height in twips of a table row placed on a page; -1 when not found.
    int RowHeight(int section, int block, int row) const;

    // Where a character offset of a body paragraph (a top-level block of a
    // section) stands: the page (0-based) and the caret rectangle in twips
    // on it. False when the paragraph is not laid out.
    bool CaretRect(int section, int block, int offset, int* page, QRectF* rect) const;
    // The body paragraph and character offset nearest to a point (twips) of
    // a page; table cells, headers and footers are not hit. False when the
    // page shows no body paragraph.
    bool HitTest(int page, const QPointF& pt, int* section, int* block, int* offset) const;

    // The table cell whose right edge lies within `tolerance` twips of a
    // point of a page (body tables): section, block, row and cell.
    bool CellEdgeAt(int page, const QPointF& pt, double tolerance, int* section, int* block, int* row,
                    int* cell) const;

    // The same inside a table cell of a body table (cells with turned text
    // answer false), and a hit test that reaches table cells as well
    // (`row` -1 for a paragraph outside tables).
    bool CaretRectInCell(int section, int block, int row, int cell, int cellBlock, int offset, int* page,
                         QRectF* rect) const;
    bool HitTestCell(int page, const QPointF& pt, int* section, int* block, int* row, int* cell,
                     int* cellBlock, int* offset) const;

    int WordCount() const;
    int LineCount() const;

    // Paints page `page` (0-based) into `target` (device pixels) at the
    // given resolution (pixels per inch).
    void PaintPage(QPainter& p, int page, const QRect& target, int resX, int resY,
                   PaintMode mode) const;

    // Internal pieces, shared with the painter and the measurer.
    struct Impl;

private:
    const Document& doc_;
    PaintHooks hooks_;
    LayoutOptions options_;
    std::unique_ptr<Impl> d_;
};

} // namespace wp
