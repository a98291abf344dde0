// Crash safety of putting a SELECT result into a table, by saving the
// result and by SELECT ... INTO: every file call of it failed in turn, the
// disk stopped at every write of it (a crash, the session opened again
// afterwards) and the process killed at its file calls, leaves the table of
// that name as it was before or as the whole result, never an empty or
// half-filled one, and no half-made table beside it.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/managers/DatabaseManager.h"

#include "tests/support/FileCallKillPoint.h"
#include "tests/support/FolderEntryRenameFailure.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

using SaveFaultOperation = FaultInjectingFileSystem::Operation;

const std::vector<std::string> SaveCrashOld{"1", "2", "3"};

std::vector<std::string> SaveCrashNew()
{
    std::vector<std::string> rows;
    for (int i = 100; i < 130; ++i)
        rows.push_back(std::to_string(i));
    return rows;
}

// Kopie holds the old rows, Viele the rows the save writes into Kopie.
void SaveCrashFill(TQUELDADatabaseManager& database)
{
    ExecuteSql(database, "CREATE TABLE Kopie (a INTEGER)");
    ExecuteSql(database, "CREATE TABLE Viele (a INTEGER)");
    ExecuteSql(database, "START TRANSACTION");
    for (const std::string& a : SaveCrashOld)
        ExecuteSql(database, "INSERT INTO Kopie VALUES (" + a + ")");
    for (const std::string& a : SaveCrashNew())
        ExecuteSql(database, "INSERT INTO Viele VALUES (" + a + ")");
    ExecuteSql(database, "COMMIT");
}

std::vector<std::string> SaveCrashTables(TQUELDADatabaseManager& database)
{
    std::vector<std::string> names;
    database.ListTableNames(names);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SaveCrashRows(TQUELDADatabaseManager& database)
{
    std::vector<std::string> rows = StoredRows(database, "Kopie");
    std::sort(rows.begin(), rows.end());
    return rows;
}

// How a result gets into its table: saved after the SELECT ran, or made
// by the SELECT itself (SELECT ... INTO).
enum class TResultWay { Save, Into };

// Runs the SELECT, then the save, under the file system given when there
// is one (the SELECT itself reads through the file system in effect). The
// engine error of the save. SELECT ... INTO runs whole under it.
RaisedError SaveCrashSave(TQUELDADatabaseManager& database, FaultInjectingFileSystem* fs,
                          const std::function<void()>& armed = {}, TResultWay way = TResultWay::Save)
{
    if (way == TResultWay::Into) {
        std::optional<ScopedFileSystem> scope;
        if (fs)
            scope.emplace(*fs);
        if (armed)
            armed();
        return Raised([&] { ExecuteSql(database, "SELECT a INTO Kopie FROM Viele"); });
    }
    TQUELDAStatementManager statement(database);
    statement.PrepareStatement("SELECT a FROM Viele");
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, {}, {}, false, plan);
    std::optional<ScopedFileSystem> scope;
    if (fs)
        scope.emplace(*fs);
    if (armed)
        armed();
    return Raised([&] { statement.SaveResultToTable("", "Kopie"); });
}

class SaveResultFaults : public ::testing::Test {
protected:
    SaveResultFaults()
    {
        if (!GetEngineManager().Initialized())
            GetEngineManager().Initialize("quelda.lck");
    }
};

TEST_F(SaveResultFaults, AFailedFileCallLeavesTheOldTableOrTheSavedOne)
{
    std::vector<std::string> saved = SaveCrashNew();
    std::sort(saved.begin(), saved.end());
    const SaveFaultOperation operations[] = {SaveFaultOperation::Create, SaveFaultOperation::Write,
                                             SaveFaultOperation::Flush,  SaveFaultOperation::Truncate,
                                             SaveFaultOperation::Rename, SaveFaultOperation::SyncFolder};
    const int maxRounds = LongRunCount(12, 1000);
    for (const SaveFaultOperation op : operations) {
        int calls = 0;
        // Round 0 counts the calls; later rounds fail one of them each.
        for (int nth = 0; nth == 0 || nth <= calls;) {
            SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + ", call " + std::to_string(nth));
            TempDir dir;
            TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
            session.SetPrivateDirectory(dir.path() + "/");
            auto& database =
                static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("S", dir.path(), false, false, false));
            SaveCrashFill(database);
            const std::vector<std::string> tablesBefore = SaveCrashTables(database);
            FaultInjectingFileSystem fs(DefaultFileSystem());
            if (nth > 0)
                fs.FailCall(op, nth, EIO);
            const RaisedError error = SaveCrashSave(database, &fs);
            if (nth == 0) {
                ASSERT_EQ(error.Code, 0) << error.Text;
                calls = fs.Calls(op);
            }
            const std::vector<std::string> rows = SaveCrashRows(database);
            if (error.Code == 0) {
                EXPECT_EQ(rows, saved);
            } else {
                EXPECT_TRUE(rows == SaveCrashOld || rows == saved) << error.Text;
            }
            EXPECT_EQ(SaveCrashTables(database), tablesBefore) << error.Text;
            // The calls are tried all in a short run's stride, every one in
            // a long run.
            nth += std::max(1, calls / maxRounds);
        }
    }
}

