// The address export: five layouts over the selection query QYAuswahl.
#include "addresses/exchange/DBExport.h"

#include "addresses/exchange/DBExchange.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/exchange/DbfFile.h"
#include "platform/ui/exchange/ReplacingFile.h"
#include "platform/ui/exchange/SqliteExchange.h"
#include "platform/ui/exchange/XlsWriter.h"
#include "platform/ui/exchange/XmlWriter.h"
#include "platform/ui/system/Clock.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QFileInfo>
#include <exception>

namespace {

// The selection query, open on `statement`, closed again when done. A
// lost server asks the one question; once the book is connected again the
// statement runs on the new session, and a book closed on the question
// exports nothing, without a further message.
class ExportSelection {
public:
    // The loop runs again only after a lost connection that ended with the book open; success and
    // any other outcome reach the return below. Since a failure has been dealt with by then,
    // callers just test Open() and leave without a message of their own. All selections share the
    // one query QYAuswahl, so building a second one closes the rows of the first.
    explicit ExportSelection(const QString& statement) : q_(*dmData->QYAuswahl)
    {
        for (;;) {
            try {
                // Drops whatever result the shared query still holds from its previous use or from
                // the failed attempt.
                q_.Close();
                KVQuerySetSQL(q_, statement);
                q_.Open();
                open_ = true;
            } catch (const std::exception& e) {
                if (!dmData->ConnectionLost(e))
                    ExchangeMessage(UserErrorText(e));
                else if (KVProg->DBOpen)
                    continue;
            }
            return;
        }
    }
    // Closing can throw, for instance on a broken connection. An exception leaving a destructor
    // would end the program, so it is swallowed; the error that matters is the one already on its
    // way to the caller.
    ~ExportSelection()
    {
        try {
            q_.Close();
        } catch (...) {
        }
    }
    ExportSelection(const ExportSelection&) = delete;
    ExportSelection& operator=(const ExportSelection&) = delete;

