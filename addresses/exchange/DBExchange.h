// What the address export and import share: the selection statement under
// the list's filter clause, the values of engine fields as QVariant and
// back, the date forms of the exchange files, and the dialogs' starting
// folders. UI thread only.
#pragma once

#include <QDate>
#include <QString>
#include <QVariant>

namespace data {
class TField;
}

// The statement `base` restricted by the filter clause of the address list.
QString ExchangeSelection(const QString& base);

// A field's value: null, QString (texts, memos, GUIDs), qlonglong, bool,
// double, QDate, QDateTime or QByteArray (BLOBs).
QVariant ExchangeFieldValue(const data::TField* field);
// Writes `value` into a field of any type; a null value clears it. Texts
// are read as numbers, dates and Booleans where the field needs one;
// rtl::Exception when the text is none.
void ExchangeSetField(data::TField* field, const QVariant& value);

// "2024-06-12T00:00:00Z"; empty for an invalid date (no date).
QString ExchangeW3CDate(const QDate& date);
// A W3C date-time (or a plain date) read back; invalid when it is none.
QDate ExchangeReadW3CDate(const QString& text);

// A plain message of the export or import: the wait window closes first,
// so that nothing stands over the message.
void ExchangeMessage(const QString& text);

// The folders the export's save dialog and the import's open dialogs start
// in; a chosen file's folder becomes the next start.
extern QString ExchangeSaveFolder;
extern QString ExchangeOpenFolder;
