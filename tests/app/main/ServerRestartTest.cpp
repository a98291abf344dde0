// A network book whose server is killed (kill -9) while the main window
// shows its list: paging and the list's query ask the one German question
// of the data module; "Erneut versuchen" goes on with a new server session
// on a server started again on the same port and folder (the list with
// real rows, on the same address), "Adressbuch schließen" closes the book
// as choosing none does; the data sheet pages on or closes with the book.
// The server runs as a child process on loopback. A long sort of such a
// list shows the server's progress and is stopped through it.
#include "addresses/sheet/fDatenblatt.h"
#include "app/main/fmain.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteAdmin.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/ui/dialogs/ProgressBox.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/app/BookServer.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/ServerAdmin.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>

#include <csignal>
#include <memory>

using kvx::test::AddressBookTest;
using kvx::test::DaemonProcess;
using ui::ScriptedDialogHost;

namespace {

struct ServerRestartTest : AddressBookTest {
    kvx::test::TempDir serverFolder;
    std::unique_ptr<DaemonProcess> server;
    std::unique_ptr<TfrmMain> main;
    int port = 0;

    void TearDown() override
    {
        main.reset();
        AddressBookTest::TearDown();
        server.reset();
    }

    // kvx-dbserver on `mainPort` (0: an ephemeral one) over the same
    // folder and configuration each time; the first start adds the
    // database "Zentrale" and the user "anna" with every right on it.
    bool StartServer(int mainPort) { return kvx::test::StartBookServer(serverFolder, server, mainPort, port); }
    void KillServer()
    {
        server->Signal(SIGKILL);
        server->Wait();
    }
    // The book "Zentrale" on the server with the stored login values, and
    // the main window over its list of `count` addresses "A000", "A001" ...
    void OpenBookWith(int count)
    {
        ASSERT_TRUE(StartServer(0));
        LoginDBSessionTyp = "R";
        LoginDBServer = "127.0.0.1";
        LoginDBServerPort = port;
        LoginDBName = "Zentrale";
        LoginDBUser = "anna";
        LoginDBPassword = "anna-kennwort";
        KVProg->FDataBase = LoginDBName;
        main = std::make_unique<TfrmMain>();
        ASSERT_TRUE(module->DBOpen());
        for (int i = 0; i < count; ++i)
            Run(QString("INSERT INTO Adressen (ID, Ort) VALUES ('%1', 'Ort %2')").arg(Designation(i)).arg(i));
        module->DataSelect();
        main->UpdateMainView();
    }
    static QString Designation(int i) { return QString("A%1").arg(i, 3, 10, QChar('0')); }
    QString GridText(int row) const
    {
        return main->dbgDatenModel->data(main->dbgDatenModel->index(row, 1), Qt::DisplayRole).toString();
    }
    int CurrentAID() const
    {
        data::TDataSet* list = module->ListDataSet();
        return list->Active() && !list->IsEmpty() ? list->FieldByName("AID")->AsInteger() : -1;
    }
    // The question of the lost server: its title, its two buttons, German
    // text naming the server and no engine text; `before` runs first (it
    // may start the server again), then `button` (0 or 1) is chosen.
    ScriptedDialogHost::Answer Question(int button, std::function<void()> before = {})
    {
        const int serverPort = port;
        return [=](QDialog& d) {
            auto& task = dynamic_cast<ui::TaskDialog&>(d);
            EXPECT_EQ(task.Instruction(), "Keine Verbindung zum Datenbankserver");
            EXPECT_EQ(task.ButtonCaptions(), (QStringList{"Erneut versuchen", "Adressbuch schließen"}));
            const QString text = task.Content();
            // What happened, true whether the server is down or was
            // restarted meanwhile.
            EXPECT_TRUE(text.contains("Die Verbindung zum Datenbankserver <b>127.0.0.1:" +
                                      QString::number(serverPort) + "</b> wurde unterbrochen"))
                << text.toStdString();
            EXPECT_TRUE(text.contains("neu gestartet")) << text.toStdString();
            EXPECT_FALSE(text.contains("nicht erreichbar")) << text.toStdString();
            EXPECT_TRUE(text.contains("127.0.0.1:" + QString::number(serverPort))) << text.toStdString();
            EXPECT_TRUE(text.contains("Zentrale")) << text.toStdString();
            for (const char* engineText : {"QUELDA", "Error", "connection", "1127", "1128"})
                EXPECT_FALSE(text.contains(engineText)) << engineText;
            kvx::test::ScreenshotIfAsked(d, "server-restart-question");
            if (before)
                before();
            return ui::TaskDialog::FirstCustomButton + button;
        };
    }
};

} // namespace

