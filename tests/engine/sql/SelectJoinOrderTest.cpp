// The order a join of many tables is read in: whatever order the optimiser
// picks, the rows are those of every combination of the tables' records
// that meets the conditions (counted here by plain nested loops over the
// same records), for chains, stars, cycles, cross joins and single-table
// conditions over values with NULLs and duplicates, with and without
// indexes. And what a join reads: a chain of equalities on a key is read
// from its end, one key per joined row, and each table is opened once per
// statement, not again when the statement runs again.
#include "tests/engine/sql/SelectFixture.h"

#include "engine/sql/manager/QueryManager.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

constexpr int kTables = 6;

// One value of a table: nullopt is NULL.
using JoinValue = std::optional<int>;

struct JoinRecord {
    JoinValue A, B;
    std::string X;
};

// A condition of a query: an equality between column `LeftColumn` of table
// `Left` and column `RightColumn` of table `Right` ('a' or 'b'), or (Right
// < 0) a comparison of the left column with a constant.
struct JoinTerm {
    int Left;
    char LeftColumn;
    int Right;
    char RightColumn;
    char Operator = '='; // '=' or '<' against a constant
    int Constant = 0;
};

struct JoinQuery {
    const char* Name;
    std::vector<int> From; // the tables in the order listed (1-based)
    std::vector<JoinTerm> Terms;
};

class SelectJoinOrder : public SelectTest {
protected:
    void SetUp() override
    {
        SelectTest::SetUp();
        std::mt19937 random(74);
        for (int t = 1; t <= kTables; ++t) {
            std::vector<JoinRecord>& records = records_[t];
            const int count = 3 + static_cast<int>(random() % 5);
            for (int i = 0; i < count; ++i) {
                auto value = [&]() -> JoinValue {
                    const int v = static_cast<int>(random() % 6);
                    return v == 0 ? JoinValue{} : JoinValue{v}; // NULL one in six; duplicates from 1..5
                };
                records.push_back({value(), value(), "x" + std::to_string(random() % 3)});
            }
        }
    }

    void MakeTables(bool indexed)
    {
        for (int t = 1; t <= kTables; ++t) {
            std::vector<SelectRow> rows;
            for (const JoinRecord& r : records_[t])
                rows.push_back({Text(r.A), Text(r.B), r.X});
            MakeTable(Name(t, indexed),
                      {{"a", QUELDA_TYPE_INTEGER, 0, indexed}, {"b", QUELDA_TYPE_INTEGER, 0, indexed},
                       {"x", QUELDA_TYPE_STRING, 10}},
                      rows);
        }
    }

    static std::string Text(const JoinValue& v) { return v ? std::to_string(*v) : "NULL"; }
    static std::string Name(int t, bool indexed) { return (indexed ? "ix" : "t") + std::to_string(t); }

    std::string Sql(const JoinQuery& q, bool indexed, const char* clause = "") const
    {
        std::vector<int> tables = q.From;
        std::sort(tables.begin(), tables.end());
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < tables.size(); ++i)
            sql += (i ? ", " : "") + Name(tables[i], indexed) + ".a, " + Name(tables[i], indexed) + ".x";
        sql += " FROM ";
        for (std::size_t i = 0; i < q.From.size(); ++i)
            sql += (i ? ", " : "") + Name(q.From[i], indexed);
        for (std::size_t i = 0; i < q.Terms.size(); ++i) {
            const JoinTerm& term = q.Terms[i];
            sql += i ? " AND " : " WHERE ";
            sql += Name(term.Left, indexed) + "." + term.LeftColumn;
            if (term.Right < 0)
                sql += std::string(" ") + term.Operator + " " + std::to_string(term.Constant);
            else
                sql += " = " + Name(term.Right, indexed) + "." + term.RightColumn;
        }
        return sql + clause;
    }

    // Every combination of the tables' records, tested term by term as the
    // dialect compares (two NULLs are equal, one NULL side is false), in the
    // columns of Sql.
    std::vector<SelectRow> Expected(const JoinQuery& q) const
    {
        std::vector<int> tables = q.From;
        std::sort(tables.begin(), tables.end());
        std::vector<const JoinRecord*> current(kTables + 1, nullptr);
        std::vector<SelectRow> rows;
        auto column = [&](int t, char c) { return c == 'a' ? current[t]->A : current[t]->B; };
        std::function<void(std::size_t)> walk = [&](std::size_t level) {
            if (level == tables.size()) {
                for (const JoinTerm& term : q.Terms) {
                    const JoinValue left = column(term.Left, term.LeftColumn);
                    const JoinValue right = term.Right < 0 ? JoinValue{term.Constant}
                                                           : column(term.Right, term.RightColumn);
                    const bool holds = left && right ? (term.Operator == '=' ? *left == *right : *left < *right)
                                                     : term.Operator == '=' && !left && !right;
                    if (!holds)
                        return;
                }
                SelectRow row;
                for (int t : tables) {
                    row.push_back(Text(current[t]->A));
                    row.push_back(current[t]->X);
                }
                rows.push_back(row);
                return;
            }
            for (const JoinRecord& r : records_.at(tables[level])) {
                current[tables[level]] = &r;
                walk(level + 1);
            }
        };
        walk(0);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::map<int, std::vector<JoinRecord>> records_;
};

