// Opening an address book end to end on the offscreen platform: a new
// user's first run creates and opens "Test" through the dialogs; an old
// address table is upgraded; the settings store reads and writes typed
// values of the open book.
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/settings/KVEinstellungen.h"
#include "program/data/KVQuery.h"
#include "program/dialogs/fDBSelect.h"
#include "app/main/fmain.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include <cerrno>
#include <functional>
#include <random>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

// Runs the address book's data module against a temporary data folder, in which a book is a folder
// of table files named after it. A test opens a book through OpenBook or the main window, then
// checks it from two sides: through the engine, with components bound to the module's session and
// database, and on disk, by listing or damaging the files. Dialogs are answered by the scripted
// host of the base fixture, so an answer has to be queued before the call that raises its dialog.
// The option, text module and document stores are globals built before the module and released
// after it.
struct OpenAddressBookTest : ProgramTest {
    kvx::test::TempDir data;
    std::unique_ptr<TdmData> module;
    void SetUp() override
    {
        ProgramTest::SetUp();
        InitializeData();   // the address tables' required user version
        KVOptions = std::make_unique<TKVOptions>();
        KVTextbausteine = std::make_unique<TKVTextbausteine>();
        KVDokumente = std::make_unique<TKVDokumente>();
        module = std::make_unique<TdmData>();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
    }
    void TearDown() override
    {
        // Teardown mirrors SetUp backwards: the module goes first, while the stores and the
        // session beneath it still exist, and the base fixture goes last.
        module.reset();
        KVDokumente.reset();
        KVTextbausteine.reset();
        KVOptions.reset();
        FinalizeData();
        ProgramTest::TearDown();
    }
    // Opens the book `name` as the data module does after the selection.
    bool OpenBook(const QString& name)
    {
        // These globals are set anew for each opening because a failed one leaves FDataBase empty,
        // as the damaged-book and password tests check. DBOpen takes no argument and works from
        // them.
        LoginDBSessionTyp = "L";
        LoginDBName = name;
        KVProg->FDataBase = name;
        return module->DBOpen();
    }
    std::unique_ptr<TQUELDATable> Table(const char* name) const
    {
        // The caller gets a new, unopened component each time. Versions are therefore read afresh
        // after an upgrade instead of from a component that was filled before it.
        auto t = std::make_unique<TQUELDATable>();
        t->SetSessionName(module->Session()->SessionName());
        t->SetDatabaseName(module->DataBase()->DatabaseName());
        t->SetTableName(name);
        return t;
    }
    // Runs on the module's shared work query, so the statement goes to whatever database Qy is
    // bound to at that moment. After DBRepair and DBOptimize on another book that is the other
    // book's folder, not the open one; the repair test below checks this.
    void Run(const QString& sql) const { KVQueryRun(*module->Qy, sql); }
    int IntOf(const QString& select) const { return kvx::test::QueryInt(*module->Qy, select); }
    // The book's files, for "nothing was added".
    QStringList BookFiles(const QString& name) const
    {
        // Sorted by name, so that two listings taken at different times can be compared with a
        // plain equality. A folder that does not exist gives an empty list.
        return QDir(KVProg->DataDir() + name).entryList(QDir::Files, QDir::Name);
    }
};

void OpenBookTypeChars(QWidget* target, const QString& text)
{
    // Sends one key press per character straight to the widget, so the text passes through its key
    // handling as typed input would, which setText would bypass. The character travels in the
    // event's text; the key code stays unknown.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
    }
}

ScriptedDialogHost::Answer OpenBookHint(const QString& title)
{
    // The title is captured by value because the check runs later, when the dialog appears and
    // this function has long returned. The label is dereferenced unchecked, so this answer suits
    // only dialogs that have an "lbInstruction".
    return ScriptedDialogHost::Inspect(
        [title](QDialog& d) { EXPECT_EQ(d.findChild<QLabel*>("lbInstruction")->text(), title); },
        ScriptedDialogHost::Accept());
}

} // namespace

