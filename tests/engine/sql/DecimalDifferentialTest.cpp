// DECIMAL comparisons against SQLite on generated tables and statements.
// Tables d1..d3 hold a DECIMAL(12,4) m, a DECIMAL(10,2) c, a FLOAT f and an
// INTEGER i (a REAL in SQLite for each of the first three), with values
// that both hold alike: few digits, at most as many places as the column
// has. Conditions compare them with each other and with number literals
// written as decimals, also with more places than a column holds (0.12345,
// 0.125) and in other spellings (1E-1, 2675E-3): =, <>, the orderings,
// BETWEEN, IN lists short and long, NOT, AND and OR, in SELECT, in JOIN
// ... ON and WHERE joins, in LEFT OUTER JOIN, and in UPDATE and DELETE,
// whose tables are compared after each change. A DECIMAL meets a literal as
// the decimal written and a FLOAT as the FLOAT nearest to it; SQLite's
// REALs meet as doubles: for these values both answer alike. Each query
// runs without and with an index on every column. No NULLs: the dialect's
// NULL rules are the other generators' matter.
//
// 3 rounds of 30 queries and 10 changes in CI; KVX_LONG_RUN_STEPS=full
// gives 200. KVX_SQL_DIFF_SEED picks the seed (default 1).
#include "tests/engine/sql/SelectFixture.h"
#include "tests/engine/sql/SqliteReference.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

namespace kvx::test {
namespace {

const char* const kDecimalDiffTables[] = {"d1", "d2", "d3"};
// Values of m and f (at most four places) and of c (at most two).
const char* const kDecimalDiffValues4[] = {"-2.5", "-0.1", "0", "0.0001", "0.1", "0.2", "0.3",
                                           "0.5", "1.25", "2.675", "2.68", "3", "12.25"};
const char* const kDecimalDiffValues2[] = {"-2.5", "-0.1", "0", "0.1", "0.2", "0.3", "0.5", "1.25", "2.68", "3", "12.25"};
// Literals compared with them.
const char* const kDecimalDiffLiterals[] = {"0.1",    "0.3",   "2.675", "2.68",  "0.12345", "0.125", "2.6751",
                                            "-0.1",   "1E-1",  "2675E-3", "0.0001", "0.00005", "3",    "12.25",
                                            "-2.5",   "0.30",  "0.2",   "1.25",  "-0.0999", "12.2501"};
const char* const kDecimalDiffColumns[] = {"m", "m", "c", "c", "f", "i"};
const char* const kDecimalDiffOperators[] = {"=", "<>", "<", ">", "<=", ">="};

class DecimalStatementMaker {
public:
    explicit DecimalStatementMaker(std::uint32_t seed) : random_(seed) {}

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename T, std::size_t N>
    const T& Pick(const T (&items)[N])
    {
        return items[static_cast<std::size_t>(Below(static_cast<int>(N)))];
    }

    std::string Literal() { return Pick(kDecimalDiffLiterals); }

    // A condition over the columns of `tables`; depth > 0 nests NOT, AND and OR.
    std::string Condition(const std::vector<std::string>& tables, int depth)
    {
        const auto column = [&] {
            return tables[static_cast<std::size_t>(Below(static_cast<int>(tables.size())))] + "." +
                   Pick(kDecimalDiffColumns);
        };
        const std::string c = column();
        switch (Below(depth > 0 ? 9 : 6)) {
        case 0:
        case 1:
        case 2:
            return "(" + c + " " + Pick(kDecimalDiffOperators) + " " + Literal() + ")";
        case 3:
            return "(" + c + " " + Pick(kDecimalDiffOperators) + " " + column() + ")";
        case 4: {
            const std::string low = Literal(), high = Literal();
            return "(" + c + (Chance(30) ? " NOT" : "") + " BETWEEN " + low + " AND " + high + ")";
        }
        case 5: {
            // Eight items or more are searched in the list's order.
            std::string list;
            for (int n = Chance(40) ? 8 + Below(4) : 1 + Below(3); n > 0; --n)
                list += (list.empty() ? "" : ", ") + Literal();
            return "(" + c + (Chance(30) ? " NOT" : "") + " IN (" + list + "))";
        }
        case 6:
            return "(NOT " + Condition(tables, depth - 1) + ")";
        case 7:
            return "(" + Condition(tables, depth - 1) + " OR " + Condition(tables, depth - 1) + ")";
        default:
            return "(" + Condition(tables, depth - 1) + " AND " + Condition(tables, depth - 1) + ")";
        }
    }

    // A SELECT over one table, or two joined on a DECIMAL.
    std::string Query()
    {
        const std::string a = Pick(kDecimalDiffTables);
        if (Chance(45))
            return "SELECT " + a + ".k" + (Chance(30) ? ", " + a + ".m" : "") + " FROM " + a + " WHERE " +
                   Condition({a}, 2);
        std::string b = Pick(kDecimalDiffTables);
        while (b == a)
            b = Pick(kDecimalDiffTables);
        // b's DECIMAL against a's DECIMAL of the other scale, FLOAT or INTEGER.
        static const char* const links[] = {"m = {a}.c", "c = {a}.m", "m = {a}.f", "f = {a}.m", "m = {a}.i",
                                            "m = {a}.m", "m < {a}.c", "c >= {a}.f"};
        std::string link = std::string(b) + "." + Pick(links);
        link.replace(link.find("{a}"), 3, a);
        const std::string select = "SELECT " + a + ".k, " + b + ".k FROM " + a;
        switch (Below(4)) {
        case 0:
            return select + " JOIN " + b + " ON " + link + (Chance(50) ? " AND " + Condition({b}, 1) : "");
        case 1:
            return select + " LEFT OUTER JOIN " + b + " ON " + link + (Chance(50) ? " AND " + Condition({b}, 0) : "");
        case 2:
            return select + ", " + b + " WHERE " + link + " AND " + Condition({a, b}, 1);
        default:
            return select + " JOIN " + b + " ON " + link + " WHERE " + Condition({a, b}, 1);
        }
    }

