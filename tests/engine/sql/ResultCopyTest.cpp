// The copy of a table into a canned result: the rows of a statement's own
// result (keys sorted in memory and written into its empty index bottom-up)
// are those of a named result table, which takes each key as its row is
// written: ordered by the primary key, by another unique index, by texts
// that tie under the collation, by an expression, descending, without an
// order, with NULLs, memos and BLOBs, in memory, on the disk and spilled
// beyond a small bound. What the copy does is counted: keys sorted, the
// texts' sort keys, files made; an order that a unique index gives takes
// the rows' places from that index and sorts nothing.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/sql/SelectFixture.h"

#include <algorithm>

namespace kvx::test {
namespace {

constexpr std::int32_t kCopyLocale = 1031;
constexpr int kCopyRows = 1200;
constexpr std::int64_t kCopySmallBound = 200 * 1024;
constexpr std::int64_t kCopyLargeBound = 64LL * 1024 * 1024;

// Towns that tie under the collation or differ only in case and accents.
const char* const kCopyTowns[] = {"Zürich", "Straße", "NULL", "aachen", "Strasse", "Ärzen", "Aachen",
                                  "Öhringen", "Oberhof", "Éze", "eze", "", "Müller", "Muller", "MÜLLER"};

// A result as texts: its rows forwards and backwards and its count.
struct CopiedResult {
    std::vector<SelectRow> Forwards;
    std::vector<SelectRow> Backwards;
    std::int32_t Count = 0;
    bool operator==(const CopiedResult&) const = default;
};

class ResultCopy : public PrivateResultTest {
protected:
    void SetUp() override
    {
        PrivateResultTest::SetUp();
        std::vector<SelectRow> rows;
        const int towns = static_cast<int>(std::size(kCopyTowns));
        for (int slot = 0; slot < kCopyRows; ++slot) {
            // The keys in no order of the slots; designations that differ
            // only in case and umlauts.
            const int k = (slot * 7919) % kCopyRows;
            const std::string id = std::string(k % 3 == 0 ? "Müller " : k % 3 == 1 ? "muller " : "MÜLLER ") +
                                   std::to_string(k);
            const std::string note = k % 5 == 0 ? "NULL" : "Notiz " + std::to_string(k) + std::string(k % 200, 'n');
            const std::string picture = k % 4 == 0 ? "NULL" : std::string(1 + k % 300, static_cast<char>(k % 251));
            rows.push_back({rtl::Utf8ToWin1252(id), std::to_string(k), rtl::Utf8ToWin1252(kCopyTowns[k % towns]),
                            note, picture});
        }
        MakeTable("B",
                  {{"id", QUELDA_TYPE_STRING, 40},
                   {"k", QUELDA_TYPE_INTEGER},
                   {"ort", QUELDA_TYPE_STRING, 30},
                   {"notiz", QUELDA_TYPE_BLOB, 0, false, 22},
                   {"bild", QUELDA_TYPE_BLOB}},
                  rows, kCopyLocale);
        ASSERT_EQ(RunError("ALTER TABLE B ADD PRIMARY KEY (id)").Code, 0);
        ASSERT_EQ(RunError("CREATE UNIQUE INDEX ixK ON B (k)").Code, 0);
    }

