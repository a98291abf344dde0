// A table's contents reach no one who may not read the table: the old
// blocks its rollback journal receives go into no file that another user
// put under the journal's name, and every copy a statement makes of the
// table beside it (the rewritten files of an optimise, alter, repair or
// restore, the backups it keeps, a rebuilt index) is no more readable than
// the table's data file, whatever the umask.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "tests/support/OtherUserPlants.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/SharedBookFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvx::test {
namespace {

TQUELDAEngineManager& ReadersEngine()
{
    TQUELDAEngineManager& engine = GetEngineManager();
    if (!engine.Initialized())
        engine.Initialize("quelda.lck");
    return engine;
}

TQUELDADatabaseManager& ReadersBook(TQUELDASessionManager& session, const std::string& folder)
{
    return static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("Buch", folder, false, false, false));
}

// Liste (ID, Name and a memo: data, index and BLOB files) with two rows,
// its files then given `mode`, without a journal beside it.
void ReadersListe(TQUELDAEngineManager& engine, const std::string& folder, mode_t mode)
{
    {
        TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
        TQUELDADatabaseManager& db = ReadersBook(session, folder);
        ExecuteSql(db, "CREATE TABLE Liste (ID INTEGER, Name VARCHAR(20), Notiz MEMO, PRIMARY KEY (ID))");
        ExecuteSql(db, "INSERT INTO Liste VALUES (1, 'Geheim', 'Kontostand')");
        ExecuteSql(db, "INSERT INTO Liste VALUES (2, 'Vertraulich', 'PIN')");
    }
    std::filesystem::remove(folder + "/Liste.jnl");
    for (const char* extension : {".dat", ".idx", ".blb"})
        ASSERT_TRUE(SetModeNoFollow(folder + "/Liste" + extension, mode)) << extension;
}

std::vector<std::string> ReadersRows(TQUELDAEngineManager& engine, const std::string& folder)
{
    TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
    return StoredRows(ReadersBook(session, folder), "Liste");
}

// The names and permission bits of the folder's files of Liste.
std::vector<std::pair<std::string, mode_t>> ReadersListeFiles(const std::string& folder)
{
    std::vector<std::pair<std::string, mode_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (name.rfind("Liste.", 0) == 0 && ::lstat(entry.path().c_str(), &st) == 0)
            files.emplace_back(name, st.st_mode & 07777);
    }
    return files;
}

// Another user put an empty file under the name of root's table journal,
// in a folder others may write, where root's table is root's alone: in a
// folder where only owners rename (1777) readable and writable by all,
// and in a group's folder (2775) readable by the group. Before, root's
// INSERT wrote the table's old blocks into that file, where its owner read
// them. Now nothing goes into it: the INSERT fails naming the file and
// its owner, and the table is as it was.
TEST(TableReaders, APlantedJournalReceivesNoneOfTheTablesOldBlocks)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    TQUELDAEngineManager& engine = ReadersEngine();
    const struct {
        const char* Name;
        unsigned FolderMode;
        mode_t PlantedMode;
    } cases[] = {
        {"everyone's file in a folder where only owners rename", 01777, 0666},
        {"a file the group reads in the group's folder", 02775, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSharedBookFolder folders(c.FolderMode);
        ASSERT_TRUE(folders.Ok());
        ReadersListe(engine, folders.Shared, 0600);
        std::vector<std::string> before;
        for (const char* extension : {".dat", ".idx", ".blb"})
            before.push_back(readFile(folders.SharedFile(std::string("Liste") + extension)));
        const std::string planted = folders.SharedFile("Liste.jnl");
        ASSERT_EQ(RunAsOtherUser([&] {
                      const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                      const bool made = fd >= 0 && ::fchmod(fd, c.PlantedMode) == 0;
                      if (fd >= 0)
                          ::close(fd);
                      return made ? 0 : 10;
                  }),
                  0);
        // The planted file itself, whatever becomes of its name.
        const std::string kept = folders.PrivateFile("kept.jnl");
        ASSERT_EQ(::link(planted.c_str(), kept.c_str()), 0);

        std::string file;
        std::string owner;
        RaisedError raised;
        {
            TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
            TQUELDADatabaseManager& db = ReadersBook(session, folders.Shared);
            raised = Raised([&] {
                try {
                    ExecuteSql(db, "INSERT INTO Liste VALUES (3, 'Neu', 'Neue Notiz')");
                } catch (const EQUELDAEngineError& e) {
                    file = e.ErrorTableName();
                    owner = e.ErrorUserName();
                    throw;
                }
            });
        }
        EXPECT_EQ(raised.Code, QUELDA_OTHERUSERSFILE) << raised.Text;
        EXPECT_EQ(file, planted);
        EXPECT_EQ(owner, "nobody");
        EXPECT_EQ(readFile(kept), "") << "the table's old blocks went into the planted file";
        int i = 0;
        for (const char* extension : {".dat", ".idx", ".blb"})
            EXPECT_EQ(readFile(folders.SharedFile(std::string("Liste") + extension)), before[i++]) << extension;
        EXPECT_EQ(ReadersRows(engine, folders.Shared),
                  (std::vector<std::string>{"1|Geheim|[Kontostand]", "2|Vertraulich|[PIN]"}));
    }
}

