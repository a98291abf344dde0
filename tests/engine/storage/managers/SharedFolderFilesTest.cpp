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
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/managers/ChangeCounter.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/SharedBookFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
                      return 0;
                  }),
                  0);
        if (!counterLeft) {
            // A member who may only read makes no lock file any more: the
            // one an opening makes is given to him, as an older version's
            // opening left it (or as he put it there).
            {
                auto session = NewStorageSession();
                OpenFolder(*session, folders.Shared);
            }
            ASSERT_EQ(::chown(lockFile.c_str(), c.Leaver, GroupOfTestUser(c.Leaver)), 0);
            ASSERT_EQ(::chmod(lockFile.c_str(), c.Left == TLeft::LockMark ? 0444 : 0644), 0);
        }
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

// As `owner` under `mask`: makes Adressen in `folder` with row 1 and
// removes the journal, the lock file and the change counters it left, so
// that the next opening finds none of them.
int SharedOwnerMakesAdressen(uid_t owner, mode_t mask, const std::string& folder)
{
    return RunAsUser(owner, GroupOfTestUser(owner), [&] {
        ::umask(mask);
        {
            auto session = NewStorageSession();
            CreateAdressen(OpenFolder(*session, folder));
        }
        TAdressen(folder, false).Apply({TWrite::Append, 1, "Eins"});
        for (const char* name : {"Adressen.jnl", "quelda.lck", TQUELDAChangeCounter::FileName})
            std::filesystem::remove(folder + "/" + name);
        return 0;
    });
}

// The rows the cursor reads now in physical order.
int ReaderRowCount(TAdressen& table)
{
    std::vector<std::uint8_t> record(table.cursor.RecordSize());
    table.cursor.SelectIndex(QUELDAPhysicalIndexPos);
    table.cursor.RefreshRangeAndFilters();
    table.cursor.SetToBegin();
    int rows = 0;
    while (table.cursor.GetNextRecord(record.data()) == QUELDA_READOK)
        ++rows;
    return rows;
}

// The first opening of a book that has no lock file yet leaves nothing
// that keeps the book's writers out: a member who may only read makes no
// lock file and no change counter (before, his 0644 files made the owner's
// every opening fail naming them, and in a 1777 folder she could not
// remove them); root's backup job gives what it makes to the tables'
// owner; a member who writes the group's tables makes them writable by
// the group. The owner then reads and writes her book.
TEST(SharedFolderFiles, TheFirstOpeningLeavesNoFileThatKeepsTheBooksWritersOut)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const uid_t owner = OtherUserID;
    const struct {
        const char* Name;
        unsigned FolderMode;
        mode_t OwnerUmask;   // the tables' bits: 0644 or 0664
        uid_t First;
        gid_t FirstGroup;
        bool FirstWrites;
        bool FilesLeft;      // the first opening leaves the lock file and counters
    } cases[] = {
        {"a member who may only read, folder where only owners rename", 01777, 022, ThirdUserID, ThirdGroupID, false,
         false},
        {"a member of the group who may only read, the group's folder", 02775, 022, ThirdUserID, OtherGroupID, false,
         false},
        {"root's backup job reads first", 01777, 022, 0, 0, false, true},
        {"root writes the owner's table first", 01777, 022, 0, 0, true, true},
        {"a member writes the group's tables first", 02775, 002, ThirdUserID, OtherGroupID, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSharedBookFolder folders(c.FolderMode);
        ASSERT_TRUE(folders.Ok());
        const std::string lockFile = folders.SharedFile("quelda.lck");
        const std::string counter = folders.SharedFile(TQUELDAChangeCounter::FileName);
        ASSERT_EQ(SharedOwnerMakesAdressen(owner, c.OwnerUmask, folders.Shared), 0);
        const int first = RunAsUser(c.First, c.FirstGroup, [&] {
            ::umask(022);
            try {
                if (c.FirstWrites) {
                    TAdressen(folders.Shared, false).Apply({TWrite::Append, 2, "Zwei"});
                    return 2;
                }
                const TTableCheck check = CheckAdressen(folders.Shared, false);
                return check.Rows.has_value() ? static_cast<int>(check.Rows->size()) : 99;
            } catch (const EQUELDAEngineError& e) {
                return 60 + e.ErrorCode() % 10;
            }
        });
        EXPECT_EQ(first, c.FirstWrites ? 2 : 1);
        // The system's list of groups does not hold the third user in the
        // group he wrote as, so his journal would not be trusted: it goes.
        if (c.FirstWrites)
            std::filesystem::remove(folders.SharedFile("Adressen.jnl"));
        struct stat st {};
        EXPECT_EQ(::lstat(lockFile.c_str(), &st) == 0, c.FilesLeft);
        EXPECT_EQ(::lstat(counter.c_str(), &st) == 0, c.FilesLeft);
        for (const std::string& file : {lockFile, counter}) {
            if (::lstat(file.c_str(), &st) != 0)
                continue;
            // Root's files are the owner's; a member's are the group's to write.
            if (c.First == 0)
                EXPECT_EQ(st.st_uid, owner) << file;
            else if (c.FirstWrites)
                EXPECT_EQ(st.st_mode & 0060, 0060u) << file;
        }
        const int ownerWrites = RunAsUser(owner, OtherGroupID, [&] {
            ::umask(022);
            try {
                TAdressen(folders.Shared, false).Apply({TWrite::Append, 3, "Drei"});
                const TTableCheck check = CheckAdressen(folders.Shared, false);
                return check.Rows.has_value() ? static_cast<int>(check.Rows->size()) : 99;
            } catch (const EQUELDAEngineError& e) {
                return 60 + e.ErrorCode() % 10;
            }
        });
        EXPECT_EQ(ownerWrites, c.FirstWrites ? 3 : 2);
    }
}

