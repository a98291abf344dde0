// The program singleton TKVProg: who the program is (name, version, code),
// where its files lie (program, data, template, backup and temporary
// folders), its configuration key and ini files, the portable variant, the
// program and administrator passwords, and the state of the open address
// book. Every unit reads its fields directly. UI thread only.
#pragma once

#include "platform/rtl/OwnedFolders.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;
class TfrmKVWaitInfo;

class TKVProg {
public:
    // `exeName` is the executable's full file name (the running program's
    // unless given); the program folder and the program ini derive from it.
    explicit TKVProg(QString exeName = {});
    ~TKVProg();
    TKVProg(const TKVProg&) = delete;
    TKVProg& operator=(const TKVProg&) = delete;

    // State of the open address book and the configuration.
    QString FDataBase;      // name of the open (or chosen) address book
    QString FDataDir;       // data folder, one sub-folder per address book
    QString FDataDirA;      // user-chosen data folder of code "A"
    QString FBackupDir;     // with a trailing delimiter, or empty
    QString FTemplateDir;
    QString FProofDir;
    QString FAFileName;     // nothing sets it: always empty
    QString FADir;          // the data folder as last worked out

    QString PName = "KVX-Programm";
    QString PCode;
    QString PVersion;
    QString PCopyright;
    QString PBackupCode = "KVXDaten";
    QString PBackupProgCode = "KVX_";
    bool PPortableVersion = false;
    QString RegKeyUser;
    QString Password;
    QString PWAdmin;
    QString PWAdminTMP;
    QString PWProg;
    QString DefaultPW;
    bool DBOpen = false;
    int DBMajorVersion = 1;
    int DBMinorVersion = 0;
    QString DBSessionName;
    QString DBDataBaseName;
    QString TMPDir;         // private to this user and this run; no trailing delimiter
    QString DataDirCode;
    bool ReadOnly = false;
    QString DBIndex;
    bool AutoBackup = false;
    int ProgFarbID = 0;     // colour scheme of the open address book

    // Properties. Folder results end in "/" unless they are empty.
    QString DataBase() const { return FDataBase; }
    void SetDataBase(const QString& name) { FDataBase = name; }
    QString DataDir() const;
    void SetDataDir(const QString& folder) { FDataDir = folder; }
    QString DataDirA() const { return FDataDirA; }
    void SetDataDirA(const QString& folder) { FDataDirA = folder; }
    QString BackupDir() const { return FBackupDir; }
    void SetBackupDir(const QString& folder);
    QString TemplateDir() const;
    void SetTemplateDir(const QString& folder) { FTemplateDir = folder; }
    QString TemplateImageDir() const;
    QString ProofDir() const { return FProofDir; }
    void SetProofDir(const QString& folder) { FProofDir = folder; }
    QString AFileName() const { return FAFileName; }

    QString ExeName() const { return exeName_; }
    QString ProgDir() const;
    QString DefaultDataDir() const;
    QString ProgIniFile() const;
    QString ProgSetupIniFile() const;

