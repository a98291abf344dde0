// Two users of one address book on kvx-dbserver: the server runs as a child
// process on loopback, each program logs in through the selection and
// server login dialogs, and both add, edit, list and delete addresses
// while the other has the book open (the colleague in a process of its
// own); a save through the data sheet; a data sheet that keeps the change
// the other user saved; a server with a key of its own and what a user is
// told when the login is refused; marks on the live list, also of an
// address another user deleted; a user who may only read.
#include "addresses/groups/fGruppe_Daten.h"
#include "addresses/sheet/fDatenblatt.h"
#include "app/main/fmain.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteAdmin.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "program/data/Data.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/KVKontakte.h"
#include "program/data/KVDB.h"
#include "program/dialogs/fDBSelect.h"
#include "program/dialogs/fKVDBSQL.h"
#include "program/dialogs/fKVDBServerLoginDaten.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/app/EditBookFixture.h"
#include "tests/app/FolderState.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/ServerAdmin.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QDir>
#include <QDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QLabel>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <memory>

using kvx::test::AddressBookTest;
using kvx::test::ChildProcess;
using kvx::test::DaemonProcess;
using ui::ScriptedDialogHost;

namespace {

struct NetworkBookTest : AddressBookTest {
    kvx::test::TempDir serverFolder;
    std::unique_ptr<DaemonProcess> server;
    int port = 0;
    int adminPort = 0;

    // kvx-dbserver with the database "Zentrale" and the users "anna" and
    // "ben", each with every right on it; with a key of its own and further
    // settings when given.
    void StartServer(const std::string& key = {}, const std::string& settings = {})
    {
        const std::string conf = serverFolder.file("kvx.conf");
        kvx::test::writeFile(conf, "name = Zentrale\n"
                                   "main_address = 127.0.0.1\n"
                                   "main_port = 0\n"
                                   "admin_address = 127.0.0.1\n"
                                   "admin_port = 0\n"
                                   "encrypted_only = no\n"
                                   "config_file = " + serverFolder.file("server.scf") + "\n"
                                   "log_file = " + serverFolder.file("server.log") + "\n" +
                                   (key.empty() ? std::string() : "encryption_password = " + key + "\n") +
                                   settings);
        QDir().mkpath(QString::fromStdString(serverFolder.file("zentrale")));
        server = std::make_unique<DaemonProcess>(conf);
        ASSERT_TRUE(server->Ports(port, adminPort));

        kvx::test::WithServerAdmin(
            adminPort,
            [&](TQUELDARemoteAdmin& admin) {
                admin.AddRemoteDatabase("Zentrale", "Adressbuch im Netz", serverFolder.file("zentrale"));
                for (const char* user : {"anna", "ben"}) {
                    admin.AddRemoteUser(user, std::string(user) + "-kennwort", "", false, 10);
                    admin.AddRemoteDatabaseUser("Zentrale", user, 0x7FFFFFFF);
                }
            },
            rtl::Utf8ToWin1252(key));   // the engine's code page
    }

    // "Adressbuch auswählen": "Netzwerk", "Einstellungen" with the server's
    // address, the book and the user, then "OK". True when the book opened.
    // The prompts queued by alsoExpect come after the two dialogs.
    bool OpenThroughDialogs(const QString& user, const QString& key = {},
                            const std::function<void()>& alsoExpect = {})
    {
        const int serverPort = port;
        host.Expect("TfrmDBSelect", [](QDialog& d) {
            auto& s = As<TfrmDBSelect>(d);
            s.btNetzwerk->click();
            s.btEinstellungen->click();
            s.btOKNetzwerk->click();
            return s.result();
        });
        host.Expect("TfrmKVDBServerLoginDaten", [=](QDialog& d) {
            auto& l = As<TfrmKVDBServerLoginDaten>(d);
            l.eDBServerAdress->setText("127.0.0.1");
            l.eDBServerPort->setText(QString::number(serverPort));
            l.eDBDatabaseName->setText("Zentrale");
            l.eDBUserName->setText(user);
            l.eDBPassword->setText(user + "-kennwort");
            l.eDBServerKey->setText(key);
            return ScriptedDialogHost::ClickButton("btSpeichern")(d);
        });
        if (alsoExpect)
            alsoExpect();
        module->DBSelect();
        return KVProg->DBOpen && module->GetSessionTyp() == "R";
    }

