// Canned results and sorts in memory: a statement's result table keeps its
// files in memory up to the temporary-table bound and moves them to the
// disk beyond it. The rows, their order and the column types are the same
// whether a result lives on the disk from the start (bound 0), moves there
// while it is built (a small bound) or stays in memory; a result under the
// bound leaves no file in the private folder and syncs nothing; a failed
// move to the disk is reported and leaves no file behind.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordWrite.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WriteKillPoint.h"

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace kvx::test {
namespace {

constexpr int kRows = 1500;
// Small enough that every result of more than a few rows moves to the disk.
constexpr std::int64_t kSmallBound = 200 * 1024;

// One result as texts: its column types and names, then its rows forwards,
// then its rows backwards, then its count.
struct ResultShape {
    std::vector<std::string> Columns;
    std::vector<SelectRow> Forwards;
    std::vector<SelectRow> Backwards;
    std::int32_t Count = 0;
    bool operator==(const ResultShape&) const = default;
};

class ResultMemory : public PrivateResultTest {
protected:
    void SetUp() override
    {
        PrivateResultTest::SetUp();
        std::vector<SelectRow> rows;
        for (int k = 0; k < kRows; ++k) {
            const std::string town = k % 7 == 3 ? "NULL" : "Ort " + std::to_string(k % 40);
            const std::string note = k % 5 == 0 ? "NULL" : "Notiz " + std::to_string(k) + std::string(k % 300, 'n');
            rows.push_back({std::to_string(k), "Name " + std::to_string((k * 7919) % kRows) + std::string(120, '.'),
                            town, note});
        }
        MakeTable("P",
                  {{"k", QUELDA_TYPE_INTEGER, 0, true},
                   {"name", QUELDA_TYPE_STRING, 200},
                   {"ort", QUELDA_TYPE_STRING, 40},
                   {"notiz", QUELDA_TYPE_BLOB, 0, false, 22}},
                  rows);
        MakeTable("Q", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"ort", QUELDA_TYPE_STRING, 40}},
                  {{"1", "Ort 1"}, {"2", "Ort 2"}, {"3", "Ort 99"}, {"4", "NULL"}});
    }
    ResultShape Shape(const std::string& sql)
    {
        ResultShape shape;
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        if (!result)
            return shape;
        for (std::uint16_t n = 1; n <= result->FieldCount(); ++n) {
            const TQUELDAFieldDefinition& def = *result->GetFieldDefinition(n);
            if (!def.Hidden)
                shape.Columns.push_back(def.FieldName + ":" + std::to_string(def.DataType) + "/" +
                                        std::to_string(def.DataSize));
        }
        shape.Forwards = CursorRows(*result);
        shape.Count = result->RecordCount();
        shape.Backwards = CursorRows(*result, true);
        return shape;
    }

    // The result with the files on the disk from the start; the small bound
    // from then on.
    ResultShape OnDiskThenSmallBound(const std::string& sql)
    {
        SetBound(0);
        const ResultShape shape = Shape(sql);
        last_.reset();
        SetBound(kSmallBound);
        return shape;
    }
};

const char* const kStatements[] = {
    "SELECT k, name FROM P ORDER BY name",
    "SELECT k, ort FROM P ORDER BY ort DESC, k",
    "SELECT ort, COUNT(*), SUM(k), MIN(name) FROM P GROUP BY ort",
    "SELECT ort, COUNT(*) AS n FROM P GROUP BY ort HAVING COUNT(*) > 30 ORDER BY n DESC, ort",
    "SELECT DISTINCT ort FROM P",
    "SELECT ort FROM P UNION SELECT ort FROM Q",
    "SELECT ort FROM P UNION ALL SELECT ort FROM Q ORDER BY ort",
    "SELECT ort FROM Q INTERSECT SELECT ort FROM P",
    "SELECT k, notiz FROM P WHERE k < 400 ORDER BY k DESC",
    "SELECT k, notiz, ort FROM P WHERE notiz IS NULL OR ort IS NULL",
    "SELECT P.k, Q.k, P.name FROM P, Q WHERE P.ort = Q.ort ORDER BY P.name",
    "SELECT k, UPPER(name) AS gross FROM P WHERE k BETWEEN 100 AND 1100",
    "SELECT COUNT(*), AVG(k) FROM P",
};

