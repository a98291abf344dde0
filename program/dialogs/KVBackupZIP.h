// The ZIP backup of an address book, shared by the management form and the
// automatic backup at closing: which files of the book's folder it holds,
// its default file name, the check of a backup before it is restored, and
// the progress glue between the archiver and the forms. UI thread only.
#pragma once

#include "platform/ui/files/ZipArchive.h"
#include "platform/ui/system/FolderFiles.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QProgressBar;

// The clock of the backup names; tests put a fixed time here.
inline std::function<QDateTime()> BackupClock = [] { return QDateTime::currentDateTime(); };

// The file masks of a book's backup, in the order they are added; the
// automatic backup leaves out the pictures ("*.png").
QStringList BackupZipMasks(bool withPictures);
// "ADR_" (TKVProg::PBackupProgCode) + book + "_" + yyyymmdd_hhnn + ".zip".
QString BackupZipFileName(const QString& book);

// Writes the backup of `book` (a folder of `dataDir`) into `target`: the
// comment, the book's folder entry, then the masks. `fileCount` is the
// number of files the archive holds (0 when nothing was written). The
// temporary files that killed backups left in the target's folder are
// removed first (ui::ZipWriter::RemoveDeadTemporaries). rtl::Exception with
// a whole German message when the archive cannot be written.
ui::ZipWriteResult WriteBookBackupZip(const QString& dataDir, const QString& book, const QString& target,
                                      const QString& comment, bool withPictures, bool test,
                                      const ui::ZipProgressHandler& progress,
                                      const std::function<void()>& testing, int& fileCount);

// The backup folder `name` ("_Backup", "Backup") of the data folder
// `dataDir`, which a group may share: opened once as
// ui::OpenPrivateSubFolder opens it (made for the user alone; another
// user's link or folder refused, `*refusal` then naming `shown` and its
// owner in German). `*opened` gets the path that names the very folder
// opened (ui::PathOfOpenFolder, with a trailing "/"), or `shown` where the
// system has none. Not open, with `*refusal` empty, when the data folder
// cannot be opened.
ui::FolderHandle OpenBackupFolderBesideBooks(const QString& dataDir, const QByteArray& name, const QString& shown,
                                             QString* refusal, QString* opened);

// Removes the temporary files of killed backups from the configured backup
// folder and the data folder's "Backup" (at the program's start); backups
// still being written by another program instance are left alone. Returns
// the number of files removed.
int RemoveDeadBackupFiles();

// True for a name a restored book may have: not empty, ".", "..", no
// leading "." or "_", no delimiter, not "Backup", "PDF" or "Formulare" in
// any case.
bool UsableBackupBookName(const QString& name);
// The book a ZIP backup holds: the first path segment of its first entry,
// when the archive is readable, that name is usable and every entry lies
// below that one folder (no absolute path, no "..", no link); else empty.
QString BackupZipBookName(const ui::ZipReader& archive);

// A progress handler that sets the bars (file and whole run), lets the
// message queue run and cancels while `cancel` is set.
ui::ZipProgressHandler BackupProgressHandler(std::vector<QProgressBar*> fileBars,
                                             std::vector<QProgressBar*> totalBars, const bool& cancel);
