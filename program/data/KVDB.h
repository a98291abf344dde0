// The program's small database services: the stored scripts, distinct
// column values, the password probe of SQLite exchange files, and the login
// data of a network address book (the values the data module reads when it
// connects, their storage under "DB" and the dialog that edits them).
// UI thread only.
#pragma once

#include <QString>
#include <QStringList>

class TQUELDAQuery;

namespace ui {
class SQLiteConnection;
}

// The login values of the next connect; empty until the selection dialog or
// LoadServerLoginData sets them. Session type "R" is a network
// address book, anything else (usually "L") a local one; the name is the
// local sub-folder or the database name on the server.
extern QString LoginDBSessionTyp;
extern QString LoginDBServer;       // stored default "127.0.0.1"
extern int LoginDBServerPort;       // stored default 12005
extern QString LoginDBName;
extern QString LoginDBUser;
extern QString LoginDBPassword;
// The server's own key (its `encryption_password`): enciphers the login and
// every request of the session. Empty: the engine's built-in key, which a
// server takes from its own machine (loopback) only.
extern QString LoginDBServerKey;

// Clears the login values (unit shut-down).
void ClearLoginValues();

// Reads the stored login data (program ini section "DB" in the portable
// variant, else the user key's sub-key "DB") into the login values; the
// session type becomes "R". Name and user that are missing or cannot be
// decrypted take the given defaults.
void LoadServerLoginData(const QString& defaultDatabaseName, const QString& defaultUser);
// Writes the login values: server and port plain, name, user, password and
// the server's key packed under their passphrases as hexadecimal text.
void SaveServerLoginData();
// The server login dialog; true when it was saved (the login values then
// hold the typed data).
bool ShowServerLogin();

// The password of an SQLite exchange file: empty when it opens without one,
// else what the user types into the file password prompt, "***Cancel***"
// when cancelled. The typed password is not tried here.
QString GetSQLiteFilePassword(const QString& fileName);
// True when the connection lists a table of that name (any case).
bool ConnectionHasTable(const ui::SQLiteConnection& connection, const QString& tableName);

// Runs every statement of the stored script (resource type "DBDATA") in
// order on the data module's work query, or on the given query; the query
// is closed afterwards. A missing resource and the first failing statement
// raise to the caller.
void ExecuteSqlResource(const QString& name);
void ExecuteSqlResource(const QString& name, TQUELDAQuery& query);

// Fills `list` with the distinct non-empty values (all values with
// `allowEmpty`) of table.column in order; a first item other than
// "<kein Leerstring>" that the list lacks goes in front. Errors go to the
// caller.
bool LoadDistinctValues(const QString& table, const QString& column, QStringList& list,
                        const QString& firstItem, bool allowEmpty);
