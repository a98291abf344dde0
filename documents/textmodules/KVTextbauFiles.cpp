// Text-module exchange over the exchange-file layer: the exchange database
// (an SQLite file, plain or under an SQLCipher key), the spreadsheet (.xls)
// and the dBase table (.dbf with its .dbt memo file). Readers read the
// whole file before they write; writers replace their target only when the
// new file is complete.
#include "documents/textmodules/KVTextbau.h"

#include "documents/textmodules/KVTextbauImport.h"
#include "engine/components/Query.h"
#include "platform/ui/exchange/DbfFile.h"
#include "platform/ui/exchange/SqliteExchange.h"
#include "platform/ui/exchange/XlsReader.h"
#include "platform/ui/exchange/XlsWriter.h"
#include "program/core/KVProg.h"
#include "program/data/KVDB.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

// "Die Datei "name" enthält keine verwendbaren Textbausteine."
TTBImportNotice TBNoModules(const QString& file)
{
    // fileName() cuts the path down to the bare name, so the notice shows the file without its
    // folder.
    return TTBImportNotice(("Die Datei \"" + QFileInfo(file).fileName() + "\" enthält keine verwendbaren Textbausteine.")
                               .toStdString());
}

// Keeps three cases apart: NULL stays unset, a number is taken as it is, and a value that is not
// an integer becomes 0. So NULL gives nullopt, "7" gives 7 and "abc" gives 0.
std::optional<std::int32_t> TBOptInt(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    bool ok = false;
    const std::int32_t n = v.toInt(&ok);
    return ok ? std::optional(n) : std::optional<std::int32_t>(0);
}

// NULL stays unset while an empty text is kept as a set, empty value, so StoreImportRows can tell
// the two apart.
std::optional<QString> TBOptText(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

// A column's value as an integer (0 for an empty one), for the writers.
std::int32_t TBColumnInt(const TQUELDAQuery& q, const char* field)
{
    const data::TField* f = q.FieldByName(field);
    return f->IsNull() ? 0 : f->AsInteger();
}

// The first field of `names` the reader has; -1 when none.
int TBFirstField(const ui::DbfReader& r, std::initializer_list<const char*> names)
{
    // Earlier names win: with both "SammlungID" and "Sammlung" in a file the first is used. The -1
    // is what ImportDBF tests before it reads the column.
    for (const char* n : names)
        if (r.HasField(n))
            return r.FieldIndex(n);
    return -1;
}

} // namespace

// Reads the table into memory, closes the exchange database and only then hands the rows to
// StoreImportRows. A file that does not exist ends the import silently; a file without the table
// or without its KZ column raises the notice instead of an error.
void TKVTextbausteine::ImportSQLite(const QString& aFilename, std::int32_t aSammlungID, const QString& aFachbereich,
                                    std::int32_t aGruppeID)
{
    if (!QFileInfo::exists(aFilename))
        return;
    const QString password = GetSQLiteFilePassword(aFilename);
    // The password call reports a cancelled prompt through this marker text. It must be tested
    // before the text is used as the key.
    if (password == "***Cancel***")
        throw TTBImportNotice("");
    ui::SqliteExchange db;
    db.Database = aFilename;
    db.EncryptionKey = password;
    // Without this setting the connection could create a database; an import must only read one
    // that is there.
    db.ForceCreateDatabase = false;
    if (!db.Connect())
        throw std::runtime_error(db.LastError.toStdString());
    if (!db.HasTable("Textbausteine"))
        throw TBNoModules(aFilename);

    std::vector<TTBImportRow> rows;
    {
        // This inner block ends the query before Disconnect below, so no statement is still open
        // on the connection when it closes.
        ui::SqliteQuery q(db, "SELECT * FROM Textbausteine");
        if (!q.Prepared())
            throw std::runtime_error(q.LastError.toStdString());
        // KZ is the one column a file must have, because modules are found by their code. The
        // others are looked up row by row below and stay unset when the table lacks them.
        if (!q.HasColumn("KZ"))
            throw TBNoModules(aFilename);
        const auto has = [&](const char* c) { return q.HasColumn(c); };
        while (q.Next()) {
            TTBImportRow row;
            row.KZ = q.Value("KZ").toString();
            if (has("Text"))
                row.Text = q.Value("Text").toString();
            if (has("SammlungID"))
                row.SammlungID = TBOptInt(q.Value("SammlungID"));
            if (has("GruppeID"))
                row.GruppeID = TBOptInt(q.Value("GruppeID"));
            if (has("Fachbereich"))
                row.Fachbereich = TBOptText(q.Value("Fachbereich"));
            if (has("Format"))
                row.Format = TBOptText(q.Value("Format"));
            if (has("Wertung"))
                row.Wertung = TBOptInt(q.Value("Wertung"));
            rows.push_back(std::move(row));
        }
        // Next() also returns false on a read error. Without this check a table that breaks off
        // halfway would be imported as if it were complete.
        if (!q.LastError.isEmpty())
            throw std::runtime_error(q.LastError.toStdString());
    }
    db.Disconnect();
    // Writing begins only here, with all rows in memory, and runs in one transaction. The rule
    // true also stores the Format column, which of the three imports only this one reads.
    InTransaction([&] {
        StoreImportRows(*qy_, rows, TTBImportRules{true}, aSammlungID, aFachbereich, aGruppeID,
                        [this](const QString& code) { Progress(code); }, ImportCount);
    });
}

