// The main window's backup commands on an open book "Test": the offer of a
// backup when the program ends (its close box keeps window and book open,
// " Sichern" writes the book without pictures and the program ends, an
// administrator password means no offer), "Adressbuch schließen", and the
// form collection saved to a ZIP and read back, refusing unsafe archives.
#include "app/main/fmain.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/system/ShellOpen.h"
#include "program/core/Progini.h"
#include "program/dialogs/KVBackupZIP.h"
#include "program/dialogs/fKVDirBackupZIP.h"
#include "tests/app/EditBookFixture.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <zip.h>

#include <sys/stat.h>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// Drives the main window against a real open book while scripted answers stand in for the user. A
// test queues its expected dialogs on the host first and then triggers a command, because the
// command meets its dialogs before it returns. Results are read from return values, window state,
// files in the temporary data folder and the recorded program starts. The fixture pins the backup
// clock and replaces the process launcher, both of which outlive a test, so its teardown puts them
// back.
struct MainWindowBackupTest : EditBookTest {
    std::unique_ptr<TfrmMain> main;
    QStringList started;
    void SetUp() override
    {
        EditBookTest::SetUp();
        // The fixed time makes the archive name predictable: 12 December 2026, 22:42 gives
        // ADR_Test_20261212_2242.zip.
        BackupClock = [] { return QDateTime(QDate(2026, 12, 12), QTime(22, 42)); };
        // Records the command line as program, blank, arguments, and reports success without
        // starting anything. The lambda captures this, so it must be uninstalled before the
        // fixture object goes away.
        ui::InstallProcessLauncher([this](const QString& program, const QStringList& arguments) {
            started << program + " " + arguments.join(' ');
            return true;
        });
        main = std::make_unique<TfrmMain>();
        // The window's start-up read the configuration: back to the test's
        // data folder and its open book.
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        // With the empty backup folder set here, the first test finds its archive under "Backup"
        // in the data folder.
        KVProg->SetBackupDir(QString());
        KVProg->FDataBase = "Test";
        KVProg->AutoBackup = true;
        // The name and the switch were set behind the window's back, so the view has to be
        // refreshed before a test looks at the title.
        main->UpdateMainView();
    }
    void TearDown() override
    {
        // The window goes first, while the launcher, the clock and the base fixture's book it
        // works with still exist.
        main.reset();
        ui::InstallProcessLauncher(nullptr);
        BackupClock = [] { return QDateTime::currentDateTime(); };
        EditBookTest::TearDown();
    }
    // Without a name the result is the data folder with a trailing slash.
    QString Data(const QString& name = {}) const { return QString::fromStdString(data.path()) + "/" + name; }
    QAction* FormsItem(const QString& name) const
    {
        return main->pmnuFormulare->findChild<QAction*>(name);
    }
    static QStringList EntriesOf(const QString& file)
    {
        ui::ZipReader zip(file);
        return zip.Entries();
    }
};

} // namespace

TEST_F(MainWindowBackupTest, ClosingOffersTheBackupOfTheOpenBook)
{
    // The picture has to exist in the book; otherwise its absence from the archive further down
    // would prove nothing.
    kvx::test::writeFile(data.file("Test/Bild.png"), "png");
    // The close box of the offer: window and book stay open.
    host.Expect("TfrmKVDirBackupZIP", ScriptedDialogHost::Inspect(
                                          [](QDialog& d) {
                                              auto& f = As<TfrmKVDirBackupZIP>(d);
                                              EXPECT_EQ(f.lbDatenbank->text(), "Test");
                                              EXPECT_FALSE(f.btAbbrechen->isVisible());
                                          },
                                          ScriptedDialogHost::Reject()));
    // Rejecting the offer vetoes the close. The book must still be open here, as the second half
    // of the test closes it again.
    EXPECT_FALSE(main->FormCloseQuery());
    EXPECT_TRUE(module->ListOpen());
    EXPECT_EQ(main->windowTitle(), "Adressbuch - [Test]");

    // " Sichern": the book without its pictures in the data folder's
    // "Backup", and the program ends.
    host.Expect("TfrmKVDirBackupZIP", [](QDialog& d) {
        // The click runs the button's handler to its end, and the result it left in the dialog is
        // handed back as the user's answer.
        As<TfrmKVDirBackupZIP>(d).btSichern->click();
        return d.result();
    });
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      EXPECT_EQ(As<ui::TaskDialog>(d).Instruction(), "Datensicherung durchgeführt");
                                  },
                                  ScriptedDialogHost::Accept()));
    EXPECT_TRUE(main->FormCloseQuery());
    EXPECT_FALSE(module->ListOpen());
    const QString zipFile = Data("Backup/ADR_Test_20261212_2242.zip");
    const QStringList entries = EntriesOf(zipFile);
    // Stops here on an empty list, since front() on one is undefined.
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.front(), "Test/");
    EXPECT_FALSE(entries.contains("Test/Bild.png"));
    EXPECT_TRUE(entries.contains("Test/Adressen.dat"));
    ui::ZipReader zip(zipFile);
    EXPECT_EQ(zip.Comment(), "KVX Adressbuch");
}

