// Column lengths of the open book and the edits bounded by them.
#include "program/data/ColumnLimits.h"

#include "engine/components/Database.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/data/FieldTypes.h"
#include "program/core/KVMessages.h"
#include "program/data/Data.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QVariant>

#include <exception>
#include <memory>
#include <utility>

namespace {

// The bounded length of a text field, else 0.
int ColumnLimitOf(const data::TField* field)
{
    if (!field)
        return 0;
    // Size is taken as a text length for these three types only; other fields, and a null one,
    // count as unbounded.
    const data::TFieldType type = field->DataType();
    const bool text = type == data::ftString || type == data::ftFixedChar || type == data::ftWideString;
    return text && field->Size() > 0 ? field->Size() : 0;
}

} // namespace

int ColumnTextLength(const data::TDataSet& set, const QString& column)
{
    return ColumnLimitOf(set.FindField(column.toStdString()));
}

QHash<QString, int> TableTextLengths(const QString& table)
{
    QHash<QString, int> lengths;
    // Without a connected book the result is empty, which callers see as "no bounds" and not as an
    // error.
    if (!dmData || !dmData->DataBase() || !dmData->DataBase()->Connected())
        return lengths;
    try {
        // A separate table object on the same session and database reads the definitions, so the
        // datasets already open keep their position.
        TQUELDATable t;
        t.SetSessionName(dmData->Session()->SessionName());
        t.SetDatabaseName(dmData->DataBase()->DatabaseName());
        t.SetTableName(table.toStdString());
        t.Open();
        // Only bounded text columns are entered, under upper-case names: look-ups must use upper
        // case, and a missing key means no limit.
        for (int i = 0; i < t.FieldCount(); ++i)
            if (const int length = ColumnLimitOf(t.Fields()[i]))
                lengths.insert(QString::fromStdString(t.Fields()[i]->FieldName()).toUpper(), length);
        t.Close();
    } catch (const std::exception&) {
        // Without the table's definitions the edits keep no bound; the
        // write then reports what does not fit.
    }
    return lengths;
}

// The keys are column numbers of the model being edited; a column without an entry reads as 0 and
// stays unbounded.
ColumnLimitDelegate::ColumnLimitDelegate(QHash<int, int> lengths, QObject* parent)
    : QStyledItemDelegate(parent), lengths_(std::move(lengths))
{
}

QWidget* ColumnLimitDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Editors other than a line edit pass through unchanged. The column's header serves as the
    // caption in the message about shortened text.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && lengths_.value(index.column()) > 0)
        LimitEditToColumn(line, lengths_.value(index.column()),
                          index.model()->headerData(index.column(), Qt::Horizontal).toString());
    return editor;
}

void LimitEditToColumn(QLineEdit* edit, int limit, const QString& caption)
{
    // 32767 is QLineEdit's own default, so a limit of 0 lifts an earlier bound.
    edit->setMaxLength(limit > 0 ? limit : 32767);
    edit->setProperty("kvxCaption", caption);
    // Repeated calls only replace limit and caption, which the handlers read from the edit when
    // they run. Connecting again would show the message twice.
    if (edit->property("kvxLimitWired").toBool())
        return;
    edit->setProperty("kvxLimitWired", true);
    // The last two texts: the one before an edit whichever of the two
    // signals comes first.
    auto texts = std::make_shared<std::pair<QString, QString>>(QString(), edit->text());
    // setText emits textChanged but not textEdited: texts set by the program enter the history,
    // yet only an edit by the user can lead to the message.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [texts](const QString& text) {
        texts->first = texts->second;
        texts->second = text;
    });
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, texts](const QString& text) {
        if (text.size() < edit->maxLength())
            return;
        // If textChanged came first, `second` is already the new text and the old one is in
        // `first`; otherwise the old one is still in `second`.
        const QString& old = texts->second == text ? texts->first : texts->second;
        // The inserted part: what lies between the unchanged head and tail.
        qsizetype head = 0;
        // With a limit of 5, pasting "XYZ" after the "a" of "abc" leaves "aXYbc": head 1, tail 2,
        // inserted "XY".
        while (head < old.size() && head < text.size() && old[head] == text[head])
            ++head;
        qsizetype tail = 0;
        // The tail stops where the head ended, so repeated letters are not counted twice: "aa" to
        // "aaa" gives head 2, tail 0 and inserted "a".
        while (tail < old.size() - head && tail < text.size() - head &&
               old[old.size() - 1 - tail] == text[text.size() - 1 - tail])
            ++tail;
        const QString inserted = text.mid(head, text.size() - head - tail);
        if (inserted.isEmpty())
            return;
        // The selection is checked too, because a middle click on X11 pastes from there and not
        // from the clipboard.
        for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
            const QString pasted = QGuiApplication::clipboard()->text(mode);
            // Text was cut only if the source is longer than the inserted part and begins with it:
            // "XYZ" against "XY" reports 3 characters, of which the first 2 were taken.
            if (pasted.size() <= inserted.size() || !pasted.startsWith(inserted))
                continue;
            ShowMessageBox(edit->window(), "Text gekürzt",
                           "Das Feld \"" + edit->property("kvxCaption").toString() + "\" fasst höchstens " +
                               QString::number(edit->maxLength()) + " Zeichen.<br><br>Vom eingefügten Text (" +
                               QString::number(pasted.size()) + " Zeichen) wurden nur die ersten " +
                               QString::number(inserted.size()) + " übernommen, der Rest wurde abgeschnitten.",
                           "I");
            return;
        }
    });
}
