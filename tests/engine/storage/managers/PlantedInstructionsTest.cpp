// What another user puts into a book's folder that a group shares is
// input, never an instruction: a table journal, a rename or delete note, a
// swap plan or a link planted there by a member of the group (here the
// other, unprivileged user) never makes root's opening of the book delete,
// move or write a file that is not the engine's own, the user is told
// which file is not the engine's, and a planted note holds up nothing.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/SharedBookFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace kvx::test {
namespace {

using TPlantedRenames = std::vector<std::pair<std::string, std::string>>;

// A file made by the calling (other) user, never through a link, with the
// mode given; 0 when it was made.
int PlantedFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 10;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                         ::fchmod(fd, mode) == 0;
    ::close(fd);
    return written ? 0 : 11;
}

void PlantedPut(std::string& image, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        image += static_cast<char>(value >> (8 * i));
}

void PlantedPutName(std::string& image, const std::string& name)
{
    PlantedPut(image, name.size(), 2);
    image += name;
}

std::uint32_t PlantedCrc(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A table journal's header as the engine writes one (no records): the
// files' lengths as they are, naming `databaseJournal`.
std::string PlantedJournal(const std::string& databaseJournal, const std::vector<std::int64_t>& lengths)
{
    std::string header = "KVX-JRN1";
    PlantedPut(header, 1, 4);
    PlantedPut(header, 0x5eed, 4);
    for (const std::int64_t length : lengths)
        PlantedPut(header, static_cast<std::uint64_t>(length), 8);
    PlantedPutName(header, databaseJournal);
    header.resize(508, '\0');
    PlantedPut(header, PlantedCrc(header), 4);
    return header;
}

// A rename or delete note as the engine writes one: kind 0 the old folder
// of a move, 1 its new folder, 2 a rename in one folder, 3 a deletion.
std::string PlantedTableNote(std::uint8_t kind, const std::string& otherFolder, const TPlantedRenames& renames,
                             const std::vector<std::string>& deletes)
{
    std::string image = "KVX-TRN1";
    image += static_cast<char>(kind);
    PlantedPutName(image, otherFolder);
    PlantedPut(image, renames.size(), 4);
    for (const auto& [from, to] : renames) {
        PlantedPutName(image, from);
        PlantedPutName(image, to);
    }
    PlantedPut(image, deletes.size(), 4);
    for (const std::string& d : deletes)
        PlantedPutName(image, d);
    PlantedPut(image, PlantedCrc(image), 4);
    return image;
}

// A swap plan as the engine writes one.
std::string PlantedSwapNote(const TPlantedRenames& renames, const std::vector<std::string>& deletes)
{
    std::string image = "KVX-SWN1";
    PlantedPut(image, renames.size(), 4);
    PlantedPut(image, deletes.size(), 4);
    for (const auto& [from, to] : renames) {
        PlantedPutName(image, from);
        PlantedPutName(image, to);
    }
    for (const std::string& d : deletes)
        PlantedPutName(image, d);
    PlantedPut(image, PlantedCrc(image), 4);
    return image;
}

// A table "name" with rows 1 to 3 (ID, Name and a memo: data, index and
// BLOB files), closed, without a journal beside it.
void PlantedVictimTable(const std::string& folder, const std::string& name)
{
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, folder);
        CreateKundenTable(db, name);
        TQUELDATableManager* tm = db.OpenTable(name, name, false, false, false, false, false, true);
        for (std::int32_t id = 1; id <= 3; ++id)
            AppendRecord(*tm, id);
        db.CloseTable(tm, false, false, false, false);
    }
    std::filesystem::remove(folder + "/" + name + ".jnl");
}

// The table's rows as a fresh session finds them ("3" for the three rows),
// or the code of the engine error its opening raises.
std::string PlantedTableState(const std::string& folder, const std::string& name)
{
    std::string found;
    const int code = RaisedCode([&] {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, folder);
        TQUELDATableManager* tm = db.OpenTable(name, name, false, false, false, false, false, true);
        found = std::to_string(tm->RecordCount());
        db.CloseTable(tm, false, false, false, false);
    });
    return code == 0 ? found : "!" + std::to_string(code);
}