TEST_F(OpenAddressBookTest, NewUserCreatesAndOpensTestThroughTheDialogs)
{
    TfrmMain main;
    KVProg->SetDataDir(QString::fromStdString(data.path()));   // the fresh home's data folder
    // Answers are queued in the order the dialogs open, not the order they close. The click on
    // btNeu below opens TfrmDBNew while this answer is still running, so that dialog's answer is
    // second in the queue although it finishes first.
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = dynamic_cast<TfrmDBSelect&>(d);
        EXPECT_EQ(s.tvLokal->topLevelItemCount(), 0);
        EXPECT_FALSE(s.btOKLokal->isEnabled());
        EXPECT_EQ(s.btNeu->text(), "&Neu");
        s.btNeu->click();
        EXPECT_EQ(s.tvLokal->topLevelItemCount(), 1);
        // The OK button started out disabled with the empty list, so the new entry is selected
        // before the button is clicked.
        s.tvLokal->topLevelItem(0)->setSelected(true);
        return ScriptedDialogHost::ClickButton("btOKLokal")(d);
    });
    host.Expect("TfrmDBNew", [](QDialog& d) {
        OpenBookTypeChars(d.findChild<QLineEdit*>("eDBNeuName"), "Test");
        return ScriptedDialogHost::ClickButton("btOK")(d);
    });
    main.btOpenClick();
    ASSERT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(main.windowTitle(), "Adressbuch - [Test]");
    EXPECT_EQ(main.pgc->currentWidget(), main.tbsDaten);
    EXPECT_EQ(main.StatusBar->Text(1), " 0  Einträge");
    EXPECT_EQ(main.StatusBar->Text(3), "sortiert nach Bezeichnung");
    EXPECT_EQ(main.StatusBar->Text(4), "[L]");
    EXPECT_TRUE(main.mnuMainMenuItems1->isVisible());

    // Kept until the second opening further down, which must leave exactly the same file names.
    const QStringList files = BookFiles("Test");
    for (const char* t : {"Adressen", "PGruppen", "PGruppen_MB", "PKontakte", "Einstellungen", "Textbausteine",
                          "Dokumente"})
        EXPECT_TRUE(files.contains(QString(t) + ".dat")) << t;

    auto adressen = Table("Adressen");
    // Version 4.5 is the current state of the address table. The upgrade tests set a table back to
    // 4.2 and expect to find 4.5 again.
    EXPECT_EQ(adressen->UserMajorVersion(), 4);
    EXPECT_EQ(adressen->UserMinorVersion(), 5);
    EXPECT_EQ(adressen->LocaleID(), 1031);
    EXPECT_EQ(adressen->Description(), "KVX Adressbuch - Adressen");
    adressen->Open();
    const char* columns[] = {"AID", "ID", "Titel", "Anrede", "Name1", "Name2", "Name3", "Geschlecht", "Geburtstag",
                             "Geburtsort", "Strasse", "HausNr", "Ort", "Ortsteil", "PLZ", "Staat", "Telefon1",
                             "Telefon2", "Telefon3", "Fax", "Email", "Internet", "Bemerkung", "Bild",
                             "Zusatzdaten", "Briefanrede", "Name", "Vorname", "KundenNr", "Bank", "KontoInhaber",
                             "KontoNr", "IBAN", "BIC", "BLZ", "Kategorie", "Art", "M0", "M1", "M2", "Zugangdatum",
                             "Abgangdatum", "Status", "DatumE", "DatumB"};
    // Fatal on purpose: with fewer fields the loop below would index past the end. Names are
    // compared by position, so a new column needs its place in the array and a change to both
    // counts of 45.
    ASSERT_EQ(adressen->TableFieldDefs().Count(), 45);
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(adressen->TableFieldDefs().Items(i)->Name(), columns[i]) << i;
    // The index list is refreshed from the table before it is searched. IndexOf gives a negative
    // number for an unknown name, hence the checks against 0.
    adressen->IndexDefs().Update();
    const int aid = adressen->IndexDefs().IndexOf("ixAID");
    // Has to stop the test on failure, because aid is used as an index in the next line.
    ASSERT_GE(aid, 0);
    EXPECT_TRUE(adressen->IndexDefs().Items(aid)->Options().Contains(data::ixUnique));
    EXPECT_GE(adressen->IndexDefs().IndexOf("ixOrt"), 0);
    EXPECT_GE(adressen->IndexDefs().IndexOf("ixKategorie"), 0);
    adressen->Close();
    EXPECT_TRUE(QFileInfo::exists(KVProg->TemplateDir() + "Dokumentvorlagen/Brief.pmv"));

    // Opening again adds nothing.
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = dynamic_cast<TfrmDBSelect&>(d);
        s.tvLokal->topLevelItem(0)->setSelected(true);
        return ScriptedDialogHost::ClickButton("btOKLokal")(d);
    });
    main.btOpenClick();
    ASSERT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(BookFiles("Test"), files);
    // "Formulare" lies beside the book folders in the data folder. A second book made by mistake
    // would show up here as a third entry.
    EXPECT_EQ(QDir(KVProg->DataDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"Formulare", "Test"}));

    // "Adressbuch schließen": the closed view, the administrator password of
    // this run forgotten.
    KVProg->PWAdmin = "admin";
    main.mnuMainMenuItems1Click();
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_FALSE(module->ListOpen());
    EXPECT_TRUE(KVProg->PWAdmin.isEmpty());
    EXPECT_EQ(main.windowTitle(), "Adressbuch - [Adressbuch auswählen]");
    EXPECT_FALSE(main.mnuMainMenuItems1->isVisible());
}

TEST_F(OpenAddressBookTest, OlderAddressTableIsUpgradedOnOpening)
{
    ASSERT_TRUE(OpenBook("Alt"));
    ASSERT_TRUE(module->DBConnect());   // every dataset closed
    // Sets back the version number alone; the columns stay as the current program made them. The
    // number is enough to make the next opening run the upgrade.
    Run("ALTER TABLE Adressen USER MAJOR VERSION 4 USER MINOR VERSION 2;");
    EXPECT_EQ(Table("Adressen")->UserMinorVersion(), 2);
    host.Expect("TaskDialog", OpenBookHint("Datenbankupdate erforderlich"));
    host.Expect("TaskDialog", OpenBookHint("Datenbankupdate ausgeführt"));
    ASSERT_TRUE(OpenBook("Alt"));
    // Nothing left in the queue shows that both hints appeared, the announcement before the
    // upgrade and the report after it.
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Table("Adressen")->UserMajorVersion(), 4);
    EXPECT_EQ(Table("Adressen")->UserMinorVersion(), 5);
    EXPECT_EQ(module->Qy->DatabaseName(), "KVX_DataBase");   // the book's own folder: no second database
    // The repair's batches ran: the settings table carries their version.
    EXPECT_EQ(Table("Einstellungen")->UserMajorVersion(), 3);
    // A book that never went through the upgrade has major version 1 in its settings table, as the
    // last check of the repair test shows. So 3.5 can only come from the upgrade here, not from
    // creating the book.
    EXPECT_EQ(Table("Einstellungen")->UserMinorVersion(), 5);
    EXPECT_TRUE(module->ListOpen());
    // At 4.5: no hint (the host fails on any dialog).
    ASSERT_TRUE(OpenBook("Alt"));
}

