// Text-module exchange files on a real address book: the exchange database
// (plain and under an SQLCipher key), delimited text, the spreadsheet and
// the dBase table with its memo file (cross-read by python3-dbfread), the
// export that goes through its dialog, and the sample collection a new
// address book starts with.
#include "documents/textmodules/fDLGTBExport.h"
#include "documents/textmodules/fDLGTBImport.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/exchange/DbfFile.h"
#include "platform/ui/exchange/SqliteExchange.h"
#include "platform/ui/exchange/XlsWriter.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/documents/textmodules/TextModuleFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/ScopedUmask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

using kvx::test::TextModuleTest;
using ui::ScriptedDialogHost;

namespace {

// Drives import and export of text modules against a real address book. A test stores modules
// through AddSet or Add, opens a selection with SelectForExport and calls a writer of the global
// KVTextbausteine, then checks the file from outside or imports it again and compares Modules().
// Dialogs are answered from the queue in host, so every answer must be queued before the call that
// opens its dialog, in the order in which the dialogs appear. Selection, progress callback and
// collection list live in the global store and carry over from one step of a test to the next.
struct TextModuleExchangeTest : TextModuleTest {
    static ScriptedDialogHost::Answer ImportDialog(const QString& sammlung, bool deleteOwn = false,
                                                   const QString& area = {})
    {
        // The lambda runs later, when the dialog opens, so it copies its arguments; references to
        // the caller's temporaries would dangle by then. A dialog of another class makes the
        // reference cast throw std::bad_cast.
        return [=](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmDLGTBImport&>(d);
            dlg.eBausteinsammlungID->setText(sammlung);
            dlg.cbDeleteEigeneBausteine->setChecked(deleteOwn);
            // Without an area the dialog keeps whatever it has put into that field itself.
            if (!area.isEmpty())
                dlg.cbFachbereich->setEditText(area);
            return int(QDialog::Accepted);
        };
    }
    void Import(const QString& file, const QString& sammlung, bool deleteOwn = false)
    {
        host.Expect("TfrmDLGTBImport", ImportDialog(sammlung, deleteOwn));
        KVTextbausteine->ImportFile(file, nullptr);
    }
    // Three modules of collection 2 and one of collection 1.
    void AddSet()
    {
        Add("MfG", "Mit freundlichen Grüßen", 2, "Brief", 3);
        Add("Anrede", "Sehr geehrte Damen und Herren,", 2, "Brief", 0);
        // This module carries the awkward values: a code of exactly 40 characters, which is the
        // width of the dBase KZ field, a text with the CSV separator and a line break in it, and
        // the mark set.
        Add("Bemerkung-zum-Arbeitsverhalten-Klasse-10", "<Er/Sie> arbeitet mit;\r\nZeile 2", 2, "Schule", 9, true);
        Add("Eins", "in Sammlung eins", 1);
    }
    // Selects every module and writes them with the writer of the name's extension.
    void ExportByExtension(const QString& name)
    {
        // The writers take their rows from the selection opened here, 0 meaning all collections.
        // Any extension not named below, not just "dbf", ends at the dBase writer, and the
        // comparison is case-sensitive.
        SelectForExport(0);
        const QString ext = QFileInfo(name).suffix();
        if (ext == "tbs")
            KVTextbausteine->ExportTBS(Path(name));
        else if (ext == "csv")
            KVTextbausteine->ExportCSV(Path(name));
        else if (ext == "kvtbs")
            KVTextbausteine->ExportSQLite(Path(name));
        else if (ext == "xls")
            KVTextbausteine->ExportXLS(Path(name));
        else
            KVTextbausteine->ExportDBF(Path(name));
    }
    // The rows of an SQLite exchange file: "SammlungID|KZ|Text|Fachbereich|Wertung", ordered by KZ.
    static QStringList SqliteRows(const QString& file, const QString& key = {})
    {
        ui::SqliteExchange db;
        db.Database = file;
        db.EncryptionKey = key;
        // A failed connection comes back as a single row holding the error in angle brackets, so a
        // comparison with expected rows fails and shows the reason.
        if (!db.Connect())
            return {"<" + db.LastError + ">"};
        ui::SqliteQuery q(db, "SELECT SammlungID, KZ, Text, Fachbereich, Wertung FROM Textbausteine ORDER BY KZ");
        QStringList out;
        while (q.Next()) {
            QStringList row;
            for (int i = 0; i < 5; ++i)
                row << q.Value(i).toString();
            out << row.join('|');
        }
        return out;
    }
};

} // namespace

