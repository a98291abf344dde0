// Table definition and maintenance statements run end to end: the prepared
// field and index definitions, the tables the storage layer then opens, IF
// [NOT] EXISTS leaving the files untouched, the column and index limits,
// the row counts, and the transaction statements with their texts.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/foundation/objects/ScopeGuard.h"

#include <filesystem>

namespace kvx::test {
namespace {

// Runs SQL definition, transfer and transaction statements against a real database in a temporary
// folder, then judges them by what is left behind. Most tests send a statement through Run or
// RunError, then open the table with a DefinitionTableView or read its rows, and check the files
// on disk where the statement must not touch them. Cases about syntax, limits and computed
// structures stop at Prepare or PrepareError, so the table itself does not change between them. A
// view holds an open cursor, so it is kept to a temporary, an inner scope or an explicit
// CloseCursor before the next statement works on that table.
class DefinitionExecute : public SqlTest {
protected:
    std::int32_t Run(const std::string& sql) { return ExecuteSql(*db_, sql); }
    RaisedError RunError(const std::string& sql) { return ExecuteSqlError(*db_, sql); }
};

// An open storage cursor on a table of the test's database.
struct DefinitionTableView {
    // Link must be declared before Cursor: members are built in declaration order, and Cursor is
    // constructed from Link. Destruction runs the other way, so the cursor goes before the link it
    // uses.
    DefinitionTableView(TQUELDADatabaseManager& database, const std::string& table) : Link(database), Cursor(Link)
    {
        Cursor.SetTableName(table);
        Cursor.OpenCursor();
    }
    // The reference comes out of the open cursor's table manager, so use it while the view lives.
    // In a call such as DefinitionTableView(*db_, "A").Table().AutoPrimaryIndex() the temporary
    // view lasts to the end of the full expression, which is long enough.
    TQUELDATableManager& Table() { return static_cast<TQUELDATableManagerLink*>(Cursor.TableManager())->Table(); }
    std::vector<std::string> FieldNames()
    {
        std::vector<std::string> names;
        // Field positions start at 1, so the loop includes FieldCount itself.
        for (std::uint16_t i = 1; i <= Cursor.FieldCount(); ++i)
            names.push_back(Cursor.GetFieldDefinitionByPos(i)->FieldName);
        return names;
    }
    TQUELDACursorDatabaseLink Link;
    TQUELDACursor Cursor;
};

// Appends records whose first field (INTEGER) holds each value.
void DefinitionAppendRows(TQUELDACursor& cursor, std::initializer_list<std::int32_t> values)
{
    // One buffer of the cursor's record size serves all the values. InitRecord runs before each
    // PutField so that nothing of the previous record carries over into the next one.
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    for (std::int32_t value : values) {
        writer.InitRecord(record.data());
        // PutField takes the raw bytes of the value, so field 1 has to be a four-byte INTEGER, as
        // it is in the tables of both callers.
        writer.PutField(1, record.data(), reinterpret_cast<const std::uint8_t*>(&value));
        writer.AppendRecord(record.data());
    }
}

TEST_F(DefinitionExecute, CreateTableBuildsFieldsAndIndexes)
{
    EXPECT_EQ(Run("CREATE TABLE T (N INTEGER PRIMARY KEY, S VARCHAR(20) UNIQUE DEFAULT 'x', M MEMO, "
                  "D DECIMAL(10,2) DESCRIPTION 'Betrag' NOT NULL "
                  "TEXT INDEX (S, M) DESCRIPTION 'Tabelle' LOCALE CODE 1031 USER MAJOR VERSION 4)"),
              0);
    DefinitionTableView t(*db_, "T");
    EXPECT_EQ(t.FieldNames(), (std::vector<std::string>{"N", "S", "M", "D"}));
    const TQUELDAFieldDefinition& s = *t.Cursor.GetFieldDefinitionByPos(2);
    EXPECT_EQ(s.Length, 20);
    EXPECT_EQ(s.Default, "x");
    const TQUELDAFieldDefinition& d = *t.Cursor.GetFieldDefinitionByPos(4);
    EXPECT_EQ(d.Decimals, 2);
    EXPECT_TRUE(d.Required);
    EXPECT_EQ(d.Description, "Betrag");
    EXPECT_EQ(t.Cursor.GetFieldDefinitionByPos(3)->SubType, dstMemo);
    EXPECT_FALSE(t.Table().AutoPrimaryIndex());
    // Index definition 0 is the primary index, and its key field 1 is N. Secondary indexes start
    // at 1, which is where the UNIQUE of column S is found below.
    EXPECT_EQ(t.Table().IndexFile().GetIndexDefinition(0).KeyFields[0], 1);
    // Only the index made by UNIQUE is counted: the primary index and the text index exist as
    // well, yet the count is 1. It is an ASSERT because definition 1 is read next.
    ASSERT_EQ(t.Table().IndexCount(), 1);
    EXPECT_EQ(t.Table().IndexFile().GetIndexDefinition(1).IndexName, "S");
    EXPECT_TRUE(t.Table().IndexFile().GetIndexDefinition(1).KeyUnique);
    // The text index has a fixed position of its own outside the numbered secondary indexes. Its
    // two key fields are the S and M of TEXT INDEX (S, M).
    const TQUELDAIndexDefinition& text = t.Table().IndexFile().GetIndexDefinition(QUELDAFullTextIndexPos);
    EXPECT_EQ(text.IndexName, "Sys Text");
    EXPECT_EQ(text.KeyFieldCount, 2);
    EXPECT_EQ(t.Table().Description(), "Tabelle");
    EXPECT_EQ(t.Table().LocaleID(), 1031);
    EXPECT_EQ(t.Table().UserMajorVersion(), 4);
}

TEST_F(DefinitionExecute, KeyFieldsByNameIncludingRecordIdAndHash)
{
    Run("CREATE TABLE A (x INTEGER)");
    Run("CREATE TABLE B (x INTEGER, PRIMARY KEY (RecordID))");
    Run("CREATE TABLE C (x INTEGER, y INTEGER, PRIMARY KEY (Y DESC, recordhash))");
    EXPECT_TRUE(DefinitionTableView(*db_, "A").Table().AutoPrimaryIndex());
    // Key fields are numbers, and the two pseudo columns take values far above the 1024 columns a
    // table may have: 65535 for RecordID here, 65534 for recordhash in table C.
    EXPECT_EQ(DefinitionTableView(*db_, "B").Table().IndexFile().GetIndexDefinition(0).KeyFields[0], 65535);
    DefinitionTableView c(*db_, "C");
    const TQUELDAIndexDefinition& primary = c.Table().IndexFile().GetIndexDefinition(0);
    // The key names Y while the column is y, so names match in any letter case. DESC stands at Y
    // alone, but it is checked as a flag of the whole index.
    EXPECT_EQ(primary.KeyFields[0], 2);
    EXPECT_EQ(primary.KeyFields[1], 65534);
    EXPECT_TRUE(primary.KeyDescending);

    const RaisedError unknown = PrepareError("CREATE TABLE D (x INTEGER, PRIMARY KEY (z))");
    EXPECT_EQ(unknown.Code, 11949);
    // Columns in error positions count from 1: "CREATE TABLE D (" takes 16 characters, x stands at
    // 17, PRIMARY at 28, the inner parenthesis at 40 and the unknown z at 41.
    EXPECT_EQ(unknown.Column, 41);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("D.dat")));
}

