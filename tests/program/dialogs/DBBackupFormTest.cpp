// The database management form on a real book "Test": its pages and the
// repair list, a book saved into a ZIP, deleted and restored through the
// form, a failed archive test, restores refused for their comment or their
// entries, a restore over a book that holds files of its own, a book folder
// linked from elsewhere restored and deleted, a delete that never follows
// another's link, and a repair that tells what it could not do.
#include "program/dialogs/KVBackupZIP.h"
#include "program/dialogs/fKVDBBackup.h"
#include "program/core/KVSystem.h"
#include "program/core/fKVPasswordSet.h"
#include "engine/components/Table.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/ChildProcess.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/system/SettingsStore.h"
#include "platform/ui/system/ShellOpen.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/OtherUserPlants.h"
#include "tests/support/ScopedUmask.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// Fixture for the management form. RunForm opens the form as the program does and lets a callback
// work it, while the Expect helpers queue the answers to the dialogs it opens. Answers have to be
// queued before the click that needs them, in the order in which the dialogs appear.
struct DBBackupFormTest : EditBookTest {
    void SetUp() override
    {
        // The base set-up comes first, because the settings below overwrite values of the program
        // object and use the folder the base provides.
        EditBookTest::SetUp();
        KVProg->PBackupCode = "KVX Adressbuch";
        KVProg->PBackupProgCode = "ADR_";
        // The test's data folder as the configured other folder, so that
        // the form's folder choice keeps it.
        KVProg->DataDirCode = "A";
        KVProg->FDataDirA = Data();
        // A fixed time makes the proposed archive name predictable: 12 December 2026, 22:42 gives
        // "ADR_Test_20261212_2242.zip", the name the tests below look for.
        BackupClock = [] { return QDateTime(QDate(2026, 12, 12), QTime(22, 42)); };
    }
    void TearDown() override
    {
        // The clock and the hook are global, so both are put back here, even when a test ended
        // early on a failed ASSERT.
        BackupClock = [] { return QDateTime::currentDateTime(); };
        ui::ZipWriter::BeforeTestHook = nullptr;
        EditBookTest::TearDown();
    }
    // Without a name it gives the data folder with a trailing "/", the form in which the tests
    // pass it as a folder setting.
    QString Data(const QString& name = {}) const { return QString::fromStdString(data.path()) + "/" + name; }

    // Runs the management form for "Test" (as the file menu does), with
    // `drive` working the form while it is shown.
    void RunForm(std::function<void(TfrmKVDBBackup&)> drive, const QString& book = "Test",
                 int result = QDialog::Accepted)
    {
        // The form takes its book from this field; an empty name stands for a session without a
        // book.
        KVProg->FDataBase = book;
        // The callback and the result are captured by value because the handler is stored and runs
        // later. The result is what the dialog appears to have been closed with.
        host.Expect("TfrmKVDBBackup", [drive, result](QDialog& d) {
            drive(dynamic_cast<TfrmKVDBBackup&>(d));
            return result;
        });
        module->DBBackup();
        // An answer still queued means that an expected dialog did not appear. The check therefore
        // makes a missing message fail, and not just a wrong one.
        EXPECT_EQ(host.Pending(), 0u);
    }
    // Chooses `book` in the repair list.
    static void Choose(TfrmKVDBBackup& form, const QString& book)
    {
        const auto found = form.tvDatenbanken->findItems(book, Qt::MatchExactly);
        // The ASSERT leaves this helper alone; the calling callback goes on with nothing selected.
        ASSERT_EQ(found.size(), 1);
        found.front()->setSelected(true);
    }
    void ExpectFile(const QString& dialog, const QString& path)
    {
        host.Expect(dialog, [path](QDialog& d) { return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), path); });
    }
    // A message with this instruction (OK), or a question answered with its
    // first button.
    void ExpectTask(const QString& instruction, bool question = false)
    {
        // A question needs a button to be chosen, a message just OK; for the question, 1 picks the
        // first button.
        host.Expect("TaskDialog", question ? Question(instruction, 1) : Message(instruction));
    }
    void ExpectPlain(const QString& text) { host.Expect("PlainMessage", Box({text})); }
    // "t.zip" in the data folder: a backup of the book "Test" holding the
    // one address "Gesichert"; the book gets "Später" afterwards and is
    // closed.
    void BackUpThenAddAnAddress()
    {
        // Written before the archive is made, so this address is in the backup; the one inserted
        // after it is not.
        Run("INSERT INTO Adressen (ID) VALUES ('Gesichert')");
        module->DBClose();
        int files = 0;
        // The archive is made from the closed book. The ASSERT matters, as a test that restores
        // from a missing archive would fail far from the cause.
        ASSERT_EQ(WriteBookBackupZip(Data(), "Test", Data("t.zip"), "KVX Adressbuch", true, true, {}, {}, files),
                  ui::ZipWriteResult::Written);
        // DBOpen takes the book's name from LoginDBName, so the name is set before each opening.
        LoginDBName = "Test";
        ASSERT_TRUE(module->DBOpen());
        Run("INSERT INTO Adressen (ID) VALUES ('Später')");
        module->DBClose();
    }
    // Restores "t.zip" through the form, which says that it did.
    void RestoreTheBackup()
    {
        RunForm([&](TfrmKVDBBackup& f) {
            // The three dialogs in the order of a successful restore: the file choice, the
            // question and the final message.
            ExpectFile("OpenDialog", Data("t.zip"));
            ExpectTask("Datenbank aus Sicherungsdatei wiederherstellen?", true);
            ExpectTask("Wiederherstellung ausgeführt");
            f.pgc->setCurrentIndex(TfrmKVDBBackup::pageWiederherstellen);
            f.btWiederherstellen->click();
        });
    }
    // The book "Test" opens with the address of the backup alone.
    void ExpectTheBackedUpAddressAlone()
    {
        LoginDBName = "Test";
        ASSERT_TRUE(module->DBOpen());
        // The count excludes "Später" and the next line names the one that remains, so together
        // they tell a restored book from a merged one.
        EXPECT_EQ(Value("SELECT COUNT(*) FROM Adressen"), "1");
        EXPECT_EQ(Value("SELECT ID FROM Adressen"), "Gesichert");
    }
    // The files below a folder, relative, sorted.
    QStringList Tree(const QString& folder) const
    {
        QStringList out;
        // Names are relative to the folder, so trees in different places can be compared; sorting
        // makes the comparison independent of the order in which the folder was read.
        ListFilesRecursive(folder, "*", out, false, true);
        out.sort();
        return out;
    }
};

// Writes an archive directly with libzip, so that entry names such as "../Test/" get in exactly as
// given. A name ending in "/" becomes a folder entry, so names must not be empty. With lastIsLink
// the last entry is marked as a symbolic link whose content is its target.
void WriteEntries(const std::string& file, const std::vector<std::pair<std::string, std::string>>& entries,
                  const std::string& comment, bool lastIsLink = false)
{
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        if (name.back() == '/') {
            zip_dir_add(archive, name.c_str(), 0);
            continue;
        }
        // libzip reads the buffer only when the archive is closed, and the 0 leaves its ownership
        // with the caller. The entries must therefore stay alive and unchanged until zip_close.
        zip_source_t* s = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), s, 0);
        ASSERT_GE(index, 0);
        // Comparing addresses finds the last element without an index. For Unix entries the file
        // mode sits in the upper 16 bits of the attributes: S_IFLNK | 0777 is 0xA1FF, shifted to
        // 0xA1FF0000.
        if (lastIsLink && &content == &entries.back().second)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    // With an empty text the archive gets no comment at all, which is the case of a backup from
    // elsewhere.
    if (!comment.empty())
        zip_set_archive_comment(archive, comment.data(), zip_uint16_t(comment.size()));
    // libzip writes the file during the close, so errors in writing show up here and not at the
    // calls above.
    ASSERT_EQ(zip_close(archive), 0);
}

} // namespace

