// A network book whose line to kvx-dbserver breaks inside the user's work:
// the program talks to the server through a relay that lets a request reach
// the server and drops its answer, cuts a request before the server sees
// it, or cuts every line; or the server is stopped (SIGTERM) and started
// again. A data-sheet save, a new group and a new text module are stored
// once and never called another user's change, and a save whose commit's
// answer is lost and whose book is closed is told as uncertain; "alle
// Markierungen entfernen" goes on after the reconnect; Enter keeps the
// user's input and closing asks first; the data sheet, a letter, a tick,
// a print and the group manager after a restart or a cut do their work
// after the one question; the main window of a book closed on the question
// shows the closed state.
#include "addresses/groups/fGruppe_Daten.h"
#include "addresses/groups/fGruppen.h"
#include "addresses/reports/KVPrint.h"
#include "addresses/sheet/fDatenblatt.h"
#include "app/main/fmain.h"
#include "documents/letters/window/fWPDBText.h"
#include "documents/store/KVDokument.h"
#include "documents/store/fDokumenteEintrag.h"
#include "documents/store/fNotiz.h"
#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/fTBEditEx.h"
#include "addresses/exchange/DBExport.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "engine/foundation/remote/WireFormat.h"
#include "platform/ui/dialogs/ProgressBox.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "platform/ui/widgets/Ribbon.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/KVKontakte.h"
#include "program/settings/KVEinstellungen.h"
#include "program/settings/fDLGAuswahldatenDBEdit.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/app/BookServer.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/support/LineRelay.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

#include <csignal>
#include <memory>

using kvx::test::AddressBookTest;
using kvx::test::DaemonProcess;
using kvx::test::LineRelay;
using ui::ScriptedDialogHost;

namespace {

// Where the line of a save breaks: the commit reaches the server and its
// answer is lost (the change is stored and told so), also when the answer
// to the read-back after the reconnect is lost too (the question again),
// the commit is cut before the server sees it, or the transaction's start
// is answered into the void (nothing is stored: the save runs again).
struct SaveBreak {
    const char* what;
    std::uint16_t request;
    LineRelay::Break brk;
    bool toldStored;
    bool readBackDropped = false;
    int Questions() const { return readBackDropped ? 2 : 1; }
};
const SaveBreak kSaveBreaks[] = {
    {"commit's answer dropped", REQUEST_COMMITTRANS, LineRelay::Break::DropAnswer, true},
    {"commit's and read-back's answers dropped", REQUEST_COMMITTRANS, LineRelay::Break::DropAnswer, true, true},
    {"commit cut before the server", REQUEST_COMMITTRANS, LineRelay::Break::CutRequest, false},
    {"start's answer dropped", REQUEST_STARTTRANS, LineRelay::Break::DropAnswer, false},
};

struct ServerLineTest : AddressBookTest {
    kvx::test::TempDir serverFolder;
    std::unique_ptr<DaemonProcess> server;
    std::unique_ptr<LineRelay> relay;
    std::unique_ptr<TfrmMain> main;
    int port = 0;

    void SetUp() override
    {
        AddressBookTest::SetUp();
        KVKontakt = std::make_unique<TKVKontakt>();
        KVAdressbuch = std::make_unique<TKVAdressbuch>();
        KVAdresse = std::make_unique<TKVAdresse>();
        InitializeDatenblatt();
        InitializeWPDBText();
    }
    void TearDown() override
    {
        main.reset();
        FinalizeWPDBText();
        FinalizeDatenblatt();
        KVAdresse.reset();
        KVAdressbuch.reset();
        KVKontakt.reset();
        AddressBookTest::TearDown();
        relay.reset();
        server.reset();
    }

