// Test support: the process's file-mode creation mask set for one scope, so
// that a test of the modes the code gives its files does not depend on the
// mask of whoever runs the suite.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace kvx::test {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// The permission bits of `path` (not following a link); -1 when it is missing.
inline int FileModeOf(const char* path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace kvx::test