TEST_F(DefinitionExecute, IfExistsAndIfNotExistsLeaveTheFilesAlone)
{
    Run("CREATE TABLE X (a INTEGER, b VARCHAR(10), m MEMO)");
    Run("CREATE INDEX ixB ON X (b)");
    // The bytes are taken after the index is built, so that they cover it too. Every later
    // comparison in this test is against this one state.
    const std::string before = TableFileBytes(dir_, "X");
    // Several statements describe something other than what exists, such as X with a single column
    // or ixB over a instead of b. The name alone must decide that there is nothing to do. X was
    // made without a PRIMARY KEY, so X.PRIMARY counts as absent.
    const char* const untouched[] = {
        "CREATE TABLE IF NOT EXISTS X (a INTEGER)",
        "CREATE INDEX IF NOT EXISTS ixB ON X (a)",
        "DROP INDEX IF EXISTS X.PRIMARY",
        "DROP INDEX IF EXISTS X.ixNone",
        "DROP TABLE IF EXISTS Missing",
        "EMPTY TABLE IF EXISTS Missing",
        "RENAME TABLE IF EXISTS Missing TO Other",
        "ALTER TABLE IF EXISTS Missing ADD c INTEGER",
        "ALTER TABLE X",
    };
    for (const char* sql : untouched) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(RunError(sql).Code, 0);
        // Comparing inside the loop ties a change of the files to the statement that made it,
        // which SCOPED_TRACE names.
        EXPECT_EQ(TableFileBytes(dir_, "X"), before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Other.dat")));
    // Without the IF clause the same situations are errors, and the final comparison shows that a
    // refused statement leaves the files alone as well.
    EXPECT_EQ(RunError("CREATE TABLE X (a INTEGER)").Code, QUELDA_TABLEEXISTS);
    EXPECT_EQ(RunError("DROP TABLE Missing").Code, QUELDA_OSENOENT);
    EXPECT_EQ(RunError("CREATE INDEX ixB ON X (a)").Code, QUELDA_INDEXEXISTS);
    EXPECT_EQ(TableFileBytes(dir_, "X"), before);
}

TEST_F(DefinitionExecute, IndexRenameDropAndEmpty)
{
    Run("CREATE TABLE T (N INTEGER, S VARCHAR(20), PRIMARY KEY (N))");
    {
        // The inner scope destroys the view, and with it the cursor, before CREATE INDEX works on
        // the table.
        DefinitionTableView t(*db_, "T");
        DefinitionAppendRows(t.Cursor, {1, 2, 3});
    }
    Run("CREATE NOCASE INDEX ixS ON T (S DESC) COMPRESS FULL NOKEYSTATS");
    {
        DefinitionTableView t(*db_, "T");
        ASSERT_EQ(t.Table().IndexCount(), 1);
        const TQUELDAIndexDefinition& ix = t.Table().IndexFile().GetIndexDefinition(1);
        EXPECT_TRUE(ix.KeyCaseInsensitive);
        EXPECT_TRUE(ix.KeyDescending);
        // COMPRESS FULL is stored as compression type 3.
        EXPECT_EQ(ix.KeyCompressionType, 3);
        EXPECT_TRUE(ix.NoKeyStatistics);
    }
    Run("DROP INDEX T.ixS");
    // Dropping the declared primary key does not leave the table without one: the automatic
    // primary index takes its place, as checked below.
    Run("DROP INDEX T.PRIMARY");
    {
        DefinitionTableView t(*db_, "T");
        EXPECT_EQ(t.Table().IndexCount(), 0);
        EXPECT_TRUE(t.Table().AutoPrimaryIndex());
    }
    Run("RENAME TABLE T TO U");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("T.dat")));
    // The three records appended at the start must survive building and dropping the indexes as
    // well as the rename.
    EXPECT_EQ(StoredRows(*db_, "U").size(), 3u);
    // OPTIMIZE and EMPTY both return the number of rows they handled, so EMPTY reports the 3 it
    // removed and not the 0 that remain.
    EXPECT_EQ(Run("OPTIMIZE TABLE U"), 3);
    EXPECT_EQ(Run("EMPTY TABLE U"), 3);
    EXPECT_TRUE(StoredRows(*db_, "U").empty());
    Run("DROP TABLE U");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("U.dat")));
}

