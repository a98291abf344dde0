// Crash safety of saving a SELECT result into a table: every file call of
// the save failed in turn, and the disk stopped at every write of it (a
// crash, the session opened again afterwards), leaves the table of that
// name as it was before the save or as the saved result, and no half-made
// table beside it.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <algorithm>
#include <functional>
#include <optional>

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

// Runs the SELECT, then the save, under the file system given when there
// is one (the SELECT itself reads through the file system in effect). The
// engine error of the save.
RaisedError SaveCrashSave(TQUELDADatabaseManager& database, FaultInjectingFileSystem* fs,
                          const std::function<void()>& armed = {})
{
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
            const RaisedError error = SaveCrashSave(database, nullptr, [&] {
                writesBefore = fs.Calls(SaveFaultOperation::Write);
                if (lost > 0)
                    fs.CrashAfterWrites(lost - 1);
            });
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

} // namespace
} // namespace kvx::test