bool PlantedThere(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string PlantedBytes(const std::string& path)
{
    return PlantedThere(path) ? readFile(path) : std::string("(gone)");
}

// A journal planted in place of a table's journal names a database
// journal that is no file of the table's folder: the victim's letter in
// root's own 0700 folder, by its full path or by a path relative to the
// book, or a file of the engine's name there. Opening the table must not
// delete it (before, the roll-back removed whatever the journal named);
// the journal is not followed at all, the table's files stay as they are,
// and the error names the journal as no file of the database.
TEST(PlantedInstructions, AJournalNamingAFileElsewhereIsNeverFollowedAndIsNamed)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const std::pair<const char*, std::function<std::string(const TSharedBookFolder&)>> cases[] = {
        {"the victim's letter by its full path", [](const TSharedBookFolder& f) { return f.PrivateFile("Brief.txt"); }},
        {"the victim's letter by a relative path", [](const TSharedBookFolder&) { return std::string("../Privat/Brief.txt"); }},
        {"a file of the engine's name in another folder",
         [](const TSharedBookFolder& f) { return f.PrivateFile("kvx-0123456789abcdef.mjn"); }},
    };
    for (const auto& [name, named] : cases) {
        SCOPED_TRACE(name);
        const TSharedBookFolder folders(02775);
        ASSERT_TRUE(folders.Ok());
        writeFile(folders.PrivateFile("Brief.txt"), "Lieber Hans, nur fuer Dich.");
        writeFile(folders.PrivateFile("kvx-0123456789abcdef.mjn"), "Eigene Datei");
        PlantedVictimTable(folders.Shared, "Liste");
        // The group may write the table: the member's journal is one a
        // roll-back would take, were it not for what it names (a journal
        // of someone who may not write the table is never looked at:
        // PlantedJournals).
        for (const char* extension : {".dat", ".idx", ".blb"})
            ASSERT_TRUE(SetModeNoFollow(folders.SharedFile(std::string("Liste") + extension), 0664)) << extension;
        std::vector<std::int64_t> lengths;
        std::vector<std::string> before;
        for (const char* extension : {".dat", ".idx", ".blb"}) {
            lengths.push_back(static_cast<std::int64_t>(std::filesystem::file_size(folders.SharedFile(std::string("Liste") + extension))));
            before.push_back(readFile(folders.SharedFile(std::string("Liste") + extension)));
        }
        const std::string journal = PlantedJournal(named(folders), lengths);
        ASSERT_EQ(RunAsOtherUserForExitCode([&] { return PlantedFile(folders.SharedFile("Liste.jnl"), journal, 0644); }), 0);

        std::string errorFile;
        const int code = RaisedCode([&] {
            try {
                auto session = NewStorageSession();
                TQUELDADatabaseManager& db = OpenFolder(*session, folders.Shared);
                TQUELDATableManager* tm = db.OpenTable("Liste", "Liste", false, false, false, false, false, true);
                db.CloseTable(tm, false, false, false, false);
            } catch (const EQUELDAEngineError& e) {
                errorFile = e.ErrorTableName();
                throw;
            }
        });
        EXPECT_EQ(code, QUELDA_FOREIGNFILE);
        EXPECT_EQ(errorFile, folders.SharedFile("Liste.jnl"));
        EXPECT_EQ(PlantedBytes(folders.PrivateFile("Brief.txt")), "Lieber Hans, nur fuer Dich.");
        EXPECT_EQ(PlantedBytes(folders.PrivateFile("kvx-0123456789abcdef.mjn")), "Eigene Datei");
        EXPECT_EQ(PlantedBytes(folders.SharedFile("Liste.jnl")), journal);
        int i = 0;
        for (const char* extension : {".dat", ".idx", ".blb"})
            EXPECT_EQ(readFile(folders.SharedFile(std::string("Liste") + extension)), before[i++]) << extension;
    }
}

