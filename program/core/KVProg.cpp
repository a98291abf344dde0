// The program singleton: folders, version, configuration key, passwords.
#include "program/core/KVProg.h"

#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Application.h"
#include "platform/ui/system/FileModes.h"
#include "platform/ui/system/SettingsStore.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/system/SpecialFolders.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVGetKennwort.h"
#include "program/core/KVMessages.h"
#include "program/core/KVPInfo.h"
#include "program/core/KVPasswordGetDB.h"
#include "program/core/KVSystem.h"
#include "program/core/KVWaitInfo.h"
#include "platform/rtl/OwnedFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#ifndef KVX_VERSION
// Used when the build doesn't define a version. The value reaches the user through PVersion, in
// the info dialog and the update message.
#define KVX_VERSION "0.0.0"
#endif

// Lives from InitializeKVProg to FinalizeKVProg and is null outside that span, so code that may
// run earlier or later, such as the message routines, has to test it.
TKVProg* KVProg = nullptr;

namespace {

// The version block of this build.
const char* const kProductName = "KVX Adressbuch";
const char* const kInternalName = "kvxadressbuch";
const char* const kLegalRights = "Vantu Software";
const char* const kMakerKey = "Software\\Vantu Software\\";

} // namespace

// Without an explicit name the path comes from Qt, which needs the application object to exist
// already. The program folder and the ini file names are derived from exeName_, so a different
// name moves them all.
TKVProg::TKVProg(QString exeName)
    : exeName_(exeName.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(exeName))
{
}

TKVProg::~TKVProg()
{
    // The wait window has no parent that would delete it. If it is already gone, the pointer is
    // null and the delete does nothing.
    delete waitInfo_.data();
    // The temporary folder stays (DeleteTMPDir removes it); its mark is let go.
    if (tmpFolder_.Mark >= 0)
        ::close(tmpFolder_.Mark);
    if (tmpFolder_.Folder >= 0)
        ::close(tmpFolder_.Folder);
}

QString TKVProg::DataDir() const
{
    return PathWithBackslash(FDataDir);
}

void TKVProg::SetBackupDir(const QString& folder)
{
    FBackupDir = PathWithBackslash(folder);
}

QString TKVProg::TemplateDir() const
{
    return PathWithBackslash(FTemplateDir);
}

QString TKVProg::TemplateImageDir() const
{
    return TemplateDir() + "Bilder/";
}

QString TKVProg::ProgDir() const
{
    return PathWithBackslash(QFileInfo(exeName_).absolutePath());
}

QString TKVProg::DefaultDataDir() const
{
    // A portable program keeps its data beside itself; the same place serves as fallback when the
    // user's application data folder is unknown.
    if (PPortableVersion)
        return ProgDir() + "Daten/";
    const QString appData = GetAppDataDir();
    if (appData.isEmpty())
        return ProgDir() + "Daten/";
    return PathWithBackslash(appData) + "Vantu Software/" + PName + "/";
}

QString TKVProg::ProgIniFile() const
{
    // completeBaseName cuts at the last dot only: "/opt/kvx/kvx.2.bin" gives "kvx.2.ini" in
    // "/opt/kvx/".
    const QFileInfo exe(exeName_);
    return ProgDir() + exe.completeBaseName() + ".ini";
}

QString TKVProg::ProgSetupIniFile() const
{
    return ProgDir() + "setup.ini";
}

// Has to run before anything that builds a path or a temporary folder name: PName becomes part of
// the data and ini paths, PCode the prefix of the temporary folder.
void TKVProg::GetVersionInfo()
{
    PName = kProductName;
    PVersion = KVX_VERSION;
    PCopyright = kLegalRights;
    PCode = kInternalName;
    RegKeyUser = kMakerKey + PName;
}

bool TKVProg::CheckPPortableVersion() const
{
    // Read straight from the setup file instead of through TrimIniFileName, whose answer depends
    // on the very flag determined here. A missing entry yields 0, so the program counts as
    // installed.
    return ui::SettingsStore::IniFile(ProgSetupIniFile()).ReadInteger("SETUP", "PV", 0) == 1;
}

