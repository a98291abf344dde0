// Database services of the program: login values and their storage.
#include "program/data/KVDB.h"

#include "program/data/Data.h"
#include "program/core/KVProg.h"
#include "program/data/KVQuery.h"
#include "program/core/KVSystem.h"
#include "program/dialogs/fKVDBServerLoginDaten.h"
#include "program/core/fKVPasswordGetSQLite.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/system/Resources.h"
#include "platform/ui/files/SQLiteConnection.h"
#include "platform/ui/system/SettingsStore.h"
#include "platform/ui/system/TextPack.h"

#include <QFileInfo>

// These globals are the shared state of the login functions below: loading fills them, saving
// writes what they hold at that moment. The session type is not stored.
QString LoginDBSessionTyp;
QString LoginDBServer;
int LoginDBServerPort = 0;
QString LoginDBName;
QString LoginDBUser;
QString LoginDBPassword;
QString LoginDBServerKey;

namespace {

// The passphrases of the packed login values.
const char* const kLoginPassName = "7kq$Wm";
const char* const kLoginPassUser = "bo&Tz4L";
const char* const kLoginPassPassword = "gN3q!vC";
const char* const kLoginPassServerKey = "Rw8%eJd";

// Converts to Windows-1252 first and packs those bytes. UnpackLoginValue reverses both steps in
// the opposite order and needs the same passphrase, so a changed conversion or passphrase makes
// values stored earlier unreadable.
QString PackLoginValue(const QString& value, const char* passphrase)
{
    const std::string bytes = rtl::Utf8ToWin1252(value.toStdString());
    return QString::fromStdString(ui::CompressEncryptText(bytes, passphrase));
}

QString UnpackLoginValue(const QString& stored, const char* passphrase)
{
    // A missing entry is returned as empty without an attempt to decrypt it, which lets
    // LoadServerLoginData put its default in place.
    if (stored.isEmpty())
        return {};
    const std::string bytes = ui::DecryptDecompressText(stored.toStdString(), passphrase);
    return QString::fromStdString(rtl::Win1252ToUtf8(bytes));
}

// Where the login data lives: the program ini in the portable variant,
// else the user's key; either readable by the user alone once written.
ui::SettingsStore LoginStore()
{
    // Loading and saving both come through here, so they agree on the place. KVProg must exist.
    if (KVProg->PPortableVersion)
        return ui::SettingsStore::PrivateIniFile(KVProg->ProgIniFile());
    return ui::SettingsStore::UserKey(KVProg->RegKeyUser);
}

} // namespace

void ClearLoginValues()
{
    LoginDBSessionTyp.clear();
    LoginDBServer.clear();
    LoginDBServerPort = 0;
    LoginDBName.clear();
    LoginDBUser.clear();
    LoginDBPassword.clear();
    LoginDBServerKey.clear();
}

void LoadServerLoginData(const QString& defaultDatabaseName, const QString& defaultUser)
{
    LoginDBSessionTyp = "R";
    const ui::SettingsStore store = LoginStore();
    LoginDBServer = store.ReadString("DB", "DBServer", "127.0.0.1");
    LoginDBServerPort = store.ReadInteger("DB", "DBServerPort", 12005);
    LoginDBName = UnpackLoginValue(store.ReadString("DB", "DBName"), kLoginPassName);
    LoginDBUser = UnpackLoginValue(store.ReadString("DB", "DBUser"), kLoginPassUser);
    LoginDBPassword = UnpackLoginValue(store.ReadString("DB", "DBPassword"), kLoginPassPassword);
    LoginDBServerKey = UnpackLoginValue(store.ReadString("DB", "DBServerKey"), kLoginPassServerKey);
    // The defaults are applied after unpacking, so they cover a missing entry and one that unpacks
    // to nothing alike. Password and server key have no default and stay empty.
    if (LoginDBName.isEmpty())
        LoginDBName = defaultDatabaseName;
    if (LoginDBUser.isEmpty())
        LoginDBUser = defaultUser;
}