// A new name with a folder part names no table of this database: RENAME
// refuses it as an unknown database (11294) and moves nothing, where it
// used to cut the name down to its end and rename the table to that.
TEST_F(DefinitionExecute, RenameToANameWithAFolderIsRefusedAndNothingMoves)
{
    Run("CREATE TABLE RenSrc (N INTEGER PRIMARY KEY)");
    // The names cover a path upwards with either kind of slash, a subfolder, a drive prefix and
    // the bare parent folder. They are quoted in the statement because they are not plain
    // identifiers.
    const std::string names[] = {"../../outside/Moved", "..\\outside\\Moved", "unter/Moved", "C:Moved", ".."};
    for (const std::string& name : names) {
        EXPECT_EQ(RunError("RENAME TABLE RenSrc TO \"" + name + "\"").Code, QUELDA_REMOTENODB) << name;
        EXPECT_TRUE(std::filesystem::exists(dir_.file("RenSrc.dat"))) << name;
        EXPECT_FALSE(std::filesystem::exists(dir_.file("Moved.dat"))) << name;
    }
    // The same table takes the plain name afterwards, which shows that the folder part caused the
    // refusals and that they left the table usable.
    Run("RENAME TABLE RenSrc TO Moved");
    EXPECT_TRUE(std::filesystem::exists(dir_.file("Moved.dat")));
}