TEST_F(DBBackupFormTest, PagesAndRepairListFollowTheBookAndTheSession)
{
    // Folders that lie beside the books but are none. The repair list below must still have
    // exactly one entry, "Test".
    for (const char* folder : {"Backup", "pdf", "_alt", ".cache"})
        QDir().mkpath(Data(folder));
    // A named book: every page, the save page first.
    RunForm([](TfrmKVDBBackup& f) {
        EXPECT_EQ(f.pgc->currentIndex(), int(TfrmKVDBBackup::pageSichern));
        for (int page = 0; page < 5; ++page)
            EXPECT_TRUE(f.PageVisible(page)) << page;
        EXPECT_EQ(f.lbDatenbank->text(), "Datenbank:  Test");
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
        ASSERT_EQ(f.tvDatenbanken->topLevelItemCount(), 1);
        EXPECT_EQ(f.tvDatenbanken->topLevelItem(0)->text(0), "Test");
        // Both buttons wait for a choice in the list; the form does not preselect the book it was
        // opened for.
        EXPECT_FALSE(f.btReparieren->isEnabled());
        EXPECT_FALSE(f.btLoeschen->isEnabled());
        Choose(f, "Test");
        EXPECT_EQ(f.RepairDataBaseName, "Test");
        EXPECT_TRUE(f.btReparieren->isEnabled());
        EXPECT_TRUE(f.btLoeschen->isEnabled());
    });
    // No book: restore first; nothing to save, no password.
    RunForm(
        [](TfrmKVDBBackup& f) {
            // With no book named, the form opens on the restore page, which is why later tests
            // that pass an empty name click "btWiederherstellen" without changing the page.
            EXPECT_EQ(f.pgc->currentIndex(), int(TfrmKVDBBackup::pageWiederherstellen));
            EXPECT_FALSE(f.PageVisible(TfrmKVDBBackup::pageSichern));
            EXPECT_FALSE(f.PageVisible(TfrmKVDBBackup::pageKennwort));
            EXPECT_TRUE(f.PageVisible(TfrmKVDBBackup::pageWiederherstellen));
        },
        QString());
    // Read-only: no restore, no password, and no delete whatever is chosen.
    KVProg->ReadOnly = true;
    RunForm([](TfrmKVDBBackup& f) {
        EXPECT_TRUE(f.PageVisible(TfrmKVDBBackup::pageSichern));
        EXPECT_FALSE(f.PageVisible(TfrmKVDBBackup::pageWiederherstellen));
        EXPECT_FALSE(f.PageVisible(TfrmKVDBBackup::pageKennwort));
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
        Choose(f, "Test");
        // Repair stays possible in a read-only session while delete does not, so the two buttons
        // follow different conditions although one choice drives both.
        EXPECT_TRUE(f.btReparieren->isEnabled());
        EXPECT_FALSE(f.btLoeschen->isEnabled());
    });
    KVProg->ReadOnly = false;
}

TEST_F(DBBackupFormTest, ABookIsSavedDeletedAndRestoredThroughTheForm)
{
    Run("INSERT INTO Adressen (ID, Ort) VALUES ('Muster', 'Bonn')");
    // Two extra files in the book's folder, one of a kind the backup takes and one it leaves out.
    // The entry list of the archive is checked for both below.
    kvx::test::writeFile(data.file("Test/Bild.png"), "png");
    kvx::test::writeFile(data.file("Test/liesmich.xyz"), "nicht gesichert");
    const QString zipFile = Data("Backup/ADR_Test_20261212_2242.zip");

    // Saved: the dialog starts in the data folder's "Backup" with the name
    // of the book and the time; the folder is made for the user alone,
    // whatever the umask lets others see.
    kvx::test::ScopedUmask openMask(022);
    // Under umask 022 a folder made with the usual 0777 would come out as 0755. The 0700 checked
    // after the form can therefore only come from a deliberately narrower mode.
    RunForm([&](TfrmKVDBBackup& f) {
        // The proposal is inspected and then accepted unchanged, so the archive lands under
        // exactly the name compared here.
        host.Expect("SaveDialog", ScriptedDialogHost::Inspect(
                                      [&](QDialog& d) {
                                          auto& dialog = As<QFileDialog>(d);
                                          EXPECT_EQ(dialog.directory().absolutePath() + "/", Data("Backup/"));
                                          EXPECT_EQ(dialog.selectedFiles().value(0), zipFile);
                                      },
                                      ScriptedDialogHost::Accept()));
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                      [&](QDialog& d) {
                                          auto& t = As<ui::TaskDialog>(d);
                                          EXPECT_EQ(t.Instruction(), "Datensicherung durchgeführt");
                                          EXPECT_TRUE(t.Content().contains("ADR_Test_20261212_2242.zip"));
                                          // The count is read from the form while the message is
                                          // shown, after the archiver has set it, so the test does
                                          // not depend on how many files the engine makes for a
                                          // book.
                                          EXPECT_TRUE(t.Content().endsWith(
                                              QString("(Die Sicherungsdatei enthält %1 Einzeldateien)")
                                                  .arg(f.iZipFileCount)));
                                      },
                                      ScriptedDialogHost::Accept()));
        f.btSichern->click();
    });
    EXPECT_EQ(kvx::test::FileModeOf(data.file("Backup").c_str()), 0700);
    int error = 0;
    // ZIP_CHECKCONS asks libzip for stricter consistency checks on opening, so a damaged directory
    // already fails at the ASSERT.
    zip_t* archive = zip_open(zipFile.toStdString().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr);
    int length = 0;
    const char* comment = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
    // Read raw and with its length. The restore relies on this comment: an archive without it is
    // refused in a test below.
    EXPECT_EQ(std::string(comment, std::size_t(length)), "KVX Adressbuch");
    QStringList names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        names << st.name;
        // Each entry lies below the book's own folder name, which is where a restore gets the name
        // of the book from.
        EXPECT_TRUE(names.back().startsWith("Test/")) << st.name;
        if (!names.back().endsWith('/')) {
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        }
    }
    // The archive was opened for reading, so it is discarded; nothing is written back.
    zip_discard(archive);
    // The folder entry comes first, before the files in it.
    EXPECT_EQ(names.value(0), "Test/");
    EXPECT_TRUE(names.contains("Test/Bild.png"));
    EXPECT_TRUE(names.contains("Test/Adressen.dat"));
    EXPECT_FALSE(names.contains("Test/liesmich.xyz"));

    // Deleted through the repair page.
    RunForm([&](TfrmKVDBBackup& f) {
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
        Choose(f, "Test");
        ExpectTask("Datenbank löschen", true);
        f.btLoeschen->click();
        // Checked while the form is still open: the list is refreshed by the delete itself and not
        // by the next opening.
        EXPECT_EQ(f.tvDatenbanken->topLevelItemCount(), 0);
    });
    EXPECT_FALSE(QFileInfo::exists(Data("Test")));
    // The deleted book was the current one, so its name is cleared; the next run of the form
    // starts without a book.
    EXPECT_TRUE(KVProg->FDataBase.isEmpty());

    // Restored from the ZIP.
    RunForm(
        [&](TfrmKVDBBackup& f) {
            ExpectFile("OpenDialog", zipFile);
            ExpectTask("Datenbank aus Sicherungsdatei wiederherstellen?", true);
            ExpectTask("Wiederherstellung ausgeführt");
            f.btWiederherstellen->click();
            // The restored book is back in the list of the same form, without reopening it.
            ASSERT_EQ(f.tvDatenbanken->topLevelItemCount(), 1);
        },
        QString());
    // Every file of the archive is back.
    QStringList expected;
    for (const QString& name : names)
        if (!name.endsWith('/'))
            expected << name.mid(5);
    expected.sort();
    EXPECT_EQ(Tree(Data("Test")), expected);
    // The private folder of the unpacking is gone.
    for (const QString& name : QDir(Data()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith("_kvx")) << name.toStdString();
    LoginDBName = "Test";
    // Opening the book and reading a value goes further than comparing file names: the restored
    // tables have to be usable by the engine.
    ASSERT_TRUE(module->DBOpen());
    EXPECT_EQ(Value("SELECT Ort FROM Adressen"), "Bonn");
}

