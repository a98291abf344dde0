// The address export and import on a real book and real files of every
// kind: the layouts as other readers see them (SQLCipher, FreeXL,
// python3-dbfread, the raw bytes), reading them back into the same book,
// files of other programs (shapelib's dBase tools, hand-written text), the
// mended rules (replaced targets, kept columns, quoted text), and the main
// window's commands.
#include "addresses/exchange/DBExchange.h"
#include "addresses/exchange/DBExport.h"
#include "addresses/exchange/DBImport.h"
#include "app/main/fmain.h"
#include "engine/components/Table.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/ProgressBox.h"
#include "platform/ui/exchange/DbfFile.h"
#include "platform/ui/exchange/ReplacingFile.h"
#include "platform/ui/exchange/SqliteExchange.h"
#include "platform/ui/exchange/XlsReader.h"
#include "platform/ui/exchange/XlsWriter.h"
#include "platform/ui/exchange/XmlDocument.h"
#include "platform/ui/exchange/XmlWriter.h"
#include "platform/ui/system/WholeFiles.h"
#include "tests/app/BusyPaintWatch.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QToolButton>
#include <freexl.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ui::ScriptedDialogHost;

// Lists compared as one readable text.
std::string Joined(const QStringList& list)
{
    return list.join(" / ").toStdString();
}

namespace {

// Each test works on the book of EditBookTest and on a temporary folder for the exchanged files.
// Dialogs are scripted in advance: host.Expect queues a check and an answer, the import or export
// under test uses them up, and host.Pending() at 0 afterwards shows that each expected dialog
// really came. Seed() sets anna, schmidt and picture, so a test that uses them has to call it
// first.
class ExchangeTest : public kvx::test::EditBookTest {
protected:
    void SetUp() override
    {
        EditBookTest::SetUp();
        // Folders remembered by an earlier test would otherwise carry over, although its temporary
        // files are gone.
        ExchangeSaveFolder.clear();
        ExchangeOpenFolder.clear();
    }
    void TearDown() override
    {
        // The hook is static. A test that ends early while it is set would make file replacement
        // fail in the tests after it.
        ui::ReplacingFile::FaultHook = nullptr;
        EditBookTest::TearDown();
    }
    QString File(const QString& name) const { return QString::fromStdString(files.file(name.toStdString())); }

    // Three addresses: one with every column the layouts carry and a
    // picture, one with quotes and ";" in its values and no birthday, one
    // plain; the first has two documents, the second one.
    void Seed()
    {
        Run("INSERT INTO Adressen (ID, Anrede, Titel, Name1, Name2, Name3, Geschlecht, Geburtstag, Geburtsort, Strasse, "
            "HausNr, Ort, Ortsteil, PLZ, Staat, Telefon1, Telefon2, Telefon3, Fax, Email, Internet, Bemerkung, "
            "Briefanrede, Name, Vorname, KundenNr, Bank, KontoInhaber, KontoNr, IBAN, BIC, BLZ, Kategorie, Art, M0) "
            "VALUES ('Müller, Anna (12.06.2024)', 'Frau', 'Dr.', 'Anna', 'Müller', 'c/o Büro', 'W', '2024-06-12', "
            "'Köln', 'Ringweg', '7a', 'Bonn', 'Beuel', '53225', 'D', '0228 1', '0228 2', '0228 3', '0228 9', "
            "'anna@example.de', 'www.example.de', 'Notiz', "
            "'Liebe Anna', 'Müller', 'Anna', 'K-1', 'Sparkasse', 'Anna Müller', '12345', 'DE02120300000000202051', "
            "'BYLADEM1001', '12030000', 'Kunde', 3, TRUE)");
        // The telephone number contains the separator of the text format and the name contains its
        // quote character, so this row comes back whole only if writing and reading agree on the
        // quoting.
        Run("INSERT INTO Adressen (ID, Name1, Telefon1, Kategorie) VALUES ('Schmidt', 'Hans \"Hansi\" Schmidt', "
            "'0228; privat', 'Lieferant')");
        Run("INSERT INTO Adressen (ID, Name1, Kategorie) VALUES ('Zeta', 'Zeta GmbH', 'Kunde')");
        // The INSERTs give no AID, so the keys are looked up by designation instead of being
        // assumed.
        anna = Value("SELECT AID FROM Adressen WHERE ID='Müller, Anna (12.06.2024)'").toInt();
        schmidt = Value("SELECT AID FROM Adressen WHERE ID='Schmidt'").toInt();
        // 7 and 256 have no common factor, so the first 256 bytes hold each byte value once, among
        // them zero, CR, LF and the quote. 300 bytes also make 400 Base64 characters, which forces
        // the XML export to break lines at its limit of 76.
        for (int i = 0; i < 300; ++i)
            picture.append(char(i * 7));
        SetBytes("Adressen", "AID", anna, "Bild", picture);
        // Replaces the "Notiz" of the INSERT by a text with a line break and with characters that
        // are special in XML.
        SetBytes("Adressen", "AID", anna, "Bemerkung", "Zeile 1\r\nZeile 2 & <mehr>");
        // The three GUIDs all contain the group 2222.
        // ImportedDocumentsFollowTheirPersonByItsKeyInTheBook replaces that group in an exported
        // file to make the documents new to the book, so keep it when adding documents.
        Run(QString("INSERT INTO Dokumente (GUID, PID, Bezeichnung, Kategorie, Bemerkung, DatumE) VALUES "
                    "('{11111111-2222-3333-4444-555555555555}', %1, 'Brief', 'Post', 'Notiz', '2024-01-02')")
                .arg(anna));
        Run(QString("INSERT INTO Dokumente (GUID, PID, Bezeichnung) VALUES "
                    "('{AAAAAAAA-2222-3333-4444-555555555555}', %1, 'Vertrag')")
                .arg(anna));
        Run(QString("INSERT INTO Dokumente (GUID, PID, Bezeichnung) VALUES "
                    "('{BBBBBBBB-2222-3333-4444-555555555555}', %1, 'Angebot')")
                .arg(schmidt));
        // The length 8 is needed because of the zero byte: built from the bare literal, the array
        // would end after "PDF".
        SetBytes("Dokumente", "Bezeichnung", QVariant("Vertrag"), "Daten", QByteArray("PDF\0data", 8));
    }
    void SetBytes(const QString& table, const QString& keyColumn, const QVariant& key, const QString& column,
                  const QByteArray& bytes)
    {
        // Opens a table of its own on the module's session and database, finds the row by its key
        // and writes the bytes through the field, so zero bytes and line breaks need no quoting in
        // SQL. A failed ASSERT leaves only this helper; the calling test goes on.
        TQUELDATable t;
        t.SetSessionName(module->Session()->SessionName());
        t.SetDatabaseName(module->DataBase()->DatabaseName());
        t.SetTableName(table.toStdString());
        t.Open();
        ASSERT_TRUE(t.Locate(keyColumn.toStdString(), rtl::Variant(key.toString().toStdString()), {}));
        t.Edit();
        t.FieldByName(column.toStdString())->SetAsAnsiString(std::string(bytes.constData(), size_t(bytes.size())));
        t.Post();
    }
    QByteArray Bytes(const QString& sql) const
    {
        // Reads the first field of the first row as raw bytes. The statement has to select exactly
        // the wanted row, since further rows are ignored.
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, sql);
        q.Open();
        const std::string b = KVFieldBytes(q.Fields()[0]);
        return QByteArray(b.data(), qsizetype(b.size()));
    }
    // The success message of an export.
    void ExpectReport(const QString& file, int count)
    {
        // Has to be called before the export, because the message is answered from the queue while
        // the export is still running. `file` is the full path as it was passed to the export.
        host.Expect("TaskDialog", Message("Datenexport ausgeführt",
                                          "<b>" + file + "</b><br><br>Adressen:  " + QString::number(count)));
    }
    // The closing message of an import, word for word: "Aus der Datei
    // <b>`file`</b> " and `text`.
    ScriptedDialogHost::Answer Closing(const QString& file, const QString& text) const
    {
        // Built now and captured by value, because the checks run later, when the dialog is open.
        // The path is escaped for HTML as the message shows markup; `text` is taken as markup as
        // it stands.
        const QString expected = "Aus der Datei <b>" + File(file).toHtmlEscaped() + "</b> " + text;
        return ScriptedDialogHost::Inspect(
            [expected, file](QDialog& d) {
                EXPECT_FALSE(KVProg->WaitInfoShown());
                // The cast to a reference throws if a dialog of another class appears, so a wrong
                // dialog cannot pass for the closing message.
                auto& t = dynamic_cast<ui::TaskDialog&>(d);
                EXPECT_EQ(t.Instruction(), "Datenimport Adressdaten");
                EXPECT_EQ(t.Content().toStdString(), expected.toStdString());
                kvx::test::ScreenshotIfAsked(d, "import-closing-" + file);
            },
            [](QDialog&) { return ui::TaskDialog::ResultOK; });
    }
    static ScriptedDialogHost::Answer Plain(const QString& part)
    {
        // Compares only a part of a plain message box, for texts whose remainder does not matter
        // to the test. Closing, by contrast, compares the whole content.
        return ScriptedDialogHost::Inspect(
            [part](QDialog& d) {
                const QString text = dynamic_cast<QMessageBox&>(d).text();
                EXPECT_TRUE(text.contains(part)) << text.toStdString();
            },
            [](QDialog&) { return int(QMessageBox::Ok); });
    }
    static QString RunTool(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        // Waits without a time limit and then joins standard output and error output, so an error
        // text of the tool turns up in the compared result instead of being lost.
        p.waitForFinished(-1);
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }
    // The first column of every row of `sql`.
    QStringList Rows(const QString& sql) const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, sql);
        q.Open();
        QStringList out;
        for (; !q.Eof(); q.Next())
            out << QString::fromStdString(q.Fields()[0]->AsString());
        return out;
    }
    // Every address as "ID|Name1|..." for the given columns, in ID order.
    QStringList Addresses(const QString& columns = "ID, Name1, PLZ, Ort, Geburtstag, Staat, KontoInhaber") const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, "SELECT " + columns + " FROM Adressen ORDER BY ID");
        q.Open();
        QStringList out;
        for (; !q.Eof(); q.Next()) {
            QStringList row;
            // A null value shows as "-" and an empty text as nothing, so the expected lists tell
            // the two apart. "Zeta|-" therefore means that the second column is null.
            for (int i = 0; i < q.FieldCount(); ++i)
                row << (q.Fields()[i]->IsNull() ? QString("-") : QString::fromStdString(q.Fields()[i]->AsString()));
            out << row.join("|");
        }
        return out;
    }

    kvx::test::TempDir files;
    int anna = -1;
    int schmidt = -1;
    QByteArray picture;
};

} // namespace

