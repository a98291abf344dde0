// The folder syncs after creating, renaming and deleting files that a write
// group relies on: every one of them failed in turn through the
// fault-injecting file system. One before the operation's commit point
// fails it with its own error and leaves the tables as before; one after it
// is told as 9219 (made, but maybe not on the disk) with the tables as
// after, in the session that ran it and in a fresh one. None is passed over.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "tests/engine/storage/SessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

using FolderSyncOp = FaultInjectingFileSystem::Operation;

// The main database folder and a second one beside it.
struct TFolderSyncDatabases {
    TQUELDADatabaseManager& Main;
    TQUELDADatabaseManager& Other;
};

void MakeKundenWithRecords(const std::string& folder, int records)
{
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    CreateKundenTable(db, "Kunden");
    TQUELDATableManager* tm = db.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
    for (int id = 1; id <= records; ++id)
        AppendRecord(*tm, id);
    db.CloseTable(tm, false, false, false, false);
    // The shared table's cleared journal stays beside it; the cases start
    // without one, as after an exclusive opening.
    std::filesystem::remove(std::filesystem::path(folder) / "Kunden.jnl");
}

// The table files of both folders, each data file with its record count as
// `db` reads it, and whether `db` knows the tables named in `probes`.
std::string FolderSyncState(TFolderSyncDatabases dbs, const std::vector<std::string>& probes)
{
    std::string state;
    for (TQUELDADatabaseManager* db : {&dbs.Main, &dbs.Other}) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(db->Directory())) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".dat" || ext == ".idx" || ext == ".blb" || ext == ".dbk" || ext == ".ibk" || ext == ".bbk")
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            state += name;
            if (name.ends_with(".dat")) {
                const std::string table = name.substr(0, name.size() - 4);
                TQUELDATableManager* tm = db->OpenTable(table, table, false, false, false, false, false, true);
                state += "=" + std::to_string(tm->RecordCount());
                db->CloseTable(tm, false, false, false, false);
            }
            state += " ";
        }
        state += "| ";
    }
    for (const std::string& probe : probes)
        state += probe + (dbs.Main.TableExists(probe, false, false) ? "+ " : "- ");
    return state;
}

struct TFolderSyncCase {
    const char* Name;
    std::function<void(TFolderSyncDatabases)> Run;
    std::vector<std::string> Probes;
    std::string Before;
    std::string After;
    // The folder syncs before the commit point (the rest come after it):
    // the notes of a rename, move, deletion or replacement are synced with
    // their folders before the first name changes.
    int SyncsBeforeCommit;
};

// Prepares the folders, runs the case with `fs` active over its operation
// alone, and gives the engine error it raised (0: none) and the state the
// same session and a fresh one see afterwards.
struct TFolderSyncRun {
    int Code = 0;
    std::string SameSession;
    std::string FreshSession;
};

TFolderSyncRun RunFolderSyncCase(const TFolderSyncCase& c, FileSystem& fs,
                                 const std::function<void()>& beforeRun = [] {})
{
    TempDir main;
    TempDir other;
    MakeKundenWithRecords(main.path(), 2);
    TFolderSyncRun result;
    {
        auto session = NewStorageSession();
        TFolderSyncDatabases dbs{OpenFolder(*session, main.path()),
                                 static_cast<TQUELDADatabaseManager&>(
                                     *session->OpenDatabase("Andere", other.path(), false, false, false))};
        {
            ScopedFileSystem scope(fs);
            beforeRun();
            result.Code = RaisedCode([&] { c.Run(dbs); });
        }
        result.SameSession = FolderSyncState(dbs, c.Probes);
    }
    auto session = NewStorageSession();
    TFolderSyncDatabases fresh{OpenFolder(*session, main.path()),
                               static_cast<TQUELDADatabaseManager&>(
                                   *session->OpenDatabase("Andere", other.path(), false, false, false))};
    result.FreshSession = FolderSyncState(fresh, c.Probes);
    return result;
}

void DeleteKundenKeptOpen(TFolderSyncDatabases dbs)
{
    dbs.Main.SetKeepTablesOpen(true);
    TQUELDATableManager* tm = dbs.Main.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
    dbs.Main.CloseTable(tm, false, false, false, false);
    dbs.Main.DeleteTable("Kunden");
}

