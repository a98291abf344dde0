// The user's scratch folder, the process's private folder in it and the
// removal of dead processes' folders.
#include "engine/foundation/files/ProcessFolder.h"

#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/OSProcess.h"
#include "platform/rtl/OwnedFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* ProcessFolderPrefix = "kvx-";
// The user's folder in the shared temporary folder. Not "kvx-" and a number:
// builds that kept their process folders there remove such folders whose
// process is gone.
constexpr const char* UserFolderPrefix = "kvx-user-";

std::mutex& FolderMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The user's scratch folder as this process found it (by process and
// user: a forked child, or one that changed its user, looks again).
struct TUserFolder {
    pid_t Owner = 0;
    uid_t User = 0;
    std::string Native;   // without a trailing delimiter
    bool Fresh = false;   // made under a name nobody could foresee: this process's alone
};

// The folder made by this process (by its ID: a forked child makes its own).
struct TProcessFolder {
    pid_t Owner = 0;
    std::string Native;
    std::string Name;
    std::string FreshParent;   // the user folder, when it is this process's alone
};

TUserFolder& UserFolder()
{
    static TUserFolder folder;
    return folder;
}

TProcessFolder& Made()
{
    static TProcessFolder folder;
    return folder;
}

// The parent folder and the last part of a native path.
std::pair<std::string, std::string> SplitNative(const std::string& native)
{
    const std::size_t slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return {".", native};
    return {slash == 0 ? "/" : native.substr(0, slash), native.substr(slash + 1)};
}

// Removes the folder `name` of the folder open at `parent` with what it
// holds, through one descriptor of it, when it is this user's alone (and,
// with `check`, passes it). True when it went.
bool RemovePrivateFolderAt(int parent, const std::string& name, const std::function<bool(int)>& check = {})
{
    const int folder = rtl::OpenFolderNoFollow(parent, name);
    if (folder < 0)
        return false;
    const bool gone = rtl::FolderPrivateToUser(folder) && (!check || check(folder)) &&
                      rtl::RemoveFolderContents(folder) && rtl::RemoveFolderEntry(parent, name, folder);
    ::close(folder);
    return gone;
}

// Removes the folder at the native path `native` as RemovePrivateFolderAt.
bool RemovePrivateFolder(const std::string& native, const std::function<bool(int)>& check = {})
{
    const auto [parentPath, name] = SplitNative(native);
    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    const bool gone = RemovePrivateFolderAt(parent, name, check);
    ::close(parent);
    return gone;
}

void RemoveOwnFolder()
{
    const TProcessFolder& folder = Made();
    if (folder.Owner != ::getpid() || folder.Native.empty())
        return;
    RemovePrivateFolder(folder.Native);
    if (!folder.FreshParent.empty())
        RemovePrivateFolder(folder.FreshParent, rtl::FolderEmpty);
}

// Makes the folder with mode 0700 unless it exists; true when it is this
// user's alone afterwards (a folder of that name that another user made,
// or that others may enter, is not taken).
bool MakePrivateFolder(const std::string& native)
{
    if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return QUELDAFolderPrivateToUser(native);
}

// Whether a folder may hold the user's scratch folder: a folder that is
// the user's own, or the system's (root's) that others cannot change under
// it (sticky, as /tmp, or not writable by others). A TMPDIR of another user
// (kept across su) or one that is gone is none.
bool UsableParentFolder(const std::string& native)
{
    struct stat st {};
    if (native.empty() || native[0] != '/' || ::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid == ::geteuid())
        return true;
    return st.st_uid == 0 && ((st.st_mode & S_ISVTX) != 0 || (st.st_mode & 022) == 0);
}

// The user's cache folder: XDG_CACHE_HOME when it is a folder of the
// user's own, else ".cache" in the home folder of the user's account (not
// HOME, which su may keep from another user), made with mode 0700 when it
// is not there. Empty when there is none.
std::string UserCacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        struct stat st {};
        if (::stat(cache, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0)
            return cache;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    const std::string home = found->pw_dir;
    struct stat st {};
    if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return {};
    const std::string folder = home + (home.back() == '/' ? ".cache" : "/.cache");
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0)
        return {};
    return folder;
}

// Whether the folder open at `folder` holds "kvx-<process ID>" folders of
// processes that no longer run and nothing else.
bool OnlyDeadProcessFolders(int folder);

// Removes the fresh folders ("kvx-user-<user ID>-XXXXXX", this user's
// alone) in the temporary folder `parent` that processes killed before
// they could remove theirs left: those that hold process folders of dead
// processes and nothing else. An empty one stays (it may be a live
// process's, between its making and its process folder's).
void RemoveDeadFreshFolders(const std::string& parent, const std::string& ownFreshFolder)
{
    const std::string prefix = UserFolderPrefix + std::to_string(::geteuid()) + "-";
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    std::vector<std::string> names;
    rtl::ListFolderAt(folder, names);
    for (const std::string& name : names)
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            parent + "/" + name != ownFreshFolder)
            RemovePrivateFolderAt(folder, name, OnlyDeadProcessFolders);
    ::close(folder);
}