// Looks at the XML export on three levels: the raw lines with their indentation, the parsed tree
// with the order of its elements, and the effect of reading the file back into the book it came
// from.
TEST_F(ExchangeTest, XmlLayoutAndReadBack)
{
    Seed();
    const QString file = File("adressen.xml");
    ExpectReport(file, 3);
    ExportAddressesXML(file);
    ASSERT_EQ(host.Pending(), 0u);
    const QByteArray bytes = QByteArray::fromStdString(kvx::test::readFile(files.file("adressen.xml")));
    ASSERT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KVX-Adressbuch>\r\n\t<Programm>"));
    // Every line ends CR LF and is indented one tab per level.
    const QList<QByteArray> lines = bytes.split('\n');
    EXPECT_TRUE(lines.last().isEmpty());
    int depth = 0;
    for (int i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        ASSERT_TRUE(line.endsWith('\r')) << i;
        const QByteArray body = line.trimmed();
        int tabs = 0;
        // The line is known to end in CR, so the loop stops inside it at the latest there.
        while (line[tabs] == '\t')
            ++tabs;
        const bool closing = body.startsWith("</");
        // A line opens a level only if its element neither closes itself nor ends on the same
        // line. <Adressen> stands at depth 1 and raises it to 2, <PLZ>53225</PLZ> changes nothing,
        // and </Adressen> lowers the depth back to 1 before its own tabs are compared.
        const bool opening = body.startsWith('<') && !closing && !body.endsWith("/>") && !body.contains("</");
        if (closing)
            --depth;
        if (body.startsWith('<'))
            EXPECT_EQ(tabs, depth) << line.toStdString();
        else
            EXPECT_EQ(tabs, depth) << line.toStdString();   // Base64 lines inside <Bild>
        if (opening)
            ++depth;
    }
    EXPECT_EQ(depth, 0);
    ui::XmlNode root;
    QString error;
    ASSERT_TRUE(ui::ReadXml(bytes, &root, &error));
    QStringList top;
    for (const ui::XmlNode& n : root.Children)
        top << n.Name;
    EXPECT_EQ(top, (QStringList{"Programm", "Programmversion", "Datum", "Adressen"}));
    EXPECT_EQ(root.ChildText("Programm"), KVProg->PName);
    const ui::XmlNode* list = root.Child("Adressen");
    ASSERT_EQ(list->Children.size(), 3);
    const QStringList order{"BZ",       "Kategorie", "Anrede",   "Titel",      "Name1",    "Name2",     "Name3",
                            "Telefon1", "Telefon2",  "Telefon3", "Fax",        "EMail",    "Internet",  "Staat",
                            "PLZ",      "Ort",       "Ortsteil", "Strasse",    "HausNr",   "Geburtstag", "Geburtsort",
                            "KundenNr", "KontoNr",   "BLZ",      "Bank",       "KontoInhaber", "Bemerkung", "Briefanrede"};
    for (const ui::XmlNode& a : list->Children) {
        QStringList names;
        for (const ui::XmlNode& n : a.Children)
            names << n.Name;
        const bool withPicture = a.ChildText("BZ") == "Müller, Anna (12.06.2024)";
        // The whole list is compared, so a moved, missing or additional element fails. Bild is
        // written only for the address that has a picture; the other elements are there even when
        // they are empty.
        EXPECT_EQ(names, withPicture ? order + QStringList{"Bild"} : order) << a.ChildText("BZ").toStdString();
        // A birthday is written as midnight with a Z for UTC. The two addresses without one still
        // carry the element, but empty.
        EXPECT_EQ(a.ChildText("Geburtstag"), withPicture ? "2024-06-12T00:00:00Z" : "");
        if (withPicture) {
            // The line break has to come back as CR LF, yet it cannot stand in the file as a raw
            // break: the loop above would then meet a line without its tabs and fail.
            EXPECT_EQ(a.ChildText("Bemerkung"), "Zeile 1\r\nZeile 2 & <mehr>");
            EXPECT_EQ(a.ChildText("EMail"), "anna@example.de");
            QString base64 = a.ChildText("Bild");
            for (const QString& l : base64.split("\n", Qt::SkipEmptyParts))
                EXPECT_LE(l.trimmed().size(), 76);
            // The breaks and tabs inside Bild are layout only and are stripped before decoding.
            // The picture is compared byte for byte.
            EXPECT_EQ(QByteArray::fromBase64(base64.remove(QRegularExpression("\\s")).toLatin1()), picture);
        }
    }

    // Read back into the same book: every address changed in place, none added.
    const QStringList before = Addresses("AID, ID, Name1, Telefon1, Geburtstag, Bemerkung, Email");
    ImportAddressesXML(file);
    // AID is among the compared columns, so the rows must have been updated in place. Deleting
    // them and inserting them again would show up as new keys.
    EXPECT_EQ(Addresses("AID, ID, Name1, Telefon1, Geburtstag, Bemerkung, Email"), before);
    EXPECT_EQ(Bytes(QString("SELECT Bild FROM Adressen WHERE AID=%1").arg(anna)), picture);

    // A file of another kind is refused with the message.
    kvx::test::writeFile(files.file("fremd.xml"), "<?xml version=\"1.0\"?><Adressen><Adresse/></Adressen>");
    host.Expect("TaskDialog", Message("Datenimport Adressdaten", "KVX-Programmen erzeugt wurden."));
    // The file is well-formed XML and even has an element Adressen, but as its root instead of
    // KVX-Adressbuch. It has to be refused before anything is read from it.
    ImportAddressesXML(File("fremd.xml"));
    EXPECT_EQ(Count("Adressen"), 3);
}

