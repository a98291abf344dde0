// DECIMAL columns compared with numbers: a number literal is the decimal it
// spells (0.1 is the decimal 0.1, 0.12345 lies between 0.1234 and 0.1235),
// an INTEGER and another DECIMAL compare exactly, and a FLOAT value (a
// column, a computed number, a FLOAT parameter) meets a DECIMAL as the
// FLOAT nearest to it. Every condition gives the same rows on a table
// without an index (tested row by row) and on its copy with indexes (key
// ranges), in SELECT, COUNT, UPDATE and DELETE, in joins, OR, CASE, HAVING,
// IN lists long and short, with parameters and in a table cursor's filter.
#include "tests/engine/sql/ExecuteSupport.h"
#include "tests/engine/sql/SelectFixture.h"

#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

class DecimalCompare : public SelectTest {
protected:
    void SetUp() override
    {
        MakeNumbers("N");
        MakeNumbers("NI");
        for (const char* column : {"m", "d", "f", "i"})
            ExecuteSql(*db_, std::string("CREATE INDEX NI_") + column + " ON NI (" + column + ")");
    }

    // k, m DECIMAL(20,4), d DECIMAL(10,2), f FLOAT, i INTEGER. Rows 8 and 9
    // hold decimals whose nearest FLOAT is the same (9000000000000).
    void MakeNumbers(const std::string& table)
    {
        ExecuteSql(*db_, "CREATE TABLE " + table + " (k INTEGER, m DECIMAL(20,4), d DECIMAL(10,2), f FLOAT, i INTEGER)");
        const char* const rows[] = {
            "1, 0.1, 0.10, 0.1, 0",   "2, 2.675, 2.68, 2.675, 3",
            "3, 0.3, 0.30, 0.3, 0",   "4, 12.25, 12.25, 12.25, 12",
            "5, -0.1, -0.13, -0.1, -1", "6, NULL, NULL, NULL, NULL",
            "7, 3, 3, 3.0, 3",        "8, 9000000000000, 0.01, 9000000000000.0, 9",
            "9, 9000000000000, 0.01, 9000000000000.0, 9",
        };
        for (const char* row : rows)
            ExecuteSql(*db_, "INSERT INTO " + table + " VALUES (" + row + ")");
        ExecuteSql(*db_, "UPDATE " + table + " SET m = m + CAST(1 AS DECIMAL(20,4)) / 10000 WHERE k = 9");
    }

    // The k of the rows of `sql` (k first), ascending, joined by ",".
    std::string Keys(const std::string& sql, const SqlParameters* parameters = nullptr)
    {
        std::vector<int> keys;
        if (parameters) {
            const SqlOutcome outcome = RunSql(*db_, sql, parameters);
            EXPECT_EQ(outcome.Error.Code, 0) << outcome.Error.Text;
            for (const std::string& row : outcome.Rows)
                keys.push_back(std::stoi(row.substr(0, row.find('|'))));
        } else {
            for (const SelectRow& row : Rows(sql))
                keys.push_back(std::stoi(row.at(0)));
            last_.reset();
        }
        return JoinedKeys(keys);
    }

    static int Count(const std::string& keys)
    {
        return keys.empty() ? 0 : static_cast<int>(std::count(keys.begin(), keys.end(), ',')) + 1;
    }

    struct Case {
        const char* Where;
        const char* Keys;
    };
};

