// Data changes end to end: a script of statements run one by one against a
// fresh database with the rows, row counts or errors each step must give;
// UPDATE changing each record once; parameters, memo and BLOB values; the
// commit interval, abort and the caller's transaction; the preparation's
// binding errors.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"

#include <algorithm>

#include <filesystem>

namespace kvx::test {
namespace {

// Runs SQL data changes against the fixture's database and checks their effect from two sides: the
// affected-row count each statement reports, and the rows read back by a SELECT or directly
// through the storage cursor. One-shot statements go through Run, while tests of repeated
// execution keep a prepared statement and feed it new values through RunPrepared. Each test
// creates its own tables, and its steps build on the rows the earlier ones left, so moving or
// adding a step shifts the counts expected further down.
class ModifyExecute : public SqlTest {
protected:
    // ExecuteSql lets engine errors pass, so a setup step that fails ends the test instead of
    // leaving later checks to work on missing rows.
    std::int32_t Run(const std::string& sql, const SqlParameters* parameters = nullptr)
    {
        return ExecuteSql(*db_, sql, parameters);
    }
    // Drops the error RunSql caught, so a failing SELECT shows up here only as rows that differ
    // from the expected ones.
    std::vector<std::string> Rows(const std::string& sql) { return RunSql(*db_, sql).Rows; }
    // Executes a prepared statement with the parameters (no plan asked
    // for); its RowsAffected.
    static std::int32_t RunPrepared(TQUELDAStatementManager& statement, const SqlParameters& parameters,
                                    TQUELDACursor*& result, std::string& plan)
    {
        // The engine takes pointers to the definitions, not copies of the list, so `parameters`
        // must outlive the call. A temporary such as SqlParameters().Integer(3) does, as it lives
        // until the end of the calling expression.
        std::vector<const TQUELDAFieldDefinition*> definitions;
        for (const TQUELDAFieldDefinition& d : parameters.Definitions)
            definitions.push_back(&d);
        statement.ExecuteStatement(result, static_cast<std::uint16_t>(definitions.size()), definitions,
                                   {parameters.Bytes, parameters.Blobs}, false, plan);
        return statement.RowsAffected();
    }
    // Gives T the rows 1 to 5 with S = 'z1' to 'z5'. M is not named in the INSERT and stays NULL,
    // so row 3 reads back as "3|z3|NULL".
    void FillNumbers()
    {
        Run("CREATE TABLE T (N INTEGER, S VARCHAR(20), M MEMO, PRIMARY KEY (N))");
        for (int n = 1; n <= 5; ++n)
            Run("INSERT INTO T (N, S) VALUES (" + std::to_string(n) + ", 'z" + std::to_string(n) + "')");
    }
};

// One step of a script: the statement, then what it must give. Rows are
// checked for a SELECT (or, with Table, the table's stored rows afterwards).
struct ModifyScriptStep {
    const char* Sql;
    // For a SELECT this is the number of result rows, not a value in them: the COUNT(*) step
    // expects 1 here and "3" in Rows.
    std::int32_t RowsAffected;
    // With Table set, an empty list means the stored rows are not compared; without Table, a
    // SELECT's rows are compared even against an empty list.
    std::vector<std::string> Rows;
    // When not 0, the step must raise this code, and its row count and rows are not looked at.
    int Error = 0;
    const char* Table = nullptr;
};

TEST_F(ModifyExecute, ScriptRunsStepByStep)
{
    // The steps depend on each other. Customer 4 repeats the unique Kennung 'a1' and is refused,
    // which is why DELETE FROM Kunden later counts 3 rows. Doubling Betrag for K = 1 turns 100 and
    // 50 into 200 and 100, so the following DELETE of amounts below 100 finds just the 70 of order
    // 12.
    const ModifyScriptStep script[] = {
        {"CREATE TABLE Kunden (K INTEGER PRIMARY KEY, Name VARCHAR(20) DEFAULT 'ohne', Notiz MEMO, "
         "Ort VARCHAR(10), Kennung VARCHAR(8) UNIQUE)",
         0, {}},
        {"CREATE INDEX ixOrt ON Kunden (Ort)", 0, {}},
        {"CREATE TABLE Auftraege (A INTEGER, K INTEGER, Betrag INTEGER, PRIMARY KEY (A))", 0, {}},
        {"INSERT INTO Kunden (K, Name, Ort, Kennung) VALUES (1, 'Anna', 'Bonn', 'a1')", 1, {}},
        {"INSERT INTO Kunden (K, Ort, Kennung) VALUES (2, 'Koeln', 'b2')", 1,
         {"1|Anna|NULL|Bonn|a1", "2|ohne|NULL|Koeln|b2"}, 0, "Kunden"},
        {"INSERT INTO Kunden (K, Name, Notiz, Ort, Kennung) VALUES (3, 'Carl', 'notiert', 'Bonn', 'c3')", 1, {}},
        {"INSERT INTO Kunden (K, Kennung) VALUES (4, 'a1')", 0, {}, QUELDA_KEYVIOL},
        {"INSERT INTO Auftraege VALUES (10, 1, 100)", 1, {}},
        {"INSERT INTO Auftraege VALUES (11, 1, 50)", 1, {}},
        {"INSERT INTO Auftraege VALUES (12, 3, 70)", 1, {}},
        {"SELECT Name FROM Kunden WHERE Ort = 'Bonn' ORDER BY Name DESC", 2, {"Carl", "Anna"}},
        {"SELECT K, SUM(Betrag) AS Summe FROM Auftraege GROUP BY K ORDER BY K", 2, {"1|150", "3|70"}},
        {"SELECT k.Name, a.Betrag FROM Kunden k JOIN Auftraege a ON a.K = k.K ORDER BY a.Betrag", 3,
         {"Anna|50", "Carl|70", "Anna|100"}},
        {"CREATE TABLE Archiv (K INTEGER, Name VARCHAR(20), Notiz MEMO)", 0, {}},
        {"INSERT INTO Archiv SELECT K, Name, Notiz FROM Kunden WHERE K > 1", 2,
         {"2|ohne|NULL", "3|Carl|[notiert]"}, 0, "Archiv"},
        {"UPDATE Kunden SET Ort = 'Bonn' WHERE Ort = 'Koeln'", 1, {}},
        {"UPDATE Auftraege SET Betrag = Betrag * 2 WHERE K = 1", 2, {"10|1|200", "11|1|100", "12|3|70"}, 0,
         "Auftraege"},
        {"DELETE FROM Auftraege WHERE Betrag < 100", 1, {"10|1|200", "11|1|100"}, 0, "Auftraege"},
        {"START TRANSACTION", 0, {}},
        {"DELETE FROM Kunden", 3, {}, 0, "Kunden"},
        {"ROLLBACK", 0, {"1|Anna|NULL|Bonn|a1", "2|ohne|NULL|Bonn|b2", "3|Carl|[notiert]|Bonn|c3"}, 0, "Kunden"},
        {"START TRANSACTION WITH Kunden", 0, {}},
        {"UPDATE Kunden SET Name = 'Berta' WHERE K = 2", 1, {}},
        {"COMMIT", 0, {"1|Anna|NULL|Bonn|a1", "2|Berta|NULL|Bonn|b2", "3|Carl|[notiert]|Bonn|c3"}, 0, "Kunden"},
        {"UPDATE Kunden SET Notiz = NULL WHERE K = 3", 1, {}},
        {"SELECT COUNT(*) FROM Kunden WHERE Ort = 'Bonn'", 1, {"3"}},
    };
    // Files of Kunden as they were ahead of the plain START TRANSACTION, kept across steps until
    // the ROLLBACK compares against them.
    std::string before;
    for (const ModifyScriptStep& step : script) {
        SCOPED_TRACE(step.Sql);
        const std::string sql = step.Sql;
        // An exact match, so START TRANSACTION WITH Kunden takes no snapshot. It has to come
        // before RunSql, while the files are still untouched by the transaction.
        if (sql == "START TRANSACTION")
            before = TableFileBytes(dir_, "Kunden");
        const SqlOutcome outcome = RunSql(*db_, sql);
        // ASSERT rather than EXPECT: after an unexpected result the remaining steps would run on
        // the wrong rows and report misleading failures.
        ASSERT_EQ(outcome.Error.Code, step.Error) << outcome.Error.Text;
        if (step.Error != 0)
            continue;
        EXPECT_EQ(outcome.RowsAffected, step.RowsAffected);
        if (step.Table && !step.Rows.empty()) {
            EXPECT_EQ(StoredRows(*db_, step.Table), step.Rows);
        } else if (!step.Table && sql.rfind("SELECT", 0) == 0) {
            EXPECT_EQ(outcome.Rows, step.Rows);
        }
        if (sql == "ROLLBACK") {
            // Stricter than comparing rows: the data, index and BLOB files must all be byte for
            // byte what they were before the three customers were deleted.
            EXPECT_EQ(TableFileBytes(dir_, "Kunden"), before);
        }
    }
    // The storage cursor reads what the statements left.
    EXPECT_EQ(StoredRows(*db_, "Kunden"),
              (std::vector<std::string>{"1|Anna|NULL|Bonn|a1", "2|Berta|NULL|Bonn|b2", "3|Carl|NULL|Bonn|c3"}));
}

// An UPDATE changes each record at most once, also when its change moves the
// record in the order of the table's key.
TEST_F(ModifyExecute, UpdateChangesEachRecordOnce)
{
    FillNumbers();
    // Adding 10 moves each record behind all unchanged ones in key order, where a walk along the
    // key would meet it again. A second change would show as a count above 5 or a value above 15.
    EXPECT_EQ(Run("UPDATE T SET N = N + 10"), 5);
    EXPECT_EQ(Rows("SELECT N FROM T ORDER BY N"), (std::vector<std::string>{"11", "12", "13", "14", "15"}));
    EXPECT_EQ(Run("DELETE FROM T WHERE N < 14"), 3);
    EXPECT_EQ(Rows("SELECT N FROM T ORDER BY N"), (std::vector<std::string>{"14", "15"}));
    // The same in the other direction, 14 and 15 becoming 4 and 5. The condition N > 0 still holds
    // after the change, so it cannot be what prevents a second one.
    EXPECT_EQ(Run("UPDATE T SET N = N - 10 WHERE N > 0"), 2);
    EXPECT_EQ(Rows("SELECT N FROM T ORDER BY N"), (std::vector<std::string>{"4", "5"}));
}

// A record met through several joined rows is changed once.
TEST_F(ModifyExecute, JoinedUpdateChangesEachRecordOnce)
{
    Run("CREATE TABLE A (K INTEGER, V INTEGER, PRIMARY KEY (K))");
    Run("CREATE TABLE B (K INTEGER, W INTEGER)");
    Run("INSERT INTO A VALUES (1, 0)");
    Run("INSERT INTO A VALUES (2, 0)");
    Run("INSERT INTO B VALUES (1, 5)");
    Run("INSERT INTO B VALUES (1, 6)");
    Run("INSERT INTO B VALUES (2, 7)");
    // The join yields three rows, but the count is of changed records, hence 2.
    EXPECT_EQ(Run("UPDATE A SET V = V + B.W FROM A, B WHERE A.K = B.K"), 2);
    const std::vector<std::string> rows = StoredRows(*db_, "A");
    ASSERT_EQ(rows.size(), 2u);
    // Record 1 joins W = 5 and W = 6. Either may be the one applied, so the test accepts both;
    // applying both would give 11.
    EXPECT_TRUE(rows[0] == "1|5" || rows[0] == "1|6") << rows[0];
    EXPECT_EQ(rows[1], "2|7");
}

// The IN sub-selects of UPDATE and DELETE conditions run before the rows
// are walked, also when they read the changed row.
TEST_F(ModifyExecute, ChangesTestInSubSelects)
{
    FillNumbers();
    Run("CREATE TABLE S (M INTEGER)");
    Run("INSERT INTO S VALUES (2)");
    Run("INSERT INTO S VALUES (4)");
    // S holds 2 and 4, so those two records become 12 and 14.
    EXPECT_EQ(Run("UPDATE T SET N = N + 10 WHERE N IN (SELECT M FROM S)"), 2);
    EXPECT_EQ(Rows("SELECT N FROM T ORDER BY N"), (std::vector<std::string>{"1", "3", "5", "12", "14"}));
    // The sub-select refers to the outer row through T.N: 12 and 14 give 2 and 4, which S
    // contains, while 1, 3 and 5 give negative numbers that match nothing.
    EXPECT_EQ(Run("DELETE FROM T WHERE N - 10 IN (SELECT M FROM S WHERE S.M = T.N - 10)"), 2);
    EXPECT_EQ(Rows("SELECT N FROM T ORDER BY N"), (std::vector<std::string>{"1", "3", "5"}));
    // M + 1 yields 3 and 5, leaving 1 as the only record not in the list.
    EXPECT_EQ(Run("DELETE FROM T WHERE N NOT IN (SELECT M + 1 FROM S)"), 1);
    EXPECT_EQ(Rows("SELECT N FROM T ORDER BY N"), (std::vector<std::string>{"3", "5"}));
}

TEST_F(ModifyExecute, DeleteRemovesAdjacentMatches)
{
    FillNumbers();
    // Records 2, 3 and 4 lie next to each other in key order. A walk that stepped over the
    // neighbour of a deleted record would leave 3 behind and count fewer.
    EXPECT_EQ(Run("DELETE FROM T WHERE N > 1 AND N < 5"), 3);
    EXPECT_EQ(Rows("SELECT N FROM T"), (std::vector<std::string>{"1", "5"}));
    EXPECT_EQ(Run("DELETE FROM T"), 2);
    EXPECT_TRUE(StoredRows(*db_, "T").empty());
}

TEST_F(ModifyExecute, ParametersMemoAndBlobValues)
{
    Run("CREATE TABLE T (N INTEGER, S VARCHAR(20), M MEMO, PRIMARY KEY (N))");
    SqlParameters two;
    // Two values for three markers: the marker left without a value stores NULL in M.
    two.Integer(1).Text("eins");
    std::int32_t count = 0;
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO T VALUES (?, ?, ?)", &two, &count), 1);
    // Reports the markers found in the statement, not the two values passed.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"1|eins|NULL"}));

    EXPECT_EQ(Run("UPDATE T SET M = 'abc'"), 1);
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"1|eins|[abc]"}));
    EXPECT_EQ(Run("UPDATE T SET M = NULL"), 1);
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"1|eins|NULL"}));

    // A text over 513 bytes is cut with its terminator before it is put.
    SqlParameters longText;
    // The size 601 is the 600 characters plus the terminator.
    longText.Integer(2).Text(std::string(600, 'x'), 601);
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO T (N, S) VALUES (?, ?)", &longText), 1);
    // VARCHAR(20) keeps the first 20 characters without raising an error. Index 1 is record 2,
    // since the rows come in primary key order.
    EXPECT_EQ(StoredRows(*db_, "T")[1], "2|" + std::string(20, 'x') + "|NULL");
    SqlParameters memo;
    memo.Integer(3).Text(std::string(600, 'y'), 601);
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO T (N, M) VALUES (?, ?)", &memo), 1);
    // The same length into a MEMO column arrives whole, so the cut above comes with the VARCHAR
    // column and not with the parameter.
    EXPECT_EQ(StoredRows(*db_, "T")[2], "3|NULL|[" + std::string(600, 'y') + "]");
}

