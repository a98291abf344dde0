// The rights of the server's users, as a table of cells, against the
// database server (the default engine as the server on loopback, remote
// session components as its clients): each way of changing the database
// "Daten" that a client has (SQL statements through the query component,
// the table component's whole-table requests, copies, saved results,
// cached updates) is tried by users who hold the read right and one other,
// one who holds the three rights a replaced table needs, and one who holds
// rights but not the read right. Each cell is either done or refused with
// 11288 before anything is touched: the table files of the database folder
// stay as they were, byte for byte. A statement and a component request
// with the same effect need the same rights: a new table the create right,
// a table put in the place of one of its name also what a DROP and a DELETE
// of that one need, each row a cached update writes the right of its kind.
#include "engine/components/Query.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/sql/manager/DatabaseEffects.h"
#include "tests/engine/components/ComponentsFixture.h"
#include "tests/engine/server/ServerAdmin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvx::test {

// In InProcessServerLink.cpp.
void RegisterInProcessServerFactory();
bool InProcessServerPorts(int& MainPort, int& AdminPort);

namespace {

constexpr std::int32_t RightsR = 1 << drRead;
constexpr std::int32_t RightsI = 1 << drInsert;
constexpr std::int32_t RightsU = 1 << drUpdate;
constexpr std::int32_t RightsD = 1 << drDelete;
constexpr std::int32_t RightsC = 1 << drCreate;
constexpr std::int32_t RightsX = 1 << drDrop;
constexpr std::int32_t RightsN = 1 << drRename;

// The table files of the database folder and their bytes (the lock file
// and the change counters, which readers touch, left out).
std::map<std::string, std::string> RightsFolderBytes(const std::string& Folder)
{
    std::map<std::string, std::string> bytes;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "quelda.lck" || name == "kvx-changes.shm")
            continue;
        std::string& content = bytes[name];
        if (!entry.is_regular_file())
            continue;
        content.resize(static_cast<std::size_t>(entry.file_size()));
        std::ifstream in(entry.path(), std::ios::binary);
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
    }
    return bytes;
}

// A logged-in client of the server with "Daten" as "Fern" and its own
// in-memory database as "Speicher", both connected when first asked for.
class RightsClient {
public:
    RightsClient(int Port, const std::string& User, const std::string& Password)
    {
        static int made = 0;
        FSession = std::make_unique<TQUELDASession>(nullptr);
        FSession->SetSessionName("Rechte" + std::to_string(++made));
        FSession->SetSessionType(stRemote);
        FSession->SetRemotePort(Port);
        FSession->SetRemoteTimeout(60);
        FSession->SetRemotePing(false);
        FSession->SetRemoteUser(User);
        FSession->SetRemotePassword(Password);
    }
    ~RightsClient()
    {
        FDatabases.clear();
        FSession->Close();
    }
    const std::string& Name() const { return FSession->SessionName(); }
    // Connects Alias to the server's database Remote (once).
    void Connect(const std::string& Alias, const std::string& Remote)
    {
        if (FDatabases.count(Alias) != 0)
            return;
        FSession->Open();
        auto database = std::make_unique<TQUELDADatabase>(FSession.get());
        database->SetDatabaseName(Alias);
        database->SetRemoteDatabase(Remote);
        database->SetSessionName(Name());
        database->SetConnected(true);
        FDatabases[Alias] = std::move(database);
    }
    // A query of Sql on Alias ("Fern", or "Speicher": the in-memory one).
    std::unique_ptr<TQUELDAQuery> Query(const std::string& Sql, const std::string& Alias = "Fern")
    {
        Connect(Alias, Alias == "Fern" ? "Daten" : "Memory");
        auto q = std::make_unique<TQUELDAQuery>(nullptr);
        q->SetSessionName(Name());
        q->SetDatabaseName(Alias);
        q->SetSQLText(Sql);
        return q;
    }
    void Run(const std::string& Sql, const std::string& Alias = "Fern") { Query(Sql, Alias)->ExecSQL(); }
    // The count of a query's single row (an aggregate: no live result).
    int Count(const std::string& Sql, const std::string& Alias = "Fern")
    {
        auto q = Query(Sql, Alias);
        q->Open();
        return q->Fields().Fields(0)->AsInteger();
    }
    std::unique_ptr<TQUELDATable> Table(const std::string& TableName)
    {
        Connect("Fern", "Daten");
        auto t = std::make_unique<TQUELDATable>(nullptr);
        t->SetSessionName(Name());
        t->SetDatabaseName("Fern");
        t->SetTableName(TableName);
        return t;
    }

private:
    std::unique_ptr<TQUELDASession> FSession;
    std::map<std::string, std::unique_ptr<TQUELDADatabase>> FDatabases;
};