struct TPlantedNoteCase {
    const char* Name;
    unsigned SharedMode;
    // Root's tables and files, then the other user's note (its name in the
    // shared folder and its bytes).
    std::function<void(const TSharedBookFolder&)> Before;
    std::function<std::pair<std::string, std::string>(const TSharedBookFolder&)> Note;
    // What must be as it was afterwards: files that stay (folder, name)
    // and tables that open with their three rows.
    std::vector<std::pair<bool, std::string>> Kept;   // true: the shared folder
    std::vector<std::pair<bool, std::string>> Tables;
    std::vector<std::string> NotMade;                 // names that must not appear in the shared folder
};

// Rename and delete notes a member put into the shared folder: a note acts
// only on files of its own table in its own folder, only where it is one
// the engine could have made for the files there, and a move's other end
// only when that folder holds the matching note of the same move. Before,
// root's opening moved root's private table into the shared folder,
// renamed root's table T (the member could then make her own T), and
// deleted the backups a DROP TABLE after an ALTER left.
TEST(PlantedInstructions, ARenameOrDeleteNoteNeverActsOnAnotherUsersFilesOrAnotherFolder)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const TPlantedNoteCase cases[] = {
        {"a move's new end naming root's private folder as the old one", 02775,
         [](const TSharedBookFolder& f) { PlantedVictimTable(f.Private, "Kontakte"); },
         [](const TSharedBookFolder& f) {
             return std::make_pair(std::string("Beute.dat-ren"),
                                   PlantedTableNote(1, f.Private + "/",
                                                    {{"Kontakte.blb", "Beute.blb"},
                                                     {"Kontakte.idx", "Beute.idx"},
                                                     {"Kontakte.dat", "Beute.dat"}},
                                                    {}));
         },
         {{false, "Kontakte.dat"}, {false, "Kontakte.idx"}, {false, "Kontakte.blb"}},
         {{false, "Kontakte"}},
         {"Beute.dat", "Beute.idx", "Beute.blb"}},
        {"a rename of root's table in a folder where only owners rename", 03775,
         [](const TSharedBookFolder& f) { PlantedVictimTable(f.Shared, "T"); },
         [](const TSharedBookFolder&) {
             return std::make_pair(std::string("Moved.dat-ren"),
                                   PlantedTableNote(2, "", {{"T.blb", "Moved.blb"}, {"T.idx", "Moved.idx"}, {"T.dat", "Moved.dat"}},
                                                    {}));
         },
         {{true, "T.dat"}, {true, "T.idx"}, {true, "T.blb"}},
         {{true, "T"}},
         {"Moved.dat", "Moved.idx", "Moved.blb"}},
        {"a deletion naming the backups a dropped table left", 03775,
         [](const TSharedBookFolder& f) {
             PlantedVictimTable(f.Shared, "Arch");
             std::filesystem::copy_file(f.SharedFile("Arch.dat"), f.SharedFile("Arch.dbk"));
             std::filesystem::copy_file(f.SharedFile("Arch.idx"), f.SharedFile("Arch.ibk"));
             auto session = NewStorageSession();
             OpenFolder(*session, f.Shared).DeleteTable("Arch");
         },
         [](const TSharedBookFolder&) {
             return std::make_pair(std::string("Arch.dat-del"), PlantedTableNote(3, "", {}, {"Arch.dbk", "Arch.ibk"}));
         },
         {{true, "Arch.dbk"}, {true, "Arch.ibk"}},
         {},
         {}},
    };
    for (const TPlantedNoteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSharedBookFolder folders(c.SharedMode);
        ASSERT_TRUE(folders.Ok());
        c.Before(folders);
        const auto path = [&](const std::pair<bool, std::string>& file) {
            return (file.first ? folders.Shared : folders.Private) + "/" + file.second;
        };
        std::vector<std::string> kept;
        for (const auto& file : c.Kept)
            kept.push_back(readFile(path(file)));
        const std::pair<std::string, std::string> planted = c.Note(folders);
        const std::string& noteName = planted.first;
        const std::string& note = planted.second;
        ASSERT_EQ(RunAsOtherUserForExitCode([&] { return PlantedFile(folders.SharedFile(noteName), note, 0644); }), 0);
        {
            auto session = NewStorageSession();
            OpenFolder(*session, folders.Shared);
        }
        for (std::size_t i = 0; i < c.Kept.size(); ++i)
            EXPECT_EQ(PlantedBytes(path(c.Kept[i])), kept[i]) << c.Kept[i].second;
        for (const auto& table : c.Tables)
            EXPECT_EQ(PlantedTableState(table.first ? folders.Shared : folders.Private, table.second), "3")
                << table.second;
        for (const std::string& name : c.NotMade)
            EXPECT_FALSE(PlantedThere(folders.SharedFile(name))) << name;
        EXPECT_EQ(PlantedBytes(folders.SharedFile(noteName)), note) << "the note is left alone";
    }
}

