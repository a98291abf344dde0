// The address import: five readers over one target, the table Adressen.
#include "addresses/exchange/DBImport.h"

#include "addresses/exchange/DBExchange.h"
#include "engine/components/Database.h"
#include "engine/components/Table.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/exchange/DbfFile.h"
#include "platform/ui/exchange/SqliteExchange.h"
#include "platform/ui/exchange/XlsReader.h"
#include "platform/ui/exchange/XmlDocument.h"
#include "platform/ui/system/Clock.h"
#include "platform/ui/dialogs/ProgressBox.h"
#include "platform/ui/system/Sound.h"
#include "platform/ui/system/SystemError.h"
#include "platform/ui/system/WholeFiles.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"
#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <exception>
#include <functional>

namespace {

// A table of the open book through its own engine component.
class ImportTable {
public:
    explicit ImportTable(const QString& name)
    {
        table_.SetSessionName(KVProg->DBSessionName.toStdString());
        table_.SetDatabaseName(KVProg->DBDataBaseName.toStdString());
        table_.SetTableName(name.toStdString());
    }
    ~ImportTable()
    {
        try {
            table_.Close();
        } catch (...) {
        }
    }
    ImportTable(const ImportTable&) = delete;
    ImportTable& operator=(const ImportTable&) = delete;

    // False and the error's text when the table cannot be opened.
    bool Open(QString* error = nullptr)
    {
        try {
            table_.Open();
            return true;
        } catch (const std::exception& e) {
            if (error)
                *error = UserErrorText(e);
            return false;
        }
    }
    // Edits the row whose `column` equals `value` without regard to case,
    // else appends one.
    void FindOrAppend(const QString& column, const QString& value)
    {
        if (!value.isEmpty() &&
            table_.Locate(column.toStdString(), rtl::Variant(value.toStdString()), {data::loCaseInsensitive}))
            table_.Edit();
        else
            table_.Append();
    }
    data::TField* Field(const QString& name) const { return table_.FindField(name.toStdString()); }
    void Set(const QString& name, const QVariant& value) { ExchangeSetField(Field(name), value); }
    void Post() { table_.Post(); }
    void Cancel()
    {
        try {
            table_.Cancel();
        } catch (...) {
        }
    }
    std::int32_t Key(const QString& name) const
    {
        const data::TField* f = Field(name);
        return f && !f->IsNull() ? f->AsInteger() : -1;
    }
    // The key `keyColumn` of the row just posted whose `column` holds
    // `value`. After an append the table need not stand on the new row, so
    // the row is looked up again: the first match without regard to case,
    // which is the row FindOrAppend edited, or else the only one.
    std::int32_t PostedKey(const QString& keyColumn, const QString& column, const QString& value)
    {
        if (!table_.Locate(column.toStdString(), rtl::Variant(value.toStdString()), {data::loCaseInsensitive}))
            return -1;
        return Key(keyColumn);
    }

private:
    TQUELDATable table_;
};

// One import as one transaction of the book: its rows are committed
// together when the whole file is in, so a failure, a cancel or a killed
// process leaves the book as it was before the import. The progress box
// shows the current address, a bar and "n von N" at most every 100 ms;
// its "Abbrechen" and Escape are looked at with it.
class ImportRun {
public:
    ImportRun() : db_(dmData ? dmData->DataBase() : nullptr)
    {
        if (!db_)
            return;
        try {
            if (!db_->InTransaction()) {
                db_->StartTransaction();
                owned_ = true;
            }
            started_ = true;
        } catch (const std::exception& e) {
            ExchangeMessage("Der Import kann nicht beginnen: " + UserErrorText(e) +
                            "\n\nEs wurde nichts importiert.");
        }
    }
    ~ImportRun() { Rollback(); }
    ImportRun(const ImportRun&) = delete;
    ImportRun& operator=(const ImportRun&) = delete;

    // False (after the message) when the import cannot start.
    bool Started() const { return started_; }
    // The number of addresses the file holds (rows with a designation or
    // not): the count the box shows.
    void SetTotal(int total) { box().SetTotal(total); }
    // Called before the address at place `number` of the file (counted
    // from 1): the box's text and count now and then; true when the user
    // pressed "Abbrechen" or Escape.
    bool Progress(int number, const QString& text) { return box().Step(number, text); }
    // The import ends without writing anything: the text names why.
    void Fail(const QString& text)
    {
        if (failure_.isEmpty())
            failure_ = text;
    }
    void Cancel() { cancelled_ = true; }
    bool Ended() const { return cancelled_ || !failure_.isEmpty(); }
    // Commits the import, or rolls it back after a failure or a cancel and
    // tells the user; true when the addresses were written.
    bool Finish()
    {
        if (!started_)
            return false;
        if (!Ended() && owned_) {
            try {
                db_->Commit(true);
                owned_ = false;
            } catch (const std::exception& e) {
                // A failed commit leaves nothing of the transaction behind.
                Rollback();
                Fail("Die Adressen konnten nicht gespeichert werden: " + UserErrorText(e));
            }
        }
        const int reached = box_ ? box_->Number() : 0;
        const int total = box_ ? box_->Total() : 0;
        box_.reset();   // the messages stand free of the box
        if (!Ended())
            return true;
        Rollback();
        if (cancelled_)
            ExchangeMessage("Der Import wurde abgebrochen. Es wurde nichts importiert." +
                            ImportCancelCount(reached, total));
        else
            ExchangeMessage("Fehler beim Importieren der Adressdaten: " + failure_ +
                            "\n\nDer Import wurde zurückgenommen, es wurde nichts importiert.");
        return false;
    }

private:
    // Where the cancel stopped: the addresses read before it, all of them
    // taken back.
    static QString ImportCancelCount(int reached, int total)
    {
        const QLocale german(QLocale::German, QLocale::Germany);
        const int read = std::max(reached - 1, 0);
        return "\n\nBis zum Abbruch waren " + german.toString(read) +
               (total > 0 ? " von " + german.toString(total) : QString()) +
               (read == 1 ? " Adresse" : " Adressen") +
               " gelesen; sie wurden nicht übernommen, denn ein Import wird nur vollständig gespeichert.";
    }
    ui::ProgressBox& box()
    {
        if (!box_) {
            KVProg->HideWaitInfo();
            box_ = std::make_unique<ui::ProgressBox>("Datenimport Adressdaten", 0, QApplication::activeWindow());
        }
        return *box_;
    }
    void Rollback()
    {
        if (!owned_)
            return;
        owned_ = false;
        try {
            if (db_->InTransaction())
                db_->Rollback();
        } catch (...) {
        }
    }

