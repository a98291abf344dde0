// Text-module store: table Textbausteine of the open address book, the
// lookups by code, the placeholder filling and the list of last texts.
#include "documents/textmodules/KVTextbau.h"

#include "documents/textmodules/KVTextbauImport.h"
#include "documents/textmodules/TBSStream.h"
#include "documents/textmodules/fTBEditEx.h"
#include "documents/textmodules/fTBNummer.h"
#include "documents/textmodules/fTBPreviewFR.h"
#include "documents/textmodules/fTBSelect.h"
#include "documents/textmodules/fTBTabelle.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/system/FormatSettings.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"
#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"
#include "program/data/KVSchule.h"
#include "program/settings/KVEinstellungen.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include <exception>
#include <functional>
#include <utility>

namespace {

// The owner of a window the store opens: the given widget, else the
// application's active window.
QWidget* TBOwner(QWidget* owner)
{
    // With no widget given and no active window this is null, and the dialog then opens without a
    // parent.
    return owner ? owner : QApplication::activeWindow();
}

// QString::toStdString gives UTF-8, so text parameters reach the query in that encoding.
void TBSetParamText(TQUELDAQuery& q, const char* name, const QString& value)
{
    KVQueryParam(q, name)->SetAsString(value.toStdString());
}

// NULL reads as 0, so callers cannot tell a NULL number from a stored 0.
std::int32_t TBInt(const TQUELDAQuery& q, const char* field)
{
    const data::TField* f = q.FieldByName(field);
    return f->IsNull() ? 0 : f->AsInteger();
}

// Runs a statement that changes rows; the rows changed.
std::int32_t TBExec(TQUELDAQuery& q)
{
    // The closer is destroyed only after the return value has been worked out, so the row count is
    // read while the statement is still in place.
    TTBQueryCloser closer{q};
    q.ExecSQL();
    return KVQueryRowsAffected(q);
}

// The part of the code lookup that every "by code" statement shares; the
// collection line only for a collection >= 0.
void TBPrepareCodeLookup(TQUELDAQuery& q, const QString& select, const QString& code, std::int32_t sammlung)
{
    // The exact comparison stands beside the upper-case one so that an identical code is found
    // even where UPPER in the database and TBUpperCode treat a letter differently.
    QString sql = select + " FROM Textbausteine WHERE ((KZ=:KZ) OR (UPPER(KZ)=:KZU))";
    if (sammlung >= 0)
        sql += "\nAND (SammlungID=:SammlungID)";
    // The old result is closed before the SQL changes, and parameters are set only after the SQL
    // that names them. The other statements on the shared query keep this order too.
    q.Close();
    KVQuerySetSQL(q, sql);
    TBSetParamText(q, "KZ", code);
    TBSetParamText(q, "KZU", TBUpperCode(code));
    if (sammlung >= 0)
        KVQueryParam(q, "SammlungID")->SetAsInteger(sammlung);
}

QString TBYearText(rtl::TDateTime date)
{
    return ui::FormatDateTime("yyyy", date);
}

// "<Schülervornames>": the genitive of the first names.
QString TBGenitive(const QString& names)
{
    // Examples: "Anna" becomes "Annas", while "Max" gets only the typographic apostrophe, code
    // 0x2019. Only the last letter of the whole string counts, and no name at all still gives "s".
    if (names.isEmpty())
        return "s";
    const QChar last = names.back().toLower();
    if (last == 's' || last == 'x' || last == 'z' || last == QChar(0xDF))
        return names + QChar(0x2019);
    return names + "s";
}

// The placeholders in the order they are filled; the values are worked out
// only for placeholders the text contains.
struct TBPlaceholder {
    const char* name;
    std::function<QString()> value;
};

std::vector<TBPlaceholder> TBPlaceholders()
{
    static const TKVSchueler noPupil;
    static const TKVSchule noSchool(0);
    const TKVSchueler& p = KVSchueler ? *KVSchueler : noPupil;
    const TKVSchule& s = KVSchule ? *KVSchule : noSchool;
    return {
        {"<Schülername>", [&p] { return p.Name; }},
        {"<Schülervorname>", [&p] { return p.Vorname; }},
        {"<Schülervorname1>", [&p] { return p.Vorname.section(' ', 0, 0); }},
        {"<Schülervornames>", [&p] { return TBGenitive(p.Vorname); }},
        {"<SchülerGeburtsjahr>", [&p] { return TBYearText(p.Geburtsdatum); }},
        {"<SchülerGeburtsdatum>", [&p] { return DateToText(QString(), p.Geburtsdatum); }},
        {"<SchülerGeburtsort>", [&p] { return p.Geburtsort; }},
        {"<SchülerEinschuldatum>", [&p] { return DateToText(QString(), p.Einschuldatum); }},
        {"<SchülerEinschuljahr>", [&p] { return QString::number(p.Einschuljahr); }},
        {"<SchülerZugangdatum>", [&p] { return DateToText(QString(), p.Zugangdatum); }},
        {"<SchülerZugangjahr>", [&p] { return TBYearText(p.Zugangdatum); }},
        {"<SchülerAbgangdatum>", [&p] { return DateToText(QString(), p.Abgangdatum); }},
        {"<SchülerAbgangjahr>", [&p] { return TBYearText(p.Abgangdatum); }},
        {"<SchülerSchulform>", [&p] { return p.Schulform; }},
        {"<SchülerStufe>", [&p] { return QString::number(p.Stufe); }},
        {"<SchülerNeueStufe>", [&p] { return QString::number(p.Stufe + 1); }},
        {"<NeueStufe>", [&p] { return QString::number(p.Stufe + 1); }},
        {"<SchülerKlasse>", [&p] { return p.Klasse; }},
        {"<SchülerAbschlussKZ>", [&p] { return p.Abschluss; }},
        {"<SchülerAbschluss>", [&p] { return GetAbschlussBezeichnung(p.Abschluss); }},
        {"<SchülerAusbildungsberuf>",
         [&p] {
             // Without loaded options the profession's short code stands in for its full name.
             // Either one then goes through GenderAlternative, with "/" as the separator between
             // the two forms.
             const QString beruf = KVOptions ? KVOptions->GetBezeichnungFromName("BERUF", p.AusbildungsberufKZ)
                                             : p.AusbildungsberufKZ;
             return GenderAlternative(beruf, p.Geschlecht, '/');
         }},
        {"<Schulname1>", [&s] { return s.schulname1; }},
        {"<Schulname2>", [&s] { return s.schulname2; }},
        {"<SchuleStrasse>", [&s] { return s.strasse; }},
        {"<SchulePLZ>", [&s] { return s.plz; }},
        {"<SchuleOrt>", [&s] { return s.ort; }},
        {"<SchuleTelefon>", [&s] { return s.Telefon; }},
        {"<SchuleEMail>", [&s] { return s.email; }},
        {"<SchuleInternet>", [&s] { return s.internet; }},
        {"<Schuljahr>", [&s] { return s.Schuljahr; }},
        {"<Halbjahr>", [&s] { return QString::number(s.Halbjahr); }},
        {"<Konferenzdatum>", [&s] { return DateToText(QString(), s.DatZeugniskonferenz); }},
        {"<DatumZeugniskonferenz>", [&s] { return DateToText(QString(), s.DatZeugniskonferenz); }},
        {"<DatumZeugnisausgabe>", [&s] { return DateToText(QString(), s.DatZeugnisausgabe); }},
        {"<Unterrichtsbeginn>", [&s] { return s.Unterrichtsbeginn; }},
        {"<Elternsprechtag>", [&s] { return s.Elternsprechtag; }},
        {"<Datum>", [] { return DateToText(QString(), rtl::Today()); }},
        {"<Jahr>", [] { return ui::FormatDateTime("yyyy", rtl::Today()); }},
        {"<Monat>", [] { return ui::FormatDateTime("mmmm", rtl::Today()); }},
        {"<Tag>", [] { return ui::FormatDateTime("dddd", rtl::Today()); }},
    };
}

// "<male/female>" pieces by the pupil's gender; a piece without "/" is
// dropped for "M" and loses its ">" otherwise. Each round removes one ">"
// from the text, so the scan ends.
QString TBResolveGenderAlternatives(QString text, bool male)
{
    for (;;) {
        const qsizetype open = text.indexOf('<');
        if (open < 0)
            break;
        // The search for ">" starts at the beginning of the text, not at the "<". A ">" standing
        // before the first "<" therefore ends the whole scan, and later pieces stay as they are.
        const qsizetype close = text.indexOf('>');
        if (close <= open)
            break;
        const QString piece = text.mid(open, close - open + 1);
        const qsizetype slash = piece.indexOf('/');
        QString replacement;
        // Example: "<er/sie>" has 8 characters with the slash at index 3. The male form is mid(1,
        // 2), "er"; the other is mid(4, 3), "sie".
        if (slash < 0)
            replacement = male ? QString() : piece.left(piece.size() - 1);
        else
            replacement = male ? piece.mid(1, slash - 1) : piece.mid(slash + 1, piece.size() - slash - 2);
        // This replaces every identical piece in the text at once, so a repeated "<er/sie>" takes
        // a single round.
        text.replace(piece, replacement);
    }
    return text;
}

} // namespace

