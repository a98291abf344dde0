// Requests of a logged-in client that tries to break the server: sequences
// that used to free objects still in use or read cursors that are not open,
// numbers at the ends of their range, and names that point outside the
// database's folder. Each goes to the real server on loopback byte for
// byte; the server answers with an error and the session goes on.
#include "engine/storage/maintenance/TextImportExport.h"
#include "tests/engine/server/DatabaseServer.h"
#include "tests/engine/server/StatementSupport.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace kvx::test;

namespace {

// A raw connection logged in as Admin with "Daten" open, and the request
// helpers the cases share.
struct HostileClient {
    explicit HostileClient(StatementServer& Fixture) : connection(Fixture.server.Port())
    {
        database = Fixture.OpenRaw(connection);
    }
    // Logged in as User with Database open.
    HostileClient(int Port, const std::string& User, const std::string& Password, const std::string& Database)
        : connection(Port)
    {
        if (connection.Connect() <= 0 || connection.Login(User, Password) != 0)
            return;
        database = Open(Database);
    }
    std::int32_t Open(const std::string& Database)
    {
        if (connection.Exchange(REQUEST_OPENDATADIR, [&] {
                connection.Codec().PackString(Database);
                connection.Codec().PackBool(false);
            }) != 0)
            return 0;
        return connection.Codec().UnpackValue<std::int32_t>();
    }

    std::int32_t Handle(std::uint16_t Code, std::int32_t Of)
    {
        if (connection.Exchange(Code, [&] { connection.Codec().PackValue<std::int32_t>(Of); }) != 0)
            return 0;
        return connection.Codec().UnpackValue<std::int32_t>();
    }
    std::int32_t CreateCursor() { return Handle(REQUEST_CREATECURSOR, database); }
    std::int32_t CreateStatement() { return Handle(REQUEST_CREATESTMT, database); }
    int OpenCursor(std::int32_t Cursor, const std::string& Table)
    {
        return connection.Exchange(REQUEST_OPENCURSOR, [&] {
            connection.Codec().PackValue<std::int32_t>(Cursor);
            connection.Codec().PackString(Table);
            connection.Codec().PackBool(false);
            connection.Codec().PackBool(false);
        });
    }
    // A request that carries only a handle.
    int OnHandle(std::uint16_t Code, std::int32_t Of)
    {
        return connection.Exchange(Code, [&] { connection.Codec().PackValue<std::int32_t>(Of); });
    }
    int Prepare(std::int32_t Statement, const std::string& Sql, std::int32_t Line = 1, std::int32_t Column = 1)
    {
        return connection.Exchange(REQUEST_PREPARESTMT, [&] {
            TQUELDAWireCodec& codec = connection.Codec();
            codec.PackValue<std::int32_t>(Statement);
            codec.PackValue<std::int32_t>(static_cast<std::int32_t>(Sql.size()));
            codec.Pack(Sql.data(), static_cast<std::int32_t>(Sql.size()));
            codec.PackBool(false);
            codec.PackValue<std::int32_t>(-1);
            codec.PackValue<std::int32_t>(Line);
            codec.PackValue<std::int32_t>(Column);
        });
    }
    // The session still serves requests.
    bool Alive() { return connection.Exchange(REQUEST_GETSERVERNAME) == 0; }
    // Copies the table of an open cursor (request 550).
    int Copy(std::int32_t Cursor, const std::string& Database, const std::string& Table)
    {
        return connection.Exchange(REQUEST_COPYTABLE, [&] {
            TQUELDAWireCodec& codec = connection.Codec();
            codec.PackValue<std::int32_t>(Cursor);
            codec.PackString(Database);
            codec.PackString(Table);
            codec.PackBool(true);
            codec.PackBool(false);
            codec.PackBool(true);
        });
    }
    // A request that names a table on a closed cursor, with more strings.
    int Named(std::uint16_t Code, std::int32_t Cursor, const std::vector<std::string>& Strings)
    {
        return connection.Exchange(Code, [&] {
            connection.Codec().PackValue<std::int32_t>(Cursor);
            for (const std::string& text : Strings)
                connection.Codec().PackString(text);
        });
    }