TEST_F(DBBackupFormTest, AFailedArchiveTestIsReportedAloneAndKeepsNoArchive)
{
    const QString zipFile = Data("Backup/ADR_Test_20261212_2242.zip");
    QDir().mkpath(Data("Backup"));
    // An earlier backup under the very name the new one will propose. Its text is compared at the
    // end to show that a failed run does not replace it.
    kvx::test::writeFile(zipFile.toStdString(), "die Sicherung von vorhin");
    // The hook runs after the archive is written and before it is tested. It overwrites eight
    // bytes a third of the way in, so the test has real damage to find.
    ui::ZipWriter::BeforeTestHook = [](const QString& file) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() / 3);
        // The length is given explicitly because the bytes include zeros, at which a plain C
        // string would end.
        f.write("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8);
    };
    RunForm([&](TfrmKVDBBackup& f) {
        host.Expect("SaveDialog", ScriptedDialogHost::Accept());
        host.Expect("MessageDlg", ScriptedDialogHost::Inspect(
                                      [](QDialog& d) {
                                          EXPECT_EQ(As<QMessageBox>(d).text(),
                                                    "Die Sicherungsdatei enthält fehlerhafte Dateien");
                                      },
                                      ScriptedDialogHost::Accept()));
        f.btSichern->click();
        // After the failure the form is ready for another attempt: saving is enabled again and the
        // cancel button is gone.
        EXPECT_TRUE(f.btSichern->isEnabled());
        EXPECT_FALSE(f.btAbbrechen->isVisible());
    });
    EXPECT_EQ(kvx::test::readFile(zipFile.toStdString()), "die Sicherung von vorhin");
    // Hidden files are listed too, because an unfinished archive carries a name that begins with a
    // dot. One name in the list means that no such remainder stayed.
    EXPECT_EQ(QDir(Data("Backup")).entryList(QDir::Files | QDir::Hidden), QStringList{"ADR_Test_20261212_2242.zip"});
}

TEST_F(DBBackupFormTest, RestoreRefusesForeignOrUnsafeArchivesAndWritesNothing)
{
    module->DBClose();
    // A snapshot of the whole data folder, so a file written outside the expected book folder
    // would be noticed as well.
    const QStringList before = Tree(Data());
    // Archives that must be refused whatever their comment says. In order: a path climbing out, a
    // folder name kept for backups, one with a leading "_", one with a leading dot, a second top
    // folder, a climb hidden deeper in a path, a symbolic link, and an absolute path. Each carries
    // the right comment, so the entries alone cause the refusal.
    struct {
        std::vector<std::pair<std::string, std::string>> entries;
        bool link;
    } unusable[] = {
        {{{"../Test/", ""}, {"../Test/a.dat", "x"}}, false},
        {{{"Backup/", ""}, {"Backup/a.dat", "x"}}, false},
        {{{"_alt/", ""}, {"_alt/a.dat", "x"}}, false},
        {{{".x/", ""}, {".x/a.dat", "x"}}, false},
        {{{"Neu/", ""}, {"Neu/a.dat", "x"}, {"Anderes/b.dat", "x"}}, false},
        {{{"Neu/", ""}, {"Neu/a.dat", "x"}, {"Neu/../../draussen.dat", "x"}}, false},
        {{{"Neu/", ""}, {"Neu/a.dat", "x"}, {"Neu/l", "/etc"}}, true},
        {{{"/Neu/", ""}, {"/Neu/a.dat", "x"}}, false},
    };
    int n = 0;
    for (const auto& c : unusable) {
        SCOPED_TRACE(n);
        // The counter goes up here, after SCOPED_TRACE has taken its value, so a trace of 3
        // belongs to "t3.zip".
        const std::string file = data.file("Backup/t" + std::to_string(n++) + ".zip");
        QDir().mkpath(Data("Backup"));
        WriteEntries(file, c.entries, "KVX Adressbuch", c.link);
        RunForm(
            [&](TfrmKVDBBackup& f) {
                ExpectFile("OpenDialog", QString::fromStdString(file));
                // This refusal comes directly after the file choice; no question is queued, so the
                // entries are judged before the user is asked anything.
                ExpectPlain("Die ausgewählte Sicherungsdatei enthält keine verwendbaren Daten.");
                f.btWiederherstellen->click();
            },
            QString());
    }
    // A usable book, but no backup of this program: refused after the
    // question.
    const std::string foreign = data.file("Backup/fremd.zip");
    // The entries are fine here and the comment is missing, the reverse of the cases above, which
    // shows that the two checks work independently.
    WriteEntries(foreign, {{"Neu/", ""}, {"Neu/a.dat", "x"}}, std::string());
    RunForm(
        [&](TfrmKVDBBackup& f) {
            ExpectFile("OpenDialog", QString::fromStdString(foreign));
            ExpectTask("Datenbank aus Sicherungsdatei wiederherstellen?", true);
            ExpectTask("Wiederherstellen nicht möglich");
            f.btWiederherstellen->click();
        },
        QString());
    QStringList after = Tree(Data());
    // The archives the test itself put into "Backup" are taken out; what remains must equal the
    // snapshot from before the first attempt.
    after.removeIf([](const QString& name) { return name.startsWith("Backup/"); });
    EXPECT_EQ(after, before);
}

TEST_F(DBBackupFormTest, RestoreOverABookReplacesItsFilesAndKeepsTheOthers)
{
    BackUpThenAddAnAddress();
    // Added after the backup was made, so the archive does not know this file. A restore that
    // emptied the folder first would lose it.
    kvx::test::writeFile(data.file("Test/notiz.txt"), "bleibt");
    ::chmod(data.file("Test/Adressen.dat").c_str(), 0444);

    // Adressen.dat has mode 0444 at this point, so the restore also has to cope with replacing a
    // file that is marked read-only.
    RestoreTheBackup();
    EXPECT_EQ(kvx::test::readFile(data.file("Test/notiz.txt")), "bleibt");
    ExpectTheBackedUpAddressAlone();
}

