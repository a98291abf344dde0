// Test helper of the kill -9 tests: a step runs in a forked child, which
// calls the given `reached` function at the moment it is to die (from a
// progress callback or a file call, never after a time). The parent kills the
// child with SIGKILL and reaps it. (A child that reports a byte and waits to
// be killed, holding what it holds, is tests/support/ChildProcess.h.)
#pragma once

#include "engine/foundation/os/OSFile.h"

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
        // What the child wrote before its death reaches the disk as it would.
        kvx::SetDiskSyncs(true);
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

} // namespace kvx::test
