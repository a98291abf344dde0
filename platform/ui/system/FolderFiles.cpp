// Files in folders that others may write: folders opened once, files made
// fresh and renamed in relative to them, removal that never follows a link.
#include "platform/ui/system/FolderFiles.h"

#include "platform/ui/system/FileModes.h"
#include "platform/ui/system/SystemError.h"
#include "platform/ui/system/WholeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ui {

// Works on folders through open descriptors, so later steps reach the folder that was opened,
// whatever its name stands for by then. OpenSubFolder is the basic step; the linked, private and
// configured variants add rules about whose link or folder is accepted, and the removal functions
// descend with it. ReplacingSaveFile uses the same helpers: open makes a temporary file beside the
// target, writeData fills it, commit renames it over the target and Drop discards it. Many of the
// helpers leave their reason in errno, so a caller has to read it before the next system call.
FolderHandle::~FolderHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The old folder is closed and the source set to -1, so a descriptor has one owner and is closed
// once. Without the self test, a self-move would close the folder and lose it.
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderHandle OpenFolder(const QString& path)
{
    if (path.isEmpty()) {
        // No system call runs for an empty path, so errno is set by hand for callers that read it.
        errno = ENOENT;
        return FolderHandle();
    }
    // Links are followed here, in the last part of the path too; OpenSubFolder is the one that
    // refuses them.
    return FolderHandle(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

// What stands under `name` in `parent`, when opening it as a folder failed
// with `openError`.
SubFolderState FolderFilesStateOf(int parent, const QByteArray& name, int openError)
{
    struct stat st {};
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // When even looking at the name fails, the error of the open is the more useful one,
        // unless the name is simply gone.
        errno = error == ENOENT ? ENOENT : openError;
        return error == ENOENT ? SubFolderState::Missing : SubFolderState::Failed;
    }
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return SubFolderState::Link;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return SubFolderState::NotAFolder;
    }
    // It is a folder, yet it could not be opened, for instance for lack of rights (EACCES). The
    // look itself succeeded, so the reason comes from the earlier open.
    errno = openError;
    return SubFolderState::Failed;
}

// A name that is one part of a path: no "/", not "." or "..".
bool FolderFilesPlainName(const QByteArray& name)
{
    // A "/" would make the system walk several parts, and O_NOFOLLOW refuses a link only in the
    // last one.
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

} // namespace

// Opens first and finds out what stands there only when that fails, so the usual case costs one
// call. `state` must not be null, `made` may be. With `create`, a missing folder is made and then
// opened in the next round.
FolderHandle OpenSubFolder(int parent, const QByteArray& name, bool create, SubFolderState* state, bool* made)
{
    if (made)
        *made = false;
    if (!FolderFilesPlainName(name)) {
        *state = SubFolderState::Failed;
        errno = EINVAL;
        return FolderHandle();
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            *state = SubFolderState::Opened;
            return FolderHandle(fd);
        }
        // Saved at once, because the look at the name makes a system call of its own.
        const int openError = errno;
        *state = FolderFilesStateOf(parent, name, openError);
        if (*state == SubFolderState::Failed && (openError == ENOTDIR || openError == ELOOP)) {
            // No folder when opened, a folder when looked at: someone swaps
            // the name. Opened again; what keeps changing counts as the link
            // it was.
            *state = SubFolderState::Link;
            errno = ELOOP;
            continue;
        }
        if (*state != SubFolderState::Missing || !create)
            return FolderHandle();
        // The umask cuts 0777 down as usual; OpenPrivateSubFolder narrows the result further.
        if (::mkdirat(parent, name.constData(), 0777) == 0) {
            if (made)
                *made = true;
        } else if (errno != EEXIST) {
            *state = SubFolderState::Failed;
            return FolderHandle();
        }
        // Made here, or by someone else just now: opened as any other (a
        // link that took its place in between is found as a link).
    }
    return FolderHandle();
}

