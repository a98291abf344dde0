// ZIP archives over libzip: reading, checked and staged unpacking, writing
// through a temporary file with progress, cancel and read-back test.
#include "platform/ui/files/ZipArchive.h"

#include "platform/ui/system/WholeFiles.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/system/FileModes.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

using ZipEntryFile = std::unique_ptr<zip_file_t, int (*)(zip_file_t*)>;

[[noreturn]] void ZipFail(const QString& text)
{
    throw rtl::Exception(text.toStdString());
}

// "<what> „<path>“ kann nicht <verb>." with what the system reported.
[[noreturn]] void ZipFailPath(const char* what, const QString& path, const char* verb, int errorNumber)
{
    QString text = QString::fromUtf8("%1 „%2“ kann nicht %3.")
                       .arg(QString::fromUtf8(what), QDir::toNativeSeparators(path), QString::fromUtf8(verb));
    const QString cause = SystemErrorCause(errorNumber);
    if (!cause.isEmpty())
        text += " " + cause;
    ZipFail(text);
}

QString ZipEntryName(::zip* archive, zip_uint64_t index)
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    QString name = raw ? QString::fromUtf8(raw) : QString();
    name.replace('\\', '/');
    return name;
}

// An open-file-description write lock over the whole file, without
// waiting; false when another opening holds a lock on it.
bool ZipLockWhole(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

int ZipPercent(qint64 done, qint64 total)
{
    if (total <= 0)
        return 100;
    return int(std::clamp<qint64>(done * 100 / total, 0, 100));
}

// Why the folder `shown` cannot take unpacked files, in German.
QString ZipFolderRefusal(const QString& shown, SubFolderState state, int errorNumber)
{
    const QString folder = QDir::toNativeSeparators(shown);
    switch (state) {
    case SubFolderState::Link:
        return QString::fromUtf8("Der Ordner „%1“ ist eine Verknüpfung (ein symbolischer Link) und kein eigener "
                                 "Ordner. Damit nichts durch sie an einen anderen Ort geschrieben wird, wird dort "
                                 "nichts ausgepackt. Bitte lassen Sie die Verknüpfung von dem entfernen, der den "
                                 "Ordner verwaltet.")
            .arg(folder);
    case SubFolderState::NotAFolder:
        return QString::fromUtf8("Der Ordner „%1“ kann nicht angelegt werden. An seiner Stelle steht eine Datei.")
            .arg(folder);
    default: {
        QString text = QString::fromUtf8("Der Ordner „%1“ kann nicht angelegt werden.").arg(folder);
        const QString cause = SystemErrorCause(errorNumber);
        if (!cause.isEmpty())
            text += " " + cause;
        return text;
    }
    }
}

// The folders of one unpacking run. The target folder is opened as the
// program names it; every folder below it once, without following a link,
// and made where missing. Files go in relative to these descriptors, so a
// folder swapped for a link between two steps changes nothing.
class ZipTargetFolders {
public:
    // `ownLinkedTop`: a folder right below the target that is a link of the
    // user's own is followed (a book folder the user placed elsewhere).
    ZipTargetFolders(const QString& root, bool ownLinkedTop)
        : root_(QDir::cleanPath(root)), ownLinkedTop_(ownLinkedTop)
    {
        SubFolderState state = SubFolderState::Failed;
        FolderHandle folder = OpenConfiguredFolder(root_, &state);
        if (state != SubFolderState::Opened)
            ZipFail(ZipFolderRefusal(root_, state, errno));
        folders_.emplace(QString(), std::move(folder));
    }
    ZipTargetFolders(const ZipTargetFolders&) = delete;
    ZipTargetFolders& operator=(const ZipTargetFolders&) = delete;

    // The descriptor of the folder `relative` ("": the target folder,
    // "a/b" below it), made with its parents where missing; -1 with the
    // German reason in `*why` when a part is a link, no folder or cannot be
    // made.
    int Folder(const QString& relative, QString* why)
    {
        const auto found = folders_.find(relative);
        if (found != folders_.end())
            return found->second.Descriptor();
        const int cut = int(relative.lastIndexOf('/'));
        const int parent = Folder(cut < 0 ? QString() : relative.left(cut), why);
        if (parent < 0)
            return -1;
        const QByteArray name = QFile::encodeName(relative.mid(cut + 1));
        SubFolderState state = SubFolderState::Failed;
        bool made = false;
        FolderHandle folder = OpenSubFolder(parent, name, true, &state, &made);
        if (state == SubFolderState::Link && ownLinkedTop_ && cut < 0)
            folder = OpenOwnLinkedFolder(parent, name, &state);
        if (state != SubFolderState::Opened) {
            *why = ZipFolderRefusal(Shown(relative), state, errno);
            return -1;
        }
        if (made)
            made_.push_back(relative);
        return folders_.emplace(relative, std::move(folder)).first->second.Descriptor();
    }
    // The folder or file `relative` below the target as the user reads it.
    QString Shown(const QString& relative) const { return relative.isEmpty() ? root_ : root_ + '/' + relative; }
    // Removes the folders this run made, innermost first, where they are
    // still empty and still under their names.
    void RemoveMade()
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            const int cut = int(it->lastIndexOf('/'));
            const int parent = folders_.at(cut < 0 ? QString() : it->left(cut)).Descriptor();
            const QByteArray name = QFile::encodeName(it->mid(cut + 1));
            struct stat own {};
            if (::fstat(folders_.at(*it).Descriptor(), &own) == 0 &&
                NameIsFileAt(parent, name, own.st_dev, own.st_ino))
                ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
        }
        made_.clear();
    }
    void SyncAll() const
    {
        for (const auto& [relative, folder] : folders_)
            SyncFolder(folder.Descriptor());
    }