QString TKVProg::PasswordIniFile() const
{
    return TrimIniFileName("commonappdata");
}

void TKVProg::PWLoad()
{
    const auto ini = ui::SettingsStore::IniFile(PasswordIniFile());
    PWAdmin = ini.ReadString("Kennwort", "PWAdmin");
    PWProg = ini.ReadString("Kennwort", "PWProg");
}

bool TKVProg::CheckPWProg()
{
    PWLoad();
    // No stored password means no protection, and no prompt appears. Past this point PWProg isn't
    // empty, so a cancelled prompt, which returns an empty string, never matches.
    if (PWProg.isEmpty())
        return true;
    if (KVGetKennwort("Programmkennwort", QString()) == PWProg)
        return true;
    ui::ShowPlainMessage("Sie haben ein ungültiges Kennwort eingegeben\n"
                         "und dürfen das Programm nicht verwenden.");
    return false;
}

bool TKVProg::CheckPWAdmin()
{
    // PWAdmin comes from PWLoad, which CheckPWProg calls at start-up. PWAdminTMP remembers the
    // last input, so after one correct entry the user isn't asked again while PWAdmin stays the
    // same; a wrong entry leads to a new prompt next time.
    if (PWAdmin.isEmpty() || PWAdminTMP == PWAdmin)
        return true;
    PWAdminTMP = KVGetKennwort("Administratorkennwort", QString());
    if (PWAdminTMP == PWAdmin)
        return true;
    ShowNumberedHint(510);
    return false;
}

QString TKVProg::KVGetKennwort(const QString& title, const QString& text)
{
    TfrmKVGetKennwort dialog;
    return dialog.execute(title, text);
}

// The argument is ignored: the dialog shows KVProg's FDataBase, which therefore has to name the
// right address book before the call.
QString TKVProg::GetDBPassword(const QString&)
{
    TfrmKVPasswordGetDB dialog;
    return dialog.execute();
}

bool TKVProg::ForceDataDir()
{
    if (!ForceFolder(DataDir()))
        return false;
    // Only the default folder in the user's own data area is made private. A folder chosen by the
    // user may be shared on purpose and keeps its rights, as does one beside the program, which is
    // the default for the portable variant or without an application data folder.
    if (!PPortableVersion && !GetAppDataDir().isEmpty() && DataDir() == PathWithBackslash(DefaultDataDir()))
        ui::KeepFolderPrivate(DataDir());
    return true;
}

bool TKVProg::CheckDataDir(bool showMessage)
{
    const bool exists = ForceDataDir();
    if (!exists && showMessage)
        ShowNumberedHint(201);
    return exists;
}

bool TKVProg::KVIsAdmin()
{
    if (geteuid() == 0)
        return true;
    std::vector<gid_t> groups(256);
    // getgroups fails if the user has more groups than the array holds; the answer is then no.
    const int count = getgroups(int(groups.size()), groups.data());
    if (count < 0)
        return false;
    for (const char* name : {"sudo", "wheel", "admin"}) {
        const group* entry = getgrnam(name);
        // A system rarely has all three groups, so one it doesn't know is skipped.
        if (!entry)
            continue;
        for (int i = 0; i < count; ++i)
            if (groups[i] == entry->gr_gid)
                return true;
        // POSIX leaves open whether getgroups lists the effective group, so it is compared
        // separately.
        if (getegid() == entry->gr_gid)
            return true;
    }
    return false;
}

bool TKVProg::RestartAfterUpdate()
{
    return RestartAfterUpdate(QCoreApplication::arguments(), KVIsAdmin());
}

