// Program singleton: folders, ini names, portable variant, passwords,
// restart notice, temporary folder and window placements.
#include "program/core/KVProg.h"

#include "program/core/KVGetKennwort.h"
#include "program/core/KVPInfo.h"
#include "program/core/KVPasswordGetDB.h"
#include "platform/ui/system/SettingsStore.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStandardPaths>

#include <sys/stat.h>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

// A program installed in a folder of its own, with a setup ini.
struct Installation {
    // Declared before exe because members initialise in declaration order and exe's initialiser
    // already calls dir.file().
    kvx::test::TempDir dir;
    QString exe = QString::fromStdString(dir.file("kvx"));
    void SetupIni(const QString& text) const
    {
        // Opening with WriteOnly drops any earlier content. The file is closed when f goes out of
        // scope, so the text is on disk before a TKVProg built afterwards looks for it.
        QFile f(QString::fromStdString(dir.file("setup.ini")));
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }
    // Ends with a slash like ProgDir(), so a test can append a bare file name.
    QString Folder() const { return QString::fromStdString(dir.path()) + "/"; }
};

// Types `password` into the password prompt and closes it with OK.
ScriptedDialogHost::Answer TypePassword(const QString& edit, const QString& password, const QString& ok)
{
    // The strings are captured by value because the dialog opens only after TypePassword has
    // returned. The edit name must match the object name of a QLineEdit in the dialog, since the
    // pointer found is used directly.
    return [=](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(edit)->setText(password);
        return ScriptedDialogHost::ClickButton(ok)(dialog);
    };
}

using KVProgTest = ProgramTest;

} // namespace

TEST_F(KVProgTest, StartUpValues)
{
    EXPECT_EQ(KVProg->PName, "KVX Adressbuch");
    EXPECT_EQ(KVProg->PCode, "kvxadressbuch");
    EXPECT_EQ(KVProg->RegKeyUser, "Software\\Vantu Software\\KVX Adressbuch");
    EXPECT_FALSE(KVProg->PVersion.isEmpty());
    EXPECT_TRUE(KVProg->BackupDir().isEmpty());
    EXPECT_TRUE(KVProg->AFileName().isEmpty());
    EXPECT_FALSE(KVProg->ReadOnly);

    // A second object beside the global one. No GetVersionInfo call is made on it, so it still
    // carries the generic name and not "KVX Adressbuch".
    TKVProg fresh;   // constructor defaults
    EXPECT_EQ(fresh.PName, "KVX-Programm");
    EXPECT_EQ(fresh.PBackupCode, "KVXDaten");
    EXPECT_EQ(fresh.PBackupProgCode, "KVX_");
    EXPECT_EQ(fresh.DBMajorVersion, 1);
    EXPECT_EQ(fresh.DBMinorVersion, 0);
}

TEST_F(KVProgTest, FoldersEndWithDelimiterUnlessEmpty)
{
    Installation inst;
    TKVProg prog(inst.exe);
    prog.GetVersionInfo();
    // This folder is given without a closing slash and the template folder with one; both must
    // come out with exactly one.
    prog.SetDataDir("/srv/daten");
    prog.SetTemplateDir("/srv/daten/Formulare/");
    prog.SetBackupDir("/srv/sicherung");
    EXPECT_EQ(prog.DataDir(), "/srv/daten/");
    EXPECT_EQ(prog.TemplateImageDir(), "/srv/daten/Formulare/Bilder/");
    EXPECT_EQ(prog.BackupDir(), "/srv/sicherung/");
    // An empty folder means "not set". Adding the delimiter here would turn it into "/", the root
    // folder.
    prog.SetBackupDir("");
    EXPECT_EQ(prog.BackupDir(), "");
    EXPECT_EQ(prog.ProgDir(), inst.Folder());
    EXPECT_EQ(prog.ProgIniFile(), inst.Folder() + "kvx.ini");
    EXPECT_EQ(prog.ProgSetupIniFile(), inst.Folder() + "setup.ini");
}