void SaveServerLoginData()
{
    // All four values are packed before the store is opened: if packing throws, nothing has been
    // written and the old login data is still complete.
    const QString name = PackLoginValue(LoginDBName, kLoginPassName);
    const QString user = PackLoginValue(LoginDBUser, kLoginPassUser);
    const QString password = PackLoginValue(LoginDBPassword, kLoginPassPassword);
    const QString serverKey = PackLoginValue(LoginDBServerKey, kLoginPassServerKey);
    // The ini file may be about to be written for the first time, so its folder is seen to before
    // the store is opened.
    if (KVProg->PPortableVersion)
        ForceFolder(QFileInfo(KVProg->ProgIniFile()).absolutePath());
    ui::SettingsStore store = LoginStore();
    store.WriteString("DB", "DBServer", LoginDBServer);
    store.WriteInteger("DB", "DBServerPort", LoginDBServerPort);
    store.WriteString("DB", "DBName", name);
    store.WriteString("DB", "DBUser", user);
    store.WriteString("DB", "DBPassword", password);
    store.WriteString("DB", "DBServerKey", serverKey);
}

bool ShowServerLogin()
{
    TfrmKVDBServerLoginDaten dialog;
    return dialog.Execute();
}

// Finds out by trying: the file is opened without a password, and the prompt appears if that
// fails, whatever the cause of the failure. The test connection is separate from the one the
// caller will use.
QString GetSQLiteFilePassword(const QString& fileName)
{
    TfrmKVPasswordGetSQLite dialog;
    ui::SQLiteConnection test;
    // A probe must not leave anything behind: with a file name that does not exist, connecting
    // would otherwise create an empty database.
    test.ForceCreateDatabase = false;
    test.Database = fileName;
    QString result;
    if (!test.Connect())
        result = dialog.execute(KVProg ? KVProg->PName : QString(), fileName);
    test.Disconnect();
    return result;
}

bool ConnectionHasTable(const ui::SQLiteConnection& connection, const QString& tableName)
{
    // SQLite itself ignores case in table names, so the comparison does too.
    for (const QString& name : connection.TableNames())
        if (name.compare(tableName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void ExecuteSqlResource(const QString& name, TQUELDAQuery& q)
{
    // Loaded before the query is touched, so a missing resource leaves the query as it was. The
    // script is read as UTF-8.
    const QByteArray script = ui::LoadResource("DBDATA", name);   // rtl::Exception when missing
    KVQueryRun(q, QString::fromUtf8(script));
}

void ExecuteSqlResource(const QString& name)
{
    // This is the shared work query: a result the caller still has open on it is lost. Pass
    // another query to keep it.
    ExecuteSqlResource(name, *dmData->Qy);
}

// Table and column go into the SQL text as they stand, because names cannot be bound as
// parameters. The column must be a plain name, since the same string is used to find the field in
// the result. The return value is true whenever the function returns; failures are thrown.
bool LoadDistinctValues(const QString& table, const QString& column, QStringList& list, const QString& firstItem,
                        bool allowEmpty)
{
    list.clear();
    TQUELDAQuery& q = *dmData->Qy;
    q.Close();
    KVQuerySetSQL(q, "SELECT " + column + " FROM " + table + " GROUP BY " + column + " ORDER BY " + column);
    try {
        q.Open();
        // Fetched once before the loop; the same field object gives the value of the current row
        // after each Next.
        const data::TField* field = q.FieldByName(column.toStdString());
        while (!q.Eof()) {
            const QString value = QString::fromStdString(field->AsString());
            // GROUP BY has already removed duplicates in the table; the check on the list catches
            // values that become equal only when read as text.
            if ((!value.isEmpty() || allowEmpty) && !list.contains(value))
                list << value;
            q.Next();
        }
    } catch (...) {
        // The work query is shared, so it is closed on the way out of a failure too, before the
        // error goes on.
        q.Close();
        throw;
    }
    // With "A" and "B" in the list, a first item "Alle" gives "Alle", "A", "B". A first item "B"
    // is already there and keeps its sorted place.
    if (firstItem != "<kein Leerstring>" && !list.contains(firstItem))
        list.insert(0, firstItem);
    q.Close();
    return true;
}