    // Name, version, legal-rights line and code of this build, and the
    // registry key "Software\Vantu Software\" + PName.
    void GetVersionInfo();
    // True when "setup.ini" in the program folder has PV=1 in [SETUP].
    bool CheckPPortableVersion() const;
    // PWAdmin and PWProg from the password ini (empty when missing).
    void PWLoad();
    // PWLoad, then asks for a set program password; false (after a message)
    // when the typed text is not the password.
    bool CheckPWProg();
    // True when no administrator password is set or it was given in this
    // run; otherwise asks for it, and shows hint 510 when it is wrong.
    bool CheckPWAdmin();
    QString KVGetKennwort(const QString& title, const QString& text);
    QString GetDBPassword(const QString& title);
    // Creates the data folder with its parents; false (and hint 201 when
    // asked) when it does not exist afterwards.
    bool CheckDataDir(bool showMessage);
    // Makes the data folder with its parents; the default one (the
    // program's own in the user's home, outside the portable variant) is
    // kept readable by the user alone, so its books and backups are the
    // user's whatever the modes of the files inside. A folder the user
    // chose keeps the rights it has. True when the folder is there.
    bool ForceDataDir();
    // True when the process runs with administrator rights: as root or as a
    // member of the group sudo, wheel or admin.
    static bool KVIsAdmin();
    // True (after the notice "Update ausgeführt") when an administrator
    // started the program with a first argument containing "UPDATE"; the
    // application is then told to terminate.
    bool RestartAfterUpdate();
    bool RestartAfterUpdate(const QStringList& arguments, bool isAdmin);
    void ShowProgInfo(const QString& title);
    void ShowWaitInfo(const QString& text);
    void HideWaitInfo();
    bool WaitInfoShown() const;
    // Opens a web address with the desktop's program (OpenWithDesktop).
    void StartURL(const QString& url);
    // Hands a web address, a file or a folder to the desktop; when no
    // program could be started, or the file or folder is missing, the user
    // is told so with the address or path to open it by hand. False then.
    bool OpenWithDesktop(const QString& target);
    // The desktop entry of the program, with its picture.
    void CreateDesktopIcon();
    // The program's picture as a file in the user's icon folder (written
    // when missing or different); empty when it cannot be written.
    QString ProgramIconFile() const;
    // Ini file names: "" the user's program ini, "prog" ProgIniFile,
    // "commonappdata" the all-users program ini, anything else unchanged;
    // always ProgIniFile in the portable variant.
    QString TrimIniFileName(const QString& fileName) const;
    QString INIReadString(const QString& iniFile, const QString& section, const QString& key,
                          const QString& def) const;
    // The ini file that holds "PWProg" and "PWAdmin" (section "Kennwort").
    QString PasswordIniFile() const;

    // Creates the private temporary folder (mode 0700, a fresh name per
    // run, "<PCode>-XXXXXX" in the system's temporary folder) and stores it
    // in TMPDir; empty when it cannot be created. The folder holds the
    // owner's mark (".kvx-owner", locked while this object holds it), by
    // which a later start tells it from one a killed run left.
    void CreateTMPDir();
    // Removes the temporary folders of this program that runs of this user
    // left when they ended without their clean-up (killed): those of the
    // user alone whose mark nobody holds, with what they hold, and empty
    // ones; never another user's, a live run's, or a link of such a name.
    // Returns how many went.
    int RemoveDeadTMPDirs() const;
    // TMPDir checked before each use: a folder (not a link) of this user
    // with mode 0700. One that is not (gone, perhaps removed by a cleaner of
    // temporary files, and made again under its name by another user) is
    // never used again: a fresh one is made. False when none can be made.
    bool EnsureTMPDir();
    // Removes everything inside TMPDir but keeps the folder itself and its
    // owner's mark, so it stays private and this run's. Links are removed,
    // never followed.
    void ClearTMPDir();
    // Removes TMPDir with its contents and clears the field.
    void DeleteTMPDir();

    // Whether TMPDir is still this run's folder: a folder, not a link, of
    // this user, mode 0700 (the one CreateTMPDir made, when it made one).
    bool TMPDirIsOwn() const;

private:
    QString TMPDirPrefix() const;
    rtl::TOwnFolder tmpFolder_;

    QString exeName_;
    QPointer<TfrmKVWaitInfo> waitInfo_;
};

// The singleton; exists between InitializeKVProg and FinalizeKVProg.
extern TKVProg* KVProg;

// Unit start-up: creates TKVProg and settles name, key, portable variant,
// folders and the program password check.
void InitializeKVProg();
// Unit shut-down: deletes TMPDir and frees TKVProg.
void FinalizeKVProg();

// Window placements under `key` (RegKeyUser + "\Ansicht"), one 44-byte
// value per window named after its objectName. Nothing in the portable
// variant. Loading also pulls a window that lies off the screen back onto it.
void SaveWindowPlacement(QWidget* window, const QString& key);
void LoadWindowPlacement(QWidget* window, const QString& key);
