// Maintenance, stream and import/export requests end to end on loopback:
// the storage layer's maintenance on a remote session's tables against the
// real server (repair and verify with their log, upgrade, optimise, empty,
// import and export inside the database's folder, streams), the rights
// they need (alter, copy, rename and delete too), the bounds of what a
// request may announce, and errors that name tables and files, never the
// server's folders.
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/maintenance/TableOperations.h"
#include "engine/storage/maintenance/TableStream.h"
#include "engine/storage/maintenance/TextImportExport.h"
#include "engine/storage/maintenance/Upgrade.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/server/StatementSupport.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kvx::test;

namespace {

constexpr const char* MaintenanceTestTable =
    "CREATE TABLE Artikel (ID INTEGER, Name VARCHAR(20), Preis INTEGER, PRIMARY KEY (ID))";

void FillArtikel(TQUELDADatabaseManager& Database, int Count, const std::string& Table = "Artikel")
{
    std::string create = MaintenanceTestTable;
    create.replace(create.find("Artikel"), 7, Table);
    ASSERT_EQ(RunStatement(Database, create).Code, 0);
    for (int i = 1; i <= Count; ++i) {
        StatementParams params;
        params.Integer(i).Text("Artikel " + std::to_string(i)).Integer(i * 10);
        ASSERT_EQ(RunStatement(Database, "INSERT INTO " + Table + " (ID, Name, Preis) VALUES (?, ?, ?)", &params).Code,
                  0);
    }
}

std::int32_t CountRows(TQUELDADatabaseManager& Database, const std::string& Table)
{
    return RunStatement(Database, "UPDATE " + Table + " SET Preis = Preis").RowsAffected;
}

// A cursor of a database, open on a table.
struct OpenTable {
    OpenTable(TQUELDADatabaseManager& Database, const std::string& Name, bool Exclusive = false)
        : link(Database), cursor(link)
    {
        cursor.SetTableName(Name);
        cursor.SetExclusive(Exclusive);
        cursor.OpenCursor();
    }
    std::vector<const TQUELDAFieldDefinition*> Fields()
    {
        std::vector<const TQUELDAFieldDefinition*> fields;
        for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i)
            fields.push_back(cursor.GetFieldDefinitionByPos(i));
        return fields;
    }
    TQUELDACursorDatabaseLink link;
    TQUELDACursor cursor;
};

// What a verify or repair gave: its result and its log lines with the
// database's name and folder masked.
struct RepairRun {
    bool Result = false;
    std::vector<std::string> Log;
    int Steps = 0;
};

RepairRun RunRepair(TQUELDADatabaseManager& Database, bool VerifyOnly, const std::string& Mask)
{
    RepairRun run;
    TQUELDACursorDatabaseLink link(Database);
    TQUELDARepairOptions options;
    options.VerifyOnly = VerifyOnly;
    options.OnLog = [&](const std::string& Line) {
        std::string line = Line;
        for (std::size_t at; !Mask.empty() && (at = line.find(Mask)) != std::string::npos;)
            line.replace(at, Mask.size(), "<db>");
        // Times of day differ between the runs.
        for (char& c : line)
            if (c >= '0' && c <= '9')
                c = '9';
        run.Log.push_back(line);
    };
    options.OnSteppedProgress = [&](const std::string&, std::uint16_t) { ++run.Steps; };
    run.Result = RepairTable(link, "Artikel", options);
    return run;
}

} // namespace

TEST(MaintenanceRequestsTest, VerifyAndRepairRunOnTheServerWithTheLogOfALocalRun)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& remoteDatabase = StatementServer::Open(*remote);
    FillArtikel(remoteDatabase, 30);
    auto local = fixture.Local();
    TQUELDADatabaseManager& localDatabase = fixture.OpenLocal(*local);
    FillArtikel(localDatabase, 30);
    for (const bool verifyOnly : {true, false}) {
        const RepairRun got = RunRepair(remoteDatabase, verifyOnly, "Daten");
        const RepairRun want = RunRepair(localDatabase, verifyOnly, fixture.localData.path());
        EXPECT_TRUE(got.Result) << verifyOnly;
        EXPECT_EQ(got.Result, want.Result) << verifyOnly;
        EXPECT_FALSE(got.Log.empty()) << verifyOnly;
        EXPECT_EQ(got.Log, want.Log) << verifyOnly;
        EXPECT_GT(got.Steps, 0) << verifyOnly;
    }
    // Upgrade and optimise of a current table leave its rows.
    TQUELDACursorDatabaseLink link(remoteDatabase);
    std::vector<std::string> upgradeLog;
    TQUELDAUpgradeOptions upgrade;
    upgrade.OnLog = [&](const std::string& Line) { upgradeLog.push_back(Line); };
    EXPECT_EQ(RaisedEngineError([&] { UpgradeTable(link, "Artikel", upgrade); }), 0);
    EXPECT_FALSE(upgradeLog.empty());
    int progress = 0;
    EXPECT_EQ(RaisedEngineError([&] {
        OptimizeTable(link, "Artikel", "", true, 10, [&](std::uint16_t) { ++progress; });
    }), 0);
    EXPECT_GT(progress, 0);
    EXPECT_EQ(CountRows(remoteDatabase, "Artikel"), 30);
}