    // The main window, made as the program makes it before any book opens
    // (it reads the program's settings), on the data folder of the test.
    std::unique_ptr<TfrmMain> MainWindow()
    {
        auto main = std::make_unique<TfrmMain>();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        return main;
    }
    // The open book's list in the main window, as the program shows it.
    void ShowBook(TfrmMain& main)
    {
        module->DataSelect();
        main.FillSelectionLists();
        main.UpdateMainView();
    }
    // The grid's row of an address (-1: not shown), and its tick.
    static int GridRow(const TfrmMain& main, const QString& id)
    {
        ui::DataSetModel& model = *main.dbgDatenModel;
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.data(model.index(r, 1), Qt::DisplayRole).toString() == id)
                return r;
        return -1;
    }
    static int GridTick(const TfrmMain& main, int row)
    {
        return main.dbgDatenModel->data(main.dbgDatenModel->index(row, 0), Qt::CheckStateRole).toInt();
    }
};

} // namespace

TEST_F(NetworkBookTest, TwoUsersWorkOnOneBookThroughTheServer)
{
    StartServer();
    ASSERT_GT(port, 0);

    // Ben opens the new book first (its tables are made then), adds an
    // address and keeps the book open; later he sees Anna's address, edits
    // his own and deletes one of hers.
    ChildProcess ben(
        [this]() -> char {
            if (!OpenThroughDialogs("ben") || !module->ListOpen())
                return 'x';
            AddAddress("Kollege", "20095", "Hamburg");
            return 'o';
        },
        [this] {
            module->DataSelect();
            if (IntOf("SELECT COUNT(*) FROM Adressen WHERE ID = 'Ich'") != 1)
                ::_exit(3);
            Run("UPDATE Adressen SET Ort = 'Altona' WHERE ID = 'Kollege'");
            Run("DELETE FROM Adressen WHERE ID = 'Meier'");
            if (!module->DBDisconnect())
                ::_exit(4);
        });
    ASSERT_EQ(ben.Report(), 'o');

    // Anna opens it while Ben has it open.
    ASSERT_TRUE(OpenThroughDialogs("anna"));
    EXPECT_EQ(LoginDBUser, "anna");
    EXPECT_EQ(KVProg->FDataBase, "Zentrale");
    ASSERT_TRUE(module->ListOpen());
    EXPECT_EQ(ListIDs(), QStringList{"Kollege"});
    AddAddress("Ich", "53111", "Bonn");
    AddAddress("Meier", "50667", "Köln");

    EXPECT_TRUE(ben.Finish());
    module->DataSelect();
    EXPECT_EQ(ListIDs(), (QStringList{"Ich", "Kollege"}));
    EXPECT_EQ(Column("SELECT Ort FROM Adressen WHERE ID = 'Kollege'"), QStringList{"Altona"});
    EXPECT_TRUE(module->DBDisconnect());

    // The server ran the whole time and stops cleanly.
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
    const std::string errors = server->Errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
}

// A change saved through the data sheet on a network book: stored, no
// message, and the saving user's own list stands on the address with the
// new Ort (the list's Locate by the key column after the refresh).
TEST_F(NetworkBookTest, TheSheetSavesAChangeAndTheOwnListShowsIt)
{
    StartServer();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(OpenThroughDialogs("anna"));
    AddAddress("Ich", "53111", "Bonn");
    const int aid = AddAddress("Meier", "50667", "Köln");
    AddAddress("Zoller", "80331", "München");
    module->DataSelect();

    TfrmDatenblatt sheet;
    sheet.FDataSet = module->ListDataSet();
    sheet.FPID = aid;
    sheet.LoadAddress();
    sheet.show();
    ASSERT_EQ(sheet.dbOrt->text(), "Köln");
    sheet.dbName1->setText("Meier & Söhne");
    sheet.dbOrt->setText("Deutz");
    // An unexpected prompt (the message of a failed list update) fails here.
    EXPECT_TRUE(sheet.SaveAddress());
    EXPECT_EQ(Column("SELECT Ort FROM Adressen WHERE ID = 'Meier'"), QStringList{"Deutz"});
    data::TDataSet& list = *module->ListDataSet();
    EXPECT_EQ(list.FieldByName("AID")->AsInteger(), aid);
    EXPECT_EQ(QString::fromStdString(list.FieldByName("Ort")->AsString()), "Deutz");
    // The sheet shows the stored address after the save.
    EXPECT_EQ(sheet.dbOrt->text(), "Deutz");
    sheet.close();
    EXPECT_TRUE(module->DBDisconnect());
}

