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
    }
    return 16 * MiB;
}

QString WholeFileRead::ErrorText(const QString& path) const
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
    const QByteArray native = QFile::encodeName(path);
    // Without blocking: a pipe or device planted under the name must not
    // hold the program until someone writes into it. Only a regular file is
    // read, and a pipe of the user's own (a command's output handed to an
    // import), waited on as it comes.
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
    const bool ownPipe = S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid();
    if (!ownPipe && !S_ISREG(st.st_mode)) {
        result.refusal = QString::fromUtf8("Die Datei „%1“ (Besitzer: %2) wird nicht gelesen. Sie ist keine "
                                           "gewöhnliche Datei, sondern ein Gerät oder eine Pipe.")
                             .arg(WholeFileShown(path), UserNameOf(st.st_uid));
        ::close(fd);
        return result;
    }
    // The size the file states is only a hint: what counts is what is read.
    const bool read = ReadBoundedFrom(fd, limit, ownPipe ? 0 : qint64(st.st_size), result.bytes);
    const int code = errno;
    ::close(fd);
    if (!read) {
        result.bytes.clear();
        result.error = code != 0 ? code : EIO;
    } else if (result.bytes.size() > limit) {
        result.bytes.clear();
        result.refusal = WholeFileTooLarge(path, st.st_uid, limit, kind);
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