// A new name that a table of the database has already (in any case of its
// letters) is refused naming that table (13060), and both tables stay as
// they were; the table under another case of its own name is no other
// table, and takes it.
TEST_F(DefinitionExecute, RenameOntoAnExistingTableSaysItExists)
{
    // The tables hold different rows, 1 against 2 and 3, so the row checks can tell which table a
    // name leads to after each attempt.
    Run("CREATE TABLE Keep (N INTEGER PRIMARY KEY)");
    Run("INSERT INTO Keep VALUES (1)");
    Run("CREATE TABLE T (N INTEGER PRIMARY KEY)");
    Run("INSERT INTO T VALUES (2)");
    Run("INSERT INTO T VALUES (3)");
    // Text serves as both the expected message and the switch: empty means that the rename
    // succeeds and the row is then looked up under the new name. KEEP comes last because it
    // changes the name of the source table.
    const struct {
        std::string NewName;
        std::string Text; // empty: renamed
    } cases[] = {
        {"T", "QUELDA Engine Error # 13060 The table 'T' already exists"},
        {"t", "QUELDA Engine Error # 13060 The table 't' already exists"},
        {"KEEP", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.NewName);
        const RaisedError error = RunError("RENAME TABLE Keep TO " + c.NewName);
        EXPECT_EQ(error.Text, c.Text);
        if (!c.Text.empty())
            EXPECT_EQ(error.Code, QUELDA_TABLEEXISTS);
        EXPECT_EQ(StoredRows(*db_, c.Text.empty() ? c.NewName : "Keep"), std::vector<std::string>{"1"});
        EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"2", "3"}));
    }
    // The pair of checks shows that the file itself took the new case. They need a file system
    // that tells Keep.dat from KEEP.dat.
    EXPECT_TRUE(std::filesystem::exists(dir_.file("KEEP.dat")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Keep.dat")));

    // A stray index file without its table under the new name is named,
    // with what the system said, not the table's own index file as if
    // access to it were denied; nothing moves.
    kvx::test::writeFile(dir_.file("Frei.idx"), "Rest");
    const RaisedError stray = RunError("RENAME TABLE KEEP TO Frei");
    EXPECT_EQ(stray.Code, QUELDA_OSUNKNOWN);
    // The path in the message is that of the stray index file, and 17 is the system's number for
    // an existing file.
    EXPECT_EQ(stray.Text, "QUELDA Engine Error # 11047 An unknown operating system error 17 (File exists) occurred "
                          "with the table or backup file '" + dir_.file("Frei.idx") + "'");
    EXPECT_EQ(StoredRows(*db_, "KEEP"), std::vector<std::string>{"1"});
    EXPECT_EQ(kvx::test::readFile(dir_.file("Frei.idx")), "Rest");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Frei.dat")));
}

// Progress and data-lost events reach the statement's handlers, and a
// failing index build leaves the table closed (so that it can be dropped).
TEST_F(DefinitionExecute, EventsAreRoutedAndTheTableIsClosedOnFailure)
{
    Run("CREATE TABLE T (N INTEGER, K INTEGER)");
    {
        DefinitionTableView t(*db_, "T");
        // The value 2 occurs twice, so a unique index on N meets exactly one collision.
        DefinitionAppendRows(t.Cursor, {1, 2, 2, 3});
    }
    auto statement = NewStatement();
    std::vector<std::uint16_t> progress;
    std::vector<std::string> lost;
    statement->OnProgress = [&](std::uint16_t percent) { progress.push_back(percent); };
    statement->OnDataLost = [&](std::uint8_t, const std::string& context, bool& continueIt, bool&) {
        lost.push_back(context);
        // Refusing to continue turns the collision into an error for the whole statement. The
        // event passes the name of the index as its context.
        continueIt = false;
    };
    statement->PrepareStatement("CREATE UNIQUE INDEX ixN ON T (N)");
    TQUELDACursor* result = nullptr;
    std::string plan;
    const RaisedError refused = Raised([&] { statement->ExecuteStatement(result, 0, {}, {}, false, plan); });
    EXPECT_EQ(refused.Code, QUELDA_KEYVIOL);
    EXPECT_EQ(lost, (std::vector<std::string>{"ixN"}));
    // The failed build must leave no half-made index behind, and the table must open again.
    EXPECT_EQ(DefinitionTableView(*db_, "T").Table().IndexCount(), 0);
    // Without a handler the collision is a key violation and no record goes.
    EXPECT_EQ(RunError("CREATE UNIQUE INDEX ixN ON T (N)").Code, QUELDA_KEYVIOL);
    EXPECT_EQ(StoredRows(*db_, "T").size(), 4u);

    // The same statement object is prepared again after its failure. Without UNIQUE the repeated 2
    // is allowed, so this build runs to its end.
    statement->PrepareStatement("CREATE INDEX ixN ON T (N)");
    statement->ExecuteStatement(result, 0, {}, {}, false, plan);
    // Calling back() on an empty vector is undefined, hence the ASSERT. The vector is not cleared
    // after the refused build, so only its last entry is sure to belong to this one.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // The statement goes before DROP TABLE runs, and while the vectors that its handlers refer to
    // still exist.
    statement.reset();
    EXPECT_EQ(RunError("DROP TABLE T").Code, 0);
}

// The slot arrays stay within bounds: the 1025th column and the 31st
// secondary index are refused at their own token.
TEST_F(DefinitionExecute, ColumnAndIndexLimits)
{
    // Builds the statement for any number of columns: columns(2) gives CREATE TABLE W (c1
    // SMALLINT, c2 SMALLINT).
    auto columns = [](int count) {
        std::string sql = "CREATE TABLE W (";
        for (int i = 1; i <= count; ++i)
            sql += (i > 1 ? ", c" : "c") + std::to_string(i) + " SMALLINT";
        return sql + ")";
    };
    const RaisedError tooMany = PrepareError(columns(1025));
    EXPECT_EQ(tooMany.Code, 11949);
    EXPECT_NE(tooMany.Message.find("Maximum number of columns (1024) exceeded"), std::string::npos);
    // The text for 1024 columns ends in a parenthesis at position size(). With one column more, a
    // comma stands there, then a space, and c1025 starts at size() + 2.
    EXPECT_EQ(tooMany.Column, static_cast<std::int32_t>(columns(1024).size()) + 2);
    EXPECT_EQ(Run(columns(1024)), 0);
    EXPECT_EQ(DefinitionTableView(*db_, "W").Cursor.FieldCount(), 1024);

    std::string indexes = "CREATE TABLE V (k INTEGER PRIMARY KEY";
    // Each UNIQUE makes one secondary index, and the primary key does not count towards the 30.
    // The last UNIQUE is therefore the one refused; rfind gives its offset from 0, so 1 is added
    // for the column.
    for (int i = 1; i <= 31; ++i)
        indexes += ", u" + std::to_string(i) + " INTEGER UNIQUE";
    const RaisedError tooManyIndexes = PrepareError(indexes + ")");
    EXPECT_EQ(tooManyIndexes.Code, 11949);
    EXPECT_NE(tooManyIndexes.Message.find("Maximum number of secondary indexes (30) exceeded"), std::string::npos);
    EXPECT_EQ(tooManyIndexes.Column, static_cast<std::int32_t>(indexes.rfind("UNIQUE")) + 1);
}

TEST_F(DefinitionExecute, AlterTableComputesTheNewStructure)
{
    Run("CREATE TABLE T (a INTEGER, b VARCHAR(10), c DATE, PRIMARY KEY (a))");
    // Each clause is cancelled by its own condition: a exists already and zz does not. The altered
    // flag must stay false, as nothing remains to be done.
    auto unchanged = Prepare("ALTER TABLE T ADD IF NOT EXISTS a INTEGER, REDEFINE IF EXISTS zz INTEGER, "
                             "DROP IF EXISTS zz");
    EXPECT_FALSE(unchanged->QueryManager()->FStructureAltered);

    // The clauses apply in turn: n goes in front of a, b, c; b leaves; c becomes cc. Position 99
    // lies past the end and is cut to the last place, giving n, a, cc.
    auto add = Prepare("ALTER TABLE T ADD n INTEGER AT 1, DROP b, REDEFINE c cc TIMESTAMP AT 99");
    const TQUELDAQueryManager& q = *add->QueryManager();
    EXPECT_TRUE(q.FStructureAltered);
    ASSERT_EQ(q.FFieldCount, 3);
    EXPECT_EQ(q.FFieldDefinitions[1].FieldName, "n");
    EXPECT_EQ(q.FFieldDefinitions[1].FieldNum, 4); // above every existing number
    EXPECT_EQ(q.FFieldDefinitions[2].FieldName, "a");
    EXPECT_EQ(q.FFieldDefinitions[3].FieldName, "cc");
    EXPECT_EQ(q.FFieldDefinitions[3].FieldNum, 3);
    EXPECT_EQ(q.FFieldDefinitions[3].DataType, dtTimeStamp);
    // Key fields hold field numbers, not positions. Column a has moved to position 2, but it keeps
    // number 1, so the primary key still points to it.
    EXPECT_EQ(q.IndexDefinitions()[0].KeyFields[0], 1);

    const RaisedError duplicate = PrepareError("ALTER TABLE T ADD b INTEGER");
    EXPECT_EQ(duplicate.Code, 11949);
    EXPECT_NE(duplicate.Message.find("Duplicate b column not allowed"), std::string::npos);
    // The error points at the column name, position 19. For the refused primary key further down
    // it points at the ADD keyword, position 15.
    EXPECT_EQ(duplicate.Column, 19);
    const RaisedError primary = PrepareError("ALTER TABLE T ADD PRIMARY KEY (b)");
    EXPECT_NE(primary.Message.find("Cannot REDEFINE an existing primary index using the ADD keyword"),
              std::string::npos);
    EXPECT_EQ(primary.Column, 15);
    // A DROP earlier in the same statement makes room for the ADD that is refused on its own
    // above. Key field 2 is the number of b.
    auto replaced = Prepare("ALTER TABLE T DROP PRIMARY KEY, ADD PRIMARY KEY (b)");
    EXPECT_EQ(replaced->QueryManager()->IndexDefinitions()[0].KeyFields[0], 2);
    auto dropped = Prepare("ALTER TABLE T DROP PRIMARY KEY");
    // With the primary key dropped and none added, the key falls back to 65535, the number that an
    // explicit PRIMARY KEY (RecordID) gives.
    EXPECT_EQ(dropped->QueryManager()->IndexDefinitions()[0].KeyFields[0], 65535);
    EXPECT_EQ(PrepareError("ALTER TABLE T DROP zz").Code, 11949);
    auto missing = Prepare("ALTER TABLE IF EXISTS Missing ADD x INTEGER");
    EXPECT_FALSE(missing->QueryManager()->FStructureAltered);
}

TEST_F(DefinitionExecute, AlterTableRestructuresAndKeepsTheRows)
{
    Run("CREATE TABLE T (a INTEGER, b VARCHAR(10), c INTEGER, PRIMARY KEY (a))");
    Run("INSERT INTO T VALUES (1, 'eins', 10)");
    Run("INSERT INTO T VALUES (2, 'zwei', 20)");
    Run("ALTER TABLE T ADD n INTEGER AT 1, DROP c, REDEFINE b bb VARCHAR(20) DESCRIPTION 'Name' USER MAJOR VERSION 2");
    DefinitionTableView t(*db_, "T");
    EXPECT_EQ(t.FieldNames(), (std::vector<std::string>{"n", "a", "bb"}));
    EXPECT_EQ(t.Cursor.GetFieldDefinitionByPos(3)->Length, 20);
    EXPECT_EQ(t.Table().UserMajorVersion(), 2);
    EXPECT_FALSE(t.Table().AutoPrimaryIndex());
    // The view stays in scope to the end of the test, so its cursor is closed by hand before the
    // rows are read and the table is altered again.
    t.Cursor.CloseCursor();
    // The new column n is NULL in the old rows, and the values of b follow the column to its new
    // name and length.
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"NULL|1|eins", "NULL|2|zwei"}));
    Run("ALTER TABLE T DROP PRIMARY KEY");
    EXPECT_TRUE(DefinitionTableView(*db_, "T").Table().AutoPrimaryIndex());
}