private:
    QString root_;
    bool ownLinkedTop_;
    std::map<QString, FolderHandle> folders_;
    std::vector<QString> made_;   // folders made by this run, outermost first
};

// A file unpacked beside its final name, waiting to be renamed in.
struct ZipStagedFile {
    int folder = -1;
    QByteArray name;        // the final name inside the folder
    QByteArray temporary;   // the unpacked file's name there; empty once renamed in
    QString shown;          // its full path, for messages
    dev_t device = 0;
    ino_t inode = 0;
};

// Unpacked files that were not renamed in go again, each only while its
// name is still its own.
struct ZipStagedFiles {
    std::vector<ZipStagedFile> files;
    ~ZipStagedFiles()
    {
        for (const ZipStagedFile& f : files)
            if (!f.temporary.isEmpty() && NameIsFileAt(f.folder, f.temporary, f.device, f.inode))
                ::unlinkat(f.folder, f.temporary.constData(), 0);
    }
};

// Unpacks one entry into a fresh file beside the name `name` of the folder
// `folder` (CreateFreshFileAt), synced and with the mode it will have
// under its name, and describes it in `staged`. Reports progress by bytes;
// false (nothing left behind) when `progress` cancels.
bool ZipUnpackEntry(::zip* archive, zip_uint64_t index, const QString& entryName, int folder, const QByteArray& name,
                    const QString& shown, const ZipProgressHandler& progress, qint64& doneTotal, qint64 total,
                    ZipStagedFile& staged)
{
    zip_stat_t st;
    zip_stat_init(&st);
    const qint64 size = zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
                            ? qint64(st.size)
                            : 0;
    ZipEntryFile entry(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!entry)
        ZipFailPath("Der ZIP-Eintrag", entryName, "gelesen werden", 0);
    QByteArray temporary;
    const int fd = CreateFreshFileAt(folder, name, &temporary);
    if (fd < 0)
        ZipFailPath("Die Datei", shown, "angelegt werden", errno);
    struct Written {
        int folder;
        int fd;
        QByteArray name;
        bool kept = false;
        ~Written()
        {
            if (!kept)
                RemoveOwnFileAt(folder, name, fd);
            ::close(fd);
        }
    } written{folder, fd, temporary};
    qint64 done = 0;
    char buffer[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
        if (n < 0)
            ZipFailPath("Der ZIP-Eintrag", entryName, "gelesen werden", 0);
        if (n == 0)
            break;
        for (zip_int64_t at = 0; at < n;) {
            const ssize_t w = ::write(fd, buffer + at, std::size_t(n - at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                ZipFailPath("Die Datei", shown, "geschrieben werden", w < 0 ? errno : ENOSPC);
            at += w;
        }
        done += n;
        doneTotal += n;
        if (progress && !progress({entryName, ZipPercent(done, size), ZipPercent(doneTotal, total)}))
            return false;
    }
    // The mode of a file of the user's own that it replaces, else what the
    // umask allows; writable by its owner in either case: a read-only file
    // it replaces does not make the unpacked one read-only (a restored book
    // would open for reading only).
    struct stat own {};
    if (::fchmod(fd, ReplacementModeAt(folder, name) | S_IWUSR) != 0 || ::fsync(fd) != 0 || ::fstat(fd, &own) != 0)
        ZipFailPath("Die Datei", shown, "geschrieben werden", errno);
    staged = {folder, name, temporary, shown, own.st_dev, own.st_ino};
    written.kept = true;
    return true;
}

// Renames the unpacked file in where nothing stands under its name yet;
// false with errno EEXIST when something does (a link too).
bool ZipRenameInNew(const ZipStagedFile& f)
{
    if (::renameat2(f.folder, f.temporary.constData(), f.folder, f.name.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: a second name, which is never
    // made over an existing one, then the first one goes.
    if (::linkat(f.folder, f.temporary.constData(), f.folder, f.name.constData(), 0) != 0)
        return false;
    ::unlinkat(f.folder, f.temporary.constData(), 0);
    return true;
}

} // namespace

ZipReader::ZipReader(const QString& fileName)
{
    // An archive in a folder others may write: opened without blocking,
    // and only as a regular file of a bounded size; libzip reads the
    // descriptor checked.
    CheckedFile checked = OpenCheckedFile(fileName, WholeFileKind::Archive);
    if (!checked.IsOpen()) {
        refusal_ = checked.refusal;
        return;
    }
    int error = 0;
    archive_ = zip_fdopen(checked.Descriptor(), ZIP_RDONLY, &error);
    // libzip owns the descriptor once it opened the archive.
    if (archive_)
        (void)checked.Release();
}

ZipReader::~ZipReader()
{
    if (archive_)
        zip_discard(archive_);
}

QStringList ZipReader::Entries() const
{
    QStringList names;
    if (!archive_)
        return names;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        names << ZipEntryName(archive_, zip_uint64_t(i));
    return names;
}

QString ZipReader::Comment() const
{
    if (!archive_)
        return {};
    int length = 0;
    const char* raw = zip_get_archive_comment(archive_, &length, ZIP_FL_ENC_RAW);
    if (!raw || length <= 0)
        return {};
    return QString::fromStdString(rtl::Win1252ToUtf8(std::string_view(raw, std::size_t(length))));
}

QString ZipReader::FirstFolder() const
{
    if (!archive_ || zip_get_num_entries(archive_, 0) <= 0)
        return {};
    const QString name = ZipEntryName(archive_, 0);
    return name.section('/', 0, 0);
}

bool ZipReader::EntryIsLink(long long index) const
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, zip_uint64_t(index), 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool SafeZipEntryName(const QString& name)
{
    QString n = name;
    n.replace('\\', '/');
    // A leading ':' is a resource path to Qt, a drive letter to Windows.
    if (n.isEmpty() || n.startsWith('/') || n.startsWith(':') || (n.size() >= 2 && n[1] == ':'))
        return false;
    for (const QString& part : n.split('/', Qt::SkipEmptyParts))
        if (part == "..")
            return false;
    return true;
}

ZipEntryCheck ZipReader::CheckEntries(const QString& top) const
{
    if (!archive_ || zip_get_num_entries(archive_, 0) <= 0)
        return ZipEntryCheck::Empty;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = ZipEntryName(archive_, zip_uint64_t(i));
        if (!SafeZipEntryName(name))
            return ZipEntryCheck::UnsafeName;
        if (EntryIsLink(i))
            return ZipEntryCheck::Link;
        if (!top.isEmpty()) {
            const QStringList parts = name.split('/', Qt::SkipEmptyParts);
            // Below the folder: its own entry "top/" or "top/...".
            if (parts.isEmpty() || parts.front() != top || (parts.size() == 1 && !name.endsWith('/')))
                return ZipEntryCheck::OutsideTop;
        }
    }
    return ZipEntryCheck::Usable;
}

int ZipReader::ExtractAll(const QString& folder, ZipExisting existing)
{
    if (!archive_)
        ZipFail("Keine ZIP-Datei geöffnet");
    if (!QDir().mkpath(folder))
        ZipFailPath("Der Ordner", folder, "angelegt werden", errno);
    ZipTargetFolders folders(folder, false);
    int written = 0;
    qint64 done = 0;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString entry = ZipEntryName(archive_, zip_uint64_t(i));
        if (!SafeZipEntryName(entry) || EntryIsLink(i))
            continue;
        const QString name = QDir::cleanPath(entry);
        QString why;
        if (entry.endsWith('/')) {
            folders.Folder(name, &why);
            continue;
        }
        const int cut = int(name.lastIndexOf('/'));
        // A link or a file where a folder should be: the entry stays out.
        const int dir = folders.Folder(cut < 0 ? QString() : name.left(cut), &why);
        if (dir < 0)
            continue;
        const QByteArray base = QFile::encodeName(name.mid(cut + 1));
        struct stat st {};
        const bool present = ::fstatat(dir, base.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && (existing == ZipExisting::Keep || S_ISDIR(st.st_mode)))
            continue;
        ZipStagedFiles staged;
        staged.files.emplace_back();
        ZipStagedFile& file = staged.files.back();
        ZipUnpackEntry(archive_, zip_uint64_t(i), entry, dir, base, folders.Shown(name), {}, done, 0, file);
        const bool renamed = existing == ZipExisting::Keep
                                 ? ZipRenameInNew(file)
                                 : ::renameat(dir, file.temporary.constData(), dir, base.constData()) == 0;
        if (!renamed) {
            // Kept: whatever came under the name meanwhile (a link among
            // them) is neither replaced nor written through.
            if (existing == ZipExisting::Keep && errno == EEXIST)
                continue;
            ZipFailPath("Die Datei", file.shown, "angelegt werden", errno);
        }
        file.temporary.clear();
        ++written;
    }
    folders.SyncAll();
    return written;
}

int ZipReader::ExtractStaged(const QString& folder, const ZipProgressHandler& progress, ZipTopFolderLinks links)
{
    if (!archive_)
        ZipFail("Keine ZIP-Datei geöffnet");
    if (CheckEntries() != ZipEntryCheck::Usable)
        ZipFail("Die ZIP-Datei enthält Einträge, die nicht ausgepackt werden dürfen");
    if (!QDir().mkpath(folder))
        ZipFailPath("Der Ordner", folder, "angelegt werden", errno);

    // Destroyed in reverse: the unpacked files that were not renamed in go
    // first, then the folders this run made, then the descriptors.
    ZipTargetFolders folders(folder, links == ZipTopFolderLinks::FollowOwn);
    bool complete = false;
    struct MadeFolders {
        ZipTargetFolders& folders;
        const bool& complete;
        ~MadeFolders()
        {
            if (!complete)
                folders.RemoveMade();
        }
    } madeFolders{folders, complete};
    ZipStagedFiles staged;

    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            total += qint64(st.size);
    }

    // Step 1: every file unpacked beside its final name, in the folder it
    // goes to, each folder opened once.
    QSet<QString> names;
    qint64 done = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString entry = ZipEntryName(archive_, zip_uint64_t(i));
        const QString name = QDir::cleanPath(entry);
        QString why;
        if (entry.endsWith('/')) {
            if (folders.Folder(name, &why) < 0)
                ZipFail(why);
            continue;
        }
        if (names.contains(name))
            continue;   // a name stored twice: the first one counts
        const int cut = int(name.lastIndexOf('/'));
        const int dir = folders.Folder(cut < 0 ? QString() : name.left(cut), &why);
        if (dir < 0)
            ZipFail(why);
        staged.files.emplace_back();
        if (!ZipUnpackEntry(archive_, zip_uint64_t(i), entry, dir, QFile::encodeName(name.mid(cut + 1)),
                            folders.Shown(name), progress, done, total, staged.files.back()))
            return -1;
        names.insert(name);
    }

    // Step 2: nothing stands in the way of a file before the first one
    // moves.
    for (const ZipStagedFile& f : staged.files) {
        struct stat st {};
        if (::fstatat(f.folder, f.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            ZipFailPath("Die Datei", f.shown, "ersetzt werden", EISDIR);
    }

    // Step 3: renamed in, over files of the same names (read-only ones
    // too); a link under such a name is replaced, never written through.
    for (ZipStagedFile& f : staged.files) {
        if (!NameIsFileAt(f.folder, f.temporary, f.device, f.inode))
            ZipFailPath("Die Datei", f.shown, "ersetzt werden", EEXIST);
        if (::renameat(f.folder, f.temporary.constData(), f.folder, f.name.constData()) != 0)
            ZipFailPath("Die Datei", f.shown, "ersetzt werden", errno);
        f.temporary.clear();
    }
    complete = true;
    folders.SyncAll();
    return int(staged.files.size());
}

bool ZipReader::TestEntries() const
{
    if (!archive_)
        return false;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    std::vector<char> buffer(65536);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_CRC) ||
            !(st.valid & ZIP_STAT_SIZE))
            return false;
        ZipEntryFile entry(zip_fopen_index(archive_, zip_uint64_t(i), 0), zip_fclose);
        if (!entry)
            return false;
        uLong crc = crc32(0, nullptr, 0);
        zip_uint64_t size = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0)
                return false;
            if (n == 0)
                break;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
            size += zip_uint64_t(n);
        }
        if (size != st.size || zip_uint32_t(crc) != st.crc)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- writing