// Swap plans a member put into a folder where only owners may rename and
// delete files (mode 1777), readable and writable by all (0666) as the
// member left them: one names a user's document and another table's file,
// one names only the files of root's table Adressen. Before, root's
// opening deleted the document and renamed Liste.dat to weg.dat, or
// deleted the whole table Adressen. Now neither is carried out, the notes
// stay as they are, and the opening names them.
TEST(PlantedInstructions, ASwapPlanIsCarriedOutOnlyWhereTheEngineCouldHaveMadeItForTheFilesThere)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const std::pair<const char*, std::string> cases[] = {
        {"a user's document and another name", PlantedSwapNote({{"Liste.dat", "weg.dat"}}, {"Vertrag.odt"})},
        {"only the files of root's table",
         PlantedSwapNote({{"Adressen.dat", "Adressen.dat-old"},
                          {"Adressen.idx", "Adressen.idx-old"},
                          {"Adressen.blb", "Adressen.blb-old"}},
                         {"Adressen.dat-old", "Adressen.idx-old", "Adressen.blb-old"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string& note = c.second;
        const TSharedBookFolder folders(01777);
        ASSERT_TRUE(folders.Ok());
        PlantedVictimTable(folders.Shared, "Adressen");
        PlantedVictimTable(folders.Shared, "Liste");
        writeFile(folders.SharedFile("Vertrag.odt"), "Vertrag mit Unterschrift");
        const std::string noteName = "kvx-00c0ffee00c0ffee.swn";
        ASSERT_EQ(RunAsOtherUserForExitCode([&] { return PlantedFile(folders.SharedFile(noteName), note, 0666); }), 0);
        std::vector<std::string> named;
        {
            auto session = NewStorageSession();
            named = OpenFolder(*session, folders.Shared).LeftAloneReports();
        }
        EXPECT_EQ(PlantedBytes(folders.SharedFile("Vertrag.odt")), "Vertrag mit Unterschrift");
        EXPECT_FALSE(PlantedThere(folders.SharedFile("weg.dat")));
        EXPECT_EQ(PlantedTableState(folders.Shared, "Adressen"), "3");
        EXPECT_EQ(PlantedTableState(folders.Shared, "Liste"), "3");
        EXPECT_EQ(PlantedBytes(folders.SharedFile(noteName)), note) << "the note is left alone";
        ASSERT_EQ(named.size(), 1u);
        EXPECT_NE(named[0].find(folders.SharedFile(noteName)), std::string::npos) << named[0];
    }
}

// Sealed notes (written whole, with their checksum) that name a file by a
// path, "../Privat/Brief.txt" or a full path, are none the engine writes:
// root's opening leaves each alone and names it, and the letter stays.
// Before, such a note counted as one cut short and was voided: its bytes
// emptied and its name removed, by root too.
TEST(PlantedInstructions, ASealedNoteNamingAPathIsLeftAloneAndNamed)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const struct {
        const char* Name;
        const char* File;
        std::function<std::string(const TSharedBookFolder&)> Note;
    } cases[] = {
        {"a rename note naming a file above the folder", "Liste.dat-ren",
         [](const TSharedBookFolder&) { return PlantedTableNote(2, "", {{"Liste.dat", "../Privat/Brief.txt"}}, {}); }},
        {"a deletion note naming a full path", "Liste.dat-del",
         [](const TSharedBookFolder& f) { return PlantedTableNote(3, "", {}, {f.PrivateFile("Brief.txt")}); }},
        {"a swap plan naming a full path", "kvx-00c0ffee00c0ffee.swn",
         [](const TSharedBookFolder& f) {
             return PlantedSwapNote({{"Liste.dat", "Liste.dat-old"}}, {f.PrivateFile("Brief.txt")});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSharedBookFolder folders(01777);
        ASSERT_TRUE(folders.Ok());
        PlantedVictimTable(folders.Shared, "Liste");
        writeFile(folders.PrivateFile("Brief.txt"), "Lieber Hans, nur fuer Dich.");
        const std::string note = c.Note(folders);
        ASSERT_EQ(RunAsOtherUserForExitCode([&] { return PlantedFile(folders.SharedFile(c.File), note, 0644); }), 0);
        std::vector<std::string> named;
        {
            auto session = NewStorageSession();
            named = OpenFolder(*session, folders.Shared).LeftAloneReports();
        }
        EXPECT_EQ(PlantedBytes(folders.SharedFile(c.File)), note) << "the note is left alone";
        EXPECT_EQ(PlantedBytes(folders.PrivateFile("Brief.txt")), "Lieber Hans, nur fuer Dich.");
        EXPECT_EQ(PlantedTableState(folders.Shared, "Liste"), "3");
        ASSERT_EQ(named.size(), 1u);
        EXPECT_NE(named[0].find(folders.SharedFile(c.File)), std::string::npos) << named[0];
    }
}

// A member's emptied or torn swap note that another member may not delete
// (the folder's sticky bit) holds up nothing: the opening's clean-up of
// leftovers runs all the same. Before, every opening of the member found
// the note, could not remove it, and left the leftovers for good.
TEST(PlantedInstructions, AnEmptiedNoteOfAnotherUserHoldsUpNoCleanUp)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    // The member who opens the book is the other user; the one who left
    // the note a third user of the same group.
    constexpr uid_t planter = OtherUserID - 1;
    for (const std::string& note : {std::string(), std::string("KVX-SWN1\x01")}) {
        SCOPED_TRACE(note.empty() ? "empty" : "torn");
        const TSharedBookFolder folders(01777);
        ASSERT_TRUE(folders.Ok());
        PlantedVictimTable(folders.Shared, "Adressen");
        writeFile(folders.SharedFile("Adressen.dat-swp"), std::string(4096, 'n'));
        // The member's files (the lock file and change counters anew).
        std::filesystem::remove(folders.SharedFile("quelda.lck"));
        std::filesystem::remove(folders.SharedFile("kvx-changes.shm"));
        for (const char* file : {"Adressen.dat", "Adressen.idx", "Adressen.blb", "Adressen.dat-swp"})
            ASSERT_EQ(::chown(folders.SharedFile(file).c_str(), OtherUserID, OtherGroupID), 0) << file;
        const std::string noteName = "kvx-0000000000000bad.swn";
        ASSERT_EQ(RunAsUser(planter, OtherGroupID, [&] { return PlantedFile(folders.SharedFile(noteName), note, 0666); }),
                  0);
        const int opened = RunAsOtherUserForExitCode([&] {
            auto session = NewStorageSession();
            return OpenFolder(*session, folders.Shared).ReadOnly() ? 20 : 0;
        });
        EXPECT_EQ(opened, 0);
        EXPECT_FALSE(PlantedThere(folders.SharedFile("Adressen.dat-swp"))) << "the leftover was not removed";
        EXPECT_TRUE(PlantedThere(folders.SharedFile(noteName)));
        EXPECT_EQ(PlantedTableState(folders.Shared, "Adressen"), "3");
    }
}

// A link planted as "Adressen.dat-old" before the table exists never takes
// the table's place (before, the opening's recovery renamed it into
// Adressen.dat: a table "existed", and every write failed), and neither
// does another user's file; the table is then made and written as ever,
// and the link's target stays as it was.
TEST(PlantedInstructions, NothingButTheOpenersOwnFileIsRenamedIntoATablesPlace)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "another user's file");
        const TSharedBookFolder folders(02775);
        ASSERT_TRUE(folders.Ok());
        writeFile(folders.PrivateFile("geheim.txt"), "Kontostand");
        const std::string target = folders.PrivateFile("geheim.txt");
        const std::string planted = folders.SharedFile("Adressen.dat-old");
        ASSERT_EQ(RunAsOtherUserForExitCode([&] {
                      return link ? ::symlink(target.c_str(), planted.c_str())
                                  : PlantedFile(planted, std::string(4096, 'x'), 0644);
                  }),
                  0);
        {
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, folders.Shared);
            EXPECT_FALSE(db.TableExists("Adressen", false, false));
            CreateAdressen(db);
        }
        TAdressen(folders.Shared, false).Apply({TWrite::Append, 1, "Eins"});
        const TTableCheck check = CheckAdressen(folders.Shared, false);
        EXPECT_TRUE(check.Fault.empty()) << check.Fault;
        ASSERT_TRUE(check.Rows.has_value());
        EXPECT_EQ(Describe(*check.Rows), Describe({{1, "Eins"}}));
        EXPECT_EQ(PlantedBytes(target), "Kontostand");
        EXPECT_EQ(std::filesystem::is_symlink(std::filesystem::symlink_status(planted)), link);
    }
}

