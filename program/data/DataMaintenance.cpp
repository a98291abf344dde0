// Data module: the address list, repair with the schema upgrade batches,
// optimisation.
#include "program/data/Data.h"

#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Sound.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/data/DataProgress.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace {

// True when table Dokumente exists and its column PID holds text (the
// layout before the documents were linked by number).
bool DataDokumentePIDIsText(TQUELDASession& session, const std::string& database)
{
    TQUELDATable table;
    table.SetSessionName(session.SessionName());
    table.SetDatabaseName(database);
    table.SetTableName("Dokumente");
    if (!table.Exists())
        return false;
    table.Open();   // the table's field definitions come with the open table
    const int index = table.TableFieldDefs().IndexOf("PID");
    const data::TFieldType type = index < 0 ? data::ftUnknown : table.TableFieldDefs().Items(index)->DataType();
    table.Close();
    return type == data::ftString || type == data::ftFixedChar || type == data::ftWideString ||
           type == data::ftMemo;
}

// The database the maintenance works on: the given address-book folder of a
// local session, the connected server database of a network one (its name
// is TKVProg::FDataBase), the connected database when no folder is given or
// the folder is the connected one (so the work query stays on the data
// module's database). The work query is closed and bound to it.
std::string DataMaintenanceBind(TdmData& module, const QString& book)
{
    std::string name = module.DataBase()->DatabaseName();
    const QString connected = QString::fromStdString(module.DataBase()->Directory());
    if (module.GetSessionTyp() != "R" && !book.isEmpty() &&
        QDir::cleanPath(book) != QDir::cleanPath(connected))
        name = book.toStdString();
    module.Qy->Close();
    module.Qy->SetDatabaseName(name);
    return name;
}

QStringList DataMaintenanceTables(TdmData& module, const std::string& database)
{
    rtl::TStringList names;
    module.Session()->GetTableNames(database, names);
    QStringList out;
    for (const std::string& n : names.Lines())
        out << QString::fromStdString(n);
    return out;
}

// Records with emptied fields named one by one in the repair's account.
constexpr std::size_t DataRepairNamedRecords = 20;

// The German account of one table's repair, empty when every record was
// kept as it was.
QString DataRepairAccount(const QString& table, const TQUELDARepairReport& report)
{
    if (report.Rebuilt == 0 && report.Lost == 0 && report.EmptiedRecords.empty())
        return {};
    QString text = QString::fromUtf8("<b>Tabelle „") + table.toHtmlEscaped() + QString::fromUtf8("“</b>: ") +
                   QString::number(report.Records) + " Datensätze, davon " + QString::number(report.Kept) +
                   " unverändert übernommen, " + QString::number(report.Rebuilt) + " wiederhergestellt, " +
                   QString::number(report.Lost) + " nicht zu retten.";
    if (!report.EmptiedRecords.empty()) {
        // By the primary key: an address by its designation, so the user
        // knows which addresses to look at.
        const bool addresses = table.compare("Adressen", Qt::CaseInsensitive) == 0;
        text += addresses ? "<br>Beschädigte Felder wurden bei diesen Adressen geleert:"
                          : "<br>Beschädigte Felder wurden bei diesen Datensätzen geleert:";
        const std::size_t shown = std::min<std::size_t>(report.EmptiedRecords.size(), DataRepairNamedRecords);
        for (std::size_t i = 0; i < shown; ++i) {
            const TQUELDARepairEmptiedRecord& r = report.EmptiedRecords[i];
            const QString key = QString::fromStdString(rtl::Win1252ToUtf8(r.Key));
            QStringList fields;
            for (const std::string& f : r.Fields)
                fields << QString::fromStdString(rtl::Win1252ToUtf8(f));
            text += "<br>- " +
                    (key.isEmpty() ? "Datensatz " + QString::number(r.ID)
                                   : (addresses ? QString("Adresse ") : QString()) + QString::fromUtf8("„") +
                                         key.toHtmlEscaped() + QString::fromUtf8("“")) +
                    " (" + fields.join(", ").toHtmlEscaped() + ")";
        }
        if (report.EmptiedRecords.size() > shown)
            text += "<br>und " + QString::number(report.EmptiedRecords.size() - shown) + " weitere";
    }
    if (report.Lost > 0) {
        text += "<br>Nicht zu retten:";
        for (const TQUELDARepairLostRecord& lost : report.LostRecords) {
            const QString key = QString::fromStdString(rtl::Win1252ToUtf8(lost.Key));
            text += "<br>- Datensatz " + QString::number(lost.ID) +
                    (key.isEmpty() ? QString() : QString::fromUtf8(" („") + key.toHtmlEscaped() + QString::fromUtf8("“)"));
        }
        text += QString::fromUtf8("<br>Die Daten dieser Datensätze stehen in der Datei „") +
                QString::fromStdString(rtl::Win1252ToUtf8(report.LostFile)).toHtmlEscaped() + QString::fromUtf8("“.");
    }
    return text;
}

} // namespace

