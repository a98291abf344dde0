// The data module's connection: a local address book folder, a network
// book without a server, and disconnecting.
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "program/core/KVSystem.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "engine/storage/cursor/Cursor.h"   // the table component's cursor type
#include "platform/ui/dialogs/TaskDialog.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

// Each test works in a temporary folder of its own, set as the data directory before the module is
// made. The module exists only between the base fixture's set-up and tear-down, so it never
// outlives the program state it works on; the folder is a member and outlasts both.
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
        module.reset();
        ProgramTest::TearDown();
    }
};

// Checks the task dialog's title (the instruction) and closes it.
ScriptedDialogHost::Answer DataModuleExpectTitle(const QString& title, const QString& textPart = {})
{
    // The check runs later, when the dialog comes up, so title and textPart are captured by value;
    // references would dangle by then.
    return ScriptedDialogHost::Inspect(
        [=](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("lbInstruction")->text(), title);
            // Without a textPart only the title is checked.
            if (!textPart.isEmpty()) {
                // The text may stand in any label of the dialog and need only be a part of it, so
                // one match among all labels is enough.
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
    // DBConnect takes no arguments: what it connects to is read from the LoginDB globals, which
    // therefore have to be set before the call.
    LoginDBSessionTyp = "L";
    LoginDBName = "Verein";
    ASSERT_TRUE(module->DBConnect());
    EXPECT_TRUE(KVProg->DBOpen);
    // The name is appended without a separator, so the expected paths rely on DataDir() ending in
    // one.
    EXPECT_TRUE(QFileInfo(KVProg->DataDir() + "Verein").isDir());
    EXPECT_EQ(module->GetSessionTyp(), "L");
    EXPECT_EQ(KVProg->FDataBase, "Verein");
    EXPECT_EQ(module->DBDir(), KVProg->DataDir() + "Verein");
    // The templates lie beside the book's folder, directly under the data directory, and not
    // inside the book.
    EXPECT_EQ(KVProg->TemplateDir(), KVProg->DataDir() + "Formulare/");
    EXPECT_EQ(KVProg->DBSessionName, "KVX_Session");
    EXPECT_EQ(KVProg->DBDataBaseName, "KVX_DataBase");

    // Both fields are filled by hand so that the checks after disconnecting prove they were
    // cleared, not merely never set.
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
    // The data directory is pointed at an ordinary file, so the book's folder would have to be
    // created below a file, which the file system refuses.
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
    // A port on the local machine where no server is expected to listen: the attempt fails without
    // depending on a network.
    LoginDBServerPort = 1;
    LoginDBName = "Zentrale";
    LoginDBUser = "admin";
    LoginDBPassword = "geheim";
    // One failure, one message: the cause in German, no bare number, and the
    // error's text as details only where it adds to the cause.
    host.Expect("TaskDialog", DataModuleExpectTitle("Datenbankfehler DBC 1", "Keine Verbindung zur Datenbank"));
    EXPECT_FALSE(module->DBConnect());
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      // The cast gives access to the whole instruction and content
                                      // text; a dialog of another class would throw here instead
                                      // of passing unnoticed.
                                      auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                      EXPECT_EQ(task.Instruction(), "Datenbankfehler DBC 1");
                                      EXPECT_TRUE(task.Content().contains(
                                          "Keine Verbindung zum Datenbankserver möglich."));
                                      EXPECT_FALSE(task.Content().contains("Details: ")) << task.Content().toStdString();
                                      EXPECT_FALSE(task.Content().contains("11280")) << task.Content().toStdString();
                                  },
                                  ScriptedDialogHost::Accept()));
    // DBOpen tries to connect by itself when there is no connection. That attempt fails and
    // reports under DBC 1, so DBOpen adds no DBO 1 message of its own.
    EXPECT_FALSE(module->DBOpen());   // no second and third message
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_TRUE(KVProg->FDataBase.isEmpty());
    // The session type stays at "R" after the failure although no database name was taken over.
    // The template folder then falls back to the default data directory, not the one set in SetUp.
    EXPECT_EQ(module->GetSessionTyp(), "R");
    EXPECT_EQ(KVProg->TemplateDir(), PathWithBackslash(KVProg->DefaultDataDir()) + "Formulare/");
}

TEST_F(DataModuleTest, OpeningWithoutConnectionReportsIt)
{
    kvx::test::writeFile(data.file("Datei"), "x");
    KVProg->SetDataDir(QString::fromStdString(data.file("Datei")));
    LoginDBSessionTyp = "L";
    LoginDBName = "Verein";
    // The connection attempt for a local folder that cannot be made is silent, so here DBOpen has
    // to speak itself, under DBO 1. In the network case the connection has already reported the
    // cause.
    host.Expect("TaskDialog", DataModuleExpectTitle("Datenbankfehler DBO 1",
                                                    "Bitte zunächst Verbindung zur Datenbank herstellen."));
    EXPECT_FALSE(module->DBOpen());
    EXPECT_FALSE(KVProg->DBOpen);
}

