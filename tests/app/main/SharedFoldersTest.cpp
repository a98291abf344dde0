// The program's files in folders that a group shares, with a second user
// who may write there and plants files or links, and root as the one who
// opens the book: the form collection's import while the other user swaps
// "Dokumentvorlagen" for a link again and again, the built-in templates
// unpacked at every opening past a link planted as a template, the write
// check of the forms folder past a planted link, and exports over a file
// the other user left under the same name.
#include "addresses/exchange/DBExport.h"
#include "app/main/fmain.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "platform/ui/files/ZipArchive.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/ShellOpen.h"
#include "program/dialogs/KVBackupZIP.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/OtherUserPlants.h"
#include "tests/support/ScopedUmask.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include <zip.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// The book "Test" with the main window, its forms folder the one a group
// shares (a link of the user's own in the data folder, as a forms folder on
// a shared drive is set up), and a folder of the opener's own that no one
// else may enter.
struct SharedFoldersTest : EditBookTest {
    std::unique_ptr<TfrmMain> main;
    kvx::test::ReachableTempDir shared;
    kvx::test::TempDir own;
    std::string forms;   // the shared forms folder

    void SetUp() override
    {
        EditBookTest::SetUp();
        if (!kvx::test::CanRunAsOtherUser())
            GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
        ASSERT_TRUE(shared.Made());
        ASSERT_TRUE(shared.MakeSharedFolder("Formulare"));
        ASSERT_TRUE(shared.MakeSharedFolder("Formulare/Dokumentvorlagen"));
        ASSERT_TRUE(shared.MakeSharedFolder("Austausch"));
        forms = shared.file("Formulare");
        // The opening made a forms folder of its own in the data folder.
        ASSERT_TRUE(kvx::test::RemoveTree(data.file("Formulare")));
        ASSERT_EQ(::symlink(forms.c_str(), data.file("Formulare").c_str()), 0);
        ui::InstallProcessLauncher([](const QString&, const QStringList&) { return true; });
        main = std::make_unique<TfrmMain>();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        KVProg->SetBackupDir(QString());
        KVProg->FDataBase = "Test";
        KVProg->SetTemplateDir(QString::fromStdString(data.file("Formulare")));
        main->UpdateMainView();
    }
    void TearDown() override
    {
        main.reset();
        ui::InstallProcessLauncher(nullptr);
        EditBookTest::TearDown();
    }
    QAction* FormsItem(const QString& name) const { return main->pmnuFormulare->findChild<QAction*>(name); }
    static std::string Link(const std::string& path)
    {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, std::size_t(n)) : std::string();
    }
};

// Answers every prompt of one form-collection import: the question goes on,
// the open dialog takes `archive`, and the end is counted, told as done or
// refused with its message.
class SharedFoldersImportHost : public ui::DialogHost {
public:
    explicit SharedFoldersImportHost(QString archive) : archive_(std::move(archive))
    {
        previous_ = ui::InstallDialogHost(this);
    }
    ~SharedFoldersImportHost() override { ui::InstallDialogHost(previous_); }
    SharedFoldersImportHost(const SharedFoldersImportHost&) = delete;
    SharedFoldersImportHost& operator=(const SharedFoldersImportHost&) = delete;

    int Exec(QDialog& dialog) override
    {
        if (dialog.objectName() == ui::kOpenFileDialogName)
            return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(dialog), archive_);
        if (auto* task = dynamic_cast<ui::TaskDialog*>(&dialog)) {
            if (task->Instruction() == "Formularsammlung eingelesen") {
                ++told;
                return QDialog::Accepted;
            }
            return ScriptedDialogHost::ClickButton("btCustom100")(dialog);
        }
        if (auto* box = dynamic_cast<QMessageBox*>(&dialog)) {
            refusals << box->text();
            return QMessageBox::Ok;
        }
        others << dialog.objectName();
        return QDialog::Rejected;
    }

    int told = 0;
    QStringList refusals;
    QStringList others;

private:
    QString archive_;
    ui::DialogHost* previous_ = nullptr;
};