    RawConnection connection;
    std::int32_t database = 0;
};

void CreateKunden(StatementServer& Fixture)
{
    auto remote = Fixture.Remote();
    ASSERT_EQ(RunStatement(StatementServer::Open(*remote), "CREATE TABLE Kunden (ID INTEGER, Name VARCHAR(20))").Code,
              0);
}

} // namespace

// Closing a database frees the statements the client made on it, as a
// local program's queries go with their database: the statement's handle
// is unknown afterwards, and neither freeing it nor ending the session
// touches the freed database.
TEST(HostileRequestsTest, ClosingADatabaseFreesItsStatements)
{
    StatementServer fixture;
    CreateKunden(fixture);
    for (const bool prepared : {false, true}) {
        for (const bool freeAfterwards : {false, true}) {
            HostileClient client(fixture);
            ASSERT_NE(client.database, 0);
            const std::int32_t statement = client.CreateStatement();
            ASSERT_NE(statement, 0);
            if (prepared) {
                ASSERT_EQ(client.Prepare(statement, "SELECT * FROM Kunden"), 0);
            }
            EXPECT_EQ(client.OnHandle(REQUEST_CLOSEDATADIR, client.database), 0);
            if (freeAfterwards) {
                EXPECT_EQ(client.OnHandle(REQUEST_FREESTMT, statement), 11308);
            }
            EXPECT_EQ(client.Prepare(statement, "SELECT * FROM Kunden"), 11308);
            EXPECT_TRUE(client.Alive());
            // Logging out ends the session with whatever it still holds.
            client.connection.Exchange(REQUEST_LOGOUT);
        }
    }
    HostileClient after(fixture);
    EXPECT_NE(after.database, 0) << "the server still serves";
}

// A cursor request on a cursor that is not open (never opened, its open
// failed, or closed again) is refused with 11308 instead of reading a
// table that is not there.
TEST(HostileRequestsTest, CursorRequestsNeedAnOpenCursor)
{
    StatementServer fixture;
    CreateKunden(fixture);
    enum class Before { Nothing, FailedOpen, OpenedAndClosed };
    const struct {
        Before before;
        std::uint16_t code;
    } cases[] = {
        {Before::Nothing, REQUEST_SETTOBEGIN},     {Before::Nothing, REQUEST_SETTOEND},
        {Before::Nothing, REQUEST_TABLESIZE},      {Before::Nothing, REQUEST_TEXTINDEXPARAMS},
        {Before::Nothing, REQUEST_SETTORECNO},     {Before::FailedOpen, REQUEST_SETTOBEGIN},
        {Before::FailedOpen, REQUEST_SETTOEND},    {Before::OpenedAndClosed, REQUEST_SETTOEND},
        {Before::OpenedAndClosed, REQUEST_SETTOBEGIN}, {Before::Nothing, REQUEST_GETNEXTRECORD},
        {Before::Nothing, REQUEST_APPENDRECORD},   {Before::Nothing, REQUEST_FLUSHBUFFERS},
        {Before::Nothing, REQUEST_LOCKTABLE},      {Before::Nothing, REQUEST_READFIRSTRECORDBLOCK},
        {Before::Nothing, REQUEST_FIND},           {Before::Nothing, REQUEST_RESETRANGE},
        {Before::Nothing, REQUEST_GETBLOBSIZE},    {Before::Nothing, REQUEST_DROPFILTER},
        {Before::Nothing, REQUEST_EMPTYTABLE},     {Before::Nothing, REQUEST_SAVETOSTREAM},
        {Before::Nothing, REQUEST_DELETEALLINDEXES}, {Before::Nothing, REQUEST_COPYTABLE},
    };
    HostileClient client(fixture);
    ASSERT_NE(client.database, 0);
    for (const auto& c : cases) {
        const std::int32_t cursor = client.CreateCursor();
        ASSERT_NE(cursor, 0);
        if (c.before == Before::FailedOpen) {
            EXPECT_EQ(client.OpenCursor(cursor, "Fehlt"), 11010);
        }
        if (c.before == Before::OpenedAndClosed) {
            ASSERT_EQ(client.OpenCursor(cursor, "Kunden"), 0);
            ASSERT_EQ(client.OnHandle(REQUEST_CLOSECURSOR, cursor), 0);
        }
        // The request's own items are missing too: the cursor's state is
        // checked before them.
        EXPECT_EQ(client.OnHandle(c.code, cursor), 11308) << c.code;
        EXPECT_EQ(client.OnHandle(REQUEST_FREECURSOR, cursor), 0);
    }
    // A closed cursor as the source of a move.
    const std::int32_t open = client.CreateCursor();
    const std::int32_t closed = client.CreateCursor();
    ASSERT_EQ(client.OpenCursor(open, "Kunden"), 0);
    EXPECT_EQ(client.connection.Exchange(REQUEST_SETTOCURSOR, [&] {
        TQUELDAWireCodec& codec = client.connection.Codec();
        codec.PackValue<std::int32_t>(open);
        std::vector<std::uint8_t> bookmark(QUELDABookmarkBufferSize, 0);
        codec.Pack(bookmark.data(), static_cast<std::int32_t>(bookmark.size()));
        codec.PackBool(true);
        codec.PackBool(false);
        codec.PackValue<std::int32_t>(closed);
        codec.Pack(bookmark.data(), static_cast<std::int32_t>(bookmark.size()));
        codec.PackBool(true);
        codec.PackBool(false);
    }), 11308);
    EXPECT_EQ(client.OnHandle(REQUEST_SETTOBEGIN, open), 0) << "an open cursor still moves";
    EXPECT_TRUE(client.Alive());
}

