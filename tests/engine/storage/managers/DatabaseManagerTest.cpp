// Tests of the database manager: shared and exclusive opens, tables kept
// open, rename and delete, existence tests, temporary names, which tables
// take part in restricted and unrestricted transactions, and the step texts
// of copy progress.
#include "engine/foundation/errors/ErrorCodes.h"
#include "tests/engine/storage/SessionFixture.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/os/OSProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

using namespace kvx::test;

class DatabaseManagerTest : public ::testing::Test {
protected:
    DatabaseManagerTest() : session(NewStorageSession()) {}
    // Cases change the temporary extension; later tests get it back.
    ~DatabaseManagerTest() override { GetEngineManager().Settings() = savedSettings; }

    TQUELDADatabaseManager& Database(bool keepTablesOpen = false)
    {
        return static_cast<TQUELDADatabaseManager&>(
            *session->OpenDatabase("Adressen", dir.path(), keepTablesOpen, false, false));
    }
    static TQUELDATableManager* Open(TQUELDADatabaseManager& db, const std::string& name, bool exclusive = false)
    {
        return db.OpenTable(name, name, exclusive, false, false, false, false, true);
    }
    static void Close(TQUELDADatabaseManager& db, TQUELDATableManager* tm)
    {
        db.CloseTable(tm, false, false, false, false);
    }

    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    const TQUELDAEngineSettings savedSettings = GetEngineManager().Settings();
};

TEST_F(DatabaseManagerTest, OpensShareOneTableManagerAndExclusiveOpensNeedAnIdleTable)
{
    TQUELDADatabaseManager& db = Database();
    CreateKundenTable(db, "orders");
    TQUELDATableManager* first = Open(db, "orders");
    TQUELDATableManager* second = Open(db, "ORDERS.dat");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->UseCount(), 2);
    EXPECT_EQ(first->ClientUseCount(), 2);
    // In use here: told as such, not as missing rights.
    EXPECT_EQ(RaisedCode([&] { Open(db, "orders", true); }), QUELDA_TABLEOPEN);

    Close(db, second);
    EXPECT_EQ(db.FindTableManager("orders"), first);
    Close(db, first);
    EXPECT_EQ(db.FindTableManager("orders"), nullptr);

    TQUELDATableManager* exclusive = Open(db, "orders", true);
    EXPECT_EQ(RaisedCode([&] { Open(db, "orders"); }), QUELDA_TABLEOPEN);
    EXPECT_EQ(RaisedCode([&] { db.DeleteTable("orders"); }), 11013);
    Close(db, exclusive);

    // A table manager of another database is not closed here.
    auto otherSession = NewStorageSession();
    TempDir otherDir;
    auto& other = static_cast<TQUELDADatabaseManager&>(
        *otherSession->OpenDatabase("Andere", otherDir.path(), false, false, false));
    CreateKundenTable(other, "orders");
    TQUELDATableManager* foreign = Open(other, "orders");
    EXPECT_EQ(RaisedCode([&] { Close(db, foreign); }), 11010);
}