// A form collection with the one template "Dokumentvorlagen/Neu.pmv".
void SharedFoldersWriteCollection(const std::string& file)
{
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    static const char text[] = "neues Formular";
    zip_dir_add(archive, "Dokumentvorlagen", 0);
    zip_file_add(archive, "Dokumentvorlagen/Neu.pmv", zip_source_buffer(archive, text, sizeof text - 1, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

} // namespace

// The other user swaps "Dokumentvorlagen" of the shared forms folder with a
// link to a folder only the opener may enter, as fast as he can, while the
// opener reads a form collection again and again. Each import either puts
// its template into the folder it opened (wherever that is now named) and
// says so, or finds the link and says which folder it refused; nothing ever
// lands behind the link. Checking the folder by its name and then renaming
// into it by name wrote behind the link in such runs.
TEST_F(SharedFoldersTest, TheFormCollectionGoesIntoTheFolderItOpenedOrIsRefusedNamingTheLink)
{
    const std::string archive = data.file("Sammlung.zip");
    SharedFoldersWriteCollection(archive);
    const std::string folder = forms + "/Dokumentvorlagen";
    const std::string detour = forms + "/Umweg";
    kvx::test::OtherUserLoop swapping(
        [&] { ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, detour.c_str(), RENAME_EXCHANGE); },
        [&] { return ::symlink(own.path().c_str(), detour.c_str()) == 0; });
    ASSERT_TRUE(swapping.Started());
    constexpr int tries = 40;
    SharedFoldersImportHost answers(QString::fromStdString(archive));
    for (int i = 0; i < tries; ++i)
        FormsItem("pmnuEigeneFormulareImport")->trigger();
    EXPECT_TRUE(swapping.Stop());

    EXPECT_TRUE(ui::FolderEntryNames(ui::OpenFolder(QString::fromStdString(own.path())).Descriptor()).empty())
        << "an import wrote behind the link";
    EXPECT_TRUE(answers.others.isEmpty()) << answers.others.join(", ").toStdString();
    EXPECT_EQ(answers.told + answers.refusals.size(), tries);
    for (const QString& refusal : answers.refusals) {
        EXPECT_TRUE(refusal.contains(QDir::toNativeSeparators(QString::fromStdString(data.file("Formulare"))) +
                                     "/Dokumentvorlagen“ ist eine Verknüpfung"))
            << refusal.toStdString();
    }
    // What was told as read is there: in the real folder, under whichever
    // of the two names it now stands.
    struct stat st {};
    const std::string real = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : detour;
    if (answers.told > 0)
        EXPECT_EQ(kvx::test::readFile(real + "/Neu.pmv"), "neues Formular");
}

// A dangling link planted as the template "Brief.pmv": the opening, which
// unpacks the built-in templates that are missing, leaves the name alone
// and creates nothing where the link points (a file in a folder of root's,
// as "nologin" in /etc would stop every login but root's); the other
// template is unpacked.
TEST_F(SharedFoldersTest, OpeningTheBookWritesNoTemplateThroughALinkPlantedAsOne)
{
    const std::string target = own.file("nologin");
    const std::string planted = forms + "/Dokumentvorlagen/Brief.pmv";
    ASSERT_TRUE(kvx::test::RunAsOtherUser([&] { return ::symlink(target.c_str(), planted.c_str()) == 0; }));
    module->DBClose();
    ASSERT_TRUE(module->DBOpen());
    EXPECT_EQ(::access(target.c_str(), F_OK), -1) << "a template was written through the link";
    EXPECT_EQ(Link(planted), target);
    struct stat st {};
    ASSERT_EQ(::lstat((forms + "/Dokumentvorlagen/Brief (Fensterbrief B).pmv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// "Dokumentvorlagen bearbeiten..." checks first that the folder takes a new
// file. A link planted under the name that check once wrote ("test.tmp")
// neither receives the check's file nor is removed, and the check passes:
// the choice of a template comes, no message about missing rights.
TEST_F(SharedFoldersTest, TheFormsFolderCheckWritesNothingThroughAPlantedLinkAndLeavesIt)
{
    const std::string victim = own.file("geheim.txt");
    kvx::test::writeFile(victim, "nur fuer root");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string planted = forms + "/Dokumentvorlagen/test.tmp";
    ASSERT_TRUE(kvx::test::RunAsOtherUser([&] { return ::symlink(victim.c_str(), planted.c_str()) == 0; }));
    host.Expect(ui::kOpenFileDialogName, ScriptedDialogHost::Reject());
    main->pmnuFormulare->findChild<QAction*>("pmnuDokumentvorlagenBearbeiten")->trigger();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(kvx::test::readFile(victim), "nur fuer root");
    EXPECT_EQ(kvx::test::FileModeOf(victim.c_str()), 0600);
    EXPECT_EQ(Link(planted), victim);
    EXPECT_EQ(ui::FolderEntryNames(ui::OpenFolder(QString::fromStdString(forms + "/Dokumentvorlagen")).Descriptor())
                  .size(),
              1u)
        << "the check's own file stayed";
}

// Under umask 077 the CSV export and the form collection's ZIP written over
// an empty file of mode 0666 that the other user left under the same name
// come out 0600 and the opener's; over a file of the opener's own they keep
// its mode.
TEST_F(SharedFoldersTest, ExportsOverAFileAnotherUserLeftTakeTheUmask)
{
    Run("INSERT INTO Adressen (ID, Name1) VALUES ('Meier', 'Meier')");
    const struct {
        const char* file;
        bool othersFile;   // else the opener's own, mode 0640
        int expected;
    } cases[] = {
        {"Adressen.csv", true, 0600},
        {"ADR Formularsammlung.zip", true, 0600},
        {"Adressen.csv", false, 0640},
        {"ADR Formularsammlung.zip", false, 0640},
    };
    kvx::test::writeFile(forms + "/Kopf.pmv", "kopf");
    kvx::test::ScopedUmask mask(077);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << (c.othersFile ? ", the other user's" : ", own"));
        const std::string target = shared.file("Austausch") + "/" + c.file;
        if (c.othersFile) {
            ASSERT_TRUE(kvx::test::RunAsOtherUser([&] {
                const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
            }));
        } else {
            kvx::test::writeFile(target, "alt");
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        const QString path = QString::fromStdString(target);
        if (QString(c.file).endsWith(".csv")) {
            host.Expect("TaskDialog", Message("Datenexport ausgeführt"));
            ExportAddressesText(path);
        } else {
            host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
            host.Expect(ui::kSaveFileDialogName,
                        [&](QDialog& d) { return ui::AnswerFileDialog(As<QFileDialog>(d), path); });
            FormsItem("pmnuEigeneFormulareExport")->trigger();
        }
        EXPECT_EQ(host.Pending(), 0u);
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(int(st.st_mode & 07777), c.expected);
        EXPECT_GT(st.st_size, 3);
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
}
