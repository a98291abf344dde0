// Text-module exchange: the import and export operations that lead from the
// dialogs to the readers and writers, the stream file (".tbs"), the
// delimited text, and the routine that stores what a reader has read.
// Each reader reads its whole file before it writes, and writes inside one
// transaction; each writer builds its file under a temporary name beside
// the target and renames it over the target when complete.
#include "documents/textmodules/KVTextbau.h"

#include "documents/textmodules/KVTextbauImport.h"
#include "documents/textmodules/TBSStream.h"
#include "documents/textmodules/fDLGTBExport.h"
#include "documents/textmodules/fDLGTBImport.h"
#include "documents/textmodules/fTBImportTabelle.h"
#include "engine/components/Query.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/exchange/ReplacingFile.h"
#include "platform/ui/system/Sound.h"
#include "platform/ui/system/WholeFiles.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QStringList>

#include <exception>

namespace {

// TBReadFile compares this string exactly, so changing it makes the stream files written so far
// unreadable. The trailer is written for completeness but never compared.
const char* const kTBSHeader = "Textbausteine - V1";
const char* const kTBSTrailer = "ENDE";

// An absent value reaches the table as NULL, which keeps it apart from a real 0: the parameter is
// first given an integer 0 and then cleared.
void TBSetOptInt(TQUELDAQuery& q, const char* name, const std::optional<std::int32_t>& value)
{
    data::TParam* p = KVQueryParam(q, name);
    p->SetAsInteger(value.value_or(0));
    if (!value)
        p->Clear();
}

// Only an absent value is cleared. A present but empty string stays an empty string, so a column
// the source left out and one it left blank remain distinguishable.
void TBSetOptStr(TQUELDAQuery& q, const char* name, const std::optional<QString>& value)
{
    data::TParam* p = KVQueryParam(q, name);
    p->SetAsString(value.value_or(QString()).toStdString());
    if (!value)
        p->Clear();
}

// The modules of a stream file; raises TTBSFormatError for anything but a
// whole, well-formed stream.
std::vector<TKVTextbaustein> TBReadFile(const QString& path)
{
    // Text-module files come from exchange folders others may write: read
    // bounded, refused by name before anything of the book changes.
    TTBSReader r(ui::ReadWholeFileOrThrow(path, ui::WholeFileKind::TextModules));
    // The header is checked before any module is parsed, so a file of another kind is refused at
    // once.
    if (r.ReadString() != kTBSHeader)
        throw TTBSFormatError();
    r.ReadListBegin();
    std::vector<TKVTextbaustein> modules;
    while (!r.EndOfList()) {
        TKVTextbaustein m;
        m.TBS_Load(r);
        modules.push_back(std::move(m));
    }
    r.ReadListEnd();
    r.ReadString();   // trailer; its content is not compared
    return modules;
}

// Takes pointers so that ExportTBS, with its local modules, and TBS_SaveToFile, with the owned
// Items, can share it. The order header, list, trailer must mirror the reads in TBReadFile.
QByteArray TBFileBytes(const std::vector<const TKVTextbaustein*>& modules)
{
    TTBSWriter w;
    w.WriteString(kTBSHeader);
    w.WriteListBegin();
    for (const TKVTextbaustein* m : modules)
        if (m->Bereich != "*DEL*")
            m->TBS_Save(w);
    w.WriteListEnd();
    w.WriteString(kTBSTrailer);
    return w.Bytes();
}

// The message of a stream file that could be created but not written.
void TBShowWriteError()
{
    ShowMessageBox(nullptr, "Fehler",
                   "Die Textbausteindatei konnte nicht gespeichert werden!<br><br>Vermutlich besitzen Sie nicht die "
                   "erforderlichen Zugriffsrechte.<br><br>Wenden Sie sich an den Administrator.",
                   "W");
}

// Writes the stream file through a temporary file: a file that cannot be
// created raises; a failed write shows its message and leaves the target.
void TBWriteFile(const QString& path, const QByteArray& bytes)
{
    // The folder must exist before Open, because the temporary file is created beside the target.
    ForceFolder(QFileInfo(path).absolutePath());
    ui::ReplacingFile out(path);
    if (!out.Open())
        throw std::runtime_error(out.LastError.toStdString());
    if (!out.Write(bytes) || !out.Commit())
        TBShowWriteError();
}

} // namespace

