// Renaming a table, moving it into another database, deleting it, creating
// a table (new, and in place of another) and restoring one from a backup,
// cut at every file call of the operation: the call failed (EIO, also a
// file-status call and the reading of a folder), a power cut after each
// write and each rename, and a writer process killed (kill -9) right
// before each call. Afterwards a fresh session, or the next opening of a
// table in a session that was open all along, finds exactly one whole
// table: the old one when the operation reported an error or did not
// reach its commit point, the new one otherwise (told as done, at most
// with the warning that it may not be on the disk), with all its rows and
// indexes; and after the next opening of the database no file of the
// operation is left beside it.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/managers/TableManager.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/OtherUser.h"
#include "tests/support/FailingStatusCalls.h"
#include "tests/support/FileCallKillPoint.h"
#include "tests/support/FolderEntryRenameFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace kvx::test {
namespace {

using CutOp = FaultInjectingFileSystem::Operation;

struct TCutDatabases {
    TQUELDADatabaseManager& Main;
    TQUELDADatabaseManager& Other;
};

struct TCutCase {
    const char* Name;
    bool Adressen; // "Adressen" (primary key, index ByName, no BLOB file); else "Kunden" (a memo)
    std::function<void(TCutDatabases)> Run;
    std::vector<std::string> MainProbes;
    std::vector<std::string> OtherProbes;
    bool Replaces = false; // a creation in place of the table
    // Run after the table is made, before the operation (in the main folder).
    std::function<void(const std::string& folder)> Prepare = {};
};

// The table with three rows, in `folder`; no journal left beside it.
void MakeCutTable(const std::string& folder, bool adressen)
{
    if (adressen) {
        {
            auto session = NewStorageSession();
            CreateAdressen(OpenFolder(*session, folder));
        }
        TAdressen table(folder, false);
        for (std::int32_t id = 1; id <= 3; ++id)
            table.Apply({TWrite::Append, id, "Name " + std::to_string(id)});
    } else {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, folder);
        CreateKundenTable(db, "Kunden");
        TQUELDATableManager* tm = db.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
        for (std::int32_t id = 1; id <= 3; ++id)
            AppendRecord(*tm, id);
        db.CloseTable(tm, false, false, false, false);
    }
    for (const char* journal : {"Adressen.jnl", "Kunden.jnl"})
        std::filesystem::remove(std::filesystem::path(folder) / journal);
}

TQUELDADatabaseManager& OpenOtherFolder(TQUELDASessionManager& session, const std::string& folder)
{
    return static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("Andere", folder, false, false, false));
}

// A table as an opening finds it: rows/indexes, "a" for the automatic
// primary index; or the engine error of the opening.
std::string ProbeCutTable(TQUELDADatabaseManager& db, const std::string& name)
{
    std::string found;
    const int code = RaisedCode([&] {
        TQUELDATableManager* tm = db.OpenTable(name, name, false, false, false, false, false, true);
        found = std::to_string(tm->RecordCount()) + "/" + std::to_string(tm->IndexCount()) +
                (tm->AutoPrimaryIndex() ? "a" : "");
        db.CloseTable(tm, false, false, false, false);
    });
    return name + (code == 0 ? "=" + found : "!" + std::to_string(code)) + " ";
}

// Every file of the folder that belongs to a table (empty journals aside).
std::string CutFolderFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".jnl") != std::string::npos && entry.is_regular_file() && entry.file_size() == 0)
            continue;
        for (const char* part : {".dat", ".idx", ".blb", ".jnl", ".dbk", ".ibk", ".bbk", ".swn"})
            if (name.find(part) != std::string::npos) {
                names.push_back(name);
                break;
            }
    }
    std::sort(names.begin(), names.end());
    std::string files;
    for (const std::string& name : names)
        files += name + " ";
    return files;
}

// The tables as the probes' openings find them (they finish what a cut left).
std::string CutTables(TCutDatabases dbs, const TCutCase& c)
{
    std::string state;
    for (const std::string& probe : c.MainProbes)
        state += ProbeCutTable(dbs.Main, probe);
    state += "| ";
    for (const std::string& probe : c.OtherProbes)
        state += ProbeCutTable(dbs.Other, probe);
    return state;
}