TEST_F(KVProgTest, PortableVariantFromSetupIni)
{
    // PV must be 1 and stand in section SETUP: a 2 is not taken as "true", and the same key under
    // OTHER is ignored.
    struct Case { QString ini; bool portable; } cases[] = {
        {"[SETUP]\nPV=1\n", true}, {"[SETUP]\nPV=0\n", false}, {"[SETUP]\nPV=2\n", false},
        {"[OTHER]\nPV=1\n", false}, {"", false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so the setup.ini of one case cannot decide the next.
        Installation inst;
        // The empty case writes no file, so it covers a missing setup.ini and not an empty one.
        if (!c.ini.isEmpty())
            inst.SetupIni(c.ini);
        TKVProg prog(inst.exe);
        EXPECT_EQ(prog.CheckPPortableVersion(), c.portable) << c.ini.toStdString();
    }
}

TEST_F(KVProgTest, IniNamesAndDataFolderOfBothVariants)
{
    Installation inst;
    TKVProg prog(inst.exe);
    prog.GetVersionInfo();
    // Asked from Qt and not spelled out, so the expected paths follow the environment the test
    // runs in.
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The name works as a keyword: empty selects the user's data folder, "prog" the program folder
    // and "commonappdata" a shared one. A full path such as /etc/x.ini comes back unchanged.
    EXPECT_EQ(prog.TrimIniFileName(""), appData + "/Vantu Software/KVX Adressbuch/kvx.ini");
    EXPECT_EQ(prog.TrimIniFileName("prog"), inst.Folder() + "kvx.ini");
    EXPECT_TRUE(prog.TrimIniFileName("commonappdata").endsWith("/Vantu Software/KVX Adressbuch/kvx.ini"));
    // The root of the shared folder is left open; it must only differ from the user's own.
    EXPECT_NE(prog.TrimIniFileName("commonappdata"), prog.TrimIniFileName(""));
    EXPECT_EQ(prog.TrimIniFileName("/etc/x.ini"), "/etc/x.ini");
    EXPECT_EQ(prog.DefaultDataDir(), appData + "/Vantu Software/KVX Adressbuch/");

    // From here on the object acts as the portable variant. Even the absolute /etc/x.ini now gives
    // way to kvx.ini in the program folder, so nothing is kept outside it.
    prog.PPortableVersion = true;
    for (const QString name : {"", "prog", "commonappdata", "/etc/x.ini"})
        EXPECT_EQ(prog.TrimIniFileName(name), inst.Folder() + "kvx.ini") << name.toStdString();
    EXPECT_EQ(prog.DefaultDataDir(), inst.Folder() + "Daten/");

    // The value goes into kvx.ini, yet it is read below under the name setup.ini, which was never
    // written here. The read succeeds because the portable variant maps the name to its own ini.
    QFile ini(inst.Folder() + "kvx.ini");
    ini.open(QIODevice::WriteOnly);
    ini.write("[SETUP]\nDatenordnerVorgabe=/srv/vorgabe\n");
    // Closed by hand because the object lives to the end of the test; unflushed text would be
    // missing from the read that follows.
    ini.close();
    EXPECT_EQ(prog.INIReadString("setup.ini", "SETUP", "DatenordnerVorgabe", "-"), "/srv/vorgabe");
    EXPECT_EQ(prog.INIReadString("setup.ini", "SETUP", "Fehlt", "-"), "-");
}

TEST_F(KVProgTest, AdministratorIsAskedOncePerAddressBook)
{
    KVProg->PWAdmin = "geheim";
    // Dialogs are scripted before the call that opens them, in the order they appear: first the
    // prompt, then the hint about the wrong password.
    host.Expect("TfrmKVGetKennwort", TypePassword("ePW", "falsch", "btOK"));
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btOK"));   // hint 510
    EXPECT_FALSE(KVProg->CheckPWAdmin());

    // Cancelling ends like a wrong password, with the same kind of hint and false. Neither failure
    // is remembered, so the prompt comes up again on the next call.
    host.Expect("TfrmKVGetKennwort", ScriptedDialogHost::Reject());      // cancelled
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btOK"));
    EXPECT_FALSE(KVProg->CheckPWAdmin());

    // The inspection runs before the password is typed, so an empty field shows that nothing is
    // left over from the earlier "falsch".
    host.Expect("TfrmKVGetKennwort", ScriptedDialogHost::Inspect(
        [](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("lbTitel")->text(), "Administratorkennwort");
            EXPECT_TRUE(d.findChild<QLineEdit*>("ePW")->text().isEmpty());
            EXPECT_EQ(d.findChild<QLineEdit*>("ePW")->echoMode(), QLineEdit::Password);
        },
        TypePassword("ePW", "geheim", "btOK")));
    EXPECT_TRUE(KVProg->CheckPWAdmin());
    // No dialog is scripted for this call; the result must come from the success just before.
    EXPECT_TRUE(KVProg->CheckPWAdmin());   // not asked again
    EXPECT_EQ(host.Pending(), 0u);

    // Both fields are emptied, so neither the password nor state from the earlier checks is left
    // when the next call is made.
    KVProg->PWAdmin.clear();
    KVProg->PWAdminTMP.clear();
    EXPECT_TRUE(KVProg->CheckPWAdmin());   // no password: no question
}