// A member who may only read keeps the book open while its owner, who
// came later, makes the lock file and writes: the reader takes up the lock
// file at his next read and reads her rows, and his read locks are then
// taken in it (a writer waits for them).
TEST(SharedFolderFiles, AReaderWithoutALockFileTakesUpTheOneAWriterMakesLater)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const TSharedBookFolder folders(01777);
    ASSERT_TRUE(folders.Ok());
    const std::string lockFile = folders.SharedFile("quelda.lck");
    ASSERT_EQ(SharedOwnerMakesAdressen(OtherUserID, 022, folders.Shared), 0);
    int toParent[2];
    int toReader[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toReader), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::close(toParent[0]);
        ::close(toReader[1]);
        int code = 126;
        if (::setgroups(0, nullptr) == 0 && ::setresgid(ThirdGroupID, ThirdGroupID, ThirdGroupID) == 0 &&
            ::setresuid(ThirdUserID, ThirdUserID, ThirdUserID) == 0) {
            try {
                TAdressen table(folders.Shared, false);
                const int before = ReaderRowCount(table);
                char step = static_cast<char>(before);
                // Read once without a lock file; then the owner writes.
                (void)!::write(toParent[1], &step, 1);
                (void)!::read(toReader[0], &step, 1);
                const int after = ReaderRowCount(table);
                // Held now in the lock file: the owner's write waits for it.
                code = before == 1 && after == 2 ? 0 : 10 + after;
                step = static_cast<char>(code);
                TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(table.cursor.TableManager())->Table();
                tm.ReadLockTable();
                (void)!::write(toParent[1], &step, 1);
                (void)!::read(toReader[0], &step, 1);
                tm.ReadUnlockTable();
            } catch (const EQUELDAEngineError& e) {
                code = 60 + e.ErrorCode() % 10;
            } catch (...) {
                code = 125;
            }
        }
        char done = static_cast<char>(code);
        (void)!::write(toParent[1], &done, 1);
        ::_exit(code);
    }
    ::close(toParent[1]);
    ::close(toReader[0]);
    char step = 0;
    ASSERT_EQ(::read(toParent[0], &step, 1), 1);
    EXPECT_EQ(step, 1) << "rows the reader read first";
    struct stat st {};
    EXPECT_NE(::lstat(lockFile.c_str(), &st), 0) << "the reader made the lock file";
    EXPECT_EQ(RunAsUser(OtherUserID, OtherGroupID, [&] {
                  ::umask(022);
                  TAdressen(folders.Shared, false).Apply({TWrite::Append, 2, "Zwei"});
                  return 0;
              }),
              0);
    ASSERT_EQ(::write(toReader[1], &step, 1), 1);
    ASSERT_EQ(::read(toParent[0], &step, 1), 1);
    EXPECT_EQ(step, 0) << "the reader's second look (10 + rows, or 60 + error)";
    // While the reader holds its read lock, the owner's write times out.
    const int blocked = RunAsUser(OtherUserID, OtherGroupID, [&] {
        // Refused at its first try, not after the usual wait.
        GetEngineManager().Settings().WriteLockTimeout = 0;
        try {
            TAdressen table(folders.Shared, false);
            table.Apply({TWrite::Append, 3, "Drei"});
            return 0;
        } catch (const EQUELDAEngineError& e) {
            return e.ErrorCode() == QUELDA_WRITELOCK ? 27 : 60 + e.ErrorCode() % 10;
        }
    });
    ASSERT_EQ(::write(toReader[1], &step, 1), 1);
    ASSERT_EQ(::read(toParent[0], &step, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader exit " << WEXITSTATUS(status);
    EXPECT_EQ(blocked, 27);
    ::close(toParent[0]);
    ::close(toReader[1]);
}

// Another member moves a file of his in and out under the name of the
// book's lock file, or of the table's journal, as fast as he can, while
// the table's owner opens her book and writes: each try ends either in
// the refusal naming his file and him, or in her own file made and her
// row written; never in a book silently read-only (11013) nor in a bare
// write error (9218) without the file.
TEST(SharedFolderFiles, AFileMovedInAndOutIsNamedOrTheOpenerMakesItsOwn)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    InitializeEngine();
    const int tries = LongRunCount(60, 1000);
    for (const char* name : {"quelda.lck", "Adressen.jnl"}) {
        SCOPED_TRACE(name);
        const TSharedBookFolder folders(01777);
        ASSERT_TRUE(folders.Ok());
        const std::string planted = folders.SharedFile(name);
        const std::string away = folders.SharedFile(".weg");
        const bool lockFile = std::string(name) == "quelda.lck";
        ASSERT_EQ(SharedOwnerMakesAdressen(OtherUserID, 022, folders.Shared), 0);
        // His file: the engine's lock file (an opening's, given to him), or
        // an empty journal.
        if (lockFile) {
            {
                auto session = NewStorageSession();
                OpenFolder(*session, folders.Shared);
            }
            ASSERT_EQ(::rename(planted.c_str(), away.c_str()), 0);
        } else {
            writeFile(away, "");
        }
        ASSERT_EQ(::chown(away.c_str(), ThirdUserID, ThirdGroupID), 0);
        ASSERT_EQ(::chmod(away.c_str(), 0644), 0);
        const pid_t mover = ::fork();
        if (mover == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(ThirdGroupID, ThirdGroupID, ThirdGroupID) != 0 ||
                ::setresuid(ThirdUserID, ThirdUserID, ThirdUserID) != 0)
                ::_exit(1);
            for (;;) {
                (void)::rename(away.c_str(), planted.c_str());
                (void)::rename(planted.c_str(), away.c_str());
            }
        }
        ASSERT_GT(mover, 0);
        const int outcome = RunAsUser(OtherUserID, OtherGroupID, [&] {
            ::umask(022);
            int named = 0;
            for (int i = 0; i < tries; ++i) {
                try {
                    TAdressen table(folders.Shared, false);
                    if (lockFile && table.db.ReadOnly())
                        return 13;
                    table.Apply({TWrite::Append, 100 + i, "Neu"});
                } catch (const EQUELDAEngineError& e) {
                    if (e.ErrorCode() != QUELDA_OTHERUSERSFILE || e.ErrorTableName() != planted ||
                        e.ErrorUserName() != "daemon")
                        return 60 + e.ErrorCode() % 10;
                    ++named;
                }
                // Her own file goes again, so that the next try meets his.
                struct stat st {};
                if (::lstat(planted.c_str(), &st) == 0 && st.st_uid == ::geteuid())
                    ::unlink(planted.c_str());
            }
            return named > 0 ? 0 : 2;
        });
        ::kill(mover, SIGKILL);
        ::waitpid(mover, nullptr, 0);
        EXPECT_EQ(outcome, 0) << "13: read-only; 2: his file was never met; 6x: another error";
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