// Example: stored 12 and withoutCode 1 with `done` "importiert" gives "wurden 12 Textbausteine
// importiert." followed by "Nicht importiert:" and "– 1 Textbaustein ohne Kürzel". The German
// locale groups thousands, so 1200 reads "1.200".
QString TTBImportCount::Summary(const QString& from, const QString& done, const QString& empty) const
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const auto modules = [&german](int n) {
        return german.toString(n) + (n == 1 ? " Textbaustein" : " Textbausteine");
    };
    QStringList left;
    if (withoutCode > 0)
        left << modules(withoutCode) + " ohne Kürzel";
    if (withoutText > 0)
        left << modules(withoutText) + " ohne Text";
    if (stored > 0 && left.isEmpty())
        return {};
    QString text = from + " " +
                   (stored == 0   ? "wurde kein Textbaustein " + done + "."
                    : stored == 1 ? "wurde 1 Textbaustein " + done + "."
                                  : "wurden " + modules(stored) + " " + done + ".");
    // With nothing left out, this point is reached only when nothing was stored either, since the
    // silent return above took the other case. Hence the text for an empty source fits here.
    if (left.isEmpty())
        return text + "<br><br>" + empty;
    return text + "<br><br>Nicht " + done + ":<br>– " + left.join("<br>– ");
}

// Stores each row by code within its collection: an existing module is updated, otherwise one is
// inserted. It opens no transaction itself, so the caller must hold one if rows written before an
// error are to be rolled back. Two rows with the same code and collection end as one module
// holding the later values, yet both count as stored. Counts are added to `count`, which the
// caller resets.
void StoreImportRows(TQUELDAQuery& q, const std::vector<TTBImportRow>& rows, const TTBImportRules& rules,
                     std::int32_t aSammlungID, const QString& aFachbereich, std::int32_t aGruppeID,
                     const std::function<void(const QString&)>& progress, TTBImportCount& count)
{
    TTBQueryCloser closer{q};
    // This list serves as the column list of the INSERT and as the source of its parameter names.
    // The separator must stay exactly a comma and one blank, or the derivation of the names below
    // breaks.
    const QString columns = rules.withFormat ? "SammlungID, GruppeID, Fachbereich, KZ, Text, Format, Wertung"
                                             : "SammlungID, GruppeID, Fachbereich, KZ, Text, Wertung";
    // Starts with a comma because it continues the SET list after KZ. Its Format part must agree
    // with the binding of Format further down, which depends on the same rule.
    const QString textLine =
        rules.withFormat ? ", Text=:Text, Format=:Format, Wertung=:Wertung" : ", Text=:Text, Wertung=:Wertung";
    for (const TTBImportRow& row : rows) {
        if (row.Text.isEmpty()) {
            ++count.withoutText;
            continue;
        }
        // The caller's collection wins, then the row's, then 1. A row carrying 0 or a negative
        // number also ends in collection 1, so aSammlungID = -1 with a row value of 0 stores into
        // 1.
        std::int32_t sammlung = aSammlungID > 0 ? aSammlungID : row.SammlungID.value_or(1);
        if (sammlung <= 0)
            sammlung = 1;
        // Without an override, a missing group or area stays absent and is bound as NULL further
        // down.
        const std::optional<std::int32_t> gruppe = aGruppeID > 0 ? std::optional(aGruppeID) : row.GruppeID;
        const std::optional<QString> bereich = !aFachbereich.isEmpty() ? std::optional(aFachbereich) : row.Fachbereich;
        if (progress)
            progress(row.KZ);

        q.Close();
        // The search is limited to the target collection, so the same code in another collection
        // is not touched. Both sides are in upper case: a row "ab1" finds a stored "AB1".
        KVQuerySetSQL(q, "SELECT ID FROM Textbausteine WHERE (SammlungID=:SammlungID) AND (UPPER(KZ)=:KZ)");
        KVQueryParam(q, "SammlungID")->SetAsInteger(sammlung);
        KVQueryParam(q, "KZ")->SetAsString(TBUpperCode(row.KZ).toStdString());
        q.Open();
        // -1 stands for "not found", so the test below treats any ID from 0 up as an existing
        // module.
        const std::int32_t found = q.IsEmpty() ? -1 : q.Fields()[0]->AsInteger();
        q.Close();
        if (found < 0) {
            // Turns "SammlungID, GruppeID" into ":SammlungID, :GruppeID": every separator gains a
            // colon and the first name gets its own in front.
            QString params = columns;
            params.replace(", ", ", :").prepend(":");
            KVQuerySetSQL(q, "INSERT INTO Textbausteine (\n" + columns + "\n) VALUES (\n" + params + "\n)");
        } else {
            // KZ is written too, so the stored code takes on the upper and lower case of the
            // imported row. Columns not named here, such as the mark M and Pos, keep their values.
            KVQuerySetSQL(q, "UPDATE Textbausteine SET\n"
                             "SammlungID=:SammlungID, GruppeID=:GruppeID, Fachbereich=:Fachbereich, KZ=:KZ\n" +
                                 textLine + "\nWHERE ID=" + QString::number(found));
        }
        // INSERT and UPDATE use the same parameter names, so one set of bindings serves both.
        KVQueryParam(q, "SammlungID")->SetAsInteger(sammlung);
        TBSetOptInt(q, "GruppeID", gruppe);
        TBSetOptStr(q, "Fachbereich", bereich);
        KVQueryParam(q, "KZ")->SetAsString(row.KZ.toStdString());
        KVQueryParam(q, "Text")->SetAsMemo(row.Text.toStdString());
        if (rules.withFormat)
            TBSetOptStr(q, "Format", row.Format);
        TBSetOptInt(q, "Wertung", row.Wertung);
        q.ExecSQL();
        q.Close();
        ++count.stored;
    }
}