const std::vector<JoinQuery>& JoinQueries()
{
    static const std::vector<JoinQuery> queries = {
        {"chain of three", {3, 1, 2}, {{1, 'a', 2, 'b'}, {2, 'a', 3, 'b'}}},
        {"chain of six, listed backwards",
         {6, 5, 4, 3, 2, 1},
         {{1, 'a', 2, 'b'}, {2, 'a', 3, 'b'}, {3, 'a', 4, 'b'}, {4, 'a', 5, 'b'}, {5, 'a', 6, 'b'}}},
        {"chain of six, terms out of order",
         {2, 4, 6, 1, 3, 5},
         {{4, 'a', 5, 'b'}, {2, 'a', 3, 'b'}, {5, 'a', 6, 'b'}, {1, 'a', 2, 'b'}, {3, 'a', 4, 'b'}}},
        {"chain written the other way round", {1, 2, 3, 4}, {{2, 'b', 1, 'a'}, {3, 'b', 2, 'a'}, {4, 'b', 3, 'a'}}},
        {"star around t1", {2, 3, 1, 4, 5}, {{1, 'a', 2, 'b'}, {1, 'a', 3, 'b'}, {1, 'a', 4, 'a'}, {5, 'b', 1, 'a'}}},
        {"star on the same column", {1, 2, 3, 4}, {{1, 'b', 2, 'b'}, {1, 'b', 3, 'b'}, {1, 'b', 4, 'b'}}},
        {"cycle", {1, 2, 3, 4}, {{1, 'a', 2, 'b'}, {2, 'a', 3, 'b'}, {3, 'a', 4, 'b'}, {4, 'a', 1, 'b'}}},
        {"two links between two tables", {2, 1, 3}, {{1, 'a', 2, 'a'}, {1, 'b', 2, 'b'}, {2, 'a', 3, 'b'}}},
        {"cross join of three", {1, 2, 3}, {}},
        {"a chain beside a cross join", {4, 1, 2, 3}, {{1, 'a', 2, 'b'}, {2, 'a', 3, 'b'}}},
        {"chain with filters on single tables",
         {5, 4, 3, 2, 1},
         {{1, 'a', 2, 'b'}, {2, 'a', 3, 'b'}, {3, 'a', 4, 'b'}, {4, 'a', 5, 'b'}, {3, 'b', -1, 0, '<', 4},
          {5, 'a', -1, 0, '=', 2}}},
        {"a filter leaves one table empty", {3, 2, 1}, {{1, 'a', 2, 'b'}, {2, 'a', 3, 'b'}, {2, 'a', -1, 0, '=', 9}}},
    };
    return queries;
}