    TQUELDADatabase* db_;
    bool owned_ = false;
    bool started_ = false;
    bool cancelled_ = false;
    QString failure_;
    std::unique_ptr<ui::ProgressBox> box_;
};

// What an import wrote and what it left out, told when the import is
// committed: where a row of the file was left out, or nothing was
// imported, the closing message counts the addresses imported and names
// each kind of row left out with the reason. An import that took every
// row ends with the beep alone.
class ImportTally {
public:
    // `row` and `rows` name a row of the file ("Zeile", "Zeilen").
    ImportTally(const QString& fileName, const QString& row, const QString& rows)
        : file_(fileName), row_(row), rows_(rows)
    {
    }
    void Imported() { ++imported_; }
    // A row without a designation; `why` tells where it would have stood
    // ("Spalte BZ leer").
    void NoDesignation(const QString& why)
    {
        for (auto& [reason, count] : noDesignation_)
            if (reason == why) {
                ++count;
                return;
            }
        noDesignation_.append({why, 1});
    }
    void RepeatedHeader() { ++repeatedHeaders_; }
    void Unreadable() { ++unreadable_; }
    // The lines of a text file that do not read as its format, skipped on
    // the user's say.
    void SetBrokenLines(const QList<int>& lines) { broken_ = lines; }

    void Tell() const
    {
        QStringList left;
        if (!broken_.isEmpty()) {
            QStringList numbers;
            for (int line : broken_.mid(0, 20))
                numbers << QString::number(line);
            if (broken_.size() > 20)
                numbers << "…";
            left << Count(int(broken_.size()), "fehlerhafte Zeile", "fehlerhafte Zeilen") + " (" +
                        (broken_.size() == 1 ? "Zeile " : "Zeilen ") + numbers.join(", ") + ")";
        }
        for (const auto& [reason, count] : noDesignation_)
            left << Count(count, row_, rows_) + " ohne Kurzbezeichnung (" + reason + ")";
        if (repeatedHeaders_ > 0)
            left << Count(repeatedHeaders_, "wiederholte Kopfzeile", "wiederholte Kopfzeilen");
        if (unreadable_ > 0)
            left << Count(unreadable_, row_, rows_) + ", die sich nicht lesen " +
                        (unreadable_ == 1 ? "ließ" : "ließen");
        if (imported_ > 0 && left.isEmpty())
            return;
        QString text = "Aus der Datei <b>" + file_.toHtmlEscaped() + "</b> " +
                       (imported_ == 0   ? QString("wurde keine Adresse importiert.")
                        : imported_ == 1 ? QString("wurde 1 Adresse importiert.")
                                         : "wurden " + Number(imported_) + " Adressen importiert.");
        if (left.isEmpty())
            text += "<br><br>Die Datei enthält keine Adressen.";
        else
            text += "<br><br>Nicht importiert:<br>– " + left.join("<br>– ");
        KVProg->HideWaitInfo();
        ShowMessageBox(nullptr, "Datenimport Adressdaten", text, imported_ > 0 ? "I" : "W");
    }

private:
    static QString Number(int n) { return QLocale(QLocale::German, QLocale::Germany).toString(n); }
    static QString Count(int n, const QString& singular, const QString& plural)
    {
        return Number(n) + " " + (n == 1 ? singular : plural);
    }

