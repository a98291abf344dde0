// Whole-table work inside an open transaction, in a book of this process
// and in one of kvx-dbserver: every SQL statement and component call that
// works on a table as a whole (or on the database: backup, restore) is
// refused with 11950 naming the table, the transaction goes on, and its
// ROLLBACK takes its row back. A refused statement never ends a
// transaction, also in a query's script; the table is whole afterwards
// and nothing of the refused work holds it.
#include "engine/components/Query.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "tests/engine/components/RemoteSessionServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

// One book, opened twice: the session that works in it and a second one
// beside it.
struct TransactionBook {
    std::string where;
    TQUELDASession* session = nullptr;
    TQUELDADatabase* database = nullptr;
    TQUELDASession* other = nullptr;
    TQUELDADatabase* otherDatabase = nullptr;

    std::unique_ptr<TQUELDATable> Table(const std::string& name, bool second = false) const
    {
        auto t = std::make_unique<TQUELDATable>(nullptr);
        t->SetSessionName((second ? other : session)->SessionName());
        t->SetDatabaseName((second ? otherDatabase : database)->DatabaseName());
        t->SetTableName(name);
        return t;
    }
    // The IDs of a table in ID order, read by the second session.
    std::vector<int> IDs(const std::string& table) const
    {
        TQUELDAQuery q(nullptr);
        q.SetSessionName(other->SessionName());
        q.SetDatabaseName(otherDatabase->DatabaseName());
        q.SetSQLText("SELECT ID FROM " + table + " ORDER BY ID");
        q.Open();
        std::vector<int> ids;
        for (q.First(); !q.Eof(); q.Next())
            ids.push_back(q.FieldByName("ID")->AsInteger());
        return ids;
    }
    void Run(const std::string& sql) const { database->Execute(sql); }
};

// T2: a table beside T1 with the same rows.
void TransactionBookT2(const TransactionBook& book)
{
    book.Run("CREATE TABLE T2 (ID INTEGER, Name VARCHAR(20))");
    book.Run("INSERT INTO T2 (ID, Name) VALUES (1, 'a')");
    book.Run("INSERT INTO T2 (ID, Name) VALUES (2, 'b')");
    book.Run("INSERT INTO T2 (ID, Name) VALUES (3, 'c')");
}

struct TransactionWork {
    const char* name;
    std::function<void(const TransactionBook&)> run;
    bool namesT1 = true;  // the refusal names the table T1
};

