// Folder and file services.
#include "program/core/KVSystem.h"

#include "platform/rtl/Exceptions.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/Resources.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/system/Sound.h"
#include "platform/ui/system/SpecialFolders.h"
#include "program/core/KVMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Resolves the program's standard folders, builds and takes apart path texts, and changes files
// and folders on disk, from whole trees down to desktop entries and unpacked resources. The path
// helpers work on text alone and feed the functions that touch the disk. Tree deletion and the
// write-bit repair open the parent folder first and then work through descriptors instead of full
// paths. Failures come back as false, as a message box or, when a resource is unpacked, as an
// exception. The sound switch is the one piece of shared state: it starts off, so sounds stay
// silent until InitializeKVSystem has run.
bool SoundEnabled = false;

void InitializeKVSystem()
{
    SoundEnabled = true;
}

QString GetSpecialFolder(int folder)
{
    return ui::SpecialFolderPath(folder);
}

QString GetAppDataDir()
{
    return GetSpecialFolder(ui::FolderAppData);
}

QString GetCommonDataDir()
{
    return PathWithBackslash(GetSpecialFolder(ui::FolderCommonAppData)) + "Vantu Software";
}

QString GetMyDocumentsDir()
{
    const QString first = GetSpecialFolder(ui::FolderPersonal);
    return first.isEmpty() ? GetSpecialFolder(ui::FolderPersonal) : first;
}

QString GetTempDir()
{
    return PathWithBackslash(ui::SystemTempPath());
}

QString PathWithBackslash(const QString& path)
{
    // An empty path must stay empty: with a delimiter it would become "/", and whatever a caller
    // appends would land in the root.
    return path.isEmpty() || path.endsWith('/') ? path : path + '/';
}

QString GetParentFolder(const QString& path)
{
    QString folder = path;
    // Trailing delimiters go first, or the last "/" would be the one at the end: "/a/b/" becomes
    // "/a/b", is cut at index 2 and gives "/a/". The size test keeps "/" from shrinking to
    // nothing.
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    // A text without any delimiter, such as "abc", has no parent to name and comes back unchanged,
    // like the root.
    const int cut = int(folder.lastIndexOf('/'));
    if (cut < 0 || folder == "/")
        return path;
    return folder.left(cut + 1);
}

QString JoinPath(const QString& first, const QString& second)
{
    if (second.isEmpty())
        return first;
    if (first.isEmpty())
        return second;
    // Stripping the joint on both sides gives one delimiter whatever the callers pass: "/a/" and
    // "/b" give "/a/b". A first part of "/" shrinks to nothing and still yields "/b".
    QString a = first, b = second;
    while (a.endsWith('/'))
        a.chop(1);
    while (b.startsWith('/'))
        b.remove(0, 1);
    return a + '/' + b;
}

bool ForceFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    // The result of mkpath is not used; the check afterwards decides. A folder that was already
    // there therefore counts as success, and a plain file of that name as failure.
    QDir().mkpath(path);
    return QFileInfo(path).isDir();
}

bool DeleteFolder(const QString& path)
{
    // Cleaning folds spellings such as "/a/.." into "/", so the root test catches them too. It
    // also drops a trailing delimiter, without which fileName() below would be empty: "/a/b/" is
    // split into parent "/a" and name "b".
    const QString clean = QDir::cleanPath(path);
    if (path.isEmpty() || clean == "/" || clean == "." || clean == QDir::rootPath())
        return false;
    // The folder's parent as named; the folder itself and everything below
    // it through descriptors that never follow a link.
    const QFileInfo info(clean);
    const ui::FolderHandle parent = ui::OpenFolder(info.path());
    return parent.IsOpen() && ui::RemoveTreeAt(parent.Descriptor(), QFile::encodeName(info.fileName()));
}

namespace {

// Gives the owner's write bit to the user's own regular files below the
// open folder `folder`; see MakeFolderWritable.
bool KVSystemWritableBelow(int folder)
{
    // One failure makes the result false but does not stop the walk; the remaining entries are
    // still handled.
    bool all = true;
    for (const QByteArray& name : ui::FolderEntryNames(folder)) {
        ui::SubFolderState state = ui::SubFolderState::Failed;
        const ui::FolderHandle sub = ui::OpenSubFolder(folder, name, false, &state);
        if (state == ui::SubFolderState::Opened) {
            // The recursive call stands before "&& all" on purpose: the other way round, an
            // earlier failure would skip the whole sub-folder.
            all = KVSystemWritableBelow(sub.Descriptor()) && all;
            continue;
        }
        // A link is passed over without counting as a failure.
        if (state == ui::SubFolderState::Link)
            continue;
        // O_NOFOLLOW refuses a link that took the name's place in the meantime, and O_NONBLOCK
        // keeps the open from hanging on a named pipe without a writer.
        const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            all = false;
        } else if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
            // Check and change both go through the descriptor, so they concern the same file. A
            // mode of 0444 becomes 0644. A read-only file of another user is left as it is and
            // makes the result false, while files that already have the bit are not touched,
            // whoever owns them.
            all = st.st_uid == ::geteuid() && ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0 && all;
        }
        if (fd >= 0)
            ::close(fd);
    }
    return all;
}

} // namespace