// Follows the exchange database through its whole life: column layout and stored types, an import
// that must change nothing, an import after the file was edited with SQL, and a file without a
// table the import knows.
TEST_F(ExchangeTest, ExchangeDatabaseLayoutAndReadBack)
{
    Seed();
    FilterSQL = "WHERE a.Kategorie='Kunde'";   // Anna and Zeta, not Schmidt
    const QString file = File("tausch.db");
    ExpectReport(file, 2);
    ExportAddressesSQLite(file);
    ASSERT_EQ(host.Pending(), 0u);
    // FilterSQL outlives the export it was set for, so it is reset before the test goes on with
    // the whole book.
    FilterSQL.clear();

    ui::SqliteExchange db;
    ASSERT_TRUE(db.Open(file)) << db.LastError.toStdString();
    // The file names its keys differently from the book: ID is the book's AID and MCode is the
    // book's ID, the designation. The query below relies on this when it compares column 0 with
    // anna.
    EXPECT_EQ(db.ColumnNames("Adressbuch"),
              (QStringList{"ID",         "MCode",    "Anrede",      "Titel",    "Name1",      "Name2",   "Name3",
                           "Staat",      "PLZ",      "Ort",         "Ortsteil", "Strasse",    "HausNr",  "Telefon1",
                           "Telefon2",   "Telefon3", "Fax",         "EMail",    "Internet",   "Bemerkung", "Bild",
                           "Briefanrede", "Vorname", "Name",        "Geschlecht", "Geburtstag", "Geburtsort",
                           "KundenNr",   "Bank",     "KontoInhaber", "KontoNr", "BLZ",        "IBAN",    "BIC",
                           "Kategorie",  "Art",      "M0",          "M1",       "M2",         "Zugangdatum",
                           "Abgangdatum", "Status",  "DatumE",      "DatumB"}));
    ui::SqliteQuery rows(db, "SELECT ID, MCode, Geburtstag, typeof(Geburtstag), M0, Bild, EMail FROM Adressbuch ORDER BY MCode");
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Value(0).toInt(), anna);
    EXPECT_EQ(rows.Value(1).toString(), "Müller, Anna (12.06.2024)");
    EXPECT_EQ(rows.Value(2).toString(), "2024-06-12");
    EXPECT_EQ(rows.Value(4), QVariant(qlonglong(1)));
    EXPECT_EQ(rows.Value(5).toByteArray(), picture);
    EXPECT_EQ(rows.Value(6).toString(), "anna@example.de");
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Value(1).toString(), "Zeta");
    // typeof tells a real SQL null from an empty text. Zeta has no birthday, so the column must
    // hold null.
    EXPECT_EQ(rows.Value(3).toString(), "null");
    EXPECT_TRUE(rows.Value(5).isNull());
    EXPECT_FALSE(rows.Next());
    ui::SqliteQuery docs(db, "SELECT PID, GUID, Bezeichnung, DatumE, Daten FROM Dokumente ORDER BY Bezeichnung");
    QStringList seen;
    // The leading "1" is the comparison PID == anna, so each line also checks to whom the document
    // belongs. The content is shown in hex to make the zero byte visible: 504446 is "PDF", 00 the
    // zero byte and 64617461 "data". Schmidt was filtered out, so his "Angebot" must be missing.
    while (docs.Next())
        seen << QString("%1|%2|%3|%4|%5").arg(docs.Value(0).toInt() == anna).arg(docs.Value(1).toString(),
                                                                                   docs.Value(2).toString(),
                                                                                   docs.Value(3).toString(),
                                                                                   QString(docs.Value(4).toByteArray().toHex()));
    EXPECT_EQ(seen, (QStringList{"1|{11111111-2222-3333-4444-555555555555}|Brief|2024-01-02|",
                                 "1|{AAAAAAAA-2222-3333-4444-555555555555}|Vertrag||5044460064617461"}));
    // Lets go of the file before the import opens it.
    db.Disconnect();

    // Into the same book: nothing added, neither addresses nor documents.
    const QStringList before = Addresses("AID, ID, Name1, Geburtstag, Bemerkung, M0, Art");
    ImportAddressesSQLite(file);
    EXPECT_EQ(Addresses("AID, ID, Name1, Geburtstag, Bemerkung, M0, Art"), before);
    EXPECT_EQ(Count("Adressen"), 3);
    // The two documents of the file are recognised by their GUID, so there are still three in the
    // book.
    EXPECT_EQ(Count("Dokumente"), 3);
    EXPECT_EQ(Bytes("SELECT Daten FROM Dokumente WHERE Bezeichnung='Vertrag'"), QByteArray("PDF\0data", 8));

    // A document without GUID is new every time; a designation in another
    // case updates the address and takes the file's spelling.
    ASSERT_TRUE(db.Open(file));
    ASSERT_TRUE(db.Execute("UPDATE Dokumente SET GUID='' WHERE Bezeichnung='Brief'; "
                           "UPDATE Adressbuch SET MCode='ZETA', Name1='Neu' WHERE MCode='Zeta'"));
    db.Disconnect();
    ImportAddressesSQLite(file);
    // Three documents were there. "Brief" has lost its GUID in the file and is added as a fourth,
    // while "Vertrag" is still found by its GUID and is not doubled.
    EXPECT_EQ(Count("Dokumente"), 4);
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen WHERE ID='ZETA'"), "Neu");
    EXPECT_EQ(Count("Adressen"), 3);

    // No usable table: the message, nothing read.
    {
        ui::SqliteExchange other;
        ASSERT_TRUE(other.CreateReplacing(File("leer.db")));
        ASSERT_TRUE(other.Execute("CREATE TABLE Sonstiges (A INTEGER)"));
        ASSERT_TRUE(other.Finish());
    }
    host.Expect("PlainMessage", Plain("Die ausgewählte Datei enthält keine verwendbaren Daten."));
    ImportAddressesSQLite(File("leer.db"));
    EXPECT_EQ(host.Pending(), 0u);
}

// A document in the file points to its person by the file's key, and the import has to translate
// this into the key that person has in the book. The file is edited so that the key anna now
// belongs to "Groß, Käthe", while in the book the same key still belongs to Anna. A PID taken over
// untranslated would hand Käthe's documents to Anna.
TEST_F(ExchangeTest, ImportedDocumentsFollowTheirPersonByItsKeyInTheBook)
{
    Seed();
    const QString file = File("tausch.db");
    ExpectReport(file, 3);
    ExportAddressesSQLite(file);
    ASSERT_EQ(host.Pending(), 0u);
    // The file's first person is one the book does not know, her documents
    // are new; the book's keys overlap the file's, and the book holds more
    // addresses than the file.
    {
        ui::SqliteExchange db;
        ASSERT_TRUE(db.Open(file)) << db.LastError.toStdString();
        ASSERT_TRUE(db.Execute(QString("UPDATE Adressbuch SET MCode='Groß, Käthe' WHERE ID=%1; "
                                       "UPDATE Dokumente SET GUID=replace(GUID, '2222', '9999')")
                                   .arg(anna)));
        db.Disconnect();
    }
    for (int i = 1; i <= 8; ++i)
        AddAddress(QString("XLS-ß%1").arg(i), "Vorher");
    TfrmMain main;
    main.UpdateMainView();
    host.Expect(ui::kOpenFileDialogName,
                [&](QDialog& d) { return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), file); });
    main.btImport->click();
    EXPECT_EQ(host.Pending(), 0u);
    // Three seeded addresses, eight added above and "Groß, Käthe" from the file make 12. Schmidt
    // and Zeta are updated, and Anna stays although the file no longer names her.
    EXPECT_EQ(module->ListRecordCount(), 12);
    const QString kaethe = Value("SELECT AID FROM Adressen WHERE ID='Groß, Käthe'");
    ASSERT_NE(kaethe, "<none>");
    EXPECT_EQ(Joined(Rows("SELECT Bezeichnung FROM Dokumente WHERE PID=" + kaethe + " ORDER BY Bezeichnung")),
              Joined({"Brief", "Vertrag"}));
    EXPECT_EQ(Bytes("SELECT Daten FROM Dokumente WHERE PID=" + kaethe + " AND Bezeichnung='Vertrag'"),
              QByteArray("PDF\0data", 8));
    // Schmidt is found by his designation: his new document is his.
    EXPECT_EQ(Joined(Rows("SELECT Bezeichnung FROM Dokumente WHERE PID=" + QString::number(schmidt) +
                          " ORDER BY Bezeichnung")),
              Joined({"Angebot", "Angebot"}));
    // Anna keeps her own two, nobody else has any.
    EXPECT_EQ(Count("Dokumente"), 6);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Dokumente WHERE PID=" + QString::number(anna)), "2");
}

// A table Schueler has no designation column, so the import builds the designation from other
// columns. Meier, Tom, born 2010-03-04, becomes "Meier, Tom (04.03.2010)"; Kurz, with an empty
// first name and no birthday, becomes "Kurz (8)" with the ID of the row.
TEST_F(ExchangeTest, SchoolTablesBuildTheirDesignation)
{
    {
        ui::SqliteExchange db;
        ASSERT_TRUE(db.CreateReplacing(File("schule.kvxdat")));
        ASSERT_TRUE(db.Execute("CREATE TABLE Schueler (ID INTEGER, Name TEXT, Vorname TEXT, Geburtsdatum DATE, PLZ TEXT);"
                               "INSERT INTO Schueler VALUES (7, 'Meier', 'Tom', '2010-03-04', '10115');"
                               "INSERT INTO Schueler VALUES (8, 'Kurz', '', NULL, '10117');"));
        ASSERT_TRUE(db.Finish());
    }
    ImportAddressesSQLite(File("schule.kvxdat"));
    // The surname arrives in both Name2 and Name, the first name in both Name1 and Vorname. The
    // empty first name of Kurz is stored as null in both places, not as an empty text.
    EXPECT_EQ(Joined(Addresses("ID, Name1, Name2, Name, Vorname, PLZ, Geburtstag")), Joined({"Kurz (8)|-|Kurz|Kurz|-|10117|-", "Meier, Tom (04.03.2010)|Tom|Meier|Meier|Tom|10115|04.03.2010"}));
}

// The workbook is examined with the FreeXL library directly, then through XlsReader, and finally
// imported into an emptied book, where each value has to come from the file because nothing older
// is left to hide a gap.
TEST_F(ExchangeTest, SpreadsheetLayoutAndReadBack)
{
    Seed();
    const QString file = File("adressen.xls");
    ExpectReport(file, 3);
    ExportAddressesXLS(file);
    ASSERT_EQ(host.Pending(), 0u);

    const void* handle = nullptr;
    ASSERT_EQ(freexl_open(file.toLocal8Bit().constData(), &handle), FREEXL_OK);
    unsigned int sheets = 0;
    freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
    EXPECT_EQ(sheets, 1u);
    const char* name = nullptr;
    freexl_get_worksheet_name(handle, 0, &name);
    EXPECT_STREQ(name, "Adressen");
    freexl_select_active_worksheet(handle, 0);
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    freexl_worksheet_dimensions(handle, &rowCount, &columnCount);
    // One header row and three addresses make 4 rows. The 26 columns are those of the header list
    // compared below; a new export column changes both.
    EXPECT_EQ(rowCount, 4u);
    EXPECT_EQ(columnCount, 26);
    FreeXL_CellValue cell;
    freexl_get_cell_value(handle, 1, 0, &cell);
    // Either numeric cell type will do. What counts is that Nr is stored as a number and not as
    // text.
    EXPECT_TRUE(cell.type == FREEXL_CELL_INT || cell.type == FREEXL_CELL_DOUBLE);
    freexl_close(handle);

    ui::XlsReader reader;
    ui::XlsGrid grid;
    ASSERT_TRUE(reader.Open(file) && reader.ReadSheet("Adressen", &grid));
    EXPECT_EQ(grid.Rows[0], (QStringList{"Nr",       "Kategorie", "BZ",       "Anrede",   "Name1",   "Name2",
                                         "Name3",    "Strasse",   "HausNr",   "Land",     "PLZ",     "Ort",
                                         "Ortsteil", "Telefon1",  "Telefon2", "Telefon3", "EMail",   "Fax",
                                         "Internet", "Geburtsdatum", "Geschlecht", "KundenNr", "Bank", "Kontoinhaber",
                                         "IBAN",     "BIC"}));
    // Anna's row is looked up by her designation, so the order of the exported rows does not
    // matter here. Row 0 is the header, and -1 makes the ASSERT below stop the test if she is
    // missing.
    int annaRow = -1;
    for (int r = 1; r < grid.RowCount(); ++r)
        if (GetCellByHeader(grid, r, "BZ") == "Müller, Anna (12.06.2024)")
            annaRow = r;
    ASSERT_GT(annaRow, 0);
    EXPECT_EQ(GetCellByHeader(grid, annaRow, "Nr"), QString::number(anna));
    EXPECT_EQ(GetCellByHeader(grid, annaRow, "Geburtsdatum"), "12.06.2024");

    // Read back into an emptied book: Land and Kontoinhaber fill their columns.
    Run("DELETE FROM Adressen");
    ImportAddressesXLS(file);
    EXPECT_EQ(Joined(Addresses()), Joined({"Müller, Anna (12.06.2024)|Anna|53225|Bonn|12.06.2024|D|Anna Müller",
                                        "Schmidt|Hans \"Hansi\" Schmidt|-|-|-|-|-", "Zeta|Zeta GmbH|-|-|-|-|-"}));
}