TEST_F(SaveResultFaults, ACrashDuringTheSaveLeavesTheOldTableOrTheSavedOne)
{
    std::vector<std::string> saved = SaveCrashNew();
    std::sort(saved.begin(), saved.end());
    for (const TResultWay way : {TResultWay::Save, TResultWay::Into}) {
        SCOPED_TRACE(way == TResultWay::Save ? "saved" : "selected into");
        int writes = 0;
        const int maxRounds = LongRunCount(16, 1000);
        for (int lost = 0; lost == 0 || lost <= writes;) {
            SCOPED_TRACE("writes before the crash: " + std::to_string(lost - 1));
            TempDir dir;
            {
                // The whole process runs on the file system that stops; the
                // session closes on it too, after the crash.
                FaultInjectingFileSystem fs(DefaultFileSystem());
                ScopedFileSystem scope(fs);
                TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
                session.SetPrivateDirectory(dir.path() + "/");
                auto& database =
                    static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("S", dir.path(), false, false, false));
                SaveCrashFill(database);
                int writesBefore = 0;
                const RaisedError error = SaveCrashSave(
                    database, nullptr,
                    [&] {
                        writesBefore = fs.Calls(SaveFaultOperation::Write);
                        if (lost > 0)
                            fs.CrashAfterWrites(lost - 1);
                    },
                    way);
                if (lost == 0) {
                    ASSERT_EQ(error.Code, 0) << error.Text;
                    writes = fs.Calls(SaveFaultOperation::Write) - writesBefore;
                    ASSERT_GT(writes, 0);
                }
            }
            // Opened again: what the disk holds.
            TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
            session.SetPrivateDirectory(dir.path() + "/");
            auto& database =
                static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("S", dir.path(), false, false, false));
            const std::vector<std::string> rows = SaveCrashRows(database);
            EXPECT_TRUE(rows == SaveCrashOld || rows == saved);
            if (lost == 0) {
                EXPECT_EQ(rows, saved);
            }
            lost += std::max(1, writes / maxRounds);
        }
    }
}

// The save and SELECT ... INTO cut at every file call: EIO (also at a
// file-status call, the reading of a folder and a read), and a process
// killed right before each call; into a table that exists and into a new
// one, from a result with a memo. Afterwards, in a fresh session, the table
// is as before (an error other than 9219) or the whole result (no error, or
// 9219: made, but maybe not on the disk) and passes the engine's verify,
// every other table is as it was, and the folder holds the tables' files
// and nothing else (no table of a scratch name, no staged file, no scratch
// folder). What the statement tells names the table.
struct TSaveCut {
    const char* Name;
    std::string Target; // "Kopie" exists before the save, "Neu" does not
    TResultWay Way;
};

const TSaveCut SaveCuts[] = {{"saved over an existing table", "Kopie", TResultWay::Save},
                             {"saved as a new table", "Neu", TResultWay::Save},
                             {"selected into an existing table", "Kopie", TResultWay::Into},
                             {"selected into a new table", "Neu", TResultWay::Into}};

