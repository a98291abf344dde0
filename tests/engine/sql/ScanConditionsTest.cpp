// Conditions tested row by row on a table without an index: a column of
// each type against constants, NULLs under =, <>, the orderings, AND, OR
// and NOT (also repeated), IS NULL, LIKE, BETWEEN, IN, functions and
// arithmetic, each as a result's rows and as a count; and the same
// conditions after an ALTER TABLE that adds, drops, moves and renames
// columns (and so renumbers them) on the table the statements had open.
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

class ScanConditions : public SelectTest {
protected:
    void SetUp() override
    {
        ExecuteSql(*db_, "CREATE TABLE W (k INTEGER, s SMALLINT, w WORD, l LARGEINT, f FLOAT, d DECIMAL(10, 2), "
                         "dt DATE, t TIME, ts TIMESTAMP, b BOOLEAN, v VARCHAR(20), m MEMO)");
        const char* const rows[] = {
            "1, -5, 7, 5000000000, 1.5, 12.25, '2020-01-31', '08:30:00', '2020-01-31 08:30:00', True, 'Anna', "
            "'Notiz eins'",
            "2, 0, 0, -1, -2.25, 0.10, '1999-12-31', '23:59:59', '1999-12-31 23:59:59', False, 'bert', 'zwei'",
            "3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
            "4, 12, 65535, 5000000000, 1.5, 12.25, '2020-02-01', '00:00:00', '2020-02-01 00:00:00', True, "
            "'Anna-Lena', 'Notiz vier'",
            "5, 3, 3, 3, 3, 3, '2020-01-31', '12:00:00', '2020-01-31 12:00:00', NULL, NULL, NULL",
            "6, -5, 1, 2, 10000000000.0, -12.25, '2021-06-15', '08:30:00', '2021-06-15 08:30:00', False, 'Zora', "
            "'Z'",
        };
        for (const char* row : rows)
            ExecuteSql(*db_, std::string("INSERT INTO W VALUES (") + row + ")");
    }

    // The k of the rows that pass, in ascending order, joined by ",".
    std::string Passing(const std::string& where)
    {
        std::vector<int> keys;
        for (const SelectRow& row : Rows("SELECT k FROM W WHERE " + where))
            keys.push_back(std::stoi(row.at(0)));
        std::sort(keys.begin(), keys.end());
        std::string out;
        for (const int k : keys)
            out += (out.empty() ? "" : ",") + std::to_string(k);
        return out;
    }

    std::int64_t Count(const std::string& where)
    {
        const std::vector<SelectRow> rows = Rows("SELECT COUNT(*) FROM W WHERE " + where);
        return rows.size() == 1 ? std::stoll(rows[0].at(0)) : -1;
    }

    struct Case {
        const char* Where;
        const char* Passing;
    };

    void ExpectCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Where);
            EXPECT_EQ(Passing(c.Where), c.Passing);
            const std::string passing = c.Passing;
            EXPECT_EQ(Count(c.Where), passing.empty() ? 0 : std::count(passing.begin(), passing.end(), ',') + 1);
        }
    }
};

