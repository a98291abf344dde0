// Leftovers of cut operations beside the tables (a staged swap file, a
// restored file before its swap, an old file moved aside, a backup being
// written): the next opening of the database finishes or removes each by
// its rule, never deletes the only good copy, and touches nothing while
// another session holds the database.
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/engine/storage/managers/CrashFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {


struct TLeftoverCase {
    const char* Name;
    // Puts the leftovers beside the table "Adressen" (rows 1..20) and a
    // backup of it in the folder "Sicherung.kvb".
    std::function<void(const TempDir& dir)> Leave;
    std::vector<const char*> Gone;     // files the opening removes
    std::vector<const char*> Present;  // files there afterwards
    bool BackupWhole;                  // "Sicherung.kvb" reads back afterwards
};

void MoveLeftover(const TempDir& dir, const std::string& from, const std::string& to)
{
    std::filesystem::rename(dir.file(from), dir.file(to));
}

TEST(Leftovers, TheNextOpeningFinishesOrRemovesEachByItsRule)
{
    InitializeEngine();
    const TLeftoverCase cases[] = {
        {"a staged new file without a note",
         [](const TempDir& dir) {
             writeFile(dir.file("Adressen.dat-swp"), std::string(4096, 'n'));
             writeFile(dir.file("Adressen.idx-swp"), std::string(100, 'n'));
         },
         {"Adressen.dat-swp", "Adressen.idx-swp"}, {"Adressen.dat"}, true},
        {"restored files before their swap",
         [](const TempDir& dir) {
             writeFile(dir.file("Adressen.dat-rst"), std::string(4096, 'r'));
             writeFile(dir.file("Adressen.idx-rst"), std::string(10, 'r'));
         },
         {"Adressen.dat-rst", "Adressen.idx-rst"}, {"Adressen.dat"}, true},
        {"old files beside a table in place",
         [](const TempDir& dir) {
             writeFile(dir.file("Adressen.dat-old"), std::string(4096, 'o'));
             writeFile(dir.file("Adressen.jnl-old"), std::string(10, 'o'));
         },
         {"Adressen.dat-old", "Adressen.jnl-old"}, {"Adressen.dat"}, true},
        {"old files that are the only copy",
         [](const TempDir& dir) {
             MoveLeftover(dir, "Adressen.dat", "Adressen.dat-old");
             MoveLeftover(dir, "Adressen.idx", "Adressen.idx-old");
         },
         {"Adressen.dat-old", "Adressen.idx-old"}, {"Adressen.dat", "Adressen.idx"}, true},
        {"a backup being written beside a finished one",
         [](const TempDir& dir) {
             writeFile(dir.file("Sicherung.kvb-bak"), readFile(dir.file("Sicherung.kvb")).substr(0, 64));
         },
         {"Sicherung.kvb-bak"}, {"Sicherung.kvb"}, true},
        // Names a user may give files of their own: only a table file's name
        // with the suffix, and a "-bak" that starts as an engine backup,
        // are the engine's.
        {"the user's files of similar names",
         [](const TempDir& dir) {
             writeFile(dir.file("Brief.odt"), "Brief");
             for (const char* name : {"Brief.odt-bak", "notiz-swp", "Bericht-rst", "Adressen-old", "Adressen.txt-swp",
                                      "Adressen.dat.txt-rst", "Sicherung-bak", "kvx-notiz.mjn", ".dat-swp"})
                 writeFile(dir.file(name), std::string("Eigenes ") + name);
         },
         {},
         {"Brief.odt", "Brief.odt-bak", "notiz-swp", "Bericht-rst", "Adressen-old", "Adressen.txt-swp",
          "Adressen.dat.txt-rst", "Sicherung-bak", "kvx-notiz.mjn", ".dat-swp", "Adressen.dat"},
         true},
        {"a complete backup whose rename was cut",
         [](const TempDir& dir) { MoveLeftover(dir, "Sicherung.kvb", "Sicherung.kvb-bak"); },
         {"Sicherung.kvb-bak"}, {"Sicherung.kvb"}, true},
        {"a backup cut short without a finished one",
         [](const TempDir& dir) {
             const std::string whole = readFile(dir.file("Sicherung.kvb"));
             writeFile(dir.file("Sicherung.kvb-bak"), whole.substr(0, whole.size() / 2));
             std::filesystem::remove(dir.file("Sicherung.kvb"));
         },
         {"Sicherung.kvb-bak", "Sicherung.kvb"}, {"Adressen.dat"}, false},
    };
    for (const TLeftoverCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        TRows rows;
        {
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
            CreateAdressen(db);
            {
                TAdressen table(dir.path(), false);
                for (std::int32_t id = 1; id <= 20; ++id) {
                    table.Apply({TWrite::Append, id, "Name" + std::to_string(id)});
                    rows[id] = "Name" + std::to_string(id);
                }
            }
            db.CloseUnusedTables();
            ASSERT_TRUE(db.Backup(dir.file("Sicherung.kvb"), "Stand", 0, {"Adressen"}, false, false));
        }
        c.Leave(dir);
        {
            auto session = NewStorageSession();
            OpenFolder(*session, dir.path());
        }
        for (const char* name : c.Gone)
            EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
        for (const char* name : c.Present)
            EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_TRUE(check.Fault.empty()) << check.Fault;
        ASSERT_TRUE(check.Rows.has_value());
        EXPECT_EQ(Describe(*check.Rows), Describe(rows));
        if (c.BackupWhole) {
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
            std::string description;
            double when = 0;
            std::vector<std::string> tables;
            EXPECT_TRUE(db.BackupInfo(dir.file("Sicherung.kvb"), description, when, tables));
            EXPECT_EQ(description, "Stand");
        }
    }
}

// While another session holds the database (here a transaction lock of the
// whole database, as a backup or restore holds it), nothing is touched:
// the leftovers may be that session's files in the making.
TEST(Leftovers, NothingIsTouchedWhileAnotherSessionHoldsTheDatabase)
{
    InitializeEngine();
    TempDir dir;
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
    }
    writeFile(dir.file("Adressen.dat-rst"), std::string(4096, 'r'));
    auto holder = NewStorageSession();
    TQUELDADatabaseManager& held = OpenFolder(*holder, dir.path());
    // (The holder's own opening found the leftover alone and removed it.)
    writeFile(dir.file("Adressen.dat-rst"), std::string(4096, 'r'));
    held.LockManager()->TransLockDatabase();
    {
        auto session = NewStorageSession();
        OpenFolder(*session, dir.path());
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("Adressen.dat-rst")));
    held.LockManager()->TransUnlockDatabase();
    {
        auto session = NewStorageSession();
        OpenFolder(*session, dir.path());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("Adressen.dat-rst")));
}

