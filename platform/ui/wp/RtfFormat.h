// Word-processor layer: RTF in and out. The writer puts out fonts, colours,
// styles, sections with headers and footers, paragraphs, tables, pictures,
// fields, bookmarks, hyperlinks and document variables (\docvar); the reader
// understands the same and what other writers put out: code pages, font
// tables with groups, lists, notes, objects and shapes, section breaks, line
// spacing (docs/word-processor.md lists what it reads and its limits). It
// skips unknown destination groups. Nesting, lengths and numbers are checked.
#pragma once

#include "platform/ui/wp/Document.h"

#include <QByteArray>

namespace wp {

QByteArray SaveRtf(const Document& doc);
// Throws FormatError for text that is no RTF or is damaged past reading.
Document LoadRtf(const QByteArray& text);

} // namespace wp
