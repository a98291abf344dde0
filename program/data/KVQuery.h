// The few calls the program makes on an engine query, in one place: a
// change of the query's interface touches this file only. Texts are UTF-8.
#pragma once

#include "engine/components/Query.h"
#include "platform/data/Fields.h"
#include "platform/data/Params.h"

#include <QString>

#include <cstdint>
#include <string>

// The statement text (lines split at line breaks); setting it closes the
// query and rebuilds its parameters.
inline void KVQuerySetSQL(TQUELDAQuery& q, const QString& text)
{
    q.SetSQLText(text.toStdString());
}

// The parameter of that name; "Parameter '<name>' nicht gefunden" when the
// text has none.
inline data::TParam* KVQueryParam(TQUELDAQuery& q, const QString& name)
{
    return q.ParamByName(name.toStdString());
}

// Rows the statements of the last run changed.
inline std::int32_t KVQueryRowsAffected(const TQUELDAQuery& q)
{
    return q.RowsAffected();
}

// Closes the query, sets the text, runs every statement of it and closes
// the query again, also when a statement fails.
inline void KVQueryRun(TQUELDAQuery& q, const QString& text)
{
    q.Close();
    KVQuerySetSQL(q, text);
    try {
        q.ExecSQL();
    } catch (...) {
        q.Close();
        throw;
    }
    q.Close();
}

// The key the last insert of this session into `table` (a table with an
// AUTOINC column) produced, read on `q`, which is closed afterwards; -1
// when none comes back. Read inside the insert's transaction it is that
// insert's own key.
inline std::int32_t KVQueryLastInsertKey(TQUELDAQuery& q, const QString& table)
{
    q.Close();
    KVQuerySetSQL(q, "SELECT LASTAUTOINC('" + table + "') AS LID FROM " + table);
    std::int32_t key = -1;
    try {
        q.Open();
        if (!q.IsEmpty())
            key = q.FieldByName("LID")->AsInteger();
    } catch (...) {
        q.Close();
        throw;
    }
    q.Close();
    return key;
}

// The bytes of a BLOB or memo field as stored (empty for NULL).
inline std::string KVFieldBytes(const data::TField* field)
{
    return field->IsNull() ? std::string() : field->AsAnsiString();
}