// Another user put an empty file readable and writable by all under a name
// a statement gives a file of root's table (a table of root alone) in a
// folder where only owners rename (1777): the old files kept aside, the
// new files staged before they take the table's place, a restore's files,
// the old index kept. The statement is refused naming that file and its
// owner, before anything of the table changes, and the file is neither
// written nor removed. Before, root's optimise deleted the other user's
// file, and then the refusal named the file without its owner.
TEST(TableReaders, AnotherUsersFileUnderAWorkingNameIsNamedAndKept)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    TQUELDAEngineManager& engine = ReadersEngine();
    const std::vector<std::string> rows{"1|Geheim|[Kontostand]", "2|Vertraulich|[PIN]"};
    const struct {
        const char* Planted;
        const char* Statement; // none: a backup of Liste restored
    } cases[] = {
        {"Liste.dbk", "OPTIMIZE TABLE Liste"},
        {"Liste.ibk", "OPTIMIZE TABLE Liste"},
        {"Liste.blb-swp", "OPTIMIZE TABLE Liste"},
        {"Liste.dbk", "ALTER TABLE Liste ADD Ort VARCHAR(10)"},
        {"Liste.dat-swp", "REPAIR TABLE Liste"},
        {"Liste.ibk", "ALTER TABLE Liste TEXT INDEX (Name)"},
        {"Liste.idx-rst", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Planted) + ", " + (c.Statement != nullptr ? c.Statement : "a restore"));
        const TSharedBookFolder folders(01777);
        ASSERT_TRUE(folders.Ok());
        ReadersListe(engine, folders.Shared, 0600);
        const std::string backup = folders.PrivateFile("Sicherung.bkp");
        if (c.Statement == nullptr) {
            TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
            ASSERT_TRUE(ReadersBook(session, folders.Shared).Backup(backup, "", 0, {"Liste"}, false, false));
        }
        std::vector<std::string> before;
        for (const char* extension : {".dat", ".idx", ".blb"})
            before.push_back(readFile(folders.SharedFile(std::string("Liste") + extension)));
        const std::string planted = folders.SharedFile(c.Planted);
        ASSERT_TRUE(RunAsOtherUser([&] {
            const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            const bool made = fd >= 0 && ::fchmod(fd, 0666) == 0;
            if (fd >= 0)
                ::close(fd);
            return made;
        }));
        struct stat plantedBefore {};
        ASSERT_EQ(::lstat(planted.c_str(), &plantedBefore), 0);

        {
            TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
            TQUELDADatabaseManager& db = ReadersBook(session, folders.Shared);
            // The refusal names the file and its owner, whom to ask.
            if (c.Statement == nullptr) {
                EXPECT_FALSE(db.Restore(backup, {"Liste"}, false, false));
                EXPECT_EQ(engine.LastErrorNumber(), QUELDA_OTHERUSERSFILE);
                EXPECT_EQ(engine.LastErrorTableName(), planted);
                EXPECT_EQ(engine.LastErrorUserName(), "nobody");
            } else {
                std::string file;
                std::string owner;
                const RaisedError raised = Raised([&] {
                    try {
                        ExecuteSql(db, c.Statement);
                    } catch (const EQUELDAEngineError& e) {
                        file = e.ErrorTableName();
                        owner = e.ErrorUserName();
                        throw;
                    }
                });
                EXPECT_EQ(raised.Code, QUELDA_OTHERUSERSFILE) << raised.Text;
                EXPECT_EQ(file, planted);
                EXPECT_EQ(owner, "nobody");
            }
        }
        struct stat plantedAfter {};
        ASSERT_EQ(::lstat(planted.c_str(), &plantedAfter), 0) << "the other user's file was removed";
        EXPECT_EQ(plantedAfter.st_ino, plantedBefore.st_ino);
        EXPECT_EQ(plantedAfter.st_size, 0) << "the table's contents went into the other user's file";
        int i = 0;
        for (const char* extension : {".dat", ".idx", ".blb"})
            EXPECT_EQ(readFile(folders.SharedFile(std::string("Liste") + extension)), before[i++]) << extension;
        EXPECT_EQ(ReadersRows(engine, folders.Shared), rows);
        ASSERT_EQ(::lstat(planted.c_str(), &plantedAfter), 0) << "the next opening removed the other user's file";
    }
}