// A prepared statement runs again with new parameter values.
TEST_F(ModifyExecute, PreparedChangesRunWithNewParameters)
{
    FillNumbers();
    // All three statements are prepared before the first data change and then run in turn, so each
    // must stay usable while the others alter the same table.
    auto update = NewStatement();
    update->PrepareStatement("UPDATE T SET S = ? WHERE N = ?");
    auto remove = NewStatement();
    remove->PrepareStatement("DELETE FROM T WHERE N = ?");
    TQUELDACursor* result = nullptr;
    std::string plan;
    auto run = [&](TQUELDAStatementManager& statement, const SqlParameters& parameters) {
        return RunPrepared(statement, parameters, result, plan);
    };
    auto select = NewStatement();
    select->PrepareStatement("SELECT S FROM T WHERE N = ?");
    EXPECT_EQ(run(*select, SqlParameters().Integer(3)), 1);
    EXPECT_EQ(run(*update, SqlParameters().Text("zwei").Integer(2)), 1);
    EXPECT_EQ(run(*update, SqlParameters().Text("vier").Integer(4)), 1);
    EXPECT_EQ(run(*remove, SqlParameters().Integer(1)), 1);
    // No record has N = 9; finding nothing is a count of 0, not an error.
    EXPECT_EQ(run(*remove, SqlParameters().Integer(9)), 0);
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"2|zwei|NULL", "3|z3|NULL", "4|vier|NULL", "5|z5|NULL"}));
    // The plan of a data change ends with its row count.
    const SqlParameters again = SqlParameters().Text("fuenf").Integer(5);
    // RunPrepared passes false for the plan, so the call that asks for one builds its definition
    // list itself.
    std::vector<const TQUELDAFieldDefinition*> definitions;
    for (const TQUELDAFieldDefinition& d : again.Definitions)
        definitions.push_back(&d);
    update->ExecuteStatement(result, 2, definitions, {again.Bytes, again.Blobs}, true, plan);
    // The plan quotes the statement with its markers, not with the values bound to them.
    EXPECT_NE(plan.find("UPDATE T SET S = ? WHERE N = ?"), std::string::npos) << plan;
    EXPECT_NE(plan.find(">>>>> 1 rows affected in "), std::string::npos) << plan;
}