    CopiedResult Copy(const std::string& sql)
    {
        CopiedResult copied;
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        lastResult_ = result;
        if (result == nullptr)
            return copied;
        copied.Forwards = CursorRows(*result);
        copied.Count = result->RecordCount();
        copied.Backwards = CursorRows(*result, true);
        return copied;
    }
    // The table W: more rows than the small bound holds keys for, keyed
    // by designations that differ in case and umlauts. Gives its rows.
    int MakeWideTable()
    {
        constexpr int kWideRows = 6000;
        std::vector<SelectRow> rows;
        const int towns = static_cast<int>(std::size(kCopyTowns));
        for (int slot = 0; slot < kWideRows; ++slot) {
            const int k = (slot * 7919) % kWideRows;
            const std::string id = std::string(k % 3 == 0 ? "Müller " : k % 3 == 1 ? "muller " : "Mueller ") +
                                   std::to_string(k);
            rows.push_back({rtl::Utf8ToWin1252(id), std::to_string(k), rtl::Utf8ToWin1252(kCopyTowns[k % towns])});
        }
        MakeTable("W", {{"id", QUELDA_TYPE_STRING, 40}, {"k", QUELDA_TYPE_INTEGER}, {"ort", QUELDA_TYPE_STRING, 30}},
                  rows, kCopyLocale);
        EXPECT_EQ(RunError("ALTER TABLE W ADD PRIMARY KEY (id)").Code, 0);
        return kWideRows;
    }
    // The blocks of the last result's index file.
    std::uint32_t ResultIndexBlocks() const
    {
        auto* link = static_cast<TQUELDATableManagerLink*>(lastResult_->TableManager());
        return link->Table().IndexFile().IOBlocksUsed();
    }
    TQUELDACursor* lastResult_ = nullptr;
};

const IntoCase kCopyCases[] = {
    {"SELECT *", "FROM B ORDER BY id"},
    {"SELECT id, k, notiz", "FROM B ORDER BY id DESC"},
    {"SELECT k, id, bild", "FROM B ORDER BY k"},
    {"SELECT k, ort", "FROM B ORDER BY k DESC"},
    {"SELECT *", "FROM B"},
    {"SELECT id, ort, notiz", "FROM B ORDER BY ort, id"},
    {"SELECT ort, k", "FROM B ORDER BY ort DESC"},
    {"SELECT id, UPPER(ort) AS gross, k", "FROM B ORDER BY gross, k DESC"},
    {"SELECT id, k, bild", "FROM B WHERE k >= 300 AND k < 900 ORDER BY id"},
    {"SELECT notiz, ort, id", "FROM B WHERE ort IS NULL OR notiz IS NULL ORDER BY id"},
};

TEST_F(ResultCopy, CannedRowsMatchKeysInsertedRowByRow)
{
    int named = 0;
    for (const IntoCase& c : kCopyCases) {
        const std::string own = c.Own();
        const std::string into = c.Into(++named);
        SCOPED_TRACE(own);
        SetBound(kCopyLargeBound);
        const CopiedResult expected = Copy(into);
        last_.reset();
        ASSERT_EQ(expected.Count, static_cast<std::int32_t>(expected.Forwards.size()));
        ASSERT_GT(expected.Count, 100);
        EXPECT_EQ(Copy(own), expected) << "in memory";
        SetBound(0);
        EXPECT_EQ(Copy(own), expected) << "on the disk";
        SetBound(kCopySmallBound);
        EXPECT_EQ(Copy(own), expected) << "spilled, keys in several batches";
        last_.reset();
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{}) << "the result's files go with it";
    }
}

// Beyond the bound the keys wait in sorted runs and go into the empty index
// in one bottom-up build: the spilled result's index has as many pages as
// the one built from memory (keys that went in one by one split pages and
// left them half full), and its rows are the same. Ordered by the places
// of a unique index, by collation forms, descending, and by a column with
// many ties.
TEST_F(ResultCopy, KeysBeyondTheBoundGoIntoTheIndexInOneBuild)
{
    const int wideRows = MakeWideTable();
    for (const char* sql : {"SELECT * FROM W ORDER BY id", "SELECT id, k FROM W ORDER BY id DESC",
                            "SELECT k, ort, id FROM W ORDER BY ort, k DESC", "SELECT ort, id FROM W ORDER BY ort"}) {
        SCOPED_TRACE(sql);
        SetBound(kCopyLargeBound);
        const CopiedResult inMemory = Copy(sql);
        ASSERT_EQ(inMemory.Count, wideRows);
        const std::uint32_t blocks = ResultIndexBlocks();
        last_.reset();
        SetBound(kCopySmallBound);
        EXPECT_EQ(Copy(sql), inMemory);
        EXPECT_EQ(ResultIndexBlocks(), blocks);
        last_.reset();
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{}) << "no run stays behind";
    }
}

// The rows' places come from a walk of the source index before the rows are
// read; where the table changes between the two (here keys of rows not yet
// read, changed while the statement runs), the places no longer order the
// rows and the result is sorted by its keys after all: with its keys in
// memory and in runs.
TEST_F(ResultCopy, RowsChangedAfterTheIndexWalkAreStillInOrder)
{
    const int rowCount = MakeWideTable();
    const std::string sql = "SELECT k, id FROM W ORDER BY id";
    int round = 0;
    for (const std::int64_t bound : {kCopyLargeBound, kCopySmallBound}) {
        SCOPED_TRACE(bound);
        SetBound(bound);
        ++round;
        bool changed = false;
        auto statement = Prepare(sql);
        statement->OnAbortProgress = [&](std::uint16_t percent, bool&) {
            if (changed || percent >= 100)
                return;
            changed = true;
            // The rows in the last slots come last in the table's order;
            // their designations move to the front of the index's, then
            // from there to its end.
            for (int slot = rowCount - 40; slot < rowCount; ++slot) {
                const int k = (slot * 7919) % rowCount;
                ASSERT_EQ(RunError(std::string("UPDATE W SET id = '") + (round == 1 ? "AAA " : "ZZZ ") +
                                   std::to_string(rowCount - slot) + "' WHERE k = " + std::to_string(k))
                              .Code,
                          0);
            }
        };
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, {}, {}, false, plan);
        ASSERT_TRUE(changed);
        ASSERT_NE(result, nullptr);
        const std::vector<SelectRow> rows = CursorRows(*result);
        std::vector<SelectRow> backwards = CursorRows(*result, true);
        std::reverse(backwards.begin(), backwards.end());
        statement.reset();
        EXPECT_EQ(rows, Rows(sql)) << "the rows as the table holds them now, in its index's order";
        EXPECT_EQ(backwards, rows);
        last_.reset();
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
    }
}

