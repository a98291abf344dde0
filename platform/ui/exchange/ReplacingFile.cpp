// Temporary file beside the target, synced and renamed over it when complete.
#include "platform/ui/exchange/ReplacingFile.h"

#include "platform/ui/system/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

// Creating, writing, syncing and renaming each ask this hook before the system call behind them,
// so a refused step takes the same error path as a real failure. While it is empty every step goes
// ahead. It is static: one hook serves all targets in the process, and the target passed to it
// tells them apart.
std::function<bool(ReplaceStep, const QString&)> ReplacingFile::FaultHook;

bool ReplaceStepAllowed(ReplaceStep step, const QString& target)
{
    return !ReplacingFile::FaultHook || ReplacingFile::FaultHook(step, target);
}

namespace {

// What the system reported, in German.
QString ReplaceSystemError(int code)
{
    return SystemErrorCause(code);
}

} // namespace

bool CreateTemporaryBeside(const QString& target, TemporaryBeside* made, QString* error, const FolderHandle* folder)
{
    // Whatever `made` still holds goes first, since the assignments below would overwrite the
    // descriptor and name needed to remove it.
    DiscardTemporary(made);
    if (!ReplaceStepAllowed(ReplaceStep::Create, target)) {
        *error = "Die Datei " + target + " kann nicht angelegt werden: " + ReplaceSystemError(ENOSPC);
        return false;
    }
    const QFileInfo info(target);
    // A folder handed in is duplicated, so both files keep a descriptor of their own and may be
    // closed in either order. A handle that is not open gives -1, and the creation fails below.
    made->folder = folder ? FolderHandle(folder->IsOpen() ? ::fcntl(folder->Descriptor(), F_DUPFD_CLOEXEC, 0) : -1)
                          : OpenFolder(info.absolutePath());
    made->target = QFile::encodeName(info.fileName());
    // Made new (never through a link) with mode 0600; it gets its final mode
    // only when complete.
    const int fd = made->folder.IsOpen() ? CreateFreshFileAt(made->folder.Descriptor(), made->target, &made->name) : -1;
    if (fd < 0) {
        *error = "Die Datei " + target + " kann nicht angelegt werden: " + ReplaceSystemError(errno);
        made->folder = FolderHandle();
        return false;
    }
    made->descriptor = fd;
    made->path = info.absolutePath() + "/" + QFile::decodeName(made->name);
    return true;
}

void DiscardTemporary(TemporaryBeside* made)
{
    // The file is removed while its descriptor is still open, because the name is compared with
    // that descriptor before anything is deleted. Calling this on an empty struct changes nothing.
    if (made->descriptor >= 0) {
        RemoveOwnFileAt(made->folder.Descriptor(), made->name, made->descriptor);
        ::close(made->descriptor);
    }
    *made = TemporaryBeside();
}

bool CommitReplacement(TemporaryBeside* made, const QString& target, QString* error)
{
    // With nothing open the call fails without touching `error`, so the reason for an earlier
    // failed write stays readable.
    if (!made->IsOpen())
        return false;
    const int folder = made->folder.Descriptor();
    const int descriptor = made->descriptor;
    // A refusal by the hook sets no errno. Starting from zero makes it show as EIO instead of some
    // older, unrelated error.
    errno = 0;
    // The final mode is set before the sync, so that the sync comes after the last change to the
    // file. The rename follows only when both have succeeded; otherwise a crash could leave the
    // target's name on incomplete contents.
    bool ok = ::fchmod(descriptor, ReplacementModeAt(folder, made->target)) == 0 &&
              ReplaceStepAllowed(ReplaceStep::Sync, target) && ::fsync(descriptor) == 0;
    if (!ok) {
        *error = "Die Datei " + target + " kann nicht gespeichert werden: " + ReplaceSystemError(errno ? errno : EIO);
    } else if (!ReplaceStepAllowed(ReplaceStep::Rename, target)) {
        *error = "Die Datei " + target + " kann nicht ersetzt werden: " + ReplaceSystemError(EACCES);
        ok = false;
    } else if (!NameIsOpenFileAt(folder, made->name, descriptor)) {
        // Another process took the temporary name away or put something
        // else under it: that is never renamed over the target.
        *error = "Die Datei " + target + " kann nicht ersetzt werden: Die temporäre Datei " + made->path +
                 " wurde von außen verändert.";
        ::close(descriptor);
        *made = TemporaryBeside();
        return false;
    } else if (::renameat(folder, made->name.constData(), folder, made->target.constData()) != 0) {
        *error = "Die Datei " + target + " kann nicht ersetzt werden: " + ReplaceSystemError(errno);
        ok = false;
    }
    if (!ok) {
        DiscardTemporary(made);
        return false;
    }
    ::close(descriptor);
    // The rename lives in the folder's own data, so the folder is synced too. This needs the
    // folder's descriptor and therefore comes before `made` is reset.
    SyncFolder(folder);
    *made = TemporaryBeside();
    return true;
}