TEST_F(TextModuleExchangeTest, ExchangeDatabaseKeepsOrReplacesCollections)
{
    AddSet();
    SelectForExport(2);
    KVTextbausteine->ExportSQLite(Path("s2.kvtbs"));
    // The writers are called directly here, on a selection the test opened itself, so the test
    // also closes it. ExportFile, used further down, is expected to close its own.
    KVTextbausteine->QY()->Close();
    {
        ui::SqliteExchange db;
        ASSERT_TRUE(db.Open(Path("s2.kvtbs")));   // no key
        EXPECT_EQ(db.ColumnNames("Textbausteine"),
                  (QStringList{"ID", "M", "SammlungID", "GruppeID", "Nummer", "Fachbereich", "Text", "KZ", "Format",
                               "Wertung"}));
    }
    EXPECT_EQ(SqliteRows(Path("s2.kvtbs")).size(), 3);
    EXPECT_EQ(SqliteRows(Path("s2.kvtbs")).first(), "2|Anrede|Sehr geehrte Damen und Herren,|Brief|0");

    // An empty collection field (".kvtbs") keeps collection 2: nothing new.
    Run("UPDATE Textbausteine SET Text='alt', KZ='mfg' WHERE KZ='MfG'");
    // The row in collection 2 now has the code "mfg" and the text "alt". The import must match it
    // to "MfG" from the file in spite of the case, and take over both the text and the spelling of
    // the code.
    Import(Path("s2.kvtbs"), "");
    // Still three modules in collection 2 and one in collection 1; a case-sensitive match would
    // have added a fifth.
    EXPECT_EQ(Count("Textbausteine"), 4);
    EXPECT_EQ(Value("SELECT KZ FROM Textbausteine WHERE Text='Mit freundlichen Grüßen'"), "MfG");

    // With 3 they land in 3; twice makes no doubles.
    Import(Path("s2.kvtbs"), "3");
    Import(Path("s2.kvtbs"), "3");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM Textbausteine WHERE SammlungID=3"), "3");
    EXPECT_EQ(Value("SELECT Wertung FROM Textbausteine WHERE SammlungID=3 AND KZ='MfG'"), "3");
    // Nothing here calls SetSammlungen after collection 3 came into being, so the import itself
    // has to refresh the list.
    EXPECT_EQ(KVTextbausteine->Sammlungen, (QStringList{"1", "2", "3"}));
}

