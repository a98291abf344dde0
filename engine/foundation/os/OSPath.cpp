// Engine file names on this system: code page, delimiter and case-insensitive
// lookup of a name's last part.

#include "engine/foundation/os/OSPath.h"

#include "platform/rtl/Win1252.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace kvx {

namespace {

// A listing's names in their engine form and upper case (the engine's case
// map): two names are the same ignoring case exactly when these are equal.
using FolderNameSet = std::unordered_set<std::string>;

// A folder's listing and what it was taken of; its names' set is made at
// the first look-up by name.
struct KeptListing {
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
    std::shared_ptr<const std::vector<FolderEntry>> Entries;
    std::shared_ptr<const FolderNameSet> Names;
};

constexpr std::size_t MaxKeptListings = 64;
constexpr time_t KeptListingMinimumAge = 2; // seconds after the folder's last change

std::mutex& KeptListingsGuard()
{
    static std::mutex guard;
    return guard;
}

std::map<std::string, KeptListing>& KeptListings()
{
    static auto* kept = new std::map<std::string, KeptListing>(); // lives as long as the process
    return *kept;
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool IsNetworkFolder(const std::string& nativeFolder)
{
    struct statfs fs {};
    if (::statfs(nativeFolder.c_str(), &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x564C:        // NCP
    case 0x5346414FUL:  // AFS
    case 0x47504653UL:  // GPFS
    case 0x0BD00BD0UL:  // Lustre
    case 0x00C36400UL:  // Ceph
        return true;
    default:
        return false;
    }
}

namespace {

// The folder's listing: the kept one while the folder is as it was, else a
// new one (kept when the folder is old enough). With names, the kept
// listing's set of names comes too (made now if it was not yet); a listing
// not kept comes without it.
std::shared_ptr<const std::vector<FolderEntry>> ListingOf(const std::string& nativeFolder,
                                                          std::shared_ptr<const FolderNameSet>* names)
{
    struct stat folder {};
    const bool known = ::stat(nativeFolder.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
    if (known) {
        const std::lock_guard lock(KeptListingsGuard());
        const auto found = KeptListings().find(nativeFolder);
        if (found != KeptListings().end()) {
            KeptListing& kept = found->second;
            if (kept.Device == folder.st_dev && kept.Inode == folder.st_ino && SameTime(kept.Modified, folder.st_mtim)) {
                if (names != nullptr) {
                    if (!kept.Names) {
                        auto made = std::make_shared<FolderNameSet>();
                        made->reserve(kept.Entries->size());
                        for (const FolderEntry& entry : *kept.Entries)
                            made->insert(rtl::UpperCase(EngineNameOfNative(entry.Name)));
                        kept.Names = std::move(made);
                    }
                    *names = kept.Names;
                }
                return kept.Entries;
            }
        }
    }
    // The clock before the listing: a change after it sets a later time.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto entries = std::make_shared<std::vector<FolderEntry>>();
    if (!ActiveFileSystem().ListFolder(nativeFolder, *entries))
        return nullptr;
    if (known && now.tv_sec - folder.st_mtim.tv_sec >= KeptListingMinimumAge && !IsNetworkFolder(nativeFolder)) {
        const std::lock_guard lock(KeptListingsGuard());
        std::map<std::string, KeptListing>& kept = KeptListings();
        if (kept.size() >= MaxKeptListings)
            kept.clear();
        kept[nativeFolder] = {folder.st_dev, folder.st_ino, folder.st_mtim, entries, nullptr};
    }
    return entries;
}

} // namespace

std::shared_ptr<const std::vector<FolderEntry>> FolderEntries(const std::string& nativeFolder)
{
    return ListingOf(nativeFolder, nullptr);
}

std::optional<bool> FolderHasAnyName(const std::string& nativeFolder, std::span<const std::string_view> engineNames)
{
    std::shared_ptr<const FolderNameSet> names;
    const std::shared_ptr<const std::vector<FolderEntry>> entries = ListingOf(nativeFolder, &names);
    if (!entries)
        return std::nullopt;
    if (names) {
        for (const std::string_view wanted : engineNames)
            if (names->count(rtl::UpperCase(wanted)) != 0)
                return true;
        return false;
    }
    // A listing taken just now and not kept: read once, so not worth a set.
    for (const std::string_view wanted : engineNames)
        for (const FolderEntry& entry : *entries)
            if (MayBeSameNameIgnoringCase(entry.Name, wanted) && rtl::SameText(EngineNameOfNative(entry.Name), wanted))
                return true;
    return false;
}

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
    std::string path;
    if (!ResolveNativePathChecked(engineName, path))
        path = NativePath(engineName);
    return path;
}

bool ResolveNativePathChecked(std::string_view engineName, std::string& nativePath)
{
    std::string& path = nativePath;
    path = NativePath(engineName);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return true;

    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty())
        return true;
    const std::shared_ptr<const std::vector<FolderEntry>> entries = FolderEntries(NativeFolderOf(path));
    if (!entries)
        return false;

    const std::string wanted = EngineNameOfNative(last);
    std::string best;
    for (const FolderEntry& entry : *entries) {
        const std::string_view candidate = entry.Name;
        if (!MayBeSameNameIgnoringCase(candidate, wanted))
            continue;
        if (rtl::SameText(EngineNameOfNative(candidate), wanted) && (best.empty() || candidate < best))
            best = candidate;
    }
    if (!best.empty())
        path = slash == std::string::npos ? best : path.substr(0, slash + 1) + best;
    return true;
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