TEST_F(DefinitionExecute, TransactionStatements)
{
    Run("CREATE TABLE T (a INTEGER)");
    const std::string name = db_->ProperDatabaseName();
    const RaisedError commit = RunError("COMMIT");
    EXPECT_EQ(commit.Code, 11950);
    EXPECT_NE(commit.Message.find("No transaction in progress for " + name + " database"), std::string::npos);
    EXPECT_EQ(RunError("ROLLBACK WORK").Code, 11950);
    Run("START TRANSACTION WITH T");
    EXPECT_TRUE(db_->InTransaction());
    // The refused second START leaves the first transaction open, so the ROLLBACK after it still
    // has one to end.
    const RaisedError twice = RunError("START TRANSACTION");
    EXPECT_NE(twice.Message.find("Transaction already in progress for " + name + " database"), std::string::npos);
    Run("ROLLBACK");
    EXPECT_FALSE(db_->InTransaction());
    Run("START TRANSACTION");
    Run("COMMIT WORK FLUSH");
    EXPECT_FALSE(db_->InTransaction());
}

TEST_F(DefinitionExecute, ExportImportAndTheTableChecks)
{
    Run("CREATE TABLE T (N INTEGER, S VARCHAR(10), PRIMARY KEY (N))");
    Run("INSERT INTO T VALUES (1, 'eins')");
    Run("INSERT INTO T VALUES (2, 'zwei')");
    Run("INSERT INTO T VALUES (3, NULL)");
    EXPECT_EQ(Run("EXPORT TABLE T TO \"t.csv\" WITH HEADERS"), 3);
    const std::string text = readFile(dir_.file("t.csv"));
    // The header is the text up to the first carriage return; the whole text is printed if it
    // differs.
    EXPECT_EQ(text.substr(0, text.find('\r')), "N,S") << text;
    EXPECT_EQ(Run("EXPORT TABLE T TO \"s.csv\" DELIMITER ';' COLUMNS (S)"), 3);
    // With S as the only column there is nothing to separate, so the chosen delimiter must not
    // appear in the file.
    EXPECT_EQ(readFile(dir_.file("s.csv")).find(';'), std::string::npos);

    Run("CREATE TABLE U (N INTEGER, S VARCHAR(10))");
    EXPECT_EQ(Run("IMPORT TABLE U FROM \"t.csv\" WITH HEADERS"), 3);
    // The NULL in S has to come back as NULL for the rows to be equal, which a header and two
    // columns per line allow.
    EXPECT_EQ(StoredRows(*db_, "U"), StoredRows(*db_, "T"));
    Run("CREATE TABLE V (S VARCHAR(10), N INTEGER)");
    // The empty line of the NULL value is no record.
    EXPECT_EQ(Run("IMPORT TABLE V FROM \"s.csv\" DELIMITER ';' COLUMNS (S)"), 2);
    // COLUMNS (S) says which column the file's single value belongs to. N is not in the file and
    // stays NULL.
    EXPECT_EQ(StoredRows(*db_, "V"), (std::vector<std::string>{"eins|NULL", "zwei|NULL"}));
    EXPECT_EQ(RunError("EXPORT TABLE T TO \"x.csv\" COLUMNS (Fehlt)").Code, 9985);

    // VERIFY, REPAIR and UPGRADE run on the closed table; their log and
    // steps reach the statement's handlers.
    auto statement = NewStatement();
    std::vector<std::string> steps;
    statement->OnSteppedProgress = [&](const std::string& step, std::uint16_t) { steps.push_back(step); };
    TQUELDACursor* result = nullptr;
    std::string plan;
    for (const char* sql : {"VERIFY TABLE T", "REPAIR TABLE T FORCEINDEXREBUILD", "UPGRADE TABLE T",
                            "VERIFY TABLE IF EXISTS Fehlt"}) {
        SCOPED_TRACE(sql);
        statement->PrepareStatement(sql);
        EXPECT_EQ(Raised([&] { statement->ExecuteStatement(result, 0, {}, {}, false, plan); }).Code, 0);
    }
    EXPECT_FALSE(steps.empty());
    // None of the maintenance statements may change the rows, not even the repair that rebuilds
    // the indexes.
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"1|eins", "2|zwei", "3|NULL"}));
    EXPECT_NE(RunError("VERIFY TABLE Fehlt").Code, 0);
}