TEST_F(DecimalCompare, EveryConditionGivesTheSameRowsWithAndWithoutAnIndex)
{
    const Case cases[] = {
        // Literals as written.
        {"m = 0.1", "1"},
        {"m = -0.1", "5"},
        {"m = 2.6750", "2"},
        {"m = 1E-1", "1"},
        {"0.1 = m", "1"},
        {"0.3 > m", "1,5"},
        {"m <> 0.1", "2,3,4,5,6,7,8,9"}, // NULL differs from a value
        {"m BETWEEN 0.1 AND 0.3", "1,3"},
        {"m NOT BETWEEN 0.1 AND 0.3", "2,4,5,6,7,8,9"},
        {"m IN (0.1, 0.3, 2.675)", "1,2,3"},
        {"m IN (0.1, 0.3, 2.675, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5)", "1,2,3"},
        {"m NOT IN (0.1, 0.3, 2.675)", "4,5,6,7,8,9"},
        // Literals of one FLOAT in a long list: each the decimal it wrote.
        {"m IN (0.10000000000000001, 0.1, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5)", "1"},
        {"m IN (0.1, 0.10000000000000001, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5)", "1"},
        {"m IN (0.10000000000000001, 0.09999999999999999, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5)", ""},
        {"m = 0.1 OR k = 5", "1,5"},
        {"NOT (m <> 0.1 AND k <> 5)", "1,5"},
        // More places than the column: never equal, ordered exactly.
        {"m = 0.12345", ""},
        {"m < 0.12345", "1,5"},
        {"m >= 0.12345", "2,3,4,7,8,9"},
        {"m IN (0.12345, 0.3)", "3"},
        {"d = 0.125", ""},
        {"d < 0.125", "1,5,8,9"},
        {"d = 2.68", "2"},
        {"d >= 2.675", "2,4,7"},
        {"m = 0.10000000000000001", ""},
        {"m <= 0.10000000000000001", "1,5"},
        // Digits beyond a FLOAT's: the decimal as written.
        {"m = 9000000000000.0001", "9"},
        {"m = 9000000000000", "8"},
        {"m > 9000000000000.0", "9"},
        {"m BETWEEN 9000000000000.0001 AND 9E12", ""},
        // Other DECIMALs and INTEGERs exactly.
        {"m = d", "1,3,4,6,7"},
        {"m = i", "6,7"},
        {"m > i", "1,3,4,5,8,9"},
        {"m = 3", "7"},
        // FLOAT values meet the DECIMAL as the FLOAT nearest to it.
        {"m = f", "1,2,3,4,5,6,7,8,9"},
        {"f = m", "1,2,3,4,5,6,7,8,9"},
        {"m = 0.5 * 0.2", "1"},
        {"m = 9000000000000 * 1.0", "8,9"},
        {"m = 0.1 + 0.2", ""},
        // Expressions over the column.
        {"-m = 0.1", "5"},
        {"m * 2 = 0.2", "1"},
        {"CASE WHEN k > 0 THEN m END = 0.3", "3"},
        {"IF(k = 1, 0.1, 0.3) = m", "1,3"},
        {"CASE WHEN k = 9 THEN 9000000000000.0001 ELSE 0.10000000000000001 END = m", "9"},
        {"COALESCE(NULLIF(k, k), 9000000000000.0001) = m", "9"},
        {"k IN (SELECT k FROM N WHERE m = 0.3)", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Where);
        for (const char* table : {"N", "NI"}) {
            SCOPED_TRACE(table);
            EXPECT_EQ(Keys(std::string("SELECT k FROM ") + table + " WHERE " + c.Where), c.Keys);
            EXPECT_EQ(Rows(std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + c.Where),
                      (std::vector<SelectRow>{{std::to_string(Count(c.Keys))}}));
            last_.reset();
            EXPECT_EQ(ExecuteSql(*db_, std::string("UPDATE ") + table + " SET i = i WHERE " + c.Where),
                      Count(c.Keys));
        }
    }
    // Grouped: HAVING over a DECIMAL sum.
    for (const char* table : {"N", "NI"})
        EXPECT_EQ(Keys(std::string("SELECT k, SUM(m) FROM ") + table + " GROUP BY k HAVING SUM(m) = 0.3"), "3");
}

TEST_F(DecimalCompare, DeleteRemovesTheSameRowsWithAndWithoutAnIndex)
{
    const Case cases[] = {
        {"m = 0.1", "1"},
        {"m IN (0.1, 0.3, 2.675)", "1,2,3"},
        {"m < 0.12345 OR m = 9000000000000.0001", "1,5,9"},
        {"d = 0.125 OR m = f", "1,2,3,4,5,6,7,8,9"},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Where);
        // The keys that stay.
        std::string kept;
        for (int k = 1; k <= 9; ++k)
            if (("," + std::string(c.Keys) + ",").find("," + std::to_string(k) + ",") == std::string::npos)
                kept += (kept.empty() ? "" : ",") + std::to_string(k);
        for (const bool indexed : {false, true}) {
            const std::string table = "X" + std::to_string(++made);
            MakeNumbers(table);
            if (indexed)
                ExecuteSql(*db_, "CREATE INDEX " + table + "_m ON " + table + " (m)");
            EXPECT_EQ(ExecuteSql(*db_, "DELETE FROM " + table + " WHERE " + c.Where), Count(c.Keys));
            EXPECT_EQ(Keys("SELECT k FROM " + table), kept);
        }
    }
}

