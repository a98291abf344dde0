// Database and transaction requests against the real server: a remote
// session opens a configured database, lists and tests its tables and runs
// transactions on it; opens are counted per session; backups need their
// right and stay inside the database's folder; a user who may not write
// is told the database is read-only for him and starts no transaction (it
// would keep the writers out).
#include "tests/engine/server/DatabaseServer.h"
#include "tests/engine/server/StatementSupport.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kvx::test;


TEST(DatabaseRequestsTest, RemoteSessionListsTablesAndRunsTransactions)
{
    DatabaseServer fixture;
    auto client = fixture.Client();
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
    TQUELDADatabaseManager* onServer = fixture.ServerSide(*client, daten);
    ASSERT_NE(onServer, nullptr);
    EXPECT_EQ(onServer->Directory(), fixture.Folder() + "/");

    std::vector<std::string> names;
    daten.ListTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Adressen"});
    EXPECT_TRUE(daten.TableExists("adressen", false, false));
    EXPECT_FALSE(daten.TableExists("Fehlt", false, false));

    struct {
        const char* name;
        std::vector<std::string> tables;
        bool commit;
        bool restricted;
    } cases[] = {
        {"unrestricted, committed", {}, true, false},
        {"unrestricted, rolled back", {}, false, false},
        {"restricted to a table, committed", {"Adressen"}, true, true},
        {"restricted to a table, rolled back", {"Adressen"}, false, true},
    };
    for (const auto& c : cases) {
        daten.StartTransaction(false, c.tables);
        EXPECT_TRUE(onServer->InTransaction()) << c.name;
        EXPECT_EQ(onServer->RestrictedTransaction(), c.restricted) << c.name;
        if (c.commit)
            daten.CommitTransaction(false, true, false);
        else
            daten.RollbackTransaction(false);
        EXPECT_FALSE(onServer->InTransaction()) << c.name;
        EXPECT_FALSE(daten.InTransaction()) << c.name;
    }
    // A commit that asks to keep its locks still ends the transaction on
    // the server.
    daten.StartTransaction(false);
    TQUELDARemoteClient& remote = client->RemoteConnection();
    remote.Exchange(REQUEST_COMMITTRANS, [&] {
        remote.Codec().PackValue<std::int32_t>(daten.RemoteID());
        remote.Codec().PackBool(false);
        remote.Codec().PackBool(false);
    });
    EXPECT_FALSE(onServer->InTransaction());
    client->CloseDatabase(&daten, false);
}

TEST(DatabaseRequestsTest, OpensAreCountedPerSessionAndUnknownNamesAreRefused)
{
    DatabaseServer fixture;
    RawConnection connection(fixture.server.Port());
    ASSERT_GT(connection.Connect(), 0);
    ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
    const auto open = [&](const std::string& Name, std::int32_t& Handle) {
        const int result = connection.Exchange(REQUEST_OPENDATADIR, [&] {
            connection.Codec().PackString(Name);
            connection.Codec().PackBool(false);
        });
        if (result == 0)
            Handle = connection.Codec().UnpackValue<std::int32_t>();
        return result;
    };
    const auto onHandle = [&](std::uint16_t Code, std::int32_t Handle) {
        return connection.Exchange(Code, [&] { connection.Codec().PackValue<std::int32_t>(Handle); });
    };
    std::int32_t first = 0, second = 0, memory = 0;
    ASSERT_EQ(open("Daten", first), 0);
    ASSERT_EQ(open("DATEN", second), 0);
    EXPECT_EQ(first, second) << "one database manager per session and name";
    EXPECT_EQ(onHandle(REQUEST_CLOSEDATADIR, first), 0);
    EXPECT_EQ(onHandle(REQUEST_GETTABLENAMES, first), 0) << "the first close leaves it open";
    EXPECT_EQ(onHandle(REQUEST_CLOSEDATADIR, first), 0);
    EXPECT_EQ(onHandle(REQUEST_GETTABLENAMES, first), 11308) << "the second close frees it";
    EXPECT_EQ(onHandle(REQUEST_STARTTRANS, 4711), 11308);

    ASSERT_EQ(open("memory", memory), 0) << "the in-memory database in any case";
    EXPECT_EQ(open("Nirgends", first), 11294);
    connection.Codec().SetPeerVersion(44800);
    connection.Codec().UnpackString();
    EXPECT_EQ(connection.Codec().UnpackString(), "Nirgends");
    EXPECT_EQ(onHandle(REQUEST_GETTABLENAMES, memory), 0) << "the session goes on after an error";
}

