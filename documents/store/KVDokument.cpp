// Document store: table Dokumente of the open address book.
#include "documents/store/KVDokument.h"

#include "documents/store/fDokumentScan.h"
#include "documents/store/fDokumenteEintrag.h"
#include "documents/store/fNotiz.h"
#include "documents/store/fShowImage.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/system/WholeFiles.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"
#include "program/reports/fKVPreviewFR.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUuid>

#include <exception>
#include <string>

namespace {

// Stores, finds, opens and deletes the rows of table Dokumente. Most methods share the single
// query qy_: they set a statement, bind, run and let QueryCloser close it, so a method must have
// copied its results before it calls another. Rows are written through the record ADokument,
// through SaveDocDLG with its dialog and conflict handling, or directly by SaveDoc and UpdateDoc.
// A new row is found again by its GUID. Files handed to other programs are noted in tempDocs_, and
// their changes are offered back through UpdateDoc. Setup must have tied the query to the open
// book first.
constexpr const char* kNoDialog = "<NODIALOG>";

// Closes the store's query when an operation ends, also by an exception.
struct QueryCloser {
    TQUELDAQuery& q;
    ~QueryCloser()
    {
        // The destructor may run while an exception is already on its way; a second one leaving it
        // would end the program.
        try {
            q.Close();
        } catch (...) {
        }
    }
};

// The letters and digits of a stored type: what may stand in a file name.
QString SafeType(const QString& typ)
{
    QString out;
    // Only ASCII letters and digits pass, in their own case: "P/m.d" gives "Pmd". A type made up
    // of other characters gives an empty string, which callers handle themselves.
    for (QChar c : typ)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    return out;
}

// Keeps the day and drops the time. If the file has no valid date, today is used.
rtl::TDateTime FileDate(const QString& path)
{
    const QDate d = QFileInfo(path).lastModified().date();
    return d.isValid() ? rtl::EncodeDate(d.year(), d.month(), d.day()) : rtl::Today();
}

QString Str(TQUELDAQuery& q, const char* field)
{
    return QString::fromStdString(q.FieldByName(field)->AsString());
}

// NULL becomes 0, the value this code uses for no date. SetDate turns it back into NULL, so a row
// that is loaded and saved keeps its empty dates.
rtl::TDateTime DateOf(TQUELDAQuery& q, const char* field)
{
    const data::TField* f = q.FieldByName(field);
    return f->IsNull() ? 0 : f->AsDateTime();
}

// Values below 1 count as no date and leave the parameter cleared.
void SetDate(TQUELDAQuery& q, const char* name, rtl::TDateTime value)
{
    data::TParam* p = KVQueryParam(q, name);
    p->SetAsDate(value);
    if (value < 1)
        p->Clear();
}

void SetStr(TQUELDAQuery& q, const char* name, const QString& value)
{
    KVQueryParam(q, name)->SetAsString(value.toStdString());
}

// Document text is stored as Windows-1252 bytes; GetDocAsString converts it back.
std::string AnsiBytes(const QString& text)
{
    return rtl::Utf8ToWin1252(text.toStdString());
}

// The whole file, or an error naming it; a file past the bound for stored
// documents is refused before anything is stored.
std::string ReadFileBytes(const QString& path)
{
    const ui::WholeFileRead read = ui::ReadWholeFile(path, ui::WholeFileKind::StoredDocument);
    // Throws instead of returning nothing, so a file that cannot be read is not stored as an empty
    // document. Callers read before ExecSQL, and the row then stays unchanged.
    if (!read.Read())
        throw ui::WholeFileError(read.ErrorText(path).toStdString());
    return read.bytes.toStdString();
}

// Writes `bytes` to `path` through a temporary file renamed over it.
bool WriteFileBytes(const QString& path, const std::string& bytes, QString& error)
{
    ui::ReplacingSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        error = f.errorString();
        return false;
    }
    // A short write counts as a failure. Cancelling keeps the incomplete temporary file from
    // replacing an existing one.
    if (f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        error = f.errorString();
        return false;
    }
    return true;
}

// The row is later looked up by exactly this string, so braces and capitals are part of the stored
// form.
QString NewGuid()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// The fields of one row that a save carries over.
struct DocFields {
    // A pid of -1 means no address and a date of 0 means none. ADokument_Save fills this struct by
    // position, so the order of the fields must not change without it.
    std::int32_t pid = -1;
    QString typ, titel, bemerkung, kategorie, ersteller;
    rtl::TDateTime datumE = 0, datumB = 0, datumV = 0;
};

// INSERT or UPDATE of one row on `q` (the statement lines as the store
// writes them); `withDatumV` and `withDaten` decide the optional columns.
void BuildSave(TQUELDAQuery& q, std::int32_t foundId, const QString& guid, bool withDatumV, bool withDaten)
{
    // Sets the statement and, for a new row, the GUID; the other values are bound by the caller.
    // An INSERT has a Daten parameter whatever withDaten says. For an UPDATE, leaving out
    // withDaten or withDatumV keeps the stored value: id 17 with contents but no DatumV changes
    // Daten, leaves DatumV alone and ends in "WHERE ID=17".
    QString sql;
    if (foundId < 0) {
        sql = "INSERT INTO Dokumente (\nGUID, PID, Kategorie, Bezeichnung, Typ, Daten, Bemerkung\n";
        sql += withDatumV ? ", Ersteller, DatumE, DatumV, DatumB\n" : ", Ersteller, DatumE, DatumB\n";
        sql += ") VALUES (\n:GUID, :PID, :Kategorie, :Bezeichnung, :Typ, :Daten, :Bemerkung\n";
        sql += withDatumV ? ", :Ersteller, :DatumE, :DatumV, :DatumB\n)" : ", :Ersteller, :DatumE, :DatumB\n)";
    } else {
        sql = "UPDATE Dokumente SET\n  PID=:PID\n, Kategorie=:Kategorie\n, Bezeichnung=:Bezeichnung\n, Typ=:Typ\n";
        if (withDaten)
            sql += ", Daten=:Daten\n";
        sql += ", Bemerkung=:Bemerkung\n, Ersteller=:Ersteller\n, DatumE=:DatumE\n";
        if (withDatumV)
            sql += ", DatumV=:DatumV\n";
        sql += ", DatumB=:DatumB\nWHERE ID=" + QString::number(foundId);
    }
    q.Close();
    KVQuerySetSQL(q, sql);
    // An UPDATE has no such parameter, so a row keeps the GUID it was created with.
    if (foundId < 0)
        SetStr(q, "GUID", guid);
}

