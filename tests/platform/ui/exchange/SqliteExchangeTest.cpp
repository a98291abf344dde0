// SQLite exchange databases: what a new file stores for each kind of value,
// what the reader makes of the forms other SQLite programs write, encrypted
// files, and a new file that replaces its target only when finished.
#include "platform/ui/exchange/SqliteExchange.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <memory>
#include <gtest/gtest.h>

// Writes a row of values and a row of nulls with one prepared statement, then reads them twice:
// with Value, which shows what is stored, and with TypedValue, which turns it back into dates and
// flags.
TEST(SqliteExchange, StoresValuesInTheExchangeForms)
{
    kvx::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("x.db"));
    {
        ui::SqliteExchange db;
        ASSERT_TRUE(db.CreateReplacing(file)) << db.LastError.toStdString();
        ASSERT_TRUE(db.Begin());
        ASSERT_TRUE(db.Execute("CREATE TABLE IF NOT EXISTS \"T\" (\"I\" INTEGER, \"D\" DATE, \"S\" TIMESTAMP, "
                               "\"B\" BOOLEAN, \"F\" FLOAT, \"X\" TEXT, \"L\" BLOB)"));
        // Held by pointer so that the statement can end before Commit and Finish, while the
        // database object lives on.
        auto insertOwner = std::make_unique<ui::SqliteQuery>(db, "INSERT INTO T (I, D, S, B, F, X, L) VALUES (:I, :D, :S, :B, :F, :X, :L)");
        ui::SqliteQuery& insert = *insertOwner;
        ASSERT_TRUE(insert.Prepared()) << insert.LastError.toStdString();
        insert.Bind("I", 42);
        // Bind takes a parameter's name with or without the colon.
        insert.Bind(":D", QDate(2024, 6, 12));
        insert.Bind("S", QDateTime(QDate(2024, 6, 12), QTime(8, 30, 5), Qt::UTC));
        insert.Bind("B", true);
        insert.Bind("F", 1.5);
        insert.Bind("X", QString("Grüße €"));
        // The length is given because the data starts with a zero byte, at which a plain literal
        // would end.
        insert.Bind("L", QByteArray("\0\1\2", 3));
        ASSERT_TRUE(insert.Exec()) << insert.LastError.toStdString();
        // The statement is run again with each parameter bound anew, here to null, which adds the
        // second row.
        for (const char* name : {"I", "D", "S", "B", "F", "X", "L"})
            insert.Bind(name, QVariant());
        ASSERT_TRUE(insert.Exec());
        EXPECT_FALSE(insert.Bind("Fehlt", 1));
        // SQLite cannot fully close a connection while a statement prepared on it is alive, so the
        // query goes first. The reference insert must not be used after this line.
        insertOwner.reset();
        ASSERT_TRUE(db.Commit());
        EXPECT_FALSE(QFile::exists(file));   // not before Finish
        ASSERT_TRUE(db.Finish()) << db.LastError.toStdString();
    }
    ui::SqliteExchange db;
    ASSERT_TRUE(db.Open(file));
    // Table names are matched without regard to case, and so is the column name "d" below.
    EXPECT_TRUE(db.HasTable("t"));
    EXPECT_EQ(db.ColumnNames("T"), (QStringList{"I", "D", "S", "B", "F", "X", "L"}));
    // typeof tells the storage class: the date must lie there as text, which other programs can
    // read, and the number as an integer.
    ui::SqliteQuery raw(db, "SELECT typeof(D), D, S, B, typeof(I) FROM T");
    ASSERT_TRUE(raw.Next());
    EXPECT_EQ(raw.Value(0).toString(), "text");
    EXPECT_EQ(raw.Value(1).toString(), "2024-06-12");
    EXPECT_EQ(raw.Value(2).toString(), "2024-06-12 08:30:05");
    EXPECT_EQ(raw.Value(3), QVariant(qlonglong(1)));
    EXPECT_EQ(raw.Value(4).toString(), "integer");
    ui::SqliteQuery typed(db, "SELECT * FROM T");
    ASSERT_TRUE(typed.Next());
    EXPECT_EQ(typed.TypedValue(typed.ColumnIndex("d")), QVariant(QDate(2024, 6, 12)));
    EXPECT_EQ(typed.TypedValue(2).toDateTime(), QDateTime(QDate(2024, 6, 12), QTime(8, 30, 5), Qt::UTC));
    // The flag is stored as the number 1, which Value returned above; TypedValue makes it a bool.
    EXPECT_EQ(typed.TypedValue(3), QVariant(true));
    EXPECT_EQ(typed.Value("X").toString(), "Grüße €");
    EXPECT_EQ(typed.Value("L").toByteArray(), QByteArray("\0\1\2", 3));
    ASSERT_TRUE(typed.Next());
    // Null has to stay null in each column type, not turn into 0, false or an empty text.
    for (int i = 0; i < typed.ColumnCount(); ++i)
        EXPECT_TRUE(typed.TypedValue(i).isNull()) << i;
    EXPECT_FALSE(typed.Next());
    EXPECT_TRUE(typed.LastError.isEmpty());
}