TEST_F(TextModuleExchangeTest, EncryptedFilesAskForTheKeyAndBadFilesChangeNothing)
{
    {
        ui::SQLiteConnection c;
        c.Database = Path("geheim.db");
        c.EncryptionKey = "geheim";
        c.ForceCreateDatabase = true;
        ASSERT_TRUE(c.Connect());
        // The table has neither a collection nor an area column, and Sonst is unknown to the
        // store. This shows what the import does with columns that are absent or foreign. The
        // enclosing block ends both connections before the files are imported.
        ASSERT_TRUE(c.Execute("CREATE TABLE Textbausteine (KZ TEXT, Text TEXT, Wertung INTEGER, Sonst BLOB);"
                              "INSERT INTO Textbausteine VALUES ('Geh', 'Geheimer Text', 2, NULL);"
                              "CREATE TABLE Sammlungen (ID INTEGER);"));
        ui::SQLiteConnection plain;
        plain.Database = Path("ohne.db");
        plain.ForceCreateDatabase = true;
        ASSERT_TRUE(plain.Connect());
        ASSERT_TRUE(plain.Execute("CREATE TABLE Andere (KZ TEXT);"));
    }
    // The module sits in collection 1, the very one the failing imports below are told to empty,
    // so a deletion that was not rolled back would show at once in Modules().
    Add("Eigen", "bleibt", 1);
    const QStringList own = Modules();

    // Types the key and then hands over to the stock answer that clicks the button, whose return
    // value becomes the result of the dialog.
    const auto password = [](const QString& typed) {
        return [=](QDialog& d) {
            d.findChild<QLineEdit*>("edPassword")->setText(typed);
            return ScriptedDialogHost::ClickButton("btWeiter")(d);
        };
    };
    // A wrong key, a cancelled prompt, a file without the table, a file
    // that is no database: each rolls back the deletion asked for.
    host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
    host.Expect("TfrmKVPasswordGetSQLite", password("falsch"));
    host.Expect("PlainMessage", ScriptedDialogHost::Accept());
    KVTextbausteine->ImportFile(Path("geheim.db"), nullptr);
    EXPECT_EQ(Modules(), own);

    // Cancelling the key prompt ends the import without a message, so none is queued here.
    host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
    host.Expect("TfrmKVPasswordGetSQLite", ScriptedDialogHost::ClickButton("btAbbrechen"));
    KVTextbausteine->ImportFile(Path("geheim.db"), nullptr);
    EXPECT_EQ(Modules(), own);

    host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
    // This file opens without a key, so no prompt is queued; it fails only because it has no table
    // Textbausteine.
    host.Expect("TaskDialog", Message("Hinweis", "Die Datei \"ohne.db\" enthält keine verwendbaren Textbausteine."));
    KVTextbausteine->ImportFile(Path("ohne.db"), nullptr);
    EXPECT_EQ(Modules(), own);

    WriteFile("kein.kvtbs", "keine Datenbank, nur Text, aber lang genug für einen Kopf ............................");
    host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
    // A file encrypted by SQLCipher has no readable header, so plain garbage looks just like one
    // until a key has been tried. That is why the prompt comes first and the error message after
    // it.
    host.Expect("TfrmKVPasswordGetSQLite", password("x"));
    host.Expect("PlainMessage", ScriptedDialogHost::Accept());
    KVTextbausteine->ImportFile(Path("kein.kvtbs"), nullptr);
    EXPECT_EQ(Modules(), own);

    // CSV and TXT files are refused before anything happens.
    for (const char* name : {"a.csv", "b.TXT"}) {
        // The names differ in the case of their extension as well, so "TXT" must be refused like
        // "txt". The import dialog still opens first, and its deletion must not be carried out.
        WriteFile(name, "KZ;Text\r\n");
        host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
        host.Expect("PlainMessage", Box({"Textbausteine können aus CSV- und TXT-Dateien nicht eingelesen werden."}));
        KVTextbausteine->ImportFile(Path(name), nullptr);
        EXPECT_EQ(Modules(), own);
    }

    // The right key imports; the file's other columns and tables are ignored.
    host.Expect("TfrmDLGTBImport", ImportDialog("", true));
    host.Expect("TfrmKVPasswordGetSQLite", password("geheim"));
    KVTextbausteine->ImportFile(Path("geheim.db"), nullptr);
    // "Eigen" survives although the deletion was ticked, because the collection field was empty.
    // "Geh" lands in collection 1 with an empty area, since the file names neither.
    EXPECT_EQ(Modules(), (QStringList{"1|Eigen|bleibt||0", "1|Geh|Geheimer Text||2"}));
}