    // kvx-dbserver on `mainPort` (0: an ephemeral one) over the same
    // folder each time; the first start adds the database "Zentrale" and
    // the user "anna" with every right on it.
    bool StartServer(int mainPort) { return kvx::test::StartBookServer(serverFolder, server, mainPort, port); }
    // The server stopped as a service is (SIGTERM), or killed.
    void StopServer(int signal = SIGTERM)
    {
        server->Signal(signal);
        server->Wait();
    }
    // The book "Zentrale" through the relay, and the main window over its
    // list of `count` addresses "A000", "A001" ..., marked when `marked`.
    void OpenBookWith(int count, bool marked = false)
    {
        ASSERT_TRUE(StartServer(0));
        relay = std::make_unique<LineRelay>(port);
        LoginDBSessionTyp = "R";
        LoginDBServer = "127.0.0.1";
        LoginDBServerPort = relay->Port();
        LoginDBName = "Zentrale";
        LoginDBUser = "anna";
        LoginDBPassword = "anna-kennwort";
        KVProg->FDataBase = LoginDBName;
        main = std::make_unique<TfrmMain>();
        ASSERT_TRUE(module->DBOpen());
        TQUELDADatabase& db = *module->DataBase();
        db.StartTransaction();
        for (int i = 0; i < count; ++i)
            Run(QString("INSERT INTO Adressen (ID, Name1, Ort, M0) VALUES ('%1', 'Name %2', 'Ort %2', %3)")
                    .arg(Designation(i))
                    .arg(i)
                    .arg(marked ? "TRUE" : "FALSE"));
        db.Commit();
        module->DataSelect();
        main->UpdateMainView();
        main->AdvToolBarPager->SelectPage(TfrmMain::pageStart);
    }
    static QString Designation(int i) { return QString("A%1").arg(i, 3, 10, QChar('0')); }
    // The data sheet shown on the address `aid` of the list.
    void ShowSheetOn(TfrmDatenblatt& sheet, int aid) const
    {
        sheet.FDataSet = module->ListDataSet();
        sheet.FPID = aid;
        sheet.LoadAddress();
        sheet.show();
    }
    // Arms the break of a save; where the read-back's answer is to be lost
    // too, the first statement run once the book is connected again (the
    // read-back) loses its answer.
    void ArmSaveBreak(const SaveBreak& k)
    {
        relay->Arm(k.request, k.brk);
        if (!k.readBackDropped)
            return;
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(module.get(), &TdmData::ConnectionHandled, [this, once] {
            QObject::disconnect(*once);
            relay->Arm(REQUEST_EXECUTESTMT, LineRelay::Break::DropAnswer);
        });
    }
    // The question of the lost server answered with Enter, once per break.
    void ExpectQuestionsOf(const SaveBreak& k)
    {
        for (int i = 0; i < k.Questions(); ++i)
            host.Expect("TaskDialog", Question(ScriptedDialogHost::PressKey(Qt::Key_Return)));
    }
    // Another user of the book (a session of its own, straight to the
    // server) runs `sql`.
    void OtherUserRuns(const QString& sql) const
    {
        TQUELDASession other(nullptr);
        other.SetSessionName("LineOther");
        other.SetSessionType(stRemote);
        other.SetRemoteAddress("127.0.0.1");
        other.SetRemotePort(port);
        other.SetRemoteUser("anna");
        other.SetRemotePassword("anna-kennwort");
        other.SetRemotePing(false);
        other.Open();
        TQUELDADatabase book(&other);
        book.SetDatabaseName("LineOtherBook");
        book.SetRemoteDatabase("Zentrale");
        book.SetSessionName("LineOther");
        book.SetConnected(true);
        {
            TQUELDAQuery q(nullptr);
            q.SetSessionName("LineOther");
            q.SetDatabaseName("LineOtherBook");
            q.SetSQLText(sql.toStdString());
            q.ExecSQL();
        }
        book.SetConnected(false);
        other.Close();
    }
    int AIDOf(const QString& id) const { return IntOf("SELECT AID FROM Adressen WHERE ID = '" + id + "'"); }
    QString ValueOf(const QString& column, int aid) const
    {
        return Column(QString("SELECT %1 FROM Adressen WHERE AID = %2").arg(column).arg(aid)).value(0);
    }
    // The question of the lost server, answered by `answer` after `before`
    // (which may start the server again).
    static ScriptedDialogHost::Answer Question(ScriptedDialogHost::Answer answer, std::function<void()> before = {})
    {
        return [=](QDialog& d) {
            auto& task = dynamic_cast<ui::TaskDialog&>(d);
            EXPECT_EQ(task.Instruction(), "Keine Verbindung zum Datenbankserver");
            EXPECT_EQ(task.ButtonCaptions(), (QStringList{"Erneut versuchen", "Adressbuch schließen"}));
            if (before)
                before();
            return answer(d);
        };
    }
    static ScriptedDialogHost::Answer Button(int button)
    {
        return [button](QDialog&) { return ui::TaskDialog::FirstCustomButton + button; };
    }
    // A message with this title, whose text holds `part`, closed with OK.
    static ScriptedDialogHost::Answer Told(const QString& title, const QString& part, const QString& shot = {})
    {
        return ScriptedDialogHost::Inspect(
            [=](QDialog& d) {
                auto& task = dynamic_cast<ui::TaskDialog&>(d);
                EXPECT_EQ(task.Instruction(), title);
                EXPECT_TRUE(task.Content().contains(part)) << task.Content().toStdString();
                for (const char* engineText : {"QUELDA", "Error", "connection", "database"})
                    EXPECT_FALSE(task.Content().contains(engineText)) << engineText;
                if (!shot.isEmpty())
                    kvx::test::ScreenshotIfAsked(d, shot);
            },
            ScriptedDialogHost::Accept());
    }
};

} // namespace