std::vector<TransactionWork> TransactionWorks()
{
    const auto sql = [](const char* text) {
        return [text](const TransactionBook& b) { b.Run(text); };
    };
    const auto onT1 = [](const std::function<void(TQUELDATable&)>& work) {
        return [work](const TransactionBook& b) {
            auto t = b.Table("T1");
            work(*t);
        };
    };
    return {
        {"SELECT INTO a new table", sql("SELECT ID, Name INTO T3 FROM T1"), false},
        {"SELECT INTO an existing table", sql("SELECT ID, Name INTO T2 FROM T1"), false},
        {"SELECT INTO the own table", sql("SELECT ID, Name INTO T1 FROM T2")},
        {"CREATE INDEX", sql("CREATE INDEX ByName ON T1 (Name)")},
        {"ALTER TABLE ADD", sql("ALTER TABLE T1 ADD Ort VARCHAR(10)")},
        {"ALTER TABLE DROP", sql("ALTER TABLE T1 DROP Name")},
        {"ALTER TABLE REDEFINE", sql("ALTER TABLE T1 REDEFINE Name VARCHAR(30)")},
        {"EMPTY TABLE", sql("EMPTY TABLE T1")},
        {"OPTIMIZE TABLE", sql("OPTIMIZE TABLE T1")},
        {"VERIFY TABLE", sql("VERIFY TABLE T1")},
        {"REPAIR TABLE", sql("REPAIR TABLE T1")},
        {"UPGRADE TABLE", sql("UPGRADE TABLE T1")},
        {"DROP TABLE", sql("DROP TABLE T1")},
        {"RENAME TABLE", sql("RENAME TABLE T1 TO T3")},
        {"DROP INDEX", sql("DROP INDEX T1.ByID")},
        {"EmptyTable", onT1([](TQUELDATable& t) { t.EmptyTable(); })},
        {"DeleteTable", onT1([](TQUELDATable& t) { t.DeleteTable(); })},
        {"RenameTable", onT1([](TQUELDATable& t) { t.RenameTable("T3"); })},
        {"AlterTable", onT1([](TQUELDATable& t) {
             t.FieldDefs().Update();
             t.IndexDefs().Update();
             t.TableFieldDefs().Add("Ort", data::ftString, 10);
             t.AlterTable();
         })},
        {"OptimizeTable", onT1([](TQUELDATable& t) { t.OptimizeTable("ByID", true); })},
        {"CopyTable to a new table",
         [](const TransactionBook& b) { b.Table("T1")->CopyTable(b.database->DatabaseName(), "T3"); }},
        {"CopyTable onto the own table",
         [](const TransactionBook& b) { b.Table("T2")->CopyTable(b.database->DatabaseName(), "T1"); }, false},
        {"AddIndex", onT1([](TQUELDATable& t) { t.AddIndex("ByName", "Name", {}); })},
        {"DeleteIndex", onT1([](TQUELDATable& t) { t.DeleteIndex("ByID"); })},
        {"DeleteAllIndexes", onT1([](TQUELDATable& t) { t.DeleteAllIndexes(); })},
        {"VerifyTable", onT1([](TQUELDATable& t) { t.VerifyTable(); })},
        {"RepairTable", onT1([](TQUELDATable& t) { t.RepairTable(true); })},
        {"UpgradeTable", onT1([](TQUELDATable& t) { t.UpgradeTable(); })},
        {"Backup",
         [](const TransactionBook& b) {
             rtl::TStringList tables;
             tables.Add("T1");
             b.database->Backup("tx.bkp", "", 0, tables);
         },
         false},
        {"Restore",
         [](const TransactionBook& b) {
             rtl::TStringList tables;
             tables.Add("T1");
             b.database->Restore("tx.bkp", tables);
         },
         false},
    };
}

// Every work of the list, in a transaction over the whole book, one
// restricted to T1 and one restricted to T2 (the work's table outside
// it): refused, the transaction open, its row rolled back; T1 whole,
// verified and opened exclusively by the second session afterwards, and
// none of the tables the work would have made.
void RefusedInsideTransactions(const TransactionBook& book)
{
    const struct {
        const char* name;
        std::vector<std::string> tables;
        const char* target;
    } kinds[] = {{"full", {}, "T1"}, {"restricted to T1", {"T1"}, "T1"}, {"restricted to T2", {"T2"}, "T2"}};
    const std::vector<int> rows = {1, 2, 3};
    for (const TransactionWork& work : TransactionWorks()) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(book.where + ", " + kind.name + ": " + work.name);
            rtl::TStringList tables;
            for (const std::string& t : kind.tables)
                tables.Add(t);
            book.database->StartTransaction(kind.tables.empty() ? nullptr : &tables);
            book.Run(std::string("INSERT INTO ") + kind.target + " (ID, Name) VALUES (6, 'neu')");
            std::string message;
            int code = 0;
            try {
                work.run(book);
            } catch (const EQUELDAEngineError& e) {
                code = e.ErrorCode();
                message = e.ErrorMessage();
            }
            EXPECT_EQ(code, QUELDA_SQLEXEC) << message;
            EXPECT_EQ(message.rfind("Transaction already in progress for ", 0), 0u) << message;
            if (work.namesT1)
                EXPECT_NE(message.find(", the operation on the table T1 cannot run inside it"), std::string::npos)
                    << message;
            EXPECT_TRUE(book.database->InTransaction());
            // Meanwhile the second session reads T1 as committed: the
            // refused work holds nothing of it (an exclusive opening kept
            // in the transaction refused every other session with 11013).
            EXPECT_EQ(book.IDs("T1"), rows);
            EXPECT_EQ(RaiseCodeOf([&] { book.database->Rollback(); }), 0);
            EXPECT_FALSE(book.database->InTransaction());
            EXPECT_EQ(book.IDs("T1"), rows);
            EXPECT_EQ(book.IDs("T2"), rows);
            EXPECT_FALSE(book.Table("T3", true)->Exists());
            // The index of T1 is whole, and nothing holds the table.
            auto t1 = book.Table("T1", true);
            EXPECT_TRUE(t1->VerifyTable());
            t1->SetExclusive(true);
            t1->SetIndexName("ByID");
            t1->Open();
            EXPECT_EQ(t1->RecordCount(), 3);
            t1->Close();
        }
    }
}

