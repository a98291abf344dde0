// dBase III/IV tables (.dbf) with their memo files (.dbt), read and written
// by our own code. Texts are Windows-1252 (language driver 0x57 unless the
// caller names another); field types C (text), N and F (numbers), L
// (logical), D (date) and M (memo). The writer builds both files under
// temporary names and renames them over the targets when the table is
// complete; the reader checks every length and offset against the file.
#pragma once

#include "platform/ui/exchange/ReplacingFile.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

namespace ui {

struct DbfField {
    QString Name;     // at most 10 characters, stored in upper case
    char Type = 'C';  // C, N, F, L, D or M
    int Length = 0;   // C: 1..254; N/F: 1..20; L, D and M take their fixed lengths
    int Decimals = 0; // N/F only
};

// The memo file of a table: `path` with its extension replaced by ".dbt".
QString DbfMemoFileName(const QString& tablePath);

class DbfWriter {
public:
    // REQUIRES: valid field names and lengths (checked by Open).
    DbfWriter(QString path, QList<DbfField> fields, quint8 languageDriver = 0x57);
    ~DbfWriter();
    DbfWriter(const DbfWriter&) = delete;
    DbfWriter& operator=(const DbfWriter&) = delete;

    // Checks the fields and starts the temporary files; false and LastError.
    bool Open();
    // Appends one record, a value per field: text for C and M (cut to the
    // field's length for C; characters outside Windows-1252 become "?"),
    // numbers for N and F, bool for L, QDate/QDateTime for D; a null value
    // leaves the field blank. False and LastError when a number does not fit
    // or a write fails (the record is then not written).
    bool Append(const QVariantList& values);
    int RecordCount() const { return count_; }
    // Completes the header and replaces the target files.
    bool Commit();
    void Discard();

    const QList<DbfField>& Fields() const { return fields_; }
    QString LastError;

private:
    QByteArray Header() const;
    bool WriteMemo(const QString& text, QByteArray* reference);
    QString path_;
    QList<DbfField> fields_;
    quint8 languageDriver_;
    bool hasMemo_ = false;
    int recordLength_ = 1;
    int count_ = 0;
    quint32 nextMemoBlock_ = 1;
    std::unique_ptr<ReplacingFile> table_;
    std::unique_ptr<ReplacingFile> memo_;
};

class DbfReader {
public:
    DbfReader() = default;
    // Reads the header and field list; false and LastError when the file is
    // missing or no dBase table (a missing memo file is an error only when a
    // memo field is read).
    bool Open(const QString& path);
    void Close();

    const QList<DbfField>& Fields() const { return fields_; }
    // Index of a field, compared without regard to case; -1 when absent.
    int FieldIndex(const QString& name) const;
    bool HasField(const QString& name) const { return FieldIndex(name) >= 0; }
    int RecordCount() const { return count_; }
    quint8 LanguageDriver() const { return languageDriver_; }

    // Steps to the next record that is not marked deleted; false at the end
    // or on a damaged record (then LastError is set).
    bool Next();
    // The current record's value: QString for C and M (trailing blanks
    // removed), qlonglong or double for N and F, bool for L, QDate for D;
    // null for a blank field. A memo that the memo file cannot hold (a
    // missing file, a block beyond its end, a length beyond the bytes left)
    // reads as null and sets LastError.
    QVariant Value(int field) const;
    QVariant Value(const QString& name) const { return Value(FieldIndex(name)); }
    mutable QString LastError;

private:
    QString MemoText(quint32 block) const;
    QList<DbfField> fields_;
    QList<int> offsets_;
    quint8 version_ = 0;
    quint8 languageDriver_ = 0;
    int count_ = 0;
    int headerLength_ = 0;
    int recordLength_ = 0;
    int current_ = -1;
    QByteArray record_;
    std::unique_ptr<QFile> file_;
    QString memoPath_;
    mutable std::unique_ptr<QFile> memo_;
    mutable int memoBlockSize_ = 0;
};

} // namespace ui