TEST_F(OpenAddressBookTest, BooksWithUmlautsBelowAnUmlautHomeOpenUpgradeAndKeepTheirAddresses)
{
    // A home such as "/home/jürgen": every engine name becomes a disk name
    // at the file-system seam, scratch folders of the upgrade included.
    KVProg->SetDataDir(QString::fromStdString(data.path()) + "/jürgen/KVX Daten");
    // Between them the names hold umlauts, ß, an accented letter, blanks and the euro sign, which
    // Latin-1 does not contain. The books are made one after another in the same data folder.
    for (const QString name : {"Büro Köln", "Straße äöü", "Café €"}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(OpenBook(name));
        for (const char* t : {"Adressen", "PGruppen", "PGruppen_MB", "PKontakte", "Einstellungen", "Textbausteine",
                              "Dokumente"})
            EXPECT_TRUE(BookFiles(name).contains(QString(t) + ".dat")) << t;
        // Written before the upgrade and read again at the end of the pass. The default of 16
        // differs from the stored 7, so a lost setting cannot pass for a kept one.
        KVOptions->WriteDBInteger("HM-TabelleAKF", "AKF-FS", 7);
        EXPECT_EQ(KVOptions->ReadDBInteger("HM-TabelleAKF", "AKF-FS", 16), 7);
        // The book's name also serves as the town, so the same special characters are tested as
        // file name and as field content. It is pasted into the SQL text, which works as long as
        // no name in the list contains a quote.
        Run("INSERT INTO Adressen (ID, Ort) VALUES ('Müller, Jürgen', '" + name + "')");

        // An older table: the upgrade alters, repairs and optimises.
        ASSERT_TRUE(module->DBConnect());
        Run("ALTER TABLE Adressen USER MAJOR VERSION 4 USER MINOR VERSION 2;");
        host.Expect("TaskDialog", OpenBookHint("Datenbankupdate erforderlich"));
        host.Expect("TaskDialog", OpenBookHint("Datenbankupdate ausgeführt"));
        ASSERT_TRUE(OpenBook(name));
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Table("Adressen")->UserMinorVersion(), 5);
        module->DBRepair(KVProg->DataDir() + name);

        // Closed and opened again: the address is there, under its name.
        module->DBClose();
        ASSERT_TRUE(OpenBook(name));
        auto list = module->ListDataSet();
        ASSERT_TRUE(list->Active());
        list->First();
        // Stops here if the address is gone, before the fields of a record that does not exist are
        // read.
        ASSERT_FALSE(list->Eof());
        EXPECT_EQ(QString::fromStdString(list->FieldByName("ID")->AsString()), "Müller, Jürgen");
        EXPECT_EQ(QString::fromStdString(list->FieldByName("Ort")->AsString()), name);
        EXPECT_EQ(KVOptions->ReadDBInteger("HM-TabelleAKF", "AKF-FS", 16), 7);
        // Hidden folders are listed too, so a scratch folder whose name begins with a dot would
        // also be noticed.
        EXPECT_EQ(QDir(KVProg->DataDir() + name).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());   // no scratch folder left behind
    }
}

// Cuts a table file of a closed book to `keep` bytes.
void OpenBookCut(const QString& file, qint64 keep)
{
    QFile f(file);
    // Opened for reading and writing because write-only would empty the file at once, whatever
    // `keep` says. A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(keep));
}

