// The maker's addresses on the web and the FTP access data for publishing
// pictures: TKVFtp keeps host, folder and mode in the user's settings and
// the user name and password for this run only.
#pragma once

#include <QString>

#include <memory>

// The maker's web site, with a trailing "/".
inline const QString KVWebSite = "https://www.vantu-software.example/";

// The update server: "UpdateServer" in [SETUP] of the program's setup.ini,
// else the maker's download server; always with a trailing "/".
QString KVUpdateServer();

// A server folder as the upload uses it: "/" in front when it holds no "/"
// at all, "/" at the end when it lacks one ("" gives "/").
QString NormaliseFtpFolder(const QString& folder);

// The name of a new picture folder on the server: blanks, quotation marks,
// "/", "\" and the other characters servers and web addresses treat
// specially, as well as umlauts and "ß", become "_".
QString CleanFtpFolderName(const QString& name);

class TKVFtp {
public:
    TKVFtp();

    // Loads the access data, shows the upload form for `aUploadDir` and
    // saves the data when the form was closed with " Schließen".
    void DLGFTPOptions(const QString& aUploadDir);
    // Host, folder and mode from and to the settings (only with MSaveData).
    void LoadData();
    void SaveData();

    bool MSaveData = true;
    QString FTPHost;
    QString FTPSubDir;
    QString FTPUserID;    // this run only
    QString FTPPassword;  // this run only
    bool FTPPassive = true;
};

// Exists between InitializeUnits and FinalizeUnits.
inline std::unique_ptr<TKVFtp> KVFtp;