TEST_F(KVProgTest, ProgramPasswordFromPasswordIni)
{
    // Kept in a local because the path is needed again after FinalizeKVProg.
    const QString file = KVProg->PasswordIniFile();
    // Written after the fixture has set up the program, so CheckPWProg has to read the file
    // itself. That it does so also shows in PWAdmin, which holds "Admin1" afterwards.
    ASSERT_TRUE(ui::SettingsStore::IniFile(file).WriteString("Kennwort", "PWProg", "Start1"));
    ASSERT_TRUE(ui::SettingsStore::IniFile(file).WriteString("Kennwort", "PWAdmin", "Admin1"));

    host.Expect("TfrmKVGetKennwort", TypePassword("ePW", "Start1", "btOK"));
    EXPECT_TRUE(KVProg->CheckPWProg());
    EXPECT_EQ(KVProg->PWAdmin, "Admin1");

    // Differs from "Start1" only in the case of the first letter, so the comparison must be
    // case-sensitive.
    host.Expect("TfrmKVGetKennwort", TypePassword("ePW", "start1", "btOK"));
    host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
        [](QDialog& d) {
            // qt_msgbox_label is the object name Qt gives the text label of a QMessageBox. Only
            // part of the text is compared, so wording around it may change.
            EXPECT_NE(d.findChild<QLabel*>("qt_msgbox_label")->text().indexOf(
                          "Sie haben ein ungültiges Kennwort eingegeben"), -1);
        },
        ScriptedDialogHost::Accept()));
    EXPECT_FALSE(KVProg->CheckPWProg());
    QFile::remove(file);

    // Refused at start-up: the application is told to end.
    FinalizeKVProg();
    // The password has to be in the file before InitializeKVProg runs, because that call shows the
    // prompt itself. For the same reason both dialogs are scripted ahead of it.
    ui::SettingsStore::IniFile(file).WriteString("Kennwort", "PWProg", "Start1");
    host.Expect("TfrmKVGetKennwort", ScriptedDialogHost::Reject());
    host.Expect("PlainMessage", ScriptedDialogHost::Accept());
    InitializeKVProg();
    EXPECT_TRUE(ui::ApplicationTerminated());
    // Removed so that a later start-up does not find a program password and ask for it.
    QFile::remove(file);
}