// Accepts a link when this user or root owns it. Anything that is not a link is returned just as
// OpenSubFolder found it.
FolderHandle OpenOwnLinkedFolder(int parent, const QByteArray& name, SubFolderState* state)
{
    FolderHandle folder = OpenSubFolder(parent, name, false, state);
    if (*state != SubFolderState::Link)
        return folder;
    // The link itself, held open: its owner and its target are read from
    // the one that was opened.
    const int link = ::openat(parent, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // The name may have changed since it was seen as a link, so its state is determined anew.
    if (link < 0) {
        *state = FolderFilesStateOf(parent, name, errno);
        return FolderHandle();
    }
    struct stat st {};
    char target[4096];
    ssize_t length = -1;
    // The empty path makes readlinkat read the link behind the descriptor. When the owner is
    // someone else, or the thing is no longer a link, length stays -1 and the result is Link with
    // ELOOP.
    if (::fstat(link, &st) == 0 && S_ISLNK(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0))
        length = ::readlinkat(link, "", target, sizeof target - 1);
    ::close(link);
    if (length <= 0) {
        *state = SubFolderState::Link;
        errno = ELOOP;
        return FolderHandle();
    }
    // readlinkat writes no terminator; the buffer was offered one byte short to leave room for it.
    target[length] = '\0';
    // A relative target counts from the folder the link lies in.
    const int fd = ::openat(parent, target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A link whose target does not exist ends here with ENOENT and counts as Missing, although the
    // link itself is there.
    if (fd < 0) {
        const int error = errno;
        *state = error == ENOENT ? SubFolderState::Missing
                 : error == ENOTDIR ? SubFolderState::NotAFolder
                                    : SubFolderState::Failed;
        errno = error;
        return FolderHandle();
    }
    *state = SubFolderState::Opened;
    return FolderHandle(fd);
}

// Opens or makes the folder and words the refusal for the user. An empty `refusal` goes with an
// open handle; otherwise the handle is closed. A link gets a second chance through
// OpenOwnLinkedFolder, so a state that is still Link afterwards is one that function turned down.
FolderHandle OpenPrivateSubFolder(int parent, const QByteArray& name, const QString& shown, QString* refusal)
{
    refusal->clear();
    const QString folderShown = QDir::toNativeSeparators(shown);
    SubFolderState state = SubFolderState::Failed;
    bool made = false;
    FolderHandle folder = OpenSubFolder(parent, name, true, &state, &made);
    if (state == SubFolderState::Link)
        folder = OpenOwnLinkedFolder(parent, name, &state);
    if (state == SubFolderState::Link) {
        // Looked up again just to name the link's owner; if the name has vanished meanwhile, the
        // text says "unbekannt".
        struct stat planted {};
        const bool known = ::fstatat(parent, name.constData(), &planted, AT_SYMLINK_NOFOLLOW) == 0;
        *refusal = QString::fromUtf8("Der Ordner „%1“ ist eine Verknüpfung (ein symbolischer Link) des Benutzers "
                                     "„%2“ und kein eigener Ordner. Damit nichts durch sie in einen fremden Ordner "
                                     "geschrieben wird, wird dort nichts gespeichert. Bitte lassen Sie die "
                                     "Verknüpfung von dem entfernen, der den Ordner verwaltet.")
                       .arg(folderShown, known ? UserNameOf(planted.st_uid) : QString::fromUtf8("unbekannt"));
        return FolderHandle();
    }
    if (state != SubFolderState::Opened) {
        // Taken before the texts are built, since that work may change errno.
        const int error = errno;
        *refusal = state == SubFolderState::NotAFolder
                       ? QString::fromUtf8("Der Ordner „%1“ kann nicht angelegt werden. An seiner Stelle steht eine "
                                           "Datei.")
                             .arg(folderShown)
                       : QString::fromUtf8("Der Ordner „%1“ kann nicht angelegt werden.").arg(folderShown);
        // The sentence for NotAFolder already gives the cause, so no system text is added to it.
        const QString cause = state == SubFolderState::NotAFolder ? QString() : SystemErrorCause(error);
        if (!cause.isEmpty())
            *refusal += " " + cause;
        return FolderHandle();
    }
    struct stat st {};
    if (::fstat(folder.Descriptor(), &st) != 0) {
        *refusal = QString::fromUtf8("Der Ordner „%1“ kann nicht geprüft werden. %2")
                       .arg(folderShown, SystemErrorCause(errno));
        return FolderHandle();
    }
    // The owner is read from the open descriptor, so the check applies to the very folder that is
    // returned. Root's folders are accepted as well as the user's own.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        *refusal = QString::fromUtf8("Der Ordner „%1“ gehört dem Benutzer „%2“, der alles darin lesen, ändern und "
                                     "entfernen kann. Deshalb wird dort nichts gespeichert. Bitte lassen Sie den "
                                     "Ordner von dem entfernen, der den Ordner verwaltet.")
                       .arg(folderShown, UserNameOf(st.st_uid));
        return FolderHandle();
    }
    // Made now: the user's alone, whatever the umask lets others have.
    if (made)
        ::fchmod(folder.Descriptor(), 0700);
    // A folder that already existed keeps its permission bits; the narrowing to 0700 is for one
    // made in this call.
    return folder;
}