// withDatumV must be the value given to BuildSave, because the statement has a DatumV parameter
// only then. Daten is not bound here.
void BindFields(TQUELDAQuery& q, const DocFields& f, bool withDatumV)
{
    KVQueryParam(q, "PID")->SetAsInteger(f.pid);
    SetStr(q, "Typ", f.typ);
    SetStr(q, "Kategorie", f.kategorie);
    SetStr(q, "Bezeichnung", f.titel);
    KVQueryParam(q, "Bemerkung")->SetAsMemo(f.bemerkung.toStdString());
    SetStr(q, "Ersteller", f.ersteller);
    SetDate(q, "DatumE", f.datumE);
    if (withDatumV)
        SetDate(q, "DatumV", f.datumV);
    // The date of the last change is set to today on each save; f.datumB is not looked at.
    SetDate(q, "DatumB", rtl::Today());
}

// On success the query stays open on the row, so that the caller can still read ID or hand the row
// to a LoadedRow. Closing it is the caller's part. If there is no such row, f is left untouched.
bool LoadRow(TQUELDAQuery& q, std::int32_t id, DocFields& f)
{
    q.Close();
    KVQuerySetSQL(q, "SELECT * FROM Dokumente WHERE ID=:DID");
    KVQueryParam(q, "DID")->SetAsInteger(id);
    q.Open();
    if (q.IsEmpty())
        return false;
    f.pid = q.FieldByName("PID")->AsInteger();
    f.typ = Str(q, "Typ");
    f.titel = Str(q, "Bezeichnung");
    f.bemerkung = Str(q, "Bemerkung");
    f.kategorie = Str(q, "Kategorie");
    f.ersteller = Str(q, "Ersteller");
    f.datumE = DateOf(q, "DatumE");
    f.datumB = DateOf(q, "DatumB");
    f.datumV = DateOf(q, "DatumV");
    return true;
}

// A stored row of the address with this title and type: ask whether the new
// file replaces it. True to replace.
bool AskReplace(QWidget* owner, std::int32_t id, const QString& titel)
{
    // The message is HTML, hence the escaped title. Any answer other than the first button means
    // that the file is stored as a new document.
    return AskTwoButtons(owner, "Dokument bereits vorhanden",
                         "<b>Dokument " + QString::number(id) + "<br>" + titel.toHtmlEscaped() + "</b><br><br>" +
                             "In der Dokumentensammlung dieser Adresse ist bereits ein Dokument mit dieser "
                             "Bezeichnung und diesem Typ gespeichert.",
                         "Vorhandenes Dokument ersetzen", "Als neues Dokument speichern") == 1;
}

} // namespace

void TKVDokument::Clear()
{
    M = false;
    // An ID below 0 marks a document that is not stored yet; ADokument_Save inserts a row for it.
    ID = -1;
    PID = -1;
    Typ.clear();
    Kategorie.clear();
    Bezeichnung.clear();
    Bemerkung.clear();
    Text.clear();
    Ersteller.clear();
    Bearbeiter.clear();
    DatumE = DatumB = DatumV = 0;
    Status = 0;
}

bool EnsureTMPDir()
{
    return KVProg->EnsureTMPDir();
}

// The same id and type lead to the same path, 42 and "PDF" to "DID_42.PDF" in the temporary
// folder. That is how UpdateDoc and the notes in tempDocs_ find the file again. An empty result
// means that there is no temporary folder.
QString DocTempFileName(std::int32_t aDID, const QString& aTyp)
{
    if (!KVProg->EnsureTMPDir())
        return {};
    QString name = KVProg->TMPDir + "/DID_" + QString::number(aDID);
    const QString typ = SafeType(aTyp);
    if (!typ.isEmpty())
        name += "." + typ;
    return name;
}

// Takes what follows the last dot: "Brief.neu.docx" gives "DOCX". A missing extension, one longer
// than 10 characters or one with other characters than A to Z and digits gives "XXX".
QString DocTypeOfFile(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (ext.isEmpty() || ext.size() > 10)
        return "XXX";
    for (QChar c : ext)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return "XXX";
    return ext;
}

// Creates the query without a database; Setup supplies that when a book opens. The two hooks look
// up the global KVDokumente when they are called, so they do nothing while there is none.
TKVDokumente::TKVDokumente()
    : qy_(std::make_unique<TQUELDAQuery>()),
      loadedDokument_("Dokumente", "ID",
                      {{"Bemerkung", "Notiz"}, {"Kategorie", "Kategorie"}, {"DatumV", "Termin"},
                       {"DatumE", "Erstellt:"}, {"Bezeichnung", "Bezeichnung"}, {"Typ", "Typ"},
                       {"PID", "Adresse"}, {"Ersteller", "Ersteller"}})
{
    // The data module sets up the program's document collection when a book
    // opens and has it offer changed documents before the book closes.
    DataBookStores.DocumentsSetup = [] {
        if (KVDokumente)
            KVDokumente->Setup();
    };
    DataBookStores.DocumentsBeforeClose = [] {
        if (KVDokumente)
            KVDokumente->OfferChangedTempDocs();
    };
}

