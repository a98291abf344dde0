// Database services of the program: the exchange-file password probe and
// the table test.
#include "platform/ui/files/SQLiteConnection.h"
#include "program/data/KVDB.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QLineEdit>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

using KVDBTest = ProgramTest;

// Makes a database file, encrypted when key is not empty. The table matters beyond its name:
// SQLite writes the file's content only with the first change. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
QString MakeKVDBTestFile(const kvx::test::TempDir& dir, const char* name, const QString& key)
{
    const QString file = QString::fromStdString(dir.file(name));
    ui::SQLiteConnection c;
    c.Database = file;
    c.EncryptionKey = key;
    c.ForceCreateDatabase = true;
    EXPECT_TRUE(c.Connect());
    EXPECT_TRUE(c.Execute("CREATE TABLE Textbausteine (ID INTEGER);"));
    return file;
}

} // namespace

TEST_F(KVDBTest, FilePasswordIsAskedOnlyForAnEncryptedFile)
{
    kvx::test::TempDir dir;
    const QString plain = MakeKVDBTestFile(dir, "plain.kvtbs", "");
    const QString secret = MakeKVDBTestFile(dir, "secret.kvtbs", "geheim");
    EXPECT_EQ(GetSQLiteFilePassword(plain), "");   // no dialog

    host.Expect("TfrmKVPasswordGetSQLite", [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "KVX Adressbuch");
        // The prompt shows the file name without its folder.
        EXPECT_EQ(d.findChild<QLabel*>("lbFileName")->text(), "secret.kvtbs");
        d.findChild<QLineEdit*>("edPassword")->setText("geheim");
        return ScriptedDialogHost::ClickButton("btWeiter")(d);
    });
    EXPECT_EQ(GetSQLiteFilePassword(secret), "geheim");
    host.Expect("TfrmKVPasswordGetSQLite", ScriptedDialogHost::ClickButton("btAbbrechen"));
    // Cancelling needs a marker of its own, since an empty result already means a file without a
    // password.
    EXPECT_EQ(GetSQLiteFilePassword(secret), "***Cancel***");

    ui::SQLiteConnection conn;
    conn.Database = secret;
    conn.EncryptionKey = "geheim";
    ASSERT_TRUE(conn.Connect());
    // The table was created as "Textbausteine", so finding both spellings shows that case is
    // ignored.
    EXPECT_TRUE(ConnectionHasTable(conn, "TEXTBAUSTEINE"));
    EXPECT_TRUE(ConnectionHasTable(conn, "textbausteine"));
    EXPECT_FALSE(ConnectionHasTable(conn, "Adressbuch"));
}