// Works like ImportSQLite: all records first, then one transaction. The field positions are looked
// up once before the loop; -1 marks a field the file lacks, and its value stays unset in each row.
// Format is not read, so the rule passed on is false.
void TKVTextbausteine::ImportDBF(const QString& aFilename, std::int32_t aSammlungID, const QString& aFachbereich,
                                 std::int32_t aGruppeID)
{
    if (!QFileInfo::exists(aFilename))
        return;
    ui::DbfReader r;
    if (!r.Open(aFilename))
        throw std::runtime_error(r.LastError.toStdString());
    const int kz = r.FieldIndex("KZ");
    if (kz < 0)
        throw TBNoModules(aFilename);
    // The writer's names too: a dBase name holds 10 characters.
    const int sammlung = TBFirstField(r, {"SammlungID", "Sammlung"});
    const int gruppe = TBFirstField(r, {"GruppeID", "Gruppe"});
    const int bereich = TBFirstField(r, {"Fachbereich", "Fachbereic"});
    const int text = r.FieldIndex("Text");
    const int wertung = r.FieldIndex("Wertung");
    std::vector<TTBImportRow> rows;
    while (r.Next()) {
        TTBImportRow row;
        row.KZ = r.Value(kz).toString();
        if (text >= 0)
            row.Text = r.Value(text).toString();
        if (sammlung >= 0)
            row.SammlungID = TBOptInt(r.Value(sammlung));
        if (gruppe >= 0)
            row.GruppeID = TBOptInt(r.Value(gruppe));
        if (bereich >= 0)
            row.Fachbereich = TBOptText(r.Value(bereich));
        if (wertung >= 0)
            row.Wertung = TBOptInt(r.Value(wertung));
        // Value() reports a failure through LastError and not by its result, so the row is checked
        // before it is kept. Otherwise a module could be stored with a damaged text.
        if (!r.LastError.isEmpty())   // a damaged memo
            throw std::runtime_error(r.LastError.toStdString());
        rows.push_back(std::move(row));
    }
    // Tells the regular end of the table from a failed read, as both end the loop.
    if (!r.LastError.isEmpty())
        throw std::runtime_error(r.LastError.toStdString());
    r.Close();
    InTransaction([&] {
        StoreImportRows(*qy_, rows, TTBImportRules{false}, aSammlungID, aFachbereich, aGruppeID,
                        [this](const QString& code) { Progress(code); }, ImportCount);
    });
}