// The engine error code of a call (0 for none); -2 for another error (a
// dataset that refuses to change a read-only table).
int RightsOutcome(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    } catch (const std::exception&) {
        return -2;
    }
    return 0;
}

struct RightsCell {
    const char* what;
    std::int32_t needs;
    // A change of rows through a table component: a user without any right
    // to write rows there gets the table read-only and is refused by the
    // component itself.
    bool rowChange;
    std::function<void(RightsClient&)> run;
    // Run as the administrator after the cell was done: true when its
    // effect is there (none: that the table files changed is enough).
    std::function<bool(RightsClient&)> done;
};

// Appends, changes or deletes the row ID 7 of "Opfer" with cached updates.
void RightsCachedUpdate(RightsClient& Client, char Kind)
{
    auto t = Client.Table("Opfer");
    t->Open();
    t->BeginCachedUpdates();
    if (Kind == 'I') {
        t->Append();
        t->FieldByName("ID")->SetAsInteger(10);
        t->FieldByName("Name")->SetAsString("neu");
        t->Post();
    } else {
        ASSERT_TRUE(t->Locate("ID", rtl::Variant(7), {}));
        if (Kind == 'U') {
            t->Edit();
            t->FieldByName("Name")->SetAsString("geaendert");
            t->Post();
        } else {
            t->Delete();
        }
    }
    t->ApplyCachedUpdates();
}

