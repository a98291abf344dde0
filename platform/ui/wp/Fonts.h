// Word-processor layer: fonts. Documents name Windows fonts; "Arial",
// "Times New Roman" and "Courier New" map to the metric-compatible
// Liberation fonts, and the Wingdings box and circle glyphs map to their
// Unicode characters. Font sizes are laid out in twips (pixel size = twips).
#pragma once

#include "platform/ui/wp/Document.h"

#include <QFont>
#include <QString>

namespace wp {

// The installed family that stands for a document font name.
QString MapFontFamily(const QString& name);

// True for the symbol fonts whose characters are mapped to Unicode.
bool IsSymbolFont(const QString& name);

// Maps Wingdings 0xFE, 0xA8, 0xA4, 0xA1 (as characters U+00FE, ...) to
// ☒ ☐ ◉ ○; other characters stay.
QString MapSymbolText(const QString& text);

// The Unicode form of a glyph of the Symbol or Wingdings font as list labels
// use them: the glyph given as its byte (U+0020-U+00FF, in a font of that
// name) or as the private-use character U+F020-U+F0FF (in any font; Symbol
// unless the font is Wingdings). Symbol's bullet 0xB7 is "•". Characters
// without a known form come back unchanged.
QChar MapGlyphToUnicode(QChar c, const QString& font);
// True when `font` names the Symbol or the Wingdings font.
bool IsGlyphFont(const QString& font);

// The effective font of resolved character attributes, sized in twips.
QFont FontForAttr(const CharAttr& resolved);

// Resolves a run's attributes over a style's and the document's defaults.
CharAttr ResolveChar(const CharAttr& run, const CharAttr* style, const CharAttr& def);

} // namespace wp
