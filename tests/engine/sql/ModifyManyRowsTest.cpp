// UPDATE and DELETE of many rows against a model: changes that keep every
// key, that change a key of a plain and of a unique index, and a unique key
// change that fails at a later row, in the statement's own transaction
// (intermediate commits) and in the caller's (committed and rolled back);
// the same key changes with a failed file call at every write and with the
// writer killed at points spread over its writes.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WriteKillPoint.h"

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

namespace kvx::test {
namespace {

struct TManyRow {
    std::string S;
    int U = 0;
    std::string O;
};
using TManyModel = std::map<int, TManyRow>;

// `sql` with the nth write of the file system failing; round 0 fails none
// and counts the statement's writes into `writes`.
RaisedError ExecuteFailingWrite(TQUELDADatabaseManager& database, const std::string& sql, int nth, int& writes)
{
    FaultInjectingFileSystem fs(DefaultFileSystem());
    ScopedFileSystem scope(fs);
    if (nth > 0)
        fs.FailCall(FaultInjectingFileSystem::Operation::Write, nth, EIO);
    RaisedError error = ExecuteSqlError(database, sql);
    if (nth == 0)
        writes = fs.Calls(FaultInjectingFileSystem::Operation::Write);
    return error;
}

// Z: N the primary key, S under a plain index, U under a unique one, O under
// none; rows N = 1 .. count with U = N.
void ManyRowsFill(TQUELDADatabaseManager& database, int count, TManyModel& model)
{
    ExecuteSql(database, "CREATE TABLE Z (N INTEGER, S VARCHAR(30), U INTEGER, O VARCHAR(20), PRIMARY KEY (N))");
    ExecuteSql(database, "CREATE INDEX ixS ON Z (S)");
    ExecuteSql(database, "CREATE UNIQUE INDEX ixU ON Z (U)");
    ExecuteSql(database, "START TRANSACTION");
    for (int n = 1; n <= count; ++n) {
        model[n] = {"s" + std::to_string((n * 37) % 101), n, "o" + std::to_string(n % 13)};
        ExecuteSql(database, "INSERT INTO Z VALUES (" + std::to_string(n) + ", '" + model[n].S + "', " +
                                 std::to_string(n) + ", '" + model[n].O + "')");
    }
    ExecuteSql(database, "COMMIT");
}

std::vector<std::string> ManyRowsOf(const TManyModel& model)
{
    std::vector<std::string> rows;
    for (const auto& [n, r] : model)
        rows.push_back(std::to_string(n) + "|" + r.S + "|" + std::to_string(r.U) + "|" + r.O);
    return rows;
}

// The rows, and each index walked in its order, as the model has them.
void ExpectManyRows(TQUELDADatabaseManager& database, const TManyModel& model)
{
    EXPECT_EQ(StoredRows(database, "Z"), ManyRowsOf(model));
    std::vector<std::pair<std::string, int>> byS;
    std::vector<int> byU;
    for (const auto& [n, r] : model) {
        byS.emplace_back(r.S, n);
        byU.push_back(r.U);
    }
    std::sort(byS.begin(), byS.end());
    std::sort(byU.begin(), byU.end());
    std::vector<std::string> s;
    for (const auto& [text, n] : byS)
        s.push_back(text);
    std::vector<std::string> u;
    for (int value : byU)
        u.push_back(std::to_string(value));
    EXPECT_EQ(RunSql(database, "SELECT S FROM Z ORDER BY S").Rows, s);
    EXPECT_EQ(RunSql(database, "SELECT U FROM Z ORDER BY U").Rows, u);
}

class ModifyManyRows : public SqlTest {};

TEST_F(ModifyManyRows, ChangesOfManyRowsMatchAModelInEveryKindOfTransaction)
{
    TManyModel model;
    ManyRowsFill(*db_, 1500, model);
    struct TStep {
        const char* Sql;
        // The model's change; rows N in (From, To] only.
        int From = 0, To = 0;
        std::function<void(int, TManyRow&)> Apply;
        // The engine error the statement raises (0 none).
        int Error = 0;
        // The rows are compared with the model after the step (not inside
        // the transaction that is rolled back).
        bool Check = true;
    };
    const auto keep = [](int, TManyRow&) {};
    const auto erase = std::function<void(int, TManyRow&)>();
    const TStep steps[] = {
        // No key changes: every index stays as it was.
        {"UPDATE Z SET O = O WHERE N <= 1200", 0, 1200, keep},
        {"UPDATE Z SET O = 'x' WHERE N > 300 AND N <= 1300", 300, 1300, [](int, TManyRow& r) { r.O = "x"; }},
        // A key of the plain index, and of the unique one.
        {"UPDATE Z SET S = 'k' WHERE N > 200 AND N <= 900", 200, 900, [](int, TManyRow& r) { r.S = "k"; }},
        {"UPDATE Z SET U = U + 10000 WHERE N > 100 AND N <= 1100", 100, 1100,
         [](int, TManyRow& r) { r.U += 10000; }},
        {"UPDATE Z SET U = U - 10000 WHERE N > 100 AND N <= 1100", 100, 1100,
         [](int, TManyRow& r) { r.U -= 10000; }},
        // U = 2200 - N: rows 501 .. 699 take 1699 .. 1501, row 700 would take
        // row 1500's 1500. With COMMIT INTERVAL 50 the rows of the third
        // intermediate commit (501 .. 650) stay.
        {"UPDATE Z SET U = 2200 - N, S = 'f' WHERE N > 500 COMMIT INTERVAL 50", 500, 650,
         [](int n, TManyRow& r) {
             r.U = 2200 - n;
             r.S = "f";
         },
         QUELDA_KEYVIOL},
        {"DELETE FROM Z WHERE N > 1400", 1400, 1500, erase},
        // The caller's transaction rolled back: a failed change inside it, a
        // change of every kind and a DELETE go.
        // U = N - 400: rows 901 .. 1050 take the free 501 .. 650, row 1051
        // would take row 651's.
        {"START TRANSACTION", 0, 0, keep, 0, false},
        {"UPDATE Z SET U = N - 400 WHERE N > 900", 0, 0, keep, QUELDA_KEYVIOL, false},
        {"UPDATE Z SET O = O, S = 'r' WHERE N <= 1000", 0, 0, keep, 0, false},
        {"UPDATE Z SET U = U + 20000 WHERE N > 50", 0, 0, keep, 0, false},
        {"DELETE FROM Z WHERE N > 700 AND N <= 1300", 0, 0, keep, 0, false},
        {"ROLLBACK", 0, 0, keep},
        // The caller's transaction committed.
        {"START TRANSACTION", 0, 0, keep, 0, false},
        {"UPDATE Z SET S = 'c', O = O WHERE N > 600 AND N <= 1350", 600, 1350, [](int, TManyRow& r) { r.S = "c"; }},
        {"UPDATE Z SET U = U + 30000 WHERE N <= 800", 0, 800, [](int, TManyRow& r) { r.U += 30000; }},
        {"DELETE FROM Z WHERE N > 1000 AND N <= 1200", 1000, 1200, erase},
        {"UPDATE Z SET O = O", 0, 1500, keep},
        {"COMMIT", 0, 0, keep},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Sql);
        const RaisedError error = ExecuteSqlError(*db_, step.Sql);
        EXPECT_EQ(error.Code, step.Error) << error.Text;
        for (int n = step.From + 1; n <= step.To; ++n) {
            auto row = model.find(n);
            if (row == model.end())
                continue;
            if (step.Apply)
                step.Apply(n, row->second);
            else
                model.erase(row);
        }
        if (step.Check)
            ExpectManyRows(*db_, model);
    }
    // A row changed again after all of it: the indexes find it.
    EXPECT_EQ(ExecuteSql(*db_, "UPDATE Z SET U = 99999 WHERE N = 1"), 1);
    EXPECT_EQ(RunSql(*db_, "SELECT N FROM Z WHERE U = 99999").Rows, std::vector<std::string>{"1"});
}

// Changes that take rows out of the condition, into it, and move their keys
// past the walk's position (the table walked alone, in physical order; and
// with an IN sub-select): each row the condition holds before the statement
// is changed once, and no other. A prepared statement executed again finds
// the rows as the first execution left them.
TEST_F(ModifyManyRows, RowsAChangeTakesOutOfOrIntoTheConditionAreChangedOnce)
{
    TManyModel model;
    ManyRowsFill(*db_, 600, model);
    ExecuteSql(*db_, "CREATE TABLE J (N INTEGER, PRIMARY KEY (N))");
    for (int n = 1; n <= 600; n += 3)
        ExecuteSql(*db_, "INSERT INTO J VALUES (" + std::to_string(n) + ")");
    struct TCase {
        const char* Sql;
        int Rows;
        std::function<bool(int, const TManyRow&)> Holds;
        std::function<void(int, TManyRow&)> Apply;
    };
    const TCase cases[] = {
        // Out of the condition (no index on O; a range of the plain index).
        {"UPDATE Z SET O = 'out' WHERE O = 'o3'", 46, [](int, const TManyRow& r) { return r.O == "o3"; },
         [](int, TManyRow& r) { r.O = "out"; }},
        {"UPDATE Z SET S = 'zz' WHERE S >= 's1' AND S < 's3'", 0,
         [](int, const TManyRow& r) { return r.S >= "s1" && r.S < "s3"; }, [](int, TManyRow& r) { r.S = "zz"; }},
        // Into it: every row that holds it afterwards, changed once.
        {"UPDATE Z SET U = U + 5000 WHERE U <= 300 OR U > 5000", 300,
         [](int, const TManyRow& r) { return r.U <= 300 || r.U > 5000; }, [](int, TManyRow& r) { r.U += 5000; }},
        {"UPDATE Z SET U = U - 5000 WHERE U > 5000", 300, [](int, const TManyRow& r) { return r.U > 5000; },
         [](int, TManyRow& r) { r.U -= 5000; }},
        // An IN sub-select over another table.
        {"UPDATE Z SET O = 'j' WHERE N IN (SELECT N FROM J) AND O <> 'j'", 200,
         [](int n, const TManyRow& r) { return n % 3 == 1 && r.O != "j"; }, [](int, TManyRow& r) { r.O = "j"; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        int expected = 0;
        for (auto& [n, r] : model)
            if (c.Holds(n, r)) {
                c.Apply(n, r);
                ++expected;
            }
        if (c.Rows != 0)
            EXPECT_EQ(expected, c.Rows) << "the case's own count";
        EXPECT_EQ(ExecuteSql(*db_, c.Sql), expected);
        ExpectManyRows(*db_, model);
    }
    auto statement = Prepare("UPDATE Z SET O = 'p' WHERE O <> 'p' AND N <= 40");
    for (const int rows : {40, 0}) {
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, {}, {}, false, plan);
        EXPECT_EQ(statement->RowsAffected(), rows);
    }
    for (auto& [n, r] : model)
        if (n <= 40)
            r.O = "p";
    ExpectManyRows(*db_, model);
}

// A range of the plain index walked while each change marks the rows it
// changes: a change of no key, of the unique index's key, of the key of the
// index the range comes from (each row moves ahead of the walk, still in the
// range) and one that gives every value back. Every row of the range is
// changed exactly once (a row met twice carries two marks, a row passed
// over none), in the statement's own transaction and in the caller's, and
// every index stays in order.
TEST_F(ModifyManyRows, EachRowOfAnIndexRangeIsChangedOnceWhicheverKeyTheChangeMoves)
{
    TManyModel model;
    ManyRowsFill(*db_, 800, model);
    const auto inRange = [](const TManyRow& r) { return r.S >= "s2" && r.S < "s5"; };
    struct TCase {
        const char* Sql;
        std::function<void(TManyRow&)> Apply;
    };
    const TCase cases[] = {
        {"UPDATE Z SET O = O || '+' WHERE S >= 's2' AND S < 's5'", [](TManyRow& r) { r.O += "+"; }},
        {"UPDATE Z SET U = U + 5000, O = O || '+' WHERE S >= 's2' AND S < 's5'",
         [](TManyRow& r) {
             r.U += 5000;
             r.O += "+";
         }},
        {"UPDATE Z SET S = S || '+' WHERE S >= 's2' AND S < 's5'", [](TManyRow& r) { r.S += "+"; }},
        {"UPDATE Z SET O = O, S = S WHERE S >= 's2' AND S < 's5'", [](TManyRow&) {}},
    };
    for (const bool callers : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Sql) + (callers ? " (caller's transaction)" : ""));
            int expected = 0;
            for (auto& [n, r] : model)
                if (inRange(r)) {
                    c.Apply(r);
                    ++expected;
                }
            ASSERT_GT(expected, 100);
            if (callers)
                ExecuteSql(*db_, "START TRANSACTION");
            EXPECT_EQ(ExecuteSql(*db_, c.Sql), expected);
            if (callers)
                ExecuteSql(*db_, "COMMIT");
            ExpectManyRows(*db_, model);
        }
    }
}

