// The process's private temporary folder and the removal of dead ones.
#include "engine/foundation/files/ProcessFolder.h"

#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/OSProcess.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* ProcessFolderPrefix = "kvx-";

std::mutex& FolderMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The folder made by this process (by its ID: a forked child makes its own).
struct TProcessFolder {
    pid_t Owner = 0;
    std::string Native;
    std::string Name;
};

TProcessFolder& Made()
{
    static TProcessFolder folder;
    return folder;
}

void RemoveOwnFolder()
{
    const TProcessFolder& folder = Made();
    if (folder.Owner != ::getpid() || folder.Native.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(folder.Native, ec);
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

} // namespace

bool QUELDAProcessExists(int processID)
{
    return processID > 0 && (::kill(static_cast<pid_t>(processID), 0) == 0 || errno != ESRCH);
}

int QUELDARemoveDeadProcessFolders(const std::string& parent)
{
    int removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(kvx::NativePath(parent), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const pid_t owner = OwnerOf(it->path().filename().string());
        std::error_code kind;
        if (owner == 0 || owner == ::getpid() || !it->is_directory(kind) || QUELDAProcessExists(owner))
            continue;
        std::error_code gone;
        if (std::filesystem::remove_all(it->path(), gone) > 0 && !gone)
            ++removed;
    }
    return removed;
}

std::string QUELDAProcessTempFolder()
{
    const std::string parent = GetTempDirectory();
    std::lock_guard lock(FolderMutex());
    TProcessFolder& folder = Made();
    const pid_t self = ::getpid();
    if (folder.Owner == self)
        return folder.Name;
    const std::string name = parent + ProcessFolderPrefix + std::to_string(self) + "/";
    const std::string native = kvx::NativePath(name);
    if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST)
        return parent;
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return parent;
    QUELDARemoveDeadProcessFolders(parent);
    const bool first = folder.Owner == 0;
    folder = {self, native, name};
    // Once per process image: a forked child that makes its own folder has
    // the handler already.
    if (first)
        std::atexit(RemoveOwnFolder);
    return name;
}
