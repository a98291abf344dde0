// Test support: a second, unprivileged user who plants files in a folder
// that a group shares, for the tests of what the program does with what
// others leave there. A forked child takes the other user's IDs
// (OtherUserID, no supplementary groups) and plants once, or again and
// again until the test tells it to stop (a name swapped in a loop); the
// test process itself stays who it was (root: the one who opens). Only
// for suites that run as root (CanRunAsOtherUser).
#pragma once

#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {

// Runs `step` as the other user again and again in a forked child, from
// the construction (once `prepare` returned true there) until Stop(). The
// child is stopped through a pipe, never by a clock.
class OtherUserLoop {
public:
    explicit OtherUserLoop(const std::function<void()>& step, const std::function<bool()>& prepare = {})
    {
        int ready[2], stop[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            const char report = TakeOtherUsersIDs() && (!prepare || prepare()) ? 'r' : 'x';
            (void)!::write(ready[1], &report, 1);
            if (report != 'r')
                ::_exit(1);
            pollfd told{stop[0], POLLIN, 0};
            for (long rounds = 0;; ++rounds) {
                step();
                // The pipe is asked every 64 rounds: a poll per round would
                // slow the loop that has to meet the other side's steps.
                if (rounds % 64 == 0 && ::poll(&told, 1, 0) != 0)
                    break;
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char report = 0;
        started_ = pid_ > 0 && ::read(ready[0], &report, 1) == 1 && report == 'r';
        ::close(ready[0]);
    }
    ~OtherUserLoop() { Stop(); }
    OtherUserLoop(const OtherUserLoop&) = delete;
    OtherUserLoop& operator=(const OtherUserLoop&) = delete;

    // Whether the child took the other user's IDs and runs its loop.
    bool Started() const { return started_; }
    // Ends the loop and waits for the child; true when it ended by itself.
    bool Stop()
    {
        if (pid_ <= 0)
            return false;
        ::close(stop_);   // the closed pipe reads as told
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool started_ = false;
};

// A folder below /tmp that the other user can reach (this process's own
// temporary folders may be private): made with mkdtemp, mode 0755, and
// removed with what is in it through handles that never follow a link (the
// other user's links go as links).
class ReachableTempDir {
public:
    ReachableTempDir()
    {
        std::string pattern = "/tmp/kvx-geteilt-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr && ::chmod(pattern.c_str(), 0755) == 0)
            path_ = pattern;
    }
    ~ReachableTempDir()
    {
        if (!path_.empty())
            RemoveTree(path_);
    }
    ReachableTempDir(const ReachableTempDir&) = delete;
    ReachableTempDir& operator=(const ReachableTempDir&) = delete;

    bool Made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Makes the folder `name` in it that the group of the other user shares
    // (owner this user, group the other user's, mode 2775), as a forms or
    // exchange folder on a computer of several people is.
    bool MakeSharedFolder(const std::string& name) const
    {
        const std::string folder = file(name);
        return ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), ::geteuid(), OtherGroupID) == 0 &&
               SetModeNoFollow(folder, 02775);
    }

private:
    std::string path_;
};

// An exchange folder "Gruppe/Austausch" that a group shares, whose name the
// other user swaps, as fast as she can, with her link "Gruppe/Umweg" to
// another shared folder "Anderswo" (renameat2 RENAME_EXCHANGE in a loop),
// from Start() until Stop(). A writer that goes by the folder's name ends
// up in either folder, or in none between two of its steps.
class SwappedSharedFolder {
public:
    SwappedSharedFolder()
        : made_(shared_.Made() && shared_.MakeSharedFolder("Gruppe") && shared_.MakeSharedFolder("Gruppe/Austausch") &&
                shared_.MakeSharedFolder("Anderswo"))
    {
    }
    // Whether the folders were made and the other user swaps them.
    bool Start()
    {
        if (!made_)
            return false;
        const std::string folder = Folder(), detour = shared_.file("Gruppe/Umweg"), elsewhere = Elsewhere();
        loop_ = std::make_unique<OtherUserLoop>(
            [folder, detour] { ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, detour.c_str(), RENAME_EXCHANGE); },
            [detour, elsewhere] { return ::symlink(elsewhere.c_str(), detour.c_str()) == 0; });
        return loop_->Started();
    }
    // Ends the swapping; true when the other user's loop ended by itself.
    bool Stop() { return loop_ && loop_->Stop(); }

    // The folder's name as the writers are given it.
    std::string Folder() const { return shared_.file("Gruppe/Austausch"); }
    // After Stop(): the folder itself, under whichever of its two names it
    // stands now.
    std::string RealFolder() const
    {
        struct stat st {};
        return ::lstat(Folder().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? Folder() : shared_.file("Gruppe/Umweg");
    }
    // The other folder, where the link leads.
    std::string Elsewhere() const { return shared_.file("Anderswo"); }

private:
    ReachableTempDir shared_;
    bool made_ = false;
    std::unique_ptr<OtherUserLoop> loop_;
};

} // namespace kvx::test
