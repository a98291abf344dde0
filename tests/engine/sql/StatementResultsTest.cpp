// What a statement returns does not depend on the shortcuts of its own
// work (words compared in place, function names, the result table made
// once and not emptied before its first filling, the condition's text
// only for the plan): each statement over a table with indexes returns
// what the same statement returns over a twin table without any index,
// which every statement reads record by record; prepared statements run
// again with new parameters give each run's rows and nothing of the last.
#include "engine/expr/values/ExprTypes.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/storage/cursor/Cursor.h"
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace kvx::test {
namespace {

constexpr int kTwinRows = 300;

class StatementResults : public SelectTest {
protected:
    void SetUp() override
    {
        std::vector<SelectRow> rows;
        for (int k = 0; k < kTwinRows; ++k)
            rows.push_back({std::to_string(k), "Name " + std::to_string((k * 7) % kTwinRows),
                            k % 10 == 0 ? "NULL" : "Ort " + std::to_string(k % 13)});
        MakeTable("P", {{"k", QUELDA_TYPE_INTEGER, 0, true}, {"name", QUELDA_TYPE_STRING, 40}, {"ort", QUELDA_TYPE_STRING, 20, true}},
                  rows);
        MakeTable("PScan", {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, 40}, {"ort", QUELDA_TYPE_STRING, 20}},
                  rows);
        EXPECT_EQ(RunError("CREATE UNIQUE INDEX ixName ON P (name)").Code, 0);
    }

    // The statement with "P" standing for the table, over P and over PScan.
    std::pair<std::vector<SelectRow>, std::vector<SelectRow>> Both(const std::string& pattern, bool sorted)
    {
        const auto over = [&](const std::string& table) {
            std::string sql = pattern;
            for (std::size_t at = sql.find("%T"); at != std::string::npos; at = sql.find("%T", at))
                sql.replace(at, 2, table);
            return sorted ? SortedRows(sql) : Rows(sql);
        };
        return {over("P"), over("PScan")};
    }

    // Runs the prepared statement with one integer parameter.
    std::vector<SelectRow> RunWith(TQUELDAStatementManager& statement, std::int32_t value)
    {
        SqlParameters parameters;
        parameters.Integer(value);
        std::vector<const TQUELDAFieldDefinition*> definitions;
        for (const TQUELDAFieldDefinition& d : parameters.Definitions)
            definitions.push_back(&d);
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, static_cast<std::uint16_t>(definitions.size()), definitions,
                                   {parameters.Bytes, parameters.Blobs}, false, plan);
        return result ? CursorRows(*result) : std::vector<SelectRow>{};
    }
};