TEST_F(TextModuleExchangeTest, DelimitedTextIsWindows1252WithCommasForSemicolons)
{
    AddSet();
    SelectForExport(2);
    KVTextbausteine->ExportCSV(Path("t.csv"));
    // The bytes FC and DF are ü and ß in Windows-1252. The literal is split after \xDF because the
    // following "e" is a hex digit and would be read as part of the escape. The semicolon after
    // "arbeitet mit" turns into a comma, while the line break stays unquoted, so that record spans
    // two lines. The two Brief rows stand before the Schule row, so the order is not by code
    // alone.
    const QByteArray expected =
        QByteArray("K\xFCrzel;Text;Gruppe;Wertung\r\n") + "Anrede;Sehr geehrte Damen und Herren,;Brief;0\r\n" +
        "MfG;Mit freundlichen Gr\xFC\xDF" + "en;Brief;3\r\n" +
        "Bemerkung-zum-Arbeitsverhalten-Klasse-10;<Er/Sie> arbeitet mit,\r\nZeile 2;Schule;9\r\n";
    EXPECT_EQ(FileBytes("t.csv"), expected);
    // Collection 9 has no modules; an empty selection still yields a file with the header line.
    SelectForExport(9);
    KVTextbausteine->ExportCSV(Path("leer.txt"));
    EXPECT_EQ(FileBytes("leer.txt"), QByteArray("K\xFCrzel;Text;Gruppe;Wertung\r\n"));
}

TEST_F(TextModuleExchangeTest, SpreadsheetRoundTripAndForeignSheets)
{
    AddSet();
    SelectForExport(2);
    KVTextbausteine->ExportXLS(Path("t.xls"));
    KVTextbausteine->QY()->Close();
    // With the table emptied, whatever Modules() shows afterwards can only come from the file.
    Run("DELETE FROM Textbausteine");
    Import(Path("t.xls"), "5");
    // Unlike the delimited text, the spreadsheet keeps the semicolon and the line break. The 5
    // typed into the dialog overrides collection 2, from which the rows were exported.
    EXPECT_EQ(Modules(), (QStringList{"5|Anrede|Sehr geehrte Damen und Herren,|Brief|0",
                                      "5|Bemerkung-zum-Arbeitsverhalten-Klasse-10|<Er/Sie> arbeitet mit;\r\nZeile "
                                      "2|Schule|9",
                                      "5|MfG|Mit freundlichen Grüßen|Brief|3"}));

    // Columns in another order, trimmed cells, rows without code or text.
    ui::XlsWriter other("Textbausteine");
    const QStringList header{"Wertung", "Text", "Fachbereich", "KZ"};
    for (int c = 0; c < 4; ++c)
        other.SetText(0, c, header[c]);
    // In header order these are rating, text, area and code. The first row has a rating that is no
    // number and blanks around text and code, the second has no text, and the third has no code.
    const QStringList rows[] = {{"x", "  Text A  ", "", " A "}, {"2", "", "", "B"}, {"4", "C", "Mathe", ""}};
    // Row 0 holds the header, so the data starts one row further down.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            other.SetText(r + 1, c, rows[r][c]);
    ASSERT_TRUE(other.SaveToFile(Path("o.xls")));
    Run("DELETE FROM Textbausteine");
    // The closing message of an import into collection 1, word for word
    // after the file's name.
    const auto importTold = [this](const char* name, const QString& told) {
        host.Expect("TfrmDLGTBImport", ImportDialog("1"));
        host.Expect("TaskDialog", ExactMessage("Datenimport Textbausteine",
                                               "Aus der Datei <b>" + Path(name).toHtmlEscaped() + "</b> " + told));
        KVTextbausteine->ImportFile(Path(name), nullptr);
        // Proves that both dialogs really opened; an answer left in the queue would mean the
        // closing message never came.
        EXPECT_EQ(host.Pending(), 0u);
    };
    // The counts add up to the three data rows: one imported, one without a code, one without a
    // text.
    importTold("o.xls", "wurde 1 Textbaustein importiert.<br><br>Nicht importiert:<br>"
                        "– 1 Textbaustein ohne Kürzel<br>– 1 Textbaustein ohne Text");
    // " A " and "  Text A  " were trimmed, and the rating "x" became 0.
    EXPECT_EQ(Modules(), QStringList{"1|A|Text A||0"});

    // A sheet with its header alone imports nothing, and says so.
    ui::XlsWriter headerOnly("Textbausteine");
    headerOnly.SetText(0, 0, "KZ");
    headerOnly.SetText(0, 1, "Text");
    ASSERT_TRUE(headerOnly.SaveToFile(Path("kopf.xls")));
    importTold("kopf.xls", "wurde kein Textbaustein importiert.<br><br>Die Datei enthält keine Textbausteine.");
    EXPECT_EQ(Modules(), QStringList{"1|A|Text A||0"});

    ui::XlsWriter foreign("Tabelle1");
    foreign.SetText(0, 0, "KZ");
    ASSERT_TRUE(foreign.SaveToFile(Path("f.xls")));
    // The sheet has another name and only a KZ column. The import is refused with a notice naming
    // the file, and module "A" stays although the deletion of collection 1 was ticked.
    host.Expect("TfrmDLGTBImport", ImportDialog("1", true));
    host.Expect("TaskDialog", Message("Hinweis", "f.xls"));
    KVTextbausteine->ImportFile(Path("f.xls"), nullptr);
    EXPECT_EQ(Modules(), QStringList{"1|A|Text A||0"});
}

