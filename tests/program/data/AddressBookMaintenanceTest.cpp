// Maintenance of an open address book: table passwords, the engine backup
// (never into a folder another member planted beside the books) and its
// restore folder, deleting all data in one transaction, and the list's edit
// while a second process holds the record's lock.
#include "app/main/fmain.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/rtl/Clock.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "tests/app/AddressBookFixture.h"
#include "program/dialogs/fKVDirBackupZIP.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SharedBookFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <QPushButton>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using kvx::test::AddressBookTest;
using kvx::test::ChildProcess;
using ui::ScriptedDialogHost;

namespace {

struct AddressBookMaintenanceTest : AddressBookTest {
    // Fills the book "Verein": two addresses, a group with a member, a
    // contact and a setting; the book is closed afterwards.
    void MakeBook()
    {
        ASSERT_TRUE(OpenBook("Verein"));
        const int abel = AddAddress("Abel", "53111", "Bonn");
        AddAddress("Meier", "50667", "Köln");
        AddGroup("Chor", {abel});
        Run(QString("INSERT INTO PKontakte (PID, Kontaktart, Kontaktdaten) VALUES (%1, 'Telefon', '0228 1')").arg(abel));
        KVOptions->WriteDBString("ADRESSBUCH", "Name1", "Verein");
        module->DBClose();
    }
    // A second process that connects to the book and holds `table` open
    // for itself until Finish(); with `recordLock` it holds the first
    // record's lock instead.
    std::unique_ptr<ChildProcess> HoldInOtherProcess(const char* table, bool recordLock)
    {
        return std::make_unique<ChildProcess>([this, table, recordLock]() -> char {
            if (!module->DBConnect())
                return 'x';
            auto* t = new TQUELDATable;   // kept until the child exits
            t->SetSessionName(module->Session()->SessionName());
            t->SetDatabaseName(module->DataBase()->DatabaseName());
            t->SetTableName(table);
            t->SetExclusive(!recordLock);
            t->Open();
            if (recordLock) {
                t->First();
                t->Edit();
            }
            return 'h';
        });
    }
    static ScriptedDialogHost::Answer PlainMessageIs(const QString& text)
    {
        return ScriptedDialogHost::Inspect(
            [text](QDialog& d) { EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(), text); },
            ScriptedDialogHost::Accept());
    }
};

} // namespace

TEST_F(AddressBookMaintenanceTest, BackupHoldsSevenTablesAndRestoresIntoItsBook)
{
    MakeBook();
    kvx::test::TempDir backups;
    KVProg->SetBackupDir(QString::fromStdString(backups.path()));
    ASSERT_TRUE(OpenBook("Verein"));
    module->DataBaseBackup();
    const QStringList files = QDir(QString::fromStdString(backups.path())).entryList({"ADR_Verein_*.bkp"});
    ASSERT_EQ(files.size(), 1);
    const QString file = QString::fromStdString(backups.path()) + "/" + files[0];
    EXPECT_EQ(DataBackupTables(), (QStringList{"Einstellungen", "Adressen", "PGruppen", "PGruppen_MB", "PKontakte",
                                               "Dokumente", "Textbausteine"}));
    std::string description;
    rtl::TDateTime date = 0;
    rtl::TStringList tables;
    ASSERT_TRUE(module->DataBase()->BackupInfo(file.toStdString(), description, date, tables));
    EXPECT_EQ(tables.Count(), 7);
    EXPECT_TRUE(QString::fromStdString(description).startsWith("Verein # Datenbanksicherung "));
    module->DBClose();

    // The book is lost; the restore brings it back with its contacts.
    ASSERT_TRUE(QDir(KVProg->DataDir() + "Verein").removeRecursively());
    module->DataBaseRestore(file);
    ASSERT_TRUE(OpenBook("Verein"));
    EXPECT_EQ(Column("SELECT ID FROM Adressen ORDER BY ID"), (QStringList{"Abel", "Meier"}));
    EXPECT_EQ(Column("SELECT Kontaktdaten FROM PKontakte"), QStringList{"0228 1"});
    EXPECT_EQ(Column("SELECT Bezeichnung FROM PGruppen"), QStringList{"Chor"});
}

