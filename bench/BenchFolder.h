// The folders of a benchmark run. Every run gets a private folder of its
// own, made with a unique name below TMPDIR (else the system's temporary
// folder), so two runs at once never share a file; it is removed when the
// process that made it ends (a child process that leaves through exit()
// does not remove it). The workloads' folders live inside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace kvxbench {

// The run's private folder, made on first use.
inline const std::filesystem::path& RunFolder()
{
    static const pid_t maker = ::getpid();
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvx-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no private folder below " + std::filesystem::temp_directory_path().string());
        return std::filesystem::path(pattern);
    }();
    static const bool removal = [] {
        std::atexit([] {
            if (::getpid() == maker) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
        return true;
    }();
    (void)removal;
    return folder;
}

// An empty folder `name` inside the run's folder (emptied when it exists).
inline std::string FreshFolder(const std::string& name)
{
    const std::filesystem::path p = RunFolder() / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

// Waits until `folder` has not changed for two seconds. For its first
// seconds after a change (a table made, a journal created and removed) the
// engine lists a folder again per statement, since a change within the same
// second of its time stamp could go unseen; a user's book has settled long
// before. A workload measured right after filling its folder or after a
// data change waits here first, so it measures the settled state.
inline void WaitUntilSettled(const std::string& folder)
{
    constexpr time_t settled = 2; // the engine's minimum age of a kept listing
    for (;;) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return;
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec - st.st_mtim.tv_sec > settled)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace kvxbench