TEST_F(KVProgTest, RestartNoticeOnlyForAdministratorsWithUpdateArgument)
{
    // Only the first argument after the program name counts. It may contain UPDATE anywhere, as in
    // "xUPDATEx", but in capitals; "/UPDATE" in second place after "-x" has no effect.
    struct Case { QStringList args; bool admin; bool restart; } cases[] = {
        {{"kvx", "/UPDATE"}, true, true},   {{"kvx", "UPDATE"}, true, true},
        {{"kvx", "xUPDATEx"}, true, true},  {{"kvx", "/UPDATE"}, false, false},
        {{"kvx", "update"}, true, false},   {{"kvx"}, true, false},
        {{"kvx", "-x", "/UPDATE"}, true, false},
    };
    for (const auto& c : cases) {
        // The terminate flag outlives a case. Without the reset, the first case would leave it set
        // and the cases expecting no restart would fail.
        ui::ApplicationResetTerminate();
        // The notice is scripted only where it is due, so the other cases must get by without a
        // dialog.
        if (c.restart)
            host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                [](QDialog& d) {
                    auto& task = dynamic_cast<ui::TaskDialog&>(d);
                    EXPECT_EQ(task.Instruction(), "Update ausgeführt");
                    EXPECT_TRUE(task.Content().startsWith("<b>Programmversion " + KVProg->PVersion +
                                                          " wurde installiert.</b><br><br>Klicken Sie auf OK"));
                },
                ScriptedDialogHost::ClickButton("btOK")));
        EXPECT_EQ(KVProg->RestartAfterUpdate(c.args, c.admin), c.restart) << c.args.join(' ').toStdString();
        // The notice and the end of the application go together: one never happens here without
        // the other.
        EXPECT_EQ(ui::ApplicationTerminated(), c.restart);
    }
}