// The rows of every query are those of the nested loops, with the order
// the optimiser picks and with the order as listed (NOJOINOPTIMIZE), with
// and without an index on every column.
TEST_F(SelectJoinOrder, EveryOrderGivesTheRowsOfEveryCombination)
{
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "not indexed");
        MakeTables(indexed);
        for (const JoinQuery& q : JoinQueries()) {
            SCOPED_TRACE(q.Name);
            const std::vector<SelectRow> expected = Expected(q);
            EXPECT_EQ(SortedRows(Sql(q, indexed)), expected) << Sql(q, indexed);
            EXPECT_EQ(SortedRows(Sql(q, indexed, " NOJOINOPTIMIZE")), expected);
        }
        // A query with rows at all: the data gives the chains something to find.
        EXPECT_FALSE(Expected(JoinQueries()[0]).empty());
    }
}

// Outer joins keep their tree: the rows are those of the listed order.
TEST_F(SelectJoinOrder, OuterJoinsBesideChainsGiveTheRowsOfTheListedOrder)
{
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "not indexed");
        MakeTables(indexed);
        const std::string t1 = Name(1, indexed), t2 = Name(2, indexed), t3 = Name(3, indexed), t4 = Name(4, indexed);
        for (const std::string& sql :
             {"SELECT " + t1 + ".a, " + t2 + ".x, " + t3 + ".x FROM " + t1 + " LEFT OUTER JOIN " + t2 + " ON " + t1 +
                  ".a = " + t2 + ".b JOIN " + t3 + " ON " + t1 + ".b = " + t3 + ".b",
              "SELECT " + t1 + ".a, " + t2 + ".x, " + t4 + ".x FROM " + t4 + ", " + t1 + " LEFT OUTER JOIN " + t2 +
                  " ON " + t1 + ".a = " + t2 + ".b WHERE " + t4 + ".a = " + t1 + ".b"}) {
            SCOPED_TRACE(sql);
            const std::vector<SelectRow> rows = SortedRows(sql);
            EXPECT_EQ(rows, SortedRows(sql + " NOJOINOPTIMIZE"));
        }
        // Every record of t1 stays in the left outer join, matched or not.
        const std::vector<SelectRow> outer = SortedRows("SELECT " + t1 + ".a, " + t1 + ".x FROM " + t1 +
                                                        " LEFT OUTER JOIN " + t2 + " ON " + t1 + ".a = " + t2 + ".b");
        std::size_t matches = 0;
        for (const JoinRecord& r : records_[1]) {
            std::size_t found = 0;
            for (const JoinRecord& s : records_[2])
                found += r.A == s.B ? 1 : 0; // two NULLs are equal
            matches += std::max<std::size_t>(found, 1);
        }
        EXPECT_EQ(outer.size(), matches);
    }
}