ZipWriter::ZipWriter(const QString& target, const QString& baseFolder)
    : target_(target), base_(QDir(baseFolder).absolutePath())
{
}

void ZipWriter::AddFolderEntryOnce(const QString& name)
{
    if (names_.contains(name))
        return;
    names_.insert(name);
    items_.push_back({name, QString(), 0});
}

void ZipWriter::AddFolderEntry(const QString& relativeFolder)
{
    QString name = QDir::cleanPath(relativeFolder);
    if (name.isEmpty() || name == ".")
        return;
    AddFolderEntryOnce(name + '/');
}

int ZipWriter::AddFiles(const QString& relativeFolder, const QString& mask)
{
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(mask),
                                     QRegularExpression::CaseInsensitiveOption);
    QString start = QDir::cleanPath(relativeFolder);
    if (start == ".")
        start.clear();
    int added = 0;
    // Depth first: a folder's own files, then its sub-folders, each sorted.
    std::function<void(const QString&)> walk = [&](const QString& relative) {
        const QDir here(relative.isEmpty() ? base_ : base_ + '/' + relative);
        const QDir::Filters common = QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        for (const QFileInfo& file : here.entryInfoList(QDir::Files | common, QDir::Name)) {
            if (file.isSymLink() || !pattern.match(file.fileName()).hasMatch())
                continue;
            const QString name = relative.isEmpty() ? file.fileName() : relative + '/' + file.fileName();
            if (names_.contains(name))
                continue;
            if (!relative.isEmpty()) {
                // The folder entries of the path, outermost first.
                const QStringList parts = relative.split('/');
                for (int i = 1; i <= parts.size(); ++i)
                    AddFolderEntryOnce(QStringList(parts.mid(0, i)).join('/') + '/');
            }
            names_.insert(name);
            items_.push_back({name, file.absoluteFilePath(), file.size()});
            ++fileCount_;
            ++added;
        }
        for (const QFileInfo& sub : here.entryInfoList(QDir::Dirs | common, QDir::Name)) {
            if (sub.isSymLink())
                continue;
            walk(relative.isEmpty() ? sub.fileName() : relative + '/' + sub.fileName());
        }
    };
    walk(start);
    return added;
}

