// The program's create scripts and upgrade batches on a real address-book
// folder: every statement runs through the engine's statement manager on
// an address-book folder, the tables come out with their columns,
// indexes, locale, description and user version, a second run adds
// nothing, and the batches run on a current book and lift an old version.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/ui/system/Resources.h"
#include "program/data/Data.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// An address-book folder opened by the engine itself (the scripts' text is
// what the data module hands to the engine).
struct SchemaScriptsTest : ::testing::Test {
    // The members are built in this order and destroyed in reverse, so the temporary folder
    // outlives the session that keeps database files in it.
    kvx::test::TempDir data;
    std::unique_ptr<TQUELDASessionManager> session;
    // A plain pointer into the session, which opened the database; it must not be used once
    // TearDown has reset the session.
    TQUELDADatabaseManager* db = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> link;
    void SetUp() override
    {
        TQUELDAEngineManager& engine = GetEngineManager();
        // The engine manager comes from one global accessor and may already have been initialised
        // by an earlier test in the same process, so it is initialised on first need.
        if (!engine.Initialized())
            engine.Initialize("quelda.lck");
        session = std::make_unique<TQUELDASessionManager>(engine, TQUELDADatabaseManager::Factory());
        // The static cast holds because the session was built with
        // TQUELDADatabaseManager::Factory(). Another factory would make the cast invalid without
        // any compile error.
        db = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("Schema", data.path(), false, false, false));
        link = std::make_unique<TQUELDACursorDatabaseLink>(*db);
    }
    void TearDown() override
    {
        // The link was built on the database the session opened, so it goes before the session
        // does.
        link.reset();
        session.reset();
    }
    TQUELDADatabaseManager& Db() const { return *db; }
    // Runs one statement; the engine error text when it fails.
    std::string RunSchemaStatement(const QString& sql) const
    {
        // Failures come back as text instead of escaping, so a caller compares with "" and the
        // engine's reason appears in the test output. An empty result means the statement ran.
        try {
            // Each call builds its own statement manager, so nothing prepared for one statement
            // reaches the next one.
            TQUELDAStatementManager statement(Db());
            statement.PrepareStatement(sql.toStdString());
            TQUELDACursor* result = nullptr;
            std::string plan;
            std::vector<const TQUELDAFieldDefinition*> none;
            statement.ExecuteStatement(result, 0, none, TQUELDAParameterRecord{}, false, plan);
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Runs a script statement by statement (each ends with ";" at a line end).
    void RunSchemaScript(const QString& script) const
    {
        QString current;
        // Lines are gathered until one ends with ";" after trimming, and the gathered text then
        // runs as one statement. "CREATE TABLE X", "(A INTEGER" and ");" would make one statement
        // of three lines; a ";" in the middle of a line does not split it.
        for (const QString& line : script.split('\n')) {
            current += line + "\n";
            if (line.trimmed().endsWith(';')) {
                // An EXPECT rather than an ASSERT, so the remaining statements of the script still
                // run, and each failure prints its own statement text.
                EXPECT_EQ(RunSchemaStatement(current), "") << current.toStdString();
                current.clear();
            }
        }
    }
    void RunResource(const char* name) const { RunSchemaScript(QString::fromUtf8(ui::LoadResource("DBDATA", name))); }
    QStringList BookFiles() const
    {
        QStringList out;
        // One "name:size" entry per file, sorted by name, so two snapshots can be compared as
        // lists. An added, removed or grown file shows up as a difference.
        for (const QFileInfo& f : QDir(QString::fromStdString(data.path())).entryInfoList(QDir::Files, QDir::Name))
            out << f.fileName() + ":" + QString::number(f.size());
        return out;
    }
};

// A copy of a table's layout that stays valid after the cursor it was read through is closed.
struct SchemaTableFacts {
    std::vector<std::string> Columns;
    std::vector<std::string> Indexes;
    std::int32_t Locale = 0;
    int Major = 0, Minor = 0;
    std::string Description;
    bool AIDUnique = false;
};

// Opens a cursor on the table, copies the facts out of its table manager and closes the cursor
// again, so that a later script or batch does not meet a table still held open by the test.
SchemaTableFacts ReadSchemaTable(TQUELDACursorDatabaseLink& link, const char* name)
{
    SchemaTableFacts facts;
    TQUELDACursor cursor(link);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    // The table is reached through the open cursor, so everything taken from it has to be read
    // before CloseCursor.
    TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
    // Field positions count from 1, hence the inclusive upper bound; the index loop below counts
    // the same way.
    for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i)
        facts.Columns.push_back(cursor.GetFieldDefinitionByPos(i)->FieldName);
    for (std::uint8_t i = 1; i <= table.IndexCount(); ++i) {
        const auto& d = table.IndexFile().GetIndexDefinition(i);
        facts.Indexes.push_back(d.IndexName);
        // AIDUnique starts as false and is set on finding "ixAID", so a missing index fails the
        // uniqueness check just as a non-unique one does.
        if (d.IndexName == "ixAID")
            facts.AIDUnique = d.KeyUnique;
    }
    facts.Locale = table.LocaleID();
    facts.Major = table.UserMajorVersion();
    facts.Minor = table.UserMinorVersion();
    facts.Description = table.Description();
    cursor.CloseCursor();
    return facts;
}

} // namespace

