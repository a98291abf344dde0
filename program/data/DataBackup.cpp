// Data module: table passwords, the engine backup and restore of an address
// book, and deleting all address data.
#include "program/data/Data.h"

#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Clock.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"
#include "program/dialogs/fDBNew.h"
#include "program/dialogs/KVBackupZIP.h"
#include "program/dialogs/fKVDBBackup.h"
#include "program/dialogs/fKVDirBackupZIP.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// The first line of every message about a failed automatic backup.
const char* const kAutoBackupFailed = "Automatische Datenbanksicherung konnte nicht angelegt werden.\n\n";

// The tables of an engine backup, in order.
const char* const kBackupTables[] = {"Einstellungen", "Adressen", "PGruppen", "PGruppen_MB",
                                     "PKontakte",     "Dokumente", "Textbausteine"};

QString BackupQuoted(const QString& text)
{
    QString doubled = text;
    doubled.replace("'", "''");
    return "'" + doubled + "'";
}

} // namespace

QStringList DataBackupTables()
{
    QStringList out;
    for (const char* t : kBackupTables)
        out << t;
    return out;
}

QString DataRestoreTarget(const QString& description)
{
    QString name = description.section('#', 0, 0).trimmed();
    name = CleanFileName(name, false);
    QString kept;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c != QChar(0x7F))
            kept += c;
    name = kept.trimmed();
    // Only a plain sub-folder that the selection list shows: never the data
    // folder itself, its parent, or a folder the program keeps for itself.
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\') ||
        TfrmDBNew::HiddenName(name))
        return "Wiederherstellung";
    return name;
}

void TdmData::DBSetPassword(const QString& password)
{
    DBConnect();
    if (!DataBase()->Connected()) {
        ui::ShowPlainMessage("Bitte zunächst Datenbank öffnen.");
        return;
    }
    // Every table is tried, so one that refuses does not leave the tables
    // after it unchanged without a word.
    QStringList kept;
    std::exception_ptr first;
    for (const QString& table : DatabaseTables()) {
        try {
            // No backup copies: those would keep the plain tables beside
            // the encrypted ones. The change itself is atomic.
            KVQueryRun(*Qy, "ALTER TABLE IF EXISTS " + table + " ENCRYPTED WITH " + BackupQuoted(password) +
                                " NOBACKUP;");
        } catch (const std::exception&) {
            kept << table;
            if (!first)
                first = std::current_exception();
        }
    }
    if (first) {
        ui::ShowPlainMessage("Das Passwort konnte nicht für alle Tabellen geändert werden. Diese Tabellen "
                             "behalten das alte Passwort: " +
                             kept.join(", "));
        std::rethrow_exception(first);
    }
    ui::ShowPlainMessage(password.isEmpty()
                             ? "Das alte Passwort wurde entfernt. Die Datenbank wird unverschlüsselt gespeichert."
                             : "Passwort geändert. Die Datenbank wurde verschlüsselt.");
}