// Each execution with parameters checks the conditions again; a
// conditional function of an INTEGER and a FLOAT there stays as valid as
// it was when the statement was prepared.
TEST_F(ModifyExecute, ConditionalFunctionsOfMixedNumbersRunAgainWithParameters)
{
    FillNumbers();
    auto update = NewStatement();
    // NULLIF gives NULL for N = 2, so the parameter 2 matches no record, although 1 and 4 match
    // theirs.
    update->PrepareStatement("UPDATE T SET S = ? WHERE NULLIF(N, 2.0) = ?");
    auto remove = NewStatement();
    // COALESCE turns record 3 into 0.5 and leaves the others at N. Below 1 there is only record 3;
    // below 2, with 3 gone, only record 1. The IF part is positive for all five records and
    // filters nothing; it is there to mix an INTEGER with a FLOAT.
    remove->PrepareStatement("DELETE FROM T WHERE COALESCE(NULLIF(N, 3.0), 0.5) < ? AND IF(N > 4, 0.5, N) > 0");
    TQUELDACursor* result = nullptr;
    std::string plan;
    auto run = [&](TQUELDAStatementManager& statement, const SqlParameters& parameters) {
        return RunPrepared(statement, parameters, result, plan);
    };
    EXPECT_EQ(run(*update, SqlParameters().Text("eins").Integer(1)), 1);
    EXPECT_EQ(run(*update, SqlParameters().Text("zwei").Integer(2)), 0);
    EXPECT_EQ(run(*update, SqlParameters().Text("vier").Integer(4)), 1);
    EXPECT_EQ(run(*remove, SqlParameters().Integer(1)), 1); // 3 gives 0.5
    EXPECT_EQ(run(*remove, SqlParameters().Integer(2)), 1);
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"2|z2|NULL", "4|vier|NULL", "5|z5|NULL"}));
}