// The probes first, then the files.
std::string CutState(TCutDatabases dbs, const TCutCase& c)
{
    return CutTables(dbs, c) + "| " + CutFolderFiles(dbs.Main.Directory()) + "| " +
           CutFolderFiles(dbs.Other.Directory());
}

struct TCutFolders {
    TempDir Main;
    TempDir Other;
};

std::string FreshCutState(const TCutFolders& folders, const TCutCase& c)
{
    auto session = NewStorageSession();
    return CutState({OpenFolder(*session, folders.Main.path()), OpenOtherFolder(*session, folders.Other.path())}, c);
}

// Makes the case's table (and what it prepares) in fresh folders.
void MakeCutCase(const TCutFolders& folders, const TCutCase& c)
{
    MakeCutTable(folders.Main.path(), c.Adressen);
    if (c.Prepare)
        c.Prepare(folders.Main.path());
}

// Runs the case in a session of its own with `fs` active over the
// operation alone; the engine error it raised (0: none), its text to `text`.
int RunCut(const TCutFolders& folders, const TCutCase& c, FileSystem& fs, const std::function<void()>& before,
           std::string* text = nullptr)
{
    auto session = NewStorageSession();
    TCutDatabases dbs{OpenFolder(*session, folders.Main.path()), OpenOtherFolder(*session, folders.Other.path())};
    ScopedFileSystem scope(fs);
    before();
    try {
        c.Run(dbs);
    } catch (const EQUELDAEngineError& e) {
        if (text != nullptr)
            *text = e.what();
        return e.ErrorCode();
    }
    return 0;
}

// A restore of the table from the backup "Stand.bkp" that Prepare made;
// a restore that gives false raises 9218 here, so that it counts as failed.
void RestoreCutTable(TQUELDADatabaseManager& db, const std::string& table)
{
    if (!db.Restore(db.Directory() + "Stand.bkp", {table}, false, false))
        GetEngineManager().RaiseError(QUELDA_WRITEERR, {.TableName = table});
}

// Prepare of a restore: the backup of the table as made, then one row more.
void BackUpCutTable(const std::string& folder, const std::string& table)
{
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    ASSERT_TRUE(db.Backup(db.Directory() + "Stand.bkp", "Stand", 6, {table}, false, false));
    TQUELDATableManager* tm = db.OpenTable(table, table, false, false, false, false, false, true);
    AppendRecord(*tm, 4);
    db.CloseTable(tm, false, false, false, false);
    std::filesystem::remove(std::filesystem::path(folder) / (table + ".jnl"));
}

const std::vector<TCutCase>& CutCases()
{
    static const std::vector<TCutCase> cases{
        {"renaming a table without BLOB file", true,
         [](TCutDatabases dbs) { dbs.Main.RenameTable("Adressen", dbs.Main, "Berta", false); },
         {"Adressen", "Berta"}, {}},
        {"renaming a table with a BLOB file", false,
         [](TCutDatabases dbs) { dbs.Main.RenameTable("Kunden", dbs.Main, "Berta", false); },
         {"Kunden", "Berta"}, {}},
        {"moving a table into another database", true,
         [](TCutDatabases dbs) { dbs.Main.RenameTable("Adressen", dbs.Other, "Umzug", false); }, {"Adressen"},
         {"Umzug"}},
        {"moving a table with a BLOB file into another database", false,
         [](TCutDatabases dbs) { dbs.Main.RenameTable("Kunden", dbs.Other, "Kunden", false); }, {"Kunden"},
         {"Kunden"}},
        {"dropping a table without BLOB file", true, [](TCutDatabases dbs) { dbs.Main.DeleteTable("Adressen"); },
         {"Adressen"}, {}},
        {"dropping a table with a BLOB file", false, [](TCutDatabases dbs) { dbs.Main.DeleteTable("Kunden"); },
         {"Kunden"}, {}},
        {"replacing a table by a new one", true, [](TCutDatabases dbs) { CreateAdressen(dbs.Main); },
         {"Adressen"}, {}, true},
        {"replacing a table with a BLOB file by one without", false,
         [](TCutDatabases dbs) { CreateKundenTable(dbs.Main, "Kunden", false); }, {"Kunden"}, {}, true},
        {"creating a new table with a BLOB file", false, [](TCutDatabases dbs) { CreateKundenTable(dbs.Main, "Neu"); },
         {"Neu"}, {}},
        {"creating a new table without BLOB file", true,
         [](TCutDatabases dbs) { CreateKundenTable(dbs.Main, "Neu", false); }, {"Neu"}, {}},
        {"restoring a table with a BLOB file from a backup", false,
         [](TCutDatabases dbs) { RestoreCutTable(dbs.Main, "Kunden"); }, {"Kunden"}, {}, false,
         [](const std::string& folder) { BackUpCutTable(folder, "Kunden"); }},
    };
    return cases;
}

