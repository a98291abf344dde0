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
#include "tests/engine/sql/ExecuteSupport.h"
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

constexpr int kResultMemoryRows = 1500;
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
        for (int k = 0; k < kResultMemoryRows; ++k) {
            const std::string town = k % 7 == 3 ? "NULL" : "Ort " + std::to_string(k % 40);
            const std::string note = k % 5 == 0 ? "NULL" : "Notiz " + std::to_string(k) + std::string(k % 300, 'n');
            rows.push_back({std::to_string(k), "Name " + std::to_string((k * 7919) % kResultMemoryRows) + std::string(120, '.'),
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
        EXPECT_EQ(shape.Count, kResultMemoryRows);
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
        EXPECT_EQ(Shape(sql).Count, kResultMemoryRows);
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
    EXPECT_EQ(Shape("SELECT COUNT(*) FROM P").Forwards, (std::vector<SelectRow>{{std::to_string(kResultMemoryRows)}}));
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

// A result held in memory is emptied and kept when its statement goes, and
// the next result of the same shape takes it: that result shows its own
// rows alone (fewer, more, none) in its own order, while a result still
// open keeps its table and its rows, and a result of another shape makes a
// table of its own.
TEST_F(ResultMemory, AKeptResultTableIsTakenEmptyByTheNextResultOfItsShape)
{
    struct Case {
        const char* First;  // run and dropped: its table is kept
        const char* Second; // the same shape: takes the kept table
    };
    const Case cases[] = {
        {"SELECT k, name FROM P WHERE k < 900 ORDER BY name", "SELECT k, name FROM P WHERE k < 4 ORDER BY name"},
        {"SELECT k, ort FROM P WHERE k < 3", "SELECT k, ort FROM P WHERE k BETWEEN 500 AND 1400"},
        {"SELECT ort, COUNT(*) FROM P GROUP BY ort", "SELECT ort, COUNT(*) FROM P WHERE k > 1400 GROUP BY ort"},
        {"SELECT DISTINCT ort FROM P", "SELECT DISTINCT ort FROM P WHERE k = -1"},
        {"SELECT k, ort FROM Q ORDER BY ort DESC", "SELECT k, ort FROM Q WHERE k > 2 ORDER BY ort DESC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Second);
        SetBound(0);
        const ResultShape expected = Shape(c.Second);
        last_.reset();
        SetBound(64LL * 1024 * 1024);
        Shape(c.First);
        TQUELDADatabaseManager& results = *last_->QueryManager()->FResultDatabaseManager;
        const std::string firstTable = last_->ResultCursor()->TableName();
        const std::size_t kept = results.KeptResultTableCount();
        last_.reset();
        EXPECT_EQ(results.KeptResultTableCount(), kept + 1);
        EXPECT_EQ(Shape(c.Second), expected);
        EXPECT_EQ(last_->ResultCursor()->TableName(), firstTable) << "the kept table was taken";
        EXPECT_EQ(results.KeptResultTableCount(), kept);
        // Again, now that the second's rows were in it.
        last_.reset();
        EXPECT_EQ(Shape(c.Second), expected);
        last_.reset();
    }

    // Two results open at once never share a table; the one let go first
    // is taken by the next statement while the other keeps its rows.
    const std::string sql = "SELECT k, name FROM P WHERE k < 10 ORDER BY k";
    const std::string other = "SELECT k, name FROM P WHERE k > 1490 ORDER BY k";
    const std::vector<SelectRow> rows = Rows(sql);
    const std::vector<SelectRow> otherRows = Rows(other);
    last_.reset();
    auto first = Prepare(sql);
    auto second = Prepare(other);
    TQUELDACursor* firstResult = nullptr;
    TQUELDACursor* secondResult = nullptr;
    std::string plan;
    first->ExecuteStatement(firstResult, 0, {}, {}, false, plan);
    second->ExecuteStatement(secondResult, 0, {}, {}, false, plan);
    ASSERT_NE(firstResult, nullptr);
    ASSERT_NE(secondResult, nullptr);
    EXPECT_NE(firstResult->TableName(), secondResult->TableName());
    const std::string firstTable = firstResult->TableName();
    first.reset();
    auto third = Prepare(sql);
    TQUELDACursor* thirdResult = nullptr;
    third->ExecuteStatement(thirdResult, 0, {}, {}, false, plan);
    ASSERT_NE(thirdResult, nullptr);
    EXPECT_EQ(thirdResult->TableName(), firstTable);
    EXPECT_EQ(CursorRows(*thirdResult), rows);
    EXPECT_EQ(CursorRows(*secondResult), otherRows);
    // A result of another shape makes a table of its own.
    third.reset();
    EXPECT_EQ(Rows("SELECT k FROM P WHERE k < 3 ORDER BY k"), (std::vector<SelectRow>{{"0"}, {"1"}, {"2"}}));
    EXPECT_NE(last_->ResultCursor()->TableName(), firstTable);
    EXPECT_EQ(CursorRows(*secondResult), otherRows);
    second.reset();
    last_.reset();
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
}

// A result that went to the disk is deleted with its statement, not kept;
// a kept table whose next result outgrows the bound goes to the disk as a
// new one would, and a failed move is reported, leaves no file and keeps
// nothing of the failed result for the next statement.
TEST_F(ResultMemory, AResultThatWentToTheDiskIsNotKept)
{
    const std::string big = "SELECT k, name FROM P ORDER BY name DESC";
    const std::string small = "SELECT k, name FROM P WHERE k < 5 ORDER BY name DESC";
    const ResultShape expectedBig = OnDiskThenSmallBound(big);
    SetBound(0);
    const ResultShape expectedSmall = Shape(small);
    last_.reset();
    SetBound(kSmallBound);

    EXPECT_EQ(Shape(big), expectedBig);
    TQUELDADatabaseManager& results = *last_->QueryManager()->FResultDatabaseManager;
    EXPECT_FALSE(PrivateFiles().empty());
    last_.reset();
    EXPECT_EQ(results.KeptResultTableCount(), 0u);
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});

    // Kept in memory, then taken by a result that must move to the disk.
    EXPECT_EQ(Shape(small), expectedSmall);
    last_.reset();
    ASSERT_EQ(results.KeptResultTableCount(), 1u);
    EXPECT_EQ(Shape(big), expectedBig);
    EXPECT_EQ(results.KeptResultTableCount(), 0u);
    last_.reset();
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});

    using Op = FaultInjectingFileSystem::Operation;
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE(nth);
        EXPECT_EQ(Shape(small), expectedSmall);
        last_.reset();
        ASSERT_EQ(results.KeptResultTableCount(), 1u);
        {
            FaultInjectingFileSystem faults(DefaultFileSystem());
            ScopedFileSystem scope(faults);
            faults.FailCall(Op::Write, nth);
            const RaisedError error = Raised([&] { Shape(big); });
            EXPECT_NE(error.Code, 0) << "the failed move is the statement's error";
            EXPECT_GE(faults.Calls(Op::Write), nth);
            last_.reset();
        }
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
        EXPECT_EQ(Shape(small), expectedSmall);
        last_.reset();
    }
}

