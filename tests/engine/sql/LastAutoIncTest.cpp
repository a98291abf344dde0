// LASTAUTOINC and IDENT_CURRENT: the last auto-increment value of the named
// table, read in a statement over any table; a caller's transaction sees
// its own insert's value before the commit.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/managers/DatabaseManager.h"

namespace kvx::test {
namespace {

class LastAutoInc : public SqlTest {
protected:
    void SetUp() override
    {
        ExecuteSql(*db_, "CREATE TABLE Adressen (AID AUTOINC, ID VARCHAR(20), PRIMARY KEY (ID))");
        ExecuteSql(*db_, "CREATE TABLE Leer (N AUTOINC, S VARCHAR(5))");
    }
    std::vector<std::string> Rows(const std::string& sql) { return RunSql(*db_, sql).Rows; }
};

TEST_F(LastAutoInc, AnswersTheNamedTablesLastValue)
{
    EXPECT_EQ(Rows("SELECT LASTAUTOINC('Adressen') AS LID FROM Leer"), std::vector<std::string>{});
    ExecuteSql(*db_, "INSERT INTO Leer (S) VALUES ('x')");
    EXPECT_EQ(Rows("SELECT LASTAUTOINC('Adressen') AS LID FROM Leer"), std::vector<std::string>{"0"});
    for (const char* id : {"a", "b", "c"})
        ExecuteSql(*db_, std::string("INSERT INTO Adressen (ID) VALUES ('") + id + "')");
    EXPECT_EQ(Rows("SELECT LASTAUTOINC('Adressen') AS LID FROM Leer"), std::vector<std::string>{"3"});
    EXPECT_EQ(Rows("SELECT IDENT_CURRENT('Adressen') FROM Leer"), std::vector<std::string>{"3"});
    // Over the table itself: one row per record, each the same value.
    EXPECT_EQ(Rows("SELECT LASTAUTOINC('Adressen') AS LID FROM Adressen"),
              (std::vector<std::string>{"3", "3", "3"}));
    EXPECT_EQ(Rows("SELECT LASTAUTOINC('Leer'), LASTAUTOINC('Adressen') FROM Leer"),
              std::vector<std::string>{"1|3"});
    EXPECT_NE(RunSql(*db_, "SELECT LASTAUTOINC('Fehlt') FROM Leer").Error.Code, 0);
}

TEST_F(LastAutoInc, TransactionSeesItsOwnInsert)
{
    ExecuteSql(*db_, "INSERT INTO Adressen (ID) VALUES ('a')");
    db_->StartTransaction(false);
    ExecuteSql(*db_, "INSERT INTO Adressen (ID) VALUES ('b')");
    EXPECT_EQ(Rows("SELECT LASTAUTOINC('Adressen') AS LID FROM Adressen"), (std::vector<std::string>{"2", "2"}));
    db_->RollbackTransaction(false);
    ExecuteSql(*db_, "INSERT INTO Adressen (ID) VALUES ('c')");
    const std::vector<std::string> rows = Rows("SELECT LASTAUTOINC('Adressen') AS LID FROM Adressen");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], Rows("SELECT AID FROM Adressen WHERE ID='c'")[0]);
}

} // namespace
} // namespace kvx::test