TEST_F(SchemaScriptsTest, ScriptsCreateTheBookOnceWithItsLayout)
{
    for (const char* s : {"SQL_QUELDA_CreateTBAdressen", "SQL_QUELDA_CreateTables_Einstellungen",
                          "SQL_QUELDA_CreateTables_Textbau", "SQL_QUELDA_CreateTables_Dokumente"})
        RunResource(s);
    const SchemaTableFacts adressen = ReadSchemaTable(*link, "Adressen");
    const std::vector<std::string> columns = {
        "AID", "ID", "Titel", "Anrede", "Name1", "Name2", "Name3", "Geschlecht", "Geburtstag", "Geburtsort",
        "Strasse", "HausNr", "Ort", "Ortsteil", "PLZ", "Staat", "Telefon1", "Telefon2", "Telefon3", "Fax", "Email",
        "Internet", "Bemerkung", "Bild", "Zusatzdaten", "Briefanrede", "Name", "Vorname", "KundenNr", "Bank",
        "KontoInhaber", "KontoNr", "IBAN", "BIC", "BLZ", "Kategorie", "Art", "M0", "M1", "M2", "Zugangdatum",
        "Abgangdatum", "Status", "DatumE", "DatumB"};
    // Comparing the whole vectors checks the names and their order; a column added in the middle
    // fails here although the count below might be adjusted.
    EXPECT_EQ(adressen.Columns, columns);
    EXPECT_EQ(adressen.Indexes, (std::vector<std::string>{"ixAID", "ixOrt", "ixKategorie"}));
    EXPECT_TRUE(adressen.AIDUnique);

    // Expected facts per table. The 45 for Adressen is the length of the column list above, so a
    // new column has to be entered in both places.
    struct { const char* table; std::size_t columns; const char* description; int major, minor; } tables[] = {
        {"Adressen", 45, "KVX Adressbuch - Adressen", 4, 5},
        {"PGruppen", 14, "KVX Adressbuch - Adressgruppen", 4, 5},
        {"PGruppen_MB", 2, "KVX Adressbuch - Gruppenzuordnung", 4, 5},
        {"PKontakte", 6, "KVX Adressbuch - Kontakte", 4, 5},
        {"Einstellungen", 21, "KVX Einstellungen", 1, 0},
        {"Textbausteine", 17, "KVX Textbausteine", 1, 1},
        {"Dokumente", 17, "KVX Dokumente", 1, 1},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table);
        const SchemaTableFacts f = ReadSchemaTable(*link, t.table);
        EXPECT_EQ(f.Columns.size(), t.columns);
        EXPECT_EQ(f.Description, t.description);
        EXPECT_EQ(f.Locale, 1031);
        EXPECT_EQ(f.Major, t.major);
        EXPECT_EQ(f.Minor, t.minor);
    }
    EXPECT_EQ(ReadSchemaTable(*link, "Textbausteine").Indexes,
              (std::vector<std::string>{"ixTB", "ixTBSammlung", "ixTBKZ", "ixTBFachbereich"}));

    // Opening again runs the scripts again: nothing changes.
    const QStringList before = BookFiles();
    for (const char* s : {"SQL_QUELDA_CreateTBAdressen", "SQL_QUELDA_CreateTables_Einstellungen",
                          "SQL_QUELDA_CreateTables_Textbau", "SQL_QUELDA_CreateTables_Dokumente"})
        RunResource(s);
    // RunResource has already expected each statement to succeed on the existing tables; the equal
    // snapshot adds that no file came, went or changed its size.
    EXPECT_EQ(BookFiles(), before);
}