    // An UPDATE or DELETE of one table under a condition.
    std::string Change(const std::string& table)
    {
        const std::string where = " WHERE " + Condition({table}, 1);
        switch (Below(4)) {
        case 0: return "DELETE FROM " + table + where;
        case 1: return "UPDATE " + table + " SET m = " + Pick(kDecimalDiffValues4) + where;
        case 2: return "UPDATE " + table + " SET c = " + Pick(kDecimalDiffValues2) + where;
        default: return "UPDATE " + table + " SET i = i + 1" + where;
        }
    }

    // The values of one row after its key.
    std::string Row(int key)
    {
        return std::to_string(key) + ", " + Pick(kDecimalDiffValues4) + ", " + Pick(kDecimalDiffValues2) + ", " +
               Pick(kDecimalDiffValues4) + ", " + std::to_string(Below(5) - 1);
    }

private:
    std::mt19937 random_;
};

class DecimalDifferential : public SelectTest {
protected:
    void Both(const std::string& sql)
    {
        Rows(sql);
        last_.reset();
        lite_.Exec(sql);
        script_ += sql + ";\n";
    }

    void MakeTables(DecimalStatementMaker& maker)
    {
        script_.clear();
        for (const char* table : kDecimalDiffTables) {
            const std::string name = table;
            Rows("CREATE TABLE " + name + " (k INTEGER, m DECIMAL(12,4), c DECIMAL(10,2), f FLOAT, i INTEGER)");
            lite_.Exec("CREATE TABLE " + name + " (k INTEGER, m REAL, c REAL, f REAL, i INTEGER)");
            script_ += "CREATE TABLE " + name + " (k INTEGER, m DECIMAL(12,4), c DECIMAL(10,2), f FLOAT, i INTEGER);\n";
            for (int k = 1, rows = 3 + maker.Below(6); k <= rows; ++k)
                Both("INSERT INTO " + name + " VALUES (" + maker.Row(k) + ")");
        }
    }

    void IndexTables()
    {
        for (const char* table : kDecimalDiffTables)
            for (const char* column : {"k", "m", "c", "f", "i"})
                Rows(std::string("CREATE INDEX ") + table + "_" + column + " ON " + table + " (" + column + ")");
        last_.reset();
    }

    void DropTables()
    {
        for (const char* table : kDecimalDiffTables)
            Both(std::string("DROP TABLE ") + table);
    }

    // Runs the statement's rows on both sides; false (and a failure) where
    // they differ.
    bool Check(const std::string& sql, const char* variant)
    {
        std::vector<SelectRow> expected = lite_.Rows(sql);
        std::sort(expected.begin(), expected.end());
        std::vector<SelectRow> rows;
        const RaisedError error = Raised([&] { rows = SortedRows(sql); });
        last_.reset();
        if (error.Code == 0 && rows == expected)
            return true;
        std::ostringstream report;
        report << "seed " << seed_ << " round " << round_ << " (" << variant << ")\n" << sql << "\n";
        if (error.Code != 0)
            report << "engine error " << error.Text << " " << error.Message << "\n";
        report << RowsReport("engine", rows) << RowsReport("SQLite", expected);
        ADD_FAILURE() << report.str() << script_;
        return false;
    }

    // Changes of the tables, each followed by a comparison of the table.
    int Changes(DecimalStatementMaker& maker, const char* variant)
    {
        int failures = 0;
        for (int n = 0; n < 10; ++n) {
            const std::string table = maker.Pick(kDecimalDiffTables);
            const std::string change = maker.Change(table);
            const RaisedError error = Raised([&] { Rows(change); });
            last_.reset();
            lite_.Exec(change);
            script_ += change + ";\n";
            if (error.Code != 0) {
                ADD_FAILURE() << change << "\nengine error " << error.Text << " " << error.Message;
                ++failures;
                continue;
            }
            failures += Check("SELECT k, m, c, f, i FROM " + table, variant) ? 0 : 1;
        }
        return failures;
    }

    SqliteReference lite_;
    std::string script_; // the statements that made this round's tables
    std::uint32_t seed_ = 0;
    int round_ = 0;
};

TEST_F(DecimalDifferential, GeneratedDecimalComparisonsGiveSQLitesRows)
{
    const char* seedText = std::getenv("KVX_SQL_DIFF_SEED");
    seed_ = static_cast<std::uint32_t>(seedText && *seedText ? std::atoi(seedText) : 1);
    int failures = 0;
    for (round_ = 0; round_ < LongRunCount(3, 200) && failures < 10; ++round_) {
        DecimalStatementMaker maker(seed_ * 49979687u + static_cast<std::uint32_t>(round_));
        MakeTables(maker);
        const bool changesFirst = round_ % 2 == 0;
        if (changesFirst)
            failures += Changes(maker, "changes without indexes");
        std::vector<std::string> queries;
        for (int i = 0; i < 30; ++i)
            queries.push_back(maker.Query());
        for (const std::string& q : queries)
            failures += Check(q, "no indexes") ? 0 : 1;
        IndexTables();
        for (const std::string& q : queries)
            failures += Check(q, "indexes") ? 0 : 1;
        if (!changesFirst)
            failures += Changes(maker, "changes with indexes");
        DropTables();
    }
}

} // namespace
} // namespace kvx::test
