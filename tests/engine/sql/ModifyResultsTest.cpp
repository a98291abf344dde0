// What UPDATE and DELETE leave in a table, against a model of the rows:
// conditions answered by an index (a filter whose view changes while the
// walk runs, also for the rows the change moves out of it), an unindexed
// condition beside an indexed one, unique keys (a violation leaves the
// table as it was), memo values, and each statement alone and inside a
// transaction of the caller.
#include "tests/engine/sql/ExecuteSupport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace kvx::test {
namespace {

// Runs each UPDATE or DELETE on a freshly built table and applies the same change, written in C++,
// to a map of rows keyed by N. The stored rows must then equal the map's, and lookups through the
// indexed columns U and P must find what the map holds. Every case runs twice, first alone and
// then between START TRANSACTION and COMMIT or ROLLBACK. A statement expected to fail leaves its
// map unchanged, so the same comparison also proves that nothing of it stayed.
struct ModelRow {
    std::string U;
    std::int32_t P = 0;
    std::string S;
    // No value stands for NULL.
    std::optional<std::string> M;
};
using Model = std::map<std::int32_t, ModelRow>;

constexpr std::int32_t ModelRows = 40;

Model InitialModel()
{
    Model rows;
    // Row 3 becomes u3, P 3, memo3; row 7 becomes u7, P 0 and a NULL memo. Over 40 rows each P
    // from 0 to 6 occurs five or six times, so a condition on P meets duplicates in its index.
    for (std::int32_t n = 1; n <= ModelRows; ++n)
        rows[n] = {"u" + std::to_string(n), n % 7, "alt",
                   n % 3 == 0 ? std::optional<std::string>("memo" + std::to_string(n)) : std::nullopt};
    return rows;
}

// Writes rows in the form StoredRows is compared with, in order of N because the map is sorted:
// row 3 gives "3|u3|3|alt|[memo3]". The brackets tell a memo from NULL.
std::vector<std::string> ModelTexts(const Model& rows)
{
    std::vector<std::string> texts;
    for (const auto& [n, r] : rows)
        texts.push_back(std::to_string(n) + "|" + r.U + "|" + std::to_string(r.P) + "|" + r.S + "|" +
                        (r.M ? "[" + *r.M + "]" : std::string("NULL")));
    return texts;
}

void CreateModelTable(TQUELDADatabaseManager& database)
{
    ExecuteSql(database, "CREATE TABLE T (N INTEGER, U VARCHAR(10), P INTEGER, S VARCHAR(10), M MEMO, PRIMARY KEY (N))");
    // Both indexes exist before the first row, so the inserts have to fill them.
    ExecuteSql(database, "CREATE UNIQUE INDEX ixU ON T (U)");
    ExecuteSql(database, "CREATE INDEX ixP ON T (P)");
    ExecuteSql(database, "START TRANSACTION");
    for (const auto& [n, r] : InitialModel())
        ExecuteSql(database, "INSERT INTO T VALUES (" + std::to_string(n) + ", '" + r.U + "', " + std::to_string(r.P) +
                                 ", '" + r.S + "', " + (r.M ? "'" + *r.M + "'" : std::string("NULL")) + ")");
    ExecuteSql(database, "COMMIT");
}

class ModifyResults : public SqlTest {};

TEST_F(ModifyResults, UpdateAndDeleteLeaveWhatTheModelSays)
{
    struct ModifyCase {
        const char* Sql;
        // Changes the model; false: the statement fails and the table stays.
        std::function<bool(Model&)> Apply;
    };
    // The returned function outlives this call, so it copies where and set; references to these
    // parameters would dangle. It visits each row once and tests it before changing it: P = P + 1
    // WHERE P >= 5 takes a 5 to 6 and no further, even though 6 matches too.
    const auto update = [](const std::function<bool(std::int32_t, const ModelRow&)>& where,
                           const std::function<void(ModelRow&)>& set) {
        return [=](Model& rows) {
            for (auto& [n, r] : rows)
                if (where(n, r))
                    set(r);
            return true;
        };
    };
    const auto remove = [](const std::function<bool(std::int32_t, const ModelRow&)>& where) {
        return [=](Model& rows) {
            std::erase_if(rows, [&](const auto& entry) { return where(entry.first, entry.second); });
            return true;
        };
    };
    // Two cases violate the unique index on U: 'u7' already belongs to row 7, and 'v' would go to
    // all six rows with P = 2, where the second one collides after the first could be changed.
    // Setting P from 3 to 4 moves rows out of the range being walked, and P + 1 moves them ahead
    // within it.
    const ModifyCase cases[] = {
        {"UPDATE T SET S = 'neu' WHERE P = 3", update([](auto, auto& r) { return r.P == 3; }, [](auto& r) { r.S = "neu"; })},
        {"UPDATE T SET P = 4 WHERE P = 3", update([](auto, auto& r) { return r.P == 3; }, [](auto& r) { r.P = 4; })},
        {"UPDATE T SET P = P + 1 WHERE P >= 5", update([](auto, auto& r) { return r.P >= 5; }, [](auto& r) { ++r.P; })},
        {"UPDATE T SET U = 'x' WHERE N = 5", update([](auto n, auto&) { return n == 5; }, [](auto& r) { r.U = "x"; })},
        {"UPDATE T SET U = 'u7' WHERE N = 5", [](Model&) { return false; }},
        {"UPDATE T SET U = 'v' WHERE P = 2", [](Model&) { return false; }},
        {"UPDATE T SET M = 'neu' WHERE P = 2 AND N > 20",
         update([](auto n, auto& r) { return r.P == 2 && n > 20; }, [](auto& r) { r.M = "neu"; })},
        {"UPDATE T SET M = NULL WHERE P < 3", update([](auto, auto& r) { return r.P < 3; }, [](auto& r) { r.M.reset(); })},
        {"UPDATE T SET S = 'x', P = 0 WHERE N > 30",
         update([](auto n, auto&) { return n > 30; }, [](auto& r) { r.S = "x"; r.P = 0; })},
        {"DELETE FROM T WHERE P = 1", remove([](auto, auto& r) { return r.P == 1; })},
        {"DELETE FROM T WHERE S = 'alt' AND P > 4", remove([](auto, auto& r) { return r.S == "alt" && r.P > 4; })},
        {"DELETE FROM T WHERE N > 36 OR P = 0", remove([](auto n, auto& r) { return n > 36 || r.P == 0; })},
        {"DELETE FROM T", remove([](auto, auto&) { return true; })},
    };
    for (const bool inTransaction : {false, true}) {
        for (const ModifyCase& c : cases) {
            SCOPED_TRACE(std::string(c.Sql) + (inTransaction ? " (in a transaction)" : ""));
            // Each case starts from the same 40 rows, so no case depends on the one before.
            CreateModelTable(*db_);
            Model expected = InitialModel();
            // For a failing case expected stays the initial model.
            const bool succeeds = c.Apply(expected);
            if (inTransaction)
                ExecuteSql(*db_, "START TRANSACTION");
            const RaisedError error = ExecuteSqlError(*db_, c.Sql);
            // After a failure in a transaction the rows are compared once ROLLBACK has run; in the
            // round without one, the statement itself must have restored them.
            if (inTransaction)
                ExecuteSql(*db_, error.Code == 0 ? "COMMIT" : "ROLLBACK");
            EXPECT_EQ(error.Code == 0, succeeds) << error.Text;
            EXPECT_EQ(StoredRows(*db_, "T"), ModelTexts(expected));
            // The indexes agree with the rows: rows are found by their keys.
            for (const auto& [n, r] : expected) {
                // Samples N = 1, 5, 9 and so on, which includes row 5, whose U two of the cases
                // try to change.
                if (n % 4 != 1)
                    continue;
                const SqlOutcome byU = RunSql(*db_, "SELECT N FROM T WHERE U = '" + r.U + "'");
                ASSERT_EQ(byU.Rows, std::vector<std::string>{std::to_string(n)}) << r.U;
            }
            // A stale or missing entry for P would change this count. It is 6 at the start and 12
            // once the rows with P = 3 have moved to 4.
            EXPECT_EQ(RunSql(*db_, "SELECT N FROM T WHERE P = 4").Rows.size(),
                      static_cast<std::size_t>(std::count_if(expected.begin(), expected.end(),
                                                             [](const auto& e) { return e.second.P == 4; })));
            // The next case creates T again.
            ExecuteSql(*db_, "DROP TABLE T");
        }
    }
}

} // namespace
} // namespace kvx::test