// Builds the comparison form of a code. The text goes to Win1252 and back because rtl::UpperCase
// is applied to that encoding. Lookups compare the result with UPPER(KZ), so both sides have to be
// upper case.
QString TBUpperCode(const QString& code)
{
    return QString::fromStdString(rtl::Win1252ToUtf8(rtl::UpperCase(rtl::Utf8ToWin1252(code.toStdString()))));
}

void TKVTextbaustein::Clear()
{
    *this = TKVTextbaustein();
}

// Writes six fields in a fixed order that TBS_Load must repeat exactly. ID, SammlungID, GruppeID,
// M and Format are not part of the stream.
void TKVTextbaustein::TBS_Save(TTBSWriter& aW) const
{
    aW.WriteString(Code);
    aW.WriteString(Text);
    aW.WriteString(Bereich);
    aW.WriteInteger(Wertung);
    aW.WriteInteger(GruppeVon);
    aW.WriteInteger(GruppeBis);
}

// Reads in the order TBS_Save writes. Fields outside the stream keep their present values, so a
// reused object carries its old ID or collection along unless it is cleared first.
void TKVTextbaustein::TBS_Load(TTBSReader& aR)
{
    Code = aR.ReadString();
    Text = aR.ReadString();
    Bereich = aR.ReadString();
    Wertung = aR.ReadInteger();
    GruppeVon = aR.ReadInteger();
    GruppeBis = aR.ReadInteger();
}

