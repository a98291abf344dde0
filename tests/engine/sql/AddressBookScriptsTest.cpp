// The address book's create script and upgrade batches: every statement
// parses and prepares as the statement it is, run statement by statement
// with its position inside the script as line offset.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/TableManager.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace kvx::test {
namespace {

// Text keeps the closing ";" and holds the statement's lines joined by CRLF. It stays empty until
// a statement has begun, which is how ReadScript knows that it stands between two statements.
struct ScriptStatement {
    std::string Text;
    // Counted from 1 in the script file, the line on which Text begins. Prepare takes it as the
    // line offset.
    std::int32_t Line = 0;
};

// Splits a script into statements: a statement runs from its first
// non-comment line to the line that ends with ";".
std::vector<ScriptStatement> ReadScript(const std::string& name)
{
    // Binary mode keeps the "\r" of a CRLF file on every platform, so the loop below strips it
    // itself. A file that can't be opened yields no lines and so an empty vector.
    std::ifstream file(std::string(KVX_SQL_FIXTURES) + "/" + name, std::ios::binary);
    std::vector<ScriptStatement> statements;
    ScriptStatement current;
    std::string line;
    std::int32_t number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines and comments are dropped only between statements. Within a statement they
        // stay in Text, so that line n of Text is still line Line + n - 1 of the file. A comment
        // counts as one only if "--" stands in the first column.
        if (current.Text.empty() && (line.empty() || line.rfind("--", 0) == 0))
            continue;
        if (current.Text.empty())
            current.Line = number;
        else
            current.Text += "\r\n";
        current.Text += line;
        // The ";" must be the very last character of the line. With a blank or a comment after it,
        // the statement would run on into the next one.
        if (!line.empty() && line.back() == ';') {
            statements.push_back(current);
            current = {};
        }
    }
    // Text after the last line ending in ";" is still in current and is not returned.
    return statements;
}

// Adds nothing to SqlTest and only gives the suite its name; the database db_ and its folder dir_
// come from there.
class AddressBookScripts : public SqlTest {};

// Prepares and runs the script in step, then prepares two of its statements again to look at what
// the parser stored for them.
TEST_F(AddressBookScripts, CreateScriptParsesIntoTablesAndIndexes)
{
    const std::vector<ScriptStatement> script = ReadScript("CreateTBAdressen.sql");
    // The checks below index script[0] and script[2], so a wrong count has to end the test here.
    ASSERT_EQ(script.size(), 12u);
    std::vector<std::uint8_t> types;
    for (const ScriptStatement& s : script) {
        SCOPED_TRACE(s.Text);
        RaisedError error;
        std::unique_ptr<TQUELDAStatementManager> statement;
        // The statement is declared outside the lambda so that it outlives it. If Prepare raises,
        // the pointer stays null, and the ASSERT on the code keeps it from being dereferenced.
        error = Raised([&] { statement = Prepare(s.Text, s.Line); });
        ASSERT_EQ(error.Code, 0) << error.Text;
        types.push_back(statement->StatementType());
        ExecuteSql(*db_, s.Text); // a CREATE INDEX opens the table created before it
    }
    // A 5 is a CREATE TABLE and a 16 a CREATE INDEX: four tables followed by 3, 2, 2 and 1
    // indexes, which makes the 12 statements.
    EXPECT_EQ(types, (std::vector<std::uint8_t>{5, 16, 16, 16, 5, 16, 16, 5, 16, 16, 5, 16}));

    auto adressen = Prepare(script[0].Text, script[0].Line);
    // The query manager is reached through the statement, so the statement is kept in a variable
    // for as long as q is used.
    const TQUELDAQueryManager& q = *adressen->QueryManager();
    EXPECT_EQ(q.FResultTableName, "Adressen");
    EXPECT_TRUE(q.FOnlyIfNotExists);
    ASSERT_EQ(q.FCreateFields.Count(), 45);
    // The parsed lists count from 0, so FCreateFields[22] is the 23rd column. A cursor's field
    // positions count from 1.
    EXPECT_EQ(q.FCreateFields[0]->FFieldName, "AID");
    EXPECT_EQ(q.FCreateFields[0]->FSubType, dstAutoInc);
    EXPECT_EQ(q.FCreateFields[1]->FLength, 150);
    EXPECT_EQ(q.FCreateFields[22]->FSubType, dstMemo);
    // The one index inside the CREATE TABLE is the primary key. It is on ID, although AID is the
    // first column.
    ASSERT_EQ(q.FCreateIndexes.Count(), 1);
    EXPECT_EQ(q.FCreateIndexes[0]->FFieldsList[0]->FFieldName, "ID");
    EXPECT_EQ(q.FCreateIndexes[0]->FCompressionLevel, 0);
    EXPECT_EQ(q.FDescription, "KVX Adressbuch - Adressen");
    EXPECT_EQ(q.FLocaleID, 1031);
    EXPECT_EQ(q.FUserMajorVersion, 4);
    EXPECT_EQ(q.FUserMinorVersion, 5);

    // script[2] is the second index of Adressen, after ixAID. Despite its name it leads with PLZ,
    // with ID as its second field.
    auto ixOrt = Prepare(script[2].Text, script[2].Line);
    const TQUELDACreateIndex& index = *ixOrt->QueryManager()->FCreateIndexes[0];
    EXPECT_EQ(index.FIndexName, "ixOrt");
    EXPECT_FALSE(index.FUnique);
    ASSERT_EQ(index.FFieldsList.Count(), 2);
    EXPECT_EQ(index.FFieldsList[1]->FFieldName, "ID");
}

