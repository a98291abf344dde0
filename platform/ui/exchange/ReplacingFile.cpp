// Temporary file beside the target, synced and renamed over it when complete.
#include "platform/ui/exchange/ReplacingFile.h"

#include "platform/ui/system/FileModes.h"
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

void ReplaceSyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

QString CreateTemporaryBeside(const QString& target, int* descriptor, QString* error)
{
    *descriptor = -1;
    const QFileInfo info(target);
    if (!ReplaceStepAllowed(ReplaceStep::Create, target)) {
        *error = "Die Datei " + target + " kann nicht angelegt werden: " + ReplaceSystemError(ENOSPC);
        return {};
    }
    // mkstemp makes the file new (never through a link) with mode 0600; it
    // gets its final mode only when complete.
    QByteArray pattern = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "Die Datei " + target + " kann nicht angelegt werden: " + ReplaceSystemError(errno);
        return {};
    }
    *descriptor = fd;
    return QFile::decodeName(pattern);
}

void DiscardTemporary(int descriptor, const QString& temporary)
{
    if (descriptor < 0)
        return;
    const QByteArray name = QFile::encodeName(temporary);
    if (!temporary.isEmpty() && NameIsOpenFile(descriptor, name))
        ::unlink(name.constData());
    ::close(descriptor);
}

bool CommitReplacement(int descriptor, const QString& temporary, const QString& target, QString* error)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    errno = 0;
    bool ok = ::fchmod(descriptor, ReplacementMode(target)) == 0 && ReplaceStepAllowed(ReplaceStep::Sync, target) &&
              ::fsync(descriptor) == 0;
    if (!ok) {
        *error = "Die Datei " + target + " kann nicht gespeichert werden: " + ReplaceSystemError(errno ? errno : EIO);
    } else if (!ReplaceStepAllowed(ReplaceStep::Rename, target)) {
        *error = "Die Datei " + target + " kann nicht ersetzt werden: " + ReplaceSystemError(EACCES);
        ok = false;
    } else if (!NameIsOpenFile(descriptor, from)) {
        // Another process took the temporary name away or put something
        // else under it: that is never renamed over the target.
        *error = "Die Datei " + target + " kann nicht ersetzt werden: Die temporäre Datei " + temporary +
                 " wurde von außen verändert.";
        ::close(descriptor);
        return false;
    } else if (::rename(from.constData(), to.constData()) != 0) {
        *error = "Die Datei " + target + " kann nicht ersetzt werden: " + ReplaceSystemError(errno);
        ok = false;
    }
    if (!ok) {
        DiscardTemporary(descriptor, temporary);
        return false;
    }
    ::close(descriptor);
    ReplaceSyncFolder(QFileInfo(target).absolutePath());
    return true;
}

ReplacingFile::ReplacingFile(QString target) : target_(std::move(target)) {}

ReplacingFile::~ReplacingFile()
{
    Discard();
}

bool ReplacingFile::Fail(const QString& what)
{
    LastError = "Die Datei " + target_ + " kann nicht " + what;
    Discard();
    return false;
}

bool ReplacingFile::Open()
{
    Discard();
    temporary_ = CreateTemporaryBeside(target_, &fd_, &LastError);
    size_ = 0;
    return !temporary_.isEmpty();
}

bool ReplacingFile::Write(const QByteArray& bytes)
{
    return Write(bytes.constData(), bytes.size());
}

bool ReplacingFile::Write(const char* data, qint64 size)
{
    if (fd_ < 0)
        return false;
    if (!ReplaceStepAllowed(ReplaceStep::Write, target_))
        return Fail("geschrieben werden: " + ReplaceSystemError(ENOSPC));
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, data + done, size_t(size - done), off_t(size_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail("geschrieben werden: " + ReplaceSystemError(n < 0 ? errno : ENOSPC));
        done += n;
    }
    size_ += size;
    return true;
}

bool ReplacingFile::WriteAt(qint64 offset, const QByteArray& bytes)
{
    if (fd_ < 0)
        return false;
    if (offset < 0 || offset + bytes.size() > size_)
        return Fail("geschrieben werden: Position außerhalb der Datei");
    if (!ReplaceStepAllowed(ReplaceStep::Write, target_))
        return Fail("geschrieben werden: " + ReplaceSystemError(ENOSPC));
    if (::pwrite(fd_, bytes.constData(), size_t(bytes.size()), off_t(offset)) != bytes.size())
        return Fail("geschrieben werden: " + ReplaceSystemError(errno ? errno : EIO));
    return true;
}

bool ReplacingFile::Commit()
{
    if (fd_ < 0)
        return false;
    const int fd = fd_;
    const QString temporary = temporary_;
    fd_ = -1;
    temporary_.clear();
    return CommitReplacement(fd, temporary, target_, &LastError);
}

void ReplacingFile::Discard()
{
    DiscardTemporary(fd_, temporary_);
    fd_ = -1;
    temporary_.clear();
}

} // namespace ui