TEST_F(OpenAddressBookTest, DamagedBookShowsTheGermanErrorAndOffersTheRepair)
{
    ASSERT_TRUE(OpenBook("Kaputt"));
    for (const char* id : {"Abel", "Berger", "Cramer"})
        Run(QString("INSERT INTO Adressen (ID) VALUES ('%1')").arg(id));
    // Closed first, so that the file is cut while the module no longer has the book open.
    module->DBClose();
    OpenBookCut(KVProg->DataDir() + "Kaputt/Adressen.idx", 0);   // the index file cut to nothing

    // The headline is German with the engine's code, the text names the
    // table in German (never the engine's English text), and the repair of
    // the management form is offered.
    // "Abbrechen": the book stays closed and its files as they were.
    QString instruction, content;
    QStringList buttons;
    // The answer stores the texts in the test's local variables by reference. They outlive the
    // OpenBook call that runs it, and the checks can follow once the dialog is gone.
    host.Expect("TaskDialog", [&](QDialog& d) {
        auto& task = As<ui::TaskDialog>(d);
        instruction = task.Instruction();
        content = task.Content();
        buttons = task.ButtonCaptions();
        // Custom buttons are numbered in the order of their captions: FirstCustomButton is
        // "Reparaturfunktion starten", one more is "Abbrechen".
        return ui::TaskDialog::FirstCustomButton + 1;
    });
    EXPECT_FALSE(OpenBook("Kaputt"));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(instruction, "Datenbankfehler 9217");
    EXPECT_TRUE(content.contains("<b>Adressbuch: Kaputt</b>")) << content.toStdString();
    EXPECT_TRUE(content.contains("beschädigt (Fehler 9217)")) << content.toStdString();
    EXPECT_TRUE(content.contains("Die Dateien der Tabelle „Adressen“ können nicht gelesen werden"))
        << content.toStdString();
    EXPECT_FALSE(content.contains("QUELDA")) << content.toStdString();
    EXPECT_EQ(buttons, (QStringList{"Reparaturfunktion starten", "Abbrechen"}));
    EXPECT_TRUE(KVProg->FDataBase.isEmpty());
    EXPECT_FALSE(module->ListOpen());
    // Still 0 bytes: a repair would have rebuilt the index, so cancelling really left the file
    // alone.
    EXPECT_EQ(QFileInfo(KVProg->DataDir() + "Kaputt/Adressen.idx").size(), 0);
}

// The offered repair mends a book whose files opening finds damaged (an
// index file cut to nothing, a header byte overwritten) and opens it with
// every address.
TEST_F(OpenAddressBookTest, TheOfferedRepairOpensADamagedBook)
{
    // Pairs a book with the way its files are damaged. The function receives the book's folder
    // with a closing slash and runs while the book is closed.
    struct TDamage {
        const char* book;
        std::function<void(const QString& folder)> damage;
    };
    // Each kind of damage gets a book of its own, so the second case does not start from files the
    // first repair has rewritten.
    const TDamage damages[] = {
        {"Geschnitten", [](const QString& folder) { OpenBookCut(folder + "Adressen.idx", 0); }},
        {"Ueberschrieben",
         [](const QString& folder) {
             QFile f(folder + "Adressen.dat");
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // Replaces one byte inside the header and leaves the file's length unchanged, so this
             // damage can be found only by reading the content, unlike the index cut to 0 bytes.
             ASSERT_TRUE(f.seek(8));
             ASSERT_EQ(f.write("\x55", 1), 1);
         }},
    };
    for (const TDamage& d : damages) {
        SCOPED_TRACE(d.book);
        ASSERT_TRUE(OpenBook(d.book));
        for (const char* id : {"Abel", "Berger", "Cramer"})
            Run(QString("INSERT INTO Adressen (ID) VALUES ('%1')").arg(id));
        module->DBClose();
        d.damage(KVProg->DataDir() + d.book + "/");
        // Picks the first custom button, which starts the repair. No second dialog is queued: for
        // these two kinds of damage the repair opens the book without an account, whereas the
        // damaged record in the next test brings one up.
        host.Expect("TaskDialog", [&](QDialog&) { return ui::TaskDialog::FirstCustomButton; });
        EXPECT_TRUE(OpenBook(d.book));
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_TRUE(module->ListOpen());
        EXPECT_EQ(module->ListRecordCount(), 3);
        module->DBClose();
    }
}