// Finds or makes the user's scratch folder; empty when there is none.
// REQUIRES: FolderMutex() held.
const TUserFolder& FindUserFolder()
{
    TUserFolder& folder = UserFolder();
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    if (folder.Owner == self && folder.User == user && !folder.Native.empty() &&
        QUELDAFolderPrivateToUser(folder.Native))
        return folder;
    folder = {self, user, {}, false};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && QUELDAFolderPrivateToUser(runtime)) {
        std::string native = runtime;
        if (native.back() != '/')
            native += '/';
        native += "kvx";
        if (MakePrivateFolder(native)) {
            folder.Native = native;
            return folder;
        }
    }
    // The system's temporary folder is shared: a folder named by the user
    // ID, or, when another user holds that name, a fresh one. When the
    // temporary folder is gone or not fit (another user's), the user's
    // cache folder serves in the same way; never the current folder.
    std::string tempFolder = kvx::NativePath(GetTempDirectory());
    while (tempFolder.size() > 1 && tempFolder.back() == '/')
        tempFolder.pop_back();
    for (int place = 0; place < 2; ++place) {
        // (The cache folder is looked for, and made, only when needed.)
        const std::string parent = place == 0 ? tempFolder : UserCacheFolder();
        if (!UsableParentFolder(parent))
            continue;
        const std::string own = parent + "/" + UserFolderPrefix + std::to_string(user);
        if (MakePrivateFolder(own)) {
            folder.Native = own;
            return folder;
        }
        std::string pattern = own + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr && QUELDAFolderPrivateToUser(pattern)) {
            folder.Native = pattern;
            folder.Fresh = true;
            return folder;
        }
    }
    return folder;
}

// The process ID a folder name stands for; 0 when it is none of ours.
pid_t OwnerOf(const std::string& name)
{
    const std::string prefix = ProcessFolderPrefix;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    long long value = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || value > 1000000000LL)
            return 0;
        value = value * 10 + (name[i] - '0');
    }
    return value > 0 ? static_cast<pid_t>(value) : 0;
}

bool OnlyDeadProcessFolders(int folder)
{
    std::vector<std::string> names;
    if (!rtl::ListFolderAt(folder, names) || names.empty())
        return false;
    for (const std::string& name : names) {
        const pid_t owner = OwnerOf(name);
        struct stat st {};
        if (owner == 0 || owner == ::getpid() || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || QUELDAProcessExists(owner))
            return false;
    }
    return true;
}

} // namespace

bool QUELDAFolderPrivateToUser(const std::string& nativeFolder)
{
    struct stat st {};
    return ::lstat(nativeFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool QUELDAProcessExists(int processID)
{
    return processID > 0 && (::kill(static_cast<pid_t>(processID), 0) == 0 || errno != ESRCH);
}

int QUELDARemoveDeadProcessFolders(const std::string& parent)
{
    int removed = 0;
    const int folder = ::open(kvx::NativePath(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    std::vector<std::string> names;
    rtl::ListFolderAt(folder, names);
    for (const std::string& name : names) {
        const pid_t owner = OwnerOf(name);
        if (owner != 0 && owner != ::getpid() && !QUELDAProcessExists(owner) && RemovePrivateFolderAt(folder, name))
            ++removed;
    }
    ::close(folder);
    return removed;
}

bool QUELDAInUserTempFolder(const std::string& folder)
{
    std::lock_guard lock(FolderMutex());
    const TUserFolder& user = UserFolder();
    if (user.Owner != ::getpid() || user.Native.empty())
        return false;
    std::string native = kvx::NativePath(folder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return native == user.Native || native.compare(0, user.Native.size() + 1, user.Native + "/") == 0;
}

std::string QUELDAUserTempFolder()
{
    std::lock_guard lock(FolderMutex());
    const TUserFolder& folder = FindUserFolder();
    return folder.Native.empty() ? std::string() : kvx::EngineNameOfNative(folder.Native) + "/";
}

std::string QUELDAProcessTempFolder()
{
    std::lock_guard lock(FolderMutex());
    TProcessFolder& folder = Made();
    const pid_t self = ::getpid();
    if (folder.Owner == self && QUELDAFolderPrivateToUser(folder.Native))
        return folder.Name;
    const TUserFolder& user = FindUserFolder();
    if (user.Native.empty())
        return {};
    const std::string native = user.Native + "/" + ProcessFolderPrefix + std::to_string(self);
    if (!MakePrivateFolder(native))
        return {};
    const std::string parent = kvx::EngineNameOfNative(user.Native) + "/";
    if (!user.Fresh)
        QUELDARemoveDeadProcessFolders(parent);
    RemoveDeadFreshFolders(std::filesystem::path(user.Native).parent_path().string(),
                           user.Fresh ? user.Native : std::string());
    const bool first = folder.Owner == 0;
    folder = {self, native, kvx::EngineNameOfNative(native) + "/", user.Fresh ? user.Native : std::string()};
    // Once per process image: a forked child that makes its own folder has
    // the handler already.
    if (first)
        std::atexit(RemoveOwnFolder);
    return folder.Name;
}