// For code that takes a path instead of a descriptor. Descriptor 7 gives "/proc/self/fd/7/", which
// holds only in this process and only while 7 stays open. The result is empty when the descriptor
// is negative or the path does not lead back to it.
QString PathOfOpenFolder(int folder)
{
    // The system's path of an open descriptor leads to the folder itself,
    // not to whatever its name now names; checked to be so here.
    const QString path = QString::fromLatin1("/proc/self/fd/%1").arg(folder);
    struct stat opened {}, named {};
    // Device and inode number together identify a folder, so both must agree between the
    // descriptor and the path.
    if (folder < 0 || ::fstat(folder, &opened) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return {};
    return path + '/';
}

// Splits off the last part, because that is the one whose link is checked for its owner; links
// further up are followed. "/home/a/books/" is cleaned to "/home/a/books" and becomes the parent
// "/home/a" and the name "books".
FolderHandle OpenConfiguredFolder(const QString& path, SubFolderState* state)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") {
        // The root, or a name that is no folder's own: as named.
        FolderHandle folder = OpenFolder(path);
        *state = folder.IsOpen() ? SubFolderState::Opened : SubFolderState::Failed;
        return folder;
    }
    const FolderHandle parent = OpenFolder(info.path());
    if (!parent.IsOpen()) {
        *state = errno == ENOENT ? SubFolderState::Missing : SubFolderState::Failed;
        return FolderHandle();
    }
    return OpenOwnLinkedFolder(parent.Descriptor(), name, state);
}

// Returns an open descriptor that the caller must close, with the chosen name in `made`, or -1
// with the reason in errno. The stem "a.txt" gives a hidden name such as ".a.txt.Xk3b9Q".
int CreateFreshFileAt(int folder, const QByteArray& stem, QByteArray* made)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = "." + stem + ".";
        // bounded(62) gives 0 to 61, the indexes of the 62 characters. Six of them make about 57
        // billion names, so a clash is rare.
        for (int i = 0; i < 6; ++i)
            name += digits[QRandomGenerator::global()->bounded(62)];
        // O_EXCL fails when anything, even a dangling link, has the name, so the file is a new
        // one. Mode 0600 keeps it from other users while it is being written.
        const int fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *made = name;
            return fd;
        }
        // Only a taken name is worth another draw; other errors do not depend on the name.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// The name is looked at without following it, so a link to the file does not count as the file.
bool NameIsFileAt(int folder, const QByteArray& name, dev_t device, ino_t inode)
{
    struct stat named {};
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == device &&
           named.st_ino == inode;
}

bool NameIsOpenFileAt(int folder, const QByteArray& name, int descriptor)
{
    struct stat own {};
    return ::fstat(descriptor, &own) == 0 && NameIsFileAt(folder, name, own.st_dev, own.st_ino);
}

// Removes the name only when it still stands for the open file; something else found there stays.
// The descriptor must therefore still be open, which also keeps the inode number from being given
// to another file.
bool RemoveOwnFileAt(int folder, const QByteArray& name, int descriptor)
{
    return NameIsOpenFileAt(folder, name, descriptor) && ::unlinkat(folder, name.constData(), 0) == 0;
}

