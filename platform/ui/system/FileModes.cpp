// Permission bits of the program's files: the umask, replaced files' modes,
// private folders and files.
#include "platform/ui/system/FileModes.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

mode_t CurrentUmask()
{
    // Linux tells a process its mask in its status file ("Umask:\t0022").
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 077;
    mode_t mask = 077;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = mode_t(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

namespace {

// Opens `path` without following a link; -1 when it is a link or missing.
int FileModesOpenOwn(const QByteArray& path, int flags, struct stat* st)
{
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || st->st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool FileModesRestrict(int fd, const struct stat& st)
{
    const mode_t mode = st.st_mode & 07777;
    const bool ok = (mode & 077) == 0 || ::fchmod(fd, mode & ~mode_t(077)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool KeepFolderPrivate(const QString& path)
{
    // Without a trailing "/", which would make the system follow a link.
    struct stat st {};
    const int fd = FileModesOpenOwn(QFile::encodeName(QDir::cleanPath(path)), O_RDONLY | O_DIRECTORY, &st);
    return fd >= 0 && FileModesRestrict(fd, st);
}

bool KeepFilePrivate(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int created = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created >= 0) {
        ::close(created);
        return true;
    }
    if (errno != EEXIST)
        return false;
    struct stat st {};
    const int fd = FileModesOpenOwn(name, O_RDONLY, &st);
    if (fd < 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    return FileModesRestrict(fd, st);
}

} // namespace ui
