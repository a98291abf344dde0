// A book in a folder the user may read but not write: it opens read-only
// with the hint, the list and the data sheet show its addresses, every
// command that writes is disabled, and nothing in the folder changes.
#include "addresses/sheet/fDatenblatt.h"
#include "app/main/Startup.h"
#include "app/main/fmain.h"
#include "documents/store/fDokumentenverwaltung.h"
#include "documents/textmodules/fTBTabelle.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "platform/data/DataSet.h"
#include "platform/ui/system/Application.h"
#include "platform/ui/widgets/Ribbon.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/core/EngineMessages.h"
#include "program/data/Data.h"
#include "program/dialogs/fDBSelect.h"
#include "tests/app/EditBookFixture.h"
#include "tests/app/FolderState.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using kvx::test::FolderState;
using ui::ScriptedDialogHost;

namespace {

// Refuses every change below `folder` as a folder without write rights
// does: no file is made, opened for writing, renamed or deleted there.
// It stands in for the permission bits where the tests run as root, whom
// they do not stop.
class ReadOnlyFolderFileSystem : public kvx::FileSystemWrapper {
public:
    ReadOnlyFolderFileSystem(kvx::FileSystem& inner, const QString& folder)
        : kvx::FileSystemWrapper(inner), folder_(QFile::encodeName(folder).toStdString() + "/")
    {
    }
    kvx::OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        if (!readOnly && Below(name))
            return Refuse();
        return kvx::FileSystemWrapper::Open(name, readOnly, exclusive);
    }
    kvx::OSFileHandle Create(const std::string& name) override
    {
        return Below(name) ? Refuse() : kvx::FileSystemWrapper::Create(name);
    }
    kvx::OSFileHandle CreateNew(const std::string& name) override
    {
        return Below(name) ? Refuse() : kvx::FileSystemWrapper::CreateNew(name);
    }
    bool Delete(const std::string& name) override
    {
        return Below(name) ? Refuse() >= 0 : kvx::FileSystemWrapper::Delete(name);
    }
    bool Rename(const std::string& oldName, const std::string& newName) override
    {
        return Below(oldName) || Below(newName) ? Refuse() >= 0 : kvx::FileSystemWrapper::Rename(oldName, newName);
    }

private:
    bool Below(std::string name) const
    {
        for (char& c : name)
            if (c == '\\')
                c = '/';
        return name.compare(0, folder_.size(), folder_) == 0;
    }
    static kvx::OSFileHandle Refuse()
    {
        kvx::SetOSLastError(EACCES);
        return kvx::InvalidOSFileHandle;
    }
    std::string folder_;
};

// Takes the write rights of a folder and its files (0555 and 0444) for its
// lifetime. Where the permission bits do not stop writes (root), the
// engine's file system refuses them instead.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : folder_(folder)
    {
        SetWritable(false);
        const QByteArray probe = QFile::encodeName(folder + "/probe");
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            refusing_.emplace(kvx::ActiveFileSystem(), folder);
            active_.emplace(*refusing_);
        }
    }
    ~ReadOnlyFolder()
    {
        active_.reset();
        SetWritable(true);
    }
    // True where the permission bits alone do not keep writes out.
    bool Emulated() const { return refusing_.has_value(); }

private:
    void SetWritable(bool writable) const
    {
        QDirIterator it(folder_, QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext())
            ::chmod(QFile::encodeName(it.next()).constData(), writable ? 0644 : 0444);
        ::chmod(QFile::encodeName(folder_).constData(), writable ? 0755 : 0555);
    }
    QString folder_;
    std::optional<ReadOnlyFolderFileSystem> refusing_;
    std::optional<kvx::ScopedFileSystem> active_;
};

QStringList ComboItems(const QComboBox& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

// Puts the sample text modules of the checkout into `folder`, readable by
// every user (a book takes them while its text modules are empty).
void ReadOnlyCopySampleTextModules(const QString& folder)
{
    const QString copy = folder + "/Mustertextbausteine.kvtbs";
    ASSERT_TRUE(QFile::copy(QString(KVX_SOURCE_DIR) + "/resources/textmodules/Mustertextbausteine.kvtbs", copy));
    ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0644), 0);
}