TEST_F(DBBackupFormTest, DeleteNeverFollowsALinkOutOfTheDataFolder)
{
    module->DBClose();
    kvx::test::TempDir outside;
    kvx::test::writeFile(outside.file("wichtig.dat"), "bleibt");
    // A mode without write bits serves as a marker. If the delete went through the link and made
    // files writable before removing them, the mode read afterwards would differ from 0444.
    ASSERT_EQ(::chmod(outside.file("wichtig.dat").c_str(), 0444), 0);
    // A link that someone else put into the data folder (it belongs to
    // another user): neither followed nor removed, and the message says so.
    if (kvx::test::CanRunAsOtherUser()) {
        // Runs only where the test may act as another user, since giving the link away needs that
        // right.
        ASSERT_EQ(::symlink(outside.path().c_str(), data.file("Verlinkt").c_str()), 0);
        // lchown changes the owner of the link itself; chown would follow it and give away the
        // folder outside.
        ASSERT_EQ(::lchown(data.file("Verlinkt").c_str(), kvx::test::OtherUserID, kvx::test::OtherGroupID), 0);
        RunForm([&](TfrmKVDBBackup& f) {
            f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
            // The link appears in the list like a book, so the refusal has to come from the delete
            // and not from a missing entry.
            Choose(f, "Verlinkt");
            ExpectTask("Datenbank löschen", true);
            host.Expect("TaskDialog", Message("Datenbank konnte nicht gelöscht werden",
                                              "ist eine Verknüpfung, die nicht von Ihnen angelegt wurde"));
            f.btLoeschen->click();
        });
        EXPECT_EQ(kvx::test::readFile(outside.file("wichtig.dat")), "bleibt");
        struct stat st {};
        ASSERT_EQ(::stat(outside.file("wichtig.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u) << "the files behind the link were made writable";
        // The link is still there as a link: it was neither removed nor replaced by a folder.
        EXPECT_TRUE(QFileInfo(Data("Verlinkt")).isSymLink());
    }

    // A link inside a book goes with the book; what it points to stays.
    ASSERT_EQ(::symlink(outside.path().c_str(), data.file("Test/extern").c_str()), 0);
    RunForm([&](TfrmKVDBBackup& f) {
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
        Choose(f, "Test");
        ExpectTask("Datenbank löschen", true);
        f.btLoeschen->click();
    });
    EXPECT_FALSE(QFileInfo::exists(Data("Test")));
    EXPECT_EQ(kvx::test::readFile(outside.file("wichtig.dat")), "bleibt");
}

// A book the user keeps elsewhere and links into the data folder ("Buch" ->
// another disk's folder): its ZIP backup is restored into that folder, the
// link staying a link, and deleting it removes the book's files and the
// link; the folder it pointed to stays, empty, and what lies beside that
// folder is untouched. Such a restore was refused and the delete named a
// wrong reason.
TEST_F(DBBackupFormTest, ABookFolderLinkedFromElsewhereIsRestoredAndDeletedAsAnyOther)
{
    BackUpThenAddAnAddress();
    // The book moves to another place and is linked back under its name.
    kvx::test::TempDir elsewhere;
    kvx::test::writeFile(elsewhere.file("daneben.txt"), "bleibt");
    // rename works only within one file system, so both temporary folders have to lie on the same
    // one; otherwise the ASSERT stops the test here.
    ASSERT_EQ(::rename(data.file("Test").c_str(), elsewhere.file("Buch").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.file("Buch").c_str(), data.file("Test").c_str()), 0);
    // Written after the backup, so it is a file the archive does not hold; the restore must leave
    // it in the linked folder.
    kvx::test::writeFile(elsewhere.file("Buch/notiz.txt"), "eigene Notiz");

    RestoreTheBackup();
    // Had the restore swapped in a new folder under the book's name, the link would be gone and
    // the data would lie in the data folder instead of where the user keeps it.
    EXPECT_TRUE(QFileInfo(Data("Test")).isSymLink());
    EXPECT_EQ(kvx::test::readFile(elsewhere.file("Buch/notiz.txt")), "eigene Notiz");
    ExpectTheBackedUpAddressAlone();
    // The helper above opened the book to read from it, so it is closed again before the form
    // deletes its files.
    module->DBClose();

    RunForm([&](TfrmKVDBBackup& f) {
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
        Choose(f, "Test");
        ExpectTask("Datenbank löschen", true);
        f.btLoeschen->click();
        EXPECT_EQ(f.tvDatenbanken->findItems("Test", Qt::MatchExactly).size(), 0);
    });
    struct stat st {};
    // lstat looks at the name itself, so it would find a link even if the folder behind it were
    // gone.
    EXPECT_NE(::lstat(data.file("Test").c_str(), &st), 0) << "the link stayed";
    EXPECT_TRUE(QDir(QString::fromStdString(elsewhere.file("Buch")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_EQ(kvx::test::readFile(elsewhere.file("daneben.txt")), "bleibt");
}

TEST_F(DBBackupFormTest, PasswordIsKeptUntilEveryTableTookTheNewOne)
{
    // Builds a handler that types the same password twice and confirms. The password is captured
    // by value, because the handler runs only after newPassword has returned, and d.result()
    // passes on how the dialog really ended.
    auto newPassword = [](const QString& password) {
        return [password](QDialog& d) {
            auto& dialog = As<TfrmKVPasswordSet>(d);
            dialog.ePW1->setText(password);
            dialog.ePW2->setText(password);
            dialog.btOK->click();
            return d.result();
        };
    };
    RunForm([&](TfrmKVDBBackup& f) {
        host.Expect("TfrmKVPasswordSet", newPassword("geheim"));
        ExpectPlain("Passwort geändert. Die Datenbank wurde verschlüsselt.");
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageKennwort);
        f.btKennwortAendern->click();
    });
    // The program's own copy follows the change at once, and the second run of the form needs it
    // to remove the password again.
    EXPECT_EQ(KVProg->Password, "geheim");
    RunForm([&](TfrmKVDBBackup& f) {
        ExpectTask("Datenbankkennwort löschen", true);
        ExpectPlain("Das alte Passwort wurde entfernt. Die Datenbank wird unverschlüsselt gespeichert.");
        f.btKennwortLoeschen->click();
    });
    EXPECT_TRUE(KVProg->Password.isEmpty());

    // Another process holds one table for itself: that table keeps the old
    // (no) password, so the program keeps it too.
    kvx::test::ChildProcess other([this]() -> char {
        if (!module->DBConnect())
            return 'x';
        auto* t = new TQUELDATable;   // kept until the child exits
        t->SetSessionName(module->Session()->SessionName());
        t->SetDatabaseName(module->DataBase()->DatabaseName());
        t->SetTableName("PKontakte");
        t->SetExclusive(true);
        t->Open();
        return 'h';
    });
    // Waits for the report before going on. Without it the form might change the password before
    // the table is held, and the case would not arise.
    ASSERT_EQ(other.Report(), 'h');
    RunForm([&](TfrmKVDBBackup& f) {
        host.Expect("TfrmKVPasswordSet", newPassword("neu"));
        // Two messages follow each other: first the names of the tables that kept the old
        // password, then the error text. Their order in the queue is part of the check.
        host.Expect("PlainMessage", Box({"Diese Tabellen behalten das alte Passwort: PKontakte"}));
        host.Expect("PlainMessage", ScriptedDialogHost::Accept());   // the engine's error
        f.btKennwortAendern->click();
    });
    EXPECT_TRUE(KVProg->Password.isEmpty());
    EXPECT_TRUE(other.Finish());
}

TEST_F(DBBackupFormTest, ACancelThatDropsATypedPasswordSaysThatNothingChanged)
{
    // The ID doubles as a marker. Found as plain bytes in the data file, it shows an unencrypted
    // table; once the table is encrypted it can no longer be found.
    Run("INSERT INTO Adressen (ID) VALUES ('Klartext-Adresse')");
    const std::string dataFile = data.file("Test/Adressen.dat");
    // The book first without, then with a password; each case types into
    // the real dialog and leaves it in its own way.
    const struct {
        const char* bookPassword;
        const char* first;
        const char* second;
        int key;   // 0: a click on "Abbrechen"
        QStringList message;   // empty: no message
    } cases[] = {
        {"", "geheim", "geheim", Qt::Key_Return,
         {"Das Kennwort wurde nicht geändert.", "weiterhin nicht durch ein Kennwort geschützt",
          "nur mit „OK“ übernommen"}},
        {"", "geheim", "geheim", Qt::Key_Escape, {"weiterhin nicht durch ein Kennwort geschützt"}},
        {"", "geheim", "", 0, {"Die beiden Eingaben stimmten nicht überein.", "nicht durch ein Kennwort"}},
        {"", "", "", Qt::Key_Return, {}},
        {"alt", "neu", "neu", Qt::Key_Return, {"Es gilt weiterhin das bisherige Kennwort."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "/" + c.second + "/" + std::to_string(c.key));
        // True for the last case alone; the first four run on the book as it was created, without
        // a password.
        if (KVProg->Password != c.bookPassword)
            RunForm([&](TfrmKVDBBackup& f) {
                host.Expect("TfrmKVPasswordSet", [&c](QDialog& d) {
                    auto& dialog = As<TfrmKVPasswordSet>(d);
                    dialog.ePW1->setText(c.bookPassword);
                    dialog.ePW2->setText(c.bookPassword);
                    dialog.btOK->click();
                    return d.result();
                });
                ExpectPlain("Passwort geändert. Die Datenbank wurde verschlüsselt.");
                f.btKennwortAendern->click();
            });
        // Makes sure that the case starts from the state it names; otherwise an unchanged password
        // at the end would prove nothing.
        ASSERT_EQ(KVProg->Password, c.bookPassword);
        const bool plain = kvx::test::readFile(dataFile).find("Klartext-Adresse") != std::string::npos;
        // Ties the two views together: the marker is readable exactly when the program holds no
        // password.
        EXPECT_EQ(plain, KVProg->Password.isEmpty());
        RunForm([&](TfrmKVDBBackup& f) {
            host.Expect("TfrmKVPasswordSet", [&c](QDialog& d) {
                auto& dialog = As<TfrmKVPasswordSet>(d);
                // The cancel button is the default one, which is why pressing Return in these
                // cases drops the typed password instead of setting it.
                EXPECT_TRUE(dialog.btAbbrechen->isDefault());
                dialog.ePW1->setText(c.first);
                dialog.ePW2->setText(c.second);
                // Key 0 stands for a real click; any other value is sent as a key press to the
                // dialog.
                if (c.key == 0)
                    dialog.btAbbrechen->click();
                else
                    ScriptedDialogHost::PressKey(c.key)(d);
                EXPECT_FALSE(d.isVisible());   // closed by the key itself
                return d.result();
            });
            // With nothing typed there is nothing to warn about. No answer is queued for that
            // case, so it describes a cancel that ends silently.
            if (!c.message.isEmpty())
                host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                              [&c](QDialog& d) {
                                                  auto& t = dynamic_cast<ui::TaskDialog&>(d);
                                                  EXPECT_EQ(t.Instruction(), "Kennwort nicht geändert");
                                                  EXPECT_TRUE(t.Content().contains("<b>Datenbank: Test</b>"));
                                                  for (const QString& part : c.message)
                                                      EXPECT_TRUE(t.Content().contains(part))
                                                          << t.Content().toStdString();
                                              },
                                              [](QDialog&) { return int(ui::TaskDialog::ResultOK); }));
            f.pgc->setCurrentIndex(TfrmKVDBBackup::pageKennwort);
            f.btKennwortAendern->click();
        });
        // Nothing changed: the password in force and the file as it was.
        EXPECT_EQ(KVProg->Password, c.bookPassword);
        // Compared with the value taken before the cancel, so the file has neither been encrypted
        // nor decrypted on the way.
        EXPECT_EQ(kvx::test::readFile(dataFile).find("Klartext-Adresse") != std::string::npos, plain);
    }
}

TEST_F(DBBackupFormTest, AbbrechenLeavesTheEarlierArchiveAndTheBookAsTheyWere)
{
    Run("INSERT INTO Adressen (ID) VALUES ('Vorher')");
    // 3 << 20 is 3,145,728 bytes. The large file gives the archiver enough to do for the cancel to
    // arrive while the work is still running.
    kvx::test::writeFile(data.file("Test/Gross.txt"), std::string(3 << 20, 'x'));
    QStringList started;
    // Replaces the launching of programs with a recorder, so no file manager opens during the
    // test; returning true reports a successful start.
    ui::InstallProcessLauncher([&](const QString& program, const QStringList& arguments) {
        started << program + " " + arguments.join(' ');
        return true;
    });
    const QString zipFile = Data("Backup/ADR_Test_20261212_2242.zip");
    QDir().mkpath(Data("Backup"));
    kvx::test::writeFile(zipFile.toStdString(), "die Sicherung von vorhin");
    // "Abbrechen" is clicked as soon as the archiver lets the queue run.
    RunForm([&](TfrmKVDBBackup& f) {
        host.Expect("SaveDialog", ScriptedDialogHost::Accept());
        ExpectTask("Datensicherung abgebrochen");
        // Armed before the click on "btSichern", because that click returns only when the backup
        // has ended; a timer set after it would come too late.
        QTimer::singleShot(0, f.btAbbrechen, [&f] { f.btAbbrechen->click(); });
        f.btSichern->click();
        EXPECT_FALSE(f.btAbbrechen->isVisible());
        EXPECT_TRUE(f.btSchliessen->isEnabled());
    });
    EXPECT_EQ(kvx::test::readFile(zipFile.toStdString()), "die Sicherung von vorhin");
    // The cancelled archive leaves no hidden partial file next to the earlier one.
    EXPECT_EQ(QDir(Data("Backup")).entryList(QDir::Files | QDir::Hidden), QStringList{"ADR_Test_20261212_2242.zip"});
    ASSERT_EQ(started.size(), 1);   // the data folder, for saving by hand
    EXPECT_TRUE(started[0].contains(QDir::cleanPath(Data()))) << started[0].toStdString();
    // The recorder holds a reference to the local list, so it must be uninstalled before the test
    // function ends.
    ui::InstallProcessLauncher(nullptr);

    // A restore cancelled half-way leaves the book as it was.
    int files = 0;
    // This archive holds "Vorher" alone, since "Nachher" is inserted after it is written. A
    // restore that had gone through would therefore leave one address, while the 2 expected below
    // means the book was not touched.
    ASSERT_EQ(WriteBookBackupZip(Data(), "Test", Data("t.zip"), "KVX Adressbuch", true, true, {}, {}, files),
              ui::ZipWriteResult::Written);
    LoginDBName = "Test";
    ASSERT_TRUE(module->DBOpen());
    Run("INSERT INTO Adressen (ID) VALUES ('Nachher')");
    RunForm([&](TfrmKVDBBackup& f) {
        ExpectFile("OpenDialog", Data("t.zip"));
        ExpectTask("Datenbank aus Sicherungsdatei wiederherstellen?", true);
        ExpectTask("Wiederherstellung abgebrochen");
        // The same device as for the backup: the click waits in the event queue until the restore
        // lets the queue run.
        QTimer::singleShot(0, f.btAbbrechen, [&f] { f.btAbbrechen->click(); });
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageWiederherstellen);
        f.btWiederherstellen->click();
    });
    LoginDBName = "Test";
    ASSERT_TRUE(module->DBOpen());
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Adressen"), "2");
    for (const QString& name : QDir(Data()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith("_kvx")) << name.toStdString();
}

TEST_F(DBBackupFormTest, AFullOrLockedDiskIsToldInGermanAndKeepsArchiveAndBook)
{
    Run("INSERT INTO Adressen (ID, Ort) VALUES ('Muster', 'Bonn')");
    const QString zipFile = Data("Backup/ADR_Test_20261212_2242.zip");
    QDir().mkpath(Data("Backup"));
    kvx::test::writeFile(zipFile.toStdString(), "die Sicherung von vorhin");
    // The message shows the folder cleaned and with native separators, so the expected text has to
    // be built the same way.
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(Data("Backup")));
    // Each case names the step at which writing fails, the system error it fails with and the full
    // sentence the user sees. The two sentences differ in the verb as well as the reason:
    // "geschrieben" for writing, "angelegt" for creating.
    const struct {
        ui::ZipWriteStep step;
        int error;
        QString text;
    } cases[] = {
        {ui::ZipWriteStep::Write, ENOSPC,
         QString::fromUtf8("Die Sicherungsdatei „ADR_Test_20261212_2242.zip“ kann im Ordner „%1“ nicht geschrieben "
                           "werden. Der Datenträger ist voll.")
             .arg(folder)},
        {ui::ZipWriteStep::Create, EACCES,
         QString::fromUtf8("Die Sicherungsdatei „ADR_Test_20261212_2242.zip“ kann im Ordner „%1“ nicht angelegt "
                           "werden. Es fehlen die Schreibrechte.")
             .arg(folder)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Reports the error at the chosen step and 0, meaning no error, at the others, so the
        // archiver really runs up to that point.
        ui::ZipWriter::FaultHook = [&c](ui::ZipWriteStep step) { return step == c.step ? c.error : 0; };
        RunForm([&](TfrmKVDBBackup& f) {
            host.Expect("SaveDialog", ScriptedDialogHost::Accept());
            host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                            [&](QDialog& d) { EXPECT_EQ(As<QMessageBox>(d).text(), c.text); },
                                            ScriptedDialogHost::Accept()));
            f.btSichern->click();
            EXPECT_TRUE(f.btSichern->isEnabled());
            EXPECT_FALSE(f.btAbbrechen->isVisible());
        });
        // Cleared inside the loop, since the hook refers to the current case and must not be used
        // in the next round.
        ui::ZipWriter::FaultHook = nullptr;
        EXPECT_EQ(kvx::test::readFile(zipFile.toStdString()), "die Sicherung von vorhin");
        EXPECT_EQ(QDir(Data("Backup")).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"ADR_Test_20261212_2242.zip"});
        LoginDBName = "Test";
        // The form ran on an existing book, so opening it again and reading the town shows that a
        // failed backup did it no harm.
        ASSERT_TRUE(module->DBOpen());
        EXPECT_EQ(Value("SELECT Ort FROM Adressen"), "Bonn");
    }
}

TEST_F(DBBackupFormTest, AKilledBackupsFilesGoWithTheNextBackupOrStart)
{
    kvx::test::writeFile(data.file("Test/Gross.txt"), std::string(3 << 20, 'x'));
    QDir().mkpath(Data("Backup"));
    QDir().mkpath(Data("Anderswo"));
    // A backup killed half-way, into the data folder's "Backup" and into
    // a configured backup folder.
    const auto killedBackup = [&](const QString& target) {
        EXPECT_TRUE(kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
            int files = 0;
            WriteBookBackupZip(Data(), "Test", target, "KVX Adressbuch", true, true,
                               [&](const ui::ZipProgress& p) {
                                   if (p.entry == "Test/Gross.txt" && p.filePercent >= 50)
                                       reached();
                                   // The callback's true lets the archiver continue; the run ends
                                   // through the kill and not through a cancel, which would remove
                                   // the partial file.
                                   return true;
                               },
                               {}, files);
        }));
    };
    killedBackup(Data("Backup/ADR_Test_20261212_2242.zip"));
    killedBackup(Data("Anderswo/ADR_Test_20261212_2242.zip"));
    const auto hidden = [&](const QString& folder) {
        // The temporary name is a dot, the final name, a variable part and ".part". The pattern
        // needs QDir::Hidden because of the leading dot.
        return QDir(Data(folder)).entryList({".ADR_Test_20261212_2242.zip.*.part"}, QDir::Files | QDir::Hidden);
    };
    ASSERT_EQ(hidden("Backup").size(), 1);
    ASSERT_EQ(hidden("Anderswo").size(), 1);
    // Ends in ".part" too but does not carry the name of a backup, so the clearing must leave it
    // alone.
    kvx::test::writeFile(data.file("Backup/.fremd.part"), "bleibt");

    // The start clears the configured folder and the data folder's "Backup".
    KVProg->SetBackupDir(Data("Anderswo"));
    // One file from "Anderswo" and one from "Backup" make 2; the foreign file is not counted.
    EXPECT_EQ(RemoveDeadBackupFiles(), 2);
    EXPECT_TRUE(hidden("Anderswo").isEmpty());
    EXPECT_TRUE(hidden("Backup").isEmpty());
    // Without a configured folder the form proposes the data folder's "Backup" again, where the
    // next killed run leaves its file.
    KVProg->SetBackupDir(QString());

    // The next backup clears its own folder first.
    killedBackup(Data("Backup/ADR_Test_20261212_2242.zip"));
    ASSERT_EQ(hidden("Backup").size(), 1);
    RunForm([&](TfrmKVDBBackup& f) {
        host.Expect("SaveDialog", ScriptedDialogHost::Accept());
        ExpectTask("Datensicherung durchgeführt");
        f.btSichern->click();
    });
    // The foreign file and the finished archive remain. The partial file of the killed run is
    // gone, although the new backup uses the same final name.
    EXPECT_EQ(QDir(Data("Backup")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".fremd.part", "ADR_Test_20261212_2242.zip"}));
}