TKVDokumente::~TKVDokumente() = default;

// Resets the working record and the change flag. The query, the remembered loaded row and the list
// of opened files are left alone.
void TKVDokumente::Clear()
{
    MChanged = false;
    AKategorie.clear();
    ADokumentID = 0;
    ADokument.Clear();
}

// The query is closed before it changes session and database. The statements that create the
// tables run last, once the book is known.
bool TKVDokumente::Setup()
{
    qy_->Close();
    qy_->SetSessionName(dmData->Session()->SessionName());
    qy_->SetDatabaseName(dmData->DataBase()->DatabaseName());
    ExecuteSqlResource("SQL_QUELDA_CreateTables_Dokumente");
    return true;
}

// Reads a row into ADokument and remembers it in loadedDokument_ for a later ADokument_SaveLoaded.
// The contents in Daten are not copied to Text: Text stays empty, and a save after this leaves the
// stored contents as they are. With an unknown id the record stays cleared and the result is -1.
std::int32_t TKVDokumente::ADokument_Load(std::int32_t aDID)
{
    ADokument.Clear();
    loadedDokument_.Forget();
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    DocFields f;
    if (!LoadRow(q, aDID, f))
        return -1;
    ADokument.ID = q.FieldByName("ID")->AsInteger();
    ADokument.PID = f.pid;
    ADokument.Bezeichnung = f.titel;
    ADokument.Typ = f.typ;
    ADokument.Kategorie = f.kategorie;
    ADokument.Ersteller = f.ersteller;
    ADokument.Bemerkung = f.bemerkung;
    ADokument.DatumE = f.datumE;
    ADokument.DatumB = f.datumB;
    ADokument.DatumV = f.datumV;
    // Needs the query still open on the row, which it is until closer goes out of scope.
    loadedDokument_.Take(q, ADokument.ID);
    return ADokument.ID;
}

// Saves ADokument through WriteLoadedRow, which is given the row as it was loaded. The id is set
// by the callback, so it keeps the caller's value if the write is not carried out.
RowWriteResult TKVDokumente::ADokument_SaveLoaded(QWidget* owner, std::int32_t& id)
{
    // A new document has no earlier version, and a row remembered from another document must not
    // be compared with it.
    if (ADokument.ID < 0)
        loadedDokument_.Forget();
    const RowWriteResult result =
        WriteLoadedRow(*dmData->DataBase(), *qy_, loadedDokument_, owner,
                       {QString::fromUtf8("Das Dokument „") + ADokument.Bezeichnung + QString::fromUtf8("“"),
                        "Als neues Dokument speichern"},
                       [this, &id] {
                           id = ADokument_Save();
                           // What the commit stores, should its answer be lost.
                           loadedDokument_.NoteWritten(*qy_, id);
                       });
    // The remembered row is refreshed, so that the next save starts from what is stored now.
    if (result == RowWriteResult::Written)
        loadedDokument_.Reread(*qy_, id);
    return result;
}

// Finds out whether the last write noted by ADokument_SaveLoaded is in the table. Only for
// AsWritten is id set and the remembered row read again.
WrittenState TKVDokumente::ADokument_WrittenStored(std::int32_t& id)
{
    const WrittenState state = loadedDokument_.WrittenStored(*qy_);
    if (state == WrittenState::AsWritten) {
        id = loadedDokument_.WrittenKey();
        loadedDokument_.Reread(*qy_, id);
    }
    return state;
}

// Writes ADokument without comparing it with the stored row; ADokument_SaveLoaded adds that step.
// Returns the row's id, for a new row the one found by its GUID, or -1 if that finds nothing.
std::int32_t TKVDokumente::ADokument_Save()
{
    TKVDokument& d = ADokument;
    // These entries stand for no particular category. Chosen in any spelling of case, they are
    // stored as an empty one.
    for (const char* all : {"<ALLGEMEIN>", "<ALLE>", "<ALLE KATEGORIEN>"})
        if (d.Kategorie.compare(all, Qt::CaseInsensitive) == 0)
            d.Kategorie.clear();
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    const bool insert = d.ID < 0;
    const QString guid = insert ? NewGuid() : QString();
    // On an update an empty Text means that the contents were not given, so the stored ones are
    // kept.
    const bool withDaten = insert || !d.Text.isEmpty();
    if (insert) {
        q.Close();
        KVQuerySetSQL(q, "INSERT INTO Dokumente (\nGUID, PID, Kategorie, Bezeichnung, Typ, Bemerkung, Daten\n"
                         ", Ersteller, DatumE, DatumV, DatumB\n) VALUES (\n"
                         ":GUID, :PID, :Kategorie, :Bezeichnung, :Typ, :Bemerkung, :Daten\n"
                         ", :Ersteller, :DatumE, :DatumV, :DatumB\n)");
        SetStr(q, "GUID", guid);
    } else {
        BuildSave(q, d.ID, QString(), true, withDaten);
    }
    // The values go in by position, in the order in which DocFields declares its members.
    BindFields(q, {d.PID, d.Typ, d.Bezeichnung, d.Bemerkung, d.Kategorie, d.Ersteller, d.DatumE, d.DatumB, d.DatumV},
               true);
    if (withDaten) {
        data::TParam* daten = KVQueryParam(q, "Daten");
        // A new row without text gets NULL in Daten, not an empty value.
        daten->SetAsBlob(AnsiBytes(d.Text));
        if (d.Text.isEmpty())
            daten->Clear();
    }
    q.ExecSQL();
    // GetIDFromGUID uses the same query, so it has to be free by now.
    q.Close();
    return insert ? GetIDFromGUID(guid) : d.ID;
}