void TKVTextbausteine::Progress(const QString& code)
{
    KVProg->ShowWaitInfo("Textbaustein " + code);
    if (OnProgress)
        OnProgress(code);
}

bool TKVTextbausteine::ExportRowsReady() const
{
    return qy_->Active();
}

void TKVTextbausteine::ImportFile(const QString& AFile, QWidget* AOwner)
{
    TfrmDLGTBImport dialog(AOwner);
    if (!dialog.execute(AFile)) {
        // Cancelling leaves the store on all collections, as a negative number means.
        ASammlungID = -1;
        return;
    }
    bool number = false;
    // Input that is not a number ends as 0. The readers override a file's collection only with a
    // value above 0, so 0 leaves their own choice in force.
    ASammlungID = dialog.eBausteinsammlungID->text().trimmed().toInt(&number);
    if (!number)
        ASammlungID = 0;
    ABereich = dialog.cbFachbereich->currentText();
    // An entry containing "<" counts as no area, so the areas given in the file are kept.
    if (ABereich.contains('<'))
        ABereich.clear();
    const bool deleteOwn = dialog.cbDeleteEigeneBausteine->isChecked();

    const QString ext = QFileInfo(AFile).suffix().toUpper();
    // Refused before the transaction starts, so the user's own modules are not deleted for a file
    // that cannot be read.
    if (ext == "CSV" || ext == "TXT") {
        ui::ShowPlainMessage("Textbausteine können aus CSV- und TXT-Dateien nicht eingelesen werden.", AOwner);
        return;
    }
    ui::ShowHourGlass();
    bool done = false;
    // The readers only add to these counts, so they must be reset before each import.
    ImportCount = {};
    try {
        // The readers call InTransaction themselves and join this one, which ties the deletion and
        // the import together: if the file proves damaged, the deleted modules come back.
        InTransaction([&] {
            if (deleteOwn)
                DeleteAll(ASammlungID);
            if (ext == "TBS")
                ImportTBS(AFile, ASammlungID, ABereich, AGruppeID);
            else if (ext == "DBF")
                ImportDBF(AFile, ASammlungID, ABereich, AGruppeID);
            else if (ext == "XLS")
                ImportXLS(AFile, ASammlungID, ABereich, AGruppeID);
            else
                ImportSQLite(AFile, ASammlungID, ABereich, AGruppeID);
        });
        done = true;
    } catch (const TTBImportNotice& notice) {
        // A notice with an empty text ends the import without a message. `done` stays false either
        // way, so no summary follows.
        if (*notice.what())
            ShowMessageBox(AOwner, "Hinweis", QString::fromUtf8(notice.what()), "I");
    } catch (const std::exception& e) {
        KVProg->HideWaitInfo();
        ui::ShowPlainMessage(UserErrorText(e), AOwner);
    }
    ui::Beep();
    KVProg->HideWaitInfo();
    ui::ResetCursor();
    // What the import left out, or that it took nothing, is told.
    if (done) {
        const QString summary = ImportCount.Summary("Aus der Datei <b>" + AFile.toHtmlEscaped() + "</b>",
                                                    "importiert", "Die Datei enthält keine Textbausteine.");
        if (!summary.isEmpty())
            ShowMessageBox(AOwner, "Datenimport Textbausteine", summary, ImportCount.stored > 0 ? "I" : "W");
    }
    // Runs after a failed import as well, and has its own handler because an error here must not
    // leave the operation.
    try {
        SetSammlungen();
        SetFachbereiche();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), AOwner);
    }
    // After a success the area and rating filters are dropped, so they cannot hide what was just
    // imported. The collection chosen in the dialog stays current.
    if (done) {
        ABereich.clear();
        AWertung = 0;
    }
}

