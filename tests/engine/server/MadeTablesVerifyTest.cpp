// Every way the engine makes or fills a table, locally and on the server:
// creating and filling it, altering it, saving a SELECT result as a new
// table and over an existing one, SELECT ... INTO a new or an existing
// table by each way a result is made (plain, sorted, distinct, grouped,
// one row, joined, a union, a row limit), changing and deleting rows,
// repairing, importing a text file, restoring a backup, optimising, and
// the server's copy, SELECT ... INTO and save of a result. The table each
// makes passes the engine's own verify, and a repair of it keeps every
// record as it was.
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "tests/engine/server/StatementSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

// Verify or repair of a closed table in its folder, with its log.
struct MadeTableCheck {
    // The result RepairTable returned, for a verify as well as for a repair.
    bool Sound = false;
    // One line per log message, printed only when an expectation on the result fails.
    std::string Log;
    TQUELDARepairReport Report;
};

// Verify and repair share this one path and differ only in VerifyOnly, so both give the same three
// things: result, log and report.
MadeTableCheck CheckMadeTable(TQUELDADatabaseManager& database, const std::string& table, bool verifyOnly)
{
    MadeTableCheck check;
    TQUELDACursorDatabaseLink link(database);
    TQUELDARepairOptions options;
    options.VerifyOnly = verifyOnly;
    options.OnLog = [&](const std::string& line) { check.Log += line + "\n"; };
    // The options keep only the address of the report, and the log callback holds a reference to
    // check, so check has to live until RepairTable returns. It does, as options is local here
    // too.
    options.Report = &check.Report;
    check.Sound = RepairTable(link, table, options);
    return check;
}

// Sorting by ID makes two readings comparable even if a repair stores the records in another
// order. It also means that every table checked here needs a column named ID, which is why the
// grouped and the one-row SELECT name a computed column ID. A failed SELECT is recorded and then
// shows as a wrong row count in the caller.
std::vector<std::string> MadeTableRows(TQUELDADatabaseManager& database, const std::string& table)
{
    const StatementOutcome rows = RunStatement(database, "SELECT * FROM " + table + " ORDER BY ID");
    EXPECT_EQ(rows.Code, 0) << table << ": " << rows.Text;
    return rows.Rows;
}

// The source: a primary key, a secondary index, a memo and a few rows
// (one without its memo).
void MakeVerifySource(TQUELDADatabaseManager& database)
{
    // The row counts expected in the test follow from these values: Bonn occurs twice, so a filter
    // on it gives 2 rows and grouping by Ort gives 3 (Aachen, Bonn, Köln). Names rise with the
    // IDs, so sorting by Name DESC runs against the primary key's order. Adding or changing a row
    // means working out those counts again.
    for (const std::string sql :
         {"CREATE TABLE Quelle (ID INTEGER, Name VARCHAR(20), Ort VARCHAR(20), Notiz MEMO, PRIMARY KEY (ID))",
          "CREATE INDEX ByOrt ON Quelle (Ort)", "INSERT INTO Quelle VALUES (1, 'Anna', 'Bonn', 'erste Notiz')",
          "INSERT INTO Quelle VALUES (2, 'Bernd', 'Köln', NULL)",
          "INSERT INTO Quelle VALUES (3, 'Clara', 'Bonn', 'eine längere Notiz über Clara')",
          "INSERT INTO Quelle VALUES (4, 'Dora', 'Aachen', 'vierte')"})
        ASSERT_EQ(RunStatement(database, sql).Code, 0) << sql;
}

// The result belongs to the statement, so executing and saving go through the same statement
// object. The local ways pass an empty databaseName, the server's ways pass "Daten".
void SaveMadeResult(TQUELDADatabaseManager& database, const std::string& sql, const std::string& databaseName,
                    const std::string& table)
{
    TQUELDAStatementManager statement(database);
    statement.PrepareStatement(sql);
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, {}, {}, false, plan);
    statement.SaveResultToTable(databaseName, table, false);
}

// For statements whose code has to be 0. ASSERT_EQ leaves only this helper, so the caller's next
// statement still runs after a failure, which is recorded with its SQL text.
void RunMadeSql(TQUELDADatabaseManager& database, const std::string& sql)
{
    const StatementOutcome outcome = RunStatement(database, sql);
    ASSERT_EQ(outcome.Code, 0) << sql << ": " << outcome.Text;
}

// A statement run as a program runs one that makes a table: its result,
// if any, is not read.
void ExecuteMadeSql(TQUELDADatabaseManager& database, const std::string& sql)
{
    TQUELDAStatementManager statement(database);
    statement.PrepareStatement(sql);
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, {}, {}, false, plan);
}