    bool Open() const { return open_; }
    bool Eof() const { return q_.Eof(); }
    // Errors while stepping are not caught here. They leave the exporter and reach the loop in
    // ExportAddresses, which decides whether to run it again.
    void Next() { q_.Next(); }
    // Column names compare without regard to case.
    QVariant Value(const QString& column) const { return ExchangeFieldValue(q_.FindField(column.toStdString())); }
    // A missing column and a null field both read as empty text, so a layout may name a column
    // that the book lacks.
    QString Text(const QString& column) const
    {
        const data::TField* f = q_.FindField(column.toStdString());
        return !f || f->IsNull() ? QString() : QString::fromStdString(f->AsString());
    }
    // A date column; invalid when empty. Day zero (30.12.1899), which older
    // imports stored for "no date", counts as empty too: no layout writes it.
    QDate Date(const QString& column) const
    {
        const QVariant v = Value(column);
        const QDate d = v.isNull() ? QDate() : v.toDate();
        // The comparison is strict and also drops earlier dates: 30.12.1899 gives an invalid date,
        // 31.12.1899 is the first one kept.
        return d.isValid() && d > QDate(1899, 12, 30) ? d : QDate();
    }

private:
    // Belongs to dmData; this class only opens and closes it.
    TQUELDAQuery& q_;
    bool open_ = false;
};

// The birthday of the export's text layouts: "dd.mm.yyyy", empty for none.
QString ExportDateText(const QDate& date)
{
    return date.isValid() ? date.toString("dd.MM.yyyy") : QString();
}

// Called after the exporter's inner block has ended, so that the query is closed and the cursor
// and wait window are back to normal before the message box waits for the user. The file name is
// escaped because the text is HTML.
void ExportReport(const QString& fileName, int count)
{
    ShowMessageBox(nullptr, "Datenexport ausgeführt",
                   "Die ausgewählten Adressen wurden in eine Datendatei gespeichert.<br><br><b>" +
                       fileName.toHtmlEscaped() + "</b><br><br>Adressen:  " + QString::number(count),
                   "I");
}

// The save dialog of the exporters that ask for their own file.
QString ExportAskFile(const ui::FileChooserOptions& options)
{
    const QString chosen = ui::ChooseSaveFile(nullptr, options);
    // A cancelled dialog returns an empty name and leaves the remembered folder alone.
    if (!chosen.isEmpty())
        ExchangeSaveFolder = QFileInfo(chosen).absolutePath();
    return chosen;
}

// Restores the cursor on every way out of a block, including an exception thrown while rows are
// read.
struct CursorReset {
    ~CursorReset() { ui::ResetCursor(); }
};
// The same for the wait window: early returns need no call of their own.
struct WaitInfoHidden {
    ~WaitInfoHidden() { KVProg->HideWaitInfo(); }
};

// The columns of the exchange database's address table: name, declared
// type and the source column of the address book.
struct ExportColumn {
    // Serves as the column name in the new table and, with a colon before it, as the parameter
    // name of the insert.
    const char* name;
    const char* type;
    const char* source;
};
// The names shift at the key: the exchange column ID takes the numeric AID, while the book's ID,
// the designation, goes to MCode, where the import looks for it. Create and insert statements are
// both built from this list, so an entry added here reaches both. SQLite does not enforce the
// VARCHAR lengths.
const ExportColumn kAdressbuchColumns[] = {
    {"ID", "INTEGER", "AID"},           {"MCode", "VARCHAR(150)", "ID"},     {"Anrede", "VARCHAR(100)", "Anrede"},
    {"Titel", "VARCHAR(100)", "Titel"}, {"Name1", "VARCHAR(150)", "Name1"},  {"Name2", "VARCHAR(150)", "Name2"},
    {"Name3", "VARCHAR(150)", "Name3"}, {"Staat", "VARCHAR(10)", "Staat"},   {"PLZ", "VARCHAR(10)", "PLZ"},
    {"Ort", "VARCHAR(150)", "Ort"},     {"Ortsteil", "VARCHAR(150)", "Ortsteil"},
    {"Strasse", "VARCHAR(150)", "Strasse"},                                   {"HausNr", "VARCHAR(10)", "HausNr"},
    {"Telefon1", "VARCHAR(150)", "Telefon1"}, {"Telefon2", "VARCHAR(150)", "Telefon2"},
    {"Telefon3", "VARCHAR(150)", "Telefon3"}, {"Fax", "VARCHAR(150)", "Fax"}, {"EMail", "VARCHAR(150)", "Email"},
    {"Internet", "VARCHAR(150)", "Internet"}, {"Bemerkung", "TEXT", "Bemerkung"}, {"Bild", "BLOB", "Bild"},
    {"Briefanrede", "VARCHAR(150)", "Briefanrede"}, {"Vorname", "VARCHAR(100)", "Vorname"},
    {"Name", "VARCHAR(100)", "Name"},   {"Geschlecht", "VARCHAR(1)", "Geschlecht"},
    {"Geburtstag", "DATE", "Geburtstag"}, {"Geburtsort", "VARCHAR(1)", "Geburtsort"},
    {"KundenNr", "VARCHAR(60)", "KundenNr"}, {"Bank", "VARCHAR(60)", "Bank"},
    {"KontoInhaber", "VARCHAR(60)", "KontoInhaber"}, {"KontoNr", "VARCHAR(10)", "KontoNr"},
    {"BLZ", "VARCHAR(10)", "BLZ"},      {"IBAN", "VARCHAR(30)", "IBAN"},     {"BIC", "VARCHAR(16)", "BIC"},
    {"Kategorie", "VARCHAR(60)", "Kategorie"}, {"Art", "INTEGER", "Art"},     {"M0", "BOOLEAN", "M0"},
    {"M1", "INTEGER", "M1"},            {"M2", "INTEGER", "M2"},             {"Zugangdatum", "DATE", "Zugangdatum"},
    {"Abgangdatum", "DATE", "Abgangdatum"}, {"Status", "INTEGER", "Status"}, {"DatumE", "DATE", "DatumE"},
    {"DatumB", "DATE", "DatumB"},
};
// PID holds the AID of the owning address and so matches ID in the exported address table; the
// import follows it to find a person's documents. The GUID lets the import recognise a document
// the book already has.
const ExportColumn kDokumenteColumns[] = {
    {"ID", "INTEGER", "ID"},           {"PID", "INTEGER", "PID"},           {"GUID", "VARCHAR(40)", "GUID"},
    {"Status", "INTEGER", "Status"},   {"DatumE", "DATE", "DatumE"},        {"DatumB", "DATE", "DatumB"},
    {"DatumV", "DATE", "DatumV"},      {"Bezeichnung", "VARCHAR(150)", "Bezeichnung"},
    {"Kategorie", "VARCHAR(25)", "Kategorie"}, {"Typ", "VARCHAR(6)", "Typ"}, {"Bearbeiter", "VARCHAR(40)", "Bearbeiter"},
    {"Bemerkung", "TEXT", "Bemerkung"}, {"Daten", "BLOB", "Daten"},
};

// The array is taken by reference so that N is deduced and the loop covers the whole list. The
// first address columns come out as "ID" INTEGER, "MCode" VARCHAR(150).
template <size_t N>
QString ExportCreateStatement(const QString& table, const ExportColumn (&columns)[N])
{
    QStringList lines;
    for (const ExportColumn& c : columns)
        lines << "\"" + QString(c.name) + "\" " + c.type;
    return "CREATE TABLE IF NOT EXISTS \"" + table + "\" (" + lines.join(", ") + ")";
}

template <size_t N>
QString ExportInsertStatement(const QString& table, const ExportColumn (&columns)[N])
{
    QStringList names, params;
    for (const ExportColumn& c : columns) {
        names << "\"" + QString(c.name) + "\"";
        // Parameters are named, not numbered: column MCode gets :MCode, and ExportRows binds by
        // the same name, so the order of the list does not matter to it.
        params << ":" + QString(c.name);
    }
    return "INSERT INTO \"" + table + "\" (" + names.join(", ") + ") VALUES (" + params.join(", ") + ")";
}

// Copies the rows of the open selection into the prepared insert; failed
// rows show `failure` and are not counted.
template <size_t N>
int ExportRows(ExportSelection& rows, ui::SqliteQuery& insert, const ExportColumn (&columns)[N],
               const char* waitColumn, const QString& failure)
{
    // A failed row does not stop the copy. Its message is shown, the loop goes on, and the caller
    // still commits the rows that went in, so the count can be lower than the selection.
    int count = 0;
    for (; !rows.Eof(); rows.Next()) {
        bool bound = true;
        for (const ExportColumn& c : columns) {
            const QString name(c.name);
            QVariant value = rows.Value(c.source);
            // The key as an integer, designation, notes and GUID as texts.
            if (name == "MCode" || name == "Bemerkung" || name == "GUID")
                value = value.isNull() ? QVariant() : QVariant(value.toString());
            // No birthday is NULL, also where a book holds day zero for it.
            if (name == "Geburtstag") {
                const QDate born = rows.Date(c.source);
                value = born.isValid() ? QVariant(born) : QVariant();
            }
            // Bind stands before && so that it runs for every column even after an earlier one
            // failed; the other way round, the first failure would skip the rest of the row's
            // values.
            bound = insert.Bind(name, value) && bound;
        }
        // Documents are copied with a null wait column and leave the wait text unchanged.
        if (waitColumn)
            KVProg->ShowWaitInfo("Adresse " + rows.Text(waitColumn));
        if (bound && insert.Exec())
            ++count;
        else
            ExchangeMessage(failure);
    }
    return count;
}

} // namespace