TEST_F(TextModuleExchangeTest, DBaseTableComesBackWhole)
{
    AddSet();
    SelectForExport(0);
    KVTextbausteine->ExportDBF(Path("t.dbf"));
    KVTextbausteine->QY()->Close();
    // The texts go into a memo file beside the table, under the same base name.
    ASSERT_TRUE(QFile::exists(Path("t.dbt")));

    // Another dBase reader sees the fields, the whole code and the memo.
    QProcess py;
    // Prefers the system interpreter and otherwise searches the PATH. The file name travels as an
    // argument of its own, so it needs no quoting inside the script.
    py.start(QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", {"-c",
                         "import sys, dbfread\n"
                         "t = dbfread.DBF(sys.argv[1], encoding='cp1252')\n"
                         "print('|'.join(f.name + ':' + f.type + str(f.length) for f in t.fields))\n"
                         "for r in t: print(r['KZ'] + '|' + repr(r['TEXT']) + '|' + str(r['SAMMLUNG']) + '|' + "
                         "str(r['M']) + '|' + r['FACHBEREIC'] + '|' + repr(r['TITEL']))\n",
                         Path("t.dbf")});
    // Also false when the interpreter could not be started at all.
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // One line with the field list and one for each of the four modules. This holds in spite of
    // the line break in one text, because the script prints texts through repr.
    ASSERT_EQ(lines.size(), 5);
    // dBase field names have at most ten characters, so Fachbereich appears as FACHBEREIC.
    EXPECT_EQ(lines[0], "M:L1|SAMMLUNG:N11|GRUPPE:N11|NUMMER:N11|FACHBEREIC:C100|KZ:C40|WERTUNG:N11|TITEL:C200|TEXT:M10");
    // Python's repr writes the line break as the visible characters \r\n, hence the doubled
    // backslashes. "True" is the mark that AddSet gave this module.
    EXPECT_TRUE(lines.contains("Bemerkung-zum-Arbeitsverhalten-Klasse-10|'<Er/Sie> arbeitet mit;\\r\\nZeile "
                               "2'|2|True|Schule|''"))
        << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("MfG|'Mit freundlichen Grüßen'|2|False|Brief|''")) << lines.join("\n").toStdString();

    // Read back with an empty collection field: collections, areas and codes return.
    const QStringList before = Modules();
    Run("DELETE FROM Textbausteine");
    Import(Path("t.dbf"), "");
    EXPECT_EQ(Modules(), before);
    Import(Path("t.dbf"), "");   // again: updated, not doubled
    EXPECT_EQ(Modules(), before);

    // A cut table or memo file is refused whole, the own modules kept.
    const QByteArray table = FileBytes("t.dbf");
    const QByteArray memo = FileBytes("t.dbt");
    // The first table breaks off within its header. The second lacks its last 30 bytes and so ends
    // inside the last record, a record being 396 bytes long with the fields listed above. In the
    // third case the table is whole, but most of its memo file is gone.
    const std::pair<QByteArray, QByteArray> damaged[] = {
        {table.left(20), memo}, {table.left(table.size() - 30), memo}, {table, memo.left(520)}};
    for (const auto& [dbf, dbt] : damaged) {
        WriteFile("d.dbf", dbf);
        WriteFile("d.dbt", dbt);
        // Collection 2 holds three of the four modules and is to be emptied by this import, so
        // comparing with the earlier list shows that the deletion was undone too.
        host.Expect("TfrmDLGTBImport", ImportDialog("2", true));
        host.Expect("PlainMessage", ScriptedDialogHost::Accept());
        KVTextbausteine->ImportFile(Path("d.dbf"), nullptr);
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Modules(), before);
    }
}