// A chain of tables of ten records joined by aK = bK+1, aK indexed: read
// from the chain's end (the last table) on, every further table gives its
// record from the key; the statement reads the driver's records and per
// joined row and further table the key's record, not the record after it
// (the index tells where the key ends) nor the tables' records per row.
// Each table is opened once by the preparation; running the statement
// again opens none.
TEST_F(SelectJoinOrder, AChainOfKeysReadsAKeyPerTableAndRowAndOpensEachTableOnce)
{
    constexpr int kChain = 12;
    constexpr int kRows = 10;
    for (const bool unique : {false, true}) {
        SCOPED_TRACE(unique ? "primary key" : "index");
        const std::string prefix = unique ? "u" : "k";
        for (int t = 1; t <= kChain; ++t) {
            const std::string name = prefix + std::to_string(t);
            std::vector<SelectRow> rows;
            for (int i = 0; i < kRows; ++i)
                rows.push_back(
                    {std::to_string(i + 1), std::to_string((i * 3 + t) % kRows + 1), "r" + std::to_string(i)});
            if (!unique) {
                MakeTable(name,
                          {{"a", QUELDA_TYPE_INTEGER, 0, true}, {"b", QUELDA_TYPE_INTEGER},
                           {"x", QUELDA_TYPE_STRING, 10}},
                          rows);
                continue;
            }
            Rows("CREATE TABLE " + name + " (a INTEGER PRIMARY KEY, b INTEGER, x VARCHAR(10))");
            for (const SelectRow& row : rows)
                Rows("INSERT INTO " + name + " VALUES (" + row[0] + ", " + row[1] + ", '" + row[2] + "')");
        }
        std::string sql = "SELECT " + prefix + "1.x, " + prefix + std::to_string(kChain) + ".x FROM ";
        for (int t : {5, 1, 9, 12, 3, 7, 2, 11, 4, 8, 6, 10})
            sql += prefix + std::to_string(t) + (t == 10 ? "" : ", ");
        for (int t = 1; t < kChain; ++t)
            sql += (t == 1 ? " WHERE " : " AND ") + prefix + std::to_string(t) + ".a = " + prefix +
                   std::to_string(t + 1) + ".b";

        std::string plan;
        EXPECT_EQ(Rows(sql, -1, &plan).size(), static_cast<std::size_t>(kRows));
        EXPECT_NE(plan.find("The driver table is the " + prefix + "12 table"), std::string::npos) << plan;
        auto statement = Prepare(sql);
        const TQUELDAQueryManager& query = *statement->QueryManager();
        EXPECT_EQ(query.FSourceTablesOpened, kChain);
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            TQUELDACursor* result = nullptr;
            statement->ExecuteStatement(result, 0, {}, {}, false, plan);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(CursorRows(*result).size(), static_cast<std::size_t>(kRows));
            EXPECT_EQ(query.FSourceTablesOpened, kChain);
            const std::int64_t keys = (kChain - 1) * kRows;
            EXPECT_EQ(query.FSourceRecordsRead, kRows + keys);
        }
    }
}

// A chain of as many tables as one query may read, each of 200 records
// joined by an equality to the one before: the join order's estimates (a
// tenth of a table's records per key, 20 per table) multiply beyond what a
// double holds near 237 tables, saturate there, and the chain still covers
// every table (the last one's condition decides the count). A table more,
// in a JOIN clause or a comma list, is refused at its name with the bound.
TEST_F(SelectJoinOrder, AJoinOfAsManyTablesAsAQueryMayReadCoversEveryTable)
{
    std::vector<SelectRow> records;
    for (int i = 0; i < 200; ++i)
        records.push_back({std::to_string(i)});
    MakeTable("Load", {{"C", QUELDA_TYPE_INTEGER}}, records);
    // Tables t0 .. t<Tables - 1> of Load, each joined to the one before.
    const auto chain = [](int Tables, const std::string& Join, const std::string& Where) {
        std::string sql = "SELECT COUNT(*) FROM Load t0";
        for (int i = 1; i < Tables; ++i) {
            const std::string t = "t" + std::to_string(i);
            sql += Join == "," ? ", Load " + t
                               : " " + Join + " Load " + t + " ON " + t + ".C = t" + std::to_string(i - 1) + ".C";
        }
        return sql + " WHERE " + Where;
    };
    struct ManyTablesCase {
        int Tables;
        const char* Join;
        const char* Where;
        const char* Count;
    } const cases[] = {
        {240, "JOIN", "t0.C = 1", "1"},
        {256, "JOIN", "t0.C = 1 AND t255.C = 2", "0"},
        {256, "LEFT OUTER JOIN", "t0.C = 1 AND t255.C = 1", "1"},
    };
    for (const ManyTablesCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Tables) + " " + c.Join + " " + c.Where);
        EXPECT_EQ(Rows(chain(c.Tables, c.Join, c.Where)), (std::vector<SelectRow>{{c.Count}}));
    }
    for (const char* join : {"JOIN", ","}) {
        SCOPED_TRACE(join);
        const std::string sql = chain(257, join, "t0.C = 1");
        const RaisedError error = RunError(sql);
        EXPECT_EQ(error.Code, 11949);
        EXPECT_NE(error.Message.find("Maximum number of tables (256) exceeded"), std::string::npos) << error.Text;
        EXPECT_EQ(error.Column, static_cast<std::int32_t>(sql.find("Load t256") + 1));
    }
}

} // namespace
} // namespace kvx::test
