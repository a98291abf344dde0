// Program configuration: first start, prescribed and portable data folders,
// the data-folder codes, saving and loading, the built-in templates, and
// who may read the default data folder, backups and login data.
#include "platform/ui/system/SettingsStore.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/Progini.h"
#include "program/data/KVDB.h"
#include "program/dialogs/KVBackupZIP.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <unistd.h>

using kvx::test::ProgramTest;

namespace {

// A program installed in a folder of its own, made the singleton for the
// test (its configuration key is the test's own).
struct PrograminiTest : ProgramTest {
    // Declared before the program so that it is destroyed after it.
    kvx::test::TempDir install;
    std::unique_ptr<TKVProg> prog;
    // The base fixture's program, put back before the base teardown runs.
    TKVProg* saved = nullptr;
    void SetUp() override
    {
        ProgramTest::SetUp();
        // Only the folder is made; the program file itself is just a path. The extra level "bin"
        // lets tests place folders beside the program's own.
        QDir().mkpath(QString::fromStdString(install.file("bin")));
        prog = std::make_unique<TKVProg>(QString::fromStdString(install.file("bin/kvx")));
        prog->GetVersionInfo();
        // The test's name in the key keeps the stored settings of the tests apart, so one test
        // cannot find what another saved.
        prog->RegKeyUser += " " + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        prog->TMPDir = KVProg->TMPDir;
        saved = KVProg;
        // LoadProgConfig, SaveProgConfig and the other free functions take no program argument and
        // work on KVProg, so the tests reach this program only through the exchange.
        KVProg = prog.get();
    }
    void TearDown() override
    {
        KVProg = saved;
        ProgramTest::TearDown();
    }
    // Writes the setup.ini beside the program, so it has to be called before the LoadProgConfig
    // that should see it. The file is closed, and so flushed, on return.
    void SetupIni(const QString& text) const
    {
        QFile f(QString::fromStdString(install.file("bin/setup.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    // Opens the user settings under the test's own key, to prepare values before a load or check
    // them after a save.
    ui::SettingsStore Key() const { return ui::SettingsStore::UserKey(prog->RegKeyUser); }
};

// A file that cannot be opened gives "<missing>", which tells it apart from an empty one.
QString PrograminiText(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
}

} // namespace

TEST_F(PrograminiTest, FirstStartUsesTheDefaultDataFolder)
{
    // Set against the default first, so that the true below must come from loading with nothing
    // stored.
    prog->AutoBackup = false;
    LoadProgConfig();
    EXPECT_TRUE(prog->AutoBackup);
    EXPECT_EQ(prog->DataDirCode, "");
    EXPECT_EQ(prog->DataDir(), PathWithBackslash(prog->DefaultDataDir()));
    EXPECT_TRUE(QFileInfo(prog->DataDir()).isDir());
    EXPECT_EQ(prog->FADir, prog->DataDir());
    EXPECT_EQ(prog->PBackupCode, "KVX Adressbuch");
    EXPECT_EQ(prog->PBackupProgCode, "ADR_");
    // A backup folder that is not set stays empty; it does not turn into a bare delimiter.
    EXPECT_EQ(prog->BackupDir(), "");
    // Without a folder "Rechtschreibung" beside "bin" the program folder serves instead. The
    // second load finds the folder made in between.
    EXPECT_EQ(prog->FProofDir, prog->ProgDir());
    QDir().mkpath(QString::fromStdString(install.file("Rechtschreibung")));
    LoadProgConfig();
    EXPECT_EQ(prog->FProofDir, QString::fromStdString(install.file("Rechtschreibung/")));
}

TEST_F(PrograminiTest, SavedValuesComeBackAndCodesPickTheFolder)
{
    kvx::test::TempDir other;
    // Code "A" selects the folder the user named in FDataDirA.
    prog->DataDirCode = "A";
    prog->FDataDirA = QString::fromStdString(other.file("daten"));
    prog->FDataBase = "Verein";
    prog->DBIndex = "PLZ";
    prog->FBackupDir = QString::fromStdString(other.file("sicherung"));   // stored without delimiter
    prog->AutoBackup = false;
    SaveProgConfig();
    EXPECT_EQ(Key().ReadString("Programm", "AutoBackup"), "0");
    EXPECT_EQ(Key().ReadString("Datei", "DO"), "A");

    // A second program with the same key starts without the values set above, so what it shows
    // after loading must have come from the store.
    TKVProg fresh(prog->ExeName());
    fresh.GetVersionInfo();
    fresh.RegKeyUser = prog->RegKeyUser;
    KVProg = &fresh;
    LoadProgConfig();
    EXPECT_EQ(fresh.FDataBase, "Verein");
    EXPECT_EQ(fresh.DBIndex, "PLZ");
    EXPECT_FALSE(fresh.AutoBackup);
    EXPECT_EQ(fresh.BackupDir(), QString::fromStdString(other.file("sicherung/")));
    EXPECT_EQ(fresh.DataDir(), QString::fromStdString(other.file("daten/")));
    EXPECT_TRUE(QFileInfo(fresh.DataDir()).isDir());

    // S stands for the default folder, P for "Daten" in the program folder and E for a folder in
    // the user's documents.
    struct { QString code; QString folder; } cases[] = {
        {"S", PathWithBackslash(fresh.DefaultDataDir())},
        {"P", fresh.ProgDir() + "Daten/"},
        {"E", PathWithBackslash(GetMyDocumentsDir()) + "KVX Adressbuch/"},
        {"X", "/unveraendert/"},
    };
    for (const auto& c : cases) {
        // Reset before each load, so that a folder left from the case before cannot pass for a
        // result. For "X" this same value must still be there afterwards.
        fresh.FDataDir = "/unveraendert/";
        auto key = ui::SettingsStore::UserKey(fresh.RegKeyUser);
        key.WriteString("Datei", "DO", c.code);
        key.WriteString("Programm", "AutoBackup", "7");   // any non-zero number is true
        if (c.code == "X") {
            // An unknown code leaves the folder; it is not created either.
            LoadProgConfig();
            EXPECT_EQ(fresh.FDataDir, c.folder);
        } else {
            LoadProgConfig();
            EXPECT_EQ(fresh.DataDir(), c.folder) << c.code.toStdString();
        }
        EXPECT_TRUE(fresh.AutoBackup);
    }
    // Must happen before the local program goes out of scope; the teardown comes later, and KVProg
    // would point to a destroyed object until then.
    KVProg = prog.get();
}

TEST_F(PrograminiTest, PrescribedFolderWinsOverStoredAndPortable)
{
    kvx::test::TempDir vorgabe;
    const QString folder = QString::fromStdString(vorgabe.file("vorgabe"));
    SetupIni("[SETUP]\nDatenordnerVorgabe=" + folder + "\n");
    auto key = Key();
    // The stored code "E" would choose the documents folder, so it competes with the prescribed
    // one.
    key.WriteString("Datei", "DO", "E");
    // The prescription overrides both the stored code and the portable variant's own "Daten"
    // folder. It appears as code "A" with the folder in FDataDirA.
    for (bool portable : {false, true}) {
        prog->PPortableVersion = portable;
        LoadProgConfig();
        EXPECT_EQ(prog->DataDirCode, "A");
        EXPECT_EQ(prog->FDataDirA, folder + "/");
        EXPECT_EQ(prog->DataDir(), folder + "/");
    }
    // Back to the installed variant, since the portable one saves to its ini and not to the user's
    // key. Saving then replaces the stored "E" with the prescribed folder.
    prog->PPortableVersion = false;
    SaveProgConfig();
    EXPECT_EQ(Key().ReadString("Datei", "DO"), "A");
    EXPECT_EQ(Key().ReadString("Datei", "DatenordnerA"), folder + "/");
}

TEST_F(PrograminiTest, PortableVariantKeepsItsValuesInTheProgramIni)
{
    prog->PPortableVersion = true;
    auto key = Key();
    // The user's key gets values that contradict the ini, so that reading from the wrong place
    // would show.
    key.WriteString("Datei", "DO", "E");
    key.WriteString("Datei", "Datenbank", "AusDerRegistry");
    auto ini = ui::SettingsStore::IniFile(prog->ProgIniFile());
    ini.WriteString("Datei", "Datenbank", "Tragbar");
    ini.WriteString("Datei", "DBIndex", "Ort");
    LoadProgConfig();
    // The code follows from the variant; the "E" in the user's key has no effect.
    EXPECT_EQ(prog->DataDirCode, "P");
    EXPECT_EQ(prog->DataDir(), prog->ProgDir() + "Daten/");
    EXPECT_EQ(prog->FDataBase, "Tragbar");
    EXPECT_EQ(prog->DBIndex, "Ort");
    // Neither store holds a value for the backup switch, so the default applies.
    EXPECT_TRUE(prog->AutoBackup);

    prog->FDataBase = "Neu";
    prog->AutoBackup = false;
    SaveProgConfig();
    EXPECT_EQ(ini.ReadString("Datei", "Datenbank"), "Neu");
    EXPECT_EQ(ini.ReadString("Programm", "AutoBackup"), "0");
    // The folder code is not written for the portable variant, and the database name in the user's
    // key stays as it was.
    EXPECT_FALSE(ini.ValueExists("Datei", "DO"));
    EXPECT_EQ(Key().ReadString("Datei", "Datenbank"), "AusDerRegistry");
}

TEST_F(PrograminiTest, TemplatesAreUnpackedOnceAndEditedOnesKept)
{
    kvx::test::TempDir data;
    prog->FTemplateDir = QString::fromStdString(data.file("Formulare"));
    EXPECT_TRUE(ExtractDefaultTemplates());
    const QString brief = prog->TemplateDir() + "Dokumentvorlagen/Brief.pmv";
    const QString fenster = prog->TemplateDir() + "Dokumentvorlagen/Brief (Fensterbrief B).pmv";
    ASSERT_TRUE(QFileInfo::exists(brief));
    ASSERT_TRUE(QFileInfo::exists(fenster));
    EXPECT_TRUE(PrograminiText(brief).startsWith("<!WPTools_Format"));
    // The archive went through the private temporary folder and is gone.
    EXPECT_TRUE(QDir(prog->TMPDir).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(GetTempDir() + "ADR_Formulare.zip"));

    // One template is changed and another deleted before the second run, which must put back the
    // missing file without overwriting the changed one.
    QFile edited(brief);
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
    edited.write("mein Brief");
    edited.close();
    QFile::remove(fenster);
    EXPECT_TRUE(ExtractDefaultTemplates());
    EXPECT_EQ(PrograminiText(brief), "mein Brief");
    EXPECT_TRUE(QFileInfo::exists(fenster));

    // A template folder that cannot be made: nothing happens, still true.
    kvx::test::writeFile(data.file("Datei"), "x");
    // "Datei" is a regular file, so no folder can be made below it.
    prog->FTemplateDir = QString::fromStdString(data.file("Datei/Formulare"));
    EXPECT_TRUE(ExtractDefaultTemplates());
}

TEST_F(PrograminiTest, TheDefaultDataFolderIsTheUsersAloneAChosenOneKeepsItsRights)
{
    using kvx::test::FileModeOf;
    // With a fixed umask of 022 a new folder normally gets 0777 less 022, which is 0755. A mode of
    // 0700 must therefore have been set on purpose by the program.
    kvx::test::ScopedUmask mask(022);
    const auto modeOf = [](const QString& folder) { return FileModeOf(QFile::encodeName(folder).constData()); };
    LoadProgConfig();
    ASSERT_EQ(prog->DataDir(), PathWithBackslash(prog->DefaultDataDir()));
    EXPECT_EQ(modeOf(prog->DataDir()), 0700);
    // A folder an earlier version left open to all is closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(prog->DataDir()).constData(), 0755), 0);
    // The folder exists already, so this shows that the rights are corrected on each check and not
    // just at creation.
    EXPECT_TRUE(prog->CheckDataDir(false));
    EXPECT_EQ(modeOf(prog->DataDir()), 0700);
    // The user put a link to a folder elsewhere in its place: that folder
    // keeps its rights.
    kvx::test::TempDir elsewhere;
    ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
    // cleanPath takes off the trailing slash; with it, unlink would not act on the link itself.
    const QByteArray own = QFile::encodeName(QDir::cleanPath(prog->DataDir()));
    ASSERT_EQ(::rename(own.constData(), (own + ".alt").constData()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), own.constData()), 0);
    EXPECT_TRUE(prog->CheckDataDir(false));
    // chmod follows links, so setting the mode without looking for a link first would have turned
    // this 0755 into 0700.
    EXPECT_EQ(kvx::test::FileModeOf(elsewhere.path().c_str()), 0755);
    // Removes the link and moves the real folder back into its place for the steps that follow.
    ASSERT_EQ(::unlink(own.constData()), 0);
    ASSERT_EQ(::rename((own + ".alt").constData(), own.constData()), 0);

    // A folder the user chose follows the umask and keeps the rights given.
    kvx::test::TempDir other;
    prog->DataDirCode = "A";
    prog->FDataDirA = QString::fromStdString(other.file("daten"));
    ApplyDataDirCode();
    EXPECT_EQ(modeOf(prog->DataDir()), 0755);
    // 0775 gives the group more than the umask would, so any resetting of the rights would show.
    ASSERT_EQ(::chmod(QFile::encodeName(prog->DataDir()).constData(), 0775), 0);
    EXPECT_TRUE(prog->CheckDataDir(false));
    EXPECT_EQ(modeOf(prog->DataDir()), 0775);
    // So does the portable variant's folder beside the program.
    prog->PPortableVersion = true;
    LoadProgConfig();
    EXPECT_EQ(prog->DataDir(), prog->ProgDir() + "Daten/");
    EXPECT_EQ(modeOf(prog->DataDir()), 0755);
}

// Another user of the computer, in a home whose folders all may enter (mode
// 0755, umask 022), reads neither a book's table in the default data folder
// nor a backup saved in a folder open to all nor the stored login data.
TEST_F(PrograminiTest, AnotherUserReadsNeitherBooksNorBackupsNorLoginData)
{
    // Changing to another user ID needs root, so without it the test is skipped and not passed.
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so it cannot try as another user";
    kvx::test::ScopedUmask mask(022);
    char pattern[] = "/tmp/kvx-heim-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const QString home = QString::fromLocal8Bit(pattern);
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // The settings root is derived from a sample file name: for root/x/y.conf the first step up
    // gives root/x and the second gives root, which setPath needs later to restore it.
    const QString oldConfig = QSettings(QSettings::NativeFormat, QSettings::UserScope, "x", "y").fileName();
    // Its destructor restores the environment and removes the home even when a failed ASSERT
    // leaves the test early.
    struct Restore {
        std::string home;
        QByteArray data;
        QString configRoot;
        ~Restore()
        {
            qputenv("XDG_DATA_HOME", data);
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configRoot);
            // The other user wrote below it: removed without following a link.
            kvx::test::RemoveTree(home);
        }
    } restore{pattern, oldData, QFileInfo(QFileInfo(oldConfig).absolutePath()).absolutePath()};
    // mkdtemp makes the folder with mode 0700. Left like that, the home itself would turn the
    // other user away and the test would say nothing about the files in it.
    ASSERT_EQ(::chmod(pattern, 0755), 0);
    ASSERT_TRUE(QDir().mkpath(home + "/.local/share"));
    ASSERT_TRUE(QDir().mkpath(home + "/.config"));
    ASSERT_TRUE(QDir().mkpath(home + "/Sicherungen"));
    // Both paths must be redirected before the load, which picks the default data folder from
    // them.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + "/.config");

    LoadProgConfig();
    // Stops here if the redirection did not take effect, before anything is written to the real
    // home.
    ASSERT_TRUE(prog->DataDir().startsWith(home)) << prog->DataDir().toStdString();
    ASSERT_TRUE(ForceFolder(prog->DataDir() + "Test"));
    const QString table = prog->DataDir() + "Test/Adressen.dat";
    kvx::test::writeFile(QFile::encodeName(table).toStdString(), "max.muster@example.de");
    // This folder is open to all under the umask, so only the backup file's own rights can keep
    // others out.
    const QString backup = home + "/Sicherungen/ADR_Test.zip";
    int files = 0;
    ASSERT_EQ(WriteBookBackupZip(prog->DataDir(), "Test", backup, "KVX Adressbuch", true, false, {}, {}, files),
              ui::ZipWriteResult::Written);
    LoginDBServerKey = "Serverschluessel";
    LoginDBPassword = "geheim";
    SaveServerLoginData();
    const QString settings = ui::SettingsStore::UserKey(prog->RegKeyUser).FileName();
    ASSERT_TRUE(settings.startsWith(home)) << settings.toStdString();
    // The login values are globals, so they are emptied again once they are stored.
    ClearLoginValues();

    const std::vector<QByteArray> paths = {QFile::encodeName(table), QFile::encodeName(backup),
                                           QFile::encodeName(settings)};
    // A missing file would fail in the child with ENOENT, which looks like a readable one there;
    // here its path is named.
    for (const QByteArray& path : paths)
        ASSERT_TRUE(QFileInfo::exists(QFile::decodeName(path))) << path.constData();
    // The change of user cannot be undone in a process, so it happens in a child. Groups go first,
    // because after setuid the process no longer has the right to change them. 'S' reports that
    // the change failed.
    kvx::test::ChildProcess child([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kvx::test::OtherGroupID) != 0 ||
            ::setuid(kvx::test::OtherUserID) != 0)
            return 'S';
        char report = 'y';
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const int fd = ::open(paths[i].constData(), O_RDONLY);
            // Only a refusal with EACCES counts as protected; success and any other error mark the
            // file. The last marked file wins, so if table and backup both open, the report is
            // '1'.
            if (fd >= 0 || errno != EACCES)
                report = char('0' + i);
            if (fd >= 0)
                ::close(fd);
        }
        return report;
    });
    EXPECT_EQ(child.Report(), 'y') << "'0' the table, '1' the backup, '2' the settings file was readable";
    EXPECT_TRUE(child.Finish());
}