void RenameKundenKeptOpen(TFolderSyncDatabases dbs)
{
    dbs.Main.SetKeepTablesOpen(true);
    TQUELDATableManager* tm = dbs.Main.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
    dbs.Main.CloseTable(tm, false, false, false, false);
    dbs.Main.RenameTable("Kunden", dbs.Main, "Berta", false);
}

void AppendThirdKunde(TFolderSyncDatabases dbs)
{
    TQUELDATableManager* tm = dbs.Main.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
    try {
        AppendRecord(*tm, 3);
    } catch (...) {
        dbs.Main.CloseTable(tm, false, false, false, false);
        throw;
    }
    dbs.Main.CloseTable(tm, false, false, false, false);
}

const std::string KundenFiles = "Kunden.blb Kunden.dat=2 Kunden.idx | ";

const TFolderSyncCase FolderSyncCases[] = {
    {"creating a table", [](TFolderSyncDatabases dbs) { CreateKundenTable(dbs.Main, "Neu"); }, {"Neu"},
     KundenFiles + "| Neu- ", "Kunden.blb Kunden.dat=2 Kunden.idx Neu.blb Neu.dat=0 Neu.idx | | Neu+ ", 0},
    {"creating a table in place of another",
     [](TFolderSyncDatabases dbs) { CreateKundenTable(dbs.Main, "Kunden", false); }, {"Kunden"},
     KundenFiles + "| Kunden+ ", "Kunden.dat=0 Kunden.idx | | Kunden+ ", 1},
    {"deleting a table", [](TFolderSyncDatabases dbs) { dbs.Main.DeleteTable("Kunden"); }, {"Kunden"},
     KundenFiles + "| Kunden+ ", "| | Kunden- ", 1},
    {"deleting a table kept open", DeleteKundenKeptOpen, {"Kunden"}, KundenFiles + "| Kunden+ ", "| | Kunden- ", 1},
    {"renaming a table", [](TFolderSyncDatabases dbs) { dbs.Main.RenameTable("Kunden", dbs.Main, "Berta", false); },
     {"Kunden", "Berta"}, KundenFiles + "| Kunden+ Berta- ", "Berta.blb Berta.dat=2 Berta.idx | | Kunden- Berta+ ", 1},
    {"renaming a table kept open", RenameKundenKeptOpen, {"Kunden", "Berta"}, KundenFiles + "| Kunden+ Berta- ",
     "Berta.blb Berta.dat=2 Berta.idx | | Kunden- Berta+ ", 1},
    {"renaming a table to its backup names",
     [](TFolderSyncDatabases dbs) { dbs.Main.RenameTable("Kunden", dbs.Main, "Sicherung", true); }, {"Kunden"},
     KundenFiles + "| Kunden+ ", "Sicherung.bbk Sicherung.dbk Sicherung.ibk | | Kunden- ", 1},
    {"moving a table into another database",
     [](TFolderSyncDatabases dbs) { dbs.Main.RenameTable("Kunden", dbs.Other, "Kunden", false); }, {"Kunden"},
     KundenFiles + "| Kunden+ ", "| " + KundenFiles + "Kunden- ", 2},
    {"the first write group of a table (its journal created)", AppendThirdKunde, {"Kunden"},
     KundenFiles + "| Kunden+ ", "Kunden.blb Kunden.dat=3 Kunden.idx | | Kunden+ ", 1},
};

