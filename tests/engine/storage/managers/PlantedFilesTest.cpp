// Files that someone else put into a book's folder under the names of the
// engine's own files: a symbolic link to another file, or a file of
// another kind. A member of a group that shares the folder can do that;
// whoever opens the book next (another member, or root) must never read,
// write, extend or map the link's target, and must be told which file it
// is. A book folder reached through a link keeps working.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "tests/engine/storage/managers/CrashFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace kvx::test {
namespace {

// The victim's file that a link points to: 42 bytes of text.
const std::string PlantedVictimText = "Kontoauszug 2026: nur fuer mich bestimmt.";

struct TPlantedCase {
    const char* Name;
    bool TableFirst;                  // the table exists (with one row) before the file is planted
    std::function<void(const TempDir& book, const std::string& victim)> Plant;
    const char* NamedFile;            // the file the error names (a table's file: by the table's name, or
                                      // the file's); "" when any engine error will do
};

TEST(PlantedFiles, NothingIsWrittenThroughALinkOrIntoAForeignFileAndTheFileIsNamed)
{
    InitializeEngine();
    const auto link = [](const char* name) {
        return [name](const TempDir& book, const std::string& victim) {
            std::filesystem::create_symlink(victim, book.file(name));
        };
    };
    const auto foreign = [](const char* name) {
        return [name](const TempDir& book, const std::string&) { writeFile(book.file(name), PlantedVictimText); };
    };
    const TPlantedCase cases[] = {
        {"the lock file a link", true, link("quelda.lck"), "quelda.lck"},
        {"the lock file a link, new book", false, link("quelda.lck"), "quelda.lck"},
        {"the change counters a link", true, link("kvx-changes.shm"), "kvx-changes.shm"},
        {"the change counters a link, new book", false, link("kvx-changes.shm"), "kvx-changes.shm"},
        {"a data file a link before the table is created", false, link("Adressen.dat"), "Adressen.dat"},
        {"an index file a link before the table is created", false, link("Adressen.idx"), "Adressen.idx"},
        {"the data file replaced by a link", true,
         [](const TempDir& book, const std::string& victim) {
             std::filesystem::remove(book.file("Adressen.dat"));
             std::filesystem::create_symlink(victim, book.file("Adressen.dat"));
         },
         "Adressen.dat"},
        {"the journal a link", true,
         [](const TempDir& book, const std::string& victim) {
             std::filesystem::remove(book.file("Adressen.jnl"));
             std::filesystem::create_symlink(victim, book.file("Adressen.jnl"));
         },
         ""},
        {"the lock file another program's", true, foreign("quelda.lck"), "quelda.lck"},
        {"the change counters another program's", true, foreign("kvx-changes.shm"), "kvx-changes.shm"},
    };
    for (const TPlantedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir book;
        TempDir elsewhere;
        const std::string victim = elsewhere.file("geheim.txt");
        writeFile(victim, PlantedVictimText);
        if (c.TableFirst) {
            auto session = NewStorageSession();
            CreateAdressen(OpenFolder(*session, book.path()));
            TAdressen table(book.path(), false);
            table.Apply({TWrite::Append, 1, "Eins"});
        }
        // Only the engine's own files: the lock file and the change counters
        // are made anew by the next opening.
        std::filesystem::remove(book.file("quelda.lck"));
        std::filesystem::remove(book.file("kvx-changes.shm"));
        c.Plant(book, victim);

        std::string named;
        int code = 0;
        try {
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, book.path());
            if (!c.TableFirst)
                CreateAdressen(db);
            TAdressen table(db, false);
            table.Apply({TWrite::Append, 2, "Zwei"});
        } catch (const EQUELDAEngineError& e) {
            code = e.ErrorCode();
            named = e.ErrorTableName();
        }
        EXPECT_EQ(readFile(victim), PlantedVictimText);
        EXPECT_EQ(std::filesystem::file_size(victim), PlantedVictimText.size());
        EXPECT_NE(code, 0) << "the book was opened and written";
        if (*c.NamedFile != '\0') {
            EXPECT_EQ(code, QUELDA_FOREIGNFILE);
            const std::string file = std::filesystem::path(named).filename().string();
            const std::string expected = c.NamedFile;
            EXPECT_TRUE(file == expected || (expected.starts_with("Adressen.") && file == "Adressen")) << named;
        }
    }
}

// The book's folder itself may be reached through a link (a folder of the
// path): the engine's files inside it are its own, and the book works.
TEST(PlantedFiles, ABookFolderReachedThroughALinkKeepsWorking)
{
    InitializeEngine();
    TempDir dir;
    std::filesystem::create_directory(dir.file("Buch"));
    std::filesystem::create_directory_symlink(dir.file("Buch"), dir.file("Verweis"));
    const std::string folder = dir.file("Verweis");
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, folder));
        TAdressen table(folder, false);
        table.Apply({TWrite::Append, 1, "Eins"});
        table.Apply({TWrite::Append, 2, "Zwei"});
    }
    const TTableCheck check = CheckAdressen(folder, false);
    EXPECT_TRUE(check.Fault.empty()) << check.Fault;
    ASSERT_TRUE(check.Rows.has_value());
    EXPECT_EQ(Describe(*check.Rows), Describe({{1, "Eins"}, {2, "Zwei"}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("Buch/quelda.lck"))));
}

} // namespace
} // namespace kvx::test