// Collects the properties from the arguments, the file and a stored row, then loops over dialog,
// duplicate check and write until one pass succeeds or is given up. The result is the id of the
// row, or -1 if nothing was stored or it is not known whether it was.
std::int32_t TKVDokumente::SaveDocDLG(QWidget* owner, std::int32_t aDID, std::int32_t aPID, const QString& aTyp,
                                     const QString& aText, const QString& aFile, const QString& aDocBezeichung,
                                     const QString& aPIDName)
{
    MChanged = false;
    std::int32_t foundId = -1;
    std::int32_t workId = aDID;
    DocFields f;
    f.pid = aPID;
    f.typ = aTyp;
    f.titel = aDocBezeichung;
    f.datumE = rtl::Today();
    // The marker arrives in place of a title. It suppresses the dialog and is cleared below, so
    // that the file name can take its place.
    const bool noDialog = aDocBezeichung == kNoDialog;
    bool showDialog = !noDialog;
    // Titles with this beginning get their category here and are stored without the dialog.
    if (aDocBezeichung.startsWith("Zwischenzeugnis")) {
        f.kategorie = "Zwischenzeugnis";
        showDialog = false;
    }
    const bool fileExists = !aFile.isEmpty() && QFileInfo(aFile).isFile();
    if (noDialog)
        f.titel.clear();
    // The file decides type and date over the arguments, but its name is used only if there is no
    // title: "Vertrag.v2.pdf" gives "Vertrag.v2" and "PDF".
    if (fileExists) {
        if (f.titel.isEmpty())
            f.titel = QFileInfo(aFile).completeBaseName();
        f.typ = DocTypeOfFile(aFile);
        f.datumE = FileDate(aFile);
    }

    TQUELDAQuery& q = *qy_;
    // The stored row this save replaces, as it was read: written back only
    // while it is stored so, or on the user's say.
    LoadedRow loaded("Dokumente", "ID",
                     {{"Typ", "Typ"}, {"DatumE", "Datum"}, {"Bezeichnung", "Bezeichnung"}, {"Bemerkung", "Bemerkung"},
                      {"Kategorie", "Kategorie"}, {"Ersteller", "Bearbeitet von"}, {"DatumV", "Termin"},
                      {"PID", "Adresse"}});
    // A stored row replaces the properties gathered so far, title and type included. If the id no
    // longer exists, foundId stays -1 and the document is saved as new. The query is closed again
    // before a dialog opens.
    const auto readRow = [&] {
        QueryCloser closer{q};
        DocFields row;
        if (LoadRow(q, workId, row)) {
            foundId = q.FieldByName("ID")->AsInteger();
            f = row;
            loaded.Take(q, foundId);
        }
    };
    if (workId >= 0)
        readRow();

    // Each continue below is another attempt with the current f, foundId and showDialog.
    for (;;) {
        if (showDialog) {
            TfrmDokumenteEintrag dialog(owner);
            dialog.lbTitel->setText(foundId < 0 ? QString("Neues Dokument speichern")
                                                : "Dokument Nr. " + QString::number(foundId) + " ändern");
            dialog.lbPIDName->setText(aPIDName);
            dialog.lbDocType->setText(f.typ);
            dialog.SetDatum(f.datumE);
            dialog.eBezeichnung->setText(f.titel);
            dialog.eBemerkung->setPlainText(f.bemerkung);
            dialog.eKategorie->setEditText(f.kategorie);
            dialog.eBearbeiter->setEditText(f.ersteller);
            dialog.eTermin->setText(DateToText("dd.mm.yyyy", f.datumV));
            dialog.lbDatumB->setText(DateToText("dd.mm.yyyy", f.datumB));
            if (dialog.execute()) {
                f.datumE = dialog.Datum();
                f.titel = dialog.eBezeichnung->text();
                f.bemerkung = dialog.eBemerkung->toPlainText();
                f.kategorie = dialog.eKategorie->currentText();
                f.ersteller = dialog.eBearbeiter->currentText();
                f.datumV = TextToDate(dialog.eTermin->text());
            } else {
                // A cancelled dialog is expressed as an empty title, so it leaves through the same
                // check as a title the user left blank.
                f.titel.clear();
            }
        } else if (noDialog && !fileExists && f.titel.isEmpty() && foundId < 0) {
            // The marker itself is never a title.
            f.titel = "Dokument";
        }
        if (f.titel.isEmpty())
            return -1;

        // A new file never replaces a stored one unasked.
        if (foundId < 0 && fileExists) {
            // Checked after the dialog, because the user may have changed the title there. Setting
            // foundId turns the coming INSERT into an UPDATE of the row that matched.
            const std::int32_t match = GetIDFromPIDBezeichungTyp(f.pid, f.titel, f.typ);
            if (match >= 0 && AskReplace(owner, match, f.titel)) {
                foundId = match;
                workId = match;
            }
        }

        // Made before the write and kept outside the callback, so that the row can be looked up by
        // the same GUID after the commit.
        const QString guid = foundId < 0 ? NewGuid() : QString();
        // A new row gets a Daten value in any case. An existing one is given new contents only if
        // the call brought text or a file; otherwise only its properties change.
        const bool withDaten = foundId < 0 || !aText.isEmpty() || fileExists;
        // A row deleted meanwhile is stored anew only with its contents.
        const bool withContents = !aText.isEmpty() || fileExists;
        const QString quoted = QString::fromUtf8("„") + f.titel + QString::fromUtf8("“");
        RowWriteResult result = RowWriteResult::Kept;
        try {
            result = WriteLoadedRow(
                *dmData->DataBase(), q, loaded, owner,
                {"Das Dokument " + quoted, withContents ? QString("Als neues Dokument speichern") : QString()}, [&] {
                    {
                        // The inner block ends before NoteWritten and GetIDFromGUID use the query,
                        // so the closer cannot close it under them.
                        QueryCloser closer{q};
                        BuildSave(q, foundId, guid, true, withDaten);
                        BindFields(q, f, true);
                        if (withDaten) {
                            data::TParam* daten = KVQueryParam(q, "Daten");
                            // Text takes precedence over a file. The last branch is reached only
                            // for a new row without either and stores NULL.
                            if (!aText.isEmpty())
                                daten->SetAsBlob(AnsiBytes(aText));
                            else if (fileExists)
                                daten->SetAsBlob(ReadFileBytes(aFile));
                            else {
                                daten->SetAsBlob(std::string());
                                daten->Clear();
                            }
                        }
                        q.ExecSQL();
                    }
                    // What the commit stores, should its answer be lost.
                    loaded.NoteWritten(q, foundId >= 0 ? foundId : GetIDFromGUID(guid));
                });
        } catch (const std::exception& e) {
            // A lost server: once the book is connected again the document
            // is saved with what the user gave, unless the commit that went
            // out when the line broke stored it already.
            switch (AfterLostSave(e, owner, true,
                                  {"Dokument gespeichert", "Das Dokument " + quoted,
                                   "Das Dokument wurde danach neu gelesen: Es enthält Ihre Eingaben.",
                                   "das Dokument " + quoted},
                                  [&] { return loaded.WrittenStored(q); })) {
            case LostSave::Other:
                throw;
            case LostSave::Closed:
            case LostSave::Unknown:   // told to check: nothing more is written
                return -1;
            case LostSave::Again:
                // The next pass goes straight to the write with the values already entered. The
                // continue belongs to the for loop, not to the switch.
                showDialog = false;   // the properties are given
                continue;
            case LostSave::Stored:
                // The commit had gone through before the connection broke, so the pass is finished
                // like a normal write.
                result = RowWriteResult::Written;
                break;
            }
        }
        switch (result) {
        case RowWriteResult::Written:
            break;
        case RowWriteResult::SaveAsNew:
            // Without an id the next pass inserts a row under a new GUID, and forgetting the old
            // row ends the comparison with it.
            foundId = -1;
            workId = -1;
            loaded.Forget();
            continue;
        case RowWriteResult::Reload:
            // Replaces the user's values with the stored ones before the dialog is shown again.
            readRow();
            [[fallthrough]];
        case RowWriteResult::Kept:
            // The properties show again, reloaded or with the user's edits.
            if (showDialog && loaded.Taken())
                continue;
            return -1;
        }
        MChanged = true;
        if (foundId >= 0)
            return foundId;
        // The id is read back through the GUID. If that finds nothing, the id the pass worked with
        // is returned.
        const std::int32_t id = GetIDFromGUID(guid);
        return id >= 0 ? id : workId;
    }
}

