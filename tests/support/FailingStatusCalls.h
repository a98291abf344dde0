// Test helper: from a point on, every call for a file's status (stat, lstat,
// fstat, fstatat, statx) fails with EIO, also those the code makes straight
// to the system beside the engine's file system layer (the status of an
// opened file, a write permission looked up by name). The kernel's system
// call filter does it, so it is done in a forked child only, which reports
// a short text through a pipe and never returns into the test framework.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {

// Newer systems have no stat and lstat calls of their own.
#ifdef __NR_stat
#define KVX_STAT_CALL __NR_stat
#define KVX_LSTAT_CALL __NR_lstat
#else
#define KVX_STAT_CALL __NR_fstat
#define KVX_LSTAT_CALL __NR_fstat
#endif

// Installs the filter in the calling process (for good). False when the
// system refuses it.
inline bool FailStatusCallsFromNow()
{
    const unsigned int fail = SECCOMP_RET_ERRNO | (static_cast<unsigned int>(EIO) & SECCOMP_RET_DATA);
    const auto is = [](unsigned int nr, unsigned char skip) {
        return sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, skip, 0);
    };
    // The jumps count to the failing return at the end.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned int>(offsetof(seccomp_data, nr))),
        is(KVX_STAT_CALL, 5),
        is(KVX_LSTAT_CALL, 4),
        is(__NR_fstat, 3),
        is(__NR_newfstatat, 2),
        is(__NR_statx, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, fail),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Runs `body` in a forked child and returns the text it returned ("threw"
// when it threw, "died" when the child ended without a report).
inline std::string InChildProcess(const std::function<std::string()>& body)
{
    int up[2];
    if (::pipe(up) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(up[0]);
        std::string report = "threw";
        try {
            report = body();
        } catch (...) {
        }
        std::size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(up[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(up[1]);
    std::string got;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(up[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(up[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return pid > 0 && !got.empty() ? got : "died";
}

} // namespace kvx::test