// Passes each module through the working module ABaustein to AddTBABaustein, so whatever the
// editor had there is overwritten and the last module of the file remains in it. Format and the
// grade range are not taken over from the file.
void TKVTextbausteine::ImportTBS(const QString& aFilename, std::int32_t aSammlungID, const QString& aFachbereich,
                                 std::int32_t aGruppeID)
{
    if (!QFileInfo::exists(aFilename))
        return;
    const std::vector<TKVTextbaustein> modules = TBReadFile(aFilename);
    InTransaction([&] {
        for (const TKVTextbaustein& m : modules) {
            // Without this reset, values of the previous module would carry over. It also supplies
            // collection 1 and group 0 when no override is given.
            ABaustein.Clear();
            ABaustein.Code = m.Code;
            ABaustein.Text = m.Text;
            ABaustein.Bereich = m.Bereich;
            ABaustein.Wertung = m.Wertung;
            if (aSammlungID > 0)
                ABaustein.SammlungID = aSammlungID;
            if (aGruppeID > 0)
                ABaustein.GruppeID = aGruppeID;
            if (!aFachbereich.isEmpty())
                ABaustein.Bereich = aFachbereich;
            if (ABaustein.Text.isEmpty()) {
                ++ImportCount.withoutText;
                continue;
            }
            Progress(m.Code);
            AddTBABaustein();
            ++ImportCount.stored;
        }
    });
}

// The dialog's choices go into ASammlungID and the working module, which OpenExportSelection reads
// as its filter. The previous contents of those working-module fields are lost.
void TKVTextbausteine::ExportFile(QWidget* AOwner)
{
    TfrmDLGTBExport dialog(AOwner);
    if (!dialog.execute(ABereich))
        return;
    ASammlungID = dialog.SammlungID;
    // "<alle>" becomes an empty area, which adds no area condition to the selection.
    ABaustein.Bereich = dialog.Fachbereich.compare("<alle>", Qt::CaseInsensitive) == 0 ? QString() : dialog.Fachbereich;
    ABaustein.Wertung = dialog.Wertungsstufe;
    ABaustein.M = dialog.NurMarkierte;
    const QString file = dialog.ExportFile;
    try {
        OpenExportSelection();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), AOwner);
        return;
    }
    if (!ExportRowsReady())
        return;
    ui::ShowHourGlass();
    const QString ext = QFileInfo(file).suffix().toUpper();
    try {
        // Any other extension, or none, is written as SQLite.
        if (ext == "TBS")
            ExportTBS(file);
        else if (ext == "XLS")
            ExportXLS(file);
        else if (ext == "TXT" || ext == "CSV")
            ExportCSV(file);
        else if (ext == "DBF")
            ExportDBF(file);
        else
            ExportSQLite(file);
    } catch (const std::exception& e) {
        KVProg->HideWaitInfo();
        ui::ShowPlainMessage(UserErrorText(e), AOwner);
    }
    ui::Beep();
    // ExportTBS and ExportCSV leave the query open after their last row, so it is closed here,
    // after success and failure alike.
    qy_->Close();
    KVProg->HideWaitInfo();
    ui::ResetCursor();
}