TEST(MaintenanceRequestsTest, RightsAreCheckedBeforeAnythingIsTouched)
{
    StatementServer fixture;
    {
        auto admin = fixture.Remote();
        FillArtikel(StatementServer::Open(*admin), 5);
    }
    auto reader = fixture.Remote("leser", "lesen");
    TQUELDADatabaseManager& database = StatementServer::Open(*reader);
    TQUELDACursorDatabaseLink link(database);
    EXPECT_EQ(RaisedEngineError([&] { RepairTable(link, "Artikel", {}); }), QUELDA_REMOTENOTAUTH);
    EXPECT_EQ(RaisedEngineError([&] { UpgradeTable(link, "Artikel", {}); }), QUELDA_REMOTENOTAUTH);
    EXPECT_EQ(RaisedEngineError([&] { OptimizeTable(link, "Artikel", "", false, 10, {}); }), QUELDA_REMOTENOTAUTH);
    // Altering, copying, renaming and deleting go to the server, which
    // refuses them; the table stays under its name.
    std::vector<TQUELDAFieldDefinition> structure;
    TQUELDAIndexSlotArray indexes{};
    {
        OpenTable closed(database, "Artikel");
        for (const TQUELDAFieldDefinition* field : closed.Fields())
            structure.push_back(*field);
        indexes[0] = closed.cursor.GetIndexDefinition(0);
        EXPECT_EQ(RaisedEngineError([&] { CopyTable(closed.cursor, link, "Kopie", true, true, 10, {}); }),
                  QUELDA_REMOTENOTAUTH);
    }
    TQUELDATableOptions alterOptions;
    alterOptions.LastAutoIncID = -1;
    alterOptions.Description = "geändert";
    EXPECT_EQ(RaisedEngineError([&] { AlterTable(link, "Artikel", alterOptions, true, structure, 0, indexes); }),
              QUELDA_REMOTENOTAUTH);
    // The server opened the database read-only for the reader, yet whether
    // he may rename and delete tables there is the server's to say, by his
    // rights, as for the SQL statements: it refuses them.
    ASSERT_TRUE(database.ReadOnly());
    EXPECT_EQ(RaisedEngineError([&] { RenameClosedTable(database, "Artikel", "Umbenannt"); }), QUELDA_REMOTENOTAUTH);
    EXPECT_EQ(RaisedEngineError([&] { DeleteClosedTable(database, "Artikel"); }), QUELDA_REMOTENOTAUTH);
    EXPECT_TRUE(database.TableExists("Artikel", false, false));
    EXPECT_FALSE(database.TableExists("Umbenannt", false, false));
    EXPECT_FALSE(database.TableExists("Kopie", false, false));
    OpenTable table(database, "Artikel");
    auto fields = table.Fields();
    // Exporting writes a file into the folder: it needs the create right
    // besides the read right; importing the insert right.
    EXPECT_EQ(RaisedEngineError([&] {
        ExportTable(table.cursor, "artikel.txt", ',', fields, "yyyy-mm-dd", "hh:mm", '.', true);
    }), QUELDA_REMOTENOTAUTH);
    EXPECT_FALSE(std::filesystem::exists(fixture.data.file("artikel.txt")));
    EXPECT_EQ(RaisedEngineError([&] {
        ImportTable(table.cursor, "artikel.txt", ',', fields, "yyyy-mm-dd", "hh:mm", '.', true);
    }), QUELDA_REMOTENOTAUTH);
    const std::vector<std::uint8_t> stream = SaveToStream(table.cursor, 0);
    EXPECT_EQ(RaisedEngineError([&] {
        LoadFromStream(table.cursor, stream.data(), static_cast<std::int32_t>(stream.size()), 0);
    }), QUELDA_REMOTENOTAUTH);
    EXPECT_EQ(RaisedEngineError([&] { EmptyTable(table.cursor); }), QUELDA_REMOTENOTAUTH);
    EXPECT_EQ(CountRows(StatementServer::Open(*fixture.Remote()), "Artikel"), 5);
}