TEST_F(SchemaScriptsTest, IndexAndTableBatchesLeaveACurrentBookAsItIs)
{
    for (const char* s : {"SQL_QUELDA_CreateTBAdressen", "SQL_QUELDA_CreateTables_Einstellungen",
                          "SQL_QUELDA_CreateTables_Textbau", "SQL_QUELDA_CreateTables_Dokumente"})
        RunResource(s);
    // These batches run on tables the create scripts have just made, so their statements must also
    // succeed where there is nothing left to upgrade.
    for (const char* batch : {"R1a", "R5", "R6"})
        for (const QString& statement : DataUpgradeBatch(batch))
            EXPECT_EQ(RunSchemaStatement(statement), "") << batch << ": " << statement.toStdString();
    const SchemaTableFacts adressen = ReadSchemaTable(*link, "Adressen");
    EXPECT_EQ(adressen.Columns.size(), 45u);
    EXPECT_EQ(adressen.Indexes, (std::vector<std::string>{"ixAID", "ixOrt", "ixKategorie"}));
    EXPECT_TRUE(adressen.AIDUnique);
    // The documents' indexes were dropped and made again.
    EXPECT_EQ(ReadSchemaTable(*link, "Dokumente").Indexes,
              (std::vector<std::string>{"ixDatum", "ixPID", "ixBezeichnung"}));
    EXPECT_EQ(ReadSchemaTable(*link, "Einstellungen").Indexes,
              (std::vector<std::string>{"ixName", "ixKategorie"}));
}

TEST_F(SchemaScriptsTest, BatchesRunOnACurrentBookAndLiftAnOldVersion)
{
    for (const char* s : {"SQL_QUELDA_CreateTBAdressen", "SQL_QUELDA_CreateTables_Einstellungen",
                          "SQL_QUELDA_CreateTables_Textbau", "SQL_QUELDA_CreateTables_Dokumente"})
        RunResource(s);
    // Only the version number goes back from 4.5 to 4.2; the columns stay as the current script
    // made them. The batches therefore meet an old version number on a current layout.
    EXPECT_EQ(RunSchemaStatement("ALTER TABLE Adressen USER MAJOR VERSION 4 USER MINOR VERSION 2;"), "");
    // Proves that the lowering took effect. Without it the 4.5 expected at the end could simply be
    // the one the create script wrote.
    EXPECT_EQ(ReadSchemaTable(*link, "Adressen").Minor, 2);
    for (const char* batch : {"R1a", "R2", "R2V", "R4", "R5", "R6"})
        for (const QString& statement : DataUpgradeBatch(batch))
            EXPECT_EQ(RunSchemaStatement(statement), "") << batch << ": " << statement.toStdString();
    const SchemaTableFacts adressen = ReadSchemaTable(*link, "Adressen");
    EXPECT_EQ(adressen.Major, 4);
    EXPECT_EQ(adressen.Minor, 5);
    EXPECT_EQ(adressen.Columns.size(), 45u);
    EXPECT_EQ(adressen.Indexes, (std::vector<std::string>{"ixAID", "ixOrt", "ixKategorie"}));
    const SchemaTableFacts settings = ReadSchemaTable(*link, "Einstellungen");
    // The create script leaves this table at 1.0, as the first test checks, so 3.5 can only come
    // from the batches. The column count stays at 21.
    EXPECT_EQ(settings.Major, 3);
    EXPECT_EQ(settings.Minor, 5);
    EXPECT_EQ(settings.Columns.size(), 21u);
}