// A data-sheet save whose line breaks: the commit reaches the server and its
// answer is lost (the change is stored: the sheet reads the address again
// and says so), the commit is cut before the server sees it, or the
// transaction's start is answered into the void (nothing is stored: the
// save runs again). Never "Von einem anderen Benutzer geändert" for the
// user's own change, and the next plain save goes through without a word.
// The question is answered with Enter, which keeps the input. Before, the
// client believed itself still inside the transaction, and the retry told
// a conflict with the user's own change ("Geänderte Felder: „Ortsteil“").
TEST_F(ServerLineTest, ASheetSaveWhoseLineBreaksIsStoredOnceAndNeverAConflictWithItself)
{
    OpenBookWith(3);
    const int aid = AIDOf("A001");
    int round = 0, breaks = 0;
    for (const SaveBreak& k : kSaveBreaks) {
        SCOPED_TRACE(k.what);
        ++round;
        breaks += k.Questions();
        TfrmDatenblatt sheet;
        ShowSheetOn(sheet, aid);
        ASSERT_EQ(sheet.dbBezeichnung->text(), "A001");
        const QString district = QString("Viertel %1").arg(round);
        const QString street = QString("Weg %1").arg(round);
        sheet.dbOrtsteil->setText(district);
        sheet.dbStrasse->setText(street);
        ArmSaveBreak(k);
        ExpectQuestionsOf(k);
        if (k.toldStored)
            host.Expect("TaskDialog", Told("Adresse gespeichert", "„A001“ ist gespeichert", "line-save-stored"));
        EXPECT_TRUE(sheet.SaveAddress());
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(relay->Breaks(), breaks);
        ASSERT_TRUE(KVProg->DBOpen);
        EXPECT_EQ(ValueOf("Ortsteil", aid), district);
        EXPECT_EQ(ValueOf("Strasse", aid), street);
        EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen"), 3);
        EXPECT_EQ(sheet.dbOrtsteil->text(), district);
        EXPECT_FALSE(sheet.FDataChanged);
        // The next save without a break: no question, stored.
        const QString plz = QString("5311%1").arg(round);
        sheet.dbPLZ->setText(plz);
        EXPECT_TRUE(sheet.SaveAddress());
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(ValueOf("PLZ", aid), plz);
        EXPECT_EQ(ValueOf("Ortsteil", aid), district);
        sheet.close();
    }
}

// "alle Markierungen entfernen" over many addresses, broken inside its
// statement: by a stop of the server (SIGTERM, started again while the
// question shows) and by a cut of the line. After "Erneut versuchen" the
// command goes on and every mark is removed; no other message, and the
// window shows the list with the ribbon where it was. Before, the stop
// ended in "Keine Verbindung zum Datenbankserver möglich." after the new
// login, the ribbon jumped to "Hilfe", and the marks were all kept; a cut
// said only "Die Verbindung zum Datenbankserver wurde unterbrochen.".
TEST_F(ServerLineTest, RemovingEveryMarkGoesOnAfterAStopOrACutInsideIt)
{
    constexpr int count = 1500;
    OpenBookWith(count, true);
    main->show();
    ui::ProgressBox::ShowAfterMs = 0;
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "server stopped" : "line cut");
        if (!stop) {
            Run("UPDATE Adressen SET M0 = TRUE");
            module->DataSelect();
            main->UpdateMainView();
        }
        ASSERT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = TRUE"), count);
        // The break, once, while the statement reports its progress.
        bool broken = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<ui::ProgressBox*>(w); box && box->isVisible() && !broken) {
                    broken = true;
                    watch.stop();
                    if (stop)
                        server->Signal(SIGTERM);
                    else
                        relay->CutAll();
                    return;
                }
        });
        watch.start();
        const int serverPort = port;
        host.Expect("TaskDialog", Button(0));   // "Alle Markierungen löschen?"
        host.Expect("TaskDialog", Question(Button(0), [&, serverPort] {
                        if (stop) {
                            server->Wait();
                            ASSERT_TRUE(StartServer(serverPort));
                        }
                    }));
        main->acMarkDeleteExecute();
        EXPECT_TRUE(broken);
        EXPECT_EQ(host.Pending(), 0u);
        ASSERT_TRUE(KVProg->DBOpen);
        EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = TRUE"), 0);
        EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen"), count);
        EXPECT_EQ(main->pgc->currentWidget(), main->tbsDaten);
        EXPECT_EQ(main->AdvToolBarPager->CurrentPage(), int(TfrmMain::pageStart));
        EXPECT_EQ(main->windowTitle(), "Adressbuch - [Zentrale]");
        EXPECT_EQ(main->dbgDatenModel->rowCount(), count);
        EXPECT_EQ(main->dbgDatenModel->data(main->dbgDatenModel->index(0, 0), Qt::CheckStateRole).toInt(),
                  int(Qt::Unchecked));
    }
    kvx::test::ScreenshotIfAsked(*main, "line-marks-removed");
    ui::ProgressBox::ShowAfterMs = 500;
}

