// The school objects: school year and half-year of the start day, the
// pupil's values after creation, and the qualification's display text.
#include "platform/rtl/Clock.h"
#include "program/data/KVSchule.h"
#include "tests/app/EditBookFixture.h"

using kvx::test::EditBookTest;

namespace {

// Fixes the program's clock to a chosen day, builds the global school and pupil objects and checks
// what they hold, then releases them; a second test reads qualification names stored in
// Einstellungen.
TEST(KVSchuleTest, SchoolYearAndHalfYearOfTheStartDay)
{
    // The dates sit on both sides of each change: 31 July 2027 still counts to 2026/2027, 1 August
    // begins 2027/2028; 20 January is half-year 1, 1 February is 2.
    const struct {
        int y, m, d;
        const char* year;
        int half;
    } cases[] = {{2026, 12, 10, "2026/2027", 1}, {2027, 3, 15, "2026/2027", 2}, {2027, 1, 20, "2026/2027", 1},
                 {2027, 7, 31, "2026/2027", 2}, {2027, 8, 1, "2027/2028", 1},   {2027, 2, 1, "2026/2027", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        // Must come before InitializeKVSchule, whose results depend on this day.
        rtl::SetClock(rtl::EncodeDate(c.y, c.m, c.d));
        InitializeKVSchule();
        EXPECT_EQ(KVSchule->Schuljahr, c.year);
        EXPECT_EQ(KVSchule->Halbjahr, c.half);
        EXPECT_EQ(KVSchueler->Geschlecht, "m");
        EXPECT_EQ(KVSchueler->ID, 0);
        EXPECT_TRUE(KVSchueler->Name.isEmpty());
        FinalizeKVSchule();
        EXPECT_EQ(KVSchule, nullptr);
        EXPECT_EQ(KVSchueler, nullptr);
    }
    // Otherwise the last case's day would stay set for later tests.
    rtl::ResetClock();
}

using KVSchuleBookTest = EditBookTest;

TEST_F(KVSchuleBookTest, QualificationTextFromTheSelectionList)
{
    Run("INSERT INTO Einstellungen (Kategorie, Name, VS) VALUES ('ABSCHLUSS', 'HS', 'Hauptschulabschluss')");
    // A row with an empty text: the lookup falls back to the key, "X".
    Run("INSERT INTO Einstellungen (Kategorie, Name, VS) VALUES ('ABSCHLUSS', 'X', '')");
    EXPECT_EQ(GetAbschlussBezeichnung("HS"), "Hauptschulabschluss");
    EXPECT_EQ(GetAbschlussBezeichnung("X"), "X");
    // No row has this key, so the key itself comes back.
    EXPECT_EQ(GetAbschlussBezeichnung("FOR"), "FOR");
    EXPECT_EQ(GetAbschlussBezeichnung(""), "");
}

} // namespace