TEST_F(ServerRestartTest, PagingAsksAndGoesOnWithANewSessionWhenTheServerIsBack)
{
    constexpr int count = 150;   // more than two pages of the grid
    OpenBookWith(count);
    auto& model = *main->dbgDatenModel;
    ASSERT_EQ(model.rowCount(), count);
    EXPECT_EQ(GridText(0), "A000");
    ASSERT_TRUE(model.SetCurrentRow(99));
    const int aid = CurrentAID();
    ASSERT_GT(aid, 0);

    KillServer();
    // Asked while the server is still down: asked again; then the server
    // is started on the same port and folder, and the retry goes on.
    const int serverPort = port;
    host.Expect("TaskDialog", Question(0));
    host.Expect("TaskDialog", Question(0, [this, serverPort] { ASSERT_TRUE(StartServer(serverPort)); }));
    // A page the grid has not read yet: nothing is shown for it, the
    // question comes from the event loop.
    EXPECT_FALSE(model.data(model.index(130, 1), Qt::DisplayRole).isValid());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(host.Pending(), 0u);

    ASSERT_TRUE(KVProg->DBOpen);
    ASSERT_TRUE(module->ListOpen());
    EXPECT_EQ(KVProg->FDataBase, "Zentrale");
    ASSERT_EQ(model.rowCount(), count);
    for (int row = 0; row < count; ++row)
        ASSERT_EQ(GridText(row), Designation(row)) << row;
    EXPECT_EQ(CurrentAID(), aid);
    EXPECT_EQ(main->dbgDaten->currentIndex().row(), 99);
    kvx::test::ScreenshotIfAsked(*main, "server-restart-list");
    EXPECT_TRUE(main->StatusBar->Text(1).contains("150")) << main->StatusBar->Text(1).toStdString();
    // The new session writes as well.
    EXPECT_GT(AddAddress("Neu", "10115", "Berlin"), 0);
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen"), count + 1);
}