// Stores a file without asking: a row of the address with the same title and type is overwritten.
// The first parameter is not used.
std::int32_t TKVDokumente::SaveDoc(std::int32_t, std::int32_t aPID, const QString& aFile)
{
    if (aFile.isEmpty() || !QFileInfo(aFile).isFile())
        return -1;
    DocFields f;
    f.pid = aPID;
    f.titel = QFileInfo(aFile).completeBaseName();
    f.typ = DocTypeOfFile(aFile);
    f.datumE = FileDate(aFile);
    const std::int32_t workId = GetIDFromPIDBezeichungTyp(aPID, f.titel, f.typ);
    std::int32_t foundId = -1;
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    if (workId >= 0) {
        DocFields row;
        if (LoadRow(q, workId, row)) {
            foundId = q.FieldByName("ID")->AsInteger();
            // This value is not written: the save below leaves out DatumV, so a date stored there
            // stays.
            row.datumV = 0;
            // Note, category, author and creation date of the stored row are kept; the contents
            // and DatumB are what changes.
            f = row;
        }
    }
    const QString guid = foundId < 0 ? NewGuid() : QString();
    BuildSave(q, foundId, guid, false, true);
    BindFields(q, f, false);
    // A file that cannot be read throws here, before the statement runs.
    KVQueryParam(q, "Daten")->SetAsBlob(ReadFileBytes(aFile));
    q.ExecSQL();
    q.Close();
    MChanged = true;
    if (foundId >= 0)
        return foundId;
    const std::int32_t id = GetIDFromGUID(guid);
    return id >= 0 ? id : workId;
}

// A note keeps its text in Bemerkung and leaves Text empty, so Daten is NULL for a new note and
// untouched for an old one. The readers below fall back on Bemerkung for this reason. aStatus is
// held in ADokument but is not among the saved columns.
std::int32_t TKVDokumente::SaveNotiz(std::int32_t aDID, std::int32_t aPID, const QString& aBezeichnung,
                                     const QString& aText, const QString& aKategorie, rtl::TDateTime aDatumE,
                                     rtl::TDateTime aDatumV, std::int32_t aStatus)
{
    ADokument.Clear();
    ADokument.ID = aDID;
    ADokument.PID = aPID;
    ADokument.Typ = "NOTIZ";
    ADokument.Bezeichnung = aBezeichnung;
    ADokument.Bemerkung = aText;
    ADokument.Kategorie = aKategorie;
    ADokument.DatumE = aDatumE;
    ADokument.DatumV = aDatumV;
    ADokument.DatumB = rtl::Today();
    ADokument.Status = aStatus;
    return ADokument_Save();
}

