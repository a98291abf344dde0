// Contact entries in table PKontakte.
#include "program/data/KVKontakte.h"

#include "engine/components/Query.h"
#include "platform/data/Fields.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"
#include "program/dialogs/fKVKontakt_Daten.h"

#include <exception>

namespace {

// Closes the work query when a contact routine ends, also by an exception.
struct TKVKontaktCloser {
    TQUELDAQuery& q;
    // Runs after the return value has been computed, so results may still be read from the query
    // in the return statement. Errors are swallowed because an exception leaving a destructor
    // would end the program.
    ~TKVKontaktCloser()
    {
        try {
            q.Close();
        } catch (...) {
        }
    }
};

} // namespace

void TKVKontakt::Clear()
{
    // -1 stands for "none" in the keys; FindContact uses the same value for a contact it did not
    // find.
    ID = -1;
    PID = -1;
    Kontaktart.clear();
    Kontaktdaten.clear();
    Standard = false;
    FPos = -1;
}

// Delivers the record in the global KVKontakt, which must exist, and returns whether it was
// filled. It is cleared first, so an unknown id does not leave the previous contact there.
bool LoadContact(std::int32_t id)
{
    KVKontakt->Clear();
    TQUELDAQuery& q = *dmData->Qy;
    // Declared outside the try block, so it closes the query after a handler has finished as well.
    TKVKontaktCloser closer{q};
    try {
        q.Close();
        KVQuerySetSQL(q, "SELECT * FROM PKontakte WHERE (ID=:ID)");
        KVQueryParam(q, "ID")->SetAsInteger(id);
        q.Open();
        // No such row is an ordinary outcome and is reported by false alone; a message appears
        // only for an error.
        if (q.IsEmpty())
            return false;
        TKVKontakt& k = *KVKontakt;
        k.ID = q.FieldByName("ID")->AsInteger();
        k.PID = q.FieldByName("PID")->AsInteger();
        k.Kontaktart = QString::fromStdString(q.FieldByName("Kontaktart")->AsString());
        k.Kontaktdaten = QString::fromStdString(q.FieldByName("Kontaktdaten")->AsString());
        k.Standard = q.FieldByName("S")->AsBoolean();
        k.FPos = q.FieldByName("FPos")->AsInteger();
        return true;
    } catch (const std::exception& e) {
        // The error may have come between two fields, so the part already copied is removed.
        KVKontakt->Clear();
        ui::ShowPlainMessage(UserErrorText(e));
        return false;
    }
}

// Looks for the contact data within one person's entries and returns the key of the first row
// found. The result is -1 both when there is no match and when the query failed, the latter with a
// message.
std::int32_t FindContact(std::int32_t pid, const QString& kontaktdaten)
{
    TQUELDAQuery& q = *dmData->Qy;
    TKVKontaktCloser closer{q};
    try {
        q.Close();
        KVQuerySetSQL(q, "SELECT ID FROM PKontakte\nWHERE (PID=:PID) AND (Kontaktdaten=:Kontaktdaten)");
        KVQueryParam(q, "PID")->SetAsInteger(pid);
        KVQueryParam(q, "Kontaktdaten")->SetAsString(kontaktdaten.toStdString());
        q.Open();
        return q.IsEmpty() ? -1 : q.FieldByName("ID")->AsInteger();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
        return -1;
    }
}

bool SaveContact(std::int32_t pid, const QString& kontaktart, const QString& kontaktdaten)
{
    // Must come first: FindContact uses the same work query and closes it on return, which would
    // destroy a statement already prepared here.
    const std::int32_t id = FindContact(pid, kontaktdaten);
    TQUELDAQuery& q = *dmData->Qy;
    TKVKontaktCloser closer{q};
    try {
        q.Close();
        // The contact data decides between the two statements. Saving "4711" for pid 7 the first
        // time inserts a row; saving it again with another Kontaktart updates that row. The
        // columns S and FPos are named in neither statement, so an update leaves them as they are.
        if (id < 0) {
            KVQuerySetSQL(q, "INSERT INTO PKontakte\n(PID, Kontaktart, Kontaktdaten)\n"
                             "VALUES (:PID, :Kontaktart, :Kontaktdaten)");
        } else {
            KVQuerySetSQL(q, "UPDATE PKontakte\nSET PID=:PID, Kontaktart=:Kontaktart, Kontaktdaten=:Kontaktdaten\n"
                             "WHERE ID=:ID");
            KVQueryParam(q, "ID")->SetAsInteger(id);
        }
        KVQueryParam(q, "PID")->SetAsInteger(pid);
        KVQueryParam(q, "Kontaktart")->SetAsString(kontaktart.toStdString());
        KVQueryParam(q, "Kontaktdaten")->SetAsString(kontaktdaten.toStdString());
        q.ExecSQL();
        // Read before the closer closes the query. Zero affected rows give false without a
        // message.
        return KVQueryRowsAffected(q) > 0;
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
        return false;
    }
}

// An id without a row is no error: nothing is deleted, no message appears and the result is false.
bool DeleteContact(std::int32_t id)
{
    TQUELDAQuery& q = *dmData->Qy;
    TKVKontaktCloser closer{q};
    try {
        q.Close();
        KVQuerySetSQL(q, "DELETE FROM PKontakte WHERE (ID=:ID)");
        KVQueryParam(q, "ID")->SetAsInteger(id);
        q.ExecSQL();
        return KVQueryRowsAffected(q) > 0;
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
        return false;
    }
}

void ShowContactDialog(QWidget* owner, std::int32_t id, std::int32_t pid)
{
    // The dialog exists only during this call, so Execute must have finished with it when it
    // returns.
    TfrmKVKontakt_Daten dialog(owner);
    dialog.Execute(id, pid);
}