void TdmData::DataBaseBackup()
{
    if (KVProg->FDataBase.isEmpty())
        return;
    const bool besideBooks = KVProg->BackupDir().isEmpty();
    const QString folder = !besideBooks ? PathWithBackslash(KVProg->BackupDir()) : KVProg->DataDir() + "_Backup/";
    const QDateTime now = ui::CurrentDateTime();
    const QString name = "ADR_" + KVProg->FDataBase + "_" + now.toString("yyyyMMdd-hhmm") + ".bkp";
    const QString file = folder + name;
    const QString description = KVProg->FDataBase + " # Datenbanksicherung " + now.toString("dd.MM.yyyy hh:mm");
    // The engine writes the backup to `written`: into the folder the user
    // chose as named, or into the folder beside the books as it was opened
    // and checked.
    QString written = file;
    ui::FolderHandle backupFolder;
    if (besideBooks) {
        // "_Backup" lies in the data folder, which a group may share: a link
        // or a folder of another user is refused (he could take the backup
        // away), and the backup is made in the very folder that was opened,
        // whatever becomes of its name meanwhile.
        QString refusal, opened;
        backupFolder = OpenBackupFolderBesideBooks(KVProg->DataDir(), "_Backup", folder, &refusal, &opened);
        if (!refusal.isEmpty()) {
            ui::ShowPlainMessage(QString::fromUtf8(kAutoBackupFailed) + refusal);
            return;
        }
        written = opened + name;
    } else {
        ForceFolder(folder);
    }
    if (besideBooks ? !backupFolder.IsOpen() : !QFileInfo(folder).isDir()) {
        ui::ShowPlainMessage("Datenbanksicherung konnte nicht angelegt werden");
        return;
    }
    KVProg->ShowWaitInfo("Automatische Datenbanksicherung");
    rtl::TStringList tables;
    for (const QString& t : DataBackupTables())
        tables.Add(t.toStdString());
    bool done = false;
    try {
        done = DataBase()->Backup(written.toStdString(), description.toStdString(), 9, tables);
    } catch (const EQUELDAEngineError& e) {
        KVProg->HideWaitInfo();
        if (e.ErrorCode() != 9219)
            throw;
        // The backup is made; only its folder may not be on the disk yet.
        // What follows (an update) goes on.
        ui::ShowPlainMessage(EngineErrorText(e));
        return;
    } catch (...) {
        KVProg->HideWaitInfo();
        throw;
    }
    // The engine tells why when it knows (the file and what the system
    // reported: a full disk, missing rights).
    if (!done) {
        const EQUELDAEngineError* cause = DataBase()->BackupError();
        ui::ShowPlainMessage(QString::fromUtf8(kAutoBackupFailed) +
                             (cause ? EngineErrorText(*cause) + "\n\n" : QString()) +
                             QString::fromUtf8("Sicherungsdatei: „%1“").arg(QDir::toNativeSeparators(file)));
    }
    KVProg->HideWaitInfo();
}

void TdmData::DataBaseRestore(const QString& backupFile)
{
    if (!QFileInfo(backupFile).isFile())
        return;
    TQUELDADatabase restore;
    restore.SetSessionName("Default");
    restore.SetDatabaseName("DBRestore");
    restore.SetDirectory(KVProg->DataDir().toStdString());
    restore.Open();
    std::string description;
    rtl::TDateTime date = 0;
    rtl::TStringList tables;
    bool usable = false;
    try {
        usable = restore.BackupInfo(backupFile.toStdString(), description, date, tables) && tables.Count() > 0;
    } catch (const std::exception&) {
        usable = false;
    }
    if (!usable) {
        restore.Close();
        ui::ShowPlainMessage("Die ausgewählte Datensicherung enthält keine verwendbaren Daten");
        return;
    }
    const QString target = DataRestoreTarget(QString::fromStdString(description));
    restore.Close();
    const QString folder = KVProg->DataDir() + target;
    ForceFolder(folder);
    restore.SetDirectory(folder.toStdString());
    KVProg->ShowWaitInfo("Wiederherstellung der Datenbank");
    try {
        restore.Open();
        if (!restore.Restore(backupFile.toStdString(), tables))
            ui::ShowPlainMessage("Fehler beim Wiederherstellen der Datenbank");
    } catch (...) {
        KVProg->HideWaitInfo();
        restore.Close();
        throw;
    }
    KVProg->HideWaitInfo();
    restore.Close();
}

void TdmData::DBBackup()
{
    DBClose();
    TfrmKVDBBackup form;
    form.FDataBaseName = KVProg->FDataBase;
    form.execute();
}

bool TdmData::DBAutoBackup()
{
    return RunAutoBackup();
}

void TdmData::DBDeleteAllData()
{
    // One transaction: every table is emptied, or none.
    TQUELDADatabase& db = *DataBase();
    KVProg->ShowWaitInfo("Daten werden gelöscht");
    ui::ShowHourGlass();
    struct WaitEnd {
        ~WaitEnd()
        {
            ui::ResetCursor();
            KVProg->HideWaitInfo();
        }
    } waitEnd;
    try {
        db.StartTransaction();
        KVQueryRun(*Qy, "DELETE FROM Adressen;\nDELETE FROM Dokumente;\nDELETE FROM PGruppen_MB;\n"
                        "DELETE FROM PGruppen;\nDELETE FROM PKontakte;");
        db.Commit(true);
    } catch (const std::exception& e) {
        try {
            if (db.InTransaction())
                db.Rollback();
        } catch (const std::exception&) {
        }
        ui::ShowPlainMessage("Fehler beim Löschen der Daten: " + UserErrorText(e));
    }
}