// The ways run in sequence against shared tables, each followed by a row count, a verify, a repair
// and a second reading. The tables stay as the repair left them, and later ways work on them
// again.
TEST(MadeTablesVerify, EveryTableTheEngineMakesPassesItsVerifyAndARepairLosesNothing)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& served = StatementServer::Open(*remote);
    auto local = fixture.Local();
    TQUELDADatabaseManager& own = fixture.OpenLocal(*local);
    // The server's folder, opened here as well: verify and repair run on
    // the files the server made.
    auto onServerFolder = fixture.Local();
    TQUELDADatabaseManager& serverFolder = *static_cast<TQUELDADatabaseManager*>(
        onServerFolder->OpenDatabase(fixture.data.path(), fixture.data.path(), false, false, false));
    // A folder of its own, because the backup is restored under the name Quelle, which the local
    // database already holds.
    TempDir restoreFolder;
    TQUELDADatabaseManager& restored = *static_cast<TQUELDADatabaseManager*>(
        local->OpenDatabase(restoreFolder.path(), restoreFolder.path(), false, false, false));
    // Both sides get the same four rows, so the expected counts are worked out alike for the local
    // ways and the server's.
    MakeVerifySource(own);
    MakeVerifySource(served);

    // The initialisers only store the lambdas; nothing is made until the loop calls Make. Folder
    // can differ from the database that Make works on: the server's ways run through served and
    // are checked through serverFolder.
    struct MadeWay {
        const char* Name;
        TQUELDADatabaseManager& Folder; // where the made table lies
        std::string Table;
        std::size_t Rows; // that the made table holds
        std::function<void()> Make;
    };
    // The order matters. Bonner, Auszug, Fern and Ergebnis are first made and then written over,
    // Sortiert is repaired and Geaendert optimised only after they exist. Moving or removing an
    // entry can take away a later one's table or change its row count.
    const MadeWay ways[] = {
        {"created and filled", own, "Quelle", 4, [] {}},
        {"altered", own, "Geaendert", 4,
         [&] {
             // The table is filled before it is altered, so that the ALTER has four records with
             // their memos to carry over while it adds one column and widens another.
             RunMadeSql(own, "CREATE TABLE Geaendert (ID INTEGER, Name VARCHAR(20), Notiz MEMO, PRIMARY KEY (ID))");
             RunMadeSql(own, "INSERT INTO Geaendert SELECT ID, Name, Notiz FROM Quelle");
             RunMadeSql(own, "ALTER TABLE Geaendert ADD Plz VARCHAR(5), REDEFINE Name VARCHAR(30)");
         }},
        {"a result saved as a new table", own, "Alle", 4, [&] { SaveMadeResult(own, "SELECT * FROM Quelle", "", "Alle"); }},
        {"a result with a memo saved as a new table", own, "Bonner", 2,
         [&] { SaveMadeResult(own, "SELECT ID, Name, Notiz FROM Quelle WHERE Ort = 'Bonn'", "", "Bonner"); }},
        {"a result saved over an existing table", own, "Bonner", 3,
         [&] { SaveMadeResult(own, "SELECT ID, Ort, Notiz FROM Quelle WHERE ID > 1", "", "Bonner"); }},
        {"selected into a new table", own, "Auszug", 4, [&] { ExecuteMadeSql(own, "SELECT * INTO Auszug FROM Quelle"); }},
        {"selected into an existing table", own, "Auszug", 3,
         [&] { ExecuteMadeSql(own, "SELECT ID, Name, Notiz INTO Auszug FROM Quelle WHERE ID > 1"); }},
        {"selected into a table in an order no index gives", own, "Sortiert", 4,
         [&] { ExecuteMadeSql(own, "SELECT ID, Name, Notiz INTO Sortiert FROM Quelle ORDER BY Name DESC"); }},
        {"selected into a table from a table held alone, in its index's order", own, "Reihe", 4,
         [&] { ExecuteMadeSql(own, "SELECT ID, Name, Ort INTO Reihe FROM Quelle EXCLUSIVE ORDER BY ID"); }},
        {"selected into a table without duplicates", own, "Einzeln", 4,
         [&] { ExecuteMadeSql(own, "SELECT DISTINCT ID, Ort INTO Einzeln FROM Quelle"); }},
        {"selected into a table by groups", own, "Orte", 3,
         [&] {
             // MIN(ID) gives each group an ID to sort by: Bonn holds the IDs 1 and 3 and becomes
             // ID 1 with Anzahl 2 and Mittel 2, Köln becomes 2 and Aachen 4.
             ExecuteMadeSql(own, "SELECT MIN(ID) AS ID, Ort, COUNT(*) AS Anzahl, AVG(ID) AS Mittel INTO Orte FROM Quelle "
                             "GROUP BY Ort");
         }},
        {"selected into a table as one row", own, "Zahl", 1,
         [&] { ExecuteMadeSql(own, "SELECT COUNT(*) AS ID, MAX(Name) AS Name INTO Zahl FROM Quelle"); }},
        {"selected into a table from a join", own, "Paare", 4,
         [&] {
             // The join is on the primary key, so each row meets only itself and 4 rows result,
             // with name and memo taken from the second side.
             ExecuteMadeSql(own, "SELECT a.ID, b.Name, b.Notiz INTO Paare FROM Quelle a INNER JOIN Quelle b ON a.ID = b.ID");
         }},
        {"selected into a table from a union", own, "Vereint", 4,
         [&] {
             // The first part gives the IDs 1 and 2, the second 2, 3 and 4. A UNION without ALL
             // drops the second Bernd, so 4 rows remain, not 5.
             ExecuteMadeSql(own, "SELECT ID, Name INTO Vereint FROM Quelle WHERE ID < 3 UNION SELECT ID, Name FROM Quelle "
                             "WHERE ID > 1");
         }},
        {"selected into a table with a row limit", own, "Erste", 2,
         [&] { ExecuteMadeSql(own, "SELECT ID, Name, Ort, Notiz INTO Erste FROM Quelle ORDER BY Ort TOP 2"); }},
        {"updated and deleted from", own, "Auszug", 2,
         [&] {
             // Auszug holds the IDs 2, 3 and 4 here, as the way before replaced its four rows. Row
             // 2 had no memo and gets one; without row 3, two rows remain.
             RunMadeSql(own, "UPDATE Auszug SET Name = 'Berta', Notiz = 'neue Notiz' WHERE ID = 2");
             RunMadeSql(own, "DELETE FROM Auszug WHERE ID = 3");
         }},
        {"repaired", own, "Sortiert", 4, [&] { RunMadeSql(own, "REPAIR TABLE Sortiert"); }},
        {"imported", own, "Importiert", 4,
         [&] {
             // The memo column is left out of the export, and Importiert is declared with just the
             // three exported columns.
             RunMadeSql(own, "EXPORT TABLE Quelle TO \"quelle.csv\" WITH HEADERS COLUMNS (ID, Name, Ort)");
             RunMadeSql(own, "CREATE TABLE Importiert (ID INTEGER, Name VARCHAR(20), Ort VARCHAR(20), "
                             "PRIMARY KEY (ID))");
             RunMadeSql(own, "IMPORT TABLE Importiert FROM \"quelle.csv\" WITH HEADERS");
         }},
        {"restored", restored, "Quelle", 4,
         [&] {
             // A failed backup leaves the lambda at once, so no restore is tried from a file that
             // was not written.
             ASSERT_TRUE(own.Backup(fixture.localData.file("quelle.bkp"), "Quelle", 6, {"Quelle"}, false, false));
             ASSERT_TRUE(restored.Restore(fixture.localData.file("quelle.bkp"), {"Quelle"}, false, false));
         }},
        {"optimised", own, "Geaendert", 4, [&] { RunMadeSql(own, "OPTIMIZE TABLE Geaendert"); }},
        {"copied by the server", serverFolder, "Kopie", 4,
         [&] {
             // Source and copy use the same link to the served database; the finished copy is then
             // checked through serverFolder.
             TQUELDACursorDatabaseLink link(served);
             TQUELDACursor source(link);
             source.SetTableName("Quelle");
             source.OpenCursor();
             CopyTable(source, link, "Kopie", true, true, 10, {});
             source.CloseCursor();
         }},
        {"selected into a table by the server", serverFolder, "Fern", 4,
         [&] { ExecuteMadeSql(served, "SELECT ID, Name, Notiz INTO Fern FROM Quelle ORDER BY Name"); }},
        {"selected by the server into an existing table", serverFolder, "Fern", 3,
         [&] { ExecuteMadeSql(served, "SELECT * INTO Fern FROM Quelle WHERE ID <> 3"); }},
        {"a result saved by the server", serverFolder, "Ergebnis", 3,
         [&] { SaveMadeResult(served, "SELECT * FROM Quelle WHERE ID <> 2", "Daten", "Ergebnis"); }},
        {"a result saved by the server over an existing table", serverFolder, "Ergebnis", 4,
         [&] { SaveMadeResult(served, "SELECT ID, Notiz FROM Quelle", "Daten", "Ergebnis"); }},
    };
    for (const MadeWay& way : ways) {
        SCOPED_TRACE(way.Name);
        way.Make();
        const std::vector<std::string> rows = MadeTableRows(way.Folder, way.Table);
        // Ends the whole test on a wrong count, since later ways build on these tables. It also
        // keeps two empty readings from passing as equal below.
        ASSERT_EQ(rows.size(), way.Rows);
        // The verify has to come before the repair, which could otherwise mend the very damage the
        // verify is there to find.
        const MadeTableCheck verified = CheckMadeTable(way.Folder, way.Table, true);
        EXPECT_TRUE(verified.Sound) << verified.Log;
        const MadeTableCheck repaired = CheckMadeTable(way.Folder, way.Table, false);
        EXPECT_TRUE(repaired.Sound) << repaired.Log;
        // Ties the repair's own count to what the SELECT saw: for Auszug after the DELETE, both
        // have to be 2. The next check demands that none of these records was dropped.
        EXPECT_EQ(repaired.Report.Records, static_cast<std::int32_t>(rows.size()));
        EXPECT_EQ(repaired.Report.Kept, repaired.Report.Records);
        // Counts alone would miss a changed value, so the rows themselves are compared with the
        // reading taken before the repair.
        EXPECT_EQ(MadeTableRows(way.Folder, way.Table), rows);
    }
}

} // namespace
} // namespace kvx::test
