// Edits that take no more characters than the book's columns hold: the
// lengths come from the tables' own field definitions, so what a user
// types is what is stored, and the limit shows while typing. UI thread
// only.
#pragma once

#include <QHash>
#include <QString>
#include <QStyledItemDelegate>

class QLineEdit;

namespace data {
class TDataSet;
}

// The length of the text column `column` of the open dataset `set`; 0 when
// it has no such column or the column is no text of bounded length.
int ColumnTextLength(const data::TDataSet& set, const QString& column);
// The lengths of the text columns of `table` in the open book, by column
// name in upper case; empty when no book is open or the table cannot be
// opened (edits then stay unbounded, as before).
QHash<QString, int> TableTextLengths(const QString& table);

// `edit` takes at most `limit` characters (0 or less: no limit) of the
// field `caption`. The widget's maximum length cuts a pasted text without a
// word; when what was inserted is the start of a longer text on the
// clipboard, the user is told which field took how much of it. Called
// again, it only sets the new limit.
void LimitEditToColumn(QLineEdit* edit, int limit, const QString& caption);

// The cell editors of a grid take at most the length given for their
// column (a column without one: no limit), as LimitEditToColumn with the
// column's heading as the field's name.
class ColumnLimitDelegate : public QStyledItemDelegate {
public:
    ColumnLimitDelegate(QHash<int, int> lengths, QObject* parent);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

private:
    QHash<int, int> lengths_;
};
