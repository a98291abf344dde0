// Publishing pictures to a real FTP server on loopback (passive and active,
// refused logins, the folder rules), the update check against a real HTTP
// server with the backup offer, and the help window with and without an
// open address book.
#include "platform/ui/system/SettingsStore.h"
#include "platform/ui/system/ShellOpen.h"
#include "program/dialogs/fHilfeFernwartung.h"
#include "program/dialogs/fKVFTPOptions.h"
#include "program/dialogs/fUpdates.h"
#include "program/dialogs/kvWeb.h"
#include "program/settings/fKVAuswahldatenDBPrint.h"
#include "tests/app/EditBookFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using kvx::test::EditBookTest;
using kvx::test::ProgramTest;
using kvx::test::TempDir;
using ui::ScriptedDialogHost;

namespace {

// A peer of net_servers.py; killed with the object.
class NetPeer {
public:
    // Starts the script with the kind of server first, then its folder and, for FTP, user and
    // password. The script's first output line is the port it listens on. If it does not start or
    // stays silent for 30 seconds, port_ remains 0, which is why tests check Port() before going
    // on.
    explicit NetPeer(const QStringList& arguments)
    {
        // The system's Python, which has the FTP server module installed.
        const QString python = QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        process_.start(python, QStringList{QStringLiteral(KVX_SOURCE_DIR "/tests/program/dialogs/net_servers.py")} + arguments);
        if (process_.waitForStarted() && process_.waitForReadyRead(30000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~NetPeer()
    {
        // Waits for the end after the kill, so that the port is really closed when the object is
        // gone. The update test with an unreachable server builds on that.
        process_.kill();
        process_.waitForFinished();
    }
    int Port() const { return port_; }
    QString Address() const { return QString("127.0.0.1:%1").arg(port_); }

private:
    QProcess process_;
    int port_ = 0;
};

void WriteTransferFile(const QString& path, const QByteArray& bytes)
{
    // Creates missing parent folders, so callers can name a file in a folder that does not exist
    // yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a
    // failure leaves the helper but not the test that called it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray ReadTransferFile(const QString& path)
{
    QFile file(path);
    // The marker text tells a missing file from an empty one when the contents are compared.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A plain message with exactly this text.
ScriptedDialogHost::Answer PlainBox(const QString& text)
{
    // The cast is to a reference, so a dialog that is not a QMessageBox throws and cannot pass
    // unnoticed. The text is copied because the answer runs later.
    return ScriptedDialogHost::Inspect(
        [text](QDialog& d) { EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(), text); }, ScriptedDialogHost::Accept());
}

QString PathOf(const TempDir& dir)
{
    return QString::fromStdString(dir.path());
}

} // namespace

TEST(FtpFolderRules, ServerFolderAndPictureFolderName)
{
    // A closing slash is added when missing and not doubled when present. A single name is placed
    // below the root, "bilder" to "/bilder/", while a path with an inner slash stays relative,
    // "web/bilder" to "web/bilder/".
    const std::pair<QString, QString> folders[] = {
        {"bilder", "/bilder/"}, {"web/bilder", "web/bilder/"}, {"", "/"}, {"/web", "/web/"}, {"/web/", "/web/"}};
    for (const auto& [given, expected] : folders)
        EXPECT_EQ(NormaliseFtpFolder(given), expected) << given.toStdString();
    // Each character that is not allowed becomes one underscore, so the length stays the same:
    // "Größe" turns into "Gr__e". Hyphens are kept; blanks and dots are not.
    const std::pair<QString, QString> names[] = {
        {"Fest 2024.Juni", "Fest_2024_Juni"}, {"Größe", "Gr__e"}, {"a/b\\c", "a_b_c"},
        {"x#$%&*+,:;<>?{}~§\"y", "x_________________y"}, {"Sommer-2024", "Sommer-2024"}};
    for (const auto& [given, expected] : names)
        EXPECT_EQ(CleanFtpFolderName(given), expected) << given.toStdString();
}

// Two temporary folders play the two sides: pictures is the local source, server the root folder
// that the FTP peer serves. Comparing files between them shows what a transfer did without asking
// the client.
struct FtpTest : ProgramTest {
    TempDir pictures;
    TempDir server;
    void SetUp() override
    {
        ProgramTest::SetUp();
        // KVFtp is a global owner. It is created after the base SetUp() and released before the
        // base TearDown(), so it does not outlive the program environment.
        KVFtp = std::make_unique<TKVFtp>();
        WriteTransferFile(PathOf(pictures) + "/a.jpg", "AAAA");
        // 70000 bytes that run through the values 0 to 250 again and again. Zero bytes and line
        // ends are among them, so a transfer in text mode would change the file. As 251 shares no
        // factor with the usual block sizes, a lost or repeated block shifts the pattern and shows
        // up.
        QByteArray binary;
        for (int i = 0; i < 70000; ++i)
            binary.append(char(i % 251));
        WriteTransferFile(PathOf(pictures) + "/b.jpg", binary);
        // Lies one folder deeper and contains a line end, to test both the walk through subfolders
        // and the unchanged transfer.
        WriteTransferFile(PathOf(pictures) + "/sub/c.jpg", "CC\r\nCC");
    }
    void TearDown() override
    {
        KVFtp.reset();
        ProgramTest::TearDown();
    }
    // Runs the form as DLGFTPOptions does: fills the access data, uploads
    // into the new folder `name` expecting `message`, then closes.
    void Upload(const QString& hostAndPort, const QString& password, bool passive, const QString& name,
                const QString& message)
    {
        // Capturing by reference is fine, as DLGFTPOptions() runs the answer before Upload()
        // returns.
        host.Expect("TfrmKVFTPOptions", [&](QDialog& d) {
            auto& f = As<TfrmKVFTPOptions>(d);
            f.edHost->setText(hostAndPort);
            f.edVerzeichnis->setText("/web");
            f.edBenutzer->setText("kvx");
            f.edKennwort->setText(password);
            f.cbPassiv->setChecked(passive);
            f.edBilderordner->clear();
            // Typed as keys and not set as text, so that the name passes through the field's own
            // handling of input.
            QTest::keyClicks(f.edBilderordner, name);
            // Must be queued before the click, because the message opens and waits inside click().
            host.Expect("PlainMessage", PlainBox(message));
            f.btUpload->click();
            f.btClose->click();
            return int(QDialog::Accepted);
        });
        KVFtp->DLGFTPOptions(PathOf(pictures));
        EXPECT_EQ(host.Pending(), 0u);
    }
};

TEST_F(FtpTest, EveryFileBelowThePictureFolderLandsInTheNewFolderInBothModes)
{
    // The user and password given here are the ones the server accepts; Upload() fills in the same
    // user "kvx".
    NetPeer peer({"ftp", PathOf(server), "kvx", "geheim"});
    ASSERT_GT(peer.Port(), 0);
    for (const bool passive : {true, false}) {
        // Each mode gets its own folder, so files left by the passive run cannot make the active
        // one look successful. The blank in "Fest aktiv" also means that the folder on the server
        // is "Fest_aktiv".
        const QString folder = passive ? "Fest" : "Fest aktiv";
        Upload(peer.Address(), "geheim", passive, folder, "Datenübertragung abgeschlossen.");
        // Nothing exists on the server at first, so the upload has to create "web" as well as the
        // new folder.
        const QString target = PathOf(server) + "/web/" + CleanFtpFolderName(folder);
        EXPECT_EQ(ReadTransferFile(target + "/a.jpg"), ReadTransferFile(PathOf(pictures) + "/a.jpg")) << passive;
        EXPECT_EQ(ReadTransferFile(target + "/b.jpg"), ReadTransferFile(PathOf(pictures) + "/b.jpg")) << passive;
        // Subfolders are flattened: "sub/c.jpg" arrives as "c.jpg" directly in the target.
        EXPECT_EQ(ReadTransferFile(target + "/c.jpg"), ReadTransferFile(PathOf(pictures) + "/sub/c.jpg")) << passive;
        EXPECT_FALSE(QFileInfo::exists(target + "/sub")) << passive;
    }
}

TEST_F(FtpTest, RefusedLoginsAndMissingDataAreReportedAndOnlyHostFolderAndModeAreKept)
{
    NetPeer peer({"ftp", PathOf(server), "kvx", "geheim"});
    ASSERT_GT(peer.Port(), 0);
    Upload(peer.Address(), "falsch", true, "Fest",
           "Fehler beim Verbindungsaufbau. Bitte kontrollieren Sie die Zugangsdaten.");
    // A refused login must leave no trace on the server, not even the folder.
    EXPECT_FALSE(QFileInfo::exists(PathOf(server) + "/web"));
    // Nobody listens on port 1.
    Upload("127.0.0.1:1", "geheim", true, "Fest",
           "Fehler beim Verbindungsaufbau. Bitte kontrollieren Sie die Zugangsdaten.");

    // Walks through the missing fields in one run of the form: first without a host, then with a
    // host but without a folder name. Each has its own message, and the form stays open after
    // both.
    host.Expect("TfrmKVFTPOptions", [&](QDialog& d) {
        auto& f = As<TfrmKVFTPOptions>(d);
        f.edHost->clear();
        host.Expect("PlainMessage", PlainBox("Bitte kontrollieren Sie die Zugangsdaten."));
        f.btUpload->click();
        f.edHost->setText(peer.Address());
        f.edVerzeichnis->setText("bilder");
        f.edBilderordner->clear();
        host.Expect("PlainMessage", PlainBox("Bitte geben Sie zunächst einen Namen für den neuen Bilderordner ein."));
        f.btUpload->click();
        // Switched off so that the value read back later differs from a ticked box.
        f.cbPassiv->setChecked(false);
        return int(QDialog::Accepted);
    });
    KVFtp->DLGFTPOptions(PathOf(pictures));
    EXPECT_EQ(host.Pending(), 0u);

    const auto key = ui::SettingsStore::UserKey(KVProg->RegKeyUser);
    EXPECT_EQ(key.ReadString("FTP", "FTPHOST"), peer.Address());
    // Typed as "bilder" but stored in its normalised form.
    EXPECT_EQ(key.ReadString("FTP", "FTPSUBDIR"), "/bilder/");
    EXPECT_EQ(key.ReadString("FTP", "FTPPASSIV"), "0");
    // Searches the whole settings file and not single entries, so that user or password would be
    // found under whatever name they were saved.
    const QByteArray stored = ReadTransferFile(key.FileName());
    EXPECT_FALSE(stored.contains("kvx")) << stored.constData();
    EXPECT_FALSE(stored.contains("geheim")) << stored.constData();

    // A new run reads them back; the password is gone with the run.
    KVFtp = std::make_unique<TKVFtp>();
    host.Expect("TfrmKVFTPOptions", [](QDialog& d) {
        auto& f = As<TfrmKVFTPOptions>(d);
        // The object is new, so folder and mode can only come from the stored settings.
        EXPECT_EQ(f.edVerzeichnis->text(), "/bilder/");
        EXPECT_FALSE(f.cbPassiv->isChecked());
        EXPECT_EQ(f.edKennwort->text(), "");
        EXPECT_EQ(f.edKennwort->echoMode(), QLineEdit::Password);
        return int(QDialog::Rejected);
    });
    KVFtp->DLGFTPOptions(PathOf(pictures));
}

TEST_F(FtpTest, PastedFolderNamesAreCleanedLikeTypedOnes)
{
    TfrmKVFTPOptions form;
    QApplication::clipboard()->setText("../Fest/Ä 1");
    form.edBilderordner->setFocus();
    form.edBilderordner->paste();
    // One underscore for each replaced character: the two dots and the slash give the first three,
    // then the slash, "Ä" and the blank the other three.
    EXPECT_EQ(form.edBilderordner->text(), "___Fest___1");
}

TEST(UpdatePaths, PrefixesBecomeTheProgramFolderOrItsParent)
{
    // A prefix is recognised in either case, but only at the start: in "{APP}/a/{APP}" the second
    // one stays as it is. The program folder is passed with its closing slash, and the result must
    // not contain a double one.
    const std::pair<QString, QString> cases[] = {
        {"{app}/x", "/opt/kvx/x"},
        {"{APP}/x", "/opt/kvx/x"},
        {"{APPDIR}/lib/y", "/opt/kvx/lib/y"},
        {"{PARENTAPPDIR}/y", "/opt/y"},
        {"{APP}/a/{APP}", "/opt/kvx/a/{APP}"},
        {"/etc/z", "/etc/z"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(ConvertUpdatePath(given, "/opt/kvx/"), expected) << given.toStdString();
    // The program folder may also come without a closing slash. The parent of "/kvx" is the root,
    // which has to give "/y" and not "//y".
    EXPECT_EQ(ConvertUpdatePath("{PARENTAPPDIR}/y", "/kvx"), "/y");
    // Versions are compared number by number: 10 is above 9, although "2.1.10" sorts before
    // "2.1.9" as text. A missing part counts as no advance, and an empty version is not newer than
    // anything installed.
    EXPECT_TRUE(IsNewerVersion("2.1.10", "2.1.9"));
    EXPECT_FALSE(IsNewerVersion("2.1", "2.1.0"));
    EXPECT_FALSE(IsNewerVersion("", "1.0"));
}

// The update window with the program "installed" in a folder of its own
// whose setup.ini names the local HTTP server as update server.
struct UpdateTest : EditBookTest {
    TempDir installed;
    TempDir www;
    std::unique_ptr<NetPeer> peer;
    std::unique_ptr<TKVProg> program;
    // Stays null until KVProg has been swapped, which tells TearDown() whether there is something
    // to put back.
    TKVProg* original = nullptr;
    QStringList opened;

    void SetUp() override
    {
        EditBookTest::SetUp();
        peer = std::make_unique<NetPeer>(QStringList{"http", PathOf(www)});
        // Ends SetUp() early when there is no server; TearDown() copes with the half-built state.
        ASSERT_GT(peer->Port(), 0);
        WriteTransferFile(PathOf(installed) + "/setup.ini",
                  QString("[SETUP]\nUpdateServer=http://%1/\n").arg(peer->Address()).toUtf8());
        program = std::make_unique<TKVProg>(PathOf(installed) + "/kvx");
        program->GetVersionInfo();
        // The new program object takes over the state of the open book from the fixture's one.
        // This has to happen before KVProg is redirected, since the values are read through it.
        program->SetDataDir(KVProg->DataDir());
        program->FDataBase = KVProg->FDataBase;
        program->DBOpen = KVProg->DBOpen;
        program->TMPDir = KVProg->TMPDir;
        original = KVProg;
        KVProg = program.get();
        // Takes the place of the real launcher, so opening a page only records its arguments and
        // reports success.
        ui::InstallProcessLauncher([this](const QString&, const QStringList& arguments) {
            opened << arguments;
            return true;
        });
    }
    void TearDown() override
    {
        // The launcher holds a pointer to this fixture, so it is removed before the fixture goes
        // away.
        ui::InstallProcessLauncher(nullptr);
        // KVProg goes back to the original before program is destroyed. The base TearDown() then
        // finds its own object again.
        if (original)
            KVProg = original;
        program.reset();
        peer.reset();
        EditBookTest::TearDown();
    }
    void Offer(const QString& version, const QString& page)
    {
        // Writes the file that the update check reads from the server. A further call replaces it,
        // so one test can go through several offers.
        WriteTransferFile(PathOf(www) + "/updates/ZIDI_update.inf",
                  ("# update information\nVersion = " + version + "\nDownload = " + page + "\n").toUtf8());
    }
    // Runs the window, clicks the update button and expects `prompts`.
    void RunUpdate(const std::function<void()>& prompts)
    {
        host.Expect("TfrmUpdates", [&](QDialog& d) {
            auto& f = As<TfrmUpdates>(d);
            EXPECT_EQ(f.lbVersion->text(), "Installierte Version:    " + KVProg->PVersion);
            // Called inside the open window and before the click, so the answers are queued in the
            // order in which the update asks its questions.
            prompts();
            f.btUpdate->click();
            // The button must be usable again once the check is over, whatever its outcome.
            EXPECT_TRUE(f.btUpdate->isEnabled());
            return int(QDialog::Accepted);
        });
        TfrmUpdates form;
        EXPECT_TRUE(form.execute());
        EXPECT_EQ(host.Pending(), 0u);
    }
    QStringList Backups() const
    {
        return QDir(KVProg->DataDir() + "_Backup").entryList({"ADR_Test_*.bkp"}, QDir::Files);
    }
};

TEST_F(UpdateTest, ALocalBookOffersTheBackupAndANewerVersionOpensItsPage)
{
    const QString page = QString("http://%1/neu.html").arg(peer->Address());
    // High enough to count as newer than the installed version.
    Offer("999.0", page);
    RunUpdate([&] {
        // The second argument picks the answer: 1 creates the backup, and the run below uses 2 to
        // go on without it.
        host.Expect("TaskDialog", Question("Datensicherung anlegen", 1));
        host.Expect("PlainMessage", PlainBox("Neue Version gefunden"));
    });
    EXPECT_EQ(Backups().size(), 1);
    EXPECT_EQ(opened, QStringList{page});
    // The server logs what was posted to it. The whole file is compared, so the first run must
    // have posted exactly once, with program name and version.
    EXPECT_EQ(ReadTransferFile(PathOf(www) + "/posts.log"),
              ("/download_update.php PG=" + KVProg->PName + "&PV=" + KVProg->PVersion + "\n").toLatin1());

    // "Ohne Sicherung weiter" writes none.
    RunUpdate([&] {
        host.Expect("TaskDialog", Question("Datensicherung anlegen", 2));
        host.Expect("PlainMessage", PlainBox("Neue Version gefunden"));
    });
    // Still the one backup from the first run.
    EXPECT_EQ(Backups().size(), 1);
}

TEST_F(UpdateTest, NoNewerVersionAnUnsafePageAndAnUnreachableServer)
{
    module->DBClose();
    KVProg->DBOpen = false;
    // Without a book nothing is offered.
    Offer(KVProg->PVersion, "http://example.invalid/");
    // Only the final message is queued, as the question about a backup has no place without an
    // open book.
    RunUpdate([&] { host.Expect("PlainMessage", PlainBox("Keine neue Version verfügbar.")); });

    // A newer version is still announced, but its page is a local file address and must not be
    // handed to the launcher.
    Offer("999.0", "file:///etc/passwd");
    RunUpdate([&] { host.Expect("PlainMessage", PlainBox("Neue Version gefunden")); });
    EXPECT_TRUE(opened.isEmpty());

    // The server still answers here but no longer has the file; after the reset below it is gone
    // altogether. Both lead to the same message.
    QFile::remove(PathOf(www) + "/updates/ZIDI_update.inf");
    RunUpdate([&] { host.Expect("PlainMessage", PlainBox("Konnte den Updateserver nicht erreichen")); });
    peer.reset();
    RunUpdate([&] { host.Expect("PlainMessage", PlainBox("Konnte den Updateserver nicht erreichen")); });
}

TEST_F(UpdateTest, ANetworkSessionIsNeverOfferedTheBackup)
{
    module->DBClose();
    LoginDBSessionTyp = "R";
    LoginDBServer = "127.0.0.1";
    LoginDBServerPort = 1;
    LoginDBName = "Zentrale";
    // Nobody listens on port 1, so the connection fails. What counts is that the module has taken
    // on the network session type, which is checked next.
    host.Expect("TaskDialog", Message("Datenbankfehler DBC 1"));
    EXPECT_FALSE(module->DBConnect());
    ASSERT_EQ(module->GetSessionTyp(), "R");
    // Set by hand, since no connection exists. With an open book, only the session type "R" can be
    // what keeps the question about the backup away.
    KVProg->DBOpen = true;
    Offer(KVProg->PVersion, QString());
    RunUpdate([&] { host.Expect("PlainMessage", PlainBox("Keine neue Version verfügbar.")); });
    KVProg->DBOpen = false;
    // A global that outlives the fixture, so the local type is restored for the tests that follow.
    LoginDBSessionTyp = "L";
}

TEST_F(EditBookTest, HelpWindowKeepsTheSupportContactOnlyWithAnOpenBook)
{
    QStringList opened;
    // Refers to the local list opened, so the launcher has to be removed again at the end of the
    // test.
    ui::InstallProcessLauncher([&](const QString&, const QStringList& arguments) {
        opened << arguments;
        return true;
    });
    host.Expect("TfrmHilfeFernwartung", [&](QDialog& d) {
        auto& f = As<TfrmHilfeFernwartung>(d);
        EXPECT_EQ(f.lbVersion->text(), "Version  " + KVProg->PVersion);
        EXPECT_TRUE(f.edBetreuer->isEnabled());
        EXPECT_FALSE(f.btPrint->isHidden());
        EXPECT_FALSE(f.btStarten->isEnabled());
        f.edBetreuer->setText("Frau Kern");
        f.edTelefon->setText("0221 123");
        f.edEMail->setText("kern@example.org");
        f.edServiceNr->setText("K-42");
        f.btHerunterladen->click();
        // Queued from within the help window's answer, ahead of the click on btPrint that opens
        // this dialog.
        host.Expect("TfrmKVAuswahldatenDBPrint", [](QDialog& p) {
            auto& print = As<TfrmKVAuswahldatenDBPrint>(p);
            QStringList categories;
            // Goes through the table from its first record and collects the categories, so the
            // check covers the complete list offered for printing.
            for (print.FTable->First(); !print.FTable->Eof(); print.FTable->Next())
                categories << print.GetValue("Einstellungen.Kategorie");
            EXPECT_TRUE(categories.contains("ADRESSBUCH"));
            EXPECT_FALSE(categories.contains("DATEI"));
            return int(QDialog::Rejected);
        });
        // One entry for each side of the filter, written before the print dialog reads the
        // options: "DATEI", which holds a password entry here, must be left out, and "ADRESSBUCH"
        // must appear.
        KVOptions->WriteDBString("DATEI", "PWAdmin", "x");
        KVOptions->WriteDBString("ADRESSBUCH", "Name1", "Verein");
        f.btPrint->click();
        return int(QDialog::Accepted);
    });
    TfrmHilfeFernwartung help;
    EXPECT_EQ(help.execute(), "");
    EXPECT_EQ(opened, QStringList{KVWebSite + "fernwartung"});
    // The default "-" differs from an empty text, so an entry that was not written can be told
    // from one saved empty.
    EXPECT_EQ(KVOptions->ReadDBString("HILFE", "Betreuer", "-"), "Frau Kern");
    EXPECT_EQ(KVOptions->ReadDBString("HILFE", "Telefon", "-"), "0221 123");
    EXPECT_EQ(KVOptions->ReadDBString("HILFE", "E-Mail", "-"), "kern@example.org");
    EXPECT_EQ(KVOptions->ReadDBString("HILFE", "Service-Nr", "-"), "K-42");

    module->DBClose();
    ASSERT_FALSE(KVProg->DBOpen);
    host.Expect("TfrmHilfeFernwartung", [](QDialog& d) {
        auto& f = As<TfrmHilfeFernwartung>(d);
        EXPECT_FALSE(f.edBetreuer->isEnabled());
        EXPECT_FALSE(f.edServiceNr->isEnabled());
        // Empty although "Frau Kern" was saved a moment ago, because the contact belongs to the
        // book and none is open.
        EXPECT_EQ(f.edBetreuer->text(), "");
        EXPECT_TRUE(f.btPrint->isHidden());
        // setText() also works on a disabled field, so the window is accepted with changed text
        // while there is no book to save it in.
        f.edBetreuer->setText("Niemand");
        return int(QDialog::Accepted);
    });
    TfrmHilfeFernwartung closed;
    closed.execute();
    ui::InstallProcessLauncher(nullptr);
}
