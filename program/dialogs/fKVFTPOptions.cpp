// The picture upload form.
#include "program/dialogs/fKVFTPOptions.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/net/Transfer.h"
#include "program/dialogs/kvWeb.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Edits the FTP access data and uploads the files below a local picture folder into one new folder
// on the server. execute takes the local folder, loads the fields from the shared KVFtp object and
// runs the form. StoreAccessData writes the fields back, both when the form is accepted and when
// an upload begins, so data used for an upload stay stored even if the form is then dismissed.
// btUploadClick checks the input, builds the job and runs it with a callback that drives the
// progress dialog and passes on a cancel.
QLineEdit* AddFtpEdit(QWidget* owner, QFormLayout* form, const QString& name, const QString& caption)
{
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(name);
    form->addRow(caption, edit);
    return edit;
}

// Every file below `folder`, sub-folders included, in a stable order.
QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    // Hidden files are taken along, symbolic links are left out and linked folders are not
    // entered.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    std::sort(files.begin(), files.end());
    return files;
}

// Extrapolates from the average speed so far: with 10000 ms elapsed and 200 of 800 done, 10000 *
// 600 / 200 / 1000 gives 30 seconds, shown as "0:30".
QString RemainingTime(qint64 elapsedMs, qint64 done, qint64 total)
{
    // Keeps the division below away from zero; a finished or unknown total also shows "-".
    if (done <= 0 || total <= done)
        return "-";
    const qint64 seconds = elapsedMs * (total - done) / done / 1000;
    // Minutes are not split into hours: 3700 seconds read "61:40".
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

} // namespace

TfrmKVFTPOptions::TfrmKVFTPOptions(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVFTPOptions");
    setWindowTitle("Bilder veröffentlichen");
    auto* access = new QFormLayout;
    edHost = AddFtpEdit(this, access, "edHost", "FTP-Host");
    edVerzeichnis = AddFtpEdit(this, access, "edVerzeichnis", "Verzeichnis");
    edBenutzer = AddFtpEdit(this, access, "edBenutzer", "FTP-Benutzername");
    edKennwort = AddFtpEdit(this, access, "edKennwort", "FTP-Kennwort");
    edKennwort->setEchoMode(QLineEdit::Password);
    cbPassiv = new QCheckBox(" Passiven FTP verwenden", this);
    cbPassiv->setObjectName("cbPassiv");
    access->addRow(QString(), cbPassiv);
    edBilderordner = AddFtpEdit(this, access, "edBilderordner", "Neuer Bilderordner");
    edBilderordner->setToolTip("Name für Bilderordner eintragen\n\n(Keine Umlaute, Leer- und Sonderzeichen)");
    // Typed and pasted text alike: the upload must land in exactly one new
    // folder right below the server folder.
    connect(edBilderordner, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString clean = CleanFtpFolderName(text);
        if (clean != text) {
            // setText moves the cursor to the end, so its place is kept for someone typing in the
            // middle of the name. It does not emit textEdited, so this handler does not call
            // itself.
            const int cursor = edBilderordner->cursorPosition();
            edBilderordner->setText(clean);
            edBilderordner->setCursorPosition(cursor);
        }
    });

    btUpload = new QPushButton(" Bilder hochladen", this);
    btUpload->setObjectName("btUpload");
    btUpload->setToolTip("Datenübertragung starten");
    btUpload->setAutoDefault(false);
    btClose = new QPushButton(" Schließen", this);
    btClose->setObjectName("btClose");
    // Enter closes the form and does not start an upload.
    btClose->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btUpload);
    buttons->addStretch(1);
    buttons->addWidget(btClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(access);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(460);
    connect(btUpload, &QPushButton::clicked, this, &TfrmKVFTPOptions::btUploadClick);
    connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
}

bool TfrmKVFTPOptions::execute(const QString& aUploadDir)
{
    // Kept for btUploadClick, which runs while the dialog below is open.
    uploadDir_ = aUploadDir;
    edHost->setText(KVFtp->FTPHost);
    edVerzeichnis->setText(KVFtp->FTPSubDir);
    edBenutzer->setText(KVFtp->FTPUserID);
    edKennwort->setText(KVFtp->FTPPassword);
    cbPassiv->setChecked(KVFtp->FTPPassive);
    // The window's close box ends here, without copying the fields back.
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return false;
    StoreAccessData();
    return true;
}

