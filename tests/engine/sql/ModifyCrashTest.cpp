// Crash safety of the data changes: an UPDATE killed part-way leaves the
// rows of its intermediate commits and nothing else; a failed file call
// during an UPDATE or DELETE leaves the table as before or after it.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/engine/storage/maintenance/KilledChild.h"

#include <algorithm>

namespace kvx::test {
namespace {

class ModifyCrash : public SqlTest {};

// A table of `count` rows N = 1 .. count with S = 'alt'.
void ModifyCrashFill(TQUELDADatabaseManager& database, int count)
{
    ExecuteSql(database, "CREATE TABLE T (N INTEGER, S VARCHAR(10), PRIMARY KEY (N))");
    for (int n = 1; n <= count; ++n)
        ExecuteSql(database, "INSERT INTO T VALUES (" + std::to_string(n) + ", 'alt')");
}

std::int64_t ModifyCrashCount(const std::vector<std::string>& rows, const std::string& suffix)
{
    return std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
        return row.size() >= suffix.size() && row.compare(row.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

TEST_F(ModifyCrash, KilledUpdateKeepsItsIntermediateCommitsOnly)
{
    ModifyCrashFill(*db_, 12);
    const std::string folder = dir_.path();
    const bool killed = KillChildWhenReached([&folder](const std::function<void()>& reached) {
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto& database = static_cast<TQUELDADatabaseManager&>(
            *session.OpenDatabase("Kind", folder, false, false, false));
        TQUELDAStatementManager statement(database);
        statement.OnAbortProgress = [&](std::uint16_t percent, bool&) {
            if (percent >= 50 && percent < 100)
                reached();
        };
        statement.PrepareStatement("UPDATE T SET S = 'neu' COMMIT INTERVAL 4");
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
    });
    ASSERT_TRUE(killed);
    const std::vector<std::string> rows = StoredRows(*db_, "T");
    ASSERT_EQ(rows.size(), 12u);
    const std::int64_t changed = ModifyCrashCount(rows, "|neu");
    EXPECT_EQ(changed + ModifyCrashCount(rows, "|alt"), 12);
    EXPECT_EQ(changed % 4, 0);
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, 12);
    // The table takes further changes.
    EXPECT_EQ(ExecuteSql(*db_, "UPDATE T SET S = 'neu' WHERE S = 'alt'"), 12 - changed);
}

// Every write of an UPDATE and of a DELETE failed in turn: the statement
// raises, and the table holds its rows from before the statement (one
// commit: the interval is larger than the rows), or it succeeded whole.
TEST(ModifyFailedCalls, AFailedWriteLeavesTheTableBeforeOrAfterTheStatement)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    struct FailedCallCase {
        const char* Sql;
        std::vector<std::string> After;
    };
    const FailedCallCase cases[] = {
        {"UPDATE T SET S = 'neu' WHERE N > 1", {"1|alt", "2|neu", "3|neu", "4|neu"}},
        {"DELETE FROM T WHERE N < 4", {"4|alt"}},
    };
    const std::vector<std::string> before{"1|alt", "2|alt", "3|alt", "4|alt"};
    for (const FailedCallCase& c : cases) {
        int writes = 0;
        // Round 0 counts the writes; round n fails the nth of them.
        for (int nth = 0; nth == 0 || nth <= writes; ++nth) {
            SCOPED_TRACE(std::string(c.Sql) + ", write " + std::to_string(nth));
            TempDir dir;
            TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
            auto& database =
                static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("F", dir.path(), false, false, false));
            ModifyCrashFill(database, 4);
            RaisedError error;
            {
                FaultInjectingFileSystem fs(DefaultFileSystem());
                ScopedFileSystem scope(fs);
                if (nth > 0)
                    fs.FailCall(FaultInjectingFileSystem::Operation::Write, nth, EIO);
                error = ExecuteSqlError(database, c.Sql);
                if (nth == 0) {
                    writes = fs.Calls(FaultInjectingFileSystem::Operation::Write);
                    ASSERT_EQ(error.Code, 0) << error.Text;
                    ASSERT_GT(writes, 0);
                }
            }
            const std::vector<std::string> rows = StoredRows(database, "T");
            if (error.Code == 0) {
                EXPECT_EQ(rows, c.After);
            } else {
                EXPECT_TRUE(rows == before || rows == c.After) << error.Text;
            }
        }
    }
}

} // namespace
} // namespace kvx::test