// A backup killed after its file was complete and read back, before its
// rename: the next opening puts it in place.
TEST(Leftovers, ABackupKilledBeforeItsRenameIsFinishedByTheNextOpening)
{
    InitializeEngine();
    TempDir dir;
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        CreateAdressen(db);
        TAdressen table(dir.path(), false);
        table.Apply({TWrite::Append, 1, "Eins"});
    }
    // Killed as the complete, synced and closed file is opened to be read
    // back, the last step before its rename.
    class TKillAtReadBack : public FileSystemWrapper {
    public:
        TKillAtReadBack(FileSystem& inner, std::function<void()> reached)
            : FileSystemWrapper(inner), FReached(std::move(reached))
        {
        }
        OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
        {
            if (readOnly && name.ends_with("Sicherung.kvb-bak"))
                FReached();
            return FileSystemWrapper::Open(name, readOnly, exclusive);
        }

    private:
        std::function<void()> FReached;
    };
    const std::string folder = dir.path();
    EXPECT_TRUE(KillChildWhenReached([&](const std::function<void()>& reached) {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, folder);
        TKillAtReadBack kill(DefaultFileSystem(), reached);
        ScopedFileSystem scope(kill);
        db.Backup(folder + "/Sicherung.kvb", "Abgebrochen", 0, {"Adressen"}, false, false);
    }));
    ASSERT_TRUE(std::filesystem::exists(dir.file("Sicherung.kvb-bak")));
    ASSERT_FALSE(std::filesystem::exists(dir.file("Sicherung.kvb")));
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir.file("Sicherung.kvb-bak")));
    std::string description;
    double when = 0;
    std::vector<std::string> tables;
    EXPECT_TRUE(db.BackupInfo(dir.file("Sicherung.kvb"), description, when, tables));
    EXPECT_EQ(description, "Abgebrochen");
}

