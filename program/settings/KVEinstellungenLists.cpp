// Settings store: the selection-data lists (categories of Einstellungen
// whose rows are entries: code in Name, designation in VS, order by POS),
// their pick and edit dialogs, string lists, imports and the printout.
#include "program/settings/KVEinstellungen.h"

#include "program/data/Data.h"
#include "program/core/KVProg.h"
#include "program/data/KVQuery.h"
#include "program/settings/fDLGAuswahldatenDBEdit.h"
#include "program/settings/fDLGAuswahldatenDBSelect.h"
#include "program/settings/fKVAuswahldatenDBPrint.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/system/Resources.h"

#include <QApplication>

namespace {

// Runs `select` with the parameter Kategorie and hands each row to `row`;
// the query is closed afterwards, also on an error.
template <class Row>
void ListRows(TQUELDAQuery& q, const QString& select, const QString& kategorie, Row row)
{
    // The query is the one that all operations of the store use, so a result the last one left
    // open ends here before the new SQL goes in.
    q.Close();
    KVQuerySetSQL(q, select);
    KVQueryParam(q, "Kategorie")->SetAsString(kategorie.toStdString());
    try {
        q.Open();
        // `row` gets the query standing on the current row. It may read fields but must not close
        // the query, move it or give it other SQL, because the loop steps on with the same object.
        while (!q.Eof()) {
            row(q);
            q.Next();
        }
    } catch (...) {
        q.Close();
        throw;
    }
    q.Close();
}

QString ListField(TQUELDAQuery& q, const char* name)
{
    return QString::fromStdString(q.FieldByName(name)->AsString());
}

// The insert of the list imports, prepared on `q`.
void ListPrepareImport(TQUELDAQuery& q, const char* posParam)
{
    q.Close();
    // Only the spelling of the parameter varies, the column is "POS" either way: posParam "Pos"
    // makes the last value :Pos. ListInsertEntry has to be given the same posParam, since it looks
    // the parameter up by that name.
    KVQuerySetSQL(q, QString("INSERT INTO Einstellungen (Kategorie, Name, VS, Aktiv, Statistik, \"POS\") VALUES "
                             "(:Kategorie, :Name, :VS, :Aktiv, :Statistik, :%1)")
                         .arg(posParam));
    q.Prepare();
}

// Fills and runs the insert that ListPrepareImport left on `q`, so nothing may put other SQL on
// `q` between the entries of one import. A refused entry does not end the import; its position
// simply stays unused.
void ListInsertEntry(TQUELDAQuery& q, const char* posParam, const QString& kategorie, const QString& code,
                     const QString& designation, int statistik, int pos)
{
    KVQueryParam(q, "Kategorie")->SetAsString(kategorie.toStdString());
    KVQueryParam(q, "Name")->SetAsString(code.toStdString());
    KVQueryParam(q, "VS")->SetAsString(designation.toStdString());
    KVQueryParam(q, "Aktiv")->SetAsBoolean(true);
    KVQueryParam(q, "Statistik")->SetAsInteger(statistik);
    KVQueryParam(q, posParam)->SetAsInteger(pos);
    try {
        q.ExecSQL();
    } catch (const std::exception& e) {
        // An entry the table refuses is left out. A lost server is no
        // refusal: the insert may or may not have been made, and the list
        // is replaced whole or not at all.
        if (dmData && dmData->IsConnectionLost(e))
            throw;
    }
}

// Runs `replace` (the delete of a list and the inserts of its new entries)
// as one write group: a crash or an error leaves the old list.
template <class Replace>
void ListReplaceInTransaction(Replace replace)
{
    TQUELDADatabase& db = *dmData->DataBase();
    // Started outside the try: if the start itself fails there is nothing of this group to roll
    // back, and the error goes straight to the caller.
    db.StartTransaction();
    try {
        replace();
        db.Commit(true);
    } catch (...) {
        // The commit is inside the try as well and may have ended the transaction before it
        // failed, so the rollback is made only while one is still open.
        if (db.InTransaction())
            db.Rollback();
        throw;
    }
}

} // namespace