// Asks for the file, fixes its extension by the chosen type and calls the matching exporter.
// Exporters let read errors through, and only this function answers a lost connection by running
// them again; an exporter called directly passes such an error to its caller.
void ExportAddresses()
{
    ui::FileChooserOptions options;
    options.title = "Adressdaten exportieren";
    options.folder = ExchangeSaveFolder;
    options.fileName = "KVX_Adressdaten.db";
    options.filter = "KVX Adressbuchdatei|*.db|XML-Datendatei|*.xml|dBase-Datei|*.dbf|Text-Datei|*.txt|Exceldatei|*.xls";
    options.filterIndex = 1;
    options.defaultSuffix = "db";
    // Filled by the dialog with the chosen type, counted from 1 in the order of the filter list;
    // the extensions and the switch below must keep that order.
    int filter = 1;
    const QString chosen = ui::ChooseSaveFile(nullptr, options, &filter);
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    ExchangeSaveFolder = info.absolutePath();
    // The type chosen in the dialog decides the extension.
    static const char* const extensions[] = {".db", ".xml", ".dbf", ".txt", ".xls"};
    // Guards the index into `extensions`; an unexpected value falls back to the exchange database.
    if (filter < 1 || filter > 5)
        filter = 1;
    // Only the last extension is replaced: "Kunden.2024.db" saved as XML becomes
    // "Kunden.2024.xml". A name without an extension is kept whole and gets one added.
    const QString base = info.suffix().isEmpty() ? info.absoluteFilePath()
                                                 : info.absolutePath() + "/" + info.completeBaseName();
    const QString file = base + extensions[filter - 1];
    // A server lost while the rows are read: the one question, and once
    // the book is connected again the export runs again into the same file
    // (nothing of the broken run was written to it).
    for (bool again = true; again;) {
        again = false;
        try {
            switch (filter) {
            case 1: ExportAddressesSQLite(file); break;
            case 2: ExportAddressesXML(file); break;
            case 3: ExportAddressesDBF(file); break;
            case 4: ExportAddressesText(file); break;
            default: ExportAddressesXLS(file); break;
            }
        } catch (const std::exception& e) {
            // Any other error is passed on unchanged.
            if (!dmData->ConnectionLost(e))
                throw;
            // If the book was closed on the question, the loop ends without a file and without a
            // further message.
            again = KVProg->DBOpen;
        }
    }
    // By now the export has succeeded or its failure has been told, so an error on closing is of
    // no interest.
    try {
        dmData->QYAuswahl->Close();
    } catch (...) {
    }
}