TEST(SqliteExchange, ReadsTheDateAndBooleanFormsOfOtherPrograms)
{
    const QDateTime noon(QDate(2024, 6, 12), QTime(12, 0), Qt::UTC);
    const QDateTime midnight(QDate(2024, 6, 12), QTime(0, 0), Qt::UTC);
    // Numbers are told apart by their size. 45455.5 is 45455 days after 30.12.1899 plus half a
    // day, so noon on 12.06.2024. Julian days begin at noon, so 2460474.0 is the same moment
    // without a fraction. 1718193600 seconds after 1970 is that noon again. Text without a time
    // means midnight, and all of it is taken as UTC. A date that does not exist, such as 30
    // February, gives an invalid QDateTime and is not moved into March.
    struct { QVariant stored; QDateTime expected; } dates[] = {
        {"2024-06-12", midnight},
        {"2024-06-12 12:00:00", noon},
        {"2024-06-12T12:00:00.000Z", noon},
        {"2024-06-12T12:00", noon},
        {"12.06.2024", midnight},
        {QVariant(45455.5), noon},                 // days since 30.12.1899
        {QVariant(qlonglong(45455)), midnight},
        {QVariant(2460474.0), noon},               // Julian day number
        {QVariant(qlonglong(1718193600)), noon},   // Unix seconds
        {"2024-02-30", QDateTime()},
        {"gestern", QDateTime()},
        {"", QDateTime()},
        {QVariant(), QDateTime()},
    };
    for (const auto& c : dates)
        EXPECT_EQ(ui::SqliteDateTime(c.stored), c.expected) << c.stored.toString().toStdString();
    // There are three results: true, false and null. A word that is neither yes nor no becomes
    // null, so that it is not mistaken for false. Letters count in both cases, and "j" is the
    // German yes.
    struct { QVariant stored; QVariant expected; } flags[] = {
        {QVariant(qlonglong(1)), true}, {QVariant(qlonglong(0)), false}, {"true", true}, {"F", false},
        {"j", true}, {"N", false}, {"vielleicht", QVariant()}, {QVariant(), QVariant()},
    };
    for (const auto& c : flags)
        EXPECT_EQ(ui::SqliteBool(c.stored), c.expected) << c.stored.toString().toStdString();
}

TEST(SqliteExchange, RefusesEncryptedAndForeignFilesAndKeepsTargetsOnAbandon)
{
    kvx::test::TempDir dir;
    const QString secret = QString::fromStdString(dir.file("secret.db"));
    {
        // The block closes the connection before the file is opened again below.
        ui::SQLiteConnection c;
        c.Database = secret;
        c.EncryptionKey = "geheim";
        c.ForceCreateDatabase = true;
        ASSERT_TRUE(c.Connect());
        // SQLite writes a new database file only when something is stored in it, so without a
        // table there would be no encrypted content to refuse.
        ASSERT_TRUE(c.Execute("CREATE TABLE Adressbuch (ID INTEGER)"));
    }
    kvx::test::writeFile(dir.file("text.db"), "keine Datenbank, nur Text ............................................");
    // An encrypted database, a file that is no database and a name that does not exist. Opening
    // the last must not create it; the file count at the end would show it.
    for (const char* name : {"secret.db", "text.db", "fehlt.db"}) {
        ui::SqliteExchange db;
        EXPECT_FALSE(db.Open(QString::fromStdString(dir.file(name)))) << name;
        EXPECT_FALSE(db.LastError.isEmpty());
    }
    const QString target = QString::fromStdString(dir.file("alt.db"));
    kvx::test::writeFile(dir.file("alt.db"), "alt");
    {
        ui::SqliteExchange db;
        ASSERT_TRUE(db.CreateReplacing(target));
        ASSERT_TRUE(db.Execute("CREATE TABLE T (A INTEGER)"));
        // After Abandon a second object can start on the same target while the first still exists.
        // The second is neither finished nor abandoned, so its destructor has to clear up.
        db.Abandon();
        ui::SqliteExchange second;
        ASSERT_TRUE(second.CreateReplacing(target));
        ASSERT_TRUE(second.Execute("CREATE TABLE T (A INTEGER)"));
    }   // destroyed without Finish
    EXPECT_EQ(kvx::test::readFile(dir.file("alt.db")), "alt");
    // The three are secret.db, text.db and alt.db. Hidden files are counted too, so that a
    // leftover temporary file is noticed.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden).size(), 3);
}