TEST_F(TextModuleExchangeTest, ExportThroughTheDialogSelectsAndWritesByExtension)
{
    AddSet();
    // Together with the long-coded module this makes two marked ones in different collections,
    // which the export of marked modules below relies on.
    Run("UPDATE Textbausteine SET M=TRUE WHERE KZ='Eins'");
    // The modules were inserted by SQL, past the store, so the list of collections is rebuilt
    // before the dialog's entries are picked by index.
    KVTextbausteine->SetSammlungen();
    // Queues answers for the options dialog and for the save dialog, then runs the export. A
    // failing ASSERT in here leaves only this lambda, not the test.
    const auto exportTo = [&](const QString& file, int sammlungIndex, int wertung, bool marked) {
        host.Expect("TfrmDLGTBExport", [=](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmDLGTBExport&>(d);
            dlg.cbSammlung->setCurrentIndex(sammlungIndex);
            dlg.cbWertung->setCurrentIndex(wertung);
            dlg.cbNurMarkierte->setChecked(marked);
            dlg.btSave->click();
            return int(QDialog::Accepted);
        });
        host.Expect(ui::kSaveFileDialogName,
                    [file](QDialog& d) { return ui::AnswerFileDialog(dynamic_cast<QFileDialog&>(d), file); });
        KVTextbausteine->ExportFile(nullptr);
        ASSERT_EQ(host.Pending(), 0u);
    };
    // Index 0 in both boxes sets no limit: the four modules have the ratings 3, 0, 9 and 0, and
    // all are written.
    exportTo(Path("alle.kvtbs"), 0, 0, false);
    EXPECT_EQ(SqliteRows(Path("alle.kvtbs")).size(), 4);
    exportTo(Path("markiert.kvtbs"), 0, 0, true);
    EXPECT_EQ(SqliteRows(Path("markiert.kvtbs")),
              (QStringList{"2|Bemerkung-zum-Arbeitsverhalten-Klasse-10|<Er/Sie> arbeitet mit;\r\nZeile 2|Schule|9",
                           "1|Eins|in Sammlung eins||0"}));
    exportTo(Path("w3.tbs"), 2, 3, false);   // collection 2 (index: <alle>, 1, 2), rating 3
    // Of collection 2 only "MfG" has the rating 3; "Anrede" has 0 and must be missing.
    EXPECT_EQ(FileBytes("w3.tbs").count("MfG"), 1);
    EXPECT_EQ(FileBytes("w3.tbs").count("Anrede"), 0);
    // Collection 1 holds only "Eins" with rating 0, so rating 9 selects nothing. The save dialog
    // is still answered, yet no file may appear.
    exportTo(Path("nichts.tbs"), 1, 9, false);
    EXPECT_FALSE(QFile::exists(Path("nichts.tbs")));
    EXPECT_FALSE(KVTextbausteine->QY()->Active());

    // Under a private umask a new export is the user's alone; one that
    // replaces a file keeps that file's mode.
    kvx::test::ScopedUmask mask(077);
    exportTo(Path("privat.kvtbs"), 0, 0, false);
    EXPECT_EQ(kvx::test::FileModeOf(QFile::encodeName(Path("privat.kvtbs")).constData()), 0600);
    const QByteArray w3 = QFile::encodeName(Path("w3.tbs"));
    // A new file under this umask would get 0600, so finding 0640 after the export shows that the
    // mode was taken over from the replaced file. chmod itself is not subject to the umask.
    ASSERT_EQ(::chmod(w3.constData(), 0640), 0);
    exportTo(Path("w3.tbs"), 2, 3, false);
    EXPECT_EQ(kvx::test::FileModeOf(w3.constData()), 0640);
}

