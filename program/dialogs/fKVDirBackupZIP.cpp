// Automatic ZIP backup at closing.
#include "program/dialogs/fKVDirBackupZIP.h"

#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/dialogs/KVBackupZIP.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

// Offers a ZIP backup of a book's folder and runs it on demand. RunAutoBackup decides whether the
// offer is due, fills the data folder, book name and backup code, and then calls execute, which
// shows the form. btSichernClick settles the target file, writes the archive and closes the form
// by accepting it. While the archive is written, the cancel button only raises mCancel, which is
// handed to the progress handler; the window itself stays open until the run is over.
TfrmKVDirBackupZIP::TfrmKVDirBackupZIP(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVDirBackupZIP");
    setWindowTitle(" Datensicherung");
    pgc = new QTabWidget(this);
    pgc->setObjectName("pgc");
    tbsSichern = new QWidget(pgc);
    tbsSichern->setObjectName("tbsSichern");
    auto* text = new QLabel(
        "Klicken Sie auf <b>Sichern</b>, um eine ZIP-Datei mit einer Sicherung der gesamten Datenbank anzulegen."
        "<br><br>Über die Funktion <i>Wiederherstellen</i> im Fenster <i>Datensicherung</i> lässt sich die "
        "Datenbank aus der Sicherungsdatei wiederherstellen.<br><br>"
        "Falls Sie keine Daten eingegeben oder geändert haben, können Sie ohne Sicherung fortsetzen.",
        tbsSichern);
    text->setWordWrap(true);
    auto* name = new QLabel("Datenbank:", tbsSichern);
    lbDatenbank = new QLabel(tbsSichern);
    lbDatenbank->setObjectName("lbDatenbank");
    QFont bold = lbDatenbank->font();
    bold.setBold(true);
    lbDatenbank->setFont(bold);
    lbFortschritt = new QLabel("Fortschritt", tbsSichern);
    lbFortschritt->setObjectName("lbFortschritt");
    pbDatei = new QProgressBar(tbsSichern);
    pbDatei->setObjectName("pbDatei");
    pbGesamt = new QProgressBar(tbsSichern);
    pbGesamt->setObjectName("pbGesamt");
    btSichern = new QPushButton(" Sichern", tbsSichern);
    btSichern->setObjectName("btSichern");
    btSichern->setToolTip("Datensicherung anlegen");
    btSichern->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btAbbrechen = new QPushButton("Abbrechen", tbsSichern);
    btAbbrechen->setObjectName("btAbbrechen");
    btAbbrechen->setToolTip("Datensicherung abbrechen");
    btWeiter = new QPushButton("ohne Sicherung weiter", tbsSichern);
    btWeiter->setObjectName("btWeiter");
    // With autoDefault on, QDialog would let the Enter key press one of these buttons.
    for (QPushButton* b : {btSichern, btAbbrechen, btWeiter})
        b->setAutoDefault(false);
    // Brings the form into its idle state; it touches the bars, label and buttons, so all of them
    // must exist by now.
    ShowProgress(false);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(name);
    nameRow->addWidget(lbDatenbank, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btSichern);
    buttons->addWidget(btAbbrechen);
    buttons->addStretch(1);
    buttons->addWidget(btWeiter);
    auto* page = new QVBoxLayout(tbsSichern);
    page->addWidget(text);
    page->addSpacing(8);
    page->addLayout(nameRow);
    page->addStretch(1);
    page->addWidget(lbFortschritt);
    page->addWidget(pbDatei);
    page->addWidget(pbGesamt);
    page->addLayout(buttons);
    pgc->addTab(tbsSichern, "Sichern");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgc);
    resize(480, 320);

    connect(btSichern, &QPushButton::clicked, this, &TfrmKVDirBackupZIP::btSichernClick);
    connect(btAbbrechen, &QPushButton::clicked, this, [this] { mCancel = true; });
    connect(btWeiter, &QPushButton::clicked, this, &QDialog::accept);
}

// Switches between the idle and the running look. During a run neither a second backup nor "ohne
// Sicherung weiter" can be clicked. Every call with true needs a later call with false, on the
// error path too, or the hourglass and the locked buttons remain.
void TfrmKVDirBackupZIP::ShowProgress(bool running)
{
    for (QWidget* w : std::initializer_list<QWidget*>{lbFortschritt, pbDatei, pbGesamt, btAbbrechen})
        w->setVisible(running);
    // Reset on both changes, so that a repeated run does not begin with the old bar positions.
    pbDatei->setValue(0);
    pbGesamt->setValue(0);
    btSichern->setEnabled(!running);
    btWeiter->setEnabled(!running);
    if (running)
        ui::ShowHourGlass();
    else
        ui::ResetCursor();
}

