// The lock file and the change counters of a book's folder that several
// users share (a folder where only owners rename, 1777) may be another
// user's: the member who opened the book first made them, or someone put
// them there. Where such a file keeps a member from writing it, the book
// would be read without locks, or written without moving the counters
// others read by: the member is told which file of whose is in the way,
// and nothing is written around it. A lock file the group shares, a mark
// of root's that the book is only read and a book the member could not
// write anyway keep working as before. The clean-up of dead database
// journals at an opening removes only the opener's own. Each case runs
// with real users: the table's owner, the one who left the file, and the
// one who opens.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/managers/ChangeCounter.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/SharedBookFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// What the one who leaves a file puts into the folder.
enum class TLeft {
    LockFile,     // the engine's lock file, made by his opening of the book (0644)
    LockMark,     // that lock file, then made 0444: the mark of a book only read
    SharedLock,   // that lock file, given the folder's group with 0664
    Counter,      // a change counter file of the engine's size (0644)
};

// What the opener's read and write come to (exit codes of the child).
constexpr int Named = 50;      // 11050 naming the file left and its owner
constexpr int ReadOnly = 13;   // 11013: the table may only be read

int LocksOutcome(const EQUELDAEngineError& e, const std::string& file, const std::string& owner)
{
    if (e.ErrorCode() == QUELDA_OTHERUSERSFILE && e.ErrorTableName() == file && e.ErrorUserName() == owner)
        return Named;
    if (e.ErrorCode() == QUELDA_OSEACCES)
        return ReadOnly;
    return 60 + e.ErrorCode() % 10;
}

std::string LocksFileBytes(const std::string& path)
{
    return std::filesystem::exists(std::filesystem::symlink_status(path)) ? readFile(path) : std::string("(none)");
}