TEST_F(ExchangeTest, SpreadsheetGenderAndKeptColumns)
{
    Run("INSERT INTO Adressen (ID, Name1, Ort, Geschlecht) VALUES ('A', 'alt', 'Bonn', 'M')");
    ui::XlsWriter sheet("Adressen");
    const QStringList header{"BZ", "Name1", "Geschlecht", "Geburtsdatum"};
    for (int c = 0; c < header.size(); ++c)
        sheet.SetText(0, c, header[c]);
    // Each row tries another reading of a cell. The year 1985 becomes 01.01.1985, while "1900" and
    // "x" give no birthday; "d" becomes D, "Mann" M and "Frau" W. The last row has no designation,
    // so 4 of the 5 are imported.
    const QList<QStringList> rows{{"A", "neu", "", "1900"}, {"B", "", "d", "1985"}, {"C", "", "Mann", "x"},
                                  {"D", "", "Frau", ""},     {"", "ohne", "M", ""}};
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < header.size(); ++c)
            sheet.SetText(r + 1, c, rows[r][c]);
    ASSERT_TRUE(sheet.SaveToFile(File("g.xls")));
    host.Expect("TaskDialog", Closing("g.xls", "wurden 4 Adressen importiert.<br><br>Nicht importiert:<br>"
                                               "– 1 Zeile ohne Kurzbezeichnung (Spalte BZ leer)"));
    ImportAddressesXLS(File("g.xls"));
    EXPECT_EQ(host.Pending(), 0u);
    // Ort is not in the file and stays; an empty gender cell stays empty.
    EXPECT_EQ(Joined(Addresses("ID, Name1, Ort, Geschlecht, Geburtstag")), Joined({"A|neu|Bonn|-|-", "B|-|-|D|01.01.1985", "C|-|-|M|-", "D|-|-|W|-"}));
}