// Another process changes and deletes rows between two UPDATE statements
// of this one, whose caches hold the rows as the first statement read and
// wrote them: the second changes the rows as the other process left them
// (its values kept, the deleted rows not brought back).
TEST_F(ModifyManyRows, RowsAnotherProcessChangedBetweenStatementsAreChangedAsItLeftThem)
{
    TManyModel model;
    ManyRowsFill(*db_, 60, model);
    const std::string folder = dir_.path();
    struct TCase {
        const char* First;
        const char* Other;
        const char* Second;
        int Rows;
        std::function<void(int, TManyRow&)> OtherChange;
        std::function<void(int, TManyRow&)> Change;
    };
    const TCase cases[] = {
        {"UPDATE Z SET O = O WHERE N <= 40", "UPDATE Z SET O = 'c' WHERE N > 10 AND N <= 20",
         "UPDATE Z SET S = 'k' WHERE N <= 40", 40, [](int n, TManyRow& r) {
             if (n > 10 && n <= 20)
                 r.O = "c";
         },
         [](int n, TManyRow& r) {
             if (n <= 40)
                 r.S = "k";
         }},
        {"UPDATE Z SET O = O", "DELETE FROM Z WHERE N = 5 OR N = 45", "UPDATE Z SET O = O || 'd'", 58, {},
         [](int, TManyRow& r) { r.O += "d"; }},
        // Keys the other process moved, and rows that came into the condition.
        {"UPDATE Z SET U = U", "UPDATE Z SET S = 'm', O = 'e' WHERE N > 30 AND N <= 35",
         "UPDATE Z SET U = U + 100 WHERE O = 'e'", 5, [](int n, TManyRow& r) {
             if (n > 30 && n <= 35) {
                 r.S = "m";
                 r.O = "e";
             }
         },
         [](int, TManyRow& r) {
             if (r.O == "e")
                 r.U += 100;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Second);
        ExecuteSql(*db_, c.First);
        const std::string other = c.Other;
        ChildProcess writer([&folder, &other] {
            TQUELDASessionManager child(GetEngineManager(), TQUELDADatabaseManager::Factory());
            auto& database =
                static_cast<TQUELDADatabaseManager&>(*child.OpenDatabase("C", folder, false, false, false));
            ExecuteSql(database, other);
            return 'Y';
        });
        ASSERT_EQ(writer.Report(), 'Y');
        EXPECT_TRUE(writer.Finish());
        if (c.OtherChange) {
            for (auto& [n, r] : model)
                c.OtherChange(n, r);
        } else {
            model.erase(5);
            model.erase(45);
        }
        EXPECT_EQ(ExecuteSql(*db_, c.Second), c.Rows);
        for (auto& [n, r] : model)
            c.Change(n, r);
        ExpectManyRows(*db_, model);
    }
}

// An UPDATE of a table with a full-text index, each of its writes failed in
// turn: the rows and the words the index finds are as before or as after.
TEST(ModifyManyRowsCrash, AFailedWriteLeavesTheFullTextWordsBeforeOrAfter)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    const auto words = [](TQUELDADatabaseManager& database) {
        std::vector<std::string> found;
        for (const char* word : {"alt", "neu", "bleibt"})
            found.push_back(
                word + (":" + std::to_string(RunSql(database, "SELECT N FROM T WHERE TEXTSEARCH('" +
                                                                   std::string(word) + "' IN O)")
                                                 .Rows.size())));
        return found;
    };
    const std::vector<std::string> before = {"alt:30", "neu:0", "bleibt:10"};
    const std::vector<std::string> after = {"alt:10", "neu:20", "bleibt:10"};
    int writes = 0;
    for (int nth = 0; nth == 0 || nth <= writes; ++nth) {
        SCOPED_TRACE("failed write " + std::to_string(nth));
        TempDir dir;
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto& database =
            static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("F", dir.path(), false, false, false));
        ExecuteSql(database, "CREATE TABLE T (N INTEGER PRIMARY KEY, O VARCHAR(40) TEXT INDEX (O))");
        ExecuteSql(database, "START TRANSACTION");
        for (int n = 1; n <= 30; ++n)
            ExecuteSql(database, "INSERT INTO T VALUES (" + std::to_string(n) + ", 'alt " +
                                     (n <= 10 ? "bleibt" : "wort") + " " + std::to_string(n) + "')");
        ExecuteSql(database, "COMMIT");
        ASSERT_EQ(words(database), before);
        const RaisedError error =
            ExecuteFailingWrite(database, "UPDATE T SET O = 'neu wort' WHERE N > 10", nth, writes);
        ASSERT_GT(writes, 0);
        if (nth == 0)
            EXPECT_EQ(error.Code, 0) << error.Text;
        const std::size_t changed = RunSql(database, "SELECT N FROM T WHERE O = 'neu wort'").Rows.size();
        if (error.Code == 0)
            EXPECT_EQ(changed, 20u);
        else
            EXPECT_TRUE(changed == 0 || changed == 20) << changed;
        EXPECT_EQ(words(database), changed == 20 ? after : before);
    }
}

