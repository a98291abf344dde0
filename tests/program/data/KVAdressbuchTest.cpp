// The merge objects: what the address object answers for each merge field
// after reading a row of Adressen, the postal address block, and the
// owner object's round trip through the settings store.
#include "tests/app/EditBookFixture.h"

using kvx::test::EditBookTest;

namespace {

using KVAdressbuchTest = EditBookTest;

} // namespace

TEST_F(KVAdressbuchTest, AddressAnswersEveryMergeFieldFromItsRow)
{
    // The extra columns and values each begin with a comma because they continue a list, and they
    // pair up by position. Name3 and Telefon2 are left out on purpose, to have known fields
    // without content.
    const int aid = AddAddress("Muster", "Max Muster",
                               ", Kategorie, Anrede, Name2, Strasse, HausNr, Staat, PLZ, Ort, Ortsteil, Telefon1, "
                               "Telefon3, Fax, EMail, Internet, KontoInhaber, Bank, IBAN, BIC, KundenNr, Bemerkung, "
                               "Geburtstag",
                               ", 'Kunde', 'Herr', 'GmbH', 'Hauptstr.', '5', 'A', '1010', 'Wien', 'Mitte', '01', "
                               "'03', '09', 'm@x.at', 'x.at', 'Max', 'Bank Wien', 'AT11', 'BKAUATWW', 'K7', 'Notiz', "
                               "'1980-02-29'");
    // The row is found by its number AID, not by the short name in the column ID.
    KVAdresse->ReadDatenFromDB_PID(aid);
    const TKVAdresse& a = *KVAdresse;
    EXPECT_EQ(a.ID, aid);
    // The second argument of GetFieldText, "alt", comes back for a name the object does not
    // answer. That separates a known but empty field (Telefon2 gives "") from an unknown one
    // (Titel gives "alt"). Telefon joins only the numbers present: with 01 and 03 filled and the
    // second empty, a single separator stands between them.
    struct {
        const char* name;
        QString answer;
    } cases[] = {
        {"ID", QString::number(aid)},
        {"id", QString::number(aid)},
        {"Kurzbezeichnung", "Muster"},
        {"Kategorie", "Kunde"},   // the category column, not the salutation
        {"kategorie", "Kunde"},
        {"Anrede", "Herr"},
        {"NAME1", "Max Muster"},
        {"Name2", "GmbH"},
        {"Name3", ""},
        {"Geburtsdatum", "29.02.1980"},
        {"Strasse", "Hauptstr."},
        {"HausNr", "5"},
        {"Staat", "A"},
        {"PLZ", "1010"},
        {"Ort", "Wien"},
        {"Ortsteil", "Mitte"},
        {"Telefon1", "01"},
        {"Telefon2", ""},
        {"Telefon", "01 • 03"},
        {"Fax", "09"},
        {"email", "m@x.at"},
        {"Internet", "x.at"},
        {"KontoInhaber", "Max"},
        // The address table names these Bank, IBAN and BIC.
        {"KontoBank", "Bank Wien"},
        {"KontoIBAN", "AT11"},
        {"KontoBIC", "BKAUATWW"},
        {"KundenNr", "K7"},
        {"Bemerkung", "Notiz"},
        {"Briefanrede", "Sehr geehrte Damen und Herren"},
        // Exact names in another case, and unknown names, keep the old text.
        {"telefon", "alt"},
        {"postanschrift", "alt"},
        {"briefanrede", "alt"},
        {"Titel", "alt"},
        {"Bank", "alt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(a.GetFieldText(c.name, "alt", "\n"), c.answer) << c.name;
}

TEST_F(KVAdressbuchTest, PostalAddressBlockByCountry)
{
    // The block is salutation, name, street and town, each on its own line. Street and house
    // number are joined by a space only when both are there, so a missing one leaves no stray
    // space. The country goes before the postcode: "A" gives "A 1010 Wien", while "D" and an empty
    // country give "1010 Wien".
    struct {
        const char* staat;
        const char* strasse;
        const char* hausNr;
        const char* block;
    } cases[] = {
        {"D", "Hauptstr.", "5", "Herr\nMax Muster\nHauptstr. 5\n1010 Wien"},
        {"A", "Hauptstr.", "5", "Herr\nMax Muster\nHauptstr. 5\nA 1010 Wien"},
        {"", "Hauptstr.", "", "Herr\nMax Muster\nHauptstr.\n1010 Wien"},
        {"d", "", "5", "Herr\nMax Muster\n5\nd 1010 Wien"},   // only exactly "D" is left out
    };
    for (const auto& c : cases) {
        // A new object for each case, filled directly without the database, so no field is left
        // over from the case before.
        TKVAdresse a;
        a.Anrede = "Herr";
        a.Name1 = "Max Muster";
        a.Strasse = c.strasse;
        a.HausNr = c.hausNr;
        a.Staat = c.staat;
        a.PLZ = "1010";
        a.Ort = "Wien";
        EXPECT_EQ(a.GetFieldText("Postanschrift", "alt", "\n"), c.block) << c.staat;
    }
    // An object never filled still answers its known fields, with an empty text and not with the
    // old one; the block has no leftover line breaks either.
    TKVAdresse empty;
    EXPECT_EQ(empty.GetFieldText("Postanschrift", "alt", "\n"), "");
    EXPECT_EQ(empty.GetFieldText("Geburtsdatum", "alt", "\n"), "");
}

TEST_F(KVAdressbuchTest, ReadingAMissingKeyLeavesNoPreviousAddress)
{
    const int aid = AddAddress("Erster", "Anna");
    KVAdresse->ReadDatenFromDB_PID(aid);
    ASSERT_EQ(KVAdresse->Name1, "Anna");
    // The only row has the number aid, so aid + 100 matches nothing. The failed read must reset
    // the object, or a letter would be filled with the address read before it.
    KVAdresse->ReadDatenFromDB_PID(aid + 100);
    EXPECT_EQ(KVAdresse->ID, -1);
    EXPECT_EQ(KVAdresse->Name1, "");
    EXPECT_EQ(KVAdresse->GetFieldText("Kurzbezeichnung", "alt", "\n"), "");
    // A missing birth date is held as -1.0, not as zero.
    EXPECT_EQ(KVAdresse->Geburtsdatum, -1.0);
}

TEST_F(KVAdressbuchTest, OwnerDataRoundTripsThroughTheSettings)
{
    TKVAdressbuch& b = *KVAdressbuch;
    b.LoadData();
    EXPECT_TRUE(b.Geburtstagshinweis);   // the default
    // The two column names are easily confused: the number is in AID, while the column ID holds
    // the short name.
    EXPECT_EQ(b.DataField_ID, "AID");
    EXPECT_EQ(b.DataField_Bezeichnung, "ID");
    b.Art = "Verein";
    b.Name1 = "TV Muster";
    // Set only to show that it is not stored: SaveData writes no entry for Ortsteil, so the count
    // below is 0 and a fresh object reads it as empty.
    b.Ortsteil = "Nord";
    b.KontoIBAN = "DE00";
    b.BriefkopfZeile1 = "Kopf 1";
    b.BriefAdresszeile = "TV • Str";
    b.BriefPostanschrift = "Zeile 1\nZeile 2";
    b.BriefUnterschrift = "Der Rektor";
    b.Geburtstagshinweis = false;
    b.SaveData();
    // The stored names differ from the members: BriefkopfZeile1 is saved as BriefkopfZ1 in the
    // category BRIEF. The multi-line address block goes to the column VTXT, the short texts to VS.
    EXPECT_EQ(Value("SELECT VS FROM Einstellungen WHERE Kategorie='BRIEF' AND Name='BriefkopfZ1'"), "Kopf 1");
    EXPECT_EQ(Value("SELECT VS FROM Einstellungen WHERE Kategorie='ADRESSBUCH' AND Name='Art'"), "Verein");
    EXPECT_EQ(Value("SELECT VTXT FROM Einstellungen WHERE Kategorie='BRIEF' AND Name='Postanschrift'"),
              "Zeile 1\nZeile 2");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Einstellungen WHERE Name='Ortsteil'"), "0");

    // A second object has nothing in memory, so what it shows must come from the store.
    TKVAdressbuch fresh;
    fresh.LoadData();
    EXPECT_EQ(fresh.Art, "Verein");
    EXPECT_EQ(fresh.Name1, "TV Muster");
    EXPECT_EQ(fresh.Ortsteil, "");
    EXPECT_EQ(fresh.KontoIBAN, "DE00");
    EXPECT_EQ(fresh.BriefPostanschrift, "Zeile 1\nZeile 2");
    EXPECT_FALSE(fresh.Geburtstagshinweis);

    // Names match in any case. BriefkopfZ1 is the name in the store, not a merge field, and the
    // birthday hint is not one either, so both give the old text back.
    struct {
        const char* name;
        const char* answer;
    } cases[] = {{"art", "Verein"},           {"NAME1", "TV Muster"},        {"Ortsteil", ""},
                 {"BriefkopfZeile1", "Kopf 1"}, {"BriefkopfZ1", "alt"},      {"briefadresszeile", "TV • Str"},
                 {"KontoIBAN", "DE00"},        {"BriefUnterschrift", "Der Rektor"}, {"Geburtstagshinweis", "alt"}};
    for (const auto& c : cases)
        EXPECT_EQ(fresh.GetFieldText(c.name, "alt"), c.answer) << c.name;
}

TEST_F(KVAdressbuchTest, SavingKeepsWhatAnotherProgramChangedMeanwhile)
{
    TKVAdressbuch& b = *KVAdressbuch;
    // This first save gives both programs the same starting point.
    b.Name1 = "TV Muster";
    b.Strasse = "Alte Straße";
    b.SaveData();
    // This program reads the book's data; the other one changes the name,
    // the letter's address block and the birthday hint; then this one
    // changes the street and saves.
    auto other = OtherProgram([] {
        TKVAdressbuch theirs;
        theirs.LoadData();
        theirs.Name1 = "TV Ben";
        theirs.BriefPostanschrift = "Ben\nZeile 2";
        theirs.Geburtstagshinweis = false;
        theirs.SaveData();
    });
    // The load comes before the wait for the other program, so b still holds "TV Muster" when the
    // store already says "TV Ben".
    b.LoadData();
    ASSERT_TRUE(other->Finish());
    b.Strasse = "Neue Straße";
    // Only what changed since b was loaded may be written, here the street. Writing every member
    // would put the old name, address block and hint back.
    b.SaveData();
    TKVAdressbuch fresh;
    fresh.LoadData();
    // The three kept values cover a short text, a long text and a yes/no setting.
    EXPECT_EQ(fresh.Name1, "TV Ben");
    EXPECT_EQ(fresh.BriefPostanschrift, "Ben\nZeile 2");
    EXPECT_FALSE(fresh.Geburtstagshinweis);
    EXPECT_EQ(fresh.Strasse, "Neue Straße");
}