// The question while the data sheet holds typed input: choosing "Adressbuch
// schließen" asks first, and its default goes back to the question, whose
// retry saves the input once the server is back. A book that closes on a
// lost server met elsewhere (the list behind the sheet) closes the sheet
// with it, after the same question about the input; nothing of the closed
// book's windows is left open.
TEST_F(ServerLineTest, ClosingOnTheQuestionAsksFirstWhenTypedInputWouldBeLost)
{
    OpenBookWith(3);
    const int aid = AIDOf("A002");
    const auto lossQuestion = [](int button) {
        return ScriptedDialogHost::Inspect(
            [](QDialog& d) {
                auto& task = dynamic_cast<ui::TaskDialog&>(d);
                EXPECT_EQ(task.Instruction(), "Eingaben gehen verloren");
                EXPECT_EQ(task.ButtonCaptions(), (QStringList{"Adressbuch trotzdem schließen", "Zurück"}));
                kvx::test::ScreenshotIfAsked(d, "line-input-would-be-lost");
            },
            button < 0 ? ScriptedDialogHost::PressKey(Qt::Key_Return) : Button(button));
    };
    // The sheet on the address with a town typed and not saved.
    const auto typedSheet = [&](const QString& town) {
        auto sheet = std::make_unique<TfrmDatenblatt>();
        ShowSheetOn(*sheet, aid);
        sheet->dbOrt->setText(town);
        return sheet;
    };
    {
        const auto sheet = typedSheet("Bonn");
        StopServer(SIGKILL);
        const int serverPort = port;
        host.Expect("TaskDialog", Question(Button(1)));
        host.Expect("TaskDialog", lossQuestion(-1));   // Enter: back to the question
        host.Expect("TaskDialog", Question(Button(0), [this, serverPort] { ASSERT_TRUE(StartServer(serverPort)); }));
        EXPECT_TRUE(sheet->SaveAddress());
        EXPECT_EQ(host.Pending(), 0u);
        ASSERT_TRUE(KVProg->DBOpen);
        EXPECT_EQ(ValueOf("Ort", aid), "Bonn");
    }
    {
        const auto sheet = typedSheet("Köln");
        StopServer(SIGKILL);
        host.Expect("TaskDialog", Question(Button(1)));
        host.Expect("TaskDialog", lossQuestion(0));
        // The list's query, as the main window runs it behind the sheet.
        module->DataSelect();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_FALSE(KVProg->DBOpen);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(main->windowTitle(), "Adressbuch - [Adressbuch auswählen]");
        kvx::test::ScreenshotIfAsked(*main, "line-book-closed");
    }
}