// A failed engine backup names its file and says why in German (a full
// disk, missing rights); nothing of it is left and the book opens.
TEST_F(AddressBookMaintenanceTest, AFailedBackupNamesItsFileAndTheCauseAndLeavesTheBook)
{
    using Op = kvx::FaultInjectingFileSystem::Operation;
    const struct {
        Op failing;
        int nth;
        int error;
        const char* cause;
    } cases[] = {
        {Op::Write, 3, ENOSPC,
         "In die Sicherungsdatei „ADR_Verein_20260201-1000.bkp“ kann nicht geschrieben werden. Der Datenträger ist "
         "voll."},
        {Op::Write, 1, EACCES,
         "In die Sicherungsdatei „ADR_Verein_20260201-1000.bkp“ kann nicht geschrieben werden. Es fehlen die "
         "Schreibrechte."},
    };
    MakeBook();
    kvx::test::TempDir backups;
    KVProg->SetBackupDir(QString::fromStdString(backups.path()));
    rtl::SetClock(rtl::EncodeDate(2026, 2, 1) + rtl::EncodeTime(10, 0, 0, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_TRUE(OpenBook("Verein"));
        const QString expected = QString::fromUtf8("Automatische Datenbanksicherung konnte nicht angelegt werden.\n\n") +
                                 QString::fromUtf8(c.cause) + QString::fromUtf8("\n\nSicherungsdatei: „") +
                                 QString::fromStdString(backups.path()) + QString::fromUtf8("/ADR_Verein_20260201-1000.bkp“");
        host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                        [&](QDialog& d) { EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(), expected); },
                                        ScriptedDialogHost::Accept()));
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(c.failing, c.nth, c.error);
            module->DataBaseBackup();
        }
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_TRUE(QDir(QString::fromStdString(backups.path())).entryList(QDir::Files | QDir::Hidden).isEmpty());
        module->DBClose();
        ASSERT_TRUE(OpenBook("Verein"));
        EXPECT_EQ(Column("SELECT ID FROM Adressen ORDER BY ID"), (QStringList{"Abel", "Meier"}));
        module->DBClose();
    }
    rtl::ResetClock();
}