// The create script runs statement by statement through the statement
// manager; the tables then open in the storage layer, and running the
// script again (as every opening of an address book does) changes nothing.
TEST_F(AddressBookScripts, CreateScriptCreatesTablesThatOpen)
{
    const std::vector<ScriptStatement> script = ReadScript("CreateTBAdressen.sql");
    for (const ScriptStatement& s : script) {
        SCOPED_TRACE(s.Text);
        const RaisedError error = ExecuteSqlError(*db_, s.Text);
        ASSERT_EQ(error.Code, 0) << error.Text;
    }
    // What an opened table must show. Indexes lists the secondary indexes in the order the script
    // creates them; AutoPrimary is true where the table has the automatic primary index instead of
    // a declared key.
    struct Expected {
        const char* Table;
        std::uint16_t Fields;
        std::vector<std::string> Indexes;
        bool AutoPrimary;
    };
    const Expected tables[] = {
        {"Adressen", 45, {"ixAID", "ixOrt", "ixKategorie"}, false},
        {"PGruppen", 14, {"ixPTID", "ixBezeichnung"}, false},
        {"PGruppen_MB", 2, {"ixPID", "ixGID"}, true},
        {"PKontakte", 6, {"ixPID"}, false},
    };
    // Collects the file bytes of all four tables in the order of the array, to be compared with a
    // second pass after the script has run again.
    std::string files;
    for (const Expected& e : tables) {
        SCOPED_TRACE(e.Table);
        // The cursor is built on the link, so the link is declared first and destroyed last.
        TQUELDACursorDatabaseLink link(*db_);
        TQUELDACursor cursor(link);
        cursor.SetTableName(e.Table);
        cursor.OpenCursor();
        // The cursor hands out its table manager by a general type; the cast to the link type
        // gives access to the table itself. The table is read only while the cursor is open.
        TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
        EXPECT_EQ(cursor.FieldCount(), e.Fields);
        std::vector<std::string> indexes;
        // Index numbers run from 1 to IndexCount inclusive. The primary index isn't among them:
        // Adressen has a declared key and three further indexes, and the list holds just those
        // three names.
        for (std::uint8_t i = 1; i <= table.IndexCount(); ++i)
            indexes.push_back(table.IndexFile().GetIndexDefinition(i).IndexName);
        EXPECT_EQ(indexes, e.Indexes);
        EXPECT_EQ(table.AutoPrimaryIndex(), e.AutoPrimary);
        EXPECT_EQ(table.LocaleID(), 1031);
        EXPECT_EQ(table.UserMajorVersion(), 4);
        EXPECT_EQ(table.UserMinorVersion(), 5);
        // PGruppen_MB has no "," before DESCRIPTION: the text describes its
        // last column, not the table.
        const bool lastColumn = std::string(e.Table) == "PGruppen_MB";
        // rfind with position 0 tests for a prefix: it gives 0 if the description begins with the
        // text and npos if not.
        EXPECT_EQ(table.Description().rfind("KVX Adressbuch - ", 0), lastColumn ? std::string::npos : 0u);
        EXPECT_EQ(cursor.GetFieldDefinitionByPos(e.Fields)->Description,
                  lastColumn ? "KVX Adressbuch - Gruppenzuordnung" : "");
        // The bytes are read with the cursor closed, as they are for the second pass, so both are
        // taken in the same state.
        cursor.CloseCursor();
        files += TableFileBytes(dir_, e.Table);
    }
    for (const ScriptStatement& s : script)
        ExecuteSql(*db_, s.Text);
    std::string again;
    for (const Expected& e : tables)
        again += TableFileBytes(dir_, e.Table);
    // Comparing bytes is stricter than comparing the structure: a second run that rewrote a header
    // with other content would show here too.
    EXPECT_EQ(again, files);
}

