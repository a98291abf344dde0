// The address-list statement for every sort key and filter, the upgrade
// batches as the engine receives them, and the create scripts among the
// resources.
#include "platform/ui/system/Resources.h"
#include "program/data/Data.h"
#include "program/settings/KVEinstellungen.h"
#include "tests/app/ProgramFixture.h"

#include <QRegularExpression>

using kvx::test::ProgramTest;

namespace {

using DataStatementsTest = ProgramTest;

} // namespace

// The statement is built from two globals, KVProg->DBIndex for the order and FilterSQL for the
// condition, so the test sets both before each comparison.
TEST_F(DataStatementsTest, ListStatementFollowsSortKeyAndFilter)
{
    // Some keys are not column names: "Nr" sorts by AID, "M" by M0 downwards and "Bezeichnung" by
    // ID. An empty or unknown key falls back to ID, and so does "plz", because keys are compared
    // with their case.
    struct { QString key; QString order; } cases[] = {
        {"Kategorie", " ORDER BY a.Kategorie"}, {"PLZ", " ORDER BY a.PLZ"}, {"Ort", " ORDER BY a.Ort"},
        {"Nr", " ORDER BY a.AID"}, {"M", " ORDER BY a.M0 DESC"}, {"Bezeichnung", " ORDER BY a.ID"},
        {"ID", " ORDER BY a.ID"}, {"", " ORDER BY a.ID"}, {"plz", " ORDER BY a.ID"},
    };
    FilterSQL.clear();
    for (const auto& c : cases) {
        KVProg->DBIndex = c.key;
        EXPECT_EQ(DataListStatement(), "SELECT a.* FROM Adressen a" + c.order) << c.key.toStdString();
    }
    KVProg->DBIndex = "Ort";
    // The filter brings its own WHERE and is placed between the table alias and the ORDER BY, with
    // one space on each side.
    FilterSQL = "WHERE a.ID IS Not Null AND a.Kategorie='Verein'";
    EXPECT_EQ(DataListStatement(),
              "SELECT a.* FROM Adressen a WHERE a.ID IS Not Null AND a.Kategorie='Verein' ORDER BY a.Ort");
    // FilterSQL is a global, so it is emptied again to keep the condition out of later statements.
    FilterSQL.clear();
}