// In a folder where only owners rename (1777), a member's usual table
// (0644, which everyone may read) and another member's file under a name
// a statement must replace, move or write: his plain file under a working
// name, a new table's or an export's name, or his link as the table's
// journal. The member's book is writable; the statement is refused naming
// that file and its owner (a link: naming the link), never as if the book
// could only be read (11013, which named neither), and the file stays
// where it is. Before, a link under the journal's name was moved aside to
// `Liste.jnl-old` where the statement could rename it (root in such a
// folder, any member in a group's folder).
TEST(TableReaders, AnotherMembersFileInAStatementsWayIsNamedWithItsOwner)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    TQUELDAEngineManager& engine = ReadersEngine();
    constexpr int Named = 50;      // 11050 naming the planted file and "daemon"
    constexpr int LinkNamed = 48;  // 11048 naming the planted link
    const struct {
        const char* Planted;
        bool Link;
        const char* Statement;
        unsigned FolderMode;
        uid_t Runner;
        int Outcome;
    } cases[] = {
        {"Liste.dat-swp", false, "OPTIMIZE TABLE Liste", 01777, OtherUserID, Named},
        {"Liste.dat-old", false, "OPTIMIZE TABLE Liste", 01777, OtherUserID, 0},
        {"Liste.dbk", false, "OPTIMIZE TABLE Liste", 01777, OtherUserID, Named},
        {"Liste.ibk", false, "ALTER TABLE Liste ADD Ort VARCHAR(10)", 01777, OtherUserID, Named},
        {"Liste.idx-swp", false, "ALTER TABLE Liste ADD Ort VARCHAR(10)", 01777, OtherUserID, Named},
        {"Liste.dat-swp", false, "REPAIR TABLE Liste", 01777, OtherUserID, Named},
        {"Liste.dbk", false, "REPAIR TABLE Liste", 01777, OtherUserID, 0},
        {"Liste.jnl", true, "OPTIMIZE TABLE Liste", 01777, OtherUserID, LinkNamed},
        {"Liste.jnl", true, "ALTER TABLE Liste ADD Ort VARCHAR(10)", 01777, OtherUserID, LinkNamed},
        {"Liste.jnl", true, "REPAIR TABLE Liste", 01777, OtherUserID, LinkNamed},
        {"Liste.jnl", true, "ALTER TABLE Liste ADD Ort VARCHAR(10)", 02775, OtherUserID, LinkNamed},
        {"Liste.jnl", true, "OPTIMIZE TABLE Liste", 01777, 0, LinkNamed},
        {"Export.csv", false, "EXPORT TABLE Liste TO \"Export.csv\"", 01777, OtherUserID, Named},
        {"Neu.dat-new", false, "CREATE TABLE Neu (ID INTEGER)", 01777, OtherUserID, Named},
        {"Sicherung.bkp", false, nullptr, 01777, OtherUserID, Named},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Planted) + ", " + (c.Statement != nullptr ? c.Statement : "a backup") +
                     (c.Runner == 0 ? ", root" : ""));
        const TSharedBookFolder folders(c.FolderMode);
        ASSERT_TRUE(folders.Ok());
        ASSERT_EQ(RunAsUser(OtherUserID, OtherGroupID, [&] {
                      ::umask(022);
                      ReadersListe(engine, folders.Shared, 0644);
                      return 0;
                  }),
                  0);
        const std::string planted = folders.SharedFile(c.Planted);
        const std::string target = folders.PrivateFile("Ziel");
        // As a member of the folder's group, who may write the group's folder.
        ASSERT_EQ(RunAsUser(ThirdUserID, OtherGroupID, [&] {
                      if (c.Link)
                          return ::symlink(target.c_str(), planted.c_str()) == 0 ? 0 : 1;
                      const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                      if (fd >= 0)
                          ::close(fd);
                      return fd >= 0 ? 0 : 2;
                  }),
                  0)
            << "the third user may not write the folder";
        struct stat plantedBefore {};
        ASSERT_EQ(::lstat(planted.c_str(), &plantedBefore), 0);
        const int outcome = RunAsUser(c.Runner, GroupOfTestUser(c.Runner), [&] {
            try {
                TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
                TQUELDADatabaseManager& db = ReadersBook(session, folders.Shared);
                if (c.Statement != nullptr)
                    ExecuteSql(db, c.Statement);
                else if (!db.Backup(planted, "", 0, {"Liste"}, false, false))
                    return engine.LastErrorNumber() == QUELDA_OTHERUSERSFILE && engine.LastErrorTableName() == planted &&
                                   engine.LastErrorUserName() == "daemon"
                               ? Named
                               : 60 + engine.LastErrorNumber() % 10;
            } catch (const EQUELDAEngineError& e) {
                if (e.ErrorCode() == QUELDA_OTHERUSERSFILE && e.ErrorTableName() == planted &&
                    e.ErrorUserName() == "daemon")
                    return Named;
                if (e.ErrorCode() == QUELDA_FOREIGNFILE && e.ErrorTableName() == planted)
                    return LinkNamed;
                std::fprintf(stderr, "%s\n", e.what());
                return 60 + e.ErrorCode() % 10;
            }
            return 0;
        });
        EXPECT_EQ(outcome, c.Outcome);
        struct stat plantedAfter {};
        ASSERT_EQ(::lstat(planted.c_str(), &plantedAfter), 0) << "the planted file was moved or removed";
        EXPECT_EQ(plantedAfter.st_ino, plantedBefore.st_ino);
        EXPECT_NE(::lstat(folders.SharedFile("Liste.jnl-old").c_str(), &plantedAfter), 0) << "a journal moved aside";
        EXPECT_NE(::lstat(target.c_str(), &plantedAfter), 0) << "written through the link";
    }
}