TEST_F(StatementResults, IndexedStatementsGiveWhatAReadOfEveryRecordGives)
{
    struct Case {
        const char* Sql;
        std::size_t Rows; // rows expected
        bool Ordered;     // the order is the statement's (ORDER BY): compared as it comes
    };
    const Case cases[] = {
        // Lookups on a unique index, found and not, with the words in any case.
        {"SELECT * FROM %T WHERE name = 'Name 35'", 1, false},
        {"select k, ORT from %T p where p.NAME = 'Name 35'", 1, false},
        {"SELECT k FROM %T WHERE name = 'Name 35 '", 0, false},
        {"SELECT k FROM %T WHERE name = 'Niemand'", 0, false},
        {"SELECT name FROM %T WHERE k = 123", 1, false},
        {"SELECT name FROM %T WHERE k = 12345", 0, false},
        {"SELECT %T.k FROM %T WHERE %T.k = 0", 1, false},
        {"SELECT x.k FROM %T AS x WHERE x.k = 299", 1, false},
        {"SELECT k FROM %T EXCLUSIVE WHERE k = 7", 1, false},
        // Ranges, lists, prefixes and conditions an index serves in part.
        {"SELECT k FROM %T WHERE k BETWEEN 10 AND 20", 11, false},
        {"SELECT k FROM %T WHERE k > 290", 9, false},
        {"SELECT k FROM %T WHERE k >= 5 AND k <= 8", 4, false},
        {"SELECT k FROM %T WHERE k IN (1, 5, 12345)", 2, false},
        {"SELECT k FROM %T WHERE name LIKE 'Name 1%'", 111, false},
        {"SELECT k FROM %T WHERE name LIKE 'Nobody%'", 0, false},
        {"SELECT k FROM %T WHERE UPPER(name) LIKE UPPER('name 29%')", 11, false},
        {"SELECT k FROM %T WHERE k < 40 AND ort = 'Ort 3'", 3, false},
        {"SELECT k FROM %T WHERE k = 33 OR name = 'Name 1'", 2, false},
        {"SELECT k FROM %T WHERE ort IS NULL AND k < 50", 5, false},
        {"SELECT k FROM %T WHERE NOT (k > 3)", 4, false},
        // Ordered, limited, grouped, distinct and computed results.
        {"SELECT k, name FROM %T WHERE k < 30 ORDER BY name DESC", 30, true},
        {"SELECT k FROM %T ORDER BY k DESC TOP 5", 5, true},
        {"SELECT ort, COUNT(*) FROM %T WHERE k < 100 GROUP BY ort ORDER BY ort", 14, true},
        {"SELECT DISTINCT ort FROM %T WHERE k BETWEEN 100 AND 130", 14, false},
        {"SELECT COUNT(*), MIN(k), MAX(name) FROM %T WHERE k >= 100", 1, false},
        {"SELECT k, LOWER(name), UCASE(ort), LENGTH(name), SUBSTRING(name FROM 1 FOR 3), TRIM(BOTH ' ' FROM ort), "
         "COALESCE(ort, 'keiner'), CAST(k AS VARCHAR(10)), MOD(k, 7) FROM %T WHERE k < 25 ORDER BY k",
         25, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const auto [indexed, scanned] = Both(c.Sql, !c.Ordered);
        EXPECT_EQ(indexed.size(), c.Rows);
        EXPECT_EQ(indexed, scanned);
    }
}

TEST_F(StatementResults, APreparedStatementRunAgainGivesEachRunsRowsOnly)
{
    for (const char* pattern : {"SELECT k, name FROM %T WHERE k = ?", "SELECT k, name FROM %T WHERE k >= ? ORDER BY name",
                                "SELECT COUNT(*) FROM %T WHERE k < ?"}) {
        SCOPED_TRACE(pattern);
        std::string indexedSql = pattern, scanSql = pattern;
        indexedSql.replace(indexedSql.find("%T"), 2, "P");
        scanSql.replace(scanSql.find("%T"), 2, "PScan");
        auto indexed = Prepare(indexedSql);
        auto scan = Prepare(scanSql);
        // A hit, a miss, the same hit again, a few rows, none, then a hit.
        for (std::int32_t value : {296, 12345, 296, 290, -1, 0, 298}) {
            SCOPED_TRACE(value);
            const std::vector<SelectRow> rows = RunWith(*indexed, value);
            EXPECT_EQ(rows, RunWith(*scan, value));
            if (std::string(pattern).find("k = ?") != std::string::npos) {
                EXPECT_EQ(rows.size(), value >= 0 && value < kTwinRows ? 1u : 0u);
            }
        }
    }
}

TEST_F(StatementResults, ResultsOpenTogetherKeepTheirOwnRowsInOneSessionAndInTwo)
{
    const std::vector<SelectRow> fewOrdered = Both("SELECT k, name FROM %T WHERE k < 6 ORDER BY name", false).second;
    ASSERT_EQ(fewOrdered.size(), 6u);
    // A canned result kept open (its rows read once) while other statements
    // of the session and of a second session make results of their own.
    auto kept = Prepare("SELECT k, name FROM P WHERE k < 6 ORDER BY name");
    TQUELDACursor* keptResult = nullptr;
    std::string plan;
    kept->ExecuteStatement(keptResult, 0, {}, {}, false, plan);
    ASSERT_NE(keptResult, nullptr);
    EXPECT_EQ(CursorRows(*keptResult), fewOrdered);

    TQUELDASessionManager other(GetEngineManager(), TQUELDADatabaseManager::Factory());
    auto* otherDb = static_cast<TQUELDADatabaseManager*>(other.OpenDatabase("Adressen", dir_.path(), false, false, false));
    const auto runIn = [](TQUELDADatabaseManager& database, const std::string& sql) {
        TQUELDAStatementManager statement(database);
        statement.PrepareStatement(sql);
        TQUELDACursor* result = nullptr;
        std::string text;
        statement.ExecuteStatement(result, 0, {}, {}, false, text);
        return result ? CursorRows(*result) : std::vector<SelectRow>{};
    };
    // Two more results of this session open at once beside the kept one.
    auto second = Prepare("SELECT name FROM P WHERE k = 7");
    TQUELDACursor* secondResult = nullptr;
    second->ExecuteStatement(secondResult, 0, {}, {}, false, plan);
    ASSERT_NE(secondResult, nullptr);
    EXPECT_EQ(CursorRows(*secondResult), (std::vector<SelectRow>{{"Name 49"}}));
    EXPECT_EQ(Rows("SELECT k FROM P WHERE name LIKE 'Name 29%' ORDER BY k DESC"),
              Both("SELECT k FROM %T WHERE name LIKE 'Name 29%' ORDER BY k DESC", false).second);
    EXPECT_EQ(runIn(*otherDb, "SELECT k FROM P WHERE k BETWEEN 3 AND 5"),
              (std::vector<SelectRow>{{"3"}, {"4"}, {"5"}}));
    EXPECT_EQ(runIn(*otherDb, "SELECT name FROM P WHERE k = 12345"), std::vector<SelectRow>{});
    // A change by the second session while both results stay open: the
    // canned results keep the rows they were made with, new statements of
    // both sessions see the change.
    runIn(*otherDb, "UPDATE P SET name = 'Neu 7' WHERE k = 7");
    EXPECT_EQ(CursorRows(*keptResult), fewOrdered);
    EXPECT_EQ(CursorRows(*secondResult), (std::vector<SelectRow>{{"Name 49"}}));
    EXPECT_EQ(Rows("SELECT name FROM P WHERE k = 7"), (std::vector<SelectRow>{{"Neu 7"}}));
    EXPECT_EQ(runIn(*otherDb, "SELECT k FROM P WHERE name = 'Neu 7'"), (std::vector<SelectRow>{{"7"}}));
    // Each prepared statement run again shows the table as it is now.
    second->ExecuteStatement(secondResult, 0, {}, {}, false, plan);
    ASSERT_NE(secondResult, nullptr);
    EXPECT_EQ(CursorRows(*secondResult), (std::vector<SelectRow>{{"Neu 7"}}));
    kept->ExecuteStatement(keptResult, 0, {}, {}, false, plan);
    ASSERT_NE(keptResult, nullptr);
    EXPECT_EQ(CursorRows(*keptResult), fewOrdered);
    other.CloseDatabase(otherDb, false);
}

// A result table's name is free for every file the table may have: an
// index file of another table under the name the data file would get was
// written over by the result's own (results on the disk from the start).
TEST_F(StatementResults, AResultTableLeavesAnotherTablesIndexFileUnderItsNameAlone)
{
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    const std::int64_t savedMemory = settings.TempTableMemory;
    settings.TempTableMemory = 0;
    const std::string prefix = std::to_string(CurrentThreadID()).substr(0, 5);
    std::string folder = session_->PrivateDirectory();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::vector<std::string> strangers{folder + prefix + "0" + settings.IndexTempExtension,
                                             folder + prefix + "1" + settings.BlobTempExtension};
    for (const std::string& name : strangers)
        std::ofstream(name, std::ios::binary) << "fremde Datei";
    const std::vector<SelectRow> rows = Rows("SELECT k, name FROM P WHERE k < 3 ORDER BY k DESC");
    const std::vector<SelectRow> counted = Rows("SELECT COUNT(*) FROM P WHERE ort IS NULL");
    settings.TempTableMemory = savedMemory;
    EXPECT_EQ(rows, (std::vector<SelectRow>{{"2", "Name 14"}, {"1", "Name 7"}, {"0", "Name 0"}}));
    EXPECT_EQ(counted, (std::vector<SelectRow>{{"30"}}));
    for (const std::string& name : strangers) {
        std::ifstream in(name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(text == "fremde Datei") << name << " holds " << text.size() << " bytes";
        std::filesystem::remove(name);
    }
}

TEST_F(StatementResults, ThePlanStillNamesEachCondition)
{
    std::string plan;
    EXPECT_EQ(Rows("SELECT k FROM P WHERE k = 12 AND name LIKE 'Name%'", -1, &plan).size(), 1u);
    EXPECT_NE(plan.find("k = 12"), std::string::npos) << plan;
    EXPECT_NE(plan.find("covers 1 rows or index keys"), std::string::npos) << plan;
    EXPECT_EQ(Rows("SELECT k FROM P WHERE k = 12 AND name LIKE 'Name%'").size(), 1u);
    // The counts of equalities: on a whole unique key found and not found
    // (one key at most), on an index that is not unique, in each order.
    struct Count {
        const char* Sql;
        const char* Covers;
        std::size_t Rows;
    };
    const Count counts[] = {
        {"SELECT k FROM P WHERE name = 'Name 35'", "covers 1 rows", 1},
        {"SELECT k FROM P WHERE name = 'Name 35x'", "covers 0 rows", 0},
        {"SELECT k FROM P WHERE name = 'Name'", "covers 0 rows", 0},
        {"SELECT k FROM P WHERE name = 'A'", "covers 0 rows", 0},
        {"SELECT k FROM P WHERE name = 'Zz'", "covers 0 rows", 0},
        {"SELECT k FROM P WHERE k = 0", "covers 1 rows", 1},
        {"SELECT k FROM P WHERE k = 299", "covers 1 rows", 1},
        {"SELECT k FROM P WHERE k = 300", "covers 0 rows", 0},
        {"SELECT k FROM P WHERE ort = 'Ort 3'", "covers 21 rows", 21},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.Sql);
        std::string text;
        EXPECT_EQ(Rows(c.Sql, -1, &text).size(), c.Rows);
        EXPECT_NE(text.find(c.Covers), std::string::npos) << text;
    }
}

} // namespace
} // namespace kvx::test
