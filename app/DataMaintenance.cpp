// Data module: the address list, repair with the schema upgrade batches,
// optimisation.
#include "app/Data.h"

#include "app/KVDB.h"
#include "app/KVMessages.h"
#include "app/KVProg.h"
#include "app/KVQuery.h"
#include "app/KVSystem.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/PlainMessage.h"
#include "platform/ui/Sound.h"

#include <QStringList>

namespace {

// True when table Dokumente exists and its column PID holds text (the
// layout before the documents were linked by number).
bool DataDokumentePIDIsText(TQUELDASession& session, const std::string& database)
{
    TQUELDATable table;
    table.SetSessionName(session.SessionName());
    table.SetDatabaseName(database);
    table.SetTableName("Dokumente");
    // A missing table answers false here, before Open is tried on it.
    if (!table.Exists())
        return false;
    table.Open();   // the table's field definitions come with the open table
    // A negative index means there is no PID column. The type then becomes ftUnknown, which
    // matches none of the text types below, so the answer is false as well.
    const int index = table.TableFieldDefs().IndexOf("PID");
    const data::TFieldType type = index < 0 ? data::ftUnknown : table.TableFieldDefs().Items(index)->DataType();
    table.Close();
    return type == data::ftString || type == data::ftFixedChar || type == data::ftWideString ||
           type == data::ftMemo;
}

} // namespace

void TdmData::DataSelect()
{
    const QString sql = DataListStatement();
    ui::ShowHourGlass();
    try {
        QYDaten->Close();
        KVQuerySetSQL(*QYDaten, sql);
        QYDaten->Open();
        ui::ResetCursor();
    } catch (const std::exception& e) {
        // The cursor goes back to normal before the message, so the dialog does not appear under
        // an hourglass. Filter and sort key are dropped so that a statement that failed because of
        // them is not kept for the next call.
        ui::ResetCursor();
        ui::ShowPlainMessage(QString::fromUtf8(e.what()));
        FilterSQL.clear();
        KVProg->DBIndex.clear();
    }
}

// Returns its own list of names, so the loops in DBRepair and DBOptimize do not depend on the
// session's table list while their statements run.
QStringList TdmData::DatabaseTables()
{
    rtl::TStringList names;
    session_->GetTableNames(database_->DatabaseName(), names);
    QStringList out;
    for (const std::string& n : names.Lines())
        out << QString::fromStdString(n);
    return out;
}

// Works in two passes: every table is rebuilt first, then the upgrade batches run in the order of
// the array. A failure in either pass is shown and the work goes on with the next table or batch.
void TdmData::DBRepair(const QString&)
{
    DBConnect();
    if (!database_->Connected()) {
        ui::ShowPlainMessage("Bitte zunächst Datenbank öffnen.");
        return;
    }
    // The work query runs on the connected database: the address book's
    // folder, or the server's database of that name.
    Qy->Close();
    for (const QString& table : DatabaseTables()) {
        try {
            KVQueryRun(*Qy, "REPAIR TABLE IF EXISTS " + table + " FORCEINDEXREBUILD;");
        } catch (const std::exception&) {
            ui::ShowPlainMessage("Datenbanktabelle " + table + " kann nicht repariert werden");
        }
    }
    // The label appears in the error message, the batch name selects the script. They differ for
    // R2V, whose failure is reported as "Fehler R2".
    struct { const char* label; const char* batch; } order[] = {
        {"R1", "R1"}, {"R1a", "R1a"}, {"R2", "R2"}, {"R2", "R2V"}, {"R4", "R4"}, {"R5", "R5"}, {"R6", "R6"},
    };
    for (const auto& step : order) {
        // R1 runs only on a session that is not "R" and whose Dokumente.PID is still text. For "R"
        // the test stops at the first condition, so the table is not opened. Example: a numeric
        // PID, or no table Dokumente at all, skips R1 and goes on with R1a.
        if (QString(step.batch) == "R1" &&
            (GetSessionTyp() == "R" || !DataDokumentePIDIsText(*session_, database_->DatabaseName())))
            continue;
        try {
            KVQueryRun(*Qy, DataUpgradeBatch(step.batch).join("\n"));
        } catch (const std::exception& e) {
            ui::ShowPlainMessage(QString("Fehler ") + step.label + ": " + QString::fromUtf8(e.what()));
        }
    }
    PlaySoundResource("signal", false);
}

// Exceptions are not caught per table as in DBRepair: the first one ends the loop and reaches the
// caller, and the signal is not played.
void TdmData::DBOptimize(const QString&)
{
    DBConnect();
    if (!database_->Connected()) {
        ui::ShowPlainMessage("Bitte zunächst Datenbank öffnen.");
        return;
    }
    Qy->Close();
    for (const QString& table : DatabaseTables())
        KVQueryRun(*Qy, "OPTIMIZE TABLE IF EXISTS " + table + " NOBACKUP;");
    PlaySoundResource("signal", false);
}
