// Test support: a private temporary folder per test, removed afterwards.
// Every test that touches files works below its own TempDir, so tests can
// run in parallel and in any order.
#pragma once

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

private:
    std::string path_;
};

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string readFile(const std::string& name);
// Writes (creates or replaces) a whole file.
void writeFile(const std::string& name, const std::string& bytes);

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