// A tick while the server is gone asks the question; once the server is
// back the list comes back and the tick is set on its address, as the
// question promises ("Noch nicht gespeicherte Eingaben bleiben erhalten").
TEST_F(ServerRestartTest, TickingAMarkAsksAndSetsItOnceTheServerIsBack)
{
    OpenBookWith(3);
    auto& model = *main->dbgDatenModel;
    ASSERT_EQ(GridText(1), "A001");
    const QModelIndex mark = model.index(1, 0);
    KillServer();
    const int serverPort = port;
    host.Expect("TaskDialog", Question(0, [this, serverPort] { ASSERT_TRUE(StartServer(serverPort)); }));
    EXPECT_TRUE(model.setData(mark, Qt::Checked, Qt::CheckStateRole));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(host.Pending(), 0u);
    ASSERT_TRUE(module->ListOpen());
    ASSERT_EQ(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(GridText(row), Designation(row));
    EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = TRUE"), QStringList{"A001"});
    EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

// A server restarted while the book was open: the next step that meets
// the lost session asks (the server is up again) and goes on.
TEST_F(ServerRestartTest, AfterARestartTheQuestionSaysSoAndTheRetryGoesOn)
{
    OpenBookWith(3);
    ASSERT_EQ(main->dbgDatenModel->rowCount(), 3);
    KillServer();
    const int serverPort = port;
    ASSERT_TRUE(StartServer(serverPort));
    host.Expect("TaskDialog", Question(0));
    module->DataSelect();
    EXPECT_EQ(host.Pending(), 0u);
    ASSERT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(ListIDs(), (QStringList{"A000", "A001", "A002"}));
}

TEST_F(ServerRestartTest, AQueryAsksAndClosingClosesTheBookAsChoosingNone)
{
    OpenBookWith(3);
    ASSERT_EQ(main->dbgDatenModel->rowCount(), 3);
    KillServer();
    host.Expect("TaskDialog", Question(1));
    // The list's query, as a new order or filter runs it.
    module->DataSelect();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_FALSE(module->ListOpen());
    EXPECT_TRUE(KVProg->FDataBase.isEmpty());
    EXPECT_EQ(main->windowTitle(), "Adressbuch - [Adressbuch auswählen]");
    EXPECT_EQ(main->pgc->currentWidget(), main->tbsStart);
    EXPECT_EQ(main->dbgDatenModel->rowCount(), 0);

    // The server back: the book opens again as it would from the start.
    const int serverPort = port;
    ASSERT_TRUE(StartServer(serverPort));
    KVProg->FDataBase = LoginDBName;
    ASSERT_TRUE(module->DBOpen());
    EXPECT_EQ(ListIDs(), (QStringList{"A000", "A001", "A002"}));
}

TEST_F(ServerRestartTest, TheSheetPagesOnAfterTheRetryAndClosesWithTheBook)
{
    OpenBookWith(4);
    data::TDataSet& list = *module->ListDataSet();
    list.First();
    list.Next();
    const int second = CurrentAID();
    TfrmDatenblatt sheet;
    sheet.FDataSet = &list;
    sheet.FPID = second;
    sheet.LoadAddress();
    sheet.show();
    ASSERT_EQ(sheet.dbBezeichnung->text(), "A001");

    KillServer();
    const int serverPort = port;
    host.Expect("TaskDialog", Question(0, [this, serverPort] { ASSERT_TRUE(StartServer(serverPort)); }));
    sheet.btNext->click();
    EXPECT_EQ(host.Pending(), 0u);
    // Back on the address it showed, with what it showed; paging goes on.
    ASSERT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.FPID, second);
    EXPECT_EQ(sheet.dbBezeichnung->text(), "A001");
    EXPECT_EQ(CurrentAID(), second);
    sheet.btNext->click();
    EXPECT_EQ(sheet.dbBezeichnung->text(), "A002");

    // Gone again, and the user closes the book: the sheet closes with it.
    KillServer();
    host.Expect("TaskDialog", Question(1));
    sheet.btPrior->click();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_FALSE(module->ListOpen());
}

// The sort by town of a network book: the server reports its progress to
// the box, and "Abbrechen" stops the statement on the server; the list then
// shows in the order it had. Without a stop the list is sorted by town.
TEST_F(ServerRestartTest, ANetworkBookSortShowsTheServersProgressAndStopsThere)
{
    OpenBookWith(12);
    main->show();
    ui::ProgressBox::ShowAfterMs = 0;
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "to its end");
        KVProg->DBIndex = "Bezeichnung";
        module->DataSelect();
        main->UpdateMainView();
        int seen = 0;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<ui::ProgressBox*>(w); box && box->isVisible()) {
                    watch.stop();
                    ++seen;
                    EXPECT_EQ(box->lbText->text(), "Die Adressliste wird nach Ort sortiert");
                    if (stop)
                        box->btAbbrechen->click();
                    return;
                }
        });
        watch.start();
        main->pmnuSortIDClick("Ort");
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(KVProg->DBIndex, stop ? "Bezeichnung" : "Ort");
        EXPECT_EQ(main->dbgDatenModel->rowCount(), 12);
        // "Ort 10" comes before "Ort 2" by town; by designation "A002".
        EXPECT_EQ(GridText(2), stop ? "A002" : "A010");
        EXPECT_FALSE(ui::HourGlassShown());
    }
    ui::ProgressBox::ShowAfterMs = 500;
}