// Copies the addresses and then their documents into a new SQLite file within one transaction. The
// target is replaced only by Finish at the end, so each early return, also one in the documents
// part, gives up the whole export and not just the part that failed.
void ExportAddressesSQLite(QString fileName)
{
    if (!KVProg->DBOpen)
        return;
    if (fileName.isEmpty()) {
        ui::FileChooserOptions options;
        options.title = "Adressbuch speichern unter...";
        options.folder = ExchangeSaveFolder;
        options.fileName = "KVX_Adressbuch.db";
        options.filter = "KVX Adressbuchdatei|*.db";
        options.defaultSuffix = "db";
        fileName = ExportAskFile(options);
        if (fileName.isEmpty())
            return;
    }
    // Declared outside the block because the report needs it after the block's objects are gone.
    int count = 0;
    {
        ExportSelection addresses(ExchangeSelection("SELECT a.* FROM Adressen a"));
        if (!addresses.Open())
            return;
        // Created after the selection is open, so a statement that fails does not even start a
        // file.
        ui::SqliteExchange db;
        if (!db.CreateReplacing(fileName)) {
            ExchangeMessage(db.LastError);
            return;
        }
        WaitInfoHidden hidden;
        if (!db.Begin() || !db.Execute(ExportCreateStatement("Adressbuch", kAdressbuchColumns))) {
            ExchangeMessage("Fehler 154: " + db.LastError);
            return;
        }
        {
            // The inner block ends the insert as soon as its rows are copied, so that no prepared
            // statement is left on the connection when the file is finished.
            ui::SqliteQuery insert(db, ExportInsertStatement("Adressbuch", kAdressbuchColumns));
            if (!insert.Prepared()) {
                ExchangeMessage(insert.LastError);
                return;
            }
            count = ExportRows(addresses, insert, kAdressbuchColumns, "ID", "Fehler beim Exportieren der Adressbuchdatei");
        }
        // Reuses the shared query and thereby closes `addresses`, whose rows must all have been
        // read by now. The join brings in Adressen under the alias a again, so the same filter
        // clause fits, and only documents of selected addresses are taken.
        ExportSelection documents(ExchangeSelection("SELECT d.* FROM Dokumente d JOIN Adressen a ON (d.PID=a.AID)"));
        if (!documents.Open())
            return;
        if (!db.Execute(ExportCreateStatement("Dokumente", kDokumenteColumns))) {
            ExchangeMessage(db.LastError);
            return;
        }
        {
            ui::SqliteQuery insert(db, ExportInsertStatement("Dokumente", kDokumenteColumns));
            if (!insert.Prepared()) {
                ExchangeMessage(insert.LastError);
                return;
            }
            // The result is dropped on purpose: the closing report counts addresses, not
            // documents.
            ExportRows(documents, insert, kDokumenteColumns, nullptr, "Fehler beim Exportieren der Dokumente");
        }
        // Commit has to come first, since Finish puts the file in the target's place and the rows
        // must be in it by then.
        if (!db.Commit() || !db.Finish()) {
            KVProg->HideWaitInfo();
            ExchangeMessage(db.LastError);
            return;
        }
    }
    ExportReport(fileName, count);
}