// The listed columns are the same eight that SaveABaustein writes. A column added to that
// statement belongs in this list as well, so that the loaded row and the written row cover the
// same data.
TKVTextbausteine::TKVTextbausteine()
    : qy_(std::make_unique<TQUELDAQuery>()),
      loadedBaustein_("Textbausteine", "ID",
                      {{"SammlungID", "Bausteinsammlung"}, {"KZ", "Kürzel"}, {"Fachbereich", "Fachbereich"},
                       {"Wertung", "Wertung"}, {"Text", "Text"}, {"Format", "Text"}, {"GruppeID", "Gruppe"},
                       {"M", "Markierung"}})
{
    // The data module sets up the program's text modules when a book opens.
    DataBookStores.TextModulesSetup = [] {
        // The global is tested when the hook runs, not when it is registered, so opening a book
        // while there is no store does nothing.
        if (KVTextbausteine)
            KVTextbausteine->Setup();
    };
}

// Defined here, where TQUELDAQuery is a complete type, which unique_ptr needs in order to delete
// it.
TKVTextbausteine::~TKVTextbausteine() = default;

// Runs a write as one unit. Inside an open transaction it simply joins it and leaves commit or
// rollback to whoever started it; otherwise it commits on success and rolls back on any exception.
void TKVTextbausteine::InTransaction(const std::function<void()>& write)
{
    TQUELDADatabase& db = *dmData->DataBase();
    if (db.InTransaction()) {
        write();
        return;
    }
    db.StartTransaction();
    try {
        write();
        db.Commit(true);
    } catch (...) {
        // A failure during the rollback is swallowed so that the caller receives the original
        // exception, which names the real cause.
        try {
            if (db.InTransaction())
                db.Rollback();
        } catch (...) {
        }
        throw;
    }
}

// Binds the query to the open book, creates the table, loads the lists and fills an empty table
// with starting modules. The result only tells whether the first loading of the lists worked; a
// failed import shows a message but does not change it.
bool TKVTextbausteine::Setup()
{
    // The query is closed before its session and database names change, since it may still be
    // bound to the book opened before.
    qy_->Close();
    qy_->SetSessionName(dmData->Session()->SessionName());
    qy_->SetDatabaseName(dmData->DataBase()->DatabaseName());
    // A failure here is ignored on purpose of the steps below: if the table cannot be used,
    // loading the lists throws and that error is the one shown.
    try {
        ExecuteSqlResource("SQL_QUELDA_CreateTables_Textbau", *qy_);
    } catch (const std::exception&) {
    }
    bool listed = true;
    try {
        SetSammlungen();
        SetFachbereiche();
    } catch (const std::exception& e) {
        listed = false;
        ShowMessageBox(nullptr, "Fehler beim Einrichten der Textbausteintabellen", UserErrorText(e), "I");
    }

    // Starting modules of an empty table; a book that may only be read
    // takes none (the import's write would be refused, for root as for
    // anyone, with a message before the hint that the book is read-only).
    if (KVProg->ReadOnly)
        return listed;
    const QString oldFile = KVProg->DataDir() + KVProg->FDataBase + "/Textbausteine.tbs";
    // The two sources are tried in turn, and the count is taken again before each. When the first
    // import brings in rows, the sample is not added on top; when it fails or brings none, the
    // sample still gets its chance.
    try {
        if (TBAnzahl() <= 0 && QFileInfo::exists(oldFile))
            ImportTBS(oldFile, 1, QString(), 0);
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "Fehler Übernahme der Textbausteine",
                       UserErrorText(e) + "<br><br>" + oldFile, "I");
    }
    QString sample = KVProg->ProgDir() + "Mustertextbausteine.kvtbs";
    // The .kvtbs sample is preferred, and the .db file is used only when that one does not exist.
    // If both are missing, the table stays empty without a message.
    if (!QFileInfo::exists(sample))
        sample = KVProg->ProgDir() + "Mustertextbausteine.db";
    try {
        if (TBAnzahl() <= 0 && QFileInfo::exists(sample))
            ImportSQLite(sample, -1, QString(), 0);
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "Fehler Übernahme der Mustertextbausteine",
                       UserErrorText(e) + "<br><br>" + sample, "I");
    }
    // The imports may have added collections and subject areas, so both lists are read again. An
    // error is not reported a second time.
    try {
        SetSammlungen();
        SetFachbereiche();
    } catch (const std::exception&) {
    }
    return listed;
}