TEST(MaintenanceRequestsTest, ImportAndExportFilesStayInsideTheDatabaseFolder)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillArtikel(database, 12);
    FillArtikel(database, 0, "Kopie");
    OpenTable source(database, "Artikel");
    auto fields = source.Fields();
    // An absolute path outside the database folder: one of this case's own,
    // so that a server that took it would write nowhere but there.
    TempDir outside;
    for (const std::string& name : {std::string("../draussen.txt"), outside.file("draussen.txt"),
                                   std::string("sub/../../draussen.txt")}) {
        EXPECT_EQ(RaisedEngineError([&] {
            ExportTable(source.cursor, name, ';', fields, "yyyy-mm-dd", "hh:mm", ',', false);
        }), QUELDA_REMOTENODB) << name;
        EXPECT_EQ(RaisedEngineError([&] {
            ImportTable(source.cursor, name, ';', fields, "yyyy-mm-dd", "hh:mm", ',', false);
        }), QUELDA_REMOTENODB) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(fixture.data.path()).parent_path() / "draussen.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside.file("draussen.txt")));
    ASSERT_EQ(RaisedEngineError([&] {
        ExportTable(source.cursor, "artikel.txt", ';', fields, "yyyy-mm-dd", "hh:mm", ',', true);
    }), 0);
    OpenTable copy(database, "Kopie");
    auto copyFields = copy.Fields();
    ASSERT_EQ(RaisedEngineError([&] {
        ImportTable(copy.cursor, "artikel.txt", ';', copyFields, "yyyy-mm-dd", "hh:mm", ',', true);
    }), 0);
    EXPECT_EQ(copy.cursor.RecordCount(), 12) << "the state block came back with the reply";
    EXPECT_EQ(CountRows(database, "Kopie"), 12);
}

