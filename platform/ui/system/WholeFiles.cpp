// Files read whole, bounded by a size for their kind: opened once, only a
// regular file read, and never more than the bound plus one byte.
#include "platform/ui/system/WholeFiles.h"

#include "platform/ui/system/SystemError.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ui {

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// The kind as the refusal names it ("die Grenze für ...").
QString WholeFileKindShown(WholeFileKind kind)
{
    switch (kind) {
    case WholeFileKind::Document: return QString::fromUtf8("Texte und Vorlagen");
    case WholeFileKind::Picture: return QString::fromUtf8("Bilder");
    case WholeFileKind::TextModules: return QString::fromUtf8("Textbausteindateien");
    case WholeFileKind::Import: return QString::fromUtf8("Importdateien");
    case WholeFileKind::StoredDocument: return QString::fromUtf8("Dokumente");
    case WholeFileKind::ReportTemplate: return QString::fromUtf8("Druckvorlagen");
    case WholeFileKind::List: return QString::fromUtf8("Wort- und Tabellenlisten");
    case WholeFileKind::Exchange: return QString::fromUtf8("Austauschdateien");
    case WholeFileKind::Archive: return QString::fromUtf8("Archive");
    }
    return {};
}

QString WholeFileShown(const QString& path) { return QDir::toNativeSeparators(path); }

QString WholeFileTooLarge(const QString& path, uid_t owner, qint64 limit, WholeFileKind kind)
{
    return QString::fromUtf8("Die Datei „%1“ (Besitzer: %2) wird nicht gelesen. Sie ist größer als %3, die Grenze "
                             "für %4.")
        .arg(WholeFileShown(path), UserNameOf(owner), ShownByteSize(limit), WholeFileKindShown(kind));
}

// Reads at most limit + 1 bytes from `fd` (opened without blocking); the
// buffer grows with what arrives, so a file whose size says little costs no
// more than it holds. A pipe is waited on until its writer has written or
// closed it. False with errno set on a failed read.
bool ReadBoundedFrom(int fd, qint64 limit, qint64 sizeHint, QByteArray& bytes)
{
    const qint64 most = limit + 1;
    bytes.clear();
    bytes.reserve(qsizetype(std::clamp<qint64>(sizeHint + 1, 0, std::min<qint64>(most, 4 * MiB))));
    std::vector<char> chunk(std::size_t(std::min<qint64>(most, 256 * KiB)));
    while (bytes.size() < most) {
        // A regular file is ready at once; a pipe once its writer came.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        const std::size_t want = std::size_t(std::min<qint64>(qint64(chunk.size()), most - bytes.size()));
        const ssize_t got = ::read(fd, chunk.data(), want);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        if (got == 0)
            break;
        bytes.append(chunk.data(), qsizetype(got));
    }
    return true;
}

} // namespace

qint64 WholeFileLimit(WholeFileKind kind)
{
    switch (kind) {
    case WholeFileKind::Document: return 64 * MiB;
    case WholeFileKind::Picture: return 32 * MiB;
    case WholeFileKind::TextModules: return 16 * MiB;
    case WholeFileKind::Import: return 64 * MiB;
    case WholeFileKind::StoredDocument: return 256 * MiB;
    case WholeFileKind::ReportTemplate: return 16 * MiB;
    case WholeFileKind::List: return 16 * MiB;
    case WholeFileKind::Exchange: return 256 * MiB;
    case WholeFileKind::Archive: return 16 * 1024 * MiB;
    }
    return 16 * MiB;
}

namespace {

QString WholeFileErrorText(const QString& path, int error, const QString& refusal)
{
    if (!refusal.isEmpty())
        return refusal;
    if (error == 0)
        return {};
    QString text = QString::fromUtf8("Die Datei „%1“ kann nicht gelesen werden.").arg(WholeFileShown(path));
    const QString cause = SystemErrorCause(error);
    if (!cause.isEmpty())
        text += " " + cause;
    return text;
}

// The owner a refusal names: the link's where the name is a link (a link
// to a device is its maker's doing, not the device's owner's).
uid_t WholeFileOwner(const QByteArray& native, const struct stat& opened)
{
    struct stat link {};
    if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
        return link.st_uid;
    return opened.st_uid;
}

} // namespace

QString WholeFileRead::ErrorText(const QString& path) const
{
    return WholeFileErrorText(path, error, refusal);
}

CheckedFile::~CheckedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

CheckedFile::CheckedFile(CheckedFile&& other) noexcept
    : error(other.error), refusal(std::move(other.refusal)), fd_(other.fd_), size_(other.size_)
{
    other.fd_ = -1;
}

CheckedFile& CheckedFile::operator=(CheckedFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        error = other.error;
        refusal = std::move(other.refusal);
        other.fd_ = -1;
    }
    return *this;
}

int CheckedFile::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