// Counts the modules of all collections, not just the current one. Setup relies on this to decide
// whether the table is empty.
std::int32_t TKVTextbausteine::TBAnzahl()
{
    TQUELDAQuery& q = *qy_;
    TTBQueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT COUNT(ID) AS Anzahl FROM Textbausteine WHERE ID IS NOT NULL");
    q.Open();
    return q.IsEmpty() ? 0 : TBInt(q, "Anzahl");
}

// Lists each collection number that occurs in the table, as text in numeric order. Rows whose
// SammlungID is NULL appear as "0" because of TBInt.
void TKVTextbausteine::SetSammlungen()
{
    Sammlungen.clear();
    TQUELDAQuery& q = *qy_;
    TTBQueryCloser closer{q};
    q.Close();
    KVQuerySetSQL(q, "SELECT SammlungID FROM Textbausteine\nGROUP BY SammlungID ORDER BY SammlungID");
    q.Open();
    for (; !q.Eof(); q.Next())
        Sammlungen << QString::number(TBInt(q, "SammlungID"));
}

// Reads the distinct subject areas of the current collection. The list is cleared first, so it is
// empty or incomplete if the query throws.
void TKVTextbausteine::SetFachbereiche()
{
    Bereiche.clear();
    TQUELDAQuery& q = *qy_;
    TTBQueryCloser closer{q};
    q.Close();
    QString sql = "SELECT Fachbereich FROM Textbausteine";
    // Zero and negative values both mean no filter here. The same condition must guard the
    // parameter below, because the parameter exists only when the WHERE line was added.
    if (ASammlungID > 0)
        sql += "\nWHERE SammlungID=:SammlungID";
    sql += "\nGROUP BY Fachbereich ORDER BY Fachbereich";
    KVQuerySetSQL(q, sql);
    if (ASammlungID > 0)
        KVQueryParam(q, "SammlungID")->SetAsInteger(ASammlungID);
    q.Open();
    for (; !q.Eof(); q.Next()) {
        const QString area = TBFieldText(q, "Fachbereich");
        // Modules without a subject area form a group of their own in the result; it is left out
        // of the list.
        if (!area.isEmpty())
            Bereiche << area;
    }
}

// Loads a module into ABaustein, the working record that the save methods write. An id that is not
// found is no error: it leaves a blank module preset with the current collection, group, area and
// rating.
void TKVTextbausteine::ABausteinLoadID(std::int32_t id)
{
    ABaustein.Clear();
    ABaustein.SammlungID = ASammlungID;
    ABaustein.GruppeID = AGruppeID;
    ABaustein.Bereich = ABereich;
    ABaustein.Wertung = AWertung;
    TQUELDAQuery& q = *qy_;
    {
        TTBQueryCloser closer{q};
        q.Close();
        KVQuerySetSQL(q, "SELECT * FROM Textbausteine WHERE ID=:TBID");
        KVQueryParam(q, "TBID")->SetAsInteger(id);
        q.Open();
        if (!q.IsEmpty()) {
            ABaustein.ID = TBInt(q, "ID");
            ABaustein.SammlungID = TBInt(q, "SammlungID");
            ABaustein.GruppeID = TBInt(q, "GruppeID");
            ABaustein.M = !q.FieldByName("M")->IsNull() && q.FieldByName("M")->AsBoolean();
            ABaustein.Code = TBFieldText(q, "KZ");
            ABaustein.Text = TBFieldText(q, "Text");
            ABaustein.Format = TBFieldText(q, "Format");
            ABaustein.Bereich = TBFieldText(q, "Fachbereich");
            ABaustein.Wertung = TBInt(q, "Wertung");
            // Keeps the row as it was read, for ABausteinSaveLoaded to work with later.
            loadedBaustein_.Take(q, ABaustein.ID);
        } else {
            // Without this, the row of the module loaded before would stay in place and be taken
            // for the one now in ABaustein.
            loadedBaustein_.Forget();
        }
    }
    // The current area and rating follow the loaded module, so the next blank module starts with
    // them. Code that wants other defaults must set them after this call.
    ABereich = ABaustein.Bereich;
    AWertung = ABaustein.Wertung;
}

