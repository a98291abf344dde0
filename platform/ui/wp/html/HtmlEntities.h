// Word-processor layer, HTML reader: the named character references a
// browser knows ("&amp;", "&check;", "&nbsp" without its semicolon, ...).
#pragma once

#include <QStringView>

namespace wp {

// The longest named reference at the start of `text` (the characters after
// the "&"): answers the number of characters it takes (its ";" included
// where the name has one), 0 when none matches, and sets its one or two
// code points (`second` 0 for one).
int HtmlNamedReference(QStringView text, char32_t& first, char32_t& second);

} // namespace wp