// A server with a key of its own: the login with that key (from the server
// login dialog) opens the book; without it or with another key the user is
// told in German what to do, never "Operation aborted". Also as an office
// server is set up: encrypted clients only, salted logins only.
TEST_F(NetworkBookTest, TheServersOwnKeyOpensTheBookAndAnotherOneIsToldInGerman)
{
    struct Try {
        QString key;
        const char* told;  // nullptr: the book opens
    };
    struct {
        const char* settings;
        std::vector<Try> tries;
    } servers[] = {
        // Another key is refused as a wrong password is: the server's
        // answer does not tell which of them was wrong.
        {"",
         {{"", "Zugangsdaten ungültig"}, {"Büro-2028", "Zugangsdaten ungültig"}, {"Büro-2027", nullptr}}},
        {"encrypted_only = yes\nplain_logins = no\n",
         {{"", "nimmt nur verschlüsselte Verbindungen an"}, {"Büro-2028", "Zugangsdaten ungültig"},
          {"Büro-2027", nullptr}}},
    };
    for (const auto& s : servers) {
        SCOPED_TRACE(s.settings);
        StartServer("Büro-2027", s.settings);
        ASSERT_GT(port, 0);
        for (const Try& t : s.tries) {
            SCOPED_TRACE(t.key.toStdString());
            const auto expectTold = [&] {
                if (t.told == nullptr)
                    return;
                const QString told = QString::fromUtf8(t.told);
                host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                              [told](QDialog& d) {
                                                  auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                                  EXPECT_EQ(task.Instruction(), "Datenbankfehler DBC 1");
                                                  const QString text = task.Content();
                                                  EXPECT_TRUE(text.contains(told)) << text.toStdString();
                                                  EXPECT_TRUE(text.contains("Schlüssel des Servers"))
                                                      << text.toStdString();
                                                  EXPECT_FALSE(text.contains("aborted")) << text.toStdString();
                                                  kvx::test::ScreenshotIfAsked(d, "server-key-refused");
                                              },
                                              ScriptedDialogHost::Accept()));
            };
            EXPECT_EQ(OpenThroughDialogs("anna", t.key, expectTold), t.told == nullptr);
            EXPECT_EQ(LoginDBServerKey, t.key);
            if (t.told == nullptr) {
                ASSERT_TRUE(module->ListOpen());
                AddAddress("Ich", "53111", "Bonn");
                module->DataSelect();
                EXPECT_EQ(ListIDs(), QStringList{"Ich"});
                Run("DELETE FROM Adressen");
                EXPECT_TRUE(module->DBDisconnect());
            }
        }
        server->Signal(SIGTERM);
        EXPECT_EQ(server->Wait(), 0);
        server.reset();
        for (const char* made : {"server.scf", "server.scb", "zentrale"})
            std::filesystem::remove_all(serverFolder.file(made));
    }
}

// A server that refuses the client's address (as it refuses every address
// but loopback while it runs on its built-in key) answers 11283: the user is
// told in German what to do.
TEST_F(NetworkBookTest, ARefusedAddressIsToldInGermanWithWhatToDo)
{
    StartServer();
    ASSERT_GT(port, 0);
    kvx::test::WithServerAdmin(adminPort, [](TQUELDARemoteAdmin& admin) {
        TQUELDAServerConfig config;
        admin.GetRemoteConfig(config);
        config.BlockedAddresses = {"127.0.0.1"};
        admin.ModifyRemoteConfig(config);
    });
    EXPECT_FALSE(OpenThroughDialogs("anna", {}, [this] {
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                      [](QDialog& d) {
                                          auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                          EXPECT_EQ(task.Instruction(), "Datenbankfehler DBC 1");
                                          const QString text = task.Content();
                                          EXPECT_TRUE(text.contains("nimmt von diesem Rechner keine Verbindung an"))
                                              << text.toStdString();
                                          EXPECT_TRUE(text.contains("Administrator nach dem Schlüssel des Servers"))
                                              << text.toStdString();
                                          EXPECT_TRUE(text.contains("\"Zugangsdaten\"")) << text.toStdString();
                                      },
                                      ScriptedDialogHost::Accept()));
    }));
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

