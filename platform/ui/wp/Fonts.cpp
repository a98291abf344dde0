// Word-processor layer: font mapping (Windows names to installed families,
// Wingdings glyphs to Unicode) and fonts in twips.
#include "platform/ui/wp/Fonts.h"

#include <QStringList>

#include <cmath>

namespace wp {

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

QFont FontForAttr(const CharAttr& a)
{
    QFont f;
    QStringList families;
    families << MapFontFamily(a.font) << QStringLiteral("DejaVu Sans");
    f.setFamilies(families);
    // Sizes beyond 1638 pt (the largest a document can ask for) are cut.
    const int size = std::min(a.size > 0 ? a.size : 1100, 163800);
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
        r.style |= a.style;
        if (a.color != -1)
            r.color = a.color;
        if (a.bgColor != -1)
            r.bgColor = a.bgColor;
    };
    if (style)
        over(*style);
    over(run);
    return r;
}

} // namespace wp