ReplacingFile::ReplacingFile(QString target) : target_(std::move(target)) {}

ReplacingFile::~ReplacingFile()
{
    Discard();
}

// Ends the whole replacement, not just one call: with the temporary file gone, later writes and
// Commit return false and leave this LastError in place.
bool ReplacingFile::Fail(const QString& what)
{
    LastError = "Die Datei " + target_ + " kann nicht " + what;
    Discard();
    return false;
}

bool ReplacingFile::Open()
{
    Discard();
    size_ = 0;
    return CreateTemporaryBeside(target_, &temporary_, &LastError);
}

bool ReplacingFile::OpenBeside(const ReplacingFile& other)
{
    Discard();
    size_ = 0;
    return CreateTemporaryBeside(target_, &temporary_, &LastError, &other.temporary_.folder);
}

bool ReplacingFile::Write(const QByteArray& bytes)
{
    return Write(bytes.constData(), bytes.size());
}

// Appends at `size_` with explicit offsets, so a WriteAt in between does not move the append
// position.
bool ReplacingFile::Write(const char* data, qint64 size)
{
    const int fd = temporary_.descriptor;
    if (fd < 0)
        return false;
    if (!ReplaceStepAllowed(ReplaceStep::Write, target_))
        return Fail("geschrieben werden: " + ReplaceSystemError(ENOSPC));
    qint64 done = 0;
    while (done < size) {
        // One call may write only part. With `size_` 100 and 50 bytes to add, a first result of 20
        // makes the next call write 30 bytes at offset 120.
        const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), off_t(size_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as a full disk; going round again could loop forever.
        if (n <= 0)
            return Fail("geschrieben werden: " + ReplaceSystemError(n < 0 ? errno : ENOSPC));
        done += n;
    }
    size_ += size;
    return true;
}

bool ReplacingFile::WriteAt(qint64 offset, const QByteArray& bytes)
{
    if (!temporary_.IsOpen())
        return false;
    // Only bytes already appended can be overwritten: in a file of 32 bytes, 4 bytes at offset 28
    // fit, but at 30 they fail and discard the file.
    if (offset < 0 || offset + bytes.size() > size_)
        return Fail("geschrieben werden: Position außerhalb der Datei");
    if (!ReplaceStepAllowed(ReplaceStep::Write, target_))
        return Fail("geschrieben werden: " + ReplaceSystemError(ENOSPC));
    if (::pwrite(temporary_.descriptor, bytes.constData(), size_t(bytes.size()), off_t(offset)) != bytes.size())
        return Fail("geschrieben werden: " + ReplaceSystemError(errno ? errno : EIO));
    return true;
}

bool ReplacingFile::Commit()
{
    return CommitReplacement(&temporary_, target_, &LastError);
}

void ReplacingFile::Discard()
{
    DiscardTemporary(&temporary_);
}

} // namespace ui