// Builds the whole document in memory and writes it in one step after the last row. A connection
// lost while reading therefore throws before the target is touched, and the export can simply run
// again.
void ExportAddressesXML(const QString& fileName)
{
    int count = 0;
    {
        ExportSelection rows(ExchangeSelection("SELECT a.* FROM Adressen a"));
        if (!rows.Open())
            return;
        ui::ShowHourGlass();
        CursorReset reset;
        ui::XmlWriter xml;
        xml.Start("KVX-Adressbuch");
        xml.Element("Programm", KVProg->PName);
        xml.Element("Programmversion", KVProg->PVersion);
        xml.Element("Datum", ExchangeW3CDate(ui::CurrentDate()));
        xml.Start("Adressen");
        // Each entry is both the element name and the source column; "EMail" finds the column
        // Email because case is ignored. The list is split in two because the birthday stands
        // between them and needs its own date form.
        static const char* const elements[] = {
            "Kategorie", "Anrede",   "Titel",  "Name1",    "Name2",    "Name3",     "Telefon1", "Telefon2",
            "Telefon3",  "Fax",      "EMail",  "Internet", "Staat",    "PLZ",       "Ort",      "Ortsteil",
            "Strasse",   "HausNr"};
        static const char* const after[] = {"Geburtsort", "KundenNr", "KontoNr",   "BLZ",
                                            "Bank",       "KontoInhaber", "Bemerkung", "Briefanrede"};
        for (; !rows.Eof(); rows.Next()) {
            xml.Start("Adresse");
            xml.Element("BZ", rows.Text("ID"));
            for (const char* e : elements)
                xml.Element(e, rows.Text(e));
            // A birthday of 12.06.1980 is written as 1980-06-12T00:00:00Z. None gives an empty
            // text, which the import takes as the order to clear the field.
            xml.Element("Geburtstag", ExchangeW3CDate(rows.Date("Geburtstag")));
            for (const char* e : after)
                xml.Element(e, rows.Text(e));
            const QByteArray picture = rows.Value("Bild").toByteArray();
            // Without a picture the element is left out, and the import then keeps a picture the
            // address already has.
            if (!picture.isEmpty()) {
                const QString base64 = QString::fromLatin1(picture.toBase64());
                QStringList lines;
                // Base64 in lines of 76 characters: 100 bytes give 136 characters, so one line of
                // 76 and one of 60. The import removes the white space again before decoding.
                for (qsizetype at = 0; at < base64.size(); at += 76)
                    lines << base64.mid(at, 76);
                xml.ElementLines("Bild", lines);
            }
            xml.End();
            ++count;
        }
        if (!xml.SaveToFile(fileName)) {
            // The message box waits for the user, so the hourglass must go before it; `reset`
            // would act only at the return.
            ui::ResetCursor();
            ExchangeMessage(xml.LastError);
            return;
        }
    }
    ExportReport(fileName, count);
}