TEST_F(NetworkBookTest, DataSheetKeepsTheChangeOfTheOtherUser)
{
    StartServer();
    ASSERT_GT(port, 0);

    // Ben stores the address first; later, while Anna has it open in her
    // data sheet, he saves a new district.
    ChildProcess ben(
        [this]() -> char {
            if (!OpenThroughDialogs("ben"))
                return 'x';
            AddAddress("Muster", "53111", "Bonn");
            Run("UPDATE Adressen SET Name1='Max', Strasse='Alte Straße', Ortsteil='Altstadt'");
            return 'o';
        },
        [this] {
            Run("UPDATE Adressen SET Ortsteil='Ben-Viertel'");
            if (!module->DBDisconnect())
                ::_exit(4);
        });
    ASSERT_EQ(ben.Report(), 'o');
    ASSERT_TRUE(OpenThroughDialogs("anna"));
    const int aid = IntOf("SELECT AID FROM Adressen WHERE ID='Muster'");

    // Anna's sheet on the address; she changes the street after Ben saved.
    KVKontakt = std::make_unique<TKVKontakt>();
    KVAdresse = std::make_unique<TKVAdresse>();
    {
        TfrmDatenblatt sheet;
        sheet.FDataSet = module->ListDataSet();
        sheet.FPID = aid;
        sheet.LoadAddress();
        ASSERT_EQ(sheet.dbOrtsteil->text(), "Altstadt");
        ASSERT_TRUE(ben.Finish());
        sheet.dbStrasse->setText("Neue Straße");
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                      [](QDialog& d) {
                                          auto& t = dynamic_cast<ui::TaskDialog&>(d);
                                          EXPECT_EQ(t.Instruction(), "Von einem anderen Benutzer geändert");
                                          EXPECT_TRUE(t.Content().contains("Geänderte Felder: „Ortsteil“<br>"))
                                              << t.Content().toStdString();
                                      },
                                      [](QDialog&) { return ui::TaskDialog::FirstCustomButton; }));
        EXPECT_TRUE(sheet.SaveAddress());
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(sheet.dbOrtsteil->text(), "Ben-Viertel");
        EXPECT_EQ(sheet.dbStrasse->text(), "Alte Straße");
        // After the reload her next change saves without a question.
        sheet.dbStrasse->setText("Neue Straße");
        EXPECT_TRUE(sheet.SaveAddress());
    }
    EXPECT_EQ(Column("SELECT Strasse FROM Adressen"), QStringList{"Neue Straße"});
    EXPECT_EQ(Column("SELECT Ortsteil FROM Adressen"), QStringList{"Ben-Viertel"});
    KVAdresse.reset();
    KVKontakt.reset();
    EXPECT_TRUE(module->DBDisconnect());
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