// The key changes of many rows with each write failed in turn (the
// statement raises; the table is as before or as after it, its indexes in
// order) and with the writer killed before writes spread over the
// statement (as before or after: one commit, the interval above the rows).
TEST(ModifyManyRowsCrash, AFailedWriteOrAKilledWriterLeavesTheKeysBeforeOrAfter)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    struct TCase {
        const char* Sql;
        std::function<void(int, TManyRow&)> Apply; // null: deleted
        bool EveryWrite = true; // else only the first, a middle and the last write fail
    };
    const TCase cases[] = {
        {"UPDATE Z SET S = 'k', U = U + 1000 WHERE N > 20", [](int, TManyRow& r) {
             r.S = "k";
             r.U += 1000;
         }},
        {"UPDATE Z SET O = 'x' WHERE N > 20", [](int, TManyRow& r) { r.O = "x"; }},
        // Keys that move inside their leaf (between its first and last key).
        {"UPDATE Z SET S = 's5' WHERE N > 20", [](int, TManyRow& r) { r.S = "s5"; }, false},
        {"DELETE FROM Z WHERE N > 20", {}},
    };
    for (const TCase& c : cases) {
        // A fresh table of 60 rows; `change` runs the statement in some way
        // and says whether it succeeded; then the table is as after the
        // statement or, where it did not succeed, as before it.
        const auto round = [&](const std::function<bool(TQUELDADatabaseManager&, const std::string&)>& change) {
            TempDir dir;
            TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
            auto& database =
                static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("F", dir.path(), false, false, false));
            TManyModel before;
            ManyRowsFill(database, 60, before);
            TManyModel after = before;
            for (auto it = after.begin(); it != after.end();) {
                if (it->first <= 20) {
                    ++it;
                } else if (c.Apply) {
                    c.Apply(it->first, it->second);
                    ++it;
                } else {
                    it = after.erase(it);
                }
            }
            const bool succeeded = change(database, dir.path());
            if (succeeded || StoredRows(database, "Z") == ManyRowsOf(after))
                ExpectManyRows(database, after);
            else
                ExpectManyRows(database, before);
        };
        // Round 0 counts the writes; round n fails the nth of them.
        int writes = 0;
        const auto nextFailure = [&](int nth) {
            if (c.EveryWrite || nth == 0)
                return nth + 1;
            return nth < (writes + 1) / 2 ? (writes + 1) / 2 : nth < writes ? writes : writes + 1;
        };
        for (int nth = 0; nth == 0 || nth <= writes; nth = nextFailure(nth)) {
            SCOPED_TRACE(std::string(c.Sql) + ", failed write " + std::to_string(nth));
            round([&](TQUELDADatabaseManager& database, const std::string&) {
                const RaisedError error = ExecuteFailingWrite(database, c.Sql, nth, writes);
                if (nth == 0)
                    EXPECT_EQ(error.Code, 0) << error.Text;
                return error.Code == 0;
            });
            ASSERT_GT(writes, 0);
        }
        // Killed before the 1st, a middle and the last write.
        for (const int nth : {1, (writes + 1) / 2, writes}) {
            SCOPED_TRACE(std::string(c.Sql) + ", killed before write " + std::to_string(nth));
            round([&](TQUELDADatabaseManager&, const std::string& folder) {
                const std::string sql = c.Sql;
                const bool killed = KillChildWhenReached([&folder, &sql, nth](const std::function<void()>& reached) {
                    TQUELDASessionManager child(GetEngineManager(), TQUELDADatabaseManager::Factory());
                    auto& childDatabase =
                        static_cast<TQUELDADatabaseManager&>(*child.OpenDatabase("C", folder, false, false, false));
                    WriteKillPoint point(DefaultFileSystem(), nth, reached);
                    ScopedFileSystem scope(point);
                    ExecuteSql(childDatabase, sql);
                });
                EXPECT_TRUE(killed);
                return false;
            });
        }
    }
}

} // namespace
} // namespace kvx::test

