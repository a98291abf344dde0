// Scratch folders of maintenance operations: named after their process, gone
// when the operation ends, and those a crashed process left behind removed
// when the database is next opened; those whose owner may still run (here,
// on another computer, in another PID namespace) stay.
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/OtherUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// The ID of a process that has ended.
pid_t EndedProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The scratch folders in a book's folder.
std::set<std::string> ScratchFoldersIn(const std::string& folder)
{
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".kvx-"))
            found.insert(entry.path().string());
    return found;
}

// A process that makes a scratch folder in `folder` (with a copy of a table
// in it) and is killed -9 while it works there.
void KillAProcessInItsScratchFolder(const std::string& folder)
{
    EXPECT_TRUE(KillChildWhenReached([&](const std::function<void()>& reached) {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, folder);
        TQUELDAScratchDatabase scratch(db, "Kunden");
        CreateKundenTable(scratch.Database(), "Kopie", true);
        reached();
    }));
}

TEST(ScratchFolders, ACrashedProcesssScratchFolderGoesAtTheNextOpenOfTheDatabase)
{
    InitializeEngine();
    TempDir dir;
    KillAProcessInItsScratchFolder(dir.path());
    const std::set<std::string> killed = ScratchFoldersIn(dir.path());
    ASSERT_EQ(killed.size(), 1u);
    const std::string dead = *killed.begin();
    ASSERT_TRUE(std::filesystem::exists(dead + "/Kopie.dat"));
    const std::string live = dir.path() + "/.kvx-scratch-" + std::to_string(::getpid()) + "-4712";
    const std::string old = dir.path() + "/.kvx-scratch-47110";
    // One of an older build without its owner's mark: its owner may live on
    // another computer, so it stays.
    const std::string unmarked = dir.path() + "/.kvx-scratch-" + std::to_string(EndedProcess()) + "-4711";
    for (const std::string& folder : {live, old, unmarked}) {
        std::filesystem::create_directory(folder);
        std::ofstream(folder + "/Kunden.dat") << "Kopie";
    }
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        EXPECT_FALSE(std::filesystem::exists(dead));
        EXPECT_TRUE(std::filesystem::exists(live + "/Kunden.dat"));
        EXPECT_TRUE(std::filesystem::exists(old));
        EXPECT_TRUE(std::filesystem::exists(unmarked + "/Kunden.dat"));

        // An optimise makes its folder and takes it away again.
        CreateKundenTable(db, "Kunden", true);
        TQUELDATableManager* tm = db.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
        AppendRecord(*tm, 1);
        db.CloseTable(tm, false, false, false, false);
        TQUELDACursorDatabaseLink link(db);
        OptimizeTable(link, "Kunden", "", true, 10, {});
    }
    EXPECT_EQ(ScratchFoldersIn(dir.path()), (std::set<std::string>{live, old, unmarked}));
}