// 100 seeded random bytes written into the middle of one address's record
// of a book's Adressen.dat: opening the book finds the damage, names the
// table in German and offers the repair; the repair opens the book with
// every address, the damaged fields emptied.
TEST_F(OpenAddressBookTest, RandomBytesInsideAnAddressAreFoundAndRepaired)
{
    const int Addresses = 17;
    // The ninth of 17 has eight intact records on either side, so the repair must carry on behind
    // the damage as well as keep what comes before it.
    const int Damaged = 9;
    ASSERT_TRUE(OpenBook("Zerstoert"));
    // The first arg fills in each %1, the second the day as two digits. For i = 3 this gives
    // 'Adresse 3, Käthe', '0551 333' and '1970-01-03'. With 17 addresses the day stays within
    // January.
    for (int i = 1; i <= Addresses; ++i)
        Run(QString("INSERT INTO Adressen (ID, Name1, Name2, Strasse, HausNr, PLZ, Ort, Telefon1, Telefon2, Email, "
                    "Kategorie, Geburtstag) VALUES ('Adresse %1, Käthe', 'Käthe %1', 'Groß', 'Weender Straße', '%1', "
                    "'37073', 'Göttingen', '0551 %1%1%1', '0170 %1%1%1%1', 'kaethe%1@example.org', 'Kunde', "
                    "'1970-01-%2')")
                .arg(i)
                .arg(i, 2, 10, QChar('0')));
    module->DBClose();

    const QString file = KVProg->DataDir() + "Zerstoert/Adressen.dat";
    {
        // The inner block closes the file at its end, so the noise is on disk before the book is
        // opened again.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray header = f.read(512);
        // Reads two header bytes as a little-endian number: 0x10 followed by 0x02 gives 0x0210, or
        // 528. The casts to unsigned char keep bytes from 0x80 upwards from turning negative.
        const auto word = [&](int at) {
            return static_cast<qint64>(static_cast<unsigned char>(header[at]) |
                                       (static_cast<unsigned char>(header[at + 1]) << 8));
        };
        const qint64 recordLength = word(45);
        // Records begin after the 512 header bytes and as many blocks of 768 bytes as the word at
        // 47 says; eight whole records precede the ninth. With 45 blocks and a record length of
        // 1000, that is 512 + 34560 + 8000 = 43072.
        const qint64 start = 512 + 768 * word(47) + (Damaged - 1) * recordLength;
        // Checks the computed position before anything is overwritten: from there on the file must
        // have room for records 9 to 17, nine record lengths.
        ASSERT_GE(f.size(), start + recordLength * (Addresses - Damaged + 1));
        // The fixed seed gives the same 100 bytes on each run, so the error code and the repair's
        // counts expected below are repeatable.
        std::mt19937 rng(71);
        QByteArray noise(100, 0);
        for (char& c : noise)
            c = static_cast<char>(rng() & 0xFF);
        // Centres the noise on the record's middle. With a record length of 1000 it covers bytes
        // 450 to 549, so the neighbouring records stay untouched.
        ASSERT_TRUE(f.seek(start + recordLength / 2 - 50));
        ASSERT_EQ(f.write(noise), 100);
    }

    // "Abbrechen": the book stays closed.
    QString instruction, content;
    QStringList buttons;
    host.Expect("TaskDialog", [&](QDialog& d) {
        auto& task = As<ui::TaskDialog>(d);
        instruction = task.Instruction();
        content = task.Content();
        buttons = task.ButtonCaptions();
        return ui::TaskDialog::FirstCustomButton + 1;
    });
    EXPECT_FALSE(OpenBook("Zerstoert"));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(instruction, "Datenbankfehler 8962");
    EXPECT_TRUE(content.contains("Ein Datensatz der Tabelle „Adressen“ ist beschädigt.")) << content.toStdString();
    EXPECT_FALSE(content.contains("QUELDA")) << content.toStdString();
    EXPECT_EQ(buttons, (QStringList{"Reparaturfunktion starten", "Abbrechen"}));
    EXPECT_FALSE(module->ListOpen());

    // "Reparaturfunktion starten": the repair tells what it did with each
    // record, and every address is there again.
    QString account;
    // Two answers for one opening: the first starts the repair, the second reads its account and
    // confirms it. OpenBook returns only after both.
    host.Expect("TaskDialog", [&](QDialog&) { return ui::TaskDialog::FirstCustomButton; });
    host.Expect("TaskDialog", [&](QDialog& d) {
        EXPECT_EQ(As<ui::TaskDialog>(d).Instruction(), "Datenbankreparatur");
        account = As<ui::TaskDialog>(d).Content();
        return ui::TaskDialog::ResultOK;
    });
    ASSERT_TRUE(OpenBook("Zerstoert"));
    EXPECT_EQ(host.Pending(), 0u);
    // The three counts must add up to the total: 16 unchanged, 1 restored and 0 lost make 17.
    EXPECT_TRUE(account.contains(QString::fromUtf8("<b>Tabelle „Adressen“</b>: 17 Datensätze, davon 16 unverändert "
                                                   "übernommen, 1 wiederhergestellt, 0 nicht zu retten.")))
        << account.toStdString();
    EXPECT_EQ(module->ListRecordCount(), Addresses);
    auto list = module->ListDataSet();
    int read = 0;
    // Walks the list as well as asking for its count, so that each record is actually reached, the
    // repaired one included.
    for (list->First(); !list->Eof(); list->Next())
        ++read;
    EXPECT_EQ(read, Addresses);
}

TEST_F(OpenAddressBookTest, SettingsAreTypedPerBook)
{
    KVOptions->WriteDBInteger("HM-TabelleAKF", "AKF-FS", 5);   // no book open: nothing
    // Without an open book a read falls back to the caller's default. The 5 written just before
    // was not kept anywhere.
    EXPECT_EQ(KVOptions->ReadDBInteger("HM-TabelleAKF", "AKF-FS", 16), 16);

    ASSERT_TRUE(OpenBook("Test"));
    EXPECT_EQ(KVOptions->CountEinstellungenKategorie("<ALLE>"), 0);   // nothing was stored
    KVOptions->WriteDBString("HM-TabelleAKF", "AKF-FS", "x");
    // Same category and name as the string before it. Both values share one row: the integer goes
    // to VI, VS keeps "x", and TYP takes the type of the latest write, here 1.
    KVOptions->WriteDBInteger("HM-TabelleAKF", "AKF-FS", 7);
    TQUELDAQuery q;
    q.SetSessionName(module->Session()->SessionName());
    q.SetDatabaseName(module->DataBase()->DatabaseName());
    KVQuerySetSQL(q, "SELECT VS, TYP, VI FROM Einstellungen WHERE Kategorie='HM-TabelleAKF' AND Name='AKF-FS'");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName("VS")->AsString(), "x");
    EXPECT_EQ(q.FieldByName("TYP")->AsInteger(), 1);
    EXPECT_EQ(q.FieldByName("VI")->AsInteger(), 7);
    q.Close();
    EXPECT_EQ(KVOptions->ReadDBInteger("HM-TabelleAKF", "AKF-FS", 16), 7);
    // Each typed read uses its own column, so the string is still available although TYP now says
    // integer.
    EXPECT_EQ(KVOptions->ReadDBString("HM-TabelleAKF", "AKF-FS", "d"), "x");

    KVOptions->WriteDBString("ADRESSBUCH", "Ort", "Bonn");
    EXPECT_EQ(KVOptions->ReadDBInteger("ADRESSBUCH", "Ort", 16), 0);   // NULL integer, not the default
    EXPECT_EQ(KVOptions->ReadDBString("ADRESSBUCH", "fehlt", "d"), "d");
    // There is no entry for "XY", so the name itself comes back as its designation.
    EXPECT_EQ(KVOptions->GetBezeichnungFromName("STAAT", "XY"), "XY");
    // The category was written as "ADRESSBUCH": the count ignores upper and lower case. The row
    // under "HM-TabelleAKF" is not included.
    EXPECT_EQ(KVOptions->CountEinstellungenKategorie("adressbuch"), 1);
    // The two program values kept per book come in with the next opening.
    KVOptions->WriteDBString("DATEI", "PWAdmin", "chef");
    KVOptions->WriteDBInteger("PROGRAMM", "Farbmuster", 3);
    ASSERT_TRUE(OpenBook("Test"));
    EXPECT_EQ(KVProg->PWAdmin, "chef");
    EXPECT_EQ(KVProg->ProgFarbID, 3);

    // "<ALLE>" stands for all categories, in deleting as in counting.
    KVOptions->DeleteEinstellungenKategorie("<ALLE>");
    EXPECT_EQ(KVOptions->CountEinstellungenKategorie("<ALLE>"), 0);
}

