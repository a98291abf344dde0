// Test support: a private temporary folder per test, made with mkdtemp and
// removed afterwards by the process that made it.
// Every test that touches files works below its own TempDir, so tests can
// run in parallel and in any order.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace kvx::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing delimiter.
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Removes everything inside the folder and keeps the folder itself, so
    // that a run of cases starts each case in an empty folder without the
    // folder's name ever being free for someone else to take.
    void clear() const;

private:
    std::string path_;
    int owner_ = 0;  // the process that made it, the only one that removes it
};

// Removes the folder `path` and everything below it without following a
// symbolic link anywhere: each folder is opened with O_NOFOLLOW and its
// entries removed through that handle, so a link planted by whoever may
// write below it (a child run as another user) is removed as a link and
// nothing outside the tree is touched. Returns false when something stayed.
bool RemoveTree(const std::string& path);
// Sets the permission bits of the file or folder `path` through a handle
// opened with O_NOFOLLOW: a symbolic link in its place is refused (false),
// never followed.
bool SetModeNoFollow(const std::string& path, unsigned mode);

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string readFile(const std::string& name);
// Writes (creates or replaces) a whole file.
void writeFile(const std::string& name, const std::string& bytes);
// The names in `folder` that start with `prefix`, sorted.
std::set<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix);

} // namespace kvx::test

namespace kvx::test {

// The count of a seeded long run (random models, damaged files, crash loops):
// ciCount by default, so that the whole suite stays quick on a small
// machine, or the number in the environment variable KVX_LONG_RUN_STEPS
// when a longer run is wanted. "full" gives fullCount, the length the run
// was designed for.
int LongRunCount(int ciCount, int fullCount);

// The kill or failure points of a crash loop over an operation of `writes`
// file writes: LongRunCount(ciCount, all of them) points spread evenly from
// the first write to the last.
std::vector<int> SpreadPoints(int writes, int ciCount);

} // namespace kvx::test
