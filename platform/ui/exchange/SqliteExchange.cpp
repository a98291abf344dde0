// SQLite exchange databases: connection, statements, date and Boolean forms.
#include "platform/ui/exchange/SqliteExchange.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

#ifndef SQLITE_HAS_CODEC
// Set ahead of the include so that it is in effect while sqlite3.h is read; a value given by the
// build is kept.
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlite3.h>

namespace ui {

// An existing file is opened in place with Open, while a new one goes through CreateReplacing,
// statements and Finish. Destroying the object before Finish drops the new file and leaves the
// target as it was.
SqliteExchange::~SqliteExchange()
{
    Abandon();
}

bool SqliteExchange::Open(const QString& file)
{
    Abandon();
    Database = file;
    NameAsGiven = false;
    EncryptionKey.clear();
    ForceCreateDatabase = false;
    return Connect();
}

// Builds a new database in a temporary file beside the target, which Finish later moves into
// place. Any earlier connection or unfinished file is abandoned first.
bool SqliteExchange::CreateReplacing(const QString& target)
{
    Abandon();
    if (!CreateTemporaryBeside(target, &temporary_, &LastError))
        return false;
    target_ = target;
    // SQLite opens the file made for it through that file's descriptor, not
    // by its name: someone who may write the folder could put a link in its
    // place before SQLite opens it.
    const QString made = "/proc/self/fd/" + QString::number(temporary_.descriptor);
    // Where /proc is not available the temporary path is used instead. With the descriptor path,
    // the descriptor has to stay open for as long as the connection does.
    NameAsGiven = QFileInfo::exists(made);
    Database = NameAsGiven ? made : temporary_.path;
    EncryptionKey.clear();
    ForceCreateDatabase = true;
    // The file counts only once renamed, and Finish syncs it then: no
    // journal on disk and no syncs while it is written.
    if (!Connect() || !Execute("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;")) {
        // The reason is saved across Abandon, whose clean-up runs through Disconnect and could
        // change LastError.
        const QString why = LastError;
        Abandon();
        LastError = why;
        return false;
    }
    return true;
}

bool SqliteExchange::Finish()
{
    // Only a database begun with CreateReplacing can be finished; after a plain Open there is no
    // temporary file and the result is false.
    if (!temporary_.IsOpen())
        return false;
    // SQLite must let go of the file before it is synced and renamed, so that nothing is written
    // to it afterwards. Queries on this connection should be destroyed before this point, since
    // their statements belong to it.
    Disconnect();
    return CommitReplacement(&temporary_, target_, &LastError);
}

void SqliteExchange::Abandon()
{
    // Disconnecting comes first because the database may have been opened through the descriptor
    // that DiscardTemporary closes.
    Disconnect();
    DiscardTemporary(&temporary_);
}

bool SqliteExchange::HasTable(const QString& table) const
{
    for (const QString& name : TableNames())
        if (name.compare(table, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// An unknown table gives an empty list, as does a missing connection or a failed prepare, so the
// result alone does not tell these apart.
QStringList SqliteExchange::ColumnNames(const QString& table) const
{
    QStringList names;
    if (!Handle())
        return names;
    sqlite3_stmt* stmt = nullptr;
    QString quoted = table;
    // The name is part of the SQL text and cannot be bound as a parameter here. Doubling its
    // quotes keeps it one identifier: a"b becomes "a""b".
    quoted.replace('"', "\"\"");
    const QByteArray sql = ("PRAGMA table_info(\"" + quoted + "\")").toUtf8();
    if (sqlite3_prepare_v2(Handle(), sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return names;
    // Column 1 of a table_info row is the column's name; column 0 is its position.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    return names;
}

// Compiles the first statement in `sql`; text after it is not run. On failure `stmt_` stays null,
// which the other methods check, so a caller may go on and read LastError later.
SqliteQuery::SqliteQuery(SqliteExchange& connection, const QString& sql) : connection_(connection)
{
    if (!connection.Handle()) {
        LastError = "Keine Verbindung zur Datei";
        return;
    }
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(connection.Handle(), text.constData(), int(text.size()), &stmt_, nullptr) != SQLITE_OK) {
        LastError = QString::fromUtf8(sqlite3_errmsg(connection.Handle()));
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

SqliteQuery::~SqliteQuery()
{
    sqlite3_finalize(stmt_);
}

bool SqliteQuery::Bind(const QString& name, const QVariant& value)
{
    if (!stmt_)
        return false;
    // "id" and ":id" both find the parameter :id. SQLite numbers parameters from 1 and answers 0
    // for an unknown name.
    const QString key = name.startsWith(':') ? name : ':' + name;
    const int position = sqlite3_bind_parameter_index(stmt_, key.toUtf8().constData());
    if (position <= 0) {
        LastError = "Unbekannter Parameter " + name;
        return false;
    }
    return Bind(position, value);
}

// Positions start at 1. A statement that has been stepped with Next must be Reset before it is
// bound again; Exec does that itself. Bindings survive a reset, so only the changed ones need
// setting.
bool SqliteQuery::Bind(int position, const QVariant& value)
{
    if (!stmt_)
        return false;
    int rc;
    if (value.isNull() || !value.isValid()) {
        rc = sqlite3_bind_null(stmt_, position);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(stmt_, position, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(stmt_, position, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt_, position, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the local
            // array is gone before the statement runs. The text binding below relies on the same.
            rc = sqlite3_bind_blob64(stmt_, position, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        // Types without a case above are stored as text. Dates take the ISO form, which also sorts
        // by time and which SqliteDateTime reads back.
        default: {
            QString text;
            if (value.typeId() == QMetaType::QDate) {
                text = value.toDate().toString("yyyy-MM-dd");
            } else if (value.typeId() == QMetaType::QDateTime) {
                const QDateTime at = value.toDateTime();
                // Midnight is written as a plain date: 01.03.2024 00:00 becomes "2024-03-01",
                // while 13:05 that day becomes "2024-03-01 13:05:00". Fractions of a second are
                // not kept.
                text = at.time() == QTime(0, 0) ? at.date().toString("yyyy-MM-dd")
                                                : at.toString("yyyy-MM-dd HH:mm:ss");
            } else {
                text = value.toString();
            }
            const QByteArray utf8 = text.toUtf8();
            rc = sqlite3_bind_text64(stmt_, position, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        }
    }
    if (rc != SQLITE_OK) {
        LastError = QString::fromUtf8(sqlite3_errmsg(connection_.Handle()));
        return false;
    }
    return true;
}

bool SqliteQuery::Exec()
{
    if (!stmt_)
        return false;
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    // Resetting here leaves the statement ready for new bindings and another run. After a failed
    // step the reset reports the same error again, so the message read below still belongs to it.
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) {
        LastError = QString::fromUtf8(sqlite3_errmsg(connection_.Handle()));
        return false;
    }
    return true;
}

// False means the end of the rows or an error, and only an error writes LastError. To read the
// rows again, call Reset first.
bool SqliteQuery::Next()
{
    if (!stmt_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        LastError = QString::fromUtf8(sqlite3_errmsg(connection_.Handle()));
    return false;
}

void SqliteQuery::Reset()
{
    if (stmt_)
        sqlite3_reset(stmt_);
}

int SqliteQuery::ColumnCount() const
{
    return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

QString SqliteQuery::ColumnName(int column) const
{
    return stmt_ ? QString::fromUtf8(sqlite3_column_name(stmt_, column)) : QString();
}

// The first match wins when a result has two columns of the same name. The -1 for an unknown name
// may go straight to Value, which returns null for it.
int SqliteQuery::ColumnIndex(const QString& name) const
{
    for (int i = 0; i < ColumnCount(); ++i)
        if (ColumnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant SqliteQuery::Value(int column) const
{
    if (!stmt_ || column < 0 || column >= ColumnCount())
        return {};
    // The type is that of this row's value, not of the column: SQLite may hold an integer in one
    // row and text in the next. NULL falls to the default.
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt_, column));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column)),
                                          sqlite3_column_bytes(stmt_, column)));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt_, column);
        return QVariant(QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, column)));
    }
    default:
        return {};
    }
}

QVariant SqliteQuery::Value(const QString& name) const
{
    return Value(ColumnIndex(name));
}

QString SqliteQuery::DeclaredType(int column) const
{
    // SQLite knows a declared type only for a column taken directly from a table; an expression
    // such as count(*) gives none, hence the empty string.
    const char* type = stmt_ ? sqlite3_column_decltype(stmt_, column) : nullptr;
    return type ? QString::fromUtf8(type).toUpper() : QString();
}

// Converts by the declared type, which must match a whole name; with any other declaration the
// stored value is returned as it is. A stored value that cannot be read as its declared type
// becomes null.
QVariant SqliteQuery::TypedValue(int column) const
{
    const QVariant stored = Value(column);
    if (stored.isNull())
        return stored;
    const QString type = DeclaredType(column);
    if (type == "DATE") {
        const QDate date = SqliteDate(stored);
        return date.isValid() ? QVariant(date) : QVariant();
    }
    if (type == "DATETIME" || type == "TIMESTAMP") {
        const QDateTime at = SqliteDateTime(stored);
        return at.isValid() ? QVariant(at) : QVariant();
    }
    if (type == "BOOLEAN" || type == "BOOL")
        return SqliteBool(stored);
    return stored;
}

// Accepts numbers in three scales and text in two date forms, and returns an invalid QDateTime for
// the rest. UTC is used throughout only to carry the clock time unchanged, without shifts for
// summer time.
QDateTime SqliteDateTime(const QVariant& stored)
{
    if (stored.isNull())
        return {};
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    if (stored.typeId() == QMetaType::LongLong || stored.typeId() == QMetaType::Double) {
        const double v = stored.toDouble();
        if (!std::isfinite(v))
            return {};
        double days;
        // The size of the number picks the scale. Midnight on 01.01.2024 may arrive as 45292 days,
        // as Julian day 2460310.5 (less 2415018.5 is 45292) or as 1704067200 seconds (19723 days
        // plus 25569 is 45292). Numbers at or below -1e6 reach the Julian branch and fail the
        // range check.
        if (std::fabs(v) < 1e6)
            days = v;   // days since 30.12.1899
        else if (v < 1e8)
            days = v - 2415018.5;   // Julian day number
        else
            days = v / 86400.0 + 25569.0;   // Unix seconds
        // Day -693593 is 1 January of year 1, and 2958465 is 31 December 9999. The check also
        // keeps the product below well inside 64 bits.
        if (days < -693593 || days > 2958466)
            return {};
        // Rounding to whole milliseconds absorbs the binary error of fractional days; 45292.5
        // gives exactly 12:00.
        const qint64 msecs = qint64(std::llround(days * 86400000.0));
        return zero.addMSecs(msecs);
    }
    const QString text = stored.toString().trimmed();
    if (text.isEmpty())
        return {};
    // A date, then optionally a time after " " or "T" (a trailing "Z" or
    // zone offset is dropped: exchange dates carry no zone).
    QString datePart = text.left(10);
    // "2024-03-01T13:05:00+02:00" leaves "13:05:00" here once the T and the offset are gone; the
    // clock time is kept, not converted.
    QString timePart = text.mid(10).trimmed();
    if (timePart.startsWith('T'))
        timePart.remove(0, 1);
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d:?\\d\\d)$"));
    timePart.remove(zone);
    QDate date = QDate::fromString(datePart, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        date = QDate::fromString(datePart, QStringLiteral("dd.MM.yyyy"));
    if (date.isValid()) {
        QTime time(0, 0);
        if (!timePart.isEmpty()) {
            for (const char* form : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
                time = QTime::fromString(timePart, QString::fromLatin1(form));
                if (time.isValid())
                    break;
            }
            // An unreadable time makes the whole value invalid, so that it does not pass for
            // midnight.
            if (!time.isValid())
                return {};
        }
        return QDateTime(date, time, Qt::UTC);
    }
    bool ok = false;
    // Text that is no date may be a number, such as "45292.5". It is passed on as a double and so
    // takes the numeric branch, which means this recursion goes one level deep.
    const double number = text.toDouble(&ok);
    return ok ? SqliteDateTime(QVariant(number)) : QDateTime();
}

// An unreadable value gives an invalid QDate, since that is the date of an invalid QDateTime.
QDate SqliteDate(const QVariant& stored)
{
    return SqliteDateTime(stored).date();
}

// Any number other than zero is true, including -1. Text is compared without regard to case and
// surrounding blanks, in English and German forms; an unknown word gives null, so callers can tell
// it from false.
QVariant SqliteBool(const QVariant& stored)
{
    if (stored.isNull())
        return {};
    if (stored.typeId() == QMetaType::LongLong || stored.typeId() == QMetaType::Double)
        return QVariant(stored.toDouble() != 0);
    const QString text = stored.toString().trimmed().toUpper();
    if (text == "1" || text == "TRUE" || text == "T" || text == "Y" || text == "YES" || text == "J" || text == "JA")
        return QVariant(true);
    if (text == "0" || text == "FALSE" || text == "F" || text == "N" || text == "NO" || text == "NEIN")
        return QVariant(false);
    return {};
}

} // namespace ui