TEST_F(DataModuleTest, CancelledSelectionChangesNothing)
{
    // A value set beforehand shows whether the cancelled dialog overwrites the current database
    // name.
    KVProg->FDataBase = "Vorher";
    host.Expect("TfrmDBSelect", ScriptedDialogHost::ClickButton("btAbbrechenLokal"));
    module->DBSelect();
    EXPECT_EQ(KVProg->FDataBase, "Vorher");
    // The test never assigns LoginDBName, so this also relies on the name being empty when a test
    // starts.
    EXPECT_TRUE(LoginDBName.isEmpty());
    EXPECT_FALSE(KVProg->DBOpen);
}

TEST_F(DataModuleTest, EncryptedTableAsksForThePasswordOnce)
{
    LoginDBSessionTyp = "L";
    LoginDBName = "Geheim";
    ASSERT_TRUE(module->DBConnect());
    {
        // The table object lives in a block of its own, so it is gone before the next DBConnect
        // replaces the connection it was using.
        TQUELDATable t;
        t.SetSessionName(module->Session()->SessionName());
        t.SetDatabaseName("KVX_DataBase");
        t.SetTableName("Adressen");
        t.TableFieldDefs().Add("ID", data::ftString, 20);
        TQUELDACreateTableParams params;
        params.Encrypted = true;
        params.Password = "geheim";
        t.CreateTable(params);
    }
    // Each call uses a new table object in the module's session, so a different outcome between
    // two calls can come only from the connection or from KVProg->Password.
    auto openTable = [this] {
        TQUELDATable t;
        t.SetSessionName(module->Session()->SessionName());
        t.SetDatabaseName("KVX_DataBase");
        t.SetTableName("Adressen");
        t.Open();
        t.Close();
    };
    // A new connection knows no password: the prompt, cancelled.
    ASSERT_TRUE(module->DBConnect());
    host.Expect("TfrmKVPasswordGetDB", ScriptedDialogHost::ClickButton("btAbbrechen"));
    // Cancelling the prompt surfaces as the engine's exception, and no password is kept.
    EXPECT_THROW(openTable(), EQUELDAEngineError);
    EXPECT_TRUE(KVProg->Password.isEmpty());

    // Answered: the table opens and the password is kept for the next connect.
    ASSERT_TRUE(module->DBConnect());
    host.Expect("TfrmKVPasswordGetDB", [](QDialog& d) {
        d.findChild<QLineEdit*>("edPassword")->setText("geheim");
        return ScriptedDialogHost::ClickButton("btWeiter")(d);
    });
    EXPECT_NO_THROW(openTable());
    EXPECT_EQ(KVProg->Password, "geheim");
    // Reconnecting drops what the connection knew, but KVProg->Password still holds "geheim" and
    // answers for the user.
    ASSERT_TRUE(module->DBConnect());
    EXPECT_NO_THROW(openTable());   // no prompt

    // A wrong password is named as wrong before the prompt comes again;
    // the first prompt of a connection says nothing of the kind.
    KVProg->Password.clear();
    // Clearing the kept password is not enough without a new connection, since the present one has
    // already opened the table.
    ASSERT_TRUE(module->DBConnect());
    // Builds a prompt handler for a given password. Only the pointer is captured, so the argument
    // must outlive the dialog, as the string literals below do.
    const auto answer = [](const char* password) {
        return [password](QDialog& d) {
            d.findChild<QLineEdit*>("edPassword")->setText(password);
            return ScriptedDialogHost::ClickButton("btWeiter")(d);
        };
    };
    // "Geheim" differs from the right password only in its first letter's case and must still be
    // refused. The expected order is prompt, message, prompt, message, prompt.
    host.Expect("TfrmKVPasswordGetDB", answer("Geheim"));
    host.Expect("TaskDialog", DataModuleExpectTitle("Kennwort falsch", "erneut ein"));
    host.Expect("TfrmKVPasswordGetDB", answer("falsch"));
    host.Expect("TaskDialog", DataModuleExpectTitle("Kennwort falsch", "Datenbankkennwort"));
    host.Expect("TfrmKVPasswordGetDB", answer("geheim"));
    EXPECT_NO_THROW(openTable());
    // Shows that all five dialogs really came up; a table that opened too early would pass the
    // check above.
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(KVProg->Password, "geheim");
    // Cancelled after a wrong one: the message, then nothing opens.
    KVProg->Password.clear();
    ASSERT_TRUE(module->DBConnect());
    host.Expect("TfrmKVPasswordGetDB", answer("falsch"));
    host.Expect("TaskDialog", DataModuleExpectTitle("Kennwort falsch"));
    host.Expect("TfrmKVPasswordGetDB", ScriptedDialogHost::ClickButton("btAbbrechen"));
    EXPECT_THROW(openTable(), EQUELDAEngineError);
    EXPECT_EQ(host.Pending(), 0u);
}