struct TCutExpectation {
    std::string Before;
    std::string After;
};

TCutExpectation CutBeforeAndAfter(const TCutCase& c)
{
    TCutFolders folders;
    MakeCutCase(folders, c);
    TCutExpectation e;
    e.Before = FreshCutState(folders, c);
    FaultInjectingFileSystem passing(DefaultFileSystem());
    EXPECT_EQ(RunCut(folders, c, passing, [] {}), 0);
    e.After = FreshCutState(folders, c);
    EXPECT_NE(e.Before, e.After);
    return e;
}

TEST(TableOperationCuts, EveryFailedFileCallLeavesTheOldTableOrReportsTheNewOne)
{
    InitializeEngine();
    const CutOp ops[] = {CutOp::Open,  CutOp::Create, CutOp::Read,   CutOp::Write,      CutOp::Size, CutOp::Truncate,
                         CutOp::Flush, CutOp::Delete, CutOp::Rename, CutOp::SyncFolder, CutOp::Stat, CutOp::List};
    for (const TCutCase& c : CutCases()) {
        SCOPED_TRACE(c.Name);
        const TCutExpectation e = CutBeforeAndAfter(c);
        for (const CutOp op : ops) {
            int total = 0;
            {
                TCutFolders folders;
                MakeCutCase(folders, c);
                FaultInjectingFileSystem counting(DefaultFileSystem());
                int start = 0;
                RunCut(folders, c, counting, [&] { start = counting.Calls(op); });
                total = counting.Calls(op) - start;
            }
            for (int nth = 1; nth <= total; ++nth) {
                SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(total) + " of operation " +
                             std::to_string(static_cast<int>(op)) + " failed");
                TCutFolders folders;
                MakeCutCase(folders, c);
                FaultInjectingFileSystem failing(DefaultFileSystem());
                std::string text;
                const int code = RunCut(folders, c, failing, [&] { failing.FailCall(op, nth); }, &text);
                const std::string state = FreshCutState(folders, c);
                // Every error but "made, but maybe not on the disk" leaves
                // the table as it was: a new table in place that cannot be
                // opened again is made, and told so.
                if (code == 0 || code == QUELDA_NOTDURABLE)
                    EXPECT_EQ(state, e.After) << text;
                else
                    EXPECT_EQ(state, e.Before) << text;
                // The system's error is named in its words.
                if (code == QUELDA_OSUNKNOWN)
                    EXPECT_NE(text.find("error 5 (Input/output error) occurred"), std::string::npos) << text;
            }
        }
    }
}

TEST(TableOperationCuts, APowerCutAfterAnyWriteOrRenameLeavesTheOldOrTheNewTable)
{
    InitializeEngine();
    for (const TCutCase& c : CutCases()) {
        SCOPED_TRACE(c.Name);
        const TCutExpectation e = CutBeforeAndAfter(c);
        int writes = 0;
        int renames = 0;
        {
            TCutFolders folders;
            MakeCutCase(folders, c);
            FaultInjectingFileSystem counting(DefaultFileSystem());
            int writesStart = 0;
            int renamesStart = 0;
            RunCut(folders, c, counting, [&] {
                writesStart = counting.Calls(CutOp::Write);
                renamesStart = counting.Calls(CutOp::Rename);
            });
            writes = counting.Calls(CutOp::Write) - writesStart;
            renames = counting.Calls(CutOp::Rename) - renamesStart;
        }
        for (int k = 0; k < writes + renames; ++k) {
            const bool atRename = k >= writes;
            SCOPED_TRACE(atRename ? "power cut after rename " + std::to_string(k - writes)
                                  : "power cut after write " + std::to_string(k));
            TCutFolders folders;
            MakeCutCase(folders, c);
            FaultInjectingFileSystem crashing(DefaultFileSystem());
            RunCut(folders, c, crashing, [&] {
                if (atRename)
                    crashing.CrashAfterRenames(k - writes);
                else
                    crashing.CrashAfterWrites(k);
            });
            const std::string state = FreshCutState(folders, c);
            EXPECT_TRUE(state == e.Before || state == e.After) << state;
        }
    }
}