namespace kvx::test {
namespace {

// tab0 and tab1 shaped like the bulk-change benchmark's tables: pk the
// primary key, four secondary indexes; tab0 holds `count` rows whose
// secondary keys repeat, tab1 is empty.
void InsertSelectTables(TQUELDADatabaseManager& database, int count)
{
    for (const char* table : {"tab0", "tab1"}) {
        const std::string t = table;
        ExecuteSql(database, "CREATE TABLE " + t +
                                 " (pk INTEGER PRIMARY KEY, col0 INTEGER, col1 FLOAT, col2 VARCHAR(40), "
                                 "col3 INTEGER, col4 FLOAT, col5 VARCHAR(40))");
        const char* indexed[] = {"col0", "col1", "col3", "col4"};
        for (int k = 0; k < 4; ++k)
            ExecuteSql(database, "CREATE INDEX idx_" + t + "_" + std::to_string(k) + " ON " + t + " (" +
                                     indexed[k] + ")");
    }
    ExecuteSql(database, "START TRANSACTION");
    for (int i = 0; i < count; ++i) {
        const long long r = (static_cast<long long>(i) * 48271) % 99991;
        ExecuteSql(database, "INSERT INTO tab0 VALUES (" + std::to_string(i) + ", " + std::to_string(r % 1000) +
                                 ", " + std::to_string(r / 100) + ".5, 't" + std::to_string(r % 5003) + "', " +
                                 std::to_string((r * 7) % 100000) + ", " + std::to_string(r % 9973) + ".25, 'u" +
                                 std::to_string(r % 7001) + "')");
    }
    ExecuteSql(database, "COMMIT");
}

// Every index of a table read in its order, as one text per index.
std::vector<std::string> InsertSelectIndexOrders(TQUELDADatabaseManager& database, const std::string& table)
{
    std::vector<std::string> orders;
    for (const char* column : {"pk", "col0", "col1", "col3", "col4"}) {
        std::string order;
        for (const std::string& row :
             RunSql(database, "SELECT " + std::string(column) + ", pk FROM " + table + " ORDER BY " + column + ", pk")
                 .Rows)
            order += row + ";";
        orders.push_back(order);
    }
    return orders;
}

class InsertSelectWhole : public SqlTest {};

// INSERT ... SELECT * of a whole table into an empty one with a primary key
// and four indexes: on its own, inside a transaction that is rolled back and
// then run again, and inside one that is committed. tab1 ends with tab0's
// rows and keys. The session keeps its results in the database's own
// folder (a private folder that is the book's): emptying the sub-select's
// result table there must not commit the caller's transaction, whose
// rollback would then leave tab1's rows behind.
TEST_F(InsertSelectWhole, AWholeTableGoesIntoAnEmptyOneWithItsKeys)
{
    session_->SetPrivateDirectory(dir_.path() + "/");
    const int count = LongRunCount(3000, 10000);
    InsertSelectTables(*db_, count);
    const std::vector<std::string> rows = StoredRows(*db_, "tab0");
    const std::vector<std::string> orders = InsertSelectIndexOrders(*db_, "tab0");
    ASSERT_EQ(static_cast<int>(rows.size()), count);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ExecuteSql(*db_, "START TRANSACTION");
        const RaisedError error = ExecuteSqlError(*db_, "INSERT INTO tab1 SELECT * FROM tab0");
        EXPECT_EQ(error.Code, 0) << error.Text;
        EXPECT_TRUE(db_->InTransaction());
        EXPECT_EQ(StoredRows(*db_, "tab1"), rows);
        ExecuteSql(*db_, "ROLLBACK");
        EXPECT_TRUE(StoredRows(*db_, "tab1").empty());
        EXPECT_EQ(RunSql(*db_, "SELECT COUNT(*) FROM tab1 WHERE pk >= 0").Rows, std::vector<std::string>{"0"});
    }
    // One statement run twice in a transaction: its second run empties the
    // result of the first; the rollback takes both runs back.
    {
        ExecuteSql(*db_, "START TRANSACTION");
        auto statement = NewStatement();
        statement->PrepareStatement("INSERT INTO tab1 SELECT * FROM tab0 WHERE pk < 10");
        for (int run = 0; run < 2; ++run) {
            TQUELDACursor* result = nullptr;
            std::string plan;
            if (run == 1)
                ExecuteSql(*db_, "DELETE FROM tab1");
            statement->ExecuteStatement(result, 0, {}, {}, false, plan);
            EXPECT_EQ(statement->RowsAffected(), 10);
            EXPECT_TRUE(db_->InTransaction());
        }
        ExecuteSql(*db_, "ROLLBACK");
        EXPECT_TRUE(StoredRows(*db_, "tab1").empty());
    }
    ExecuteSql(*db_, "START TRANSACTION");
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO tab1 SELECT * FROM tab0"), count);
    ExecuteSql(*db_, "COMMIT");
    EXPECT_EQ(StoredRows(*db_, "tab1"), rows);
    EXPECT_EQ(InsertSelectIndexOrders(*db_, "tab1"), orders);