TEST_F(DBBackupFormTest, AnEngineBackupIsRestoredThroughTheDataModule)
{
    Run("INSERT INTO Adressen (ID) VALUES ('Gesichert')");
    // The engine's own backup, made while the book is open. It goes into "_Backup" as a ".bkp"
    // file and not through the ZIP archiver.
    module->DataBaseBackup();
    const QStringList backups = QDir(Data("_Backup")).entryList({"ADR_Test_*.bkp"});
    // Exactly one, because its name is used by index in the callback below.
    ASSERT_EQ(backups.size(), 1);
    module->DBClose();
    // With the folder gone completely, the address read at the end can only come from the engine's
    // backup.
    ASSERT_TRUE(QDir(Data("Test")).removeRecursively());
    RunForm(
        [&](TfrmKVDBBackup& f) {
            // Just the file choice is queued: for a ".bkp" the form shows neither the question nor
            // the closing message that a ZIP restore brings.
            ExpectFile("OpenDialog", Data("_Backup/") + backups[0]);
            f.btWiederherstellen->click();
        },
        QString());
    LoginDBName = "Test";
    ASSERT_TRUE(module->DBOpen());
    EXPECT_EQ(Value("SELECT ID FROM Adressen"), "Gesichert");
}

namespace {

// Answers every prompt with its first choice and notes what it showed:
// the repair's messages depend on the engine's texts, their order is what
// counts here.
class RecordingHost final : public ui::DialogHost {
public:
    // Installs itself for its own lifetime and remembers the host it replaces, which the
    // destructor puts back. An object of this class must therefore end before the replaced host
    // does.
    RecordingHost() { previous_ = ui::InstallDialogHost(this); }
    ~RecordingHost() override { ui::InstallDialogHost(previous_); }
    int Exec(QDialog& dialog) override
    {
        if (auto* task = dynamic_cast<ui::TaskDialog*>(&dialog)) {
            shown << "Task: " + task->Instruction();
            // A dialog without buttons of its own is a message and gets OK; one with captions is a
            // question and gets its first button, so the repair goes ahead.
            return task->ButtonCaptions().isEmpty() ? ui::TaskDialog::ResultOK : ui::TaskDialog::FirstCustomButton;
        }
        if (auto* box = dynamic_cast<QMessageBox*>(&dialog))
            shown << dialog.objectName() + ": " + box->text();
        else
            shown << dialog.objectName();
        return QDialog::Accepted;
    }
    QStringList shown;

private:
    ui::DialogHost* previous_ = nullptr;
};

} // namespace