bool MakeFolderWritable(const QString& folder)
{
    // A folder that is a link is never worked on: the files made writable
    // would be those of the folder it points to; nor is a link below it,
    // nor another user's file.
    const QFileInfo info(QDir::cleanPath(folder));
    const ui::FolderHandle parent = ui::OpenFolder(info.path());
    // Stays Failed when the parent cannot be opened, so the return below gives false without
    // looking at the empty handle.
    ui::SubFolderState state = ui::SubFolderState::Failed;
    const ui::FolderHandle top = parent.IsOpen()
                                     ? ui::OpenSubFolder(parent.Descriptor(), QFile::encodeName(info.fileName()),
                                                         false, &state)
                                     : ui::FolderHandle();
    return state == ui::SubFolderState::Opened && KVSystemWritableBelow(top.Descriptor());
}

void ListFilesRecursive(const QString& folder, const QString& mask, QStringList& list,
                        bool stripExtensions, bool relative)
{
    const QString base = PathWithBackslash(folder);
    const int cut = int(mask.lastIndexOf('/'));
    const QString maskFolder = cut < 0 ? QString() : mask.left(cut + 1);
    const QString maskName = cut < 0 ? mask : mask.mid(cut + 1);

    const QDir here(base + maskFolder);
    for (const QFileInfo& sub : here.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Skipping links also keeps a link to a folder higher up from sending the recursion round
        // in circles.
        if (sub.fileName().startsWith('.') || sub.isSymLink())
            continue;
        ListFilesRecursive(folder, maskFolder + sub.fileName() + "/" + maskName, list, false, relative);
    }
    const auto files = here.entryInfoList({maskName}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : files) {
        // Only the last extension goes: "a.b.rtf" becomes "a.b".
        const QString name = stripExtensions ? file.completeBaseName() : file.fileName();
        // Because each name is put at the front, the sub-folders have to be walked before this
        // loop for the folder's own files to end up ahead of theirs. It also reverses the order
        // within a folder: "a" and "b" are stored as "b", "a".
        list.prepend(relative ? maskFolder + name : base + maskFolder + name);
    }
}

bool CheckWriteAccess(const QString& folder, bool showMessage)
{
    // A fresh file of its own, made without following a link and removed
    // only while its name is still its own: nothing that someone put into
    // the folder is written or removed.
    const bool exists = !folder.isEmpty() && QFileInfo(folder).isDir();
    const bool result = exists && ui::FolderTakesNewFile(folder);
    // A missing folder gives false without a message, since the text speaks of missing rights
    // only.
    if (!result && exists && showMessage)
        ShowMessageBox(nullptr, "Achtung",
                       "Sie haben eine Funktion aufgerufen, die Dateien in einem Ordner ändern möchte, für "
                       "den Sie keine Zugriffsrechte besitzen.<br><br>Die gewünschte Änderung kann nicht "
                       "durchgeführt werden.<br><br><b>Zum Ausführen der Funktion muss das Programm von einem "
                       "Administrator oder Windowsbenutzer mit entsprechender Berechtigung gestartet "
                       "werden.</b><br><br><br>" + folder,
                       "I");
    return result;
}

QString CleanFileName(const QString& text, bool transliterate)
{
    // Trimming comes first, so a blank laid bare by a later removal stays: "? a" becomes " a". A
    // text made only of removed characters ends up empty, which callers must expect.
    QString s = text.trimmed();
    s.remove('?');
    s.replace('>', ']');
    s.replace('<', '[');
    s.remove('|');
    s.remove('*');
    s.remove(':');
    s.replace('\\', '-');
    s.replace('/', '-');
    s.remove('+');
    // Runs after the removals, so underscores that only then became neighbours are merged: "_?_"
    // gives "_". It is a single pass, and four in a row leave two.
    s.replace("__", "_");
    if (transliterate) {
        s.replace("ä", "ae");
        s.replace("Ä", "Ae");
        s.replace("ö", "oe");
        s.replace("Ö", "Oe");
        s.replace("ü", "ue");
        s.replace("Ü", "Ue");
        s.replace("ß", "ss");
    }
    return s;
}