// A pipe under the name of the dBase table or the spreadsheet (as another
// user can put one into a shared exchange folder) is refused at once with
// a message naming it; the import no longer waits in open() for a writer
// that never comes, and nothing is imported.
TEST_F(ExchangeTest, APipeUnderAnImportsNameIsRefusedAtOnceByName)
{
    Seed();
    const int before = Count("Adressen");
    const struct {
        const char* Name;
        std::function<void(const QString&)> Import;
    } cases[] = {
        {"Adressen.dbf", [](const QString& f) { ImportAddressesDBF(f); }},
        {"Adressen.xls", [](const QString& f) { ImportAddressesXLS(f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString pipe = File(c.Name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
        // The message names the owner of the pipe. The test created it, so that is the effective
        // user of the test process.
        host.Expect("PlainMessage", Plain("„" + pipe + "“ (Besitzer: " + ui::UserNameOf(::geteuid()) +
                                          ") wird nicht gelesen. Sie ist keine gewöhnliche Datei"));
        // An import that waited in open() would hang the test here rather than fail it, since
        // nothing ever opens the pipe for writing.
        c.Import(pipe);
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Count("Adressen"), before);
    }
}

// Tests the dBase format in both directions against foreign programs: Python's dbfread reads the
// exported table, and the import reads a table made with shapelib's tools. In between, the
// exported file is read back into an emptied book.
TEST_F(ExchangeTest, DBaseLayoutReadBackAndForeignTables)
{
    Seed();
    const QString file = File("export.dbf");
    ExpectReport(file, 3);
    ExportAddressesDBF(file);
    ASSERT_EQ(host.Pending(), 0u);
    // The rows are sorted by BZ, so the record order of the file does not matter. The umlauts are
    // decoded as cp1252, and dbfread shows an empty date as None but an empty text as an empty
    // string.
    const QString script =
        "import dbfread,sys\n"
        "t = dbfread.DBF(sys.argv[1], encoding='cp1252')\n"
        "print(','.join(t.field_names))\n"
        "for r in sorted(t, key=lambda r: r['BZ']):\n"
        "    print(r['BZ'], r['KONTOINHAB'], r['GEBDATUM'], r['EMAIL'], r['NAME1'], sep='|')\n";
    // Field names in a dBase table have at most ten characters, so KontoInhaber appears as
    // KONTOINHAB and Briefanrede as BRANREDE. The import below has to find its way back from these
    // short names.
    EXPECT_EQ(RunTool("/usr/bin/python3", {"-c", script, file}).toStdString(),
              "BZ,KATEGORIE,ANREDE,TITEL,NAME1,NAME2,NAME3,STAAT,PLZ,ORT,ORTSTEIL,STRASSE,HAUSNR,TELEFON1,TELEFON2,"
              "TELEFON3,FAX,EMAIL,INTERNET,IBAN,BIC,BANK,KONTOINHAB,KUNDENNR,BRANREDE,GEBDATUM\n"
              "Müller, Anna (12.06.2024)|Anna Müller|2024-06-12|anna@example.de|Anna\n"
              "Schmidt||None||Hans \"Hansi\" Schmidt\n"
              "Zeta||None||Zeta GmbH\n");

    // Read back into an emptied book: the short field names come back whole.
    Run("DELETE FROM Adressen");
    ImportAddressesDBF(file);
    EXPECT_EQ(Joined(Addresses("ID, Anrede, KontoInhaber, Briefanrede, Geburtstag, Telefon1")), Joined({"Müller, Anna (12.06.2024)|Frau|Anna Müller|Liebe Anna|12.06.2024|0228 1",
                           "Schmidt|-|-|-|-|0228; privat", "Zeta|-|-|-|-|-"}));

    // A table written by shapelib's tools.
    const QString base = File("fremd");
    // Creates three text fields with their widths and the numeric field Art with four digits and
    // no decimals.
    RunTool("dbfcreate", {base, "-s", "BZ", "40", "-s", "Name1", "40", "-s", "Ort", "30", "-n", "Art", "4", "0"});
    // Zeta is already in the book and takes the new values, Neu is not and is added. The book thus
    // grows from three addresses to four.
    RunTool("dbfadd", {base + ".dbf", "Zeta", "Zeta AG", "Köln", "2"});
    RunTool("dbfadd", {base + ".dbf", "Neu", "Neue Firma", "Ulm", "5"});
    ImportAddressesDBF(base + ".dbf");
    EXPECT_EQ(Joined(Addresses("ID, Name1, Ort, Art")), Joined({"Müller, Anna (12.06.2024)|Anna|Bonn|-", "Neu|Neue Firma|Ulm|5", "Schmidt|Hans \"Hansi\" Schmidt|-|-",
                           "Zeta|Zeta AG|Köln|2"}));
}

// Each format goes through the same circle: export three addresses, search the raw file for day
// zero, import over birthdays set in the meantime, then import into an emptied book. The addresses
// are created anew at the end of each pass, because an import leaves "Null" without its stored day
// zero and the next format would no longer be tested with it.
TEST_F(ExchangeTest, AnEmptyBirthdayStaysEmptyInEveryFormatAndReadsBackEmpty)
{
    // Day zero, which older imports stored for "no date", is no birthday either.
    AddAddress("Ohne", "Ohne Geburtstag");
    AddAddress("Null", "Tag null", ", Geburtstag", ", '1899-12-30'");
    AddAddress("Mit", "Mit Geburtstag", ", Geburtstag", ", '1970-05-04'");
    const struct {
        const char* file;
        void (*exportTo)(const QString&);
        void (*importFrom)(const QString&);
        const char* dayZero;   // how day zero would read in the raw file
    } cases[] = {
        {"a.db", [](const QString& f) { ExportAddressesSQLite(f); }, [](const QString& f) { ImportAddressesSQLite(f); },
         "1899-12-30"},
        {"a.xml", ExportAddressesXML, ImportAddressesXML, "1899-12-30"},
        {"a.dbf", ExportAddressesDBF, [](const QString& f) { ImportAddressesDBF(f); }, "18991230"},
        {"a.txt", ExportAddressesText, ImportAddressesCSV, "1899-12-30"},
        {"a.xls", [](const QString& f) { ExportAddressesXLS(f); }, ImportAddressesXLS, "30.12.1899"},
    };
    const QStringList expected{"Mit|04.05.1970", "Null|-", "Ohne|-"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = File(c.file);
        ExpectReport(file, 3);
        c.exportTo(file);
        ASSERT_EQ(host.Pending(), 0u);
        const std::string raw = kvx::test::readFile(files.file(c.file));
        // Searches for the spelling this format would use, then for the compact and the ISO form
        // whatever the format. The bytes are searched rather than the parsed values, so a reader
        // that drops day zero cannot hide it.
        EXPECT_EQ(raw.find(c.dayZero), std::string::npos);
        EXPECT_EQ(raw.find("18991230"), std::string::npos);
        EXPECT_EQ(raw.find("1899-12-30"), std::string::npos);

        // Read back over birthdays given since: the file's empty ones clear them.
        Run("UPDATE Adressen SET Geburtstag='2000-01-01'");
        c.importFrom(file);
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Joined(Addresses("ID, Geburtstag")), Joined(expected));
        // And into an emptied book.
        Run("DELETE FROM Adressen");
        // The first import updates existing rows, this one inserts new ones. An empty birthday has
        // to end as null in both cases.
        c.importFrom(file);
        EXPECT_EQ(Joined(Addresses("ID, Geburtstag")), Joined(expected));
        // The next format starts from the same three addresses.
        Run("DELETE FROM Adressen");
        AddAddress("Ohne", "Ohne Geburtstag");
        AddAddress("Null", "Tag null", ", Geburtstag", ", '1899-12-30'");
        AddAddress("Mit", "Mit Geburtstag", ", Geburtstag", ", '1970-05-04'");
    }
}

// Compares the exported bytes themselves, since code page, quoting and line ends are what other
// programs depend on. Afterwards the values are overwritten in the book and have to come back from
// the file.
TEST_F(ExchangeTest, TextLayoutAndReader)
{
    Seed();
    const QString file = File("adressen.txt");
    ExpectReport(file, 3);
    ExportAddressesText(file);
    ASSERT_EQ(host.Pending(), 0u);
    const std::string bytes = kvx::test::readFile(files.file("adressen.txt"));
    const std::string header =
        "BZ;Kategorie;Anrede;Titel;Name1;Name2;Name3;Geburtstag;PLZ;Ort;Ortsteil;Strasse;HausNr;Telefon1;Telefon2;"
        "Telefon3;Fax;Email;Internet;KundenNr;Bank;IBAN;BIC;KontoInhaber\r\n";
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    // The umlauts are expected as single bytes: ü is FC in Windows-1252, while UTF-8 would write
    // C3 BC and the search would find nothing.
    EXPECT_NE(bytes.find("\"M\xFCller, Anna (12.06.2024)\";\"Kunde\";\"Frau\";\"Dr.\";\"Anna\";\"M\xFCller\";"
                         "\"c/o B\xFCro\";2024-06-12;\"53225\""),
              std::string::npos);   // Windows-1252, dates bare
    // Empty fields are written bare, without a pair of quotes. A quote inside a value is doubled,
    // so "Hansi" appears as ""Hansi"", and the separator in the telephone number is kept apart by
    // the quotes around the field.
    EXPECT_NE(bytes.find("\"Schmidt\";\"Lieferant\";;;\"Hans \"\"Hansi\"\" Schmidt\";;;;;;;;;\"0228; privat\";"),
              std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

    // Read back after the book changed: quoted ";" and quotes come back.
    Run("UPDATE Adressen SET Telefon1='x', Name1='x', Bemerkung='bleibt'");
    ImportAddressesCSV(file);
    EXPECT_EQ(Value("SELECT Telefon1 FROM Adressen WHERE ID='Schmidt'"), "0228; privat");
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen WHERE ID='Schmidt'"), "Hans \"Hansi\" Schmidt");
    EXPECT_EQ(Value("SELECT Geburtstag FROM Adressen WHERE ID='Zeta'"), "<null>");
    EXPECT_EQ(Value("SELECT Bemerkung FROM Adressen WHERE ID='Zeta'"), "bleibt");   // not in the file
    EXPECT_EQ(Count("Adressen"), 3);
}

TEST_F(ExchangeTest, TextFilesOfOtherPrograms)
{
    // The designation differs from the one in the file only in its case. The import must find this
    // address, update it and take over the spelling HAUS AM SEE instead of adding a second one.
    Run("INSERT INTO Adressen (ID, Name1, Ort, Telefon1, Geburtstag) VALUES ('Haus am See', 'alt', 'Alt', '1', '1970-01-01')");
    // UTF-8 without byte-order mark, tabs and ";" mixed, a quoted line break.
    kvx::test::writeFile(files.file("fremd.csv"),
                         "Bezeichnung;Name;PLZ\tOrt;KundenNr;Geburtstag;Telefon\r\n"
                         "HAUS AM SEE;\"Seeblick \"\"Süd\"\"\";12345;\"Neu;stadt\";;1900;\r\n"
                         ";Ohne Bezeichnung;;;K-7;1985;\n"
                         "bz;Name;PLZ;Ort;;;\n"
                         "Zwei Zeilen;\"Erste\r\nZweite\";;Ort;;12.06.2024;0228\n");
    // Four records follow the header. The one that begins with a lower-case "bz" repeats the
    // header and is left out, which makes 3.
    host.Expect("TaskDialog", Closing("fremd.csv", "wurden 3 Adressen importiert.<br><br>Nicht importiert:<br>"
                                                   "– 1 wiederholte Kopfzeile"));
    ImportAddressesCSV(File("fremd.csv"));
    EXPECT_EQ(host.Pending(), 0u);
    // The empty Telefon clears the old "1" of HAUS AM SEE, but its year 1900 is no birthday and
    // leaves 1970-01-01 as it was. The second record has no designation and gets its KundenNr K-7
    // instead, and its year 1985 becomes the first of January.
    EXPECT_EQ(Joined(Addresses("ID, Name1, PLZ, Ort, Telefon1, Geburtstag")), Joined({"HAUS AM SEE|Seeblick \"Süd\"|12345|Neu;stadt|-|01.01.1970", "K-7|Ohne Bezeichnung|-|-|-|01.01.1985",
                           "Zwei Zeilen|Erste\r\nZweite|-|Ort|0228|12.06.2024"}));

    // Windows-1252 without mark; no header names: the fixed column order.
    kvx::test::writeFile(files.file("ansi.txt"), "Bezeichnung;Ort\r\nK\xF6ln-Team;K\xF6ln\r\n");
    // The first line holds nothing but separators. The values of the second are taken by position:
    // Z9 goes to ID, Kat to Kategorie and Name to Name1.
    kvx::test::writeFile(files.file("ohne.txt"), ";;\r\nZ9;Kat;Name\r\n");
    ImportAddressesCSV(File("ansi.txt"));
    ImportAddressesCSV(File("ohne.txt"));
    EXPECT_EQ(Value("SELECT Ort FROM Adressen WHERE ID='Köln-Team'"), "Köln");
    EXPECT_EQ(Value("SELECT Kategorie || '/' || Name1 FROM Adressen WHERE ID='Z9'"), "Kat/Name");

    // The same letter in three encodings: UTF-8 with byte-order mark, UTF-16 little endian with
    // mark, and a lone E4. That last byte is not valid UTF-8, so it has to be read as
    // Windows-1252. The second case needs its length because it ends in a zero byte.
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBF\xC3\xA4"), "ä");
    EXPECT_EQ(DecodeTextFile(QByteArray("\xFF\xFE\xE4\x00", 4)), "ä");
    EXPECT_EQ(DecodeTextFile("\xE4"), "ä");
    // Both aliases have a column here, and the value comes from the second, Name. The blanks
    // around it are removed, so " b " is returned as "b".
    EXPECT_EQ(GetColumnByAliases({"Name1", "Name", ""}, {"a", " b ", "c"}, "Name1;Name"), "b");
}

// A quoted field may run over several lines, but a wrong quote must not swallow the rest of the
// file. A broken record therefore ends with the line it began on, and the next line is read
// afresh, as in the case where "open is followed by next;line.
TEST_F(ExchangeTest, DelimitedRecordsNameTheirLineAndBreakOnStrayQuotes)
{
    struct {
        const char* text;
        const char* records;   // "line:field|field" or "line:!" for a broken one, joined by " / "
    } cases[] = {
        {"a;\"b\"\"c\";d", "1:a|b\"c|d"},
        {"\"x\" ;y\r\n", "1:x|y"},
        {"\"x\"y;z\r\nnext;1", "1:! / 2:next|1"},
        {"\"open\nnext;line\n", "1:! / 2:next|line"},
        {"a;\"zwei\r\nZeilen\";b\r\nc;d", "1:a|zwei\r\nZeilen|b / 3:c|d"},
        {"a;b\n\n  \nc;d", "1:a|b / 4:c|d"},
        {"\"BRK-1;\"Unclosed Name;Göttingen;\"Weender Str. \"12\"\r\nA;B", "1:! / 2:A|B"},
        {"k;\"offen bis zum Ende", "1:!"},
    };
    for (const auto& c : cases) {
        QStringList seen;
        for (const DelimitedRecord& r : ParseDelimitedText(QString::fromUtf8(c.text)))
            seen << QString::number(r.line) + ":" + (r.broken ? QString("!") : r.fields.join("|"));
        EXPECT_EQ(seen.join(" / ").toStdString(), std::string(c.records)) << c.text;
    }
}

TEST_F(ExchangeTest, BrokenTextLinesAreNamedAndNeverImportedShifted)
{
    Run("INSERT INTO Adressen (ID, Name1, Ort) VALUES ('Alt', 'alt', 'Bonn')");
    kvx::test::writeFile(files.file("kaputt.csv"),
                         "BZ;Name1;Ort;Strasse\r\n"
                         "GUT-1;Erste;Kassel;Hauptstr. 1\r\n"
                         "\"BRK-1;\"Unclosed Name;Göttingen;\"Weender Str. \"12\"\r\n"
                         "GUT-2;\"Zweite; mit Semikolon\";Hann. Münden;\"Lange\r\nStraße 2\"\r\n"
                         "ZU-VIEL;a;b;c;d\r\n"
                         "GUT-3;Dritte;Kassel;\r\n"
                         "OFFEN;\"nie geschlossen;Ort;Str\r\n");
    const QStringList before = Addresses("ID, Name1, Ort, Strasse");
    // Builds the answer to the question about broken lines. `button` counts from 1: 1 returns
    // FirstCustomButton, which skips the broken lines and goes on, and 2 returns the one after it,
    // which cancels.
    const auto question = [](int button) {
        return ScriptedDialogHost::Inspect(
            [](QDialog& d) {
                EXPECT_FALSE(KVProg->WaitInfoShown());
                auto& t = dynamic_cast<ui::TaskDialog&>(d);
                EXPECT_EQ(t.Instruction(), "Fehlerhafte Zeilen in der Importdatei");
                // The content is markup, so the quotes of the cited line appear as &quot; and its
                // indentation as &nbsp;.
                for (const char* part : {"Zeile 3 (Anführungszeichen nicht richtig geschlossen):<br>&nbsp;&nbsp;"
                                         "&quot;BRK-1;&quot;Unclosed Name;Göttingen;&quot;Weender Str. &quot;12&quot;",
                                         "Zeile 6 (5 statt 4 Felder)", "Zeile 8 (Anführungszeichen",
                                         "Es wurde noch nichts importiert."})
                    EXPECT_TRUE(t.Content().contains(QString::fromUtf8(part))) << t.Content().toStdString();
            },
            [button](QDialog&) { return ui::TaskDialog::FirstCustomButton + button - 1; });
    };
    // Through the main window: cancelled, nothing imported.
    {
        TfrmMain main;
        main.UpdateMainView();
        host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
            return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), File("kaputt.csv"));
        });
        // Queued after the file dialog, in the order in which the two appear. Button 2 cancels,
        // and then even the good lines must stay out.
        host.Expect("TaskDialog", question(2));
        main.btImport->click();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Addresses("ID, Name1, Ort, Strasse"), before);
    }
    // The broken lines skipped: the good ones whole, and the lines named.
    host.Expect("TaskDialog", question(1));
    // Follows the question in the queue. Of the six records after the header three are broken, and
    // the other three are imported.
    host.Expect("TaskDialog", Closing("kaputt.csv", "wurden 3 Adressen importiert.<br><br>Nicht importiert:<br>"
                                                    "– 3 fehlerhafte Zeilen (Zeilen 3, 6, 8)"));
    ImportAddressesCSV(File("kaputt.csv"));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Joined(Addresses("ID, Name1, Ort, Strasse")),
              Joined({"Alt|alt|Bonn|-", "GUT-1|Erste|Kassel|Hauptstr. 1",
                      "GUT-2|Zweite; mit Semikolon|Hann. Münden|Lange\r\nStraße 2", "GUT-3|Dritte|Kassel|-"}));

    // One broken line is named as one; its file's only address, so
    // nothing was imported, and the message says so.
    kvx::test::writeFile(files.file("eine.csv"), "BZ;Name1;Ort\r\nEINE;\"nie geschlossen;Ort\r\n");
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      auto& t = dynamic_cast<ui::TaskDialog&>(d);
                                      EXPECT_TRUE(t.Content().contains("Zeile 2 (Anführungszeichen"))
                                          << t.Content().toStdString();
                                  },
                                  [](QDialog&) { return ui::TaskDialog::FirstCustomButton; }));
    // The question has been answered with the first button, so the import goes on with the good
    // lines. There are none, and the closing message has to say that instead of staying silent.
    host.Expect("TaskDialog", Closing("eine.csv", "wurde keine Adresse importiert.<br><br>Nicht importiert:<br>"
                                                  "– 1 fehlerhafte Zeile (Zeile 2)"));
    ImportAddressesCSV(File("eine.csv"));
    EXPECT_EQ(host.Pending(), 0u);
    // Still Alt and the three GUT addresses from the previous import.
    EXPECT_EQ(Count("Adressen"), 4);

    // A header that does not read: nothing, and no question.
    kvx::test::writeFile(files.file("kopf.csv"), "\"BZ\"x;Name1\r\nA;B\r\n");
    // The x after the closing quote breaks the header record. Without a header that reads, no
    // value can be assigned to a column, so skipping lines is not offered.
    host.Expect("TaskDialog", Message("Datenimport Adressdaten", "Die Kopfzeile der Datei"));
    ImportAddressesCSV(File("kopf.csv"));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Count("Adressen"), 4);
}

