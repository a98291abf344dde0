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

bool ReplaceSyncPath(const QString& path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString CreateTemporaryBeside(const QString& target, QString* error)
{
    const QFileInfo info(target);
    if (!ReplaceStepAllowed(ReplaceStep::Create, target)) {
        *error = "Die Datei " + target + " kann nicht angelegt werden: " + ReplaceSystemError(ENOSPC);
        return {};
    }
    QByteArray pattern = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        *error = "Die Datei " + target + " kann nicht angelegt werden: " + ReplaceSystemError(errno);
        return {};
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    return QFile::decodeName(pattern);
}

bool CommitReplacement(const QString& temporary, const QString& target, QString* error)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    bool ok = ReplaceStepAllowed(ReplaceStep::Sync, target) && ReplaceSyncPath(temporary, false);
    if (!ok) {
        *error = "Die Datei " + target + " kann nicht gespeichert werden: " + ReplaceSystemError(errno ? errno : EIO);
    } else if (!ReplaceStepAllowed(ReplaceStep::Rename, target)) {
        *error = "Die Datei " + target + " kann nicht ersetzt werden: " + ReplaceSystemError(EACCES);
        ok = false;
    } else if (::rename(from.constData(), to.constData()) != 0) {
        *error = "Die Datei " + target + " kann nicht ersetzt werden: " + ReplaceSystemError(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(from.constData());
        return false;
    }
    ReplaceSyncPath(QFileInfo(target).absolutePath(), true);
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
    temporary_ = CreateTemporaryBeside(target_, &LastError);
    if (temporary_.isEmpty())
        return false;
    fd_ = ::open(QFile::encodeName(temporary_).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0)
        return Fail("angelegt werden: " + ReplaceSystemError(errno));
    size_ = 0;
    return true;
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
    ::close(fd_);
    fd_ = -1;
    const QString temporary = temporary_;
    temporary_.clear();
    return CommitReplacement(temporary, target_, &LastError);
}

void ReplacingFile::Discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.isEmpty())
        ::unlink(QFile::encodeName(temporary_).constData());
    temporary_.clear();
}

} // namespace ui