TEST_F(DBBackupFormTest, RepairShowsAStepsErrorBeforeTheNextStepAndEndsWithItsBox)
{
    module->DBClose();
    // Another process holds a table for itself: no step can work on it.
    kvx::test::ChildProcess other([this]() -> char {
        if (!module->DBConnect())
            return 'x';
        auto* t = new TQUELDATable;   // kept until the child exits
        t->SetSessionName(module->Session()->SessionName());
        t->SetDatabaseName(module->DataBase()->DatabaseName());
        t->SetTableName("PKontakte");
        t->SetExclusive(true);
        t->Open();
        return 'h';
    });
    ASSERT_EQ(other.Report(), 'h');
    QStringList shown;
    RunForm([&](TfrmKVDBBackup& f) {
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
        Choose(f, "Test");
        // Created inside the callback, so the scripted host still handles the form itself and the
        // recorder takes just the dialogs of the repair. The list is copied out before the
        // recorder goes out of scope.
        RecordingHost recorder;
        f.btReparieren->click();
        shown = recorder.shown;
        EXPECT_TRUE(f.btReparieren->isEnabled());
        EXPECT_TRUE(f.btSchliessen->isEnabled());
    });
    EXPECT_TRUE(other.Finish());
    // The checks below read the first, the last and the last but one entry, so a shorter list has
    // to stop the test before the indexing.
    ASSERT_GE(shown.size(), 3) << shown.join("\n").toStdString();
    EXPECT_EQ(shown.front(), "Task: Datenbank reparieren");
    // The table's message says why (the engine's German text after the
    // colon).
    const QString tableFailed = "PlainMessage: Datenbanktabelle PKontakte kann nicht repariert werden: ";
    // Requiring more text than the prefix makes sure that a reason follows the colon and not just
    // the fixed wording.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const QString& s) { return s.startsWith(tableFailed) && s.size() > tableFailed.size(); }))
        << shown.join("\n").toStdString();
    // The optimisation's error (the third step) is shown, then the final
    // box, which does not say that the repair was carried out.
    EXPECT_EQ(shown.back(), "Task: Datenbankreparatur nicht abgeschlossen");
    EXPECT_FALSE(shown.contains("Task: Datenbankreparatur ausgeführt"));
    // The last but one message must be an error in its own right: neither the table message again
    // nor one that begins with "Fehler R".
    EXPECT_TRUE(shown[shown.size() - 2].startsWith("PlainMessage: ")) << shown.join("\n").toStdString();
    EXPECT_FALSE(shown[shown.size() - 2].contains("kann nicht repariert werden")) << shown.join("\n").toStdString();
    EXPECT_FALSE(shown[shown.size() - 2].startsWith("PlainMessage: Fehler R")) << shown.join("\n").toStdString();
}