QByteArray CheckedFile::OpenedName() const
{
    if (fd_ < 0)
        return {};
    const QByteArray name = "/proc/self/fd/" + QByteArray::number(fd_);
    struct stat byName {};
    struct stat opened {};
    if (::stat(name.constData(), &byName) != 0 || ::fstat(fd_, &opened) != 0 || byName.st_dev != opened.st_dev ||
        byName.st_ino != opened.st_ino)
        return {};
    return name;
}

QString CheckedFile::ErrorText(const QString& path) const
{
    return WholeFileErrorText(path, error, refusal);
}

CheckedFile OpenCheckedFile(const QString& path, WholeFileKind kind)
{
    return OpenCheckedFile(path, WholeFileLimit(kind), kind, false);
}

CheckedFile OpenCheckedFile(const QString& path, qint64 limit, WholeFileKind kind, bool ownPipe)
{
    CheckedFile result;
    const QByteArray native = QFile::encodeName(path);
    // Without blocking: a pipe or device planted under the name must not
    // hold the program until someone writes into it.
    const int fd = native.isEmpty() ? -1 : ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.error = native.isEmpty() ? ENOENT : errno;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    if (S_ISDIR(st.st_mode)) {
        result.error = EISDIR;
        ::close(fd);
        return result;
    }
    const bool pipeTaken = ownPipe && S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid();
    if (!pipeTaken && !S_ISREG(st.st_mode)) {
        result.refusal = QString::fromUtf8("Die Datei „%1“ (Besitzer: %2) wird nicht gelesen. Sie ist keine "
                                           "gewöhnliche Datei, sondern ein Gerät oder eine Pipe.")
                             .arg(WholeFileShown(path), UserNameOf(WholeFileOwner(native, st)));
        ::close(fd);
        return result;
    }
    // What the file states it holds is refused before a byte is read; a
    // file that states less than it holds is caught by its reader's bound.
    if (!pipeTaken && st.st_size > limit) {
        result.refusal = WholeFileTooLarge(path, WholeFileOwner(native, st), limit, kind);
        ::close(fd);
        return result;
    }
    result.fd_ = fd;
    result.size_ = pipeTaken ? 0 : qint64(st.st_size);
    return result;
}

WholeFileRead ReadWholeFile(const QString& path, WholeFileKind kind)
{
    return ReadWholeFile(path, WholeFileLimit(kind), kind);
}

WholeFileRead ReadWholeFile(const QString& path, qint64 limit, WholeFileKind kind)
{
    WholeFileRead result;
    limit = std::max<qint64>(limit, 0);
    if (path.startsWith(QLatin1Char(':'))) {
        // The program's own resources: built in, read through Qt.
        QFile resource(path);
        if (!resource.open(QIODevice::ReadOnly)) {
            result.error = ENOENT;
            return result;
        }
        result.bytes = resource.read(limit + 1);
        if (result.bytes.size() > limit) {
            result.bytes.clear();
            result.refusal = WholeFileTooLarge(path, ::geteuid(), limit, kind);
        }
        return result;
    }
    // Only a regular file is read, and a pipe of the user's own (a
    // command's output handed to an import), waited on as it comes.
    CheckedFile file = OpenCheckedFile(path, limit, kind, true);
    if (!file.IsOpen()) {
        result.error = file.error;
        result.refusal = file.refusal;
        return result;
    }
    struct stat st {};
    (void)::fstat(file.Descriptor(), &st);
    // The size the file states is only a hint: what counts is what is read.
    const bool read = ReadBoundedFrom(file.Descriptor(), limit, file.Size(), result.bytes);
    const int code = errno;
    if (!read) {
        result.bytes.clear();
        result.error = code != 0 ? code : EIO;
    } else if (result.bytes.size() > limit) {
        result.bytes.clear();
        result.refusal = WholeFileTooLarge(path, WholeFileOwner(QFile::encodeName(path), st), limit, kind);
    }
    return result;
}

QByteArray ReadWholeFileOrThrow(const QString& path, WholeFileKind kind)
{
    WholeFileRead read = ReadWholeFile(path, kind);
    if (!read.Read())
        throw WholeFileError(read.ErrorText(path).toStdString());
    return std::move(read.bytes);
}

QString UserNameOf(uid_t uid)
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::size_t(hint > 0 ? hint : 16384));
    passwd entry {};
    passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0')
        return QString::number(uid);
    return QString::fromLocal8Bit(found->pw_name);
}

QString ShownByteSize(qint64 bytes)
{
    if (bytes >= MiB && bytes % MiB == 0)
        return QString::fromUtf8("%1 MB").arg(bytes / MiB);
    if (bytes >= KiB && bytes % KiB == 0)
        return QString::fromUtf8("%1 KB").arg(bytes / KiB);
    return QString::fromUtf8("%1 Bytes").arg(bytes);
}

} // namespace ui
