// Test helpers for byte-range locks as other processes see them: the locks
// the system keeps on a file (/proc/locks), and which ranges a process of
// its own, through an opening of its own, can lock.
#pragma once

#include "engine/foundation/os/OS.h"
#include "tests/support/ChildProcess.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kvx::test {

// The locks the system holds on the file (lines of /proc/locks); -1 when
// the file cannot be looked at.
inline int SystemLocksOn(const std::string& name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return -1;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream in("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if ((line + " ").find(id) != std::string::npos)
            ++count;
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
