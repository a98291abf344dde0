// Two users of one address book on kvx-dbserver: the server runs as a child
// process on loopback, each program logs in through the selection and
// server login dialogs, and both add, edit, list and delete addresses
// while the other has the book open (the colleague in a process of its
// own), and a data sheet that keeps the change the other user saved.
#include "addresses/sheet/fDatenblatt.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteAdmin.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "program/data/Data.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/KVKontakte.h"
#include "program/data/KVDB.h"
#include "program/dialogs/fDBSelect.h"
#include "program/dialogs/fKVDBServerLoginDaten.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/engine/server/DaemonProcess.h"
#include "tests/support/ChildProcess.h"

#include <QDir>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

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

    // kvx-dbserver with the database "Zentrale" and the users "anna" and
    // "ben", each with every right on it.
    void StartServer()
    {
        const std::string conf = serverFolder.file("kvx.conf");
        kvx::test::writeFile(conf, "name = Zentrale\n"
                                   "main_address = 127.0.0.1\n"
                                   "main_port = 0\n"
                                   "admin_address = 127.0.0.1\n"
                                   "admin_port = 0\n"
                                   "encrypted_only = no\n"
                                   "config_file = " + serverFolder.file("server.scf") + "\n"
                                   "log_file = " + serverFolder.file("server.log") + "\n");
        QDir().mkpath(QString::fromStdString(serverFolder.file("zentrale")));
        server = std::make_unique<DaemonProcess>(conf);
        int adminPort = 0;
        ASSERT_TRUE(server->Ports(port, adminPort));

        TQUELDASessionManager session(GetEngineManager(), TQUELDADatabaseManager::Factory());
        session.SetIsRemote(true);
        session.SetIsEncrypted(true);
        TQUELDARemoteClient& client = session.RemoteConnection();
        client.Port = adminPort;
        client.TimeOut = 60;
        client.UserName = "Admin";
        client.Password = "ZRWatch";
        client.Connect();
        client.Login();
        TQUELDARemoteAdmin admin(session);
        admin.AddRemoteDatabase("Zentrale", "Adressbuch im Netz", serverFolder.file("zentrale"));
        for (const char* user : {"anna", "ben"}) {
            admin.AddRemoteUser(user, std::string(user) + "-kennwort", "", false, 10);
            admin.AddRemoteDatabaseUser("Zentrale", user, 0x7FFFFFFF);
        }
        client.Disconnect();
    }

    // "Adressbuch auswählen": "Netzwerk", "Einstellungen" with the server's
    // address, the book and the user, then "OK". True when the book opened.
    bool OpenThroughDialogs(const QString& user)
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
            return ScriptedDialogHost::ClickButton("btSpeichern")(d);
        });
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