TEST_F(ScanConditions, EachTypeAgainstConstantsWithNullsAndTheConnectives)
{
    ExpectCases({
        // A NULL operand: = is false, <> true, an ordering false.
        {"s = -5", "1,6"},
        {"s <> -5", "2,3,4,5"},
        {"s > 0", "4,5"},
        {"NOT (s > 0)", "1,2,3,6"},
        {"NOT NOT s > 0", "4,5"},
        {"NOT NOT NOT s > 0 AND NOT NOT k > 1", "2,3,6"},
        {"s >= 0 OR s IS NULL", "2,3,4,5"},
        {"s IS NOT NULL AND s < 3", "1,2,6"},
        {"w = 65535", "4"},
        {"w BETWEEN 1 AND 7", "1,5,6"},
        {"l = 5000000000", "1,4"},
        {"l < 0", "2"},
        {"f = 1.5", "1,4"},
        {"f > 1.5", "5,6"},
        {"d = 12.25", "1,4"},
        {"d < 1", "2,6"},
        {"dt = '2020-01-31'", "1,5"},
        {"dt > '2020-01-31'", "4,6"},
        {"t < '12:00:00'", "1,4,6"},
        {"ts >= '2020-01-31 12:00:00'", "4,5,6"},
        {"b = True", "1,4"},
        {"b = False OR b IS NULL", "2,3,5,6"},
        {"NOT (b = True) AND k > 2", "3,5,6"},
        {"(s = -5 OR w = 0) AND NOT (v IS NULL)", "1,2,6"},
        {"k IN (2, 4, 7)", "2,4"},
        {"s + 1 = -4", "1,6"},
        {"s * 2 > 5", "4,5"},
        // Texts: a NULL text orders as the empty text.
        {"v = 'Anna'", "1"},
        {"v IS NULL", "3,5"},
        {"v < 'B'", "1,3,4,5"},
        {"v LIKE 'Ann%'", "1,4"},
        {"v LIKE '%a'", "1,4,6"},
        {"v NOT LIKE 'Ann%'", "2,3,5,6"},
        {"UPPER(v) = 'BERT'", "2"},
        {"v = 'bert' AND k = 2", "2"},
        {"m LIKE 'Notiz%'", "1,4"},
        {"m = 'zwei'", "2"},
        {"m IS NULL", "3,5"},
    });
}

TEST_F(ScanConditions, ColumnsAreFoundByTheirNewNumbersAfterAnAlter)
{
    // The table is read by number once before the alter: every column
    // moves to another number (n first, w gone, s last as ss).
    ExpectCases({{"s = -5 AND b = True", "1"}, {"l = 5000000000", "1,4"}});
    last_.reset(); // the last result let go: the alter takes the table alone
    ExecuteSql(*db_, "ALTER TABLE W ADD n INTEGER AT 1, DROP w, REDEFINE s ss SMALLINT AT 99");
    ExpectCases({
        {"n IS NULL", "1,2,3,4,5,6"},
        {"ss = -5 AND b = True", "1"},
        {"ss > 0", "4,5"},
        {"l = 5000000000", "1,4"},
        {"dt > '2020-01-31'", "4,6"},
        {"v LIKE 'Ann%'", "1,4"},
        {"m = 'zwei'", "2"},
    });
    last_.reset();
    EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET ss = 99 WHERE b = True OR v IS NULL"), 4);
    ExpectCases({{"ss = 99", "1,3,4,5"}, {"ss = -5", "6"}, {"k = 2 AND ss = 0", "2"}});
}

// LIKE with a NULL side is false, NOT LIKE of it true, whatever else
// stands beside the LIKE and however the condition is read: alone (the
// prepared filter), inside IF, beside AND or OR (the evaluator), counted,
// with and without an index on the column, and in UPDATE and DELETE. A
// pattern of "%" alone matches every text but no NULL.
TEST_F(ScanConditions, LikeWithANullSideIsFalseWhereverItStands)
{
    const std::vector<Case> cases = {
        {"v LIKE '%'", "1,2,4,6"},
        {"v LIKE '%%'", "1,2,4,6"},
        {"v LIKE '_%'", "1,2,4,6"},
        {"v NOT LIKE '%'", "3,5"},
        {"NOT (v LIKE '%')", "3,5"},
        {"NOT (v NOT LIKE '%')", "1,2,4,6"},
        {"IF(v LIKE '%', 1, 0) = 1", "1,2,4,6"},
        {"IF(v NOT LIKE '%', 1, 0) = 1", "3,5"},
        {"v LIKE '%' AND k > 0", "1,2,4,6"},
        {"k > 0 AND v LIKE '%'", "1,2,4,6"},
        {"v LIKE '%' OR k = 3", "1,2,3,4,6"},
        {"v NOT LIKE '%' AND k > 3", "5"},
        {"v LIKE 'A%' AND k > 0", "1,4"},
        {"UPPER(v) LIKE '%'", "1,2,4,6"},
        {"m LIKE '%'", "1,2,4,6"},
        {"m LIKE '%' AND k < 6", "1,2,4"},
        {"v LIKE NULL", ""},
        {"v NOT LIKE NULL", "1,2,3,4,5,6"},
    };
    ExpectCases(cases);
    last_.reset();
    ExecuteSql(*db_, "CREATE INDEX wv ON W (v)");
    ExpectCases(cases);
    last_.reset();
    EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET s = 100 WHERE v LIKE '%' AND k > 1"), 3);
    EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET s = 200 WHERE v LIKE '%'"), 4);
    EXPECT_EQ(ExecuteSql(*db_, "UPDATE W SET w = 9 WHERE v NOT LIKE '%'"), 2);
    ExpectCases({{"s = 200", "1,2,4,6"}, {"w = 9", "3,5"}});
    last_.reset();
    EXPECT_EQ(ExecuteSql(*db_, "DELETE FROM W WHERE v LIKE '%' AND k > 4"), 1);
    EXPECT_EQ(ExecuteSql(*db_, "DELETE FROM W WHERE IF(v LIKE '%', 1, 0) = 1"), 3);
    ExpectCases({{"k > 0", "3,5"}});
}