TEST_F(ModifyExecute, ValuesAreConvertedToTheColumnType)
{
    Run("CREATE TABLE T (N INTEGER, D DATE)");
    SqlParameters twelve;
    twelve.Text("12");
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO T (N) VALUES (?)", &twelve), 1);
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"12|NULL"}));
    SqlParameters text;
    text.Text("abc");
    // The same statement just accepted "12", so the refusal depends on the value and comes when
    // the statement executes. Its code, 11950, differs from the 11949 of errors found while
    // preparing.
    const RaisedError mismatch = ExecuteSqlError(*db_, "INSERT INTO T (N) VALUES (?)", &text);
    EXPECT_EQ(mismatch.Code, 11950);
    EXPECT_NE(mismatch.Message.find(
                  "Internal error: type mismatch between column N and constant value ? in INSERT statement"),
              std::string::npos)
        << mismatch.Message;
    EXPECT_EQ(StoredRows(*db_, "T").size(), 1u);
}

TEST_F(ModifyExecute, PreparationBindsTargetsAndChecksValues)
{
    Run("CREATE TABLE T (a INTEGER, b INTEGER)");
    Run("CREATE TABLE U (k INTEGER, c INTEGER)");
    Run("CREATE TABLE W (d DATE)");
    struct BindingCase {
        const char* Sql;
        const char* Message;
        // Position in the statement text, counted from 1; 0 leaves it unchecked. In INSERT INTO T
        // (a, b) VALUES (1) the expected 19 points at b, the column without a value.
        std::int32_t Column;
    };
    const BindingCase cases[] = {
        {"INSERT INTO T VALUES (1, 2, 3)", "The number of columns must match match the number of values", 0},
        {"INSERT INTO T (a, b) VALUES (1)", "The number of columns must match match the number of values", 19},
        {"INSERT INTO T (a) VALUES (b)", "", 27},
        {"UPDATE T SET U.c = 1 FROM T, U", "Only columns from the table being updated can be assigned a value", 14},
        {"UPDATE W SET d = 'abc'", "", 18},
        {"UPDATE T SET x = 1", "", 14},
    };
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        // The statements are prepared and never executed, so these errors are found before any row
        // is touched.
        const RaisedError error = PrepareError(c.Sql);
        EXPECT_EQ(error.Code, 11949);
        EXPECT_NE(error.Message.find(c.Message), std::string::npos) << error.Message;
        if (c.Column != 0) {
            EXPECT_EQ(error.Column, c.Column);
        }
    }
    Run("INSERT INTO U VALUES (1, 9)");
    Run("INSERT INTO T VALUES (1, 0)");
    // A column of the joined table may not be assigned, as the cases above show, but may supply
    // the value: T.a = 1 meets U.k = 1 and b becomes 9.
    EXPECT_EQ(Run("UPDATE T SET b = U.c FROM T, U WHERE T.a = U.k"), 1);
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"1|9"}));
}