TEST_F(MainWindowBackupTest, NoOfferWithAnAdministratorPasswordOrWithoutTheSwitch)
{
    // "Ohne Sicherung weiter" goes on too.
    host.Expect("TfrmKVDirBackupZIP", ScriptedDialogHost::ClickButton("btWeiter"));
    // Closing the book by the menu command passes through the same offer as ending the program;
    // the title then falls back to the prompt for choosing a book.
    main->mnuMainMenuItems1Click();
    EXPECT_FALSE(module->ListOpen());
    EXPECT_EQ(main->windowTitle(), "Adressbuch - [Adressbuch auswählen]");

    // The step above closed the book, so it is opened again before an option can be written into
    // it.
    LoginDBName = "Test";
    ASSERT_TRUE(module->DBOpen());
    // The password goes into the book's own options and takes effect through ReadDBProgOptions, so
    // both calls are needed, in this order.
    KVOptions->WriteDBString("DATEI", "PWAdmin", "geheim");
    ReadDBProgOptions();
    main->UpdateMainView();
    EXPECT_TRUE(main->FormCloseQuery());   // no offer shown

    // The successful close query has closed the book once more. The password is then cleared,
    // which leaves the AutoBackup switch as the one reason for the missing offer.
    ASSERT_TRUE(module->DBOpen());
    KVOptions->WriteDBString("DATEI", "PWAdmin", QString());
    ReadDBProgOptions();
    KVProg->AutoBackup = false;
    EXPECT_TRUE(main->FormCloseQuery());
    // Neither going on without a backup nor the two closes without an offer may have created the
    // folder.
    EXPECT_FALSE(QFileInfo::exists(Data("Backup")));
}