// After a restart of the server, "Adressen" asks the one question and then
// shows the address (before: "Keine Verbindung zum Datenbankserver
// möglich." first, then the question from the list); a tick made then is
// stored after "Erneut versuchen" (before: dropped without a word); a
// letter reads its address on the new connection (before: it opened with
// an empty address block and no message); and the export writes its file
// (before: "Keine Verbindung zum Datenbankserver möglich." alone, no file,
// however often it was tried).
TEST_F(ServerLineTest, AfterARestartEachCommandAsksOnceAndDoesItsWork)
{
    OpenBookWith(3);
    auto& model = *main->dbgDatenModel;
    const auto restart = [this] {
        StopServer(SIGKILL);
        const int serverPort = port;
        ASSERT_TRUE(StartServer(serverPort));
    };
    const int first = AIDOf("A000");
    kvx::test::TempDir exportFolder;
    const struct {
        const char* what;
        std::function<void()> before;   // while the server still runs
        std::function<void()> run;
    } commands[] = {
        {"Adressen", [&] { ASSERT_TRUE(model.SetCurrentRow(1)); },
         [&] {
             host.Expect("TfrmDatenblatt", ScriptedDialogHost::Inspect(
                                               [](QDialog& d) {
                                                   EXPECT_EQ(As<TfrmDatenblatt>(d).dbBezeichnung->text(), "A001");
                                               },
                                               ScriptedDialogHost::Reject()));
             main->btDatenClick();
         }},
        {"tick", {},
         [&] {
             EXPECT_TRUE(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
             QCoreApplication::sendPostedEvents();
             EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = TRUE"), QStringList{"A002"});
             EXPECT_EQ(model.data(model.index(2, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
         }},
        {"Brief/Text", {},
         [&] {
             host.Expect("TfrmWPDBText", ScriptedDialogHost::Inspect(
                                             [](QDialog& d) {
                                                 EXPECT_EQ(As<TfrmWPDBText>(d).lbName->text(), "A000");
                                                 EXPECT_EQ(KVAdresse->Name1, "Name 0");
                                                 EXPECT_EQ(KVAdresse->Ort, "Ort 0");
                                             },
                                             ScriptedDialogHost::Reject()));
             ShowWPDBText(main.get(), first, -1, false, "Neu");
         }},
        {"Export", {},
         [&] {
             const std::string file = exportFolder.file("adressen.txt");
             host.Expect("TaskDialog", Told("Datenexport ausgeführt", "Adressen:  3"));
             ExportAddressesText(QString::fromStdString(file));
             QFile written(QString::fromStdString(file));
             ASSERT_TRUE(written.open(QIODevice::ReadOnly));
             const QList<QByteArray> lines = written.readAll().split('\n');
             ASSERT_EQ(lines.size(), 5);   // the header, three addresses, nothing after the last line end
             EXPECT_TRUE(lines[2].startsWith("\"A001\";")) << lines[2].toStdString();
         }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        restart();
        host.Expect("TaskDialog", Question(Button(0)));
        c.run();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_TRUE(KVProg->DBOpen);
        EXPECT_EQ(ListIDs(), (QStringList{"A000", "A001", "A002"}));
    }
}

// A new group, a new text module, a letter saved into the document
// collection and a new note, whose save's line breaks: the commit reaches
// the server and its answer is lost (the entry is stored: the dialog reads
// it back, says so and ends), also when the read-back's answer is lost
// too (the question again, and the read-back again), the commit is cut
// before the server sees it, or the transaction's start is answered into
// the void (nothing is stored: the save runs again). The question is
// answered with Enter. The entry is stored once in every case. Before, a
// group whose commit's answer was lost kept its dialog with "Neue Gruppe
// anlegen" and Speichern as default after „Änderung nicht bestätigt“, and
// Enter stored it a second time; a failed read-back was taken for "not
// stored" and saved every entry a second time without a word; the note
// said only "Notiz konnte nicht gespeichert werden", and saving it again
// stored it twice.
TEST_F(ServerLineTest, ANewGroupTextModuleDocumentOrNoteWhoseLineBreaksIsStoredOnce)
{
    OpenBookWith(2);
    const int aid = AIDOf("A000");
    int round = 0, breaks = 0;
    for (const SaveBreak& k : kSaveBreaks) {
        SCOPED_TRACE(k.what);
        ++round;
        breaks += 4 * k.Questions();
        {
            SCOPED_TRACE("group");
            const QString name = QString("Gruppe %1").arg(round);
            ArmSaveBreak(k);
            host.Expect("TfrmGruppe_Daten", [name](QDialog& d) {
                As<TfrmGruppe_Daten>(d).eBezeichnung->setText(name);
                return int(QDialog::Accepted);
            });
            ExpectQuestionsOf(k);
            if (k.toldStored)
                host.Expect("TaskDialog", Told("Gruppe gespeichert", "Die Gruppe „" + name + "“ ist gespeichert.",
                                               "line-group-stored"));
            TfrmGruppe_Daten dialog(main.get());
            const int gid = dialog.Execute(-1);
            EXPECT_EQ(host.Pending(), 0u);
            ASSERT_TRUE(KVProg->DBOpen);
            EXPECT_EQ(dialog.AktiveGruppeBZ, name);
            EXPECT_EQ(Column("SELECT ID FROM PGruppen WHERE Bezeichnung = '" + name + "'"),
                      QStringList{QString::number(gid)});
        }
        {
            SCOPED_TRACE("text module");
            const QString code = QString("tb%1").arg(round);
            ArmSaveBreak(k);
            KVTextbausteine->ABaustein.Clear();
            KVTextbausteine->ABaustein.SammlungID = 1;
            host.Expect("TfrmTBEditEx", [code](QDialog& d) {
                auto& editor = As<TfrmTBEditEx>(d);
                editor.eCode->setText(code);
                editor.mText->setPlainText("Mit freundlichen Grüßen");
                editor.btSpeichern->click();
                return editor.result();
            });
            ExpectQuestionsOf(k);
            if (k.toldStored)
                host.Expect("TaskDialog",
                            Told("Textbaustein gespeichert", "Der Textbaustein „" + code + "“ ist gespeichert."));
            TfrmTBEditEx editor(main.get());
            EXPECT_TRUE(editor.Execute(-1, false));
            EXPECT_EQ(host.Pending(), 0u);
            ASSERT_TRUE(KVProg->DBOpen);
            EXPECT_EQ(Column("SELECT Text FROM Textbausteine WHERE KZ = '" + code + "'"),
                      QStringList{"Mit freundlichen Grüßen"});
        }
        {
            SCOPED_TRACE("letter into the document collection");
            const QString title = QString("Brief %1").arg(round);
            ArmSaveBreak(k);
            host.Expect("TfrmDokumenteEintrag", ScriptedDialogHost::Inspect(
                                                    [title](QDialog& d) {
                                                        As<TfrmDokumenteEintrag>(d).eBezeichnung->setText(title);
                                                    },
                                                    ScriptedDialogHost::Accept()));
            ExpectQuestionsOf(k);
            if (k.toldStored)
                host.Expect("TaskDialog", Told("Dokument gespeichert", "Das Dokument „" + title + "“ ist gespeichert."));
            const int id = KVDokumente->SaveDocDLG(main.get(), -1, aid, "PMD", "Sehr geehrte Damen und Herren",
                                                   QString(), "Brief", "A000");
            EXPECT_EQ(host.Pending(), 0u);
            ASSERT_TRUE(KVProg->DBOpen);
            EXPECT_EQ(Column("SELECT ID FROM Dokumente WHERE Bezeichnung = '" + title + "'"),
                      QStringList{QString::number(id)});
        }
        {
            SCOPED_TRACE("note");
            const QString text = QString("Rückruf %1").arg(round);
            ArmSaveBreak(k);
            host.Expect("TfrmNotiz", [text](QDialog& d) {
                auto& note = As<TfrmNotiz>(d);
                note.eMemo->setPlainText(text);
                note.btSave->click();
                return note.result();
            });
            ExpectQuestionsOf(k);
            if (k.toldStored)
                host.Expect("TaskDialog", Told("Notiz gespeichert", "Die neue Notiz ist gespeichert.", "line-note-stored"));
            TfrmNotiz note(main.get());
            EXPECT_TRUE(note.execute(-1, aid, "NOTIZ"));
            EXPECT_EQ(host.Pending(), 0u);
            ASSERT_TRUE(KVProg->DBOpen);
            EXPECT_EQ(Column("SELECT ID FROM Dokumente WHERE Typ = 'NOTIZ' AND Bemerkung = '" + text + "'"),
                      QStringList{QString::number(note.FDID)});
        }
    }
    EXPECT_EQ(relay->Breaks(), breaks);
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM PGruppen"), round);
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Textbausteine"), round);
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Dokumente WHERE Typ <> 'NOTIZ'"), round);
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Dokumente WHERE Typ = 'NOTIZ'"), round);
}

// A save whose commit's answer is lost, and the book closed on the
// question: the user is told that it is not certain whether the change was
// stored and what to check in the book opened again (the group by its
// name: a group is not in the address list), never first that the input
// would be lost. The server stored the change once.
TEST_F(ServerLineTest, ASaveOfUnknownOutcomeClosedOnTheQuestionIsToldAsUncertainOnly)
{
    OpenBookWith(2);
    const int aid = AIDOf("A001");
    const auto adviceIs = [](const QString& advice) {
        return ScriptedDialogHost::Inspect(
            [advice](QDialog& d) {
                auto& task = dynamic_cast<ui::TaskDialog&>(d);
                EXPECT_EQ(task.Instruction(), "Änderung nicht bestätigt");
                EXPECT_TRUE(task.Content().startsWith("Ob die Änderung gespeichert wurde, ist nicht sicher"))
                    << task.Content().toStdString();
                EXPECT_TRUE(task.Content().endsWith(advice)) << task.Content().toStdString();
                kvx::test::ScreenshotIfAsked(d, "line-change-uncertain-closed");
            },
            ScriptedDialogHost::Accept());
    };
    {
        SCOPED_TRACE("group");
        relay->Arm(REQUEST_COMMITTRANS, LineRelay::Break::DropAnswer);
        host.Expect("TfrmGruppe_Daten", [](QDialog& d) {
            As<TfrmGruppe_Daten>(d).eBezeichnung->setText("Lieferanten");
            return int(QDialog::Accepted);
        });
        host.Expect("TaskDialog", Question(Button(1)));
        host.Expect("TaskDialog",
                    adviceIs("Bitte prüfen Sie die Gruppe „Lieferanten“, wenn Sie das Adressbuch wieder öffnen."));
        TfrmGruppe_Daten dialog(main.get());
        EXPECT_EQ(dialog.Execute(-1), -1);
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_FALSE(KVProg->DBOpen);
        EXPECT_EQ(main->windowTitle(), "Adressbuch - [Adressbuch auswählen]");
        KVProg->FDataBase = LoginDBName;
        ASSERT_TRUE(module->DBOpen());
        EXPECT_EQ(Column("SELECT Bezeichnung FROM PGruppen"), QStringList{"Lieferanten"});
    }
    {
        SCOPED_TRACE("data sheet");
        TfrmDatenblatt sheet;
        ShowSheetOn(sheet, aid);
        sheet.dbOrt->setText("Bonn");
        relay->Arm(REQUEST_COMMITTRANS, LineRelay::Break::DropAnswer);
        host.Expect("TaskDialog", Question(Button(1)));
        host.Expect("TaskDialog",
                    adviceIs("Bitte prüfen Sie die Adresse „A001“, wenn Sie das Adressbuch wieder öffnen."));
        EXPECT_FALSE(sheet.SaveAddress());
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_FALSE(KVProg->DBOpen);
        EXPECT_FALSE(sheet.isVisible());
        KVProg->FDataBase = LoginDBName;
        ASSERT_TRUE(module->DBOpen());
        EXPECT_EQ(ValueOf("Ort", aid), "Bonn");
    }
    EXPECT_EQ(relay->Breaks(), 2);
}

// Printing and the group manager after the line was cut and after a
// restart of the server: the one question, and after "Erneut versuchen"
// the preview shows the addresses and the manager's closing reads the
// groups on the new session. Before, the print said "Fehler beim Erstellen
// der Druckvorschau – Die Verbindung zum Datenbankserver wurde
// unterbrochen." and closing the manager showed that sentence alone.
TEST_F(ServerLineTest, PrintsAndTheGroupManagerAskTheQuestionAfterACutOrARestart)
{
    OpenBookWith(3);
    main->show();
    Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('Kunden')");
    const struct {
        const char* what;
        bool restart;
    } breaks[] = {{"line cut", false}, {"server restarted", true}};
    for (const auto& k : breaks) {
        SCOPED_TRACE(k.what);
        const int serverPort = port;
        const auto lineBreaks = [&] {
            if (!k.restart) {
                relay->CutAll();
                return;
            }
            StopServer(SIGKILL);
            ASSERT_TRUE(StartServer(serverPort));
        };
        // The address list printed.
        lineBreaks();
        host.Expect("TaskDialog", Question(Button(0)));
        host.Expect("TfrmPreviewFR", ScriptedDialogHost::Reject());
        RunPrintCommand([] { PrintAddressList("FR3_Adressenliste"); });
        EXPECT_EQ(host.Pending(), 0u);
        ASSERT_TRUE(KVProg->DBOpen);
        // The group manager opened, the line broken, the manager closed.
        main->btGruppenClick();
        ASSERT_NE(frmGruppen, nullptr);
        lineBreaks();
        host.Expect("TaskDialog", Question(Button(0)));
        frmGruppen->btnClose->click();
        EXPECT_EQ(host.Pending(), 0u);
        ASSERT_TRUE(KVProg->DBOpen);
        EXPECT_EQ(main->cbAuswahlGruppe->findText("Kunden"), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(frmGruppen, nullptr);
        EXPECT_EQ(ListIDs(), (QStringList{"A000", "A001", "A002"}));
    }
}

// The book closed from the data sheet's question, with the server back
// meanwhile: the main window shows the closed state. Before, the list was
// read again after the sheet (an address had been saved) and connected the
// closed book anew: "Adressbuch - []", the "Kategorie / Gruppe" row and
// the old count.
TEST_F(ServerLineTest, TheMainWindowShowsTheClosedStateAfterTheSheetsQuestionClosedTheBook)
{
    OpenBookWith(3);
    main->show();
    ASSERT_TRUE(main->dbgDatenModel->SetCurrentRow(1));
    const int serverPort = port;
    host.Expect("TfrmDatenblatt", [&](QDialog& d) {
        auto& sheet = As<TfrmDatenblatt>(d);
        sheet.dbOrt->setText("Bonn");
        EXPECT_TRUE(sheet.SaveAddress());
        StopServer(SIGKILL);
        sheet.dbOrt->setText("Köln");
        EXPECT_FALSE(sheet.SaveAddress());
        return sheet.result();
    });
    host.Expect("TaskDialog", Question(Button(1), [&] { ASSERT_TRUE(StartServer(serverPort)); }));
    host.Expect("TaskDialog", Button(0));   // "Eingaben gehen verloren": close all the same
    main->btDatenClick();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_FALSE(module->ListOpen());
    EXPECT_EQ(main->windowTitle(), "Adressbuch - [Adressbuch auswählen]");
    EXPECT_FALSE(main->pnTitle->isVisible());
    EXPECT_EQ(main->pgc->currentWidget(), main->tbsStart);
    kvx::test::ScreenshotIfAsked(*main, "line-sheet-closed-book");
}


// The selection-list editor ("Notenkürzel bearbeiten") with four entries
// typed and the line cut at the second entry's insert: the question, and
// after "Erneut versuchen" the list is saved whole on the new session, each
// entry once, and the editor closes. Before, the insert's error was
// dropped: entries 1, 3 and 4 were stored, the second was missing, and the
// editor closed without a word.
TEST_F(ServerLineTest, TheSelectionListEditorStoresTheWholeListWhenTheLineBreaksAtAnInsert)
{
    OpenBookWith(1);
    const QStringList codes{"1", "2", "3", "4"};
    host.Expect("TfrmDLGAuswahldatenDBEdit", ScriptedDialogHost::Inspect(
                                                 [&](QDialog& dialog) {
                                                     auto& d = dynamic_cast<TfrmDLGAuswahldatenDBEdit&>(dialog);
                                                     for (int i = 0; i < codes.size(); ++i) {
                                                         d.sgDaten->setCurrentCell(d.sgDaten->rowCount() - 1, 1);
                                                         if (i > 0)
                                                             d.btPlusClick();
                                                         d.sgDaten->item(i, 1)->setText(codes[i]);
                                                         d.sgDaten->item(i, 2)->setText("Note " + codes[i]);
                                                     }
                                                     // The save's statements: the list read for the check,
                                                     // the delete, the first entry's insert, the second's.
                                                     relay->Arm(REQUEST_EXECUTESTMT, LineRelay::Break::CutRequest, 4);
                                                 },
                                                 ScriptedDialogHost::ClickButton("btSchliessen")));
    host.Expect("TaskDialog", Question(ScriptedDialogHost::PressKey(Qt::Key_Return)));
    KVOptions->DLGAuswahldatenEdit("NKZ", "Notenkürzel");
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(relay->Breaks(), 1);
    ASSERT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(Column("SELECT Name, \"Pos\" FROM Einstellungen WHERE Kategorie = 'NKZ' ORDER BY \"Pos\""), codes);
}

// A changed address whose commit's answer is lost, and another user who
// changes another field of it while the question shows: after "Erneut
// versuchen" the user is told that the own change is stored and asked
// about the other user's field alone. Before, the own field was named as
// the other user's ("Geänderte Felder: „Ortsteil“, „Telefon 1“") and the
// question said that "Abbrechen" stored nothing.
TEST_F(ServerLineTest, AnOwnChangeStoredBeforeAnotherUsersIsToldAsStoredNotAsHis)
{
    OpenBookWith(2);
    const int aid = AIDOf("A001");
    TfrmDatenblatt sheet;
    ShowSheetOn(sheet, aid);
    sheet.dbOrtsteil->setText("Neustadt");
    relay->Arm(REQUEST_COMMITTRANS, LineRelay::Break::DropAnswer);
    host.Expect("TaskDialog",
                Question(ScriptedDialogHost::PressKey(Qt::Key_Return), [&] {
                    OtherUserRuns("UPDATE Adressen SET Telefon1 = '0228 1234' WHERE AID = " + QString::number(aid));
                }));
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                      EXPECT_EQ(task.Instruction(), "Von einem anderen Benutzer geändert");
                                      const QString text = task.Content();
                                      EXPECT_TRUE(text.startsWith("Die Adresse „A001“ ist gespeichert:"))
                                          << text.toStdString();
                                      EXPECT_TRUE(text.contains("Geänderte Felder: „Telefon 1“<br>")) << text.toStdString();
                                      EXPECT_FALSE(text.contains("Ortsteil")) << text.toStdString();
                                      EXPECT_FALSE(text.contains("„Abbrechen“ speichert nichts;")) << text.toStdString();
                                      kvx::test::ScreenshotIfAsked(d, "line-own-change-stored");
                                  },
                                  Button(0)));   // "Neu laden"
    EXPECT_TRUE(sheet.SaveAddress());
    EXPECT_EQ(host.Pending(), 0u);
    ASSERT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(ValueOf("Ortsteil", aid), "Neustadt");
    EXPECT_EQ(ValueOf("Telefon1", aid), "0228 1234");
    EXPECT_EQ(sheet.dbOrtsteil->text(), "Neustadt");
    EXPECT_EQ(sheet.KontaktCell(0), "0228 1234");
    EXPECT_FALSE(sheet.FDataChanged);
}

// A new group whose commit's answer is lost, and another user who changes
// it while the question shows: the read-back finds the new key holding
// other values than the save wrote, which cannot tell whether this save
// made the row. The user is told that it is uncertain and what to check;
// the dialog keeps the typed name, and nothing is saved a second time.
// Before, "not as written" was taken for "not stored" and the group was
// stored again.
TEST_F(ServerLineTest, ANewRowChangedBeforeItsReadBackIsToldAsUncertainAndNotSavedAgain)
{
    OpenBookWith(1);
    relay->Arm(REQUEST_COMMITTRANS, LineRelay::Break::DropAnswer);
    host.Expect("TfrmGruppe_Daten", [](QDialog& d) {
        As<TfrmGruppe_Daten>(d).eBezeichnung->setText("Lieferanten");
        return int(QDialog::Accepted);
    });
    host.Expect("TaskDialog", Question(ScriptedDialogHost::PressKey(Qt::Key_Return), [this] {
                    OtherUserRuns("UPDATE PGruppen SET Bemerkung = 'von nebenan' WHERE Bezeichnung = 'Lieferanten'");
                }));
    host.Expect("TaskDialog", Told("Änderung nicht bestätigt",
                                   "Bitte prüfen Sie die Gruppe „Lieferanten“ und wiederholen Sie gegebenenfalls "
                                   "Ihre Änderung.",
                                   "line-change-uncertain-read-back"));
    host.Expect("TfrmGruppe_Daten", [](QDialog& d) {
        EXPECT_EQ(As<TfrmGruppe_Daten>(d).eBezeichnung->text(), "Lieferanten");
        return int(QDialog::Rejected);
    });
    TfrmGruppe_Daten dialog(main.get());
    EXPECT_EQ(dialog.Execute(-1), -1);
    EXPECT_EQ(host.Pending(), 0u);
    ASSERT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(Column("SELECT Bemerkung FROM PGruppen"), QStringList{"von nebenan"});
}