TEST_F(ModifyExecute, InsertSelectCommitIntervalAndTransactions)
{
    Run("CREATE TABLE Q (N INTEGER)");
    Run("CREATE TABLE Z (N INTEGER)");
    for (int n = 1; n <= 10; ++n)
        Run("INSERT INTO Q VALUES (" + std::to_string(n) + ")");
    // COMMIT INTERVAL 0 counts as 1.
    EXPECT_EQ(Run("INSERT INTO Z SELECT N FROM Q COMMIT INTERVAL 0"), 10);
    EXPECT_EQ(StoredRows(*db_, "Z").size(), 10u);
    EXPECT_FALSE(db_->InTransaction());

    // Inside the caller's transaction nothing is committed on the way.
    Run("START TRANSACTION");
    // The count reports the rows inserted within the transaction, even though the ROLLBACK then
    // takes Z back to 10.
    EXPECT_EQ(Run("INSERT INTO Z SELECT N FROM Q"), 10);
    Run("ROLLBACK");
    EXPECT_EQ(StoredRows(*db_, "Z").size(), 10u);

    // INSERT INTO t SELECT ... FROM t reads a finished result: no row twice.
    EXPECT_EQ(Run("INSERT INTO Q SELECT N + 100 FROM Q"), 10);
    EXPECT_EQ(StoredRows(*db_, "Q").size(), 20u);

    // An abort keeps the rows of the last intermediate commit.
    auto statement = NewStatement();
    std::int32_t reports = 0;
    // Asks for the abort only from 50 to 99 percent, so the statement is stopped part-way and a
    // report of 100 does not trigger it.
    statement->OnAbortProgress = [&](std::uint16_t percent, bool& abort) {
        ++reports;
        abort = percent >= 50 && percent < 100;
    };
    statement->PrepareStatement("INSERT INTO Z SELECT N FROM Q COMMIT INTERVAL 4");
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, {}, {}, false, plan);
    EXPECT_GT(reports, 0);
    // Only committed rows count. With 20 source rows and a commit after every 4, an abort part-way
    // must leave a multiple of 4 below 20.
    EXPECT_EQ(statement->RowsAffected() % 4, 0);
    EXPECT_LT(statement->RowsAffected(), 20);
    // The 10 are the rows of the first INSERT into Z, which the abort must not touch.
    EXPECT_EQ(static_cast<std::int32_t>(StoredRows(*db_, "Z").size()), 10 + statement->RowsAffected());
    EXPECT_FALSE(db_->InTransaction());
}