TEST_F(MainWindowBackupTest, TheFormCollectionGoesToAZipAndBack)
{
    const QString templates = KVProg->TemplateDir();
    QDir().mkpath(templates + "Dokumentvorlagen");
    // One template lies in a subfolder and one at the top, so the entry names show that paths are
    // stored relative to the template folder.
    kvx::test::writeFile((templates + "Dokumentvorlagen/Brief.pmv").toStdString(), "brief");
    kvx::test::writeFile((templates + "Kopf.pmv").toStdString(), "kopf");
    const QString zipFile = Data("ADR Formularsammlung.zip");
    // A file of that name already exists and is no ZIP, so the export has to replace it for the
    // reader below to find entries.
    kvx::test::writeFile(zipFile.toStdString(), "alt");

    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
    host.Expect(ui::kSaveFileDialogName, [&](QDialog& d) {
        EXPECT_EQ(As<QFileDialog>(d).selectedFiles().value(0).section('/', -1), "ADR Formularsammlung.zip");
        return ui::AnswerFileDialog(As<QFileDialog>(d), zipFile);
    });
    FormsItem("pmnuEigeneFormulareExport")->trigger();
    {
        // The inner block ends the reader's life before the import opens the same file.
        ui::ZipReader zip(zipFile);
        EXPECT_EQ(zip.Comment(), "KVX_Formularsammlung");
        QStringList entries = zip.Entries();
        EXPECT_TRUE(entries.contains("Kopf.pmv"));
        EXPECT_TRUE(entries.contains("Dokumentvorlagen/Brief.pmv"));
        EXPECT_TRUE(zip.TestEntries());
    }

    // Read back over an edited template.
    kvx::test::writeFile((templates + "Kopf.pmv").toStdString(), "bearbeitet");
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
    host.Expect(ui::kOpenFileDialogName,
                [&](QDialog& d) { return ui::AnswerFileDialog(As<QFileDialog>(d), zipFile); });
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      EXPECT_EQ(As<ui::TaskDialog>(d).Instruction(), "Formularsammlung eingelesen");
                                  },
                                  ScriptedDialogHost::Accept()));
    FormsItem("pmnuEigeneFormulareImport")->trigger();
    // "kopf" instead of "bearbeitet" shows that the import overwrites an existing template.
    EXPECT_EQ(kvx::test::readFile((templates + "Kopf.pmv").toStdString()), "kopf");

    // Archives that would write outside the template folder: nothing at all.
    kvx::test::TempDir outside;
    int n = 0;
    // Three ways out of the folder: a parent step in the name, an absolute name, and an entry that
    // is itself a symbolic link.
    for (const std::string& evil : {std::string("../draussen.pmv"), outside.file("abs.pmv"), std::string("link")}) {
        SCOPED_TRACE(evil);
        const std::string file = data.file("boese" + std::to_string(n++) + ".zip");
        int error = 0;
        zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        // libzip does not copy a source buffer and reads it as late as zip_close, so the bytes
        // must live until then. This array is static, and target lasts to the end of the loop
        // body. The length 3 leaves out the terminating zero.
        static const char good[] = "gut";
        zip_file_add(archive, "Neu.pmv", zip_source_buffer(archive, good, 3, 0), 0);
        // For the link entry this content is the path it points to; for the other two it is merely
        // some data.
        const std::string target = outside.path();
        const zip_int64_t index =
            zip_file_add(archive, evil.c_str(), zip_source_buffer(archive, target.data(), target.size(), 0), 0);
        // Unix archives keep the file mode in the upper 16 bits of the external attributes:
        // S_IFLNK | 0777 is 0xA1FF, shifted 0xA1FF0000. Without this the entry would be an
        // ordinary file named "link".
        if (evil == "link")
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
        // The archive reaches the disk here, so a failure has to end the test before the import.
        ASSERT_EQ(zip_close(archive), 0);
        host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
        host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
            return ui::AnswerFileDialog(As<QFileDialog>(d), QString::fromStdString(file));
        });
        FormsItem("pmnuEigeneFormulareImport")->trigger();
        // Both dialogs were used up, so the import really got as far as the chosen file and the
        // missing files below mean a refusal.
        EXPECT_EQ(host.Pending(), 0u);
        // The harmless entry comes first in the archive. Its absence shows that the entries are
        // judged before the first one is unpacked, not one at a time.
        EXPECT_FALSE(QFileInfo::exists(templates + "Neu.pmv"));
        EXPECT_FALSE(QFileInfo::exists(templates + "link"));
    }
    EXPECT_TRUE(QDir(QString::fromStdString(outside.path())).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Data("draussen.pmv")));

    // The two folder items open the template folder, after a hint for
    // "Formulare löschen".
    FormsItem("pmnuFormulareBearbeitenOrdner")->trigger();
    host.Expect("TaskDialog", ScriptedDialogHost::Accept());
    FormsItem("pmnuFormulareLoeschen")->trigger();
    // One start per folder item; the check also guards the index below.
    ASSERT_EQ(started.size(), 2);
    // cleanPath drops a trailing slash, and the command line may carry the folder with or without
    // it.
    EXPECT_TRUE(started[0].endsWith(QDir::cleanPath(templates) + "/") || started[0].endsWith(QDir::cleanPath(templates)))
        << started[0].toStdString();
}

TEST_F(MainWindowBackupTest, ANetworkBookNeverGetsTheOffer)
{
    module->DBClose();
    LoginDBSessionTyp = "R";
    LoginDBServer = "127.0.0.1";
    // Nothing is expected to listen on this port, so the connection fails, yet the session type
    // stays "R", which is what the rest of the test relies on.
    LoginDBServerPort = 1;
    LoginDBName = "Zentrale";
    host.Expect("TaskDialog", Message("Datenbankfehler DBC 1"));
    EXPECT_FALSE(module->DBConnect());
    ASSERT_EQ(module->GetSessionTyp(), "R");
    KVProg->FDataBase = "Zentrale";
    KVProg->AutoBackup = true;
    // "Datensicherung" offers the repair of the server database instead.
    host.Expect("TaskDialog", Question("Datensicherung / Reparatur", 2));
    main->mnuMainMenuItems2Click();
    main->mnuMainMenuItems1Click();
    // Named again after the close command, so that the query is not passed merely for want of a
    // book. No dialog is queued for it, as none may appear.
    KVProg->FDataBase = "Zentrale";
    EXPECT_TRUE(main->FormCloseQuery());
    // The session type is a global and would otherwise carry over into later tests.
    LoginDBSessionTyp = "L";
}

