// The offer of a ZIP backup when the program ends or the address book is
// closed: " Sichern" writes the book's folder into the backup folder,
// "ohne Sicherung weiter" goes on without one, the window's close box keeps
// the program (and the book) open. UI thread only.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

class TfrmKVDirBackupZIP : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVDirBackupZIP(QWidget* owner = nullptr);
    // True when the form was closed with OK (a run, also a cancelled one,
    // or "ohne Sicherung weiter"); false for the window's close box.
    bool execute();
    void btSichernClick();

    QString FDataDir;
    QString FDataBaseName;
    QString FBackupCode;
    QString FBackupDir;
    QString FBackupFile;
    bool mCancel = false;
    int iZipFileCount = 0;

    QTabWidget* pgc;
    QWidget* tbsSichern;
    QLabel* lbDatenbank;
    QLabel* lbFortschritt;
    QProgressBar* pbDatei;
    QProgressBar* pbGesamt;
    QPushButton* btSichern;
    QPushButton* btAbbrechen;
    QPushButton* btWeiter;

private:
    void ShowProgress(bool running);
};

// Offers the backup of the open local book (TKVProg::FDataBase) unless the
// session is read-only, no book is open, an administrator password is set
// or the data folder is missing. False when the user closed the offer with
// the window's close box (the caller then stays open).
bool RunAutoBackup();
