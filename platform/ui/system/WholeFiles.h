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
    Exchange,         // an exchange table read in parts: dBase with its memo file, .xls, an SQLite file
    Archive,          // a ZIP archive read: a backup restored, a form collection taken in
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

// A file opened for reading the way ReadWholeFile opens it, for a reader
// that reads it in parts or hands it to a library: opened once without
// blocking (a pipe or device planted under the name holds nothing up),
// only a regular file of at most the kind's bound taken (its size is
// checked before anything is read), anything else refused naming the
// file and its owner (a link's owner where the name is a link). The
// descriptor closes with the object unless Release()d.
class CheckedFile {
public:
    CheckedFile() = default;
    ~CheckedFile();
    CheckedFile(CheckedFile&& other) noexcept;
    CheckedFile& operator=(CheckedFile&& other) noexcept;
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // Hands the descriptor over (the object no longer closes it).
    int Release();
    // A name of the opened file ("/proc/self/fd/<n>") for a library that
    // opens by name: it names the file checked, whatever lies under the
    // path meanwhile. Empty where the system offers no such name.
    QByteArray OpenedName() const;
    qint64 Size() const { return size_; }

    int error = 0;      // the system's error number of a failed open
    QString refusal;    // German, when the file was refused
    // As WholeFileRead::ErrorText.
    QString ErrorText(const QString& path) const;

private:
    friend CheckedFile OpenCheckedFile(const QString& path, qint64 limit, WholeFileKind kind, bool ownPipe);
    int fd_ = -1;
    qint64 size_ = 0;
};

// Opens `path` for reading as CheckedFile tells, bounded by
// WholeFileLimit(kind); with `ownPipe` a pipe of the user's own is taken
// too (read whole as it comes).
CheckedFile OpenCheckedFile(const QString& path, WholeFileKind kind);
CheckedFile OpenCheckedFile(const QString& path, qint64 limit, WholeFileKind kind, bool ownPipe);

// ReadWholeFile, raising WholeFileError with its ErrorText.
QByteArray ReadWholeFileOrThrow(const QString& path, WholeFileKind kind);

// The login name of the user `uid`, or its number where the system knows
// no name for it.
QString UserNameOf(uid_t uid);

// A size in bytes as the messages show it ("32 MB", "512 KB", "100 Bytes").
QString ShownByteSize(qint64 bytes);

} // namespace ui