TEST_F(OpenAddressBookTest, StoredFileNeverLeavesTheFolder)
{
    ASSERT_TRUE(OpenBook("Test"));
    kvx::test::TempDir files;
    const std::string source = files.file("Kopf.pmv");
    kvx::test::writeFile(source, "Briefkopf");
    KVOptions->WriteDBFileToBLB("BRIEFKOPF-WPT", "Datei", QString::fromStdString(source));
    const QString folder = QString::fromStdString(files.file("ziel"));
    QDir().mkpath(folder);
    // The caller's name keeps its base but takes the extension of the stored file: "brief.txt"
    // becomes "brief.pmv", because the content came from "Kopf.pmv".
    EXPECT_EQ(KVOptions->ReadDBBLBToFile("BRIEFKOPF-WPT", "Datei", folder, "brief.txt"), folder + "/brief.pmv");
    EXPECT_EQ(KVOptions->ReadDBBLBToFile("BRIEFKOPF-WPT", "Datei", folder, ""), folder + "/Kopf.pmv");
    // The caller's name may carry a folder: made when missing.
    const QString own = QString::fromStdString(files.file("neu/kopf.txt"));
    EXPECT_EQ(KVOptions->ReadDBBLBToFile("BRIEFKOPF-WPT", "Datei", "", own),
              QString::fromStdString(files.file("neu/kopf.pmv")));
    QFile written(QString::fromStdString(files.file("neu/kopf.pmv")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Reads the file back, so the content is checked through the whole way into the table and out
    // again, not just the returned path.
    EXPECT_EQ(written.readAll(), "Briefkopf");
    // A stored name with a folder part, written by another program.
    Run("UPDATE Einstellungen SET VS='../../boese.pmv' WHERE Kategorie='BRIEFKOPF-WPT'");
    // Only the last part of the stored name counts. Followed from "ziel", "../../boese.pmv" would
    // end up one level above the temporary folder, which is the place the next line looks at.
    EXPECT_EQ(KVOptions->ReadDBBLBToFile("BRIEFKOPF-WPT", "Datei", folder, ""), folder + "/boese.pmv");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(files.file("../boese.pmv"))));
    EXPECT_EQ(KVOptions->ReadDBBLBToFile("BRIEFKOPF-WPT", "fehlt", folder, ""), "");
}

TEST_F(OpenAddressBookTest, WriteThatChangesNoRowIsReported)
{
    ASSERT_TRUE(OpenBook("Test"));
    // Another user deletes the rows between the look-up and the update.
    KVOptions->QY()->BeforeExecute = [this](TQUELDAQuery* q) {
        // Reacts to UPDATE alone, so the look-up before it still finds the row and the store
        // decides to update. The update then matches nothing.
        if (QString::fromStdString(q->Text()).startsWith("UPDATE"))
            Run("DELETE FROM Einstellungen");
    };
    struct { std::function<void()> write; QString message; } writes[] = {
        {[] { KVOptions->WriteDBInteger("DATEI", "Zaehler", 2); },
         "I: Daten konnten nicht gespeichert werden (DATEI : Zaehler)"},
        {[] { KVOptions->WriteDBString("DATEI", "Name", "b"); },
         "S: Daten konnten nicht gespeichert werden (DATEI : Name)"},
    };
    for (auto& w : writes) {
        host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                        [&w](QDialog& d) { EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(), w.message); },
                                        ScriptedDialogHost::Accept()));
        // Inserted again in each pass, because the hook emptied the whole table in the one before.
        // Without an existing row the store would have nothing to update.
        Run("INSERT INTO Einstellungen (Kategorie, Name, Typ) VALUES ('DATEI', 'Zaehler', 1)");
        Run("INSERT INTO Einstellungen (Kategorie, Name, Typ) VALUES ('DATEI', 'Name', 0)");
        w.write();
        EXPECT_EQ(host.Pending(), 0u);
    }
    // Removed before the test ends: the hook works through the module, which TearDown destroys
    // while KVOptions still exists.
    KVOptions->QY()->BeforeExecute = nullptr;
}