void ExportAddressesDBF(const QString& fileName)
{
    const QFileInfo info(fileName);
    // The table in the chosen folder, named by the file name without extension.
    const QString table = info.absolutePath() + "/" + info.completeBaseName() + ".dbf";
    struct Field {
        const char* name;
        int length;   // 0: the date field
        const char* source;
    };
    // dBase field names hold at most ten characters, hence KONTOINHAB for KontoInhaber. The import
    // knows KONTOINHAB, BRANREDE and GEBDATUM as extra sources, so renaming one here needs the
    // same change there.
    static const Field fields[] = {
        {"BZ", 150, "ID"},          {"Kategorie", 60, "Kategorie"}, {"Anrede", 20, "Anrede"},
        {"Titel", 20, "Titel"},     {"Name1", 150, "Name1"},        {"Name2", 150, "Name2"},
        {"Name3", 150, "Name3"},    {"Staat", 5, "Staat"},          {"PLZ", 8, "PLZ"},
        {"ORT", 150, "Ort"},        {"ORTSTEIL", 150, "Ortsteil"},  {"STRASSE", 150, "Strasse"},
        {"HAUSNR", 8, "HausNr"},    {"Telefon1", 150, "Telefon1"},  {"Telefon2", 150, "Telefon2"},
        {"Telefon3", 150, "Telefon3"}, {"FAX", 150, "Fax"},         {"EMAIL", 150, "Email"},
        {"INTERNET", 150, "Internet"}, {"IBAN", 40, "IBAN"},        {"BIC", 40, "BIC"},
        {"BANK", 60, "Bank"},       {"KONTOINHAB", 60, "KontoInhaber"}, {"KUNDENNR", 60, "KundenNr"},
        {"BRANREDE", 200, "Briefanrede"}, {"GEBDATUM", 0, "Geburtstag"},
    };
    QList<ui::DbfField> layout;
    // The length decides the type: Staat with 5 becomes a character field, GEBDATUM with 0 a date
    // field.
    for (const Field& f : fields)
        layout << ui::DbfField{f.name, f.length ? 'C' : 'D', f.length, 0};
    int count = 0;
    {
        ExportSelection rows(ExchangeSelection("SELECT a.* FROM Adressen a"));
        if (!rows.Open())
            return;
        ui::DbfWriter writer(table, layout);
        if (!writer.Open()) {
            ExchangeMessage(writer.LastError);
            return;
        }
        ui::ShowHourGlass();
        CursorReset reset;
        for (; !rows.Eof(); rows.Next()) {
            // Values are matched to the layout by position, so each field must add exactly one,
            // even when it is blank.
            QVariantList values;
            for (const Field& f : fields) {
                if (f.length) {
                    values << QVariant(rows.Text(f.source));
                } else {
                    // No birthday: a blank date field, as dBase readers expect.
                    const QDate birthday = rows.Date(f.source);
                    values << (birthday.isValid() ? QVariant(birthday) : QVariant());
                }
            }
            // A refused record is reported and left out of the count, and the export goes on with
            // the next.
            if (writer.Append(values))
                ++count;
            else
                ShowMessageBox(nullptr, "Fehler beim Datenexport", writer.LastError, "W");
        }
        if (!writer.Commit()) {
            ui::ResetCursor();
            ExchangeMessage(writer.LastError);
            return;
        }
    }
    ExportReport(table, count);
}

// Writes one header line and one line per address, separated by semicolons and encoded as
// Windows-1252. The text is gathered in memory and the file opened only after the last row, so an
// error while reading leaves no partial file.
void ExportAddressesText(const QString& fileName)
{
    // The names are header and source column at once. BZ is no column of the book and works only
    // through the alias in the statement below.
    static const char* const columns[] = {
        "BZ",     "Kategorie", "Anrede",   "Titel",    "Name1",    "Name2",    "Name3", "Geburtstag",
        "PLZ",    "Ort",       "Ortsteil", "Strasse",  "HausNr",   "Telefon1", "Telefon2", "Telefon3",
        "Fax",    "Email",     "Internet", "KundenNr", "Bank",     "IBAN",     "BIC",   "KontoInhaber"};
    int count = 0;
    {
        ExportSelection rows(ExchangeSelection("SELECT a.ID AS BZ, a.* FROM Adressen a"));
        if (!rows.Open())
            return;
        // The layout of the engine's table export, written here also for a
        // book on a server, so that the file lands where the user chose it.
        const auto line = [](const QStringList& fields) {
            // The import falls back to Windows-1252 when the bytes are not valid UTF-8, which is
            // how umlauts written here come back.
            const std::string text = rtl::Utf8ToWin1252((fields.join(';') + "\r\n").toStdString());
            return QByteArray(text.data(), qsizetype(text.size()));
        };
        QStringList header;
        for (const char* c : columns)
            header << c;
        QByteArray out = line(header);
        for (; !rows.Eof(); rows.Next()) {
            QStringList fields;
            for (const char* c : columns) {
                if (QString(c) == "Geburtstag") {
                    const QDate d = rows.Date(c);
                    // Written without quotes in ISO form, such as 1980-06-12; no birthday leaves
                    // nothing between the separators.
                    fields << (d.isValid() ? d.toString("yyyy-MM-dd") : QString());
                } else {
                    const QString value = rows.Text(c);
                    // Quotes keep semicolons and line breaks inside the value, and inner quotes
                    // are doubled: Gasthof "Krone" becomes "Gasthof ""Krone""". An empty value
                    // gets no quotes.
                    fields << (value.isEmpty() ? QString() : "\"" + QString(value).replace("\"", "\"\"") + "\"");
                }
            }
            out += line(fields);
            ++count;
        }
        ui::ReplacingFile file(fileName);
        if (!file.Open() || !file.Write(out) || !file.Commit()) {
            ExchangeMessage(file.LastError);
            return;
        }
    }
    ExportReport(fileName, count);
}

