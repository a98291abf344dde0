// Test helpers of the kill -9 tests: a step runs in a forked child, which
// either calls the given `reached` function at the moment it is to die (from
// a progress callback or a file call, never after a time), or reports a byte
// and then waits, so the parent can look at what the living child holds
// before it kills it. The parent kills the child with SIGKILL and reaps it.
#pragma once

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {

// True when the child reached the point and was killed there; false when it
// ended first (its work then ran to the end or failed).
inline bool KillChildWhenReached(const std::function<void(const std::function<void()>& reached)>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const int up = pipeFds[1];
        const auto reached = [up] {
            const char c = 'k';
            (void)!::write(up, &c, 1);
            for (;;)
                ::pause();
        };
        try {
            body(reached);
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char c = 0;
    const bool signalled = ::read(pipeFds[0], &c, 1) == 1;
    ::close(pipeFds[0]);
    if (signalled)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return signalled;
}

// A child that runs `body`, reports the byte `body` returns (or 'E' when
// it threw) and then waits to be killed, holding whatever it holds.
class HeldChild {
public:
    explicit HeldChild(const std::function<char()>& body)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipeFds[0]);
            char report = 'E';
            try {
                report = body();
            } catch (...) {
            }
            (void)!::write(pipeFds[1], &report, 1);
            for (;;)
                ::pause();
        }
        ::close(pipeFds[1]);
        fromChild_ = pipeFds[0];
    }
    ~HeldChild() { Kill(); }
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    // The byte the child reported; 0 when it could not be started or died first.
    char Report()
    {
        char c = 0;
        if (fromChild_ >= 0 && ::read(fromChild_, &c, 1) != 1)
            c = 0;
        return c;
    }
    // Kills the child and reaps it. True when the kill ended it (it was
    // still waiting, as it should be).
    bool Kill()
    {
        if (fromChild_ >= 0) {
            ::close(fromChild_);
            fromChild_ = -1;
        }
        if (pid_ <= 0)
            return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
};

} // namespace kvx::test
