// Files the program reads whole (templates, texts, text modules, pictures,
// imports, report templates, word lists). Such a file may lie in a place
// others may write (a shared forms folder, an exchange folder, a page's
// folder), so what is read is bounded by a size for its kind: at most the
// bound plus one byte is ever read from the opened file, whatever its size
// says, and a file past the bound is refused with a German message naming
// it and its owner. Only a regular file is read, and a pipe of the user's
// own (a command's output handed to an import); another user's pipe or a
// device under the name is refused without waiting on it. Any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/rtl/Exceptions.h"

#include <sys/types.h>

namespace ui {

// What a file read whole holds; each kind has its own bound
// (WholeFileLimit, docs/program-platform.md).
enum class WholeFileKind {
    Document,         // a text of the word processor: letter, form template, letterhead, page, plain text
    Picture,          // a picture put into a text, an address or a print
    TextModules,      // a text-module file (.tbs)
    Import,           // an address import (CSV, XML)
    StoredDocument,   // a file taken into the document store or a setting
    ReportTemplate,   // a report template
    List,             // a word list, a grid layout
};

// The most bytes a file of the kind may hold.
qint64 WholeFileLimit(WholeFileKind kind);

// The outcome of ReadWholeFile.
struct WholeFileRead {
    QByteArray bytes;   // the whole file when Read()
    int error = 0;      // the system's error number of a failed open or read
    QString refusal;    // German, when the file was refused (past the bound, no regular file)

    bool Read() const { return error == 0 && refusal.isEmpty(); }
    // The refusal, or for a failed open or read "Die Datei „…“ kann nicht
    // gelesen werden." with the system's cause; empty when Read().
    QString ErrorText(const QString& path) const;
};

// A file that could not be read whole or was refused; the text is German
// (WholeFileRead::ErrorText).
class WholeFileError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Reads the file `path` (as the user or the program names it; a resource
// path ":/..." is read from the program's resources) whole, bounded by
// WholeFileLimit(kind).
WholeFileRead ReadWholeFile(const QString& path, WholeFileKind kind);
// The same with an explicit bound (tests, callers with a bound of their
// own).
WholeFileRead ReadWholeFile(const QString& path, qint64 limit, WholeFileKind kind);

// ReadWholeFile, raising WholeFileError with its ErrorText.
QByteArray ReadWholeFileOrThrow(const QString& path, WholeFileKind kind);

// The login name of the user `uid`, or its number where the system knows
// no name for it.
QString UserNameOf(uid_t uid);

// A size in bytes as the messages show it ("32 MB", "512 KB", "100 Bytes").
QString ShownByteSize(qint64 bytes);

} // namespace ui