// Marks on a network book's live list (ordered by the designation, the
// table's rows through its index), by the menu command and by the tick:
// each is stored with no message, and the list stands on the address with
// its new tick, between its neighbours. An address another user deleted
// meanwhile is told as deleted, never as damage: no address gets a mark for
// it, and the list then shows the book as it is stored.
TEST_F(NetworkBookTest, MarksOnTheLiveListAreStoredAndADeletedAddressIsToldAsDeleted)
{
    StartServer();
    ASSERT_GT(port, 0);
    // Ben deletes one address at a time while Anna's list still shows it,
    // each time in a process of his own that has the book open.
    const QStringList gone{"Weg 1", "Weg 2"};
    std::vector<std::unique_ptr<ChildProcess>> deletions;
    for (const QString& id : gone) {
        deletions.push_back(std::make_unique<ChildProcess>(
            [this]() -> char { return OpenThroughDialogs("ben") ? 'o' : 'x'; },
            [this, id] {
                Run("DELETE FROM Adressen WHERE ID = '" + id + "'");
                if (!module->DBDisconnect())
                    ::_exit(4);
            }));
        ASSERT_EQ(deletions.back()->Report(), 'o');
    }

    std::unique_ptr<TfrmMain> main = MainWindow();
    ASSERT_TRUE(OpenThroughDialogs("anna"));
    EXPECT_FALSE(KVProg->ReadOnly);
    const QStringList order{"Abel", "Meier", "Weg 1", "Weg 2", "Zander"};
    for (const QString& id : order)
        AddAddress(id, "53111", "Bonn");
    KVProg->DBIndex = "Bezeichnung";
    ShowBook(*main);
    ASSERT_TRUE(module->QYDaten->ResultIsLive());
    data::TDataSet& list = *module->ListDataSet();
    const auto current = [&list] { return QString::fromStdString(list.FieldByName("ID")->AsString()); };
    // The grid's row of an address becomes the current one; the menu
    // command or the tick on it.
    const auto select = [&](const QString& id) {
        const int row = GridRow(*main, id);
        ASSERT_GE(row, 0) << id.toStdString();
        ASSERT_TRUE(main->dbgDatenModel->SetCurrentRow(row));
        ui::SelectCurrentRow(*main->dbgDaten, *main->dbgDatenModel);
    };
    const auto turn = [&](const QString& id, bool tick, bool mark) {
        if (tick)
            main->dbgDatenModel->setData(main->dbgDatenModel->index(GridRow(*main, id), 0),
                                         mark ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        else
            main->acMarkDS->trigger();
    };
    const struct {
        const char* id;
        bool tick;
        bool mark;
        QStringList marked;   // the addresses marked in the book afterwards
    } steps[] = {
        {"Meier", false, true, {"Meier"}},
        {"Zander", true, true, {"Meier", "Zander"}},
        {"Meier", true, false, {"Zander"}},
        {"Zander", false, false, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.id) + (step.tick ? " tick" : " menu"));
        select(step.id);
        turn(step.id, step.tick, step.mark);
        // An unexpected message (the damage of before) fails in the host.
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True ORDER BY ID"), step.marked);
        // The grid ticks what the book holds, no more and no less.
        for (const QString& id : order)
            EXPECT_EQ(GridTick(*main, GridRow(*main, id)), int(step.marked.contains(id) ? Qt::Checked : Qt::Unchecked))
                << id.toStdString();
        // The list's cursor stands on the address, between its neighbours.
        EXPECT_EQ(current(), step.id);
        list.Prior();
        EXPECT_EQ(current(), order[order.indexOf(step.id) - 1]);
        list.Next();
        EXPECT_EQ(current(), step.id);
    }

    // "Weg 1" is the current address when Ben deletes it: the edit finds
    // it gone. "Weg 2" is ticked on its row after Ben deleted it: the list's
    // record at that place is "Zander" now, which must not be marked.
    for (std::size_t i = 0; i < deletions.size(); ++i) {
        const QString& id = gone[int(i)];
        const bool tick = i == 1;
        SCOPED_TRACE(id.toStdString() + (tick ? " tick" : " menu"));
        ASSERT_GE(GridRow(*main, id), 0);
        if (!tick)
            select(id);
        ASSERT_TRUE(deletions[i]->Finish());
        host.Expect("TaskDialog",
                    ScriptedDialogHost::Inspect(
                        [id](QDialog& d) {
                            auto& task = dynamic_cast<ui::TaskDialog&>(d);
                            EXPECT_EQ(task.Instruction(), "Von einem anderen Benutzer gelöscht");
                            EXPECT_EQ(task.Content(), "Die Adresse „" + id +
                                                          "“ wurde inzwischen von einem anderen Benutzer "
                                                          "gelöscht.<br><br>Die Adressliste wird jetzt aktualisiert.");
                            kvx::test::ScreenshotIfAsked(d, "mark-of-a-deleted-address");
                        },
                        ScriptedDialogHost::Accept()));
        turn(id, tick, true);
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True"), QStringList{});
        EXPECT_EQ(GridRow(*main, id), -1);
        EXPECT_FALSE(ListIDs().contains(id));
    }
    main.reset();
    EXPECT_TRUE(module->DBDisconnect());
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

// A user who may only read (the read right alone, or with the right to make
// tables) opens the book another user made: hint 120 is the only message,
// the list shows the addresses and sorts them, every command that changes
// the book is disabled and the mark column offers no tick, and nothing in
// the server's folder of the book is made or changed.
TEST_F(NetworkBookTest, AUserWhoMayOnlyReadOpensTheBookForReading)
{
    StartServer();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(OpenThroughDialogs("anna"));
    AddAddress("Meier", "50667", "Aachen", "Kunde", true);
    AddAddress("Abel", "53111", "Bonn");
    EXPECT_TRUE(module->DBDisconnect());
    const struct {
        const char* user;
        std::int32_t rights;
    } readers[] = {
        {"lea", 1 << 0},                // drRead
        {"lars", (1 << 0) | (1 << 4)},  // drRead, drCreate
    };
    kvx::test::WithServerAdmin(adminPort, [&](TQUELDARemoteAdmin& admin) {
        for (const auto& r : readers) {
            admin.AddRemoteUser(r.user, std::string(r.user) + "-kennwort", "", false, 10);
            admin.AddRemoteDatabaseUser("Zentrale", r.user, r.rights);
        }
    });
    const QString book = QString::fromStdString(serverFolder.file("zentrale"));
    const QStringList before = kvx::test::FolderState(book);

    for (const auto& r : readers) {
        SCOPED_TRACE(r.user);
        std::unique_ptr<TfrmMain> main = MainWindow();
        ASSERT_TRUE(OpenThroughDialogs(r.user, {}, [this] {
            // The server's rights are the cause, not a data folder of the
            // user's to be chosen under Datei>Datensicherung.
            host.Expect("TaskDialog",
                        ScriptedDialogHost::Inspect(
                            [](QDialog& d) {
                                const QString text = dynamic_cast<ui::TaskDialog&>(d).Content();
                                EXPECT_TRUE(text.contains("Der Datenbankserver lässt für dieses Adressbuch nur das "
                                                          "Lesen zu"))
                                    << text.toStdString();
                                EXPECT_FALSE(text.contains("Datensicherung")) << text.toStdString();
                                EXPECT_FALSE(text.contains("Datenordner")) << text.toStdString();
                                kvx::test::ScreenshotIfAsked(d, "network-reader-hint");
                            },
                            kvx::test::EditBookTest::Message("Datenbank schreibgeschützt (Hinweis 120)")));
        }));
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_TRUE(KVProg->ReadOnly);
        EXPECT_TRUE(module->DataBase()->ReadOnly());
        ShowBook(*main);
        EXPECT_EQ(ListIDs(), (QStringList{"Abel", "Meier"}));
        for (QWidget* w : std::initializer_list<QWidget*>{main->btDaten, main->btSuchen, main->btFilter,
                                                           main->btPrint, main->btExport})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        for (QWidget* w : std::initializer_list<QWidget*>{main->btGruppen, main->btOptions, main->btImport,
                                                           main->btAendern})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_FALSE(main->acMarkDS->isEnabled());
        EXPECT_FALSE(main->acMarkDelete->isEnabled());
        for (QAction* a : main->pmnuAendern->actions())
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        const QModelIndex meier = main->dbgDatenModel->index(GridRow(*main, "Meier"), 0);
        EXPECT_FALSE(main->dbgDatenModel->flags(meier) & Qt::ItemIsUserCheckable);
        EXPECT_FALSE(main->dbgDatenModel->setData(meier, Qt::Unchecked, Qt::CheckStateRole));
        main->pmnuSortIDClick("Ort");
        EXPECT_EQ(ListIDs(), (QStringList{"Meier", "Abel"}));
        EXPECT_EQ(host.Pending(), 0u);
        kvx::test::ScreenshotIfAsked(*main, QString("network-reader-") + r.user);
        main.reset();
        EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True"), QStringList{"Meier"});
        KVProg->DBIndex.clear();
        EXPECT_TRUE(module->DBDisconnect());
        EXPECT_EQ(kvx::test::FolderState(book), before);
    }
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

// "Markierung setzen/entfernen" turns the mark the user sees on the row,
// against what is stored: another user ticked an address that this user's
// list still shows unticked, and the command sets the mark (it stays set
// and the list shows it); another user removed a mark this list still
// shows, and the command removes it. Before, the command turned the stored
// mark, removing the other user's while the list showed no change.
TEST_F(NetworkBookTest, TheMenuMarkTurnsTheMarkTheUserSeesAgainstTheStoredOne)
{
    StartServer();
    ASSERT_GT(port, 0);
    const struct {
        const char* id;
        bool shown;        // the mark this user's list shows
        const char* other; // the other user's statement meanwhile
    } cases[] = {
        {"Meier", false, "UPDATE Adressen SET M0 = TRUE WHERE ID = 'Meier'"},
        {"Zander", true, "UPDATE Adressen SET M0 = FALSE WHERE ID = 'Zander'"},
    };
    std::vector<std::unique_ptr<ChildProcess>> others;
    for (const auto& c : cases) {
        const QString sql = c.other;
        others.push_back(std::make_unique<ChildProcess>(
            [this]() -> char { return OpenThroughDialogs("ben") ? 'o' : 'x'; },
            [this, sql] {
                Run(sql);
                if (!module->DBDisconnect())
                    ::_exit(4);
            }));
        ASSERT_EQ(others.back()->Report(), 'o');
    }
    std::unique_ptr<TfrmMain> main = MainWindow();
    ASSERT_TRUE(OpenThroughDialogs("anna"));
    AddAddress("Abel", "53111", "Bonn");
    AddAddress("Meier", "53111", "Bonn");
    AddAddress("Zander", "53111", "Bonn", {}, true);
    KVProg->DBIndex = "Bezeichnung";
    ShowBook(*main);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.id);
        const int row = GridRow(*main, c.id);
        ASSERT_GE(row, 0);
        ASSERT_EQ(GridTick(*main, row), int(c.shown ? Qt::Checked : Qt::Unchecked));
        ASSERT_TRUE(others[i]->Finish());
        // The list still shows what it read.
        ASSERT_EQ(GridTick(*main, row), int(c.shown ? Qt::Checked : Qt::Unchecked));
        ASSERT_TRUE(main->dbgDatenModel->SetCurrentRow(row));
        ui::SelectCurrentRow(*main->dbgDaten, *main->dbgDatenModel);
        main->acMarkDS->trigger();
        EXPECT_EQ(host.Pending(), 0u);
        const bool wanted = !c.shown;
        EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = TRUE AND ID = '" + QString(c.id) + "'"),
                  wanted ? 1 : 0);
        EXPECT_EQ(GridTick(*main, GridRow(*main, c.id)), int(wanted ? Qt::Checked : Qt::Unchecked));
    }
    EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = TRUE"), QStringList{"Meier"});
    main.reset();
    EXPECT_TRUE(module->DBDisconnect());
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