TEST_F(DatabaseManagerTest, KeptOpenTablesStayWithTheirFilesExceptExclusiveOnes)
{
    TQUELDADatabaseManager& db = Database(true);
    CreateKundenTable(db, "Kunden");
    TQUELDATableManager* shared = Open(db, "Kunden");
    Close(db, shared);
    ASSERT_EQ(db.FindTableManager("Kunden"), shared);
    EXPECT_TRUE(shared->IsOpen());
    EXPECT_TRUE(shared->DataFile().IsOpen());
    EXPECT_EQ(shared->UseCount(), 0);

    // Renaming closes the idle table's files first.
    db.RenameTable("Kunden", db, "Kunden2", false);
    EXPECT_TRUE(std::filesystem::exists(dir.file("Kunden2.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("Kunden2.idx")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("Kunden2.blb")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Kunden.dat")));
    EXPECT_EQ(db.FindTableManager("Kunden"), nullptr);
    EXPECT_TRUE(db.KeepTablesOpen());

    CreateKundenTable(db, "Exklusiv", false);
    TQUELDATableManager* exclusive = Open(db, "Exklusiv", true);
    EXPECT_TRUE(exclusive->Exclusive());
    Close(db, exclusive);
    EXPECT_EQ(db.FindTableManager("Exklusiv"), nullptr);

    db.DeleteTable("Kunden2");
    db.DeleteTable("Exklusiv");
    std::vector<std::string> names;
    db.ListTableNames(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(DatabaseManagerTest, RenameToBackupExtensionsReplacesAnOlderBackup)
{
    TQUELDADatabaseManager& db = Database();
    CreateKundenTable(db, "Kunden", false);
    writeFile(dir.file("Sicherung.dbk"), "alt");
    db.RenameTable("Kunden", db, "Sicherung", true);
    EXPECT_GT(std::filesystem::file_size(dir.file("Sicherung.dbk")), 3u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("Sicherung.ibk")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Sicherung.bbk")));
    EXPECT_FALSE(db.TableExists("Kunden", false, false));
}

TEST_F(DatabaseManagerTest, TableExistsByBaseNameOpenOrOnDisk)
{
    TQUELDADatabaseManager& db = Database();
    CreateKundenTable(db, "orders", false);
    CreateKundenTable(db, "closed", false);
    TQUELDATableManager* tm = Open(db, "orders");
    struct Case {
        const char* name;
        bool openOnly;
        bool exists;
    };
    const Case cases[] = {
        {"orders", true, true},        {"orders.dat", true, true},   {"ORDERS", true, true},
        {"sub/orders.DAT", true, true}, {"closed", true, false},     {"closed", false, true},
        {"Closed.dat", false, true},   {"missing", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db.TableExists(c.name, c.openOnly, false), c.exists) << c.name << " " << c.openOnly;
    Close(db, tm);

    std::vector<std::string> names;
    db.ListTableNames(names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"closed", "orders"}));
}

// The sorted list of open tables keys each table by the base of its name,
// as the name and the engine's extensions are now: after a rename the table
// is found under its new name only, and a name given with the data
// extension keys on that extension as long as it is the data extension.
TEST_F(DatabaseManagerTest, OpenTablesAreFoundByTheirNameAsItIsNow)
{
    TQUELDADatabaseManager& db = Database(true);
    for (const char* name : {"Anton", "Kunden", "Zeppelin"})
        CreateKundenTable(db, name, false);
    TQUELDATableManager* anton = Open(db, "Anton");
    TQUELDATableManager* kunden = Open(db, "Kunden");
    TQUELDATableManager* zeppelin = Open(db, "Zeppelin.dat");
    for (TQUELDATableManager* tm : {anton, kunden, zeppelin})
        Close(db, tm);
    ASSERT_EQ(db.FindTableManager("Kunden"), kunden);

    db.RenameTable("Kunden", db, "Berta", false);
    EXPECT_EQ(db.FindTableManager("Kunden"), nullptr);
    EXPECT_EQ(db.FindTableManager("Berta"), kunden);
    EXPECT_EQ(db.FindTableManager("berta.DAT"), kunden);
    EXPECT_EQ(db.FindTableManager("Anton"), anton);
    EXPECT_EQ(db.FindTableManager("Zeppelin"), zeppelin);

    GetEngineManager().Settings().DataExtension = ".tab";
    EXPECT_EQ(db.FindTableManager("Zeppelin"), nullptr);
    EXPECT_EQ(db.FindTableManager("Zeppelin.dat"), zeppelin);
    EXPECT_EQ(db.FindTableManager("Berta"), kunden);
    GetEngineManager().Settings().DataExtension = savedSettings.DataExtension;
    EXPECT_EQ(db.FindTableManager("Zeppelin"), zeppelin);
    EXPECT_EQ(db.FindTableManager("Zeppelin.dat"), zeppelin);
}

TEST_F(DatabaseManagerTest, TemporaryNamesTakeFiveDigitsOfTheThreadAndTheFirstFreeCounter)
{
    GetEngineManager().Settings().DataTempExtension = ".tmd";
    TQUELDADatabaseManager& db = Database();
    const std::string prefix = std::to_string(CurrentThreadID()).substr(0, 5);
    EXPECT_EQ(db.GetTempTableName(), prefix + "0.dat");
    writeFile(dir.file(prefix + "0.tmd"), "");
    writeFile(dir.file(prefix + "2.tmd"), "");
    writeFile(dir.file(prefix + "1.dat"), "");  // not a temporary table
    EXPECT_EQ(db.GetTempTableName(), prefix + "1.dat");
}

// A temporary table has up to three files: a name is taken when any of
// them is there (names compare without case).
TEST_F(DatabaseManagerTest, TemporaryNamesSkipNamesWhoseIndexOrBlobFileIsThere)
{
    TQUELDADatabaseManager& db = Database();
    const std::string prefix = std::to_string(CurrentThreadID()).substr(0, 5);
    writeFile(dir.file(prefix + "0.idx"), "");
    writeFile(dir.file(prefix + "1.BLB"), "");
    writeFile(dir.file(prefix + "2.jnl"), ""); // no file of a temporary table
    EXPECT_EQ(db.GetTempTableName(), prefix + "2.dat");
    writeFile(dir.file(prefix + "2.Dat"), "");
    EXPECT_EQ(db.GetTempTableName(), prefix + "3.dat");
}

// Names go on from the one given last: a statement that makes several
// result tables before any of them exists gets a name of its own for
// each, and a name is still passed over while its files are there.
TEST_F(DatabaseManagerTest, TemporaryNamesGoOnFromTheNameGivenLast)
{
    TQUELDADatabaseManager& db = Database();
    const std::string prefix = std::to_string(CurrentThreadID()).substr(0, 5);
    EXPECT_EQ(db.GetTempTableName(), prefix + "0.dat");
    EXPECT_EQ(db.GetTempTableName(), prefix + "1.dat");
    writeFile(dir.file(prefix + "2.idx"), "");
    EXPECT_EQ(db.GetTempTableName(), prefix + "3.dat");
    // Another database manager of the same folder checks the files too.
    TQUELDADatabaseManager& other = *static_cast<TQUELDADatabaseManager*>(
        session->OpenDatabase("Zweite", dir.path(), false, false, true));
    EXPECT_EQ(other.GetTempTableName(), prefix + "0.dat");
    writeFile(dir.file(prefix + "1.dat"), "");  // not a temporary table's file
    writeFile(dir.file(prefix + "1.blb"), "");
    EXPECT_EQ(other.GetTempTableName(), prefix + "3.dat");
    session->CloseDatabase(&other, false);
}

TEST_F(DatabaseManagerTest, WhichTablesTakePartInATransaction)
{
    TQUELDADatabaseManager& db = Database();
    for (const char* name : {"A", "B", "C", "D"})
        CreateKundenTable(db, name, false);

    // Unrestricted: every open table, and tables opened while it runs.
    TQUELDATableManager* a = Open(db, "A");
    db.StartTransaction(false);
    EXPECT_TRUE(a->TableInTransaction());
    TQUELDATableManager* b = Open(db, "B");
    EXPECT_TRUE(b->TableInTransaction());
    db.StartTransaction(false, {"C"});  // already in one: nothing
    EXPECT_EQ(db.FindTableManager("C"), nullptr);
    db.CommitTransaction(false, true, false);
    EXPECT_FALSE(a->TableInTransaction());
    EXPECT_FALSE(b->TableInTransaction());

    // Restricted: the listed tables; one not open is opened for the
    // transaction without a client use and goes when it ends.
    db.StartTransaction(false, {"c.dat", "A"});
    TQUELDATableManager* c = db.FindTableManager("C");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->TableInTransaction());
    EXPECT_EQ(c->UseCount(), 0);
    EXPECT_EQ(c->ClientUseCount(), 0);
    EXPECT_TRUE(a->TableInTransaction());
    EXPECT_FALSE(b->TableInTransaction());
    EXPECT_TRUE(db.RestrictedTransaction());
    TQUELDATableManager* d = Open(db, "D");
    EXPECT_FALSE(d->TableInTransaction());
    Close(db, d);
    // Held by the transaction alone, the table may be opened exclusively.
    EXPECT_EQ(RaisedCode([&] { Close(db, Open(db, "C", true)); }), 0);
    db.RollbackTransaction(false);
    EXPECT_EQ(db.FindTableManager("C"), nullptr);
    EXPECT_FALSE(a->TableInTransaction());
    Close(db, a);
    Close(db, b);
}

TEST_F(DatabaseManagerTest, AFailedRestrictedStartLeavesNoTransaction)
{
    TQUELDADatabaseManager& db = Database();
    CreateKundenTable(db, "A", false);
    EXPECT_EQ(RaisedCode([&] { db.StartTransaction(false, {"A", "Fehlt"}); }), 11010);
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(db.TableManagerCount(), 0u);
}

TEST_F(DatabaseManagerTest, CopyProgressNamesTheFileByItsKind)
{
    TQUELDADatabaseManager& db = Database();
    std::vector<std::pair<std::string, int>> seen;
    db.OnSteppedProgress = [&](const std::string& step, std::uint16_t percent) { seen.emplace_back(step, percent); };
    db.DoSteppedProgress("/data/Adressen/Kunden.dat", 10);
    db.DoSteppedProgress("/data/Adressen/Kunden.IDX", 20);
    db.DoSteppedProgress("Kunden.blb", 30);
    db.DoSteppedProgress("/data/Adressen/quelda.lck", 40);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                        {"Kunden (data)", 10}, {"Kunden (indexes)", 20}, {"Kunden (BLOBs)", 30}}));
}

TEST_F(DatabaseManagerTest, TheInMemoryDatabaseKeepsItsTablesInMemoryFiles)
{
    auto& db = static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Memory", "", false, false, false));
    EXPECT_TRUE(db.InMemory());
    CreateKundenTable(db, "Temp");
    TQUELDATableManager* tm = Open(db, "Temp");
    AppendRecord(*tm, 5);
    Close(db, tm);
    EXPECT_TRUE(db.TableExists("Temp", false, false));
    std::vector<std::string> names;
    db.ListTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Temp"});
    tm = Open(db, "Temp");
    EXPECT_EQ(ReadRecordID(*tm, 1), 5);
    Close(db, tm);
    db.DeleteTable("Temp");
    EXPECT_FALSE(db.TableExists("Temp", false, false));
}

} // namespace