// Every format's closing message counts the addresses imported and names
// each kind of row it left out and why; an import of nothing says so. The
// book holds what the message says, and an import that took every row
// ends without a message (the other tests).
TEST_F(ExchangeTest, ImportClosingMessageCountsWhatWentInAndNamesWhatWasLeftOut)
{
    // Stands in the book in every case, to show that an import which leaves rows out does not
    // touch an address the file does not mention.
    AddAddress("Alt", "alt");
    const auto text = [this](const char* name, const QByteArray& bytes) {
        kvx::test::writeFile(files.file(name), bytes.toStdString());
    };
    const auto sheet = [this](const char* name, const QList<QStringList>& rows) {
        ui::XlsWriter xls("Adressen");
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                xls.SetText(r, c, rows[r][c]);
        ASSERT_TRUE(xls.SaveToFile(File(name)));
    };
    // Each case writes its file with `make`, runs `import` and compares the message and the book.
    // To cover another reason for leaving out a row, add a case here; the loop below needs no
    // change.
    const struct {
        const char* file;
        // A std::function, because the makers capture the helpers above. `import` captures nothing
        // and can be a plain function pointer.
        std::function<void(const char*)> make;
        void (*import)(const QString&);
        bool skipQuestion;     // the text file's question about broken lines comes first
        const char* told;      // after "Aus der Datei <b>file</b> "; empty: no message
        QStringList book;      // ID|Name1 of every address afterwards
    } cases[] = {
        // A header without any designation column, six addresses and a
        // line with a quote never closed.
        {"kontakte.csv",
         [&](const char* f) {
             text(f, "Name;Vorname;Straße;PLZ;Ort;Telefon;E-Mail\r\n"
                     "Meier;Anna;Hauptstr. 1;34117;Kassel;0561 1;anna@example.de\r\n"
                     "Schulz;Bernd;Ringweg 2;34119;Kassel;0561 2;bernd@example.de\r\n"
                     "Krause;Clara;Am Markt 3;37073;Göttingen;0551 3;clara@example.de\r\n"
                     "Lange;Dirk;Weg 4;37075;Göttingen;0551 4;dirk@example.de\r\n"
                     "Wolf;Eva;Allee 5;34125;Kassel;0561 5;eva@example.de\r\n"
                     "Braun;\"Frank;Gasse 6;34127;Kassel;0561 6;frank@example.de\r\n"
                     "Roth;Gerd;Platz 7;34131;Kassel;0561 7;gerd@example.de\r\n");
         },
         ImportAddressesCSV, true,
         "wurde keine Adresse importiert.<br><br>Nicht importiert:<br>"
         "– 1 fehlerhafte Zeile (Zeile 7)<br>"
         "– 6 Zeilen ohne Kurzbezeichnung (die Datei hat keine Spalte BZ, Bezeichnung, Kurzbezeichnung, ID, "
         "KundenNr, Kundennummer oder SNR)",
         {"Alt|alt"}},
        // An empty designation, a repeated header and a line of separators
        // alone (which holds nothing and is not counted).
        {"teils.txt", [&](const char* f) { text(f, "BZ;Name1\r\nA;Anna\r\n;Bert\r\nbz;Name1\r\n;\r\n"); },
         ImportAddressesCSV, false,
         "wurde 1 Adresse importiert.<br><br>Nicht importiert:<br>"
         "– 1 Zeile ohne Kurzbezeichnung (Spalte BZ leer)<br>– 1 wiederholte Kopfzeile",
         {"A|Anna", "Alt|alt"}},
        {"kopf.csv", [&](const char* f) { text(f, "Bezeichnung;Name1\r\n"); }, ImportAddressesCSV, false,
         "wurde keine Adresse importiert.<br><br>Die Datei enthält keine Adressen.", {"Alt|alt"}},
        {"leer.csv", [&](const char* f) { text(f, ""); }, ImportAddressesCSV, false,
         "wurde keine Adresse importiert.<br><br>Die Datei enthält keine Adressen.", {"Alt|alt"}},
        {"ohne.xls", [&](const char* f) { sheet(f, {{"Name1", "Ort"}, {"Anna", "Kassel"}, {"", ""}, {"Bert", ""}}); },
         ImportAddressesXLS, false,
         "wurde keine Adresse importiert.<br><br>Nicht importiert:<br>"
         "– 2 Zeilen ohne Kurzbezeichnung (die Tabelle hat keine Spalte BZ)",
         {"Alt|alt"}},
        {"teils.xml",
         [&](const char* f) {
             ui::XmlWriter xml;
             xml.Start("KVX-Adressbuch");
             xml.Start("Adressen");
             // One entry with a designation, one with an empty BZ and one without the element. The
             // last two are counted separately, because the message gives a different reason for
             // each.
             for (const char* bz : std::initializer_list<const char*>{"X1", "", nullptr}) {
                 xml.Start("Adresse");
                 if (bz)
                     xml.Element("BZ", bz);
                 xml.Element("Name1", "aus XML");
                 xml.End();
             }
             // Only Adresse was ended by hand. Adressen and the root element are still open here
             // and are left to Finish().
             xml.Finish();
             ASSERT_TRUE(xml.SaveToFile(File(f)));
         },
         ImportAddressesXML, false,
         "wurde 1 Adresse importiert.<br><br>Nicht importiert:<br>"
         "– 1 Eintrag ohne Kurzbezeichnung (Element BZ leer)<br>"
         "– 1 Eintrag ohne Kurzbezeichnung (kein Element BZ)",
         {"Alt|alt", "X1|aus XML"}},
        {"teils.dbf",
         [&](const char* f) {
             // Two character fields, 40 wide and without decimals. Of the three records appended
             // below, two have an empty BZ.
             ui::DbfWriter dbf(File(f), {{"BZ", 'C', 40, 0}, {"Name1", 'C', 40, 0}});
             ASSERT_TRUE(dbf.Open());
             for (const auto& [bz, name] : {std::pair("D1", "Dora"), std::pair("", "Emil"), std::pair("", "Fritz")})
                 ASSERT_TRUE(dbf.Append({QString(bz), QString(name)}));
             ASSERT_TRUE(dbf.Commit());
         },
         [](const QString& f) { ImportAddressesDBF(f); }, false,
         "wurde 1 Adresse importiert.<br><br>Nicht importiert:<br>"
         "– 2 Datensätze ohne Kurzbezeichnung (Spalte BZ leer)",
         {"Alt|alt", "D1|Dora"}},
        {"teils.db",
         [&](const char* f) {
             ui::SqliteExchange db;
             ASSERT_TRUE(db.CreateReplacing(File(f)));
             // The table has only three of the columns that the export writes, so this case also
             // shows that the import manages with a partial Adressbuch.
             ASSERT_TRUE(db.Execute("CREATE TABLE Adressbuch (ID INTEGER, MCode TEXT, Name1 TEXT);"
                                    "INSERT INTO Adressbuch VALUES (1, 'S1', 'Sara');"
                                    "INSERT INTO Adressbuch VALUES (2, 'S2', 'Tim');"
                                    "INSERT INTO Adressbuch VALUES (3, '', 'Udo');"));
             ASSERT_TRUE(db.Finish());
         },
         [](const QString& f) { ImportAddressesSQLite(f); }, false,
         "wurden 2 Adressen importiert.<br><br>Nicht importiert:<br>"
         "– 1 Datensatz ohne Kurzbezeichnung (Spalte MCode leer)",
         {"Alt|alt", "S1|Sara", "S2|Tim"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        c.make(c.file);
        // The question has to be queued before the closing message, since that is the order in
        // which they appear. Answer 1 skips the broken lines.
        if (c.skipQuestion)
            host.Expect("TaskDialog", Question("Fehlerhafte Zeilen in der Importdatei", 1));
        host.Expect("TaskDialog", Closing(c.file, c.told));
        c.import(File(c.file));
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Joined(Addresses("ID, Name1")), Joined(c.book));
        // Leaves Alt alone in the book, the state from which the next case counts.
        Run("DELETE FROM Adressen WHERE ID <> 'Alt'");
    }
}

// An address the import cannot take (another program holds it for
// editing) is never skipped without a word: the import fails as a whole,
// names the address, and the book stays as it was.
TEST_F(ExchangeTest, AnAddressHeldByAnotherProgramFailsTheImportAndIsNamed)
{
    const int held = AddAddress("A", "alt");
    auto other = OtherProgram({}, [this, held] {
        auto* t = new TQUELDATable;   // kept until the child exits
        t->SetSessionName(module->Session()->SessionName());
        t->SetDatabaseName(module->DataBase()->DatabaseName());
        t->SetTableName("Adressen");
        t->Open();
        if (!t->Locate("AID", rtl::Variant(held), {}))
            return false;
        // Edit() without a Post() keeps the address held for as long as the child process lives.
        t->Edit();
        return true;
    });
    kvx::test::writeFile(files.file("gesperrt.csv"), "BZ;Name1\r\nA;neu\r\nB;Bert\r\n");
    host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                    [](QDialog& d) {
                                        const QString text = dynamic_cast<QMessageBox&>(d).text();
                                        // Only the beginning with the named address and the end
                                        // are fixed. The reason in between comes from elsewhere
                                        // and is not compared.
                                        EXPECT_TRUE(text.startsWith("Fehler beim Importieren der Adressdaten: Adresse A: "))
                                            << text.toStdString();
                                        EXPECT_TRUE(text.endsWith("es wurde nichts importiert.")) << text.toStdString();
                                    },
                                    [](QDialog&) { return int(QMessageBox::Ok); }));
    ImportAddressesCSV(File("gesperrt.csv"));
    EXPECT_EQ(host.Pending(), 0u);
    // B would not have been in anyone's way, but it must be missing as well: an import is stored
    // whole or not at all.
    EXPECT_EQ(Joined(Addresses("ID, Name1")), "A|alt");
    // The other program is ended only after the checks, so it holds the address during the whole
    // import.
    EXPECT_TRUE(other->Finish());
}

