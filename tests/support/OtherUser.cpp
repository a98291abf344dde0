// Test support: this test program run again as another user.
#include "tests/support/OtherUser.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Gets test code to run under another user's IDs while the calling process keeps its own. One way
// forks and executes this same program again with a test filter, the child's output coming back
// through a pipe. The other forks and runs a single step, the answer coming back as the exit
// status. What the second program needs to read, such as sanitizer suppression files, is first
// copied into the caller's folder. Both ways need the right to change IDs, and both give up the
// groups before the user, because that right goes with the user ID.
extern char** environ;

namespace kvx::test {
namespace {

// Copies `from` to `to` with `mode`. The folder of `to` may be the other
// user's: whatever stands under the name is removed (a link as a link,
// never followed) and the copy is made new, without following a link, its
// bits set through its own handle. False when it cannot be made.
bool CopyForOtherUser(const std::string& from, const std::string& to, mode_t mode)
{
    ::unlink(to.c_str());
    // The name `to` is already gone here, so `from` must not be the same file.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    std::vector<char> buffer(1 << 20);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A short write ends the copy as a failure; the rest is not retried.
        ok = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
    }
    // Set through fchmod because the umask does not touch it, so 0755 arrives as 0755.
    ok = ok && ::fchmod(out, mode) == 0;
    if (out >= 0)
        ::close(out);
    ::close(in);
    return ok;
}

// The option string with each "suppressions=<file>" naming a copy of the
// file in `folder`. Sanitizer options are separated by ':', ',' or blanks;
// a value in quotes (' or ") holds them as it stands, as a path with a
// blank does.
std::string WithCopiedSuppressions(const std::string& options, const std::string& folder, const std::string& prefix)
{
    const std::string key = "suppressions=";
    const std::string separators = ":, \t\n\r";
    std::string out;
    std::size_t start = 0;
    while (start < options.size()) {
        if (separators.find(options[start]) != std::string::npos) {
            out += options[start++];
            continue;
        }
        std::size_t end = start;
        const std::size_t equals = options.find('=', start);
        // The '=' found may belong to a later option, so no separator may stand before it. In
        // "a:b='x'" the search from 0 finds '=' at 3 but a separator at 1, so "a" is taken as
        // unquoted.
        const bool quoted = equals != std::string::npos && equals + 1 < options.size() &&
                            (options[equals + 1] == '"' || options[equals + 1] == '\'') &&
                            options.find_first_of(separators, start) > equals;
        if (quoted) {
            // An unclosed quote takes the rest of the string.
            const std::size_t close = options.find(options[equals + 1], equals + 2);
            end = close == std::string::npos ? options.size() : close + 1;
        } else {
            end = std::min(options.find_first_of(separators, start), options.size());
        }
        std::string item = options.substr(start, end - start);
        if (item.compare(0, key.size(), key) == 0 && item.size() > key.size()) {
            std::string file = item.substr(key.size());
            if (quoted && file.size() >= 2 && file.back() == file.front())
                file = file.substr(1, file.size() - 2);
            const std::string copy = folder + "/" + prefix + "-" + std::filesystem::path(file).filename().string();
            CopyForOtherUser(file, copy, 0644);
            // Quoted whatever the source had, since the folder's path may hold a separator. With
            // folder /t and prefix LSAN_OPTIONS, suppressions=/a/l.txt becomes
            // suppressions="/t/LSAN_OPTIONS-l.txt"; the prefix keeps equal file names of different
            // variables apart.
            item = key + "\"" + copy + "\"";
        }
        out += item;
        start = end;
    }
    return out;
}

std::string VariableNameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

} // namespace

bool CanRunAsOtherUser()
{
    return ::geteuid() == 0;
}