TEST_F(DecimalCompare, JoinsOnDecimalsGiveTheSameRowsWithAndWithoutAnIndex)
{
    // P.m DECIMAL(12,4), Q.m DECIMAL(10,2); FLOATs beside them.
    // P2 and Q2 are the indexed copies (PI would be the function).
    for (const char* suffix : {"", "2"}) {
        const std::string p = std::string("P") + suffix, q = std::string("Q") + suffix;
        ExecuteSql(*db_, "CREATE TABLE " + p + " (k INTEGER, m DECIMAL(12,4), f FLOAT)");
        ExecuteSql(*db_, "CREATE TABLE " + q + " (j INTEGER, m DECIMAL(10,2), f FLOAT)");
        for (const char* row : {"1, 0.1, 0.1", "2, 0.125, 0.125", "3, 2.675, 2.675", "4, NULL, NULL"})
            ExecuteSql(*db_, "INSERT INTO " + p + " VALUES (" + row + ")");
        for (const char* row : {"1, 0.10, 0.1", "2, 0.13, 0.125", "3, 2.68, 2.675", "4, NULL, NULL"})
            ExecuteSql(*db_, "INSERT INTO " + q + " VALUES (" + row + ")");
    }
    for (const char* index : {"P2_m ON P2 (m)", "P2_f ON P2 (f)", "Q2_m ON Q2 (m)", "Q2_f ON Q2 (f)", "Q2_j ON Q2 (j)"})
        ExecuteSql(*db_, std::string("CREATE INDEX ") + index);
    struct Join {
        const char* Sql; // over P and Q
        const char* Rows;
    };
    const Join joins[] = {
        {"SELECT P.k, Q.j FROM P JOIN Q ON Q.m = P.m", "1-1 4-4"},
        {"SELECT P.k, Q.j FROM P JOIN Q ON Q.f = P.m", "1-1 2-2 3-3 4-4"},
        {"SELECT P.k, Q.j FROM P JOIN Q ON Q.m = P.f", "1-1 4-4"},
        {"SELECT P.k, Q.j FROM Q JOIN P ON P.m = Q.m", "1-1 4-4"},
        {"SELECT P.k, Q.j FROM P, Q WHERE Q.m = P.f OR Q.j = 2", "1-1 1-2 2-2 3-2 4-2 4-4"},
        {"SELECT P.k, Q.j FROM P LEFT OUTER JOIN Q ON Q.m = P.m AND Q.m = 0.1", "1-1 2-NULL 3-NULL 4-NULL"},
        {"SELECT P.k, Q.j FROM P JOIN Q ON Q.m > P.m", "1-2 1-3 2-2 2-3 3-3"},
    };
    for (const Join& join : joins) {
        SCOPED_TRACE(join.Sql);
        for (const bool indexed : {false, true}) {
            // The tables' names stand alone as "P" and "Q" in the text.
            std::string sql = join.Sql;
            if (indexed)
                for (std::size_t at = 0; at < sql.size(); ++at)
                    if ((sql[at] == 'P' || sql[at] == 'Q') && (at == 0 || !std::isalpha(static_cast<unsigned char>(sql[at - 1]))) &&
                        (at + 1 == sql.size() || !std::isalpha(static_cast<unsigned char>(sql[at + 1]))))
                        sql.insert(++at, "2");
            std::vector<std::string> rows;
            for (const SelectRow& row : SortedRows(sql))
                rows.push_back(row.at(0) + "-" + row.at(1));
            last_.reset();
            std::string joined;
            for (const std::string& row : rows)
                joined += (joined.empty() ? "" : " ") + row;
            EXPECT_EQ(joined, join.Rows) << sql;
        }
    }
}

TEST_F(DecimalCompare, ParametersCompareAsTheValueBound)
{
    struct ParameterCase {
        const char* Where;
        SqlParameters Value;
        const char* Keys;
    };
    const ParameterCase cases[] = {
        {"m = ?", SqlParameters().Float(0.1), "1"},
        {"m = ?", SqlParameters().Decimal(1000, 4), "1"},
        {"m = ?", SqlParameters().Decimal(1000, 1), "1"},
        {"m = ?", SqlParameters().Float(0.12345), ""},
        {"m < ?", SqlParameters().Float(0.12345), "1,5"},
        {"m = ?", SqlParameters().Decimal(90000000000000001, 4), "9"},
        {"m = ?", SqlParameters().Float(9000000000000.0), "8,9"},
        {"d = ?", SqlParameters().Decimal(1250, 4), ""},
        {"m IN (?, 0.3)", SqlParameters().Float(0.1), "1,3"},
        {"m = ? OR k = 5", SqlParameters().Integer(3), "5,7"},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.Where);
        EXPECT_EQ(Keys(std::string("SELECT k FROM N WHERE ") + c.Where, &c.Value), c.Keys);
        EXPECT_EQ(Keys(std::string("SELECT k FROM NI WHERE ") + c.Where, &c.Value), c.Keys);
    }
}

TEST_F(DecimalCompare, TableCursorFiltersAgreeWithAndWithoutAnIndex)
{
    const Case cases[] = {
        {"m = 0.1", "1"},
        {"m >= 0.12345", "2,3,4,7,8,9"},
        {"m IN (0.1, 0.3)", "1,3"},
        {"m = f", "1,2,3,4,5,6,7,8,9"},
        {"d = 0.125 OR d = 0.1", "1"},
        {"m = 9000000000000.0001", "9"},
    };
    for (const char* table : {"N", "NI"}) {
        TQUELDACursorDatabaseLink link(*db_);
        TQUELDACursor cursor(link);
        cursor.SetTableName(table);
        cursor.OpenCursor();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(table) + ": " + c.Where);
            std::int32_t handle = 0;
            cursor.AddFilter(c.Where, nullptr, false, {}, false, true, false, false, handle);
            cursor.ActivateFilter(handle);
            std::vector<int> keys;
            for (const SelectRow& row : CursorRows(cursor))
                keys.push_back(std::stoi(row.at(0)));
            EXPECT_EQ(JoinedKeys(keys), c.Keys);
            cursor.DropFilter(handle);
        }
        cursor.CloseCursor();
    }
}

} // namespace
} // namespace kvx::test
