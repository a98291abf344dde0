// ZIP backup of an address book.
#include "program/dialogs/KVBackupZIP.h"

#include "program/core/KVProg.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>

namespace {

// Packs the folder of one address book into a ZIP file and covers the work around it: choosing
// files by mask, naming the archive, opening the backup folder, removing leftover temporary files
// and reporting progress. For an existing archive it also finds the book name, accepting it only
// if the name is usable and the entries pass their check.
const char* const kBackupZipMasks[] = {"*.dat", "*.blb", "*.idx", "*.xml", "*.ini", "*.fr3", "*.frm",
                                       "*.doc", "*.bmp", "*.jpg", "*.wmf", "*.png", "*.txt", "*.rtf",
                                       "*.tbs", "*.pmv", "*.qvz", "*.qvl", "*.qvk", "*.pdf"};

} // namespace

QStringList BackupZipMasks(bool withPictures)
{
    QStringList masks;
    for (const char* mask : kBackupZipMasks)
        if (withPictures || QString(mask) != "*.png")
            masks << mask;
    return masks;
}

QString BackupZipFileName(const QString& book)
{
    // For book "Kunden" on 5 March 2024 at 14:07 the part after the program code is
    // "Kunden_20240305_1407.zip". Two backups within the same minute get the same name.
    return KVProg->PBackupProgCode + book + "_" + BackupClock().toString("yyyyMMdd_hhmm") + ".zip";
}

ui::ZipWriteResult WriteBookBackupZip(const QString& dataDir, const QString& book, const QString& target,
                                      const QString& comment, bool withPictures, bool test,
                                      const ui::ZipProgressHandler& progress,
                                      const std::function<void()>& testing, int& fileCount)
{
    fileCount = 0;
    // What a backup killed earlier left in this folder goes first.
    ui::ZipWriter::RemoveDeadTemporaries(QFileInfo(target).absolutePath());
    ui::ZipWriter writer(target, dataDir);
    writer.SetComment(comment);
    writer.AddFolderEntry(book);
    for (const QString& mask : BackupZipMasks(withPictures))
        writer.AddFiles(book, mask);
    const ui::ZipWriteResult result = writer.Write(test, progress, testing);
    // The count stays 0 for every result other than Written.
    if (result == ui::ZipWriteResult::Written)
        fileCount = writer.FileCount();
    return result;
}

ui::FolderHandle OpenBackupFolderBesideBooks(const QString& dataDir, const QByteArray& name, const QString& shown,
                                             QString* refusal, QString* opened)
{
    refusal->clear();
    *opened = shown;
    ui::SubFolderState state = ui::SubFolderState::Failed;
    const ui::FolderHandle data = ui::OpenConfiguredFolder(dataDir, &state);
    // The caller gets a closed handle, an empty refusal text and the shown path unchanged.
    if (state != ui::SubFolderState::Opened)
        return {};
    // The subfolder is opened relative to the data folder's open handle, so that handle has to
    // stay alive until this call is done.
    ui::FolderHandle folder = ui::OpenPrivateSubFolder(data.Descriptor(), name, shown, refusal);
    const QString path = folder.IsOpen() ? ui::PathOfOpenFolder(folder.Descriptor()) : QString();
    if (!path.isEmpty())
        *opened = path;
    return folder;
}

int RemoveDeadBackupFiles()
{
    QStringList folders;
    for (const QString& folder : {KVProg->BackupDir(), KVProg->DataDir() + "Backup/"}) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        // The canonical path makes two spellings or a link to the same folder equal, so it is
        // searched only once.
        const QString clean = QDir(folder).canonicalPath();
        if (!folders.contains(clean))
            folders << clean;
    }
    int removed = 0;
    for (const QString& folder : folders)
        removed += ui::ZipWriter::RemoveDeadTemporaries(folder);
    return removed;
}

bool UsableBackupBookName(const QString& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.startsWith('.') || name.startsWith('_') ||
        name.contains('/') || name.contains('\\'))
        return false;
    // Compared without regard to case: "backup" is refused as well, since a book of that name
    // would share the backup folder inside the data folder.
    for (const char* reserved : {"BACKUP", "PDF", "FORMULARE"})
        if (name.compare(reserved, Qt::CaseInsensitive) == 0)
            return false;
    return true;
}

QString BackupZipBookName(const ui::ZipReader& archive)
{
    if (!archive.IsOpen())
        return {};
    const QString name = archive.FirstFolder();
    if (!UsableBackupBookName(name) || archive.CheckEntries(name) != ui::ZipEntryCheck::Usable)
        return {};
    return name;
}

ui::ZipProgressHandler BackupProgressHandler(std::vector<QProgressBar*> fileBars,
                                             std::vector<QProgressBar*> totalBars, const bool& cancel)
{
    // The bar pointers are copied, but `cancel` is held by reference: the caller's flag and the
    // bars must outlive the handler.
    return [fileBars, totalBars, &cancel](const ui::ZipProgress& p) {
        for (QProgressBar* bar : fileBars)
            bar->setValue(p.filePercent);
        for (QProgressBar* bar : totalBars)
            bar->setValue(p.totalPercent);
        // Lets a click on cancel be handled before the flag is read; once it is set, the handler
        // returns false.
        QApplication::processEvents();
        return !cancel;
    };
}