std::vector<RightsCell> RightsCells()
{
    const auto count = [](const std::string& Sql, int Want, const std::string& Alias = "Fern") {
        return [Sql, Want, Alias](RightsClient& Admin) { return Admin.Count(Sql, Alias) == Want; };
    };
    const auto exists = [](const std::string& Table) {
        return [Table](RightsClient& Admin) {
            return RightsOutcome([&] { Admin.Count("SELECT COUNT(*) FROM " + Table); }) == 0;
        };
    };
    const auto gone = [exists](const std::string& Table) {
        return [check = exists(Table)](RightsClient& Admin) { return !check(Admin); };
    };
    const auto sql = [](const std::string& Statement, const std::string& Alias = "Fern") {
        return [Statement, Alias](RightsClient& Client) { Client.Run(Statement, Alias); };
    };
    const auto onOpfer = [](const std::function<void(TQUELDATable&)>& Work) {
        return [Work](RightsClient& Client) { Work(*Client.Table("Opfer")); };
    };
    const auto saveResult = [](const std::string& Sql, const std::string& Target) {
        return [Sql, Target](RightsClient& Client) {
            auto q = Client.Query(Sql);
            q->Open();
            q->SaveToTable("Fern", Target);
        };
    };
    const auto copyT1 = [](const std::string& Alias, const std::string& Target) {
        return [Alias, Target](RightsClient& Client) {
            Client.Connect("Speicher", "Memory");
            auto t = Client.Table("T1");
            t->CopyTable(Alias, Target, true);
        };
    };
    const std::int32_t R = RightsR;
    const std::int32_t replace = RightsR | RightsC | RightsX | RightsD;
    return {
        {"SELECT INTO a new table", R | RightsC, false, sql("SELECT ID, Name INTO Neu FROM T1"),
         count("SELECT COUNT(*) FROM Neu", 3)},
        {"SELECT INTO a table of another user", replace, false, sql("SELECT ID, Name INTO Opfer FROM T1 WHERE ID < 0"),
         count("SELECT COUNT(*) FROM Opfer", 0)},
        {"SELECT INTO the session's Memory", R, false, sql("SELECT ID, Name INTO \"Memory\\Kopie\" FROM T1"),
         count("SELECT COUNT(*) FROM Kopie", 3, "Speicher")},
        {"SELECT INTO Daten from the session's Memory", R | RightsC, false,
         sql("SELECT ID, Name INTO \"Daten\\Neu\" FROM \"Daten\\T1\"", "Speicher"), count("SELECT COUNT(*) FROM Neu", 3)},
        {"SELECT INTO a table of another user from the session's Memory", replace, false,
         sql("SELECT ID, Name INTO \"Daten\\Opfer\" FROM \"Daten\\T1\" WHERE ID < 0", "Speicher"),
         count("SELECT COUNT(*) FROM Opfer", 0)},
        {"a result saved as a new table", R | RightsC, false, saveResult("SELECT ID, Name FROM T1", "Neu"),
         count("SELECT COUNT(*) FROM Neu", 3)},
        {"a result saved over a table of another user", replace, false,
         saveResult("SELECT ID, Name FROM T1 WHERE ID = 1", "Opfer"), count("SELECT COUNT(*) FROM Opfer", 1)},
        {"a table copied as a new one", R | RightsC, false, copyT1("Fern", "Neu"), count("SELECT COUNT(*) FROM Neu", 3)},
        {"a table copied over one of another user", replace, false, copyT1("Fern", "Opfer"),
         count("SELECT COUNT(*) FROM Opfer WHERE ID < 4", 3)},
        {"a table copied into the session's Memory", R, false, copyT1("Speicher", "Kopie"),
         count("SELECT COUNT(*) FROM Kopie", 3, "Speicher")},
        {"CREATE TABLE", R | RightsC, false, sql("CREATE TABLE Neu (ID INTEGER)"), exists("Neu")},
        {"the table component's create", R | RightsC, false,
         [](RightsClient& Client) {
             auto t = Client.Table("Neu");
             t->TableFieldDefs().Add("ID", data::ftInteger);
             t->CreateTable();
         },
         exists("Neu")},
        {"DROP TABLE", R | RightsX, false, sql("DROP TABLE Opfer"), gone("Opfer")},
        {"the table component's delete", R | RightsX, false, onOpfer([](TQUELDATable& t) { t.DeleteTable(); }),
         gone("Opfer")},
        {"RENAME TABLE", R | RightsN, false, sql("RENAME TABLE Opfer TO Umbenannt"),
         count("SELECT COUNT(*) FROM Umbenannt", 3)},
        {"the table component's rename", R | RightsN, false,
         onOpfer([](TQUELDATable& t) { t.RenameTable("Umbenannt"); }), count("SELECT COUNT(*) FROM Umbenannt", 3)},
        {"CREATE INDEX", R | RightsC, false, sql("CREATE INDEX ByName ON Opfer (Name)"), nullptr},
        {"the table component's index addition", R | RightsC, false,
         onOpfer([](TQUELDATable& t) { t.AddIndex("ByName", "Name", {}); }), nullptr},
        {"DROP INDEX", R | RightsX, false, sql("DROP INDEX Opfer.ByID"), nullptr},
        {"the table component's index deletion", R | RightsX, false,
         onOpfer([](TQUELDATable& t) { t.DeleteIndex("ByID"); }), nullptr},
        {"EMPTY TABLE", R | RightsD, false, sql("EMPTY TABLE Opfer"), count("SELECT COUNT(*) FROM Opfer", 0)},
        {"the table component's empty", R | RightsD, false, onOpfer([](TQUELDATable& t) { t.EmptyTable(); }),
         count("SELECT COUNT(*) FROM Opfer", 0)},
        {"INSERT", R | RightsI, false, sql("INSERT INTO Opfer (ID, Name) VALUES (10, 'neu')"),
         count("SELECT COUNT(*) FROM Opfer", 4)},
        {"a new row of cached updates", R | RightsI, true, [](RightsClient& c) { RightsCachedUpdate(c, 'I'); },
         count("SELECT COUNT(*) FROM Opfer", 4)},
        {"UPDATE", R | RightsU, false, sql("UPDATE Opfer SET Name = 'geaendert' WHERE ID = 7"),
         count("SELECT COUNT(*) FROM Opfer WHERE Name = 'geaendert'", 1)},
        {"a changed row of cached updates", R | RightsU, true, [](RightsClient& c) { RightsCachedUpdate(c, 'U'); },
         count("SELECT COUNT(*) FROM Opfer WHERE Name = 'geaendert'", 1)},
        {"DELETE", R | RightsD, false, sql("DELETE FROM Opfer WHERE ID = 7"), count("SELECT COUNT(*) FROM Opfer", 2)},
        {"a deleted row of cached updates", R | RightsD, true, [](RightsClient& c) { RightsCachedUpdate(c, 'D'); },
         count("SELECT COUNT(*) FROM Opfer", 2)},
    };
}

