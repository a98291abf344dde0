// Test helper: runs a step in a forked child process that talks to the test
// through two pipes, so tests can check what another process sees of files
// and locks. The child reports one byte, waits for the test's go-ahead, then
// exits; it never returns into the test framework. A test may instead kill it
// while it waits (kill -9 of a process holding files, locks or a transaction).
#pragma once

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {

class ChildProcess {
public:
    // body runs in the child: it returns the byte it reports ('E' when it
    // threw); `hold` runs after the report and the go-ahead, before the child
    // exits (release there).
    explicit ChildProcess(const std::function<char()>& body, const std::function<void()>& hold = {})
    {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            char report = 'E';
            try {
                report = body();
            } catch (...) {
            }
            (void)!::write(up[1], &report, 1);
            char go;
            (void)!::read(down[0], &go, 1);
            if (hold)
                hold();
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        fromChild_ = up[0];
        toChild_ = down[1];
    }
    ~ChildProcess() { Finish(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The byte the child reported; 0 when it died first.
    char Report()
    {
        char c = 0;
        if (fromChild_ >= 0 && ::read(fromChild_, &c, 1) != 1)
            c = 0;
        return c;
    }
    // Lets the child run `hold` and exit; waits for it. True when it exited normally.
    bool Finish()
    {
        if (pid_ <= 0)
            return false;
        const char go = 'g';
        (void)!::write(toChild_, &go, 1);
        ::close(toChild_);
        ::close(fromChild_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Kills the child with SIGKILL while it waits and reaps it. True when the
    // kill ended it (it was still waiting, as it should be).
    bool Kill()
    {
        if (pid_ <= 0)
            return false;
        // Killed before its pipes close: a closed pipe would let it go on and exit.
        ::kill(pid_, SIGKILL);
        ::close(toChild_);
        ::close(fromChild_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
};

} // namespace kvx::test
