// Two users of one address book on kvx-dbserver: the server runs as a child
// process on loopback, each program logs in through the selection and
// server login dialogs, and both add, edit, list and delete addresses
// while the other has the book open (the colleague in a process of its
// own); a save through the data sheet; a data sheet that keeps the change
// the other user saved; a server with a key of its own and what a user is
// told when the login is refused.
#include "addresses/sheet/fDatenblatt.h"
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
#include "program/dialogs/fKVDBServerLoginDaten.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/ServerAdmin.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Screenshot.h"

#include <QDir>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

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
