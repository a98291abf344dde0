// Equivalence scenarios of statements and maintenance: live and canned
// SELECTs with parameters and their plans, data changes and transactions,
// alter with data loss, repair and verify with their log, streams, import
// and export, backup and restore.
#include "tests/engine/server/Equivalence.h"
#include "tests/engine/server/StatementSupport.h"

#include "engine/foundation/os/Paths.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableStream.h"
#include "engine/storage/maintenance/TextImportExport.h"
#include "tests/support/TempDir.h"

#include <filesystem>

namespace kvx::test {

namespace {

// A line of a log or plan as both runs can write it: a file by its name
// alone, database names and folders masked, every number (times, dates,
// sizes of time) one "9".
std::string StatementScenarioMasked(const EquivalenceRun& Run, std::string Line)
{
    // The mask must not be searched again once it is written: the name loop resumes behind it, so
    // a database called "DB" cannot match inside "<DB>" and keep the loop going for ever.
    const std::string mask = "<DB>";
    // Folders go before names, because a path may contain a database name; once that part read
    // "<DB>", the folder would no longer be found. After an erase the search starts at the same
    // place, as the rest of the line has moved up. With folder "/tmp/a", "/tmp/a/adressen.dat"
    // becomes "adressen.dat". An empty folder is skipped, or each "/" of the line would be cut
    // out.
    for (const std::string& folder : Run.Folders)
        for (std::size_t at = folder.empty() ? std::string::npos : Line.find(folder + "/"); at != std::string::npos;
             at = Line.find(folder + "/", at))
            Line.erase(at, folder.size() + 1);
    // An empty name is skipped as well: find would report a match at each position and the line
    // would grow without end.
    for (const std::string& name : Run.MaskedNames)
        for (std::size_t at = name.empty() ? std::string::npos : Line.find(name); at != std::string::npos;
             at = Line.find(name, at + mask.size()))
            Line.replace(at, name.size(), mask);
    std::string masked;
    // A digit swallows the digits and dots that follow it, so the number of digits has no
    // influence: "12.50 s" and "3 s" both become "9 s", and "10:45" becomes "9:9". A full stop
    // right behind a number is lost with it, and digits in names are masked too.
    for (std::size_t i = 0; i < Line.size(); ++i) {
        if (Line[i] < '0' || Line[i] > '9') {
            masked += Line[i];
            continue;
        }
        while (i + 1 < Line.size() && ((Line[i + 1] >= '0' && Line[i + 1] <= '9') || Line[i + 1] == '.'))
            ++i;
        masked += '9';
    }
    return masked;
}

// Runs a statement of the scenario and notes its outcome: rows, rows
// affected, the plan when asked, or the error.
void NoteStatement(EquivalenceRun& Run, const std::string& Sql, const StatementParams* Params = nullptr,
                   bool Live = false, bool Plan = false)
{
    // Failures come back as a code in the outcome, so a statement that is refused is noted like
    // one that succeeds and the scenario goes on. Masking is applied to the error text and the
    // plan alone; rows and counts are noted exactly as returned.
    const StatementOutcome outcome = RunStatement(Run.Database(), Sql, Params, Live, Plan);
    if (outcome.Code != 0) {
        Run.Note(Sql + ": error " + std::to_string(outcome.Code) + " " +
                 StatementScenarioMasked(Run, outcome.Text) + " at " + std::to_string(outcome.Line) + ":" +
                 std::to_string(outcome.Column));
        return;
    }
    Run.Note(Sql + ": " + std::to_string(outcome.RowsAffected) + " rows affected");
    for (const std::string& row : outcome.Rows)
        Run.Note("  " + row);
    if (Plan)
        Run.Note(StatementScenarioMasked(Run, outcome.Plan));
}

// Works on the folder alone, without a run or an open database, so that it can serve as the setup
// step of a scenario.
void SetupStatementRows(const std::string& Folder, std::int32_t Count)
{
    CreateAdressenTable(Folder);
    FillAdressen(Folder, NumberedAdressen(Count));
}

// Several queries are run twice or in near variants, so that live and canned results of the same
// text stand side by side. In the compound queries the two halves overlap, for example at IDs 4
// and 5 for "ID < 6" and "ID > 3", which makes UNION and UNION ALL treat rows differently.
void StatementSelects(EquivalenceRun& Run)
{
    // One parameter set serves both the live and the canned run of the same query, so any
    // difference in the notes comes from the kind of result.
    StatementParams place;
    place.Text("Ort 1");
    StatementParams range;
    // Values are bound in the order of the question marks: BETWEEN 4 AND 9, both ends included.
    range.Integer(4).Integer(9);
    NoteStatement(Run, "SELECT ID, Name, Ort FROM Adressen", nullptr, true);
    NoteStatement(Run, "SELECT ID, Name FROM Adressen WHERE Ort = ? ORDER BY Name DESC", &place, true, true);
    NoteStatement(Run, "SELECT ID, Name FROM Adressen WHERE Ort = ? ORDER BY Name DESC", &place, false, true);
    NoteStatement(Run, "SELECT ID, Name, Ort FROM Adressen WHERE ID BETWEEN ? AND ?", &range, true, true);
    NoteStatement(Run, "SELECT Ort, COUNT(*) AS Anzahl, MAX(ID) AS Hoechste FROM Adressen GROUP BY Ort", nullptr,
                  false, true);
    NoteStatement(Run, "SELECT ID * 10 AS Zehnfach, UPPER(Name) AS Gross FROM Adressen WHERE ID <= 3", nullptr, true);
    NoteStatement(Run, "SELECT TOP 2 Name FROM Adressen ORDER BY ID DESC", nullptr, false);
    NoteStatement(Run, "SELECT Name FROM Adressen WHERE Fehlt = 1", nullptr, true);
    // The closing parenthesis is missing, so the note holds the error with its code, text, line
    // and column instead of rows.
    NoteStatement(Run, "SELECT Name FROM Adressen WHERE (ID = 1", nullptr, true);
    // Compound SELECTs: each merged query's rows in its result's order.
    for (const char* sql : {"SELECT Name, Ort FROM Adressen WHERE ID < 6 UNION SELECT Name, Ort FROM Adressen WHERE ID > 3",
                            "SELECT Ort FROM Adressen WHERE ID < 6 UNION ALL SELECT Ort FROM Adressen WHERE ID > 3",
                            "SELECT ID, Ort FROM Adressen EXCEPT SELECT ID, Ort FROM Adressen WHERE ID > 4",
                            "SELECT Ort FROM Adressen WHERE ID < 8 INTERSECT ALL SELECT Ort FROM Adressen WHERE ID > 2"})
        NoteStatement(Run, sql);
}

// Each statement works on what the ones before it left, so their order is part of the expected
// notes. IDs 20 and 30 lie above the ten rows of the setup and do not collide with them.
void StatementChanges(EquivalenceRun& Run)
{
    StatementParams row;
    row.Integer(20).Text("Neu").Text("Ort 9").Blob("Notiz über Parameter");
    NoteStatement(Run, "INSERT INTO Adressen (ID, Name, Ort, Notiz) VALUES (?, ?, ?, ?)", &row);
    // The same parameters again: ID 20 is now present, and the note records how a repeated key is
    // answered.
    NoteStatement(Run, "INSERT INTO Adressen (ID, Name, Ort, Notiz) VALUES (?, ?, ?, ?)", &row);
    StatementParams rename;
    // The first value fills SET, the second the WHERE clause; swapped, the statement would look
    // for the place "Umbenannt".
    rename.Text("Umbenannt").Text("Ort 1");
    NoteStatement(Run, "UPDATE Adressen SET Name = ? WHERE Ort = ?", &rename);
    // Both bounds are exclusive, so IDs 6 and 7 are the ones that match.
    NoteStatement(Run, "DELETE FROM Adressen WHERE ID > 5 AND ID < 8");
    // Two transactions in a row: the first names no tables and is rolled back, so ID 30 must be
    // absent from the SELECT below; the second names its table and is committed, so ID 2 must show
    // "Bonn".
    for (const char* sql : {"START TRANSACTION", "INSERT INTO Adressen (ID, Name) VALUES (30, 'weg')", "ROLLBACK",
                            "START TRANSACTION WITH Adressen", "UPDATE Adressen SET Ort = 'Bonn' WHERE ID = 2",
                            "COMMIT"}) {
        NoteStatement(Run, sql);
        // Asked after each statement, whatever its outcome, so the notes also show whether a
        // failed START or COMMIT left a transaction open.
        Run.Note(std::string("in transaction ") + (Run.Database().InTransaction() ? "yes" : "no"));
    }
    NoteStatement(Run, "SELECT ID, Name, Ort FROM Adressen ORDER BY ID");
    // Finds the row with ID 20 by the memo that was bound as a blob parameter, which shows that
    // its bytes arrived unchanged.
    NoteStatement(Run, "SELECT ID FROM Adressen WHERE Notiz = 'Notiz über Parameter'");
}

// Declining comes first because the second pass needs the table unaltered: had the declined ALTER
// already dropped Ort, the accepted one would start from another structure.
void StatementAlterWithDataLoss(EquivalenceRun& Run)
{
    for (const bool proceed : {false, true}) {
        Run.Try(std::string("alter, data loss ") + (proceed ? "accepted" : "declined"), [&] {
            // The statement manager lives inside the lambda, so it is gone before the SELECT below
            // uses the same database.
            TQUELDAStatementManager statement(Run.Database());
            statement.PrepareStatement("ALTER TABLE Adressen REDEFINE Name INTEGER, DROP Ort");
            // Continue and StopAsking are answers handed back by reference. Declining leaves both
            // false; accepting sets both, so one yes covers the losses that follow.
            statement.OnDataLost = [&](std::uint8_t Cause, const std::string& Context, bool& Continue,
                                       bool& StopAsking) {
                Run.Note("asked " + std::to_string(Cause) + " " + StatementScenarioMasked(Run, Context));
                Continue = proceed;
                StopAsking = proceed;
            };
            TQUELDACursor* result = nullptr;
            std::string plan;
            statement.ExecuteStatement(result, 0, {}, {}, false, plan, true, true, false);
        });
        // The star is needed here: after the accepted pass Ort is dropped, and a fixed column list
        // naming it would end in an error instead of showing the new structure.
        NoteStatement(Run, "SELECT * FROM Adressen ORDER BY ID");
    }
}

// The four statements run in turn on one table, each with a statement manager and handlers of its
// own, so the later ones see what the earlier ones wrote.
void StatementRepairAndVerify(EquivalenceRun& Run)
{
    for (const char* sql : {"VERIFY TABLE Adressen", "REPAIR TABLE Adressen FORCEINDEXREBUILD",
                            "UPGRADE TABLE Adressen", "OPTIMIZE TABLE Adressen"}) {
        Run.Try(sql, [&] {
            TQUELDAStatementManager statement(Run.Database());
            statement.PrepareStatement(sql);
            statement.OnLog = [&](const std::string& Line) { Run.Note("log " + StatementScenarioMasked(Run, Line)); };
            int steps = 0;
            // Calls are counted, but the note below says just "seen" or "none", so that the notes
            // do not depend on how finely progress is reported.
            statement.OnSteppedProgress = [&](const std::string&, std::uint16_t) { ++steps; };
            TQUELDACursor* result = nullptr;
            std::string plan;
            statement.ExecuteStatement(result, 0, {}, {}, false, plan, true, false, true);
            Run.Note(std::string("stepped progress ") + (steps > 0 ? "seen" : "none"));
        });
    }
    // The same check without SQL: RepairTable is called directly, with VerifyOnly set, on the
    // table the statements above have already worked on.
    Run.Try("verify through the table layer", [&] {
        TQUELDACursorDatabaseLink link(Run.Database());
        TQUELDARepairOptions options;
        options.VerifyOnly = true;
        options.OnLog = [&](const std::string& Line) { Run.Note("log " + StatementScenarioMasked(Run, Line)); };
        Run.Note(std::string("sound ") + (RepairTable(link, "Adressen", options) ? "yes" : "no"));
    });
}

// Makes a temporary folder the working folder while it lives (local runs
// only; the server resolves names in its database folder).
struct EquivalenceWorkingFolder {
    // Both members are built before this body runs, so the temporary folder exists by the time it
    // is entered. For a remote run the body returns early and FBefore stays empty, which tells the
    // destructor that there is nothing to undo.
    explicit EquivalenceWorkingFolder(bool Remote)
    {
        if (Remote)
            return;
        FBefore = std::filesystem::current_path();
        std::filesystem::current_path(FFolder.path());
    }
    // The old folder is restored here, before the members are destroyed, so the process has left
    // FFolder when its own destructor runs. Windows, for one, refuses to remove a folder that is
    // some process's working folder.
    ~EquivalenceWorkingFolder()
    {
        if (!FBefore.empty())
            std::filesystem::current_path(FBefore);
    }
    TempDir FFolder;
    std::filesystem::path FBefore;
};

// Two round trips through a text file: first by SQL with all columns and headers, then through
// cursors with two columns and no headers. Delimiter, header setting and formats must agree
// between an export and its import, as the file does not state them.
void StatementImportExport(EquivalenceRun& Run)
{
    NoteStatement(Run, "EXPORT TABLE Adressen TO \"adressen.csv\" DELIMITER ';' WITH HEADERS");
    NoteStatement(Run, "CREATE TABLE Kopie (ID INTEGER, Name VARCHAR(20), Ort VARCHAR(20), Notiz MEMO)");
    NoteStatement(Run, "IMPORT TABLE Kopie FROM \"adressen.csv\" DELIMITER ';' WITH HEADERS");
    NoteStatement(Run, "SELECT ID, Name, Ort FROM Kopie ORDER BY ID");
    Run.Try("export and import through cursors", [&] {
        // A local cursor takes a relative file name from the working
        // folder, as a program does; the run lends it a folder of its own
        // for the time of the export and import.
        EquivalenceWorkingFolder working(Run.Remote());
        TQUELDACursor& source = Run.Open("Adressen");
        // Each cursor supplies its own definitions of the first two fields: the source's list goes
        // to the export, the copy's list to the import.
        std::vector<const TQUELDAFieldDefinition*> fields{source.GetFieldDefinitionByPos(1),
                                                          source.GetFieldDefinitionByPos(2)};
        source.SetToBegin();
        ExportTable(source, "zwei.txt", ',', fields, "yyyy-mm-dd", "hh:mm", '.', false);
        TQUELDACursor& copy = Run.Open("Kopie");
        std::vector<const TQUELDAFieldDefinition*> copyFields{copy.GetFieldDefinitionByPos(1),
                                                              copy.GetFieldDefinitionByPos(2)};
        // Kopie still holds the rows of the SQL import; without this DELETE the count below would
        // mix both imports.
        NoteStatement(Run, "DELETE FROM Kopie");
        ImportTable(copy, "zwei.txt", ',', copyFields, "yyyy-mm-dd", "hh:mm", '.', false);
        // The rows were removed by a separate statement while this cursor was open, so it is
        // refreshed before its count is noted.
        copy.Refresh();
        Run.Note("imported " + std::to_string(copy.RecordCount()));
    });
    NoteStatement(Run, "SELECT ID, Name, Ort FROM Kopie ORDER BY ID");
    // No step of the scenario writes this file, so the outcome of a missing source is what gets
    // noted.
    NoteStatement(Run, "IMPORT TABLE Kopie FROM \"fehlt.csv\"");
}

// The rows travel through memory: the source is saved to a byte vector, which is then loaded into
// Kopie, a table with the same four columns.
void StatementStreams(EquivalenceRun& Run)
{
    NoteStatement(Run, "CREATE TABLE Kopie (ID INTEGER, Name VARCHAR(20), Ort VARCHAR(20), Notiz MEMO)");
    Run.Try("save and load a stream", [&] {
        TQUELDACursor& source = Run.Open("Adressen");
        const std::vector<std::uint8_t> stream = SaveToStream(source, 0);
        Run.Note("stream bytes " + std::to_string(stream.size()));
        TQUELDACursor& copy = Run.Open("Kopie");
        LoadFromStream(copy, stream.data(), static_cast<std::int32_t>(stream.size()), 0);
        Run.Note("loaded " + std::to_string(copy.RecordCount()));
        // Offers just the first 40 bytes of the stream. The inner Try gives this load a label of
        // its own, and the SELECTs below show what Kopie holds after it.
        Run.Try("load a cut stream", [&] { LoadFromStream(copy, stream.data(), 40, 0); });
    });
    NoteStatement(Run, "SELECT ID, Name, Ort FROM Kopie ORDER BY ID");
    NoteStatement(Run, "SELECT ID FROM Kopie WHERE Notiz = 'Notiz 2'");
}

// Backs the table up, damages the live data, then restores, so the last SELECT has to show the
// deleted rows again.
void StatementBackupAndRestore(EquivalenceRun& Run)
{
    // A local database names its file in its folder; the server takes
    // names inside the database's folder.
    const std::string file =
        Run.Remote() ? "daten.bkp" : AddTrailingBackslash(Run.Database().Directory()) + "daten.bkp";
    TQUELDADatabaseManager& database = Run.Database();
    // This handler sits on the run's database, not on a local statement, and so outlives the calls
    // here; it is taken off again after the restore. Lines logged during a backup are noted before
    // its "done" or "failed", since the call finishes before the note is written.
    database.OnLog = [&](const std::string& Line) { Run.Note("log " + StatementScenarioMasked(Run, Line)); };
    Run.Try("backup", [&] {
        Run.Note(std::string("backup ") + (database.Backup(file, "Sicherung", 6, {"Adressen"}, false, true) ? "done"
                                                                                                             : "failed"));
    });
    NoteStatement(Run, "DELETE FROM Adressen WHERE ID > 2");
    Run.Try("backup information", [&] {
        std::string description;
        // The time differs from run to run, so it is reduced to "dated" or "undated".
        double when = 0;
        std::vector<std::string> tables;
        const bool read = database.BackupInfo(file, description, when, tables);
        Run.Note(std::string("information ") + (read ? "read" : "unread") + " " + description + " " +
                 std::to_string(tables.size()) + (when > 0 ? " dated" : " undated"));
    });
    Run.Try("restore", [&] {
        Run.Note(std::string("restore ") + (database.Restore(file, {"Adressen"}, false, true) ? "done" : "failed"));
    });
    database.OnLog = nullptr;
    NoteStatement(Run, "SELECT ID, Name, Ort FROM Adressen ORDER BY ID");
}

// The stored field behind each column of a live result (what a locate or a
// filter by a column of the result looks up): a single "*", with and
// without alias, and a column list.
void StatementLiveResultColumns(EquivalenceRun& Run)
{
    for (const char* sql : {"SELECT * FROM Adressen", "SELECT a.* FROM Adressen a ORDER BY a.Name",
                            "SELECT Ort, ID FROM Adressen"}) {
        TQUELDAStatementManager statement(Run.Database());
        // Set before the statement is prepared. It is a wish: IsLiveResult tells after execution
        // what was really delivered.
        statement.SetWantLiveResult(true);
        statement.PrepareStatement(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, std::vector<const TQUELDAFieldDefinition*>{},
                                   TQUELDAParameterRecord{}, false, plan);
        Run.Note(std::string(sql) + (statement.IsLiveResult() ? ": live" : ": canned"));
        if (result == nullptr)
            continue;
        // The third query lists Ort before ID, so a column's place in the result differs from its
        // stored number: ID is the second column there but the first field of the table.
        for (const char* column : {"ID", "Ort"}) {
            const TQUELDAFieldDefinition* stored = result->GetPhysicalFieldDefinitionForFieldName(column);
            Run.Note(std::string("  ") + column + " -> " +
                     (stored != nullptr ? stored->FieldName + " " + std::to_string(stored->FieldNum) : "none"));
        }
    }
}

} // namespace

// Each entry joins a name, a setup that fills a folder and the function that then works on it. The
// row counts matter to the bodies: the data changes, for example, delete IDs 6 and 7 and so need
// more than five rows.
std::vector<EquivalenceScenario> StatementEquivalenceScenarios()
{
    const auto rows = [](std::int32_t Count) {
        // Count is captured by value, because the setup is called long after this outer lambda has
        // returned.
        return [Count](const std::string& Folder) { SetupStatementRows(Folder, Count); };
    };
    // Takes the folder itself, unlike rows, and is therefore listed below without a call. It gives
    // each row a memo made from its ID, which the search for "Notiz 2" in the stream scenario
    // relies on.
    const auto notes = [](const std::string& Folder) {
        CreateAdressenTable(Folder);
        std::vector<AdressenRow> filled = NumberedAdressen(6);
        for (AdressenRow& row : filled)
            row.Notiz = "Notiz " + std::to_string(row.ID);
        FillAdressen(Folder, filled);
    };
    return {
        {"LiveAndCannedSelectsWithParameters", rows(12), StatementSelects},
        {"LiveResultColumnsStandForTheirStoredFields", rows(3), StatementLiveResultColumns},
        {"DataChangesAndTransactions", rows(10), StatementChanges},
        {"AlterWithDataLoss", rows(5), StatementAlterWithDataLoss},
        {"RepairAndVerifyWithTheirLog", rows(25), StatementRepairAndVerify},
        {"ImportAndExport", rows(8), StatementImportExport},
        {"Streams", notes, StatementStreams},
        {"BackupAndRestore", rows(7), StatementBackupAndRestore},
    };
}

} // namespace kvx::test