QString TKVOptions::DLGAuswahldatenToString(const QString& AKategorie, const QString& AVorgabeKZ, bool AEinzelauswahl)
{
    TfrmDLGAuswahldatenDBSelect dialog(QApplication::activeWindow());
    return dialog.execute(AKategorie, AVorgabeKZ, AEinzelauswahl);
}

void TKVOptions::DLGAuswahldatenEdit(const QString& AKategorie, const QString& ABezeichung)
{
    // The editor reads and saves through the global KVOptions and its query, so no result of that
    // query may be in use while the dialog is open.
    TfrmDLGAuswahldatenDBEdit dialog(QApplication::activeWindow());
    dialog.execute(AKategorie, ABezeichung);
}

bool TKVOptions::AuswahldatenSetStringsKZ(QStringList& AStrings, const QString& AKategorie, const QString& ALeerString)
{
    AStrings.clear();
    // Entries with the same position are ordered by code. With the codes A and B, an ALeerString
    // of "-" gives "-", "A", "B", while "B" changes nothing because it is already listed.
    ListRows(*QY(), "SELECT \"Pos\", Name, Kategorie FROM Einstellungen WHERE Kategorie = :Kategorie ORDER BY \"Pos\",Name",
             AKategorie, [&](TQUELDAQuery& q) { AStrings << ListField(q, "Name"); });
    if (ALeerString != "<Kein Leerstring>" && !AStrings.contains(ALeerString))
        AStrings.insert(0, ALeerString);
    return true;
}

bool TKVOptions::AuswahldatenSetStringsName(QStringList& AStrings, const QString& AKategorie, const QString&)
{
    AStrings.clear();
    // ALeerString is ignored here. The order is that of AuswahldatenSetStringsKZ, so designation i
    // belongs to code i there, or to code i + 1 when that list was given an extra first string.
    ListRows(*QY(), "SELECT \"Pos\", Name, VS FROM Einstellungen WHERE Kategorie =:Kategorie ORDER BY \"Pos\",Name",
             AKategorie, [&](TQUELDAQuery& q) { AStrings << ListField(q, "VS"); });
    return true;
}

bool TKVOptions::AuswahldatenSetStringsKZName(QStringList& AStrings, const QString& AKategorie, const QString&)
{
    AStrings.clear();
    // AuswahldatenImportFromStringList splits such a line at its first "=". Code "A" with
    // designation "x=y" gives "A=x=y" and is taken apart again correctly; a code that itself
    // contains "=" would be cut short.
    ListRows(*QY(),
             "SELECT \"Pos\", Name, Kategorie, VS FROM Einstellungen WHERE Kategorie = :Kategorie ORDER BY \"Pos\",Name",
             AKategorie, [&](TQUELDAQuery& q) { AStrings << ListField(q, "Name") + "=" + ListField(q, "VS"); });
    return true;
}

bool TKVOptions::AuswahldatenPrint(const QString& AKategorie)
{
    TQUELDAQuery& q = *QY();
    q.Close();
    // The category is compared in upper case, so "Datei" is left out too. The condition also stays
    // when one list is asked for: AKategorie "DATEI" finds no rows, prints nothing and still
    // returns true.
    QStringList sql{"SELECT *, VS AS Bezeichnung FROM Einstellungen", "WHERE UPPER(Kategorie) <> :KatDatei"};
    if (!AKategorie.isEmpty())
        sql << "AND Kategorie = :Kategorie";
    sql << "ORDER BY Kategorie, \"POS\" ,Name";
    bool result = false;
    // Two separate try blocks: a failure to set up or open the statement becomes the result false,
    // while an error from the preview goes to the caller once the query is closed.
    try {
        KVQuerySetSQL(q, sql.join("\n"));
        KVQueryParam(q, "KatDatei")->SetAsString("DATEI");
        if (!AKategorie.isEmpty())
            KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
        q.Open();
        result = true;
    } catch (const std::exception&) {
        result = false;
    }
    try {
        // The preview is handed the open query itself, so the query may be closed only after
        // execute has returned.
        if (result && q.Active() && !q.IsEmpty()) {
            TfrmKVAuswahldatenDBPrint preview;
            preview.execute(&q);
        }
    } catch (...) {
        q.Close();
        throw;
    }
    q.Close();
    return result;
}