// Every statement that makes files of a table beside it, on a table of
// its user alone (0600) and on one its group shares (0660), under the
// umask 022: the table's files keep its bits, and nothing else of it (the
// backups kept, a rebuilt index, the journal) gets a bit the data file
// does not have. Before, the rewritten files came out 0644: an optimise
// made a private table readable by everyone.
TEST(TableReaders, ATableKeepsItsReadersThroughEveryCopyOfIt)
{
    TQUELDAEngineManager& engine = ReadersEngine();
    const ScopedUmask umask(022);
    const struct {
        const char* Name;
        std::function<void(TQUELDADatabaseManager&, const std::string&)> Run;
        // The rows afterwards (none given: not looked at; a table whose
        // index file was made anew shows its rows once it is repaired).
        std::vector<std::string> Rows;
        std::vector<std::string> Made; // files of Liste it must have made
        // The files that keep the table's bits exactly (the others may
        // have fewer).
        std::vector<std::string> Kept = {"Liste.dat", "Liste.idx", "Liste.blb"};
    } cases[] = {
        {"OPTIMIZE", [](TQUELDADatabaseManager& db, const std::string&) { ExecuteSql(db, "OPTIMIZE TABLE Liste"); },
         {"1|Geheim|[Kontostand]", "2|Vertraulich|[PIN]"},
         {"Liste.dbk", "Liste.ibk"}},
        {"ALTER TABLE, rewritten",
         [](TQUELDADatabaseManager& db, const std::string&) { ExecuteSql(db, "ALTER TABLE Liste ADD Ort VARCHAR(10)"); },
         {"1|Geheim|[Kontostand]|NULL", "2|Vertraulich|[PIN]|NULL"},
         {"Liste.dbk"}},
        {"ALTER TABLE, its indexes only",
         [](TQUELDADatabaseManager& db, const std::string&) {
             ExecuteSql(db, "ALTER TABLE Liste TEXT INDEX (Name)");
         },
         {"1|Geheim|[Kontostand]", "2|Vertraulich|[PIN]"},
         {"Liste.ibk"}},
        {"REPAIR", [](TQUELDADatabaseManager& db, const std::string&) { ExecuteSql(db, "REPAIR TABLE Liste"); },
         {"1|Geheim|[Kontostand]", "2|Vertraulich|[PIN]"},
         {}},
        {"a restore",
         [](TQUELDADatabaseManager& db, const std::string& folder) {
             const std::string backup = folder + "/Sicherung.bkp";
             ASSERT_TRUE(db.Backup(backup, "", 0, {"Liste"}, false, false));
             ExecuteSql(db, "DELETE FROM Liste WHERE ID = 2");
             ASSERT_TRUE(db.Restore(backup, {"Liste"}, false, false));
         },
         {"1|Geheim|[Kontostand]", "2|Vertraulich|[PIN]"},
         {}},
        {"the index file made anew",
         [](TQUELDADatabaseManager& db, const std::string& folder) {
             db.CloseUnusedTables();
             std::filesystem::remove(folder + "/Liste.idx");
             ExecuteSql(db, "SELECT * FROM Liste");
         },
         {},
         {"Liste.idx"},
         {"Liste.dat", "Liste.blb"}},
    };
    for (const mode_t tableMode : {mode_t{0600}, mode_t{0660}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (tableMode == 0600 ? ", the user's alone" : ", shared with the group"));
            TempDir outer;
            const std::string folder = outer.file("Buch");
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            ReadersListe(engine, folder, tableMode);
            {
                TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
                c.Run(ReadersBook(session, folder), folder);
            }
            if (!c.Rows.empty())
                EXPECT_EQ(ReadersRows(engine, folder), c.Rows);
            std::vector<std::string> found;
            for (const auto& [name, mode] : ReadersListeFiles(folder)) {
                found.push_back(name);
                if (std::find(c.Kept.begin(), c.Kept.end(), name) != c.Kept.end())
                    EXPECT_EQ(mode, tableMode) << name;
                else
                    EXPECT_EQ(mode & ~tableMode, 0u) << name << " has mode 0" << std::oct << mode;
            }
            for (const std::string& made : c.Made)
                EXPECT_NE(std::find(found.begin(), found.end(), made), found.end()) << made << " was not made";
        }
    }
}

} // namespace
} // namespace kvx::test
