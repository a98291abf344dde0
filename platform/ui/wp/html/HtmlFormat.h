// Word-processor layer: HTML out (our own writer: paragraphs with their
// alignment and character formats, tables, links, pictures as data URLs) and
// in (our own reader: the page read as a browser reads it, its tree, style
// sheets and text taken into the model; docs/word-processor.md says what it
// takes and what it leaves).
#pragma once

#include "platform/ui/wp/Document.h"
#include "platform/ui/wp/NativeFormat.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

namespace wp {

QByteArray SaveHtml(const Document& doc);
// HTML with text that a browser shows of which the reader keeps nothing
// (text of drawings and formulas only).
class HtmlWithoutText : public FormatError {
public:
    using FormatError::FormatError;
};

// Reads a page: pasted text, of which no reference is followed. Throws
// FormatError when the tables ask for more than kMaxHtmlTableCells, and
// HtmlWithoutText when text a browser shows gives no text at all.
Document LoadHtml(const QByteArray& text);

// Reads a page opened from `folder`: the style sheets it names are read
// from that folder and the folders below it, as regular files of at most
// kMaxHtmlSheetBytes each; nothing else of the computer is read.
Document LoadHtml(const QByteArray& text, const QString& folder);

// The character set a page names for itself, as browsers find it: a
// <meta charset> or <meta http-equiv="Content-Type" content="...;
// charset=..."> within the first 1,024 bytes as the tokenizer reads them
// (not in comments), else the first such <meta> of the head wherever in
// the head it stands; lower case, empty when there is none.
QByteArray HtmlMetaCharset(const QByteArray& html);

// The rows times the widest row of each table, where a cell counts its
// column span and a cell spanning rows widens the rows it reaches below.
// More cells than kMaxHtmlTableCells in all tables of a page together
// count as damaged text (a few kilobytes could otherwise ask for millions
// of cells).
inline constexpr qint64 kMaxHtmlTableCells = 100000;

class HtmlTableCellCounter {
public:
    void StartTable();
    void StartRow();
    void Cell(qint64 columns, qint64 rows);
    void EndTable();
    // The cells of the tables ended so far; stops growing a little past
    // kMaxHtmlTableCells.
    qint64 Cells() const { return cells_; }
    bool InTable() const { return !open_.empty(); }

private:
    struct Open {
        qint64 rows = 0, widest = 0, row = 0;
        bool inRow = false;
        // Columns taken by cells from rows above, by the row they end
        // before; those of the row's own cells count from the next row.
        std::map<qint64, qint64> spans;
        qint64 spanned = 0, fromNextRow = 0;
    };
    void EndRow(Open& t);
    std::vector<Open> open_;
    qint64 cells_ = 0;
};

// The cells of the tables of `html` by their tags as written (the table
// tags counted wherever they stand). Counting stops a little past
// kMaxHtmlTableCells.
qint64 HtmlTableCellBound(const QString& html);

} // namespace wp