// KVProg as the program in `folder`, which holds the sample text modules.
void ReadOnlyUseSampleProgram(const QString& folder)
{
    const QString dataDir = KVProg->DataDir();
    FinalizeKVProg();
    KVProg = new TKVProg(folder + "/kvx");
    KVProg->GetVersionInfo();
    KVProg->CreateTMPDir();
    KVProg->SetDataDir(dataDir);
}

// The fresh book "Test" of the fixture with two addresses, closed again.
struct ReadOnlyBookTest : kvx::test::EditBookTest {
    void SetUp() override
    {
        EditBookTest::SetUp();
        Run("INSERT INTO Adressen (ID, Ort, M0, Kategorie) VALUES ('Meier', 'Bonn', True, 'Kunde')");
        Run("INSERT INTO Adressen (ID, Ort) VALUES ('Abel', 'Köln')");
        Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('Vorstand')");
        module->DBClose();
        // The program folder holds the sample text modules, which a new
        // book takes while its text modules are empty, as this one's are.
        ReadOnlyCopySampleTextModules(QString::fromStdString(prog.path()));
        ReadOnlyUseSampleProgram(QString::fromStdString(prog.path()));
    }
    // "Adressbuch auswählen" on the main window chooses the only book.
    void ExpectTheSelection()
    {
        host.Expect("TfrmDBSelect", [](QDialog& d) {
            auto& s = dynamic_cast<TfrmDBSelect&>(d);
            s.tvLokal->topLevelItem(0)->setSelected(true);
            return ScriptedDialogHost::ClickButton("btOKLokal")(d);
        });
    }
    QStringList ListIDs() const
    {
        QStringList out;
        data::TDataSet* list = module->ListDataSet();
        for (list->First(); !list->Eof(); list->Next())
            out << QString::fromStdString(list->FieldByName("ID")->AsString());
        list->First();
        return out;
    }

    kvx::test::TempDir prog;
};

} // namespace