TEST_F(ExchangeTest, ImportMessagesStandFreeOfTheWaitWindow)
{
    // The file is readable, but its sheet is not called "Adressen". That brings up the message
    // under which the wait window must be gone.
    ui::XlsWriter sheet("Tabelle1");
    sheet.SetText(0, 0, "BZ");
    sheet.SetText(1, 0, "A");
    ASSERT_TRUE(sheet.SaveToFile(File("blatt.xls")));
    TfrmMain main;
    main.UpdateMainView();
    host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
        return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), File("blatt.xls"));
    });
    host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                    [](QDialog& d) {
                                        EXPECT_FALSE(KVProg->WaitInfoShown());
                                        EXPECT_TRUE(dynamic_cast<QMessageBox&>(d).text().contains(
                                            "hat kein Blatt \"Adressen\""));
                                    },
                                    [](QDialog&) { return int(QMessageBox::Ok); }));
    main.btImport->click();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Count("Adressen"), 0);
}

// The hour-glass comes the moment the file is chosen: when the import
// opens the file to read it, the cursor is the hour-glass and the main
// window has been painted under it where the file dialog stood. A question
// of the import shows the arrow, and nothing of the cursor stays behind.
TEST_F(ExchangeTest, ImportShowsTheWaitCursorBeforeItReadsTheFile)
{
    // A pipe in place of the file: the import's open waits for its writer,
    // which looks at the cursor while the import is held there.
    const std::string pipe = files.file("adressen.csv");
    // The name has to be that of a text file: the dBase and spreadsheet imports refuse a pipe,
    // while the text import reads from it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    TfrmMain main;
    main.UpdateMainView();
    main.show();
    QApplication::processEvents();
    // Created before the import starts, so that it can count the paints which happen between the
    // choice of the file and the opening of it.
    kvx::test::BusyPaintWatch watch;
    host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
        main.update();   // where the dialog stood waits to be painted
        return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), QString::fromStdString(pipe));
    });
    // Both are written in the writer's thread and hence atomic. The -1 stays if the writer never
    // got as far as looking, which differs from 0, no paint under the hour-glass.
    std::atomic<bool> busyWhenRead{false};
    std::atomic<int> paintsWhenRead{-1};
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);   // returns once the import opens it
        busyWhenRead = ui::HourGlassShown();              // the UI thread waits in its read
        paintsWhenRead = watch.busyPaints.load();
        // The open quote in the last line is intended: it brings up the question about broken
        // lines, the place where the arrow cursor can be checked. The length written leaves out
        // the terminating zero.
        const char text[] = "BZ;Name1\r\nA;Anna\r\nB;\"nie geschlossen\r\n";
        EXPECT_EQ(::write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
        ::close(fd);
    });
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog&) {
                                      ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
                                      EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
                                  },
                                  [](QDialog&) { return ui::TaskDialog::FirstCustomButton; }));
    host.Expect("TaskDialog", Closing("adressen.csv", "wurde 1 Adresse importiert.<br><br>Nicht importiert:<br>"
                                                      "– 1 fehlerhafte Zeile (Zeile 3)"));
    main.btImport->click();
    // An import that never opened the file must not leave the writer waiting.
    const int release = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    // A non-blocking open for reading returns at once and releases a writer that still waits in
    // its own open(), so the join cannot hang. The reading end is closed only after the join, so a
    // late write still finds a reader.
    writer.join();
    ::close(release);
    EXPECT_TRUE(busyWhenRead);
    EXPECT_GT(paintsWhenRead, 0);
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Joined(Addresses("ID, Name1")), "A|Anna");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ExchangeTest, EscapeStopsAnImportAndLeavesTheBookAsItWas)
{
    Run("INSERT INTO Adressen (ID, Name1) VALUES ('A', 'alt')");
    kvx::test::writeFile(files.file("lang.txt"), "BZ;Name1\r\nA;1\r\nB;2\r\nC;3\r\n");
    TfrmMain main;
    // Posted before the import begins, so the key waits in the event queue and takes effect when
    // the import lets events through. The queue owns the event and deletes it.
    QCoreApplication::postEvent(&main, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    host.Expect("PlainMessage", Plain("Der Import wurde abgebrochen. Es wurde nichts importiert."));
    ImportAddressesCSV(File("lang.txt"));
    EXPECT_EQ(host.Pending(), 0u);
    // A is the first row of the file and would read "1" if the cancelled import had kept anything.
    EXPECT_EQ(Joined(Addresses("ID, Name1")), "A|alt");
    // Without Escape the same file goes in whole.
    ImportAddressesCSV(File("lang.txt"));
    EXPECT_EQ(Joined(Addresses("ID, Name1")), "A|1 / B|2 / C|3");
}

// The import's progress box: the current address, a bar over the file's
// addresses, "n von N" and a visible "Abbrechen" under the hour-glass; its
// button stops the import, which then says how far it came and that the
// book is as it was.
TEST_F(ExchangeTest, ImportProgressBoxCountsAndItsButtonCancels)
{
    Run("INSERT INTO Adressen (ID, Name1) VALUES ('A', 'alt')");
    kvx::test::writeFile(files.file("fuenf.txt"), "BZ;Name1\r\nA;1\r\nB;2\r\nC;3\r\nD;4\r\nE;5\r\n");
    TfrmMain main;
    main.show();
    ui::ProgressBox::ShowAfterMs = 0;   // shown from the first address on
    bool seen = false;
    // A timer of 0 ms fires when events are next processed, which happens inside the import call
    // further down. The checks thus run in the middle of the import, while the box is open.
    QTimer::singleShot(0, [&] {
        ui::ProgressBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "ProgressBox" && w->isVisible())
                box = qobject_cast<ui::ProgressBox*>(w);
        ASSERT_NE(box, nullptr);
        // Set only after the ASSERT above, which on failure leaves just this lambda. The check of
        // `seen` at the end also notices a timer that never ran.
        seen = true;
        EXPECT_EQ(box->windowTitle(), "Datenimport Adressdaten");
        EXPECT_EQ(box->lbText->text(), "Import: A");
        EXPECT_TRUE(box->pbFortschritt->isVisible());
        EXPECT_EQ(box->pbFortschritt->maximum(), 5);
        // The box counts the address in hand, so it stands at 1 while A is being worked on. The
        // message after the cancel counts finished addresses and says 0 of 5 for the same moment.
        EXPECT_EQ(box->pbFortschritt->value(), 1);
        EXPECT_EQ(box->lbAnzahl->text(), "1 von 5");
        EXPECT_TRUE(box->btAbbrechen->isVisible());
        EXPECT_EQ(box->btAbbrechen->text(), "Abbrechen");
        EXPECT_TRUE(ui::HourGlassShown());
        kvx::test::ScreenshotIfAsked(*box, "import-progress");
        box->btAbbrechen->click();
    });
    host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                    [](QDialog& d) {
                                        EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(),
                                                  "Der Import wurde abgebrochen. Es wurde nichts importiert.\n\n"
                                                  "Bis zum Abbruch waren 0 von 5 Adressen gelesen; sie wurden nicht "
                                                  "übernommen, denn ein Import wird nur vollständig gespeichert.");
                                        // Looks through the top-level windows while the message is
                                        // open: the progress box must not stand behind or before
                                        // it.
                                        for (QWidget* w : QApplication::topLevelWidgets())
                                            EXPECT_FALSE(w->objectName() == "ProgressBox" && w->isVisible());
                                    },
                                    [](QDialog&) { return int(QMessageBox::Ok); }));
    ImportAddressesCSV(File("fuenf.txt"));
    // The delay is static and also applies to the tests that follow, so the changed value must not
    // stay behind.
    ui::ProgressBox::ShowAfterMs = 500;
    EXPECT_TRUE(seen);
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Joined(Addresses("ID, Name1")), "A|alt");
    EXPECT_FALSE(ui::HourGlassShown());
}