OtherUserRun RunThisProgramAsOtherUser(const std::string& folder, const std::string& filter,
                                       const std::vector<std::string>& environment)
{
    OtherUserRun run;
    std::error_code ec;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    struct stat st {};
    if (ec || ::stat(program.c_str(), &st) != 0) {
        run.Output = "this test program cannot be found";
        return run;
    }
    // Only the file's own execute bit for others counts. The folders above it need not be open to
    // the other user, as the program is opened here, under the present IDs, and executed through
    // that handle.
    if ((st.st_mode & S_IXOTH) == 0) {
        const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
        CopyForOtherUser(program, copy, 0755);
        program = copy;
    }
    const int executable = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (executable < 0) {
        run.Output = "cannot open " + program + ": " + std::strerror(errno);
        return run;
    }

    // This environment without the user's runtime folder, sanitizer
    // suppressions in the child's folder, then the caller's entries.
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const std::string name = VariableNameOf(entry);
        if (name == "XDG_RUNTIME_DIR")
            continue;
        if (name == "LSAN_OPTIONS" || name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS")
            entry = name + "=" + WithCopiedSuppressions(entry.substr(name.size() + 1), folder, name);
        entries.push_back(entry);
    }
    // The child keeps the temporary folder it is given (TestMain.cpp).
    std::vector<std::string> changes{"KVX_TEST_TMPDIR=given"};
    changes.insert(changes.end(), environment.begin(), environment.end());
    // A change replaces the entry of its name, and one without '=' only removes it: "HOME=/t"
    // sets, "HOME" unsets. The caller's entries come last, so they win over the one above.
    for (const std::string& change : changes) {
        const std::string name = VariableNameOf(change);
        std::erase_if(entries, [&](const std::string& entry) { return VariableNameOf(entry) == name; });
        if (change.find('=') != std::string::npos)
            entries.push_back(change);
    }
    // These pointers lead into the strings of `entries`, which must not change from here on. All
    // the child needs is built before the fork, since it must not allocate.
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argument0 = program;
    std::string argument1 = "--gtest_filter=" + filter;
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    const std::string failure = "the test program could not be started as the other user\n";

    // Both ends close on exec, but the copies made by dup2 on 1 and 2 do not carry that flag and
    // stay open.
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(executable);
        run.Output = "no pipe";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        // The chain stops at the first failure, so the program never starts with the caller's IDs.
        // fexecve returns only when it failed.
        if (::chdir(folder.c_str()) == 0 && ::setgroups(0, nullptr) == 0 &&
            ::setresgid(OtherGroupID, OtherGroupID, OtherGroupID) == 0 &&
            ::setresuid(OtherUserID, OtherUserID, OtherUserID) == 0)
            ::fexecve(executable, argv, envp.data());
        (void)!::write(2, failure.data(), failure.size());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(executable);
    char buffer[4096];
    // Read to the end before waiting: a child with more output than the pipe holds would otherwise
    // block, and the wait with it.
    for (;;) {
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.Output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    int status = 0;
    // A child ended by a signal leaves ExitCode as it was initialised.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.ExitCode = WEXITSTATUS(status);
    return run;
}

// Real, effective and saved IDs all change, so there is no way back: call it in a process that may
// stay the other user.
bool TakeOtherUsersIDs()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(OtherGroupID, OtherGroupID, OtherGroupID) == 0 &&
           ::setresuid(OtherUserID, OtherUserID, OtherUserID) == 0;
}

// A step that throws counts as false. What it changes in memory is lost with the child, and _exit
// runs no exit handlers of the test framework.
bool RunAsOtherUser(const std::function<bool()>& step)
{
    const pid_t child = ::fork();
    if (child == 0) {
        bool ok = false;
        try {
            ok = TakeOtherUsersIDs() && step();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

OtherUserReachableFolder::OtherUserReachableFolder(std::string pattern)
{
    // mkdtemp writes the final name into `pattern`, hence the copy by value, and makes the folder
    // with 0700; the chmod then lets others read and enter it, not write.
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    if (::chmod(pattern.c_str(), 0755) == 0)
        path_ = pattern;
    else
        RemoveTree(pattern);
}

OtherUserReachableFolder::~OtherUserReachableFolder()
{
    if (!path_.empty())
        RemoveTree(path_);
}

} // namespace kvx::test