// A new group whose save meets another user's transaction (the server
// waits its lock time, here a second, for the lock): the user is told that
// the group was not saved and why, and the dialog shows again with the
// typed name; saved again once the other user is done, it is stored once.
// Before, the dialog closed with the name lost, and the message did not
// say that the group was not saved nor that another user was at work ("Eine
// Transaktion kann die Datenbank „Zentrale“ nicht sperren."). The other
// user is a session of this process, so that the windows can be looked at
// under X.
TEST_F(NetworkBookTest, AGroupWhoseSaveMeetsAnotherUsersLockKeepsItsName)
{
    StartServer({}, "lock_wait = 1\n");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(OpenThroughDialogs("anna"));
    TQUELDASession ben(nullptr);
    ben.SetSessionName("NetzwerkBen");
    ben.SetSessionType(stRemote);
    ben.SetRemoteAddress("127.0.0.1");
    ben.SetRemotePort(port);
    ben.SetRemoteUser("ben");
    ben.SetRemotePassword("ben-kennwort");
    ben.SetRemotePing(false);
    ben.Open();
    TQUELDADatabase bensBook(&ben);
    bensBook.SetDatabaseName("BensBuch");
    bensBook.SetRemoteDatabase("Zentrale");
    bensBook.SetSessionName("NetzwerkBen");
    bensBook.SetConnected(true);
    bensBook.StartTransaction();
    {
        TQUELDAQuery q(nullptr);
        q.SetSessionName("NetzwerkBen");
        q.SetDatabaseName("BensBuch");
        q.SetSQLText("INSERT INTO Adressen (ID) VALUES ('Ben')");
        q.ExecSQL();
    }
    host.Expect("TfrmGruppe_Daten", [](QDialog& d) {
        As<TfrmGruppe_Daten>(d).eBezeichnung->setText("Kunden");
        return int(QDialog::Accepted);
    });
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                      EXPECT_EQ(task.Instruction(), "Gruppe nicht gespeichert");
                                      const QString text = task.Content();
                                      EXPECT_TRUE(text.contains("Die Gruppe „Kunden“ wurde nicht gespeichert."))
                                          << text.toStdString();
                                      EXPECT_TRUE(text.contains("Ein anderer Benutzer ändert gerade Daten der "
                                                                "Datenbank „Zentrale“"))
                                          << text.toStdString();
                                      EXPECT_TRUE(text.contains("bleiben erhalten")) << text.toStdString();
                                      kvx::test::ScreenshotIfAsked(d, "group-not-saved");
                                  },
                                  ScriptedDialogHost::Accept()));
    host.Expect("TfrmGruppe_Daten", [&bensBook](QDialog& d) {
        EXPECT_EQ(As<TfrmGruppe_Daten>(d).eBezeichnung->text(), "Kunden");
        kvx::test::ScreenshotIfAsked(d, "group-kept");
        bensBook.Rollback();
        return int(QDialog::Accepted);
    });
    TfrmGruppe_Daten dialog(nullptr);
    dialog.Execute(-1);
    EXPECT_EQ(dialog.AktiveGruppeBZ, "Kunden");
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Column("SELECT Bezeichnung FROM PGruppen"), QStringList{"Kunden"});
    EXPECT_EQ(Column("SELECT ID FROM Adressen"), QStringList{});
    bensBook.SetConnected(false);
    ben.Close();
    EXPECT_TRUE(module->DBDisconnect());
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

