// The process's private temporary folder: made on first use below TMPDIR,
// removed when the process ends, and the folders of processes that ended
// without removing theirs (a crash) removed by the next process.
#include "engine/foundation/files/ProcessFolder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// Runs `body` in a child process with TMPDIR set to `tmp`; the child ends
// with exit (its exit handlers run) unless `crash` (then _exit). Returns
// the child's process ID once it has ended.
pid_t RunChild(const std::string& tmp, bool crash, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const int code = body();
        if (crash)
            ::_exit(code);
        std::exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return pid;
}

TEST(ProcessFolder, MadeOnFirstUseGoneAtTheEndAndACrashedOnesFolderRemovedByTheNext)
{
    TempDir tmp;
    const auto folderOf = [&](pid_t pid) { return tmp.path() + "/kvx-" + std::to_string(pid); };

    // A process that ends normally takes its folder and what is in it along.
    const pid_t normal = RunChild(tmp.path(), false, [&] {
        const std::string folder = QUELDAProcessTempFolder();
        if (folder != tmp.path() + "/kvx-" + std::to_string(::getpid()) + "/" || QUELDAProcessTempFolder() != folder)
            return 1;
        std::ofstream(folder + "00001.dat") << "Ergebnis";
        return std::filesystem::is_directory(folder) ? 0 : 2;
    });
    EXPECT_FALSE(std::filesystem::exists(folderOf(normal)));

    // A crashed one leaves it; the next process's first use removes it, and
    // leaves alone what is not a process folder or belongs to a live one.
    const pid_t crashed = RunChild(tmp.path(), true, [&] {
        std::ofstream(QUELDAProcessTempFolder() + "00001.dat") << "Ergebnis";
        return 0;
    });
    ASSERT_TRUE(std::filesystem::exists(folderOf(crashed) + "/00001.dat"));
    std::filesystem::create_directory(tmp.path() + "/kvx-fremd");
    std::filesystem::create_directory(folderOf(::getpid()));
    RunChild(tmp.path(), false, [&] {
        QUELDAProcessTempFolder();
        return std::filesystem::exists(folderOf(crashed)) ? 3 : 0;
    });
    EXPECT_FALSE(std::filesystem::exists(folderOf(crashed)));
    EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/kvx-fremd"));
    EXPECT_TRUE(std::filesystem::exists(folderOf(::getpid())));
}

} // namespace
} // namespace kvx::test
