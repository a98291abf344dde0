// dBase tables: the bytes our writer puts in the header, values of every
// field type read back by our reader and by python3-dbfread, tables written
// by shapelib's tools, and damaged files refused with a clear error.
#include "platform/ui/exchange/DbfFile.h"
#include "tests/support/TempDir.h"

#include <QDate>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// One field for each type letter under test. L, D and M are declared with width 0 and take their
// fixed widths in the record: 1, 8 and 10 bytes. The rows appended below give their values in this
// order.
QList<ui::DbfField> AllKinds()
{
    return {{"Name", 'C', 12, 0}, {"Anzahl", 'N', 6, 0}, {"Betrag", 'N', 10, 2}, {"Aktiv", 'L', 0, 0},
            {"Datum", 'D', 0, 0}, {"Notiz", 'M', 0, 0}};
}

// Waits without a time limit and returns standard output followed by standard error. A tool that
// fails or cannot start is not reported separately; the caller notices it by the wrong text or by
// the file that was not made.
QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

} // namespace

TEST(DbfFile, WritesDBaseIVTablesThatReadBack)
{
    kvx::test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("tabelle.dbf"));
    // 18 characters repeated 100 times give 1800, far more than the 10 bytes the memo field takes
    // in the record, so the text itself has to lie in the memo file.
    const QString longMemo = QString("Zeile mit Ümlaut\r\n").repeated(100);
    ui::DbfWriter w(path, AllKinds());
    ASSERT_TRUE(w.Open()) << w.LastError.toStdString();
    ASSERT_TRUE(w.Append({"Müller €", 7, 12.5, true, QDate(2024, 6, 12), longMemo}));
    // Text that is too long is cut, not refused: the first 12 characters, "Eine viel zu", are what
    // the reader returns below.
    ASSERT_TRUE(w.Append({"Eine viel zu lange Bezeichnung", QVariant(), QVariant(), false, QVariant(), "kurz"}));
    // An empty QVariant stands for null in each type. 30.12.1899 is an ordinary date here and must
    // not come back as null.
    ASSERT_TRUE(w.Append({QVariant(), -3, QVariant(), QVariant(), QDate(1899, 12, 30), QVariant()}));
    // Numbers are refused where text would be cut, as a shortened number would be a different one.
    // The refused row must leave nothing behind: the header below counts 3 records.
    EXPECT_FALSE(w.Append({"zu groß", 1234567}));   // does not fit N(6)
    EXPECT_TRUE(w.LastError.contains("ANZAHL")) << w.LastError.toStdString();
    ASSERT_TRUE(w.Commit()) << w.LastError.toStdString();

    const std::string bytes = kvx::test::readFile(dir.file("tabelle.dbf"));
    // The first byte is the deletion mark, then come the field widths: 48 bytes in all.
    const int recordLength = 1 + 12 + 6 + 10 + 1 + 8 + 10;
    // 32 bytes of fixed header, 32 for each of the 6 fields and the end mark 0x0D: 225 bytes. With
    // 3 records and the closing 0x1A the file has 225 + 144 + 1 = 370.
    const int headerLength = 32 + 6 * 32 + 1;
    ASSERT_EQ(int(bytes.size()), headerLength + 3 * recordLength + 1);
    EXPECT_EQ(quint8(bytes[0]), 0x8B);                    // dBase IV with memo
    EXPECT_EQ(quint8(bytes[4]), 3);                       // records
    // Both lengths are stored low byte first: 225 is E1 00. The shift binds tighter than the
    // bitwise or.
    EXPECT_EQ(quint8(bytes[8]) | quint8(bytes[9]) << 8, headerLength);
    EXPECT_EQ(quint8(bytes[10]) | quint8(bytes[11]) << 8, recordLength);
    EXPECT_EQ(quint8(bytes[29]), 0x57);                   // language driver: ANSI
    // Field names are stored in capitals and filled with zero bytes. The explicit length 5 keeps
    // the zero, at which the literal would otherwise end.
    EXPECT_EQ(bytes.substr(32, 5), std::string("NAME\0", 5));
    EXPECT_EQ(quint8(bytes[headerLength - 1]), 0x0D);
    EXPECT_EQ(quint8(bytes.back()), 0x1A);
    // A blank deletion mark, then the 12 bytes of the name: 8 for the text, one byte per
    // character, and 4 blanks.
    EXPECT_EQ(bytes.substr(headerLength, 13), std::string(" M\xFCller \x80    "));   // Windows-1252

    ui::DbfReader r;
    ASSERT_TRUE(r.Open(path)) << r.LastError.toStdString();
    EXPECT_EQ(r.RecordCount(), 3);
    // Field names are found whatever their case; the index counts from 0 in the order of the
    // layout.
    EXPECT_EQ(r.FieldIndex("notiz"), 5);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Value("Name").toString(), "Müller €");
    EXPECT_EQ(r.Value("Anzahl"), QVariant(qlonglong(7)));
    EXPECT_EQ(r.Value("Betrag").toDouble(), 12.5);
    EXPECT_EQ(r.Value("Aktiv"), QVariant(true));
    EXPECT_EQ(r.Value("Datum"), QVariant(QDate(2024, 6, 12)));
    EXPECT_EQ(r.Value("Notiz").toString(), longMemo);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Value("Name").toString(), "Eine viel zu");
    // A null number reads back as null, not as 0.
    EXPECT_TRUE(r.Value("Anzahl").isNull());
    EXPECT_EQ(r.Value("Aktiv"), QVariant(false));
    EXPECT_TRUE(r.Value("Datum").isNull());
    EXPECT_EQ(r.Value("Notiz").toString(), "kurz");
    ASSERT_TRUE(r.Next());
    EXPECT_TRUE(r.Value("Name").isNull());
    EXPECT_EQ(r.Value("Anzahl"), QVariant(qlonglong(-3)));
    EXPECT_EQ(r.Value("Datum"), QVariant(QDate(1899, 12, 30)));
    EXPECT_TRUE(r.Value("Notiz").isNull());
    EXPECT_FALSE(r.Next());
    EXPECT_TRUE(r.LastError.isEmpty());

    // Another program's reader sees the same table.
    const QString script =
        "import dbfread,sys\n"
        "for rec in dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict'):\n"
        "    print('|'.join(str(rec[k]) for k in ('NAME','ANZAHL','BETRAG','AKTIV','DATUM')), len(rec['NOTIZ'] or ''))\n";
    // The script prints the length of each memo in place of its text: 1800, 4 and 0. A byte that
    // cp1252 cannot decode raises an error, whose message RunTool adds to the output, so the
    // comparison fails.
    EXPECT_EQ(RunTool("/usr/bin/python3", {"-c", script, path}).toStdString(),
              ("Müller €|7|12.5|True|2024-06-12 " + QString::number(longMemo.size()) +
               "\nEine viel zu|None|None|False|None 4\n|-3|None|None|1899-12-30 0\n")
                  .toStdString());
}

