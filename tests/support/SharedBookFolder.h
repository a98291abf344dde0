// Test support: a book folder that a group shares with another user, who
// puts files into it; and a second folder private to this user (root) for
// what the other user must never reach. The other user runs as a child of
// this process with that user's IDs (and none of this process's groups),
// so whatever it leaves in the folder is really that user's. Only root can
// start such a child (CanRunAsOtherUser).
#pragma once

#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {

// Runs `work` in a child process as the user `uid` and group `gid` (no
// supplementary groups); its result is the child's exit code (-1 when the
// child did not end by itself or could not take the IDs). Call it while
// this process holds no engine file open: the child ends with _exit.
inline int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 126;
        if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0) {
            try {
                code = work();
            } catch (...) {
                code = 125;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A third user besides root and the other user, for the cases where one
// member leaves a file that another opens: the system's "daemon".
inline constexpr uid_t ThirdUserID = 1;
inline constexpr gid_t ThirdGroupID = 1;

// The own group of root, the other user or the third user.
inline gid_t GroupOfTestUser(uid_t user)
{
    return user == OtherUserID ? OtherGroupID : user == ThirdUserID ? ThirdGroupID : 0;
}

// RunAsUser as the other user of OtherUser.h: the child's exit code tells
// which step failed.
inline int RunAsOtherUserForExitCode(const std::function<int()>& work)
{
    return RunAsUser(OtherUserID, OtherGroupID, work);
}

// Makes the file `path` as the other user: a sparse file of `size` bytes
// (holes, no disk space), as a member may leave one in a folder a group
// shares. False when it could not be made.
inline bool PlantSparseFileAsOtherUser(const std::string& path, off_t size)
{
    return RunAsOtherUserForExitCode([&] {
               const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
               const bool made = fd >= 0 && ::ftruncate(fd, size) == 0;
               return fd >= 0 && ::close(fd) == 0 && made ? 0 : 1;
           }) == 0;
}

// Below a folder of /tmp that everyone may enter (mode 0755, removed with
// everything in it, without following a link): `Shared`, this user's
// folder of the other user's group with the given mode (02775: the group
// may write; 03775 or 01777: and only the owner of a file may rename or
// delete it), and `Private`, this user's alone (0700).
class TSharedBookFolder {
public:
    explicit TSharedBookFolder(unsigned sharedMode)
    {
        std::string pattern = "/tmp/kvx-geteilt-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        root_ = pattern;
        Shared = root_ + "/Gemeinsam";
        Private = root_ + "/Privat";
        ok_ = ::chmod(root_.c_str(), 0755) == 0 && ::mkdir(Shared.c_str(), 0700) == 0 &&
              ::chown(Shared.c_str(), ::geteuid(), OtherGroupID) == 0 && ::chmod(Shared.c_str(), sharedMode) == 0 &&
              ::mkdir(Private.c_str(), 0700) == 0 && ::chmod(Private.c_str(), 0700) == 0;
    }
    ~TSharedBookFolder()
    {
        if (!root_.empty())
            RemoveTree(root_);
    }
    TSharedBookFolder(const TSharedBookFolder&) = delete;
    TSharedBookFolder& operator=(const TSharedBookFolder&) = delete;

    bool Ok() const { return ok_; }
    std::string SharedFile(const std::string& name) const { return Shared + "/" + name; }
    std::string PrivateFile(const std::string& name) const { return Private + "/" + name; }

    std::string Shared;
    std::string Private;

private:
    std::string root_;
    bool ok_ = false;
};

} // namespace kvx::test