// Here the text goes into Text and so into Daten. With an existing id an empty aText leaves the
// stored contents unchanged.
std::int32_t TKVDokumente::SavePMD(std::int32_t aDID, std::int32_t aPID, rtl::TDateTime aDatumE, const QString& aText,
                                   const QString& aBezeichnung, const QString& aKategorie, const QString&,
                                   std::int32_t aStatus)
{
    ADokument.Clear();
    ADokument.ID = aDID;
    ADokument.PID = aPID;
    ADokument.Typ = "PMD";
    ADokument.Bezeichnung = aBezeichnung;
    ADokument.Text = aText;
    ADokument.Kategorie = aKategorie;
    ADokument.DatumE = aDatumE;
    ADokument.DatumB = rtl::Today();
    ADokument.Status = aStatus;
    return ADokument_Save();
}

// Replaces the contents of a stored document with those of a file; an empty aFile means the
// temporary file of that document. aSilent drops the question and the success message, while a
// failure is still reported. ADokument is loaded on the way and holds this document afterwards.
bool TKVDokumente::UpdateDoc(std::int32_t aDID, const QString& aFile, bool aSilent)
{
    if (aDID < 0)
        return false;
    ADokument_Load(aDID);
    const QString file = aFile.isEmpty() ? DocTempFileName(aDID, ADokument.Typ) : aFile;
    if (!QFileInfo(file).isFile())
        return false;
    const QString head = "<b>Dokument " + QString::number(aDID);
    if (!aSilent &&
        AskTwoButtons(nullptr, "Dokument aktualisieren",
                      head + "<br>" + ADokument.Bezeichnung.toHtmlEscaped() + "</b>" +
                          "<br><br>Wenn Sie das Dokument mit einen anderen Programm geöffnet und geändert haben, " +
                          "können Sie hiermit die in der Dokumentensammlung gespeicherte Version aktualisieren.",
                      "Dokument aktualisieren", "Abbrechen") != 1)
        return false;
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    bool done = false;
    try {
        q.Close();
        // Only contents and change date are set, so properties edited in the meantime stay as they
        // are.
        KVQuerySetSQL(q, "UPDATE Dokumente SET\n  Daten=:Daten\n, DatumB=:DatumB\nWHERE ID=:ID");
        KVQueryParam(q, "Daten")->SetAsBlob(ReadFileBytes(file));
        SetDate(q, "DatumB", rtl::Today());
        KVQueryParam(q, "ID")->SetAsInteger(aDID);
        q.ExecSQL();
        // No affected row means that the document no longer exists, and the caller gets false.
        done = KVQueryRowsAffected(q) > 0;
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "Dokument konnte nicht aktualisiert werden", UserErrorText(e), "W");
        return false;
    }
    if (done) {
        // The stored version now matches the file.
        auto it = tempDocs_.find(file);
        if (it != tempDocs_.end()) {
            // With the new time and size recorded, OfferChangedTempDoc does not ask about this
            // same change again.
            it->second.written = QFileInfo(file).lastModified();
            it->second.size = QFileInfo(file).size();
        }
        if (!aSilent)
            ShowMessageBox(nullptr, "Dokument wurde aktualisiert",
                           head + "</b>" +
                               "<br><br>Die geänderte Datei wurde eingelesen und die in der "
                               "Dokumentensammlung gespeicherte Version aktualisiert.",
                           "I");
    }
    return done;
}

// Returns whether a row was really removed. Unless aSilent is set, the document is loaded into
// ADokument first, so that the question can show its title.
bool TKVDokumente::DeleteID(std::int32_t aID, bool aSilent)
{
    if (aID < 0) {
        if (!aSilent)
            ui::ShowPlainMessage("Kein Dokument zum Löschen ausgewählt.");
        return false;
    }
    if (!aSilent) {
        ADokument_Load(aID);
        if (AskTwoButtons(nullptr, "Eintrag aus Dokumentensammlung löschen?",
                          "<b>Dokument " + QString::number(aID) + "<br>" + ADokument.Bezeichnung.toHtmlEscaped() +
                              "</b><br><br>" + "Das Dokument wird aus der Datenbank gelöscht.",
                          "Dokument löschen", "Abbrechen") != 1)
            return false;
    }
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "DELETE FROM Dokumente WHERE ID = :ID");
    KVQueryParam(q, "ID")->SetAsInteger(aID);
    q.ExecSQL();
    const bool deleted = KVQueryRowsAffected(q) > 0;
    MChanged = deleted;
    return deleted;
}

namespace {

// Shared by the deletes below. An empty bind is allowed for a statement without parameters. The
// row count is taken before closer closes the query.
std::int32_t RunDelete(TQUELDAQuery& q, const QString& sql, const std::function<void(TQUELDAQuery&)>& bind)
{
    QueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, sql);
    if (bind)
        bind(q);
    q.ExecSQL();
    return KVQueryRowsAffected(q);
}

} // namespace

// Removes the documents of one address without asking and returns how many there were; MChanged
// tells whether there was one.
std::int32_t TKVDokumente::DeletePID(std::int32_t aPID)
{
    const std::int32_t rows = RunDelete(*qy_, "DELETE FROM Dokumente WHERE PID = :PID",
                                        [&](TQUELDAQuery& q) { KVQueryParam(q, "PID")->SetAsInteger(aPID); });
    MChanged = rows > 0;
    return rows;
}

// Matches the category alone, so the documents of different addresses are removed together.
std::int32_t TKVDokumente::DeleteKategorie(const QString& aKategorie)
{
    const std::int32_t rows = RunDelete(*qy_, "DELETE FROM Dokumente WHERE Kategorie = :Kategorie",
                                        [&](TQUELDAQuery& q) { SetStr(q, "Kategorie", aKategorie); });
    MChanged = rows > 0;
    return rows;
}