// The files a creation that died left (its "-new" files, and an index or
// BLOB file it had put in place before its data file) go with the next
// opening; what only looks like them stays: an index or BLOB file that
// holds more than a new one, a link, a file of two names, and every index
// or BLOB file without a data file while a note of a rename or deletion
// stays in the folder.
TEST(Leftovers, TheFilesOfADeadCreationGoAndWhatOnlyLooksLikeThemStays)
{
    InitializeEngine();
    TempDir dir;
    TempDir elsewhere;
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        CreateAdressen(db);
        // "Leer" as a creation makes it, "Voll" with rows and memos; both
        // lose their data file below.
        CreateKundenTable(db, "Leer");
        CreateKundenTable(db, "Voll");
        TQUELDATableManager* tm = db.OpenTable("Voll", "Voll", false, false, false, false, false, true);
        for (std::int32_t id = 1; id <= 40; ++id)
            AppendRecord(*tm, id);
        db.CloseTable(tm, false, false, false, false);
    }
    {
        TAdressen adressen(dir.path(), false);
        for (std::int32_t id = 1; id <= 40; ++id)
            adressen.Apply({TWrite::Append, id, "Name " + std::to_string(id)});
    }
    for (const char* table : {"Leer", "Voll"})
        std::filesystem::remove(dir.file(std::string(table) + ".dat"));
    // An index with keys (Kunden's has none but its automatic one).
    std::filesystem::copy_file(dir.file("Adressen.idx"), dir.file("Voll.idx"),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string freshIndex = readFile(dir.file("Leer.idx"));
    for (const char* name : {"Neu.dat-new", "Neu.idx-new", "Neu.blb-new"})
        writeFile(dir.file(name), std::string(600, 'n'));
    writeFile(elsewhere.file("Fremd.idx"), freshIndex);
    std::filesystem::create_symlink(elsewhere.file("Fremd.idx"), dir.file("Link.idx"));
    std::filesystem::create_symlink(elsewhere.file("Fremd.idx"), dir.file("Link.dat-new"));
    writeFile(dir.file("Zwei.idx"), freshIndex);
    std::filesystem::create_hard_link(dir.file("Zwei.idx"), elsewhere.file("Zwei-Kopie"));
    writeFile(dir.file("Brief.idx"), "Inhaltsverzeichnis");
    {
        auto session = NewStorageSession();
        OpenFolder(*session, dir.path());
    }
    for (const char* name : {"Neu.dat-new", "Neu.idx-new", "Neu.blb-new", "Leer.idx", "Leer.blb"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(name)))) << name;
    for (const char* name : {"Voll.idx", "Voll.blb", "Link.idx", "Link.dat-new", "Zwei.idx", "Brief.idx",
                             "Adressen.dat", "Adressen.idx"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(name)))) << name;
    EXPECT_EQ(readFile(elsewhere.file("Fremd.idx")), freshIndex);
    EXPECT_EQ(readFile(elsewhere.file("Zwei-Kopie")), freshIndex);

    // A note of a rename that stays: the files without a data file may be
    // the ones it moves.
    writeFile(dir.file("Halb.idx"), freshIndex);
    writeFile(dir.file("Halb.dat-ren"), "Meine Liste");
    {
        auto session = NewStorageSession();
        OpenFolder(*session, dir.path());
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("Halb.idx")));
}

// A creation alive in another process, stopped before one of its renames:
// an opening meanwhile leaves its files (it holds the table's write lock);
// once it is killed, the next opening removes them.
TEST(Leftovers, ACreationAliveInAnotherProcessKeepsItsFiles)
{
    InitializeEngine();
    // Stops the process at the nth rename: it reports and waits to be killed.
    class TStopAtRename : public FileSystemWrapper {
    public:
        TStopAtRename(FileSystem& inner, int nth, int report) : FileSystemWrapper(inner), FNth(nth), FReport(report) {}
        bool Rename(const std::string& from, const std::string& to) override
        {
            if (++FRenames == FNth) {
                const char c = 'r';
                (void)!::write(FReport, &c, 1);
                for (;;)
                    ::pause();
            }
            return FileSystemWrapper::Rename(from, to);
        }

    private:
        int FNth;
        int FReport;
        int FRenames = 0;
    };
    const struct {
        int Rename;                     // the rename it stops at
        std::vector<const char*> Files; // its files then
    } stops[] = {
        {1, {"Neu.blb-new", "Neu.dat-new", "Neu.idx-new"}},
        {3, {"Neu.blb", "Neu.dat-new", "Neu.idx"}},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE("stopped at rename " + std::to_string(stop.Rename));
        TempDir dir;
        {
            auto session = NewStorageSession();
            CreateAdressen(OpenFolder(*session, dir.path()));
        }
        int up[2];
        ASSERT_EQ(::pipe(up), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(up[0]);
            SetDiskSyncs(true);
            auto* session = NewStorageSession().release();
            TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
            TStopAtRename stopping(DefaultFileSystem(), stop.Rename, up[1]);
            ScopedFileSystem scope(stopping);
            try {
                CreateKundenTable(db, "Neu");
            } catch (...) {
            }
            ::_exit(0);
        }
        ::close(up[1]);
        char c = 0;
        ASSERT_EQ(::read(up[0], &c, 1), 1);
        ::close(up[0]);
        const auto neuFiles = [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                if (entry.path().filename().string().starts_with("Neu."))
                    names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> expected(stop.Files.begin(), stop.Files.end());
        ASSERT_EQ(neuFiles(), expected);
        {
            auto session = NewStorageSession();
            OpenFolder(*session, dir.path());
        }
        EXPECT_EQ(neuFiles(), expected);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        {
            auto session = NewStorageSession();
            OpenFolder(*session, dir.path());
        }
        EXPECT_TRUE(neuFiles().empty());
    }
}

} // namespace
} // namespace kvx::test