// Writes ABaustein as an UPDATE when a matching row is found, else as an INSERT. By id, the row is
// sought by its key and then by its code; with byCode, by code, or by text when there is no code.
// Returns false only for an empty text; database errors come out as exceptions.
bool TKVTextbausteine::SaveABaustein(std::int32_t id, bool byCode, std::int32_t* savedKey)
{
    TKVTextbaustein& b = ABaustein;
    if (b.Text.isEmpty())
        return false;
    // A module has to belong to a collection, so zero or a negative number becomes collection 1.
    // This happens before the searches, which use the number.
    if (b.SammlungID <= 0)
        b.SammlungID = 1;
    TQUELDAQuery& q = *qy_;
    TTBQueryCloser closer{q};
    std::int32_t target = -1;
    q.Close();
    if (!byCode) {
        KVQuerySetSQL(q, "SELECT ID FROM Textbausteine WHERE ID=:TBID");
        KVQueryParam(q, "TBID")->SetAsInteger(id);
    } else if (!b.Code.isEmpty()) {
        KVQuerySetSQL(q, "SELECT ID FROM Textbausteine WHERE (SammlungID=:SammlungID) AND (UPPER(KZ)=:KZ)");
        KVQueryParam(q, "SammlungID")->SetAsInteger(b.SammlungID);
        TBSetParamText(q, "KZ", TBUpperCode(b.Code));
    } else {
        // Without a code the full text identifies the module, so adding the same text twice to a
        // collection updates the first row instead of making a duplicate.
        KVQuerySetSQL(q, "SELECT ID FROM Textbausteine WHERE (SammlungID=:SammlungID) AND (Text=:Text)");
        KVQueryParam(q, "SammlungID")->SetAsInteger(b.SammlungID);
        KVQueryParam(q, "Text")->SetAsMemo(b.Text.toStdString());
    }
    q.Open();
    if (!q.IsEmpty())
        target = TBInt(q, "ID");
    q.Close();
    // An unknown id with a code already present in the collection overwrites that module. The
    // lookup runs on the same query object, so it must come before the SQL and parameters of the
    // write are set.
    if (target < 0 && !byCode && !b.Code.isEmpty())
        target = GetBausteinIDFromCode(b.Code, b.SammlungID);

    if (target < 0)
        KVQuerySetSQL(q, "INSERT INTO Textbausteine (\n"
                         "SammlungID, GruppeID, M, Fachbereich, KZ, Text, Format, Wertung\n"
                         ") VALUES (\n"
                         ":SammlungID, :GruppeID, :M, :Fachbereich, :KZ, :Text, :Format, :Wertung\n"
                         ")");
    else
        KVQuerySetSQL(q, "UPDATE Textbausteine SET\n"
                         "SammlungID=:SammlungID, GruppeID=:GruppeID, M=:M, Fachbereich=:Fachbereich, KZ=:KZ\n"
                         ", Text=:Text, Format=:Format, Wertung=:Wertung\n"
                         "WHERE ID=" +
                             QString::number(target));
    // INSERT and UPDATE use the same parameter names, so this one block serves both.
    KVQueryParam(q, "SammlungID")->SetAsInteger(b.SammlungID);
    KVQueryParam(q, "GruppeID")->SetAsInteger(b.GruppeID);
    KVQueryParam(q, "M")->SetAsBoolean(b.M);
    TBSetParamText(q, "Fachbereich", b.Bereich);
    TBSetParamText(q, "KZ", b.Code);
    KVQueryParam(q, "Text")->SetAsMemo(b.Text.toStdString());
    TBSetParamText(q, "Format", b.Format);
    KVQueryParam(q, "Wertung")->SetAsInteger(b.Wertung);
    q.ExecSQL();
    // After an INSERT this is still -1, which tells the caller to ask for the new key.
    // ABausteinSaveLoaded does so.
    if (savedKey)
        *savedKey = target;
    // Keeps the area list current without another query. A new area goes to the end, so the sorted
    // order returns only with the next SetFachbereiche.
    if (!byCode && !b.Bereich.isEmpty() && !Bereiche.contains(b.Bereich))
        Bereiche << b.Bereich;
    return true;
}

bool TKVTextbausteine::ABausteinSaveID(std::int32_t id)
{
    return SaveABaustein(id, false);
}

// Saves ABaustein through WriteLoadedRow, which gets the row kept by ABausteinLoadID along with
// the write itself. The kept row counts only if it belongs to the id being saved.
RowWriteResult TKVTextbausteine::ABausteinSaveLoaded(std::int32_t id, QWidget* owner)
{
    // Another module than the one read (a new one, or one found by its
    // code) is not checked.
    if (id < 0 || ABaustein.ID != id)
        loadedBaustein_.Forget();
    return WriteLoadedRow(*dmData->DataBase(), *qy_, loadedBaustein_, owner,
                          {QString::fromUtf8("Der Textbaustein „") + ABaustein.Code + QString::fromUtf8("“"),
                           "Als neuen Textbaustein speichern"},
                          [this, id] {
                              // An empty text writes nothing, so no written row may be noted for
                              // it.
                              std::int32_t key = -1;
                              if (!SaveABaustein(id, false, &key))
                                  return;
                              // The key has to be read right after the INSERT, before another
                              // statement runs on the query.
                              if (key < 0)
                                  key = KVQueryLastInsertKey(*qy_, "Textbausteine");
                              // What the commit stores, should its answer be lost.
                              loadedBaustein_.NoteWritten(*qy_, key);
                          });
}

WrittenState TKVTextbausteine::ABausteinWrittenStored()
{
    return loadedBaustein_.WrittenStored(*qy_);
}

// Adds ABaustein by code or text. With byCode set, the id passed along is not used.
bool TKVTextbausteine::AddTBABaustein()
{
    return SaveABaustein(-1, true);
}