std::int32_t TKVDokumente::DeleteZeitraum(rtl::TDateTime aDatumVon, rtl::TDateTime aDatumBis)
{
    std::int32_t rows = 0;
    try {
        // BETWEEN includes both days, and the creation date counts, not DatumB.
        rows = RunDelete(*qy_, "DELETE FROM Dokumente WHERE (DatumE BETWEEN :ADatum AND :EDatum)",
                         [&](TQUELDAQuery& q) {
                             KVQueryParam(q, "ADatum")->SetAsDate(aDatumVon);
                             KVQueryParam(q, "EDatum")->SetAsDate(aDatumBis);
                         });
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "Fehler beim Löschen der Dokumente", UserErrorText(e), "W");
        // After an error the result is 0 and MChanged keeps its former value.
        return 0;
    }
    MChanged = rows > 0;
    return rows;
}

// Empties the table for the whole address book, without a condition and without a question.
std::int32_t TKVDokumente::DeleteAll()
{
    const std::int32_t rows = RunDelete(*qy_, "DELETE FROM Dokumente", {});
    MChanged = rows > 0;
    return rows;
}

// Lists the different values of one column in sorted order. Empty values are left out, and
// aLeerString is put first: "Brief" and "Rechnung" with "Alle" give "Alle", "Brief", "Rechnung".
// If the table has no rows, the result is false and the list stays empty, without aLeerString too.
bool TKVDokumente::DatenfeldToStrings(const QString& aFeld, QStringList& aStrings, const QString& aLeerString)
{
    aStrings.clear();
    // The column name goes into the statement text: only a plain name.
    if (aFeld.isEmpty())
        return false;
    for (QChar c : aFeld)
        if (!(c.isLetterOrNumber() || c == '_'))
            return false;
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT " + aFeld + " FROM Dokumente GROUP BY " + aFeld + " ORDER BY " + aFeld);
    q.Open();
    if (q.IsEmpty())
        return false;
    for (q.First(); !q.Eof(); q.Next()) {
        const QString value = QString::fromStdString(q.Fields()[0]->AsString());
        if (!value.isEmpty())
            aStrings << value;
    }
    // This text is a marker with which a caller asks for the values alone.
    if (aLeerString != "<kein Leerstring>")
        aStrings.insert(0, aLeerString);
    return true;
}

QString TKVDokumente::GetDocAsString(std::int32_t aDID)
{
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT Daten, Bemerkung, Typ FROM dokumente WHERE ID=:ID");
    KVQueryParam(q, "ID")->SetAsInteger(aDID);
    q.Open();
    if (q.IsEmpty())
        return {};
    // The stored bytes are Windows-1252, the reverse of AnsiBytes. A missing row and a document
    // without contents both end in an empty string.
    QString text = QString::fromStdString(rtl::Win1252ToUtf8(KVFieldBytes(q.FieldByName("Daten"))));
    if (text.isEmpty() && Str(q, "Typ") == "NOTIZ")
        text = Str(q, "Bemerkung");
    return text;
}

// Loads the document into ADokument as a side effect. An unknown id gives an empty title.
QString TKVDokumente::GetBezeichnungFromDID(std::int32_t aDID)
{
    ADokument_Load(aDID);
    return ADokument.Bezeichnung;
}

// Runs on the shared query and so ends whatever result was open there. No match gives -1.
std::int32_t TKVDokumente::GetIDFromGUID(const QString& aGUID)
{
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT ID FROM Dokumente WHERE GUID=:GUID");
    SetStr(q, "GUID", aGUID);
    q.Open();
    return q.IsEmpty() ? -1 : q.FieldByName("ID")->AsInteger();
}

// The three values together serve as the key for finding a duplicate. If several rows match, the
// first one delivered is taken; -1 means none.
std::int32_t TKVDokumente::GetIDFromPIDBezeichungTyp(std::int32_t aPID, const QString& aBezeichnung,
                                                     const QString& aTyp)
{
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT ID FROM Dokumente WHERE (PID=:PID) AND (Bezeichnung=:Bezeichnung) AND (Typ=:DocTyp)");
    KVQueryParam(q, "PID")->SetAsInteger(aPID);
    SetStr(q, "Bezeichnung", aBezeichnung);
    SetStr(q, "DocTyp", aTyp);
    q.Open();
    return q.IsEmpty() ? -1 : q.FieldByName("ID")->AsInteger();
}

void TKVDokumente::OfferChangedTempDoc(const QString& path)
{
    auto it = tempDocs_.find(path);
    if (it == tempDocs_.end())
        return;
    // A file of a temporary folder that is no longer ours (gone, or made
    // again by someone else) is never read into the book.
    const QFileInfo info(path);
    const bool ours = KVProg->TMPDirIsOwn() && info.absolutePath() == KVProg->TMPDir;
    // A different time or a different size is enough to count as changed.
    const bool changed = ours && info.exists() && (info.lastModified() != it->second.written || info.size() != it->second.size);
    const std::int32_t id = it->second.id;
    // The id is copied before this because erasing invalidates the iterator. The entry goes before
    // the question is asked, so a change the user declines is not offered again.
    tempDocs_.erase(it);
    // The user changed the file in another program: offer to keep the change.
    if (changed)
        UpdateDoc(id, path, false);
}

void TKVDokumente::OfferChangedTempDocs()
{
    // The paths are copied first: OfferChangedTempDoc erases entries from the map, which would
    // break a loop running over it.
    std::vector<QString> paths;
    for (const auto& entry : tempDocs_)
        paths.push_back(entry.first);
    for (const QString& path : paths)
        OfferChangedTempDoc(path);
    tempDocs_.clear();
}

