// The process's private temporary folder: made on first use in the user's
// own scratch folder (never in the temporary folder that all users share),
// removed when the process ends, and the folders of processes that ended
// without removing theirs (a crash) removed by the next process.
#include "engine/foundation/files/ProcessFolder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kvx::test {
namespace {

// Runs `body` in a child process with TMPDIR set to `tmp` and
// XDG_RUNTIME_DIR set to `runtime` (unset when empty); the child ends with
// exit (its exit handlers run) unless `crash` (then _exit). Returns the
// child's process ID once it has ended.
pid_t RunChild(const std::string& tmp, bool crash, const std::function<int()>& body,
               const std::string& runtime = {})
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        if (runtime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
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

// The permission bits of a path itself (not of where a link leads); -1 when
// it is not there.
int ModeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(ProcessFolder, MadeOnFirstUseGoneAtTheEndAndACrashedOnesFolderRemovedByTheNext)
{
    TempDir tmp;
    const std::string user = tmp.path() + "/kvx-user-" + std::to_string(::geteuid());
    const auto folderOf = [&](pid_t pid) { return user + "/kvx-" + std::to_string(pid); };

    // A process that ends normally takes its folder and what is in it along.
    const pid_t normal = RunChild(tmp.path(), false, [&] {
        const std::string folder = QUELDAProcessTempFolder();
        if (folder != folderOf(::getpid()) + "/" || QUELDAProcessTempFolder() != folder)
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
    std::filesystem::create_directory(user + "/kvx-fremd");
    std::filesystem::create_directory(folderOf(::getpid()));
    RunChild(tmp.path(), false, [&] {
        QUELDAProcessTempFolder();
        return std::filesystem::exists(folderOf(crashed)) ? 3 : 0;
    });
    EXPECT_FALSE(std::filesystem::exists(folderOf(crashed)));
    EXPECT_TRUE(std::filesystem::exists(user + "/kvx-fremd"));
    EXPECT_TRUE(std::filesystem::exists(folderOf(::getpid())));
}

// Several users share the system's temporary folder (mode 1777): the
// process's folder lies in a folder that only this user may enter, and
// whatever stands under that folder's name (a link, a folder others may
// write, a file, another user's folder) is passed over for a fresh one,
// never used and never left for the shared folder itself. A usable
// runtime folder of the user's is taken first.
TEST(ProcessFolder, LiesInAFolderOfTheUsersOwnWhateverOthersLeftInTheSharedOne)
{
    struct Situation {
        const char* Name;
        const char* Runtime;   // "": none; "privat": a 0700 folder of the user's; "offen": one of 0755
        const char* Left;      // what lies under the user's name in the shared folder
        const char* Parent;    // where the process's folder lies: "runtime", "eigener", "frisch"
    };
    const Situation situations[] = {
        {"nichts", "", "", "eigener"},
        {"Laufzeitordner", "privat", "", "runtime"},
        {"Laufzeitordner für alle", "offen", "", "eigener"},
        {"Verweis", "", "link", "frisch"},
        {"Ordner für alle", "", "open", "frisch"},
        {"Datei", "", "file", "frisch"},
        {"Ordner eines anderen", "", "foreign", "frisch"},
        {"eigener Ordner von früher", "", "own", "eigener"},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.Name);
        const std::string left = s.Left;
        if (left == "foreign" && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << s.Name << ": only root can leave a folder of another user\n";
            continue;
        }
        TempDir dir;
        const std::string shared = dir.path() + "/tmp";
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const std::string own = shared + "/kvx-user-" + std::to_string(::geteuid());
        const std::string elsewhere = dir.path() + "/anderswo";
        std::filesystem::create_directory(elsewhere);
        ::chmod(elsewhere.c_str(), 0700);
        if (left == "link")
            std::filesystem::create_directory_symlink(elsewhere, own);
        if (left == "open" || left == "foreign" || left == "own")
            std::filesystem::create_directory(own);
        if (left == "open")
            ::chmod(own.c_str(), 0777);
        if (left == "own")
            ::chmod(own.c_str(), 0700);
        if (left == "foreign")
            ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        if (left == "file")
            writeFile(own, "fremd");
        const int leftMode = ModeOf(own);
        std::string runtime;
        if (*s.Runtime != '\0') {
            runtime = dir.path() + "/run";
            std::filesystem::create_directory(runtime);
            ::chmod(runtime.c_str(), std::string(s.Runtime) == "privat" ? 0700 : 0755);
        }

        // The child crashes so that its folder stays to be looked at.
        const std::string report = dir.path() + "/ordner";
        RunChild(shared, true, [&] {
            writeFile(report, QUELDAProcessTempFolder());
            return 0;
        }, runtime);
        const std::string folder = readFile(report);
        ASSERT_FALSE(folder.empty());
        const std::string native = folder.substr(0, folder.size() - 1);
        const std::string parent = std::filesystem::path(native).parent_path().string();
        const std::string expected = s.Parent;
        if (expected == "runtime")
            EXPECT_EQ(parent, runtime + "/kvx");
        else if (expected == "eigener")
            EXPECT_EQ(parent, own);
        else
            EXPECT_EQ(parent.substr(0, own.size() + 1), own + "-") << parent;
        EXPECT_EQ(ModeOf(native), 0700) << native;
        EXPECT_EQ(ModeOf(parent), 0700) << parent;
        if (!left.empty())
            EXPECT_EQ(ModeOf(own), leftMode);   // what another left stays as it was
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        // Only what the child made below this test's folder goes.
        std::error_code ec;
        const auto below = [&](const std::string& folder) {
            return !folder.empty() && native.compare(0, folder.size() + 1, folder + "/") == 0;
        };
        if (below(shared) || below(runtime))
            std::filesystem::remove_all(native, ec);

        // A fresh folder is this process's alone: it goes with the process.
        if (expected == "frisch" && parent.compare(0, own.size() + 1, own + "-") == 0) {
            std::filesystem::remove(parent, ec);
            RunChild(shared, false, [&] { return QUELDAProcessTempFolder().empty() ? 1 : 0; }, runtime);
            std::string names;
            for (const auto& entry : std::filesystem::directory_iterator(shared))
                names += entry.path().filename().string() + " ";
            EXPECT_EQ(names, "kvx-user-" + std::to_string(::geteuid()) + " ");
        }
    }
}

// A fresh folder (made because something else held the user's name in the
// shared folder) is this process's alone and goes with it; a process killed
// before it could remove it leaves it with its temporary tables, and the
// user's next process removes it. Fresh folders that may still be in use
// stay: an empty one (a process between its making and its own folder's),
// one with a live process's folder, and any of another user's name.
TEST(ProcessFolder, AFreshFolderOfAKilledProcessGoesWithTheUsersNextProcess)
{
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 01777), 0);
    const std::string user = tmp.path() + "/kvx-user-" + std::to_string(::geteuid());
    writeFile(user, "fremd");
    const std::string report = tmp.path() + "/ordner";
    const pid_t killed = RunChild(tmp.path(), true, [&] {
        const std::string folder = QUELDAProcessTempFolder();
        writeFile(report, folder);
        std::ofstream(folder + "00001.dat") << "Ergebnis";
        return 0;
    });
    const std::string folder = readFile(report);
    ASSERT_EQ(folder.substr(0, user.size() + 1), user + "-") << folder;
    const std::string fresh = std::filesystem::path(folder.substr(0, folder.size() - 1)).parent_path().string();
    ASSERT_TRUE(std::filesystem::exists(fresh + "/kvx-" + std::to_string(killed) + "/00001.dat"));
    const auto makeFresh = [&](const std::string& name, const std::string& inside) {
        const std::string path = tmp.path() + "/" + name;
        std::filesystem::create_directory(path);
        ::chmod(path.c_str(), 0700);
        if (!inside.empty())
            std::filesystem::create_directory(path + "/" + inside);
        return path;
    };
    const std::string empty = makeFresh("kvx-user-" + std::to_string(::geteuid()) + "-AAAAAA", "");
    const std::string live =
        makeFresh("kvx-user-" + std::to_string(::geteuid()) + "-BBBBBB", "kvx-" + std::to_string(::getpid()));
    const std::string others = makeFresh("kvx-user-" + std::to_string(::geteuid() + 1) + "-CCCCCC",
                                         "kvx-" + std::to_string(killed));

    RunChild(tmp.path(), false, [&] { return QUELDAProcessTempFolder().empty() ? 1 : 0; });
    EXPECT_FALSE(std::filesystem::exists(fresh));
    for (const std::string& stays : {empty, live, others})
        EXPECT_TRUE(std::filesystem::exists(stays)) << stays;
    EXPECT_EQ(readFile(user), "fremd");
}

} // namespace
} // namespace kvx::test
