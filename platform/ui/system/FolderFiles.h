// Files in folders that others may write (an exchange folder, the shared
// form folder, a book folder of a group, a folder the user chose to save
// in). What the program makes there is made under a fresh name with
// O_EXCL|O_NOFOLLOW and renamed in relative to the folder's descriptor, so
// nothing is written through a link someone put under a name; a folder is
// opened once and what was checked in it is what is acted on (openat,
// renameat, unlinkat, fstatat without following a link), so a name swapped
// between two steps changes nothing. A folder the user chose (a save
// dialog's target) is opened as named, a link in its path followed: that is
// the user's own choice; the program's own folders follow a link under
// their name only where it is the user's or root's (OpenConfiguredFolder).
// UI thread or any one thread.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <sys/types.h>
#include <vector>

namespace ui {

// An open folder's descriptor, closed with the object.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int descriptor) : fd_(descriptor) {}
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    int Descriptor() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The folder `path` as the user or the program's settings name it (links in
// the path followed). Not open, with errno set, when it cannot be opened.
FolderHandle OpenFolder(const QString& path);

// What stood under a name where a folder was expected.
enum class SubFolderState {
    Opened,
    Missing,     // nothing there (and not made)
    Link,        // a symbolic link: never followed
    NotAFolder,  // a file, a pipe, ...
    Failed,      // the system refused (errno)
};

// Opens the folder `name` inside the folder `parent` without following a
// link. With `create` a missing one is made (0777 less the umask) and
// `*made` set. `*state` says what was found.
FolderHandle OpenSubFolder(int parent, const QByteArray& name, bool create, SubFolderState* state,
                           bool* made = nullptr);

// Opens the folder `name` inside `parent` where it may be a link of the
// user's own: a book folder the user placed elsewhere and linked into the
// data folder. Such a link is followed where it belongs to the user or to
// the administrator (root), who set up the user's folders; one that belongs
// to anyone else is not (SubFolderState::Link). The link is held open, its
// owner checked and its target read from it once, so the link that was
// checked is the one followed.
FolderHandle OpenOwnLinkedFolder(int parent, const QByteArray& name, SubFolderState* state);

// A folder of the program's settings (the data folder, the form folder
// inside it): the folders above it opened as named, the folder itself as
// OpenOwnLinkedFolder opens it, so a link someone else put under its name
// is not followed. `*state` says what was found.
FolderHandle OpenConfiguredFolder(const QString& path, SubFolderState* state);

// A folder of the user's own inside `parent` for what is the user's alone
// (a book's backups beside the books): `name` opened without following a
// link (a link of the user's own or root's is followed, as the book folder
// is: OpenOwnLinkedFolder) and made with mode 0700 where missing. Refused
// (not open) where it is a link of another user, or a folder another user
// owns (root aside): whatever its bits, its owner may read, change and take
// away what lies in it. `*refusal` then says why in German, naming the
// folder as `shown` and the owner of the link or folder; also for a file
// in its place or a failed call, with the system's cause.
FolderHandle OpenPrivateSubFolder(int parent, const QByteArray& name, const QString& shown, QString* refusal);

// A path that names the open folder `folder` itself, whatever becomes of
// its name meanwhile ("/proc/self/fd/<n>/"), for calls that take a path
// (the engine's backup): what they make is made in that very folder. Empty
// where the system offers no such path.
QString PathOfOpenFolder(int folder);

// A fresh file in `folder` named ".<stem>.XXXXXX", made with
// O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600 (never through a link, never
// someone else's file); its name in `*made`. -1 with errno when none can be
// made.
int CreateFreshFileAt(int folder, const QByteArray& stem, QByteArray* made);

// Whether `name` in `folder` is (not following a link) the file open as
// `descriptor`.
bool NameIsOpenFileAt(int folder, const QByteArray& name, int descriptor);
// Whether `name` in `folder` is (not following a link) the file with this
// device and inode.
bool NameIsFileAt(int folder, const QByteArray& name, dev_t device, ino_t inode);

// Removes `name` from `folder` only while it is the file open as
// `descriptor`: what someone else put under the name stays.
bool RemoveOwnFileAt(int folder, const QByteArray& name, int descriptor);

// The permission bits for a file written over `name` in `folder` (AT_FDCWD:
// a path): those of the regular file that is there when it is the user's
// own, else 0666 less the umask. A file another user left under the name
// gives it nothing: its bits are that user's choice, not this user's.
mode_t ReplacementModeAt(int folder, const QByteArray& name);

// The names in the folder `folder` ("." and ".." left out); empty with
// errno set when it cannot be read.
std::vector<QByteArray> FolderEntryNames(int folder);

// Syncs the folder; false when it cannot.
bool SyncFolder(int folder);

// Whether a new file can be made in the folder `path` (opened as
// OpenConfiguredFolder opens it): a fresh file of its own is made there,
// written and removed again (only while its name is still its own).
// `*error` gets the system's error number when not.
bool FolderTakesNewFile(const QString& path, int* error = nullptr);

// Removes everything inside the folder `folder` without following a link:
// links and files go as names, sub-folders are emptied through their own
// descriptors and removed. A sub-folder of the user's own without the
// owner's write bit gets it first (the user's read-only copies). Returns
// false when something stayed, with the first name that stayed (relative
// to `folder`) in `*stayed` and its error number in `*error`.
bool RemoveFolderContents(int folder, QString* stayed = nullptr, int* error = nullptr);
// Removes the folder `name` of `parent` with its contents (as above; the
// name itself is never followed). False when it or something in it stayed.
bool RemoveTreeAt(int parent, const QByteArray& name, QString* stayed = nullptr, int* error = nullptr);

// A file written whole over its name, for targets in folders others may
// write: the bytes go to a fresh file beside the target (CreateFreshFileAt)
// and replace the target only on commit(), renamed in relative to the
// folder opened at open(). A link under the target's name is replaced,
// never written through; a replaced file keeps its bits only when it was
// the user's own (ReplacementModeAt). An existing file the user may not
// write is refused, as QSaveFile refuses it. Not reentrant; one writer.
class ReplacingSaveFile : public QIODevice {
public:
    explicit ReplacingSaveFile(const QString& fileName, QObject* parent = nullptr);
    ~ReplacingSaveFile() override;   // drops what was not committed

    QString fileName() const { return name_; }
    // Write-only; false with errorString() in German when the folder cannot
    // be opened, the target may not be written or no file can be made.
    bool open(OpenMode mode) override;
    // Syncs the written file, gives it its bits and renames it over the
    // target; false (the target as it was, the written file gone) when a
    // write failed before or a step fails now.
    bool commit();
    // Drops the written file; the target stays as it was.
    void cancelWriting();
    // The system's error number of the failed step (0: none).
    int SystemErrorNumber() const { return error_; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool Fail(const char* verb, int errorNumber);
    void Drop();

    QString name_;
    FolderHandle folder_;
    QByteArray target_;      // the target's name inside the folder
    QByteArray temporary_;   // the written file's name inside the folder
    int fd_ = -1;
    qint64 size_ = 0;
    int error_ = 0;
    bool failed_ = false;
};

} // namespace ui