// A link planted under a name the engine makes beside a table while it
// works on it (a staged new file, a backup, a new table's file, a rename
// or delete note, the journal): the operation fails with 11048 naming
// that file, not the table, and nothing is written through it.
TEST(PlantedInstructions, ALinkUnderAWorkingNameIsNamedByItsOwnName)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const std::pair<const char*, std::function<void(TQUELDADatabaseManager&)>> cases[] = {
        {"Adressen.dat-swp",
         [](TQUELDADatabaseManager& db) {
             TQUELDACursorDatabaseLink binding(db);
             OptimizeTable(binding, "Adressen", "", true, 10, {});
         }},
        {"Adressen.dbk",
         [](TQUELDADatabaseManager& db) {
             TQUELDACursorDatabaseLink binding(db);
             OptimizeTable(binding, "Adressen", "", false, 10, {});
         }},
        {"Neu.dat-new", [](TQUELDADatabaseManager& db) { CreateKundenTable(db, "Neu"); }},
        {"Neu.dat-ren", [](TQUELDADatabaseManager& db) { db.RenameTable("Adressen", db, "Neu", false); }},
        {"Adressen.dat-del", [](TQUELDADatabaseManager& db) { db.DeleteTable("Adressen"); }},
        {"Adressen.jnl",
         [](TQUELDADatabaseManager& db) {
             TAdressen table(db, false);
             table.Apply({TWrite::Append, 2, "Zwei"});
         }},
    };
    for (const auto& c : cases) {
        const char* const name = c.first;
        const std::function<void(TQUELDADatabaseManager&)>& operation = c.second;
        SCOPED_TRACE(name);
        const TSharedBookFolder folders(02775);
        ASSERT_TRUE(folders.Ok());
        writeFile(folders.PrivateFile("geheim.txt"), "Kontostand");
        {
            auto session = NewStorageSession();
            CreateAdressen(OpenFolder(*session, folders.Shared));
        }
        TAdressen(folders.Shared, false).Apply({TWrite::Append, 1, "Eins"});
        std::filesystem::remove(folders.SharedFile("Adressen.jnl"));
        const std::string target = folders.PrivateFile("geheim.txt");
        const std::string planted = folders.SharedFile(name);
        ASSERT_EQ(RunAsOtherUserForExitCode([&] { return ::symlink(target.c_str(), planted.c_str()); }), 0);
        std::string errorFile;
        const int code = RaisedCode([&] {
            try {
                auto session = NewStorageSession();
                operation(OpenFolder(*session, folders.Shared));
            } catch (const EQUELDAEngineError& e) {
                errorFile = e.ErrorTableName();
                throw;
            }
        });
        EXPECT_EQ(code, QUELDA_FOREIGNFILE);
        EXPECT_EQ(errorFile, planted);
        EXPECT_EQ(PlantedBytes(target), "Kontostand");
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(planted)));
    }
}

} // namespace
} // namespace kvx::test