// Fills a sheet in memory with a header in row 0 and one row per address, measures the texts on
// the way to set the column widths, and saves once at the end.
void ExportAddressesXLS(QString fileName)
{
    if (!KVProg->DBOpen)
        return;
    if (fileName.isEmpty()) {
        ui::FileChooserOptions options;
        options.title = "Adressdaten speichern unter...";
        // Starts in the documents folder instead of the remembered one; ExportAskFile still stores
        // the folder chosen here for later exports.
        options.folder = GetMyDocumentsDir();
        options.fileName = CleanFileName("Adressen.xls", false);
        options.filter = "Exceldatei|*.xls";
        options.defaultSuffix = "xls";
        fileName = ExportAskFile(options);
        if (fileName.isEmpty())
            return;
    }
    struct Column {
        const char* header;
        const char* source;
    };
    // The first entry must stay the numeric key, which the row loop writes as a number apart from
    // the rest. The import compares headers exactly, including case, so "Land", "Geburtsdatum" and
    // "Kontoinhaber" must keep their spelling.
    static const Column columns[] = {
        {"Nr", "AID"},           {"Kategorie", "Kategorie"}, {"BZ", "ID"},              {"Anrede", "Anrede"},
        {"Name1", "Name1"},      {"Name2", "Name2"},         {"Name3", "Name3"},        {"Strasse", "Strasse"},
        {"HausNr", "HausNr"},    {"Land", "Staat"},          {"PLZ", "PLZ"},            {"Ort", "Ort"},
        {"Ortsteil", "Ortsteil"}, {"Telefon1", "Telefon1"},  {"Telefon2", "Telefon2"},  {"Telefon3", "Telefon3"},
        {"EMail", "Email"},      {"Fax", "Fax"},             {"Internet", "Internet"},  {"Geburtsdatum", "Geburtstag"},
        {"Geschlecht", "Geschlecht"}, {"KundenNr", "KundenNr"}, {"Bank", "Bank"},       {"Kontoinhaber", "KontoInhaber"},
        {"IBAN", "IBAN"},        {"BIC", "BIC"},
    };
    constexpr int kColumns = int(std::size(columns));
    int count = 0;
    {
        KVProg->ShowWaitInfo("Datenexport");
        WaitInfoHidden hidden;
        CursorReset reset;
        ExportSelection rows(ExchangeSelection("SELECT a.* FROM Adressen a"));
        if (!rows.Open())
            return;
        ui::XlsWriter sheet("Adressen");
        // Longest text of each column in characters, starting with the header. At the end 12
        // characters give 12 * 7 + 4 = 88, and the cap of 80 characters limits a column to 564,
        // however long a single value is.
        int widths[kColumns];
        for (int c = 0; c < kColumns; ++c) {
            sheet.SetText(0, c, columns[c].header);
            widths[c] = int(QString(columns[c].header).size());
        }
        int row = 1;
        for (; !rows.Eof(); rows.Next(), ++row) {
            // A real number, so that the sheet sorts it by value and not as text.
            sheet.SetNumber(row, 0, rows.Value("AID").toDouble());
            for (int c = 1; c < kColumns; ++c) {
                // The birthday is written as text such as 12.06.1980, the form the import's text
                // date reader is given back.
                const QString value = QString(columns[c].header) == "Geburtsdatum"
                                          ? ExportDateText(rows.Date(columns[c].source))
                                          : rows.Text(columns[c].source);
                sheet.SetText(row, c, value);
                widths[c] = std::max(widths[c], int(value.size()));
            }
            ++count;
        }
        // Columns sized to their contents with a little to spare.
        for (int c = 0; c < kColumns; ++c)
            sheet.SetColumnWidth(c, std::min(widths[c], 80) * 7 + 4);
        // Nothing reaches the disk before this call; a connection lost in the loop above leaves
        // without a file.
        if (!sheet.SaveToFile(fileName)) {
            KVProg->HideWaitInfo();
            ExchangeMessage(sheet.LastError);
            return;
        }
    }
    ExportReport(fileName, count);
}
