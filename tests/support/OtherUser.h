// Test support: runs this test program again as another, unprivileged user,
// for the cases that check what an ordinary user (not root) meets on a
// computer that several people use. The checkout and its build may be
// private to the user who runs the suite (a clone in a folder of mode 0700):
// what the child needs of them is given to it in a folder it can read.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvx::test {

// The unprivileged user (and group) the tests run children as: "nobody".
inline constexpr uid_t OtherUserID = 65534;
inline constexpr gid_t OtherGroupID = 65534;

// Whether this process may start children as another user (it runs as root).
bool CanRunAsOtherUser();

struct OtherUserRun {
    int ExitCode = -1;   // -1 when the child did not exit by itself
    std::string Output;  // what it wrote to its standard output and error
};

// Runs this test program as OtherUserID/OtherGroupID (no supplementary
// groups) with only the cases of `filter`, in `folder`, which the user must
// be able to enter and read, as its working folder. `environment` holds
// "NAME=value" entries that are added to this process's environment or
// replace a variable of it, and bare "NAME"s that are removed from it;
// XDG_RUNTIME_DIR (this user's) is never passed on. The sanitizers'
// suppression files named in their options are copied into `folder` and
// the options changed to name the copies; the program itself is started
// through a descriptor this process opened, so folders of the path that
// the user may not enter do not stop it, and it is copied into `folder`
// first when its own bits do not let others execute it.
// Returns when the child has ended.
OtherUserRun RunThisProgramAsOtherUser(const std::string& folder, const std::string& filter,
                                       const std::vector<std::string>& environment);

// In a forked child: drops every supplementary group and takes the other
// user's IDs for good; false when that failed (the child must not go on).
bool TakeOtherUsersIDs();
// Runs `step` in a forked child that took the other user's IDs; only
// system calls belong in it (the test process may run threads). True when
// the step returned true.
bool RunAsOtherUser(const std::function<bool()>& step);

// A folder below /tmp that the other user can reach (mode 0755: this
// process's own temporary folders may be private), made with mkdtemp from
// `pattern`, and removed with everything in it without following a link
// (the other user may have put links there). path() is empty when it could
// not be made.
class OtherUserReachableFolder {
public:
    explicit OtherUserReachableFolder(std::string pattern);
    ~OtherUserReachableFolder();
    OtherUserReachableFolder(const OtherUserReachableFolder&) = delete;
    OtherUserReachableFolder& operator=(const OtherUserReachableFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace kvx::test