// The SQL window on a network book: the columns the engine names itself
// head their column in German ("Expression", "Count Of AID", "Max Of PLZ"
// before), COUNT(*) is headed "Anzahl" (it counts rows; before "Anzahl von
// AID", named by the table's first column), a column of the user's own
// keeps its name, every heading shows whole (before "Mittelwert von AID"
// was cut), and one row is "1 Datensatz" (before "1 Datensätze"). An
// export to a file outside the database's folder is refused in German,
// naming the file (before in the engine's English).
TEST_F(NetworkBookTest, TheSqlWindowHeadsTheEnginesColumnsInGerman)
{
    StartServer();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(OpenThroughDialogs("anna"));
    AddAddress("Abel", "53111", "Bonn");
    AddAddress("Meier", "50667", "Köln");
    const struct {
        const char* sql;
        QStringList headings;
        const char* count;
    } cases[] = {
        {"SELECT COUNT(AID), MAX(PLZ), 1 + 2, MIN(Ort) AS Erster FROM Adressen",
         {"Anzahl von AID", "Max von PLZ", "Ausdruck", "Erster"}, "1 Datensatz"},
        {"SELECT SUM(AID), AVG(AID), COUNT(*), SUM(AID + 1), 'a', 'b' FROM Adressen",
         {"Summe von AID", "Mittelwert von AID", "Anzahl", "Summe von Ausdruck", "Ausdruck", "Ausdruck_1"},
         "1 Datensatz"},
        {"select count( * ), STDDEV(AID), count(*) as Zahl, COUNT(*)\nfrom Adressen;",
         {"Anzahl", "Standardabweichung von AID", "Zahl", "Anzahl_1"}, "1 Datensatz"},
        {"SELECT ID, PLZ FROM Adressen", {"ID", "PLZ"}, "2 Datensätze"},
    };
    host.Expect("TfrmKVDBSQL",
                ScriptedDialogHost::Inspect(
                    [&](QDialog& dialog) {
                        auto& w = dynamic_cast<TfrmKVDBSQL&>(dialog);
                        for (const auto& c : cases) {
                            SCOPED_TRACE(c.sql);
                            w.eSQL->setPlainText(c.sql);
                            w.btAusfuehren->click();
                            QStringList headings;
                            for (int i = 0; i < w.dsSQL->columnCount(); ++i)
                                headings << w.dsSQL->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
                            EXPECT_EQ(headings, c.headings);
                            EXPECT_EQ(w.lbAnzahl->text(), QString::fromUtf8(c.count));
                            const QHeaderView& header = *w.dbgDaten->horizontalHeader();
                            for (int i = 0; i < headings.size(); ++i)
                                EXPECT_GT(header.sectionSize(i),
                                          header.fontMetrics().horizontalAdvance(headings[i]))
                                    << headings[i].toStdString();
                            if (&c == &cases[1])
                                kvx::test::ScreenshotIfAsked(w, "sql-german-headings");
                        }
                        host.Expect("PlainMessage",
                                    ScriptedDialogHost::Inspect(
                                        [](QDialog& d) {
                                            const QString text = dynamic_cast<QMessageBox&>(d).text();
                                            EXPECT_TRUE(text.contains("Die Datei „../x.txt“ liegt nicht im Ordner "
                                                                      "der Datenbank"))
                                                << text.toStdString();
                                            EXPECT_FALSE(text.contains("The file")) << text.toStdString();
                                            kvx::test::ScreenshotIfAsked(d, "sql-export-outside");
                                        },
                                        ScriptedDialogHost::Accept()));
                        w.eSQL->setPlainText("EXPORT TABLE Adressen TO \"../x.txt\"");
                        w.btAusfuehren->click();
                        EXPECT_FALSE(w.dbgDaten->isVisible());
                    },
                    ScriptedDialogHost::ClickButton("btSchliessen")));
    ShowSQLWindow();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(module->DBDisconnect());
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}