    // In the statement's own transaction, after a DELETE of every row.
    EXPECT_EQ(ExecuteSql(*db_, "DELETE FROM tab1"), count);
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO tab1 SELECT * FROM tab0"), count);
    EXPECT_EQ(StoredRows(*db_, "tab1"), rows);
    EXPECT_EQ(InsertSelectIndexOrders(*db_, "tab1"), orders);
    // A second time: every pk is taken.
    EXPECT_EQ(ExecuteSqlError(*db_, "INSERT INTO tab1 SELECT * FROM tab0").Code, QUELDA_KEYVIOL);
    EXPECT_EQ(StoredRows(*db_, "tab1"), rows);
}

// Source tables whose records lie in another order than their primary
// index's: rows deleted and others inserted into the freed places. S1 has
// an integer primary key, S2 none (its rows in record ID order), S3 a
// case-blind text key, S4 a descending one, S5 a key of a text and a
// number; v is indexed in each.
void InsertSelectOrderTables(TQUELDADatabaseManager& database)
{
    const char* definitions[] = {
        "CREATE TABLE S1 (k INTEGER, v INTEGER, t VARCHAR(20), PRIMARY KEY (k))",
        "CREATE TABLE S2 (k INTEGER, v INTEGER, t VARCHAR(20))",
        "CREATE TABLE S3 (k INTEGER, v INTEGER, t VARCHAR(20), CONSTRAINT p3 UNIQUE NOCASE PRIMARY KEY (t))",
        "CREATE TABLE S4 (k INTEGER, v INTEGER, t VARCHAR(20), CONSTRAINT p4 UNIQUE PRIMARY KEY (k DESC))",
        "CREATE TABLE S5 (k INTEGER, v INTEGER, t VARCHAR(20), PRIMARY KEY (t, k))",
    };
    for (int n = 1; n <= 5; ++n) {
        const std::string table = "S" + std::to_string(n);
        ExecuteSql(database, definitions[n - 1]);
        ExecuteSql(database, "CREATE INDEX ixv" + std::to_string(n) + " ON " + table + " (v)");
        const auto insert = [&](int k) {
            // Texts differ in case and umlauts; every fifth v is NULL.
            const std::string t = std::string(k % 2 == 0 ? "\xC4rger " : "\xE4rger ") + std::to_string(k * 7 % 23) +
                                  (k % 3 == 0 ? "a" : "B") + std::to_string(k);
            const std::string v = k % 5 == 0 ? "NULL" : std::to_string(k * 13 % 17);
            ExecuteSql(database, "INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", " + v + ", '" + t +
                                     "')");
        };
        for (int k = 1; k <= 40; ++k)
            insert(k);
        ExecuteSql(database, "DELETE FROM " + table + " WHERE k > 5 AND k < 15 OR k = 31");
        for (int k : {3100, 7000, 12, 41, 9, 1000})
            insert(k);
    }
}

// INSERT ... SELECT goes into a table with an automatic counter: the rows
// arrive in the order the SELECT's result gives them, each numbered (none,
// one, some, all of them).
TEST_F(InsertSelectWhole, RowsGoInInTheSelectsOrderWhateverTheSourceRecordsOrder)
{
    InsertSelectOrderTables(*db_);
    const char* selects[] = {
        "SELECT v, t FROM %",
        "SELECT k, t FROM %",
        "SELECT k, t FROM % WHERE k > 10",
        "SELECT v, t FROM % WHERE v < 9",
        "SELECT k, t FROM % WHERE t LIKE '\xC4%'",
        "SELECT k FROM % WHERE v IS NULL",
        "SELECT k, t FROM % WHERE v > 3 AND k < 1000",
        "SELECT k, t FROM % WHERE k = 3",
        "SELECT k, t FROM % WHERE k > 100000",
    };
    for (int n = 1; n <= 5; ++n)
        for (const char* select : selects) {
            std::string sql = select;
            sql.replace(sql.find('%'), 1, "S" + std::to_string(n));
            SCOPED_TRACE(sql);
            const std::vector<std::string> rows = RunSql(*db_, sql).Rows;
            ExecuteSql(*db_, "CREATE TABLE T (id AUTOINC, a INTEGER, b VARCHAR(20), PRIMARY KEY (id))");
            const bool pair = sql.find(',') < sql.find(" FROM");
            const std::string columns = pair ? "(a, b)" : "(a)";
            EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO T " + columns + " " + sql), static_cast<std::int32_t>(rows.size()));
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < rows.size(); ++i)
                expected.push_back(std::to_string(i + 1) + "|" + rows[i] + (pair ? "" : "|NULL"));
            EXPECT_EQ(StoredRows(*db_, "T"), expected);
            ExecuteSql(*db_, "DROP TABLE T");
        }
    // A table into itself takes only the rows that were there.
    for (int n : {1, 2}) {
        const std::string table = "S" + std::to_string(n);
        const std::vector<std::string> before = RunSql(*db_, "SELECT v, t FROM " + table + " ORDER BY t").Rows;
        std::vector<std::string> twice;
        for (const std::string& row : before)
            twice.insert(twice.end(), {row, row});
        std::sort(twice.begin(), twice.end());
        const std::string sql = n == 1 ? "INSERT INTO S1 SELECT k + 100000, v, t FROM S1"
                                       : "INSERT INTO S2 SELECT * FROM S2";
        EXPECT_EQ(ExecuteSql(*db_, sql), static_cast<std::int32_t>(before.size()));
        std::vector<std::string> after = RunSql(*db_, "SELECT v, t FROM " + table).Rows;
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, twice);
    }
}