namespace {

// Refuses to create the files of one table, as a folder the user may read
// but not write would.
class OpenBookNoCreateFileSystem : public kvx::FileSystemWrapper {
public:
    // Keeps a reference to the file system it wraps, which therefore has to live longer than this
    // object.
    OpenBookNoCreateFileSystem(kvx::FileSystem& inner, std::string table)
        : kvx::FileSystemWrapper(inner), table_(std::move(table))
    {
    }
    kvx::OSFileHandle Create(const std::string& name) override
    {
        // Looks for the table's name anywhere in the path, so one entry covers its files with each
        // extension. Opening and reading files that already exist is not affected.
        if (name.find(table_) != std::string::npos) {
            // Set before returning, so that the caller finds "permission denied" as the reason for
            // the invalid handle.
            kvx::SetOSLastError(EACCES);
            return kvx::InvalidOSFileHandle;
        }
        return kvx::FileSystemWrapper::Create(name);
    }

private:
    std::string table_;
};

} // namespace

TEST_F(OpenAddressBookTest, CreateScriptWithoutWriteRightOpensTheBookUnderItsName)
{
    ASSERT_TRUE(OpenBook("Test"));
    Run("INSERT INTO Adressen (ID, Ort) VALUES ('Meier', 'Bonn')");
    module->DBClose();
    // With its files gone, the next opening has to create this one table again, and that is the
    // step being refused. The result of remove is ignored, so a file that was never there does no
    // harm.
    for (const char* ext : {".dat", ".idx", ".blb"})
        QFile::remove(KVProg->DataDir() + "Test/PKontakte" + ext);

    // Declared before `active`, so it is destroyed after it and stays valid for as long as it is
    // installed.
    OpenBookNoCreateFileSystem refusing(kvx::ActiveFileSystem(), "PKontakte");
    kvx::ScopedFileSystem active(refusing);
    ASSERT_TRUE(OpenBook("Test"));   // a beep, no message
    EXPECT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(KVProg->FDataBase, "Test");
    EXPECT_EQ(module->ListRecordCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(KVProg->DataDir() + "Test/PKontakte.dat"));
    // Closed here, while the wrapper through which the files were opened still exists.
    module->DBClose();
}

TEST_F(OpenAddressBookTest, DistinctValuesScriptsAndARefusedFilter)
{
    ASSERT_TRUE(OpenBook("Test"));
    // The IDs go in backwards, so finding "a" first at the end proves sorting and not the order of
    // insertion. "Bonn" appears twice and one town is empty, for the cases below.
    const char* rows[][2] = {{"d", "Bonn"}, {"c", ""}, {"b", "Aachen"}, {"a", "Bonn"}};
    for (const auto& row : rows)
        Run(QString("INSERT INTO Adressen (ID, Ort) VALUES ('%1', '%2')").arg(row[0], row[1]));
    // The first entry is either a marker or an ordinary value. "<alle>" stays in the list as its
    // head, "<kein Leerstring>" does not; "Bonn" is already among the towns and is not listed
    // twice. The empty town appears only when the flag or the first entry asks for it.
    struct { QString first; bool allowEmpty; QStringList expected; } cases[] = {
        {"<alle>", false, {"<alle>", "Aachen", "Bonn"}},
        {"<kein Leerstring>", false, {"Aachen", "Bonn"}},
        {"<kein Leerstring>", true, {"", "Aachen", "Bonn"}},
        {"Bonn", false, {"Aachen", "Bonn"}},
        {"", false, {"", "Aachen", "Bonn"}},
        {"", true, {"", "Aachen", "Bonn"}},
    };
    for (const auto& c : cases) {
        // Starts with a leftover entry to show that the list is replaced, not added to.
        QStringList list{"alt"};
        EXPECT_TRUE(LoadDistinctValues("Adressen", "Ort", list, c.first, c.allowEmpty));
        EXPECT_EQ(list, c.expected) << c.first.toStdString() << c.allowEmpty;
    }
    QStringList list;
    EXPECT_ANY_THROW(LoadDistinctValues("Adressen", "Fehlt", list, "<alle>", false));
    // A stored script that does not exist goes to the caller; the work
    // query is closed either way.
    EXPECT_THROW(ExecuteSqlResource("SQL_QUELDA_Fehlt"), rtl::Exception);
    EXPECT_FALSE(module->Qy->Active());

    // A filter the engine refuses: the message, the list closed, and the
    // next selection without filter, sorted by designation.
    FilterSQL = "WHERE a.Fehlt = 1";
    KVProg->DBIndex = "Ort";
    host.Expect("PlainMessage", ScriptedDialogHost::Accept());
    module->DataSelect();
    EXPECT_FALSE(module->ListOpen());
    EXPECT_TRUE(FilterSQL.isEmpty());
    EXPECT_TRUE(KVProg->DBIndex.isEmpty());
    // Works without any resetting by the caller, because the failed selection cleared both the
    // filter and the sort column. Otherwise the same refused filter would fail again.
    module->DataSelect();
    ASSERT_TRUE(module->ListOpen());
    EXPECT_EQ(module->ListRecordCount(), 4);
    EXPECT_EQ(module->ListDataSet()->FieldByName("ID")->AsString(), "a");
}