    QString file_, row_, rows_;
    int imported_ = 0;
    QList<std::pair<QString, int>> noDesignation_;
    int repeatedHeaders_ = 0;
    int unreadable_ = 0;
    QList<int> broken_;
};

// A birthday equal to day zero of the date scale counts as none.
void ImportClearDayZero(ImportTable& target)
{
    data::TField* birthday = target.Field("Geburtstag");
    if (birthday && !birthday->IsNull() && birthday->AsDateTime() == 0)
        birthday->Clear();
}

// One source row of the exchange database or a dBase table.
struct ImportRow {
    std::function<bool(const QString&)> has;
    std::function<QVariant(const QString&)> value;
    int number = 0;   // its place in the source, counted from 1
};

// Each target column from the first of its source columns the source has.
struct ImportMapping {
    const char* target;
    QStringList sources;
    bool asText = false;
};

QList<ImportMapping> ImportTableMapping(bool dbase)
{
    QList<ImportMapping> m = {
        {"Kategorie", {"Kategorie"}},
        {"Anrede", {"Anrede"}},
        {"Titel", {"Titel"}},
        {"Name1", {"Name1", "Vorname"}},
        {"Name2", {"Name2", "Name"}},
        {"Name3", {"Name3"}},
        {"Strasse", {"Strasse"}},
        {"HausNr", {"HausNr"}},
        {"Staat", {"Staat"}},
        {"PLZ", {"PLZ"}},
        {"Ort", {"Ort"}},
        {"Ortsteil", {"Ortsteil"}},
        {"Telefon1", {"Telefon1", "Telefon"}},
        {"Telefon2", {"Telefon2"}},
        {"Telefon3", {"Telefon3"}},
        {"Fax", {"Fax"}},
        {"EMail", {"EMail"}},
        {"Internet", {"Internet"}},
        {"Bemerkung", {"Bemerkung"}, true},
        {"Bild", {"Bild"}},
        {"Briefanrede", {"Briefanrede"}},
        {"Vorname", {"Vorname"}},
        {"Name", {"Name"}},
        {"Geschlecht", {"Geschlecht"}},
        {"Geburtstag", {"Geburtstag", "Geburtsdatum"}},
        {"KundenNr", {"KundenNr", "SNR"}},
        {"Bank", {"Bank"}},
        {"KontoInhaber", {"KontoInhaber"}},
        {"KontoNr", {"KontoNr"}},
        {"BLZ", {"BLZ"}},
        {"IBAN", {"IBAN"}},
        {"BIC", {"BIC"}},
        {"Art", {"Art"}},
        {"M0", {"M0"}},
        {"M1", {"M1"}},
        {"M2", {"M2"}},
    };
    if (dbase) {
        // The dBase export's short field names come back too.
        for (ImportMapping& map : m) {
            if (QString(map.target) == "KontoInhaber")
                map.sources << "KONTOINHAB";
            else if (QString(map.target) == "Briefanrede")
                map.sources << "BRANREDE";
            else if (QString(map.target) == "Geburtstag")
                map.sources << "GEBDATUM";
        }
    } else {
        m.append(ImportMapping{"Geburtsort", {"Geburtsort"}});
        for (const char* c : {"Zugangdatum", "Abgangdatum", "Status", "DatumE", "DatumB"})
            m.append(ImportMapping{c, {c}});
    }
    return m;
}

// The designation of a row without one: "Name, Vorname (birth date)", or
// the source key in place of a birth date not later than 31.12.1899.
QString ImportBuiltDesignation(const ImportRow& row)
{
    for (const char* c : {"Name", "Vorname", "Geburtsdatum"})
        if (!row.has(c))
            throw rtl::Exception(std::string("Feld '") + c + "' nicht gefunden");
    const QVariant born = row.value("Geburtsdatum");
    const QDate date = born.typeId() == QMetaType::QDate ? born.toDate() : ui::SqliteDate(born);
    QString tail;
    if (date.isValid() && date > QDate(1899, 12, 31)) {
        tail = date.toString("dd.MM.yyyy");
    } else {
        if (!row.has("ID"))
            throw rtl::Exception("Feld 'ID' nicht gefunden");
        tail = row.value("ID").toString();
    }
    return AppendWithSeparator(row.value("Name").toString(), row.value("Vorname").toString(), ", ", "") + " (" +
           tail + ")";
}

// The address `designation` could not be written: its row is dropped and
// the import ends without writing anything.
void ImportRowFailed(ImportRun& run, ImportTable& target, const QString& designation, const std::exception& e)
{
    target.Cancel();
    run.Fail("Adresse " + designation + ": " + UserErrorText(e));
}

// Writes one source row into the target; false when the row has no
// designation (counted in `tally`) or could not be posted (the run then
// has failed). `designationColumn` names the source's own designation
// column.
bool ImportTableRow(ImportRun& run, ImportTally& tally, ImportTable& target, const ImportRow& row,
                    const QList<ImportMapping>& mapping, const QString& designationColumn, QString* designation)
{
    *designation = row.has(designationColumn) ? row.value(designationColumn).toString().trimmed()
                                              : ImportBuiltDesignation(row);
    if (designation->isEmpty()) {
        // A source without the column has one built, never empty.
        tally.NoDesignation("Spalte " + designationColumn + " leer");
        return false;
    }
    if (run.Progress(row.number, "Import: " + *designation)) {
        run.Cancel();
        return false;
    }
    try {
        target.FindOrAppend("ID", *designation);
        target.Set("ID", *designation);
        for (const ImportMapping& map : mapping) {
            for (const QString& source : map.sources) {
                if (!row.has(source))
                    continue;
                QVariant value = row.value(source);
                if (map.asText && !value.isNull())
                    value = value.toString();
                target.Set(map.target, value);
                break;
            }
        }
        ImportClearDayZero(target);
        target.Post();
        tally.Imported();
        return true;
    } catch (const std::exception& e) {
        ImportRowFailed(run, target, *designation, e);
        return false;
    }
}

QString ImportAskFile(const QString& title, const QString& filter)
{
    ui::FileChooserOptions options;
    options.title = title;
    options.folder = ExchangeOpenFolder;
    options.filter = filter;
    const QString chosen = ui::ChooseOpenFile(nullptr, options);
    if (!chosen.isEmpty())
        ExchangeOpenFolder = QFileInfo(chosen).absolutePath();
    return chosen;
}

struct ImportFinish {
    bool beep = true;
    ~ImportFinish()
    {
        KVProg->HideWaitInfo();
        ui::ResetCursor();
        if (beep)
            ui::Beep();
    }
};

// The birthday of the text and spreadsheet readers: written when the text
// reads as a date after 9 January 1900; an empty text is no birthday and
// clears one, as an empty column clears the other fields.
void ImportTextBirthday(ImportTable& target, const QString& text)
{
    const rtl::TDateTime date = TextToDate(text);
    if (date > 10)
        target.Field("Geburtstag")->SetAsDateTime(date);
    else if (text.trimmed().isEmpty())
        target.Field("Geburtstag")->Clear();
}

// The documents of the exchange address `exchangeId` into `target` (the
// book's documents table, opened here on first use and `*open` set) for
// the address `aid`, matched by their GUID; the text of the first failure
// (that document not written, the rest not tried), else empty.
QString ImportDocumentsInto(ui::SqliteExchange& connection, std::int32_t exchangeId, std::int32_t aid,
                            ImportTable& target, bool* open)
{
    if (aid < 0)
        return {};
    ui::SqliteQuery source(connection, "SELECT * FROM Dokumente WHERE PID=" + QString::number(exchangeId));
    if (!source.Prepared() || !source.Next())
        return {};
    if (!*open) {
        QString error;
        if (!target.Open(&error))
            return error;
        *open = true;
    }
    static const char* const columns[] = {"GUID", "Status", "DatumE", "DatumB", "DatumV", "Bezeichnung",
                                          "Kategorie", "Typ", "Bearbeiter", "Bemerkung", "Daten"};
    do {
        try {
            const QString guid = source.Value("GUID").toString().trimmed();
            // Only a document with a GUID can be found again; one without is new.
            target.FindOrAppend("GUID", guid);
            target.Set("PID", aid);
            for (const char* c : columns) {
                const int at = source.ColumnIndex(c);
                if (at < 0)
                    continue;
                QVariant value = source.TypedValue(at);
                if ((QString(c) == "Bezeichnung" || QString(c) == "Bemerkung") && !value.isNull())
                    value = value.toString();
                if (QString(c) == "GUID" && value.toString().trimmed().isEmpty())
                    value = QVariant();
                target.Set(c, value);
            }
            target.Post();
        } catch (const std::exception& e) {
            target.Cancel();
            return UserErrorText(e);
        }
    } while (source.Next());
    return {};
}

} // namespace