void ShowRepairFailures(QWidget* owner, const QString& book, QStringList failures)
{
    failures.removeDuplicates();
    QString list;
    for (const QString& failure : failures)
        list += "<br>- " + failure.toHtmlEscaped();
    ShowMessageBox(owner, "Datenbankreparatur nicht abgeschlossen",
                   "<b>Datenbank: " + book.toHtmlEscaped() + "</b><br><br>" +
                       "Die Datenbank konnte nicht vollständig repariert werden:<br>" + list + "<br><br>" +
                       "Beheben Sie die genannte Ursache und starten Sie die Reparaturfunktion anschließend erneut.",
                   "W", "signal");
}

bool TdmData::DataSelect(const QString& work, bool cancellable)
{
    // Opening the list would connect a closed book again, without its
    // name, login or start-up.
    if (!database_->Connected())
        return false;
    const QString sql = DataListStatement();
    ui::ShowHourGlass();
    try {
        QYDaten->Close();
        KVQuerySetSQL(*QYDaten, sql);
        TDataQueryProgress progress(*QYDaten, "Adressliste", work.isEmpty() ? "Die Adressliste wird gelesen" : work,
                                    cancellable);
        try {
            QYDaten->Open();
        } catch (const std::exception&) {
            if (!progress.Cancelled())
                throw;
        }
        if (progress.Cancelled()) {
            // Stopped by the user: no list of the rows read so far.
            QYDaten->Close();
            ui::ResetCursor();
            return false;
        }
        ui::ResetCursor();
    } catch (const std::exception& e) {
        ui::ResetCursor();
        // A lost server: once connected again, the list asked for.
        if (ConnectionLost(e)) {
            if (KVProg->DBOpen)
                DataSelect();
            return true;
        }
        // Damage goes to the caller: opening a book offers the repair.
        if (const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&e);
            engine != nullptr && EngineDamageError(engine->ErrorCode()))
            throw;
        ui::ShowPlainMessage(UserErrorText(e));
        FilterSQL.clear();
        KVProg->DBIndex.clear();
    }
    return true;
}

QStringList TdmData::DatabaseTables()
{
    return DataMaintenanceTables(*this, database_->DatabaseName());
}

bool TdmData::DBRepair(const QString& database, QStringList* failures)
{
    // Each failure is shown at once and kept for the caller's account.
    const auto failed = [failures](const QString& text) {
        ui::ShowPlainMessage(text);
        if (failures)
            failures->append(text);
        return false;
    };
    DBConnect();
    if (!database_->Connected())
        return failed("Bitte zunächst Datenbank öffnen.");
    // The work query stays bound to the book until the next DBConnect.
    const std::string book = DataMaintenanceBind(*this, database);
    bool complete = true;
    // Each table through a table component, whose repair accounts for every
    // record: what it rebuilt or could not keep is told.
    QStringList accounts;
    for (const QString& table : DataMaintenanceTables(*this, book)) {
        try {
            TQUELDATable t;
            t.SetSessionName(session_->SessionName());
            t.SetDatabaseName(book);
            t.SetTableName(table.toStdString());
            if (!t.Exists())
                continue;
            t.RepairTable(true);
            const QString account = DataRepairAccount(table, t.LastRepairReport());
            if (!account.isEmpty())
                accounts << account;
        } catch (const std::exception& e) {
            // What is wrong, and with which file: the engine's message in
            // German names it.
            complete = failed("Datenbanktabelle " + table + " kann nicht repariert werden: " + UserErrorText(e));
        }
    }
    if (!accounts.isEmpty()) {
        KVProg->HideWaitInfo();
        ShowMessageBox(nullptr, "Datenbankreparatur", accounts.join("<br><br>"), "W");
    }
    struct { const char* label; const char* batch; } order[] = {
        {"R1", "R1"}, {"R1a", "R1a"}, {"R2", "R2"}, {"R2", "R2V"}, {"R4", "R4"}, {"R5", "R5"}, {"R6", "R6"},
    };
    for (const auto& step : order) {
        if (QString(step.batch) == "R1" &&
            (GetSessionTyp() == "R" || !DataDokumentePIDIsText(*session_, book)))
            continue;
        try {
            KVQueryRun(*Qy, DataUpgradeBatch(step.batch).join("\n"));
        } catch (const std::exception& e) {
            complete = failed(QString("Fehler ") + step.label + ": " + UserErrorText(e));
        }
    }
    PlaySoundResource("signal", false);
    return complete;
}

void TdmData::DBOptimize(const QString& database)
{
    DBConnect();
    if (!database_->Connected()) {
        ui::ShowPlainMessage("Bitte zunächst Datenbank öffnen.");
        return;
    }
    const std::string book = DataMaintenanceBind(*this, database);
    for (const QString& table : DataMaintenanceTables(*this, book))
        KVQueryRun(*Qy, "OPTIMIZE TABLE IF EXISTS " + table + " NOBACKUP;");
    PlaySoundResource("signal", false);
}