// The server names tables and files, never its folders: errors about a
// missing table or file (the writer's DROP TABLE, the storage layer's
// delete and rename, an open, an import) reach the client with the name
// alone.
TEST(MaintenanceRequestsTest, ErrorsNameTablesAndFilesNeverTheServersFolders)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillArtikel(database, 1);
    OpenTable source(database, "Artikel");
    auto fields = source.Fields();
    // Everything of the error the client got: its text, table and message.
    const auto raised = [](const std::function<void()>& Step) {
        try {
            Step();
        } catch (const EQUELDAEngineError& e) {
            return std::string(e.what()) + "|" + e.ErrorTableName() + "|" + e.ErrorMessage();
        }
        return std::string();
    };
    const auto drop = [&] {
        TQUELDAStatementManager statement(database);
        statement.PrepareStatement("DROP TABLE Gibtsnicht");
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, {}, {}, false, plan);
    };
    struct {
        const char* what;
        std::string text;
        std::string named;
    } cases[] = {
        {"DROP TABLE", raised(drop), "'Gibtsnicht.dat'"},
        {"delete", raised([&] { DeleteClosedTable(database, "Fehlt"); }), "'Fehlt"},
        {"rename", raised([&] { RenameClosedTable(database, "Fehlt", "Anders"); }), "'Fehlt"},
        {"open", raised([&] { OpenTable missing(database, "Fehlt"); }), "'Fehlt"},
        {"import", raised([&] {
             ImportTable(source.cursor, "fehlt.csv", ';', fields, "yyyy-mm-dd", "hh:mm", ',', false);
         }), "|fehlt.csv"},
    };
    const std::string folder = fixture.data.path();
    for (const auto& c : cases) {
        const std::string& text = c.text;
        EXPECT_NE(text, "") << c.what;
        EXPECT_NE(text.find(c.named), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(text.find(folder), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(text.find('/'), std::string::npos) << c.what << ": " << text;
    }
}

TEST(MaintenanceRequestsTest, StreamsMoveTheRecordsBetweenClientAndServer)
{
    StatementServer fixture;
    auto remote = fixture.Remote();
    TQUELDADatabaseManager& database = StatementServer::Open(*remote);
    FillArtikel(database, 20);
    FillArtikel(database, 0, "Kopie");
    std::vector<std::uint8_t> stream;
    {
        OpenTable source(database, "Artikel");
        int progress = 0;
        stream = SaveToStream(source.cursor, 0, 10, [&](std::uint16_t) { ++progress; });
        EXPECT_GT(progress, 0);
    }
    // The same stream as a local save of a local twin.
    auto local = fixture.Local();
    TQUELDADatabaseManager& localDatabase = fixture.OpenLocal(*local);
    FillArtikel(localDatabase, 20);
    {
        OpenTable twin(localDatabase, "Artikel");
        EXPECT_EQ(SaveToStream(twin.cursor, 0).size(), stream.size());
    }
    {
        OpenTable copy(database, "Kopie");
        LoadFromStream(copy.cursor, stream.data(), static_cast<std::int32_t>(stream.size()), 0);
        EXPECT_EQ(copy.cursor.RecordCount(), 20);
        EXPECT_EQ(RaisedEngineError([&] {
            LoadFromStream(copy.cursor, stream.data(), 10, 0);
        }), QUELDA_LOADSTREAMERROR) << "a cut stream is refused by the loader";
    }
    {
        OpenTable copy(database, "Kopie", true);
        EmptyTable(copy.cursor);
        EXPECT_EQ(copy.cursor.RecordCount(), 0);
    }
    EXPECT_EQ(CountRows(database, "Kopie"), 0);
}

// A stream loaded in its changes mode (how cached updates are written
// back) inserts, changes and deletes rows, each by its record header: each
// needs the right of what it does, checked for the whole stream before the
// first row is written. A user who may only insert has his new row stored;
// a stream that changes or deletes a row, also after a new one, is refused
// with 11288 and stores nothing. A mode the loader does not know is refused
// as a malformed request.
TEST(MaintenanceRequestsTest, EachRowAStreamChangesNeedsTheRightOfItsChange)
{
    StatementServer fixture;
    fixture.server.Config().AddUser("erfasser", "erfassen", "", false, 5);
    fixture.server.Config().AddDatabaseUser("Daten", "erfasser", (1 << drRead) | (1 << drInsert));
    auto admin = fixture.Remote();
    TQUELDADatabaseManager& adminData = StatementServer::Open(*admin);
    FillArtikel(adminData, 2);
    FillArtikel(adminData, 0, "Leer");
    // The head of a stream of Artikel (that of an empty table of its
    // structure) and its last record, as the copy mode writes them: record
    // number, record ID, hash, status, then the values (ID first).
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> record;
    {
        OpenTable empty(adminData, "Leer");
        head = SaveToStream(empty.cursor, QUELDA_STREAMCOPY);
        OpenTable artikel(adminData, "Artikel");
        const std::vector<std::uint8_t> copy = SaveToStream(artikel.cursor, QUELDA_STREAMCOPY);
        record.assign(copy.begin() + static_cast<std::ptrdiff_t>(head.size() + (copy.size() - head.size()) / 2),
                      copy.end());
    }
    constexpr std::size_t statusAt = 4 + 4 + 16;
    // Records of a changes stream: (record number, status); a new one
    // (number 0) gets the ID 50, 51 ...
    const auto changes = [&](const std::vector<std::pair<std::int32_t, std::uint8_t>>& Records) {
        std::vector<std::uint8_t> stream = head;
        std::int32_t id = 50;
        for (const auto& [number, status] : Records) {
            std::vector<std::uint8_t> r = record;
            rtl::PutLE<std::int32_t>(r.data(), 4, 0, number);
            r[statusAt] = status;
            if (number == 0)
                rtl::PutLE<std::int32_t>(r.data() + statusAt + 2, 4, 0, id++);
            stream.insert(stream.end(), r.begin(), r.end());
        }
        return stream;
    };
    const auto rows = [&] { return RunStatement(adminData, "SELECT ID, Name, Preis FROM Artikel").Rows; };
    const std::vector<std::string> stored = rows();
    ASSERT_EQ(stored.size(), 2u);

    auto erfasser = fixture.Remote("erfasser", "erfassen");
    TQUELDADatabaseManager& data = StatementServer::Open(*erfasser);
    struct {
        const char* what;
        std::uint8_t mode;
        std::vector<std::pair<std::int32_t, std::uint8_t>> records;
        int code;
    } cases[] = {
        {"a changed row", QUELDA_STREAMCHANGES, {{1, QUELDA_STREAMCHANGED}}, QUELDA_REMOTENOTAUTH},
        {"a deleted row", QUELDA_STREAMCHANGES, {{1, QUELDA_STREAMDELETED}}, QUELDA_REMOTENOTAUTH},
        {"a new row, then a deleted one", QUELDA_STREAMCHANGES,
         {{0, QUELDA_STREAMCHANGED}, {2, QUELDA_STREAMDELETED}}, QUELDA_REMOTENOTAUTH},
        {"a new row in a mode the loader does not know", 3, {{0, QUELDA_STREAMCHANGED}}, QUELDA_UNCOMPRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> stream = changes(c.records);
        OpenTable table(data, "Artikel");
        EXPECT_EQ(RaisedEngineError([&] {
            LoadFromStream(table.cursor, stream.data(), static_cast<std::int32_t>(stream.size()), c.mode);
        }), c.code);
        EXPECT_EQ(rows(), stored) << "nothing is written";
    }
    // A new row needs the insert right alone; one made and deleted again in
    // the holder (number 0, deleted) writes nothing and needs nothing.
    const std::vector<std::uint8_t> insert = changes({{0, QUELDA_STREAMCHANGED}, {0, QUELDA_STREAMDELETED}});
    {
        OpenTable table(data, "Artikel");
        EXPECT_EQ(RaisedEngineError([&] {
            LoadFromStream(table.cursor, insert.data(), static_cast<std::int32_t>(insert.size()),
                           QUELDA_STREAMCHANGES);
        }), 0);
    }
    std::vector<std::string> added = stored;
    added.push_back("50|Artikel 2|20");
    EXPECT_EQ(rows(), added);
}

TEST(MaintenanceRequestsTest, AnnouncedCountsAndSizesBeyondTheRequestAreRefused)
{
    StatementServer fixture;
    {
        auto remote = fixture.Remote();
        FillArtikel(StatementServer::Open(*remote), 3);
    }
    RawConnection connection(fixture.server.Port());
    const std::int32_t database = fixture.OpenRaw(connection);
    ASSERT_NE(database, 0);
    TQUELDAWireCodec& codec = connection.Codec();
    auto newCursor = [&] {
        EXPECT_EQ(connection.Exchange(REQUEST_CREATECURSOR, [&] { codec.PackValue<std::int32_t>(database); }), 0);
        return codec.UnpackValue<std::int32_t>();
    };
    // CREATE TABLE announcing more fields or indexes than a table holds.
    auto create = [&](std::uint16_t Fields, std::uint8_t Indexes) {
        const std::int32_t cursor = newCursor();
        std::array<std::uint8_t, QUELDAFieldDefinitionSize> image{};
        TQUELDAFieldDefinition field;
        field.FieldName = "A";
        field.DataType = dtInteger;
        PackFieldDefinition(field, image.data(), false);
        return connection.Exchange(REQUEST_CREATETABLE, [&] {
            codec.PackValue<std::int32_t>(cursor);
            codec.PackString("Neu");
            codec.PackBool(false);
            codec.PackValue<std::int32_t>(0);
            codec.PackValue<std::uint16_t>(1);
            codec.PackValue<std::uint16_t>(0);
            codec.PackBool(false);
            codec.PackString("");
            codec.PackString("");
            codec.PackValue<std::int32_t>(4096);
            codec.PackValue<std::int32_t>(512);
            codec.PackValue<std::int32_t>(0);
            codec.PackValue<std::int32_t>(-1);
            codec.PackString("");
            codec.PackString("");
            codec.PackBool(false);
            codec.PackValue<std::uint16_t>(Fields);
            for (int i = 0; i < std::min<int>(Fields, 2); ++i)
                codec.Pack(image.data(), static_cast<std::int32_t>(image.size()));
            codec.PackValue<std::uint8_t>(Indexes);
        });
    };
    EXPECT_EQ(create(1025, 0), QUELDA_UNCOMPRESS);
    EXPECT_EQ(create(3, 0), QUELDA_UNCOMPRESS) << "fewer definitions than announced";
    EXPECT_EQ(create(1, 31), QUELDA_UNCOMPRESS);
    // A stream larger than the request.
    const std::int32_t cursor = newCursor();
    ASSERT_EQ(connection.Exchange(REQUEST_OPENCURSOR, [&] {
        codec.PackValue<std::int32_t>(cursor);
        codec.PackString("Artikel");
        codec.PackBool(false);
        codec.PackBool(false);
    }), 0);
    for (const std::int32_t size : {1 << 30, -5, 0x7FFFFFFF}) {
        EXPECT_EQ(connection.Exchange(REQUEST_LOADFROMSTREAM, [&] {
            codec.PackValue<std::int32_t>(cursor);
            codec.PackValue<std::int32_t>(0);
            codec.PackBool(true);
            codec.PackBool(false);
            codec.PackValue<std::int32_t>(size);
            codec.Pack("abc", 3);
            codec.PackValue<std::uint8_t>(0);
            codec.PackBool(false);
            codec.PackBool(false);
        }), QUELDA_UNCOMPRESS) << size;
    }
    EXPECT_EQ(connection.Exchange(REQUEST_GETSERVERNAME), 0) << "the session goes on";
}
