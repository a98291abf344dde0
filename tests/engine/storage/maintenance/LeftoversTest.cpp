// Leftovers of cut operations beside the tables (a staged swap file, a
// restored file before its swap, an old file moved aside, a backup being
// written): the next opening of the database finishes or removes each by
// its rule, never deletes the only good copy, and touches nothing while
// another session holds the database.
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/engine/storage/managers/CrashFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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

} // namespace
} // namespace kvx::test