// The line and column a statement's text starts at are counted on by the
// parser: values that would overflow are refused before it runs.
TEST(HostileRequestsTest, StatementPositionsAreRangeChecked)
{
    StatementServer fixture;
    CreateKunden(fixture);
    HostileClient client(fixture);
    const std::int32_t statement = client.CreateStatement();
    ASSERT_NE(statement, 0);
    const std::string sql = "SELECT *\nFROM\nKunden";
    const struct {
        std::int32_t line;
        std::int32_t column;
        int expected;
    } cases[] = {
        {0x7FFFFFFF, 1, 15002},
        {1, 0x7FFFFFFF, 15002},
        {0x7FFFFFFF - 2, 1, 15002},
        {-0x7FFFFFFF - 1, 1, 15002},
        {1, -1, 15002},
        {1000, 5, 0},
        {1, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client.Prepare(statement, sql, c.line, c.column), c.expected) << c.line << ":" << c.column;
    EXPECT_TRUE(client.Alive());
}

namespace {

// Every file below Folder with its bytes, by its path relative to Folder.
std::map<std::string, std::string> FolderFiles(const std::string& Folder)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(Folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), Folder).string()] = readFile(entry.path().string());
    return files;
}

// The request server with a second database "Geheim" (its table "Secret")
// and the writer "schreiber", who holds every right on "Daten" and none on
// "Geheim".
struct TwoDatabases : DatabaseServer {
    TwoDatabases() : DatabaseServer(NumberedAdressen(3))
    {
        std::filesystem::create_directories(Geheim());
        CreateAdressenTable(Geheim(), "Secret");
        bool dirError = false;
        server.Config().AddDatabase("Geheim", "", Geheim(), dirError);
        server.Config().AddUser("schreiber", "schreiben", "", false, 5);
        server.Config().AddDatabaseUser("Daten", "schreiber", kvx::server::AdminRights);
    }
    std::string Geheim() const { return server.Folder.file("geheim"); }
};

} // namespace