void SaveCutFill(TQUELDADatabaseManager& database)
{
    ExecuteSql(database, "CREATE TABLE Kopie (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    ExecuteSql(database, "CREATE INDEX ByName ON Kopie (Name)");
    ExecuteSql(database, "CREATE TABLE Viele (ID INTEGER, Name VARCHAR(20), Notiz MEMO, PRIMARY KEY (ID))");
    ExecuteSql(database, "START TRANSACTION");
    for (int id = 1; id <= 3; ++id)
        ExecuteSql(database, "INSERT INTO Kopie VALUES (" + std::to_string(id) + ", 'alt')");
    for (int id = 100; id < 110; ++id)
        ExecuteSql(database, "INSERT INTO Viele VALUES (" + std::to_string(id) + ", 'neu', 'Notiz " +
                                 std::to_string(id) + "')");
    ExecuteSql(database, "COMMIT");
}

std::unique_ptr<TQUELDASessionManager> SaveCutSession(const TempDir& dir)
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    session->SetPrivateDirectory(dir.path() + "/");
    return session;
}

TQUELDADatabaseManager& SaveCutDatabase(TQUELDASessionManager& session, const TempDir& dir)
{
    return static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("S", dir.path(), false, false, false));
}

// The engine's verify of a closed table: "" when sound, else its log.
std::string SaveCutVerify(TQUELDADatabaseManager& database, const std::string& table)
{
    TQUELDACursorDatabaseLink link(database);
    TQUELDARepairOptions options;
    options.VerifyOnly = true;
    std::string log;
    options.OnLog = [&](const std::string& line) { log += line + "\n"; };
    return RepairTable(link, table, options) ? std::string() : " verify failed: " + log;
}

// The tables with their rows and the files of the folder, as a fresh
// session finds them (its opening finishes or removes what a cut left).
std::string SaveCutState(const TempDir& dir)
{
    auto session = SaveCutSession(dir);
    TQUELDADatabaseManager& database = SaveCutDatabase(*session, dir);
    std::string state;
    for (const std::string& table : SaveCrashTables(database)) {
        state += table + ":";
        for (const std::string& row : StoredRows(database, table))
            state += " " + row;
        state += SaveCutVerify(database, table) + "\n";
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // Beside the tables only the lock file, the change counters and
        // empty journals; of folders only the engine's scratch folders
        // count (none may be left).
        if (entry.is_directory() ? !name.starts_with(".kvx-")
                                 : !entry.is_regular_file() || name == "quelda.lck" || name == "kvx-changes.shm" ||
                                       (name.ends_with(".jnl") && entry.file_size() == 0))
            continue;
        files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& name : files)
        state += name + " ";
    return state;
}

// Makes the tables in `dir`, runs the SELECT and saves its result into the
// cut's table with `fs` active over the save alone (`armed` runs just
// before it); the save's error.
RaisedError SaveCutRun(const TempDir& dir, const TSaveCut& cut, FileSystem* fs, const std::function<void()>& armed)
{
    auto session = SaveCutSession(dir);
    TQUELDADatabaseManager& database = SaveCutDatabase(*session, dir);
    if (cut.Way == TResultWay::Into) {
        std::optional<ScopedFileSystem> scope;
        if (fs != nullptr)
            scope.emplace(*fs);
        armed();
        return Raised([&] { ExecuteSql(database, "SELECT ID, Name, Notiz INTO " + cut.Target + " FROM Viele"); });
    }
    TQUELDAStatementManager statement(database);
    statement.PrepareStatement("SELECT ID, Name, Notiz FROM Viele");
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, {}, {}, false, plan);
    std::optional<ScopedFileSystem> scope;
    if (fs != nullptr)
        scope.emplace(*fs);
    armed();
    return Raised([&] { statement.SaveResultToTable("", cut.Target); });
}

void SaveCutPrepare(const TempDir& dir)
{
    auto session = SaveCutSession(dir);
    SaveCutFill(SaveCutDatabase(*session, dir));
}

