// The text-module store on a real address book: lookups by code in any
// case, joined codes, the placeholder filling and line rules of
// TrimTBString, the list of last texts, saving by key and by code, and the
// deletes and moves of the table window.
#include "platform/rtl/Clock.h"
#include "platform/ui/system/FormatSettings.h"
#include "tests/documents/textmodules/TextModuleFixture.h"

using kvx::test::TextModuleTest;

namespace {

// Checks the text-module store through the global KVTextbausteine, which tb() hands out. Modules
// are mostly inserted by SQL and then looked up, changed or deleted through the store. ASammlungID
// limits lookups to one collection, NeueZeile changes how joined texts are separated, and
// ABaustein is the buffer that loading fills and saving writes. These settings persist within a
// test, so its steps depend on their order.
struct TextModuleStoreTest : TextModuleTest {
    TKVTextbausteine& tb() const { return *KVTextbausteine; }
};

} // namespace

TEST_F(TextModuleStoreTest, JoinedCodesLookUpEachPartAsTyped)
{
    Add("A", "eins");
    Add("B", "zwei");
    Add("nur2", "anderswo", 2);
    tb().ASammlungID = 1;
    // Parts are not trimmed: in "A+ B" the second code is " B", which is not found. Unknown parts
    // drop out with their separator, so "B+X+A" gives "zwei eins" with a single blank.
    const struct {
        const char* codes;
        const char* joined;
    } cases[] = {{"A+B", "eins zwei"}, {"a+b", "eins zwei"}, {"A+ B", "eins"}, {"A", "eins"},
                 {"X+Y", ""},          {"", ""},            {"B+X+A", "zwei eins"}, {"nur2", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(tb().GetTBTextJoined(c.codes), c.joined) << c.codes;

    tb().ASammlungID = -1;   // all collections
    EXPECT_EQ(tb().GetTBTextJoined("nur2"), "anderswo");
    EXPECT_EQ(tb().GetBausteinIDFromCode("NUR2", -1), tb().GetBausteinIDFromCode("nur2", 2));
    // As a result -1 means "not found", whereas as the collection argument above it means all
    // collections.
    EXPECT_EQ(tb().GetBausteinIDFromCode("nur2", 1), -1);
    tb().ASammlungID = 1;
    EXPECT_TRUE(tb().TBExists("b"));
    EXPECT_FALSE(tb().TBExists("nur2"));

    // Parts are now joined by "#", which GetTBFromCode turns into a line break. The list of last
    // texts keeps the form with "#", and a lookup that finds nothing adds no entry.
    tb().NeueZeile = true;
    EXPECT_EQ(tb().GetTBTextJoined("A+B"), "eins#zwei");
    EXPECT_EQ(tb().GetTBFromCode("A+B"), "eins\nzwei");
    EXPECT_EQ(tb().ListeLetzteBausteine, QStringList{"eins#zwei"});
    EXPECT_EQ(tb().GetTBFromCode("X+Y"), "");
    EXPECT_EQ(tb().ListeLetzteBausteine, QStringList{"eins#zwei"});
}

TEST_F(TextModuleStoreTest, TrimFillsPlaceholdersAndNormalisesLines)
{
    // Fixes the clock at noon on Monday, 9 March 2026, since the date placeholders would otherwise
    // change daily.
    rtl::SetClock(rtl::EncodeDate(2026, 3, 9) + 0.5);
    const QString today = "09.03.2026";
    const struct {
        const char* in;
        QString out;
    } cases[] = {
        {"<Er/Sie> kam#am <Datum>.\r\n", "Er kam\nam " + today + "."},
        {"5 < 7 ist wahr", "5 < 7 ist wahr"},
        {"<Schülernames> x", " x"},
        {"Zeile 1#Zeile 2\r\n", "Zeile 1\nZeile 2"},
        {"a\r\nb\rc\n", "a\nb\nc"},
        {"a#  b", "a\n b"},
        {"<Jahr>, <Monat>, <Tag>", "2026, März, Montag"},
        {"Klasse <SchülerStufe> nach <SchülerNeueStufe>", "Klasse 0 nach 1"},
        {"<Schülervornames> Heft", "s Heft"},
        {"> vor <", "> vor <"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tb().TrimTBString(QString::fromUtf8(c.in)), c.out) << c.in;

    // Formatted texts come back byte for byte.
    for (const char* formatted : {"{\\rtf1 <Er/Sie>#\r\n}", "x <!WPTools_Format <Datum>#"})
        EXPECT_EQ(tb().TrimTBString(formatted), formatted);

    // The first name ends in "z", so its genitive takes an apostrophe instead of "s". Vorname1
    // yields just "Klaus", and the new grade is 7 + 1 = 8.
    KVSchueler->Vorname = "Klaus Moritz";
    KVSchueler->Name = "Muster";
    KVSchueler->Stufe = 7;
    EXPECT_EQ(tb().TrimTBString("<Schülervornames> <Schülervorname1> <Schülername> <NeueStufe>"),
              QString::fromUtf8("Klaus Moritz’ Klaus Muster 8"));
    KVSchueler->Vorname = "Anna";
    KVSchueler->Geschlecht = "w";
    EXPECT_EQ(tb().TrimTBString("<Schülervornames> <Er/Sie> <Schülernames>"), "Annas Sie <Schülernames");
    // The checks above are EXPECTs, so a failed one does not skip this reset and leave the clock
    // fixed for later tests.
    rtl::ResetClock();
}

TEST_F(TextModuleStoreTest, LastTextsKeepTwentyNewestFirst)
{
    for (int i = 1; i <= 21; ++i)
        tb().ListeLetzteBausteineAdd(QString("Text %1").arg(i));
    // After 21 additions the oldest, "Text 1", has dropped out.
    ASSERT_EQ(tb().ListeLetzteBausteine.size(), 20);
    EXPECT_EQ(tb().ListeLetzteBausteine.first(), "Text 21");
    EXPECT_EQ(tb().ListeLetzteBausteine.last(), "Text 2");
    // A text already in the list moves to the front instead of being entered twice; an empty one,
    // further down, is ignored.
    tb().ListeLetzteBausteineAdd("Text 10");
    EXPECT_EQ(tb().ListeLetzteBausteine.size(), 20);
    EXPECT_EQ(tb().ListeLetzteBausteine.first(), "Text 10");
    EXPECT_EQ(tb().ListeLetzteBausteine.count("Text 10"), 1);
    tb().ListeLetzteBausteineAdd("");
    EXPECT_EQ(tb().ListeLetzteBausteine.first(), "Text 10");
}

TEST_F(TextModuleStoreTest, SavingByKeyAndByCodeReplacesTheSameCodeInAnyCase)
{
    const int mfg = Add("MfG", "Mit freundlichen Grüßen", 1, "Brief", 3);
    TKVTextbaustein& b = tb().ABaustein;

    b.Clear();
    b.Code = "neu";
    EXPECT_FALSE(tb().ABausteinSaveID(-1));   // no text
    EXPECT_EQ(Count("Textbausteine"), 1);

    // A new module under a stored code (other case) replaces it.
    b.Clear();
    b.SammlungID = 0;
    b.Code = "MFG";
    b.Text = "Viele Grüße";
    b.Bereich = "Schluss";
    // No module has the key -99, so the code decides: "MFG" matches "MfG", whose row keeps its
    // key. Collection 0 is stored as 1, and the rating falls from 3 to 0 because the buffer was
    // cleared.
    EXPECT_TRUE(tb().ABausteinSaveID(-99));
    EXPECT_EQ(Modules(), QStringList{"1|MFG|Viele Grüße|Schluss|0"});
    EXPECT_EQ(Value("SELECT ID FROM Textbausteine").toInt(), mfg);
    EXPECT_TRUE(tb().Bereiche.contains("Schluss"));

    // By code: found within the collection; an empty code finds by text.
    tb().AddTBString("mfg", "Gruß", 2, "");
    tb().AddTBString("", "Ohne Kürzel", 0, "");
    // Without a code the equal text identifies the module, so this call changes rating and area
    // instead of adding a row.
    tb().AddTBString("", "Ohne Kürzel", 5, "X");
    EXPECT_EQ(Modules(), (QStringList{"1||Ohne Kürzel|X|5", "1|mfg|Gruß||2"}));

    tb().ABausteinLoadID(mfg);
    EXPECT_EQ(b.ID, mfg);
    EXPECT_EQ(b.Code, "mfg");
    EXPECT_EQ(tb().AWertung, 2);
    // An unknown key empties the buffer, so the module loaded before does not linger in it.
    tb().ABausteinLoadID(12345);
    EXPECT_EQ(b.ID, -1);
    EXPECT_EQ(b.Text, "");
}

TEST_F(TextModuleStoreTest, DeletesMarksMovesAndLists)
{
    const int a = Add("a", "1", 1, "Deutsch");
    const int b = Add("b", "2", 1, "Mathe");
    Add("c", "3", 2, "Kunst");
    Add("d", "4", 3, "");
    tb().ASammlungID = 1;
    tb().SetSammlungen();
    tb().SetFachbereiche();
    EXPECT_EQ(tb().Sammlungen, (QStringList{"1", "2", "3"}));
    // Only the areas of collection 1 are listed; "Kunst" belongs to collection 2.
    EXPECT_EQ(tb().Bereiche, (QStringList{"Deutsch", "Mathe"}));
    EXPECT_EQ(tb().TBAnzahl(), 4);

    tb().BausteinMarkID(a, true);
    tb().BausteinMarkID(b, true);
    tb().BausteinMoveFachbereichMark("Neu");
    EXPECT_EQ(tb().Bereiche, QStringList{"Neu"});
    EXPECT_EQ(tb().DeleteBausteinFachbereich(1, "Neu"), 2);
    // Both marked modules were deleted with the area "Neu" just before, so none is left to find.
    EXPECT_EQ(tb().DeleteBausteinAllMark(), 0);
    EXPECT_EQ(tb().DeleteBausteineSammlung(2, true), 1);
    // The module in collection 3 is the last one: 2 + 0 + 1 + 1 accounts for all four.
    EXPECT_EQ(tb().DeleteAll(-1), 1);
    EXPECT_EQ(tb().TBAnzahl(), 0);
    EXPECT_TRUE(tb().Sammlungen.isEmpty());
}