// Builds the module in ABaustein and so replaces whatever was loaded there. An existing module
// with the same code in the current collection is overwritten.
void TKVTextbausteine::AddTBString(const QString& code, const QString& text, std::int32_t wertung,
                                   const QString& bereich)
{
    ABaustein.Clear();
    ABaustein.SammlungID = ASammlungID;
    ABaustein.GruppeID = AGruppeID;
    ABaustein.Code = code;
    ABaustein.Text = text;
    ABaustein.Bereich = bereich;
    ABaustein.Wertung = wertung;
    AddTBABaustein();
}

// A negative number empties the whole table, while 0 deletes only collection 0. Both lists are
// read again, as collections and areas may have vanished.
std::int32_t TKVTextbausteine::DeleteAll(std::int32_t ADelSammlung)
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    KVQuerySetSQL(q, ADelSammlung < 0 ? QString("DELETE FROM Textbausteine")
                                      : "DELETE FROM Textbausteine WHERE SammlungID=" + QString::number(ADelSammlung));
    const std::int32_t rows = TBExec(q);
    SetSammlungen();
    SetFachbereiche();
    return rows;
}

// Returns the number of deleted rows. Sammlungen and Bereiche are not reloaded here, unlike in
// DeleteAll.
std::int32_t TKVTextbausteine::DeleteBausteineSammlung(std::int32_t aSammlungID, bool)
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    KVQuerySetSQL(q, "DELETE FROM Textbausteine WHERE SammlungID=:SammlungID");
    KVQueryParam(q, "SammlungID")->SetAsInteger(aSammlungID);
    return TBExec(q);
}

// Works on the group number alone, so it deletes the group's modules in every collection.
std::int32_t TKVTextbausteine::DeleteBausteineGruppe(std::int32_t aGruppeID, bool)
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    KVQuerySetSQL(q, "DELETE FROM Textbausteine WHERE GruppeID =:GruppeID");
    KVQueryParam(q, "GruppeID")->SetAsInteger(aGruppeID);
    return TBExec(q);
}

std::int32_t TKVTextbausteine::DeleteBaustein(std::int32_t id)
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    KVQuerySetSQL(q, "DELETE FROM Textbausteine WHERE ID = :TBID");
    KVQueryParam(q, "TBID")->SetAsInteger(id);
    return TBExec(q);
}

// Deletes marked modules in all collections, not just in the current one.
// BausteinMoveFachbereichMark, by contrast, stays within ASammlungID.
std::int32_t TKVTextbausteine::DeleteBausteinAllMark()
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    KVQuerySetSQL(q, "DELETE FROM Textbausteine WHERE M = :MarkTrue");
    KVQueryParam(q, "MarkTrue")->SetAsBoolean(true);
    const std::int32_t rows = TBExec(q);
    SetFachbereiche();
    return rows;
}

std::int32_t TKVTextbausteine::DeleteBausteinFachbereich(std::int32_t, const QString& AFachbereich)
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    KVQuerySetSQL(q, "DELETE FROM Textbausteine WHERE (SammlungID = :SammlungID) AND (Fachbereich = :Fachbereich)");
    KVQueryParam(q, "SammlungID")->SetAsInteger(ASammlungID);
    TBSetParamText(q, "Fachbereich", AFachbereich);
    const std::int32_t rows = TBExec(q);
    SetFachbereiche();
    return rows;
}

void TKVTextbausteine::BausteinMarkID(std::int32_t id, bool mark)
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    KVQuerySetSQL(q, "UPDATE Textbausteine SET M=:Mark WHERE ID=:ID");
    KVQueryParam(q, "Mark")->SetAsBoolean(mark);
    KVQueryParam(q, "ID")->SetAsInteger(id);
    TBExec(q);
}

// Moves the marked modules of the current collection to another area. The marks stay set, so a
// further action on marked modules meets the same rows.
void TKVTextbausteine::BausteinMoveFachbereichMark(const QString& ANewFachbereich)
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    KVQuerySetSQL(q,
                  "UPDATE Textbausteine SET Fachbereich=:Fachbereich WHERE (M=:MarkTrue) AND (SammlungID=:SammlungID)");
    TBSetParamText(q, "Fachbereich", ANewFachbereich);
    KVQueryParam(q, "MarkTrue")->SetAsBoolean(true);
    KVQueryParam(q, "SammlungID")->SetAsInteger(ASammlungID);
    TBExec(q);
    SetFachbereiche();
}