// A second START TRANSACTION through a query is refused and leaves the
// transaction as it was: its first row is not rolled back unasked, nor is
// the next one stored outside it; the ROLLBACK takes both back. A script's
// own transaction is still rolled back by an error of a later statement of
// the script.
void SecondStartKeepsTheTransaction(const TransactionBook& book)
{
    SCOPED_TRACE(book.where);
    TQUELDAQuery q(nullptr);
    q.SetSessionName(book.session->SessionName());
    q.SetDatabaseName(book.database->DatabaseName());
    const auto run = [&](const std::string& sql) {
        q.SetSQLText(sql);
        q.ExecSQL();
    };
    run("START TRANSACTION");
    run("INSERT INTO T1 (ID, Name) VALUES (6, 'sechs')");
    EXPECT_EQ(RaiseCodeOf([&] { run("START TRANSACTION"); }), QUELDA_SQLEXEC);
    EXPECT_TRUE(book.database->InTransaction());
    run("INSERT INTO T1 (ID, Name) VALUES (7, 'sieben')");
    EXPECT_EQ(book.IDs("T1"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(RaiseCodeOf([&] { run("ROLLBACK"); }), 0);
    EXPECT_FALSE(book.database->InTransaction());
    EXPECT_EQ(book.IDs("T1"), (std::vector<int>{1, 2, 3}));

    EXPECT_EQ(RaiseCodeOf([&] {
                  run("START TRANSACTION; INSERT INTO T1 (ID, Name) VALUES (8, 'acht'); EMPTY TABLE T1");
              }),
              QUELDA_SQLEXEC);
    EXPECT_FALSE(book.database->InTransaction());
    EXPECT_EQ(book.IDs("T1"), (std::vector<int>{1, 2, 3}));
}

TEST(WholeTableTransaction, IsRefusedInABookOfThisProcess)
{
    TempDir dir;
    ComponentSession s(dir, "TxLokal");
    CreateT1(s);
    for (const char* row : {"(1, 'a')", "(2, 'b')", "(3, 'c')"})
        s.database->Execute(std::string("INSERT INTO T1 (ID, Name) VALUES ") + row);
    ComponentSession other(dir, "TxLokalDaneben");
    TransactionBook book{"in process", s.session.get(), s.database.get(), other.session.get(), other.database.get()};
    TransactionBookT2(book);
    // A backup of the book to restore from.
    rtl::TStringList tables;
    tables.Add("T1");
    ASSERT_TRUE(s.database->Backup(dir.file("tx.bkp"), "", 0, tables));
    RefusedInsideTransactions(book);
    SecondStartKeepsTheTransaction(book);
}

TEST(WholeTableTransaction, IsRefusedThroughTheServer)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    const auto open = [&](const std::string& name, std::unique_ptr<TQUELDASession>& session,
                          std::unique_ptr<TQUELDADatabase>& database) {
        session = server.Session(name);
        session->SetRemoteUser("Admin");
        session->SetRemotePassword("ZRWatch");
        session->Open();
        database = std::make_unique<TQUELDADatabase>(session.get());
        ConnectFern(*database, *session);
    };
    std::unique_ptr<TQUELDASession> session, otherSession;
    std::unique_ptr<TQUELDADatabase> database, otherDatabase;
    open("TxFern", session, database);
    open("TxFernDaneben", otherSession, otherDatabase);
    TransactionBook book{"server", session.get(), database.get(), otherSession.get(), otherDatabase.get()};
    TransactionBookT2(book);
    rtl::TStringList tables;
    tables.Add("T1");
    ASSERT_TRUE(database->Backup("tx.bkp", "", 0, tables));
    RefusedInsideTransactions(book);
    SecondStartKeepsTheTransaction(book);
}

} // namespace
} // namespace kvx::test
