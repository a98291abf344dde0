// The database management form " Datensicherung": save the current address
// book into a ZIP backup, restore a book from a ZIP backup or an engine
// backup, repair or delete any book of the data folder, set or remove the
// database password, and choose the data folder and the backup folder.
// Created per use by the data module (DBBackup), which closes the open book
// first. While the form is shown the data module's session and engine are
// inactive. UI thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TfrmKVDBBackup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVDBBackup(QWidget* owner = nullptr);

    // Shows the form for the book FDataBaseName (may be empty); true when
    // it was closed with "Schließen". Applies the data-folder code and the
    // automatic-backup switch then.
    bool execute();

    QString FDataBaseName;
    QString RepairDataBaseName;
    QString FBackupFile;
    bool mCancel = false;
    int iZipFileCount = 0;

    // Handlers (the buttons and labels call them).
    void btSichernClick();
    void btWiederherstellenClick();
    void btReparierenClick();
    void btLoeschenClick();
    void btKennwortAendernClick();
    void btKennwortLoeschenClick();
    void btDatenordnerWaehlenClick();
    void btDatenordnerALoeschenClick();
    void btBackupordnerWaehlenClick();
    void btBackupordnerLoeschenClick();
    void btDatenordnerOeffnenClick();
    void btBackupordnerOeffnenClick();
    void btHilfeClick();
    void lbDatenordnerClick();
    void lbSicherungsordnerClick();
    void lbDatenbankClick();

    // Pages, in order.
    enum { pageSichern, pageWiederherstellen, pageReparieren, pageKennwort, pageSpeichern };
    bool PageVisible(int page) const;

    QTabWidget* pgc;
    QWidget* tbsSichern;
    QWidget* tbsWiederherstellen;
    QWidget* tbsReparieren;
    QWidget* tbsKennwort;
    QWidget* tbsSpeichern;

    QLabel* lbDatenbank;
    QLabel* lbDatenordner;
    QPushButton* btSichern;
    QCheckBox* cbAutoBackup;
    QLabel* lbFortschritt1;
    QProgressBar* pbDatei1;
    QProgressBar* pbGesamt1;

    QPushButton* btWiederherstellen;
    QLabel* lbFortschritt2;
    QProgressBar* pbDatei2;
    QProgressBar* pbGesamt2;

    QTreeWidget* tvDatenbanken;
    QPushButton* btReparieren;
    QPushButton* btLoeschen;

    QLabel* lbKennwortDB;
    QPushButton* btKennwortAendern;
    QPushButton* btKennwortLoeschen;

    QRadioButton* rbStandard;
    QRadioButton* rbProgramm;
    QRadioButton* rbDokumente;
    QRadioButton* rbAnderer;
    QLineEdit* edDatenordnerA;
    QPushButton* btDatenordnerWaehlen;
    QPushButton* btDatenordnerALoeschen;
    QLabel* lbSicherungsordner;
    QLineEdit* edBackupordner;
    QPushButton* btBackupordnerWaehlen;
    QPushButton* btBackupordnerLoeschen;
    QPushButton* btDatenordnerOeffnen;
    QPushButton* btBackupordnerOeffnen;
    QPushButton* btHilfe;

    QPushButton* btAbbrechen;
    QPushButton* btSchliessen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPages();
    void BuildFolderPage();
    void PrepareForm();
    void SetPageVisible(int page, bool visible);
    void FillRepairList();
    void RefreshView();
    void ApplyDataDirChoice();
    void tvDatenbankenChange(QTreeWidgetItem* item);
    void ShowProgress(bool saving, bool running);
    void SaveAndReloadConfig();
    // Runs `password` on the book after closing it; true when every table
    // took it.
    bool SetBookPassword(const QString& password);
    // The folder texts shortened to the form's width, full text as hint.
    void ShowFolder(QLineEdit* edit, const QString& folder);

    bool preparing_ = true;   // no page-change work while the form is filled
    // The engine part of the delete: drops every table of `folder` through
    // a session and database of their own.
    void DropBookTables(const QString& folder);
};