TEST(TableOperationCuts, AProcessKilledAtAnyFileCallLeavesTheOldOrTheNewTable)
{
    InitializeEngine();
    for (const TCutCase& c : CutCases()) {
        SCOPED_TRACE(c.Name);
        const TCutExpectation e = CutBeforeAndAfter(c);
        int total = 0;
        {
            TCutFolders folders;
            MakeCutCase(folders, c);
            FileCallKillPoint counting(DefaultFileSystem(), 0);
            int start = 0;
            RunCut(folders, c, counting, [&] { start = counting.Calls(); });
            total = counting.Calls() - start;
        }
        for (int nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE("killed before file call " + std::to_string(nth) + " of " + std::to_string(total));
            TCutFolders folders;
            MakeCutCase(folders, c);
            // A session open all along: its next opening of a table finishes
            // what the killed process left.
            auto watcher = NewStorageSession();
            TCutDatabases watching{OpenFolder(*watcher, folders.Main.path()),
                                   OpenOtherFolder(*watcher, folders.Other.path())};
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                auto* session = NewStorageSession().release();
                TCutDatabases dbs{OpenFolder(*session, folders.Main.path()),
                                  OpenOtherFolder(*session, folders.Other.path())};
                FileCallKillPoint killing(DefaultFileSystem(), nth);
                ScopedFileSystem scope(killing);
                try {
                    c.Run(dbs);
                } catch (...) {
                }
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
            // What the killed process left of its own goes with the next
            // opening of the database.
            const std::string seen = CutTables(watching, c);
            const std::string fresh = FreshCutState(folders, c);
            EXPECT_TRUE(fresh == e.Before || fresh == e.After) << fresh;
            EXPECT_TRUE(fresh.starts_with(seen)) << seen;
        }
    }
}

// A rename or delete note as the engine writes it: magic, kind (2 a rename
// in one folder, 3 a deletion), the other folder of a move (none here), the
// renames, the files to delete, CRC-32 of all before it.
void PlantTableNote(const std::string& file, std::uint8_t kind,
                    const std::vector<std::pair<std::string, std::string>>& renames,
                    const std::vector<std::string>& deletes)
{
    std::string image = "KVX-TRN1";
    image += static_cast<char>(kind);
    const auto putNumber = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            image += static_cast<char>(value >> (8 * i));
    };
    const auto putName = [&](const std::string& name) {
        putNumber(static_cast<std::uint32_t>(name.size()), 2);
        image += name;
    };
    putName("");
    putNumber(static_cast<std::uint32_t>(renames.size()), 4);
    for (const auto& [from, to] : renames) {
        putName(from);
        putName(to);
    }
    putNumber(static_cast<std::uint32_t>(deletes.size()), 4);
    for (const std::string& d : deletes)
        putName(d);
    putNumber(static_cast<std::uint32_t>(
                  ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(image.data()), image.size())),
              4);
    std::ofstream(file, std::ios::binary) << image;
}

