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

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <set>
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
        TQUELDAScratchDatabase scratch(db);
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
        TQUELDAScratchDatabase scratch(db);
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

} // namespace
} // namespace kvx::test