// INSERT ... SELECT of columns of every type into columns of the same types
// gives each row its values as they are (NULLs, a text of 512
// characters, a MEMO); into shorter texts each value as INSERT VALUES of it.
TEST_F(InsertSelectWhole, ValuesOfEveryTypeGoInAsTheyAre)
{
    const std::string columns = "(k INTEGER, s SMALLINT, w WORD, l LARGEINT, f FLOAT, d DECIMAL(10, 2), dt DATE, "
                                "t TIME, ts TIMESTAMP, b BOOLEAN, v VARCHAR(20), x VARCHAR(512), m MEMO)";
    ExecuteSql(*db_, "CREATE TABLE W " + columns);
    ExecuteSql(*db_, "CREATE TABLE W2 " + columns);
    const std::string longText(512, 'y');
    const std::string rows[] = {
        "1, -5, 7, 5000000000, 1.5, 12.25, '2020-01-31', '08:30:00', '2020-01-31 08:30:00', True, 'Anna  ', '" +
            longText + "', 'Notiz eins'",
        "2, 0, 0, -1, -2.25, 0.10, '1999-12-31', '23:59:59', '1999-12-31 23:59:59', False, '\xC4rger \xFC', ' ', "
        "'zwei'",
        "3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
        "4, 12, 65535, 5000000000, 1.5, 12.25, '2020-02-01', '00:00:00', '2020-02-01 00:00:00', True, "
        "'Anna-Lena Musterfrau', '', ''",
    };
    for (const std::string& row : rows)
        ExecuteSql(*db_, "INSERT INTO W VALUES (" + row + ")");
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO W2 SELECT * FROM W"), 4);
    EXPECT_EQ(StoredRows(*db_, "W2"), StoredRows(*db_, "W"));

    ExecuteSql(*db_, "CREATE TABLE Short (v VARCHAR(6), x VARCHAR(9))");
    ExecuteSql(*db_, "CREATE TABLE ShortValues (v VARCHAR(6), x VARCHAR(9))");
    EXPECT_EQ(ExecuteSql(*db_, "INSERT INTO Short SELECT v, x FROM W"), 4);
    for (const std::string& values : {"('Anna  ', '" + longText + "')", std::string("('\xC4rger \xFC', ' ')"),
                                      std::string("(NULL, NULL)"), std::string("('Anna-Lena Musterfrau', '')")})
        ExecuteSql(*db_, "INSERT INTO ShortValues VALUES " + values);
    EXPECT_EQ(StoredRows(*db_, "Short"), StoredRows(*db_, "ShortValues"));
}

// Each index of a table walked in its order (after a check of its tree:
// keys in order, separators, counts of every page), one text per index.
std::vector<std::string> IndexWalks(TQUELDADatabaseManager& database, const std::string& table)
{
    TQUELDACursorDatabaseLink link(database);
    TQUELDACursor cursor(link);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> walks;
    const std::uint8_t count = cursor.TableManager()->IndexFile().IndexCount();
    for (std::uint8_t pos = 0; pos <= count; ++pos) {
        cursor.SelectIndex(pos);
        if (cursor.GetRootPageNumber() != 0)
            EXPECT_TRUE(cursor.VerifyIndexPage(cursor.GetRootPageNumber(), nullptr, cursor.TotalRecordCount()))
                << table << " index " << int(pos);
        std::string walk;
        for (const std::string& row : CursorRowTexts(cursor))
            walk += row + ";";
        walks.push_back(walk);
    }
    cursor.CloseCursor();
    return walks;
}

struct THeldKeysCase {
    const char* Name;
    int Rows;        // rows of the source
    int TargetRows;  // rows the target holds before (keys among the new ones)
    const char* Run; // "own" or "caller" (committed) transaction, "interval": COMMIT INTERVAL 7
    std::int64_t Memory; // the index builds' memory: small, several batches
    bool Violation;  // a row partway repeats a value of the unique index
    bool SmallCache; // the caller's transaction spills partway
};

void PrintTo(const THeldKeysCase& c, std::ostream* out) { *out << c.Name; }

class InsertSelectHeldKeys : public SqlTest, public ::testing::WithParamInterface<THeldKeysCase> {
protected:
    InsertSelectHeldKeys() : saved_(GetEngineManager().Settings()) {}
    ~InsertSelectHeldKeys() override
    {
        GetEngineManager().Settings() = saved_;
        GetEngineManager().OnTrigger = nullptr;
    }