// A regular file of this user passes its bits on, so 0640 stays 0640. In other cases the umask
// decides: with 022, 0666 becomes 0644.
mode_t ReplacementModeAt(int folder, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
        return st.st_mode & 0777;
    return 0666 & ~CurrentUmask();
}

// An empty list can mean an empty folder or a failed listing. errno tells them apart: it is 0
// after a complete listing.
std::vector<QByteArray> FolderEntryNames(int folder)
{
    std::vector<QByteArray> names;
    // A listing of its own: the folder's descriptor keeps its position.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        // fdopendir takes over the descriptor only when it succeeds; after a failure it has to be
        // closed here, without losing the error.
        const int error = errno;
        if (listing >= 0)
            ::close(listing);
        errno = error;
        return names;
    }
    // readdir returns null both at the end and on an error, and only errno shows which it was.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return names;
}

// Syncing a file does not cover its entry in the folder, so a rename needs this call to last
// through a crash.
bool SyncFolder(int folder)
{
    return ::fsync(folder) == 0;
}

// Finds out by trying: a probe file is made, given one byte and removed. The byte matters because
// a full disk may still allow an empty file.
bool FolderTakesNewFile(const QString& path, int* error)
{
    const auto report = [error](int code) {
        if (error)
            *error = code;
        return code == 0;
    };
    SubFolderState state = SubFolderState::Failed;
    const FolderHandle folder = OpenConfiguredFolder(path, &state);
    if (state != SubFolderState::Opened)
        return report(errno != 0 ? errno : EACCES);
    QByteArray name;
    const int fd = CreateFreshFileAt(folder.Descriptor(), "kvx-schreibprobe", &name);
    if (fd < 0)
        return report(errno);
    int code = 0;
    if (::write(fd, "1", 1) != 1)
        code = errno != 0 ? errno : ENOSPC;
    // Has to come before the close, since the name is compared with the open descriptor.
    RemoveOwnFileAt(folder.Descriptor(), name, fd);
    ::close(fd);
    return report(code);
}

namespace {

// Removes the entries of the open folder `folder` (its path for the report:
// `shown`); see RemoveFolderContents.
bool FolderFilesEmpty(int folder, const QString& shown, QString* stayed, int* error)
{
    // The names first, then the removals: the listing's position never
    // meets a folder changed under it.
    errno = 0;
    const std::vector<QByteArray> names = FolderEntryNames(folder);
    // An empty list with errno set means the folder could not be read, so it must not pass for
    // emptied.
    if (names.empty() && errno != 0) {
        if (stayed && stayed->isEmpty()) {
            *stayed = shown;
            *error = errno;
        }
        return false;
    }
    bool all = true;
    for (const QByteArray& name : names) {
        const QString path = shown.isEmpty() ? QFile::decodeName(name) : shown + '/' + QFile::decodeName(name);
        int code = 0;
        // Tried on every entry without asking its type first. It removes files and also links
        // themselves, and fails on a folder, which leads to the branch below.
        if (::unlinkat(folder, name.constData(), 0) == 0)
            continue;
        code = errno;
        if (code == EISDIR || code == EPERM) {
            // A folder (unlink says EISDIR, or EPERM on some systems):
            // emptied through its own descriptor, never a link's target.
            SubFolderState state = SubFolderState::Failed;
            FolderHandle sub = OpenSubFolder(folder, name, false, &state);
            if (state == SubFolderState::Opened) {
                struct stat st {};
                // Without write and search rights the owner cannot remove entries. A folder with
                // 0555 can be opened but not emptied, so it becomes 0755 first.
                if (::fstat(sub.Descriptor(), &st) == 0 && st.st_uid == ::geteuid() &&
                    (st.st_mode & 0700) != 0700)
                    ::fchmod(sub.Descriptor(), (st.st_mode & 07777) | 0700);
                const bool emptied = FolderFilesEmpty(sub.Descriptor(), path, stayed, error);
                if (emptied && ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0)
                    continue;
                // When something inside stayed, the inner call has dealt with the report; 0 keeps
                // this folder from being named in its place.
                code = emptied ? errno : 0;
            } else if (state == SubFolderState::Missing) {
                continue;
            }
        } else if (code == ENOENT) {
            continue;   // gone meanwhile
        }
        // The loop goes on after a failure, so the other entries are still removed, while the
        // report keeps the first obstacle.
        all = false;
        if (stayed && stayed->isEmpty() && code != 0) {
            *stayed = path;
            if (error)
                *error = code;
        }
    }
    return all;
}

} // namespace