bool TKVProg::RestartAfterUpdate(const QStringList& arguments, bool isAdmin)
{
    if (!isAdmin)
        return false;
    // Entry 0 is the program itself, so the first real argument is entry 1. The marker may stand
    // anywhere in it but must be in capitals: "/UPDATE" matches, "/update" doesn't.
    if (arguments.size() < 2 || !arguments[1].contains("UPDATE", Qt::CaseSensitive))
        return false;
    ShowMessageBox(nullptr, "Update ausgeführt",
                   "<b>Programmversion " + PVersion + " wurde installiert.</b><br><br>"
                   "Klicken Sie auf OK, um den Vorgang abzuschließen "
                   "und starten Sie dann das Progamm unter Ihrem gewohnten Windows-Benutzerkonto neu.",
                   "I");
    // Nothing is started again here: the program ends, and the message asks the user to start it.
    // A true result tells the caller that termination has been requested.
    ui::ApplicationTerminate();
    return true;
}

void TKVProg::ShowProgInfo(const QString& title)
{
    TfrmKVPInfoFRM dialog;
    dialog.Execute(title);
}

void TKVProg::ShowWaitInfo(const QString& text)
{
    // Later calls reuse the window and merely change its text, until HideWaitInfo destroys it.
    if (!waitInfo_)
        waitInfo_ = new TfrmKVWaitInfo;
    ui::ShowHourGlass();
    waitInfo_->ShowText(text);
}

void TKVProg::HideWaitInfo()
{
    if (waitInfo_) {
        waitInfo_->close();
        // ShowWaitInfo and WaitInfoShown test waitInfo_ after this, so it must remain a pointer
        // type that turns null when its object is destroyed.
        delete waitInfo_.data();
    }
    // Runs even if no window was open, since the hourglass may have been set by other code.
    ui::ResetCursor();
}

bool TKVProg::WaitInfoShown() const
{
    return waitInfo_ && waitInfo_->isVisible();
}

void TKVProg::StartURL(const QString& url)
{
    OpenWithDesktop(url);
}