// The conditions of the usual shapes (a column against a constant, IS
// NULL, LIKE, NOT, AND, OR over Boolean, integer and text columns) are answered
// from the record's bytes; joined by AND with an arithmetic compare they
// go through the evaluator. Both must give the same rows, counts and
// changes: texts under the German collation with umlauts, a text that
// fills its column, prefixes, NULLs, the integer types' bounds, Booleans
// against integers, and a parameter's values from one execution to the
// next.
TEST_F(ScanConditions, ConditionsReadFromTheRecordAnswerAsTheEvaluator)
{
    ExecuteSql(*db_, "CREATE TABLE G (k INTEGER, v VARCHAR(5), b BOOLEAN, s SMALLINT, w WORD, l LARGEINT, "
                     "PRIMARY KEY (k) LOCALE CODE 1031)");
    const char* const rows[] = {
        "1, '\xC4pfel', True, -3, 0, -9000000000",
        "2, 'apfel', False, 3, 65535, 9000000000",
        "3, NULL, NULL, NULL, NULL, NULL",
        "4, 'Zo\xEB', True, 0, 1, 0",
        "5, 'ABCDE', False, -32768, 7, 1",
        "6, '', True, 32767, 2, -1",
        "7, '\xC4rger', NULL, 5, 3, 5",
        "8, '\xE4pfel', False, 3, NULL, 9000000000",
        "9, 'ab', True, NULL, 65535, NULL",
    };
    for (const char* row : rows)
        ExecuteSql(*db_, std::string("INSERT INTO G VALUES (") + row + ")");
    const char* const conditions[] = {
        "v = '\xC4pfel'", "v <> 'apfel'", "v = 'ABCDE'", "v = 'ABCD'", "v < 'B'", "v >= '\xC4pfel'",
        "v > 'Z'", "v <= ''", "v LIKE '\xC4p%'", "v LIKE 'a%'", "v NOT LIKE '\xC4%'", "v LIKE 'ABCDE%'",
        "v LIKE '%pfel'", "v LIKE '_b'", "v LIKE 'A!%%' ESCAPE '!'", "v NOT LIKE '%E'",
        "UPPER(v) = '\xC4PFEL'", "v IS NULL", "v IS NOT NULL", "b = True", "b <> False", "b = 1",
        "b = False OR b IS NULL", "NOT (b = True)", "s < 0", "s >= -32768 AND s <= 0", "s <> 3", "s = NULL",
        "w = 65535", "w > 2", "w IS NULL", "l < 0", "l = 9000000000", "l >= 1 OR l IS NULL",
        "s = 3 OR (v = 'Zo\xEB' AND b = True)", "NOT (v IS NULL OR s > 0)", "k = 3", "k > 4 AND b <> True",
    };
    for (const char* condition : conditions) {
        SCOPED_TRACE(condition);
        const std::string evaluated = std::string("(") + condition + ") AND k + 0 = k";
        const std::vector<SelectRow> expected = SortedRows("SELECT k FROM G WHERE " + evaluated);
        EXPECT_EQ(SortedRows(std::string("SELECT k FROM G WHERE ") + condition), expected);
        EXPECT_EQ(Rows(std::string("SELECT COUNT(*) FROM G WHERE ") + condition),
                  (std::vector<SelectRow>{{std::to_string(expected.size())}}));
        last_.reset();
        EXPECT_EQ(ExecuteSql(*db_, std::string("UPDATE G SET w = w WHERE ") + condition),
                  static_cast<std::int32_t>(expected.size()));
    }
    // A parameter's value is the constant.
    for (const int value : {3, -3, 7}) {
        SCOPED_TRACE(value);
        const SqlParameters parameters = SqlParameters().Integer(value);
        const SqlOutcome outcome = RunSql(*db_, "SELECT k FROM G WHERE s = ? OR w = 7", &parameters);
        ASSERT_EQ(outcome.Error.Code, 0) << outcome.Error.Text;
        const std::vector<SelectRow> expected =
            SortedRows("SELECT k FROM G WHERE (s = " + std::to_string(value) + " OR w = 7) AND k + 0 = k");
        std::vector<std::string> keys;
        for (const SelectRow& row : expected)
            keys.push_back(row.at(0));
        std::vector<std::string> got = outcome.Rows;
        std::sort(got.begin(), got.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(got, keys);
    }
}

// A scan steps over runs of rows its condition refuses without handing
// each to the statement: every row still counts for the progress (its
// steps reported up to 100) and as a record read, and a row that another
// process changes and commits while the scan runs is seen as it is then.
TEST_F(ScanConditions, RowsARefusingScanStepsOverCountAndSeeAnotherProcessesCommit)
{
    constexpr int kRows = 400;
    std::vector<SelectRow> rows;
    for (int k = 0; k < kRows; ++k)
        rows.push_back({std::to_string(k), k == 0 ? "1" : "0"});
    MakeTable("R", {{"k", QUELDA_TYPE_INTEGER}, {"m", QUELDA_TYPE_INTEGER}}, rows);
    // The other process opens the book first and writes when released.
    TQUELDADatabaseManager* other = nullptr;
    ChildProcess writer(
        [&] {
            auto* session = new TQUELDASessionManager(GetEngineManager(), TQUELDADatabaseManager::Factory());
            other = static_cast<TQUELDADatabaseManager*>(
                session->OpenDatabase(db_->ProperDatabaseName(), dir_.path(), false, false, false));
            return other != nullptr ? 'R' : 'N';
        },
        [&] {
            try {
                if (ExecuteSql(*other, "UPDATE R SET m = 1 WHERE k = " + std::to_string(kRows - 1)) == 1)
                    return;
            } catch (...) {
            }
            ::_exit(1);
        });
    ASSERT_EQ(writer.Report(), 'R');
    auto statement = Prepare("SELECT k FROM R WHERE m = 1");
    std::vector<std::uint16_t> percents;
    bool released = false;
    statement->OnAbortProgress = [&](std::uint16_t percent, bool&) {
        percents.push_back(percent);
        // Once the scan is under way, the other process writes the last
        // row and commits before the scan goes on.
        if (!released && percent >= 10) {
            released = true;
            EXPECT_TRUE(writer.Finish());
        }
    };
    TQUELDACursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, {}, {}, false, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(released);
    EXPECT_EQ(CursorRowTexts(*result), (std::vector<std::string>{"0", std::to_string(kRows - 1)}));
    EXPECT_EQ(statement->QueryManager()->FSourceRecordsRead, kRows);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // Reported along the way, not only at the end.
    EXPECT_GE(std::count_if(percents.begin(), percents.end(), [](std::uint16_t p) { return p >= 50 && p < 100; }),
              1);
}

} // namespace
} // namespace kvx::test