TEST_F(KVProgTest, TemporaryFolderIsPrivateAndCleanedInside)
{
    // A second instance in the same process, showing that two programs running side by side do not
    // share a folder.
    TKVProg other;
    other.GetVersionInfo();
    other.CreateTMPDir();
    ASSERT_FALSE(KVProg->TMPDir.isEmpty());
    EXPECT_NE(KVProg->TMPDir, other.TMPDir);
    struct stat st {};
    ASSERT_EQ(stat(KVProg->TMPDir.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits that stat returns along with the permissions. What remains
    // must be 0700: access for the owner and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    // Something outside, reached through a link inside.
    kvx::test::TempDir outside;
    // Lies outside the temporary folder. If cleaning followed the link made below, this file would
    // disappear.
    const QString keep = QString::fromStdString(outside.file("bleibt.txt"));
    QFile(keep).open(QIODevice::WriteOnly);
    // A sub-folder with a file in it makes the cleaning go down a level, as an rmdir of a filled
    // folder would fail.
    QDir().mkpath(KVProg->TMPDir + "/sub");
    QFile(KVProg->TMPDir + "/sub/DID_42.PDF").open(QIODevice::WriteOnly);
    QFile::link(QString::fromStdString(outside.path()), KVProg->TMPDir + "/link");

    KVProg->ClearTMPDir();
    // Nothing but the owner's mark, by which a later start tells this run's
    // folder from a killed one's.
    EXPECT_EQ(QDir(KVProg->TMPDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{".kvx-owner"});
    EXPECT_TRUE(QFileInfo::exists(keep));

    // Copied first, because DeleteTMPDir empties the member and the path could no longer be
    // checked.
    const QString tmp = KVProg->TMPDir;
    KVProg->DeleteTMPDir();
    EXPECT_FALSE(QFileInfo::exists(tmp));
    EXPECT_TRUE(KVProg->TMPDir.isEmpty());
    KVProg->ClearTMPDir();    // nothing left to clean: touches nothing
    other.DeleteTMPDir();
}

TEST_F(KVProgTest, WindowPlacementRoundTripAndRepair)
{
    const QString key = KVProg->RegKeyUser + "\\Ansicht";
    {
        // The window lives in a scope of its own, so the later values can come only from the
        // stored record. Its object name becomes the name of the stored value.
        QMainWindow window;
        window.setObjectName("frmTest");
        window.setGeometry(100, 80, 400, 300);
        SaveWindowPlacement(&window, key);
    }
    const QByteArray record = ui::SettingsStore::UserKey(key).ReadBinary("", "frmTest");
    ASSERT_EQ(record.size(), 44);
    // The record opens with its own size in little-endian order: 2c 00 00 00 is 44, the length
    // just checked. The rectangle starts at byte 28 with the left edge, where hex 64 is 100.
    EXPECT_EQ(record.left(12), QByteArray("\x2c\0\0\0\0\0\0\0\x01\0\0\0", 12));
    EXPECT_EQ(record.mid(28, 4), QByteArray("\x64\0\0\0", 4));   // left 100

    QMainWindow restored;
    // Must be the name used when saving, or the record is not found.
    restored.setObjectName("frmTest");
    LoadWindowPlacement(&restored, key);
    EXPECT_EQ(restored.geometry(), QRect(100, 80, 400, 300));
    EXPECT_FALSE(restored.isMaximized());

    // Builds a damaged record from the good one: only bytes 28 to 43 are replaced, the rest stays
    // valid. Each number is split into four bytes, lowest first; -32000 is hex ffff8300 and is
    // stored as 00 83 ff ff.
    auto stored = [&](int left, int top, int width, int height) {
        QByteArray r = record;
        // The record holds edges and not sizes, so the call with 10, 10, 20, 300 stores 10, 10,
        // 30, 310.
        const std::int32_t v[] = {left, top, left + width, top + height};
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b)
                r[28 + 4 * i + b] = char((std::uint32_t(v[i]) >> (8 * b)) & 0xff);
        ui::SettingsStore::UserKey(key).WriteBinary("", "frmTest", r);
        // Created on the heap because a QMainWindow can be neither copied nor moved; the returned
        // unique_ptr takes ownership.
        QMainWindow* w = new QMainWindow;
        w->setObjectName("frmTest");
        LoadWindowPlacement(w, key);
        return std::unique_ptr<QMainWindow>(w);
    };
    // A position off the screen is pulled back to the origin, and the window stays in its normal
    // state.
    auto offScreen = stored(-32000, -32000, 400, 300);
    EXPECT_EQ(offScreen->geometry().topLeft(), QPoint(0, 0));
    EXPECT_FALSE(offScreen->isMaximized());
    // Here the position would be usable, but a width of 20 is not. The window is then maximised
    // and its position reset as well.
    auto narrow = stored(10, 10, 20, 300);
    EXPECT_TRUE(narrow->isMaximized());
    EXPECT_EQ(narrow->geometry().topLeft(), QPoint(0, 0));

    KVProg->PPortableVersion = true;   // the portable variant keeps no placements
    QMainWindow portable;
    // A name not used before, since frmTest already has a stored value and would hide a wrongly
    // written one.
    portable.setObjectName("frmPortable");
    SaveWindowPlacement(&portable, key);
    EXPECT_FALSE(ui::SettingsStore::UserKey(key).ValueExists("", "frmPortable"));
}

// A shown window, saved and restored over and over, stays where it was:
// the frame around it is never counted into its position.
TEST_F(KVProgTest, WindowPlacementKeepsAShownWindowWhereItWas)
{
    const QString key = KVProg->RegKeyUser + "\\Ansicht";
    QRect first;
    {
        QMainWindow window;
        window.setObjectName("frmTest");
        window.setGeometry(120, 90, 500, 320);
        window.show();
        // Lets the window system show and frame the window before its geometry is taken as the
        // reference.
        QApplication::processEvents();
        first = window.geometry();
        SaveWindowPlacement(&window, key);
    }
    // Each round restores what the previous one saved, yet compares with the first geometry, so a
    // shift by the frame would show and add up.
    for (int start = 1; start <= 3; ++start) {
        QMainWindow window;
        window.setObjectName("frmTest");
        LoadWindowPlacement(&window, key);
        window.show();
        QApplication::processEvents();
        EXPECT_EQ(window.geometry(), first) << "start " << start;
        // Guards the test itself: without a frame, both positions are equal and a frame counted by
        // mistake would go unnoticed.
        EXPECT_NE(window.frameGeometry().topLeft(), window.geometry().topLeft());   // a frame is there
        SaveWindowPlacement(&window, key);
    }
}

TEST_F(KVProgTest, DatabasePasswordPrompt)
{
    KVProg->SetDataBase("Verein");
    host.Expect("TfrmKVPasswordGetDB", ScriptedDialogHost::Inspect(
        [](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "KVX Adressbuch");
            EXPECT_EQ(d.findChild<QLabel*>("lbDataBase")->text(), "Datenbank: Verein");
        },
        TypePassword("edPassword", "db-pw", "btWeiter")));
    EXPECT_EQ(KVProg->GetDBPassword("nicht gezeigt"), "db-pw");
    // The password is typed before cancelling, so the empty result shows that the input is
    // discarded.
    host.Expect("TfrmKVPasswordGetDB", TypePassword("edPassword", "db-pw", "btAbbrechen"));
    EXPECT_EQ(KVProg->GetDBPassword(""), "");
}

TEST_F(KVProgTest, ProgramInfo)
{
    // An empty title falls back to the program name, and the portable variant marks its version
    // with " (P)".
    struct Case { QString title, shown; bool portable; QString version; } cases[] = {
        {"", "KVX Adressbuch", false, "Version " + KVProg->PVersion},
        {"Über", "Über", true, "Version " + KVProg->PVersion + " (P)"},
    };
    // The display name belongs to the whole application, so it is put back at the end for the
    // tests that follow.
    const QString displayName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName("KVX Adressbuch");   // as the program sets it
    for (const auto& c : cases) {
        KVProg->PPortableVersion = c.portable;
        // Capturing c by reference is sound because ShowProgInfo runs the dialog within the same
        // pass of the loop.
        host.Expect("TfrmKVPInfoFRM", ScriptedDialogHost::Inspect(
            [&](QDialog& d) {
                EXPECT_EQ(d.windowTitle(), " Infos zum Programm");
                EXPECT_EQ(d.findChild<QLabel*>("lbtitle")->text(), c.shown);
                EXPECT_EQ(d.findChild<QLabel*>("lbVersion")->text(), c.version);
                EXPECT_EQ(d.findChild<QLabel*>("lbCopyright")->text(), "© Vantu Software");
                // Wide enough for the whole caption with the program's name.
                auto& info = dynamic_cast<TfrmKVPInfoFRM&>(d);
                // The layout alone does not know how long the caption is, so the larger of the two
                // widths must win.
                EXPECT_EQ(d.width(), std::max(d.sizeHint().width(), info.CaptionWidth()));
                EXPECT_GT(info.CaptionWidth(),
                          d.fontMetrics().horizontalAdvance(" Infos zum Programm \u2014 KVX Adressbuch"));
                kvx::test::ScreenshotIfAsked(d, "m1b-info-dialog");
            },
            ScriptedDialogHost::ClickButton("btOK")));
        KVProg->ShowProgInfo(c.title);
    }
    QGuiApplication::setApplicationDisplayName(displayName);
}

TEST_F(KVProgTest, DataFolderIsCreatedOrReported)
{
    kvx::test::TempDir dir;
    // Neither a nor b exists yet, so the whole chain of folders has to be created.
    KVProg->SetDataDir(QString::fromStdString(dir.file("a/b/Daten")));
    EXPECT_TRUE(KVProg->CheckDataDir(true));
    EXPECT_TRUE(QFileInfo(KVProg->DataDir()).isDir());

    const QString file = QString::fromStdString(dir.file("datei"));
    // A folder below a plain file cannot be created whatever rights the user has, so the failure
    // does not depend on the account.
    QFile(file).open(QIODevice::WriteOnly);
    KVProg->SetDataDir(file + "/Daten");   // below a file: cannot exist
    // With false the failure is only returned; with true, as below, it is also reported in a
    // dialog.
    EXPECT_FALSE(KVProg->CheckDataDir(false));
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btOK"));
    EXPECT_FALSE(KVProg->CheckDataDir(true));
}
