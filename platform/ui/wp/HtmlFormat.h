// Word-processor layer: HTML out (our own writer: paragraphs with their
// alignment and character formats, tables, links, pictures as data URLs) and
// in (Qt's HTML reader, its blocks and tables taken into the model).
#pragma once

#include "platform/ui/wp/Document.h"
#include "platform/ui/wp/NativeFormat.h"

#include <QByteArray>

namespace wp {

QByteArray SaveHtml(const Document& doc);
// HTML with text outside its tags of which the import keeps nothing.
class HtmlWithoutText : public FormatError {
public:
    using FormatError::FormatError;
};

// Scripts, style sheets and comments are dropped before the text is read.
// Throws FormatError when the tables ask for more than kMaxHtmlTableCells,
// and HtmlWithoutText when text outside the tags gives no text at all.
Document LoadHtml(const QByteArray& text);

// Qt's HTML import gives every row of a table as many cells as its widest
// row and a cell as many columns as its span names, so a few kilobytes of
// HTML can ask for millions of cells and gigabytes. The table tags are
// counted before the import; more cells than this in all tables together
// count as damaged text.
inline constexpr qint64 kMaxHtmlTableCells = 100000;

// The cells Qt's import makes at most for the tables of `html`: per table
// its rows times its widest row, where a cell counts its column span and a
// cell spanning rows widens the rows it reaches below. Counting stops a
// little past kMaxHtmlTableCells.
qint64 HtmlTableCellBound(const QString& html);

} // namespace wp