TEST_F(OpenAddressBookTest, RefusedTablePasswordLeavesNoBook)
{
    ASSERT_TRUE(OpenBook("Test"));
    ASSERT_TRUE(module->DBConnect());   // every dataset closed
    Run("ALTER TABLE Adressen ENCRYPTED WITH 'geheim';");
    // Emptied so that opening cannot use a password from this run and has to ask for the table's.
    KVProg->Password.clear();
    // The prompt cancelled: no message (nothing wrong was typed), and no
    // connection left behind.
    host.Expect("TfrmKVPasswordGetDB", ScriptedDialogHost::ClickButton("btAbbrechen"));
    EXPECT_FALSE(OpenBook("Test"));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(KVProg->FDataBase.isEmpty());
    EXPECT_FALSE(module->ListOpen());
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_FALSE(module->DataBase()->Connected());
}

TEST_F(OpenAddressBookTest, RepairAndOptimiseWorkOnTheGivenBook)
{
    ASSERT_TRUE(OpenBook("Alt"));
    ASSERT_TRUE(module->DBConnect());   // every dataset closed
    Run("ALTER TABLE Adressen USER MAJOR VERSION 4 USER MINOR VERSION 2;");
    // Opening "Test" makes it the current book and leaves "Alt" closed at 4.2, so the repair works
    // on a book other than the open one.
    ASSERT_TRUE(OpenBook("Test"));

    module->DBRepair(KVProg->DataDir() + "Alt");
    module->DBOptimize(KVProg->DataDir() + "Alt");
    EXPECT_EQ(KVProg->FDataBase, "Test");   // still connected to the current book
    // The work query stays bound to the repaired folder, although the module is still connected to
    // "Test".
    EXPECT_EQ(module->Qy->DatabaseName(), (KVProg->DataDir() + "Alt").toStdString());
    // Built by hand because Table() binds to the open book; here the database name is the path of
    // the other book's folder.
    auto alt = std::make_unique<TQUELDATable>();
    alt->SetSessionName(module->Session()->SessionName());
    alt->SetDatabaseName((KVProg->DataDir() + "Alt").toStdString());
    alt->SetTableName("Adressen");
    EXPECT_EQ(alt->UserMinorVersion(), 5);
    EXPECT_EQ(Table("Einstellungen")->UserMajorVersion(), 1);   // the current book untouched
}

TEST_F(OpenAddressBookTest, DocumentsLinkedByTextAreRelinkedByNumberOnUpgrade)
{
    ASSERT_TRUE(OpenBook("Alt"));
    ASSERT_TRUE(module->DBConnect());   // every dataset closed
    // The earlier layout: PID held a text key, APID the address number.
    Run("DROP TABLE Dokumente;");
    Run("CREATE TABLE Dokumente (\"ID\" AUTOINC, \"PID\" VARCHAR(20), \"APID\" INTEGER, \"Bezeichnung\" "
        "VARCHAR(150), PRIMARY KEY (\"ID\"));");
    Run("CREATE INDEX \"ixAPID\" ON Dokumente (\"APID\");");
    // One row with different values in both columns, to tell them apart afterwards: the number 7
    // must end up in PID and the text "K7" in PIDKZ.
    Run("INSERT INTO Dokumente (PID, APID, Bezeichnung) VALUES ('K7', 7, 'Brief');");
    // The version of the address table also triggers the conversion of Dokumente, so that table
    // needs no version of its own here.
    Run("ALTER TABLE Adressen USER MAJOR VERSION 4 USER MINOR VERSION 2;");
    host.Expect("TaskDialog", OpenBookHint("Datenbankupdate erforderlich"));
    host.Expect("TaskDialog", OpenBookHint("Datenbankupdate ausgeführt"));
    ASSERT_TRUE(OpenBook("Alt"));
    EXPECT_EQ(host.Pending(), 0u);

    TQUELDAQuery q;
    q.SetSessionName(module->Session()->SessionName());
    q.SetDatabaseName(module->DataBase()->DatabaseName());
    KVQuerySetSQL(q, "SELECT PID, PIDKZ, Bezeichnung FROM Dokumente");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    // Checks the column's type as well as the value, since PID was a text column before the
    // upgrade.
    EXPECT_EQ(q.FieldByName("PID")->DataType(), data::ftInteger);
    EXPECT_EQ(q.FieldByName("PID")->AsInteger(), 7);
    EXPECT_EQ(q.FieldByName("PIDKZ")->AsString(), "K7");
    q.Close();
    auto dokumente = Table("Dokumente");
    dokumente->IndexDefs().Update();
    EXPECT_GE(dokumente->IndexDefs().IndexOf("ixPID"), 0);
    // The index moves with the number: ixPID takes the place of ixAPID, which must be gone.
    EXPECT_LT(dokumente->IndexDefs().IndexOf("ixAPID"), 0);
}