// The address list's statement under each sort of the list, with and
// without a filter: a sort that an index of the create script leads with
// is a live result walking that index (the grid reads the rows it shows);
// the town and the marks have no index and build a sorted result.
TEST_F(AddressBookScripts, TheListsSortsOnAnIndexAreLiveResultsWalkingIt)
{
    for (const ScriptStatement& s : ReadScript("CreateTBAdressen.sql"))
        ExecuteSql(*db_, s.Text);
    struct Sort {
        const char* OrderBy;
        const char* Plan;   // the plan's order line; null: not live
    };
    // PLZ is served by ixOrt because that index leads with it. Ort has no index of its own in
    // spite of the name, so sorting by it is not live.
    const Sort sorts[] = {
        {" ORDER BY a.ID", "ordered by the primary index"},
        {" ORDER BY a.PLZ", "ordered by the secondary index ixOrt"},
        {" ORDER BY a.AID", "ordered by the secondary index ixAID"},
        {" ORDER BY a.Kategorie", "ordered by the secondary index ixKategorie"},
        {" ORDER BY a.Ort", nullptr},
        {" ORDER BY a.M0 DESC", nullptr},
    };
    // Two filters and six sorts make twelve statements. The expectation doesn't depend on the
    // filter: the condition on Kategorie must not draw the plan away from the index that the sort
    // asks for.
    for (const char* filter : {"", " WHERE (a.M0 = True) AND (a.Kategorie = 'Verein')"}) {
        for (const Sort& sort : sorts) {
            const std::string sql = std::string("SELECT a.* FROM Adressen a") + filter + sort.OrderBy;
            SCOPED_TRACE(sql);
            auto statement = NewStatement();
            // The wish for a live result has to be set before the statement is prepared, as
            // IsLiveResult is already asked before execution.
            statement->SetWantLiveResult(true);
            statement->PrepareStatement(sql);
            EXPECT_EQ(statement->IsLiveResult(), sort.Plan != nullptr);
            TQUELDACursor* result = nullptr;
            std::string plan;
            // No parameters are passed; the true asks for the plan text, which is returned in
            // plan.
            statement->ExecuteStatement(result, 0, {}, {}, true, plan);
            ASSERT_NE(result, nullptr);
            if (sort.Plan != nullptr) {
                EXPECT_NE(plan.find(std::string("Result set will be ") + sort.Plan), std::string::npos) << plan;
            }
        }
    }
}