QStringList ZipWriter::EntryNames() const
{
    QStringList out;
    for (const Item& item : items_)
        out << item.name;
    return out;
}

namespace {

// What the sources of one write run share.
struct ZipWriteRun {
    const ZipProgressHandler* progress = nullptr;
    qint64 total = 0;
    qint64 completed = 0;   // bytes of the files read to their end
    bool cancelled = false;
    QString failedSource;   // the file that could not be read, with its error number
    int failedErrno = 0;
};

// One file as a libzip source: read in pieces so that every piece reports
// progress and may cancel.
struct ZipFileSource {
    ZipWriteRun* run = nullptr;
    QString name;
    QString path;
    qint64 size = 0;
    time_t mtime = 0;
    QFile file;
    qint64 done = 0;
    bool counted = false;
    zip_error_t error;
};

zip_int64_t ZipFileSourceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& s = *static_cast<ZipFileSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN: {
        // The file listed may lie in a folder others write: what stands
        // under its name now is read only as a regular file, never through
        // a link put there since the listing.
        int error = 0;
        const int fd =
            ::open(QFile::encodeName(s.path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0)
            error = errno;
        else if (::fstat(fd, &st) != 0)
            error = errno;
        else if (!S_ISREG(st.st_mode))
            error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        if (error == 0 && !s.file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            error = EIO;
        if (error != 0) {
            if (fd >= 0 && !s.file.isOpen())
                ::close(fd);
            zip_error_set(&s.error, ZIP_ER_OPEN, error);
            s.run->failedSource = s.path;
            s.run->failedErrno = error;
            return -1;
        }
        s.done = 0;
        return 0;
    }
    case ZIP_SOURCE_READ: {
        const qint64 n = s.file.read(static_cast<char*>(data), qint64(std::min<zip_uint64_t>(length, 1 << 20)));
        if (n < 0) {
            const int error = errno;
            zip_error_set(&s.error, ZIP_ER_READ, error);
            s.run->failedSource = s.path;
            s.run->failedErrno = error;
            return -1;
        }
        s.done += n;
        if (n == 0 && !s.counted) {
            s.counted = true;
            s.run->completed += s.size;
        }
        const qint64 overall = s.run->completed + (s.counted ? 0 : std::min(s.done, s.size));
        if (*s.run->progress &&
            !(*s.run->progress)({s.name, ZipPercent(s.done, s.size), ZipPercent(overall, s.run->total)})) {
            s.run->cancelled = true;
            zip_error_set(&s.error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        s.file.close();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(s.size);
        st->mtime = s.mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s.error, data, length);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Sets the comment of a complete archive written without one (open as
// `descriptor`): the end record's comment length and the comment bytes
// after it.
bool ZipAppendComment(int descriptor, const std::string& comment)
{
    if (comment.empty())
        return true;
    QFile f;
    if (!f.open(descriptor, QIODevice::ReadWrite, QFileDevice::DontCloseHandle) || f.size() < 22 ||
        !f.seek(f.size() - 22))
        return false;
    QByteArray end = f.read(22);
    if (end.size() != 22 || !end.startsWith(QByteArray("PK\x05\x06", 4)) || end[20] != 0 || end[21] != 0)
        return false;
    const std::size_t length = std::min<std::size_t>(comment.size(), 0xFFFF);
    const char bytes[2] = {char(length & 0xFF), char((length >> 8) & 0xFF)};
    if (!f.seek(f.size() - 2) || f.write(bytes, 2) != 2)
        return false;
    if (!f.seek(f.size()) || f.write(comment.data(), qint64(length)) != qint64(length))
        return false;
    return f.flush();
}

} // namespace

namespace {

// The German message of a failed step on the archive `target`, with what
// the system reported.
[[noreturn]] void ZipFailOn(const QString& target, const char* what, int errorNumber)
{
    const QFileInfo info(target);
    QString text = QString::fromUtf8("Die Sicherungsdatei „%1“ kann im Ordner „%2“ nicht %3.")
                       .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()), QString::fromUtf8(what));
    const QString cause = SystemErrorCause(errorNumber);
    if (!cause.isEmpty())
        text += " " + cause;
    ZipFail(text);
}

// The error number that the fault hook injects for a step, 0 when none.
int ZipInjected(ZipWriteStep step)
{
    return ZipWriter::FaultHook ? ZipWriter::FaultHook(step) : 0;
}

// The archive being written: a hidden file beside the target, created new
// (O_EXCL|O_NOFOLLOW) in the target's folder opened once, locked (an
// open-file-description lock over the whole file) for as long as it is
// open, so that RemoveDeadTemporaries leaves it alone; renamed over the
// target or removed again relative to that folder, each only while its name
// still names this file.
class ZipPartFile {
public:
    explicit ZipPartFile(const QString& target) : target_(target)
    {
        const QFileInfo info(target);
        folder_ = OpenFolder(info.absolutePath());
        if (!folder_.IsOpen())
            ZipFailOn(target, "angelegt werden", errno);
        targetName_ = QFile::encodeName(info.fileName());
        static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray name = "." + targetName_ + ".";
            for (int i = 0; i < 6; ++i)
                name += digits[QRandomGenerator::global()->bounded(62)];
            name += ".part";
            const int injected = ZipInjected(ZipWriteStep::Create);
            const int fd = injected != 0 ? -1
                                         : ::openat(folder_.Descriptor(), name.constData(),
                                                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                const int error = injected != 0 ? injected : errno;
                if (error == EEXIST)
                    continue;
                ZipFailOn(target, "angelegt werden", error);
            }
            // Locked, and still under its name: a clean-up that came in
            // between the creation and the lock took the file away.
            if (ZipLockWhole(fd) && NameIsOpenFileAt(folder_.Descriptor(), name, fd)) {
                fd_ = fd;
                name_ = name;
                path_ = info.absolutePath() + "/" + QFile::decodeName(name);
                return;
            }
            ::close(fd);
        }
        ZipFailOn(target, "angelegt werden", EEXIST);
    }
    ~ZipPartFile()
    {
        // Removed while still locked (no clean-up takes it for a dead one),
        // and only while its name still names this file.
        if (!kept_)
            RemoveOwnFileAt(folder_.Descriptor(), name_, fd_);
        ::close(fd_);
    }
    ZipPartFile(const ZipPartFile&) = delete;
    ZipPartFile& operator=(const ZipPartFile&) = delete;

    int Descriptor() const { return fd_; }
    const QString& Path() const { return path_; }
    // A name under which the file written is read back: the file itself
    // through its descriptor, whatever lies under its name meanwhile.
    QString ReadPath() const
    {
        const QString own = "/proc/self/fd/" + QString::number(fd_);
        return QFileInfo::exists(own) ? own : path_;
    }
    // Gives the archive its mode (`mode`), syncs it and renames it over the
    // target (the lock goes with it until the descriptor closes), only while
    // its name still names this file.
    void ReplaceTarget(mode_t mode)
    {
        int error = ZipInjected(ZipWriteStep::Sync);
        if (error == 0 && (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0))
            error = errno;
        if (error != 0)
            ZipFailOn(target_, "geschrieben werden", error);
        const int folder = folder_.Descriptor();
        error = ZipInjected(ZipWriteStep::Rename);
        if (error == 0 && !NameIsOpenFileAt(folder, name_, fd_)) {
            // Another process put something else under the name: that is
            // neither renamed over the target nor removed.
            kept_ = true;
            error = EEXIST;
        }
        if (error == 0 && ::renameat(folder, name_.constData(), folder, targetName_.constData()) != 0)
            error = errno;
        if (error != 0)
            ZipFailOn(target_, "gespeichert werden", error);
        kept_ = true;
        SyncFolder(folder);
    }
    // The permission bits for the archive over the target (ReplacementModeAt).
    mode_t ReplacementMode() const { return ReplacementModeAt(folder_.Descriptor(), targetName_); }

private:
    QString target_;
    FolderHandle folder_;
    QByteArray targetName_;  // the target's name in the folder
    QByteArray name_;        // the part file's name in the folder
    QString path_;
    int fd_ = -1;
    bool kept_ = false;
};

// libzip's output: the part file, written at the positions libzip asks for.
struct ZipOutput {
    explicit ZipOutput(int descriptor) : fd(descriptor) { zip_error_init(&error); }
    ~ZipOutput() { zip_error_fini(&error); }
    ZipOutput(const ZipOutput&) = delete;
    ZipOutput& operator=(const ZipOutput&) = delete;

    int fd = -1;
    zip_uint64_t position = 0;
    zip_uint64_t size = 0;
    int failedErrno = 0;   // the first failed write's error number
    zip_error_t error;
};

zip_int64_t ZipOutputCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& out = *static_cast<ZipOutput*>(state);
    const auto fail = [&](int zipError, int errorNumber) -> zip_int64_t {
        zip_error_set(&out.error, zipError, errorNumber);
        if (zipError == ZIP_ER_WRITE && out.failedErrno == 0)
            out.failedErrno = errorNumber;
        return -1;
    };
    switch (command) {
    case ZIP_SOURCE_STAT:
        // No archive to add to: a new one is made.
        return fail(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        if (::ftruncate(out.fd, 0) != 0)
            return fail(ZIP_ER_WRITE, errno);
        out.position = out.size = 0;
        return 0;
    case ZIP_SOURCE_WRITE: {
        const auto* bytes = static_cast<const char*>(data);
        zip_uint64_t done = 0;
        while (done < length) {
            const int injected = ZipInjected(ZipWriteStep::Write);
            if (injected != 0)
                return fail(ZIP_ER_WRITE, injected);
            const ssize_t n = ::pwrite(out.fd, bytes + done, std::size_t(length - done), off_t(out.position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
            done += zip_uint64_t(n);
        }
        out.position += done;
        out.size = std::max(out.size, out.position);
        return zip_int64_t(done);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to = zip_source_seek_compute_offset(out.position, out.size, data, length, &out.error);
        if (to < 0)
            return -1;
        out.position = zip_uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(out.position);
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&out.error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
}

} // namespace

ZipWriteResult ZipWriter::Write(bool test, const ZipProgressHandler& progress, const std::function<void()>& testing)
{
    if (fileCount_ == 0)
        return ZipWriteResult::Empty;
    ZipPartFile part(target_);
    ZipOutput output(part.Descriptor());
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* file = zip_source_function_create(ZipOutputCallback, &output, &error);
    ::zip* archive = file ? zip_open_from_source(file, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        if (file)
            zip_source_free(file);
        const int system = zip_error_system_type(&error) == ZIP_ET_SYS ? zip_error_code_system(&error) : 0;
        zip_error_fini(&error);
        ZipFailOn(target_, "angelegt werden", system);
    }
    zip_error_fini(&error);

    ZipWriteRun run;
    run.progress = &progress;
    for (const Item& item : items_)
        run.total += item.size;
    std::vector<std::unique_ptr<ZipFileSource>> sources;
    auto fail = [&](const QString& text) {
        zip_discard(archive);
        ZipFail(text);
    };
    for (const Item& item : items_) {
        const QByteArray name = item.name.toUtf8();
        if (item.source.isEmpty()) {
            if (zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8) < 0)
                fail("ZIP-Eintrag kann nicht angelegt werden: " + item.name);
            continue;
        }
        auto source = std::make_unique<ZipFileSource>();
        source->run = &run;
        source->name = item.name;
        source->path = item.source;
        source->size = item.size;
        source->mtime = QFileInfo(item.source).lastModified().toSecsSinceEpoch();
        zip_error_init(&source->error);
        zip_source_t* zs = zip_source_function(archive, ZipFileSourceCallback, source.get());
        if (!zs)
            fail("ZIP-Eintrag kann nicht angelegt werden: " + item.name);
        const zip_int64_t index = zip_file_add(archive, name.constData(), zs, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(zs);
            fail("ZIP-Eintrag kann nicht angelegt werden: " + item.name);
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
        sources.push_back(std::move(source));
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        if (run.cancelled)
            return ZipWriteResult::Cancelled;
        if (!run.failedSource.isEmpty()) {
            QString text = QString::fromUtf8("Die Datei „%1“ kann nicht gelesen werden.")
                               .arg(QDir::toNativeSeparators(run.failedSource));
            const QString cause = SystemErrorCause(run.failedErrno);
            if (!cause.isEmpty())
                text += " " + cause;
            ZipFail(text);
        }
        ZipFailOn(target_, "geschrieben werden", output.failedErrno);
    }
    const int injected = ZipInjected(ZipWriteStep::Write);
    if (injected != 0 || !ZipAppendComment(part.Descriptor(), rtl::Utf8ToWin1252(comment_.toStdString())))
        ZipFailOn(target_, "geschrieben werden", injected != 0 ? injected : errno);
    if (BeforeTestHook)
        BeforeTestHook(part.Path());
    if (test) {
        if (testing)
            testing();
        ZipReader reader(part.ReadPath());
        if (!reader.IsOpen() || reader.Entries().size() != int(items_.size()) || !reader.TestEntries())
            return ZipWriteResult::TestFailed;
    }
    part.ReplaceTarget(ownerOnly_ ? mode_t(0600) : part.ReplacementMode());
    return ZipWriteResult::Written;
}

int ZipWriter::RemoveDeadTemporaries(const QString& folder)
{
    static const QRegularExpression partName(QStringLiteral("^\\..+\\.zip\\.[A-Za-z0-9]{6}\\.part$"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression besideName(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    // The folder opened once: every look and every removal below is done
    // in it, so a name swapped between the two leads nowhere else.
    const FolderHandle dir = OpenFolder(folder);
    if (!dir.IsOpen())
        return 0;
    const int at = dir.Descriptor();
    // A file of this user's, regular and of one name, opened without
    // following a link (-1 for anything else).
    const auto openOwn = [at](const QByteArray& name) {
        const int fd = ::openat(at, name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat own {};
        if (fd >= 0 && ::fstat(fd, &own) == 0 && S_ISREG(own.st_mode) && own.st_uid == ::geteuid() &&
            own.st_nlink == 1)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    std::vector<QString> names;
    for (const QByteArray& entry : FolderEntryNames(at))
        names.push_back(QFile::decodeName(entry));
    std::sort(names.begin(), names.end());
    int removed = 0;
    for (const QString& name : names) {
        if (!partName.match(name).hasMatch())
            continue;
        const QByteArray part = QFile::encodeName(name);
        const int fd = openOwn(part);
        if (fd < 0)
            continue;
        // A writer holds its lock until the file is gone or complete: the
        // lock taken here means that no process writes it any more. Only a
        // file of this user's is one that this user's writer made; another
        // user's stays for that user.
        if (ZipLockWhole(fd) && NameIsOpenFileAt(at, part, fd)) {
            // What libzip wrote beside it ("<part>.XXXXXX") belongs to it.
            for (const QString& other : names) {
                if (!other.startsWith(name) || !besideName.match(other.mid(name.size())).hasMatch())
                    continue;
                const QByteArray beside = QFile::encodeName(other);
                const int besideFd = openOwn(beside);
                if (besideFd < 0)
                    continue;
                if (RemoveOwnFileAt(at, beside, besideFd))
                    ++removed;
                ::close(besideFd);
            }
            if (RemoveOwnFileAt(at, part, fd))
                ++removed;
        }
        ::close(fd);
    }
    if (removed > 0)
        SyncFolder(at);
    return removed;
}

} // namespace ui