struct RightsUser {
    const char* name;
    std::int32_t rights;
};

// The default engine as the database server on loopback (ephemeral ports,
// its configuration file in a folder of the test) with the database
// "Daten"; back to a client engine afterwards.
class RemoteRights : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureEngineComponents();
        RegisterInProcessServerFactory();
        FEngine = GetDefaultEngine();
        FEngine->SetActive(false);
        FEngine->SetEngineType(etServer);
        FEngine->SetString(TEngineStringSetting::ServerMainAddress, "127.0.0.1");
        FEngine->SetString(TEngineStringSetting::ServerAdminAddress, "127.0.0.1");
        FEngine->SetInt(TEngineIntSetting::ServerMainPort, 0);
        FEngine->SetInt(TEngineIntSetting::ServerAdminPort, 0);
        FEngine->SetString(TEngineStringSetting::ServerConfigFileName, FWork.file("rechte.scf"));
        FEngine->SetActive(true);
        ASSERT_TRUE(InProcessServerPorts(FMainPort, FAdminPort));
        WithServerAdmin(FAdminPort, [&](TQUELDARemoteAdmin& admin) {
            admin.AddRemoteDatabase("Daten", "", FData.path());
        });
    }
    void TearDown() override
    {
        FEngine->SetActive(false);
        const TQUELDAEngineSettingsValues defaults;
        FEngine->SetEngineType(etClient);
        FEngine->SetString(TEngineStringSetting::ServerMainAddress, defaults.ServerMainAddress);
        FEngine->SetString(TEngineStringSetting::ServerAdminAddress, defaults.ServerAdminAddress);
        FEngine->SetInt(TEngineIntSetting::ServerMainPort, defaults.ServerMainPort);
        FEngine->SetInt(TEngineIntSetting::ServerAdminPort, defaults.ServerAdminPort);
        FEngine->SetString(TEngineStringSetting::ServerConfigFileName, defaults.ServerConfigFileName);
    }

    TempDir FWork;
    TempDir FData;
    TQUELDAEngine* FEngine = nullptr;
    int FMainPort = 0;
    int FAdminPort = 0;
};

} // namespace

