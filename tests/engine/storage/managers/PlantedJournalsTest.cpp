// A table's journal in a folder that several users share is rolled back
// only when someone who may write the table wrote it: the table's owner,
// root, or a member of its group where the group may write it. What any
// other user puts under the journal's name (a journal built from a copy of
// the table he may read, a bare header whose old lengths are 0, a file of
// his that is no journal) is left alone: the table is read as its files
// are, nothing goes into the file and it stays, and a write that needs the
// name is refused naming the file and its owner. Each case runs in a
// folder where only owners rename (1777), with real users: the table's
// owner, the one who plants, and the one who opens (root or the owner).
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/support/SharedBookFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace kvx::test {
namespace {

const char* const JournalExtensions[] = {".dat", ".idx", ".blb"};

void JournalPut(std::string& image, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        image += static_cast<char>(value >> (8 * i));
}

std::uint32_t JournalCrc(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A hot journal as the engine writes one: the files' old lengths, and
// per file a record that puts `old` back from offset 0 (none where empty).
std::string HotJournal(const std::vector<std::string>& old, const std::vector<std::int64_t>& lengths)
{
    constexpr std::uint32_t salt = 0x5eed;
    std::string image = "KVX-JRN1";
    JournalPut(image, 1, 4);
    JournalPut(image, salt, 4);
    for (const std::int64_t length : lengths)
        JournalPut(image, static_cast<std::uint64_t>(length), 8);
    JournalPut(image, 0, 2);
    image.resize(508, '\0');
    JournalPut(image, JournalCrc(image), 4);
    for (std::size_t id = 0; id < old.size(); ++id) {
        if (old[id].empty())
            continue;
        std::string record;
        JournalPut(record, salt, 4);
        JournalPut(record, id, 1);
        JournalPut(record, 0, 3);
        JournalPut(record, 0, 8);
        JournalPut(record, old[id].size(), 4);
        record += old[id];
        JournalPut(record, JournalCrc(record), 4);
        image += record;
    }
    return image;
}

std::vector<std::string> ListeFiles(const TSharedBookFolder& folders)
{
    std::vector<std::string> bytes;
    for (const char* extension : JournalExtensions)
        bytes.push_back(readFile(folders.SharedFile(std::string("Liste") + extension)));
    return bytes;
}

// What the planted file is.
enum class TPlanted {
    Copy,  // a hot journal that puts back the table as it was with one row
    Bare,  // a hot journal's header alone with every old length 0
    Text,  // a file of the planter's that is no journal
};

struct TPlantedJournalCase {
    const char* Name;
    uid_t Owner;     // the table's owner (its group: the user's own)
    mode_t Mode;     // the table files' bits
    uid_t Planter;
    uid_t Opener;
    TPlanted Planted;
    bool RolledBack; // the journal is the owner's or root's: it is taken
};

// Before, every journal was rolled back whoever wrote it: a planted copy
// brought the planter's rows into the member's table (and his next write
// filled the planter's file with the table's old blocks), a bare header
// cut the table's files to 0 bytes, and a file that is no journal failed
// every reading and writing with 9218 "Error writing to the table or
// backup file", naming neither the file nor its owner; root removed it.
TEST(PlantedJournals, AJournalIsRolledBackOnlyWhereItsWriterMayWriteTheTable)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const TPlantedJournalCase cases[] = {
        {"root's table, a copy planted, root opens", 0, 0644, OtherUserID, 0, TPlanted::Copy, false},
        {"root's private table, a bare header planted, root opens", 0, 0600, OtherUserID, 0, TPlanted::Bare, false},
        {"root's table, another program's file, root opens", 0, 0644, OtherUserID, 0, TPlanted::Text, false},
        {"a member's table, a copy planted, the member opens", OtherUserID, 0644, ThirdUserID, OtherUserID,
         TPlanted::Copy, false},
        {"a member's private table, a bare header planted, the member opens", OtherUserID, 0600, ThirdUserID,
         OtherUserID, TPlanted::Bare, false},
        {"a member's table, another program's file, the member opens", OtherUserID, 0644, ThirdUserID, OtherUserID,
         TPlanted::Text, false},
        {"a member's table, a third user's copy, root opens", OtherUserID, 0644, ThirdUserID, 0, TPlanted::Copy,
         false},
        {"a member's crashed journal, root opens", OtherUserID, 0644, OtherUserID, 0, TPlanted::Copy, true},
        {"a member's crashed journal, the member opens", OtherUserID, 0600, OtherUserID, OtherUserID,
         TPlanted::Copy, true},
        {"root's crashed journal on a member's table, root opens", OtherUserID, 0644, 0, 0, TPlanted::Copy, true},
    };
    for (const TPlantedJournalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSharedBookFolder folders(01777);
        ASSERT_TRUE(folders.Ok());
        const std::string journal = folders.SharedFile("Liste.jnl");
        // The owner makes Liste with one row, then two more.
        std::vector<std::string> oneRow;
        ASSERT_EQ(RunAsUser(c.Owner, GroupOfTestUser(c.Owner), [&] {
                      ::umask(022);
                      auto session = NewStorageSession();
                      TQUELDADatabaseManager& db = OpenFolder(*session, folders.Shared);
                      CreateKundenTable(db, "Liste");
                      TQUELDATableManager* tm = db.OpenTable("Liste", "Liste", false, false, false, false, false, true);
                      AppendRecord(*tm, 1);
                      db.CloseTable(tm, false, false, false, false);
                      return 0;
                  }),
                  0);
        oneRow = ListeFiles(folders);
        ASSERT_EQ(RunAsUser(c.Owner, GroupOfTestUser(c.Owner), [&] {
                      auto session = NewStorageSession();
                      TQUELDADatabaseManager& db = OpenFolder(*session, folders.Shared);
                      TQUELDATableManager* tm = db.OpenTable("Liste", "Liste", false, false, false, false, false, true);
                      AppendRecord(*tm, 2);
                      AppendRecord(*tm, 3);
                      db.CloseTable(tm, false, false, false, false);
                      std::filesystem::remove(folders.SharedFile("Liste.jnl"));
                      for (const char* extension : JournalExtensions)
                          if (::chmod(folders.SharedFile(std::string("Liste") + extension).c_str(), c.Mode) != 0)
                              return 1;
                      return 0;
                  }),
                  0);
        const std::vector<std::string> threeRows = ListeFiles(folders);
        std::string planted = "Notizen, keine Datei der Datenbank.\n";
        if (c.Planted == TPlanted::Copy) {
            std::vector<std::int64_t> lengths;
            for (const std::string& bytes : oneRow)
                lengths.push_back(static_cast<std::int64_t>(bytes.size()));
            planted = HotJournal(oneRow, lengths);
        } else if (c.Planted == TPlanted::Bare) {
            planted = HotJournal({}, {0, 0, 0});
        }
        ASSERT_EQ(RunAsUser(c.Planter, GroupOfTestUser(c.Planter), [&] {
                      const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                      const bool made = fd >= 0 &&
                                        ::write(fd, planted.data(), planted.size()) ==
                                            static_cast<ssize_t>(planted.size()) &&
                                        ::fchmod(fd, 0644) == 0;
                      if (fd >= 0)
                          ::close(fd);
                      return made ? 0 : 1;
                  }),
                  0);

        // The opener reads the table (its rows' count is the exit code, 8
        // added when the database names the planted file and its owner as
        // left alone), then another opening writes a row: 0 when it went
        // in, 50 when it was refused naming the planted file and its owner.
        const std::string planter = c.Planter == OtherUserID ? "nobody" : "daemon";
        const int read = RunAsUser(c.Opener, GroupOfTestUser(c.Opener), [&] {
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, folders.Shared);
            TQUELDATableManager* tm = db.OpenTable("Liste", "Liste", false, false, false, false, false, true);
            const std::int32_t count = tm->RecordCount();
            db.CloseTable(tm, false, false, false, false);
            const bool named = std::any_of(db.LeftAloneReports().begin(), db.LeftAloneReports().end(),
                                           [&](const std::string& text) {
                                               return text.find(journal) != std::string::npos &&
                                                      text.find(" of the user " + planter + " ") != std::string::npos;
                                           });
            return static_cast<int>(count) + (named ? 8 : 0);
        });
        const int written = RunAsUser(c.Opener, GroupOfTestUser(c.Opener), [&] {
            try {
                auto session = NewStorageSession();
                TQUELDADatabaseManager& db = OpenFolder(*session, folders.Shared);
                TQUELDATableManager* tm = db.OpenTable("Liste", "Liste", false, false, false, false, false, true);
                AppendRecord(*tm, 4);
                db.CloseTable(tm, false, false, false, false);
            } catch (const EQUELDAEngineError& e) {
                const bool named = e.ErrorCode() == QUELDA_OTHERUSERSFILE && e.ErrorTableName() == journal &&
                                   e.ErrorUserName() == planter;
                return named ? 50 : 60 + (e.ErrorCode() % 10);
            }
            return 0;
        });
        if (c.RolledBack) {
            EXPECT_EQ(read, 1) << "the owner's journal was not rolled back";
            EXPECT_EQ(written, 0);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(journal)) &&
                         readFile(journal) == planted);
            continue;
        }
        EXPECT_EQ(read, 3 + 8) << "the planted file was read as an instruction, or not named";
        EXPECT_EQ(written, 50);
        EXPECT_EQ(ListeFiles(folders), threeRows) << "the table changed";
        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(journal)));
        EXPECT_EQ(readFile(journal), planted) << "the planted file was written or emptied";
    }
}

} // namespace
} // namespace kvx::test