// Renames an area by updating all its modules in the current collection. Choosing a name already
// in use there merges the two areas, since an area exists only as a value in its rows. Cancelling
// or an empty name changes nothing and returns false.
bool TKVTextbausteine::DLGBereichRename(const QString& ABezeichnungAlt, const QString&, QWidget* ASender)
{
    TfrmBereichRename dialog(TBOwner(ASender));
    bool renamed = false;
    if (dialog.execute(ABezeichnungAlt) && !dialog.BezeichnungNeu.isEmpty()) {
        TQUELDAQuery& q = *qy_;
        q.Close();
        KVQuerySetSQL(q, "UPDATE Textbausteine SET Fachbereich=:FachbereichNeu WHERE (SammlungID=:SammlungID) AND "
                         "(Fachbereich=:FachbereichAlt)");
        TBSetParamText(q, "FachbereichNeu", dialog.BezeichnungNeu);
        KVQueryParam(q, "SammlungID")->SetAsInteger(ASammlungID);
        TBSetParamText(q, "FachbereichAlt", dialog.BezeichnungAlt);
        TBExec(q);
        // The current area follows the new name, because the old one no longer occurs in this
        // collection.
        ABereich = dialog.BezeichnungNeu;
        renamed = true;
    }
    SetFachbereiche();
    return renamed;
}

void TKVTextbausteine::ListeLetzteBausteineAdd(const QString& text)
{
    if (text.isEmpty())
        return;
    // Removing the text first means a repeated one moves to the front instead of appearing twice.
    // The list grows by at most one per call, so removing a single entry keeps it at 20: a new
    // text makes 21, and the oldest goes.
    ListeLetzteBausteine.removeAll(text);
    ListeLetzteBausteine.prepend(text);
    if (ListeLetzteBausteine.size() > 20)
        ListeLetzteBausteine.removeLast();
}

// Returns -1 when the code is not found, which SaveABaustein takes as no row to update. A negative
// collection searches all of them.
std::int32_t TKVTextbausteine::GetBausteinIDFromCode(const QString& code, std::int32_t aSammlungID)
{
    TQUELDAQuery& q = *qy_;
    TTBQueryCloser closer{q};
    TBPrepareCodeLookup(q, "SELECT ID", code, aSammlungID);
    q.Open();
    return q.IsEmpty() ? -1 : TBInt(q, "ID");
}

bool TKVTextbausteine::TBExists(const QString& code)
{
    TQUELDAQuery& q = *qy_;
    TTBQueryCloser closer{q};
    TBPrepareCodeLookup(q, "SELECT ID", code, ASammlungID);
    q.Open();
    return !q.IsEmpty();
}

// An unknown code and a module with an empty text both give an empty string; TBExists tells them
// apart.
QString TKVTextbausteine::GetTBText(const QString& code)
{
    TQUELDAQuery& q = *qy_;
    TTBQueryCloser closer{q};
    TBPrepareCodeLookup(q, "SELECT Text", code, ASammlungID);
    q.Open();
    return q.IsEmpty() ? QString() : TBFieldText(q, "Text");
}

// Joins the texts of several codes separated by "+", such as "A1+B2". The tokens count from 1.
// With NeueZeile set, the texts are joined by "#", which TrimTBString later turns into a line
// break.
QString TKVTextbausteine::GetTBTextJoined(const QString& codes)
{
    const int parts = CountTokens(codes, '+');
    QString joined;
    for (int i = 1; i <= parts; ++i)
        joined = AppendWithSeparator(joined, GetTBText(GetToken(codes, '+', i)), NeueZeile ? "#" : " ", QString());
    return joined;
}

// Fills the placeholders, resolves the gender alternatives and unifies the line breaks. The order
// matters: the gender step treats any remaining "<...>" as an alternative, so the placeholders
// must be filled before it. Formatted text is returned unchanged.
QString TKVTextbausteine::TrimTBString(const QString& text) const
{
    if (IsFormattedText(text))
        return text;
    QString s = text;
    for (const TBPlaceholder& p : TBPlaceholders()) {
        const QString name = QString::fromUtf8(p.name);
        // The names include both angle brackets, so "<Schülervorname>" does not match inside
        // "<Schülervorname1>". The value is worked out only when its name occurs.
        if (s.contains(name))
            s.replace(name, p.value());
    }
    // Checked again because an inserted value may have changed how the text is classified.
    if (!IsFormattedText(s)) {
        // With no pupil loaded, the male form is chosen.
        const QString gender = KVSchueler ? KVSchueler->Geschlecht : QString("m");
        s = TBResolveGenderAlternatives(s, gender.toUpper() == "M");
        s.replace("\r\n", "\r");
    }
    // Pairs are replaced before single carriage returns; the other way round, each "\r\n" would
    // become two line breaks.
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    // Only one final line break is removed, and this comes before "#" is replaced. A "#" at the
    // end therefore survives as a line break.
    if (s.endsWith('\n'))
        s.chop(1);
    s.replace('#', '\n');
    // Joining or typing may leave a space after the break: "A# B" becomes "A", a line break and
    // "B". One space per break is removed.
    s.replace("\n ", "\n");
    return s;
}

// The list of last texts receives the joined text before filling, so its placeholders are kept
// there.
QString TKVTextbausteine::GetTBFromCode(const QString& codes)
{
    const QString joined = GetTBTextJoined(codes);
    ListeLetzteBausteineAdd(joined);
    return TrimTBString(joined);
}

