// Word-processor layer: font mapping (Windows names to installed families,
// Wingdings glyphs to Unicode) and fonts in twips.
#include "platform/ui/wp/Fonts.h"

#include <QStringList>

#include <cmath>
#include <span>
#include <utility>

namespace wp {

// Turns the font names, symbol characters and character attributes of a document into what Qt can
// draw. ResolveChar layers defaults, style and run into one CharAttr; FontForAttr takes such a set
// and builds a QFont, asking MapFontFamily for the family. MapSymbolText and MapGlyphToUnicode
// work on characters instead of fonts, so their result has to replace the text itself. No function
// keeps state between calls.
QString MapFontFamily(const QString& name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("arial") || n == QLatin1String("helvetica") || n.isEmpty())
        return QStringLiteral("Liberation Sans");
    if (n == QLatin1String("times new roman") || n == QLatin1String("times"))
        return QStringLiteral("Liberation Serif");
    if (n == QLatin1String("courier new") || n == QLatin1String("courier"))
        return QStringLiteral("Liberation Mono");
    if (IsSymbolFont(name))
        return QStringLiteral("DejaVu Sans");
    // Other names go back as given, untrimmed and in their own case; FontForAttr puts DejaVu Sans
    // behind them as a second choice.
    return name;
}

bool IsSymbolFont(const QString& name)
{
    return name.trimmed().compare(QLatin1String("Wingdings"), Qt::CaseInsensitive) == 0;
}

QString MapSymbolText(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case 0xFE: c = QChar(0x2612); break; // ☒
        case 0xA8: c = QChar(0x2610); break; // ☐
        case 0xA4: c = QChar(0x25C9); break; // ◉
        case 0xA1: c = QChar(0x25CB); break; // ○
        default: break;
        }
    }
    return out;
}

bool IsGlyphFont(const QString& font)
{
    const QString f = font.trimmed();
    return f.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0 ||
           f.compare(QLatin1String("Wingdings"), Qt::CaseInsensitive) == 0;
}

QChar MapGlyphToUnicode(QChar c, const QString& font)
{
    const char16_t u = c.unicode();
    const bool wingdings = font.trimmed().compare(QLatin1String("Wingdings"), Qt::CaseInsensitive) == 0;
    // -1 stands for "no glyph". A private-use character loses its 0xF000 in any font, so U+F0B7
    // becomes 0xB7 and, outside Wingdings, the bullet U+2022. A plain byte counts only in Symbol
    // or Wingdings, or ordinary text would change.
    int glyph = -1;
    if (u >= 0xF020 && u <= 0xF0FF)
        glyph = u - 0xF000;
    else if (u >= 0x20 && u <= 0xFF && IsGlyphFont(font))
        glyph = u;
    if (glyph < 0)
        return c;
    static const std::pair<int, char16_t> symbol[] = {
        {0xB7, 0x2022}, {0xA7, 0x2663}, {0xA8, 0x2666}, {0xA9, 0x2665}, {0xAA, 0x2660},
        {0xAE, 0x2192}, {0xDE, 0x21D2}, {0xD7, 0x22C5}, {0x2D, 0x2212}, {0xB0, 0x00B0},
        {0xE0, 0x25CA}, {0x2A, 0x2217}};
    static const std::pair<int, char16_t> wing[] = {
        {0x6C, 0x25CF}, {0x6E, 0x25A0}, {0x6F, 0x25A1}, {0x71, 0x2751}, {0x75, 0x25C6},
        {0x76, 0x2756}, {0x77, 0x2B25}, {0xA7, 0x25AA}, {0xA8, 0x2610}, {0xD8, 0x27A2},
        {0xE8, 0x2794}, {0xFC, 0x2713}, {0xFB, 0x2717}, {0xFE, 0x2612}, {0xAB, 0x2605},
        {0xA1, 0x25CB}, {0xA4, 0x25C9}, {0x9F, 0x2022}, {0x4A, 0x263A}, {0xF0, 0x21E8}};
    using Glyphs = std::span<const std::pair<int, char16_t>>;
    // The tables differ in length and so in type; the span gives both arms of the choice one type.
    for (const auto& [g, to] : wingdings ? Glyphs(wing) : Glyphs(symbol))
        if (g == glyph)
            return QChar(to);
    return c;
}

QFont FontForAttr(const CharAttr& a)
{
    QFont f;
    QStringList families;
    families << MapFontFamily(a.font) << QStringLiteral("DejaVu Sans");
    f.setFamilies(families);
    // Sizes beyond 1638 pt (the largest a document can ask for) are cut.
    const int size = std::min(a.size > 0 ? a.size : 1100, 163800);
    // Hundredths of a point to twips (20 to the point): the default 1100, or 11 pt, gives 220.
    // Sizes 1 and 2 would round to 0, which is no valid pixel size.
    const int twips = std::max(1, static_cast<int>(std::lround(size / 5.0)));
    f.setPixelSize(twips);
    f.setBold(a.style & csBold);
    f.setItalic(a.style & csItalic);
    f.setUnderline(a.style & (csUnderline | csDoubleUnderline));
    f.setStrikeOut(a.style & csStrikeOut);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

CharAttr ResolveChar(const CharAttr& run, const CharAttr* style, const CharAttr& def)
{
    CharAttr r = def;
    auto over = [&r](const CharAttr& a) {
        if (!a.font.isEmpty())
            r.font = a.font;
        if (a.size > 0)
            r.size = a.size;
        // Style bits only add up: a run cannot switch off bold that the style or the defaults set.
        r.style |= a.style;
        if (a.color != -1)
            r.color = a.color;
        if (a.bgColor != -1)
            r.bgColor = a.bgColor;
    };
    // The order decides: the run comes last and wins over the style. Without a style it lies
    // directly on the defaults.
    if (style)
        over(*style);
    over(run);
    return r;
}

} // namespace wp
