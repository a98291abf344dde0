#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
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
