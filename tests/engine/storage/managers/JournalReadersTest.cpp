// A table's rollback journal receives the old contents of every block a
// write overwrites: nobody may read it who may not read the table. The
// journal a write makes is no more readable than the table's data file
// whatever the umask, the user's own journal left more open is narrowed
// before anything goes into it, and the members of a group that shares a
// book's folder write each other's tables through each other's journals.
#include "engine/foundation/errors/Errors.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/SharedBookFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// The table Adressen with row 1 in `folder`, its files given `mode`, no
// journal beside it.
void JournalReadersTable(const std::string& folder, mode_t mode)
{
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, folder));
    }
    TAdressen(folder, false).Apply({TWrite::Append, 1, "Eins"});
    std::filesystem::remove(folder + "/Adressen.jnl");
    for (const char* extension : {".dat", ".idx"})
        ASSERT_TRUE(SetModeNoFollow(folder + "/Adressen" + extension, mode)) << extension;
}

struct stat JournalReadersStatus(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// Under the umask 022 a new journal came out 0644 beside a table of mode
// 0600 or 0640, and one left from an earlier umask was written as it was:
// every user of the computer could read the table's old blocks. Now the
// journal has the table's bits (the umask taken off), and the user's own
// journal is narrowed before the write.
TEST(JournalReaders, AJournalIsNoMoreReadableThanItsTable)
{
    InitializeEngine();
    const ScopedUmask umask(022);
    const struct {
        const char* Name;
        mode_t TableMode;
        mode_t LeftJournal;  // the user's own empty journal found, 0: none
        mode_t Journal;      // the journal's bits while the table is open
    } cases[] = {
        {"a table of its user alone", 0600, 0, 0600},
        {"a table its group reads", 0640, 0, 0640},
        {"a table everyone reads", 0644, 0, 0644},
        {"a journal left readable by everyone", 0600, 0644, 0600},
        {"a journal left readable by the group", 0640, 0664, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        JournalReadersTable(dir.path(), c.TableMode);
        const std::string journal = dir.file("Adressen.jnl");
        if (c.LeftJournal != 0) {
            writeFile(journal, "");
            ASSERT_TRUE(SetModeNoFollow(journal, c.LeftJournal));
        }
        {
            TAdressen table(dir.path(), false);
            table.Apply({TWrite::Append, 2, "Zwei"});
            table.Apply({TWrite::Modify, 1, "Eins neu"});
            // The committed journal stays while the table is open.
            const struct stat st = JournalReadersStatus(journal);
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.Journal) << std::oct << (st.st_mode & 07777);
            EXPECT_GT(st.st_size, 0);
        }
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_TRUE(check.Fault.empty()) << check.Fault;
        ASSERT_TRUE(check.Rows.has_value());
        EXPECT_EQ(Describe(*check.Rows), Describe({{1, "Eins neu"}, {2, "Zwei"}}));
    }
}

// Root and another member of the folder's group write one table of mode
// 0660 in turn, each through the journal the other's process left (it
// ended without closing the table): the group may read the table, so
// each may write the other's journal. A member's journal is no foreign
// file to the check that keeps a planted one from receiving anything.
TEST(JournalReaders, MembersOfAGroupsFolderWriteEachOthersTableInTurn)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const ScopedUmask umask(002);
    const TSharedBookFolder folders(02775);
    ASSERT_TRUE(folders.Ok());
    JournalReadersTable(folders.Shared, 0660);
    const std::string journal = folders.SharedFile("Adressen.jnl");
    // A write whose process ends with the table open, as a killed one
    // does: its committed journal stays.
    const auto writeAndLeave = [&](uid_t user, std::int32_t id) {
        return RunAsUser(user, OtherGroupID, [&] {
            ::umask(002);
            auto* table = new TAdressen(folders.Shared, false);
            table->Apply({TWrite::Append, id, "Zeile " + std::to_string(id)});
            return 0;
        });
    };
    ASSERT_EQ(writeAndLeave(OtherUserID, 2), 0);
    EXPECT_EQ(JournalReadersStatus(journal).st_uid, OtherUserID);
    EXPECT_EQ(RaisedCode([&] { TAdressen(folders.Shared, false).Apply({TWrite::Append, 3, "Zeile 3"}); }), 0)
        << "root did not write through the member's journal";
    std::filesystem::remove(journal);
    ASSERT_EQ(writeAndLeave(0, 4), 0);
    EXPECT_EQ(JournalReadersStatus(journal).st_uid, 0u);
    EXPECT_EQ(RunAsOtherUser([&] {
                  ::umask(002);
                  return RaisedCode([&] { TAdressen(folders.Shared, false).Apply({TWrite::Append, 5, "Zeile 5"}); }) == 0
                             ? 0
                             : 20;
              }),
              0)
        << "the member did not write through root's journal";
    const TTableCheck check = CheckAdressen(folders.Shared, false);
    EXPECT_TRUE(check.Fault.empty()) << check.Fault;
    ASSERT_TRUE(check.Rows.has_value());
    EXPECT_EQ(Describe(*check.Rows),
              Describe({{1, "Eins"}, {2, "Zeile 2"}, {3, "Zeile 3"}, {4, "Zeile 4"}, {5, "Zeile 5"}}));
}

} // namespace
} // namespace kvx::test