// On a server the user's right for the statement is checked on the changed
// table's database while the statement is prepared.
TEST_F(ModifyExecute, ServerChecksTheRightOfEachChange)
{
    Run("CREATE TABLE T (N INTEGER)");
    std::vector<std::uint8_t> checked;
    session_->OnCheckRights = [&](TQUELDASessionDatabase*, std::uint8_t right) { checked.push_back(right); };
    const std::string folder = dir_.path();
    // Answers path requests with the test's own folder, whatever is asked for. The folder is
    // captured by value because the session keeps the callback beyond this scope.
    session_->OnGetPath = [folder](const std::string&, std::string& path) { path = folder; };
    GetEngineManager().SetIsServer(true);
    // The server flag belongs to the engine manager shared with other tests, so the guard resets
    // it even when a check throws or returns early.
    TScopeGuard local([] { GetEngineManager().SetIsServer(false); });
    struct RightCase {
        const char* Sql;
        std::uint8_t Right;
    };
    for (const RightCase& c : {RightCase{"INSERT INTO T VALUES (1)", drInsert},
                               RightCase{"UPDATE T SET N = 2", drUpdate}, RightCase{"DELETE FROM T", drDelete}}) {
        SCOPED_TRACE(c.Sql);
        // Without this, a right recorded for an earlier statement could satisfy the check for the
        // next one.
        checked.clear();
        Prepare(c.Sql);
        // Looks for the right among those recorded, so preparation may check others as well.
        EXPECT_NE(std::find(checked.begin(), checked.end(), c.Right), checked.end());
    }
}

TEST_F(ModifyExecute, InsertKeepsTheIdentityOfTheSession)
{
    Run("CREATE TABLE T (ID AUTOINC, S VARCHAR(5))");
    Run("INSERT INTO T (S) VALUES ('a')");
    Run("INSERT INTO T (S) VALUES ('b')");
    // Each INSERT ran as a separate statement, so the session itself must hold the last value,
    // here the ID of 'b'.
    EXPECT_EQ(session_->SessionLastAutoInc(), 2);
    EXPECT_EQ(StoredRows(*db_, "T"), (std::vector<std::string>{"1|a", "2|b"}));
}

} // namespace
} // namespace kvx::test
