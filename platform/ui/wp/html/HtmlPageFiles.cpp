// Word-processor layer, HTML reader: reading the files a page names,
// relative to the page's folder through its descriptor (openat with
// O_NOFOLLOW for every part, fstatat before opening and fstat after).
#include "platform/ui/wp/html/HtmlPageFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wp {

namespace {

class HtmlFd {
public:
    explicit HtmlFd(int fd = -1) : fd_(fd) {}
    ~HtmlFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HtmlFd(const HtmlFd&) = delete;
    HtmlFd& operator=(const HtmlFd&) = delete;
    HtmlFd& operator=(HtmlFd&& o) noexcept
    {
        if (this != &o) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A reference as a path: trimmed, a query or fragment left off, "\\" as
// "/", "%xx" decoded. Nullopt for one with a scheme ("http:", "file:",
// "data:", "c:"), an absolute path or a NUL.
std::optional<QString> HtmlReferencePath(const QString& reference)
{
    QString ref = reference.trimmed();
    const qsizetype cut = ref.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        ref.truncate(cut);
    ref.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (ref.startsWith(QLatin1Char('/')))
        return std::nullopt;
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (scheme.match(ref).hasMatch())
        return std::nullopt;
    const QString decoded = QUrl::fromPercentEncoding(ref.toUtf8());
    if (decoded.contains(QChar(0)))
        return std::nullopt;
    return decoded;
}

// Walks `path`'s parts from the folder `parts` names: "." stays, ".."
// goes up. False where it goes above the page's folder. `folder` tells
// whether the path ends in a folder ("a/", "a/.", "a/..", "").
bool HtmlWalk(QStringList& parts, const QString& path, bool& folder)
{
    folder = true;
    for (const QString& p : path.split(QLatin1Char('/'))) {
        folder = true;
        if (p.isEmpty() || p == QLatin1String("."))
            continue;
        if (p == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
            continue;
        }
        parts << p;
        folder = false;
    }
    return true;
}

} // namespace

std::optional<QString> ResolveHtmlReference(const QString& href, const QString& base)
{
    const std::optional<QString> path = HtmlReferencePath(href);
    if (!path || path->isEmpty())
        return std::nullopt;
    // The base first, as a path of its own: the folder it stands in (or
    // names) must lie inside the page's, as everything named from it.
    QStringList parts;
    bool folder = true;
    if (!base.isEmpty()) {
        const std::optional<QString> from = HtmlReferencePath(base);
        if (!from || !HtmlWalk(parts, *from, folder))
            return std::nullopt;
        if (!folder)
            parts.removeLast();   // the naming file itself
    }
    if (!HtmlWalk(parts, *path, folder) || folder || parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1Char('/'));
}

HtmlPageFolder::HtmlPageFolder(const QString& folder)
{
    if (!folder.isEmpty())
        fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

HtmlPageFolder::~HtmlPageFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<QByteArray> HtmlPageFolder::Read(const QString& path, qint64 limit) const
{
    if (fd_ < 0)
        return std::nullopt;
    // Plain names only: a path that ResolveHtmlReference did not make
    // (with "..", ".", an empty part) goes nowhere.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& p : parts)
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            return std::nullopt;
    HtmlFd dir(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0)
        return std::nullopt;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        HtmlFd next(::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return std::nullopt;
        dir = std::move(next);
    }
    const QByteArray name = QFile::encodeName(parts.back());
    // What is there, before opening anything: only a regular file is
    // opened, so no device or pipe is ever opened for a page.
    struct stat before {};
    if (::fstatat(dir.get(), name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
        before.st_size > limit)
        return std::nullopt;
    HtmlFd file(::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return std::nullopt;
    // And what was opened is that file (a name swapped in between is
    // refused), still within the bound.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
        st.st_ino != before.st_ino || st.st_size > limit)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    if (got > limit)
        return std::nullopt;   // grew past the bound while read
    bytes.truncate(got);
    return bytes;
}

} // namespace wp