TEST(SharedFolderFiles, AnotherUsersLockFileOrCounterIsNamedWhereItWouldCostTheMemberHisLocks)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const struct {
        const char* Name;
        uid_t Owner;       // the table's owner (files 0644)
        TLeft Left;
        uid_t Leaver;
        uid_t Opener;
        int Read;          // rows read, or the outcome
        int Written;       // 0: row 2 went in, or the outcome
    } cases[] = {
        {"another member's lock file, the member opens his table", OtherUserID, TLeft::LockFile, ThirdUserID,
         OtherUserID, Named, Named},
        {"another member's read-only lock file, the member opens his table", OtherUserID, TLeft::LockMark,
         ThirdUserID, OtherUserID, Named, Named},
        {"another member's read-only lock file, root opens a member's table", OtherUserID, TLeft::LockMark,
         ThirdUserID, 0, Named, Named},
        {"root's read-only lock file marks the book as only read", OtherUserID, TLeft::LockMark, 0, OtherUserID, 1,
         ReadOnly},
        {"a lock file the group shares", OtherUserID, TLeft::SharedLock, ThirdUserID, OtherUserID, 1, 0},
        {"another member's lock file on a book the member may only read", 0, TLeft::LockFile, ThirdUserID,
         OtherUserID, 1, ReadOnly},
        {"another member's change counter, the member writes his table", OtherUserID, TLeft::Counter, ThirdUserID,
         OtherUserID, 1, Named},
        {"another member's change counter, root writes a member's table", OtherUserID, TLeft::Counter, ThirdUserID,
         0, 1, 0},
        {"another member's change counter on a table the member may only read", 0, TLeft::Counter, ThirdUserID,
         OtherUserID, 1, ReadOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSharedBookFolder folders(01777);
        ASSERT_TRUE(folders.Ok());
        const std::string lockFile = folders.SharedFile("quelda.lck");
        const std::string counter = folders.SharedFile(TQUELDAChangeCounter::FileName);
        const bool counterLeft = c.Left == TLeft::Counter;
        const std::string left = counterLeft ? counter : lockFile;
        // The owner makes Adressen with row 1; the name the other file
        // takes is then free again.
        ASSERT_EQ(RunAsUser(c.Owner, GroupOfTestUser(c.Owner), [&] {
                      ::umask(022);
                      {
                          auto session = NewStorageSession();
                          CreateAdressen(OpenFolder(*session, folders.Shared));
                      }
                      TAdressen(folders.Shared, false).Apply({TWrite::Append, 1, "Eins"});
                      std::filesystem::remove(folders.SharedFile("Adressen.jnl"));
                      std::filesystem::remove(left);
                      return 0;
                  }),
                  0);
        ASSERT_EQ(RunAsUser(c.Leaver, GroupOfTestUser(c.Leaver), [&] {
                      ::umask(022);
                      if (counterLeft) {
                          const int fd =
                              ::open(counter.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                          const bool made =
                              fd >= 0 && ::ftruncate(fd, TQUELDAChangeCounter::SlotCount * sizeof(std::uint64_t)) == 0;
                          if (fd >= 0)
                              ::close(fd);
                          return made ? 0 : 1;
                      }
                      {
                          auto session = NewStorageSession();
                          OpenFolder(*session, folders.Shared);
                      }
                      return c.Left != TLeft::LockMark || ::chmod(lockFile.c_str(), 0444) == 0 ? 0 : 2;
                  }),
                  0);
        if (c.Left == TLeft::SharedLock) {
            ASSERT_EQ(::chown(lockFile.c_str(), ThirdUserID, OtherGroupID), 0);
            ASSERT_EQ(::chmod(lockFile.c_str(), 0664), 0);
        }
        const std::string leftBefore = LocksFileBytes(left);
        const std::string dataBefore = readFile(folders.SharedFile("Adressen.dat"));
        const std::string owner = c.Leaver == 0 ? "root" : "daemon";

        const int read = RunAsUser(c.Opener, GroupOfTestUser(c.Opener), [&] {
            try {
                // The book's opening (CheckAdressen tells no error's names).
                {
                    auto session = NewStorageSession();
                    OpenFolder(*session, folders.Shared);
                }
                const TTableCheck check = CheckAdressen(folders.Shared, false);
                return check.Rows.has_value() ? static_cast<int>(check.Rows->size()) : 99;
            } catch (const EQUELDAEngineError& e) {
                return LocksOutcome(e, left, owner);
            }
        });
        const int written = RunAsUser(c.Opener, GroupOfTestUser(c.Opener), [&] {
            try {
                TAdressen(folders.Shared, false).Apply({TWrite::Append, 2, "Zwei"});
            } catch (const EQUELDAEngineError& e) {
                return LocksOutcome(e, left, owner);
            }
            return 0;
        });
        EXPECT_EQ(read, c.Read);
        EXPECT_EQ(written, c.Written);
        if (c.Written != 0)
            EXPECT_TRUE(readFile(folders.SharedFile("Adressen.dat")) == dataBefore) << "the table changed";
        if (c.Written != 0 || !counterLeft)
            EXPECT_TRUE(LocksFileBytes(left) == leftBefore) << "the file left was written";
        struct stat st {};
        ASSERT_EQ(::lstat(left.c_str(), &st), 0) << "the file left was removed";
        EXPECT_EQ(st.st_uid, c.Leaver);
    }
}

// A dead database journal (a name of the engine's pattern that no table
// journal names) goes at the next opening only where it is the opener's:
// another member's stays for him, also where the opener may remove it
// (root; any member in a group's folder without the sticky bit). Before,
// every such file that the opener could remove went.
TEST(SharedFolderFiles, TheCleanUpRemovesOnlyTheOpenersOwnDeadDatabaseJournals)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const struct {
        const char* Name;
        unsigned FolderMode;
        uid_t Opener;
    } cases[] = {
        {"the member opens a folder where only owners rename", 01777, OtherUserID},
        {"the member opens the group's folder", 02775, OtherUserID},
        {"root opens", 01777, 0},
    };
    const uid_t users[] = {0, OtherUserID, ThirdUserID};
    const auto journalOf = [](uid_t user) {
        return "kvx-00000000000000" + std::string(user == 0 ? "00" : user == ThirdUserID ? "01" : "fe") + ".mjn";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSharedBookFolder folders(c.FolderMode);
        ASSERT_TRUE(folders.Ok());
        ASSERT_EQ(RunAsUser(OtherUserID, OtherGroupID, [&] {
                      ::umask(002);
                      auto session = NewStorageSession();
                      CreateAdressen(OpenFolder(*session, folders.Shared));
                      return 0;
                  }),
                  0);
        // Each user's file (made here and given to him: the third user may
        // not write the group's folder).
        for (const uid_t user : users) {
            const std::string name = folders.SharedFile(journalOf(user));
            writeFile(name, "x");
            ASSERT_EQ(::chown(name.c_str(), user, GroupOfTestUser(user)), 0);
            ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
        }
        ASSERT_EQ(RunAsUser(c.Opener, GroupOfTestUser(c.Opener), [&] {
                      auto session = NewStorageSession();
                      OpenFolder(*session, folders.Shared);
                      return 0;
                  }),
                  0);
        for (const uid_t user : users) {
            struct stat st {};
            const bool there = ::lstat(folders.SharedFile(journalOf(user)).c_str(), &st) == 0;
            EXPECT_EQ(there, user != c.Opener) << journalOf(user);
        }
    }
}

} // namespace
} // namespace kvx::test