TEST_F(DataStatementsTest, UpgradeBatchesAsTheEngineReceivesThem)
{
    // The order matters: PID is renamed to PIDKZ first, which frees the name PID for the old APID.
    // The two indexes are dropped before either column is touched.
    EXPECT_EQ(DataUpgradeBatch("R1"),
              (QStringList{"DROP INDEX IF EXISTS Dokumente.\"ixAPID\";", "DROP INDEX IF EXISTS Dokumente.\"ixPID\";",
                           "ALTER TABLE IF EXISTS Dokumente REDEFINE COLUMN IF EXISTS PID PIDKZ NOBACKUP;",
                           "ALTER TABLE IF EXISTS Dokumente REDEFINE COLUMN IF EXISTS APID PID NOBACKUP;"}));
    EXPECT_EQ(DataUpgradeBatch("R1a"), (QStringList{"RENAME TABLE IF EXISTS Adressgruppen TO PGruppen;",
                                                     "RENAME TABLE IF EXISTS Gruppe_Adresse TO PGruppen_MB;"}));
    const QStringList r2 = DataUpgradeBatch("R2");
    // The sum mirrors the groups of the batch, 49 statements in all. Added up, the groups start at
    // 0, 16, 34, 44 and 45, which is where most of the indexes below come from. The ASSERT stops
    // the test before a shorter list could be indexed out of range.
    ASSERT_EQ(r2.size(), 16 + 18 + 10 + 1 + 4);
    EXPECT_EQ(r2.front(), "ALTER TABLE IF EXISTS Adressen REDEFINE COLUMN IF EXISTS ID VARCHAR(150) NOBACKUP;");
    EXPECT_EQ(r2[12], "ALTER TABLE IF EXISTS Adressen REDEFINE COLUMN IF EXISTS EMail VARCHAR(150) NOBACKUP;");
    EXPECT_EQ(r2[16], "ALTER TABLE IF EXISTS Adressen ADD IF NOT EXISTS \"AID\" AUTOINC NOBACKUP;");
    EXPECT_EQ(r2[17], "ALTER TABLE IF EXISTS Adressen ADD IF NOT EXISTS \"Art\" SMALLINT NOBACKUP;");
    EXPECT_EQ(r2[44], "ALTER TABLE IF EXISTS Dokumente REDEFINE COLUMN IF EXISTS Bezeichnung VARCHAR(150) NOBACKUP;");
    EXPECT_EQ(r2[45], "ALTER TABLE IF EXISTS Einstellungen ADD IF NOT EXISTS \"POS\" INTEGER NOBACKUP;");
    // The text is compared exactly, so quoting counts: VT stands without quotes here while "POS"
    // has them.
    EXPECT_EQ(r2.back(), "ALTER TABLE IF EXISTS Einstellungen ADD IF NOT EXISTS VT TIME NOBACKUP;");
    // Einstellungen gets major version 3 and the other four tables 4; the minor version is 5
    // throughout.
    EXPECT_EQ(DataUpgradeBatch("R2V"),
              (QStringList{"ALTER TABLE IF EXISTS Einstellungen USER MAJOR VERSION 3 USER MINOR VERSION 5 NOBACKUP;",
                           "ALTER TABLE IF EXISTS Adressen USER MAJOR VERSION 4 USER MINOR VERSION 5 NOBACKUP;",
                           "ALTER TABLE IF EXISTS Dokumente USER MAJOR VERSION 4 USER MINOR VERSION 5 NOBACKUP;",
                           "ALTER TABLE IF EXISTS PGruppen USER MAJOR VERSION 4 USER MINOR VERSION 5 NOBACKUP;",
                           "ALTER TABLE IF EXISTS PGruppen_MB USER MAJOR VERSION 4 USER MINOR VERSION 5 NOBACKUP;"}));
    const QStringList r4 = DataUpgradeBatch("R4");
    // Only the two ends are compared: the batch begins by dropping a primary key and ends by
    // adding one. The length check guards the fixed index 11.
    ASSERT_EQ(r4.size(), 12);
    EXPECT_EQ(r4[0], "DROP INDEX IF EXISTS Einstellungen.PRIMARY;");
    EXPECT_EQ(r4[11], "ALTER TABLE IF EXISTS Textbausteine ADD PRIMARY KEY (\"ID\") COMPRESS NONE NOBACKUP;");
    const QStringList r5 = DataUpgradeBatch("R5");
    // Five statements come first and seventeen follow, so index 7 is the third of the second group
    // and the last one has index 21.
    ASSERT_EQ(r5.size(), 5 + 17);
    EXPECT_EQ(r5[0], "DROP INDEX IF EXISTS Textbausteine.ixKZ;");
    EXPECT_EQ(r5[7], "CREATE UNIQUE INDEX IF NOT EXISTS \"ixAID\" ON \"Adressen\" (\"AID\");");
    EXPECT_EQ(r5[8], "CREATE INDEX IF NOT EXISTS \"ixOrt\" ON \"Adressen\" (\"PLZ\", \"ID\");");
    EXPECT_EQ(r5.back(), "CREATE INDEX IF NOT EXISTS \"ixTBFachbereich\" ON \"Textbausteine\" (\"Fachbereich\");");
    EXPECT_EQ(DataUpgradeBatch("R6"),
              (QStringList{"DROP TABLE IF EXISTS Gruppen;", "DROP TABLE IF EXISTS Gruppen_Adressen;"}));
    // A name without a batch gives an empty list and no error, so a caller looping over it has
    // nothing to execute.
    EXPECT_TRUE(DataUpgradeBatch("R3").isEmpty());
}

