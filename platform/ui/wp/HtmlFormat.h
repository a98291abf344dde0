// Word-processor layer: HTML out (our own writer: paragraphs with their
// alignment and character formats, tables, links, pictures as data URLs) and
// in (Qt's HTML reader, its blocks and tables taken into the model).
#pragma once

#include "platform/ui/wp/Document.h"

#include <QByteArray>

namespace wp {

QByteArray SaveHtml(const Document& doc);
Document LoadHtml(const QByteArray& text);

} // namespace wp