TEST(FolderSync, EveryFailedFolderSyncIsReportedBeforeOrAfterTheCommitPoint)
{
    for (const TFolderSyncCase& c : FolderSyncCases) {
        SCOPED_TRACE(c.Name);
        int total = 0;
        {
            FaultInjectingFileSystem counting(DefaultFileSystem());
            int start = 0;
            const TFolderSyncRun dry =
                RunFolderSyncCase(c, counting, [&] { start = counting.Calls(FolderSyncOp::SyncFolder); });
            total = counting.Calls(FolderSyncOp::SyncFolder) - start;
            ASSERT_EQ(dry.Code, 0);
            EXPECT_EQ(dry.SameSession, c.After);
            EXPECT_EQ(dry.FreshSession, c.After);
        }
        // The names the operation created, renamed or deleted are synced.
        EXPECT_GT(total, 0) << "no folder sync";
        EXPECT_GE(total, c.SyncsBeforeCommit);
        for (int nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE("folder sync " + std::to_string(nth) + " of " + std::to_string(total) + " failed");
            FaultInjectingFileSystem failing(DefaultFileSystem());
            const TFolderSyncRun run =
                RunFolderSyncCase(c, failing, [&] { failing.FailCall(FolderSyncOp::SyncFolder, nth); });
            if (nth <= c.SyncsBeforeCommit) {
                EXPECT_EQ(run.Code, QUELDA_WRITEERR);
                EXPECT_EQ(run.SameSession, c.Before);
                EXPECT_EQ(run.FreshSession, c.Before);
            } else {
                EXPECT_EQ(run.Code, QUELDA_NOTDURABLE);
                EXPECT_EQ(run.SameSession, c.After);
                EXPECT_EQ(run.FreshSession, c.After);
            }
        }
    }
}

// A journal whose folder sync failed stays (emptied) beside its table: the
// next write group that uses it syncs its folder again before it writes a
// table file, until one sync goes through.
TEST(FolderSync, AJournalWhoseFolderSyncFailedIsSyncedByTheNextGroup)
{
    TempDir dir;
    MakeKundenWithRecords(dir.path(), 2);
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
    TQUELDATableManager* tm = db.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
    FaultInjectingFileSystem fs(DefaultFileSystem());
    ScopedFileSystem scope(fs);
    fs.FailCall(FolderSyncOp::SyncFolder, 1);
    EXPECT_EQ(RaisedCode([&] { AppendRecord(*tm, 3); }), QUELDA_WRITEERR);
    EXPECT_EQ(tm->RecordCount(), 2);
    ASSERT_TRUE(std::filesystem::exists(dir.file("Kunden.jnl")));
    for (const int failed : {1, 0}) {
        SCOPED_TRACE(failed ? "its folder sync failed again" : "its folder synced");
        const int before = fs.Calls(FolderSyncOp::SyncFolder);
        if (failed)
            fs.FailCall(FolderSyncOp::SyncFolder, 1);
        EXPECT_EQ(RaisedCode([&] { AppendRecord(*tm, 3); }), failed ? QUELDA_WRITEERR : 0);
        EXPECT_EQ(fs.Calls(FolderSyncOp::SyncFolder) - before, 1);
    }
    // Synced once, the journal needs no folder sync any more.
    const int before = fs.Calls(FolderSyncOp::SyncFolder);
    AppendRecord(*tm, 4);
    EXPECT_EQ(fs.Calls(FolderSyncOp::SyncFolder) - before, 0);
    EXPECT_EQ(tm->RecordCount(), 4);
    db.CloseTable(tm, false, false, false, false);
}

// A table whose folder sync failed after it was made is made whole: it
// keeps the full-text parameters it was created with.
TEST(FolderSync, ATableMadeButNotSyncedKeepsItsFullTextParameters)
{
    TempDir dir;
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
    {
        auto fields = T1Fields();
        TQUELDAIndexSlotArray indexes{};
        TQUELDATableOptions options;
        options.TextIndexSpaceChars = "q";
        FaultInjectingFileSystem fs(DefaultFileSystem());
        ScopedFileSystem scope(fs);
        fs.FailCall(FolderSyncOp::SyncFolder, 1);
        EXPECT_EQ(RaisedCode([&] { CreateTableFiles(db, "T1", {}, options, false, fields, 0, indexes); }),
                  QUELDA_NOTDURABLE);
    }
    TQUELDACursorDatabaseLink link(db);
    TQUELDACursor cursor(link);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    cursor.GetTextIndexParams();
    EXPECT_TRUE(cursor.TextSpaceChars().test('q'));
    EXPECT_FALSE(cursor.TextSpaceChars().test(' '));
    cursor.CloseCursor();
}

} // namespace
} // namespace kvx::test