TEST_F(DataStatementsTest, CreateScriptsAreAmongTheResources)
{
    // The column counts are those of the first table in each script. A column added to or removed
    // from a script needs its number changed here too.
    struct { const char* name; const char* table; int columns; const char* description; } scripts[] = {
        {"SQL_QUELDA_CreateTBAdressen", "Adressen", 45, "KVX Adressbuch - Adressen"},
        {"SQL_QUELDA_CreateTables_Einstellungen", "Einstellungen", 21, "KVX Einstellungen"},
        {"SQL_QUELDA_CreateTables_Textbau", "Textbausteine", 17, "KVX Textbausteine"},
        {"SQL_QUELDA_CreateTables_Dokumente", "Dokumente", 17, "KVX Dokumente"},
    };
    for (const auto& s : scripts) {
        const QString text = QString::fromUtf8(ui::LoadResource("DBDATA", s.name));
        // Names the script in every failure message of this round of the loop.
        SCOPED_TRACE(s.name);
        // The first table of the script: its columns up to the primary key.
        const int start = int(text.indexOf(QString("CREATE TABLE IF NOT EXISTS ") + s.table));
        // indexOf gives -1 when the table is missing; the ASSERT ends the test before that is used
        // as a position.
        ASSERT_GE(start, 0);
        // Searching from start finds the primary key of this table and not one standing earlier in
        // the script.
        const int key = int(text.indexOf("PRIMARY KEY", start));
        const QString columns = text.mid(start, key - start);
        // A column line begins with a quoted name followed by a space, as in "ID" VARCHAR(150).
        // The multiline option lets ^ match at each line start; without it only the beginning of
        // the text would be tried.
        EXPECT_EQ(columns.count(QRegularExpression("^\\s*\"\\w+\" ", QRegularExpression::MultilineOption)),
                  s.columns);
        EXPECT_TRUE(text.contains(QString("DESCRIPTION '") + s.description + "'"));
        EXPECT_TRUE(text.contains("LOCALE CODE 1031"));
        // Every statement creates only what is missing.
        const int statements = int(text.count(';'));
        // Each statement ends in one semicolon, so a plain CREATE without the condition would
        // leave one semicolon too many. This holds as long as no description contains a semicolon.
        EXPECT_EQ(int(text.count("IF NOT EXISTS")), statements);
    }
    const QString adressen = QString::fromUtf8(ui::LoadResource("DBDATA", "SQL_QUELDA_CreateTBAdressen"));
    // The line break closes the name: without it PGruppen would also be found in PGruppen_MB.
    for (const char* t : {"PGruppen", "PGruppen_MB", "PKontakte"})
        EXPECT_TRUE(adressen.contains(QString("CREATE TABLE IF NOT EXISTS ") + t + "\n"));
    // Adressen and the three tables above carry one version each. For Adressen, PGruppen and
    // PGruppen_MB it is the version the R2V batch sets, so new and upgraded books agree.
    EXPECT_EQ(int(adressen.count("USER MAJOR VERSION 4")), 4);
    EXPECT_EQ(int(adressen.count("USER MINOR VERSION 5")), 4);
}

TEST_F(DataStatementsTest, SettingsWithoutAnOpenBookGiveTheDefault)
{
    TKVOptions options;
    EXPECT_EQ(options.TableName, "Einstellungen");
    KVProg->DBOpen = false;
    // With the book closed the writes have no effect that a read could see. The written values
    // differ from the defaults passed below, so 5 instead of 16 would give a stored value away.
    options.WriteDBInteger("HM-TabelleAKF", "AKF-FS", 5);
    options.WriteDBString("DATEI", "PWAdmin", "x");
    EXPECT_EQ(options.ReadDBInteger("HM-TabelleAKF", "AKF-FS", 16), 16);
    EXPECT_EQ(options.ReadDBString("DATEI", "PWAdmin", "vorgabe"), "vorgabe");
}
