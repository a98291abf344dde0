// SQLite exchange files over SQLCipher.
#include "platform/ui/files/SQLiteConnection.h"

#include <QFile>

#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1   // declares sqlite3_key
#endif
#include <sqlite3.h>

#include <cstring>

namespace ui {

namespace {

// The system's default VFS, but with a file's full name taken as given (an
// absolute one) instead of resolved through its links.
int SQLiteNameAsGiven(sqlite3_vfs*, const char* name, int size, char* out)
{
    const std::size_t length = name ? std::strlen(name) : 0;
    if (length == 0 || name[0] != '/' || length >= std::size_t(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

const char* SQLiteNameAsGivenVfs()
{
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs made = *sqlite3_vfs_find(nullptr);
        made.pNext = nullptr;
        made.zName = "kvx-name-as-given";
        made.xFullPathname = SQLiteNameAsGiven;
        return made;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    return registered ? vfs.zName : nullptr;
}

} // namespace

SQLiteConnection::~SQLiteConnection()
{
    Disconnect();
}

bool SQLiteConnection::Connect()
{
    Disconnect();
    LastError.clear();
    const int flags = SQLITE_OPEN_READWRITE | (ForceCreateDatabase ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = nullptr;
    QByteArray name = QFile::encodeName(Database);
    bool asGiven = NameAsGiven;
    if (!NameAsGiven && !ForceCreateDatabase) {
        // A file someone else may have put under the name (an exchange
        // folder others write): checked before SQLite touches it, and
        // opened by SQLite as the file checked.
        checked_ = OpenCheckedFile(Database, WholeFileKind::Exchange);
        if (!checked_.IsOpen()) {
            LastError = checked_.ErrorText(Database);
            checked_ = CheckedFile();
            return false;
        }
        const QByteArray opened = checked_.OpenedName();
        if (!opened.isEmpty()) {
            name = opened;
            asGiven = true;
        }
    }
    const char* vfs = asGiven ? SQLiteNameAsGivenVfs() : nullptr;
    int rc = asGiven && !vfs ? SQLITE_CANTOPEN : sqlite3_open_v2(name.constData(), &db, flags, vfs);
    if (rc == SQLITE_OK && !EncryptionKey.isEmpty()) {
        const QByteArray key = EncryptionKey.toUtf8();
        rc = sqlite3_key(db, key.constData(), int(key.size()));
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    // A file opened by the name of the checked descriptor has no folder for
    // a journal beside it: a change made through it (the program only
    // reads such files) keeps its journal in memory.
    if (rc == SQLITE_OK && asGiven && !NameAsGiven)
        rc = sqlite3_exec(db, "PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        LastError = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        checked_ = CheckedFile();
        return false;
    }
    db_ = db;
    return true;
}

void SQLiteConnection::Disconnect()
{
    // A statement still open keeps the handle until it is finalized.
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
    // Only after SQLite let go of the file: closing a descriptor of it
    // would end the locks SQLite's own descriptor holds (they belong to
    // the process).
    checked_ = CheckedFile();
}

bool SQLiteConnection::Execute(const QString& sql)
{
    if (!db_) {
        LastError = "Keine Verbindung zur Datei";
        return false;
    }
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        LastError = QString::fromUtf8(message ? message : "SQLite-Fehler");
        sqlite3_free(message);
        return false;
    }
    return true;
}

QStringList SQLiteConnection::TableNames() const
{
    QStringList names;
    if (!db_)
        return names;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;", -1, &stmt,
                           nullptr) != SQLITE_OK)
        return names;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return names;
}

} // namespace ui