TEST(DbfFile, ReadsTablesOfShapelibsTools)
{
    kvx::test::TempDir dir;
    const QString base = QString::fromStdString(dir.file("fremd"));
    // Text fields are given as name and width, number fields as name, width and decimals. The
    // tool's output is not looked at; if it fails, Open below does too.
    RunTool("dbfcreate", {base, "-s", "BZ", "20", "-s", "Name", "30", "-n", "Nummer", "8", "0", "-n", "Wert", "10", "3"});
    // The first value has exactly 20 characters and fills its field to the last byte, so no
    // padding separates it from the next one.
    RunTool("dbfadd", {base + ".dbf", "Schmidt (12.06.1970)", "Schmidt", "42", "3.25"});
    RunTool("dbfadd", {base + ".dbf", "", "", "", ""});
    ui::DbfReader r;
    ASSERT_TRUE(r.Open(base + ".dbf")) << r.LastError.toStdString();
    ASSERT_EQ(r.Fields().size(), 4);
    EXPECT_EQ(r.Fields()[3].Decimals, 3);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Value("bz").toString(), "Schmidt (12.06.1970)");
    EXPECT_EQ(r.Value("NAME").toString(), "Schmidt");
    EXPECT_EQ(r.Value("Nummer"), QVariant(qlonglong(42)));
    EXPECT_EQ(r.Value("Wert").toDouble(), 3.25);
    ASSERT_TRUE(r.Next());
    // The empty text given to dbfadd reads as null, as a field of blanks from our own writer does.
    EXPECT_TRUE(r.Value("BZ").isNull());
    EXPECT_FALSE(r.Next());
}

TEST(DbfFile, RefusesDamagedTables)
{
    kvx::test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("gut.dbf"));
    ui::DbfWriter w(path, {{"A", 'C', 5, 0}});
    ASSERT_TRUE(w.Open());
    ASSERT_TRUE(w.Append({"eins"}));
    ASSERT_TRUE(w.Append({"zwei"}));
    ASSERT_TRUE(w.Commit());
    // The intact file has 65 bytes of header, two records of 6 bytes and the end mark: 78 bytes.
    // Each case below changes this copy in one place, so the named damage alone causes the
    // refusal.
    const std::string good = kvx::test::readFile(dir.file("gut.dbf"));
    // Cutting 8 bytes leaves 70, so only 5 of the 12 record bytes remain. The count becomes
    // 2147483647, the header length 65535 in a file of 78 bytes, and the record length 2 where the
    // field alone needs 5. The explicit string lengths keep the zero byte in the patches.
    struct { const char* why; std::string bytes; } cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 20)},
        {"cut records", good.substr(0, good.size() - 8)},
        {"huge count", good.substr(0, 4) + std::string("\xFF\xFF\xFF\x7F", 4) + good.substr(8)},
        {"header past end", good.substr(0, 8) + std::string("\xFF\xFF", 2) + good.substr(10)},
        {"field past record", good.substr(0, 10) + std::string("\x02\x00", 2) + good.substr(12)},
        {"no version", std::string(1, '\x00') + good.substr(1)},
    };
    for (const auto& c : cases) {
        kvx::test::writeFile(dir.file("schlecht.dbf"), c.bytes);
        ui::DbfReader r;
        EXPECT_FALSE(r.Open(QString::fromStdString(dir.file("schlecht.dbf")))) << c.why;
        EXPECT_TRUE(r.LastError.contains("schlecht.dbf")) << c.why;
    }
    // Invalid layouts are refused before a file is made.
    for (const QList<ui::DbfField>& fields : QList<QList<ui::DbfField>>{
             {}, {{"ZUWEITERNAME", 'C', 5, 0}}, {{"A", 'C', 255, 0}}, {{"A", 'X', 5, 0}}, {{"A", 'N', 21, 0}}}) {
        // The layouts are refused for having no field, a name of 12 characters, a text width of
        // 255, an unknown type, and a number width of 21. Open checks them, not the constructor,
        // so LastError can tell the reason.
        ui::DbfWriter bad(QString::fromStdString(dir.file("neu.dbf")), fields);
        EXPECT_FALSE(bad.Open());
        EXPECT_FALSE(bad.LastError.isEmpty());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("neu.dbf"))));
    }
}
