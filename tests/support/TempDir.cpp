#include "tests/support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx::test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvx-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
    owner_ = ::getpid();
}

TempDir::~TempDir()
{
    // A forked child that unwinds leaves its parent's folder alone.
    if (owner_ == ::getpid())
        RemoveTree(path_);
}

namespace {

// Removes every entry of the open folder `folder` (a handle this function
// owns and closes); true when all went.
bool RemoveEntriesOf(int folder)
{
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    bool all = true;
    for (const std::string& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        // A folder (or something that cannot be unlinked): its contents
        // first, through a handle that refuses a link.
        const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            all = false;
            continue;
        }
        // A folder left without write or search rights can be emptied
        // once they are back.
        ::fchmod(child, 0700);
        if (!RemoveEntriesOf(child))
            all = false;
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            all = false;
    }
    ::closedir(listing);
    return all;
}

} // namespace

bool RemoveTree(const std::string& path)
{
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return errno == ENOENT || (::unlink(path.c_str()) == 0);
    ::fchmod(folder, 0700);
    const bool all = RemoveEntriesOf(folder);
    return ::rmdir(path.c_str()) == 0 && all;
}

bool SetModeNoFollow(const std::string& path, unsigned mode)
{
    const int handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool set = ::fchmod(handle, static_cast<mode_t>(mode)) == 0;
    ::close(handle);
    return set;
}

void TempDir::clear() const
{
    const int folder = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0 || !RemoveEntriesOf(folder))
        throw std::runtime_error("cannot empty " + path_);
}

std::string TempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& name, const std::string& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + name);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix)
{
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name.starts_with(prefix))
            names.insert(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace kvx::test

namespace kvx::test {

int LongRunCount(int ciCount, int fullCount)
{
    const char* value = std::getenv("KVX_LONG_RUN_STEPS");
    if (value == nullptr || *value == '\0')
        return ciCount;
    if (std::string(value) == "full")
        return fullCount;
    const long n = std::strtol(value, nullptr, 10);
    return n > 0 ? static_cast<int>(std::min<long>(n, 100'000'000)) : ciCount;
}

std::vector<int> SpreadPoints(int writes, int ciCount)
{
    const int count = std::min(writes, LongRunCount(ciCount, 100000));
    std::vector<int> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(std::max(1, i * writes / count));
    return out;
}

} // namespace kvx::test