// Table names from the wire are plain names: a folder part (relative,
// absolute, a drive) is refused with 11294 before anything is opened or
// written, so no request reaches a table of another database or a file
// outside every database folder; a rename with a folder is refused too.
TEST(HostileRequestsTest, TableNamesFromTheWireStayInTheirDatabase)
{
    TwoDatabases fixture;
    const std::string root = fixture.server.Folder.path();
    const std::string outside = (std::filesystem::path(root).parent_path() / "outside").string();
    const auto secret = FolderFiles(fixture.Geheim());
    ASSERT_FALSE(secret.empty());
    HostileClient client(fixture.server.Port(), "schreiber", "schreiben", "Daten");
    ASSERT_NE(client.database, 0);
    const std::int32_t open = client.CreateCursor();
    ASSERT_EQ(client.OpenCursor(open, "Adressen"), 0);
    const std::int32_t closed = client.CreateCursor();
    const std::string names[] = {
        "../geheim/Secret", "..\\geheim\\Secret", "../../outside/Outside", root + "/absolut/Absolut",
        "C:Secret",         "unter/Kopie",        "..",
    };
    for (const std::string& name : names) {
        EXPECT_EQ(client.Copy(open, "Daten", name), 11294) << name;
        EXPECT_EQ(client.Named(REQUEST_RENAMETABLE, closed, {"Adressen", name}), 11294) << name;
        EXPECT_EQ(client.Named(REQUEST_DELETETABLE, closed, {name}), 11294) << name;
        EXPECT_EQ(client.Named(REQUEST_GETDATAHEADER, closed, {name}), 11294) << name;
        EXPECT_EQ(client.OpenCursor(closed, name), 11294) << name;
        EXPECT_EQ(client.connection.Exchange(REQUEST_TABLEEXISTS, [&] {
            client.connection.Codec().PackValue<std::int32_t>(client.database);
            client.connection.Codec().PackString(name);
        }), 11294) << name;
    }
    // Another database by name needs its rights there.
    EXPECT_EQ(client.Copy(open, "Geheim", "Secret"), 11294);

    EXPECT_EQ(FolderFiles(fixture.Geheim()), secret) << "the other database's table is untouched";
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(root + "/absolut"));
    for (const auto& [name, bytes] : FolderFiles(root)) {
        EXPECT_EQ(name.find("Kopie"), std::string::npos) << name;
    }

    // Plain names still work.
    EXPECT_EQ(client.Copy(open, "Daten", "Kopie"), 0);
    EXPECT_EQ(client.Named(REQUEST_RENAMETABLE, closed, {"Kopie", "Kopie2"}), 0);
    EXPECT_TRUE(std::filesystem::exists(fixture.Folder() + "/Kopie2.dat"));
}

