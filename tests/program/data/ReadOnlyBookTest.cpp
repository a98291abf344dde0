// A book in a folder the user may read but not write: it opens read-only
// with the hint, the list and the data sheet show its addresses, every
// command that writes is disabled, and nothing in the folder changes.
#include "addresses/sheet/fDatenblatt.h"
#include "app/main/fmain.h"
#include "documents/store/fDokumentenverwaltung.h"
#include "documents/textmodules/fTBTabelle.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "platform/data/DataSet.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/core/EngineMessages.h"
#include "program/data/Data.h"
#include "program/dialogs/fDBSelect.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QAction>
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
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// Every entry below `folder` with its size and time of last write.
QStringList FolderState(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        out << f.filePath().mid(folder.size() + 1) + " " + QString::number(f.isDir() ? 0 : f.size()) + " " +
                   QString::number(f.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

QStringList ComboItems(const QComboBox& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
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