// A book on a network share is opened by processes of other computers, and
// their process IDs mean nothing here; two process ID namespaces on one
// computer are the same. A scratch folder in use by a process that the
// opener cannot see (here: this process, seen from a child in a new PID
// namespace, where no process of this ID runs) stays with everything in
// it; once its owner is done with it, it goes.
TEST(ScratchFolders, AScratchFolderInUseElsewhereIsKeptByAnOpenerThatCannotSeeItsProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process in a new PID namespace";
    InitializeEngine();
    TempDir dir;
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
    const pid_t owner = ::getpid();
    // Opens the book in a child in a new PID namespace; its exit code (77:
    // no namespace can be made here).
    const auto openFromAnotherNamespace = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWPID) != 0)
                ::_exit(77);
            const pid_t inside = ::fork();
            if (inside == 0) {
                int code = 0;
                try {
                    // No process of the scratch folder's ID runs here.
                    if (QUELDAProcessExists(owner))
                        code = 3;
                    auto other = NewStorageSession();
                    OpenFolder(*other, dir.path());
                } catch (...) {
                    code = 2;
                }
                ::_exit(code);
            }
            int status = 0;
            ::waitpid(inside, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string folder;
    {
        TQUELDAScratchDatabase scratch(db, "Kunden");
        CreateKundenTable(scratch.Database(), "Kopie", true);
        const std::set<std::string> made = ScratchFoldersIn(dir.path());
        ASSERT_EQ(made.size(), 1u);
        folder = *made.begin();
        const int code = openFromAnotherNamespace();
        if (code == 77)
            GTEST_SKIP() << "no PID namespace can be made here";
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(std::filesystem::exists(folder + "/Kopie.dat"));
        EXPECT_TRUE(std::filesystem::exists(folder + "/Kopie.idx"));
    }
    // Done with it, its owner took it away.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// A member of the group that shares a book folder (the other user, in a
// forked child) plants a scratch folder whose owner is gone, with its free
// mark, and swaps it with the folder `name` of the book's owner, over and
// over (renameat2 RENAME_EXCHANGE), planting it again whenever an opening
// took it away, until the test closes its pipe. Plants() tells how often it
// was planted so far, Stop() in all.
class TScratchNameSwapper {
public:
    TScratchNameSwapper(const std::string& book, const std::string& dead, const std::string& name)
    {
        int ready[2], stop[2], plantedPipe[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0 || ::pipe2(plantedPipe, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        const std::string mark = ".kvx-owner";
        FPid = ::fork();
        if (FPid == 0) {
            // Only system calls from here on.
            ::close(ready[0]);
            ::close(stop[1]);
            ::close(plantedPipe[0]);
            if (!TakeOtherUsersIDs())
                ::_exit(2);
            const int folder = ::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int planted = -1;
            int plants = 0;
            const int plantedSignal = plantedPipe[1];
            // The mark again, where an opening took it away and no more.
            const auto markPlanted = [&] {
                ::close(::openat(planted, mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            };
            const auto plant = [&] {
                if (::mkdirat(folder, dead.c_str(), 0755) != 0)
                    return;
                ::close(planted);
                planted = ::openat(folder, dead.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                markPlanted();
                ++plants;
                (void)!::write(plantedSignal, "p", 1);
            };
            plant();
            (void)!::write(ready[1], "r", 1);
            for (;;) {
                pollfd p{stop[0], POLLIN, 0};
                if (::poll(&p, 1, 0) != 0) {
                    (void)!::write(ready[1], &plants, sizeof plants);
                    ::_exit(0);
                }
                if (::renameat2(folder, dead.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0 && errno == ENOENT)
                    plant();
                else
                    markPlanted();
            }
        }
        ::close(ready[1]);
        ::close(stop[0]);
        ::close(plantedPipe[1]);
        FStop = stop[1];
        FReport = ready[0];
        FPlanted = plantedPipe[0];
        char c = 0;
        FRunning = ::read(FReport, &c, 1) == 1;
    }
    ~TScratchNameSwapper() { Stop(); }
    TScratchNameSwapper(const TScratchNameSwapper&) = delete;
    TScratchNameSwapper& operator=(const TScratchNameSwapper&) = delete;

    bool Running() const { return FRunning; }
    int Plants()
    {
        char signals[64];
        for (ssize_t n; FPlanted >= 0 && (n = ::read(FPlanted, signals, sizeof signals)) > 0;)
            FPlantsSeen += static_cast<int>(n);
        return FPlantsSeen;
    }
    // How often the dead folder was planted (once at the start, and again
    // after each opening that removed it).
    int Stop()
    {
        if (FStop >= 0)
            ::close(FStop);
        FStop = -1;
        if (FReport >= 0 && ::read(FReport, &FPlants, sizeof FPlants) != sizeof FPlants)
            FPlants = 0;
        if (FReport >= 0)
            ::close(FReport);
        FReport = -1;
        if (FPid > 0)
            ::waitpid(FPid, nullptr, 0);
        FPid = -1;
        if (FPlanted >= 0)
            ::close(FPlanted);
        FPlanted = -1;
        return FPlants;
    }

private:
    pid_t FPid = -1;
    int FStop = -1;
    int FReport = -1;
    int FPlanted = -1;
    int FPlants = 0;
    int FPlantsSeen = 0;
    bool FRunning = false;
};

// A book folder that a group shares (mode 2775, the other user's group): a
// member may rename what lies in it, but cannot empty the owner's folder
// "Briefe" in it. While the member swaps a dead scratch folder of hers with
// "Briefe", the owner (root) opens the book again and again; each opening
// removes the dead scratch folder it finds, and never what was swapped into
// its place: the letter stays.
TEST(ScratchFolders, AFolderSwappedWithADeadScratchFolderIsNeverRemoved)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so it cannot start a child as another user";
    InitializeEngine();
    const OtherUserReachableFolder root("/tmp/kvx-tausch-XXXXXX");
    ASSERT_FALSE(root.path().empty());
    const std::string book = root.path() + "/Buch";
    ASSERT_EQ(::mkdir(book.c_str(), 0755), 0);
    ASSERT_EQ(::chown(book.c_str(), 0, OtherGroupID), 0);
    ASSERT_EQ(::chmod(book.c_str(), 02775), 0);
    ASSERT_EQ(::mkdir((book + "/Briefe").c_str(), 0755), 0);
    writeFile(book + "/Briefe/Brief.odt", "Lieber Hans");
    // The letter's folder, whatever name it has at a moment.
    const int letters = ::open((book + "/Briefe").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(letters, 0);
    const std::string dead = ".kvx-scratch-" + std::to_string(EndedProcess()) + "-1";

    TScratchNameSwapper swapper(book, dead, "Briefe");
    ASSERT_TRUE(swapper.Running());
    // At least this many openings, and more while the swapper (which a
    // busy machine may hardly let run) has not yet seen one of them remove
    // its folder.
    const int openings = LongRunCount(1000, 10000);
    int lost = 0;
    for (int i = 0; (i < openings || swapper.Plants() < 2) && i < 50 * openings && lost == 0; ++i) {
        auto session = NewStorageSession();
        OpenFolder(*session, book);
        struct stat st {};
        if (::fstatat(letters, "Brief.odt", &st, AT_SYMLINK_NOFOLLOW) != 0)
            lost = i + 1;
    }
    // The openings did remove the dead folder (it was planted again).
    EXPECT_GT(swapper.Stop(), 1);
    EXPECT_EQ(lost, 0) << "the letter went at opening " << lost << " of " << openings;
    std::string kept;
    char buffer[64] = {};
    const int letter = ::openat(letters, "Brief.odt", O_RDONLY | O_CLOEXEC);
    if (letter >= 0) {
        kept.assign(buffer, static_cast<std::size_t>(std::max<ssize_t>(0, ::read(letter, buffer, sizeof buffer))));
        ::close(letter);
    }
    EXPECT_EQ(kept, "Lieber Hans");
    ::close(letters);
}

} // namespace
} // namespace kvx::test