// The next opening finishes a dead owner's note only over the files of the
// table it is named after: a note that names a file of no table (one
// planted in a shared folder) touches nothing and stays. A sound one
// removes what a drop left beside its deleted data file.
TEST(TableOperationCuts, ANoteMovesOrDeletesOnlyTheFilesOfItsOwnTable)
{
    InitializeEngine();
    TempDir dir;
    MakeCutTable(dir.path(), false);
    std::ofstream(dir.file("Brief.doc")) << "Lieber Hans";
    std::ofstream(dir.file("Weg.idx")) << "index";
    std::ofstream(dir.file("Weg.blb")) << "blobs";
    PlantTableNote(dir.file("Fehlt.dat-del"), 3, {}, {"Brief.doc"});
    PlantTableNote(dir.file("Neu.dat-ren"), 2, {{"Brief.doc", "Neu.dat"}}, {});
    PlantTableNote(dir.file("Kunden.dat-ren"), 2, {{"Brief.doc", "Kunden.dat"}}, {});
    PlantTableNote(dir.file("Weg.dat-del"), 3, {}, {"Weg.idx", "Weg.blb"});
    // A user's file whose name only looks like a note, and an empty note
    // (its writer cut before anything reached the disk).
    std::ofstream(dir.file("Liste.dat-ren")) << "Meine Liste";
    std::ofstream(dir.file("Leer.dat-ren")).flush();
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        EXPECT_EQ(ProbeCutTable(db, "Kunden"), "Kunden=3/0a ");
    }
    EXPECT_EQ(CutFolderFiles(dir.path()), "Fehlt.dat-del Kunden.blb Kunden.dat Kunden.dat-ren Kunden.idx "
                                          "Liste.dat-ren Neu.dat-ren ");
    for (const auto& [file, text] : {std::pair<std::string, std::string>{"Brief.doc", "Lieber Hans"},
                                     {"Liste.dat-ren", "Meine Liste"}}) {
        std::ifstream kept(dir.file(file));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text) << file;
    }
}

// --- The scratch folder of a cut alter ---------------------------------------

// An alter that rewrites the table works in a scratch folder of the table's
// folder, which goes when it ends. Cut anywhere (killed before a file call,
// or a removal of its clean-up failed) it leaves the old or the new table,
// and the next opening of the folder leaves no scratch folder of it behind:
// one whose owner is gone goes with what it holds, and an empty one of the
// opener's own (cut before its owner's mark, or after the mark went) goes
// as well.

// Widens the names of "Adressen": a rewrite through a scratch folder.
void AlterCutAdressen(TQUELDADatabaseManager& db)
{
    TQUELDATableOptions options;
    options.LastAutoIncID = -1;
    std::vector<TQUELDAFieldDefinition> fields = T1Fields();
    fields[1].Length = 30;
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    TQUELDACursorDatabaseLink link(db);
    AlterTable(link, "Adressen", options, true, fields, 1, AdressenIndexes());
}

// Makes the index ByName of "Adressen" case-insensitive, the fields as
// they are: the indexes are built again while the index file waits in a
// scratch folder.
TQUELDAAlterWay AlterCutIndexes(TQUELDADatabaseManager& db)
{
    TQUELDATableOptions options;
    options.LastAutoIncID = -1;
    std::vector<TQUELDAFieldDefinition> fields = T1Fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    TQUELDAIndexSlotArray indexes = AdressenIndexes();
    indexes[1].KeyCaseInsensitive = true;
    TQUELDACursorDatabaseLink link(db);
    return AlterTable(link, "Adressen", options, true, fields, 1, indexes);
}

// Optimises "Adressen" without keeping backups: a rewrite through a
// scratch folder.
void OptimizeCutAdressen(TQUELDADatabaseManager& db)
{
    TQUELDACursorDatabaseLink link(db);
    OptimizeTable(link, "Adressen", "", true, 10, {});
}

// The scratch folders (".kvx-...") in a table's folder.
std::string ScratchFoldersLeft(const std::string& folder)
{
    std::string left;
    for (const std::string& name : NamesStartingWith(folder, ".kvx-"))
        left += name + " ";
    return left;
}

// The table as the next opening finds it, and the scratch folders that
// opening leaves.
std::string AlterCutState(const std::string& folder)
{
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    return ProbeCutTable(db, "Adressen") + "| " + ScratchFoldersLeft(folder);
}

// The case rules of the table's indexes, one letter each: a failed index
// rebuild keeps the old definitions.
std::string AlterCutIndexRules(const std::string& folder)
{
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    std::string rules;
    RaisedCode([&] {
        TQUELDATableManager* tm = db.OpenTable("Adressen", "Adressen", false, false, false, false, false, true);
        for (std::uint8_t pos = 0; pos <= tm->IndexCount(); ++pos)
            rules += tm->IndexFile().GetIndexDefinition(pos).KeyCaseInsensitive ? 'i' : 's';
        db.CloseTable(tm, false, false, false, false);
    });
    return rules;
}