TEST(DatabaseRequestsTest, BackupsNeedTheirRightAndStayInsideTheDatabaseFolder)
{
    DatabaseServer fixture;
    const std::string outside = fixture.server.Folder.file("aussen.bkp");
    struct {
        const char* user;
        const char* password;
        std::string file;
        int code;
        std::string created;
    } cases[] = {
        {"leser", "lesen", "b.bkp", 11288, ""},
        {"Admin", "ZRWatch", "../x.bkp", 11294, ""},
        {"Admin", "ZRWatch", "unter/../../y.bkp", 11294, ""},
        {"Admin", "ZRWatch", "..\\z.bkp", 11294, ""},
        {"Admin", "ZRWatch", outside, 11294, ""},
        {"Admin", "ZRWatch", "Adressen.dat", 11013, ""},
        {"Admin", "ZRWatch", "gut.bkp", 0, "gut.bkp"},
        // The backup itself fails (its temporary file cannot be made): the
        // cause comes back, not a bare false.
        {"Admin", "ZRWatch", "belegt.bkp", 11013, ""},
    };
    std::filesystem::create_directory(fixture.Folder() + "/belegt.bkp-bak");
    for (const auto& c : cases) {
        auto client = fixture.Client(c.user, c.password);
        TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
        bool result = false;
        std::string text;
        const int code = RaisedEngineError([&] { result = daten.Backup(c.file, "Sicherung", 6, {"Adressen"}, false, false); });
        if (code == 11288)
            text = RaisedEngineErrorText([&] { daten.Backup(c.file, "Sicherung", 6, {"Adressen"}, false, false); });
        EXPECT_EQ(code, c.code) << c.file;
        if (code == 11288) {
            EXPECT_EQ(text, "QUELDA Engine Error # 11288 The user 'leser' is not authorized to perform this operation with the database 'Daten' on "
                            "the database server at '127.0.0.1'");
        }
        EXPECT_EQ(result, code == 0) << c.file;
        client->CloseDatabase(&daten, false);
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(fixture.server.Folder.path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(std::count(files.begin(), files.end(), "x.bkp"), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), "y.bkp"), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), "aussen.bkp"), 0);
    EXPECT_TRUE(std::filesystem::exists(fixture.Folder() + "/gut.bkp"));
}

