// Folders of a process's own in places others may write: opened once,
// checked and emptied through their descriptors.
#include "platform/rtl/OwnedFolders.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {
namespace {

// Folders deeper than this inside the one being emptied stay (a descriptor
// is open for each level).
constexpr int MaxRemovalDepth = 32;

// A given `remove` replaces the system call and its answer is taken as it is. Otherwise an entry
// that is already gone counts as removed.
bool RemoveEntry(const RemoveEntryAtCall& remove, int folder, const std::string& name, bool subFolder)
{
    if (remove)
        return remove(folder, name, subFolder);
    return ::unlinkat(folder, name.c_str(), subFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

// Device and inode together identify a file; either alone can repeat.
bool SameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An open-file-description lock over the whole file, without waiting.
bool LockWholeFile(int fd)
{
    // The zeroed start and length mean the whole file, and this kind of lock requires a process id
    // of 0. The lock belongs to the open description: it lasts until the last descriptor of it is
    // closed, also by the end of the process, and it conflicts with a second open in the same
    // process.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// close may overwrite errno, which the callers still report.
void CloseKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

// Works depth first and carries on after a failure, so as much as possible goes; true means that
// nothing but `keep` is left. `self` must describe `folder`, as the entries' owner and device are
// compared with it. `keep` applies to the top level only.
bool RemoveContents(int folder, const struct stat& self, const std::string& keep, const RemoveEntryAtCall& remove,
                    int depth)
{
    std::vector<std::string> names;
    if (!ListFolderAt(folder, names))
        return false;
    // A folder that others may write may hold what they put there: its
    // sub-folders are not entered.
    const bool ownerAlone = (self.st_mode & 022) == 0;
    bool all = true;
    for (const std::string& name : names) {
        if (!keep.empty() && name == keep)
            continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing is as good as removed.
            all = all && errno == ENOENT;
            continue;
        }
        // Links are not followed, so a link to a folder lands here and only the link itself goes.
        if (!S_ISDIR(st.st_mode)) {
            // The call stands before `&& all`, so an earlier failure does not skip it.
            all = RemoveEntry(remove, folder, name, false) && all;
            continue;
        }
        // Stays out of folders of another user, of other mounted file systems and of levels beyond
        // the limit; they remain, and the result is false.
        if (!ownerAlone || st.st_uid != self.st_uid || st.st_dev != self.st_dev || depth >= MaxRemovalDepth) {
            all = false;
            continue;
        }
        const int sub = OpenFolderNoFollow(folder, name);
        struct stat opened {};
        // The name may point elsewhere by the time it is opened, so the opened folder must be the
        // one examined above.
        if (sub < 0 || ::fstat(sub, &opened) != 0 || !SameInode(opened, st)) {
            if (sub >= 0)
                ::close(sub);
            all = false;
            continue;
        }
        const bool emptied = RemoveContents(sub, opened, {}, remove, depth + 1) &&
                             RemoveFolderEntry(folder, name, sub, remove);
        ::close(sub);
        all = all && emptied;
    }
    return all;
}

} // namespace

int OpenFolderNoFollow(int parent, const std::string& name)
{
    // Fails for a link or anything that is not a folder. The caller closes the descriptor, which
    // started programs do not inherit.
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Collects the names before the caller acts on them, so removals do not disturb the reading. On
// false the list may be partial.
bool ListFolderAt(int folder, std::vector<std::string>& names)
{
    names.clear();
    // A descriptor of its own: the directory stream takes it over and
    // keeps its own position.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return false;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        CloseKeepingErrno(own);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

bool RemoveFolderContents(int folder, const std::string& keep, const RemoveEntryAtCall& remove)
{
    struct stat self {};
    if (::fstat(folder, &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    return RemoveContents(folder, self, keep, remove, 0);
}

// `folder` must be an open descriptor of the folder meant. If the name now leads to another one,
// nothing is removed and errno is ESTALE. The system refuses to remove a folder that is not empty.
bool RemoveFolderEntry(int parent, const std::string& name, int folder, const RemoveEntryAtCall& remove)
{
    struct stat self {};
    struct stat there {};
    if (::fstat(folder, &self) != 0 || ::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!SameInode(self, there)) {
        errno = ESTALE;
        return false;
    }
    return RemoveEntry(remove, parent, name, true);
}

int HoldFolderMark(int folder)
{
    // O_EXCL makes an existing mark a failure, so two owners cannot share one. The returned
    // descriptor carries the lock and must stay open as long as the folder is in use.
    const int mark = ::openat(folder, FolderOwnerMark, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0)
        return -1;
    if (!LockWholeFile(mark)) {
        CloseKeepingErrno(mark);
        errno = EAGAIN;
        return -1;
    }
    return mark;
}

// Succeeds only if no live owner holds the lock; the caller then holds it and must close the
// descriptor. It never creates a mark.
int TakeDeadFolderMark(int folder)
{
    struct stat self {};
    if (::fstat(folder, &self) != 0)
        return -1;
    const int mark = ::openat(folder, FolderOwnerMark, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mark < 0)
        return -1;
    struct stat st {};
    // The mark must be a plain file with a single name and the folder's own owner; the lock is
    // tried only after that.
    if (::fstat(mark, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != self.st_uid ||
        !LockWholeFile(mark)) {
        CloseKeepingErrno(mark);
        return -1;
    }
    return mark;
}

bool FolderPrivateToUser(int folder)
{
    struct stat st {};
    // Any right for group or others disqualifies: 0700 passes, 0750 leaves 050 and fails.
    return ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool FolderEmpty(int folder)
{
    std::vector<std::string> names;
    // A folder that cannot be listed counts as not empty.
    return ListFolderAt(folder, names) && names.empty();
}

bool MakeOwnFolder(const std::string& pattern, TOwnFolder& made)
{
    made = {};
    int failure = EEXIST;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // mkdtemp writes the chosen name into its argument, so each attempt needs a fresh copy of
        // the pattern.
        std::string path = pattern;
        // If no folder can be made at all, it gives up at once with mkdtemp's errno; the retries
        // are for folders lost after creation.
        if (::mkdtemp(path.data()) == nullptr)
            return false;
        // Taken only when the name still names a new, empty folder of this
        // user (not one swapped in), and only with its mark held: a clean-up
        // that removed it as empty, or took its mark, in between wins.
        const int folder = OpenFolderNoFollow(AT_FDCWD, path);
        if (folder < 0) {
            failure = errno;
            continue;
        }
        if (!FolderPrivateToUser(folder) || !FolderEmpty(folder)) {
            ::close(folder);
            failure = EEXIST;
            continue;
        }
        const int mark = HoldFolderMark(folder);
        if (mark < 0) {
            failure = errno;
            ::close(folder);
            continue;
        }
        made = {path, folder, mark};
        // The name is compared once more now that the mark is held. If it fails, RemoveOwnFolder
        // releases both descriptors and clears `made` before the next attempt.
        if (OwnFolderInPlace(made))
            return true;
        failure = ESTALE;
        RemoveOwnFolder(made);
    }
    made = {};
    errno = failure;
    return false;
}

bool OwnFolderInPlace(const TOwnFolder& folder)
{
    struct stat self {};
    struct stat there {};
    return folder.Folder >= 0 && ::fstat(folder.Folder, &self) == 0 &&
           ::fstatat(AT_FDCWD, folder.Path.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(self, there);
}

// Closes both descriptors and clears the record whatever happens; true only if the folder itself
// is gone. If emptying fails, the mark may remain but is no longer locked, so RemoveDeadOwnFolders
// can take the folder later.
bool RemoveOwnFolder(TOwnFolder& folder)
{
    bool gone = false;
    if (folder.Folder >= 0) {
        // The mark goes last, while still held: until then no clean-up
        // takes the folder for a dead one.
        const bool emptied = RemoveFolderContents(folder.Folder, FolderOwnerMark) &&
                             ::unlinkat(folder.Folder, FolderOwnerMark, 0) == 0;
        if (folder.Mark >= 0)
            ::close(folder.Mark);
        folder.Mark = -1;
        if (emptied) {
            std::string parent = folder.Path;
            const std::size_t slash = parent.find_last_of('/');
            const std::string name = slash == std::string::npos ? parent : parent.substr(slash + 1);
            // "/tmp/x" splits into "/tmp" and "x", "/x" into "/" and "x", and a bare "x" lies in
            // ".".
            parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
            const int parentFolder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (parentFolder >= 0) {
                // The folder's descriptor is still open here because RemoveFolderEntry compares
                // the name against it.
                gone = RemoveFolderEntry(parentFolder, name, folder.Folder);
                ::close(parentFolder);
            }
        }
        ::close(folder.Folder);
    }
    if (folder.Mark >= 0)
        ::close(folder.Mark);
    folder = {};
    return gone;
}

// Returns how many folders were removed. Folders that cannot be opened, are not private to this
// user or are still in use are passed over silently.
int RemoveDeadOwnFolders(const std::string& parent, const std::function<bool(const std::string&)>& ownName)
{
    const int parentFolder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFolder < 0)
        return 0;
    std::vector<std::string> names;
    ListFolderAt(parentFolder, names);
    int removed = 0;
    for (const std::string& name : names) {
        if (!ownName(name))
            continue;
        const int folder = OpenFolderNoFollow(parentFolder, name);
        if (folder < 0)
            continue;
        if (FolderPrivateToUser(folder)) {
            const int mark = TakeDeadFolderMark(folder);
            // With the mark taken the owner is dead and everything goes, the mark included.
            // Without it only an empty folder goes, such as one whose process ended before making
            // its mark; a live folder contains its mark and so stays.
            if ((mark >= 0 && RemoveFolderContents(folder)) || (mark < 0 && FolderEmpty(folder)))
                removed += RemoveFolderEntry(parentFolder, name, folder) ? 1 : 0;
            // Closed only after the removal, so the lock is held throughout.
            if (mark >= 0)
                ::close(mark);
        }
        ::close(folder);
    }
    ::close(parentFolder);
    return removed;
}

} // namespace rtl