// --- exchange database ----------------------------------------------------------

void ImportAddressesSQLite(QString fileName)
{
    if (!KVProg->DBOpen)
        return;
    if (fileName.isEmpty()) {
        fileName = ImportAskFile("Adressbuchdatei auswählen...", "KVX Adressbuchdatei|*.db");
        if (fileName.isEmpty())
            return;
    }
    ui::SqliteExchange db;
    if (!db.Open(fileName))
        ExchangeMessage(db.LastError);
    QString table;
    if (ConnectionHasTable(db, "Adressbuch"))
        table = "Adressbuch";
    else if (ConnectionHasTable(db, "Schueler"))
        table = "Schueler";
    if (table.isEmpty()) {
        ExchangeMessage("Die ausgewählte Datei enthält keine verwendbaren Daten.");
        return;
    }
    ImportFinish finish;
    ImportTable target("Adressen");
    if (!target.Open())
        return;
    ui::SqliteQuery source(db, "SELECT * FROM \"" + table + "\"");
    if (!source.Prepared())
        return;
    ImportRow row;
    row.has = [&](const QString& c) { return source.HasColumn(c); };
    row.value = [&](const QString& c) { return source.TypedValue(source.ColumnIndex(c)); };
    const QList<ImportMapping> mapping = ImportTableMapping(false);
    ImportRun run;
    if (!run.Started())
        return;
    ImportTable documents("Dokumente");
    bool documentsOpen = false;
    ImportTally tally(fileName, "Datensatz", "Datensätze");
    try {
        if (!source.HasColumn("ID"))
            throw rtl::Exception("Feld 'ID' nicht gefunden");
        if (ui::SqliteQuery count(db, "SELECT COUNT(*) FROM \"" + table + "\""); count.Prepared() && count.Next())
            run.SetTotal(count.Value(0).toInt());
        while (!run.Ended() && source.Next()) {
            ++row.number;
            const std::int32_t exchangeId = std::int32_t(source.Value("ID").toLongLong());
            QString designation;
            // The documents follow their person by the key it has in this book.
            if (!ImportTableRow(run, tally, target, row, mapping, "MCode", &designation))
                continue;
            const QString failure = ImportDocumentsInto(db, exchangeId, target.PostedKey("AID", "ID", designation),
                                                        documents, &documentsOpen);
            if (!failure.isEmpty())
                run.Fail("Dokumente der Adresse " + designation + ": " + failure);
        }
    } catch (const std::exception& e) {
        run.Fail(UserErrorText(e));
    }
    if (run.Finish())
        tally.Tell();
}