// Two sessions share one folder. The test shows that a repeated script gets along with tables that
// are open elsewhere, and that building a new index doesn't.
TEST_F(AddressBookScripts, CreateScriptRunsWhileAnotherUserHasTheBookOpen)
{
    const std::vector<ScriptStatement> script = ReadScript("CreateTBAdressen.sql");
    for (const ScriptStatement& s : script)
        ExecuteSql(*db_, s.Text);
    // A second user (sessions of one process conflict as processes do)
    // works in the book.
    TQUELDAEngineManager& engine = GetEngineManager();
    TQUELDASessionManager other(engine, TQUELDADatabaseManager::Factory());
    // Opens the same folder as db_ under another name, so both sessions work on the same table
    // files.
    auto& otherDb = *static_cast<TQUELDADatabaseManager*>(other.OpenDatabase("Buch", dir_.path(), false, false, false));
    // Each cursor refers to its link. The unique_ptrs keep the links at fixed addresses while the
    // vector grows, and as links is declared first, the cursors are destroyed before them.
    std::vector<std::unique_ptr<TQUELDACursorDatabaseLink>> links;
    std::vector<std::unique_ptr<TQUELDACursor>> cursors;
    for (const char* table : {"Adressen", "PGruppen", "PGruppen_MB", "PKontakte"}) {
        links.push_back(std::make_unique<TQUELDACursorDatabaseLink>(otherDb));
        cursors.push_back(std::make_unique<TQUELDACursor>(*links.back()));
        cursors.back()->SetTableName(table);
        cursors.back()->OpenCursor();
    }
    // Opening the book runs the script again: the indexes are there, so it
    // changes nothing and needs no exclusive use.
    for (const ScriptStatement& s : script) {
        SCOPED_TRACE(s.Text);
        const RaisedError error = ExecuteSqlError(*db_, s.Text);
        EXPECT_EQ(error.Code, 0) << error.Text;
    }
    // A new index does need the table alone, and says so.
    const RaisedError building = ExecuteSqlError(*db_, "CREATE INDEX IF NOT EXISTS ixNeu ON Adressen (Ort);");
    // IF NOT EXISTS is no way out here, since ixNeu doesn't exist yet and has to be built. Only
    // the fact of an error is checked, not its code.
    EXPECT_NE(building.Code, 0);
    // Only the cursors are closed; the second session and its database stay open. So it is the
    // open table that blocks the index, not the open database.
    for (auto& cursor : cursors)
        cursor->CloseCursor();
    const RaisedError freed = ExecuteSqlError(*db_, "CREATE INDEX IF NOT EXISTS ixNeu ON Adressen (Ort);");
    EXPECT_EQ(freed.Code, 0) << freed.Text;
}

// The statements are only prepared, not run, so the tables keep the form given here through the
// whole script, and no statement sees what an earlier one would have changed.
TEST_F(AddressBookScripts, EveryUpgradeStatementParses)
{
    // ALTER TABLE and CREATE INDEX open their table while they are prepared:
    // tables of an older address book, with the automatic primary index.
    for (const char* create : {
             "CREATE TABLE Adressen (ID VARCHAR(150), AID AUTOINC, PLZ VARCHAR(8), Kategorie VARCHAR(60))",
             "CREATE TABLE PGruppen (ID AUTOINC, PTID INTEGER, Bezeichnung VARCHAR(255))",
             "CREATE TABLE PGruppen_MB (GID INTEGER, PID INTEGER)",
             "CREATE TABLE PKontakte (ID AUTOINC, PID INTEGER)",
             "CREATE TABLE Einstellungen (ID AUTOINC, Name VARCHAR(40), Kategorie VARCHAR(40))",
             "CREATE TABLE Dokumente (ID AUTOINC, PID VARCHAR(20), APID INTEGER, DatumE DATE, "
             "Bezeichnung VARCHAR(100))",
             "CREATE TABLE Textbausteine (ID AUTOINC, SammlungID INTEGER, KZ VARCHAR(20), Fachbereich VARCHAR(40))"})
        ExecuteSql(*db_, create);
    const std::vector<ScriptStatement> script = ReadScript("UpgradeBatches.sql");
    ASSERT_EQ(script.size(), 96u);
    int alters = 0;
    for (const ScriptStatement& s : script) {
        SCOPED_TRACE(s.Text);
        std::unique_ptr<TQUELDAStatementManager> statement;
        const RaisedError error = Raised([&] { statement = Prepare(s.Text, s.Line); });
        // Ends the test at the first failure, because statement would be null in the check below.
        ASSERT_EQ(error.Code, 0) << error.Text;
        if (statement->StatementType() == qtAlterTable)
            ++alters;
    }
    // The sum is 62, so 34 of the 96 statements are something other than ALTER TABLE.
    EXPECT_EQ(alters, 2 + 16 + 18 + 10 + 1 + 4 + 5 + 6);
}