// Writes the document to a temporary file and opens it in the program registered for it. The row
// is read twice, first for the type that the file name needs, then for the contents after a
// pending change has been offered.
bool TKVDokumente::OpenDocStandardprogramm(std::int32_t aDID)
{
    QString typ;
    QString file;
    try {
        if (!EnsureTMPDir())
            throw std::runtime_error("Der temporäre Ordner kann nicht angelegt werden.");
        TQUELDAQuery& q = *qy_;
        QueryCloser closer{q};
        auto read = [&] {
            q.Close();
            KVQuerySetSQL(q, "SELECT Typ, Daten FROM Dokumente WHERE ID=:ID");
            KVQueryParam(q, "ID")->SetAsInteger(aDID);
            q.Open();
            return !q.IsEmpty();
        };
        if (!read())
            return false;
        typ = SafeType(Str(q, "Typ"));
        file = DocTempFileName(aDID, typ);
        // OfferChangedTempDoc may run an update on this same query, so the first result is closed
        // here and the row read anew afterwards.
        q.Close();
        // A file the user changed since it was written is offered first;
        // then the stored version (perhaps just updated) is written.
        OfferChangedTempDoc(file);
        if (!read())
            return false;
        QString error;
        if (!WriteFileBytes(file, KVFieldBytes(q.FieldByName("Daten")), error))
            throw std::runtime_error(("Die Datei " + file + " kann nicht geschrieben werden: " + error).toStdString());
        // Time and size just after writing are the state against which later changes are
        // recognised.
        tempDocs_[file] = {aDID, QFileInfo(file).lastModified(), QFileInfo(file).size()};
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "Fehler beim Öffnen des Dokuments", UserErrorText(e), "W");
        return false;
    }
    // The result is true even if no program was found: the file has been written and is being
    // watched.
    if (!ui::ShellOpen(file))
        ShowMessageBox(nullptr, "Dokument öffnen",
                       "Auf dem Rechner wurde kein Programm zum Öffnen der " + typ + "-Datei gefunden", "I");
    return true;
}

bool TKVDokumente::OpenDocImage(QWidget* owner, std::int32_t aDID)
{
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT ID, Typ, Bezeichnung, Daten FROM Dokumente WHERE ID=:ID");
    KVQueryParam(q, "ID")->SetAsInteger(aDID);
    q.Open();
    if (q.IsEmpty())
        return false;
    const std::string bytes = KVFieldBytes(q.FieldByName("Daten"));
    const QString title = Str(q, "Bezeichnung");
    // Title and contents have been copied out, so the query is free while the viewer is open.
    q.Close();
    if (bytes.empty())
        return false;
    TfrmShowImage viewer(owner);
    return viewer.execute(" " + title, QByteArray::fromStdString(bytes));
}

// Saves the stored contents to a file the user chooses. False covers a missing row, a cancelled
// dialog and a failed write; only the last shows a message.
bool TKVDokumente::ExportDoc(std::int32_t aDID)
{
    TQUELDAQuery& q = *qy_;
    QueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT * FROM Dokumente WHERE ID=:ID");
    KVQueryParam(q, "ID")->SetAsInteger(aDID);
    q.Open();
    if (q.IsEmpty())
        return false;
    const QString typ = Str(q, "Typ");
    const bool note = typ == "NOTIZ";
    // A note becomes a text file. Other types are reduced to letters and digits, and one with
    // nothing left gets "XXX".
    QString ext = note ? QString("TXT") : SafeType(typ).toUpper();
    if (ext.isEmpty())
        ext = "XXX";
    // A note keeps its text in Bemerkung: that is what its file holds.
    std::string bytes = KVFieldBytes(q.FieldByName("Daten"));
    if (note && bytes.empty())
        bytes = AnsiBytes(Str(q, "Bemerkung"));
    const QString name = CleanFileName(Str(q, "Bezeichnung") + "." + ext.toLower(), false);
    q.Close();
    ui::FileChooserOptions options;
    options.title = "Dokument speichern unter";
    options.folder = ExportDir;
    options.fileName = name;
    options.filter = ext + "-Datei|*." + ext;
    const QString target = ui::ChooseSaveFile(nullptr, options);
    if (target.isEmpty())
        return false;
    QString error;
    if (!WriteFileBytes(target, bytes, error)) {
        ShowMessageBox(nullptr, "Dokument speichern unter", "Die Datei " + target.toHtmlEscaped() +
                                                                 " kann nicht geschrieben werden:<br>" + error,
                       "W");
        return false;
    }
    // Remembered after a successful write, so the next export starts in the same folder.
    ExportDir = QFileInfo(target).absolutePath();
    return true;
}

// Uses the print query rather than qy_, and keeps it open until the preview has ended, because the
// report takes its data from it.
void TKVDokumente::PrintNotiz(std::int32_t aDID)
{
    ReportTitle = "Notiz-Nr. " + QString::number(aDID);
    TQUELDAQuery& q = *dmData->QYPrint;
    QueryCloser closer{q};
    try {
        q.Close();
        // The inner join finds a note only if its address exists. Without one the result is empty
        // and the message below appears.
        KVQuerySetSQL(q, "SELECT d.*\n, a.ID AS MBezeichnung, a.AID AS MNr\n"
                         "FROM Dokumente d JOIN Adressen a ON (d.PID=a.AID) WHERE (d.ID=:DID)");
        KVQueryParam(q, "DID")->SetAsInteger(aDID);
        q.Open();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
        return;
    }
    if (q.IsEmpty()) {
        ui::ShowPlainMessage("Keine zur Auswahl passenden Daten vorhanden.");
        return;
    }
    try {
        TfrmPreviewFR preview(nullptr);
        preview.execute("Formular ", QString(), &q, "FR3_Aktennotiz");
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
}

bool TKVDokumente::DLGNotiz(QWidget* owner, std::int32_t aDID, std::int32_t aPID, const QString& aTyp)
{
    TfrmNotiz editor(owner);
    return editor.execute(aDID, aPID, aTyp);
}

void TKVDokumente::ScanDokument(std::int32_t aPID, const QString& aTitel)
{
    TfrmDokumentScan scan(nullptr);
    scan.execute(aPID, aTitel);
}