void ImportDocuments(ui::SqliteExchange& connection, std::int32_t exchangeId, std::int32_t aid)
{
    ImportTable target("Dokumente");
    bool open = false;
    const QString failure = ImportDocumentsInto(connection, exchangeId, aid, target, &open);
    if (!failure.isEmpty())
        ExchangeMessage("Fehler beim Importieren der Dokumente: " + failure);
}

// --- dBase ----------------------------------------------------------------------

void ImportAddressesDBF(QString fileName)
{
    if (!KVProg->DBOpen)
        return;
    if (fileName.isEmpty()) {
        fileName = ImportAskFile("DBF auswählen...", "dBase-Datei|*.dbf");
        if (fileName.isEmpty())
            return;
    }
    ui::DbfReader source;
    if (!source.Open(fileName)) {
        ExchangeMessage(source.LastError);
        return;
    }
    ImportFinish finish;
    ImportTable target("Adressen");
    if (!target.Open())
        return;
    ImportRow row;
    row.has = [&](const QString& c) { return source.HasField(c); };
    row.value = [&](const QString& c) { return source.Value(c); };
    const QList<ImportMapping> mapping = ImportTableMapping(true);
    ImportRun run;
    if (!run.Started())
        return;
    run.SetTotal(source.RecordCount());
    ImportTally tally(fileName, "Datensatz", "Datensätze");
    try {
        while (!run.Ended() && source.Next()) {
            ++row.number;
            QString designation;
            ImportTableRow(run, tally, target, row, mapping, "BZ", &designation);
        }
        if (!run.Ended() && !source.LastError.isEmpty())
            run.Fail(source.LastError);
    } catch (const std::exception& e) {
        run.Fail(UserErrorText(e));
    }
    if (run.Finish())
        tally.Tell();
}

// --- delimited text -------------------------------------------------------------