    // Source S and targets T (held-back keys) and R (one key insert per
    // row): texts under locale 1031 with umlauts and case, NULLs, a
    // descending, a case-blind and a two-column index, a unique one (u) the
    // held-back keys leave to each row.
    void MakeTables(const THeldKeysCase& c)
    {
        for (const char* table : {"S", "T", "R"}) {
            const std::string t = table;
            ExecuteSql(*db_, "CREATE TABLE " + t +
                                 " (pk INTEGER, n INTEGER, s VARCHAR(12), u VARCHAR(12), f FLOAT, "
                                 "PRIMARY KEY (pk) LOCALE CODE 1031)");
            ExecuteSql(*db_, "CREATE INDEX " + t + "n ON " + t + " (n)");
            ExecuteSql(*db_, "CREATE INDEX " + t + "s ON " + t + " (s)");
            ExecuteSql(*db_, "CREATE INDEX " + t + "sn ON " + t + " (s DESC, n)");
            ExecuteSql(*db_, "CREATE NOCASE INDEX " + t + "c ON " + t + " (s)");
            ExecuteSql(*db_, std::string(t == "S" ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") + t + "u ON " + t +
                                 " (u)");
            ExecuteSql(*db_, "CREATE INDEX " + t + "f ON " + t + " (f)");
        }
        const char* words[] = {"\xC4rger", "\xE4rger", "Arg", "\xD6l", "ol", "Stra\xDF\x65", "STRASSE", "zu"};
        const auto row = [&](int i) {
            const std::string n = i % 7 == 0 ? "NULL" : std::to_string((i * 37) % 23);
            const std::string s = i % 11 == 0 ? "NULL" : "'" + std::string(words[((i * 5) % 8 + 8) % 8]) + std::to_string(i % 4) + "'";
            const std::string u = c.Violation && i == c.Rows * 2 / 3 ? "'u1'" : "'u" + std::to_string(i) + "'";
            return std::to_string(i) + ", " + n + ", " + s + ", " + u + ", " + std::to_string((i * 13) % 17) + ".5";
        };
        ExecuteSql(*db_, "START TRANSACTION");
        for (int i = 1; i <= c.Rows; ++i)
            ExecuteSql(*db_, "INSERT INTO S VALUES (" + row(i) + ")");
        for (int i = 1; i <= c.TargetRows; ++i)
            for (const char* table : {"T", "R"})
                ExecuteSql(*db_, std::string("INSERT INTO ") + table + " VALUES (" + row(-i) + ")");
        ExecuteSql(*db_, "COMMIT");
    }

    // The statement into `table` run as the case says; its error.
    RaisedError Insert(const THeldKeysCase& c, const std::string& table)
    {
        const std::string run = c.Run;
        const std::string sql = "INSERT INTO " + table + " SELECT * FROM S" +
                                (run.find("interval") != std::string::npos ? " COMMIT INTERVAL 7" : "");
        if (run.starts_with("own"))
            return ExecuteSqlError(*db_, sql);
        ExecuteSql(*db_, "START TRANSACTION");
        const RaisedError error = ExecuteSqlError(*db_, sql);
        // The rows written before a failure stay in the caller's transaction.
        ExecuteSql(*db_, "COMMIT");
        return error;
    }

    TQUELDAEngineSettings saved_;
};

// INSERT ... SELECT holds the keys of the target's indexes that are not
// unique back and puts each index's keys in sorted, before each commit, at
// the end and beyond the memory bound. Every index holds what one key
// insert per row gives (the way taken with the engine's record trigger
// hook installed): the same rows in each index's order, a sound tree with
// its counts; a unique violation partway raises the same error and leaves
// the same rows with their keys, also in the caller's transaction.
TEST_P(InsertSelectHeldKeys, EveryIndexHoldsTheKeysOfOneInsertPerRow)
{
    const THeldKeysCase& c = GetParam();
    GetEngineManager().Settings().IndexBuildMemory = c.Memory;
    if (c.SmallCache) {
        GetEngineManager().Settings().MaxDataBufferSize = 2048;
        GetEngineManager().Settings().MaxIndexBufferSize = 8192;
    }
    MakeTables(c);
    const RaisedError held = Insert(c, "T");
    GetEngineManager().OnTrigger = [](std::uint8_t, TQUELDASessionManager&, TQUELDASessionDatabase&,
                                      TQUELDABaseObject&, std::int32_t, std::uint8_t*, std::uint8_t*) {};
    const RaisedError single = Insert(c, "R");
    GetEngineManager().OnTrigger = nullptr;
    EXPECT_EQ(held.Code, c.Violation ? QUELDA_KEYVIOL : 0) << held.Text;
    EXPECT_EQ(held.Code, single.Code);
    EXPECT_FALSE(db_->InTransaction());
    const std::vector<std::string> rows = StoredRows(*db_, "R");
    EXPECT_EQ(StoredRows(*db_, "T"), rows);
    EXPECT_EQ(IndexWalks(*db_, "T"), IndexWalks(*db_, "R"));
    if (!c.Violation)
        EXPECT_EQ(static_cast<int>(rows.size()), c.Rows + c.TargetRows);
}

const THeldKeysCase kHeldKeysCases[] = {
    {"EmptySource", 0, 0, "caller", 64 << 20, false, false},
    {"OneRow", 1, 0, "caller", 64 << 20, false, false},
    {"IntoAnEmptyTable", 100, 0, "caller", 64 << 20, false, false},
    {"AmongRowsThere", 100, 40, "caller", 64 << 20, false, false},
    {"SeveralBatches", 100, 40, "caller", 700, false, false},
    {"OwnTransaction", 100, 40, "own", 64 << 20, false, false},
    {"CommitIntervalInTheCallersTransaction", 100, 40, "caller interval", 64 << 20, false, false},
    {"CommitIntervalInTheOwnTransaction", 100, 40, "own interval", 64 << 20, false, false},
    {"ViolationInTheCallersTransaction", 100, 40, "caller", 64 << 20, true, false},
    {"ViolationAfterBatches", 100, 40, "caller", 700, true, false},
    {"ViolationInTheOwnTransaction", 100, 40, "own", 64 << 20, true, false},
    {"ViolationAfterIntermediateCommits", 100, 40, "own interval", 64 << 20, true, false},
    {"SpillingTransaction", 100, 40, "caller", 64 << 20, false, true},
    {"ViolationAfterASpill", 100, 40, "caller", 700, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, InsertSelectHeldKeys, ::testing::ValuesIn(kHeldKeysCases),
                         [](const ::testing::TestParamInfo<THeldKeysCase>& info) { return info.param.Name; });

// A failed file call at any write of an INSERT ... SELECT in its own
// transaction leaves the target empty or with every row.
TEST(InsertSelectCrash, AFailedWriteLeavesTheTargetEmptyOrWhole)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    int writes = 0;
    for (int nth = 0; nth == 0 || nth <= writes; ++nth) {
        SCOPED_TRACE("failed write " + std::to_string(nth));
        TempDir dir;
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto& database =
            static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("F", dir.path(), false, false, false));
        InsertSelectTables(database, 60);
        const std::vector<std::string> rows = StoredRows(database, "tab0");
        const std::vector<std::string> orders = InsertSelectIndexOrders(database, "tab0");
        const RaisedError error = ExecuteFailingWrite(database, "INSERT INTO tab1 SELECT * FROM tab0", nth, writes);
        ASSERT_GT(writes, 0);
        if (nth == 0)
            EXPECT_EQ(error.Code, 0) << error.Text;
        if (error.Code == 0 || !StoredRows(database, "tab1").empty()) {
            EXPECT_EQ(StoredRows(database, "tab1"), rows);
            EXPECT_EQ(InsertSelectIndexOrders(database, "tab1"), orders);
        } else {
            EXPECT_EQ(InsertSelectIndexOrders(database, "tab1"), std::vector<std::string>(5));
        }
    }
}