TEST_F(TextModuleExchangeTest, FailedWritersLeaveTheOldFileAndNoTemporaryOne)
{
    AddSet();
    const QStringList files{"t.tbs", "t.csv", "t.kvtbs", "t.xls", "t.dbf"};
    for (const QString& name : files) {
        WriteFile(name, "alter Inhalt");
    }
    // The dBase writer replaces two files, so the memo needs old content of its own to be
    // compared.
    WriteFile("t.dbt", "altes Memo");
    const auto run = [&](const QString& name) { ExportByExtension(name); };
    for (ui::ReplaceStep step : {ui::ReplaceStep::Create, ui::ReplaceStep::Sync, ui::ReplaceStep::Rename}) {
        for (const QString& name : files) {
            SCOPED_TRACE(name.toStdString() + " step " + std::to_string(int(step)));
            // The hook returns false for the one step that is to fail and true for the others,
            // which lets the writer get exactly that far.
            ui::ReplacingFile::FaultHook = [step](ui::ReplaceStep s, const QString&) { return s != step; };
            // The tbs writer reports a failed sync or rename by a message box instead of an
            // exception, so its answer has to be queued.
            if (name == "t.tbs" && step != ui::ReplaceStep::Create)
                host.Expect("TaskDialog", Message("Fehler", "konnte nicht gespeichert werden"));
            try {
                run(name);
                // Reached only if the writer returned normally, which is accepted from the tbs
                // writer alone.
                EXPECT_EQ(name, "t.tbs");   // the others report by raising
            } catch (const std::exception&) {
            }
            // The hook is static and would also hit the writers that follow if it stayed set.
            ui::ReplacingFile::FaultHook = nullptr;
            EXPECT_EQ(FileBytes(name), "alter Inhalt");
            // Checked after every writer: when the dBase export fails, table and memo must both
            // stay old, since a new memo would not fit the old table.
            EXPECT_EQ(FileBytes("t.dbt"), "altes Memo");
        }
    }
    // A failure of the work itself (here: from the progress callback) too.
    KVTextbausteine->OnProgress = [](const QString& code) {
        if (code == "MfG")
            throw std::runtime_error("abgebrochen");
    };
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        // An exception from the callback passes through all five writers, including the tbs writer
        // that showed a message box above.
        EXPECT_ANY_THROW(run(name));
        EXPECT_EQ(FileBytes(name), "alter Inhalt");
    }
    KVTextbausteine->OnProgress = nullptr;
    // The five exports plus t.dbt make six files; a temporary file left among them would raise the
    // count.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), files.size() + 1);

    // Without faults every writer replaces its file.
    for (const QString& name : files) {
        // Hook and callback are cleared by now, so this also shows that the earlier failures left
        // the writers usable.
        run(name);
        EXPECT_NE(FileBytes(name), "alter Inhalt") << name.toStdString();
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), files.size() + 1);
}

TEST_F(TextModuleExchangeTest, KilledExportLeavesTheOldFile)
{
    AddSet();
    const QStringList files{"k.tbs", "k.csv", "k.kvtbs", "k.xls", "k.dbf"};
    for (const QString& name : files) {
        WriteFile(name, "alter Inhalt");
    }
    // The book is closed first so that the child opens its own connection instead of working on
    // one held by the parent.
    module->DBClose();
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
            // If the book does not open, the child ends without calling reached(), which the check
            // on killed is there to catch.
            if (!module->DBOpen())
                return;
            // The kill comes while the module "MfG" is being handled, in the middle of the export,
            // so the target must not have been touched by then.
            KVTextbausteine->OnProgress = [&](const QString& code) {
                if (code == "MfG")
                    reached();
            };
            ExportByExtension(name);
        });
        EXPECT_TRUE(killed);
        EXPECT_EQ(FileBytes(name), "alter Inhalt");
    }
}

