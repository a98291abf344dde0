// A connection to an SQLite file (the address and text-module exchange
// files), optionally encrypted with AES-256 under a typed key (SQLCipher).
// It never prompts: a failed connect leaves its reason in LastError.
#pragma once

#include "platform/ui/system/WholeFiles.h"

#include <QString>
#include <QStringList>

struct sqlite3;

namespace ui {

class SQLiteConnection {
public:
    SQLiteConnection() = default;
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    QString Database;               // the file
    QString EncryptionKey;          // empty: an unencrypted file
    bool ForceCreateDatabase = false;
    // The file is opened by its name exactly as given, which is never
    // resolved through links first: a file the program made for SQLite and
    // hands over as /proc/self/fd/<n> is that file, whatever stands under
    // its name in its folder meanwhile. (SQLite by itself turns the name
    // into the path the link shows and opens that path, creating a file
    // there when the name was swapped.)
    bool NameAsGiven = false;

    // Opens the file and proves the key by reading the schema; false (and
    // LastError) when the file is missing (unless it may be created), is no
    // database or needs another key. A file that is there is first opened
    // as a CheckedFile (no waiting on a pipe planted under the name; only a
    // regular file of a bounded size, else refused naming it and its
    // owner) and SQLite opens that opened file.
    bool Connect();
    void Disconnect();
    bool Connected() const { return db_ != nullptr; }
    // Runs statements without results; false (and LastError) on an error.
    bool Execute(const QString& sql);
    // Names of the file's tables; empty when not connected.
    QStringList TableNames() const;
    // The open database for statement work (null when not connected).
    sqlite3* Handle() const { return db_; }

    QString LastError;

private:
    sqlite3* db_ = nullptr;
    // The file checked for SQLite, held open while it is connected.
    CheckedFile checked_;
};

} // namespace ui