TEST_F(ReadOnlyBookTest, FolderWithoutWriteRightsOpensForReadingAndStaysUnchanged)
{
    const QString book = KVProg->DataDir() + "Test";
    const QStringList before = FolderState(book);
    TfrmMain main;
    KVProg->SetDataDir(QString::fromStdString(data.path()));   // the window read the configured one
    {
        ReadOnlyFolder readOnly(book);
        if (readOnly.Emulated())
            std::cout << "[ INFO     ] running as root: the permission bits do not stop writes, so the engine's "
                         "file system refuses them in the book's folder\n";

        ExpectTheSelection();
        host.Expect("TaskDialog", Message("Datenbank schreibgeschützt (Hinweis 120)"));
        main.btOpenClick();
        EXPECT_EQ(host.Pending(), 0u);
        ASSERT_TRUE(KVProg->DBOpen);
        EXPECT_TRUE(KVProg->ReadOnly);
        EXPECT_EQ(main.windowTitle(), "Adressbuch - [Test]");
        EXPECT_EQ(ListIDs(), (QStringList{"Abel", "Meier"}));
        EXPECT_EQ(main.StatusBar->Text(1), " 2  Einträge");
        // The selection lists are full.
        EXPECT_EQ(ComboItems(*main.cbAuswahlKategorie), (QStringList{"<alle Kategorien>", "Kunde"}));
        EXPECT_EQ(ComboItems(*main.cbAuswahlGruppe), (QStringList{"<alle Gruppen>", "Vorstand"}));
        kvx::test::ScreenshotIfAsked(main, "read-only-main");

        // What reads stays; what writes is disabled.
        for (QWidget* w : std::initializer_list<QWidget*>{main.btDaten, main.btSuchen, main.btFilter, main.btPrint,
                                                           main.btExport, main.btTextbausteine, main.btAkten})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        for (QWidget* w : std::initializer_list<QWidget*>{main.btGruppen, main.btOptions, main.btImport,
                                                           main.btAendern})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_FALSE(main.acMarkDS->isEnabled());
        EXPECT_FALSE(main.acMarkDelete->isEnabled());
        EXPECT_TRUE(main.mnu2OnlyShowMarked->isEnabled());
        for (QAction* a : main.pmnuAendern->actions())
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        // The mark column offers no tick, so a click brings no refusal with
        // the list's internal name; the marks stay as they are.
        const QModelIndex meier = main.dbgDatenModel->index(1, 0);
        EXPECT_FALSE(main.dbgDatenModel->flags(meier) & Qt::ItemIsUserCheckable);
        EXPECT_FALSE(main.dbgDatenModel->setData(meier, Qt::Unchecked, Qt::CheckStateRole));
        EXPECT_EQ(main.dbgDatenModel->data(meier, Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // The data sheet shows the first address and moves on to the next,
        // with no error and no command that writes.
        host.Expect("TfrmDatenblatt", [](QDialog& d) {
            auto& sheet = dynamic_cast<TfrmDatenblatt&>(d);
            EXPECT_EQ(sheet.dbBezeichnung->text(), "Abel");
            EXPECT_EQ(sheet.dbOrt->text(), "Köln");
            EXPECT_FALSE(sheet.tsHauptdaten->isEnabled());
            EXPECT_FALSE(sheet.btNew->isVisibleTo(&sheet));
            EXPECT_FALSE(sheet.btDelete->isVisibleTo(&sheet));
            for (QWidget* w : std::initializer_list<QWidget*>{sheet.btBrief, sheet.btNotiz, sheet.btDatei,
                                                               sheet.btScannen, sheet.btDokDelete})
                EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
            sheet.btNext->click();
            EXPECT_EQ(sheet.dbBezeichnung->text(), "Meier");
            EXPECT_EQ(sheet.dbOrt->text(), "Bonn");
            EXPECT_FALSE(sheet.btSave->isVisibleTo(&sheet));
            sheet.pgcDaten->setCurrentWidget(sheet.tsDokumente);   // the address's documents are listed
            EXPECT_EQ(sheet.pgcDaten->currentWidget(), sheet.tsDokumente);
            kvx::test::ScreenshotIfAsked(sheet, "read-only-sheet");
            return QDialog::Rejected;
        });
        main.btDatenClick();
        EXPECT_EQ(host.Pending(), 0u);

        // The document overview and the text modules show, and offer
        // nothing that changes them.
        host.Expect("TfrmDokumentenverwaltung", [](QDialog& d) {
            EXPECT_FALSE(dynamic_cast<TfrmDokumentenverwaltung&>(d).btDelete->isEnabled());
            return QDialog::Rejected;
        });
        main.btAktenClick();
        host.Expect("TfrmTBTabelle", [](QDialog& d) {
            auto& modules = dynamic_cast<TfrmTBTabelle&>(d);
            EXPECT_EQ(modules.windowTitle(), "Textbausteine  (schreibgeschützt)");
            EXPECT_FALSE(modules.btNeu->isEnabled());
            return QDialog::Rejected;
        });
        main.btTextbausteineClick();
        EXPECT_EQ(host.Pending(), 0u);

        // Sorting, filtering by marks and closing read and write nothing
        // in the book.
        main.pmnuSortIDClick("Ort");
        EXPECT_EQ(ListIDs(), (QStringList{"Meier", "Abel"}));
        main.mnu2OnlyShowMarkedClick();
        EXPECT_EQ(ListIDs(), QStringList{"Meier"});
        main.mnuMainMenuItems1Click();
        EXPECT_FALSE(KVProg->DBOpen);
        EXPECT_EQ(FolderState(book), before);
    }

    // With the rights back the same book opens for writing again.
    ExpectTheSelection();
    main.btOpenClick();
    ASSERT_TRUE(KVProg->DBOpen);
    EXPECT_FALSE(KVProg->ReadOnly);
    for (QWidget* w : std::initializer_list<QWidget*>{main.btGruppen, main.btOptions, main.btImport, main.btAendern})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(main.acMarkDS->isEnabled());
    EXPECT_TRUE(main.dbgDatenModel->flags(main.dbgDatenModel->index(0, 0)) & Qt::ItemIsUserCheckable);
    // Sorted by Ort, a column without index, the list is not live: the tick
    // is written as the mark command writes it, and the list shows it.
    ASSERT_EQ(ListIDs(), (QStringList{"Meier", "Abel"}));
    EXPECT_FALSE(module->ListDataSet()->CanModify());
    EXPECT_TRUE(main.dbgDatenModel->setData(main.dbgDatenModel->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Adressen WHERE M0 = TRUE"), "2");
    EXPECT_EQ(main.dbgDatenModel->data(main.dbgDatenModel->index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    host.Expect("TfrmKVDirBackupZIP", ScriptedDialogHost::Reject());   // the backup a writable book offers
    main.mnuMainMenuItems1Click();
}

// The permission bits decide, for root as for anyone: a book whose folder is
// 0555 and whose files are 0444 opens read-only with nothing refusing a
// write but the bits, no lock file or change counter is made in its folder,
// the selection lists are full, and a save is refused with the German text
// that names the table.
TEST_F(ReadOnlyBookTest, PermissionBitsDecideForEveryoneRootIncluded)
{
    const QString book = KVProg->DataDir() + "Test";
    const QByteArray native = QFile::encodeName(book);
    // As a copied book: no lock file or change counter of an earlier use.
    QFile::remove(book + "/quelda.lck");
    QFile::remove(book + "/kvx-changes.shm");
    QDirIterator files(book, QDir::Files | QDir::Hidden | QDir::System);
    while (files.hasNext())
        ::chmod(QFile::encodeName(files.next()).constData(), 0444);
    ::chmod(native.constData(), 0555);
    const QStringList before = FolderState(book);
    TfrmMain main;
    KVProg->SetDataDir(QString::fromStdString(data.path()));
    ExpectTheSelection();
    host.Expect("TaskDialog", Message("Datenbank schreibgeschützt (Hinweis 120)"));
    main.btOpenClick();
    EXPECT_EQ(host.Pending(), 0u);
    ASSERT_TRUE(KVProg->DBOpen);
    EXPECT_TRUE(KVProg->ReadOnly);
    EXPECT_TRUE(module->DataBase()->ReadOnly());
    QStringList ids = ListIDs();   // in the order the program last chose
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"Abel", "Meier"}));
    EXPECT_EQ(ComboItems(*main.cbAuswahlKategorie), (QStringList{"<alle Kategorien>", "Kunde"}));
    EXPECT_EQ(ComboItems(*main.cbAuswahlGruppe), (QStringList{"<alle Gruppen>", "Vorstand"}));

    QString refused;
    try {
        KVQueryRun(*module->Qy, "INSERT INTO Adressen (ID) VALUES ('Neu')");
    } catch (const std::exception& e) {
        refused = UserErrorText(e);
    }
    EXPECT_EQ(refused, QString::fromUtf8("Zugriff auf die Dateien der Tabelle „Adressen“ verweigert. Das Adressbuch "
                                         "kann nur gelesen werden."));
    EXPECT_EQ(Count("Adressen"), 2);
    main.mnuMainMenuItems1Click();
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_EQ(FolderState(book), before);   // no lock file, no change counter, nothing written
    EXPECT_FALSE(QFileInfo::exists(book + "/quelda.lck"));
    EXPECT_FALSE(QFileInfo::exists(book + "/kvx-changes.shm"));

    ::chmod(native.constData(), 0755);
    QDirIterator again(book, QDir::Files | QDir::Hidden | QDir::System);
    while (again.hasNext())
        ::chmod(QFile::encodeName(again.next()).constData(), 0644);
}

// The program's start-up as an ordinary user (not root) over a book of
// another owner whose folder is 0555 and files 0444: the same read-only
// path as root's, hint 120 and a filled window. The parent (root) makes
// the book and starts this test executable again as the user
// "nobody" with only the case below; that case does nothing when started
// by the suite itself.
TEST_F(ReadOnlyBookTest, AnOrdinaryUserStartsTheProgramOnABookOfAnotherOwner)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so it cannot start the program as another user";
    // A folder the user can reach (this process's own temporary folders are
    // private): the user's data folder, owned by the user, holds the book
    // "Nurlesen" that root owns.
    char pattern[] = "/tmp/kvx-nurlesen-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const QString root = QString::fromLocal8Bit(pattern);
    // The user's folders may hold links the user put there: the removal
    // goes through handles that never follow one (and so never changes a
    // file outside the tree), the book's 0555 folder included.
    struct Cleanup {
        QString root;
        ~Cleanup() { kvx::test::RemoveTree(QFile::encodeName(root).toStdString()); }
    } cleanup{root};
    const uid_t nobody = kvx::test::OtherUserID;
    ASSERT_EQ(::chmod(pattern, 0755), 0);
    for (const char* own : {"/data", "/tmp", "/prog"}) {
        ASSERT_TRUE(QDir().mkpath(root + own));
        ASSERT_EQ(::chown(QFile::encodeName(root + own).constData(), nobody, nobody), 0);
    }
    const QString book = root + "/data/Nurlesen";
    ASSERT_TRUE(QDir().mkpath(book));
    QDirIterator tables(KVProg->DataDir() + "Test", QDir::Files | QDir::Hidden);
    while (tables.hasNext()) {
        const QString file = tables.next();
        const QString copy = book + "/" + QFileInfo(file).fileName();
        ASSERT_TRUE(QFile::copy(file, copy));
        ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0444), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(book).constData(), 0555), 0);
    const QStringList before = FolderState(book);

    // What the program takes from its own folder lies in one the user can
    // read: the checkout may be private.
    ReadOnlyCopySampleTextModules(root + "/prog");
    const std::string rootName = QFile::encodeName(root).toStdString();
    const kvx::test::OtherUserRun run = kvx::test::RunThisProgramAsOtherUser(
        rootName, "ReadOnlyBookAsUser.*",
        {"TMPDIR=" + rootName + "/tmp", "KVX_READ_ONLY_DATA_DIR=" + rootName + "/data/",
         "KVX_READ_ONLY_PROGRAM_DIR=" + rootName + "/prog"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("[       OK ] ReadOnlyBookAsUser."), std::string::npos) << run.Output;
    EXPECT_EQ(FolderState(book), before);   // nothing written in the book
}

// The half that runs as the user: start-up, "Adressbuch auswählen" on the
// start page, the book opens read-only with hint 120 and no other message,
// the ribbon on its start page and both selection lists full.
TEST(ReadOnlyBookAsUser, StartsAndOpensTheBookForReading)
{
    const QString dataDir = qEnvironmentVariable("KVX_READ_ONLY_DATA_DIR");
    if (dataDir.isEmpty())
        GTEST_SKIP() << "runs only as the child of "
                        "ReadOnlyBookTest.AnOrdinaryUserStartsTheProgramOnABookOfAnotherOwner";
    EXPECT_NE(::geteuid(), 0u);
    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
    ui::ApplicationResetTerminate();
    InitializeUnits();
    ReadOnlyUseSampleProgram(qEnvironmentVariable("KVX_READ_ONLY_PROGRAM_DIR"));
    ASSERT_EQ(RunMainBlock(false), 0);
    TfrmMain* main = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "frmMain")
            main = qobject_cast<TfrmMain*>(widget);
    ASSERT_NE(main, nullptr);
    KVProg->SetDataDir(dataDir);
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = dynamic_cast<TfrmDBSelect&>(d);
        const auto found = s.tvLokal->findItems("Nurlesen", Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1);
        if (!found.isEmpty())
            found.first()->setSelected(true);
        return ScriptedDialogHost::ClickButton("btOKLokal")(d);
    });
    host.Expect("TaskDialog", kvx::test::EditBookTest::Message("Datenbank schreibgeschützt (Hinweis 120)"));
    try {
        main->btOpenClick();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the opening ended with: " << UserErrorText(e).toStdString();
    }
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(KVProg->DBOpen);
    EXPECT_TRUE(KVProg->ReadOnly);
    EXPECT_EQ(main->windowTitle(), "Adressbuch - [Nurlesen]");
    EXPECT_EQ(main->AdvToolBarPager->CurrentPage(), int(TfrmMain::pageStart));
    EXPECT_EQ(ComboItems(*main->cbAuswahlKategorie), (QStringList{"<alle Kategorien>", "Kunde"}));
    EXPECT_EQ(ComboItems(*main->cbAuswahlGruppe), (QStringList{"<alle Gruppen>", "Vorstand"}));
    EXPECT_EQ(main->dbgDatenModel->rowCount(), 2);
    main->mnuMainMenuItems1Click();
    EXPECT_FALSE(KVProg->DBOpen);
    ReleaseMainBlock();
    FinalizeUnits();
}