// Every cell of (way of changing the database × user): done when the user
// holds every right the change needs (and may open the database: the read
// right), else refused with 11288 and the table files untouched. A user
// who holds rights on the database but not the read right is told he may
// not use it (11288), not that it does not exist.
TEST_F(RemoteRights, EachChangeNeedsTheRightsOfItsEffectWhicheverWayItIsAsked)
{
    const RightsUser users[] = {
        {"leser", RightsR},
        {"erfasser", RightsR | RightsI},
        {"pfleger", RightsR | RightsU},
        {"loescher", RightsR | RightsD},
        {"anleger", RightsR | RightsC},
        {"entferner", RightsR | RightsX},
        {"umbenenner", RightsR | RightsN},
        {"ersetzer", RightsR | RightsC | RightsX | RightsD},
        {"blind", RightsI | RightsC},
    };
    WithServerAdmin(FAdminPort, [&](TQUELDARemoteAdmin& admin) {
        for (const RightsUser& user : users) {
            admin.AddRemoteUser(user.name, std::string(user.name) + "-pw", "", false, 10);
            admin.AddRemoteDatabaseUser("Daten", user.name, user.rights);
        }
    });
    // The administrator asks the server by statements alone (and copies
    // the original below), so what his client knows of the tables never
    // goes stale.
    RightsClient admin(FMainPort, "Admin", "ZRWatch");
    // "T1" with the rows 1, 2 and 3, which the cells only read; "Opfer",
    // another user's table with the rows 7, 8 and 9, and its original, from
    // which it is made again after each cell that changed something.
    for (const char* statement :
         {"CREATE TABLE T1 (ID INTEGER, Name VARCHAR(20))", "CREATE UNIQUE INDEX ByID ON T1 (ID)",
          "INSERT INTO T1 (ID, Name) VALUES (1, 'a')", "INSERT INTO T1 (ID, Name) VALUES (2, 'b')",
          "INSERT INTO T1 (ID, Name) VALUES (3, 'c')", "SELECT ID + 6 AS ID, Name INTO OpferVorlage FROM T1",
          "CREATE UNIQUE INDEX ByID ON OpferVorlage (ID)"})
        admin.Run(statement);
    // What a cell changed is made as it was: a new table goes, a renamed
    // one gets its name back, a changed "Opfer" is copied from its
    // original (only then: a copy costs its syncs).
    const auto files = [&](const std::string& Table) {
        std::map<std::string, std::string> of;
        for (const auto& [name, bytes] : RightsFolderBytes(FData.path()))
            if (name.rfind(Table + ".", 0) == 0)
                of[name] = bytes;
        return of;
    };
    admin.Table("OpferVorlage")->CopyTable("Fern", "Opfer", true);
    std::map<std::string, std::string> original = files("Opfer");
    const auto reset = [&] {
        if (!files("Neu").empty())
            admin.Run("DROP TABLE Neu");
        if (!files("Umbenannt").empty())
            admin.Run("RENAME TABLE Umbenannt TO Opfer");
        if (files("Opfer") != original) {
            admin.Table("OpferVorlage")->CopyTable("Fern", "Opfer", true);
            ASSERT_EQ(admin.Count("SELECT COUNT(*) FROM Opfer WHERE ID > 6"), 3);
            original = files("Opfer");
        }
    };
    std::map<std::string, std::string> before = RightsFolderBytes(FData.path());
    int done = 0;
    for (const RightsUser& user : users) {
        SCOPED_TRACE(user.name);
        const bool mayWriteRows = (user.rights & (RightsI | RightsU | RightsD)) != 0;
        const auto login = [&] {
            return std::make_unique<RightsClient>(FMainPort, user.name, std::string(user.name) + "-pw");
        };
        auto client = login();
        for (const RightsCell& cell : RightsCells()) {
            SCOPED_TRACE(cell.what);
            const bool allowed = (user.rights & RightsR) != 0 && (cell.needs & ~user.rights) == 0;
            const int outcome = RightsOutcome([&] { cell.run(*client); });
            const bool untouched = RightsFolderBytes(FData.path()) == before;
            if (!allowed) {
                if (cell.rowChange && !mayWriteRows && (user.rights & RightsR) != 0)
                    EXPECT_EQ(outcome, -2) << "the component keeps the read-only table as it is";
                else
                    EXPECT_EQ(outcome, QUELDA_REMOTENOTAUTH);
                EXPECT_TRUE(untouched) << "the tables are as they were";
                continue;
            }
            EXPECT_EQ(outcome, 0);
            ++done;
            if (cell.needs == RightsR) {
                // A change of the session's own "Memory" alone.
                EXPECT_TRUE(cell.done(*client));
                EXPECT_TRUE(untouched);
                continue;
            }
            EXPECT_FALSE(untouched);
            EXPECT_TRUE(!cell.done || cell.done(admin)) << "the change is made";
            // A session of its own after a change: what its client knew of
            // the tables goes with the reset.
            client.reset();
            reset();
            before = RightsFolderBytes(FData.path());
            client = login();
        }
    }
    EXPECT_EQ(done, 58) << "cells done";
}

} // namespace kvx::test