// The open of a database tells the client whether it may write there: the
// folder's own read-only state, and the user's rights. A user who may
// neither insert nor update nor delete rows gets it read-only, whatever
// else he may do (make tables); one of the three rights makes it writable.
TEST(DatabaseRequestsTest, TheOpenTellsAUserWithoutWriteRightsTheDatabaseIsReadOnly)
{
    DatabaseServer fixture;
    struct {
        const char* user;
        const char* password;
        std::int32_t rights;   // 0: as the fixture configured the user
        bool readOnly;
    } cases[] = {
        {"leser", "lesen", 0, true},   // drRead only
        {"anleger", "anlegen", (1 << drRead) | (1 << drCreate) | (1 << drAlter) | (1 << drBackup), true},
        {"erfasser", "erfassen", (1 << drRead) | (1 << drInsert), false},
        {"pfleger", "pflegen", (1 << drRead) | (1 << drUpdate), false},
        {"loescher", "loeschen", (1 << drRead) | (1 << drDelete), false},
        {"Admin", "ZRWatch", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        if (c.rights != 0) {
            fixture.server.Config().AddUser(c.user, c.password, "", false, 5);
            fixture.server.Config().AddDatabaseUser("Daten", c.user, c.rights);
        }
        auto client = fixture.Client(c.user, c.password);
        TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
        EXPECT_EQ(daten.ReadOnly(), c.readOnly);
        EXPECT_FALSE(fixture.ServerSide(*client, daten)->ReadOnly()) << "the server's database stays writable";
        std::vector<std::string> names;
        daten.ListTableNames(names);
        EXPECT_EQ(names, std::vector<std::string>{"Adressen"});
    }
}

// A transaction holds the lock that keeps every writer of its tables out
// until it ends. A reader who holds only drRead cannot start one, neither by
// request nor by SQL, over all tables or over a list (11288, the
// missing-right error of his writes): a writer goes on meanwhile. A user
// who may write starts one as before.
TEST(DatabaseRequestsTest, AReaderStartsNoTransactionThatKeepsTheWritersOut)
{
    DatabaseServer fixture(NumberedAdressen(2));
    // Before the mend the writer waited this long, then got 10227.
    fixture.server.Manager().SetLockWaitSeconds(1);
    auto reader = fixture.Client("leser", "lesen");
    TQUELDADatabaseManager& lesen = DatabaseServer::Daten(*reader);
    auto writer = fixture.Client();
    TQUELDADatabaseManager& schreiben = DatabaseServer::Daten(*writer);

    // The server opens the database read-only for him, so his database
    // manager's own start does nothing and raises nothing (as on any
    // read-only database); the request itself, sent as another client
    // would, is refused.
    lesen.StartTransaction(false);
    EXPECT_FALSE(lesen.InTransaction());
    TQUELDARemoteClient& remote = reader->RemoteConnection();
    const auto request = [&](const std::vector<std::string>& tables) {
        return RaisedEngineError([&] {
            remote.Exchange(REQUEST_STARTTRANS, [&] {
                remote.Codec().PackValue<std::int32_t>(lesen.RemoteID());
                remote.Codec().PackValue<std::int32_t>(static_cast<std::int32_t>(tables.size()));
                for (const std::string& table : tables)
                    remote.Codec().PackString(table);
            });
        });
    };
    struct {
        const char* how;
        std::function<int()> start;
    } starts[] = {
        {"request, all tables", [&] { return request({}); }},
        {"request, one table", [&] { return request({"Adressen"}); }},
        {"SQL, all tables", [&] { return RunStatement(lesen, "START TRANSACTION").Code; }},
        {"SQL, one table", [&] { return RunStatement(lesen, "START TRANSACTION WITH Adressen").Code; }},
    };
    std::int32_t id = 100;
    for (const auto& s : starts) {
        EXPECT_EQ(s.start(), QUELDA_REMOTENOTAUTH) << s.how;
        EXPECT_FALSE(lesen.InTransaction()) << s.how;
        EXPECT_FALSE(fixture.ServerSide(*reader, lesen)->InTransaction()) << s.how;
        const std::string insert = "INSERT INTO Adressen (ID, Name) VALUES (" + std::to_string(++id) + ", 'neu')";
        EXPECT_EQ(RunStatement(schreiben, insert).RowsAffected, 1) << s.how << ": the writer is not kept out";
    }
    EXPECT_EQ(RunStatement(lesen, "SELECT ID FROM Adressen").Rows.size(), 6u) << "the reader still reads";

    // The writer's own transaction is unchanged.
    EXPECT_EQ(RunStatement(schreiben, "START TRANSACTION").Code, 0);
    EXPECT_EQ(RunStatement(schreiben, "DELETE FROM Adressen WHERE ID > 100").RowsAffected, 4);
    EXPECT_EQ(RunStatement(schreiben, "ROLLBACK").Code, 0);
    EXPECT_EQ(RunStatement(lesen, "SELECT ID FROM Adressen").Rows.size(), 6u);
}