// The upgrade batches turn an older address book into the current one
// through the statement manager: old tables renamed, columns widened, added
// and renamed, primary keys and indexes made, old tables dropped; the rows
// stay. The create script then finds nothing to do for the tables it knows.
TEST_F(AddressBookScripts, UpgradeBatchesBringAnOlderAddressBookUpToDate)
{
    // Unlike in the test above, the groups have their old names here, Adressen has a declared key
    // and major version 3, and two tables hold a row. Gruppen and Gruppen_Adressen exist only to
    // disappear. The indexes and rows come after their tables because the list runs in order.
    for (const char* create : {
             "CREATE TABLE Adressen (ID VARCHAR(40), Name1 VARCHAR(60), PLZ VARCHAR(8), Kategorie VARCHAR(30), "
             "PRIMARY KEY (ID) USER MAJOR VERSION 3)",
             "CREATE TABLE Adressgruppen (ID AUTOINC, PTID INTEGER, Bezeichnung VARCHAR(100))",
             "CREATE TABLE Gruppe_Adresse (GID INTEGER, PID INTEGER)",
             "CREATE TABLE PKontakte (ID AUTOINC, PID INTEGER, Kontaktart VARCHAR(20))",
             "CREATE TABLE Gruppen (X INTEGER)",
             "CREATE TABLE Gruppen_Adressen (X INTEGER)",
             "CREATE TABLE Einstellungen (ID AUTOINC, Name VARCHAR(40), Kategorie VARCHAR(40))",
             "CREATE TABLE Dokumente (ID AUTOINC, PID VARCHAR(20), APID INTEGER, Bezeichnung VARCHAR(60), "
             "DatumE DATE)",
             "CREATE INDEX ixPID ON Dokumente (PID)",
             "CREATE INDEX ixAPID ON Dokumente (APID)",
             "CREATE TABLE Textbausteine (ID AUTOINC, SammlungID INTEGER, KZ VARCHAR(20), Fachbereich VARCHAR(40))",
             "INSERT INTO Adressen VALUES ('a1', 'Meier', '12345', 'Kunde')",
             "INSERT INTO Dokumente (PID, APID, Bezeichnung) VALUES ('K-1', 7, 'Brief')"})
        ASSERT_EQ(ExecuteSqlError(*db_, create).Code, 0) << create;

    // The upgrade has to come before the create script, which would otherwise create PGruppen
    // while Adressgruppen still waits to be renamed to it.
    for (const ScriptStatement& s : ReadScript("UpgradeBatches.sql")) {
        SCOPED_TRACE(s.Text);
        const RaisedError error = ExecuteSqlError(*db_, s.Text);
        ASSERT_EQ(error.Code, 0) << error.Text;
    }
    for (const ScriptStatement& s : ReadScript("CreateTBAdressen.sql")) {
        SCOPED_TRACE(s.Text);
        const RaisedError error = ExecuteSqlError(*db_, s.Text);
        ASSERT_EQ(error.Code, 0) << error.Text;
    }

    for (const char* gone : {"Adressgruppen", "Gruppe_Adresse", "Gruppen", "Gruppen_Adressen"})
        EXPECT_FALSE(db_->TableExists(gone, false, false)) << gone;
    TQUELDACursorDatabaseLink link(*db_);
    TQUELDACursor adressen(link);
    adressen.SetTableName("Adressen");
    adressen.OpenCursor();
    TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(adressen.TableManager())->Table();
    // ID was created with length 40 and Kategorie with 30, so both lengths show that the columns
    // were widened.
    EXPECT_EQ(adressen.GetFieldDefinitionByName("ID")->Length, 150);
    EXPECT_EQ(adressen.GetFieldDefinitionByName("Kategorie")->Length, 60);
    EXPECT_TRUE(adressen.FieldExists("AID") && adressen.FieldExists("DatumB") && adressen.FieldExists("Art"));
    EXPECT_FALSE(table.AutoPrimaryIndex());
    EXPECT_EQ(table.UserMajorVersion(), 4);
    EXPECT_EQ(table.UserMinorVersion(), 5);
    // A lower bound: the three indexes of the create script must be there, and further ones are
    // allowed.
    EXPECT_GE(table.IndexCount(), 3);
    adressen.CloseCursor();
    const std::vector<std::string> rows = StoredRows(*db_, "Adressen");
    ASSERT_EQ(rows.size(), 1u);
    // Compares the row up to the value of Kategorie and leaves out the columns after it. If
    // "|Kunde" were missing, find would give npos, the whole longer row would be compared, and the
    // check would fail.
    EXPECT_EQ(rows[0].substr(0, rows[0].find("|Kunde")), "a1|Meier|12345");

    TQUELDACursor dokumente(link);
    dokumente.SetTableName("Dokumente");
    dokumente.OpenCursor();
    // The text column PID lives on as PIDKZ, and PID is now an integer, the type APID had. The old
    // PID must give up its name before another column can take it.
    EXPECT_EQ(dokumente.GetFieldDefinitionByName("PIDKZ")->DataType, QUELDA_TYPE_STRING);
    EXPECT_EQ(dokumente.GetFieldDefinitionByName("PID")->DataType, QUELDA_TYPE_INTEGER);
    EXPECT_FALSE(dokumente.FieldExists("APID"));
    dokumente.CloseCursor();
    EXPECT_TRUE(db_->TableExists("PGruppen", false, false));
    EXPECT_TRUE(db_->TableExists("PGruppen_MB", false, false));
}