// A kept result table holds nothing of the source: a statement after
// another process changed the table shows the change.
TEST_F(ResultMemory, AKeptResultShowsWhatAnotherProcessChangedSince)
{
    SetBound(64LL * 1024 * 1024);
    const std::string sql = "SELECT k, ort FROM Q WHERE ort IS NOT NULL ORDER BY ort DESC";
    EXPECT_EQ(Shape(sql).Forwards, (std::vector<SelectRow>{{"3", "Ort 99"}, {"2", "Ort 2"}, {"1", "Ort 1"}}));
    TQUELDADatabaseManager& results = *last_->QueryManager()->FResultDatabaseManager;
    last_.reset();
    ASSERT_EQ(results.KeptResultTableCount(), 1u);
    ChildProcess child([&] {
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        session.SetPrivateDirectory(private_);
        auto* db =
            static_cast<TQUELDADatabaseManager*>(session.OpenDatabase("Adressen", dir_.path(), false, false, false));
        const bool changed = ExecuteSql(*db, "DELETE FROM Q WHERE k = 2") == 1 &&
                             ExecuteSql(*db, "INSERT INTO Q (k, ort) VALUES (5, 'Ort 5')") == 1;
        session.CloseDatabase(db, false);
        return changed ? 'k' : 'R';
    });
    EXPECT_EQ(child.Report(), 'k');
    EXPECT_TRUE(child.Finish());
    EXPECT_EQ(Shape(sql).Forwards, (std::vector<SelectRow>{{"3", "Ort 99"}, {"5", "Ort 5"}, {"1", "Ort 1"}}));
    EXPECT_EQ(results.KeptResultTableCount(), 0u);
}

} // namespace
} // namespace kvx::test