namespace {

// Every address export, each with a file name of its format.
struct ExchangeExporter {
    const char* file;
    void (*run)(const QString&);
};
const ExchangeExporter kExchangeExporters[] = {
    {"a.db", [](const QString& f) { ExportAddressesSQLite(f); }},
    {"a.xml", ExportAddressesXML},
    {"a.dbf", ExportAddressesDBF},
    {"a.txt", ExportAddressesText},
    {"a.xls", [](const QString& f) { ExportAddressesXLS(f); }},
};

} // namespace

TEST_F(ExchangeTest, TargetsThatCannotBeReplacedKeepTheirContents)
{
    Seed();
    for (const ExchangeExporter& c : kExchangeExporters) {
        SCOPED_TRACE(c.file);
        kvx::test::writeFile(files.file(c.file), "alte Datei");
        // The hook lets a step pass with true and makes it fail with false. Only the rename fails,
        // so the new contents are written but never take the place of the old file, which must
        // then be unharmed.
        ui::ReplacingFile::FaultHook = [](ui::ReplaceStep step, const QString&) {
            return step != ui::ReplaceStep::Rename;
        };
        host.Expect("PlainMessage", Plain("kann nicht ersetzt werden"));
        c.run(File(c.file));
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(kvx::test::readFile(files.file(c.file)), "alte Datei");
        ui::ReplacingFile::FaultHook = nullptr;
        // Without the fault the export replaces it; a filter without
        // addresses still writes the file.
        FilterSQL = "WHERE a.ID='niemand'";
        ExpectReport(File(c.file), 0);
        c.run(File(c.file));
        FilterSQL.clear();
        EXPECT_NE(kvx::test::readFile(files.file(c.file)), "alte Datei");
    }
    // One file for each of the five formats. Hidden files are listed too, so a temporary file left
    // by a failed replacement would raise the count.
    EXPECT_EQ(QDir(files.path().c_str()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

// An export is a file of the user: a new one gets what the umask allows (a
// private umask keeps it private), one it replaces keeps its mode.
TEST_F(ExchangeTest, ExportsFollowTheUmaskAndKeepTheModeOfTheFileTheyReplace)
{
    Seed();
    // A new file gets 0666 less the umask: 077 leaves 0600 and 022 leaves 0644. For an existing
    // file its own mode counts, so 0600 is not widened under 022 and 0640 is not narrowed under
    // 077.
    const struct {
        mode_t umask;
        int existing;   // -1: no file there
        int expected;
    } modes[] = {{077, -1, 0600}, {022, -1, 0644}, {022, 0600, 0600}, {077, 0640, 0640}};
    for (const ExchangeExporter& e : kExchangeExporters) {
        for (const auto& m : modes) {
            SCOPED_TRACE(testing::Message() << e.file << ", umask 0" << std::oct << m.umask << ", existing 0"
                                            << m.existing);
            // The file of the previous case is removed first. Otherwise its mode would be kept and
            // the cases for a new file would test nothing.
            const std::string path = files.file(e.file);
            ::unlink(path.c_str());
            if (m.existing >= 0) {
                kvx::test::writeFile(path, "alte Datei");
                // Set explicitly, because the mode writeFile gives the file depends on the umask
                // of the test process.
                ASSERT_EQ(::chmod(path.c_str(), mode_t(m.existing)), 0);
            }
            // Comes after the old file is prepared and ends with this pass of the loop, so each
            // case sets up its file under the umask the process had before.
            kvx::test::ScopedUmask mask(m.umask);
            ExpectReport(File(e.file), 3);
            e.run(File(e.file));
            EXPECT_EQ(host.Pending(), 0u);
            EXPECT_EQ(kvx::test::FileModeOf(path.c_str()), m.expected);
        }
    }
}

TEST_F(ExchangeTest, MainWindowCommands)
{
    Seed();
    TfrmMain main;
    main.UpdateMainView();
    // Export: the type chosen in the dialog decides the extension.
    host.Expect(ui::kSaveFileDialogName, [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Adressdaten exportieren");
        // The typed name ends in .csv, but the filter chosen with 4 is the one for text files. The
        // export has to go to liste.txt, and no liste.csv may appear.
        return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), File("liste.csv"), 4);
    });
    ExpectReport(File("liste.txt"), 3);
    main.btExport->click();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(QFile::exists(File("liste.txt")));
    EXPECT_FALSE(QFile::exists(File("liste.csv")));

    // Import by the extension in any case; an unknown one imports nothing
    // but the list is selected again without a filter.
    ui::XmlWriter xml;
    xml.Start("KVX-Adressbuch");
    xml.Start("Adressen");
    xml.Start("Adresse");
    xml.Element("BZ", "Aus XML");
    xml.Finish();
    ASSERT_TRUE(xml.SaveToFile(File("adressen.XmL")));
    kvx::test::writeFile(files.file("x.foo"), "BZ\r\nFoo\r\n");
    for (const char* name : {"adressen.XmL", "x.foo"}) {
        FilterSQL = "WHERE a.ID='Zeta'";
        host.Expect(ui::kOpenFileDialogName, [&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Adressbuchdatei auswählen...");
            return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), File(name));
        });
        main.btImport->click();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_TRUE(FilterSQL.isEmpty());
        // The first pass adds "Aus XML" to the three seeded addresses, the second adds nothing, so
        // both see 4. If the filter on Zeta were still in force, the list would hold a single
        // address.
        EXPECT_EQ(module->ListRecordCount(), 4);
    }
    EXPECT_EQ(Count("Adressen"), 4);

    // A write-protected book: the message, no dialog.
    KVProg->ReadOnly = true;
    host.Expect("PlainMessage", Plain("Die Datenbank ist schreibgeschützt."));
    main.btImport->click();
    EXPECT_EQ(host.Pending(), 0u);
    KVProg->ReadOnly = false;
}