void TKVOptions::AuswahldatenImportFromResTXT(const QString& AResName, const QString& AKategorie, int AMaxLengthKZ)
{
    ui::ShowHourGlass();
    TQUELDAQuery& q = *QY();
    try {
        // Loaded before the transaction begins, so a resource that cannot be read leaves the
        // stored list untouched.
        const QStringList lines = QString::fromUtf8(ui::LoadResource("DBDATA", AResName)).split('\n');
        ListReplaceInTransaction([&] {
            q.Close();
            KVQuerySetSQL(q, "DELETE FROM Einstellungen WHERE Kategorie = :Kategorie");
            KVQueryParam(q, "Kategorie")->SetAsString(AKategorie.toStdString());
            q.ExecSQL();
            ListPrepareImport(q, "Pos");
            // The line index becomes the position. Skipped lines leave gaps, which do no harm
            // because the lists are only sorted by it.
            for (int i = 0; i < lines.size(); ++i) {
                QString line = lines[i];
                if (line.endsWith('\r'))
                    line.chop(1);
                const int semicolon = line.indexOf(';');
                QString code = line.section(';', 0, 0);
                if (AMaxLengthKZ > 0)
                    code = code.left(AMaxLengthKZ);
                QString designation = semicolon < 0 ? QString() : line.mid(semicolon + 1);
                bool isNumber = false;
                // The number is the third part between "#" signs: "A;Alpha#x#5" gives 5. A missing
                // or non-numeric part gives 0.
                int number = line.section('#', 2, 2).trimmed().toInt(&isNumber);
                if (!isNumber)
                    number = 0;
                if (code == designation)
                    designation.clear();
                // Text that ends in a line break splits into one last empty line, which is dropped
                // here for want of a code.
                if (!code.isEmpty() && !designation.isEmpty()) {
                    ListInsertEntry(q, "Pos", AKategorie, code, designation, number, i);
                    QApplication::beep();
                }
            }
            q.Close();
        });
    } catch (...) {
        // ListReplaceInTransaction has already dealt with the rollback when an error arrives here;
        // what remains is to free the shared query and restore the cursor.
        q.Close();
        ui::ResetCursor();
        throw;
    }
    q.Close();
    ui::ResetCursor();
}

void TKVOptions::AuswahldatenImportFromStringList(const QStringList& AStringList, const QString& AKategorie,
                                                  int AMaxLengthKZ)
{
    ui::ShowHourGlass();
    KVProg->ShowWaitInfo("Auswahldaten einfügen " + AKategorie);
    TQUELDAQuery& q = *QY();
    try {
        ListReplaceInTransaction([&] {
            // The delete has to come before the prepare: it runs on the same query and would
            // replace the insert's SQL.
            DeleteEinstellungenKategorie(AKategorie);
            ListPrepareImport(q, "POS");
            for (int i = 0; i < AStringList.size(); ++i) {
                const QString& line = AStringList[i];
                // Only the first "=" separates: "A=x=y" gives code "A" and designation "x=y". A
                // line without "=" is all code, and "=x" has no code and is skipped below.
                const int eq = line.indexOf('=');
                QString code = eq < 0 ? line : line.left(eq);
                if (AMaxLengthKZ > 0)
                    code = code.left(AMaxLengthKZ);
                QString designation = eq < 0 ? QString() : line.mid(eq + 1);
                if (code == designation)
                    designation.clear();
                // Unlike the import from a resource, this one also stores an entry whose
                // designation is empty, so "A" and "A=A" both end up as code "A" with no
                // designation.
                if (!code.isEmpty())
                    ListInsertEntry(q, "POS", AKategorie, code, designation, 0, i);
            }
            q.Close();
        });
    } catch (...) {
        q.Close();
        ui::ResetCursor();
        KVProg->HideWaitInfo();
        throw;
    }
    q.Close();
    ui::ResetCursor();
    KVProg->HideWaitInfo();
}
