// The data module's connection: a local address book folder, a network
// book without a server, and disconnecting.
#include "app/Data.h"
#include "app/KVDB.h"
#include "app/KVSystem.h"
#include "platform/ui/TaskDialog.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

// Gives each test a fresh data folder and a module that is not yet connected. The tests set the
// login globals themselves and then call the module, which looks at the data folder only when it
// connects: some tests point it elsewhere after SetUp and still see the effect.
struct DataModuleTest : ProgramTest {
    kvx::test::TempDir data;
    std::unique_ptr<TdmData> module;
    void SetUp() override
    {
        ProgramTest::SetUp();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        module = std::make_unique<TdmData>();
    }
    void TearDown() override
    {
        // The module goes before the base class takes down the program state, the reverse of
        // SetUp.
        module.reset();
        ProgramTest::TearDown();
    }
};

// Checks the task dialog's title (the instruction) and closes it.
ScriptedDialogHost::Answer DataModuleExpectTitle(const QString& title, const QString& textPart = {})
{
    // The lambda copies both texts, because it runs only later, when the dialog shows.
    return ScriptedDialogHost::Inspect(
        [=](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("lbInstruction")->text(), title);
            // The text part is optional; when given, one label of the dialog containing it is
            // enough.
            if (!textPart.isEmpty()) {
                bool found = false;
                for (QLabel* l : d.findChildren<QLabel*>())
                    found = found || l->text().contains(textPart);
                EXPECT_TRUE(found) << textPart.toStdString();
            }
        },
        ScriptedDialogHost::Accept());
}

} // namespace

TEST_F(DataModuleTest, LocalConnectMakesTheFolderAndOpensTheDatabase)
{
    LoginDBSessionTyp = "L";
    LoginDBName = "Verein";
    ASSERT_TRUE(module->DBConnect());
    EXPECT_TRUE(KVProg->DBOpen);
    // DataDir() ends with a separator, so the book's name can be appended directly.
    EXPECT_TRUE(QFileInfo(KVProg->DataDir() + "Verein").isDir());
    EXPECT_EQ(module->GetSessionTyp(), "L");
    EXPECT_EQ(KVProg->FDataBase, "Verein");
    EXPECT_EQ(module->DBDir(), KVProg->DataDir() + "Verein");
    EXPECT_EQ(KVProg->TemplateDir(), KVProg->DataDir() + "Formulare/");
    EXPECT_EQ(KVProg->DBSessionName, "KVX_Session");
    EXPECT_EQ(KVProg->DBDataBaseName, "KVX_DataBase");

    // Filled by hand, so that the disconnect has something to clear.
    KVProg->PWAdmin = "admin";
    KVProg->PWAdminTMP = "admin";
    EXPECT_TRUE(module->DBDisconnect());
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_TRUE(KVProg->PWAdmin.isEmpty());
    EXPECT_TRUE(KVProg->PWAdminTMP.isEmpty());
    // Connecting again starts from scratch.
    ASSERT_TRUE(module->DBConnect());
    EXPECT_TRUE(KVProg->DBOpen);
}

TEST_F(DataModuleTest, LocalFolderThatCannotBeMadeFailsWithoutMessage)
{
    // A plain file stands where the data folder should be, so no "Verein" folder can be made
    // beneath it.
    kvx::test::writeFile(data.file("Datei"), "x");
    KVProg->SetDataDir(QString::fromStdString(data.file("Datei")));
    LoginDBSessionTyp = "L";
    LoginDBName = "Verein";
    EXPECT_FALSE(module->DBConnect());   // the host fails on any dialog
    EXPECT_FALSE(KVProg->DBOpen);
}

TEST_F(DataModuleTest, NetworkBookWithoutServerReportsNoConnection)
{
    LoginDBSessionTyp = "R";
    LoginDBServer = "127.0.0.1";
    // Port 1 on loopback, where normally nothing listens, so the connection fails without leaving
    // the machine.
    LoginDBServerPort = 1;
    LoginDBName = "Zentrale";
    LoginDBUser = "admin";
    LoginDBPassword = "geheim";
    // One failed connect shows two dialogs, expected in this order.
    host.Expect("TaskDialog", DataModuleExpectTitle("Datenbankfehler DBC 1", "Keine Verbindung zur Datenbank"));
    host.Expect("TaskDialog", DataModuleExpectTitle("Datenbankfehler DBC 2",
                                                    "Keine Verbindung zum Datenbankserver möglich."));
    EXPECT_FALSE(module->DBConnect());
    EXPECT_FALSE(KVProg->DBOpen);
    // The book's name is not taken over when the connect fails.
    EXPECT_TRUE(KVProg->FDataBase.isEmpty());
    EXPECT_EQ(module->GetSessionTyp(), "R");
    // A network session finds its forms under the default data folder, not under the one SetUp
    // chose.
    EXPECT_EQ(KVProg->TemplateDir(), PathWithBackslash(KVProg->DefaultDataDir()) + "Formulare/");
}

// Calls DBOpen with no DBConnect before it. The address book fixture opens its books the same way
// and succeeds, so the unusable folder is what leads to the message here.
TEST_F(DataModuleTest, OpeningWithoutConnectionReportsIt)
{
    kvx::test::writeFile(data.file("Datei"), "x");
    KVProg->SetDataDir(QString::fromStdString(data.file("Datei")));
    LoginDBSessionTyp = "L";
    LoginDBName = "Verein";
    host.Expect("TaskDialog", DataModuleExpectTitle("Datenbankfehler DBO 1",
                                                    "Bitte zunächst Verbindung zur Datenbank herstellen."));
    EXPECT_FALSE(module->DBOpen());
    EXPECT_FALSE(KVProg->DBOpen);
}

TEST_F(DataModuleTest, CancelledSelectionChangesNothing)
{
    // A value set beforehand shows that cancelling keeps the current book rather than clearing it.
    KVProg->FDataBase = "Vorher";
    host.Expect("TfrmDBSelect", ScriptedDialogHost::ClickButton("btAbbrechenLokal"));
    module->DBSelect();
    EXPECT_EQ(KVProg->FDataBase, "Vorher");
    EXPECT_TRUE(LoginDBName.isEmpty());
    EXPECT_FALSE(KVProg->DBOpen);
}