TEST_F(ResultMemory, ResultsAreTheSameOnDiskSpilledAndInMemory)
{
    for (const char* sql : kStatements) {
        SCOPED_TRACE(sql);
        SetBound(0);
        const ResultShape onDisk = Shape(sql);
        ASSERT_FALSE(onDisk.Columns.empty());
        SetBound(kSmallBound);
        const ResultShape spilled = Shape(sql);
        SetBound(64LL * 1024 * 1024);
        const ResultShape inMemory = Shape(sql);
        EXPECT_EQ(spilled, onDisk);
        EXPECT_EQ(inMemory, onDisk);
        last_.reset();
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{}) << "the result's files go with it";
    }
}

TEST_F(ResultMemory, AResultUnderTheBoundLeavesNoFileAndSyncsNothing)
{
    const std::string sql = "SELECT k, name, notiz FROM P ORDER BY name";
    SetBound(64LL * 1024 * 1024);
    // (The first statement makes the private folder's lock file.)
    Shape(sql);
    last_.reset();
    {
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        const ResultShape shape = Shape(sql);
        EXPECT_EQ(shape.Count, kRows);
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{}) << "nothing of the open result on the disk";
        using Op = FaultInjectingFileSystem::Operation;
        for (Op op : {Op::Create, Op::Write, Op::Flush, Op::Delete, Op::Rename, Op::SyncFolder})
            EXPECT_EQ(counting.Calls(op), 0) << static_cast<int>(op);
    }
    // Beyond the bound the same result lives in the private folder while it
    // is open, never synced, and goes when it is closed.
    SetBound(kSmallBound);
    {
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        EXPECT_EQ(Shape(sql).Count, kRows);
        EXPECT_FALSE(PrivateFiles().empty());
        EXPECT_GT(counting.Calls(FaultInjectingFileSystem::Operation::Write), 0);
        EXPECT_EQ(counting.Calls(FaultInjectingFileSystem::Operation::Flush), 0);
        last_.reset();
    }
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
}

TEST_F(ResultMemory, AFailedMoveToTheDiskIsReportedAndLeavesNoFile)
{
    const std::string sql = "SELECT k, name, notiz FROM P ORDER BY name DESC";
    const ResultShape expected = OnDiskThenSmallBound(sql);
    using Op = FaultInjectingFileSystem::Operation;
    int failures = 0;
    for (Op op : {Op::Open, Op::Write, Op::Read, Op::Truncate}) {
        for (int nth = 1;; nth += nth < 8 ? 1 : 101) {
            SCOPED_TRACE(static_cast<int>(op));
            SCOPED_TRACE(nth);
            FaultInjectingFileSystem faults(DefaultFileSystem());
            ScopedFileSystem scope(faults);
            faults.FailCall(op, nth);
            ResultShape shape;
            const RaisedError error = Raised([&] { shape = Shape(sql); });
            const bool failed = faults.Calls(op) >= nth;
            if (error.Code != 0) {
                ++failures;
                EXPECT_TRUE(failed) << "an error only where a call failed: " << error.Text;
            } else if (!failed) {
                EXPECT_EQ(shape, expected);
            }
            last_.reset();
            EXPECT_EQ(PrivateFiles(), std::vector<std::string>{}) << "no part of a result stays behind";
            if (!failed)
                break;
        }
    }
    EXPECT_GT(failures, 0);
    // The statement runs as before once the file system works again.
    EXPECT_EQ(Shape(sql), expected);
}

TEST_F(ResultMemory, AKilledSpillLeavesTheTableAndTheNextResultWhole)
{
    const std::string sql = "SELECT k, name, notiz FROM P ORDER BY name";
    const ResultShape expected = OnDiskThenSmallBound(sql);
    // Killed at its first writes, half-way and at its last write.
    int writes = 0;
    {
        WriteKillPoint counting(DefaultFileSystem(), 0, nullptr);
        ScopedFileSystem scope(counting);
        Shape(sql);
        last_.reset();
        writes = counting.Writes();
    }
    ASSERT_GT(writes, 5);
    for (int nth : {1, 5, writes / 2, writes}) {
        SCOPED_TRACE(nth);
        const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
            WriteKillPoint kill(DefaultFileSystem(), nth, reached);
            ScopedFileSystem scope(kill);
            Shape(sql);
        });
        EXPECT_TRUE(killed);
        // The child's half-written result is a file of its own name in the
        // private folder; a new statement takes another name.
        EXPECT_EQ(Shape(sql), expected);
        last_.reset();
    }
    SetBound(64LL * 1024 * 1024);
    EXPECT_EQ(Shape("SELECT COUNT(*) FROM P").Forwards, (std::vector<SelectRow>{{std::to_string(kRows)}}));
}

