// The definition, maintenance and transaction statement readers: column and
// index definitions with their options, table options, and what each
// maintenance statement stores.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/storage/cursor/Cursor.h"

namespace kvx::test {
namespace {

// Prepares definition, maintenance and transaction statements and compares the fields the parser
// filled in the query manager with the expected values. The constructor creates a table t of four
// integer columns, and each test then passes SQL text to Query, which returns the query manager of
// the newly prepared statement. The fixture holds one statement at a time, so a reference from an
// earlier Query must not be used after the next one. The tests check what was stored at
// preparation and do not execute the statements themselves.
class DefinitionParser : public SqlTest {
protected:
    // CREATE INDEX and ALTER TABLE open their table while they are prepared.
    DefinitionParser() { ExecuteSql(*db_, "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, d INTEGER)"); }
    const TQUELDAQueryManager& Query(const std::string& sql)
    {
        // The new statement is prepared before the old one is released by the assignment, so if
        // Prepare throws, the previous statement stays in place.
        statement_ = Prepare(sql);
        return *statement_->QueryManager();
    }
    // Owns the statement behind the reference Query last returned. A test can also go through it
    // to reach that statement again without preparing a new one.
    std::unique_ptr<TQUELDAStatementManager> statement_;
};

TEST_F(DefinitionParser, ColumnLevelKeysAndOptions)
{
    // The constructor has already created a table t, so preparing CREATE TABLE has to succeed
    // although the name is taken.
    const TQUELDAQueryManager& q = Query("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER UNIQUE, c VARCHAR(20) "
                                         "DEFAULT -1 CHARCASE UPPER)");
    ASSERT_EQ(q.FCreateIndexes.Count(), 2);
    const TQUELDACreateIndex& primary = *q.FCreateIndexes[0];
    // A column-level PRIMARY KEY does not set the unique flag and leaves the index name empty,
    // while UNIQUE on column b sets the flag and names the index after the column.
    EXPECT_FALSE(primary.FUnique);
    EXPECT_EQ(primary.FIndexName, "");
    EXPECT_EQ(primary.FFieldsList[0]->FFieldName, "a");
    // Columns count from 1: "CREATE TABLE t (" fills 1 to 16 and "a INTEGER " 17 to 26, so the
    // word PRIMARY starts at 27.
    EXPECT_EQ(primary.FColumn, 27);
    const TQUELDACreateIndex& unique = *q.FCreateIndexes[1];
    EXPECT_TRUE(unique.FUnique);
    EXPECT_EQ(unique.FIndexName, "b");
    EXPECT_EQ(unique.FFieldsList[0]->FFieldName, "b");
    ASSERT_EQ(q.FCreateFields.Count(), 3);
    const TQUELDACreateField& c = *q.FCreateFields[2];
    EXPECT_EQ(c.FFieldName, "c");
    EXPECT_EQ(c.FDataType, dtString);
    EXPECT_EQ(c.FLength, 20);
    // The default is kept as text including its sign, not as a number.
    EXPECT_EQ(c.FDefaultValue, "-1");
    EXPECT_TRUE(c.FDefaultValueSet);
    EXPECT_EQ(c.FCharCase, 2);
    EXPECT_TRUE(c.FCharCaseSet);
    EXPECT_EQ(statement_->StatementType(), qtCreateTable);
    EXPECT_EQ(q.FResultTableName, "t");
}

TEST_F(DefinitionParser, ConstantValues)
{
    struct Case {
        const char* Option;
        const char* Stored;
    };
    // Defaults are stored as written apart from two changes: quotes are removed, and a sign is
    // joined to its number, so "+ 3" becomes "+3". The lower case of current_timestamp is kept.
    const Case cases[] = {
        {"DEFAULT CURRENT_DATE", "CURRENT_DATE"}, {"DEFAULT current_timestamp", "current_timestamp"},
        {"DEFAULT 'Herr'", "Herr"},               {"DEFAULT 12.5", "12.5"},
        {"DEFAULT + 3", "+3"},                    {"DEFAULT TRUE", "TRUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Option);
        const TQUELDAQueryManager& q = Query(std::string("CREATE TABLE t (a VARCHAR(10) ") + c.Option + ")");
        EXPECT_EQ(q.FCreateFields[0]->FDefaultValue, c.Stored);
    }
    // The reference points into the statement held by the fixture, so it stays usable until Query
    // is called again.
    const TQUELDACreateField& all =
        *Query("CREATE TABLE t (a DECIMAL(10, 2) DESCRIPTION 'Betrag' NOT NULL MIN 0 MAXIMUM 1000 "
               "CHARCASE NOCHANGE COMPRESS 6, b BYTES(8) NULLABLE)").FCreateFields[0];
    EXPECT_EQ(all.FDataType, dtDecimal);
    EXPECT_EQ(all.FDecimals, 2);
    EXPECT_EQ(all.FDescription, "Betrag");
    EXPECT_TRUE(all.FRequired && all.FRequiredSet);
    EXPECT_EQ(all.FMinimumValue, "0");
    EXPECT_EQ(all.FMaximumValue, "1000");
    // NOCHANGE is stored as 0, against 2 for UPPER in the test above, and still raises the flag
    // that the option was given.
    EXPECT_EQ(all.FCharCase, 0);
    EXPECT_TRUE(all.FCharCaseSet);
    EXPECT_EQ(all.FCompression, 6);
    // Goes through statement_ because another Query would replace the statement that the reference
    // to the first column depends on.
    const TQUELDACreateField& bytes = *statement_->QueryManager()->FCreateFields[1];
    EXPECT_EQ(bytes.FLength, 8);
    EXPECT_FALSE(bytes.FRequired);
    // NULLABLE clears FRequired but still counts as a stated choice, so the Set flag is true here
    // just as it is for NOT NULL.
    EXPECT_TRUE(bytes.FRequiredSet);
}

TEST_F(DefinitionParser, TableKeyAndOptionsInsideTheParentheses)
{
    // The table options follow the key and the text index inside the same parentheses, with no
    // commas between them.
    const TQUELDAQueryManager& q = Query(
        "CREATE TABLE IF NOT EXISTS t (a INTEGER, b VARCHAR(20), CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY "
        "(a DESC, b) COMPRESS FULL NOKEYSTATS TEXT INDEX (b) STOP WORDS 'der die ' + 'das' SPACE CHARS '-' "
        "INCLUDE CHARS '_' DESCRIPTION 'Test' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1031 "
        "ENCRYPTED WITH 'pw' USER MAJOR VERSION 4 USER MINOR VERSION 5 LAST AUTOINC 17)");
    EXPECT_TRUE(q.FOnlyIfNotExists);
    ASSERT_EQ(q.FCreateIndexes.Count(), 1);
    const TQUELDACreateIndex& key = *q.FCreateIndexes[0];
    // Here the unique flag comes with the word UNIQUE written before PRIMARY KEY, unlike the plain
    // column-level key, where it stays false.
    EXPECT_TRUE(key.FUnique && key.FCaseInsensitive && key.FNoKeyStats);
    EXPECT_EQ(key.FCompressionLevel, 3);
    ASSERT_EQ(key.FFieldsList.Count(), 2);
    EXPECT_TRUE(key.FFieldsList[0]->FDescending);
    EXPECT_FALSE(key.FFieldsList[1]->FDescending);
    ASSERT_NE(q.FCreateTextIndex, nullptr);
    EXPECT_TRUE(q.FCreateTextIndex->FTextIndex);
    EXPECT_EQ(q.FCreateTextIndex->FFieldsList[0]->FFieldName, "b");
    // The two literals give "der die das" when joined, and the words are stored one per line. The
    // blank at the end of the first literal keeps "die" and "das" apart.
    EXPECT_EQ(q.FStopWords.Lines(), (std::vector<std::string>{"der", "die", "das"}));
    EXPECT_TRUE(q.FStopWordsSet);
    EXPECT_TRUE(q.FSpaceChars.test('-') && q.FSpaceCharsSet);
    // Exactly one character is set, so the list in the statement makes up the whole set and is not
    // added to other space characters.
    EXPECT_EQ(q.FSpaceChars.count(), 1u);
    EXPECT_TRUE(q.FIncludeChars.test('_') && q.FIncludeCharsSet);
    EXPECT_EQ(q.FDescription, "Test");
    EXPECT_EQ(q.FIndexPageSize, 8192);
    EXPECT_EQ(q.FBlobBlockSize, 1024);
    EXPECT_TRUE(q.FIndexPageSizeSet && q.FBlobBlockSizeSet && q.FDescriptionSet);
    EXPECT_EQ(q.FLocaleID, 1031);
    EXPECT_EQ(q.FEncryptionPassword, "pw");
    EXPECT_EQ(q.FUserMajorVersion, 4);
    EXPECT_EQ(q.FUserMinorVersion, 5);
    EXPECT_EQ(q.FLastAutoInc, 17);
    EXPECT_TRUE(q.FStructureAltered);

    // An empty pair of parentheses still creates the text index object, with no fields in it. A
    // change that left the pointer null for an empty list would fail here.
    const TQUELDAQueryManager& empty = Query("CREATE TABLE t (a INTEGER TEXT INDEX ())");
    ASSERT_NE(empty.FCreateTextIndex, nullptr);
    EXPECT_EQ(empty.FCreateTextIndex->FFieldsList.Count(), 0);
    // A DESCRIPTION after the key's column list belongs to the table, not to the index or the last
    // column.
    EXPECT_EQ(Query("CREATE TABLE t (a INTEGER, b VARCHAR(20), PRIMARY KEY (a) DESCRIPTION 'Test')").FDescription,
              "Test");
}

TEST_F(DefinitionParser, CreateIndexKinds)
{
    struct Case {
        const char* Sql;
        bool Unique;
        bool NoCase;
    };
    // UNIQUE and NOCASE are accepted in either order. Each row sorts a descending and b ascending,
    // since the checks in the loop rely on that; ASC gives the same result as no direction word.
    const Case cases[] = {
        {"CREATE INDEX ix ON t (a DESC, b) COMPRESS FULL NOKEYSTATS", false, false},
        {"CREATE UNIQUE INDEX ix ON t (a DESC, b)", true, false},
        {"CREATE NOCASE INDEX ix ON t (a DESC, b)", false, true},
        {"CREATE UNIQUE NOCASE INDEX ix ON t (a DESC, b)", true, true},
        {"CREATE NOCASE UNIQUE INDEX IF NOT EXISTS ix ON t (a DESCENDING, b ASC)", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const TQUELDAQueryManager& q = Query(c.Sql);
        EXPECT_EQ(q.QueryType(), qtCreateIndex);
        const TQUELDACreateIndex& index = *q.FCreateIndexes[0];
        EXPECT_EQ(index.FIndexName, "ix");
        EXPECT_EQ(index.FUnique, c.Unique);
        EXPECT_EQ(index.FCaseInsensitive, c.NoCase);
        EXPECT_TRUE(index.FFieldsList[0]->FDescending);
        EXPECT_FALSE(index.FFieldsList[1]->FDescending);
        EXPECT_EQ(q.FResultTableName, "t");
    }
    // These two checks depend on the first row being the one with COMPRESS FULL and NOKEYSTATS, so
    // that row has to stay first.
    EXPECT_EQ(Query(cases[0].Sql).FCreateIndexes[0]->FCompressionLevel, 3);
    EXPECT_TRUE(Query(cases[0].Sql).FCreateIndexes[0]->FNoKeyStats);
}

TEST_F(DefinitionParser, AlterTableItems)
{
    // One statement mixes column items, key items and table options. Column items are stored in
    // FCreateFields and key items in FCreateIndexes, both in the order written.
    const TQUELDAQueryManager& q = Query(
        "ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS n VARCHAR(5) AT 2 DESCRIPTION 'neu', REDEFINE a b "
        "INTEGER, REDEFINE c AT 1, DROP COLUMN IF EXISTS d, DROP CONSTRAINT pk PRIMARY KEY, REDEFINE PRIMARY KEY "
        "(b) COMPRESS DUPBYTE, DESCRIPTION 'x' NOBACKUP");
    EXPECT_TRUE(q.FOnlyIfExists);
    ASSERT_EQ(q.FCreateFields.Count(), 4);
    const TQUELDACreateField& added = *q.FCreateFields[0];
    EXPECT_TRUE(added.FAddField && added.FOnlyIfNotExists);
    EXPECT_EQ(added.FAtPos, 2);
    EXPECT_EQ(added.FLength, 5);
    // The text 'neu' stays with the added column, while the 'x' after the last comma becomes the
    // description of the table.
    EXPECT_EQ(added.FDescription, "neu");
    const TQUELDACreateField& renamed = *q.FCreateFields[1];
    EXPECT_TRUE(renamed.FRedefineField);
    EXPECT_EQ(renamed.FFieldName, "a");
    EXPECT_EQ(renamed.FNewFieldName, "b");
    EXPECT_EQ(renamed.FDataType, dtInteger);
    const TQUELDACreateField& moved = *q.FCreateFields[2];
    EXPECT_EQ(moved.FFieldName, "c");
    // AT directly after the column name is read as the position clause and not as a new name, so
    // the name stays empty and the data type stays 0.
    EXPECT_EQ(moved.FNewFieldName, "");
    EXPECT_EQ(moved.FDataType, 0);
    EXPECT_EQ(moved.FAtPos, 1);
    const TQUELDACreateField& dropped = *q.FCreateFields[3];
    EXPECT_TRUE(dropped.FDropField && dropped.FOnlyIfExists);
    ASSERT_EQ(q.FCreateIndexes.Count(), 2);
    EXPECT_TRUE(q.FCreateIndexes[0]->FDropIndex);
    EXPECT_TRUE(q.FCreateIndexes[1]->FRedefineIndex);
    // DUPBYTE is stored as level 1, where FULL is stored as 3.
    EXPECT_EQ(q.FCreateIndexes[1]->FCompressionLevel, 1);
    EXPECT_EQ(q.FDescription, "x");
    EXPECT_TRUE(q.FNoBackups);

    EXPECT_EQ(Query("ALTER TABLE t DESCRIPTION 'x'").FCreateFields.Count(), 0);
}

TEST_F(DefinitionParser, MaintenanceStatements)
{
    struct Case {
        const char* Sql;
        std::uint8_t Type;
        const char* Table;
    };
    // A file name may stand in double quotes or in brackets, and a closing semicolon is accepted.
    // DROP INDEX without a dot takes its single name as the table.
    const Case cases[] = {
        {"EMPTY TABLE IF EXISTS Adressen", qtEmptyTable, "Adressen"},
        {"OPTIMIZE TABLE Adressen ON ixOrt NOBACKUP", qtOptimizeTable, "Adressen"},
        {"EXPORT TABLE Adressen TO \"out.txt\"", qtExportTable, "Adressen"},
        {"IMPORT TABLE Adressen FROM [in.txt]", qtImportTable, "Adressen"},
        {"VERIFY TABLE IF EXISTS Adressen", qtVerifyTable, "Adressen"},
        {"REPAIR TABLE Adressen FORCEINDEXREBUILD", qtRepairTable, "Adressen"},
        {"UPGRADE TABLE Adressen", qtUpgradeTable, "Adressen"},
        {"DROP TABLE IF EXISTS Gruppen;", qtDropTable, "Gruppen"},
        {"RENAME TABLE Adressgruppen TO PGruppen", qtRenameTable, "Adressgruppen"},
        {"DROP INDEX Adressen.ixOrt", qtDropIndex, "Adressen"},
        {"DROP INDEX Adressen", qtDropIndex, "Adressen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const TQUELDAQueryManager& q = Query(c.Sql);
        EXPECT_EQ(statement_->StatementType(), c.Type);
        EXPECT_EQ(statement_->TableName(), c.Table);
        EXPECT_EQ(statement_->LocaleID(), 0);
        // Preparing creates the result cursor but leaves it closed. The assertion ends the test
        // before a null cursor could be dereferenced.
        ASSERT_NE(q.ResultCursor(), nullptr);
        EXPECT_FALSE(q.ResultCursor()->IsOpen());
    }
    const TQUELDAQueryManager& verify = Query("VERIFY TABLE IF EXISTS Adressen");
    // Together with the table above, the literal fixes the numeric value of qtVerifyTable at 11,
    // so renumbering the statement types fails here.
    EXPECT_EQ(statement_->StatementType(), 11);
    EXPECT_TRUE(verify.FOnlyIfExists);
    EXPECT_EQ(Query("OPTIMIZE TABLE Adressen ON ixOrt NOBACKUP").FResultIndexName, "ixOrt");
    EXPECT_TRUE(Query("OPTIMIZE TABLE Adressen ON ixOrt NOBACKUP").FNoBackups);
    EXPECT_TRUE(Query("REPAIR TABLE Adressen FORCEINDEXREBUILD").FForceIndexRebuild);
    EXPECT_EQ(Query("DROP INDEX Adressen.ixOrt").FResultIndexName, "ixOrt");
    // With no dot in the name, the index name is left empty instead of repeating the table name.
    EXPECT_EQ(Query("DROP INDEX Adressen").FResultIndexName, "");
    EXPECT_EQ(Query("RENAME TABLE Adressgruppen TO PGruppen").FNewResultTableName, "PGruppen");
}

TEST_F(DefinitionParser, ExportAndImportOptions)
{
    const TQUELDAQueryManager& q =
        Query("EXPORT TABLE IF EXISTS Adressen EXCLUSIVE TO \"daten\\adressen.txt\" DELIMITER ';' WITH HEADERS "
              "COLUMNS (ID, \"Name\", [Ort]) DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','");
    EXPECT_TRUE(q.FResultExclusive);
    // The statement contains a single backslash, daten\adressen.txt, and the stored path has a
    // forward slash in its place.
    EXPECT_EQ(q.FResultFile, "daten/adressen.txt");
    EXPECT_EQ(q.FDelimiter, ';');
    EXPECT_TRUE(q.FHeaders);
    ASSERT_NE(q.FFields, nullptr);
    // Bare, double-quoted and bracketed column names are all stored without their delimiters.
    EXPECT_EQ(q.FFields->Lines(), (std::vector<std::string>{"ID", "Name", "Ort"}));
    EXPECT_EQ(q.FDateFormat, "dd.mm.yyyy");
    EXPECT_EQ(q.FTimeFormat, "hh:mm");
    EXPECT_EQ(q.FDecSeparator, ',');

    const TQUELDAQueryManager& defaults = Query("IMPORT TABLE Adressen FROM eingabe");
    EXPECT_EQ(defaults.FResultFile, "eingabe");
    EXPECT_EQ(defaults.FDelimiter, ',');
    EXPECT_FALSE(defaults.FHeaders);
    // Without a COLUMNS clause the list is a null pointer, not an empty list, so code that reads
    // it has to test for null first.
    EXPECT_EQ(defaults.FFields, nullptr);
    EXPECT_EQ(defaults.FDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(defaults.FTimeFormat, "hh:mm:ss.zzz ampm");
    EXPECT_EQ(defaults.FDecSeparator, '.');
}

TEST_F(DefinitionParser, TransactionStatements)
{
    const TQUELDAQueryManager& start = Query("START TRANSACTION WITH a, db\\b");
    // The literal fixes the numeric value of the START TRANSACTION type, as 11 does for VERIFY
    // TABLE.
    EXPECT_EQ(statement_->StatementType(), 18);
    EXPECT_EQ(statement_->TableName(), "");
    ASSERT_NE(start.FTransactionTables, nullptr);
    // The backslash in db\b is kept here, unlike the one in an export file name.
    EXPECT_EQ(start.FTransactionTables->Lines(), (std::vector<std::string>{"a", "db\\b"}));
    // Without WITH there is no list object at all, which keeps "no tables named" distinct from an
    // empty list.
    EXPECT_EQ(Query("START TRANSACTION").FTransactionTables, nullptr);
    EXPECT_EQ(Query("ROLLBACK WORK;").QueryType(), qtRollback);
    const TQUELDAQueryManager& commit = Query("COMMIT WORK FLUSH");
    EXPECT_EQ(commit.QueryType(), qtCommit);
    EXPECT_TRUE(commit.FCommitFlush);
    EXPECT_FALSE(Query("COMMIT").FCommitFlush);
}

} // namespace
} // namespace kvx::test