// SQL through the server holds the same rule: RENAME with a folder in the
// new name is refused with 11294, never cut down to a table of the folder.
TEST(HostileRequestsTest, ASqlRenameWithAFolderInTheNewNameIsRefused)
{
    TwoDatabases fixture;
    const std::string outside =
        (std::filesystem::path(fixture.server.Folder.path()).parent_path() / "outside").string();
    auto writer = fixture.Client("schreiber", "schreiben");
    for (const std::string name : {"../../outside/Moved", "..\\geheim\\Moved", "unter/Moved"}) {
        EXPECT_EQ(RunStatement(DatabaseServer::Daten(*writer), "RENAME TABLE Adressen TO \"" + name + "\"").Code,
                  11294)
            << name;
        EXPECT_TRUE(std::filesystem::exists(fixture.Folder() + "/Adressen.dat")) << name;
        EXPECT_FALSE(std::filesystem::exists(fixture.Folder() + "/Moved.dat")) << name;
        EXPECT_FALSE(std::filesystem::exists(fixture.Geheim() + "/Moved.dat")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
}

// An export writes a file into the database's folder: it needs the right to
// create there (a reader gets 11288 and no file), and it never writes over
// one of the engine's own files, through the request or through SQL.
TEST(HostileRequestsTest, ExportNeedsTheCreateRightAndSparesTheEnginesFiles)
{
    TwoDatabases fixture;
    const auto exportTo = [&](TQUELDASessionManager& Session, const std::string& File) {
        TQUELDADatabaseManager& daten = DatabaseServer::Daten(Session);
        TQUELDACursorDatabaseLink link(daten);
        TQUELDACursor cursor(link);
        cursor.SetTableName("Adressen");
        cursor.OpenCursor();
        std::vector<const TQUELDAFieldDefinition*> fields;
        for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i)
            fields.push_back(cursor.GetFieldDefinitionByPos(i));
        return RaisedEngineError([&] { ExportTable(cursor, File, ';', fields, "yyyy-mm-dd", "hh:mm", ',', false); });
    };
    const auto before = FolderFiles(fixture.Folder());
    auto reader = fixture.Client("leser", "lesen");
    EXPECT_EQ(exportTo(*reader, "Export.txt"), 11288);
    EXPECT_EQ(RunStatement(DatabaseServer::Daten(*reader), "EXPORT TABLE Adressen TO \"Export.txt\"").Code, 11288);
    EXPECT_FALSE(std::filesystem::exists(fixture.Folder() + "/Export.txt"));

    auto writer = fixture.Client("schreiber", "schreiben");
    for (const std::string file : {"Adressen.dat", "adressen.IDX", "Adressen.blb", "Adressen.jnl", "quelda.lck",
                                   "kvx-changes.shm", "Neu.dat", "Alt.dbk"}) {
        EXPECT_EQ(exportTo(*writer, file), 11013) << file;
        EXPECT_NE(RunStatement(DatabaseServer::Daten(*writer), "EXPORT TABLE Adressen TO \"" + file + "\"").Code, 0)
            << file;
        EXPECT_FALSE(std::filesystem::exists(fixture.Folder() + "/" + file) && !before.contains(file)) << file;
    }
    for (const auto& [name, bytes] : before) {
        if (name.find("Adressen") != std::string::npos) {
            EXPECT_EQ(readFile(fixture.Folder() + "/" + name), bytes) << name;
        }
    }
    EXPECT_EQ(exportTo(*writer, "Export.txt"), 0);
    EXPECT_TRUE(std::filesystem::exists(fixture.Folder() + "/Export.txt"));
}

// Two sessions of one client process (the same process text) each have
// their own in-memory database; a session's memory tables go with it.
TEST(HostileRequestsTest, EverySessionHasItsOwnMemoryDatabase)
{
    StatementServer fixture;
    TQUELDAFileRegistry& files = GetEngineManager().FileServices().Files;
    auto first = fixture.Remote();
    auto second = fixture.Remote("leser", "lesen");
    auto& firstMemory =
        static_cast<TQUELDADatabaseManager&>(*first->OpenDatabase("Memory", {}, false, false, true));
    auto& secondMemory =
        static_cast<TQUELDADatabaseManager&>(*second->OpenDatabase("Memory", {}, false, false, true));
    ASSERT_EQ(RunStatement(firstMemory, "CREATE TABLE Privat (ID INTEGER)").Code, 0);
    ASSERT_EQ(RunStatement(firstMemory, "INSERT INTO Privat (ID) VALUES (1)").RowsAffected, 1);
    EXPECT_NE(RunStatement(secondMemory, "SELECT * FROM Privat").Code, 0) << "not the other session's table";
    EXPECT_NE(RunStatement(secondMemory, "UPDATE Privat SET ID = 2").Code, 0);
    ASSERT_EQ(RunStatement(secondMemory, "CREATE TABLE Privat (Name VARCHAR(10))").Code, 0);
    EXPECT_EQ(RunStatement(firstMemory, "SELECT * FROM Privat").Rows, (std::vector<std::string>{"1"}));
    std::vector<std::string> names;
    files.GetFileNames(true, "*", true, true, names);
    const std::size_t both = names.size();
    first->CloseDatabase(&firstMemory, false);
    first->RemoteConnection().Logout();  // the session and its memory tables go
    ASSERT_TRUE(WaitUntil([&] { return fixture.server.Manager().GetServerSessionCount() == 1; }));
    names.clear();
    files.GetFileNames(true, "*", true, true, names);
    EXPECT_LT(names.size(), both);
    EXPECT_EQ(RunStatement(secondMemory, "SELECT * FROM Privat").Code, 0);
}

// A reconnect proves the session's unique ID whatever version the client
// claims; refused reconnects count toward the login throttle of the
// address, so guessing is slowed as logins are.
TEST(HostileRequestsTest, ReconnectNeedsTheUniqueIDAndRefusalsAreThrottled)
{
    double now = 46000.0;  // outlives the server, whose last log lines ask the clock
    ServerUnderTest server;
    server.Manager().SetClock([&] { return now; });
    RawConnection owner(server.Port());
    const int id = owner.Connect(44800, "OWNERPC100", 5);
    ASSERT_GT(id, 0);
    ASSERT_EQ(owner.Login("Admin", "ZRWatch"), 0);
    const std::string unique = owner.UniqueID;
    owner.Socket().CloseSocket();
    ASSERT_TRUE(WaitUntil([&] { return server.Manager().GetConnectedServerSessionCount() == 0; }));
    // An older client sends no unique ID: process text and thread no
    // longer suffice. Ten refusals are free, the eleventh starts a delay.
    for (int attempt = 0; attempt <= TQUELDALoginThrottle::FreeReconnectFailures; ++attempt) {
        const std::int64_t version = attempt % 3 == 0 ? 43000 : attempt % 3 == 1 ? 43700 : 44800;
        RawConnection intruder(server.Port());
        EXPECT_EQ(intruder.Reconnect(id, "", "OWNERPC100", 5, version), 11280) << version;
    }
    RawConnection throttled(server.Port());
    EXPECT_EQ(throttled.Reconnect(id, unique, "OWNERPC100", 5), 11283) << "even the right ID waits";
    EXPECT_TRUE(throttled.ClosedByServer());
    now += 2.0 / 86400;
    RawConnection back(server.Port());
    EXPECT_EQ(back.Reconnect(id, unique, "OWNERPC100", 5), 0);
    EXPECT_EQ(back.Exchange(REQUEST_GETDBNAMES), 0);
    server.Manager().SetClock(nullptr);
}

// The change counters of a folder are made with the permissions its table
// files have, never opened to everyone.
TEST(HostileRequestsTest, ChangeCountersTakeTheTableFilesPermissions)
{
    ServerUnderTest server;
    TempDir made;
    CreateAdressenTable(made.path());
    TempDir folder;
    for (const auto& entry : std::filesystem::directory_iterator(made.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find("Adressen") == std::string::npos)
            continue;
        std::filesystem::copy_file(entry.path(), folder.file(name));
        std::filesystem::permissions(folder.file(name), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write |
                                                            std::filesystem::perms::group_read);
    }
    ASSERT_FALSE(std::filesystem::exists(folder.file("kvx-changes.shm")));
    FillAdressen(folder.path(), NumberedAdressen(2));
    ASSERT_TRUE(std::filesystem::exists(folder.file("kvx-changes.shm")));
    EXPECT_EQ(std::filesystem::status(folder.file("kvx-changes.shm")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// A client that dies inside a transaction blocks the writers of its table
// only until the bound: meanwhile they get the lock error (never a lost
// connection), afterwards its transaction is rolled back, its locks are
// released, and the session stays for a reconnect.
TEST(HostileRequestsTest, ADeadClientsTransactionIsRolledBackAfterTheBound)
{
    DatabaseServer fixture(NumberedAdressen(3));
    TQUELDAServerManager& manager = fixture.server.Manager();
    manager.SetLockWaitSeconds(2);  // the test's client waits 30 s
    double now = 46000.0;
    manager.SetClock([&now] { return now; });
    auto dead = fixture.Client();
    TQUELDADatabaseManager& deadDaten = DatabaseServer::Daten(*dead);
    ASSERT_EQ(RunStatement(deadDaten, "START TRANSACTION").Code, 0);
    ASSERT_EQ(RunStatement(deadDaten, "INSERT INTO Adressen (ID, Name) VALUES (100, 'tot')").RowsAffected, 1);
    dead->RemoteConnection().ChaosDisconnect();
    ASSERT_TRUE(WaitUntil([&] { return manager.GetConnectedServerSessionCount() == 0; }));

    auto writer = fixture.Client();
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*writer);
    const StatementOutcome blocked = RunStatement(daten, "INSERT INTO Adressen (ID, Name) VALUES (200, 'lebt')");
    EXPECT_NE(blocked.Code, 0);
    EXPECT_EQ(blocked.Code, QUELDA_WRITELOCK) << "a lock error, not a lost connection";
    now += 30.0 / 86400;
    manager.RollBackDetachedSessions();
    EXPECT_NE(RunStatement(daten, "INSERT INTO Adressen (ID, Name) VALUES (200, 'lebt')").Code, 0)
        << "within the bound the transaction stays";
    now += 31.0 / 86400;
    manager.RollBackDetachedSessions();
    EXPECT_TRUE(fixture.server.Logged("Transactions of a disconnected session rolled back and its locks released"));
    EXPECT_EQ(RunStatement(daten, "INSERT INTO Adressen (ID, Name) VALUES (200, 'lebt')").RowsAffected, 1);
    EXPECT_EQ(RunStatement(daten, "UPDATE Adressen SET Ort = Ort").RowsAffected, 4) << "the dead client's row is gone";
    EXPECT_EQ(manager.GetServerSessionCount(), 2) << "the session itself waits for a reconnect";
    manager.SetClock(nullptr);
}

// Clients that drop their connections, logged in with a cursor and a
// statement open and halfway through a request, or connected and not
// logged in, or before their first request, leave no more behind than the
// sessions kept for a reconnect: their bound holds when each connection
// drops, not only at the next sweep (which stays out of the way here).
TEST(HostileRequestsTest, DroppedConnectionsLeaveBoundedSessionsBehind)
{
    DatabaseServer fixture(NumberedAdressen(3));
    TQUELDAServerManager& manager = fixture.server.Manager();
    TQUELDAServerConfig config;
    fixture.server.Config().GetServer(config);
    config.MaxConnections = 50;
    config.MaxDeadSessions = 3;
    config.DeadSessionInterval = 3600;
    config.DeadSessionExpires = 0;
    fixture.server.Config().ModifyServer(config);
    manager.SetDeadSessionInterval(3600 * 1000);
    const int port = fixture.server.Port();
    const std::string halfFrame(kvx::wire::FrameSize / 2, '\x07');
    for (int round = 0; round < 24; ++round) {
        {
            HostileClient dropped(port, "Admin", "ZRWatch", "Daten");
            ASSERT_GT(dropped.database, 0);
            const std::int32_t cursor = dropped.CreateCursor();
            ASSERT_EQ(dropped.OpenCursor(cursor, "Adressen"), 0);
            const std::int32_t statement = dropped.CreateStatement();
            ASSERT_EQ(dropped.Prepare(statement, "SELECT * FROM Adressen WHERE ID > 1"), 0);
            ASSERT_TRUE(dropped.connection.SendBytes(halfFrame));
        }
        {
            RawConnection connected(port);
            ASSERT_GT(connected.Connect(), 0);
            ASSERT_TRUE(connected.SendBytes(halfFrame));
        }
        {
            RawConnection bare(port);
            ASSERT_TRUE(bare.SendBytes(halfFrame));
        }
        ASSERT_TRUE(WaitUntil([&] {
            return manager.MainServerSocket().ActiveThreads() == 0 && manager.GetConnectedServerSessionCount() == 0;
        }));
        ASSERT_LE(manager.GetServerSessionCount(), 3) << "round " << round;
    }
    EXPECT_EQ(manager.GetServerSessionCount(), 3);
    EXPECT_TRUE(WaitUntil([&] { return manager.PendingConnections() == 0; }));
    EXPECT_EQ(manager.RequestMemoryBudget().Used(), 0);
    EXPECT_TRUE(fixture.server.Logged("Dead session removed"));
    // A client whose session was kept takes it up again.
    auto again = fixture.Client();
    EXPECT_EQ(RunStatement(DatabaseServer::Daten(*again), "UPDATE Adressen SET Ort = Ort").RowsAffected, 3)
        << "no dropped session holds a lock";
}
