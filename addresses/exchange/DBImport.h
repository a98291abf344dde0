// The address import (unit DBImport): addresses read from an exchange
// database (with their documents), a dBase table, delimited text, an XML
// file or a spreadsheet into table Adressen of the open book. An address
// whose designation matches (without regard to case) is changed in place,
// taking the file's spelling; other rows are appended. Columns the file
// lacks are left as they are. No state between calls; UI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace ui {
class SqliteExchange;
struct XlsGrid;
}

void ImportAddressesSQLite(QString fileName);
// The documents of the exchange address `exchangeId` into the book's
// documents table for the address `aid`, matched by their GUID.
void ImportDocuments(ui::SqliteExchange& connection, std::int32_t exchangeId, std::int32_t aid);
void ImportAddressesDBF(QString fileName);
// A line that does not read as the format, or has another number of
// fields than the header, is named with its number before anything is
// written: the user cancels the import or has those lines skipped.
void ImportAddressesCSV(const QString& fileName);
void ImportAddressesXML(const QString& fileName);
void ImportAddressesXLS(const QString& fileName);

// The value of the parsed text line `fields` for the first header position
// of each alias of `aliases` (separated by ";", names compared without
// regard to case); the last alias found gives the result, trimmed.
QString GetColumnByAliases(const QStringList& header, const QStringList& fields, const QString& aliases);
// The trimmed text of `row` in the last column whose header cell (row 0)
// equals `column` exactly; empty when there is none.
QString GetCellByHeader(const ui::XlsGrid& grid, int row, const QString& column);

// One record of delimited text: its fields, the line it starts on
// (counted from 1) and whether it breaks the format. A broken record has
// no fields; `raw` then holds its first line.
struct DelimitedRecord {
    QStringList fields;
    int line = 0;
    bool broken = false;
    QString raw;
};
// Delimited text as records of fields: ";" or tab between fields, a field
// in double quotes keeps separators and line breaks, "" inside it is one
// quote; records end at CR LF, LF or CR outside quotes; blank lines are
// none. A closing quote must stand before a separator or the line's end
// and every opened quote must close: a record that breaks either rule is
// broken, and reading goes on with the line after its first one.
QList<DelimitedRecord> ParseDelimitedText(const QString& text);
// A text file's bytes as text: a byte-order mark selects UTF-8 or UTF-16;
// without one valid UTF-8 is read as UTF-8, anything else as Windows-1252.
QString DecodeTextFile(const QByteArray& bytes);