// Another process reads the target between INSERT ... SELECT statements
// (on their own, with intermediate commits, inside a transaction that is
// committed): it finds the rows and every index's keys as the writer does.
TEST_F(InsertSelectWhole, AnotherProcessReadsTheRowsAndKeysBetweenStatements)
{
    InsertSelectTables(*db_, 90);
    const std::string folder = dir_.path();
    const char* statements[] = {
        "INSERT INTO tab1 SELECT * FROM tab0 WHERE pk < 30",
        "INSERT INTO tab1 SELECT * FROM tab0 WHERE pk >= 30 AND pk < 60 COMMIT INTERVAL 7",
        "START TRANSACTION",
        "INSERT INTO tab1 SELECT * FROM tab0 WHERE pk >= 60",
        "COMMIT",
    };
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        ExecuteSql(*db_, statement);
        if (db_->InTransaction())
            continue;
        const std::vector<std::string> rows = StoredRows(*db_, "tab1");
        const std::vector<std::string> orders = InsertSelectIndexOrders(*db_, "tab1");
        const std::vector<std::string> walks = IndexWalks(*db_, "tab1");
        ChildProcess reader([&] {
            TQUELDASessionManager child(GetEngineManager(), TQUELDADatabaseManager::Factory());
            auto& database =
                static_cast<TQUELDADatabaseManager&>(*child.OpenDatabase("C", folder, false, false, false));
            if (StoredRows(database, "tab1") != rows)
                return 'R';
            if (InsertSelectIndexOrders(database, "tab1") != orders)
                return 'O';
            return IndexWalks(database, "tab1") == walks ? 'Y' : 'W';
        });
        EXPECT_EQ(reader.Report(), 'Y');
        EXPECT_TRUE(reader.Finish());
    }
    EXPECT_EQ(StoredRows(*db_, "tab1"), StoredRows(*db_, "tab0"));
    EXPECT_EQ(InsertSelectIndexOrders(*db_, "tab1"), InsertSelectIndexOrders(*db_, "tab0"));
}

// A writer killed before the first, a middle and the last write of an
// INSERT ... SELECT in its own transaction (its keys held back and put in
// before the commit) leaves the target empty or with every row, each
// index a sound tree of the rows there.
TEST(InsertSelectCrash, AKilledWriterLeavesTheTargetEmptyOrWhole)
{
    if (!GetEngineManager().Initialized())
        GetEngineManager().Initialize("quelda.lck");
    const std::string sql = "INSERT INTO tab1 SELECT * FROM tab0";
    int writes = 0;
    std::vector<std::string> rows, orders, walks;
    {
        TempDir dir;
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto& database =
            static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("F", dir.path(), false, false, false));
        InsertSelectTables(database, 60);
        WriteKillPoint count(DefaultFileSystem(), 0, {});
        {
            ScopedFileSystem scope(count);
            ExecuteSql(database, sql);
        }
        writes = count.Writes();
        rows = StoredRows(database, "tab1");
        orders = InsertSelectIndexOrders(database, "tab1");
        walks = IndexWalks(database, "tab1");
    }
    ASSERT_GT(writes, 2);
    ASSERT_EQ(rows.size(), 60u);
    for (const int nth : {1, (writes + 1) / 2, writes}) {
        SCOPED_TRACE("killed before write " + std::to_string(nth));
        TempDir dir;
        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto& database =
            static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("F", dir.path(), false, false, false));
        InsertSelectTables(database, 60);
        const std::string folder = dir.path();
        EXPECT_TRUE(KillChildWhenReached([&folder, &sql, nth](const std::function<void()>& reached) {
            TQUELDASessionManager child(GetEngineManager(), TQUELDADatabaseManager::Factory());
            auto& childDatabase =
                static_cast<TQUELDADatabaseManager&>(*child.OpenDatabase("C", folder, false, false, false));
            WriteKillPoint point(DefaultFileSystem(), nth, reached);
            ScopedFileSystem scope(point);
            ExecuteSql(childDatabase, sql);
        }));
        const std::vector<std::string> left = StoredRows(database, "tab1");
        if (left.empty()) {
            EXPECT_EQ(InsertSelectIndexOrders(database, "tab1"), std::vector<std::string>(5));
        } else {
            EXPECT_EQ(left, rows);
            EXPECT_EQ(InsertSelectIndexOrders(database, "tab1"), orders);
            EXPECT_EQ(IndexWalks(database, "tab1"), walks);
        }
    }
}

} // namespace
} // namespace kvx::test