// A canned result copies an auto-increment column's values as they are: an
// outer join's missing side stays NULL (it was given the next number), and
// the statement leaves the session's last inserted value alone (SELECT
// @@IDENTITY gave the result's highest number after a canned SELECT).
TEST_F(ResultCopy, AutoIncrementValuesAreCopiedAsTheyAre)
{
    ASSERT_EQ(RunError("CREATE TABLE Nummern (nr AUTOINC, name VARCHAR(20))").Code, 0);
    for (const char* name : {"c", "a", "b"})
        ASSERT_EQ(RunError(std::string("INSERT INTO Nummern (name) VALUES ('") + name + "')").Code, 0);
    ASSERT_EQ(RunError("CREATE TABLE Andere (nr AUTOINC, x INTEGER)").Code, 0);
    ASSERT_EQ(RunError("INSERT INTO Andere (x) VALUES (2)").Code, 0);
    const std::vector<SelectRow> identity{{"1"}};
    ASSERT_EQ(Rows("SELECT @@IDENTITY"), identity);
    const struct {
        const char* Sql;
        std::vector<SelectRow> Expected;
    } cases[] = {
        {"SELECT N.name, A.nr FROM Nummern N LEFT OUTER JOIN Andere A ON (A.x = N.nr) ORDER BY N.name",
         {{"a", "1"}, {"b", "NULL"}, {"c", "NULL"}}},
        {"SELECT nr, name FROM Nummern ORDER BY name DESC", {{"1", "c"}, {"3", "b"}, {"2", "a"}}},
        {"SELECT DISTINCT nr FROM Nummern", {{"1"}, {"2"}, {"3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Rows(c.Sql), c.Expected);
        EXPECT_EQ(Rows("SELECT @@IDENTITY"), identity);
    }
}

TEST_F(ResultCopy, TheCopyCountsItsSortsSortKeysAndFiles)
{
    SetBound(kCopyLargeBound);
    // (The first statement makes the private folder's lock file.)
    Copy("SELECT k FROM B");
    last_.reset();
    struct Expected {
        const char* Sql;
        bool Sorted;   // every row's key through the in-memory sort
        bool SortKeys; // the texts' collation sort keys made
    };
    // Without an order, and in the order of the primary key or of another
    // unique index, no key is sorted and no sort key made: the rows' places
    // come from the index. An order that no index gives is sorted.
    const Expected cases[] = {
        {"SELECT * FROM B", false, false},
        {"SELECT k, ort FROM B WHERE k < 500", false, false},
        {"SELECT * FROM B ORDER BY id", false, false},
        {"SELECT id, ort FROM B WHERE k >= 600 ORDER BY id", false, false},
        {"SELECT k, id FROM B ORDER BY k", false, false},
        {"SELECT id, k FROM B ORDER BY id DESC", true, true},
        {"SELECT k, ort FROM B ORDER BY ort, k", true, true},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.Sql);
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        const std::uint64_t sortedBefore = TQUELDASortedResultKeys::Sorted();
        const std::uint64_t sortKeysBefore = TQUELDASortKeyCache::Computed();
        const CopiedResult copied = Copy(c.Sql);
        ASSERT_GT(copied.Count, 0);
        const std::uint64_t sorted = TQUELDASortedResultKeys::Sorted() - sortedBefore;
        const std::uint64_t sortKeys = TQUELDASortKeyCache::Computed() - sortKeysBefore;
        EXPECT_EQ(sorted, c.Sorted ? static_cast<std::uint64_t>(copied.Count) : 0u);
        if (c.SortKeys) {
            // One per distinct designation at most, none twice.
            EXPECT_GT(sortKeys, 0u);
            EXPECT_LE(sortKeys, static_cast<std::uint64_t>(copied.Count));
        } else {
            EXPECT_EQ(sortKeys, 0u);
        }
        // Under the bound the result stays in memory: no file made, written
        // or synced.
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
        using Op = FaultInjectingFileSystem::Operation;
        for (Op op : {Op::Create, Op::Write, Op::Flush})
            EXPECT_EQ(counting.Calls(op), 0) << static_cast<int>(op);
        last_.reset();
    }
}

} // namespace
} // namespace kvx::test
