// FTP access data and the maker's addresses.
#include "program/dialogs/kvWeb.h"

#include "platform/ui/system/SettingsStore.h"
#include "program/core/KVProg.h"
#include "program/dialogs/fKVFTPOptions.h"

namespace {

// Builds server addresses and folder names and carries the FTP access data between the user's
// settings and the upload form. The free functions bring a setting or a typed name into a form
// that further path parts can be joined to. DLGFTPOptions runs LoadData, the form and SaveData in
// that order and skips the saving when the form returns false.
const QString DefaultUpdateServer = "https://download.vantu-software.example/";
const QString FtpSection = "FTP";

// Characters a picture-folder name must not hold; each becomes "_".
const QString UnsafeFolderCharacters = QStringLiteral(" \"#$%&*+,./:;<>?\\{}~§ÄÖÜßäöü");

} // namespace

QString KVUpdateServer()
{
    QString server;
    if (KVProg)
        server = ui::SettingsStore::IniFile(KVProg->ProgSetupIniFile())
                     .ReadString("SETUP", "UpdateServer")
                     .trimmed();
    if (server.isEmpty())
        server = DefaultUpdateServer;
    if (!server.endsWith('/'))
        server += '/';
    return server;
}

QString NormaliseFtpFolder(const QString& folder)
{
    QString result = folder.trimmed();
    // "bilder" becomes "/bilder/", but "a/b" gets only the slash at the end and becomes "a/b/".
    if (!result.contains('/'))
        result.prepend('/');
    if (!result.endsWith('/'))
        result += '/';
    return result;
}

QString CleanFtpFolderName(const QString& name)
{
    // Characters are replaced one for one, so the length stays: "Größe 1" becomes "Gr__e_1".
    QString result = name;
    for (QChar& c : result)
        if (UnsafeFolderCharacters.contains(c))
            c = '_';
    return result;
}

TKVFtp::TKVFtp() = default;

void TKVFtp::DLGFTPOptions(const QString& aUploadDir)
{
    LoadData();
    TfrmKVFTPOptions form;
    if (form.execute(aUploadDir))
        SaveData();
}

void TKVFtp::LoadData()
{
    if (!MSaveData || !KVProg)
        return;
    const auto key = ui::SettingsStore::UserKey(KVProg->RegKeyUser);
    FTPHost = key.ReadString(FtpSection, "FTPHOST");
    FTPSubDir = key.ReadString(FtpSection, "FTPSUBDIR");
    // A missing value and any text other than "0" mean passive mode.
    FTPPassive = key.ReadString(FtpSection, "FTPPASSIV", "1") != "0";
}

void TKVFtp::SaveData()
{
    if (!MSaveData || !KVProg)
        return;
    auto key = ui::SettingsStore::UserKey(KVProg->RegKeyUser);
    key.WriteString(FtpSection, "FTPHOST", FTPHost);
    key.WriteString(FtpSection, "FTPSUBDIR", FTPSubDir);
    key.WriteString(FtpSection, "FTPPASSIV", FTPPassive ? "1" : "0");
}
