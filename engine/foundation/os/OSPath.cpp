// Engine file names on this system: code page, delimiter and case-insensitive
// lookup of a name's last part.

#include "engine/foundation/os/OSPath.h"

#include "platform/rtl/Win1252.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace kvx {

std::string NativePath(std::string_view engineName)
{
    std::string path = rtl::Win1252ToUtf8(engineName);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string EngineNameOfNative(std::string_view nativeName)
{
    return rtl::Utf8ToWin1252(nativeName);
}

std::string NativeFolderOf(const std::string& nativePath)
{
    const std::size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return nativePath.substr(0, slash);
}

bool MayBeSameNameIgnoringCase(std::string_view nativeName, std::string_view engineName)
{
    if (engineName.empty())
        return nativeName.empty();
    if (nativeName.size() < engineName.size())
        return false;
    const auto first = static_cast<unsigned char>(nativeName[0]);
    return first >= 0x80 || rtl::UpCase(first) == rtl::UpCase(static_cast<unsigned char>(engineName[0]));
}

std::string ResolveNativePath(std::string_view engineName)
{
    std::string path = NativePath(engineName);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return path;

    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty())
        return path;
    const std::string folder = NativeFolderOf(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return path;

    const std::string wanted = EngineNameOfNative(last);
    std::string best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == ".." || !MayBeSameNameIgnoringCase(candidate, wanted))
            continue;
        if (rtl::SameText(EngineNameOfNative(candidate), wanted) && (best.empty() || candidate < best))
            best = candidate;
    }
    if (best.empty())
        return path;
    return slash == std::string::npos ? best : path.substr(0, slash + 1) + best;
}

bool MatchesFileMask(std::string_view name, std::string_view mask)
{
    if (mask == "*.*")
        mask = "*";
    // Greedy matching with one back-tracking point: the last "*" seen.
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    auto same = [](char a, char b) {
        return rtl::UpCase(static_cast<unsigned char>(a)) == rtl::UpCase(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && same(mask[m], name[n])))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

} // namespace kvx
