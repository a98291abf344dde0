// SQLite exchange databases (address and text-module exchange): a plain,
// unencrypted file over SQLCipher with prepared statements. Values go in and
// out as QVariant: dates are stored as text "yyyy-mm-dd" (with " hh:mm:ss"
// when they carry a time), Booleans as 0 and 1; the readers also take the
// other forms SQLite programs write (see docs/exchange-files.md). A new file
// is built under a temporary name and replaces its target only when
// finished.
#pragma once

#include "platform/ui/exchange/ReplacingFile.h"
#include "platform/ui/files/SQLiteConnection.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QVariant>

struct sqlite3_stmt;

namespace ui {

class SqliteExchange : public SQLiteConnection {
public:
    SqliteExchange() = default;
    ~SqliteExchange();

    // Opens an existing file without a key; false and LastError when it is
    // missing, no database or encrypted.
    bool Open(const QString& file);
    // Starts a new, empty file that replaces `target` on Finish(); false and
    // LastError when the temporary file cannot be made.
    bool CreateReplacing(const QString& target);
    // Disconnects and renames the new file over its target; false and
    // LastError when that fails (the target is then as it was).
    bool Finish();
    // Disconnects and drops a file started by CreateReplacing.
    void Abandon();

    bool Begin() { return Execute("BEGIN"); }
    bool Commit() { return Execute("COMMIT"); }
    bool Rollback() { return Execute("ROLLBACK"); }
    // Table and column names, compared without regard to case.
    bool HasTable(const QString& table) const;
    QStringList ColumnNames(const QString& table) const;

private:
    QString target_;
    TemporaryBeside temporary_;   // the file as created, until Finish or Abandon
};

// One prepared statement. Parameters are named (":Name") or positional
// (from 1); Bind takes a null QVariant as NULL, bool as 0/1, integers,
// doubles, QDate/QDateTime as text, QByteArray as BLOB and everything else as
// text.
class SqliteQuery {
public:
    SqliteQuery(SqliteExchange& connection, const QString& sql);
    ~SqliteQuery();
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;

    bool Prepared() const { return stmt_ != nullptr; }
    QString LastError;

    bool Bind(const QString& name, const QVariant& value);
    bool Bind(int position, const QVariant& value);
    // Runs a statement without rows (and resets it for the next binding);
    // false and LastError on an error.
    bool Exec();
    // Steps to the next result row; false at the end or on an error (then
    // LastError is set).
    bool Next();
    void Reset();

    int ColumnCount() const;
    QString ColumnName(int column) const;
    // Index of a result column, compared without regard to case; -1 when absent.
    int ColumnIndex(const QString& name) const;
    bool HasColumn(const QString& name) const { return ColumnIndex(name) >= 0; }
    // The stored value: null, qlonglong, double, QString or QByteArray.
    QVariant Value(int column) const;
    QVariant Value(const QString& name) const;
    // The value read back as what the column declares: DATE, DATETIME and
    // TIMESTAMP give QDate/QDateTime, BOOLEAN bool, other columns as Value().
    QVariant TypedValue(int column) const;
    QString DeclaredType(int column) const;

private:
    SqliteExchange& connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Readers of the date and Boolean forms SQLite programs write: text
// "yyyy-mm-dd" (optionally with a time after " " or "T"), "dd.mm.yyyy",
// and numbers (days since 30.12.1899 below 1,000,000, Julian day numbers
// below 100,000,000, Unix seconds above). Invalid input gives a null value.
QDateTime SqliteDateTime(const QVariant& stored);
QDate SqliteDate(const QVariant& stored);
// 0/1, "true"/"false", "T"/"F", "Y"/"N", "J"/"N" (any case); null for others.
QVariant SqliteBool(const QVariant& stored);

} // namespace ui