// Two processes whose sessions share one private folder (as where a book's
// folder is given as the private one), each holding results on the disk:
// every result's files take a name that no file of the other process has,
// also while the folder's listing is kept (the folder unchanged for a
// while) and looked up by name, and every result keeps its rows.
TEST_F(ResultMemory, ResultsOfTwoProcessesInOneFolderTakeNamesOfTheirOwn)
{
    SetBound(0); // every result on the disk from its creation
    const std::vector<std::string> statements = {"SELECT k, ort FROM Q ORDER BY ort DESC",
                                                 "SELECT k FROM Q WHERE k > 1", "SELECT COUNT(*) FROM P"};
    using Held = std::vector<std::unique_ptr<TQUELDAStatementManager>>;
    const auto runAll = [&](TQUELDADatabaseManager& db, Held& held) {
        std::vector<std::vector<SelectRow>> rows;
        for (const std::string& sql : statements) {
            held.push_back(std::make_unique<TQUELDAStatementManager>(db));
            held.back()->PrepareStatement(sql);
            TQUELDACursor* result = nullptr;
            std::string plan;
            held.back()->ExecuteStatement(result, 0, {}, {}, false, plan);
            rows.push_back(result ? CursorRows(*result) : std::vector<SelectRow>{});
        }
        return rows;
    };
    // The folder seen as last changed a minute ago: its listing is kept.
    const auto ageFolder = [&] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const timespec times[2] = {now, {now.tv_sec - 60, 0}};
        return ::utimensat(AT_FDCWD, private_.c_str(), times, 0) == 0;
    };
    const std::string dataExtension = GetEngineManager().Settings().DataTempExtension;
    const auto resultFiles = [&] {
        std::size_t count = 0;
        for (const std::string& name : PrivateFiles())
            count += name.size() > dataExtension.size() &&
                     name.compare(name.size() - dataExtension.size(), std::string::npos, dataExtension) == 0;
        return count;
    };

    Held mine;
    const std::vector<std::vector<SelectRow>> expected = runAll(*db_, mine);
    ASSERT_EQ(expected.size(), statements.size());
    EXPECT_EQ(expected[1], (std::vector<SelectRow>{{"2"}, {"3"}, {"4"}}));
    ASSERT_EQ(resultFiles(), statements.size());
    ASSERT_TRUE(ageFolder());
    Held* theirs = nullptr; // the child's, held until it is let go
    ChildProcess child(
        [&] {
            auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
            session->SetPrivateDirectory(private_);
            auto* db = static_cast<TQUELDADatabaseManager*>(
                session->OpenDatabase("Adressen", dir_.path(), false, false, false));
            theirs = new Held;
            if (runAll(*db, *theirs) != expected)
                return 'R';
            if (!ageFolder())
                return 'A';
            return runAll(*db, *theirs) == expected ? 'k' : 'R';
        },
        [&] { delete theirs; });
    EXPECT_EQ(child.Report(), 'k');
    EXPECT_EQ(resultFiles(), 3 * statements.size());
    // And this process's next results pass over the other's files.
    ASSERT_TRUE(ageFolder());
    EXPECT_EQ(runAll(*db_, mine), expected);
    EXPECT_EQ(resultFiles(), 4 * statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        SCOPED_TRACE(statements[i]);
        ASSERT_NE(mine[i]->ResultCursor(), nullptr);
        EXPECT_EQ(CursorRows(*mine[i]->ResultCursor()), expected[i]);
    }
    EXPECT_TRUE(child.Finish());
    mine.clear();
    EXPECT_EQ(resultFiles(), 0u) << "each process's results went with it";
}

} // namespace
} // namespace kvx::test