// Reads the sheet "Textbausteine" into a grid, finds the columns by the headings that ExportXLS
// writes, and keeps only rows with both a code and a text. Rows left out are counted here, since
// StoreImportRows never sees them.
void TKVTextbausteine::ImportXLS(const QString& aFilename, std::int32_t aSammlungID, const QString& aFachbereich,
                                 std::int32_t aGruppeID)
{
    if (!QFileInfo::exists(aFilename))
        return;
    ui::XlsReader r;
    if (!r.Open(aFilename))
        throw std::runtime_error(r.LastError.toStdString());
    if (!r.SheetNames().contains("Textbausteine"))
        throw TBNoModules(aFilename);
    ui::XlsGrid grid;
    if (!r.ReadSheet("Textbausteine", &grid))
        throw std::runtime_error(r.LastError.toStdString());
    r.Close();
    // Columns by their names in the first row; the right-most of equal names.
    int kz = -1, text = -1, bereich = -1, wertung = -1;
    // Headings are compared after trimming but case-sensitively, so " KZ " is found and "kz" is
    // not. A sheet without rows must give no columns or empty cells here, as row 0 is read without
    // a check of its own.
    for (int c = 0; c < grid.ColumnCount(); ++c) {
        const QString name = grid.Cell(0, c).trimmed();
        if (name == "KZ")
            kz = c;
        else if (name == "Text")
            text = c;
        else if (name == "Fachbereich")
            bereich = c;
        else if (name == "Wertung")
            wertung = c;
    }
    // A column that was not found reads as empty text, so the loop below needs no case for missing
    // columns. Without a KZ heading each row with a text therefore counts as one without a code.
    const auto cell = [&](int row, int column) { return column < 0 ? QString() : grid.Cell(row, column).trimmed(); };
    std::vector<TTBImportRow> rows;
    // Row 0 holds the headings, so the modules begin at row 1.
    for (int i = 1; i < grid.RowCount(); ++i) {
        TTBImportRow row;
        row.KZ = cell(i, kz);
        row.Text = cell(i, text);
        // A row without a code is not read; one without a text is counted
        // with the others that have none. An empty row holds nothing.
        if (row.KZ.isEmpty() && !row.Text.isEmpty())
            ++ImportCount.withoutCode;
        else if (!row.KZ.isEmpty() && row.Text.isEmpty())
            ++ImportCount.withoutText;
        if (row.KZ.isEmpty() || row.Text.isEmpty())
            continue;
        // The sheet has no columns for collection and group, so both come from the caller's
        // choice.
        row.SammlungID = aSammlungID;
        row.GruppeID = aGruppeID;
        row.Fachbereich = cell(i, bereich);
        bool number = false;
        // A rating that is not an integer becomes 0 and does not stop the import: "3" gives 3,
        // while an empty cell or "2,5" gives 0.
        const int value = cell(i, wertung).toInt(&number);
        row.Wertung = number ? value : 0;
        rows.push_back(std::move(row));
    }
    InTransaction([&] {
        StoreImportRows(*qy_, rows, TTBImportRules{false}, aSammlungID, aFachbereich, aGruppeID,
                        [this](const QString& code) { Progress(code); }, ImportCount);
    });
}

// Writes the rows of the store's query into a new database within one transaction. The order
// matters: create and begin, make the table, insert, commit, then Finish. A standard exception on
// the way leads to Abandon, closes the wait display and reaches the caller as one general message.
void TKVTextbausteine::ExportSQLite(const QString& AExportFile)
{
    if (!ExportRowsReady())
        return;
    TQUELDAQuery& q = *qy_;
    ui::SqliteExchange db;
    try {
        if (!db.CreateReplacing(AExportFile) || !db.Begin())
            throw std::runtime_error(db.LastError.toStdString());
        // ID is not in the insert below, so SQLite numbers the rows itself; M is not written
        // either and stays NULL. The other names are those ImportSQLite looks for, apart from
        // Nummer, which it does not read.
        db.Execute("CREATE TABLE IF NOT EXISTS \"Textbausteine\" (\n\"ID\" INTEGER PRIMARY KEY\n, \"M\" BOOLEAN\n"
                   ", \"SammlungID\" INTEGER\n, \"GruppeID\" INTEGER\n, \"Nummer\" INTEGER\n"
                   ", \"Fachbereich\" VARCHAR(100)\n, \"Text\" TEXT\n, \"KZ\" VARCHAR(40)\n, \"Format\" VARCHAR(8)\n"
                   ", \"Wertung\" INTEGER\n)");
        {
            // The block ends the statement before Commit and Finish. The one prepared statement
            // serves all rows, and if the table could not be created, the Prepared() check below
            // fails.
            ui::SqliteQuery insert(db, "INSERT INTO Textbausteine (\n"
                                       "SammlungID, GruppeID, Nummer, KZ, Text, Format, Fachbereich, Wertung\n"
                                       ") VALUES (\n"
                                       ":SammlungID, :GruppeID, :Nummer, :KZ, :Text, :Format, :Fachbereich, :Wertung\n"
                                       ")");
            if (!insert.Prepared())
                throw std::runtime_error(insert.LastError.toStdString());
            for (q.First(); !q.Eof(); q.Next()) {
                const QString kz = TBFieldText(q, "KZ");
                Progress(kz);
                // The loop binds all eight parameters for each row, so no value of the previous
                // row can remain. NULL numbers are written as 0 and NULL texts as empty text.
                insert.Bind(":SammlungID", TBColumnInt(q, "SammlungID"));
                insert.Bind(":GruppeID", TBColumnInt(q, "GruppeID"));
                insert.Bind(":Nummer", TBColumnInt(q, "Nummer"));
                insert.Bind(":KZ", kz);
                insert.Bind(":Text", TBFieldText(q, "Text"));
                insert.Bind(":Format", TBFieldText(q, "Format"));
                insert.Bind(":Fachbereich", TBFieldText(q, "Fachbereich"));
                insert.Bind(":Wertung", TBColumnInt(q, "Wertung"));
                if (!insert.Exec())
                    throw std::runtime_error(insert.LastError.toStdString());
            }
        }
        if (!db.Commit() || !db.Finish())
            throw std::runtime_error(db.LastError.toStdString());
    } catch (const std::exception&) {
        // Abandon comes first, so the unfinished file is given up before the error is passed on.
        db.Abandon();
        KVProg->HideWaitInfo();
        throw std::runtime_error("Fehler beim Exportieren der Textbausteinsammlung");
    }
    KVProg->HideWaitInfo();
}