// User name and password are taken as typed, since blanks may belong to them; only the host is
// trimmed.
void TfrmKVFTPOptions::StoreAccessData()
{
    KVFtp->FTPHost = edHost->text().trimmed();
    KVFtp->FTPSubDir = NormaliseFtpFolder(edVerzeichnis->text());
    KVFtp->FTPUserID = edBenutzer->text();
    KVFtp->FTPPassword = edKennwort->text();
    KVFtp->FTPPassive = cbPassiv->isChecked();
}

void TfrmKVFTPOptions::btUploadClick()
{
    if (edHost->text().trimmed().isEmpty()) {
        ui::ShowPlainMessage("Bitte kontrollieren Sie die Zugangsdaten.", this);
        edHost->setFocus();
        return;
    }
    // Cleaned once more, because textEdited reports only edits by the user and not text set by
    // code. An empty result must stop here, or the pictures would land in the server folder
    // itself.
    const QString folderName = CleanFtpFolderName(edBilderordner->text().trimmed());
    if (folderName.isEmpty()) {
        ui::ShowPlainMessage("Bitte geben Sie zunächst einen Namen für den neuen Bilderordner ein.", this);
        edBilderordner->setFocus();
        return;
    }
    // Has to come before the job is built, which reads its access data from KVFtp and not from the
    // fields.
    StoreAccessData();

    ui::FtpUploadJob job;
    job.host = KVFtp->FTPHost;
    job.user = KVFtp->FTPUserID;
    job.password = KVFtp->FTPPassword;
    job.passive = KVFtp->FTPPassive;
    job.timeoutSeconds = 60;
    // An empty folder path is not searched at all and ends in the same message as an empty folder.
    const QStringList files = uploadDir_.isEmpty() ? QStringList() : FilesBelow(uploadDir_);
    if (files.isEmpty()) {
        ui::ShowPlainMessage("Im Bilderordner wurden keine Dateien gefunden.", this);
        return;
    }
    // Sub-folders are flattened: "sub/a.jpg" is sent as "a.jpg". Items keep the order of files,
    // which the callback needs to find a name by its item number. Sub-folder and new name are
    // joined without a delimiter, so FTPSubDir has to bring its own.
    for (const QString& file : files)
        job.items.push_back({file, KVFtp->FTPSubDir + folderName, QFileInfo(file).fileName()});

    QProgressDialog progress(this);
    progress.setObjectName("dlgHochladen");
    progress.setWindowTitle("Hochladen");
    progress.setCancelButtonText("Abbrechen");
    // Progress counts in thousandths, so large byte totals do not have to fit the dialog's int
    // range.
    progress.setRange(0, 1000);
    // Shows the dialog at once; by default Qt waits to see whether the work takes long.
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumWidth(360);
    QElapsedTimer clock;
    clock.start();
    // The callback processes events while the upload runs, so a second click could otherwise start
    // another upload inside this one.
    btUpload->setEnabled(false);
    const ui::TransferResult result =
        ui::FtpUpload(job, [&](int item, qint64 done, qint64 total) {
            // The item number counts from 0 and is shown from 1. The std::min keeps the name
            // lookup inside the list even if the number reaches the file count.
            progress.setLabelText(QString("%1\n\nFortschritt :  %2 von %3 Dateien\nVerbleibende Zeit :  %4")
                                      .arg(QFileInfo(files.at(std::min<qsizetype>(item, files.size() - 1))).fileName())
                                      .arg(item + 1)
                                      .arg(files.size())
                                      .arg(RemainingTime(clock.elapsed(), done, total)));
            // With 3 of 8 done, 3 * 1000 / 8 gives 375. A total of 0 shows no progress instead of
            // dividing by it.
            progress.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
            // Lets the dialog repaint and take the click on "Abbrechen", which the next line then
            // reports back to the upload.
            QApplication::processEvents();
            return !progress.wasCanceled();
        });
    progress.reset();
    progress.hide();
    btUpload->setEnabled(true);
    switch (result.status) {
    case ui::TransferStatus::Done:
        ui::ShowPlainMessage("Datenübertragung abgeschlossen.", this);
        break;
    case ui::TransferStatus::ConnectFailed:
        ui::ShowPlainMessage("Fehler beim Verbindungsaufbau. Bitte kontrollieren Sie die Zugangsdaten.", this);
        break;
    // A cancel by the user gets the same message as a failed transfer.
    case ui::TransferStatus::TransferFailed:
    case ui::TransferStatus::Cancelled:
        ui::ShowPlainMessage("Fehler bei der Datenübertragung", this);
        break;
    }
}
