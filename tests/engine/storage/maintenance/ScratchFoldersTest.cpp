// Scratch folders of maintenance operations: named after their process, gone
// when the operation ends, and those a crashed process left behind removed
// when the database is next opened; those of running processes stay.
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "tests/engine/storage/SessionFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

TEST(ScratchFolders, ACrashedProcesssScratchFolderGoesAtTheNextOpenOfTheDatabase)
{
    InitializeEngine();
    TempDir dir;
    const std::string dead = dir.path() + "/.kvx-scratch-" + std::to_string(EndedProcess()) + "-4711";
    const std::string live = dir.path() + "/.kvx-scratch-" + std::to_string(::getpid()) + "-4712";
    const std::string old = dir.path() + "/.kvx-scratch-47110";
    for (const std::string& folder : {dead, live, old}) {
        std::filesystem::create_directory(folder);
        std::ofstream(folder + "/Kunden.dat") << "Kopie";
    }
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        EXPECT_FALSE(std::filesystem::exists(dead));
        EXPECT_TRUE(std::filesystem::exists(live + "/Kunden.dat"));
        EXPECT_TRUE(std::filesystem::exists(old));

        // An optimise makes its folder and takes it away again.
        CreateKundenTable(db, "Kunden", true);
        TQUELDATableManager* tm = db.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
        AppendRecord(*tm, 1);
        db.CloseTable(tm, false, false, false, false);
        TQUELDACursorDatabaseLink link(db);
        OptimizeTable(link, "Kunden", "", true, 10, {});
    }
    int scratch = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        scratch += entry.path().filename().string().starts_with(".kvx-scratch-") ? 1 : 0;
    EXPECT_EQ(scratch, 2);
}

} // namespace
} // namespace kvx::test
