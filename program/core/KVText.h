// Small text routines of the program: separated fields, gender
// alternatives, singular and plural, joining with separators, and the
// five-field font text.
#pragma once

#include <QString>

// The n-th field (from 1) of `text` split at `separator`; the whole text for
// n = 1 without separator; empty when there are fewer than n fields.
QString GetToken(const QString& text, QChar separator, int n);
// 0 for an empty text, otherwise the number of separators + 1.
int CountTokens(const QString& text, QChar separator);
// "Herr/Frau": the second field for gender "W" (any case), else the first;
// a text without the separator comes back unchanged.
QString GenderAlternative(const QString& text, const QString& gender, QChar separator);
// "M" for the male spellings (trimmed, ASCII letters compared without
// case), "W" for anything else including the empty text.
QString NormalizeGender(const QString& text);
QString IntToStrDef(int number, const QString& text);
QString IntToStrMinDef(int number, int minimum, const QString& text);
QString AppendWithSeparator(const QString& first, const QString& second, const QString& separator,
                            const QString& prefix);
QString PrependWithSeparator(const QString& first, const QString& second, const QString& separator);
QString EmptyIfEqual(const QString& marker, const QString& text);
// "1 Eintrag", "0 Einträge", "5 Einträge".
QString CountWord(int number, const QString& singular, const QString& plural);
QString PluralWord(int number, const QString& singular, const QString& plural);
// True for the word processor's native format or RTF.
bool IsFormattedText(const QString& text);

// A font as the settings keep it: name, character set, colour (a 0x00BBGGRR
// number), size in points and style bits (bold 1, italic 2, underline 4,
// strike-out 8).
struct TKVFont {
    QString Name = "Arial";
    int Charset = 1;
    int Color = 0;
    int Size = 10;
    int Style = 0;
};
// "name,charset,colour,size,style".
QString FontToString(const TKVFont& font);
// Applies the fields in order; a field counts only when the separator after
// it is present (the fifth is the rest after the fourth separator); an empty
// or non-numeric field keeps the font's value. Never raises.
void StringToFont(const QString& text, TKVFont& font);