TEST_F(AddressBookMaintenanceTest, RestoreTargetIsAlwaysASubFolderTheListShows)
{
    struct Row {
        const char* description;
        const char* target;
    };
    const Row rows[] = {
        {"Verein # Datenbanksicherung 01.02.2026 10:00", "Verein"},
        {"# nur Beschreibung", "Wiederherstellung"},
        {"", "Wiederherstellung"},
        {" . # x", "Wiederherstellung"},
        {"..", "Wiederherstellung"},
        {"?*:", "Wiederherstellung"},
        {"../../etc", "..-..-etc"},
        {"/tmp/boese", "-tmp-boese"},
        {"Formulare # x", "Wiederherstellung"},
        {"_Backup", "Wiederherstellung"},
        {"backup", "Wiederherstellung"},
        {"Schule\nZeile", "SchuleZeile"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DataRestoreTarget(row.description), row.target) << row.description;

    // A file that holds no backup restores nothing.
    kvx::test::TempDir files;
    const std::string junk = files.file("kaputt.bkp");
    kvx::test::writeFile(junk, "keine Sicherung");
    host.Expect("PlainMessage", PlainMessageIs("Die ausgewählte Datensicherung enthält keine verwendbaren Daten"));
    const QStringList before = QDir(KVProg->DataDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    module->DataBaseRestore(QString::fromStdString(junk));
    EXPECT_EQ(QDir(KVProg->DataDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
}

TEST_F(AddressBookMaintenanceTest, DeleteAllDataEmptiesEveryAddressTableOrNone)
{
    MakeBook();
    {
        auto other = HoldInOtherProcess("PKontakte", true);
        ASSERT_EQ(other->Report(), 'h');
        ASSERT_TRUE(OpenBook("Verein"));
        module->Session()->SetLockRetryCount(1);
        host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                        [](QDialog& d) {
                                            EXPECT_TRUE(dynamic_cast<QMessageBox&>(d).text().startsWith(
                                                "Fehler beim Löschen der Daten: "));
                                        },
                                        ScriptedDialogHost::Accept()));
        module->DBDeleteAllData();
        EXPECT_FALSE(module->DataBase()->InTransaction());
        EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen"), 2);   // rolled back
        EXPECT_EQ(IntOf("SELECT COUNT(*) FROM PGruppen_MB"), 1);
        EXPECT_TRUE(other->Finish());
    }
    module->DBDeleteAllData();
    for (const char* table : {"Adressen", "PGruppen", "PGruppen_MB", "PKontakte", "Dokumente"})
        EXPECT_EQ(IntOf(QString("SELECT COUNT(*) FROM %1").arg(table)), 0) << table;
    EXPECT_EQ(KVOptions->ReadDBString("ADRESSBUCH", "Name1", ""), "Verein");
}

TEST_F(AddressBookMaintenanceTest, PasswordChangeNamesTheTablesThatKeptTheOldOne)
{
    MakeBook();
    auto other = HoldInOtherProcess("PKontakte", false);
    ASSERT_EQ(other->Report(), 'h');
    ASSERT_TRUE(OpenBook("Verein"));
    host.Expect("PlainMessage",
                PlainMessageIs("Das Passwort konnte nicht für alle Tabellen geändert werden. Diese Tabellen behalten "
                               "das alte Passwort: PKontakte"));
    EXPECT_THROW(module->DBSetPassword("geheim"), std::exception);
    EXPECT_TRUE(other->Finish());

    KVProg->Password = "geheim";   // the caller keeps the password, as the management form does
    host.Expect("PlainMessage",
                PlainMessageIs("Das alte Passwort wurde entfernt. Die Datenbank wird unverschlüsselt gespeichert."));
    module->DBSetPassword("");
    module->DBClose();
    KVProg->Password.clear();
    ASSERT_TRUE(OpenBook("Verein"));   // no password asked: every table is plain again
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen"), 2);
}

TEST_F(AddressBookMaintenanceTest, EncryptingLeavesNoPlainCopyInTheFolder)
{
    MakeBook();
    ASSERT_TRUE(OpenBook("Verein"));
    AddAddress("Geheimrat Vertraulich", "10115", "Berlin");
    const QString folder = KVProg->DataDir() + "Verein";
    const auto filesHolding = [&folder](const QByteArray& text) {
        QStringList found;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            QFile file(folder + "/" + name);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                found << name;
        }
        return found;
    };
    // Backup copies of the tables (".dbk", ".ibk", ".bbk").
    const auto backups = [&folder] {
        return QDir(folder).entryList({"*.dbk", "*.ibk", "*.bbk"}, QDir::Files | QDir::Hidden);
    };
    ASSERT_FALSE(filesHolding("Geheimrat").isEmpty());   // plain before

    host.Expect("PlainMessage", PlainMessageIs("Passwort geändert. Die Datenbank wurde verschlüsselt."));
    module->DBSetPassword("geheim");
    EXPECT_EQ(filesHolding("Geheimrat"), QStringList());
    EXPECT_EQ(filesHolding("Vertraulich"), QStringList());
    EXPECT_EQ(backups(), QStringList());

    KVProg->Password = "geheim";
    host.Expect("PlainMessage",
                PlainMessageIs("Das alte Passwort wurde entfernt. Die Datenbank wird unverschlüsselt gespeichert."));
    module->DBSetPassword("");
    EXPECT_EQ(backups(), QStringList());
    module->DBClose();
    KVProg->Password.clear();
    ASSERT_TRUE(OpenBook("Verein"));
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE ID = 'Geheimrat Vertraulich'"), 1);
}

TEST_F(AddressBookMaintenanceTest, TwoUsersOpenAndWorkOnOneBook)
{
    MakeBook();
    // A colleague's program (another process) has the book open and its
    // list showing while this one opens it: opening needs no exclusive use.
    ChildProcess colleague(
        [this]() -> char {
            if (!OpenBook("Verein") || !module->ListOpen())
                return 'x';
            AddAddress("Kollege", "20095", "Hamburg");
            return 'o';
        },
        [this] {
            // Still open: sees this program's address, edits and deletes.
            module->DataSelect();
            if (IntOf("SELECT COUNT(*) FROM Adressen WHERE ID = 'Ich'") != 1)
                ::_exit(3);
            Run("UPDATE Adressen SET Ort = 'Altona' WHERE ID = 'Kollege'");
            Run("DELETE FROM Adressen WHERE ID = 'Meier'");
        });
    ASSERT_EQ(colleague.Report(), 'o');
    ASSERT_TRUE(OpenBook("Verein"));
    EXPECT_TRUE(module->ListOpen());
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE ID = 'Kollege'"), 1);
    AddAddress("Ich", "53111", "Bonn");
    EXPECT_TRUE(colleague.Finish());
    module->DataSelect();
    EXPECT_EQ(ListIDs(), (QStringList{"Abel", "Ich", "Kollege"}));
    EXPECT_EQ(Column("SELECT Ort FROM Adressen WHERE ID = 'Kollege'"), QStringList{"Altona"});
}

TEST_F(AddressBookMaintenanceTest, EditingARecordAnotherProcessLocksAsksToRetry)
{
    MakeBook();
    const QString locked = "Datenbankfehler:\rDer Datensatz ist zur Zeit gesperrt. Möchten Sie es erneut versuchen.";
    // "Abel" is the first record of the table in its primary order.
    auto other = HoldInOtherProcess("Adressen", true);
    ASSERT_EQ(other->Report(), 'h');
    ASSERT_TRUE(OpenBook("Verein"));
    module->Session()->SetLockRetryCount(1);
    TfrmMain main;
    main.UpdateMainView();
    ui::DataSetModel& grid = *main.dbgDatenModel;
    ASSERT_EQ(grid.data(grid.index(0, 1), Qt::DisplayRole).toString(), "Abel");

    // No: the edit is abandoned, nothing else is said.
    host.Expect("MessageDlg", ScriptedDialogHost::Inspect(
                                  [&](QDialog& d) {
                                      auto& box = dynamic_cast<QMessageBox&>(d);
                                      EXPECT_EQ(box.text(), locked);
                                      EXPECT_EQ(box.icon(), QMessageBox::Warning);
                                  },
                                  [](QDialog&) { return int(QMessageBox::No); }));
    EXPECT_FALSE(grid.setData(grid.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(module->QYDaten->State(), data::dsBrowse);
    EXPECT_TRUE(Column("SELECT ID FROM Adressen WHERE M0 = True").isEmpty());

    // Yes after the other process let go: the retry writes.
    host.Expect("MessageDlg", [&](QDialog&) {
        EXPECT_TRUE(other->Finish());
        return int(QMessageBox::Yes);
    });
    EXPECT_TRUE(grid.setData(grid.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True"), QStringList{"Abel"});
}

// The data folder is one a group shares (sticky), and another member puts
// something of his own under "_Backup" before the automatic backup runs: a
// link to a folder he can empty, or a folder of his own that he may write.
// Neither takes the book's backup; the user is told which folder and whose
// it is, and the book stays as it was. The ZIP backup offered at closing
// treats "Backup" the same way. Once the planted name is gone, the backup
// goes into a folder of the user's own that only he may enter.
TEST_F(AddressBookMaintenanceTest, TheBackupBesideTheBooksGoesIntoNoFolderOfAnotherMember)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a folder";
    kvx::test::TSharedBookFolder shared(03775);
    ASSERT_TRUE(shared.Ok());
    KVProg->SetDataDir(QString::fromStdString(shared.Shared) + "/");
    KVProg->SetBackupDir(QString());
    MakeBook();
    rtl::SetClock(rtl::EncodeDate(2026, 2, 1) + rtl::EncodeTime(10, 0, 0, 0));
    const std::string pickup = shared.SharedFile("Abholung");
    ASSERT_EQ(kvx::test::RunAsOtherUserForExitCode(
                  [&] { return ::mkdir(pickup.c_str(), 0777) == 0 && ::chmod(pickup.c_str(), 0777) == 0 ? 0 : 1; }),
              0);
    const QString folder = KVProg->DataDir() + "_Backup/";
    const struct {
        const char* name;
        bool link;
        const char* refusal;   // %1 the folder
    } cases[] = {
        {"_Backup", true,
         "Der Ordner „%1“ ist eine Verknüpfung (ein symbolischer Link) des Benutzers „nobody“ und kein eigener "
         "Ordner. Damit nichts durch sie in einen fremden Ordner geschrieben wird, wird dort nichts gespeichert. "
         "Bitte lassen Sie die Verknüpfung von dem entfernen, der den Ordner verwaltet."},
        {"_Backup", false,
         "Der Ordner „%1“ gehört dem Benutzer „nobody“, der alles darin lesen, ändern und entfernen kann. Deshalb "
         "wird dort nichts gespeichert. Bitte lassen Sie den Ordner von dem entfernen, der den Ordner verwaltet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link ? "link" : "folder");
        const std::string planted = shared.SharedFile(c.name);
        ASSERT_EQ(kvx::test::RunAsOtherUserForExitCode([&] {
                      if (c.link)
                          return ::symlink(pickup.c_str(), planted.c_str()) == 0 ? 0 : 1;
                      return ::mkdir(planted.c_str(), 0777) == 0 && ::chmod(planted.c_str(), 0777) == 0 ? 0 : 1;
                  }),
                  0);
        ASSERT_TRUE(OpenBook("Verein"));
        host.Expect("PlainMessage", PlainMessageIs(QString::fromUtf8("Automatische Datenbanksicherung konnte nicht "
                                                                     "angelegt werden.\n\n") +
                                                   QString::fromUtf8(c.refusal).arg(folder)));
        module->DataBaseBackup();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_TRUE(kvx::test::NamesStartingWith(pickup, "").empty());
        EXPECT_TRUE(kvx::test::NamesStartingWith(planted, "").empty());
        EXPECT_EQ(Column("SELECT ID FROM Adressen ORDER BY ID"), (QStringList{"Abel", "Meier"}));
        module->DBClose();
        ASSERT_TRUE(c.link ? ::unlink(planted.c_str()) == 0 : kvx::test::RemoveTree(planted));
    }

    // "Backup", where the ZIP backup offered at closing goes, likewise.
    const std::string zipFolder = shared.SharedFile("Backup");
    ASSERT_EQ(kvx::test::RunAsOtherUserForExitCode(
                  [&] { return ::symlink(pickup.c_str(), zipFolder.c_str()) == 0 ? 0 : 1; }),
              0);
    KVProg->FDataBase = "Verein";
    host.Expect("TfrmKVDirBackupZIP", [](QDialog& d) {
        dynamic_cast<TfrmKVDirBackupZIP&>(d).btSichern->click();
        return int(QDialog::Rejected);
    });
    host.Expect("PlainMessage",
                PlainMessageIs(QString::fromUtf8("Datensicherung kann nicht angelegt werden\n\n") +
                               QString::fromUtf8(cases[0].refusal).arg(KVProg->DataDir() + "Backup/")));
    EXPECT_FALSE(RunAutoBackup());
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(kvx::test::NamesStartingWith(pickup, "").empty());

    // Nothing planted: the backup goes into a folder of the user's own.
    ASSERT_TRUE(OpenBook("Verein"));
    module->DataBaseBackup();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(kvx::test::NamesStartingWith(shared.SharedFile("_Backup"), ""),
              std::set<std::string>{"ADR_Verein_20260201-1000.bkp"});
    struct stat st {};
    ASSERT_EQ(::lstat(shared.SharedFile("_Backup").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    module->DBClose();
    rtl::ResetClock();
}