// A book in a folder a group shares, where the other user planted a file
// under the name of the repair's swap file "Adressen.dat-swp": a link to a
// file of root's, who repairs, or a file of her own beside the table that
// is root's alone. The repair cannot do its work on Adressen; every
// message says why (the link as such, the other user's file with its
// owner), the file behind the link stays as it was, and the end is no
// message that the repair was carried out.
TEST_F(DBBackupFormTest, ARepairStoppedByAPlantedFileSaysWhyAndNeverThatItWasDone)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    // Both cases plant a file under the same name and differ in its kind, so each expects another
    // reason in the table's message.
    const struct {
        const char* Name;
        bool Link;
        const char* Why;   // what the table's message says of the file
    } cases[] = {
        {"a link", true, "ist eine Verknüpfung oder keine Datei der Datenbank"},
        {"the other user's file", false, "gehört dem Benutzer „nobody“"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder for each case, and one the other user can reach; in a private temporary
        // folder that user could not plant anything.
        kvx::test::ReachableTempDir shared;
        ASSERT_TRUE(shared.Made());
        ASSERT_TRUE(shared.MakeSharedFolder("Daten"));
        const QString dataDir = QString::fromStdString(shared.file("Daten"));
        module->DBClose();
        // The program is pointed at the shared folder before the book is opened, so that "Geteilt"
        // is made there. The previous book was closed just before, while its folder was still the
        // current one.
        KVProg->FDataDirA = dataDir + "/";
        KVProg->SetDataDir(dataDir);
        LoginDBName = "Geteilt";
        KVProg->FDataBase = "Geteilt";
        ASSERT_TRUE(module->DBOpen());
        Run("INSERT INTO Adressen (ID) VALUES ('Meier')");
        module->DBClose();
        const std::string book = shared.file("Daten/Geteilt");
        // The folder stays with the current user but goes to the other user's group. Mode 02775
        // lets that group write into it, and the set-group-ID bit makes new files inherit the
        // group.
        ASSERT_EQ(::chown(book.c_str(), ::geteuid(), kvx::test::OtherGroupID), 0);
        ASSERT_TRUE(kvx::test::SetModeNoFollow(book, 02775));
        kvx::test::TempDir own;
        // A file outside the shared folder with known content. If the repair wrote its swap file
        // through the link, this text would be lost.
        const std::string victim = own.file("geheim.txt");
        kvx::test::writeFile(victim, "nur fuer root");
        const std::string planted = book + "/Adressen.dat-swp";
        if (c.Link) {
            // Created under the other user's ID, so the link really belongs to that user; the
            // ownership is checked again after the repair.
            ASSERT_TRUE(kvx::test::RunAsOtherUser([&] { return ::symlink(victim.c_str(), planted.c_str()) == 0; }));
        } else {
            // In the second case the table files are closed to others with 0600. An extension the
            // table does not use is skipped, since changing the mode of a missing file would fail.
            for (const char* extension : {".dat", ".idx", ".blb"})
                if (::access((book + "/Adressen" + extension).c_str(), F_OK) == 0)
                    ASSERT_TRUE(kvx::test::SetModeNoFollow(book + "/Adressen" + extension, 0600)) << extension;
            ASSERT_TRUE(kvx::test::RunAsOtherUser([&] {
                // O_CREAT with O_EXCL succeeds only if the name does not exist yet, so the planted
                // file is certainly a new one made by the other user.
                const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd >= 0)
                    ::close(fd);
                return fd >= 0;
            }));
        }

        QStringList shown;
        RunForm(
            [&](TfrmKVDBBackup& f) {
                f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
                Choose(f, "Geteilt");
                RecordingHost recorder;
                f.btReparieren->click();
                shown = recorder.shown;
            },
            "Geteilt");
        const std::string all = shown.join("\n").toStdString();
        EXPECT_EQ(kvx::test::readFile(victim), "nur fuer root");
        struct stat st {};
        // lstat reports on the planted entry itself; for the link case the owner compared next is
        // thus the owner of the link and not of its target.
        ASSERT_EQ(::lstat(planted.c_str(), &st), 0) << "the planted file was removed";
        EXPECT_EQ(st.st_uid, kvx::test::OtherUserID);
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.back(), "Task: Datenbankreparatur nicht abgeschlossen") << all;
        EXPECT_FALSE(shown.contains("Task: Datenbankreparatur ausgeführt")) << all;
        const QString tableFailed = "PlainMessage: Datenbanktabelle Adressen kann nicht repariert werden";
        // Several messages may concern Adressen. Each has to carry some text after ": ", hence the
        // + 2, and at least one has to name the swap file together with the expected reason.
        bool toldWhy = false;
        for (const QString& line : shown)
            if (line.startsWith(tableFailed)) {
                EXPECT_TRUE(line.startsWith(tableFailed + ": ") && line.size() > tableFailed.size() + 2) << all;
                toldWhy = toldWhy || (line.contains(QString::fromUtf8("„Adressen.dat-swp“")) &&
                                      line.contains(QString::fromUtf8(c.Why)));
            }
        EXPECT_TRUE(toldWhy) << all;
    }
}