// On a server session EXPORT and IMPORT files stay in the database's folder.
TEST_F(DefinitionExecute, ServerTransferFilesStayInTheDatabaseFolder)
{
    Run("CREATE TABLE T (a INTEGER)");
    GetEngineManager().SetIsServer(true);
    // The server flag belongs to the shared engine manager and not to this test's database. The
    // guard resets it however the test is left, so that later tests do not run as a server.
    TScopeGuard local([] { GetEngineManager().SetIsServer(false); });
    // The names try the parent folder, a subfolder, a bare parent reference and a drive prefix,
    // for export and import alike.
    for (const char* sql : {"EXPORT TABLE T TO \"../x.csv\"", "EXPORT TABLE T TO \"sub/x.csv\"",
                            "IMPORT TABLE T FROM \"..\"", "EXPORT TABLE T TO [c:x.csv]"}) {
        SCOPED_TRACE(sql);
        const RaisedError refused = RunError(sql);
        EXPECT_EQ(refused.Code, 11950);
        EXPECT_NE(refused.Message.find("must be in the database's own folder"), std::string::npos);
    }
    // The message alone does not prove that nothing was written, so the place the first name
    // points to is checked as well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_.path()).parent_path() / "x.csv"));
}

} // namespace
} // namespace kvx::test