// Looks only at what the parser stores and runs nothing. The test creates none of these tables
// itself; each statement carries IF EXISTS.
TEST_F(AddressBookScripts, UpgradeItemsCarryTheirOptions)
{
    auto rename = Prepare("ALTER TABLE IF EXISTS Dokumente REDEFINE COLUMN IF EXISTS PID PIDKZ;");
    const TQUELDACreateField& pid = *rename->QueryManager()->FCreateFields[0];
    EXPECT_TRUE(pid.FRedefineField);
    // This flag belongs to the IF EXISTS after COLUMN. The one after TABLE is kept in the query
    // manager, as the check on add below shows.
    EXPECT_TRUE(pid.FOnlyIfExists);
    EXPECT_EQ(pid.FFieldName, "PID");
    EXPECT_EQ(pid.FNewFieldName, "PIDKZ");
    // A REDEFINE that gives only a new name leaves the data type at 0.
    EXPECT_EQ(pid.FDataType, 0);

    auto add = Prepare("ALTER TABLE IF EXISTS Adressen ADD IF NOT EXISTS \"Art\" SMALLINT;");
    const TQUELDACreateField& art = *add->QueryManager()->FCreateFields[0];
    EXPECT_TRUE(art.FAddField);
    EXPECT_TRUE(art.FOnlyIfNotExists);
    EXPECT_EQ(art.FFieldName, "Art");
    EXPECT_EQ(art.FDataType, dtSmallInt);
    EXPECT_TRUE(add->QueryManager()->FOnlyIfExists);

    auto key = Prepare("ALTER TABLE IF EXISTS Adressen ADD PRIMARY KEY (\"ID\") COMPRESS NONE;");
    // A key added by ALTER TABLE arrives in the list of indexes, not in that of the fields, and is
    // marked by FAddIndex.
    const TQUELDACreateIndex& primary = *key->QueryManager()->FCreateIndexes[0];
    EXPECT_TRUE(primary.FAddIndex);
    EXPECT_EQ(primary.FFieldsList[0]->FFieldName, "ID");

    auto versions = Prepare("ALTER TABLE IF EXISTS Einstellungen USER MAJOR VERSION 3 USER MINOR VERSION 5;");
    const TQUELDAQueryManager& v = *versions->QueryManager();
    EXPECT_EQ(v.FCreateFields.Count(), 0);
    EXPECT_EQ(v.FUserMajorVersion, 3);
    EXPECT_EQ(v.FUserMinorVersion, 5);
    // Separate flags record that a version was given at all, apart from its value.
    EXPECT_TRUE(v.FUserMajorVersionSet && v.FUserMinorVersionSet);

    auto drop = Prepare("DROP INDEX IF EXISTS Dokumente.\"ixAPID\";");
    // The name is split at the dot into table and index, and the quotes around the index name are
    // removed.
    EXPECT_EQ(drop->QueryManager()->FResultTableName, "Dokumente");
    EXPECT_EQ(drop->QueryManager()->FResultIndexName, "ixAPID");
    EXPECT_EQ(drop->TableName(), "Dokumente");

    auto primaryDrop = Prepare("DROP INDEX IF EXISTS Adressen.PRIMARY;");
    // PRIMARY without quotes is accepted in the place of an index name and is stored as that word.
    EXPECT_EQ(primaryDrop->QueryManager()->FResultIndexName, "PRIMARY");

    auto renameTable = Prepare("RENAME TABLE IF EXISTS Adressgruppen TO PGruppen;");
    EXPECT_EQ(renameTable->QueryManager()->FNewResultTableName, "PGruppen");
    // TableName gives the table the statement works on, here the old name; the new one is found
    // only in the query manager.
    EXPECT_EQ(renameTable->TableName(), "Adressgruppen");
}

} // namespace
} // namespace kvx::test