// A damaged address (a byte no text may hold in its town): "Reparieren"
// names it by its designation with the emptied field, keeps the request to
// restart the program, and leaves none of its own files in the book's folder.
TEST_F(DBBackupFormTest, RepairNamesTheAddressesWhoseFieldsItEmptiedAndLeavesNoFilesOfItsOwn)
{
    // The damaged address has a second field, "Strasse", so the test can tell an emptied field
    // from an emptied record. The other address serves as the undamaged one.
    AddAddress("Müller, Anna", "Anna", ", Ort, Strasse", ", 'Zerbrochenstadt', 'Ringweg'");
    AddAddress("Abel, Bernd", "Bernd", ", Ort", ", 'Bonn'");
    module->DBClose();
    const QString book = Data("Test");
    // Lists the book's files without the journals, so that the comparison before and after shows
    // just what the repair leaves behind.
    const auto files = [&] {   // journals come and go with the writes
        QStringList out = QDir(book).entryList(QDir::Files);
        out.removeIf([](const QString& f) { return f.endsWith(".jnl"); });
        return out;
    };
    const QStringList before = files();
    {
        QFile f(book + "/Adressen.dat");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray bytes = f.readAll();
        // Finds the town as plain bytes in the data file, which works because the book has no
        // password. The position is -1 when the text is missing, and the ASSERT stops there.
        const qsizetype at = bytes.indexOf("Zerbrochenstadt");
        ASSERT_GT(at, 0);
        // Three bytes on is the "b" of "Zerbrochenstadt". One byte is replaced by one byte, so the
        // length of the record and the file stays as it was.
        ASSERT_TRUE(f.seek(at + 3));
        ASSERT_EQ(f.write("\x81", 1), 1);   // no character of Windows-1252
    }
    // Filled inside the handlers, because the dialogs and their texts no longer exist when the
    // checks run after the form has closed.
    QString account, done;
    RunForm([&](TfrmKVDBBackup& f) {
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageReparieren);
        Choose(f, "Test");
        ExpectTask("Datenbank reparieren", true);
        // Two task dialogs follow the question, first the account of what was emptied, then the
        // closing message. Handlers are used in the order of queueing, so swapping them would fail
        // on the instructions.
        host.Expect("TaskDialog", [&](QDialog& d) {
            auto& t = As<ui::TaskDialog>(d);
            EXPECT_EQ(t.Instruction(), "Datenbankreparatur");
            account = t.Content();
            return int(ui::TaskDialog::ResultOK);
        });
        host.Expect("TaskDialog", [&](QDialog& d) {
            auto& t = As<ui::TaskDialog>(d);
            EXPECT_EQ(t.Instruction(), "Datenbankreparatur ausgeführt");
            done = t.Content();
            return int(ui::TaskDialog::ResultOK);
        });
        f.btReparieren->click();
    });
    // The address appears under its ID, with the emptied field in brackets after it.
    EXPECT_TRUE(account.contains(QString::fromUtf8("Beschädigte Felder wurden bei diesen Adressen geleert:<br>- "
                                                   "Adresse „Müller, Anna“ (Ort)")))
        << account.toStdString();
    // The undamaged address must not be listed, otherwise the account would say nothing about
    // where data was lost.
    EXPECT_FALSE(account.contains("Abel")) << account.toStdString();
    EXPECT_TRUE(done.contains("Beenden Sie jetzt das Programm und starten Sie es anschließend neu.")) << done.toStdString();
    // The address is there with its other fields; the folder holds what it
    // held before, no backup copies of tables or indexes.
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(QDir(book).entryList({"*.ibk", "*.dbk", "*.bbk"}, QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_TRUE(module->DBOpen());
    EXPECT_EQ(Value("SELECT Strasse FROM Adressen WHERE ID='Müller, Anna'"), "Ringweg");
    // The damaged town is gone as a whole and reads as null; no shortened remainder such as "Zer"
    // is kept.
    EXPECT_EQ(Value("SELECT Ort FROM Adressen WHERE ID='Müller, Anna'"), "<null>");
    EXPECT_EQ(Value("SELECT Ort FROM Adressen WHERE ID='Abel, Bernd'"), "Bonn");
}

TEST_F(DBBackupFormTest, FolderButtonsSaveTheirChoiceAndOpenFoldersThroughTheShell)
{
    QStringList started;
    // Records what would be started, in order, so the two folder buttons can be checked without
    // opening a window.
    ui::InstallProcessLauncher([&](const QString& program, const QStringList& arguments) {
        started << program + " " + arguments.join(' ');
        return true;
    });
    kvx::test::TempDir other, backups;
    const QString otherDir = QString::fromStdString(other.path()) + "/";
    // An empty folder is enough to be listed as a book: "Verein" appears below without holding a
    // single table.
    QDir().mkpath(otherDir + "Verein");
    RunForm([&](TfrmKVDBBackup& f) {
        f.pgc->setCurrentIndex(TfrmKVDBBackup::pageSpeichern);
        // The fixture set the folder code to "A", and the form shows that as the choice of another
        // folder.
        EXPECT_TRUE(f.rbAnderer->isChecked());
        EXPECT_EQ(f.windowTitle(), " KVX Adressbuch - Datensicherung");
        EXPECT_EQ(f.rbStandard->text(), " <Standardordner>   (empfohlen)");
        // Another data folder: its books in the list, the pages of the
        // book before hidden, the configuration saved.
        host.Expect(ui::kFolderDialogName, [&](QDialog& d) { return ui::AnswerFileDialog(As<QFileDialog>(d), otherDir); });
        // The handler is called directly; the folder dialog it opens is answered by the entry
        // queued just before.
        f.btDatenordnerWaehlenClick();
        EXPECT_EQ(KVProg->DataDir(), otherDir);
        EXPECT_FALSE(f.PageVisible(TfrmKVDBBackup::pageSichern));
        EXPECT_FALSE(f.PageVisible(TfrmKVDBBackup::pageKennwort));
        ASSERT_EQ(f.tvDatenbanken->topLevelItemCount(), 1);
        EXPECT_EQ(f.tvDatenbanken->topLevelItem(0)->text(0), "Verein");
        // Read back from the settings store, so the choice is saved when it is made and not first
        // when the form is closed.
        EXPECT_EQ(ui::SettingsStore::UserKey(KVProg->RegKeyUser).ReadString("Datei", "DatenordnerA"), otherDir);

        host.Expect(ui::kFolderDialogName, [&](QDialog& d) {
            return ui::AnswerFileDialog(As<QFileDialog>(d), QString::fromStdString(backups.path()));
        });
        f.btBackupordnerWaehlenClick();
        // The chosen path comes without a final "/" and is stored with one, so file names can be
        // appended to it directly.
        EXPECT_EQ(KVProg->FBackupDir, QString::fromStdString(backups.path()) + "/");
        EXPECT_EQ(f.edBackupordner->toolTip(), KVProg->FBackupDir);
        f.btBackupordnerOeffnenClick();
        f.btDatenordnerOeffnenClick();
        // The backup folder was opened first and the data folder second; the indexes below depend
        // on that order.
        ASSERT_EQ(started.size(), 2);
        EXPECT_TRUE(started[0].endsWith(QDir::cleanPath(KVProg->FBackupDir)) ||
                    started[0].endsWith(KVProg->FBackupDir))
            << started[0].toStdString();
        EXPECT_TRUE(started[1].contains(QDir::cleanPath(otherDir))) << started[1].toStdString();

        // The other folder removed: the standard folder is stored.
        f.btDatenordnerALoeschenClick();
        EXPECT_TRUE(f.rbStandard->isChecked());
        // An empty code stands for the standard folder. The same empty value has to arrive in the
        // settings, or the removed folder would be chosen again at the next start.
        EXPECT_TRUE(KVProg->DataDirCode.isEmpty());
        EXPECT_EQ(ui::SettingsStore::UserKey(KVProg->RegKeyUser).ReadString("Datei", "DO"), "");
        EXPECT_EQ(KVProg->DataDir(), PathWithBackslash(KVProg->DefaultDataDir()));

        host.Expect("TaskDialog", Message("Datenordner auswählen", "Normalerweise sollten Sie"));
        f.btHilfeClick();
        ExpectPlain(KVProg->DataDir() + "Test");   // the book in the folder now chosen
        f.lbDatenbankClick();
    });
    // The recorder refers to the local list, so it is removed before the list goes out of scope.
    ui::InstallProcessLauncher(nullptr);
}

TEST_F(DBBackupFormTest, PortableVariantKeepsTheProgramFolder)
{
    // Set before the form is created, so that its title and its controls are built for this
    // variant.
    KVProg->PPortableVersion = true;
    RunForm([&](TfrmKVDBBackup& f) {
        EXPECT_EQ(f.windowTitle(), " KVX Adressbuch  (P) - Datensicherung");
        EXPECT_TRUE(f.rbProgramm->isChecked());
        // The controls for choosing a folder, backup folder included, are switched off, which
        // leaves the program folder as the one possible choice.
        for (QWidget* w : std::initializer_list<QWidget*>{f.rbStandard, f.rbDokumente, f.rbAnderer,
                                                          f.btDatenordnerWaehlen, f.edDatenordnerA,
                                                          f.btBackupordnerWaehlen, f.edBackupordner})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }, "Test", QDialog::Rejected);   // closed without applying the program folder
    KVProg->PPortableVersion = false;
}