namespace {

// The code dialog; true with the typed codes on OK.
bool TBCodeDialog(QWidget* owner, bool withHint, QString& codes)
{
    TfrmTBNummer dialog(TBOwner(owner));
    // The hint is part of the dialog by default and is blanked for callers that do not want it.
    if (!withHint)
        dialog.lbHinweis->clear();
    if (!dialog.execute())
        return false;
    codes = dialog.edNummer->text();
    return true;
}

// The modal list picker; true with the ticked codes on "Übernehmen".
bool TBListPicker(QWidget* owner, QString& codes)
{
    TfrmTBSelect dialog(TBOwner(owner));
    if (!dialog.execute())
        return false;
    codes = dialog.aTBCode;
    return true;
}

} // namespace

// Asks for codes and returns them with the filled text. On cancel both parts stay empty and the
// list of last texts is untouched.
TTBCodeText TKVTextbausteine::GetTB(QWidget* owner)
{
    TTBCodeText result;
    QString codes;
    if (TBCodeDialog(owner, true, codes)) {
        result.Code = codes;
        result.Text = GetTBTextJoined(codes);
        ListeLetzteBausteineAdd(result.Text);
        result.Text = TrimTBString(result.Text);
    }
    return result;
}

// Like GetTB but without the codes, and filling is optional. The text enters the list of last
// texts after filling, so with FillVariables set the list holds the finished wording.
QString TKVTextbausteine::GetTBString(bool FillVariables, QWidget* owner)
{
    QString codes;
    if (!TBCodeDialog(owner, false, codes))
        return QString();
    QString text = GetTBTextJoined(codes);
    if (FillVariables)
        text = TrimTBString(text);
    ListeLetzteBausteineAdd(text);
    return text;
}

// Takes the codes from the list picker instead of typed input. The unfilled text is remembered
// even when aTBTrim asks for a filled result.
TTBCodeText TKVTextbausteine::GetTBFromTable(bool aTBTrim, QWidget* owner)
{
    TTBCodeText result;
    QString codes;
    if (TBListPicker(owner, codes)) {
        result.Code = codes;
        result.Text = GetTBTextJoined(codes);
        ListeLetzteBausteineAdd(result.Text);
        if (aTBTrim)
            result.Text = TrimTBString(result.Text);
    }
    return result;
}

QString TKVTextbausteine::GetTBCodeFromTable(QWidget* owner)
{
    QString codes;
    return TBListPicker(owner, codes) ? codes : QString();
}

// Leaves the list of last texts alone, unlike GetTBFromTable.
QString TKVTextbausteine::GetTBTextFromTable(bool aTBTrim, QWidget* owner)
{
    QString codes;
    if (!TBListPicker(owner, codes))
        return QString();
    const QString text = GetTBTextJoined(codes);
    return aTBTrim ? TrimTBString(text) : text;
}

QString TKVTextbausteine::ShowTBTable(QWidget* SenderForm)
{
    QWidget* sender = SenderForm ? SenderForm : TBOwner(nullptr);
    TfrmTBTabelle window(sender);
    // There may be no active window to copy the geometry from. The window state is reset first,
    // since a maximized window would not take on the given size.
    if (sender) {
        window.setWindowState(Qt::WindowNoState);
        window.setGeometry(sender->geometry());
    }
    window.execute();
    return QString();
}

bool TKVTextbausteine::DLGTBEdit(std::int32_t id, bool aOnlyTextChange, QWidget* AOwner)
{
    TfrmTBEditEx editor(TBOwner(AOwner));
    return editor.Execute(id, aOnlyTextChange);
}
// Prepares ABaustein from the given text and opens the editor on it. The current collection and
// group are used; area and rating come from the caller.
bool TKVTextbausteine::DLGTBNewFromText(const QString& ACode, const QString& AText, QWidget* AOwner,
                                        bool aOnlyTextChange, std::int32_t aWertung, const QString& aBereich)
{
    ABaustein.Clear();
    ABaustein.SammlungID = ASammlungID;
    ABaustein.GruppeID = AGruppeID;
    ABaustein.Code = ACode;
    ABaustein.Text = AText;
    ABaustein.Bereich = aBereich;
    ABaustein.Wertung = aWertung;
    return DLGTBEdit(-99, aOnlyTextChange, AOwner);
}

bool TKVTextbausteine::DLGTBEditProgrammBaustein(const QString& ACode, QWidget* AOwner)
{
    const std::int32_t id = GetBausteinIDFromCode(ACode, ASammlungID);
    // If the code does not exist yet, the id is -1 and this leaves a blank module. The assignments
    // below must follow, since loading overwrites ABaustein and also ABereich.
    ABausteinLoadID(id);
    ABaustein.Code = ACode;
    ABaustein.SammlungID = ASammlungID;
    ABaustein.GruppeID = 1;
    ABaustein.Wertung = 0;
    ABereich = "PROGRAMM";
    return DLGTBEdit(id, false, AOwner);
}

void TKVTextbausteine::PrintTBListe(QWidget* owner)
{
    TfrmTBPreviewFR window(TBOwner(owner));
    window.execute();
}
