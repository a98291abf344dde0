// The owner, group and bits of the shared files a user makes in a book's
// folder.
#include "engine/foundation/files/BookSharedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx {

bool BookDataFileStatus(const std::string& nativeFolder, const std::string& dataExtension, struct stat& found)
{
    const int folder = ::open(nativeFolder.empty() ? "." : nativeFolder.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    DIR* dir = ::fdopendir(folder);
    if (dir == nullptr) {
        ::close(folder);
        return false;
    }
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= dataExtension.size() ||
            strcasecmp(name.c_str() + name.size() - dataExtension.size(), dataExtension.c_str()) != 0)
            continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1)
            continue;
        if (!any || ((found.st_mode & 0222) == 0 && (st.st_mode & 0222) != 0)) {
            found = st;
            any = true;
        }
        if ((found.st_mode & 0222) != 0)
            break;
    }
    ::closedir(dir);
    return any;
}

void ShareWithBookWriters(int fd, const std::string& nativeFolder, const std::string& dataExtension)
{
    struct stat data {};
    struct stat made {};
    if (!BookDataFileStatus(nativeFolder, dataExtension, data) || ::fstat(fd, &made) != 0)
        return;
    if (::geteuid() == 0) {
        if (data.st_uid != 0 || data.st_gid != made.st_gid)
            (void)::fchown(fd, data.st_uid, data.st_gid);
    } else if ((data.st_mode & S_IWGRP) != 0 && data.st_gid != made.st_gid) {
        // Refused (EPERM) where this user is no member of the group.
        (void)::fchown(fd, static_cast<uid_t>(-1), data.st_gid);
    }
    mode_t mode = made.st_mode & 07777;
    if ((data.st_mode & S_IWGRP) != 0)
        mode |= S_IRGRP | S_IWGRP;
    if ((data.st_mode & S_IWOTH) != 0)
        mode |= S_IROTH | S_IWOTH;
    // A chown takes the set-ID bits: the bits are set after it.
    (void)::fchmod(fd, mode);
}

} // namespace kvx