TEST_F(SaveResultFaults, EveryFailedFileCallLeavesTheTableOldOrSavedAndNoOtherTable)
{
    const SaveFaultOperation operations[] = {
        SaveFaultOperation::Open,   SaveFaultOperation::Create,     SaveFaultOperation::Read,
        SaveFaultOperation::Write,  SaveFaultOperation::Size,       SaveFaultOperation::Truncate,
        SaveFaultOperation::Flush,  SaveFaultOperation::Delete,     SaveFaultOperation::Rename,
        SaveFaultOperation::SyncFolder, SaveFaultOperation::Stat,   SaveFaultOperation::List};
    const int maxRounds = LongRunCount(16, 100000);
    for (const TSaveCut& cut : SaveCuts) {
        SCOPED_TRACE(cut.Name);
        std::string before;
        std::string after;
        std::map<SaveFaultOperation, int> calls;
        {
            TempDir dir;
            SaveCutPrepare(dir);
            before = SaveCutState(dir);
            FaultInjectingFileSystem counting(DefaultFileSystem());
            std::map<SaveFaultOperation, int> start;
            const RaisedError error = SaveCutRun(dir, cut, &counting, [&] {
                for (const SaveFaultOperation op : operations)
                    start[op] = counting.Calls(op);
            });
            ASSERT_EQ(error.Code, 0) << error.Text;
            for (const SaveFaultOperation op : operations)
                calls[op] = counting.Calls(op) - start[op];
            after = SaveCutState(dir);
            ASSERT_NE(before, after);
        }
        for (const SaveFaultOperation op : operations) {
            for (int nth = 1; nth <= calls[op]; nth += std::max(1, calls[op] / maxRounds)) {
                SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(calls[op]) + " of operation " +
                             std::to_string(static_cast<int>(op)) + " failed");
                TempDir dir;
                SaveCutPrepare(dir);
                FaultInjectingFileSystem failing(DefaultFileSystem());
                const RaisedError error = SaveCutRun(dir, cut, &failing, [&] { failing.FailCall(op, nth); });
                const std::string state = SaveCutState(dir);
                if (error.Code == 0 || error.Code == QUELDA_NOTDURABLE)
                    EXPECT_EQ(state, after) << error.Text;
                else
                    EXPECT_EQ(state, before) << error.Text;
                // A SELECT ... INTO that cannot read its source names that.
                if (error.Code != 0)
                    EXPECT_TRUE(error.Text.find("'" + cut.Target + "'") != std::string::npos ||
                                (cut.Way == TResultWay::Into && error.Text.find("'Viele'") != std::string::npos))
                        << error.Text;
            }
        }
    }
}

TEST_F(SaveResultFaults, AProcessKilledAtAnyFileCallLeavesTheTableOldOrSavedAndNoOtherTable)
{
    for (const TSaveCut& cut : SaveCuts) {
        SCOPED_TRACE(cut.Name);
        std::string before;
        std::string after;
        int total = 0;
        {
            TempDir dir;
            SaveCutPrepare(dir);
            before = SaveCutState(dir);
            FileCallKillPoint counting(DefaultFileSystem(), 0);
            int start = 0;
            const RaisedError error = SaveCutRun(dir, cut, &counting, [&] { start = counting.Calls(); });
            ASSERT_EQ(error.Code, 0) << error.Text;
            total = counting.Calls() - start;
            after = SaveCutState(dir);
        }
        for (const int nth : SpreadPoints(total, 24)) {
            SCOPED_TRACE("killed before file call " + std::to_string(nth) + " of " + std::to_string(total));
            TempDir dir;
            SaveCutPrepare(dir);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                FileCallKillPoint killing(DefaultFileSystem(), nth);
                SaveCutRun(dir, cut, &killing, [] {});
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
            const std::string state = SaveCutState(dir);
            EXPECT_TRUE(state == before || state == after) << state;
        }
    }
}

// The scratch folder the result is built in cannot take its name (EIO):
// the statement fails before anything changes, told of the table it was
// for with what the system said, and leaves everything as it was.
TEST_F(SaveResultFaults, AScratchFolderThatCannotBeMadeIsToldOfTheTable)
{
    for (const TSaveCut& cut : SaveCuts) {
        SCOPED_TRACE(cut.Name);
        TempDir dir;
        SaveCutPrepare(dir);
        const std::string before = SaveCutState(dir);
        FolderEntryRenameFailure failing(DefaultFileSystem());
        const RaisedError error = SaveCutRun(dir, cut, &failing, [] {});
        EXPECT_EQ(error.Code, QUELDA_OSUNKNOWN);
        EXPECT_EQ(error.Text, "QUELDA Engine Error # 11047 An unknown operating system error 5 (Input/output error) "
                              "occurred with the table or backup file '" +
                                  cut.Target + "'");
        EXPECT_EQ(SaveCutState(dir), before);
    }
}

} // namespace
} // namespace kvx::test