// Each optional condition is tested twice, once to add its SQL and once to bind its parameter; the
// two tests must stay identical. With ASammlungID 3, area "Mathematik", rating 0 and no mark, two
// conditions are added and two parameters bound.
void TKVTextbausteine::OpenExportSelection()
{
    TQUELDAQuery& q = *qy_;
    q.Close();
    // The opening condition lets every optional one start with AND.
    QString sql = "SELECT * FROM Textbausteine WHERE ID IS NOT NULL";
    if (ASammlungID > 0)
        sql += "\nAND SammlungID = :SammlungID";
    if (!ABaustein.Bereich.isEmpty())
        sql += "\nAND Fachbereich = :Fachbereich";
    if (ABaustein.Wertung > 0)
        sql += "\nAND Wertung = :Wertung";
    if (ABaustein.M)
        sql += "\nAND M =:Mark";
    sql += "\nORDER BY Fachbereich,KZ,\"Pos\"";
    KVQuerySetSQL(q, sql);
    if (ASammlungID > 0)
        KVQueryParam(q, "SammlungID")->SetAsInteger(ASammlungID);
    if (!ABaustein.Bereich.isEmpty())
        KVQueryParam(q, "Fachbereich")->SetAsString(ABaustein.Bereich.toStdString());
    if (ABaustein.Wertung > 0)
        KVQueryParam(q, "Wertung")->SetAsInteger(ABaustein.Wertung);
    // Without the flag there is no condition on M, so marked and unmarked modules are both
    // exported.
    if (ABaustein.M)
        KVQueryParam(q, "Mark")->SetAsBoolean(true);
    // A failed Open leaves the query closed, so ExportRowsReady then reports false.
    try {
        q.Open();
    } catch (...) {
        q.Close();
        throw;
    }
}

void TKVTextbausteine::ExportTBS(const QString& AExportFile)
{
    if (!ExportRowsReady())
        return;
    TQUELDAQuery& q = *qy_;
    std::vector<TKVTextbaustein> modules;
    for (q.First(); !q.Eof(); q.Next()) {
        TKVTextbaustein m;
        m.Code = TBFieldText(q, "KZ");
        m.Text = TBFieldText(q, "Text");
        m.Bereich = TBFieldText(q, "Fachbereich");
        m.Wertung = q.FieldByName("Wertung")->IsNull() ? 0 : q.FieldByName("Wertung")->AsInteger();
        Progress(m.Code);
        modules.push_back(std::move(m));
    }
    // An empty selection writes no file and leaves an existing target as it is, whereas
    // TBS_SaveToFile writes a file with an empty list.
    if (modules.empty())
        return;
    // The pointers are taken only once `modules` is complete, because push_back may move its
    // elements and would leave earlier pointers dangling.
    std::vector<const TKVTextbaustein*> list;
    for (const TKVTextbaustein& m : modules)
        list.push_back(&m);
    TBWriteFile(AExportFile, TBFileBytes(list));
}

void TKVTextbausteine::TBS_SaveToFile(const QString& aFileName)
{
    std::vector<const TKVTextbaustein*> list;
    for (const auto& m : Items)
        list.push_back(m.get());
    TBWriteFile(aFileName, TBFileBytes(list));
}

void TKVTextbausteine::ExportCSV(const QString& AExportFile)
{
    if (!ExportRowsReady())
        return;
    TQUELDAQuery& q = *qy_;
    // Fields are written without quotes, so a semicolon inside a value would start a new column.
    // "a;b" is therefore exported as "a,b".
    const auto value = [](QString v) { return v.replace(';', ','); };
    QString text = "Kürzel;Text;Gruppe;Wertung\r\n";
    for (q.First(); !q.Eof(); q.Next()) {
        const QString kz = TBFieldText(q, "KZ");
        Progress(kz);
        text += value(kz) + ";" + value(TBFieldText(q, "Text")) + ";" + value(TBFieldText(q, "Fachbereich")) + ";" +
                value(TBFieldText(q, "Wertung")) + "\r\n";
    }
    ui::ReplacingFile out(AExportFile);
    // The file is encoded in Windows-1252, not UTF-8, which a program reading it has to expect.
    const QByteArray bytes = QByteArray::fromStdString(rtl::Utf8ToWin1252(text.toStdString()));
    // Evaluation stops at the first step that fails, so LastError belongs to that step.
    if (!out.Open() || !out.Write(bytes) || !out.Commit())
        throw std::runtime_error(out.LastError.toStdString());
}

void TKVTextbausteine::DLGImportTabelle(QWidget* AOwner)
{
    TfrmTBImportTabelle window(AOwner);
    // Only a top-level owner lends its geometry, since that of a child widget is relative to its
    // parent and would misplace the window.
    if (AOwner && AOwner->isWindow())
        window.setGeometry(AOwner->geometry());
    window.Execute();
}