// Writes a sheet that ImportXLS can read back: sheet name and headings must stay the same in both.
// Collection, group, number and format are not exported, so they do not survive the way through a
// spreadsheet.
void TKVTextbausteine::ExportXLS(const QString& AExportFile)
{
    if (!ExportRowsReady())
        return;
    TQUELDAQuery& q = *qy_;
    ui::XlsWriter xls("Textbausteine");
    const char* const headers[] = {"KZ", "Text", "Fachbereich", "Wertung"};
    for (int c = 0; c < 4; ++c)
        xls.SetText(0, c, headers[c]);
    // One width for each heading, in the same order; a new column needs an entry in both lists and
    // a higher bound in both loops.
    const int widths[] = {100, 600, 80, 80};
    for (int c = 0; c < 4; ++c)
        xls.SetColumnWidth(c, widths[c]);
    // Row 0 is taken by the headings. The counter moves together with q.Next(), so each module
    // gets a row of its own.
    int row = 1;
    for (q.First(); !q.Eof(); q.Next(), ++row) {
        const QString kz = TBFieldText(q, "KZ");
        Progress(kz);
        xls.SetText(row, 0, kz);
        xls.SetText(row, 1, TBFieldText(q, "Text"));
        xls.SetText(row, 2, TBFieldText(q, "Fachbereich"));
        // The rating is written as text, unlike in the other two exports: a NULL leaves the cell
        // empty, and ImportXLS turns that into 0 again.
        xls.SetText(row, 3, TBFieldText(q, "Wertung"));
    }
    if (!xls.SaveToFile(AExportFile))
        throw std::runtime_error(xls.LastError.toStdString());
}

// Appends each row of the store's query to a dBase table and commits at the end. The values go in
// by position, so the list in Append must keep the order of the fields declared here.
void TKVTextbausteine::ExportDBF(const QString& AExportFile)
{
    if (!ExportRowsReady())
        return;
    TQUELDAQuery& q = *qy_;
    // "Fachbereic": a dBase name holds 10 characters. KZ holds the whole
    // code of the table (40 characters).
    ui::DbfWriter dbf(AExportFile, {{"M", 'L', 1, 0},
                                    {"Sammlung", 'N', 11, 0},
                                    {"Gruppe", 'N', 11, 0},
                                    {"Nummer", 'N', 11, 0},
                                    {"Fachbereic", 'C', 100, 0},
                                    {"KZ", 'C', 40, 0},
                                    {"Wertung", 'N', 11, 0},
                                    {"Titel", 'C', 200, 0},
                                    {"Text", 'M', 10, 0}});
    if (!dbf.Open())
        throw std::runtime_error("Fehler beim Anlegen der DBF-Datei");
    for (q.First(); !q.Eof(); q.Next()) {
        const QString kz = TBFieldText(q, "KZ");
        Progress(kz);
        const data::TField* m = q.FieldByName("M");
        // IsNull is tested first, so a NULL mark is written as false.
        const bool mark = !m->IsNull() && m->AsBoolean();
        // Nine values for nine fields. The empty QString fills Titel, for which no column of the
        // query is read.
        if (!dbf.Append({mark, TBColumnInt(q, "SammlungID"), TBColumnInt(q, "GruppeID"), TBColumnInt(q, "Nummer"),
                         TBFieldText(q, "Fachbereich"), kz, TBColumnInt(q, "Wertung"), QString(),
                         TBFieldText(q, "Text")})) {
            dbf.Discard();
            throw std::runtime_error(dbf.LastError.toStdString());
        }
    }
    if (!dbf.Commit())
        throw std::runtime_error(dbf.LastError.toStdString());
}