// Both out parameters may be null. Locals go down instead, because the recursion tells by an empty
// `stayed` that nothing has been noted yet. Paths in the report are relative to the folder, such
// as "sub/a.txt".
bool RemoveFolderContents(int folder, QString* stayed, int* error)
{
    QString first;
    int code = 0;
    const bool all = FolderFilesEmpty(folder, QString(), &first, &code);
    if (stayed)
        *stayed = first;
    if (error)
        *error = code;
    return all;
}

// Empties the folder `name` and then removes it. A link, a file or a missing name is left alone
// and reported as a failure. Reported paths start with `name`.
bool RemoveTreeAt(int parent, const QByteArray& name, QString* stayed, int* error)
{
    QString first;
    int code = 0;
    SubFolderState state = SubFolderState::Failed;
    const QString shown = QFile::decodeName(name);
    bool all = false;
    {
        // The handle lives in this inner block, so the folder is closed before it is removed.
        FolderHandle folder = OpenSubFolder(parent, name, false, &state);
        if (state == SubFolderState::Opened) {
            struct stat st {};
            if (::fstat(folder.Descriptor(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700)
                ::fchmod(folder.Descriptor(), (st.st_mode & 07777) | 0700);
            all = FolderFilesEmpty(folder.Descriptor(), shown, &first, &code);
        } else {
            first = shown;
            code = errno;
        }
    }
    // Can fail even after a complete emptying, for example when another process has put a new
    // entry there.
    if (all && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0) {
        all = false;
        first = shown;
        code = errno;
    }
    if (stayed)
        *stayed = first;
    if (error)
        *error = code;
    return all;
}

// ------------------------------------------------------------ ReplacingSaveFile

ReplacingSaveFile::ReplacingSaveFile(const QString& fileName, QObject* parent) : QIODevice(parent), name_(fileName)
{
}

// A file that was never committed is discarded and the target keeps its old content.
ReplacingSaveFile::~ReplacingSaveFile()
{
    Drop();
}

// Always returns false, so a caller can report and leave in one statement. `verb` completes the
// German sentence: "angelegt werden" gives "kann nicht angelegt werden".
bool ReplacingSaveFile::Fail(const char* verb, int errorNumber)
{
    error_ = errorNumber;
    QString text = QString::fromUtf8("Die Datei „%1“ kann nicht %2.")
                       .arg(QDir::toNativeSeparators(name_), QString::fromUtf8(verb));
    const QString cause = SystemErrorCause(errorNumber);
    if (!cause.isEmpty())
        text += " " + cause;
    setErrorString(text);
    return false;
}

// Back to the state before open; harmless when nothing is open. The temporary file is removed
// before its descriptor is closed, because the removal compares the two. error_ is left as it is.
void ReplacingSaveFile::Drop()
{
    if (fd_ >= 0) {
        RemoveOwnFileAt(folder_.Descriptor(), temporary_, fd_);
        ::close(fd_);
    }
    fd_ = -1;
    temporary_.clear();
    size_ = 0;
    failed_ = false;
    if (isOpen())
        QIODevice::close();
}

bool ReplacingSaveFile::open(OpenMode mode)
{
    // The content goes into a new, empty file, so there is nothing to read or to append to.
    if (isOpen() || (mode & ReadOnly) || !(mode & WriteOnly) || (mode & Append)) {
        setErrorString(QString::fromUtf8("Die Datei „%1“ kann nur neu geschrieben werden.").arg(name_));
        return false;
    }
    // Clears what an earlier round left, so the size and the failure flag start afresh.
    Drop();
    error_ = 0;
    const QFileInfo info(name_);
    target_ = QFile::encodeName(info.fileName());
    if (target_.isEmpty() || target_ == "." || target_ == "..")
        return Fail("geschrieben werden", EISDIR);
    // Held open until commit, so the temporary file and the rename use the same folder and with it
    // the same file system, which a rename needs.
    folder_ = OpenFolder(info.path());
    if (!folder_.IsOpen())
        return Fail("angelegt werden", errno);
    // A file of that name that the user may not write is not replaced (a
    // link is: it is replaced, never followed).
    struct stat st {};
    if (::fstatat(folder_.Descriptor(), target_.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            return Fail("geschrieben werden", EISDIR);
        // A rename asks for rights on the folder and not on the file, so it would replace a
        // write-protected file without complaint. AT_EACCESS checks with the effective user, as a
        // real write would.
        if (S_ISREG(st.st_mode) && ::faccessat(folder_.Descriptor(), target_.constData(), W_OK, AT_EACCESS) != 0)
            return Fail("geschrieben werden", errno);
    }
    fd_ = CreateFreshFileAt(folder_.Descriptor(), target_, &temporary_);
    if (fd_ < 0)
        return Fail("angelegt werden", errno);
    return QIODevice::open(mode | Unbuffered);
}

qint64 ReplacingSaveFile::readData(char*, qint64)
{
    return -1;
}

qint64 ReplacingSaveFile::writeData(const char* data, qint64 size)
{
    if (fd_ < 0 || failed_)
        return -1;
    // pwrite takes the position explicitly, so seeking needs no call on the descriptor. With
    // position 100 and 50 bytes, a first call that writes 30 is followed by one for 20 bytes at
    // 130, and the end is 150.
    const qint64 at = pos();
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, data + done, std::size_t(size - done), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // From here on further writes are refused and commit gives up, so an incomplete file
            // does not replace the target.
            failed_ = true;
            Fail("geschrieben werden", n < 0 ? errno : ENOSPC);
            return -1;
        }
        done += n;
    }
    // Writing again at an earlier position must not make the size smaller.
    size_ = std::max(size_, at + done);
    return done;
}

// The order matters: mode, sync, check of the name, rename, sync of the folder. Up to the rename
// the target still has its old content, and an error in any of these earlier steps discards the
// new file.
bool ReplacingSaveFile::commit()
{
    if (fd_ < 0 || !isOpen())
        return false;
    if (failed_) {
        // The failed write's message stays.
        Drop();
        return false;
    }
    // Ends writing through the device, while fd_ stays open for the steps below.
    QIODevice::close();
    const int folder = folder_.Descriptor();
    int error = 0;
    const char* verb = "gespeichert werden";
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on an empty file. The mode is set beforehand too, so the file appears under that name with
    // its final rights.
    if (::fchmod(fd_, ReplacementModeAt(folder, target_)) != 0 || ::fsync(fd_) != 0) {
        error = errno;
    } else if (!NameIsOpenFileAt(folder, temporary_, fd_)) {
        // Someone took the written file's name away or put something else
        // there: that is never renamed over the target.
        verb = "ersetzt werden";
        error = EEXIST;
    } else if (::renameat(folder, temporary_.constData(), folder, target_.constData()) != 0) {
        verb = "ersetzt werden";
        error = errno;
    }
    if (error != 0) {
        // `error` was saved above because the calls in Drop can overwrite errno.
        Drop();
        return Fail(verb, error);
    }
    ::close(fd_);
    // The temporary name no longer exists after the rename; with these cleared, a later Drop has
    // nothing to remove.
    fd_ = -1;
    temporary_.clear();
    // The result is not used, since the target has already been replaced and that cannot be taken
    // back.
    SyncFolder(folder);
    return true;
}

// After this, commit returns false until the file is opened again.
void ReplacingSaveFile::cancelWriting()
{
    Drop();
}

} // namespace ui