TEST_F(MainWindowBackupTest, ABackupFolderInTheProgramFolderAsksWhereToSave)
{
    KVProg->SetBackupDir(KVProg->ProgDir());
    // Hidden files are listed too, so that a temporary or dot file left behind would also show in
    // the comparison at the end.
    const QStringList before = QDir(KVProg->ProgDir()).entryList(QDir::Files | QDir::Hidden);
    // The save dialog instead of a silent write there; cancelled, the offer
    // stays for "ohne Sicherung weiter" or, here, its close box.
    host.Expect("TfrmKVDirBackupZIP", [](QDialog& d) {
        As<TfrmKVDirBackupZIP>(d).btSichern->click();
        // The click has returned and the offer is still showing: a cancelled save must not end it.
        EXPECT_TRUE(d.isVisible());
        return int(QDialog::Rejected);
    });
    host.Expect(ui::kSaveFileDialogName, ScriptedDialogHost::Inspect(
                                             [](QDialog& d) {
                                                 EXPECT_EQ(d.windowTitle(), "KVX Sicherungsdatei speichern unter");
                                             },
                                             ScriptedDialogHost::Reject()));
    host.Expect("PlainMessage", Box({"Datensicherung kann nicht angelegt werden"}));
    // Called directly instead of through the window; false is what makes a caller keep the book
    // open.
    EXPECT_FALSE(RunAutoBackup());
    EXPECT_EQ(QDir(KVProg->ProgDir()).entryList(QDir::Files | QDir::Hidden), before);
}

TEST_F(MainWindowBackupTest, FormEditorAndDocumentOverviewOpenFromTheMainWindow)
{
    // "Dokumentvorlagen bearbeiten...": a template of the folder, then the editor on it.
    const QString folder = KVProg->TemplateDir() + "Dokumentvorlagen/";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile pmv(folder + "Brief.pmv");
    ASSERT_TRUE(pmv.open(QIODevice::WriteOnly));
    pmv.write("Sehr geehrte");
    // Closing flushes the buffered text to disk before the editor reads the file.
    pmv.close();
    host.Expect("OpenDialog", [&](QDialog& d) {
        return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), folder + "Brief.pmv");
    });
    host.Expect("TfrmKVWPFormularEdit", ScriptedDialogHost::Inspect(
                                            [](QDialog& d) {
                                                EXPECT_EQ(d.windowTitle(), "Formular bearbeiten  [Brief.pmv]");
                                            },
                                            ScriptedDialogHost::Reject()));
    main->pmnuFormulare->findChild<QAction*>("pmnuDokumentvorlagenBearbeiten")->trigger();
    // A cancelled choice opens nothing.
    host.Expect("OpenDialog", ScriptedDialogHost::Reject());
    main->pmnuFormulare->findChild<QAction*>("pmnuDokumentvorlagenBearbeiten")->trigger();
    // "Dokumente": the overview of the open book.
    host.Expect("TfrmDokumentenverwaltung", ScriptedDialogHost::Inspect(
                                                [](QDialog& d) {
                                                    EXPECT_EQ(d.windowTitle(), " Dokumentensammlung - Test");
                                                },
                                                ScriptedDialogHost::Reject()));
    main->btAkten->click();
    // Covers all the dialogs above, so a command that opened nothing is noticed as well.
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(MainWindowBackupTest, DesktopCommandsSayWhenNoProgramCanBeStarted)
{
    // The desktop has no program that could be started.
    ui::InstallProcessLauncher([this](const QString& program, const QStringList& arguments) {
        started << program + " " + arguments.join(' ');
        return false;
    });
    const QString templates = KVProg->TemplateDir();
    ASSERT_TRUE(QDir().mkpath(templates));
    // The message shows the absolute path without trailing slash and HTML-escaped, as it is set
    // into markup; the expected text is built the same way.
    host.Expect("TaskDialog", Message("Ordner kann nicht geöffnet werden",
                                      "Bitte öffnen Sie den folgenden Ordner von Hand:<br><br><b>" +
                                          QDir::cleanPath(QFileInfo(templates).absoluteFilePath()).toHtmlEscaped() + "</b>"));
    FormsItem("pmnuFormulareBearbeitenOrdner")->trigger();
    EXPECT_EQ(host.Pending(), 0u);
    const QList<QAction*> help = main->pmnuHilfe->actions();
    // The loop below indexes the first two entries, both expected to lead to the same web page.
    ASSERT_GE(help.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(help[i]->text().toStdString());
        host.Expect("TaskDialog", Message("Internetseite kann nicht geöffnet werden",
                                          "von Hand in Ihrem Webbrowser:<br><br><b>https://www.vantu-software.example/"));
        help[i]->trigger();
        EXPECT_EQ(host.Pending(), 0u);
    }
    // One attempt for the folder and two for the web page: the message follows a failed start and
    // does not replace it.
    EXPECT_EQ(started.size(), 3);
    // A folder that is not there is named as missing.
    QDir(templates).removeRecursively();
    host.Expect("TaskDialog", Message("Nicht gefunden", "Der Ordner oder die Datei ist nicht vorhanden"));
    FormsItem("pmnuFormulareBearbeitenOrdner")->trigger();
    EXPECT_EQ(host.Pending(), 0u);
}
