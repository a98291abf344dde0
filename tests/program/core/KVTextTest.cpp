// Text routines: fields, genders, counting words, joining, font texts.
#include "program/core/KVText.h"

#include <gtest/gtest.h>

TEST(KVTextTest, Tokens)
{
    const QString longText = QString(300, 'x') + ";" + QString(300, 'y');
    // Fields count from 1, so field 0 and a number past the last field both give an empty text. A
    // text without the separator is its own first field. The 300-character halves check that long
    // fields come back whole.
    struct Case { QString text; int n; QString token; } cases[] = {
        {"a;b;c", 2, "b"}, {"a;b;c", 3, "c"}, {"a;b;c", 4, ""}, {"abc", 1, "abc"},
        {"abc", 2, ""},    {";b", 1, ""},     {"a;b;c", 0, ""}, {longText, 2, QString(300, 'y')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetToken(c.text, ';', c.n), c.token) << c.text.left(10).toStdString() << " " << c.n;
    // The count is the separators plus one, so a lone ";" makes two empty fields. An empty text is
    // the exception and has none.
    EXPECT_EQ(CountTokens("a;b;c", ';'), 3);
    EXPECT_EQ(CountTokens("abc", ';'), 1);
    EXPECT_EQ(CountTokens("", ';'), 0);
    EXPECT_EQ(CountTokens(";", ';'), 2);
}

TEST(KVTextTest, Genders)
{
    // Surrounding blanks are ignored, and besides words a few single signs count as male.
    for (const char* male : {"M", "m", " mann ", "Junge", "männlich", "J", "kerl", "bo>", "Er", "1", "+", "adam"})
        EXPECT_EQ(NormalizeGender(QString::fromUtf8(male)), "M") << male;
    // What is not recognised as male becomes "W", the empty text included. Umlauts are
    // case-sensitive here: "männlich" is male, "MÄNNLICH" is not.
    for (const char* female : {"weiblich", "", "W", "MÄNNLICH", "Frau", "2", "Männer"})
        EXPECT_EQ(NormalizeGender(QString::fromUtf8(female)), "W") << female;

    EXPECT_EQ(GenderAlternative("Herr/Frau", "w", '/'), "Frau");
    EXPECT_EQ(GenderAlternative("Herr/Frau", "M", '/'), "Herr");
    // An empty gender picks the first alternative here, although NormalizeGender turns an empty
    // text into "W".
    EXPECT_EQ(GenderAlternative("Herr/Frau", "", '/'), "Herr");
    EXPECT_EQ(GenderAlternative("Sehr geehrte", "W", '/'), "Sehr geehrte");
}

TEST(KVTextTest, NumbersAndWords)
{
    // Only exactly 1 takes the singular; 0 and -1 take the plural.
    EXPECT_EQ(CountWord(1, "Eintrag", "Einträge"), "1 Eintrag");
    EXPECT_EQ(CountWord(0, "Eintrag", "Einträge"), "0 Einträge");
    EXPECT_EQ(CountWord(-1, "Eintrag", "Einträge"), "-1 Einträge");
    EXPECT_EQ(PluralWord(1, "Adresse", "Adressen"), "Adresse");
    EXPECT_EQ(PluralWord(2, "Adresse", "Adressen"), "Adressen");
    // The substitute replaces 0 alone; negative numbers are still written out.
    EXPECT_EQ(IntToStrDef(0, "-"), "-");
    EXPECT_EQ(IntToStrDef(-3, "-"), "-3");
    // The minimum itself is still written as a number: 4 is below 5, 5 is not.
    EXPECT_EQ(IntToStrMinDef(4, 5, "klein"), "klein");
    EXPECT_EQ(IntToStrMinDef(5, 5, "klein"), "5");
    EXPECT_EQ(EmptyIfEqual("<alle>", "<alle>"), "");
    EXPECT_EQ(EmptyIfEqual("<alle>", "<Alle>"), "<Alle>");
}

TEST(KVTextTest, JoiningWithSeparators)
{
    // The separator needs both parts, the prefix only a second part, so an empty first part gives
    // "Kat:A".
    struct Case { QString first, second, result; } append[] = {
        {"Verein", "", "Verein"}, {"", "A", "Kat:A"}, {"Verein", "A", "Verein - Kat:A"}, {"", "", ""}};
    for (const auto& c : append)
        EXPECT_EQ(AppendWithSeparator(c.first, c.second, " - ", "Kat:"), c.result);
    struct Case2 { QString first, second, result; } prepend[] = {
        {"Verein", "", "Verein"}, {"", "A", "A"}, {"Verein", "A", "A, Verein"}};
    for (const auto& c : prepend)
        EXPECT_EQ(PrependWithSeparator(c.first, c.second, ", "), c.result);
}

TEST(KVTextTest, FontText)
{
    const TKVFont font{"Times New Roman", 0, 255, 12, 1 | 4};
    EXPECT_EQ(FontToString(font), "Times New Roman,0,255,12,5");

    // Each case starts from the defaults Arial, 1, 0, 10, 0, and a field that cannot be read
    // leaves its default. Only the first four commas divide, so the rest "4,5" stays one field.
    struct Case { QString text; TKVFont expected; } cases[] = {
        {"Times New Roman,0,255,12,5", font},
        {"Arial,,255", {"Arial", 1, 0, 10, 0}},              // colour has no separator after it
        {"Arial,0,x,14,", {"Arial", 0, 0, 14, 0}},           // bad colour and empty style keep values
        {",2,3,4,6", {"Arial", 2, 3, 4, 6}},                 // empty name keeps the name
        {"Courier", {"Arial", 1, 0, 10, 0}},                 // no separator: nothing applies
        {"Courier,1,2,3,4,5", {"Courier", 1, 2, 3, 0}},      // fifth field "4,5" is no number
    };
    for (const auto& c : cases) {
        TKVFont f;
        StringToFont(c.text, f);
        EXPECT_EQ(FontToString(f), FontToString(c.expected)) << c.text.toStdString();
    }
    EXPECT_TRUE(IsFormattedText("x<!WPTools_Format V=1>"));
    EXPECT_TRUE(IsFormattedText("{\\rtf1\\ansi}"));
    EXPECT_FALSE(IsFormattedText("<b>HTML</b>"));
}
