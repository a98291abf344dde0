// Text routines.
#include "program/core/KVText.h"

#include <QStringList>

// Picks fields out of separated texts, chooses wording by gender or number, joins texts with
// separators, and turns a font into a line of text and back. The functions keep no state; each
// works from its arguments alone, and StringToFont is the one that changes an argument.
QString GetToken(const QString& text, QChar separator, int n)
{
    if (n < 1)
        return {};
    // Empty fields are kept: field 2 of "a,,b" is empty, which a caller cannot tell from a field
    // that is missing.
    const QStringList fields = text.split(separator);
    return n <= fields.size() ? fields[n - 1] : QString();
}

int CountTokens(const QString& text, QChar separator)
{
    // A separator at the end counts an empty last field, so "a;b;" has three, the same fields
    // GetToken would number.
    return text.isEmpty() ? 0 : int(text.count(separator)) + 1;
}

QString GenderAlternative(const QString& text, const QString& gender, QChar separator)
{
    if (!text.contains(separator))
        return text;
    // Only the single letter selects the second field; "weiblich" would get the first, so such
    // input has to pass through NormalizeGender beforehand.
    return GetToken(text, separator, gender.toUpper() == "W" ? 2 : 1);
}

namespace {

QString AsciiUpper(const QString& text)
{
    // Letters outside a to z stay as they are, so "männlich" becomes "MäNNLICH" and does not equal
    // the form spelled with a capital "Ä".
    QString out = text;
    for (QChar& c : out)
        if (c >= 'a' && c <= 'z')
            c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

} // namespace

QString NormalizeGender(const QString& text)
{
    const QString key = AsciiUpper(text.trimmed());
    // The list entries go through the same conversion as the input, which is why they may be
    // written in either case.
    for (const char* male : {"M", "JUNGE", "MANN", "männlich", "j", "KERL", "BO>", "ER", "1", "+", "ADAM"})
        if (key == AsciiUpper(QString::fromUtf8(male)))
            return "M";
    return "W";
}

QString IntToStrDef(int number, const QString& text)
{
    return number == 0 ? text : QString::number(number);
}

QString IntToStrMinDef(int number, int minimum, const QString& text)
{
    // The minimum itself is still printed: with a minimum of 1, 1 gives "1" and 0 gives the text.
    return number < minimum ? text : QString::number(number);
}

QString AppendWithSeparator(const QString& first, const QString& second, const QString& separator,
                            const QString& prefix)
{
    if (second.isEmpty())
        return first;
    // The prefix belongs to the second text and is kept even when no separator is needed: "a" and
    // "b" with ", " and "Nr. " give "a, Nr. b", an empty first text gives "Nr. b".
    if (first.isEmpty())
        return prefix + second;
    return first + separator + prefix + second;
}

QString PrependWithSeparator(const QString& first, const QString& second, const QString& separator)
{
    if (second.isEmpty())
        return first;
    if (first.isEmpty())
        return second;
    return second + separator + first;
}

QString EmptyIfEqual(const QString& marker, const QString& text)
{
    return text == marker ? QString() : text;
}

QString CountWord(int number, const QString& singular, const QString& plural)
{
    // Negative numbers take the plural too, -1 included.
    return number == 1 ? "1 " + singular : QString::number(number) + " " + plural;
}

QString PluralWord(int number, const QString& singular, const QString& plural)
{
    return number == 1 ? singular : plural;
}

bool IsFormattedText(const QString& text)
{
    return text.contains("<!WPTools_Format") || text.contains("{\\rtf1");
}

QString FontToString(const TKVFont& font)
{
    return QStringList{font.Name, QString::number(font.Charset), QString::number(font.Color),
                       QString::number(font.Size), QString::number(font.Style)}
        .join(',');
}

void StringToFont(const QString& text, TKVFont& font)
{
    const QStringList fields = text.split(',');
    // Field i (0-based) counts when separator i follows it; the fifth field
    // is whatever follows the fourth separator.
    auto field = [&](int i) -> const QString* { return i + 1 < fields.size() ? &fields[i] : nullptr; };
    auto number = [](const QString* value, int& target) {
        bool ok = false;
        // Blanks around a number are accepted; a number too large for int fails the conversion and
        // leaves the target unchanged.
        const int n = value ? value->trimmed().toInt(&ok) : 0;
        if (value && ok)
            target = n;
    };
    if (const QString* name = field(0); name && !name->isEmpty())
        font.Name = *name;
    number(field(1), font.Charset);
    number(field(2), font.Color);
    number(field(3), font.Size);
    // In "Arial,1,0,10" the size is ignored, as no separator follows it; "Arial,1,0,10,3" sets all
    // five. With further commas the rest is no number, and the style stays.
    if (fields.size() > 4) {
        const QString rest = fields.mid(4).join(',');
        number(&rest, font.Style);
    }
}