void ExtractResourceToFile(const QString& name, const QString& file)
{
    const QByteArray data = ui::LoadResource("DBDATA", name);
    QDir().mkpath(QFileInfo(file).absolutePath());
    // QSaveFile puts the data under the final name only at commit, so a failure on the way leaves
    // an existing file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
        throw rtl::Exception("Cannot write " + file.toStdString());
}

void StartProgram(const QString& programFile, const QString& parameters)
{
    // A bare program name is looked for in the current folder, not along the search path.
    if (!QFileInfo::exists(programFile)) {
        ui::ShowPlainMessage("Das ausgewählte Programm wurde nicht gefunden.\n\n" + programFile);
        return;
    }
    if (!ui::ShellStartProgram(programFile, parameters))
        ui::ShowPlainMessage("Kann Programm : " + programFile + " nicht starten !!! ");
}

namespace {

// A value of an Exec line: quoted, with the characters the desktop-entry
// format reserves inside quotes escaped, and "%" doubled.
QString DesktopExecArgument(const QString& text)
{
    QString quoted;
    for (QChar c : text) {
        // Two layers of escaping follow each other: this one for the quotes, the doubling below
        // for the string value. A "$" becomes "\$" and then "\\$"; a single backslash ends up as
        // four.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted.replace('%', "%%");
    quoted.replace('\\', "\\\\");   // the value itself is a string with escapes
    return '"' + quoted + '"';
}

// Keeps a value on one line of the desktop entry.
QString DesktopValue(const QString& text)
{
    QString value = text;
    // Backslashes must be doubled first; otherwise those just written for line breaks would be
    // doubled as well.
    value.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r");
    return value;
}

bool WriteDesktopEntry(const QString& file, const QString& name, const QString& target,
                       const QString& workingFolder, const QString& icon)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QString entry = "[Desktop Entry]\nType=Application\nName=" + DesktopValue(name) +
                    "\nExec=" + DesktopExecArgument(target) + "\n";
    if (!workingFolder.isEmpty())
        entry += "Path=" + DesktopValue(workingFolder) + "\n";
    if (!icon.isEmpty())
        entry += "Icon=" + DesktopValue(icon) + "\n";
    entry += "Terminal=false\n";
    out.write(entry.toUtf8());
    // The write above needs no check of its own, because commit fails after a write error.
    if (!out.commit())
        return false;
    // Has to wait for the commit, which puts the new file under its name. The execute bit is what
    // many desktops ask for before they start an entry; failing to set it does not change the
    // result.
    QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner);
    return true;
}

} // namespace

bool CreateShortcut(const QString& target, const QString& workingFolder, const QString& name,
                    bool quiet, const QString& subFolder, const QString& icon)
{
    // A working folder that does not exist is dropped, and the entry is then written without a
    // "Path" line.
    const QString work = !workingFolder.isEmpty() && QFileInfo(workingFolder).isDir() ? workingFolder : QString();
    QString linkName = name.isEmpty() ? QFileInfo(target).fileName() : name;
    // A "/" in the name would otherwise point into another folder: "A/B" is saved as "A-B".
    linkName.replace('/', '-');

    const QString desktop = GetSpecialFolder(ui::FolderDesktopDirectory);
    if (desktop.isEmpty()) {
        ui::ShowPlainMessage("Could not determine where to create new shortcut!");
        return false;
    }
    QString report = QString("Added shortcut \"%1\" to the %2").arg(linkName, "Desktop");
    QString folder = PathWithBackslash(desktop);
    if (!subFolder.isEmpty() && QFileInfo(folder + subFolder).isDir()) {
        folder = PathWithBackslash(folder + subFolder);
        report += QString(" in the subfolder \"%1\"").arg(subFolder);
    } else {
        report = QString("\"%1\" is not a subfolder of the %2. Added the shortcut directly instead.")
                     .arg(subFolder, "Desktop");
    }
    QDir().mkpath(folder);
    bool saved = false;
    // Another name is tried only after a failed write: "X.desktop", then "X (1).desktop", then "X
    // (2).desktop". An entry that already has the name is replaced, not avoided, and the title
    // shown stays without the number.
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
        const QString suffix = attempt == 0 ? QString() : QString(" (%1)").arg(attempt);
        saved = WriteDesktopEntry(folder + linkName + suffix + ".desktop", linkName, target, work,
                                  QFileInfo::exists(icon) ? icon : QString());
    }
    if (!saved)
        report = "Could not create shortcut to " + target;
    if (!saved || !quiet)
        ui::ShowPlainMessage(report);
    return saved;
}

void PlaySoundResource(const QString& name, bool loop)
{
    if (SoundEnabled)
        ui::PlayWaveResource(name, loop);
}
