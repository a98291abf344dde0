// Test helpers for byte-range locks as other processes see them: the locks
// the system keeps on a file for this process, and which ranges a process of
// its own, through an opening of its own, can lock.
#pragma once

#include "engine/foundation/os/OS.h"
#include "tests/support/ChildProcess.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kvx::test {

// The locks the system holds on the file for this process: the "lock:"
// lines of /proc/self/fdinfo of every descriptor open on it; -1 when the
// file cannot be looked at. /proc/locks is no good here: it is read a page
// at a time over the machine's list of locks, and while other processes
// lock and unlock, a read of it repeats or skips entries.
inline int SystemLocksOn(const std::string& name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return -1;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat target {};
        const std::string fd = entry->d_name;
        if (::stat(("/proc/self/fd/" + fd).c_str(), &target) != 0 || target.st_dev != st.st_dev ||
            target.st_ino != st.st_ino)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);)
            if (line.rfind("lock:", 0) == 0)
                ++count;
    }
    ::closedir(fds);
    return count;
}

// Which of the ranges (at most 8) a child process can lock, one at a time,
// through its own opening of the file: '1' granted, '0' refused. The child
// opens the file anew, so it shares no lock with this process.
inline std::string OthersMayLock(const std::string& name, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges)
{
    ChildProcess child([&] {
        const kvx::OSFileHandle h = OSOpenFile(name, false, false, false, false);
        unsigned bits = 0;
        for (std::size_t i = 0; i < ranges.size() && i < 8; ++i)
            if (h >= 1 && OSLockFile(h, ranges[i].first, ranges[i].second)) {
                bits |= 1u << i;
                OSUnlockFile(h, ranges[i].first, ranges[i].second);
            }
        return static_cast<char>(bits);
    });
    const auto bits = static_cast<unsigned char>(child.Report());
    child.Finish();
    std::string result;
    for (std::size_t i = 0; i < ranges.size() && i < 8; ++i)
        result += (bits >> i) & 1u ? '1' : '0';
    return result;
}

} // namespace kvx::test