bool TKVProg::OpenWithDesktop(const QString& target)
{
    if (ui::ShellOpen(target))
        return true;
    const QUrl url(target);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == "http" || scheme == "https" || scheme == "mailto";
    // A file URL must become a plain path before the checks below can look at the disk; anything
    // else that isn't a web address is taken as a path already.
    const QString path = scheme == "file" ? url.toLocalFile() : target;
    // The target goes into an HTML message, so characters such as & and < are escaped. Paths are
    // made absolute and cleaned, so that "a/../b" is shown as the full path ending in "b".
    const QString shown =
        "<b>" + (web ? target : QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
                    .toHtmlEscaped() +
        "</b>";
    if (web) {
        ShowMessageBox(nullptr, "Internetseite kann nicht geöffnet werden",
                       "Es konnte kein Programm gestartet werden, das die Internetseite anzeigt (z. B. ein "
                       "Webbrowser).<br><br>Bitte öffnen Sie die folgende Adresse von Hand in Ihrem Webbrowser:<br><br>" +
                           shown,
                       "W");
    } else if (!QFileInfo::exists(path)) {
        ShowMessageBox(nullptr, "Nicht gefunden", "Der Ordner oder die Datei ist nicht vorhanden:<br><br>" + shown,
                       "W");
    } else if (QFileInfo(path).isDir()) {
        ShowMessageBox(nullptr, "Ordner kann nicht geöffnet werden",
                       "Es konnte kein Programm gestartet werden, das den Ordner anzeigt (z. B. ein "
                       "Dateimanager).<br><br>Bitte öffnen Sie den folgenden Ordner von Hand:<br><br>" +
                           shown,
                       "W");
    } else {
        ShowMessageBox(nullptr, "Datei kann nicht geöffnet werden",
                       "Es konnte kein Programm gestartet werden, das die Datei öffnet.<br><br>Bitte öffnen Sie die "
                       "folgende Datei von Hand:<br><br>" +
                           shown,
                       "W");
    }
    return false;
}

QString TKVProg::ProgramIconFile() const
{
    // Where the desktop looks for the icons of the user's programs.
    const QString file = PathWithBackslash(GetSpecialFolder(ui::FolderLocalAppData)) +
                         "icons/hicolor/64x64/apps/kvx-adressbuch.png";
    QFile source(":/icons/program.png");
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QByteArray picture = source.readAll();
    QFile present(file);
    // Reading one byte more than the picture has also detects a longer file: for 1000 bytes 1001
    // are requested, and a file that merely begins with the picture differs. An identical file
    // isn't written again.
    if (present.open(QIODevice::ReadOnly) && present.read(picture.size() + 1) == picture)
        return file;
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    // QSaveFile replaces the target only on commit, so a failed write leaves an existing icon as
    // it was. The empty result then tells the caller that there is no icon file.
    if (!out.open(QIODevice::WriteOnly) || out.write(picture) != picture.size() || !out.commit())
        return {};
    return file;
}

void TKVProg::CreateDesktopIcon()
{
    if (CreateShortcut(exeName_, ProgDir(), PName, true, "Vantu Software", ProgramIconFile()))
        ShowMessageBox(nullptr, "Programmsymbol angelegt",
                       "Auf dem Desktop wurde ein Programmsymbol mit dem Namen <b>" + PName +
                           "</b> angelegt.<br><br>"
                           "Zukünftig können Sie das Programm durch Klick auf dieses Symbol starten.",
                       "I");
    else
        ShowMessageBox(nullptr, "Fehler", "Programmsymbol auf dem Desktop konnte nicht angelegt werden.",
                       "W");
}

QString TKVProg::TrimIniFileName(const QString& fileName) const
{
    // The portable variant uses the one file beside the program whatever name is passed, even a
    // full path. Otherwise an empty name means the user's file, "prog" the one beside the program,
    // "commonappdata" the one shared by all users, and anything else is returned unchanged as a
    // path.
    if (PPortableVersion)
        return ProgIniFile();
    const QString iniName = QFileInfo(exeName_).completeBaseName() + ".ini";
    if (fileName.isEmpty())
        return PathWithBackslash(GetAppDataDir()) + "Vantu Software/" + PName + "/" + iniName;
    if (fileName == "prog")
        return ProgIniFile();
    if (fileName == "commonappdata")
        return PathWithBackslash(GetSpecialFolder(ui::FolderCommonAppData)) + "Vantu Software/" +
               PName + "/" + iniName;
    return fileName;
}

QString TKVProg::INIReadString(const QString& iniFile, const QString& section, const QString& key,
                               const QString& def) const
{
    return ui::SettingsStore::IniFile(TrimIniFileName(iniFile)).ReadString(section, key, def);
}

void TKVProg::CreateTMPDir()
{
    // A folder made before (gone, or no longer this run's) is let go of:
    // what it still holds goes through its descriptor.
    rtl::RemoveOwnFolder(tmpFolder_);
    // The six X are the places that the creation fills with characters of its own;
    // RemoveDeadTMPDirs recognises the folders by this same form, so both must change together.
    const QByteArray pattern = QFile::encodeName(QDir(ui::SystemTempPath()).filePath(TMPDirPrefix())) + "-XXXXXX";
    // An empty TMPDir is the sign of failure that EnsureTMPDir and TMPDirIsOwn look for.
    TMPDir = rtl::MakeOwnFolder(pattern.toStdString(), tmpFolder_) ? QFile::decodeName(tmpFolder_.Path.c_str())
                                                                    : QString();
}

QString TKVProg::TMPDirPrefix() const
{
    return PCode.isEmpty() ? "kvx" : PCode;
}

bool TKVProg::TMPDirIsOwn() const
{
    struct stat st {};
    // lstat doesn't follow a symbolic link, so a link under this name isn't accepted as a folder.
    // The mode must match exactly: 0700 passes, while 0750 or 02700 with its group bit doesn't.
    if (TMPDir.isEmpty() || ::lstat(QFile::encodeName(TMPDir).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return false;
    // The folder this run made is still the one under its name.
    return tmpFolder_.Folder < 0 || (tmpFolder_.Path == QFile::encodeName(TMPDir).toStdString() &&
                                     rtl::OwnFolderInPlace(tmpFolder_));
}

bool TKVProg::EnsureTMPDir()
{
    if (TMPDirIsOwn())
        return true;
    // The new folder has a new name, so callers must read TMPDir after this call and not keep an
    // earlier copy.
    CreateTMPDir();
    return !TMPDir.isEmpty();
}

void TKVProg::ClearTMPDir()
{
    // A folder of that name that is not ours any more is someone else's:
    // nothing in it is touched. Ours is emptied through its descriptor;
    // its owner's mark stays.
    if (!TMPDirIsOwn())
        return;
    if (tmpFolder_.Folder >= 0) {
        rtl::RemoveFolderContents(tmpFolder_.Folder, rtl::FolderOwnerMark);
        return;
    }
    const int folder = rtl::OpenFolderNoFollow(AT_FDCWD, QFile::encodeName(TMPDir).toStdString());
    if (folder < 0)
        return;
    // The name may have come to mean another folder since TMPDirIsOwn looked at it, so the check
    // is repeated on the open descriptor, through which the contents are then removed.
    if (rtl::FolderPrivateToUser(folder))
        rtl::RemoveFolderContents(folder, rtl::FolderOwnerMark);
    ::close(folder);
}

void TKVProg::DeleteTMPDir()
{
    if (tmpFolder_.Folder >= 0) {
        rtl::RemoveOwnFolder(tmpFolder_);
    } else if (TMPDirIsOwn()) {
        // A folder this object did not make (TMPDir set by hand): by one
        // descriptor as well.
        const QFileInfo info(QDir::cleanPath(TMPDir));
        const int parent = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string name = QFile::encodeName(info.fileName()).toStdString();
        const int folder = parent < 0 ? -1 : rtl::OpenFolderNoFollow(parent, name);
        // The order matters: the contents go first, this time with the owner's mark, because a
        // folder must be empty before its entry in the parent can be removed. If something
        // remains, the entry stays.
        if (folder >= 0 && rtl::FolderPrivateToUser(folder) && rtl::RemoveFolderContents(folder))
            rtl::RemoveFolderEntry(parent, name, folder);
        if (folder >= 0)
            ::close(folder);
        if (parent >= 0)
            ::close(parent);
    }
    // Cleared even if the removal failed, so that the next EnsureTMPDir makes a new folder.
    TMPDir.clear();
}

int TKVProg::RemoveDeadTMPDirs() const
{
    // "<prefix>-" and the six characters mkdtemp chose.
    const QString prefix = TMPDirPrefix() + "-";
    return rtl::RemoveDeadOwnFolders(QFile::encodeName(ui::SystemTempPath()).toStdString(),
                                     [&prefix](const std::string& name) {
                                         const QString text = QFile::decodeName(name.c_str());
                                         // With the prefix "kvxadressbuch-" of 14 characters a
                                         // name must have exactly 20: "kvxadressbuch-aB3xY9" fits,
                                         // "kvxadressbuch-backups" is one too long and is left
                                         // alone.
                                         if (text.size() != prefix.size() + 6 || !text.startsWith(prefix))
                                             return false;
                                         for (const QChar c : text.mid(prefix.size()))
                                             if (c.unicode() > 127 || !c.isLetterOrNumber())
                                                 return false;
                                         return true;
                                     });
}

void InitializeKVProg()
{
    KVProg = new TKVProg;
    // The order counts: the names and the portable flag decide where the password file lies, and
    // PCode names the temporary folder, so both are settled before CreateTMPDir and CheckPWProg.
    KVProg->GetVersionInfo();
    KVProg->PPortableVersion = KVProg->CheckPPortableVersion();
    KVProg->SetBackupDir(QString());
    KVProg->ReadOnly = false;
    KVProg->CreateTMPDir();
    // The temporary folders that runs of this user's which ended without
    // their clean-up (killed) left, with what they held.
    KVProg->RemoveDeadTMPDirs();
    if (!KVProg->CheckPWProg())
        ui::ApplicationTerminate();
}

void FinalizeKVProg()
{
    if (!KVProg)
        return;
    try {
        // Comes before the delete, because the destructor closes the descriptors but leaves the
        // folder on disk.
        KVProg->DeleteTMPDir();
        delete KVProg;
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
    // Makes a second call return at once and lets later messages fall back to Qt's application
    // name.
    KVProg = nullptr;
}