bool TfrmKVDirBackupZIP::execute()
{
    mCancel = false;
    setWindowTitle(" " + KVProg->PName + " - Datensicherung");
    lbDatenbank->setText(FDataBaseName);
    // The tab widget holds a single page, so its tab bar would offer no choice.
    pgc->tabBar()->hide();
    pgc->setCurrentWidget(tbsSichern);
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

// Tries the target folders in order: the configured one, then "Backup" below the data folder, and
// last a file the user picks. Early returns leave the form open, so the user can try again or go
// on without a backup.
void TfrmKVDirBackupZIP::btSichernClick()
{
    FBackupDir = PathWithBackslash(KVProg->FBackupDir);
    // A configured folder that does not exist counts as not configured; it is not created, the
    // folder beside the books is used instead.
    const bool besideBooks = FBackupDir.isEmpty() || !QFileInfo(FBackupDir).isDir();
    if (besideBooks)
        FBackupDir = PathWithBackslash(FDataDir) + "Backup/";
    // No backups into the program folder.
    if (QDir::cleanPath(FBackupDir) == QDir::cleanPath(KVProg->ProgDir()))
        FBackupDir.clear();
    // "Backup" beside the books lies in the data folder, which a group may
    // share: opened once, a link or folder of another user refused, and the
    // archive written into the folder that was opened.
    ui::FolderHandle backupFolder;
    // Holds the path the archive is really written through, while FBackupDir stays the name shown
    // to the user. Empty means that both are the same. The folder handle is declared at this
    // level, too, so that it lasts beyond the branch that opens it and through the writing below.
    QString written;
    if (!FBackupDir.isEmpty() && besideBooks) {
        QString refusal;
        backupFolder = OpenBackupFolderBesideBooks(FDataDir, "Backup", FBackupDir, &refusal, &written);
        // A refusal ends the attempt at once, without falling back to the save dialog.
        if (!refusal.isEmpty()) {
            ui::ShowPlainMessage("Datensicherung kann nicht angelegt werden\n\n" + refusal, this);
            return;
        }
        // No refusal, but no open folder either: without this the target would be built on a path
        // that has no handle behind it.
        if (!backupFolder.IsOpen())
            written.clear();
    } else if (!FBackupDir.isEmpty()) {
        ForceFolder(FBackupDir);
    }
    // An empty name means that no folder is settled yet. The file name is appended directly, so
    // FBackupDir has to end in a delimiter.
    FBackupFile = FBackupDir.isEmpty() ? QString() : FBackupDir + BackupZipFileName(FDataBaseName);
    // Also reached when the folder was cleared above for being the program folder, or when it
    // could not be created.
    if (FBackupDir.isEmpty() || !QFileInfo(FBackupDir).isDir()) {
        ui::FileChooserOptions options;
        options.title = "KVX Sicherungsdatei speichern unter";
        options.fileName = BackupZipFileName(FDataBaseName);
        options.filter = "KVX Sicherungsdatei|*.zip";
        options.defaultSuffix = "zip";
        options.overwritePrompt = true;
        FBackupFile = ui::ChooseSaveFile(this, options);
        written.clear();   // the user's choice, as named
        // The folder follows the user's choice, because the closing message names it.
        if (!FBackupFile.isEmpty())
            FBackupDir = PathWithBackslash(QFileInfo(FBackupFile).absolutePath());
    }
    // Still empty only when the save dialog was cancelled.
    if (FBackupFile.isEmpty()) {
        ui::ShowPlainMessage("Datensicherung kann nicht angelegt werden", this);
        return;
    }
    // Swaps the shown folder for the opened one and keeps the file name: with FBackupDir
    // "/data/Backup/" and the file "/data/Backup/a.zip", mid() leaves "a.zip", which is put behind
    // written.
    const QString target = !written.isEmpty() && FBackupFile.startsWith(FBackupDir)
                               ? written + FBackupFile.mid(FBackupDir.size())
                               : FBackupFile;

    // An attempt that ended in an exception leaves the form open, so the flag and the count may
    // still hold values from that run.
    mCancel = false;
    iZipFileCount = 0;
    ShowProgress(true);
    ui::ZipWriteResult result = ui::ZipWriteResult::Cancelled;
    try {
        result = WriteBookBackupZip(FDataDir, FDataBaseName, target, FBackupCode, false, false,
                                    BackupProgressHandler({pbDatei}, {pbGesamt}, mCancel), {}, iZipFileCount);
    } catch (const std::exception& e) {
        // Called before the message, so that the user reads it with a normal cursor and finds the
        // buttons enabled again afterwards.
        ShowProgress(false);
        // Files are named as the user knows the folder.
        QString text = UserErrorText(e);
        if (!written.isEmpty())
            text.replace(written, FBackupDir);
        ui::ShowPlainMessage(text, this);
        return;
    }
    ShowProgress(false);
    // An archive without a single file counts as failed, even when the writer reports success.
    if (result != ui::ZipWriteResult::Written || iZipFileCount == 0)
        ShowMessageBox(this, "Fehler: Datensicherung abgebrochen",
                       "Die Datensicherung wurde abgebrochen. Es wurde keine vollständige Sicherungsdatei "
                       "erstellt.<br><br>Bitte wiederholen Sie den Vorgang oder öffnen Sie den Datenordner im "
                       "Windows-Explorer und sichern Sie die Dateien von Hand",
                       "W");
    else
        ShowMessageBox(this, "Datensicherung durchgeführt",
                       "Eine Sicherungsdatei mit dem Namen<br><br><b>" + QFileInfo(FBackupFile).fileName() +
                           "</b><br><br>" + "wurde im Sicherungsordner gespeichert:<br><br><b>" + FBackupDir +
                           "</b><br><br>" + "(Die Sicherungsdatei enthält " + QString::number(iZipFileCount) +
                           " Einzeldateien)",
                       "I");
    // Reached after success and after a cancelled run alike, so execute returns true for both and
    // the caller goes on.
    accept();
}

// True means "go on", so the cases in which no backup is offered return it as well.
bool RunAutoBackup()
{
    const QString book = KVProg->FDataBase;
    if (KVProg->ReadOnly || book.isEmpty() || !KVProg->PWAdmin.isEmpty() || !QFileInfo(KVProg->DataDir()).isDir())
        return true;
    TfrmKVDirBackupZIP form;
    // These three values have to be set before execute: the form shows the book name, and
    // btSichernClick reads all of them.
    form.FDataDir = KVProg->DataDir();
    form.FDataBaseName = book;
    form.FBackupCode = KVProg->PBackupCode;
    return form.execute();
}