// Counts the file calls as FileCallKillPoint does and notes which of them were
// removals through a folder's descriptor (a scratch folder's clean-up).
class ScratchCutCounter : public FileCallKillPoint {
public:
    explicit ScratchCutCounter(FileSystem& inner) : FileCallKillPoint(inner, 0) {}
    bool RemoveAt(int folder, const std::string& name, bool subFolder) override
    {
        removals_.push_back(Calls() + 1);
        return FileCallKillPoint::RemoveAt(folder, name, subFolder);
    }
    const std::vector<int>& Removals() const { return removals_; }

private:
    std::vector<int> removals_;
};

// The nth removal through a folder's descriptor from now fails with EIO.
class ScratchRemovalFailure : public FileSystemWrapper {
public:
    ScratchRemovalFailure(FileSystem& inner, int nth) : FileSystemWrapper(inner), nth_(nth) {}
    bool RemoveAt(int folder, const std::string& name, bool subFolder) override
    {
        if (++calls_ == nth_) {
            SetOSLastError(EIO);
            return false;
        }
        return inner().RemoveAt(folder, name, subFolder);
    }

private:
    int nth_;
    int calls_ = 0;
};

TEST(TableOperationCuts, ACutAlterLeavesNoScratchFolderOnceTheFolderIsOpenedAgain)
{
    InitializeEngine();
    std::string before;
    std::string after;
    int total = 0;
    std::vector<int> removals;
    {
        TempDir dir;
        MakeCutTable(dir.path(), true);
        before = AlterCutState(dir.path());
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        ScratchCutCounter counting(DefaultFileSystem());
        {
            ScopedFileSystem scope(counting);
            AlterCutAdressen(db);
        }
        total = counting.Calls();
        removals = counting.Removals();
        after = AlterCutState(dir.path());
    }
    EXPECT_EQ(before, "Adressen=3/1 | ");
    EXPECT_EQ(after, before);
    ASSERT_FALSE(removals.empty()) << "the alter's scratch folder is removed through its descriptor";

    // Killed before each removal of the clean-up, and before calls spread
    // over the whole alter.
    std::set<int> points(removals.begin(), removals.end());
    for (const int point : SpreadPoints(total, 8))
        points.insert(point);
    for (const int nth : points) {
        SCOPED_TRACE("killed before file call " + std::to_string(nth) + " of " + std::to_string(total));
        TempDir dir;
        MakeCutTable(dir.path(), true);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto* session = NewStorageSession().release();
            TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
            FileCallKillPoint killing(DefaultFileSystem(), nth);
            ScopedFileSystem scope(killing);
            try {
                AlterCutAdressen(db);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
        EXPECT_EQ(AlterCutState(dir.path()), before);
    }

    // Each removal of the clean-up failed.
    for (std::size_t nth = 1; nth <= removals.size(); ++nth) {
        SCOPED_TRACE("removal " + std::to_string(nth) + " of " + std::to_string(removals.size()) + " failed");
        TempDir dir;
        MakeCutTable(dir.path(), true);
        {
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
            ScratchRemovalFailure failing(DefaultFileSystem(), static_cast<int>(nth));
            ScopedFileSystem scope(failing);
            EXPECT_EQ(RaisedCode([&] { AlterCutAdressen(db); }), 0);
        }
        EXPECT_EQ(AlterCutState(dir.path()), before);
    }
}

// A rewrite whose scratch folder cannot take its name (EIO) fails before
// the table changes, told of the table with what the system said, and
// leaves no scratch folder.
TEST(TableOperationCuts, AScratchFolderThatCannotTakeItsNameIsToldOfTheTable)
{
    InitializeEngine();
    const struct {
        const char* Name;
        std::function<void(TQUELDADatabaseManager&)> Run;
    } cases[] = {
        {"alter", [](TQUELDADatabaseManager& db) { AlterCutAdressen(db); }},
        {"optimise",
         [](TQUELDADatabaseManager& db) { OptimizeCutAdressen(db); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        MakeCutTable(dir.path(), true);
        const std::string before = AlterCutState(dir.path());
        std::string text;
        int code = 0;
        {
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
            FolderEntryRenameFailure failing(DefaultFileSystem());
            ScopedFileSystem scope(failing);
            code = RaisedCode([&] {
                try {
                    c.Run(db);
                } catch (const EQUELDAEngineError& e) {
                    text = e.what();
                    throw;
                }
            });
        }
        EXPECT_EQ(code, QUELDA_OSUNKNOWN);
        EXPECT_EQ(text, "QUELDA Engine Error # 11047 An unknown operating system error 5 (Input/output error) "
                        "occurred with the table or backup file 'Adressen'");
        EXPECT_EQ(AlterCutState(dir.path()), before);
    }
}

// A whole-table operation whose scratch table or folder meets a failing
// write, sync, opening or file-status call is told of the table it is for,
// never of the scratch table's number ("Error writing to the table or
// backup file '28680'") or a file of the scratch folder, and an error of
// the system is never told as missing rights (11013, "Access denied"):
// each failure leaves the table as it was.
TEST(TableOperationCuts, AFailedRewriteNamesItsTableAndTheSystemsCause)
{
    InitializeEngine();
    using Op = FaultInjectingFileSystem::Operation;
    const struct {
        const char* Name;
        std::vector<Op> Operations;
        std::function<void(TQUELDADatabaseManager&)> Run;
    } cases[] = {
        {"alter", {Op::Write, Op::Flush}, [](TQUELDADatabaseManager& db) { AlterCutAdressen(db); }},
        {"alter indexes",
         {Op::Open, Op::Write},
         [](TQUELDADatabaseManager& db) { EXPECT_EQ(AlterCutIndexes(db), TQUELDAAlterWay::IndexRebuild); }},
        {"optimise",
         {Op::Open, Op::Stat},
         [](TQUELDADatabaseManager& db) { OptimizeCutAdressen(db); }},
        {"repair",
         {Op::Open},
         [](TQUELDADatabaseManager& db) {
             TQUELDACursorDatabaseLink link(db);
             RepairTable(link, "Adressen", {});
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        MakeCutTable(dir.path(), true);
        const std::string before = AlterCutState(dir.path()) + AlterCutIndexRules(dir.path());
        int failures = 0;
        for (const Op op : c.Operations) {
            for (int nth = 1; nth <= 60; ++nth) {
                SCOPED_TRACE(std::string(c.Name) + ", call " + std::to_string(nth) + " of operation " +
                             std::to_string(static_cast<int>(op)));
                std::string table;
                int code = 0;
                int callsMade = 0;
                {
                    auto session = NewStorageSession();
                    TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
                    FaultInjectingFileSystem failing(DefaultFileSystem());
                    ScopedFileSystem scope(failing);
                    failing.FailCall(op, nth, EIO);
                    code = RaisedCode([&] {
                        try {
                            c.Run(db);
                        } catch (const EQUELDAEngineError& e) {
                            table = e.ErrorTableName();
                            throw;
                        }
                    });
                    callsMade = failing.Calls(op);
                }
                if (code == 0) {
                    // The failed call did not matter (a look tried again) or
                    // the operation made fewer calls: the table is made again
                    // for the next case.
                    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                        std::filesystem::remove_all(entry.path());
                    MakeCutTable(dir.path(), true);
                    if (callsMade < nth)
                        break;
                    continue;
                }
                ++failures;
                EXPECT_NE(code, QUELDA_OSEACCES) << table;
                EXPECT_EQ(table, "Adressen");
                EXPECT_EQ(AlterCutState(dir.path()) + AlterCutIndexRules(dir.path()), before);
            }
        }
        EXPECT_GT(failures, 0) << c.Name;
    }
}

// The status of a file that cannot be read (an I/O error) in calls made
// straight to the system, beside the file system layer the other cuts go
// through: the status of an opened table or scratch file, and the write
// permission of a book's files looked up when it opens. The error keeps
// the system's cause and names the table; it is never told as missing
// rights, nor is a writable book opened as one only read; the table stays.
TEST(TableOperationCuts, AFileStatusThatCannotBeReadIsToldWithItsCause)
{
    InitializeEngine();
    const struct {
        const char* Name;
        // From the book's opening on (a book without its lock file, as
        // copied: its files' write permissions decide), else from the
        // work's start.
        bool FailBeforeOpening;
        std::function<void(TQUELDADatabaseManager&)> Run;
        const char* Named = "Adressen";  // in the error
    } cases[] = {
        {"alter", false, [](TQUELDADatabaseManager& db) { AlterCutAdressen(db); }},
        {"alter indexes", false, [](TQUELDADatabaseManager& db) { AlterCutIndexes(db); }},
        {"optimise", false, [](TQUELDADatabaseManager& db) { OptimizeCutAdressen(db); }},
        {"open", true,
         [](TQUELDADatabaseManager& db) {
             TQUELDATableManager* tm = db.OpenTable("Adressen", "Adressen", false, false, false, false, false, true);
             db.CloseTable(tm, false, false, false, false);
         },
         "quelda.lck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        MakeCutTable(dir.path(), true);
        const std::string before = AlterCutState(dir.path()) + AlterCutIndexRules(dir.path());
        const std::string outcome = InChildProcess([&] {
            if (c.FailBeforeOpening &&
                (::unlink((dir.path() + "/quelda.lck").c_str()) != 0 || !FailStatusCallsFromNow()))
                return std::string("no filter");
            auto session = NewStorageSession();
            TQUELDADatabaseManager* db = nullptr;
            if (!c.FailBeforeOpening) {
                db = &OpenFolder(*session, dir.path());
                if (!FailStatusCallsFromNow())
                    return std::string("no filter");
            }
            std::string table;
            const int code = RaisedCode([&] {
                try {
                    if (db == nullptr)
                        db = &OpenFolder(*session, dir.path());
                    c.Run(*db);
                } catch (const EQUELDAEngineError& e) {
                    table = e.ErrorTableName();
                    throw;
                }
            });
            return std::to_string(code) + " " + table;
        });
        if (outcome == "no filter")
            GTEST_SKIP() << "the system refuses a system call filter";
        const std::size_t blank = outcome.find(' ');
        ASSERT_NE(blank, std::string::npos) << outcome;
        const int code = std::stoi(outcome.substr(0, blank));
        EXPECT_NE(code, 0) << outcome;
        EXPECT_NE(code, QUELDA_OSEACCES) << outcome;
        EXPECT_NE(outcome.substr(blank + 1).find(c.Named), std::string::npos) << outcome;
        EXPECT_EQ(AlterCutState(dir.path()) + AlterCutIndexRules(dir.path()), before);
    }
}

// What a cut leaves, made by hand: an empty folder of the opener's own in
// the making or under a dead owner's scratch name goes; one that still
// holds something without its owner's mark (an older build's, whose owner
// may work on another computer) and an empty one of another user stay.
TEST(TableOperationCuts, EmptyScratchFoldersOfTheOpenersOwnGoAtTheNextOpening)
{
    InitializeEngine();
    TempDir dir;
    MakeCutTable(dir.path(), true);
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string dead = ".kvx-scratch-" + std::to_string(ended) + "-";
    const struct {
        std::string Name;
        bool Empty;
        bool Foreign;  // another user's
        bool Stays;
    } cases[] = {
        {".kvx-making-1", true, false, false},
        {dead + "2", true, false, false},
        {dead + "3", false, false, true},
        {".kvx-making-4", false, false, true},
        {dead + "5", true, true, true},
        {".kvx-making-6", true, true, true},
    };
    std::set<std::string> staying;
    for (const auto& c : cases) {
        ASSERT_EQ(::mkdir(dir.file(c.Name).c_str(), 0700), 0);
        if (!c.Empty)
            writeFile(dir.file(c.Name) + "/Adressen.dat", "Kopie");
        if (c.Foreign && ::chown(dir.file(c.Name).c_str(), OtherUserID, OtherGroupID) != 0)
            GTEST_SKIP() << "only root can give a folder to another user";
        if (c.Stays)
            staying.insert(c.Name);
    }
    std::string left;
    for (const std::string& name : staying)
        left += name + " ";
    EXPECT_EQ(AlterCutState(dir.path()), "Adressen=3/1 | " + left);
    for (const auto& c : cases)
        if (!c.Empty)
            EXPECT_EQ(readFile(dir.file(c.Name) + "/Adressen.dat"), "Kopie") << c.Name;
}

} // namespace
} // namespace kvx::test
