// Data module: the address list's edit and post errors, finding a row of
// the list by its designation, its filter, and removing every mark.
#include "program/data/Data.h"

#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Variant.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/DataProgress.h"
#include "program/data/KVQuery.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

// The platform's message dialog: icon, text and the standard buttons.
int DataListMessageDlg(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, buttons);
    box.setObjectName("MessageDlg");
    box.setTextFormat(Qt::PlainText);
    return ui::ExecDialog(box);
}

// Whether the address `aid` of the list is no longer stored (read afresh
// on a query of the list's own session and database). False when it is, or
// when that cannot be read: the caller then takes it as changed.
bool DataListAddressDeleted(const data::TDataSet& list, int aid)
{
    const auto* own = dynamic_cast<const TQUELDADBDataSet*>(&list);
    if (own == nullptr)
        return false;
    try {
        TQUELDAQuery stored;
        stored.SetSessionName(own->SessionName());
        stored.SetDatabaseName(own->DatabaseName());
        KVQuerySetSQL(stored, "SELECT COUNT(*) FROM Adressen WHERE AID = :AID");
        KVQueryParam(stored, "AID")->SetAsInteger(aid);
        stored.Open();
        return stored.Fields()[0]->AsInteger() == 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void TdmData::QYDatenEditError(data::TDataSet* dataSet, const rtl::Exception& error, data::TDataAction& action)
{
    action = data::daAbort;
    if (ConnectionLostLater(error))
        return;
    const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&error);
    if (!engine) {
        DataListMessageDlg(QMessageBox::Critical, UserErrorText(error), QMessageBox::Ok);
        return;
    }
    switch (engine->ErrorCode()) {
    case 10258:
        if (DataListMessageDlg(QMessageBox::Warning,
                               "Datenbankfehler:\rDer Datensatz ist zur Zeit gesperrt. Möchten Sie es erneut "
                               "versuchen.",
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
            action = data::daRetry;
        return;
    case 10241:
        if (DataListMessageDlg(QMessageBox::Warning,
                               "Datenbankfehler:\rDie Tabelle ist zur Zeit gesperrt. Möchten Sie es erneut "
                               "versuchen.",
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
            action = data::daRetry;
        return;
    case 8708:
        // The same error tells a row another user deleted: a refresh and
        // a retry would edit the address that stands in its place now. The
        // user is told, and the caller selects the list again.
        if (dataSet &&
            DataListAddressDeleted(*dataSet, dataSet->FieldByName(DataField_ID.toStdString())->AsInteger())) {
            DataListTellDeleted(
                QString::fromStdString(dataSet->FieldByName(DataField_Bezeichnung.toStdString())->AsString()));
            return;
        }
        DataListMessageDlg(QMessageBox::Warning,
                           "Der Datensatz wurde von einem anderen Benutzer geändert. Die Daten werden jetzt "
                           "aktualisiert.",
                           QMessageBox::Ok);
        // Without a dataset (a window's own write) the caller reloads.
        if (dataSet)
            dataSet->Refresh();
        action = data::daRetry;
        return;
    default:
        DataListMessageDlg(QMessageBox::Critical, UserErrorText(error), QMessageBox::Ok);
        return;
    }
}

void TdmData::QYDatenPostError(data::TDataSet*, const rtl::Exception& error, data::TDataAction& action)
{
    action = data::daAbort;
    if (ConnectionLostLater(error))
        return;
    const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&error);
    if (engine && engine->ErrorCode() == 9729) {
        DataListMessageDlg(QMessageBox::Critical,
                           "Datenbankfehler: Doppelter Eintrag in Schlüsselfeld!\rEin Datensatz mit diesem "
                           "Eintrag ist bereits vorhanden.\rBitte ändern Sie die Daten und speichern Sie erneut.",
                           QMessageBox::Ok);
        return;
    }
    DataListMessageDlg(QMessageBox::Critical, UserErrorText(error), QMessageBox::Ok);
}

void DataListTellDeleted(const QString& designation)
{
    ShowMessageBox(nullptr, "Von einem anderen Benutzer gelöscht",
                   "Die Adresse „" + designation.toHtmlEscaped() +
                       "“ wurde inzwischen von einem anderen Benutzer gelöscht.<br><br>Die Adressliste wird jetzt "
                       "aktualisiert.",
                   "W");
}

bool DataListLocateID(data::TDataSet& list, const QString& designation)
{
    // The row whose designation equals the text; failing that, the first
    // one that begins with it in any case.
    if (!list.Active() || list.IsEmpty())
        return false;
    data::TField* field = list.FieldByName("ID");
    const QString wanted = designation.toLower();
    data::TBookmark prefix;
    list.DisableControls();
    bool found = false;
    try {
        // The designation is the address table's primary key, unique under
        // the book's collation: the dataset finds the one row that can
        // equal the text (through the key's index where the list has it),
        // and it is taken when its text is the same. Otherwise (also when
        // the text cannot be searched for, e.g. longer than the column) the
        // walk below decides, as before.
        bool exact = false;
        try {
            exact = !designation.isEmpty() && list.Locate("ID", rtl::Variant(designation.toStdString()), {}) &&
                    QString::fromStdString(field->AsString()) == designation;
        } catch (const std::exception&) {
            exact = false;
        }
        if (exact) {
            list.EnableControls();
            return true;
        }
        for (list.First(); !list.Eof(); list.Next()) {
            const QString id = QString::fromStdString(field->AsString());
            if (id == designation) {
                found = true;
                break;
            }
            if (prefix.empty() && id.toLower().startsWith(wanted))
                prefix = list.GetBookmark();
        }
        if (!found && !prefix.empty()) {
            list.GotoBookmark(prefix);
            found = true;
        }
        if (!found)
            list.First();
    } catch (...) {
        list.EnableControls();
        throw;
    }
    list.EnableControls();
    return found;
}

bool ListFilterSet()
{
    const QString clause = FilterSQL.simplified();
    return !clause.isEmpty() && clause.compare("WHERE a.ID IS Not Null", Qt::CaseInsensitive) != 0;
}

void ClearListFilter()
{
    FilterSQL.clear();
    FilterBeschreibung.clear();
}

bool TdmData::RemoveAllMarks()
{
    QYDaten->Close();
    TQUELDAQuery& q = *Qy;
    q.Close();
    // Only the rows whose mark is not already cleared are written (a blank
    // mark is cleared too): every other address stays untouched.
    q.SetSQLText("Update Adressen SET M0=:Mark WHERE M0=True OR M0 IS NULL");
    q.ParamByName("Mark")->SetAsBoolean(false);
    // The statement alone would run in a transaction of its own and commit
    // (with its syncs) every few dozen of these wide rows, so that a crash
    // or an error between two commits left some marks set. In the caller's
    // transaction it commits nothing itself: one commit at the end.
    TQUELDADatabase& db = *database_;
    const bool own = !db.InTransaction();
    if (own) {
        rtl::TStringList tables;
        tables.Add("Adressen");
        db.StartTransaction(&tables);
    }
    try {
        bool stopped = false;
        {
            // Only the own transaction can be given up whole.
            TDataQueryProgress progress(q, "alle Markierungen entfernen", "Die Markierungen werden entfernt", own);
            try {
                q.ExecSQL();
            } catch (const std::exception&) {
                if (!progress.Cancelled())
                    throw;
            }
            stopped = progress.Cancelled();
        }
        q.Close();
        if (stopped) {
            db.Rollback();
            return false;
        }
        if (own)
            db.Commit(true);
    } catch (...) {
        q.Close();
        if (own && db.InTransaction())
            db.Rollback();
        throw;
    }
    return true;
}
