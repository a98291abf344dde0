// Shared parts of the address export and import.
#include "addresses/exchange/DBExchange.h"

#include "program/data/Data.h"
#include "program/core/KVProg.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/exchange/SqliteExchange.h"
#include "platform/ui/system/Clock.h"

#include <QDateTime>

// Carries single values between the engine's fields and the exchange files, and narrows export
// statements by the list's filter. ExchangeFieldValue turns a field into a QVariant by its data
// type; ExchangeSetField goes the other way, clears the field for a null value and throws where a
// value does not read as the field's type. The two folders are the only state kept here: file
// dialogs start in them and update them after a choice.
QString ExchangeSaveFolder;
QString ExchangeOpenFolder;

QString ExchangeSelection(const QString& base)
{
    // The filter is appended as it stands, so `base` must end where a clause may follow and must
    // use the table aliases the filter names. A blank filter selects every row of `base`.
    return FilterSQL.trimmed().isEmpty() ? base : base + " " + FilterSQL;
}

QVariant ExchangeFieldValue(const data::TField* field)
{
    if (!field || field->IsNull())
        return {};
    switch (field->DataType()) {
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftAutoInc:
    case data::ftLargeint:
    case data::ftLongWord:
        return QVariant(qlonglong(field->AsLargeInt()));
    case data::ftBoolean:
        return QVariant(field->AsBoolean());
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftBCD:
    case data::ftFMTBcd:
        return QVariant(field->AsFloat());
    case data::ftDate:
        return QVariant(ui::ToQDate(field->AsDateTime()));
    case data::ftDateTime:
    case data::ftTimeStamp: {
        const QDateTime at = ui::ToQDateTime(field->AsDateTime());
        // The clock time is relabelled as UTC, not converted: 14:30 in the book stays 14:30
        // whatever the machine's time zone.
        return QVariant(QDateTime(at.date(), at.time(), Qt::UTC));
    }
    case data::ftBlob:
    case data::ftGraphic:
    case data::ftBytes:
    case data::ftVarBytes:
    case data::ftTypedBinary: {
        // Taken by length, not as a C string, so zero bytes inside a picture or document survive.
        const std::string bytes = field->AsAnsiString();
        return QVariant(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    default:
        return QVariant(QString::fromStdString(field->AsString()));
    }
}

namespace {

[[noreturn]] void ExchangeValueError(const data::TField* field, const QVariant& value)
{
    throw rtl::Exception("'" + value.toString().toStdString() + "' ist kein gültiger Wert für das Feld " +
                         field->FieldName());
}

} // namespace

void ExchangeSetField(data::TField* field, const QVariant& value)
{
    if (!field)
        return;
    if (value.isNull() || !value.isValid()) {
        field->Clear();
        return;
    }
    const bool text = value.typeId() == QMetaType::QString;
    switch (field->DataType()) {
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftAutoInc:
    case data::ftLargeint:
    case data::ftLongWord: {
        if (text && value.toString().trimmed().isEmpty()) {
            field->Clear();
            return;
        }
        bool ok = false;
        const qlonglong v = text ? value.toString().trimmed().toLongLong(&ok) : value.toLongLong(&ok);
        if (!ok)
            ExchangeValueError(field, value);
        field->SetAsLargeInt(v);
        return;
    }
    case data::ftBoolean: {
        // A null flag means the value did not read as a Boolean; blank text then clears the field,
        // anything else is refused.
        const QVariant flag = ui::SqliteBool(value);
        if (flag.isNull()) {
            if (text && value.toString().trimmed().isEmpty()) {
                field->Clear();
                return;
            }
            ExchangeValueError(field, value);
        }
        field->SetAsBoolean(flag.toBool());
        return;
    }
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftBCD:
    case data::ftFMTBcd: {
        if (text && value.toString().trimmed().isEmpty()) {
            field->Clear();
            return;
        }
        bool ok = false;
        // A decimal comma is accepted: "12,5" becomes 12.5. Thousands points are not, since
        // "1.234,5" turns into "1.234.5" and is refused.
        const double v = text ? value.toString().trimmed().replace(',', '.').toDouble(&ok) : value.toDouble(&ok);
        if (!ok)
            ExchangeValueError(field, value);
        field->SetAsFloat(v);
        return;
    }
    case data::ftDate:
    case data::ftDateTime:
    case data::ftTimeStamp: {
        QDateTime at;
        if (value.typeId() == QMetaType::QDate)
            at = QDateTime(value.toDate(), QTime(0, 0), Qt::UTC);
        else if (value.typeId() == QMetaType::QDateTime)
            at = value.toDateTime();
        else if (text && value.toString().trimmed().isEmpty()) {
            field->Clear();
            return;
        } else
            at = ui::SqliteDateTime(value);
        if (!at.isValid())
            ExchangeValueError(field, value);
        rtl::TDateTime v = ui::FromQDate(at.date());
        // Before day zero the time counts away from zero: 06:00 is 21600000 ms = 0.25, so day -1
        // becomes -1.25, while day 2 becomes 2.25. A pure date field gets the whole day only.
        if (field->DataType() != data::ftDate)
            v += at.time().msecsSinceStartOfDay() / 86400000.0 * (v < 0 ? -1 : 1);
        field->SetAsDateTime(v);
        return;
    }
    case data::ftBlob:
    case data::ftGraphic:
    case data::ftBytes:
    case data::ftVarBytes:
    case data::ftTypedBinary: {
        const QByteArray bytes = value.typeId() == QMetaType::QByteArray ? value.toByteArray()
                                                                         : value.toString().toUtf8();
        field->SetAsAnsiString(std::string(bytes.constData(), size_t(bytes.size())));
        return;
    }
    default:
        // A date put into a text field takes the German form, such as 12.06.2024, rather than Qt's
        // own text form.
        if (value.typeId() == QMetaType::QDate)
            field->SetAsString(value.toDate().toString("dd.MM.yyyy").toStdString());
        else
            field->SetAsString(value.toString().toStdString());
    }
}

QString ExchangeW3CDate(const QDate& date)
{
    return date.isValid() ? date.toString("yyyy-MM-dd") + "T00:00:00Z" : QString();
}

QDate ExchangeReadW3CDate(const QString& text)
{
    return ui::SqliteDate(QVariant(text.trimmed()));
}

void ExchangeMessage(const QString& text)
{
    // Without a KVProg there is no wait window to close; the message is shown all the same.
    if (KVProg)
        KVProg->HideWaitInfo();
    ui::ShowPlainMessage(text);
}
