// Data module: the contact table filled from the addresses' own contact
// columns.
#include "program/data/Data.h"

#include "platform/data/Fields.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/data/KVKontakte.h"
#include "program/data/KVQuery.h"

#include <exception>

// Walks all of Adressen on the shared query QYAuswahl and passes each filled contact column to
// SaveContact, so whatever selection that query held before is gone afterwards.
int TdmData::DBKontaktabelleUpdate()
{
    TQUELDAQuery& q = *QYAuswahl;
    q.Close();
    KVQuerySetSQL(q, "SELECT * FROM Adressen");
    try {
        q.Open();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
        // -1 keeps a failed read apart from 0, the result for an empty table.
        return -1;
    }
    // Closes the shared query on the normal return and when a save throws; an exception leaving
    // the destructor would end the program, so it is swallowed.
    struct KontakteCloser {
        TQUELDAQuery& q;
        ~KontakteCloser()
        {
            try {
                q.Close();
            } catch (...) {
            }
        }
    } closer{q};
    // The columns in the order their entries are saved, with each kind.
    const std::pair<const char*, const char*> columns[] = {{"Telefon1", "Telefon"}, {"Telefon2", "Telefon"},
                                                           {"Telefon3", "Telefon"}, {"Fax", "Fax"},
                                                           {"EMail", "E-Mail"},     {"Internet", "Internet"}};
    int count = 0;
    while (!q.Eof()) {
        const std::int32_t aid = q.FieldByName(DataField_ID.toStdString())->AsInteger();
        try {
            for (const auto& [column, kind] : columns) {
                const QString value = QString::fromStdString(q.FieldByName(column)->AsString());
                // An address with only Telefon1 and EMail filled gives two saves but adds one to
                // the count.
                if (!value.isEmpty())
                    SaveContact(aid, kind, value);
            }
        } catch (...) {
            q.Next();
            throw;
        }
        ++count;
        q.Next();
    }
    return count;
}
