// SQLite exchange files: plain and encrypted files, wrong keys, missing
// files, table names.
#include "platform/ui/files/SQLiteConnection.h"
#include "tests/support/TempDir.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Creates a database with two tables, encrypted when the key is not empty. A failed ASSERT_TRUE
// returns only from this helper, so the calling test would carry on without the file.
void MakeSQLiteForTest(const QString& file, const QString& key)
{
    ui::SQLiteConnection c;
    c.Database = file;
    c.EncryptionKey = key;
    // Needed because the file does not exist yet; the test below connects to a missing file
    // without this flag and expects a refusal.
    c.ForceCreateDatabase = true;
    ASSERT_TRUE(c.Connect()) << c.LastError.toStdString();
    ASSERT_TRUE(c.Execute("CREATE TABLE Adressbuch (ID TEXT); CREATE TABLE Dokumente (ID INTEGER);"));
}

} // namespace

TEST(SQLiteConnection, KeysOpenOnlyTheirFiles)
{
    kvx::test::TempDir dir;
    const QString plain = QString::fromStdString(dir.file("plain.db"));
    const QString secret = QString::fromStdString(dir.file("secret.db"));
    MakeSQLiteForTest(plain, "");
    MakeSQLiteForTest(secret, "geheim");
    // A key must match its own file: the encrypted one refuses both an empty and a wrong key.
    struct { QString file; QString key; bool opens; } cases[] = {
        {plain, "", true}, {secret, "geheim", true}, {secret, "", false}, {secret, "falsch", false},
        {QString::fromStdString(dir.file("fehlt.db")), "", false},
    };
    for (const auto& c : cases) {
        ui::SQLiteConnection conn;
        conn.Database = c.file;
        conn.EncryptionKey = c.key;
        EXPECT_EQ(conn.Connect(), c.opens) << c.file.toStdString() << " " << c.key.toStdString();
        EXPECT_EQ(conn.Connected(), c.opens);
        // LastError has to be empty exactly when the connection succeeded.
        EXPECT_EQ(conn.LastError.isEmpty(), c.opens);
        if (c.opens)
            EXPECT_EQ(conn.TableNames(), (QStringList{"Adressbuch", "Dokumente"}));
        else
            EXPECT_TRUE(conn.TableNames().isEmpty());
    }
    // SQLite can create a missing file on opening, so a failed Connect must also leave nothing
    // behind.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("fehlt.db"))));
}