QString DecodeTextFile(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return decoder(bytes.mid(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromStdString(rtl::Win1252ToUtf8(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

QList<DelimitedRecord> ParseDelimitedText(const QString& text)
{
    QList<DelimitedRecord> records;
    const qsizetype n = text.size();
    const auto lineEnd = [&](qsizetype at) {
        while (at < n && text[at] != '\r' && text[at] != '\n')
            ++at;
        return at;
    };
    // Past the line end at `at` (CR LF, LF or CR).
    const auto nextLine = [&](qsizetype at) {
        if (at < n && text[at] == '\r' && at + 1 < n && text[at + 1] == '\n')
            return at + 2;
        return at < n ? at + 1 : at;
    };
    qsizetype i = 0;
    int line = 1;
    while (i < n) {
        const qsizetype start = i;
        const int startLine = line;
        DelimitedRecord record;
        record.line = startLine;
        QString field;
        bool quoted = false;      // inside quotes
        bool wasQuoted = false;   // the field began with a quote
        bool any = false;         // the record has content
        bool ended = false;
        for (; i < n && !ended && !record.broken; ++i) {
            const QChar c = text[i];
            if (quoted) {
                if (c == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    // A closing quote stands before a separator or the line's
                    // end (blanks between allowed); anything else breaks the line.
                    qsizetype after = i + 1;
                    while (after < n && text[after] == ' ')
                        ++after;
                    if (after < n && text[after] != ';' && text[after] != '\t' && text[after] != '\r' &&
                        text[after] != '\n') {
                        record.broken = true;
                        break;
                    }
                    quoted = false;
                    i = after - 1;
                } else if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
                    field += "\r\n";
                    ++i;
                    ++line;
                } else {
                    if (c == '\r' || c == '\n')
                        ++line;
                    field += c;
                }
                continue;
            }
            if (c == '"' && !wasQuoted && field.trimmed().isEmpty()) {
                field.clear();
                quoted = true;
                wasQuoted = true;
                any = true;
            } else if (c == ';' || c == '\t') {
                record.fields << field;
                field.clear();
                wasQuoted = false;
                any = true;
            } else if (c == '\r' || c == '\n') {
                if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                    ++i;
                ++line;
                ended = true;
            } else {
                field += c;
                any = any || c != ' ';
            }
        }
        if (quoted && !record.broken)
            record.broken = true;   // the quote is never closed
        if (record.broken) {
            // The line is reported as it stands; reading goes on with the
            // next line, which the open quote would have swallowed.
            const qsizetype end = lineEnd(start);
            record.raw = text.mid(start, end - start);
            record.fields.clear();
            records << record;
            i = nextLine(end);
            line = startLine + 1;
            continue;
        }
        if (any || !field.trimmed().isEmpty() || !record.fields.isEmpty()) {
            record.fields << field;
            records << record;
        }
    }
    return records;
}

QString GetColumnByAliases(const QStringList& header, const QStringList& fields, const QString& aliases)
{
    QString result;
    for (const QString& alias : aliases.split(';', Qt::SkipEmptyParts)) {
        for (qsizetype p = 0; p < header.size(); ++p) {
            if (header[p].compare(alias, Qt::CaseInsensitive) == 0) {
                result = p < fields.size() ? fields[p].trimmed() : QString();
                break;
            }
        }
    }
    return result;
}

void ImportAddressesCSV(const QString& fileName)
{
    // Import files come from exchange folders others may write: read bounded.
    const ui::WholeFileRead read = ui::ReadWholeFile(fileName, ui::WholeFileKind::Import);
    if (!read.Read()) {
        ExchangeMessage(!read.refusal.isEmpty() ? read.refusal
                                                : "Die Datei " + fileName + " kann nicht gelesen werden: " +
                                                      ui::SystemErrorCause(read.error));
        return;
    }
    QList<DelimitedRecord> records = ParseDelimitedText(DecodeTextFile(read.bytes));
    ImportTally tally(fileName, "Zeile", "Zeilen");
    if (records.isEmpty()) {
        tally.Tell();
        return;
    }
    // Every line has as many fields as the header: a line that does not
    // read as the format is never imported with shifted fields.
    const qsizetype width = records.first().broken ? -1 : records.first().fields.size();
    QStringList faults;
    QList<int> skipped;
    for (DelimitedRecord& record : records) {
        if (!record.broken && width >= 0 && record.fields.size() != width)
            record.broken = true;
        if (!record.broken)
            continue;
        skipped << record.line;
        if (faults.size() < 12) {
            const QString reason = record.fields.isEmpty()
                                       ? QString("Anführungszeichen nicht richtig geschlossen")
                                       : QString("%1 statt %2 Felder").arg(record.fields.size()).arg(width);
            const QString raw = record.raw.isEmpty() ? QString() : record.raw.left(80).toHtmlEscaped();
            faults << "Zeile " + QString::number(record.line) + " (" + reason + ")" +
                          (raw.isEmpty() ? QString() : ":<br>&nbsp;&nbsp;" + raw);
        }
    }
    if (records.first().broken) {
        KVProg->HideWaitInfo();
        ShowMessageBox(nullptr, "Datenimport Adressdaten",
                       "Die Kopfzeile der Datei <b>" + fileName.toHtmlEscaped() +
                           "</b> lässt sich nicht lesen: " + faults.value(0) + "<br><br>Es wurde nichts importiert.",
                       "W");
        return;
    }
    if (!skipped.isEmpty()) {
        if (skipped.size() > faults.size())
            faults << "… und " + QString::number(skipped.size() - faults.size()) + " weitere Zeilen";
        KVProg->HideWaitInfo();
        const int answer = AskTwoButtons(
            nullptr, "Fehlerhafte Zeilen in der Importdatei",
            "Die Datei <b>" + fileName.toHtmlEscaped() +
                "</b> enthält Zeilen, die sich nicht als Felder mit \";\" oder Tabulator als Trennzeichen lesen "
                "lassen:<br><br>" +
                faults.join("<br>") +
                "<br><br>Es wurde noch nichts importiert. Sie können den Import abbrechen und die Datei "
                "korrigieren oder diese Zeilen überspringen und alle übrigen Adressen importieren.",
            "Fehlerhafte Zeilen überspringen", "Import abbrechen");
        if (answer != 1)
            return;
    }
    // The header by position (an empty name matches nothing), at most 60 names.
    QStringList header;
    for (const QString& name : records.first().fields.mid(0, 60))
        header << QString(name).remove('"').trimmed();
    bool named = false;
    for (const QString& name : header)
        named = named || !name.isEmpty();
    if (!named)
        header = QStringList{"BZ",  "Kategorie", "Name1",    "Name2",   "Name3",  "Geburtsdatum", "Staat", "PLZ",
                             "Ort", "Ortsteil",  "Strasse",  "HausNr",  "Telefon", "Fax",         "EMail"};
    ImportFinish finish;
    ImportTable target("Adressen");
    if (!target.Open())
        return;
    ImportRun run;
    if (!run.Started())
        return;
    const auto present = [&](const QString& aliases) {
        for (const QString& alias : aliases.split(';'))
            for (const QString& name : header)
                if (name.compare(alias, Qt::CaseInsensitive) == 0)
                    return true;
        return false;
    };
    // A line without a designation names the file's designation columns,
    // or all that are read when it has none.
    const QString designationAliases = "BZ;Bezeichnung;Kurzbezeichnung;ID";
    const QString numberAliases = "KundenNr;Kundennummer;SNR";
    QStringList designationColumns;
    for (const QString& alias : (designationAliases + ";" + numberAliases).split(';'))
        for (const QString& name : header)
            if (name.compare(alias, Qt::CaseInsensitive) == 0 && !designationColumns.contains(name.toHtmlEscaped()))
                designationColumns << name.toHtmlEscaped();
    const QString noDesignation =
        designationColumns.isEmpty()
            ? QString("die Datei hat keine Spalte BZ, Bezeichnung, Kurzbezeichnung, ID, KundenNr, Kundennummer "
                      "oder SNR")
        : designationColumns.size() == 1
            ? "Spalte " + designationColumns.first() + " leer"
            : "Spalten " + designationColumns.mid(0, designationColumns.size() - 1).join(", ") + " und " +
                  designationColumns.last() + " leer";
    // Target column and its aliases, in the order written.
    static const std::pair<const char*, const char*> columns[] = {
        {"Kategorie", "Kategorie"},     {"Anrede", "Anrede"},           {"Titel", "Titel"},
        {"Name1", "Name1;Name"},        {"Name2", "Name2;Name2"},       {"Name3", "Name3;Name3"},
        {"Geschlecht", "Geschlecht"},   {"Staat", "Staat;Land"},        {"PLZ", "PLZ;Postleitzahl"},
        {"Ort", "Ort;Ortsname"},        {"Ortsteil", "Ortsteil"},       {"Strasse", "Strasse;Straße"},
        {"HausNr", "HausNr;Hausnummer"}, {"Telefon1", "Telefon;Telefon1;Telefon-Nr."},
        {"Telefon2", "Telefon2"},       {"Telefon3", "Telefon3"},       {"Fax", "Fax"},
        {"EMail", "EMail"},             {"Internet", "Internet;www"},   {"KundenNr", "KundenNr;Kundennummer;SNR"},
        {"Bank", "Bank"},               {"IBAN", "IBAN"},               {"BIC", "BIC"},
        {"KontoInhaber", "KontoInhaber"},
    };
    const QString birthdayAliases = "Geburtsdatum;Geburtstag;Geboren";
    run.SetTotal(int(records.size()) - 1);
    for (qsizetype line = 1; line < records.size() && !run.Ended(); ++line) {
        if (records[line].broken)
            continue;
        const QStringList& fields = records[line].fields;
        // A line of separators alone holds nothing: no address left out.
        if (std::all_of(fields.begin(), fields.end(), [](const QString& f) { return f.trimmed().isEmpty(); }))
            continue;
        try {
            QString designation = GetColumnByAliases(header, fields, designationAliases);
            if (designation.isEmpty())
                designation = GetColumnByAliases(header, fields, numberAliases);
            if (designation.toUpper() == "BZ") {
                tally.RepeatedHeader();
                continue;
            }
            if (designation.isEmpty()) {
                tally.NoDesignation(noDesignation);
                continue;
            }
            if (run.Progress(int(line), "Import: " + designation)) {
                run.Cancel();
                break;
            }
            try {
                target.FindOrAppend("ID", designation);
                target.Set("ID", designation);
                for (const auto& [column, aliases] : columns) {
                    if (!present(aliases))
                        continue;
                    QString value = GetColumnByAliases(header, fields, aliases);
                    if (QString(column) == "Geschlecht")
                        value = value.toUpper();
                    target.Set(column, value);
                }
                if (present(birthdayAliases))
                    ImportTextBirthday(target, GetColumnByAliases(header, fields, birthdayAliases));
                target.Post();
                tally.Imported();
            } catch (const std::exception& e) {
                ImportRowFailed(run, target, designation, e);
            }
        } catch (...) {
            // Any other failure of a line skips that line, and says so.
            tally.Unreadable();
        }
    }
    tally.SetBrokenLines(skipped);
    if (run.Finish())
        tally.Tell();
}

// --- XML ------------------------------------------------------------------------

void ImportAddressesXML(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        return;
    ImportTable target("Adressen");
    if (!target.Open())
        return;
    ImportFinish finish;
    finish.beep = false;
    const ui::WholeFileRead read = ui::ReadWholeFile(fileName, ui::WholeFileKind::Import);
    ui::XmlNode root;
    QString error;
    if (!read.Read() || !ui::ReadXml(read.bytes, &root, &error)) {
        ExchangeMessage(error.isEmpty() ? read.ErrorText(fileName) : error);
        return;
    }
    if (root.Name != "KVX-Adressbuch") {
        ShowMessageBox(nullptr, "Datenimport Adressdaten",
                       "Die ausgewählte XML-Datei enthält keine Daten, die sich einlesen lassen.<br><br>Entweder wird "
                       "das Format von der Importfunktion nicht unterstützt oder die Datei ist beschädigt. <br><br>" +
                           KVProg->PName +
                           " kann Adressdaten aus XML-Dateien einlesen, die in anderen KVX-Programmen erzeugt wurden.",
                       "I");
        return;
    }
    ImportTally tally(fileName, "Eintrag", "Einträge");
    const ui::XmlNode* addresses = root.Child("Adressen");
    if (!addresses) {
        tally.Tell();
        return;
    }
    static const char* const columns[] = {"Kategorie", "Anrede",   "Titel",     "Name1",    "Name2",     "Name3",
                                          "Telefon1",  "Telefon2", "Telefon3",  "Fax",      "EMail",     "Internet",
                                          "Strasse",   "HausNr",   "Staat",     "PLZ",      "Ort",       "Ortsteil",
                                          "KundenNr",  "KontoNr",  "BLZ",       "Bank",     "KontoInhaber",
                                          "Bemerkung", "Briefanrede"};
    ImportRun run;
    if (!run.Started())
        return;
    run.SetTotal(int(addresses->Children.size()));
    int number = 0;
    for (const ui::XmlNode& address : addresses->Children) {
        if (run.Ended())
            break;
        ++number;
        try {
            const QString designation = address.ChildText("BZ").trimmed();
            if (run.Progress(number, "Adresse-Nr: " + designation)) {
                run.Cancel();
                break;
            }
            if (designation.isEmpty()) {
                tally.NoDesignation(address.Child("BZ") ? "Element BZ leer" : "kein Element BZ");
                continue;
            }
            try {
                target.FindOrAppend("ID", designation);
                target.Set("ID", designation);
                for (const char* c : columns)
                    if (const ui::XmlNode* e = address.Child(c))
                        target.Set(c, e->Text);
                // An empty element (or day zero, which older exports wrote
                // for none) is no birthday and clears one, as for the texts.
                if (const ui::XmlNode* e = address.Child("Geburtstag")) {
                    const QDate born = ExchangeReadW3CDate(e->Text);
                    if (born.isValid() && born > QDate(1899, 12, 30))
                        target.Set("Geburtstag", born);
                    else if (e->Text.trimmed().isEmpty() || born == QDate(1899, 12, 30))
                        target.Set("Geburtstag", QVariant());
                }
                ImportClearDayZero(target);
                if (const ui::XmlNode* picture = address.Child("Bild")) {
                    const QByteArray bytes = QByteArray::fromBase64(picture->Text.simplified().remove(' ').toLatin1());
                    if (!bytes.isEmpty())
                        target.Set("Bild", bytes);
                }
                target.Post();
                tally.Imported();
            } catch (const std::exception& e) {
                ImportRowFailed(run, target, designation, e);
            }
        } catch (...) {
            // A damaged element is skipped, and said so.
            tally.Unreadable();
        }
    }
    if (run.Finish())
        tally.Tell();
}

// --- spreadsheet ----------------------------------------------------------------

QString GetCellByHeader(const ui::XlsGrid& grid, int row, const QString& column)
{
    QString value;
    for (int c = 0; c < grid.ColumnCount(); ++c)
        if (grid.Cell(0, c) == column)
            value = grid.Cell(row, c).trimmed();
    return value;
}

void ImportAddressesXLS(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        return;
    KVProg->ShowWaitInfo("");
    ImportFinish finish;
    ImportTable target("Adressen");
    QString error;
    if (!target.Open(&error)) {
        ExchangeMessage(error);
        return;
    }
    ui::XlsReader reader;
    ui::XlsGrid grid;
    if (!reader.Open(fileName) || !reader.ReadSheet("Adressen", &grid)) {
        ExchangeMessage(reader.LastError);
        return;
    }
    const auto present = [&](const QString& column) {
        for (int c = 0; c < grid.ColumnCount(); ++c)
            if (grid.Cell(0, c) == column)
                return true;
        return false;
    };
    // Target column and the header it is read from, in the order written.
    static const std::pair<const char*, const char*> columns[] = {
        {"Kategorie", "Kategorie"}, {"Anrede", "Anrede"},     {"Titel", "Titel"},       {"Name1", "Name1"},
        {"Name2", "Name2"},         {"Name3", "Name3"},       {"Staat", "Land"},        {"PLZ", "PLZ"},
        {"Ort", "Ort"},             {"Ortsteil", "Ortsteil"}, {"Strasse", "Strasse"},   {"HausNr", "HausNr"},
        {"Telefon1", "Telefon1"},   {"Telefon2", "Telefon2"}, {"Telefon3", "Telefon3"}, {"Fax", "Fax"},
        {"EMail", "EMail"},         {"Internet", "Internet"}, {"KundenNr", "KundenNr"}, {"Bank", "Bank"},
        {"IBAN", "IBAN"},           {"BIC", "BIC"},           {"KontoInhaber", "Kontoinhaber"},
    };
    ImportRun run;
    if (!run.Started())
        return;
    run.SetTotal(grid.RowCount() - 1);
    ImportTally tally(fileName, "Zeile", "Zeilen");
    const QString noDesignation = present("BZ") ? "Spalte BZ leer" : "die Tabelle hat keine Spalte BZ";
    for (int row = 1; row < grid.RowCount() && !run.Ended(); ++row) {
        try {
            const QString designation = GetCellByHeader(grid, row, "BZ");
            if (designation.isEmpty()) {
                // An empty row of the sheet holds nothing: no address left out.
                bool blank = true;
                for (int c = 0; c < grid.ColumnCount() && blank; ++c)
                    blank = grid.Cell(row, c).trimmed().isEmpty();
                if (!blank)
                    tally.NoDesignation(noDesignation);
                continue;
            }
            if (run.Progress(row, designation)) {
                run.Cancel();
                break;
            }
            try {
                target.FindOrAppend("ID", designation);
                target.Set("ID", designation);
                for (const auto& [column, header] : columns)
                    if (present(header))
                        target.Set(column, GetCellByHeader(grid, row, header));
                if (present("Geschlecht")) {
                    // "M", "W" and "D" stay as they are, an empty cell stays empty.
                    const QString cell = GetCellByHeader(grid, row, "Geschlecht");
                    const QString upper = cell.toUpper();
                    target.Set("Geschlecht", cell.isEmpty() || upper == "M" || upper == "W" || upper == "D"
                                                 ? upper
                                                 : NormalizeGender(cell));
                }
                if (present("Geburtsdatum"))
                    ImportTextBirthday(target, GetCellByHeader(grid, row, "Geburtsdatum"));
                target.Post();
                tally.Imported();
            } catch (const std::exception& e) {
                ImportRowFailed(run, target, designation, e);
            }
        } catch (...) {
            // Any other failure of a row skips that row, and says so.
            tally.Unreadable();
        }
    }
    if (run.Finish())
        tally.Tell();
}