namespace {

// A fresh address book whose program folder holds the sample collection.
struct TextModuleSampleTest : kvx::test::AddressBookTest {
    kvx::test::TempDir prog;
    void UseProgramFolder(bool withSample)
    {
        const QString dir = QString::fromStdString(prog.path());
        if (withSample) {
            ASSERT_TRUE(QFile::copy(QString(KVX_SOURCE_DIR) + "/resources/textmodules/Mustertextbausteine.kvtbs",
                                    dir + "/Mustertextbausteine.kvtbs"));
        }
        // Read before FinalizeKVProg gives up the old program object. The new one gets a different
        // program folder but must go on using the data folder of this test.
        const QString dataDir = KVProg->DataDir();
        FinalizeKVProg();
        KVProg = new TKVProg(dir + "/kvx");
        KVProg->GetVersionInfo();
        KVProg->CreateTMPDir();
        KVProg->SetDataDir(dataDir);
    }
};

} // namespace

TEST_F(TextModuleSampleTest, NewBookStartsWithTheSampleModulesOrItsOldStreamFile)
{
    UseProgramFolder(true);
    ASSERT_TRUE(OpenBook("Neu"));
    EXPECT_EQ(KVTextbausteine->TBAnzahl(), 12);
    EXPECT_EQ(KVTextbausteine->Sammlungen, QStringList{"1"});
    EXPECT_EQ(KVTextbausteine->GetTBText("mfg"), "Mit freundlichen Grüßen");
    EXPECT_EQ(KVTextbausteine->GetTBFromCode("Vers"), " wird in die Klasse 1 versetzt.");
    // Opening again adds nothing: the table is no longer empty.
    module->DBClose();
    ASSERT_TRUE(OpenBook("Neu"));
    EXPECT_EQ(KVTextbausteine->TBAnzahl(), 12);
    module->DBClose();

    // An old stream file in the book's folder comes first.
    QDir().mkpath(KVProg->DataDir() + "Alt");
    {
        // A separate list, not the global store, serves just to write the stream file; the book
        // "Alt" has not been opened at this point.
        TKVTextbausteine list;
        auto m = std::make_unique<TKVTextbaustein>();
        m->Code = "Alt";
        m->Text = "aus der alten Datei";
        list.Items.push_back(std::move(m));
        list.TBS_SaveToFile(KVProg->DataDir() + "Alt/Textbausteine.tbs");
    }
    ASSERT_TRUE(OpenBook("Alt"));
    // One module and not thirteen: the stream file replaces the sample instead of being added to
    // it.
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Textbausteine"), 1);
    EXPECT_EQ(KVTextbausteine->GetTBText("ALT"), "aus der alten Datei");
}

TEST_F(TextModuleSampleTest, ShippedSampleIsItsScript)
{
    const QString source = QString(KVX_SOURCE_DIR) + "/resources/textmodules/Mustertextbausteine";
    QFile script(source + ".sql");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString built = QString::fromStdString(prog.path()) + "/neu.kvtbs";
    {
        // The block ends the connection, so the database is complete on disk before dump opens it.
        ui::SQLiteConnection c;
        c.Database = built;
        c.ForceCreateDatabase = true;
        ASSERT_TRUE(c.Connect());
        ASSERT_TRUE(c.Execute(QString::fromUtf8(script.readAll()))) << c.LastError.toStdString();
    }
    // Compares rows rather than file bytes, as two SQLite files with equal content need not be
    // identical. All columns are read, so a differing column shows up too. EXPECT is used because
    // ASSERT cannot stand in a lambda that returns a value.
    const auto dump = [](const QString& file) {
        ui::SqliteExchange db;
        EXPECT_TRUE(db.Open(file));
        ui::SqliteQuery q(db, "SELECT * FROM Textbausteine ORDER BY ID");
        QStringList out;
        while (q.Next()) {
            QStringList row;
            for (int i = 0; i < q.ColumnCount(); ++i)
                row << q.Value(i).toString();
            out << row.join('|');
        }
        return out;
    };
    const QStringList shipped = dump(source + ".kvtbs");
    // Without this count two empty dumps would pass as equal.
    EXPECT_EQ(shipped.size(), 12);
    EXPECT_EQ(shipped, dump(built));
}
